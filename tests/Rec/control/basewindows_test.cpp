// A control client shows a proxy window inside a window of its own on the real
// server, and switches the proxy's colormap installation off while it manages the
// real colormaps; what it switched off comes back when it goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "Rec/control/client/XScribCtrl.h"
#include "Rec/proxy/ProxyFixture.h"
#include "Rec/proxy/XTestClient.h"

using krel_test::Proxy;
using krel_test::TempDir;
using krel_test::XConn;
using krel_test::Xvfb;

namespace {

// Copies the server's array into a set before freeing it, so two snapshots compare equal whenever
// they hold the same colormaps, in whatever order the server listed them.
std::set<Colormap> Installed(Display* d) {
  int n = 0;
  Colormap* list = XListInstalledColormaps(d, DefaultRootWindow(d), &n);
  std::set<Colormap> out(list, list + n);
  if (list) XFree(list);
  return out;
}

TEST(ScribCtrlBaseWindows, ReparentedIntoAndBackOutOfARealWindow) {
  TempDir tmp;
  Xvfb real;
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  XConn app(proxy.display()), ctrl(proxy.display()), r(real.display());
  Window w = XCreateSimpleWindow(app.dpy, DefaultRootWindow(app.dpy), 20, 30, 120, 80, 0, 0, 0);
  Window host = XCreateSimpleWindow(app.dpy, DefaultRootWindow(app.dpy), 0, 0, 10, 10, 0, 0, 0);
  XMapWindow(app.dpy, w);
  XSync(app.dpy, False);
  Window base = XCreateSimpleWindow(r.dpy, DefaultRootWindow(r.dpy), 0, 0, 300, 200, 0, 0, 0);
  XMapWindow(r.dpy, base);
  // The id of base reaches the proxy over another connection, and X orders requests only within
  // one connection, so the window must exist on the real server before ctrl names it.
  XSync(r.dpy, False);

  XScribCtrl_ReparentToBaseWindow(ctrl.dpy, w, host, base, 0, 5, 7, 0, 0);
  XSync(ctrl.dpy, False);
  // XSync on ctrl covers only the exchange with the proxy, while the result is looked up on the
  // real server, hence the polling. It is an ASSERT because the next statement indexes the first
  // child.
  ASSERT_TRUE(krel_test::WaitFor([&] { return krel_test::Children(r.dpy, base).size() == 1; }));
  Window native = krel_test::Children(r.dpy, base)[0];
  Window root;
  int x, y;
  unsigned width, height, border, depth;
  // XGetGeometry reports the position relative to the parent, so 5 and 7 are the offsets asked for
  // inside base, not the 20 and 30 given at creation.
  ASSERT_TRUE(XGetGeometry(r.dpy, native, &root, &x, &y, &width, &height, &border, &depth));
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 7);
  EXPECT_EQ(width, 120u);

  XScribCtrl_UnreparentWindow(ctrl.dpy, w);
  XSync(ctrl.dpy, False);
  EXPECT_TRUE(krel_test::WaitFor([&] { return krel_test::Children(r.dpy, base).empty(); }));
}

TEST(ScribCtrlBaseWindows, ColormapInstallationComesBackWhenTheInhibitingClientGoes) {
  TempDir tmp;
  // XCreateColormap accepts AllocAll only for visuals with writable colormaps and answers BadMatch
  // for others such as TrueColor, so this screen is 8 bits deep.
  Xvfb real("640x480x8");
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  XConn app(proxy.display()), r(real.display());
  // Held by pointer so this one connection can be closed in mid-test while app and r stay open.
  auto ctrl = std::make_unique<XConn>(proxy.display());
  std::set<Colormap> before = Installed(r.dpy);

  XScribCtrl_InhibitColormapInstall(ctrl->dpy);
  XSync(ctrl->dpy, False);
  Colormap first = XCreateColormap(app.dpy, DefaultRootWindow(app.dpy), DefaultVisual(app.dpy, 0),
                                   AllocAll);
  XInstallColormap(app.dpy, first);
  XSync(app.dpy, False);
  // This wait is expected to run out: a changed set at any poll would mean the install got
  // through.
  EXPECT_FALSE(krel_test::WaitFor([&] { return Installed(r.dpy) != before; }, 500))
      << "nothing is installed while a client inhibits it";

  ctrl.reset();
  Colormap second = XCreateColormap(app.dpy, DefaultRootWindow(app.dpy),
                                    DefaultVisual(app.dpy, 0), AllocAll);
  // Nothing orders the closing of ctrl against requests from app, so an install may arrive while
  // the inhibition still stands. Repeating the request inside the poll keeps a single early one
  // from deciding the result.
  ASSERT_TRUE(krel_test::WaitFor([&] {
    XInstallColormap(app.dpy, second);
    XSync(app.dpy, False);
    return Installed(r.dpy) != before;
  }));
}

}  // namespace
