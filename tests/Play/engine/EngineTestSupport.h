// The player engine's test host: an Xvfb started with -displayfd, a host table of all
// seventeen slots that makes screen windows as top-level windows and records messages,
// an X error handler that logs (Xlib's default one would end the test), a host loop
// that drives KvPlayOneStep as a GUI does and stamps the picture changes, and the
// recordings of the tests, written with recfile's writers.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "Play/data/PlayDataTestUtil.h"
#include "Play/engine/KSPlay_ButtonKeyState.h"
#include "Play/engine/KvPlayControl.h"
#include "Play/xobjects/KSPlaySyncManager.h"
#include "Play/xobjects/KvPlayCursor.h"
#include "Play/xobjects/KvPlayScreens.h"
#include "Play/xobjects/KvPlayWindow.h"
#include "Play/xobjects/KvPlayXID.h"
#include "Rec/proxy/XTestClient.h"
#include "base/KvChildManager.h"
#include "recfile/KvL3Write.h"
#include "support/TestSupport.h"
#include "xshared/GCPool.h"
#include "xshared/PixmapPool.h"

namespace engine_test {

using kestrel::Time;
using kestrel::TimeDiff;
using playdata_test::FileName;
using playdata_test::HeaderSpec;
using playdata_test::Tv;
using playdata_test::WriteContentFile;

struct Message {
  int kind;
  std::string text;
};

struct Host {
  std::vector<Message> messages;
  std::vector<std::string> x_errors;
  std::vector<int> map_screen_calls;
};
inline Host gHost;

inline void HostDisplayMessage(int kind, const char* text, KvError*) { gHost.messages.push_back({kind, text}); }

// Screen windows are top-level windows of the real screen of their number.
inline Window HostCreateScreenWindow(int screen, unsigned width, unsigned height, int depth, unsigned window_class,
                                     Visual* visual, unsigned long mask, XSetWindowAttributes* attributes,
                                     int* real_screen, KvError*) {
  *real_screen = screen % ScreenCount(KvPlayDisplay);
  return XCreateWindow(KvPlayDisplay, RootWindow(KvPlayDisplay, *real_screen), 0, 0, width, height, 0, depth,
                       window_class, visual, mask, attributes);
}

inline void HostMapScreenWindow(int screen, Display* display, Window window, KvError*) {
  gHost.map_screen_calls.push_back(screen);
  XMapWindow(display, window);
}

// Logs as the proxy's handler does, and goes on.
inline int HostXErrorHandler(Display* display, XErrorEvent* e) {
  char text[256];
  XGetErrorText(display, e->error_code, text, sizeof text);
  gHost.x_errors.push_back(std::string(text) + " request " + std::to_string(e->request_code));
  if (getenv("KREL_TEST_SHOW_X_ERRORS")) fprintf(stderr, "X error: %s\n", gHost.x_errors.back().c_str());
  return 0;
}

using krel_test::Pixels;

// Intervals are measured to 40 ms only where the replay runs at full speed: sanitizer
// builds slow the drawing between two instants by more than that.
inline constexpr bool kTimingMeasurable = !krel_test::kSanitized;

// The times of the test recordings.
constexpr long kT0 = 1700000000;
inline Time At(double seconds) { return Time(kT0, 0) + TimeDiff::SecsDouble(seconds); }
inline timeval TvAt(double seconds) { return At(seconds).AsStructTimeval(); }

// Recorded ids.
enum : uint32_t { kRoot = 2, kVisual = 3, kColormap = 4, kScreenWindow = 10, kGC = 20, kPixmap = 30, kList = 5 };

// The background colours of the picture changes, by number: distinct in every depth.
inline unsigned long Colour(int n, int depth) {
  static const unsigned long kTrue24[] = {0x000000, 0xff0000, 0x00ff00, 0x0000ff, 0xffff00,
                                          0x00ffff, 0xff00ff, 0x808080, 0x404040, 0xc0c0c0};
  static const unsigned long kTrue16[] = {0x0000, 0xf800, 0x07e0, 0x001f, 0xffe0,
                                          0x07ff, 0xf81f, 0x8410, 0x4208, 0xc618};
  if (depth == 24) return kTrue24[n % 10];
  if (depth == 16) return kTrue16[n % 10];
  return 16 + n % 10;  // cells of the recording's own colormap (see WriteStateFrames)
}

struct RecordingSpec {
  int depth = 24;
  int visual_class = TrueColor;
  // Text in every scene, drawn with the pooled font kPooledFont whose glyph files the
  // test writes into the recording directory.
  bool text = false;
  // Frames made of 32-bit values only: the pixmap stays empty and there is no segment
  // list (the scene cannot be drawn).
  bool wordsOnly = false;
};

// The font of the text scenes: recorded ids and the pooled font's id.
enum : uint32_t { kFontStruct = 40, kFont = 41, kPooledFont = 5 };

// The frames that make the recorded state: root, visual, colormap, the 320x240 screen
// window with background colour `colour`, mapped, and a GC.
inline void WriteStateFrames(KvL3OutFile_struct* out, const RecordingSpec& spec, int colour, KvError* err) {
  KvL3WriteDefaultRootWindow(out, kRoot, err);
  KvL3_XVisualInfo info = {};
  info.depth = spec.depth;
  info.c_class = spec.visual_class;
  unsigned long mask = VisualDepthMask | VisualClassMask;
  if (spec.visual_class == TrueColor) {
    info.red_mask = spec.depth == 24 ? 0xff0000 : 0xf800;
    info.green_mask = spec.depth == 24 ? 0xff00 : 0x07e0;
    info.blue_mask = spec.depth == 24 ? 0xff : 0x1f;
    mask |= VisualRedMaskMask | VisualGreenMaskMask | VisualBlueMaskMask;
  }
  KvL3WriteGetVisual(out, kVisual, &info, mask, err);
  KvL3WriteDefaultColormap(out, kColormap, 0, err);
  if (spec.visual_class == PseudoColor) {
    std::vector<XColor> colors(10);
    for (int i = 0; i < 10; ++i) {
      colors[i].pixel = 16 + i;
      colors[i].red = (i & 1) ? 0xffff : 0x2000 * i;
      colors[i].green = (i & 2) ? 0xffff : 0x1000 * i;
      colors[i].blue = (i & 4) ? 0xffff : 0x800 * i;
      colors[i].flags = DoRed | DoGreen | DoBlue;
    }
    KvL3WriteStoreColors(out, kColormap, colors.data(), 10, err);
  }
  KvL3_XSetWindowAttributes a = {};
  a.background_pixel = Colour(colour, spec.depth);
  a.colormap = kColormap;
  KvL3WriteCreateWindow(out, kScreenWindow, 1, 0, kRoot, 0, 0, 320, 240, 0, spec.depth, InputOutput, kVisual,
                        CWBackPixel | CWColormap, &a, err);
  KvL3WriteMapWindow(out, kScreenWindow, err);
  KvL3_XGCValues gv = {};
  gv.foreground = Colour(7, spec.depth);
  KvL3WriteCreateGC(out, kGC, kScreenWindow, GCForeground, &gv, err);
  if (spec.text) {
    KvL3WriteLoadQueryFont(out, kFontStruct, kFont, "fixed", kPooledFont, err);
    gv.font = kFont;
    KvL3WriteChangeGC(out, kGC, GCFont, &gv, err);
  }
  // A pixmap with a square drawn into it and a segment list, for the scene.
  KvL3WriteCreatePixmap(out, kPixmap, kScreenWindow, 40, 40, spec.depth, err);
  if (spec.wordsOnly) return;
  XRectangle square = {5, 5, 20, 20};
  KvL3WriteFillRectangles(out, kPixmap, kGC, &square, 1, err);
  KvL3_DiffizedXSegment d[] = {{10, 220, 50, 0}, {1, 1, 0, -30}};
  KvL3WriteCreateSegmentsList_Diffized(out, kList, d, 2, err);
}

// The scene drawn after every picture change, as recorded frames and as the same
// requests made with plain Xlib on a reference window.
inline const XPoint kLines[] = {{10, 10}, {100, 50}, {30, 200}};
inline std::vector<char> SceneImage(int depth, int* bytes_per_line) {
  int bpp = depth == 24 ? 4 : depth == 16 ? 2 : 1;
  *bytes_per_line = 16 * bpp;
  std::vector<char> data(16 * 16 * bpp);
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 37 + 11);
  // An 8-bit image uses only the cells the recording's colormap defines.
  if (depth == 8)
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(Colour(int(i * 37 + 11) % 10, 8));
  if (depth == 24)
    for (size_t i = 3; i < data.size(); i += 4) data[i] = 0;
  return data;
}

