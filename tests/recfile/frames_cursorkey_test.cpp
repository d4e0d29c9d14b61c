// Cursor, pointer, key and glyph frames.
#include <map>

#include "FramesTestUtil.h"
// After gtest: Xlib defines None.
#include <X11/Xutil.h>

using namespace frames_test;

namespace {

// Checks that cursor, pointer, key, glyph and font frames come back from the reader as the writer
// was given them. Rows pair a write lambda with a read lambda; in the spelled-out rows both build
// a Gen from the same v, so the expected values are regenerated and the two lambdas must draw in
// the same order. The plain tests after the table look at raw body bytes, at atom lookup through
// an in-memory table, and at bodies whose sizes promise far more than they hold. The test that
// receives a buffer from a reader frees it.
void ExpectColor(const XColor& got, const XColor& want) {
  // pixel is an unsigned long, 64 bits wide on common 64-bit Unix systems, while the low 32 bits
  // are what comes back: 0x180000001 has to read as 0x80000001.
  EXPECT_EQ(got.pixel, Low32(want.pixel));
  EXPECT_EQ(got.red, want.red);
  EXPECT_EQ(got.green, want.green);
  EXPECT_EQ(got.blue, want.blue);
  EXPECT_EQ(got.flags, want.flags);
}

// Needs a local array called f at the place of use. The cast works modulo 2^32, so -1 goes to the
// writer as 4294967295 with the same 32 bits.
#define U(i) static_cast<uint32_t>(f[i])

// An XImage of depth 1 over our own buffer, with Xlib's pixel functions.
XImage* MakeBitmap(int width, int height, std::vector<char>& store) {
  // The caller must release this struct with delete, not with XDestroyImage, which would also free
  // data, and data belongs to store. The vector has to outlive the image and must not be resized
  // while the image is in use.
  XImage* img = new XImage{};
  img->width = width;
  img->height = height;
  img->format = XYBitmap;
  img->byte_order = LSBFirst;
  img->bitmap_unit = 8;
  // Makes pixel 0 of a row the top bit (0x80) of its first byte, which the test of a ten pixel
  // wide glyph relies on.
  img->bitmap_bit_order = MSBFirst;
  img->bitmap_pad = 8;
  img->depth = 1;
  img->bits_per_pixel = 1;
  // Rounds up to whole bytes: 10 pixels give 17 / 8 = 2, 8 pixels give 15 / 8 = 1, and 0 pixels
  // give 7 / 8 = 0.
  img->bytes_per_line = (width + 7) / 8;
  // The extra byte keeps the vector non-empty when width is 0, so data() points at real storage
  // then too. All pixels start out as 0.
  store.assign(static_cast<size_t>(img->bytes_per_line * height) + 1, 0);
  img->data = store.data();
  // XInitImage picks the functions behind XPutPixel and XGetPixel from the layout fields, so these
  // must be set first. It returns 0 when it rejects them.
  EXPECT_TRUE(XInitImage(img));
  return img;
}

// The set pixels shift from row to row, so swapped rows or a wrong bit order show up. For v = 1,
// row 0 has x = 2 set (14 + 0 + 1 = 15) and row 1 has x = 3 set (21 + 3 + 1 = 25).
bool GlyphPixel(int v, int x, int y) { return ((x * 7 + y * 3 + v) % 5) == 0; }

// An atom table in memory that can play either side: the recording side fills names to turn
// numbers into text, the playing side fills existing to turn text into numbers. The maps are not
// linked, so an atom made by Intern is not found by GetName.
struct FakeAtoms {
  std::map<unsigned long, std::string> names;
  std::map<std::string, unsigned long> existing;
  int creations = 0;
  static char* GetName(void* self, unsigned long atom) {
    auto* a = static_cast<FakeAtoms*>(self);
    auto it = a->names.find(atom);
    // strdup gives the caller its own malloc'ed copy, which is why FreeName uses free. Null means
    // that the atom has no name.
    return it == a->names.end() ? nullptr : strdup(it->second.c_str());
  }
  static unsigned long Intern(void* self, const char* name, int only_if_exists) {
    auto* a = static_cast<FakeAtoms*>(self);
    auto it = a->existing.find(name);
    if (it != a->existing.end()) return it->second;
    // 0 is None, the answer of XInternAtom for an unknown name under only_if_exists. Nothing is
    // added or counted on this path.
    if (only_if_exists) return 0;
    ++a->creations;
    // Since C++17 the right side is evaluated before operator[] inserts the name, so size() does
    // not include it yet: with one name present the new atom is 1001.
    return a->existing[name] = 1000 + a->existing.size();
  }
  static void FreeName(void*, char* name) { free(name); }
  // The table holds a raw pointer to this object, so the object must outlive it and stay at its
  // address.
  KvL3_AtomNameFunctions table() { return {GetName, Intern, FreeName, this}; }
};

// IntsRow<N> serves frames made of N 32-bit integers; frames with colors, strings, bytes or
// buffers are spelled out. In the latter, a change to the draws from g has to be made in both
// lambdas.
std::vector<Row> CursorKeyRows() {
  return {
      {KvL3FrameType_CreatePixmapCursor, "CreatePixmapCursor", 6,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t c = g.U32(), s = g.U32(), m = g.U32();
         XColor fg = ColorOf(g), bg = ColorOf(g);
         int32_t x = g.I32(), y = g.I32();
         KvL3WriteCreatePixmapCursor(o, c, s, m, &fg, &bg, x, y, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t c = g.U32(), s = g.U32(), m = g.U32();
         XColor fg = ColorOf(g), bg = ColorOf(g), gfg{}, gbg{};
         int32_t x = g.I32(), y = g.I32();
         // The outputs are signed even for values written as uint32_t, so the checks below cast
         // them back and compare unsigned with unsigned.
         int32_t gc, gs, gm, gx, gy;
         KvError err = nullptr;
         EXPECT_EQ(KvL3ReadCreatePixmapCursor(in, &gc, &gs, &gm, &gfg, &gbg, &gx, &gy, &err), 1);
         EXPECT_EQ(static_cast<uint32_t>(gc), c);
         EXPECT_EQ(static_cast<uint32_t>(gs), s);
         EXPECT_EQ(static_cast<uint32_t>(gm), m);
         ExpectColor(gfg, fg);
         ExpectColor(gbg, bg);
         EXPECT_EQ(gx, x);
         EXPECT_EQ(gy, y);
       }},
      {KvL3FrameType_RecolorCursor, "RecolorCursor", 6,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t c = g.U32();
         XColor fg = ColorOf(g), bg = ColorOf(g);
         KvL3WriteRecolorCursor(o, c, &fg, &bg, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t c = g.U32();
         XColor fg = ColorOf(g), bg = ColorOf(g), gfg{}, gbg{};
         int32_t gc;
         KvError err = nullptr;
         EXPECT_EQ(KvL3ReadRecolorCursor(in, &gc, &gfg, &gbg, &err), 1);
         EXPECT_EQ(static_cast<uint32_t>(gc), c);
         ExpectColor(gfg, fg);
         ExpectColor(gbg, bg);
       }},
      IntsRow<2>(KvL3FrameType_DefineCursor, "DefineCursor",
                 [](KvL3OutFile_struct* o, const int32_t* f, KvError* e) { KvL3WriteDefineCursor(o, U(0), U(1), e); },
                 [](KvL3InFile_struct* in, int32_t* f, KvError* e) { return KvL3ReadDefineCursor(in, &f[0], &f[1], e); }),
      IntsRow<1>(KvL3FrameType_FreeCursor, "FreeCursor",
                 [](KvL3OutFile_struct* o, const int32_t* f, KvError* e) { KvL3WriteFreeCursor(o, U(0), e); },
                 [](KvL3InFile_struct* in, int32_t* f, KvError* e) { return KvL3ReadFreeCursor(in, &f[0], e); }),
      IntsRow<3>(KvL3FrameType_MovePointer, "MovePointer",
                 [](KvL3OutFile_struct* o, const int32_t* f, KvError* e) { KvL3WriteMovePointer(o, U(0), f[1], f[2], e); },
                 [](KvL3InFile_struct* in, int32_t* f, KvError* e) {
                   return KvL3ReadMovePointer(in, &f[0], &f[1], &f[2], e);
                 }),
      IntsRow<1>(KvL3FrameType_CreateARGBCursor, "CreateARGBCursor",
                 [](KvL3OutFile_struct* o, const int32_t* f, KvError* e) { KvL3WriteCreateARGBCursor(o, U(0), e); },
                 [](KvL3InFile_struct* in, int32_t* f, KvError* e) { return KvL3ReadCreateARGBCursor(in, &f[0], e); }),
      {KvL3FrameType_SetARGBCursorPosAndImage, "SetARGBCursorPosAndImage", 4,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         // f[0] to f[3] go ahead of the width and height in the call, f[4] and f[5] after them.
         // The size is drawn from g after these six, so the read lambda must fill f before it
         // calls Count.
         int32_t f[6];
         for (int32_t& x : f) x = g.I32();
         // Height 0 for v == 0 covers the empty image whatever Count returns.
         uint32_t w = static_cast<uint32_t>(g.Count()), h = v == 0 ? 0 : 3;
         std::vector<uint32_t> px(w * h);
         // For small even i the pixel repeats the index in its four bytes, 2 giving 0x02020202, so
         // a shifted or lost pixel is noticed.
         for (size_t i = 0; i < px.size(); ++i) px[i] = i % 2 ? 0x7c7c7c7cu : static_cast<uint32_t>(i * 0x01010101u);
         KvL3WriteSetARGBCursorPosAndImage(o, U(0), U(1), f[2], f[3], w, h, f[4], f[5], px.data(), e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         int32_t f[6];
         for (int32_t& x : f) x = g.I32();
         int32_t w = g.Count(), h = v == 0 ? 0 : 3;
         // The width and height land in gf[4] and gf[5], which moves the written f[4] and f[5] to
         // gf[6] and gf[7].
         int32_t gf[8];
         uint32_t* px = nullptr;
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadSetARGBCursorPosAndImage(in, &gf[0], &gf[1], &gf[2], &gf[3], &gf[4], &gf[5], &gf[6], &gf[7],
                                                    &px, &err),
                   1);
         EXPECT_EQ(gf[0], f[0]);
         EXPECT_EQ(gf[1], f[1]);
         EXPECT_EQ(gf[2], f[2]);
         EXPECT_EQ(gf[3], f[3]);
         EXPECT_EQ(gf[4], w);
         EXPECT_EQ(gf[5], h);
         EXPECT_EQ(gf[6], f[4]);
         EXPECT_EQ(gf[7], f[5]);
         // Holds for the empty image of v == 0 as well: the reader hands out a block to free even
         // when it has no pixels.
         ASSERT_NE(px, nullptr);
         for (int32_t i = 0; i < w * h; ++i)
           ASSERT_EQ(px[i], i % 2 ? 0x7c7c7c7cu : static_cast<uint32_t>(i * 0x01010101u));
         free(px);
       }},
      IntsRow<1>(KvL3FrameType_XFixesHideCursor, "XFixesHideCursor",
                 [](KvL3OutFile_struct* o, const int32_t* f, KvError* e) { KvL3WriteXFixesHideCursor(o, U(0), e); },
                 [](KvL3InFile_struct* in, int32_t* f, KvError* e) { return KvL3ReadXFixesHideCursor(in, &f[0], e); }),
      IntsRow<1>(KvL3FrameType_XFixesShowCursor, "XFixesShowCursor",
                 [](KvL3OutFile_struct* o, const int32_t* f, KvError* e) { KvL3WriteXFixesShowCursor(o, U(0), e); },
                 [](KvL3InFile_struct* in, int32_t* f, KvError* e) { return KvL3ReadXFixesShowCursor(in, &f[0], e); }),
      IntsRow<5>(KvL3FrameType_ButtonPressed, "ButtonPressed",
                 [](KvL3OutFile_struct* o, const int32_t* f, KvError* e) {
                   KvL3WriteButtonPressed(o, U(0), f[1], f[2], U(3), U(4), e);
                 },
                 [](KvL3InFile_struct* in, int32_t* f, KvError* e) {
                   return KvL3ReadButtonPressed(in, &f[0], &f[1], &f[2], &f[3], &f[4], e);
                 }),
      IntsRow<5>(KvL3FrameType_ButtonReleased, "ButtonReleased",
                 [](KvL3OutFile_struct* o, const int32_t* f, KvError* e) {
                   KvL3WriteButtonReleased(o, U(0), f[1], f[2], U(3), U(4), e);
                 },
                 [](KvL3InFile_struct* in, int32_t* f, KvError* e) {
                   return KvL3ReadButtonReleased(in, &f[0], &f[1], &f[2], &f[3], &f[4], e);
                 }),
      IntsRow<2>(KvL3FrameType_GlyphFileIds, "GlyphFileIds",
                 [](KvL3OutFile_struct* o, const int32_t* f, KvError* e) { KvL3WriteGlyphFileIds(o, U(0), U(1), e); },
                 [](KvL3InFile_struct* in, int32_t* f, KvError* e) { return KvL3ReadGlyphFileIds(in, &f[0], &f[1], e); }),
      {KvL3FrameType_GeneralFontData, "GeneralFontData", 4,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t number = g.U32();
         const char* name = g.Str();
         int32_t n = g.Count();
         std::vector<XFontProp> props(static_cast<size_t>(n));
         // Property i has the name atom i + 1 and the value i * 3, so property 2 is {3, 6}.
         // Unequal numbers let the read side notice swapped fields.
         for (int32_t i = 0; i < n; ++i) props[i] = {static_cast<Atom>(i + 1), static_cast<unsigned long>(i * 3)};
         XFontStruct fs{};
         fs.direction = 1;
         fs.min_char_or_byte2 = 32;
         fs.max_char_or_byte2 = 0x7c7c7c7c;
         fs.min_byte1 = 0;
         fs.max_byte1 = 255;
         fs.all_chars_exist = 1;
         fs.default_char = 0x65656565;
         // The order in XCharStruct is lbearing, rbearing, width, ascent, descent, attributes, so
         // the 5 is what the reader checks as descent. The next line puts 16-bit limits into
         // lbearing, rbearing and attributes to catch a wrong sign or a cut value.
         fs.min_bounds = {-1, 2, 3, 4, 5, 6};
         fs.max_bounds = {INT16_MIN, INT16_MAX, -3, 4, -5, 0xffff};
         fs.ascent = g.I32();
         fs.descent = g.I32();
         fs.n_properties = n;
         fs.properties = props.data();
         // The null is the atom table. Without one there are no names to look up, and the read
         // lambda expects texts such as atom#1 instead.
         KvL3WriteGeneralFontData(o, nullptr, number, name, &fs, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t number = g.U32();
         const char* name = g.Str();
         int32_t n = g.Count(), ascent = g.I32(), descent = g.I32();
         // No real count is -1, so a gcount that the reader leaves unset fails the check even for
         // n = 0.
         int32_t gnumber = 0, gcount = -1;
         char* gname = nullptr;
         XFontStruct fs{};
         KvL3_FontPropertyTexts* texts = nullptr;
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadGeneralFontData(in, nullptr, &gnumber, &gname, &fs, &gcount, &texts, &err), 1);
         EXPECT_EQ(static_cast<uint32_t>(gnumber), number);
         // A null name must come back as null and not as an empty string.
         if (name)
           EXPECT_STREQ(gname, name);
         else
           EXPECT_EQ(gname, nullptr);
         EXPECT_EQ(fs.direction, 1u);
         EXPECT_EQ(fs.max_char_or_byte2, 0x7c7c7c7cu);
         EXPECT_EQ(fs.default_char, 0x65656565u);
         EXPECT_EQ(fs.max_bounds.lbearing, INT16_MIN);
         EXPECT_EQ(fs.max_bounds.attributes, 0xffff);
         EXPECT_EQ(fs.min_bounds.descent, 5);
         EXPECT_EQ(fs.ascent, ascent);
         EXPECT_EQ(fs.descent, descent);
         ASSERT_EQ(gcount, n);
         ASSERT_EQ(fs.n_properties, n);
         for (int32_t i = 0; i < n; ++i) {
           EXPECT_EQ(fs.properties[i].card32, static_cast<unsigned long>(i * 3));
           EXPECT_EQ(fs.properties[i].name, 0u) << "no atom table: no atoms";
           // For i = 1 the texts are atom#2 for the name and atom#3 for the value, as that
           // property was written as {2, 3}.
           EXPECT_EQ(std::string(texts[i].name), "atom#" + std::to_string(i + 1));
           EXPECT_EQ(std::string(texts[i].value_text), "atom#" + std::to_string(i * 3));
           // The strings must go before the array that points to them. The font struct was not
           // loaded by Xlib, so its properties are released with free and not with XFreeFont.
           free(texts[i].name);
           free(texts[i].value_text);
         }
         free(texts);
         free(fs.properties);
         free(gname);
       }},
      {KvL3FrameType_Glyph, "Glyph", 4,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t font = g.U32();
         uint8_t b1 = g.U8(), b2 = g.U8();
         int width = g.Count() / 10 + v, height = v + 1;
         std::vector<char> store;
         XImage* img = MakeBitmap(width, height, store);
         for (int y = 0; y < height; ++y)
           for (int x = 0; x < width; ++x) XPutPixel(img, x, y, GlyphPixel(v, x, y));
         XCharStruct m = {1, 2, 3, 4, 5, 0x6565};
         KvL3WriteGlyph(o, font, b1, b2, &m, img, e);
         // Matches the new in MakeBitmap and leaves the pixels to store. It has to come after the
         // write, which still needs img.
         delete img;
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t font = g.U32();
         uint8_t b1 = g.U8(), b2 = g.U8();
         int width = g.Count() / 10 + v, height = v + 1;
         int32_t gf, gb1, gb2;
         XCharStruct m{};
         XImage* img = nullptr;
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadGlyph(in, &gf, &gb1, &gb2, &m, &img, &err), 1);
         EXPECT_EQ(static_cast<uint32_t>(gf), font);
         EXPECT_EQ(gb1, b1);
         EXPECT_EQ(gb2, b2);
         EXPECT_EQ(m.attributes, 0x6565);
         // A return of 1 does not promise an image: a glyph of impossible size, tested further
         // down, reads as 1 with a null image.
         ASSERT_NE(img, nullptr);
         ASSERT_EQ(img->width, width);
         ASSERT_EQ(img->height, height);
         for (int y = 0; y < height; ++y)
           for (int x = 0; x < width; ++x)
             ASSERT_EQ(XGetPixel(img, x, y), GlyphPixel(v, x, y) ? 1u : 0u) << x << "," << y;
         // This image owns its pixels, unlike the one in the write lambda, so XDestroyImage frees
         // data and struct together.
         XDestroyImage(img);
       }},
      IntsRow<2>(KvL3FrameType_KeyPress, "KeyPress",
                 [](KvL3OutFile_struct* o, const int32_t* f, KvError* e) { KvL3WriteKeyPress(o, U(0), U(1), e); },
                 [](KvL3InFile_struct* in, int32_t* f, KvError* e) { return KvL3ReadKeyPress(in, &f[0], &f[1], e); }),
      IntsRow<2>(KvL3FrameType_KeyRelease, "KeyRelease",
                 [](KvL3OutFile_struct* o, const int32_t* f, KvError* e) { KvL3WriteKeyRelease(o, U(0), U(1), e); },
                 [](KvL3InFile_struct* in, int32_t* f, KvError* e) { return KvL3ReadKeyRelease(in, &f[0], &f[1], e); }),
      IntsRow<1>(KvL3FrameType_KeyPressWithoutKeycode, "KeyPressWithoutKeycode",
                 [](KvL3OutFile_struct* o, const int32_t* f, KvError* e) { KvL3WriteKeyPressWithoutKeycode(o, f[0], e); },
                 [](KvL3InFile_struct* in, int32_t* f, KvError* e) { return KvL3ReadKeyPressWithoutKeycode(in, &f[0], e); }),
      IntsRow<1>(KvL3FrameType_KeyReleaseWithoutKeycode, "KeyReleaseWithoutKeycode",
                 [](KvL3OutFile_struct* o, const int32_t* f, KvError* e) { KvL3WriteKeyReleaseWithoutKeycode(o, f[0], e); },
                 [](KvL3InFile_struct* in, int32_t* f, KvError* e) {
                   return KvL3ReadKeyReleaseWithoutKeycode(in, &f[0], e);
                 }),
      {KvL3FrameType_KeyboardIndicatorOn, "KeyboardIndicatorOn", 6,
       [](KvL3OutFile_struct* o, int v, KvError* e) { Gen g(v); KvL3WriteKeyboardIndicatorOn(o, g.U8(), e); },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         int32_t got = -1;
         KvError err = nullptr;
         KvL3ReadKeyboardIndicatorOn(in, &got, &err);
         EXPECT_EQ(got, g.U8());
       }},
      {KvL3FrameType_KeyboardIndicatorOff, "KeyboardIndicatorOff", 6,
       [](KvL3OutFile_struct* o, int v, KvError* e) { Gen g(v); KvL3WriteKeyboardIndicatorOff(o, g.U8() + 0x100, e); },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         int32_t got = -1;
         KvError err = nullptr;
         KvL3ReadKeyboardIndicatorOff(in, &got, &err);
         // The writer got the drawn byte plus 0x100: a 5 goes in as 261 (0x105) and must come out
         // as 5.
         EXPECT_EQ(got, g.U8()) << "cut to 8 bits";
       }},
      {KvL3FrameType_KeyRecMode_Disabled, "KeyRecMode_Disabled", 1,
       [](KvL3OutFile_struct* o, int, KvError* e) { KvL3WriteKeyRecMode_Disabled(o, e); },
       [](KvL3InFile_struct* in, int, uint32_t) {
         KvError err = nullptr;
         EXPECT_EQ(KvL3ReadKeyRecMode_Disabled(in, &err), 1);
       }},
      {KvL3FrameType_KeyRecMode_Enabled, "KeyRecMode_Enabled", 6,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t state = g.U32();
         // 32 bytes of 8 bits give one bit to each of the 256 keycodes.
         uint8_t keys[32];
         for (int i = 0; i < 32; ++i) keys[i] = g.U8();
         KvL3WriteKeyRecMode_Enabled(o, state, keys, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t state = g.U32();
         int32_t gstate;
         uint8_t keys[32];
         KvError err = nullptr;
         EXPECT_EQ(KvL3ReadKeyRecMode_Enabled(in, &gstate, keys, &err), 1);
         EXPECT_EQ(static_cast<uint32_t>(gstate), state);
         // One draw for each byte, after state, in the order in which the write lambda filled the
         // array. The gtest macro evaluates its arguments once, so the draw inside it is not
         // repeated.
         for (int i = 0; i < 32; ++i) EXPECT_EQ(keys[i], g.U8());
       }},
      IntsRow<1>(KvL3FrameType_KeyRecMode_EnabledWithoutKeycode, "KeyRecMode_EnabledWithoutKeycode",
                 [](KvL3OutFile_struct* o, const int32_t* f, KvError* e) {
                   KvL3WriteKeyRecMode_EnabledWithoutKeycode(o, f[0], e);
                 },
                 [](KvL3InFile_struct* in, int32_t* f, KvError* e) {
                   return KvL3ReadKeyRecMode_EnabledWithoutKeycode(in, &f[0], e);
                 }),
      IntsRow<2>(KvL3FrameType_KeyboardLayout, "KeyboardLayout",
                 [](KvL3OutFile_struct* o, const int32_t* f, KvError* e) { KvL3WriteKeyboardLayout(o, U(0), U(1), e); },
                 [](KvL3InFile_struct* in, int32_t* f, KvError* e) { return KvL3ReadKeyboardLayout(in, &f[0], &f[1], e); }),
      IntsRow<1>(KvL3FrameType_KeysymGroup, "KeysymGroup",
                 [](KvL3OutFile_struct* o, const int32_t* f, KvError* e) { KvL3WriteKeysymGroup(o, f[0], e); },
                 [](KvL3InFile_struct* in, int32_t* f, KvError* e) { return KvL3ReadKeysymGroup(in, &f[0], e); }),
  };
}

