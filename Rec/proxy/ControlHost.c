/* The proxy as host of the recording control (Rec/control/ScribCtrlHost.h): the real
 * display, the loop's timers and watches, the screens and windows, the configuration,
 * the sound recorder's transport, and what the popup's drawing asks of the core (the
 * colormaps of the proxy's screens and cells of them taken for the server's own use). */
#include <dix-config.h>

#include <stdio.h>
#include <stdlib.h>

#include "colormap.h"
#include "colormapst.h"
#include "dixstruct.h"
#include "opaque.h"
#include "os.h"
#include "scrnintstr.h"

#include "Rec/control/KSErrorPopup.h"
#include "Rec/control/ScribRecordingSession.h"
#include "Rec/passthrough/KSClient.h"
#include "Rec/passthrough/KSLeanNative.h"
#include "Rec/proxy/Args.h"
#include "Rec/proxy/Color.h"
#include "Rec/proxy/Display.h"
#include "Rec/proxy/Events.h"
#include "Rec/proxy/Handlers.h"
#include "Rec/proxy/Init.h"
#include "Rec/proxy/KSProxySeam.h"
#include "Rec/proxy/ProxyXtConfig.h"
#include "Rec/proxy/Report.h"
#include "Rec/proxy/SoundRecHost.h"
#include "Rec/proxy/Window.h"

#include "Rec/control/ScribCtrlHost.h" /* after KSXlib.h (Display.h) */

/* Answers what the recording control and the popup's drawing ask of the proxy, mostly by passing
   each call on to the module that owns the state. Timers and descriptor watches are wrapped in
   small heap records, which carry the control's callback and data through the loop's differently
   typed callbacks. Colour questions go by screen number to the colormap installed there at that
   moment. Session events travel the other way, from the recording sessions to the error popup. */
_Static_assert(SCRIBCTRLHOST_MAX_SCREENS == KSDDX_MAX_SCREENS, "one limit of proxy screens");

/* ---- the real display ---- */

Display* ScribCtrlHost_RealDisplay(void) { return xnestDisplay; }

/* Replaces the global connection that the rest of the proxy uses. The atom pairs kept in Atoms.c
   notice the change by comparing pointers at their next lookup and are then dropped. */
void ScribCtrlHost_SetRealDisplay(Display* display) { xnestDisplay = display; }

int ScribCtrlHost_RealConnectionLost(void) { return KSDDX_RealConnectionLost; }

void ScribCtrlHost_IndicateConnectionLost(void) { KSDDX_IndicateConnectionLost(); }

int ScribCtrlHost_EndRequested(void) { return startAsyncAbort != 0; }

const char* ScribCtrlHost_RealDisplayName(void) { return xnestDisplayName; }

const char* ScribCtrlHost_OwnDisplayName(void) {
  /* The caller gets this static buffer, which it must not free and which the next call writes
     again. A display of "1" gives ":1.0", and a null one gives ":0.0". */
  static char name[64];
  snprintf(name, sizeof name, ":%s.0", display ? display : "0");
  return name;
}

const char* ScribCtrlHost_AuthorizationFile(void) { return KSDDX_AuthFile; }

/* ---- the loop ---- */

int64_t ScribCtrlHost_NowUsecs(void) { return KSDDX_NowUsecs(); }

/* The control's timer over one of the loop's: the loop frees its timer after the
 * callback unless it was rescheduled meanwhile, and this record goes with it. */
struct ScribCtrlHost_Timer_struct {
  /* The loop's own timer, valid for as long as this record is: both go after a callback that did
     not reschedule. */
  xnestTimer* timer;
  ScribCtrlHost_TimerProc proc;
  void* data;
};

static void RunControlTimer(void* data, xnestTimer* t) {
  ScribCtrlHost_Timer* h = data;
  h->proc(h->data, h);
  /* The callback may have rescheduled the timer, removed it, or both. The record survives only a
     reschedule without a removal, since then the loop will call again with the same h. */
  if (!t->rescheduled || t->removed) free(h);
}

