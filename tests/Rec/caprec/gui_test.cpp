// kscaprec's own widgets as a user meets them: the toolbar's buttons clicked by xdotool,
// the frame dragged, --autohide, and the mirrors in a compositing manager's overlay.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "Rec/caprec/CapRecTestSupport.h"
// Xlib's macros must come after GoogleTest's templates.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

using namespace caprec_test;
using krel_test::Xdotool;

namespace {

// The area every test records; the toolbar (play and load hidden: 81 × 13) docks on
// its top side at two thirds: x = 100 + (int)(640 × 2/3 - 40.5 + 0.5).
const std::vector<std::string> kArea = {"--no-sound", "--x", "100", "--y", "100", "--width", "640", "--height", "480"};
constexpr int kToolbarX = 486, kToolbarY = 85;
// Points on the buttons along the strip (the pause button is two bars: its left one).
constexpr int kRecord = 2 + 4, kPause = 13 + 2, kStop = 24 + 4, kQuit = 35 + 4;

std::vector<std::string> With(const std::vector<std::string>& extra) { return Concat(kArea, extra); }

void Click(const std::string& display, int buttonX) {
  ASSERT_EQ(Xdotool(display, {"mousemove", std::to_string(kToolbarX + buttonX), std::to_string(kToolbarY + 6),
                              "click", "1"}),
            0);
}

struct Win {
  Window id;
  int x, y;
  int width, height;
  bool mapped;
  bool operator<(const Win& o) const { return std::tie(x, y, width, height) < std::tie(o.x, o.y, o.width, o.height); }
};

// The override-redirect children of a window (kscaprec's widgets), by place.
std::vector<Win> Widgets(Display* d, Window parent) {
  std::vector<Win> found;
  Window root, up, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, parent, &root, &up, &children, &n)) return found;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    // (A compositing manager's own 1 × 1 window is no widget.)
    if (!XGetWindowAttributes(d, children[i], &a) || !a.override_redirect || (a.width == 1 && a.height == 1))
      continue;
    found.push_back({children[i], a.x, a.y, a.width, a.height, a.map_state != IsUnmapped});
  }
  if (children) XFree(children);
  std::sort(found.begin(), found.end());
  return found;
}

// The toolbar and the frame's windows among the widgets.
struct Gui {
  std::vector<Win> toolbar, frame;
  bool ToolbarMapped() const { return toolbar.size() == 1 && toolbar[0].mapped; }
  int FrameMapped() const { return int(std::count_if(frame.begin(), frame.end(), [](const Win& w) { return w.mapped; })); }
};

Gui FindGui(Display* d, Window parent) {
  Gui g;
  for (const Win& w : Widgets(d, parent)) (w.width == 81 && w.height == 13 ? g.toolbar : g.frame).push_back(w);
  return g;
}

class CapRecGui : public testing::Test {
 protected:
  CapRecGui() : fX("1024x768x24"), fD(XOpenDisplay(fX.display().c_str())) {}
  ~CapRecGui() override { XCloseDisplay(fD); }
  Gui Now() { return FindGui(fD, DefaultRootWindow(fD)); }
  // Waits until the toolbar's and the frame's mapped states are as given.
  bool WaitMapped(bool toolbar, int frameWindows) {
    return krel_test::WaitFor([&] {
      Gui g = Now();
      return g.ToolbarMapped() == toolbar && g.FrameMapped() == frameWindows;
    }, krel_test::kChildWait);
  }

  krel_test::Xvfb fX;
  Display* fD;
  krel_test::TempDir fTmp;
};

