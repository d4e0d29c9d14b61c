/* Cursors: each realized cursor has a native cursor per screen, defined on
 * the screen's top-level window; the real pointer follows the proxy's and the
 * proxy's follows the real one at a limited rate. */
#ifndef KREL_PROXY_CURSOR_H
#define KREL_PROXY_CURSOR_H

#include "cursorstr.h"
#include "input.h"
#include "scrnintstr.h"

#include "Rec/xlib/KSXlib.h"

/* While set, moving the proxy's sprite does not warp the real pointer. */
extern int xnestInhibitWarpPointer;

Bool xnestRealizeCursor(DeviceIntPtr pDev, ScreenPtr pScreen, CursorPtr pCursor);
Bool xnestUnrealizeCursor(DeviceIntPtr pDev, ScreenPtr pScreen, CursorPtr pCursor);
void xnestSetCursor(DeviceIntPtr pDev, ScreenPtr pScreen, CursorPtr pCursor, int x, int y);
void xnestMoveCursor(DeviceIntPtr pDev, ScreenPtr pScreen, int x, int y);
/* The screen's warp: the server's own, and the real pointer goes along. */
void xnestWarpCursor(DeviceIntPtr pDev, ScreenPtr pScreen, int x, int y);
void xnestRecolorCursor(DeviceIntPtr pDev, ScreenPtr pScreen, CursorPtr pCursor, Bool displayed);
void xnestCursorLimits(DeviceIntPtr pDev, ScreenPtr pScreen, CursorPtr pCursor, BoxPtr pHotBox,
                       BoxPtr pTopLeftBox);
Bool xnestDeviceCursorInitialize(DeviceIntPtr pDev, ScreenPtr pScreen);
void xnestDeviceCursorCleanup(DeviceIntPtr pDev, ScreenPtr pScreen);

/* The native cursor of a cursor on a screen; null when it has none there. */
KvXlibXID xnest_KvXlibCursorOfCursorPtr_AtScreen(ScreenPtr pScreen, CursorPtr pCursor);
/* The same for a client's cursor id, looked up with the client's rights;
 * null when the lookup fails. */
KvXlibXID xnest_KvXlibCursorOfCursorID_AtScreen(ClientPtr client, ScreenPtr pScreen,
                                                XID cursor_id);
/* The server cursor a native cursor was made for; null for other objects. */
CursorPtr xnestCursorPtr(KvXlibXID cursor);

/* Offers a position of the real pointer, in proxy screen coordinates, to the
 * rate limiter (at most one commit per -minTimeBetweenMotionEventsMsec). */
void xnestIndicateMouseMove(int x, int y, unsigned state, CARD32 time);
/* Commits an offered position now (after a screen change). */
void xnestForceCommitMouseMove(void);
/* Brings the proxy's pointer at once to where a button of the real pointer
 * went, so that the button lands there and not where a held-back motion
 * would leave it. Where the pointer is already, no motion is made up: a
 * plain server sends none with a click, and one between a press and its
 * release reads as a drag (xterm extends its selection). */
void xnestMoveMouseForButton(ScreenPtr pScreen, int x, int y);

#endif
