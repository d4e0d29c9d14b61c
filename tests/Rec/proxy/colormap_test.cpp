// WM_COLORMAP_WINDOWS of the proxy's top-level window on the real server
// follows the colormap that the proxy's clients install: a window manager of
// the real server reads it to install that colormap.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ProxyFixture.h"
#include "XTestClient.h"

using krel_test::Proxy;
using krel_test::SyncThroughProxy;
using krel_test::TempDir;
using krel_test::Xvfb;

namespace {

// The top-level window of the proxy on the real server (found by its name).
Window TopLevel(Display* real, const char* name) {
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  Window found = None;
  XQueryTree(real, DefaultRootWindow(real), &root, &parent, &children, &n);
  for (unsigned i = 0; i < n && found == None; i++) {
    char* wmName = nullptr;
    if (XFetchName(real, children[i], &wmName) && wmName && std::string(wmName) == name)
      found = children[i];
    if (wmName) XFree(wmName);
  }
  if (children) XFree(children);
  return found;
}

std::vector<Window> ColormapWindows(Display* real, Window top) {
  Window* list = nullptr;
  int n = 0;
  std::vector<Window> out;
  if (XGetWMColormapWindows(real, top, &list, &n)) out.assign(list, list + n);
  if (list) XFree(list);
  return out;
}

Colormap ColormapOf(Display* dpy, Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(dpy, w, &a) ? a.colormap : None;
}

// Counts the PropertyNotify events of WM_COLORMAP_WINDOWS queued on real.
int ColormapWindowsChanges(Display* real) {
  Atom atom = XInternAtom(real, "WM_COLORMAP_WINDOWS", False);
  int count = 0;
  XSync(real, False);
  XEvent ev;
  while (XCheckTypedEvent(real, PropertyNotify, &ev))
    if (ev.xproperty.atom == atom) count++;
  return count;
}

TEST(ProxyColormapWindows, FollowTheInstalledColormapAndAreSentOnlyWhenChanged) {
  TempDir tmp;
  Xvfb real("640x480x8");
  Proxy proxy({"-display", real.display(), "-name", "cmapwin"}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Display* r = XOpenDisplay(real.display().c_str());
  Display* p = XOpenDisplay(proxy.display().c_str());
  ASSERT_TRUE(r && p);
  ASSERT_EQ(DefaultVisual(p, 0)->c_class, PseudoColor);
  Window top = TopLevel(r, "cmapwin");
  ASSERT_NE(top, None);

  // At first the proxy's root window (its default colormap) is listed,
  // followed by the top-level window itself.
  std::vector<Window> initial = ColormapWindows(r, top);
  ASSERT_EQ(initial.size(), 2u);
  EXPECT_EQ(initial[1], top);
  Colormap defaultNative = ColormapOf(r, top);
  EXPECT_EQ(ColormapOf(r, initial[0]), defaultNative);

  XSelectInput(r, top, PropertyChangeMask);
  XSync(r, False);

  // Windows that change nothing about the list send nothing.
  XSetWindowAttributes attrs = {};
  attrs.colormap = DefaultColormap(p, 0);
  Window plain = XCreateWindow(p, DefaultRootWindow(p), 10, 10, 50, 50, 0, CopyFromParent,
                               InputOutput, CopyFromParent, CWColormap, &attrs);
  XMapWindow(p, plain);
  XSetWindowColormap(p, plain, DefaultColormap(p, 0));
  SyncThroughProxy(p, r);
  EXPECT_EQ(ColormapWindowsChanges(r), 0);

  // A private colormap installed by the client: its window is listed.
  Colormap priv = XCreateColormap(p, DefaultRootWindow(p), DefaultVisual(p, 0), AllocAll);
  attrs.colormap = priv;
  Window w = XCreateWindow(p, DefaultRootWindow(p), 100, 100, 80, 60, 0, CopyFromParent,
                           InputOutput, CopyFromParent, CWColormap, &attrs);
  XMapWindow(p, w);
  SyncThroughProxy(p, r);
  EXPECT_EQ(ColormapWindows(r, top), initial);  // not installed yet
  XInstallColormap(p, priv);
  SyncThroughProxy(p, r);
  std::vector<Window> listed = ColormapWindows(r, top);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_NE(listed[0], initial[0]);
  EXPECT_EQ(listed[1], top);
  Colormap privNative = ColormapOf(r, listed[0]);
  EXPECT_NE(privNative, defaultNative);
  EXPECT_EQ(ColormapOf(r, top), privNative);
  EXPECT_EQ(ColormapWindowsChanges(r), 1);

  // Installing it again changes nothing.
  XInstallColormap(p, priv);
  SyncThroughProxy(p, r);
  EXPECT_EQ(ColormapWindowsChanges(r), 0);

  // Uninstalling brings the default colormap back.
  XUninstallColormap(p, priv);
  SyncThroughProxy(p, r);
  EXPECT_EQ(ColormapWindows(r, top), initial);
  EXPECT_EQ(ColormapOf(r, top), defaultNative);
  EXPECT_EQ(ColormapWindowsChanges(r), 1);

  XCloseDisplay(p);
  XCloseDisplay(r);
  EXPECT_EQ(proxy.errors().find("X error"), std::string::npos) << proxy.errors();
}

// A colormap of another visual than the root visual: its window is listed,
// but the top-level window (root visual) keeps the default colormap, which
// is the only one the real server lets it have.
TEST(ProxyColormapWindows, ColormapOfAnotherVisualLeavesTheTopLevelWithTheDefault) {
  TempDir tmp;
  Xvfb real("640x480x8");
  Proxy proxy({"-display", real.display(), "-name", "cmapvis"}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Display* r = XOpenDisplay(real.display().c_str());
  Display* p = XOpenDisplay(proxy.display().c_str());
  ASSERT_TRUE(r && p);
  XVisualInfo gray;
  if (!XMatchVisualInfo(p, 0, 8, GrayScale, &gray)) GTEST_SKIP() << "no 8-bit GrayScale visual";
  ASSERT_NE(gray.visual, DefaultVisual(p, 0));
  Window top = TopLevel(r, "cmapvis");
  ASSERT_NE(top, None);
  Colormap defaultNative = ColormapOf(r, top);

  Colormap cmap = XCreateColormap(p, DefaultRootWindow(p), gray.visual, AllocAll);
  XSetWindowAttributes attrs = {};
  attrs.colormap = cmap;
  attrs.border_pixel = 0;
  Window w = XCreateWindow(p, DefaultRootWindow(p), 10, 10, 60, 40, 0, 8, InputOutput,
                           gray.visual, CWColormap | CWBorderPixel, &attrs);
  XMapWindow(p, w);
  XInstallColormap(p, cmap);
  SyncThroughProxy(p, r);
  std::vector<Window> listed = ColormapWindows(r, top);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1], top);
  EXPECT_NE(ColormapOf(r, listed[0]), defaultNative);
  EXPECT_EQ(ColormapOf(r, top), defaultNative);

  XCloseDisplay(p);
  XCloseDisplay(r);
  EXPECT_EQ(proxy.errors().find("X error"), std::string::npos) << proxy.errors();
}

// Colours a client stores into a colormap of its own land in that colormap's
// native counterpart, before and after it is installed; the installed list
// follows InstallColormap and UninstallColormap, and the real server has the
// native colormap installed as well (the proxy always installs directly).
TEST(ProxyColormapStore, ColoursReachTheRealColormap) {
  TempDir tmp;
  Xvfb real("640x480x8");
  Proxy proxy({"-display", real.display(), "-name", "cmapstore"}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Display* r = XOpenDisplay(real.display().c_str());
  Display* p = XOpenDisplay(proxy.display().c_str());
  ASSERT_TRUE(r && p);
  ASSERT_EQ(DefaultVisual(p, 0)->c_class, PseudoColor);
  Window top = TopLevel(r, "cmapstore");
  ASSERT_NE(top, None);

  Colormap priv = XCreateColormap(p, DefaultRootWindow(p), DefaultVisual(p, 0), AllocAll);
  XSetWindowAttributes attrs = {};
  attrs.colormap = priv;
  Window w = XCreateWindow(p, DefaultRootWindow(p), 10, 10, 50, 50, 0, CopyFromParent,
                           InputOutput, CopyFromParent, CWColormap, &attrs);
  XMapWindow(p, w);
  XColor first = {7, 0x1200, 0x3400, 0x5600, DoRed | DoGreen | DoBlue, 0};
  XStoreColor(p, priv, &first);
  XInstallColormap(p, priv);
  SyncThroughProxy(p, r);

  int n = 0;
  Colormap* installed = XListInstalledColormaps(p, DefaultRootWindow(p), &n);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(installed[0], priv);
  XFree(installed);

  Colormap native = ColormapOf(r, top);
  ASSERT_NE(native, None);
  // Only the channels named by the flags change.
  XColor later[] = {{7, 0xab00, 0, 0, DoRed, 0},
                    {200, 0xffff, 0x8000, 0x0100, DoRed | DoGreen | DoBlue, 0}};
  XStoreColors(p, priv, later, 2);
  SyncThroughProxy(p, r);
  struct {
    unsigned long pixel;
    unsigned short red, green, blue;
  } want[] = {{7, 0xab00, 0x3400, 0x5600}, {200, 0xffff, 0x8000, 0x0100}};
  for (const auto& c : want) {
    XColor got = {};
    got.pixel = c.pixel;
    XQueryColor(r, native, &got);
    // The real server keeps 8 bits of each channel.
    EXPECT_EQ(got.red >> 8, c.red >> 8) << c.pixel;
    EXPECT_EQ(got.green >> 8, c.green >> 8) << c.pixel;
    EXPECT_EQ(got.blue >> 8, c.blue >> 8) << c.pixel;
  }
  Colormap* realInstalled = XListInstalledColormaps(r, DefaultRootWindow(r), &n);
  bool nativeInstalled = false;
  for (int i = 0; i < n; i++) nativeInstalled |= realInstalled[i] == native;
  XFree(realInstalled);
  EXPECT_TRUE(nativeInstalled);

  XUninstallColormap(p, priv);
  XSync(p, False);
  installed = XListInstalledColormaps(p, DefaultRootWindow(p), &n);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(installed[0], DefaultColormap(p, 0));
  XFree(installed);

  XCloseDisplay(p);
  XCloseDisplay(r);
  EXPECT_EQ(proxy.errors().find("X error"), std::string::npos) << proxy.errors();
}

// The screen's white and black pixel show as white and black on the real
// server, whatever the class of the default visual.
struct WhiteBlackCase {
  const char* name;
  std::string screen;
  std::vector<std::string> extra;
};

class ProxyWhiteBlack : public ::testing::TestWithParam<WhiteBlackCase> {};

TEST_P(ProxyWhiteBlack, AreWhiteAndBlackOnTheRealServer) {
  TempDir tmp;
  Xvfb real(GetParam().screen, GetParam().extra);
  Proxy proxy({"-display", real.display(), "-name", "whiteblack"}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Display* r = XOpenDisplay(real.display().c_str());
  Display* p = XOpenDisplay(proxy.display().c_str());
  ASSERT_TRUE(r && p);
  Window top = TopLevel(r, "whiteblack");
  ASSERT_NE(top, None);

  XColor white = {}, black = {};
  white.pixel = WhitePixel(p, 0);
  black.pixel = BlackPixel(p, 0);
  XQueryColor(p, DefaultColormap(p, 0), &white);
  XQueryColor(p, DefaultColormap(p, 0), &black);
  EXPECT_EQ(white.red & white.green & white.blue, 0xffff);
  EXPECT_EQ(black.red | black.green | black.blue, 0);

  Window w = XCreateSimpleWindow(p, DefaultRootWindow(p), 10, 10, 40, 40, 0, 0, WhitePixel(p, 0));
  Window inner = XCreateSimpleWindow(p, w, 20, 0, 20, 40, 0, 0, BlackPixel(p, 0));
  XSelectInput(p, inner, ExposureMask);
  XMapSubwindows(p, w);
  XMapWindow(p, w);
  XEvent ev;
  XWindowEvent(p, inner, ExposureMask, &ev);
  SyncThroughProxy(p, r);
  XImage* img = XGetImage(r, top, 10, 10, 40, 40, AllPlanes, ZPixmap);
  ASSERT_TRUE(img);
  XColor shown[2] = {};
  shown[0].pixel = XGetPixel(img, 5, 5);
  shown[1].pixel = XGetPixel(img, 30, 5);
  XDestroyImage(img);
  XQueryColors(r, ColormapOf(r, top), shown, 2);
  EXPECT_GE(std::min({shown[0].red, shown[0].green, shown[0].blue}), 0xf000);
  EXPECT_LE(std::max({shown[1].red, shown[1].green, shown[1].blue}), 0x0fff);

  XCloseDisplay(p);
  XCloseDisplay(r);
  EXPECT_EQ(proxy.errors().find("X error"), std::string::npos) << proxy.errors();
}

INSTANTIATE_TEST_SUITE_P(
    Classes, ProxyWhiteBlack,
    ::testing::Values(WhiteBlackCase{"TrueColor", "640x480x24", {}},
                      WhiteBlackCase{"PseudoColor", "640x480x8", {}},
                      WhiteBlackCase{"StaticColor", "640x480x8", {"-cc", "2"}},
                      WhiteBlackCase{"GrayScale", "640x480x8", {"-cc", "1"}}),
    [](const ::testing::TestParamInfo<WhiteBlackCase>& info) { return info.param.name; });

}  // namespace

namespace {

// The high-water mark of the process's resident memory, in kB.
long PeakKb(pid_t pid) {
  std::string status = krel_test::ReadFile("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
}

}  // namespace

// A DirectColor pixel packs three channel indices, so a client stores cells up to
// 0xffffff into a colormap of 256 entries a channel (SDL's gamma ramp does). What the
// proxy keeps of them costs what was stored, not what the largest pixel value reads as.
TEST(ProxyColormapStore, DirectColorRampsCostTheirCellsOnly) {
  TempDir tmp;
  Xvfb real("640x480x24");
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Display* p = XOpenDisplay(proxy.display().c_str());
  ASSERT_TRUE(p);
  XVisualInfo want = {};
  want.screen = 0;
  want.c_class = DirectColor;
  want.depth = 24;
  int n = 0;
  XVisualInfo* found = XGetVisualInfo(p, VisualScreenMask | VisualClassMask | VisualDepthMask, &want, &n);
  ASSERT_TRUE(found && n > 0) << "the proxy offers no 24-bit DirectColor visual";
  XVisualInfo v = found[0];
  XFree(found);
  XSync(p, False);
  long before = PeakKb(proxy.pid());
  ASSERT_GT(before, 0);

  constexpr int kColormaps = 6;
  std::vector<XColor> ramp(v.colormap_size);
  for (int i = 0; i < v.colormap_size; i++) {
    unsigned long index = static_cast<unsigned long>(i);
    ramp[i].pixel = (index << 16) | (index << 8) | index;
    ramp[i].red = ramp[i].green = ramp[i].blue = static_cast<unsigned short>(i * 0x101);
    ramp[i].flags = DoRed | DoGreen | DoBlue;
  }
  std::vector<Colormap> maps;
  for (int k = 0; k < kColormaps; k++) {
    Colormap c = XCreateColormap(p, DefaultRootWindow(p), v.visual, AllocAll);
    XStoreColors(p, c, ramp.data(), static_cast<int>(ramp.size()));
    maps.push_back(c);
  }
  XSync(p, False);
  long grown = PeakKb(proxy.pid()) - before;
  // A table sized by the pixel value took about 400 MB for each of these.
  EXPECT_LT(grown, 64 * 1024) << "kB more after " << kColormaps << " DirectColor ramps";

  // The cells are still known: storing the same ramp again is no change, a new value is.
  XColor changed = ramp[5];
  changed.red = 0x1234;
  XStoreColor(p, maps[0], &changed);
  XColor back = {};
  back.pixel = changed.pixel;
  XQueryColor(p, maps[0], &back);
  EXPECT_EQ(back.red >> 8, 0x12);
  for (Colormap c : maps) XFreeColormap(p, c);
  XCloseDisplay(p);
  EXPECT_EQ(proxy.errors().find("X error"), std::string::npos) << proxy.errors();
}
