// Dialogs in front of the playback: the GUI runs in this test program on a krel-proxy
// whose base display is a real Xvfb, and replays there. A click on the replay brings the
// dialog onto the base display inside its decoration; the decoration wins against other
// windows, resizes the dialog from its corners, and gives the dialog back on a close
// request; the end-of-playback popup sits in the middle of the screen; the time window
// stays on top, can be dragged, and goes with the playback. Clicks and drags are real
// pointer input on the base display (xdotool); the close request comes from a client of
// the proxy, as a window manager's would.
#include <gtest/gtest.h>

#include <Xm/MessageB.h>

#include <algorithm>

#include "Play/MotifUI/Brant.h"
#include "Play/MotifUI/BrantControl.h"
#include "Play/MotifUI/BrantControlInternal.h"
#include "Play/MotifUI/BrantDialog.h"
#include "Play/MotifUI/BrantDialogInFront.h"
#include "Play/MotifUI/BrantDialogs.h"
#include "Play/MotifUI/BrantPlacement.h"
#include "Play/MotifUI/GuiProcess.h"
#include "Play/MotifUI/GuiTestSupport.h"
#include "Play/MotifUI/InProcessGui.h"
#include "Play/MotifUI/KvPlayTimewindow.h"
#include "Rec/proxy/ProxyFixture.h"

using namespace kestrel;

namespace {

using gui_test::PumpFor;
using gui_test::PumpUntil;

constexpr int kScreenW = 1024, kScreenH = 768;

krel_test::Xvfb* gBase = nullptr;
krel_test::Proxy* gProxy = nullptr;
krel_test::TempDir* gDir = nullptr;
Display* gR = nullptr;  // the test's own connection to the base display

using gui_test::Dialog0;
BrantDialog_InFront* InFront() { return Dialog0()->inFront.get(); }
using gui_test::Message;

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  bool viewable = false;
};

// Position on the root, size and map state of a window of the base display.
Box BoxOf(Window w) {
  Box b;
  XWindowAttributes a;
  if (!w || !XGetWindowAttributes(gR, w, &a)) return b;
  Window child;
  XTranslateCoordinates(gR, w, DefaultRootWindow(gR), 0, 0, &b.x, &b.y, &child);
  b.w = a.width;
  b.h = a.height;
  b.viewable = a.map_state == IsViewable;
  return b;
}

std::vector<Window> Children(Window parent) {
  Window root, up, *list = nullptr;
  unsigned n = 0;
  std::vector<Window> result;
  if (XQueryTree(gR, parent, &root, &up, &list, &n)) result.assign(list, list + n);
  if (list) XFree(list);
  return result;
}

// Bottom to top; -1 when w is no child of the root.
int StackPosition(Window w) {
  auto all = Children(DefaultRootWindow(gR));
  auto it = std::find(all.begin(), all.end(), w);
  return it == all.end() ? -1 : (int)(it - all.begin());
}

Window TopmostViewable() {
  auto all = Children(DefaultRootWindow(gR));
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (BoxOf(*it).viewable) return *it;
  return 0;
}

void Pointer(const std::vector<std::string>& words) {
  krel_test::Xdotool(gBase->display(), words);
}

// Presses button 1 at `from`, moves to `to` and releases there.
void DragPointer(int fromX, int fromY, int toX, int toY) {
  Pointer({"mousemove", std::to_string(fromX), std::to_string(fromY), "mousedown", "1", "mousemove",
           std::to_string(toX), std::to_string(toY), "mouseup", "1"});
}

void ClickAt(int x, int y) { Pointer({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}); }

// What a window manager sends when the user closes a window; xdotool has no way to.
void SendWmDeleteWindow(const std::string& display, Window w) {
  Display* d = XOpenDisplay(display.c_str());
  ASSERT_NE(d, nullptr);
  XEvent e = {};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XSync(d, False);
  XCloseDisplay(d);
}

// A widget's geometry inside its parent.
Box WidgetBox(Widget w) {
  Position x = 0, y = 0;
  Dimension width = 0, height = 0;
  XtVaGetValues(w, XmNx, &x, XmNy, &y, XmNwidth, &width, XmNheight, &height, NULL);
  Box b;
  b.x = x;
  b.y = y;
  b.w = width;
  b.h = height;
  return b;
}

Box DialogShellSize() {
  Box b;
  XWindowAttributes a;
  if (XGetWindowAttributes(dialogDisplay, XtWindow(Dialog0()->shell), &a)) {
    b.w = a.width;
    b.h = a.height;
    b.viewable = a.map_state == IsViewable;
  }
  return b;
}

class InFrontOfPlayback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gBase = new krel_test::Xvfb("1024x768x24");
    gDir = new krel_test::TempDir();
    gProxy = new krel_test::Proxy({"-display", gBase->display(), "-geometry", "1024x768+0+0"},
                                  *gDir / "proxy.err");
    ASSERT_FALSE(gProxy->display().empty()) << gProxy->errors();
    gR = XOpenDisplay(gBase->display().c_str());
    ASSERT_NE(gR, nullptr);
    gui_test::WriteTenSecondRecording(*gDir / "rec");
    setenv("DISPLAY", gProxy->display().c_str(), 1);
    gui_test::StartGuiWithDialog({"krel.play.popupAtEndOfPlayback: True", "krel.play.showTimeWindow: True"});
  }
};

