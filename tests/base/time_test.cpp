/*
 * Checks the arithmetic on time differences and absolute times, then the clocks. Results of both
 * time types are turned into Pair, so one comparison and one printer serve them all. A normalised
 * difference carries the same sign in both fields, while an absolute time keeps its microseconds
 * between 0 and 999999. The clock tests read real time and so allow tolerances. Those for the
 * recorder clock run in forked children, because that clock is started once for a whole process.
 */
#include "base/KvTime.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace {

// 64-bit fields hold both the 32-bit parts of a timediff and the wider seconds of a timeval
// without loss.
struct Pair {
  int64_t sec, usec;
  bool operator==(const Pair&) const = default;
};
// gtest prints a Pair through this, so a mismatch shows the two numbers and not raw bytes.
std::ostream& operator<<(std::ostream& o, const Pair& p) { return o << "(" << p.sec << ", " << p.usec << ")"; }

Pair P(timediff d) { return {d.td_sec, d.td_usec}; }
Pair P(struct timeval t) { return {t.tv_sec, t.tv_usec}; }
// D and T store the fields as given and do not normalise, so rows can state exact inputs.
timediff D(int32_t s, int32_t u) { return timediff{s, u}; }
struct timeval T(int64_t s, int64_t u) {
  struct timeval t;
  t.tv_sec = s;
  t.tv_usec = u;
  return t;
}

TEST(TimeDiff, Constructors) {
  // Integer input is split by division towards zero, so -1500000 us is {-1, -500000}. Double input
  // is first rounded to whole microseconds, halves away from zero: 1.9999996 s is 1999999.6 us,
  // which becomes 2000000 and so {2, 0}. The wrapping row: 4000 * 604800 is 2419200000, which as a
  // signed 32-bit number is -1875767296.
  struct Row {
    const char* what;
    timediff got;
    Pair want;
  } rows[] = {
      {"Null", KvTimeDiffNull(), {0, 0}},
      {"Usecs(-1500000)", KvTimeDiffUsecs(-1500000), {-1, -500000}},
      {"Usecs(999999)", KvTimeDiffUsecs(999999), {0, 999999}},
      {"UsecsInt64(-7000000001)", KvTimeDiffUsecsInt64(-7000000001LL), {-7000, -1}},
      {"Msecs(1999)", KvTimeDiffMsecs(1999), {1, 999000}},
      {"Msecs(-1)", KvTimeDiffMsecs(-1), {0, -1000}},
      {"Secs(-3)", KvTimeDiffSecs(-3), {-3, 0}},
      {"Minutes(2)", KvTimeDiffMinutes(2), {120, 0}},
      {"Hours(-1)", KvTimeDiffHours(-1), {-3600, 0}},
      {"Days(1)", KvTimeDiffDays(1), {86400, 0}},
      {"Weeks(2)", KvTimeDiffWeeks(2), {1209600, 0}},
      // 32-bit products wrap.
      {"Weeks(4000)", KvTimeDiffWeeks(4000), {static_cast<int32_t>(static_cast<uint32_t>(4000u * 604800u)), 0}},
      {"SecsDouble(1.9999996)", KvTimeDiffSecsDouble(1.9999996), {2, 0}},
      {"SecsDouble(-0.0000005)", KvTimeDiffSecsDouble(-0.0000005), {0, -1}},
      {"SecsDouble(-2.25)", KvTimeDiffSecsDouble(-2.25), {-2, -250000}},
      {"MsecsDouble(1500.4)", KvTimeDiffMsecsDouble(1500.4), {1, 500400}},
      {"MsecsDouble(-0.0005)", KvTimeDiffMsecsDouble(-0.0005), {0, -1}},
      {"UsecsDouble(2500000.5)", KvTimeDiffUsecsDouble(2500000.5), {2, 500001}},
      {"MinutesDouble(0.5)", KvTimeDiffMinutesDouble(0.5), {30, 0}},
      {"HoursDouble(-0.25)", KvTimeDiffHoursDouble(-0.25), {-900, 0}},
      {"DaysDouble(1.5)", KvTimeDiffDaysDouble(1.5), {129600, 0}},
      {"WeeksDouble(0.1)", KvTimeDiffWeeksDouble(0.1), {60480, 0}},
  };
  for (const Row& r : rows) EXPECT_EQ(P(r.got), r.want) << r.what;
}

