// XInput 2 clients take the keyboard and the pointer through the proxy: a small
// XI2 client (krel-xi2-client) and a GTK3 editor on the proxy's display get keys
// typed on the real display and keys sent with XTEST to the proxy's display, as
// a plain server would give them; on Xvfb and on X.Org, whose devices are not
// the proxy's.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Rec/proxy/ProxyFixture.h"
#include "Rec/proxy/XTestClient.h"
#include "support/TestSupport.h"
#include "support/XorgServer.h"

#include <X11/Xlib.h>  // after gtest: X.h's None would clash
#include <X11/keysym.h>

namespace {

using krel_test::BackgroundProgram;
using krel_test::ReadFile;
using krel_test::WaitFor;

using krel_test::Xdotool;

std::string Hex(unsigned long v) {
  std::ostringstream s;
  s << std::hex << v;
  return s.str();
}

// The first line of a client's output (from byte `from` on) that has every one of
// parts; empty when none comes within the bound.
std::string LineWith(const std::string& file, const std::vector<std::string>& parts, size_t from = 0) {
  std::string found;
  const bool came = WaitFor(
      [&] {
        const std::string text = ReadFile(file);
        std::istringstream in(text.size() > from ? text.substr(from) : "");
        for (std::string line; std::getline(in, line);) {
          bool all = true;
          for (const auto& p : parts) all = all && line.find(p) != std::string::npos;
          if (all) return found = line, true;
        }
        return false;
      },
      20000);
  return came ? found : std::string();
}

struct XI2Input : ::testing::Test {
  krel_test::TempDir tmp;
  krel_test::Xvfb real;
  krel_test::Proxy proxy{{"-display", real.display()}, tmp / "err"};
};

// The client's window is at 0,0 of the proxy's screen, which lies at 0,0 of the
// real one: the real pointer is put into it, where the proxy takes the real
// keyboard. Each key arrives as an XI2 key press on the client's window (its id,
// the proxy's root) from the master keyboard; so do the click and the focus the
// client set.
TEST_F(XI2Input, KeysButtonsAndFocusReachTheClientsWindow) {
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  const std::string out = tmp / "events";
  BackgroundProgram client({std::string(getenv("KREL_BUILD")) + "/tests/krel-xi2-client", out},
                           proxy.display());
  const std::string ready = LineWith(out, {"ready window="});
  ASSERT_FALSE(ready.empty()) << ReadFile(out) << proxy.errors();
  const std::string window = "event=" + ready.substr(ready.find('=') + 1) + " ";
  krel_test::XConn p(proxy.display());
  ASSERT_NE(p.dpy, nullptr);
  const std::string root = "root=" + Hex(DefaultRootWindow(p.dpy)) + " ";

  EXPECT_NE(LineWith(out, {"focus_in ", window, "device=3 "}), "") << ReadFile(out);
  ASSERT_EQ(Xdotool(real.display(), {"mousemove", "100", "100"}), 0);

  struct Row {
    const char* how;
    std::string display;
    KeySym key;
    const char* name;
  } rows[] = {{"sent with XTEST to the proxy's display", proxy.display(), XK_a, "a"},
              {"typed on the real display", real.display(), XK_b, "b"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    const std::string detail = "detail=" + std::to_string(XKeysymToKeycode(p.dpy, row.key)) + " ";
    ASSERT_EQ(Xdotool(row.display, {"key", row.name}), 0);
    EXPECT_NE(LineWith(out, {"key_press ", detail, window, root, "device=3 "}), "") << ReadFile(out);
    EXPECT_NE(LineWith(out, {"key_release ", detail, window, root, "device=3 "}), "") << ReadFile(out);
  }
  ASSERT_EQ(Xdotool(real.display(), {"click", "1"}), 0);
  EXPECT_NE(LineWith(out, {"button_press detail=1 ", window, root, "device=2 "}), "") << ReadFile(out);
}

// A GTK3 editor takes its XInput 2 keys with no help from the environment: text
// typed on the real display, then text sent with XTEST to the proxy's display,
// each saved with ctrl+s, reach its file.
TEST_F(XI2Input, AGtk3EditorTakesTypedText) {
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  const std::string file = tmp / "text.txt";
  krel_test::WriteFile(file, "hello\n");
  BackgroundProgram editor({"mousepad", file}, proxy.display(),
                           {"HOME=" + tmp.path(), "XDG_CONFIG_HOME=" + tmp / "config",
                            "XDG_RUNTIME_DIR=" + tmp.path(), "NO_AT_BRIDGE=1",
                            "GDK_BACKEND=x11"});
  std::string found;
  ASSERT_TRUE(WaitFor(
      [&] {
        return krel_test::RunXdotool({"search", "--onlyvisible", "--name", "text.txt"}, &found,
                              nullptr, {"DISPLAY=" + proxy.display()}) == 0 &&
               !found.empty();
      },
      30000))
      << proxy.errors();
  // The editor's window lies at 0,0 with no window manager; the real pointer
  // goes into its text.
  ASSERT_EQ(Xdotool(real.display(), {"mousemove", "200", "200"}), 0);

  struct Row {
    const char* how;
    std::string display;
    const char* text;
    const char* expected;
  } rows[] = {{"typed on the real display", real.display(), "Real", "Realhello\n"},
              {"sent with XTEST to the proxy's display", proxy.display(), "Xtest", "RealXtesthello\n"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    ASSERT_EQ(Xdotool(row.display, {"type", "--delay", "30", row.text}), 0);
    ASSERT_EQ(Xdotool(row.display, {"key", "ctrl+s"}), 0);
    EXPECT_TRUE(WaitFor([&] { return ReadFile(file) == row.expected; }, 20000))
        << "the file holds: " << ReadFile(file);
  }
}

// On Xvfb, whose device ids happen to be the proxy's own, and on X.Org with only
// its XTEST devices or with a desktop's (a "Power Button" keyboard at 6, a
// touchpad at 7, the keyboard at 8).
class XI2OnRealServers : public ::testing::TestWithParam<krel_test::ServerKind> {
 protected:
  krel_test::TempDir tmp;
  krel_test::RealServer real{GetParam()};
  krel_test::Proxy proxy{{"-display", real.display()}, tmp / "err"};

  // A wheel click down, a click of button 1 and the key "x" on the real display:
  // with xdotool (XTEST there), and on a desktop's X.Org also from its touchpad
  // and keyboard.
  void RealInput() {
    ASSERT_EQ(Xdotool(real.display(), {"click", "5"}), 0);
    ASSERT_EQ(Xdotool(real.display(), {"click", "1"}), 0);
    ASSERT_EQ(Xdotool(real.display(), {"key", "x"}), 0);
    if (krel_test::XorgDummy* devices = real.devices()) {
      devices->touchpad().Wheel(1);
      devices->touchpad().Click(1);
      devices->keyboard().TapKey(53);  // x
      ASSERT_TRUE(devices->touchpad().Sync() && devices->keyboard().Sync());
    }
  }
};

// Every device an XI2 event names, as its device or as its source, is one that
// XIQueryDevice lists, with the buttons the event needs (a wheel button with its
// wheel label): input on the real display, and the same sent with XTEST to the
// proxy's display. The client checks each event as it comes.
TEST_P(XI2OnRealServers, EveryDeviceOfAnEventIsListedWithItsButtons) {
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  const std::string out = tmp / "events";
  BackgroundProgram client({std::string(getenv("KREL_BUILD")) + "/tests/krel-xi2-client", out},
                           proxy.display());
  ASSERT_FALSE(LineWith(out, {"ready window="}).empty()) << ReadFile(out) << proxy.errors();
  ASSERT_EQ(Xdotool(real.display(), {"mousemove", "100", "100"}), 0);
  for (bool onReal : {true, false}) {
    SCOPED_TRACE(onReal ? "on the real display" : "with XTEST on the proxy's");
    const size_t from = ReadFile(out).size();
    if (onReal) {
      RealInput();
    } else {
      for (auto args : std::vector<std::vector<std::string>>{{"click", "5"}, {"click", "1"}, {"key", "x"}})
        ASSERT_EQ(Xdotool(proxy.display(), args), 0);
    }
    EXPECT_NE(LineWith(out, {"button_press detail=5 "}, from), "") << ReadFile(out);
    EXPECT_NE(LineWith(out, {"raw_button_press detail=1 "}, from), "") << ReadFile(out);
    EXPECT_NE(LineWith(out, {"key_release "}, from), "") << ReadFile(out);
    EXPECT_EQ(ReadFile(out).find("inconsistent", from), std::string::npos) << ReadFile(out).substr(from);
  }
}

// A GTK3 editor through the proxy lives through pointer events, a click, the wheel
// and typed text from the real display, saves the text, and prints no criticals
// (GTK looks the source device of every event up among the listed devices).
TEST_P(XI2OnRealServers, AGtk3EditorLivesThroughThePointerAndTakesText) {
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  const std::string file = tmp / "text.txt", errors = tmp / "mousepad.err";
  krel_test::WriteFile(file, "hello\n");
  BackgroundProgram editor({"sh", "-c", "exec mousepad \"$0\" 2>\"$1\"", file, errors}, proxy.display(),
                           {"HOME=" + tmp.path(), "XDG_CONFIG_HOME=" + tmp / "config",
                            "XDG_RUNTIME_DIR=" + tmp.path(), "NO_AT_BRIDGE=1", "GDK_BACKEND=x11"});
  ASSERT_TRUE(WaitFor(
      [&] {
        std::string found;
        return krel_test::RunXdotool({"search", "--onlyvisible", "--name", "text.txt"}, &found, nullptr,
                              {"DISPLAY=" + proxy.display()}) == 0 &&
               !found.empty();
      },
      30000))
      << proxy.errors();
  for (const char* at : {"150", "200"}) ASSERT_EQ(Xdotool(real.display(), {"mousemove", at, at}), 0);
  RealInput();
  ASSERT_EQ(Xdotool(real.display(), {"key", "BackSpace"}), 0);
  ASSERT_EQ(Xdotool(real.display(), {"key", "ctrl+Home"}), 0);
  ASSERT_EQ(Xdotool(real.display(), {"type", "--delay", "30", "Real"}), 0);
  ASSERT_EQ(Xdotool(real.display(), {"key", "ctrl+s"}), 0);
  EXPECT_TRUE(WaitFor([&] { return ReadFile(file).rfind("Real", 0) == 0; }, 20000))
      << "the file holds: " << ReadFile(file);
  EXPECT_EQ(waitpid(editor.pid(), nullptr, WNOHANG), 0) << "mousepad is gone: " << ReadFile(errors);
  EXPECT_EQ(ReadFile(errors).find("CRITICAL"), std::string::npos) << ReadFile(errors);
}

// The "wheel" lines of a client's output from byte `from` on. Device changes before
// the first wheel event are left out: those of the pointer put in place come late.
std::vector<std::string> WheelLines(const std::string& file, size_t from) {
  const std::string text = ReadFile(file);
  std::istringstream in(text.size() > from ? text.substr(from) : "");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("wheel ", 0) == 0 && (!lines.empty() || line.rfind("wheel device_changed ", 0) != 0))
      lines.push_back(line);
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  return all;
}

// The wheel turned on the real display reaches an XI2 client through the proxy as it
// reaches the same client on a plain server of the same kind: from a source device
// of the same name with the same scroll classes, as the same smooth-scroll motion
// (or none), legacy buttons 4 and 5 with the same emulated flags, and the same raw
// events. Toolkits scroll by all of it: a touchpad by another amount than a mouse.
TEST_P(XI2OnRealServers, TheWheelComesAsOnAPlainServer) {
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  krel_test::RealServer plain(GetParam());
  const std::string onPlain = tmp / "plain-events", onProxy = tmp / "proxy-events";
  const std::string client = std::string(getenv("KREL_BUILD")) + "/tests/krel-xi2-client";
  BackgroundProgram plainClient({client, onPlain}, plain.display());
  BackgroundProgram proxyClient({client, onProxy}, proxy.display());
  ASSERT_FALSE(LineWith(onPlain, {"ready window="}).empty()) << ReadFile(onPlain);
  ASSERT_FALSE(LineWith(onProxy, {"ready window="}).empty()) << ReadFile(onProxy) << proxy.errors();
  for (const std::string& display : {plain.display(), real.display()})
    ASSERT_EQ(Xdotool(display, {"mousemove", "100", "100"}), 0);

  struct Row {
    const char* how;
    bool desktopOnly;
    int clicks;
    std::function<bool(krel_test::RealServer&)> turn;
  } rows[] = {
      {"wheel buttons from XTEST", false, 2,
       [](krel_test::RealServer& s) {
         return Xdotool(s.display(), {"click", "--delay", "30", "--repeat", "2", "5"}) == 0;
       }},
      {"the touchpad's scroll valuator", true, 3,
       [](krel_test::RealServer& s) {
         for (int i = 0; i < 3; i++) {
           s.devices()->touchpad().Wheel(1);
           if (!s.devices()->touchpad().Sync()) return false;
         }
         return true;
       }},
  };
  for (const Row& row : rows) {
    if (row.desktopOnly && !real.devices()) continue;
    SCOPED_TRACE(row.how);
    const size_t plainFrom = ReadFile(onPlain).size(), proxyFrom = ReadFile(onProxy).size();
    ASSERT_TRUE(row.turn(plain));
    // Every click ends with a release of button 5.
    ASSERT_TRUE(WaitFor([&] {
      const std::string lines = Joined(WheelLines(onPlain, plainFrom));
      size_t n = 0;
      for (size_t at = 0; (at = lines.find("wheel button_release detail=5 ", at)) != std::string::npos; ++at) ++n;
      return n >= size_t(row.clicks);
    })) << "on the plain server:\n" << ReadFile(onPlain).substr(plainFrom);
    // What XTEST sends on the real display reaches the proxy's clients from the
    // proxy's own pointer, a mouse as the XTEST pointer is.
    std::vector<std::string> expected = WheelLines(onPlain, plainFrom);
    for (std::string& line : expected)
      if (size_t at = line.find("Virtual core XTEST pointer"); at != std::string::npos)
        line.replace(at, strlen("Virtual core XTEST pointer"), "krel-proxy pointer");
    ASSERT_TRUE(row.turn(real));
    EXPECT_TRUE(WaitFor([&] { return WheelLines(onProxy, proxyFrom) == expected; }))
        << "on the plain server:\n" << Joined(expected) << "through the proxy:\n"
        << Joined(WheelLines(onProxy, proxyFrom)) << proxy.errors();
  }
  EXPECT_EQ(ReadFile(onProxy).find("inconsistent"), std::string::npos) << ReadFile(onProxy);
}

INSTANTIATE_TEST_SUITE_P(Kinds, XI2OnRealServers,
                         ::testing::Values(krel_test::ServerKind::kXvfb, krel_test::ServerKind::kXorg,
                                           krel_test::ServerKind::kXorgDesktop),
                         [](const auto& info) { return std::string(krel_test::ServerKindName(info.param)); });

}  // namespace
