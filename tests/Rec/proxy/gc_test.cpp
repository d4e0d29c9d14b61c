// GCs through the proxy: clips in every form the protocol has and text items
// draw the same pixels as on a plain X server, and QueryBestSize answers what
// the real server answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ProxyFixture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using krel_test::Proxy;
using krel_test::TempDir;
using krel_test::Xvfb;

namespace {

// Issues the same Xlib calls to the proxy and to a server reached directly, and compares the
// results. The table holds drawing functions, and DrawAndRead runs one of them on a new connection
// and window and returns the pixels. The drawing test does this through the proxy and on a
// separate plain server and compares pixel by pixel. The size test needs no window and asks the
// proxy and the very server it displays on.
constexpr int kW = 240, kH = 60;

// The draw function gets a window that is already exposed and a GC with a black foreground. It
// must leave more than 20 and fewer than 7200 black pixels, or the test rejects the case.
struct DrawCase {
  const char* name;
  std::function<void(Display*, Window, GC)> draw;
};

void FillAll(Display* dpy, Window win, GC gc) { XFillRectangle(dpy, win, gc, 0, 0, kW, kH); }

const DrawCase kDrawings[] = {
    {"clip rectangles, each ordering",
     [](Display* dpy, Window win, GC gc) {
       // Only the Unsorted pass may use this list, since its y values run 20, 0, 3. The other list
       // satisfies all three sorted orderings: two rectangles share the band at y 0 to 5, and the
       // next band starts at 10.
       XRectangle unsorted[] = {{30, 20, 10, 10}, {0, 0, 8, 8}, {12, 3, 5, 30}};
       XRectangle banded[] = {{0, 0, 10, 5}, {20, 0, 10, 5}, {5, 10, 40, 4}};
       const int orderings[] = {Unsorted, YSorted, YXSorted, YXBanded};
       for (int i = 0; i < 4; i++) {
         // The origins 5, 60, 115 and 170 keep the four results apart, as no list reaches further
         // than 45 pixels right of its origin.
         XSetClipRectangles(dpy, gc, 5 + 55 * i, 7, i == 0 ? unsorted : banded, 3,
                            orderings[i]);
         FillAll(dpy, win, gc);
       }
     }},
    {"clip mask bitmap, moved origin",
     [](Display* dpy, Window win, GC gc) {
       static const char bits[] = {0x0f, 0x33, 0x55, 0x7e, 0x18, 0x24, 0x42, 0x00};
       Pixmap mask = XCreateBitmapFromData(dpy, win, bits, 8, 8);
       XSetClipMask(dpy, gc, mask);
       XSetClipOrigin(dpy, gc, 17, 9);
       FillAll(dpy, win, gc);
       // Only the origin changes, so the mask must still be in force for the second fill. The
       // bitmap has 24 set bits, which gives 48 black pixels in all.
       XSetClipOrigin(dpy, gc, 100, 30);
       FillAll(dpy, win, gc);
       XFreePixmap(dpy, mask);
     }},
    {"clip copied to another GC, then removed",
     [](Display* dpy, Window win, GC gc) {
       XRectangle r[] = {{0, 0, 20, 20}, {40, 10, 5, 30}};
       XSetClipRectangles(dpy, gc, 60, 5, r, 2, Unsorted);
       GC copy = XCreateGC(dpy, win, 0, nullptr);
       // The copy has to be made before the clip is removed and the foreground changed. It then
       // still paints black through the two rectangles, 400 + 150 pixels, over the green that
       // fills the whole window.
       XCopyGC(dpy, gc, GCClipMask | GCClipXOrigin | GCClipYOrigin | GCForeground, copy);
       XSetClipMask(dpy, gc, None);
       XSetForeground(dpy, gc, 0x00ff00);
       FillAll(dpy, win, gc);
       FillAll(dpy, win, copy);
       XFreeGC(dpy, copy);
     }},
    // A text item's x follows from the widths of the items before it, which
    // the proxy takes from the real server's font.
    {"text items, 8 and 16 bit",
     [](Display* dpy, Window win, GC gc) {
       Font font = XLoadFont(dpy, "fixed");
       char abc[] = "abc", de[] = "de", fgh[] = "fgh";
       // A font of None keeps the font of the item before, and the 4 moves "de" four pixels
       // further right.
       XTextItem items8[] = {{abc, 3, 0, font}, {de, 2, 4, None}, {fgh, 3, 0, None}};
       XDrawText(dpy, win, gc, 5, 15, items8, 3);
       XChar2b wide[] = {{0, 'x'}, {0, 'y'}, {0, 'z'}};
       XTextItem16 items16[] = {{wide, 3, 0, font}, {wide, 2, 3, None}};
       XDrawText16(dpy, win, gc, 5, 40, items16, 2);
     }},
};

// Draws the case into a fresh white window in black and reads the window back.
std::vector<uint32_t> DrawAndRead(const std::string& display, const DrawCase& c) {
  std::vector<uint32_t> pixels;
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return pixels;
  int scr = DefaultScreen(dpy);
  Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, scr), 0, 0, kW, kH, 0, 0,
                                   WhitePixel(dpy, scr));
  // Selected before mapping, because the wait below would block forever if the Expose event were
  // missed, and drawing before the window is visible would be lost.
  XSelectInput(dpy, win, ExposureMask);
  XMapWindow(dpy, win);
  XEvent ev;
  XWindowEvent(dpy, win, ExposureMask, &ev);
  GC gc = XCreateGC(dpy, win, 0, nullptr);
  XSetForeground(dpy, gc, BlackPixel(dpy, scr));
  c.draw(dpy, win, gc);
  XImage* img = XGetImage(dpy, win, 0, 0, kW, kH, AllPlanes, ZPixmap);
  if (img) {
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++) pixels.push_back(XGetPixel(img, x, y) & 0xffffff);
    XDestroyImage(img);
  }
  XFreeGC(dpy, gc);
  XCloseDisplay(dpy);
  return pixels;
}

