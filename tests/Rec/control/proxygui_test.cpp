// The proxy's own drawing (colour sets, aligned texts, XPM images) on a plain Xvfb, with
// the proxy core replaced by a fake that names the screen's colormap and visual class.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Rec/control/KSProxyGuiDraw.h"
#include "Rec/proxy/XTestClient.h"
#include "support/TestSupport.h"

#include <X11/Xutil.h>

using krel_test::TempDir;
using krel_test::Xvfb;

namespace {

// The fake proxy core.
Display* gDisplay = nullptr;
// What the fake core reports as the screen's visual class, whatever the real server has. A test
// changes it to walk the colour code through TrueColor, PseudoColor and DirectColor on one server.
int gVisualClass = TrueColor;
// Numbers the made-up pixels of KSProxyGuiCore_FakeAllocColor. SetUp resets it, so a test's first
// allocation gives 40.
int gFakeAllocs = 0;
std::vector<unsigned long> gFakeFreed;

}  // namespace

extern "C" {
Display* KSProxyGuiCore_Display(void) { return gDisplay; }
int KSProxyGuiCore_ScreenColormap(int screen, Colormap* real, int* visual_class) {
  // Without a display it reports failure and leaves both results untouched.
  if (!gDisplay) return 0;
  *real = DefaultColormap(gDisplay, screen);
  *visual_class = gVisualClass;
  return 1;
}
int KSProxyGuiCore_FakeAllocColor(int screen, XColor* color) {
  (void)screen;
  color->pixel = 40 + gFakeAllocs++;
  return 1;
}
void KSProxyGuiCore_FakeFreeColor(int screen, unsigned long pixel) {
  (void)screen;
  gFakeFreed.push_back(pixel);
}
// The colormap is only a tag compared by value and never dereferenced: 1 stands for the one screen
// 0 shows, and another value such as 2 for one it does not.
int KSProxyGuiCore_ScreenShowsColormap(int screen, void* colormap) {
  return screen == 0 && colormap == reinterpret_cast<void*>(1);
}
int KSProxyGuiCore_NumScreens(void) { return 1; }
KSProxyGuiEventHandler gHandler = nullptr;
bool gAutoStart = false;
void KSProxyGuiCore_AddEventHandler(KSProxyGuiEventHandler handler, void* data) {
  (void)data;
  gHandler = handler;
}
int KSProxyGuiCore_AutoStartRequested(void) { return gAutoStart; }
void KSProxyGuiCore_FollowRecordingSessions(void) {}
}

namespace {

class ProxyGui : public ::testing::Test {
 protected:
  void SetUp() override {
    conn = std::make_unique<krel_test::XConn>(real.display());
    ASSERT_NE(conn->dpy, nullptr);
    // Set before the Init calls, so the core functions already answer with this display. The
    // counters are reset too, since they are globals that outlive a test.
    gDisplay = conn->dpy;
    gVisualClass = TrueColor;
    gFakeAllocs = 0;
    gFakeFreed.clear();
    KvError err = nullptr;
    KSProxyGuiTexts_Init(&err);
    KSProxyGuiImages_Init(&err);
  }
  void TearDown() override { gDisplay = nullptr; }

  // A white 200 x 100 window, mapped and drawn.
  Window MakeWindow(unsigned long background) {
    Display* d = conn->dpy;
    // No border, so window coordinates start at the first drawn pixel. The server paints the
    // background when the window is mapped, and the XSync below waits for that before anyone
    // draws.
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, background);
    XMapWindow(d, w);
    XSync(d, False);
    return w;
  }
  // The bounding box of the pixels that are not `background`: minx, miny, maxx, maxy.
  std::vector<int> Ink(Window w, unsigned long background) {
    XImage* im = XGetImage(conn->dpy, w, 0, 0, 200, 100, AllPlanes, ZPixmap);
    // Starts inverted, so that any pixel replaces all four values. If nothing was drawn the
    // maximum stays -1, which callers test for. The maxima are inclusive: ink in columns 20 to 25
    // gives 20 and 25.
    std::vector<int> box = {1000, 1000, -1, -1};
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200; ++x)
        if (XGetPixel(im, x, y) != background)
          box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
    XDestroyImage(im);
    return box;
  }

  Xvfb real;
  std::unique_ptr<krel_test::XConn> conn;
};

