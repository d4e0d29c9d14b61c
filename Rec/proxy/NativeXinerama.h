/* The real server's Xinerama layout, asked for afresh on every call. */
#ifndef KREL_PROXY_NATIVEXINERAMA_H
#define KREL_PROXY_NATIVEXINERAMA_H

#include "Rec/proxy/KSXlib.h"

typedef struct {
  short x, y;
  unsigned short width, height;
} KSProxyXineramaScreen;

/* 1 when the real server has the Xinerama extension. */
int KSProxy_NativeHasXinerama(Display* dpy);
/* 1 when the real server's Xinerama is active. */
int KSProxy_NativeXineramaActive(Display* dpy);
/* The real screens (malloc'd, free with free()) and their count in *count;
 * null with *count 0 when the real server gives no list. */
KSProxyXineramaScreen* KSProxy_NativeXineramaScreens(Display* dpy, int* count);

#endif
