// What the player's pools save per "new" GC and pixmap on a private Xvfb, and what a
// colormap-dependent pixmap costs: a GC from the pool (CopyGC + ChangeGC) against a
// CreateGC/FreeGC pair, a pooled pixmap against a CreatePixmap/FreePixmap pair, a
// variant rebuild (GetImage, translation, PutImage) and a mirrored FillRectangle on a
// pixmap with two variants. Requests are flushed every 256 calls and synced at the end.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <functional>

#include "Play/xobjects/KvPlayCMapDepGC.h"
#include "Play/xobjects/KvPlayCMapDepPixmap.h"
#include "Play/xobjects/KvPlayColormap.h"
#include "Play/xobjects/KvPlayEngine.h"
#include "Play/xobjects/KvPlayScreens.h"
#include "base/KvChildManager.h"
#include "bench/XCallTiming.h"
#include "support/TestSupport.h"
#include "xshared/GCPool.h"
#include "xshared/PixmapPool.h"

using namespace kestrel;

namespace {

double Run(Display* d, int calls, const std::function<void(int)>& call) {
  return krel_bench::SecondsPerXCall(d, calls, call) * 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? atoi(argv[1]) : 20000;
  krel_test::Xvfb xvfb("1024x768x8");
  Display* d = XOpenDisplay(xvfb.display().c_str());
  if (!d) return 1;
  KvChildManager_CachedPid = getpid();
  KvPlayDisplay = d;
  KvPlayGCPool = new GCPool(d);
  KvPlayPixmapPool = new PixmapPool(d);
  KvError err = nullptr;
  KvPlayXID_Init(&err);
  Window root = RootWindow(d, 0);
  XGCValues v = {};
  v.foreground = 105;

  double plain_gc = Run(d, calls, [&](int) { XFreeGC(d, XCreateGC(d, root, GCForeground, &v)); });
  double pooled_gc = Run(d, calls, [&](int) { KvPlayGCPool->CreateGC(root, 0, 8, GCForeground, &v, &err); });
  double plain_pixmap =
      Run(d, calls, [&](int i) { XFreePixmap(d, XCreatePixmap(d, root, 100 + i % 50, 80, 8)); });
  double pooled_pixmap = Run(d, calls, [&](int i) {
    KvPlayPixmapPool->CreatePixmap(root, 0, 100 + i % 50, 80, 8, false, &err);
  });
  printf("GC: CreateGC+FreeGC %.2f us, pooled %.2f us\n", plain_gc, pooled_gc);
  printf("pixmap 100..149x80: CreatePixmap+FreePixmap %.2f us, pooled %.2f us\n", plain_pixmap,
         pooled_pixmap);

  // Two recorded colormaps on a shared physical colormap, both translated.
  Window screen = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
  KvPlayXID_SetXID(0, 0, KvPlayXID_Type_Constant, &err);
  KvPlayXID_SetXID(10, screen, KvPlayXID_Type_ScreenWindow, &err);
  KvPlayXID_SetScreenNumOfScreenWindow(10, 0, &err);
  KvPlayXID_SetRealScreenNumOfScreenWindow(10, 0, nullptr, &err);
  KvPlayXID_PhysColormap* phys = KvPlayXID_GetPhysDefaultColormap(0);
  for (uint32_t id : {20u, 21u}) {
    KvPlayXID_SetXID(id, 0, KvPlayXID_Type_Colormap, &err);
    KvPlayXID_ConnectColormapToPhysColormap(id, phys, &err);
  }
  for (uint32_t id : {20u, 21u}) {
    for (unsigned p = 0; p < 16; ++p) {
      XColor c = {};
      c.pixel = 100 + p;  // recorded pixels that land in other cells
      c.red = (p + id) * 1000;
      c.flags = DoRed | DoGreen | DoBlue;
      KvPlayXID_StoreColor(id, &c, &err);
    }
  }
  if (!KvPlayXID_ColormapNeedsPixelTranslation(20) || !KvPlayXID_ColormapNeedsPixelTranslation(21))
    return 2;
  auto* pix = KvPlayCMapDepPixmap_XCreatePixmap(root, 0, 256, 256, 8, 1, &err);
  auto* gc = KvPlayCMapDepGC_XCreateGC(root, 0, 8, GCForeground, &v, nullptr, &err);
  int rebuild_calls = calls / 100 > 10 ? calls / 100 : 10;
  double rebuild = Run(d, rebuild_calls, [&](int) {
    KvPlayXID_PeekColormap(20)->fGeneration++;
    KvPlayCMapDepPixmap_GetXlibPixmap(pix, 20, &err);
  });
  KvPlayCMapDepPixmap_GetXlibPixmap(pix, 21, &err);
  double fill = Run(d, calls, [&](int i) {
    KvPlayCMapDepPixmap_XFillRectangle(pix, gc, i % 200, i % 100, 50, 50, &err);
  });
  printf("variant rebuild of a 256x256 pixmap: %.1f us\n", rebuild);
  printf("FillRectangle 50x50 on a pixmap with two variants: %.2f us\n", fill);
  KvPlayCMapDepGC_FreeAll(&err);
  KvPlayCMapDepPixmap_FreeAll(&err);
  KvPlayGCPool->FreeAll();
  KvPlayPixmapPool->FreeAll();
  XCloseDisplay(d);
  return 0;
}
