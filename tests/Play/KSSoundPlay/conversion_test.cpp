// The sample/recording-time table: rates between sync points, clamping, the start and
// last items, dropping points past the end, growth, and both lookups.
#include <gtest/gtest.h>

#include "Play/KSSoundPlay/KSSoundPlay_Conversion.h"
#include "Play/KSSoundPlay/KSSoundPlay_Format.h"

namespace kestrel {
namespace {

const Time kBase(1700000000, 0);

Time At(double s) { return KSSoundPlay_AddSeconds(kBase, s); }

// A table the way a load leaves it before post-processing: item 0 reserved, then the
// sync points.
void Fill(KSSoundPlay_SampleTimeConversionData* t,
          std::initializer_list<std::pair<uint64_t, double>> points) {
  KvError err = nullptr;
  t->Reset(256, 1, &err);
  for (auto [sample, secs] : points) {
    KSSoundPlay_SampleTimeConversionItem item;
    item.fSampleNum = sample;
    item.fRecTime = At(secs);
    t->Append(item, &err);
  }
  EXPECT_EQ(err, nullptr);
}

TEST(Conversion, RatesBetweenSyncPointsAndTheStartItem) {
  KSSoundPlay_SampleTimeConversionData t;
  Fill(&t, {{48000, 1}, {96000, 2}, {144480, 3}});
  t.PostProcess(48000, 0, At(0), 200000);
  ASSERT_EQ(t.fCount, 4u);
  // Item 0 is the control file's first sample, the interval to item 1 at 48000/s.
  EXPECT_EQ(t.fConversionItems[0].fSampleNum, 0u);
  EXPECT_EQ(t.fConversionItems[0].fRecTime, At(0));
  EXPECT_DOUBLE_EQ(t.fConversionItems[0].fSamplesPerSecond, 48000);
  EXPECT_DOUBLE_EQ(t.fConversionItems[1].fSamplesPerSecond, 48000);
  EXPECT_DOUBLE_EQ(t.fConversionItems[2].fSamplesPerSecond, 48480);
  // The last item looks back (here to item 0, fewer than 10 s): 144480 over 3 s.
  EXPECT_DOUBLE_EQ(t.fConversionItems[3].fSamplesPerSecond, 48160);

  // Both directions on the same table.
  EXPECT_EQ(t.RecTimeToSampleNum(At(2.5)), 96000u + 24240u);
  EXPECT_EQ(t.RecTimeToSampleNum(At(2)), 96000u);
  EXPECT_EQ(t.SampleNumToRecTime(96000 + 24240), At(2.5));
  EXPECT_EQ(t.SampleNumToRecTime(48000), At(1));
}

TEST(Conversion, MeasuredRatesAreClampedToAFifthAndFiveTimesTheNominalRate) {
  struct Case {
    uint64_t secondSample;
    double expected;
  } cases[] = {{48000 + 300000, 240000}, {48000 + 5000, 9600}, {48000 + 47000, 47000}};
  for (const Case& c : cases) {
    KSSoundPlay_SampleTimeConversionData t;
    Fill(&t, {{48000, 1}, {c.secondSample, 2}, {c.secondSample + 48000, 3}});
    t.PostProcess(48000, 48000, At(1), 10000000);
    EXPECT_DOUBLE_EQ(t.fConversionItems[1].fSamplesPerSecond, c.expected) << c.secondSample;
  }
}

TEST(Conversion, FirstSampleAtTheFirstSyncPointCopiesIt) {
  KSSoundPlay_SampleTimeConversionData t;
  Fill(&t, {{1000, 1}, {49000, 2}});
  t.fConversionItems[1].fPrecedingTimewarp = Ptr<TimeInterval>(new TimeInterval(At(0.2), At(0.5)));
  t.PostProcess(48000, 1000, At(0.9), 100000);
  EXPECT_EQ(t.fConversionItems[0].fSampleNum, 1000u);
  EXPECT_EQ(t.fConversionItems[0].fRecTime, At(1));
  EXPECT_DOUBLE_EQ(t.fConversionItems[0].fSamplesPerSecond, 48000);
  ASSERT_TRUE(t.fConversionItems[0].fPrecedingTimewarp);
  EXPECT_EQ(t.fConversionItems[0].fPrecedingTimewarp->fStart, At(0.2));
}

TEST(Conversion, SyncPointsPastTheLastSampleAreDropped) {
  KSSoundPlay_SampleTimeConversionData t;
  Fill(&t, {{48000, 1}, {96000, 2}, {144000, 3}, {192000, 4}});
  t.PostProcess(48000, 0, At(0), 100000);
  EXPECT_EQ(t.fCount, 3u);
  // The last item below the end takes the average back to the first item.
  EXPECT_DOUBLE_EQ(t.fConversionItems[2].fSamplesPerSecond, 48000);

  // Nothing left but the start item.
  KSSoundPlay_SampleTimeConversionData u;
  Fill(&u, {{48000, 1}, {96000, 2}});
  u.PostProcess(48000, 0, At(0), 100);
  EXPECT_EQ(u.fCount, 1u);
  EXPECT_EQ(u.RecTimeToSampleNum(At(0)), 0u);
}

TEST(Conversion, LastItemRateComesFromTenSecondsBack) {
  KSSoundPlay_SampleTimeConversionData t;
  // 1 s steps at 48000/s, then a last step at 50000/s: the last item averages over the
  // ten seconds before it.
  std::initializer_list<std::pair<uint64_t, double>> pts = {
      {48000, 1},  {96000, 2},  {144000, 3}, {192000, 4},  {240000, 5},  {288000, 6},
      {336000, 7}, {384000, 8}, {432000, 9}, {480000, 10}, {530000, 11}, {580000, 12}};
  Fill(&t, pts);
  t.PostProcess(48000, 48000, At(1), 10000000);
  // Item 11 (12 s) looks back to the first item at least 10 s earlier: item 2 (2 s).
  EXPECT_DOUBLE_EQ(t.fConversionItems[t.fCount - 1].fSamplesPerSecond, (580000.0 - 96000) / 10);
}

TEST(Conversion, LookupsBeforeTheFirstItemAndAfterTheLast) {
  KSSoundPlay_SampleTimeConversionData t;
  Fill(&t, {{48000, 1}, {96000, 2}, {144000, 3}});
  t.PostProcess(48000, 48000, At(1), 1000000);
  // 0.4 samples before item 0 rounds to item 0's sample; far before gives 0.
  EXPECT_EQ(t.RecTimeToSampleNum(KSSoundPlay_AddSeconds(At(1), -0.4 / 48000)), 48000u);
  EXPECT_EQ(t.RecTimeToSampleNum(At(-10)), 0u);
  // After the last item: extrapolated.
  EXPECT_EQ(t.RecTimeToSampleNum(At(4)), 192000u);
  // A sample before item 0 counts backwards: a time before item 0, not centuries on.
  EXPECT_EQ(t.SampleNumToRecTime(0), At(0));
  EXPECT_EQ(t.SampleNumToRecTime(24000), At(0.5));

  KSSoundPlay_SampleTimeConversionData empty;
  EXPECT_TRUE(empty.SampleNumToRecTime(5).IsNull());
}

TEST(Conversion, TheTableDoublesWhenFull) {
  KvError err = nullptr;
  KSSoundPlay_SampleTimeConversionData t;
  std::vector<uint64_t> capacities;
  for (int i = 0; i < 17; ++i) {
    t.Append(KSSoundPlay_SampleTimeConversionItem{}, &err);
    if (capacities.empty() || capacities.back() != t.fCapacity) capacities.push_back(t.fCapacity);
  }
  EXPECT_EQ(capacities, (std::vector<uint64_t>{2, 4, 8, 16, 32}));
  t.Reset(256, 256, &err);
  t.Append(KSSoundPlay_SampleTimeConversionItem{}, &err);
  EXPECT_EQ(t.fCapacity, 512u);
  EXPECT_EQ(t.fCount, 257u);
  t.Clear();
  EXPECT_EQ(t.fCapacity, 0u);
  EXPECT_EQ(t.fCount, 0u);
  EXPECT_EQ(err, nullptr);
}

}  // namespace
}  // namespace kestrel
