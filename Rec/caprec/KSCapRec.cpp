/*
 * Runs the capture recorder from its checks to the final wait for quit. Run checks the output
 * directory, opens the display, builds the frame and toolbar and waits for a start request;
 * RunRecording then hands control to the recorder's DoRecording, and AfterRecording settles sound,
 * messages and quitting. During the recording the recorder reports through the handler subclass,
 * while the long-task handler serves events, child processes, signals and queued jobs. Start and
 * quit are passed between these steps as the flags fStartRequest and fQuitRequest. Init must come
 * before Run, as it creates the long-task handler.
 */
#include "Rec/caprec/KSCapRec.h"
#include "base/KrelXtConfig.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/KvAssert.h"
#include "base/KvDisplayOpen.h"
#include "base/KvFile.h"
#include "base/KvSyscall.h"
#include "recfile/KvRecDir.h"

namespace kestrel {

// Set by the constructor, for code that is handed no object, such as the exit handler registered
// in Run.
KSCapRecApplication* gKSCapRecApplication = nullptr;
KSLogSection KSCapRecApplication::fXErrorsLog = nullptr;
// Static because the event predicate in getFrameBufferWindow is a plain function without an
// application to ask. It is the same section as fAppLog.
KSLogSection KSCapRecApplication::fDebugLog = nullptr;

namespace {

const timediff kTenMsecs = KvTimeDiffMsecs(10);

// Ctrl-C, kill, a closed terminal or Ctrl-\ during a recording: the capture loop
// finishes the frame it is in and ends the files as the stop button would. Only
// the signal's arrival is noted here; a second one ends the program at once.
volatile sig_atomic_t gStopSignal = 0;

void NoteStopSignal(int signal) { gStopSignal = signal; }

// Also called with SIG_DFL to undo the handlers. SA_RESETHAND restores the default for the
// delivered signal only: a second SIGINT ends the program, while a SIGTERM after one SIGINT is
// still just noted. SA_RESTART is not set, so a waiting system call can return early with EINTR.
void SetStopSignalsTo(void (*handler)(int)) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal, &sa, nullptr);
}

// The recorder's notifications, forwarded to the application.
class KSCapRecRecorder_WithMyHandlers : public KSCapRecRecorder {
 public:
  // The recorder asks for the window to read through this lambda. It holds a bare pointer, so the
  // application must outlive the recorder.
  explicit KSCapRecRecorder_WithMyHandlers(KSCapRecApplication* app)
      : KSCapRecRecorder([app](int screen) { return app->getFrameBufferWindow(screen); }), fApp(app) {}
  void IndicateFps(double fps) override { fApp->NotifyFps(fps); }
  void IndicateFrameCaptured() override {
    if (fApp->fToolbar) fApp->fToolbar->NextRecAnim();
    fApp->ShowRecordingTime();
  }
  void IndicatePausePing() override {
    fApp->ShowRecordingTime();
    // The counter passes 10 on the eleventh ping and starts again at 0, so the pause picture moves
    // once in eleven pings while the time is refreshed at each.
    if (++fApp->fPauseAnim > 10) {
      fApp->fPauseAnim = 0;
      if (fApp->fToolbar) fApp->fToolbar->NextPauseAnim();
    }
  }
  void IndicatePauseStarted() override { fApp->NotifyPauseStarted(); }
  void IndicateResumeAfterPause() override { fApp->NotifyResumeAfterPause(); }
  // Only the first file error is told: the ones after it (the other files of the
  // recording, on the same full disk) have the same cause.
  void IndicateErrorOnOpenFileForWriting(const std::string& name, KvErrorRec* error) override {
    if (fApp->fRecordingFailed) return fApp->ScheduleFinishRecording();
    // AfterRecording reads this flag to print "failed", to withhold IndicateRecordingFinished and
    // to quit without waiting.
    fApp->fRecordingFailed = true;
    fprintf(stderr, "Couldn't open file \"%s\" for writing", name.c_str());
    ReportAndFinish(".\nReason: ", error);
  }
  void IndicateErrorOnWritingFile(OutputFile* file, KvErrorRec* error) override {
    if (fApp->fRecordingFailed) return fApp->ScheduleFinishRecording();
    fApp->fRecordingFailed = true;
    fprintf(stderr, "Error writing to file \"%s\"", file ? file->fName.c_str() : "");
    ReportAndFinish(":\n", error);
  }
  void StartSoundRecording(KvError* err) override { fApp->StartSoundRecording(err); }
  // The rest of a file error's message; the recording ends at the loop's next poll.
  void ReportAndFinish(const char* separator, KvErrorRec* error) {
    // Completes the line the caller has begun; without an error record only the newline follows.
    // The text is a malloc'd string that is freed here.
    if (error) {
      char* text = KvErrorToString(error);
      fprintf(stderr, "%s%s", separator, text ? text : "");
      free(text);
    }
    fprintf(stderr, "\n");
    // Queued, not done at once, because this runs inside one of the recorder's own callbacks.
    fApp->ScheduleFinishRecording();
  }
  void FinishSoundRecording(KvError* err) override { fApp->FinishSoundRecording(err); }
  void PauseSoundRecording(struct timeval t, KvError* err) override { fApp->PauseSoundRecording(t, err); }
  void ResumeSoundRecordingAfterPause(struct timeval t, KvError* err) override {
    fApp->ResumeSoundRecordingAfterPause(t, err);
  }

