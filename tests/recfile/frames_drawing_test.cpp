// Drawing frames, the image-size rule, and image buffers that Xlib can put safely.
#include "FramesTestUtil.h"
// After gtest: Xlib defines None.
#include <X11/Xutil.h>

using namespace frames_test;

namespace {

// Tests drawing and image frames from several sides. Row builders serve frames of the same shape:
// they take a writer and a reader function and return lambdas that draw the same values from
// Gen(v), so both must draw in the same order. kImages lists image shapes with sizes computed by
// hand and serves both the round trip of image frames and the test of the size function. Further
// tests feed the readers older, shortened or contradictory bodies, and the last one passes their
// image buffers to Xlib on a running server.
XPoint PointOf(Gen& g) { return {g.I16(), g.I16()}; }
XSegment SegmentOf(Gen& g) {
  XSegment s;
  s.x1 = g.I16();
  s.y1 = g.I16();
  s.x2 = g.I16();
  s.y2 = g.I16();
  return s;
}
// The draws follow the field types of XArc: width and height are unsigned 16-bit, the position and
// the angles signed.
XArc ArcOf(Gen& g) {
  XArc a;
  a.x = g.I16();
  a.y = g.I16();
  a.width = g.U16();
  a.height = g.U16();
  a.angle1 = g.I16();
  a.angle2 = g.I16();
  return a;
}
// Initializers inside braces run from left to right, so byte1 gets the first draw. Function
// arguments in parentheses would have no such fixed order.
XChar2b CharOf(Gen& g) { return {g.U8(), g.U8()}; }

// The Xlib structs have no operator==. ArrayRow calls Same on its element type, so a new type
// needs an overload here besides its make function.
bool Same(const XPoint& a, const XPoint& b) { return a.x == b.x && a.y == b.y; }
bool Same(const XSegment& a, const XSegment& b) { return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2; }
bool Same(const XRectangle& a, const XRectangle& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
bool Same(const XArc& a, const XArc& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.angle1 == b.angle1 &&
         a.angle2 == b.angle2;
}
bool Same(const XChar2b& a, const XChar2b& b) { return a.byte1 == b.byte1 && a.byte2 == b.byte2; }

// drawable, gc, count, elements: the writer and reader of one such frame.
template <typename T>
Row ArrayRow(uint32_t code, const char* name, T (*make)(Gen&),
             void (*w)(KvL3OutFile_struct*, uint32_t, uint32_t, const T*, int32_t, KvError*),
             int (*r)(KvL3InFile_struct*, uint32_t*, uint32_t*, T**, int32_t*, KvError*)) {
  // The lambdas capture the function pointers by value because they run after ArrayRow has
  // returned.
  return {code, name, 4,
          [make, w](KvL3OutFile_struct* o, int v, KvError* e) {
            Gen g(v);
            uint32_t d = g.U32(), gc = g.U32();
            int32_t n = g.Count();
            std::vector<T> items;
            // The elements are drawn after the count. With n = 0 the vector stays empty, and
            // data() may then be null.
            for (int32_t i = 0; i < n; ++i) items.push_back(make(g));
            w(o, d, gc, items.data(), n, e);
          },
          [make, r](KvL3InFile_struct* in, int v, uint32_t) {
            Gen g(v);
            uint32_t d = g.U32(), gc = g.U32(), gd, ggc;
            int32_t n = g.Count(), gn;
            T* items = nullptr;
            KvError err = nullptr;
            ASSERT_EQ(r(in, &gd, &ggc, &items, &gn, &err), 1);
            EXPECT_EQ(gd, d);
            EXPECT_EQ(ggc, gc);
            // Has to stop on a mismatch, since the loop below indexes items up to n.
            ASSERT_EQ(gn, n);
            // The expected elements are made during the comparison: g now stands right behind the
            // count, where the write lambda began to draw its items.
            for (int32_t i = 0; i < n; ++i) ASSERT_TRUE(Same(items[i], make(g))) << "element " << i;
            free(items);
          }};
}

// Separate from ArrayRow because these functions take one more value, the mode, after the count.
Row PointsRow(uint32_t code, const char* name,
              void (*w)(KvL3OutFile_struct*, uint32_t, uint32_t, const XPoint*, int32_t, int32_t, KvError*),
              int (*r)(KvL3InFile_struct*, uint32_t*, uint32_t*, XPoint**, int32_t*, int32_t*, KvError*)) {
  return {code, name, 4,
          [w](KvL3OutFile_struct* o, int v, KvError* e) {
            Gen g(v);
            uint32_t d = g.U32(), gc = g.U32();
            // The mode is drawn before the points, so the read lambda must also take it from g
            // before its loop.
            int32_t n = g.Count(), mode = g.I32();
            std::vector<XPoint> p;
            for (int32_t i = 0; i < n; ++i) p.push_back(PointOf(g));
            w(o, d, gc, p.data(), n, mode, e);
          },
          [r](KvL3InFile_struct* in, int v, uint32_t) {
            Gen g(v);
            uint32_t d = g.U32(), gc = g.U32(), gd, ggc;
            int32_t n = g.Count(), mode = g.I32(), gn, gmode;
            XPoint* p = nullptr;
            KvError err = nullptr;
            ASSERT_EQ(r(in, &gd, &ggc, &p, &gn, &gmode, &err), 1);
            EXPECT_EQ(gd, d);
            EXPECT_EQ(ggc, gc);
            EXPECT_EQ(gmode, mode);
            ASSERT_EQ(gn, n);
            for (int32_t i = 0; i < n; ++i) ASSERT_TRUE(Same(p[i], PointOf(g)));
            free(p);
          }};
}

Row TextRow(uint32_t code, const char* name,
            void (*w)(KvL3OutFile_struct*, uint32_t, uint32_t, int32_t, int32_t, const char*, int32_t, KvError*),
            int (*r)(KvL3InFile_struct*, uint32_t*, uint32_t*, int32_t*, int32_t*, char**, int32_t*, KvError*)) {
  return {code, name, 8,
          [w](KvL3OutFile_struct* o, int v, KvError* e) {
            Gen g(v);
            uint32_t d = g.U32(), gc = g.U32();
            int32_t x = g.I32(), y = g.I32();
            const char* s = g.Str();
            // A null string goes in with length 0 and is expected back as an empty text, so this
            // frame does not tell null from empty, unlike the font name in GeneralFontData.
            w(o, d, gc, x, y, s, s ? static_cast<int32_t>(strlen(s)) : 0, e);
          },
          [r](KvL3InFile_struct* in, int v, uint32_t) {
            Gen g(v);
            uint32_t d = g.U32(), gc = g.U32(), gd, ggc;
            int32_t x = g.I32(), y = g.I32(), gx, gy, glen;
            const char* s = g.Str();
            char* text = nullptr;
            KvError err = nullptr;
            ASSERT_EQ(r(in, &gd, &ggc, &gx, &gy, &text, &glen, &err), 1);
            EXPECT_EQ(gd, d);
            EXPECT_EQ(ggc, gc);
            EXPECT_EQ(gx, x);
            EXPECT_EQ(gy, y);
            // The string is built from the returned length, so a wrong glen fails even if the
            // bytes themselves are right.
            EXPECT_EQ(std::string(text, glen), std::string(s ? s : ""));
            free(text);
          }};
}

Row Text16Row(uint32_t code, const char* name,
              void (*w)(KvL3OutFile_struct*, uint32_t, uint32_t, int32_t, int32_t, const XChar2b*, int32_t, KvError*),
              int (*r)(KvL3InFile_struct*, uint32_t*, uint32_t*, int32_t*, int32_t*, XChar2b**, int32_t*, KvError*)) {
  return {code, name, 4,
          [w](KvL3OutFile_struct* o, int v, KvError* e) {
            Gen g(v);
            uint32_t d = g.U32(), gc = g.U32();
            // n counts characters and not bytes: 3 characters are 6 bytes of XChar2b.
            int32_t x = g.I32(), y = g.I32(), n = g.Count();
            std::vector<XChar2b> c;
            for (int32_t i = 0; i < n; ++i) c.push_back(CharOf(g));
            w(o, d, gc, x, y, c.data(), n, e);
          },
          [r](KvL3InFile_struct* in, int v, uint32_t) {
            Gen g(v);
            uint32_t d = g.U32(), gc = g.U32(), gd, ggc;
            int32_t x = g.I32(), y = g.I32(), n = g.Count(), gx, gy, gn;
            XChar2b* c = nullptr;
            KvError err = nullptr;
            ASSERT_EQ(r(in, &gd, &ggc, &gx, &gy, &c, &gn, &err), 1);
            EXPECT_EQ(gd, d);
            EXPECT_EQ(ggc, gc);
            EXPECT_EQ(gx, x);
            EXPECT_EQ(gy, y);
            ASSERT_EQ(gn, n);
            for (int32_t i = 0; i < n; ++i) ASSERT_TRUE(Same(c[i], CharOf(g)));
            free(c);
          }};
}

// An image shape with the size expected for it. For 10 x 2 pixels of depth 24 and pad 32, a line
// of 240 bits rounds up to 256, or 32 bytes, and two lines make 64. XYPixmap repeats its lines for
// each plane: 24 bits round up to 4 bytes, times 3 lines, times depth 2, is 24.
struct ImageCase {
  // The offset counts pixels, not bytes: 3 at depth 8 skips 3 bytes, 1 at depth 24 also skips 3, 8
  // at depth 1 skips one, and 5 at depth 1 skips none.
  int32_t depth, format, offset;
  uint32_t width, height;
  // bpl is the line length in bytes, with 0 meaning that it follows from the other values. The 5 x
  // 4 case of depth 16 sets it to 12, which gives 48; derived from 80 bits it would be 10 per line
  // and 40 in total.
  int32_t pad, bpl;
  // count is the number of stored bytes, which begin byte_offset bytes into the data. For the
  // XYBitmap with offset 8, 5 lines of 4 bytes are 20, less the one skipped byte is 19.
  int64_t count, byte_offset;
};

// The stored sizes, worked out by hand from the rule.
const ImageCase kImages[] = {
    {24, ZPixmap, 0, 10, 2, 32, 0, 64, 0},   {2, XYPixmap, 0, 24, 3, 32, 0, 24, 0},
    {1, XYBitmap, 8, 24, 5, 32, 0, 19, 1},   {8, ZPixmap, 3, 7, 3, 8, 0, 21, 3},
    {16, ZPixmap, 0, 5, 4, 16, 12, 48, 0},   {32, ZPixmap, 0, 0, 0, 32, 0, 0, 0},
    {1, XYBitmap, 5, 3, 2, 8, 0, 2, 0},      {24, ZPixmap, 1, 3, 1, 32, 0, 9, 3},
};

// A byte depends only on its index, so strings of different lengths agree where they overlap and
// can be compared through substr. The first three bytes are 0x7c, 14 and 27, none of them zero,
// which matters where skipped leading bytes must come back as zeros.
std::string ImageBytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 5 == 0 ? 0x7c : i * 13 + 1);
  return s;
}

