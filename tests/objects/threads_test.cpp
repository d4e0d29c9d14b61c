/*
 * Exercises locks, conditions and threads with real threads. Lock tests probe a held lock from a
 * second thread, because a recursive lock lets its holder in again. Condition tests pair a wait
 * with a set, a wakeup or a deadline, and check elapsed time only against a lower bound, so a slow
 * machine does not fail them. Thread tests steer a worker through atomic flags and follow its
 * reference count and the number of live objects.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/KvLock.h"
#include "objects/KSCondition.h"
#include "objects/KSMutex.h"
#include "objects/KSSpinlock.h"
#include "objects/KSThread.h"
#include "objects/KSTime.h"

using namespace kestrel;

namespace {

Time Now() { return Time(KvTimeNow()); }

// Runs body on another thread and waits for it.
template <class F>
void OnOtherThread(F body) {
  // The join comes before the return, so body may capture the caller's locals by reference.
  std::thread t(body);
  t.join();
}

}  // namespace

TEST(Spinlock, TryLockOnAHeldLockFailsAndLeavesTheWord) {
  kestrel::KSNonRecursiveSpinlock lock;
  // The word is -1 while the lock is free and 0 while it is held.
  EXPECT_EQ(lock.GetLockWord(), -1);
  lock.Lock();
  EXPECT_EQ(lock.GetLockWord(), 0);
  OnOtherThread([&] {
    EXPECT_FALSE(lock.TryLock());
    EXPECT_EQ(lock.GetLockWord(), 0);
  });
  lock.Unlock();
  EXPECT_EQ(lock.GetLockWord(), -1);
  EXPECT_TRUE(lock.TryLock());
  lock.Unlock();
}

// The procedural runtime's locks carry the same names; both kinds live in one file.
TEST(Spinlock, LivesBesideTheRuntimeLockOfTheSameName) {
  ::KSNonRecursiveSpinlock plain;
  KSNonRecursiveSpinlock_Init(&plain);
  kestrel::KSNonRecursiveSpinlock object;
  // One thread holds both locks at the same time, which works only if the two kinds share no
  // state.
  KSNonRecursiveSpinlock_Lock(&plain);
  object.Lock();
  EXPECT_FALSE(KSNonRecursiveSpinlock_TryLock(&plain));
  EXPECT_FALSE(object.TryLock());
  object.Unlock();
  KSNonRecursiveSpinlock_Unlock(&plain);
  KSNonRecursiveSpinlock_Destroy(&plain);
}

TEST(Spinlock, RecursiveLockNeedsAsManyUnlocksAsLocks) {
  kestrel::KSRecursiveSpinlock lock;
  lock.Lock();
  lock.Lock();
  EXPECT_TRUE(lock.TryLock());  // the holder's TryLock counts too
  // The count leaves out the first hold: three successful locks give 2.
  EXPECT_EQ(lock.GetRecursionCount(), 2);
  EXPECT_EQ(lock.GetOwner(), kestrel::KSRecursiveSpinlock::CurrentThreadId());
  // Two of the three holds are given back here, and after each one the lock must still shut other
  // threads out.
  for (int i = 0; i < 2; ++i) {
    lock.Unlock();
    OnOtherThread([&] { EXPECT_FALSE(lock.TryLock()); });
  }
  lock.Unlock();
  EXPECT_EQ(lock.GetOwner(), 0);
  OnOtherThread([&] {
    EXPECT_TRUE(lock.TryLock());
    lock.Unlock();
  });
}

// Every lock kind behind the generic interface must exclude the others: a plain
// counter incremented under it from several threads loses no update.
TEST(GenericMutex, EveryKindExcludesOtherThreads) {
  struct Case {
    const char* name;
    Ptr<KSGenericMutex> mutex;
    bool hasHandle;
  } cases[] = {
      {"non-recursive mutex", Ptr<KSGenericMutex>(new KSGenericNonRecursiveMutex), true},
      {"recursive mutex", Ptr<KSGenericMutex>(new KSGenericRecursiveMutex), true},
      {"non-recursive spinlock", Ptr<KSGenericMutex>(new KSGenericNonRecursiveSpinlock), false},
      {"recursive spinlock", Ptr<KSGenericMutex>(new KSGenericRecursiveSpinlock), false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.mutex->GetPThreadMutexHandle() != nullptr, c.hasHandle);
    // Deliberately not atomic: two overlapping increments would store the same value, and the sum
    // would fall short of 4 * 20000 = 80000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 20000; ++i) {
          KSGenericBlockLocker hold(c.mutex);
          ++counter;
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 80000);
    EXPECT_TRUE(c.mutex->TryLock());
    OnOtherThread([&] { EXPECT_FALSE(c.mutex->TryLock()); });
    c.mutex->Unlock();
  }
}

TEST(Condition, ASetFlagReleasesEveryWaitAtOnce) {
  KSCondition c;
  c.Set(true);
  EXPECT_TRUE(c.IsSet());
  // Waiting does not use up the flag, so the waits that follow still find it set.
  c.Wait();
  EXPECT_TRUE(c.Wait(Time(0, 0)));  // deadline long past
  EXPECT_TRUE(c.Wait(TimeDiff(0, 0)));
  c.Set(false);
  EXPECT_FALSE(c.Wait(TimeDiff(0, 20000)));
}

TEST(Condition, TimedWaitWithoutSetReturnsFalseAfterTheDuration) {
  KSCondition c;
  // Let the clock thread get going: the deadline is taken from the cached clock.
  Time first = Time::Now_10msecFastThreadSafe();
  for (int i = 0; i < 5000 && Time::Now_10msecFastThreadSafe() == first; ++i) usleep(1000);
  Time start = Now();
  // The deadline is the cached time plus 100 ms; if that clock is 10 ms behind, the wait ends
  // after about 90 ms.
  EXPECT_FALSE(c.Wait(TimeDiff(0, 100000)));
  // The cached clock may be a tick (or, on a loaded machine, a little more) behind.
  EXPECT_GE(Now() - start, TimeDiff(0, 50000));
}

TEST(Condition, SetWakesWaitersOnOtherThreads) {
  Ptr<KSCondition> c(new KSCondition);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      c->Wait();
      if (c->Wait(TimeDiff(30, 0))) ++woken;
    });
  // The pause only makes it likely that the waiters already block. One that comes late finds the
  // flag set and passes, so the result does not depend on timing.
  usleep(20000);
  c->Set(true);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 3);

  Ptr<KSCondition> one(new KSCondition);
  std::thread waiter([&] { EXPECT_TRUE(one->Wait(Now() + TimeDiff(30, 0))); });
  usleep(20000);
  one->Set_WakeupOne(true);
  waiter.join();
}

TEST(GenericCondition, BoundToASpinlockItNeverWaits) {
  Ptr<KSGenericMutex> spin(new KSGenericNonRecursiveSpinlock);
  KSGenericCondition c(spin);
  KSGenericBlockLocker hold(spin);
  // Nothing in this test wakes the condition, so a wait that really blocked would hang here.
  c.Wait();  // returns at once
  EXPECT_FALSE(c.Wait(Now() + TimeDiff(10, 0)));
  EXPECT_FALSE(c.Wait(TimeDiff(10, 0)));
}

TEST(GenericCondition, WaitsWithItsMutexAndTimesOut) {
  for (bool recursive : {false, true}) {
    SCOPED_TRACE(recursive ? "recursive" : "non-recursive");
    // The cast gives both branches a common type; pointers to the two mutex classes do not convert
    // to each other.
    Ptr<KSGenericMutex> m(recursive ? static_cast<KSGenericMutex*>(new KSGenericRecursiveMutex)
                                    : new KSGenericNonRecursiveMutex);
    KSGenericCondition c(m);
    bool ready = false;
    std::thread producer([&] {
      usleep(20000);
      // Setting ready under the mutex keeps the change from slipping in between the waiter's check
      // and its sleep, where the wakeup would be lost.
      KSGenericBlockLocker hold(m);
      ready = true;
      c.WakeupAll();
    });
    {
      // If the producer came first, ready is already true and the loop never waits; otherwise it
      // checks again after each wakeup, spurious ones included.
      KSGenericBlockLocker hold(m);
      while (!ready) c.Wait();
    }
    producer.join();
    // The earlier locker ended with its block. Locking the non-recursive kind again while still
    // holding it would deadlock.
    KSGenericBlockLocker hold(m);
    Time start = Now();
    EXPECT_FALSE(c.Wait(start + TimeDiff(0, 50000)));
    EXPECT_GE(Now() - start, TimeDiff(0, 45000));
  }
}

namespace {

// Counts live Worker objects. Atomic because the last reference, and with it the destructor, may
// go on the worker's own thread.
std::atomic<int> gThreadsAlive{0};

// Runs until fRelease is set. The flags are atomic because the test thread and the worker both use
// them.
class Worker : public KSThread {
 public:
  Worker() { ++gThreadsAlive; }
  ~Worker() override { --gThreadsAlive; }
  void ThreadFunction() override {
    fRan = true;
    while (!fRelease) usleep(1000);
    // Exit does not return, so fFinished stays false on this path.
    if (fExitEarly) Exit();
    fFinished = true;
  }
  std::atomic<bool> fRan{false}, fRelease{false}, fExitEarly{false}, fFinished{false};
};

}  // namespace

TEST(Thread, StartWaitAndRestart) {
  Ptr<Worker> w(new Worker);
  EXPECT_FALSE(w->Wait());  // never started
  EXPECT_FALSE(w->Wait(Now() + TimeDiff(1, 0)));
  EXPECT_TRUE(w->Start());
  EXPECT_FALSE(w->Start());  // already running
  EXPECT_EQ(w->GetRefCount(), 2);  // the running thread's reference
  w->fRelease = true;
  EXPECT_TRUE(w->Wait());
  EXPECT_TRUE(w->fFinished);
  // The thread's reference is already gone when Wait returns, which leaves just the one in w.
  EXPECT_EQ(w->GetRefCount(), 1);
  // Joined threads can be started again.
  w->fFinished = false;
  // fRelease is still true from the first run, so this one ends without further help.
  EXPECT_TRUE(w->Start());
  EXPECT_TRUE(w->Wait());
  EXPECT_TRUE(w->fFinished);
}

TEST(Thread, TimedWaitThatTimesOutLeavesTheThreadForALaterWait) {
  Ptr<Worker> w(new Worker);
  ASSERT_TRUE(w->Start());
  // fRelease is still false, so the worker cannot end within the 30 ms. The failed wait must leave
  // the thread joinable for the next one.
  EXPECT_FALSE(w->Wait(Now() + TimeDiff(0, 30000)));
  EXPECT_TRUE(w->IsStarted());
  w->fRelease = true;
  EXPECT_TRUE(w->Wait());
  EXPECT_FALSE(w->IsStarted());
}

TEST(Thread, ExitEndsTheThreadAndReleasesItsReference) {
  Ptr<Worker> w(new Worker);
  w->fExitEarly = true;
  w->fRelease = true;
  ASSERT_TRUE(w->Start());
  EXPECT_TRUE(w->Wait());
  EXPECT_TRUE(w->fRan);
  EXPECT_FALSE(w->fFinished);
  // The thread's reference must be dropped even though ThreadFunction never returned.
  EXPECT_EQ(w->GetRefCount(), 1);
}

// The owner drops its last pointer while the thread runs: the object ends on its own
// thread when ThreadFunction returns, and the thread is detached rather than leaked.
TEST(Thread, ObjectDroppedWhileRunningEndsWithItsThread) {
  int before = gThreadsAlive;
  Worker* raw;
  {
    Ptr<Worker> w(new Worker);
    // Holds no reference: the pointer stays valid only because the running thread has one, and
    // that thread cannot end before fRelease is set.
    raw = w.Get();
    ASSERT_TRUE(w->Start());
  }
  EXPECT_EQ(gThreadsAlive, before + 1);
  // From this store on the object may vanish at any moment, so the loop below watches the global
  // counter and leaves raw alone.
  raw->fRelease = true;
  for (int i = 0; i < 5000 && gThreadsAlive != before; ++i) usleep(1000);
  EXPECT_EQ(gThreadsAlive, before);
}

TEST(Thread, StoppableThreadEndsOnRequest) {
  class Looper : public KSStoppableThread {
   public:
    void ThreadFunction() override {
      while (MayContinue()) {
        ++fRounds;
        // Longer than the 5 s the test waits for the end, so a stop request that failed to
        // interrupt the delay would show up as a timeout.
        Delay(TimeDiff(10, 0));
      }
    }
    std::atomic<int> fRounds{0};
  };
  Ptr<Looper> l(new Looper);
  ASSERT_TRUE(l->Start());
  while (l->fRounds == 0) usleep(1000);
  // At least one round has begun by now, so the request meets a thread that has entered its loop.
  l->RequestToStop();
  EXPECT_TRUE(l->Wait(Now() + TimeDiff(5, 0)));  // Delay woke up at once
  EXPECT_FALSE(l->MayContinue());
  EXPECT_FALSE(l->Delay(TimeDiff(10, 0)));
}
