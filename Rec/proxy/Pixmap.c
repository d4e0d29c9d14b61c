/* Pixmaps: every pixmap with an area has a native pixmap of the same size and
 * depth on the real server. */
#include <dix-config.h>

#include "Rec/proxy/Pixmap.h"

#include <string.h>

#include <X11/X.h>
#include <X11/Xproto.h>
#include "mi.h"
#include "pixmapstr.h"
#include "regionstr.h"
#include "scrnintstr.h"
#include "servermd.h"
#include "windowstr.h"

#include "Rec/proxy/Display.h"
#include "Rec/proxy/Visual.h"
#include "Rec/proxy/Window.h"

DevPrivateKeyRec xnestPixmapPrivateKeyRec;

KvXlibXID xnestDrawable(DrawablePtr pDrawable) {
  if (pDrawable->type == DRAWABLE_WINDOW) return xnestWindow((WindowPtr)pDrawable);
  return xnestPixmap((PixmapPtr)pDrawable);
}

static KvXlibXID NativeOnScreen(ScreenPtr pScreen, int width, int height, int depth) {
  int s = pScreen->myNum;
  KvXlibXID where = xnestDefaultWindows[s] ? xnestDefaultWindows[s]
                                           : KvXlib_RootWindow(xnestDisplay, xnestBaseScreenNum[s]);
  return KvXlib_XCreatePixmap(xnestDisplay, where, width, height, depth);
}

PixmapPtr xnestCreatePixmap(ScreenPtr pScreen, int width, int height, int depth,
                            unsigned usage_hint) {
  PixmapPtr p = AllocatePixmap(pScreen, 0);
  if (!p) return NullPixmap;
  p->drawable.type = DRAWABLE_PIXMAP;
  p->drawable.class = 0;
  p->drawable.depth = depth;
  p->drawable.bitsPerPixel = BitsPerPixel(depth);
  p->drawable.id = 0;
  p->drawable.x = 0;
  p->drawable.y = 0;
  p->drawable.width = width;
  p->drawable.height = height;
  p->drawable.pScreen = pScreen;
  p->drawable.serialNumber = NEXT_SERIAL_NUMBER;
  p->refcnt = 1;
  p->devKind = PixmapBytePad(width, depth);
  p->usage_hint = usage_hint;
  /* The server's scratch pixmaps start as 0x0: a real server refuses such a
   * pixmap, and there is nothing to mirror. */
  xnestPixmapPriv(p)->pixmap = (width > 0 && height > 0) ? NativeOnScreen(pScreen, width, height, depth)
                                                         : KvXlib_None;
  return p;
}

Bool xnestDestroyPixmap(PixmapPtr p) {
  if (--p->refcnt) return TRUE;
  if (xnestPixmap(p) != KvXlib_None) KvXlib_XFreePixmap(xnestDisplay, xnestPixmap(p));
  FreePixmap(p);
  return TRUE;
}

/* The pixels given with a new header go to the native pixmap at once: the
 * server hands client image data over this way (a shared-memory image, a
 * glyph) and then copies from the pixmap. */
static void PutHeaderData(PixmapPtr p, int devKind, void* data) {
  ScreenPtr pScreen = p->drawable.pScreen;
  KvXlib_XGCValues values;
  KvXlibGC gc;
  memset(&values, 0, sizeof values);
  values.subwindow_mode = IncludeInferiors;
  values.graphics_exposures = False;
  gc = KvXlib_XCreateGC(xnestDisplay, xnestPixmap(p), GCSubwindowMode | GCGraphicsExposures,
                        &values);
  if (!gc) return;
  KvXlib_XCreateAndPutImage(xnestDisplay, xnestDefaultVisual(pScreen), xnestPixmap(p), gc,
                            p->drawable.depth, ZPixmap, 0, data, p->drawable.width,
                            p->drawable.height, BitmapPad(xnestDisplay), devKind, 0, 0);
  KvXlib_XFreeGC(xnestDisplay, gc);
}

Bool xnestModifyPixmapHeader(PixmapPtr p, int width, int height, int depth, int bitsPerPixel,
                             int devKind, void* pPixData) {
  if (!miModifyPixmapHeader(p, width, height, depth, bitsPerPixel, devKind, pPixData))
    return FALSE;
  /* A new header is a new picture: the old native pixmap goes even when the
   * size stays, so no stale pixels of an earlier use (a reused scratch
   * pixmap) show through. */
  if (xnestPixmap(p) != KvXlib_None) KvXlib_XFreePixmap(xnestDisplay, xnestPixmap(p));
  xnestPixmapPriv(p)->pixmap = KvXlib_None;
  if (p->drawable.width > 0 && p->drawable.height > 0) {
    xnestPixmapPriv(p)->pixmap = NativeOnScreen(p->drawable.pScreen, p->drawable.width,
                                                p->drawable.height, p->drawable.depth);
    if (pPixData && xnestPixmap(p) != KvXlib_None) PutHeaderData(p, p->devKind, pPixData);
  }
  return TRUE;
}

/* The set bits of a depth-1 pixmap as a region, row by row. */
RegionPtr xnestPixmapToRegion(PixmapPtr p) {
  ScribShmImage* shm;
  XImage* img;
  RegionPtr reg, tmp;
  int x, y;
  Bool overlap;
  reg = RegionCreate(NULL, 1);
  if (!reg || xnestPixmap(p) == KvXlib_None) return reg;
  shm = KvXlib_XGetImage(xnestDisplay, xnestPixmap(p), 0, 0, p->drawable.width,
                         p->drawable.height, 1, XYPixmap);
  img = ScribShm_GetXlibImage(shm);
  tmp = RegionCreate(NULL, 1);
  if (!img || !reg || !tmp) {
    /* No region rather than an empty one: the caller answers BadAlloc
     * instead of silently making the shape empty. */
    if (shm) KvXlib_XDestroyImage(shm);
    if (tmp) RegionDestroy(tmp);
    if (reg) RegionDestroy(reg);
    return NULL;
  }
  for (y = 0; y < p->drawable.height; y++) {
    BoxRec box;
    int start = -1;
    box.y1 = y;
    box.y2 = y + 1;
    for (x = 0; x <= p->drawable.width; x++) {
      int on = x < p->drawable.width && XGetPixel(img, x, y);
      if (on && start < 0) start = x;
      if (!on && start >= 0) {
        box.x1 = start;
        box.x2 = x;
        RegionReset(tmp, &box);
        RegionAppend(reg, tmp);
        start = -1;
      }
    }
  }
  RegionDestroy(tmp);
  KvXlib_XDestroyImage(shm);
  RegionValidate(reg, &overlap);
  return reg;
}
