// The periodic raise of the GUI's windows in front of the playback.
#include "Play/MotifUI/BrantRaiseTimer.h"

namespace kestrel {

unsigned long BrantRaiseTimer_IntervalMsecs(TimeDiff interval) {
  int overflow = 0;
  int32_t ms = KvTimeDiffToMsecs(interval.AsTimediff(), &overflow);
  if (overflow || ms < 0) return 1000;
  if (ms == 0) return 1;
  return (unsigned long)ms;
}

void BrantRaiseTimer::Start(XtAppContext app, TimeDiff interval) {
  Stop();
  fApp = app;
  fMsecs = BrantRaiseTimer_IntervalMsecs(interval);
  fRaise(fTarget);
  fId = XtAppAddTimeOut(fApp, fMsecs, Expired, this);
}

void BrantRaiseTimer::Stop() {
  if (fId) XtRemoveTimeOut(fId);
  fId = 0;
}

void BrantRaiseTimer::Expired(XtPointer self, XtIntervalId*) {
  auto* t = static_cast<BrantRaiseTimer*>(self);
  t->fId = 0;
  t->fRaise(t->fTarget);
  // Re-armed unless the raise function started the timer anew.
  if (!t->fId) t->fId = XtAppAddTimeOut(t->fApp, t->fMsecs, Expired, t);
}

}  // namespace kestrel
