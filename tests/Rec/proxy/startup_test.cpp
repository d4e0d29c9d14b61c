// What krel-proxy writes into its log sections at start-up: its arguments
// and environment before anything else, the visuals its screens offer, and
// the children the server starts through its pipe routines (xkbcomp for the
// keymap), which go through the process's child table; what -displayfd's number
// promises, and what a terminal sees of a start.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <sstream>
#include <string>

#include "ProxyFixture.h"

using krel_test::Proxy;
using krel_test::TempDir;
using krel_test::Xvfb;

namespace {

TEST(ProxyStartup, LogsItsArgumentsAndTheVisualsOfItsScreens) {
  TempDir tmp;
  Xvfb real("800x600x24", {"-screen", "1", "640x480x8"});
  Proxy proxy({"-display", real.display()}, tmp / "err",
              {"KREL_ENABLE_LOG=1", "KREL_LOGDIR=" + tmp / "log",
               "KREL_LOG_SECTIONS=args:visuals", "KREL_TEST_MARK=startup-mark"});
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  std::string dir = tmp / "log" + "/" + std::to_string(proxy.pid());

  std::string args = krel_test::ReadFile(dir + "/KSLog-args.txt");
  EXPECT_NE(args.find("ARG[0]=\"" + krel_test::ProxyBinary() + "\""), std::string::npos) << args;
  EXPECT_NE(args.find("\"-display\"\n"), std::string::npos) << args;
  EXPECT_NE(args.find("ARG[6]=\"" + real.display() + "\""), std::string::npos) << args;
  EXPECT_NE(args.find("ENV:\"KREL_TEST_MARK=startup-mark\""), std::string::npos) << args;

  // Both screens with what xdpyinfo reports of them.
  std::string visuals = krel_test::ReadFile(dir + "/KSLog-visuals.txt");
  std::string out;
  ASSERT_EQ(krel_test::Run({"xdpyinfo", "-display", proxy.display()}, &out), 0);
  EXPECT_NE(visuals.find("screen 0:"), std::string::npos) << visuals;
  EXPECT_NE(visuals.find("screen 1:"), std::string::npos) << visuals;
  EXPECT_NE(visuals.find("root depth 8"), std::string::npos) << visuals;
  size_t at = out.find("visual id:    ");
  ASSERT_NE(at, std::string::npos) << out;
  std::string firstVisual = out.substr(at + 14, out.find('\n', at) - at - 14);
  EXPECT_NE(visuals.find("visual " + firstVisual + ":"), std::string::npos)
      << firstVisual << "\n" << visuals;
}

// The texts of every file named `name` in the log directories below root.
std::string AllLogs(const std::string& root, const std::string& name) {
  std::string all;
  DIR* d = opendir(root.c_str());
  if (!d) return all;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') all += krel_test::ReadFile(root + "/" + e->d_name + "/" + name);
  closedir(d);
  return all;
}

TEST(ProxyStartup, KeymapCompilerRunsAsAChildOfTheChildTable) {
  TempDir tmp;
  Xvfb real;
  Proxy proxy({"-display", real.display()}, tmp / "err",
              {"KREL_ENABLE_LOG=1", "KREL_LOGDIR=" + tmp / "log",
               "KREL_LOG_SECTIONS=KSChildManager"});
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  // The keymap it compiled is the one clients get.
  std::string keys;
  ASSERT_EQ(krel_test::Run({"xmodmap", "-display", proxy.display(), "-pke"}, &keys), 0);
  EXPECT_NE(keys.find("= a A"), std::string::npos) << keys;

  std::string own = krel_test::ReadFile(tmp / "log" + "/" + std::to_string(proxy.pid()) +
                                        "/KSLog-KSChildManager.txt");
  EXPECT_NE(own.find("exited with status 0"), std::string::npos) << own;
  std::string all = AllLogs(tmp / "log", "KSLog-KSChildManager.txt");
  EXPECT_NE(all.find("name=Popen"), std::string::npos) << all;
}

// Sound off through the resource file the proxy reads, for the auto-start recordings:
// the test machine may have no sound device.
std::vector<std::string> WithoutSound(const TempDir& tmp) {
  krel_test::WriteFile(tmp / "Krel.ad", "krel*rec.doSoundRecording: False\n");
  return {"XUSERFILESEARCHPATH=" + tmp / "%N.ad"};
}

bool HasEntry(const std::string& dir, const std::string& prefix) {
  for (const std::string& name : krel_test::ListDir(dir))
    if (name.rfind(prefix, 0) == 0 || name.rfind("_" + prefix, 0) == 0) return true;
  return false;
}

// With -autostart, the number that -displayfd writes means that clients are accepted
// and recorded: when it comes the recording's motion file is already open (the key
// file has a writer child of its own, which may come later).
TEST(ProxyStartup, WithAutostartTheDisplayNumberComesOnceTheRecordingRuns) {
  TempDir tmp;
  Xvfb real;
  const std::string rec = tmp / "rec";
  Proxy proxy({"-display", real.display(), "-autostart", rec}, tmp / "err", WithoutSound(tmp));
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  std::string listing;
  for (const std::string& name : krel_test::ListDir(rec)) listing += name + " ";
  EXPECT_TRUE(HasEntry(rec, "mot.")) << listing << "\n" << proxy.errors();
  ASSERT_EQ(krel_test::Run({"xdpyinfo", "-display", proxy.display()}), 0) << proxy.errors();
}

// A directory the auto-start recording cannot use ends the proxy with a clear error
// before it writes a number: whoever waits for the number learns that no server came.
TEST(ProxyStartup, ABadAutostartDirectoryEndsItWithAnErrorAndNoDisplayNumber) {
  TempDir tmp;
  Xvfb real;
  krel_test::WriteFile(tmp / "file", "x");
  struct Case {
    const char* what;
    std::string dir;
  } cases[] = {
      {"a missing parent", tmp / "missing/rec"},
      {"a file as parent", tmp / "file/rec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Proxy proxy({"-display", real.display(), "-autostart", c.dir}, tmp / "err", WithoutSound(tmp));
    EXPECT_EQ(proxy.display(), "") << "a number was written";
    int status = proxy.Wait(krel_test::kChildWait);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(proxy.errors().find("the auto-start recording into \"" + c.dir + "\" could not start"),
              std::string::npos)
        << proxy.errors();
  }
}

// A start with -displayfd on a machine where other servers hold the lower display
// numbers (the real server here holds one): the terminal sees nothing of the numbers
// tried, nor any other debug output, until the proxy ends.
TEST(ProxyStartup, ATerminalSeesNoDebugOutputOfAStartWithDisplayfd) {
  TempDir tmp;
  Xvfb real;
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  ASSERT_EQ(krel_test::Run({"xdpyinfo", "-display", proxy.display()}), 0) << proxy.errors();
  kill(proxy.pid(), SIGTERM);
  ASSERT_NE(proxy.Wait(krel_test::kChildWait), -1);
  std::istringstream lines(proxy.errors());
  for (std::string line; std::getline(lines, line);) {
    // A sanitized build's leak checker ends with its own report, under a line of dashes:
    // the build's, not the proxy's.
    if (!line.empty() && line.find_first_not_of('-') == std::string::npos) break;
    // The keyboard description the proxy takes over is another matter (its own tests).
    if (line.empty() || line.rfind("xkb=(", 0) == 0) continue;
    ADD_FAILURE() << "on the terminal: " << line;
  }
}

}  // namespace