TEST_F(CapRecGui, ButtonsRecordPauseResumeStopAndQuit) {
  {
    RunningCapRec run(fX.display(), With({fTmp / "never"}));
    ASSERT_TRUE(run.WaitForText("then, to start recording, please press the Record-Button")) << run.All();
    ASSERT_TRUE(WaitMapped(true, 8));
    Click(fX.display(), kQuit);
    EXPECT_EQ(run.WaitExit(), 0) << run.All();
    EXPECT_NE(run.Err().find("Quit button pressed\n"), std::string::npos);
    EXPECT_TRUE(ListDir(fTmp.path(), "never").empty()) << "a quit before the start writes nothing";
  }
  RunningCapRec run(fX.display(), With({fTmp / "rec"}));
  ASSERT_TRUE(WaitMapped(true, 8));
  const Gui g = Now();
  EXPECT_EQ(g.toolbar[0].x, kToolbarX);
  EXPECT_EQ(g.toolbar[0].y, kToolbarY);
  Click(fX.display(), kRecord);
  ASSERT_TRUE(run.WaitForText("recording.\n")) << run.All();
  Click(fX.display(), kPause);
  ASSERT_TRUE(run.WaitForText("recording paused.")) << run.All();
  Click(fX.display(), kRecord);
  ASSERT_TRUE(run.WaitForText("recording resumed.")) << run.All();
  Click(fX.display(), kStop);
  ASSERT_TRUE(run.WaitForText("To exit the program")) << run.All();
  Click(fX.display(), kQuit);
  EXPECT_EQ(run.WaitExit(), 0) << run.All();
  EXPECT_TRUE(WaitForFinishedRecording(fTmp / "rec"));
  EXPECT_EQ(RunningCapRec::Count(run.Err(), "Record button pressed\n"), 2);
}

// While it records the toolbar shows for how long, over its level meter: the time is
// there from the start, goes on with the seconds, and is gone after the stop.
TEST_F(CapRecGui, TheToolbarShowsTheRecordingTime) {
  RunningCapRec run(fX.display(), With({fTmp / "rec"}));
  ASSERT_TRUE(WaitMapped(true, 8));
  // The meter: the toolbar's child of 33 × 9.
  Window meter = 0;
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  ASSERT_TRUE(XQueryTree(fD, Now().toolbar[0].id, &root, &parent, &children, &n));
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(fD, children[i], &a) && a.width == 33 && a.height == 9) meter = children[i];
  }
  if (children) XFree(children);
  ASSERT_NE(meter, 0u);
  auto Picture = [&] {
    std::string pixels;
    XImage* image = XGetImage(fD, meter, 0, 0, 33, 9, AllPlanes, ZPixmap);
    if (!image) return pixels;
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 33; ++x) pixels += std::to_string(XGetPixel(image, x, y)) + ",";
    XDestroyImage(image);
    return pixels;
  };
  const std::string idle = Picture();
  ASSERT_FALSE(idle.empty());
  Click(fX.display(), kRecord);
  ASSERT_TRUE(run.WaitForText("recording.\n")) << run.All();
  std::string first;
  ASSERT_TRUE(krel_test::WaitFor([&] { return (first = Picture()) != idle; }, krel_test::kChildWait))
      << "no time in the toolbar while recording";
  // The seconds go on (0:00:00, 0:00:01, ...).
  EXPECT_TRUE(krel_test::WaitFor([&] {
    const std::string now = Picture();
    return now != first && now != idle;
  }, 5000));
  Click(fX.display(), kStop);
  ASSERT_TRUE(run.WaitForText("To exit the program")) << run.All();
  EXPECT_TRUE(krel_test::WaitFor([&] { return Picture() == idle; }, krel_test::kChildWait)) << "the time stays";
  Click(fX.display(), kQuit);
  EXPECT_EQ(run.WaitExit(), 0) << run.All();
}

TEST_F(CapRecGui, DraggingTheFrameEchoesTheAreaAndCarriesTheToolbar) {
  RunningCapRec run(fX.display(), With({"--enable-tty-hotkeys", fTmp / "rec"}));
  ASSERT_TRUE(WaitMapped(true, 8));
  // The frame's top side lies at y 98 and 99.
  ASSERT_EQ(Xdotool(fX.display(), {"mousemove", "300", "99", "mousedown", "1", "mousemove", "310", "119", "mouseup", "1"}),
            0);
  ASSERT_TRUE(run.WaitForText("--x 110 --y 120 --width 640 --height 480  --screen-num 0    \r ")) << run.All();
  ASSERT_TRUE(krel_test::WaitFor([&] {
    Gui g = Now();
    return g.ToolbarMapped() && g.toolbar[0].x == kToolbarX + 10 && g.toolbar[0].y == kToolbarY + 20;
  }, krel_test::kChildWait));
  run.Type("");
  ASSERT_TRUE(run.WaitForText("x=110, y=120, width=640, height=480")) << run.All();
}

