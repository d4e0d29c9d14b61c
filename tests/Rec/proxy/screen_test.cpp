// Proxy screens: visuals taken from the real screen, the placement of the
// screens' windows on the real server, and the screen saver.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ProxyFixture.h"
#include "XTestClient.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using krel_test::Proxy;
using krel_test::TempDir;
using krel_test::Xvfb;

namespace {

using Conn = krel_test::XConn;

using krel_test::Children;

int MapState(Display* dpy, Window w) {
  XWindowAttributes a = {};
  XGetWindowAttributes(dpy, w, &a);
  return a.map_state;
}

// The map state of w on the real server (real) once it has carried out what the
// proxy did for its clients' requests so far.
int MapStateThroughProxy(Display* proxy, Display* real, Window w) {
  krel_test::SyncThroughProxy(proxy, real);
  return MapState(real, w);
}

// The core attributes a client can tell visuals apart by.
std::tuple<int, int, unsigned long, unsigned long, unsigned long, int, int> CoreOf(
    const XVisualInfo& v) {
  return {v.c_class, v.depth, v.red_mask, v.green_mask, v.blue_mask, v.colormap_size,
          v.bits_per_rgb};
}

std::vector<XVisualInfo> VisualsOf(Display* dpy, int screen) {
  XVisualInfo tmpl = {};
  tmpl.screen = screen;
  int n = 0;
  XVisualInfo* list = XGetVisualInfo(dpy, VisualScreenMask, &tmpl, &n);
  std::vector<XVisualInfo> out(list, list + n);
  if (list) XFree(list);
  return out;
}

// Xvfb lists many visuals that differ only in what GLX makes of them; the
// proxy offers each kind once (DirectColor too), and its default visual
// is of the real default's kind.
TEST(ProxyScreen, IdenticalRealVisualsBecomeOne) {
  TempDir tmp;
  Xvfb real("800x600x24");
  // The proxy's own GLX adds a visual per GL configuration, as Xvfb's does;
  // the mirrored real visuals are what this test looks at.
  Proxy proxy({"-display", real.display(), "-extension", "GLX"}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Conn r(real.display()), p(proxy.display());
  ASSERT_TRUE(r.dpy && p.dpy);
  std::set<decltype(CoreOf({}))> realKinds, proxyKinds;
  std::vector<XVisualInfo> realVisuals = VisualsOf(r.dpy, 0), proxyVisuals = VisualsOf(p.dpy, 0);
  for (const auto& v : realVisuals) realKinds.insert(CoreOf(v));
  for (const auto& v : proxyVisuals)
    EXPECT_TRUE(proxyKinds.insert(CoreOf(v)).second) << "visual 0x" << std::hex << v.visualid;
  EXPECT_EQ(proxyKinds, realKinds);
  if (realVisuals.size() == realKinds.size())
    GTEST_SKIP() << "this Xvfb lists no identical visuals";

  XVisualInfo realDefault = {}, proxyDefault = {};
  for (const auto& v : realVisuals)
    if (v.visual == DefaultVisual(r.dpy, 0)) realDefault = v;
  for (const auto& v : proxyVisuals)
    if (v.visual == DefaultVisual(p.dpy, 0)) proxyDefault = v;
  EXPECT_EQ(CoreOf(proxyDefault), CoreOf(realDefault));
}

// The screens' top-level windows lie diagonally apart, by (width + height) / 32
// per screen number, so that on one real screen none hides another entirely. Their
// border is the one -bw gives; without it 1 where a window fits on its real screen with
// it, and none where it reaches an edge (there a border would shift the picture and
// cut its last row and column).
TEST(ProxyScreen, TopLevelWindowsPlacedWithTheirBorder) {
  struct Row {
    std::vector<std::string> args;
    int width, height, x, y;
    int border[2];  // on screens 0 and 1
  };
  const Row rows[] = {
      {{}, 800, 600, 0, 0, {0, 0}},
      {{"-geometry", "400x300+20+20"}, 400, 300, 20, 20, {1, 1}},
      {{"-geometry", "400x300+0+20"}, 400, 300, 0, 20, {0, 1}},
      {{"-bw", "0"}, 800, 600, 0, 0, {0, 0}},
      {{"-bw", "3"}, 800, 600, 0, 0, {3, 3}},
      {{"-bw", "1", "-geometry", "400x300+20+20"}, 400, 300, 20, 20, {1, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    TempDir tmp;
    Xvfb real("800x600x24", {"-screen", "1", "800x600x24"});
    std::vector<std::string> args = {"-display", real.display()};
    args.insert(args.end(), row.args.begin(), row.args.end());
    Proxy proxy(args, tmp / "err");
    ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
    Conn r(real.display());
    ASSERT_TRUE(r.dpy);
    for (int s : {0, 1}) {
      std::vector<Window> top = Children(r.dpy, RootWindow(r.dpy, s));
      ASSERT_EQ(top.size(), 1u) << "screen " << s;
      XWindowAttributes a = {};
      XGetWindowAttributes(r.dpy, top[0], &a);
      const int d = s * (row.width + row.height) / 32;
      EXPECT_EQ(a.x, row.x + d) << "screen " << s;
      EXPECT_EQ(a.y, row.y + d) << "screen " << s;
      EXPECT_EQ(a.border_width, row.border[s]) << "screen " << s;
      EXPECT_EQ(a.width, row.width);
    }
  }
}

// A proxy screen as large as the real screen, or placed at its corner, shows every
// pixel where it was drawn: its first and its last pixel land on the real screen at the
// same place. A border given with -bw is kept, and shifts the picture by its width.
TEST(ProxyScreen, AScreenAtTheRealScreensEdgeShowsEveryPixel) {
  struct Row {
    std::vector<std::string> args;
    int width, height, shift;
  } rows[] = {
      {{}, 800, 600, 0},
      {{"-geometry", "800x600+0+0"}, 800, 600, 0},
      {{"-geometry", "300x200+0+0"}, 300, 200, 0},
      {{"-geometry", "300x200+0+0", "-bw", "2"}, 300, 200, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    TempDir tmp;
    Xvfb real("800x600x24");
    std::vector<std::string> args = {"-display", real.display()};
    args.insert(args.end(), row.args.begin(), row.args.end());
    Proxy proxy(args, tmp / "err");
    ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
    Conn r(real.display()), p(proxy.display());
    ASSERT_TRUE(r.dpy && p.dpy);
    ASSERT_EQ(DisplayWidth(p.dpy, 0), row.width);
    ASSERT_EQ(DisplayHeight(p.dpy, 0), row.height);
    GC gc = XCreateGC(p.dpy, DefaultRootWindow(p.dpy), 0, nullptr);
    XSetForeground(p.dpy, gc, 0xff0000);
    XFillRectangle(p.dpy, DefaultRootWindow(p.dpy), gc, 0, 0, 1, 1);
    XSetForeground(p.dpy, gc, 0x00ff00);
    XFillRectangle(p.dpy, DefaultRootWindow(p.dpy), gc, row.width - 1, row.height - 1, 1, 1);
    XFreeGC(p.dpy, gc);
    XSync(p.dpy, False);
    auto Pixel = [&](int x, int y) {
      XImage* i = XGetImage(r.dpy, DefaultRootWindow(r.dpy), x, y, 1, 1, AllPlanes, ZPixmap);
      unsigned long v = i ? XGetPixel(i, 0, 0) & 0xffffff : ~0ul;
      if (i) XDestroyImage(i);
      return v;
    };
    const int x0 = row.shift, x1 = row.shift + row.width - 1, y1 = row.shift + row.height - 1;
    EXPECT_TRUE(krel_test::WaitFor([&] { return Pixel(x0, x0) == 0xff0000; })) << std::hex << Pixel(x0, x0);
    EXPECT_TRUE(krel_test::WaitFor([&] { return Pixel(x1, y1) == 0x00ff00; })) << std::hex << Pixel(x1, y1);
  }
}

// The proxy screen's size in millimetres is the real screen's resolution
// applied to the proxy's size in pixels.
TEST(ProxyScreen, MillimetresFollowTheRealResolution) {
  TempDir tmp;
  Xvfb real("800x600x24", {"-dpi", "50"});
  Proxy proxy({"-display", real.display(), "-geometry", "400x300"}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Conn r(real.display()), p(proxy.display());
  ASSERT_TRUE(r.dpy && p.dpy);
  ASSERT_EQ(DisplayWidth(p.dpy, 0), 400);
  EXPECT_EQ(DisplayWidthMM(p.dpy, 0), 400 * DisplayWidthMM(r.dpy, 0) / 800);
  EXPECT_EQ(DisplayHeightMM(p.dpy, 0), 300 * DisplayHeightMM(r.dpy, 0) / 600);
  EXPECT_NE(DisplayWidthMM(p.dpy, 0), DisplayWidthMM(r.dpy, 0));
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  int whileActive;  // map state of the proxy's saver window after "xset s activate"
};

class ProxyScreenSaver : public ::testing::TestWithParam<Case> {};

TEST_P(ProxyScreenSaver, XsetShowsAndHidesTheSaverWindow) {
  const Case& c = GetParam();
  TempDir tmp;
  Xvfb real("800x600x24");
  std::vector<std::string> args = {"-display", real.display()};
  args.insert(args.end(), c.args.begin(), c.args.end());
  Proxy proxy(args, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Conn r(real.display()), p(proxy.display());
  ASSERT_TRUE(r.dpy && p.dpy);

  // On the real server: the proxy's top-level window, in it the default
  // window, and in that the proxy root's window and the saver, the one
  // window there that is not mapped.
  std::vector<Window> top = Children(r.dpy, DefaultRootWindow(r.dpy));
  ASSERT_EQ(top.size(), 1u);
  std::vector<Window> def = Children(r.dpy, top[0]);
  ASSERT_EQ(def.size(), 1u);
  std::vector<Window> unmapped;
  for (Window w : Children(r.dpy, def[0]))
    if (MapState(r.dpy, w) == IsUnmapped) unmapped.push_back(w);
  ASSERT_EQ(unmapped.size(), 1u);
  const Window saver = unmapped[0];

  std::string err;
  ASSERT_EQ(krel_test::Run({"xset", "-display", proxy.display(), "s", "activate"}, nullptr, &err), 0)
      << err;
  EXPECT_EQ(MapStateThroughProxy(p.dpy, r.dpy, saver), c.whileActive);
  if (c.whileActive == IsViewable) {
    std::vector<Window> now = Children(r.dpy, def[0]);
    EXPECT_EQ(now.back(), saver) << "the saver is raised above the proxy's windows";
  }

  ASSERT_EQ(krel_test::Run({"xset", "-display", proxy.display(), "s", "reset"}, nullptr, &err), 0)
      << err;
  EXPECT_EQ(MapStateThroughProxy(p.dpy, r.dpy, saver), IsUnmapped);
  EXPECT_EQ(proxy.errors().find("X error"), std::string::npos) << proxy.errors();
}

INSTANTIATE_TEST_SUITE_P(Modes, ProxyScreenSaver,
                         ::testing::Values(Case{"ProxySaver", {}, IsViewable},
                                           Case{"SoftwareSaver", {"-sss"}, IsUnmapped}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
