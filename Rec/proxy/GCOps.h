/* Drawing operations: each is forwarded to the real server with the
 * drawable's and the GC's native counterparts. */
#ifndef KREL_PROXY_GCOPS_H
#define KREL_PROXY_GCOPS_H

#include "gcstruct.h"
#include "regionstr.h"
#include "scrnintstr.h"

#include "Rec/xlib/KSXlib.h"

extern GCOps xnestGCOps;

void xnestQueryBestSize(int klass, unsigned short* pWidth, unsigned short* pHeight,
                        ScreenPtr pScreen);
void xnestGetImage(DrawablePtr pDrawable, int x, int y, int w, int h, unsigned int format,
                   unsigned long planeMask, char* pImage);
void xnestGetSpans(DrawablePtr pDrawable, int maxWidth, DDXPointPtr pPoints, int* pWidths,
                   int nSpans, char* pBuffer);

/* The exposure wait of a copy from a window: the real server reports the
 * parts of the destination it could not copy (GraphicsExpose, then
 * NoExpose); they become the client's graphics exposures. Prepare before the
 * copy is sent, finish with the copy's serial: the result is the exposed
 * region, or none for a pixmap source. The wait is a nested loop that runs the
 * proxy's block and wakeup handlers but reads no client request; it ends at
 * the last GraphicsExpose or the NoExpose, or 350 ms after the copy (1 s after
 * the latest GraphicsExpose) when the real server stays silent. */
typedef struct xnestBitBlitWait_struct xnestBitBlitWait;
xnestBitBlitWait* xnestPrepareBitBlitHelper(GCPtr pGC, DrawablePtr pSrc, DrawablePtr pDst,
                                            int srcx, int srcy, int dstx, int dsty);
RegionPtr xnestFinishBitBlitHelper(xnestBitBlitWait* wait, unsigned long serial);
/* The native-event handler of a waiting copy: 0 when it took the event. */
int xnestBitBlitHelperEventHandler(Display* dpy, void* client, XEvent* event, void* wait);

/* Native event processing tells the GC layer of every event it processes. */
void xnestGCOps_IndicateEventReceived(void);

#endif
