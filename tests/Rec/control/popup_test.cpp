// The status popup on a plain Xvfb, with the proxy core replaced by a fake: the test
// reports recording events to it, pumps the real display's events into its handler as
// the proxy's event loop would, and reads its window and pixels back.
#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>

#include <string>
#include <vector>

#include "Rec/control/KSErrorPopup.h"
#include "Rec/control/KSProxyGuiDraw.h"
#include "Rec/proxy/XTestClient.h"
#include "support/TestSupport.h"

#include <X11/Xutil.h>

using krel_test::Xvfb;

namespace {
// The fake core and the fixture share these globals: SetUp points gDisplay at the test's own
// connection, the popup code reaches the display and registers its event handler through the
// KSProxyGuiCore functions below, and Pump feeds that handler by hand. A test therefore sees the
// popup react only after a Pump.
Display* gDisplay = nullptr;
KSProxyGuiEventHandler gHandler = nullptr;
// Read through KSProxyGuiCore_AutoStartRequested. It outlives a test, so a test that sets it has
// to clear it again.
bool gAutoStart = false;
}  // namespace

extern "C" {
Display* KSProxyGuiCore_Display(void) { return gDisplay; }
int KSProxyGuiCore_ScreenColormap(int screen, Colormap* real, int* visual_class) {
  *real = DefaultColormap(gDisplay, screen);
  *visual_class = DefaultVisual(gDisplay, screen)->c_class;
  return 1;
}
// Allocates from the real default colormap, so the pixels read back from the screen can be
// compared with plain RGB values such as 0xff0000.
int KSProxyGuiCore_FakeAllocColor(int screen, XColor* color) {
  return XAllocColor(gDisplay, DefaultColormap(gDisplay, screen), color);
}
void KSProxyGuiCore_FakeFreeColor(int, unsigned long) {}
int KSProxyGuiCore_ScreenShowsColormap(int, void*) { return 0; }
int KSProxyGuiCore_NumScreens(void) { return 1; }
void KSProxyGuiCore_AddEventHandler(KSProxyGuiEventHandler handler, void*) { gHandler = handler; }
int KSProxyGuiCore_AutoStartRequested(void) { return gAutoStart; }
void KSProxyGuiCore_FollowRecordingSessions(void) {}
}

namespace {

class Popup : public ::testing::Test {
 protected:
  void SetUp() override {
    conn = std::make_unique<krel_test::XConn>(real.display());
    ASSERT_NE(conn->dpy, nullptr);
    gDisplay = conn->dpy;
  }
  void TearDown() override { gDisplay = nullptr; }

  // Hands the events that came within ms to the popup, as the proxy's loop does; the
  // wait runs its whole time.
  void Pump(int ms = 300) {
    (void)krel_test::WaitFor(
        [&] {
          // XSync sends the popup's buffered requests and waits until the server has handled them,
          // so the events they cause are in the queue before XPending looks.
          XSync(gDisplay, False);
          while (XPending(gDisplay)) {
            XEvent ev;
            XNextEvent(gDisplay, &ev);
            if (gHandler) gHandler(gDisplay, nullptr, &ev, nullptr);
          }
          return false;
        },
        ms);
  }
  // The popup: the one override-redirect child of the root.
  Window PopupWindow() {
    Window root, parent, *children = nullptr, found = None;
    unsigned n = 0;
    XQueryTree(gDisplay, DefaultRootWindow(gDisplay), &root, &parent, &children, &n);
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(gDisplay, children[i], &a) && a.override_redirect) found = children[i];
    }
    // XQueryTree leaves children null when the root has none.
    if (children) XFree(children);
    return found;
  }
  XWindowAttributes Attributes(Window w) {
    XWindowAttributes a;
    XGetWindowAttributes(gDisplay, w, &a);
    return a;
  }
  // Takes root coordinates. An image of the root includes the visible windows on it, so this also
  // reads the popup's border and contents.
  unsigned long RootPixel(int x, int y) {
    XImage* im = XGetImage(gDisplay, DefaultRootWindow(gDisplay), x, y, 1, 1, AllPlanes, ZPixmap);
    unsigned long p = XGetPixel(im, 0, 0);
    XDestroyImage(im);
    return p;
  }
  // The motion comes first because the server gives a button press to the window under the
  // pointer. The final Pump lets the popup's handler act before the caller checks anything.
  void Click(int x, int y) {
    XTestFakeMotionEvent(gDisplay, 0, x, y, 0);
    XTestFakeButtonEvent(gDisplay, 1, True, 0);
    XTestFakeButtonEvent(gDisplay, 1, False, 0);
    Pump();
  }

  // Declared before conn, so it is destroyed after it: the connection closes while its server
  // still runs.
  Xvfb real{"800x600x24"};
  std::unique_ptr<krel_test::XConn> conn;
};