FRAMES_ROUND_TRIP_SUITE(CursorKeyFrames, CursorKeyRows());

TEST(CursorKeyFrameBodies, KeyRecModeEnabledWithKeycodeNineDown) {
  uint8_t keys[32] = {};
  // A keycode k is bit k % 8 of byte k / 8, counted from the lowest bit: 9 gives byte 1 and bit 1,
  // hence 0x02.
  keys[9 / 8] |= 1 << (9 % 8);
  std::string body = BodyOf([&](KvL3OutFile_struct* o, KvError* e) { KvL3WriteKeyRecMode_Enabled(o, 0x10, keys, e); });
  ASSERT_EQ(body.size(), 36u);
  // The keys follow the 4-byte state, so keys[1] is body[5].
  EXPECT_EQ(static_cast<uint8_t>(body[4 + 1]), 0x02);
}

TEST(CursorKeyFrameBodies, GlyphTenPixelsWideHasTwoBytesPerRow) {
  std::vector<char> store;
  XImage* img = MakeBitmap(10, 2, store);
  XPutPixel(img, 9, 0, 1);
  XPutPixel(img, 0, 1, 1);
  XCharStruct m{};
  std::string body = BodyOf([&](KvL3OutFile_struct* o, KvError* e) { KvL3WriteGlyph(o, 5, 0, 65, &m, img, e); });
  delete img;
  // font, byte1, byte2, metrics, width, height, then 2 rows of 2 bytes.
  ASSERT_EQ(body.size(), 4u + 2 + 12 + 8 + 4 + 2) << "with the frame's padding";
  // The fields ahead of the pixels take 4 + 2 + 12 + 8 = 26 bytes. Pixel 9 of row 0 is 0x80 >> 1 =
  // 0x40 in the second byte, and pixel 0 of row 1 is 0x80 in the third. The expected string needs
  // its explicit length because it begins with a zero byte.
  std::string bits = body.substr(26, 4);
  EXPECT_EQ(Hex(bits), Hex(std::string("\x00\x40\x80\x00", 4))) << "pixel 9 is bit 6 of the second byte";
}