std::vector<Row> DrawingRows() {
  return {
      PointsRow(KvL3FrameType_DrawPoints, "DrawPoints", KvL3WriteDrawPoints, KvL3ReadDrawPoints),
      PointsRow(KvL3FrameType_DrawLines, "DrawLines", KvL3WriteDrawLines, KvL3ReadDrawLines),
      ArrayRow<XSegment>(KvL3FrameType_DrawSegments, "DrawSegments", SegmentOf, KvL3WriteDrawSegments,
                         KvL3ReadDrawSegments),
      ArrayRow<XRectangle>(KvL3FrameType_DrawRectangles, "DrawRectangles", RectOf, KvL3WriteDrawRectangles,
                           KvL3ReadDrawRectangles),
      ArrayRow<XArc>(KvL3FrameType_DrawArcs, "DrawArcs", ArcOf, KvL3WriteDrawArcs, KvL3ReadDrawArcs),
      {KvL3FrameType_FillPolygon, "FillPolygon", 4,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t d = g.U32(), gc = g.U32();
         // Shape and mode are drawn between the count and the points, and the read lambda has to
         // repeat that order.
         int32_t n = g.Count(), shape = g.I32(), mode = g.I32();
         std::vector<XPoint> p;
         for (int32_t i = 0; i < n; ++i) p.push_back(PointOf(g));
         KvL3WriteFillPolygon(o, d, gc, p.data(), n, shape, mode, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t d = g.U32(), gc = g.U32(), gd, ggc;
         int32_t n = g.Count(), shape = g.I32(), mode = g.I32(), gn, gshape, gmode;
         XPoint* p = nullptr;
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadFillPolygon(in, &gd, &ggc, &p, &gn, &gshape, &gmode, &err), 1);
         EXPECT_EQ(gd, d);
         EXPECT_EQ(ggc, gc);
         EXPECT_EQ(gshape, shape);
         EXPECT_EQ(gmode, mode);
         ASSERT_EQ(gn, n);
         for (int32_t i = 0; i < n; ++i) ASSERT_TRUE(Same(p[i], PointOf(g)));
         free(p);
       }},
      ArrayRow<XRectangle>(KvL3FrameType_FillRectangles, "FillRectangles", RectOf, KvL3WriteFillRectangles,
                           KvL3ReadFillRectangles),
      ArrayRow<XArc>(KvL3FrameType_FillArcs, "FillArcs", ArcOf, KvL3WriteFillArcs, KvL3ReadFillArcs),
      TextRow(KvL3FrameType_DrawString, "DrawString", KvL3WriteDrawString, KvL3ReadDrawString),
      Text16Row(KvL3FrameType_DrawString16, "DrawString16", KvL3WriteDrawString16, KvL3ReadDrawString16),
      TextRow(KvL3FrameType_DrawImageString, "DrawImageString", KvL3WriteDrawImageString, KvL3ReadDrawImageString),
      Text16Row(KvL3FrameType_DrawImageString16, "DrawImageString16", KvL3WriteDrawImageString16,
                KvL3ReadDrawImageString16),
      {KvL3FrameType_CopyPlane, "CopyPlane", 6,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         // Nine 32-bit fields in parameter order: three ids, source x and y, width and height,
         // destination x and y. The coordinates are drawn unsigned and cast, so a large draw goes
         // in as a negative coordinate.
         uint32_t f[9];
         for (uint32_t& x : f) x = g.U32();
         unsigned long plane = g.Pixel();
         KvL3WriteCopyPlane(o, f[0], f[1], f[2], static_cast<int32_t>(f[3]), static_cast<int32_t>(f[4]), f[5], f[6],
                            static_cast<int32_t>(f[7]), static_cast<int32_t>(f[8]), plane, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t f[9];
         for (uint32_t& x : f) x = g.U32();
         unsigned long plane = g.Pixel(), gplane;
         uint32_t s, d, gc, w, h;
         int32_t sx, sy, dx, dy;
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadCopyPlane(in, &s, &d, &gc, &sx, &sy, &w, &h, &dx, &dy, &gplane, &err), 1);
         // Puts the outputs back into the order of f, so that one loop can check them and name the
         // index that differs.
         uint32_t got[9] = {s, d, gc, static_cast<uint32_t>(sx), static_cast<uint32_t>(sy), w, h,
                            static_cast<uint32_t>(dx), static_cast<uint32_t>(dy)};
         for (int i = 0; i < 9; ++i) EXPECT_EQ(got[i], f[i]) << "field " << i;
         // The plane mask is an unsigned long, and its low 32 bits are what survives the frame.
         EXPECT_EQ(gplane, Low32(plane));
       }},
      {KvL3FrameType_CopyArea, "CopyArea", 6,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t f[9];
         for (uint32_t& x : f) x = g.U32();
         // Takes the same nine fields as CopyPlane, without the plane mask.
         KvL3WriteCopyArea(o, f[0], f[1], f[2], static_cast<int32_t>(f[3]), static_cast<int32_t>(f[4]), f[5], f[6],
                           static_cast<int32_t>(f[7]), static_cast<int32_t>(f[8]), e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t f[9];
         for (uint32_t& x : f) x = g.U32();
         uint32_t s, d, gc, w, h;
         int32_t sx, sy, dx, dy;
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadCopyArea(in, &s, &d, &gc, &sx, &sy, &w, &h, &dx, &dy, &err), 1);
         uint32_t got[9] = {s, d, gc, static_cast<uint32_t>(sx), static_cast<uint32_t>(sy), w, h,
                            static_cast<uint32_t>(dx), static_cast<uint32_t>(dy)};
         for (int i = 0; i < 9; ++i) EXPECT_EQ(got[i], f[i]) << "field " << i;
       }},
      {KvL3FrameType_ClearArea, "ClearArea", 6,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t f[6];
         for (uint32_t& x : f) x = g.U32();
         KvL3WriteClearArea(o, f[0], static_cast<int32_t>(f[1]), static_cast<int32_t>(f[2]), f[3], f[4], f[5], e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t f[6];
         for (uint32_t& x : f) x = g.U32();
         uint32_t w, width, height, ex;
         int32_t x, y;
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadClearArea(in, &w, &x, &y, &width, &height, &ex, &err), 1);
         uint32_t got[6] = {w, static_cast<uint32_t>(x), static_cast<uint32_t>(y), width, height, ex};
         for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], f[i]) << "field " << i;
       }},
      {KvL3FrameType_CreateAndPutImage, "CreateAndPutImage", 8,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         // v indexes kImages directly, so the 8 in this row must not exceed the number of entries
         // there.
         const ImageCase& c = kImages[v];
         Gen g(v);
         uint32_t vis = g.U32(), d = g.U32(), gc = g.U32();
         int32_t bo = g.I32(), bbo = g.I32(), dx = g.I32(), dy = g.I32();
         // The buffer includes the bytes to be skipped, because the writer is given its start and
         // applies the offset itself.
         std::string data = ImageBytes(static_cast<size_t>(c.byte_offset + c.count));
         KvL3WriteCreateAndPutImage(o, vis, d, gc, c.depth, c.format, c.offset, data.data(), c.width, c.height, c.pad,
                                    c.bpl, bo, bbo, dx, dy, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t type) {
         const ImageCase& c = kImages[v];
         Gen g(v);
         uint32_t vis = g.U32(), d = g.U32(), gc = g.U32();
         int32_t bo = g.I32(), bbo = g.I32(), dx = g.I32(), dy = g.I32();
         uint32_t gvis, gd, ggc, gw, gh;
         // has starts at -1, so the check for 1 shows that the reader set it.
         int32_t depth, format, offset, pad, bpl, has = -1, gbo, gbbo, gdx, gdy;
         char* data = nullptr;
         KvError err = nullptr;
         // The type is passed on because this reader decodes several image frame types;
         // OlderImageForms uses it with two others.
         ASSERT_EQ(KvL3ReadCreateAndPutImage(in, type, &gvis, &gd, &ggc, &depth, &format, &offset, &data, &gw, &gh, &pad,
                                             &bpl, &has, &gbo, &gbbo, &gdx, &gdy, &err),
                   1);
         EXPECT_EQ(gvis, vis);
         EXPECT_EQ(gd, d);
         EXPECT_EQ(ggc, gc);
         EXPECT_EQ(depth, c.depth);
         EXPECT_EQ(format, c.format);
         EXPECT_EQ(offset, c.offset);
         EXPECT_EQ(gw, c.width);
         EXPECT_EQ(gh, c.height);
         EXPECT_EQ(pad, c.pad);
         EXPECT_EQ(bpl, c.bpl);
         EXPECT_EQ(has, 1);
         EXPECT_EQ(gbo, bo);
         EXPECT_EQ(gbbo, bbo);
         EXPECT_EQ(gdx, dx);
         EXPECT_EQ(gdy, dy);
         std::string want = ImageBytes(static_cast<size_t>(c.byte_offset + c.count));
         // The skipped bytes are in the buffer, so the offset still fits the data, but they are
         // not in the frame. They come back as zeros although the source had other values there.
         EXPECT_EQ(std::string(data, c.byte_offset), std::string(c.byte_offset, '\0'));
         EXPECT_EQ(Hex(std::string(data + c.byte_offset, c.count)), Hex(want.substr(c.byte_offset)));
         free(data);
       }},
      {KvL3FrameType_CreateAndPutImage_KsImgCompress, "CreateAndPutImage_KsImgCompress", 6,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t f[9];
         for (uint32_t& x : f) x = g.U32();
         KvL3WriteCreateAndPutImage_KsImgCompress(o, f[0], f[1], f[2], f[3], f[4], f[5], f[6],
                                                  static_cast<int32_t>(f[7]), static_cast<int32_t>(f[8]), e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t f[9];
         for (uint32_t& x : f) x = g.U32();
         uint32_t got[9];
         KvError err = nullptr;
         // The last two outputs are int32_t. The aliasing rules let a uint32_t be accessed through
         // its signed counterpart, so got[7] and got[8] can be filled in place.
         ASSERT_EQ(KvL3ReadCreateAndPutImage_KsImgCompress(in, &got[0], &got[1], &got[2], &got[3], &got[4], &got[5],
                                                           &got[6], reinterpret_cast<int32_t*>(&got[7]),
                                                           reinterpret_cast<int32_t*>(&got[8]), &err),
                   1);
         for (int i = 0; i < 9; ++i) EXPECT_EQ(got[i], f[i]) << "field " << i;
       }},
  };
}

