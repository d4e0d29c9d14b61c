/* Between the proxy's visuals and the real server's. */
#ifndef KREL_PROXY_VISUAL_H
#define KREL_PROXY_VISUAL_H

#include "scrnintstr.h"

#include "Rec/xlib/KSXlib.h"

/* The visual objects of the recording layer that stand for the real visuals. */
KvXlibVisual xnestVisual(VisualPtr pVisual, int screen);
KvXlibVisual xnestVisualFromID(ScreenPtr pScreen, VisualID id);
KvXlibXID xnestDefaultVisualColormap(KvXlibVisual visual, int screen);
#define xnestDefaultVisual(pScreen) xnestVisualFromID((pScreen), (pScreen)->rootVisual)

#endif
