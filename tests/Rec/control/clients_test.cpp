// What a control client leaves behind when it goes, DeepSync down a chain of proxies,
// and the real server's errors in the proxy's message log.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Rec/control/client/XScribCtrl.h"
#include "Rec/proxy/ProxyFixture.h"
#include "Rec/proxy/XTestClient.h"
#include "RawClient.h"

#include <X11/Xutil.h>  // after gtest: X.h's None would clash

using krel_test::Proxy;
using krel_test::RawClient;
using krel_test::TempDir;
using krel_test::XConn;
using krel_test::Xvfb;

namespace {

std::vector<std::string> LogEnv(const TempDir& tmp, const std::string& sections) {
  return {"KREL_ENABLE_LOG=1", "KREL_LOGDIR=" + tmp / "log", "KREL_LOG_SECTIONS=" + sections};
}

std::string Log(const TempDir& tmp, const Proxy& p, const std::string& section) {
  return krel_test::ReadFile(tmp / "log" + "/" + std::to_string(p.pid()) + "/KSLog-" + section +
                             ".txt");
}

// A window on the proxy that wants exposures, like xev's.
struct ExposedWindow {
  XConn conn;
  Window w;
  explicit ExposedWindow(const std::string& display) : conn(display) {
    w = XCreateSimpleWindow(conn.dpy, DefaultRootWindow(conn.dpy), 0, 0, 120, 80, 0, 0, 0);
    XSelectInput(conn.dpy, w, ExposureMask);
    XMapWindow(conn.dpy, w);
    XEvent ev;
    XWindowEvent(conn.dpy, w, ExposureMask, &ev);  // the first exposure after mapping
    Drain(300);
  }
  // Drops what arrives within ms; returns the Expose events. The wait never ends early:
  // it is the time given to events that must not come.
  std::vector<XExposeEvent> Drain(int ms) {
    std::vector<XExposeEvent> got;
    (void)krel_test::WaitFor(
        [&] {
          while (XPending(conn.dpy)) {
            XEvent ev;
            XNextEvent(conn.dpy, &ev);
            if (ev.type == Expose) got.push_back(ev.xexpose);
          }
          return false;
        },
        ms);
    return got;
  }
};

TEST(ScribCtrlClients, OnlyAClientWithARecordCausesARedrawWhenItGoes) {
  TempDir tmp;
  Xvfb real;
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  ExposedWindow xev(proxy.display());

  {
    XConn c(proxy.display());
    int major, minor;
    ASSERT_EQ(XScribCtrl_QueryVersion(c.dpy, &major, &minor), 1);
  }
  EXPECT_TRUE(xev.Drain(500).empty()) << "QueryVersion alone leaves no record";

  {
    XConn c(proxy.display());
    XScribCtrl_SelectInput(c.dpy, ScribCtrl_NotifyMask);
    XSync(c.dpy, False);
  }
  std::vector<XExposeEvent> got;
  ASSERT_TRUE(krel_test::WaitFor([&] {
    std::vector<XExposeEvent> more = xev.Drain(50);
    got.insert(got.end(), more.begin(), more.end());
    return !got.empty();
  }));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].x, 0);
  EXPECT_EQ(got[0].y, 0);
  EXPECT_EQ(got[0].width, 120);
  EXPECT_EQ(got[0].height, 80);
  EXPECT_EQ(got[0].count, 0);
}

TEST(ScribCtrlClients, DeepSyncAnswersAfterTheProxyBelowDid) {
  TempDir tmp;
  Xvfb real;
  Proxy below({"-display", real.display()}, tmp / "err2", LogEnv(tmp, "KSScribCtrlExtSvr"));
  ASSERT_FALSE(below.display().empty()) << below.errors();
  Proxy top({"-display", below.display()}, tmp / "err1", LogEnv(tmp, "KSScribCtrlExtSvr"));
  ASSERT_FALSE(top.display().empty()) << top.errors();

  XConn c(top.display());
  ASSERT_EQ(XScribCtrl_DeepSync(c.dpy), 1);
  // Both entries are there the moment the answer is: the top proxy waited for the
  // one below, which synchronised with the real server before it answered.
  EXPECT_NE(Log(tmp, below, "KSScribCtrlExtSvr").find("the real server has synchronised"),
            std::string::npos);
  EXPECT_NE(Log(tmp, top, "KSScribCtrlExtSvr").find("the proxy below has synchronised"),
            std::string::npos);
}

TEST(ScribCtrlClients, RealServerErrorsGoToTheMessageLogNotToStandardError) {
  TempDir tmp;
  Xvfb real;
  Proxy proxy({"-display", real.display()}, tmp / "err", LogEnv(tmp, "KSProxy-xerrors"));
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  XConn r(real.display());
  uint32_t visual = static_cast<uint32_t>(XVisualIDFromVisual(DefaultVisual(r.dpy, 0)));

  RawClient c(proxy.display(), 'l');
  uint8_t major = c.QueryExtension("ScribCtrl");
  ASSERT_NE(major, 0);
  std::vector<uint8_t> req = c.Request(major, 22, 4);
  c.Put32(req, 4, 1);  // a real window that does not exist
  c.Put32(req, 8, visual);
  std::vector<uint8_t> rep = c.Call(req);
  ASSERT_EQ(rep[0], 1) << "the client gets its reply; the real server's error is the proxy's";

  std::string log = Log(tmp, proxy, "KSProxy-xerrors");
  ASSERT_NE(log.find("X-Error: BadWindow"), std::string::npos) << log;
  EXPECT_EQ(log.find("X-Error", log.find("X-Error") + 1), std::string::npos) << log;
  EXPECT_NE(log.find("request_code=78"), std::string::npos) << log;
  EXPECT_EQ(proxy.errors().find("X-Error"), std::string::npos) << proxy.errors();
}

}  // namespace
