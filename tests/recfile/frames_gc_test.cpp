// GC frames, with the value block's member order and its 32-bit pixels.
#include "FramesTestUtil.h"

using namespace frames_test;

namespace {

// Masks that matter: none, all members, the documented odd order, and bits no member uses.
const unsigned long kMasks[] = {0, 0x7fffff, 0x400200, 0x200004, 0x800000 | GCForeground, 0xffffffffUL,
                                GCTile | GCStipple | GCFont | GCClipMask};

// Draws one value per member in a fixed sequence. Writer and reader lambdas each start a fresh Gen
// from the same v and take the IDs first, so they rebuild identical records without sharing any.
// Reordering the draws here is harmless, since both sides call this function, but an extra draw
// before the call on one side only would shift every later value.
KvL3_XGCValues ValuesOf(Gen& g) {
  KvL3_XGCValues v{};
  v.function = g.I32();
  v.plane_mask = g.Pixel();
  v.foreground = g.Pixel();
  v.background = g.Pixel();
  v.line_width = g.I32();
  v.line_style = g.I32();
  v.cap_style = g.I32();
  v.join_style = g.I32();
  v.fill_style = g.I32();
  v.fill_rule = g.I32();
  v.arc_mode = g.I32();
  v.tile = g.U32();
  v.stipple = g.U32();
  v.ts_x_origin = g.I32();
  v.ts_y_origin = g.I32();
  v.font = g.U32();
  v.subwindow_mode = g.I32();
  v.graphics_exposures = g.I32();
  v.clip_x_origin = g.I32();
  v.clip_y_origin = g.I32();
  v.clip_mask = g.U32();
  v.dash_offset = g.I32();
  v.dashes = static_cast<char>(g.U8());
  return v;
}

// Members whose bits are clear stay as the reader's record had them (here: all 0x5a).
void ExpectValues(const KvL3_XGCValues& got, const KvL3_XGCValues& want, unsigned long mask) {
  KvL3_XGCValues untouched;
  // The same 0x5a fill that the CreateGC and ChangeGC readers give their record before the read.
  // The two must stay equal, or each member with a clear bit would be reported as changed.
  memset(&untouched, 0x5a, sizeof untouched);
// The conversion applies only to the written value. An untouched member is compared at full width,
// so a pixel with a clear bit must still hold 0x5a in every byte of its unsigned long, not just in
// the low 32 bits. The stringized member name tells which of the checks failed.
#define CHECK_MEMBER(bit, m, conv) EXPECT_EQ(got.m, (mask & (bit)) ? conv(want.m) : untouched.m) << #m
#define SAME(x) (x)
  CHECK_MEMBER(GCFunction, function, SAME);
  // The pixel members are unsigned long, which is 64 bits wide on LP64 systems, while the frame
  // carries 32. The expected value is therefore cut to its low half, here and for the two colours
  // below.
  CHECK_MEMBER(GCPlaneMask, plane_mask, Low32);
  CHECK_MEMBER(GCForeground, foreground, Low32);
  CHECK_MEMBER(GCBackground, background, Low32);
  CHECK_MEMBER(GCLineWidth, line_width, SAME);
  CHECK_MEMBER(GCLineStyle, line_style, SAME);
  CHECK_MEMBER(GCCapStyle, cap_style, SAME);
  CHECK_MEMBER(GCJoinStyle, join_style, SAME);
  CHECK_MEMBER(GCFillStyle, fill_style, SAME);
  CHECK_MEMBER(GCFillRule, fill_rule, SAME);
  CHECK_MEMBER(GCArcMode, arc_mode, SAME);
  CHECK_MEMBER(GCTile, tile, SAME);
  CHECK_MEMBER(GCStipple, stipple, SAME);
  CHECK_MEMBER(GCTileStipXOrigin, ts_x_origin, SAME);
  CHECK_MEMBER(GCTileStipYOrigin, ts_y_origin, SAME);
  CHECK_MEMBER(GCFont, font, SAME);
  CHECK_MEMBER(GCSubwindowMode, subwindow_mode, SAME);
  CHECK_MEMBER(GCGraphicsExposures, graphics_exposures, SAME);
  CHECK_MEMBER(GCClipXOrigin, clip_x_origin, SAME);
  CHECK_MEMBER(GCClipYOrigin, clip_y_origin, SAME);
  CHECK_MEMBER(GCClipMask, clip_mask, SAME);
  CHECK_MEMBER(GCDashOffset, dash_offset, SAME);
  CHECK_MEMBER(GCDashList, dashes, SAME);
#undef CHECK_MEMBER
#undef SAME
}

// Wraps v over the seven masks, so v must not be negative. For v = 5 this gives 0xffffffff, and
// MaskOf(v + 3) gives kMasks[8 % 7], which is 0x7fffff.
unsigned long MaskOf(int v) { return kMasks[v % 7]; }

// Each row pairs a writer lambda with a reader lambda that are linked only by v. The reader
// replays the writer's draws to get its expected values, so a change to the draws in one lambda
// needs the same change in the other.
std::vector<Row> GCRows() {
  return {
      {KvL3FrameType_CreateGC, "CreateGC", 7,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         // Declarators are initialized from left to right, so gc gets the first draw and d the
         // second. Putting both g.U32() calls directly into one argument list would leave their
         // order unspecified.
         uint32_t gc = g.U32(), d = g.U32();
         KvL3_XGCValues vals = ValuesOf(g);
         KvL3WriteCreateGC(o, gc, d, MaskOf(v), &vals, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t gc = g.U32(), d = g.U32(), ggc, gd;
         KvL3_XGCValues want = ValuesOf(g), got;
         memset(&got, 0x5a, sizeof got);
         unsigned long mask = 0;
         KvError err = nullptr;
         EXPECT_EQ(KvL3ReadCreateGC(in, &ggc, &gd, &mask, &got, &err), 1);
         EXPECT_EQ(ggc, gc);
         EXPECT_EQ(gd, d);
         // The mask comes back whole, including bits that select no member. With v = 4 it is
         // 0x800000 | GCForeground: both bits must return, yet only the foreground may be stored.
         EXPECT_EQ(mask, MaskOf(v) & 0xffffffffUL);
         ExpectValues(got, want, MaskOf(v));
       }},
      {KvL3FrameType_FreeGC, "FreeGC", 6, [](KvL3OutFile_struct* o, int v, KvError* e) { Gen g(v); KvL3WriteFreeGC(o, g.U32(), e); },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t gc = 0;
         KvError err = nullptr;
         EXPECT_EQ(KvL3ReadFreeGC(in, &gc, &err), 1);
         EXPECT_EQ(gc, g.U32());
       }},
      {KvL3FrameType_ChangeGC, "ChangeGC", 7,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t gc = g.U32();
         KvL3_XGCValues vals = ValuesOf(g);
         // The shift by 3 pairs the masks with other seeds than CreateGC does. For v = 0 CreateGC
         // writes an empty block, while ChangeGC uses 0x200004.
         KvL3WriteChangeGC(o, gc, MaskOf(v + 3), &vals, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t gc = g.U32(), ggc;
         KvL3_XGCValues want = ValuesOf(g), got;
         memset(&got, 0x5a, sizeof got);
         unsigned long mask = 0;
         KvError err = nullptr;
         EXPECT_EQ(KvL3ReadChangeGC(in, &ggc, &mask, &got, &err), 1);
         EXPECT_EQ(ggc, gc);
         EXPECT_EQ(mask, MaskOf(v + 3) & 0xffffffffUL);
         ExpectValues(got, want, MaskOf(v + 3));
       }},
      {KvL3FrameType_CopyGC, "CopyGC", 7,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t s = g.U32(), d = g.U32();
         // The mask sits between the two IDs in the call, although the draws are source first,
         // then destination.
         KvL3WriteCopyGC(o, s, MaskOf(v), d, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t s = g.U32(), d = g.U32(), gs, gd;
         unsigned long mask;
         KvError err = nullptr;
         EXPECT_EQ(KvL3ReadCopyGC(in, &gs, &mask, &gd, &err), 1);
         EXPECT_EQ(gs, s);
         EXPECT_EQ(mask, MaskOf(v) & 0xffffffffUL);
         EXPECT_EQ(gd, d);
       }},
      {KvL3FrameType_SetDashes, "SetDashes", 4,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t gc = g.U32();
         int32_t off = g.I32(), n = g.Count();
         std::string dashes(static_cast<size_t>(n), '\0');
         // The bytes are drawn after the count, and the reader's comparison loop relies on that
         // order.
         for (int32_t i = 0; i < n; ++i) dashes[i] = static_cast<char>(g.U8());
         KvL3WriteSetDashes(o, gc, off, dashes.data(), n, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t gc = g.U32(), ggc;
         int32_t off = g.I32(), n = g.Count(), goff, gn;
         char* list = nullptr;
         KvError err = nullptr;
         // An ASSERT rather than an EXPECT, because the lines below index the list. It leaves only
         // this lambda.
         ASSERT_EQ(KvL3ReadSetDashes(in, &ggc, &goff, &list, &gn, &err), 1);
         EXPECT_EQ(ggc, gc);
         EXPECT_EQ(goff, off);
         ASSERT_EQ(gn, n);
         // The cast avoids sign trouble: where char is signed, a stored 0xff would read as -1 and
         // not match 255.
         for (int32_t i = 0; i < n; ++i) EXPECT_EQ(static_cast<uint8_t>(list[i]), g.U8());
         // The reader hands over a malloc-style buffer that the caller owns.
         free(list);
       }},
      {KvL3FrameType_SetClipMask, "SetClipMask", 6,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t gc = g.U32(), p = g.U32();
         KvL3WriteSetClipMask(o, gc, p, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t gc = g.U32(), p = g.U32(), ggc, gp;
         KvError err = nullptr;
         EXPECT_EQ(KvL3ReadSetClipMask(in, &ggc, &gp, &err), 1);
         EXPECT_EQ(ggc, gc);
         EXPECT_EQ(gp, p);
       }},
      {KvL3FrameType_SetClipRectangles, "SetClipRectangles", 4,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t gc = g.U32();
         // The order value is drawn before the rectangles, so the reader must also take it before
         // its first RectOf call.
         int32_t x = g.I32(), y = g.I32(), n = g.Count(), ord = g.I32();
         std::vector<XRectangle> r;
         for (int32_t i = 0; i < n; ++i) r.push_back(RectOf(g));
         KvL3WriteSetClipRectangles(o, gc, x, y, r.data(), n, ord, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t gc = g.U32(), ggc;
         int32_t x = g.I32(), y = g.I32(), n = g.Count(), ord = g.I32(), gx, gy, gn, gord;
         XRectangle* r = nullptr;
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadSetClipRectangles(in, &ggc, &gx, &gy, &r, &gn, &gord, &err), 1);
         EXPECT_EQ(ggc, gc);
         EXPECT_EQ(gx, x);
         EXPECT_EQ(gy, y);
         EXPECT_EQ(gord, ord);
         ASSERT_EQ(gn, n);
         for (int32_t i = 0; i < n; ++i) {
           // Exactly one RectOf per element keeps the generator in step with the writer's loop.
           XRectangle w = RectOf(g);
           ASSERT_EQ(r[i].x, w.x);
           ASSERT_EQ(r[i].y, w.y);
           ASSERT_EQ(r[i].width, w.width);
           ASSERT_EQ(r[i].height, w.height);
         }
         free(r);
       }},
  };
}

