// Proxy windows seen from both sides: exposures that the real server causes
// reach the client as they would on a plain server, and a client's window
// shapes are set on and removed from the real windows.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ProxyFixture.h"
#include "XTestClient.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

using krel_test::Proxy;
using krel_test::TempDir;
using krel_test::Xvfb;

namespace {

using Conn = krel_test::XConn;

using krel_test::Children;

// The real window that shows the proxy's root: the screen window's only
// child is the default window, and the proxy root's window is its mapped
// child (the saver beside it is not mapped).
Window ProxyRootOnReal(Display* real) {
  std::vector<Window> top = Children(real, DefaultRootWindow(real));
  if (top.size() != 1) return 0;
  std::vector<Window> def = Children(real, top[0]);
  if (def.size() != 1) return 0;
  for (Window w : Children(real, def[0])) {
    XWindowAttributes a = {};
    XGetWindowAttributes(real, w, &a);
    if (a.map_state != IsUnmapped) return w;
  }
  return 0;
}

constexpr int kW = 200, kH = 150;

// A client window with a child in it, both exposure-selected; the window's
// pixels that Expose events named are kept as a mask.
struct Scene {
  Conn conn;
  Window win = 0, child = 0;
  explicit Scene(const std::string& display) : conn(display) {
    Display* d = conn.dpy;
    if (!d) return;
    win = XCreateSimpleWindow(d, DefaultRootWindow(d), 50, 40, kW, kH, 0, 0,
                              WhitePixel(d, 0));
    child = XCreateSimpleWindow(d, win, 20, 30, 60, 40, 0, 0, BlackPixel(d, 0));
    XSelectInput(d, win, ExposureMask);
    XMapWindow(d, child);
    XMapWindow(d, win);
    XSync(d, False);
    Exposed(win, 2000);
  }
  // Waits for a series of Expose events of w (up to the one with count 0).
  std::vector<bool> Exposed(Window w, int ms) {
    std::vector<bool> mask(kW * kH, false);
    Display* d = conn.dpy;
    for (int waited = 0; waited < ms;) {
      XEvent ev;
      if (XCheckTypedWindowEvent(d, w, Expose, &ev)) {
        const XExposeEvent& e = ev.xexpose;
        for (int y = e.y; y < e.y + e.height && y < kH; y++)
          for (int x = e.x; x < e.x + e.width && x < kW; x++) mask[y * kW + x] = true;
        if (e.count == 0) break;
        continue;
      }
      pollfd p = {ConnectionNumber(d), POLLIN, 0};
      poll(&p, 1, 20);
      waited += 20;
    }
    return mask;
  }
};

int Count(const std::vector<bool>& mask) {
  int n = 0;
  for (bool b : mask) n += b;
  return n;
}

// A window of another client over part of the proxy's window, then taken
// away: the real server tells the proxy what it must redraw, and the client
// is to hear of the same pixels as on a plain server — not of the child's,
// and in its own coordinates.
TEST(ProxyWindow, RealServerExposuresReachTheClientAsOnAPlainServer) {
  TempDir tmp;
  Xvfb plain("400x300x24");
  Xvfb real("640x480x24");
  Proxy proxy({"-display", real.display(), "-geometry", "400x300+30+20"}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Scene viaProxy(proxy.display()), direct(plain.display());
  ASSERT_TRUE(viaProxy.conn.dpy && direct.conn.dpy);
  Conn r(real.display()), other(plain.display());
  ASSERT_TRUE(r.dpy && other.dpy);
  Window proxyRoot = ProxyRootOnReal(r.dpy);
  ASSERT_NE(proxyRoot, 0u);
  int ox = 0, oy = 0;
  Window ignore;
  XTranslateCoordinates(r.dpy, proxyRoot, DefaultRootWindow(r.dpy), 0, 0, &ox, &oy, &ignore);

  struct Cover {
    const char* name;
    int x, y, w, h;  // on the proxy's screen
  } covers[] = {
      {"over the child's corner", 60, 60, 80, 50},
      {"over the whole window", 30, 30, 260, 200},
  };
  for (const Cover& c : covers) {
    SCOPED_TRACE(c.name);
    auto coverAndUncover = [&](Display* d, int x, int y) {
      XSetWindowAttributes a;
      a.override_redirect = True;
      Window w = XCreateWindow(d, DefaultRootWindow(d), x, y, c.w, c.h, 0, CopyFromParent,
                               InputOutput, CopyFromParent, CWOverrideRedirect, &a);
      XMapWindow(d, w);
      XSync(d, False);
      XDestroyWindow(d, w);
      XSync(d, False);
    };
    coverAndUncover(r.dpy, ox + c.x, oy + c.y);
    coverAndUncover(other.dpy, c.x, c.y);
    std::vector<bool> got = viaProxy.Exposed(viaProxy.win, 3000);
    std::vector<bool> want = direct.Exposed(direct.win, 3000);
    ASSERT_GT(Count(want), 0);
    EXPECT_FALSE(want[(30 + 5) * kW + 20 + 5]) << "the child's pixels are its own";
    EXPECT_EQ(Count(got), Count(want));
    EXPECT_EQ(got, want);
  }
  EXPECT_EQ(proxy.errors().find("X error"), std::string::npos) << proxy.errors();
}

bool Shaped(Display* d, Window w, int kind) {
  Bool bounding = False, clip = False;
  int bx, by, cx, cy;
  unsigned bw, bh, cw, ch;
  XShapeQueryExtents(d, w, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch);
  return kind == ShapeBounding ? bounding : clip;
}

std::vector<XRectangle> Rectangles(Display* d, Window w, int kind) {
  int n = 0, order = 0;
  XRectangle* r = XShapeGetRectangles(d, w, kind, &n, &order);
  std::vector<XRectangle> out(r, r + n);
  if (r) XFree(r);
  return out;
}

// Polls the real server, which the proxy reaches from its loop.
bool Eventually(const std::function<bool()>& f) { return krel_test::WaitFor(f, 2000, 20); }

TEST(ProxyWindow, ShapesAreSetAndRemovedOnTheRealWindow) {
  TempDir tmp;
  Xvfb real("640x480x24");
  Proxy proxy({"-display", real.display(), "-geometry", "400x300"}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Conn p(proxy.display()), r(real.display());
  ASSERT_TRUE(p.dpy && r.dpy);
  Window w = XCreateSimpleWindow(p.dpy, DefaultRootWindow(p.dpy), 10, 10, 100, 80, 0, 0, 0);
  XMapWindow(p.dpy, w);
  XSync(p.dpy, False);
  Window proxyRoot = ProxyRootOnReal(r.dpy);
  ASSERT_NE(proxyRoot, 0u);
  std::vector<Window> mine;
  ASSERT_TRUE(Eventually([&] { return (mine = Children(r.dpy, proxyRoot)).size() == 1; }));
  Window native = mine[0];

  for (int kind : {ShapeBounding, ShapeClip}) {
    SCOPED_TRACE(kind == ShapeBounding ? "bounding" : "clip");
    XRectangle rects[] = {{0, 0, 30, 20}, {50, 40, 10, 10}};
    XShapeCombineRectangles(p.dpy, w, kind, 0, 0, rects, 2, ShapeSet, YXBanded);
    XSync(p.dpy, False);
    ASSERT_TRUE(Eventually([&] { return Rectangles(r.dpy, native, kind).size() == 2; }));
    std::vector<XRectangle> got = Rectangles(r.dpy, native, kind);
    EXPECT_EQ(got[1].x, 50);
    EXPECT_EQ(got[1].width, 10);
    EXPECT_TRUE(Shaped(r.dpy, native, kind));

    XShapeCombineMask(p.dpy, w, kind, 0, 0, None, ShapeSet);
    XSync(p.dpy, False);
    EXPECT_TRUE(Eventually([&] { return !Shaped(r.dpy, native, kind); }));

    // An empty shape is a shape: nothing of the window shows.
    XShapeCombineRectangles(p.dpy, w, kind, 0, 0, nullptr, 0, ShapeSet, YXBanded);
    XSync(p.dpy, False);
    EXPECT_TRUE(Eventually([&] { return Shaped(r.dpy, native, kind); }));
    EXPECT_TRUE(Rectangles(r.dpy, native, kind).empty());
    XShapeCombineMask(p.dpy, w, kind, 0, 0, None, ShapeSet);
    XSync(p.dpy, False);
    EXPECT_TRUE(Eventually([&] { return !Shaped(r.dpy, native, kind); }));
  }
  EXPECT_EQ(proxy.errors().find("X error"), std::string::npos) << proxy.errors();
}

// The window tree below a window as one line per window, children in
// stacking order (bottom first): geometry, border and whether it is viewable
// (the real windows below an unmapped one are unmapped too, not unviewable).
void Describe(Display* d, Window w, int depth, std::string& out) {
  XWindowAttributes a = {};
  XGetWindowAttributes(d, w, &a);
  out += std::string(depth * 2, ' ') + std::to_string(a.x) + "," + std::to_string(a.y) + " " +
         std::to_string(a.width) + "x" + std::to_string(a.height) + " bw" +
         std::to_string(a.border_width) + (a.map_state == IsViewable ? " viewable" : "") + "\n";
  for (Window c : Children(d, w)) Describe(d, c, depth + 1, out);
}

std::string TreeOf(Display* d, Window top) {
  std::string out;
  for (Window c : Children(d, top)) Describe(d, c, 0, out);
  return out;
}

// Whatever a client does to its windows, the real server ends up with the
// same tree: parents, stacking, geometry, borders and what is shown.
TEST(ProxyWindow, RealTreeFollowsTheClientsTree) {
  TempDir tmp;
  Xvfb real("640x480x24");
  Proxy proxy({"-display", real.display(), "-geometry", "400x300"}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Conn p(proxy.display()), r(real.display());
  ASSERT_TRUE(p.dpy && r.dpy);
  Display* d = p.dpy;
  Window root = DefaultRootWindow(d);
  Window a = XCreateSimpleWindow(d, root, 10, 10, 100, 80, 1, 0, 0);
  Window b = XCreateSimpleWindow(d, root, 50, 40, 120, 90, 2, 0, 0);
  Window c = XCreateSimpleWindow(d, root, 90, 70, 60, 60, 0, 0, 0);
  Window a1 = XCreateSimpleWindow(d, a, 5, 5, 20, 20, 0, 0, 0);
  Window a2 = XCreateSimpleWindow(d, a, 15, 15, 20, 20, 3, 0, 0);
  Window a3 = XCreateSimpleWindow(d, a, 25, 25, 20, 20, 0, 0, 0);
  XMapSubwindows(d, a);
  for (Window w : {a, b, c}) XMapWindow(d, w);
  XSync(d, False);
  Window proxyRoot = ProxyRootOnReal(r.dpy);
  ASSERT_NE(proxyRoot, 0u);

  struct Step {
    const char* name;
    std::function<void()> run;
  } steps[] = {
      {"mapped", [] {}},
      {"moved and resized", [&] { XMoveResizeWindow(d, b, 70, 20, 150, 60); }},
      {"moved there and back", [&] {
         XMoveWindow(d, c, 0, 0);
         XMoveWindow(d, c, 90, 70);
       }},
      {"border changed", [&] { XSetWindowBorderWidth(d, a, 4); }},
      {"resized, children moved by their gravity", [&] {
         XSetWindowAttributes g;
         g.win_gravity = SouthEastGravity;
         XChangeWindowAttributes(d, a1, CWWinGravity, &g);
         g.win_gravity = UnmapGravity;
         XChangeWindowAttributes(d, a3, CWWinGravity, &g);
         XResizeWindow(d, a, 130, 110);
       }},
      {"unmapped by gravity, mapped again", [&] { XMapWindow(d, a3); }},
      {"bottom raised", [&] { XRaiseWindow(d, a); }},
      {"top lowered", [&] { XLowerWindow(d, a); }},
      {"restacked", [&] {
         Window order[] = {a2, a3, a1};
         XRestackWindows(d, order, 3);
       }},
      {"circulated", [&] { XCirculateSubwindowsUp(d, a); }},
      {"reparented", [&] { XReparentWindow(d, a2, b, 7, 9); }},
      {"reparented to the root", [&] { XReparentWindow(d, a3, root, 200, 150); }},
      {"child unmapped", [&] { XUnmapWindow(d, a1); }},
      {"parent unmapped", [&] { XUnmapWindow(d, b); }},
      {"parent mapped", [&] { XMapWindow(d, b); }},
      {"middle sibling destroyed, then raised", [&] {
         XDestroyWindow(d, b);
         XRaiseWindow(d, a);
       }},
      {"mapped and unmapped", [&] {
         XMapWindow(d, a1);
         XUnmapWindow(d, a1);
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.run();
    XSync(d, False);
    std::string want = TreeOf(d, root);
    std::string got;
    EXPECT_TRUE(Eventually([&] { return (got = TreeOf(r.dpy, proxyRoot)) == want; }))
        << "client's tree:\n" << want << "real tree:\n" << got;
  }
  EXPECT_EQ(proxy.errors().find("X error"), std::string::npos) << proxy.errors();
}

}  // namespace