inline void WriteScene(KvL3OutFile_struct* out, const RecordingSpec& spec, KvError* err) {
  KvL3WriteDrawLines(out, kScreenWindow, kGC, kLines, 3, CoordModeOrigin, err);
  KvL3WriteCopyArea(out, kPixmap, kScreenWindow, kGC, 0, 0, 40, 40, 200, 100, err);
  int bpl = 0;
  std::vector<char> data = SceneImage(spec.depth, &bpl);
  KvL3WriteCreateAndPutImage(out, kVisual, kScreenWindow, kGC, spec.depth, ZPixmap, 0, data.data(), 16, 16, 32, bpl,
                             LSBFirst, LSBFirst, 250, 20, err);
  KvL3WriteDrawSegmentsFromList(out, kScreenWindow, kGC, kList, err);
  if (spec.text) {
    KvL3WriteDrawString(out, kScreenWindow, kGC, 20, 150, "Hello, replay", 13, err);
    KvL3WriteDrawImageString(out, kScreenWindow, kGC, 20, 170, "image text", 10, err);
  }
}

// The reference: the screen window's picture after change n, drawn with plain Xlib.
inline void DrawReference(Display* d, Window w, int n, int depth) {
  GC gc = XCreateGC(d, w, 0, nullptr);
  XSetWindowBackground(d, w, Colour(n, depth));
  XClearWindow(d, w);
  XSetForeground(d, gc, Colour(7, depth));
  XDrawLines(d, w, gc, const_cast<XPoint*>(kLines), 3, CoordModeOrigin);
  Pixmap p = XCreatePixmap(d, w, 40, 40, depth);
  XSetForeground(d, gc, 0);
  XFillRectangle(d, p, gc, 0, 0, 40, 40);
  XSetForeground(d, gc, Colour(7, depth));
  XFillRectangle(d, p, gc, 5, 5, 20, 20);
  XCopyArea(d, p, w, gc, 0, 0, 40, 40, 200, 100);
  XFreePixmap(d, p);
  int bpl = 0;
  std::vector<char> data = SceneImage(depth, &bpl);
  XWindowAttributes a;
  XGetWindowAttributes(d, w, &a);
  XImage* image = XCreateImage(d, a.visual, depth, ZPixmap, 0, data.data(), 16, 16, 32, bpl);
  image->byte_order = LSBFirst;
  image->bitmap_bit_order = LSBFirst;
  XPutImage(d, w, gc, image, 0, 0, 250, 20, 16, 16);
  image->data = nullptr;
  XDestroyImage(image);
  XSegment s[] = {{10, 220, 60, 220}, {61, 221, 61, 191}};
  XDrawSegments(d, w, gc, s, 2);
  XFreeGC(d, gc);
  XSync(d, False);
}

