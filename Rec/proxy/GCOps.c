#include <dix-config.h>

#include "Rec/proxy/GCOps.h"

#include <stdlib.h>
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

#include "Rec/proxy/Display.h"
#include "Rec/proxy/Events.h"
#include "Rec/proxy/Font.h"
#include "Rec/proxy/GC.h"
#include "Rec/proxy/Handlers.h"
#include "Rec/proxy/ImageParts.h"
#include "Rec/proxy/Pixmap.h"
#include "Rec/proxy/Report.h"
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
  ErrorF("xnest warning: function xnestSetSpans not implemented\n");
}

void xnestGetSpans(DrawablePtr pDrawable, int maxWidth, DDXPointPtr pPoints, int* pWidths,
                   int nSpans, char* pBuffer) {
  (void)pDrawable, (void)maxWidth, (void)pPoints, (void)pWidths, (void)nSpans, (void)pBuffer;
  ErrorF("xnest warning: function xnestGetSpans not implemented\n");
}

void xnestQueryBestSize(int klass, unsigned short* pWidth, unsigned short* pHeight,
                        ScreenPtr pScreen) {
  unsigned w = *pWidth, h = *pHeight;
  KvXlib_XQueryBestSize(xnestDisplay, klass, xnestDefaultWindows[pScreen->myNum], w, h, &w, &h);
  *pWidth = w;
  *pHeight = h;
}

/* Where the parts of one put go. */
typedef struct PutImageTarget_struct {
  DrawablePtr pDrawable;
  GCPtr pGC;
  int format, depth, x, y;
} PutImageTarget;

static void PutImagePart(void* closure, char* data, int leftPad, const BoxRec* part) {
  const PutImageTarget* t = closure;
  int w = part->x2 - part->x1, h = part->y2 - part->y1;
  int bpl = t->format == ZPixmap ? PixmapBytePad(w, t->depth) : BitmapBytePad(w + leftPad);
  KvXlib_XCreateAndPutImage(xnestDisplay, xnestDefaultVisual(t->pDrawable->pScreen), D(t->pDrawable),
                            xnestGC(t->pGC), t->depth, t->format, leftPad, data, w, h,
                            BitmapPad(xnestDisplay), bpl, t->x + part->x1, t->y + part->y1);
}

