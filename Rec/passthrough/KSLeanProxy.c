/* The lean pass-through core: per-client extension records, raw requests on
 * the own connection, their replies, errors and events back to the client
 * (see KSLeanProxy.h and KSLeanProxyInt.h). */
#include <dix-config.h>

#include "Rec/passthrough/KSLeanProxy.h"

#include <stdlib.h>
#include <string.h>

#include <X11/X.h>
#include <X11/Xproto.h>
#include "dixstruct.h"
#include "extnsionst.h"
#include "os.h"
#include "resource.h"
#include "scrnintstr.h"
#include "windowstr.h"

#include "Rec/passthrough/KSLeanProxyInt.h"
#include "Rec/passthrough/KSLeanXkbKeymap.h"
#include "Rec/passthrough/KSXkbNoticeOrder.h"
#include "Rec/proxy/Atoms.h"
#include "Rec/proxy/Events.h"
#include "Rec/proxy/Handlers.h"
#include "Rec/proxy/KSProxySeam.h"
#include "Rec/proxy/Report.h"
#include "Rec/proxy/Window.h"
#include "Rec/proxy/ProxyXtConfig.h"

void KSDDX_SyncMainNativeConnectionIfUnsyncedRequests(void);

static KSLeanExtension* gExtensions;

/* ---- what the translators need of the proxy ---- */

static uint32_t WindowC2N(uint32_t w) { return (uint32_t)KSWindow_XlibWindowOfWindowID_NoSecurityCheck(w); }
static uint32_t WindowN2C(uint32_t w) { return (uint32_t)KSWindow_ClientWindowIDOfNativeWindowID(w); }
static uint32_t AtomC2N(uint32_t a) { return (uint32_t)KSAtom_GetXlibAtomIDFromClientAtomID(a); }
static uint32_t AtomN2C(uint32_t a) { return KSAtom_GetClientAtomIDFromXlibAtomID(a); }
/* A cursor's native id depends on the screen, which is taken from the window. If the window cannot
   be looked up, found becomes 0 and the id comes back untranslated. */
static uint32_t CursorC2N(uint32_t window, uint32_t cursor, int* found) {
  WindowPtr pWin = NULL;
  if (dixLookupResourceByType((void**)&pWin, window, RT_WINDOW, serverClient, DixReadAccess) !=
          Success ||
      !pWin)
    return *found = 0, cursor;
  *found = 1;
  return (uint32_t)KSCursor_XlibCursorOfCursorID_AtScreen_NoSecurityCheck(pWin->drawable.pScreen->myNum,
                                                                          cursor);
}
static uint32_t CursorN2C(uint32_t c) { return (uint32_t)KSCursor_ClientCursorIDOfNativeCursorID(c); }
/* The translators use this with ProxyFirstEvent to move event codes from the real server's range
   into the one this server gave out; without a record both are 0. */
static int NativeFirstEvent(const KSLeanExtensionClientData* cd) { return cd ? cd->nativeFirstEvent : 0; }
static int ProxyFirstEvent(const KSLeanExtensionClientData* cd) {
  return cd && cd->extension->entry ? cd->extension->entry->eventBase : 0;
}
static int ProxyMajor(const KSLeanExtensionClientData* cd) {
  return cd && cd->extension->entry ? cd->extension->entry->base : 0;
}

/* ---- extensions and client records ---- */

