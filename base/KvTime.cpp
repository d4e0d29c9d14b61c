/*
 * Does arithmetic on time points and signed time differences, both held as seconds plus
 * microseconds, and reads the clocks they come from. Most results are built by MakeDiff or
 * MakeTime, which carry whole seconds and give both parts one sign; the comparisons look at
 * seconds first and count on that form. A recorder start is fixed once per process and later
 * recorder times add elapsed monotonic time to it, so a start handed over by another program must
 * arrive before anything else asks for one. Separately, the first request for coarse time starts a
 * background thread that keeps the system time in one atomic word.
 */
#include "base/KvTime.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <cmath>
#include <cstdint>

namespace {

constexpr int64_t kUsecsPerSec = 1000000;

// Carries whole seconds out of the microseconds, then gives both parts one sign.
void Normalise(int64_t& sec, int64_t& usec) {
  // Division and remainder truncate toward zero, so the rest keeps the sign of usec and may still
  // disagree with sec.
  sec += usec / kUsecsPerSec;
  usec %= kUsecsPerSec;
  // Borrowing one second settles mixed signs without changing the value: 2 s and -300000 usec
  // become 1 s and 700000 usec. With sec at 0 the microseconds keep their own sign, which is how
  // -0.5 s is represented.
  if (sec > 0 && usec < 0) {
    sec -= 1;
    usec += kUsecsPerSec;
  } else if (sec < 0 && usec > 0) {
    sec += 1;
    usec -= kUsecsPerSec;
  }
}

// Seconds of a timediff live in 32 bits; values beyond that wrap around.
timediff MakeDiff(int64_t sec, int64_t usec) {
  Normalise(sec, usec);
  timediff d;
  d.td_sec = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(sec)));
  d.td_usec = static_cast<int32_t>(usec);
  return d;
}

// Keeps the low 32 bits, so 2147483648 becomes -2147483648.
int32_t Cut32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Truncation of a double to whole units without undefined behaviour for huge values.
int64_t TruncToInt64(double x) {
  // NaN becomes 0, and the limits lie just inside the int64 range (about 9.223e18) because casting
  // a double outside it is undefined.
  if (std::isnan(x)) return 0;
  if (x >= 9.2e18) return INT64_MAX;
  if (x <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(x);
}

int64_t RoundHalfAway(double x) { return TruncToInt64(std::round(x)); }

// seconds = whole part, microseconds = the rest rounded half away from zero.
timediff FromSecsAndRest(double wholeSecs, double restUsecs) {
  // restUsecs is the whole amount in microseconds, not the remainder; the whole seconds are
  // subtracted here. For 1.9999999 s the rest of 999999.9 rounds to 1000000, which MakeDiff
  // carries to give 2 s and 0 usec.
  int64_t sec = TruncToInt64(wholeSecs);
  int64_t usec = RoundHalfAway(restUsecs - static_cast<double>(sec) * 1e6);
  return MakeDiff(Cut32(sec), usec);
}

int64_t Total(timediff d) { return static_cast<int64_t>(d.td_sec) * kUsecsPerSec + d.td_usec; }

// Total microseconds rounded half away from zero to a unit.
int64_t RoundToUnit(int64_t total, int64_t unit) {
  // Half a unit is added away from zero before the truncating division: with unit 1000, 1499 gives
  // 1, 1500 gives 2 and -1500 gives -2.
  return total >= 0 ? (total + unit / 2) / unit : (total - unit / 2) / unit;
}

int32_t RangeChecked(int64_t v, int* overflow) {
  // The range is symmetric, so -2147483648 counts as overflow although it would fit. An overflow
  // returns 0, which only the flag tells apart from a real zero; the flag pointer may be null.
  if (v < -2147483647LL || v > 2147483647LL) {
    if (overflow) *overflow = 1;
    return 0;
  }
  if (overflow) *overflow = 0;
  return static_cast<int32_t>(v);
}

struct timeval MakeTime(int64_t sec, int64_t usec) {
  Normalise(sec, usec);
  struct timeval t;
  t.tv_sec = sec;
  t.tv_usec = usec;
  return t;
}

struct timeval ReadSystemClock() {
  struct timeval t;
  for (;;) {
    if (gettimeofday(&t, nullptr) == 0) return MakeTime(t.tv_sec, t.tv_usec);
    // An interrupted call is repeated; any other failure yields the zero time, the value
    // KvTimeIsNull recognises.
    if (errno != EINTR) return MakeTime(0, 0);
  }
}

// The cached clock: microseconds since the epoch in one atomic word, so readers of any
// thread always see a consistent (seconds, microseconds) pair.
std::atomic<int64_t> gCachedUsecs{0};
// 0: no clock thread, 1: being started, 2: running.
std::atomic<int> gClockState{0};

struct timeval FromUsecs(int64_t us) { return MakeTime(us / kUsecsPerSec, us % kUsecsPerSec); }

int64_t ToUsecs(struct timeval t) { return static_cast<int64_t>(t.tv_sec) * kUsecsPerSec + t.tv_usec; }

void SleepUsecs(int64_t usecs) {
  struct timespec ts = {static_cast<time_t>(usecs / kUsecsPerSec),
                        static_cast<long>((usecs % kUsecsPerSec) * 1000)};
  // nanosleep stores the unslept time in rest, so after a signal the loop sleeps only the
  // remainder instead of starting over.
  struct timespec rest;
  while (nanosleep(&ts, &rest) != 0 && errno == EINTR) ts = rest;
}

}  // namespace

