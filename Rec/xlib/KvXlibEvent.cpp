// Real-server events in the layer's object form: every window member of the event
// becomes the registry record of that native window (None for unknown windows).
#include "Rec/xlib/KvXlib.h"

#include <stddef.h>
#include <string.h>

#include <iterator>

#include "Rec/xlib/KvXlibInternal.h"

namespace {

XID Obj(XID native) {
  KvError err = nullptr;
  KvXlibXID r = KvXlibXID_GetKvOfXlib_NoCreate(native, &err);
  KvError_Release(&err);
  return static_cast<XID>(reinterpret_cast<uintptr_t>(r));
}

// How one core event type converts: its structure is copied whole, then each window
// member (at most three; 0 ends the list) becomes the record of that native window.
// Atoms, colormaps, times and the other members stay as the real server sent them.
struct EventConversion {
  int type;
  size_t size;
  size_t windows[3];
};

#define KV_EVENT(type, s, ...) {type, sizeof(s), {__VA_ARGS__}}
#define KV_AT(s, member) offsetof(s, member)

// The key, button, motion and crossing structures share their leading members.
const EventConversion kConversions[] = {
    KV_EVENT(KeyPress, XKeyEvent, KV_AT(XKeyEvent, window), KV_AT(XKeyEvent, root), KV_AT(XKeyEvent, subwindow)),
    KV_EVENT(KeyRelease, XKeyEvent, KV_AT(XKeyEvent, window), KV_AT(XKeyEvent, root),
             KV_AT(XKeyEvent, subwindow)),
    KV_EVENT(ButtonPress, XButtonEvent, KV_AT(XButtonEvent, window), KV_AT(XButtonEvent, root),
             KV_AT(XButtonEvent, subwindow)),
    KV_EVENT(ButtonRelease, XButtonEvent, KV_AT(XButtonEvent, window), KV_AT(XButtonEvent, root),
             KV_AT(XButtonEvent, subwindow)),
    KV_EVENT(MotionNotify, XMotionEvent, KV_AT(XMotionEvent, window), KV_AT(XMotionEvent, root),
             KV_AT(XMotionEvent, subwindow)),
    KV_EVENT(EnterNotify, XCrossingEvent, KV_AT(XCrossingEvent, window), KV_AT(XCrossingEvent, root),
             KV_AT(XCrossingEvent, subwindow)),
    KV_EVENT(LeaveNotify, XCrossingEvent, KV_AT(XCrossingEvent, window), KV_AT(XCrossingEvent, root),
             KV_AT(XCrossingEvent, subwindow)),
    KV_EVENT(FocusIn, XFocusChangeEvent, KV_AT(XFocusChangeEvent, window)),
    KV_EVENT(FocusOut, XFocusChangeEvent, KV_AT(XFocusChangeEvent, window)),
    KV_EVENT(KeymapNotify, XKeymapEvent, KV_AT(XKeymapEvent, window)),
    KV_EVENT(Expose, XExposeEvent, KV_AT(XExposeEvent, window)),
    KV_EVENT(GraphicsExpose, XGraphicsExposeEvent, KV_AT(XGraphicsExposeEvent, drawable)),
    KV_EVENT(NoExpose, XNoExposeEvent, KV_AT(XNoExposeEvent, drawable)),
    KV_EVENT(VisibilityNotify, XVisibilityEvent, KV_AT(XVisibilityEvent, window)),
    KV_EVENT(CreateNotify, XCreateWindowEvent, KV_AT(XCreateWindowEvent, parent), KV_AT(XCreateWindowEvent, window)),
    KV_EVENT(DestroyNotify, XDestroyWindowEvent, KV_AT(XDestroyWindowEvent, event),
             KV_AT(XDestroyWindowEvent, window)),
    KV_EVENT(UnmapNotify, XUnmapEvent, KV_AT(XUnmapEvent, event), KV_AT(XUnmapEvent, window)),
    KV_EVENT(MapNotify, XMapEvent, KV_AT(XMapEvent, event), KV_AT(XMapEvent, window)),
    KV_EVENT(MapRequest, XMapRequestEvent, KV_AT(XMapRequestEvent, parent), KV_AT(XMapRequestEvent, window)),
    KV_EVENT(ReparentNotify, XReparentEvent, KV_AT(XReparentEvent, event), KV_AT(XReparentEvent, window),
             KV_AT(XReparentEvent, parent)),
    KV_EVENT(ConfigureNotify, XConfigureEvent, KV_AT(XConfigureEvent, event), KV_AT(XConfigureEvent, window),
             KV_AT(XConfigureEvent, above)),
    KV_EVENT(ConfigureRequest, XConfigureRequestEvent, KV_AT(XConfigureRequestEvent, parent),
             KV_AT(XConfigureRequestEvent, window), KV_AT(XConfigureRequestEvent, above)),
    KV_EVENT(GravityNotify, XGravityEvent, KV_AT(XGravityEvent, event), KV_AT(XGravityEvent, window)),
    KV_EVENT(ResizeRequest, XResizeRequestEvent, KV_AT(XResizeRequestEvent, window)),
    KV_EVENT(CirculateNotify, XCirculateEvent, KV_AT(XCirculateEvent, event), KV_AT(XCirculateEvent, window)),
    KV_EVENT(CirculateRequest, XCirculateRequestEvent, KV_AT(XCirculateRequestEvent, parent),
             KV_AT(XCirculateRequestEvent, window)),
    KV_EVENT(PropertyNotify, XPropertyEvent, KV_AT(XPropertyEvent, window)),
    KV_EVENT(SelectionClear, XSelectionClearEvent, KV_AT(XSelectionClearEvent, window)),
    KV_EVENT(SelectionRequest, XSelectionRequestEvent, KV_AT(XSelectionRequestEvent, owner),
             KV_AT(XSelectionRequestEvent, requestor)),
    KV_EVENT(SelectionNotify, XSelectionEvent, KV_AT(XSelectionEvent, requestor)),
    KV_EVENT(ColormapNotify, XColormapEvent, KV_AT(XColormapEvent, window)),
    KV_EVENT(ClientMessage, XClientMessageEvent, KV_AT(XClientMessageEvent, window)),
    KV_EVENT(MappingNotify, XMappingEvent, KV_AT(XMappingEvent, window)),
};

#undef KV_AT
#undef KV_EVENT

// The core event types run without a gap from KeyPress to MappingNotify, as the table.
static_assert(std::size(kConversions) == MappingNotify - KeyPress + 1, "one row a core event type");

const EventConversion* ConversionOf(int type) {
  if (type < KeyPress || type > MappingNotify) return nullptr;
  const EventConversion* c = &kConversions[type - KeyPress];
  return c->type == type ? c : nullptr;
}

}  // namespace

int KvXlibEvent_GetKvOfXlib(KvXlibEvent* out, const XEvent* in, KvError* err) {
  XEvent& o = out->native;
  // Errors (type 0) hold no window: their record is copied as it is.
  if (in->type == 0) {
    memcpy(&o, in, sizeof(XErrorEvent));
    return 1;
  }
  const EventConversion* c = ConversionOf(in->type);
  if (!c) {
    // Type 1 and extension events: the header only.
    o.xany.type = in->type;
    o.xany.serial = in->xany.serial;
    o.xany.send_event = in->xany.send_event;
    o.xany.display = in->xany.display;
    return 1;
  }
  memcpy(&o, in, c->size);
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&o);
  for (size_t at : c->windows) {
    if (!at) break;
    XID native;
    memcpy(&native, bytes + at, sizeof native);
    const XID record = Obj(native);
    memcpy(bytes + at, &record, sizeof record);
  }
  return 1;
}
