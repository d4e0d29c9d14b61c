// The base of every class of the object layer: an intrusive atomic reference count,
// an OnZero hook that decides what happens when the count reaches zero, and optional
// weak pointers; plus the counted pointer Ptr that shares such objects.
//
// An object learns at construction whether it lies on the heap (see Init). Only heap
// objects start at count 0 and can be destroyed by their last Ptr; members, statics
// and locals start at 100, so counted pointers to them may be taken and dropped freely.
#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <new>
#include <string>

#include "objects/KSSpinlock.h"

namespace kestrel {

class KSObject;
class KSWeakPtrProxy;

enum EAllowWeakPtrs { kWeakPtrsNotAllowed = 0, kWeakPtrsAllowed = 1 };

// The two operations Ptr applies to the KSObject part of T.
template <class T>
struct DefaultPtrTraits {
  static void Ref(const T* p);
  static int Unref(const T* p);
};

// Tag for adopting a reference that the caller already took.
struct KSAdoptRef_t {};
inline constexpr KSAdoptRef_t kAdoptRef{};

// A counted pointer. Every Ptr owns exactly one reference on its object and guards
// itself with a spinlock, so one Ptr object may be copied, assigned and cleared from
// several threads at once (its destruction must not race with other uses).
template <class T, class Traits = DefaultPtrTraits<T>>
class Ptr {
 public:
  Ptr() = default;
  Ptr(std::nullptr_t) {}
  Ptr(T* p) : fPtr(p) {
    if (p) Traits::Ref(p);
  }
  Ptr(T* p, KSAdoptRef_t) : fPtr(p) {}
  Ptr(const Ptr& o) : fPtr(o.TakeRefCopy()) {}
  template <class U, class UT>
    requires std::convertible_to<U*, T*>
  Ptr(const Ptr<U, UT>& o) : fPtr(o.TakeRefCopy()) {}
  Ptr(Ptr&& o) noexcept : fPtr(o.TakeOut()) {}
  ~Ptr() {
    // Nobody else may use a Ptr that is being destroyed: no lock.
    T* p = fPtr.load(std::memory_order_relaxed);
    fPtr.store(nullptr, std::memory_order_relaxed);
    if (p) Traits::Unref(p);
  }

  Ptr& operator=(const Ptr& o) {
    Exchange(o.TakeRefCopy());
    return *this;
  }
  template <class U, class UT>
    requires std::convertible_to<U*, T*>
  Ptr& operator=(const Ptr<U, UT>& o) {
    Exchange(o.TakeRefCopy());
    return *this;
  }
  Ptr& operator=(Ptr&& o) noexcept {
    if (&o != this) Exchange(o.TakeOut());
    return *this;
  }
  Ptr& operator=(T* p) {
    if (p) Traits::Ref(p);
    Exchange(p);
    return *this;
  }
  Ptr& operator=(std::nullptr_t) {
    SetToNull();
    return *this;
  }

  void SetToNull() { Exchange(nullptr); }

  // The raw pointer with one reference taken for the caller (null when empty).
  T* GetPtrWithRef() const { return TakeRefCopy(); }

  T* Get() const { return fPtr.load(std::memory_order_acquire); }
  T* operator->() const { return Get(); }
  T& operator*() const { return *Get(); }
  operator T*() const { return Get(); }
  bool IsNull() const { return Get() == nullptr; }

 private:
  template <class, class>
  friend class Ptr;

  T* TakeRefCopy() const {
    KSSpinlockScope<KSNonRecursiveSpinlock> hold(fLock);
    T* p = fPtr.load(std::memory_order_relaxed);
    if (p) Traits::Ref(p);
    return p;
  }
  T* TakeOut() {
    KSSpinlockScope<KSNonRecursiveSpinlock> hold(fLock);
    T* p = fPtr.load(std::memory_order_relaxed);
    fPtr.store(nullptr, std::memory_order_relaxed);
    return p;
  }
  // Stores n (whose reference the caller owns) and releases the old value outside the
  // lock: releasing may run OnZero, which may take other locks.
  void Exchange(T* n) {
    T* old;
    {
      KSSpinlockScope<KSNonRecursiveSpinlock> hold(fLock);
      old = fPtr.load(std::memory_order_relaxed);
      fPtr.store(n, std::memory_order_release);
    }
    if (old) Traits::Unref(old);
  }

