// Window frames, with the attribute block's member order and sign rules.
#include "FramesTestUtil.h"

using namespace frames_test;

namespace {

// Checks that window frames read back as they were written, and pins some frame bodies byte by
// byte. WindowRows holds one row per frame type, with a writer and a reader. Both start a Gen from
// the same variant number and must make the same draws in the same order, since apart from that
// number only the frame links them. Attribute blocks go through AttributesOf and ExpectAttributes,
// which use a 0x5a fill to show what a reader left alone. The tests after the suite cover what a
// round trip cannot show: word offsets, sign rules and frames that end too soon.
const unsigned long kMasks[] = {0, 0x7fff, 0x1600, CWBackPixel | CWEventMask | CWDontPropagate, 0xffffffffUL,
                                0x8000 | CWCursor};

// Makes 15 draws, one for each member. The writer and reader rows both call it at the same point
// in their sequence, so a draw added or moved here shifts both sides alike; a copy of this code in
// only one of them would put the two out of step.
KvL3_XSetWindowAttributes AttributesOf(Gen& g) {
  KvL3_XSetWindowAttributes a{};
  a.background_pixmap = g.U32();
  a.background_pixel = g.Pixel();
  a.border_pixmap = g.U32();
  a.border_pixel = g.Pixel();
  a.bit_gravity = g.I32();
  a.win_gravity = g.I32();
  a.backing_store = g.I32();
  a.backing_planes = g.Pixel();
  a.backing_pixel = g.Pixel();
  a.save_under = g.I32();
  // The cast makes a signed long of the draw. Only its low 32 bits are expected back, which is why
  // the check on this member goes through SignedLow32.
  a.event_mask = static_cast<long>(g.Pixel());
  a.do_not_propagate_mask = static_cast<long>(g.Pixel());
  a.override_redirect = g.I32();
  a.colormap = g.U32();
  a.cursor = g.U32();
  return a;
}

// What a signed long member is after a trip through a 32-bit word: the upper half is dropped and
// bit 31 becomes the sign. With a 64-bit long, 0xffffffff becomes -1 and 0x180000000 becomes
// -2147483648.
long SignedLow32(long v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Compares a block that was read with the block that was written. A member whose mask bit is set
// must have the written value, narrowed where a long went through 32 bits; a member whose bit is
// clear must still hold the 0x5a fill, so callers have to memset their block before the read. Mask
// bits that belong to no member, such as 0x8000, play no part here.
void ExpectAttributes(const KvL3_XSetWindowAttributes& got, const KvL3_XSetWindowAttributes& want,
                      unsigned long mask) {
  KvL3_XSetWindowAttributes untouched;
  // Must be the same byte as in the callers. Filling the whole struct gives each member the
  // pattern at its own width, for example 0x5a5a5a5a for a 32-bit one.
  memset(&untouched, 0x5a, sizeof untouched);
// conv is applied to the wanted value alone, so a reader that widens a member wrongly is caught
// and not hidden. The stringized member name tells the failures of this one macro apart.
#define CHECK_MEMBER(bit, m, conv) EXPECT_EQ(got.m, (mask & (bit)) ? conv(want.m) : untouched.m) << #m
#define SAME(x) (x)
  CHECK_MEMBER(CWBackPixmap, background_pixmap, SAME);
  CHECK_MEMBER(CWBackPixel, background_pixel, Low32);
  CHECK_MEMBER(CWBorderPixmap, border_pixmap, SAME);
  CHECK_MEMBER(CWBorderPixel, border_pixel, Low32);
  CHECK_MEMBER(CWBitGravity, bit_gravity, SAME);
  CHECK_MEMBER(CWWinGravity, win_gravity, SAME);
  CHECK_MEMBER(CWBackingStore, backing_store, SAME);
  CHECK_MEMBER(CWBackingPlanes, backing_planes, Low32);
  CHECK_MEMBER(CWBackingPixel, backing_pixel, Low32);
  CHECK_MEMBER(CWSaveUnder, save_under, SAME);
  // The two event masks are signed longs, so bit 31 has to come back as a sign. The pixel members
  // above use Low32, since they are unsigned.
  CHECK_MEMBER(CWEventMask, event_mask, SignedLow32);
  CHECK_MEMBER(CWDontPropagate, do_not_propagate_mask, SignedLow32);
  CHECK_MEMBER(CWOverrideRedirect, override_redirect, SAME);
  CHECK_MEMBER(CWColormap, colormap, SAME);
  CHECK_MEMBER(CWCursor, cursor, SAME);
#undef CHECK_MEMBER
#undef SAME
}

// Builds the row of a frame that carries a single 32-bit ID from just its write and read
// functions. The lambdas capture the two function pointers by value, so the row stays usable after
// this call returns. The reader makes its one draw only when it compares, which is still the first
// draw of its Gen.
Row OneId(uint32_t code, const char* name, void (*w)(KvL3OutFile_struct*, uint32_t, KvError*),
          int (*r)(KvL3InFile_struct*, uint32_t*, KvError*)) {
  return {code, name, 6, [w](KvL3OutFile_struct* o, int v, KvError* e) { Gen g(v); w(o, g.U32(), e); },
          [r](KvL3InFile_struct* in, int v, uint32_t) {
            Gen g(v);
            uint32_t got = 0;
            KvError err = nullptr;
            EXPECT_EQ(r(in, &got, &err), 1);
            EXPECT_EQ(got, g.U32());
          }};
}

// Each row gives the type code, a name, the number of variants, the writer and the reader. The
// number of variants has to suit the lambdas: the two rows that index kMasks have 6, one for each
// entry, so v may run from 0 to 5, and ConfigureWindow has 8 because it treats v == 7 specially. A
// larger number in the kMasks rows would index outside the table.
std::vector<Row> WindowRows() {
  return {
      {KvL3FrameType_CreateWindow, "CreateWindow", 6,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         // The twelve scalars are drawn in argument order and before the attributes. The reader
         // has to draw all twelve too before its own call of AttributesOf.
         uint32_t f[12];
         for (uint32_t& x : f) x = g.U32();
         KvL3_XSetWindowAttributes a = AttributesOf(g);
         // kMasks[v] chooses the attributes to store: none for 0, all 15 for 0x7fff, and for
         // 0x1600 override_redirect, save_under and do_not_propagate_mask. The last two entries
         // also set bits that stand for no attribute.
         KvL3WriteCreateWindow(o, f[0], f[1], static_cast<int32_t>(f[2]), f[3], static_cast<int32_t>(f[4]),
                               static_cast<int32_t>(f[5]), f[6], f[7], f[8], static_cast<int32_t>(f[9]), f[10], f[11],
                               kMasks[v], &a, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t f[12];
         for (uint32_t& x : f) x = g.U32();
         KvL3_XSetWindowAttributes want = AttributesOf(g), got;
         // The fill ExpectAttributes looks for. Without it a member written in spite of a clear
         // mask bit would go unnoticed.
         memset(&got, 0x5a, sizeof got);
         uint32_t window, type, parent, width, height, border, cls, visual;
         int32_t screen, x, y, depth;
         unsigned long mask = 0;
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadCreateWindow(in, &window, &type, &screen, &parent, &x, &y, &width, &height, &border, &depth,
                                        &cls, &visual, &mask, &got, &err),
                   1);
         // Put in the order of f so that one loop can compare them. Casting the signed values back
         // to uint32_t restores the drawn bits exactly, negative numbers included.
         uint32_t gf[12] = {window,
                            type,
                            static_cast<uint32_t>(screen),
                            parent,
                            static_cast<uint32_t>(x),
                            static_cast<uint32_t>(y),
                            width,
                            height,
                            border,
                            static_cast<uint32_t>(depth),
                            cls,
                            visual};
         for (int i = 0; i < 12; ++i) EXPECT_EQ(gf[i], f[i]) << "field " << i;
         // The mask comes back whole, with the bits that select nothing: variant 5 must give
         // 0xc000, which is 0x8000 plus CWCursor (0x4000).
         EXPECT_EQ(mask, kMasks[v] & 0xffffffffUL);
         ExpectAttributes(got, want, kMasks[v]);
       }},
      OneId(KvL3FrameType_DestroyWindow, "DestroyWindow", KvL3WriteDestroyWindow, KvL3ReadDestroyWindow),
      OneId(KvL3FrameType_DefaultRootWindow, "DefaultRootWindow", KvL3WriteDefaultRootWindow,
            KvL3ReadDefaultRootWindow),
      OneId(KvL3FrameType_MapWindow, "MapWindow", KvL3WriteMapWindow, KvL3ReadMapWindow),
      OneId(KvL3FrameType_UnmapWindow, "UnmapWindow", KvL3WriteUnmapWindow, KvL3ReadUnmapWindow),
      {KvL3FrameType_ChangeWindowAttributes, "ChangeWindowAttributes", 6,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t w = g.U32();
         KvL3_XSetWindowAttributes a = AttributesOf(g);
         // Walks the mask table backwards, so a variant number meets another mask than in
         // CreateWindow: 0 takes 0x8000 | CWCursor and 5 takes the empty mask. The reader must use
         // the same 5 - v.
         KvL3WriteChangeWindowAttributes(o, w, kMasks[5 - v], &a, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t w = g.U32(), gw;
         KvL3_XSetWindowAttributes want = AttributesOf(g), got;
         memset(&got, 0x5a, sizeof got);
         unsigned long mask = 0;
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadChangeWindowAttributes(in, &gw, &mask, &got, &err), 1);
         EXPECT_EQ(gw, w);
         EXPECT_EQ(mask, kMasks[5 - v] & 0xffffffffUL);
         ExpectAttributes(got, want, kMasks[5 - v]);
       }},
      {KvL3FrameType_ConfigureWindow, "ConfigureWindow", 8,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t w = g.U32();
         // The first draw goes to x and the rest follow in member order. The reader repeats these
         // statements, and the two copies must stay equal draw for draw.
         KvL3_XWindowChanges c = {g.I32(), 0, 0, 0, 0, 0, 0};
         c.y = g.I32();
         c.width = g.U32();
         c.height = g.U32();
         c.border_width = g.U32();
         c.sibling = g.U32();
         c.stack_mode = g.I32();
         // Variants 0 to 6 get mixed masks: 1 gives 37 (CWX, CWWidth, CWSibling), 2 gives 74 (CWY,
         // CWHeight, CWStackMode), 4 gives 148 % 128 = 20 (CWWidth, CWBorderWidth). Variant 7 sets
         // all 32 bits, the seven known ones in 0x7f and the others above them.
         KvL3WriteConfigureWindow(o, w, v == 7 ? 0xffffff80UL | 0x7f : static_cast<unsigned long>(v * 37 % 128), &c, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t w = g.U32(), gw;
         KvL3_XWindowChanges c = {g.I32(), 0, 0, 0, 0, 0, 0};
         c.y = g.I32();
         c.width = g.U32();
         c.height = g.U32();
         c.border_width = g.U32();
         c.sibling = g.U32();
         c.stack_mode = g.I32();
         // Has to follow the writer's formula; for variant 7, 0xffffff80 | 0x7f is 0xffffffff.
         unsigned long want_mask = v == 7 ? 0xffffffffUL : static_cast<unsigned long>(v * 37 % 128), mask = 0;
         KvL3_XWindowChanges got;
         memset(&got, 0x5a, sizeof got);
         // Copied after the fill and before the read, so it keeps what a member with a clear bit
         // must still hold.
         KvL3_XWindowChanges untouched = got;
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadConfigureWindow(in, &gw, &mask, &got, &err), 1);
         EXPECT_EQ(gw, w);
         EXPECT_EQ(mask, want_mask);
         // From here on the mask that was read decides what is expected. If it came back wrong,
         // these checks go wrong with it, so look at the mask failure first.
         EXPECT_EQ(got.x, (mask & CWX) ? c.x : untouched.x);
         EXPECT_EQ(got.y, (mask & CWY) ? c.y : untouched.y);
         EXPECT_EQ(got.width, (mask & CWWidth) ? c.width : untouched.width);
         EXPECT_EQ(got.height, (mask & CWHeight) ? c.height : untouched.height);
         EXPECT_EQ(got.border_width, (mask & CWBorderWidth) ? c.border_width : untouched.border_width);
         EXPECT_EQ(got.sibling, (mask & CWSibling) ? c.sibling : untouched.sibling);
         EXPECT_EQ(got.stack_mode, (mask & CWStackMode) ? c.stack_mode : untouched.stack_mode);
       }},
      OneId(KvL3FrameType_MapRaised, "MapRaised", KvL3WriteMapRaised, KvL3ReadMapRaised),
      {KvL3FrameType_ReparentWindow, "ReparentWindow", 6,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         // Declarators are initialised from left to right, so w takes the first draw and p the
         // second. Swapping them here alone would break the match with the reader.
         uint32_t w = g.U32(), p = g.U32();
         int32_t x = g.I32(), y = g.I32();
         KvL3WriteReparentWindow(o, w, p, x, y, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t w = g.U32(), p = g.U32(), gw, gp;
         int32_t x = g.I32(), y = g.I32(), gx, gy;
         KvError err = nullptr;
         // A fatal check: the outputs start uninitialised, so on failure the lambda returns before
         // they are compared.
         ASSERT_EQ(KvL3ReadReparentWindow(in, &gw, &gp, &gx, &gy, &err), 1);
         EXPECT_EQ(gw, w);
         EXPECT_EQ(gp, p);
         EXPECT_EQ(gx, x);
         EXPECT_EQ(gy, y);
       }},
      {KvL3FrameType_ResizeWindow, "ResizeWindow", 6,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t w = g.U32(), a = g.U32(), b = g.U32();
         KvL3WriteResizeWindow(o, w, a, b, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t w = g.U32(), a = g.U32(), b = g.U32(), gw, ga, gb;
         KvError err = nullptr;
         // The wanted values were all drawn above, before the read, in the order in which the
         // writer drew them.
         ASSERT_EQ(KvL3ReadResizeWindow(in, &gw, &ga, &gb, &err), 1);
         EXPECT_EQ(gw, w);
         EXPECT_EQ(ga, a);
         EXPECT_EQ(gb, b);
       }},
      {KvL3FrameType_SetWindowColormap, "SetWindowColormap", 6,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t w = g.U32(), c = g.U32();
         KvL3WriteSetWindowColormap(o, w, c, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t w = g.U32(), c = g.U32(), gw, gc;
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadSetWindowColormap(in, &gw, &gc, &err), 1);
         EXPECT_EQ(gw, w);
         EXPECT_EQ(gc, c);
       }},
      {KvL3FrameType_SetWMColormapWindows, "SetWMColormapWindows", 4,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t w = g.U32();
         // The count is drawn between the window and the IDs. Moving it would change the length of
         // the list as well as its values.
         int32_t n = g.Count();
         std::vector<uint32_t> ids;
         for (int32_t i = 0; i < n; ++i) ids.push_back(g.U32());
         KvL3WriteSetWMColormapWindows(o, w, ids.data(), n, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t w = g.U32(), gw;
         int32_t n = g.Count(), gn;
         // A successful read hands over an array that is released with free below. The null start
         // keeps that free harmless if no array was set.
         uint32_t* ids = nullptr;
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadSetWMColormapWindows(in, &gw, &ids, &gn, &err), 1);
         EXPECT_EQ(gw, w);
         // Fatal because the loop below indexes ids up to n, while the reader vouches for only gn
         // entries.
         ASSERT_EQ(gn, n);
         // The wanted IDs were not drawn ahead: g stands just after the count, so each call yields
         // the next ID the writer drew.
         for (int32_t i = 0; i < n; ++i) ASSERT_EQ(ids[i], g.U32());
         free(ids);
       }},
      {KvL3FrameType_RestackWindows, "RestackWindows", 4,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         // No window comes before the list in this frame, so the count is the first draw and also
         // the first word of the body.
         int32_t n = g.Count();
         std::vector<uint32_t> ids;
         for (int32_t i = 0; i < n; ++i) ids.push_back(g.U32());
         KvL3WriteRestackWindows(o, ids.data(), n, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         int32_t n = g.Count(), gn;
         uint32_t* ids = nullptr;
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadRestackWindows(in, &ids, &gn, &err), 1);
         ASSERT_EQ(gn, n);
         for (int32_t i = 0; i < n; ++i) ASSERT_EQ(ids[i], g.U32());
         free(ids);
       }},
      {KvL3FrameType_RootWindow, "RootWindow", 6,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t w = g.U32();
         int32_t s = g.I32();
         KvL3WriteRootWindow(o, w, s, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t w = g.U32(), gw;
         int32_t s = g.I32(), gs;
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadRootWindow(in, &gw, &gs, &err), 1);
         EXPECT_EQ(gw, w);
         EXPECT_EQ(gs, s);
       }},
      {KvL3FrameType_ShapeCombineRegion, "ShapeCombineRegion", 4,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t w = g.U32();
         // The count is drawn before the rectangles and op after them, which is also their order
         // in the frame body.
         int32_t k = g.I32(), x = g.I32(), y = g.I32(), n = g.Count();
         std::vector<XRectangle> r;
         for (int32_t i = 0; i < n; ++i) r.push_back(RectOf(g));
         int32_t op = g.I32();
         KVL3WriteShapeCombineRegion(o, w, k, x, y, r.data(), n, op, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t w = g.U32(), gw;
         // n is the last draw made here, which leaves g at the first rectangle. The outputs named
         // after it take no draws.
         int32_t k = g.I32(), x = g.I32(), y = g.I32(), n = g.Count(), gk, gx, gy, gn, gop;
         XRectangle* r = nullptr;
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadShapeCombineRegion(in, &gw, &gk, &gx, &gy, &r, &gn, &gop, &err), 1);
         EXPECT_EQ(gw, w);
         EXPECT_EQ(gk, k);
         EXPECT_EQ(gx, x);
         EXPECT_EQ(gy, y);
         ASSERT_EQ(gn, n);
         for (int32_t i = 0; i < n; ++i) {
           // RectOf has to run once for every rectangle, in order, or the draw for op after the
           // loop would be out of step.
           XRectangle want = RectOf(g);
           ASSERT_EQ(r[i].x, want.x);
           ASSERT_EQ(r[i].y, want.y);
           ASSERT_EQ(r[i].width, want.width);
           ASSERT_EQ(r[i].height, want.height);
         }
         // The writer drew op after the rectangles, so its wanted value can be drawn only once the
         // loop is done.
         EXPECT_EQ(gop, g.I32());
         free(r);
       }},
      {KvL3FrameType_ShapeCombineMask, "ShapeCombineMask", 6,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t w = g.U32();
         int32_t k = g.I32(), x = g.I32(), y = g.I32();
         uint32_t p = g.U32();
         int32_t op = g.I32();
         KVL3WriteShapeCombineMask(o, w, k, x, y, p, op, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t w = g.U32(), gw, gp;
         int32_t k = g.I32(), x = g.I32(), y = g.I32(), gk, gx, gy, gop;
         // With no list in this frame, p and op can be drawn before the read like the others, in
         // the writer's order.
         uint32_t p = g.U32();
         int32_t op = g.I32();
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadShapeCombineMask(in, &gw, &gk, &gx, &gy, &gp, &gop, &err), 1);
         EXPECT_EQ(gw, w);
         EXPECT_EQ(gk, k);
         EXPECT_EQ(gx, x);
         EXPECT_EQ(gy, y);
         EXPECT_EQ(gp, p);
         EXPECT_EQ(gop, op);
       }},
  };
}

