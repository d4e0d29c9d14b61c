// WM_COLORMAP_WINDOWS of the proxy's top-level window on the real server
// follows the colormap that the proxy's clients install: a window manager of
// the real server reads it to install that colormap.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

#include "ProxyFixture.h"

using krel_test::Proxy;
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

// Lets the proxy pass a client's requests on to the real server.
void Settle(Display* client, Display* real) {
  XSync(client, False);
  usleep(200 * 1000);
  XSync(real, False);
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
  Settle(p, r);
  EXPECT_EQ(ColormapWindowsChanges(r), 0);

  // A private colormap installed by the client: its window is listed.
  Colormap priv = XCreateColormap(p, DefaultRootWindow(p), DefaultVisual(p, 0), AllocAll);
  attrs.colormap = priv;
  Window w = XCreateWindow(p, DefaultRootWindow(p), 100, 100, 80, 60, 0, CopyFromParent,
                           InputOutput, CopyFromParent, CWColormap, &attrs);
  XMapWindow(p, w);
  Settle(p, r);
  EXPECT_EQ(ColormapWindows(r, top), initial);  // not installed yet
  XInstallColormap(p, priv);
  Settle(p, r);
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
  Settle(p, r);
  EXPECT_EQ(ColormapWindowsChanges(r), 0);

  // Uninstalling brings the default colormap back.
  XUninstallColormap(p, priv);
  Settle(p, r);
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
  Settle(p, r);
  std::vector<Window> listed = ColormapWindows(r, top);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1], top);
  EXPECT_NE(ColormapOf(r, listed[0]), defaultNative);
  EXPECT_EQ(ColormapOf(r, top), defaultNative);

  XCloseDisplay(p);
  XCloseDisplay(r);
  EXPECT_EQ(proxy.errors().find("X error"), std::string::npos) << proxy.errors();
}

}  // namespace