 private:
  KSCapRecApplication* fApp;
};

class KSToolbar_WithMyHandlers : public KSToolbar {
 public:
  KSToolbar_WithMyHandlers(KSCapRecApplication* app, const Ptr<KSRecAreaFrame>& frame, unsigned long background)
      : KSToolbar(frame, background), fApp(app) {}
  void IndicateRecordPressed() override { fApp->StartRecording(); }
  void IndicatePlayPressed() override { fApp->StartPlayback(); }
  void IndicateStartOfRecPausePressed() override { fApp->PauseRecording(); }
  void IndicateEndOfRecPausePressed() override { fApp->ResumeRecording(); }
  void IndicateStartOfPlayPausePressed() override { fApp->PausePlayback(); }
  void IndicateEndOfPlayPausePressed() override { fApp->ResumePlayback(); }
  void IndicateStopPressed() override { fApp->FinishRecording(); }
  void IndicateQuitPressed() override { fApp->ExitApp(); }

 private:
  KSCapRecApplication* fApp;
};

class KSRecAreaFrame_WithMyHandlers : public KSRecAreaFrame {
 public:
  KSRecAreaFrame_WithMyHandlers(KSCapRecApplication* app, const XRectangle& area, unsigned long color)
      : KSRecAreaFrame(area, color), fApp(app) {}
  // The new area as options, ending in a carriage return so the next one overwrites it.
  void IndicatePosChange() override {
    if (fApp->fToolbar) fApp->fToolbar->NotifyFramePosChange();
    fprintf(stderr, "--x %d --y %d --width %d --height %d  --screen-num %d    \r ", GetX(), GetY(), GetWidth(),
            GetHeight(), GetScreenNum());
    fflush(stderr);
  }

 private:
  KSCapRecApplication* fApp;
};

// The job that ScheduleFinishRecording queues. It looks for the recorder when it runs, not when it
// is queued.
class FinishRecordingWorkproc : public Command0 {
 public:
  explicit FinishRecordingWorkproc(KSCapRecApplication* app) : fApp(app) {}
  void Do() override {
    if (fApp->fRecorder) fApp->fRecorder->FinishRecording();
  }

 private:
  KSCapRecApplication* fApp;
};

}  // namespace

// ---- the long-task handler ----

void KSCapRec_HandlerForLongControllingTasks::RunWorkProcs() {
  std::vector<Ptr<Command0>> jobs;
  // The list is taken over before any job runs. A job that adds another one then changes fWork,
  // not the vector being walked, and the new job waits for the next round.
  jobs.swap(fWork);
  for (Ptr<Command0>& job : jobs) job->Do();
}

// Serves everything that is pending without waiting, so that the capture loop is held up as
// briefly as possible.
void KSCapRec_HandlerForLongControllingTasks::UserPoll() {
  KvError err = nullptr;
  fApp->StopOnSignal();
  for (;;) {
    // Descriptors and child processes get their turn between any two X events, so a long queue of
    // events does not starve them.
    KSIOHandler_Poll(KvTimeDiffZero(), &err);
    KvChildManager_Poll();
    if (!fApp->fDisplay || !XPending(fApp->fDisplay)) break;
    XEvent event;
    XNextEvent(fApp->fDisplay, &event);
    fApp->ProcessEvent(&event);
  }
  // Positions go to the server once per poll, after all pending events, not once per event.
  fApp->CommitPositions();
  if (!fApp->fAutoHide) fApp->ShowWidgets();
  KSIOHandler_Poll(KvTimeDiffZero(), &err);
  KvChildManager_ForcePoll();
  KvError_Release(&err);
  // Comes last, so that jobs queued by the events above are done in this same poll.
  RunWorkProcs();
}

// Jobs run on both sides of the wait: those already queued do not have to sit out the delay, and
// those queued during it, or by a signal that cut it short, are done before the next frame.
void KSCapRec_HandlerForLongControllingTasks::UserDelay(timediff d) {
  RunWorkProcs();
  KvError err = nullptr;
  KSIOHandler_Poll(d, &err);
  KvError_Release(&err);
  fApp->StopOnSignal();
  RunWorkProcs();
}

// ---- the application ----

