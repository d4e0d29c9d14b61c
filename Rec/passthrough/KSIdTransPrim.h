/* Identifier translation of passed-through messages: the primitives every
 * generated translator hands its fields to, the walking state they share, and
 * the entry points of the four modules.
 *
 * A translator works in place. Client to native, a field is first brought
 * from the client's byte order into host order and then translated; native to
 * client it is translated first and then brought into the client's order, so
 * the counts that size later lists are always read in host order. Every field
 * is checked against the end of the message before it is touched: a message
 * too short for what its own fields announce fails with
 * KvError_PrematureEndOfX11FrameReached (98) and the translation stops there.
 *
 * Plain C on the base runtime: what a translation needs of the proxy (window,
 * atom and cursor ids, the XInput event bases) comes through KSIdTransHost,
 * which the proxy fills and tests replace. */
#ifndef KREL_REC_PASSTHROUGH_KSIDTRANSPRIM_H
#define KREL_REC_PASSTHROUGH_KSIDTRANSPRIM_H

#include <stddef.h>
#include <stdint.h>

#include "base/KSLog.h"
#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The client's record of one extension (KSLeanProxy.c); the translators read
 * only its event and opcode numbers, through KSIdTransHost. */
typedef struct KSLeanExtensionClientData_struct KSLeanExtensionClientData;

/* What the translators need of the proxy; every slot may be null, which
 * leaves the value as it is. */
typedef struct KSIdTransHost_struct {
  uint32_t (*windowClientToNative)(uint32_t client_window);     /* 0 when unknown */
  uint32_t (*windowNativeToClient)(uint32_t native_window);     /* 0 when unknown */
  uint32_t (*atomClientToNative)(uint32_t client_atom);         /* 0 when unknown */
  uint32_t (*atomNativeToClient)(uint32_t native_atom);         /* 0 when unknown */
  /* The native cursor of a cursor on the screen of a proxy window; found 0
   * when the window is unknown (the cursor then stays as it is). */
  uint32_t (*cursorClientToNative)(uint32_t client_window, uint32_t client_cursor, int* found);
  uint32_t (*cursorNativeToClient)(uint32_t native_cursor);
  /* The first event codes of the extension of a client record: on the real
   * server and in the proxy; the proxy's major opcode. */
  int (*nativeFirstEvent)(const KSLeanExtensionClientData* cd);
  int (*proxyFirstEvent)(const KSLeanExtensionClientData* cd);
  int (*proxyMajorOpcode)(const KSLeanExtensionClientData* cd);
  /* XInput's event bases, for event types carried in XInput 1 requests and
   * replies; both 0 until XInput is passed through. */
  int (*xinputEventBases)(int* native_first, int* proxy_first);
} KSIdTransHost;

extern KSIdTransHost KSIdTrans_Host;

/* The walking state of one message. */
typedef struct KSIdTransCtx_struct {
  KSLeanExtensionClientData* cd;
  uint8_t* start;       /* the message */
  const uint8_t* end;   /* one past its last valid byte */
  int swapped;          /* the client uses the other byte order */
  KvError* err;
  KSLogSection log;
  uint32_t lastWindowRaw; /* the last WINDOW field as the client sent it */
} KSIdTransCtx;

typedef size_t (*KSIdTransFn)(KSIdTransCtx* c);

/* One module's generated tables, indexed by minor opcode or event number. */
typedef struct KSIdTransModule_struct {
  const char* logName;
  int requestCap, eventCap; /* highest minor opcode and event number handled */
  const KSIdTransFn* requests;
  const KSIdTransFn* replies;
  const KSIdTransFn* events;
  const KSIdTransFn* genericEvents;
  int requestCount, genericEventCount;
} KSIdTransModule;

extern const KSIdTransModule KSDDX_idtrans_xkb_Module;
extern const KSIdTransModule KSDDX_idtrans_Input_Module;
extern const KSIdTransModule KSDDX_idtrans_GenericEvent_Module;
extern const KSIdTransModule KSDDX_idtrans_RandR_Module;

/* Entry points of every module M (xkb, Input, GenericEvent, RandR). Each
 * returns the bytes translated, 0 when the message cannot be translated: a
 * bounds error (in *err) or a minor opcode or event the module does not
 * handle (no record: such a message would carry the client's own ids to the
 * real server, so it is refused rather than passed unchanged). */
#define KSIDT_DECLARE_MODULE(M)                                                                  \
  size_t KSDDX_idtrans_##M##_RequestClientToNative(KSLeanExtensionClientData* cd, uint8_t* req, \
                                                   const uint8_t* end, int swapped, KvError* err); \
  size_t KSDDX_idtrans_##M##_ReplyNativeToClient(KSLeanExtensionClientData* cd, uint8_t* rep,    \
                                                 const uint8_t* end, int swapped,              \
                                                 const uint8_t* request_word, KvError* err);   \
  size_t KSDDX_idtrans_##M##_EventNativeToClient(KSLeanExtensionClientData* cd, uint8_t* ev,     \
                                                 const uint8_t* end, int swapped, KvError* err); \
  size_t KSDDX_idtrans_##M##_GenericEventNativeToClient(KSLeanExtensionClientData* cd,           \
                                                        uint8_t* ev, const uint8_t* end,        \
                                                        int swapped, KvError* err);             \
  void KSDDX_idtrans_##M##_Init(KvError* err);                                                   \
  extern KSLogSection KSDDX_idtrans_##M##_Log;
KSIDT_DECLARE_MODULE(xkb)
KSIDT_DECLARE_MODULE(Input)
KSIDT_DECLARE_MODULE(GenericEvent)
KSIDT_DECLARE_MODULE(RandR)

uint64_t KSXcbAutogenUtils_popcount(uint64_t value);

