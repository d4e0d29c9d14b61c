/* Native event processing: the real server's events become the proxy's input
 * events, screen switches, keyboard grabs and exposures. */
#include <dix-config.h>

#include "Rec/proxy/Events.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <X11/X.h>
#include <X11/Xproto.h>
#include "dix.h"
#include "dixstruct.h"
#include "input.h"
#include "inputstr.h"
#include "inpututils.h"
#include "mi.h"
#include "mipointer.h"
#include "os.h"
#include "scrnintstr.h"
#include "windowstr.h"

#include "base/KvXUtils.h"
#include "Rec/control/KSKeyRec.h"
#include "Rec/control/KvRecUI.h"
#include "Rec/control/ScribCtrlHost.h" /* xnestProcessEvent */
#include "Rec/passthrough/KSKeymapPaths.h"
#include "Rec/passthrough/KSLeanProxy.h"
#include "Rec/passthrough/KSTestKnob.h"
#include "Rec/proxy/Color.h"
#include "Rec/proxy/Cursor.h"
#include "Rec/proxy/Display.h"
#include "Rec/proxy/GCOps.h"
#include "Rec/proxy/Handlers.h"
#include "Rec/proxy/Init.h"
#include "Rec/proxy/KSProxySeam.h"
#include "Rec/proxy/Keyboard.h"
#include "Rec/proxy/Pointer.h"
#include "Rec/proxy/ProxyXtConfig.h"
#include "Rec/proxy/RandR.h"
#include "Rec/proxy/Report.h"
#include "Rec/proxy/Screen.h"
#include "Rec/proxy/ScrollPointers.h"
#include "Rec/proxy/Window.h"

CARD32 lastEventTime = 0;

/* The event type beyond the core ones that carries an exposure in Expose's
 * layout. */
#define KSDDX_ProcessedExpose 37

static xnestEventHandler gHandlersHead, gHandlersTail;
static int gHandlersMade;
static int gKeyboardGrabbed;
/* Whether the real server's pointer events go to the proxy's windows: since the
 * last pointer event on them or crossing into a screen window, up to the
 * crossing out of it. The pointer may lie in a screen window from its start on,
 * with no crossing to tell. */
static int gPointerInScreen;

int KSDDX_PointerInScreenWindow(void) { return gPointerInScreen; }

void ProcessInputEvents(void) {
  mieqProcessInputEvents();
  miPointerUpdateSprite(inputInfo.pointer);
}

int TimeSinceLastInputEvent(void);
int TimeSinceLastInputEvent(void) {
  if (lastEventTime == 0) lastEventTime = GetTimeInMillis();
  return GetTimeInMillis() - lastEventTime;
}

void SetTimeSinceLastInputEvent(void);
void SetTimeSinceLastInputEvent(void) { lastEventTime = GetTimeInMillis(); }

void xnestInitEvents(KvError* err) {
  xnestEventHandler *h, *next;
  (void)err;
  if (gHandlersMade)
    for (h = gHandlersHead.next; h && h != &gHandlersTail; h = next) {
      next = h->next;
      free(h);
    }
  gHandlersHead.next = &gHandlersTail;
  gHandlersHead.prev = NULL;
  gHandlersTail.prev = &gHandlersHead;
  gHandlersTail.next = NULL;
  gHandlersMade = 1;
}

xnestEventHandler* xnestAddEventHandler(int type, xnestEventCallback cb, void* data,
                                        KvError* err) {
  xnestEventHandler* h = Kvmem_alloc(sizeof *h, err);
  if (!h) return NULL;
  h->callback = cb;
  h->user_data = data;
  h->type = type;
  h->prev = gHandlersTail.prev;
  h->next = &gHandlersTail;
  gHandlersTail.prev->next = h;
  gHandlersTail.prev = h;
  return h;
}

