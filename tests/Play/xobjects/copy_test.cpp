// The decisions of copies, images and repaints on the 8-bit screen: a window whose
// colormap needs translation is repainted from its expose pixmap after a combining copy,
// a hidden source copies nothing, a pixmap's first image waits for the pixmap's first
// use and is never sent for a pixmap freed unused, cursor redraws follow window drawing
// only, and a repaint honours its clip mask, reaches children at their offsets and
// resets borders.
#include "Play/xobjects/XObjectsTestSupport.h"

#include "Play/xobjects/KvPlayDraw.h"
#include "Play/xobjects/KvPlayExposeRead.h"
#include "Play/xobjects/KvPlayPixmapFont.h"
#include "Play/xobjects/KvPlayWindow.h"

using namespace kestrel;
using xobjects_test::Color;
using xobjects_test::XObjectsTest;

namespace {

constexpr uint32_t kTop = 100, kCopyGC = 1, kXorGC = 2, kTranslated = 200, kOther = 201;

class CopyTest : public XObjectsTest {
 protected:
  void SetUp() override {
    XObjectsTest::SetUp();
    xobjects_test::gScreenWindowScreen = 0;
    KvPlayUIFunctions.CreateScreenWindow = xobjects_test::CreateMappedScreenWindow;
    KvPlayConfig.doExpose = 1;
    KvL3_XSetWindowAttributes a = {};
    a.background_pixel = 3;
    KvPlayXID_XCreateWindow(kTop, 1, 0, nullptr, 0, 0, 0, 200, 150, 0, 8, InputOutput, 0,
                            CWBackPixel, &a, &fErr);
    XGCValues v = {};
    v.foreground = 6;
    v.graphics_exposures = False;
    KvPlayGC_SetGC(kCopyGC,
                   KvPlayCMapDepGC_XCreateGC(Xid(kTop), 0, 8, GCForeground | GCGraphicsExposures,
                                             &v, nullptr, &fErr),
                   &fErr);
    v.function = GXxor;
    KvPlayGC_SetGC(kXorGC,
                   KvPlayCMapDepGC_XCreateGC(Xid(kTop), 0, 8,
                                             GCForeground | GCGraphicsExposures | GCFunction, &v,
                                             nullptr, &fErr),
                   &fErr);
  }

  Window Xid(uint32_t l3id) { return KvPlayXID_GetXID(l3id, &fErr); }

  // A mapped child of the screen window (with a colormap when given).
  void Child(uint32_t l3id, int x, int y, int w, int h, unsigned long background,
             uint32_t colormap = 0, int border = 0, unsigned long border_pixel = 0) {
    KvL3_XSetWindowAttributes a = {};
    a.background_pixel = background;
    a.colormap = colormap;
    a.border_pixel = border_pixel;
    KvPlayXID_XCreateWindow(l3id, 0, 0, nullptr, kTop, x, y, unsigned(w), unsigned(h),
                            unsigned(border), 8, InputOutput, 0,
                            CWBackPixel | CWBorderPixel | (colormap ? CWColormap : 0), &a, &fErr);
    XMapWindow(dpy(), Xid(l3id));
    KvPlayXID_IndicateMap(l3id, &fErr);
  }

  unsigned long Pixel(Drawable d, int x, int y) {
    XImage* image = XGetImage(dpy(), d, x, y, 1, 1, AllPlanes, ZPixmap);
    unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return pixel;
  }
  unsigned long ExposePixel(uint32_t l3id, int x, int y) {
    return Pixel(KvPlayCMapDepPixmap_GetOrigXlibPixmap(KvPlayXID_GetExposePixmap(l3id, &fErr)), x,
                 y);
  }

  XImage* FlatImage(int w, int h, unsigned long pixel) {
    XImage* image = XCreateImage(dpy(), DefaultVisual(dpy(), 0), 8, ZPixmap, 0, nullptr,
                                 unsigned(w), unsigned(h), 32, 0);
    image->data = static_cast<char*>(malloc(size_t(image->bytes_per_line) * size_t(h)));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) XPutPixel(image, x, y, pixel);
    return image;
  }

