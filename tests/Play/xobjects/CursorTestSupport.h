// The cursor tests' fixture: screen windows with recorded colormaps on the three real
// screens (8-bit PseudoColor, 16-bit and 24-bit TrueColor), children, recorded bitmaps,
// window contents painted into window and expose pixmap alike, and images to compare.
#pragma once

#include "Play/xobjects/XObjectsTestSupport.h"

#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

#include <functional>

#include "Play/xobjects/KSPlayCursorManagerEmulated.h"
#include "Play/xobjects/KvPlayCursor.h"
#include "Play/xobjects/KvPlayPixmapFont.h"
#include "Play/xobjects/KvPlayWindow.h"

namespace cursor_test {

using namespace kestrel;

// One colour of a cursor tint as the tests write it: a colour that is not present
// (or not active) leaves its share of the cursor as recorded.
struct TintColor {
  bool present = false;
  bool active = false;
  unsigned short red = 0, green = 0, blue = 0;  // 16-bit components
};

// A tint as the configuration would make it from a resource group.
inline Ptr<KSPlay_KeyButtonVisualization> MakeTint(const TintColor& fg, const TintColor& bg) {
  KSXtConfig_KeyButtonVisualization group{};
  auto fill = [](KSXtConfig_KeyButtonVisualizationColor& c, const TintColor& t) {
    c.set = t.present && t.active;
    c.color.red = t.red;
    c.color.green = t.green;
    c.color.blue = t.blue;
    c.prio = 1000;
  };
  fill(group.foreground, fg);
  fill(group.background, bg);
  return new KSPlay_KeyButtonVisualization(group);
}

inline int gPlaceOnScreen = 2;

// The UI's screen window: a mapped top-level window on the chosen real screen, side by
// side with the others, so that reading one never meets another.
inline Window CreateScreenWindow(int logical, unsigned width, unsigned height, int depth,
                                 unsigned window_class, Visual* visual, unsigned long mask,
                                 XSetWindowAttributes* attributes, int* real_screen, KvError*) {
  *real_screen = gPlaceOnScreen;
  Window w = XCreateWindow(KvPlayDisplay, RootWindow(KvPlayDisplay, gPlaceOnScreen), logical * 250, 0, width,
                           height, 0, depth, window_class, visual, mask, attributes);
  XMapWindow(KvPlayDisplay, w);
  return w;
}

inline XColor RGB(unsigned short r, unsigned short g, unsigned short b) {
  XColor c = {};
  c.red = r;
  c.green = g;
  c.blue = b;
  c.flags = DoRed | DoGreen | DoBlue;
  return c;
}

// Bitmap rows (least significant bit first) of the pixels for which set holds.
inline std::vector<unsigned char> Bits(int width, int height, bool (*set)(int, int)) {
  int row = (width + 7) / 8;
  std::vector<unsigned char> bits(size_t(row) * height, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (set(x, y)) bits[size_t(y) * row + x / 8] |= 1 << (x % 8);
  return bits;
}
// The 16 x 16 cursor of the tests: a checked source and a diamond-shaped mask.
inline bool Checked(int x, int y) { return (x / 2 + y / 3) % 2 == 0; }
inline bool Diamond(int x, int y) { return abs(x - 7) + abs(y - 7) <= 7; }

// A window's image as a flat list of pixels, for whole-picture comparisons.
struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned long> pixels;
  unsigned long at(int x, int y) const { return pixels[size_t(y) * width + x]; }
  bool operator==(const Picture&) const = default;
};

// Where two pictures differ: the count and the first few places, or empty when equal.
inline std::string Differences(const Picture& got, const Picture& want) {
  if (got.width != want.width || got.height != want.height) return "sizes differ";
  std::string text;
  int count = 0;
  for (int y = 0; y < got.height; ++y)
    for (int x = 0; x < got.width; ++x)
      if (got.at(x, y) != want.at(x, y) && ++count <= 5) {
        char line[96];
        snprintf(line, sizeof line, " (%d,%d) %#lx not %#lx", x, y, got.at(x, y), want.at(x, y));
        text += line;
      }
  return count ? std::to_string(count) + " pixels differ:" + text : "";
}

class CursorTest : public xobjects_test::XObjectsTest {
 protected:
  void SetUp() override {
    XObjectsTest::SetUp();
    KvPlayUIFunctions.CreateScreenWindow = CreateScreenWindow;
    KvPlayConfig.doExpose = 1;
    KvPlayInternalState.cursor_window = nullptr;
    KvPlayInternalState.cursor_x = KvPlayInternalState.cursor_y = 0;
    KvPlayInternalState.soft_cursor_redraw.scheduled = 0;
  }
  void TearDown() override {
    KvPlayInternalState.cursor_window = nullptr;
    KvPlayInternalState.fCursorManager = nullptr;
    XObjectsTest::TearDown();
  }