void xnestRemoveEventHandler(xnestEventCallback cb, void* data) {
  xnestEventHandler* h;
  for (h = gHandlersHead.next; h && h != &gHandlersTail; h = h->next)
    if (h->callback == cb && h->user_data == data) {
      h->prev->next = h->next;
      h->next->prev = h->prev;
      free(h);
      return;
    }
}

int xnestCallEventHandlers(int type, Display* dpy, void* client, XEvent* event) {
  xnestEventHandler *h, *next;
  for (h = gHandlersHead.next; h && h != &gHandlersTail; h = next) {
    next = h->next;
    if (h->type == type && !h->callback(dpy, client, event, h->user_data)) return 0;
  }
  return 1;
}

/* After a burst (a keymap flood queues hundreds of thousands of events while
 * the proxy refreshes its keymap) Xlib would keep the burst's queue entries
 * for good: they go once the queue is empty again. */
#define BURST_EVENTS 4096
static void ReleaseBurstQueue(Display* dpy, int queued) {
  static int burst;
  if (queued > BURST_EVENTS) burst = 1;
  if (burst && XEventsQueued(dpy, QueuedAlready) == 0) {
    KvUtils_ReleaseSpareEventQueueEntries(dpy, 256);
    burst = 0;
  }
}

/* At most what was queued on entry, and for at most TURN_USECS: a flood of
 * the real server's events, read on while they are processed (a keymap
 * refresh, or the sync of a client's own connection, reads more of them, and
 * on a loaded machine each of those round trips takes long), must not keep
 * the loop from its clients and signals; the rest waits for the next turn
 * (the block handler comes back at once while events are queued). A burst of
 * mapping notices on the main connection is told at the turn's end, whatever
 * follows it in the next turn. */
#define TURN_USECS 20000
/* The main connection's next event, a keymap notice, went back to wait for
 * clients' reads (KSLeanXkbKeymap_MainNoticeWaits): it is taken again at the
 * next turn, and not counted, so that the loop waits meanwhile. */
static int gMainNoticeWaits;

int xnestEventWaitsInRequest;

int xnestProcessEventsForATurn(Display* dpy, void* client) {
  int n = 0, limit;
  int64_t end;
  if (!dpy) return 0;
  limit = XEventsQueued(dpy, QueuedAlready);
  end = KSDDX_NowUsecs() + TURN_USECS;
  if (dpy == xnestDisplay) gMainNoticeWaits = 0;
  while (n < limit && KvRecUI.ProcessEvent(dpy, client)) {
    if (dpy == xnestDisplay && gMainNoticeWaits) break;
    n++;
    if (KSDDX_NowUsecs() >= end) break;
  }
  if (dpy == xnestDisplay) {
    KSDDX_SettleMappingChange();
    ReleaseBurstQueue(dpy, limit);
  }
  return n;
}


static void LateMainEventsDue(void* data, xnestTimer* t) {
  xnestTimer** timer = data;
  (void)t;
  *timer = NULL; /* freed by the queue after this; the loop's next pass takes the events */
}

/* Tests make the proxy take the real server's events late, as on a loaded
 * machine, while it serves its clients meanwhile: what the main connection
 * brings once all before has been taken waits KREL_TEST_MAIN_EVENTS_DELAY_MSECS
 * (read once). */
static int MainEventsLateForTests(void) {
  static int msecs = -1;
  static int64_t since;
  static xnestTimer* timer;
  int64_t now;
  if (msecs < 0) msecs = KSTestKnob_Msecs("KREL_TEST_MAIN_EVENTS_DELAY_MSECS", 0, 10000);
  if (!msecs) return 0;
  if (XEventsQueued(xnestDisplay, QueuedAlready) == 0) return since = 0, 0;
  now = KSDDX_NowUsecs();
  if (!since) since = now;
  /* Due: taken until none is left. */
  if (now - since >= (int64_t)msecs * 1000) return 0;
  if (!timer) timer = xnestAddRelTimer(since + (int64_t)msecs * 1000 - now, LateMainEventsDue, &timer, NULL);
  return 1;
}

