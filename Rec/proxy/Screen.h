/* Opening and closing the proxy screens. */
#ifndef KREL_PROXY_SCREEN_H
#define KREL_PROXY_SCREEN_H

#include "scrnintstr.h"

#include "Rec/xlib/KSXlib.h"

Bool xnestOpenScreen(ScreenPtr pScreen, int argc, char* argv[]);
Bool xnestCloseScreen(ScreenPtr pScreen);
/* The proxy screen whose default window or its parent is this native window. */
ScreenPtr xnestScreen(KvXlibXID native);
/* The proxy screen number of such a window, or -1. */
int KSDDX_ScreenNumOfScreenWindow(KvXlibXID native);
int KSDDX_GetClientScreenNumOfNativeScreenNum(int native_screen);
/* Resizes a proxy screen with its native windows and tells RandR clients. */
void KSDDX_ChangeScreensize(int screen, unsigned width, unsigned height);

#endif