KSLeanExtension* KSLeanProxy_AddAndRegisterExtension(const char* name, KSLeanEventTranslator ev,
                                                     KSLeanEventTranslator ge, int num_events,
                                                     int num_errors, int (*dispatch)(ClientPtr),
                                                     int (*sdispatch)(ClientPtr),
                                                     void (*reset)(ExtensionEntry*)) {
  /* The server's own code of the extension keeps running inside the proxy
   * (its devices, keyboard and screens need it) and has registered the name
   * already: the pass-through takes over only its requests. */
  ExtensionEntry* entry = CheckExtension(name);
  KSLeanExtension* ext;
  if (entry) {
    /* Both tables must change, since clients of the other byte order are dispatched through the
       second one. The event and error counts and the reset procedure are not used on this path:
       the existing entry keeps its own. */
    ProcVector[entry->base] = dispatch;
    SwappedProcVector[entry->base] = sdispatch;
  } else {
    entry = AddExtension(name, num_events, num_errors, dispatch, sdispatch, reset,
                         StandardMinorOpcode);
  }
  if (!entry) return NULL;
  ext = calloc(1, sizeof *ext);
  if (!ext) return NULL;
  ext->eventTranslator = ev;
  ext->genericEventTranslator = ge;
  /* The pointer is kept, not the text, so the caller's string must live as long as the extension. */
  ext->name = name;
  ext->numEvents = num_events;
  ext->numErrors = num_errors;
  ext->entry = entry;
  ext->next = gExtensions;
  gExtensions = ext;
  return ext;
}

/* Finds the client's record for the extension or makes it on first use. Null when the client has
   no own connection, the real server lacks the extension, the connection broke, or memory ran out.
   The record belongs to the client's list and is freed in KSLeanProxy_Client_IndicateGone. */
KSLeanExtensionClientData* KSLeanProxy_GetExtensionClientData(ClientPtr client, KSLeanExtension* ext) {
  KSClientPrivate* priv = KSClient_GetPrivate(client);
  KSNativeDisplay* dpy;
  KSLeanExtensionClientData* cd;
  int major, first_event, first_error, ok, e;
  if (!priv || !ext) return NULL;
  for (cd = priv->extensions; cd; cd = cd->next)
    if (cd->extension == ext) return cd;
  dpy = KSClient_GetNativeDisplay(client);
  if (!dpy) return NULL;
  /* The query waits for the real server; busy marks the own connection as in use until it returns. */
  priv->busy++;
  ok = KSLeanNative_QueryExtension(dpy, ext->name, &major, &first_event, &first_error);
  priv->busy--;
  /* The connection can break during the query itself, so lost is looked at only afterwards. */
  if (!ok || priv->lost) return NULL;
  cd = calloc(1, sizeof *cd);
  if (!cd) return NULL;
  cd->extension = ext;
  cd->client = client;
  cd->nativeMajor = major;
  cd->nativeFirstEvent = first_event;
  /* Both ends are inclusive: first event 90 with 4 events gives 90 to 93. With no events the last
     code lies below the first, and no event code matches. */
  cd->nativeLastEvent = first_event + ext->numEvents - 1;
  cd->nativeFirstError = first_error;
  cd->nativeLastError = first_error + ext->numErrors - 1;
  /* Must be done for each code, or Xlib would not keep the wire form and NativeEventHandler would
     have nothing to pass on. */
  for (e = cd->nativeFirstEvent; e <= cd->nativeLastEvent; e++) KSLeanNative_KeepWireEvents(dpy, e);
  cd->next = priv->extensions;
  priv->extensions = cd;
  return cd;
}

/* ---- pending replies ---- */

static void Unlink(KSClientPrivate* priv, KSLeanProxyPendingReply* r) {
  if (r->prev) r->prev->next = r->next; else priv->firstPending = r->next;
  if (r->next) r->next->prev = r->prev; else priv->lastPending = r->prev;
  r->next = r->prev = NULL;
}

/* Ends a wait without an answer. The handler is called once with a null reply and 0 bytes, so that
   it can let go of its data; its result is ignored and nothing is sent to the client. The record
   must already be off the list. */
static void GiveUpPending(KSLeanProxyPendingReply* r) {
  KvError err = NULL;
  if (r->handler) r->handler(r->cd, NULL, 0, r->requestWord, r->data, &err);
  KvError_Release(&err); /* nothing is left to tell */
  free(r);
}

