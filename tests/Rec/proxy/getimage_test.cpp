// GetImage through the proxy reads the real server's pixels, for windows and
// pixmaps, and leaves no error behind on either side.
#include <gtest/gtest.h>

#include <string>

#include "ProxyFixture.h"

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
  XCloseDisplay(dpy);
  EXPECT_EQ(proxy.errors().find("X error"), std::string::npos) << proxy.errors();
}

}  // namespace