KSCapRecApplication::KSCapRecApplication() {
  // Assigned by index, so the names must stand in the order of the hotkey enum.
  const char* names[kHotkeyCount] = {"StartHotkey", "StopHotkey",  "StartPauseHotkey",
                                     "StartStopHotkey", "PauseHotkey", "QuitHotkey"};
  for (int i = 0; i < kHotkeyCount; ++i) fHotkeys[i].name = names[i];
  // The modifier bits are those KeysToString decodes: 4 is Ctrl and 8 is Alt, so this is
  // Ctrl-Alt-R. The start-stop hotkey is given no keys here.
  fHotkeys[kStart].keys = {{"R", 4 | 8}};
  fHotkeys[kStop].keys = {{"S", 4 | 8}, {"F10", 0}};
  fHotkeys[kStartPause].keys = {{"F9", 0}};
  fHotkeys[kPause].keys = {{"P", 4 | 8}};
  fHotkeys[kQuit].keys = {{"Q", 4 | 8}};
  gKSCapRecApplication = this;
}

// The log is set up before its sections are asked for. The error is released unread, so a failure
// of these steps is not reported from here.
void KSCapRecApplication::Init() {
  KvError err = nullptr;
  KSLogInit(&err);
  KSAssert_Init();
  KSUtils_Init(&err);
  KSSoundRec_Init(&err);
  fRecorderLog = KSLogSect("KSCapRec-Recorder", &err);
  fXErrorsLog = KSLogSect("KSCapRec-XErrors", &err);
  fAppLog = KSLogSect("KSCapRec-App", &err);
  fDebugLog = fAppLog;
  InitSound();
  fLongTaskHandler = new KSCapRec_HandlerForLongControllingTasks(this);
  KvChildManager_Init(&err);
  KvError_Release(&err);
}

// Finds the window that shows a screen's picture: the composite overlay while a compositing
// manager holds it, otherwise the root. The answer is cached per screen, with 0 meaning not yet
// looked up; a screen number outside 0 to 2000 gives 0.
Window KSCapRecApplication::getFrameBufferWindow(int screen) {
  if (screen < 0 || screen > 2000) return 0;
  // Grows beyond the need to save later growth: screen 3 makes room for eight entries. The
  // reference below must be taken after this, since resizing can move the storage.
  if (size_t(screen) >= fFrameBufferWindows.size()) fFrameBufferWindows.resize(size_t(screen) * 2 + 2, 0);
  Window& cached = fFrameBufferWindows[size_t(screen)];
  if (cached) return cached;
  Window root = RootWindow(fDisplay, screen);
  if (!fHaveComposite) return cached = root;
  Window overlay = XCompositeGetOverlayWindow(fDisplay, root);
  // Selected before the release, as the unmap event would otherwise not be sent to this client.
  XSelectInput(fDisplay, overlay, StructureNotifyMask);
  XCompositeReleaseOverlayWindow(fDisplay, root);
  // Waits until the server has carried out the release. The check below does not wait, so the
  // event has to be in the queue by then.
  XSync(fDisplay, False);
  // Releasing an overlay nobody else holds unmaps it: then no compositing manager draws
  // into it and the root shows the picture.
  XEvent event;
  auto isUnmapOfWindow = [](Display*, XEvent* e, XPointer arg) -> Bool {
    KSLOG_ENTRY(fDebugLog, "KSCapRec", "EventPredicate_isUnmapOfWindow: evtype = %d\n", e->type);
    return e->type == UnmapNotify && e->xunmap.window == *reinterpret_cast<Window*>(arg);
  };
  if (XCheckIfEvent(fDisplay, &event, isUnmapOfWindow, reinterpret_cast<XPointer>(&overlay)))
    return cached = root;
  // Another client still holds the overlay, so it is taken again and this time kept.
  return cached = XCompositeGetOverlayWindow(fDisplay, root);
}

