// Stand-in widgets (see KSCapRecWidgets.h); deleted when the widget kit lands.
#include "Rec/caprec/KSCapRecWidgets.h"

namespace kestrel {

KSScreenWidget::KSScreenWidget(Display* display, Window root, Window frameBufferWindow)
    : fDisplay(display), fRoot(root), fFrameBufferWindow(frameBufferWindow) {}

KSRecAreaFrame::KSRecAreaFrame(KSScreenWidget* parent, int x, int y, int width, int height, int screen,
                               unsigned long)
    : fParent(parent), fX(x), fY(y), fWidth(width), fHeight(height), fScreen(screen) {}
void KSRecAreaFrame::ProcessEvent(XEvent*) {}
void KSRecAreaFrame::CommitPosition() {}
void KSRecAreaFrame::Show() {}
void KSRecAreaFrame::Hide() {}
void KSRecAreaFrame::LockPosition() { fLocked = true; }

KSToolbar::KSToolbar(KSScreenWidget* parent, KSRecAreaFrame* frame, unsigned long, bool, bool, bool)
    : fParent(parent), fFrame(frame) {}
void KSToolbar::ProcessEvent(XEvent*) {}
void KSToolbar::CommitPosition() {}
void KSToolbar::Show() {}
void KSToolbar::Hide() {}
void KSToolbar::NotifyFramePosChange() {}
void KSToolbar::NotifyRecordingStarted() {}
void KSToolbar::NotifyRecordingStopped() {}
void KSToolbar::NotifyRecordingPaused() {}
void KSToolbar::NotifyRecordingRestartedAfterPause() {}
void KSToolbar::NotifySoundRecordingStarted() {}
void KSToolbar::NotifySoundRecordingStopped() {}
void KSToolbar::NotifyReclevel(float, float) {}
void KSToolbar::NextRecAnim() {}
void KSToolbar::NextPlayAnim() {}
void KSToolbar::NextPauseAnim() {}

int KSXWindowUtils_GetAbsPosOfWindow(Display* display, Window window, int* x, int* y, int* width, int* height,
                                     int* screen) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(display, window, &a)) return 1;
  if (!a.root || !a.screen) return 2;
  Window child;
  int ax = 0, ay = 0;
  if (!XTranslateCoordinates(display, window, a.root, 0, 0, &ax, &ay, &child)) return 2;
  *x = ax;
  *y = ay;
  *width = a.width;
  *height = a.height;
  *screen = XScreenNumberOfScreen(a.screen);
  return 0;
}

}  // namespace kestrel
