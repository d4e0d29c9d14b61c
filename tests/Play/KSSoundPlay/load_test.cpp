// Loading a recording's sound: which control file is chosen, the start and stop
// samples, the results for bad speeds, missing and damaged control files, chains of
// control files across directories, and the timeshift.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "Play/KSSoundPlay/SoundPlayTestUtil.h"

namespace kestrel {
namespace {

using soundplay_test::ControlFile;
using soundplay_test::Format;
using soundplay_test::Name;

using soundplay_test::T;

class Load : public ::testing::Test {
 protected:
  void SetUp() override {
    fmt.rate = 8000;
    fmt.channels = 1;
    KSSoundPlay_ClearTimeshift(&err);
  }
  void TearDown() override {
    soundplay_test::EndLoad();
    KvError_Release(&err);
  }

  // A recording from 10 s to `end` s with control files beginning at `starts`, sync
  // points every second, each later file opening with the repeated last point, one raw
  // data file for all of it.
  void Record(const std::string& d, std::vector<int> starts, int end, bool afterLast = true) {
    std::string data = Name("sdd", T(starts[0]));
    krel_test::WriteFile(d + "/" + data,
                         soundplay_test::Tone(static_cast<uint64_t>(end - starts[0]) * fmt.rate, fmt, 1));
    for (size_t i = 0; i < starts.size(); ++i) {
      int from = starts[i];
      int to = i + 1 < starts.size() ? starts[i + 1] : end;
      ControlFile c(d + "/" + Name("sdc", T(from)));
      c.Header(data, T(starts[0]), T(from), Sample(from), 0, fmt);
      for (int sec = from; sec <= to; ++sec) c.Sync(Sample(sec), T(sec));
      if (i + 1 < starts.size()) c.WillSwitchTo(T(to));
      else if (afterLast) c.AfterLast(Sample(end));
    }
  }
  uint64_t Sample(double sec) const { return static_cast<uint64_t>((sec - 10) * fmt.rate); }

