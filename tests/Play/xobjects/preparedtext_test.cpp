// Prepared strings drawn on a replayed window tree against the server's own text with
// the real font "fixed" in a reference tree drawn with plain Xlib, on the 8-, 16- and
// 24-bit screens: after every text each window equals its reference pixel for pixel,
// each expose pixmap equals its window where no mapped child covers it, and a replayed
// pixmap equals its reference.
#include "XObjectsTestSupport.h"

#include <string.h>

#include <string>
#include <vector>

#include "GlyphFiles.h"
#include "Play/xobjects/KSPlayFontStructPool.h"
#include "Play/xobjects/KSPlayGlyFileCache.h"
#include "Play/xobjects/KSPlayPreparedString.h"
#include "Play/xobjects/KSPlaySyncManager.h"
#include "Play/xobjects/KvPlayColormap.h"
#include "Play/xobjects/KvPlayDraw.h"
#include "Play/xobjects/KvPlayPixmapFont.h"
#include "Play/xobjects/KvPlayPreparedDraw.h"
#include "Play/xobjects/KvPlayWindow.h"
#include "objects/KSDirectory.h"

namespace xobjects_test {
namespace {

using namespace kestrel;

// The child covers x 30 to 89 and y 20 to 59 of the top window. kTop and kChild must stay
// consecutive, because a test indexes its reference windows by the ID minus kTop; kPix is handled
// apart.
constexpr int kW = 170, kH = 90;
constexpr uint32_t kTop = 100, kChild = 101, kPix = 150;
constexpr int kChildX = 30, kChildY = 20, kChildW = 60, kChildH = 40;
constexpr int kPixW = 90, kPixH = 30;

// Set from the test parameter in SetUp and read by the window callback, a plain function that
// cannot reach the fixture.
int gScreen = 0;

// Puts the window on the screen under test, ignoring its first argument, and reports that screen
// through real_screen. It maps the window at once, so SetUp maps just the child and the reference
// windows.
Window CreateScreenWindowOnTestScreen(int, unsigned width, unsigned height, int depth,
                                      unsigned window_class, Visual* visual, unsigned long mask,
                                      XSetWindowAttributes* attributes, int* real_screen,
                                      KvError*) {
  *real_screen = gScreen;
  Window w = XCreateWindow(KvPlayDisplay, RootWindow(KvPlayDisplay, gScreen), 0, 0, width, height,
                           0, depth, window_class, visual, mask, attributes);
  XMapWindow(KvPlayDisplay, w);
  return w;
}

// Keeps two copies of one scene: the replayed windows and pixmap, reached by their L3 IDs, and a
// reference drawn with plain Xlib. To compare them, a test makes its GCs with MakeGC, sends the
// same drawing to both sides and calls ExpectAllEqual. Both sides have to get the same steps in
// the same order, because nothing is cleared between steps and GXxor depends on what is already
// there.
class PreparedTextTest : public XObjectsTest, public ::testing::WithParamInterface<int> {
 protected:
  // The screen and the window callback are set before the first window is created, and the server
  // font is opened before the first MakeGC, which puts it into the reference GC. The fill at the
  // end takes GC index 0, so the first GC a test makes has index 1 and L3 ID 2.
  void SetUp() override {
    XObjectsTest::SetUp();
    gScreen = GetParam();
    KvPlayUIFunctions.CreateScreenWindow = CreateScreenWindowOnTestScreen;
    KvPlayConfig.doExpose = 1;
    KvPlaySyncManager = new KSPlaySyncManager(dpy());
    fDepth = DefaultDepth(dpy(), gScreen);
    // Depth 8 gives 0xff and depth 24 gives 0xffffff. From 32 bits on the shift is avoided, since
    // it would be undefined where unsigned long has 32 bits.
    fMask = fDepth >= 32 ? ~0UL : (1UL << fDepth) - 1;

    KvL3_XSetWindowAttributes a = {};
    a.background_pixel = Pixel(1);
    KvPlayXID_XCreateWindow(kTop, 1, 0, nullptr, 0, 0, 0, kW, kH, 0, fDepth, InputOutput, 0,
                            CWBackPixel, &a, &fErr);
    // The reference takes over the visual and colormap of the replayed window, so pixel values
    // mean the same in both; X also demands a matching colormap when the visual is not the
    // parent's.
    XWindowAttributes top;
    XGetWindowAttributes(dpy(), Xid(kTop), &top);
    XSetWindowAttributes ra = {};
    ra.background_pixel = Pixel(1);
    ra.colormap = top.colormap;
    // Placed at x = 180, right of the replayed window's 170 pixels, so neither covers the other;
    // XGetImage may return undefined contents for covered parts.
    fRefTop = XCreateWindow(dpy(), RootWindow(dpy(), gScreen), kW + 10, 0, kW, kH, 0, fDepth,
                            InputOutput, top.visual, CWBackPixel | CWColormap, &ra);
    a.background_pixel = ra.background_pixel = Pixel(2);
    KvPlayXID_XCreateWindow(kChild, 0, 0, nullptr, kTop, kChildX, kChildY, kChildW, kChildH, 0,
                            fDepth, InputOutput, 0, CWBackPixel, &a, &fErr);
    fRefChild = XCreateWindow(dpy(), fRefTop, kChildX, kChildY, kChildW, kChildH, 0, fDepth,
                              InputOutput, top.visual, CWBackPixel, &ra);
    XMapWindow(dpy(), Xid(kChild));
    KvPlayXID_IndicateMap(kChild, &fErr);
    XMapWindow(dpy(), fRefChild);
    XMapWindow(dpy(), fRefTop);

    auto* record = KvPlayCMapDepPixmap_XCreatePixmap(Xid(kTop), 0, kPixW, kPixH, fDepth, 1, &fErr);
    KvPlayXID_SetXID(kPix, KvPlayCMapDepPixmap_GetOrigXlibPixmap(record), KvPlayXID_Type_Pixmap,
                     &fErr);
    KvPlayXID_SetPixmapData(kPix, record, &fErr);
    fRefPix = XCreatePixmap(dpy(), Xid(kTop), kPixW, kPixH, unsigned(fDepth));

    fFont = std::make_unique<ServerFont>(dpy());
    ASSERT_NE(fFont->get(), nullptr);
    // The cache is a single shared instance, so glyphs of an earlier font 5 are cleared before new
    // files are written under the same ID.
    KSPlayGlyFileCache::GetInstance()->Clear(&fErr);
    fFont->WriteFiles(fDir.path(), 5, 0, 255);
    fPool = new KSPlayFontStruct_Pool;
    fPool->SetDisplay(dpy(), false);
    fPooled = fPool->LoadOrGetFontStructPooled(5, fDir.path().c_str(), &fErr);
    ASSERT_TRUE(fPooled);

    // Both pixmaps start undefined.
    XGCValues v = {};
    v.foreground = Pixel(3);
    GC fill = MakeGC(GCForeground, v);
    XFillRectangle(dpy(), fRefPix, fill, 0, 0, kPixW, kPixH);
    KvPlayCMapDepPixmap_XFillRectangle(KvPlayXID_GetCMapDepPixmap(kPix, &fErr), fRecords[0], 0, 0,
                                       kPixW, kPixH, &fErr);
    XSync(dpy(), False);
  }
  // Users go before what they use: the font handle and the strings held by the sync manager are
  // released before the pool deletes its fonts, and the server font outlives the reference GCs.
  // fPool can already be null here, after the test that drops it.
  void TearDown() override {
    fPooled = nullptr;
    KvPlaySyncManager = nullptr;  // releases the drawn strings
    for (GC gc : fRefGCs) XFreeGC(dpy(), gc);
    if (fPool) fPool->DeleteAllFontStructs_Pooled(&fErr);
    fPool = nullptr;
    fFont.reset();
    XFreePixmap(dpy(), fRefPix);
    XDestroyWindow(dpy(), fRefTop);
    XObjectsTest::TearDown();
  }

