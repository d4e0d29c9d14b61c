/* Native events of the real server: handler lists, the read handler of the
 * main connection, and their translation into the proxy's input and exposures. */
#ifndef KREL_PROXY_EVENTS_H
#define KREL_PROXY_EVENTS_H

#include <X11/Xmd.h>

#include "base/KvError.h"
#include "Rec/xlib/KSXlib.h"

/* Returns 0 when it consumed the event. */
typedef int (*xnestEventCallback)(Display* dpy, void* client, XEvent* event, void* user_data);

typedef struct xnestEventHandler_struct {
  xnestEventCallback callback;
  void* user_data;
  int type; /* 0: sees every event first; 1: sees what nobody else handled */
  struct xnestEventHandler_struct *next, *prev;
} xnestEventHandler;

extern CARD32 lastEventTime;

void xnestInitEvents(KvError* err);
void xnestInitEventsWithXnestDisplay(KvError* err);
xnestEventHandler* xnestAddEventHandler(int type, xnestEventCallback cb, void* data,
                                        KvError* err);
void xnestRemoveEventHandler(xnestEventCallback cb, void* data);
int xnestCallEventHandlers(int type, Display* dpy, void* client, XEvent* event);

/* Processes the events Xlib has already queued on the main connection,
 * without reading the socket, a turn's worth (some may stay queued); tells
 * how many. */
int xnestProcessQueuedEvents(void);
/* The same on dpy, for client. */
int xnestProcessEventsForATurn(Display* dpy, void* client);
/* Above 0 while the proxy waits for an event of the real server inside a
 * request of a client (a copy's exposures): no client is served meanwhile,
 * so no keymap notice waits for a client's read then. */
extern int xnestEventWaitsInRequest;
void xnestGetAndProcessOneEvent(Display* dpy, void* client);
/* Every event queued on dpy, also those read meanwhile. */
int xnestGetAndProcessEvents(Display* dpy, void* client);

/* XSync of the main connection when requests went out on it since its last
 * sync: what the proxy sent for a client must reach the real server before
 * that client's own connection asks about it. */
void KSDDX_SyncMainNativeConnectionIfUnsyncedRequests(void);
/* A native pointer motion (an XInput 2 motion turned into a core one, windows
 * as native ids): switches the screen if needed and records the motion at
 * the limited rate, as motion of the main connection is. */
void KSDDX_ProcessMotionNotifyEvent(Display* dpy, void* client, XEvent* motion, KvError* err);

/* 1 while the real pointer is in one of the proxy's screen windows. */
int KSDDX_PointerInScreenWindow(void);

void xnestQueueKeyEvent(int type, unsigned keycode, unsigned state, KvError* err);
/* Queues an exposure of the proxy window of a native window; the rectangle is in
 * the native window's coordinates. */
void xnestGenerateExpose(KvXlibXID window, int x, int y, unsigned width, unsigned height);
/* The same rectangle exposed in the window and in every mapped window below it
 * (each sees the part that it shows). */
void xnestGenerateExposeForSubtree(KvXlibXID window, int x, int y, unsigned width,
                                   unsigned height);

#endif
