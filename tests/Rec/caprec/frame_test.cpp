// The recording-area frame on a real Xvfb: its eight windows round the area, drags by a
// real pointer (xdotool) that move and resize the area, the lock, and the limits that
// keep the area at least 1 × 1 and within 16 bits.
#include <gtest/gtest.h>

#include "Rec/caprec/CapRecTestSupport.h"
#include "Rec/caprec/KSRecAreaFrame.h"
#include "Rec/caprec/WidgetTestSupport.h"

using namespace kestrel;
using widget_test::Geometry;

namespace {

class CountingFrame : public KSRecAreaFrame {
 public:
  using KSRecAreaFrame::KSRecAreaFrame;
  void IndicatePosChange() override { ++fPosChanges; }
  int fPosChanges = 0;
};

bool SameArea(const XRectangle& a, const XRectangle& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
std::string AreaText(const XRectangle& a) {
  return std::to_string(a.x) + "," + std::to_string(a.y) + " " + std::to_string(a.width) + "x" +
         std::to_string(a.height);
}

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fScreen = fServer.Screen();
    fFrame = new CountingFrame(XRectangle{100, 100, 640, 480}, 0xFF0000);
    fFrame->Create(fScreen);
    fFrame->Show();
    XSync(display(), False);
  }
  Display* display() { return fServer.display(); }

  // Drags with the real pointer from (x, y) by (dx, dy), optionally with a key held, and
  // handles the events until the release arrived; then commits like the application.
  void Drag(int x, int y, int dx, int dy, const char* key = nullptr) {
    std::vector<std::string> args;
    if (key) args.insert(args.end(), {"keydown", key});
    args.insert(args.end(), {"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1", "mousemove",
                             std::to_string(x + dx), std::to_string(y + dy), "mouseup", "1"});
    if (key) args.insert(args.end(), {"keyup", key});
    ASSERT_TRUE(fServer.Drive(fFrame.Get(), args));
    fFrame->CommitPosition();
    XSync(display(), False);
  }

  // Every part window where the server has it agrees with the frame's parts.
  void ExpectWindowsAtParts() {
    for (int i = 0; i < KSRecAreaFrame::kPartCount; ++i) {
      const KSRecAreaFrame::PartRec& p = fFrame->GetPart(i);
      EXPECT_EQ(widget_test::GetGeometry(display(), p.window), (Geometry{p.x, p.y, unsigned(p.width), unsigned(p.height)}))
          << "part " << i;
    }
  }

  widget_test::WidgetDisplay fServer;
  Ptr<KSScreenWidget> fScreen;
  Ptr<CountingFrame> fFrame;
};

TEST_F(FrameTest, EightOverrideRedirectWindowsSurroundTheArea) {
  EXPECT_EQ(fFrame->GetPartCount(), 8);
  EXPECT_EQ(fFrame->GetScreenNum(), 0);
  EXPECT_EQ(fFrame->GetThickness(), 2);
  const Geometry expected[8] = {
      {98, 98, 644, 2}, {98, 98, 2, 484}, {740, 98, 2, 484}, {98, 580, 644, 2},
      {92, 92, 8, 8},   {740, 92, 8, 8},  {740, 580, 8, 8},  {92, 580, 8, 8},
  };
  for (int i = 0; i < 8; ++i) {
    const Window w = fFrame->GetPart(i).window;
    EXPECT_EQ(widget_test::GetGeometry(display(), w), expected[i]) << "part " << i;
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(display(), w, &a));
    EXPECT_TRUE(a.override_redirect);
    EXPECT_EQ(a.map_state, IsViewable);
    EXPECT_EQ(fFrame->GetWindowID(w), i);
  }
  EXPECT_EQ(fFrame->GetWindowID(0), -1);
  EXPECT_EQ(fFrame->GetWindowID(RootWindow(display(), 0)), -1);
  // The frame shows in its colour on the screen; the area inside is left alone.
  const int w = 1024;
  const std::vector<unsigned long> screen = widget_test::ReadPixels(display(), RootWindow(display(), 0), w, 768);
  EXPECT_EQ(screen[99 * w + 400] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(screen[585 * w + 745] & 0xFFFFFF, 0xFF0000u);
  EXPECT_NE(screen[300 * w + 400] & 0xFFFFFF, 0xFF0000u);

  fFrame->Hide();
  XWindowAttributes a;
  XGetWindowAttributes(display(), fFrame->GetPart(0).window, &a);
  EXPECT_EQ(a.map_state, IsUnmapped);
}

