// The cursor a client defines on the proxy is the cursor the real server shows.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ProxyFixture.h"

// Xlib last: its macros (None, Bool, ...) clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

using krel_test::Proxy;
using krel_test::TempDir;
using krel_test::Xvfb;

namespace {

// Size, hot spot and ARGB pixels of the cursor the display shows now.
std::string ShownCursor(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return "";
  std::string out;
  int ev, err;
  if (XFixesQueryExtension(dpy, &ev, &err)) {
    XFixesCursorImage* img = XFixesGetCursorImage(dpy);
    if (img) {
      out = std::to_string(img->width) + "x" + std::to_string(img->height) + "+" +
            std::to_string(img->xhot) + "+" + std::to_string(img->yhot) + ":";
      for (int i = 0; i < img->width * img->height; i++) out += std::to_string(img->pixels[i]) + ",";
      XFree(img);
    }
  }
  XCloseDisplay(dpy);
  return out;
}

class ProxyCursor : public ::testing::TestWithParam<const char*> {};

TEST_P(ProxyCursor, RealServerShowsTheClientsCursor) {
  TempDir tmp;
  Xvfb real;
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  ASSERT_EQ(krel_test::Run({"xsetroot", "-display", proxy.display(), "-cursor_name", GetParam()}), 0);
  // What the proxy's own server shows (its XFIXES tracks the sprite) is what
  // the real server must show.
  std::string want, got;
  for (int i = 0; i < 50 && (want.empty() || want.find("16x16+7+7:") == 0); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    want = ShownCursor(proxy.display());
  }
  ASSERT_FALSE(want.empty());
  for (int i = 0; i < 50 && got != want; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    got = ShownCursor(real.display());
  }
  EXPECT_EQ(got.substr(0, got.find(':')), want.substr(0, want.find(':')));
  EXPECT_TRUE(got == want) << "cursor pixels differ";
}

INSTANTIATE_TEST_SUITE_P(Names, ProxyCursor, ::testing::Values("watch", "hand2", "xterm"));

// A client recolours the cursor it shows: the real server shows the new
// colours, as the proxy's own sprite does.
TEST(ProxyCursorColors, RecolorReachesTheRealServer) {
  TempDir tmp;
  Xvfb real;
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Display* dpy = XOpenDisplay(proxy.display().c_str());
  ASSERT_TRUE(dpy);
  Cursor c = XCreateFontCursor(dpy, 150 /* XC_watch */);
  XDefineCursor(dpy, DefaultRootWindow(dpy), c);
  XSync(dpy, False);
  std::string before;
  for (int i = 0; i < 50 && (before.empty() || before != ShownCursor(real.display())); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    before = ShownCursor(proxy.display());
  }
  ASSERT_EQ(ShownCursor(real.display()), before) << "the cursor itself did not arrive";

  const XColor colors[][2] = {{{0, 0xffff, 0, 0, DoRed | DoGreen | DoBlue, 0},
                               {0, 0, 0, 0xffff, DoRed | DoGreen | DoBlue, 0}},
                              {{0, 0x1234, 0xabcd, 0x8000, DoRed | DoGreen | DoBlue, 0},
                               {0, 0xffff, 0xffff, 0, DoRed | DoGreen | DoBlue, 0}}};
  for (const auto& pair : colors) {
    XColor fg = pair[0], bg = pair[1];
    XRecolorCursor(dpy, c, &fg, &bg);
    XSync(dpy, False);
    std::string want, got;
    for (int i = 0; i < 50 && (want.empty() || want == before); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      want = ShownCursor(proxy.display());
    }
    ASSERT_NE(want, before) << "the proxy's own sprite kept its colours";
    for (int i = 0; i < 50 && got != want; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      got = ShownCursor(real.display());
    }
    EXPECT_TRUE(got == want) << "the real server shows other colours";
    before = want;
  }
  XCloseDisplay(dpy);
}

}  // namespace
