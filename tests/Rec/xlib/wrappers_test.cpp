// The wrapper pattern against a real Xvfb: what reaches the file, in which order, and
// that the real server is drawn on whatever happens to the file.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "XlibTestSupport.h"

// For the output buffer of the display; it defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace xlib_test {
namespace {

// A global, because an Xlib error handler gets no user data. Errors arrive asynchronously, so a
// test has to XSync before it reads the count.
int gXErrors = 0;
// Returning lets the test go on, where Xlib's default handler would end the process. Xlib ignores
// the value returned.
int CountingErrorHandler(Display*, XErrorEvent*) {
  ++gXErrors;
  return 0;
}

// Clears the marks of XIDs, GCs, visuals and fonts, so that the next recorded use of each
// describes it again. An object still marked would be missing from the frames a test expects.
void MarkEverythingUnwritten() {
  KvError err = nullptr;
  KvXlibXID_MarkAllAsUnwritten(&err);
  KvXlibGC_MarkAllAsUnwritten(&err);
  KvXlibVisual_MarkAllAsUnwritten(&err);
  KvXlibXFontStruct_MarkAllAsUnwritten(&err);
  KvError_Release(&err);
}

int Count(const std::vector<uint32_t>& types, uint32_t t) {
  return static_cast<int>(std::count(types.begin(), types.end(), t));
}

// Looks at Xlib's own buffer pointers: when they are equal, no request is waiting to be sent. The
// check itself sends nothing, so it does not disturb what it measures.
bool OutputBufferEmpty(Display* d) { return d->bufptr == d->buffer; }

using WrappersTest = XlibTest;

TEST_F(WrappersTest, FirstDrawingDescribesItsGcAndWindowBeforeItsFrame) {
  KvXlibXID w = MappedWindow(0);
  KvXlibGC gc = GCWithForeground(root, 0xff0000);
  Recording rec(Path("mot"));
  // The window and GC exist before the file opens, so their creation calls leave no frames. What
  // describes them in the file is their first use in a drawing.
  MarkEverythingUnwritten();
  rec.Open();
  XPoint pts[2] = {{10, 50}, {90, 50}};
  KvXlib_XDrawLines(dpy, w, gc, pts, 2, CoordModeOrigin);
  // This is the plain Xlib call, not the KvXlib_ wrapper, so it brings the drawing to the server
  // without adding a frame to the list checked below.
  XSync(dpy, False);
  rec.Close();

  EXPECT_EQ(PeerPixel(w->xlib_id, 50, 50), 0xff0000UL);
  EXPECT_EQ(PeerPixel(w->xlib_id, 50, 60), 0UL);
  // The root is the GC's drawable and the window's parent, so it is described first.
  std::vector<uint32_t> want = {KvL3FrameType_TimeSync, KvL3FrameType_DefaultRootWindow, KvL3FrameType_CreateGC,
                                KvL3FrameType_CreateWindow, KvL3FrameType_DrawLines};
  EXPECT_EQ(rec.Types(), want);
  rec.ForEach([&](KvL3InFile_struct* in, uint32_t type) {
    KvError err = nullptr;
    if (type == KvL3FrameType_CreateGC) {
      uint32_t id, drawable;
      unsigned long mask;
      KvL3_XGCValues v;
      // A failed ASSERT_ in here returns from this call of the lambda only, not from the test.
      ASSERT_EQ(KvL3ReadCreateGC(in, &id, &drawable, &mask, &v, &err), 1);
      // Frames name objects by l3id, while the pixel checks above go to the server with xlib_id;
      // the two must not be mixed up.
      EXPECT_EQ(id, gc->l3id);
      EXPECT_EQ(drawable, root->l3id);
      EXPECT_EQ(mask, static_cast<unsigned long>(GCForeground));
      EXPECT_EQ(v.foreground, 0xff0000UL);
    } else if (type == KvL3FrameType_CreateWindow) {
      uint32_t id, kind, parent, width, height, bw, cls, visual;
      int32_t screen, x, y, depth;
      unsigned long mask;
      KvL3_XSetWindowAttributes a;
      ASSERT_EQ(KvL3ReadCreateWindow(in, &id, &kind, &screen, &parent, &x, &y, &width, &height, &bw, &depth,
                                     &cls, &visual, &mask, &a, &err), 1);
      EXPECT_EQ(id, w->l3id);
      EXPECT_EQ(parent, root->l3id);
      EXPECT_EQ(width, 100u);
      EXPECT_EQ(mask, static_cast<unsigned long>(CWBackPixel | CWOverrideRedirect));
    } else if (type == KvL3FrameType_DrawLines) {
      uint32_t drawable, g;
      XPoint* p = nullptr;
      int32_t n, mode;
      ASSERT_EQ(KvL3ReadDrawLines(in, &drawable, &g, &p, &n, &mode, &err), 1);
      EXPECT_EQ(drawable, w->l3id);
      EXPECT_EQ(g, gc->l3id);
      // The count is asserted before p[1] is read. The reader hands over the array, which is
      // released with free below.
      ASSERT_EQ(n, 2);
      EXPECT_EQ(p[1].x, 90);
      free(p);
    }
    KvError_Release(&err);
  });
  KvXlib_XFreeGC(dpy, gc);
  KvXlib_XDestroyWindow(dpy, w);
}

TEST_F(WrappersTest, WithoutFileDrawsAndWritesNothing) {
  KvXlibXID w = MappedWindow(0);
  KvXlibGC gc = GCWithForeground(w, 0x00ff00);
  Recording rec(Path("mot"));
  rec.Open();
  FakeHost::Get().file = nullptr;  // the file exists but is not the open one
  XRectangle r = {20, 20, 10, 10};
  KvXlib_XFillRectangles(dpy, w, gc, &r, 1);
  XSync(dpy, False);
  // The file is put back before Close, so only the drawing runs without a current file.
  FakeHost::Get().file = rec.out();
  rec.Close();
  EXPECT_EQ(PeerPixel(w->xlib_id, 25, 25), 0x00ff00UL);
  EXPECT_TRUE(rec.Types().empty());
  EXPECT_FALSE(w->written) << "objects used while no file is open stay undescribed";
  KvXlib_XFreeGC(dpy, gc);
  KvXlib_XDestroyWindow(dpy, w);
}

// The proxy has no native pixmap for a pixmap without area (the server's rendering of a
// cursor glyph of no size): a drawing on it, a copy from or to it, writes no frame,
// which would name no drawable, and sends nothing the real server would refuse.
TEST_F(WrappersTest, DrawingOnNoNativeDrawableWritesAndSendsNothing) {
  KvXlibXID w = MappedWindow(0);
  KvXlibGC gc = GCWithForeground(w, 0x00ff00);
  XPoint p[2] = {{1, 1}, {5, 5}};
  XRectangle r = {0, 0, 4, 4};
  // X measures arc angles in 64ths of a degree, so 360 * 64 is a full circle.
  XArc a = {0, 0, 4, 4, 0, 360 * 64};
  XSegment s = {0, 0, 3, 3};
  XChar2b c16 = {0, 'a'};
  // The image is 16 by 16 at 2 bytes per line, which needs 32 bytes; the 64 here cover it.
  char bits[16 * 4] = {};
  KvXlibVisual visual = KvXlib_DefaultVisual(dpy, 0);
  // The drawable is a parameter of each call, so the copies can be tried with it as the source and
  // as the destination.
  const struct {
    const char* name;
    std::function<void(KvXlibXID)> draw;
  } cases[] = {
      {"DrawLines", [&](KvXlibXID d) { KvXlib_XDrawLines(dpy, d, gc, p, 2, CoordModeOrigin); }},
      {"DrawPoints", [&](KvXlibXID d) { KvXlib_XDrawPoints(dpy, d, gc, p, 2, CoordModeOrigin); }},
      {"DrawSegments", [&](KvXlibXID d) { KvXlib_XDrawSegments(dpy, d, gc, &s, 1); }},
      {"DrawRectangles", [&](KvXlibXID d) { KvXlib_XDrawRectangles(dpy, d, gc, &r, 1); }},
      {"DrawArcs", [&](KvXlibXID d) { KvXlib_XDrawArcs(dpy, d, gc, &a, 1); }},
      {"FillRectangles", [&](KvXlibXID d) { KvXlib_XFillRectangles(dpy, d, gc, &r, 1); }},
      {"FillPolygon", [&](KvXlibXID d) { KvXlib_XFillPolygon(dpy, d, gc, p, 2, Complex, CoordModeOrigin); }},
      {"FillArcs", [&](KvXlibXID d) { KvXlib_XFillArcs(dpy, d, gc, &a, 1); }},
      {"DrawString", [&](KvXlibXID d) { KvXlib_XDrawString(dpy, d, gc, 0, 0, "a", 1); }},
      {"DrawString16", [&](KvXlibXID d) { KvXlib_XDrawString16(dpy, d, gc, 0, 0, &c16, 1); }},
      {"DrawImageString", [&](KvXlibXID d) { KvXlib_XDrawImageString(dpy, d, gc, 0, 0, "a", 1); }},
      {"DrawImageString16", [&](KvXlibXID d) { KvXlib_XDrawImageString16(dpy, d, gc, 0, 0, &c16, 1); }},
      {"ClearArea", [&](KvXlibXID d) { KvXlib_XClearArea(dpy, d, 0, 0, 4, 4, False); }},
      {"CreateAndPutImage",
       [&](KvXlibXID d) { KvXlib_XCreateAndPutImage(dpy, visual, d, gc, 1, XYBitmap, 0, bits, 16, 16, 8, 2, 0, 0); }},
      {"CopyArea from it", [&](KvXlibXID d) { KvXlib_XCopyArea(dpy, d, w, gc, 0, 0, 4, 4, 0, 0, nullptr); }},
      {"CopyArea to it", [&](KvXlibXID d) { KvXlib_XCopyArea(dpy, w, d, gc, 0, 0, 4, 4, 0, 0, nullptr); }},
      {"CopyPlane from it", [&](KvXlibXID d) { KvXlib_XCopyPlane(dpy, d, w, gc, 0, 0, 4, 4, 0, 0, 1, nullptr); }},
      {"CopyPlane to it", [&](KvXlibXID d) { KvXlib_XCopyPlane(dpy, w, d, gc, 0, 0, 4, 4, 0, 0, 1, nullptr); }},
  };
  // Brings in any errors from the setup before the counting handler is installed, so they are not
  // charged to the first case.
  XSync(dpy, False);
  XErrorHandler host = XSetErrorHandler(CountingErrorHandler);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recording rec(Path("mot"));
    rec.Open();
    gXErrors = 0;
    c.draw(KvXlib_None);
    // An error caused by the drawing would arrive only with a round trip, so the count means
    // nothing before this sync.
    XSync(dpy, False);
    rec.Close();
    EXPECT_TRUE(rec.Types().empty());
    EXPECT_EQ(gXErrors, 0);
  }
  XSetErrorHandler(host);
  KvXlib_XFreeGC(dpy, gc);
  KvXlib_XDestroyWindow(dpy, w);
}

