// Stand-in until the input visualisation lands: the key and button tint of the cursor,
// as far as the cursor managers use it. The input visualisation replaces this file
// with its own class of the same name and operations.
#pragma once

#include <X11/Xlib.h>

#include "objects/KSObject.h"

namespace kestrel {

class KSPlay_KeyButtonVisualization : public KSObject {
 public:
  struct Color {
    bool present = false;
    bool active = false;
    unsigned short red = 0, green = 0, blue = 0;  // 16-bit components
  };

  KSPlay_KeyButtonVisualization() = default;
  KSPlay_KeyButtonVisualization(const Color& foreground, const Color& background)
      : fForeground(foreground), fBackground(background) {}
  ~KSPlay_KeyButtonVisualization() override;

  // 8-bit channels; alpha stays. Light parts of the cursor take the foreground colour,
  // dark parts the background colour.
  void ModifyARGBCursorPixelColor(unsigned& alpha, unsigned& red, unsigned& green,
                                  unsigned& blue) const;
  // Red, green and blue become the active colour's; pixel and flags stay.
  void ModifyCursorForegroundColor(XColor& color) const;
  void ModifyCursorBackgroundColor(XColor& color) const;

  Color fForeground;
  Color fBackground;
};

}  // namespace kestrel