extern "C" {

// Returns 0 when the clock can't be read. Nanoseconds are cut, not rounded, to microseconds.
int64_t KvTimeMonotonicUsecs(void) {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * kUsecsPerSec + ts.tv_nsec / 1000;
}

timediff KvTimeDiffNull(void) { return MakeDiff(0, 0); }
timediff KvTimeDiffZero(void) { return MakeDiff(0, 0); }
// Quotient and remainder share the sign of n: -1500000 gives -1 s and -500000 usec.
timediff KvTimeDiffUsecs(int32_t n) { return MakeDiff(n / kUsecsPerSec, n % kUsecsPerSec); }
timediff KvTimeDiffUsecsInt64(int64_t n) { return MakeDiff(Cut32(n / kUsecsPerSec), n % kUsecsPerSec); }
timediff KvTimeDiffMsecs(int32_t n) { return MakeDiff(n / 1000, static_cast<int64_t>(n % 1000) * 1000); }
timediff KvTimeDiffSecs(int32_t n) { return MakeDiff(n, 0); }
// The product is formed in 64 bits and then cut to 32, so large counts wrap; the hour, day and
// week versions do the same.
timediff KvTimeDiffMinutes(int32_t n) { return MakeDiff(Cut32(static_cast<int64_t>(n) * 60), 0); }
timediff KvTimeDiffHours(int32_t n) { return MakeDiff(Cut32(static_cast<int64_t>(n) * 3600), 0); }
timediff KvTimeDiffDays(int32_t n) { return MakeDiff(Cut32(static_cast<int64_t>(n) * 86400), 0); }
timediff KvTimeDiffWeeks(int32_t n) { return MakeDiff(Cut32(static_cast<int64_t>(n) * 604800), 0); }

timediff KvTimeDiffSecsDouble(double x) { return FromSecsAndRest(x, x * 1e6); }
timediff KvTimeDiffMsecsDouble(double x) { return FromSecsAndRest(x / 1000.0, x * 1000.0); }
timediff KvTimeDiffUsecsDouble(double x) { return FromSecsAndRest(x / 1e6, x); }
timediff KvTimeDiffMinutesDouble(double x) { return KvTimeDiffSecsDouble(x * 60.0); }
timediff KvTimeDiffHoursDouble(double x) { return KvTimeDiffSecsDouble(x * 3600.0); }
timediff KvTimeDiffDaysDouble(double x) { return KvTimeDiffSecsDouble(x * 86400.0); }
timediff KvTimeDiffWeeksDouble(double x) { return KvTimeDiffSecsDouble(x * 604800.0); }

int32_t KvTimeDiffToUsecs(timediff d, int* overflow) {
  // An int32 holds about 2147.48 s of microseconds, so testing the seconds alone leaves room for
  // the microsecond part: 2145 s and 999999 usec give 2145999999, which fits. From 2146 s on the
  // result is 0 with the flag set, even where the total would still fit.
  if (d.td_sec < -2145 || d.td_sec > 2145) {
    if (overflow) *overflow = 1;
    return 0;
  }
  if (overflow) *overflow = 0;
  return static_cast<int32_t>(Total(d));
}

int64_t KvTimeDiffToUsecsInt64(timediff d) { return Total(d); }
double KvTimeDiffToUsecsDouble(timediff d) { return d.td_sec * 1e6 + d.td_usec; }
double KvTimeDiffToMsecsDouble(timediff d) { return d.td_sec * 1e3 + d.td_usec / 1e3; }
double KvTimeDiffToSecsDouble(timediff d) { return d.td_sec + d.td_usec / 1e6; }
double KvTimeDiffToMinutesDouble(timediff d) { return KvTimeDiffToSecsDouble(d) / 60.0; }
double KvTimeDiffToHoursDouble(timediff d) { return KvTimeDiffToSecsDouble(d) / 3600.0; }
double KvTimeDiffToDaysDouble(timediff d) { return KvTimeDiffToSecsDouble(d) / 86400.0; }
double KvTimeDiffToWeeksDouble(timediff d) { return KvTimeDiffToSecsDouble(d) / 604800.0; }

int32_t KvTimeDiffToMsecs(timediff d, int* overflow) {
  return RangeChecked(RoundToUnit(Total(d), 1000), overflow);
}
int32_t KvTimeDiffToSecs(timediff d, int* overflow) {
  return RangeChecked(RoundToUnit(Total(d), kUsecsPerSec), overflow);
}

// No range check is needed: even 2147483648 s is only about 35.8 million minutes, so the flag is
// always cleared. Halves round away from zero, so 90 s gives 2 minutes.
static int32_t ToUnitNoCheck(timediff d, int64_t unit, int* overflow) {
  if (overflow) *overflow = 0;
  return static_cast<int32_t>(RoundToUnit(Total(d), unit));
}
int32_t KvTimeDiffToMinutes(timediff d, int* o) { return ToUnitNoCheck(d, 60 * kUsecsPerSec, o); }
int32_t KvTimeDiffToHours(timediff d, int* o) { return ToUnitNoCheck(d, 3600 * kUsecsPerSec, o); }
int32_t KvTimeDiffToDays(timediff d, int* o) { return ToUnitNoCheck(d, 86400 * kUsecsPerSec, o); }
int32_t KvTimeDiffToWeeks(timediff d, int* o) { return ToUnitNoCheck(d, 604800 * kUsecsPerSec, o); }

// Both parts keep their sign, so a negative difference gives negative fields.
struct timespec KvTimeDiffToTimespec(timediff d) {
  struct timespec ts;
  ts.tv_sec = d.td_sec;
  ts.tv_nsec = static_cast<long>(d.td_usec) * 1000;
  return ts;
}

struct timeval KvTimeDiffToTime(timediff d) {
  struct timeval t;
  t.tv_sec = d.td_sec;
  t.tv_usec = d.td_usec;
  return t;
}

// Each field takes the sign of the difference: -3661.5 s gives -1 hour, -1 minute, -1 second and
// -500 msecs. Hours are not split into days. total_secs and total_usecs repeat the undivided pair.
// A null out is ignored.
void KvTimeDiffToExpanded(timediff d, KvTimeDiffExpanded* out) {
  if (!out) return;
  out->hours = d.td_sec / 3600;
  out->minutes = (d.td_sec % 3600) / 60;
  out->seconds = d.td_sec % 60;
  out->msecs = d.td_usec / 1000;
  out->usecs = d.td_usec % 1000;
  out->subsec_usecs = d.td_usec;
  out->total_secs = d.td_sec;
  out->total_usecs = d.td_usec;
}

// The parts are copied without normalising, so a pair with mixed signs stays mixed; seconds beyond
// 32 bits wrap.
timediff KvTimeToTimeDiff(struct timeval t) {
  timediff d;
  d.td_sec = Cut32(t.tv_sec);
  d.td_usec = Cut32(t.tv_usec);
  return d;
}

struct timeval KvTimeAdd(struct timeval t, timediff d) {
  return MakeTime(static_cast<int64_t>(t.tv_sec) + d.td_sec, static_cast<int64_t>(t.tv_usec) + d.td_usec);
}

// Subtracting part by part may leave mixed signs, which MakeTime repairs: 5.2 s minus 0.5 s is
// first 5 s and -300000 usec, then 4 s and 700000 usec.
struct timeval KvTimeSub(struct timeval t, timediff d) {
  return MakeTime(static_cast<int64_t>(t.tv_sec) - d.td_sec, static_cast<int64_t>(t.tv_usec) - d.td_usec);
}

timediff KvTimeDiff(struct timeval t1, struct timeval t2) {
  return MakeDiff(Cut32(static_cast<int64_t>(t1.tv_sec) - t2.tv_sec),
                  static_cast<int64_t>(t1.tv_usec) - t2.tv_usec);
}

timediff KvTimeAddDiffs(timediff d1, timediff d2) {
  return MakeDiff(Cut32(static_cast<int64_t>(d1.td_sec) + d2.td_sec),
                  static_cast<int64_t>(d1.td_usec) + d2.td_usec);
}

timediff KvTimeSubDiffs(timediff d1, timediff d2) {
  return MakeDiff(Cut32(static_cast<int64_t>(d1.td_sec) - d2.td_sec),
                  static_cast<int64_t>(d1.td_usec) - d2.td_usec);
}

timediff KvTimeDiffMinus(timediff d) {
  // Widening before the negation avoids signed overflow for the smallest int32, which wraps back
  // to itself.
  return MakeDiff(Cut32(-static_cast<int64_t>(d.td_sec)), -static_cast<int64_t>(d.td_usec));
}

timediff KvTimeMul(timediff d, double factor) {
  double product = factor * static_cast<double>(Total(d));
  // The limit is 2147483647 s in microseconds; products at or beyond it saturate instead of
  // wrapping. Below it, 1.5 s times -0.5 gives 0 s and -750000 usec.
  if (product >= 2.147483647e15) return MakeDiff(2147483647, 999999);
  if (product <= -2.147483647e15) return MakeDiff(-2147483647, -999999);
  return FromSecsAndRest(product / 1e6, product);
}

timediff KvTimeMod(timediff d1, timediff d2) {
  int64_t divisor = Total(d2);
  // A zero divisor yields a zero difference, since an integer remainder by zero is undefined.
  // Otherwise the result has the sign of d1: -7 s modulo 2 s is -1 s.
  if (divisor == 0) return MakeDiff(0, 0);
  int64_t rest = Total(d1) % divisor;
  return MakeDiff(rest / kUsecsPerSec, rest % kUsecsPerSec);
}

double KvTimeDiv_Double(timediff d1, timediff d2) {
  return KvTimeDiffToSecsDouble(d1) / KvTimeDiffToSecsDouble(d2);
}

int KvTimeCompare(struct timeval t1, struct timeval t2) {
  if (t1.tv_sec != t2.tv_sec) return t1.tv_sec > t2.tv_sec ? 1 : -1;
  if (t1.tv_usec != t2.tv_usec) return t1.tv_usec > t2.tv_usec ? 1 : -1;
  return 0;
}

int KvTimeCompareDiff(timediff d1, timediff d2) {
  // Deciding by seconds first is correct only when both differences are normalised; 1 s and
  // 1500000 usec would wrongly rank below 2 s.
  if (d1.td_sec != d2.td_sec) return d1.td_sec > d2.td_sec ? 1 : -1;
  if (d1.td_usec != d2.td_usec) return d1.td_usec > d2.td_usec ? 1 : -1;
  return 0;
}

struct timeval KvTimeNull(void) { return MakeTime(0, 0); }

int KvTimeIsNull(struct timeval t) { return t.tv_sec == 0 && t.tv_usec == 0; }

struct timeval KvTimeNow(void) { return ReadSystemClock(); }

}  // extern "C"