TEST_F(WrappersTest, TimeSyncOnlyAfterMoreThanTenMilliseconds) {
  // The first drawing accounts for one sync in each case. The limit itself does not count as more:
  // a gap of 10000 microseconds adds none, 10001 adds the second.
  struct Case {
    int64_t gap_us;
    int syncs;
  } cases[] = {{5000, 1}, {10000, 1}, {10001, 2}, {11000, 2}};
  KvXlibXID w = MappedWindow(0);
  KvXlibGC gc = GCWithForeground(w, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap_us);
    // A full second separates the cases, so the first drawing of each is far past the last time
    // sync of the one before.
    FakeHost::Get().Advance(1000000);
    Recording rec(Path(("ts" + std::to_string(c.gap_us)).c_str()));
    rec.Open();
    XPoint p = {1, 1};
    KvXlib_XDrawPoints(dpy, w, gc, &p, 1, CoordModeOrigin);
    FakeHost::Get().Advance(c.gap_us);
    KvXlib_XDrawPoints(dpy, w, gc, &p, 1, CoordModeOrigin);
    rec.Close();
    std::vector<uint32_t> t = rec.Types();
    EXPECT_EQ(Count(t, KvL3FrameType_TimeSync), c.syncs);
    EXPECT_EQ(Count(t, KvL3FrameType_DrawPoints), 2);
  }
  // A clock that fails writes no time sync, but the frame still.
  FakeHost::Get().Advance(1000000);
  Recording rec(Path("tsfail"));
  rec.Open();
  // The clock fails only between Open and Close, so nothing but the drawing meets the failure.
  FakeHost::Get().clockFails = true;
  XPoint p = {1, 1};
  KvXlib_XDrawPoints(dpy, w, gc, &p, 1, CoordModeOrigin);
  FakeHost::Get().clockFails = false;
  rec.Close();
  EXPECT_EQ(Count(rec.Types(), KvL3FrameType_TimeSync), 0);
  EXPECT_EQ(Count(rec.Types(), KvL3FrameType_DrawPoints), 1);
  KvXlib_XFreeGC(dpy, gc);
  KvXlib_XDestroyWindow(dpy, w);
}

