// Cost of XFillRectangles through the recording layer on a window under a base colormap
// (every call takes a temporary GC with translated pixels) against the same window
// without one, and of a 64x64 copy out of such a window (pixels mapped back one by one)
// against a plain copy. No recording file is open. Run on a private 8-bit Xvfb.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <functional>

#include "Rec/xlib/KvXlib.h"
#include "bench/XCallTiming.h"
#include "support/TestSupport.h"

namespace {

double Run(Display* d, int calls, const std::function<void(int)>& call) {
  return krel_bench::SecondsPerXCall(d, calls, call) * 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? atoi(argv[1]) : 50000;
  krel_test::Xvfb xvfb("640x480x8");
  Display* d = XOpenDisplay(xvfb.display().c_str());
  if (!d) return 1;
  KvXlibHost host = {};
  KvXlib_SetHost(&host);
  KvError err = nullptr;
  KvXlib_Init(&err);

  KvXlibXID root = KvXlib_DefaultRootWindow(d);
  KvXlibVisual visual = KvXlib_DefaultVisual(d, 0);
  KvXlibXID cmap = KvXlib_XCreateColormap(d, root, visual, AllocAll);
  XColor colors[16];
  for (int i = 0; i < 16; ++i) {
    colors[i].pixel = static_cast<unsigned long>(i);
    colors[i].red = static_cast<unsigned short>(i * 4000);
    colors[i].green = static_cast<unsigned short>(65535 - i * 4000);
    colors[i].blue = static_cast<unsigned short>(i * 2000);
    colors[i].flags = DoRed | DoGreen | DoBlue;
  }
  KvXlib_XStoreColors(d, cmap, colors, 16);
  KvXlib_XSetWindowAttributes a;
  KvXlib_XSetWindowAttributes_Constructor(&a);
  KvXlib_XSetWindowAttributes_Set_colormap(&a, cmap);
  KvXlibXID win = KvXlib_XCreateWindow(0, 0, d, root, 0, 0, 400, 400, 0, 8, InputOutput, visual, CWColormap, &a, 0);
  KvXlib_XMapWindow(d, win);
  Colormap base = KvXlib_CreateBaseColormap(d, DefaultRootWindow(d), KvXlibVisual_GetXlibOfKv(visual), AllocNone, &err);
  KvXlibXID pm = KvXlib_XCreatePixmap(d, win, 64, 64, 8);

  KvXlibGC gcs[16];
  for (int i = 0; i < 16; ++i) {
    KvXlib_XGCValues v;
    KvXlib_XGCValues_Constructor(&v);
    v.foreground = static_cast<unsigned long>(i);
    gcs[i] = KvXlib_XCreateGC(d, win, GCForeground, &v);
    KvXlib_XGCValues_Destructor(&v);
  }
  XRectangle r = {10, 10, 50, 50};
  auto fill = [&](int i) { KvXlib_XFillRectangles(d, win, gcs[i & 15], &r, 1); };
  auto copy = [&](int) { KvXlib_XCopyArea(d, win, pm, gcs[0], 0, 0, 64, 64, 0, 0, nullptr); };

  double plain_fill = Run(d, calls, fill);
  double plain_copy = Run(d, calls / 50, copy);
  win->u.window.base_colormap = static_cast<int32_t>(base);
  XSetWindowColormap(d, win->xlib_id, base);
  double base_fill = Run(d, calls, fill);
  double base_copy = Run(d, calls / 50, copy);
  printf("XFillRectangles without base colormap: %8.0f ns/call\n", plain_fill);
  printf("XFillRectangles under a base colormap: %8.0f ns/call\n", base_fill);
  printf("64x64 XCopyArea to a pixmap, plain:     %8.0f ns/call\n", plain_copy);
  printf("64x64 XCopyArea out of a base window:   %8.0f ns/call\n", base_copy);
  return 0;
}
