// The replay benchmark as a program: its command line (help without a display, unknown
// options and a second recording refused with the usage), and the pictures it writes
// of a replay on an 8-bit PseudoColor server, whose visual has no colour masks.
#include "Play/engine/EngineTestSupport.h"

#include <sys/wait.h>

#include <fstream>
#include <iterator>

namespace engine_test {
namespace {

::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new recfile_test::ProcessSetup);

std::string Bench() {
  const char* build = getenv("KREL_BUILD");
  return std::string(build ? build : ".") + "/bench/replay_bench";
}

TEST(ReplayBench, TheCommandLineIsCheckedBeforeTheDisplayIsOpened) {
  if (access(Bench().c_str(), X_OK) != 0) GTEST_SKIP() << "the bench programs are not built";
  krel_test::TempDir tmp;
  const std::string rec = tmp / "rec";
  mkdir(rec.c_str(), 0777);
  WriteRecording(rec);
  const struct {
    std::vector<std::string> args;
    int rc;
    const char* says;  // on standard error, or standard output for rc 0
  } cases[] = {
      {{"--help"}, 0, "usage: replay_bench"},
      {{"-h"}, 0, "usage: replay_bench"},
      {{"--bogus", rec}, 2, "unknown option --bogus"},
      {{rec, "--realtimee"}, 2, "unknown option --realtimee"},
      {{rec, rec + "2"}, 2, "one recording only"},
      {{"--fps"}, 2, "--fps needs a value"},
      {{"--fps", "fast", rec}, 2, "--fps takes a positive number, not fast"},
      {{"--fps", "0", rec}, 2, "--fps takes a positive number"},
      {{"--picture-dir"}, 2, "--picture-dir needs a value"},
      {{"--frames-dir"}, 2, "--frames-dir needs a value"},
      {{"--realtime", "--frames-dir", rec, rec}, 2, "--frames-dir captures frames, which --realtime does not"},
      {{"--cursor-redraw-delay", "-1", rec}, 2, "--cursor-redraw-delay takes milliseconds, not -1"},
      {{"--cursor-redraw-delay", "soon", rec}, 2, "--cursor-redraw-delay takes milliseconds, not soon"},
      {{}, 2, "no recording given"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {Bench()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string out, err;
    // No display: a command line it refuses never gets as far as opening one.
    const int status = krel_test::Run(argv, &out, &err, {"DISPLAY="});
    SCOPED_TRACE(argv.size() > 1 ? argv[1] : "no arguments");
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.rc) << out << err;
    EXPECT_NE((c.rc == 0 ? out : err).find(c.says), std::string::npos) << out << err;
    if (c.rc != 0) {
      EXPECT_NE(err.find("usage: replay_bench"), std::string::npos) << err;
    }
  }
}

// The picture of a replay on an 8-bit PseudoColor Xvfb holds the recorded colours of
// the colormap cells, not black.
TEST(ReplayBench, APictureOnAPseudoColorServerHasTheColoursOfTheCells) {
  if (access(Bench().c_str(), X_OK) != 0) GTEST_SKIP() << "the bench programs are not built";
  krel_test::TempDir tmp;
  const std::string rec = tmp / "rec", pictures = tmp / "pictures";
  mkdir(rec.c_str(), 0777);
  mkdir(pictures.c_str(), 0777);
  RecordingSpec spec;
  spec.depth = 8;
  spec.visual_class = PseudoColor;
  WriteRecording(rec, spec);
  krel_test::Xvfb server("640x480x8");
  std::string out, err;
  ASSERT_EQ(krel_test::Run({Bench(), "--picture-dir", pictures, rec}, &out, &err, {"DISPLAY=" + server.display()}), 0)
      << out << err;
  std::ifstream in(pictures + "/screen0.ppm", std::ios::binary);
  const std::string ppm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string header = "P6\n320 240\n255\n";
  ASSERT_EQ(ppm.substr(0, header.size()), header);
  ASSERT_EQ(ppm.size(), header.size() + 320 * 240 * 3);
  // The last picture's background is cell 25 (colour 9): red full, green 0x90, blue 0x48;
  // its top right corner is clear of the scene.
  const size_t corner = header.size() + (2 * 320 + 317) * 3;
  EXPECT_EQ(uint8_t(ppm[corner]), 0xff);
  EXPECT_EQ(uint8_t(ppm[corner + 1]), 0x90);
  EXPECT_EQ(uint8_t(ppm[corner + 2]), 0x48);
}

}  // namespace
}  // namespace engine_test
