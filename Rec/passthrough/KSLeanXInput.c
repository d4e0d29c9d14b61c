/* The XInput pass-through module. */
#include <dix-config.h>

#include "Rec/passthrough/KSLeanProxy.h"

#include <stdlib.h>
#include <string.h>

#include <X11/X.h>
#include <X11/extensions/XI2.h>
#include "dixstruct.h"
#include "windowstr.h"
#include "extinit.h"
#include "extnsionst.h"

#include "Rec/control/KSKeyRec.h"
#include "Rec/passthrough/KSLeanModules.h"
#include "Rec/passthrough/KSLeanXInputOwn.h"
#include "Rec/passthrough/KSXI2Wire.h"
#include "Rec/proxy/Display.h"
#include "Rec/proxy/Events.h"
#include "Rec/passthrough/KSLeanProxyInt.h"
#include "Rec/proxy/KSProxySeam.h"
#include "Rec/proxy/Report.h"

int nativeXInputReqCode, nativeXInputEventBase, nativeXInputErrorBase;
KSLeanExtension* KSLeanXInput_Extension;

#define KSXI_ChangeCursor 42
#define KSXI_SelectEvents 46
#define KSXI_QueryVersion 47
#define KSXI_GetSelectedEvents 60

/* Raw key, button, motion and touch events (XI2 types 13-17, 22-24): the
 * real server takes them only on a root window. */
static uint32_t gRawEventMask;

static uint16_t Load16(const uint8_t* p, int swapped) {
  uint16_t v;
  memcpy(&v, p, 2);
  return swapped ? (uint16_t)(v << 8 | v >> 8) : v;
}

/* XInput 2.4 adds gestures, which the proxy does not pass through. The
 * request is in host order here. */
static void CapXInputVersion(uint8_t* req, const uint8_t* end) {
  uint16_t major, minor;
  if (req[1] != 47 || end - req < 8) return;
  memcpy(&major, req + 4, 2);
  memcpy(&minor, req + 6, 2);
  if (major > 2 || (major == 2 && minor > 3)) {
    major = 2, minor = 3;
    memcpy(req + 4, &major, 2);
    memcpy(req + 6, &minor, 2);
  }
}

static uint32_t Load32(const uint8_t* p, int swapped) {
  uint32_t v;
  memcpy(&v, p, 4);
  return swapped ? __builtin_bswap32(v) : v;
}

int KSLeanXInput_ReplyHandler(KSLeanExtensionClientData* cd, uint8_t* reply, size_t bytes,
                              const uint8_t* word, void* data, KvError* err);
int KSLeanXInput_ReplyHandler(KSLeanExtensionClientData* cd, uint8_t* reply, size_t bytes,
                              const uint8_t* word, void* data, KvError* err) {
  (void)data;
  return KSLean_TranslateReply(cd, reply, bytes, word, KSDDX_idtrans_Input_ReplyNativeToClient, err);
}

int KSLeanXInput_EventHandler(KSLeanExtensionClientData* cd, uint8_t* ev, size_t bytes, KvError* err);
int KSLeanXInput_EventHandler(KSLeanExtensionClientData* cd, uint8_t* ev, size_t bytes, KvError* err) {
  return KSLean_TranslateEvent(cd, ev, bytes, KSDDX_idtrans_Input_EventNativeToClient, err);
}

int KSLeanXInput_GenericEventHandler(KSLeanExtensionClientData* cd, uint8_t* ev, size_t bytes,
                                     KvError* err);
/* One physical key or button reaches every own connection that selected it
 * (each reads its events in its own batch, so the copies interleave with
 * other events): it is recorded once. The recently recorded events are
 * remembered by type, server time and detail. */
#define KSXI_SEEN 64
static int SeenBefore(uint16_t type, uint32_t time, uint32_t detail) {
  static struct {
    uint16_t type;
    uint32_t time, detail;
  } seen[KSXI_SEEN];
  static int next, used;
  int i;
  for (i = 0; i < used; i++)
    if (seen[i].type == type && seen[i].time == time && seen[i].detail == detail) return 1;
  seen[next].type = type, seen[next].time = time, seen[next].detail = detail;
  next = (next + 1) % KSXI_SEEN;
  if (used < KSXI_SEEN) used++;
  return 0;
}

