// The fast capture path against the plain one, through the real krel-exporter: frames
// grabbed through MIT-SHM and only where the replay (or a frame modifier) drew must give
// the same bytes as one XGetImage of the whole screen per frame
// (KREL_EXPORTER_CAPTURE=xgetimage), in the FLV file and in a method's PPM stream, on a
// server with MIT-SHM and on one without; and a replay that draws nothing grabs nothing.
// The plain path also makes each FLV packet on the main thread before the next frame is
// replayed: the packets made on the packer's thread must not differ by a byte either.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExporterTestSupport.h"
#include "FlvTestSupport.h"
#include "Rec/control/RecordingFixture.h"

namespace {

using namespace exporter_test;

const char* kPlain = "KREL_EXPORTER_CAPTURE=xgetimage";
const char* kStats = "KREL_EXPORTER_CAPTURE_STATS=1";

class CapturePath : public ::testing::Test {
 protected:
  void SetUp() override {
    app = tmp / "app";
    logs = tmp / "logs";
    std::filesystem::create_directories(logs);
    std::filesystem::create_directories(app + "/3rdparty/bin");
    std::filesystem::create_symlink(KrelDir() + "/3rdparty/bin/pnmscale", app + "/3rdparty/bin/pnmscale");
    std::filesystem::create_directories(app + "/lib/exporter/methods");
    std::filesystem::create_symlink(Methods() + "/FLV", app + "/lib/exporter/methods/FLV");
    WriteTestMethod(app, "PPM", logs);
    // An Xvfb without MIT-SHM for framebuffer.sh, found first on PATH.
    std::filesystem::create_directories(tmp / "noshm");
    WriteScript(tmp / "noshm/Xvfb", "exec /usr/bin/Xvfb \"$@\" -extension MIT-SHM\n");
    noShm = "PATH=" + std::string(tmp / "noshm") + ":" + getenv("PATH");
  }

  Outcome Export(const std::string& rec, const std::string& out, std::vector<std::string> extra,
                 const std::vector<std::string>& env) {
    std::vector<std::string> args = {rec, out, "-app-dir", app, "-frames-per-second", "10",
                                     "-display-number", std::to_string(FreeDisplayNumber())};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<std::string> all = env;
    all.push_back(kStats);
    return RunExporter(args, all);
  }

  // The FLV file's bytes.
  std::string Flv(const std::string& rec, const std::vector<std::string>& env,
                  std::vector<std::string> extra = {}) {
    const std::string out = tmp / ("out" + std::to_string(++exports) + ".flv");
    extra.insert(extra.end(), {"-method", "FLV", "-internal-encoder", "flv"});
    last = Export(rec, out, extra, env);
    EXPECT_EQ(last.code, 0) << last.err;
    return krel_test::ReadFile(out);
  }

