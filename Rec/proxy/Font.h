/* Fonts of the proxy: the real server's fonts, loaded there under the same
 * name. Fonts opened through the proxy's font path element "KvFont"
 * (KvFont.h) get their native font and glyph records when opened; fonts of
 * other elements get a native font by their FONT property when realized on a
 * screen. */
#ifndef KREL_PROXY_FONT_H
#define KREL_PROXY_FONT_H

#include <stdint.h>

#include <X11/fonts/fontstruct.h>
#include "scrnintstr.h"

#include "Rec/xlib/KSXlib.h"

typedef struct xnestFontPrivate_struct {
  KvXlibXFontStruct font_struct; /* null when the real server lacks the font */
  int32_t realized;              /* the native font was loaded */
  /* One record per glyph index (rows times columns) with the real server's
   * metrics; each bitmap is made on first use. Null for fonts of other
   * elements, whose glyphs their own element keeps. */
  CharInfoPtr glyphs;
  int32_t nglyphs;
} xnestFontPrivate;

extern int xnestFontPrivateIndex;
#define xnestFontPriv(pFont) ((xnestFontPrivate*)FontGetPrivate(pFont, xnestFontPrivateIndex))
#define xnestFontStruct(pFont) (xnestFontPriv(pFont) ? xnestFontPriv(pFont)->font_struct : NULL)

void xnestFontInit(void);
Bool xnestRealizeFont(ScreenPtr pScreen, FontPtr pFont);
Bool xnestUnrealizeFont(ScreenPtr pScreen, FontPtr pFont);
/* Frees the native font, the glyph bitmaps and records and the private
 * itself, and clears the font's slot; nothing for a font without one. */
void xnestFreeFontPrivate(FontPtr pFont);

#endif
