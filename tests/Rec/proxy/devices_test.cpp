// The proxy's core keyboard and pointer act on the real server's devices: a
// client's bell rings there, its pointer acceleration is set there, and the
// pointer has as many buttons as the real one.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/XKBlib.h>

#include <poll.h>

#include <memory>
#include <string>
#include <vector>

#include "ProxyFixture.h"

using krel_test::Proxy;
using krel_test::TempDir;
using krel_test::Xvfb;

namespace {

// Runs a proxy in front of a real Xvfb and opens one Xlib connection to each: a test acts through
// p and checks the effect through r. XSync(p) only shows that the proxy has handled the requests,
// so the tests then wait on r for a limited time. Teardown also fails a test whose proxy logged an
// X error.
struct Devices : ::testing::Test {
  TempDir tmp;
  Xvfb real;
  std::unique_ptr<Proxy> proxy;
  Display* p = nullptr;
  Display* r = nullptr;

  void SetUp() override {
    proxy = std::make_unique<Proxy>(std::vector<std::string>{"-display", real.display()},
                                    tmp / "err");
    ASSERT_FALSE(proxy->display().empty()) << proxy->errors();
    p = XOpenDisplay(proxy->display().c_str());
    r = XOpenDisplay(real.display().c_str());
    ASSERT_TRUE(p && r);
  }
  void TearDown() override {
    if (p) XCloseDisplay(p);
    if (r) XCloseDisplay(r);
    if (proxy) {
      EXPECT_EQ(proxy->errors().find("X error"), std::string::npos) << proxy->errors();
    }
  }
};

// Counts the real server's XkbBellNotify events arriving within ms.
int BellsWithin(Display* r, int xkbEvent, int ms) {
  int bells = 0;
  for (int waited = 0; waited < ms; waited += 20) {
    // Xlib's queue is drained before poll, which sees only the socket and would miss events
    // already read into the queue.
    while (XPending(r)) {
      XEvent ev;
      XNextEvent(r, &ev);
      // All XKB events share one event type; xkb_type tells bells from the rest.
      if (ev.type == xkbEvent && reinterpret_cast<XkbEvent*>(&ev)->any.xkb_type == XkbBellNotify)
        bells++;
    }
    pollfd pfd = {ConnectionNumber(r), POLLIN, 0};
    poll(&pfd, 1, 20);
  }
  return bells;
}

TEST_F(Devices, BellRingsOnTheRealServer) {
  int opcode, xkbEvent, xkbError, major = XkbMajorVersion, minor = XkbMinorVersion;
  ASSERT_TRUE(XkbQueryExtension(r, &opcode, &xkbEvent, &xkbError, &major, &minor));
  XkbSelectEvents(r, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
  // The selection must be in force on the real server before the first bell, or that bell would go
  // uncounted.
  XSync(r, False);
  EXPECT_EQ(BellsWithin(r, xkbEvent, 100), 0);
  XBell(p, 0);
  XBell(p, 80);
  XSync(p, False);
  EXPECT_EQ(BellsWithin(r, xkbEvent, 1000), 2);
}

TEST_F(Devices, PointerHasTheRealButtonsAndSetsTheRealAcceleration) {
  unsigned char map[256];
  int realButtons = XGetPointerMapping(r, map, 256);
  // This overwrites map, so the loop below checks the proxy's mapping: button 1 gives 1, and so
  // on.
  int proxyButtons = XGetPointerMapping(p, map, 256);
  EXPECT_GT(realButtons, 0);
  EXPECT_EQ(proxyButtons, realButtons);
  for (int i = 0; i < proxyButtons; i++) EXPECT_EQ(map[i], i + 1) << i;

  XChangePointerControl(p, True, True, 7, 2, 9);
  XSync(p, False);
  int num = 0, den = 0, threshold = 0;
  // Up to 50 tries 20 ms apart, about one second, ending once the numerator arrives.
  for (int i = 0; i < 50 && num != 7; i++, usleep(20000))
    XGetPointerControl(r, &num, &den, &threshold);
  EXPECT_EQ(num, 7);
  EXPECT_EQ(den, 2);
  EXPECT_EQ(threshold, 9);
  XGetPointerControl(p, &num, &den, &threshold);
  EXPECT_EQ(num, 7);
  EXPECT_EQ(den, 2);
  EXPECT_EQ(threshold, 9);
}

}  // namespace
