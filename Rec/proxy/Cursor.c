#include <dix-config.h>

#include <stdlib.h>
#include <string.h>

#include <X11/X.h>
#include <X11/Xproto.h>
#include "cursorstr.h"
#include "dix.h"
#include "privates.h"
#include "scrnintstr.h"
#include "servermd.h"

#include "Rec/proxy/Cursor.h"

#include "Rec/proxy/Display.h"
#include "Rec/proxy/Visual.h"
#include "Rec/proxy/Window.h"

/* One array of native cursors (one per screen) per cursor; each keeps the two
 * bitmaps it was made from until it is unrealized. */
typedef struct {
  KvXlibXID cursor, source, mask;
} NativeCursor;

static DevPrivateKeyRec gCursorKeyRec;

Bool xnestCursorRegisterPrivates(void) {
  return dixRegisterPrivateKey(&gCursorKeyRec, PRIVATE_CURSOR, 0);
}

static NativeCursor* NativeCursors(CursorPtr pCursor, int create) {
  NativeCursor* a;
  a = dixLookupPrivate(&pCursor->devPrivates, &gCursorKeyRec);
  if (!a && create) {
    a = calloc(KSDDX_MAX_SCREENS, sizeof(NativeCursor));
    dixSetPrivate(&pCursor->devPrivates, &gCursorKeyRec, a);
  }
  return a;
}

/* The bits go up in two strips: Xlib's cursor-theme hook recognises a
 * bitmap put in one piece and would show a themed cursor of the real
 * server's theme instead of the client's. */
static KvXlibXID BitmapPixmap(int s, unsigned char* bits, int w, int h) {
  KvXlibXID p = KvXlib_XCreatePixmap(xnestDisplay, xnestDefaultWindows[s], w, h, 1);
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

Bool xnestRealizeCursor(DeviceIntPtr pDev, ScreenPtr pScreen, CursorPtr pCursor) {
  int s = pScreen->myNum, w = pCursor->bits->width, h = pCursor->bits->height;
  NativeCursor* a = NativeCursors(pCursor, 1);
  XColor fg, bg;
  (void)pDev;
  if (!a || w <= 0 || h <= 0) return TRUE;
  a[s].source = BitmapPixmap(s, pCursor->bits->source, w, h);
  a[s].mask = BitmapPixmap(s, pCursor->bits->mask, w, h);
  fg.red = pCursor->foreRed, fg.green = pCursor->foreGreen, fg.blue = pCursor->foreBlue;
  bg.red = pCursor->backRed, bg.green = pCursor->backGreen, bg.blue = pCursor->backBlue;
  fg.flags = bg.flags = DoRed | DoGreen | DoBlue;
  a[s].cursor = KvXlib_XCreatePixmapCursor(xnestDisplay, a[s].source, a[s].mask, &fg, &bg,
                                           pCursor->bits->xhot, pCursor->bits->yhot, pCursor);
  return TRUE;
}

Bool xnestUnrealizeCursor(DeviceIntPtr pDev, ScreenPtr pScreen, CursorPtr pCursor) {
  NativeCursor* a = NativeCursors(pCursor, 0);
  int s = pScreen->myNum, i, any = 0;
  (void)pDev;
  if (!a) return TRUE;
  if (a[s].cursor && xnestDisplay && !KSDDX_RealConnectionLost) {
    KvXlib_XFreeCursor(xnestDisplay, a[s].cursor);
    KvXlib_XFreePixmap(xnestDisplay, a[s].source);
    KvXlib_XFreePixmap(xnestDisplay, a[s].mask);
  }
  memset(&a[s], 0, sizeof a[s]);
  for (i = 0; i < KSDDX_MAX_SCREENS; i++) any |= a[i].cursor != NULL;
  if (!any) {
    free(a);
    dixSetPrivate(&pCursor->devPrivates, &gCursorKeyRec, NULL);
  }
  return TRUE;
}

void xnestSetCursor(DeviceIntPtr pDev, ScreenPtr pScreen, CursorPtr pCursor, int x, int y) {
  NativeCursor* a;
  (void)pDev, (void)x, (void)y;
  if (!pCursor || !(a = NativeCursors(pCursor, 0)) || !a[pScreen->myNum].cursor) return;
  KvXlib_XDefineCursor(xnestDisplay, xnestDefaultWindows[pScreen->myNum], a[pScreen->myNum].cursor);
}

void xnestMoveCursor(DeviceIntPtr pDev, ScreenPtr pScreen, int x, int y) {
  (void)pDev, (void)pScreen, (void)x, (void)y;
}

Bool xnestDeviceCursorInitialize(DeviceIntPtr pDev, ScreenPtr pScreen) {
  (void)pDev, (void)pScreen;
  return TRUE;
}

void xnestDeviceCursorCleanup(DeviceIntPtr pDev, ScreenPtr pScreen) { (void)pDev, (void)pScreen; }
