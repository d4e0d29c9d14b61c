// How krel-proxy picks from the real display what its screen offers: the
// default visual by "-class" and "-depth", the screen size by "-geometry",
// and the fatal error when no real visual fits.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <ostream>
#include <string>
#include <vector>

#include "ProxyFixture.h"

using krel_test::Proxy;
using krel_test::TempDir;
using krel_test::Xvfb;

namespace {

// The value after `label` on the first line of text that has it.
std::string After(const std::string& text, const std::string& label, size_t from = 0) {
  size_t at = text.find(label, from);
  if (at == std::string::npos) return "";
  at += label.size();
  while (at < text.size() && text[at] == ' ') at++;
  return text.substr(at, text.find('\n', at) - at);
}

// "class depth" of the default visual of screen 0, as xdpyinfo tells.
std::string DefaultVisual(const std::string& info) {
  std::string id = After(info, "default visual id:");
  size_t at = info.find("visual id:    " + id + "\n");
  if (id.empty() || at == std::string::npos) return "";
  std::string depth = After(info, "depth:", at);
  return After(info, "class:", at) + " " + depth.substr(0, depth.find(' '));
}

struct DisplayCase {
  const char* name;
  const char* realScreen;
  std::vector<std::string> args;
  const char* defaultVisual;  // null: the proxy must not start
  const char* dimensions;
};

void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.name; }

class ProxyDisplay : public testing::TestWithParam<DisplayCase> {};

TEST_P(ProxyDisplay, TakesTheAskedVisualAndGeometryOrEnds) {
  const DisplayCase& c = GetParam();
  TempDir tmp;
  Xvfb real(c.realScreen);
  std::vector<std::string> args = {"-display", real.display()};
  args.insert(args.end(), c.args.begin(), c.args.end());
  if (!c.defaultVisual) {
    Proxy proxy(args, tmp / "err", {}, false);
    int status = proxy.Wait(20000);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(proxy.errors().find("Uable to find desird default visual.\n"), std::string::npos)
        << proxy.errors();
    return;
  }
  Proxy proxy(args, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  std::string info;
  ASSERT_EQ(krel_test::Run({"xdpyinfo", "-display", proxy.display()}, &info), 0);
  EXPECT_EQ(DefaultVisual(info), c.defaultVisual) << info;
  EXPECT_EQ(After(info, "dimensions:").substr(0, std::string(c.dimensions).size()), c.dimensions);
}

INSTANTIATE_TEST_SUITE_P(
    Options, ProxyDisplay,
    testing::Values(
        DisplayCase{"RealDefault", "800x600x8", {}, "PseudoColor 8", "800x600 "},
        DisplayCase{"ClassOnly", "800x600x8", {"-class", "StaticColor"}, "StaticColor 8",
                    "800x600 "},
        DisplayCase{"ClassAndDepth", "800x600x8", {"-class", "GrayScale", "-depth", "8"},
                    "GrayScale 8", "800x600 "},
        DisplayCase{"DepthOnly", "800x600x24", {"-depth", "24"}, "TrueColor 24", "800x600 "},
        DisplayCase{"NoVisualOfThatDepth", "800x600x24", {"-depth", "8"}, nullptr, ""},
        DisplayCase{"NoVisualOfThatClass", "800x600x24", {"-class", "StaticGray"}, nullptr, ""},
        DisplayCase{"GeometrySize", "800x600x24", {"-geometry", "300x200"}, "TrueColor 24",
                    "300x200 "},
        DisplayCase{"GeometryPositionOnly", "800x600x24", {"-geometry", "+10+20"},
                    "TrueColor 24", "800x600 "}),
    [](const testing::TestParamInfo<DisplayCase>& i) { return std::string(i.param.name); });

}  // namespace
