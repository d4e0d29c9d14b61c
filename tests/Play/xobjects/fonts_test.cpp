// Fonts rebuilt from glyph files and the prepared strings rendered from them, checked
// against the server's own font: glyph files are written from "fixed" (metrics from
// XQueryFont, bitmaps read back from the server), and every rendered text must equal
// the server's XDrawString of the same text bit for bit, on each screen.
// The fixture header first: GoogleTest before the X headers.
#include "XObjectsTestSupport.h"

#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "GlyphFiles.h"
#include "Play/xobjects/KSPlayFontStructPool.h"
#include "Play/xobjects/KSPlayGlyFileCache.h"
#include "Play/xobjects/KSPlayPreparedString.h"
#include "Play/xobjects/KvPlayPixmapFont.h"
#include "base/KvPaths.h"
#include "objects/KSDirectory.h"

namespace xobjects_test {
namespace {

using kestrel::KSPlayFontStruct_Pool;
using kestrel::KSPlayFontStruct_Pooled;
using kestrel::KSPlayGlyFileCache;
using kestrel::KSPlayPreparedString;
using kestrel::Ptr;

class FontsTest : public XObjectsTest {
 protected:
  void SetUp() override {
    XObjectsTest::SetUp();
    KSPlayGlyFileCache::GetInstance()->Clear(&fErr);
    fServerFont = std::make_unique<ServerFont>(dpy());
    ASSERT_NE(fServerFont->get(), nullptr);
  }
  void TearDown() override {
    fServerFont.reset();
    XObjectsTest::TearDown();
  }

  Ptr<KSPlayFontStruct_Pool> NewPool() {
    Ptr<KSPlayFontStruct_Pool> pool(new KSPlayFontStruct_Pool);
    pool->SetDisplay(dpy(), false);
    return pool;
  }
  static void Drop(Ptr<KSPlayFontStruct_Pool>& pool) {
    KvError err = nullptr;
    pool->DeleteAllFontStructs_Pooled(&err);
    pool = nullptr;
    KvError_Release(&err);
  }

  // The bits of a depth-1 drawable's area, one byte per pixel.
  std::vector<uint8_t> Bits(Drawable d, int x, int y, int w, int h) {
    std::vector<uint8_t> bits;
    if (w <= 0 || h <= 0) return bits;
    XImage* img = XGetImage(dpy(), d, x, y, unsigned(w), unsigned(h), 1, XYPixmap);
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) bits.push_back(XGetPixel(img, i, j) ? 1 : 0);
    XDestroyImage(img);
    return bits;
  }

  // What the server draws for text (8-bit or as 16-bit with byte1 0) with the real
  // font at (x, y) in a cleared depth-1 w x h pixmap of a screen.
  std::vector<uint8_t> Reference(int screen, const std::string& text, bool as16, int x, int y,
                                 int w, int h) {
    if (w <= 0 || h <= 0) return {};
    Pixmap p = XCreatePixmap(dpy(), RootWindow(dpy(), screen), unsigned(w), unsigned(h), 1);
    XGCValues v;
    v.foreground = 0;
    v.font = fServerFont->get()->fid;
    GC gc = XCreateGC(dpy(), p, GCForeground | GCFont, &v);
    XFillRectangle(dpy(), p, gc, 0, 0, unsigned(w), unsigned(h));
    XSetForeground(dpy(), gc, 1);
    if (as16) {
      std::vector<XChar2b> t16;
      for (char c : text) t16.push_back({0, (unsigned char)c});
      XDrawString16(dpy(), p, gc, x, y, t16.data(), int(t16.size()));
    } else {
      XDrawString(dpy(), p, gc, x, y, text.data(), int(text.size()));
    }
    std::vector<uint8_t> bits = Bits(p, 0, 0, w, h);
    XFreeGC(dpy(), gc);
    XFreePixmap(dpy(), p);
    return bits;
  }

  std::vector<uint8_t> Rendered(const Ptr<KSPlayPreparedString>& s, int* ox = nullptr,
                                int* oy = nullptr, int* w = nullptr, int* h = nullptr) {
    unsigned long pixmap = 0;
    int x = 0, y = 0, width = 0, height = 0;
    s->GetRenderedString(&pixmap, &x, &y, &width, &height, &fErr);
    if (ox) *ox = x;
    if (oy) *oy = y;
    if (w) *w = width;
    if (h) *h = height;
    return Bits(pixmap, 0, 0, width, height);
  }