  KSSoundPlay_InternalState* s = KSSoundPlay_GetInternalState();
  krel_test::TempDir dir;
  Format fmt;
  KvError err = nullptr;
  Time actual;
};

TEST_F(Load, TheLatestControlFileAtOrBeforeTheStartIsRead) {
  Record(dir.path(), {10, 20, 30}, 40);
  ASSERT_EQ(KSSoundPlay_Load(dir.path().c_str(), T(25), Time(), 1.0, nullptr, &actual, &err), 0);
  EXPECT_EQ(s->fState, eKSSoundPlay_State_Loaded);
  EXPECT_EQ(s->fFirstSampleRecTime, T(20));  // the 20 s file's header
  EXPECT_EQ(actual, T(25));
  EXPECT_EQ(s->fStartSampleNum, Sample(25));
  EXPECT_EQ(s->fAfterLastSampleNum, Sample(40));  // read on into the 30 s file
  EXPECT_DOUBLE_EQ(s->fPlaybackSamplesPerSecond, 8000);

  // Before every control file: the earliest is read and playback starts at its time.
  ASSERT_EQ(KSSoundPlay_Load(dir.path().c_str(), T(5), Time(), 1.0, nullptr, &actual, &err), 0);
  EXPECT_EQ(s->fFirstSampleRecTime, T(10));
  EXPECT_EQ(actual, T(10));
  EXPECT_EQ(s->fStartSampleNum, 0u);
  EXPECT_EQ(s->fExportLeadingSamples, 0u);  // the wanted time moved to the file

  // Playing from there yields the data file's bytes from the start sample on.
  std::string data = krel_test::ReadFile(dir / Name("sdd", T(10)));
  ASSERT_EQ(KSSoundPlay_Load(dir.path().c_str(), T(33.5), Time(), 1.0, nullptr, &actual, &err), 0);
  EXPECT_EQ(soundplay_test::ReadAll(s), data.substr(Sample(33.5) * 2));
}

TEST_F(Load, SpeedsOutsideHalfToDoubleAreRefused) {
  Record(dir.path(), {10}, 20);
  struct {
    double speed;
    int result;
  } cases[] = {{0.49, 3}, {2.01, 3}, {0.5, 0}, {2.0, 0}};
  for (auto& c : cases) {
    EXPECT_EQ(KSSoundPlay_Load(dir.path().c_str(), T(12), Time(), c.speed, nullptr, &actual, &err), c.result)
        << c.speed;
  }
  EXPECT_DOUBLE_EQ(s->fPlaybackSamplesPerSecond, 16000);
}

TEST_F(Load, WhichNamesCountAsControlFiles) {
  // Only an in-progress control file: chosen like any other.
  {
    krel_test::TempDir d;
    Record(d.path(), {10}, 20);
    rename((d / Name("sdc", T(10))).c_str(), (d / ("_" + Name("sdc", T(10)))).c_str());
    EXPECT_EQ(KSSoundPlay_Load(d.path().c_str(), T(12), Time(), 1.0, nullptr, &actual, &err), 0);
    EXPECT_EQ(actual, T(12));
  }
  // Only the prefix and the two numbers count: a name continuing differently is the
  // control file of that time; data files never are.
  {
    krel_test::TempDir d;
    Record(d.path(), {10}, 20);
    rename((d / Name("sdc", T(10))).c_str(), (d / (Name("sdc", T(10)) + ".old")).c_str());
    krel_test::WriteFile(d / Name("sdd", T(5)), "");
    EXPECT_EQ(KSSoundPlay_Load(d.path().c_str(), T(12), Time(), 1.0, nullptr, &actual, &err), 0);
  }
  // None at all.
  {
    krel_test::TempDir d;
    krel_test::WriteFile(d / Name("sdd", T(5)), "xx");
    EXPECT_EQ(KSSoundPlay_Load(d.path().c_str(), T(12), Time(), 1.0, nullptr, &actual, &err), 2);
    EXPECT_EQ(KSSoundPlay_Load((d / "missing").c_str(), T(12), Time(), 1.0, nullptr, &actual, &err), 4);
  }
}

TEST_F(Load, BrokenAndExhaustedControlFiles) {
  // A header without any sync point.
  {
    krel_test::TempDir d;
    ControlFile(d / Name("sdc", T(10))).Header(Name("sdd", T(10)), T(10), T(10), 0, 0, fmt).AfterLast(100);
    EXPECT_EQ(KSSoundPlay_Load(d.path().c_str(), T(12), Time(), 1.0, nullptr, &actual, &err), 4);
  }
  // A rate, channel count or width of 0 is refused before anything divides by it.
  for (int which = 0; which < 3; ++which) {
    krel_test::TempDir d;
    Format bad = fmt;
    (which == 0 ? bad.rate : which == 1 ? bad.channels : bad.bits) = 0;
    krel_test::WriteFile(d / Name("sdd", T(10)), std::string(1000, 'x'));
    ControlFile(d / Name("sdc", T(10)))
        .Header(Name("sdd", T(10)), T(10), T(10), 0, 0, bad)
        .Sync(0, T(10))
        .Sync(8000, T(11))
        .AfterLast(16000);
    EXPECT_EQ(KSSoundPlay_Load(d.path().c_str(), T(10.5), Time(), 1.0, nullptr, &actual, &err), 4) << which;
  }
  // A start after the last sample: loaded past the end of the sound.
  Record(dir.path(), {10}, 20);
  s->fState = eKSSoundPlay_State_NoPlayback;
  EXPECT_EQ(KSSoundPlay_Load(dir.path().c_str(), T(25), Time(), 1.0, nullptr, &actual, &err), 1);
  EXPECT_EQ(s->fState, eKSSoundPlay_State_LoadedPastEndOfSound);
  EXPECT_EQ(s->CurrentSource(), nullptr);
  // Without an after-last frame the last sync point ends the sound.
  krel_test::TempDir d;
  Record(d.path(), {10}, 20, false);
  EXPECT_EQ(KSSoundPlay_Load(d.path().c_str(), T(15), Time(), 1.0, nullptr, &actual, &err), 0);
  EXPECT_EQ(s->fAfterLastSampleNum, Sample(20));
}

TEST_F(Load, SyncPointsCloserThan40msAndRepeatedAtASwitchEnterOnce) {
  std::string data = Name("sdd", T(10));
  krel_test::WriteFile(dir / data, std::string(8000 * 2 * 4, '\0'));
  {
    ControlFile c(dir / Name("sdc", T(10)));
    c.Header(data, T(10), T(10), 0, 0, fmt);
    for (int i = 0; i <= 10; ++i) c.Sync(static_cast<uint64_t>(i * 240), T(10 + i * 0.03));
    c.WillSwitchTo(T(11));
  }
  {
    ControlFile c(dir / Name("sdc", T(11)));
    c.Header(data, T(10), T(11), 2400, 0, fmt);
    c.Sync(2400, T(10.3));  // the repeated last point
    c.Sync(8000, T(11)).AfterLast(16000);
  }
  ASSERT_EQ(KSSoundPlay_Load(dir.path().c_str(), T(10), Time(), 1.0, nullptr, &actual, &err), 0);
  std::vector<uint64_t> samples;
  for (uint64_t i = 1; i < s->fSampleTimeConversion.fCount; ++i) {
    samples.push_back(s->fSampleTimeConversion.fConversionItems[i].fSampleNum);
  }
  // Every second one of the 30 ms points, the repeat dropped, then the 11 s point.
  EXPECT_EQ(samples, (std::vector<uint64_t>{0, 480, 960, 1440, 1920, 2400, 8000}));
}

TEST_F(Load, TimeshiftMovesStartStopAndReportedTimes) {
  Record(dir.path(), {10, 20, 30}, 45);
  KSSoundPlay_SetTimeshift(TimeDiff(1, 0), &err);
  ASSERT_EQ(KSSoundPlay_Load(dir.path().c_str(), T(25), T(40), 1.0, nullptr, &actual, &err), 0);
  EXPECT_EQ(s->fStartSampleRecTimeStamp, T(24));
  EXPECT_EQ(s->fStartSampleNum, Sample(24));
  EXPECT_EQ(actual, T(25));
  EXPECT_TRUE(s->fHasStopSample);
  EXPECT_EQ(s->fStopTime, T(40));
  EXPECT_EQ(s->fStopSampleNum, Sample(39));
  EXPECT_EQ(KSSoundPlay_GetStartTimestamp(&err), T(21));
}

TEST_F(Load, ContinuationDirectoriesAndSwitchChains) {
  // The recording moves to another directory named by a continuation file.
  std::string a = dir / "a", b = dir / "b";
  mkdir(a.c_str(), 0755);
  mkdir(b.c_str(), 0755);
  Record(a, {10}, 20);
  Record(b, {20}, 30);
  {
    // Replace a's control file by one that continues in b.
    ControlFile c(a + "/" + Name("sdc", T(10)));
    c.Header(Name("sdd", T(10)), T(10), T(10), 0, 0, fmt);
    for (int sec = 10; sec <= 20; ++sec) c.Sync(Sample(sec), T(sec));
    c.ContDir(T(20)).WillSwitchTo(T(20));
  }
  krel_test::WriteFile(a + "/" + Name("cnt", T(20)), "../b\r\nrest");
  ASSERT_EQ(KSSoundPlay_Load(a.c_str(), T(12), Time(), 1.0, nullptr, &actual, &err), 0);
  EXPECT_EQ(s->fAfterLastSampleNum, Sample(30));

  // The continuation directory does not exist: reading stops at the switch.
  krel_test::WriteFile(a + "/" + Name("cnt", T(20)), "../nowhere\n");
  ASSERT_EQ(KSSoundPlay_Load(a.c_str(), T(12), Time(), 1.0, nullptr, &actual, &err), 0);
  EXPECT_EQ(s->fAfterLastSampleNum, Sample(20));

  // A chain that comes back to a file already read ends instead of loading for ever.
  krel_test::TempDir loop;
  Record(loop.path(), {10, 20}, 30);
  {
    ControlFile c(loop / Name("sdc", T(20)));
    c.Header(Name("sdd", T(10)), T(10), T(20), Sample(20), 0, fmt);
    for (int sec = 20; sec <= 30; ++sec) c.Sync(Sample(sec), T(sec));
    c.WillSwitchTo(T(10));
  }
  ASSERT_EQ(KSSoundPlay_Load(loop.path().c_str(), T(12), Time(), 1.0, nullptr, &actual, &err), 0);
  EXPECT_EQ(s->fAfterLastSampleNum, Sample(30));
  EXPECT_EQ(s->fSampleTimeConversion.fCount, 22u);

  // A switch to a control file that is not there fails the load.
  krel_test::TempDir broken;
  Record(broken.path(), {10, 20}, 30);
  unlink((broken / Name("sdc", T(20))).c_str());
  EXPECT_EQ(KSSoundPlay_Load(broken.path().c_str(), T(12), Time(), 1.0, nullptr, &actual, &err), 4);
}

TEST_F(Load, DamagedControlFilesLoadOrFailCleanly) {
  Record(dir.path(), {10, 20}, 30);
  const std::string first = dir / Name("sdc", T(10)), second = dir / Name("sdc", T(20));
  const std::string good[] = {krel_test::ReadFile(first), krel_test::ReadFile(second)};
  unsigned seed = 99;
  int loaded = 0;
  for (int round = 0; round < 300; ++round) {
    std::string damaged[] = {good[0], good[1]};
    for (int k = 1 + rand_r(&seed) % 4; k > 0; --k) {
      std::string& victim = damaged[rand_r(&seed) % 2];
      victim[static_cast<size_t>(rand_r(&seed)) % victim.size()] = static_cast<char>(rand_r(&seed));
    }
    if (rand_r(&seed) % 4 == 0) damaged[1].resize(static_cast<size_t>(rand_r(&seed)) % damaged[1].size());
    krel_test::WriteFile(first, damaged[0]);
    krel_test::WriteFile(second, damaged[1]);
    int result = KSSoundPlay_Load(dir.path().c_str(), T(12), Time(), 1.0, nullptr, &actual, &err);
    KvError_Release(&err);
    EXPECT_TRUE(result == 0 || result == 1 || result == 4) << result;
    if (result == 0) {
      ++loaded;
      ASSERT_NE(s->CurrentSource(), nullptr);
      EXPECT_LE(s->fSampleTimeConversion.fCount, s->fSampleTimeConversion.fCapacity);
    }
    soundplay_test::EndLoad();
  }
  EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace kestrel
