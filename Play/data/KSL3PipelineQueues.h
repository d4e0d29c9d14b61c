// The two queues of the frame-list pipeline: a blocking queue with a length limit, the
// hand-over point between a producer that runs ahead and a consumer (it bounds the
// memory held between them), and a queue that never waits, for commands scheduled onto
// a producer's thread.
#pragma once

#include <list>
#include <utility>

#include "objects/KSCondition.h"
#include "objects/KSMutex.h"
#include "objects/KSObject.h"
#include "objects/KSSpinlock.h"
#include "objects/KSTime.h"

namespace kestrel {

template <class T>
class KSFifoQueueWithLengthLimit : public virtual KSObject {
 public:
  KSFifoQueueWithLengthLimit()
      : fItemAvailable(&fMutex), fEmpty(&fMutex), fSpaceAvailable(&fMutex) {}
  ~KSFifoQueueWithLengthLimit() override = default;
  KSFifoQueueWithLengthLimit(const KSFifoQueueWithLengthLimit&) = delete;
  KSFifoQueueWithLengthLimit& operator=(const KSFifoQueueWithLengthLimit&) = delete;

  // Appends, waiting while the queue is full; false (nothing queued) when the queue is
  // closed, also when it is closed while the caller waits.
  bool Put(const T& item) {
    KSGenericBlockLocker hold(&fMutex);
    for (;;) {
      if (fClosed) return false;
      if (fCount < fMaxLength) {
        fItems.push_back(item);
        ++fCount;
        fItemAvailable.WakeupOne();
        // Pass the turn on to the next waiting producer.
        if (fCount < fMaxLength) fSpaceAvailable.WakeupOne();
        return true;
      }
      fSpaceAvailable.Wait();
    }
  }

  // Takes the oldest item, waiting until the deadline. False when none came, or when
  // the queue is closed and empty.
  bool Get(const Time& deadline, T& out) {
    KSGenericBlockLocker hold(&fMutex);
    for (;;) {
      if (!fItems.empty()) {
        out = std::move(fItems.front());
        fItems.pop_front();
        --fCount;
        fSpaceAvailable.WakeupOne();
        if (fItems.empty()) {
          fEmpty.WakeupAll();
          if (fClosed) fItemAvailable.WakeupAll();
        } else {
          fItemAvailable.WakeupOne();
        }
        return true;
      }
      if (fClosed) return false;
      if (!fItemAvailable.Wait(deadline) && fItems.empty()) return false;
    }
  }

  void SetMaxLength(size_t n) {
    KSGenericBlockLocker hold(&fMutex);
    fMaxLength = n;
    if (fCount < fMaxLength) fSpaceAvailable.WakeupOne();
  }

  // Refuses further items and wakes every waiter: producers blocked on a full queue
  // return false, takers find the queue closed once it is empty.
  void Close() {
    KSGenericBlockLocker hold(&fMutex);
    fClosed = true;
    fSpaceAvailable.WakeupAll();
    fItemAvailable.WakeupAll();
  }
  void Reopen() {
    KSGenericBlockLocker hold(&fMutex);
    fClosed = false;
  }

  size_t GetLength() const {
    KSGenericBlockLocker hold(&fMutex);
    return fCount;
  }

 private:
  mutable KSGenericNonRecursiveMutex fMutex;
  size_t fMaxLength KS_GUARDED_BY(fMutex) = 4;
  size_t fCount KS_GUARDED_BY(fMutex) = 0;
  KSGenericCondition fItemAvailable;
  KSGenericCondition fEmpty;
  KSGenericCondition fSpaceAvailable;
  std::list<T> fItems KS_GUARDED_BY(fMutex);
  bool fClosed KS_GUARDED_BY(fMutex) = false;
};

template <class T>
class KSFifoQueueNonblocking : public virtual KSObject {
 public:
  KSFifoQueueNonblocking() { fIsEmpty.Set(true); }
  ~KSFifoQueueNonblocking() override = default;

  // Dropped when the queue is closed.
  void Put(const T& item) {
    KSSpinlockScope<KSNonRecursiveSpinlock> hold(fLock);
    if (fClosed) return;
    bool was_empty = fItems.empty();
    fItems.push_back(item);
    if (was_empty) fIsEmpty.Set(false);
  }

  // The oldest item, or false at once when there is none.
  bool Get(T& out) {
    KSSpinlockScope<KSNonRecursiveSpinlock> hold(fLock);
    if (fItems.empty()) return false;
    out = std::move(fItems.front());
    fItems.pop_front();
    if (fItems.empty()) fIsEmpty.Set(true);
    return true;
  }

  // Removes every item; the caller releases them outside the lock.
  std::list<T> TakeAll() {
    std::list<T> all;
    KSSpinlockScope<KSNonRecursiveSpinlock> hold(fLock);
    all.swap(fItems);
    fIsEmpty.Set(true);
    return all;
  }

  const KSCondition& IsEmptyCondition() const { return fIsEmpty; }

 private:
  KSNonRecursiveSpinlock fLock;
  KSCondition fIsEmpty;
  std::list<T> fItems KS_GUARDED_BY(fLock);
  bool fClosed KS_GUARDED_BY(fLock) = false;
};

}  // namespace kestrel