FRAMES_ROUND_TRIP_SUITE(DrawingFrames, DrawingRows());

TEST(ImageSizeRule, TableOfHandWorkedCases) {
  // These are the shapes that the CreateAndPutImage row sends through a frame. If both tests fail,
  // start with the size function.
  for (const ImageCase& c : kImages) {
    int64_t byte_offset = -1;
    EXPECT_EQ(KvL3ComputeSizeAndByteOffsetOfImage(c.depth, c.format, c.width, c.height, c.pad, c.bpl, c.offset,
                                                  &byte_offset),
              c.count)
        << "depth " << c.depth << " format " << c.format << " " << c.width << "x" << c.height;
    EXPECT_EQ(byte_offset, c.byte_offset);
  }
  int64_t off = -1;
  // 7 is none of the three Xlib formats. Such an image is sized as one byte, and the offset is set
  // to 0.
  EXPECT_EQ(KvL3ComputeSizeAndByteOffsetOfImage(8, 7, 10, 10, 32, 0, 0, &off), 1) << "unknown format";
  EXPECT_EQ(off, 0);
  // Without a pad there is nothing to round a line up to, and a bpl of 0 gives no length either,
  // so the size is 0.
  EXPECT_EQ(KvL3ComputeSizeAndByteOffsetOfImage(8, ZPixmap, 10, 10, 0, 0, 0, &off), 0) << "no pad, no line length";
  // A line of 2^32 - 1 bits rounds up to 2^29 bytes; times nearly 2^32 lines and 32 planes this is
  // about 2^66, beyond int64_t.
  EXPECT_EQ(KvL3ComputeSizeAndByteOffsetOfImage(32, XYPixmap, 0xffffffffu, 0xffffffffu, 32, 0, 0, &off), INT64_MAX)
      << "sizes that do not fit 64 bits are capped, not wrapped";
}

