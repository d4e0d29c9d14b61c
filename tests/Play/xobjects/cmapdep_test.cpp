// Colormap-dependent GCs and pixmaps on the 8-bit screen: every variant of a pixmap
// equals a plain-Xlib pixmap drawn with the translated pixels, copies keep or drop the
// variants, and the three variant slots are recycled least recently used.
#include "Play/xobjects/XObjectsTestSupport.h"

using namespace kestrel;
using xobjects_test::Color;
using xobjects_test::XObjectsTest;
using xobjects_test::gUI;

namespace {

constexpr int kW = 40, kH = 30;

class CMapDepTest : public XObjectsTest {
 protected:
  void SetUp() override {
    XObjectsTest::SetUp();
    PlaceScreenWindow(100, 0, 0);
    KvPlayXID_PhysColormap* phys = KvPlayXID_GetPhysDefaultColormap(0);
    for (uint32_t id : {kA, kB, kC, kD}) {
      KvPlayXID_SetXID(id, 0, KvPlayXID_Type_Colormap, &fErr);
      KvPlayXID_ConnectColormapToPhysColormap(id, phys, &fErr);
    }
    // A takes cells for 10..13; B shares some of them at other pixels; C and D differ.
    Store(kA, {Color(10, 0xffff, 0, 0), Color(11, 0, 0xffff, 0), Color(12, 0, 0, 0xffff),
               Color(13, 0xffff, 0xffff, 0xffff)});
    Store(kB, {Color(10, 0xffff, 0xffff, 0), Color(11, 0, 0, 0xffff), Color(12, 0, 0xffff, 0xffff),
               Color(13, 0xffff, 0, 0)});
    Store(kC, {Color(10, 0x8000, 0, 0x8000)});
    Store(kD, {Color(10, 0x4000, 0x4000, 0x4000)});
    for (uint32_t id : {kA, kB, kC, kD}) ASSERT_TRUE(KvPlayXID_ColormapNeedsPixelTranslation(id));
    fRoot = RootWindow(dpy(), 0);
  }

  void Store(uint32_t colormap, std::vector<XColor> colors) {
    for (auto& c : colors) KvPlayXID_StoreColor(colormap, &c, &fErr);
  }

  unsigned long T(uint32_t colormap, unsigned long pixel) {
    KvPlayXID_PixelTranslator_struct t = KvPlayXID_GetPixelTranslator(colormap);
    return KvPlayXID_TranslatePixel(&t, pixel);
  }

  // A plain 8-bit image with the pixels pixel(x, y).
  template <class F>
  XImage* Image(int w, int h, F pixel) {
    XImage* image = XCreateImage(dpy(), DefaultVisual(dpy(), 0), 8, ZPixmap, 0, nullptr, w, h, 32, 0);
    image->data = static_cast<char*>(malloc(image->bytes_per_line * h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) XPutPixel(image, x, y, pixel(x, y));
    return image;
  }

  std::vector<unsigned long> Pixels(Drawable d) {
    XImage* image = XGetImage(dpy(), d, 0, 0, kW, kH, AllPlanes, ZPixmap);
    std::vector<unsigned long> pixels;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) pixels.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return pixels;
  }

