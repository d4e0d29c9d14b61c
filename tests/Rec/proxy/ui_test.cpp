// The proxy's own user-interface procedures: its options, where its messages go, and
// the real screens' sizes it sets from the configuration.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "ProxyFixture.h"
#include "base/KvBuildInfo.h"
#include "XTestClient.h"

#include <X11/extensions/Xrandr.h>  // after gtest: X.h's None would clash

using krel_test::Proxy;
using krel_test::TempDir;
using krel_test::XConn;
using krel_test::Xvfb;

namespace {

TEST(ProxyUI, VersionBannerAndTheProxysOwnOptions) {
  std::string out, err;
  int status = krel_test::Run({krel_test::ProxyBinary(), "-version"}, &out, &err);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // rfind with position 0 can match only at the very start, so a result of 0 means the banner is
  // the first thing on stderr.
  EXPECT_EQ(err.rfind(std::string("tessel Version ") + KvReleaseVersion + " (" + KvReleaseDate +
                          ")\nBuildinfo:\n\tBuild-date: ", 0),
            0u) << err;
  EXPECT_NE(err.find("\n\tBuild-host: "), std::string::npos) << err;
  EXPECT_NE(err.find(std::string("\n\tSVN-Info:\n") + KvBuildRevision + "\n"), std::string::npos)
      << err;

  // Only the whole word is the option.
  status = krel_test::Run({krel_test::ProxyBinary(), "-versionx"}, &out, &err);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(err.find("Unrecognized option: -versionx"), std::string::npos) << err;
  // The first run's banner contained this word, so the check also relies on Run replacing the old
  // contents of err.
  EXPECT_EQ(err.find("tessel"), std::string::npos) << err;

  // The option is accepted if the proxy still comes up with it and a client can connect.
  TempDir tmp;
  Xvfb real;
  Proxy proxy({"-display", real.display(), "-nosunview"}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  XConn c(proxy.display());
  EXPECT_NE(c.dpy, nullptr);
}

// A real server whose only screen offers a second size, added on a connection that
// stays open (a client's RandR mode goes with the client).
struct ServerWithSecondSize {
  // Members are destroyed in reverse order, so owner closes its connection before the server it
  // talks to goes away.
  TempDir tmp;
  Xvfb real{"1024x768x24"};
  XConn owner{real.display()};
  ServerWithSecondSize() {
    Display* d = owner.dpy;
    XRRScreenResources* res = XRRGetScreenResources(d, DefaultRootWindow(d));
    if (!res || res->noutput < 1) throw std::runtime_error("no RandR output");
    XRRModeInfo mode{};
    char name[] = "800x600";
    mode.width = 800;
    mode.height = 600;
    // In Hz; with the totals below this gives 40000000 / (1056 * 628), about 60 frames a second.
    mode.dotClock = 40000000;
    mode.hSyncStart = 840;
    mode.hSyncEnd = 968;
    mode.hTotal = 1056;
    mode.vSyncStart = 601;
    mode.vSyncEnd = 605;
    mode.vTotal = 628;
    mode.name = name;
    // Counts the characters of "800x600" without the terminating null.
    mode.nameLength = 7;
    RRMode id = XRRCreateMode(d, DefaultRootWindow(d), &mode);
    // This only offers the mode on the output; the screen stays at 1024x768 until some client
    // selects it.
    XRRAddOutputMode(d, res->outputs[0], id);
    XRRFreeScreenResources(res);
    // The proxy uses another connection, so the server must have handled these requests before it
    // starts.
    XSync(d, False);
  }
  void Configure(const std::string& resources) {
    krel_test::WriteFile(tmp / "resources", resources);
    EXPECT_EQ(krel_test::Run({"xrdb", "-nocpp", "-display", real.display(), "-load",
                              tmp / "resources"}),
              0);
  }
  // Points the toolkit's resource file lookups into the temporary directory, so that the settings
  // of whoever runs the test don't affect the result.
  std::vector<std::string> Env() {
    return {"HOME=" + tmp.path(), "XFILESEARCHPATH=" + tmp / "%N",
            "XUSERFILESEARCHPATH=" + tmp / "%N", "XAPPLRESDIR=" + tmp.path(),
            "XENVIRONMENT=" + tmp / "none"};
  }
  // Opens a new connection for each call because DisplayWidth and DisplayHeight return what Xlib
  // stored at connection setup; owner could still report 1024x768 after a switch.
  std::pair<int, int> RealSize() {
    XConn c(real.display());
    return {DisplayWidth(c.dpy, 0), DisplayHeight(c.dpy, 0)};
  }
};

TEST(ProxyUI, ConfiguredResolutionSwitchesTheRealScreenOnlyToASizeItOffers) {
  struct {
    int width, height;
    std::pair<int, int> expected;
  } cases[] = {{800, 600, {800, 600}}, {640, 480, {1024, 768}}};
  for (const auto& k : cases) {
    // A new server for each case keeps the switch to 800x600 from carrying over into the 640x480
    // case, which expects the starting size.
    ServerWithSecondSize s;
    s.Configure("krel*nativeScreen0.setResolution: True\nkrel*nativeScreen0.width: " +
                std::to_string(k.width) + "\nkrel*nativeScreen0.height: " +
                std::to_string(k.height) + "\n");
    Proxy proxy({"-display", s.real.display()}, s.tmp / "err", s.Env());
    ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
    EXPECT_EQ(s.RealSize(), k.expected) << k.width << "x" << k.height;
  }
}

}  // namespace