TEST_F(FrameTest, CornersResizeSidesMoveAndTheLockStopsBoth) {
  // The bottom-right corner by (+10, +20): bigger, same origin.
  Drag(744, 584, 10, 20);
  EXPECT_TRUE(SameArea(fFrame->GetPosition(), {100, 100, 650, 500})) << AreaText(fFrame->GetPosition());
  ExpectWindowsAtParts();
  EXPECT_EQ(widget_test::GetGeometry(display(), fFrame->GetPart(6).window), (Geometry{750, 600, 8, 8}));
  EXPECT_EQ(fFrame->fPosChanges, 1);

  // The left side by (+10, +20): moved, same size.
  Drag(99, 300, 10, 20);
  EXPECT_TRUE(SameArea(fFrame->GetPosition(), {110, 120, 650, 500})) << AreaText(fFrame->GetPosition());
  ExpectWindowsAtParts();

  // With Shift held the press starts no drag.
  Drag(109, 300, 30, 30, "shift");
  EXPECT_TRUE(SameArea(fFrame->GetPosition(), {110, 120, 650, 500})) << AreaText(fFrame->GetPosition());

  // The top-left corner far past the right side: the area keeps one column left of the
  // side that did not move.
  Drag(106, 116, 700, 0);
  EXPECT_TRUE(SameArea(fFrame->GetPosition(), {759, 120, 1, 500})) << AreaText(fFrame->GetPosition());
  ExpectWindowsAtParts();

  // Locked, a drag changes nothing and nothing is committed.
  fFrame->LockPosition();
  const int changes = fFrame->fPosChanges;
  Drag(758, 300, -300, -100);
  EXPECT_TRUE(SameArea(fFrame->GetPosition(), {759, 120, 1, 500})) << AreaText(fFrame->GetPosition());
  EXPECT_EQ(fFrame->fPosChanges, changes);
}

// Drags as the frame sees them (press and motion on a part window), for the cases a real
// pointer on the screen cannot reach.
TEST_F(FrameTest, DragsKeepTheAreaWithinSixteenBitsAndAtLeastOnePixel) {
  struct Case {
    const char* what;
    XRectangle start;
    int part, dx, dy;
    XRectangle result;
  } cases[] = {
      {"top-left", {100, 100, 640, 480}, 4, 10, 20, {110, 120, 630, 460}},
      {"top-right", {100, 100, 640, 480}, 5, 10, 20, {100, 120, 650, 460}},
      {"bottom-left", {100, 100, 640, 480}, 7, 10, 20, {110, 100, 630, 500}},
      {"bottom-right past top-left", {100, 100, 640, 480}, 6, -5000, -5000, {100, 100, 1, 1}},
      {"top-right past bottom-left", {100, 100, 640, 480}, 5, -700, 600, {100, 579, 1, 1}},
      {"side to the right end", {32000, 0, 640, 480}, 2, 5000, 0, {32767, 0, 640, 480}},
      {"side to the left end", {-32000, -100, 10, 10}, 0, -5000, -5000, {-32768, -5100, 10, 10}},
      {"corner beyond 65535", {0, 0, 65000, 100}, 6, 5000, 0, {0, 0, 65535, 100}},
  };
  for (const Case& c : cases) {
    Ptr<KSRecAreaFrame> frame = new KSRecAreaFrame(c.start, 0xFF);
    frame->Create(fScreen);
    const Window w = frame->GetPart(c.part).window;
    XEvent e{};
    e.xbutton.type = ButtonPress;
    e.xbutton.window = w;
    e.xbutton.button = Button1;
    e.xbutton.state = Mod2Mask;  // Num Lock does not matter
    e.xbutton.x_root = 1000;
    e.xbutton.y_root = 1000;
    frame->ProcessEvent(&e);
    e.xmotion.type = MotionNotify;
    e.xmotion.window = w;
    e.xmotion.state = Button1Mask;
    e.xmotion.x_root = 1000 + c.dx;
    e.xmotion.y_root = 1000 + c.dy;
    frame->ProcessEvent(&e);
    EXPECT_TRUE(SameArea(frame->GetPosition(), c.result)) << c.what << ": " << AreaText(frame->GetPosition());
    // The parts follow the area that was kept.
    const XRectangle a = frame->GetPosition();
    EXPECT_EQ(frame->GetPart(6).x, a.x + a.width) << c.what;
    EXPECT_EQ(frame->GetPart(6).y, a.y + a.height) << c.what;
    EXPECT_EQ(frame->GetPart(0).x, a.x - 2) << c.what;
  }
}