TEST(TimeDiff, IntegerConversionsRoundHalfAwayAndFlagOverflow) {
  // Halves round away from zero: 1500 us is 2 ms, -1500 us is -2 ms, 1499 us is 1 ms. On overflow
  // the result is 0 and the flag 1. The limits are tighter than the type: ToUsecs refuses 2146 s
  // although 2146000000 would fit, and ToMsecs refuses -2147483648, the lowest 32-bit value.
  struct Row {
    const char* what;
    int32_t (*fn)(timediff, int*);
    timediff d;
    int32_t want;
    int overflow;
  } rows[] = {
      {"ToUsecs", KvTimeDiffToUsecs, D(2145, 999999), 2145999999, 0},
      {"ToUsecs", KvTimeDiffToUsecs, D(-2145, -999999), -2145999999, 0},
      {"ToUsecs", KvTimeDiffToUsecs, D(2146, 0), 0, 1},
      {"ToUsecs", KvTimeDiffToUsecs, D(-2146, 0), 0, 1},
      {"ToMsecs", KvTimeDiffToMsecs, D(0, 1500), 2, 0},
      {"ToMsecs", KvTimeDiffToMsecs, D(0, -1500), -2, 0},
      {"ToMsecs", KvTimeDiffToMsecs, D(0, 1499), 1, 0},
      {"ToMsecs", KvTimeDiffToMsecs, D(2147483, 647000), 2147483647, 0},
      {"ToMsecs", KvTimeDiffToMsecs, D(2147483, 648000), 0, 1},
      {"ToMsecs", KvTimeDiffToMsecs, D(-2147483, -648000), 0, 1},
      {"ToSecs", KvTimeDiffToSecs, D(1, 500000), 2, 0},
      {"ToSecs", KvTimeDiffToSecs, D(-1, -500000), -2, 0},
      {"ToSecs", KvTimeDiffToSecs, D(-1, -499999), -1, 0},
      {"ToMinutes", KvTimeDiffToMinutes, D(90, 0), 2, 0},
      {"ToMinutes", KvTimeDiffToMinutes, D(-89, 0), -1, 0},
      {"ToHours", KvTimeDiffToHours, D(5399, 0), 1, 0},
      {"ToDays", KvTimeDiffToDays, D(43200, 0), 1, 0},
      {"ToWeeks", KvTimeDiffToWeeks, D(-302400, 0), -1, 0},
  };
  for (const Row& r : rows) {
    // Starts at a value that is neither 0 nor 1, which shows that the function writes the flag on
    // success as well.
    int overflow = 7;
    EXPECT_EQ(r.fn(r.d, &overflow), r.want) << r.what << " " << P(r.d);
    EXPECT_EQ(overflow, r.overflow) << r.what << " " << P(r.d);
    r.fn(r.d, nullptr);  // the flag pointer may be null
  }
}

TEST(TimeDiff, OtherConversions) {
  // The value lies below the 32-bit range, so this fails if the product is formed in 32 bits.
  EXPECT_EQ(KvTimeDiffToUsecsInt64(D(-3000, -5)), -3000000005LL);
  EXPECT_DOUBLE_EQ(KvTimeDiffToSecsDouble(D(-1, -250000)), -1.25);
  EXPECT_DOUBLE_EQ(KvTimeDiffToMsecsDouble(D(2, 500)), 2000.5);
  EXPECT_DOUBLE_EQ(KvTimeDiffToUsecsDouble(D(1, 1)), 1000001.0);
  EXPECT_DOUBLE_EQ(KvTimeDiffToMinutesDouble(D(90, 0)), 1.5);
  EXPECT_DOUBLE_EQ(KvTimeDiffToHoursDouble(D(5400, 0)), 1.5);
  EXPECT_DOUBLE_EQ(KvTimeDiffToDaysDouble(D(43200, 0)), 0.5);
  EXPECT_DOUBLE_EQ(KvTimeDiffToWeeksDouble(D(302400, 0)), 0.5);
  // Microseconds become nanoseconds by a factor of 1000, and the sign stays in both fields.
  struct timespec ts = KvTimeDiffToTimespec(D(-2, -3));
  EXPECT_EQ(ts.tv_sec, -2);
  EXPECT_EQ(ts.tv_nsec, -3000);
  EXPECT_EQ(P(KvTimeDiffToTime(D(-5, -7))), (Pair{-5, -7}));
  KvTimeDiffExpanded x;
  // 3723 s is 1 * 3600 + 2 * 60 + 3, and 456789 us is 456 ms and 789 us. subsec_usecs keeps the
  // fraction undivided, and total_usecs holds that same fraction, not the whole span in
  // microseconds.
  KvTimeDiffToExpanded(D(3723, 456789), &x);
  EXPECT_EQ(x.hours, 1);
  EXPECT_EQ(x.minutes, 2);
  EXPECT_EQ(x.seconds, 3);
  EXPECT_EQ(x.msecs, 456);
  EXPECT_EQ(x.usecs, 789);
  EXPECT_EQ(x.subsec_usecs, 456789);
  EXPECT_EQ(x.total_secs, 3723);
  EXPECT_EQ(x.total_usecs, 456789);
  // Each part of a negative difference is negative, so the parts still add up to the whole.
  KvTimeDiffToExpanded(D(-3723, -456789), &x);
  EXPECT_EQ(x.hours, -1);
  EXPECT_EQ(x.minutes, -2);
  EXPECT_EQ(x.seconds, -3);
  EXPECT_EQ(x.msecs, -456);
  EXPECT_EQ(x.usecs, -789);
}

