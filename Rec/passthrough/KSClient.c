/* Per-client native connections and the reply path (see KSClient.h). */
#include <dix-config.h>

#include "Rec/passthrough/KSClient.h"

#include <string.h>

#include <X11/Xproto.h>
#include <X11/extensions/XI2.h>
#include "dixstruct.h"
#include "misc.h"
#include "os.h"
#include "privates.h"
#include "swaprep.h"

#include "Rec/control/KSKeyRec.h"
#include "Rec/control/ScribCtrl.h"
#include "Rec/passthrough/KSKeymapPaths.h"
#include "Rec/passthrough/KSLeanProxyInt.h"
#include "Rec/proxy/Args.h"
#include "Rec/proxy/Events.h"
#include "Rec/proxy/Handlers.h"
#include "Rec/proxy/KSProxySeam.h"
#include "Rec/proxy/Report.h"
#include "Rec/proxy/ProxyXtConfig.h"
#include "recfile/KvL3FramesSound.h"

KSWriteReplyToClientProc gWriteReplyToClientProc = NULL;
KSWriteReplyToClientProc gWriteSwappedReplyToClientProc = NULL;
KSWriteReplyToClientProc gWriteRawReplyToClientProc = NULL;

static DevPrivateKeyRec KSClientPrivateKeyRec;
#define KSClientPrivateIndex (&KSClientPrivateKeyRec)

KSClientPrivate* KSClient_GetPrivate(ClientPtr client) {
  if (!client || !dixPrivateKeyRegistered(KSClientPrivateIndex)) return NULL;
  return dixLookupPrivate(&client->devPrivates, KSClientPrivateIndex);
}

static void CloseClientTimer(void* data, xnestTimer* t) {
  ClientPtr client = data;
  (void)t;
  if (client && client->clientState == ClientStateRunning) CloseDownClient(client);
}

/* Runs inside Xlib on the broken connection: the client is closed from the
 * loop, never from here. */
static void OwnConnectionLost(void* data) {
  ClientPtr client = data;
  KSClientPrivate* priv = KSClient_GetPrivate(client);
  KvError err = NULL;
  if (!priv || priv->lost) return;
  priv->lost = 1;
  xnestAddRelTimer(0, CloseClientTimer, client, &err);
  KSDDX_ReportAndReleaseError("OwnConnectionLost", &err);
}

/* Delivers the events queued on the own connection (all of them, or a turn's
 * worth while no answer to the client waits on them); then the keymap copies
 * their notices asked for, once for all of them. → the events processed. */
static int ProcessOwnEvents(ClientPtr client, KSClientPrivate* priv, int turn) {
  int n = turn ? xnestProcessEventsForATurn((Display*)priv->display, client)
               : xnestGetAndProcessEvents((Display*)priv->display, client);
  if (n && !priv->lost) KSLeanXkbKeymap_TakeWantedCopies(client);
  return n;
}

/* Takes what has come on the own connection: replies go to their handlers
 * as Xlib reads them, events are processed here. → the events processed. */
static int TakeOwnConnectionInput(ClientPtr client, KSClientPrivate* priv) {
  if (!priv || !priv->display || priv->lost || priv->busy) return 0;
  priv->busy++;
  KSLeanNative_EventsQueuedAfterReading(priv->display);
  priv->busy--;
  if (priv->lost) return 0;
  return ProcessOwnEvents(client, priv, 1);
}

static void OwnConnectionReadable(int fd, void* data, xnestFdHandler* h) {
  ClientPtr client = data;
  (void)fd, (void)h;
  TakeOwnConnectionInput(client, KSClient_GetPrivate(client));
}

int KSClient_TakeBufferedInput(void) {
  int i, n = 0;
  for (i = 1; i < currentMaxClients; i++) {
    ClientPtr c = clients[i];
    if (c && c->clientState == ClientStateRunning) n += TakeOwnConnectionInput(c, KSClient_GetPrivate(c));
  }
  return n;
}

KSNativeDisplay* KSClient_GetNativeDisplay(ClientPtr client) {
  KSClientPrivate* priv = KSClient_GetPrivate(client);
  KvError err = NULL;
  if (!priv || priv->lost) return NULL;
  if (priv->display) return priv->display;
  priv->display = KSLeanNative_Open(xnestDisplayName, OwnConnectionLost, client);
  if (!priv->display) return NULL;
  priv->readHandler =
      xnestAddInput(KSLeanNative_Fd(priv->display), OwnConnectionReadable, client, &err);
  KSDDX_ReportAndReleaseError("KSClient_GetNativeDisplay: xnestAddInput", &err);
  return priv->display;
}

