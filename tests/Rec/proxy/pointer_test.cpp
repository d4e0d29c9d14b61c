// The real pointer and the proxy's pointer follow each other: a client's warp
// on the proxy moves the real pointer, the real pointer's motion reaches the
// proxy at a limited rate without being pulled back.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <utility>

#include "ProxyFixture.h"
#include "XTestClient.h"

// Xlib last: its macros (None, Bool, ...) clash with GoogleTest's names.
#include <X11/Xlib.h>

using krel_test::Proxy;
using krel_test::TempDir;
using krel_test::Xvfb;

namespace {

using Point = std::pair<int, int>;

class Connection {
 public:
  explicit Connection(const std::string& display) : fDpy(XOpenDisplay(display.c_str())) {}
  ~Connection() {
    if (fDpy) XCloseDisplay(fDpy);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Display* get() const { return fDpy; }

  Point Pointer() const {
    Window root, child;
    int rx = -1, ry = -1, wx, wy;
    unsigned mask;
    XQueryPointer(fDpy, DefaultRootWindow(fDpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
  }
  // Where the proxy's screen begins on this (real) root: inside the border of
  // the proxy's top-level window.
  Point ProxyScreenOrigin() const {
    Point at{-1, -1};
    Window root, parent, *top = nullptr, *inner = nullptr, child;
    unsigned ntop = 0, ninner = 0;
    if (XQueryTree(fDpy, DefaultRootWindow(fDpy), &root, &parent, &top, &ntop) && ntop == 1 &&
        XQueryTree(fDpy, top[0], &root, &parent, &inner, &ninner) && ninner >= 1)
      XTranslateCoordinates(fDpy, inner[0], root, 0, 0, &at.first, &at.second, &child);
    if (top) XFree(top);
    if (inner) XFree(inner);
    return at;
  }
  // Defines a cursor on the root window, as a session's first client does:
  // until then the server shows no sprite.
  void ShowCursor() const {
    XDefineCursor(fDpy, DefaultRootWindow(fDpy), XCreateFontCursor(fDpy, 68 /* XC_left_ptr */));
    XSync(fDpy, False);
  }
  // Warps without waiting, so that several warps reach the server together.
  void Warp(Point p) const {
    XWarpPointer(fDpy, 0, DefaultRootWindow(fDpy), 0, 0, 0, 0, p.first, p.second);
  }

 private:
  Display* fDpy;
};

using krel_test::WaitFor;

std::string Str(Point p) { return std::to_string(p.first) + "," + std::to_string(p.second); }
Point operator+(Point a, Point b) { return {a.first + b.first, a.second + b.second}; }

TEST(ProxyPointer, ClientWarpMovesTheRealPointer) {
  TempDir tmp;
  Xvfb real;
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Connection r(real.display()), p(proxy.display());
  ASSERT_TRUE(r.get() && p.get());
  const Point origin = r.ProxyScreenOrigin();
  ASSERT_GE(origin.first, 0);
  // Before any client shows a cursor, then with one.
  for (Point target : {Point{123, 77}, Point{640, 400}, Point{3, 5}, Point{}, Point{300, 20}}) {
    if (target == Point{}) {
      p.ShowCursor();
      continue;
    }
    p.Warp(target);
    XSync(p.get(), False);
    EXPECT_TRUE(WaitFor([&] { return r.Pointer() == origin + target; }, 5000))
        << "real pointer at " << Str(r.Pointer()) << ", wanted " << Str(origin + target);
    EXPECT_TRUE(WaitFor([&] { return p.Pointer() == target; }, 5000))
        << "proxy pointer at " << Str(p.Pointer()) << ", wanted " << Str(target);
  }
}

// Motions the proxy commits must not warp the real pointer: a warp to where
// the pointer was when the proxy heard of it would pull it back from where it
// has moved since. The real server is grabbed while the pointer moves on, so
// that any such warp of the proxy waits until the pointer is elsewhere.
TEST(ProxyPointer, RealMotionIsNotWarpedBack) {
  TempDir tmp;
  Xvfb real;
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Connection r(real.display()), p(proxy.display());
  ASSERT_TRUE(r.get() && p.get());
  const Point origin = r.ProxyScreenOrigin();
  ASSERT_GE(origin.first, 0);
  p.ShowCursor();
  const Point a{200, 150}, b{420, 310};
  XGrabServer(r.get());
  r.Warp(origin + a);
  XSync(r.get(), False);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  r.Warp(origin + b);
  XUngrabServer(r.get());
  XSync(r.get(), False);
  EXPECT_TRUE(WaitFor([&] { return p.Pointer() == b; }, 5000))
      << "proxy pointer at " << Str(p.Pointer());
  EXPECT_EQ(r.Pointer(), origin + b) << "the proxy moved the real pointer";
  // A proxy that warps after each motion it hears of chases its own warps
  // from then on; the pointer must rest.
  Window w = DefaultRootWindow(r.get()), root, child;
  int i1, i2, i3, i4;
  unsigned mask;
  while (XQueryPointer(r.get(), w, &root, &child, &i1, &i2, &i3, &i4, &mask) && child) w = child;
  XSelectInput(r.get(), w, PointerMotionMask);
  XSync(r.get(), True);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  XSync(r.get(), False);
  int motions = 0;
  while (XPending(r.get())) {
    XEvent ev;
    XNextEvent(r.get(), &ev);
    motions += ev.type == MotionNotify;
  }
  EXPECT_EQ(motions, 0) << "the real pointer keeps moving";
  EXPECT_EQ(r.Pointer(), origin + b);
  EXPECT_EQ(p.Pointer(), b);
}

// Within the minimum interval only the newest position is committed, at the
// end of the interval, without anything else happening on the real server.
TEST(ProxyPointer, BurstCommitsItsLastPositionOnceTheIntervalEnds) {
  TempDir tmp;
  Xvfb real;
  Proxy proxy({"-display", real.display(), "-minTimeBetweenMotionEventsMsec", "1500"},
              tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Connection r(real.display()), p(proxy.display());
  ASSERT_TRUE(r.get() && p.get());
  const Point origin = r.ProxyScreenOrigin();
  ASSERT_GE(origin.first, 0);
  // Let an interval pass so that this first move commits at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  r.Warp(origin + Point{10, 10});
  XSync(r.get(), False);
  ASSERT_TRUE(WaitFor([&] { return p.Pointer() == Point(10, 10); }, 1000))
      << "first motion not committed at once: " << Str(p.Pointer());

  for (Point q : {Point{50, 50}, Point{60, 60}, Point{70, 70}}) {
    r.Warp(origin + q);
    XSync(r.get(), False);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  // One reading per look: a second reading may already see the final commit.
  std::set<Point> seen;
  Point now = p.Pointer();
  for (int waited = 0; waited < 4000 && now != Point(70, 70); waited += 20) {
    seen.insert(now);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    now = p.Pointer();
  }
  EXPECT_EQ(now, Point(70, 70));
  EXPECT_EQ(seen, std::set<Point>{Point(10, 10)}) << "an older position of the burst was committed";
  EXPECT_EQ(r.Pointer(), origin + Point(70, 70));
}

}  // namespace
