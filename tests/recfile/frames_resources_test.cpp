// Pixmap, colormap, font and visual frames.
#include "FramesTestUtil.h"
// After gtest: Xlib defines None.
#include <X11/Xutil.h>

using namespace frames_test;

namespace {

#define I(i) static_cast<int32_t>(f[i])
#define IP(i) reinterpret_cast<int32_t*>(&f[i])

// The bytes depend on the size alone, so a row's reader can rebuild what its writer stored. Every
// fourth byte from index 1 is 0x65 and the others are the index times 7 cut to a byte: 0, 0x65,
// 14, 21, 28, 0x65. A height of 0 gives an empty string.
std::string BitmapOf(uint32_t w, uint32_t h) {
  std::string s(KvL3BitmapByteCount(w, h), '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i % 4 == 1 ? 0x65 : i * 7);
  return s;
}

// Indexed by the variant v, so the rows that use it have 5 variants to match the five entries.
// 0x1fe selects every field but the visual ID, 0x1ff adds the ID bit, 0 selects nothing, 0x72
// picks the screen and the three colour masks, and the last has the depth bit plus bits above
// those Xutil.h defines.
const unsigned long kVisualMasks[] = {0x1fe, 0x1ff, 0, 0x72, 0xfffffe00UL | 0x4};

// Makes eight draws from g. Writer and reader lambdas must call it at the same point in their
// draws, or the expected fields no longer match the written ones.
KvL3_XVisualInfo InfoOf(Gen& g) {
  KvL3_XVisualInfo i{};
  i.screen = g.I32();
  i.depth = g.I32();
  i.c_class = g.I32();
  i.red_mask = g.Pixel();
  i.green_mask = g.Pixel();
  i.blue_mask = g.Pixel();
  i.colormap_size = g.I32();
  i.bits_per_rgb = g.I32();
  return i;
}

// Checks that the reader filled just the fields whose bit is set in mask. The caller must fill got
// with 0x5a bytes before the read: u gets the same fill, so an unselected field that the reader
// cleared or overwrote no longer equals u.
void ExpectInfo(const KvL3_XVisualInfo& got, const KvL3_XVisualInfo& want, unsigned long mask) {
  KvL3_XVisualInfo u;
  memset(&u, 0x5a, sizeof u);
  EXPECT_EQ(got.screen, (mask & VisualScreenMask) ? want.screen : u.screen);
  EXPECT_EQ(got.depth, (mask & VisualDepthMask) ? want.depth : u.depth);
  EXPECT_EQ(got.c_class, (mask & VisualClassMask) ? want.c_class : u.c_class);
  // A colour mask is an unsigned long but travels in 32 bits, so the written value is cut before
  // it is compared.
  EXPECT_EQ(got.red_mask, (mask & VisualRedMaskMask) ? Low32(want.red_mask) : u.red_mask);
  EXPECT_EQ(got.green_mask, (mask & VisualGreenMaskMask) ? Low32(want.green_mask) : u.green_mask);
  EXPECT_EQ(got.blue_mask, (mask & VisualBlueMaskMask) ? Low32(want.blue_mask) : u.blue_mask);
  EXPECT_EQ(got.colormap_size, (mask & VisualColormapSizeMask) ? want.colormap_size : u.colormap_size);
  EXPECT_EQ(got.bits_per_rgb, (mask & VisualBitsPerRGBMask) ? want.bits_per_rgb : u.bits_per_rgb);
}

// A row holds a frame type, its name, the number of variants and a writer and reader pair. The two
// lambdas share only v: each builds its own Gen from it and must make the same draws in the same
// order, so a draw is added or moved in both or in neither. IdsRow<N> covers frames made of N
// 32-bit fields.
std::vector<Row> ResourceRows() {
  return {
      IdsRow<5>(KvL3FrameType_CreatePixmap, "CreatePixmap",
                [](KvL3OutFile_struct* o, const uint32_t* f, KvError* e) { KvL3WriteCreatePixmap(o, f[0], f[1], f[2], f[3], f[4], e); },
                [](KvL3InFile_struct* in, uint32_t* f, KvError* e) {
                  return KvL3ReadCreatePixmap(in, &f[0], &f[1], &f[2], &f[3], &f[4], e);
                }),
      IdsRow<1>(KvL3FrameType_FreePixmap, "FreePixmap",
                [](KvL3OutFile_struct* o, const uint32_t* f, KvError* e) { KvL3WriteFreePixmap(o, f[0], e); },
                [](KvL3InFile_struct* in, uint32_t* f, KvError* e) { return KvL3ReadFreePixmap(in, &f[0], e); }),
      {KvL3FrameType_CreateBitmapFromData, "CreateBitmapFromData", 4,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         // Declarators are evaluated left to right, which fixes the order of the draws; as
         // arguments of one call they would have no fixed order. The height v * 3 gives 0, 3, 6
         // and 9, so variant 0 stores a bitmap without bytes.
         uint32_t p = g.U32(), d = g.U32(), w = static_cast<uint32_t>(g.Count()) + 1, h = static_cast<uint32_t>(v * 3);
         std::string bits = BitmapOf(w, h);
         KvL3WriteCreateBitmapFromData(o, p, d, bits.data(), w, h, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t p = g.U32(), d = g.U32(), w = static_cast<uint32_t>(g.Count()) + 1, h = static_cast<uint32_t>(v * 3);
         uint32_t gp, gd, gw, gh;
         char* data = nullptr;
         uint64_t n = 0;
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadCreateBitmapFromData(in, &gp, &gd, &data, &gw, &gh, &n, &err), 1);
         EXPECT_EQ(gp, p);
         EXPECT_EQ(gd, d);
         EXPECT_EQ(gw, w);
         EXPECT_EQ(gh, h);
         // n decides how many bytes the next line copies out of data, so a wrong count has to stop
         // the check here.
         ASSERT_EQ(n, KvL3BitmapByteCount(w, h));
         EXPECT_EQ(std::string(data, n), BitmapOf(w, h));
         // The buffer belongs to the caller after a successful read and is released with free, not
         // delete.
         free(data);
       }},
      {KvL3FrameType_CreatePixmapFromBitmapData, "CreatePixmapFromBitmapData", 4,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t p = g.U32(), d = g.U32(), w = static_cast<uint32_t>(g.Count()) + 7, h = static_cast<uint32_t>(v + 1);
         unsigned long fg = g.Pixel(), bg = g.Pixel();
         uint32_t depth = g.U32();
         std::string bits = BitmapOf(w, h);
         KvL3WriteCreatePixmapFromBitmapData(o, p, d, bits.data(), w, h, fg, bg, depth, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t p = g.U32(), d = g.U32(), w = static_cast<uint32_t>(g.Count()) + 7, h = static_cast<uint32_t>(v + 1);
         unsigned long fg = g.Pixel(), bg = g.Pixel();
         uint32_t depth = g.U32();
         uint32_t gp, gd, gw, gh;
         unsigned long gfg, gbg, gdepth;
         char* data = nullptr;
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadCreatePixmapFromBitmapData(in, &gp, &gd, &data, &gw, &gh, &gfg, &gbg, &gdepth, nullptr, &err), 1);
         EXPECT_EQ(gp, p);
         EXPECT_EQ(gd, d);
         EXPECT_EQ(gw, w);
         EXPECT_EQ(gh, h);
         EXPECT_EQ(gfg, Low32(fg));
         EXPECT_EQ(gbg, Low32(bg));
         EXPECT_EQ(gdepth, depth);
         // The call above asked for no byte count, so the length is worked out from w and h, as
         // BitmapOf does.
         EXPECT_EQ(std::string(data, KvL3BitmapByteCount(w, h)), BitmapOf(w, h));
         free(data);
       }},
      {KvL3FrameType_IncludePixmapFile, "IncludePixmapFile", 6,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t a = g.U32(), b = g.U32(), c = g.U32();
         KvL3WriteIncludePixmapFile(o, a, b, c, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t a = g.U32(), b = g.U32(), c = g.U32(), ga;
         // The last two values are written from 32 bits and read into an unsigned long. With a
         // 64-bit long, 0x80000000 must come back as it is, where sign extension would give
         // 0xffffffff80000000.
         unsigned long gb, gc;
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadIncludePixmapFile(in, &ga, &gb, &gc, &err), 1);
         EXPECT_EQ(ga, a);
         EXPECT_EQ(gb, b) << "widened without sign";
         EXPECT_EQ(gc, c);
       }},
      {KvL3FrameType_PixmapFileIds, "PixmapFileIds", 6,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t a = g.U32(), b = g.U32(), c = g.U32();
         KvL3WritePixmapFileIds(o, a, b, c, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t a = g.U32(), b = g.U32(), c = g.U32(), ga;
         unsigned long gb, gc;
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadPixmapFileIds(in, &ga, &gb, &gc, &err), 1);
         EXPECT_EQ(ga, a);
         EXPECT_EQ(gb, b);
         EXPECT_EQ(gc, c);
       }},
      IdsRow<4>(KvL3FrameType_CreateColormap, "CreateColormap",
                [](KvL3OutFile_struct* o, const uint32_t* f, KvError* e) { KvL3WriteCreateColormap(o, f[0], f[1], f[2], I(3), e); },
                [](KvL3InFile_struct* in, uint32_t* f, KvError* e) {
                  return KvL3ReadCreateColormap(in, &f[0], &f[1], &f[2], IP(3), e);
                }),
      IdsRow<1>(KvL3FrameType_FreeColormap, "FreeColormap",
                [](KvL3OutFile_struct* o, const uint32_t* f, KvError* e) { KvL3WriteFreeColormap(o, f[0], e); },
                [](KvL3InFile_struct* in, uint32_t* f, KvError* e) { return KvL3ReadFreeColormap(in, &f[0], e); }),
      {KvL3FrameType_StoreColors, "StoreColors", 4,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t c = g.U32();
         int32_t n = g.Count();
         std::vector<XColor> colors;
         // The colours are drawn after the ID and the count, and the reader's loop draws them
         // again at the same place, one for each entry it checks.
         for (int32_t i = 0; i < n; ++i) colors.push_back(ColorOf(g));
         KvL3WriteStoreColors(o, c, colors.data(), n, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t c = g.U32(), gc;
         int32_t n = g.Count(), gn;
         XColor* colors = nullptr;
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadStoreColors(in, &gc, &colors, &gn, &err), 1);
         EXPECT_EQ(gc, c);
         ASSERT_EQ(gn, n);
         for (int32_t i = 0; i < n; ++i) {
           XColor w = ColorOf(g);
           ASSERT_EQ(colors[i].pixel, Low32(w.pixel));
           ASSERT_EQ(colors[i].red, w.red);
           ASSERT_EQ(colors[i].green, w.green);
           ASSERT_EQ(colors[i].blue, w.blue);
           ASSERT_EQ(colors[i].flags, w.flags);
         }
         free(colors);
       }},
      IdsRow<2>(KvL3FrameType_DefaultColormap, "DefaultColormap",
                [](KvL3OutFile_struct* o, const uint32_t* f, KvError* e) { KvL3WriteDefaultColormap(o, f[0], I(1), e); },
                [](KvL3InFile_struct* in, uint32_t* f, KvError* e) { return KvL3ReadDefaultColormap(in, &f[0], IP(1), e); }),
      {KvL3FrameType_LoadQueryFont, "LoadQueryFont", 8,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t a = g.U32(), b = g.U32();
         const char* name = g.Str();
         uint32_t c = g.U32();
         // A null name from the generator is replaced by a fixed font name. The reader lambda
         // repeats the literal, so change both together.
         KvL3WriteLoadQueryFont(o, a, b, name ? name : "-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-1", c, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t a = g.U32(), b = g.U32();
         const char* name = g.Str();
         uint32_t c = g.U32(), ga, gb, gc;
         // Starts at -1 so that the 1 expected below has to come from the reader. It tells whether
         // the frame held an ID after the name; FramesThatEndEarly covers the 0.
         int32_t has = -1;
         char* gname = nullptr;
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadLoadQueryFont(in, &ga, &gb, &gname, &has, &gc, &err), 1);
         EXPECT_EQ(ga, a);
         EXPECT_EQ(gb, b);
         EXPECT_STREQ(gname, name ? name : "-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-1");
         EXPECT_EQ(has, 1);
         EXPECT_EQ(gc, c);
         free(gname);
       }},
      IdsRow<2>(KvL3FrameType_FreeFont, "FreeFont",
                [](KvL3OutFile_struct* o, const uint32_t* f, KvError* e) { KvL3WriteFreeFont(o, f[0], f[1], e); },
                [](KvL3InFile_struct* in, uint32_t* f, KvError* e) { return KvL3ReadFreeFont(in, &f[0], &f[1], e); }),
      {KvL3FrameType_GetVisualInfoItem, "GetVisualInfoItem", 5,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t vis = g.U32();
         int32_t index = g.I32();
         KvL3_XVisualInfo info = InfoOf(g);
         KvL3WriteGetVisualInfoItem(o, vis, &info, kVisualMasks[v], index, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t vis = g.U32(), gvis;
         int32_t index = g.I32(), gindex;
         KvL3_XVisualInfo want = InfoOf(g), got;
         memset(&got, 0x5a, sizeof got);
         unsigned long mask;
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadGetVisualInfoItem(in, &gvis, &got, &mask, &gindex, &err), 1);
         EXPECT_EQ(gvis, vis);
         EXPECT_EQ(gindex, index);
         // Variant 1 writes 0x1ff and reads back 0x1fe. The high bits of the last entry have no
         // field behind them but come back unchanged.
         EXPECT_EQ(mask, kVisualMasks[v] & 0xfffffffeUL) << "no visual ID is stored";
         ExpectInfo(got, want, mask);
       }},
      IdsRow<1>(KvL3FrameType_DeleteVisual, "DeleteVisual",
                [](KvL3OutFile_struct* o, const uint32_t* f, KvError* e) { KvL3WriteDeleteVisual(o, f[0], e); },
                [](KvL3InFile_struct* in, uint32_t* f, KvError* e) { return KvL3ReadDeleteVisual(in, &f[0], e); }),
      IdsRow<2>(KvL3FrameType_DefaultVisual, "DefaultVisual",
                [](KvL3OutFile_struct* o, const uint32_t* f, KvError* e) { KvL3WriteDefaultVisual(o, f[0], I(1), e); },
                [](KvL3InFile_struct* in, uint32_t* f, KvError* e) { return KvL3ReadDefaultVisual(in, &f[0], IP(1), e); }),
      {KvL3FrameType_GetVisual, "GetVisual", 5,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t vis = g.U32();
         KvL3_XVisualInfo info = InfoOf(g);
         KvL3WriteGetVisual(o, vis, &info, kVisualMasks[v], e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t vis = g.U32(), gvis;
         KvL3_XVisualInfo want = InfoOf(g), got;
         memset(&got, 0x5a, sizeof got);
         unsigned long mask;
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadGetVisual(in, &gvis, &got, &mask, &err), 1);
         EXPECT_EQ(gvis, vis);
         EXPECT_EQ(mask, kVisualMasks[v] & 0xfffffffeUL);
         ExpectInfo(got, want, mask);
       }},
  };
}

