// The proxy's keyboard is the real server's: the same keysyms on every key
// and level, whatever keymap the real server had when the proxy started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProxyFixture.h"

using krel_test::Proxy;
using krel_test::TempDir;
using krel_test::Xvfb;

namespace {

std::string Keymap(const std::string& display) {
  std::string out, err;
  EXPECT_EQ(krel_test::Run({"xmodmap", "-display", display, "-pke"}, &out, &err), 0) << err;
  return out;
}

std::string Modifiers(const std::string& display) {
  std::string out;
  EXPECT_EQ(krel_test::Run({"xmodmap", "-display", display, "-pm"}, &out), 0);
  // The first line names the display; the rest is the map.
  return out.substr(out.find('\n') + 1);
}

// One section ("xkb_symbols", ...) of the XKB keymap that xkbcomp reads
// from a display.
std::string XkbSection(const std::string& display, const std::string& section) {
  std::string out, err;
  EXPECT_EQ(krel_test::Run({"xkbcomp", "-xkb", display, "-"}, &out, &err), 0) << err;
  size_t from = out.find(section);
  if (from == std::string::npos) return "";
  size_t to = out.find("\n};", from);
  return out.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// Keys with more levels than the core map's first group (F1 to F12, the
// keypad) are where a core-only copy differs.
TEST(ProxyKeyboard, CoreKeymapAndModifiersEqualTheRealServers) {
  TempDir tmp;
  Xvfb real;
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  std::string want = Keymap(real.display());
  EXPECT_NE(want.find("keycode  67 = F1 F1 F1 F1 F1 F1 XF86Switch_VT_1"), std::string::npos)
      << want;
  EXPECT_EQ(Keymap(proxy.display()), want);
  EXPECT_EQ(Modifiers(proxy.display()), Modifiers(real.display()));
  EXPECT_EQ(proxy.errors().find("X error"), std::string::npos) << proxy.errors();
}

// The XKB description itself is copied, not rebuilt from rules: a layout
// loaded into the real server before the proxy starts is the proxy's layout.
TEST(ProxyKeyboard, XkbKeymapEqualsTheRealServers) {
  const char* layouts[] = {nullptr, "de"};
  for (const char* layout : layouts) {
    SCOPED_TRACE(layout ? layout : "default");
    TempDir tmp;
    Xvfb real;
    if (layout) {
      std::string err;
      ASSERT_EQ(krel_test::Run({"setxkbmap", "-display", real.display(), "-layout", layout}, nullptr, &err),
                0)
          << err;
    }
    Proxy proxy({"-display", real.display()}, tmp / "err");
    ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
    for (const char* section : {"xkb_keycodes", "xkb_types", "xkb_compatibility", "xkb_symbols"}) {
      std::string want = XkbSection(real.display(), section);
      ASSERT_FALSE(want.empty()) << section;
      EXPECT_EQ(XkbSection(proxy.display(), section), want) << section;
    }
    if (layout) {
      EXPECT_NE(XkbSection(proxy.display(), "xkb_symbols")
                    .find("symbols[Group1]= [               y,               Y,"),
                std::string::npos);
    }
  }
}

std::string RepeatLine(const std::string& display) {
  std::string out;
  EXPECT_EQ(krel_test::Run({"xset", "-display", display, "q"}, &out), 0);
  size_t at = out.find("auto repeat delay:");
  return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

// The rules names and the key repeat of the real keyboard reach the proxy's
// clients.
TEST(ProxyKeyboard, RulesNamesAndRepeatOfTheRealServer) {
  TempDir tmp;
  Xvfb real("1024x768x24", {"-ardelay", "400", "-arinterval", "50"});
  // The rules names it took go to its debug log, not to the terminal.
  Proxy proxy({"-display", real.display()}, tmp / "err",
              {"KREL_ENABLE_LOG=1", "KREL_LOG_SECTIONS=KSProxy-keyboard", "KREL_LOGDIR=" + (tmp / "log")});
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  std::string want, got;
  ASSERT_EQ(krel_test::Run({"setxkbmap", "-display", real.display(), "-query"}, &want), 0);
  ASSERT_EQ(krel_test::Run({"setxkbmap", "-display", proxy.display(), "-query"}, &got), 0);
  EXPECT_EQ(got, want);
  size_t at = want.find("layout:");
  ASSERT_NE(at, std::string::npos) << want;
  std::string layout = want.substr(at + 7, want.find('\n', at) - at - 7);
  layout.erase(0, layout.find_first_not_of(' '));
  const std::string log =
      krel_test::ReadFile(tmp / "log" + "/" + std::to_string(proxy.pid()) + "/KSLog-KSProxy-keyboard.txt");
  EXPECT_NE(log.find("layout=\"" + layout + "\""), std::string::npos) << log;
  EXPECT_EQ(proxy.errors().find("xkb=("), std::string::npos) << proxy.errors();

  EXPECT_NE(RepeatLine(real.display()).find("delay:  400    repeat rate:  20"), std::string::npos)
      << RepeatLine(real.display());
  EXPECT_EQ(RepeatLine(proxy.display()), RepeatLine(real.display()));
}

}  // namespace