TEST_F(WrappersTest, FlushesAreRateLimitedByTheirTimers) {
  FakeHost& h = FakeHost::Get();
  Recording rec(Path("flush"));
  rec.Open();
  // Puts a harmless request into the output buffer. Without it the buffer would be empty anyway
  // and the checks after each flush would prove nothing.
  XNoOp(dpy);
  KvXlib_XFlush(dpy);
  EXPECT_TRUE(OutputBufferEmpty(dpy)) << "the first flush goes out at once";
  ASSERT_EQ(h.timers.size(), 1u);
  XNoOp(dpy);
  h.Advance(400);
  KvXlib_XFlush(dpy);
  h.Advance(400);
  KvXlib_XFlush(dpy);
  EXPECT_FALSE(OutputBufferEmpty(dpy)) << "later flushes wait for the timer";
  EXPECT_TRUE(KvXlib_FlushIsPending());
  // Both waiting calls share the timer set by the first flush; neither adds another.
  EXPECT_EQ(h.timers.size(), 1u);

  // Time is in microseconds: 400 + 400 + 8200 makes 9000 since the first flush.
  h.Advance(8200);  // 9 ms after the first flush
  EXPECT_EQ(h.RunDueTimers(), 1);
  EXPECT_TRUE(OutputBufferEmpty(dpy));
  EXPECT_TRUE(KvXlib_FlushWindowIsOpen());
  ASSERT_EQ(h.timers.size(), 1u) << "the window stays open for another 20 ms";

  // A fourth call 15 ms after the first is flushed by the 20 ms timer.
  h.Advance(6000);
  XNoOp(dpy);
  KvXlib_XFlush(dpy);
  EXPECT_FALSE(OutputBufferEmpty(dpy));
  // ForceXFlush goes out at once and leaves the window as it is.
  KvXlib_ForceXFlush(dpy);
  EXPECT_TRUE(OutputBufferEmpty(dpy));
  EXPECT_TRUE(KvXlib_FlushWindowIsOpen());
  h.Advance(14000);
  // Due at 29 ms: 9 for the first timer plus 20. The call made at 15 ms still counts as pending
  // although ForceXFlush emptied the buffer, so this run arms the timer once more, as the next one
  // 20 ms later shows.
  EXPECT_EQ(h.RunDueTimers(), 1);
  EXPECT_FALSE(KvXlib_FlushIsPending());
  h.Advance(20000);
  EXPECT_EQ(h.RunDueTimers(), 1);
  EXPECT_FALSE(KvXlib_FlushWindowIsOpen()) << "a timer that finds nothing pending closes the window";
  rec.Close();
  std::vector<uint32_t> t = rec.Types();
  // Four calls to KvXlib_XFlush and one to KvXlib_ForceXFlush. A frame marks the call, even one
  // that had to wait, and the timer's own flushes add none.
  EXPECT_EQ(Count(t, KvL3FrameType_Flush), 5);
  // The first three calls fall within 0.8 ms, where the ten millisecond rule for drawings would
  // have written a single sync.
  EXPECT_EQ(Count(t, KvL3FrameType_TimeSync), 5) << "every flush forces a time sync";
}