// A picture change: the screen window's background becomes colour n and is cleared.
inline void WriteChange(KvL3OutFile_struct* out, const RecordingSpec& spec, int n, KvError* err) {
  KvL3_XSetWindowAttributes a = {};
  a.background_pixel = Colour(n, spec.depth);
  KvL3WriteChangeWindowAttributes(out, kScreenWindow, CWBackPixel, &a, err);
  KvL3WriteClearArea(out, kScreenWindow, 0, 0, 0, 0, 0, err);
  WriteScene(out, spec, err);
}

inline void WriteTimeSync(KvL3OutFile_struct* out, double at, KvError* err) {
  timeval tv = TvAt(at);
  KvL3WriteTimeSync(out, &tv, err);
}

// The motion frames of the test recording (see WriteRecording): changes 1 to 4 with the
// recorded pause, and changes 5 to 9.
inline void WriteFirstMotion(KvL3OutFile_struct* out, const RecordingSpec& spec, KvError* err) {
  for (int n = 1; n <= 3; ++n) {
    WriteTimeSync(out, 0.3 * (n - 1), err);
    WriteChange(out, spec, n, err);
  }
  timeval from = TvAt(0.6), to = TvAt(3.6);
  KvL3WriteTimewarp(out, &from, &to, err);
  WriteTimeSync(out, 3.9, err);
  WriteChange(out, spec, 4, err);
}

inline void WriteSecondMotion(KvL3OutFile_struct* out, const RecordingSpec& spec, KvError* err) {
  for (int n = 5; n <= 9; ++n) {
    WriteTimeSync(out, 4.2 + 0.3 * (n - 5), err);
    WriteChange(out, spec, n, err);
  }
}