  static constexpr uint32_t kA = 200, kB = 201, kC = 202, kD = 203;
  Window fRoot = 0;
};

// The requests the test replays, once on the record and once on a plain reference pixmap
// with the pixels mapped by tr.
struct Scene {
  XRectangle rects[2] = {{2, 2, 10, 5}, {20, 10, 5, 15}};
  XPoint points[3] = {{0, 0}, {39, 29}, {0, 29}};
};

TEST_F(CMapDepTest, EveryVariantEqualsAPlainPixmapDrawnWithTranslatedPixels) {
  auto* pix = KvPlayCMapDepPixmap_XCreatePixmap(fRoot, 0, kW, kH, 8, 1, &fErr);
  auto* src = KvPlayCMapDepPixmap_XCreatePixmap(fRoot, 0, 20, 20, 8, 1, &fErr);
  XGCValues v = {};
  v.foreground = 11;
  v.background = 10;
  v.graphics_exposures = False;
  auto* gc = KvPlayCMapDepGC_XCreateGC(KvPlayCMapDepPixmap_GetOrigXlibPixmap(pix), 0, 8,
                                       GCForeground | GCBackground | GCGraphicsExposures, &v,
                                       nullptr, &fErr);
  KvPlayCMapDepPixmap_XFillRectangle(pix, gc, 0, 0, kW, kH, &fErr);
  KvPlayCMapDepPixmap_XFillRectangle(src, gc, 0, 0, 20, 20, &fErr);
  // The first lookups build the variants from the current contents.
  ASSERT_NE(KvPlayCMapDepPixmap_GetXlibPixmap(pix, kA, &fErr), KvPlayCMapDepPixmap_GetOrigXlibPixmap(pix));
  KvPlayCMapDepPixmap_GetXlibPixmap(pix, kB, &fErr);
  EXPECT_EQ(KvPlayCMapDepPixmap_GetVariantCount(pix), 2);

  Scene s;
  XImage* image = Image(16, 8, [](int x, int y) { return 10 + (x + y) % 4; });
  auto draw = [&](auto set_foreground, auto fill, auto lines, auto put, auto copy) {
    set_foreground(12);
    fill(s.rects, 2);
    set_foreground(13);
    lines(s.points, 3);
    put(image);
    copy();
  };
  // On the record.
  XGCValues change = {};
  draw([&](unsigned long p) { change.foreground = p; KvPlayCMapDepGC_XChangeGC(gc, GCForeground, &change, nullptr, &fErr); },
       [&](XRectangle* r, int n) { KvPlayCMapDepPixmap_XFillRectangles(pix, gc, r, n, &fErr); },
       [&](XPoint* p, int n) { KvPlayCMapDepPixmap_XDrawLines(pix, gc, p, n, CoordModeOrigin, &fErr); },
       [&](XImage* i) { KvPlayCMapDepPixmap_XPutImage(pix, gc, i, 2, 1, 5, 20, 12, 6, &fErr); },
       [&] { KvPlayCMapDepPixmap_XCopyAreaFromPixmap(src, pix, gc, 0, 0, 15, 15, 24, 1, &fErr); });
  EXPECT_EQ(KvPlayCMapDepPixmap_GetVariantCount(pix), 2);  // a GXcopy copy keeps them

  // On plain references, one per colormap plus one for the original pixels.
  for (uint32_t colormap : {0u, kA, kB}) {
    SCOPED_TRACE(colormap);
    auto tr = [&](unsigned long p) { return colormap ? T(colormap, p) : p; };
    Pixmap ref = XCreatePixmap(dpy(), fRoot, kW, kH, 8);
    Pixmap ref_src = XCreatePixmap(dpy(), fRoot, 20, 20, 8);
    XGCValues rv = {};
    rv.foreground = tr(11);
    rv.graphics_exposures = False;
    GC rgc = XCreateGC(dpy(), ref, GCForeground | GCGraphicsExposures, &rv);
    XFillRectangle(dpy(), ref, rgc, 0, 0, kW, kH);
    XFillRectangle(dpy(), ref_src, rgc, 0, 0, 20, 20);
    XImage* translated = Image(16, 8, [&](int x, int y) { return tr(10 + (x + y) % 4); });
    draw([&](unsigned long p) { XSetForeground(dpy(), rgc, tr(p)); },
         [&](XRectangle* r, int n) { XFillRectangles(dpy(), ref, rgc, r, n); },
         [&](XPoint* p, int n) { XDrawLines(dpy(), ref, rgc, p, n, CoordModeOrigin); },
         [&](XImage*) { XPutImage(dpy(), ref, rgc, translated, 2, 1, 5, 20, 12, 6); },
         [&] { XCopyArea(dpy(), ref_src, ref, rgc, 0, 0, 15, 15, 24, 1); });
    Pixmap got = colormap ? KvPlayCMapDepPixmap_GetXlibPixmap(pix, colormap, &fErr)
                          : KvPlayCMapDepPixmap_GetOrigXlibPixmap(pix);
    EXPECT_EQ(Pixels(got), Pixels(ref));
    XDestroyImage(translated);
    XFreeGC(dpy(), rgc);
    XFreePixmap(dpy(), ref);
    XFreePixmap(dpy(), ref_src);
  }
  EXPECT_EQ(KvPlayCMapDepPixmap_GetVariantCount(pix), 2);

  // A copy that reads the destination cannot be mirrored: the variants go, and the
  // next lookup rebuilds one from the original.
  change.function = GXxor;
  KvPlayCMapDepGC_XChangeGC(gc, GCFunction, &change, nullptr, &fErr);
  KvPlayCMapDepPixmap_XCopyAreaFromPixmap(src, pix, gc, 0, 0, 10, 10, 3, 3, &fErr);
  EXPECT_EQ(KvPlayCMapDepPixmap_GetVariantCount(pix), 0);
  std::vector<unsigned long> expected = Pixels(KvPlayCMapDepPixmap_GetOrigXlibPixmap(pix));
  for (auto& p : expected) p = T(kA, p);
  EXPECT_EQ(Pixels(KvPlayCMapDepPixmap_GetXlibPixmap(pix, kA, &fErr)), expected);
  EXPECT_EQ(KvPlayCMapDepPixmap_GetVariantCount(pix), 1);

  XDestroyImage(image);
  KvPlayCMapDepGC_XFreeGC(gc, &fErr);
  KvPlayCMapDepPixmap_Unref(pix, &fErr);
  KvPlayCMapDepPixmap_Unref(src, &fErr);
}

// CopyGC replayed onto a GC that already has a variant for A: the copied foreground,
// line width and tile reach the variant (drawn into every variant of a pixmap, compared
// with plain pixmaps drawn through plain XCopyGC with translated pixels); values the
// source never set arrive as their defaults; a mask without GCTile keeps the tile.
TEST_F(CMapDepTest, CopyGCReachesTheVariantsWithTheSourcesValues) {
  auto* pix = KvPlayCMapDepPixmap_XCreatePixmap(fRoot, 0, kW, kH, 8, 1, &fErr);
  auto* tile = KvPlayCMapDepPixmap_XCreatePixmap(fRoot, 0, 4, 4, 8, 1, &fErr);
  Pixmap orig = KvPlayCMapDepPixmap_GetOrigXlibPixmap(pix);
  XGCValues v = {};
  v.foreground = 11;
  v.graphics_exposures = False;
  auto* dst = KvPlayCMapDepGC_XCreateGC(orig, 0, 8, GCForeground | GCGraphicsExposures, &v, nullptr, &fErr);
  KvPlayCMapDepPixmap_XFillRectangle(pix, dst, 0, 0, kW, kH, &fErr);
  KvPlayCMapDepPixmap_XFillRectangle(tile, dst, 0, 0, 4, 4, &fErr);
  v.foreground = 13;
  KvPlayCMapDepGC_XChangeGC(dst, GCForeground, &v, nullptr, &fErr);
  KvPlayCMapDepPixmap_XFillRectangle(tile, dst, 0, 0, 2, 2, &fErr);
  KvPlayCMapDepPixmap_GetXlibPixmap(pix, kA, &fErr);
  KvPlayCMapDepPixmap_GetXlibPixmap(pix, kB, &fErr);
  KvPlayCMapDepPixmap_XFillRectangle(pix, dst, 1, 1, 3, 3, &fErr);  // dst gets its A and B variants
  ASSERT_NE(dst->slots[0].gc, nullptr);

  XGCValues sv = {};
  sv.foreground = 12;
  sv.line_width = 3;
  sv.tile = KvPlayCMapDepPixmap_GetOrigXlibPixmap(tile);
  sv.fill_style = FillTiled;
  auto* src = KvPlayCMapDepGC_XCreateGC(orig, 0, 8, GCForeground | GCLineWidth | GCTile | GCFillStyle, &sv, tile,
                                        &fErr);
  auto* bare = KvPlayCMapDepGC_XCreateGC(orig, 0, 8, 0, nullptr, nullptr, &fErr);
  XPoint line[2] = {{2, 20}, {37, 25}};
  // The steps, on the records and on plain GCs.
  struct Step {
    KvPlayCMapDepGC_Rec_struct* source;
    unsigned long mask;
    bool lines;  // else a rectangle, filled in the GC's fill style
  } steps[] = {{src, GCForeground | GCLineWidth, true},
               {src, GCTile | GCFillStyle, false},
               {bare, GCForeground, false},  // the tile stays: filled with the tile still
               {dst, GCForeground, true}};   // onto itself: nothing
  for (const Step& step : steps) {
    KvPlayCMapDepGC_XCopyGC(step.source, step.mask, dst, &fErr);
    if (step.lines)
      KvPlayCMapDepPixmap_XDrawLines(pix, dst, line, 2, CoordModeOrigin, &fErr);
    else
      KvPlayCMapDepPixmap_XFillRectangle(pix, dst, 10 + 6 * int(&step - steps), 4, 5, 9, &fErr);
  }
  EXPECT_EQ(dst->tile, tile);
  EXPECT_EQ(dst->foreground, 0u);
  EXPECT_EQ(KvPlayCMapDepPixmap_GetVariantCount(pix), 2);

  for (uint32_t colormap : {0u, kA, kB}) {
    SCOPED_TRACE(colormap);
    auto tr = [&](unsigned long p) { return colormap ? T(colormap, p) : p; };
    Pixmap ref = XCreatePixmap(dpy(), fRoot, kW, kH, 8);
    Pixmap ref_tile = XCreatePixmap(dpy(), fRoot, 4, 4, 8);
    XGCValues rv = {};
    rv.foreground = tr(11);
    rv.graphics_exposures = False;
    GC rdst = XCreateGC(dpy(), ref, GCForeground | GCGraphicsExposures, &rv);
    XFillRectangle(dpy(), ref, rdst, 0, 0, kW, kH);
    XFillRectangle(dpy(), ref_tile, rdst, 0, 0, 4, 4);
    XSetForeground(dpy(), rdst, tr(13));
    XFillRectangle(dpy(), ref_tile, rdst, 0, 0, 2, 2);
    XFillRectangle(dpy(), ref, rdst, 1, 1, 3, 3);
    XGCValues rs = {};
    rs.foreground = tr(12);
    rs.line_width = 3;
    rs.tile = ref_tile;
    rs.fill_style = FillTiled;
    GC rsrc = XCreateGC(dpy(), ref, GCForeground | GCLineWidth | GCTile | GCFillStyle, &rs);
    GC rbare = XCreateGC(dpy(), ref, 0, nullptr);
    GC sources[] = {rsrc, rsrc, rbare, rdst};
    for (const Step& step : steps) {
      size_t n = size_t(&step - steps);
      if (sources[n] != rdst) XCopyGC(dpy(), sources[n], step.mask, rdst);
      if (n == 2) XSetForeground(dpy(), rdst, tr(0));
      if (step.lines)
        XDrawLines(dpy(), ref, rdst, line, 2, CoordModeOrigin);
      else
        XFillRectangle(dpy(), ref, rdst, 10 + 6 * int(n), 4, 5, 9);
    }
    Pixmap got = colormap ? KvPlayCMapDepPixmap_GetXlibPixmap(pix, colormap, &fErr) : orig;
    EXPECT_EQ(Pixels(got), Pixels(ref));
    for (GC gc : {rdst, rsrc, rbare}) XFreeGC(dpy(), gc);
    XFreePixmap(dpy(), ref);
    XFreePixmap(dpy(), ref_tile);
  }
  for (auto* gc : {dst, src, bare}) KvPlayCMapDepGC_XFreeGC(gc, &fErr);
  KvPlayCMapDepPixmap_Unref(pix, &fErr);
  KvPlayCMapDepPixmap_Unref(tile, &fErr);
}

TEST_F(CMapDepTest, VariantSlotsAreRecycledLeastRecentlyUsedAndRebuiltInPlace) {
  auto* pix = KvPlayCMapDepPixmap_XCreatePixmap(fRoot, 0, 8, 8, 8, 0, &fErr);
  XGCValues v = {};
  v.foreground = 10;
  auto* gc = KvPlayCMapDepGC_XCreateGC(KvPlayCMapDepPixmap_GetOrigXlibPixmap(pix), 0, 8,
                                       GCForeground, &v, nullptr, &fErr);
  for (uint32_t colormap : {kA, kB, kC, kA, kD}) {
    KvPlayCMapDepGC_GetXlibGC(fRoot, gc, colormap, &fErr);
    KvPlayCMapDepPixmap_GetXlibPixmap(pix, colormap, &fErr);
  }
  const uint32_t expected[3] = {kA, kD, kC};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(gc->slots[i].colormap, expected[i]) << i;
    EXPECT_EQ(pix->slots[i].colormap, expected[i]) << i;
  }
  XGCValues got = {};
  XGetGCValues(dpy(), GCPool::GetXlibGC(gc->slots[1].gc), GCForeground, &got);
  EXPECT_EQ(got.foreground, T(kD, 10));
  // Colormap 0 and a colormap without translation get the original.
  EXPECT_EQ(KvPlayCMapDepGC_GetXlibGC(fRoot, gc, 0, &fErr), KvPlayCMapDepGC_GetOrigXlibGC(gc));