ScribCtrlHost_Timer* ScribCtrlHost_AddRelTimer(int64_t usecs, ScribCtrlHost_TimerProc proc,
                                               void* data, KvError* err) {
  ScribCtrlHost_Timer* h = Kvmem_alloc(sizeof *h, err);
  if (!h) return NULL;
  h->proc = proc;
  h->data = data;
  h->timer = xnestAddRelTimer(usecs, RunControlTimer, h, err);
  /* No callback will ever come for a timer that was not added, so the record has to be freed here. */
  if (!h->timer) {
    free(h);
    return NULL;
  }
  return h;
}

/* h must still be alive: either the timer has not fired yet, or this is called from within its
   callback. After a callback that returned without rescheduling, h is already freed. */
void ScribCtrlHost_RescheduleTimer(ScribCtrlHost_Timer* h, int64_t sec, int64_t usec) {
  xnestRescheduleTimer(h->timer, sec, usec);
}

void ScribCtrlHost_RemoveTimer(ScribCtrlHost_Timer* h) {
  /* Read before the removal, after which h->timer may be gone. Freeing h here while its callback
     runs would leave RunControlTimer passing on to a freed record when the callback returns. */
  int running = h->timer->running; /* then RunControlTimer frees h */
  xnestRemoveTimer(h->timer);
  if (!running) free(h);
}

void ScribCtrlHost_ProcessHandlers(int64_t* usecs_to_next) { KSDDXProcessHandlers(usecs_to_next); }

/* Holds the control's callback for a descriptor being read. Callers get no handle for it, just 1
   or 0, so the record stays allocated along with its watch. */
typedef struct {
  ScribCtrlHost_ReadableProc proc;
  void* data;
} ReadableWatch;

static void RunReadableWatch(int fd, void* data, xnestFdHandler* handler) {
  ReadableWatch* w = data;
  (void)handler;
  w->proc(fd, w->data);
}

int ScribCtrlHost_WatchReadable(int fd, ScribCtrlHost_ReadableProc proc, void* data,
                                KvError* err) {
  ReadableWatch* w = Kvmem_alloc(sizeof *w, err);
  if (!w) return 0;
  w->proc = proc;
  w->data = data;
  /* The loop holds w only if the handler was added; on failure the record is still ours to free. */
  if (!xnestAddInput(fd, RunReadableWatch, w, err)) {
    free(w);
    return 0;
  }
  return 1;
}

/* The loop keeps a removed handler linked until its pass is over, so the record
 * may go as soon as the handler is removed, also from within its own callback. */
struct ScribCtrlHost_WritableWatch_struct {
  /* Needed to take the watch out of the loop again, which is why the caller gets this record as
     its handle. */
  xnestFdHandler* handler;
  ScribCtrlHost_WritableProc proc;
  void* data;
};

static void RunWritableWatch(int fd, void* data, xnestFdHandler* handler) {
  ScribCtrlHost_WritableWatch* w = data;
  (void)handler;
  /* The callback may remove its own watch and so free w; nothing may read w after this call. */
  w->proc(fd, w->data);
}

ScribCtrlHost_WritableWatch* ScribCtrlHost_WatchWritable(int fd, ScribCtrlHost_WritableProc proc,
                                                         void* data, KvError* err) {
  ScribCtrlHost_WritableWatch* w = Kvmem_alloc(sizeof *w, err);
  if (!w) return NULL;
  w->proc = proc;
  w->data = data;
  w->handler = xnestAddOutput(fd, RunWritableWatch, w, err);
  if (!w->handler) {
    free(w);
    return NULL;
  }
  return w;
}

