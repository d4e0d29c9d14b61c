/* The main connection to the real X server and what the proxy's screens take
 * from it: per proxy screen, the native screen it shows with its visuals,
 * default colormaps, depths, pixels and per-depth drawables. */
#ifndef KREL_PROXY_DISPLAY_H
#define KREL_PROXY_DISPLAY_H

#include "Rec/proxy/Args.h"
#include "Rec/xlib/KSXlib.h"

#define KSDDX_MAX_DEPTH 32

extern Display* xnestDisplay;
extern int KSDDX_RealConnectionLost;

extern int xnestBaseScreenNum[KSDDX_MAX_SCREENS];
/* The real screen's visuals, as the recording layer lists them. */
extern KvXlib_XVisualInfo* xnestVisuals[KSDDX_MAX_SCREENS];
extern int xnestNumVisuals[KSDDX_MAX_SCREENS];
extern int xnestDefaultVisualIndex[KSDDX_MAX_SCREENS];
extern KvXlibXID* xnestDefaultColormaps[KSDDX_MAX_SCREENS];
extern int xnestNumDefaultColormaps[KSDDX_MAX_SCREENS];
extern int* xnestDepths[KSDDX_MAX_SCREENS];
extern int xnestNumDepths[KSDDX_MAX_SCREENS];
extern XPixmapFormatValues* xnestPixmapFormats;
extern int xnestNumPixmapFormats;
extern unsigned long xnestBlackPixel[KSDDX_MAX_SCREENS];
extern unsigned long xnestWhitePixel[KSDDX_MAX_SCREENS];
extern long xnestEventMask[KSDDX_MAX_SCREENS];
extern KvXlibXID xnestDefaultDrawables[KSDDX_MAX_SCREENS][KSDDX_MAX_DEPTH + 1];
extern KvXlibGC xnestBitmapGC[KSDDX_MAX_SCREENS];
extern int xnestX[KSDDX_MAX_SCREENS], xnestY[KSDDX_MAX_SCREENS];
extern unsigned xnestWidth[KSDDX_MAX_SCREENS], xnestHeight[KSDDX_MAX_SCREENS];
extern KvXlibXID xnestIconBitmap[KSDDX_MAX_SCREENS];
extern KvXlibXID xnestScreenSaverPixmap[KSDDX_MAX_SCREENS];

/* Embedding into a "-parent" window: the screen-window record of proxy screen 0
 * that stands for the "-parent" window itself; null without one. */
extern KvXlibXID xnestParentWindow;
extern int xnestRunsInNestedWindow;
extern unsigned xnestParentNativeWindow_width, xnestParentNativeWindow_height;
extern int xnestHaveShapeExtension;

void xnestOpenDisplay(int argc, char* argv[]);
void xnestCloseDisplay(void);
int xnestDisplayIsSunNative(void);

#endif
