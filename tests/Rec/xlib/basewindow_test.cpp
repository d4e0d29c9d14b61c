// Base windows on a real Xvfb: where the native window sits after reparenting,
// configuring and proxy-side reparenting, how it and its dependents come back, and what a
// window capture writes into a recording.
#define XLIB_TEST_SCREEN "640x480x8"
#include "XlibTestSupport.h"

#include <stdlib.h>

namespace xlib_test {
namespace {

// Checks base windows against the X server itself. The layer under test works on dpy, while a
// second connection, peer, makes the foreign base window and asks the server where windows really
// are. Both connections reach the same server but their requests are not ordered against each
// other, so the helpers sync one side before the other looks. Each test compares three views: the
// native window, the layer's object fields and, where a file is open, the recorded frames.
class BaseWindowTest : public XlibTest {
 protected:
  void SetUp() override {
    XlibTest::SetUp();
    XSetWindowAttributes a = {};
    a.override_redirect = True;
    baseWindow = XCreateWindow(peer, DefaultRootWindow(peer), 100, 50, 300, 300, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect, &a);
    XMapWindow(peer, baseWindow);
    // The server must have made the base window before dpy names it in a reparent request; without
    // this sync that request could arrive first and fail with BadWindow.
    XSync(peer, False);
    owner = Window(0, 0);
  }
  void TearDown() override {
    KvXlib_XDestroyWindow(dpy, owner);
    // The layer's last requests (windows moved out of the base window) go first.
    XSync(dpy, False);
    XDestroyWindow(peer, baseWindow);
    XSync(peer, False);
    XlibTest::TearDown();
  }
  // Makes a mapped 40x30 layer window, under the root unless a parent is given. Background pixel 3
  // is what the capture test expects wherever nothing was drawn. The closing sync makes the window
  // visible to peer.
  KvXlibXID Window(int x, int y, KvXlibXID parent = nullptr) {
    KvXlib_XSetWindowAttributes a;
    KvXlib_XSetWindowAttributes_Constructor(&a);
    a.background_pixel = 3;
    a.override_redirect = True;
    KvXlibXID w = KvXlib_XCreateWindow(0, 0, dpy, parent ? parent : root, x, y, 40, 30, 0, CopyFromParent,
                                       InputOutput, KvXlib_CopyFromParent, CWBackPixel | CWOverrideRedirect, &a, 0);
    KvXlib_XSetWindowAttributes_Destructor(&a);
    KvXlib_XMapWindow(dpy, w);
    XSync(dpy, False);
    return w;
  }
  ::Window ParentOf(KvXlibXID w) {
    // Requests still buffered on dpy would be missed by the query on peer, so they are flushed and
    // processed first.
    XSync(dpy, False);
    ::Window r = 0, p = 0, *kids = nullptr;
    unsigned n = 0;
    XQueryTree(peer, w->xlib_id, &r, &p, &kids, &n);
    // The child list belongs to the caller and stays null for a window without children.
    if (kids) XFree(kids);
    return p;
  }
  // The connection asked matters for your_event_mask, which the server keeps per client: only dpy
  // sees the events the layer selected. Geometry and colormap read the same from either side.
  XWindowAttributes Attributes(Display* d, KvXlibXID w) {
    XSync(dpy, False);
    XWindowAttributes a = {};
    XGetWindowAttributes(d, w->xlib_id, &a);
    return a;
  }
  ::Window baseWindow = 0;
  KvXlibXID owner = nullptr;
};

TEST_F(BaseWindowTest, ReparentingPlacesTheWindowAndConfiguringLeavesItThere) {
  KvXlibXID w = Window(10, 20);
  int refs = owner->refcount;
  KvError err = nullptr;
  // The offset 5, 7 is added to the window's own position 10, 20, so the native window lands at
  // 15, 27 in the base window.
  KvXlib_ReparentToBaseWindow(dpy, w, owner, nullptr, baseWindow, 0, 5, 7, 1, 0, &err);
  EXPECT_EQ(ParentOf(w), baseWindow);
  XWindowAttributes a = Attributes(dpy, w);
  EXPECT_EQ(a.x, 15);
  EXPECT_EQ(a.y, 27);
  EXPECT_EQ(a.your_event_mask & KvXlib_ReparentToBaseEventMask, KvXlib_ReparentToBaseEventMask);
  // The reparented window holds one reference on its owner until it is unreparented.
  EXPECT_EQ(owner->refcount, refs + 1);
  EXPECT_TRUE(KvXlib_IsPartOfBaseReparentedWindow(w));

  // Opened after the reparenting, so the file covers just the configure and reparent calls that
  // follow.
  Recording rec(Path("configure.rec"));
  rec.Open();
  XWindowChanges ch = {};
  ch.x = 60;
  ch.y = 70;
  // For a reparented window the new position 60, 70 goes into the recording while the native
  // window stays at 15, 27.
  KvXlib_XConfigureWindow(dpy, w, CWX | CWY, &ch, nullptr);
  KvXlibXID other = Window(0, 0);
  KvXlib_XReparentWindow(dpy, w, other, 1, 2);  // follow 0: the native window stays
  rec.Close();
  a = Attributes(peer, w);
  EXPECT_EQ(a.x, 15);
  EXPECT_EQ(a.y, 27);
  EXPECT_EQ(ParentOf(w), baseWindow);
  // The object's parent does change, which is how the later unreparenting knows where the window
  // belongs.
  EXPECT_EQ(w->u.window.parent, other);
  std::vector<uint32_t> types = rec.Types();
  EXPECT_NE(std::find(types.begin(), types.end(), KvL3FrameType_ConfigureWindow), types.end());
  EXPECT_NE(std::find(types.begin(), types.end(), KvL3FrameType_ReparentWindow), types.end());

  // Back into the proxy parent, at the object's place, and the owner let go.
  KvXlib_UnreparentWindow(w, &err);
  EXPECT_EQ(ParentOf(w), other->xlib_id);
  a = Attributes(peer, w);
  EXPECT_EQ(a.x, 1);
  EXPECT_EQ(a.y, 2);
  EXPECT_EQ(owner->refcount, refs);
  EXPECT_EQ(Attributes(dpy, w).your_event_mask & KeyPressMask, 0);
  EXPECT_FALSE(KvXlib_IsPartOfBaseReparentedWindow(w));
  // The window is a child of this one by now, so the server destroys both.
  KvXlib_XDestroyWindow(dpy, other);
  EXPECT_EQ(err, nullptr);
}

TEST_F(BaseWindowTest, FollowingWindowsTakeTheirSiblingAlongAndGiveItBack) {
  KvXlibXID w = Window(10, 10);
  KvXlibXID s = Window(50, 60);
  KvError err = nullptr;
  // The last flag is 1 here, so later configure calls reach the native window and dependents have
  // to move with it.
  KvXlib_ReparentToBaseWindow(dpy, w, owner, nullptr, baseWindow, 0, 0, 0, 1, 1, &err);
  XWindowChanges ch = {};
  ch.stack_mode = Above;
  // X refuses a stacking request whose sibling has another parent, so the sibling has to be in the
  // base window too. It keeps its position 50, 60 and is listed as a dependent of the first
  // window.
  KvXlib_XConfigureWindow(dpy, w, CWSibling | CWStackMode, &ch, s);
  XSync(dpy, False);
  EXPECT_EQ(ParentOf(s), baseWindow);
  EXPECT_EQ(Attributes(peer, s).x, 50);
  EXPECT_EQ(w->u.window.dep_head, s);

  // Only the first window is named, yet its dependent must go back to the root as well and the
  // dependent list must end up empty.
  KvXlib_UnreparentWindow(w, &err);
  XSync(dpy, False);
  EXPECT_EQ(ParentOf(w), root->xlib_id);
  EXPECT_EQ(ParentOf(s), root->xlib_id);
  EXPECT_EQ(s->u.window.reparented, 0);
  EXPECT_EQ(w->u.window.dep_head, KvXlib_None);
  KvXlib_XDestroyWindow(dpy, s);
  KvXlib_XDestroyWindow(dpy, w);
  EXPECT_EQ(err, nullptr);
}

TEST_F(BaseWindowTest, TakingTheBaseColormapAwayLeavesNoColormapOfItsOwn) {
  KvError err = nullptr;
  Colormap base = KvXlib_CreateBaseColormap(dpy, DefaultRootWindow(dpy), DefaultVisual(dpy, 0), AllocNone, &err);
  KvXlibXID w = Window(0, 0);
  KvXlibXID child = Window(1, 1, w);
  KvXlib_ReparentToBaseWindow(dpy, w, owner, nullptr, baseWindow, base, 0, 0, 0, 0, &err);
  EXPECT_EQ(w->u.window.base_colormap, static_cast<int32_t>(base));
  // The reparented window stores the colormap's id, while its child stores just 1.
  EXPECT_EQ(child->u.window.base_colormap, 1);
  KvXlib_ChangeBaseColormapOfReparentedWindow(dpy, w, 0, &err);
  EXPECT_EQ(w->u.window.base_colormap, 0);
  EXPECT_EQ(child->u.window.base_colormap, 0);
  EXPECT_NE(Attributes(peer, w).colormap, base);
  // A set bit here would mean that the layer still stores a colormap for the window after the base
  // one was taken away.
  EXPECT_EQ(w->u.window.attribute_mask & CWColormap, 0u);
  KvXlib_ChangeBaseColormapOfReparentedWindow(dpy, w, base, &err);
  EXPECT_EQ(Attributes(peer, w).colormap, base);
  KvXlib_UnreparentWindow(w, &err);
  EXPECT_EQ(child->u.window.base_colormap, 0);
  // Takes the child along and comes before the colormap is freed, so no window still uses it.
  KvXlib_XDestroyWindow(dpy, w);
  KvXlib_FreeBaseColormap(dpy, base, &err);
  EXPECT_EQ(err, nullptr);
}

TEST_F(BaseWindowTest, ACaptureIsWrittenAsAnImagePutIntoTheWindow) {
  KvXlibXID w = Window(0, 0);
  KvXlibGC gc = GCWithForeground(w, 9);
  // Covers pixels 5 to 14 both ways: (7, 7) gets foreground 9 and (0, 0) keeps background 3.
  XRectangle r = {5, 5, 10, 10};
  KvXlib_XFillRectangles(dpy, w, gc, &r, 1);
  KvXlib_XFreeGC(dpy, gc);
  XSync(dpy, False);
  KvError err = nullptr;
  // Captured before the file is open; only the later write call puts the pixels into the
  // recording.
  ScribShmPixmap* pm = KvXlib_CaptureWindowToBasePixmap(dpy, w, &err);
  ASSERT_NE(pm, nullptr);
  Recording rec(Path("capture.rec"));
  rec.Open();
  KvXlib_WriteWindowContentsCapturedToBasePixmap(dpy, w, pm);
  rec.Close();
  std::vector<uint32_t> types;
  std::string pixels;
  uint32_t window_id = 0;
  rec.ForEach([&](KvL3InFile_struct* in, uint32_t type) {
    if (type == KvL3FrameType_TimeSync) return;
    types.push_back(type);
    if (type != KvL3FrameType_CreateAndPutImage) return;
    uint32_t visual, drawable, gcid, width, height;
    int32_t depth, format, offset, pad, bpl, orders, bo, bbo, dx, dy;
    char* data = nullptr;
    KvError e = nullptr;
    KvL3ReadCreateAndPutImage(in, type, &visual, &drawable, &gcid, &depth, &format, &offset, &data, &width, &height,
                              &pad, &bpl, &orders, &bo, &bbo, &dx, &dy, &e);
    window_id = drawable;
    // Pixel (7, 7) and (0, 0) of an 8-bit ZPixmap.
    if (data && width == 40 && height == 30) pixels = {data[7 * bpl + 7], data[0]};
    free(data);
    KvError_Release(&e);
  });
  // The window's own description comes first in a file that did not know it yet.
  ASSERT_GE(types.size(), 3u);
  // The image is put through a GC made and freed just for it, so these three frames must close the
  // file whatever descriptions precede them.
  std::vector<uint32_t> tail(types.end() - 3, types.end());
  EXPECT_EQ(tail, (std::vector<uint32_t>{KvL3FrameType_CreateGC, KvL3FrameType_CreateAndPutImage,
                                         KvL3FrameType_FreeGC}));
  EXPECT_EQ(window_id, w->l3id);
  EXPECT_EQ(pixels, std::string({9, 3}));
  ScribShm_FreePixmap(dpy, pm);
  KvXlib_XDestroyWindow(dpy, w);
}

}  // namespace
}  // namespace xlib_test
