/* Proxy GCs: each has a native GC that follows its changes. */
#ifndef KREL_PROXY_GC_H
#define KREL_PROXY_GC_H

#include "gcstruct.h"
#include "privates.h"

#include "Rec/xlib/KSXlib.h"

typedef struct xnestGCPrivate_struct {
  KvXlibGC gc;
  int nClipRects; /* rectangles last set as the native clip; 0 without clip */
  /* The native clip is a bitmap: clientClip is only its picture when set. */
  Bool clipIsBitmap;
} xnestGCPrivate;

extern DevPrivateKeyRec xnestGCPrivateKeyRec;
#define xnestGCPriv(pGC) \
  ((xnestGCPrivate*)dixLookupPrivate(&(pGC)->devPrivates, &xnestGCPrivateKeyRec))
#define xnestGC(pGC) (xnestGCPriv(pGC)->gc)

Bool xnestCreateGC(GCPtr pGC);

#endif
