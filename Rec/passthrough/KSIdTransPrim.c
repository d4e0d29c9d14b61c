/* The primitives of identifier translation and the modules' entry points. */
#include "Rec/passthrough/KSIdTransPrim.h"

#include <stdio.h>
#include <string.h>

#include "Rec/passthrough/KSIdTransXkb.h"

KSIdTransHost KSIdTrans_Host;

uint64_t KSXcbAutogenUtils_popcount(uint64_t value) { return (uint64_t)__builtin_popcountll(value); }

static void SetPrematureEnd(KvError* err) {
  if (!err) return;
  KvError_New(err);
  if (*err && (*err)->type == KvError_NoError) (*err)->type = KvError_PrematureEndOfX11FrameReached;
}

static size_t Premature(KvError* err) {
  SetPrematureEnd(err);
  return 0;
}

size_t KSIdT_Fail(KSIdTransCtx* c) {
  SetPrematureEnd(c->err);
  return 0;
}

static int Fits(const uint8_t* p, const uint8_t* end, size_t n) {
  return p <= end && (size_t)(end - p) >= n;
}

void KSIdT_Reverse(uint8_t* p, int n) {
  int i;
  for (i = 0; i < n / 2; i++) {
    uint8_t t = p[i];
    p[i] = p[n - 1 - i];
    p[n - 1 - i] = t;
  }
}

static uint64_t Load(const uint8_t* p, int n) {
  uint8_t b8;
  uint16_t b16;
  uint32_t b32;
  uint64_t b64;
  switch (n) {
    case 1: memcpy(&b8, p, 1); return b8;
    case 2: memcpy(&b16, p, 2); return b16;
    case 4: memcpy(&b32, p, 4); return b32;
    default: memcpy(&b64, p, 8); return b64;
  }
}

static void Store32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

static void LogSimple(KSIdTransCtx* c, const char* name, uint64_t v) {
  KvError err = NULL;
  if (!c->log || !c->log->enabled) return;
  if (v >= 0x20 && v < 0x7f)
    KSLog(c->log, &err, "%s: Simple field : value before swap=%llu, char=%c\n", name,
          (unsigned long long)v, (int)v);
  else
    KSLog(c->log, &err, "%s: Simple field : value before swap=%llu\n", name, (unsigned long long)v);
  KvError_Release(&err); /* a lost log line changes nothing */
}

uint64_t KSIdT_C2N(KSIdTransCtx* c, uint8_t* p, int size, const char* name) {
  if (c->swapped) KSIdT_Reverse(p, size);
  LogSimple(c, name, Load(p, size));
  return Load(p, size);
}

uint64_t KSIdT_N2C(KSIdTransCtx* c, uint8_t* p, int size, const char* name) {
  uint64_t v = Load(p, size);
  LogSimple(c, name, v);
  if (c->swapped) KSIdT_Reverse(p, size);
  return v;
}

static uint8_t* ListOf(KSIdTransCtx* c, uint8_t* p, uint64_t count, int size) {
  uint64_t i;
  if (p > c->end || count > (uint64_t)(c->end - p) / (uint64_t)size) {
    KSIdT_Fail(c);
    return NULL;
  }
  if (c->swapped && size > 1)
    for (i = 0; i < count; i++) KSIdT_Reverse(p + i * size, size);
  return p + count * size;
}

uint8_t* KSIdT_C2N_List(KSIdTransCtx* c, uint8_t* p, uint64_t count, int size) {
  return ListOf(c, p, count, size);
}
uint8_t* KSIdT_N2C_List(KSIdTransCtx* c, uint8_t* p, uint64_t count, int size) {
  return ListOf(c, p, count, size);
}

/* Alignment is counted from the start of the message, which is itself
 * aligned to 4 bytes on the wire. */
uint8_t* KSIdT_Align(KSIdTransCtx* c, uint8_t* p, int align) {
  size_t off = (size_t)(p - c->start);
  return c->start + ((off + (size_t)align - 1) & ~((size_t)align - 1));
}

static int NativeFirst(const KSLeanExtensionClientData* cd) {
  return KSIdTrans_Host.nativeFirstEvent ? KSIdTrans_Host.nativeFirstEvent(cd) : 0;
}
static int ProxyFirst(const KSLeanExtensionClientData* cd) {
  return KSIdTrans_Host.proxyFirstEvent ? KSIdTrans_Host.proxyFirstEvent(cd) : 0;
}

