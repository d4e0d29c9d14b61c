/* Cursors on the real server, the real pointer following the proxy's, and the
 * proxy's pointer following the real one at a limited rate. */
#include <dix-config.h>

#include "Rec/proxy/Cursor.h"

#include <stdlib.h>

#include <X11/X.h>
#include <X11/Xproto.h>
#include "cursorstr.h"
#include "dix.h"
#include "dixstruct.h"
#include "globals.h"
#include "input.h"
#include "inputstr.h"
#include "inpututils.h"
#include "mipointer.h"
#include "privates.h"
#include "resource.h"
#include "scrnintstr.h"
#include "servermd.h"
#include "window.h"
#include "windowstr.h"

#include "Rec/proxy/Args.h"
#include "Rec/proxy/Display.h"
#include "Rec/proxy/Handlers.h"
#include "Rec/proxy/KSProxySeam.h"
#include "Rec/proxy/Pointer.h"
#include "Rec/proxy/Report.h"
#include "Rec/proxy/Visual.h"
#include "Rec/proxy/Window.h"

/* A cursor on one screen: the native cursor and the two bitmaps it was made
 * from, kept until the cursor is unrealized. */
typedef struct {
  KvXlibXID cursor, source, mask;
} xnestPrivCursor;

#define xnestGetCursorPriv(pCursor, pScreen) \
  ((xnestPrivCursor*)dixLookupScreenPrivate(&(pCursor)->devPrivates, CursorScreenKey, pScreen))

int xnestInhibitWarpPointer;

/* The bits go up in two strips: Xlib's cursor-theme hook recognises a
 * bitmap put in one piece and would show a themed cursor of the real
 * server's theme instead of the client's. */
static KvXlibXID BitmapPixmap(int s, KvXlibXID where, unsigned char* bits, int w, int h) {
  KvXlibXID p = KvXlib_XCreatePixmap(xnestDisplay, where, w, h, 1);
  KvXlibVisual v = xnestDefaultVisual(screenInfo.screens[s]);
  int bpl = BitmapBytePad(w), top = h > 1 ? h - 1 : h;
  KvXlib_XCreateAndPutImage(xnestDisplay, v, p, xnestBitmapGC[s], 1, XYBitmap, 0, (char*)bits,
                            w, top, BitmapPad(xnestDisplay), bpl, 0, 0);
  if (top < h)
    KvXlib_XCreateAndPutImage(xnestDisplay, v, p, xnestBitmapGC[s], 1, XYBitmap, 0,
                              (char*)bits + (size_t)top * bpl, w, h - top,
                              BitmapPad(xnestDisplay), bpl, 0, top);
  return p;
}

static KvXlibXID TopLevelWindow(int s) {
  if (xnestParentOfDefaultWindows[s]) return xnestParentOfDefaultWindows[s];
  if (xnestDefaultWindows[s]) return xnestDefaultWindows[s];
  return KvXlib_RootWindow(xnestDisplay, xnestBaseScreenNum[s]);
}

static void CursorColors(CursorPtr pCursor, XColor* fg, XColor* bg) {
  fg->red = pCursor->foreRed, fg->green = pCursor->foreGreen, fg->blue = pCursor->foreBlue;
  bg->red = pCursor->backRed, bg->green = pCursor->backGreen, bg->blue = pCursor->backBlue;
  fg->flags = bg->flags = DoRed | DoGreen | DoBlue;
}

