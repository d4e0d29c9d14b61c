// Sound recording through the sound-recorder link, and the retrace logger child.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "Rec/caprec/KSCapRec.h"
#include "Rec/caprec/KSCapRecChild.h"
#include "base/KvPaths.h"

namespace kestrel {

namespace {

// Runs two companions of a screen recording, the sound recorder and a child process that logs
// retraces, on the application's start, pause, resume and finish calls. InitSound has to come
// first, because it builds the configuration and transport table without which starting skips the
// sound. The link answers through notification callbacks, whose user data is the application. They
// share fSoundRecording with the calls: starting sets it, the not-started and finished
// notifications clear it, and while it is null pausing, resuming and finishing leave the sound
// alone.
KSCapRecApplication* AppOf(void* userData) { return static_cast<KSCapRecApplication*>(userData); }

// The comparison keeps a late notification about an earlier recording from clearing the pointer to
// a newer one.
void ForgetIfCurrent(KSCapRecApplication* app, KSSoundRec_Recording_struct* rec) {
  if (app->fSoundRecording == rec) app->fSoundRecording = nullptr;
}

void SoundRec_NotifyStarted(KSSoundRec_Recording_struct*, long, long, void* userData) {
  fprintf(stderr, "started sound recording.\n");
  if (AppOf(userData)->fToolbar) AppOf(userData)->fToolbar->NotifySoundRecordingStarted();
}

void SoundRec_NotifyNotStarted(KSSoundRec_Recording_struct* rec, int reason, void* userData) {
  KSCapRecApplication* app = AppOf(userData);
  ForgetIfCurrent(app, rec);
  fprintf(stderr, "sound recording not started. Reason = %d.\n", reason);
  if (app->fToolbar) app->fToolbar->NotifySoundRecordingStopped();
}

void SoundRec_NotifyFinished(KSSoundRec_Recording_struct* rec, int reason, void* userData) {
  KSCapRecApplication* app = AppOf(userData);
  ForgetIfCurrent(app, rec);
  fprintf(stderr, "sound recording finished. Reason = %d.\n", reason);
  if (app->fToolbar) app->fToolbar->NotifySoundRecordingStopped();
  // FinishSoundRecording only passes on the request and does not wait; the actual end becomes
  // visible through this flag.
  app->fSoundFinished = true;
}

void SoundRec_NotifyPaused(KSSoundRec_Recording_struct*, int value, void*) {
  fprintf(stderr, "sound recording paused. Reason = %d.\n", value);
}

void SoundRec_NotifyResumedAfterPause(KSSoundRec_Recording_struct*, int value, void*) {
  fprintf(stderr, "sound recording resumed after pause. Reason = %d.\n", value);
}

void SoundRec_NotifyNotResumedAfterPause(KSSoundRec_Recording_struct*, int reason, void*) {
  fprintf(stderr, "sound recording not resumed after pause. Reason = %d.\n", reason);
}

// A sine of amplitude A has the mean square A²/2, which is the reference here. With fullScale
// 32768 a meanSquare of 536870912 gives 0 dB and a tenth of it about -10 dB; a full-scale square
// wave reaches about +3 dB, so the level can be positive. Silence or a zero full scale gives -200,
// which avoids log10(0) and a division by zero. Overdrive arrives in millionths: 250000 becomes
// 0.25.
void SoundRec_RecLevelEvent(KSSoundRec_Recording_struct*, uint32_t, uint32_t overdrive, uint64_t meanSquare,
                            uint32_t fullScale, void* userData) {
  KSCapRecApplication* app = AppOf(userData);
  // 0 dB is a full-scale sine wave.
  double level = meanSquare == 0 || fullScale == 0
                     ? -200.0
                     : 10.0 * log10(double(meanSquare) / (0.5 * double(fullScale) * double(fullScale)));
  if (app->fToolbar) app->fToolbar->NotifyReclevel(float(level), float(overdrive / 1000000.0));
}

// The host side of the link's pipes: each watch is one select-loop handler, an input or
// an output one; the two kinds differ only in the select-loop calls.
struct HostWatch {
  KSSoundRec_WatchHandler handler;
  void* handlerData;
  // Untyped because input and output handlers have different types; RemoveWatch casts it back to
  // the type its deregister function takes.
  void* registration = nullptr;
};

template <class Handler>
void HostReady(int fd, void* userData, Handler*, KvError*) {
  auto* w = static_cast<HostWatch*>(userData);
  // The handler may remove its own watch and so delete w, therefore nothing may use w after this
  // call.
  w->handler(fd, w->handlerData);
}

// The watch is allocated before registering because its address is the select loop's user data. If
// registration fails, the watch is deleted, the error dropped and null returned; otherwise the
// watch itself is the handle for RemoveWatch.
template <class Handler, class Proc>
void* AddWatch(int fd, KSSoundRec_WatchHandler handler, void* handlerData,
               Handler* (*registerHandler)(int, Proc, void*, KvError*)) {
  auto* w = new HostWatch{handler, handlerData};
  KvError err = nullptr;
  w->registration = registerHandler(fd, HostReady<Handler>, w, &err);
  KvError_Release(&err);
  if (w->registration) return w;
  delete w;
  return nullptr;
}

// Accepts the null handle of a failed AddWatch. Deregistering comes before the delete, so the
// select loop no longer holds a pointer to the watch when it is freed.
template <class Handler>
void RemoveWatch(void* handle, void (*deregisterHandler)(Handler*)) {
  auto* w = static_cast<HostWatch*>(handle);
  if (!w) return;
  deregisterHandler(static_cast<Handler*>(w->registration));
  delete w;
}

void* AddInput(KSSoundRec_Recording_struct*, int fd, KSSoundRec_WatchHandler handler, void* data, void*) {
  return AddWatch(fd, handler, data, KSIOHandler_RegisterInputHandler);
}
// The handle must come from AddInput: the deregister function decides the type to which the stored
// registration is cast. RemoveOutput and AddOutput are paired in the same way.
void RemoveInput(void* handle, void*) { RemoveWatch(handle, KSIOHandler_DeregisterInputHandler); }
void* AddOutput(KSSoundRec_Recording_struct*, int fd, KSSoundRec_WatchHandler handler, void* data, void*) {
  return AddWatch(fd, handler, data, KSIOHandler_RegisterOutputHandler);
}
void RemoveOutput(void* handle, void*) { RemoveWatch(handle, KSIOHandler_DeregisterOutputHandler); }

// Clears the handle once the logger has exited, so that finishing does not signal a dead child.
// The comparison leaves the handle of a newer logger alone.
void FinishedVSyncLoggerCallback(KvChildManager_ChildHandle child, KvChildManager_ChildExitedCallbackHandle, int,
                                 void* userData, KvError*) {
  KSCapRecApplication* app = AppOf(userData);
  if (app->fVSyncLogger == child) app->fVSyncLogger = nullptr;
}

}  // namespace

// The configuration and the table are created independently, and either may end up null; errors
// are released here, so a failure shows only when StartSoundRecording skips the sound.
void KSCapRecApplication::InitSound() {
  KvError err = nullptr;
  fSoundConfig = KSSoundRec_CreateConfigEmptyDirname(&err);
  if (fSoundConfig) {
    KSSoundRec_Config_SetNotifyStartedProc(fSoundConfig, SoundRec_NotifyStarted, this);
    KSSoundRec_Config_SetNotifyNotStartedProc(fSoundConfig, SoundRec_NotifyNotStarted, this);
    KSSoundRec_Config_SetNotifyFinishedProc(fSoundConfig, SoundRec_NotifyFinished, this);
    KSSoundRec_Config_SetNotifyPausedProc(fSoundConfig, SoundRec_NotifyPaused, this);
    KSSoundRec_Config_SetNotifyResumedAfterPauseProc(fSoundConfig, SoundRec_NotifyResumedAfterPause, this);
    KSSoundRec_Config_SetNotifyNotResumedAfterPauseProc(fSoundConfig, SoundRec_NotifyNotResumedAfterPause, this);
    KSSoundRec_Config_SetRecLevelEventProc(fSoundConfig, SoundRec_RecLevelEvent, this);
  }
  fSoundTable = KSSoundRec_RecProcessCommConfig_Create(&err);
  if (fSoundTable)
    KSSoundRec_MainProc_Set_AllThroughNonBlockingPipe(fSoundTable, AddInput, RemoveInput, AddOutput, RemoveOutput,
                                                      this);
  KvError_Release(&err);
}

// Sound and retrace logging are independent: each has its own switch, and the logger starts even
// when the sound is off or could not be created.
void KSCapRecApplication::StartSoundRecording(KvError* err) {
  if (fSound && fSoundConfig && fSoundTable) {
    fprintf(stderr, "starting up sound recording.\n");
    KSSoundRec_Config_SetDirectory(fSoundConfig, fOutputDir.c_str(), err);
    fSoundRecording = KSSoundRec_CreateRecording(fSoundTable, nullptr, fSoundConfig, err);
    if (fSoundRecording) KSSoundRec_StartRecording(fSoundRecording, err);
  }
  if (!fVSyncLogging) return;
  const std::string log = fOutputDir + "/vsync.log";
  const std::string program = std::string(KSUtils_GetKrelDir()) + "/auxbin/retraceLogger";
  // Opened before the fork: a recording that ends at once kills the logger, maybe before
  // a child of its own could have made the file.
  int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Forked, not started with KvChildManager_Spawn: the child asks to die with this
  // process (PR_SET_PDEATHSIG) before its exec, which a spawn cannot do.
  pid_t pid = KSCapRec_ForkChild("vsync-logger");
  if (pid == 0) {
    // The descriptor itself closes on exec, but the copy made by dup2 does not inherit that flag,
    // so the logger's standard output goes to the log. If the log could not be opened, the logger
    // keeps the inherited output.
    if (fd >= 0) dup2(fd, 1);
    execlp(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    // Reached only if the exec failed. _exit skips the exit handlers and the stdio buffers copied
    // from the parent, whose pending output would otherwise appear twice.
    _exit(1);
  }
  // The child has its own copy by now, so the parent gives up its descriptor whether or not the
  // fork succeeded.
  if (fd >= 0) close(fd);
  if (pid < 0) {
    printf("fork for VSyncLogger failed\n");
    fflush(stdout);
    return;
  }
  fVSyncLogger = KvChildManager_GetChildHandle(pid, err);
  if (fVSyncLogger) KvChildManager_AddCallback(fVSyncLogger, FinishedVSyncLoggerCallback, nullptr, this, err);
}

// Does nothing once the recording has failed to start or has ended, since those notifications
// clear fSoundRecording.
void KSCapRecApplication::PauseSoundRecording(struct timeval t, KvError* err) {
  if (!fSound || !fSoundRecording) return;
  printf("pausing sound recording\n");
  fflush(stdout);
  KSSoundRec_PauseRecording(fSoundRecording, t.tv_sec, t.tv_usec, err);
}

void KSCapRecApplication::ResumeSoundRecordingAfterPause(struct timeval t, KvError* err) {
  if (!fSound || !fSoundRecording) return;
  printf("resuming sound recording after pause\n");
  fflush(stdout);
  KSSoundRec_ResumeRecordingAfterPause(fSoundRecording, t.tv_sec, t.tv_usec, err);
}

// fSoundRecording stays set after the request; the finished notification clears it through
// ForgetIfCurrent.
void KSCapRecApplication::FinishSoundRecording(KvError* err) {
  if (fSound && fSoundRecording) {
    fprintf(stderr, "finishing sound recording.\n");
    KSSoundRec_FinishRecording(fSoundRecording, err);
  }
  if (fVSyncLogging && fVSyncLogger) {
    KvChildManager_SendSignal(fVSyncLogger, SIGKILL, err);
    // Cleared at once, so a second call sends no further signal, and the exit callback that
    // follows finds no match and changes nothing.
    fVSyncLogger = nullptr;
  }
}

}  // namespace kestrel
