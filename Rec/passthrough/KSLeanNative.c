/* Xlib's internals for the clients' own connections (see KSLeanNative.h). */
#include <X11/Xlibint.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XInput.h>

#include "Rec/passthrough/KSLeanNative.h"

#include <stdlib.h>
#include <string.h>

/* The wire form of an event, kept inside the XEvent Xlib queues. */
typedef struct {
  /* The first four members stand in the order of XAnyEvent's, so code that reads type, serial,
     send_event or display from the XEvent finds them where it expects. */
  int type;
  unsigned long serial;
  Bool send_event;
  Display* display;
  /* Set by WireToEvent and cleared on release; it tells an event kept in wire form from one that
     Xlib converted itself. */
  uint32_t magic;
  uint8_t raw[32];
  /* Allocated by WireToEvent and owned by the event until KSLeanNative_ReleaseEvent; null when raw
     holds everything. */
  uint8_t* copy; /* a generic event longer than 32 bytes, whole */
  size_t copyBytes;
} KSWireEvent;

#define KS_WIRE_MAGIC 0x4b535745u

/* One per connection: made in KSLeanNative_Open, found again through gLostContext, freed in
   KSLeanNative_Close. */
typedef struct {
  KSLeanNative_LostProc lost;
  void* data;
} KSLostRec;

/* Xlib's handler list links straight to the embedded handler, so the record must stay allocated
   until it is taken off that list. */
typedef struct {
  _XAsyncHandler handler;
  KSLeanNative_PacketProc proc;
  void* data;
} KSAsyncRec;

/* Made at the first open and then shared by every connection; the display is part of the lookup,
   so the records do not collide. */
static XContext gLostContext;

/* A broken own connection ends only its client: Xlib would otherwise end
 * the whole proxy. */
static void OnIOErrorExit(Display* dpy, void* data) {
  /* Null while the connection is being closed, or when its record could not be allocated; the
     break then goes unreported, but still does not end the process. */
  KSLostRec* rec = data;
  (void)dpy;
  if (rec && rec->lost) rec->lost(rec->data);
}

KSNativeDisplay* KSLeanNative_Open(const char* name, KSLeanNative_LostProc lost, void* data) {
  Display* dpy = XOpenDisplay(name);
  KSLostRec* rec;
  if (!dpy) return NULL;
  /* Without memory for the record the connection is still usable; it only loses the notice of a
     break. */
  rec = calloc(1, sizeof *rec);
  if (rec) {
    rec->lost = lost;
    rec->data = data;
  }
  XSetIOErrorExitHandler(dpy, OnIOErrorExit, rec);
  if (!gLostContext) gLostContext = XUniqueContext();
  if (rec) XSaveContext(dpy, 0, gLostContext, (XPointer)rec);
  return dpy;
}

void KSLeanNative_Close(KSNativeDisplay* dpy) {
  XPointer rec = NULL;
  if (!dpy) return;
  /* Closing syncs first, and a real server already gone breaks the connection on
   * the way: that must neither call the lost procedure of a client that is gone
   * nor read the record freed below, nor let Xlib end the proxy. */
  XSetIOErrorExitHandler(dpy, OnIOErrorExit, NULL);
  if (gLostContext && XFindContext(dpy, 0, gLostContext, &rec) == 0) {
    XDeleteContext(dpy, 0, gLostContext);
    free(rec);
  }
  XCloseDisplay(dpy);
}

int KSLeanNative_Fd(KSNativeDisplay* dpy) { return ConnectionNumber(dpy); }

int KSLeanNative_QueryExtension(KSNativeDisplay* dpy, const char* name, int* major, int* first_event,
                                int* first_error) {
  return XQueryExtension(dpy, name, major, first_event, first_error) ? 1 : 0;
}

int KSLeanNative_DeviceHasKeys(KSNativeDisplay* dpy, int device_id) {
  int n = 0, i, j, keys = 0;
  XDeviceInfo* devices = XListInputDevices(dpy, &n);
  for (i = 0; devices && i < n; i++) {
    XAnyClassPtr cls = devices[i].inputclassinfo;
    if ((int)devices[i].id != device_id) continue;
    for (j = 0; j < devices[i].num_classes; j++) {
      if (cls->class == KeyClass) keys = 1;
      /* The class records differ in size, so each one's own length field leads to the next. */
      cls = (XAnyClassPtr)((char*)cls + cls->length);
    }
  }
  if (devices) XFreeDeviceList(devices);
  return keys;
}

