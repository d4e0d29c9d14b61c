// Drawing, copies and images on a replayed window tree against the same tree drawn with
// plain Xlib, on the 8-, 16- and 24-bit screens: after every request each window equals
// its reference pixel for pixel and each expose pixmap equals its window wherever no
// mapped child covers it; the image read from the expose pixmaps equals the window, and
// a repaint from them restores every window after the server lost its contents.
#include "Play/xobjects/XObjectsTestSupport.h"

#include <functional>

#include "Play/xobjects/KvPlayDraw.h"
#include "Play/xobjects/KvPlayExposeRead.h"
#include "Play/xobjects/KvPlayPixmapFont.h"
#include "Play/xobjects/KvPlayWindow.h"

using namespace kestrel;
using xobjects_test::XObjectsTest;

namespace {

constexpr int kW = 160, kH = 120;
// The replayed tree: screen window 100; 101 and 103 its children, 102 inside 101, 104
// an unmapped child; pixmaps 150 and 151; GC L3 IDs from 1.
constexpr uint32_t kTop = 100, kA = 101, kAA = 102, kB = 103, kHidden = 104, kPix = 150,
                   kPix2 = 151;
struct Geometry {
  uint32_t l3id, parent;
  int x, y, width, height;
  bool mapped;
};
// Positions are relative to the parent, and a parent must stand before its children because SetUp
// creates the windows in this order. In coordinates of the top window, 101 covers x 20 to 79 and y
// 15 to 64, 102 covers x 30 to 59 and y 25 to 44, and 103 covers x 90 to 139 and y 40 to 99.
const Geometry kChildren[] = {{kA, kTop, 20, 15, 60, 50, true},
                              {kAA, kA, 10, 10, 30, 20, true},
                              {kB, kTop, 90, 40, 50, 60, true},
                              {kHidden, kTop, 5, 80, 30, 30, false}};
constexpr int kPixW = 48, kPixH = 40;

// The requests as the frame interpreter replays them.
struct Replay {
  // The methods here and in Reference have the same names and parameters, so one generic lambda
  // can run on either. Vectors come by value, which gives each side its own points even if a call
  // were to modify them.
  void FillRectangles(uint32_t d, uint32_t gc, std::vector<XRectangle> r) {
    KvPlayXID_XFillRectangles(d, gc, r.data(), int(r.size()), err);
  }
  void DrawRectangles(uint32_t d, uint32_t gc, std::vector<XRectangle> r) {
    KvPlayXID_XDrawRectangles(d, gc, r.data(), int(r.size()), err);
  }
  void DrawLines(uint32_t d, uint32_t gc, std::vector<XPoint> p, int mode) {
    KvPlayXID_XDrawLines(d, gc, p.data(), int(p.size()), mode, err);
  }
  void DrawPoints(uint32_t d, uint32_t gc, std::vector<XPoint> p, int mode) {
    KvPlayXID_XDrawPoints(d, gc, p.data(), int(p.size()), mode, err);
  }
  void FillPolygon(uint32_t d, uint32_t gc, std::vector<XPoint> p, int shape, int mode) {
    KvPlayXID_XFillPolygon(d, gc, p.data(), int(p.size()), shape, mode, err);
  }
  void DrawSegments(uint32_t d, uint32_t gc, std::vector<XSegment> s) {
    KvPlayXID_XDrawSegments(d, gc, s.data(), int(s.size()), err);
  }
  void DrawArcs(uint32_t d, uint32_t gc, std::vector<XArc> a) {
    KvPlayXID_XDrawArcs(d, gc, a.data(), int(a.size()), err);
  }
  void FillArcs(uint32_t d, uint32_t gc, std::vector<XArc> a) {
    KvPlayXID_XFillArcs(d, gc, a.data(), int(a.size()), err);
  }
  void DrawString(uint32_t d, uint32_t gc, int x, int y, const char* s) {
    KvPlayXID_XDrawString(d, gc, x, y, s, int(strlen(s)), err);
  }
  void DrawImageString(uint32_t d, uint32_t gc, int x, int y, const char* s) {
    KvPlayXID_XDrawImageString(d, gc, x, y, s, int(strlen(s)), err);
  }
  void DrawString16(uint32_t d, uint32_t gc, int x, int y, std::vector<XChar2b> s) {
    KvPlayXID_XDrawString16(d, gc, x, y, s.data(), int(s.size()), err);
  }
  void PutImage(uint32_t d, uint32_t gc, XImage* image, int x, int y) {
    KvPlayXID_XPutImage(d, gc, image, 0, 0, x, y, unsigned(image->width), unsigned(image->height),
                        err);
  }
  void CopyArea(uint32_t s, uint32_t d, uint32_t gc, int sx, int sy, int w, int h, int dx,
                int dy) {
    KvPlayXID_XCopyArea(s, d, gc, sx, sy, unsigned(w), unsigned(h), dx, dy, err);
  }
  void CopyPlane(uint32_t s, uint32_t d, uint32_t gc, int sx, int sy, int w, int h, int dx, int dy,
                 unsigned long plane) {
    KvPlayXID_XCopyPlane(s, d, gc, sx, sy, unsigned(w), unsigned(h), dx, dy, plane, err);
  }
  KvError* err;
};

// The same requests with plain Xlib on the reference drawables and GCs.
struct Reference {
  void FillRectangles(uint32_t d, uint32_t gc, std::vector<XRectangle> r) {
    XFillRectangles(dpy, drawables[d], gcs[gc], r.data(), int(r.size()));
  }
  void DrawRectangles(uint32_t d, uint32_t gc, std::vector<XRectangle> r) {
    XDrawRectangles(dpy, drawables[d], gcs[gc], r.data(), int(r.size()));
  }
  void DrawLines(uint32_t d, uint32_t gc, std::vector<XPoint> p, int mode) {
    XDrawLines(dpy, drawables[d], gcs[gc], p.data(), int(p.size()), mode);
  }
  void DrawPoints(uint32_t d, uint32_t gc, std::vector<XPoint> p, int mode) {
    XDrawPoints(dpy, drawables[d], gcs[gc], p.data(), int(p.size()), mode);
  }
  void FillPolygon(uint32_t d, uint32_t gc, std::vector<XPoint> p, int shape, int mode) {
    XFillPolygon(dpy, drawables[d], gcs[gc], p.data(), int(p.size()), shape, mode);
  }
  void DrawSegments(uint32_t d, uint32_t gc, std::vector<XSegment> s) {
    XDrawSegments(dpy, drawables[d], gcs[gc], s.data(), int(s.size()));
  }
  void DrawArcs(uint32_t d, uint32_t gc, std::vector<XArc> a) {
    XDrawArcs(dpy, drawables[d], gcs[gc], a.data(), int(a.size()));
  }
  void FillArcs(uint32_t d, uint32_t gc, std::vector<XArc> a) {
    XFillArcs(dpy, drawables[d], gcs[gc], a.data(), int(a.size()));
  }
  void DrawString(uint32_t d, uint32_t gc, int x, int y, const char* s) {
    XDrawString(dpy, drawables[d], gcs[gc], x, y, s, int(strlen(s)));
  }
  void DrawImageString(uint32_t d, uint32_t gc, int x, int y, const char* s) {
    XDrawImageString(dpy, drawables[d], gcs[gc], x, y, s, int(strlen(s)));
  }
  void DrawString16(uint32_t d, uint32_t gc, int x, int y, std::vector<XChar2b> s) {
    XDrawString16(dpy, drawables[d], gcs[gc], x, y, s.data(), int(s.size()));
  }
  void PutImage(uint32_t d, uint32_t gc, XImage* image, int x, int y) {
    XPutImage(dpy, drawables[d], gcs[gc], image, 0, 0, x, y, unsigned(image->width),
              unsigned(image->height));
    // The step builds an image for each side, so destroying this one leaves the replay's alone.
    // XDestroyImage frees the pixel data as well.
    XDestroyImage(image);
  }
  void CopyArea(uint32_t s, uint32_t d, uint32_t gc, int sx, int sy, int w, int h, int dx,
                int dy) {
    XCopyArea(dpy, drawables[s], drawables[d], gcs[gc], sx, sy, unsigned(w), unsigned(h), dx, dy);
  }
  void CopyPlane(uint32_t s, uint32_t d, uint32_t gc, int sx, int sy, int w, int h, int dx, int dy,
                 unsigned long plane) {
    XCopyPlane(dpy, drawables[s], drawables[d], gcs[gc], sx, sy, unsigned(w), unsigned(h), dx, dy,
               plane);
  }
  Display* dpy;
  // Looked up with operator[], which inserts a zero entry for an unknown ID, so a drawable or GC
  // must be registered before a step names it.
  std::map<uint32_t, Drawable> drawables;
  std::map<uint32_t, GC> gcs;
};

class DrawTest : public XObjectsTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    XObjectsTest::SetUp();
    // The screen number, the window hook and the expose setting are all in place before the first
    // window is created below.
    fScreen = xobjects_test::gScreenWindowScreen = GetParam();
    KvPlayUIFunctions.CreateScreenWindow = xobjects_test::CreateMappedScreenWindow;
    KvPlayConfig.doExpose = 1;
    fDepth = DefaultDepth(dpy(), fScreen);
    // Depth 8 gives 0xff and depth 24 gives 0xffffff. The case from 32 up is separate because
    // shifting by the full width of the type is undefined.
    fMask = fDepth >= 32 ? ~0UL : (1UL << fDepth) - 1;
    fRef.dpy = dpy();
    fReplay.err = &fErr;