void KSClient_IndicateSentRequest(ClientPtr client) {
  KSClientPrivate* priv = KSClient_GetPrivate(client);
  if (priv) priv->unsynced = 1;
}

void KSClient_IndicateSendReply(ClientPtr client, int length, const void* reply, int swapped_flag) {
  KSClientPrivate* priv = KSClient_GetPrivate(client);
  uint16_t seq;
  if (!priv || length < 4) return;
  memcpy(&seq, (const uint8_t*)reply + 2, 2);
  if (swapped_flag && client->swapped) seq = (uint16_t)(seq << 8 | seq >> 8);
  priv->lastSequenceSent = seq;
}

void KSClient_SyncOwnConnection(ClientPtr client) {
  KSClientPrivate* priv = KSClient_GetPrivate(client);
  /* Cleared first: what the sync writes to the client comes back here. */
  priv->unsynced = 0;
  priv->busy++;
  KSLeanNative_Sync(priv->display);
  priv->busy--;
  /* Replies still pending cannot come any more; the events taken next may
   * need none pending (a keymap copy taken at a MapNotify). */
  KSLeanProxy_IndicateSyncedClientSpecificNativeConnection(client);
}

void KSClient_SyncIfNeeded(ClientPtr client) {
  KSClientPrivate* priv = KSClient_GetPrivate(client);
  if (!priv) return;
  if (priv->unsynced && priv->display && !priv->lost && !priv->busy) {
    KSClient_SyncOwnConnection(client);
    if (!priv->lost && KSLeanNative_EventsQueued(priv->display))
      ProcessOwnEvents(client, priv, 0);
  } else if (priv->display && !priv->lost && !priv->busy && KSLeanNative_EventsQueued(priv->display)) {
    /* Read with the last answer the real server owed, not yet taken. */
    ProcessOwnEvents(client, priv, 0);
  }
  if (!priv->busy) priv->lastSequenceSent = (uint16_t)client->sequence;
}

void KSClient_Sync(ClientPtr client) {
  KSClientPrivate* priv = KSClient_GetPrivate(client);
  if (!priv || !priv->display) return;
  priv->unsynced = 1;
  KSClient_SyncIfNeeded(client);
}

uint16_t KSClient_EventSequence(ClientPtr client) {
  KSClientPrivate* priv = KSClient_GetPrivate(client);
  uint16_t written;
  if (!priv) return (uint16_t)client->sequence;
  written = priv->lastSequenceWritten;
  /* Never one of a request the client has not sent yet. */
  if (priv->wroteSequence && (int16_t)(written - priv->lastSequenceSent) > 0 &&
      (int16_t)((uint16_t)client->sequence - written) >= 0)
    return written;
  return priv->lastSequenceSent;
}

/* Walks the packets of a block written to a running client: replies and
 * generic events carry their extra length at bytes 4-7, and a block may end
 * inside a packet, which the next block then continues. The server pads
 * every block to whole words. */
static void NoteWritten(ClientPtr client, KSClientPrivate* priv, size_t count, const uint8_t* p) {
  size_t at = 0, wire = count + (4 - count % 4) % 4;
  while (at < wire) {
    uint32_t extra = 0;
    uint16_t seq;
    if (priv->packetRest) {
      size_t n = wire - at < priv->packetRest ? wire - at : priv->packetRest;
      priv->packetRest -= n, at += n;
      continue;
    }
    if (count < at + 8) return; /* a header in pieces: the server writes none */
    memcpy(&seq, p + at + 2, 2);
    if (p[at] == X_Reply || (p[at] & 0x7f) == GenericEvent) {
      memcpy(&extra, p + at + 4, 4);
      if (client->swapped) extra = __builtin_bswap32(extra);
    }
    if (client->swapped) seq = (uint16_t)(seq << 8 | seq >> 8);
    priv->lastSequenceWritten = seq;
    priv->wroteSequence = 1;
    priv->packetRest = 32 + 4 * (size_t)extra;
  }
}