void ScribCtrlHost_RemoveWritableWatch(ScribCtrlHost_WritableWatch* w) {
  /* Null is accepted, so a caller can remove a watch it never managed to add. */
  if (!w) return;
  /* Removed from the loop first, so that no callback can be started with a freed record. */
  xnestRemoveOutput(w->handler);
  free(w);
}

/* ---- screens and windows ---- */

int ScribCtrlHost_NumScreens(void) { return xnestNumScreens; }

KvXlibXID ScribCtrlHost_DefaultWindowOfScreen(int screen) {
  return KSDDX_DefaultWindowOfScreen(screen);
}

/* Looks the window up by the ID a client used in a request; the next function serves callers that
   already hold the window itself. Both take void pointers in place of the server's types. */
KvXlibXID ScribCtrlHost_WindowOfClientWindowID(void* client, uint32_t id) {
  return xnest_KvXlibWindowOfWindowID(client, id);
}

KvXlibXID ScribCtrlHost_WindowOfProxyWindow(void* window) {
  return xnest_KvXlibWindowOfWindowPtr(window);
}

/* WriteToClient sends the bytes as given, so a reply for a client of the other byte order must be
   swapped before it gets here. */
void ScribCtrlHost_WriteRawReply(void* client, int length, void* reply) {
  /* Through the pass-through's raw writer when it is there. */
  if (gWriteRawReplyToClientProc)
    gWriteRawReplyToClientProc(client, length, reply);
  else
    WriteToClient(client, length, reply);
}

/* Sets the flag and installs nothing by itself: xnestDirectInstallColormaps reads it when the
   installed colormap next changes. */
void ScribCtrlHost_InstallColormapsDirectly(void) { xnestDoDirectColormaps = 1; }

/* ---- configuration ---- */

void ScribCtrlHost_ReadConfiguration(Display* dpy) { KSProxyXtConfig_Open(dpy); }

int ScribCtrlHost_NativeScreenResolution(unsigned screen, int* width, int* height) {
  return KSProxyXtConfig_NativeScreenResolution(screen, width, height);
}

int ScribCtrlHost_SoundApi(void) { return KSProxyXtConfig_SoundApi(); }

int ScribCtrlHost_SyncKeyboardConfig(void) { return KSDDX_SyncKeyboardConfig; }

/* 0 means there is no connection to ask on. */
int ScribCtrlHost_RealCoreKeyboardId(void) { return xnestDisplay ? KSLeanNative_CoreKeyboardId(xnestDisplay) : 0; }

/* ---- the sound recorder's transport ---- */

void ScribCtrlHost_SoundRecInit(KvError* err) { KSSoundRecInDDX_Init(err); }

KSSoundRec_RecProcessCommConfig* ScribCtrlHost_SoundRecTransport(void) {
  return KSSoundRecInDDX_GetRecProcessCommConfig();
}

void ScribCtrlHost_SoundRecIndicateShuttingDown(void) {
  KSSoundRecInDDX_Indicate_XServerIsShuttingDown();
}

void ScribCtrlHost_SoundRecIndicateRecordingFinished(KSSoundRec_Recording_struct* rec) {
  KSSoundRecInDDX_IndicateSoundRecordingFinished(rec);
}

/* ---- the proxy's own drawing ---- */

Display* KSProxyGuiCore_Display(void) { return KSDDX_RealConnectionLost ? NULL : xnestDisplay; }

int KSProxyGuiCore_ScreenColormap(int screen, Colormap* real, int* visual_class) {
  ColormapPtr c = xnestGetCurrentColormapOfScreen(screen);
  KvXlibXID native = xnestGetCurrentKvXlibColormapOfScreen(screen);
  /* With nothing installed or a bad screen number, 0 is returned and neither output is written, so
     callers must check the result before using them. */
  if (!c || native == KvXlib_None) return 0;
  *real = (Colormap)KvXlibXID_GetXlibXID(native);
  *visual_class = c->pVisual ? c->pVisual->class : 0;
  return 1;
}