// A further window frame type joins the round trips by getting a row in WindowRows.
FRAMES_ROUND_TRIP_SUITE(WindowFrames, WindowRows());

// With an empty mask the body is 13 words and the mask word, 13 * 4 + 4 = 56 bytes. Nine words
// come before the depth (window, type, screen, parent, x, y, width, height, border), so its two
// copies stand at offsets 36 and 40. Class and visual follow, and the mask is at 52.
TEST(WindowFrameBodies, CreateWindowStoresTheDepthTwice) {
  KvL3_XSetWindowAttributes a{};
  std::string body = BodyOf([&](KvL3OutFile_struct* o, KvError* e) {
    KvL3WriteCreateWindow(o, 5, KvL3WindowType_Screen, 0, 1, 0, 0, 640, 480, 0, 24, InputOutput, 0, 0, &a, e);
  });
  ASSERT_EQ(body.size(), 13u * 4 + 4);
  EXPECT_EQ(body.substr(36, 8), B<int32_t>(24) + B<int32_t>(24));
  EXPECT_EQ(body.substr(52), B<uint32_t>(0));
}

// The attribute words do not follow the order of the mask bits: CWSaveUnder (0x400) is the higher
// bit but is stored before CWOverrideRedirect (0x200). A round trip would still pass if writer and
// reader were both changed to bit order, so the bytes are compared here. The values 1, 2 and 3
// differ so that a swap shows.
TEST(WindowFrameBodies, SaveUnderComesBeforeOverrideRedirectAndColormap) {
  KvL3_XSetWindowAttributes a{};
  a.save_under = 1;
  a.override_redirect = 2;
  a.colormap = 3;
  a.background_pixmap = ParentRelative;
  std::string body = BodyOf([&](KvL3OutFile_struct* o, KvError* e) {
    KvL3WriteChangeWindowAttributes(o, 9, CWSaveUnder | CWOverrideRedirect | CWColormap | CWBackPixmap, &a, e);
  });
  // 0x2601 is 0x2000 + 0x400 + 0x200 + 0x1: colormap, save under, override redirect and background
  // pixmap. The first word after the mask is ParentRelative, which is 1.
  EXPECT_EQ(Hex(body), Hex(B<uint32_t>(9) + B<uint32_t>(0x2601) + B<uint32_t>(1) + B<int32_t>(1) + B<int32_t>(2) +
                           B<uint32_t>(3)));
}