// Under a screen widget with a second window (the compositing overlay), every part has a
// mirror there that moves and resizes with it, and either window starts a drag.
TEST_F(FrameTest, MirrorsFollowTheParts) {
  const Window overlay = XCreateSimpleWindow(display(), RootWindow(display(), 0), 0, 0, 1024, 768, 0, 0, 0);
  Ptr<KSScreenWidget> screen = new KSScreenWidget(fScreen->GetDisplay(), RootWindow(display(), 0), overlay);
  screen->Create(nullptr);
  Ptr<KSRecAreaFrame> frame = new KSRecAreaFrame(XRectangle{100, 100, 640, 480}, 0xFF);
  frame->Create(screen);
  XEvent e{};
  e.xbutton.type = ButtonPress;
  e.xbutton.window = frame->GetPart(6).secondWindow;
  e.xbutton.button = Button1;
  frame->ProcessEvent(&e);
  e.xmotion.type = MotionNotify;
  e.xmotion.x_root = 10;
  e.xmotion.y_root = 20;
  frame->ProcessEvent(&e);
  frame->CommitPosition();
  EXPECT_TRUE(SameArea(frame->GetPosition(), {100, 100, 650, 500})) << AreaText(frame->GetPosition());
  for (int i = 0; i < KSRecAreaFrame::kPartCount; ++i) {
    const KSRecAreaFrame::PartRec& p = frame->GetPart(i);
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    ASSERT_TRUE(XQueryTree(display(), p.secondWindow, &root, &parent, &children, &n));
    if (children) XFree(children);
    EXPECT_EQ(parent, overlay);
    EXPECT_EQ(frame->GetWindowID(p.secondWindow), i);
    EXPECT_EQ(widget_test::GetGeometry(display(), p.secondWindow), widget_test::GetGeometry(display(), p.window))
        << "part " << i;
  }
}

// kscaprec itself: its frame follows the real pointer, echoes the area for the command
// line, and stands still once the recording runs; the recording takes the dragged area.
TEST(CapRecFrame, DraggedAreaIsEchoedAndRecordedThenLocked) {
  krel_test::Xvfb x("1024x768x24");
  krel_test::TempDir tmp;
  caprec_test::RunningCapRec run(x.display(), {"--no-sound", "--enable-tty-hotkeys", "--x", "100", "--y", "100",
                                               "--width", "640", "--height", "480", tmp / "rec"});
  ASSERT_TRUE(run.WaitForText("press ENTER"));
  // Drags begin once the bottom-right corner is on the screen.
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  // The frame's bottom-right corner, a square of 8 pixels at (x, y), is under the pointer.
  auto cornerAt = [&](int x, int y) {
    return krel_test::WaitFor([&] {
      Window child = 0;
      int rx, ry, cx, cy;
      unsigned mask;
      XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x + 4, y + 4);
      return XQueryPointer(d, DefaultRootWindow(d), &child, &child, &rx, &ry, &cx, &cy, &mask) && child &&
             widget_test::GetGeometry(d, child) == (Geometry{x, y, 8, 8});
    }, krel_test::kChildWait);
  };
  ASSERT_TRUE(cornerAt(740, 580));
  auto drag = [&](int x0, int y0, int dx, int dy) {
    return widget_test::Xdotool(x.display(), {"mousemove", std::to_string(x0), std::to_string(y0), "mousedown", "1",
                                              "mousemove", std::to_string(x0 + dx), std::to_string(y0 + dy),
                                              "mouseup", "1"});
  };
  // A side moves the area, a corner resizes it; each new area is echoed on one line
  // that the next one overwrites.
  ASSERT_EQ(drag(99, 300, 10, 20), 0);
  ASSERT_TRUE(run.WaitForText("--x 110 --y 120 --width 640 --height 480  --screen-num 0")) << run.All();
  // The echo comes before the frame's windows have moved on a loaded machine.
  ASSERT_TRUE(cornerAt(750, 600));
  ASSERT_EQ(drag(754, 604, 10, 20), 0);
  ASSERT_TRUE(run.WaitForText("--x 110 --y 120 --width 650 --height 500  --screen-num 0")) << run.All();
  const std::string err = run.Err();
  const size_t echo = err.find("--x 110 --y 120 --width 640");
  ASSERT_NE(err.find('\r', echo), std::string::npos);

  run.Type("");
  ASSERT_TRUE(run.WaitForText("recording.\n"));
  EXPECT_NE(run.Out().find("x=110, y=120, width=650, height=500, screen-num=0"), std::string::npos) << run.Out();
  // Recording: the frame stays where it is.
  ASSERT_EQ(drag(109, 300, 50, 50), 0);
  run.Type("pause");
  ASSERT_TRUE(run.WaitForText("recording paused."));
  run.Type("resume");
  ASSERT_TRUE(run.WaitForText("recording resumed."));
  EXPECT_EQ(caprec_test::RunningCapRec::Count(run.Err(), "--x "), 2) << run.Err();
  Window child = 0;
  int rx, ry, cx, cy;
  unsigned mask;
  XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 764, 624);
  ASSERT_TRUE(XQueryPointer(d, DefaultRootWindow(d), &child, &child, &rx, &ry, &cx, &cy, &mask));
  EXPECT_EQ(widget_test::GetGeometry(d, child), (Geometry{760, 620, 8, 8}));
  XCloseDisplay(d);
  run.Type("");
  ASSERT_TRUE(run.WaitForText("To exit the program"));
  run.Type("quit");
  EXPECT_EQ(run.WaitExit(), 0) << run.All();
}

}  // namespace
