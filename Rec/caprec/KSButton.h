// The button of the capture recorder's widget kit: a window whose picture and outline
// come from XPM images, so a button can be round or of any shape (SHAPE extension), with
// pictures for the active, inactive, highlighted, pressed, waiting and busy looks, some
// of them animated, and optionally an input region of its own.
//
// Images live in the installation's share/pixmaps as <name>-<look>.xpm; an animated look
// has frames <name>-<look>.anim-000.xpm, -001, ... instead. The input region, when
// there is one, is <name>.input.xpm. All images are read once, when the button's
// windows are created, at the depth and with the visual of the screen the button is on.
// A look without an image shows nothing new (the window keeps its last picture); only an
// absent active look is reported.
//
// Without SHAPE the image is composed once per look onto the parent's background
// picture at the button's position, which the parent must therefore keep in place.
#pragma once

#include <X11/Xlib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Rec/caprec/KSWidget.h"

namespace kestrel {

class KSButton;

// One picture of a button, loaded from its XPM file(s) and shown on a button window.
class KSButtonShape {
 public:
  // Loads <installation>/share/pixmaps/<name>.xpm or the frames of an animation of that
  // name; with reportFailure set an absent or unreadable image is reported on stderr.
  KSButtonShape(KSButton* button, const std::string& name, bool reportFailure);
  ~KSButtonShape();
  KSButtonShape(const KSButtonShape&) = delete;
  KSButtonShape& operator=(const KSButtonShape&) = delete;

  // Shows the shape on the button's window and its mirror.
  void Realize();
  // Shows the shape on one window; as input region only the outline is set.
  void RealizeInternal(Window window, bool inputRegion);

  bool IsLoaded() const { return fLoaded; }
  bool IsAnimation() const { return fAnimation; }
  const std::string& GetName() const { return fName; }
  unsigned GetWidth() const { return fWidth; }
  unsigned GetHeight() const { return fHeight; }
  unsigned GetDepth() const { return fDepth; }
  Pixmap GetImage() const { return fImage; }
  Pixmap GetMask() const { return fMask; }
  size_t GetFrameCount() const { return fFrames.size(); }
  size_t GetCurrentFrameIndex() const { return fCurrentFrame; }
  KSButtonShape* GetCurrentFrame() const { return fFrames.empty() ? nullptr : fFrames[fCurrentFrame].get(); }
  // Advances an animation by one frame, back to the first after the last; returns
  // whether it went back.
  bool StepFrame();

 private:
  friend class KSButton;
  bool LoadImage(const std::string& path);

  KSButton* fButton;
  std::string fName;
  bool fLoaded = false;
  Pixmap fImage = None, fMask = None;
  Pixmap fComposite = None;  // made on first use without SHAPE
  unsigned fWidth = 0, fHeight = 0, fDepth = 0;
  bool fAnimation = false;
  std::vector<std::unique_ptr<KSButtonShape>> fFrames;
  size_t fCurrentFrame = 0;
  // Frames of an animation do not become the button's current shape: their animation does.
  bool fMarksCurrent = true;
};

class KSButton : public KSWidget {
 public:
  // The looks, in the order their images are read.
  enum ELook { kActive, kInactive, kHighlighted, kActivityHighlighted, kPressed, kWaiting, kActivity, kLookCount };
  // Display states.
  enum { kShowNothing = 0, kShowWaiting = 1, kShowActivity = 2 };

  explicit KSButton(const std::string& name);
  ~KSButton() override;

  void SetPos(int x, int y) override {
    fX = x;
    fY = y;
  }
  void GetPos(int* x, int* y) const {
    *x = fX;
    *y = fY;
  }
  void Show() override;
  void Hide() override;
  void CommitPosition() override;
  void ProcessEvent(XEvent* event) override;
  void CreateInternal() override;
  // Called when the button was clicked (pressed and released with button 1).
  virtual void IndicateAction() {}

  void SetUseShapeExtension(bool use) { fUseShape = use; }
  bool GetUseShapeExtension() const { return fUseShape; }
  void Activate();
  void Deactivate();
  void Activate_KeepCurrentShape() { fActive = true; }
  void Deactivate_KeepCurrentShape() { fActive = false; }
  void ShowWaiting();
  void ShowActivity();
  void ShowNothing();
  void Refresh();
  void NextAnim();

  const std::string& GetName() const { return fName; }
  bool IsActive() const { return fActive; }
  bool IsPressed() const { return fPressed; }
  int GetDisplayState() const { return fDisplayState; }
  int GetAnimIndex() const { return fAnimIndex; }
  unsigned GetWidth() const { return fWidth; }
  unsigned GetHeight() const { return fHeight; }
  Window GetInputWindow() const { return fInputWindow; }
  KSButtonShape* GetShape(ELook look) const { return fShapes[look].get(); }
  KSButtonShape* GetInputShape() const { return fInputShape.get(); }
  KSButtonShape* GetCurrentShape() const { return fCurrentShape; }

 private:
  friend class KSButtonShape;
  // Realizes a look when its image exists; returns whether it did.
  bool RealizeLook(ELook look);
  // Gives a window the size of a shape, asking the server only when it differs from
  // what the window was given last.
  void FitWindow(Window window, unsigned width, unsigned height);

  std::string fName;
  int fX = 0, fY = 0;
  unsigned fWidth = 0, fHeight = 0;
  Window fInputWindow = 0;
  bool fActive = true;
  bool fPressed = false;
  int fDisplayState = kShowNothing;
  int fAnimIndex = 0;
  std::unique_ptr<KSButtonShape> fShapes[kLookCount];
  std::unique_ptr<KSButtonShape> fInputShape;
  KSButtonShape* fCurrentShape = nullptr;
  bool fUseShape = true;
  std::map<Window, std::pair<unsigned, unsigned>> fWindowSizes;
};

}  // namespace kestrel
