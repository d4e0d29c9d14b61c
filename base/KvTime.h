/* Time values: absolute instants (struct timeval) and differences (timediff), their
 * arithmetic and conversions, a sleep, and a clock cached by a background thread for
 * code that reads the time once per event or frame.
 *
 * Normal form of both types: |microseconds| < 1000000 and the microseconds carry the
 * sign of the seconds (either sign when the seconds are 0). Every function that builds
 * a value returns it normalised, so comparing seconds first and microseconds second
 * orders values correctly. */
#ifndef KREL_BASE_KVTIME_H
#define KREL_BASE_KVTIME_H

#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A time difference; about +-68 years, seconds use 32-bit arithmetic. */
typedef struct KvTimeDiff_struct {
  int32_t td_sec;
  int32_t td_usec;
} timediff;

typedef enum {
  eTimePrecision_Exact = 0,
  eTimePrecision_Tick = 1,
  /* The clock cached by the 5 ms clock thread: no system call, lags by about 5 ms. */
  eTimePrecision_10msecFast = 2,
  /* Reads the system clock, like Exact; for callers that may race on the first use. */
  eTimePrecision_10msecFastThreadSafe = 3
} ETimePrecision;

/* A difference split for display; every part is computed by truncating division, so a
 * negative difference has parts that are zero or negative. */
typedef struct KvTimeDiffExpanded_struct {
  int32_t hours;        /* whole hours */
  int32_t minutes;      /* minutes within the hour */
  int32_t seconds;      /* seconds within the minute */
  int32_t msecs;        /* milliseconds of the sub-second part */
  int32_t usecs;        /* microseconds within that millisecond */
  int32_t subsec_usecs; /* the sub-second microseconds */
  int32_t total_secs;   /* the whole td_sec */
  int32_t total_usecs;  /* the sub-second microseconds again */
} KvTimeDiffExpanded;

/* Constructors. */
timediff KvTimeDiffNull(void);
timediff KvTimeDiffZero(void);
timediff KvTimeDiffUsecs(int32_t usecs);
timediff KvTimeDiffUsecsInt64(int64_t usecs);
timediff KvTimeDiffMsecs(int32_t msecs);
timediff KvTimeDiffSecs(int32_t secs);
timediff KvTimeDiffMinutes(int32_t minutes);
timediff KvTimeDiffHours(int32_t hours);
timediff KvTimeDiffDays(int32_t days);
timediff KvTimeDiffWeeks(int32_t weeks);
/* Fractions are rounded half away from zero to whole microseconds. */
timediff KvTimeDiffSecsDouble(double secs);
timediff KvTimeDiffMsecsDouble(double msecs);
timediff KvTimeDiffUsecsDouble(double usecs);
timediff KvTimeDiffMinutesDouble(double minutes);
timediff KvTimeDiffHoursDouble(double hours);
timediff KvTimeDiffDaysDouble(double days);
timediff KvTimeDiffWeeksDouble(double weeks);

/* Conversions. An overflow pointer may be null; where given it is always written:
 * 1 when the value did not fit (the result is then 0), else 0. */
int32_t KvTimeDiffToUsecs(timediff d, int* overflow);
int64_t KvTimeDiffToUsecsInt64(timediff d);
double KvTimeDiffToUsecsDouble(timediff d);
double KvTimeDiffToMsecsDouble(timediff d);
double KvTimeDiffToSecsDouble(timediff d);
double KvTimeDiffToMinutesDouble(timediff d);
double KvTimeDiffToHoursDouble(timediff d);
double KvTimeDiffToDaysDouble(timediff d);
double KvTimeDiffToWeeksDouble(timediff d);
/* Rounded half away from zero. */
int32_t KvTimeDiffToMsecs(timediff d, int* overflow);
int32_t KvTimeDiffToSecs(timediff d, int* overflow);
int32_t KvTimeDiffToMinutes(timediff d, int* overflow);
int32_t KvTimeDiffToHours(timediff d, int* overflow);
int32_t KvTimeDiffToDays(timediff d, int* overflow);
int32_t KvTimeDiffToWeeks(timediff d, int* overflow);
struct timespec KvTimeDiffToTimespec(timediff d);
struct timeval KvTimeDiffToTime(timediff d);
void KvTimeDiffToExpanded(timediff d, KvTimeDiffExpanded* out);

/* Arithmetic and comparison. */
timediff KvTimeToTimeDiff(struct timeval t);
struct timeval KvTimeAdd(struct timeval t, timediff d);
struct timeval KvTimeSub(struct timeval t, timediff d);
timediff KvTimeDiff(struct timeval t1, struct timeval t2); /* t1 - t2 */
timediff KvTimeAddDiffs(timediff d1, timediff d2);
timediff KvTimeSubDiffs(timediff d1, timediff d2);
timediff KvTimeDiffMinus(timediff d);
/* Saturates at (+-2147483647, +-999999). */
timediff KvTimeMul(timediff d, double factor);
/* d2 must not be zero; the remainder has the sign of d1. */
timediff KvTimeMod(timediff d1, timediff d2);
double KvTimeDiv_Double(timediff d1, timediff d2);
/* 1 when t1 is later, -1 when earlier, 0 when equal. */
int KvTimeCompare(struct timeval t1, struct timeval t2);
int KvTimeCompareDiff(timediff d1, timediff d2);
struct timeval KvTimeNull(void);
int KvTimeIsNull(struct timeval t);

/* Clock and sleep. A failing gettimeofday (other than EINTR) gives (0, 0). */
struct timeval KvTimeNow(void);
struct timeval KvTimeNowWithPrecision(ETimePrecision precision);
/* The recorder's clock: the wall time read at the first use (or at
 * KvTimeRecorderClockStart) plus the CLOCK_MONOTONIC time elapsed since. Recorded times,
 * file ids and end markers come from it, so they stay in order when the wall clock is
 * stepped (NTP, a resume from suspend, a user). Children forked after the start share
 * it; start it before the first fork. Programs exec'd by a recorder (the sound
 * recorder) get its origin handed over. Thread-safe. */
void KvTimeRecorderClockStart(void);
/* The start of the recorder's clock (starting it if need be): what a program that the
 * recorder execs needs to go on with the same clock. */
void KvTimeRecorderClockOrigin(int64_t* wall_usecs, int64_t* monotonic_usecs);
/* Starts the recorder's clock from an origin read by KvTimeRecorderClockOrigin in the
 * recorder that exec'd this program (CLOCK_MONOTONIC is one clock for the whole machine).
 * Answers 1 when the clock now runs from it; 0 for an origin that cannot be one (not
 * positive, or later than CLOCK_MONOTONIC now) or when the clock already ran from
 * another start, which it keeps. */
int KvTimeRecorderClockStartFrom(int64_t wall_usecs, int64_t monotonic_usecs);
/* Microseconds of CLOCK_MONOTONIC (0 if it cannot be read): for intervals that a step
 * of the wall clock must not stretch or shorten. */
int64_t KvTimeMonotonicUsecs(void);
struct timeval KvTimeRecorderNow(void);
/* Sleeps the positive parts of d; returns at once for zero or negative differences. */
void KvTimeDelay(timediff d);
/* Body of the clock thread (started by the first eTimePrecision_10msecFast request). */
void* KvTime_TimerThreadFunction(void* unused);

#ifdef __cplusplus
}
#endif

#endif
