// Running the GUI's own loop inside a test program: events go through the GUI's
// dispatch, timers and work procedures run, and a heartbeat timer keeps every wait
// short.
#pragma once

#include <functional>

#include "Play/MotifUI/Brant.h"
#include "objects/KSTime.h"

namespace gui_test {

inline void PumpOnce() {
  XtInputMask m = XtAppPending(kestrel::app_context);
  if (m & XtIMXEvent) {
    XEvent e;
    XtAppNextEvent(kestrel::app_context, &e);
    kestrel::Brant_DispatchEvent(&e);
  } else {
    XtAppProcessEvent(kestrel::app_context, XtIMTimer | XtIMAlternateInput);
  }
}

// Runs the loop for ms milliseconds, or until the condition holds.
inline void PumpFor(int ms, const std::function<bool()>& until = nullptr) {
  kestrel::Time end = kestrel::Time::Now_10msecFastThreadSafe() + kestrel::TimeDiff::Msecs(ms);
  while (kestrel::Time::Now_10msecFastThreadSafe() < end) {
    if (until && until()) return;
    PumpOnce();
  }
}

inline bool PumpUntil(const std::function<bool()>& condition, int timeoutMs = 15000) {
  PumpFor(timeoutMs, condition);
  return condition();
}

inline void StartHeartbeat() {
  static XtTimerCallbackProc beat = [](XtPointer, XtIntervalId*) {
    XtAppAddTimeOut(kestrel::app_context, 5, beat, nullptr);
  };
  XtAppAddTimeOut(kestrel::app_context, 5, beat, nullptr);
}

}  // namespace gui_test