// The recording directory of the tests. Recording time (seconds after kT0):
//   key 0 (state, colour 0) -> mot 0: TimeSync 0 c1, 0.3 c2, 0.6 c3,
//   Timewarp 0.6 -> 3.6 (also in the twp file), 3.9 c4, WillSwitchToFile 4.2
//   key 4.2 (state, colour 4) -> mot 4.2: TimeSync 4.2 c5, 4.5 c6, 4.8 c7, 5.1 c8,
//   5.4 c9, then `tail` (extra frames), DeleteAllObjects; end marker at 5.4.
// The picture after change n has colour n; relative (pause-free) time of change n is
// 0.3 (n - 1).
inline void WriteRecording(const std::string& dir, const RecordingSpec& spec = {},
                           const std::function<void(KvL3OutFile_struct*, KvError*)>& tail = nullptr) {
  HeaderSpec h;
  WriteContentFile(dir + "/" + FileName("key", kT0), h, [&](KvL3OutFile_struct* out, KvError* err) {
    timeval t0 = TvAt(0);
    KvL3WriteInitTimeSync(out, &t0, err);
    WriteStateFrames(out, spec, 0, err);
    KvL3WriteWillSwitchToFile(out, &t0, err);
  });
  WriteContentFile(dir + "/" + FileName("mot", kT0), h, [&](KvL3OutFile_struct* out, KvError* err) {
    timeval t0 = TvAt(0);
    KvL3WriteInitTimeSync(out, &t0, err);
    WriteFirstMotion(out, spec, err);
    timeval next = TvAt(4.2);
    KvL3WriteWillSwitchToFile(out, &next, err);
    KvL3WriteDeleteAllObjects(out, err);
  });
  WriteContentFile(dir + "/" + FileName("twp", kT0), h, [&](KvL3OutFile_struct* out, KvError* err) {
    timeval from = TvAt(0.6), to = TvAt(3.6);
    KvL3WriteTimewarp(out, &from, &to, err);
  });
  Time t1 = At(4.2);
  WriteContentFile(dir + "/" + FileName("key", t1.fSec, t1.fUSec), h, [&](KvL3OutFile_struct* out, KvError* err) {
    timeval tv = TvAt(4.2);
    KvL3WriteInitTimeSync(out, &tv, err);
    WriteStateFrames(out, spec, 4, err);
    KvL3WriteWillSwitchToFile(out, &tv, err);
  });
  WriteContentFile(dir + "/" + FileName("mot", t1.fSec, t1.fUSec), h, [&](KvL3OutFile_struct* out, KvError* err) {
    WriteSecondMotion(out, spec, err);
    if (tail) tail(out, err);
    KvL3WriteDeleteAllObjects(out, err);
  });
  Time end = At(5.4);
  krel_test::WriteFile(dir + "/" + FileName("end", end.fSec, end.fUSec), "");
}

// The same recording as one single recording file: the start and state of the first key
// file, then the frames of both motion files.
inline void WriteSingleFileRecording(const std::string& path, const RecordingSpec& spec = {}) {
  WriteContentFile(path, HeaderSpec(), [&](KvL3OutFile_struct* out, KvError* err) {
    timeval t0 = TvAt(0);
    KvL3WriteInitTimeSync(out, &t0, err);
    WriteStateFrames(out, spec, 0, err);
    WriteFirstMotion(out, spec, err);
    WriteSecondMotion(out, spec, err);
    KvL3WriteDeleteAllObjects(out, err);
  });
}

class EngineTest : public ::testing::Test {
 protected:
  static void StartServer(const std::string& screen0, const std::vector<std::string>& extra = {}) {
    KvError err = nullptr;
    KSUtils_Init(&err);
    KvError_Release(&err);
    sServer = new krel_test::Xvfb(screen0, extra);
    sDisplay = XOpenDisplay(sServer->display().c_str());
    ASSERT_NE(sDisplay, nullptr);
    XSetErrorHandler(HostXErrorHandler);
  }
  static void SetUpTestSuite() { StartServer("1024x768x24", {"-screen", "1", "640x480x24", "-screen", "2", "640x480x24"}); }
  static void TearDownTestSuite() {
    KvError err = nullptr;
    KvPlayCtrl_Abort(&err);
    KvError_Release(&err);
    // The pools hold their records, and the records their pool, until emptied.
    if (KvPlayGCPool) KvPlayGCPool->FreeAll();
    if (KvPlayPixmapPool) KvPlayPixmapPool->FreeAll();
    KvPlayGCPool = nullptr;
    KvPlayPixmapPool = nullptr;
    KvPlaySyncManager = nullptr;
    XCloseDisplay(sDisplay);
    sDisplay = nullptr;
    delete sServer;
    sServer = nullptr;
  }