TEST_F(WrappersTest, FlushWithoutTimersNeverLeavesTheWindowOpen) {
  // With no timer there is nothing to send a postponed flush later, so the second call must go out
  // at once too.
  FakeHost::Get().canAddTimers = false;
  XNoOp(dpy);
  KvXlib_XFlush(dpy);
  XNoOp(dpy);
  KvXlib_XFlush(dpy);
  EXPECT_TRUE(OutputBufferEmpty(dpy));
  EXPECT_FALSE(KvXlib_FlushWindowIsOpen());
}

TEST_F(WrappersTest, SyncRecordsOnlyWhenAsked) {
  Recording rec(Path("sync"));
  rec.Open();
  // The last argument decides about the file: this call leaves no frame, the next one does. Sync
  // and Bell each bring a time sync of their own, though the test does not advance the clock
  // between them.
  KvXlib_XSync(dpy, False, 0);
  KvXlib_XSync(dpy, False, 1);
  KvXlib_XBell(dpy, 0);
  rec.Close();
  std::vector<uint32_t> want = {KvL3FrameType_TimeSync, KvL3FrameType_Sync, KvL3FrameType_TimeSync,
                                KvL3FrameType_Bell};
  EXPECT_EQ(rec.Types(), want);
}

TEST_F(WrappersTest, DuplicateStoreColorsSendNothing) {
  XSetErrorHandler(CountingErrorHandler);
  XVisualInfo t;
  t.c_class = DirectColor;
  t.screen = 0;
  int n = 0;
  // The mask makes Xlib compare only the class and the screen, so the other fields of t may stay
  // unset.
  XVisualInfo* vi = XGetVisualInfo(dpy, VisualClassMask | VisualScreenMask, &t, &n);
  if (!vi || n == 0) GTEST_SKIP() << "the server has no writable visual";
  KvError err = nullptr;
  int created = 0;
  KvXlibVisual visual = KvXlibVisual_GetKvOfXlib(vi[0].visual, &created, &err);
  // The entry is copied before XFree releases the list. The Visual it points to belongs to the
  // display and outlives the list.
  visual->info = vi[0];
  XFree(vi);
  // AllocAll makes every cell writable by this client; storing into cells that were not allocated
  // writable would be an error.
  KvXlibXID cmap = KvXlib_XCreateColormap(dpy, root, visual, AllocAll);
  Recording rec(Path("colors"));
  rec.Open();
  // flags says which components an entry stores: only red for the first colour, green and blue for
  // the second.
  XColor c[2] = {};
  c[0].pixel = 0x010101;
  c[0].red = 0x1000;
  c[0].flags = DoRed;
  c[1].pixel = 0x020202;
  c[1].green = 0x2000;
  c[1].blue = 0x3000;
  c[1].flags = DoGreen | DoBlue;
  KvXlib_XStoreColors(dpy, cmap, c, 2);
  XSync(dpy, False);
  // Xlib numbers its requests, so an unchanged next number proves that the call in between issued
  // none.
  unsigned long before = NextRequest(dpy);
  KvXlib_XStoreColors(dpy, cmap, c, 2);
  EXPECT_EQ(NextRequest(dpy), before) << "a duplicate makes no request";
  c[1].blue = 0x4000;
  KvXlib_XStoreColors(dpy, cmap, c, 2);
  XSync(dpy, False);
  rec.Close();
  EXPECT_EQ(gXErrors, 0);
  int frames = 0;
  std::vector<int32_t> counts;
  rec.ForEach([&](KvL3InFile_struct* in, uint32_t type) {
    if (type != KvL3FrameType_StoreColors) return;
    ++frames;
    KvError e = nullptr;
    uint32_t id;
    XColor* got = nullptr;
    int32_t count = 0;
    KvL3ReadStoreColors(in, &id, &got, &count, &e);
    counts.push_back(count);
    free(got);
    KvError_Release(&e);
  });
  // Three calls give two frames: the first stores both colours, the duplicate is dropped, and the
  // third stores only the entry whose blue changed.
  EXPECT_EQ(frames, 2);
  EXPECT_EQ(counts, (std::vector<int32_t>{2, 1})) << "only the changed colour is stored again";
  XColor q;
  q.pixel = 0x020202;
  XQueryColor(peer, cmap->xlib_id, &q);
  // Colours have 16 bits per component, and a server with 8 may return 0x4000 as 0x4040. The shift
  // compares only the upper byte, 0x40.
  EXPECT_EQ(q.blue >> 8, 0x40) << "the server keeps 8 bits per component";
  KvXlib_XFreeColormap(dpy, cmap);
  KvError_Release(&err);
}

