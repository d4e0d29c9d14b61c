// Exports and replays of recordings made through a real krel-proxy, then cut or damaged:
// the exporter writes the video of what it could read, names the file and the frame where
// the recording is cut or damaged, and ends with exit code 2 (the video holds a part);
// replay_bench names them alike and ends with 3; the zstd copy replays as the gzip one.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ExporterTestSupport.h"
#include "FlvTestSupport.h"
#include "Rec/control/DamagedRecordings.h"

namespace {

using damage_test::DamageCase;
using damage_test::ProxyRecording;
using exporter_test::FreeDisplayNumber;
using exporter_test::Outcome;
using exporter_test::RunExporter;

std::vector<std::string> FlvArgs(const std::string& recording, const std::string& out) {
  return {recording, out, "-method", "FLV", "-internal-encoder", "flv", "-frames-per-second", "10",
          "-display-number", std::to_string(FreeDisplayNumber())};
}

size_t VideoTags(const std::string& flv) {
  const flv_test::File f = flv_test::Parse(krel_test::ReadFile(flv));
  EXPECT_TRUE(f.valid) << flv;
  return f.Of(9).size();
}

class DamagedExport : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedExport, WritesWhatWasReadAndSaysWhereTheRecordingIsDamaged) {
  KREL_SKIP_WITHOUT_PROXY();
  const DamageCase& c = GetParam();
  const ProxyRecording& recording = ProxyRecording::Get();
  krel_test::TempDir tmp;
  const std::string rec = tmp / "rec";
  if (!recording.CopyDamaged(rec, c.damage, c.method))
    GTEST_SKIP() << "this recording has no member whose loss shows in its frames";
  const std::string mot = rec + "/" + recording.motName();

  Outcome o = RunExporter(FlvArgs(rec, tmp / "out.flv"));
  EXPECT_EQ(o.code, 2) << o.err << o.out;
  EXPECT_TRUE(damage_test::NamesTheDamage(o.err, mot));
  // The video of what was read is there, under its own name, and plays.
  EXPECT_GT(VideoTags(tmp / "out.flv"), 0u);
  EXPECT_FALSE(flv_test::DecodedByFfmpeg(tmp / "out.flv").empty());
}

INSTANTIATE_TEST_SUITE_P(Recordings, DamagedExport, ::testing::ValuesIn(damage_test::DamageCases()),
                         [](const auto& info) { return damage_test::CaseName(info.param); });

// The frames the exporter says it captured (its progress lines).
size_t CapturedFrames(const Outcome& o) {
  const std::string all = o.out + o.err;
  size_t n = 0;
  for (size_t at = all.find("frame = "); at != std::string::npos; at = all.find("frame = ", at + 1)) ++n;
  return n;
}

// The whole recording exports with success and no word of damage; cut, the export
// captures the frames up to the cut only.
TEST(DamagedExport, TheWholeRecordingExportsInFullAndTheCutOneInPart) {
  KREL_SKIP_WITHOUT_PROXY();
  const ProxyRecording& recording = ProxyRecording::Get();
  krel_test::TempDir tmp;
  Outcome whole = RunExporter(FlvArgs(recording.dir(), tmp / "whole.flv"));
  ASSERT_EQ(whole.code, 0) << whole.err << whole.out;
  EXPECT_EQ(whole.err.find("damaged"), std::string::npos) << whole.err;

  ASSERT_TRUE(recording.CopyDamaged(tmp / "cut", damage_test::Damage::kCut));
  Outcome cut = RunExporter(FlvArgs(tmp / "cut", tmp / "cut.flv"));
  EXPECT_EQ(cut.code, 2) << cut.err;
  EXPECT_GT(CapturedFrames(cut), 0u);
  EXPECT_LT(CapturedFrames(cut), CapturedFrames(whole));

  // Cut while it was written, the motion file still has its in-progress name: the
  // message names that file, the one the user finds in the directory.
  const std::string cutMot = tmp / "cut/" + recording.motName();
  const std::string inProgress = tmp / "cut/_" + recording.motName();
  std::filesystem::rename(cutMot, inProgress);
  Outcome unfinished = RunExporter(FlvArgs(tmp / "cut", tmp / "unfinished.flv"));
  EXPECT_EQ(unfinished.code, 2) << unfinished.err;
  EXPECT_TRUE(damage_test::NamesTheDamage(unfinished.err, inProgress));
  EXPECT_EQ(unfinished.err.find("\"" + cutMot + "\""), std::string::npos)
      << unfinished.err;
}

// replay_bench, which replays through the same player as krel-gui, on Xvfb: its exit
// status and what it says of the recording's files.
struct Replay {
  int code = -1;
  std::string err;
};
Replay ReplayBench(const krel_test::Xvfb& x, const std::string& recording, const std::string& pictures) {
  Replay r;
  std::string out;
  const int status = krel_test::Run({std::string(getenv("KREL_BUILD")) + "/bench/replay_bench", "--picture-dir",
                                     pictures, recording},
                                    &out, &r.err, {"DISPLAY=" + x.display()});
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// The whole recording replays the same pictures, pixel for pixel, from its gzip and its
// zstd files; each damage of the compressed data makes the replay end with exit code 3,
// naming a frame the dump names (as the exporter does above).
TEST(DamagedReplay, ZstdReplaysAsGzipAndDamageInEitherIsNamed) {
  KREL_SKIP_WITHOUT_PROXY();
  if (access((std::string(getenv("KREL_BUILD")) + "/bench/replay_bench").c_str(), X_OK) != 0)
    GTEST_SKIP() << "replay_bench is not built";
  const ProxyRecording& recording = ProxyRecording::Get();
  krel_test::TempDir tmp;
  krel_test::Xvfb x;
  std::map<std::string, std::string> picture;
  for (const char* method : {"gzip", "zstd"}) {
    SCOPED_TRACE(method);
    const std::string rec = tmp / (std::string("whole-") + method), pictures = tmp / (std::string("pic-") + method);
    recording.CopyIn(rec, method);
    std::filesystem::create_directory(pictures);
    const Replay r = ReplayBench(x, rec, pictures);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("damaged"), std::string::npos) << r.err;
    picture[method] = krel_test::ReadFile(pictures + "/screen0.ppm");
    EXPECT_GT(picture[method].size(), 1000u);
  }
  EXPECT_TRUE(picture["gzip"] == picture["zstd"]) << "the replayed pictures differ";

  const DamageCase damaged[] = {
      {damage_test::Damage::kCheckValueChanged, "check_value_changed", "gzip"},
      {damage_test::Damage::kCheckValueChanged, "check_value_changed", "zstd"},
      {damage_test::Damage::kJunkAfterTheEnd, "junk_after_the_end", "zstd"},
      {damage_test::Damage::kUnknownFrameType, "unknown_frame_type", "gzip"},
  };
  for (const DamageCase& c : damaged) {
    SCOPED_TRACE(damage_test::CaseName(c));
    const std::string rec = tmp / damage_test::CaseName(c), pictures = rec + "-pic";
    ASSERT_TRUE(recording.CopyDamaged(rec, c.damage, c.method));
    std::filesystem::create_directory(pictures);
    const Replay r = ReplayBench(x, rec, pictures);
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_TRUE(damage_test::NamesTheDamage(r.err, rec + "/" + recording.motName()));
  }
}

}  // namespace
