// The element tree of the keyboard image: sections, rows, keys, overlays and doodads
// of the recorded XKB geometry, each positioned by a local transform relative to its
// parent, in geometry units (tenths of a millimetre); only the image's top-level
// transform turns them into pixels. Children draw in rising priority, equal
// priorities in insertion order. Built by KSKbdVis::LoadKeyboard, GUI thread only.
//
// Every index the geometry gives (shape, colour, row) is checked: a reference that
// does not fit stays empty.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XKBgeom.h>

// Xlib defines Success as a macro, Eigen uses the name in an enumeration.
#pragma push_macro("Success")
#undef Success
#include <Eigen/Geometry>
#pragma pop_macro("Success")

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Play/inputvis/KSXKB.h"
#include "objects/KSObject.h"
#include "objects/KSWeakPtr.h"

namespace kestrel {

class KSKbdVis;

namespace kbd_vis {

using Transform = Eigen::Transform<double, 2, Eigen::AffineCompact>;
using Vector2d = Eigen::Vector2d;

class DrawingContext;
class DrawableShape;

// Reaches the owning image; every accessor answers a neutral value without one.
class KbdVisObject : public KSObject {
 public:
  explicit KbdVisObject(KSKbdVis* vis, EAllowWeakPtrs allow = kWeakPtrsNotAllowed);
  ~KbdVisObject() override;
  KSKbdVis* GetKbdVis() const { return fKbdVis; }
  Display* GetDisplay() const;
  Drawable GetDrawable() const;
  XkbDescPtr GetXkbPtr() const;
  Ptr<KSXKB> GetKSXKB() const;
  int GetKeysymGroup() const;
  Ptr<xkb::String> GetStringFromAtom(Atom atom) const;
  std::string GetPrimaryLabelFont() const;
  std::string GetSecondaryLabelFontset() const;

 private:
  KSKbdVis* fKbdVis;  // the image outlives its elements
};

class Bounds : public KbdVisObject {
 public:
  Bounds(KSKbdVis* vis, int16_t x1, int16_t y1, int16_t x2, int16_t y2);
  Vector2d GetP1() const { return Vector2d(x1, y1); }
  Vector2d GetP2() const { return Vector2d(x2, y2); }
  Vector2d GetMiddle() const { return (GetP1() + GetP2()) / 2; }
  int16_t x1, y1, x2, y2;
};

class Outline : public KbdVisObject {
 public:
  Outline(KSKbdVis* vis, const XkbOutlineRec& outline);
  double fCornerRadius;
  std::vector<Vector2d> fPoints;
};

class Shape : public KbdVisObject {
 public:
  Shape(KSKbdVis* vis, const XkbShapeRec& shape);
  Ptr<Outline> GetPrimaryOutline() const { return fPrimary; }
  Ptr<Outline> GetApproxOutline() const { return fApprox; }
  Ptr<Bounds> GetBounds() const { return fBounds; }
  const std::vector<Ptr<Outline>>& GetOutlines() const { return fOutlines; }

 private:
  std::vector<Ptr<Outline>> fOutlines;
  Ptr<Outline> fApprox;
  Ptr<Outline> fPrimary;
  Ptr<Bounds> fBounds;
};

// A colour of the geometry (by its specification, parsed on the display) or of the
// configuration (by RGB), with the black or white that labels on it get.
class Color : public KbdVisObject {
 public:
  Color(KSKbdVis* vis, const XColor& color);
  Color(KSKbdVis* vis, const XkbColorRec& color);
  void ComputeRgb();
  void InitAfterRgbHasBeenSet();

  std::string fSpec;
  bool fRgbSet = false;
  XColor fColor{};
  XColor fLabelColor{};
  unsigned long fPixel = 0;
  unsigned long fLabelPixel = 0;
};

class Container;

class GeomElement : public KbdVisObject {
 public:
  // Joins the parent (appended to its children) with the parent's priority.
  GeomElement(KSKbdVis* vis, const Ptr<Container>& parent);
  ~GeomElement() override;

  virtual void ComputeGlobalTrans(const Transform& parentGlobal);
  virtual void IndicateGlobalTransChanged() {}
  virtual void Draw(DrawingContext& context) const = 0;

