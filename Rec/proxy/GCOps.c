#include <dix-config.h>

#include <string.h>

#include <X11/X.h>
#include <X11/Xproto.h>
#include "dixfontstr.h"
#include "gcstruct.h"
#include "mi.h"
#include "pixmapstr.h"
#include "regionstr.h"
#include "scrnintstr.h"
#include "servermd.h"
#include "windowstr.h"

#include "Rec/proxy/GCOps.h"

#include "Rec/proxy/Display.h"
#include "Rec/proxy/Font.h"
#include "Rec/proxy/GC.h"
#include "Rec/proxy/KvXlibStandin.h"
#include "Rec/proxy/Pixmap.h"
#include "Rec/proxy/Visual.h"
#include "Rec/proxy/Window.h"

#define D(pDrawable) xnestDrawable(pDrawable)

static void FillSpans(DrawablePtr pDrawable, GCPtr pGC, int n, DDXPointPtr pts, int* widths,
                      int sorted) {
  (void)sorted;
  /* Spans are one-pixel-high rectangles. */
  xRectangle r[64];
  int i = 0;
  while (i < n) {
    int k = 0;
    for (; k < 64 && i < n; k++, i++) {
      r[k].x = pts[i].x;
      r[k].y = pts[i].y;
      r[k].width = widths[i];
      r[k].height = 1;
    }
    KvXlib_XFillRectangles(xnestDisplay, D(pDrawable), xnestGC(pGC), (XRectangle*)r, k);
  }
}

static void SetSpans(DrawablePtr pDrawable, GCPtr pGC, char* src, DDXPointPtr pts, int* widths,
                     int n, int sorted) {
  (void)pDrawable, (void)pGC, (void)src, (void)pts, (void)widths, (void)n, (void)sorted;
}

void xnestGetSpans(DrawablePtr pDrawable, int maxWidth, DDXPointPtr pPoints, int* pWidths,
                   int nSpans, char* pBuffer) {
  (void)pDrawable, (void)maxWidth, (void)pPoints, (void)pWidths, (void)nSpans, (void)pBuffer;
}

void xnestQueryBestSize(int klass, unsigned short* pWidth, unsigned short* pHeight,
                        ScreenPtr pScreen) {
  unsigned w = *pWidth, h = *pHeight;
  XQueryBestSize(xnestDisplay, klass, xnestDefaultWindows[pScreen->myNum], w, h, &w, &h);
  *pWidth = w;
  *pHeight = h;
}

static void PutImage(DrawablePtr pDrawable, GCPtr pGC, int depth, int x, int y, int w, int h,
                     int leftPad, int format, char* pImage) {
  int bpl = format == ZPixmap ? PixmapBytePad(w, depth) : BitmapBytePad(w + leftPad);
  if (w <= 0 || h <= 0) return;
  KvXlib_XCreateAndPutImage(xnestDisplay, xnestDefaultVisual(pDrawable->pScreen), D(pDrawable),
                            xnestGC(pGC), depth, format, leftPad, pImage, w, h,
                            BitmapPad(xnestDisplay), bpl, x, y);
}

/* The serial of the GetImage whose error is to be ignored, and the handler
 * every other error still goes to. */
static unsigned long gGetImageSerial;
static int (*gErrorHandlerOutsideGetImage)(Display*, XErrorEvent*);

static int IgnoreGetImageError(Display* dpy, XErrorEvent* ev) {
  if (ev->serial == gGetImageSerial && ev->request_code == X_GetImage) return 0;
  return gErrorHandlerOutsideGetImage ? gErrorHandlerOutsideGetImage(dpy, ev) : 0;
}

void xnestGetImage(DrawablePtr pDrawable, int x, int y, int w, int h, unsigned int format,
                   unsigned long planeMask, char* pImage) {
  XImage* img;
  if (D(pDrawable) == None) return;
  /* A window partly off the real screen makes the real server refuse; that
   * error is ignored, and only that one: errors of earlier requests that
   * arrive while waiting for the reply go on to the normal handler. The
   * reply (or its error) ends the wait, so the call costs one round trip. */
  gGetImageSerial = NextRequest(xnestDisplay);
  gErrorHandlerOutsideGetImage = XSetErrorHandler(IgnoreGetImageError);
  img = KvXlib_XGetImage(xnestDisplay, D(pDrawable), x, y, w, h, planeMask, format);
  XSetErrorHandler(gErrorHandlerOutsideGetImage);
  if (!img) return;
  memcpy(pImage, img->data, (size_t)img->bytes_per_line * img->height);
  KvXlib_XDestroyImage(img);
}

