// The pipelined mode on a real Xvfb: a fixture file read through the player's playback
// pipeline prints the in-memory frames the feeder makes of it (screen windows, prepared
// text, the re-encoded resource frames) and the other frames as in the normal mode,
// never a frame number. golden/pipelined.txt was checked as golden/README describes.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "FixtureFiles.h"
#include "Play/xobjects/GlyphFiles.h"
#include "ToolRun.h"
#include "support/TestSupport.h"

namespace {

using krel_test::ReadFile;
using krel_test::TempDir;
using krel_test::WriteFile;
using l3toascii_test::Dump;
using l3toascii_test::Fixture;
using l3toascii_test::RunTool;

std::string GoldenPath() { return std::string(getenv("KREL_TEST_DATA")) + "/golden/pipelined.txt"; }

// Header, a screen window with text drawn in a pooled font (whose glyph files lie
// beside the file) and in a GC without a font, and one frame of every other kind the
// feeder re-encodes.
void WriteFixture(const std::string& path) {
  Fixture f(path);
  f.Header();
  KvL3OutFile* out = f.out();
  KvError* err = f.err();
  KvL3WriteDefaultRootWindow(out, 2, err);
  KvL3_XSetWindowAttributes a = {};
  a.background_pixel = 7;
  KvL3WriteCreateWindow(out, 10, 1, 0, 2, 0, 0, 200, 100, 0, 24, 1, 3, 0x2, &a, err);
  KvL3_XGCValues v = {};
  v.foreground = 1;
  KvL3WriteCreateGC(out, 20, 10, 0x4, &v, err);
  KvL3WriteLoadQueryFont(out, 40, 41, "fixed", 5, err);
  v.font = 41;
  KvL3WriteChangeGC(out, 20, 0x4000, &v, err);
  timeval t = {1700000001, 500000};
  KvL3WriteTimeSync(out, &t, err);
  KvL3WriteDrawString(out, 10, 20, 5, 15, "Hi", 2, err);
  KvL3WriteDrawImageString(out, 10, 20, 5, 30, "there", 5, err);
  KvL3WriteCreateGC(out, 21, 10, 0, &v, err);
  KvL3WriteDrawString(out, 10, 21, 6, 40, "plain", 5, err);
  XChar2b wide[2] = {{0, 'a'}, {0, 'b'}};
  KvL3WriteDrawString16(out, 10, 21, 7, 50, wide, 2, err);
  KvL3WriteCreatePixmap(out, 30, 10, 16, 8, 24, err);
  const char bits[4] = {1, 2, 3, 4};
  KvL3WriteCreateBitmapFromData(out, 31, 10, bits, 8, 4, err);
  KvL3WriteCreatePixmapFromBitmapData(out, 32, 10, bits, 8, 4, 0xff0000, 0xff, 24, err);
  KvL3WriteFreePixmap(out, 30, err);
  KvL3WriteCopyGC(out, 20, 0x4004, 21, err);
  KvL3WriteFreeGC(out, 21, err);
  KvL3WriteCreateWindow(out, 11, 0, 0, 10, 3, 4, 20, 10, 1, 24, 1, 3, 0, &a, err);
  KvL3WriteReparentWindow(out, 11, 2, 5, 6, err);
  KvL3WriteDestroyWindow(out, 11, err);
  l3toascii_test::Check(err);
}

class PipelinedDump : public ::testing::Test {
 protected:
  void SetUp() override {
    Dump probe = RunTool({"--pipelined", "/nonexistent"}, {"DISPLAY="});
    if (probe.err.find("does not have") != std::string::npos)
      GTEST_SKIP() << "this build of the tool has no pipelined mode";
  }
};

TEST_F(PipelinedDump, InMemoryFramesMatchGolden) {
  krel_test::Xvfb server;
  TempDir dir;
  std::string file = dir / "rec.scrib";
  WriteFixture(file);
  {
    Display* d = XOpenDisplay(server.display().c_str());
    ASSERT_NE(d, nullptr);
    xobjects_test::ServerFont(d).WriteFiles(dir.path(), 5, 32, 126);
    XCloseDisplay(d);
  }
  Dump dump = RunTool({"--pipelined", file}, {"DISPLAY=" + server.display()});
  EXPECT_EQ(dump.code(), 0) << dump.err;
  EXPECT_EQ(dump.out.find("Frame #"), std::string::npos);
  EXPECT_NE(dump.out.find("CreateScreenWindow: window=0010, type=screen     , screen=0000\n"), std::string::npos);
  EXPECT_NE(dump.out.find("InMemory_DrawPreparedString: drawable=0010, gc=0020, pos=(5, 15)\n"), std::string::npos);
  // KREL_UPDATE_GOLDEN=1 rewrites the golden file, which must then be checked again by
  // hand before it is committed.
  if (getenv("KREL_UPDATE_GOLDEN")) WriteFile(GoldenPath(), dump.out);
  EXPECT_EQ(dump.out, ReadFile(GoldenPath()));
  // The same file without frame numbers in normal mode prints the recorded forms.
  Dump normal = RunTool({"--suppress-framenum", file});
  EXPECT_NE(normal.out.find("DrawString: drawable=0010, gc=0020, pos=(5, 15), length=2\n"), std::string::npos);
}

// The pipelined mode ends with the normal mode's code for every file the normal mode
// refuses or finds damaged, with the same message: the pipeline's feeder alone would
// drop what it cannot read and report success.
TEST_F(PipelinedDump, FaultsEndWithTheNormalModesCode) {
  krel_test::Xvfb server;
  TempDir dir;
  const std::string whole = dir / "whole.scrib";
  l3toascii_test::WriteAllFramesFile(whole);
  const std::string bytes = ReadFile(whole);
  std::string badCookie = bytes;
  badCookie[12] ^= 0x20;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"empty", ""},
      {"cut-in-a-frame", bytes.substr(0, bytes.size() / 2 + 2)},
      {"cut-before-the-end", bytes.substr(0, bytes.size() - 8)},
      {"damaged-cookie", badCookie},
  };
  std::vector<std::string> names = {dir / "missing", dir.path()};
  for (const auto& [name, content] : files) {
    WriteFile(dir / name, content);
    names.push_back(dir / name);
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Dump normal = RunTool({name});
    Dump pipelined = RunTool({"--pipelined", name}, {"DISPLAY=" + server.display()});
    EXPECT_NE(normal.code(), 0);
    EXPECT_EQ(pipelined.code(), normal.code()) << pipelined.err;
    EXPECT_EQ(pipelined.err, normal.err);
  }
  Dump fine = RunTool({"--pipelined", whole}, {"DISPLAY=" + server.display()});
  EXPECT_EQ(fine.code(), 0) << fine.err;
}

