// The status popup of a real krel-proxy: recording sessions started and finished by a
// control client make it appear on the real display with their texts, and OK closes it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <X11/extensions/XTest.h>

#include <string>

#include "Rec/control/client/XScribCtrl.h"
#include "Rec/proxy/ProxyFixture.h"
#include "Rec/proxy/XTestClient.h"

using krel_test::Proxy;
using krel_test::TempDir;
using krel_test::XConn;
using krel_test::Xvfb;

namespace {

// The popup: the one override-redirect child of the real root.
Window PopupWindow(Display* dpy) {
  Window root, parent, *children = nullptr, found = None;
  unsigned n = 0;
  XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n);
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(dpy, children[i], &a) && a.override_redirect) found = children[i];
  }
  if (children) XFree(children);
  return found;
}

int MapState(Display* dpy, Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(dpy, w, &a) ? a.map_state : -1;
}

TEST(PopupOfTheProxy, ShowsFailuresAndRestartsOfRecordingAndGoesWithOK) {
  TempDir tmp;
  Xvfb real("800x600x24");
  mkdir((tmp / "exists").c_str(), 0755);
  Proxy proxy({"-display", real.display(), "-error-popup"}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  XConn r(real.display()), c(proxy.display());
  ASSERT_NE(r.dpy, nullptr);
  ASSERT_NE(c.dpy, nullptr);
  Window w = None;
  ASSERT_TRUE(krel_test::WaitFor([&] { return (w = PopupWindow(r.dpy)) != None; })) << proxy.errors();
  EXPECT_EQ(MapState(r.dpy, w), IsUnmapped);

  uint32_t s = XScribCtrl_CreateRecordingSession(c.dpy, 0);
  ASSERT_NE(s, 0u);
  // A new recording into a directory that exists fails.
  XScribCtrl_StartRecording(c.dpy, s, (tmp / "exists").c_str(), 0, 0, 0, 0, 0, 0);
  XSync(c.dpy, False);
  ASSERT_TRUE(krel_test::WaitFor([&] { return MapState(r.dpy, w) == IsViewable; })) << proxy.errors();
  XWindowAttributes a;
  XGetWindowAttributes(r.dpy, w, &a);
  EXPECT_EQ(a.x, 255);
  EXPECT_EQ(a.y, 188);
  EXPECT_EQ(a.width, 280);
  EXPECT_EQ(a.height, 215);
  EXPECT_EQ(a.border_width, 5);

  // A good start: "Recording Restarted" with its OK button, which closes the popup.
  XScribCtrl_StartRecording(c.dpy, s, (tmp / "rec").c_str(), 0, 0, 0, 0, 0, 0);
  XSync(c.dpy, False);
  Window button = None;
  ASSERT_TRUE(krel_test::WaitFor([&] {
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    XQueryTree(r.dpy, w, &root, &parent, &children, &n);
    if (n == 1) button = children[0];
    if (children) XFree(children);
    return button != None && MapState(r.dpy, button) == IsViewable;
  })) << proxy.errors();
  Window child;
  int bx = 0, by = 0;
  XTranslateCoordinates(r.dpy, button, DefaultRootWindow(r.dpy), 10, 10, &bx, &by, &child);
  XTestFakeMotionEvent(r.dpy, 0, bx, by, 0);
  XTestFakeButtonEvent(r.dpy, 1, True, 0);
  XTestFakeButtonEvent(r.dpy, 1, False, 0);
  XSync(r.dpy, False);
  EXPECT_TRUE(krel_test::WaitFor([&] { return MapState(r.dpy, w) == IsUnmapped; }));

  // Stopped by request: shown again.
  XScribCtrl_FinishRecording(c.dpy, s);
  XSync(c.dpy, False);
  EXPECT_TRUE(krel_test::WaitFor([&] { return MapState(r.dpy, w) == IsViewable; })) << proxy.errors();
}

}  // namespace
