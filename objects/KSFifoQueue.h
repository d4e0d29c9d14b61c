// A blocking FIFO queue: takers wait for items, and a closed queue refuses new items
// while what it already holds is still handed out. The job processors are built on it.
#pragma once

#include <list>
#include <utility>

#include "objects/KSCondition.h"
#include "objects/KSMutex.h"
#include "objects/KSObject.h"
#include "objects/KSTime.h"

namespace kestrel {

template <class T>
class KSFifoQueue : public virtual KSObject {
 public:
  // The conditions take counted pointers to the embedded mutex, which as a member
  // counts 100 and is never destroyed through them.
  KSFifoQueue() : fItemAvailable(&fMutex), fEmpty(&fMutex) {}
  ~KSFifoQueue() override = default;
  KSFifoQueue(const KSFifoQueue&) = delete;
  KSFifoQueue& operator=(const KSFifoQueue&) = delete;

  // Appends at the tail; false (and nothing queued) when the queue is closed.
  bool Put(const T& item) {
    KSGenericBlockLocker hold(&fMutex);
    if (fClosed) return false;
    fItems.push_back(item);
    fItemAvailable.WakeupOne();
    return true;
  }

  // Takes the oldest item, waiting while the queue is open and empty. got is false
  // (and the result empty) once the queue is closed and empty.
  T Get(bool& got) {
    KSGenericBlockLocker hold(&fMutex);
    for (;;) {
      if (!fItems.empty()) {
        T item = std::move(fItems.front());
        fItems.pop_front();
        got = true;
        if (fItems.empty()) {
          fEmpty.WakeupAll();
          // Idle takers must see closed-and-empty and end.
          if (fClosed) fItemAvailable.WakeupAll();
        } else {
          // Pass the work on to the next idle taker.
          fItemAvailable.WakeupOne();
        }
        return item;
      }
      if (fClosed) {
        fEmpty.WakeupAll();
        got = false;
        return T();
      }
      fItemAvailable.Wait();
    }
  }

  // Refuses further items and wakes every waiting taker.
  void Close() {
    KSGenericBlockLocker hold(&fMutex);
    fClosed = true;
    fItemAvailable.WakeupAll();
  }

  bool IsClosed() const {
    KSGenericBlockLocker hold(&fMutex);
    return fClosed;
  }

  // Drops every queued item (items already taken are not affected).
  void CancelAll() {
    std::list<T> dropped;
    {
      KSGenericBlockLocker hold(&fMutex);
      dropped.swap(fItems);
      fEmpty.WakeupAll();
      if (fClosed) fItemAvailable.WakeupAll();
    }
    // Released outside the lock: an item's destructor may use the queue.
  }

  std::size_t GetLength() const {
    KSGenericBlockLocker hold(&fMutex);
    return fItems.size();
  }

  // Waits until nothing is queued (taken items may still be in use).
  bool WaitUntilEmpty() const {
    KSGenericBlockLocker hold(&fMutex);
    while (!fItems.empty()) fEmpty.Wait();
    return true;
  }

  // As above; false when the deadline came first.
  bool WaitUntilEmpty(const Time& deadline) const {
    KSGenericBlockLocker hold(&fMutex);
    while (!fItems.empty()) {
      if (!fEmpty.Wait(deadline)) break;
    }
    return fItems.empty();
  }

 protected:
  mutable KSGenericNonRecursiveMutex fMutex;
  KSGenericCondition fItemAvailable;
  KSGenericCondition fEmpty;
  std::list<T> fItems KS_GUARDED_BY(fMutex);
  bool fClosed KS_GUARDED_BY(fMutex) = false;
};

}  // namespace kestrel
