// Stand-in until the input visualisation lands.
#include "Play/xobjects/KSPlayInputVisStandIn.h"

namespace kestrel {

namespace {

// A colour takes part only when it is both present and active.
bool Active(const KSPlay_KeyButtonVisualization::Color& c) { return c.present && c.active; }

void Replace(const KSPlay_KeyButtonVisualization::Color& c, XColor& color) {
  if (!Active(c)) return;
  color.red = c.red;
  color.green = c.green;
  color.blue = c.blue;
}

}  // namespace

KSPlay_KeyButtonVisualization::~KSPlay_KeyButtonVisualization() = default;

void KSPlay_KeyButtonVisualization::ModifyARGBCursorPixelColor(unsigned& alpha, unsigned& red,
                                                               unsigned& green,
                                                               unsigned& blue) const {
  (void)alpha;
  const bool fg = Active(fForeground), bg = Active(fBackground);
  // Without this return the lambda would fall through to its background-only case and tint the
  // pixel with an inactive colour.
  if (!fg && !bg) return;
  // The pixel's brightness decides how much of each colour it takes.
  const float d = float((0.3 * red + 0.59 * green + 0.11 * blue) / 255.0);
  // Colours have 16 bits and pixels 8, hence the division by 256, with 127 added for rounding.
  // With d = 0.5, foreground 32768 and background 0, the result is (16384 + 127) / 256 = 64.
  auto channel = [&](unsigned c, float f, float b) -> unsigned {
    if (fg && bg) return unsigned((f * d + b * (1 - d) + 127) / 256);
    // With one active colour, the pixel's own value fills the share that the other colour would
    // have had.
    if (fg) return unsigned((f * d + 127) / 256 + c * (1 - d));
    return unsigned((b * (1 - d) + 127) / 256 + c * d);
  };
  // d is already fixed, so overwriting the channels in turn does not shift the brightness.
  red = channel(red, fForeground.red, fBackground.red);
  green = channel(green, fForeground.green, fBackground.green);
  blue = channel(blue, fForeground.blue, fBackground.blue);
}

void KSPlay_KeyButtonVisualization::ModifyCursorForegroundColor(XColor& color) const {
  Replace(fForeground, color);
}

void KSPlay_KeyButtonVisualization::ModifyCursorBackgroundColor(XColor& color) const {
  Replace(fBackground, color);
}

}  // namespace kestrel
