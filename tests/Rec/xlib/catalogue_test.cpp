// Edge cases of single wrappers: where their time sync goes, what they describe on the
// way, and the wrappers that record nothing.
#include <string.h>

#include <algorithm>

#include "XlibTestSupport.h"

namespace xlib_test {
namespace {

// Pins down which frames single wrappers write and in which order, along with some object state
// and the shared memory helpers. The recording tests open a file, call the wrappers, close it and
// compare the frame types, filtering out those that do not matter. Frames that describe an object
// are written when it is first needed and not yet marked as written. Clearing that mark on all
// windows, GCs and visuals makes the next use describe them again, the root included, so callers
// that want the root left out set its flag back by hand.
void MarkEverythingUnwritten() {
  KvError err = nullptr;
  KvXlibXID_MarkAllAsUnwritten(&err);
  KvXlibGC_MarkAllAsUnwritten(&err);
  KvXlibVisual_MarkAllAsUnwritten(&err);
  KvError_Release(&err);
}

// Works on its own copy, so the caller's list stays whole, and removes every frame of the type,
// not just the first.
std::vector<uint32_t> Without(std::vector<uint32_t> t, uint32_t type) {
  std::erase(t, type);
  return t;
}

using CatalogueTest = XlibTest;

TEST_F(CatalogueTest, DrawStringTakesItsIdsBeforeTheTimeSync) {
  KvXlibXID w = MappedWindow(0);
  KvXlibGC gc = GCWithForeground(w, 0xffffff);
  XChar2b wide[2] = {{0, 'h'}, {0, 'i'}};
  // The order within want is the point: the 8-bit wrapper asks for the ids first, so descriptions
  // precede the time sync, while the 16-bit one syncs first.
  struct Case {
    const char* name;
    bool sixteen;
    std::vector<uint32_t> want;
  } cases[] = {
      {"8-bit", false,
       {KvL3FrameType_CreateWindow, KvL3FrameType_CreateGC, KvL3FrameType_TimeSync, KvL3FrameType_DrawString}},
      // The GC was made on the window, so describing the GC describes the window first.
      {"16-bit", true,
       {KvL3FrameType_TimeSync, KvL3FrameType_CreateWindow, KvL3FrameType_CreateGC, KvL3FrameType_DrawString16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both lists expect a TimeSync, so the fake clock moves on before each case and not just once.
    FakeHost::Get().Advance(1000000);
    Recording rec(Path(c.name));
    KvError err = nullptr;
    rec.Open();
    KvXlibXID_GetL3ID(root, &err);
    MarkEverythingUnwritten();
    // Marking cleared the root as well. With the flag back, describing the window finds its parent
    // known and writes nothing more for it.
    root->written = 1;
    if (c.sixteen)
      KvXlib_XDrawString16(dpy, w, gc, 5, 20, wide, 2);
    else
      KvXlib_XDrawString(dpy, w, gc, 5, 20, "hi", 2);
    rec.Close();
    EXPECT_EQ(Without(rec.Types(), KvL3FrameType_DefaultRootWindow), c.want);
    KvError_Release(&err);
  }
  KvXlib_XFreeGC(dpy, gc);
  KvXlib_XDestroyWindow(dpy, w);
}

// Creating, configuring and changing an unlinked window with a file open must write no frame,
// though the object still follows the calls: its width goes from 10 to 20.
TEST_F(CatalogueTest, UnlinkedWindowsAreNeverRecorded) {
  Recording rec(Path("unlinked"));
  rec.Open();
  KvError err = nullptr;
  KvXlibXID_GetL3ID(root, &err);
  KvXlibXID w = KvXlib_XCreateWindow(KvXlibWindowKind_Unlinked, 0, dpy, root, 0, 0, 10, 10, 0, CopyFromParent,
                                     InputOutput, KvXlib_CopyFromParent, 0, nullptr, 0);
  XWindowChanges ch = {};
  ch.width = 20;
  KvXlib_XConfigureWindow(dpy, w, CWWidth, &ch, KvXlib_None);
  KvXlib_XSetWindowAttributes a;
  KvXlib_XSetWindowAttributes_Constructor(&a);
  a.background_pixel = 3;
  KvXlib_XChangeWindowAttributes(dpy, w, CWBackPixel, &a);
  KvXlib_XSetWindowAttributes_Destructor(&a);
  rec.Close();
  EXPECT_EQ(Without(rec.Types(), KvL3FrameType_DefaultRootWindow), std::vector<uint32_t>{});
  // Walks the root's children through next_sibling up to KvXlib_None; an unlinked window must not
  // turn up there.
  for (KvXlibXID c = root->u.window.first_child; c != KvXlib_None; c = c->u.window.next_sibling)
    EXPECT_NE(c, w) << "not in its parent's child list";
  EXPECT_EQ(w->u.window.width, 20u);
  KvXlib_XDestroyWindow(dpy, w);
  KvError_Release(&err);
}

TEST_F(CatalogueTest, RootWindowIsMadeAndDescribedOnce) {
  int screens = ScreenCount(dpy);
  EXPECT_EQ(KvXlib_RootWindow(dpy, DefaultScreen(dpy)), root);
  Recording rec(Path("root"));
  rec.Open();
  // The fixture already holds the root object, so neither call below may add a record or write a
  // frame.
  int before = KvXlibXID_CountRecords();
  KvXlib_RootWindow(dpy, 0);
  KvXlib_DefaultRootWindow(dpy);
  rec.Close();
  EXPECT_EQ(KvXlibXID_CountRecords(), before);
  EXPECT_TRUE(rec.Types().empty()) << screens;
  EXPECT_EQ(root->u.window.kind, KvXlibWindowKind_DefaultRoot);
  EXPECT_EQ(root->u.window.width, static_cast<uint32_t>(DisplayWidth(dpy, 0)));
}

TEST_F(CatalogueTest, CursorsAndColormapsDescribeTheirWindowsInOrder) {
  // Without a file the cursor is still stored on the window, so that the next file
  // describes the window with it; a colormap made for the window itself follows the
  // window's creation frame.
  char bits[4] = {0x0f, 0x0f, 0x0f, 0x0f};  // one byte per row of 4
  KvXlibXID src = KvXlib_XCreateBitmapFromData(dpy, root, bits, 4, 4);
  KvXlibXID mask = KvXlib_XCreateBitmapFromData(dpy, root, bits, 4, 4);
  XColor fg = {}, bg = {};
  fg.red = 0xffff;
  KvXlibXID cursor = KvXlib_XCreatePixmapCursor(dpy, src, mask, &fg, &bg, 1, 1, nullptr);
  KvXlibXID w = MappedWindow(0);
  KvXlib_XDefineCursor(dpy, w, cursor);
  EXPECT_TRUE(w->u.window.attribute_mask & CWCursor);
  XVisualInfo t = {};
  // The screen may offer no DirectColor visual. Then cmap stays KvXlib_None and the colormap parts
  // of the test are left out.
  t.c_class = DirectColor;
  int n = 0;
  XVisualInfo* vi = XGetVisualInfo(dpy, VisualClassMask, &t, &n);
  KvXlibXID cmap = KvXlib_None;
  if (vi && n > 0) {
    KvError e = nullptr;
    KvXlibVisual v = KvXlibVisual_GetKvOfXlib(vi[0].visual, nullptr, &e);
    v->info = vi[0];
    cmap = KvXlib_XCreateColormap(dpy, w, v, AllocNone);
    KvXlib_XSetWindowAttributes a;
    KvXlib_XSetWindowAttributes_Constructor(&a);
    a.colormap = cmap;  // the change below takes its own reference
    w->u.window.attributes.colormap = KvXlib_None;
    // Merges just the colormap bit into the attributes stored on the window, which is where the
    // description takes its values from.
    KvXlibXID_ChangeWindowAttributes(&w->u.window.attributes, &w->u.window.attribute_mask, &a, CWColormap);
    KvError_Release(&e);
  }
  if (vi) XFree(vi);

  Recording rec(Path("cursor"));
  rec.Open();
  KvError err = nullptr;
  KvXlibXID_GetL3ID(root, &err);
  MarkEverythingUnwritten();
  root->written = 1;
  // This one call has to write everything the window depends on, since all but the root counts as
  // undescribed.
  KvXlibXID_GetL3ID(w, &err);
  rec.Close();
  // The colormap was made for this window, so its frame needs the window's id and cannot come
  // before CreateWindow. The creation frame therefore leaves out colormap and cursor, and a
  // ChangeWindowAttributes at the end adds them once both are described.
  std::vector<uint32_t> want = {KvL3FrameType_CreateWindow};
  if (cmap != KvXlib_None) {
    want.push_back(KvL3FrameType_GetVisual);
    want.push_back(KvL3FrameType_CreateColormap);
  }
  // A cursor is made from two bitmaps, source and mask, so both come before it.
  want.insert(want.end(), {KvL3FrameType_CreateBitmapFromData, KvL3FrameType_CreateBitmapFromData,
                           KvL3FrameType_CreatePixmapCursor, KvL3FrameType_ChangeWindowAttributes});
  EXPECT_EQ(Without(rec.Types(), KvL3FrameType_DefaultRootWindow), want);
  rec.ForEach([&](KvL3InFile_struct* in, uint32_t type) {
    KvError e = nullptr;
    uint32_t id, kind, parent, width, height, bw, cls, visual;
    int32_t screen, x, y, depth;
    unsigned long m;
    KvL3_XSetWindowAttributes a;
    if (type == KvL3FrameType_CreateWindow) {
      KvL3ReadCreateWindow(in, &id, &kind, &screen, &parent, &x, &y, &width, &height, &bw, &depth, &cls, &visual,
                           &m, &a, &e);
      EXPECT_FALSE(m & (CWCursor | CWColormap));
    } else if (type == KvL3FrameType_ChangeWindowAttributes) {
      KvL3ReadChangeWindowAttributes(in, &id, &m, &a, &e);
      EXPECT_TRUE(m & CWCursor);
      // The frame names the cursor by its id in the recording, not by its X id.
      EXPECT_EQ(a.cursor, cursor->l3id);
      if (cmap != KvXlib_None) {
        EXPECT_EQ(a.colormap, cmap->l3id);
      }
    }
    KvError_Release(&e);
  });
  KvXlib_XDestroyWindow(dpy, w);
  if (cmap != KvXlib_None) KvXlib_XFreeColormap(dpy, cmap);
  KvXlib_XFreeCursor(dpy, cursor);
  KvXlib_XFreePixmap(dpy, src);
  KvXlib_XFreePixmap(dpy, mask);
  KvError_Release(&err);
}

TEST_F(CatalogueTest, ButtonNotifyOfOtherTypesWritesNoButtonFrame) {
  KvXlibXID w = MappedWindow(0);
  Recording rec(Path("buttons"));
  rec.Open();
  KvError err = nullptr;
  KvXlibXID_GetL3ID(w, &err);
  KvXlib_ButtonNotify(ButtonPress, w, 1, 2, 0, 1);
  // A type that is neither press nor release must leave no frame, so the expected list goes
  // straight from ButtonPressed to ButtonReleased.
  KvXlib_ButtonNotify(MotionNotify, w, 1, 2, 0, 1);
  KvXlib_ButtonNotify(ButtonRelease, w, 1, 2, 0, 1);
  KvXlib_MotionNotify(w, 3, 4);
  rec.Close();
  // Time syncs and descriptions are dropped, which leaves the input frames in call order.
  std::vector<uint32_t> t = Without(rec.Types(), KvL3FrameType_TimeSync);
  t = Without(t, KvL3FrameType_DefaultRootWindow);
  t = Without(t, KvL3FrameType_CreateWindow);
  EXPECT_EQ(t, (std::vector<uint32_t>{KvL3FrameType_ButtonPressed, KvL3FrameType_ButtonReleased,
                                      KvL3FrameType_MovePointer}));
  KvXlib_XDestroyWindow(dpy, w);
  KvError_Release(&err);
}

TEST_F(CatalogueTest, StackingNamesUnknownChildrenZero) {
  KvXlibXID parent = MappedWindow(0);
  auto child = [&] {
    return KvXlib_XCreateWindow(0, 0, dpy, parent, 0, 0, 5, 5, 0, CopyFromParent, InputOutput,
                                KvXlib_CopyFromParent, 0, nullptr, 0);
  };
  KvXlibXID bottom = child();
  // X puts a new window on top of its siblings, so this one ends up between bottom and top.
  Window foreign = XCreateSimpleWindow(dpy, parent->xlib_id, 0, 0, 5, 5, 0, 0, 0);  // not through the layer
  KvXlibXID top = child();
  KvError err = nullptr;
  // Takes in the server's order, including the child that has no object in the layer.
  KvXlibXID_UpdateStackingOrder(&err);
  Recording rec(Path("stack"));
  rec.Open();
  // The parent and both known children are described first, so the restack frame can name them by
  // id.
  KvXlibXID_GetL3ID(parent, &err);
  KvXlibXID_GetL3ID(bottom, &err);
  KvXlibXID_GetL3ID(top, &err);
  KvXlibXID_WriteStackingOrder(&err);
  rec.Close();
  bool found = false;
  rec.ForEach([&](KvL3InFile_struct* in, uint32_t type) {
    if (type != KvL3FrameType_RestackWindows) return;
    uint32_t* ids = nullptr;
    int32_t n = 0;
    KvError e = nullptr;
    KvL3ReadRestackWindows(in, &ids, &n, &e);
    // Other windows may get restack frames of their own; this one is known by its length and its
    // top child. Ids run from top to bottom, giving top, 0, bottom. The length is tested before
    // the first id is read.
    if (n == 3 && ids[0] == top->l3id) {
      found = true;
      EXPECT_EQ(ids[1], 0u);
      EXPECT_EQ(ids[2], bottom->l3id);
    }
    free(ids);
    KvError_Release(&e);
  });
  EXPECT_TRUE(found);
  // Destroyed through plain Xlib, as the layer has no object for it, and before the parent, which
  // would take it along and leave this call with a dead id.
  XDestroyWindow(dpy, foreign);
  KvXlib_XDestroyWindow(dpy, parent);
  KvError_Release(&err);
}

TEST_F(CatalogueTest, CoordinatesConvertIntoTheScreenWindow) {
  Window native = XCreateSimpleWindow(dpy, root->xlib_id, 10, 20, 50, 50, 0, 0, 0);
  // The last argument hands over an existing native window, so the layer wraps that one.
  KvXlibXID screen = KvXlib_XCreateWindow(KvXlibWindowKind_Screen, 0, dpy, root, 10, 20, 50, 50, 0, CopyFromParent,
                                          InputOutput, KvXlib_CopyFromParent, 0, nullptr, native);
  EXPECT_EQ(KvXlib_GetScreenWindow(0), screen);
  EXPECT_GE(KvXlib_GetNumOfScreens(), 1);
  auto child = [&](KvXlibXID parent, int x, int y) {
    return KvXlib_XCreateWindow(0, 0, dpy, parent, x, y, 5, 5, 0, CopyFromParent, InputOutput,
                                KvXlib_CopyFromParent, 0, nullptr, 0);
  };
  // Nested offsets for the table: point (3, 3) in g is (4, 5) in c and (9, 11) in the screen
  // window. From the root, (100, 100) less the screen's place 10, 20 gives (90, 80).
  KvXlibXID c = child(screen, 5, 6);
  KvXlibXID g = child(c, 1, 2);
  KvXlibXID other = child(root, 0, 0);
  struct Case {
    KvXlibXID from;
    int x, y;
    KvXlibXID want;
    int wx, wy;
  } cases[] = {
      {g, 3, 3, screen, 9, 11},        // from a descendant: offsets added
      {screen, 7, 8, screen, 7, 8},    // the screen window itself
      {root, 100, 100, screen, 90, 80},  // from an ancestor: offsets taken away
      {other, 4, 4, KvXlib_None, 4, 4},  // neither
  };
  for (const Case& k : cases) {
    KvXlibXID got;
    int x, y;
    KvXlib_ConvertCoordinatesToScreenWindow(k.from, k.x, k.y, &got, &x, &y);
    // For a window that is neither above nor below the screen window, the result is KvXlib_None
    // and the coordinates come back unchanged.
    EXPECT_EQ(got, k.want);
    EXPECT_EQ(x, k.wx);
    EXPECT_EQ(y, k.wy);
  }
  KvXlib_XDestroyWindow(dpy, other);
  KvXlib_XDestroyWindow(dpy, c);
}

TEST_F(CatalogueTest, ShmLayerKeepsSizesAndForeignMemory) {
  KvError err = nullptr;
  ScribShmPixmap* p = ScribShm_CreatePixmap(dpy, root->xlib_id, 0, 5, DefaultDepth(dpy, 0), &err);
  // X allows no pixmap of zero width, so the requested 0 is raised to 1 while the height 5 is
  // kept.
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->width, 1u);
  EXPECT_EQ(p->height, 5u);
  EXPECT_EQ(ScribShm_PixmapIsSharedMem(p), 0);
  // Counted while the pixmap still exists, so freeing it must lower the count by exactly one.
  int before = ScribShm_CountPixmaps(dpy);
  ScribShm_FreePixmap(dpy, p);
  EXPECT_EQ(ScribShm_CountPixmaps(dpy), before - 1);

  // Room for 4 by 4 pixels of up to 4 bytes each. The vector owns this memory, so the image must
  // not free it.
  std::vector<char> buffer(4 * 4 * 4, 'x');
  ScribShmImage* img = ScribShm_CreateImage(dpy, DefaultVisual(dpy, 0), DefaultDepth(dpy, 0), ZPixmap, 0,
                                            buffer.data(), 0, 4, 4, 32, 0, &err);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(ScribShm_ImageOwnsData(img), 0);
  ScribShm_DestroyImage(img);
  EXPECT_EQ(buffer[0], 'x') << "an image that does not own its data leaves it alone";
  EXPECT_EQ(err, nullptr);
}

}  // namespace
}  // namespace xlib_test
