#include <dix-config.h>

#include <stdlib.h>

#include <X11/X.h>
#include <X11/Xproto.h>
#include "cursorstr.h"
#include "dix.h"
#include "privates.h"
#include "scrnintstr.h"
#include "servermd.h"

#include "Rec/proxy/Cursor.h"

#include "Rec/proxy/Display.h"
#include "Rec/proxy/KvXlibStandin.h"
#include "Rec/proxy/Visual.h"
#include "Rec/proxy/Window.h"

/* One array of native cursors (one per screen) per cursor. */
static DevPrivateKeyRec gCursorKeyRec;

Bool xnestCursorRegisterPrivates(void) {
  return dixRegisterPrivateKey(&gCursorKeyRec, PRIVATE_CURSOR, 0);
}

static KSNativeID* NativeCursors(CursorPtr pCursor, int create) {
  KSNativeID* a;
  a = dixLookupPrivate(&pCursor->devPrivates, &gCursorKeyRec);
  if (!a && create) {
    a = calloc(KSDDX_MAX_SCREENS, sizeof(KSNativeID));
    dixSetPrivate(&pCursor->devPrivates, &gCursorKeyRec, a);
  }
  return a;
}

/* The bits go up in two strips: Xlib's cursor-theme hook recognises a
 * bitmap put in one piece and would show a themed cursor of the real
 * server's theme instead of the client's. */
static KSNativeID BitmapPixmap(int s, unsigned char* bits, int w, int h) {
  KSNativeID p = KvXlib_XCreatePixmap(xnestDisplay, xnestDefaultWindows[s], w, h, 1);
  Visual* v = xnestDefaultVisual(screenInfo.screens[s]);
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
  KSNativeID* a = NativeCursors(pCursor, 1);
  KSNativeID src, mask;
  XColor fg, bg;
  (void)pDev;
  if (!a || w <= 0 || h <= 0) return TRUE;
  src = BitmapPixmap(s, pCursor->bits->source, w, h);
  mask = BitmapPixmap(s, pCursor->bits->mask, w, h);
  fg.red = pCursor->foreRed, fg.green = pCursor->foreGreen, fg.blue = pCursor->foreBlue;
  bg.red = pCursor->backRed, bg.green = pCursor->backGreen, bg.blue = pCursor->backBlue;
  a[s] = KvXlib_XCreatePixmapCursor(xnestDisplay, src, mask, &fg, &bg, pCursor->bits->xhot,
                                    pCursor->bits->yhot);
  KvXlib_XFreePixmap(xnestDisplay, src);
  KvXlib_XFreePixmap(xnestDisplay, mask);
  return TRUE;
}

Bool xnestUnrealizeCursor(DeviceIntPtr pDev, ScreenPtr pScreen, CursorPtr pCursor) {
  KSNativeID* a = NativeCursors(pCursor, 0);
  int s = pScreen->myNum, i, any = 0;
  (void)pDev;
  if (!a) return TRUE;
  if (a[s] && xnestDisplay && !KSDDX_RealConnectionLost) KvXlib_XFreeCursor(xnestDisplay, a[s]);
  a[s] = 0;
  for (i = 0; i < KSDDX_MAX_SCREENS; i++) any |= a[i] != 0;
  if (!any) {
    free(a);
    dixSetPrivate(&pCursor->devPrivates, &gCursorKeyRec, NULL);
  }
  return TRUE;
}

void xnestSetCursor(DeviceIntPtr pDev, ScreenPtr pScreen, CursorPtr pCursor, int x, int y) {
  KSNativeID* a;
  (void)pDev, (void)x, (void)y;
  if (!pCursor || !(a = NativeCursors(pCursor, 0)) || !a[pScreen->myNum]) return;
  KvXlib_XDefineCursor(xnestDisplay, xnestDefaultWindows[pScreen->myNum], a[pScreen->myNum]);
}

void xnestMoveCursor(DeviceIntPtr pDev, ScreenPtr pScreen, int x, int y) {
  (void)pDev, (void)pScreen, (void)x, (void)y;
}

Bool xnestDeviceCursorInitialize(DeviceIntPtr pDev, ScreenPtr pScreen) {
  (void)pDev, (void)pScreen;
  return TRUE;
}

void xnestDeviceCursorCleanup(DeviceIntPtr pDev, ScreenPtr pScreen) { (void)pDev, (void)pScreen; }
