/* The one seam between the recording control and the server it runs in: everything
 * the control (file sets and file list, sessions, auto-start, key recording, the
 * sound-recorder link, the GUI manager, the popup's drawing, the user-interface table
 * and the extension's request handlers) asks of the proxy core.
 *
 * Plain types only: the control's own files see Xlib, the extension's handlers the X
 * server's headers, and neither includes a header of the proxy. krel-proxy implements
 * every function here in one file (Rec/proxy/ControlHost.c); tests that run the control
 * without an X server link a fake of it. Everything runs on the server's dispatch
 * thread, except where a function says it is meant for a forked child.
 */
#ifndef KREL_REC_CONTROL_SCRIBCTRLHOST_H
#define KREL_REC_CONTROL_SCRIBCTRLHOST_H

#include <stdint.h>

#include "base/KvError.h"
#include "Rec/xlib/KSXlibEitherSide.h"

#ifdef __cplusplus
extern "C" {
#endif

struct KvXlibXID_struct;
struct KSSoundRec_RecProcessCommConfig_struct;
struct KSSoundRec_Recording_struct;

/* The most proxy screens there can be. */
#define SCRIBCTRLHOST_MAX_SCREENS 256

/* ---- the real display ---- */

/* The main connection to the real X server; null before it is open. In a writer
 * child, the child's own connection once it set one. */
Display* ScribCtrlHost_RealDisplay(void);
/* A forked writer child makes its own connection the one the recording layer's
 * requests go to. */
void ScribCtrlHost_SetRealDisplay(Display* display);
/* 1 once the connection to the real server is lost: nothing may be sent on it. */
int ScribCtrlHost_RealConnectionLost(void);
/* Tells the core that the real server went away (finish what can be finished
 * without it, remove the sockets and lock file); the caller then exits with code 1. */
void ScribCtrlHost_IndicateConnectionLost(void);
/* 1 once SIGINT or SIGTERM asked the server to end. */
int ScribCtrlHost_EndRequested(void);
/* The real display as given with "-display", or null (then $DISPLAY holds). */
const char* ScribCtrlHost_RealDisplayName(void);
/* The proxy's own display as its writer children open it (":N.0", N the number the
 * server listens on, also when -displayfd chose it). */
const char* ScribCtrlHost_OwnDisplayName(void);
/* The authorization file the server was started with ("-auth"), or null. */
const char* ScribCtrlHost_AuthorizationFile(void);

/* The proxy core's processing of one native event of dpy (client: the connection of a
 * passed-through client, or null for the main connection). Kept under the name the
 * server's forwarding layer gives it. */
void xnestProcessEvent(Display* dpy, void* client, XEvent* event);

/* ---- the loop: time, timers, descriptor watches ---- */

/* Microseconds since the epoch, by the loop's clock. */
int64_t ScribCtrlHost_NowUsecs(void);

/* A one-shot timer of the server's loop. The procedure may remove or reschedule its
 * own timer; a timer neither rescheduled nor removed is gone after its procedure. */
typedef struct ScribCtrlHost_Timer_struct ScribCtrlHost_Timer;
typedef void (*ScribCtrlHost_TimerProc)(void* data, ScribCtrlHost_Timer* timer);
/* Due usecs from now; null (and *err set) when it could not be added. */
ScribCtrlHost_Timer* ScribCtrlHost_AddRelTimer(int64_t usecs, ScribCtrlHost_TimerProc proc,
                                               void* data, KvError* err);
/* Moves the timer to the absolute time sec, usec (since the epoch). */
void ScribCtrlHost_RescheduleTimer(ScribCtrlHost_Timer* timer, int64_t sec, int64_t usec);
void ScribCtrlHost_RemoveTimer(ScribCtrlHost_Timer* timer);
/* For a loop that waits outside the dispatch loop: polls children, runs at most one
 * due timer and tells the time to the next one (0 to 1 s), in microseconds. */
void ScribCtrlHost_ProcessHandlers(int64_t* usecs_to_next);

/* Calls proc whenever fd is readable, for the life of the process. 0 (and *err set)
 * when the watch could not be added. */
typedef void (*ScribCtrlHost_ReadableProc)(int fd, void* data);
int ScribCtrlHost_WatchReadable(int fd, ScribCtrlHost_ReadableProc proc, void* data,
                                KvError* err);

/* Calls proc whenever fd is writable, until the watch is removed (also from proc).
 * Null (and *err set) when the watch could not be added. */
typedef struct ScribCtrlHost_WritableWatch_struct ScribCtrlHost_WritableWatch;
typedef void (*ScribCtrlHost_WritableProc)(int fd, void* data);
ScribCtrlHost_WritableWatch* ScribCtrlHost_WatchWritable(int fd, ScribCtrlHost_WritableProc proc,
                                                         void* data, KvError* err);
void ScribCtrlHost_RemoveWritableWatch(ScribCtrlHost_WritableWatch* watch);

/* ---- screens and windows ---- */

/* The number of proxy screens. */
int ScribCtrlHost_NumScreens(void);
/* The window that gets a proxy screen's input on the real server; null for a screen
 * that does not exist or whose windows do not exist yet. */
struct KvXlibXID_struct* ScribCtrlHost_DefaultWindowOfScreen(int screen);
/* The native window record of a client's window id as a request of that client may
 * use it (write access checked); null when refused or unknown. */
struct KvXlibXID_struct* ScribCtrlHost_WindowOfClientWindowID(void* client, uint32_t id);
/* The native window record of a proxy window (the server's WindowPtr). */
struct KvXlibXID_struct* ScribCtrlHost_WindowOfProxyWindow(void* window);
/* Writes a reply the caller has swapped already to a client (the server's ClientPtr),
 * in order with what the client's own native connection of the pass-through produced. */
void ScribCtrlHost_WriteRawReply(void* client, int length, void* reply);
/* From now on the proxy installs its colormaps on the real server directly. */
void ScribCtrlHost_InstallColormapsDirectly(void);

/* ---- configuration ---- */

/* Reads the product configuration through the real display, once per process. */
void ScribCtrlHost_ReadConfiguration(Display* display);
/* nativeScreen<screen>: 1 with the configured width and height when its
 * setResolution is on, else 0. */
int ScribCtrlHost_NativeScreenResolution(unsigned screen, int* width, int* height);
/* The configured sound API as a number (-1 for an unknown name). */
int ScribCtrlHost_SoundApi(void);
/* 1 while the keyboard requests of clients go to the real server. */
int ScribCtrlHost_SyncKeyboardConfig(void);
/* The device id of the real server's core keyboard; 0 when not known. */
int ScribCtrlHost_RealCoreKeyboardId(void);

/* ---- the sound recorder's transport ---- */

/* Once, while the control initialises its output. */
void ScribCtrlHost_SoundRecInit(KvError* err);
/* The server's transport table for sound recordings; null before the init. */
struct KSSoundRec_RecProcessCommConfig_struct* ScribCtrlHost_SoundRecTransport(void);
void ScribCtrlHost_SoundRecIndicateShuttingDown(void);
void ScribCtrlHost_SoundRecIndicateRecordingFinished(struct KSSoundRec_Recording_struct* rec);

/* ---- the proxy's own drawing (the popup) ---- */

/* The main connection to the real display, null once it is lost. */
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
