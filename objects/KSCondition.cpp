/*
 * Blocks threads until a flag is set or a signal arrives. KSCondition stores its flag, so a set
 * made before the wait is still seen; KSGenericCondition stores nothing, and a wake-up without a
 * waiter is lost. In both, a relative wait becomes an absolute deadline and goes through the
 * deadline overload.
 */
#include "objects/KSCondition.h"

#include <errno.h>

#include <chrono>

namespace kestrel {

namespace {
std::chrono::system_clock::time_point AsTimePoint(const Time& t) {
  // With fSec 2 and fUSec 500000 the result lies 2.5 s after the epoch.
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(t.fSec) + std::chrono::microseconds(t.fUSec)));
}
}  // namespace

void KSCondition::Set(bool value) {
  // The flag changes under the mutex: otherwise a waiter that had just read false could miss the
  // notification and sleep on.
  std::lock_guard<std::mutex> hold(fMutex);
  fState.store(value, std::memory_order_release);
  if (value) fCond.notify_all();
}

void KSCondition::Set_WakeupOne(bool value) {
  std::lock_guard<std::mutex> hold(fMutex);
  fState.store(value, std::memory_order_release);
  if (value) fCond.notify_one();
}

void KSCondition::Wait() const {
  std::unique_lock<std::mutex> hold(fMutex);
  while (!fState.load(std::memory_order_acquire)) fCond.wait(hold);
}

bool KSCondition::Wait(const Time& deadline) const {
  std::unique_lock<std::mutex> hold(fMutex);
  auto until = AsTimePoint(deadline);
  bool timedOut = false;
  while (!fState.load(std::memory_order_acquire) && !timedOut)
    timedOut = fCond.wait_until(hold, until) == std::cv_status::timeout;
  // Read again after a timeout, so a set that lands right at the deadline still counts.
  return fState.load(std::memory_order_acquire);
}

bool KSCondition::Wait(const TimeDiff& d) const {
  return Wait(Time::Now_10msecFastThreadSafe() + d);
}

KSGenericCondition::KSGenericCondition(const Ptr<KSGenericMutex>& mutex) : fMutex(mutex) {
  pthread_cond_init(&fCond, nullptr);
}

KSGenericCondition::~KSGenericCondition() { pthread_cond_destroy(&fCond); }

void KSGenericCondition::Wait() const {
  pthread_mutex_t* handle = fMutex ? fMutex->GetPThreadMutexHandle() : nullptr;
  if (!handle) return;
  pthread_cond_wait(&fCond, handle);
}

bool KSGenericCondition::Wait(const Time& deadline) const {
  pthread_mutex_t* handle = fMutex ? fMutex->GetPThreadMutexHandle() : nullptr;
  if (!handle) return false;
  struct timespec until = deadline.AsStructTimespec();
  int rc;
  // The deadline is absolute, so repeating the call does not lengthen the wait.
  do {
    rc = pthread_cond_timedwait(&fCond, handle, &until);
  } while (rc == EINTR);
  return rc == 0;
}

bool KSGenericCondition::Wait(const TimeDiff& d) const {
  return Wait(Time::Now_10msecFastThreadSafe() + d);
}

void KSGenericCondition::WakeupOne() { pthread_cond_signal(&fCond); }

void KSGenericCondition::WakeupAll() { pthread_cond_broadcast(&fCond); }

}  // namespace kestrel