TEST_F(WrappersTest, DestroyingASubtreeWritesOneFrameAndReleasesAll) {
  XSetErrorHandler(CountingErrorHandler);
  Recording rec(Path("destroy"));
  rec.Open();
  KvXlibXID a = MappedWindow(0);
  auto child = [&](KvXlibXID parent) {
    return KvXlib_XCreateWindow(0, 0, dpy, parent, 1, 1, 10, 10, 0, CopyFromParent, InputOutput,
                                KvXlib_CopyFromParent, 0, nullptr, 0);
  };
  KvXlibXID b = child(a);
  KvXlibXID c = child(a);
  KvXlibXID d = child(b);
  // The native ids are saved now because destroying a also releases the records they are read
  // from, including that of the grandchild d.
  Window na = a->xlib_id, nd = d->xlib_id;
  (void)c;
  int before = KvXlibXID_CountRecords();
  KvXlib_XDestroyWindow(dpy, a);
  XSync(dpy, False);
  rec.Close();
  // The four records are a, its children b and c, and d below b. One DestroyWindow frame covers
  // them, since X destroys all subwindows along with their parent.
  EXPECT_EQ(KvXlibXID_CountRecords(), before - 4);
  EXPECT_EQ(KvXlibXID_GetKvOfXlib_NoCreate(nd, nullptr), KvXlib_None);
  EXPECT_EQ(Count(rec.Types(), KvL3FrameType_DestroyWindow), 1);
  XWindowAttributes wa;
  gXErrors = 0;
  // Asking about a destroyed window raises an X error. The counting handler lets the call return
  // 0, where the default one would end the test program.
  EXPECT_EQ(XGetWindowAttributes(dpy, na, &wa), 0) << "the native window is gone";
}