FRAMES_ROUND_TRIP_SUITE(GCFrames, GCRows());

// Pins the exact bytes: gc, mask, then the selected members from the lowest bit up, 16 bytes in
// all. The pixel 0x1ffffffff loses its upper half, and the one-byte dashes member is followed by
// three zero bytes.
TEST(GCFrameBodies, ChangeGCWithForegroundAndDashes) {
  KvL3_XGCValues v{};
  v.foreground = 0x1ffffffffUL;
  v.dashes = 5;
  std::string body = BodyOf([&](KvL3OutFile_struct* o, KvError* e) { KvL3WriteChangeGC(o, 42, 0x200004, &v, e); });
  // The explicit length 4 is needed because a string built from the literal alone would end at its
  // first zero byte.
  EXPECT_EQ(Hex(body), Hex(B<uint32_t>(42) + B<uint32_t>(0x200004) + B<uint32_t>(0xffffffffu) +
                           std::string("\x05\x00\x00\x00", 4)));
}

// Arc mode has a higher mask bit (22) than tile (10), yet its value comes directly after the fill
// rule (9). A block written in plain bit order would give 1, 3, 2 instead of 1, 2, 3.
TEST(GCFrameBodies, FillRuleIsStoredBeforeArcModeAndArcModeBeforeTile) {
  KvL3_XGCValues v{};
  v.fill_rule = 1;
  v.arc_mode = 2;
  v.tile = 3;
  std::string body =
      BodyOf([&](KvL3OutFile_struct* o, KvError* e) { KvL3WriteChangeGC(o, 1, GCFillRule | GCArcMode | GCTile, &v, e); });
  // Skips the gc ID and the mask, four bytes each, which leaves the three values.
  EXPECT_EQ(Hex(body.substr(8)), Hex(B<int32_t>(1) + B<int32_t>(2) + B<uint32_t>(3)));
}

