/* A client's own connection to the real server, seen through Xlib's
 * internals: raw requests into its output buffer, an asynchronous handler for
 * the replies and errors nobody waits for, events kept in their wire form.
 * Plain types only, so that the server-side files of the pass-through can use
 * it without Xlib's internal header. */
#ifndef KREL_REC_PASSTHROUGH_KSLEANNATIVE_H
#define KREL_REC_PASSTHROUGH_KSLEANNATIVE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _XDisplay KSNativeDisplay;
typedef union _XEvent KSNativeEvent;

/* Called when the connection breaks, instead of ending the process. */
typedef void (*KSLeanNative_LostProc)(void* data);
KSNativeDisplay* KSLeanNative_Open(const char* name, KSLeanNative_LostProc lost, void* data);
void KSLeanNative_Close(KSNativeDisplay* dpy);
int KSLeanNative_Fd(KSNativeDisplay* dpy);
/* 1 when the real server has the extension on this connection. */
int KSLeanNative_QueryExtension(KSNativeDisplay* dpy, const char* name, int* major, int* first_event,
                                int* first_error);

/* 1 when the real server's input device of that id has keys (XInput 1's
 * device list, which changes nothing on the connection), 0 when it has none
 * or does not exist. */
int KSLeanNative_DeviceHasKeys(KSNativeDisplay* dpy, int device_id);

/* The id of the real server's core keyboard, 0 when it has none. */
int KSLeanNative_CoreKeyboardId(KSNativeDisplay* dpy);

/* Appends one complete request (its length field already right) to the
 * output buffer; returns its request number. */
uint64_t KSLeanNative_SendRaw(KSNativeDisplay* dpy, const uint8_t* request, size_t bytes);
void KSLeanNative_Flush(KSNativeDisplay* dpy);
void KSLeanNative_Sync(KSNativeDisplay* dpy);
/* Reads what arrived (replies go to the handler), then tells how many
 * events are queued. */
int KSLeanNative_EventsQueuedAfterReading(KSNativeDisplay* dpy);
int KSLeanNative_EventsQueued(KSNativeDisplay* dpy);

/* The handler of replies and errors (type 1 or 0) nobody waits for; it gets
 * the whole packet and returns 1 when it took it. */
typedef int (*KSLeanNative_PacketProc)(void* data, uint8_t* packet, size_t bytes);
void* KSLeanNative_InstallAsyncHandler(KSNativeDisplay* dpy, KSLeanNative_PacketProc proc, void* data);
void KSLeanNative_RemoveAsyncHandler(KSNativeDisplay* dpy, void* handler);

/* A connection that hears of every change of the real server's core
 * keyboard: its names, compatibility map, indicator maps, controls, and a
 * new keyboard (XKB NamesNotify, CompatMapNotify, IndicatorMapNotify,
 * ControlsNotify, NewKeyboardNotify); null when it cannot be had. */
KSNativeDisplay* KSLeanNative_OpenXkbWatch(const char* name, KSLeanNative_LostProc lost, void* data);
/* Reads what has come to it without waiting, and calls changed with the XKB
 * type of each notice (XkbNamesNotify, ...). */
void KSLeanNative_TakeXkbWatch(KSNativeDisplay* dpy, void (*changed)(int xkb_type));

/* Events of this code keep their wire form (KSLeanNative_RawEvent). */
void KSLeanNative_KeepWireEvents(KSNativeDisplay* dpy, int event_code);
/* The wire form of an event kept so, with its length; null for other events.
 * KSLeanNative_ReleaseEvent frees what a long generic event holds. */
uint8_t* KSLeanNative_RawEvent(KSNativeEvent* ev, size_t* bytes);
void KSLeanNative_ReleaseEvent(KSNativeEvent* ev);

#ifdef __cplusplus
}
#endif

#endif
