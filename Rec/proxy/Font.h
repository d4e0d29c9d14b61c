/* Fonts of the proxy, loaded on the real server under the same name. */
#ifndef KREL_PROXY_FONT_H
#define KREL_PROXY_FONT_H

#include <X11/fonts/fontstruct.h>
#include "scrnintstr.h"

#include "Rec/proxy/KSXlib.h"

typedef struct xnestFontPrivate_struct {
  KvXlibXFontStruct font_struct; /* null when the real server lacks the font */
} xnestFontPrivate;

extern int xnestFontPrivateIndex;
#define xnestFontPriv(pFont) ((xnestFontPrivate*)FontGetPrivate(pFont, xnestFontPrivateIndex))
#define xnestFontStruct(pFont) (xnestFontPriv(pFont) ? xnestFontPriv(pFont)->font_struct : NULL)

void xnestFontInit(void);
Bool xnestRealizeFont(ScreenPtr pScreen, FontPtr pFont);
Bool xnestUnrealizeFont(ScreenPtr pScreen, FontPtr pFont);

#endif
