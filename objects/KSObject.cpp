#include "objects/KSObject.h"

#include <cstdint>
#include <ios>
#include <ostream>

#include "base/KvAssert.h"
#include "objects/KSStringUtils.h"

namespace kestrel {

thread_local void* KSObject::fLastAlloc = nullptr;
thread_local std::size_t KSObject::fLastAllocSize = 0;

void* KSObject::operator new(std::size_t size) {
  void* p = ::operator new(size);
  fLastAlloc = p;
  fLastAllocSize = size;
  return p;
}

void KSObject::operator delete(void* p) noexcept {
  // A constructor that threw leaves its record pending; the block must not be taken
  // for a heap object's later.
  if (p == fLastAlloc) {
    fLastAlloc = nullptr;
    fLastAllocSize = 0;
  }
  ::operator delete(p);
}

KSObject::KSObject(EAllowWeakPtrs allow) { Init(allow); }

KSObject::KSObject(const KSObject& other)
    : KSObject(other.GetWeakPtrsAllowed() ? kWeakPtrsAllowed : kWeakPtrsNotAllowed) {}

KSObject::~KSObject() {
  // From now on every weak pointer to this object promotes to an empty pointer.
  Ptr<KSWeakPtrProxy> proxy = fWeakProxy;
  if (proxy) {
    KSSpinlockScope<KSNonRecursiveSpinlock> hold(proxy->GetLock());
    proxy->IndicateObjectDeleteUnlocked();
  }
  // fWeakProxy's own destructor releases this object's reference on the proxy.
}

void KSObject::OnZero() const { delete const_cast<KSObject*>(this); }

int KSObject::AsInt() const { return 0; }

std::string KSObject::AsString() const { return std::string(); }

double KSObject::AsFloat() const { return 0.0; }

void KSObject::PrettyToStream(std::ostream& out, int indent) const {
  std::ios::fmtflags saved = out.flags();
  out << stringUtils::Tabs(indent) << std::hex << reinterpret_cast<std::uintptr_t>(this) << '\n';
  out.flags(saved);
  out.flush();
}

void KSObject::Init(EAllowWeakPtrs allow) {
  // With virtual inheritance the KSObject part may lie anywhere in the block, hence
  // the range test. The allocated object's KSObject part is constructed before any of
  // its members, so it consumes the record and its embedded objects count as non-heap.
  auto self = reinterpret_cast<std::uintptr_t>(this);
  auto block = reinterpret_cast<std::uintptr_t>(fLastAlloc);
  if (fLastAlloc && self >= block && self < block + fLastAllocSize) {
    fLastAlloc = nullptr;
    fLastAllocSize = 0;
  } else {
    fRefCount.store(100, std::memory_order_relaxed);
  }

  uint8_t flags = kFlagMayCallOnZero;
  if (allow == kWeakPtrsAllowed) {
    Ptr<KSWeakPtrProxy> proxy(new KSWeakPtrProxy);
    fWeakProxy = proxy;
    flags |= kFlagWeakPtrsAllowed;
  }
  fFlags.store(flags, std::memory_order_release);
}

bool KSObject::RefIfAlive() const {
  int32_t n = fRefCount.load(std::memory_order_relaxed);
  while (n > 0) {
    if (fRefCount.compare_exchange_weak(n, n + 1, std::memory_order_acquire,
                                        std::memory_order_relaxed))
      return true;
  }
  return false;
}

int KSObject::Unref() const {
  int n = fRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  KSAssert(n >= 0, "a counted object is released more often than it was referenced");
  if (n > 0 || !GetPermissionToCallOnZero()) return n;

  Ptr<KSWeakPtrProxy> proxy = fWeakProxy;
  if (!proxy) {
    OnZero();
    return n;
  }
  {
    KSSpinlockScope<KSNonRecursiveSpinlock> hold(proxy->GetLock());
    // Something took a reference from a raw pointer meanwhile: not ours to end.
    if (fRefCount.load(std::memory_order_acquire) > 0) return n;
    proxy->IndicateObjectDeleteUnlocked();
    fWeakProxy.SetToNull();
    // A recycled object must not be reachable through its old weak pointers.
    fFlags.fetch_and(static_cast<uint8_t>(~kFlagWeakPtrsAllowed), std::memory_order_relaxed);
  }
  proxy.SetToNull();
  OnZero();
  return n;
}

void KSObject::SetPermissionToCallOnZero(bool allowed) const {
  if (allowed)
    fFlags.fetch_or(kFlagMayCallOnZero, std::memory_order_acq_rel);
  else
    fFlags.fetch_and(static_cast<uint8_t>(~kFlagMayCallOnZero), std::memory_order_acq_rel);
}

bool KSObject::GetPermissionToCallOnZero() const {
  return fFlags.load(std::memory_order_acquire) & kFlagMayCallOnZero;
}

bool KSObject::GetWeakPtrsAllowed() const {
  return fFlags.load(std::memory_order_acquire) & kFlagWeakPtrsAllowed;
}

Ptr<KSWeakPtrProxy> KSObject::GetWeakPtrProxy() const { return fWeakProxy; }

}  // namespace kestrel