TEST(DrawingFrameBodies, DocumentedLayouts) {
  // A null array goes with count 0. The 16 bytes are drawable, gc, count and mode.
  std::string body = BodyOf([](KvL3OutFile_struct* o, KvError* e) { KvL3WriteDrawPoints(o, 1, 2, nullptr, 0, 1, e); });
  EXPECT_EQ(body.size(), 16u);
  XChar2b c = {0x12, 0x34};
  body = BodyOf([&](KvL3OutFile_struct* o, KvError* e) { KvL3WriteDrawString16(o, 1, 2, 3, 4, &c, 1, e); });
  // Five 32-bit fields (drawable, gc, x, y, count) take the first 20 bytes. Then byte1 comes
  // before byte2.
  EXPECT_EQ(body.substr(20, 2), "\x12\x34");
  body = BodyOf([](KvL3OutFile_struct* o, KvError* e) { KvL3WriteCopyPlane(o, 1, 2, 3, 0, 0, 1, 1, 0, 0, 0x180000001UL, e); });
  // Nine 32-bit fields take 36 bytes. The substr runs to the end of the body, so this also shows
  // that the plane comes last and has 4 bytes; bit 32 of 0x180000001 is gone.
  EXPECT_EQ(body.substr(36), B<uint32_t>(0x80000001u));
}