TEST(TimeArithmetic, NormalisedResults) {
  // 10.9 + 0.2 carries into the seconds and gives 11.1; the next line borrows, 10.1 - 0.2 being
  // 9.9.
  EXPECT_EQ(P(KvTimeAdd(T(10, 900000), D(0, 200000))), (Pair{11, 100000}));
  EXPECT_EQ(P(KvTimeSub(T(10, 100000), D(0, 200000))), (Pair{9, 900000}));
  // The first argument minus the second: 0.1 - 1 is -0.9, held as {0, -900000} and not as {-1,
  // 100000}.
  EXPECT_EQ(P(KvTimeDiff(T(0, 100000), T(1, 0))), (Pair{0, -900000}));
  EXPECT_EQ(P(KvTimeDiff(T(5, 0), T(3, 999999))), (Pair{1, 1}));
  EXPECT_EQ(P(KvTimeDiff(T(3, 0), T(5, 1))), (Pair{-2, -1}));
  // Mixed signs are brought back to one sign: -1.6 + 0.7 is -0.9, and in the next line -1.6 + 1.7
  // is 0.1.
  EXPECT_EQ(P(KvTimeAddDiffs(D(-1, -600000), D(0, 700000))), (Pair{0, -900000}));
  EXPECT_EQ(P(KvTimeAddDiffs(D(-1, -600000), D(1, 700000))), (Pair{0, 100000}));
  EXPECT_EQ(P(KvTimeSubDiffs(D(1, 0), D(2, 500000))), (Pair{-1, -500000}));
  EXPECT_EQ(P(KvTimeDiffMinus(D(3, 250000))), (Pair{-3, -250000}));
  // The seconds are narrowed to 32 bits: 0x100000005 keeps its low half, 5.
  EXPECT_EQ(P(KvTimeToTimeDiff(T(0x100000005LL, 7))), (Pair{5, 7}));
  // A huge absolute time keeps its 64-bit seconds.
  EXPECT_EQ(P(KvTimeAdd(T(5000000000LL, 999999), D(0, 1))), (Pair{5000000001LL, 0}));
}

TEST(TimeArithmetic, MulSaturatesModAndDiv) {
  // A product out of range stops at the largest difference instead of wrapping. The negative end
  // is -2147483647 s, the mirror of the positive one, not the lowest 32-bit value.
  EXPECT_EQ(P(KvTimeMul(D(1, 0), 3e9)), (Pair{2147483647, 999999}));
  EXPECT_EQ(P(KvTimeMul(D(-1, 0), 3e9)), (Pair{-2147483647, -999999}));
  // Reaching 2147483647 s exactly already counts as saturated, which is why the microseconds read
  // 999999 and not 0.
  EXPECT_EQ(P(KvTimeMul(D(1, 0), 2.147483647e9)), (Pair{2147483647, 999999}));
  EXPECT_EQ(P(KvTimeMul(D(1, 500000), 2.0)), (Pair{3, 0}));
  // 3 us * 0.5 is 1.5 us and rounds away from zero to 2; the next line does the same below zero.
  EXPECT_EQ(P(KvTimeMul(D(0, 3), 0.5)), (Pair{0, 2}));
  EXPECT_EQ(P(KvTimeMul(D(0, -3), 0.5)), (Pair{0, -2}));
  EXPECT_EQ(P(KvTimeMul(D(2, 0), -0.75)), (Pair{-1, -500000}));
  // The remainder takes the sign of the dividend: 7.5 mod 2 is 1.5, and -7.5 mod 2 is -1.5.
  EXPECT_EQ(P(KvTimeMod(D(7, 500000), D(2, 0))), (Pair{1, 500000}));
  EXPECT_EQ(P(KvTimeMod(D(-7, -500000), D(2, 0))), (Pair{-1, -500000}));
  EXPECT_DOUBLE_EQ(KvTimeDiv_Double(D(3, 0), D(1, 500000)), 2.0);
}

