// RandR of the proxy: the sizes its screen took on, and the resizes that reach
// it from the -parent window, from a RandR client and from the real root.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProxyFixture.h"
#include "RawClient.h"
#include "XTestClient.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

using krel_test::Proxy;
using krel_test::TempDir;
using krel_test::Xvfb;

namespace {

using Conn = krel_test::XConn;

using krel_test::WaitFor;

// What "xrandr -q" says: the current size and each listed mode with its rates
// as printed (the current one marked with '*').
struct Listing {
  std::string current;
  std::vector<std::string> modes;
  std::vector<std::string> rates;
  std::string text;
};

Listing Query(const std::string& display) {
  Listing l;
  krel_test::Run({"xrandr", "-d", display, "-q"}, &l.text);
  std::istringstream in(l.text);
  std::string line;
  while (std::getline(in, line)) {
    size_t c = line.find("current ");
    if (line.rfind("Screen ", 0) == 0 && c != std::string::npos) {
      std::istringstream f(line.substr(c + 8));
      std::string w, x, h;
      f >> w >> x >> h;
      if (!h.empty() && h.back() == ',') h.pop_back();
      l.current = w + "x" + h;
    } else if (line.rfind("   ", 0) == 0) {
      std::istringstream f(line);
      std::string name, rate, rates;
      f >> name;
      while (f >> rate) rates += (rates.empty() ? "" : " ") + rate;
      l.modes.push_back(name);
      l.rates.push_back(rates);
    }
  }
  return l;
}

std::string SizeOf(Display* dpy, Window w) {
  Window root;
  int x, y;
  unsigned width = 0, height = 0, bw, depth;
  XGetGeometry(dpy, w, &root, &x, &y, &width, &height, &bw, &depth);
  return std::to_string(width) + "x" + std::to_string(height);
}

// The proxy's default window: the one child it makes in its top-level window.
Window DefaultWindowIn(Display* dpy, Window top) {
  Window root, parent, *children = nullptr, w = 0;
  unsigned n = 0;
  if (XQueryTree(dpy, top, &root, &parent, &children, &n) && n > 0) w = children[0];
  if (children) XFree(children);
  return w;
}

// Sizes of RRScreenChangeNotify events that reached the client so far.
std::vector<std::string> ScreenChanges(Display* dpy, int rrEventBase) {
  std::vector<std::string> sizes;
  XSync(dpy, False);
  while (XPending(dpy)) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == rrEventBase + RRScreenChangeNotify) {
      auto* sc = reinterpret_cast<XRRScreenChangeNotifyEvent*>(&ev);
      sizes.push_back(std::to_string(sc->width) + "x" + std::to_string(sc->height));
    }
  }
  return sizes;
}