// With a count of 0 the writer accepts a null rectangle pointer. The count word is still stored,
// and op (3) follows it directly.
TEST(WindowFrameBodies, EmptyShapeRegion) {
  std::string body =
      BodyOf([](KvL3OutFile_struct* o, KvError* e) { KVL3WriteShapeCombineRegion(o, 4, 0, 1, 2, nullptr, 0, 3, e); });
  EXPECT_EQ(Hex(body), Hex(B<uint32_t>(4) + B<int32_t>(0) + B<int32_t>(1) + B<int32_t>(2) + B<int32_t>(0) +
                           B<int32_t>(3)));
}

// The same stored word, 0xffffffff, is read into an unsigned and a signed long: the pixel must be
// 4294967295 and the event mask -1. The pixel comes first in the body, as background_pixel
// precedes event_mask in the block.
TEST(WindowFrameReaders, EventMasksWidenWithSignPixelsWithout) {
  WithFrame(KvL3FrameType_ChangeWindowAttributes,
            B<uint32_t>(1) + B<uint32_t>(CWBackPixel | CWEventMask) + B<uint32_t>(0xffffffffu) + B<uint32_t>(0xffffffffu),
            [](KvL3InFile_struct* in) {
              uint32_t w;
              unsigned long mask;
              KvL3_XSetWindowAttributes a{};
              KvError err = nullptr;
              ASSERT_EQ(KvL3ReadChangeWindowAttributes(in, &w, &mask, &a, &err), 1);
              EXPECT_EQ(a.background_pixel, 4294967295UL);
              EXPECT_EQ(a.event_mask, -1L);
            });
}