TEST(CursorKeyFrameBodies, ZeroWidthGlyphReadsAsAnEmptyImage) {
  std::vector<char> store;
  // Width 0 makes 0 bytes per row, so the frame has sizes but no pixel bytes.
  XImage* img = MakeBitmap(0, 3, store);
  XCharStruct m{};
  std::string body = BodyOf([&](KvL3OutFile_struct* o, KvError* e) { KvL3WriteGlyph(o, 5, 0, 65, &m, img, e); });
  delete img;
  WithFrame(KvL3FrameType_Glyph, body, [](KvL3InFile_struct* in) {
    int32_t f, b1, b2;
    XCharStruct m{};
    XImage* got = nullptr;
    KvError err = nullptr;
    EXPECT_EQ(KvL3ReadGlyph(in, &f, &b1, &b2, &m, &got, &err), 1);
    // An empty image is still an image; null is the answer for a glyph that cannot be built.
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->width, 0);
    XDestroyImage(got);
  });
}

TEST(CursorKeyFrameBodies, IndicatorIsOneByte) {
  // The payload is one byte; three zero bytes fill the body up to a multiple of 4.
  std::string body = BodyOf([](KvL3OutFile_struct* o, KvError* e) { KvL3WriteKeyboardIndicatorOn(o, 3, e); });
  EXPECT_EQ(Hex(body), Hex(std::string("\x03\x00\x00\x00", 4)));
}

