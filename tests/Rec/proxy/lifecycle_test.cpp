// krel-proxy as a process: serving clients, its exit codes on SIGTERM and on
// the loss of the real server, option errors and the smart-parent signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>

#include "ProxyFixture.h"
#include "RawClient.h"

using krel_test::Proxy;

using krel_test::TempDir;
using krel_test::Xvfb;

namespace {

std::string SocketOf(const std::string& display) { return "/tmp/.X11-unix/X" + display.substr(1); }
std::string LockOf(const std::string& display) { return "/tmp/.X" + display.substr(1) + "-lock"; }

// Inode and change time: a file system may give a new socket the inode
// number of a removed one.
std::string InodeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "";
  return std::to_string(st.st_ino) + "@" + std::to_string(st.st_ctim.tv_sec) + "." +
         std::to_string(st.st_ctim.tv_nsec);
}

// Whether the proxy's socket (known by its inode) and its lock file (which
// holds its pid) are gone. Another server of a parallel test may already have
// taken the display number again, so the names alone prove nothing.
void ExpectCleanedUp(const std::string& display, const std::string& socket, pid_t pid) {
  std::string now = InodeOf(SocketOf(display));
  EXPECT_TRUE(now.empty() || now != socket) << "socket left behind";
  EXPECT_NE(atoi(krel_test::ReadFile(LockOf(display)).c_str()), pid) << "lock file left behind";
}

TEST(ProxyLifecycle, ServesClientsAndEndsWithZeroOnSigterm) {
  TempDir tmp;
  Xvfb real;
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  ASSERT_NE(proxy.display(), real.display());

  std::string out;
  ASSERT_EQ(krel_test::Run({"xdpyinfo", "-display", proxy.display()}, &out), 0) << proxy.errors();
  EXPECT_NE(out.find("number of screens:    1"), std::string::npos);
  EXPECT_NE(out.find("dimensions:    1024x768 pixels"), std::string::npos) << out;
  // A second client after the first one left: no server reset by default.
  ASSERT_EQ(krel_test::Run({"xdpyinfo", "-display", proxy.display()}, &out), 0);

  std::string socket = InodeOf(SocketOf(proxy.display()));
  pid_t pid = proxy.pid();
  ASSERT_FALSE(socket.empty());
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = proxy.Wait(10000);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << proxy.errors();
  ExpectCleanedUp(proxy.display(), socket, pid);
}

TEST(ProxyLifecycle, OneProxyScreenPerRealScreenAndResetOnSighup) {
  TempDir tmp;
  Xvfb real("800x600x24", {"-screen", "1", "640x480x8"});
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  std::string out;
  ASSERT_EQ(krel_test::Run({"xdpyinfo", "-display", proxy.display()}, &out), 0);
  EXPECT_NE(out.find("number of screens:    2"), std::string::npos) << out;
  EXPECT_NE(out.find("dimensions:    800x600 pixels"), std::string::npos);
  EXPECT_NE(out.find("dimensions:    640x480 pixels"), std::string::npos);
  EXPECT_NE(out.find("depth of root window:    8 planes"), std::string::npos);

  // A reset keeps the real display and builds the screens again.
  ASSERT_EQ(kill(proxy.pid(), SIGHUP), 0);
  bool back = false;
  for (int i = 0; i < 50 && !back; i++, usleep(100000))
    back = krel_test::Run({"xdpyinfo", "-display", proxy.display()}, &out) == 0 &&
           out.find("number of screens:    2") != std::string::npos;
  EXPECT_TRUE(back) << proxy.errors();
  EXPECT_EQ(proxy.errors().find("X error"), std::string::npos) << proxy.errors();
}

TEST(ProxyLifecycle, EndsWithOneWhenTheRealServerGoesAway) {
  TempDir tmp;
  Xvfb real;
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  ASSERT_EQ(krel_test::Run({"xdpyinfo", "-display", proxy.display()}), 0);

  std::string socket = InodeOf(SocketOf(proxy.display()));
  pid_t pid = proxy.pid();
  real.Stop();
  int status = proxy.Wait(10000);
  ASSERT_TRUE(WIFEXITED(status)) << "still running or killed: " << status;
  EXPECT_EQ(WEXITSTATUS(status), 1) << proxy.errors();
  EXPECT_NE(proxy.errors().find("krel-proxy: the connection to the real X server \"" + real.display() +
                                "\" is lost; exiting\n"),
            std::string::npos)
      << proxy.errors();
  // It cleaned up its own listening socket and lock file on the way out.
  ExpectCleanedUp(proxy.display(), socket, pid);
}

