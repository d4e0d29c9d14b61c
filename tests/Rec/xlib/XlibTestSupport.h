// Shared by the recording-layer tests: one Xvfb per test program, a fake host (the
// open file, a settable wall clock, a manual timer queue, a log of UI-slot calls), and
// a recording file that can be read back frame by frame.
#pragma once

#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Rec/xlib/KvXlib.h"
#include "recfile/KvL3Read.h"
#include "recfile/KvL3Write.h"
#include "support/TestSupport.h"

// A test program that needs another screen (depth 8 for PseudoColor) defines this
// before including.
#ifndef XLIB_TEST_SCREEN
#define XLIB_TEST_SCREEN "1024x768x24"
#endif

namespace xlib_test {

using krel_test::TempDir;

// One Xvfb and two connections for the whole program: `dpy` is the layer's real-server
// connection, `peer` a second client that checks what reached the server.
struct Server {
  std::unique_ptr<krel_test::Xvfb> xvfb;
  Display* dpy = nullptr;
  Display* peer = nullptr;
};
inline Server& TheServer() {
  static Server s;
  return s;
}

struct Timer {
  struct timeval due;
  KvXlibHost_TimerProc proc;
  void* arg;
};

struct FakeHost {
  KvL3OutFile_struct* file = nullptr;
  struct timeval clock = {1000000000, 0};
  bool clockFails = false;
  std::vector<Timer> timers;
  std::vector<std::string> calls;
  std::vector<KvXlibXID_struct*> exposed;
  int32_t extraBytes = 0;
  bool canAddTimers = true;

  void Advance(int64_t usecs) {
    int64_t t = static_cast<int64_t>(clock.tv_sec) * 1000000 + clock.tv_usec + usecs;
    clock.tv_sec = t / 1000000;
    clock.tv_usec = t % 1000000;
  }
  // Runs the due timers in order of their due time (one pass; timers they add wait).
  int RunDueTimers() {
    std::vector<Timer> due, later;
    for (auto& t : timers) (timercmp(&t.due, &clock, <=) ? due : later).push_back(t);
    timers = later;
    for (auto& t : due) t.proc(t.arg);
    return static_cast<int>(due.size());
  }

  static FakeHost& Get() {
    static FakeHost h;
    return h;
  }
  static void Install() {
    KvXlibHost h = {};
    h.data = &Get();
    h.GetRecordingFile = [](void* d) { return static_cast<FakeHost*>(d)->file; };
    h.GetDisplay = [](void*) { return TheServer().dpy; };
    h.GetTimeOfDay = [](void* d, struct timeval* now) {
      auto* f = static_cast<FakeHost*>(d);
      if (f->clockFails) {
        errno = EIO;
        return -1;
      }
      *now = f->clock;
      return 0;
    };
    h.Now = [](void* d) { return static_cast<FakeHost*>(d)->clock; };
    h.AddTimer = [](void* d, struct timeval due, KvXlibHost_TimerProc proc, void* arg) {
      auto* f = static_cast<FakeHost*>(d);
      if (!f->canAddTimers) return 0;
      f->timers.push_back({due, proc, arg});
      return 1;
    };
    h.SetWMColormapWindows = [](void* d, Window, Window*, int count, KvError*) {
      static_cast<FakeHost*>(d)->calls.push_back("SetWMColormapWindows " + std::to_string(count));
    };
    h.AttributeExtraFileSizeToOutput = [](void* d, int32_t bytes) {
      static_cast<FakeHost*>(d)->extraBytes += bytes;
    };
    h.GenerateExpose = [](void* d, KvXlibXID_struct* w) {
      static_cast<FakeHost*>(d)->exposed.push_back(w);
    };
    KvXlib_SetHost(&h);
  }
};

// A recording file in a temporary directory, read back through the frame readers.
class Recording {
 public:
  explicit Recording(const std::string& path) : fPath(path) {}
  // Opens the file with its header and makes it the host's open file.
  void Open() {
    KvError err = nullptr;
    KvUtils_WriteStream* s = KvUtils_OpenWriteStream(fPath.c_str(), 0, 0, &err);
    ASSERT_NE(s, nullptr);
    fOut = KvL3OpenOutput(s, 0, fPath.c_str(), &err);
    ASSERT_NE(fOut, nullptr);
    WriteHeader(fOut, &err);
    ASSERT_EQ(err, nullptr);
    FakeHost::Get().file = fOut;
  }
  // Opens on a descriptor (a pipe, for write failures).
  void OpenOnFd(int fd) {
    KvError err = nullptr;
    KvUtils_WriteStream* s = KvUtils_OpenWriteStreamOnFileDescriptor(fd, &err);
    ASSERT_NE(s, nullptr);
    fOut = KvL3OpenOutput(s, 0, "pipe", &err);
    ASSERT_NE(fOut, nullptr);
    WriteHeader(fOut, &err);
    KvError_Release(&err);
    FakeHost::Get().file = fOut;
  }
  void Close() {
    if (!fOut) return;
    KvError err = nullptr;
    FakeHost::Get().file = nullptr;
    KvL3WriteEndOfFile(fOut, &err);
    KvL3CloseOutput(fOut, 0, &err);
    KvError_Release(&err);
    fOut = nullptr;
  }
  ~Recording() { Close(); }
  KvL3OutFile_struct* out() const { return fOut; }

