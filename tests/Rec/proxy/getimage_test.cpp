// GetImage through the proxy reads the real server's pixels, for windows and
// pixmaps, and leaves no error behind on either side.
#include <gtest/gtest.h>

#include <string>

#include "ProxyFixture.h"
#include "XTestClient.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using krel_test::Proxy;
using krel_test::TempDir;
using krel_test::Xvfb;

namespace {

int gErrors;
int CountError(Display*, XErrorEvent*) {
  ++gErrors;
  return 0;
}

TEST(ProxyGetImage, ReadsWhatWasDrawn) {
  TempDir tmp;
  Xvfb real;
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Display* dpy = XOpenDisplay(proxy.display().c_str());
  ASSERT_TRUE(dpy);
  XSetErrorHandler(CountError);
  gErrors = 0;
  int scr = DefaultScreen(dpy);
  Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, scr), 10, 10, 100, 80, 0, 0,
                                   WhitePixel(dpy, scr));
  XSelectInput(dpy, win, ExposureMask);
  XMapWindow(dpy, win);
  XEvent ev;
  XWindowEvent(dpy, win, ExposureMask, &ev);
  Pixmap pix = XCreatePixmap(dpy, win, 40, 30, DefaultDepth(dpy, scr));
  GC gc = XCreateGC(dpy, win, 0, nullptr);
  const unsigned long colours[] = {0x00ff0000, 0x000000ff};
  const Drawable targets[] = {win, pix};
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i == 0 ? "window" : "pixmap");
    XSetForeground(dpy, gc, colours[i]);
    XFillRectangle(dpy, targets[i], gc, 5, 5, 20, 10);
    XImage* img = XGetImage(dpy, targets[i], 0, 0, 40, 30, AllPlanes, ZPixmap);
    ASSERT_TRUE(img);
    EXPECT_EQ(XGetPixel(img, 5, 5) & 0xffffff, colours[i]);
    EXPECT_EQ(XGetPixel(img, 24, 14) & 0xffffff, colours[i]);
    EXPECT_NE(XGetPixel(img, 25, 15) & 0xffffff, colours[i]);
    XDestroyImage(img);
  }
  XSync(dpy, False);
  EXPECT_EQ(gErrors, 0);
  XFreeGC(dpy, gc);
  XCloseDisplay(dpy);
  EXPECT_EQ(proxy.errors().find("X error"), std::string::npos) << proxy.errors();
}

// The proxy's screen window as large as the real screen: with a border of 1 (-bw)
// the root's last column and row lie off the real screen, and a GetImage of the
// whole root (as xwd -root, xmag and screenshot tools make) shows what the real
// screen shows one pixel further right and down, the rest in the background.
TEST(ProxyGetImage, WholeRootOfAScreenAsLargeAsTheRealOne) {
  TempDir tmp;
  Xvfb real("320x240x24");
  Proxy proxy({"-display", real.display(), "-geometry", "320x240+0+0", "-bw", "1"}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Display* dpy = XOpenDisplay(proxy.display().c_str());
  Display* rdpy = XOpenDisplay(real.display().c_str());
  ASSERT_TRUE(dpy && rdpy);
  XSetErrorHandler(CountError);
  gErrors = 0;
  int scr = DefaultScreen(dpy);
  ASSERT_EQ(DisplayWidth(dpy, scr), 320);
  Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, scr), 0, 0, 320, 240, 0, 0, 0x00204060);
  XSelectInput(dpy, win, ExposureMask);
  XMapWindow(dpy, win);
  XEvent ev;
  XWindowEvent(dpy, win, ExposureMask, &ev);
  GC gc = XCreateGC(dpy, win, 0, nullptr);
  XSetForeground(dpy, gc, 0x00ff8000);
  XFillRectangle(dpy, win, gc, 300, 220, 20, 20);  // reaches the last column and row
  XSetForeground(dpy, gc, 0x000000ff);
  XFillRectangle(dpy, win, gc, 0, 0, 7, 5);
  XSync(dpy, False);

  XImage* shown = nullptr;
  XImage* got = nullptr;
  // The real server draws when the proxy has passed the requests on.
  ASSERT_TRUE(krel_test::WaitFor([&] {
    if (shown) XDestroyImage(shown);
    shown = XGetImage(rdpy, DefaultRootWindow(rdpy), 1, 1, 319, 239, AllPlanes, ZPixmap);
    return shown && (XGetPixel(shown, 300, 220) & 0xffffff) == 0x00ff8000;
  }));
  got = XGetImage(dpy, RootWindow(dpy, scr), 0, 0, 320, 240, AllPlanes, ZPixmap);
  ASSERT_TRUE(got);
  int differences = 0;
  for (int y = 0; y < 240; y++)
    for (int x = 0; x < 320; x++) {
      unsigned long want = x < 319 && y < 239 ? XGetPixel(shown, x, y) & 0xffffff : WhitePixel(dpy, scr) & 0xffffff;
      if ((XGetPixel(got, x, y) & 0xffffff) != want && differences++ < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << (XGetPixel(got, x, y) & 0xffffff)
                      << " instead of " << want;
    }
  EXPECT_EQ(differences, 0);
  EXPECT_EQ(XGetPixel(got, 0, 0) & 0xffffff, 0x000000ffu);
  EXPECT_EQ(XGetPixel(got, 318, 238) & 0xffffff, 0x00ff8000u);
  // A part wholly on the real screen is read as it always was.
  XImage* inner = XGetImage(dpy, RootWindow(dpy, scr), 2, 2, 10, 10, AllPlanes, ZPixmap);
  ASSERT_TRUE(inner);
  EXPECT_EQ(XGetPixel(inner, 4, 2) & 0xffffff, 0x000000ffu);
  EXPECT_EQ(XGetPixel(inner, 5, 3) & 0xffffff, 0x00204060u);
  XDestroyImage(inner);
  XDestroyImage(got);
  XDestroyImage(shown);
  XSync(dpy, False);
  EXPECT_EQ(gErrors, 0);
  XFreeGC(dpy, gc);
  XCloseDisplay(dpy);
  XCloseDisplay(rdpy);
  EXPECT_EQ(proxy.errors().find("X error"), std::string::npos) << proxy.errors();
}

}  // namespace