Bool xnestRealizeCursor(DeviceIntPtr pDev, ScreenPtr pScreen, CursorPtr pCursor) {
  int s = pScreen->myNum, w = pCursor->bits->width, h = pCursor->bits->height;
  xnestPrivCursor* priv;
  KvXlib_XGCValues gv;
  XColor fg, bg;
  (void)pDev;
  if (w <= 0 || h <= 0 || xnestGetCursorPriv(pCursor, pScreen)) return TRUE;
  if (!(priv = calloc(1, sizeof *priv))) return FALSE;
  /* Drawing code may have left anything in the bitmap GC. */
  KvXlib_XGCValues_Constructor(&gv);
  gv.function = GXcopy;
  gv.plane_mask = AllPlanes;
  gv.foreground = 1L;
  gv.background = 0L;
  KvXlib_XGCValues_SetClipMask(&gv, KvXlib_None);
  KvXlib_XChangeGC(xnestDisplay, xnestBitmapGC[s],
                   GCFunction | GCPlaneMask | GCForeground | GCBackground | GCClipMask, &gv);
  KvXlib_XGCValues_Destructor(&gv);
  priv->source = BitmapPixmap(s, TopLevelWindow(s), pCursor->bits->source, w, h);
  priv->mask = BitmapPixmap(s, TopLevelWindow(s), pCursor->bits->mask, w, h);
  CursorColors(pCursor, &fg, &bg);
  dixSetScreenPrivate(&pCursor->devPrivates, CursorScreenKey, pScreen, priv);
  priv->cursor = KvXlib_XCreatePixmapCursor(xnestDisplay, priv->source, priv->mask, &fg, &bg,
                                            pCursor->bits->xhot, pCursor->bits->yhot, pCursor);
  return TRUE;
}

Bool xnestUnrealizeCursor(DeviceIntPtr pDev, ScreenPtr pScreen, CursorPtr pCursor) {
  xnestPrivCursor* priv = xnestGetCursorPriv(pCursor, pScreen);
  (void)pDev;
  if (!priv) return TRUE;
  if (xnestDisplay && !KSDDX_RealConnectionLost) {
    if (priv->cursor) KvXlib_XFreeCursor(xnestDisplay, priv->cursor);
    if (priv->source) KvXlib_XFreePixmap(xnestDisplay, priv->source);
    if (priv->mask) KvXlib_XFreePixmap(xnestDisplay, priv->mask);
  }
  free(priv);
  dixSetScreenPrivate(&pCursor->devPrivates, CursorScreenKey, pScreen, NULL);
  return TRUE;
}

/* In place on the real server: the native cursor stays defined where it is. */
void xnestRecolorCursor(DeviceIntPtr pDev, ScreenPtr pScreen, CursorPtr pCursor, Bool displayed) {
  xnestPrivCursor* priv = xnestGetCursorPriv(pCursor, pScreen);
  XColor fg, bg;
  (void)pDev, (void)displayed;
  if (!priv || !priv->cursor || !xnestDisplay || KSDDX_RealConnectionLost) return;
  CursorColors(pCursor, &fg, &bg);
  KvXlib_XRecolorCursor(xnestDisplay, priv->cursor, &fg, &bg);
}

void xnestSetCursor(DeviceIntPtr pDev, ScreenPtr pScreen, CursorPtr pCursor, int x, int y) {
  xnestPrivCursor* priv;
  int s = pScreen->myNum;
  (void)pDev, (void)x, (void)y;
  if (!pCursor || !(priv = xnestGetCursorPriv(pCursor, pScreen)) || !priv->cursor) return;
  if (!xnestDisplay || KSDDX_RealConnectionLost || !xnestParentOfDefaultWindows[s]) return;
  KvXlib_XDefineCursor(xnestDisplay, xnestParentOfDefaultWindows[s], priv->cursor);
}

static unsigned gMoveCursorCalls;

void xnestMoveCursor(DeviceIntPtr pDev, ScreenPtr pScreen, int x, int y) {
  int s = pScreen->myNum;
  (void)pDev;
  gMoveCursorCalls++;
  if (xnestInhibitWarpPointer || !xnestDisplay || KSDDX_RealConnectionLost) return;
  if (!xnestDefaultWindows[s]) return;
  KvXlib_XWarpPointer(xnestDisplay, KvXlib_None, xnestDefaultWindows[s], 0, 0, 0, 0, x, y);
}

/* The server's own warp moves the sprite only while a visible cursor is
 * displayed: none is before the first client shows one, and a client may hide
 * it (a game that hides the cursor and warps the pointer back to the middle).
 * The real pointer is moved all the same, once clients can connect: the
 * server's start places its sprite, which must not take the user's pointer. */
void xnestWarpCursor(DeviceIntPtr pDev, ScreenPtr pScreen, int x, int y) {
  unsigned before = gMoveCursorCalls;
  miPointerWarpCursor(pDev, pScreen, x, y);
  if (!ConnectionInfo) return;
  miPointerUpdateSprite(pDev);
  if (gMoveCursorCalls == before) xnestMoveCursor(pDev, pScreen, x, y);
}

