// A window that must stay above the replayed windows is raised again and again: the
// player restacks its screen windows while it replays, and nothing else would bring the
// GUI's window back on top. One Xt time-out that calls a raise function and re-arms
// itself with the same interval.
//
// Threads: the Xt main loop only.
#pragma once

#include <X11/Intrinsic.h>

#include "objects/KSTime.h"

namespace kestrel {

// The interval in milliseconds: 1000 when it does not fit or is negative, 1 when zero.
unsigned long BrantRaiseTimer_IntervalMsecs(TimeDiff interval);

class BrantRaiseTimer {
 public:
  using RaiseFunction = void (*)(void* target);
  BrantRaiseTimer(RaiseFunction raise, void* target) : fRaise(raise), fTarget(target) {}
  ~BrantRaiseTimer() { Stop(); }
  BrantRaiseTimer(const BrantRaiseTimer&) = delete;
  BrantRaiseTimer& operator=(const BrantRaiseTimer&) = delete;

  // Removes a running timer, raises at once and arms the timer.
  void Start(XtAppContext app, TimeDiff interval);
  // Removes the timer; the target is not raised any more.
  void Stop();
  bool Running() const { return fId != 0; }
  unsigned long IntervalMsecs() const { return fMsecs; }

 private:
  static void Expired(XtPointer self, XtIntervalId* id);
  RaiseFunction fRaise;
  void* fTarget;
  XtAppContext fApp = nullptr;
  XtIntervalId fId = 0;
  unsigned long fMsecs = 0;
};

}  // namespace kestrel