static void PutImage(DrawablePtr pDrawable, GCPtr pGC, int depth, int x, int y, int w, int h,
                     int leftPad, int format, char* pImage) {
  PutImageTarget target = {pDrawable, pGC, format, depth, x, y};
  long bpl = format == ZPixmap ? PixmapBytePad(w, depth) : BitmapBytePad(w + leftPad);
  KSImage image = {format, depth, w, h, leftPad, pImage, bpl, bpl * h};
  BoxRec parts[KS_IMAGE_MAX_PARTS];
  int n;
  if (w <= 0 || h <= 0) return;
  n = KSImage_ClippedParts(pGC, &image, 0, 0, w, h, x, y, parts);
  if (n < 0 || !KSImage_PutParts(&image, parts, n, PutImagePart, &target))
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

/* One GetImage on the real server, whose refusal is ignored (the buffer then
 * keeps what it holds), and only that one: errors of earlier requests that
 * arrive while waiting for the reply go on to the normal handler. The reply (or
 * its error) ends the wait, so the call costs one round trip. */
static XImage* FetchImage(DrawablePtr pDrawable, int x, int y, int w, int h, unsigned int format,
                          unsigned long planeMask, ScribShmImage** shm) {
  gGetImageSerial = NextRequest(xnestDisplay);
  gErrorHandlerOutsideGetImage = XSetErrorHandler(IgnoreGetImageError);
  *shm = KvXlib_XGetImage(xnestDisplay, D(pDrawable), x, y, w, h, planeMask, format);
  XSetErrorHandler(gErrorHandlerOutsideGetImage);
  return ScribShm_GetXlibImage(*shm);
}

/* The part of a window's rectangle that lies on the real screen, in window
 * coordinates; 0 when the real server cannot say where the window is. The real
 * server refuses a GetImage that reaches beyond its screen, which the proxy's
 * root does by its last column and row whenever the screen window, with its
 * border, is as large as the real screen. */
static int OnRealScreen(DrawablePtr pDrawable, BoxPtr box) {
  int native = xnestBaseScreenNum[pDrawable->pScreen->myNum];
  int rx, ry;
  KSNativeID child;
  if (!XTranslateCoordinates(xnestDisplay, D(pDrawable)->xlib_id, RootWindow(xnestDisplay, native), 0, 0,
                             &rx, &ry, (void*)&child))
    return 0;
  if (box->x1 < -rx) box->x1 = -rx;
  if (box->y1 < -ry) box->y1 = -ry;
  if (box->x2 > DisplayWidth(xnestDisplay, native) - rx) box->x2 = DisplayWidth(xnestDisplay, native) - rx;
  if (box->y2 > DisplayHeight(xnestDisplay, native) - ry) box->y2 = DisplayHeight(xnestDisplay, native) - ry;
  return 1;
}

void xnestGetImage(DrawablePtr pDrawable, int x, int y, int w, int h, unsigned int format,
                   unsigned long planeMask, char* pImage) {
  ScribShmImage* shm;
  XImage* img;
  BoxRec box = {(short)x, (short)y, (short)(x + w), (short)(y + h)};
  if (D(pDrawable) == KvXlib_None) return;
  /* A window partly off the real screen (ZPixmap, as screenshot tools ask):
   * what the real server can give, the rest in the screen window's background,
   * as a plain server shows a window part it keeps no contents for. */
  if (pDrawable->type == DRAWABLE_WINDOW && format == ZPixmap && OnRealScreen(pDrawable, &box) &&
      (box.x1 != x || box.y1 != y || box.x2 != x + w || box.y2 != y + h)) {
    XImage* out = XCreateImage(xnestDisplay, DefaultVisual(xnestDisplay, xnestBaseScreenNum[pDrawable->pScreen->myNum]),
                               pDrawable->depth, ZPixmap, 0, pImage, w, h, BitmapPad(xnestDisplay), 0);
    int i, j;
    if (!out) return;
    memset(pImage, 0, (size_t)out->bytes_per_line * h);
    XAddPixel(out, (long)(xnestWhitePixel[pDrawable->pScreen->myNum] & planeMask));
    if (box.x1 < box.x2 && box.y1 < box.y2) {
      img = FetchImage(pDrawable, box.x1, box.y1, box.x2 - box.x1, box.y2 - box.y1, format, planeMask, &shm);
      if (img && img->bits_per_pixel == out->bits_per_pixel && img->bits_per_pixel % 8 == 0) {
        for (j = 0; j < img->height; j++)
          memcpy(pImage + (size_t)(box.y1 - y + j) * out->bytes_per_line + (size_t)(box.x1 - x) * out->bits_per_pixel / 8,
                 img->data + (size_t)j * img->bytes_per_line, (size_t)img->width * img->bits_per_pixel / 8);
      } else if (img) {
        for (j = 0; j < img->height; j++)
          for (i = 0; i < img->width; i++) XPutPixel(out, box.x1 - x + i, box.y1 - y + j, XGetPixel(img, i, j));
      }
      if (shm) KvXlib_XDestroyImage(shm);
    }
    out->data = NULL; /* the caller's buffer */
    XDestroyImage(out);
    return;
  }
  img = FetchImage(pDrawable, x, y, w, h, format, planeMask, &shm);
  if (img) memcpy(pImage, img->data, (size_t)img->bytes_per_line * img->height);
  if (shm) KvXlib_XDestroyImage(shm);
}

#define WAIT_AFTER_COPY_USECS 350000
#define WAIT_AFTER_EXPOSE_USECS 1000000
#define POLL_DELAY_MIN_USECS 5
#define POLL_DELAY_MAX_USECS 100000

struct xnestBitBlitWait_struct {
  int waiting;     /* exposure events of the copy are still expected */
  int serialKnown; /* serial holds the copy request's serial */
  RegionPtr exposed; /* what the real server reported */
  RegionPtr box;     /* one event's rectangle */
  unsigned long serial;
  int srcType;
  int64_t pollDelayUsecs;
  int64_t deadlineUsecs;
};

/* Set for every native event processed; tells the wait that it need not
 * sleep before looking at the queue again. */
static int gEventReceived;

void xnestGCOps_IndicateEventReceived(void) { gEventReceived = 1; }

static int EventReceived(void) { return gEventReceived; }

/* The GC object keeps the values it was given: no round trip. */
static int NativeGCReportsExposures(KvXlibGC gc) {
  return gc && (gc->mask & GCGraphicsExposures) && gc->values.graphics_exposures;
}

static void FreeBitBlitWait(xnestBitBlitWait* w) {
  xnestRemoveEventHandler(xnestBitBlitHelperEventHandler, w);
  if (w->box) RegionDestroy(w->box);
  if (w->exposed) RegionDestroy(w->exposed);
  free(w);
}

xnestBitBlitWait* xnestPrepareBitBlitHelper(GCPtr pGC, DrawablePtr pSrc, DrawablePtr pDst,
                                            int srcx, int srcy, int dstx, int dsty) {
  xnestBitBlitWait* w;
  KvError err = NULL;
  /* No coordinates are kept: the real server reports in the destination's
   * own, which the proxy's drawable shares with its native counterpart. */
  (void)pDst, (void)srcx, (void)srcy, (void)dstx, (void)dsty;
  /* The real server answers a copy from a pixmap at once and from its own
   * bounds only: there is nothing to wait for. */
  if (pSrc->type != DRAWABLE_WINDOW) return NULL;
  w = calloc(1, sizeof *w);
  if (!w) return NULL;
  w->srcType = pSrc->type;
  if (NativeGCReportsExposures(xnestGC(pGC))) {
    w->exposed = RegionCreate(NULL, 1);
    w->box = RegionCreate(NULL, 1);
    if (w->exposed && w->box &&
        xnestAddEventHandler(1, xnestBitBlitHelperEventHandler, w, &err))
      w->waiting = 1;
  }
  KSDDX_ReportAndReleaseError("xnestPrepareBitBlitHelper", &err);
  return w;
}

int xnestBitBlitHelperEventHandler(Display* dpy, void* client, XEvent* ev, void* data) {
  xnestBitBlitWait* w = data;
  BoxRec box;
  (void)dpy, (void)client;
  if (!w->waiting || (ev->type != GraphicsExpose && ev->type != NoExpose)) return 1;
  /* Late answers to an earlier copy whose wait ran out are not ours. */
  if (w->serialKnown && ev->xany.serial != w->serial && ev->xany.serial != w->serial + 1)
    return 1;
  if (ev->type == NoExpose) {
    w->waiting = 0;
    return 0;
  }
  box.x1 = ev->xgraphicsexpose.x;
  box.y1 = ev->xgraphicsexpose.y;
  box.x2 = box.x1 + ev->xgraphicsexpose.width;
  box.y2 = box.y1 + ev->xgraphicsexpose.height;
  RegionReset(w->box, &box);
  RegionAppend(w->exposed, w->box);
  w->waiting = ev->xgraphicsexpose.count;
  w->pollDelayUsecs = POLL_DELAY_MIN_USECS;
  w->deadlineUsecs = KSDDX_NowUsecs() + WAIT_AFTER_EXPOSE_USECS;
  return 0;
}

RegionPtr xnestFinishBitBlitHelper(xnestBitBlitWait* w, unsigned long serial) {
  RegionPtr exposed;
  Bool overlap;
  if (!w) return NullRegion;
  w->serial = serial;
  w->serialKnown = 1;
  if (w->srcType != DRAWABLE_WINDOW || !w->exposed || !w->box || !w->waiting) {
    FreeBitBlitWait(w);
    return NullRegion;
  }
  w->pollDelayUsecs = POLL_DELAY_MIN_USECS;
  gEventReceived = 0;
  /* The real server answers the copy before the sync's reply, so most waits
   * end here. */
  KvXlib_XSync(xnestDisplay, False, 0);
  xnestEventWaitsInRequest++;
  xnestProcessEventsForATurn(xnestDisplay, NULL);
  w->deadlineUsecs = KSDDX_NowUsecs() + WAIT_AFTER_COPY_USECS;
  /* A real server that never answers must not stop the proxy: the wait has
   * a deadline, and timers, descriptor handlers and delayed window actions
   * keep running through it. */
  while (w->waiting) {
    /* A turn at a time: under a flood of events the deadline must come. */
    xnestProcessEventsForATurn(xnestDisplay, NULL);
    if (gEventReceived) {
      w->pollDelayUsecs = POLL_DELAY_MIN_USECS;
      gEventReceived = 0;
    } else {
      xnestRunHandlerPass(w->pollDelayUsecs, EventReceived);
      if (gEventReceived) {
        w->pollDelayUsecs = POLL_DELAY_MIN_USECS;
        gEventReceived = 0;
      } else {
        w->pollDelayUsecs *= 2;
      }
    }
    if (w->pollDelayUsecs > POLL_DELAY_MAX_USECS) w->pollDelayUsecs = POLL_DELAY_MAX_USECS;
    if (KSDDX_NowUsecs() > w->deadlineUsecs) w->waiting = 0;
  }
  xnestEventWaitsInRequest--;
  exposed = w->exposed;
  w->exposed = NULL;
  FreeBitBlitWait(w);
  RegionValidate(exposed, &overlap);
  return exposed;
}

/* The server sends GraphicsExpose or NoExpose from the returned region only
 * when the client's GC asks for them; the native GC always does. (The X.Org
 * 21.1 screen has no ExposeCopy: backing store of the source is the real
 * server's, which leaves such areas out of its report.) */
static RegionPtr ClientExposures(GCPtr pGC, RegionPtr exposed) {
  if (exposed && !pGC->graphicsExposures) {
    RegionDestroy(exposed);
    return NullRegion;
  }
  return exposed;
}

/* Beyond this many rectangles a window gets the extents, as the X server's
 * own copies do. */
#define EXPOSED_RECT_LIMIT 25

/* A copy from a pixmap exposes the part of the source outside the pixmap's
 * bounds, where the destination is visible. The proxy knows that as well as
 * the real server (its windows mirror the native ones), so no round trip is
 * spent on it; the real server paints the window background there itself. */
static RegionPtr PixmapSourceExposures(DrawablePtr pSrc, DrawablePtr pDst, GCPtr pGC,
                                       int srcx, int srcy, int w, int h, int dstx, int dsty) {
  BoxRec srcBox, bounds = {0, 0, pSrc->width, pSrc->height};
  RegionRec inside;
  RegionPtr exposed, dstClip;
  if (!pGC->graphicsExposures) return NullRegion;
  srcBox.x1 = srcx;
  srcBox.y1 = srcy;
  srcBox.x2 = srcx + w;
  srcBox.y2 = srcy + h;
  if (srcBox.x1 >= 0 && srcBox.y1 >= 0 && srcBox.x2 <= pSrc->width &&
      srcBox.y2 <= pSrc->height)
    return NullRegion;
  exposed = RegionCreate(&srcBox, 1);
  if (!exposed) return NullRegion;
  RegionInit(&inside, &bounds, 1);
  RegionSubtract(exposed, exposed, &inside);
  RegionUninit(&inside);
  RegionTranslate(exposed, dstx - srcx, dsty - srcy);
  if (pDst->type == DRAWABLE_WINDOW) {
    WindowPtr pWin = (WindowPtr)pDst;
    if (pGC->subWindowMode == IncludeInferiors) {
      dstClip = NotClippedByChildren(pWin);
    } else {
      dstClip = RegionCreate(NullBox, 1);
      if (dstClip) RegionCopy(dstClip, &pWin->clipList);
    }
    if (dstClip) RegionTranslate(dstClip, -pDst->x, -pDst->y);
  } else {
    BoxRec dstBounds = {0, 0, pDst->width, pDst->height};
    dstClip = RegionCreate(&dstBounds, 1);
  }
  if (dstClip) {
    RegionIntersect(exposed, exposed, dstClip);
    RegionDestroy(dstClip);
  }
  if (pGC->clientClip) RegionIntersect(exposed, exposed, pGC->clientClip);
  if (pDst->type == DRAWABLE_WINDOW && RegionNumRects(exposed) > EXPOSED_RECT_LIMIT) {
    BoxRec extents = *RegionExtents(exposed);
    RegionReset(exposed, &extents);
  }
  return exposed;
}

static RegionPtr CopyArea(DrawablePtr src, DrawablePtr dst, GCPtr pGC, int sx, int sy, int w,
                          int h, int dx, int dy) {
  unsigned long serial = 0;
  xnestBitBlitWait* wait = xnestPrepareBitBlitHelper(pGC, src, dst, sx, sy, dx, dy);
  KvXlib_XCopyArea(xnestDisplay, D(src), D(dst), xnestGC(pGC), sx, sy, w, h, dx, dy, &serial);
  if (src->type != DRAWABLE_WINDOW) return PixmapSourceExposures(src, dst, pGC, sx, sy, w, h, dx, dy);
  return ClientExposures(pGC, xnestFinishBitBlitHelper(wait, serial));
}

static RegionPtr CopyPlane(DrawablePtr src, DrawablePtr dst, GCPtr pGC, int sx, int sy, int w,
                           int h, int dx, int dy, unsigned long plane) {
  unsigned long serial = 0;
  xnestBitBlitWait* wait = xnestPrepareBitBlitHelper(pGC, src, dst, sx, sy, dx, dy);
  KvXlib_XCopyPlane(xnestDisplay, D(src), D(dst), xnestGC(pGC), sx, sy, w, h, dx, dy, plane,
                    &serial);
  if (src->type != DRAWABLE_WINDOW) return PixmapSourceExposures(src, dst, pGC, sx, sy, w, h, dx, dy);
  return ClientExposures(pGC, xnestFinishBitBlitHelper(wait, serial));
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
  KvXlibXFontStruct fs = g->font ? xnestFontStruct(g->font) : NULL;
  if (!fs) return x;
  KvXlib_XDrawString(xnestDisplay, D(d), xnestGC(g), x, y, s, n);
  return x + KvXlib_XTextWidth(fs, s, n);
}
static int PolyText16(DrawablePtr d, GCPtr g, int x, int y, int n, unsigned short* s) {
  KvXlibXFontStruct fs = g->font ? xnestFontStruct(g->font) : NULL;
  if (!fs) return x;
  KvXlib_XDrawString16(xnestDisplay, D(d), xnestGC(g), x, y, (XChar2b*)s, n);
  return x + KvXlib_XTextWidth16(fs, (XChar2b*)s, n);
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
  ErrorF("xnest warning: function xnestImageGlyphBlt not implemented\n");
}
static void PolyGlyphBlt(DrawablePtr d, GCPtr g, int x, int y, unsigned n, CharInfoPtr* ci,
                         void* base) {
  (void)d, (void)g, (void)x, (void)y, (void)n, (void)ci, (void)base;
  ErrorF("xnest warning: function xnestPolyGlyphBlt not implemented\n");
}

/* A solid fill through the bitmap as a stipple; other fill styles would need
 * the bitmap and the GC's own pattern at once. */
static void PushPixels(GCPtr g, PixmapPtr bitmap, DrawablePtr d, int w, int h, int x, int y) {
  KvXlib_XGCValues v;
  XRectangle r;
  if (g->fillStyle != FillSolid) {
    ErrorF("xnest warning: function xnestPushPixels not implemented\n");
    return;
  }
  if (xnestPixmap(bitmap) == KvXlib_None) return;
  KvXlib_XGCValues_Constructor(&v);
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