static uint32_t Host32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

/* The core state of an XI2 device event: the effective modifiers' low byte
 * and buttons 1-7 of the first button-mask byte as core button bits 8-14. */
static unsigned CoreState(const uint8_t* ev, size_t bytes) {
  unsigned state = ev[72];
  if (xcb_wire_input_key_press_button_mask_length(ev) > 0 && bytes > 80)
    state |= (unsigned)(ev[80] & 0xfe) << 7;
  return state & 0x7fff;
}

/* Integer part of a 16.16 fixed-point coordinate. */
static int Fixed(const uint8_t* p) { return (int32_t)Host32(p) / 65536; }

static void RecordInput(KSLeanExtensionClientData* cd, const uint8_t* ev, size_t bytes) {
  uint16_t type;
  KvError err = NULL;
  if (bytes < 80) return;
  memcpy(&type, ev + 8, 2);
  if (type == XI_KeyPress || type == XI_KeyRelease) {
    if (SeenBefore(type, Host32(ev + 12), Host32(ev + 16))) return;
    KSKeyRec_IndicateKeyboardEvent(type == XI_KeyPress ? KeyPress : KeyRelease, (int)Host32(ev + 16),
                                   CoreState(ev, bytes), &err);
    KSDDX_ReportAndReleaseError("KSLeanXInput: key recording", &err);
  } else if (type == XI_ButtonPress || type == XI_ButtonRelease) {
    uint32_t native = Host32(ev + (xnestRunsInNestedWindow ? 24 : 20));
    int x = Fixed(ev + (xnestRunsInNestedWindow ? 40 : 32));
    int y = Fixed(ev + (xnestRunsInNestedWindow ? 44 : 36));
    KvXlibXID w, screen_window = NULL;
    int sx, sy;
    if (SeenBefore(type, Host32(ev + 12), Host32(ev + 16))) return;
    w = KvXlibXID_GetKvOfXlib_NoCreate(native, &err);
    KSDDX_ReportAndReleaseError("KSLeanXInput: button window", &err);
    if (!w || w == KvXlib_None) return;
    KvXlib_ConvertCoordinatesToScreenWindow(w, x, y, &screen_window, &sx, &sy);
    if (screen_window && screen_window != KvXlib_None)
      KvXlib_ButtonNotify(type == XI_ButtonPress ? ButtonPress : ButtonRelease, screen_window, sx, sy,
                          CoreState(ev, bytes), Host32(ev + 16));
  } else if (type == XI_Motion) {
    XEvent m;
    memset(&m, 0, sizeof m);
    m.xmotion.type = MotionNotify;
    m.xmotion.display = xnestDisplay;
    m.xmotion.window = Host32(ev + 24);
    m.xmotion.root = Host32(ev + 20);
    m.xmotion.subwindow = Host32(ev + 28);
    m.xmotion.time = Host32(ev + 12);
    m.xmotion.x = Fixed(ev + 40);
    m.xmotion.y = Fixed(ev + 44);
    m.xmotion.x_root = Fixed(ev + 32);
    m.xmotion.y_root = Fixed(ev + 36);
    KSDDX_ProcessMotionNotifyEvent(xnestDisplay, cd->client, &m, &err);
    KSDDX_ReportAndReleaseError("KSLeanXInput: motion", &err);
  }
}

/* Input is recorded before translation: an event that then cannot be
 * translated is recorded all the same, only not forwarded. */
int KSLeanXInput_GenericEventHandler(KSLeanExtensionClientData* cd, uint8_t* ev, size_t bytes,
                                     KvError* err) {
  RecordInput(cd, ev, bytes);
  return KSLean_TranslateEvent(cd, ev, bytes, KSDDX_idtrans_Input_GenericEventNativeToClient, err);
}


/* Whether the masks of an XISelectEvents select raw events, other events;
 * lengths and counts in the byte order given, masks as the bytes they are.
 * Only the first word of each mask counts. */
