// Describing objects in a new file and the key-file pass: a small replayer rebuilds the
// recorded pixmaps on the server and must get the same bytes back as the originals.
#include <string.h>

#include <algorithm>
#include <map>

#include "XlibTestSupport.h"

namespace xlib_test {
namespace {

// Makes the registry forget what the current file already holds, for all four kinds of object.
// Afterwards an object is described again when its ID is next asked for or when a write-all pass
// reaches it.
void MarkEverythingUnwritten() {
  KvError err = nullptr;
  KvXlibXID_MarkAllAsUnwritten(&err);
  KvXlibGC_MarkAllAsUnwritten(&err);
  KvXlibVisual_MarkAllAsUnwritten(&err);
  KvXlibXFontStruct_MarkAllAsUnwritten(&err);
  KvError_Release(&err);
}

// Fetches a drawable's pixels as the server delivers them, row padding included, so two results
// compare equal only for the same size and depth. At 4 bytes a pixel, 40x30 gives 160 * 30 = 4800
// bytes. A failed fetch gives an empty string.
std::string Bytes(Display* d, Drawable p, unsigned w, unsigned h) {
  XImage* img = XGetImage(d, p, 0, 0, w, h, AllPlanes, ZPixmap);
  if (!img) return {};
  std::string s(img->data, static_cast<size_t>(img->bytes_per_line) * h);
  XDestroyImage(img);
  return s;
}

// Replays the frames of one file on `d`: enough of the format to rebuild pixmaps
// described with their contents. Maps recording IDs to native objects per kind.
class Replayer {
 public:
  explicit Replayer(Display* d) : fD(d) {}
  // Frees what the replayed frames created and did not free themselves. The window map is left out
  // because it holds only the display's own root.
  ~Replayer() {
    for (auto& [id, p] : fPixmaps) XFreePixmap(fD, p);
    for (auto& [id, g] : fGCs) XFreeGC(fD, g);
  }
  // Runs the frames in file order, which matters because later frames look up objects that earlier
  // ones created. The final sync makes sure the server has carried out the drawing before another
  // connection looks at it.
  void Play(const Recording& rec) {
    rec.ForEach([&](KvL3InFile_struct* in, uint32_t type) { Frame(in, type); });
    XSync(fD, False);
  }
  // Returns 0 for an ID that no CreatePixmap frame has defined, which callers can test for.
  Pixmap PixmapOf(uint32_t id) const { return fPixmaps.count(id) ? fPixmaps.at(id) : 0; }
  int unknown = 0;

