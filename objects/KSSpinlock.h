// Spinlocks for very short critical sections (a pointer exchange). Every counted
// pointer carries a KSNonRecursiveSpinlock, so the uncontended path must stay at one
// read and one atomic addition; under contention a holder that was preempted must not
// make the waiters burn a processor, hence the yield after a short spin budget.
#pragma once

#include <atomic>
#include <cstdint>

#include "objects/KSThreadAnnotations.h"

namespace kestrel {

class KS_CAPABILITY("spinlock") KSNonRecursiveSpinlock {
 public:
  KSNonRecursiveSpinlock() = default;
  KSNonRecursiveSpinlock(const KSNonRecursiveSpinlock&) = delete;
  KSNonRecursiveSpinlock& operator=(const KSNonRecursiveSpinlock&) = delete;

  void Lock() KS_ACQUIRE();
  bool TryLock() KS_TRY_ACQUIRE(true);
  void Unlock() KS_RELEASE() { fWord.fetch_sub(1, std::memory_order_release); }

  // The raw lock word: -1 free, 0 held. For diagnostics and tests.
  int32_t GetLockWord() const { return fWord.load(std::memory_order_relaxed); }

 private:
  friend class KSRecursiveSpinlock;
  // One attempt: true when the word went from -1 to 0 through our increment.
  bool Attempt();

  std::atomic<int32_t> fWord{-1};
};

class KS_CAPABILITY("spinlock") KSRecursiveSpinlock {
 public:
  KSRecursiveSpinlock() = default;
  KSRecursiveSpinlock(const KSRecursiveSpinlock&) = delete;
  KSRecursiveSpinlock& operator=(const KSRecursiveSpinlock&) = delete;

  void Lock() KS_ACQUIRE();
  bool TryLock() KS_TRY_ACQUIRE(true);
  // Only by the holder.
  void Unlock() KS_RELEASE();

  int32_t GetOwner() const { return fOwner.load(std::memory_order_relaxed); }
  int32_t GetRecursionCount() const { return fRecursionCount; }

  // The calling thread's kernel thread id, fetched once per thread.
  static int32_t CurrentThreadId();

 private:
  KSNonRecursiveSpinlock fWord;
  std::atomic<int32_t> fOwner{0};
  int32_t fRecursionCount = 0;  // only touched by the holder
};

// RAII holder for either spinlock (or anything with Lock/Unlock).
template <class L>
class KS_SCOPED_CAPABILITY KSSpinlockScope {
 public:
  explicit KSSpinlockScope(L& lock) KS_ACQUIRE(lock) : fLock(lock) { fLock.Lock(); }
  ~KSSpinlockScope() KS_RELEASE() { fLock.Unlock(); }
  KSSpinlockScope(const KSSpinlockScope&) = delete;
  KSSpinlockScope& operator=(const KSSpinlockScope&) = delete;

 private:
  L& fLock;
};

}  // namespace kestrel