namespace {

// One reading of both clocks, taken once per process (the static survives fork, so the
// children a recorder forks go on from the same start) or handed over by the recorder
// that exec'd this program.
struct RecorderStart {
  int64_t wallUsecs;
  int64_t monotonicUsecs;
};

// Written once under the lock, then only read: readers (one per recorded event) and
// forked children take no lock once the start is fixed.
std::mutex gRecorderStartLock;
std::atomic<bool> gRecorderStarted{false};
RecorderStart gRecorderStart;

// Fixes the start on the first call: the given one, or else a reading of both clocks.
// Answers whether the start is the given one.
bool FixRecorderStart(const RecorderStart* given) {
  // The acquire load pairs with the release store below, so a thread that sees the flag also sees
  // both fields of the start.
  if (!gRecorderStarted.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> hold(gRecorderStartLock);
    // Checked again because another thread may have fixed the start while this one waited for the
    // lock.
    if (!gRecorderStarted.load(std::memory_order_relaxed)) {
      if (given) {
        gRecorderStart = *given;
      } else {
        gRecorderStart.monotonicUsecs = KvTimeMonotonicUsecs();
        gRecorderStart.wallUsecs = ToUsecs(ReadSystemClock());
      }
      gRecorderStarted.store(true, std::memory_order_release);
      return given != nullptr;
    }
  }
  // When a start already exists, the given one is not stored; the answer is still true if both
  // values match it, so handing over the same start twice succeeds.
  return given && given->wallUsecs == gRecorderStart.wallUsecs &&
         given->monotonicUsecs == gRecorderStart.monotonicUsecs;
}

const RecorderStart& TheRecorderStart() {
  if (!gRecorderStarted.load(std::memory_order_acquire)) (void)FixRecorderStart(nullptr);
  return gRecorderStart;
}

}  // namespace