  // A registered pixmap filled with a pixel without using it through the table.
  Pixmap NewPixmap(uint32_t l3id, unsigned long pixel) {
    auto* record = KvPlayCMapDepPixmap_XCreatePixmap(Xid(kTop), 0, 16, 16, 8, 1, &fErr);
    KvPlayXID_SetXID(l3id, KvPlayCMapDepPixmap_GetOrigXlibPixmap(record), KvPlayXID_Type_Pixmap,
                     &fErr);
    KvPlayXID_SetPixmapData(l3id, record, &fErr);
    XGCValues v = {};
    v.foreground = pixel;
    auto* gc = KvPlayCMapDepGC_XCreateGC(Xid(kTop), 0, 8, GCForeground, &v, nullptr, &fErr);
    KvPlayCMapDepPixmap_XFillRectangle(record, gc, 0, 0, 16, 16, &fErr);
    KvPlayCMapDepGC_XFreeGC(gc, &fErr);
    return KvPlayCMapDepPixmap_GetOrigXlibPixmap(record);
  }
};

TEST_F(CopyTest, ACombiningCopyOntoATranslatedWindowRepaintsItFromItsExposePixmap) {
  // Two colormaps on the screen's physical colormap that disagree on pixel 10, so that
  // the second one's pixel 10 lands elsewhere.
  KvPlayXID_PhysColormap* phys = KvPlayXID_GetPhysDefaultColormap(0);
  for (uint32_t id : {kOther, kTranslated}) {
    KvPlayXID_SetXID(id, 0, KvPlayXID_Type_Colormap, &fErr);
    KvPlayXID_ConnectColormapToPhysColormap(id, phys, &fErr);
  }
  XColor red = Color(10, 0xffff, 0, 0), blue = Color(10, 0, 0, 0xffff);
  KvPlayXID_StoreColor(kOther, &red, &fErr);
  KvPlayXID_StoreColor(kTranslated, &blue, &fErr);
  ASSERT_TRUE(KvPlayXID_ColormapNeedsPixelTranslation(kTranslated));
  KvPlayXID_PixelTranslator_struct t = KvPlayXID_GetPixelTranslator(kTranslated);
  const unsigned long t10 = KvPlayXID_TranslatePixel(&t, 10);
  ASSERT_NE(t10, 10UL);

  Child(101, 0, 0, 80, 60, 10, kTranslated);  // the destination
  Child(102, 100, 0, 60, 60, 11);             // the source, without expose pixmap
  KvPlayXID_PeekWindow(102)->DestroyExposePixmap(&fErr);
  EXPECT_EQ(Pixel(Xid(101), 1, 1), t10);

  KvPlayXID_XCopyArea(102, 101, kXorGC, 0, 0, 40, 30, 5, 5, &fErr);
  XSync(dpy(), False);
  // The expose pixmap holds recorded values; the window shows them translated.
  EXPECT_EQ(ExposePixel(101, 5, 5), 10UL ^ 11UL);
  EXPECT_EQ(ExposePixel(101, 4, 4), 10UL);
  EXPECT_EQ(Pixel(Xid(101), 5, 5), KvPlayXID_TranslatePixel(&t, 10 ^ 11));
  EXPECT_EQ(Pixel(Xid(101), 44, 34), KvPlayXID_TranslatePixel(&t, 10 ^ 11));
  EXPECT_EQ(Pixel(Xid(101), 45, 35), t10);

  // From a pixmap the XOR copy goes to the window directly, from its translated variant.
  NewPixmap(150, 11);
  KvPlayXID_XCopyArea(150, 101, kXorGC, 0, 0, 10, 10, 60, 40, &fErr);
  XSync(dpy(), False);
  EXPECT_EQ(ExposePixel(101, 60, 40), 10UL ^ 11UL);
  EXPECT_EQ(Pixel(Xid(101), 60, 40), t10 ^ KvPlayXID_TranslatePixel(&t, 11));

  // A bitmap image paints the GC's foreground, translated in the pixmap's variant.
  XGCValues v = {};
  v.foreground = 10;
  v.background = 11;
  KvPlayGC_SetGC(3, KvPlayCMapDepGC_XCreateGC(Xid(kTop), 0, 8, GCForeground | GCBackground, &v,
                                              nullptr, &fErr),
                 &fErr);
  auto* record = KvPlayXID_GetCMapDepPixmap(150, &fErr);
  const Pixmap variant = KvPlayCMapDepPixmap_GetXlibPixmap(record, kTranslated, &fErr);
  XImage* bits = XCreateImage(dpy(), DefaultVisual(dpy(), 0), 1, XYBitmap, 0, nullptr, 8, 1, 32, 0);
  bits->data = static_cast<char*>(calloc(size_t(bits->bytes_per_line), 1));
  XPutPixel(bits, 0, 0, 1);
  KvPlayXID_XPutImage(150, 3, bits, 0, 0, 0, 0, 8, 1, &fErr);
  XSync(dpy(), False);
  EXPECT_EQ(Pixel(KvPlayCMapDepPixmap_GetOrigXlibPixmap(record), 0, 0), 10UL);
  EXPECT_EQ(Pixel(variant, 0, 0), t10);
  EXPECT_EQ(Pixel(variant, 1, 0), KvPlayXID_TranslatePixel(&t, 11));
}