static void ScanMasks(const uint8_t* req, const uint8_t* end, int swapped, int* raw, int* other) {
  const uint8_t* p = req + 12;
  int i, n = end - req >= 12 ? Load16(req + 8, swapped) : 0;
  *raw = *other = 0;
  for (i = 0; i < n && end - p >= 4; i++) {
    int words = Load16(p + 2, swapped);
    if (words > 0 && end - p >= 8) {
      uint32_t m = KSLeanXInputOwn_MaskWord(p + 4);
      if (m & gRawEventMask) *raw = 1;
      if (m & ~gRawEventMask) *other = 1;
    }
    p += 4 + 4 * (size_t)words;
  }
}

/* Keeps (or clears) the raw bits of every mask of a translated request (host
 * order, masks as bytes). */
static void FilterRawBits(uint8_t* req, const uint8_t* end, int keep_raw) {
  uint8_t* p = req + 12;
  int i, n = Load16(req + 8, 0);
  for (i = 0; i < n && end - p >= 4; i++) {
    int w, words = Load16(p + 2, 0);
    for (w = 0; w < words && end - (p + 4 + 4 * w) >= 4; w++) {
      uint32_t m = KSLeanXInputOwn_MaskWord(p + 4 + 4 * w);
      m = keep_raw ? (w == 0 ? m & gRawEventMask : 0) : (w == 0 ? m & ~gRawEventMask : m);
      KSLeanXInputOwn_SetMaskWord(p + 4 + 4 * w, m);
    }
    p += 4 + 4 * (size_t)words;
  }
}

/* Raw events go to the real root window, the rest to the translated window:
 * two requests when both are selected. */
static int SelectEvents(ClientPtr client, int swapped) {
  const uint8_t* end;
  uint8_t* req = KSLeanProxy_Request(client, &end);
  KSLeanExtensionClientData* cd = KSLeanProxy_GetExtensionClientData(client, KSLeanXInput_Extension);
  KvError err = NULL;
  uint8_t* copy = NULL;
  int raw, other, status = Success;
  uint32_t root;
  if (!cd) return BadRequest;
  status = KSLeanXInputOwn_SelectEvents(client, req, end, swapped);
  if (status != Success) return status;
  KSLeanXInputOwn_KeepPassedThrough(req, end, swapped);
  ScanMasks(req, end, swapped, &raw, &other);
  if (!KSDDX_idtrans_Input_RequestClientToNative(cd, req, end, swapped, &err) ||
      (err && err->type != KvError_NoError)) {
    KvError_Release(&err);
    return BadLength; /* the masks run past the request's end */
  }
  if (raw) {
    if (other) {
      copy = malloc((size_t)(end - req));
      if (!copy) return BadAlloc;
      memcpy(copy, req, (size_t)(end - req));
      FilterRawBits(copy, copy + (end - req), 0);
    }
    FilterRawBits(req, end, 1);
    root = KSLean_NativeRootWindow();
    memcpy(req + 4, &root, 4);
  }
  if (KSLeanProxy_SendToNative(cd, req, KSLeanXInput_ReplyHandler, NULL, &err)) status = BadRequest;
  if (copy && status == Success &&
      KSLeanProxy_SendToNative(cd, copy, KSLeanXInput_ReplyHandler, NULL, &err))
    status = BadRequest;
  free(copy);
  KvError_Release(&err);
  return status;
}

/* The doubled XIGetSelectedEvents on a client's root window: what the
 * client selected shows on the proxy's window and on the real root. */
typedef struct {
  uint32_t window; /* as the client named it, host order */
  int answers;
  int failed;       /* the client got an error: nothing more goes to it */
  uint8_t* saved;   /* the first reply, until the second comes */
  size_t savedBytes;
} KSXIMergeRec;

/* The masks of a reply (host order) after its 32-byte header: device id,
 * length in words, the words; the count is at bytes 8-9. */