  void SetUp() override {
    KvChildManager_CachedPid = getpid();
    gHost = Host();
    KvPlayUIFunctions_t table = KvPlayDefaultUIFunctions(&fErr);
    table.DisplayMessage = HostDisplayMessage;
    table.CreateScreenWindow = HostCreateScreenWindow;
    table.MapScreenWindow = HostMapScreenWindow;
    KvPlayCtrl_Init(&table, sDisplay, &fErr);
    ExpectNoError();
  }
  void TearDown() override {
    KvPlayCtrl_Abort(&fErr);
    XSync(sDisplay, False);
    EXPECT_TRUE(gHost.x_errors.empty()) << gHost.x_errors.front();
    KvError_Release(&fErr);
  }

  void ExpectNoError() {
    EXPECT_EQ(fErr, nullptr) << playdata_test::ErrorText(fErr);
    KvError_Release(&fErr);
  }

  // A recording krel-proxy wrote (compressed files), loaded and replayed to its end:
  // what screen 0's window shows there in the area given; empty when it has no window.
  std::string ReplayedEndOf(const std::string& rec, int x, int y, unsigned width, unsigned height) {
    KvL3SetGlobalCallback(KvL3FrameType_StartOfCompressedData, KvPlayCtrl_StartOfCompressedDataCallback, nullptr,
                          &fErr);
    kestrel::Time begin, end;
    KvPlayCtrl_Load(rec.c_str(), kestrel::Time(), kestrel::Time(), &begin, &end, false, &fErr);
    ExpectNoError();
    if (!KvPlayCtrl_Active()) return "";
    KvPlayCtrl_JumpToTime(end, &fErr);
    ExpectNoError();
    Window screen = kestrel::KvPlayXID_GetXID(kestrel::KvPlayXID_GetScreenWindowOfScreenNum(0, &fErr), &fErr);
    return screen ? Pixels(sDisplay, screen, x, y, width, height) : "";
  }

  // The background pixel the replay gave the screen window, -1 without one.
  long Background() {
    kestrel::KvPlayXID_Window* w = kestrel::KvPlayXID_PeekWindow(kScreenWindow);
    return w ? long(w->fBackgroundPixel) : -1;
  }

  // One pixel of the live screen window.
  unsigned long LivePixel(int x = 5, int y = 5) {
    Window w = kestrel::KvPlayXID_GetXID(kScreenWindow, &fErr);
    XImage* image = XGetImage(sDisplay, w, x, y, 1, 1, AllPlanes, ZPixmap);
    unsigned long p = image ? XGetPixel(image, 0, 0) : ~0ul;
    if (image) XDestroyImage(image);
    return p;
  }

  // The host loop: steps as a GUI does (waiting what the step suggests, in slices of at
  // most 5 ms so the test can act between steps) until `until` holds, the replay has
  // finished or the time (s) runs out. Returns whether `until` held.
  bool RunUntil(const std::function<bool()>& until, double seconds = 10) {
    Time limit = Time::Now_10msecFastThreadSafe() + TimeDiff::SecsDouble(seconds);
    while (Time::Now_10msecFastThreadSafe() < limit) {
      if (until && until()) return true;
      int wait = 0, finished = 0;
      TimeDiff delay;
      KvPlayOneStep(&wait, &delay, &finished, &fErr);
      Stamp();
      if (finished) return until ? until() : true;
      if (wait) usleep(std::min<int64_t>(5000, std::max<int64_t>(1000, delay.fSec * 1000000ll + delay.fUSec)));
    }
    return until ? until() : false;
  }

  // Notes the wall time of every new background colour, and the instant the player
  // aimed at for it: the sync instant of the time-sync frame before the change, still
  // pending in the step that made it.
  void Stamp() {
    long b = Background();
    if (b != fLastBackground) {
      fLastBackground = b;
      fChanges.push_back({b, Time::Now_10msecFastThreadSafe(), KvPlayTimesync.synctime});
    }
  }

  struct Change {
    long pixel;
    Time wall;
    Time scheduled;
  };

  const Change* ChangeTo(int colour, int depth = 24) {
    const Change* found = nullptr;
    for (auto& c : fChanges)
      if (c.pixel == long(Colour(colour, depth))) found = &c;
    return found;
  }