  // The PPM stream "ppmtopipe" hands to a method's encoder.
  std::string Ppms(const std::string& rec, const std::vector<std::string>& env,
                   std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"-method", "PPM", "-internal-capture-frame-method", "ppmtopipe"});
    last = Export(rec, tmp / "unused", extra, env);
    EXPECT_EQ(last.code, 0) << last.err;
    return krel_test::ReadFile(logs + "/video.bin");
  }

  // frames, grabs, MIT-SHM grabs, pixels and damage queries of the last export's
  // statistics line.
  std::vector<unsigned long long> Stats() {
    unsigned long long frames = 0, grabs = 0, shm = 0, pixels = 0, queries = 0;
    const size_t at = last.err.find("capture statistics:");
    if (at == std::string::npos ||
        sscanf(last.err.c_str() + at,
               "capture statistics: %llu frames, %llu grabs (%llu through MIT-SHM), %llu pixels "
               "grabbed, %llu damage queries",
               &frames, &grabs, &shm, &pixels, &queries) != 5)
      ADD_FAILURE() << "no statistics in: " << last.err;
    return {frames, grabs, shm, pixels, queries};
  }

  // Every way of capturing gives the plain path's bytes; the fast path grabs less.
  // The reference also runs its connection synchronously, as exports once did: the
  // default asynchronous connection must not change a byte either.
  void ExpectSameFramesEveryWay(const std::string& rec, unsigned long long screenPixels) {
    const std::string plainFlv = Flv(rec, {kPlain}, {"-sync"});
    ASSERT_GT(plainFlv.size(), 13u);
    const std::string fastFlv = Flv(rec, {});
    const std::vector<unsigned long long> fast = Stats();
    EXPECT_TRUE(fastFlv == plainFlv) << "FLV differs: " << fastFlv.size() << " vs " << plainFlv.size();
    EXPECT_GT(fast[0], 10u);
    EXPECT_EQ(fast[2], fast[1]) << "every grab through MIT-SHM";
    EXPECT_LT(fast[3], fast[0] * screenPixels / 2) << "grabbed only what was drawn";
    EXPECT_TRUE(Flv(rec, {noShm}) == plainFlv) << "without MIT-SHM";
    EXPECT_EQ(Stats()[2], 0u);

    const std::string plainPpm = Ppms(rec, {kPlain}, {"-sync"});
    ASSERT_GT(plainPpm.size(), screenPixels * 3);
    EXPECT_TRUE(Ppms(rec, {}) == plainPpm) << "PPM stream differs";
  }

  krel_test::TempDir tmp;
  std::string app, logs, noShm;
  Outcome last;
  int exports = 0;
};

}  // namespace

TEST_F(CapturePath, AMovingCursorOverChangingPicturesGivesThePlainPathsBytes) {
  const std::string rec = tmp / "rec";
  WriteRecordingWithCursor(rec, 2, true);
  ExpectSameFramesEveryWay(rec, 320 * 240);
}

TEST_F(CapturePath, ASessionOfSeveralClientsGivesThePlainPathsBytes) {
  const std::string rec = tmp / "rec";
  {
    krel_test::RecordingProxy proxy(tmp, "", {"-autostart", rec});
    ASSERT_FALSE(proxy.display().empty());
    krel_test::BackgroundProgram logo({"xlogo", "-geometry", "200x200+10+10"}, proxy.display());
    krel_test::BackgroundProgram clock({"xclock", "-geometry", "150x150+300+20", "-update", "1"},
                                       proxy.display());
    krel_test::BackgroundProgram eyes({"xeyes", "-geometry", "150x100+100+300"}, proxy.display());
    // The clock ticks every second: two seconds of session hold several drawn frames
    // and many frames in which nothing was drawn.
    usleep(2500 * 1000);
    EXPECT_EQ(proxy.Terminate(20000) >= 0, true);
  }
  ExpectSameFramesEveryWay(rec, 800 * 600);
}

// The samples (red, green, blue) of each raw PPM of a stream, and the pictures' size.
std::vector<std::string> PpmSamples(const std::string& stream, int* cols, int* rows) {
  std::vector<std::string> frames;
  size_t at = 0;
  while (at < stream.size()) {
    int maxval = 0, used = 0;
    if (sscanf(stream.c_str() + at, "P6 %d %d %d%n", cols, rows, &maxval, &used) != 3 || maxval != 255) {
      ADD_FAILURE() << "no PPM header at byte " << at;
      break;
    }
    at += static_cast<size_t>(used) + 1;
    const size_t size = static_cast<size_t>(*cols) * static_cast<size_t>(*rows) * 3;
    frames.push_back(stream.substr(at, size));
    at += size;
  }
  return frames;
}

