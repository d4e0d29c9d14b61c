// Recording-time timers: one list sorted by recording time whose first entry is always
// the pending sync instant of the time sync, and the callbacks run when the time sync
// starts.
#include <stdlib.h>

#include "Play/data/KSL4MetaInfo.h"
#include "Play/engine/KvPlayControl.h"
#include "Play/engine/KvPlayLogging.h"

using kestrel::TimeDiff;

namespace {

// Runs callbacks at recording times. Timers are added with an absolute or a relative time, and
// KvPlay_CallNextRecTimerCallback takes out the earliest, runs it and deletes it. When the head of
// the list changes, the time sync is told the new instant, and when the list runs empty needtosync
// is cleared, so that the sync does not wait for a timer that is gone. Callbacks for the start of
// the time sync stand in a second, unsorted list and stay registered after they ran. Both lists
// are used without a lock.
KvPlayRecTimerId_struct* sFirst = nullptr;
KvPlayInitTimesyncCallbackId_struct* sFirstInit = nullptr;

// Needs a non-empty list, since it reads sFirst. The text `what` goes only to the timing log.
void TellNewFirst(const char* what) {
  KVPLAY_TIMING_LOG(what << sFirst->scheduled_time);
  KvPlay_SetNewSyncRectime(sFirst->scheduled_time);
}

}  // namespace

KvPlayRecTimerId_struct* KvPlayFirstRecTimer(void) { return sFirst; }

// With entries at 10 and 20, a new timer for 5 becomes the head and moves the sync instant; one
// for 10 goes between the two and leaves the sync alone. Returns null with err set when memory
// runs out.
KvPlayRecTimerId_struct* KvPlayAddRecTimer(kestrel::Time scheduled, KvPlayRecTimerCallback callback,
                                           char* user_data, KvError* err) {
  auto* timer = new (std::nothrow) KvPlayRecTimerId_struct;
  if (!timer) {
    Kvmem_SetOutOfMemError(err);
    return nullptr;
  }
  timer->scheduled_time = scheduled;
  timer->callback = callback;
  timer->user_data = user_data;
  if (!sFirst || scheduled < sFirst->scheduled_time) {
    timer->next = sFirst;
    if (sFirst) sFirst->previous = timer;
    sFirst = timer;
    TellNewFirst("scheduled_time = ");
    return timer;
  }
  // After the last entry that is not later: equal times keep their order.
  KvPlayRecTimerId_struct* after = sFirst;
  while (after->next && !(scheduled < after->next->scheduled_time)) after = after->next;
  timer->previous = after;
  timer->next = after->next;
  if (after->next) after->next->previous = timer;
  after->next = timer;
  return timer;
}

KvPlayRecTimerId_struct* KvPlayAddRecTimer(TimeDiff relative, KvPlayRecTimerCallback callback,
                                           char* user_data, KvError* err) {
  kestrel::Time t = KvPlayCtrl_RelTimeToAbsTime(relative, err);
  return KvPlayAddRecTimer(t, callback, user_data, err);
}

// The id is freed here and must not be used again. Only removal of the head touches the time sync,
// because later entries do not decide the next instant.
void KvPlayRemoveRecTimer(KvPlayRecTimerId_struct* id) {
  bool wasFirst = id == sFirst;
  if (id->previous) id->previous->next = id->next;
  if (id->next) id->next->previous = id->previous;
  if (wasFirst) sFirst = id->next;
  delete id;
  if (!wasFirst) return;
  if (!sFirst)
    KvPlayTimesync.needtosync = 0;
  else
    TellNewFirst("KvPlayFirstRecTimer->scheduled_time = ");
}

void KvPlayRemoveAllRecTimers(void) {
  while (sFirst) KvPlayRemoveRecTimer(sFirst);
}

// The timer leaves the list before its callback runs, so the callback can add timers or clear the
// list without meeting its own entry. It must not remove its own id, which is deleted here
// afterwards. The new head is reported only after the callback, when its additions are already
// sorted in.
void KvPlay_CallNextRecTimerCallback(void) {
  if (!sFirst) {
    KvPlayTimesync.needtosync = 0;
    return;
  }
  KvPlayRecTimerId_struct* timer = sFirst;
  sFirst = timer->next;
  if (sFirst) sFirst->previous = nullptr;
  kestrel::Time scheduled = timer->scheduled_time;
  timer->callback(timer->user_data, timer, scheduled);
  delete timer;
  if (sFirst)
    TellNewFirst("KvPlayFirstRecTimer->scheduled_time = ");
  else
    KvPlayTimesync.needtosync = 0;
}

KvPlayInitTimesyncCallbackId_struct* KvPlayAddInitTimesyncCallback(KvPlayInitTimesyncCallback callback,
                                                                   char* user_data, KvError* err) {
  auto* entry = new (std::nothrow) KvPlayInitTimesyncCallbackId_struct;
  if (!entry) {
    Kvmem_SetOutOfMemError(err);
    return nullptr;
  }
  entry->callback = callback;
  entry->user_data = user_data;
  entry->next = sFirstInit;
  if (sFirstInit) sFirstInit->previous = entry;
  sFirstInit = entry;
  return entry;
}

void KvPlayRemoveInitTimesyncCallback(KvPlayInitTimesyncCallbackId_struct* id) {
  if (id->previous) id->previous->next = id->next;
  if (id->next) id->next->previous = id->previous;
  if (id == sFirstInit) sFirstInit = id->next;
  delete id;
}

// Runs the newest registration first, as entries are added at the front. An entry added by a
// callback is therefore not reached in this pass. A callback must not remove the entry that
// follows its own, because that pointer is already held.
void KvPlay_CallInitTimesyncCallbacks(void) {
  for (KvPlayInitTimesyncCallbackId_struct* e = sFirstInit; e;) {
    KvPlayInitTimesyncCallbackId_struct* next = e->next;  // the callback may remove itself
    e->callback(e->user_data, e, KvPlayTimesync.recording_starttime);
    e = next;
  }
}

void KvPlayCtrl_StopTimeCallback(char*, KvPlayRecTimerId_struct*, kestrel::Time) {
  KvPlayInternalState.fStopTimeReached = true;
}

void KvPlay_MayProcessNextFrameCallback(char*, KvPlayRecTimerId_struct*, kestrel::Time) {
  KvPlayInternalState.may_process_next_frame = 1;
}
