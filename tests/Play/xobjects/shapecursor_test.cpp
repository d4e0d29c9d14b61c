// The shape cursor against a real Xvfb: the cursor window's shape (XShapeGetRectangles)
// against the mask's bits, moves that leave the playback windows untouched, XFixes
// hiding, ARGB images moving the cursor window to another screen window, and the 1 x 1
// window of an empty source.
#include "Play/xobjects/CursorTestSupport.h"

#include <stdlib.h>
#include <string.h>

using namespace kestrel;
using cursor_test::Bits;
using cursor_test::Checked;
using cursor_test::CursorTest;
using cursor_test::Diamond;
using cursor_test::Picture;
using cursor_test::RGB;

namespace {

class ShapeCursorTest : public CursorTest {
 protected:
  // Which pixels of a width x height grid the window's bounding shape covers.
  std::vector<bool> Shape(::Window w, int width, int height) {
    int count = 0, ordering = 0;
    XRectangle* r = XShapeGetRectangles(dpy(), w, ShapeBounding, &count, &ordering);
    std::vector<bool> covered(size_t(width) * height, false);
    for (int i = 0; i < count; ++i)
      for (int y = r[i].y; y < r[i].y + r[i].height; ++y)
        for (int x = r[i].x; x < r[i].x + r[i].width; ++x)
          if (x >= 0 && y >= 0 && x < width && y < height) covered[size_t(y) * width + x] = true;
    if (r) XFree(r);
    return covered;
  }
  std::vector<bool> Wanted(int width, int height, bool (*set)(int, int)) {
    std::vector<bool> v;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) v.push_back(set(x, y));
    return v;
  }
  int MapState(::Window w) {
    XWindowAttributes a;
    XGetWindowAttributes(dpy(), w, &a);
    return a.map_state;
  }
  ::Window ParentOf(::Window w) {
    ::Window root, parent, *children = nullptr;
    unsigned n = 0;
    XQueryTree(dpy(), w, &root, &parent, &children, &n);
    if (children) XFree(children);
    return parent;
  }
};

TEST_F(ShapeCursorTest, APixmapCursorIsAWindowShapedToItsMaskThatLeavesTheWindowsAlone) {
  Ptr<KSPlayCursorManager> m = UseManager(2);
  Ptr<KvPlayXID_Window> screen = ScreenWindow(100, 0, 2, 120, 100, 0x204060);
  Child(101, 100, 30, 30, 40, 30, 0x80a0c0);
  Picture before = Read(screen);

  Ptr<KvPlayXID_Cursor> made = m->CreatePixmapCursor(
      Bitmap(200, 100, 16, 16, Bits(16, 16, Checked)), Bitmap(201, 100, 16, 16, Bits(16, 16, Diamond)),
      RGB(0xffff, 0, 0), RGB(0, 0, 0xffff), 3, 4, &fErr);
  ASSERT_EQ(made->fType, KvPlayXID_Type_ShapeCursor);
  KvPlayXID_SetObject(300, made, &fErr);
  Ptr<KvPlayXID_ShapeCursor> cursor = made->AsShapeCursorData();
  ASSERT_NE(cursor->fCursorWindow, 0u);
  EXPECT_EQ(ParentOf(cursor->fCursorWindow), screen->fXID);
  EXPECT_EQ(Shape(cursor->fCursorWindow, 16, 16), Wanted(16, 16, Diamond));

  screen->DefineCursor(made, &fErr);
  m->Move(screen, 35, 32, &fErr);
  m->Move(screen, 36, 32, &fErr);
  XSync(dpy(), False);
  EXPECT_EQ(MapState(cursor->fCursorWindow), IsViewable);
  XWindowAttributes a;
  XGetWindowAttributes(dpy(), cursor->fCursorWindow, &a);
  EXPECT_EQ(std::vector<int>({a.x, a.y}), std::vector<int>({33, 28}));
  // The cursor window shows the source in the cursor's colours.
  Picture image = Read(cursor->fCursorWindow, 16, 16);
  EXPECT_EQ(image.at(4, 7), 0xff0000u);
  EXPECT_EQ(image.at(7, 7), 0x0000ffu);

  // The playback windows underneath are never painted on.
  XUnmapWindow(dpy(), cursor->fCursorWindow);
  EXPECT_EQ(Read(screen), before);

  // XFixes hiding unmaps it and keeps it unmapped through moves; showing maps it at
  // the position recorded meanwhile.
  m->Move(screen, 50, 50, &fErr);
  XSync(dpy(), False);
  EXPECT_EQ(MapState(cursor->fCursorWindow), IsViewable);
  KvPlayXID_XFixesHideCursor(screen, &fErr);
  m->Move(screen, 60, 61, &fErr);
  XSync(dpy(), False);
  EXPECT_EQ(MapState(cursor->fCursorWindow), IsUnmapped);
  KvPlayXID_XFixesShowCursor(screen, &fErr);
  XSync(dpy(), False);
  EXPECT_EQ(MapState(cursor->fCursorWindow), IsViewable);
  XGetWindowAttributes(dpy(), cursor->fCursorWindow, &a);
  EXPECT_EQ(std::vector<int>({a.x, a.y}), std::vector<int>({57, 57}));

  // None in the window: the cursor window goes away.
  screen->DefineCursor(nullptr, &fErr);
  XSync(dpy(), False);
  EXPECT_EQ(MapState(cursor->fCursorWindow), IsUnmapped);
}

