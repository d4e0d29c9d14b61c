// KSReCompress on recordings made through a real krel-proxy: one still being recorded
// is refused (its copy would say "still being recorded" for ever), and one whose mot
// file is cut, damaged or has its compressed members out of order ends the program with the file and
// frame named; neither leaves a copy behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Rec/control/DamagedRecordings.h"
#include "Utils/SmallTools.h"

namespace {

using damage_test::DamageCase;
using damage_test::ProxyRecording;
using smalltools_test::RunTool;
using smalltools_test::ToolPath;
using smalltools_test::ToolResult;

ToolResult ReCompress(const std::vector<std::string>& args) {
  return RunTool(ToolPath("bin", "KSReCompress"), args);
}

class DamagedReCompress : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedReCompress, FailsNamingTheFileAndFrameAndLeavesNoCopy) {
  KREL_SKIP_WITHOUT_PROXY();
  const ProxyRecording& recording = ProxyRecording::Get();
  krel_test::TempDir tmp;
  const std::string rec = tmp / "rec", out = tmp / "out";
  if (!recording.CopyDamaged(rec, GetParam().damage, GetParam().method))
    GTEST_SKIP() << "this recording has no member whose loss shows in its frames";
  for (const std::vector<std::string>& compression :
       {std::vector<std::string>{"--compress-name", "none"},
        std::vector<std::string>{"--compress-name", "gzip", "--compress-prog", "gzip -c"},
        std::vector<std::string>{"--compress-name", "zstd"}}) {
    SCOPED_TRACE(compression[1]);
    std::vector<std::string> args = compression;
    args.push_back(rec);
    args.push_back(out);
    ToolResult r = ReCompress(args);
    EXPECT_EQ(r.code(), 1) << r.err;
    EXPECT_TRUE(damage_test::NamesTheDamage(r.err, rec + "/" + recording.motName()));
    // The command line was right: the damage is said without the usage.
    EXPECT_EQ(r.err.find("usage:"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(tmp / "_out"));
  }
}

// The tool copies most frames as they are stored, without reading their fields: a lost
// member that joins two frames into one is told only by the programs that read every
// frame (the dump, the player, the exporter). Damage to the framing it tells.
std::vector<DamageCase> FramingDamage() {
  std::vector<DamageCase> cases;
  for (const DamageCase& c : damage_test::DamageCases())
    if (c.damage != damage_test::Damage::kMemberLost) cases.push_back(c);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Recordings, DamagedReCompress, ::testing::ValuesIn(FramingDamage()),
                         [](const auto& info) { return damage_test::CaseName(info.param); });

// While the proxy records into a directory, its mot file has its in-progress name and
// no end marker lies beside it: re-compressing the directory or that file is refused
// with the reason, as the dump tool and the player refuse it, and nothing is written.
// Once the recording has ended the same directory comes over.
TEST(StillBeingRecorded, TheDirectoryAndItsMotFileAreRefused) {
  KREL_SKIP_WITHOUT_PROXY();
  krel_test::TempDir tmp;
  const std::string rec = tmp / "rec";
  {
    krel_test::RecordingProxy proxy(tmp, "", {"-autostart", rec});
    ASSERT_FALSE(proxy.display().empty()) << proxy.proxy().errors();
    krel_test::BackgroundProgram term({"xterm", "-e", "sh", "-c", "seq 1 300; exec sleep 100"}, proxy.display());
    std::vector<std::string> inProgress;
    ASSERT_TRUE(krel_test::WaitFor(
        [&] {
          inProgress = krel_test::WithPrefix(krel_test::ListDir(rec), "_mot.");
          return !inProgress.empty();
        },
        krel_test::kChildWait));
    for (const std::string& input : {rec, rec + "/" + inProgress[0]}) {
      SCOPED_TRACE(input);
      ToolResult r = ReCompress({input, tmp / "out"});
      EXPECT_EQ(r.code(), 1) << r.err;
      EXPECT_NE(r.err.find("fatal error: \"" + input + "\" is still being recorded"), std::string::npos) << r.err;
      EXPECT_FALSE(std::filesystem::exists(tmp / "out"));
      EXPECT_FALSE(std::filesystem::exists(tmp / "_out"));
    }
    const int status = proxy.Terminate(15000);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  ToolResult r = ReCompress({rec, tmp / "out"});
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(tmp / "out"));
}

}  // namespace