TEST(CursorKeyFrameReaders, FontPropertiesOnlyUseAtomsThatExist) {
  FakeAtoms writer;
  writer.names = {{1, "FOUNDRY"}, {2, "Misc"}, {3, "PIXEL_SIZE"}};
  KvL3_AtomNameFunctions wt = writer.table();
  // In {1, 2} both atoms have names, FOUNDRY and Misc. In {3, 13} only the name atom has one. In
  // {77, 1} the name atom has none, while the value resolves to FOUNDRY.
  XFontProp props[] = {{1, 2}, {3, 13}, {77, 1}};
  XFontStruct fs{};
  fs.n_properties = 3;
  fs.properties = props;
  std::string body = BodyOf([&](KvL3OutFile_struct* o, KvError* e) { KvL3WriteGeneralFontData(o, &wt, 9, "fixed", &fs, e); });
  // A second table, because an atom number means something only on the server that assigned it:
  // FOUNDRY is 1 for the writer and 501 here, so the reader has to go through the stored text.
  FakeAtoms player;
  player.existing = {{"FOUNDRY", 501}};
  KvL3_AtomNameFunctions pt = player.table();
  WithFrame(KvL3FrameType_GeneralFontData, body, [&](KvL3InFile_struct* in) {
    int32_t number = 0, count = 0;
    char* name = nullptr;
    XFontStruct got{};
    KvL3_FontPropertyTexts* texts = nullptr;
    KvError err = nullptr;
    ASSERT_EQ(KvL3ReadGeneralFontData(in, &pt, &number, &name, &got, &count, &texts, &err), 1);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(got.properties[0].name, 501u);
    EXPECT_EQ(got.properties[1].name, 0u) << "PIXEL_SIZE does not exist on the player's server";
    EXPECT_EQ(got.properties[2].name, 0u);
    EXPECT_EQ(texts[2].name, nullptr) << "an atom without a name is stored as length -1";
    EXPECT_STREQ(texts[0].value_text, "Misc");
    // Stays 0 only if the reader interns with only_if_exists set; otherwise PIXEL_SIZE would have
    // been added to the player's table.
    EXPECT_EQ(player.creations, 0);
    for (int i = 0; i < 3; ++i) {
      free(texts[i].name);
      free(texts[i].value_text);
    }
    free(texts);
    free(got.properties);
    free(name);
  });
}