// Tries every pair of alignments in a window of its own. Horizontally 0 is left, 1 right and 2
// centred; vertically 0 is top, 1 bottom and 2 centred. The x checks use the ink itself, the y
// checks the returned baseline.
TEST_F(ProxyGui, AlignedTextsSitAtTheSidesOrCentreOfTheirBox) {
  Display* d = conn->dpy;
  KSProxyGuiText* t = KSProxyGuiTexts_CreateGuiText("Kestrel", "fixed");
  ASSERT_NE(t, nullptr);
  KSProxyGuiTextExtents e;
  KSProxyGuiTexts_GetExtents(t, &e);
  EXPECT_GT(e.width, 0);
  const unsigned long white = WhitePixel(d, 0), black = BlackPixel(d, 0);
  // Made on the root but usable for every test window, as they share its screen and depth.
  GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
  XSetForeground(d, gc, black);
  // The right and bottom edges are exclusive: the last column inside the box is 179, hence the x1
  // - 1 below.
  const int x0 = 20, y0 = 10, x1 = 180, y1 = 90;
  for (int h = 0; h <= 2; ++h)
    for (int v = 0; v <= 2; ++v) {
      SCOPED_TRACE("horizontal " + std::to_string(h) + ", vertical " + std::to_string(v));
      Window w = MakeWindow(white);
      int x = -1, y = -1;
      KSProxyGuiTexts_DrawAligned(t, 0, w, gc, x0, y0, x1, y1, h, v, &x, &y);
      XSync(d, False);
      std::vector<int> ink = Ink(w, white);
      ASSERT_GE(ink[2], 0) << "nothing drawn";
      if (h == 0) EXPECT_EQ(ink[0], x0);
      if (h == 1) EXPECT_EQ(ink[2], x1 - 1);
      // An odd remainder cannot be split evenly: 41 pixels of ink in the 160 wide box leave 119,
      // so 59 on one side and 60 on the other.
      if (h == 2) EXPECT_LE(std::abs((ink[0] - x0) - (x1 - 1 - ink[2])), 1);
      // Vertically the font's ascent and descent place the line, not the ink.
      if (v == 0) EXPECT_EQ(y, y0 + e.font_ascent);
      // y is the baseline, so the descent must fit between it and the lower edge.
      if (v == 1) EXPECT_EQ(y, y1 - e.font_descent);
      if (v == 2) EXPECT_LE(std::abs((y - e.font_ascent - y0) - (y1 - y - e.font_descent)), 1);
      // The ink must stay within the font's line, whose rows run from y - ascent to y + descent -
      // 1.
      EXPECT_GE(ink[1], y - e.font_ascent);
      EXPECT_LE(ink[3], y + e.font_descent - 1);
      XDestroyWindow(d, w);
    }
  // A text wider than its box, centred, starts left of the box.
  int x = 0;
  // The box is only 10 wide. The returned x is the text's origin, and adding lbearing gives where
  // its ink begins. The y result is not wanted, so null is passed.
  KSProxyGuiTexts_AlignedPosition(t, 50, 0, 60, 20, 2, 0, &x, nullptr);
  EXPECT_LT(x + e.lbearing, 50);
  // An unknown font gives null, not a text in some other font.
  EXPECT_EQ(KSProxyGuiTexts_CreateGuiText("x", "-no-such-font-*"), nullptr);
  KSProxyGuiTexts_FreeGuiText(t);
  XFreeGC(d, gc);
}

// Counts the callbacks. It is handed over as their data pointer, since lambdas used as plain
// function pointers cannot capture it.
struct Calls {
  int color = 0;
  int set = 0;
};

