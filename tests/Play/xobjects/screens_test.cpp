// The screen table, root windows and the physical default colormaps of real screens;
// the replayed pixmap's deferred first image.
#include "Play/xobjects/XObjectsTestSupport.h"

#include <algorithm>
#include <vector>

#include "Play/xobjects/KvPlayPixmapFont.h"
#include "Play/xobjects/KvPlayScreens.h"
#include "Play/xobjects/KvPlayWindow.h"

using namespace kestrel;
using xobjects_test::XObjectsTest;
using xobjects_test::gUI;

namespace {

class ScreensTest : public XObjectsTest {};

TEST_F(ScreensTest, TheScreenTableGrowsOverFreeEntriesAndAnswersZeroOutsideIt) {
  Window w = NewWindow(1);
  KvPlayXID_SetXID(20, w, KvPlayXID_Type_ScreenWindow, &fErr);
  KvPlayXID_SetScreenNumOfScreenWindow(20, 3, &fErr);
  EXPECT_EQ(KvPlayXID_GetScreenTableCount(), 4);
  EXPECT_EQ(KvPlayXID_GetScreenWindowOfScreenNum(3, &fErr), 20u);
  EXPECT_EQ(KvPlayXID_GetScreenWindowOfScreenNum(1, &fErr), 0u);
  KvPlayXID_SetRealScreenNumOfScreenWindow(20, 1, nullptr, &fErr);
  EXPECT_EQ(KvPlayXID_GetRealScreenOfLogicalScreen(3), 1);
  EXPECT_EQ(KvPlayXID_GetRealScreenOfLogicalScreen(-1), 0);
  EXPECT_EQ(KvPlayXID_GetRealScreenOfLogicalScreen(4), 0);

  KvPlayXID_SetXID(21, NewWindow(0), KvPlayXID_Type_ScreenWindow, &fErr);
  KvPlayXID_SetScreenNumOfScreenWindow(21, 256, &fErr);
  EXPECT_EQ(KvPlayXID_PeekWindow(21)->fLogicalScreen, 256);
  EXPECT_EQ(KvPlayXID_GetScreenTableCount(), 4);

  // A root window of logical screen 4 on a display of three screens is on real screen 1,
  // and its live id is that of the screen window of its logical screen.
  KvPlayXID_SetXID(22, 0x1234, KvPlayXID_Type_RootWindow, &fErr);
  KvPlayXID_SetScreenNumOfRootWindow(22, 4, &fErr);
  EXPECT_EQ(KvPlayXID_PeekWindow(22)->fRealScreen, 1);
  KvPlayXID_SetScreenNumOfRootWindow(22, 3, &fErr);
  EXPECT_EQ(KvPlayXID_GetXIDNoRootWindow(22, &fErr), w);
  EXPECT_EQ(KvPlayXID_GetXID(22, &fErr), XID(0x1234));

  // The screen window of screen 3 leaves the table when it goes.
  KvPlayXID_FreeXID(20, &fErr);
  EXPECT_EQ(KvPlayXID_GetScreenWindowOfScreenNum(3, &fErr), 0u);
  XDestroyWindow(dpy(), w);
}

TEST_F(ScreensTest, ScreenWindowsOfOneRealScreenShareItsPhysicalDefaultColormap) {
  int colormaps = ServerCount("COLORMAP");
  PlaceScreenWindow(30, 0, 2);
  KvPlayXID_PhysColormap* p = KvPlayXID_GetPhysDefaultColormap(2);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->depth, 24);
  EXPECT_TRUE(p->permanent);
  PlaceScreenWindow(31, 1, 2);
  EXPECT_EQ(KvPlayXID_GetPhysDefaultColormap(2), p);
  EXPECT_EQ(ServerCount("COLORMAP"), colormaps + 1);