TEST(ProxyRandR, ParentWindowSizesBecomeRandRSizes) {
  TempDir tmp;
  Xvfb real("1280x1024x24");
  Conn r(real.display());
  ASSERT_TRUE(r.dpy);
  Window parent = XCreateSimpleWindow(r.dpy, DefaultRootWindow(r.dpy), 0, 0, 640, 480, 0, 0, 0);
  XMapWindow(r.dpy, parent);
  XSync(r.dpy, False);
  Proxy proxy({"-display", real.display(), "-parent", std::to_string(parent)}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Conn p(proxy.display());
  ASSERT_TRUE(p.dpy);
  int rrEvent, rrError;
  ASSERT_TRUE(XRRQueryExtension(p.dpy, &rrEvent, &rrError));
  XRRSelectInput(p.dpy, DefaultRootWindow(p.dpy), RRScreenChangeNotifyMask);
  EXPECT_EQ(Query(proxy.display()).current, "640x480");

  // Each step: the -parent window's new size, then the modes xrandr must list.
  // Resizes are applied at most once a second, so each step waits for it.
  struct Step {
    const char* size;
    std::vector<std::string> modes;
  };
  const Step steps[] = {
      {"800x600", {"800x600"}},
      {"1024x700", {"800x600", "1024x700"}},
      {"800x600", {"800x600", "1024x700"}},  // seen before: no second entry
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.size);
    unsigned w, h;
    ASSERT_EQ(sscanf(step.size, "%ux%u", &w, &h), 2);
    XResizeWindow(r.dpy, parent, w, h);
    XSync(r.dpy, False);
    Listing l;
    EXPECT_TRUE(WaitFor([&] { return (l = Query(proxy.display())).current == step.size; }))
        << l.text << proxy.errors();
    EXPECT_EQ(l.modes, step.modes) << l.text;
    for (size_t i = 0; i < l.modes.size(); i++)
      EXPECT_EQ(l.rates[i], l.modes[i] == step.size ? "75.00*" : "75.00") << l.text;
    EXPECT_EQ(SizeOf(r.dpy, DefaultWindowIn(r.dpy, parent)), step.size);
    EXPECT_EQ(SizeOf(p.dpy, DefaultRootWindow(p.dpy)), step.size);
    std::vector<std::string> changes;
    EXPECT_TRUE(WaitFor([&] {
      for (const auto& c : ScreenChanges(p.dpy, rrEvent)) changes.push_back(c);
      return !changes.empty() && changes.back() == step.size;
    })) << "a RandR client is told of the new size";
  }

  // Sizes in quick succession: only the last one is applied, so only it
  // becomes a RandR size.
  for (unsigned w : {700u, 720u, 740u}) {
    XResizeWindow(r.dpy, parent, w, 540);
    XSync(r.dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  {
    Listing l;
    EXPECT_TRUE(WaitFor([&] { return (l = Query(proxy.display())).current == "740x540"; }))
        << l.text;
    EXPECT_EQ(l.modes, (std::vector<std::string>{"800x600", "1024x700", "740x540"})) << l.text;
    XResizeWindow(r.dpy, parent, 800, 600);
    XSync(r.dpy, False);
    EXPECT_TRUE(WaitFor([&] { return (l = Query(proxy.display())).current == "800x600"; }))
        << l.text;
  }

  // A RandR client may pick a listed size itself; the proxy screen follows,
  // the -parent window (not the proxy's) keeps its size.
  std::string out, err;
  ASSERT_EQ(krel_test::Run({"xrandr", "-d", proxy.display(), "-s", "1024x700"}, &out, &err), 0)
      << err << proxy.errors();
  Listing l;
  EXPECT_TRUE(WaitFor([&] { return (l = Query(proxy.display())).current == "1024x700"; }))
      << l.text;
  EXPECT_EQ(l.modes, (std::vector<std::string>{"800x600", "1024x700", "740x540"})) << l.text;
  EXPECT_EQ(SizeOf(r.dpy, DefaultWindowIn(r.dpy, parent)), "1024x700");
  EXPECT_EQ(SizeOf(r.dpy, parent), "800x600");
  EXPECT_EQ(proxy.errors().find("X error"), std::string::npos) << proxy.errors();
}

// Shrinks the root of an Xvfb: its output gets a mode of the new size first,
// which lives as long as the connection that made it. False when refused.
int gRefusals;
int CountRefusal(Display*, XErrorEvent*) {
  gRefusals++;
  return 0;
}

bool ShrinkRealRoot(Display* dpy, unsigned width, unsigned height) {
  gRefusals = 0;
  XSetErrorHandler(CountRefusal);
  Window root = DefaultRootWindow(dpy);
  XRRScreenResources* res = XRRGetScreenResources(dpy, root);
  if (!res || res->noutput < 1 || res->ncrtc < 1) {
    XSetErrorHandler(nullptr);
    return false;
  }
  std::string name = std::to_string(width) + "x" + std::to_string(height) + "_test";
  XRRModeInfo info = {};
  info.width = width;
  info.height = height;
  info.name = name.data();
  info.nameLength = name.size();
  RRMode mode = XRRCreateMode(dpy, root, &info);
  RROutput output = res->outputs[0];
  XRRAddOutputMode(dpy, output, mode);
  Status st = XRRSetCrtcConfig(dpy, res, res->crtcs[0], CurrentTime, 0, 0, mode, RR_Rotate_0,
                               &output, 1);
  XRRFreeScreenResources(res);
  if (st != Success) {
    XSetErrorHandler(nullptr);
    return false;
  }
  XRRSetScreenSize(dpy, root, width, height, width / 4, height / 4);
  XSync(dpy, False);
  XSetErrorHandler(nullptr);
  return gRefusals == 0;
}

// A resize of the real root reaches the proxy screen that shows it. The proxy
// runs with the root itself as -parent: that is when it watches the root
// without any configuration.
TEST(ProxyRandR, RealRootResizeReachesTheProxy) {
  TempDir tmp;
  Xvfb real("1024x768x24");
  Conn r(real.display());
  ASSERT_TRUE(r.dpy);
  Window root = DefaultRootWindow(r.dpy);
  Proxy proxy({"-display", real.display(), "-parent", std::to_string(root)}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Conn p(proxy.display());
  ASSERT_TRUE(p.dpy);
  EXPECT_EQ(SizeOf(p.dpy, DefaultRootWindow(p.dpy)), "1024x768");

  if (!ShrinkRealRoot(r.dpy, 800, 600) || SizeOf(r.dpy, root) != "800x600")
    GTEST_SKIP() << "this Xvfb cannot resize its root";
  EXPECT_TRUE(WaitFor([&] { return SizeOf(p.dpy, DefaultRootWindow(p.dpy)) == "800x600"; }))
      << proxy.errors();
  Conn fresh(proxy.display());
  ASSERT_TRUE(fresh.dpy);
  EXPECT_EQ(DisplayWidth(fresh.dpy, 0), 800) << "new clients see the new size";
  EXPECT_EQ(DisplayHeight(fresh.dpy, 0), 600);
  EXPECT_EQ(Query(proxy.display()).current, "800x600");
}

}  // namespace

namespace {

// SetMonitor shorter than its fixed part, in both byte orders: BadLength, and
// the proxy serves on (the swapping procedure of the other byte order once
// checked GetMonitors' size, swapped a negative rest and crashed the server).
TEST(ProxyRandR, ShortSetMonitorIsBadLengthInBothByteOrders) {
  TempDir tmp;
  Xvfb real;
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "MSB first" : "LSB first");
    krel_test::RawClient c(proxy.display(), big);
    ASSERT_TRUE(c.connected());
    uint8_t randr = c.QueryExtension("RANDR");
    ASSERT_NE(randr, 0);
    for (uint16_t words : {uint16_t(2), uint16_t(3), uint16_t(7)}) {
      std::vector<uint8_t> req = {randr, 43};
      c.Put16(req, words);
      c.Put32(req, c.root());
      req.resize(4u * words, 0xff);
      std::vector<uint8_t> e = c.Exchange(req);
      ASSERT_EQ(e.size(), 32u) << words << " words: no answer";
      EXPECT_EQ(e[0], 0) << words << " words";
      EXPECT_EQ(e[1], BadLength) << words << " words";
      EXPECT_EQ(c.Get16(e, 2), c.sequence());
    }
    EXPECT_NE(c.QueryExtension("RANDR"), 0) << "the connection stays usable";
  }
  Conn other(proxy.display());
  ASSERT_TRUE(other.dpy) << proxy.errors();
  XSync(other.dpy, False);
}

}  // namespace