int xnestProcessQueuedEvents(void) {
  if (!xnestDisplay || KSDDX_RealConnectionLost || MainEventsLateForTests()) return 0;
  return xnestProcessEventsForATurn(xnestDisplay, NULL);
}

void xnestGetAndProcessOneEvent(Display* dpy, void* client) { KvRecUI.ProcessEvent(dpy, client); }

int xnestGetAndProcessEvents(Display* dpy, void* client) {
  int n = 0;
  while (KvRecUI.ProcessEvent(dpy, client)) n++;
  return n;
}

/* Reading here notices a closed connection: Xlib's I/O error handler then
 * ends the proxy. */
static void MainConnectionReadable(int fd, void* data, xnestFdHandler* h) {
  (void)fd, (void)data, (void)h;
  if (!xnestDisplay) return;
  XEventsQueued(xnestDisplay, QueuedAfterReading);
  xnestProcessQueuedEvents();
}

void xnestInitEventsWithXnestDisplay(KvError* err) {
  static int added;
  if (added) return;
  added = 1;
  xnestAddInput(ConnectionNumber(xnestDisplay), MainConnectionReadable, NULL, err);
}

void xnestQueueKeyEvent(int type, unsigned keycode, unsigned state, KvError* err) {
  lastEventTime = GetTimeInMillis();
  KSKeyRec_IndicateKeyboardEvent(type, keycode, state, err);
  QueueKeyboardEvents(xnestKeyboardDevice, type, keycode);
}

static void QueueButton(int type, unsigned button) {
  ValuatorMask mask;
  valuator_mask_zero(&mask);
  lastEventTime = GetTimeInMillis();
  QueuePointerEvents(xnestPointerDevice, type, button, POINTER_RELATIVE, &mask);
}

/* Converts a position in a native window into the coordinates of the proxy
 * screen that shows it; -1 when the window is not the proxy's. */
static int ToScreenCoordinates(KvXlibXID native, int x, int y, int* sx, int* sy) {
  int s = KSDDX_ScreenNumOfScreenWindow(native);
  WindowPtr pWin;
  if (s >= 0) {
    *sx = x;
    *sy = y;
    return s;
  }
  pWin = xnestWindowPtr(native);
  if (!pWin) return -1;
  *sx = pWin->drawable.x + x;
  *sy = pWin->drawable.y + y;
  return pWin->drawable.pScreen->myNum;
}

static void SwitchScreen(int s, int x, int y, int commit) {
  ScreenPtr pScreen = screenInfo.screens[s];
  if (miPointerGetScreen(inputInfo.pointer) == pScreen) return;
  NewCurrentScreen(inputInfo.pointer, pScreen, x, y);
  if (commit) {
    lastEventTime = GetTimeInMillis();
    xnestIndicateMouseMove(x, y, 0, lastEventTime);
    xnestForceCommitMouseMove();
  }
  xnestDirectInstallColormaps(pScreen);
}