  // Turns a small number into a pixel that fits the depth. The multiplier is odd, so different n
  // below 2^depth give different pixels: with 8 bits, 1 gives 0xe6, 2 gives 0x97 and 3 gives 0x48.
  unsigned long Pixel(unsigned long n) { return (n * 0x9e3779b1UL + 0x35) & fMask; }
  Window Xid(uint32_t l3id) { return KvPlayXID_GetXID(l3id, &fErr); }

  // A recorded GC (GC L3 ID: its index + 1) and its reference twin; the reference also
  // gets the real font.
  GC MakeGC(unsigned long mask, XGCValues v) {
    fRecords.push_back(KvPlayCMapDepGC_XCreateGC(Xid(kTop), 0, fDepth, mask, &v, nullptr, &fErr));
    KvPlayGC_SetGC(uint32_t(fRecords.size()), fRecords.back(), &fErr);
    // v is a copy, so the font put in for the reference does not reach the caller. The recorded GC
    // above gets a font just when the caller's own mask has GCFont.
    v.font = fFont ? fFont->get()->fid : 0;
    GC gc = XCreateGC(dpy(), fRefTop, mask | (fFont ? GCFont : 0), &v);
    fRefGCs.push_back(gc);
    return gc;
  }

  // Reads the whole drawable row by row, so pixel (x, y) ends up at index y * w + x. For a window
  // the image includes its mapped children.
  std::vector<unsigned long> Pixels(Drawable d, int w, int h) {
    XImage* image = XGetImage(dpy(), d, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    std::vector<unsigned long> pixels;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) pixels.push_back(XGetPixel(image, i, j));
    XDestroyImage(image);
    return pixels;
  }