TEST(ProxyLifecycle, NoRealServerIsFatal) {
  TempDir tmp;
  Proxy proxy({"-display", ":9999"}, tmp / "err", {}, false);
  int status = proxy.Wait(10000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(proxy.errors().find("Unable to open display \":9999\"."), std::string::npos)
      << proxy.errors();
}

struct BadOption {
  std::vector<std::string> args;
  std::string reported;  // the option the server names as unrecognized
  std::string printed = "";  // a message of the options read before it
};

// The proxy's usage lines, in their order, after the server's own.
const char kUsage[] =
    "-display string        display name of the real server\n"
    "-sync                  sinchronize with the real server\n"
    "-full                  utilize full regeneration\n"
    "-class string          default visual class\n"
    "-depth int             default depth\n"
    "-sss                   use software screen saver\n"
    "-geometry WxH+X+Y      window size and position\n"
    "-bw int                window border width\n"
    "-name string           window name\n"
    "-scrns int             number of screens to generate\n"
    "-rec-screens list-of-int\tlist of screens to record. Comma seperated list. Do not include "
    "blanks.\n"
    "-install               install colormaps directly\n"
    "-minTimeBetweenMotionEventsMsec delay\tWait at least \"delay\" milliseconds between "
    "generating  mouse motion events\n"
    "-minTimeBetweenXINPUTMotionEventsMsec delay\tWait at least \"delay\" milliseconds between "
    "generating  XINPUT-device motion events\n"
    "-reject-keymap-changes\treject requests for changing the keymap\n"
    "-autostart filename\tstart recording automatically and record to file/directory "
    "filename\n"
    "-autostart-to-storage \tstart recording automatically and record to the storage as "
    "configured in Krel.ad key \"krel*storage.org\"\n"
    "-error-popup\t\tpopup a window, e.g., when recording is stopped\n";

class ProxyBadOption : public ::testing::TestWithParam<BadOption> {};

TEST_P(ProxyBadOption, PrintsUsageAndExitsWithOne) {
  TempDir tmp;
  Proxy proxy(GetParam().args, tmp / "err", {}, false);
  int status = proxy.Wait(10000);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::string err = proxy.errors();
  EXPECT_NE(err.find("Unrecognized option: " + GetParam().reported + "\n"), std::string::npos)
      << err;
  size_t usage = err.find(kUsage);
  EXPECT_NE(usage, std::string::npos) << err;
  // The server's own lines come first.
  EXPECT_LT(err.find("-nolisten string"), usage);
  EXPECT_EQ(err.find("-guiExecutable"), std::string::npos);
  if (!GetParam().printed.empty()) {
    EXPECT_NE(err.find(GetParam().printed), std::string::npos) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, ProxyBadOption,
    ::testing::Values(BadOption{{"-foo"}, "-foo"},
                      BadOption{{"-rec-screens", "0,,2"}, "-rec-screens"},
                      BadOption{{"-rec-screens", "0,256"}, "-rec-screens"},
                      BadOption{{"-rec-screens", "x"}, "-rec-screens"},
                      BadOption{{"-depth", "abc"}, "-depth"},
                      BadOption{{"-depth", "0"}, "-depth"},
                      BadOption{{"-bw", "-1"}, "-bw"},
                      BadOption{{"-scrns", "0"}, "-scrns"},
                      BadOption{{"-geometry", "nonsense"}, "-geometry"},
                      // Sizes the server's 16-bit fields cannot hold, or no screen at all.
                      BadOption{{"-geometry", "0x0"}, "-geometry",
                                "krel-proxy: -geometry 0x0: width and height must be 1 to 32767\n"},
                      BadOption{{"-geometry", "99999x99999"}, "-geometry",
                                "krel-proxy: -geometry 99999x99999: width and height must be 1 to 32767\n"},
                      BadOption{{"-geometry", "640x0+5+5"}, "-geometry",
                                "krel-proxy: -geometry 640x0+5+5: width and height must be 1 to 32767\n"},
                      BadOption{{"-geometry", "32768x100"}, "-geometry",
                                "krel-proxy: -geometry 32768x100: width and height must be 1 to 32767\n"},
                      BadOption{{"-display"}, "-display"},
                      BadOption{{"-parent"}, "-parent"},
                      BadOption{{"-depth"}, "-depth"},
                      BadOption{{"-bw", "x"}, "-bw"},
                      BadOption{{"-scrns", "-3"}, "-scrns"},
                      BadOption{{"-rec-screens", "1,-1"}, "-rec-screens"},
                      // A negative wait would be taken as none.
                      BadOption{{"-minTimeBetweenMotionEventsMsec", "-5"}, "-minTimeBetweenMotionEventsMsec",
                                "krel-proxy: -minTimeBetweenMotionEventsMsec -5: the value must be a number "
                                "of milliseconds from 0 to 86400000\n"},
                      BadOption{{"-minTimeBetweenXINPUTMotionEventsMsec", "-0.1"},
                                "-minTimeBetweenXINPUTMotionEventsMsec",
                                "krel-proxy: -minTimeBetweenXINPUTMotionEventsMsec -0.1: the value must be a "
                                "number of milliseconds from 0 to 86400000\n"},
                      BadOption{{"-minTimeBetweenMotionEventsMsec", "soon"}, "-minTimeBetweenMotionEventsMsec"},
                      BadOption{{"-scrns", "300", "-foo"}, "-foo",
                                "Maximum number of screens is 256.\n"}),
    [](const ::testing::TestParamInfo<BadOption>& info) {
      std::string name;
      for (const auto& a : info.param.args)
        for (char c : a) name += isalnum((unsigned char)c) ? c : '_';
      return name + "_" + std::to_string(info.index);
    });

std::atomic<int> gUsr1Count{0};
void CountUsr1(int) { ++gUsr1Count; }

struct SmartParentCase {
  std::vector<std::string> env;
  int expected;
};

std::string SmartParentName(const ::testing::TestParamInfo<SmartParentCase>& info) {
  if (info.param.env.empty()) return "EnvUnset";
  return info.param.env[0].back() == '=' ? "EnvSetEmpty" : "EnvSet";
}

class ProxySmartParent : public ::testing::TestWithParam<SmartParentCase> {};

TEST_P(ProxySmartParent, SignalsTheParentOnceWhenAsked) {
  TempDir tmp;
  Xvfb real;
  struct sigaction sa = {}, old;
  sa.sa_handler = CountUsr1;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  gUsr1Count = 0;
  {
    Proxy proxy({"-display", real.display()}, tmp / "err", GetParam().env);
    ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
    // The sockets answer once the signal has been sent.
    ASSERT_EQ(krel_test::Run({"xdpyinfo", "-display", proxy.display()}), 0);
    for (int i = 0; i < 50 && gUsr1Count < GetParam().expected; i++) usleep(10000);
    usleep(200000);
    EXPECT_EQ(gUsr1Count, GetParam().expected);
    kill(proxy.pid(), SIGTERM);
    int status = proxy.Wait(10000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  sigaction(SIGUSR1, &old, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Env, ProxySmartParent,
    ::testing::Values(SmartParentCase{{"KREL_PROXY_ENFORCE_SMARTPARENT=1"}, 1},
                      SmartParentCase{{"KREL_PROXY_ENFORCE_SMARTPARENT="}, 1},
                      SmartParentCase{{}, 0}),
    SmartParentName);

}  // namespace

namespace {

// The id of the first window named `name` on the display, 0 when none.
unsigned long WindowNamed(const std::string& display, const std::string& name) {
  std::string out;
  if (krel_test::Run({"xwininfo", "-display", display, "-name", name}, &out) != 0) return 0;
  size_t at = out.find("Window id: ");
  return at == std::string::npos ? 0 : strtoul(out.c_str() + at + 11, nullptr, 0);
}

TEST(ProxyNested, DrawsIntoTheParentAndEndsWithOneWhenItIsDestroyed) {
  TempDir tmp;
  Xvfb real{"1024x768x24"};
  pid_t holder = fork();
  if (holder == 0) {
    setenv("DISPLAY", real.display().c_str(), 1);
    execlp("xlogo", "xlogo", "-geometry", "320x240+0+0", (char*)nullptr);
    _exit(127);
  }
  // xlogo is slow to come up on a busy machine (CI runs many X tests at once).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  unsigned long parent = 0;
  while (!parent && std::chrono::steady_clock::now() < deadline) {
    parent = WindowNamed(real.display(), "xlogo");
    if (!parent) usleep(100000);
  }
  ASSERT_NE(parent, 0u);
  std::string info;
  while (info.find("IsViewable") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    krel_test::Run({"xwininfo", "-display", real.display(), "-id", std::to_string(parent)}, &info);
    usleep(50000);
  }

  Proxy proxy({"-display", real.display(), "-parent", std::to_string(parent)}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  std::string out;
  ASSERT_EQ(krel_test::Run({"xdpyinfo", "-display", proxy.display()}, &out), 0);
  EXPECT_NE(out.find("dimensions:    320x240 pixels"), std::string::npos) << out;

  // A resized parent resizes the proxy's screen (after a short delay).
  ASSERT_EQ(krel_test::RunXdotool({"windowsize", std::to_string(parent), "400", "300"},
                           nullptr, nullptr, {"DISPLAY=" + real.display()}),
            0);
  bool resized = false;
  for (int i = 0; i < 100 && !resized; i++, usleep(100000)) {
    krel_test::Run({"xdpyinfo", "-display", proxy.display()}, &out);
    resized = out.find("dimensions:    400x300 pixels") != std::string::npos;
  }
  EXPECT_TRUE(resized) << out;

  std::string socket = InodeOf(SocketOf(proxy.display()));
  pid_t pid = proxy.pid();
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  int status = proxy.Wait(10000);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  ExpectCleanedUp(proxy.display(), socket, pid);
}

// A parent that does not exist is a failure, named as the user wrote it (an id
// above 2^31 once came out as a negative number).
TEST(ProxyNested, MissingParentEndsWithOne) {
  TempDir tmp;
  Xvfb real;
  for (const char* id : {"0x3fffff", "0xdeadbeef", "4194303"}) {
    SCOPED_TRACE(id);
    Proxy proxy({"-display", real.display(), "-parent", id}, tmp / "err", {}, false);
    int status = proxy.Wait(10000);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(proxy.errors().find(std::string("krel-proxy: parent window ") + id + " does not exist\n"),
              std::string::npos)
        << proxy.errors();
  }
}

}  // namespace

namespace {

// Changing the keymap or the modifier map is refused with BadAccess when the
// proxy was asked to keep the layout, and allowed otherwise.
struct KeymapChange {
  bool reject;
  std::string expression;
};

class ProxyKeymapChanges : public ::testing::TestWithParam<KeymapChange> {};

TEST_P(ProxyKeymapChanges, AreRefusedOnlyWhenAsked) {
  TempDir tmp;
  Xvfb real;
  std::vector<std::string> args = {"-display", real.display()};
  if (GetParam().reject) args.push_back("-reject-keymap-changes");
  Proxy proxy(args, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  std::string before, after, err;
  krel_test::Run({"xmodmap", "-display", proxy.display(), "-pke"}, &before);
  int status = krel_test::Run({"xmodmap", "-display", proxy.display(), "-e", GetParam().expression},
                              nullptr, &err);
  krel_test::Run({"xmodmap", "-display", proxy.display(), "-pke"}, &after);
  if (GetParam().reject) {
    EXPECT_NE(status, 0);
    // BadAccess (10), as xmodmap reports it for either request.
    EXPECT_TRUE(err.find("BadAccess") != std::string::npos ||
                err.find("bad return 10 ") != std::string::npos)
        << err;
    EXPECT_EQ(before, after);
  } else {
    EXPECT_EQ(status, 0) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ProxyKeymapChanges,
                         ::testing::Values(KeymapChange{true, "keycode 38 = b B"},
                                           KeymapChange{true, "clear lock"},
                                           KeymapChange{false, "keycode 38 = b B"}));

}  // namespace

namespace {

TEST(ProxyOptions, AcceptsAllItsOwnOptions) {
  TempDir tmp;
  Xvfb real;
  Proxy proxy({"-display", real.display(), "-sss", "-install", "-name", "recorded", "-bw", "0",
               "-class", "TrueColor", "-depth", "24", "-cc", "4", "-scrns", "1", "-rec-screens",
               "0", "-minTimeBetweenMotionEventsMsec", "2.5",
               "-minTimeBetweenXINPUTMotionEventsMsec", "20", "-reject-keymap-changes",
               // The last auto-start option wins: one whose recording cannot start (the
               // storage is off here) would end the proxy.
               "-autostart-to-storage", "-autostart", tmp / "rec", "-enable-keyrec",
               "-debug-rec", "-debug-rec-without-keycodes", "-debug-rec-with-keycodes",
               "-error-popup", "-guiExecutable", "/bin/true", "-nosunview",
               "-geometry", "640x480+0+0"},
              tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  std::string out;
  ASSERT_EQ(krel_test::Run({"xdpyinfo", "-display", proxy.display()}, &out), 0);
  EXPECT_NE(out.find("dimensions:    640x480 pixels"), std::string::npos) << out;
  EXPECT_NE(out.find("depth of root window:    24 planes"), std::string::npos);
  EXPECT_NE(out.find("class:    TrueColor"), std::string::npos);
}

// Options read as given (an integer prefix is enough) whose wish the real
// server cannot meet: no visual of that class or depth.
class ProxyUnmetVisual : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ProxyUnmetVisual, IsFatal) {
  TempDir tmp;
  Xvfb real("640x480x24");
  std::vector<std::string> args = {"-display", real.display()};
  args.insert(args.end(), GetParam().begin(), GetParam().end());
  Proxy proxy(args, tmp / "err", {}, false);
  int status = proxy.Wait(10000);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(proxy.errors().find("Uable to find desird default visual.\n"), std::string::npos)
      << proxy.errors();
  EXPECT_EQ(proxy.errors().find("Unrecognized option"), std::string::npos) << proxy.errors();
}

INSTANTIATE_TEST_SUITE_P(Options, ProxyUnmetVisual,
                         ::testing::Values(std::vector<std::string>{"-depth", "7x"},
                                           std::vector<std::string>{"-class", "PseudoColor"},
                                           std::vector<std::string>{"-cc", "0x3"},
                                           std::vector<std::string>{"-class", "TrueColor",
                                                                    "-depth", "010"}));

TEST(ProxyOptions, VersionPrintsAndEndsWithZero) {
  TempDir tmp;
  Proxy proxy({"-version"}, tmp / "err", {}, false);
  int status = proxy.Wait(10000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(proxy.errors().rfind("tessel Version ", 0), 0u) << proxy.errors();
}

}  // namespace

namespace {

// XKB interest selected on the virtual core pointer, a device without keys: the
// client's going away and the device's closing at SIGTERM both remove it (the
// closing once looped for ever). The proxy must end to finish a recording.
TEST(ProxyLifecycle, XkbInterestOnThePointerDoesNotHoldUpSigterm) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "MSB first" : "LSB first");
    TempDir tmp;
    Xvfb real;
    Proxy proxy({"-display", real.display()}, tmp / "err");
    ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
    {
      krel_test::RawClient c(proxy.display(), big);
      ASSERT_TRUE(c.connected());
      uint8_t xkb = c.QueryExtension("XKEYBOARD");
      ASSERT_NE(xkb, 0);
      std::vector<uint8_t> rep = c.UseExtension(xkb, 0, 1, 0);  // UseExtension 1.0
      ASSERT_GE(rep.size(), 32u);
      ASSERT_EQ(rep[0], 1);
      ASSERT_EQ(rep[1], 1) << "XKB refused";
      std::vector<uint8_t> select = {xkb, 1};  // SelectEvents: all state events of device 2
      c.Put16(select, 4);
      for (uint16_t v : {uint16_t(2), uint16_t(0x4), uint16_t(0), uint16_t(0x4), uint16_t(0), uint16_t(0)})
        c.Put16(select, v);
      c.Send(select);
      std::vector<uint8_t> focus = {43, 0};  // GetInputFocus: the select was served
      c.Put16(focus, 1);
      rep = c.Exchange(focus);
      ASSERT_EQ(rep.size(), 32u);
      EXPECT_EQ(rep[0], 1) << "error " << int(rep[1]);
    }
    // Another client's round trip lets the proxy see the first one go.
    {
      krel_test::RawClient later(proxy.display(), big);
      ASSERT_TRUE(later.connected());
      EXPECT_NE(later.QueryExtension("XKEYBOARD"), 0);
    }
    ASSERT_EQ(kill(proxy.pid(), SIGTERM), 0);
    // A loaded machine may take a few seconds; the fault was a loop without end.
    int status = proxy.Wait(10000);
    ASSERT_NE(status, -1) << "no exit within 10 s of SIGTERM: " << proxy.errors();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << proxy.errors();
    EXPECT_EQ(proxy.errors().find("RemoveResourceClient"), std::string::npos) << proxy.errors();
  }
}

}  // namespace