FRAMES_ROUND_TRIP_SUITE(ResourceFrames, ResourceRows());

// Offsets in the body: two IDs at 0 and 4, the name length at 8, the name at 12, the pooled ID at
// 18. The length 6 counts the terminating zero of "fixed", and nothing aligns the ID to a word
// after it.
TEST(ResourceFrameBodies, LoadQueryFontPutsThePooledIdRightAfterTheName) {
  std::string body = BodyOf([](KvL3OutFile_struct* o, KvError* e) { KvL3WriteLoadQueryFont(o, 1, 2, "fixed", 0x01020304, e); });
  EXPECT_EQ(body.substr(8, 4), B<int32_t>(6));
  EXPECT_EQ(body.substr(12, 6), std::string("fixed\0", 6));
  EXPECT_EQ(body.substr(18, 4), B<uint32_t>(0x01020304));
}

TEST(ResourceFrameBodies, SizesAndCutPixels) {
  // A row of 9 pixels needs 2 bytes, so 3 rows take 6.
  std::string bits(6, 'b');
  std::string body =
      BodyOf([&](KvL3OutFile_struct* o, KvError* e) { KvL3WriteCreateBitmapFromData(o, 1, 2, bits.data(), 9, 3, e); });
  EXPECT_EQ(body.size(), 16u + 8) << "9 x 3 takes 6 bytes (and 2 of frame padding)";
  body = BodyOf([&](KvL3OutFile_struct* o, KvError* e) {
    // The foreground needs 33 bits, and its low 32 are all 0. It follows the two IDs, the width
    // and the height, hence offset 16.
    KvL3WriteCreatePixmapFromBitmapData(o, 1, 2, bits.data(), 1, 1, 0x100000000UL, 0, 1, e);
  });
  EXPECT_EQ(body.substr(16, 4), B<uint32_t>(0)) << "fg 0x100000000 is stored as 0";
  body = BodyOf([](KvL3OutFile_struct* o, KvError* e) { KvL3WriteStoreColors(o, 3, nullptr, 0, e); });
  EXPECT_EQ(Hex(body), Hex(B<uint32_t>(3) + B<int32_t>(0)));
  KvL3_XVisualInfo info{};
  // The mask 0x1fe has eight bits set, and each selected field takes 4 bytes, colour masks
  // included: 4 for the visual, 4 for the mask and 32 for the fields make 40.
  body = BodyOf([&](KvL3OutFile_struct* o, KvError* e) { KvL3WriteGetVisual(o, 7, &info, 0x1fe, e); });
  EXPECT_EQ(body.size(), 4u + 4 + 8 * 4);
}

