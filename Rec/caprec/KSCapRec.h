// kscaprec, the capture recorder: records what an X display shows by grabbing images of
// a rectangle of one screen, of a window's area or of whole screens, and writes a
// recording directory (KSCapRecRecorder), optionally with sound and a retrace log.
//
// KSCapRecApplication is the one application object of the process: its settings come
// from the command line (KSCapRecOptions.cpp); Run opens the display, waits for the
// start, runs the recording, waits for its sound and for the quit (KSCapRec.cpp).
// It is steered by words typed into its terminal (KSCapRecTty.cpp), by its toolbar and
// the frame round the recorded area (widgets of its own kit, KSWidget.h) and by global
// hotkeys (KSCapRecHotkeys.cpp). Single-threaded: one Xlib
// connection, the select loop polled from the program's own loops, the child manager.
#pragma once

#include <X11/Xlib.h>
#include <sys/time.h>

#include <compare>
#include <map>
#include <string>
#include <vector>

#include "Rec/caprec/KSCapRecRecorder.h"
#include "Rec/caprec/KSRecAreaFrame.h"
#include "Rec/caprec/KSToolbar.h"
#include "Rec/caprec/KSWidget.h"
#include "Rec/caprec/KSXWindowUtils.h"
#include "Rec/caprec/KSLongControllingTask.h"
#include "Rec/control/KSSoundRecLink.h"
#include "base/KSLog.h"
#include "base/KSSelectLoop.h"
#include "base/KvChildManager.h"
#include "objects/KSCommand.h"

namespace kestrel {

class KSCapRecApplication;

// Keeps the interface alive while the capture loop runs, and runs work queued for it
// (a finish scheduled from an error callback) at a well-defined point of the loop.
class KSCapRec_HandlerForLongControllingTasks : public KSGUIHandlerForLongControllingTask {
 public:
  explicit KSCapRec_HandlerForLongControllingTasks(KSCapRecApplication* app) : fApp(app) {}
  void UserPoll() override;
  void UserDelay(timediff d) override;
  virtual void AddWorkProc(Ptr<Command0> job) { fWork.push_back(job); }

 private:
  void RunWorkProcs();
  KSCapRecApplication* fApp;
  std::vector<Ptr<Command0>> fWork;
};

class KSCapRecApplication {
 public:
  struct Key {
    std::string name;  // an X keysym name
    int modifiers;     // 1 Shift, 4 Control, 8 Mod1 (Alt)
  };
  struct Hotkey {
    const char* name;  // as messages call it
    bool enabled = false;
    std::vector<Key> keys;
  };
  enum EHotkey { kStart, kStop, kStartPause, kStartStop, kPause, kQuit, kHotkeyCount };
  enum EState { eBeforeRecording = 0, eRecording = 1, ePaused = 2, eFinished = 3 };

  KSCapRecApplication();
  void Init();
  // Parses the options; exits with 1 (after a message) for an illegal one.
  void ParseArgs(int argc, char** argv);
  // True when the command line asks for the usage ("--help" where an option stands, not
  // as the value of one); the usage is then on standard output. Opens nothing, so it
  // runs before the program sets anything up.
  static bool PrintUsageIfAsked(int argc, char** argv);
  // Start-up, recording and the wait for the quit; exits with 1 on start-up failures.
  void Run();

  // ---- settings ----
  KSLogSection fRecorderLog = nullptr, fAppLog = nullptr;
  // Whether a recording can go into dir (see KSCapRec.cpp); a refusal is said on
  // standard error.
  static bool OutputDirectoryUsable(const std::string& dir);
  // The log section KSCapRec-App for what the program does on its way (hotkey grabs,
  // the overlay check), which is for whoever debugs it, not for its user's terminal.
  static KSLogSection fDebugLog;
  static KSLogSection fXErrorsLog;
  int fScreenNum = 0, fWidth = 0, fHeight = 0, fX = 0, fY = 0;
  bool fHaveScreenNum = false, fHaveWidth = false, fHaveHeight = false, fHaveX = false, fHaveY = false;
  unsigned long fWindowId = 0;
  bool fHaveWindowId = false;
  int fMinPauseMsec = 0;
  int fKeyFrameInterval = 200;
  double fMaxFps = 25.0;
  double fMaxCPU = 50.0;
  int fImageWriter = eImageWriter_KsImgCompress;
  // Capture mode of the recorder; no option changes it (tests do).
  int fCaptureMode = eCaptureMode_ShmPixmap;
  bool fDebugAllX11 = false, fSync = false;
  bool fSound = true;
  KSSoundRec_Config_struct* fSoundConfig = nullptr;
  KSSoundRec_RecProcessCommConfig* fSoundTable = nullptr;
  KSSoundRec_Recording_struct* fSoundRecording = nullptr;
  KvError fSoundOptionErr = nullptr;
  bool fVSyncLogging = false;
  KvChildManager_ChildHandle fVSyncLogger = nullptr;
  bool fShape = true, fShowExperimental = false, fFullscreen = false, fAutoHide = false, fHideFrame = false,
       fHideToolbar = false, fAutoStart = false, fShowFps = false, fAutoQuit = false;
  Hotkey fHotkeys[kHotkeyCount];
  bool fTtyCommands = false;
  std::string fWordQuit = "quit", fWordStart = "rec", fWordPause = "pause", fWordResume = "resume",
              fWordStop = "stop";
  std::string fExecuteOnFinished;
  std::string fOutputDir;
  bool fHaveOutputDir = false;

