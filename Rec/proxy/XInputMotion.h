/* Rate-limited motion of one mirrored XInput device: motions are gathered
 * per axis and committed at most once per minimum interval, each commit as
 * runs of at most six consecutive axes (the values one device event carries).
 * No server or Xlib types: the caller passes the clock and does the commits
 * and the timer through the slots, so the rules can be tested alone.
 *
 * Absolute devices commit each axis's latest value; relative devices commit
 * what moved since the last commit (each commit starts again from zero, so no
 * motion is ever sent twice). */
#ifndef KREL_PROXY_XINPUTMOTION_H
#define KREL_PROXY_XINPUTMOTION_H

#include <stdint.h>

#define KSXINPUT_AXES_PER_EVENT 6

typedef struct KSXInputAxis_struct {
  int32_t value;
  uint8_t pending;      /* inside the range of gathered axes */
  uint8_t replace_next; /* the next value replaces instead of adding */
} KSXInputAxis;

typedef struct KSXInputMotion_struct {
  int absolute;
  int motion_pending;
  int64_t last_commit; /* microseconds, valid when last_commit_valid */
  int last_commit_valid;
  int64_t scheduled_commit;
  int timer_pending;
  uint32_t motion_time; /* the server's millisecond time of the latest motion */
  int32_t first, last;  /* the range of gathered axes; -1 when none yet */
  int32_t capacity;
  KSXInputAxis* axes;

  /* One run of axes to commit as one event. */
  void (*commit_run)(void* data, uint32_t time, int first, int count, const int32_t* values);
  /* Arms the one commit timer for an absolute time (microseconds); the
   * caller's timer then calls KSXInputMotion_TimerFired. */
  void (*set_timer)(void* data, int64_t when);
  void (*cancel_timer)(void* data);
  void* data;
} KSXInputMotion;

/* Gathers one motion of count axes from first (time: the server's), commits
 * at once when the interval since the last commit has passed, else arms the
 * timer. 0, or -1 when the axis array cannot grow (the motion is dropped). */
int KSXInputMotion_Indicate(KSXInputMotion* m, int first, int count, const int32_t* values,
                            uint32_t time, int64_t now, int64_t min_interval);
/* Commits pending motion now (nothing when none): before any other event of
 * the device, so that events keep their order. */
void KSXInputMotion_ForceCommit(KSXInputMotion* m, int64_t now);
/* The commit timer went off: it is gone, and the motion is committed. */
void KSXInputMotion_TimerFired(KSXInputMotion* m, int64_t now);
void KSXInputMotion_Free(KSXInputMotion* m);

#endif