  void ExpectAllEqual(const std::string& step) {
    SCOPED_TRACE(step);
    XSync(dpy(), False);
    struct {
      uint32_t id;
      Window ref;
      int w, h;
      bool has_child;
    } windows[] = {{kTop, fRefTop, kW, kH, true}, {kChild, fRefChild, kChildW, kChildH, false}};
    for (auto& win : windows) {
      std::vector<unsigned long> pixels = Pixels(Xid(win.id), win.w, win.h);
      ASSERT_EQ(pixels, Pixels(win.ref, win.w, win.h)) << "window " << win.id;
      std::vector<unsigned long> expose = Pixels(
          KvPlayCMapDepPixmap_GetOrigXlibPixmap(KvPlayXID_GetExposePixmap(win.id, &fErr)), win.w,
          win.h);
      int differing = 0;
      for (int y = 0; y < win.h; ++y)
        for (int x = 0; x < win.w; ++x) {
          // The image of the top window contains the child's pixels, which its expose pixmap need
          // not match, so x 30 to 89 and y 20 to 59 are left out.
          bool covered = win.has_child && x >= kChildX && x < kChildX + kChildW && y >= kChildY &&
                         y < kChildY + kChildH;
          if (!covered && expose[size_t(y * win.w + x)] != pixels[size_t(y * win.w + x)]) ++differing;
        }
      EXPECT_EQ(differing, 0) << "expose pixmap of " << win.id;
    }
    EXPECT_EQ(Pixels(KvPlayCMapDepPixmap_GetOrigXlibPixmap(KvPlayXID_GetCMapDepPixmap(kPix, &fErr)),
                     kPixW, kPixH),
              Pixels(fRefPix, kPixW, kPixH));
  }