// The frame body of an image written with the 0x12236 writer, minus the two orders.
std::string OlderImageBody(int32_t offset) {
  // 64 bytes are more than enough: 5 lines of 24 bits with pad 32 need 20.
  std::string data = ImageBytes(64);
  std::string body = BodyOf([&](KvL3OutFile_struct* o, KvError* e) {
    KvL3WriteCreateAndPutImage(o, 1, 2, 3, 1, XYBitmap, offset, data.data(), 24, 5, 32, 0, 1, 1, 7, 8, e);
  });
  // Ten 32-bit fields, from the visual to the bytes per line, fill the first 40 bytes. The two
  // orders take bytes 40 to 47, and dx, dy and the pixels start at 48.
  return body.substr(0, 40) + body.substr(48);
}

TEST(DrawingFrameReaders, OlderImageForms) {
  WithFrame(KvL3FrameType_CreateAndPutImage_WithoutOrders, OlderImageBody(8), [](KvL3InFile_struct* in) {
    uint32_t vis, d, gc, w, h;
    // bo and bbo start at arbitrary values so that the checks can show that the reader leaves them
    // alone when the frame has no orders. A has of 0 tells the caller so.
    int32_t depth, format, offset, pad, bpl, has = -1, bo = 55, bbo = 66, dx, dy;
    char* data = nullptr;
    KvError err = nullptr;
    ASSERT_EQ(KvL3ReadCreateAndPutImage(in, KvL3FrameType_CreateAndPutImage_WithoutOrders, &vis, &d, &gc, &depth,
                                        &format, &offset, &data, &w, &h, &pad, &bpl, &has, &bo, &bbo, &dx, &dy, &err),
              1);
    EXPECT_EQ(has, 0);
    EXPECT_EQ(bo, 55);
    EXPECT_EQ(bbo, 66);
    EXPECT_EQ(dx, 7);
    EXPECT_EQ(dy, 8);
    EXPECT_EQ(data[0], 0);
    // Offset 8 at depth 1 is one byte, so data[0] is filler and the 4 * 5 - 1 = 19 stored bytes
    // follow it. They are bytes 1 to 19 of the source.
    EXPECT_EQ(Hex(std::string(data + 1, 19)), Hex(ImageBytes(64).substr(1, 19)));
    free(data);
  });
  WithFrame(KvL3FrameType_CreateAndPutImage_OffsetIsByteOffset, OlderImageBody(3), [](KvL3InFile_struct* in) {
    uint32_t vis, d, gc, w, h;
    int32_t depth, format, offset, pad, bpl, has, bo, bbo, dx, dy;
    char* data = nullptr;
    KvError err = nullptr;
    ASSERT_EQ(KvL3ReadCreateAndPutImage(in, KvL3FrameType_CreateAndPutImage_OffsetIsByteOffset, &vis, &d, &gc, &depth,
                                        &format, &offset, &data, &w, &h, &pad, &bpl, &has, &bo, &bbo, &dx, &dy, &err),
              1);
    // The body was written with an offset of 3 pixels, less than one byte at depth 1. Under this
    // type the same 3 counts bytes, so three zero bytes come ahead of the pixels.
    EXPECT_EQ(std::string(data, 3), std::string(3, '\0'));
    free(data);
  });
}

