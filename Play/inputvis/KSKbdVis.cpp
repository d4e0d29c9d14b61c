/*
 * Builds a tree of drawable elements from an XKB geometry and keeps tables that lead from key
 * names, keycodes and indicator numbers to them. Key and indicator changes go through these tables
 * and collect the affected elements in fChanged, which a redraw draws and empties. Zoom and pan
 * edit a single top transform that is passed down the tree just before drawing. Keyboard and
 * drawable may be set in either order: colour pixels are computed whenever a display is present,
 * and drawing does nothing until there is a drawing context.
 */
#include "Play/inputvis/KSKbdVis.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Play/inputvis/KbdVisDrawing.h"

namespace kestrel {

using namespace kbd_vis;

namespace {

const char* kDefaultPrimaryLabelFont = "-*-helvetica-bold-r-*-*-${pixelsize}-*-*-*-*-*-*-*";
const char* kDefaultSecondaryLabelFontset =
    "-misc-fixed-bold-r-*-*-${pixelsize}-*-*-*-*-*-*-*,"
    "-daewoo-gothic-medium-r-*-*-${pixelsize}-*-*-*-*-*-*-*,"
    "-jis-fixed-medium-r-*-*-${pixelsize}-*-*-*-*-*-*-*";

}  // namespace

KSKbdVis::KSKbdVis()
    : KSObject(kWeakPtrsNotAllowed),
      fPrimaryLabelFont(kDefaultPrimaryLabelFont),
      fSecondaryLabelFontset(kDefaultSecondaryLabelFontset) {
  // Full green, as X colour channels run from 0 to 65535. There is no display yet, so the pixel is
  // left to SetDrawable.
  XColor green{};
  green.green = 65535;
  green.flags = DoRed | DoGreen | DoBlue;
  fPressedKeyColor = new Color(this, green);
}

KSKbdVis::~KSKbdVis() {
  delete fContext;
  fContext = nullptr;
  // The tree's elements point back at this image; release them while it still exists.
  ClearKeyboard();
  // ClearKeyboard keeps this colour because it is a setting and not part of a keyboard, so it is
  // released separately, again while the image it points to exists.
  fPressedKeyColor = nullptr;
}

void KSKbdVis::SetConfig(const KSXtConfig_KeyboardImageConfig* config) {
  if (!config) return;
  SetPressedKeyColor(config->pressedKeyColor);
  if (config->primaryLabelFont) fPrimaryLabelFont = config->primaryLabelFont;
  if (config->secondaryLabelFontset) fSecondaryLabelFontset = config->secondaryLabelFontset;
}

void KSKbdVis::SetPressedKeyColor(const XColor& color) {
  // Only the three channels are taken over; a pixel value in the caller's colour may belong to
  // another colormap and is dropped.
  XColor rgb{};
  rgb.red = color.red;
  rgb.green = color.green;
  rgb.blue = color.blue;
  rgb.flags = DoRed | DoGreen | DoBlue;
  fPressedKeyColor = new Color(this, rgb);
  if (fDisplay) ComputePixelsForOneColor(fPressedKeyColor);
}

void KSKbdVis::SetDrawable(Display* display, int screen, Drawable drawable) {
  bool displayChanged = false;
  if (display != fDisplay) {
    fDisplay = display;
    displayChanged = true;
  }
  // Pixels belong to the default colormap of one screen, so a new display or screen needs all of
  // them computed again. If only the drawable differs they stay valid, and if nothing differs the
  // drawing context is kept too.
  if (screen != fScreen || displayChanged) {
    fScreen = screen;
    if (fDisplay) ComputePixelsForAllColors();
  } else if (drawable == fDrawable) {
    return;
  }
  fDrawable = drawable;
  delete fContext;
  fContext = nullptr;
  if (fDisplay && fDrawable) fContext = new DrawingContext(this);
}

std::string KSKbdVis::GetKeyName(const XkbKeyNameRec& name) { return KSXKB::KeyNameToString(name.name); }

Ptr<xkb::String> KSKbdVis::GetStringFromAtom(Atom atom) const {
  return fXKB ? fXKB->GetStringFromAtom(atom) : nullptr;
}

// Drops everything that came from the keyboard but keeps display, drawable, context, fonts and
// pressed-key colour, so another keyboard can be loaded straight away.
void KSKbdVis::ClearKeyboard() {
  fXKB = nullptr;
  fGeometryName = nullptr;
  fColors.clear();
  fBaseColor = fLabelColor = nullptr;
  fShapes.clear();
  fSections.clear();
  fDoodads.clear();
  fTop = nullptr;
  fKeysByName.clear();
  fKeyNamesByKeycode.clear();
  fKeysByKeycode.clear();
  fIndicatorDoodads.clear();
  fIndicatorsByName.clear();
  fIndicatorNames.clear();
  fIndicatorsByNumber.clear();
  fChanged.clear();
  fKeysymGroup = 0;
  // The default extent is never zero, which keeps the ratios valid without a keyboard. The zoom
  // becomes min(1024 / 5000, 768 / 1500) = min(0.2048, 0.512) = 0.2048.
  fWidth = 5000;
  fHeight = 1500;
  SetToplevelZoom(std::min(1024.0 / fWidth, 768.0 / fHeight), std::min(1024.0 / fWidth, 768.0 / fHeight));
}

void KSKbdVis::LoadKeyboard(const Ptr<KSXKB>& xkb) {
  ClearKeyboard();
  // Has to be set before GetXkbPtr and GetStringFromAtom, which both read through fXKB.
  fXKB = xkb;
  XkbDescPtr desc = GetXkbPtr();
  XkbGeometryPtr geom = desc ? desc->geom : nullptr;
  // A geometry without an extent cannot be zoomed into a window.
  if (!geom || geom->width_mm == 0 || geom->height_mm == 0) return;
  fGeometryName = GetStringFromAtom(geom->name);
  fWidth = geom->width_mm;
  fHeight = geom->height_mm;
  fTop = new ToplevelContainer(this);
  for (int i = 0; geom->colors && i < geom->num_colors; ++i) fColors.push_back(new Color(this, geom->colors[i]));
  // The base and label colours point into the colour array at an index a keymap file
  // gives unchecked; anything outside it is not read.
  auto inColors = [&](const XkbColorRec* c) {
    return c && geom->colors && c >= geom->colors && c < geom->colors + geom->num_colors;
  };
  if (inColors(geom->base_color)) fBaseColor = new Color(this, *geom->base_color);
  if (inColors(geom->label_color)) fLabelColor = new Color(this, *geom->label_color);
  for (int i = 0; geom->shapes && i < geom->num_shapes; ++i) fShapes.push_back(new Shape(this, geom->shapes[i]));
  // Sections and doodads must exist before the tables below are filled, since those draw on the
  // keys and indicators gathered by IndicateKey and IndicateIndicatorDoodad.
  for (int i = 0; geom->sections && i < geom->num_sections; ++i)
    fSections.push_back(new Section(this, fTop, geom->sections[i]));
  for (int i = 0; geom->doodads && i < geom->num_doodads; ++i)
    fDoodads.push_back(Doodad::CreateDoodad(this, fTop, &geom->doodads[i]));

  // The count is kept in one byte: 0 stands for all 256 keycodes.
  const int n = desc->names && desc->names->num_keys != 0 ? desc->names->num_keys : 256;
  fKeyNamesByKeycode.resize(size_t(n));
  fKeysByKeycode.resize(size_t(n));
  for (int k = 0; k < n; ++k) {
    fKeyNamesByKeycode[size_t(k)] = xkb->KeyName(k);
    // A keycode whose name has no key in the geometry gets a null entry, which GetKeyByKeycode
    // passes on to its callers.
    Ptr<GenericKey> key = GetKeyByName(fKeyNamesByKeycode[size_t(k)]);
    fKeysByKeycode[size_t(k)] = key;
    if (key) key->SetKeycode(k);
  }
  for (int i = 0; i < XkbNumIndicators; ++i)
    fIndicatorNames.push_back(GetStringFromAtom(desc->names ? desc->names->indicators[i] : None));
  // The atoms are collected first and resolved together; the indicator names are read only after
  // this.
  fXKB->ResolveAllStrings();
  if (fDisplay) ComputePixelsForAllColors();
  for (const auto& d : fIndicatorDoodads) {
    const std::string name = d->GetName() ? d->GetName()->GetString() : "";
    // Of several indicators with the same name the first one is kept. Nameless ones land under the
    // empty name, which the loop below skips.
    fIndicatorsByName.emplace(name, d);
  }
  fIndicatorsByNumber.assign(XkbNumIndicators, nullptr);
  for (int i = 0; i < XkbNumIndicators; ++i) {
    const std::string& name = fIndicatorNames[size_t(i)]->GetString();
    if (name.empty()) continue;
    auto it = fIndicatorsByName.find(name);
    if (it != fIndicatorsByName.end()) fIndicatorsByNumber[size_t(i)] = it->second;
  }
  ComputeKeylabels();
  SetToplevelZoom(std::min(1024.0 / fWidth, 768.0 / fHeight), std::min(1024.0 / fWidth, 768.0 / fHeight));
}

Ptr<GenericKey> KSKbdVis::GetKeyByKeycode(int keycode) const {
  if (keycode < 0 || size_t(keycode) >= fKeysByKeycode.size()) return nullptr;
  return fKeysByKeycode[size_t(keycode)];
}

Ptr<GenericKey> KSKbdVis::GetKeyByName(const std::string& name) const {
  auto it = fKeysByName.find(name);
  return it == fKeysByName.end() ? nullptr : it->second;
}

Ptr<Shape> KSKbdVis::GetShapeByIdx(unsigned index) const {
  return index < fShapes.size() ? fShapes[index] : nullptr;
}

Ptr<Color> KSKbdVis::GetColorByIdx(unsigned index) const {
  return index < fColors.size() ? fColors[index] : nullptr;
}

// emplace keeps the first key registered under a name and ignores later ones.
void KSKbdVis::IndicateKey(const Ptr<GenericKey>& key) { fKeysByName.emplace(key->GetName(), key); }

void KSKbdVis::IndicateIndicatorDoodad(const Ptr<IndicatorDoodad>& doodad) { fIndicatorDoodads.push_back(doodad); }

Ptr<IndicatorDoodad> KSKbdVis::GetIndicatorByNumber(unsigned number) const {
  return number < fIndicatorsByNumber.size() ? fIndicatorsByNumber[number] : nullptr;
}

void KSKbdVis::ComputeKeylabels() {
  // Entries that are not of type Key carry no labels to compute and are passed over.
  for (const auto& [name, key] : fKeysByName)
    if (auto* k = dynamic_cast<Key*>(key.Get())) k->ComputeKeylabels();
}

void KSKbdVis::SetKeysymGroup(int group) {
  SelectKeysymGroup(group);
  // A new group can change the label of any key, so the whole image is drawn and not just the
  // changed elements.
  if (fTop && fContext) RedrawAll();
}

void KSKbdVis::SelectKeysymGroup(int group) {
  fKeysymGroup = group;
  ComputeKeylabels();
}

void KSKbdVis::SetToplevelZoom(double zx, double zy) {
  // Starting from the identity also discards any earlier pan.
  fTopTrans = Transform::Identity();
  fTopTrans.linear() << zx, 0, 0, zy;
  fTopTransValid = false;
}

void KSKbdVis::SetZoom(double zoom) { SetToplevelZoom(zoom, zoom); }
void KSKbdVis::SetZoomXY(double zx, double zy) { SetToplevelZoom(zx, zy); }
void KSKbdVis::ZoomToMaxWidth(unsigned width) { SetZoom(double(width) / fWidth); }
void KSKbdVis::ZoomToMaxHeight(unsigned height) { SetZoom(double(height) / fHeight); }
void KSKbdVis::ZoomToMaxWidthHeight_PreserveAspect(unsigned width, unsigned height) {
  // The smaller ratio makes both sides fit: an extent of 5000 by 1500 in a window of 1000 by 200
  // gives min(0.2, 0.133) = 0.133, so the height is filled and the width is not.
  SetZoom(std::min(double(width) / fWidth, double(height) / fHeight));
}
void KSKbdVis::ZoomToMaxWidthHeight(unsigned width, unsigned height) {
  SetToplevelZoom(double(width) / fWidth, double(height) / fHeight);
}
void KSKbdVis::ZoomIn(double factor) {
  // The translation is scaled along with the rest, so the fixed point is the origin of the
  // drawable.
  fTopTrans.matrix() *= factor;
  fTopTransValid = false;
}
void KSKbdVis::ZoomIn(double factor, double px, double py) {
  fTopTrans.linear() *= factor;
  const Vector2d pivot(px, py);
  // Keeps the pixel at the pivot in place. With pivot 100, translation 40 and factor 2 the
  // translation becomes (40 - 100) * 2 + 100 = -20; the point that was at 60 + 40 = 100 is now at
  // 120 - 20 = 100.
  fTopTrans.translation() = (fTopTrans.translation() - pivot) * factor + pivot;
  fTopTransValid = false;
}
void KSKbdVis::ZoomOut(double factor) { ZoomIn(1.0 / factor); }
void KSKbdVis::ZoomOut(double factor, double px, double py) { ZoomIn(1.0 / factor, px, py); }
void KSKbdVis::PanByPixels(double dx, double dy) {
  fTopTrans.translation() += Vector2d(dx, dy);
  fTopTransValid = false;
}

void KSKbdVis::GetDimensions(unsigned& width, unsigned& height) const {
  width = fWidth;
  height = fHeight;
}
double KSKbdVis::GetHeightToWidthRatio() const { return double(fHeight) / fWidth; }
unsigned KSKbdVis::GetHeightForWidth(unsigned width) const {
  // Rounded to the nearest pixel: width 1024 with the default extent gives 307.2, so 307.
  return unsigned(std::lround(double(width) * fHeight / fWidth));
}

void KSKbdVis::UpdateTransformMatricesIfNecessary() {
  // Without a tree the flag stays false, so the transform is still passed down once a tree exists.
  if (fTopTransValid || !fTop) return;
  fTop->ComputeGlobalTrans(fTopTrans);
  fTopTransValid = true;
}

void KSKbdVis::ComputePixelsForColors(const std::vector<Ptr<Color>>& colors) {
  std::vector<XColor> list;
  // Each colour contributes two neighbouring entries, its own and its label colour. The second
  // loop must skip the same null entries as this one, or the pixels would go to the wrong colours.
  for (const auto& c : colors) {
    if (!c) continue;
    c->ComputeRgb();
    list.push_back(c->fColor);
    list.push_back(c->fLabelColor);
  }
  GetPixelsForColors(list);
  size_t i = 0;
  for (const auto& c : colors) {
    if (!c) continue;
    c->fPixel = list[i++].pixel;
    c->fLabelPixel = list[i++].pixel;
  }
}

void KSKbdVis::ComputePixelsForOneColor(const Ptr<Color>& color) { ComputePixelsForColors({color}); }

void KSKbdVis::ComputePixelsForAllColors() {
  std::vector<Ptr<Color>> all = fColors;
  // Base and label colour can be missing in a geometry. The pressed-key colour is included because
  // it needs a pixel on the same display.
  for (const auto& c : {fBaseColor, fLabelColor, fPressedKeyColor})
    if (c) all.push_back(c);
  ComputePixelsForColors(all);
}

// A colour the colormap cannot give keeps pixel 0 (black on the default visual).
void KSKbdVis::GetPixelsForColors(std::vector<XColor>& colors) {
  if (!fDisplay) return;
  const Colormap cmap = DefaultColormap(fDisplay, fScreen);
  for (XColor& c : colors) {
    c.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(fDisplay, cmap, &c)) c.pixel = 0;
  }
}