  // ---- run state ----
  int fState = eBeforeRecording;
  bool fStartRequest = false, fQuitRequest = false, fSettled = false, fSoundFinished = false;
  // A file of the recording could not be opened or written: the recording is not whole.
  bool fRecordingFailed = false;
  // A stop signal ended the recording: the program ends after it as with --auto-quit.
  bool fStoppedBySignal = false;
  std::string fTtyLine;
  KSInputHandler_struct* fTtyHandler = nullptr;
  int fStdinFlags = -1;  // standard input's flags before start-up, restored at exit
  int fPauseAnim = 0;
  // The recording's own time shown in the toolbar: since the start, without its pauses
  // (which the recording leaves out too).
  struct timeval fRecordingBegin = {0, 0}, fPauseBegin = {0, 0};
  double fPausedSecs = 0;

  // ---- display and objects ----
  Display* fDisplay = nullptr;
  bool fHaveComposite = false;
  int fScreensToRecord = 1;
  Window fRoot = 0, fFrameBufferWindow = 0;
  std::vector<Window> fFrameBufferWindows;
  Ptr<KSDisplay> fKSDisplay;
  Ptr<KSScreenWidget> fScreenWidget;
  Ptr<KSRecAreaFrame> fFrame;
  Ptr<KSToolbar> fToolbar;
  Ptr<KSCapRecRecorder> fRecorder;
  Ptr<KSCapRec_HandlerForLongControllingTasks> fLongTaskHandler;

  Window getFrameBufferWindow(int screen);

  // ---- operations of the handlers ----
  void StartRecording() { fStartRequest = true; }
  void ExitApp() { fQuitRequest = true; }
  // The program's exit status after Run: 1 when the recording failed.
  int ExitStatus() const { return fRecordingFailed ? 1 : 0; }
  // Finishes a running recording when SIGINT, SIGTERM, SIGHUP or SIGQUIT has come.
  void StopOnSignal();
  void PauseRecording();
  void ResumeRecording();
  void FinishRecording();
  void ScheduleFinishRecording();
  void StartPlayback();
  void PausePlayback();
  void ResumePlayback();
  void NotifyPauseStarted();
  // Shows the recording time in the toolbar (each frame and each pause tick).
  void ShowRecordingTime();
  void NotifyResumeAfterPause();
  void NotifyFps(double fps);
  void TtyMessageHotkeysWhileRunning();
  void ProcessEvent(XEvent* event);
  void CommitPositions();
  void ShowWidgets();
  void HideWidgets();

  // Terminal commands (KSCapRecTty.cpp).
  void RegisterTty();
  void ProcessTtyLine(const std::string& line);
  // The words the state takes, one "\t* ..." line each.
  void ListTtyWords(int state);
  // With terminal commands: the words of the state as a hint of their own, after the
  // hints that name buttons and keys.
  void TtyWordsHint(int state);
  static void StdinInputCallback(int fd, void* userData, KSInputHandler_struct* handler, KvError* err);
  void RestoreStdin();

  // Sound and retrace logger (KSCapRecSound.cpp).
  void InitSound();
  void StartSoundRecording(KvError* err);
  void PauseSoundRecording(struct timeval t, KvError* err);
  void ResumeSoundRecordingAfterPause(struct timeval t, KvError* err);
  void FinishSoundRecording(KvError* err);

  // Global hotkeys (KSCapRecHotkeys.cpp): grabbed on the frame-buffer window of the
  // selected screen once at start-up, before the widgets exist; they stay until exit.
  using HotkeyHandler = void (KSCapRecApplication::*)();
  struct InternalKey {
    int keycode;    // the low 8 bits of the X keycode
    int modifiers;  // the low 8 bits of the key event's state
    auto operator<=>(const InternalKey&) const = default;
  };
  std::map<InternalKey, HotkeyHandler> fHotkeyMap;
  // The last KeyRelease seen: a KeyPress with its keycode and serial is its auto-repeat twin.
  Time fLastReleaseTime = 0;
  unsigned fLastReleaseKeycode = 0;
  unsigned long fLastReleaseSerial = 0;
  void GrabEnabledHotkeys();
  bool GrabHotkeys_WithDiagnosticMessages(const char* name, std::vector<Key>& keys, HotkeyHandler handler);
  bool GrabHotkey(const Key& key, HotkeyHandler handler);
  void UngrabHotkey() {}
  // True when the event was a hotkey and has been handled: it goes to no widget then.
  bool ProcessHotkeyEvent(XEvent* event);
  void HotkeyHandler_Start();
  void HotkeyHandler_Stop();
  void HotkeyHandler_Pause();
  void HotkeyHandler_StartPause();
  void HotkeyHandler_StartStop();
  void HotkeyHandler_Quit();

  // X errors (KSCapRecXErrors.cpp).
  static int XErrorHandler(Display* display, XErrorEvent* event);
  static std::vector<Ptr<CommandR2<bool, Display*, XErrorEvent*>>> fXErrorHandlers_BadAccess;

  // Runs the after-recording command (KSCapRecTty.cpp).
  void IndicateRecordingFinished(const std::string& dir);

  static std::string KeysToString(const std::vector<Key>& keys);

 private:
  void OpenDisplayAndResolveGeometry();
  void PrintStartupMessages();
  void CreateWidgets();
  void WaitForStart();
  void RunRecording();
  void AfterRecording();
  void PollPendingEvents(bool stopOnStart, bool stopOnSoundOrQuit);
};

// The process-wide application the option parser writes into.
extern KSCapRecApplication* gKSCapRecApplication;

}  // namespace kestrel