  // A font struct for a hand-made font of one glyph size.
  static XFontStruct SmallFont(int lbearing, int rbearing, int width, int ascent, int descent) {
    XFontStruct f = {};
    f.min_char_or_byte2 = 32;
    f.max_char_or_byte2 = 126;
    f.default_char = '?';
    f.min_bounds = {short(lbearing), short(rbearing), short(width), short(ascent), short(descent), 0};
    f.max_bounds = f.min_bounds;
    f.ascent = ascent;
    f.descent = descent;
    return f;
  }

  std::unique_ptr<ServerFont> fServerFont;
  krel_test::TempDir fDir;
};

// Rendered texts equal the server's text on every screen, for 8- and 16-bit text, and
// their metrics equal XTextExtents.
TEST_F(FontsTest, PreparedStringsEqualTheServersText) {
  fServerFont->WriteFiles(fDir.path(), 5, 0, 255);
  Ptr<KSPlayFontStruct_Pool> pool = NewPool();
  pool->SetCurrentDir(fDir.path());
  Ptr<KSPlayFontStruct_Pooled> font = pool->LoadOrGetFontStructPooled(5, fDir.path().c_str(), &fErr);
  ASSERT_TRUE(font);
  EXPECT_STREQ(font->GetName(), "fixed");
  const char* texts[] = {"Hello, world", "gjpqy|_{}", "   ", "\xe4\xf6\xfc\xdf\xa9 ~", ""};
  for (int screen = 0; screen < ScreenCount(dpy()); ++screen) {
    for (const char* text : texts) {
      for (bool as16 : {false, true}) {
        SCOPED_TRACE(std::string("screen ") + std::to_string(screen) + " text \"" + text + "\"" +
                     (as16 ? " 16-bit" : ""));
        std::string t = text;
        std::vector<XChar2b> t16;
        for (char c : t) t16.push_back({0, (unsigned char)c});
        Ptr<KSPlayPreparedString> s =
            as16 ? font->MakePreparedString16(t16.data(), int(t16.size()), screen, &fErr)
                 : font->MakePreparedString(t.data(), int(t.size()), screen, &fErr);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->Is16Bit(), as16);
        EXPECT_EQ(s->GetLength(), int(t.size()));
        int ox, oy, w, h;
        std::vector<uint8_t> got = Rendered(s, &ox, &oy, &w, &h);
        EXPECT_EQ(got, Reference(screen, t, as16, ox, oy, w, h));
        int dir, ascent, descent;
        XCharStruct overall, expected;
        XTextExtents(fServerFont->get(), t.data(), int(t.size()), &dir, &ascent, &descent, &expected);
        ASSERT_TRUE(s->GetTextExtents(&dir, &ascent, &descent, &overall, &fErr));
        EXPECT_EQ(ascent, fServerFont->get()->ascent);
        EXPECT_EQ(descent, fServerFont->get()->descent);
        EXPECT_EQ(overall.width, expected.width);
        if (!t.empty()) {
          EXPECT_EQ(overall.lbearing, expected.lbearing);
          EXPECT_EQ(overall.rbearing, expected.rbearing);
        }
        EXPECT_EQ(oy, fServerFont->get()->ascent);
        EXPECT_EQ(h, fServerFont->get()->ascent + fServerFont->get()->descent);
      }
    }
  }
  EXPECT_EQ(fErr, nullptr);
  EXPECT_TRUE(TakeMessages().empty());
  Drop(pool);
}

