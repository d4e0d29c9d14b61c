/*
 * Ties each server font to one record in the font's private slot, shared by all screens.
 * xnestFontInit must run first, since the other functions find the record through its index.
 * Realizing creates or completes the record, and unrealizing frees it and empties the slot.
 */
#include <dix-config.h>

#include "Rec/proxy/Font.h"

#include <stdlib.h>

#include <X11/X.h>
#include <X11/Xproto.h>
#include <X11/fonts/fontstruct.h>
#include <X11/fonts/libxfont2.h>
#include "dixfontstr.h"
#include "dixstruct.h"
#include "scrnintstr.h"

#include "Rec/proxy/Display.h"

int xnestFontPrivateIndex = -1;

void xnestFontInit(void) {
  /* A repeated call keeps the index, so records already stored under it stay reachable. */
  if (xnestFontPrivateIndex < 0) xnestFontPrivateIndex = xfont2_allocate_font_private_index();
}

void xnestFreeFontPrivate(FontPtr pFont) {
  xnestFontPrivate* priv = xnestFontPriv(pFont);
  int i;
  if (!priv) return;
  /* With the connection lost no request is sent, but the local memory below is still freed. */
  if (priv->font_struct && xnestDisplay && !KSDDX_RealConnectionLost)
    KvXlib_XFreeFont(xnestDisplay, priv->font_struct);
  if (priv->glyphs) {
    for (i = 0; i < priv->nglyphs; i++) free(priv->glyphs[i].bits);
    free(priv->glyphs);
  }
  free(priv);
  xfont2_font_set_private(pFont, xnestFontPrivateIndex, NULL);
}

Bool xnestRealizeFont(ScreenPtr pScreen, FontPtr pFont) {
  Atom nameAtom = MakeAtom("FONT", 4, TRUE), value = 0;
  const char* name;
  xnestFontPrivate* priv = xnestFontPriv(pFont);
  int i;
  (void)pScreen;
  /* A font is realized on the real server once, for every screen. */
  if (priv && priv->realized) return TRUE;
  for (i = 0; i < pFont->info.nprops; i++)
    if (pFont->info.props[i].name == nameAtom) {
      value = pFont->info.props[i].value;
      break;
    }
  if (!value || !(name = NameForAtom(value))) return FALSE;
  if (!priv) {
    priv = calloc(1, sizeof *priv);
    if (!priv || !xfont2_font_set_private(pFont, xnestFontPrivateIndex, priv)) {
      free(priv);
      return FALSE;
    }
  }
  /* On failure the record stays attached with realized at 0, so a later call reuses it and tries
     again. */
  priv->font_struct = KvXlib_XLoadQueryFont(xnestDisplay, name);
  priv->realized = priv->font_struct != NULL;
  return priv->font_struct != NULL;
}

Bool xnestUnrealizeFont(ScreenPtr pScreen, FontPtr pFont) {
  xnestFontPrivate* priv = xnestFontPriv(pFont);
  (void)pScreen;
  /* The first screen's call frees the shared record; later ones find none. */
  if (priv) xnestFreeFontPrivate(pFont);
  return TRUE;
}
