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
class KSPThreadMutex {
 public:
  KSPThreadMutex() = default;
  KSPThreadMutex(const KSPThreadMutex&) = delete;
  KSPThreadMutex& operator=(const KSPThreadMutex&) = delete;

  void Lock() { fMutex.lock(); }
  void Unlock() { fMutex.unlock(); }
  bool TryLock() { return fMutex.try_lock(); }
  pthread_mutex_t* GetPThreadMutexHandle() { return fMutex.native_handle(); }

 private:
  M fMutex;
};

class KSNonRecursiveMutex : public KSPThreadMutex<std::mutex> {};
class KSRecursiveMutex : public KSPThreadMutex<std::recursive_mutex> {};

// RAII holder for the mutexes and spinlocks above.
template <class L>
class KSLockScope {
 public:
  explicit KSLockScope(L& lock) : fLock(lock) { fLock.Lock(); }
  ~KSLockScope() { fLock.Unlock(); }
  KSLockScope(const KSLockScope&) = delete;
  KSLockScope& operator=(const KSLockScope&) = delete;

 private:
  L& fLock;
};

class KSGenericMutex : public virtual KSObject {
 public:
  ~KSGenericMutex() override = default;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual bool TryLock() = 0;
  // Null for locks that conditions cannot wait with (the spinlocks).
  virtual pthread_mutex_t* GetPThreadMutexHandle() { return nullptr; }
};

// KSGenericMutex over one of the concrete locks; a lock without a pthread handle (the
// spinlocks) keeps the interface's null.
template <class L>
class KSGenericMutexOver : public KSGenericMutex {
 public:
  void Lock() override { fLock.Lock(); }
  void Unlock() override { fLock.Unlock(); }
  bool TryLock() override { return fLock.TryLock(); }
  pthread_mutex_t* GetPThreadMutexHandle() override {
    if constexpr (requires(L& l) { l.GetPThreadMutexHandle(); })
      return fLock.GetPThreadMutexHandle();
    else
      return nullptr;
  }

 private:
  L fLock;
};

class KSGenericNonRecursiveMutex : public KSGenericMutexOver<KSNonRecursiveMutex> {};
class KSGenericRecursiveMutex : public KSGenericMutexOver<KSRecursiveMutex> {};
class KSGenericNonRecursiveSpinlock : public KSGenericMutexOver<KSNonRecursiveSpinlock> {};
class KSGenericRecursiveSpinlock : public KSGenericMutexOver<KSRecursiveSpinlock> {};

// Holds a KSGenericMutex for the lifetime of the locker.
class KSGenericBlockLocker {
 public:
  explicit KSGenericBlockLocker(KSGenericMutex* mutex) : fMutex(mutex) {
    if (fMutex) fMutex->Lock();
  }
  explicit KSGenericBlockLocker(const Ptr<KSGenericMutex>& mutex) : fMutex(mutex) {
    if (fMutex) fMutex->Lock();
  }
  ~KSGenericBlockLocker() {
    if (fMutex) fMutex->Unlock();
    fMutex.SetToNull();
  }
  KSGenericBlockLocker(const KSGenericBlockLocker&) = delete;
  KSGenericBlockLocker& operator=(const KSGenericBlockLocker&) = delete;

 private:
  Ptr<KSGenericMutex> fMutex;
};

}  // namespace kestrel
