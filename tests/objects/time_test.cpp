#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <iomanip>
#include <sstream>

#include "objects/KSTime.h"
#include "support/TestSupport.h"

using namespace kestrel;

// The fork test's child starts a new clock thread; the race detector would otherwise
// end such a child at once.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }

namespace {
TimeDiff Secs(double s) { return TimeDiff::SecsDouble(s); }
}  // namespace

namespace {
// True when the cached clock moves within the given time.
bool ClockAdvancesWithin(int millis) {
  Time a = Time::Now_10msecFastThreadSafe();
  for (int i = 0; i < millis; ++i) {
    usleep(1000);
    if (Time::Now_10msecFastThreadSafe() > a) return true;
  }
  return false;
}
}  // namespace

// Each test runs in a process of its own, so this is the first use of the clock.
TEST(CachedClock, FirstReadingIsTheCurrentTimeAndItAdvances) {
  Time system = Time(KvTimeNow());
  Time first = Time::Now_10msecFastThreadSafe();
  EXPECT_LT(std::abs((first - system).AsSecsDouble()), 0.5);
  EXPECT_TRUE(ClockAdvancesWithin(5000));
  // It follows the system clock in steps of its thread's period.
  krel_test::ClockSteps seen = krel_test::WatchClockSteps([] {
    Time t = Time::Now_10msecFastThreadSafe();
    return int64_t(t.fSec) * 1000000 + t.fUSec;
  });
  ASSERT_EQ(seen.steps, 20);
  EXPECT_LE(seen.shortestMs, 10.0);
  EXPECT_GE(seen.leastLagMs, 0.0) << "ahead of the system clock";
  EXPECT_LE(seen.leastLagMs, 10.0);
}

// Without the fork notice a child's clock stands still (its thread was not copied);
// with it the child gets a running clock again.
TEST(CachedClock, ChildClockAdvancesAfterForkNotice) {
  ASSERT_TRUE(ClockAdvancesWithin(5000));
  for (bool indicate : {false, true}) {
    SCOPED_TRACE(indicate ? "with notice" : "without notice");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (indicate) Time::IndicateForkAndBeingChild();
      _exit(ClockAdvancesWithin(indicate ? 5000 : 200) ? 10 : 20);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), indicate ? 10 : 20);
  }
}

