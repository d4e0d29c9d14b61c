/* GC functions: a proxy GC's state is mirrored into its native GC when it
 * changes. */
#include <dix-config.h>

#include "Rec/proxy/GC.h"

#include <stdlib.h>

#include <X11/X.h>
#include <X11/Xproto.h>
#include "dixfontstr.h"
#include "gcstruct.h"
#include "mi.h"
#include "pixmapstr.h"
#include "regionstr.h"
#include "scrnintstr.h"
#include "windowstr.h"

#include "Rec/proxy/Display.h"
#include "Rec/proxy/Font.h"
#include "Rec/proxy/GCOps.h"
#include "Rec/proxy/Pixmap.h"

DevPrivateKeyRec xnestGCPrivateKeyRec;

/* The native GC already follows every change, and the real server clips to
 * the native window: nothing to send. */
static void ksValidateGC(GCPtr pGC, unsigned long changes, DrawablePtr pDrawable) {
  (void)pGC, (void)changes, (void)pDrawable;
}

static void ksChangeGC(GCPtr pGC, unsigned long mask) {
  /* The references in v are lent to the wrapper, which counts its own. */
  KvXlib_XGCValues v;
  KvXlib_XGCValues_Constructor(&v);
  if (mask & GCFunction) v.function = pGC->alu;
  if (mask & GCPlaneMask) v.plane_mask = pGC->planemask;
  if (mask & GCForeground) v.foreground = pGC->fgPixel;
  if (mask & GCBackground) v.background = pGC->bgPixel;
  if (mask & GCLineWidth) v.line_width = pGC->lineWidth;
  if (mask & GCLineStyle) v.line_style = pGC->lineStyle;
  if (mask & GCCapStyle) v.cap_style = pGC->capStyle;
  if (mask & GCJoinStyle) v.join_style = pGC->joinStyle;
  if (mask & GCFillStyle) v.fill_style = pGC->fillStyle;
  if (mask & GCFillRule) v.fill_rule = pGC->fillRule;
  if (mask & GCTile) {
    if (pGC->tileIsPixel || xnestPixmap(pGC->tile.pixmap) == KvXlib_None)
      mask &= ~GCTile;
    else
      v.tile = xnestPixmap(pGC->tile.pixmap);
  }
  if (mask & GCStipple) {
    if (pGC->stipple && xnestPixmap(pGC->stipple) != KvXlib_None)
      v.stipple = xnestPixmap(pGC->stipple);
    else
      mask &= ~GCStipple;
  }
  if (mask & GCTileStipXOrigin) v.ts_x_origin = pGC->patOrg.x;
  if (mask & GCTileStipYOrigin) v.ts_y_origin = pGC->patOrg.y;
  if (mask & GCFont) {
    if (pGC->font && xnestFontStruct(pGC->font))
      v.font = xnestFontStruct(pGC->font)->font;
    else
      mask &= ~GCFont;
  }
  if (mask & GCSubwindowMode) v.subwindow_mode = pGC->subWindowMode;
  /* The native GC keeps graphics exposures on: the copies need the real
   * server's answer even when the client does not want it. */
  mask &= ~GCGraphicsExposures;
  if (mask & GCClipXOrigin) v.clip_x_origin = pGC->clipOrg.x;
  if (mask & GCClipYOrigin) v.clip_y_origin = pGC->clipOrg.y;
  mask &= ~GCClipMask; /* ksChangeClip sends the clip */
  if (mask & GCDashOffset) v.dash_offset = pGC->dashOffset;
  if (mask & GCDashList) {
    mask &= ~GCDashList;
    KvXlib_XSetDashes(xnestDisplay, xnestGC(pGC), pGC->dashOffset, (char*)pGC->dash,
                      pGC->numInDashList);
  }
  if (mask & GCArcMode) v.arc_mode = pGC->arcMode;
  if (mask) KvXlib_XChangeGC(xnestDisplay, xnestGC(pGC), mask, &v);
}

static void ksCopyGC(GCPtr src, unsigned long mask, GCPtr dst) {
  KvXlib_XCopyGC(xnestDisplay, xnestGC(src), mask, xnestGC(dst));
}

static void ksDestroyGC(GCPtr pGC) { KvXlib_XFreeGC(xnestDisplay, xnestGC(pGC)); }

static void FreeClipRegion(GCPtr pGC) {
  if (pGC->clientClip) RegionDestroy(pGC->clientClip);
  pGC->clientClip = NULL;
}