extern "C" {

void KvTimeRecorderClockStart(void) { (void)FixRecorderStart(nullptr); }

// Fixes the start first if none exists. The pair is what KvTimeRecorderClockStartFrom accepts in
// another program, and both pointers must be valid.
void KvTimeRecorderClockOrigin(int64_t* wall_usecs, int64_t* monotonic_usecs) {
  const RecorderStart& s = TheRecorderStart();
  *wall_usecs = s.wallUsecs;
  *monotonic_usecs = s.monotonicUsecs;
}

// Returns 1 when the given start is in force and 0 when it is rejected as implausible or a
// different one was fixed earlier. A rejected value leaves the start unfixed, so a later call can
// still set it.
int KvTimeRecorderClockStartFrom(int64_t wall_usecs, int64_t monotonic_usecs) {
  // A start in the future of CLOCK_MONOTONIC was not read on this machine since its boot.
  if (wall_usecs <= 0 || monotonic_usecs < 0 || monotonic_usecs > KvTimeMonotonicUsecs()) return 0;
  RecorderStart s = {wall_usecs, monotonic_usecs};
  return FixRecorderStart(&s) ? 1 : 0;
}

struct timeval KvTimeRecorderNow(void) {
  const RecorderStart& s = TheRecorderStart();
  // Only monotonic time is added, so setting the system clock later does not move recorder times.
  // With a start of wall 1000 s and monotonic 50 s, a monotonic reading of 53 s gives 1003 s.
  return FromUsecs(s.wallUsecs + (KvTimeMonotonicUsecs() - s.monotonicUsecs));
}

// While it runs, the cached value trails the system clock by roughly the 5 ms sleep plus
// scheduling delay. The loop has no exit.
void* KvTime_TimerThreadFunction(void*) {
  for (;;) {
    SleepUsecs(5000);
    gCachedUsecs.store(ToUsecs(ReadSystemClock()), std::memory_order_release);
  }
  return nullptr;
}

struct timeval KvTimeNowWithPrecision(ETimePrecision precision) {
  if (precision != eTimePrecision_10msecFast) return KvTimeNow();
  if (gClockState.load(std::memory_order_acquire) == 2)
    return FromUsecs(gCachedUsecs.load(std::memory_order_acquire));
  // Only one caller starts the thread; others (and callers while the start failed) read
  // the system clock directly.
  struct timeval now = KvTimeNow();
  int expected = 0;
  // The exchange from 0 to 1 lets a single caller through to start the thread.
  if (gClockState.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    // The cache is filled before state 2 is published, so no reader gets the initial 0 even if the
    // thread has not yet run.
    gCachedUsecs.store(ToUsecs(now), std::memory_order_release);
    pthread_t thread;
    pthread_attr_t attr;
    bool started = false;
    if (pthread_attr_init(&attr) == 0) {
      // Detached because nothing joins the thread.
      pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
      started = pthread_create(&thread, &attr, KvTime_TimerThreadFunction, nullptr) == 0;
      pthread_attr_destroy(&attr);
    }
    // A failed start goes back to 0, so a later call tries again.
    gClockState.store(started ? 2 : 0, std::memory_order_release);
  }
  return now;
}

void KvTimeDelay(timediff d) {
  // The parts are slept one after the other and non-positive ones are skipped, so a zero or
  // negative difference returns at once.
  if (d.td_sec > 0) SleepUsecs(static_cast<int64_t>(d.td_sec) * kUsecsPerSec);
  if (d.td_usec > 0) SleepUsecs(d.td_usec);
}

}  // extern "C"
