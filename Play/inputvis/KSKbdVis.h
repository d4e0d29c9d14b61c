// The keyboard image: the recorded keyboard drawn from its XKB geometry, pressed keys
// and lit indicators coloured. The key and button state owns it, binds it to the
// keyboard window, loads a keyboard for each recorded keyboard layout and redraws it:
// whole after a layout, a resize or when playback becomes visible, only the changed
// keys and indicators after input events. Key and indicator changes never draw by
// themselves; redraws never clear (the owner clears the window first).
//
// GUI thread only.
#pragma once

#include <X11/Xlib.h>

#include <bitset>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Play/inputvis/KSXKB.h"
#include "Play/inputvis/KbdVisElements.h"
#include "base/KrelXtConfig.h"
#include "objects/KSObject.h"

namespace kestrel {

namespace kbd_vis {
class DrawingContext;
}

class KSKbdVis : public KSObject {
 public:
  KSKbdVis();
  ~KSKbdVis() override;

  // Pressed-key colour and label fonts; null changes nothing.
  void SetConfig(const KSXtConfig_KeyboardImageConfig* config);
  void SetPressedKeyColor(const XColor& color);
  Ptr<kbd_vis::Color> GetPressedKeyColor() const { return fPressedKeyColor; }
  Ptr<kbd_vis::Color> GetBaseColor() const { return fBaseColor; }
  Ptr<kbd_vis::Color> GetLabelColor() const { return fLabelColor; }
  unsigned long GetBaseColorPixel() const { return fBaseColor ? fBaseColor->fPixel : 0; }
  void SetPrimaryLabelFont(const std::string& pattern) { fPrimaryLabelFont = pattern; }
  void SetSecondaryLabelFontset(const std::string& pattern) { fSecondaryLabelFontset = pattern; }
  const std::string& GetPrimaryLabelFont() const { return fPrimaryLabelFont; }
  const std::string& GetSecondaryLabelFontset() const { return fSecondaryLabelFontset; }

  void SetDrawable(Display* display, int screen, Drawable drawable);
  Display* GetDisplay() const { return fDisplay; }
  int GetScreen() const { return fScreen; }
  Drawable GetDrawable() const { return fDrawable; }

  // Replaces the current keyboard; without a geometry the image stays empty.
  void LoadKeyboard(const Ptr<KSXKB>& xkb);
  void ClearKeyboard();
  Ptr<KSXKB> GetKSXKB() const { return fXKB; }
  XkbDescPtr GetXkbPtr() const { return fXKB ? fXKB->GetXkb() : nullptr; }
  Ptr<xkb::String> GetStringFromAtom(Atom atom) const;
  static std::string GetKeyName(const XkbKeyNameRec& name);

  Ptr<kbd_vis::GenericKey> GetKeyByKeycode(int keycode) const;
  Ptr<kbd_vis::GenericKey> GetKeyByName(const std::string& name) const;
  Ptr<kbd_vis::Shape> GetShapeByIdx(unsigned index) const;
  Ptr<kbd_vis::Color> GetColorByIdx(unsigned index) const;
  void IndicateKey(const Ptr<kbd_vis::GenericKey>& key);
  void IndicateIndicatorDoodad(const Ptr<kbd_vis::IndicatorDoodad>& doodad);
  Ptr<kbd_vis::ToplevelContainer> GetToplevelContainer() const { return fTop; }
  const std::vector<Ptr<kbd_vis::Section>>& GetSections() const { return fSections; }
  const std::vector<Ptr<kbd_vis::Doodad>>& GetDoodads() const { return fDoodads; }
  size_t GetKeycodeTableSize() const { return fKeysByKeycode.size(); }
  const std::map<std::string, Ptr<kbd_vis::GenericKey>>& GetKeysByName() const { return fKeysByName; }
  Ptr<kbd_vis::IndicatorDoodad> GetIndicatorByNumber(unsigned number) const;

  // Labels from the keysyms of the keysym group (0 until set, and again after a
  // keyboard is loaded or cleared).
  void ComputeKeylabels();
  void SetKeysymGroup(int group);
  // The same without drawing: for an image that is not on screen, or whose owner
  // clears the window before it redraws.
  void SelectKeysymGroup(int group);
  int GetKeysymGroup() const { return fKeysymGroup; }