  mutable KSNonRecursiveSpinlock fLock;
  std::atomic<T*> fPtr{nullptr};
};

class KSObject {
 public:
  // Records the block on the calling thread, so that the object's Init can tell that
  // it is the object this block was allocated for.
  static void* operator new(std::size_t size);
  static void* operator new(std::size_t size, void* where) noexcept { return where; }
  static void operator delete(void* p) noexcept;
  static void operator delete(void*, void*) noexcept {}

  explicit KSObject(EAllowWeakPtrs allow = kWeakPtrsNotAllowed);
  // A copy is a new object with a count of its own.
  KSObject(const KSObject& other);
  KSObject& operator=(const KSObject&) { return *this; }

  virtual ~KSObject();
  // Called when the count has reached zero; the default deletes the object. Pools
  // override it to take the object back.
  virtual void OnZero() const;
  virtual int AsInt() const;
  virtual std::string AsString() const;
  virtual double AsFloat() const;
  virtual void PrettyToStream(std::ostream& out, int indent) const;

  // Classifies the object (heap or not), allows OnZero and sets up weak pointers.
  void Init(EAllowWeakPtrs allow);

  void Ref() const { fRefCount.fetch_add(1, std::memory_order_relaxed); }
  // Returns the new count; may run OnZero.
  int Unref() const;
  // Takes a reference only while the count is above zero: an object whose count
  // reached zero is on its way to OnZero and must not be revived.
  bool RefIfAlive() const;
  int GetRefCount() const { return fRefCount.load(std::memory_order_relaxed); }

  void SetPermissionToCallOnZero(bool allowed) const;
  bool GetPermissionToCallOnZero() const;
  bool GetWeakPtrsAllowed() const;

  // A counted copy of the weak-pointer proxy (empty without weak pointers).
  Ptr<KSWeakPtrProxy> GetWeakPtrProxy() const;

  static thread_local void* fLastAlloc;
  static thread_local std::size_t fLastAllocSize;

 private:
  enum : uint8_t { kFlagMayCallOnZero = 1, kFlagWeakPtrsAllowed = 2 };

  mutable std::atomic<int32_t> fRefCount{0};
  mutable std::atomic<uint8_t> fFlags{0};
  mutable Ptr<KSWeakPtrProxy> fWeakProxy;
};

// Shared by a weak-pointer target and all weak pointers bound to it; outlives the
// target so that late weak pointers can still learn that it is gone.
class KSWeakPtrProxy : public KSObject {
 public:
  KSWeakPtrProxy() : KSObject(kWeakPtrsNotAllowed) {}
  // The caller holds the proxy lock.
  void IndicateObjectDeleteUnlocked() KS_REQUIRES(fLock) { fObjectDeleted = true; }
  bool IsObjectDeletedUnlocked() const KS_REQUIRES(fLock) { return fObjectDeleted; }
  KSNonRecursiveSpinlock& GetLock() const KS_RETURN_CAPABILITY(fLock) { return fLock; }

 private:
  mutable KSNonRecursiveSpinlock fLock;
  bool fObjectDeleted KS_GUARDED_BY(fLock) = false;
};

// Keeps OnZero from running while a constructor hands `this` to temporary counted
// pointers. Ending the scope does not call OnZero.
class KSInhibitOnZero_Scope {
 public:
  explicit KSInhibitOnZero_Scope(const KSObject* object) : fObject(object) {
    if (fObject) fObject->SetPermissionToCallOnZero(false);
  }
  ~KSInhibitOnZero_Scope() {
    if (fObject) fObject->SetPermissionToCallOnZero(true);
  }
  KSInhibitOnZero_Scope(const KSInhibitOnZero_Scope&) = delete;
  KSInhibitOnZero_Scope& operator=(const KSInhibitOnZero_Scope&) = delete;

 private:
  const KSObject* fObject;
};

template <class T>
void DefaultPtrTraits<T>::Ref(const T* p) {
  static_cast<const KSObject*>(p)->Ref();
}

template <class T>
int DefaultPtrTraits<T>::Unref(const T* p) {
  return static_cast<const KSObject*>(p)->Unref();
}

}  // namespace kestrel
