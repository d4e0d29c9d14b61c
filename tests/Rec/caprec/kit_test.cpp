// The widget kit's base on a real two-screen Xvfb: the window queries, the widget tree
// and its screens, pooled GCs, and the pixel of a colour.
#include <gtest/gtest.h>

#include <X11/Xutil.h>

#include "Rec/caprec/KSWidget.h"
#include "Rec/caprec/KSXWindowUtils.h"
#include "Rec/caprec/WidgetTestSupport.h"

using namespace kestrel;

namespace {

// A widget kind that makes one plain window in its parent window.
class PlainWidget : public KSWidget {
 public:
  explicit PlainWidget(bool makeWindow) : fMakeWindow(makeWindow) {}
  void CreateInternal() override {
    if (fMakeWindow)
      fWindow = XCreateSimpleWindow(GetXlibDisplay(), fParentWindow, 0, 0, 10, 10, 0, 0, 0);
  }

 private:
  bool fMakeWindow;
};

class KitTest : public ::testing::Test {
 protected:
  // One server for the suite; screen 1 has another size and depth than screen 0.
  static void SetUpTestSuite() {
    fServer = new widget_test::WidgetDisplay({"-screen", "1", "640x480x16"});
    fDisplay = fServer->display();
    ASSERT_EQ(ScreenCount(fDisplay), 2);
  }
  static void TearDownTestSuite() { delete fServer; }
  static widget_test::WidgetDisplay* fServer;
  static Display* fDisplay;
};
widget_test::WidgetDisplay* KitTest::fServer = nullptr;
Display* KitTest::fDisplay = nullptr;

TEST_F(KitTest, AbsolutePositionIsTheInsideOfTheWindowRelativeToItsRoot) {
  // Screen 1, so that the screen number is not the default one by luck.
  const Window root = RootWindow(fDisplay, 1);
  const Window top = XCreateSimpleWindow(fDisplay, root, 100, 50, 300, 200, 2, 0, 0);
  const Window child = XCreateSimpleWindow(fDisplay, top, 10, 20, 40, 30, 1, 0, 0);
  const Window grandChild = XCreateSimpleWindow(fDisplay, child, 3, 4, 5, 6, 0, 0, 0);
  struct Case {
    Window window;
    int result, screen;
    XRectangle area;
  } cases[] = {
      {child, 0, 1, {113, 73, 40, 30}},
      {grandChild, 0, 1, {116, 77, 5, 6}},
      {top, 0, 1, {102, 52, 300, 200}},
      {root, 0, 1, {0, 0, 640, 480}},
      {0, 1, -7, {-1, -2, 3, 4}},           // no window: outputs untouched
      {0x7ffffff, 1, -7, {-1, -2, 3, 4}},  // a window that does not exist
  };
  for (const Case& c : cases) {
    int screen = -7;
    XRectangle area = {-1, -2, 3, 4};
    EXPECT_EQ(KSXWindowUtils_GetAbsPosOfWindow(fDisplay, c.window, &screen, &area), c.result) << c.window;
    EXPECT_EQ(screen, c.screen) << c.window;
    EXPECT_EQ(area.x, c.area.x) << c.window;
    EXPECT_EQ(area.y, c.area.y) << c.window;
    EXPECT_EQ(area.width, c.area.width) << c.window;
    EXPECT_EQ(area.height, c.area.height) << c.window;
  }

  int screen = -7;
  EXPECT_EQ(KSXWindowUtils_GetScreenNumOfWindow(fDisplay, grandChild, &screen), 0);
  EXPECT_EQ(screen, 1);
  EXPECT_EQ(KSXWindowUtils_GetScreenNumOfWindow(fDisplay, 0, &screen), 1);
  EXPECT_EQ(screen, 1);
  Window parent = 1;
  EXPECT_EQ(KSXWindowUtils_GetParentWindow(fDisplay, grandChild, &parent), 0);
  EXPECT_EQ(parent, child);
  EXPECT_EQ(KSXWindowUtils_GetParentWindow(fDisplay, root, &parent), 0);
  EXPECT_EQ(parent, 0u);
  parent = 1;
  EXPECT_EQ(KSXWindowUtils_GetParentWindow(fDisplay, 0, &parent), 1);
  EXPECT_EQ(parent, 1u);
  XDestroyWindow(fDisplay, top);
}

TEST_F(KitTest, WidgetsTakeTheirParentsWindowsAndScreens) {
  const Window root1 = RootWindow(fDisplay, 1);
  const Window mirror = XCreateSimpleWindow(fDisplay, root1, 0, 0, 640, 480, 0, 0, 0);
  Ptr<KSScreenWidget> screen = new KSScreenWidget(fDisplay, root1, mirror);
  screen->Create(nullptr);
  EXPECT_EQ(screen->GetWindow(), root1);
  EXPECT_EQ(screen->GetSecondWindow(), mirror);
  EXPECT_EQ(screen->GetScreenNum(), 1);

  // The first child gets no window of its own: it reports its parent window's screen.
  Ptr<PlainWidget> windowless = new PlainWidget(false);
  Ptr<PlainWidget> plain = new PlainWidget(true);
  windowless->Create(screen);
  plain->Create(screen);
  EXPECT_EQ(windowless->GetWindow(), 0u);
  EXPECT_EQ(windowless->GetParentWindow(), root1);
  EXPECT_EQ(windowless->GetSecondParentWindow(), mirror);
  EXPECT_EQ(windowless->GetScreenNum(), 1);
  EXPECT_EQ(windowless->GetDisplay(), screen->GetDisplay());
  EXPECT_EQ(windowless->GetParent().Get(), screen.Get());
  ASSERT_EQ(screen->GetChildren().size(), 2u);
  EXPECT_EQ(screen->GetChildren()[0].Get(), windowless.Get());
  EXPECT_EQ(screen->GetChildren()[1].Get(), plain.Get());
  EXPECT_NE(plain->GetWindow(), 0u);
  EXPECT_EQ(plain->GetScreenNum(), 1);

  // A widget of a tree of its own, with neither window nor parent: the default screen.
  Ptr<KSScreenWidget> lonely = new KSScreenWidget(fDisplay, 0, 0);
  lonely->Create(nullptr);
  EXPECT_EQ(lonely->GetScreenNum(), DefaultScreen(fDisplay));
  XDestroyWindow(fDisplay, mirror);
}

TEST_F(KitTest, PooledGCsGoBackWhenTheLastHandleGoes) {
  Ptr<KSDisplay> display = new KSDisplay(fDisplay);
  const Window root1 = RootWindow(fDisplay, 1);
  KSGC none;
  EXPECT_EQ(none.GetXlibGC(), nullptr);
  EXPECT_FALSE(none.GetDisplay());
  EXPECT_FALSE(none.GetPooledGC());

  XGCValues values;
  values.foreground = 0x1234;
  GC first;
  {
    KSGC gc(display, root1, 1, 16, GCForeground, &values);
    ASSERT_NE(gc.GetXlibGC(), nullptr);
    EXPECT_EQ(gc.GetXlibDisplay(), fDisplay);
    first = gc.GetXlibGC();
    XGCValues read;
    ASSERT_TRUE(XGetGCValues(fDisplay, gc.GetXlibGC(), GCForeground, &read));
    EXPECT_EQ(read.foreground, 0x1234u);

    KSGC copy = gc;
    EXPECT_EQ(copy.GetXlibGC(), first);
    gc.Release();
    EXPECT_EQ(display->GetGCPool()->GetFreeCount(16, 1), 0);
    // A second GC while the first is held is another one.
    KSGC other(display, root1, 1, 16, 0, nullptr);
    EXPECT_NE(other.GetXlibGC(), first);
  }
  EXPECT_EQ(display->GetGCPool()->GetFreeCount(16, 1), 2);
  // The newest returned one is handed out again, with the defaults.
  KSGC again(display, root1, 1, 16, 0, nullptr);
  XGCValues read;
  ASSERT_TRUE(XGetGCValues(fDisplay, again.GetXlibGC(), GCForeground, &read));
  EXPECT_EQ(read.foreground, 0u);
  EXPECT_EQ(display->GetGCPool()->GetFreeCount(16, 1), 1);
  XSync(fDisplay, False);
}

TEST(ColorToPixel, ScalesEachComponentToItsMask) {
  struct Case {
    unsigned long red, green, blue;  // masks
    unsigned short r, g, b;
    unsigned long pixel;
  } cases[] = {
      {0xFF0000, 0xFF00, 0xFF, 0, 0xAA00, 0xCC00, 0xAACC},
      {0xFF0000, 0xFF00, 0xFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFF},
      {0xFF0000, 0xFF00, 0xFF, 0x00FF, 0x0100, 0x01FF, 0x000101},  // truncated, not rounded
      {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x8000, 0x0800, 0xFC01},  // 5-6-5
      {0xFF, 0xFF00, 0xFF0000, 0x1100, 0x2200, 0x3300, 0x332211},  // blue highest
      {0x3FF00000, 0xFFC00, 0x3FF, 0xFFFF, 0, 0x40, 0x3FF00001},   // 10 bits each
  };
  for (const Case& c : cases) {
    Visual visual{};
    visual.c_class = TrueColor;
    visual.red_mask = c.red;
    visual.green_mask = c.green;
    visual.blue_mask = c.blue;
    XColor color{};
    color.red = c.r;
    color.green = c.g;
    color.blue = c.b;
    EXPECT_EQ(KSApplication::ColorToPixel(color, &visual), c.pixel) << std::hex << c.red << " " << c.r;
  }
}

}  // namespace
