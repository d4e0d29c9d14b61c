// XINERAMA of the proxy answers with the real server's monitor layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProxyFixture.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/panoramiXext.h>

using krel_test::Proxy;
using krel_test::TempDir;
using krel_test::Xvfb;

namespace {

struct Head {
  int x, y, w, h;
  bool operator==(const Head&) const = default;
};

struct Conn {
  explicit Conn(const std::string& name) : dpy(XOpenDisplay(name.c_str())) {}
  ~Conn() {
    if (dpy) XCloseDisplay(dpy);
  }
  Display* dpy;
};

std::vector<Head> Heads(Display* dpy) {
  int n = 0;
  std::vector<Head> heads;
  XineramaScreenInfo* info = XineramaQueryScreens(dpy, &n);
  for (int i = 0; i < n; i++)
    heads.push_back({info[i].x_org, info[i].y_org, info[i].width, info[i].height});
  if (info) XFree(info);
  return heads;
}

int gLastError;
int RememberError(Display*, XErrorEvent* e) {
  gLastError = e->error_code;
  return 0;
}

TEST(ProxyXinerama, ReflectsTheRealLayout) {
  TempDir tmp;
  Xvfb real("1024x768x24", {"-screen", "1", "800x600x24", "+xinerama"});
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Conn r(real.display()), p(proxy.display());
  ASSERT_TRUE(r.dpy && p.dpy);

  int ev, er;
  ASSERT_TRUE(XineramaQueryExtension(p.dpy, &ev, &er));
  EXPECT_TRUE(XineramaIsActive(p.dpy));
  // Where Xvfb puts its second screen is its own business; the sizes are ours.
  const std::vector<Head> want = Heads(r.dpy);
  ASSERT_EQ(want.size(), 2u);
  EXPECT_EQ(want[0].w, 1024);
  EXPECT_EQ(want[1].h, 600);
  EXPECT_EQ(Heads(p.dpy), want);

  int major = 0, minor = 0;
  EXPECT_TRUE(XPanoramiXQueryVersion(p.dpy, &major, &minor));
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 1);

  Window root = DefaultRootWindow(p.dpy);
  XPanoramiXInfo info = {};
  EXPECT_TRUE(XPanoramiXGetState(p.dpy, root, &info));
  EXPECT_EQ(info.State, 1);
  EXPECT_TRUE(XPanoramiXGetScreenCount(p.dpy, root, &info));
  EXPECT_EQ(info.ScreenCount, 2);
  EXPECT_TRUE(XPanoramiXGetScreenSize(p.dpy, root, 1, &info));
  EXPECT_EQ(info.width, 800);
  EXPECT_EQ(info.height, 600);

  // A screen beyond the real count and a window that does not exist are
  // errors of the request, and the connection stays usable.
  XSetErrorHandler(RememberError);
  gLastError = 0;
  XPanoramiXGetScreenSize(p.dpy, root, 2, &info);
  XSync(p.dpy, False);
  EXPECT_EQ(gLastError, BadValue);
  gLastError = 0;
  XPanoramiXGetState(p.dpy, 0x1fffffff, &info);
  XSync(p.dpy, False);
  EXPECT_EQ(gLastError, BadWindow);
  XSetErrorHandler(nullptr);
  EXPECT_EQ(Heads(p.dpy), want);
  EXPECT_EQ(proxy.errors().find("X error"), std::string::npos) << proxy.errors();
}

// With -disablexineramaextension the proxy says Xinerama is not active,
// while the state of the real server is still told as it is.
TEST(ProxyXinerama, DisabledIsInactiveButTellsTheRealState) {
  TempDir tmp;
  Xvfb real("1024x768x24", {"-screen", "1", "800x600x24", "+xinerama"});
  Proxy proxy({"-display", real.display(), "-disablexineramaextension"}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Conn p(proxy.display());
  ASSERT_TRUE(p.dpy);
  EXPECT_FALSE(XineramaIsActive(p.dpy));
  XPanoramiXInfo info = {};
  EXPECT_TRUE(XPanoramiXGetState(p.dpy, DefaultRootWindow(p.dpy), &info));
  EXPECT_EQ(info.State, 1);
  EXPECT_EQ(Heads(p.dpy).size(), 2u);
}

TEST(ProxyXinerama, AbsentWithoutRealXinerama) {
  TempDir tmp;
  Xvfb real("800x600x24", {"-screen", "1", "640x480x24"});
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Conn p(proxy.display());
  ASSERT_TRUE(p.dpy);
  int ev, er;
  EXPECT_FALSE(XineramaQueryExtension(p.dpy, &ev, &er));
  EXPECT_EQ(ScreenCount(p.dpy), 2) << "two real screens without Xinerama: two proxy screens";
}

}  // namespace
