/*
 * Keeps a rectangle and the eight border windows around it in step. Creation computes the part
 * rectangles and makes the windows from them; a plain button 1 press on a part then starts a drag,
 * and motion changes only the stored area and part records. CommitPosition sends the result to the
 * X server, so several motions between two commits cost one round of window changes.
 */
#include "Rec/caprec/KSRecAreaFrame.h"

#include <algorithm>

#include "Rec/caprec/KSXWindowUtils.h"

namespace kestrel {

KSRecAreaFrame::KSRecAreaFrame(const XRectangle& area, unsigned long color) : fArea(area), fColor(color) {}

// Clamping happens in long, before the narrowing casts: an x of 40000 becomes 32767 instead of
// wrapping to -25536.
void KSRecAreaFrame::SetArea(long x, long y, long width, long height) {
  fArea.x = short(std::clamp(x, -32768L, 32767L));
  fArea.y = short(std::clamp(y, -32768L, 32767L));
  fArea.width = (unsigned short)std::clamp(width, 1L, 65535L);
  fArea.height = (unsigned short)std::clamp(height, 1L, 65535L);
}

// For an area of 200 × 50 at 100,100 the top side is 204 × 2 at 98,98 and the top-left corner 8 ×
// 8 at 92,92. The two overlap by 2 × 2 pixels, where the corner lies on top because corners come
// later in the array and so are created and raised later.
void KSRecAreaFrame::SetCoords() {
  const int X = fArea.x, Y = fArea.y, W = fArea.width, H = fArea.height, t = fThickness, c = kCornerSize;
  const int rects[kPartCount][4] = {
      {X - t, Y - t, W + 2 * t, t},  // top
      {X - t, Y - t, t, H + 2 * t},  // left
      {X + W, Y - t, t, H + 2 * t},  // right
      {X - t, Y + H, W + 2 * t, t},  // bottom
      {X - c, Y - c, c, c},          // top-left
      {X + W, Y - c, c, c},          // top-right
      {X + W, Y + H, c, c},          // bottom-right
      {X - c, Y + H, c, c},          // bottom-left
  };
  for (int i = 0; i < kPartCount; ++i) {
    fParts[i].x = rects[i][0];
    fParts[i].y = rects[i][1];
    fParts[i].width = rects[i][2];
    fParts[i].height = rects[i][3];
  }
  fChanged = true;
}

void KSRecAreaFrame::Move(int dx, int dy) {
  const int oldX = fArea.x, oldY = fArea.y;
  SetArea(long(fArea.x) + dx, long(fArea.y) + dy, fArea.width, fArea.height);
  // What the 16 bits let through.
  dx = fArea.x - oldX;
  dy = fArea.y - oldY;
  // The parts shift by the clamped step, or they would drift from the area: at x 32760 a dx of 20
  // moves both by 7.
  for (PartRec& part : fParts) {
    part.x += dx;
    part.y += dy;
  }
  fChanged = true;
}

// Moves the two edges that meet in the corner and leaves the other two in place. With left 100 and
// right 300, dragging a left corner by 250 gives left 299 and a width of 1.
void KSRecAreaFrame::DragCorner(int part, int dx, int dy) {
  long left = fArea.x, top = fArea.y, right = left + fArea.width, bottom = top + fArea.height;
  const bool movesLeft = part == 4 || part == 7, movesTop = part == 4 || part == 5;
  if (movesLeft)
    left = std::min(left + dx, right - 1);
  else
    right = std::max(right + dx, left + 1);
  if (movesTop)
    top = std::min(top + dy, bottom - 1);
  else
    bottom = std::max(bottom + dy, top + 1);
  SetArea(left, top, right - left, bottom - top);
  SetCoords();
}

int KSRecAreaFrame::GetWindowID(Window window) const {
  // A part without a mirror window stores 0 as its second window, so a zero argument would match
  // it.
  if (!window) return -1;
  for (int i = 0; i < fPartCount; ++i)
    if (fParts[i].window == window || fParts[i].secondWindow == window) return i;
  return -1;
}

void KSRecAreaFrame::CreateInternal() {
  Display* display = GetXlibDisplay();
  KSXWindowUtils_GetScreenNumOfWindow(display, fParentWindow, &fScreenNum);
  SetCoords();
  XSetWindowAttributes attributes{};
  attributes.background_pixel = fColor;
  attributes.override_redirect = True;
  attributes.save_under = True;
  attributes.event_mask = ButtonPressMask | ButtonReleaseMask | Button1MotionMask;
  const unsigned long mask = CWBackPixel | CWOverrideRedirect | CWSaveUnder | CWEventMask;
  for (PartRec& part : fParts) {
    part.window = XCreateWindow(display, fParentWindow, part.x, part.y, part.width, part.height, 0, CopyFromParent,
                                InputOutput, CopyFromParent, mask, &attributes);
    if (fSecondParentWindow)
      part.secondWindow = XCreateWindow(display, fSecondParentWindow, part.x, part.y, part.width, part.height, 0,
                                        CopyFromParent, InputOutput, CopyFromParent, mask, &attributes);
  }
  // Until this is set, Show, Hide, CommitPosition and GetWindowID loop over no parts, so calling
  // them before creation does nothing.
  fPartCount = kPartCount;
  XSync(display, False);
  // The windows already stand where the area is.
  fChanged = false;
}

void KSRecAreaFrame::Show() {
  for (int i = 0; i < fPartCount; ++i) {
    XMapRaised(GetXlibDisplay(), fParts[i].window);
    if (fParts[i].secondWindow) XMapRaised(GetXlibDisplay(), fParts[i].secondWindow);
  }
}

void KSRecAreaFrame::Hide() {
  for (int i = 0; i < fPartCount; ++i) {
    XUnmapWindow(GetXlibDisplay(), fParts[i].window);
    if (fParts[i].secondWindow) XUnmapWindow(GetXlibDisplay(), fParts[i].secondWindow);
  }
}

void KSRecAreaFrame::CommitPosition() {
  if (!fChanged) return;
  for (int i = 0; i < fPartCount; ++i) {
    XWindowChanges changes{};
    changes.x = fParts[i].x;
    changes.y = fParts[i].y;
    changes.width = fParts[i].width;
    changes.height = fParts[i].height;
    const unsigned mask = CWX | CWY | CWWidth | CWHeight;
    XConfigureWindow(GetXlibDisplay(), fParts[i].window, mask, &changes);
    if (fParts[i].secondWindow) XConfigureWindow(GetXlibDisplay(), fParts[i].secondWindow, mask, &changes);
  }
  IndicatePosChange();
  fChanged = false;
}

void KSRecAreaFrame::ProcessEvent(XEvent* event) {
  switch (event->type) {
    case ButtonPress:
      if (GetWindowID(event->xbutton.window) >= 0 && KSIsPlainButton1Press(event->xbutton)) {
        fDragging = true;
        // Root coordinates are used because the windows themselves move during the drag, which
        // would shift window-relative ones.
        fLastX = event->xbutton.x_root;
        fLastY = event->xbutton.y_root;
      }
      break;
    case MotionNotify: {
      if (!fDragging) break;
      // The X server's implicit grab keeps reporting motion to the window that was pressed, so the
      // part stays the same for the whole drag.
      const int part = GetWindowID(event->xmotion.window);
      if (fLocked || part < 0) break;
      const int dx = event->xmotion.x_root - fLastX, dy = event->xmotion.y_root - fLastY;
      if (part < 4)
        Move(dx, dy);
      else
        DragCorner(part, dx, dy);
      fLastX = event->xmotion.x_root;
      fLastY = event->xmotion.y_root;
      break;
    }
    case ButtonRelease:
      if (fDragging && event->xbutton.button == Button1) fDragging = false;
      break;
  }
}

}  // namespace kestrel