// A character outside the font's ranges is drawn as the default character; with the
// default character outside them too it is left out.
TEST_F(FontsTest, CharactersOutsideTheRangesTakeTheDefaultCharacter) {
  XFontStruct header = *fServerFont->get();
  header.min_char_or_byte2 = 32;
  header.max_char_or_byte2 = 126;
  header.default_char = '*';
  fServerFont->WriteFiles(fDir.path(), 6, 32, 126, &header);
  header.default_char = 200;  // outside the ranges: nothing to fall back to
  fServerFont->WriteFiles(fDir.path(), 7, 32, 126, &header);
  Ptr<KSPlayFontStruct_Pool> pool = NewPool();
  struct Case {
    unsigned id;
    std::string text, drawn_as;
  } cases[] = {
      {6, "a\x01" "b\xff", "a*b*"},
      {7, "a\x01" "b\xff", "ab"},
      {6, "\x1f", "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drawn_as);
    Ptr<KSPlayFontStruct_Pooled> font = pool->LoadOrGetFontStructPooled(c.id, fDir.path().c_str(), &fErr);
    ASSERT_TRUE(font);
    Ptr<KSPlayPreparedString> s = font->MakePreparedString(c.text.data(), int(c.text.size()), 1, &fErr);
    int ox, oy, w, h;
    std::vector<uint8_t> got = Rendered(s, &ox, &oy, &w, &h);
    EXPECT_EQ(w, XTextWidth(fServerFont->get(), c.drawn_as.data(), int(c.drawn_as.size())));
    EXPECT_EQ(got, Reference(1, c.drawn_as, false, ox, oy, w, h));
  }
  Drop(pool);
}

// Metrics and placement of hand-made glyphs: a glyph reaching 2 pixels left of its
// origin moves the origin to x 2 and widens the bitmap by 2; a text without glyphs
// gives zero metrics and an empty 1-pixel-wide bitmap of the font's height.
TEST_F(FontsTest, GlyphsLeftOfTheOriginAndEmptyTexts) {
  XFontStruct header = SmallFont(-2, 3, 4, 5, 2);
  // An "A" of 5 x 7 pixels: a frame, so every edge column and row counts.
  XImage* a = XCreateImage(dpy(), DefaultVisual(dpy(), 0), 1, XYBitmap, 0, nullptr, 5, 7, 8, 0);
  a->data = static_cast<char*>(calloc(size_t(a->bytes_per_line) * 7, 1));
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 5; ++x) XPutPixel(a, x, y, (x == 0 || x == 4 || y == 0 || y == 6) ? 1 : 0);
  WriteGlyphFile(fDir.path(), 9, 0, "small", &header, {{0, 'A', header.min_bounds, a}});
  Ptr<KSPlayFontStruct_Pool> pool = NewPool();
  Ptr<KSPlayFontStruct_Pooled> font = pool->LoadOrGetFontStructPooled(9, fDir.path().c_str(), &fErr);
  ASSERT_TRUE(font);

  Ptr<KSPlayPreparedString> s = font->MakePreparedString("A", 1, 2, &fErr);
  int ox, oy, w, h;
  std::vector<uint8_t> got = Rendered(s, &ox, &oy, &w, &h);
  EXPECT_EQ(ox, 2);
  EXPECT_EQ(oy, 5);
  EXPECT_EQ(w, 4 + 2);  // the width 4 (beyond rbearing 3) plus the origin
  EXPECT_EQ(h, 7);
  std::vector<uint8_t> frame;
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 6; ++x) frame.push_back(x < 5 && (x == 0 || x == 4 || y == 0 || y == 6) ? 1 : 0);
  EXPECT_EQ(got, frame);

  // "A" then a character without glyph (in range) then "A": the gap does not move the pen.
  s = font->MakePreparedString("ABA", 3, 0, &fErr);
  XCharStruct overall;
  int dir, ascent, descent;
  ASSERT_TRUE(s->GetTextExtents(&dir, &ascent, &descent, &overall, &fErr));
  EXPECT_EQ(overall.lbearing, -2);
  EXPECT_EQ(overall.rbearing, 4 + 3);
  EXPECT_EQ(overall.width, 8);

  for (const char* text : {"", "BBB"}) {
    s = font->MakePreparedString(text, int(strlen(text)), 0, &fErr);
    unsigned long pixmap;
    s->GetRenderedString(&pixmap, &ox, &oy, &w, &h, &fErr);
    ASSERT_TRUE(s->GetTextExtents(&dir, &ascent, &descent, &overall, &fErr));
    EXPECT_EQ(overall.width, 0);
    EXPECT_EQ(overall.lbearing, 0);
    EXPECT_EQ(overall.rbearing, 0);
    EXPECT_EQ(ox, 0);
    EXPECT_EQ(oy, 5);
    EXPECT_EQ(w, 0);
    EXPECT_NE(pixmap, 0u);
    EXPECT_EQ(Bits(pixmap, 0, 0, 1, 7), std::vector<uint8_t>(7, 0));
  }
  s = nullptr;
  XDestroyImage(a);
  Drop(pool);
}