static void WriteReply(ClientPtr client, int length, void* reply) {
  KSClient_SyncIfNeeded(client);
  KSClient_IndicateSendReply(client, length, reply, 0);
  if (client->swapped)
    (*ReplySwapVector[((xReq*)client->requestBuffer)->reqType])(client, length, reply);
  else
    WriteToClient(client, length, reply);
}

static void WriteSwappedReply(ClientPtr client, int length, void* reply) {
  KSClient_SyncIfNeeded(client);
  KSClient_IndicateSendReply(client, length, reply, 0);
  if (client->swapped)
    (*client->pSwapReplyFunc)(client, length, reply);
  else
    WriteToClient(client, length, reply);
}

static void WriteRawReply(ClientPtr client, int length, void* reply) {
  KSClient_SyncIfNeeded(client);
  KSClient_IndicateSendReply(client, length, reply, 1);
  WriteToClient(client, length, reply);
}

/* The proxy's own XInput (its devices' events are made here). */
extern int IReqCode;

/* Core or XI2 key events. */
static int HasKeyEvent(const xEvent* events, int count) {
  int i;
  for (i = 0; i < count; i++) {
    const xGenericEvent* ge = (const xGenericEvent*)&events[i];
    const int type = events[i].u.u.type & 0x7f;
    if (type == KeyPress || type == KeyRelease) return 1;
    if (type == GenericEvent && ge->extension == IReqCode &&
        (ge->evtype == XI_KeyPress || ge->evtype == XI_KeyRelease))
      return 1;
  }
  return 0;
}

static void OnEventsWritten(CallbackListPtr* list, void* data, void* args) {
  EventInfoRec* info = args;
  (void)list, (void)data;
  KSClient_SyncIfNeeded(info->client);
  if (HasKeyEvent(info->events, info->count)) KSLeanXkbKeymap_IndicateKeysWritten(info->client);
}

static void ClientStateChanged(CallbackListPtr* list, void* data, void* args) {
  NewClientInfoRec* info = args;
  ClientPtr client = info->client;
  KSClientPrivate* priv = KSClient_GetPrivate(client);
  KvError err = NULL;
  (void)list, (void)data;
  if (!priv) return;
  switch (client->clientState) {
    case ClientStateInitial:
      memset(priv, 0, sizeof *priv);
      KSLeanProxy_Client_IndicateInitial(client);
      break;
    case ClientStateRunning:
      KSClient_GetNativeDisplay(client);
      KSLeanProxy_Client_IndicateRunning(client);
      break;
    case ClientStateGone:
      KSLeanProxy_Client_IndicateGone(client);
      KSKeyRec_IndicateClientGone(client, &err);
      KSDDX_ReportAndReleaseError("ClientStateChanged: KSKeyRec_IndicateClientGone", &err);
      if (priv->readHandler) xnestRemoveInput(priv->readHandler);
      priv->readHandler = NULL;
      if (priv->display) KSLeanNative_Close(priv->display);
      priv->display = NULL;
      break;
    default:
      break;
  }
}

int KSClient_Init(void) {
  if (!dixRegisterPrivateKey(KSClientPrivateIndex, PRIVATE_CLIENT, sizeof(KSClientPrivate)))
    return 0;
  if (!AddCallback(&ClientStateCallback, ClientStateChanged, NULL)) return 0;
  gWriteReplyToClientProc = (KSWriteReplyToClientProc)WriteReply;
  gWriteSwappedReplyToClientProc = (KSWriteReplyToClientProc)WriteSwappedReply;
  gWriteRawReplyToClientProc = (KSWriteReplyToClientProc)WriteRawReply;
  if (!AddCallback(&EventCallback, OnEventsWritten, NULL)) return 0;
  return 1;
}

void KSClientRec_WriteToClientHookProc(void* client_, int length, const void* bytes) {
  ClientPtr client = client_;
  KSClientPrivate* priv = KSClient_GetPrivate(client);
  KvError err = NULL;
  /* The server's own replies are written without the reply hooks: whatever
   * the own connection still owes the client goes out before them. */
  KSClient_SyncIfNeeded(client);
  if (client->clientState == ClientStateRunning && priv && length > 0)
    NoteWritten(client, priv, (size_t)length, bytes);
  if (!KSProxyXtConfig_RecordRawDataSentToClient() || !ScribCtrl_File) return;
  KvL3WriteDataToClient(ScribCtrl_File, client->index, client->swapped, length, bytes, &err);
  KvError_Release(&err); /* the recording goes on without this frame */
}