static void ksDestroyClip(GCPtr pGC) {
  if (!pGC->clientClip) return;
  FreeClipRegion(pGC);
  KvXlib_XSetClipMask(xnestDisplay, xnestGC(pGC), KvXlib_None);
  xnestGCPriv(pGC)->nClipRects = 0;
  xnestGCPriv(pGC)->clipIsBitmap = FALSE;
}

/* The boxes of a region, relative to the clip origin, as clip rectangles. */
static void SendClipRegion(GCPtr pGC, RegionPtr rgn) {
  int i, n = RegionNumRects(rgn);
  BoxPtr box = RegionRects(rgn);
  XRectangle* r = malloc((n ? n : 1) * sizeof *r);
  if (!r) return;
  for (i = 0; i < n; i++) {
    r[i].x = box[i].x1;
    r[i].y = box[i].y1;
    r[i].width = box[i].x2 - box[i].x1;
    r[i].height = box[i].y2 - box[i].y1;
  }
  KvXlib_XSetClipRectangles(xnestDisplay, xnestGC(pGC), pGC->clipOrg.x, pGC->clipOrg.y, r, n,
                            Unsorted);
  free(r);
}

/* The server keeps every client clip as a region; the native GC gets the
 * clip in the form the client gave it. */
static void ksChangeClip(GCPtr pGC, int type, void* value, int nrects) {
  static const int kOrdering[] = {Unsorted, YSorted, YXSorted, YXBanded};
  xnestGCPrivate* priv = xnestGCPriv(pGC);
  FreeClipRegion(pGC);
  priv->clipIsBitmap = type == CT_PIXMAP;
  switch (type) {
    case CT_NONE:
      KvXlib_XSetClipMask(xnestDisplay, priv->gc, KvXlib_None);
      priv->nClipRects = 0;
      return;
    case CT_PIXMAP:
      KvXlib_XSetClipMask(xnestDisplay, priv->gc, xnestPixmap((PixmapPtr)value));
      /* Later uses must see the bitmap as it is now, not as it will be. */
      pGC->clientClip = (*pGC->pScreen->BitmapToRegion)((PixmapPtr)value);
      (*pGC->pScreen->DestroyPixmap)((PixmapPtr)value);
      priv->nClipRects = pGC->clientClip ? RegionNumRects(pGC->clientClip) : 0;
      return;
    case CT_REGION:
      pGC->clientClip = value;
      SendClipRegion(pGC, pGC->clientClip);
      priv->nClipRects = RegionNumRects(pGC->clientClip);
      return;
    case CT_UNSORTED:
    case CT_YSORTED:
    case CT_YXSORTED:
    case CT_YXBANDED:
      KvXlib_XSetClipRectangles(xnestDisplay, priv->gc, pGC->clipOrg.x, pGC->clipOrg.y,
                                (XRectangle*)value, nrects, kOrdering[(type - CT_UNSORTED) / 4]);
      pGC->clientClip = RegionFromRects(nrects, (xRectangle*)value, type);
      free(value);
      priv->nClipRects = nrects;
      return;
    default:
      return;
  }
}

static void ksCopyClip(GCPtr dst, GCPtr src) {
  if (src->clientClip) {
    RegionPtr r = RegionCreate(NULL, 1);
    if (!r) return;
    RegionCopy(r, src->clientClip);
    ksChangeClip(dst, CT_REGION, r, 0);
  } else {
    FreeClipRegion(dst);
    KvXlib_XSetClipMask(xnestDisplay, xnestGC(dst), KvXlib_None);
    xnestGCPriv(dst)->nClipRects = 0;
    xnestGCPriv(dst)->clipIsBitmap = FALSE;
  }
}

static GCFuncs gFuncs = {ksValidateGC, ksChangeGC, ksCopyGC, ksDestroyGC, ksChangeClip, ksDestroyClip, ksCopyClip};

Bool xnestCreateGC(GCPtr pGC) {
  int s = pGC->pScreen->myNum;
  KvXlib_XGCValues v;
  KvXlib_XGCValues_Constructor(&v);
  pGC->clientClip = NULL;
  pGC->funcs = &gFuncs;
  pGC->ops = &xnestGCOps;
  pGC->miTranslate = 1;
  /* Graphics exposures stay on in the native GC whatever the client sets:
   * the copies wait for the real server's GraphicsExpose and NoExpose. */
  v.graphics_exposures = True;
  xnestGCPriv(pGC)->gc = KvXlib_XCreateGC(xnestDisplay, xnestDefaultDrawables[s][pGC->depth],
                                          GCGraphicsExposures, &v);
  xnestGCPriv(pGC)->nClipRects = 0;
  xnestGCPriv(pGC)->clipIsBitmap = FALSE;
  return TRUE;
}