static void GiveUpAll(KSClientPrivate* priv) {
  while (priv->firstPending) {
    KSLeanProxyPendingReply* r = priv->firstPending;
    /* Unlinked before its handler runs, so that the list is whole whatever the handler does. */
    Unlink(priv, r);
    GiveUpPending(r);
  }
}

static void ExpireTimer(void* data, xnestTimer* t) {
  (void)t;
  /* ExpireReplyHandlers has unlinked the record, so the timer is its only owner. */
  GiveUpPending(data);
}

/* Records are appended in the order sent, so the oldest is at the head and the loop stops at the
   first one not yet due. The handlers run from a timer and not from here, because the callers are
   in the middle of sending a request or taking a packet. */
static void ExpireReplyHandlers(KSClientPrivate* priv) {
  int64_t now = KSDDX_NowUsecs();
  while (priv->firstPending && priv->firstPending->deadlineUsecs <= now) {
    KSLeanProxyPendingReply* r = priv->firstPending;
    KvError err = NULL;
    Unlink(priv, r);
    /* If no timer can be had, the record is given up at once; otherwise nobody would free it. */
    if (!xnestAddRelTimer(0, ExpireTimer, r, &err)) GiveUpPending(r);
    KSDDX_ReportAndReleaseError("ExpireReplyHandlers", &err);
  }
}

/* ---- requests ---- */

uint8_t* KSLeanProxy_Request(ClientPtr client, const uint8_t** end) {
  /* The length counts 4-byte words, so end is one past the last byte: 6 words put it 24 bytes
     after req. */
  uint8_t* req = (uint8_t*)client->requestBuffer;
  *end = req + (size_t)client->req_len * 4;
  return req;
}

int KSLeanProxy_SendToNative(KSLeanExtensionClientData* cd, uint8_t* request,
                             KSLeanReplyHandler handler, void* data, KvError* err) {
  return KSLeanProxy_SendToNativeEx(cd, request, handler, data, 0, err);
}

/* Returns 0 when the request was sent and 1 when it was not; after a 1 the handler is never
   called, so data is still the caller's. The request is changed in place and must be in host byte
   order. With errors_to_handler set, an error answering it goes through the handler too. */
int KSLeanProxy_SendToNativeEx(KSLeanExtensionClientData* cd, uint8_t* request,
                               KSLeanReplyHandler handler, void* data, int errors_to_handler,
                               KvError* err) {
  KSClientPrivate* priv;
  uint16_t length;
  size_t bytes;
  uint64_t n;
  (void)err;
  if (!cd) return 1;
  priv = KSClient_GetPrivate(cd->client);
  if (!priv || !priv->display || priv->lost) return 1;
  /* What the proxy sent for this client on the main connection (the window
   * a selection names, ...) must reach the real server first. */
  if (!cd->extension->needsMainConnectionFirst || cd->extension->needsMainConnectionFirst(request))
    KSDDX_SyncMainNativeConnectionIfUnsyncedRequests();
  request[0] = (uint8_t)cd->nativeMajor;
  /* A length of 0 marks a big request, whose true size is then known only from req_len. */
  memcpy(&length, request + 2, 2);
  if (length) {
    bytes = (size_t)length * 4;
    n = KSLeanNative_SendRaw(priv->display, request, bytes);
  } else {
    /* A big request: the server took its extended length out; it goes back
     * in for the real server. */
    size_t body = (size_t)cd->client->req_len * 4;
    uint8_t* big = malloc(body + 4);
    /* The extended length counts itself: 70000 words from the client become 70001, and 280004
       bytes are sent. */
    uint32_t words = (uint32_t)cd->client->req_len + 1;
    if (!big) return 1;
    /* The order on the wire is the 4-byte header with its zero length, the extended length, then
       the rest of the request. */
    memcpy(big, request, 4);
    memcpy(big + 4, &words, 4);
    memcpy(big + 8, request + 4, body - 4);
    n = KSLeanNative_SendRaw(priv->display, big, body + 4);
    free(big);
  }
  /* Lets AsyncPacket recognise the answer to the newest request. */
  priv->lastNativeRequest = n;
  if (handler) {
    KSLeanProxyPendingReply* r = calloc(1, sizeof *r);
    ExpireReplyHandlers(priv);
    if (r) {
      r->nativeRequest = n;
      /* The real server's answer carries the own connection's number; the client must see its own,
         which is kept here for that. */
      r->clientRequest = cd->client->sequence;
      r->deadlineUsecs = KSDDX_NowUsecs() + KSProxyXtConfig_LeanProxyReplyTimeoutUsecs();
      r->handler = handler;
      r->cd = cd;
      r->data = data;
      r->errorsToHandler = errors_to_handler;
      /* The request buffer does not last until the answer comes, so its first word is copied. Byte
         0 is by now the real server's major opcode, byte 1 the minor one. */
      memcpy(r->requestWord, request, 4);
      r->prev = priv->lastPending;
      if (priv->lastPending) priv->lastPending->next = r; else priv->firstPending = r;
      priv->lastPending = r;
    }
  }
  priv->busy++;
  /* The record is linked before the flush, because Xlib may read answers while it writes, and
     AsyncPacket has to find it. */
  KSLeanNative_Flush(priv->display);
  priv->busy--;
  KSClient_IndicateSentRequest(cd->client);
  return 0;
}

