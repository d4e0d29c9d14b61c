// The soft cursor against a real Xvfb: a window with children must always equal its
// expose pixmaps put together, with the cursor composited at its place only (the
// reference is drawn with plain Xlib: XCopyPlane through the mask, IncludeInferiors),
// through moves, recolouring, XFixes hiding, None and the recording freeing the
// cursor's bitmaps.
#include "Play/xobjects/CursorTestSupport.h"

#include "Play/xobjects/KvPlayUserColors.h"

#include <stdlib.h>

using namespace kestrel;
using cursor_test::Bits;
using cursor_test::Checked;
using cursor_test::CursorTest;
using cursor_test::Diamond;
using cursor_test::Differences;
using cursor_test::Picture;
using cursor_test::RGB;

namespace {

class SoftCursorTest : public CursorTest {
 protected:
  unsigned long Pixel(XColor c) {
    XAllocColor(dpy(), DefaultColormap(dpy(), 2), &c);
    return c.pixel;
  }
  // The window as it must look with the 16 x 16 cursor (hotspot 3, 4) at (x, y).
  Picture WithCursor(const Ptr<KvPlayXID_Window>& w, int x, int y, XColor fg, XColor bg) {
    return Expected(w, [&](Pixmap p) {
      auto source = Bits(16, 16, Checked), mask = Bits(16, 16, Diamond);
      Pixmap s = XCreateBitmapFromData(dpy(), p, reinterpret_cast<char*>(source.data()), 16, 16);
      Pixmap k = XCreateBitmapFromData(dpy(), p, reinterpret_cast<char*>(mask.data()), 16, 16);
      GC gc = XCreateGC(dpy(), p, 0, nullptr);
      XSetForeground(dpy(), gc, Pixel(fg));
      XSetBackground(dpy(), gc, Pixel(bg));
      XSetClipMask(dpy(), gc, k);
      XSetClipOrigin(dpy(), gc, x - 3, y - 4);
      XCopyPlane(dpy(), s, p, gc, 0, 0, 16, 16, x - 3, y - 4, 1);
      XFreeGC(dpy(), gc);
      XFreePixmap(dpy(), s);
      XFreePixmap(dpy(), k);
    });
  }
};

TEST_F(SoftCursorTest, TheCursorIsPaintedAtItsPlaceOnlyAndLeavesNoTrace) {
  Ptr<KSPlayCursorManager> m = UseManager(1);
  Ptr<KvPlayXID_Window> screen = ScreenWindow(100, 0, 2, 120, 100, 0x204060);
  Fill(100, 0x102030, 0, 0, 60, 20);
  Child(101, 100, 30, 30, 40, 30, 0x80a0c0);
  Fill(101, 0xc0a080, 0, 0, 10, 30);
  Ptr<KvPlayXID_Window> other = ScreenWindow(110, 1, 2, 60, 60, 0x606060);
  const XColor red = RGB(0xffff, 0, 0), blue = RGB(0, 0, 0xffff), green = RGB(0, 0xffff, 0),
               white = RGB(0xffff, 0xffff, 0xffff);

  Ptr<KvPlayXID_Cursor> cursor = m->CreatePixmapCursor(
      Bitmap(200, 100, 16, 16, Bits(16, 16, Checked)), Bitmap(201, 100, 16, 16, Bits(16, 16, Diamond)), red, blue,
      3, 4, &fErr);
  ASSERT_EQ(cursor->fType, KvPlayXID_Type_SoftCursor);
  KvPlayXID_SetObject(300, cursor, &fErr);
  screen->DefineCursor(cursor, &fErr);
  other->DefineCursor(cursor, &fErr);

  // Over the child's edge, then one pixel on.
  m->Move(screen, 32, 32, &fErr);
  EXPECT_EQ(Differences(Read(screen), WithCursor(screen, 32, 32, red, blue)), "");
  m->Move(screen, 33, 32, &fErr);
  EXPECT_EQ(Differences(Read(screen), WithCursor(screen, 33, 32, red, blue)), "");

  // The recording frees the bitmaps at once; their successors are drawn into.
  KvPlayXID_FreeXID(200, &fErr);
  KvPlayXID_FreeXID(201, &fErr);
  DrawnBitmap(202, 100, 16, 16);
  DrawnBitmap(203, 100, 16, 16);
  Emulated()->RedrawCursor(&fErr);
  EXPECT_EQ(Differences(Read(screen), WithCursor(screen, 33, 32, red, blue)), "");

  // New colours show at the next draw.
  cursor->SetPixmapCursorColors(&green, &white, &fErr);
  Emulated()->RedrawCursor(&fErr);
  EXPECT_EQ(Differences(Read(screen), WithCursor(screen, 33, 32, green, white)), "");

  // XFixes hiding erases it, showing draws it again.
  KvPlayXID_XFixesHideCursor(screen, &fErr);
  EXPECT_EQ(Differences(Read(screen), Expected(screen)), "");
  KvPlayXID_XFixesShowCursor(screen, &fErr);
  EXPECT_EQ(Differences(Read(screen), WithCursor(screen, 33, 32, green, white)), "");

  // Into another window: nothing stays behind in the first.
  m->Move(other, 20, 20, &fErr);
  EXPECT_EQ(Differences(Read(screen), Expected(screen)), "");
  EXPECT_EQ(Differences(Read(other), WithCursor(other, 20, 20, green, white)), "");
  EXPECT_EQ(screen->fCursorShown, 0);

  // Back, then None for the window erases it.
  m->Move(screen, 60, 50, &fErr);
  EXPECT_EQ(Differences(Read(other), Expected(other)), "");
  EXPECT_EQ(Differences(Read(screen), WithCursor(screen, 60, 50, green, white)), "");
  screen->DefineCursor(nullptr, &fErr);
  EXPECT_EQ(Differences(Read(screen), Expected(screen)), "");
  EXPECT_EQ(screen->fCursorShown, 1);
}

// A window without a cursor of its own shows its parent's, as X does, and keeps None so
// that it follows when the parent's cursor changes.
TEST_F(SoftCursorTest, AWindowWithoutCursorShowsItsParentsCursor) {
  Ptr<KSPlayCursorManager> m = UseManager(1);
  Ptr<KvPlayXID_Window> screen = ScreenWindow(100, 0, 2, 120, 100, 0x204060);
  Ptr<KvPlayXID_Window> child = Child(101, 100, 30, 30, 60, 50, 0x80a0c0);
  Ptr<KvPlayXID_Window> grandchild = Child(102, 101, 20, 20, 30, 25, 0xc0a080);
  const XColor red = RGB(0xffff, 0, 0), blue = RGB(0, 0, 0xffff), green = RGB(0, 0xffff, 0),
               white = RGB(0xffff, 0xffff, 0xffff);
  auto Cursor = [&](uint32_t id, XColor fg, XColor bg) {
    Ptr<KvPlayXID_Cursor> c = m->CreatePixmapCursor(
        Bitmap(id + 1, 100, 16, 16, Bits(16, 16, Checked)), Bitmap(id + 2, 100, 16, 16, Bits(16, 16, Diamond)),
        fg, bg, 3, 4, &fErr);
    KvPlayXID_SetObject(id, c, &fErr);
    return c;
  };
  screen->DefineCursor(Cursor(300, red, blue), &fErr);

  m->Move(child, 10, 12, &fErr);
  EXPECT_EQ(Differences(Read(child), WithCursor(child, 10, 12, red, blue)), "");
  EXPECT_EQ(child->fCursor.Get(), nullptr);
  // Two levels down.
  m->Move(grandchild, 8, 9, &fErr);
  EXPECT_EQ(Differences(Read(grandchild), WithCursor(grandchild, 8, 9, red, blue)), "");
  EXPECT_EQ(Differences(Read(child), WithCursor(child, 28, 29, red, blue)), "");

  // The parent's new cursor shows at once, and moves on with the pointer; the
  // grandchild goes on inheriting.
  screen->DefineCursor(Cursor(310, green, white), &fErr);
  EXPECT_EQ(Differences(Read(child), WithCursor(child, 28, 29, green, white)), "");
  EXPECT_EQ(grandchild->fCursor.Get(), nullptr);
  m->Move(grandchild, 9, 9, &fErr);
  EXPECT_EQ(Differences(Read(child), WithCursor(child, 29, 29, green, white)), "");
  // None on the parent: nothing above it has a cursor, so none shows.
  screen->DefineCursor(nullptr, &fErr);
  EXPECT_EQ(Differences(Read(child), Expected(child)), "");
  screen->DefineCursor(KvPlayXID_GetXIDObject(310, &fErr)->AsCursorData(), &fErr);
  EXPECT_EQ(Differences(Read(child), WithCursor(child, 29, 29, green, white)), "");

  // A cursor of the child's own hides the parent's; None for it brings that back.
  child->DefineCursor(KvPlayXID_GetXIDObject(300, &fErr)->AsCursorData(), &fErr);
  m->Move(child, 5, 6, &fErr);
  EXPECT_EQ(Differences(Read(child), WithCursor(child, 5, 6, red, blue)), "");
  child->DefineCursor(nullptr, &fErr);
  EXPECT_EQ(Differences(Read(child), WithCursor(child, 5, 6, green, white)), "");
  m->Move(screen, 10, 10, &fErr);
  EXPECT_EQ(Differences(Read(child), Expected(child)), "");
}

// A window the recording moves or resizes while the cursor is painted over it (the
// pointer's window or one beside it): the server carries the window's pixels along,
// and no part of the cursor may go with them. Afterwards the cursor is drawn again at
// its place, as the scheduled redraw draws it.
TEST_F(SoftCursorTest, AWindowMovedUnderTheCursorTakesNoPartOfItAlong) {
  const struct {
    const char* name;
    bool pointerInChild;  // else in the screen window, over the child's edge
    unsigned mask;
    XWindowChanges to;
  } cases[] = {
      {"the pointer's parent over the child's edge, the child moved away", false, CWX | CWY, {70, 60}},
      {"the pointer in the child, the child moved away", true, CWX, {70}},
      {"the pointer in the child, the child moved by a pixel", true, CWX | CWY, {31, 31}},
      {"the pointer in the child, the child moved and grown", true, CWX | CWWidth, {10, 0, 60}},
  };
  uint32_t id = 100;  // each case has windows, bitmaps and a cursor of its own
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    id += 10000;
    Ptr<KSPlayCursorManager> m = UseManager(1);
    Ptr<KvPlayXID_Window> screen = ScreenWindow(id, 0, 2, 140, 100, 0x204060);
    Ptr<KvPlayXID_Window> child = Child(id + 1, id, 30, 30, 40, 30, 0x80a0c0);
    Fill(id + 1, 0xc0a080, 0, 0, 10, 30);
    const XColor red = RGB(0xffff, 0, 0), blue = RGB(0, 0, 0xffff);
    Ptr<KvPlayXID_Cursor> cursor = m->CreatePixmapCursor(
        Bitmap(id + 100, id, 16, 16, Bits(16, 16, Checked)), Bitmap(id + 101, id, 16, 16, Bits(16, 16, Diamond)),
        red, blue, 3, 4, &fErr);
    KvPlayXID_SetObject(id + 200, cursor, &fErr);
    screen->DefineCursor(cursor, &fErr);
    if (c.pointerInChild)
      m->Move(child, 6, 6, &fErr);
    else
      m->Move(screen, 32, 32, &fErr);
    const int before = c.pointerInChild ? 36 : 32;
    ASSERT_EQ(Differences(Read(screen), WithCursor(screen, before, before, red, blue)), "");

    XWindowChanges to = c.to;
    KvPlayXID_ConfigureWindow(id + 1, c.mask, &to, &fErr);
    Emulated()->RedrawCursor(&fErr);
    const int x = c.pointerInChild ? child->fX + 6 : 32, y = c.pointerInChild ? child->fY + 6 : 32;
    EXPECT_EQ(Differences(Read(screen), WithCursor(screen, x, y, red, blue)), "");
    KvPlayInternalState.cursor_window = nullptr;
  }
}

