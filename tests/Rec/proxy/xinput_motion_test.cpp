// The motion of a mirrored XInput device is committed at most once per
// minimum interval, as runs of at most six axes, with pending motion
// committed before any other event of the device.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include "Rec/proxy/XInputMotion.h"
}

namespace {

// Feeds motions to KSXInputMotion through a Device whose clock moves only when a test moves it, so
// every commit time is exact. Device's callbacks log commits as Commit records and remember the
// armed timer; the tests compare that log with expected times, first axes and values. Times are in
// microseconds, and motions must be given in ascending order because Move advances the clock
// first.
struct Commit {
  int64_t at;  // the clock when committed
  int first;
  std::vector<int32_t> values;
  bool operator==(const Commit& o) const {
    return at == o.at && first == o.first && values == o.values;
  }
};

// gtest finds this operator in Commit's own namespace and prints readable runs when a comparison
// fails.
std::ostream& operator<<(std::ostream& os, const Commit& r) {
  os << "{at " << r.at << ", first " << r.first << ", values";
  for (int32_t v : r.values) os << " " << v;
  return os << "}";
}

// A device with a fake clock: commits and the timer are recorded.
struct Device {
  KSXInputMotion m = {};
  int64_t now = 0;
  int64_t timer = -1;  // armed time, -1 when none
  std::vector<Commit> runs;

  explicit Device(bool absolute) {
    m.absolute = absolute;
    m.first = m.last = -1;
    // The callbacks cast this pointer back to the Device, so a Device must stay at its address and
    // not be copied.
    m.data = this;
    m.commit_run = [](void* d, uint32_t, int first, int count, const int32_t* v) {
      auto* self = static_cast<Device*>(d);
      // Copies the values, so the log does not depend on the caller's array after the callback
      // returns.
      self->runs.push_back({self->now, first, std::vector<int32_t>(v, v + count)});
    };
    m.set_timer = [](void* d, int64_t when) { static_cast<Device*>(d)->timer = when; };
    m.cancel_timer = [](void* d) { static_cast<Device*>(d)->timer = -1; };
  }
  ~Device() { KSXInputMotion_Free(&m); }
  void Move(int64_t at, int first, std::vector<int32_t> values, int64_t interval = 20000) {
    Advance(at);
    ASSERT_EQ(KSXInputMotion_Indicate(&m, first, (int)values.size(), values.data(),
                                      uint32_t(at / 1000), now, interval),
              0);
  }
  // Moves the clock, firing the timer on the way when it is due.
  void Advance(int64_t to) {
    // A due timer fires at its own time, not at the target: armed for 50000 and advanced to
    // 100000, its commit is logged at 50000. It is disarmed before the call so that a timer set
    // during the call survives. At most one timer fires per call.
    if (timer >= 0 && timer <= to) {
      now = timer;
      timer = -1;
      KSXInputMotion_TimerFired(&m, now);
    }
    now = to;
  }
};

TEST(XInputMotion, EightAxesCommitAsRunsOfSixAndTwo) {
  Device tablet(true);
  tablet.Move(0, 0, {10, 11, 12, 13, 14, 15, 16, 17});
  EXPECT_EQ(tablet.runs, (std::vector<Commit>{{0, 0, {10, 11, 12, 13, 14, 15}}, {0, 6, {16, 17}}}));
}

// In the relative case, {3, 0} and {4, 2} add up to the {7, 2} committed at 20000.
TEST(XInputMotion, TimingTable) {
  struct Case {
    const char* what;
    bool absolute;
    std::vector<std::pair<int64_t, std::vector<int32_t>>> moves;  // at, axes 0..
    int64_t keyAt;                                                // -1: no key press
    int64_t until;
    std::vector<Commit> expected;
  } cases[] = {
      {"two motions 5 ms apart after a commit 30 ms ago: the first at once, the second "
       "by the timer 20 ms after that commit",
       true,
       {{0, {1, 1}}, {30000, {2, 2}}, {35000, {3, 3}}},
       -1,
       100000,
       {{0, 0, {1, 1}}, {30000, 0, {2, 2}}, {50000, 0, {3, 3}}}},
      {"a key press commits the pending motion first, and no timer commits it again",
       true,
       {{0, {1, 1}}, {30000, {2, 2}}, {35000, {3, 3}}},
       40000,
       100000,
       {{0, 0, {1, 1}}, {30000, 0, {2, 2}}, {40000, 0, {3, 3}}}},
      {"a burst of motions within one interval merges into one commit of the latest values",
       true,
       {{0, {1, 1}}, {1000, {2, 2}}, {2000, {3, 3}}, {3000, {4, 4}}},
       -1,
       100000,
       {{0, 0, {1, 1}}, {20000, 0, {4, 4}}}},
      {"relative motion sums within a commit and starts again from zero after it",
       false,
       {{0, {1, -1}}, {5000, {3, 0}}, {6000, {4, 2}}, {30000, {1, 1}}},
       -1,
       100000,
       {{0, 0, {1, -1}}, {20000, 0, {7, 2}}, {40000, 0, {1, 1}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Device d(c.absolute);
    for (const auto& [at, values] : c.moves) {
      // The clock test keeps the key press from repeating at later moves, since Advance leaves the
      // clock at keyAt.
      if (c.keyAt >= 0 && c.keyAt <= at && d.now < c.keyAt) {
        d.Advance(c.keyAt);
        KSXInputMotion_ForceCommit(&d.m, d.now);
      }
      d.Move(at, 0, values);
    }
    // Handles a key press after the last move, such as 40000 after 35000; -1 never exceeds the
    // clock.
    if (c.keyAt > d.now) {
      d.Advance(c.keyAt);
      KSXInputMotion_ForceCommit(&d.m, d.now);
    }
    d.Advance(c.until);
    EXPECT_EQ(d.runs, c.expected);
    EXPECT_EQ(d.timer, -1);
  }
}

TEST(XInputMotion, BurstCommitsAtMostOncePerInterval) {
  for (int64_t interval : {20000, 50000}) {
    SCOPED_TRACE(interval);
    Device d(true);
    for (int64_t t = 0; t <= 500000; t += 1000) d.Move(t, 0, {int32_t(t / 1000)}, interval);
    d.Advance(1000000);
    ASSERT_GE(d.runs.size(), 2u);
    for (size_t i = 1; i < d.runs.size(); i++) EXPECT_GE(d.runs[i].at - d.runs[i - 1].at, interval);
    EXPECT_EQ(d.runs.back().values, std::vector<int32_t>{500});  // the latest value arrives
    // For 20000 the bound is 27: 26 commits from 0 to 500000, plus one for motion still pending at
    // the end.
    EXPECT_LE(d.runs.size(), size_t(500000 / interval + 2));
  }
}

// Axis 1 is never reported, so it goes out as 0, while axes 2 and 3 repeat their last values 5 and
// 6.
TEST(XInputMotion, AxesAddedBeforeTheRangeStartAtZero) {
  Device d(true);
  d.Move(0, 2, {5, 6});
  d.Move(30000, 0, {1});
  EXPECT_EQ(d.runs, (std::vector<Commit>{{0, 2, {5, 6}}, {30000, 0, {1, 0, 5, 6}}}));
}

}  // namespace
