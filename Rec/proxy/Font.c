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
  if (xnestFontPrivateIndex < 0) xnestFontPrivateIndex = xfont2_allocate_font_private_index();
}

Bool xnestRealizeFont(ScreenPtr pScreen, FontPtr pFont) {
  Atom nameAtom = MakeAtom("FONT", 4, TRUE), value = 0;
  const char* name;
  xnestFontPrivate* priv;
  int i;
  (void)pScreen;
  xfont2_font_set_private(pFont, xnestFontPrivateIndex, NULL);
  for (i = 0; i < pFont->info.nprops; i++)
    if (pFont->info.props[i].name == nameAtom) {
      value = pFont->info.props[i].value;
      break;
    }
  if (!value || !(name = NameForAtom(value))) return FALSE;
  priv = calloc(1, sizeof *priv);
  if (!priv) return FALSE;
  xfont2_font_set_private(pFont, xnestFontPrivateIndex, priv);
  priv->font_struct = KvXlib_XLoadQueryFont(xnestDisplay, name);
  return priv->font_struct != NULL;
}

Bool xnestUnrealizeFont(ScreenPtr pScreen, FontPtr pFont) {
  xnestFontPrivate* priv = xnestFontPriv(pFont);
  (void)pScreen;
  if (!priv) return TRUE;
  if (priv->font_struct && xnestDisplay && !KSDDX_RealConnectionLost)
    KvXlib_XFreeFont(xnestDisplay, priv->font_struct);
  free(priv);
  xfont2_font_set_private(pFont, xnestFontPrivateIndex, NULL);
  return TRUE;
}