TEST(DrawingFrameReaders, FramesThatEndEarly) {
  // FillArcs that ends in the middle of its third arc.
  std::string arcs = B<uint32_t>(1) + B<uint32_t>(2) + B<int32_t>(3) + std::string(12, '\1') + std::string(12, '\2') +
                     std::string(4, '\3');
  WithFrame(KvL3FrameType_FillArcs, arcs, [](KvL3InFile_struct* in) {
    uint32_t d, gc;
    XArc* a = nullptr;
    int32_t n;
    KvError err = nullptr;
    ASSERT_EQ(KvL3ReadFillArcs(in, &d, &gc, &a, &n, &err), 1);
    // An arc is six 16-bit fields, 12 bytes, so the body has two arcs and 4 bytes of a third. The
    // read still succeeds and keeps the count at 3. The repeated fill bytes give the same expected
    // values in either byte order.
    ASSERT_EQ(n, 3);
    EXPECT_EQ(a[0].x, 0x0101);
    EXPECT_EQ(a[1].angle2, 0x0202);
    free(a);
  });
  // DrawString whose text is 2 bytes short.
  WithFrame(KvL3FrameType_DrawString, B<uint32_t>(1) + B<uint32_t>(2) + B<int32_t>(0) + B<int32_t>(0) + B<int32_t>(10) +
                                          "abcdefgh",
            [](KvL3InFile_struct* in) {
              uint32_t d, gc;
              int32_t x, y, n;
              char* text = nullptr;
              KvError err = nullptr;
              // Text is handled more strictly than arrays: 8 bytes where 10 were promised fail the
              // read, and there is no buffer to free.
              EXPECT_EQ(KvL3ReadDrawString(in, &d, &gc, &x, &y, &text, &n, &err), 0);
              EXPECT_EQ(text, nullptr);
            });
  // A negative count: one element, nothing read.
  WithFrame(KvL3FrameType_DrawSegments, B<uint32_t>(1) + B<uint32_t>(2) + B<int32_t>(-3) + std::string(8, '\7'),
            [](KvL3InFile_struct* in) {
              uint32_t d, gc;
              XSegment* s = nullptr;
              int32_t n;
              KvError err = nullptr;
              ASSERT_EQ(KvL3ReadDrawSegments(in, &d, &gc, &s, &n, &err), 1);
              // The stored count is handed back unchanged, so a caller must not use it as a size
              // without checking its sign. The block is non-null all the same and has to be freed.
              EXPECT_EQ(n, -3);
              ASSERT_NE(s, nullptr);
              free(s);
            });
  // Two billion points promised, two stored: the count shrinks to what came.
  WithFrame(KvL3FrameType_DrawPoints, B<uint32_t>(1) + B<uint32_t>(2) + B<int32_t>(INT32_MAX) + B<int32_t>(0) +
                                          std::string(8, '\5'),
            [](KvL3InFile_struct* in) {
              uint32_t d, gc;
              XPoint* p = nullptr;
              int32_t n, mode;
              KvError err = nullptr;
              ASSERT_EQ(KvL3ReadDrawPoints(in, &d, &gc, &p, &n, &mode, &err), 1);
              // 8 bytes are two points of 4 bytes each. The arcs above kept their count because
              // the third one had at least begun.
              EXPECT_EQ(n, 2);
              free(p);
            });
}

