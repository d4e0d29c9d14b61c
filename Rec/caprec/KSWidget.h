// The base of the capture recorder's own widget kit: plain Xlib windows, no toolkit.
//
// A widget is constructed without windows, configured, and then Create(parent) makes
// its windows through the kind's CreateInternal. Every widget has up to two windows:
// one in its parent's window and a mirror in its parent's second window. At the top of
// every tree a KSScreenWidget stands for a screen: its window is the root window, its
// second window the composite overlay window when the display has one that differs from
// the root. A compositing manager draws the overlay above everything, so widgets that
// must stay visible there get their mirror; all position, size and picture changes go
// to both windows.
//
// Position, size and orientation changes stay in the widget and reach the server only
// with CommitPosition, so one pass of event handling costs one configure per window.
//
// A parent and its children hold each other by counted pointers: a tree lives until the
// program ends, which is what the recorder wants (widgets are never destroyed while it
// runs). Single-threaded: widgets are used from the application's event handling only.
#pragma once

#include <X11/Xlib.h>

#include <vector>

#include "Rec/caprec/KSDisplay.h"
#include "objects/KSObject.h"

namespace kestrel {

// 2 is used by the toolbar for "not laid out yet".
enum EOrientation { kVertical = 0, kHorizontal = 1, kOrientationNone = 2 };

class KSWidget : public KSObject {
 public:
  KSWidget() = default;
  ~KSWidget() override = default;

  // Everything here does nothing in the base; kinds override what they support.
  virtual void SetPos(int x, int y) {}
  virtual void SetSize(unsigned width, unsigned height) {}
  virtual void SetOrientation(EOrientation orientation) {}
  virtual void Show() {}
  virtual void Hide() {}
  // The picture behind this widget's children (for composing unshaped buttons), or None.
  virtual Pixmap GetBackgroundAsPixmap() const { return None; }
  virtual void CommitPosition() {}
  virtual void ProcessEvent(XEvent* event) {}
  // Makes the kind's windows; called once by Create.
  virtual void CreateInternal() = 0;

  // With a parent: takes its display and its two windows as parent windows and becomes
  // its last child. Then makes the windows (CreateInternal).
  void Create(const Ptr<KSWidget>& parent);
  // The screen of the widget's window; without one, of the parent window; without
  // either, the display's default screen.
  int GetScreenNum() const;

  const Ptr<KSDisplay>& GetDisplay() const { return fDisplay; }
  Display* GetXlibDisplay() const { return fDisplay ? fDisplay->GetXlibDisplay() : nullptr; }
  const Ptr<KSWidget>& GetParent() const { return fParent; }
  Window GetParentWindow() const { return fParentWindow; }
  Window GetSecondParentWindow() const { return fSecondParentWindow; }
  Window GetWindow() const { return fWindow; }
  Window GetSecondWindow() const { return fSecondWindow; }
  const std::vector<Ptr<KSWidget>>& GetChildren() const { return fChildren; }

 protected:
  Ptr<KSDisplay> fDisplay;
  Window fParentWindow = 0;
  Window fSecondParentWindow = 0;
  Ptr<KSWidget> fParent;
  Window fWindow = 0;
  Window fSecondWindow = 0;
  std::vector<Ptr<KSWidget>> fChildren;
};

// The top of a widget tree: a screen's root window, and as second window the overlay
// window (0 when the overlay is the root itself or there is none). Creating it makes
// nothing on the server.
class KSScreenWidget : public KSWidget {
 public:
  KSScreenWidget(const Ptr<KSDisplay>& display, Window root, Window secondWindow);
  // For a caller that holds only the Xlib display: the wrapper with its pools is made
  // here, and the widget is created at once (it needs nothing from a parent).
  KSScreenWidget(Display* display, Window root, Window secondWindow);

  void CreateInternal() override;

 private:
  Ptr<KSDisplay> fGivenDisplay;
  Window fRoot;
  Window fGivenSecondWindow;
};

// Whether a press starts a click or a drag of the kit's widgets: button 1 with neither
// Shift, Control nor another button held. Other modifiers (Num Lock, Caps Lock, Alt)
// are allowed, so that a locked keyboard state does not disable the widgets.
inline bool KSIsPlainButton1Press(const XButtonEvent& e) {
  return e.button == Button1 &&
         !(e.state & (ShiftMask | ControlMask | Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask));
}

// Pixel values of colours for the widgets.
class KSApplication {
 public:
  // The pixel of an RGB colour (16-bit components) on a TrueColor or DirectColor visual:
  // each component scaled to its mask's range and shifted into place.
  static unsigned long ColorToPixel(const XColor& color, Visual* visual);
};

}  // namespace kestrel
