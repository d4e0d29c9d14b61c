/*
 * Paints the keys, doodads and labels of a keyboard image into an X drawable. A drawing context
 * supplies the graphics contexts and the font sets, and it also carries the transform and draw
 * mode in force, which the elements set before they hand it to a shape. Outlines turn their points
 * into screen polygons once and keep them until told that the transform changed, so that notice
 * has to precede the next drawing after any move. Labels are measured in the available font sizes,
 * then placed by a layout that gives up labels until the rest can be read.
 */
#include "Play/inputvis/KbdVisDrawing.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "Play/inputvis/KSKbdVis.h"
#include "objects/KSStringUtils.h"

namespace kestrel {
namespace kbd_vis {

namespace {

// Pixel sizes of the label font sets: fine steps for small keys, coarse for big ones.
std::vector<int> FontPixelSizes() {
  // Gives 4, 5, 6, 7, 8, 9, 11, 13, 15, 17, 21, 25, 29, 33. The order must stay ascending: the
  // search for a fitting size walks the measured sizes from the back and takes the first that fits
  // as the largest.
  std::vector<int> sizes;
  for (int size = 4; size <= 34;) {
    sizes.push_back(size);
    size += size <= 8 ? 1 : size <= 16 ? 2 : 4;
  }
  return sizes;
}

// Screen coordinates are 16-bit on the wire: far-off points are clamped, not wrapped.
short ClampToShort(double v) {
  // Clamping comes before the rounding and the cast, so a point at 40000 ends at 32767 instead of
  // wrapping to a negative coordinate.
  const double r = std::lround(std::clamp(v, double(SHRT_MIN), double(SHRT_MAX)));
  return short(r);
}

// A null transform leaves the point where it is, so a context without a current transform still
// works.
Vector2d Apply(const Transform* t, const Vector2d& p) { return t ? Vector2d(*t * p) : p; }

// The extents are relative to the drawing origin, so x can differ from 0. Callers subtract it or
// use the width alone.
XRectangle LogicalOf(XFontSet set, const std::string& text) {
  XRectangle ink{}, logical{};
  Xutf8TextExtents(set, text.data(), int(text.size()), &ink, &logical);
  return logical;
}

}  // namespace

DrawingContext::DrawingContext(KSKbdVis* vis)
    : KbdVisObject(vis), fDrawable(vis ? vis->GetDrawable() : 0), fDisplay(vis ? vis->GetDisplay() : nullptr) {
  // Without a display or drawable the graphics contexts stay null and the font list empty; the
  // drawing code tests for both.
  if (!fDisplay || !fDrawable) return;
  XGCValues values{};
  values.cap_style = CapRound;
  values.join_style = JoinRound;
  for (GC* gc : {&fFillColor, &fLinesColor, &fFillLabel, &fLinesLabel})
    *gc = XCreateGC(fDisplay, fDrawable, GCCapStyle | GCJoinStyle, &values);
  const std::string primary = GetPrimaryLabelFont(), secondary = GetSecondaryLabelFontset();
  // One font set per size, built from the font patterns with the size filled in and the secondary
  // fonts appended as fallback after a comma. A size whose set cannot be created is skipped, so
  // the list can have gaps or be empty but stays ascending.
  for (int size : FontPixelSizes()) {
    const std::string px = std::to_string(size);
    std::string list = stringUtils::ReplaceAll(primary, "${pixelsize}", px);
    const std::string more = stringUtils::ReplaceAll(secondary, "${pixelsize}", px);
    if (!more.empty()) list += "," + more;
    char** missing = nullptr;
    int missingCount = 0;
    char* defaultString = nullptr;
    XFontSet set = XCreateFontSet(fDisplay, list.c_str(), &missing, &missingCount, &defaultString);
    // The list of missing charsets belongs to the caller and is freed here; the default string
    // belongs to the font set and must not be freed.
    if (missing) XFreeStringList(missing);
    if (set) fFontSets.push_back({set, size});
  }
}

DrawingContext::~DrawingContext() {
  // The graphics contexts and font sets are released through the display they were made on, so the
  // context has to go before that connection is closed.
  if (!fDisplay) return;
  for (GC gc : {fFillColor, fLinesColor, fFillLabel, fLinesLabel})
    if (gc) XFreeGC(fDisplay, gc);
  for (const auto& f : fFontSets) XFreeFontSet(fDisplay, f.set);
}

void DrawingContext::SetColor(const Ptr<Color>& color) {
  // The colour is remembered even when there is nothing to paint with, because DrawableShape::Draw
  // asks for it back to compare it with the base colour. A null colour leaves the graphics
  // contexts at their former pixels.
  fColor = color;
  if (!color || !fDisplay || !fFillColor) return;
  XSetForeground(fDisplay, fFillColor, color->fPixel);
  XSetForeground(fDisplay, fLinesColor, color->fPixel);
  XSetForeground(fDisplay, fFillLabel, color->fLabelPixel);
  XSetForeground(fDisplay, fLinesLabel, color->fLabelPixel);
}

GC DrawingContext::GetGC(EDrawMode mode) const {
  switch (mode) {
    case LinesInColor: return fLinesColor;
    case LinesInLabelColor: return fLinesLabel;
    case FillInColor: return fFillColor;
    case FillInLabelColor: return fFillLabel;
    // FilledShape has no graphics context of its own. DrawableShape::Draw splits it into a fill
    // and line passes; an outline drawn directly in that mode paints nothing.
    default: return nullptr;
  }
}

DrawableOutline::DrawableOutline(KSKbdVis* vis, const Ptr<Outline>& outline) : KbdVisObject(vis), fOutline(outline) {}

Ptr<DrawableOutline> DrawableOutline::Create(KSKbdVis* vis, const Ptr<Outline>& outline) {
  return outline ? new DrawableOutline(vis, outline) : nullptr;
}

void DrawableOutline::ComputePointsIfNecessary(const DrawingContext& context) const {
  // The cache does not record which transform it was made with. Whoever changes the transform must
  // call IndicateTransformChanged, or the outline stays at its old place on the screen.
  if (fValid) return;
  fPoints.clear();
  fXPoints.clear();
  for (const auto& p : fOutline->fPoints) {
    const Vector2d q = Apply(context.fCurrent, p);
    fPoints.push_back(q);
    fXPoints.push_back(XPoint{ClampToShort(q.x()), ClampToShort(q.y())});
  }
  // XDrawLines does not close a figure by itself, so the first point is repeated at the end: a
  // rectangle's four points become five. Filling is not affected by the repeat.
  if (!fPoints.empty()) {
    fPoints.push_back(fPoints.front());
    fXPoints.push_back(fXPoints.front());
  }
  fValid = true;
}

void DrawableOutline::Draw(const DrawingContext& context) const {
  ComputePointsIfNecessary(context);
  Display* display = GetDisplay();
  // Null for a mode without a graphics context, which ends the drawing at the next test.
  GC gc = context.GetGC(DrawingContext::EDrawMode(context.fMode));
  if (!display || !gc || fXPoints.empty()) return;
  XPoint* points = const_cast<XPoint*>(fXPoints.data());
  if (context.fMode == DrawingContext::LinesInColor || context.fMode == DrawingContext::LinesInLabelColor)
    XDrawLines(display, context.fDrawable, gc, points, int(fXPoints.size()), CoordModeOrigin);
  else
    XFillPolygon(display, context.fDrawable, gc, points, int(fXPoints.size()), Nonconvex, CoordModeOrigin);
}

bool DrawableOutline::GetBoundingBoxOfTransformed(const DrawingContext& context, Vector2d& min,
                                                  Vector2d& max) const {
  // Works on the unclamped points, so the box stays exact even for outlines that reach beyond the
  // 16-bit range. An outline without points gives false and a zero box.
  ComputePointsIfNecessary(context);
  if (fPoints.empty()) {
    min = max = Vector2d(0, 0);
    return false;
  }
  min = max = fPoints.front();
  for (const auto& p : fPoints) {
    min = min.cwiseMin(p);
    max = max.cwiseMax(p);
  }
  return true;
}

DrawableShape::DrawableShape(KSKbdVis* vis, const Ptr<Shape>& shape) : KbdVisObject(vis), fShape(shape) {
  for (const auto& o : shape->GetOutlines()) fOutlines.push_back(DrawableOutline::Create(vis, o));
  fApprox = DrawableOutline::Create(vis, shape->GetApproxOutline());
  fPrimary = DrawableOutline::Create(vis, shape->GetPrimaryOutline());
}

Ptr<DrawableShape> DrawableShape::Create(KSKbdVis* vis, const Ptr<Shape>& shape) {
  return shape ? new DrawableShape(vis, shape) : nullptr;
}

void DrawableShape::IndicateTransformChanged() {
  for (const auto& o : fOutlines) o->IndicateTransformChanged();
  if (fApprox) fApprox->IndicateTransformChanged();
  if (fPrimary) fPrimary->IndicateTransformChanged();
}

void DrawableShape::Draw(DrawingContext& context) const {
  // The mode is changed between the passes below and put back at the end, so the caller finds the
  // context as it left it.
  const int entry = context.fMode;
  if (fPrimary) {
    if (context.fMode == DrawingContext::FilledShape) {
      context.fMode = DrawingContext::FillInColor;
      fPrimary->Draw(context);
      // A key coloured like the keyboard itself gets a visible edge in its label colour.
      Ptr<Color> base = GetKbdVis() ? GetKbdVis()->GetBaseColor() : nullptr;
      Ptr<Color> current = context.GetColor();
      // Starts as far apart as possible, so that a missing base or current colour leads to an edge
      // in the key's own colour.
      double d = 65535;
      if (base && current) {
        const double dr = 0.2126 * (double(base->fColor.red) - current->fColor.red);
        const double dg = 0.7152 * (double(base->fColor.green) - current->fColor.green);
        const double db = 0.0722 * (double(base->fColor.blue) - current->fColor.blue);
        d = std::sqrt(dr * dr + dg * dg + db * db);
      }
      // The distance weighs the channels by their share of luminance; 16384 is a quarter of the
      // 16-bit range. White (65535) against a grey of 50000 differs by 15535 per channel, which
      // gives about 11645 and so an edge in the label colour.
      context.fMode = d < 16384 ? DrawingContext::LinesInLabelColor : DrawingContext::LinesInColor;
      fPrimary->Draw(context);
      context.fMode = DrawingContext::LinesInLabelColor;
    } else {
      fPrimary->Draw(context);
    }
  } else if (context.fMode == DrawingContext::FilledShape) {
    // With no primary outline there is nothing to fill, and FilledShape itself would paint
    // nothing, so the remaining outlines are drawn as lines.
    context.fMode = DrawingContext::LinesInLabelColor;
  }
  for (const auto& o : fOutlines) o->Draw(context);
  context.fMode = entry;
}

bool DrawableShape::GetBoundingBoxForLabel(const DrawingContext& context, Vector2d& min, Vector2d& max) const {
  Ptr<Bounds> b = fShape->GetBounds();
  if (!b) return false;
  const Vector2d p1 = Apply(context.fCurrent, b->GetP1()), p2 = Apply(context.fCurrent, b->GetP2());
  min = p1.cwiseMin(p2);
  max = p1.cwiseMax(p2);
  // An outline narrows the label area if it covers the middle half of the bounds in both
  // directions. For bounds 0..40 the middle is 10..30: an outline 4..36 shrinks the area to 4..36,
  // while a small mark at 15..25 is passed over. The middle is taken from the bounds once, so the
  // order of the outlines does not matter.
  const Vector2d quarter = (max - min) / 4;
  const Vector2d innerMin = min + quarter, innerMax = max - quarter;
  std::vector<Ptr<DrawableOutline>> all = fOutlines;
  if (fPrimary) all.push_back(fPrimary);
  for (const auto& o : all) {
    Vector2d omin, omax;
    if (!o->GetBoundingBoxOfTransformed(context, omin, omax)) continue;
    if (omin.x() <= innerMin.x() && omin.y() <= innerMin.y() && omax.x() >= innerMax.x() &&
        omax.y() >= innerMax.y()) {
      min = min.cwiseMax(omin);
      max = max.cwiseMin(omax);
    }
  }
  return true;
}

void TextExtentsForLabel::ComputeTextExtents(DrawingContext& context, const std::string& text) {
  fExtents.clear();
  for (const auto& f : context.fFontSets) {
    TextExtentsAndFontSet e;
    const XRectangle logical = LogicalOf(f.set, text);
    const XRectangle& max = XExtentsOfFontSet(f.set)->max_logical_extent;
    // The width comes from the text but the height from the font set's maximum, so labels of one
    // size are equally high whatever letters they hold, and share a baseline within equal boxes.
    e.extents = XRectangle{logical.x, max.y, logical.width, max.height};
    e.set = f.set;
    e.pixelSize = f.pixelSize;
    fExtents.push_back(e);
  }
}

void TextExtentsForMultilineLabel::ComputeTextExtents(DrawingContext& context, const std::string& text) {
  fExtents.clear();
  const std::vector<std::string> lines = stringUtils::SplitString(text, "\n");
  for (const auto& f : context.fFontSets) {
    const XRectangle& max = XExtentsOfFontSet(f.set)->max_logical_extent;
    int x1 = INT_MAX, y1 = INT_MAX, x2 = INT_MIN, y2 = INT_MIN;
    for (size_t i = 0; i < lines.size(); ++i) {
      const XRectangle logical = LogicalOf(f.set, lines[i]);
      // Lines are stacked by the font set's full height. With max.y -12 and height 15, three lines
      // have their tops at -12, 3 and 18 and end at 33, a block 45 high.
      const int top = int(max.y) + int(i) * max.height;
      x1 = std::min(x1, int(logical.x));
      x2 = std::max(x2, int(logical.x) + logical.width);
      y1 = std::min(y1, top);
      y2 = std::max(y2, top + int(max.height));
    }
    TextExtentsAndFontSet e;
    // Without any line the limits are still crossed over, and the extents stay zero.
    if (x1 <= x2)
      e.extents = XRectangle{short(x1), short(y1), (unsigned short)(std::min(x2 - x1, 65535)),
                             (unsigned short)(std::min(y2 - y1, 65535))};
    e.set = f.set;
    e.pixelSize = f.pixelSize;
    fExtents.push_back(e);
  }
}

TextExtentsAndFontSet TextExtentsForLabel::FindTextExtentsAndFontSetForBoundingBox(XRectangle box) const {
  // From the largest size down, so the first fit is the answer. The empty record has a null set,
  // which callers must test before drawing.
  for (auto it = fExtents.rbegin(); it != fExtents.rend(); ++it)
    if (it->extents.width <= box.width && it->extents.height <= box.height) return *it;
  return TextExtentsAndFontSet{};
}

void TextExtentsAndFontSet::DrawMultilineString(DrawingContext& context, XRectangle box,
                                                const std::string& text) const {
  Display* display = context.GetDisplay();
  if (!display || !set) return;
  const XRectangle& max = XExtentsOfFontSet(set)->max_logical_extent;
  const std::vector<std::string> lines = stringUtils::SplitString(text, "\n");
  // Subtracting extents.x puts the leftmost line start on the box's left edge, and subtracting
  // max.y (negative) turns the box top into a baseline: top 100, max.y -12 and height 15 give
  // baselines 112 and 127. The extents must therefore come from measuring this same text.
  for (size_t i = 0; i < lines.size(); ++i)
    Xutf8DrawString(display, context.fDrawable, set, context.fLinesLabel, box.x - extents.x,
                    box.y - max.y + int(i) * max.height, lines[i].data(), int(lines[i].size()));
}

namespace {

// Half the int range, so that the difference of two rounded values still fits an int: INT_MAX / 2
// - INT_MIN / 2 is exactly INT_MAX.
int Round(double v) { return int(std::lround(std::clamp(v, double(INT_MIN / 2), double(INT_MAX / 2)))); }

XRectangle Box(int x, int y, int width, int height) {
  // A negative size would become huge as an unsigned short; as 0 it simply fits no visible text.
  return XRectangle{short(x), short(y), (unsigned short)std::max(width, 0), (unsigned short)std::max(height, 0)};
}

}  // namespace

void Key::Draw(DrawingContext& context) const {
  KSKbdVis* vis = GetKbdVis();
  Ptr<Color> color = fPressed && vis ? vis->GetPressedKeyColor() : fColor;
  // A key whose colour index fits no colour is drawn in the keyboard's base colour.
  if (!color && vis) color = vis->GetBaseColor();
  if (!fShape || !color) return;
  // Outlines compute their points with the current transform, so it must be this key's before the
  // shape is drawn.
  context.fCurrent = &fGlobal;
  context.SetColor(color);
  const int before = context.fMode;
  context.fMode = DrawingContext::FilledShape;
  fShape->Draw(context);
  context.fMode = before;

  Display* display = GetDisplay();
  if (!display) return;
  for (const PlacedLabel& p : LayoutLabels(context)) {
    const XRectangle& L = XExtentsOfFontSet(p.set)->max_logical_extent;
    const int bw = p.box.width, bh = p.box.height, lh = L.height;
    const int x = p.box.x + (bw - int(p.textWidth)) / 2;
    // Centres the font's line height and converts its top to a baseline. A box at 100 of height 40
    // with a font of height 16 and L.y -12 gives 124: the line covers 112 to 128, with 12 pixels
    // free on both sides.
    const int y = p.box.y + bh - lh - L.y - (bh - lh) / 2;
    Xutf8DrawString(display, context.fDrawable, p.set, context.fLinesLabel, x, y, fLabels[p.index].data(),
                    int(fLabels[p.index].size()));
  }
}

std::vector<Key::PlacedLabel> Key::LayoutLabels(DrawingContext& context) const {
  std::vector<PlacedLabel> placed;
  Vector2d min, max;
  // The transform is swapped in for the measurement alone and restored, so the layout can also be
  // asked for outside Draw.
  const Transform* before = context.fCurrent;
  context.fCurrent = &fGlobal;
  const bool area = fShape && fShape->GetBoundingBoxForLabel(context, min, max);
  context.fCurrent = before;
  if (!area || context.fFontSets.empty()) return placed;
  unsigned n = std::min(fLabelCount, 4u);
  bool pair = fLabelPair;
  TextExtentsForLabel extents[4];
  for (unsigned j = 0; j < n; ++j) extents[j].ComputeTextExtents(context, fLabels[j]);
  const int x1 = Round(min.x()), y1 = Round(min.y()), x2 = Round(max.x()), y2 = Round(max.y());
  const Vector2d middle = (min + max) / 2;
  const int mx = Round(middle.x()), my = Round(middle.y());

  XRectangle boxes[4];
  bool drawn[4];
  TextExtentsAndFontSet fits[4];
  // Lays out, measures and, if a label comes out too small, starts again with fewer. A further
  // round follows only when n has dropped or pair has turned true, so the loop ends.
  for (;;) {
    for (bool& d : drawn) d = false;
    if (n == 1) {
      boxes[0] = Box(x1, y1, x2 - x1, y2 - y1);
      drawn[0] = true;
    } else if (n == 2 && !pair) {
      // Screen y grows downwards: the first level sits in the lower half and the second above it,
      // as on a printed key.
      boxes[0] = Box(x1, my, x2 - x1, y2 - my);
      boxes[1] = Box(x1, y1, x2 - x1, my - y1);
      drawn[0] = drawn[1] = true;
    } else if (n == 2) {
      // A pair is one letter in two cases, so the second label stands for both and gets the whole
      // area.
      boxes[1] = Box(x1, y1, x2 - x1, y2 - y1);
      drawn[1] = true;
    } else if (n >= 3) {
      // Levels one and two form the left column, three and four the right one, the lower level of
      // each column at the bottom.
      boxes[0] = Box(x1, my, mx - x1, y2 - my);
      boxes[1] = Box(x1, y1, mx - x1, my - y1);
      boxes[2] = Box(mx, my, x2 - mx, y2 - my);
      boxes[3] = Box(mx, y1, x2 - mx, my - y1);
      if (pair) boxes[1] = Box(x1, y1, mx - x1, y2 - y1);
      for (unsigned j = pair ? 1 : 0; j < n; ++j) drawn[j] = true;
    }
    for (unsigned j = 0; j < 4; ++j)
      fits[j] = drawn[j] ? extents[j].FindTextExtentsAndFontSetForBoundingBox(boxes[j]) : TextExtentsAndFontSet{};
    // Labels too small to read make room: fewer labels, or a keypad digit alone.
    bool changed = false;
    for (int j = 3; j >= 0 && !changed; --j) {
      if (!drawn[j] || (fits[j].set && fits[j].pixelSize >= 13)) continue;
      // Checked from the last label down, so the highest level goes first: with four labels and
      // the fourth at size 11, n becomes 3 and the others are measured again.
      if (n >= 3) {
        n = unsigned(j);
        changed = true;
      } else if (n == 2 && !pair) {
        // For a keypad key labelled End and 1, the digit is kept and takes the whole key, using
        // the layout of a pair.
        const std::string& l1 = fLabels[1];
        if (l1.size() == 1 && l1[0] >= '0' && l1[0] <= '9')
          pair = true;
        else
          n = 1;
        changed = true;
      }
    }
    if (!changed) break;
  }
  // A label that stayed small after the last round is still placed at the size that fits; one that
  // fits at no size is left out.
  for (unsigned j = 0; j < 4; ++j)
    if (drawn[j] && fits[j].set)
      placed.push_back({j, boxes[j], fits[j].set, fits[j].pixelSize, fits[j].extents.width});
  return placed;
}

void TextDoodad::Draw(DrawingContext& context) const {
  DrawPrepare(context);
  if (!fBounds || context.fFontSets.empty() || !fColor) return;
  const Vector2d p1 = fGlobal * fBounds->GetP1(), p2 = fGlobal * fBounds->GetP2();
  const int x = Round(p1.x()), y = Round(p1.y());
  const XRectangle box = Box(x, y, Round(p2.x() - p1.x()), Round(p2.y() - p1.y()));
  TextExtentsForMultilineLabel whole;
  whole.ComputeTextExtents(context, fText);
  TextExtentsAndFontSet best = whole.FindTextExtentsAndFontSetForBoundingBox(box);
  std::string text = fText;
  // Of the sizes in use, 11 and below count as too small and 13 and above keep the whole text.
  if (!best.set || best.pixelSize < 12) {
    // Too small to read: the first line alone, as large as it fits.
    text = stringUtils::GetFirstLine(fText);
    TextExtentsForMultilineLabel first;
    first.ComputeTextExtents(context, text);
    best = first.FindTextExtentsAndFontSetForBoundingBox(box);
    if (!best.set) return;
  }
  // The text passed here is the one best was measured with, either the whole text or its first
  // line.
  best.DrawMultilineString(context, box, text);
}

}  // namespace kbd_vis
}  // namespace kestrel
