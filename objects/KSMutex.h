// Mutexes and the abstract lock interface that queues and conditions are built over.
// The mutexes expose their pthread handle so that KSGenericCondition can wait on them.
#pragma once

#include <pthread.h>

#include <mutex>

#include "objects/KSObject.h"
#include "objects/KSSpinlock.h"

namespace kestrel {

// The two pthread-backed mutexes differ only in the standard mutex underneath.
template <class M>
class KS_CAPABILITY("mutex") KSPThreadMutex {
 public:
  KSPThreadMutex() = default;
  KSPThreadMutex(const KSPThreadMutex&) = delete;
  KSPThreadMutex& operator=(const KSPThreadMutex&) = delete;

  void Lock() KS_ACQUIRE() { fMutex.lock(); }
  void Unlock() KS_RELEASE() { fMutex.unlock(); }
  bool TryLock() KS_TRY_ACQUIRE(true) { return fMutex.try_lock(); }
  pthread_mutex_t* GetPThreadMutexHandle() { return fMutex.native_handle(); }

 private:
  M fMutex;
};

class KS_CAPABILITY("mutex") KSNonRecursiveMutex : public KSPThreadMutex<std::mutex> {};
class KS_CAPABILITY("mutex") KSRecursiveMutex : public KSPThreadMutex<std::recursive_mutex> {};

// RAII holder for the mutexes and spinlocks above.
template <class L>
class KS_SCOPED_CAPABILITY KSLockScope {
 public:
  explicit KSLockScope(L& lock) KS_ACQUIRE(lock) : fLock(lock) { fLock.Lock(); }
  ~KSLockScope() KS_RELEASE() { fLock.Unlock(); }
  KSLockScope(const KSLockScope&) = delete;
  KSLockScope& operator=(const KSLockScope&) = delete;

 private:
  L& fLock;
};

class KS_CAPABILITY("mutex") KSGenericMutex : public virtual KSObject {
 public:
  ~KSGenericMutex() override = default;
  virtual void Lock() KS_ACQUIRE() = 0;
  virtual void Unlock() KS_RELEASE() = 0;
  virtual bool TryLock() KS_TRY_ACQUIRE(true) = 0;
  // Null for locks that conditions cannot wait with (the spinlocks).
  virtual pthread_mutex_t* GetPThreadMutexHandle() { return nullptr; }
};

// KSGenericMutex over one of the concrete locks; a lock without a pthread handle (the
// spinlocks) keeps the interface's null.
template <class L>
class KS_CAPABILITY("mutex") KSGenericMutexOver : public KSGenericMutex {
 public:
  // The inner lock stands for this one: the analysis follows the outer name.
  void Lock() KS_ACQUIRE() KS_NO_THREAD_SAFETY_ANALYSIS override { fLock.Lock(); }
  void Unlock() KS_RELEASE() KS_NO_THREAD_SAFETY_ANALYSIS override { fLock.Unlock(); }
  bool TryLock() KS_TRY_ACQUIRE(true) KS_NO_THREAD_SAFETY_ANALYSIS override {
    return fLock.TryLock();
  }
  pthread_mutex_t* GetPThreadMutexHandle() override {
    if constexpr (requires(L& l) { l.GetPThreadMutexHandle(); })
      return fLock.GetPThreadMutexHandle();
    else
      return nullptr;
  }

 private:
  L fLock;
};

class KS_CAPABILITY("mutex") KSGenericNonRecursiveMutex
    : public KSGenericMutexOver<KSNonRecursiveMutex> {};
class KS_CAPABILITY("mutex") KSGenericRecursiveMutex : public KSGenericMutexOver<KSRecursiveMutex> {
};
class KS_CAPABILITY("mutex") KSGenericNonRecursiveSpinlock
    : public KSGenericMutexOver<KSNonRecursiveSpinlock> {};
class KS_CAPABILITY("mutex") KSGenericRecursiveSpinlock
    : public KSGenericMutexOver<KSRecursiveSpinlock> {};

// Holds a KSGenericMutex for the lifetime of the locker.
class KS_SCOPED_CAPABILITY KSGenericBlockLocker {
 public:
  explicit KSGenericBlockLocker(KSGenericMutex* mutex) KS_ACQUIRE(mutex)
      KS_NO_THREAD_SAFETY_ANALYSIS : fMutex(mutex) {
    if (fMutex) fMutex->Lock();
  }
  explicit KSGenericBlockLocker(const Ptr<KSGenericMutex>& mutex) KS_ACQUIRE(mutex.Get())
      KS_NO_THREAD_SAFETY_ANALYSIS : fMutex(mutex) {
    if (fMutex) fMutex->Lock();
  }
  ~KSGenericBlockLocker() KS_RELEASE() KS_NO_THREAD_SAFETY_ANALYSIS {
    if (fMutex) fMutex->Unlock();
    fMutex.SetToNull();
  }
  KSGenericBlockLocker(const KSGenericBlockLocker&) = delete;
  KSGenericBlockLocker& operator=(const KSGenericBlockLocker&) = delete;

 private:
  Ptr<KSGenericMutex> fMutex;
};

}  // namespace kestrel