// Settles screen and area. A value given as an option wins, then that of the window named by id,
// then a default. It ends the program when the display cannot be opened or the screen does not
// exist.
void KSCapRecApplication::OpenDisplayAndResolveGeometry() {
  fDisplay = KvUtils_OpenDisplayWithin("kscaprec", nullptr, KVUTILS_DISPLAY_ANSWER_SECONDS, nullptr);
  if (!fDisplay) {
    if (!*XDisplayName(nullptr)) fprintf(stderr, "kscaprec: DISPLAY is not set: set it to the display to record\n");
    else fprintf(stderr, "failed to open X-Display \"%s\".\n", XDisplayName(nullptr));
    exit(1);
  }
  int a = 0, b = 0;
  fHaveComposite = XQueryExtension(fDisplay, "Composite", &a, &b, &b);
  XSetErrorHandler(XErrorHandler);
  if (fSync) XSynchronize(fDisplay, True);

  int wscreen = 0;
  XRectangle warea = {0, 0, 0, 0};
  bool haveWindow = false;
  if (fHaveWindowId) {
    // 0 means found, 2 that no root window was found, and other values an invalid id. A failure is
    // only reported, and the defaults are used.
    int r = KSXWindowUtils_GetAbsPosOfWindow(fDisplay, fWindowId, &wscreen, &warea);
    if (r == 0)
      haveWindow = true;
    else if (r == 2)
      fprintf(stderr, "error: Couldn't find root window for  WindowId %lu specified with option --windowId\n",
              fWindowId);
    else
      fprintf(stderr, "Invalid WindowId %lu specified with option --windowId\n", fWindowId);
  }
  if (!fHaveScreenNum) fScreenNum = haveWindow ? wscreen : DefaultScreen(fDisplay);
  // Must precede the size queries below, because those Xlib macros index the display's screens
  // without a range check.
  if (fScreenNum < 0 || fScreenNum >= ScreenCount(fDisplay)) {
    fprintf(stderr, "option --screen-num: the display has no screen %d\n", fScreenNum);
    exit(1);
  }
  const int sw = DisplayWidth(fDisplay, fScreenNum), sh = DisplayHeight(fDisplay, fScreenNum);
  // The default area leaves 100 pixels free on each side: on a screen of 1920 by 1080 it is 1720
  // by 880 at position 100, 100.
  if (!fHaveWidth) fWidth = haveWindow ? warea.width : sw - 200;
  if (!fHaveHeight) fHeight = haveWindow ? warea.height : sh - 200;
  if (!fHaveX) fX = haveWindow ? warea.x : 100;
  if (!fHaveY) fY = haveWindow ? warea.y : 100;

  bool implicitFullscreen = false;
  if (fFullscreen) {
    fX = fY = 0;
    fWidth = sw;
    fHeight = sh;
  } else if (fX == 0 && fY == 0 && fWidth == sw && fHeight == sh) {
    // An area that covers the screen exactly is treated as fullscreen, but remembered as implicit
    // so that the other screens are not recorded as well.
    fFullscreen = implicitFullscreen = true;
    printf("implicit fullscreen mode enabled\n");
  }
  if (fFullscreen)
    printf("\nFullscreen mode enabled.\nThe GUI is in the upper left corner of the screen. \n"
           "It is  a small light-blue rectangle with a red circular button at the left \n"
           "(which is the record button) and some other grey and black buttons.\n\n");
  // Plain fullscreen takes all screens of the display. The number matters only in fullscreen mode;
  // RunRecording tests both.
  fScreensToRecord = (fHaveScreenNum || implicitFullscreen) ? 1 : ScreenCount(fDisplay);
}

void KSCapRecApplication::PrintStartupMessages() {
  if (fAutoHide)
    printf("You have specified the commandline option --autohide, \ntherefore the GUI will automatically be \n"
           "invisible while recording\n");
  else
    printf("Please note that you can specify the additional option --autohide\n"
           "which will make the GUI automatically invisible while recording\n");
  // Runs before the hotkeys are grabbed, so enabled here does not yet mean that the grab
  // succeeded. The keys in these texts are literals: a change of the defaults in the constructor
  // needs the same change here.
  if ((fAutoHide || fHideToolbar) && fHotkeys[kStop].enabled) {
    printf("To stop the recording while the GUI is hidden, please use the following hotkey \n"
           "Ctrl-Alt-\"S\"\n(S stands for STOP)\n");
    if (!fHideToolbar) printf("Stopping will automatically show the GUI again\n");
    if (fHotkeys[kStart].enabled)
      printf("The hotkey for start of recording is Ctrl-Alt-R and works if one of the \n"
             "options --autohide or --enable-hotkeys is specified.\n");
  }
}

// Makes the text for messages: the two stop keys, S with 4 | 8 and F10 with 0, become "Ctrl-Alt-S
// or F10". An empty list gives an empty string.
std::string KSCapRecApplication::KeysToString(const std::vector<Key>& keys) {
  std::string s;
  for (const Key& k : keys) {
    if (!s.empty()) s += " or ";
    if (k.modifiers & 1) s += "Shift-";
    if (k.modifiers & 4) s += "Ctrl-";
    if (k.modifiers & 8) s += "Alt-";
    s += k.name;
  }
  return s;
}