int KSLeanNative_CoreKeyboardId(KSNativeDisplay* dpy) {
  int n = 0, i, id = 0;
  XDeviceInfo* devices = XListInputDevices(dpy, &n);
  for (i = 0; devices && i < n; i++)
    if (devices[i].use == IsXKeyboard) id = (int)devices[i].id;
  if (devices) XFreeDeviceList(devices);
  return id;
}

/* Three cases: the request fits behind what is buffered; it fits once the buffer is flushed; or it
   is larger than the whole buffer and is sent directly. With a buffer of 16384 bytes holding
   16000, a request of 1000 causes a flush and is then copied. */
uint64_t KSLeanNative_SendRaw(KSNativeDisplay* dpy, const uint8_t* request, size_t bytes) {
  LockDisplay(dpy);
  if (dpy->bufptr + bytes > dpy->bufmax) _XFlush(dpy);
  dpy->last_req = dpy->bufptr;
  if (dpy->bufptr + bytes <= dpy->bufmax) {
    memcpy(dpy->bufptr, request, bytes);
    dpy->bufptr += bytes;
    /* Counted by hand, because Xlib's own request macros are not used here; replies and errors are
       matched by this number. */
    dpy->request++;
  } else {
    /* Counted before _XSend, so that the counter already covers this request when its bytes leave. */
    dpy->request++;
    _XSend(dpy, (const char*)request, (long)bytes);
  }
  UnlockDisplay(dpy);
  return X_DPY_GET_REQUEST(dpy);
}

/* The code under which all XKB events arrive. Written by KSLeanNative_OpenXkbWatch and read by
   KSLeanNative_TakeXkbWatch, one value for the process. */
static int gXkbWatchEvent;

KSNativeDisplay* KSLeanNative_OpenXkbWatch(const char* name, KSLeanNative_LostProc lost, void* data) {
  const unsigned long which = XkbNamesNotifyMask | XkbCompatMapNotifyMask | XkbIndicatorMapNotifyMask |
                              XkbControlsNotifyMask | XkbNewKeyboardNotifyMask;
  int major = XkbMajorVersion, minor = XkbMinorVersion, opcode, error;
  Display* dpy = KSLeanNative_Open(name, lost, data);
  if (!dpy) return NULL;
  if (!XkbQueryExtension(dpy, &opcode, &gXkbWatchEvent, &error, &major, &minor) ||
      !XkbSelectEvents(dpy, XkbUseCoreKbd, which, which)) {
    KSLeanNative_Close(dpy);
    return NULL;
  }
  /* Selected before anyone counts on it. */
  XSync(dpy, False);
  return dpy;
}

void KSLeanNative_TakeXkbWatch(KSNativeDisplay* dpy, void (*changed)(int xkb_type)) {
  XEvent ev;
  XEventsQueued(dpy, QueuedAfterReading);
  /* Only events already read are taken, so XNextEvent cannot block. */
  while (XEventsQueued(dpy, QueuedAlready)) {
    XNextEvent(dpy, &ev);
    if (ev.type == gXkbWatchEvent) changed(((XkbAnyEvent*)&ev)->xkb_type);
  }
}

void KSLeanNative_Flush(KSNativeDisplay* dpy) { XFlush(dpy); }
void KSLeanNative_Sync(KSNativeDisplay* dpy) { XSync(dpy, False); }
int KSLeanNative_EventsQueuedAfterReading(KSNativeDisplay* dpy) {
  return XEventsQueued(dpy, QueuedAfterReading);
}
int KSLeanNative_EventsQueued(KSNativeDisplay* dpy) { return XEventsQueued(dpy, QueuedAlready); }