    KvL3_XSetWindowAttributes a = {};
    a.background_pixel = Pixel(1);
    KvPlayXID_XCreateWindow(kTop, 1, 0, nullptr, 0, 0, 0, kW, kH, 0, fDepth, InputOutput, 0,
                            CWBackPixel, &a, &fErr);
    XWindowAttributes top;
    // The reference takes its visual and colormap from the replayed window. X refuses a window
    // whose visual differs from its parent's when no matching colormap is given, and equal pixel
    // values need the same visual to be comparable.
    XGetWindowAttributes(dpy(), KvPlayXID_GetXID(kTop, &fErr), &top);
    // The reference beside it, of the same visual and colormap.
    XSetWindowAttributes ra = {};
    ra.background_pixel = Pixel(1);
    ra.colormap = top.colormap;
    // Placed at x 180, clear of the replayed window, which is 160 wide. If they overlapped, the
    // covered part of one could not be read back reliably.
    fRef.drawables[kTop] = XCreateWindow(dpy(), RootWindow(dpy(), fScreen), kW + 20, 0, kW, kH, 0,
                                         fDepth, InputOutput, top.visual,
                                         CWBackPixel | CWColormap, &ra);
    XMapWindow(dpy(), fRef.drawables[kTop]);
    for (const Geometry& g : kChildren) {
      // Each child gets its own background. The multiplier in Pixel is odd, so IDs less than 256
      // apart stay distinct even at depth 8, where 101 gives 0x0a and 102 gives 0xbb.
      a.background_pixel = ra.background_pixel = Pixel(g.l3id);
      KvPlayXID_XCreateWindow(g.l3id, 0, 0, nullptr, g.parent, g.x, g.y, unsigned(g.width),
                              unsigned(g.height), 0, fDepth, InputOutput, 0, CWBackPixel, &a,
                              &fErr);
      fRef.drawables[g.l3id] = XCreateWindow(dpy(), fRef.drawables[g.parent], g.x, g.y,
                                             unsigned(g.width), unsigned(g.height), 0, fDepth,
                                             InputOutput, top.visual, CWBackPixel, &ra);
    }
    for (const Geometry& g : kChildren) {
      if (!g.mapped) continue;
      // The X request alone leaves the replay's own record of the window unmapped, so the replay
      // is told separately. Both are needed for drawing to treat the child as visible.
      XMapWindow(dpy(), KvPlayXID_GetXID(g.l3id, &fErr));
      KvPlayXID_IndicateMap(g.l3id, &fErr);
      XMapWindow(dpy(), fRef.drawables[g.l3id]);
    }
    for (uint32_t p : {kPix, kPix2}) {
      // The replay needs more than an X pixmap: the L3 ID is bound both to the X pixmap inside the
      // record and to the record itself. The reference side is a plain pixmap of the same size and
      // depth.
      auto* record = KvPlayCMapDepPixmap_XCreatePixmap(Xid(kTop), 0, kPixW, kPixH, fDepth, 1, &fErr);
      KvPlayXID_SetXID(p, KvPlayCMapDepPixmap_GetOrigXlibPixmap(record), KvPlayXID_Type_Pixmap,
                       &fErr);
      KvPlayXID_SetPixmapData(p, record, &fErr);
      fRef.drawables[p] = XCreatePixmap(dpy(), Xid(kTop), kPixW, kPixH, unsigned(fDepth));
    }
    fFont = XLoadQueryFont(dpy(), "fixed");
    ASSERT_NE(fFont, nullptr);
    XSync(dpy(), False);
  }
  void TearDown() override {
    for (auto& [id, gc] : fRef.gcs) XFreeGC(dpy(), gc);
    for (uint32_t p : {kPix, kPix2}) XFreePixmap(dpy(), fRef.drawables[p]);
    // Destroying the top window takes its children with it, so they need no calls of their own.
    // The base class goes last, after everything that still uses its display.
    XDestroyWindow(dpy(), fRef.drawables[kTop]);
    XFreeFont(dpy(), fFont);
    XObjectsTest::TearDown();
  }

  // A pixel value of the screen's depth that differs per n.
  unsigned long Pixel(unsigned long n) { return (n * 0x9e3779b1UL + 0x35) & fMask; }
  Window Xid(uint32_t l3id) { return KvPlayXID_GetXID(l3id, &fErr); }

  // The same GC for the replay (a recorded GC in the GC table) and the reference.
  void MakeGC(uint32_t l3id, unsigned long mask, XGCValues values,
              KvPlayCMapDepPixmap_Rec_struct* tile = nullptr) {
    // The replay takes its tile as a record, while Xlib takes a pixmap ID in the values. Both GCs
    // are made for the top window's depth, which all windows and pixmaps here share, so each GC
    // works on each of them.
    auto* record = KvPlayCMapDepGC_XCreateGC(Xid(kTop), 0, fDepth, mask, &values, tile, &fErr);
    KvPlayGC_SetGC(l3id, record, &fErr);
    // Changes only this function's copy of the values, and only after the replay's GC has been
    // made. The reference tile is fixed to pixmap 151, so a caller that passes a tile must pass
    // that one's record.
    if (tile) values.tile = fRef.drawables[kPix2];
    fRef.gcs[l3id] = XCreateGC(dpy(), fRef.drawables[kTop], mask, &values);
  }

  // Returns the pixels row by row, so (x, y) is at y * w + x, or an empty vector when X gives no
  // image. Reading a window also returns what its mapped children show.
  std::vector<unsigned long> Pixels(Drawable d, int x, int y, int w, int h) {
    XImage* image = XGetImage(dpy(), d, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    std::vector<unsigned long> pixels;
    if (!image) return pixels;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) pixels.push_back(XGetPixel(image, i, j));
    XDestroyImage(image);
    return pixels;
  }
  static std::vector<unsigned long> Pixels(XImage* image) {
    std::vector<unsigned long> pixels;
    for (int j = 0; j < image->height; ++j)
      for (int i = 0; i < image->width; ++i) pixels.push_back(XGetPixel(image, i, j));
    return pixels;
  }
  int Width(uint32_t l3id) { return l3id == kTop ? kW : KvPlayXID_GetWidthOfWindow(l3id, &fErr); }
  int Height(uint32_t l3id) {
    return l3id == kTop ? kH : KvPlayXID_GetHeightOfWindow(l3id, &fErr);
  }

  // Every window equals its reference, every expose pixmap its window outside mapped
  // children, and both pixmaps their references.
  void ExpectAllEqual(const std::string& step) {
    SCOPED_TRACE(step);
    XSync(dpy(), False);
    // The unmapped child is left out because X cannot read an image from a window that is not
    // viewable.
    for (uint32_t id : {kTop, kA, kAA, kB}) {
      SCOPED_TRACE(id);
      const int w = Width(id), h = Height(id);
      std::vector<unsigned long> window = Pixels(Xid(id), 0, 0, w, h);
      ASSERT_EQ(window, Pixels(fRef.drawables[id], 0, 0, w, h));
      std::vector<unsigned long> expose = Pixels(
          KvPlayCMapDepPixmap_GetOrigXlibPixmap(KvPlayXID_GetExposePixmap(id, &fErr)), 0, 0, w, h);
      // Guards the indexing below, which uses one position for both vectors.
      ASSERT_EQ(expose.size(), window.size());
      int differing = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // Under a mapped child the window's image has the child's pixels, which the parent's
          // expose pixmap need not hold. Direct children suffice, because a grandchild is clipped
          // to its parent: in the top window (35, 30) lies in 102 and is already excluded through
          // 101.
          bool covered = false;
          for (const Geometry& g : kChildren)
            covered |= g.parent == id && g.mapped && x >= g.x && x < g.x + g.width && y >= g.y &&
                       y < g.y + g.height;
          if (!covered && expose[size_t(y * w + x)] != window[size_t(y * w + x)]) ++differing;
        }
      EXPECT_EQ(differing, 0) << "expose pixmap pixels differ from the window";
    }
    for (uint32_t p : {kPix, kPix2})
      ASSERT_EQ(Pixels(KvPlayCMapDepPixmap_GetOrigXlibPixmap(KvPlayXID_GetCMapDepPixmap(p, &fErr)),
                       0, 0, kPixW, kPixH),
                Pixels(fRef.drawables[p], 0, 0, kPixW, kPixH));
  }

  // Runs a step on the replay and on the reference, then compares everything.
  template <class Step>
  void Both(const std::string& name, Step step) {
    // The step runs twice, once per side, so whatever it creates must come out the same both
    // times. Comparing after each step ties a difference to the step that caused it.
    step(fReplay);
    step(fRef);
    ExpectAllEqual(name);
  }

  // A ZPixmap image of the screen's depth with a pattern, or an XYBitmap.
  XImage* Image(int w, int h, int format, int seed) {
    // X accepts an XYBitmap only with depth 1; its bits are later painted in the GC's foreground
    // and background.
    const int depth = format == XYBitmap ? 1 : fDepth;
    XImage* image = XCreateImage(dpy(), DefaultVisual(dpy(), fScreen), unsigned(depth), format, 0,
                                 nullptr, unsigned(w), unsigned(h), 32, 0);
    // Xlib works out bytes_per_line from the width and the 32-bit padding, so the buffer can only
    // be sized after the image exists. It must come from the malloc family because XDestroyImage
    // frees it.
    image->data = static_cast<char*>(calloc(size_t(image->bytes_per_line) * size_t(h), 1));
    // The pattern depends on the position and the seed alone, so both sides get equal images. In a
    // bitmap with seed 2, (4, 5) is (1 + 2 + 2) & 1 = 1.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        XPutPixel(image, x, y,
                  format == XYBitmap ? ((x / 3 + y / 2 + seed) & 1) : Pixel(x * 7 + y * 13 + seed));
    return image;
  }

  int fScreen = 0;
  int fDepth = 0;
  unsigned long fMask = 0;
  XFontStruct* fFont = nullptr;
  Replay fReplay;
  Reference fRef;
};

