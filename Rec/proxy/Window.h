/* Proxy windows and their native counterparts on the real server, with the
 * queue of delayed window actions that batches configure, map and exposure
 * work. */
#ifndef KREL_PROXY_WINDOW_H
#define KREL_PROXY_WINDOW_H

#include "privates.h"
#include "regionstr.h"
#include "windowstr.h"

#include "Rec/proxy/Args.h"
#include "Rec/xlib/KSXlib.h"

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
  /* The native window has a shape of that kind (1 << ShapeBounding, 1 <<
   * ShapeClip): an empty shape and none are both empty regions. */
  unsigned native_shapes;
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

/* Opens the window log section ("proxy-DDX-Window-err"). */
void KSDDXWindow_Init(KvError* err);

Bool xnestCreateWindow(WindowPtr pWin);
Bool xnestDestroyWindow(WindowPtr pWin);
Bool xnestPositionWindow(WindowPtr pWin, int x, int y);
Bool xnestChangeWindowAttributes(WindowPtr pWin, unsigned long mask);
Bool xnestRealizeWindow(WindowPtr pWin);
Bool xnestUnrealizeWindow(WindowPtr pWin);
void xnestPostValidateTree(WindowPtr pParent, WindowPtr pChild, VTKind kind);
void xnestWindowExposures(WindowPtr pWin, RegionPtr pRgn);
/* The screen's HandleExposures: the server's own, marking the exposures it
 * reports as those of a change of the window tree. */
void xnestHandleExposures(WindowPtr pWin);
void xnestPaintWindow(WindowPtr pWin, RegionPtr pRgn, int what);
void xnestCopyWindow(WindowPtr pWin, DDXPointRec oldOrigin, RegionPtr oldRegion);
void xnestClipNotify(WindowPtr pWin, int dx, int dy);
void xnestSetShape(WindowPtr pWin, int kind);

void xnestRegisterForDelayedActions(WindowPtr pWin);
void xnestConfigureWindow(WindowPtr pWin, uint64_t mask);
/* Adds a region in screen coordinates to the window's pending exposure. */
void xnestScheduleExposures(WindowPtr pWin, RegionPtr region);
void xnestDoDelayedWindowActions(void);
/* One window's configure, map and exposure work now, as one step of the whole
 * run; the window leaves the queue. */
void xnestDoDelayedWindowActionsOfWindow(WindowPtr pWin);
void xnestCancelDelayedActions(WindowPtr pWin);

/* The proxy window whose native window is this one, or null. */
WindowPtr xnestWindowPtr(KvXlibXID native);

/* Lookups between client window ids and native windows. The ones taking a
 * client check write access as a request of that client would; the others
 * look among all windows. */
KvXlibXID xnest_KvXlibWindowOfWindowPtr(WindowPtr pWin);
KvXlibXID xnest_KvXlibWindowOfWindowID(ClientPtr client, XID id); /* null when refused */
KvXlibXID KSWindow_KvXlibWindowOfWindowID_NoSecurityCheck(XID id); /* KvXlib_None */
uint64_t KSWindow_XlibWindowOfWindowID(ClientPtr client, XID id);   /* 0 when refused */
uint64_t KSWindow_XlibWindowOfWindowID_NoSecurityCheck(XID id);     /* 0 when unknown */
/* 0 for None and unknown windows, 1 for ParentRelative; a real root window
 * answers the root of the proxy screen that shows its screen. */
XID KSWindow_ClientWindowIDOfKvXlibWindow(KvXlibXID native);
XID KSWindow_ClientWindowIDOfNativeWindowID(uint64_t native_id);

/* Copies a property of a real-server window onto a proxy window, atoms
 * translated by name, without a PropertyNotify. Nothing is copied when the
 * property cannot be read or is longer than length (in 32-bit units). */
void KSDDX_SetClientPropertyFromNative(uint64_t native_window, WindowPtr pWin,
                                       uint64_t native_property, long length);

#endif