/* The common path of a request: translate its ids in place, let fixup adjust it, let answer serve
   it locally, and otherwise send it on. When answer returns nonzero, nothing goes to the real
   server. */
int KSLeanProxy_DispatchTranslated(ClientPtr client, KSLeanExtension* ext, int swapped,
                                   KSLeanRequestTranslator translate, KSLeanReplyHandler handler,
                                   KSLeanRequestFixup fixup, KSLeanRequestAnswer answer) {
  const uint8_t* end;
  uint8_t* req = KSLeanProxy_Request(client, &end);
  KSLeanExtensionClientData* cd = KSLeanProxy_GetExtensionClientData(client, ext);
  KvError err = NULL;
  size_t n;
  /* Without an own connection or the extension on it the request cannot be
   * served: an error, so that a client awaiting a reply does not hang. */
  if (!cd) return BadRequest;
  n = translate(cd, req, end, swapped, &err);
  /* Either a zero size or an error stops the request, so a half-translated one is never sent. */
  if (!n || (err && err->type != KvError_NoError)) {
    /* Fields running past the request's end are a length error, as the
     * real server would say; a request the pass-through does not know is
     * refused (passed as it is it would carry the client's ids). */
    int status = err && err->type == KvError_PrematureEndOfX11FrameReached ? BadLength : BadRequest;
    KvError_Release(&err);
    return status;
  }
  if (fixup) fixup(req, end);
  if (answer && answer(cd, req, end, handler)) return Success;
  if (KSLeanProxy_SendToNative(cd, req, handler, NULL, &err)) {
    KvError_Release(&err);
    return BadRequest;
  }
  KvError_Release(&err);
  return Success;
}

void KSLeanProxy_SendReply(ClientPtr client, int mode, void* reply, int length) {
  /* Mode 0 writes, mode 1 writes and flushes at once, and 2 or more sends nothing. */
  if (mode >= 2) return;
  KSClient_IndicateSendReply(client, length, reply, 1);
  WriteToClient(client, length, reply);
  if (mode == 1) FlushAllOutput();
}

/* ---- what comes back on the own connection ---- */