/* The proxy's pointer follows the real one, which it cannot hold back. */
void xnestCursorLimits(DeviceIntPtr pDev, ScreenPtr pScreen, CursorPtr pCursor, BoxPtr pHotBox,
                       BoxPtr pTopLeftBox) {
  (void)pDev, (void)pCursor;
  pHotBox->x1 = pTopLeftBox->x1 = 0;
  pHotBox->y1 = pTopLeftBox->y1 = 0;
  pHotBox->x2 = pTopLeftBox->x2 = pScreen->width;
  pHotBox->y2 = pTopLeftBox->y2 = pScreen->height;
}

Bool xnestDeviceCursorInitialize(DeviceIntPtr pDev, ScreenPtr pScreen) {
  (void)pDev, (void)pScreen;
  return TRUE;
}

void xnestDeviceCursorCleanup(DeviceIntPtr pDev, ScreenPtr pScreen) { (void)pDev, (void)pScreen; }

/* ---- between client cursor ids and native cursors ---- */

KvXlibXID xnest_KvXlibCursorOfCursorPtr_AtScreen(ScreenPtr pScreen, CursorPtr pCursor) {
  xnestPrivCursor* priv = pCursor ? xnestGetCursorPriv(pCursor, pScreen) : NULL;
  return priv ? priv->cursor : NULL;
}

static ScreenPtr ScreenOf(int screen) {
  return screen >= 0 && screen < screenInfo.numScreens ? screenInfo.screens[screen] : NULL;
}

KvXlibXID KSCursor_KvXlibCursorOfCursorID_AtScreen_NoSecurityCheck(int screen,
                                                                   unsigned long cursor_id) {
  CursorPtr pCursor;
  KvXlibXID c;
  ScreenPtr pScreen = ScreenOf(screen);
  if (!pScreen || dixLookupResourceByType((void**)&pCursor, cursor_id, RT_CURSOR, NullClient,
                                          DixUnknownAccess) != Success)
    return KvXlib_None;
  c = xnest_KvXlibCursorOfCursorPtr_AtScreen(pScreen, pCursor);
  return c ? c : KvXlib_None;
}

KvXlibXID xnest_KvXlibCursorOfCursorID_AtScreen(ClientPtr client, ScreenPtr pScreen,
                                                XID cursor_id) {
  CursorPtr pCursor;
  if (dixLookupResourceByType((void**)&pCursor, cursor_id, RT_CURSOR, client, DixWriteAccess) !=
      Success)
    return NULL;
  return xnest_KvXlibCursorOfCursorPtr_AtScreen(pScreen, pCursor);
}

unsigned long KSCursor_XlibCursorOfCursorID_AtScreen_NoSecurityCheck(int screen,
                                                                     unsigned long cursor_id) {
  KvXlibXID c = KSCursor_KvXlibCursorOfCursorID_AtScreen_NoSecurityCheck(screen, cursor_id);
  return c && c != KvXlib_None ? (unsigned long)KvXlibXID_GetXlibXID(c) : 0;
}

unsigned long KSCursor_XlibCursorOfCursorID_AtScreen(void* client, int screen,
                                                     unsigned long cursor_id) {
  ScreenPtr pScreen = ScreenOf(screen);
  KvXlibXID c =
      pScreen ? xnest_KvXlibCursorOfCursorID_AtScreen((ClientPtr)client, pScreen, cursor_id) : NULL;
  return c ? (unsigned long)KvXlibXID_GetXlibXID(c) : 0;
}

CursorPtr xnestCursorPtr(KvXlibXID cursor) {
  return cursor ? (CursorPtr)KvXlibXID_GetServerCursorObject(cursor) : NULL;
}

unsigned long KSCursor_ClientCursorIDOfKvXlibCursor(KvXlibXID cursor) {
  CursorPtr pCursor;
  if (!cursor || cursor == KvXlib_None) return 0;
  if (cursor == KvXlib_ParentRelative) return 1;
  pCursor = xnestCursorPtr(cursor);
  return pCursor ? pCursor->id : 0;
}