TEST(DrawingFrameReaders, ImagesTheRuleCannotSizeAreRefused) {
  // Each pair spoils one input: format 7 comes with a usable pad, and ZPixmap comes with pad 0
  // while the bytes per line are 0 too.
  for (auto [format, pad] : {std::pair{7, 32}, std::pair{ZPixmap, 0}}) {
    std::string body;
    // In order: visual, drawable, gc, depth 8, format, offset, 4 x 4 pixels, pad, bytes per line,
    // the two orders, dx and dy.
    for (uint32_t v : {1u, 2u, 3u, 8u, static_cast<uint32_t>(format), 0u, 4u, 4u, static_cast<uint32_t>(pad), 0u, 0u,
                       0u, 0u, 0u})
      body += B<uint32_t>(v);
    WithFrame(KvL3FrameType_CreateAndPutImage, body + "abcd", [](KvL3InFile_struct* in) {
      uint32_t vis, d, gc, w, h;
      int32_t depth, format, offset, pad, bpl, has, bo, bbo, dx, dy;
      char* data = nullptr;
      KvError err = nullptr;
      // The size function answers 1 for an unknown format, so this refusal cannot rest on a size
      // of 0 alone.
      EXPECT_EQ(KvL3ReadCreateAndPutImage(in, KvL3FrameType_CreateAndPutImage, &vis, &d, &gc, &depth, &format, &offset,
                                          &data, &w, &h, &pad, &bpl, &has, &bo, &bbo, &dx, &dy, &err),
                0);
      EXPECT_EQ(data, nullptr);
    });
  }
}

