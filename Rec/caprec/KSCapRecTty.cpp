// Terminal commands, the hints printed while recording and the after-recording command.
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "Rec/caprec/KSCapRec.h"

namespace kestrel {

namespace {

struct Command {
  const std::string KSCapRecApplication::*word;  // null: the empty line
  int states;                                    // bit per run state that accepts it
  const char* what;
  void (*apply)(KSCapRecApplication& app);
};

constexpr int Bit(int state) { return 1 << state; }

// In the order lines are compared; the listing of allowed commands follows it too.
const Command kCommands[] = {
    {&KSCapRecApplication::fWordQuit, Bit(0) | Bit(3), " (exit the application)",
     [](KSCapRecApplication& a) { a.ExitApp(); }},
    {&KSCapRecApplication::fWordStart, Bit(0), " (start recording)", [](KSCapRecApplication& a) { a.StartRecording(); }},
    {&KSCapRecApplication::fWordPause, Bit(1), " (pause recording)", [](KSCapRecApplication& a) { a.PauseRecording(); }},
    {&KSCapRecApplication::fWordResume, Bit(2), " (resume recording)",
     [](KSCapRecApplication& a) { a.ResumeRecording(); }},
    {&KSCapRecApplication::fWordStop, Bit(1) | Bit(2), " (stop recording)",
     [](KSCapRecApplication& a) { a.FinishRecording(); }},
    {nullptr, Bit(0), nullptr, [](KSCapRecApplication& a) { a.StartRecording(); }},
    {nullptr, Bit(1), nullptr, [](KSCapRecApplication& a) { a.FinishRecording(); }},
};

}  // namespace

void KSCapRecApplication::RegisterTty() {
  KvError err = nullptr;
  fTtyHandler = KSIOHandler_RegisterInputHandler(0, StdinInputCallback, this, &err);
  KvError_Release(&err);
}

void KSCapRecApplication::RestoreStdin() {
  if (fStdinFlags >= 0) fcntl(0, F_SETFL, fStdinFlags);
}

void KSCapRecApplication::StdinInputCallback(int fd, void* userData, KSInputHandler_struct* handler, KvError*) {
  auto* app = static_cast<KSCapRecApplication*>(userData);
  char c;
  ssize_t n = read(fd, &c, 1);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    // End of input or a broken terminal: nothing more will come, and a descriptor that
    // stays readable would make every poll return at once.
    KSIOHandler_DeregisterInputHandler(handler);
    app->fTtyHandler = nullptr;
    return;
  }
  if (c != '\n') {
    app->fTtyLine += c;
    return;
  }
  std::string line;
  line.swap(app->fTtyLine);
  app->ProcessTtyLine(line);
}

void KSCapRecApplication::ProcessTtyLine(const std::string& line) {
  for (const Command& c : kCommands) {
    bool matches = c.word ? line == this->*c.word : line.empty();
    if (matches && (c.states & Bit(fState))) {
      c.apply(*this);
      return;
    }
  }
  printf("Invalid command \"%s\" (for the current state)\nAllowed commands: \n", line.c_str());
  ListTtyWords(fState);
  fflush(stdout);
}

void KSCapRecApplication::ListTtyWords(int state) {
  for (const Command& c : kCommands)
    if (c.word && (c.states & Bit(state))) printf("\t* \"%s\"%s\n", (this->*c.word).c_str(), c.what);
}

void KSCapRecApplication::TtyWordsHint(int state) {
  if (!fTtyCommands) return;
  // The hints above say "press ENTER" only: the words themselves the user would learn
  // from a refusal otherwise.
  printf("Words for the tty (each followed by ENTER):\n");
  ListTtyWords(state);
  printf("\n");
}

void KSCapRecApplication::TtyMessageHotkeysWhileRunning() {
  printf("To stop recording, please press the STOP-Button");
  if (fTtyCommands) printf("\nor press ENTER in the tty which you started kscaprec in");
  std::vector<Key> keys;
  for (int h : {kStop, kStartStop})
    if (fHotkeys[h].enabled) keys.insert(keys.end(), fHotkeys[h].keys.begin(), fHotkeys[h].keys.end());
  if (!keys.empty()) printf("\nor press %s on the display which you are recording", KeysToString(keys).c_str());
  printf(".\n\nTo pause the recording, please press the PAUSE-Button");
  keys.clear();
  for (int h : {kPause, kStartPause})
    if (fHotkeys[h].enabled) keys.insert(keys.end(), fHotkeys[h].keys.begin(), fHotkeys[h].keys.end());
  if (!keys.empty()) printf("\nor press %s on the display which you are recording", KeysToString(keys).c_str());
  printf(".\n\n");
  TtyWordsHint(eRecording);
  fflush(stdout);
}

void KSCapRecApplication::NotifyPauseStarted() {
  fPauseAnim = 0;
  fPauseBegin = KvTimeRecorderNow();
  if (fToolbar) fToolbar->NotifyRecordingPaused();
  printf("recording paused.\n\nTo resume the recording, please press the PAUSE-Button or the RECORD-button");
  std::vector<Key> keys;
  for (int h : {kPause, kStartPause, kStart})
    if (fHotkeys[h].enabled) keys.insert(keys.end(), fHotkeys[h].keys.begin(), fHotkeys[h].keys.end());
  if (!keys.empty()) printf("\nor press %s on the display which you are recording", KeysToString(keys).c_str());
  printf(".\n\n");
  TtyWordsHint(ePaused);
  fflush(stdout);
  fState = ePaused;
}

void KSCapRecApplication::NotifyResumeAfterPause() {
  fPausedSecs += KvTimeDiffToSecsDouble(KvTimeDiff(KvTimeRecorderNow(), fPauseBegin));
  if (fToolbar) fToolbar->NotifyRecordingRestartedAfterPause();
  printf("recording resumed.\n\n");
  fState = eRecording;
  TtyMessageHotkeysWhileRunning();
}

namespace {

void ForgetFinishedCommand(KvChildManager_ChildHandle, KvChildManager_ChildExitedCallbackHandle, int, void*,
                           KvError*) {}

}  // namespace

void KSCapRecApplication::IndicateRecordingFinished(const std::string& dir) {
  if (fExecuteOnFinished.empty()) return;
  fflush(stdout);
  fflush(stderr);
  // Forked, not started with KvChildManager_Spawn: the child sets its environment and
  // gets its standard input back before the exec.
  pid_t pid = fork();
  if (pid == 0) {
    // The directory reaches the command only through the environment, never inside
    // the command text, so that no name can inject shell syntax.
    setenv("KREL_FILENAME", dir.c_str(), 1);
    RestoreStdin();
    execl("/bin/sh", "sh", "-c", fExecuteOnFinished.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) {
    fprintf(stderr, "could not start the command after the recording\n");
    return;
  }
  // Registered so that the child manager reaps it; nobody waits for it.
  KvError err = nullptr;
  KvChildManager_ChildHandle child = KvChildManager_GetChildHandle(pid, &err);
  if (child) KvChildManager_AddCallback(child, ForgetFinishedCommand, nullptr, nullptr, &err);
  KvError_Release(&err);
}

}  // namespace kestrel