// The pointer in a child without a cursor of its own: the shape follows the parent's
// cursor at once, and goes with the parent's None.
TEST_F(ShapeCursorTest, APointerWindowFollowsTheCursorItInheritsAtOnce) {
  Ptr<KSPlayCursorManager> m = UseManager(2);
  Ptr<KvPlayXID_Window> screen = ScreenWindow(100, 0, 2, 120, 100, 0x204060);
  Ptr<KvPlayXID_Window> child = Child(101, 100, 30, 30, 60, 50, 0x80a0c0);
  auto Cursor = [&](uint32_t id, int hot) {
    Ptr<KvPlayXID_Cursor> c = m->CreatePixmapCursor(
        Bitmap(id + 1, 100, 16, 16, Bits(16, 16, Checked)), Bitmap(id + 2, 100, 16, 16, Bits(16, 16, Diamond)),
        RGB(0xffff, 0, 0), RGB(0, 0, 0xffff), hot, hot, &fErr);
    KvPlayXID_SetObject(id, c, &fErr);
    return c->AsShapeCursorData();
  };
  Ptr<KvPlayXID_ShapeCursor> first = Cursor(300, 3), second = Cursor(310, 5);
  screen->DefineCursor(first, &fErr);
  m->Move(child, 10, 12, &fErr);
  XSync(dpy(), False);
  ASSERT_EQ(MapState(first->fCursorWindow), IsViewable);

  screen->DefineCursor(second, &fErr);
  XSync(dpy(), False);
  EXPECT_EQ(MapState(first->fCursorWindow), IsUnmapped);
  EXPECT_EQ(MapState(second->fCursorWindow), IsViewable);
  EXPECT_EQ(child->fCursor.Get(), nullptr);
  EXPECT_FALSE(KvError_IsSet(&fErr));

  screen->DefineCursor(nullptr, &fErr);
  XSync(dpy(), False);
  EXPECT_EQ(MapState(second->fCursorWindow), IsUnmapped);
  EXPECT_FALSE(KvError_IsSet(&fErr));
}

TEST_F(ShapeCursorTest, AnEmptySourceGivesAOnePixelWindow) {
  Ptr<KSPlayCursorManager> m = UseManager(2);
  ScreenWindow(100, 0, 2, 50, 50);
  Ptr<KvPlayXID_Pixmap> empty = Bitmap(200, 100, 1, 1, {0});
  empty->fWidth = empty->fHeight = 0;  // as recorded
  Ptr<KvPlayXID_Cursor> made =
      m->CreatePixmapCursor(empty, nullptr, RGB(0, 0, 0), RGB(0, 0, 0), 0, 0, &fErr);
  KvPlayXID_SetObject(300, made, &fErr);
  ::Window root;
  int x, y;
  unsigned w = 0, h = 0, border, depth;
  ASSERT_TRUE(XGetGeometry(dpy(), made->AsShapeCursorData()->fCursorWindow, &root, &x, &y, &w, &h,
                           &border, &depth));
  EXPECT_EQ(std::vector<unsigned>({w, h}), std::vector<unsigned>({1, 1}));
}

TEST_F(ShapeCursorTest, AnARGBImageForAnotherScreenWindowRemakesTheCursorWindowThereShaped) {
  Ptr<KSPlayCursorManager> m = UseManager(2);
  Ptr<KvPlayXID_Window> first = ScreenWindow(100, 0, 2, 60, 60, 0x101010);
  Ptr<KvPlayXID_Window> second = ScreenWindow(110, 1, 2, 60, 60, 0x202020);
  // A 4 x 3 image whose transparent pixels form a cross.
  std::vector<unsigned> argb;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) argb.push_back(x == 1 || y == 1 ? 0x00000000 : 0xffff8000);
  auto opaque = [](int x, int y) { return !(x == 1 || y == 1); };
  std::vector<bool> wanted;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) wanted.push_back(opaque(x, y));
  auto pixels = [&argb] {
    auto* p = static_cast<unsigned*>(malloc(argb.size() * 4));
    memcpy(p, argb.data(), argb.size() * 4);
    return p;
  };

  Ptr<KvPlayXID_Cursor> made = m->CreateARGBCursor(&fErr);
  KvPlayXID_SetObject(300, made, &fErr);
  Ptr<KvPlayXID_ShapeCursor> cursor = made->AsShapeCursorData();
  made->SetARGBCursorData(first, 4, 3, 0, 0, pixels(), &fErr);
  ::Window in_first = cursor->fCursorWindow;
  EXPECT_EQ(ParentOf(in_first), first->fXID);
  EXPECT_EQ(Shape(in_first, 4, 3), wanted);

  // The very same image for the other screen window.
  made->SetARGBCursorData(second, 4, 3, 0, 0, pixels(), &fErr);
  XSync(dpy(), False);
  EXPECT_NE(cursor->fCursorWindow, in_first);
  EXPECT_EQ(ParentOf(cursor->fCursorWindow), second->fXID);
  EXPECT_EQ(Shape(cursor->fCursorWindow, 4, 3), wanted);

  // Shown there, blended over the window's contents.
  second->DefineCursor(made, &fErr);
  m->Move(second, 10, 10, &fErr);
  Picture image = Read(cursor->fCursorWindow, 4, 3);
  EXPECT_EQ(image.at(0, 0), 0xff8000u);
  EXPECT_EQ(MapState(cursor->fCursorWindow), IsViewable);

  // Another size in the same window resizes it.
  argb.assign(6 * 2, 0xff00ff00);
  made->SetARGBCursorData(second, 6, 2, 0, 0, pixels(), &fErr);
  ::Window root;
  int x, y;
  unsigned w = 0, h = 0, border, depth;
  XGetGeometry(dpy(), cursor->fCursorWindow, &root, &x, &y, &w, &h, &border, &depth);
  EXPECT_EQ(std::vector<unsigned>({w, h}), std::vector<unsigned>({6, 2}));
  EXPECT_EQ(Shape(cursor->fCursorWindow, 6, 2), std::vector<bool>(12, true));
}

}  // namespace