/* Opcode and error code move into the proxy's ranges; resource ids stay. */
static void TranslateError(ClientPtr client, uint8_t* e) {
  KSClientPrivate* priv = KSClient_GetPrivate(client);
  KSLeanExtensionClientData* cd;
  /* Each field is translated at most once. Without these flags, an opcode moved from 131 to 135
     could match a later extension whose native opcode is 135, and be moved again. */
  int major_done = 0, code_done = 0;
  for (cd = priv ? priv->extensions : NULL; cd; cd = cd->next) {
    if (!major_done && e[10] == cd->nativeMajor && cd->extension->entry) {
      e[10] = (uint8_t)cd->extension->entry->base;
      major_done = 1;
    }
    if (!code_done && cd->extension->numErrors > 0 && e[1] >= cd->nativeFirstError &&
        e[1] <= cd->nativeLastError && cd->extension->entry) {
      /* Keeps the offset within the range: code 130 with a native first error of 128 and a base of
         150 becomes 152. */
      e[1] = (uint8_t)(e[1] - cd->nativeFirstError + cd->extension->entry->errorBase);
      code_done = 1;
    }
  }
  /* Swapping comes last: sequence number, resource id and minor opcode. The fields compared above
     are single bytes and need none. */
  if (client->swapped) {
    KSIdT_Reverse(e + 2, 2);
    KSIdT_Reverse(e + 4, 4);
    KSIdT_Reverse(e + 8, 2);
  }
}

void KSLeanProxy_ErrorHandler(ClientPtr client, uint8_t* e);
void KSLeanProxy_ErrorHandler(ClientPtr client, uint8_t* e) { TranslateError(client, e); }

/* Gives a client an error in place of a reply that could not be translated, so that it does not
   wait forever. The reply must already bear the client's sequence number, which AsyncPacket stores
   before it calls the handler. */
void KSLeanProxy_SendUntranslatableError(KSLeanExtensionClientData* cd, const uint8_t* reply,
                                         const uint8_t* request_word) {
  uint8_t e[32];
  ClientPtr client = cd->client;
  memset(e, 0, sizeof e);
  e[0] = X_Error;
  e[1] = BadImplementation;
  memcpy(e + 2, reply + 2, 2); /* the client's sequence number, in host order */
  e[10] = cd->extension->entry ? (uint8_t)cd->extension->entry->base : 0;
  e[8] = request_word[1];
  if (client->swapped) KSIdT_Reverse(e + 2, 2);
  KSLeanProxy_SendReply(client, 1, e, 32);
}

/* Gets the replies and errors of the client's own connection from Xlib. It finds the waiting
   record by sequence number, puts in the client's number, lets the handler translate, and writes
   the result. Returns 0 for a packet that no record waits for, which leaves it to Xlib. */
static int AsyncPacket(void* data, uint8_t* packet, size_t bytes) {
  ClientPtr client = data;
  KSClientPrivate* priv = KSClient_GetPrivate(client);
  KSLeanProxyPendingReply* r;
  uint16_t seq, client_seq;
  KvError err = NULL;
  int last;
  if (!priv || (packet[0] != X_Reply && packet[0] != X_Error)) return 0;
  ExpireReplyHandlers(priv);
  memcpy(&seq, packet + 2, 2);
  for (r = priv->firstPending; r; r = r->next)
    if ((uint16_t)r->nativeRequest == seq) break;
  if (!r) return 0;
  Unlink(priv, r);
  /* The full number is compared here, so a request that merely shares the low 16 bits does not
     count as the last. */
  last = r->nativeRequest == priv->lastNativeRequest;
  client_seq = (uint16_t)r->clientRequest;
  memcpy(packet + 2, &client_seq, 2);
  if (packet[0] == X_Reply) {
    /* Without a handler, mode 2 drops the reply. */
    int mode = r->handler ? r->handler(r->cd, packet, bytes, r->requestWord, r->data, &err) : 2;
    KSDDX_ReportAndReleaseError("KSLeanProxy_AsyncReplyHandler", &err);
    KSLeanProxy_SendReply(client, mode, packet, (int)bytes);
  } else {
    int mode = 1;
    TranslateError(client, packet);
    /* The handler sees the error after its codes are translated, and its mode decides whether the
       client gets it. Otherwise the error is sent and flushed. */
    if (r->errorsToHandler && r->handler) {
      mode = r->handler(r->cd, packet, 32, r->requestWord, r->data, &err);
      KSDDX_ReportAndReleaseError("KSLeanProxy_AsyncReplyHandler", &err);
    }
    KSLeanProxy_SendReply(client, mode, packet, 32);
  }
  free(r);
  /* The answer to the last request sent ends what the real server owes: the
   * next write to the client needs no sync first (the events that came
   * before it are in Xlib's queue, and go out before that write). */
  if (last) {
    priv->unsynced = 0;
    /* The real server answers in order, so records still waiting when the newest request is
       answered will get nothing; their handlers are told so. */
    GiveUpAll(priv);
  }
  return 1;
}

