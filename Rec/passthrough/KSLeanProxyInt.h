/* The records of the lean pass-through, shared by its server-side files. */
#ifndef KREL_REC_PASSTHROUGH_KSLEANPROXYINT_H
#define KREL_REC_PASSTHROUGH_KSLEANPROXYINT_H

#include <stdint.h>

#include "dixstruct.h"
#include "extnsionst.h"

#include "base/KvError.h"
#include "Rec/passthrough/KSIdTransPrim.h"
#include "Rec/passthrough/KSLeanNative.h"

/* → 0 write normally, 1 write and flush at once, 2 or more drop. */
typedef int (*KSLeanEventTranslator)(KSLeanExtensionClientData* cd, uint8_t* event, size_t bytes,
                                     KvError* err);
/* Called with the reply, or with a null reply when it will not come (then it
 * only releases what it owns and returns 2). */
typedef int (*KSLeanReplyHandler)(KSLeanExtensionClientData* cd, uint8_t* reply, size_t bytes,
                                  const uint8_t* request_word, void* data, KvError* err);

typedef struct KSLeanExtension_struct {
  KSLeanEventTranslator eventTranslator;
  KSLeanEventTranslator genericEventTranslator;
  const char* name;
  int numEvents, numErrors;
  ExtensionEntry* entry;
  /* Whether what the proxy sent on the main connection must reach the real
   * server before this (translated) request; null: always. */
  int (*needsMainConnectionFirst)(const uint8_t* request);
  struct KSLeanExtension_struct* next;
} KSLeanExtension;

struct KSLeanExtensionClientData_struct {
  KSLeanExtension* extension;
  ClientPtr client;
  int nativeMajor, nativeFirstEvent, nativeLastEvent, nativeFirstError, nativeLastError;
  /* XKB: the StateNotify and NewKeyboardNotify details the client selected
   * on the real server's core keyboard, and that keyboard's id there (0
   * until known). */
  unsigned xkbStateDetails, xkbNewKeyboardDetails;
  int xkbCoreKeyboard;
  /* XKB: the parts of the keymap whose changes the client hears of
   * (MapNotify), and the copy of its keymap reads taken at the last one. */
  unsigned xkbMapDetails;
  struct KSLeanXkbKeymap_struct* xkbKeymap;
  /* XKB: the events of the own connection kept until the main connection
   * brings the notice the first one is (KSXkbNoticeOrder.c), and the number
   * of the main connection's notice the client's last one was. */
  struct KSXkbHeldEvent_struct *xkbHeldFirst, *xkbHeldLast;
  uint64_t xkbNoticeMatched;
  struct KSLeanExtensionClientData_struct* next;
};

typedef struct KSXkbHeldEvent_struct KSXkbHeldEvent;

typedef struct KSLeanProxyPendingReply_struct {
  uint64_t nativeRequest;
  uint64_t clientRequest;
  int64_t deadlineUsecs;
  KSLeanReplyHandler handler;
  KSLeanExtensionClientData* cd;
  void* data;
  uint8_t requestWord[4];
  /* Errors go to the handler too (translated, as a packet of type 0), which
   * then says whether to write them. */
  int errorsToHandler;
  struct KSLeanProxyPendingReply_struct *next, *prev;
} KSLeanProxyPendingReply;

typedef struct KSClientPrivate_struct {
  KSNativeDisplay* display;  /* the own connection; null until opened */
  void* readHandler;
  uint16_t lastSequenceSent;
  /* The sequence number of the last reply, event or error written to the
   * client (whoever wrote it), and how much of the packet being written is
   * still to come: an event from the own connection never goes behind it. */
  uint16_t lastSequenceWritten;
  int wroteSequence;
  size_t packetRest;
  KSLeanExtensionClientData* extensions;
  void* asyncHandler;
  KSLeanProxyPendingReply *firstPending, *lastPending;
  uint32_t unsynced;
  /* The number of the last request sent on the own connection: once its
   * reply is in, everything the real server owed for the requests before it
   * has been read, as after a sync. */
  uint64_t lastNativeRequest;
  /* How many of the events Xlib has queued on the own connection were there
   * when the client's last keymap copy began (KSLeanXkbKeymap.c): the copy
   * has their changes. */
  int queuedBeforeKeymapCopy;
  /* Whether the event being taken now is one of those. */
  int takingEventCoveredByCopy;
  /* Inside an Xlib call on the own connection: no sync may start there. */
  int busy;
  /* The own connection broke: it is never used again. */
  int lost;
} KSClientPrivate;