static size_t MaskEntry(const uint8_t* rep, size_t bytes, size_t at, uint16_t* dev, uint16_t* words) {
  if (at + 4 > bytes) return 0;
  memcpy(dev, rep + at, 2);
  memcpy(words, rep + at + 2, 2);
  if (at + 4 + 4 * (size_t)*words > bytes) return 0;
  return 4 + 4 * (size_t)*words;
}

static size_t FindDevice(const uint8_t* rep, size_t bytes, uint16_t dev, uint16_t* words) {
  size_t at = 32, n;
  uint16_t count, i, d;
  memcpy(&count, rep + 8, 2);
  for (i = 0; i < count && (n = MaskEntry(rep, bytes, at, &d, words)); i++, at += n)
    if (d == dev) return at;
  return 0;
}

/* One reply with the union of both answers' masks per device; null when out
 * of memory. */
static uint8_t* MergeReplies(const uint8_t* a, size_t abytes, const uint8_t* b, size_t bbytes,
                             size_t* out_bytes) {
  uint8_t* m = malloc(abytes + bbytes);
  size_t at, n, out = 32;
  uint16_t count, i, dev, words, entries = 0;
  uint32_t length;
  if (!m) return NULL;
  memcpy(m, a, 32);
  memcpy(&count, a + 8, 2);
  for (i = 0, at = 32; i < count && (n = MaskEntry(a, abytes, at, &dev, &words)); i++, at += n) {
    uint16_t bwords, w;
    size_t bat = FindDevice(b, bbytes, dev, &bwords);
    memcpy(m + out, a + at, n);
    if (bat)
      for (w = 0; w < words && w < bwords; w++) {
        uint32_t x, y;
        memcpy(&x, m + out + 4 + 4 * w, 4);
        memcpy(&y, b + bat + 4 + 4 * w, 4);
        x |= y;
        memcpy(m + out + 4 + 4 * w, &x, 4);
      }
    out += n, entries++;
  }
  memcpy(&count, b + 8, 2);
  for (i = 0, at = 32; i < count && (n = MaskEntry(b, bbytes, at, &dev, &words)); i++, at += n) {
    uint16_t awords;
    if (FindDevice(a, abytes, dev, &awords)) continue;
    memcpy(m + out, b + at, n);
    out += n, entries++;
  }
  memcpy(m + 8, &entries, 2);
  length = (uint32_t)((out - 32) / 4);
  memcpy(m + 4, &length, 4);
  *out_bytes = out;
  return m;
}

static void SendTranslated(KSLeanExtensionClientData* cd, uint8_t* rep, size_t bytes,
                           const uint8_t* word, KvError* err) {
  if (KSDDX_idtrans_Input_ReplyNativeToClient(cd, rep, rep + bytes, cd->client->swapped, word, err) &&
      !(*err && (*err)->type != KvError_NoError))
    KSLeanProxy_SendReply(cd->client, 1, rep, (int)bytes);
  else
    KSLeanProxy_SendUntranslatableError(cd, rep, word);
}

/* An XIGetSelectedEvents reply of the real server, with what the client
 * selected on window on the proxy's own devices added. */
static void SendSelectedEvents(KSLeanExtensionClientData* cd, uint8_t* rep, size_t bytes,
                               const uint8_t* word, uint32_t window, KvError* err) {
  size_t own_bytes = 0, n = 0;
  uint8_t* own = KSLeanXInputOwn_SelectedEvents(cd->client, window, &own_bytes);
  uint8_t* merged = own ? MergeReplies(rep, bytes, own, own_bytes, &n) : NULL;
  if (merged) {
    memcpy(merged + 2, rep + 2, 2); /* the client's sequence number */
    SendTranslated(cd, merged, n, word, err);
  } else if (own) {
    KSLeanProxy_SendUntranslatableError(cd, rep, word);
  } else {
    SendTranslated(cd, rep, bytes, word, err);
  }
  free(merged);
  free(own);
}

int KSLeanXInput_SelectedEventsReply(KSLeanExtensionClientData* cd, uint8_t* reply, size_t bytes,
                                     const uint8_t* word, void* data, KvError* err);