TEST_F(CopyTest, AHiddenWindowSourceCopiesNothingButTheCursorRedrawIsScheduled) {
  Child(101, 0, 0, 60, 60, 12);
  Child(102, 100, 0, 60, 60, 13);
  KvPlayXID_IndicateUnmap(102, &fErr);
  XUnmapWindow(dpy(), Xid(102));
  Pixmap pixmap = NewPixmap(150, 5);
  KvPlayInternalState.soft_cursor_redraw.scheduled = 0;
  KvPlayXID_XCopyArea(102, 101, kCopyGC, 0, 0, 20, 20, 0, 0, &fErr);
  KvPlayXID_XCopyArea(102, 150, kCopyGC, 0, 0, 20, 20, 0, 0, &fErr);
  XSync(dpy(), False);
  EXPECT_EQ(KvPlayInternalState.soft_cursor_redraw.scheduled, 1);
  EXPECT_EQ(Pixel(Xid(101), 0, 0), 12UL);
  EXPECT_EQ(ExposePixel(101, 0, 0), 12UL);
  EXPECT_EQ(Pixel(pixmap, 0, 0), 5UL);
}

TEST_F(CopyTest, CursorRedrawsFollowWindowDrawingOnlyAndUnknownDrawablesDrawNothing) {
  Child(101, 0, 0, 60, 60, 12);
  NewPixmap(150, 5);
  XRectangle r = {0, 0, 4, 4};
  struct Case {
    uint32_t drawable;
    int scheduled;
    size_t messages;
  };
  for (Case c : {Case{150, 0, 0}, Case{101, 1, 0}, Case{kTop, 1, 0}, Case{777, 0, 1}}) {
    SCOPED_TRACE(c.drawable);
    KvPlayInternalState.soft_cursor_redraw.scheduled = 0;
    KvPlayXID_XFillRectangles(c.drawable, kCopyGC, &r, 1, &fErr);
    EXPECT_EQ(KvPlayInternalState.soft_cursor_redraw.scheduled, c.scheduled);
    EXPECT_EQ(TakeMessages().size(), c.messages);
  }
  // An unknown destination still destroys the image it was given.
  KvPlayXID_XPutImage(777, kCopyGC, FlatImage(4, 4, 1), 0, 0, 0, 0, 4, 4, &fErr);
  EXPECT_EQ(TakeMessages().size(), 1u);
}

