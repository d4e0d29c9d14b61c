// Mutexes and the abstract lock interface that queues and conditions are built over.
// The mutexes expose their pthread handle so that KSGenericCondition can wait on them.
#pragma once

#include <pthread.h>

#include <mutex>

#include "objects/KSObject.h"
#include "objects/KSSpinlock.h"

namespace kestrel {

class KSNonRecursiveMutex {
 public:
  KSNonRecursiveMutex() = default;
  KSNonRecursiveMutex(const KSNonRecursiveMutex&) = delete;
  KSNonRecursiveMutex& operator=(const KSNonRecursiveMutex&) = delete;

  void Lock() { fMutex.lock(); }
  void Unlock() { fMutex.unlock(); }
  bool TryLock() { return fMutex.try_lock(); }
  pthread_mutex_t* GetPThreadMutexHandle() { return fMutex.native_handle(); }

 private:
  std::mutex fMutex;
};

class KSRecursiveMutex {
 public:
  KSRecursiveMutex() = default;
  KSRecursiveMutex(const KSRecursiveMutex&) = delete;
  KSRecursiveMutex& operator=(const KSRecursiveMutex&) = delete;

  void Lock() { fMutex.lock(); }
  void Unlock() { fMutex.unlock(); }
  bool TryLock() { return fMutex.try_lock(); }
  pthread_mutex_t* GetPThreadMutexHandle() { return fMutex.native_handle(); }

 private:
  std::recursive_mutex fMutex;
};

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

class KSGenericNonRecursiveMutex : public KSGenericMutex {
 public:
  void Lock() override { fLock.Lock(); }
  void Unlock() override { fLock.Unlock(); }
  bool TryLock() override { return fLock.TryLock(); }
  pthread_mutex_t* GetPThreadMutexHandle() override { return fLock.GetPThreadMutexHandle(); }

 private:
  KSNonRecursiveMutex fLock;
};

class KSGenericRecursiveMutex : public KSGenericMutex {
 public:
  void Lock() override { fLock.Lock(); }
  void Unlock() override { fLock.Unlock(); }
  bool TryLock() override { return fLock.TryLock(); }
  pthread_mutex_t* GetPThreadMutexHandle() override { return fLock.GetPThreadMutexHandle(); }

 private:
  KSRecursiveMutex fLock;
};

class KSGenericNonRecursiveSpinlock : public KSGenericMutex {
 public:
  void Lock() override { fLock.Lock(); }
  void Unlock() override { fLock.Unlock(); }
  bool TryLock() override { return fLock.TryLock(); }

 private:
  KSNonRecursiveSpinlock fLock;
};

class KSGenericRecursiveSpinlock : public KSGenericMutex {
 public:
  void Lock() override { fLock.Lock(); }
  void Unlock() override { fLock.Unlock(); }
  bool TryLock() override { return fLock.TryLock(); }

 private:
  KSRecursiveSpinlock fLock;
};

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
