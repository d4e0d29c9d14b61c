/* Plain Xlib and libXinerama; the server's headers stay out of this file. */

#include "Rec/proxy/NativeXinerama.h"

#include <stdlib.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xinerama.h>

/* Answers three questions about the real server's Xinerama through libXinerama. Both the active
   check and the screen list first ask whether the extension exists, and the list is copied into a
   caller-owned array of plain integers, so no Xinerama type reaches the caller. */
int KSProxy_NativeHasXinerama(Display* dpy) {
  int ev, er;
  return XineramaQueryExtension(dpy, &ev, &er) ? 1 : 0;
}

int KSProxy_NativeXineramaActive(Display* dpy) {
  return KSProxy_NativeHasXinerama(dpy) && XineramaIsActive(dpy) ? 1 : 0;
}

KSProxyXineramaScreen* KSProxy_NativeXineramaScreens(Display* dpy, int* count) {
  XineramaScreenInfo* info;
  KSProxyXineramaScreen* out = NULL;
  int n = 0, i;
  *count = 0;
  if (!KSProxy_NativeHasXinerama(dpy)) return NULL;
  info = XineramaQueryScreens(dpy, &n);
  if (!info) return NULL;
  if (n > 0) out = calloc((size_t)n, sizeof *out);
  for (i = 0; out && i < n; i++) {
    out[i].x = (int16_t)info[i].x_org;
    out[i].y = (int16_t)info[i].y_org;
    out[i].width = (uint16_t)info[i].width;
    out[i].height = (uint16_t)info[i].height;
  }
  XFree(info);
  /* The count follows the array: with zero screens or a failed calloc it stays 0 beside the null
     result. */
  if (out) *count = n;
  return out;
}