  Ptr<KSPlayCursorManager> UseManager(int type) {
    KvPlayInternalState.fCursorManager = KSPlayCursorManager::CreateCursorManager(type, &fErr);
    return KvPlayInternalState.fCursorManager;
  }
  KSPlayCursorManager_Emulated* Emulated() {
    return static_cast<KSPlayCursorManager_Emulated*>(KvPlayInternalState.fCursorManager.Get());
  }

  // A screen window of a logical screen on a real screen, with a recorded colormap
  // (L3 ID l3id + 1000) on the real screen's default colormap, filled with a pixel.
  Ptr<KvPlayXID_Window> ScreenWindow(uint32_t l3id, int logical, int real, unsigned width,
                                     unsigned height, unsigned long pixel = 0) {
    gPlaceOnScreen = real;
    KvPlayXID_SetXID(l3id + 1000, DefaultColormap(dpy(), real), KvPlayXID_Type_Colormap, &fErr);
    KvL3_XSetWindowAttributes a = {};
    a.background_pixel = pixel;
    a.colormap = l3id + 1000;
    KvPlayXID_XCreateWindow(l3id, 1, logical, nullptr, 0, 0, 0, width, height, 0,
                            DefaultDepth(dpy(), real), InputOutput, 0, CWBackPixel | CWColormap,
                            &a, &fErr);
    Fill(l3id, pixel);
    return Win(l3id);
  }
  Ptr<KvPlayXID_Window> Child(uint32_t l3id, uint32_t parent, int x, int y, unsigned width,
                              unsigned height, unsigned long pixel) {
    KvL3_XSetWindowAttributes a = {};
    a.background_pixel = pixel;
    KvPlayXID_XCreateWindow(l3id, 0, 0, nullptr, parent, x, y, width, height, 0,
                            KvPlayXID_PeekWindow(parent)->fDepth, InputOutput, 0, CWBackPixel, &a,
                            &fErr);
    XMapWindow(dpy(), KvPlayXID_GetXID(l3id, &fErr));
    KvPlayXID_IndicateMap(l3id, &fErr);
    Fill(l3id, pixel);
    return Win(l3id);
  }
  Ptr<KvPlayXID_Window> Win(uint32_t l3id) {
    return KvPlayXID_GetXIDObject(l3id, &fErr)->AsWindowData();
  }

  // Paints a rectangle of a window and of its expose pixmap alike (width 0: all).
  void Fill(uint32_t l3id, unsigned long pixel, int x = 0, int y = 0, int width = 0,
            int height = 0) {
    KvPlayXID_Window* w = KvPlayXID_PeekWindow(l3id);
    if (!width) width = w->fWidth, height = w->fHeight;
    GC gc = XCreateGC(dpy(), w->fXID, 0, nullptr);
    XSetForeground(dpy(), gc, pixel);
    XFillRectangle(dpy(), w->fXID, gc, x, y, unsigned(width), unsigned(height));
    if (Pixmap p = KvPlayCMapDepPixmap_GetOrigXlibPixmap(w->fExposePixmap))
      XFillRectangle(dpy(), p, gc, x, y, unsigned(width), unsigned(height));
    XFreeGC(dpy(), gc);
  }

