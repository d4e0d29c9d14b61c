// What SDL's GL output makes on a server with DirectColor visuals, in core requests: a
// window of a 24-bit DirectColor visual with a colormap of its own (AllocAll) that holds
// a colour ramp, drawn with filled rectangles of several pixel values and an image. The
// ramp is the identity in no channel, so a colormap that lost it shows; what GetImage
// reads back is the pixel values, whatever the ramp.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/TestSupport.h"

namespace krel_test {

// The window's place and size on the screen.
constexpr int kDirectColorSceneX = 40, kDirectColorSceneY = 30;
constexpr unsigned kDirectColorSceneWidth = 160, kDirectColorSceneHeight = 120;

// Cell i of the ramp: pixel i in each channel.
inline XColor DirectColorRampCell(int i) {
  XColor c = {};
  c.pixel = (unsigned long)i << 16 | (unsigned long)i << 8 | (unsigned long)i;
  c.red = (unsigned short)((255 - i) * 257);
  c.green = (unsigned short)(i / 2 * 257);
  c.blue = (unsigned short)((i * i / 255) * 257);
  c.flags = DoRed | DoGreen | DoBlue;
  return c;
}

// Whether w gets an Expose within ms.
inline bool DirectColorSceneExposed(Display* d, Window w, int ms) {
  return WaitFor(
      [&] {
        XEvent ev;
        XSync(d, False);
        return XCheckTypedWindowEvent(d, w, Expose, &ev) == True;
      },
      ms);
}

// The mapped window of the scene on the visual, with the ramp in its colormap, not drawn
// into yet; its colormap is installed.
inline Window DirectColorSceneWindow(Display* d, const XVisualInfo& vi) {
  Colormap cmap = XCreateColormap(d, DefaultRootWindow(d), vi.visual, AllocAll);
  std::vector<XColor> ramp;
  for (int i = 0; i < 256; ++i) ramp.push_back(DirectColorRampCell(i));
  XStoreColors(d, cmap, ramp.data(), int(ramp.size()));
  XSetWindowAttributes a;
  a.background_pixel = 0x203040;
  a.border_pixel = 0;
  a.colormap = cmap;
  a.event_mask = ExposureMask;
  Window w = XCreateWindow(d, DefaultRootWindow(d), kDirectColorSceneX, kDirectColorSceneY,
                           kDirectColorSceneWidth, kDirectColorSceneHeight, 0, vi.depth, InputOutput, vi.visual,
                           CWBackPixel | CWBorderPixel | CWColormap | CWEventMask, &a);
  XMapWindow(d, w);
  XInstallColormap(d, cmap);
  return w;
}

class DirectColorScene {
 public:
  // Draws on d; ok() is false when the display offers no 24-bit DirectColor visual or
  // the window was never exposed.
  explicit DirectColorScene(Display* d) {
    XVisualInfo vi;
    if (!XMatchVisualInfo(d, DefaultScreen(d), 24, DirectColor, &vi)) return;
    fWindow = DirectColorSceneWindow(d, vi);
    if (!DirectColorSceneExposed(d, fWindow, 10000)) return;
    GC gc = XCreateGC(d, fWindow, 0, nullptr);
    const struct {
      unsigned long pixel;
      int x, y;
      unsigned width, height;
    } rects[] = {{0xff0000, 0, 0, 60, 40}, {0x00ff00, 60, 0, 60, 40}, {0x123456, 10, 50, 100, 30},
                 {0xfedcba, 100, 60, 50, 50}};
    for (const auto& r : rects) {
      XSetForeground(d, gc, r.pixel);
      XFillRectangle(d, fWindow, gc, r.x, r.y, r.width, r.height);
    }
    XImage* image = XCreateImage(d, vi.visual, 24, ZPixmap, 0, nullptr, 32, 32, 32, 0);
    image->data = static_cast<char*>(calloc(size_t(image->bytes_per_line) * 32, 1));
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) XPutPixel(image, x, y, (unsigned long)(x * 8) << 16 | (y * 8) << 8 | 0x40);
    XPutImage(d, fWindow, gc, image, 0, 0, 120, 80, 32, 32);
    XDestroyImage(image);
    XFreeGC(d, gc);
    XSync(d, False);
    fOk = true;
  }
  bool ok() const { return fOk; }
  Window window() const { return fWindow; }

 private:
  Window fWindow = 0;
  bool fOk = false;
};

// The scene window's area of drawable d, whose (x, y) is the screen's top left corner,
// as RGB bytes of its pixel values, row by row; empty when it cannot be read.
inline std::string DirectColorSceneRGB(Display* d, Drawable drawable, int x, int y) {
  XImage* i = XGetImage(d, drawable, x + kDirectColorSceneX, y + kDirectColorSceneY, kDirectColorSceneWidth,
                        kDirectColorSceneHeight, AllPlanes, ZPixmap);
  std::string rgb;
  for (unsigned row = 0; i && row < kDirectColorSceneHeight; ++row)
    for (unsigned col = 0; col < kDirectColorSceneWidth; ++col) {
      unsigned long p = XGetPixel(i, int(col), int(row));
      rgb += {char(p >> 16), char(p >> 8), char(p)};
    }
  if (i) XDestroyImage(i);
  return rgb;
}

}  // namespace krel_test
