// GC objects: what ChangeGC and CopyGC do to the stored values and masks and which
// frames they write, depending on whether source and destination are described.
#include <functional>

#include "XlibTestSupport.h"

namespace xlib_test {
namespace {

using GCTest = XlibTest;

// The frames of a file without the root window's description.
std::vector<uint32_t> GCFrames(const Recording& rec) {
  std::vector<uint32_t> t = rec.Types();
  std::erase(t, static_cast<uint32_t>(KvL3FrameType_DefaultRootWindow));
  return t;
}

// Sets just the two colours on top of the constructor's defaults; callers fill in line_width
// themselves. A value counts only if its bit is in the mask passed along with it.
KvXlib_XGCValues Values(unsigned long fg, unsigned long bg) {
  KvXlib_XGCValues v;
  KvXlib_XGCValues_Constructor(&v);
  v.foreground = fg;
  v.background = bg;
  return v;
}

// One row of the table: how both GCs are made, what is done to them, and what the destination
// object and the file must show afterwards.
struct Case {
  const char* name;
  unsigned long srcMask;  // values the source GC is made with
  // Whether the GC is already described in a recording when the operation runs, which decides the
  // kind of frame written.
  bool srcWritten;
  unsigned long dstMask;
  bool dstWritten;
  // The operation under test, on (source, destination).
  std::function<void(Display*, KvXlibGC, KvXlibGC)> op;
  // Bits stored on the destination object. They can differ from the frame's mask: when the source
  // lacks the background, a copy of FG | BG leaves just FG here while the CopyGC frame still names
  // both.
  unsigned long wantDstMask;
  std::vector<uint32_t> wantFrames;
  unsigned long wantFrameMask;  // the mask of the last ChangeGC, CopyGC or CreateGC frame
};

TEST_F(GCTest, ChangeAndCopyTable) {
  const unsigned long FG = GCForeground, BG = GCBackground, LW = GCLineWidth;
  auto change = [](unsigned long mask) {
    // The mask is captured by value, because the outer call has returned by the time the operation
    // runs.
    return [mask](Display* d, KvXlibGC, KvXlibGC dst) {
      KvXlib_XGCValues v = Values(0x11, 0x22);
      v.line_width = 3;
      KvXlib_XChangeGC(d, dst, mask, &v);
    };
  };
  auto copy = [](unsigned long mask) {
    return [mask](Display* d, KvXlibGC src, KvXlibGC dst) { KvXlib_XCopyGC(d, src, mask, dst); };
  };
  // A described destination gets a frame for the requested bits alone; an undescribed one gets a
  // CreateGC with its whole resulting mask, so FG plus a changed line width gives FG | LW. A copy
  // from an undescribed source into a described destination becomes a ChangeGC, which carries the
  // values and needs no source id. Mask 0 writes nothing.
  const Case cases[] = {
      {"change described", 0, true, FG, true, change(LW), FG | LW, {KvL3FrameType_ChangeGC}, LW},
      {"change undescribed writes it whole", 0, true, FG, false, change(LW), FG | LW, {KvL3FrameType_CreateGC}, FG | LW},
      {"change with mask 0", 0, true, FG, true, change(0), FG, {}, 0},
      {"copy drops bits the source lacks", FG, true, FG | BG, true, copy(FG | BG), FG, {KvL3FrameType_CopyGC}, FG | BG},
      {"copy adds bits the source has", FG | LW, true, BG, true, copy(LW), BG | LW, {KvL3FrameType_CopyGC}, LW},
      {"copy from undescribed source", FG, false, FG, true, copy(FG), FG, {KvL3FrameType_ChangeGC}, FG},
      {"copy into undescribed destination", FG, true, BG, false, copy(FG), FG | BG, {KvL3FrameType_CreateGC}, FG | BG},
      {"copy with mask 0", FG, true, BG, true, copy(0), BG, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recording rec(Path(c.name));
    // Made while the file is open they are described; made before it they are not.
    auto make = [&](unsigned long mask, bool written) {
      // Without a file on the host the GC is created but not described.
      FakeHost::Get().file = written ? rec.out() : nullptr;
      KvXlib_XGCValues v = Values(0x1, 0x2);
      v.line_width = 2;
      KvXlibGC gc = KvXlib_XCreateGC(dpy, root, mask, &v);
      KvXlib_XGCValues_Destructor(&v);
      return gc;
    };
    rec.Open();
    KvError err = nullptr;
    KvXlibXID_GetL3ID(root, &err);  // the root is known, so descriptions name only GCs
    KvXlibGC src = make(c.srcMask, c.srcWritten);
    KvXlibGC dst = make(c.dstMask, c.dstWritten);
    // The last GC may have been made with no file set, so the file is put back before it is
    // closed.
    FakeHost::Get().file = rec.out();
    rec.Close();
    // The operation alone, in a file of its own.
    Recording rec2(Path((std::string(c.name) + ".op").c_str()));
    // The written state from the first file has to carry over into this one; the cases that expect
    // a ChangeGC or CopyGC alone rely on it.
    rec2.Open();
    c.op(dpy, src, dst);
    rec2.Close();
    EXPECT_EQ(dst->mask, c.wantDstMask);
    std::vector<uint32_t> got = rec2.Types();
    EXPECT_EQ(got, c.wantFrames);
    // Stays 0 if no GC frame turns up, which is what the mask 0 cases expect.
    unsigned long frameMask = 0;
    rec2.ForEach([&](KvL3InFile_struct* in, uint32_t type) {
      KvError e = nullptr;
      uint32_t a, b;
      KvL3_XGCValues v;
      if (type == KvL3FrameType_ChangeGC) KvL3ReadChangeGC(in, &a, &frameMask, &v, &e);
      if (type == KvL3FrameType_CreateGC) KvL3ReadCreateGC(in, &a, &b, &frameMask, &v, &e);
      if (type == KvL3FrameType_CopyGC) KvL3ReadCopyGC(in, &a, &frameMask, &b, &e);
      KvError_Release(&e);
    });
    EXPECT_EQ(frameMask, c.wantFrameMask);
    // Freed after the file is closed, so no FreeGC frame gets into the compared list.
    KvXlib_XFreeGC(dpy, src);
    KvXlib_XFreeGC(dpy, dst);
    KvError_Release(&err);
  }
}

TEST_F(GCTest, MaskWithoutValuesIsRecordedAsZero) {
  Recording rec(Path("novalues"));
  rec.Open();
  KvError err = nullptr;
  // Mask bits without a values pointer have nothing behind them, so the object is stored with mask
  // 0. With a file open it is described at once.
  KvXlibGC gc = KvXlibGC_NewGC(nullptr, root, GCForeground | GCBackground, nullptr, &err);
  EXPECT_EQ(gc->mask, 0u);
  EXPECT_TRUE(gc->written);
  KvXlibGC_FreeGC(gc, &err);
  rec.Close();
  std::vector<uint32_t> types = rec.Types();
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.back(), static_cast<uint32_t>(KvL3FrameType_FreeGC));
  KvError_Release(&err);
}

TEST_F(GCTest, ClipMaskReplacesStoredRectangles) {
  KvXlibGC gc = GCWithForeground(root, 1);
  XRectangle r[2] = {{0, 0, 5, 5}, {10, 10, 5, 5}};
  KvXlib_XSetClipRectangles(dpy, gc, 1, 2, r, 2, Unsorted);
  KvXlib_XSetDashes(dpy, gc, 3, "\x04\x02", 2);
  EXPECT_EQ(gc->clip_count, 2);
  // Rectangles and a clip mask replace each other, so setting rectangles leaves this bit clear.
  EXPECT_FALSE(gc->mask & GCClipMask);
  EXPECT_TRUE(gc->mask & GCDashOffset);

  // A full description now carries rectangles and dashes after the CreateGC.
  Recording first(Path("clip1"));
  first.Open();
  KvError err = nullptr;
  KvXlibXID_GetL3ID(root, &err);  // the root first, so the GC's own frames come last
  // Forces a complete description on the next use, which shows everything the GC has stored.
  KvXlibGC_MarkAllAsUnwritten(&err);
  KvXlibGC_GetL3ID(gc, &err);
  first.Close();
  std::vector<uint32_t> want1 = {KvL3FrameType_CreateGC, KvL3FrameType_SetClipRectangles, KvL3FrameType_SetDashes};
  EXPECT_EQ(GCFrames(first), want1);

  KvXlib_XGCValues v;
  KvXlib_XGCValues_Constructor(&v);
  // Setting a clip mask, even None, drops the stored rectangles; the dashes are separate and stay,
  // as the second file shows.
  KvXlib_XChangeGC(dpy, gc, GCClipMask, &v);  // clip mask None
  EXPECT_EQ(gc->clip_count, 0);
  EXPECT_EQ(gc->clip_rectangles, nullptr);

  Recording second(Path("clip2"));
  second.Open();
  KvXlibXID_GetL3ID(root, &err);
  // The first file left the GC marked as written, so it is cleared again to get another full
  // description.
  KvXlibGC_MarkAllAsUnwritten(&err);
  KvXlibGC_GetL3ID(gc, &err);
  second.Close();
  std::vector<uint32_t> want2 = {KvL3FrameType_CreateGC, KvL3FrameType_SetDashes};
  EXPECT_EQ(GCFrames(second), want2);
  KvXlib_XFreeGC(dpy, gc);
  KvError_Release(&err);
}

TEST_F(GCTest, FreeingAGcReleasesItsTile) {
  KvXlibXID pix = KvXlib_XCreatePixmap(dpy, root, 8, 8, DefaultDepth(dpy, 0));
  KvXlib_XGCValues v;
  KvXlib_XGCValues_Constructor(&v);
  KvXlib_XGCValues_SetTile(&v, pix);
  KvXlibGC gc = KvXlib_XCreateGC(dpy, root, GCTile, &v);
  KvXlib_XGCValues_Destructor(&v);
  // Kept as a number, because the object is expected to be gone by the last lookup; the address is
  // only looked up, never followed.
  uint64_t address = reinterpret_cast<uintptr_t>(pix);
  // Gives up the creator's reference. The GC still holds the pixmap as its tile, so the record
  // lives until the GC is freed.
  KvXlib_XFreePixmap(dpy, pix);
  EXPECT_NE(KvXlibXID_LookupRecordAddress(address), nullptr);
  KvXlib_XFreeGC(dpy, gc);
  EXPECT_EQ(KvXlibXID_LookupRecordAddress(address), nullptr);
}

TEST(VisualTest, ComponentsOfAPixel) {
  XVisualInfo info = {};
  info.red_mask = 0xff0000;
  info.green_mask = 0xff00;
  info.blue_mask = 0xff;
  unsigned long r, g, b;
  // Each component is masked out and shifted down to bit 0: 0x123456 with red mask 0xff0000 leaves
  // 0x120000, which becomes 0x12.
  KvXlibVisual_GetComponentsOfPixel(&info, 0x123456, &r, &g, &b);
  EXPECT_EQ(r, 0x12u);
  EXPECT_EQ(g, 0x34u);
  EXPECT_EQ(b, 0x56u);
  // An empty mask has no lowest bit to shift down to; the component must come out as 0.
  info.blue_mask = 0;
  KvXlibVisual_GetComponentsOfPixel(&info, 0x123456, &r, &g, &b);
  EXPECT_EQ(b, 0u);
}

}  // namespace
}  // namespace xlib_test