TEST(CursorKeyFrameReaders, DamagedSizesEndTheReadWithoutHugeBuffers) {
  std::string head;
  // These 16 bytes are the four fields ahead of the width and height.
  for (int i = 0; i < 4; ++i) head += B<uint32_t>(1);
  // Cursors of 65535 x 65535 pixels, and of 2^31 x 2^31 (whose byte count wraps to 0
  // in 64 bits), with 8 stored bytes.
  for (uint32_t side : {65535u, 0x80000000u}) {
    // 65535 x 65535 pixels of 4 bytes are about 17 GB, which a reader would request if it trusted
    // the header without looking at the bytes left.
    WithFrame(KvL3FrameType_SetARGBCursorPosAndImage,
              head + B<uint32_t>(side) + B<uint32_t>(side) + B<int32_t>(0) + B<int32_t>(0) + B<uint64_t>(0),
              [](KvL3InFile_struct* in) {
                int32_t f[8];
                // A non-null start value shows that the reader itself clears px on failure.
                uint32_t* px = reinterpret_cast<uint32_t*>(1);
                KvError err = nullptr;
                EXPECT_EQ(KvL3ReadSetARGBCursorPosAndImage(in, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6],
                                                           &f[7], &px, &err),
                          0);
                EXPECT_EQ(px, nullptr);
              });
  }
  // A glyph of 2^31-1 x 2^31-1 pixels.
  WithFrame(KvL3FrameType_Glyph,
            B<uint32_t>(1) + std::string(2, '\0') + std::string(12, '\0') + B<uint32_t>(0x7fffffff) +
                B<uint32_t>(0x7fffffff) + "abcd",
            [](KvL3InFile_struct* in) {
              int32_t f, b1, b2;
              XCharStruct m{};
              XImage* img = nullptr;
              KvError err = nullptr;
              // The cursor reader above answers 0 for sizes like these, the glyph reader 1 with a
              // null image, so its callers must check img as well as the return value.
              EXPECT_EQ(KvL3ReadGlyph(in, &f, &b1, &b2, &m, &img, &err), 1);
              EXPECT_EQ(img, nullptr);
            });
  // A font that promises two billion properties and stores one.
  std::string font = B<uint32_t>(1) + B<int32_t>(-1);
  for (int i = 0; i < 7; ++i) font += B<uint32_t>(0);
  // The 24 zero bytes are the two 12-byte bounds, followed by ascent, descent and the promised
  // count.
  font += std::string(24, '\0') + B<int32_t>(1) + B<int32_t>(2) + B<int32_t>(INT32_MAX);
  // The one stored property: name length 1, the letter filled up to 4 bytes, the value 42, and -1
  // for a value without text.
  font += B<int32_t>(1) + "A" + std::string(3, '\0') + B<uint32_t>(42) + B<int32_t>(-1);
  WithFrame(KvL3FrameType_GeneralFontData, font, [](KvL3InFile_struct* in) {
    int32_t number = 0, count = 0;
    char* name = nullptr;
    XFontStruct got{};
    KvError err = nullptr;
    // The null shows that a caller who does not want the texts can leave them out. The count comes
    // back as the 1 that was stored.
    EXPECT_EQ(KvL3ReadGeneralFontData(in, nullptr, &number, &name, &got, &count, nullptr, &err), 1);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(got.properties[0].card32, 42u);
    free(got.properties);
    free(name);
  });
}

}  // namespace