TEST_F(SoftCursorTest, AWindowWithoutColormapShowsNothingAndKeepsNoPosition) {
  Ptr<KSPlayCursorManager> m = UseManager(1);
  Ptr<KvPlayXID_Window> screen = ScreenWindow(100, 0, 2, 60, 60, 0x204060);
  Ptr<KvPlayXID_Cursor> cursor = m->CreatePixmapCursor(
      Bitmap(200, 100, 16, 16, Bits(16, 16, Checked)), Bitmap(201, 100, 16, 16, Bits(16, 16, Diamond)),
      RGB(0xffff, 0, 0), RGB(0, 0, 0xffff), 3, 4, &fErr);
  KvPlayXID_SetObject(300, cursor, &fErr);
  screen->DefineCursor(cursor, &fErr);
  screen->DisconnectWindowFromColormap();
  m->Move(screen, 20, 20, &fErr);
  EXPECT_EQ(Differences(Read(screen), Expected(screen)), "");
  EXPECT_EQ(screen->fCursorShown, 0);
  EXPECT_EQ(screen->fCursorX, 0);
  // Without a cursor the position is taken and the cursor counts as shown.
  screen->DefineCursor(nullptr, &fErr);
  m->Move(screen, 21, 22, &fErr);
  EXPECT_EQ(screen->fCursorShown, 1);
  EXPECT_EQ(screen->fCursorX, 21);
}

}  // namespace