TEST_F(CapRecGui, InFullscreenTheToolbarIsFreeInTheCornerAndNeverDocks) {
  RunningCapRec run(fX.display(), With({"--fullscreen", "--enable-tty-hotkeys", fTmp / "rec"}));
  ASSERT_TRUE(WaitMapped(true, 0));
  EXPECT_EQ(Now().frame.size(), 0u) << "no frame round a whole screen";
  EXPECT_EQ(Now().toolbar[0].x, 10);
  EXPECT_EQ(Now().toolbar[0].y, 10);
  // Row 0 of the strip is background.
  ASSERT_EQ(Xdotool(fX.display(), {"mousemove", "60", "10", "mousedown", "1", "mousemove", "110", "40", "mouseup", "1"}),
            0);
  EXPECT_TRUE(krel_test::WaitFor([&] {
    Gui g = Now();
    return g.ToolbarMapped() && g.toolbar[0].x == 60 && g.toolbar[0].y == 40;
  }, krel_test::kChildWait)) << Now().toolbar[0].x << "," << Now().toolbar[0].y;
  run.Type("quit");
  EXPECT_EQ(run.WaitExit(), 0) << run.All();
}

TEST_F(CapRecGui, WithoutShapeTheButtonsAreComposedOnTheToolbarsBackground) {
  RunningCapRec run(fX.display(), With({"--no-shape", "--enable-tty-hotkeys", fTmp / "rec"}));
  ASSERT_TRUE(WaitMapped(true, 8));
  // The record button is a red disc in a 9 × 9 square at (2, 2) of the strip: its
  // corner shows the strip's light blue, its middle the disc.
  auto pixel = [&](int x, int y) {
    XImage* image = XGetImage(fD, DefaultRootWindow(fD), kToolbarX + x, kToolbarY + y, 1, 1, AllPlanes, ZPixmap);
    unsigned long p = image ? XGetPixel(image, 0, 0) : 0;
    if (image) XDestroyImage(image);
    return p & 0xFFFFFF;
  };
  EXPECT_TRUE(
      krel_test::WaitFor([&] { return pixel(2, 2) == 0x00AACC && pixel(6, 6) == 0xE01010; }, krel_test::kChildWait))
      << std::hex << pixel(2, 2) << " " << pixel(6, 6);
  run.Type("quit");
  EXPECT_EQ(run.WaitExit(), 0) << run.All();
}

// Per step of a run: the line typed, the text that shows it took effect, and whether
// the toolbar and how many of the frame's windows are mapped afterwards.
struct HideStep {
  const char* line;
  const char* done;
  bool toolbar;
  int frame;
};

