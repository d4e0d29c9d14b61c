/* What the Xlib-side stand-ins call back in the proxy core, in plain types:
 * the stand-ins do not include X server headers. */
#ifndef KREL_PROXY_KSPROXYSEAM_H
#define KREL_PROXY_KSPROXYSEAM_H

#include "Rec/proxy/KSXlib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Hands one native event to the proxy's event processing (Events.c). */
void xnestProcessEvent(Display* dpy, void* client, XEvent* event);
/* The real server went away: finish what can be finished without it, remove
 * the listening sockets and lock file; the caller then exits with code 1. */
void KSDDX_IndicateConnectionLost(void);
/* Name of the real display from "-display", or null (Args.c). */
extern const char* xnestDisplayName;
/* Install colormaps on the real server directly (Args.c). */
extern int xnestDoDirectColormaps;

#ifdef __cplusplus
}
#endif

#endif