// A prepared string's pixmap holds the atlas cells of its glyphs ORed together at their
// pen positions, clipped to the pixmap, and nothing else, over the whole pooled pixmap:
// as the server makes it from the atlases (the reference here). The glyphs stick out at
// the top, the bottom and the left, one is wider than 56 pixels, and a later string
// gets a pooled pixmap larger than it asked for that held an earlier one.
TEST_F(FontsTest, PreparedStringsAreTheirGlyphCellsOredTogether) {
  struct Shape {
    char c;
    XCharStruct metrics;  // lbearing, rbearing, width, ascent, descent
  } shapes[] = {
      {'a', {0, 5, 6, 5, 2, 0}},    // within the font's ascent 5 and descent 2
      {'b', {0, 4, 5, 8, 0, 0}},    // 3 rows above the font's ascent
      {'c', {1, 6, 6, 3, 5, 0}},    // 3 rows below its descent
      {'d', {-3, 2, 3, 4, 1, 0}},   // left of the origin
      {'e', {0, 70, 71, 5, 2, 0}},  // wider than 56 pixels
  };
  XFontStruct f = SmallFont(-3, 70, 71, 8, 5);
  f.ascent = 5;
  f.descent = 2;
  f.min_bounds = {-3, 2, 3, 3, 0, 0};
  Ptr<KSPlayFontStruct_Pool> pool = NewPool();
  Ptr<KSPlayFontStruct_Pooled> font = pool->NewFontStructPooled(3, "odd", &f, &fErr);
  ASSERT_TRUE(font);
  for (const Shape& shape : shapes) {
    const XCharStruct& m = shape.metrics;
    const int w = m.rbearing - m.lbearing, h = m.ascent + m.descent;
    XImage* image = XCreateImage(dpy(), DefaultVisual(dpy(), 0), 1, XYBitmap, 0, nullptr, unsigned(w),
                                 unsigned(h), 8, 0);
    image->data = static_cast<char*>(calloc(size_t(image->bytes_per_line) * size_t(h), 1));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) XPutPixel(image, x, y, ((x * 7 + y * 3 + shape.c) % 5) < 2 ? 1 : 0);
    pool->AddGlyph(3, 0, uint8_t(shape.c), &m, image, &fErr);
    XDestroyImage(image);
  }
  EXPECT_EQ(fErr, nullptr);

  for (int screen = 0; screen < ScreenCount(dpy()); ++screen) {
    SCOPED_TRACE(screen);
    for (const char* text : {"eeee", "abcde", "dcba", "a", "bd", "ec"}) {
      SCOPED_TRACE(text);
      Ptr<KSPlayPreparedString> prepared = font->MakePreparedString(text, int(strlen(text)), screen, &fErr);
      ASSERT_TRUE(prepared);
      unsigned long pixmap = 0;
      int ox = 0, oy = 0, w = 0, h = 0;
      prepared->GetRenderedString(&pixmap, &ox, &oy, &w, &h, &fErr);
      Window root;
      int gx, gy;
      unsigned real_w = 0, real_h = 0, border, depth;
      ASSERT_TRUE(XGetGeometry(dpy(), pixmap, &root, &gx, &gy, &real_w, &real_h, &border, &depth));
      Pixmap reference = XCreatePixmap(dpy(), RootWindow(dpy(), screen), real_w, real_h, 1);
      XGCValues v;
      v.foreground = 0;
      v.graphics_exposures = False;
      GC gc = XCreateGC(dpy(), reference, GCForeground | GCGraphicsExposures, &v);
      XFillRectangle(dpy(), reference, gc, 0, 0, real_w, real_h);
      XSetFunction(dpy(), gc, GXor);
      int pen = ox;
      for (const char* c = text; *c; ++c) {
        const kestrel::KSPlayGlyph* g = font->GetGlyph(0, uint8_t(*c));
        ASSERT_TRUE(g && g->atlas);
        XCopyArea(dpy(), g->atlas->pixmaps[screen], reference, gc, g->x, g->y, unsigned(g->width),
                  unsigned(g->height), pen + g->metrics.lbearing, oy - g->metrics.ascent);
        pen += g->metrics.width;
      }
      EXPECT_EQ(Bits(pixmap, 0, 0, int(real_w), int(real_h)), Bits(reference, 0, 0, int(real_w), int(real_h)))
          << real_w << "x" << real_h << " for " << w << "x" << h;
      XFreeGC(dpy(), gc);
      XFreePixmap(dpy(), reference);
    }
  }
  font = nullptr;
  Drop(pool);
}