TEST_F(WrappersTest, FailingFileNeverStopsDrawing) {
  // Writing to a pipe without a reader raises SIGPIPE, which would kill the process; when it is
  // ignored, the write fails with EPIPE instead.
  signal(SIGPIPE, SIG_IGN);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);  // nobody reads: every write fails with EPIPE
  KvXlibXID w = MappedWindow(0);
  KvXlibGC gc = GCWithForeground(w, 0x0000ff);
  Recording rec(Path("unused"));
  rec.OpenOnFd(p[1]);
  std::vector<XRectangle> rs;
  // i % 90 keeps x between 0 and 89, so the 3-pixel squares stay inside the 100-pixel window. At 8
  // bytes per XRectangle, twenty rounds amount to 320000 bytes of rectangles.
  for (int i = 0; i < 2000; ++i) rs.push_back({static_cast<short>(i % 90), 5, 3, 3});
  for (int k = 0; k < 20; ++k) {
    KvXlib_XFillRectangles(dpy, w, gc, rs.data(), static_cast<int>(rs.size()));
    FakeHost::Get().Advance(20000);
  }
  // Lies well below the band at y = 5 to 7, so its pixel can only come from this last drawing,
  // made after all the rounds on the failing file.
  XRectangle last = {40, 70, 10, 10};
  KvXlib_XFillRectangles(dpy, w, gc, &last, 1);
  XSync(dpy, False);
  EXPECT_EQ(PeerPixel(w->xlib_id, 45, 75), 0x0000ffUL);
  rec.Close();
  KvXlib_XFreeGC(dpy, gc);
  KvXlib_XDestroyWindow(dpy, w);
}

}  // namespace
}  // namespace xlib_test