TEST_F(InFrontOfPlayback, DialogDecorationPopupAndTimeWindowOnTheBaseDisplay) {
  ASSERT_NE(tesselDisplay, nullptr);
  ASSERT_NE(tesselBaseDisplay, nullptr);
  ASSERT_NE(Bc.timewindow, nullptr);
  BrantControl_LoadFile((*gDir / "rec").c_str());
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_FileSelected; })) << Message();
  BrantControl_PlayButtonPressed(Dialog0());
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_Playing; })) << Message();
  EXPECT_FALSE(Dialog0()->mapped);

  // The time window: on top of the replay, dragged to the right.
  Window tw = 0;
  ASSERT_TRUE(PumpUntil([&] {
    tw = KvPlayTimewindow_IsRealized(Bc.timewindow) ? XtWindow(Bc.timewindow->shell) : 0;
    return tw && TopmostViewable() == tw;
  })) << "time window " << tw << " realized " << KvPlayTimewindow_IsRealized(Bc.timewindow)
      << ", topmost " << TopmostViewable();
  char twId[32];
  snprintf(twId, sizeof twId, "0x%lx", tw);
  int named = 0;
  for (const auto& n : gui_test::WindowTree(gBase->display()))
    named += n.name == "\"krelTimewindow\"" && n.parent == -1 && n.id == twId;
  EXPECT_EQ(named, 1);
  Box t = BoxOf(tw);
  DragPointer(t.x + 10, t.y + 10, t.x + 710, t.y + 30);
  ASSERT_TRUE(PumpUntil([&] {
    Box now = BoxOf(tw);
    return now.x == t.x + 700 && now.y == t.y + 20;
  }, 5000)) << BoxOf(tw).x << "," << BoxOf(tw).y;

  // A click on the replay: the dialog appears there, inside its decoration.
  // (Low enough on the screen for the decoration's lower corners to stay on it.)
  Widget decoration = InFront()->decorationShell;
  int clickX = 10, clickY = std::max(0, kScreenH - DialogShellSize().h - 80);
  ClickAt(clickX, clickY);
  Window decorationWindow = 0, holder = 0;
  ASSERT_TRUE(PumpUntil([&] {
    if (!XtIsRealized(decoration)) return false;
    decorationWindow = XtWindow(decoration);
    holder = XtWindow(InFront()->holder);
    Box d = BoxOf(decorationWindow);
    return d.viewable && d.x == clickX && d.y == clickY && Children(holder).size() == 1 &&
           DialogShellSize().viewable;
  })) << BoxOf(decorationWindow).x << "," << BoxOf(decorationWindow).y << " viewable "
       << BoxOf(decorationWindow).viewable << ", dialog viewable " << DialogShellSize().viewable
       << ", in the holder " << Children(holder).size();
  Window dialogOnBase = Children(holder)[0];
  EXPECT_EQ(BoxOf(dialogOnBase).w, DialogShellSize().w);
  EXPECT_EQ(BoxOf(dialogOnBase).h, DialogShellSize().h);
  EXPECT_TRUE(BoxOf(dialogOnBase).viewable);
  int decorations = 0;
  for (const auto& n : gui_test::WindowTree(gBase->display()))
    decorations += n.name == "\"playbackDecoration\"" && n.parent == -1;
  EXPECT_EQ(decorations, 1);

  BrantControl_PauseButtonPressed(Dialog0());
  ASSERT_EQ(BrantControl_GetState(), Bc_Paused);

  // Another window raised over it is undone by the next periodic raise.
  XSetWindowAttributes a = {};
  a.override_redirect = True;
  Window cover = XCreateWindow(gR, DefaultRootWindow(gR), 0, 0, kScreenW, kScreenH, 0, CopyFromParent,
                               InputOutput, CopyFromParent, CWOverrideRedirect, &a);
  XMapRaised(gR, cover);
  XSync(gR, False);
  ASSERT_EQ(TopmostViewable(), cover);
  // The decoration is raised every 3 s; the slack is for a loaded machine.
  EXPECT_TRUE(PumpUntil([&] { return StackPosition(decorationWindow) > StackPosition(cover); }, 6000));
  XDestroyWindow(gR, cover);
  XSync(gR, False);

  // The lower-right corner dragged far up and left: the dialog stops at 100 x 70.
  Box corner = BoxOf(XtWindow(InFront()->corners[BrantCorner_LowerRight]));
  Box d0 = BoxOf(decorationWindow);
  DragPointer(corner.x + corner.w / 2, corner.y + corner.h / 2, d0.x + 2, d0.y + 2);
  ASSERT_TRUE(PumpUntil([&] {
    Box shell = DialogShellSize(), onBase = BoxOf(dialogOnBase);
    return shell.w == 100 && shell.h == 70 && onBase.w == 100 && onBase.h == 70;
  }, 10000)) << DialogShellSize().w << "x" << DialogShellSize().h << " on the base "
             << BoxOf(dialogOnBase).w << "x" << BoxOf(dialogOnBase).h;
  EXPECT_EQ(BoxOf(decorationWindow).x, d0.x);  // a right corner does not move it
  EXPECT_EQ(BoxOf(decorationWindow).y, d0.y);

  // A close request: the dialog goes back into the proxy, unmapped; the decoration goes.
  Window dialogWindow = XtWindow(Dialog0()->shell);
  SendWmDeleteWindow(gProxy->display(), dialogWindow);
  ASSERT_TRUE(PumpUntil([&] {
    return !Dialog0()->mapped && !XtIsRealized(decoration) && !InFront()->placement.reparented;
  }, 10000));
  PumpFor(200);
  XWindowAttributes shellAttributes;
  ASSERT_TRUE(XGetWindowAttributes(dialogDisplay, dialogWindow, &shellAttributes));
  EXPECT_EQ(shellAttributes.map_state, IsUnmapped);
  for (const auto& n : gui_test::WindowTree(gBase->display()))
    EXPECT_NE(n.name, "\"playbackDecoration\"");
  EXPECT_EQ(BrantControl_GetState(), Bc_Paused);

  // On to the end: the popup's base window in the middle of the screen, gone with OK.
  BrantControl_NewSpeedFactor(8.0f, nullptr);
  BrantControl_PlayButtonPressed(Dialog0());
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_EndOfPlaybackPopup; })) << Message();
  Window base = InFront()->popupBaseWindow;
  ASSERT_TRUE(PumpUntil([&] { return base && BoxOf(base).viewable && Children(base).size() == 1; }, 5000));
  Box b = BoxOf(base);
  EXPECT_EQ(b.x, (kScreenW - b.w) / 2);
  EXPECT_EQ(b.y, (kScreenH - b.h) / 2);
  EXPECT_GT(StackPosition(base), StackPosition(BrantControl_BackgroundWindows()[0]));
  Widget box = Dialog0()->popupAtEndOfPlayback;
  Widget ok = XmMessageBoxGetChild(box, XmDIALOG_OK_BUTTON);
  // The OK gadget's place in the popup's shell, which sits at (0, 0) of the base window.
  Box inBox = WidgetBox(ok);
  int okX = 0, okY = 0;
  Window child;
  XTranslateCoordinates(dialogDisplay, XtWindow(box), XtWindow(XtParent(box)), inBox.x + inBox.w / 2,
                        inBox.y + inBox.h / 2, &okX, &okY, &child);
  ClickAt(b.x + okX, b.y + okY);
  ASSERT_TRUE(PumpUntil([&] { return BrantControl_GetState() == Bc_FileSelected; })) << Message();
  EXPECT_FALSE(BoxOf(base).viewable);
  EXPECT_FALSE(KvPlayTimewindow_IsRealized(Bc.timewindow));

  // Once more, ended by Stop: the time window goes with it.
  BrantControl_PlayButtonPressed(Dialog0());
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_Playing; })) << Message();
  ASSERT_TRUE(PumpUntil([&] {
    return KvPlayTimewindow_IsRealized(Bc.timewindow) && BoxOf(XtWindow(Bc.timewindow->shell)).viewable;
  }, 5000));
  BrantControl_BreakButtonPressed(Dialog0());
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_FileSelected; })) << Message();
  EXPECT_FALSE(KvPlayTimewindow_IsRealized(Bc.timewindow));
  for (const auto& n : gui_test::WindowTree(gBase->display())) EXPECT_NE(n.name, "\"krelTimewindow\"");
}

