// Replayed windows against the real windows they make: the tree, expose pixmaps that
// come and go with viewability, bit gravity on the expose pixmap and the children's
// positions and map state after a resize for every window gravity.
#include "Play/xobjects/XObjectsTestSupport.h"

#include "Play/xobjects/KvPlayWindow.h"

using namespace kestrel;
using xobjects_test::XObjectsTest;

namespace {

int gPlaceOnScreen = 2;

// The UI's screen window: a mapped top-level window on the chosen real screen.
Window TestCreateScreenWindow(int, unsigned width, unsigned height, int depth,
                              unsigned window_class, Visual* visual, unsigned long mask,
                              XSetWindowAttributes* attributes, int* real_screen, KvError*) {
  *real_screen = gPlaceOnScreen;
  Window w = XCreateWindow(KvPlayDisplay, RootWindow(KvPlayDisplay, gPlaceOnScreen), 0, 0, width,
                           height, 0, depth, window_class, visual, mask, attributes);
  XMapWindow(KvPlayDisplay, w);
  return w;
}

class WindowTest : public XObjectsTest {
 protected:
  void SetUp() override {
    XObjectsTest::SetUp();
    KvPlayUIFunctions.CreateScreenWindow = TestCreateScreenWindow;
    KvPlayConfig.doExpose = 1;
  }