  // Milliseconds between the stamps of two colours. On a loaded machine the host loop
  // itself misses its turns, so this measures the machine as much as the player.
  double MsBetween(int colour_a, int colour_b, int depth = 24) {
    const Change* a = ChangeTo(colour_a, depth);
    const Change* b = ChangeTo(colour_b, depth);
    return a && b ? (b->wall - a->wall).AsSecsDouble() * 1000 : -1e9;
  }

  // Milliseconds between the instants the player scheduled two colours for: arithmetic
  // on the recorded times, speed and pauses, which no load can stretch.
  double ScheduledMsBetween(int colour_a, int colour_b, int depth = 24) {
    const Change* a = ChangeTo(colour_a, depth);
    const Change* b = ChangeTo(colour_b, depth);
    return a && b ? (b->scheduled - a->scheduled).AsSecsDouble() * 1000 : -1e9;
  }

  // Each of the colours from..to appeared at the instant scheduled for it: no sooner
  // than the step's delay threshold (the clock the stamps use moves in 5 ms steps
  // besides), and no later than the late threshold, beyond which the player gives up
  // its schedule for a late correction. Between the two only the machine's load
  // decides, so a player that fell behind and stayed behind shows here, a busy machine
  // does not.
  void ExpectShownAtTheScheduledInstants(int from, int to, int depth = 24) {
    const double early = KvPlayTimesync.delaythreshold.AsSecsDouble() * 1000 + 1;
    const double late = -KvPlayTimesync.latethreshold.AsSecsDouble() * 1000;
    for (int n = from; n <= to; ++n) {
      const Change* c = ChangeTo(n, depth);
      if (!c) {
        ADD_FAILURE() << "colour " << n << " never appeared";
        continue;
      }
      double lateness = (c->wall - c->scheduled).AsSecsDouble() * 1000;
      EXPECT_GE(lateness, -early) << "colour " << n << " came early";
      EXPECT_LE(lateness, late) << "colour " << n << " came late";
    }
  }

  void Load(const std::string& path, Time begin = Time(), Time end = Time()) {
    KvPlayCtrl_Load(path.c_str(), begin, end, nullptr, nullptr, false, &fErr);
    ExpectNoError();
  }

  // The server's count of our client's resources of a type ("PIXMAP", "GC", "WINDOW").
  int ServerCount(const char* type) {
    XSync(sDisplay, False);
    int n = 0;
    XResType* types = nullptr;
    XResQueryClientResources(sDisplay, XAllocID(sDisplay), &n, &types);
    Atom atom = XInternAtom(sDisplay, type, False);
    int count = 0;
    for (int i = 0; i < n; ++i)
      if (types[i].resource_type == atom) count = int(types[i].count);
    XFree(types);
    return count;
  }

  // Unmaps and maps a window, so that the server loses its picture, and hands the
  // Expose events to the player; the number it handled.
  int UnmapMapAndRepaint(Window w) {
    XSelectInput(sDisplay, w, ExposureMask);
    XUnmapWindow(sDisplay, w);
    XMapWindow(sDisplay, w);
    XSync(sDisplay, False);
    int handled = 0;
    while (XPending(sDisplay)) {
      XEvent e;
      XNextEvent(sDisplay, &e);
      if (e.type == Expose) handled += KvPlayCtrl_ProcessExposeEvent(&e, &fErr);
    }
    XSync(sDisplay, False);
    return handled;
  }

  std::vector<std::string> MessagesOfKind(int kind) {
    std::vector<std::string> texts;
    for (auto& m : gHost.messages)
      if (m.kind == kind) texts.push_back(m.text);
    return texts;
  }

  KvError fErr = nullptr;
  long fLastBackground = -2;
  std::vector<Change> fChanges;
  krel_test::TempDir fTmp;
  static inline krel_test::Xvfb* sServer = nullptr;
  static inline Display* sDisplay = nullptr;
};

// A test that runs reading the recording directly (parameter 0) and through the
// playback pipeline (1).
class EngineTestBothReadings : public EngineTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    KvPlayConfig.pipelined = GetParam();
  }
  void TearDown() override {
    EngineTest::TearDown();
    KvPlayConfig.pipelined = 0;
  }
};

inline std::string ReadingName(const ::testing::TestParamInfo<int>& info) {
  return info.param ? "Pipelined" : "Direct";
}

}  // namespace engine_test
