// The GC and pixmap pools on a real server: size classes, reuse order, reset to X
// defaults, server resources given back by FreeAll, and nothing sent by a forked child.
#include <thread>

#include "Play/xobjects/XObjectsTestSupport.h"

using namespace kestrel;
using xobjects_test::XObjectsTest;
using xobjects_test::gUI;

namespace {

// A create call on one of the two global pools returns a handle, setting the handle to null hands
// the record back, and a later create call shows by its X id whether that record was reused. Ids
// therefore have to be read while the handle is still held. The bulk tests compare server resource
// counts, since a record on a free list still occupies the server.
class PoolsTest : public XObjectsTest {
 protected:
  // A drawable of the root depth on screen 2 (24 bits).
  Window Root24() { return RootWindow(dpy(), 2); }
};

struct SizeCase {
  int requested;
  int index;
  int real;
};

// A size equal to a step stays there and one more moves up: 910 is class 10 as it is, 911 goes to
// class 11 and becomes 1024. Negative and zero sizes land in class 0. Past the last step, 70000
// gets index 23, whose entry is again 32767.
TEST_F(PoolsTest, SizeClassesRoundUpAndNeverExceedTheServerLimit) {
  const SizeCase cases[] = {{-5, 0, 4},      {0, 0, 4},        {4, 0, 4},        {5, 1, 8},
                            {910, 10, 910},  {911, 11, 1024},  {16384, 21, 16384},
                            {16385, 22, 32767}, {32767, 22, 32767}, {70000, 23, 32767}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    EXPECT_EQ(PixmapPool::WidthIdxOfWidth(c.requested), c.index);
    EXPECT_EQ(PixmapPool::kSteps[c.index], c.real);
  }
  // The largest class is a pixmap the server accepts.
  auto big = KvPlayPixmapPool->CreatePixmap(Root24(), 2, 20000, 3, 24, false, &fErr);
  Window root;
  int x, y;
  unsigned w, h, bw, depth;
  // The geometry comes from the server, so this shows the pixmap exists there at the rounded size:
  // 20000 lies above 16384 and becomes 32767, 3 becomes 4.
  ASSERT_TRUE(XGetGeometry(dpy(), PixmapPool::GetXlibPixmap(big), &root, &x, &y, &w, &h, &bw, &depth));
  EXPECT_EQ(w, 32767u);
  EXPECT_EQ(h, 4u);
}

TEST_F(PoolsTest, ClassSizedPixmapsAreRoundedAndReusedWithTheNewRequestedSize) {
  auto odd = KvPlayPixmapPool->CreatePixmap(Root24(), 2, 5, 911, 24, false, &fErr);
  EXPECT_EQ(PixmapPool::GetRealWidth(odd), 8);
  EXPECT_EQ(PixmapPool::GetRealHeight(odd), 1024);
  auto empty = KvPlayPixmapPool->CreatePixmap(Root24(), 2, 0, 0, 24, false, &fErr);
  EXPECT_EQ(PixmapPool::GetRealWidth(empty), 4);
  EXPECT_EQ(PixmapPool::GetRealHeight(empty), 4);

  // 300 x 200 and 350 x 220 both round to 384 x 256, so the second request can take the record the
  // first gave back. The requested size belongs to the current use and has to be rewritten on
  // reuse.
  auto first = KvPlayPixmapPool->CreatePixmap(Root24(), 2, 300, 200, 24, false, &fErr);
  Pixmap xid = PixmapPool::GetXlibPixmap(first);
  first = nullptr;
  auto again = KvPlayPixmapPool->CreatePixmap(Root24(), 2, 350, 220, 24, false, &fErr);
  EXPECT_EQ(PixmapPool::GetXlibPixmap(again), xid);
  EXPECT_EQ(PixmapPool::GetWidth(again), 350);
  EXPECT_EQ(PixmapPool::GetHeight(again), 220);
  EXPECT_EQ(PixmapPool::GetRealWidth(again), 384);
  EXPECT_EQ(PixmapPool::GetRealHeight(again), 256);
  // Another depth or screen never gets it.
  auto other = KvPlayPixmapPool->CreatePixmap(RootWindow(dpy(), 1), 1, 350, 220, 16, false, &fErr);
  EXPECT_NE(PixmapPool::GetXlibPixmap(other), xid);
}

// In exact mode the match is on the requested size, not the size on the server: 0 x 5 is created 1
// pixel wide, because X refuses empty pixmaps, yet a 1 x 5 request does not get it.
TEST_F(PoolsTest, ExactPixmapsServeOnlyTheSameSizeNewestFirst) {
  auto thin = KvPlayPixmapPool->CreatePixmap(Root24(), 2, 0, 5, 24, true, &fErr);
  EXPECT_EQ(PixmapPool::GetRealWidth(thin), 1);
  EXPECT_EQ(PixmapPool::GetWidth(thin), 0);
  Pixmap thin_xid = PixmapPool::GetXlibPixmap(thin);
  thin = nullptr;
  auto near = KvPlayPixmapPool->CreatePixmap(Root24(), 2, 1, 5, 24, true, &fErr);
  EXPECT_NE(PixmapPool::GetXlibPixmap(near), thin_xid);
  auto same = KvPlayPixmapPool->CreatePixmap(Root24(), 2, 0, 5, 24, true, &fErr);
  EXPECT_EQ(PixmapPool::GetXlibPixmap(same), thin_xid);

  auto a = KvPlayPixmapPool->CreatePixmap(Root24(), 2, 30, 30, 24, true, &fErr);
  auto b = KvPlayPixmapPool->CreatePixmap(Root24(), 2, 30, 30, 24, true, &fErr);
  Pixmap a_xid = PixmapPool::GetXlibPixmap(a), b_xid = PixmapPool::GetXlibPixmap(b);
  a = nullptr;
  b = nullptr;
  auto first = KvPlayPixmapPool->CreatePixmap(Root24(), 2, 30, 30, 24, true, &fErr);
  auto second = KvPlayPixmapPool->CreatePixmap(Root24(), 2, 30, 30, 24, true, &fErr);
  EXPECT_EQ(PixmapPool::GetXlibPixmap(first), b_xid);
  EXPECT_EQ(PixmapPool::GetXlibPixmap(second), a_xid);

  EXPECT_EQ(PixmapPool::GetXlibPixmap(PixmapPool::PooledPixmap_NULL), Pixmap(None));
  EXPECT_EQ(PixmapPool::GetXlibPixmap(PixmapPool::PooledPixmap_ParentRelative), Pixmap(ParentRelative));
}

TEST_F(PoolsTest, GCsComeBackNewestFirstWithXDefaultsExceptTheNewMask) {
  XGCValues v = {};
  v.function = GXxor;
  v.line_width = 7;
  v.fill_style = FillTiled;
  v.plane_mask = 0x0f;
  auto a = KvPlayGCPool->CreateGC(Root24(), 2, 24, GCFunction | GCLineWidth | GCFillStyle | GCPlaneMask,
                                  &v, &fErr);
  // Dashes and clip are set directly through Xlib, unknown to the pool, so a reset that undid just
  // the mask given to CreateGC would miss them.
  char dashes[] = {3, 5};
  XSetDashes(dpy(), GCPool::GetXlibGC(a), 1, dashes, 2);
  XRectangle clip = {0, 0, 5, 5};
  XSetClipRectangles(dpy(), GCPool::GetXlibGC(a), 0, 0, &clip, 1, Unsorted);
  auto b = KvPlayGCPool->CreateGC(Root24(), 2, 24, 0, nullptr, &fErr);
  GC a_gc = GCPool::GetXlibGC(a), b_gc = GCPool::GetXlibGC(b);
  a = nullptr;
  b = nullptr;
  EXPECT_EQ(KvPlayGCPool->GetFreeCount(24, 2), 2);

  XGCValues fg = {};
  fg.foreground = 0x123456;
  fg.font = None;  // with GCFont: the font is left as it is, not set to None
  auto first = KvPlayGCPool->CreateGC(Root24(), 2, 24, GCForeground | GCFont, &fg, &fErr);
  auto second = KvPlayGCPool->CreateGC(Root24(), 2, 24, 0, nullptr, &fErr);
  EXPECT_EQ(GCPool::GetXlibGC(first), b_gc);
  EXPECT_EQ(GCPool::GetXlibGC(second), a_gc);

  XGCValues got = {};
  // This GC was a, the one changed above, so its fields must be back at the defaults. The dash
  // offset, 1 before, is checked for the dash call because XGetGCValues cannot return the dash
  // list.
  ASSERT_TRUE(XGetGCValues(dpy(), GCPool::GetXlibGC(second),
                           GCFunction | GCLineWidth | GCFillStyle | GCPlaneMask | GCForeground |
                               GCDashOffset,
                           &got));
  EXPECT_EQ(got.function, GXcopy);
  EXPECT_EQ(got.line_width, 0);
  EXPECT_EQ(got.fill_style, FillSolid);
  EXPECT_EQ(got.plane_mask, ~0UL);
  EXPECT_EQ(got.dash_offset, 0);
  ASSERT_TRUE(XGetGCValues(dpy(), GCPool::GetXlibGC(first), GCForeground, &got));
  EXPECT_EQ(got.foreground, 0x123456UL);

  // A copy takes every component of its source.
  auto copy = KvPlayGCPool->CopyCreateGC(Root24(), first, &fErr);
  ASSERT_TRUE(XGetGCValues(dpy(), GCPool::GetXlibGC(copy), GCForeground, &got));
  EXPECT_EQ(got.foreground, 0x123456UL);
}

TEST_F(PoolsTest, FreeAllGivesEveryFreeResourceBack) {
  int pixmaps = ServerCount("PIXMAP"), gcs = ServerCount("GC");
  {
    // Leaving this scope returns the handles to the pools, but the server counts stay up until
    // FreeAll. The pixmaps mix class-sized and exact ones, with a zero width at i = 0, and a
    // bitmap is added.
    std::vector<PixmapPool::RecPtr> held;
    std::vector<Ptr<GCPool::PooledGC_Rec>> gcs_held;
    for (int i = 0; i < 5; ++i) {
      held.push_back(KvPlayPixmapPool->CreatePixmap(Root24(), 2, 10 * i, 10, 24, i % 2, &fErr));
      gcs_held.push_back(KvPlayGCPool->CreateGC(Root24(), 2, 24, 0, nullptr, &fErr));
    }
    held.push_back(KvPlayPixmapPool->CreateBitmapFromData(Root24(), 2, "\x01\x02", 8, 2, &fErr));
  }
  EXPECT_GT(ServerCount("PIXMAP"), pixmaps);
  EXPECT_GT(ServerCount("GC"), gcs);
  KvPlayPixmapPool->FreeAll();
  KvPlayGCPool->FreeAll();
  EXPECT_EQ(ServerCount("PIXMAP"), pixmaps);
  EXPECT_EQ(ServerCount("GC"), gcs);
}

// A forked child shares the parent's connection, so a free request from it would destroy resources
// the parent still uses. Setting the handles to null changes just the child's copy of memory; the
// parent's counts must stay as before.
TEST_F(PoolsTest, PoolsDroppedInAForkedChildSendNothing) {
  auto gc = KvPlayGCPool->CreateGC(Root24(), 2, 24, 0, nullptr, &fErr);
  auto held = KvPlayPixmapPool->CreatePixmap(Root24(), 2, 20, 20, 24, false, &fErr);
  { auto freed = KvPlayPixmapPool->CreatePixmap(Root24(), 2, 40, 40, 24, true, &fErr); }
  int pixmaps = ServerCount("PIXMAP"), gcs = ServerCount("GC");
  int status = InChild([&] {
    gc = nullptr;
    held = nullptr;
    KvPlayGCPool = nullptr;
    KvPlayPixmapPool = nullptr;  // the pool goes: its free and held records are only dropped
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ServerCount("PIXMAP"), pixmaps);
  EXPECT_EQ(ServerCount("GC"), gcs);
}

// Two threads give back disjoint halves at once, so the vectors need no lock and the pools' own
// bookkeeping is what they share.
TEST_F(PoolsTest, RecordsReleasedOnAnotherThreadReturnToThePool) {
  std::vector<PixmapPool::RecPtr> pixmaps;
  std::vector<Ptr<GCPool::PooledGC_Rec>> gcs;
  for (int i = 0; i < 64; ++i) {
    pixmaps.push_back(KvPlayPixmapPool->CreatePixmap(Root24(), 2, 16, 16, 24, i % 2, &fErr));
    gcs.push_back(KvPlayGCPool->CreateGC(Root24(), 2, 24, 0, nullptr, &fErr));
  }
  std::thread releaser([&] {
    for (int i = 0; i < 32; ++i) {
      pixmaps[i] = nullptr;
      gcs[i] = nullptr;
    }
  });
  for (int i = 32; i < 64; ++i) {
    pixmaps[i] = nullptr;
    gcs[i] = nullptr;
  }
  // Without the join the free count could be read before the other half is back.
  releaser.join();
  EXPECT_EQ(KvPlayGCPool->GetFreeCount(24, 2), 64);
  int before = ServerCount("PIXMAP");
  // The exact flag follows the same i % 2 pattern as in the first loop, so 32 free pixmaps of
  // either kind meet 32 requests for that kind.
  for (int i = 0; i < 64; ++i)
    pixmaps[i] = KvPlayPixmapPool->CreatePixmap(Root24(), 2, 16, 16, 24, i % 2, &fErr);
  EXPECT_EQ(ServerCount("PIXMAP"), before);  // all 64 reused
}

}  // namespace