  // A generation change rebuilds A's variants in their slot and leaves the others.
  GCPool::PooledGC_Rec* gcs[3];
  PixmapPool::PooledPixmap_Rec* pixmaps[3];
  for (int i = 0; i < 3; ++i) {
    gcs[i] = gc->slots[i].gc.Get();
    pixmaps[i] = pix->slots[i].pixmap.Get();
  }
  KvPlayXID_PeekColormap(kA)->fGeneration++;
  KvPlayCMapDepGC_GetXlibGC(fRoot, gc, kA, &fErr);
  KvPlayCMapDepPixmap_GetXlibPixmap(pix, kA, &fErr);
  EXPECT_EQ(gc->slots[0].colormap, kA);
  EXPECT_EQ(pix->slots[0].colormap, kA);
  EXPECT_NE(gc->slots[0].gc.Get(), gcs[0]);
  EXPECT_NE(pix->slots[0].pixmap.Get(), pixmaps[0]);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(gc->slots[i].gc.Get(), gcs[i]);
    EXPECT_EQ(pix->slots[i].pixmap.Get(), pixmaps[i]);
  }
  KvPlayCMapDepGC_XFreeGC(gc, &fErr);
  KvPlayCMapDepPixmap_Unref(pix, &fErr);
}

}  // namespace
