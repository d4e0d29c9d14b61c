/*
 * Translates the proxy's visuals into those of the recording layer by comparing their properties,
 * not their ids, and finds a visual's default colormap at the same index of a parallel per-screen
 * table.
 */
#include <dix-config.h>

#include "Rec/proxy/Visual.h"

#include <X11/X.h>
#include "scrnintstr.h"

#include "Rec/proxy/Display.h"

KvXlibVisual xnestVisual(VisualPtr pVisual, int s) {
  int i;
  /* The first full match wins, so visuals alike in these seven fields share one native visual. */
  for (i = 0; i < xnestNumVisuals[s]; i++) {
    KvXlib_XVisualInfo* v = &xnestVisuals[s][i];
    if (pVisual->class == v->c_class && pVisual->bitsPerRGBValue == v->bits_per_rgb &&
        pVisual->ColormapEntries == v->colormap_size && pVisual->nplanes == v->depth &&
        pVisual->redMask == v->red_mask && pVisual->greenMask == v->green_mask &&
        pVisual->blueMask == v->blue_mask)
      return v->visual;
  }
  return NULL;
}

KvXlibVisual xnestVisualFromID(ScreenPtr pScreen, VisualID id) {
  int i;
  for (i = 0; i < pScreen->numVisuals; i++)
    if (pScreen->visuals[i].vid == id) return xnestVisual(&pScreen->visuals[i], pScreen->myNum);
  return NULL;
}

KvXlibXID xnestDefaultVisualColormap(KvXlibVisual visual, int s) {
  int i;
  for (i = 0; i < xnestNumVisuals[s]; i++)
    if (xnestVisuals[s][i].visual == visual) return xnestDefaultColormaps[s][i];
  return KvXlib_None;
}