TEST_F(CopyTest, APixmapsFirstImageWaitsForItsFirstUseAndIsNeverSentWhenFreedUnused) {
  Pixmap kept = NewPixmap(150, 5);
  KvPlayXID_XPutImage(150, kCopyGC, FlatImage(4, 4, 7), 0, 0, 2, 2, 4, 4, &fErr);
  XSync(dpy(), False);
  EXPECT_EQ(Pixel(kept, 2, 2), 5UL);
  // The second image first puts the kept one.
  KvPlayXID_XPutImage(150, kCopyGC, FlatImage(4, 4, 9), 0, 0, 4, 4, 4, 4, &fErr);
  XSync(dpy(), False);
  EXPECT_EQ(Pixel(kept, 2, 2), 7UL);
  EXPECT_EQ(Pixel(kept, 5, 5), 9UL);

  // Freed unused: the pooled X pixmap outlives the object and never gets the image.
  Pixmap unused = NewPixmap(151, 5);
  KvPlayXID_XPutImage(151, kCopyGC, FlatImage(4, 4, 7), 0, 0, 0, 0, 4, 4, &fErr);
  KvPlayXID_FreeXID(151, &fErr);
  XSync(dpy(), False);
  EXPECT_EQ(Pixel(unused, 0, 0), 5UL);
  EXPECT_EQ(Pixel(unused, 3, 3), 5UL);
}

TEST_F(CopyTest, ARepaintHonoursItsClipMaskReachesChildrenAndResetsBorders) {
  Child(101, 10, 10, 40, 40, 20, 0, 2, 21);
  XRectangle all = {0, 0, 200, 150};
  KvPlayXID_XFillRectangles(kTop, kXorGC, &all, 1, &fErr);  // 3 ^ 6 in the screen window
  XRectangle inner = {0, 0, 40, 40};
  KvPlayXID_XFillRectangles(101, kCopyGC, &inner, 1, &fErr);  // 6 in the child
  XClearWindow(dpy(), Xid(kTop));
  XClearWindow(dpy(), Xid(101));
  XSetWindowBorder(dpy(), Xid(101), 22);

  // A mask of 20 x 20 whose left half is set.
  Pixmap mask = XCreatePixmap(dpy(), Xid(kTop), 20, 20, 1);
  GC mgc = XCreateGC(dpy(), mask, 0, nullptr);
  XSetForeground(dpy(), mgc, 0);
  XFillRectangle(dpy(), mask, mgc, 0, 0, 20, 20);
  XSetForeground(dpy(), mgc, 1);
  XFillRectangle(dpy(), mask, mgc, 0, 0, 10, 20);
  XFreeGC(dpy(), mgc);
  Ptr<KvPlayXID_Window> top(KvPlayXID_PeekWindow(kTop));
  KvPlayXID_RedrawPartOfWindow(top, mask, 100, 100, 20, 20, &fErr);
  XFreePixmap(dpy(), mask);
  XSync(dpy(), False);
  EXPECT_EQ(Pixel(Xid(kTop), 100, 100), 3UL ^ 6UL);
  EXPECT_EQ(Pixel(Xid(kTop), 109, 119), 3UL ^ 6UL);
  EXPECT_EQ(Pixel(Xid(kTop), 110, 100), 3UL);
  EXPECT_EQ(Pixel(Xid(kTop), 99, 99), 3UL);

  // (20, 20, 5, 5) of the screen window is (8, 8, 5, 5) inside the child; the rectangle
  // does not touch the child's border, which stays as the server has it.
  KvPlayXID_RedrawPartOfWindow(top, None, 20, 20, 5, 5, &fErr);
  XSync(dpy(), False);
  Window child = Xid(101);
  EXPECT_EQ(Pixel(child, 8, 8), 6UL);
  EXPECT_EQ(Pixel(child, 12, 12), 6UL);
  EXPECT_EQ(Pixel(child, 7, 8), 20UL);
  EXPECT_EQ(Pixel(child, 13, 12), 20UL);
  EXPECT_EQ(Pixel(Xid(kTop), 10, 10), 22UL);
  // A rectangle ending at the child's inside edge sets its border again.
  KvPlayXID_RedrawPartOfWindow(top, None, 0, 0, 12, 30, &fErr);
  XSync(dpy(), False);
  EXPECT_EQ(Pixel(Xid(kTop), 10, 10), 21UL);
  EXPECT_EQ(Pixel(Xid(kTop), 0, 0), 3UL ^ 6UL);
}

