/* Between the proxy's visuals and the real server's. */
#ifndef KREL_PROXY_VISUAL_H
#define KREL_PROXY_VISUAL_H

#include "scrnintstr.h"

#include "Rec/proxy/KSXlib.h"

Visual* xnestVisual(VisualPtr pVisual, int screen);
Visual* xnestVisualFromID(ScreenPtr pScreen, VisualID id);
KSNativeID xnestDefaultVisualColormap(Visual* visual, int screen);
#define xnestDefaultVisual(pScreen) xnestVisualFromID((pScreen), (pScreen)->rootVisual)

#endif