// What ffmpeg decodes from an FLV export is, picture for picture and to the byte, the
// frame that a PPM export of the same recording captures at the picture's time: in the
// default tiles and in tiles that do not divide the screen's sides.
TEST_F(CapturePath, FfmpegDecodesTheFramesAPpmExportCaptures) {
  const std::string rec = tmp / "rec";
  WriteRecordingWithCursor(rec, 2, true);
  int cols = 0, rows = 0;
  const std::vector<std::string> frames = PpmSamples(Ppms(rec, {}), &cols, &rows);
  ASSERT_GE(frames.size(), 20u);
  ASSERT_EQ(cols * rows, 320 * 240);
  const std::vector<std::string> tileSides[] = {
      {}, {"-tile-width", "48", "-tile-height", "112"}, {"-tile-width", "256", "-tile-height", "16"}};
  for (const std::vector<std::string>& tiles : tileSides) {
    SCOPED_TRACE(tiles.empty() ? "default tiles" : "tiles of " + tiles[1] + "x" + tiles[3]);
    Flv(rec, {}, tiles);
    const std::string flv = tmp / ("out" + std::to_string(exports) + ".flv");
    const std::vector<flv_test::Tag> video = flv_test::Parse(krel_test::ReadFile(flv)).Of(9);
    ASSERT_GE(video.size(), 10u);
    const std::string decoded = flv_test::DecodedByFfmpeg(flv);
    const size_t frameBytes = frames[0].size();
    ASSERT_EQ(decoded.size(), video.size() * frameBytes);
    for (size_t k = 0; k < video.size(); k++) {
      const size_t n = video[k].timestamp / 100;  // 10 frames a second
      ASSERT_LT(n, frames.size());
      EXPECT_TRUE(decoded.compare(k * frameBytes, frameBytes, frames[n]) == 0)
          << "picture " << k << " (frame " << n << ")";
    }
  }
}

TEST_F(CapturePath, AnIdleReplayIsGrabbedOnlyAtTheStart) {
  const std::string rec = tmp / "rec";
  WriteRecordingWithCursor(rec, 2);
  const std::string plain = Flv(rec, {kPlain}, {"-hide-cursor"});
  EXPECT_TRUE(Flv(rec, {}, {"-hide-cursor"}) == plain);
  const std::vector<unsigned long long> idle = Stats();
  EXPECT_GE(idle[0], 20u);
  // The screen as the replay sets it up, in each of the two images the FLV encoder
  // alternates between; nothing after.
  EXPECT_LE(idle[1], 3u) << last.err;
  EXPECT_LE(idle[3], 3u * 320 * 240) << last.err;
  // Nor is the server asked what was drawn in frames it sent no damage event for.
  EXPECT_LE(idle[4], 3u) << last.err;
  // The cursor drawn over the idle picture is taken away and redrawn: its 4x2 pixels.
  EXPECT_TRUE(Flv(rec, {}) == Flv(rec, {kPlain}));
  Flv(rec, {});
  const std::vector<unsigned long long> cursor = Stats();
  EXPECT_LE(cursor[3], 3u * 320 * 240 + cursor[0] * 8) << last.err;
}

// A server with MIT-SHM that does not share the exporter's memory, as one on another
// machine: its attach fails, the grabs go through XGetImage and give the same bytes.
TEST_F(CapturePath, AServerThatCannotReachTheSegmentGivesThePlainPathsBytes) {
  if (krel_test::Run({"unshare", "--ipc", "true"}) != 0) GTEST_SKIP() << "no IPC namespace of its own here";
  std::filesystem::create_directories(tmp / "ownipc");
  WriteScript(tmp / "ownipc/Xvfb", "exec unshare --ipc /usr/bin/Xvfb \"$@\"\n");
  const std::string ownIpc = "PATH=" + std::string(tmp / "ownipc") + ":" + getenv("PATH");
  const std::string rec = tmp / "rec";
  WriteRecordingWithCursor(rec, 2, true);
  const std::string plain = Flv(rec, {kPlain});
  ASSERT_GT(plain.size(), 13u);
  EXPECT_TRUE(Flv(rec, {ownIpc}) == plain) << "through a server of another IPC namespace";
  const std::vector<unsigned long long> stats = Stats();
  EXPECT_GT(stats[1], 0u);
  EXPECT_EQ(stats[2], 0u) << "no grab through MIT-SHM";
}