/* The sent flag (bit 7) does not survive: the proxy sends the event itself. */
int KSIdT_EventCode_N2C(KSIdTransCtx* c, uint8_t* p) {
  if (!Fits(p, c->end, 1)) return (int)KSIdT_Fail(c);
  p[0] = (uint8_t)((p[0] & 0x7f) - NativeFirst(c->cd) + ProxyFirst(c->cd));
  return 1;
}
int KSIdT_EventCode_C2N(KSIdTransCtx* c, uint8_t* p) {
  if (!Fits(p, c->end, 1)) return (int)KSIdT_Fail(c);
  p[0] = (uint8_t)((p[0] & 0x7f) - ProxyFirst(c->cd) + NativeFirst(c->cd));
  return 1;
}
int KSIdT_GEExtension_N2C(KSIdTransCtx* c, uint8_t* p) {
  if (!Fits(p, c->end, 1)) return (int)KSIdT_Fail(c);
  if (KSIdTrans_Host.proxyMajorOpcode) p[0] = (uint8_t)KSIdTrans_Host.proxyMajorOpcode(c->cd);
  return 1;
}
int KSIdT_GEExtension_C2N(KSIdTransCtx* c, uint8_t* p) {
  if (!Fits(p, c->end, 1)) return (int)KSIdT_Fail(c);
  return 1;
}

uint64_t KSIdT_SumOf(const uint8_t* list, uint64_t count, int elem_size, int offset,
                     int field_size, int popcount, int swapped) {
  uint64_t i, sum = 0;
  uint8_t b[8];
  for (i = 0; i < count; i++) {
    uint64_t v;
    memcpy(b, list + i * elem_size + offset, field_size);
    if (swapped) KSIdT_Reverse(b, field_size);
    v = Load(b, field_size);
    sum += popcount ? KSXcbAutogenUtils_popcount(v) : v;
  }
  return sum;
}

uint64_t KSIdT_Div(uint64_t a, uint64_t b) { return b ? a / b : 0; }

/* ---- the walk's log lines ---- */

int KSIdT_LogField(KSIdTransCtx* c, int start, const char* name, const uint8_t* p) {
  KvError err = NULL;
  KSLog(c->log, &err, "%s Field %s : p=%p\n", start ? "Start" : "End", name, (const void*)p);
  KvError_Release(&err); /* a lost log line changes nothing */
  return 1;
}

int KSIdT_LogStruct(KSIdTransCtx* c, int start, const char* type_name, const uint8_t* p) {
  KvError err = NULL;
  if (!start) KSLogUnindent(c->log);
  KSLog(c->log, &err, "%s Struct %s : p=%p\n", start ? "Start" : "End", type_name,
        (const void*)p);
  if (start) KSLogIndent(c->log);
  KvError_Release(&err);
  return 1;
}

int KSIdT_LogListStart(KSIdTransCtx* c, const uint8_t* p, int64_t size) {
  KvError err = NULL;
  KSLog(c->log, &err, "Start List : startPtr=%p, listSize=%d\n", (const void*)p, (int)size);
  KSLogIndent(c->log);
  KvError_Release(&err);
  return 1;
}

int KSIdT_LogListEnd(KSIdTransCtx* c, const uint8_t* p) {
  KvError err = NULL;
  KSLogUnindent(c->log);
  if (p)
    KSLog(c->log, &err, "End List : p=%p\n", (const void*)p);
  else
    KSLog(c->log, &err, "End List ( constant size ).\n");
  KvError_Release(&err);
  return 1;
}

/* ---- primitives ---- */

#define KSIDT_BOUNDS(n)              \
  do {                               \
    (void)cd;                        \
    if (!Fits(p, end, (n))) {        \
      SetPrematureEnd(err);          \
      return 0;                      \
    }                                \
  } while (0)

/* Fields that only change byte order. */
#define KSIDT_SWAP_ONLY(T, n)                                                                   \
  size_t KSDDX_idtrans_##T##_ClientToNative(KSLeanExtensionClientData* cd, uint8_t* p,          \
                                            const uint8_t* end, int swapped, KvError* err) {    \
    KSIDT_BOUNDS(n);                                                                            \
    if (swapped) KSIdT_Reverse(p, n);                                                                 \
    return n;                                                                                   \
  }                                                                                             \
  size_t KSDDX_idtrans_##T##_NativeToClient(KSLeanExtensionClientData* cd, uint8_t* p,          \
                                            const uint8_t* end, int swapped, KvError* err) {    \
    KSIDT_BOUNDS(n);                                                                            \
    if (swapped) KSIdT_Reverse(p, n);                                                                 \
    return n;                                                                                   \
  }