TEST_F(CopyTest, TheImageOfAWindowWithoutExposePixmapIsClearedAndSendsNoRead) {
  Child(101, 10, 10, 40, 40, 20);
  KvPlayXID_PeekWindow(kTop)->DestroyExposePixmap(&fErr);
  XSync(dpy(), False);
  const unsigned long before = NextRequest(dpy());
  XImage* image =
      KvPlayXID_GetImageFromExposePixmapsIncludingInferiors(dpy(), kTop, 0, 0, 60, 60, &fErr);
  ASSERT_NE(image, nullptr);
  // One read, for the child.
  EXPECT_EQ(NextRequest(dpy()) - before, 1UL);
  EXPECT_EQ(XGetPixel(image, 9, 9), 0UL);
  EXPECT_EQ(XGetPixel(image, 10, 10), 20UL);
  EXPECT_EQ(XGetPixel(image, 49, 49), 20UL);
  EXPECT_EQ(XGetPixel(image, 50, 50), 0UL);
  XDestroyImage(image);
}

}  // namespace

namespace {

TEST_F(CopyTest, RepeatedDrawingLeavesTheServersPixmapAndGCCountsWhereTheyWere) {
  Child(101, 10, 10, 40, 40, 20);
  NewPixmap(150, 5);
  XGCValues v = {};
  v.subwindow_mode = IncludeInferiors;
  v.graphics_exposures = False;
  KvPlayGC_SetGC(3, KvPlayCMapDepGC_XCreateGC(Xid(kTop), 0, 8, GCSubwindowMode | GCGraphicsExposures,
                                              &v, nullptr, &fErr),
                 &fErr);
  Ptr<KvPlayXID_Window> top(KvPlayXID_PeekWindow(kTop));
  auto cycle = [&] {
    KvPlayXID_XPutImage(kTop, 3, FlatImage(30, 20, 7), 0, 0, 5, 5, 30, 20, &fErr);
    XImage* bits = XCreateImage(dpy(), DefaultVisual(dpy(), 0), 1, XYBitmap, 0, nullptr, 9, 9, 32, 0);
    bits->data = static_cast<char*>(calloc(size_t(bits->bytes_per_line) * 9, 1));
    KvPlayXID_XPutImage(101, 3, bits, 0, 0, 1, 1, 9, 9, &fErr);
    KvPlayXID_XCopyArea(150, kTop, 3, 0, 0, 16, 16, 20, 20, &fErr);
    KvPlayXID_XCopyArea(101, kTop, 3, 0, 0, 16, 16, 60, 60, &fErr);
    XRectangle r = {0, 0, 100, 100};
    KvPlayXID_XFillRectangles(kTop, 3, &r, 1, &fErr);
    KvPlayXID_RedrawPartOfWindow(top, None, 0, 0, 100, 100, &fErr);
    XImage* image =
        KvPlayXID_GetImageFromExposePixmapsIncludingInferiors(dpy(), kTop, -5, -5, 80, 80, &fErr);
    XDestroyImage(image);
  };
  cycle();  // the pools hold what one cycle needs from now on
  const int pixmaps = ServerCount("PIXMAP"), gcs = ServerCount("GC");
  for (int i = 0; i < 20; ++i) cycle();
  EXPECT_EQ(ServerCount("PIXMAP"), pixmaps);
  EXPECT_EQ(ServerCount("GC"), gcs);
}

}  // namespace

