// The README's command blocks as a new user meets them: every ```sh block pasted as a
// whole, in the README's order, into one shell (bash, the login shell Debian gives a
// user, whose job numbers such as %1 also work without a terminal; so what one block
// exports the next has), with the home directory, the real display (an Xvfb of the test's own) and the
// working directory of a fresh checkout whose build tree is this one. The fixed display
// numbers of the examples become numbers no server holds, so parallel runs do not meet.
//
// Not run, because a test cannot have what they need:
// - the demo and test commands (they install packages and build and test everything,
//   which is what runs this test);
// - kscaprec's and krel-gui's own windows (they record or play until their user presses
//   a key or button there);
// - the busy-machine runs of the test suite (they run this test too).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

struct Block {
  std::string text;
  bool run;
};

// The ```sh blocks of the README; a block is run unless it needs what is named above.
std::vector<Block> ReadmeBlocks() {
  std::ifstream in(std::string(getenv("KREL_TEST_DATA")) + "/../../../README.md");
  std::vector<Block> blocks;
  std::string line, text;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside && line == "```sh") {
      inside = true;
      text.clear();
    } else if (inside && line == "```") {
      inside = false;
      const bool run = text.find("scripts/demo.sh") == std::string::npos && text.find("kscaprec") == std::string::npos &&
                       text.find("-auto-play") == std::string::npos && text.find("ctest") == std::string::npos;
      blocks.push_back({text, run});
    } else if (inside) {
      text += line + "\n";
    }
  }
  return blocks;
}

// A display number that no local server holds, from a range of its own.
std::string FreeDisplay(int after) {
  for (int n = std::max(after + 1, 700 + getpid() % 200);; ++n)
    if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
      return ":" + std::to_string(n);
}

TEST(Readme, EveryCommandBlockWorksAsPasted) {
  std::vector<Block> blocks = ReadmeBlocks();
  ASSERT_GE(blocks.size(), 8u);
  krel_test::Xvfb real("1600x1200x24");
  krel_test::TempDir dir;
  const std::string home = dir / "home", checkout = dir / "checkout";
  mkdir(home.c_str(), 0755);
  mkdir(checkout.c_str(), 0755);
  fs::create_directory_symlink(getenv("KREL_BUILD"), checkout + "/build");
  const std::string five = FreeDisplay(0), seven = FreeDisplay(std::stoi(five.substr(1)));

  // One script: the blocks to run, each followed by the pause of a user who reads what
  // it printed before pasting the next one (here: until what the recording block
  // started in the background has ended; the nested GUI's programs are to stay).
  std::string script;
  int ran = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (!blocks[i].run) continue;
    std::string text = std::regex_replace(blocks[i].text, std::regex(":5\\b"), five);
    text = std::regex_replace(text, std::regex(":7\\b"), seven);
    script += "echo '@@ block " + std::to_string(i) + "'\n" + text;
    if (text.find("kill -TERM ") != std::string::npos) script += "wait\n";
    ++ran;
  }
  krel_test::WriteFile(dir / "script.sh", script);
  const std::string out = dir / "out";
  pid_t shell = fork();
  if (shell == 0) {
    setpgid(0, 0);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(o, 1);
    dup2(o, 2);
    if (chdir(checkout.c_str()) != 0) _exit(126);
    setenv("HOME", home.c_str(), 1);
    setenv("DISPLAY", real.display().c_str(), 1);
    unsetenv("KREL_DIR");
    unsetenv("XUSERFILESEARCHPATH");
    execl("/bin/bash", "bash", (dir / "script.sh").c_str(), (char*)nullptr);
    _exit(127);
  }
  setpgid(shell, shell);
  int status = -1;
  EXPECT_TRUE(krel_test::WaitFor([&] { return waitpid(shell, &status, WNOHANG) == shell; }, 240000))
      << krel_test::ReadFile(out);
  // The nested GUI's block left its programs running: its display took the client.
  std::string window;
  EXPECT_TRUE(krel_test::WaitFor([&] {
    return krel_test::Run({"xwininfo", "-display", seven, "-name", "xlogo"}, &window) == 0 ||
           krel_test::ReadFile(out).find("Can't open display") != std::string::npos;
  }, krel_test::kGuiWait));
  const std::string printed = krel_test::ReadFile(out);
  EXPECT_EQ(printed.find("Can't open display"), std::string::npos) << printed;
  EXPECT_NE(window.find("xlogo"), std::string::npos) << printed;
  EXPECT_EQ(ran, 10) << "a block came or went: name above why a new one cannot run\n" << script;

  // What the blocks made.
  EXPECT_TRUE(fs::exists(home + "/recs/first")) << printed;
  EXPECT_TRUE(fs::exists(home + "/recs/first-zstd")) << "the re-compressed copy was not made\n" << printed;
  EXPECT_TRUE(fs::exists(home + "/recs/afternoon")) << "the switch to a new directory was not taken\n" << printed;
  for (const std::string& video :
       {home + "/recs/first.flv", checkout + "/first.mp4", checkout + "/talk.mp4", checkout + "/talk.html",
        checkout + "/first.webm", checkout + "/flash.flv", checkout + "/flash.html", checkout + "/flash.mp4",
        checkout + "/first.avi"})
    EXPECT_TRUE(fs::exists(video) && fs::file_size(video) > 0) << video << "\n" << printed;
  EXPECT_NE(printed.find("doSoundRecording"), std::string::npos) << printed;
  EXPECT_NE(krel_test::ReadFile(home + "/Krel.ad").find("krel*compressMethod: gzip\n"), std::string::npos)
      << "the block that picks gzip";

  // The GUI ends its nested session on SIGTERM, then the rest goes.
  kill(-shell, SIGTERM);
  (void)krel_test::WaitFor([&] { return kill(-shell, 0) != 0; }, krel_test::kChildWait);
  kill(-shell, SIGKILL);
}

}  // namespace