/* ev is the converted event: its windows are records. */
static void ProcessNativePointerEvent(XEvent* ev) {
  KvXlibXID w;
  int x, y, sx, sy, s, source;
  if (ev->type == MotionNotify) {
    if (ev->xmotion.same_screen || xnestRunsInNestedWindow) {
      w = KvXlibEvent_Object(ev->xmotion.window), x = ev->xmotion.x, y = ev->xmotion.y;
    } else {
      w = KvXlibEvent_Object(ev->xmotion.root), x = ev->xmotion.x_root, y = ev->xmotion.y_root;
    }
  } else {
    if (ev->xbutton.same_screen) {
      w = KvXlibEvent_Object(ev->xbutton.window), x = ev->xbutton.x, y = ev->xbutton.y;
    } else {
      w = KvXlibEvent_Object(ev->xbutton.root), x = ev->xbutton.x_root, y = ev->xbutton.y_root;
    }
  }
  s = ToScreenCoordinates(w, x, y, &sx, &sy);
  if (s < 0) return;
  gPointerInScreen = 1;
  if (ev->type == MotionNotify) {
    SwitchScreen(s, sx, sy, 0);
    KvXlib_MotionNotify(xnestDefaultWindows[s], sx, sy);
    lastEventTime = GetTimeInMillis();
    xnestIndicateMouseMove(sx, sy, ev->xmotion.state, lastEventTime);
    return;
  }
  source = KSScroll_ButtonSource(ev->type, ev->xbutton.button);
  xnestUpdateModifierState(ev->xbutton.state);
  SwitchScreen(s, sx, sy, 1);
  /* A click must land where the pointer is now, not at a delayed motion; where
   * the pointer is already, no motion is made up (see xnestMoveMouseForButton).
   * That also keeps toolkits from starting their smooth scrolling anew at each
   * turn of a scrolling pointer's wheel. */
  xnestMoveMouseForButton(screenInfo.screens[s], sx, sy);
  if (source == KSSCROLL_MIRROR)
    KSScroll_QueueButton(ev->type, ev->xbutton.button);
  else if (source == KSSCROLL_PROXY_POINTER)
    QueueButton(ev->type, ev->xbutton.button);
  KvXlib_ButtonNotify(ev->type, xnestDefaultWindows[s], sx, sy, ev->xbutton.state,
                      ev->xbutton.button);
}

void KSDDX_SyncMainNativeConnectionIfUnsyncedRequests(void) {
  if (!xnestDisplay || KSDDX_RealConnectionLost) return;
  if (NextRequest(xnestDisplay) - 1 != LastKnownRequestProcessed(xnestDisplay))
    KvXlib_XSync(xnestDisplay, False, 0);
}

void KSDDX_ProcessMotionNotifyEvent(Display* dpy, void* client, XEvent* motion, KvError* err) {
  KvXlibEvent converted;
  (void)dpy, (void)client;
  if (!xnestInputInitialized || !xnestOutputInitialized || motion->type != MotionNotify) return;
  KvXlibEvent_GetKvOfXlib(&converted, motion, err);
  ProcessNativePointerEvent(&converted.native);
}

/* Nested: the "-parent" window's size reaches the proxy screen at most once
 * per configured interval; sizes in between are dropped, the last one wins. */

static unsigned gPendingWidth, gPendingHeight;
static int gResizeTimerPending;
static int64_t gLastResizeUsecs;

static void ResizeTimer(void* data, xnestTimer* t) {
  (void)data, (void)t;
  gResizeTimerPending = 0;
  if (gPendingWidth == xnestParentNativeWindow_width &&
      gPendingHeight == xnestParentNativeWindow_height)
    return;
  xnestParentNativeWindow_width = gPendingWidth;
  xnestParentNativeWindow_height = gPendingHeight;
  KvXlib_IndicateResizedWindow(xnestParentWindow, gPendingWidth, gPendingHeight);
  /* Through RandR's set-config, which resizes the screen (KS_RandR_SetConfig)
   * and tells RandR clients of the new configuration. */
  KS_RandR_SwitchToSize(screenInfo.screens[0],
                        KS_RandR_GetSize(screenInfo.screens[0], gPendingWidth, gPendingHeight),
                        KS_RANDR_RATE);
  gLastResizeUsecs = KSDDX_NowUsecs();
}