// The peak resident size (KiB) and exit code of the tool on args, output thrown away.
std::pair<long, int> PeakOfTool(const std::vector<std::string>& args, const std::string& display) {
  const std::string tool = l3toascii_test::Tool();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    setenv("DISPLAY", display.c_str(), 1);
    std::vector<char*> argv = {const_cast<char*>(tool.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage = {};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  return {usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

// A file of zeros or of garbage is one frame without end. The pipelined mode copied it
// into memory whole (and aborted on an endless one); it is refused as in the normal mode,
// with the normal mode's exit code and within its memory.
TEST_F(PipelinedDump, AFileThatIsNoRecordingIsRefusedWithinTheNormalModesMemory) {
  krel_test::Xvfb server;
  TempDir dir;
  constexpr off_t kSize = 48 << 20;
  std::string zeros = dir / "zeros.scrib", garbage = dir / "garbage.scrib";
  WriteFile(zeros, "");
  ASSERT_EQ(truncate(zeros.c_str(), kSize), 0);
  {
    // Written in pieces: the test's own size counts in the peak of a child it forks.
    std::ofstream out(garbage, std::ios::binary);
    std::mt19937 rng(50);
    std::string piece(1 << 20, '\0');
    for (off_t written = 0; written < kSize; written += off_t(piece.size())) {
      for (char& c : piece) c = char(rng());
      out << piece;
    }
  }
  for (const std::string& file : {zeros, garbage}) {
    SCOPED_TRACE(file);
    auto [normalKb, normalCode] = PeakOfTool({file}, server.display());
    auto [pipelinedKb, pipelinedCode] = PeakOfTool({"--pipelined", file}, server.display());
    EXPECT_EQ(normalCode, 4);
    EXPECT_EQ(pipelinedCode, normalCode);
    EXPECT_LT(pipelinedKb, normalKb + 8 * 1024) << normalKb;
  }
  Dump d = RunTool({"--pipelined", zeros}, {"DISPLAY=" + server.display()});
  EXPECT_NE(d.err.find("not a recording file"), std::string::npos) << d.err;
}

}  // namespace
