/* Drawing operations: each is forwarded to the real server with the
 * drawable's and the GC's native counterparts. */
#ifndef KREL_PROXY_GCOPS_H
#define KREL_PROXY_GCOPS_H

#include "gcstruct.h"
#include "scrnintstr.h"

extern GCOps xnestGCOps;

void xnestQueryBestSize(int klass, unsigned short* pWidth, unsigned short* pHeight,
                        ScreenPtr pScreen);
void xnestGetImage(DrawablePtr pDrawable, int x, int y, int w, int h, unsigned int format,
                   unsigned long planeMask, char* pImage);
void xnestGetSpans(DrawablePtr pDrawable, int maxWidth, DDXPointPtr pPoints, int* pWidths,
                   int nSpans, char* pBuffer);

#endif