TEST(GCFrameReaders, ShortValueBlocksDoNotFailTheFrame) {
  // CreateGC whose block ends after the dashes byte: the block reader fails, the frame not.
  WithFrame(KvL3FrameType_CreateGC, B<uint32_t>(1) + B<uint32_t>(2) + B<uint32_t>(GCDashList) + "\x07",
            [](KvL3InFile_struct* in) {
              uint32_t gc, d;
              unsigned long mask = 0;
              KvL3_XGCValues v{};
              KvError err = nullptr;
              EXPECT_EQ(KvL3ReadCreateGC(in, &gc, &d, &mask, &v, &err), 1);
              // The body stops after 13 bytes, without the three padding bytes, and the dashes
              // value must still arrive.
              EXPECT_EQ(v.dashes, 7);
            });
  // A block that ends inside its values: those that came are stored, the rest untouched.
  WithFrame(KvL3FrameType_ChangeGC, B<uint32_t>(1) + B<uint32_t>(GCForeground | GCBackground) + B<uint32_t>(9),
            [](KvL3InFile_struct* in) {
              uint32_t gc = 0;
              unsigned long mask = 0;
              KvL3_XGCValues v{};
              // A nonzero start value shows that the reader leaves the member alone rather than
              // clearing it.
              v.background = 77;
              KvError err = nullptr;
              EXPECT_EQ(KvL3ReadChangeGC(in, &gc, &mask, &v, &err), 1);
              EXPECT_EQ(v.foreground, 9u);
              EXPECT_EQ(v.background, 77u);
            });
}