KSIDT_SWAP_ONLY(TIMESTAMP, 4)
KSIDT_SWAP_ONLY(KEYCODE, 1)
KSIDT_SWAP_ONLY(KEYSYM, 4)
KSIDT_SWAP_ONLY(xkb_Indicator, 1)
KSIDT_SWAP_ONLY(xkb_RadioGroup, 1)
KSIDT_SWAP_ONLY(xkb_STRING8, 1)
KSIDT_SWAP_ONLY(xkb_SetOfIndicator, 4)
KSIDT_SWAP_ONLY(xkb_IDSpec, 2)
KSIDT_SWAP_ONLY(xkb_BellClassSpec, 2)
KSIDT_SWAP_ONLY(xkb_LedClassSpec, 2)
KSIDT_SWAP_ONLY(xkb_DeviceSpec, 2)
KSIDT_SWAP_ONLY(Input_FP1616, 4)
KSIDT_SWAP_ONLY(XFixes_BARRIER, 4)
KSIDT_SWAP_ONLY(Input_DeviceId, 2)
KSIDT_SWAP_ONLY(Input_KeyCode, 1)
KSIDT_SWAP_ONLY(RandR_PROVIDER, 4)
KSIDT_SWAP_ONLY(RandR_OUTPUT, 4)
KSIDT_SWAP_ONLY(RandR_MODE, 4)
KSIDT_SWAP_ONLY(RandR_CRTC, 4)
KSIDT_SWAP_ONLY(Render_FIXED, 4)

/* Two 16-bit coordinates, each in its place. */
size_t KSDDX_idtrans_POINT_ClientToNative(KSLeanExtensionClientData* cd, uint8_t* p,
                                          const uint8_t* end, int swapped, KvError* err) {
  KSIDT_BOUNDS(4);
  if (swapped) KSIdT_Reverse(p, 2), KSIdT_Reverse(p + 2, 2);
  return 4;
}
size_t KSDDX_idtrans_POINT_NativeToClient(KSLeanExtensionClientData* cd, uint8_t* p,
                                          const uint8_t* end, int swapped, KvError* err) {
  return KSDDX_idtrans_POINT_ClientToNative(cd, p, end, swapped, err);
}

size_t KSDDX_idtrans_Render_TRANSFORM_ClientToNative(KSLeanExtensionClientData* cd, uint8_t* p,
                                                     const uint8_t* end, int swapped,
                                                     KvError* err) {
  int i;
  for (i = 0; i < 9; i++)
    if (!KSDDX_idtrans_Render_FIXED_ClientToNative(cd, p + 4 * i, end, swapped, err)) return 0;
  return 36;
}
size_t KSDDX_idtrans_Render_TRANSFORM_NativeToClient(KSLeanExtensionClientData* cd, uint8_t* p,
                                                     const uint8_t* end, int swapped,
                                                     KvError* err) {
  return KSDDX_idtrans_Render_TRANSFORM_ClientToNative(cd, p, end, swapped, err);
}

/* A length byte and that many characters. */
size_t KSDDX_idtrans_STR_ClientToNative(KSLeanExtensionClientData* cd, uint8_t* p,
                                        const uint8_t* end, int swapped, KvError* err) {
  (void)swapped;
  KSIDT_BOUNDS(1);
  KSIDT_BOUNDS(1 + (size_t)p[0]);
  return 1 + (size_t)p[0];
}
size_t KSDDX_idtrans_STR_NativeToClient(KSLeanExtensionClientData* cd, uint8_t* p,
                                        const uint8_t* end, int swapped, KvError* err) {
  return KSDDX_idtrans_STR_ClientToNative(cd, p, end, swapped, err);
}

/* 4-byte ids: client to native the value is first put into host order, then
 * mapped; native to client the other way round. */
#define KSIDT_MAPPED(T, c2n, n2c)                                                               \
  size_t KSDDX_idtrans_##T##_ClientToNative(KSLeanExtensionClientData* cd, uint8_t* p,          \
                                            const uint8_t* end, int swapped, KvError* err) {    \
    uint32_t v;                                                                                 \
    KSIDT_BOUNDS(4);                                                                            \
    if (swapped) KSIdT_Reverse(p, 4);                                                                 \
    v = (uint32_t)Load(p, 4);                                                                   \
    if (v && KSIdTrans_Host.c2n) Store32(p, KSIdTrans_Host.c2n(v));                             \
    return 4;                                                                                   \
  }                                                                                             \
  size_t KSDDX_idtrans_##T##_NativeToClient(KSLeanExtensionClientData* cd, uint8_t* p,          \
                                            const uint8_t* end, int swapped, KvError* err) {    \
    uint32_t v;                                                                                 \
    KSIDT_BOUNDS(4);                                                                            \
    v = (uint32_t)Load(p, 4);                                                                   \
    if (v && KSIdTrans_Host.n2c) Store32(p, KSIdTrans_Host.n2c(v));                             \
    if (swapped) KSIdT_Reverse(p, 4);                                                                 \
    return 4;                                                                                   \
  }