 private:
  void Frame(KvL3InFile_struct* in, uint32_t type) {
    KvError err = nullptr;
    switch (type) {
      case KvL3FrameType_DefaultRootWindow: {
        uint32_t id;
        KvL3ReadDefaultRootWindow(in, &id, &err);
        // The recorded root is mapped to the root of the replaying display, so frames that name it
        // draw or create there.
        fWindows[id] = DefaultRootWindow(fD);
        break;
      }
      case KvL3FrameType_CreatePixmap: {
        uint32_t id, drawable, w, h, depth;
        KvL3ReadCreatePixmap(in, &id, &drawable, &w, &h, &depth, &err);
        fPixmaps[id] = XCreatePixmap(fD, Target(drawable), w, h, depth);
        break;
      }
      case KvL3FrameType_CreateGC: {
        uint32_t id, drawable;
        unsigned long mask;
        KvL3_XGCValues v;
        KvL3ReadCreateGC(in, &id, &drawable, &mask, &v, &err);
        XGCValues x = {};
        x.foreground = v.foreground;
        x.background = v.background;
        x.function = v.function;
        // Only three fields were copied into x, so the mask is cut down to them. With another bit
        // left in, say GCTile, XCreateGC would take the zero in x as a real value.
        fGCs[id] = XCreateGC(fD, Target(drawable), mask & (GCForeground | GCBackground | GCFunction), &x);
        break;
      }
      case KvL3FrameType_FreeGC: {
        uint32_t id;
        KvL3ReadFreeGC(in, &id, &err);
        if (fGCs.count(id)) XFreeGC(fD, fGCs[id]);
        // Taking the entry out of the map keeps the destructor from freeing the same GC again.
        fGCs.erase(id);
        break;
      }
      case KvL3FrameType_FillRectangles: {
        uint32_t drawable, gc;
        XRectangle* r = nullptr;
        int32_t n = 0;
        KvL3ReadFillRectangles(in, &drawable, &gc, &r, &n, &err);
        XFillRectangles(fD, Target(drawable), fGCs[gc], r, n);
        // The reader hands over an allocated array, and the caller has to free it.
        free(r);
        break;
      }
      case KvL3FrameType_CreateAndPutImage: {
        uint32_t visual, drawable, gc, w, h;
        int32_t depth, format, offset, pad, bpl, hasOrders, byteOrder, bitOrder, dx, dy;
        char* data = nullptr;
        KvL3ReadCreateAndPutImage(in, type, &visual, &drawable, &gc, &depth, &format, &offset, &data, &w, &h, &pad,
                                  &bpl, &hasOrders, &byteOrder, &bitOrder, &dx, &dy, &err);
        XImage* img = XCreateImage(fD, DefaultVisual(fD, 0), depth, format, offset, data, w, h, pad, bpl);
        // XCreateImage presets both orders from the display. The recorded ones replace them so
        // that XPutImage reads the data the way it was stored and converts it where the server
        // differs.
        img->byte_order = byteOrder;
        img->bitmap_bit_order = bitOrder;
        XPutImage(fD, Target(drawable), fGCs[gc], img, 0, 0, dx, dy, w, h);
        XDestroyImage(img);  // frees data
        break;
      }
      // These frames need no action: images are put with the display's default visual, and time
      // has no effect on the pixels.
      case KvL3FrameType_GetVisual:
      case KvL3FrameType_TimeSync:
        break;
      default:
        ++unknown;
        break;
    }
    KvError_Release(&err);
  }
  ::Drawable Target(uint32_t id) {
    if (fPixmaps.count(id)) return fPixmaps[id];
    if (fWindows.count(id)) return fWindows[id];
    return DefaultRootWindow(fD);
  }
  Display* fD;
  std::map<uint32_t, Pixmap> fPixmaps;
  std::map<uint32_t, Window> fWindows;
  std::map<uint32_t, GC> fGCs;
};

using KeyFileTest = XlibTest;

// A 40x30 pixmap with two coloured rectangles, drawn while no file is open.
KvXlibXID DrawnPixmap(Display* dpy, KvXlibXID root, KvXlibGC* gcOut) {
  KvXlibXID pix = KvXlib_XCreatePixmap(dpy, root, 40, 30, DefaultDepth(dpy, 0));
  KvXlib_XGCValues v;
  KvXlib_XGCValues_Constructor(&v);
  v.foreground = 0x123456;
  KvXlibGC gc = KvXlib_XCreateGC(dpy, pix, GCForeground, &v);
  XRectangle r1 = {2, 3, 20, 10};
  KvXlib_XFillRectangles(dpy, pix, gc, &r1, 1);
  v.foreground = 0xabcdef;
  KvXlib_XChangeGC(dpy, gc, GCForeground, &v);
  // The first rectangle covers x 2 to 21 and y 3 to 12, this one x 15 to 39 and y 8 to 29. They
  // overlap, so the order of drawing shows in the pixels, and this one reaches the right and
  // bottom edges exactly.
  XRectangle r2 = {15, 8, 25, 22};
  KvXlib_XFillRectangles(dpy, pix, gc, &r2, 1);
  KvXlib_XGCValues_Destructor(&v);
  // The tests read the pixmap over another connection, which sees the drawing for sure only after
  // this sync.
  XSync(dpy, False);
  *gcOut = gc;
  return pix;
}

TEST_F(KeyFileTest, DrawnPixmapIsDescribedWithItsPixels) {
  KvXlibGC gc;
  KvXlibXID pix = DrawnPixmap(dpy, root, &gc);
  KvXlibXID blank = KvXlib_XCreatePixmap(dpy, root, 8, 8, DefaultDepth(dpy, 0));
  Recording rec(Path("describe"));
  // Done while no file is open, so that both pixmaps count as undescribed when the recording
  // starts.
  MarkEverythingUnwritten();
  rec.Open();
  KvError err = nullptr;
  // Called for its side effect: asking for the ID of an unwritten object while a file is open
  // writes the object's description first.
  KvXlibXID_GetL3ID(pix, &err);
  KvXlibXID_GetL3ID(blank, &err);
  rec.Close();
  std::vector<uint32_t> t = rec.Types();
  // The root comes first because the pixmap's frame names it. A GC is created just to put the
  // image and is freed again, and the last CreatePixmap belongs to the blank pixmap.
  std::vector<uint32_t> want = {KvL3FrameType_DefaultRootWindow, KvL3FrameType_CreatePixmap, KvL3FrameType_CreateGC,
                                KvL3FrameType_GetVisual,         KvL3FrameType_CreateAndPutImage,
                                KvL3FrameType_FreeGC,            KvL3FrameType_CreatePixmap};
  EXPECT_EQ(t, want) << "an untouched pixmap is described by its creation frame alone";
  std::string expected = Bytes(peer, pix->xlib_id, 40, 30);
  ASSERT_FALSE(expected.empty());
  rec.ForEach([&](KvL3InFile_struct* in, uint32_t type) {
    if (type != KvL3FrameType_CreateAndPutImage) return;
    KvError e = nullptr;
    uint32_t visual, drawable, g, w, h;
    int32_t depth, format, offset, pad, bpl, hasOrders, bo, bito, dx, dy;
    char* data = nullptr;
    ASSERT_EQ(KvL3ReadCreateAndPutImage(in, type, &visual, &drawable, &g, &depth, &format, &offset, &data, &w, &h,
                                        &pad, &bpl, &hasOrders, &bo, &bito, &dx, &dy, &e), 1);
    EXPECT_EQ(drawable, pix->l3id);
    EXPECT_EQ(w, 40u);
    EXPECT_EQ(h, 30u);
    // The recorded image must match the server's bytes including row padding, so its stride has to
    // be the same as well.
    EXPECT_EQ(std::string(data, static_cast<size_t>(bpl) * h), expected);
    free(data);
    KvError_Release(&e);
  });
  KvXlib_XFreeGC(dpy, gc);
  KvXlib_XFreePixmap(dpy, pix);
  KvXlib_XFreePixmap(dpy, blank);
  KvError_Release(&err);
}

TEST_F(KeyFileTest, KeyFilePassReplaysToTheSamePicture) {
  KvXlibGC gc;
  KvXlibXID pix = DrawnPixmap(dpy, root, &gc);
  // The second pixmap has an odd width and height, which adds a small, uneven size to the
  // comparison.
  KvXlibXID other = KvXlib_XCreatePixmap(dpy, root, 7, 5, DefaultDepth(dpy, 0));
  XRectangle r = {1, 1, 3, 3};
  KvXlib_XFillRectangles(dpy, other, gc, &r, 1);
  XSync(dpy, False);

  // The pass a key-file writer makes, into a file of its own.
  Recording key(Path("key"));
  key.Open();
  KvError err = nullptr;
  // Marking has to precede the write calls, since those pass over whatever still counts as
  // written.
  MarkEverythingUnwritten();
  KvXlibVisual_WriteAllUnwritten(&err);
  KvXlibXID_WriteAllUnwritten(&err);
  KvXlibGC_WriteAllUnwritten(&err);
  // The stacking and mapping frames follow the descriptions of the objects. The replayer has no
  // case for them, as they do not affect pixmap contents.
  KvXlibXID_WriteStackingOrder(&err);
  KvXlibXID_WriteMapWindowFrames(&err);
  key.Close();
  EXPECT_EQ(err, nullptr);

  // The replay creates new pixmaps beside the originals on the same server, so both can be fetched
  // over one connection and compared.
  Replayer replay(peer);
  replay.Play(key);
  for (KvXlibXID p : {pix, other}) {
    unsigned w = p->u.pixmap.width, h = p->u.pixmap.height;
    Pixmap copy = replay.PixmapOf(p->l3id);
    // Stops here if the file held no creation frame for the pixmap, before a zero ID is used in a
    // fetch.
    ASSERT_NE(copy, 0u);
    EXPECT_EQ(Bytes(peer, copy, w, h), Bytes(peer, p->xlib_id, w, h)) << "pixmap " << p->l3id;
  }
  KvXlib_XFreeGC(dpy, gc);
  KvXlib_XFreePixmap(dpy, pix);
  KvXlib_XFreePixmap(dpy, other);
  KvError_Release(&err);
}

TEST_F(KeyFileTest, PendingWritersKeepSnapshotsOfOldContent) {
  KvError err = nullptr;
  KvXlibGC gc;
  KvXlibXID pix = DrawnPixmap(dpy, root, &gc);
  std::string before = Bytes(peer, pix->xlib_id, 40, 30);
  uint64_t sum = 0;
  // Two writers forked one after the other, both before the next drawing.
  KvXlibXID_PrepareAllPixmapsForKeyFileWriting(dpy, &sum, &err);
  // Each call adds one pending writer to the pixmap's current version, so that version is now
  // awaited by two.
  KvXlibXID_PrepareAllPixmapsForKeyFileWriting(dpy, &sum, &err);
  uint64_t v1 = pix->u.pixmap.version;
  XRectangle r = {0, 0, 40, 30};
  // Covers the whole pixmap. As writers still need the old pixels, the layer has to copy them away
  // before this drawing reaches the pixmap.
  KvXlib_XFillRectangles(dpy, pix, gc, &r, 1);
  XSync(dpy, False);
  ASSERT_NE(pix->u.pixmap.snapshots, nullptr);
  KvXlibPixmapSnapshot* s = pix->u.pixmap.snapshots;
  EXPECT_EQ(s->version, v1);
  // Both waiting writers move to the snapshot with the old version number. The live pixmap goes on
  // as version v1 + 1 with no writer waiting.
  EXPECT_EQ(s->pending_writers, 2);
  EXPECT_EQ(pix->u.pixmap.version, v1 + 1);
  EXPECT_EQ(pix->u.pixmap.pending_writers, 0);
  EXPECT_EQ(Bytes(peer, s->pixmap->native, 40, 30), before) << "the snapshot holds the old content";
  // Reports for the old version release the snapshot after the second one.
  uint64_t address = reinterpret_cast<uintptr_t>(pix);
  // The report names v1, which is no longer the pixmap's version, and so it is credited to the
  // snapshot. The first report takes the count from 2 to 1 and the second takes it to 0.
  KvXlibXID_IndicatePixmapHasBeenWrittenToKeyfile(dpy, address, v1, 1, 1, 300, &err);
  EXPECT_EQ(pix->u.pixmap.snapshots, s);
  KvXlibXID_IndicatePixmapHasBeenWrittenToKeyfile(dpy, address, v1, 1, 1, 300, &err);
  EXPECT_EQ(pix->u.pixmap.snapshots, nullptr);
  // With nothing pending and the key file not holding this version, drawing leaves the
  // version alone.
  uint64_t v2 = pix->u.pixmap.version;
  KvXlib_XFillRectangles(dpy, pix, gc, &r, 1);
  // A new version number is needed only when somebody depends on the old content, so repeated
  // drawing does not raise it.
  EXPECT_EQ(pix->u.pixmap.version, v2);
  KvXlib_XFreeGC(dpy, gc);
  KvXlib_XFreePixmap(dpy, pix);
  KvError_Release(&err);
}

}  // namespace
}  // namespace xlib_test