  void SetOrigin(double top, double left);
  // Moved to (left, top), the whole turned about the parent's origin by angle tenths
  // of a degree.
  void SetOriginAndRotation(double top, double left, double angle);
  void SetWidthAndHeight(int16_t width, int16_t height);
  void SetBounds(const XkbBoundsRec& bounds);
  Ptr<Bounds> GetBounds() const { return fBounds; }
  Ptr<Container> GetParent() const { return fParent.Promote(); }
  void SetPriority(uint32_t priority);
  uint32_t GetPriority() const { return fPriority; }
  static bool PrioIsLess(const Ptr<GeomElement>& a, const Ptr<GeomElement>& b) {
    return a->fPriority < b->fPriority;
  }
  const Transform& GetLocalTrans() const { return fLocal; }
  const Transform& GetGlobalTrans() const { return fGlobal; }

 protected:
  KSWeakPtr<Container> fParent;
  Ptr<Bounds> fBounds;
  uint32_t fPriority = 0;
  Transform fLocal = Transform::Identity();
  Transform fGlobal = Transform::Identity();
};

class Container : public GeomElement {
 public:
  Container(KSKbdVis* vis, const Ptr<Container>& parent);
  void ComputeGlobalTrans(const Transform& parentGlobal) override;
  void Draw(DrawingContext& context) const override;
  void IndicateNewChild(const Ptr<GeomElement>& child);
  void IndicateChildPriorityChanged(const Ptr<GeomElement>& child);
  void ComputePrioSortedChildrenList_IfNecessary() const;
  const std::vector<Ptr<GeomElement>>& GetChildren() const { return fChildren; }
  const std::vector<Ptr<GeomElement>>& GetSortedChildren() const {
    ComputePrioSortedChildrenList_IfNecessary();
    return fSorted;
  }

 private:
  std::vector<Ptr<GeomElement>> fChildren;
  mutable bool fSortedValid = false;
  mutable std::vector<Ptr<GeomElement>> fSorted;
};

class ToplevelContainer : public Container {
 public:
  explicit ToplevelContainer(KSKbdVis* vis);
};

class Key;
class Doodad;
class Row;
class Overlay;

class Section : public Container {
 public:
  Section(KSKbdVis* vis, const Ptr<Container>& parent, const XkbSectionRec& section);
  Ptr<Row> GetRowByIdx(unsigned index) const;
  size_t GetRowCount() const { return fRows.size(); }
  const std::vector<Ptr<Doodad>>& GetDoodads() const { return fDoodads; }
  const std::vector<Ptr<Overlay>>& GetOverlays() const { return fOverlays; }
  Ptr<xkb::String> GetName() const { return fName; }

 private:
  Ptr<xkb::String> fName;
  std::vector<Ptr<Row>> fRows;
  std::vector<Ptr<Doodad>> fDoodads;
  std::vector<Ptr<Overlay>> fOverlays;
};

class Row : public Container {
 public:
  Row(KSKbdVis* vis, const Ptr<Container>& parent, const XkbRowRec& row);
  const std::vector<Ptr<Key>>& GetKeys() const { return fKeys; }

 private:
  std::vector<Ptr<Key>> fKeys;
  bool fVertical;
};

class GenericKey : public GeomElement {
 public:
  GenericKey(KSKbdVis* vis, const Ptr<Container>& parent);
  virtual std::string GetName() const = 0;
  virtual void SetPressed(bool pressed) { fPressed = pressed; }
  bool IsPressed() const { return fPressed; }
  int GetKeycode() const { return fKeycode; }
  void SetKeycode(int keycode) { fKeycode = keycode; }

 protected:
  bool fPressed = false;
  int fKeycode = 0;
};

class Key : public GenericKey {
 public:
  Key(KSKbdVis* vis, const Ptr<Container>& parent, const XkbKeyRec& key);
  ~Key() override;
  void IndicateGlobalTransChanged() override;
  void Draw(DrawingContext& context) const override;
  std::string GetName() const override { return fName; }
  // The bounds of the key's shape (empty without a shape).
  Ptr<Bounds> GetKeyBounds() const;
  void ComputeKeylabels();
  // Where the labels go with the context's font sets: each label that is drawn, its
  // box and the font set that fits it.
  struct PlacedLabel {
    unsigned index;
    XRectangle box;
    XFontSet set;
    int pixelSize;
    unsigned short textWidth;
  };
  std::vector<PlacedLabel> LayoutLabels(DrawingContext& context) const;
  // Shift_L -> Shift, KP_Enter -> Enter, Escape -> Esc.
  static void RewriteKeylabel(std::string& label);
  Ptr<DrawableShape> GetDrawableShape() const;
  Ptr<Color> GetColor() const { return fColor; }

  int16_t fGap;
  std::string fName;
  unsigned fLabelCount = 1;
  bool fLabelPair = false;
  std::array<KeySym, 4> fKeysyms{};
  std::array<std::string, 4> fKeysymNames;
  std::array<std::string, 4> fLabels;

