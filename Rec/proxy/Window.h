/* Proxy windows and their native counterparts on the real server, with the
 * queue of delayed window actions that batches configure, map and exposure
 * work. */
#ifndef KREL_PROXY_WINDOW_H
#define KREL_PROXY_WINDOW_H

#include "privates.h"
#include "regionstr.h"
#include "windowstr.h"

#include "Rec/proxy/Args.h"
#include "Rec/proxy/KSXlib.h"

/* Bits of the configure mask. */
#define KS_CFG_X 0x1
#define KS_CFG_Y 0x2
#define KS_CFG_WIDTH 0x4
#define KS_CFG_HEIGHT 0x8
#define KS_CFG_BORDER 0x10
#define KS_CFG_PARENT 0x20
#define KS_CFG_STACKING 0x40

typedef struct xnestWindowPrivate_struct {
  KvXlibXID window; /* the native window's record; KvXlib_None after destruction */
  KvXlibXID parent;
  int x, y;
  unsigned width, height, border_width;
  KvXlibXID sibling_above;
  int destroyed;
  int queued;
  int running;
  WindowPtr newer, older;
  int map_action; /* 0 none, 1 map, 2 unmap */
  int exposures_pending;
  int exposed_valid;
  RegionRec exposed;
  uint64_t configure_mask;
  RegionPtr bounding_shape;
  RegionPtr clip_shape;
} xnestWindowPrivate;

extern DevPrivateKeyRec xnestWindowPrivateKeyRec;
#define xnestWindowPriv(pWin) \
  ((xnestWindowPrivate*)dixLookupPrivate(&(pWin)->devPrivates, &xnestWindowPrivateKeyRec))
#define xnestWindow(pWin) (xnestWindowPriv(pWin)->window)

/* Null until the screen's native windows exist. */
extern KvXlibXID xnestDefaultWindows[KSDDX_MAX_SCREENS];
extern KvXlibXID xnestParentOfDefaultWindows[KSDDX_MAX_SCREENS];
extern KvXlibXID xnestScreenSaverWindows[KSDDX_MAX_SCREENS];
extern KvXlibXID xnestRootWindows[KSDDX_MAX_SCREENS];

void KSDDXWindow_Init(void);

Bool xnestCreateWindow(WindowPtr pWin);
Bool xnestDestroyWindow(WindowPtr pWin);
Bool xnestPositionWindow(WindowPtr pWin, int x, int y);
Bool xnestChangeWindowAttributes(WindowPtr pWin, unsigned long mask);
Bool xnestRealizeWindow(WindowPtr pWin);
Bool xnestUnrealizeWindow(WindowPtr pWin);
void xnestPostValidateTree(WindowPtr pParent, WindowPtr pChild, VTKind kind);
void xnestWindowExposures(WindowPtr pWin, RegionPtr pRgn);
void xnestPaintWindow(WindowPtr pWin, RegionPtr pRgn, int what);
void xnestCopyWindow(WindowPtr pWin, DDXPointRec oldOrigin, RegionPtr oldRegion);
void xnestClipNotify(WindowPtr pWin, int dx, int dy);
void xnestSetShape(WindowPtr pWin, int kind);

void xnestRegisterForDelayedActions(WindowPtr pWin);
void xnestConfigureWindow(WindowPtr pWin, uint64_t mask);
/* Adds a region in screen coordinates to the window's pending exposure. */
void xnestScheduleExposures(WindowPtr pWin, RegionPtr region);
void xnestDoDelayedWindowActions(void);
void xnestCancelDelayedActions(WindowPtr pWin);

/* The proxy window whose native window is this one, or null. */
WindowPtr xnestWindowPtr(KvXlibXID native);

#endif