TEST(KrelGuiDecoration, CornerDragsKeepTheDialogAtLeast100By70) {
  struct {
    BrantDecorationCorner corner;
    int dx, dy;
    int shiftX, shiftY, changeW, changeH;
  } cases[] = {
      // Dialog 400 x 300 at the press.
      {BrantCorner_LowerRight, 50, 20, 0, 0, 50, 20},
      {BrantCorner_LowerRight, -1000, -1000, 0, 0, -300, -230},
      {BrantCorner_LowerLeft, -30, 10, -30, 0, 30, 10},
      {BrantCorner_LowerLeft, 1000, -1000, 300, 0, -300, -230},
      {BrantCorner_UpperLeft, 1000, 1000, 300, 230, -300, -230},
      {BrantCorner_UpperLeft, 300, 230, 300, 230, -300, -230},
      {BrantCorner_UpperRight, -10, -40, 0, -40, -10, 40},
      {BrantCorner_UpperRight, -1000, 231, 0, 230, -300, -230},
  };
  for (const auto& c : cases) {
    int sx = -1, sy = -1, cw = -1, ch = -1;
    BrantDecoration_CornerDrag(c.corner, c.dx, c.dy, 400, 300, &sx, &sy, &cw, &ch);
    EXPECT_EQ(std::vector<int>({sx, sy, cw, ch}), std::vector<int>({c.shiftX, c.shiftY, c.changeW, c.changeH}))
        << "corner " << c.corner << " by " << c.dx << "," << c.dy;
  }
}

}  // namespace
