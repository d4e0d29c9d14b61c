// KSSwitchRec through the real program: its option handling and messages, a display
// without the control extension, a krel-proxy without recordings and one that records.
#include <gtest/gtest.h>

#include <filesystem>

#include "Rec/control/client/XScribCtrl.h"
#include "Rec/proxy/ProxyFixture.h"
#include "Rec/proxy/XTestClient.h"
#include "Utils/SmallTools.h"

using krel_test::Proxy;
using krel_test::TempDir;
using krel_test::Xvfb;
using smalltools_test::RunTool;
using smalltools_test::ToolPath;

namespace {

std::string Tool() { return ToolPath("bin", "KSSwitchRec"); }

const char kUsage[] = "KSSwitchRec\n\t--session sessionid\n\t--to targetdir\n\t--display displayname\n";

struct Case {
  std::vector<std::string> args;
  int code;
  std::string out, err;
};

// None of these gets as far as opening a display (DISPLAY is removed).
TEST(KSSwitchRec, OptionsAndTheirMessages) {
  const Case cases[] = {
      {{"--session"}, 1, "", "error: option --session expects a numeric argument.\n"},
      {{"--to"}, 1, "", "error: option --to expects a string argument.\n"},
      {{"--display"}, 1, "", "error: option --display expects a string argument.\n"},
      {{"--to", "/x", "--session"}, 1, "", "error: option --session expects a numeric argument.\n"},
      {{"-v", "x"}, 1, kUsage, "error: illegal option -v.\n"},
      {{"--session", "1", "/tmp/dir"}, 1, kUsage, "error: illegal option /tmp/dir.\n"},
      {{"--help"}, 0, kUsage, ""},
      {{"--help", "-v", "--session"}, 0, kUsage, ""},
      {{"--session", "3", "--help"}, 0, kUsage, ""},
      {{"--to", "/x"}, 1, "", "error: Could not open the display\n"},
      {{}, 1, "", "error: Could not open the display\n"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    auto r = RunTool(Tool(), c.args, {"DISPLAY"});
    EXPECT_EQ(r.code(), c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(KSSwitchRec, RefusesADisplayWithoutTheControlExtension) {
  Xvfb plain("640x480x24");
  // The later --display wins; DISPLAY names the plain server as well.
  auto r = RunTool(Tool(), {"--display", "nonsense:77", "--display", plain.display(), "--to", "/tmp"},
                   {"DISPLAY=" + plain.display()});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.err, "error: display doesn't have ScribCtrl extension\n");
  r = RunTool(Tool(), {"--session", "1"}, {"DISPLAY=" + plain.display()});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.err, "error: display doesn't have ScribCtrl extension\n");
}

TEST(KSSwitchRec, WithoutARecordingThereIsNoSessionToSwitch) {
  TempDir tmp;
  Xvfb real("800x600x24");
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  auto r = RunTool(Tool(), {"--to", tmp / "next"}, {"DISPLAY=" + proxy.display()});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out, "");
  // Xlib may report a refused session listing before the tool's own message.
  const std::string message = "error: no active recording sessions\n";
  ASSERT_GE(r.err.size(), message.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message);
}

TEST(KSSwitchRec, MovesTheRunningRecordingToAnotherDirectory) {
  TempDir tmp;
  Xvfb real("800x600x24");
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  // A recording that is not endless (auto-start's is, and refuses to switch).
  krel_test::XConn control(proxy.display());
  uint32_t session = XScribCtrl_CreateRecordingSession(control.dpy, 0);
  ASSERT_NE(session, 0u);
  XScribCtrl_StartRecording(control.dpy, session, (tmp / "a").c_str(), 0, 0, 0, 0, 0, 0);
  XSync(control.dpy, False);
  ASSERT_TRUE(krel_test::WaitFor([&] { return std::filesystem::exists(tmp / "a"); }, 10000));
  auto r = RunTool(Tool(), {"--to", tmp / "b"}, {"DISPLAY=" + proxy.display()});
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "the recording goes on in \"" + tmp / "b" + "\"\n");
  // The recording goes on there (a file being written carries its in-progress name).
  EXPECT_TRUE(krel_test::WaitFor([&] {
    if (!std::filesystem::exists(tmp / "b")) return false;
    for (const auto& e : std::filesystem::directory_iterator(tmp / "b"))
      if (e.path().filename().string().find("mot.") != std::string::npos) return true;
    return false;
  }));

  // A session that does not record cannot switch.
  r = RunTool(Tool(), {"--session", "4711", "--to", tmp / "c", "--display", proxy.display()}, {});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.err, "error: no recording session 4711\n");
}

// The recording -autostart starts is endless unless the configuration says otherwise,
// and an endless recording does not switch: the tool says so and what to set; with
// that setting the same switch is taken.
TEST(KSSwitchRec, AnEndlessRecordingIsRefusedInWordsAndTheSettingHelps) {
  const std::string kEndless =
      "error: dir switch failed: the recording is endless (it keeps only its newest files),\n"
      "and an endless recording cannot switch directories. Record with\n"
      "'krel*rec.endless: False' in the proxy's resources (see README.md,\n"
      "Configuration) to switch.\n";
  const struct {
    const char* resources;
    int code;
    std::string err;
  } cases[] = {
      {"", 1, kEndless},
      {"krel*rec.endless: False\n", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resources);
    krel_test::TempDir tmp;
    krel_test::ProxyOnConfiguredServer s(std::string("krel*rec.doSoundRecording: False\n") + c.resources,
                                         {"-autostart", tmp / "a"});
    ASSERT_FALSE(s.P().empty()) << s.proxy->errors();
    ASSERT_TRUE(krel_test::WaitFor([&] { return std::filesystem::exists(tmp / "a"); }, 10000));
    auto r = RunTool(Tool(), {"--to", tmp / "b"}, {"DISPLAY=" + s.P()});
    EXPECT_EQ(r.code(), c.code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.code == 0 ? "the recording goes on in \"" + tmp / "b" + "\"\n" : "");
    EXPECT_EQ(std::filesystem::exists(tmp / "b"), c.code == 0);
  }
}

}  // namespace