void KSCapRecApplication::CreateWidgets() {
  XWindowAttributes root{};
  XGetWindowAttributes(fDisplay, fRoot, &root);
  unsigned long lightBlue = 0, black = 0, white = 0, red = 0, grey = 0, frameColor = 0;
  Visual* visual = root.visual;
  // Only these visual classes compose a pixel from channel masks; with others all colours stay 0.
  if (visual && (visual->c_class == TrueColor || visual->c_class == DirectColor)) {
    auto pixel = [visual](unsigned short r, unsigned short g, unsigned short b) {
      XColor c{};
      c.red = r;
      c.green = g;
      c.blue = b;
      return KSApplication::ColorToPixel(c, visual);
    };
    lightBlue = pixel(0, 0xAA00, 0xCC00);
    black = pixel(0, 0, 0);
    white = pixel(0xFFFF, 0xFFFF, 0xFFFF);
    red = pixel(0xFFFF, 0, 0);
    grey = pixel(0x8800, 0x8800, 0x8800);
    // The mask itself is the pixel with full red and nothing else, whatever the channel layout.
    frameColor = visual->red_mask;
  }
  // Widgets get mirrors in the overlay window when a compositing manager holds it: it
  // is drawn above everything, the root's children included.
  fKSDisplay = new KSDisplay(fDisplay);
  // A 0 as the last argument means no mirror: the root itself is the window being recorded.
  fScreenWidget = new KSScreenWidget(fKSDisplay, fRoot, fFrameBufferWindow == fRoot ? 0 : fFrameBufferWindow);
  fScreenWidget->Create(nullptr);

  // With auto-start and auto-hide the frame is never shown, so it is not made at all.
  const bool hiddenFromStart = fAutoStart && fAutoHide;
  const XRectangle area = {short(fX), short(fY), (unsigned short)fWidth, (unsigned short)fHeight};
  // The object exists in every mode, since RunRecording locks it and reads the area from it. Only
  // its windows are left out when it is not to be seen.
  fFrame = new KSRecAreaFrame_WithMyHandlers(this, area, frameColor);
  if (!fFullscreen && !fHideFrame && !hiddenFromStart) {
    fFrame->Create(fScreenWidget.Get());
    fFrame->Show();
  }
  fToolbar = new KSToolbar_WithMyHandlers(this, fFullscreen ? nullptr : fFrame, lightBlue);
  fToolbar->SetUseShapeExtension(fShape);
  fToolbar->SetShowPlayButton(fShowExperimental);
  fToolbar->SetShowLoadButton(fShowExperimental);
  fToolbar->SetRecLevelColors(black, white, red, grey);
  fToolbar->Create(fScreenWidget.Get());
  if (!fHideToolbar && !hiddenFromStart) fToolbar->Show();
  fToolbar->CommitPosition();
  XFlush(fDisplay);
}

// Whether a recording can go into dir, checked before the user sets up the area: the
// directory, or (when it is still to be made, as the recorder makes it) its parent,
// must be a directory this process may write into, on a file system with room left.
// A refusal is said on standard error; nothing is created.
bool KSCapRecApplication::OutputDirectoryUsable(const std::string& dir) {
  struct stat st;
  std::string where = dir;
  int problem = 0;
  if (stat(dir.c_str(), &st) != 0) {
    problem = errno;
    // Only a missing directory leads on to its parent; other failures, such as a forbidden path,
    // are reported as they are. Just one level is tried, so the parent must exist.
    if (problem == ENOENT) {
      // Trailing slashes go first, or the parent of "/data/rec/" would come out as "/data/rec".
      // With them gone it is "/data"; "rec" gives "." and "/rec" gives "/".
      std::string path = dir;
      while (path.size() > 1 && path.back() == '/') path.pop_back();
      const size_t slash = path.rfind('/');
      where = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
      problem = stat(where.c_str(), &st) != 0 ? errno : 0;
    }
  }
  if (!problem && !S_ISDIR(st.st_mode)) problem = ENOTDIR;
  // Creating files in a directory needs both permissions: write to add entries and search to reach
  // them.
  if (!problem && access(where.c_str(), W_OK | X_OK) != 0) problem = errno;
  struct statvfs fs;
  // f_bavail counts the blocks left to ordinary users. A file system that cannot be queried is not
  // refused.
  if (!problem && statvfs(where.c_str(), &fs) == 0 && fs.f_bavail == 0) {
    fprintf(stderr, "kscaprec: cannot record into \"%s\": the file system is full\n", dir.c_str());
    return false;
  }
  if (!problem) return true;
  fprintf(stderr, "kscaprec: cannot record into \"%s\": %s\n", dir.c_str(), strerror(problem));
  return false;
}

