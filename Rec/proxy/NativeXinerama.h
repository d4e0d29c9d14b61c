/* The real server's Xinerama layout, asked for afresh on every call. Plain
 * types only: the Xlib side implements it, the server side calls it. */
#ifndef KREL_PROXY_NATIVEXINERAMA_H
#define KREL_PROXY_NATIVEXINERAMA_H

#include <stdint.h>

struct _XDisplay;

typedef struct {
  int16_t x, y;
  uint16_t width, height;
} KSProxyXineramaScreen;

/* 1 when the real server has the Xinerama extension. */
int KSProxy_NativeHasXinerama(struct _XDisplay* dpy);
/* 1 when the real server's Xinerama is active. */
int KSProxy_NativeXineramaActive(struct _XDisplay* dpy);
/* The real screens (malloc'd, free with free()) and their count in *count;
 * null with *count 0 when the real server gives no list. */
KSProxyXineramaScreen* KSProxy_NativeXineramaScreens(struct _XDisplay* dpy, int* count);

#endif
