/* What the proxy's own drawing (KSProxyGuiDraw.h) asks of the proxy core. Only Xlib
 * types that KSXlib.h gives both sides: the core's server-side file includes this
 * after KSXlib.h, the drawing's plain-Xlib files after Xlib.h. */
#ifndef KREL_REC_CONTROL_KSPROXYGUICORE_H
#define KREL_REC_CONTROL_KSPROXYGUICORE_H

#include <X11/Xlib.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The main connection to the real display. */
Display* KSProxyGuiCore_Display(void);
/* The real colormap and default visual class of a proxy screen's installed colormap;
 * 0 when the screen has none. */
int KSProxyGuiCore_ScreenColormap(int screen, Colormap* real, int* visual_class);
/* Allocates the colour in the proxy's installed colormap of the screen for the
 * server's own use: the pixel and the colour obtained go into *color. 0 on failure. */
int KSProxyGuiCore_FakeAllocColor(int screen, XColor* color);
void KSProxyGuiCore_FakeFreeColor(int screen, unsigned long pixel);
/* 1 when the screen's installed colormap is the proxy colormap given (a ColormapPtr). */
int KSProxyGuiCore_ScreenShowsColormap(int screen, void* colormap);
int KSProxyGuiCore_NumScreens(void);
/* Returns 0 when it consumed the event. Sees every event of the main connection first. */
typedef int (*KSProxyGuiEventHandler)(Display* dpy, void* client, XEvent* event, void* data);
void KSProxyGuiCore_AddEventHandler(KSProxyGuiEventHandler handler, void* data);
/* 1 when the proxy was asked to record from its start ("-autostart"). */
int KSProxyGuiCore_AutoStartRequested(void);
/* Makes every recording session's start, failure and end reach the popup
 * (KSErrorPopup_Indicate...). */
void KSProxyGuiCore_FollowRecordingSessions(void);

#ifdef __cplusplus
}
#endif

#endif