int KSLeanXInput_SelectedEventsReply(KSLeanExtensionClientData* cd, uint8_t* reply, size_t bytes,
                                     const uint8_t* word, void* data, KvError* err) {
  if (reply) SendSelectedEvents(cd, reply, bytes, word, (uint32_t)(uintptr_t)data, err);
  return 2;
}

int KSLeanXInput_MergeSelectedEventsReply(KSLeanExtensionClientData* cd, uint8_t* reply,
                                          size_t bytes, const uint8_t* word, void* data,
                                          KvError* err);
int KSLeanXInput_MergeSelectedEventsReply(KSLeanExtensionClientData* cd, uint8_t* reply,
                                          size_t bytes, const uint8_t* word, void* data,
                                          KvError* err) {
  KSXIMergeRec* m = data;
  int mode = 2;
  m->answers++;
  if (!reply) {
    /* given up: nothing to write */
  } else if (reply[0] == 0) {
    if (!m->failed) mode = 1; /* the client's one answer is this error */
    m->failed = 1;
  } else if (!m->failed) {
    if (m->answers == 1) {
      m->saved = malloc(bytes);
      if (m->saved) memcpy(m->saved, reply, bytes), m->savedBytes = bytes;
    } else if (!m->saved) {
      SendSelectedEvents(cd, reply, bytes, word, m->window, err); /* the first was given up */
    } else {
      size_t n = 0;
      uint8_t* merged = MergeReplies(m->saved, m->savedBytes, reply, bytes, &n);
      if (merged) {
        SendSelectedEvents(cd, merged, n, word, m->window, err);
        free(merged);
      } else {
        KSLeanProxy_SendUntranslatableError(cd, m->saved, word);
      }
    }
  }
  if (m->answers >= 2) {
    free(m->saved);
    free(m);
  }
  return mode;
}

static int IsClientRootWindow(ClientPtr client, uint32_t id) {
  WindowPtr pWin = NULL;
  return dixLookupWindow(&pWin, id, client, DixGetAttrAccess) == Success && pWin && !pWin->parent;
}

static int GetSelectedEventsOnRoot(ClientPtr client, int swapped) {
  const uint8_t* end;
  uint8_t* req = KSLeanProxy_Request(client, &end);
  KSLeanExtensionClientData* cd = KSLeanProxy_GetExtensionClientData(client, KSLeanXInput_Extension);
  KvError err = NULL;
  KSXIMergeRec* m;
  uint8_t copy[8];
  uint32_t root, window = end - req >= 8 ? Load32(req + 4, swapped) : 0;
  int status = Success;
  if (!cd) return BadRequest;
  /* The request is sent twice, the second time as this 8-byte copy: nothing may
   * follow the window. */
  if (end - req != sizeof copy) return BadLength;
  if (!KSDDX_idtrans_Input_RequestClientToNative(cd, req, end, swapped, &err) ||
      (err && err->type != KvError_NoError)) {
    KvError_Release(&err);
    return BadLength;
  }
  m = calloc(1, sizeof *m);
  if (!m) return BadAlloc;
  m->window = window;
  memcpy(copy, req, 8);
  root = KSLean_NativeRootWindow();
  memcpy(copy + 4, &root, 4);
  if (KSLeanProxy_SendToNativeEx(cd, req, KSLeanXInput_MergeSelectedEventsReply, m, 1, &err)) {
    free(m);
    status = BadRequest;
  } else if (KSLeanProxy_SendToNativeEx(cd, copy, KSLeanXInput_MergeSelectedEventsReply, m, 1, &err)) {
    m->answers++; /* the second never goes: the first answers alone */
  }
  KvError_Release(&err);
  return status;
}

/* On any other window the real server answers once; the proxy's own
 * selection is added to its reply. */