void KSCapRecApplication::Run() {
  fState = eBeforeRecording;
  fStartRequest = fQuitRequest = fSettled = fSoundFinished = false;
  if (!fHaveOutputDir) {
    fprintf(stderr, "missing output name\n");
    exit(1);
  }
  // Both directory checks come before the display is opened, so a refusal appears before any
  // window does.
  if (KvRecDir_RefuseIfItHoldsARecording("kscaprec", fOutputDir.c_str(), nullptr)) exit(1);
  if (!OutputDirectoryUsable(fOutputDir)) exit(1);
  OpenDisplayAndResolveGeometry();
  PrintStartupMessages();

  // The flags belong to the open terminal, which the calling shell shares, so they are kept and
  // put back at exit, including the exit calls further down. A negative value means there is no
  // usable standard input, which is then left alone.
  fStdinFlags = fcntl(0, F_GETFL);
  if (fStdinFlags >= 0) {
    fcntl(0, F_SETFL, fStdinFlags | O_NONBLOCK);
    atexit([] { gKSCapRecApplication->RestoreStdin(); });
  }
  fRoot = RootWindow(fDisplay, fScreenNum);
  fFrameBufferWindow = getFrameBufferWindow(fScreenNum);

  GrabEnabledHotkeys();
  // Has to follow the grabbing, because it judges by the hotkeys still enabled after it. A hidden
  // GUI has no stop button to press, so a hotkey or the terminal must be able to stop the
  // recording.
  if (fAutoHide && !fHotkeys[kStop].enabled && !fHotkeys[kStartStop].enabled && !fTtyCommands) {
    printf("Disabling option --autohide because there is no hotkey \nfor stopping the recording\n"
           "(Probably the hotkeys could not be reserved because they are already in use by\n"
           "another application. Please read the corresponding diagnostig messages  \n"
           "which are shown before this message.\n");
    fAutoHide = false;
  }

  printf("\nKestrel mode for OpenGL/Animation/recording the native display\n");
  if (fFullscreen) {
    printf("fullscreen on %d screen%s", fScreensToRecord, fScreensToRecord == 1 ? "" : "s");
    if (fScreensToRecord == 1)
      printf(" ( screen number %d )\n\n--fullscreen --screen-num %d", fScreenNum, fScreenNum);
    else
      printf("\n--fullscreen");
  } else {
    printf("--x %d --y %d --width %d --height %d --screen-num %d", fX, fY, fWidth, fHeight, fScreenNum);
  }
  printf("\t--minPauseMsec %d --maxFps %f --maxCPU %f\n\t%s\n", fMinPauseMsec, fMaxFps, fMaxCPU, fOutputDir.c_str());
  if (!fFullscreen)
    printf("Please adjust position and size (if necessary)\nthen, to start recording, please press the Record-Button");
  if (fTtyCommands) printf("\nor press ENTER in the tty which you started kscaprec in");
  std::vector<Key> startKeys;
  for (int h : {kStart, kStartStop, kStartPause})
    if (fHotkeys[h].enabled) startKeys.insert(startKeys.end(), fHotkeys[h].keys.begin(), fHotkeys[h].keys.end());
  if (!startKeys.empty())
    printf("\nor press %s on the display which you are recording", KeysToString(startKeys).c_str());
  printf(".\n");
  TtyWordsHint(eBeforeRecording);

  CreateWidgets();
  KSIOHandler_Init();
  if (fTtyCommands) RegisterTty();
  // Auto-start uses the same request flag as any other start, which makes WaitForStart return at
  // once.
  fStartRequest = fAutoStart;
  fQuitRequest = false;
  fflush(stdout);

  WaitForStart();
  // When both requests have come in, the start wins and the recording is made.
  if (fQuitRequest && !fStartRequest) return;
  RunRecording();
  AfterRecording();
}

// Handles the events already queued and does not wait for more. When a flag ends it early, the
// remaining events stay in the queue for the next phase of the program.
void KSCapRecApplication::PollPendingEvents(bool stopOnStart, bool stopOnSoundOrQuit) {
  while (fDisplay && XPending(fDisplay)) {
    if (stopOnStart && fStartRequest) return;
    if (stopOnSoundOrQuit && (fSoundFinished || fQuitRequest)) return;
    XEvent event;
    XNextEvent(fDisplay, &event);
    ProcessEvent(&event);
    KvChildManager_Poll();
  }
}

void KSCapRecApplication::WaitForStart() {
  KvError err = nullptr;
  while (!fStartRequest && !fQuitRequest) {
    // Without terminal commands the loop can sleep until an X event comes. With them it must not
    // block on X, and the short poll below sets the pace instead.
    if (!fTtyCommands) {
      XEvent event;
      XNextEvent(fDisplay, &event);
      ProcessEvent(&event);
    }
    if (!fQuitRequest) PollPendingEvents(true, false);
    CommitPositions();
    KSIOHandler_Poll(kTenMsecs, &err);
    KvChildManager_Poll();
  }
  KvError_Release(&err);
}

// Does the work the signal handler only noted, since printing and ending the recording are not
// allowed inside a handler. It acts once; fStoppedBySignal later makes AfterRecording quit without
// waiting.
void KSCapRecApplication::StopOnSignal() {
  if (!gStopSignal || fStoppedBySignal) return;
  fStoppedBySignal = true;
  printf("stopping the recording on signal %d.\n", int(gStopSignal));
  fflush(stdout);
  FinishRecording();
}