TEST(TimeArithmetic, Comparisons) {
  EXPECT_EQ(KvTimeCompare(T(5, 1), T(5, 0)), 1);
  EXPECT_EQ(KvTimeCompare(T(5, 0), T(5, 1)), -1);
  EXPECT_EQ(KvTimeCompare(T(4, 999999), T(5, 0)), -1);
  EXPECT_EQ(KvTimeCompare(T(5, 0), T(5, 0)), 0);
  // With equal seconds the signed microseconds decide, so -1.000001 is less than -1, and a
  // difference of 0 s can still be negative.
  EXPECT_EQ(KvTimeCompareDiff(D(-1, -1), D(-1, 0)), -1);
  EXPECT_EQ(KvTimeCompareDiff(D(0, -1), D(0, 1)), -1);
  EXPECT_EQ(KvTimeCompareDiff(D(2, 0), D(2, 0)), 0);
  EXPECT_TRUE(KvTimeIsNull(KvTimeNull()));
  EXPECT_FALSE(KvTimeIsNull(T(0, 1)));
}

TEST(Clock, NowAndDelay) {
  struct timeval a = KvTimeNow();
  EXPECT_GE(a.tv_usec, 0);
  EXPECT_LT(a.tv_usec, 1000000);
  // Negative delays must return at once; had either slept for its absolute value, the second would
  // take a full second, far over the 20 ms allowed for both.
  KvTimeDelay(D(0, -5));
  KvTimeDelay(D(-1, 0));
  struct timeval b = KvTimeNow();
  EXPECT_LT(KvTimeDiffToUsecs(KvTimeDiff(b, a), nullptr), 20000);  // returned at once
  KvTimeDelay(D(0, 30000));
  struct timeval c = KvTimeNow();
  // Only a lower bound is checked here, as a busy machine may wake the thread late.
  EXPECT_GE(KvTimeDiffToUsecs(KvTimeDiff(c, b), nullptr), 30000);
  struct timeval exact = KvTimeNowWithPrecision(eTimePrecision_Exact);
  EXPECT_GE(KvTimeCompare(exact, c), 0);
}

// The times that a child forked now reads (empty when it gave no answer). The child
// may start its own recorder clock: this process's is left alone, so the test can run
// again in the same process.
std::vector<struct timeval> ReadInAForkedChild(const std::function<std::vector<struct timeval>()>& readings) {
  int p[2];
  if (pipe(p) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    const std::vector<struct timeval> times = readings();
    const ssize_t size = ssize_t(times.size() * sizeof(struct timeval));
    // The count of bytes written is compared with the full size, so a short or failed write gives
    // a non-zero status. _exit keeps the child out of the rest of the test program.
    _exit(write(p[1], times.data(), size) == size ? 0 : 1);
  }
  // While the parent held a write end, its read loop would not see end of file after the child had
  // finished.
  close(p[1]);
  std::vector<struct timeval> times;
  struct timeval t;
  while (pid > 0 && read(p[0], &t, sizeof t) == ssize_t(sizeof t)) times.push_back(t);
  close(p[0]);
  // Waits after the pipe is drained, so a child is not left blocked on a full pipe. When fork
  // failed there is nobody to wait for, and the result is empty.
  if (pid > 0) waitpid(pid, nullptr, 0);
  return times;
}

int64_t UsecsBetween(struct timeval later, struct timeval earlier) {
  return KvTimeDiffToUsecsInt64(KvTimeDiff(later, earlier));
}

// 3600000000 does not fit in 32 bits, so the product is formed in 64.
constexpr int64_t kHourUsecs = int64_t(3600) * 1000000;

