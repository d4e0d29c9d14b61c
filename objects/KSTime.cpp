/*
 * Implements the time value types and the cached clock. Arithmetic and comparison are passed to
 * the base runtime's timeval and timediff functions, while text forms and rounding are worked out
 * here. The first read of the cached clock creates the KSTimeSetter singleton, whose constructor
 * stores the exact time and starts a thread that refreshes it; readers only load that atomic
 * value. A forked child has to drop the inherited instance so that its next read creates one with
 * a running thread.
 */
#include "objects/KSTime.h"

#include <unistd.h>

#include <cstdio>
#include <iomanip>
#include <ostream>

#include "objects/KSTimeSetter.h"

namespace kestrel {

// ---- Time ----

struct timeval Time::AsStructTimeval() const {
  struct timeval tv;
  tv.tv_sec = fSec;
  tv.tv_usec = fUSec;
  return tv;
}

struct timespec Time::AsStructTimespec() const {
  struct timespec ts;
  ts.tv_sec = fSec;
  ts.tv_nsec = fUSec * 1000;
  return ts;
}

Time Time::operator+(const TimeDiff& d) const { return KvTimeAdd(AsStructTimeval(), d); }

Time Time::operator-(const TimeDiff& d) const { return KvTimeSub(AsStructTimeval(), d); }

Time& Time::operator+=(const TimeDiff& d) { return *this = *this + d; }

TimeDiff Time::operator-(const Time& other) const {
  return KvTimeDiff(AsStructTimeval(), other.AsStructTimeval());
}

std::strong_ordering Time::operator<=>(const Time& other) const {
  // The base function reports order by sign; comparing with 0 turns that into a strong_ordering.
  return KvTimeCompare(AsStructTimeval(), other.AsStructTimeval()) <=> 0;
}

std::string Time::TmAsString(const struct tm& tm, const std::string& format) const {
  std::string f = format;
  // Must be replaced before strftime runs, which would read "%m" as the month and leave the "s"
  // behind. Milliseconds are rounded half up: 1499 microseconds give "001" and 1500 give "002".
  std::string::size_type at = f.find("%ms");
  if (at != std::string::npos) {
    char ms[32];
    std::snprintf(ms, sizeof ms, "%03lld", static_cast<long long>((fUSec + 500) / 1000));
    f.replace(at, 3, ms);
  }
  char buf[1024];
  size_t n = strftime(buf, sizeof buf, f.c_str(), &tm);
  // strftime returns 0 when the result does not fit into the buffer, so such a text comes back
  // empty.
  return std::string(buf, n);
}

std::string Time::AsString_UTC(const std::string& format) const {
  time_t secs = static_cast<time_t>(fSec);
  struct tm tm;
  gmtime_r(&secs, &tm);
  return TmAsString(tm, format);
}

std::string Time::AsString_Localtime(const std::string& format) const {
  time_t secs = static_cast<time_t>(fSec);
  struct tm tm;
  localtime_r(&secs, &tm);
  return TmAsString(tm, format);
}

Time Time::Now_10msecFastThreadSafe() {
  int64_t u = KSTimeSetter::GetInstance()->GetCachedUsecs();
  // Splits the single count into whole seconds and the rest: 12345678 becomes 12 s and 345678
  // microseconds.
  return Time(u / 1000000, u % 1000000);
}

void Time::IndicateForkAndBeingChild() {
  // The clock thread was not copied by fork. The old object is left alone: its
  // running-thread reference is never released here, so nobody tries to join a thread
  // that does not exist in this process.
  KSTimeSetter::ResetInstance();
}

// ---- TimeDiff ----

TimeDiff TimeDiff::operator+(const TimeDiff& d) const { return KvTimeAddDiffs(*this, d); }

TimeDiff TimeDiff::operator-(const TimeDiff& d) const { return KvTimeSubDiffs(*this, d); }

TimeDiff TimeDiff::operator-() const { return KvTimeDiffMinus(*this); }

TimeDiff TimeDiff::operator*(double factor) const { return KvTimeMul(*this, factor); }

std::strong_ordering TimeDiff::operator<=>(const TimeDiff& other) const {
  return KvTimeCompareDiff(*this, other) <=> 0;
}

std::string TimeDiff::ToString() const {
  std::string out;
  TimeDiff d = *this;
  if (KvTimeCompareDiff(d, KvTimeDiffZero()) < 0) {
    out += "-";
    // The sign is already written, so the divisions and remainders below work on a positive value.
    d = KvTimeDiffMinus(d);
  }
  char buf[64];
  int32_t hours = d.fSec / 3600;
  int32_t minutes = (d.fSec % 3600) / 60;
  if (hours != 0) {
    std::snprintf(buf, sizeof buf, "%02d:", hours);
    out += buf;
  }
  // Minutes are also written when only the hours are non-zero: 3605 s gives "01:00:05", not
  // "01:05". 65 s gives "01:05" and 5 s gives "05".
  if (minutes != 0 || hours != 0) {
    std::snprintf(buf, sizeof buf, "%02d:", minutes);
    out += buf;
  }
  std::snprintf(buf, sizeof buf, "%02d", d.fSec % 60);
  out += buf;
  if (d.fUSec != 0) {
    int32_t frac = d.fUSec;
    int digits = 6;
    // The width shrinks along with the number, which keeps leading zeros: 50000 microseconds end
    // as 5 with two digits, ".05", and 500000 as ".5".
    while (digits > 1 && frac % 10 == 0) {
      frac /= 10;
      --digits;
    }
    std::snprintf(buf, sizeof buf, ".%0*d", digits, frac);
    out += buf;
  }
  return out;
}

TimeDiff TimeDiff::FromString(const std::string& text, bool* ok) {
  // 32-bit arithmetic for the whole seconds, wrapping like the stored field.
  auto wrap = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
  int h = 0, m = 0;
  double s = 0;
  const char* c = text.c_str();
  // The longest form is tried first, because the shorter patterns would also accept the beginning
  // of a longer text. "1:02:03.5" gives 3720 s plus 3.5 s, 3723.5 s; the second pattern would stop
  // at 1 min 2 s.
  if (std::sscanf(c, "%d:%d:%lf", &h, &m, &s) == 3) {
    if (ok) *ok = true;
    return KvTimeAddDiffs(KvTimeDiffSecs(wrap(int64_t(h) * 3600 + int64_t(m) * 60)),
                          KvTimeDiffSecsDouble(s));
  }
  if (std::sscanf(c, "%d:%lf", &m, &s) == 2) {
    if (ok) *ok = true;
    return KvTimeAddDiffs(KvTimeDiffSecs(wrap(int64_t(m) * 60)), KvTimeDiffSecsDouble(s));
  }
  if (std::sscanf(c, "%lf", &s) == 1) {
    if (ok) *ok = true;
    return KvTimeDiffSecsDouble(s);
  }
  if (ok) *ok = false;
  return TimeDiff();
}

TimeDiff TimeDiff::RoundTo(const TimeDiff& step) const {
  if (step.fSec == 0 && step.fUSec == 0) return *this;
  // Moves the value half a step up, then cuts off the remainder. With a step of 5 s, 13 s becomes
  // 15.5 s and ends at 15 s, while 12 s becomes 14.5 s and ends at 10 s. For a negative step the
  // half is negative too, so it is subtracted to move the same way.
  timediff half = KvTimeMul(step, 0.5);
  timediff b = KvTimeCompareDiff(step, KvTimeDiffZero()) > 0 ? KvTimeAddDiffs(*this, half)
                                                             : KvTimeSubDiffs(*this, half);
  return KvTimeSubDiffs(b, KvTimeMod(b, step));
}

// ---- TimeInterval ----

TimeInterval::~TimeInterval() = default;

bool TimeInterval::Contains(const Time& t) const {
  return KvTimeCompare(fStart, t) <= 0 && KvTimeCompare(t, fEnd) <= 0;
}

// ---- text streams ----

std::ostream& operator<<(std::ostream& out, const Time& t) {
  // The microseconds are padded to six digits, since 500 of them must read ".000500" and not
  // ".500".
  out << "Time(" << t.fSec << "." << std::setfill('0') << std::setw(6) << t.fUSec << ")";
  out.width(0);
  return out;
}

std::ostream& operator<<(std::ostream& out, const TimeDiff& d) {
  out << "TimeDiff(" << d.fSec << "." << std::setfill('0') << std::setw(6) << d.fUSec << ")";
  out.width(0);
  return out;
}

std::ostream& operator<<(std::ostream& out, const TimeInterval& i) {
  return out << "TimeInterval( " << i.fStart << " - " << i.fEnd << " )";
}

// ---- the cached clock ----

KSTimeSetter::KSTimeSetter() {
  // Start hands `this` to the thread's reference; should that fail, the reference is
  // given back, which must not end this object while it is being constructed.
  KSInhibitOnZero_Scope inhibit(this);
  // Stored before the thread starts, so that the first reader gets a real time and not the initial
  // 0.
  struct timeval now = KvTimeNowWithPrecision(eTimePrecision_Exact);
  fCachedUsecs.store(int64_t(now.tv_sec) * 1000000 + now.tv_usec, std::memory_order_relaxed);
  Start();
}

KSTimeSetter::~KSTimeSetter() = default;

void KSTimeSetter::ThreadFunction() {
  // The loop never returns, so the reference taken by Start keeps this object alive even after
  // ResetInstance. Relaxed stores are enough because no other data is published through the value.
  for (;;) {
    usleep(5000);
    struct timeval now = KvTimeNowWithPrecision(eTimePrecision_Exact);
    fCachedUsecs.store(int64_t(now.tv_sec) * 1000000 + now.tv_usec, std::memory_order_relaxed);
  }
}

}  // namespace kestrel