/* The primitives: (client record, field, end of message, swapped, error out)
 * → bytes of the field, 0 after a bounds error. */
#define KSIDT_DECLARE_PRIMITIVE(T)                                                         \
  size_t KSDDX_idtrans_##T##_ClientToNative(KSLeanExtensionClientData* cd, uint8_t* p,     \
                                            const uint8_t* end, int swapped, KvError* err); \
  size_t KSDDX_idtrans_##T##_NativeToClient(KSLeanExtensionClientData* cd, uint8_t* p,     \
                                            const uint8_t* end, int swapped, KvError* err);
KSIDT_DECLARE_PRIMITIVE(STR)
KSIDT_DECLARE_PRIMITIVE(TIMESTAMP)
KSIDT_DECLARE_PRIMITIVE(POINT)
KSIDT_DECLARE_PRIMITIVE(KEYCODE)
KSIDT_DECLARE_PRIMITIVE(KEYSYM)
KSIDT_DECLARE_PRIMITIVE(WINDOW)
KSIDT_DECLARE_PRIMITIVE(ATOM)
KSIDT_DECLARE_PRIMITIVE(xkb_Indicator)
KSIDT_DECLARE_PRIMITIVE(xkb_RadioGroup)
KSIDT_DECLARE_PRIMITIVE(xkb_STRING8)
KSIDT_DECLARE_PRIMITIVE(xkb_SetOfIndicator)
KSIDT_DECLARE_PRIMITIVE(xkb_IDSpec)
KSIDT_DECLARE_PRIMITIVE(xkb_BellClassSpec)
KSIDT_DECLARE_PRIMITIVE(xkb_LedClassSpec)
KSIDT_DECLARE_PRIMITIVE(xkb_DeviceSpec)
KSIDT_DECLARE_PRIMITIVE(Input_EventTypeBase)
KSIDT_DECLARE_PRIMITIVE(Input_FP1616)
KSIDT_DECLARE_PRIMITIVE(XFixes_BARRIER)
KSIDT_DECLARE_PRIMITIVE(Input_DeviceId)
KSIDT_DECLARE_PRIMITIVE(Input_EventClass)
KSIDT_DECLARE_PRIMITIVE(Input_KeyCode)
KSIDT_DECLARE_PRIMITIVE(RandR_PROVIDER)
KSIDT_DECLARE_PRIMITIVE(RandR_OUTPUT)
KSIDT_DECLARE_PRIMITIVE(RandR_MODE)
KSIDT_DECLARE_PRIMITIVE(RandR_CRTC)
KSIDT_DECLARE_PRIMITIVE(Render_FIXED)
KSIDT_DECLARE_PRIMITIVE(Render_TRANSFORM)
size_t KSDDX_idtrans_CURSOR_ClientToNative(KSLeanExtensionClientData* cd, uint8_t* p,
                                           const uint8_t* end, int swapped, uint32_t window_raw,
                                           KvError* err);
size_t KSDDX_idtrans_CURSOR_NativeToClient(KSLeanExtensionClientData* cd, uint8_t* p,
                                           const uint8_t* end, int swapped, KvError* err);

/* Reverses the n bytes at p (one field into the other byte order). */
void KSIdT_Reverse(uint8_t* p, int n);

/* Helpers of the generated code. */
size_t KSIdT_Fail(KSIdTransCtx* c);
#define KSIDT_NEED(c, p, n) \
  do {                      \
    if ((p) > (c)->end || (size_t)((c)->end - (p)) < (size_t)(n)) return KSIdT_Fail(c); \
  } while (0)
/* A field of size bytes: brought into host order (C2N) or out of it (N2C);
 * returns its host value. */
uint64_t KSIdT_C2N(KSIdTransCtx* c, uint8_t* p, int size, const char* name);
uint64_t KSIdT_N2C(KSIdTransCtx* c, uint8_t* p, int size, const char* name);
/* count plain integers of size bytes; null after a bounds error. */
uint8_t* KSIdT_C2N_List(KSIdTransCtx* c, uint8_t* p, uint64_t count, int size);
uint8_t* KSIdT_N2C_List(KSIdTransCtx* c, uint8_t* p, uint64_t count, int size);
uint8_t* KSIdT_Align(KSIdTransCtx* c, uint8_t* p, int align);
int KSIdT_EventCode_N2C(KSIdTransCtx* c, uint8_t* p);
int KSIdT_EventCode_C2N(KSIdTransCtx* c, uint8_t* p);
int KSIdT_GEExtension_N2C(KSIdTransCtx* c, uint8_t* p);
int KSIdT_GEExtension_C2N(KSIdTransCtx* c, uint8_t* p);
uint64_t KSIdT_SumOf(const uint8_t* list, uint64_t count, int elem_size, int offset,
                     int field_size, int popcount, int swapped);
uint64_t KSIdT_Div(uint64_t a, uint64_t b);

/* The walk as log lines: a test per line while the section is off. Structures
 * and lists indent what they hold; start is 1 for the start line, 0 for the
 * end line. A list of size -1 is one whose end only the message's end gives;
 * a null p ends a list that was taken in one pass. */
#define KSIDT_LOG(c, call)                            \
  do {                                                \
    if ((c)->log && (c)->log->enabled) (void)(call); \
  } while (0)
int KSIdT_LogField(KSIdTransCtx* c, int start, const char* name, const uint8_t* p);
int KSIdT_LogStruct(KSIdTransCtx* c, int start, const char* type_name, const uint8_t* p);
int KSIdT_LogListStart(KSIdTransCtx* c, const uint8_t* p, int64_t size);
int KSIdT_LogListEnd(KSIdTransCtx* c, const uint8_t* p);

#ifdef __cplusplus
}
#endif

#endif