/* Passes one event to the client, changing raw in place. The translator picks the mode; an
   extension without one for this kind of event has it dropped. */
void KSLeanProxy_WriteOwnEvent(KSLeanExtensionClientData* cd, uint8_t* raw, size_t bytes) {
  ClientPtr client = cd->client;
  KSClientPrivate* priv = KSClient_GetPrivate(client);
  KSLeanEventTranslator t =
      (raw[0] & 0x7f) == GenericEvent ? cd->extension->genericEventTranslator : cd->extension->eventTranslator;
  int mode = 2;
  uint16_t seq = KSClient_EventSequence(client);
  KvError err = NULL;
  /* The number in the event counts the own connection's requests, which mean nothing to the
     client. It is replaced before translation, in host order. */
  memcpy(raw + 2, &seq, 2);
  if (t) mode = t(cd, raw, bytes, &err);
  KvError_Release(&err); /* an event that cannot be translated is dropped */
  if (mode < 2 && priv) {
    /* Written as it came: a sync on the way would put the events read
     * after it before it. */
    priv->busy++;
    WriteToClient(client, (int)bytes, raw);
    priv->busy--;
    if (mode == 1) FlushAllOutput();
  }
}

/* Events read from a client's own connection; the main connection's go on
 * to the built-in processing. */
static int NativeEventHandler(Display* dpy, void* client_, XEvent* ev, void* user) {
  ClientPtr client = client_;
  KSClientPrivate* priv = KSClient_GetPrivate(client);
  KSLeanExtensionClientData* cd;
  size_t bytes = 0;
  uint8_t* raw;
  (void)dpy, (void)user;
  /* No client means the main connection: 1 lets the event go on, while 0 ends its way here. */
  if (!client) return 1;
  if (priv && priv->display) {
    /* The events the last keymap copy came after are the first in the queue. */
    int queued = KSLeanNative_EventsQueued(priv->display);
    /* Read before the counter is lowered: with 2 events counted, the next two set the flag and the
       third clears it. */
    priv->takingEventCoveredByCopy = priv->queuedBeforeKeymapCopy > 0;
    if (priv->queuedBeforeKeymapCopy > 0) priv->queuedBeforeKeymapCopy--;
    /* The counter may not exceed what is still queued, or later events would be taken for ones the
       copy already covers. */
    if (priv->queuedBeforeKeymapCopy > queued) priv->queuedBeforeKeymapCopy = queued;
  }
  raw = KSLeanNative_RawEvent((KSNativeEvent*)ev, &bytes);
  if (!raw || !priv) {
    if (raw) KSLeanNative_ReleaseEvent((KSNativeEvent*)ev);
    return 0;
  }
  for (cd = priv->extensions; cd; cd = cd->next) {
    /* Generic events share one code and name their extension by major opcode in byte 1; other
       events are told apart by the native code range. */
    if ((raw[0] & 0x7f) == GenericEvent ? raw[1] == cd->nativeMajor
                                         : (raw[0] & 0x7f) >= cd->nativeFirstEvent &&
                                               (raw[0] & 0x7f) <= cd->nativeLastEvent)
      break;
  }
  if (cd) KSLeanProxy_WriteOwnEvent(cd, raw, bytes);
  /* Released even when no extension claimed the event, since a long generic one holds allocated
     memory. */
  KSLeanNative_ReleaseEvent((KSNativeEvent*)ev);
  return 0;
}