unsigned long KSCursor_ClientCursorIDOfNativeCursorID(unsigned long native) {
  KvError err = NULL;
  KvXlibXID c = KvXlibXID_GetKvOfXlib_NoCreate(native, &err);
  KSDDX_ReportAndReleaseError("KSCursor_ClientCursorIDOfNativeCursorID", &err);
  return c ? KSCursor_ClientCursorIDOfKvXlibCursor(c) : 0;
}

int KSDDX_DefineCursor(void* client, unsigned long window_id, unsigned long cursor_id) {
  WindowPtr pWin;
  XID value = (XID)cursor_id;
  if (dixLookupResourceByType((void**)&pWin, (XID)window_id, RT_WINDOW, NullClient,
                              DixUnknownAccess) != Success)
    return BadWindow;
  /* A cursor id that names no cursor is the caller's error to report. */
  return ChangeWindowAttributes(pWin, CWCursor, &value, client ? (ClientPtr)client : serverClient);
}

/* ---- the proxy's pointer following the real one ---- */

/* One commit per interval; the newest position always wins. */
static struct {
  int pending;
  int x, y;
  int64_t last_commit, scheduled; /* microseconds of the handlers' clock */
  int last_commit_valid;
  xnestTimer* timer;
} gMotion;

static void CommitMotion(void) {
  ValuatorMask mask;
  int v[2] = {gMotion.x, gMotion.y};
  /* The position comes from the real pointer: warping it there would at best
   * repeat it and at worst pull it back from where it has moved since. */
  miPointerUpdateSprite(inputInfo.pointer);
  xnestInhibitWarpPointer = 1;
  valuator_mask_set_range(&mask, 0, 2, v);
  QueuePointerEvents(xnestPointerDevice, MotionNotify, 0, POINTER_ABSOLUTE | POINTER_SCREEN,
                     &mask);
  miPointerUpdateSprite(inputInfo.pointer);
  xnestInhibitWarpPointer = 0;
  gMotion.pending = 0;
  gMotion.last_commit = KSDDX_NowUsecs();
  gMotion.last_commit_valid = 1;
}

static void MotionTimer(void* data, xnestTimer* t) {
  (void)data, (void)t;
  gMotion.timer = NULL;
  if (gMotion.pending) CommitMotion();
}

void xnestForceCommitMouseMove(void) {
  if (gMotion.timer) {
    xnestRemoveTimer(gMotion.timer);
    gMotion.timer = NULL;
  }
  if (gMotion.pending) CommitMotion();
}

void xnestMoveMouseForButton(ScreenPtr pScreen, int x, int y) {
  /* Where the proxy's pointer was last sent, by any of its devices: the
   * master's position as queued, in desktop coordinates. */
  DeviceIntPtr master = GetMaster(xnestPointerDevice, MASTER_POINTER);
  gMotion.x = x;
  gMotion.y = y;
  if (master && (int)master->last.valuators[0] == pScreen->x + x &&
      (int)master->last.valuators[1] == pScreen->y + y) {
    /* What is held back would only repeat the position. */
    if (gMotion.timer) {
      xnestRemoveTimer(gMotion.timer);
      gMotion.timer = NULL;
    }
    gMotion.pending = 0;
    return;
  }
  gMotion.pending = 1;
  xnestForceCommitMouseMove();
}

void xnestIndicateMouseMove(int x, int y, unsigned state, CARD32 time) {
  (void)state, (void)time;
  gMotion.x = x;
  gMotion.y = y;
  if (!gMotion.pending) {
    gMotion.pending = 1;
    if (!gMotion.last_commit_valid) {
      CommitMotion();
      return;
    }
    gMotion.scheduled = gMotion.last_commit + minTimeBetweenMotionEvents;
  }
  if (KSDDX_NowUsecs() >= gMotion.scheduled) {
    xnestForceCommitMouseMove();
  } else if (!gMotion.timer) {
    /* One timer at a time: it commits whatever is newest when it fires. */
    gMotion.timer = xnestAddTimer(gMotion.scheduled / 1000000, gMotion.scheduled % 1000000,
                                  MotionTimer, NULL, NULL);
  }
}
