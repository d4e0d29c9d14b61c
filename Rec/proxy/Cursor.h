/* Cursors: each realized cursor has a native cursor per screen, defined on
 * the screen's window. */
#ifndef KREL_PROXY_CURSOR_H
#define KREL_PROXY_CURSOR_H

#include "cursorstr.h"
#include "input.h"
#include "scrnintstr.h"

Bool xnestCursorRegisterPrivates(void);
Bool xnestRealizeCursor(DeviceIntPtr pDev, ScreenPtr pScreen, CursorPtr pCursor);
Bool xnestUnrealizeCursor(DeviceIntPtr pDev, ScreenPtr pScreen, CursorPtr pCursor);
void xnestSetCursor(DeviceIntPtr pDev, ScreenPtr pScreen, CursorPtr pCursor, int x, int y);
void xnestMoveCursor(DeviceIntPtr pDev, ScreenPtr pScreen, int x, int y);
Bool xnestDeviceCursorInitialize(DeviceIntPtr pDev, ScreenPtr pScreen);
void xnestDeviceCursorCleanup(DeviceIntPtr pDev, ScreenPtr pScreen);

#endif