  // Zoom and pan: geometry units to pixels of the drawable.
  void SetZoom(double zoom);
  void SetZoomXY(double zx, double zy);
  void ZoomToMaxWidth(unsigned width);
  void ZoomToMaxHeight(unsigned height);
  void ZoomToMaxWidthHeight_PreserveAspect(unsigned width, unsigned height);
  void ZoomToMaxWidthHeight(unsigned width, unsigned height);
  void ZoomIn(double factor);
  void ZoomIn(double factor, double px, double py);
  void ZoomOut(double factor);
  void ZoomOut(double factor, double px, double py);
  void PanByPixels(double dx, double dy);
  const kbd_vis::Transform& GetToplevelTransform() const { return fTopTrans; }
  void GetDimensions(unsigned& width, unsigned& height) const;
  double GetHeightToWidthRatio() const;
  unsigned GetHeightForWidth(unsigned width) const;
  void UpdateTransformMatricesIfNecessary();
  void IndicateToplevelTransformHasChanged() { fTopTransValid = false; }

  // Colours: parsed on the display and allocated in its default colormap.
  void ComputePixelsForColors(const std::vector<Ptr<kbd_vis::Color>>& colors);
  void ComputePixelsForOneColor(const Ptr<kbd_vis::Color>& color);
  void ComputePixelsForAllColors();
  virtual void GetPixelsForColors(std::vector<XColor>& colors);

  // Key and indicator state: marks elements changed, draws nothing.
  void SetKeyPressed(int keycode, bool pressed);
  void SetKeyReleased(int keycode) { SetKeyPressed(keycode, false); }
  void SetPressedKeys(const std::bitset<256>& keys);
  void SetNoKeysPressed();
  void SetIndicatorState(unsigned number, bool on);
  void SetIndicatorOn(unsigned number) { SetIndicatorState(number, true); }
  void SetIndicatorOff(unsigned number) { SetIndicatorState(number, false); }
  void SetAllIndicatorsOff();
  size_t GetChangedCount() const { return fChanged.size(); }

  void RedrawAll();
  void RedrawPart(const XRectangle& area);
  void RedrawChanged();

 private:
  void SetToplevelZoom(double zx, double zy);

  Ptr<KSXKB> fXKB;
  Display* fDisplay = nullptr;
  int fScreen = 0;
  Drawable fDrawable = 0;
  kbd_vis::DrawingContext* fContext = nullptr;  // owned
  int fKeysymGroup = 0;
  Ptr<xkb::String> fGeometryName;
  unsigned fWidth = 5000, fHeight = 1500;
  std::vector<Ptr<kbd_vis::Color>> fColors;
  Ptr<kbd_vis::Color> fBaseColor, fLabelColor;
  std::vector<Ptr<kbd_vis::Shape>> fShapes;
  std::vector<Ptr<kbd_vis::Section>> fSections;
  std::vector<Ptr<kbd_vis::Doodad>> fDoodads;
  Ptr<kbd_vis::ToplevelContainer> fTop;
  std::vector<Ptr<kbd_vis::IndicatorDoodad>> fIndicatorDoodads;
  std::map<std::string, Ptr<kbd_vis::IndicatorDoodad>> fIndicatorsByName;
  std::vector<Ptr<xkb::String>> fIndicatorNames;
  std::vector<Ptr<kbd_vis::IndicatorDoodad>> fIndicatorsByNumber;
  std::map<std::string, Ptr<kbd_vis::GenericKey>> fKeysByName;
  std::vector<std::string> fKeyNamesByKeycode;
  std::vector<Ptr<kbd_vis::GenericKey>> fKeysByKeycode;
  kbd_vis::Transform fTopTrans = kbd_vis::Transform::Identity();
  bool fTopTransValid = false;
  std::set<Ptr<kbd_vis::GeomElement>> fChanged;
  Ptr<kbd_vis::Color> fPressedKeyColor;
  std::string fPrimaryLabelFont;
  std::string fSecondaryLabelFontset;
};

}  // namespace kestrel
