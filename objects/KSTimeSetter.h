// The clock behind Time::Now_10msecFastThreadSafe: one thread per process that
// refreshes a cached time every 5 ms. It is never stopped.
#pragma once

#include <atomic>
#include <cstdint>

#include "objects/KSSingleton.h"
#include "objects/KSThread.h"

namespace kestrel {

class KSTimeSetter : public KSThread, public Singleton<KSTimeSetter> {
 public:
  KSTimeSetter();
  ~KSTimeSetter() override;
  void ThreadFunction() override;

  // Microseconds since the epoch.
  int64_t GetCachedUsecs() const { return fCachedUsecs.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> fCachedUsecs{0};
};

}  // namespace kestrel
