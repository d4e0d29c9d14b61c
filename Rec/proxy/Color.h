/* Colormaps of the proxy and their native counterparts; installation. */
#ifndef KREL_PROXY_COLOR_H
#define KREL_PROXY_COLOR_H

#include "colormapst.h"
#include "privates.h"
#include "scrnintstr.h"

#include "Rec/xlib/KSXlib.h"

typedef struct xnestColormapPrivate_struct {
  KvXlibXID colormap;
} xnestColormapPrivate;

extern DevPrivateKeyRec xnestColormapPrivateKeyRec;
#define xnestColormapPriv(pCmap) \
  ((xnestColormapPrivate*)dixLookupPrivate(&(pCmap)->devPrivates, &xnestColormapPrivateKeyRec))
#define xnestColormap(pCmap) (xnestColormapPriv(pCmap)->colormap)

void xnestColorInit(void);
Bool xnestColorRegisterPrivates(void);
Bool xnestCreateColormap(ColormapPtr pCmap);
void xnestDestroyColormap(ColormapPtr pCmap);
void xnestInstallColormap(ColormapPtr pCmap);
void xnestUninstallColormap(ColormapPtr pCmap);
int xnestListInstalledColormaps(ScreenPtr pScreen, Colormap* pCmapIDs);
void xnestStoreColors(ColormapPtr pCmap, int nColors, xColorItem* pColors);
void xnestResolveColor(unsigned short* r, unsigned short* g, unsigned short* b, VisualPtr v);
Bool xnestCreateDefaultColormap(ScreenPtr pScreen);
void xnestSetInstalledColormapWindows(ScreenPtr pScreen);
void xnestSetScreenSaverColormapWindow(ScreenPtr pScreen);
void xnestDirectInstallColormaps(ScreenPtr pScreen);
void xnestDirectUninstallColormaps(ScreenPtr pScreen);
/* The colormap installed on a proxy screen and its native colormap, for the
 * popup's colours; null (None) for a screen number out of range. */
ColormapPtr xnestGetCurrentColormapOfScreen(int screen);
KvXlibXID xnestGetCurrentKvXlibColormapOfScreen(int screen);

#endif