void KSCapRecApplication::RunRecording() {
  KvError err = nullptr;
  fState = eRecording;
  // From here to the reset in AfterRecording a first signal ends the recording properly; outside
  // that span it has its default effect.
  SetStopSignalsTo(NoteStopSignal);
  KSIOHandler_Poll(kTenMsecs, &err);
  // The area is read from the frame further down and must not change once recording starts.
  fFrame->LockPosition();
  if (fAutoHide && !fAutoStart) {
    HideWidgets();
    // The server must have unmapped the widgets before the first frame is taken, or they could be
    // seen in it. With auto-start they were never shown, so there is nothing to hide.
    XSync(fDisplay, False);
  }
  fRecorder = new KSCapRecRecorder_WithMyHandlers(this);
  fRecorder->SetGUIHandler(fLongTaskHandler);
  // A compressor that cannot start would lose every file: nothing is recorded instead.
  if (fRecorder->fCompress) {
    // A null result means the compressor works; otherwise it is a malloc'd explanation, freed
    // after printing.
    if (char* why = KSXtConfig_WhyCompressorCannotWork(fRecorder->fCompressMethod.c_str(),
                                                       fRecorder->fCompressProgram.c_str())) {
      fprintf(stderr,
              "kscaprec: the compress command \"%s\" of the method \"%s\" cannot compress (%s): set "
              "KREL_GZIP to a gzip program that works, or leave it unset for zstd; not recording\n",
              fRecorder->fCompressProgram.c_str(), fRecorder->fCompressMethod.c_str(), why);
      free(why);
      exit(1);
    }
  }
  if (fFullscreen && fScreensToRecord > 1) {
    for (int s = 0; s < fScreensToRecord; ++s) {
      XRectangle r = {0, 0, (unsigned short)DisplayWidth(fDisplay, s), (unsigned short)DisplayHeight(fDisplay, s)};
      fRecorder->AddRecordingArea(new KSCapRecRecordingArea(fDisplay, s, r));
    }
  } else {
    // Taken from the frame, not from fX and fY, because the user may have moved or resized it
    // since the start. For a single fullscreen screen the frame was built with the whole screen.
    fRecorder->AddRecordingArea(new KSCapRecRecordingArea(fDisplay, fScreenNum, fFrame->GetPosition()));
  }
  printf("Selected the following area(s):\n%s\nrecording.\n\n", fRecorder->GetRecordingAreasAsString().c_str());
  TtyMessageHotkeysWhileRunning();
  fToolbar->NotifyRecordingStarted();
  // Start of the clock that ShowRecordingTime displays; time spent in pauses is deducted through
  // fPausedSecs.
  fRecordingBegin = KvTimeRecorderNow();
  fPausedSecs = 0;
  fflush(stdout);

  fRecorder->SetDebugSection(fRecorderLog);
  fRecorder->fMinPauseMsec = fMinPauseMsec;
  fRecorder->fKeyFrameInterval = fKeyFrameInterval;
  fRecorder->fMaxFps = fMaxFps;
  fRecorder->fMaxCPU = fMaxCPU;
  fRecorder->SetImageWriter(EImageWriter(fImageWriter));
  fRecorder->fDebugAllX11 = fDebugAllX11;
  fRecorder->fWriteHints = 1;
  fRecorder->fCaptureMode = fCaptureMode;
  // Keeps control until the recording has ended, so the settings above have to be made first.
  // Meanwhile the program lives in the recorder's callbacks and the long-task handler.
  fRecorder->DoRecording(fOutputDir, &err);
  KvError_Release(&err);
}

// Shows the time since the start less the pauses. Started at second 100 with 5 seconds of earlier
// pauses, a pause begun at 130 shows 25 for as long as it lasts. A negative result, as after the
// clock was set back, shows as 0.
void KSCapRecApplication::ShowRecordingTime() {
  if (!fToolbar || (fState != eRecording && fState != ePaused)) return;
  const struct timeval now = fState == ePaused ? fPauseBegin : KvTimeRecorderNow();
  const double secs = KvTimeDiffToSecsDouble(KvTimeDiff(now, fRecordingBegin)) - fPausedSecs;
  fToolbar->NotifyRecordingTime(secs > 0 ? long(secs) : 0);
}

