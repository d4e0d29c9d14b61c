// What the capture recorder needs of its widgets: the screen widget, the frame round the
// recording area and the toolbar, with the hooks the application overrides.
//
// The screen widget and the frame are the kit's (KSWidget.h, KSRecAreaFrame.h). The
// toolbar is still a stand-in: nothing is drawn, no window is created, no event is
// consumed. Only KSCapRecWidgetsStandIn.cpp implements it.
#pragma once

#include <X11/Xlib.h>

#include "Rec/caprec/KSRecAreaFrame.h"
#include "Rec/caprec/KSWidget.h"
#include "Rec/caprec/KSXWindowUtils.h"
#include "objects/KSObject.h"

namespace kestrel {

class KSToolbar : public KSObject {
 public:
  KSToolbar(KSScreenWidget* parent, KSRecAreaFrame* frame, unsigned long background, bool useShape,
            bool showPlay, bool showLoad);
  // Hooks of the buttons.
  virtual void IndicateRecordPressed() {}
  virtual void IndicatePlayPressed() {}
  virtual void IndicateStartOfRecPausePressed() {}
  virtual void IndicateEndOfRecPausePressed() {}
  virtual void IndicateStartOfPlayPausePressed() {}
  virtual void IndicateEndOfPlayPausePressed() {}
  virtual void IndicateStopPressed() {}
  virtual void IndicateQuitPressed() {}

  void ProcessEvent(XEvent* event);
  void CommitPosition();
  void Show();
  void Hide();
  void NotifyFramePosChange();
  void NotifyRecordingStarted();
  void NotifyRecordingStopped();
  void NotifyRecordingPaused();
  void NotifyRecordingRestartedAfterPause();
  void NotifySoundRecordingStarted();
  void NotifySoundRecordingStopped();
  void NotifyReclevel(float levelDb, float overdrive);
  void NextRecAnim();
  void NextPlayAnim();
  void NextPauseAnim();

 private:
  Ptr<KSScreenWidget> fParent;
  Ptr<KSRecAreaFrame> fFrame;
};

// The kit's query of a window's absolute position, with the area as plain ints.
int KSXWindowUtils_GetAbsPosOfWindow(Display* display, Window window, int* x, int* y, int* width, int* height,
                                     int* screen);

}  // namespace kestrel