// Glyph files are read once per process: a second pool loads a font from the cache
// after its (compressed) files were deleted, a missing file is remembered, and ids
// looked for in vain are not looked for again until the directory changes.
TEST_F(FontsTest, SecondLoadComesFromTheGlyphFileCache) {
  KvUtils_RegisterDecompressMethod("gzip", "/usr/bin/gunzip", &fErr);
  fServerFont->WriteFiles(fDir.path(), 5, 32, 126, nullptr, /*gzipped=*/true);
  Ptr<KSPlayFontStruct_Pool> pool = NewPool();
  ASSERT_TRUE(pool->LoadOrGetFontStructPooled(5, fDir.path().c_str(), &fErr));
  KSPlayGlyFileCache* cache = KSPlayGlyFileCache::GetInstance();
  ASSERT_TRUE(cache->Find(fDir.path(), 5, 0, &fErr));
  ASSERT_TRUE(cache->Find(fDir.path(), 5, 1, &fErr));
  Ptr<kestrel::KSPlayGlyFileCacheEntry> missing = cache->Find(fDir.path(), 5, 2, &fErr);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->GetContents(), nullptr);
  Drop(pool);

  std::filesystem::remove(GlyphFilePath(fDir.path(), 5, 0));
  std::filesystem::remove(GlyphFilePath(fDir.path(), 5, 1));
  pool = NewPool();
  Ptr<KSPlayFontStruct_Pooled> font = pool->LoadOrGetFontStructPooled(5, fDir.path().c_str(), &fErr);
  ASSERT_TRUE(font);
  Ptr<KSPlayPreparedString> s = font->MakePreparedString("cached", 6, 0, &fErr);
  int ox, oy, w, h;
  std::vector<uint8_t> got = Rendered(s, &ox, &oy, &w, &h);
  EXPECT_EQ(got, Reference(0, "cached", false, ox, oy, w, h));
  s = nullptr;
  font = nullptr;

  // Font 8 has no files: looked for once, then answered at once.
  EXPECT_FALSE(pool->LoadOrGetFontStructPooled(8, fDir.path().c_str(), &fErr));
  fServerFont->WriteFiles(fDir.path(), 8, 32, 126);
  EXPECT_FALSE(pool->LoadOrGetFontStructPooled(8, fDir.path().c_str(), &fErr));
  cache->Clear(&fErr);  // the miss of file 0 is cached too
  pool->SetCurrentDir(fDir.path());
  EXPECT_TRUE(pool->LoadOrGetFontStructPooled(8, fDir.path().c_str(), &fErr));
  EXPECT_TRUE(TakeMessages().empty());
  Drop(pool);
}

// A font whose recorded geometry would size its tables or atlases from damaged values
// is refused like an implausible id, and its glyphs are reported, not stored.
TEST_F(FontsTest, ImplausibleFontsAreRefused) {
  struct Case {
    const char* what;
    void (*damage)(XFontStruct*);
  } cases[] = {
      {"byte1 range backwards", [](XFontStruct* f) { f->min_byte1 = 3, f->max_byte1 = 2; }},
      {"byte1 beyond 255", [](XFontStruct* f) { f->max_byte1 = 256; }},
      {"byte2 range backwards", [](XFontStruct* f) { f->min_char_or_byte2 = 100, f->max_char_or_byte2 = 99; }},
      {"byte2 beyond 255", [](XFontStruct* f) { f->max_char_or_byte2 = 0x10000; }},
      {"cell width 0", [](XFontStruct* f) { f->max_bounds.rbearing = f->min_bounds.lbearing; }},
      {"cell width 4096", [](XFontStruct* f) { f->min_bounds.lbearing = -96, f->max_bounds.rbearing = 4000; }},
      {"shelf height 0", [](XFontStruct* f) { f->max_bounds.ascent = 0, f->max_bounds.descent = 0; }},
      {"shelf height above 4095", [](XFontStruct* f) { f->max_bounds.ascent = 30000; }},
  };
  unsigned id = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    krel_test::TempDir dir;
    XFontStruct header = *fServerFont->get();
    c.damage(&header);
    GlyphRecord g = fServerFont->Glyph('x');
    WriteGlyphFile(dir.path(), id, 0, "damaged", &header, {g});
    XDestroyImage(g.image);
    Ptr<KSPlayFontStruct_Pool> pool = NewPool();
    EXPECT_FALSE(pool->LoadOrGetFontStructPooled(id, dir.path().c_str(), &fErr));
    EXPECT_FALSE(pool->NewFontStructPooled(id, "damaged", &header, &fErr));
    std::vector<std::string> messages = TakeMessages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "KvPlayFontStruct_Pooled_VerifyIsFreeL3ID: L3ID " + std::to_string(id) +
                               " (FontStruct_Pooled-ID) is not a free id.");
    EXPECT_EQ(messages[1], "KvPlayFontStruct_Pooled_VerifyIsFontStruct_Pooled: L3ID " +
                               std::to_string(id) + " (FontStruct_Pooled-ID) is not a FontStruct_Pooled.");
    Drop(pool);
    ++id;
  }
  // The widest accepted cell still gives atlases the server can make.
  XFontStruct widest = SmallFont(-95, 4000, 4000, 4000, 95);
  Ptr<KSPlayFontStruct_Pool> pool = NewPool();
  Ptr<KSPlayFontStruct_Pooled> font = pool->NewFontStructPooled(3, "widest", &widest, &fErr);
  ASSERT_TRUE(font);
  EXPECT_EQ(8 * (widest.max_bounds.rbearing - widest.min_bounds.lbearing), 32760);
  font = nullptr;
  Drop(pool);
}