// Two outcomes for short frames. ConfigureWindow without its values, or without its mask, still
// reads with result 1 and leaves the caller's variables as they were. Frames with a list fail with
// 0 and leave the array pointer null, so the caller has nothing to free.
TEST(WindowFrameReaders, FramesThatEndEarly) {
  WithFrame(KvL3FrameType_ConfigureWindow, B<uint32_t>(1) + B<uint32_t>(CWX | CWY), [](KvL3InFile_struct* in) {
    uint32_t w;
    unsigned long mask = 0;
    // Values other than zero, so that a reader which clears the members it cannot read would be
    // caught too.
    KvL3_XWindowChanges c = {11, 22, 0, 0, 0, 0, 0};
    KvError err = nullptr;
    EXPECT_EQ(KvL3ReadConfigureWindow(in, &w, &mask, &c, &err), 1);
    EXPECT_EQ(mask, 3u);
    EXPECT_EQ(c.x, 11);
    EXPECT_EQ(c.y, 22);
  });
  WithFrame(KvL3FrameType_ConfigureWindow, B<uint32_t>(1), [](KvL3InFile_struct* in) {
    uint32_t w;
    // The frame ends before the mask word, so this start value must survive the read. A caller
    // therefore has to set the mask beforehand if it wants to rely on it.
    unsigned long mask = 0x55;
    KvL3_XWindowChanges c{};
    KvError err = nullptr;
    EXPECT_EQ(KvL3ReadConfigureWindow(in, &w, &mask, &c, &err), 1);
    EXPECT_EQ(mask, 0x55u);
  });
  WithFrame(KvL3FrameType_RestackWindows, B<int32_t>(3) + B<uint32_t>(1) + B<uint32_t>(2),
            [](KvL3InFile_struct* in) {
              uint32_t* ids = nullptr;
              int32_t n;
              KvError err = nullptr;
              EXPECT_EQ(KvL3ReadRestackWindows(in, &ids, &n, &err), 0) << "the last ID is missing (the frame end pads a shorter cut to a word)";
              EXPECT_EQ(ids, nullptr);
            });
  // The count word itself is complete here; its value alone makes the read fail.
  WithFrame(KvL3FrameType_RestackWindows, B<int32_t>(-1), [](KvL3InFile_struct* in) {
    uint32_t* ids = nullptr;
    int32_t n;
    KvError err = nullptr;
    EXPECT_EQ(KvL3ReadRestackWindows(in, &ids, &n, &err), 0) << "a negative count has no meaning";
    EXPECT_EQ(ids, nullptr);
  });
  WithFrame(KvL3FrameType_ShapeCombineRegion, B<uint32_t>(1) + B<int32_t>(0) + B<int32_t>(0) + B<int32_t>(0) +
                                                  B<int32_t>(2) + std::string(8, '\1'),
            [](KvL3InFile_struct* in) {
              uint32_t w;
              int32_t k, x, y, n, op;
              XRectangle* r = nullptr;
              KvError err = nullptr;
              EXPECT_EQ(KvL3ReadShapeCombineRegion(in, &w, &k, &x, &y, &r, &n, &op, &err), 0) << "op is missing";
              EXPECT_EQ(r, nullptr);
            });
}

}  // namespace