  // A screen window's colormap is connected to it when the window is placed.
  KvPlayXID_SetXID(32, NewWindow(2), KvPlayXID_Type_ScreenWindow, &fErr);
  KvPlayXID_PeekWindow(32)->fVisual = DefaultVisual(dpy(), 2);
  KvPlayXID_SetScreenNumOfScreenWindow(32, 2, &fErr);
  KvPlayXID_SetXID(33, 0, KvPlayXID_Type_Colormap, &fErr);
  KvPlayXID_ConnectWindowToColormap(32, 33);
  KvPlayXID_SetRealScreenNumOfScreenWindow(32, 2, nullptr, &fErr);
  EXPECT_EQ(KvPlayXID_PeekColormap(33)->fPhys, p);
  EXPECT_EQ(KvPlayXID_GetXID(33, &fErr), p->base);
  // Colormaps on a TrueColor visual are never translated.
  EXPECT_FALSE(KvPlayXID_ColormapNeedsPixelTranslation(33));
  // The colormap forgets the window when it goes.
  KvPlayXID_FreeXID(33, &fErr);
  EXPECT_EQ(KvPlayXID_PeekWindow(32)->fColormap, 0u);
  EXPECT_EQ(KvPlayXID_GetPhysDefaultColormap(2), p);  // permanent
}

TEST_F(ScreensTest, APixmapsDeferredFirstImageIsPutOnFirstUseOnly) {
  auto* record = KvPlayCMapDepPixmap_XCreatePixmap(RootWindow(dpy(), 2), 0, 4, 4, 24, 1, &fErr);
  KvPlayXID_SetXID(40, 0, KvPlayXID_Type_Pixmap, &fErr);
  KvPlayXID_SetPixmapData(40, record, &fErr);
  auto* object = static_cast<KvPlayXID_Pixmap*>(KvPlayXID_PeekObject(40));
  Pixmap p = KvPlayCMapDepPixmap_GetOrigXlibPixmap(record);
  XGCValues v = {};
  v.foreground = 0;
  KvPlayCMapDepPixmap_XFillRectangle(
      record, KvPlayCMapDepGC_XCreateGC(p, 0, 24, GCForeground, &v, nullptr, &fErr), 0, 0, 4, 4,
      &fErr);
  XImage* image = XGetImage(dpy(), p, 0, 0, 4, 4, AllPlanes, ZPixmap);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) XPutPixel(image, x, y, 0x00ff00);
  object->fDeferredImage = image;
  object->fDeferredGC = KvPlayCMapDepGC_XCreateGC(p, 0, 24, 0, nullptr, nullptr, &fErr);
  object->fDeferredWidth = object->fDeferredHeight = 4;

  auto pixel = [&] {
    XImage* got = XGetImage(dpy(), p, 1, 1, 1, 1, AllPlanes, ZPixmap);
    unsigned long v = XGetPixel(got, 0, 0);
    XDestroyImage(got);
    return v;
  };
  EXPECT_EQ(pixel(), 0UL);
  EXPECT_EQ(KvPlayXID_GetXID(40, &fErr), XID(0));  // the first use puts the image
  EXPECT_EQ(pixel(), 0x00ff00UL);
  EXPECT_EQ(object->fDeferredImage, nullptr);
  EXPECT_EQ(object->fWaitingForFirstImage, 0);
  EXPECT_EQ(KvPlayXID_GetCMapDepPixmap(40, &fErr), record);
  EXPECT_EQ(KvPlayXID_GetCMapDepPixmap(1, &fErr), KvPlayCMapDepPixmap_ParentRelative);
  EXPECT_EQ(KvPlayCMapDepPixmap_GetOrigXlibPixmap(KvPlayCMapDepPixmap_ParentRelative),
            Pixmap(ParentRelative));
}

// Pixmaps of a recorded depth the real screen lacks (Xvfb has no 15) take the next
// deeper depth it has, else its deepest; a depth no server has stays for the server to
// refuse.
TEST_F(ScreensTest, APixmapOfADepthTheScreenLacksTakesTheNextDeeperOne) {
  int count = 0;
  int* listed = XListDepths(dpy(), 2, &count);
  ASSERT_TRUE(listed);
  std::vector<int> depths(listed, listed + count);
  XFree(listed);
  ASSERT_EQ(std::count(depths.begin(), depths.end(), 15), 0);
  ASSERT_EQ(*std::max_element(depths.begin(), depths.end()), 32);
  const struct {
    int recorded, made;
  } cases[] = {{1, 1}, {8, 8}, {15, 16}, {24, 24}, {30, 32}, {32, 32}, {0, 0}, {33, 33}, {-4, -4}};
  for (const auto& c : cases)
    EXPECT_EQ(KvPlayXID_GetPixmapDepthOfRecordedDepth(2, c.recorded), c.made) << c.recorded;
  EXPECT_EQ(KvPlayXID_GetPixmapDepthOfRecordedDepth(7, 15), 15) << "no such real screen";
}

}  // namespace