// One red is recomputed under changing conditions. The set's callback counts recomputations, while
// the colour's own counts only new pixel values, so the two counters drift apart.
TEST_F(ProxyGui, ColoursCallBackOnlyWhenTheirPixelChanges) {
  Calls calls;
  KSProxyGuiColorSet* set = KSProxyGuiColors_NewColorSet(
      0, [](KSProxyGuiColorSet*, void* c) { static_cast<Calls*>(c)->set++; }, &calls);
  XColor red = {0, 0xffff, 0, 0, DoRed | DoGreen | DoBlue, 0};
  KSProxyGuiColor* c = KSProxyGuiColors_NewColor(
      set, &red, [](KSProxyGuiColor*, void* d) { static_cast<Calls*>(d)->color++; }, &calls);
  // A new colour has no pixel until ComputePixvals runs over its set.
  EXPECT_FALSE(KSProxyGuiColors_HasValidPixval(c));
  KSProxyGuiColors_ComputePixvals(set);
  EXPECT_TRUE(KSProxyGuiColors_HasValidPixval(c));
  EXPECT_EQ(KSProxyGuiColors_GetCurrentPixvalOfColor(c), 0xff0000u);
  EXPECT_EQ(calls.color, 1);
  EXPECT_EQ(calls.set, 1);
  // The screen's colormap changes but the colour keeps its pixel.
  KSProxyGuiColors_IndicateChangeOfColormap(0, nullptr, nullptr);
  EXPECT_EQ(calls.color, 1);
  EXPECT_EQ(calls.set, 2);
  // Stored colours of a colormap another screen shows change nothing here.
  KSProxyGuiColors_IndicateChangeColorsOfColormap(reinterpret_cast<void*>(2), 0, nullptr, nullptr);
  EXPECT_EQ(calls.set, 2);
  KSProxyGuiColors_IndicateChangeColorsOfColormap(reinterpret_cast<void*>(1), 0, nullptr, nullptr);
  EXPECT_EQ(calls.set, 3);

  // PseudoColor: a cell of the proxy's colormap, given back at once.
  gVisualClass = PseudoColor;
  KSProxyGuiColors_ComputePixvals(set);
  // The first pixel the fake hands out, 40 + 0. It differs from 0xff0000, so the colour's callback
  // fires a second time.
  EXPECT_EQ(KSProxyGuiColors_GetCurrentPixvalOfColor(c), 40u);
  EXPECT_EQ(calls.color, 2);
  EXPECT_EQ(gFakeFreed, std::vector<unsigned long>{40});
  // DirectColor: nothing the proxy could rely on.
  gVisualClass = DirectColor;
  KSProxyGuiColors_ComputePixvals(set);
  EXPECT_FALSE(KSProxyGuiColors_HasValidPixval(c));
  // Losing the pixel does not call the colour's callback; HasValidPixval is the way to notice it.
  EXPECT_EQ(calls.color, 2);

  KSProxyGuiColors_DeleteColor(c);
  KSProxyGuiColors_DeleteColorSet(set);
  EXPECT_EQ(KSProxyGuiColors_GetScreenNumOfColorSet(nullptr), -1);
  EXPECT_EQ(KSProxyGuiColors_NewColor(nullptr, &red, nullptr, nullptr), nullptr);
}

TEST_F(ProxyGui, ImageColoursComeFromTheSetAndNoneStaysTransparent) {
  TempDir tmp;
  // The header line gives 4 columns, 2 rows, 2 colours and 1 character per pixel. A blank is
  // transparent and r is red.
  krel_test::WriteFile(tmp / "film.xpm",
                       "/* XPM */\n"
                       "static char *film[] = {\n"
                       "\"4 2 2 1\",\n"
                       "\"  c None\",\n"
                       "\"r c #FF0000\",\n"
                       "\"r  r\",\n"
                       "\" rr \"};\n");
  KSProxyGuiColorSet* set = KSProxyGuiColors_NewColorSet(0, nullptr, nullptr);
  EXPECT_EQ(KSProxyGuiImages_CreateGuiImageFromFile((tmp / "missing.xpm").c_str(), set), nullptr);
  KSProxyGuiImage* im = KSProxyGuiImages_CreateGuiImageFromFile((tmp / "film.xpm").c_str(), set);
  ASSERT_NE(im, nullptr);
  EXPECT_EQ(KSProxyGuiImages_GetWidth(im), 4u);
  EXPECT_EQ(KSProxyGuiImages_GetHeight(im), 2u);
  // Loading only enters the image's colours in the set. Their pixels are computed here, before
  // Draw needs them.
  KSProxyGuiColors_ComputePixvals(set);

  // A background unlike the image's red, so a transparent pixel shows as blue in the picture read
  // back.
  const unsigned long blue = 0x0000ff;
  Window w = MakeWindow(blue);
  KSProxyGuiImages_Draw(im, 0, w, 10, 20);
  XSync(conn->dpy, False);
  XImage* got = XGetImage(conn->dpy, w, 10, 20, 4, 2, AllPlanes, ZPixmap);
  const char* rows[] = {"r  r", " rr "};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(XGetPixel(got, x, y), rows[y][x] == 'r' ? 0xff0000u : blue) << x << "," << y;
  XDestroyImage(got);
  // Freed before the set, because the image's colours are still linked into it; the next check
  // sees the list empty.
  KSProxyGuiImages_FreeGuiImage(im);
  EXPECT_EQ(set->colors, nullptr) << "the image's colours leave the set";
  KSProxyGuiColors_DeleteColorSet(set);
}

}  // namespace
