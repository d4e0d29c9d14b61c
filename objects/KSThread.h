// A joinable thread object. A running thread holds one reference to its own object,
// so the object lives at least until ThreadFunction returns, even when every other
// counted pointer to it is gone.
#pragma once

#include <pthread.h>

#include "objects/KSCondition.h"
#include "objects/KSMutex.h"
#include "objects/KSObject.h"
#include "objects/KSTime.h"

namespace kestrel {

class KSThread : public virtual KSObject {
 public:
  KSThread() = default;
  // Joins a thread that nobody waited for; on the thread itself (it dropped the last
  // reference) the thread is detached instead, as it cannot join itself.
  ~KSThread() override;
  virtual void ThreadFunction() = 0;

  // False when already started or when the thread could not be created.
  bool Start();
  // Joins; false when not started or the join failed.
  bool Wait();
  // Joins until the deadline; on timeout the thread stays joinable for a later Wait.
  bool Wait(const Time& deadline);
  // Ends the calling thread (which must be this object's thread).
  [[noreturn]] void Exit();
  bool IsStarted() const;

  static void* InternalThreadFunction(void* object);
  static void InternalExitHandler(KSThread* object);

 private:
  mutable KSNonRecursiveMutex fMutex;
  pthread_t fThread KS_GUARDED_BY(fMutex){};
  bool fStarted KS_GUARDED_BY(fMutex) = false;
};

// A thread whose body loops on MayContinue and pauses with Delay, so that
// RequestToStop ends it promptly.
class KSStoppableThread : public KSThread {
 public:
  KSStoppableThread() = default;
  ~KSStoppableThread() override = default;

  bool MayContinue() const { return !fStopRequest.IsSet(); }
  // True when d passed without a stop request; false as soon as one is made.
  bool Delay(const TimeDiff& d) const { return !fStopRequest.Wait(d); }
  void RequestToStop() { fStopRequest.Set(true); }

 private:
  KSCondition fStopRequest;
};

}  // namespace kestrel
