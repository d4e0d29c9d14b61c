// ScribCtrlQuery through the real program: on a krel-proxy, on a plain Xvfb and
// without any display.
#include <gtest/gtest.h>

#include "Rec/proxy/ProxyFixture.h"
#include "Utils/SmallTools.h"

using krel_test::Proxy;
using krel_test::TempDir;
using krel_test::Xvfb;
using smalltools_test::RunTool;
using smalltools_test::ToolPath;

namespace {

std::string Tool() { return ToolPath("bin", "ScribCtrlQuery"); }

TEST(ScribCtrlQuery, ReportsTheExtensionAndVersionOfTheProxy) {
  TempDir tmp;
  Xvfb real("800x600x24");
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();

  auto r = RunTool(Tool(), {}, {"DISPLAY=" + proxy.display()});
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(r.out, "haveScribCtrl=1\nVersion=(10, 0)\n");

  // The proxy's own base display is a plain X server.
  r = RunTool(Tool(), {}, {"DISPLAY=" + real.display()});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out, "haveScribCtrl=0\n");
}

TEST(ScribCtrlQuery, WithoutADisplayItSaysSoAndExitsOne) {
  auto r = RunTool(Tool(), {}, {"DISPLAY"});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: Could not open the display\n");
}

}  // namespace