void KSLeanProxy_DeliverOwnConnectionEvents(void) {
  int i;
  /* Starts at 1 because slot 0 is the server's own client, which has no connection of this kind. */
  for (i = 1; i < currentMaxClients; i++) {
    ClientPtr c = clients[i];
    KSClientPrivate* priv = c && c->clientState == ClientStateRunning ? KSClient_GetPrivate(c) : NULL;
    if (priv && priv->display && priv->extensions && !priv->lost) KSClient_Sync(c);
  }
}

/* ---- client life ---- */

void KSLeanProxy_Client_IndicateInitial(ClientPtr client) {
  KSClientPrivate* priv = KSClient_GetPrivate(client);
  if (!priv) return;
  /* The pointers are cleared without freeing anything, so this is only for a client that has no
     records yet. */
  priv->extensions = NULL;
  priv->asyncHandler = NULL;
  priv->firstPending = priv->lastPending = NULL;
}

void KSLeanProxy_Client_IndicateRunning(ClientPtr client) {
  KSClientPrivate* priv = KSClient_GetPrivate(client);
  /* A handler already installed makes a repeated call do nothing; a second one would see the same
     packets. */
  if (!priv || !priv->display || priv->asyncHandler) return;
  priv->asyncHandler = KSLeanNative_InstallAsyncHandler(priv->display, AsyncPacket, client);
  /* Generic events are kept from here on for all extensions; the other codes follow when
     KSLeanProxy_GetExtensionClientData learns their range. */
  KSLeanNative_KeepWireEvents(priv->display, GenericEvent);
}

void KSLeanProxy_IndicateSyncedClientSpecificNativeConnection(ClientPtr client) {
  KSClientPrivate* priv = KSClient_GetPrivate(client);
  /* After a sync every answer that was due has been read, so a record still waiting will not get
     one. */
  if (priv) GiveUpAll(priv);
}

void KSLeanProxy_Client_IndicateGone(ClientPtr client) {
  KSClientPrivate* priv = KSClient_GetPrivate(client);
  if (!priv) return;
  /* Must come before the extension records are freed, because the handlers are called with them. */
  GiveUpAll(priv);
  while (priv->extensions) {
    KSLeanExtensionClientData* cd = priv->extensions;
    priv->extensions = cd->next;
    KSLeanXkbKeymap_Free(cd);
    KSXkbNoticeOrder_Free(cd);
    free(cd);
  }
  /* On a lost connection the display is withheld, so that only the handler's memory is freed and
     Xlib's list is left alone. */
  if (priv->asyncHandler)
    KSLeanNative_RemoveAsyncHandler(priv->lost ? NULL : priv->display, priv->asyncHandler);
  priv->asyncHandler = NULL;
}

void* KSLeanProxy_Init(void) {
  KvError err = NULL;
  /* Stays null if the handler could not be added, so a later call tries again. */
  static xnestEventHandler* h;
  if (h) return h; /* once, also across server resets */
  /* The translators reach the proxy only through this table; it is filled before the event handler
     is added, so the first event finds it complete. */
  KSIdTrans_Host.windowClientToNative = WindowC2N;
  KSIdTrans_Host.windowNativeToClient = WindowN2C;
  KSIdTrans_Host.atomClientToNative = AtomC2N;
  KSIdTrans_Host.atomNativeToClient = AtomN2C;
  KSIdTrans_Host.cursorClientToNative = CursorC2N;
  KSIdTrans_Host.cursorNativeToClient = CursorN2C;
  KSIdTrans_Host.nativeFirstEvent = NativeFirstEvent;
  KSIdTrans_Host.proxyFirstEvent = ProxyFirstEvent;
  KSIdTrans_Host.proxyMajorOpcode = ProxyMajor;
  h = xnestAddEventHandler(0, NativeEventHandler, NULL, &err);
  KSDDX_ReportAndReleaseError("KSLeanProxy_Init", &err);
  return h;
}
