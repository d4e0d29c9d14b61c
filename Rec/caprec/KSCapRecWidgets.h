// What the capture recorder needs of its widgets: the screen widget, the frame round the
// recording area and the toolbar, with the hooks the application overrides.
//
// The screen widget is the kit's (KSWidget.h). The frame and the toolbar are still
// stand-ins: the frame keeps the area the command line gave and never moves; nothing is
// drawn, no window is created, no event is consumed. Only KSCapRecWidgetsStandIn.cpp
// implements these two classes.
#pragma once

#include <X11/Xlib.h>

#include "Rec/caprec/KSWidget.h"
#include "Rec/caprec/KSXWindowUtils.h"
#include "objects/KSObject.h"

namespace kestrel {

class KSRecAreaFrame : public KSObject {
 public:
  KSRecAreaFrame(KSScreenWidget* parent, int x, int y, int width, int height, int screen, unsigned long color);
  virtual void IndicatePosChange() {}
  void ProcessEvent(XEvent* event);
  void CommitPosition();
  void Show();
  void Hide();
  void LockPosition();
  int GetX() const { return fX; }
  int GetY() const { return fY; }
  int GetWidth() const { return fWidth; }
  int GetHeight() const { return fHeight; }
  int GetScreen() const { return fScreen; }

 private:
  Ptr<KSScreenWidget> fParent;
  int fX, fY, fWidth, fHeight, fScreen;
  bool fLocked = false;
};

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
