// Locks: the states of the lock words, recursion, and a multi-threaded stress test in
// which every lock kind guards a plain counter (ThreadSanitizer checks the guarding).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "base/KvLock.h"

namespace {

// Runs f in another thread and returns its result.
int InOtherThread(const std::function<int()>& f) {
  // Starts at -1, which the try-lock lambdas passed in here don't return: they give 0 or 1. The
  // thread writes r through a reference to this frame, so the join must come before r is read and
  // the frame ends.
  int r = -1;
  std::thread t([&] { r = f(); });
  t.join();
  return r;
}

// The word reads -1 while the lock is free and 0 while it is held. There is no owner field to
// consult, so a second attempt by the holder fails just like one from another thread.
TEST(SpinlockTest, NonRecursiveWordStates) {
  KSNonRecursiveSpinlock l;
  KSNonRecursiveSpinlock_Init(&l);
  EXPECT_EQ(l.word, -1);
  EXPECT_EQ(KSNonRecursiveSpinlock_TryLock(&l), 1);
  EXPECT_EQ(l.word, 0);
  EXPECT_EQ(KSNonRecursiveSpinlock_TryLock(&l), 0);  // held, also for the same thread
  EXPECT_EQ(l.word, 0);                              // the failed attempt left no trace
  EXPECT_EQ(InOtherThread([&] { return KSNonRecursiveSpinlock_TryLock(&l); }), 0);
  KSNonRecursiveSpinlock_Unlock(&l);
  EXPECT_EQ(l.word, -1);
  KSNonRecursiveSpinlock_Lock(&l);
  EXPECT_EQ(l.word, 0);
  KSNonRecursiveSpinlock_Unlock(&l);
  KSNonRecursiveSpinlock_Destroy(&l);
}

TEST(SpinlockTest, RecursiveCountsNestingByThread) {
  KSRecursiveSpinlock l;
  KSRecursiveSpinlock_Init(&l);
  EXPECT_EQ(l.word, -1);
  EXPECT_EQ(l.owner, 0);
  for (int i = 0; i < 3; ++i) KSRecursiveSpinlock_Lock(&l);
  EXPECT_EQ(l.word, 0);
  EXPECT_EQ(l.owner, KSThread_GetCachedTid());
  // The count holds the nested acquisitions beyond the first: three Locks give 2. The word stays 0
  // however deep the nesting goes.
  EXPECT_EQ(l.count, 2);
  EXPECT_EQ(KSRecursiveSpinlock_TryLock(&l), 1);  // the owner may nest with TryLock too
  KSRecursiveSpinlock_Unlock(&l);
  // Probes from another thread and gives back what it got in that same thread, because ownership
  // is tied to the thread id. A successful probe therefore leaves the lock free.
  auto other = [&] {
    int got = KSRecursiveSpinlock_TryLock(&l);
    if (got) KSRecursiveSpinlock_Unlock(&l);
    return got;
  };
  // Three Locks plus one TryLock less one Unlock leave three holds. The probes after 0, 1 and 2
  // further unlocks must fail; the third unlock sets the word back to -1.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(InOtherThread(other), 0) << "after " << i << " unlocks";
    KSRecursiveSpinlock_Unlock(&l);
  }
  EXPECT_EQ(l.word, -1);
  EXPECT_EQ(l.owner, 0);
  EXPECT_EQ(l.count, 0);
  EXPECT_EQ(InOtherThread(other), 1);
  KSRecursiveSpinlock_Destroy(&l);
}

TEST(MutexTest, TryLockFromTheOwner) {
  KSRecursiveMutex rm;
  ASSERT_EQ(KSRecursiveMutex_Init(&rm), 0);
  ASSERT_EQ(KSRecursiveMutex_Lock(&rm), 0);
  EXPECT_EQ(KSRecursiveMutex_TryLock(&rm), 1);  // recursive mutexes count
  EXPECT_EQ(InOtherThread([&] { return KSRecursiveMutex_TryLock(&rm); }), 0);
  // Two unlocks pair with the Lock and the owner's TryLock above. With one missing, the other
  // thread's attempt below would fail and the mutex would be destroyed while held.
  EXPECT_EQ(KSRecursiveMutex_Unlock(&rm), 0);
  EXPECT_EQ(KSRecursiveMutex_Unlock(&rm), 0);
  EXPECT_EQ(InOtherThread([&] {
              int got = KSRecursiveMutex_TryLock(&rm);
              if (got) KSRecursiveMutex_Unlock(&rm);
              return got;
            }),
            1);
  EXPECT_EQ(KSRecursiveMutex_Destroy(&rm), 0);

  KSNonRecursiveMutex m;
  ASSERT_EQ(KSNonRecursiveMutex_Init(&m), 0);
  ASSERT_EQ(KSNonRecursiveMutex_Lock(&m), 0);
  EXPECT_EQ(KSNonRecursiveMutex_TryLock(&m), 0);  // a normal mutex does not nest
  EXPECT_EQ(KSNonRecursiveMutex_GetPThreadMutexHandle(&m), &m.mutex);
  EXPECT_EQ(KSNonRecursiveMutex_Unlock(&m), 0);
  EXPECT_EQ(KSNonRecursiveMutex_Destroy(&m), 0);
}

