// A process-wide instance of T, created on first use and replaceable: after
// ResetInstance the next GetInstance creates a new one, while the old instance lives on
// as long as counted pointers to it remain. T derives from Singleton<T>.
#pragma once

#include "objects/KSMutex.h"
#include "objects/KSObject.h"

namespace kestrel {

template <class T>
class Singleton : public virtual KSObject {
 public:
  ~Singleton() override = default;

  // The caller gets no reference of its own.
  static T* GetInstance() {
    if (T* p = fInstance.Get()) return p;
    {
      KSLockScope<KSNonRecursiveMutex> hold(fMutex);
      if (fInstance.IsNull()) {
        Ptr<T> created(new T);
        fInstance = created;
      }
    }
    return fInstance.Get();
  }

  static void ResetInstance() { fInstance.SetToNull(); }

 protected:
  Singleton() = default;

 private:
  static inline Ptr<T> fInstance;
  static inline KSNonRecursiveMutex fMutex;
};

}  // namespace kestrel