static int GetSelectedEvents(ClientPtr client, int swapped) {
  const uint8_t* end;
  uint8_t* req = KSLeanProxy_Request(client, &end);
  KSLeanExtensionClientData* cd = KSLeanProxy_GetExtensionClientData(client, KSLeanXInput_Extension);
  KvError err = NULL;
  uint32_t window = Load32(req + 4, swapped);
  int status = Success;
  if (!cd) return BadRequest;
  if (!KSDDX_idtrans_Input_RequestClientToNative(cd, req, end, swapped, &err) ||
      (err && err->type != KvError_NoError))
    status = BadLength;
  else if (KSLeanProxy_SendToNative(cd, req, KSLeanXInput_SelectedEventsReply,
                                    (void*)(uintptr_t)window, &err))
    status = BadRequest;
  KvError_Release(&err);
  return status;
}

int KSLeanXInput_DispatchRequest(ClientPtr client, int swapped);
int KSLeanXInput_DispatchRequest(ClientPtr client, int swapped) {
  const uint8_t* end;
  uint8_t* req = KSLeanProxy_Request(client, &end);
  KSLeanXInputOwn_Proc own = end - req >= 4 ? KSLeanXInputOwn_Handler(req[1], swapped) : NULL;
  if (end - req >= 4 && req[1] == KSXI_ChangeCursor) {
    /* The cursor belongs to a proxy window: the proxy sets it itself. */
    if (end - req < 16) return BadLength;
    return KSDDX_DefineCursor(client, Load32(req + 4, swapped), Load32(req + 8, swapped));
  }
  if (end - req >= 4 && req[1] == KSXI_SelectEvents) return SelectEvents(client, swapped);
  /* Focus, grabs and the pointer are the proxy's own (KSLeanXInputOwn.h). */
  if (own) return own(client);
  if (end - req >= 8 && req[1] == KSXI_QueryVersion)
    KSLeanXInputOwn_NoteVersion(client, Load16(req + 4, swapped), Load16(req + 6, swapped));
  if (end - req >= 8 && req[1] == KSXI_GetSelectedEvents &&
      IsClientRootWindow(client, Load32(req + 4, swapped)))
    return GetSelectedEventsOnRoot(client, swapped);
  if (end - req == 8 && req[1] == KSXI_GetSelectedEvents)
    return GetSelectedEvents(client, swapped);
  return KSLeanProxy_DispatchTranslated(client, KSLeanXInput_Extension, swapped,
                                        KSDDX_idtrans_Input_RequestClientToNative,
                                        KSLeanXInput_ReplyHandler, CapXInputVersion);
}

static int ProcKSLeanXInput_Dispatch(ClientPtr client) { return KSLeanXInput_DispatchRequest(client, 0); }
static int KSLeanXInput_SProcDispatch(ClientPtr client) { return KSLeanXInput_DispatchRequest(client, 1); }
static void KSLeanXInput_ResetProc(ExtensionEntry* e) { (void)e; }

static int XInputEventBases(int* native_first, int* proxy_first) {
  if (!KSLeanXInput_Extension || !KSLeanXInput_Extension->entry) return 0;
  *native_first = nativeXInputEventBase;
  *proxy_first = KSLeanXInput_Extension->entry->eventBase;
  return 1;
}

void KSLeanXInput_Init(void) {
  KvError err = NULL;
  XInputExtensionInit(); /* the proxy's devices and pointer barriers run on it */
  if (KSLean_NativeHasExtension("XInputExtension", &nativeXInputReqCode, &nativeXInputEventBase,
                                &nativeXInputErrorBase)) {
    KSLeanXInput_Extension = KSLeanProxy_AddAndRegisterExtension(
        "XInputExtension", KSLeanXInput_EventHandler, KSLeanXInput_GenericEventHandler, 17, 5,
        ProcKSLeanXInput_Dispatch, KSLeanXInput_SProcDispatch, KSLeanXInput_ResetProc);
    KSIdTrans_Host.xinputEventBases = XInputEventBases;
    gRawEventMask = (1u << 13) | (1u << 14) | (1u << 15) | (1u << 16) | (1u << 17) | (1u << 22) |
                    (1u << 23) | (1u << 24);
  }
  KSDDX_idtrans_Input_Init(&err);
  KSDDX_ReportAndReleaseError("KSLeanXInput_Init", &err);
}