typedef struct {
  KSNativeID drawable;
  unsigned long serial;
} ExposeMatch;

static Bool IsGraphicsExposeOf(Display* dpy, XEvent* ev, XPointer arg) {
  ExposeMatch* m = (ExposeMatch*)arg;
  (void)dpy;
  if (ev->type == GraphicsExpose)
    return ev->xgraphicsexpose.drawable == m->drawable && ev->xgraphicsexpose.serial >= m->serial;
  if (ev->type == NoExpose)
    return ev->xnoexpose.drawable == m->drawable && ev->xnoexpose.serial >= m->serial;
  return False;
}

/* The real server says which parts of the destination it could not copy;
 * those become the proxy's graphics exposures. */
static RegionPtr CollectGraphicsExposures(GCPtr pGC, KSNativeID dst, unsigned long serial) {
  ExposeMatch m = {dst, serial};
  RegionPtr reg;
  XEvent ev;
  Bool overlap;
  if (!pGC->graphicsExposures) return NullRegion;
  reg = RegionCreate(NULL, 1);
  for (;;) {
    BoxRec box;
    RegionRec r;
    XIfEvent(xnestDisplay, &ev, IsGraphicsExposeOf, (XPointer)&m);
    if (ev.type == NoExpose) break;
    box.x1 = ev.xgraphicsexpose.x;
    box.y1 = ev.xgraphicsexpose.y;
    box.x2 = box.x1 + ev.xgraphicsexpose.width;
    box.y2 = box.y1 + ev.xgraphicsexpose.height;
    RegionInit(&r, &box, 1);
    RegionAppend(reg, &r);
    RegionUninit(&r);
    if (ev.xgraphicsexpose.count == 0) break;
  }
  RegionValidate(reg, &overlap);
  return reg;
}

static RegionPtr CopyArea(DrawablePtr src, DrawablePtr dst, GCPtr pGC, int sx, int sy, int w,
                          int h, int dx, int dy) {
  unsigned long serial = 0;
  KvXlib_XCopyArea(xnestDisplay, D(src), D(dst), xnestGC(pGC), sx, sy, w, h, dx, dy, &serial);
  return CollectGraphicsExposures(pGC, D(dst), serial);
}

static RegionPtr CopyPlane(DrawablePtr src, DrawablePtr dst, GCPtr pGC, int sx, int sy, int w,
                           int h, int dx, int dy, unsigned long plane) {
  unsigned long serial = 0;
  KvXlib_XCopyPlane(xnestDisplay, D(src), D(dst), xnestGC(pGC), sx, sy, w, h, dx, dy, plane,
                    &serial);
  return CollectGraphicsExposures(pGC, D(dst), serial);
}

static void PolyPoint(DrawablePtr d, GCPtr g, int mode, int n, DDXPointPtr p) {
  KvXlib_XDrawPoints(xnestDisplay, D(d), xnestGC(g), (XPoint*)p, n, mode);
}
static void Polylines(DrawablePtr d, GCPtr g, int mode, int n, DDXPointPtr p) {
  KvXlib_XDrawLines(xnestDisplay, D(d), xnestGC(g), (XPoint*)p, n, mode);
}
static void PolySegment(DrawablePtr d, GCPtr g, int n, xSegment* s) {
  KvXlib_XDrawSegments(xnestDisplay, D(d), xnestGC(g), (XSegment*)s, n);
}
static void PolyRectangle(DrawablePtr d, GCPtr g, int n, xRectangle* r) {
  KvXlib_XDrawRectangles(xnestDisplay, D(d), xnestGC(g), (XRectangle*)r, n);
}
static void PolyArc(DrawablePtr d, GCPtr g, int n, xArc* a) {
  KvXlib_XDrawArcs(xnestDisplay, D(d), xnestGC(g), (XArc*)a, n);
}
static void FillPolygon(DrawablePtr d, GCPtr g, int shape, int mode, int n, DDXPointPtr p) {
  KvXlib_XFillPolygon(xnestDisplay, D(d), xnestGC(g), (XPoint*)p, n, shape, mode);
}
static void PolyFillRect(DrawablePtr d, GCPtr g, int n, xRectangle* r) {
  KvXlib_XFillRectangles(xnestDisplay, D(d), xnestGC(g), (XRectangle*)r, n);
}
static void PolyFillArc(DrawablePtr d, GCPtr g, int n, xArc* a) {
  KvXlib_XFillArcs(xnestDisplay, D(d), xnestGC(g), (XArc*)a, n);
}

