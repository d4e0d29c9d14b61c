// Running the GUI's own loop inside a test program: events go through the GUI's
// dispatch, timers and work procedures run, and a heartbeat timer keeps every wait
// short.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Play/MotifUI/Brant.h"
#include "Play/MotifUI/BrantControl.h"
#include "Play/MotifUI/BrantDialogs.h"
#include "objects/KSTime.h"

namespace gui_test {

// The dialog of screen 0, and the text of the GUI's last message.
inline kestrel::BrantDialog* Dialog0() { return kestrel::BrantDialogs_GetDialogForScreen(0); }
inline std::string Message() { return kestrel::Bc_GetMessageText(kestrel::BrantControl_LastMessage()); }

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

// Starts the GUI in this program on $DISPLAY with the recording side off and the given
// extra resources (-xrm), then shows the dialog of screen 0 at the origin.
inline void StartGuiWithDialog(const std::vector<std::string>& resources) {
  static std::vector<std::string> words;
  static std::vector<char*> argv;
  static char* envp[] = {nullptr};
  words = {"krel-gui", "-xrm", "krel.rec.enabled: False"};
  for (const auto& r : resources) {
    words.push_back("-xrm");
    words.push_back(r);
  }
  words.push_back("--dont-open-dialog");
  argv.clear();
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  kestrel::Brant_Start((int)words.size(), argv.data(), envp);
  StartHeartbeat();
  kestrel::BrantControl_ShowDialogByExternalRequest(0, 0, 0);
  PumpFor(300);
}

}  // namespace gui_test
