// Base colormaps and user colours on a PseudoColor Xvfb: which cell each colour gets,
// who is told when cells change or go, and that pixels drawn under a base colormap show
// the proxy colormap's colours.
#define XLIB_TEST_SCREEN "640x480x8"
#include "XlibTestSupport.h"

#include <map>

namespace xlib_test {
namespace {

struct Notice {
  uint32_t id;
  int kind;
  uint64_t old_pixel;
  unsigned long new_pixel;
};
std::vector<Notice> gNotices;
void Record(uint32_t id, const KvXlibUserColorNotification* n, void*, KvError*) {
  gNotices.push_back({id, n->kind, n->old_pixel, n->color.pixel});
}

Visual* VisualOfClass(Display* d, int c_class) {
  XVisualInfo t = {};
  t.c_class = c_class;
  t.depth = 8;
  int n = 0;
  XVisualInfo* v = XGetVisualInfo(d, VisualClassMask | VisualDepthMask, &t, &n);
  Visual* out = n > 0 ? v[0].visual : nullptr;
  XFree(v);
  return out;
}

XColor Rgb(unsigned short r, unsigned short g, unsigned short b) {
  XColor c = {};
  c.red = r;
  c.green = g;
  c.blue = b;
  c.flags = DoRed | DoGreen | DoBlue;
  return c;
}

// Xvfb keeps 6 bits of each component: what it reads back is this close.
constexpr int kQuantum = 1100;

XColor CellOf(Display* d, Colormap c, unsigned long pixel) {
  XColor q = {};
  q.pixel = pixel;
  XQueryColor(d, c, &q);
  return q;
}

class BaseColormapTest : public XlibTest {
 protected:
  void SetUp() override {
    XlibTest::SetUp();
    gNotices.clear();
    pseudo = VisualOfClass(dpy, PseudoColor);
    ASSERT_NE(pseudo, nullptr);
    KvError err = nullptr;
    // The player's default: AllocNone, which the layer must turn writable.
    base = KvXlib_CreateBaseColormap(dpy, DefaultRootWindow(dpy), pseudo, AllocNone, &err);
    ASSERT_EQ(err, nullptr);
    ASSERT_NE(base, 0u);
  }
  void TearDown() override {
    KvError err = nullptr;
    if (KvXlib_BaseColormapOfXlibColormap(base)) KvXlib_FreeBaseColormap(dpy, base, &err);
    KvError_Release(&err);
    XlibTest::TearDown();
  }
  uint32_t Alloc(const XColor& want, XColor* out, Colormap c = 0) {
    KvError err = nullptr;
    uint32_t id = KvXlib_AllocateUserColorInBaseColormap(dpy, c ? c : base, &want, Record, nullptr, out, &err);
    EXPECT_EQ(err, nullptr);
    return id;
  }
  Visual* pseudo = nullptr;
  Colormap base = 0;
};

TEST_F(BaseColormapTest, ColoursFillTheCellsThenShareTheNearest) {
  std::vector<uint32_t> ids;
  for (int i = 0; i < 256; ++i) {
    XColor out;
    ids.push_back(Alloc(Rgb(static_cast<unsigned short>(i * 256), 0, 1000), &out));
    ASSERT_EQ(out.pixel, static_cast<unsigned long>(i)) << i;
    // The cell array doubles as it fills: 1, 2, 4, 8, ...
    if (i < 5) {
      EXPECT_EQ(KvXlib_BaseColormapCellCount(base), i < 1 ? 1u : (i < 2 ? 2u : (i < 4 ? 4u : 8u)));
    }
  }
  EXPECT_EQ(KvXlib_BaseColormapCellCount(base), 256u);
  XSync(dpy, False);
  // The layer stored every colour into its cell (a read-only cell would have refused it).
  EXPECT_NEAR(CellOf(peer, base, 200).red, 200 * 256, kQuantum);
  EXPECT_NEAR(CellOf(peer, base, 200).blue, 1000, kQuantum);

  // Full: red 10*256+128 lies between cells 10 and 11 at equal distance; the first wins.
  XColor out;
  uint32_t shared = Alloc(Rgb(10 * 256 + 128, 0, 1000), &out);
  EXPECT_NE(shared, 0u);
  EXPECT_EQ(out.pixel, 10u);
  EXPECT_EQ(out.red, 10 * 256);
  EXPECT_EQ(KvXlib_GetProvidedPixelOfUserColor(shared), 10u);
  XColor logical = {};
  KvXlib_GetLogicalColorOfUserColor(shared, &logical);
  EXPECT_EQ(logical.red, 10 * 256 + 128);  // what was asked for stays
  EXPECT_EQ(KvXlib_GetBaseColormapOfUserColor(shared), base);

  // An equal colour shares its cell without storing anything new.
  uint32_t again = Alloc(Rgb(77 * 256, 0, 1000), &out);
  EXPECT_EQ(out.pixel, 77u);
  EXPECT_NE(again, ids[77]);
  EXPECT_EQ(KvXlib_BaseColormapCellCount(base), 256u);
}

TEST_F(BaseColormapTest, StoringIntoACellTellsItsUserColoursOnlyOnChange) {
  XColor out;
  uint32_t a = Alloc(Rgb(1000, 2000, 3000), &out);
  ASSERT_EQ(out.pixel, 0u);
  uint32_t b = Alloc(Rgb(1000, 2000, 3000), &out);
  ASSERT_EQ(out.pixel, 0u);
  uint32_t c = Alloc(Rgb(50000, 0, 0), &out);
  ASSERT_EQ(out.pixel, 1u);
  KvError err = nullptr;

  XColor same = Rgb(1000, 2000, 3000);
  same.pixel = 0;
  KvXlib_BaseColormap_StoreColors(dpy, base, &same, 1, &err);
  EXPECT_TRUE(gNotices.empty());

  XColor changed = Rgb(0, 0, 60000);
  changed.pixel = 0;
  KvXlib_BaseColormap_StoreColors(dpy, base, &changed, 1, &err);
  ASSERT_EQ(gNotices.size(), 2u);
  std::map<uint32_t, Notice> by;
  for (auto& n : gNotices) by[n.id] = n;
  for (uint32_t id : {a, b}) {
    ASSERT_TRUE(by.count(id));
    EXPECT_EQ(by[id].kind, KvXlibUserColor_Changed);
    EXPECT_EQ(by[id].old_pixel, 0u);
    // Cell 0 is taken by the stored colour now; both move into a fresh cell.
    EXPECT_EQ(by[id].new_pixel, 2u);
  }
  XSync(dpy, False);
  EXPECT_NEAR(CellOf(peer, base, 0).blue, 60000, kQuantum);
  EXPECT_NEAR(CellOf(peer, base, 2).green, 2000, kQuantum);
  EXPECT_EQ(KvXlib_GetProvidedPixelOfUserColor(c), 1u);
  EXPECT_EQ(err, nullptr);
}

TEST_F(BaseColormapTest, FreeingTellsEveryUserColourAndIdsWaitForAuthorisation) {
  XColor out;
  uint32_t a = Alloc(Rgb(1, 2, 3), &out);
  uint32_t b = Alloc(Rgb(4, 5, 6), &out);
  uint32_t c = Alloc(Rgb(4, 5, 6), &out);
  KvError err = nullptr;
  KvXlib_FreeBaseColormap(dpy, base, &err);
  EXPECT_EQ(KvXlib_BaseColormapOfXlibColormap(base), nullptr);
  ASSERT_EQ(gNotices.size(), 3u);
  for (auto& n : gNotices) EXPECT_EQ(n.kind, KvXlibUserColor_Deleted);
  EXPECT_EQ(KvXlib_GetProvidedPixelOfUserColor(b), 0u);

  base = KvXlib_CreateBaseColormap(dpy, DefaultRootWindow(dpy), pseudo, AllocNone, &err);
  uint32_t fresh = Alloc(Rgb(7, 8, 9), &out);
  EXPECT_TRUE(fresh != a && fresh != b && fresh != c);
  KvXlib_AuthorizeReuseOfUserColorID(b, &err);
  EXPECT_EQ(Alloc(Rgb(10, 11, 12), &out), b);
  // Authorising one still in use changes nothing.
  KvXlib_AuthorizeReuseOfUserColorID(fresh, &err);
  EXPECT_NE(Alloc(Rgb(13, 14, 15), &out), fresh);
  EXPECT_EQ(err, nullptr);
}

TEST_F(BaseColormapTest, ColormapsTheLayerDidNotMakeAreLeftAlone) {
  Colormap other = XCreateColormap(peer, DefaultRootWindow(peer), pseudo, AllocAll);
  XColor c = Rgb(40000, 20000, 30000);
  c.pixel = 3;
  XStoreColor(peer, other, &c);
  XSync(peer, False);
  KvError err = nullptr;
  XColor out = {};
  EXPECT_EQ(Alloc(Rgb(9, 9, 9), &out, other), 0u);
  EXPECT_EQ(out.pixel, 0u);
  EXPECT_EQ(out.red, 9);
  XColor change = Rgb(0, 0, 0);
  change.pixel = 3;
  KvXlib_BaseColormap_StoreColors(dpy, other, &change, 1, &err);
  KvXlib_FreeBaseColormap(dpy, other, &err);
  XSync(dpy, False);
  EXPECT_NEAR(CellOf(peer, other, 3).red, 40000, kQuantum);  // still there and unchanged
  // Items beyond the visual's 256 cells are dropped, the rest still stored.
  XColor items[2] = {Rgb(5000, 5000, 5000), Rgb(30000, 6, 6)};
  items[0].pixel = 300;
  items[1].pixel = 4;
  KvXlib_BaseColormap_StoreColors(dpy, base, items, 2, &err);
  XSync(dpy, False);
  EXPECT_NEAR(CellOf(peer, base, 4).red, 30000, kQuantum);
  EXPECT_EQ(KvXlib_BaseColormapCellCount(base), 5u);
  XFreeColormap(peer, other);
  EXPECT_EQ(err, nullptr);
}

// A window of the layer under a proxy colormap, marked with the base colormap the way
// reparenting marks it.
class UnderBaseColormapTest : public BaseColormapTest {
 protected:
  KvXlibVisual VisualObject(int c_class) {
    KvXlibVisual v = nullptr;
    int n = 0;
    KvXlib_XVisualInfo t = {};
    t.c_class = c_class;
    t.depth = 8;
    KvXlib_XVisualInfo* list = KvXlib_XGetVisualInfo(dpy, VisualClassMask | VisualDepthMask, &t, &n);
    if (n > 0) v = list[0].visual;
    KvXlib_XFree(list);
    return v;
  }
  KvXlibXID ProxyColormap(KvXlibVisual v, int alloc) { return KvXlib_XCreateColormap(dpy, root, v, alloc); }
  // A mapped window of the colormap's visual; the base colormap is set on the native
  // window only when the visuals match.
  KvXlibXID MarkedWindow(KvXlibVisual v, KvXlibXID cmap, bool native_base) {
    KvXlib_XSetWindowAttributes a;
    KvXlib_XSetWindowAttributes_Constructor(&a);
    a.override_redirect = True;
    KvXlib_XSetWindowAttributes_Set_colormap(&a, cmap);
    KvXlibXID w = KvXlib_XCreateWindow(0, 0, dpy, root, 0, 0, 100, 100, 0, 8, InputOutput, v,
                                       CWBorderPixel | CWOverrideRedirect | CWColormap, &a, 0);
    KvXlib_XSetWindowAttributes_Destructor(&a);
    KvXlib_XMapWindow(dpy, w);
    w->u.window.base_colormap = static_cast<int32_t>(base);
    if (native_base) XSetWindowColormap(dpy, w->xlib_id, base);
    XSync(dpy, False);
    return w;
  }
};

TEST_F(UnderBaseColormapTest, DrawnPixelsShowTheProxyColour) {
  KvXlibVisual v = VisualObject(PseudoColor);
  KvXlibXID cmap = ProxyColormap(v, AllocAll);
  XColor proxy[2] = {Rgb(40000, 1000, 2000), Rgb(3000, 50000, 100)};
  proxy[0].pixel = 5;
  proxy[1].pixel = 9;
  KvXlib_XStoreColors(dpy, cmap, proxy, 2);
  KvXlibXID w = MarkedWindow(v, cmap, true);
  for (const XColor& stored : proxy) {
    // The server keeps 6 bits a component: compare with what it holds.
    XColor want = CellOf(peer, cmap->xlib_id, stored.pixel);
    KvXlibGC gc = GCWithForeground(w, stored.pixel);
    XRectangle r = {10, 10, 20, 20};
    KvXlib_XFillRectangles(dpy, w, gc, &r, 1);
    XSync(dpy, False);
    unsigned long sent = PeerPixel(w->xlib_id, 15, 15);
    XColor shown = CellOf(peer, base, sent);
    EXPECT_EQ(shown.red, want.red);
    EXPECT_EQ(shown.green, want.green);
    EXPECT_EQ(shown.blue, want.blue);
    KvXlib_XFreeGC(dpy, gc);
  }
  // A copy out to a pixmap gives the window's own pixels back.
  KvXlibXID pm = KvXlib_XCreatePixmap(dpy, w, 20, 20, 8);
  KvXlibGC gc = GCWithForeground(pm, 0);
  KvXlib_XCopyArea(dpy, w, pm, gc, 10, 10, 20, 20, 0, 0, nullptr);
  XSync(dpy, False);
  EXPECT_EQ(PeerPixel(pm->xlib_id, 5, 5), 9u);

  // A new proxy colour for pixel 9: the next drawing drops the old user colour (the
  // window is exposed again) and takes a cell of the new colour.
  FakeHost::Get().exposed.clear();
  XColor moved = Rgb(1, 60000, 60000);
  moved.pixel = 9;
  KvXlib_XStoreColors(dpy, cmap, &moved, 1);
  XRectangle r = {0, 0, 5, 5};
  KvXlibGC g9 = GCWithForeground(w, 9);
  KvXlib_XFillRectangles(dpy, w, g9, &r, 1);
  XSync(dpy, False);
  EXPECT_EQ(CellOf(peer, base, PeerPixel(w->xlib_id, 2, 2)).green, CellOf(peer, cmap->xlib_id, 9).green);
  EXPECT_FALSE(FakeHost::Get().exposed.empty());

  // Window pixels beyond any PseudoColor cell go out as their low byte, untracked.
  KvError err = nullptr;
  EXPECT_EQ(KvXlib_TranslatePixelToBaseColormap(dpy, 300, cmap, base, w, &err), 44u);
  EXPECT_LE(w->u.window.pixel_table_count, 20);
  KvXlib_XFreeGC(dpy, g9);
  KvXlib_XFreeGC(dpy, gc);
  KvXlib_XFreePixmap(dpy, pm);
  KvXlib_XDestroyWindow(dpy, w);
  KvXlib_XFreeColormap(dpy, cmap);
}

TEST_F(UnderBaseColormapTest, TrueColorPixelsPassUnchanged) {
  KvXlibVisual v = VisualObject(TrueColor);
  ASSERT_NE(v, nullptr);
  KvXlibXID cmap = ProxyColormap(v, AllocNone);
  KvXlibXID w = MarkedWindow(v, cmap, false);
  KvError err = nullptr;
  for (unsigned long p : {0UL, 7UL, 0x5aUL, 255UL})
    EXPECT_EQ(KvXlib_TranslatePixelToBaseColormap(dpy, p, cmap, base, w, &err), p);
  int temporary = -1;
  KvXlibGC gc = GCWithForeground(w, 0x5a);
  GC native = KvXlib_GetNativeGCForDrawing(dpy, gc, w, &temporary, &err);
  EXPECT_EQ(temporary, 1);
  XGCValues gv;
  XGetGCValues(dpy, native, GCForeground, &gv);
  EXPECT_EQ(gv.foreground, 0x5au);
  XFreeGC(dpy, native);
  // Without a mark the GC is the object's own.
  w->u.window.base_colormap = 0;
  EXPECT_EQ(KvXlib_GetNativeGCForDrawing(dpy, gc, w, &temporary, &err), gc->native);
  EXPECT_EQ(temporary, 0);
  KvXlib_XFreeGC(dpy, gc);
  KvXlib_XDestroyWindow(dpy, w);
  KvXlib_XFreeColormap(dpy, cmap);
  EXPECT_EQ(err, nullptr);
}

}  // namespace
}  // namespace xlib_test
