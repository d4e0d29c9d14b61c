/* Proxy pixmaps and their native counterparts. */
#ifndef KREL_PROXY_PIXMAP_H
#define KREL_PROXY_PIXMAP_H

#include "pixmapstr.h"
#include "privates.h"

#include "Rec/xlib/KSXlib.h"

typedef struct xnestPixmapPrivate_struct {
  KvXlibXID pixmap; /* KvXlib_None for the server's 0x0 scratch pixmaps */
} xnestPixmapPrivate;

extern DevPrivateKeyRec xnestPixmapPrivateKeyRec;
#define xnestPixmapPriv(p) \
  ((xnestPixmapPrivate*)dixLookupPrivate(&(p)->devPrivates, &xnestPixmapPrivateKeyRec))
#define xnestPixmap(p) (xnestPixmapPriv(p)->pixmap)

PixmapPtr xnestCreatePixmap(ScreenPtr pScreen, int width, int height, int depth,
                            unsigned usage_hint);
Bool xnestDestroyPixmap(PixmapPtr pPixmap);
Bool xnestModifyPixmapHeader(PixmapPtr pPixmap, int width, int height, int depth,
                             int bitsPerPixel, int devKind, void* pPixData);
RegionPtr xnestPixmapToRegion(PixmapPtr pPixmap);

/* The native window or pixmap of a drawable. */
KvXlibXID xnestDrawable(DrawablePtr pDrawable);

#endif