/* ev is the native event, kev the converted one. */
static void ProcessConfigureNotify(XEvent* ev, XEvent* kev) {
  KvXlibXID w = KvXlibEvent_Object(kev->xconfigure.window);
  if (xnestRunsInNestedWindow) {
    int64_t due, now;
    if (w != xnestParentWindow) return;
    if ((unsigned)ev->xconfigure.width == gPendingWidth &&
        (unsigned)ev->xconfigure.height == gPendingHeight)
      return;
    gPendingWidth = ev->xconfigure.width;
    gPendingHeight = ev->xconfigure.height;
    if (gResizeTimerPending) return;
    now = KSDDX_NowUsecs();
    due = gLastResizeUsecs + KSProxyXtConfig_MinUsecsBetweenDesktopResizes();
    if (due <= now) due = now + KSProxyXtConfig_InitialUsecsBeforeDesktopResize();
    if (xnestAddTimer(due / 1000000, due % 1000000, ResizeTimer, NULL, NULL))
      gResizeTimerPending = 1;
    return;
  }
  /* By native ID: a "-parent" root window has the record of a screen window. */
  {
    int native;
    for (native = 0; native < ScreenCount(xnestDisplay); native++)
      if (RootWindow(xnestDisplay, native) == ev->xconfigure.window)
        KSDDX_ChangeScreensize(KSDDX_GetClientScreenNumOfNativeScreenNum(native),
                               ev->xconfigure.width, ev->xconfigure.height);
  }
}

/* The real server's keyboard or pointer mapping changed: the proxy's clients
 * learn of it as from their own server, each with its own sequence number.
 * Clients still setting up their connection get nothing yet. */
static void SendMappingNotifyToClients(int request, int first_keycode, int count) {
  xEvent e;
  int i;
  memset(&e, 0, sizeof e);
  e.u.u.type = MappingNotify;
  e.u.mappingNotify.request = request;
  e.u.mappingNotify.firstKeyCode = first_keycode;
  e.u.mappingNotify.count = count;
  for (i = 1; i < currentMaxClients; i++) {
    ClientPtr c = clients[i];
    if (!c || c->clientState != ClientStateRunning) continue;
    e.u.u.sequenceNumber = c->sequence;
    WriteEventsToClient(c, 1, &e);
  }
}

/* Mapping notices that come in a row, a burst of keymap changes, cost one
 * refresh and reach the clients as one notice of every key they changed
 * (path 1 of KSKeymapPaths.h, with the order kept). */
static struct {
  int pending, request, first, last;
} gMappingChange;

void KSDDX_SettleMappingChange(void) {
  XMappingEvent m;
  if (!gMappingChange.pending || !xnestDisplay) return;
  gMappingChange.pending = 0;
  memset(&m, 0, sizeof m);
  m.type = MappingNotify;
  m.display = xnestDisplay;
  m.request = gMappingChange.request;
  m.first_keycode = gMappingChange.first;
  m.count = gMappingChange.request == MappingKeyboard ? gMappingChange.last - gMappingChange.first + 1 : 0;
  XRefreshKeyboardMapping(&m);
  /* Keys read before the change go out under the old map, the real server's
   * XKB notices of it before the core one. */
  ProcessInputEvents();
  KSLeanProxy_DeliverOwnConnectionEvents();
  /* The key recording takes the change now too, after the clients' copies: the
   * core notice tells a client that the proxy is done with the change, and one
   * that grabs the real server then must find no round trip of the proxy's
   * still to come (its reads answered from a copy would wait behind it). */
  KSKeyRec_TakeArrivedXkbEvents();
  KSLeanXkbKeymap_SettleAwaitedCopies();
  SendMappingNotifyToClients(m.request, m.first_keycode, m.count);
}

static int NextQueuedIsMappingNotify(void) {
  XEvent next;
  if (XEventsQueued(xnestDisplay, QueuedAlready) == 0) return 0;
  XPeekEvent(xnestDisplay, &next);
  return next.type == MappingNotify;
}