  // A recorded depth-1 pixmap made from rows of bits (least significant bit first), as
  // the engine makes one: entered in the table with its screen window and size.
  Ptr<KvPlayXID_Pixmap> Bitmap(uint32_t l3id, uint32_t screen_window, int width, int height,
                               const std::vector<unsigned char>& bits) {
    KvPlayXID_Window* s = KvPlayXID_PeekWindow(screen_window);
    KvPlayCMapDepPixmap_Rec_struct* record = KvPlayCMapDepPixmap_XCreateBitmapFromData(
        s->fXID, s->fLogicalScreen, reinterpret_cast<const char*>(bits.data()), width, height,
        &fErr);
    Ptr<KvPlayXID_Object> o = KvPlayXID_SetXID(
        l3id, KvPlayCMapDepPixmap_GetOrigXlibPixmap(record), KvPlayXID_Type_Pixmap, &fErr);
    KvPlayXID_SetPixmapData(l3id, record, &fErr);
    Ptr<KvPlayXID_Pixmap> p = o->AsPixmapData();
    p->fScreenWindow = screen_window;
    p->fWidth = width;
    p->fHeight = height;
    return p;
  }

  // A recorded depth-1 pixmap as a CreatePixmap request makes it (from the pool, exact
  // size), then filled with ones as a client draws into it.
  Ptr<KvPlayXID_Pixmap> DrawnBitmap(uint32_t l3id, uint32_t screen_window, int width, int height) {
    KvPlayXID_Window* s = KvPlayXID_PeekWindow(screen_window);
    KvPlayCMapDepPixmap_Rec_struct* record =
        KvPlayCMapDepPixmap_XCreatePixmap(s->fXID, s->fLogicalScreen, width, height, 1, 1, &fErr);
    Pixmap x = KvPlayCMapDepPixmap_GetOrigXlibPixmap(record);
    GC gc = XCreateGC(dpy(), x, 0, nullptr);
    XSetForeground(dpy(), gc, 1);
    XFillRectangle(dpy(), x, gc, 0, 0, unsigned(width), unsigned(height));
    XFreeGC(dpy(), gc);
    Ptr<KvPlayXID_Object> o = KvPlayXID_SetXID(l3id, x, KvPlayXID_Type_Pixmap, &fErr);
    KvPlayXID_SetPixmapData(l3id, record, &fErr);
    return o->AsPixmapData();
  }

  Picture Read(Drawable d, int width, int height) {
    XSync(dpy(), False);
    XImage* image = XGetImage(dpy(), d, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    Picture p;
    p.width = width;
    p.height = height;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) p.pixels.push_back(image ? XGetPixel(image, x, y) : 0);
    if (image) XDestroyImage(image);
    return p;
  }
  Picture Read(const Ptr<KvPlayXID_Window>& w) { return Read(w->fXID, w->fWidth, w->fHeight); }

  // What the window and its mapped children show without any cursor: their expose
  // pixmaps put together in a pixmap of the window's size.
  Pixmap Composite(const Ptr<KvPlayXID_Window>& w) {
    Pixmap p = XCreatePixmap(dpy(), w->fXID, unsigned(w->fWidth), unsigned(w->fHeight),
                             unsigned(w->fDepth));
    GC gc = XCreateGC(dpy(), p, 0, nullptr);
    std::function<void(KvPlayXID_Window*, int, int)> put = [&](KvPlayXID_Window* n, int x, int y) {
      XCopyArea(dpy(), KvPlayCMapDepPixmap_GetOrigXlibPixmap(n->fExposePixmap), p, gc, 0, 0,
                unsigned(n->fWidth), unsigned(n->fHeight), x, y);
      for (uint32_t c = n->fFirstChild; KvPlayXID_Window* k = KvPlayXID_PeekWindow(c);
           c = k->fNextSibling)
        if (k->fMapped) put(k, x + k->fX + k->fBorderWidth, y + k->fY + k->fBorderWidth);
    };
    put(w.Get(), 0, 0);
    XFreeGC(dpy(), gc);
    return p;
  }
  Picture Expected(const Ptr<KvPlayXID_Window>& w, const std::function<void(Pixmap)>& draw = {}) {
    Pixmap p = Composite(w);
    if (draw) draw(p);
    Picture picture = Read(p, w->fWidth, w->fHeight);
    XFreePixmap(dpy(), p);
    return picture;
  }
};

}  // namespace cursor_test