void KSKbdVis::SetKeyPressed(int keycode, bool pressed) {
  Ptr<GenericKey> key = GetKeyByKeycode(keycode);
  // Ignoring repeats keeps fChanged down to keys that really changed. A key pressed and released
  // between two redraws stays in the set and is drawn once, in its final state.
  if (!key || key->IsPressed() == pressed) return;
  key->SetPressed(pressed);
  fChanged.insert(key);
}

void KSKbdVis::SetPressedKeys(const std::bitset<256>& keys) {
  // Goes through every keycode, so keys absent from the set are released.
  for (int k = 0; k < 256; ++k) SetKeyPressed(k, keys[size_t(k)]);
}

void KSKbdVis::SetNoKeysPressed() {
  for (int k = 0; k < 256; ++k) SetKeyPressed(k, false);
}

void KSKbdVis::SetIndicatorState(unsigned number, bool on) {
  Ptr<IndicatorDoodad> d = GetIndicatorByNumber(number);
  if (!d) return;
  // Unlike a key, an indicator is marked changed even when its state stays the same.
  d->SetOn(on);
  fChanged.insert(d);
}

void KSKbdVis::SetAllIndicatorsOff() {
  for (const auto& d : fIndicatorDoodads) d->SetOn(false);
}

void KSKbdVis::RedrawAll() {
  if (!fTop || !fContext) return;
  UpdateTransformMatricesIfNecessary();
  fTop->Draw(*fContext);
  // The whole tree has just been drawn, so nothing is left for RedrawChanged.
  fChanged.clear();
}

// The area is ignored and the whole image drawn.
void KSKbdVis::RedrawPart(const XRectangle&) { RedrawAll(); }

void KSKbdVis::RedrawChanged() {
  if (!fContext) return;
  UpdateTransformMatricesIfNecessary();
  // No test for a tree is needed: ClearKeyboard empties the set, so without a keyboard there is
  // nothing to draw.
  for (const auto& e : fChanged) e->Draw(*fContext);
  fChanged.clear();
}

}  // namespace kestrel