  // A screen window of logical screen 0 on real screen `real` with a pixel background.
  uint32_t ScreenWindow(uint32_t l3id, int real, unsigned width, unsigned height,
                        unsigned long background = 0) {
    gPlaceOnScreen = real;
    KvL3_XSetWindowAttributes a = {};
    a.background_pixel = background;
    KvPlayXID_XCreateWindow(l3id, 1, 0, nullptr, 0, 0, 0, width, height, 0,
                            DefaultDepth(dpy(), real), InputOutput, 0, CWBackPixel, &a, &fErr);
    return l3id;
  }
  uint32_t Child(uint32_t l3id, uint32_t parent, int x, int y, unsigned width, unsigned height,
                 int win_gravity = NorthWestGravity, unsigned long background = 0) {
    KvL3_XSetWindowAttributes a = {};
    a.background_pixel = background;
    a.win_gravity = win_gravity;
    KvPlayXID_XCreateWindow(l3id, 0, 0, nullptr, parent, x, y, width, height, 0,
                            KvPlayXID_PeekWindow(parent)->fDepth, InputOutput, 0,
                            CWBackPixel | CWWinGravity, &a, &fErr);
    return l3id;
  }
  unsigned long ExposePixel(uint32_t l3id, int x, int y) {
    Pixmap p = KvPlayCMapDepPixmap_GetOrigXlibPixmap(KvPlayXID_GetExposePixmap(l3id, &fErr));
    XImage* image = XGetImage(dpy(), p, x, y, 1, 1, AllPlanes, ZPixmap);
    unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return pixel;
  }
  // Fills the whole expose pixmap of a window with a pixel.
  void PaintExpose(uint32_t l3id, unsigned long pixel) {
    KvPlayXID_Window* w = KvPlayXID_PeekWindow(l3id);
    Pixmap p = KvPlayCMapDepPixmap_GetOrigXlibPixmap(w->fExposePixmap);
    GC gc = XCreateGC(dpy(), p, 0, nullptr);
    XSetForeground(dpy(), gc, pixel);
    XFillRectangle(dpy(), p, gc, 0, 0, w->fExposeWidth, w->fExposeHeight);
    XFreeGC(dpy(), gc);
  }
};

TEST_F(WindowTest, ExposePixmapsFollowViewabilityAndAreCappedInSize) {
  ScreenWindow(100, 2, 300, 200, 0x112233);
  Child(101, 100, 10, 10, 50, 40, NorthWestGravity, 0x445566);
  Child(102, 101, 5, 5, 20, 20, NorthWestGravity, 0x778899);
  // The largest expose pixmap on the 8-bit screen, to keep the server's memory small.
  ScreenWindow(107, 0, 64, 64);
  Child(103, 107, 0, 0, 20000, 10000);
  KvL3_XSetWindowAttributes none = {};
  KvPlayXID_XCreateWindow(104, 0, 0, nullptr, 100, 0, 0, 30, 30, 0, 0, InputOnly, 0, 0, &none,
                          &fErr);
  // Types 3 and unknown create nothing.
  KvPlayXID_XCreateWindow(105, 3, 0, nullptr, 100, 0, 0, 30, 30, 0, 24, InputOutput, 0, 0, &none,
                          &fErr);
  KvPlayXID_XCreateWindow(106, 9, 0, nullptr, 100, 0, 0, 30, 30, 0, 24, InputOutput, 0, 0, &none,
                          &fErr);
  EXPECT_EQ(KvPlayXID_PeekObject(105), nullptr);
  EXPECT_EQ(KvPlayXID_PeekObject(106), nullptr);

  // The screen window is mapped at once and has its pixmap, cleared to its background.
  ASSERT_NE(KvPlayXID_GetExposePixmap(100, &fErr), nullptr);
  EXPECT_EQ(ExposePixel(100, 299, 199), 0x112233u);
  EXPECT_EQ(KvPlayXID_GetParentWindow(101, &fErr), 100u);
  EXPECT_EQ(KvPlayXID_GetScreenWindowOfWindow(102, &fErr), 100u);

  // Mapping a child below an unmapped parent only marks it mapped.
  KvPlayXID_IndicateMap(102, &fErr);
  EXPECT_FALSE(KvPlayXID_IsWindowVisible(102, &fErr));
  EXPECT_EQ(KvPlayXID_GetExposePixmap(102, &fErr), nullptr);
  KvPlayXID_IndicateMap(101, &fErr);
  EXPECT_TRUE(KvPlayXID_IsWindowVisible(102, &fErr));
  ASSERT_NE(KvPlayXID_GetExposePixmap(102, &fErr), nullptr);
  EXPECT_EQ(ExposePixel(102, 0, 0), 0x778899u);
  EXPECT_EQ(ExposePixel(101, 49, 39), 0x445566u);

  KvPlayXID_IndicateMap(103, &fErr);
  KvPlayXID_Window* big = KvPlayXID_PeekWindow(103);
  ASSERT_NE(big->fExposePixmap, nullptr);
  EXPECT_EQ(big->fExposeWidth, 16384);
  EXPECT_EQ(big->fExposeHeight, 8192);
  KvPlayXID_IndicateMap(104, &fErr);
  EXPECT_TRUE(KvPlayXID_IsWindowVisible(104, &fErr));
  EXPECT_EQ(KvPlayXID_GetExposePixmap(104, &fErr), nullptr);

  // Unmapping drops the pixmaps of the viewable subtree; the child stays mapped.
  KvPlayXID_IndicateUnmap(101, &fErr);
  EXPECT_EQ(KvPlayXID_GetExposePixmap(101, &fErr), nullptr);
  EXPECT_EQ(KvPlayXID_GetExposePixmap(102, &fErr), nullptr);
  EXPECT_TRUE(KvPlayXID_PeekWindow(102)->fMapped);
  KvPlayXID_IndicateMap(101, &fErr);
  EXPECT_NE(KvPlayXID_GetExposePixmap(102, &fErr), nullptr);

  // Clearing with width and height 0 runs to the right and bottom edges.
  PaintExpose(101, 0x010101);
  KvPlayXID_ExposePixmap_ClearArea(101, 10, 20, 0, 0, 0, &fErr);
  EXPECT_EQ(ExposePixel(101, 9, 39), 0x010101u);
  EXPECT_EQ(ExposePixel(101, 10, 19), 0x010101u);
  EXPECT_EQ(ExposePixel(101, 10, 20), 0x445566u);
  EXPECT_EQ(ExposePixel(101, 49, 39), 0x445566u);

  KvPlayXID_FreeAllChildren(100, &fErr);
  EXPECT_EQ(KvPlayXID_GetFirstChildWindow(100, &fErr), 0u);
}

TEST_F(WindowTest, BitGravityPlacesTheOldContentsInTheResizedExposePixmap) {
  struct Case {
    int bit_gravity;
    bool copied;
  };
  // Clearing the table destroys the screen windows.
  for (Case c : {Case{SouthEastGravity, true}, Case{ForgetGravity, false}}) {
    SCOPED_TRACE(c.bit_gravity);
    ScreenWindow(110, 2, 400, 300);
    Child(111, 110, 0, 0, 100, 100, NorthWestGravity, 0x202020);
    KvL3_XSetWindowAttributes a = {};
    a.bit_gravity = c.bit_gravity;
    KvPlayXID_XChangeWindowAttributes(111, CWBitGravity, &a, &fErr);
    KvPlayXID_IndicateMap(111, &fErr);
    PaintExpose(111, 0xabcdef);
    XWindowChanges changes = {};
    changes.width = 200;
    changes.height = 150;
    KvPlayXID_ConfigureWindow(111, CWWidth | CWHeight, &changes, &fErr);
    EXPECT_EQ(KvPlayXID_PeekWindow(111)->fExposeWidth, 200);
    EXPECT_EQ(ExposePixel(111, 99, 49), 0x202020u);
    EXPECT_EQ(ExposePixel(111, 100, 50), c.copied ? 0xabcdefu : 0x202020u);
    EXPECT_EQ(ExposePixel(111, 199, 149), c.copied ? 0xabcdefu : 0x202020u);
    KvPlayXID_DeleteAllXIDs(&fErr);
    KvPlayXID_SetXID(0, 0, KvPlayXID_Type_Constant, &fErr);
    KvPlayXID_SetXID(1, 1, KvPlayXID_Type_Constant, &fErr);
  }
}

// The server is the reference: after each configure every child's mirrored position and
// map state must equal the real child's.
TEST_F(WindowTest, ChildrenFollowTheirWindowGravityAsTheServerMovesThem) {
  ScreenWindow(120, 2, 600, 500);
  Child(121, 120, 50, 40, 100, 100);
  KvPlayXID_IndicateMap(121, &fErr);
  for (int gravity = 0; gravity <= 10; ++gravity) {
    Child(130 + gravity, 121, 10 + gravity, 20, 10, 10, gravity);
    KvPlayXID_IndicateMap(130 + gravity, &fErr);
    XMapWindow(dpy(), KvPlayXID_GetXID(130 + gravity, &fErr));
  }
  XMapWindow(dpy(), KvPlayXID_GetXID(121, &fErr));

  struct Step {
    unsigned mask;
    int x, y, width, height;
  };
  const Step steps[] = {
      {CWWidth, 0, 0, 160, 0},                             // width only
      {CWHeight, 0, 0, 0, 170},                            // height only
      {CWWidth | CWHeight, 0, 0, 120, 90},                 // both, shrinking
      {CWX | CWY | CWWidth | CWHeight, 80, 70, 140, 130},  // move and resize
      {CWX | CWY, 30, 20, 0, 0},                           // move only
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.mask);
    XWindowChanges changes = {};
    changes.x = s.x;
    changes.y = s.y;
    changes.width = s.width;
    changes.height = s.height;
    KvPlayXID_ConfigureWindow(121, s.mask, &changes, &fErr);
    XSync(dpy(), False);
    for (int gravity = 0; gravity <= 10; ++gravity) {
      SCOPED_TRACE(gravity);
      KvPlayXID_Window* child = KvPlayXID_PeekWindow(130 + gravity);
      XWindowAttributes real;
      ASSERT_TRUE(XGetWindowAttributes(dpy(), child->fXID, &real));
      EXPECT_EQ(child->fX, real.x);
      EXPECT_EQ(child->fY, real.y);
      EXPECT_EQ(child->fMapped != 0, real.map_state != IsUnmapped);
    }
  }
}

}  // namespace
