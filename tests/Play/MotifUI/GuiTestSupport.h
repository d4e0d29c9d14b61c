// What the GUI's tests share: the test recordings (one or two 320 x 240 screens, 10 s,
// background colour k during second k), pixel reads of a screen, and a stub exporter.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "Play/data/PlayDataTestUtil.h"
#include "recfile/KvL3Write.h"
#include "support/TestSupport.h"

namespace gui_test {

constexpr long kT0 = 1700000000;
enum : uint32_t { kRoot = 2, kVisual = 3, kColormap = 4, kScreen0 = 10, kScreen1 = 11 };

// Distinct 24-bit colours for seconds 0 to 9.
inline unsigned long Colour(int k) {
  static const unsigned long kColours[] = {0x000000, 0xff0000, 0x00ff00, 0x0000ff, 0xffff00,
                                           0x00ffff, 0xff00ff, 0x808080, 0x404040, 0xc0c0c0};
  return kColours[k % 10];
}

// The recorded background pixel of second k: the colour itself at depth 24, a cell of
// the screens' colormap at depth 8.
inline unsigned long Background(int k, int depth) { return depth == 8 ? 16 + k % 10 : Colour(k); }

inline timeval At(int second) { return playdata_test::Tv(kT0 + second); }

// Recorded input of second k, written right after that second's time stamp.
using InputOfSecond = std::function<void(KvL3OutFile_struct*, int k, KvError*)>;

// A recording directory: `screens` recorded screens of 320 x 240 whose background is
// colour k during second k, ending at 10 s. At depth 8 the screens are PseudoColor
// windows whose colormap holds the ten colours.
inline void WriteTenSecondRecording(const std::string& dir, int screens = 1,
                                    const InputOfSecond& input = nullptr, int depth = 24) {
  mkdir(dir.c_str(), 0755);
  playdata_test::HeaderSpec h;
  h.stamp = At(0);
  auto state = [screens, depth](KvL3OutFile_struct* out, KvError* err) {
    timeval t0 = At(0);
    KvL3WriteInitTimeSync(out, &t0, err);
    KvL3WriteDefaultRootWindow(out, kRoot, err);
    KvL3_XVisualInfo info = {};
    info.depth = depth;
    unsigned long mask = VisualDepthMask | VisualClassMask;
    if (depth == 8) {
      info.c_class = PseudoColor;
    } else {
      info.c_class = TrueColor;
      info.red_mask = 0xff0000;
      info.green_mask = 0xff00;
      info.blue_mask = 0xff;
      mask |= VisualRedMaskMask | VisualGreenMaskMask | VisualBlueMaskMask;
    }
    KvL3WriteGetVisual(out, kVisual, &info, mask, err);
    KvL3WriteDefaultColormap(out, kColormap, 0, err);
    if (depth == 8) {
      XColor colors[10];
      for (int k = 0; k < 10; ++k) {
        colors[k].pixel = Background(k, depth);
        colors[k].red = ((Colour(k) >> 16) & 0xff) * 257;
        colors[k].green = ((Colour(k) >> 8) & 0xff) * 257;
        colors[k].blue = (Colour(k) & 0xff) * 257;
        colors[k].flags = DoRed | DoGreen | DoBlue;
      }
      KvL3WriteStoreColors(out, kColormap, colors, 10, err);
    }
    for (int s = 0; s < screens; ++s) {
      KvL3_XSetWindowAttributes a = {};
      a.background_pixel = Background(0, depth);
      a.colormap = kColormap;
      KvL3WriteCreateWindow(out, kScreen0 + s, 1, s, kRoot, 0, 0, 320, 240, 0, depth, InputOutput,
                            kVisual, CWBackPixel | CWColormap, &a, err);
      KvL3WriteMapWindow(out, kScreen0 + s, err);
    }
    KvL3WriteWillSwitchToFile(out, &t0, err);
  };
  playdata_test::WriteContentFile(dir + "/" + playdata_test::FileName("key", kT0), h, state);
  playdata_test::WriteContentFile(
      dir + "/" + playdata_test::FileName("mot", kT0), h,
      [screens, depth, &input](KvL3OutFile_struct* out, KvError* err) {
        timeval t0 = At(0);
        KvL3WriteInitTimeSync(out, &t0, err);
        if (input) input(out, 0, err);
        for (int k = 1; k <= 10; ++k) {
          timeval t = At(k);
          KvL3WriteTimeSync(out, &t, err);
          if (k == 10) break;
          if (input) input(out, k, err);
          for (int s = 0; s < screens; ++s) {
            KvL3_XSetWindowAttributes a = {};
            a.background_pixel = Background(k, depth);
            KvL3WriteChangeWindowAttributes(out, kScreen0 + s, CWBackPixel, &a, err);
            KvL3WriteClearArea(out, kScreen0 + s, 0, 0, 0, 0, 0, err);
          }
        }
        KvL3WriteDeleteAllObjects(out, err);
      });
  krel_test::WriteFile(dir + "/" + playdata_test::FileName("end", kT0 + 10), "");
}

// The 24-bit pixel at (x, y) of a window; ~0 when it cannot be read.
inline unsigned long PixelAt(Display* d, Window w, int x, int y) {
  XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return ~0ul;
  unsigned long p = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return p;
}

// The colour number (0 to 9) the screen shows at (5, 5) of a window, -1 when none of
// them. The server is grabbed from the place's translation to the pixel's reading:
// the GUI may move the window in between (its playback area is laid out anew when the
// replay makes its screen windows), and the pixel read would then be another place's.
inline int ColourShownIn(Display* d, Window w) {
  Window child;
  int x = 0, y = 0;
  Window root = DefaultRootWindow(d);
  XGrabServer(d);
  XTranslateCoordinates(d, w, root, 5, 5, &x, &y, &child);
  unsigned long p = PixelAt(d, root, x, y);
  XUngrabServer(d);
  XFlush(d);
  for (int k = 0; k < 10; ++k)
    if (Colour(k) == p) return k;
  return -1;
}

// A stub exporter in <krelDir>/bin that writes its arguments, one a line, to `log`.
inline void WriteStubExporter(const std::string& krelDir, const std::string& log) {
  mkdir(krelDir.c_str(), 0755);
  mkdir((krelDir + "/bin").c_str(), 0755);
  std::string path = krelDir + "/bin/krel-exporter";
  krel_test::WriteFile(path, "#!/bin/sh\nfor a in \"$0\" \"$@\"; do echo \"$a\"; done > " + log +
                                 ".tmp\nmv " + log + ".tmp " + log + "\n");
  chmod(path.c_str(), 0755);
}

}  // namespace gui_test
