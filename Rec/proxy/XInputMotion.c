/* Gathering and committing the motion of a mirrored XInput device
 * (XInputMotion.h). */
#include "Rec/proxy/XInputMotion.h"

#include <stdlib.h>
#include <string.h>

/* Doubles the capacity or takes the needed count if that is larger: from 4, a need of 5 gives 8
   and a need of 20 gives 20. New entries are zeroed, so replace_next starts clear; on failure the
   old array stays in place. */
static int Grow(KSXInputMotion* m, int needed) {
  int capacity = m->capacity > 0 && 2 * m->capacity >= needed ? 2 * m->capacity : needed;
  KSXInputAxis* axes = realloc(m->axes, capacity * sizeof *axes);
  if (!axes) return -1;
  memset(axes + m->capacity, 0, (capacity - m->capacity) * sizeof *axes);
  m->axes = axes;
  m->capacity = capacity;
  return 0;
}

/* Widens the gathered range to take in first..last. Each axis that enters starts at zero,
   including those in a gap: range 0..1 followed by axis 4 brings in 2, 3 and 4. Axes already
   inside keep their values. */
static void AddToRange(KSXInputMotion* m, int first, int last) {
  int i;
  if (m->first < 0) {
    m->first = first;
    m->last = last;
    for (i = first; i <= last; i++) m->axes[i].value = 0, m->axes[i].pending = 1;
    return;
  }
  for (i = first; i < m->first; i++) m->axes[i].value = 0, m->axes[i].pending = 1;
  for (i = m->last + 1; i <= last; i++) m->axes[i].value = 0, m->axes[i].pending = 1;
  if (first < m->first) m->first = first;
  if (last > m->last) m->last = last;
}

void KSXInputMotion_ForceCommit(KSXInputMotion* m, int64_t now) {
  int32_t values[KSXINPUT_AXES_PER_EVENT];
  int i;
  if (!m->motion_pending) return;
  /* KSXInputMotion_TimerFired clears timer_pending first, so a timer that has already gone off is
     not cancelled. */
  if (m->timer_pending && m->cancel_timer) m->cancel_timer(m->data);
  m->timer_pending = 0;
  /* Axes 0..7 go out as a run of six from 0 and a run of two from 6. An axis marked replace_next
     has no value to send; it ends a run and is stepped over. */
  for (i = m->first; i >= 0 && i <= m->last;) {
    int start = i, n = 0;
    while (i <= m->last && n < KSXINPUT_AXES_PER_EVENT && m->axes[i].pending &&
           !m->axes[i].replace_next)
      values[n++] = m->axes[i++].value;
    if (n == 0) {
      i++;
      continue;
    }
    if (m->commit_run) m->commit_run(m->data, m->motion_time, start, n, values);
  }
  /* Relative motion is sent once: the next commit carries only what moves
   * after this one. */
  if (!m->absolute)
    for (i = m->first; i >= 0 && i <= m->last; i++) m->axes[i].value = 0;
  m->motion_pending = 0;
  m->last_commit = now;
  m->last_commit_valid = 1;
}

int KSXInputMotion_Indicate(KSXInputMotion* m, int first, int count, const int32_t* values,
                            uint32_t time, int64_t now, int64_t min_interval) {
  int i;
  if (first < 0 || count <= 0) return 0;
  if (first + count > m->capacity && Grow(m, first + count) != 0) return -1;
  AddToRange(m, first, first + count - 1);
  for (i = 0; i < count; i++) {
    KSXInputAxis* a = &m->axes[first + i];
    if (m->absolute || a->replace_next)
      a->value = values[i];
    else
      a->value += values[i];
  }
  m->motion_time = time;
  if (!m->motion_pending) {
    m->motion_pending = 1;
    if (!m->last_commit_valid) {
      KSXInputMotion_ForceCommit(m, now);
      return 0;
    }
    /* Counted from the last commit: with that at 1000 and an interval of 500, motion at 1200 waits
       until 1500, while motion at 1800 is committed at once. */
    m->scheduled_commit = m->last_commit + min_interval;
  }
  if (now >= m->scheduled_commit) {
    KSXInputMotion_ForceCommit(m, now);
  } else if (!m->timer_pending) {
    m->timer_pending = 1;
    if (m->set_timer) m->set_timer(m->data, m->scheduled_commit);
  }
  return 0;
}

void KSXInputMotion_TimerFired(KSXInputMotion* m, int64_t now) {
  m->timer_pending = 0;
  KSXInputMotion_ForceCommit(m, now);
}

void KSXInputMotion_Free(KSXInputMotion* m) {
  free(m->axes);
  m->axes = NULL;
  m->capacity = 0;
}