// A player hands the image bytes to Xlib's XCreateImage and XPutImage, which may read
// more than the stored count (more bits per pixel than the depth, the offset counted
// into each line). On a real server, the buffer the reader hands out covers it.
TEST(DrawingFrameReaders, ImageBuffersCoverWhatXPutImageReads) {
  // Declared before the connection and alive until the test returns, so the server object still
  // exists when XCloseDisplay runs.
  krel_test::Xvfb xvfb("640x480x24");
  Display* dpy = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(dpy, nullptr);
  int screen = DefaultScreen(dpy);
  Window root = RootWindow(dpy, screen);
  struct Case {
    int32_t depth, format, offset;
    uint32_t width, height;
    int32_t pad;
  };
  // The cases mix the three formats with pads of 8, 16 and 32. The offsets 13, 3 and 5 do not fall
  // on a byte at one bit per pixel.
  const Case cases[] = {{24, ZPixmap, 0, 10, 2, 32},  {24, ZPixmap, 0, 33, 7, 8},    {1, XYBitmap, 8, 24, 5, 32},
                        {1, XYBitmap, 13, 50, 3, 8},  {24, XYPixmap, 3, 17, 4, 32}, {1, ZPixmap, 5, 30, 2, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.depth) + " format " + std::to_string(c.format));
    int64_t off = 0;
    int64_t count = KvL3ComputeSizeAndByteOffsetOfImage(c.depth, c.format, c.width, c.height, c.pad, 0, c.offset, &off);
    // The source needs off bytes ahead of the counted ones, since the writer skips that many.
    std::string stored = ImageBytes(static_cast<size_t>(off + count));
    std::string body = BodyOf([&](KvL3OutFile_struct* o, KvError* e) {
      KvL3WriteCreateAndPutImage(o, 0, 1, 2, c.depth, c.format, c.offset, stored.data(), c.width, c.height, c.pad, 0,
                                 LSBFirst, MSBFirst, 0, 0, e);
    });
    WithFrame(KvL3FrameType_CreateAndPutImage, body, [&](KvL3InFile_struct* in) {
      uint32_t vis, d, gc, w, h;
      int32_t depth, format, offset, pad, bpl, has, bo, bbo, dx, dy;
      char* data = nullptr;
      KvError err = nullptr;
      ASSERT_EQ(KvL3ReadCreateAndPutImage(in, KvL3FrameType_CreateAndPutImage, &vis, &d, &gc, &depth, &format, &offset,
                                          &data, &w, &h, &pad, &bpl, &has, &bo, &bbo, &dx, &dy, &err),
                1);
      // With bpl 0, XCreateImage works out the line length itself, for ZPixmap from the server's
      // bits per pixel. 10 x 2 pixels of depth 24 are stored as 64 bytes, but at 32 bits per pixel
      // Xlib reads 40 per line, 80 in total.
      XImage* img = XCreateImage(dpy, DefaultVisual(dpy, screen), static_cast<unsigned>(depth), format, offset, data,
                                 w, h, pad, bpl);
      ASSERT_NE(img, nullptr);
      // XYPixmap has a full set of lines for each plane, so 4 lines at depth 24 count as 96.
      int64_t lines = format == XYPixmap ? static_cast<int64_t>(h) * depth : h;
      // The byte count may exceed what Xlib uses but must not fall below it.
      EXPECT_GE(KvL3XlibImageByteCount(depth, format, w, h, pad, bpl, offset),
                static_cast<int64_t>(img->bytes_per_line) * lines);
      // Under the address sanitizer, an over-read of the buffer here fails the test.
      Pixmap pm = XCreatePixmap(dpy, root, w, h, static_cast<unsigned>(depth));
      // A GC can be used only with drawables of the depth it was made for. The cases include depth
      // 1, so it is created from the pixmap and not from the root window.
      GC xgc = XCreateGC(dpy, pm, 0, nullptr);
      XPutImage(dpy, pm, xgc, img, 0, 0, 0, 0, w, h);
      // Waits until the server has handled the requests, so a protocol error is raised within the
      // case that caused it.
      XSync(dpy, False);
      XFreeGC(dpy, xgc);
      XFreePixmap(dpy, pm);
      // The bytes came from the reader and are freed below. Clearing the pointer makes
      // XDestroyImage free the struct alone; otherwise they would be freed twice.
      img->data = nullptr;
      XDestroyImage(img);
      free(data);
    });
  }
  XCloseDisplay(dpy);
}

}  // namespace
