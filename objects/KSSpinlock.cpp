#include "objects/KSSpinlock.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestrel {

namespace {
// Checks before the first yield. The budget is not refilled: once a holder has been
// seen for this long it has probably been preempted, and every further check yields.
constexpr int kSpinBudget = 20;

thread_local int32_t tCachedThreadId = 0;
}  // namespace

bool KSNonRecursiveSpinlock::Attempt() {
  // A plain read first: a stale value only costs one more round, and it keeps a
  // contended word from being hammered with atomic additions.
  if (fWord.load(std::memory_order_relaxed) != -1) return false;
  if (fWord.fetch_add(1, std::memory_order_acquire) == -1) return true;
  fWord.fetch_sub(1, std::memory_order_relaxed);
  return false;
}

void KSNonRecursiveSpinlock::Lock() {
  int budget = kSpinBudget;
  while (!Attempt()) {
    if (budget > 0)
      --budget;
    else
      sched_yield();
  }
}

bool KSNonRecursiveSpinlock::TryLock() { return Attempt(); }

int32_t KSRecursiveSpinlock::CurrentThreadId() {
  if (tCachedThreadId == 0) tCachedThreadId = static_cast<int32_t>(syscall(SYS_gettid));
  return tCachedThreadId;
}

void KSRecursiveSpinlock::Lock() {
  int32_t self = CurrentThreadId();
  if (fOwner.load(std::memory_order_relaxed) == self) {
    ++fRecursionCount;
    return;
  }
  fWord.Lock();
  fOwner.store(self, std::memory_order_relaxed);
  fRecursionCount = 0;
}

bool KSRecursiveSpinlock::TryLock() {
  int32_t self = CurrentThreadId();
  if (fOwner.load(std::memory_order_relaxed) == self) {
    ++fRecursionCount;
    return true;
  }
  if (!fWord.TryLock()) return false;
  fOwner.store(self, std::memory_order_relaxed);
  fRecursionCount = 0;
  return true;
}

void KSRecursiveSpinlock::Unlock() {
  if (fRecursionCount == 0) {
    fOwner.store(0, std::memory_order_relaxed);
    fWord.Unlock();
  } else {
    --fRecursionCount;
  }
}

}  // namespace kestrel