TEST(ProxyGC, DrawsAsAPlainServer) {
  TempDir tmp;
  Xvfb plain("400x300x24");
  Xvfb real("640x480x24");
  Proxy proxy({"-display", real.display(), "-geometry", "400x300+0+0"}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  for (const DrawCase& c : kDrawings) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> got = DrawAndRead(proxy.display(), c);
    std::vector<uint32_t> want = DrawAndRead(plain.display(), c);
    // Both sizes are checked before the loop indexes the vectors, as DrawAndRead returns an empty
    // one when the connection or the image fails.
    ASSERT_EQ(got.size(), size_t(kW * kH));
    ASSERT_EQ(want.size(), size_t(kW * kH));
    // Something was drawn and something was left out, so the comparison says
    // something about both.
    int black = 0;
    for (uint32_t p : want) black += p == 0;
    EXPECT_GT(black, 20);
    EXPECT_LT(black, kW * kH / 2);
    int differing = 0, first = -1;
    // Pixels are stored row by row, so an index of 485 is reported as x=5, y=2.
    for (size_t i = 0; i < want.size(); i++)
      if (got[i] != want[i] && differing++ == 0) first = int(i);
    EXPECT_EQ(differing, 0) << "first at x=" << first % kW << " y=" << first / kW << ": "
                            << std::hex << (first < 0 ? 0 : got[first]) << " instead of "
                            << (first < 0 ? 0 : want[first]);
  }
  EXPECT_EQ(proxy.errors().find("X error"), std::string::npos) << proxy.errors();
}

TEST(ProxyGC, QueryBestSizeIsTheRealServers) {
  TempDir tmp;
  Xvfb real("640x480x24");
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Display* viaProxy = XOpenDisplay(proxy.display().c_str());
  Display* direct = XOpenDisplay(real.display().c_str());
  ASSERT_TRUE(viaProxy && direct);
  for (int klass : {CursorShape, TileShape, StippleShape})
    for (unsigned size : {1u, 13u, 100u}) {
      SCOPED_TRACE(std::to_string(klass) + " " + std::to_string(size));
      unsigned pw = 0, ph = 0, dw = 0, dh = 0;
      // Width and height differ, 13 by 16 for example, so swapped values can show up.
      ASSERT_TRUE(XQueryBestSize(viaProxy, klass, DefaultRootWindow(viaProxy), size, size + 3,
                                 &pw, &ph));
      ASSERT_TRUE(XQueryBestSize(direct, klass, DefaultRootWindow(direct), size, size + 3,
                                 &dw, &dh));
      EXPECT_EQ(pw, dw);
      EXPECT_EQ(ph, dh);
    }
  XCloseDisplay(viaProxy);
  XCloseDisplay(direct);
}

}  // namespace