KSClientPrivate* KSClient_GetPrivate(ClientPtr client);
KSNativeDisplay* KSClient_GetNativeDisplay(ClientPtr client);
void KSClient_IndicateSentRequest(ClientPtr client);
void KSClient_IndicateSendReply(ClientPtr client, int length, const void* reply, int swapped_flag);
/* A round trip on the own connection (which must be there and not lost),
 * its events left queued: afterwards the real server owes it nothing. */
void KSClient_SyncOwnConnection(ClientPtr client);
/* Syncs the own connection when requests went out on it since the last sync. */
void KSClient_SyncIfNeeded(ClientPtr client);
/* Syncs the own connection, and writes what came on it to the client. */
void KSClient_Sync(ClientPtr client);
/* The sequence number an event from the own connection gets now: the last
 * one the client was sent, never one behind what was written to it. */
uint16_t KSClient_EventSequence(ClientPtr client);

KSLeanExtension* KSLeanProxy_AddAndRegisterExtension(const char* name, KSLeanEventTranslator ev,
                                                     KSLeanEventTranslator ge, int num_events,
                                                     int num_errors, int (*dispatch)(ClientPtr),
                                                     int (*sdispatch)(ClientPtr),
                                                     void (*reset)(ExtensionEntry*));
KSLeanExtensionClientData* KSLeanProxy_GetExtensionClientData(ClientPtr client, KSLeanExtension* ext);
int KSLeanProxy_SendToNative(KSLeanExtensionClientData* cd, uint8_t* request,
                             KSLeanReplyHandler handler, void* data, KvError* err);
/* The same, the handler also seeing the request's error (see errorsToHandler). */
int KSLeanProxy_SendToNativeEx(KSLeanExtensionClientData* cd, uint8_t* request,
                               KSLeanReplyHandler handler, void* data, int errors_to_handler,
                               KvError* err);
void KSLeanProxy_SendReply(ClientPtr client, int mode, void* reply, int length);
/* A reply that cannot be translated still answers its request: as an error. */
void KSLeanProxy_SendUntranslatableError(KSLeanExtensionClientData* cd, const uint8_t* reply,
                                         const uint8_t* request_word);

void KSLeanProxy_Client_IndicateInitial(ClientPtr client);
void KSLeanProxy_Client_IndicateRunning(ClientPtr client);
void KSLeanProxy_Client_IndicateGone(ClientPtr client);
void KSLeanProxy_IndicateSyncedClientSpecificNativeConnection(ClientPtr client);

/* The common request path of a module: translate client to native with
 * translate, send with the handler; BadRequest when it cannot be served. */
typedef size_t (*KSLeanRequestTranslator)(KSLeanExtensionClientData* cd, uint8_t* req,
                                          const uint8_t* end, int swapped, KvError* err);
/* fixup, when given, sees the translated request (host order) before it goes. */
typedef void (*KSLeanRequestFixup)(uint8_t* req, const uint8_t* end);
/* answer, when given, may answer the translated request itself (with the
 * reply handler's translation): 1 when it did, and nothing is sent. */
typedef int (*KSLeanRequestAnswer)(KSLeanExtensionClientData* cd, const uint8_t* req, const uint8_t* end,
                                   KSLeanReplyHandler handler);
int KSLeanProxy_DispatchTranslated(ClientPtr client, KSLeanExtension* ext, int swapped,
                                   KSLeanRequestTranslator translate, KSLeanReplyHandler handler,
                                   KSLeanRequestFixup fixup, KSLeanRequestAnswer answer);
/* Writes an event of the client's own connection (host order, as it came;
 * translated here) to the client, as if it came now. */
void KSLeanProxy_WriteOwnEvent(KSLeanExtensionClientData* cd, uint8_t* raw, size_t bytes);
/* The request of the client, and its end (big requests included). */
uint8_t* KSLeanProxy_Request(ClientPtr client, const uint8_t** end);

#endif
