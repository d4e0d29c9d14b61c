#include "Rec/caprec/KSRecLevelDisplay.h"

namespace kestrel {

void KSRecLevelDisplay::SetPos(int x, int y) {
  fX = x;
  fY = y;
  fCommitted = false;
}

void KSRecLevelDisplay::SetSize(unsigned width, unsigned height) {
  fPendingWidth = width;
  fPendingHeight = height;
  fCommitted = false;
}

void KSRecLevelDisplay::SetOrientation(EOrientation orientation) {
  fPendingOrientation = orientation;
  fCommitted = false;
}

void KSRecLevelDisplay::SetRecLevelColors(unsigned long background, unsigned long level, unsigned long overdrive,
                                          unsigned long inactive) {
  fBackground = background;
  fLevelColor = level;
  fOverdriveColor = overdrive;
  fInactive = inactive;
}

void KSRecLevelDisplay::UpdateReclevel(float level, float overdriveShare) {
  fLevel = level;
  fOverdrive = overdriveShare;
  RefreshAll();
}

void KSRecLevelDisplay::Activate() {
  fActive = true;
  RefreshAll();
}

void KSRecLevelDisplay::Deactivate() {
  fActive = false;
  RefreshAll();
}

void KSRecLevelDisplay::RefreshAll() {
  Refresh(fWindow);
  Refresh(fSecondWindow);
}

void KSRecLevelDisplay::CreateInternal() {
  CommitPosition();
  Display* display = GetXlibDisplay();
  XSetWindowAttributes attributes{};
  attributes.background_pixel = fBackground;
  attributes.event_mask = ExposureMask;
  const unsigned long mask = CWBackPixel | CWEventMask;
  fWindow = XCreateWindow(display, fParentWindow, fX, fY, fWidth, fHeight, 0, CopyFromParent, InputOutput,
                          CopyFromParent, mask, &attributes);
  if (fSecondParentWindow)
    fSecondWindow = XCreateWindow(display, fSecondParentWindow, fX, fY, fWidth, fHeight, 0, CopyFromParent,
                                  InputOutput, CopyFromParent, mask, &attributes);
  XGCValues values{};
  values.foreground = fLevelColor;
  fGC = XCreateGC(display, fWindow, GCForeground, &values);
}

void KSRecLevelDisplay::Show() {
  for (Window w : {fWindow, fSecondWindow}) {
    if (!w) continue;
    XMapWindow(GetXlibDisplay(), w);
    Refresh(w);
  }
}

void KSRecLevelDisplay::Hide() {
  for (Window w : {fWindow, fSecondWindow})
    if (w) XUnmapWindow(GetXlibDisplay(), w);
}

void KSRecLevelDisplay::ProcessEvent(XEvent* event) {
  if (event->type != Expose) return;
  const Window w = event->xexpose.window;
  if (w && (w == fWindow || w == fSecondWindow)) Refresh(w);
}

void KSRecLevelDisplay::CommitPosition() {
  if (fCommitted) return;
  for (Window w : {fWindow, fSecondWindow})
    if (w) XMoveResizeWindow(GetXlibDisplay(), w, fX, fY, fPendingWidth, fPendingHeight);
  fWidth = fPendingWidth;
  fHeight = fPendingHeight;
  const bool turned = fOrientation != fPendingOrientation;
  fOrientation = fPendingOrientation;
  fCommitted = true;
  if (turned) RefreshAll();
}

void KSRecLevelDisplay::Refresh(Window window) {
  if (!window) return;
  CommitPosition();
  Display* display = GetXlibDisplay();
  const bool horizontal = fOrientation == kHorizontal;
  const int L = horizontal ? fWidth : fHeight;
  const int S = horizontal ? fHeight : fWidth;
  // The bar keeps 5 % of the long side free at each end and 20 % of the short side. The
  // factors just below 0.95 and 0.8 make the ends fall on whole pixels the same way for
  // every size (100 long: columns 5 to 94; 10 wide: rows 2 to 7).
  const int start = int(float(L) * 0.05f);
  const int end = int(double(L) * 0.9499999992549419);
  const int n = end + 1 - start;
  const int top = int(float(S) * 0.2f);
  const int thick = int(double(S) * 0.7999999970197678) + 1 - top;

  struct Fill {
    unsigned long color;
    int along, length;  // along the long side
    bool fromBottom;     // of a vertical meter: counted from its lower end
  };
  Fill fills[3];
  int count = 0;
  if (fActive) {
    const float ratio = (fLevel - fMinimum) / (fMaximum - fMinimum);
    int pos = int(float(start) + float(n) * ratio);
    if (pos < start) pos = start;
    if (pos > end) pos = end;
    const int split = int(float(pos) - float(pos - start) * fOverdrive);
    fills[count++] = {fOverdriveColor, split, pos - split, true};
    fills[count++] = {fLevelColor, start, split - start, true};
    fills[count++] = {fBackground, pos, L - pos, true};
  } else {
    fills[count++] = {fInactive, start, n, false};
  }
  for (int i = 0; i < count; ++i) {
    const Fill& f = fills[i];
    // An overdrive share outside 0..1 would give a negative length: nothing to draw.
    if (f.length <= 0 || thick <= 0) continue;
    XGCValues values{};
    values.foreground = f.color;
    XChangeGC(display, fGC, GCForeground, &values);
    if (horizontal)
      XFillRectangle(display, window, fGC, f.along, top, f.length, thick);
    else
      XFillRectangle(display, window, fGC, top, f.fromBottom ? L - f.along - f.length : f.along, thick, f.length);
  }
  XFlush(display);
}

}  // namespace kestrel