// Drives one popup through a chain of states, where each report is judged against the state the
// former one left, so the steps cannot be reordered. The positions hold for the 800x600 screen
// only.
TEST_F(Popup, FollowsTheRecordingWithItsTextsAndGoesWithOK) {
  KvError err = nullptr;
  KSErrorPopup_Init(&err);
  KSErrorPopup_SetWindowSize(280, 215);
  KSErrorPopup_Start(&err);
  Pump();
  Window w = PopupWindow();
  ASSERT_NE(w, None);
  EXPECT_EQ(Attributes(w).map_state, IsUnmapped) << "shown only after the first report";
  EXPECT_EQ(KSErrorPopup_GetState(), KSErrorPopup_StartupWithoutAutostart);

  KSErrorPopup_IndicateRecordingNotStarted(34);  // RecDirAlreadyExists
  Pump();
  XWindowAttributes a = Attributes(w);
  EXPECT_EQ(a.map_state, IsViewable);
  // Centred with its border: 800 - (280 + 2 * 5) leaves 510, half of which is 255. Vertically 600
  // - 225 leaves 375, and the half of 187.5 is expected as 188.
  EXPECT_EQ(a.x, 255);
  EXPECT_EQ(a.y, 188);
  EXPECT_EQ(a.width, 280);
  EXPECT_EQ(a.height, 215);
  EXPECT_EQ(a.border_width, 5);
  // The border covers x 255 to 259 and y 188 to 192, and the inside starts at 260,193. This point
  // is two pixels into the border, the next one two pixels into the background.
  EXPECT_EQ(RootPixel(257, 190), 0xff0000u) << "red border";
  EXPECT_EQ(RootPixel(262, 195), 0xffffffu) << "white background";
  EXPECT_EQ(KSErrorPopup_GetState(), KSErrorPopup_RecordingNotStartedDueToError);
  // The installed film image, centred 10 pixels below the top, and some text.
  EXPECT_EQ(RootPixel(260 + (280 - 48) / 2 + 5, 193 + 10 + 12), 0xa0c8f0u);
  XImage* inside = XGetImage(gDisplay, w, 0, 60, 280, 100, AllPlanes, ZPixmap);
  int black = 0;
  // Each comparison adds 1 for a black pixel. Rows 60 to 159 of the window are searched, and a
  // count is enough because the exact glyphs depend on the font.
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 280; ++x) black += XGetPixel(inside, x, y) == 0;
  XDestroyImage(inside);
  EXPECT_GT(black, 50) << "the state's text and the reason";
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  XQueryTree(gDisplay, w, &root, &parent, &children, &n);
  ASSERT_EQ(n, 1u);
  Window button = children[0];
  XFree(children);
  EXPECT_EQ(Attributes(button).map_state, IsUnmapped) << "forced visible: no button";

  // A second failure changes nothing; a good start restarts with the button.
  KSErrorPopup_IndicateRecordingNotStarted(34);
  EXPECT_EQ(KSErrorPopup_GetState(), KSErrorPopup_RecordingNotStartedDueToError);
  KSErrorPopup_IndicateRecordingStarted();
  Pump();
  EXPECT_EQ(KSErrorPopup_GetState(), KSErrorPopup_RecordingRestarted);
  XWindowAttributes b = Attributes(button);
  EXPECT_EQ(b.map_state, IsViewable);
  // Starting it again while recording changes nothing.
  KSErrorPopup_IndicateRecordingNotStarted(1);
  EXPECT_EQ(KSErrorPopup_GetState(), KSErrorPopup_RecordingRestarted);

  // A window's x and y give the outer corner of its border, relative to the inside of its parent.
  // So both borders are added, the popup's 5 and the button's own, and 5 more to land within the
  // button.
  Click(255 + 5 + b.x + b.border_width + 5, 188 + 5 + b.y + b.border_width + 5);
  EXPECT_FALSE(KSErrorPopup_IsVisible());
  EXPECT_EQ(Attributes(w).map_state, IsUnmapped);

  KSErrorPopup_IndicateRecordingFinished(0);
  Pump();
  EXPECT_EQ(KSErrorPopup_GetState(), KSErrorPopup_RecordingStoppedDueToUserRequest);
  EXPECT_EQ(Attributes(w).map_state, IsViewable);

  // Dragged far beyond the corner it stops at the screen's edge.
  XTestFakeMotionEvent(gDisplay, 0, 300, 200, 0);
  // Pressed at 40,7 inside the popup. The Pump after it lets the handler see the press before the
  // pointer moves.
  XTestFakeButtonEvent(gDisplay, 1, True, 0);
  Pump(100);
  XTestFakeMotionEvent(gDisplay, 0, 799, 599, 0);
  Pump(100);
  XTestFakeButtonEvent(gDisplay, 1, False, 0);
  Pump();
  a = Attributes(w);
  // The outer size counts, with two borders of 5: 800 - 290 = 510 and 600 - 225 = 375.
  EXPECT_EQ(a.x, 800 - 280 - 10);
  EXPECT_EQ(a.y, 600 - 215 - 10);
}

// The counterpart of the test above: a good start keeps the popup hidden here, and a finish with a
// nonzero code brings it up as an error.
TEST_F(Popup, WithAutoStartItStaysHiddenUntilSomethingGoesWrong) {
  // Set before Init and Start, as the state checked right after Start already depends on it.
  gAutoStart = true;
  KvError err = nullptr;
  KSErrorPopup_Init(&err);
  KSErrorPopup_Start(&err);
  EXPECT_EQ(KSErrorPopup_GetState(), KSErrorPopup_StartupWithAutostart);
  KSErrorPopup_IndicateRecordingStarted();
  Pump();
  EXPECT_EQ(KSErrorPopup_GetState(), KSErrorPopup_RecordingStartedWithAutostart);
  EXPECT_FALSE(KSErrorPopup_IsVisible());
  KSErrorPopup_IndicateRecordingFinished(7);
  Pump();
  EXPECT_EQ(KSErrorPopup_GetState(), KSErrorPopup_RecordingStoppedDueToError);
  EXPECT_TRUE(KSErrorPopup_IsVisible());
  gAutoStart = false;
}

}  // namespace