  static void WriteHeader(KvL3OutFile_struct* out, KvError* err) {
    KvL3WriteMagicCookie(out, KvL3_MagicCookie, err);
    KvL3WriteFormatVersion(out, KvL3_FormatVersion, err);
    KvL3WriteByteOrder(out, err);
    struct timeval tv = {1700000000, 0};
    KvL3WriteTimeStamp(out, &tv, err);
    KvL3WriteProductNameAndVersion(out, KvL3_ProductName, "test", err);
    KvL3WriteEndOfHeader(out, err);
  }

  // Calls fn for every frame after the header (EndOfFile excluded).
  void ForEach(const std::function<void(KvL3InFile_struct*, uint32_t)>& fn) const {
    KvError err = nullptr;
    KvUtils_ReadStream* stream = KvUtils_OpenReadStream(fPath.c_str(), &err);
    ASSERT_NE(stream, nullptr);
    KvL3InFile_struct* in = KvL3OpenInput(stream, fPath.c_str(), &err);
    ASSERT_NE(in, nullptr);
    uint32_t type = 0;
    while (KvL3NextFrame(in, &type, &err) && type != KvL3FrameType_EndOfHeader) {
    }
    while (KvL3NextFrame(in, &type, &err) && type != KvL3FrameType_EndOfFile) fn(in, type);
    KvL3CloseInput(in, &err);
    KvError_Release(&err);
  }
  std::vector<uint32_t> Types() const {
    std::vector<uint32_t> t;
    ForEach([&](KvL3InFile_struct*, uint32_t type) { t.push_back(type); });
    return t;
  }

 private:
  std::string fPath;
  KvL3OutFile_struct* fOut = nullptr;
};

// Starts the server and the layer once per program.
class XlibEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Server& s = TheServer();
    s.xvfb = std::make_unique<krel_test::Xvfb>(XLIB_TEST_SCREEN);
    s.dpy = XOpenDisplay(s.xvfb->display().c_str());
    s.peer = XOpenDisplay(s.xvfb->display().c_str());
    ASSERT_NE(s.dpy, nullptr);
    ASSERT_NE(s.peer, nullptr);
    FakeHost::Install();
    KvError err = nullptr;
    KvXlib_Init(&err);
    ASSERT_EQ(err, nullptr);
  }
  void TearDown() override {
    Server& s = TheServer();
    KvXlib_SetHost(nullptr);
    if (s.peer) XCloseDisplay(s.peer);
    s.peer = nullptr;
    // The layer's connection stays open: registry records still name it.
    s.xvfb.reset();
  }
};

inline const ::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new XlibEnvironment);

// Every test starts at a fresh hour of the fake clock, so its first recorded call
// always gets a time sync.
class XlibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeHost& h = FakeHost::Get();
    h.Advance(3600LL * 1000000);
    h.timers.clear();
    h.calls.clear();
    h.exposed.clear();
    h.clockFails = false;
    h.canAddTimers = true;
    h.file = nullptr;
    dpy = TheServer().dpy;
    peer = TheServer().peer;
    root = KvXlib_DefaultRootWindow(dpy);
  }
  void TearDown() override {
    FakeHost::Get().file = nullptr;
    // Drain whatever the timers still hold so the flush window starts closed.
    FakeHost& h = FakeHost::Get();
    for (int i = 0; i < 4 && !h.timers.empty(); ++i) {
      h.Advance(100000);
      h.RunDueTimers();
    }
    XSync(dpy, False);
  }
  std::string Path(const char* name) { return dir.path() + "/" + name; }

  // A mapped 100x100 window at (0, 0) under the real root.
  KvXlibXID MappedWindow(unsigned long background = 0) {
    KvXlib_XSetWindowAttributes a;
    KvXlib_XSetWindowAttributes_Constructor(&a);
    a.background_pixel = background;
    a.override_redirect = True;
    KvXlibXID w = KvXlib_XCreateWindow(0, 0, dpy, root, 0, 0, 100, 100, 0, CopyFromParent, InputOutput,
                                       KvXlib_CopyFromParent, CWBackPixel | CWOverrideRedirect, &a, 0);
    KvXlib_XSetWindowAttributes_Destructor(&a);
    KvXlib_XMapWindow(dpy, w);
    XSync(dpy, False);
    return w;
  }
  KvXlibGC GCWithForeground(KvXlibXID drawable, unsigned long fg) {
    KvXlib_XGCValues v;
    KvXlib_XGCValues_Constructor(&v);
    v.foreground = fg;
    KvXlibGC gc = KvXlib_XCreateGC(dpy, drawable, GCForeground, &v);
    KvXlib_XGCValues_Destructor(&v);
    return gc;
  }
  unsigned long PeerPixel(Drawable d, int x, int y) {
    XImage* img = XGetImage(peer, d, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return ~0UL;
    unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return p;
  }

  TempDir dir;
  Display* dpy = nullptr;
  Display* peer = nullptr;
  KvXlibXID root = nullptr;
};

}  // namespace xlib_test
