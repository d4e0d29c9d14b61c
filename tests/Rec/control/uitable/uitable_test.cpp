// The common user-interface defaults and the recording server's defaults, on a real
// X server: where a screen window goes, how big a proxy screen is by default, how
// events reach the proxy core, and what installing a table copies.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Rec/control/KvRecUI.h"
#include "support/TestSupport.h"

namespace {

Display* gDpy;
Display* TheDisplay() { return gDpy; }
std::vector<int> gProcessed;  // event types the proxy core got
int gInits;
void CountInit(KvError*) { gInits++; }

}  // namespace

// The proxy core's event processing, which krel-proxy links.
extern "C" void xnestProcessEvent(Display*, void*, XEvent* ev) { gProcessed.push_back(ev->type); }
extern "C" {
const char* xnestDisplayName;
}

namespace {

TEST(UITable, CommonDefaultsWorkOnTheGettersDisplay) {
  krel_test::Xvfb x("800x600x24");
  gDpy = XOpenDisplay(x.display().c_str());
  ASSERT_NE(gDpy, nullptr);
  KvUIFunctions_t t = {};
  KvError err = nullptr;
  KvUIDefaultCommonFunctions(&t, TheDisplay, &err);
  EXPECT_EQ(t.GetDisplay(), gDpy);
  int real = -1;
  unsigned long w = t.CreateScreenWindow(3, 120, 80, DefaultDepth(gDpy, 0), InputOutput,
                                         DefaultVisual(gDpy, 0), 0, nullptr, &real, &err);
  ASSERT_NE(w, 0ul);
  EXPECT_EQ(real, DefaultScreen(gDpy));
  t.ResizeScreenWindow(3, gDpy, w, 200, 100, &err);
  t.MapScreenWindow(3, gDpy, w, &err);
  Colormap cmap = XCreateColormap(gDpy, w, DefaultVisual(gDpy, 0), AllocNone);
  t.ChangeScreenColormap(3, w, cmap, &err);
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(gDpy, w, &a));
  EXPECT_EQ(a.x, 0);
  EXPECT_EQ(a.y, 0);
  EXPECT_EQ(a.border_width, 0);
  EXPECT_EQ(a.width, 200);
  EXPECT_EQ(a.height, 100);
  EXPECT_EQ(a.root, RootWindow(gDpy, 0));
  EXPECT_NE(a.map_state, IsUnmapped);
  EXPECT_EQ(a.colormap, cmap);
  t.DestroyScreenWindow(3, gDpy, w, &err);
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  ASSERT_TRUE(XQueryTree(gDpy, DefaultRootWindow(gDpy), &root, &parent, &children, &count));
  EXPECT_EQ(std::count(children, children + count, w), 0) << "destroyed";
  if (children) XFree(children);
  EXPECT_EQ(err, nullptr);

  // Installing copies the ten slots.
  KvUIFunctions_Init(&t, &err);
  EXPECT_EQ(KvUIFunctions.DisplayMessage, t.DisplayMessage);
  EXPECT_EQ(KvUIFunctions.CreateScreenWindow, t.CreateScreenWindow);
  XCloseDisplay(gDpy);
  gDpy = nullptr;
}

TEST(UITable, RecordingDefaults) {
  krel_test::Xvfb x("800x601x24");
  gDpy = XOpenDisplay(x.display().c_str());
  ASSERT_NE(gDpy, nullptr);
  KvRecUIFunctions t = {};
  KvError err = nullptr;
  KvRecDefaultUIFunctions(&t, CountInit, TheDisplay, &err);
  ScribCtrl_InitUIFunctions(&t, &err);
  EXPECT_EQ(KvRecUI.Init, CountInit);
  EXPECT_EQ(KvUIFunctions.GetDisplay, TheDisplay);
  EXPECT_EQ(KvUIFunctions.DisplayMessage, t.DisplayMessage);

  // A proxy screen of three quarters of the real one (integer arithmetic), at (0, 0).
  int px = -1, py = -1;
  unsigned pw = 0, ph = 0;
  KvRecUI.GetDefaultGeometry(0, 0, &px, &py, &pw, &ph);
  EXPECT_EQ(px, 0);
  EXPECT_EQ(py, 0);
  EXPECT_EQ(pw, 600u);
  EXPECT_EQ(ph, 450u);  // 601 * 3 / 4
  EXPECT_EQ(KvRecUI.GetBaseScreenNum(5), DefaultScreen(gDpy));
  EXPECT_EQ(KvRecUI.GetDefaultNumScreens(), 1);
  char a0[] = "krel-proxy", a1[] = "-version";
  char* argv[] = {a0, a1, nullptr};
  EXPECT_EQ(KvRecUI.ProcessArgument(2, argv, 1), 0);
  KvRecUI.InitExtensions(2, argv);
  KvRecUI.IndicateDisplayOpened(&err);
  KvRecUI.Init(&err);
  EXPECT_EQ(gInits, 1);

  // Events: one queued event per call, on the main display when none is given.
  gProcessed.clear();
  EXPECT_EQ(KvRecUI.ProcessEvent(nullptr, nullptr), 0);
  Window w = XCreateSimpleWindow(gDpy, DefaultRootWindow(gDpy), 0, 0, 10, 10, 0, 0, 0);
  XSelectInput(gDpy, w, StructureNotifyMask);
  XMapWindow(gDpy, w);
  XUnmapWindow(gDpy, w);
  XSync(gDpy, False);
  EXPECT_EQ(KvRecUI.ProcessEvent(nullptr, nullptr), 1);
  EXPECT_EQ(KvRecUI.ProcessEvent(gDpy, nullptr), 1);
  EXPECT_EQ(KvRecUI.ProcessEvent(nullptr, nullptr), 0);
  EXPECT_EQ(gProcessed, (std::vector<int>{MapNotify, UnmapNotify}));
  EXPECT_EQ(err, nullptr);
  XCloseDisplay(gDpy);
  gDpy = nullptr;
}

TEST(UITable, BitmapSizes) {
  struct {
    unsigned w, h;
    uint32_t bytes;
  } cases[] = {{0, 5, 0}, {1, 1, 1}, {8, 2, 2}, {9, 3, 6}, {65535, 65535, 65535u * 8192u}};
  for (const auto& c : cases)
    EXPECT_EQ(KvPixmapSizes_ComputeSizeOfBitmap(c.w, c.h), c.bytes) << c.w << "x" << c.h;
}

}  // namespace