// The recorder's clock starts at the wall time and runs on with the monotonic clock; a
// forked child goes on from the parent's start. The parent's clock starts an hour
// behind the wall time, where a child that read the wall clock afresh cannot land: the
// child's time must lie between the parent's, an hour behind.
TEST(Clock, RecorderClockStartsAtTheWallTimeAndIsSharedWithForkedChildren) {
  // Started in a child, so the clock begins fresh there and both readings come from one process.
  // They may differ by less than a second.
  const std::vector<struct timeval> fresh = ReadInAForkedChild([] {
    struct timeval wall = KvTimeNow();
    KvTimeRecorderClockStart();
    return std::vector<struct timeval>{wall, KvTimeRecorderNow()};
  });
  ASSERT_EQ(fresh.size(), 2u) << "the child gave no answer";
  EXPECT_LT(std::llabs(UsecsBetween(fresh[1], fresh[0])), 1000000);

  // wall, then the parent's times before and after the child's, and the child's.
  const std::vector<struct timeval> seen = ReadInAForkedChild([] {
    struct timeval wall = KvTimeNow();
    // Wall time in microseconds, moved back an hour. It is paired with the present monotonic
    // reading, from which the clock then runs on.
    const int64_t behind = int64_t(wall.tv_sec) * 1000000 + wall.tv_usec - kHourUsecs;
    if (!KvTimeRecorderClockStartFrom(behind, KvTimeMonotonicUsecs())) return std::vector<struct timeval>{};
    // The inner helper returns after its child has exited, so before and after enclose the child's
    // reading. The clock is started ahead of that fork, so the child inherits the start.
    struct timeval before = KvTimeRecorderNow();
    std::vector<struct timeval> child = ReadInAForkedChild([] { return std::vector<struct timeval>{KvTimeRecorderNow()}; });
    struct timeval after = KvTimeRecorderNow();
    if (child.size() != 1) return std::vector<struct timeval>{};
    return std::vector<struct timeval>{wall, before, after, child[0]};
  });
  ASSERT_EQ(seen.size(), 4u) << "no answer, or the clock would not start from an hour ago";
  const struct timeval wall = seen[0], before = seen[1], after = seen[2], child = seen[3];
  // before - wall is about -3600000000 us, so adding the hour must bring it near zero.
  EXPECT_LT(std::llabs(UsecsBetween(before, wall) + kHourUsecs), 1000000);
  EXPECT_GE(KvTimeCompare(child, before), 0) << UsecsBetween(child, before) << " us after the parent's start";
  EXPECT_LE(KvTimeCompare(child, after), 0) << UsecsBetween(child, after) << " us after the parent's reading";
}

TEST(Clock, CachedClockRunsOnItsOwnThread) {
  // Even the first reading must be a real time and not the null one, and later readings must not
  // go back behind it.
  struct timeval first = KvTimeNowWithPrecision(eTimePrecision_10msecFast);
  ASSERT_FALSE(KvTimeIsNull(first));
  struct timeval second = KvTimeNowWithPrecision(eTimePrecision_10msecFast);
  ASSERT_FALSE(KvTimeIsNull(second));
  EXPECT_GE(KvTimeCompare(second, first), 0);
  // Without further calls from here, the thread keeps the cache following the system
  // clock, in steps of its period.
  krel_test::ClockSteps seen = krel_test::WatchClockSteps([] {
    struct timeval t = KvTimeNowWithPrecision(eTimePrecision_10msecFast);
    return int64_t(t.tv_sec) * 1000000 + t.tv_usec;
  });
  // Fatal on a wrong count, since the step and lag figures below rest on the observed steps.
  ASSERT_EQ(seen.steps, 20);
  // The shortest step is compared, because a late wake-up can only lengthen the others beyond the
  // 10 ms period.
  EXPECT_LE(seen.shortestMs, 10.0);
  EXPECT_GE(seen.leastLagMs, 0.0) << "ahead of the system clock";
  EXPECT_LE(seen.leastLagMs, 10.0);

  // Readers on several threads always see a normalised, plausible pair.
  std::atomic<bool> ok{true};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      // Four threads make 80000 reads in all. Seconds and microseconds taken from two different
      // updates could show up as a time before first or as microseconds out of range.
      for (int k = 0; k < 20000; ++k) {
        struct timeval t = KvTimeNowWithPrecision(eTimePrecision_10msecFast);
        if (t.tv_usec < 0 || t.tv_usec >= 1000000 || KvTimeCompare(t, first) < 0) ok = false;
      }
    });
  // All readers are joined before ok is looked at. They only ever set it to false, so one bad
  // reading on any thread is kept.
  for (auto& t : readers) t.join();
  EXPECT_TRUE(ok);
}

}  // namespace
