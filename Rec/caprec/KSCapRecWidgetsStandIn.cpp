// Stand-in widgets (see KSCapRecWidgets.h); deleted when the widget kit lands.
#include "Rec/caprec/KSCapRecWidgets.h"

namespace kestrel {

// Holds the parent and the frame through Ptr members; the background and the three flags have no
// effect.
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

// Widens the short fields of an XRectangle to the ints that callers use.
int KSXWindowUtils_GetAbsPosOfWindow(Display* display, Window window, int* x, int* y, int* width, int* height,
                                     int* screen) {
  XRectangle area;
  int s = 0;
  // The four arguments select the kit's overload; this function takes seven, so the call does not
  // recurse.
  const int r = KSXWindowUtils_GetAbsPosOfWindow(display, window, &s, &area);
  // On failure the kit's code is passed on and the caller's variables keep their old values.
  if (r != 0) return r;
  *x = area.x;
  *y = area.y;
  *width = area.width;
  *height = area.height;
  *screen = s;
  return 0;
}

}  // namespace kestrel