/* Text widths come from the real server's metrics of the same font. */
static int PolyText8(DrawablePtr d, GCPtr g, int x, int y, int n, char* s) {
  XFontStruct* fs = g->font ? xnestFontStruct(g->font) : NULL;
  if (!fs) return x;
  KvXlib_XDrawString(xnestDisplay, D(d), xnestGC(g), x, y, s, n);
  return x + XTextWidth(fs, s, n);
}
static int PolyText16(DrawablePtr d, GCPtr g, int x, int y, int n, unsigned short* s) {
  XFontStruct* fs = g->font ? xnestFontStruct(g->font) : NULL;
  if (!fs) return x;
  KvXlib_XDrawString16(xnestDisplay, D(d), xnestGC(g), x, y, (XChar2b*)s, n);
  return x + XTextWidth16(fs, (XChar2b*)s, n);
}
static void ImageText8(DrawablePtr d, GCPtr g, int x, int y, int n, char* s) {
  if (g->font && xnestFontStruct(g->font))
    KvXlib_XDrawImageString(xnestDisplay, D(d), xnestGC(g), x, y, s, n);
}
static void ImageText16(DrawablePtr d, GCPtr g, int x, int y, int n, unsigned short* s) {
  if (g->font && xnestFontStruct(g->font))
    KvXlib_XDrawImageString16(xnestDisplay, D(d), xnestGC(g), x, y, (XChar2b*)s, n);
}
static void ImageGlyphBlt(DrawablePtr d, GCPtr g, int x, int y, unsigned n, CharInfoPtr* ci,
                          void* base) {
  (void)d, (void)g, (void)x, (void)y, (void)n, (void)ci, (void)base;
}
static void PolyGlyphBlt(DrawablePtr d, GCPtr g, int x, int y, unsigned n, CharInfoPtr* ci,
                         void* base) {
  (void)d, (void)g, (void)x, (void)y, (void)n, (void)ci, (void)base;
}

/* A solid fill through the bitmap as a stipple. */
static void PushPixels(GCPtr g, PixmapPtr bitmap, DrawablePtr d, int w, int h, int x, int y) {
  XGCValues v;
  XRectangle r;
  if (g->fillStyle != FillSolid || xnestPixmap(bitmap) == None) return;
  v.stipple = xnestPixmap(bitmap);
  v.ts_x_origin = x;
  v.ts_y_origin = y;
  v.fill_style = FillStippled;
  KvXlib_XChangeGC(xnestDisplay, xnestGC(g), GCStipple | GCTileStipXOrigin | GCTileStipYOrigin | GCFillStyle, &v);
  r.x = x;
  r.y = y;
  r.width = w;
  r.height = h;
  KvXlib_XFillRectangles(xnestDisplay, D(d), xnestGC(g), &r, 1);
  v.fill_style = FillSolid;
  KvXlib_XChangeGC(xnestDisplay, xnestGC(g), GCFillStyle, &v);
}

GCOps xnestGCOps = {FillSpans,   SetSpans,     PutImage,     CopyArea,     CopyPlane,
                    PolyPoint,   Polylines,    PolySegment,  PolyRectangle, PolyArc,
                    FillPolygon, PolyFillRect, PolyFillArc,  PolyText8,    PolyText16,
                    ImageText8,  ImageText16,  ImageGlyphBlt, PolyGlyphBlt, PushPixels};