void KSCapRecApplication::AfterRecording() {
  KvError err = nullptr;
  fState = eFinished;
  // A quit asked for during the recording is dropped; one typed from here on (while the
  // sound is still awaited, say right after "stop") is kept.
  fQuitRequest = false;
  fToolbar->NotifyRecordingStopped();
  XSync(fDisplay, False);
  if (fAutoHide && !fAutoStart) ShowWidgets();
  StopOnSignal();  // one that came after the last frame
  // The files are complete: from here on a signal ends the program as before the start.
  SetStopSignalsTo(SIG_DFL);
  printf("video recording %s.\n", fRecordingFailed ? "failed" : "finished");
  if (fSound) printf("\nwaiting for sound recording to finish.\n");
  fflush(stdout);

  const struct timeval deadline = KvTimeAdd(KvTimeRecorderNow(), KvTimeDiffSecs(2));
  // Waits two seconds at most. A quit asked for meanwhile does not shorten the wait, but is kept
  // for the test below.
  while (!fSoundFinished && KvTimeCompare(KvTimeRecorderNow(), deadline) < 0) {
    PollPendingEvents(false, true);
    CommitPositions();
    KvChildManager_Poll();
    KSIOHandler_Poll(kTenMsecs, &err);
  }
  fSettled = true;
  // A recording that could not be written is no recording to hand on.
  if (!fRecordingFailed) IndicateRecordingFinished(fOutputDir);
  // A quit asked for already ends the program here, and so does a recording that could
  // not be written: nobody is to wait for a quit after it (ExitStatus tells the failure).
  if (fAutoQuit || fStoppedBySignal || fRecordingFailed || fQuitRequest) {
    if (fAutoQuit) printf("Autoquit enabled --> quitting.\n");
    fflush(stdout);
    KvError_Release(&err);
    return;
  }
  printf("To exit the program, please press the QUIT-Button");
  if (fHotkeys[kQuit].enabled)
    printf("\nor press %s on the display which you are recording", KeysToString(fHotkeys[kQuit].keys).c_str());
  printf(".\n\n");
  TtyWordsHint(eFinished);
  fflush(stdout);
  // Waits for the quit request in the way WaitForStart waits for the start, sleeping on X events
  // only when no terminal commands are read.
  while (!fQuitRequest) {
    if (!fTtyCommands) {
      XEvent event;
      XNextEvent(fDisplay, &event);
      ProcessEvent(&event);
    }
    PollPendingEvents(false, false);
    CommitPositions();
    KSIOHandler_Poll(kTenMsecs, &err);
    KvChildManager_Poll();
  }
  KvError_Release(&err);
}

// A hotkey event is used up here. Any other event is offered to the frame and then to the toolbar.
void KSCapRecApplication::ProcessEvent(XEvent* event) {
  if (ProcessHotkeyEvent(event)) return;
  if (!fFullscreen && fFrame) fFrame->ProcessEvent(event);
  if (fToolbar) fToolbar->ProcessEvent(event);
}

void KSCapRecApplication::CommitPositions() {
  if (!fFullscreen && fFrame) fFrame->CommitPosition();
  if (fToolbar && !fHideToolbar) fToolbar->CommitPosition();
}

void KSCapRecApplication::ShowWidgets() {
  if (fToolbar && !fHideToolbar) fToolbar->Show();
  if (fFrame && !fFullscreen && !fHideFrame) fFrame->Show();
}

void KSCapRecApplication::HideWidgets() {
  if (fToolbar && !fHideToolbar) fToolbar->Hide();
  if (fFrame && !fFullscreen && !fHideFrame) fFrame->Hide();
}

// The recorder is paused before the widgets appear, and ResumeRecording hides them before it goes
// on. In any other order the GUI could get into the recorded picture.
void KSCapRecApplication::PauseRecording() {
  if (fRecorder) fRecorder->PauseRecording();
  if (fAutoHide) {
    XSync(fDisplay, False);
    ShowWidgets();
    XSync(fDisplay, False);
  }
}

void KSCapRecApplication::ResumeRecording() {
  if (fAutoHide) {
    HideWidgets();
    // Makes sure the widgets are gone from the screen before capturing continues.
    XSync(fDisplay, False);
  }
  if (fRecorder) fRecorder->ResumeRecording();
}

void KSCapRecApplication::FinishRecording() {
  if (fRecorder) fRecorder->FinishRecording();
}

// For callers inside the recorder's callbacks: the finish is done by the next RunWorkProcs of the
// long-task handler. Before Init there is no handler and nothing is queued.
void KSCapRecApplication::ScheduleFinishRecording() {
  if (fLongTaskHandler) fLongTaskHandler->AddWorkProc(new FinishRecordingWorkproc(this));
}

void KSCapRecApplication::StartPlayback() { printf("Start Playback ( not yet implemented )\n"); }
void KSCapRecApplication::PausePlayback() { printf("Pause Playback ( not yet implemented )\n"); }
void KSCapRecApplication::ResumePlayback() { printf("Resume Playback ( not yet implemented )\n"); }

void KSCapRecApplication::NotifyFps(double fps) {
  if (!fShowFps) return;
  // The carriage return lets each figure overwrite the one before it.
  fprintf(stderr, "fps = %lf\r", fps);
  fflush(stderr);
}

}  // namespace kestrel
