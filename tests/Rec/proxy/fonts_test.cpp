// The proxy's fonts are the real server's: listings, font information with
// per-character metrics and properties, and text extents answer as on the
// real server, and a name the real server does not know is BadName.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "ProxyFixture.h"

using krel_test::Proxy;
using krel_test::TempDir;
using krel_test::Xvfb;

namespace {

struct Fonts : ::testing::Test {
  TempDir tmp;
  Xvfb real;
  Proxy proxy{{"-display", real.display()}, tmp / "err"};
  Display* p = nullptr;
  Display* r = nullptr;
  void SetUp() override {
    ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
    p = XOpenDisplay(proxy.display().c_str());
    r = XOpenDisplay(real.display().c_str());
    ASSERT_TRUE(p && r);
  }
  void TearDown() override {
    if (p) XCloseDisplay(p);
    if (r) XCloseDisplay(r);
  }
  std::string Xlsfonts(const std::string& display, std::vector<std::string> args) {
    std::string out, err;
    args.insert(args.begin(), {"xlsfonts", "-display", display});
    EXPECT_EQ(krel_test::Run(args, &out, &err), 0) << err;
    return out;
  }
};

const char kNamed[] = "-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-1";
const char kWide[] = "-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso10646-1";

TEST_F(Fonts, ListingsAreTheRealServers) {
  // Names (the server's own "built-ins" would add names the real server
  // lists already), and names with their information.
  std::string names = Xlsfonts(proxy.display(), {});
  EXPECT_GT(std::count(names.begin(), names.end(), '\n'), 10);
  EXPECT_EQ(names, Xlsfonts(real.display(), {}));
  EXPECT_EQ(Xlsfonts(proxy.display(), {"-l", "-fn", "*fixed*"}),
            Xlsfonts(real.display(), {"-l", "-fn", "*fixed*"}));
  EXPECT_EQ(Xlsfonts(proxy.display(), {"-fn", "no-such-font-*"}), "");
}

TEST_F(Fonts, FontInformationIsTheRealServers) {
  // Properties by name and the metrics of every character, also the
  // nonexistent ones inside a font's range.
  for (const char* font : {kNamed, kWide, "fixed", "cursor"}) {
    SCOPED_TRACE(font);
    EXPECT_EQ(Xlsfonts(proxy.display(), {"-lll", "-fn", font}),
              Xlsfonts(real.display(), {"-lll", "-fn", font}));
  }
}

// XQueryTextExtents of one string on a display.
std::string Extents(Display* d, const char* font, const std::vector<XChar2b>& text, bool wide) {
  Font f = XLoadFont(d, font);
  int dir = 0, ascent = 0, descent = 0;
  XCharStruct all = {};
  if (wide) {
    XQueryTextExtents16(d, f, text.data(), (int)text.size(), &dir, &ascent, &descent, &all);
  } else {
    std::string bytes;
    for (const XChar2b& c : text) bytes += (char)c.byte2;
    XQueryTextExtents(d, f, bytes.data(), (int)bytes.size(), &dir, &ascent, &descent, &all);
  }
  XUnloadFont(d, f);
  char out[160];
  snprintf(out, sizeof out, "dir %d ascent %d descent %d lbearing %d rbearing %d width %d", dir,
           ascent, descent, all.lbearing, all.rbearing, all.width);
  return out;
}

TEST_F(Fonts, TextExtentsAreTheRealServers) {
  struct Case {
    const char* what;
    const char* font;
    std::vector<XChar2b> text;
    bool wide;
  } cases[] = {
      {"8-bit text", kNamed, {{0, 'H'}, {0, 'i'}, {0, '!'}, {0, 0xe9}}, false},
      {"8-bit control characters", kNamed, {{0, 1}, {0, 'x'}, {0, 0x7f}}, false},
      {"16-bit text over several rows", kWide, {{0, 'A'}, {0x03, 0xa9}, {0x21, 0x90}}, true},
      {"16-bit rows outside the font", kNamed, {{0x01, 'A'}, {0, 'B'}, {0xff, 0xff}}, true},
      {"16-bit gaps inside the range", kWide, {{0xd8, 0x00}, {0xe0, 0x00}, {0, 'x'}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Extents(p, c.font, c.text, c.wide), Extents(r, c.font, c.text, c.wide));
  }
}

int gLastError;
int RememberError(Display*, XErrorEvent* e) {
  gLastError = e->error_code;
  return 0;
}

TEST_F(Fonts, UnknownNameIsBadName) {
  XSetErrorHandler(RememberError);
  gLastError = 0;
  XLoadFont(p, "-no-such-foundry-no-such-family-*");
  XSync(p, False);
  EXPECT_EQ(gLastError, BadName);
  // The proxy serves on.
  gLastError = 0;
  Font f = XLoadFont(p, "fixed");
  XSync(p, False);
  EXPECT_EQ(gLastError, 0);
  XUnloadFont(p, f);
  XSetErrorHandler(nullptr);
}

}  // namespace
