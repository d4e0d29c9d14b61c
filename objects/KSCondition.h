// Two kinds of condition: KSCondition, a self-contained boolean event that stays set
// until it is cleared, and KSGenericCondition, a condition variable bound to one
// KSGenericMutex that the waiter holds.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "objects/KSMutex.h"
#include "objects/KSObject.h"
#include "objects/KSTime.h"

namespace kestrel {

class KSCondition : public virtual KSObject {
 public:
  KSCondition() = default;
  ~KSCondition() override = default;

  bool IsSet() const { return fState.load(std::memory_order_acquire); }
  // Setting true wakes every waiter; setting false wakes nobody.
  void Set(bool value);
  // Setting true wakes one waiter.
  void Set_WakeupOne(bool value);

  void Wait() const;
  // True when the flag is set (at once or before the deadline).
  bool Wait(const Time& deadline) const;
  // The deadline is taken from the cached clock, so it may lie up to one tick early.
  bool Wait(const TimeDiff& d) const;

 private:
  std::atomic<bool> fState{false};
  mutable std::condition_variable fCond;
  mutable std::mutex fMutex;
};

class KSGenericCondition : public virtual KSObject {
 public:
  explicit KSGenericCondition(const Ptr<KSGenericMutex>& mutex);
  explicit KSGenericCondition(KSGenericMutex* mutex) : KSGenericCondition(Ptr<KSGenericMutex>(mutex)) {}
  ~KSGenericCondition() override;
  KSGenericCondition(const KSGenericCondition&) = delete;
  KSGenericCondition& operator=(const KSGenericCondition&) = delete;

  // Every Wait must be called with the bound mutex held. A wake-up may be spurious:
  // callers re-test their predicate in a loop. Conditions bound to a spinlock never
  // wait (Wait returns at once, the timed waits return false).
  void Wait() const;
  // True when woken before the deadline; false on timeout or error.
  bool Wait(const Time& deadline) const;
  bool Wait(const TimeDiff& d) const;
  void WakeupOne();
  void WakeupAll();

 private:
  mutable pthread_cond_t fCond;
  Ptr<KSGenericMutex> fMutex;
};

}  // namespace kestrel