KSIDT_MAPPED(WINDOW, windowClientToNative, windowNativeToClient)
KSIDT_MAPPED(ATOM, atomClientToNative, atomNativeToClient)

size_t KSDDX_idtrans_CURSOR_ClientToNative(KSLeanExtensionClientData* cd, uint8_t* p,
                                           const uint8_t* end, int swapped, uint32_t window_raw,
                                           KvError* err) {
  uint32_t cursor;
  KSIDT_BOUNDS(4);
  if (swapped) {
    KSIdT_Reverse(p, 4);
    KSIdT_Reverse((uint8_t*)&window_raw, 4);
  }
  cursor = (uint32_t)Load(p, 4);
  if (cursor && KSIdTrans_Host.cursorClientToNative) {
    int found = 0;
    uint32_t native = KSIdTrans_Host.cursorClientToNative(window_raw, cursor, &found);
    if (found) Store32(p, native);
  }
  return 4;
}
size_t KSDDX_idtrans_CURSOR_NativeToClient(KSLeanExtensionClientData* cd, uint8_t* p,
                                           const uint8_t* end, int swapped, KvError* err) {
  uint32_t v;
  KSIDT_BOUNDS(4);
  v = (uint32_t)Load(p, 4);
  if (v && KSIdTrans_Host.cursorNativeToClient) Store32(p, KSIdTrans_Host.cursorNativeToClient(v));
  if (swapped) KSIdT_Reverse(p, 4);
  return 4;
}

/* XInput 1 event types: the proxy's and the real server's XInput event
 * bases differ. */
static int XInputShift(void) {
  int native = 0, proxy = 0;
  if (!KSIdTrans_Host.xinputEventBases || !KSIdTrans_Host.xinputEventBases(&native, &proxy)) return 0;
  return native - proxy;
}

size_t KSDDX_idtrans_Input_EventTypeBase_ClientToNative(KSLeanExtensionClientData* cd, uint8_t* p,
                                                        const uint8_t* end, int swapped,
                                                        KvError* err) {
  (void)swapped;
  KSIDT_BOUNDS(1);
  p[0] = (uint8_t)(p[0] + XInputShift());
  return 1;
}
size_t KSDDX_idtrans_Input_EventTypeBase_NativeToClient(KSLeanExtensionClientData* cd, uint8_t* p,
                                                        const uint8_t* end, int swapped,
                                                        KvError* err) {
  (void)swapped;
  KSIDT_BOUNDS(1);
  p[0] = (uint8_t)(p[0] - XInputShift());
  return 1;
}

/* Device id in the upper bytes, the event type in the low byte: only the
 * type moves. */
size_t KSDDX_idtrans_Input_EventClass_ClientToNative(KSLeanExtensionClientData* cd, uint8_t* p,
                                                     const uint8_t* end, int swapped,
                                                     KvError* err) {
  uint32_t v;
  KSIDT_BOUNDS(4);
  if (swapped) KSIdT_Reverse(p, 4);
  v = (uint32_t)Load(p, 4);
  v = (v & 0xffffff00u) | ((v + XInputShift()) & 0xffu);
  Store32(p, v);
  return 4;
}
size_t KSDDX_idtrans_Input_EventClass_NativeToClient(KSLeanExtensionClientData* cd, uint8_t* p,
                                                     const uint8_t* end, int swapped,
                                                     KvError* err) {
  uint32_t v;
  KSIDT_BOUNDS(4);
  v = (uint32_t)Load(p, 4);
  v = (v & 0xffffff00u) | ((v - XInputShift()) & 0xffu);
  Store32(p, v);
  if (swapped) KSIdT_Reverse(p, 4);
  return 4;
}

/* ---- entry points ---- */

static void LogMessage(KSLogSection log, const char* what, const uint8_t* p, const uint8_t* end) {
  KvError err = NULL;
  if (!log || !log->enabled) return;
  KSLog(log, &err, "%s\n", what);
  KSLogHexData(log, &err, p, (size_t)(end - p), 1, 0);
  KvError_Release(&err); /* a lost log line changes nothing */
}

