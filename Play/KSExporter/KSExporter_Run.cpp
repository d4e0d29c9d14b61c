#include "Play/KSExporter/KSExporter_Run.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Play/KSExporter/KSBufferedPipe.h"
#include "Play/KSExporter/KSExporter_Capture.h"
#include "Play/KSExporter/KSExporter_Children.h"
#include "Play/KSExporter/KSExporter_Config.h"
#include "Play/KSExporter/KSExporter_Options.h"
#include "Play/KSExporter/KSExporter_Pipes.h"
#include "Play/KSExporter/KSExporter_PlayerPage.h"
#include "Play/KSExporter/KSExporter_Progress.h"
#include "Play/KSExporter/KSExporter_Sound.h"
#include "Play/KSExporter/KSExporter_XmlInput.h"
#include "Play/KSExporter/KSPlay_SkipList.h"
#include "Play/KSSoundPlay/KSSoundPlay.h"
#include "Play/data/KSL4MetaInfo.h"
#include "Play/engine/KvPlayControl.h"
#include "Play/xobjects/KvPlayPreparedDraw.h"
#include "base/KSLog.h"
#include "base/KvAssert.h"
#include "base/KvChildManager.h"
#include "base/KvFile.h"
#include "base/KvPaths.h"
#include "base/KvProcStat.h"
#include "base/KvSyscall.h"
#include "base/KvXUtils.h"
#include "recfile/KvL1.h"
#include "recfile/KvL3.h"
#include "recfile/KvL3Header.h"