namespace {

TEST_F(CopyTest, DrawableQueriesAndThePixmapDebugWindow) {
  Pixmap pixmap = NewPixmap(150, 5);
  KvPlayXID_PeekObject(150)->AsDrawableData()->fScreenWindow = kTop;
  KvPlayXID_SetXID(300, RootWindow(dpy(), 2), KvPlayXID_Type_RootWindow, &fErr);
  KvPlayXID_SetScreenNumOfRootWindow(300, 2, &fErr);
  PlaceScreenWindow(110, 2, 1);
  EXPECT_EQ(KvPlayXID_GetDepthOfDrawable(kTop, &fErr), 8);
  EXPECT_EQ(KvPlayXID_GetDepthOfDrawable(150, &fErr), 8);
  EXPECT_EQ(KvPlayXID_GetScreenNumOfDrawable(150, &fErr), 0);
  EXPECT_EQ(KvPlayXID_GetScreenNumOfDrawable(300, &fErr), 2);
  // A root window's real screen is the one its logical screen's screen window is on.
  EXPECT_EQ(KvPlayXID_GetRealScreenNumOfDrawable(300, &fErr), 1);
  EXPECT_EQ(KvPlayXID_GetRealScreenNumOfDrawable(150, &fErr), 0);
  EXPECT_EQ(KvPlayXID_GetRealScreenNumOfDrawable(1, &fErr), 0);

  KvPlayXID_DebugShowPixmap(150);
  auto* object = static_cast<KvPlayXID_Pixmap*>(KvPlayXID_PeekObject(150));
  ASSERT_NE(object->fDebugWindow, 0UL);
  XSync(dpy(), False);
  EXPECT_EQ(Pixel(object->fDebugWindow, 15, 15), 5UL);
  GC gc = XCreateGC(dpy(), pixmap, 0, nullptr);
  XSetForeground(dpy(), gc, 9);
  XFillRectangle(dpy(), pixmap, gc, 0, 0, 16, 16);
  XFreeGC(dpy(), gc);
  KvPlayXID_DebugUpdatePixmap(150);
  XSync(dpy(), False);
  EXPECT_EQ(Pixel(object->fDebugWindow, 15, 15), 9UL);
  KvPlayXID_DebugClosePixmap(150);
  EXPECT_EQ(object->fDebugWindow, 0UL);
  TakeMessages();
  KvPlayXID_DebugShowPixmap(kTop);  // no pixmap: nothing shown
  KvPlayXID_DebugShowPixmap(999);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"GetXIDType: L3ID 999 (XID) is not valid."});
}

}  // namespace

namespace {

TEST_F(CopyTest, WithExposePixmapsOffNothingReadsOrWritesThem) {
  Child(101, 0, 0, 60, 60, 12);
  Pixmap pixmap = NewPixmap(150, 5);
  XGCValues v = {};
  v.foreground = 13;
  v.subwindow_mode = IncludeInferiors;
  KvPlayGC_SetGC(3, KvPlayCMapDepGC_XCreateGC(Xid(kTop), 0, 8, GCForeground | GCSubwindowMode, &v,
                                              nullptr, &fErr),
                 &fErr);
  KvPlayConfig.doExpose = 0;
  XRectangle r = {0, 0, 100, 100};
  KvPlayXID_XFillRectangles(kTop, 3, &r, 1, &fErr);
  // The screen shows the fill; the expose pixmaps kept what they had.
  XSync(dpy(), False);
  EXPECT_EQ(Pixel(Xid(101), 0, 0), 13UL);
  EXPECT_EQ(ExposePixel(101, 0, 0), 12UL);
  EXPECT_EQ(ExposePixel(kTop, 0, 0), 3UL);
  // A copy from the window reads the screen, not the stale expose pixmap.
  KvPlayXID_XCopyArea(101, 150, kCopyGC, 0, 0, 4, 4, 0, 0, &fErr);
  XSync(dpy(), False);
  EXPECT_EQ(Pixel(pixmap, 0, 0), 13UL);
  KvPlayConfig.doExpose = 1;
}

}  // namespace
