// Exports of recordings made through a real krel-proxy, then cut or damaged: the
// exporter writes the video of what it could read, names the file and the frame where
// the recording is cut or damaged, and ends with exit code 2 (the video holds a part).
#include <gtest/gtest.h>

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
}

}  // namespace