// How much of a frame is required differs by type. CreateGC fails without its second ID, whereas
// ChangeGC succeeds with the gc ID alone.
TEST(GCFrameReaders, FramesThatEndEarly) {
  WithFrame(KvL3FrameType_CreateGC, B<uint32_t>(1), [](KvL3InFile_struct* in) {
    uint32_t gc, d;
    unsigned long mask = 0;
    KvL3_XGCValues v{};
    KvError err = nullptr;
    EXPECT_EQ(KvL3ReadCreateGC(in, &gc, &d, &mask, &v, &err), 0) << "only the gc ID";
  });
  WithFrame(KvL3FrameType_ChangeGC, B<uint32_t>(1), [](KvL3InFile_struct* in) {
    uint32_t gc;
    unsigned long mask = 0x1234;
    KvL3_XGCValues v{};
    KvError err = nullptr;
    EXPECT_EQ(KvL3ReadChangeGC(in, &gc, &mask, &v, &err), 1);
    EXPECT_EQ(mask, 0x1234u) << "the mask stays untouched";
  });
  WithFrame(KvL3FrameType_SetDashes, B<uint32_t>(1) + B<int32_t>(0) + B<int32_t>(0), [](KvL3InFile_struct* in) {
    uint32_t gc;
    // Starts at -1 so that the 0 checked below can only come from the reader.
    int32_t off, n = -1;
    char* list = nullptr;
    KvError err = nullptr;
    EXPECT_EQ(KvL3ReadSetDashes(in, &gc, &off, &list, &n, &err), 1);
    EXPECT_EQ(n, 0);
    // A count of zero still yields a buffer, which the caller has to free as usual.
    EXPECT_NE(list, nullptr);
    free(list);
  });
  WithFrame(KvL3FrameType_SetDashes, B<uint32_t>(1) + B<int32_t>(0) + B<int32_t>(INT32_MAX) + "abcd",
            [](KvL3InFile_struct* in) {
              uint32_t gc;
              int32_t off, n;
              char* list = nullptr;
              KvError err = nullptr;
              // The count claims 2147483647 bytes but only four follow. The read must fail and
              // leave the list null, so there is nothing to free here.
              EXPECT_EQ(KvL3ReadSetDashes(in, &gc, &off, &list, &n, &err), 0);
              EXPECT_EQ(list, nullptr);
            });
}

}  // namespace