// Every kind guards an unsynchronised counter; the recursive kinds take the lock twice
// per increment. Lost updates or a TSan report mean the lock does not exclude.
struct LockKind {
  const char* name;
  // The closures refer to lock objects outside the struct, which must outlive it. One call of
  // unlock has to undo one call of lock completely, so the recursive kinds release twice.
  std::function<void()> init, lock, unlock, destroy;
};

TEST(LockStressTest, EveryKindExcludesOtherThreads) {
  KSNonRecursiveMutex nm;
  KSRecursiveMutex rm;
  KSNonRecursiveSpinlock ns;
  KSRecursiveSpinlock rs;
  std::vector<LockKind> kinds = {
      {"mutex", [&] { KSNonRecursiveMutex_Init(&nm); }, [&] { KSNonRecursiveMutex_Lock(&nm); },
       [&] { KSNonRecursiveMutex_Unlock(&nm); }, [&] { KSNonRecursiveMutex_Destroy(&nm); }},
      {"recursive mutex", [&] { KSRecursiveMutex_Init(&rm); },
       [&] { KSRecursiveMutex_Lock(&rm); KSRecursiveMutex_Lock(&rm); },
       [&] { KSRecursiveMutex_Unlock(&rm); KSRecursiveMutex_Unlock(&rm); },
       [&] { KSRecursiveMutex_Destroy(&rm); }},
      {"spinlock", [&] { KSNonRecursiveSpinlock_Init(&ns); }, [&] { KSNonRecursiveSpinlock_Lock(&ns); },
       [&] { KSNonRecursiveSpinlock_Unlock(&ns); }, [&] { KSNonRecursiveSpinlock_Destroy(&ns); }},
      {"recursive spinlock", [&] { KSRecursiveSpinlock_Init(&rs); },
       [&] {
         // Takes the second hold through TryLock, so that nesting path is stressed as well. The
         // thread already owns the lock here, so the attempt succeeds.
         KSRecursiveSpinlock_Lock(&rs);
         while (!KSRecursiveSpinlock_TryLock(&rs)) {
         }
       },
       [&] { KSRecursiveSpinlock_Unlock(&rs); KSRecursiveSpinlock_Unlock(&rs); },
       [&] { KSRecursiveSpinlock_Destroy(&rs); }},
  };
  const int kThreads = 8, kRounds = 20000;
  for (auto& kind : kinds) {
    kind.init();
    long counter = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
          kind.lock();
          // fetch_add returns the value before the addition, so anything but 0 means that another
          // thread is between lock and unlock at this moment.
          if (inside.fetch_add(1) != 0) overlap = true;
          ++counter;
          inside.fetch_sub(1);
          kind.unlock();
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(overlap) << kind.name;
    // Eight threads of 20000 rounds must give 160000; a lost update makes the sum smaller. The
    // joins above make the plain read valid.
    EXPECT_EQ(counter, long(kThreads) * kRounds) << kind.name;
    kind.destroy();
  }
  // Read after Destroy, so these checks also expect Destroy to leave the words at their free
  // values.
  EXPECT_EQ(ns.word, -1);
  EXPECT_EQ(rs.word, -1);
  EXPECT_EQ(rs.owner, 0);
}

TEST(LockTest, ThreadIdsDiffer) {
  int32_t mine = KSThread_GetCachedTid();
  // The recursive spinlock uses owner 0 for "nobody", so a real thread id must not be 0.
  EXPECT_GT(mine, 0);
  EXPECT_EQ(KSThread_GetCachedTid(), mine);
  EXPECT_NE(InOtherThread([] { return int(KSThread_GetCachedTid()); }), mine);
}

}  // namespace