namespace {

TEST_F(SoftCursorTest, OnPseudoColorTheCursorColoursLiveInCellsOfTheWindow) {
  Ptr<KSPlayCursorManager> m = UseManager(1);
  Ptr<KvPlayXID_Window> screen = ScreenWindow(100, 0, 0, 60, 60, 0);
  Ptr<KvPlayXID_Window> other = ScreenWindow(110, 1, 0, 60, 60, 0);
  Ptr<KvPlayXID_Cursor> cursor = m->CreatePixmapCursor(
      Bitmap(200, 100, 16, 16, Bits(16, 16, Checked)), Bitmap(201, 100, 16, 16, Bits(16, 16, Diamond)),
      RGB(0xffff, 0, 0), RGB(0, 0, 0xffff), 3, 4, &fErr);
  KvPlayXID_SetObject(300, cursor, &fErr);
  screen->DefineCursor(cursor, &fErr);
  m->Move(screen, 20, 20, &fErr);
  ASSERT_NE(screen->fCursorForegroundCell, nullptr);
  ASSERT_NE(screen->fCursorForegroundCell, KvPlayXID_UserColorCell_Direct);

  // The pixels drawn hold the cursor's colours in the physical colormap of the screen.
  Picture got = Read(screen);
  const Colormap phys = KvPlayXID_GetPhysDefaultColormap(0)->base;
  XColor fg = {}, bg = {};
  fg.pixel = got.at(20 - 3 + 4, 20 - 4 + 7);  // a set source bit inside the mask
  bg.pixel = got.at(20 - 3 + 7, 20 - 4 + 7);  // a clear one
  XQueryColor(dpy(), phys, &fg);
  XQueryColor(dpy(), phys, &bg);
  EXPECT_EQ(std::vector<int>({fg.red >> 8, fg.green >> 8, fg.blue >> 8}),
            std::vector<int>({0xff, 0, 0}));
  EXPECT_EQ(std::vector<int>({bg.red >> 8, bg.green >> 8, bg.blue >> 8}),
            std::vector<int>({0, 0, 0xff}));

  // A foreground tint changes the foreground cell only.
  KvPlayXID_UserColorCell* background_cell = screen->fCursorBackgroundCell;
  cursor_test::TintColor green{true, true, 0, 0xffff, 0}, none;
  m->SetKeyButtonVisualization(cursor_test::MakeTint(green, none));
  EXPECT_EQ(screen->fCursorBackgroundCell, background_cell);
  fg.pixel = Read(screen).at(20 - 3 + 4, 20 - 4 + 7);
  XQueryColor(dpy(), phys, &fg);
  EXPECT_EQ(std::vector<int>({fg.red >> 8, fg.green >> 8, fg.blue >> 8}),
            std::vector<int>({0, 0xff, 0}));

  // Leaving the window gives its cells back.
  m->Move(other, 5, 5, &fErr);
  EXPECT_EQ(screen->fCursorForegroundCell, nullptr);
  EXPECT_EQ(screen->fCursorBackgroundCell, nullptr);
  EXPECT_EQ(Differences(Read(screen), Expected(screen)), "");
}

}  // namespace