TEST(TimeDiffText, ToString) {
  struct Case {
    TimeDiff d;
    const char* text;
  } cases[] = {
      {TimeDiff(0, 0), "00"},
      {TimeDiff(1, 500000), "01.5"},
      {TimeDiff(90, 0), "01:30"},
      {TimeDiff(3661, 250000), "01:01:01.25"},
      {TimeDiff(-5, 0), "-05"},
      {TimeDiff(-90, -500000), "-01:30.5"},
      {TimeDiff(360000, 0), "100:00:00"},
      {TimeDiff(0, 12000), "00.012"},
      {TimeDiff(0, 1), "00.000001"},
      {TimeDiff(3600, 0), "01:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.d.ToString(), c.text) << c.d;
}

TEST(TimeDiffText, FromString) {
  struct Case {
    const char* text;
    bool ok;
    TimeDiff d;
  } cases[] = {
      {"1:30", true, TimeDiff(90, 0)},
      {"1:00:00.5", true, TimeDiff(3600, 500000)},
      {"2.25", true, TimeDiff(2, 250000)},
      {"01:01:01.25", true, TimeDiff(3661, 250000)},
      {"1:30 and more", true, TimeDiff(90, 0)},
      {"no number", false, TimeDiff(0, 0)},
      {"", false, TimeDiff(0, 0)},
  };
  for (const auto& c : cases) {
    bool ok = !c.ok;
    EXPECT_EQ(TimeDiff::FromString(c.text, &ok), c.d) << c.text;
    EXPECT_EQ(ok, c.ok) << c.text;
  }
  EXPECT_EQ(TimeDiff::FromString("7"), TimeDiff(7, 0));  // the flag is optional
  // Round trip of the display form.
  for (TimeDiff d : {TimeDiff(3661, 250000), TimeDiff(59, 1), TimeDiff(0, 500000)})
    EXPECT_EQ(TimeDiff::FromString(d.ToString()), d) << d;
}

TEST(TimeDiffArithmetic, RoundToAStep) {
  struct Case {
    TimeDiff value, step, rounded;
  } cases[] = {
      {Secs(1.26), Secs(0.1), Secs(1.3)},
      {Secs(1.24), Secs(0.1), Secs(1.2)},
      {Secs(7.5), Secs(5), Secs(10)},
      {Secs(3661.25), Secs(60), Secs(3660)},
      {Secs(1.26), TimeDiff(0, 0), Secs(1.26)},  // no step: unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.RoundTo(c.step), c.rounded) << c.value << " by " << c.step;
}

TEST(TimeText, MillisecondsInFormats) {
  const int64_t noonUtc = 1704110400;  // 2024-01-01 12:00:00 UTC
  struct Case {
    int64_t usec;
    const char* format;
    const char* text;
  } cases[] = {
      {123456, "%H:%M:%S.%ms", "12:00:00.123"},
      {400, "%H:%M:%S.%ms", "12:00:00.000"},
      {999500, "%H:%M:%S.%ms", "12:00:00.1000"},  // no carry into the seconds
      {123456, "%ms|%ms", "123|01s"},             // only the first is ours; %m is the month
      {0, "%Y-%m-%d", "2024-01-01"},
  };
  for (const auto& c : cases) EXPECT_EQ(Time(noonUtc, c.usec).AsString_UTC(c.format), c.text) << c.format;
  EXPECT_EQ(Time(noonUtc, 0).AsString_UTC(std::string(2000, 'x')), "");  // does not fit
}

TEST(TimeText, LocalTimeFollowsTZ) {
  setenv("TZ", "UTC+2", 1);
  tzset();
  EXPECT_EQ(Time(1704110400, 0).AsString_Localtime("%H:%M"), "10:00");
  unsetenv("TZ");
  tzset();
}

TEST(TimeText, StreamForms) {
  std::ostringstream out;
  out << Time(5, 42) << " " << TimeDiff(3, 250000);
  EXPECT_EQ(out.str(), "Time(5.000042) TimeDiff(3.250000)");
  out << std::setw(3) << 7;  // width reset, fill left at '0'
  EXPECT_EQ(out.str().substr(out.str().size() - 3), "007");

  std::ostringstream interval;
  interval << TimeInterval(Time(1, 0), Time(2, 500000));
  EXPECT_EQ(interval.str(), "TimeInterval( Time(1.000000) - Time(2.500000) )");
}

TEST(TimeInterval, ContainsBothBounds) {
  Ptr<TimeInterval> i(new TimeInterval(Time(10, 0), Time(20, 0)));
  EXPECT_TRUE(i->Contains(Time(10, 0)));
  EXPECT_TRUE(i->Contains(Time(20, 0)));
  EXPECT_TRUE(i->Contains(Time(15, 999999)));
  EXPECT_FALSE(i->Contains(Time(9, 999999)));
  EXPECT_FALSE(i->Contains(Time(20, 1)));
}

TEST(TimeArithmetic, AddSubtractCompareAndTimespec) {
  Time t(100, 900000);
  EXPECT_EQ(t + TimeDiff(0, 200000), Time(101, 100000));
  EXPECT_EQ(Time(101, 100000) - t, TimeDiff(0, 200000));
  EXPECT_EQ(t - TimeDiff(1, 0), Time(99, 900000));
  EXPECT_LT(t, Time(101, 0));
  EXPECT_GT(TimeDiff(0, 1), TimeDiff(0, 0));
  struct timespec ts = t.AsStructTimespec();
  EXPECT_EQ(ts.tv_sec, 100);
  EXPECT_EQ(ts.tv_nsec, 900000000);
}