static size_t Run(KSIdTransFn fn, KSLogSection log, const char* kind, KSLeanExtensionClientData* cd,
                  uint8_t* msg, const uint8_t* end, int swapped, KvError* err) {
  KSIdTransCtx c;
  size_t n;
  uint32_t indent;
  char before[40], after[40];
  if (!fn || msg >= end) return 0;
  indent = log ? log->indent_level : 0;
  c.cd = cd, c.start = msg, c.end = end, c.swapped = swapped, c.err = err, c.log = log;
  c.lastWindowRaw = 0;
  snprintf(before, sizeof before, "%sBeforeTrans=", kind);
  snprintf(after, sizeof after, "%sAfterTrans=", kind);
  LogMessage(log, before, msg, end);
  n = fn(&c);
  /* A walk stopped by a bounds error leaves its levels open. */
  if (log) log->indent_level = indent;
  if (err && *err && (*err)->type != KvError_NoError) return 0;
  LogMessage(log, after, msg, end);
  return n;
}

static KSIdTransFn Pick(const KSIdTransFn* table, int cap, int index) {
  return index >= 0 && index <= cap ? table[index] : NULL;
}

#define KSIDT_MODULE(M, EVENT_INDEX)                                                             \
  KSLogSection KSDDX_idtrans_##M##_Log = NULL;                                                   \
  void KSDDX_idtrans_##M##_Init(KvError* err) {                                                  \
    if (KSDDX_idtrans_##M##_Log) return;                                                         \
    KSDDX_idtrans_##M##_Log = KSLogSect("KSDDX_idtrans_" #M, err);                               \
    if (KSDDX_idtrans_##M##_Log) KSLogSect_DisablePrintHeaders(KSDDX_idtrans_##M##_Log);         \
  }                                                                                              \
  size_t KSDDX_idtrans_##M##_RequestClientToNative(KSLeanExtensionClientData* cd, uint8_t* req,  \
                                                   const uint8_t* end, int swapped,             \
                                                   KvError* err) {                              \
    const KSIdTransModule* m = &KSDDX_idtrans_##M##_Module;                                      \
    if (!Fits(req, end, 4)) return Premature(err);       \
    return Run(Pick(m->requests, m->requestCap, req[1]), KSDDX_idtrans_##M##_Log, "request", cd, \
               req, end, swapped, err);                                                          \
  }                                                                                              \
  size_t KSDDX_idtrans_##M##_ReplyNativeToClient(KSLeanExtensionClientData* cd, uint8_t* rep,    \
                                                 const uint8_t* end, int swapped,              \
                                                 const uint8_t* request_word, KvError* err) {  \
    const KSIdTransModule* m = &KSDDX_idtrans_##M##_Module;                                      \
    return Run(Pick(m->replies, m->requestCap, request_word[1]), KSDDX_idtrans_##M##_Log,       \
               "reply", cd, rep, end, swapped, err);                                             \
  }                                                                                              \
  size_t KSDDX_idtrans_##M##_EventNativeToClient(KSLeanExtensionClientData* cd, uint8_t* ev,     \
                                                 const uint8_t* end, int swapped, KvError* err) { \
    const KSIdTransModule* m = &KSDDX_idtrans_##M##_Module;                                      \
    if (!Fits(ev, end, 32)) return Premature(err);         \
    return Run(Pick(m->events, m->eventCap, (EVENT_INDEX)), KSDDX_idtrans_##M##_Log, "event",   \
               cd, ev, end, swapped, err);                                                       \
  }                                                                                              \
  size_t KSDDX_idtrans_##M##_GenericEventNativeToClient(KSLeanExtensionClientData* cd,           \
                                                        uint8_t* ev, const uint8_t* end,        \
                                                        int swapped, KvError* err) {            \
    const KSIdTransModule* m = &KSDDX_idtrans_##M##_Module;                                      \
    uint16_t type;                                                                               \
    if (!m->genericEventCount) return 0;                                                         \
    if (!Fits(ev, end, 32)) return Premature(err);         \
    memcpy(&type, ev + 8, 2);                                                                    \
    return Run(Pick(m->genericEvents, m->eventCap, type), KSDDX_idtrans_##M##_Log, "event", cd, \
               ev, end, swapped, err);                                                           \
  }

/* XKB's events share one event code and differ in their subtype. */
KSIDT_MODULE(xkb, ev[1])
KSIDT_MODULE(Input, (ev[0] & 0x7f) - NativeFirst(cd))
KSIDT_MODULE(GenericEvent, -1)
KSIDT_MODULE(RandR, (ev[0] & 0x7f) - NativeFirst(cd))