int KSProxyGuiCore_FakeAllocColor(int screen, XColor* color) {
  ColormapPtr c = xnestGetCurrentColormapOfScreen(screen);
  xColorItem item;
  if (!c) return 0;
  item.pixel = 0;
  item.red = color->red;
  item.green = color->green;
  item.blue = color->blue;
  item.flags = DoRed | DoGreen | DoBlue;
  /* FakeAllocColor reports no failure, so the 1 returned below says merely that the screen had an
     installed colormap. The cell is taken for the server itself, not for a client, and goes back
     through KSProxyGuiCore_FakeFreeColor. */
  FakeAllocColor(c, &item);
  color->pixel = item.pixel;
  color->red = item.red;
  color->green = item.green;
  color->blue = item.blue;
  return 1;
}

void KSProxyGuiCore_FakeFreeColor(int screen, unsigned long pixel) {
  /* The map is found by screen, not by where the pixel came from, so the pixel must have been
     taken from the map that is installed now. */
  ColormapPtr c = xnestGetCurrentColormapOfScreen(screen);
  if (c) FakeFreeColor(c, (Pixel)pixel);
}

int KSProxyGuiCore_ScreenShowsColormap(int screen, void* colormap) {
  /* Compares pointers without reading the colormap. The test for null keeps a null argument from
     matching a screen that has nothing installed. */
  return colormap && xnestGetCurrentColormapOfScreen(screen) == colormap;
}

/* The number of screens the core has registered, the same bound the colormap lookups check
   against; ScribCtrlHost_NumScreens gives the proxy's own xnestNumScreens instead. */
int KSProxyGuiCore_NumScreens(void) { return screenInfo.numScreens; }

void KSProxyGuiCore_AddEventHandler(KSProxyGuiEventHandler handler, void* data) {
  KvError err = NULL;
  /* First in line: the popup's windows are no proxy windows, the core has nothing to
   * do with their events. */
  xnestAddEventHandler(0, handler, data, &err);
  /* The function returns nothing, so a handler that could not be added shows up in the report
     alone. */
  KSDDX_ReportAndReleaseError("KSProxyGuiCore_AddEventHandler", &err);
}

int KSProxyGuiCore_AutoStartRequested(void) { return xnestAutoStartRecording != 0; }

/* The popup follows whichever session sends the event, so this and the two functions below drop
   the session and pass on at most the reason. */
static void PopupStarted(Scrib_RecordingSession* s, void* d, Scrib_RecordingSession_NotifyEntry* e) {
  (void)s, (void)d, (void)e;
  KSErrorPopup_IndicateRecordingStarted();
}
static void PopupNotStarted(Scrib_RecordingSession* s, void* d, Scrib_RecordingSession_NotifyEntry* e,
                            int reason, Scrib_RecordingSession* recording) {
  (void)s, (void)d, (void)e, (void)recording;
  KSErrorPopup_IndicateRecordingNotStarted(reason);
}
static void PopupFinished(Scrib_RecordingSession* s, void* d, Scrib_RecordingSession_NotifyEntry* e,
                          int reason) {
  (void)s, (void)d, (void)e;
  KSErrorPopup_IndicateRecordingFinished(reason);
}

void KSProxyGuiCore_FollowRecordingSessions(void) {
  /* Set once and kept for the life of the process, because the sessions go on using the table. It
     also makes repeated calls harmless, which would otherwise notify the popup several times per
     event. If creation fails it stays null, and a later call tries again. */
  static Scrib_RecordingSession_NotifyFunctions* f;
  if (f) return;
  f = Scrib_RecordingSession_NotifyFunctions_Create();
  if (!f) return;
  f->Started = PopupStarted;
  f->NotStarted = PopupNotStarted;
  f->Finished = PopupFinished;
  /* Added last, when all three callbacks are in place, and globally, so the popup need not
     register with each session. */
  Scrib_RecordingSession_AddGlobalNotifyFunctions(f);
}
