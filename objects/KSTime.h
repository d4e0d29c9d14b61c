// Points in time and durations of the object layer, thin value wrappers around the
// base runtime's timeval/timediff arithmetic, with their text forms and a cheap
// process-wide clock for hot paths (deadlines of waits, player timing).
#pragma once

#include <sys/time.h>
#include <time.h>

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "base/KvTime.h"
#include "objects/KSObject.h"

namespace kestrel {

class TimeDiff;

// An absolute time; the same layout as a timeval.
class Time {
 public:
  Time() = default;
  Time(int64_t sec, int64_t usec) : fSec(sec), fUSec(usec) {}
  Time(const struct timeval& tv) : fSec(tv.tv_sec), fUSec(tv.tv_usec) {}

  struct timeval AsStructTimeval() const;
  struct timespec AsStructTimespec() const;
  operator struct timeval() const { return AsStructTimeval(); }

  Time operator+(const TimeDiff& d) const;
  Time operator-(const TimeDiff& d) const;
  Time& operator+=(const TimeDiff& d);
  TimeDiff operator-(const Time& other) const;
  std::strong_ordering operator<=>(const Time& other) const;
  bool operator==(const Time& other) const = default;
  bool IsNull() const { return fSec == 0 && fUSec == 0; }

  // strftime of tm with the first "%ms" replaced by this time's milliseconds.
  std::string TmAsString(const struct tm& tm, const std::string& format) const;
  std::string AsString_UTC(const std::string& format) const;
  std::string AsString_Localtime(const std::string& format) const;

  // The clock cached by a background thread: no system call, at most one tick
  // (5 ms plus scheduling delay) old.
  static Time Now_10msecFastThreadSafe();
  // Call in a child right after fork: the clock thread does not exist there.
  static void IndicateForkAndBeingChild();

  int64_t fSec = 0;
  int64_t fUSec = 0;
};

// A duration: two 32-bit fields, normalised like timediff.
class TimeDiff {
 public:
  TimeDiff() = default;
  TimeDiff(int32_t sec, int32_t usec) : fSec(sec), fUSec(usec) {}
  TimeDiff(const timediff& d) : fSec(d.td_sec), fUSec(d.td_usec) {}

  timediff AsTimediff() const { return timediff{fSec, fUSec}; }
  operator timediff() const { return AsTimediff(); }

  static TimeDiff Secs(int32_t s) { return KvTimeDiffSecs(s); }
  static TimeDiff Msecs(int32_t ms) { return KvTimeDiffMsecs(ms); }
  static TimeDiff Usecs(int32_t us) { return KvTimeDiffUsecs(us); }
  static TimeDiff SecsDouble(double s) { return KvTimeDiffSecsDouble(s); }
  double AsSecsDouble() const { return KvTimeDiffToSecsDouble(AsTimediff()); }

  TimeDiff operator+(const TimeDiff& d) const;
  TimeDiff operator-(const TimeDiff& d) const;
  TimeDiff operator-() const;
  TimeDiff operator*(double factor) const;
  std::strong_ordering operator<=>(const TimeDiff& other) const;
  bool operator==(const TimeDiff& other) const = default;

  // "[-][hh:][mm:]ss[.fraction]" with the fraction's trailing zeros dropped.
  std::string ToString() const;
  // Accepts "h:m:s.frac", "m:s.frac" or "s.frac"; zero and *ok = false otherwise.
  static TimeDiff FromString(const std::string& text, bool* ok = nullptr);
  // Rounded to the nearest multiple of step; a zero step leaves the value as it is.
  TimeDiff RoundTo(const TimeDiff& step) const;

  int32_t fSec = 0;
  int32_t fUSec = 0;
};

// A start and an end time, both inclusive.
class TimeInterval : public KSObject {
 public:
  TimeInterval() = default;
  TimeInterval(const Time& start, const Time& end) : fStart(start), fEnd(end) {}
  ~TimeInterval() override;

  bool Contains(const Time& t) const;

  Time fStart;
  Time fEnd;
};

// "Time(s.uuuuuu)", "TimeDiff(s.uuuuuu)", "TimeInterval( Time(..) - Time(..) )". The
// stream is left with field width 0 and fill '0'.
std::ostream& operator<<(std::ostream& out, const Time& t);
std::ostream& operator<<(std::ostream& out, const TimeDiff& d);
std::ostream& operator<<(std::ostream& out, const TimeInterval& i);

static_assert(sizeof(Time) == 16, "Time must keep the layout of a timeval");
static_assert(sizeof(TimeDiff) == 8, "TimeDiff must keep the layout of a timediff");

}  // namespace kestrel