 private:
  Ptr<DrawableShape> fShape;
  Ptr<Color> fColor;
};

class OverlayKey : public GenericKey {
 public:
  OverlayKey(KSKbdVis* vis, const Ptr<Container>& parent, const XkbOverlayKeyRec& key);
  void Draw(DrawingContext&) const override {}
  std::string GetName() const override { return fName; }
  const std::string& GetNameUnder() const { return fNameUnder; }
  Ptr<Key> GetKeyUnder() const { return fKeyUnder; }

 private:
  std::string fName;
  std::string fNameUnder;
  Ptr<Key> fKeyUnder;
};

class OverlayRow;

class Overlay : public Container {
 public:
  // The section under is the holding section when the overlay names its record.
  Overlay(KSKbdVis* vis, const Ptr<Container>& parent, const XkbOverlayRec& overlay,
          const XkbSectionRec* holderRecord);
  Ptr<Section> GetSectionUnder() const { return fSectionUnder.Promote(); }
  const std::vector<Ptr<OverlayRow>>& GetRows() const { return fRows; }

 private:
  Ptr<xkb::String> fName;
  KSWeakPtr<Section> fSectionUnder;  // its own holder: must not keep it alive
  std::vector<Ptr<OverlayRow>> fRows;
};

class OverlayRow : public Container {
 public:
  OverlayRow(KSKbdVis* vis, const Ptr<Overlay>& parent, const XkbOverlayRowRec& row);
  Ptr<Row> GetRowUnder() const { return fRowUnder; }

 private:
  std::vector<Ptr<OverlayKey>> fKeys;
  Ptr<Row> fRowUnder;
};

class Doodad : public GeomElement {
 public:
  Doodad(KSKbdVis* vis, const Ptr<Container>& parent, const XkbDoodadRec& doodad, unsigned colorIndex);
  // Null for a type outside outline, solid, text, indicator and logo.
  static Ptr<Doodad> CreateDoodad(KSKbdVis* vis, const Ptr<Container>& parent, const XkbDoodadRec* doodad);
  void DrawPrepare(DrawingContext& context) const;
  Ptr<xkb::String> GetName() const { return fName; }
  Ptr<Color> GetColor() const { return fColor; }

 protected:
  Ptr<xkb::String> fName;
  Ptr<Color> fColor;
};

class TextDoodad : public Doodad {
 public:
  TextDoodad(KSKbdVis* vis, const Ptr<Container>& parent, const XkbDoodadRec& doodad);
  void Draw(DrawingContext& context) const override;
  std::string fText;
};

class DoodadWithShape : public Doodad {
 public:
  DoodadWithShape(KSKbdVis* vis, const Ptr<Container>& parent, const XkbDoodadRec& doodad,
                  unsigned colorIndex, unsigned shapeIndex);
  ~DoodadWithShape() override;
  void IndicateGlobalTransChanged() override;
  Ptr<DrawableShape> GetDrawableShape() const;

 protected:
  void DrawShapeInMode(DrawingContext& context, const Ptr<Color>& color, int mode) const;
  Ptr<DrawableShape> fShape;
};

class LogoDoodad : public DoodadWithShape {
 public:
  LogoDoodad(KSKbdVis* vis, const Ptr<Container>& parent, const XkbDoodadRec& doodad);
  void Draw(DrawingContext& context) const override;
  std::string fLogoName;
};

class IndicatorDoodad : public DoodadWithShape {
 public:
  IndicatorDoodad(KSKbdVis* vis, const Ptr<Container>& parent, const XkbDoodadRec& doodad);
  void Draw(DrawingContext& context) const override;
  void SetOn(bool on) { fOn = on; }
  bool IsOn() const { return fOn; }

 private:
  Ptr<Color> fOnColor;
  bool fOn = false;
};

class ShapeDoodad : public DoodadWithShape {
 public:
  using DoodadWithShape::DoodadWithShape;
};

class SolidDoodad : public ShapeDoodad {
 public:
  SolidDoodad(KSKbdVis* vis, const Ptr<Container>& parent, const XkbDoodadRec& doodad);
  void Draw(DrawingContext& context) const override;
};

class OutlineDoodad : public ShapeDoodad {
 public:
  OutlineDoodad(KSKbdVis* vis, const Ptr<Container>& parent, const XkbDoodadRec& doodad);
  void Draw(DrawingContext& context) const override;
};

}  // namespace kbd_vis
}  // namespace kestrel