  int fDepth = 0;
  unsigned long fMask = 0;
  Window fRefTop = 0, fRefChild = 0;
  Pixmap fRefPix = 0;
  std::unique_ptr<ServerFont> fFont;
  krel_test::TempDir fDir;
  Ptr<KSPlayFontStruct_Pool> fPool;
  Ptr<KSPlayFontStruct_Pooled> fPooled;
  std::vector<KvPlayCMapDepGC_Rec_struct*> fRecords;
  std::vector<GC> fRefGCs;
};

TEST_P(PreparedTextTest, TextEqualsTheServersTextEverywhere) {
  // Indexes into fRecords and fRefGCs, so the MakeGC calls below must stay in this order; kFill is
  // the GC that SetUp made.
  enum { kFill, kCopy, kInferiors, kXor, kXorInferiors, kClipped, kXorClipped };
  XGCValues v = {};
  v.foreground = Pixel(20);
  v.background = Pixel(21);
  v.graphics_exposures = False;
  const unsigned long basic = GCForeground | GCBackground | GCGraphicsExposures;
  MakeGC(basic, v);
  // v is carried from one GC to the next, and a field counts just when its bit is in the mask:
  // kClipped gets GXcopy as the X default, because its mask has no GCFunction.
  v.subwindow_mode = IncludeInferiors;
  v.foreground = Pixel(22);
  MakeGC(basic | GCSubwindowMode, v);
  v.function = GXxor;
  v.subwindow_mode = ClipByChildren;
  v.foreground = Pixel(23);
  MakeGC(basic | GCFunction, v);
  v.subwindow_mode = IncludeInferiors;
  MakeGC(basic | GCFunction | GCSubwindowMode, v);
  v.function = GXcopy;
  v.foreground = Pixel(24);
  GC clipped = MakeGC(basic | GCSubwindowMode, v);
  v.function = GXxor;
  GC xor_clipped = MakeGC(basic | GCSubwindowMode | GCFunction, v);
  // Clip rectangles over the left half of the texts below.
  XRectangle clip[] = {{0, 0, 40, 90}, {100, 55, 30, 30}};
  for (int n : {kClipped, kXorClipped}) {
    // With the origin at (4, 2) the rectangles let through x 4 to 43 with y 2 to 91, and x 104 to
    // 133 with y 57 to 86.
    KvPlayCMapDepGC_XSetClipRectangles(fRecords[size_t(n)], 4, 2, clip, 2, Unsorted, &fErr);
    XSetClipRectangles(dpy(), n == kClipped ? clipped : xor_clipped, 4, 2, clip, 2, Unsorted);
  }

  // The gc field is a value of the enum above, and x, y is the baseline origin of the text. The
  // negative x starts a text left of the child's edge.
  struct Step {
    const char* name;
    bool image;
    uint32_t drawable;
    int gc, x, y;
    const char* text;
  } steps[] = {
      {"plain text", false, kTop, kCopy, 3, 12, "Kestrel draws text"},
      {"plain text through the child", false, kTop, kInferiors, 5, 35, "through the child {}"},
      {"plain text on the child", false, kChild, kXor, -4, 20, "xor child"},
      {"plain text clipped", false, kTop, kClipped, 10, 70, "half of this is clipped"},
      {"image text", true, kTop, kCopy, 95, 14, "image"},
      {"image text with GXxor", true, kTop, kXorInferiors, 8, 50, "xor paints as copy"},
      {"image text with GXxor clipped", true, kTop, kXorClipped, 20, 84, "clipped image text"},
      {"image text of spaces", true, kChild, kCopy, 2, 34, "     "},
      {"plain text into a pixmap", false, kPix, kClipped, 1, 12, "pixmap"},
      {"image text into a pixmap", true, kPix, kXor, 3, 26, "pixmap image"},
  };
  const Window refs[] = {fRefTop, fRefChild};
  for (const Step& s : steps) {
    int screen = KvPlayXID_GetRealScreenNumOfDrawable(s.drawable, &fErr);
    ASSERT_EQ(screen, gScreen);
    Ptr<KSPlayPreparedString> prepared =
        fPooled->MakePreparedString(s.text, int(strlen(s.text)), screen, &fErr);
    Drawable ref = s.drawable == kPix ? fRefPix : refs[s.drawable - kTop];
    GC ref_gc = fRefGCs[size_t(s.gc)];
    if (s.image) {
      // These GCs record no font: the glyphs come from the prepared string, while the reference GC
      // uses the real font.
      KvPlayXID_XDrawImageString_Prepared(s.drawable, fRecords[size_t(s.gc)], s.x, s.y, prepared, &fErr);
      XDrawImageString(dpy(), ref, ref_gc, s.x, s.y, s.text, int(strlen(s.text)));
    } else {
      KvPlayXID_XDrawString_Prepared(s.drawable, fRecords[size_t(s.gc)], s.x, s.y, prepared, &fErr);
      XDrawString(dpy(), ref, ref_gc, s.x, s.y, s.text, int(strlen(s.text)));
    }
    ExpectAllEqual(s.name);
  }

  // The exporter converts the clipped mask on the client: the same pixels.
  KvPlayXID_InKSExporter = 1;
  // This runs with the exporter flag on. The flag is global, so it is cleared again before the
  // comparison and before later tests.
  Ptr<KSPlayPreparedString> prepared = fPooled->MakePreparedString("exporter", 8, gScreen, &fErr);
  KvPlayXID_XDrawString_Prepared(kTop, fRecords[kClipped], 30, 60, prepared, &fErr);
  XDrawString(dpy(), fRefTop, clipped, 30, 60, "exporter", 8);
  KvPlayXID_InKSExporter = 0;
  ExpectAllEqual("exporter");
  EXPECT_EQ(fErr, nullptr);
}

// A drawn prepared string stays with the sync manager until the server has processed
// the requests that read its bitmap; a string that draws nothing is not kept.
TEST_P(PreparedTextTest, DrawnStringsWaitInTheSyncManager) {
  XGCValues v = {};
  v.foreground = Pixel(20);
  MakeGC(GCForeground, v);
  Ptr<KSPlayPreparedString> prepared = fPooled->MakePreparedString("kept", 4, gScreen, &fErr);
  XSync(dpy(), False);
  int before = prepared->GetRefCount();
  KvPlayXID_XDrawString_Prepared(kTop, fRecords[1], 5, 20, prepared, &fErr);
  EXPECT_EQ(prepared->GetRefCount(), before + 1);
  // XNextRequest - 1 is the last request issued. It is not yet known to be processed, so the draw
  // has not waited for the server and the extra reference is still needed.
  EXPECT_LT(XLastKnownRequestProcessed(dpy()), XNextRequest(dpy()) - 1);
  XSync(dpy(), False);
  // XSync brings the processed request number up to date, but the reference goes when the manager
  // is asked to drop finished ones.
  KvPlaySyncManager->RemoveOldKeepalivers();
  EXPECT_EQ(prepared->GetRefCount(), before);

  Ptr<KSPlayPreparedString> empty = fPooled->MakePreparedString("", 0, gScreen, &fErr);
  before = empty->GetRefCount();
  KvPlayXID_XDrawImageString_Prepared(kTop, fRecords[1], 5, 20, empty, &fErr);
  EXPECT_EQ(empty->GetRefCount(), before);
  EXPECT_EQ(KvPlaySyncManager->GetKeepaliveObjectsCount(), 0u);

  // An unknown drawable is reported by the table and draws nothing.
  before = prepared->GetRefCount();
  KvPlayXID_XDrawString_Prepared(999, fRecords[1], 5, 20, prepared, &fErr);
  KvPlayXID_XDrawImageString_Prepared(999, fRecords[1], 5, 20, prepared, &fErr);
  EXPECT_EQ(prepared->GetRefCount(), before);
  EXPECT_EQ(TakeMessages().size(), 2u);
}

// The recorded text requests draw through prepared strings when the GC's font has a
// pooled structure (the strings then wait in the sync manager), and with the server's
// font otherwise; 8- and 16-bit, plain and image text equal the server's text.
TEST_P(PreparedTextTest, RecordedTextRequestsUseTheRecordedGlyphs) {
  constexpr uint32_t kFont = 300, kBareFont = 301;
  KvPlayXID_SetXID(kFont, 0, KvPlayXID_Type_Font, &fErr);
  // kFont has a pooled font but no server font, and kBareFont has the server's font ID but no
  // pooled one, so a request can draw in just one way with either.
  KvPlayXID_SetFontData(kFont, 0, 5, fPooled, &fErr);
  KvPlayXID_SetXID(kBareFont, fFont->get()->fid, KvPlayXID_Type_Font, &fErr);
  KvPlayXID_SetFontData(kBareFont, 0, 0, nullptr, &fErr);
  XGCValues v = {};
  v.foreground = Pixel(30);
  v.background = Pixel(31);
  v.subwindow_mode = IncludeInferiors;
  v.function = GXxor;
  const unsigned long mask = GCForeground | GCBackground | GCSubwindowMode | GCFunction;
  MakeGC(mask, v);
  KvL3_XGCValues recorded = {};
  recorded.font = kFont;
  // GC 2 was created without a server font and here gets the recorded ID of kFont. GC 3 below is
  // also created with the real font ID, which it needs when the server draws the text.
  KvPlayGC_SetValues(2, GCFont, &recorded, &v, &fErr);
  v.font = fFont->get()->fid;
  v.function = GXcopy;
  MakeGC(mask | GCFont, v);
  recorded.font = kBareFont;
  KvPlayGC_SetValues(3, GCFont, &recorded, &v, &fErr);
  GC ref = fRefGCs[1], bare_ref = fRefGCs[2];

  const char* text = "recorded {glyphs}";
  std::vector<XChar2b> text16;
  // Byte 1 is 0, so the 16-bit text selects the same characters as the 8-bit text.
  for (const char* c = text; *c; ++c) text16.push_back({0, (unsigned char)*c});
  const int n = int(strlen(text));
  XSync(dpy(), False);
  KvPlayXID_XDrawString(kTop, 2, 4, 14, text, n, &fErr);
  XDrawString(dpy(), fRefTop, ref, 4, 14, text, n);
  KvPlayXID_XDrawString16(kTop, 2, 9, 30, text16.data(), n, &fErr);
  XDrawString16(dpy(), fRefTop, ref, 9, 30, text16.data(), n);
  KvPlayXID_XDrawImageString(kTop, 2, 2, 50, text, n, &fErr);
  XDrawImageString(dpy(), fRefTop, ref, 2, 50, text, n);
  KvPlayXID_XDrawImageString16(kChild, 2, 3, 12, text16.data(), n, &fErr);
  XDrawImageString16(dpy(), fRefChild, ref, 3, 12, text16.data(), n);
  // One string waits for each of the four requests. They are counted before ExpectAllEqual, whose
  // XSync lets the server finish and so makes the strings releasable.
  EXPECT_EQ(KvPlaySyncManager->GetKeepaliveObjectsCount(), 4u);
  ExpectAllEqual("recorded glyphs");
  // Empties the manager, so the zero count after the next two requests means they added nothing.
  KvPlaySyncManager->SyncDisplay();

  KvPlayXID_XDrawString(kTop, 3, 6, 70, text, n, &fErr);
  XDrawString(dpy(), fRefTop, bare_ref, 6, 70, text, n);
  KvPlayXID_XDrawImageString(kTop, 3, 6, 86, text, n, &fErr);
  XDrawImageString(dpy(), fRefTop, bare_ref, 6, 86, text, n);
  EXPECT_EQ(KvPlaySyncManager->GetKeepaliveObjectsCount(), 0u) << "no prepared strings";
  ExpectAllEqual("server font");
  EXPECT_TRUE(TakeMessages().empty());
}

// Twenty cycles of loading the fonts, drawing recorded text (plain and image, clipped
// and not, on windows and a pixmap) and freeing everything as a playback abort does
// leave the server's pixmap and GC counts where they started.
TEST_P(PreparedTextTest, TwentyCyclesOfFontsAndTextLeaveNoServerResources) {
  fPooled = nullptr;
  fPool->DeleteAllFontStructs_Pooled(&fErr);
  fPool = nullptr;
  // Font 6 covers characters 32 to 126, while font 5 has 0 to 255. The header is a shallow copy,
  // so what it points to still belongs to fFont.
  XFontStruct header = *fFont->get();
  header.min_char_or_byte2 = 32;
  header.max_char_or_byte2 = 126;
  fFont->WriteFiles(fDir.path(), 6, 32, 126, &header);
  auto free_everything = [&] {
    // The waiting strings are released before the pools are emptied, because FreeAll gives back
    // free resources, not ones still held.
    KvPlaySyncManager->SyncDisplay();
    KvPlayGCPool->FreeAll();
    KvPlayPixmapPool->FreeAll();
  };
  // Needed before the baseline too, or free resources left by SetUp would be counted in it and the
  // final counts would come out lower.
  free_everything();
  const int pixmaps = ServerCount("PIXMAP"), gcs = ServerCount("GC");
  constexpr uint32_t kFont = 300, kGC = 50;
  XRectangle clip[] = {{0, 0, 50, 90}};
  for (int cycle = 0; cycle < 20; ++cycle) {
    Ptr<KSPlayFontStruct_Pool> pool(new KSPlayFontStruct_Pool);
    pool->SetDisplay(dpy(), false);
    pool->SetCurrentDir(fDir.path());
    pool->LoadAllFontStructPooledOfDir(new Directory(fDir.path()), &fErr);
    for (uint32_t id : {5u, 6u}) {
      KvPlayXID_SetXID(kFont, 0, KvPlayXID_Type_Font, &fErr);
      KvPlayXID_SetFontData(kFont, 0, id, pool->GetFontStructPooledOfL3Id(id), &fErr);
      for (bool clipped : {false, true}) {
        XGCValues v = {};
        v.foreground = Pixel(40 + cycle);
        v.subwindow_mode = IncludeInferiors;
        auto* record = KvPlayCMapDepGC_XCreateGC(Xid(kTop), 0, fDepth, GCForeground | GCSubwindowMode,
                                                 &v, nullptr, &fErr);
        if (clipped) KvPlayCMapDepGC_XSetClipRectangles(record, 3, 0, clip, 1, Unsorted, &fErr);
        KvPlayGC_SetGC(kGC, record, &fErr);
        KvL3_XGCValues recorded = {};
        recorded.font = kFont;
        KvPlayGC_SetValues(kGC, GCFont, &recorded, &v, &fErr);
        KvPlayXID_XDrawString(kTop, kGC, 5, 20 + cycle, "cycles of text", 14, &fErr);
        KvPlayXID_XDrawImageString(kTop, kGC, 5, 60, "image text", 10, &fErr);
        KvPlayXID_XDrawImageString(kPix, kGC, 2, 20, "pixmap", 6, &fErr);
        KvPlayGC_FreeGC(kGC, &fErr);
        KvPlayCMapDepGC_XFreeGC(record, &fErr);
      }
      KvPlayXID_FreeXID(kFont, &fErr);
    }
    EXPECT_GT(KvPlaySyncManager->GetKeepaliveObjectsCount(), 0u) << "text drew prepared strings";
    // The fonts are deleted while drawn strings still wait in the sync manager; the strings go
    // afterwards, in free_everything.
    pool->DeleteAllFontStructs_Pooled(&fErr);
    pool = nullptr;
    free_everything();
  }
  EXPECT_EQ(ServerCount("PIXMAP"), pixmaps);
  EXPECT_EQ(ServerCount("GC"), gcs);
  EXPECT_EQ(fErr, nullptr);
}

// Text drawn into a pixmap reaches its colormap variants: on the 8-bit screen a variant
// for a colormap that needs pixel translation equals the original with every pixel
// translated, after plain, clipped and image text.
TEST_P(PreparedTextTest, TextReachesTheColormapVariantsOfAPixmap) {
  if (DefaultVisual(dpy(), gScreen)->c_class != PseudoColor) GTEST_SKIP() << "no colormap variants";
  // Two colormaps with other colours in the same cells: the second needs translation.
  constexpr uint32_t kOther = 200, kColormap = 201;
  for (uint32_t colormap : {kOther, kColormap}) {
    KvPlayXID_SetXID(colormap, 0, KvPlayXID_Type_Colormap, &fErr);
    KvPlayXID_ConnectColormapToPhysColormap(colormap, KvPlayXID_GetPhysDefaultColormap(gScreen), &fErr);
    for (unsigned long pixel : {Pixel(3), Pixel(20), Pixel(21)}) {
      XColor c = {};
      c.pixel = pixel;
      // The colormap ID enters red and green, so the same cell differs between the maps: for pixel
      // 72, green wraps to 47808 in map 200 and to 6104 in map 201.
      c.red = (unsigned short)(pixel * 997 + colormap);
      c.green = (unsigned short)(pixel * 331 * colormap);
      c.blue = (unsigned short)(pixel * 71);
      c.flags = DoRed | DoGreen | DoBlue;
      KvPlayXID_StoreColor(colormap, &c, &fErr);
    }
  }
  ASSERT_TRUE(KvPlayXID_ColormapNeedsPixelTranslation(kColormap));
  KvPlayCMapDepPixmap_Rec_struct* pix = KvPlayXID_GetCMapDepPixmap(kPix, &fErr);
  // Called for its effect: asking for the pixmap under kColormap creates the variant that the
  // count then confirms.
  KvPlayCMapDepPixmap_GetXlibPixmap(pix, kColormap, &fErr);
  ASSERT_EQ(KvPlayCMapDepPixmap_GetVariantCount(pix), 1);

  XGCValues v = {};
  v.foreground = Pixel(20);
  v.background = Pixel(21);
  MakeGC(GCForeground | GCBackground, v);
  MakeGC(GCForeground | GCBackground, v);
  XRectangle clip[] = {{0, 0, 30, 30}};
  KvPlayCMapDepGC_XSetClipRectangles(fRecords[2], 0, 0, clip, 1, Unsorted, &fErr);
  auto draw = [&](bool image, int gc, int x, int y, const char* text) {
    Ptr<KSPlayPreparedString> s = fPooled->MakePreparedString(text, int(strlen(text)), gScreen, &fErr);
    if (image)
      KvPlayXID_XDrawImageString_Prepared(kPix, fRecords[size_t(gc)], x, y, s, &fErr);
    else
      KvPlayXID_XDrawString_Prepared(kPix, fRecords[size_t(gc)], x, y, s, &fErr);
  };
  // The expected pixels are translated from the pixmap's own current content, so no reference
  // drawing is needed. Fetching the variant here also rebuilds one that was dropped.
  auto expect_translated = [&](const char* step) {
    std::vector<unsigned long> expected =
        Pixels(KvPlayCMapDepPixmap_GetOrigXlibPixmap(pix), kPixW, kPixH);
    KvPlayXID_PixelTranslator_struct t = KvPlayXID_GetPixelTranslator(kColormap);
    for (auto& p : expected) p = KvPlayXID_TranslatePixel(&t, p);
    EXPECT_EQ(Pixels(KvPlayCMapDepPixmap_GetXlibPixmap(pix, kColormap, &fErr), kPixW, kPixH),
              expected)
        << step;
  };
  // Plain text fills: drawn into the variant itself.
  draw(false, 1, 2, 10, "variants");
  draw(false, 2, 4, 20, "clipped text");
  // Counted before expect_translated, which would recreate a lost variant and hide the loss.
  EXPECT_EQ(KvPlayCMapDepPixmap_GetVariantCount(pix), 1);
  expect_translated("plain text");
  // Image text is a plane copy: the variant is dropped and rebuilt from the original.
  draw(true, 1, 30, 28, "image");
  expect_translated("image text");
}

// Image text whose ink reaches out of its box (a glyph left of its origin): the box
// covers x .. x + width - 1 in the background colour, the ink is drawn in the foreground
// also outside the box, and a recorded clip cuts both.
TEST_P(PreparedTextTest, ImageTextWithInkOutsideTheBox) {
  XFontStruct header = {};
  header.min_char_or_byte2 = 32;
  header.max_char_or_byte2 = 126;
  // Left bearing -2, right bearing 3, width 4, ascent 5 and descent 2: the ink is 3 + 2 = 5 pixels
  // wide and 5 + 2 = 7 high, while the box is 4 wide.
  header.min_bounds = {-2, 3, 4, 5, 2, 0};
  header.max_bounds = header.min_bounds;
  header.ascent = 5;
  header.descent = 2;
  // "A": a frame of 5 x 7 pixels from x - 2 to x + 2.
  XImage* a = XCreateImage(dpy(), DefaultVisual(dpy(), 0), 1, XYBitmap, 0, nullptr, 5, 7, 8, 0);
  // The image is created without data because its bytes_per_line is needed to size the buffer.
  // XDestroyImage later frees the buffer, so it must come from the malloc family.
  a->data = static_cast<char*>(calloc(size_t(a->bytes_per_line) * 7, 1));
  auto ink = [](int gx, int gy) { return gx == 0 || gx == 4 || gy == 0 || gy == 6; };
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 5; ++x) XPutPixel(a, x, y, ink(x, y));
  krel_test::TempDir dir;
  WriteGlyphFile(dir.path(), 9, 0, "left", &header, {{0, 'A', header.min_bounds, a}});
  XDestroyImage(a);
  Ptr<KSPlayFontStruct_Pooled> font = fPool->LoadOrGetFontStructPooled(9, dir.path().c_str(), &fErr);
  ASSERT_TRUE(font);