static void ProcessMappingNotify(const XMappingEvent* m) {
  int last = m->first_keycode + m->count - 1;
  if (gMappingChange.pending && gMappingChange.request != m->request) KSDDX_SettleMappingChange();
  if (!gMappingChange.pending) {
    gMappingChange.pending = 1;
    gMappingChange.request = m->request;
    gMappingChange.first = m->first_keycode;
    gMappingChange.last = last;
  } else {
    if (m->first_keycode < gMappingChange.first) gMappingChange.first = m->first_keycode;
    if (last > gMappingChange.last) gMappingChange.last = last;
  }
  if (!NextQueuedIsMappingNotify()) KSDDX_SettleMappingChange();
}

/* With -debugrec the recording tells what the proxy made of the real
 * server's events; windows are named by their recording ids. */
static void TraceEvent(const char* format, ...) {
  char text[256];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  KvXlib_Debug_RecordMessage(text);
}

static unsigned RecId(KvXlibXID w) {
  KvError err = NULL;
  unsigned id = KvXlibXID_GetL3ID(w, &err);
  KSDDX_ReportAndReleaseError("RecId", &err);
  return id;
}

static void TraceCrossing(const char* name, XEvent* ev, XEvent* kev) {
  if (!xnestEnableDebugRec) return;
  TraceEvent("Event: %s: window=%u, x=%d, y=%d, x_root=%d, y_root=%d, mode=%d, detail=%d, "
             "same_screen=%d, focus=%d, state=0x%x",
             name, RecId(KvXlibEvent_Object(kev->xcrossing.window)), ev->xcrossing.x,
             ev->xcrossing.y, ev->xcrossing.x_root, ev->xcrossing.y_root, ev->xcrossing.mode,
             ev->xcrossing.detail, ev->xcrossing.same_screen, ev->xcrossing.focus,
             ev->xcrossing.state);
}

static void TraceFocus(const char* name, XEvent* ev, XEvent* kev) {
  if (!xnestEnableDebugRec) return;
  TraceEvent("Event: %s: window=%u,  mode=0x%x, detail=0x%x", name,
             RecId(KvXlibEvent_Object(kev->xfocus.window)), ev->xfocus.mode, ev->xfocus.detail);
}

/* The area of the window in screen coordinates, as exposures are scheduled; the
 * window is null (and r untouched) when it is unknown or the area is empty. */
static WindowPtr ExposeArea(KvXlibXID window, int x, int y, unsigned width, unsigned height,
                            RegionRec* r) {
  WindowPtr pWin = xnestWindowPtr(window);
  BoxRec box;
  if (!pWin || !width || !height) return NULL;
  box.x1 = pWin->drawable.x + x;
  box.y1 = pWin->drawable.y + y;
  box.x2 = box.x1 + width;
  box.y2 = box.y1 + height;
  RegionInit(r, &box, 1);
  return pWin;
}

void xnestGenerateExpose(KvXlibXID window, int x, int y, unsigned width, unsigned height) {
  RegionRec r;
  WindowPtr pWin = ExposeArea(window, x, y, width, height, &r);
  if (!pWin) return;
  xnestScheduleExposures(pWin, &r);
  RegionUninit(&r);
}

static void ScheduleExposuresInSubtree(WindowPtr pWin, RegionPtr r) {
  WindowPtr child;
  xnestScheduleExposures(pWin, r);
  for (child = pWin->firstChild; child; child = child->nextSib)
    if (child->mapped) ScheduleExposuresInSubtree(child, r);
}

void xnestGenerateExposeForSubtree(KvXlibXID window, int x, int y, unsigned width,
                                   unsigned height) {
  RegionRec r;
  WindowPtr pWin = ExposeArea(window, x, y, width, height, &r);
  if (!pWin) return;
  ScheduleExposuresInSubtree(pWin, &r);
  RegionUninit(&r);
}