namespace kestrel {

Display* display = nullptr;
KvPlayCtrl_ScreenInfo_struct* screenInfo = nullptr;
int screenCount = 0;
int videoPipeWriteFd = -1;

namespace {

KSLogSection gLog = nullptr;         // "KSExporter"
KSLogSection gLogDetails = nullptr;  // "KSExporter-Details"

int gFinishedPlayback = 0;
// Frames handed to the capture; an export without one has nothing to show.
uint64_t gFramesCaptured = 0;
// The recording time of the last frame captured.
Time gLastFrameTime;
pid_t gEncoderPid = 0;
// What encoder.sh writes: the output under its in-progress name, so that no cut video
// ever stands under the output's name; renamed once the encoder has succeeded.
std::string gEncoderOutput;
// The buffering child of the video pipe, with cfg_bufferedVideoPipe.
Ptr<KSBufferedPipe> videoPipe;

// Ends the exporter: removes the pipes, ends the server (and an encoder not yet waited
// for) and leaves without running static destructors, which the player's threads may
// still be using.
[[noreturn]] void Exit(int code) {
  if (code == 0) KSExporter_SetOutputToRemove(nullptr);
  fflush(stdout);
  fflush(stderr);
  KSExporter_Cleanup();
  _exit(code);
}

// Logs X errors and goes on: Xlib's default handler would end the export at the first
// error a replayed request provokes.
int KvXErrorHandler(Display* d, XErrorEvent* e) {
  char text[256];
  XGetErrorText(d, e->error_code, text, sizeof text);
  KSLOG_ENTRY(gLog, "KSExporter", "X error: %s (request %d.%d, resource 0x%lx)\n", text,
              e->request_code, e->minor_code, e->resourceid);
  return 0;
}

void StartOfCompressedDataCallback(KvL3InFile_struct* file, uint32_t, void*, KvError* err,
                                   KvL3CallbackNode_struct*) {
  char* method = nullptr;
  KvL3ReadStartOfCompressedData(file, &method, err);
  // zstd, the default method of new recordings, through zstd; every other method, as
  // before, through gunzip.
  const bool zstd = method && strcmp(method, "zstd") == 0;
  free(method);
  const char* command = zstd ? "/usr/bin/zstd -d"
                             : KvUtils_FileExistsAndIsReadable("/bin/gunzip") ? "/bin/gunzip" : "/usr/bin/gunzip";
  KvL3TurnOnDecompression(file, command, err);
}

// Screen windows go to the same-numbered screen of the exporter's server, with the
// recorded visual when that server has one like it.
Window KSExporterCreateScreenWindow(int screen, unsigned width, unsigned height, int depth,
                                    unsigned windowClass, Visual* visual, unsigned long mask,
                                    XSetWindowAttributes* attributes, int* outScreen,
                                    KvError*) {
  const int target = screen % ScreenCount(display);
  *outScreen = target;
  Visual* use = nullptr;
  if (visual) {
    XVisualInfo want = {};
    want.visualid = XVisualIDFromVisual(visual);
    int n = 0;
    XVisualInfo* found = XGetVisualInfo(display, VisualIDMask, &want, &n);
    if (found && n == 1) {
      if (found[0].screen == target) {
        use = visual;
      } else {
        XVisualInfo like = found[0];
        like.screen = target;
        int m = 0;
        XVisualInfo* same = XGetVisualInfo(
            display,
            VisualScreenMask | VisualDepthMask | VisualClassMask | VisualRedMaskMask |
                VisualGreenMaskMask | VisualBlueMaskMask | VisualColormapSizeMask |
                VisualBitsPerRGBMask,
            &like, &m);
        if (same && m > 0) use = same[0].visual;
        if (same) XFree(same);
      }
    }
    if (found) XFree(found);
  }
  return XCreateWindow(display, RootWindow(display, target), 0, 0, width, height, 0, depth,
                       windowClass, use, mask, attributes);
}

void KSExporterDisplayMessage(int, const char* text, KvError*) {
  KSLOG_ENTRY(gLog, "KSExporter", "%s\n", text);
}

int KSExporter_AnyEventPredicate(Display*, XEvent*, XPointer) { return 1; }

// The end of what the encoder wrote on its standard error, at most maxLines lines of
// it; empty when it said nothing.
std::string EncoderMessages(size_t maxLines) {
  if (encoderLogName.empty()) return "";
  const int fd = open(encoderLogName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  struct stat st;
  const off_t keep = 64 * 1024;
  if (fstat(fd, &st) == 0 && st.st_size > keep) lseek(fd, st.st_size - keep, SEEK_SET);
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, size_t(n));
  }
  close(fd);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  size_t from = text.size(), lines = 0;
  while (from > 0 && lines < maxLines) {
    const size_t nl = text.rfind('\n', from - 1);
    lines++;
    from = nl == std::string::npos ? 0 : nl + 1;
    if (nl == std::string::npos) break;
  }
  return text.substr(from);
}

// Passes on what the encoder said: after a failure its last lines, which tell why.
void TellEncoderMessages(bool failed) {
  const std::string said = EncoderMessages(failed ? 20 : 1000);
  if (said.empty()) return;
  if (failed)
    fprintf(stderr, "ksexporter: the encoder's last messages:\n%s\n", said.c_str());
  else
    fprintf(stderr, "%s\n", said.c_str());
}

// A place that filled up or was made read-only while the export ran: its name and the
// cause, which the encoder's own words may not give. True when one was told.
bool TellOutputPlaceProblem() {
  const std::string problem = KSExporter_OutputPlaceProblem(cfg_outputfileName);
  if (problem.empty()) return false;
  fprintf(stderr, "ksexporter: cannot write the video \"%s\": %s\n", cfg_outputfileName, problem.c_str());
  return true;
}

// Reports how the encoder ended: first the output place's problem, whatever the exit
// (*placeProblem says whether there was one), then a failure with its exit and its last
// messages. True when it exited with 0.
bool EncoderSucceeded(int status, const char* how, bool* placeProblem = nullptr) {
  const bool told = TellOutputPlaceProblem();
  if (placeProblem) *placeProblem = told;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (WIFEXITED(status))
    fprintf(stderr, "ksexporter: the encoder \"%s\" %s with exit code %d\n",
            cfg_encoderScript.c_str(), how, WEXITSTATUS(status));
  else
    fprintf(stderr, "ksexporter: the encoder \"%s\" %s by signal %d\n", cfg_encoderScript.c_str(),
            how, WTERMSIG(status));
  TellEncoderMessages(true);
  return false;
}

// Whether the encoder child still runs; reaps it (and reports) when it has ended.
bool EncoderStillRuns(void*) {
  if (gEncoderPid <= 0) return true;  // nothing to watch (internal encoder)
  int status = 0;
  pid_t r = waitpid(gEncoderPid, &status, WNOHANG);
  if (r == 0 || (r < 0 && errno == EINTR)) return true;
  gEncoderPid = 0;
  KSExporter_SetEncoderToEnd(0);
  // Even a successful end is too early: the pipes still need their reader.
  if (r > 0 && EncoderSucceeded(status, "ended early")) {
    fprintf(stderr, "ksexporter: the encoder \"%s\" ended early with exit code 0\n",
            cfg_encoderScript.c_str());
    TellEncoderMessages(true);
  }
  return false;
}

// A frame that could not be handed on: when the encoder has ended (or ends within a
// second, as one that gave up does), that is the reason, told with its exit and its last
// messages, and the export stops. Returns when the encoder still runs.
void StopIfEncoderEnded(bool readerGone) {
  if (gEncoderPid <= 0) return;
  const Time limit = Time::Now_10msecFastThreadSafe() + TimeDiff::Secs(1);
  for (;;) {
    if (!EncoderStillRuns(nullptr)) {
      fputs("ksexporter: exporting aborted\n", stderr);
      Exit(1);
    }
    if (Time::Now_10msecFastThreadSafe() > limit) break;
    poll(nullptr, 0, 10);
  }
  if (!readerGone) return;
  fprintf(stderr, "ksexporter: the encoder \"%s\" stopped reading the video\n", cfg_encoderScript.c_str());
  TellEncoderMessages(true);
  fputs("ksexporter: exporting aborted\n", stderr);
  Exit(1);
}

// The encoder must take the pipes: an encoder that has ended ends the export.
void RequireEncoder() {
  if (!EncoderStillRuns(nullptr)) {
    fputs("ksexporter: exporting aborted\n", stderr);
    Exit(1);
  }
}

void OpenVideoPipe() {
  if (cfg_bufferedVideoPipe) {
    videoPipe = new KSBufferedPipe();
    videoPipe->SetMaxBufSize(25165824);
    KvError err = nullptr;
    const int fd = KSExporter_OpenPipeForWriting(videoPipeName.c_str(), EncoderStillRuns, nullptr);
    if (fd >= 0) videoPipeWriteFd = videoPipe->Open(fd, &err);
    if (fd >= 0) close(fd);
    KvError_Release(&err);
  } else {
    videoPipeWriteFd = KSExporter_OpenPipeForWriting(videoPipeName.c_str(), EncoderStillRuns, nullptr);
  }
  if (videoPipeWriteFd < 0) {
    fprintf(stderr, "ksexporter: cannot open the video pipe: %s\n", strerror(errno));
    RequireEncoder();
    Exit(1);
  }
}

// A round trip only while requests are outstanding: once the reply to the last request
// sent has been read, every event those requests caused is in Xlib's queue already (the
// server sends a request's events before any later reply). The replay syncs before each
// frame, so most frames need no further round trip here.
void SyncIfRequestsOutstanding() {
  if (LastKnownRequestProcessed(display) != NextRequest(display) - 1) XSync(display, False);
}

// Completes the replayed windows: every pending Expose is answered from the expose
// pixmaps until the server has nothing more to say.
void DrainXQueue() {
  for (;;) {
    SyncIfRequestsOutstanding();
    int seen = 0;
    XEvent event;
    while (XCheckIfEvent(display, &event, KSExporter_AnyEventPredicate, nullptr)) {
      seen++;
      KSExporter_InternalCapture_NoteEvent(event);
      if (event.type == Expose) {
        KvError err = nullptr;
        KvPlayCtrl_ProcessExposeEvent(&event, &err);
        KvError_Release(&err);
      }
    }
    if (!seen) break;
  }
}

// A frame went to the encoder. The internal encoder tells its progress as it writes the
// frames (after they are packed); with an encoder script the capture is the progress.
void FrameCaptured(uint64_t frameNumber, Time recTime) {
  gFramesCaptured++;
  gLastFrameTime = recTime;
  if (!cfg_internal_encoder_name) KSExporter_PrintProgress(frameNumber);
}

void KSExporter_FrameNotification(uint64_t frameNumber, uint64_t soundSampleNumber, Time recTime,
                                  void*, KvError* err) {
  if (!cfg_abs_end_time_default && recTime > cfg_abs_end_time) {
    gFinishedPlayback = 1;
    return;
  }
  if (videoPipeWriteFd == -1) OpenVideoPipe();
  DrainXQueue();
  if (KSExporter_Capture_Plugin* plugin = KSExporter_Get_Capture_Plugin()) {
    if (plugin->CaptureFrame(frameNumber, soundSampleNumber, recTime, err)) {
      FrameCaptured(frameNumber, recTime);
      return;
    }
    StopIfEncoderEnded(gKSExporter_VideoReaderGone);
    printf("Capturing a frame failed. -> abort\n");
    Exit(1);
  }
  const pid_t pid = KSExporter_StartChild(
      cfg_captureFrameScript,
      {"--frameNumber", std::to_string(frameNumber), "--soundSampleNumber",
       std::to_string(soundSampleNumber)},
      videoPipeWriteFd);
  int status = 0;
  if (pid < 0) {
    status = 1 << 8;
  } else {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Ctrl-C reaches every process of the terminal's group, the capture too.
  if (WIFSIGNALED(status) &&
      (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGTERM || WTERMSIG(status) == SIGHUP)) {
    fprintf(stderr, "ksexporter: export interrupted: the frame capture was ended by signal %d\n",
            WTERMSIG(status));
    Exit(1);
  }
  if (status != 0) {
    StopIfEncoderEnded(false);
    TellOutputPlaceProblem();
    printf("external capture of a frame failed with status %d. -> abort\n", status);
    Exit(1);
  }
  FrameCaptured(frameNumber, recTime);
}

// Moves the export to the first display number above `after` that no server holds;
// false when there is none.
bool MoveToFreeDisplay(int after) {
  KvError err = nullptr;
  char* free = KvUtils_getfreedisplay(after + 1, &err);
  KvError_Release(&err);
  const int number = (free && free[1]) ? atoi(free + 1) : -1;
  std::free(free);
  if (number < 0) return false;
  cfg_displayNumber = number;
  KSUtils_putenv("DISPLAY", (":" + std::to_string(number)).c_str(), &err);
  KvError_Release(&err);
  return true;
}

[[noreturn]] void DisplayTaken() {
  fprintf(stderr,
          "ksexporter: display :%d already has an X server; the export needs a display of its "
          "own --> exporting aborted\n",
          cfg_displayNumber);
  Exit(1);
}

[[noreturn]] void NoFreeDisplay() {
  fprintf(stderr, "ksexporter: no free display number found --> exporting aborted\n");
  Exit(1);
}

// The parent of a process, from /proc; 0 when it cannot be read.
pid_t ParentOf(pid_t pid) {
  int parent = 0;
  return KvUtils_ReadProcStat(static_cast<int>(pid), &parent, nullptr, nullptr) ? parent : 0;
}

// Whether a process is the framebuffer script (which execs the server) or one of its
// descendants. Another exporter may start its server on the same number at the same
// moment; its replay and ours must never share one.
bool IsOwnProcess(pid_t pid, pid_t framebufferPid) {
  for (int depth = 0; framebufferPid > 0 && pid > 1 && depth < 64; depth++) {
    if (pid == framebufferPid) return true;
    pid = ParentOf(pid);
  }
  return false;
}

// The process at the other end of a local connection (for a listening server: the one
// that listens); 0 when unknown.
pid_t PeerOf(int fd) {
  struct ucred cred = {};
  socklen_t length = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return 0;
  return cred.pid;
}

// The server listening on the display's socket, tried as Xlib tries it (the abstract
// name first, then the file): its pid, 0 when one listens whose pid is unknown (its
// queue of connections is full), -1 when none. A bare connection without the X
// handshake: Xlib's would end the export on a server that closes it or goes away, and
// wait for ever on one that does not answer yet, as a server of another export does
// while it starts.
pid_t ListenerOf(int number) {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
  for (const bool abstract : {true, false}) {
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() + 1 >= sizeof addr.sun_path) return -1;
    memcpy(addr.sun_path + (abstract ? 1 : 0), path.data(), path.size());
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    int r;
    while ((r = connect(fd, reinterpret_cast<sockaddr*>(&addr), length)) != 0 && errno == EINTR) {
    }
    const pid_t pid = r == 0 ? PeerOf(fd) : errno == EAGAIN ? 0 : -1;
    close(fd);
    if (pid >= 0) return pid;
  }
  return -1;
}

// The live process that holds the display's lock file (the X server writes its pid
// there before it listens); 0 when there is none. The lock lies in /tmp, where anyone
// may plant a link: it is not followed.
pid_t LockHolderOf(int number) {
  const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
  const int fd = open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[32] = {};
  ssize_t n;
  while ((n = read(fd, text, sizeof text - 1)) < 0 && errno == EINTR) {
  }
  close(fd);
  if (n <= 0) return 0;
  text[n] = 0;
  const long holder = strtol(text, nullptr, 10);
  if (holder <= 0 || holder > INT32_MAX) return 0;
  return (kill(pid_t(holder), 0) == 0 || errno == EPERM) ? pid_t(holder) : 0;
}

// Whether a server other than the one of framebufferPid (0: none of ours) holds the
// display number: another process listens on its socket, or holds its lock while it
// starts. These are what the X server itself goes by when it starts, so the answer
// agrees with the start of ours.
bool DisplayHeldByOther(pid_t framebufferPid) {
  const pid_t holder = LockHolderOf(cfg_displayNumber);
  if (holder > 0 && !IsOwnProcess(holder, framebufferPid)) return true;
  const pid_t listener = ListenerOf(cfg_displayNumber);
  return listener == 0 || (listener > 0 && !IsOwnProcess(listener, framebufferPid));
}

// The display number must be ours alone: replaying onto another program's server would
// draw over its windows. A default number moves to a free one; one the user named stops.
// This look only spares starting a server that cannot have the number: two exports
// that look at once both find it free, and the start of their servers decides.
void ChooseDisplay() {
  if (!DisplayHeldByOther(0)) return;
  if (!cfg_displayNumber_default) DisplayTaken();
  if (!MoveToFreeDisplay(cfg_displayNumber)) NoFreeDisplay();
}

// Waits up to 100 s for the server of framebuffer.sh; a script that has ended, or an
// encoder that has, ends the wait at once. False when the script ended because another
// server holds the display number: only one server gets a display's lock and socket,
// and a server that gave up names no reason the exporter could read, so the lock and
// the socket tell who has the number. Nothing but our own server is opened with Xlib.
bool ConnectToServer(pid_t framebufferPid) {
  const Time deadline = Time::Now_10msecFastThreadSafe() + TimeDiff(100, 0);
  for (;;) {
    const pid_t listener = ListenerOf(cfg_displayNumber);
    if (listener > 0 && IsOwnProcess(listener, framebufferPid)) {
      display = XOpenDisplay(nullptr);
      // Xlib may reach another socket than the probe did (an abstract name and a file
      // held by different servers).
      if (display && IsOwnProcess(PeerOf(ConnectionNumber(display)), framebufferPid)) return true;
      if (display) XCloseDisplay(display);
      display = nullptr;
    }
    int status = 0;
    if (waitpid(framebufferPid, &status, WNOHANG) == framebufferPid) {
      KSExporter_SetServerToEnd(0);
      if (DisplayHeldByOther(framebufferPid)) return false;
      fprintf(stderr,
              "ksexporter: the framebuffer script \"%s\" ended with status %d --> exporting "
              "aborted\n",
              cfg_framebufferScript.c_str(), status);
      Exit(1);
    }
    RequireEncoder();
    if (Time::Now_10msecFastThreadSafe() > deadline) break;
    // The server is usually up within a few tenths of a second: a short step keeps the
    // export from idling half a step on average once it is.
    poll(nullptr, 0, 20);
  }
  fprintf(stderr,
          "ksexporter: timeout when connecting to exporter framebuffer --> exporting aborted\n");
  Exit(1);
}

// Starts framebuffer.sh and connects to its server. Two exports that chose the same
// free number at once both start a server on it and one of the servers gives up: the
// export whose server gave up moves on to the next free number when the number was its
// default, and stops when the user named it.
void StartOwnServer() {
  for (int attempt = 0;; attempt++) {
    const pid_t pid = KSExporter_StartChild(cfg_framebufferScript, KSExporter_FramebufferArgs());
    if (pid <= 0) {
      fprintf(stderr, "ksexporter: cannot start the framebuffer script \"%s\": %s --> "
                      "exporting aborted\n",
              cfg_framebufferScript.c_str(), strerror(errno));
      Exit(1);
    }
    KSExporter_SetServerToEnd(pid);
    if (ConnectToServer(pid)) return;
    if (!cfg_displayNumber_default) DisplayTaken();
    if (attempt >= 20 || !MoveToFreeDisplay(cfg_displayNumber)) NoFreeDisplay();
  }
}

// Checks a relative time against the recording; the absolute time when it lies inside.
Time AbsTimeFromRel(const layer4::MetaInfo& meta, TimeDiff rel, const char* name) {
  switch (meta.CompareRelTimeWithMovie(rel)) {
    case 0: {
      KvError err = nullptr;
      Time t = meta.RelTimeToAbsTime(rel, &err);
      KvError_Release(&err);
      return t;
    }
    case -1:
      fprintf(stderr, "%s points before start of movie.  abort.\n", name);
      break;
    case 1:
      fprintf(stderr, "%s points past end of movie.  abort.\n", name);
      break;
    default:
      fprintf(stderr, "CompareRelTimeWithMovie delivers invalid result\n");
      Exit(1);
  }
  // What would lie inside, in the units the option takes (rounded down, so that the
  // length shown lies inside too).
  KvError err = nullptr;
  const double length = std::floor(meta.AbsTimeToRelTime(meta.fEnd, &err).AsSecsDouble() * 100) / 100;
  KvError_Release(&err);
  fprintf(stderr, "ksexporter: the recording is %.2f s long (pauses left out): %s takes 0 to %.2f\n",
          length, name, length);
  Exit(1);
}

// Whether the replay stopped short of the end it was to reach (a motion file of the
// chain missing, cut, or leading back to one played already): the video then holds only
// a part, which is said, and the export ends with exit code 2. The last frame lies up to
// one frame step before the end; two steps and a little more are allowed. Both are
// compared as movie times, so that a pause at the end is no part missing.
bool EndedEarly(const layer4::MetaInfo& meta) {
  const double step = cfg_speedFactor / cfg_captureFramesPerSecond;
  KvError err = nullptr;
  const double reached = meta.AbsTimeToRelTime(gLastFrameTime, &err).AsSecsDouble();
  const double length = meta.AbsTimeToRelTime(endTime, &err).AsSecsDouble();
  KvError_Release(&err);
  if (reached + 2 * step + 0.25 >= length) return false;
  fprintf(stderr,
          "ksexporter: the replay ended at %.1f s of the recording's %.1f s: the video holds only that part "
          "(a motion file of the recording is missing, cut or leads back)\n",
          reached, length);
  return true;
}

void LogArgs(int argc, char** argv) {
  if (!gLog) return;
  KvError err = nullptr;
  if (KSLogEntry_Start(gLog, __func__, "KSExporter", __LINE__, &err)) {
    KSLog(gLog, &err, "Args={\n");
    for (int i = 0; i < argc; i++) KSLog(gLog, &err, "\targ[%d]=\"%s\"\n", i, argv[i]);
    KSLog(gLog, &err, "}\npid=%d\n", debug_mainPid);
    KSLogEntry_End(gLog, &err);
  }
  KvError_Release(&err);
}

void WaitForEncoder() {
  if (gEncoderPid <= 0) return;
  int status = 0;
  while (waitpid(gEncoderPid, &status, 0) < 0 && errno == EINTR) {
  }
  gEncoderPid = 0;
  KSExporter_SetEncoderToEnd(0);
  bool placeProblem = false;
  if (!EncoderSucceeded(status, "failed", &placeProblem)) Exit(1);
  TellEncoderMessages(false);
  // A place that has no room left (or was made read-only) after the encoder is a failed
  // export, whatever the encoder's exit said: ffmpeg ends with 0 when it could not write
  // the end of the video. The cut video is removed on the way out.
  if (placeProblem) {
    fputs("ksexporter: exporting aborted\n", stderr);
    Exit(1);
  }
  // An encoder that wrote nothing under the name it was given leaves nothing to rename.
  struct stat st;
  if (lstat(gEncoderOutput.c_str(), &st) != 0) return;
  if (rename(gEncoderOutput.c_str(), cfg_outputfileName) != 0) {
    fprintf(stderr, "ksexporter: cannot rename \"%s\" to \"%s\": %s --> exporting aborted\n",
            gEncoderOutput.c_str(), cfg_outputfileName, strerror(errno));
    Exit(1);
  }
  // The video is complete: a signal from now on leaves it.
  KSExporter_SetOutputToRemove(nullptr);
}

// The FLV method's page plays an MP4 beside the FLV: the finished FLV encoded anew by
// the MP4 method's encoder, under an in-progress name until it is complete. False after
// telling why; the FLV stays, complete as it is.
bool MakePageVideo() {
  const std::string mp4 = KSExporter_PageVideoFile();
  KvError err = nullptr;
  char* inProgress = KvUtils_MakeInProgressName(mp4.c_str(), &err);
  KvError_Release(&err);
  if (!inProgress) return false;
  const std::string partial = inProgress;
  free(inProgress);
  const std::string script = cfg_methodsDir + "/MP4/encoder.sh";
  std::vector<std::string> args = {"--input-file", cfg_outputfileName, "--output-file", partial,
                                   "--tempdir", cfg_tempDir};
  KSExporter_SetOutputToRemove(partial.c_str());
  const int log = open(encoderLogName.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  const pid_t pid = KSExporter_StartChild(script, args, -1, nullptr, true, log);
  if (log >= 0) close(log);
  int status = 1 << 8;
  if (pid > 0) {
    KSExporter_SetEncoderToEnd(pid);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    KSExporter_SetEncoderToEnd(0);
  }
  if (status != 0 || rename(partial.c_str(), mp4.c_str()) != 0) {
    fprintf(stderr, "ksexporter: the page's video \"%s\" could not be made (\"%s\" status %d)\n",
            mp4.c_str(), script.c_str(), status);
    TellEncoderMessages(true);
    unlink(partial.c_str());
    KSExporter_SetOutputToRemove(nullptr);
    return false;
  }
  KSExporter_SetOutputToRemove(nullptr);
  fprintf(stderr, "ksexporter: the page's video is written to \"%s\"\n", mp4.c_str());
  return true;
}

// The export player delivers the sound up to the end time at its own pace, often after
// the last frame; the encoders read it meanwhile. Its exit (seen by the child manager)
// ends the wait, which has the same limit as the wait for the encoded sound.
void WaitForSoundExport() {
  const Time limit = Time::Now_10msecFastThreadSafe() + TimeDiff::Secs(60);
  while (KvPlayInternalState.fSound.fState == 3) {
    KvChildManager_Poll();
    if (KvPlayInternalState.fSound.fState != 3) break;
    if (Time::Now_10msecFastThreadSafe() > limit) {
      fputs("ksexporter: the sound export did not end within 60 s; its rest is lost.\n", stderr);
      break;
    }
    poll(nullptr, 0, 20);
  }
}

// The libraries, the log, the signal cleanup, then the options and the configuration
// they give; a wrong option or input ends the program here.
void StartUp(int argc, char** argv) {
  KvUtils_WaitWhileDebugWaitMarkerExists("ksexporter-wait-at-startup-for-debug.txt");
  KvError err = nullptr;
  KSUtils_Init(&err);
  KSLogInit(&err);
  KSAssert_Init();
  KvChildManager_Init(&err);
  KvError_Release(&err);
  gLog = KSLogSect("KSExporter", &err);
  gLogDetails = KSLogSect("KSExporter-Details", &err);
  KvError_Release(&err);
  if (!KSExporter_XMLStartup())
    fprintf(stderr,
            "Xerces failed to start. Disabling all XML - related features and functionlity.\n");

  debug_mainPid = getpid();
  KvPlayXID_InKSExporter = 1;
  videoPipeWriteFd = -1;
  soundPipeWriteFd = -1;
  KSExporter_InternalCapture_Init(&err);
  KSLog_ReportAndReleaseError(gLog, "internal capture", &err);
  LogArgs(argc, argv);
  // A signal is an interruption, said and cleaned up after, from the first step on: the
  // side input and a long recording take a while to read already.
  KSExporter_InstallCleanup();

  KSExporter_FrameModifiers_Startup(&err);
  KSLog_ReportAndReleaseError(gLog, "frame modifiers", &err);

  int code = KSExporter_ScanOptions(argc, argv, &err);
  if (!code) code = KSExporter_CheckInput(&err);
  KSLog_ReportAndReleaseError(gLog, "input", &err);
  if (!code) code = KSExporter_DeriveConfiguration(&err);
  KSLog_ReportAndReleaseError(gLog, "configuration", &err);
  if (code) Exit(code);
  // For whoever traces a run (KREL_ENABLE_LOG); the terminal is for the export's news.
  KSLOG_ENTRY(gLog, "KSExporter", "cfg_framebufferScript: %s\n", cfg_framebufferScript.c_str());
}

// The X error handler and the compressed-data callback, then the recording's screens,
// meta information, time range and sound, checked before any child is started.
Ptr<layer4::MetaInfo> ReadRecording() {
  KvError err = nullptr;
  XSetErrorHandler(KvXErrorHandler);
  KvL3SetGlobalCallback(KvL3FrameType_StartOfCompressedData, StartOfCompressedDataCallback,
                        nullptr, &err);
  KSLog_ReportAndReleaseError(gLog, "compressed-data callback", &err);

  KvPlayCtrl_GetScreenInfo(cfg_inputfileName, &screenInfo, &screenCount, &err);
  KSLog_ReportAndReleaseError(gLog, "screen info", &err);
  Ptr<layer4::MetaInfo> meta =
      layer4::MetaInfo::Create(cfg_inputfileName, Time(), true, 10000, &err);
  if (!meta && KvError_IsSet(&err)) {
    // Why the recording cannot be played, for whoever runs the export.
    char* text = KvErrorToString(err);
    if (text) fprintf(stderr, "ksexporter: %s\n", text);
    free(text);
  }
  KSLog_ReportAndReleaseError(gLog, "meta info", &err);
  if (!meta || !meta->fValid || screenCount < 1) {
    fputs("Could not load the recording\n", stderr);
    Exit(1);
  }
  for (const std::string& key : meta->fSkippedKeyFiles)
    fprintf(stderr, "ksexporter: skipping the file set of key file \"%s\": the key file is cut or empty\n",
            key.c_str());
  if (cfg_screenNum >= screenCount) {
    fprintf(stderr, "ksexporter: the recording has no screen %d (screens 0 to %d) --> exporting "
                    "aborted\n", cfg_screenNum, screenCount - 1);
    Exit(1);
  }

  // The time range needs only the recording: a range outside it stops the export
  // before any child is started.
  if (!cfg_rel_start_time_default) {
    cfg_abs_start_time = AbsTimeFromRel(*meta, cfg_rel_start_time, "rel-start-time");
    cfg_abs_start_time_default = 0;
  }
  if (!cfg_rel_end_time_default) {
    cfg_abs_end_time = AbsTimeFromRel(*meta, cfg_rel_end_time, "rel-end-time");
    cfg_abs_end_time_default = 0;
  }
  if (!cfg_rel_start_time_default && !cfg_rel_end_time_default &&
      cfg_abs_end_time <= cfg_abs_start_time) {
    fputs("rel-end-time does not lie after rel-start-time.  abort.\n", stderr);
    Exit(1);
  }

  int soundInfoCount = 0;
  if (cfg_useSound) {
    if (!cfg_externalSoundEnabled) {
      KSSoundPlay_GetSoundInfo(cfg_inputfileName, &soundInfo, &soundInfoCount, &err);
      haveSound = soundInfoCount > 0;
    } else {
      const Time begin =
          cfg_externalSoundExplicitBeginTime ? cfg_externalSoundBeginTime : meta->fBegin;
      KSSoundPlay_GetSoundInfoFromExternalSound(cfg_externalSoundFilename, begin, begin,
                                                &soundInfo, &soundInfoCount, &err);
      haveSound = 1;
      if (soundInfoCount < 1) {
        fputs("Could not load external sound\n", stderr);
        Exit(1);
      }
    }
    KSLog_ReportAndReleaseError(gLog, "sound info", &err);
  }
  return meta;
}

// The player page, the display, the pipes and the encoder children.
void StartEncoders() {
  KvError err = nullptr;
  if (cfg_generate_player && cfg_generate_player_proc) {
    int videoWidth = screenInfo[0].width, videoHeight = screenInfo[0].height;
    if (cfg_haveRectangle) {
      if (cfg_rectangle.width != -1) videoWidth = cfg_rectangle.width;
      if (cfg_rectangle.height != -1) videoHeight = cfg_rectangle.height;
    }
    cfg_generate_player_proc(videoWidth, videoHeight, cfg_output_resolution_x,
                             cfg_output_resolution_y, cfg_player_size_x, cfg_player_size_y,
                             cfg_player_size_x_offset, cfg_player_size_y_offset, &err);
    KSLog_ReportAndReleaseError(gLog, "player page", &err);
  }

  ChooseDisplay();
  if (!KSExporter_CreatePipes(haveSound, cfg_useExternalSoundEncoder)) Exit(1);
  if (haveSound && cfg_useExternalSoundEncoder)
    KSExporter_StartChild(cfg_soundEncoderScript, KSExporter_SoundEncoderArgs(), -1,
                          "ksexporter_wait_soundencoder_start");
  if (!cfg_internal_encoder_name) {
    char* inProgress = KvUtils_MakeInProgressName(cfg_outputfileName, &err);
    KvError_Release(&err);
    if (!inProgress) {
      fputs("ksexporter: out of memory --> exporting aborted\n", stderr);
      Exit(1);
    }
    gEncoderOutput = inProgress;
    free(inProgress);
    KSExporter_SetOutputToRemove(gEncoderOutput.c_str());
    const int log = open(encoderLogName.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    gEncoderPid = KSExporter_StartChild(cfg_encoderScript, KSExporter_EncoderArgs(gEncoderOutput), -1,
                                        nullptr, true, log);
    if (log >= 0) close(log);
    if (gEncoderPid < 0) {
      fprintf(stderr, "ksexporter: cannot start the encoder: %s\n", strerror(errno));
      Exit(1);
    }
    KSExporter_SetEncoderToEnd(gEncoderPid);
  }
}

// The export's own X server, the player on it, the load of the time range and the
// frame-capture mode.
void StartReplay(const Ptr<layer4::MetaInfo>& meta) {
  KvError err = nullptr;
  StartOwnServer();
  // A synchronous connection waits for a round trip after every replayed request,
  // which made exporting many times slower than the recording's own length. Nothing
  // needs it: each frame is captured only after an XSync that drains the connection,
  // and errors reach the shared error handler either way. "-sync" still asks for it,
  // for tracing an X error to the request that caused it.
  if (cfg_sync) XSynchronize(display, True);

  KvPlayUIFunctions_t functions = KvPlayDefaultUIFunctions(&err);
  functions.CreateScreenWindow = KSExporterCreateScreenWindow;
  functions.DisplayMessage = KSExporterDisplayMessage;
  KvPlayCtrl_Init(&functions, display, &err);
  KSLog_ReportAndReleaseError(gLog, "player init", &err);

  cfg_skip_list->SetMetaInfo(meta);

  KvPlayConfig.doExpose = 0;
  KvPlayConfig.pipelined = 0;
  KvPlayConfig.showCursor = cfg_showCursor;
  KvPlayCtrl_SetCursorType(3, &err);
  KvPlayConfig.cursorType = 3;
  KvPlayCtrl_SetSpeedFactor(cfg_speedFactor, &err);
  if (cfg_haveSoundVolumeChange) KvPlayCtrl_SetSoundVolume(cfg_soundVolumeChange, &err);
  if (cfg_haveSoundTimeshift) KvPlayCtrl_SetSoundTimeshift(cfg_soundTimeshift, &err);
  if (cfg_externalSoundEnabled)
    KSPlayCtrl_SetExternalSound(cfg_externalSoundFilename.c_str(),
                                cfg_externalSoundExplicitBeginTime ? cfg_externalSoundBeginTime
                                                                   : meta->fBegin);
  KSLog_ReportAndReleaseError(gLog, "player configuration", &err);

  KvPlayCtrl_Load(cfg_inputfileName, cfg_abs_start_time_default ? Time() : cfg_abs_start_time,
                  cfg_abs_end_time_default ? Time() : cfg_abs_end_time, &startTime, &endTime, true,
                  &err);
  KSLog_ReportAndReleaseError(gLog, "load", &err);
  // A load that stopped before the replay reached its start leaves a player that would
  // stay paused for ever in the capture loop below.
  if (KvPlayState.mode == KvPlayMode_Loading) {
    fputs("Could not load the recording\n", stderr);
    Exit(1);
  }
  if (!cfg_abs_start_time_default) startTime = cfg_abs_start_time;
  if (!cfg_abs_end_time_default) endTime = cfg_abs_end_time;
  if (endTime.IsNull()) endTime = meta->fEnd;
  {
    KvError priv = nullptr;
    KSExporter_SetProgressTotal(meta->AbsTimeToRelTime(endTime, &priv).AsSecsDouble() -
                                meta->AbsTimeToRelTime(startTime, &priv).AsSecsDouble());
    KvError_Release(&priv);
  }
  if (cfg_externalSoundEnabled && !KSPlayCtrl_IsSoundLoadedOrPlaying()) {
    fputs("Could not load external sound\n", stderr);
    Exit(1);
  }

  if (cfg_InitEncoder && !cfg_InitEncoder(startTime, endTime, &err)) {
    char* text = err ? KvErrorToString(err) : nullptr;
    fprintf(stderr, "%s\nAborting exporting due to error.\n",
            text ? text : "failed to initialize encoder.");
    free(text);
    Exit(1);
  }

  KvPlayCtrl_FrameCaptureMode(cfg_captureFramesPerSecond, haveSound, 1, 1, cfg_decompressSound,
                              cfg_skip_list.Get(), KSExporter_FrameNotification,
                              KSExporter_StartSound, KSExporter_SoundNotStarted,
                              KSExporter_FinishedSound, KSExporter_WriteSound, nullptr, &err);
  KSLog_ReportAndReleaseError(gLog, "frame-capture mode", &err);
  KvPlayCtrl_Resume(&err);
  KSLog_ReportAndReleaseError(gLog, "resume", &err);
}

// Replays the recording, capturing its frames, up to its end or the end time.
void CaptureFrames() {
  KvError err = nullptr;
  gFinishedPlayback = 0;
  while (!gFinishedPlayback) {
    int wait = 0, finished = 0;
    TimeDiff delay;
    KvPlayOneStep(&wait, &delay, &finished, &err);
    KSLog_ReportAndReleaseError(gLogDetails, "step", &err);
    KvChildManager_Poll();
    if (finished) {
      // Frames are captured at the recording's TimeSyncs, and a recorder writes those
      // only when something is drawn: a stretch up to the end time in which nothing was
      // drawn has none. The replay that passed the end time shows that stretch's picture
      // now, so its frames are taken from it. A replay that stopped short (a missing
      // motion file) has not passed it, and its video stays short.
      if (!gFinishedPlayback && KvPlayInternalState.fStopTimeReached) {
        KvPlay_CaptureFramesUpTo(endTime, &err);
        KSLog_ReportAndReleaseError(gLogDetails, "still frames up to the end", &err);
      }
      // The player is ended below, once the sound export has delivered its rest.
      gFinishedPlayback = 1;
    } else if (!gFinishedPlayback) {
      const char* problem = nullptr;
      if (KvPlayState.mode != KvPlayMode_FrameCapture)
        problem = "the replay left frame-capture mode";
      else if (!KvPlayCtrl_File)
        problem = "l3file == NULL";
      else if (!KvL3GetL1InFile(KvPlayCtrl_File))
        problem = "l1file == NULL";
      // A file whose data ended (cut inside a frame, or unreadable further) is no reason
      // to drop the video: the next step ends the replay with what was read, and the
      // player's finding is told below.
      if (problem) {
        KSLOG_ENTRY(gLog, "KSExporter", "%s\n", problem);
        Exit(1);
      }
    }
  }
}

// The last frame, the sound's rest, the encoder's end and what the export says at its
// end; exits with the export's code.
[[noreturn]] void FinishExport(const Ptr<layer4::MetaInfo>& meta) {
  KvError err = nullptr;
  if (KSExporter_Capture_Plugin* plugin = KSExporter_Get_Capture_Plugin()) {
    plugin->FinishAfterLastFrame(&err);
    const bool failed = KvError_IsSet(&err);
    KSLog_ReportAndReleaseError(gLog, "last frame", &err);
    if (failed) {
      // One of the last frames never reached the encoder: the video lacks it.
      printf("Capturing a frame failed. -> abort\n");
      Exit(1);
    }
  }
  if (videoPipeWriteFd >= 0) close(videoPipeWriteFd);
  videoPipeWriteFd = -1;
  // The buffering child hands the encoder the rest before the encoder is waited for.
  if (videoPipe) videoPipe->Close(&err);
  KvError_Release(&err);
  // Only with the video complete: an encoder may read the whole video before the sound.
  WaitForSoundExport();
  if (KvPlayCtrl_Active()) {
    KvPlayCtrl_Abort(&err);
    KvError_Release(&err);
  }
  if (soundPipeWriteFd >= 0) close(soundPipeWriteFd);
  soundPipeWriteFd = -1;
  const std::vector<std::string> damaged = KvPlayCtrl_DamagedFiles();
  for (const std::string& file : damaged)
    fprintf(stderr, "ksexporter: the recording file %s; the video holds what could be read\n", file.c_str());
  if (!gFramesCaptured) {
    // Nothing of the recording reached the output (a damaged or empty recording, a
    // time span or screen without pictures): the output is not finished, so that no
    // empty video passes for an export.
    fputs("ksexporter: no frame could be exported --> exporting aborted\n", stderr);
    Exit(1);
  }
  if (cfg_internal_encoder_name) {
    if (cfg_FinishEncoder) cfg_FinishEncoder(&err);
    if (KvError_IsSet(&err)) {
      char* text = KvErrorToString(err);
      fprintf(stderr, "%s\nksexporter: the output file \"%s\" could not be completed --> "
                      "exporting aborted\n",
              text ? text : "", cfg_outputfileName);
      free(text);
      KvError_Release(&err);
      Exit(1);
    }
    KSExporter_SetOutputToRemove(nullptr);
    if (cfg_generate_player && cfg_generate_player_proc == KSExporter_GenerateFLVPlayer &&
        !MakePageVideo())
      Exit(1);
  } else {
    WaitForEncoder();
  }
  KSExporter_FrameModifiers_Shutdown(&err);
  KSLog_ReportAndReleaseError(gLog, "frame modifiers", &err);
  if (display) {
    XCloseDisplay(display);
    display = nullptr;
  }
  KSExporter_XMLShutdown();
  if (EndedEarly(*meta) || !damaged.empty()) {
    // The part is complete in itself and is kept.
    KSExporter_SetOutputToRemove(nullptr);
    KSExporter_PrintWritten(cfg_outputfileName, true);
    Exit(2);
  }
  KSExporter_PrintWritten(cfg_outputfileName, false);
  Exit(0);
}

}  // namespace

int KSExporter_Main(int argc, char** argv) {
  if (KSExporter_PrintUsageIfAsked(argc, argv)) return 0;
  StartUp(argc, argv);
  Ptr<layer4::MetaInfo> meta = ReadRecording();
  StartEncoders();
  StartReplay(meta);
  CaptureFrames();
  FinishExport(meta);
}

}  // namespace kestrel