TEST_P(DrawTest, EveryRequestKeepsWindowsExposePixmapsAndReadsInStep) {
  enum : uint32_t { kCopyGC = 1, kInferiors, kWide, kClipped, kTiled, kXor, kText, kTextInf };
  XGCValues v = {};
  v.foreground = Pixel(20);
  v.background = Pixel(21);
  // Otherwise each copy would put exposure events into the queue, which nothing here reads.
  v.graphics_exposures = False;
  const unsigned long basic = GCForeground | GCBackground | GCGraphicsExposures;
  MakeGC(kCopyGC, basic, v);
  // The values pile up from one GC to the next, but only fields named in the mask take effect.
  // From here on the mode stays set, and a GC made without GCSubwindowMode is still clipped by
  // children.
  v.subwindow_mode = IncludeInferiors;
  v.foreground = Pixel(22);
  MakeGC(kInferiors, basic | GCSubwindowMode, v);
  v.line_width = 5;
  v.foreground = Pixel(23);
  MakeGC(kWide, basic | GCSubwindowMode | GCLineWidth, v);
  v.line_width = 0;
  v.foreground = Pixel(24);
  MakeGC(kClipped, basic | GCSubwindowMode, v);
  XRectangle clip[] = {{0, 0, 40, 30}, {50, 40, 45, 50}};
  // With the origin at 7,5 the rectangles cover x 7 to 46, y 5 to 34 and x 57 to 101, y 45 to 94,
  // so they cut across both mapped children of the top window. Seen from child 101 the same origin
  // is (-13, -10).
  KvPlayCMapDepGC_XSetClipRectangles(KvPlayGC_GetGC(kClipped, &fErr), 7, 5, clip, 2, Unsorted,
                                     &fErr);
  XSetClipRectangles(dpy(), fRef.gcs[kClipped], 7, 5, clip, 2, Unsorted);
  v.function = GXxor;
  v.foreground = Pixel(25);
  MakeGC(kXor, basic | GCSubwindowMode | GCFunction, v);
  v.function = GXcopy;
  v.font = fFont->fid;
  v.foreground = Pixel(26);
  v.background = Pixel(27);
  // The first text GC omits the subwindow mode and the second includes it, so text is tried both
  // clipped by children and drawn through them.
  MakeGC(kText, basic | GCFont, v);
  MakeGC(kTextInf, basic | GCFont | GCSubwindowMode, v);

  // The pixmaps start undefined: fill them, the second with a pattern to tile with.
  Both("fill pixmaps", [&](auto& t) {
    t.FillRectangles(kPix, kCopyGC, {{0, 0, kPixW, kPixH}});
    t.FillRectangles(kPix2, kInferiors, {{0, 0, kPixW, kPixH}});
    t.FillArcs(kPix2, kCopyGC, {{4, 4, 30, 20, 0, 360 * 64}});
    t.DrawLines(kPix, kInferiors, {{0, 0}, {47, 39}, {0, 39}}, CoordModeOrigin);
  });
  v.fill_style = FillTiled;
  v.ts_x_origin = 3;
  v.ts_y_origin = 9;
  // Made only after the tile has its pattern, since X does not promise that later drawing into a
  // tile shows up in a GC that uses it. The GC is used before a copy from a window overwrites that
  // pixmap.
  MakeGC(kTiled, basic | GCSubwindowMode | GCFillStyle | GCTileStipXOrigin | GCTileStipYOrigin |
                     GCTile,
         v, KvPlayXID_GetCMapDepPixmap(kPix2, &fErr));
  XSync(dpy(), False);
  ExpectAllEqual("GCs made");

  Both("fill, clipped by children", [&](auto& t) {
    // The first rectangle runs over child 101 and the second over the lower edge of 103. Both
    // children must keep their pixels, while the parent changes around them.
    t.FillRectangles(kTop, kCopyGC, {{5, 5, 100, 60}, {120, 90, 30, 20}});
  });
  Both("fill through children", [&](auto& t) {
    // Covers x 10 to 139 and y 20 to 49, so one request reaches the parent, both children and the
    // grandchild. In the grandchild's coordinates it starts at (-20, -5).
    t.FillRectangles(kTop, kInferiors, {{10, 20, 130, 30}});
  });
  Both("wide lines, relative points", [&](auto& t) {
    // Each point after the first is an offset: the line passes (2, 2), (62, 42), (102, 92) and
    // (72, 122). Moving it into a child may therefore shift the first point only; shifting all of
    // them would add the offset again at every step.
    t.DrawLines(kTop, kWide, {{2, 2}, {60, 40}, {40, 50}, {-30, 30}}, CoordModePrevious);
  });
  Both("points and segments", [&](auto& t) {
    // The points fall on (25, 20), (26, 21) and (27, 22) in child 101 and on (97, 52) in 103, so
    // none of them lands on the parent's own area.
    t.DrawPoints(kTop, kInferiors, {{25, 20}, {1, 1}, {1, 1}, {70, 30}}, CoordModePrevious);
    t.DrawSegments(kTop, kWide, {{0, 100, 159, 0}, {95, 45, 95, 119}});
  });
  Both("rectangles and arcs", [&](auto& t) {
    // The second outline runs just around child 103, from 85,35 to 145,105, and the first cuts
    // through 101. Angles in the arcs are in 64ths of a degree, so 270 * 64 is three quarters of a
    // circle.
    t.DrawRectangles(kTop, kInferiors, {{15, 10, 60, 45}, {85, 35, 60, 70}});
    t.DrawArcs(kTop, kWide, {{30, 20, 90, 70, 0, 270 * 64}});
    t.FillArcs(kTop, kInferiors, {{95, 45, 30, 30, 0, 360 * 64}});
  });
  Both("polygon", [&](auto& t) {
    t.FillPolygon(kTop, kInferiors, {{20, 60}, {80, 10}, {150, 110}, {40, 118}}, Complex,
                  CoordModeOrigin);
  });
  Both("clip rectangles moved into the children", [&](auto& t) {
    t.FillRectangles(kTop, kClipped, {{0, 0, kW, kH}});
  });
  Both("tile origin moved into the children", [&](auto& t) {
    // A tile pattern starts from the origin of the window drawn into, so it continues across a
    // child only if the origin is shifted: 3,9 in the top window is (-17, -6) in child 101.
    t.FillRectangles(kTop, kTiled, {{0, 0, kW, kH}});
  });
  Both("xor through children and on a child", [&](auto& t) {
    // Xor reveals a pixel painted twice, because the second pass restores the old value. With a
    // plain copy that mistake would leave the same result.
    t.FillRectangles(kTop, kXor, {{12, 12, 100, 80}});
    t.FillArcs(kA, kXor, {{-5, -5, 40, 40, 0, 360 * 64}});
  });
  Both("text", [&](auto& t) {
    t.DrawString(kTop, kText, 3, 12, "Kestrel draws");
    t.DrawImageString(kTop, kTextInf, 8, 40, "through children");
    // The third character has a high byte of 1, so dropping the high bytes would turn it into a
    // plain c.
    t.DrawString16(kA, kTextInf, 2, 25, {{0, 'a'}, {0, 'b'}, {1, 'c'}});
    t.DrawImageString(kPix, kText, 1, 20, "pix");
  });
  Both("images", [&](auto& t) {
    t.PutImage(kTop, kInferiors, Image(70, 50, ZPixmap, 1), 30, 25);
    t.PutImage(kA, kInferiors, Image(33, 21, XYBitmap, 2), 5, 7);
    t.PutImage(kTop, kInferiors, Image(45, 30, XYBitmap, 3), 80, 70);
    t.PutImage(kPix, kCopyGC, Image(20, 20, ZPixmap, 4), 10, 10);
  });
  Both("copies from pixmaps", [&](auto& t) {
    // Lands on x 60 to 107 and y 30 to 69, across child 101, the gap between the children and 103.
    t.CopyArea(kPix, kTop, kInferiors, 0, 0, kPixW, kPixH, 60, 30);
    t.CopyArea(kPix2, kA, kCopyGC, 5, 5, 30, 30, 20, 15);
    // Copies a single bit plane: where the lowest bit of the source is set the foreground is
    // painted, elsewhere the background. The pixmap's colours themselves do not arrive.
    t.CopyPlane(kPix, kTop, kInferiors, 0, 0, kPixW, kPixH, 10, 60, 1);
    t.CopyArea(kPix2, kPix, kCopyGC, 0, 0, 20, 20, 25, 18);
  });
  Both("copies from windows", [&](auto& t) {
    // Sources without children over them: their pixels are the window's own.
    t.CopyArea(kB, kTop, kInferiors, 5, 5, 40, 30, 10, 70);
    t.CopyArea(kAA, kPix2, kCopyGC, 0, 0, 30, 20, 2, 2);
    t.CopyPlane(kB, kA, kCopyGC, 0, 0, 30, 30, 25, 10, 1);
    // Source and destination overlap in the same window, 30 by 40 pixels moved by 12,9. Copying in
    // the wrong order would read pixels that had already been replaced.
    t.CopyArea(kB, kB, kCopyGC, 0, 0, 30, 40, 12, 9);
  });

  // The image from the expose pixmaps: the whole window, and a rectangle reaching out of
  // it, whose outside stays cleared.
  XImage* image = KvPlayXID_GetImageFromExposePixmapsIncludingInferiors(dpy(), kTop, 0, 0, kW, kH,
                                                                       &fErr);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(Pixels(image), Pixels(Xid(kTop), 0, 0, kW, kH));
  XDestroyImage(image);
  // Asks for x 100 to 179 and y -10 to 49 of a window that ends at x 159 and starts at y 0. Only
  // the left 60 columns of the image from row 10 down have a source, so image pixel (0, 10) is
  // window pixel (100, 0).
  image = KvPlayXID_GetImageFromExposePixmapsIncludingInferiors(dpy(), kTop, 100, -10, 80, 60,
                                                               &fErr);
  ASSERT_NE(image, nullptr);
  std::vector<unsigned long> inside = Pixels(Xid(kTop), 100, 0, 60, 50);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x)
      ASSERT_EQ(XGetPixel(image, x, y),
                x < 60 && y >= 10 ? inside[size_t((y - 10) * 60 + x)] : 0UL)
          << x << "," << y;
  XDestroyImage(image);

  // The server forgets the contents; the repaint from the expose pixmaps restores them.
  XUnmapWindow(dpy(), Xid(kTop));
  // Without retained contents, the server paints a newly mapped window with its background. The
  // reference stays mapped throughout and keeps the drawn state to compare with.
  XMapWindow(dpy(), Xid(kTop));
  XSync(dpy(), False);
  // Shows that the contents really were lost. If they had survived, the comparison after the
  // repaint would pass without the repaint doing anything.
  EXPECT_NE(Pixels(Xid(kA), 0, 0, 60, 50), Pixels(fRef.drawables[kA], 0, 0, 60, 50));
  // One call for the whole top window has to bring back its children as well, since the comparison
  // that follows looks at all four mapped windows.
  KvPlayXID_RedrawPartOfWindow(Ptr<KvPlayXID_Window>(KvPlayXID_PeekWindow(kTop)), None, 0, 0, kW,
                               kH, &fErr);
  ExpectAllEqual("after the repaint");
}

// The parameter is the screen number, and the name shows its depth: 0 becomes Depth8, 1 becomes
// Depth16 and 2 becomes Depth24.
INSTANTIATE_TEST_SUITE_P(Screens, DrawTest, ::testing::Values(0, 1, 2),
                         [](const auto& info) { return "Depth" + std::to_string(8 * (info.param + 1)); });

}  // namespace