void xnestProcessEvent(Display* dpy, void* client, XEvent* ev) {
  int s;
  KvError err = NULL;
  KvXlibEvent converted;
  XEvent* kev = &converted.native;
  KvXlibXID w;

  xnestGCOps_IndicateEventReceived();
  if (!xnestInputInitialized || !xnestOutputInitialized) return;
  if (!xnestCallEventHandlers(0, dpy, client, ev)) return;

  /* The registry knows every window the proxy made: the converted event names
   * them by their records (KvXlib_None for windows of others). */
  KvXlibEvent_GetKvOfXlib(&converted, ev, &err);
  KSDDX_ReportAndReleaseError("xnestProcessEvent: KvXlibEvent_GetKvOfXlib", &err);
  if (ev->type < LASTEvent) {
    w = KvXlibEvent_Object(kev->xany.window);
    if (ev->type == ConfigureNotify) w = KvXlibEvent_Object(kev->xconfigure.event);
    if (ev->type == DestroyNotify) w = KvXlibEvent_Object(kev->xdestroywindow.event);
    if (ev->type != GraphicsExpose && ev->type != NoExpose && ev->type != MappingNotify &&
        w && w != KvXlib_None && !KvXlibXID_ProcessUserEvent(w, ev, &err)) {
      KSDDX_ReportAndReleaseError("xnestProcessEvent: KvXlibXID_ProcessUserEvent", &err);
      return;
    }
    KSDDX_ReportAndReleaseError("xnestProcessEvent: KvXlibXID_ProcessUserEvent", &err);
  }

  switch (ev->type) {
    case KeyPress:
    case KeyRelease:
      xnestSettleNativeLayoutChange();
      xnestUpdateModifierState(ev->xkey.state);
      if (ev->type == KeyRelease && xnestNeedToCompleteToggleKey(ev->xkey.keycode)) {
        xnestQueueKeyEvent(KeyPress, ev->xkey.keycode, ev->xkey.state, &err);
        KSDDX_ReportAndReleaseError("xnestProcessEvent: toggle key press", &err);
      }
      xnestQueueKeyEvent(ev->type, ev->xkey.keycode, ev->xkey.state, &err);
      KSDDX_ReportAndReleaseError("xnestProcessEvent: key event", &err);
      if (ev->type == KeyPress && xnestNeedToCompleteToggleKey(ev->xkey.keycode)) {
        xnestQueueKeyEvent(KeyRelease, ev->xkey.keycode, ev->xkey.state, &err);
        KSDDX_ReportAndReleaseError("xnestProcessEvent: toggle key release", &err);
      }
      break;
    case ButtonPress:
    case ButtonRelease:
    case MotionNotify:
      ProcessNativePointerEvent(kev);
      break;
    case EnterNotify:
      TraceCrossing("EnterNotify", ev, kev);
      if (ev->xcrossing.detail == NotifyInferior) break;
      s = KSDDX_ScreenNumOfScreenWindow(KvXlibEvent_Object(kev->xcrossing.window));
      if (s >= 0) {
        gPointerInScreen = 1;
        SwitchScreen(s, ev->xcrossing.x, ev->xcrossing.y, 1);
        if (!gKeyboardGrabbed) {
          /* Raw: the grab only routes the real keyboard to the proxy while the
           * pointer is in its screen window; it shows nothing and its keys
           * are recorded as they arrive. */
          KSXlib_RawGrabKeyboard(xnestDisplay, ev->xcrossing.window, True, GrabModeAsync,
                                 GrabModeAsync, CurrentTime);
          gKeyboardGrabbed = 1;
        }
      }
      break;
    case LeaveNotify:
      TraceCrossing("LeaveNotify", ev, kev);
      if (ev->xcrossing.detail == NotifyInferior) break;
      if (KSDDX_ScreenNumOfScreenWindow(KvXlibEvent_Object(kev->xcrossing.window)) < 0) break;
      gPointerInScreen = 0;
      if (gKeyboardGrabbed) {
        KSXlib_RawUngrabKeyboard(xnestDisplay, CurrentTime); /* raw: see the grab above */
        gKeyboardGrabbed = 0;
      }
      break;
    case FocusIn:
      TraceFocus("FocusIn", ev, kev);
      w = KvXlibEvent_Object(kev->xfocus.window);
      if (ev->xfocus.detail != NotifyInferior && xnestScreen(w))
        xnestDirectInstallColormaps(xnestScreen(w));
      break;
    case FocusOut:
      TraceFocus("FocusOut", ev, kev);
      w = KvXlibEvent_Object(kev->xfocus.window);
      if (ev->xfocus.detail != NotifyInferior && xnestScreen(w))
        xnestDirectUninstallColormaps(xnestScreen(w));
      break;
    case KeymapNotify:
      if (xnestEnableDebugRec) TraceEvent("Event: KeymapNotify");
      break;
    case Expose:
    case KSDDX_ProcessedExpose:
      /* The conversion knows only the core type. */
      w = ev->type == Expose ? KvXlibEvent_Object(kev->xexpose.window)
                             : KvXlibXID_GetKvOfXlib_NoCreate(ev->xexpose.window, &err);
      KSDDX_ReportAndReleaseError("xnestProcessEvent: ProcessedExpose window", &err);
      if (xnestEnableDebugRec)
        TraceEvent("Event: %s: window=%u, x = %d, y = %d, width = %d, height = %d, count = %d",
                   ev->type == Expose ? "Expose" : "ProcessedExpose", RecId(w), ev->xexpose.x,
                   ev->xexpose.y, ev->xexpose.width, ev->xexpose.height, ev->xexpose.count);
      xnestGenerateExpose(w, ev->xexpose.x, ev->xexpose.y, ev->xexpose.width,
                          ev->xexpose.height);
      break;
    case DestroyNotify:
      if (xnestEnableDebugRec)
        TraceEvent("Event: DestroyNotify: event_window=%u, window=%u",
                   RecId(KvXlibEvent_Object(kev->xdestroywindow.event)),
                   RecId(KvXlibEvent_Object(kev->xdestroywindow.window)));
      if (xnestParentWindow &&
          KvXlibEvent_Object(kev->xdestroywindow.window) == xnestParentWindow) {
        KSDDX_Exit(1);
      }
      break;
    case ConfigureNotify:
      ProcessConfigureNotify(ev, kev);
      break;
    case MappingNotify:
      ProcessMappingNotify(&ev->xmapping);
      break;
    default: {
      KSProxyNativeXkbState st;
      KSProxyNativeNewKeyboard nk;
      unsigned char notice[32];
      if (dpy == xnestDisplay && KSProxy_NativeMapNoticeOfEvent(dpy, ev, notice)) {
        /* The keys before it go out first: the clients' own notice of it
         * follows them (KSXkbNoticeOrder.c). */
        ProcessInputEvents();
        if (KSLeanXkbKeymap_MainNoticeWaits(notice, !xnestEventWaitsInRequest)) {
          XPutBackEvent(dpy, ev);
          gMainNoticeWaits = 1;
          break;
        }
        KSLeanXKB_IndicateMainMapNotify(notice);
        xnestCallEventHandlers(1, dpy, client, ev);
        break;
      }
      if (dpy == xnestDisplay && KSProxy_NativeXkbStateOfEvent(dpy, ev, &st)) {
        xnestTakeNativeXkbState(&st);
        break;
      }
      if (dpy == xnestDisplay && KSProxy_NativeNewKeyboardOfEvent(dpy, ev, &nk)) {
        xnestTakeNativeNewKeyboard(&nk);
        break;
      }
      if (dpy == xnestDisplay && KSProxy_NativeIsLayoutChange(dpy, ev)) {
        xnestTakeNativeLayoutChange();
        break;
      }
      if (xnestEnableDebugRec) TraceEvent("Event: # %d ", ev->type);
      xnestCallEventHandlers(1, dpy, client, ev);
      break;
    }
  }
}