// Plausible ids keep a damaged id from growing the table: far beyond it an id needs
// about a hundred fonts per step.
TEST_F(FontsTest, PlausibleIds) {
  Ptr<KSPlayFontStruct_Pool> pool = NewPool();
  XFontStruct f = SmallFont(0, 4, 4, 5, 2);
  EXPECT_FALSE(pool->IsFreeL3ID(12000, &fErr));
  EXPECT_TRUE(pool->NewFontStructPooled(40, "a", &f, &fErr));
  EXPECT_TRUE(pool->IsFreeL3ID(79, &fErr));
  EXPECT_FALSE(pool->IsFreeL3ID(40, &fErr));
  EXPECT_FALSE(pool->NewFontStructPooled(12000, "b", &f, &fErr));
  for (unsigned id = 100; id < 219; ++id) ASSERT_TRUE(pool->NewFontStructPooled(id, "c", &f, &fErr));
  EXPECT_TRUE(pool->IsFreeL3ID(12000, &fErr));  // 120 fonts
  EXPECT_TRUE(pool->NewFontStructPooled(12000, "d", &f, &fErr));
  EXPECT_FALSE(pool->IsFreeL3ID(0xfffffff0u, &fErr));
  Drop(pool);
}

TEST_F(FontsTest, IdsOfADirectory) {
  for (const char* name : {"gly.0000000007.000000.scrib", "gly.0000000007.000001.scrib",
                           "gly.0000000003.000000.scrib", "key.0000000001.000000.scrib", "gly."})
    std::ofstream(fDir / name).put('x');
  std::vector<unsigned> ids;
  KSPlayFontStruct_Pool::GetFontstructPooledIdsOfDir(new kestrel::Directory(fDir.path()), ids, &fErr);
  EXPECT_EQ(ids, (std::vector<unsigned>{0, 3, 7}));
}

// Twenty loads of fonts with text on every screen, each followed by freeing
// everything, leave the server's pixmap and GC counts where they started.
TEST_F(FontsTest, TwentyCyclesLeaveNoServerResources) {
  fServerFont->WriteFiles(fDir.path(), 5, 32, 126);
  XFontStruct header = *fServerFont->get();
  header.min_char_or_byte2 = 32;
  header.max_char_or_byte2 = 126;
  fServerFont->WriteFiles(fDir.path(), 6, 32, 126, &header);
  int pixmaps = ServerCount("PIXMAP"), gcs = ServerCount("GC");
  for (int cycle = 0; cycle < 20; ++cycle) {
    Ptr<KSPlayFontStruct_Pool> pool = NewPool();
    pool->SetCurrentDir(fDir.path());
    pool->LoadAllFontStructPooledOfDir(new kestrel::Directory(fDir.path()), &fErr);
    for (unsigned id : {5u, 6u}) {
      Ptr<KSPlayFontStruct_Pooled> font = pool->GetFontStructPooledOfL3Id(id);
      ASSERT_TRUE(font);
      for (int screen = 0; screen < ScreenCount(dpy()); ++screen) {
        Ptr<KSPlayPreparedString> s = font->MakePreparedString("cycle", 5, screen, &fErr);
        ASSERT_NE(Rendered(s).size(), 0u);
      }
    }
    Drop(pool);
  }
  EXPECT_EQ(ServerCount("PIXMAP"), pixmaps);
  EXPECT_EQ(ServerCount("GC"), gcs);
}