namespace {

// A recorded private colormap on a window that showed a pixmap cursor is freed while
// the window's cursor colours still sit in its cells; then the window's cursor colours
// go (the cursor moves on, or the window is destroyed as the DestroyWindow frame does).
// The cells must outlive their colormap (under ASan a use of the freed cell table fails).
class FreedColormapTest : public SoftCursorTest {
 protected:
  void Run(bool destroy) {
    Ptr<KSPlayCursorManager> m = UseManager(1);
    Ptr<KvPlayXID_Window> screen = ScreenWindow(100, 0, 0, 60, 60, 0);
    KvPlayXID_CreateColormap(400, 100, DefaultVisual(dpy(), 0), AllocAll, &fErr);
    KvL3_XSetWindowAttributes a = {};
    a.colormap = 400;
    KvPlayXID_XCreateWindow(101, 0, 0, nullptr, 100, 10, 10, 30, 30, 0, 8, InputOutput, 0,
                            CWColormap, &a, &fErr);
    Ptr<KvPlayXID_Window> child = Win(101);
    XMapWindow(dpy(), child->fXID);
    KvPlayXID_IndicateMap(101, &fErr);
    Ptr<KvPlayXID_Cursor> cursor = m->CreatePixmapCursor(
        Bitmap(200, 100, 16, 16, Bits(16, 16, Checked)),
        Bitmap(201, 100, 16, 16, Bits(16, 16, Diamond)), RGB(0xffff, 0, 0), RGB(0, 0, 0xffff),
        3, 4, &fErr);
    KvPlayXID_SetObject(300, cursor, &fErr);
    child->DefineCursor(cursor, &fErr);
    m->Move(child, 12, 12, &fErr);
    KvPlayXID_UserColorCell* cell = child->fCursorForegroundCell;
    ASSERT_NE(cell, nullptr);
    ASSERT_NE(cell, KvPlayXID_UserColorCell_Direct);
    EXPECT_EQ(KvPlayXID_UserColor_GetColormap(cell, &fErr), 400u);

    KvPlayXID_FreeXID(400, &fErr);  // the FreeColormap frame
    // The cell has no colormap any more and shows its own colour.
    XColor provided = {};
    KvPlayXID_UserColor_GetProvidedColor(cell, &provided, &fErr);
    EXPECT_EQ(std::vector<int>({provided.red, provided.green, provided.blue}),
              std::vector<int>({0xffff, 0, 0}));
    EXPECT_EQ(KvPlayXID_UserColor_GetColormap(cell, &fErr), 0u);
    if (destroy) {
      XDestroyWindow(dpy(), child->fXID);
      KvPlayXID_RemoveChildWindow(101, &fErr);
      KvPlayXID_FreeXID(101, &fErr);
    } else {
      m->Move(screen, 40, 40, &fErr);
    }
    EXPECT_EQ(child->fCursorForegroundCell, nullptr);
    EXPECT_EQ(child->fCursorBackgroundCell, nullptr);
    EXPECT_EQ(fErr, nullptr);
  }
};

TEST_F(FreedColormapTest, TheCursorMovesOn) { Run(false); }
TEST_F(FreedColormapTest, TheWindowIsDestroyed) { Run(true); }

}  // namespace