TEST(ResourceFrameReaders, FramesThatEndEarly) {
  // The frame stops right after the name. That still counts as a successful read: has becomes 0
  // and pooled is set to 0, which the starting value 99 makes visible.
  WithFrame(KvL3FrameType_LoadQueryFont, B<uint32_t>(1) + B<uint32_t>(2) + B<int32_t>(4) + std::string("abc\0", 4),
            [](KvL3InFile_struct* in) {
              uint32_t a, b, pooled = 99;
              int32_t has = -1;
              char* name = nullptr;
              KvError err = nullptr;
              ASSERT_EQ(KvL3ReadLoadQueryFont(in, &a, &b, &name, &has, &pooled, &err), 1);
              EXPECT_STREQ(name, "abc");
              EXPECT_EQ(has, 0);
              EXPECT_EQ(pooled, 0u);
              free(name);
            });
  // A negative length and one far beyond the 4 bytes present must both fail, with no buffer left
  // for the caller to free.
  for (int32_t len : {-1, INT32_MAX}) {
    WithFrame(KvL3FrameType_LoadQueryFont, B<uint32_t>(1) + B<uint32_t>(2) + B<int32_t>(len) + "abcd",
              [](KvL3InFile_struct* in) {
                uint32_t a, b, pooled;
                int32_t has;
                char* name = nullptr;
                KvError err = nullptr;
                EXPECT_EQ(KvL3ReadLoadQueryFont(in, &a, &b, &name, &has, &pooled, &err), 0);
                EXPECT_EQ(name, nullptr);
              });
  }
  // The byte count has to be worked out in more than 32 bits: 0xffffffff + 7 would wrap to 6 and
  // give rows of 0 bytes, so the frame would pass as an empty bitmap instead of failing.
  WithFrame(KvL3FrameType_CreateBitmapFromData,
            B<uint32_t>(1) + B<uint32_t>(2) + B<uint32_t>(0xffffffffu) + B<uint32_t>(0xffffffffu) + "abcd",
            [](KvL3InFile_struct* in) {
              uint32_t p, d, w, h;
              char* data = nullptr;
              KvError err = nullptr;
              EXPECT_EQ(KvL3ReadCreateBitmapFromData(in, &p, &d, &data, &w, &h, nullptr, &err), 0);
              EXPECT_EQ(data, nullptr);
            });
  // A count of 0 is a valid frame, and the reader still returns a buffer that the caller must
  // free.
  WithFrame(KvL3FrameType_StoreColors, B<uint32_t>(1) + B<int32_t>(0), [](KvL3InFile_struct* in) {
    uint32_t c;
    int32_t n = -1;
    XColor* colors = nullptr;
    KvError err = nullptr;
    EXPECT_EQ(KvL3ReadStoreColors(in, &c, &colors, &n, &err), 1);
    EXPECT_EQ(n, 0);
    EXPECT_NE(colors, nullptr);
    free(colors);
  });
}

}  // namespace