static Bool AsyncHandler(Display* dpy, xReply* rep, char* buf, int len, XPointer data) {
  KSAsyncRec* rec = (KSAsyncRec*)data;
  size_t full;
  uint8_t* packet;
  if (rep->generic.type != X_Reply && rep->generic.type != X_Error) return False;
  /* Only a reply has a length here: an error is always 32 bytes and carries another value at that
     place. A reply with length 3 is 32 + 12 = 44 bytes. */
  full = rep->generic.type == X_Error ? 32 : 32 + (size_t)rep->generic.length * 4;
  /* A packet that is wholly in the buffer is handed over in place; False leaves it to the next
     handler. */
  if ((size_t)len >= full) return rec->proc(rec->data, (uint8_t*)buf, full) ? True : False;
  packet = malloc(full);
  if (!packet) return False;
  memcpy(packet, buf, (size_t)len);
  /* The rest of the reply is still in Xlib's hands; a reply the handler does
   * not take must still be read, or the next one would start in its middle. */
  _XRead(dpy, (char*)packet + len, (long)(full - (size_t)len));
  rec->proc(rec->data, packet, full);
  free(packet);
  return True;
}

void* KSLeanNative_InstallAsyncHandler(KSNativeDisplay* dpy, KSLeanNative_PacketProc proc, void* data) {
  KSAsyncRec* rec = calloc(1, sizeof *rec);
  if (!rec) return NULL;
  rec->proc = proc;
  rec->data = data;
  rec->handler.handler = AsyncHandler;
  rec->handler.data = (XPointer)rec;
  LockDisplay(dpy);
  /* Put at the head, so it sees a packet before the handlers installed earlier. */
  rec->handler.next = dpy->async_handlers;
  dpy->async_handlers = &rec->handler;
  UnlockDisplay(dpy);
  return rec;
}

void KSLeanNative_RemoveAsyncHandler(KSNativeDisplay* dpy, void* handler) {
  KSAsyncRec* rec = handler;
  if (!rec) return;
  /* A null display means the connection is gone: its list is not touched and only the record is
     freed. */
  if (dpy) {
    if (dpy->async_handlers == &rec->handler)
      dpy->async_handlers = rec->handler.next;
    else
      _XDeqAsyncHandler(dpy, &rec->handler);
  }
  free(rec);
}

static Bool WireToEvent(Display* dpy, XEvent* re, xEvent* event) {
  KSWireEvent* w = (KSWireEvent*)re;
  const uint8_t* raw = (const uint8_t*)event;
  uint32_t length;
  memset(w, 0, sizeof *w);
  /* The top bit marks an event made by SendEvent: a first byte of 213 gives type 85 with
     send_event set. */
  w->type = raw[0] & 0x7f;
  /* Also widens the event's 16-bit sequence number to Xlib's full count. */
  w->serial = _XSetLastRequestRead(dpy, (xGenericReply*)event);
  w->send_event = (raw[0] & 0x80) != 0;
  w->display = dpy;
  w->magic = KS_WIRE_MAGIC;
  memcpy(w->raw, raw, 32);
  memcpy(&length, raw + 4, 4);
  /* Other events have data of their own in bytes 4 to 7, so the length counts only for generic
     ones; a length of 2 makes 40 bytes. */
  if (w->type == GenericEvent && length) {
    w->copyBytes = 32 + (size_t)length * 4;
    w->copy = malloc(w->copyBytes);
    if (w->copy)
      memcpy(w->copy, raw, w->copyBytes);
    else
      w->copyBytes = 0;
  }
  return True;
}

void KSLeanNative_KeepWireEvents(KSNativeDisplay* dpy, int event_code) {
  XESetWireToEvent(dpy, event_code, WireToEvent);
}

/* The result points into the event or its copy, so it may be changed in place but ends with
   KSLeanNative_ReleaseEvent. */
uint8_t* KSLeanNative_RawEvent(KSNativeEvent* ev, size_t* bytes) {
  KSWireEvent* w = (KSWireEvent*)ev;
  if (w->magic != KS_WIRE_MAGIC) return NULL;
  if (w->copy) {
    *bytes = w->copyBytes;
    return w->copy;
  }
  *bytes = 32;
  return w->raw;
}

void KSLeanNative_ReleaseEvent(KSNativeEvent* ev) {
  KSWireEvent* w = (KSWireEvent*)ev;
  if (w->magic != KS_WIRE_MAGIC) return;
  free(w->copy);
  /* With the pointer and the mark cleared, a second release of the same event does nothing. */
  w->copy = NULL;
  w->magic = 0;
}

/* WireToEvent writes this form into storage Xlib sized for an XEvent; a larger struct would
   overrun it. */
_Static_assert(sizeof(KSWireEvent) <= sizeof(XEvent), "the wire form fits into an XEvent");
