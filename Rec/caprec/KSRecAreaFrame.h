// The coloured frame just outside the screen area that will be recorded. The user moves
// the area by dragging a side and resizes it by dragging a corner, until the recording
// starts and LockPosition fixes it.
//
// The frame is eight small override-redirect windows with save-under (four sides, four
// 8 × 8 corners), so nothing is drawn inside the area and a drag only reconfigures
// windows. Drags change the area at once; the windows follow with CommitPosition, which
// the application calls after its event handling and which tells IndicatePosChange.
//
// The area always stays at least 1 × 1 and within the 16 bits of an XRectangle: a corner
// dragged past its opposite corner stops one pixel short of it instead of turning the
// size negative.
#pragma once

#include <X11/Xlib.h>

#include "Rec/caprec/KSWidget.h"

namespace kestrel {

class KSRecAreaFrame : public KSWidget {
 public:
  enum { kPartCount = 8, kCornerSize = 8 };

  KSRecAreaFrame(const XRectangle& area, unsigned long color);

  void Show() override;
  void Hide() override;
  void CommitPosition() override;
  void ProcessEvent(XEvent* event) override;
  void CreateInternal() override;
  // Told by CommitPosition after the windows moved.
  virtual void IndicatePosChange() {}

  XRectangle GetPosition() const { return fArea; }
  // The screen of the parent window, known once created.
  int GetScreenNum() const { return fScreenNum; }
  int GetThickness() const { return fThickness; }
  int GetX() const { return fArea.x; }
  int GetY() const { return fArea.y; }
  int GetWidth() const { return fArea.width; }
  int GetHeight() const { return fArea.height; }
  int GetScreen() const { return fScreenNum; }
  // From now on dragging neither moves nor resizes the area.
  void LockPosition() { fLocked = true; }
  // Moves the area and every part.
  void Move(int dx, int dy);
  // Recomputes the part rectangles from the area.
  void SetCoords();
  // The index of the part one of whose windows this is, or -1.
  int GetWindowID(Window window) const;

  struct PartRec {
    Window window = 0;
    Window secondWindow = 0;
    int x = 0, y = 0, width = 0, height = 0;
  };
  // The parts in order: top, left, right and bottom side, then the corners top-left,
  // top-right, bottom-right and bottom-left. Valid after CreateInternal.
  const PartRec& GetPart(int i) const { return fParts[i]; }
  int GetPartCount() const { return fPartCount; }

 private:
  // Sets the area, cut to the 16 bits of an XRectangle and to at least 1 × 1.
  void SetArea(long x, long y, long width, long height);
  void DragCorner(int part, int dx, int dy);

  XRectangle fArea;
  unsigned long fColor;
  int fScreenNum = 0;
  int fThickness = 2;
  bool fLocked = false;
  bool fDragging = false;
  int fLastX = 0, fLastY = 0;
  bool fChanged = false;
  int fPartCount = 0;
  PartRec fParts[kPartCount];
};

}  // namespace kestrel
