// A weak pointer: refers to an object without keeping it alive, and promotes to a
// counted pointer race-free against the object's last release. Works only on objects
// constructed with kWeakPtrsAllowed; for others it stays unbound.
#pragma once

#include "objects/KSObject.h"

namespace kestrel {

template <class T, class Traits = DefaultPtrTraits<T>>
class KSWeakPtr {
 public:
  KSWeakPtr() = default;
  template <class U, class UT>
    requires std::convertible_to<U*, T*>
  KSWeakPtr(const Ptr<U, UT>& target) {
    Ptr<T, Traits> held(target);
    Bind(held.Get());
  }
  KSWeakPtr(const KSWeakPtr& other) { other.CopyTo(fProxy, fPtr); }
  KSWeakPtr& operator=(const KSWeakPtr& other) {
    if (&other == this) return *this;
    Ptr<KSWeakPtrProxy> proxy;
    T* raw = nullptr;
    other.CopyTo(proxy, raw);
    KSSpinlockScope<KSNonRecursiveSpinlock> hold(fLock);
    fProxy = proxy;
    fPtr = raw;
    return *this;
  }

  template <class U, class UT>
    requires std::convertible_to<U*, T*>
  KSWeakPtr& operator=(const Ptr<U, UT>& target) {
    Ptr<T, Traits> held(target);
    Bind(held.Get());
    return *this;
  }
  // The caller guarantees that the object lives during the call. No counted copy is
  // taken here: on an object still at count 0 it would end in OnZero.
  KSWeakPtr& operator=(T* target) {
    Bind(target);
    return *this;
  }

  // Unbinds.
  void SetToNull() { Store(Ptr<KSWeakPtrProxy>(), nullptr); }

  // The promotion: a counted pointer to the target, empty when it is gone.
  operator Ptr<T, Traits>() const { return Promote(); }

  Ptr<T, Traits> Promote() const {
    Ptr<KSWeakPtrProxy> proxy;
    T* raw = nullptr;
    CopyTo(proxy, raw);
    if (!proxy || !raw) return Ptr<T, Traits>();
    Ptr<T, Traits> result;
    {
      KSSpinlockScope<KSNonRecursiveSpinlock> hold(proxy->GetLock());
      // An object whose count reached zero is being ended by its last Unref: never
      // revive it, or two releases could both decide to run OnZero.
      if (!proxy->IsObjectDeletedUnlocked() && static_cast<const KSObject*>(raw)->RefIfAlive())
        result = Ptr<T, Traits>(raw, kAdoptRef);
    }
    return result;
  }

  bool IsBound() const {
    KSSpinlockScope<KSNonRecursiveSpinlock> hold(fLock);
    return !fProxy.IsNull();
  }

 private:
  void Bind(T* target) {
    Ptr<KSWeakPtrProxy> proxy;
    if (target) proxy = static_cast<const KSObject*>(target)->GetWeakPtrProxy();
    if (proxy) {
      KSSpinlockScope<KSNonRecursiveSpinlock> hold(proxy->GetLock());
      if (!proxy->IsObjectDeletedUnlocked()) {
        Store(proxy, target);
        return;
      }
    }
    Store(Ptr<KSWeakPtrProxy>(), nullptr);
  }
  void Store(const Ptr<KSWeakPtrProxy>& proxy, T* raw) {
    Ptr<KSWeakPtrProxy> old;
    {
      KSSpinlockScope<KSNonRecursiveSpinlock> hold(fLock);
      old = std::move(fProxy);
      fProxy = proxy;
      fPtr = raw;
    }
    // old is released here, outside the weak lock.
  }
  void CopyTo(Ptr<KSWeakPtrProxy>& proxy, T*& raw) const {
    KSSpinlockScope<KSNonRecursiveSpinlock> hold(fLock);
    proxy = fProxy;
    raw = fPtr;
  }

  mutable KSNonRecursiveSpinlock fLock;
  Ptr<KSWeakPtrProxy> fProxy KS_GUARDED_BY(fLock);
  T* fPtr KS_GUARDED_BY(fLock) = nullptr;
};

}  // namespace kestrel