  XGCValues v = {};
  v.foreground = Pixel(50);
  v.background = Pixel(51);
  v.function = GXxor;  // image text ignores it
  MakeGC(GCForeground | GCBackground | GCFunction, v);
  MakeGC(GCForeground | GCBackground | GCFunction, v);
  // Columns 0 to 12 pass. The second "A" has ink in columns 12 to 16, so its left edge at 12
  // remains and its box, from 14 on, is cut away.
  XRectangle clip[] = {{0, 0, 13, kPixH}};  // cuts the second "A" after its x - 1
  KvPlayCMapDepGC_XSetClipRectangles(fRecords[2], 0, 0, clip, 1, Unsorted, &fErr);
  const int x1 = 5, x2 = 14, y = 10;
  for (int gc : {1, 2}) {
    Ptr<KSPlayPreparedString> s = font->MakePreparedString("A", 1, gScreen, &fErr);
    KvPlayXID_XDrawImageString_Prepared(kPix, fRecords[size_t(gc)], gc == 1 ? x1 : x2, y, s, &fErr);
  }
  XSync(dpy(), False);
  std::vector<unsigned long> got =
      Pixels(KvPlayCMapDepPixmap_GetOrigXlibPixmap(KvPlayXID_GetCMapDepPixmap(kPix, &fErr)), kPixW, kPixH);
  for (int py = 0; py < kPixH; ++py)
    for (int px = 0; px < kPixW; ++px) {
      unsigned long expected = Pixel(3);
      // Ink wins over the box, and the box over the fill from SetUp. In row 6, the second row of
      // the first "A", columns 3 and 7 are ink, 4 keeps the fill, and 5, 6 and 8 are box.
      for (int x : {x1, x2}) {
        if (x == x2 && px >= 13) continue;  // clipped
        int gx = px - (x - 2), gy = py - (y - 5);
        if (gy < 0 || gy >= 7) continue;
        if (gx >= 0 && gx < 5 && ink(gx, gy))
          expected = Pixel(50);
        else if (px >= x && px < x + 4)
          expected = Pixel(51);
      }
      ASSERT_EQ(got[size_t(py * kPixW + px)], expected) << px << "," << py;
    }
}

// Screens 0, 1 and 2 are named Depth8, Depth16 and Depth24. The name is computed from the index,
// while SetUp reads the depth from the server.
INSTANTIATE_TEST_SUITE_P(Screens, PreparedTextTest, ::testing::Values(0, 1, 2),
                         [](const auto& info) { return "Depth" + std::to_string(8 * (info.param + 1)); });

}  // namespace
}  // namespace xobjects_test