TEST_F(CapRecGui, AutohideHidesWhileRecordingAndShowsOnPause) {
  struct Case {
    std::vector<std::string> options;
    std::vector<HideStep> steps;
  } cases[] = {
      {{"--autohide"},
       {{nullptr, "press ENTER in the tty", true, 8},
        {"", "recording.\n", false, 0},
        {"pause", "recording paused.", true, 8},
        {"resume", "recording resumed.", false, 0},
        {"stop", "To exit the program", true, 8}}},
      // Started at once, the frame is never made; only a pause shows the toolbar.
      {{"--autohide", "--autostart"},
       {{nullptr, "recording.\n", false, 0},
        {"pause", "recording paused.", true, 0},
        {"resume", "recording resumed.", false, 0},
        {"stop", "To exit the program", false, 0}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::vector<std::string> options = With(c.options);
    options.insert(options.end(), {"--enable-tty-hotkeys", fTmp / ("rec" + std::to_string(++n))});
    RunningCapRec run(fX.display(), options);
    for (const HideStep& s : c.steps) {
      if (s.line) run.Type(s.line);
      ASSERT_TRUE(run.WaitForText(s.done)) << run.All();
      EXPECT_TRUE(WaitMapped(s.toolbar, s.frame)) << c.options.back() << " after " << s.done << ": toolbar "
                                                  << Now().ToolbarMapped() << ", frame " << Now().FrameMapped();
    }
    EXPECT_EQ(Now().frame.size(), c.options.size() == 1 ? 8u : 0u);
    run.Type("quit");
    EXPECT_EQ(run.WaitExit(), 0) << run.All();
  }
}

// True once a compositing manager holds the overlay window: releasing our own hold on
// it then leaves it mapped.
bool OverlayHeld(Display* d) {
  Window root = DefaultRootWindow(d);
  Window overlay = XCompositeGetOverlayWindow(d, root);
  XSelectInput(d, overlay, StructureNotifyMask);
  XCompositeReleaseOverlayWindow(d, root);
  XSync(d, False);
  XEvent e;
  bool unmapped = false;
  // Released by its last holder, the overlay is unmapped and gone.
  while (XCheckTypedWindowEvent(d, overlay, UnmapNotify, &e)) unmapped = true;
  return !unmapped;
}

TEST_F(CapRecGui, WidgetsHaveMirrorsInTheOverlayOfACompositingManager) {
  // No configuration file of the tester's: picom looks for one under $HOME, and crashes
  // where the environment has no HOME.
  krel_test::BackgroundProgram picom({"picom", "--config", "/dev/null", "--backend", "xrender"}, fX.display());
  ASSERT_TRUE(krel_test::WaitFor([&] { return OverlayHeld(fD); }, 20000)) << "picom did not take the overlay";
  RunningCapRec run(fX.display(), With({"--enable-tty-hotkeys", fTmp / "rec"}));
  ASSERT_TRUE(WaitMapped(true, 8));
  EXPECT_EQ(run.Out().find("EventPredicate_isUnmapOfWindow"), std::string::npos) << "the overlay is picom's";
  Window overlay = XCompositeGetOverlayWindow(fD, DefaultRootWindow(fD));

  // Same places on the root and in the overlay, also after a drag of the frame.
  auto same = [&] {
    std::vector<Win> onRoot = Widgets(fD, DefaultRootWindow(fD)), inOverlay = Widgets(fD, overlay);
    if (onRoot.size() != 9 || inOverlay.size() != 9) return false;
    for (size_t i = 0; i < onRoot.size(); ++i)
      if (onRoot[i] < inOverlay[i] || inOverlay[i] < onRoot[i] || !inOverlay[i].mapped) return false;
    return true;
  };
  ASSERT_TRUE(krel_test::WaitFor(same, krel_test::kChildWait)) << Widgets(fD, overlay).size();
  ASSERT_EQ(Xdotool(fX.display(), {"mousemove", "300", "99", "mousedown", "1", "mousemove", "310", "119", "mouseup", "1"}),
            0);
  ASSERT_TRUE(run.WaitForText("--x 110 --y 120")) << run.All();
  EXPECT_TRUE(
      krel_test::WaitFor([&] { return same() && Now().toolbar[0].y == kToolbarY + 20; }, krel_test::kChildWait));

  // The toolbar's buttons and meter have their mirrors in the toolbar's mirror.
  auto inside = [&](Window w) {
    std::vector<std::tuple<int, int, unsigned, unsigned>> g;
    Window root, up, *children = nullptr;
    unsigned n = 0;
    XQueryTree(fD, w, &root, &up, &children, &n);
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      XGetWindowAttributes(fD, children[i], &a);
      g.emplace_back(a.x, a.y, unsigned(a.width), unsigned(a.height));
    }
    if (children) XFree(children);
    std::sort(g.begin(), g.end());
    return g;
  };
  const Gui main = Now(), mirror = FindGui(fD, overlay);
  ASSERT_EQ(mirror.toolbar.size(), 1u);
  EXPECT_EQ(inside(main.toolbar[0].id).size(), 6u) << "four buttons, the hidden play button and the meter";
  EXPECT_EQ(inside(main.toolbar[0].id), inside(mirror.toolbar[0].id));
  XCompositeReleaseOverlayWindow(fD, DefaultRootWindow(fD));
  run.Type("quit");
  EXPECT_EQ(run.WaitExit(), 0) << run.All();
}

}  // namespace
