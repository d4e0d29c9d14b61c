// Drawing the keyboard image's elements into an X drawable: the drawing context (four
// graphics contexts and the label font sets), outlines turned into screen polygons,
// and fitting labels into a key's label area. Plain Xlib; label text is UTF-8 through
// font sets. GUI thread only.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "Play/inputvis/KbdVisElements.h"

namespace kestrel {
namespace kbd_vis {

class DrawingContext : public KbdVisObject {
 public:
  enum EDrawMode {
    LinesInColor = 0,
    LinesInLabelColor = 1,
    FillInColor = 2,
    FillInLabelColor = 3,
    FilledShape = 4,  // fill plus a contrasting outline
  };
  struct FontSet {
    XFontSet set;
    int pixelSize;
  };

  // Graphics contexts and font sets for the image's current display and drawable.
  explicit DrawingContext(KSKbdVis* vis);
  ~DrawingContext() override;

  void SetColor(const Ptr<Color>& color);
  Ptr<Color> GetColor() const { return fColor; }
  GC GetGC(EDrawMode mode) const;

  const Transform* fCurrent = nullptr;
  int fMode = LinesInColor;
  Drawable fDrawable;
  GC fFillColor = nullptr, fLinesColor = nullptr, fFillLabel = nullptr, fLinesLabel = nullptr;
  std::vector<FontSet> fFontSets;

 private:
  Ptr<Color> fColor;
  Display* fDisplay;
};

class DrawableOutline : public KbdVisObject {
 public:
  DrawableOutline(KSKbdVis* vis, const Ptr<Outline>& outline);
  static Ptr<DrawableOutline> Create(KSKbdVis* vis, const Ptr<Outline>& outline);
  void Draw(const DrawingContext& context) const;
  void ComputePointsIfNecessary(const DrawingContext& context) const;
  bool GetBoundingBoxOfTransformed(const DrawingContext& context, Vector2d& min, Vector2d& max) const;
  void IndicateTransformChanged() { fValid = false; }
  const std::vector<XPoint>& GetXPoints() const { return fXPoints; }

 private:
  Ptr<Outline> fOutline;
  mutable bool fValid = false;
  mutable std::vector<Vector2d> fPoints;
  mutable std::vector<XPoint> fXPoints;
};

class DrawableShape : public KbdVisObject {
 public:
  DrawableShape(KSKbdVis* vis, const Ptr<Shape>& shape);
  static Ptr<DrawableShape> Create(KSKbdVis* vis, const Ptr<Shape>& shape);
  void Draw(DrawingContext& context) const;
  bool GetBoundingBoxForLabel(const DrawingContext& context, Vector2d& min, Vector2d& max) const;
  Ptr<Bounds> GetBounds() const { return fShape->GetBounds(); }
  Ptr<DrawableOutline> GetPrimaryOutline() const { return fPrimary; }
  void IndicateTransformChanged();

 private:
  Ptr<Shape> fShape;
  std::vector<Ptr<DrawableOutline>> fOutlines;
  Ptr<DrawableOutline> fApprox;
  Ptr<DrawableOutline> fPrimary;
};

struct TextExtentsAndFontSet {
  XRectangle extents{};
  XFontSet set = nullptr;
  int pixelSize = 0;
  void DrawMultilineString(DrawingContext& context, XRectangle box, const std::string& text) const;
};

class TextExtentsForLabel {
 public:
  virtual ~TextExtentsForLabel() = default;
  virtual void ComputeTextExtents(DrawingContext& context, const std::string& text);
  // The largest size whose extents fit the box; an empty record when none does.
  TextExtentsAndFontSet FindTextExtentsAndFontSetForBoundingBox(XRectangle box) const;
  std::vector<TextExtentsAndFontSet> fExtents;
};

class TextExtentsForMultilineLabel : public TextExtentsForLabel {
 public:
  void ComputeTextExtents(DrawingContext& context, const std::string& text) override;
};

}  // namespace kbd_vis
}  // namespace kestrel
