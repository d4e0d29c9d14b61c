// Running the GUI's own loop inside a test program: events go through the GUI's
// dispatch, timers and work procedures run, and a heartbeat timer keeps every wait
// short.
#pragma once

#include <Xm/Xm.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Play/MotifUI/Brant.h"
#include "Play/MotifUI/BrantControl.h"
#include "Play/MotifUI/BrantDialogs.h"
#include "objects/KSTime.h"
#include "support/TestSupport.h"

namespace gui_test {

// The dialog of screen 0, and the text of the GUI's last message.
inline kestrel::BrantDialog* Dialog0() { return kestrel::BrantDialogs_GetDialogForScreen(0); }
inline std::string Message() { return kestrel::Bc_GetMessageText(kestrel::BrantControl_LastMessage()); }

// The text of a compound-string resource of a widget: a label's text, or with
// XmNlistLabelString the label above a selection dialog's list.
inline std::string LabelText(Widget w, const char* resource = XmNlabelString) {
  XmString s = nullptr;
  XtVaGetValues(w, resource, &s, NULL);
  if (!s) return "";
  char* text = (char*)XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL);
  XmStringFree(s);
  std::string result = text ? text : "";
  XtFree(text);
  return result;
}

// Whether a status text is the quoted path followed by rest (which begins with the
// closing quote), the path whole or with its middle given way to "..." as a narrow
// status line shows it.
inline bool ShowsPathCauseAndMessage(const std::string& shown, const std::string& path, const std::string& rest) {
  if (shown.size() < rest.size() + 1 || shown[0] != '"' || shown.compare(shown.size() - rest.size(), rest.size(), rest))
    return false;
  const std::string middle = shown.substr(1, shown.size() - rest.size() - 1);
  if (middle == path) return true;
  const size_t dots = middle.find("...");
  if (dots == std::string::npos) return false;
  const std::string head = middle.substr(0, dots), tail = middle.substr(dots + 3);
  return head.size() + tail.size() < path.size() && path.compare(0, head.size(), head) == 0 &&
         path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether a shell's window is on the screen.
inline bool Viewable(Widget shell) {
  XWindowAttributes a;
  return XtIsRealized(shell) && XGetWindowAttributes(XtDisplay(shell), XtWindow(shell), &a) &&
         a.map_state == IsViewable;
}

// Standard error of this process into a file while the object lives.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& path) : fPath(path) {
    fflush(stderr);
    fSaved = dup(2);
    int f = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(f, 2);
    close(f);
  }
  ~StderrCapture() {
    fflush(stderr);
    dup2(fSaved, 2);
    close(fSaved);
  }
  std::string Text() const {
    fflush(stderr);
    return krel_test::ReadFile(fPath);
  }

 private:
  std::string fPath;
  int fSaved;
};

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