// A forked child that drops an inherited pool with its fonts and strings sends nothing
// to the server: the parent's atlases and scratch pixmaps stay.
TEST_F(FontsTest, AForkedChildDropsInheritedFontsSilently) {
  fServerFont->WriteFiles(fDir.path(), 5, 32, 126);
  Ptr<KSPlayFontStruct_Pool> pool = NewPool();
  Ptr<KSPlayFontStruct_Pooled> font = pool->LoadOrGetFontStructPooled(5, fDir.path().c_str(), &fErr);
  ASSERT_TRUE(font);
  Ptr<KSPlayPreparedString> s = font->MakePreparedString("inherited", 9, 0, &fErr);
  int pixmaps = ServerCount("PIXMAP"), gcs = ServerCount("GC");
  EXPECT_EQ(InChild([&] {
              s = nullptr;
              font = nullptr;
              Drop(pool);
              return 0;
            }),
            0);
  EXPECT_EQ(ServerCount("PIXMAP"), pixmaps);
  EXPECT_EQ(ServerCount("GC"), gcs);
  int ox, oy, w, h;
  std::vector<uint8_t> got = Rendered(s, &ox, &oy, &w, &h);
  EXPECT_EQ(got, Reference(0, "inherited", false, ox, oy, w, h));
  s = nullptr;
  font = nullptr;
  Drop(pool);
}

// A replayed font finds its pooled structure through the layer's own pool when it has
// none yet, and only when the recording has glyphs for it.
TEST_F(FontsTest, ReplayedFontsGetTheirPooledStructure) {
  fServerFont->WriteFiles(fDir.path(), 5, 32, 126);
  Ptr<KSPlayFontStruct_Pool> pool = NewPool();
  Ptr<KSPlayFontStruct_Pooled> loaded = pool->LoadOrGetFontStructPooled(5, fDir.path().c_str(), &fErr);
  ASSERT_TRUE(loaded);
  kestrel::KvPlayXID_SetXID(300, 0, kestrel::KvPlayXID_Type_Font, &fErr);
  kestrel::KvPlayXID_SetFontData(300, 7, 5, nullptr, &fErr);
  kestrel::KvPlayXID_SetXID(301, 0, kestrel::KvPlayXID_Type_Font, &fErr);
  kestrel::KvPlayXID_SetFontData(301, 8, 0, nullptr, &fErr);
  EXPECT_FALSE(kestrel::KvPlayXID_GetOrLoadFontStruct_Pooled(300, &fErr)) << "no pool set";
  kestrel::KvPlayXID_FontStruct_Pool = pool;
  EXPECT_EQ(kestrel::KvPlayXID_GetFontStruct_Pooled(300, &fErr).Get(), nullptr);
  EXPECT_EQ(kestrel::KvPlayXID_GetOrLoadFontStruct_Pooled(300, &fErr).Get(), loaded.Get());
  EXPECT_EQ(kestrel::KvPlayXID_GetFontStruct_Pooled(300, &fErr).Get(), loaded.Get());
  EXPECT_EQ(kestrel::KvPlayXID_GetFontStruct(300, &fErr), 7u);
  EXPECT_FALSE(kestrel::KvPlayXID_GetOrLoadFontStruct_Pooled(301, &fErr)) << "no glyph data";
  EXPECT_FALSE(kestrel::KvPlayXID_GetOrLoadFontStruct_Pooled(0, &fErr));
  EXPECT_FALSE(kestrel::KvPlayXID_GetOrLoadFontStruct_Pooled(302, &fErr)) << "a free slot";
  kestrel::KvPlayXID_FontStruct_Pool = nullptr;
  kestrel::KvPlayXID_FreeXID(300, &fErr);
  kestrel::KvPlayXID_FreeXID(301, &fErr);
  loaded = nullptr;
  Drop(pool);
  EXPECT_TRUE(TakeMessages().empty());
}

