/*
 * Turns configured colour groups into one tint for whatever is held down, and applies that tint to
 * cursor colours or single ARGB pixels. Configuration records become counted colour objects, with
 * a null pointer standing for a colour that is not set. For a given state, an empty visualisation
 * is made and the matching groups are merged into it one after another; each merge ends in the
 * colours' Combine, where the priorities decide. The result shares the configuration's colour
 * objects instead of copying them, so merging replaces pointers and leaves the colours alone.
 */
#include "Play/inputvis/KSPlay_KeyButtonVisualization.h"

#include <algorithm>

#include "Play/inputvis/KSPlay_ButtonKeyState.h"

namespace kestrel {

KSPlay_KeyButtonVisualizationColor::KSPlay_KeyButtonVisualizationColor() : KSObject(kWeakPtrsNotAllowed) {}

KSPlay_KeyButtonVisualizationColor::KSPlay_KeyButtonVisualizationColor(
    const KSPlay_KeyButtonVisualizationColor& other)
    : KSObject(other), fActive(other.fActive), fColor(other.fColor), fPriority(other.fPriority) {}

KSPlay_KeyButtonVisualizationColor::KSPlay_KeyButtonVisualizationColor(
    const KSXtConfig_KeyButtonVisualizationColor& config)
    : KSObject(kWeakPtrsNotAllowed), fActive(config.set != 0), fColor(config.color), fPriority(config.prio) {}

KSPlay_KeyButtonVisualizationColor::~KSPlay_KeyButtonVisualizationColor() = default;

Ptr<const KSPlay_KeyButtonVisualizationColor> KSPlay_KeyButtonVisualizationColor::New(
    const KSXtConfig_KeyButtonVisualizationColor& config) {
  if (!KSXtConfig_KeyButtonVisualizationColor_IsRelevant(&config)) return nullptr;
  return new KSPlay_KeyButtonVisualizationColor(config);
}

Ptr<const KSPlay_KeyButtonVisualizationColor> KSPlay_KeyButtonVisualizationColor::Combine(
    const Ptr<const KSPlay_KeyButtonVisualizationColor>& other) const {
  // May return null, as other is passed on unchecked.
  if (!fActive) return other;
  // Needs an object already held by a counted pointer: on one with a count of zero, the release of
  // this temporary would delete it.
  Ptr<const KSPlay_KeyButtonVisualizationColor> self(this);
  // With 5 here, another colour of priority 3 replaces this one, while one of 5 or 7 does not.
  if (!other || !other->fActive) return self;
  // On equal priorities the colour combined first stays.
  return other->fPriority < fPriority ? other : self;
}

void KSPlay_KeyButtonVisualizationColor::ModifyColor(XColor& color) const {
  if (!fActive) return;
  color.red = fColor.red;
  color.green = fColor.green;
  color.blue = fColor.blue;
}

namespace {

using ColorPtr = KSPlay_KeyButtonVisualization::ColorPtr;

ColorPtr CombineColors(const ColorPtr& current, const ColorPtr& other) {
  if (!current) return other;
  return current->Combine(other);
}

// Null and inactive both count as no colour, so callers may dereference after a true result.
bool IsActive(const ColorPtr& c) { return c && c->IsActive(); }

}  // namespace

KSPlay_KeyButtonVisualization::KSPlay_KeyButtonVisualization() : KSObject(kWeakPtrsNotAllowed) {}

KSPlay_KeyButtonVisualization::KSPlay_KeyButtonVisualization(const KSPlay_KeyButtonVisualization& other)
    : KSObject(other), fForeground(other.fForeground), fBackground(other.fBackground) {}

KSPlay_KeyButtonVisualization::KSPlay_KeyButtonVisualization(const KSXtConfig_KeyButtonVisualization& config)
    : KSObject(kWeakPtrsNotAllowed),
      fForeground(KSPlay_KeyButtonVisualizationColor::New(config.foreground)),
      fBackground(KSPlay_KeyButtonVisualizationColor::New(config.background)) {}

KSPlay_KeyButtonVisualization::~KSPlay_KeyButtonVisualization() = default;

void KSPlay_KeyButtonVisualization::CombineWith(const Ptr<KSPlay_KeyButtonVisualization>& other) {
  if (!other) return;
  fForeground = CombineColors(fForeground, other->fForeground);
  fBackground = CombineColors(fBackground, other->fBackground);
}

void KSPlay_KeyButtonVisualization::ModifyCursorForegroundColor(XColor& color) const {
  if (IsActive(fForeground)) fForeground->ModifyColor(color);
}

void KSPlay_KeyButtonVisualization::ModifyCursorBackgroundColor(XColor& color) const {
  if (IsActive(fBackground)) fBackground->ModifyColor(color);
}

void KSPlay_KeyButtonVisualization::ModifyARGBCursorPixelColor(unsigned& alpha, unsigned& red,
                                                               unsigned& green, unsigned& blue) const {
  (void)alpha;
  const bool fg = IsActive(fForeground), bg = IsActive(fBackground);
  if (!fg && !bg) return;
  // Lightness of the pixel as it was; single precision where the cursor's own
  // arithmetic is, so that tinted cursors look the same everywhere.
  const float d = float((0.3 * double(float(red)) + 0.59 * double(float(green)) +
                         0.11 * double(float(blue))) / 255.0);
  // Both weights are fixed before any channel is overwritten, so all three channels use the
  // lightness of the original pixel.
  const float e = 1.0f - d;
  const XColor none{};
  const XColor& F = fg ? fForeground->GetColor() : none;
  const XColor& B = bg ? fBackground->GetColor() : none;
  // Colours have 16 bits a channel and pixels 8, hence the factor 1/256; adding 127 first rounds
  // to about the nearest. With one colour active, the other weight keeps that share of the old
  // channel, already in 8 bits. For a grey pixel of 51, d is 0.2: foreground 65535 over background
  // 0 gives (13107 + 127) / 256, so 51; with the foreground alone, 51 * 0.8 is added, giving 92.
  auto channel = [&](unsigned x, unsigned short f, unsigned short b) -> unsigned {
    double v;
    if (fg && bg) {
      const float sum = float(f) * d + float(b) * e;
      v = (double(sum) + 127) * 0.00390625;
    } else if (fg) {
      v = (double(float(f) * d) + 127) * 0.00390625 + double(float(x) * e);
    } else {
      v = (double(float(b) * e) + 127) * 0.00390625 + double(float(x) * d);
    }
    // Converting a negative double to unsigned is undefined, so this must come before the cast
    // below.
    if (v < 0) v = 0;
    return std::min(unsigned(v), 255u);
  };
  red = channel(red, F.red, B.red);
  green = channel(green, F.green, B.green);
  blue = channel(blue, F.blue, B.blue);
}

KSPlay_KeyButtonVisualizationConfig::KSPlay_KeyButtonVisualizationConfig() : KSObject(kWeakPtrsNotAllowed) {}

KSPlay_KeyButtonVisualizationConfig::KSPlay_KeyButtonVisualizationConfig(
    const KSXtConfig_KeyButtonVisualizationConfig& config)
    : KSObject(kWeakPtrsNotAllowed) {
  *this = config;
}

KSPlay_KeyButtonVisualizationConfig::~KSPlay_KeyButtonVisualizationConfig() = default;

KSPlay_KeyButtonVisualizationConfig& KSPlay_KeyButtonVisualizationConfig::operator=(
    const KSXtConfig_KeyButtonVisualizationConfig& config) {
  // An entry is replaced whole, not merged: if the new group sets only a foreground, an earlier
  // background is lost.
  auto take = [](Ptr<KSPlay_KeyButtonVisualization>& entry, const KSXtConfig_KeyButtonVisualization& group) {
    if (KSXtConfig_KeyButtonVisualization_IsRelevant(&group))
      entry = new KSPlay_KeyButtonVisualization(group);
  };
  for (int n = 0; n < 256; ++n) take(fButtons[size_t(n)], config.buttons[n]);
  take(fAnyButton, config.anyButton);
  for (int n = 0; n < 256; ++n) take(fKeys[size_t(n)], config.keys[n]);
  take(fAnyKey, config.anyKey);
  return *this;
}

void KSPlay_KeyButtonVisualizationConfig::CombineWithVisualizationForButton(
    KSPlay_KeyButtonVisualization& visualization, int button) const {
  // The cast turns negative numbers into huge ones, so one comparison checks both ends of the
  // range.
  if (unsigned(button) > 255) return;
  visualization.CombineWith(fButtons[size_t(button)]);
  // Merged again for each button held, which changes nothing after the first time because equal
  // priorities keep the current colour.
  visualization.CombineWith(fAnyButton);
}

void KSPlay_KeyButtonVisualizationConfig::CombineWithVisualizationForKey(
    KSPlay_KeyButtonVisualization& visualization, int keycode) const {
  if (unsigned(keycode) > 255) return;
  visualization.CombineWith(fKeys[size_t(keycode)]);
  visualization.CombineWith(fAnyKey);
}

Ptr<KSPlay_KeyButtonVisualization> KSPlay_KeyButtonVisualizationConfig::GetVisualizationForPressedButtonsAndKeys(
    const KSPlay_ButtonKeyState& state) const {
  // Merging into a fresh object keeps the configuration's own entries unchanged for the next call.
  Ptr<KSPlay_KeyButtonVisualization> result = new KSPlay_KeyButtonVisualization();
  for (int n = 0; n < 256; ++n)
    if (state.GetButtonsDown()[size_t(n)]) CombineWithVisualizationForButton(*result, n);
  for (int n = 0; n < 256; ++n)
    if (state.GetKeysDown()[size_t(n)]) CombineWithVisualizationForKey(*result, n);
  // Such keys have no number to look up a group by, so only the general one applies; once is
  // enough however many are held.
  if (state.GetKeysDownWithoutKeycode() > 0) result->CombineWith(fAnyKey);
  return result;
}

}  // namespace kestrel
