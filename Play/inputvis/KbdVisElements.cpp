/*
 * Builds the element tree of a keyboard image from XKB geometry records and prepares what drawing
 * needs: positions, colours, shapes and key labels. Constructing a section creates its rows, keys,
 * doodads and overlays; elements enter themselves in their parent, and keys and indicators also in
 * the image. Positions are stored relative to the parent, so global transforms have to be computed
 * from the top down before anything is drawn. Drawing then walks the children by priority. Key
 * labels are worked out separately, from the keyboard description and the key's keycode.
 */
#include "Play/inputvis/KbdVisElements.h"

#include <X11/Xutil.h>
#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "Play/inputvis/KSKbdVis.h"
#include "Play/inputvis/KbdVisDrawing.h"
#include "objects/KSStringUtils.h"

namespace kestrel {
namespace kbd_vis {

KbdVisObject::KbdVisObject(KSKbdVis* vis, EAllowWeakPtrs allow) : KSObject(allow), fKbdVis(vis) {}
KbdVisObject::~KbdVisObject() = default;

// Without an image, these accessors answer null, 0 or an empty string, so elements can be used
// without testing for it first.
Display* KbdVisObject::GetDisplay() const { return fKbdVis ? fKbdVis->GetDisplay() : nullptr; }
Drawable KbdVisObject::GetDrawable() const { return fKbdVis ? fKbdVis->GetDrawable() : 0; }
XkbDescPtr KbdVisObject::GetXkbPtr() const { return fKbdVis ? fKbdVis->GetXkbPtr() : nullptr; }
Ptr<KSXKB> KbdVisObject::GetKSXKB() const { return fKbdVis ? fKbdVis->GetKSXKB() : nullptr; }
int KbdVisObject::GetKeysymGroup() const { return fKbdVis ? fKbdVis->GetKeysymGroup() : 0; }
Ptr<xkb::String> KbdVisObject::GetStringFromAtom(Atom atom) const {
  return fKbdVis ? fKbdVis->GetStringFromAtom(atom) : nullptr;
}
std::string KbdVisObject::GetPrimaryLabelFont() const {
  return fKbdVis ? fKbdVis->GetPrimaryLabelFont() : "";
}
std::string KbdVisObject::GetSecondaryLabelFontset() const {
  return fKbdVis ? fKbdVis->GetSecondaryLabelFontset() : "";
}

Bounds::Bounds(KSKbdVis* vis, int16_t x1_, int16_t y1_, int16_t x2_, int16_t y2_)
    : KbdVisObject(vis), x1(x1_), y1(y1_), x2(x2_), y2(y2_) {}

Outline::Outline(KSKbdVis* vis, const XkbOutlineRec& outline)
    : KbdVisObject(vis), fCornerRadius(outline.corner_radius) {
  // The number of points decides the form. One point is the corner opposite the origin: (180, 170)
  // gives a rectangle from (0, 0) to there. Two points are opposite corners of a rectangle, and
  // three or more are the polygon itself. Without points the outline stays empty and is not drawn.
  const int n = outline.points ? outline.num_points : 0;
  const XkbPointRec* p = outline.points;
  if (n == 1) {
    fPoints = {{0, 0}, {0, double(p[0].y)}, {double(p[0].x), double(p[0].y)}, {double(p[0].x), 0}};
  } else if (n == 2) {
    fPoints = {{double(p[0].x), double(p[0].y)},
               {double(p[0].x), double(p[1].y)},
               {double(p[1].x), double(p[1].y)},
               {double(p[1].x), double(p[0].y)}};
  } else if (n >= 3) {
    for (int i = 0; i < n; ++i) fPoints.emplace_back(p[i].x, p[i].y);
    // A closed polygon repeats its first point; the drawing closes it anyway.
    if (p[n - 1].x == p[0].x && p[n - 1].y == p[0].y) fPoints.pop_back();
  }
}

Shape::Shape(KSKbdVis* vis, const XkbShapeRec& shape)
    : KbdVisObject(vis),
      fBounds(new Bounds(vis, shape.bounds.x1, shape.bounds.y1, shape.bounds.x2, shape.bounds.y2)) {
  const int count = shape.outlines ? shape.num_outlines : 0;
  // The primary and approximation records point into the outline array; anything else
  // (a keymap file's index past the outlines) is not trusted, not even read.
  auto inArray = [&](const XkbOutlineRec* o) { return o >= shape.outlines && o < shape.outlines + count; };
  if (shape.approx && inArray(shape.approx)) fApprox = new Outline(vis, *shape.approx);
  // With a usable primary record, the outline list holds the whole array. Otherwise the first
  // outline serves as primary and the list starts at the second.
  if (shape.primary && inArray(shape.primary)) {
    fPrimary = new Outline(vis, *shape.primary);
    for (int i = 0; i < count; ++i) fOutlines.push_back(new Outline(vis, shape.outlines[i]));
  } else if (count > 0) {
    fPrimary = new Outline(vis, shape.outlines[0]);
    for (int i = 1; i < count; ++i) fOutlines.push_back(new Outline(vis, shape.outlines[i]));
  }
}

// The RGB values are given, so ComputeRgb returns at once for such a colour.
Color::Color(KSKbdVis* vis, const XColor& color) : KbdVisObject(vis), fRgbSet(true), fColor(color) {
  InitAfterRgbHasBeenSet();
}

Color::Color(KSKbdVis* vis, const XkbColorRec& color) : KbdVisObject(vis) {
  if (color.spec) fSpec = color.spec;
  // Middle grey stands in until ComputeRgb has parsed the colour name, which needs a display.
  fColor.red = fColor.green = fColor.blue = 32767;
  fLabelColor = fColor;
}

void Color::InitAfterRgbHasBeenSet() {
  // Rec. 709 luminance: black labels on light colours, white on dark ones.
  const double y = 0.2126 * fColor.red + 0.7152 * fColor.green + 0.0722 * fColor.blue;
  // Full green has a luminance of about 46871 and gets black labels; full blue has about 4732 and
  // gets white ones.
  const unsigned short v = y >= 32767 ? 0 : 65535;
  fLabelColor = XColor{};
  fLabelColor.red = fLabelColor.green = fLabelColor.blue = v;
  fLabelColor.flags = DoRed | DoGreen | DoBlue;
}

void Color::ComputeRgb() {
  if (fRgbSet) return;
  Display* display = GetDisplay();
  XColor parsed{};
  // The name is looked up through the default colormap of the image's screen. A display can only
  // have come from an image, so GetKbdVis() is not null here.
  if (display && !fSpec.empty() &&
      XParseColor(display, DefaultColormap(display, GetKbdVis()->GetScreen()), fSpec.c_str(), &parsed)) {
    fColor.red = parsed.red;
    fColor.green = parsed.green;
    fColor.blue = parsed.blue;
    fColor.flags = DoRed | DoGreen | DoBlue;
    InitAfterRgbHasBeenSet();
    return;
  }
  // A colour that cannot be parsed, or has no display to parse it with, becomes middle grey with
  // black labels.
  fColor.red = fColor.green = fColor.blue = 32767;
  fColor.flags = DoRed | DoGreen | DoBlue;
  fLabelColor = XColor{};
  fLabelColor.flags = DoRed | DoGreen | DoBlue;
}

GeomElement::GeomElement(KSKbdVis* vis, const Ptr<Container>& parent)
    : KbdVisObject(vis, kWeakPtrsAllowed), fParent(parent) {
  // An element without a parent is the root of a tree: it is entered nowhere and keeps its default
  // priority.
  if (!parent) return;
  // The priority is copied once. A later change in the parent does not reach children that already
  // exist.
  fPriority = parent->GetPriority();
  // The parent keeps a counted pointer to this object while its count is still zero.
  KSInhibitOnZero_Scope keep(this);
  parent->IndicateNewChild(Ptr<GeomElement>(this));
}

GeomElement::~GeomElement() = default;

void GeomElement::ComputeGlobalTrans(const Transform& parentGlobal) {
  // The local transform applies first, then the parent's. The notice that follows makes shapes
  // drop the screen points they computed with the old transform.
  fGlobal = parentGlobal * fLocal;
  IndicateGlobalTransChanged();
}

// The vertical coordinate comes first in the arguments, as in the XKB records, while the
// translation is (x, y).
void GeomElement::SetOrigin(double top, double left) {
  fLocal = Transform::Identity();
  fLocal.translation() = Vector2d(left, top);
}

void GeomElement::SetOriginAndRotation(double top, double left, double angle) {
  // The angle is in tenths of a degree: 900 gives a quarter turn, pi / 2.
  const double theta = angle * M_PI / 1800.0;
  const double c = std::cos(theta), s = std::sin(theta);
  fLocal = Transform::Identity();
  fLocal.linear() << c, s, -s, c;
  fLocal.translation() = Vector2d(c * left + s * top, -s * left + c * top);
}

void GeomElement::SetWidthAndHeight(int16_t width, int16_t height) {
  fBounds = new Bounds(GetKbdVis(), 0, 0, width, height);
}

void GeomElement::SetBounds(const XkbBoundsRec& b) { fBounds = new Bounds(GetKbdVis(), b.x1, b.y1, b.x2, b.y2); }

void GeomElement::SetPriority(uint32_t priority) {
  fPriority = priority;
  // The parent sorts by priority and must learn that its order is out of date.
  if (Ptr<Container> parent = GetParent()) parent->IndicateChildPriorityChanged(Ptr<GeomElement>(this));
}

Container::Container(KSKbdVis* vis, const Ptr<Container>& parent) : GeomElement(vis, parent) {}

void Container::ComputeGlobalTrans(const Transform& parentGlobal) {
  // The container's own transform has to be ready before the children multiply theirs onto it.
  // Moving an element does not trigger this, so it must be run again after a change of position.
  GeomElement::ComputeGlobalTrans(parentGlobal);
  for (const auto& child : fChildren) child->ComputeGlobalTrans(fGlobal);
}

void Container::Draw(DrawingContext& context) const {
  // Later children paint over earlier ones, so the sorted order decides what lies on top.
  for (const auto& child : GetSortedChildren()) child->Draw(context);
}

void Container::IndicateNewChild(const Ptr<GeomElement>& child) {
  fChildren.push_back(child);
  fSortedValid = false;
}

// Just marks the order as stale; sorting waits for the next use, so building a large section does
// not sort once per child.
void Container::IndicateChildPriorityChanged(const Ptr<GeomElement>&) { fSortedValid = false; }

void Container::ComputePrioSortedChildrenList_IfNecessary() const {
  if (fSortedValid) return;
  fSorted = fChildren;
  // The sort is stable: children of equal priority keep the order in which they were created, and
  // the image looks the same at each drawing.
  std::stable_sort(fSorted.begin(), fSorted.end(), &GeomElement::PrioIsLess);
  fSortedValid = true;
}

ToplevelContainer::ToplevelContainer(KSKbdVis* vis) : Container(vis, nullptr) {}

Section::Section(KSKbdVis* vis, const Ptr<Container>& parent, const XkbSectionRec& section)
    : Container(vis, parent) {
  // Counted pointers to this object are made and released while it is being built. Without the
  // scope, a release that brings the count to zero would delete it in the middle of its
  // constructor.
  KSInhibitOnZero_Scope keep(this);
  Ptr<Container> self(this);
  fName = GetStringFromAtom(section.name);
  SetOriginAndRotation(section.top, section.left, section.angle);
  SetWidthAndHeight(int16_t(section.width), int16_t(section.height));
  // Set before the rows are created, because rows and keys take over the priority their parent has
  // at that moment.
  SetPriority(section.priority);
  for (int i = 0; section.rows && i < section.num_rows; ++i) fRows.push_back(new Row(vis, self, section.rows[i]));
  for (int i = 0; section.doodads && i < section.num_doodads; ++i)
    fDoodads.push_back(Doodad::CreateDoodad(vis, self, &section.doodads[i]));
  SetBounds(section.bounds);
  // Overlays come last: their rows look up the section's rows by index, and their keys look up the
  // keys underneath by name, so both must exist by now. The record's address is passed along so
  // that an overlay can tell whether it lies over this section.
  for (int i = 0; section.overlays && i < section.num_overlays; ++i)
    fOverlays.push_back(new Overlay(vis, self, section.overlays[i], &section));
  self.SetToNull();
}

Ptr<Row> Section::GetRowByIdx(unsigned index) const {
  // The index can come straight from a geometry record, so one past the end gives null.
  return index < fRows.size() ? fRows[index] : nullptr;
}

Row::Row(KSKbdVis* vis, const Ptr<Container>& parent, const XkbRowRec& row)
    : Container(vis, parent), fVertical(row.vertical != 0) {
  KSInhibitOnZero_Scope keep(this);
  Ptr<Container> self(this);
  SetOrigin(row.top, row.left);
  // Running position along the row. A gap comes before its key: with gaps 10 and 5 and keys 180
  // wide, the first key starts at 10 and the second at 10 + 180 + 5 = 195.
  double p = 0;
  for (int i = 0; row.keys && i < row.num_keys; ++i) {
    Ptr<Key> key = new Key(vis, self, row.keys[i]);
    p += key->fGap;
    if (fVertical)
      key->SetOrigin(p, 0);
    else
      key->SetOrigin(0, p);
    // A key without a shape has no extent: its gap alone moves the row on.
    if (Ptr<Bounds> b = key->GetKeyBounds()) p += fVertical ? b->y2 : b->x2;
    fKeys.push_back(key);
  }
  SetBounds(row.bounds);
  self.SetToNull();
}

GenericKey::GenericKey(KSKbdVis* vis, const Ptr<Container>& parent) : GeomElement(vis, parent) {}

Key::Key(KSKbdVis* vis, const Ptr<Container>& parent, const XkbKeyRec& key)
    : GenericKey(vis, parent), fGap(key.gap), fName(KSKbdVis::GetKeyName(key.name)) {
  KSInhibitOnZero_Scope keep(this);
  if (vis) {
    // An index without a shape leaves fShape null. Such a key has no bounds, is not drawn and gets
    // no labels placed.
    fShape = DrawableShape::Create(vis, vis->GetShapeByIdx(key.shape_ndx));
    fColor = vis->GetColorByIdx(key.color_ndx);
    // Entering the key in the image lets overlay keys find it by name later.
    vis->IndicateKey(Ptr<GenericKey>(this));
  }
}

// Defined here, where DrawableShape is a complete type, which releasing fShape needs.
Key::~Key() = default;

Ptr<DrawableShape> Key::GetDrawableShape() const { return fShape; }

Ptr<Bounds> Key::GetKeyBounds() const { return fShape ? fShape->GetBounds() : nullptr; }

void Key::IndicateGlobalTransChanged() {
  // The shape's outlines keep screen points from the old transform and have to compute them anew.
  if (fShape) fShape->IndicateTransformChanged();
}

void Key::RewriteKeylabel(std::string& label) {
  const std::string original = label;
  // Turns KP_Home into Home and Shift_L into Shift. The suffix is read from the original text, but
  // the label must still have three characters to lose it, so something is always left: KP_L
  // becomes L and stays so.
  if (label.size() >= 4 && label.compare(0, 3, "KP_") == 0) label.erase(0, 3);
  if (original.size() >= 2 && label.size() >= 3) {
    const std::string suffix = original.substr(original.size() - 2);
    if (suffix == "_L" || suffix == "_R") label.erase(label.size() - 2);
  }
  if (label == "Escape") label = "Esc";
}

namespace {

// Whether the font sets of the present locale can draw the UTF-8 text: only what the
// locale encodes (the C locale's font sets hold ASCII alone).
bool LocaleDrawsText(const std::string& text) {
  const char* codeset = nl_langinfo(CODESET);
  if (strcmp(codeset, "UTF-8") == 0) return true;
  iconv_t cd = iconv_open(codeset, "UTF-8");
  if (cd == (iconv_t)-1) return false;
  // iconv takes a pointer to non-const input, hence the copy.
  std::string in = text;
  char out[64];
  char* from = in.data();
  size_t left = in.size();
  bool ok = true;
  while (ok && left > 0) {
    char* to = out;
    size_t room = sizeof out;
    // The converted bytes are thrown away; what counts is whether the conversion succeeds. E2BIG
    // just means that the 64 bytes are full, and the next round goes on with the rest. Another
    // error means that the text cannot be encoded.
    ok = iconv(cd, &from, &left, &to, &room) != (size_t)-1 || errno == E2BIG;
  }
  iconv_close(cd);
  return ok;
}

}  // namespace

void Key::ComputeKeylabels() {
  // Everything is reset first, so labels of an earlier group or keyboard do not survive the early
  // returns below.
  fKeysyms.fill(NoSymbol);
  for (auto& s : fKeysymNames) s.clear();
  for (auto& s : fLabels) s.clear();
  fLabelPair = false;
  Ptr<KSXKB> xkb = GetKSXKB();
  if (!xkb || !xkb->GetXkb()) {
    fLabelCount = 1;
    // Without a keyboard description the keycode number is the one thing left to show.
    fLabels[0] = std::to_string(fKeycode);
    return;
  }
  // The image's group may lie beyond the groups this key has, so it is mapped to one of them
  // before type and keysyms are read.
  const int group = xkb->KeyEffectiveGroup(fKeycode, GetKeysymGroup());
  const XkbKeyTypeRec* type = xkb->KeyType(fKeycode, group);
  const unsigned levels = type ? type->num_levels : 0;
  // A key shows four levels at most; further levels of its type are ignored. Without a key type
  // there are none.
  fLabelCount = std::min(levels, 4u);
  for (unsigned j = 0; j < fLabelCount; ++j) fKeysyms[j] = xkb->KeySymAt(fKeycode, group, int(j));
  for (unsigned j = 0; j < 4; ++j) {
    if (fKeysyms[j] == NoSymbol) continue;
    const char* name = KSXKB::KeysymName(fKeysyms[j]);
    if (!name) continue;
    // The keysym's name is the label until the typed text replaces it. Return types a control
    // character, so its text is empty and the name stays. fKeysymNames keeps the name as it is,
    // while the label is shortened below.
    fKeysymNames[j] = fLabels[j] = name;
    // A text the locale cannot draw would leave the key blank: the keysym's name
    // stands in for it.
    std::string text = xkb->TranslateKeySym(fKeysyms[j], 0);
    if (!text.empty() && LocaleDrawsText(text)) fLabels[j] = text;
    RewriteKeylabel(fLabels[j]);
  }
  // A key whose first level has neither label nor keysym name shows its XKB key name there. Labels
  // of higher levels, if there are any, remain.
  if (fLabelCount == 0 || (fLabels[0].empty() && fKeysymNames[0].empty())) {
    fLabels[0] = fName;
    if (fLabelCount == 0) fLabelCount = 1;
    fLabelPair = false;
    return;
  }
  // Empty labels are cut from the end alone. A gap between two labels stays, because the position
  // of a label tells its level.
  if (fLabelCount < 2) return;
  while (fLabelCount > 0 && fLabels[fLabelCount - 1].empty()) --fLabelCount;
  if (fLabelCount < 2) {
    fLabelCount = 1;
    return;
  }
  // True for a and A, which the layout draws as a single A; false for 1 and !, which are both
  // shown.
  fLabelPair = !fLabels[0].empty() && stringUtils::IsEqualCaseInsensitiveUtf8(fLabels[0], fLabels[1]);
}

OverlayKey::OverlayKey(KSKbdVis* vis, const Ptr<Container>& parent, const XkbOverlayKeyRec& key)
    : GenericKey(vis, parent), fName(KSKbdVis::GetKeyName(key.over)), fNameUnder(KSKbdVis::GetKeyName(key.under)) {
  KSInhibitOnZero_Scope keep(this);
  if (!vis) return;
  // The lookup precedes this key's own registration, so it cannot find itself. A name that is
  // unknown or belongs to another overlay key leaves fKeyUnder null, as the cast accepts real keys
  // alone.
  Ptr<GenericKey> under = vis->GetKeyByName(fNameUnder);
  fKeyUnder = dynamic_cast<Key*>(under.Get());
  vis->IndicateKey(Ptr<GenericKey>(this));
}

Overlay::Overlay(KSKbdVis* vis, const Ptr<Container>& parent, const XkbOverlayRec& overlay,
                 const XkbSectionRec* holderRecord)
    : Container(vis, parent) {
  KSInhibitOnZero_Scope keep(this);
  Ptr<Overlay> self(this);
  fName = GetStringFromAtom(overlay.name);
  Section* holder = dynamic_cast<Section*>(parent.Get());
  // The record's pointer is compared with the holder's record and not followed. An overlay that
  // names a different section gets no section underneath. This has to be settled before the rows
  // are created, since they ask for it.
  if (holder && holderRecord && overlay.section_under == holderRecord) fSectionUnder = Ptr<Section>(holder);
  for (int i = 0; overlay.rows && i < overlay.num_rows; ++i)
    fRows.push_back(new OverlayRow(vis, self, overlay.rows[i]));
  if (overlay.bounds) SetBounds(*overlay.bounds);
  self.SetToNull();
}

OverlayRow::OverlayRow(KSKbdVis* vis, const Ptr<Overlay>& parent, const XkbOverlayRowRec& row)
    : Container(vis, parent) {
  KSInhibitOnZero_Scope keep(this);
  Ptr<Container> self(this);
  // Stays null when the overlay has no section underneath or the row index does not fit.
  if (Ptr<Section> under = parent->GetSectionUnder()) fRowUnder = under->GetRowByIdx(row.row_under);
  for (int i = 0; row.keys && i < row.num_keys; ++i) fKeys.push_back(new OverlayKey(vis, self, row.keys[i]));
  self.SetToNull();
}

Doodad::Doodad(KSKbdVis* vis, const Ptr<Container>& parent, const XkbDoodadRec& doodad, unsigned colorIndex)
    : GeomElement(vis, parent) {
  // The position, angle, priority and name stand at the same place in all kinds of doodad record,
  // so they can be read through the any member before the kind matters.
  SetOriginAndRotation(doodad.any.top, doodad.any.left, doodad.any.angle);
  SetPriority(doodad.any.priority);
  fName = GetStringFromAtom(doodad.any.name);
  if (vis) fColor = vis->GetColorByIdx(colorIndex);
}

// The type selects the union member that the constructor reads. An unknown type gives null, which
// still takes its place in the section's doodad list; drawing goes through the children, where no
// null arrives from here.
Ptr<Doodad> Doodad::CreateDoodad(KSKbdVis* vis, const Ptr<Container>& parent, const XkbDoodadRec* doodad) {
  if (!doodad) return nullptr;
  switch (doodad->any.type) {
    case XkbOutlineDoodad: return new OutlineDoodad(vis, parent, *doodad);
    case XkbSolidDoodad: return new SolidDoodad(vis, parent, *doodad);
    case XkbTextDoodad: return new TextDoodad(vis, parent, *doodad);
    case XkbIndicatorDoodad: return new IndicatorDoodad(vis, parent, *doodad);
    case XkbLogoDoodad: return new LogoDoodad(vis, parent, *doodad);
    default: return nullptr;
  }
}

void Doodad::DrawPrepare(DrawingContext& context) const {
  // A missing colour leaves the former pixels in the graphics contexts, so callers check the
  // colour themselves before they paint.
  context.SetColor(fColor);
  context.fCurrent = &fGlobal;
}

TextDoodad::TextDoodad(KSKbdVis* vis, const Ptr<Container>& parent, const XkbDoodadRec& doodad)
    : Doodad(vis, parent, doodad, doodad.text.color_ndx) {
  SetWidthAndHeight(doodad.text.width, doodad.text.height);
  if (doodad.text.text) fText = doodad.text.text;
}

DoodadWithShape::DoodadWithShape(KSKbdVis* vis, const Ptr<Container>& parent, const XkbDoodadRec& doodad,
                                 unsigned colorIndex, unsigned shapeIndex)
    : Doodad(vis, parent, doodad, colorIndex) {
  if (vis) fShape = DrawableShape::Create(vis, vis->GetShapeByIdx(shapeIndex));
}

DoodadWithShape::~DoodadWithShape() = default;

Ptr<DrawableShape> DoodadWithShape::GetDrawableShape() const { return fShape; }

void DoodadWithShape::IndicateGlobalTransChanged() {
  if (fShape) fShape->IndicateTransformChanged();
}

void DoodadWithShape::DrawShapeInMode(DrawingContext& context, const Ptr<Color>& color, int mode) const {
  if (!fShape || !color) return;
  DrawPrepare(context);
  // Must follow DrawPrepare, which sets the doodad's basic colour: a lit indicator passes a
  // different one.
  context.SetColor(color);
  const int before = context.fMode;
  context.fMode = mode;
  fShape->Draw(context);
  context.fMode = before;
}

LogoDoodad::LogoDoodad(KSKbdVis* vis, const Ptr<Container>& parent, const XkbDoodadRec& doodad)
    : DoodadWithShape(vis, parent, doodad, doodad.logo.color_ndx, doodad.logo.shape_ndx) {
  if (doodad.logo.logo_name) fLogoName = doodad.logo.logo_name;
}

void LogoDoodad::Draw(DrawingContext& context) const {
  // Draws the shape's outlines; the logo name is stored but not painted.
  DrawShapeInMode(context, fColor, DrawingContext::LinesInColor);
}

// The off colour becomes the basic colour of the doodad, and the on colour is kept beside it.
IndicatorDoodad::IndicatorDoodad(KSKbdVis* vis, const Ptr<Container>& parent, const XkbDoodadRec& doodad)
    : DoodadWithShape(vis, parent, doodad, doodad.indicator.off_color_ndx, doodad.indicator.shape_ndx) {
  KSInhibitOnZero_Scope keep(this);
  if (!vis) return;
  fOnColor = vis->GetColorByIdx(doodad.indicator.on_color_ndx);
  // Lets the image reach its indicators directly, without a search through the element tree.
  vis->IndicateIndicatorDoodad(Ptr<IndicatorDoodad>(this));
}

void IndicatorDoodad::Draw(DrawingContext& context) const {
  // If the colour for the present state is missing, the indicator is not painted at all.
  DrawShapeInMode(context, fOn ? fOnColor : fColor, DrawingContext::FillInColor);
}

SolidDoodad::SolidDoodad(KSKbdVis* vis, const Ptr<Container>& parent, const XkbDoodadRec& doodad)
    : ShapeDoodad(vis, parent, doodad, doodad.shape.color_ndx, doodad.shape.shape_ndx) {}

void SolidDoodad::Draw(DrawingContext& context) const {
  // The same mode is used for the whole shape, so inner outlines are filled in the same colour as
  // the primary one.
  DrawShapeInMode(context, fColor, DrawingContext::FillInColor);
}

OutlineDoodad::OutlineDoodad(KSKbdVis* vis, const Ptr<Container>& parent, const XkbDoodadRec& doodad)
    : ShapeDoodad(vis, parent, doodad, doodad.shape.color_ndx, doodad.shape.shape_ndx) {}

void OutlineDoodad::Draw(DrawingContext& context) const {
  DrawShapeInMode(context, fColor, DrawingContext::LinesInColor);
}

}  // namespace kbd_vis
}  // namespace kestrel