// Glyphs are packed in shelves of the cell height, 8 x 8 cells an atlas, with one atlas
// pixmap per screen; a glyph past the last shelf starts a new atlas, and positions outside
// the font's ranges or glyphs larger than an atlas are not stored.
TEST_F(FontsTest, GlyphsArePackedIntoShelvesAndAtlases) {
  Ptr<KSPlayFontStruct_Pool> pool = NewPool();
  XFontStruct f = SmallFont(0, 4, 4, 4, 1);  // cells of 4 x 5, atlases of 32 x 40
  f.min_char_or_byte2 = 0;
  f.max_char_or_byte2 = 255;
  Ptr<KSPlayFontStruct_Pooled> font = pool->NewFontStructPooled(1, "packed", &f, &fErr);
  ASSERT_TRUE(font);
  XImage* image = XCreateImage(dpy(), DefaultVisual(dpy(), 0), 1, XYBitmap, 0, nullptr, 4, 5, 8, 0);
  image->data = static_cast<char*>(calloc(size_t(image->bytes_per_line) * 5, 1));
  int pixmaps = ServerCount("PIXMAP");
  for (unsigned c = 0; c < 65; ++c) pool->AddGlyph(1, 0, uint8_t(c), &f.max_bounds, image, &fErr);
  EXPECT_EQ(ServerCount("PIXMAP"), pixmaps + 2 * ScreenCount(dpy()));
  for (unsigned c = 0; c < 64; ++c) {
    const kestrel::KSPlayGlyph* g = font->GetGlyph(0, c);
    ASSERT_TRUE(g && g->atlas);
    EXPECT_EQ(g->atlas, font->GetGlyph(0, 0)->atlas);
    EXPECT_EQ(g->x, int(4 * (c % 8))) << c;
    EXPECT_EQ(g->y, int(5 * (c / 8))) << c;
  }
  const kestrel::KSPlayGlyph* next = font->GetGlyph(0, 64);
  EXPECT_NE(next->atlas, font->GetGlyph(0, 0)->atlas);
  EXPECT_EQ(next->x, 0);
  EXPECT_EQ(next->y, 0);
  EXPECT_EQ(font->GetGlyph(1, 0), nullptr) << "first byte outside the font's range";
  pool->AddGlyph(1, 1, 'a', &f.max_bounds, image, &fErr);
  EXPECT_EQ(font->GetGlyph(1, 'a'), nullptr);
  XDestroyImage(image);
  image = XCreateImage(dpy(), DefaultVisual(dpy(), 0), 1, XYBitmap, 0, nullptr, 33, 5, 8, 0);
  image->data = static_cast<char*>(calloc(size_t(image->bytes_per_line) * 5, 1));
  pool->AddGlyph(1, 0, 200, &f.max_bounds, image, &fErr);
  EXPECT_EQ(font->GetGlyph(0, 200)->atlas, nullptr) << "wider than an atlas";
  XDestroyImage(image);
  font = nullptr;
  Drop(pool);
  EXPECT_EQ(ServerCount("PIXMAP"), pixmaps);
}

// The pipeline feeder's pool: its own connection, fonts loaded and strings made on the
// feeder thread, the strings then released on the player's thread after the feeder
// dropped its fonts. The atlases go back to the pool, which frees them and closes its
// connection; the glyph-file cache serves both threads.
TEST_F(FontsTest, AFeederPoolOnItsOwnConnection) {
  fServerFont->WriteFiles(fDir.path(), 5, 32, 126);
  Ptr<KSPlayPreparedString> handed_over;
  std::string display = sServer->display();
  std::thread feeder([&] {
    Display* own = XOpenDisplay(display.c_str());
    ASSERT_NE(own, nullptr);
    Ptr<KSPlayFontStruct_Pool> pool(new KSPlayFontStruct_Pool);
    pool->SetDisplay(own, true);
    KvError err = nullptr;
    Ptr<KSPlayFontStruct_Pooled> font = pool->LoadOrGetFontStructPooled(5, fDir.path().c_str(), &err);
    ASSERT_TRUE(font);
    handed_over = font->MakePreparedString("feeder", 6, 1, &err);
    XSync(own, False);
    font = nullptr;
    pool->DeleteAllFontStructs_Pooled(&err);
    EXPECT_EQ(err, nullptr);
  });
  feeder.join();
  ASSERT_TRUE(handed_over);
  int ox, oy, w, h;
  std::vector<uint8_t> got = Rendered(handed_over, &ox, &oy, &w, &h);
  EXPECT_EQ(got, Reference(1, "feeder", false, ox, oy, w, h));
  // The player's own pool finds the files in the cache.
  Ptr<KSPlayFontStruct_Pool> pool = NewPool();
  std::filesystem::remove(GlyphFilePath(fDir.path(), 5, 0));
  EXPECT_TRUE(pool->LoadOrGetFontStructPooled(5, fDir.path().c_str(), &fErr));
  handed_over = nullptr;  // the last font reference: its pool frees and closes
  Drop(pool);
}

}  // namespace
}  // namespace xobjects_test
