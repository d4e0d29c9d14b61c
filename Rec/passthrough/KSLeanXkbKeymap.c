/* A client that re-reads the keymap at a change's notice must get the keymap
 * of that change, the one its next key events are typed with. Through the
 * pass-through each read is a round trip to the real server, which by then
 * may have the next change already: xdotool maps a character onto a spare key,
 * presses it and maps the key back within a few milliseconds, and a client
 * that reads after the change back gets a key without the character. So the
 * client's reads of the keymap after a MapNotify are answered from a copy,
 * until the next change the client hears of. Everything else the client asks
 * goes to the real server as before. KSKeymapPaths.h tells how this meets the
 * other paths.
 *
 * The copy is the snapshot of that very change (KSKeymapSnapshot.c): a thread
 * of the proxy heard of it on its own connection when the real server made it,
 * and read the map at once as the clients read it (their GetMap requests, byte
 * for byte). As the loop delivers the MapNotify it looks up the snapshot the
 * notice names; one still to come is waited for briefly at the client's next
 * read, or before the core notice of the change goes out, whichever is first
 * (a client told of the change may hold the real server next). The loop
 * itself may come to the client long after the change (a loaded machine, a
 * recording being written), when the real server has the typist's
 * next change already. Only without an exact snapshot (the thread not running,
 * late, or its reads overtaken by the next change; a read it does not have
 * yet) is the copy taken by the loop: once what the client's own connection
 * had queued with the notice has been delivered (a burst costs one copy), the
 * reads are sent on the client's own connection. The other reads of a copy
 * taken from a snapshot go to the real server.
 *
 * Only a client that hears of changes to the keymap parts it reads gets its
 * reads answered so: every such change comes to it with a MapNotify, after
 * which the copy is taken again. The rest of a keymap (names, compatibility
 * map, indicator maps, controls) changes with notices a client need not have
 * selected (Qt selects none of them): a connection of the proxy's own hears
 * of them all, and each drops those reads from every copy, the watch read
 * before each answer. A new keyboard, which the proxy tells its clients of
 * itself, brings a new copy for each. A change of modifiers or controls made
 * through the proxy drops every copy: the reads then go to the real server,
 * in order after it.
 *
 * A change of keys made through the proxy (xdotool is often a client of the
 * proxy itself) keeps the copies of the clients that hear of it: the notice
 * brings the next copy, and until then their reads are of the keymap the keys
 * so far were typed with. xdotool's change back (or to the next character)
 * comes on the proxy's main connection straight after the first, often before
 * the loop has read the followers' own connections with the first change's
 * notice, and always before a follower busy elsewhere has read the keymap at
 * it. So a client's change of keys waits (its connection is not read) until
 * every follower told of its change before has read from the copy of that
 * change, for at most KSXKBKEYMAP_HOLD_MSECS: no client holds another for
 * long, and a follower that did not read in time is not waited for again
 * until it reads from a copy once more. */
#include <dix-config.h>

#include "Rec/passthrough/KSLeanXkbKeymap.h"
#include "Rec/passthrough/KSKeymapPaths.h"
#include "Rec/passthrough/KSKeymapSnapshot.h"
#include "Rec/passthrough/KSLeanProxy.h"
#include "Rec/passthrough/KSTestKnob.h"
#include "Rec/passthrough/KSWireFields.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <X11/X.h>
#include <X11/Xproto.h>
#include <X11/extensions/XKB.h>
#include "dixstruct.h"
#include "os.h"

#include "Rec/proxy/Handlers.h"
#include "Rec/proxy/KSProxySeam.h"
#include "Rec/proxy/Report.h"

/* A toolkit reads each part once or twice for a keymap. */
#define KSXKBKEYMAP_READS 8
/* xkbGetMapReq: the parts asked for whole and in part, host order. */
#define KSXKBKEYMAP_GETMAP_FULL 6
#define KSXKBKEYMAP_GETMAP_PARTIAL 8
#define KSXKBKEYMAP_ALL_MAP_PARTS 0xff
/* The longest a keymap change of a client waits for the followers' copies. */
#define KSXKBKEYMAP_HOLD_MSECS 250
/* A client's reads at a notice come a few milliseconds apart (GTK reads its
 * map at the notices, then again at the key, which it looks up in that last
 * read): the next notice waits until the client has read nothing for this
 * long, within KSXKBKEYMAP_HOLD_MSECS. */
#define KSXKBKEYMAP_QUIET_MSECS 20
/* The longest a client's read waits for the snapshot of its last notice: the
 * thread was sent the notice at the same moment, and reads a few parts. */
#define KSXKBKEYMAP_SNAPSHOT_WAIT_MSECS 100

/* The reads answered from a copy: their size, their padding (Xlib leaves it
 * as it was, so it is not compared), and the notice of the watch that drops
 * them (0: the client's own MapNotify brings a new copy). */
typedef struct {
  uint8_t minor, bytes, padAt, padBytes;
  int notice;
} KSXkbReadKind;

static const KSXkbReadKind kReadKinds[] = {
    {X_kbGetMap, 28, 26, 2, 0},
    {X_kbGetNames, 12, 6, 2, XkbNamesNotify},
    {X_kbGetCompatMap, 12, 0, 0, XkbCompatMapNotify},
    {X_kbGetIndicatorMap, 12, 6, 2, XkbIndicatorMapNotify},
    {X_kbGetControls, 8, 6, 2, XkbControlsNotify},
};

typedef struct {
  uint8_t* request; /* translated, host order, its padding cleared; compared from byte 1 */
  size_t requestBytes;
  uint8_t* reply; /* the real server's, null until the copy has it */
  size_t replyBytes;
} KSXkbRead;

struct KSLeanXkbKeymap_struct {
  KSXkbRead reads[KSXKBKEYMAP_READS];
  int count, next;
  /* The replies belong with the last MapNotify the client was sent. */
  int valid;
  /* A MapNotify went to the client since the copy: a new one is due once the
   * notices queued with it have gone out too. */
  int wanted;
  /* After a change made through the proxy: 1 while its copy is to be taken,
   * 2 while the client is to read from it; 0 once it has. */
  int owed;
  /* The client reads its keymap after a notice: a change through the proxy
   * waits for that read. */
  int readsAfterNotice;
  /* The snapshot the client's last notice named (KSKeymapSnapshot_Take),
   * and that notice while its snapshot is still to come: it is looked up
   * again at the client's first read. */
  uint64_t snapshot;
  uint8_t awaited[32];
  int awaiting;
  /* How many notices like the awaited one went before it unresolved. */
  int awaitedSkip;
  /* The client was sent a notice of the core keyboard and has not read its
   * map since, and keys went to it since that notice: the real server's next
   * change waits for that read, and for those after it until the client's
   * reads pause (KSLeanXkbKeymap_MainNoticeWaits). */
  int noticeUnread, keysSinceNotice;
  /* The client's reads of the map at its last notice (bits of reads[]),
   * since batchBegan: Qt reads it twice, and the next notice may come
   * between. The map replies of the copy they began with are kept then
   * (held) for the reads not made yet; a read made already starts the reads
   * at that next notice (noticePending: one came since they began). No
   * reads: none since the copies were dropped, or before the first notice. */
  unsigned batchReads;
  CARD32 batchBegan;
  int noticePending;
  uint8_t* heldReply[KSXKBKEYMAP_READS];
  size_t heldBytes[KSXKBKEYMAP_READS];
  /* When the client last read its keymap (GetTimeInMillis). */
  CARD32 lastRead;
};

/* Inside a copy: what it delivers on the way asks for no copy of its own. */
static int gTakingCopy;

/* A client changed the keyboard through the proxy's main connection. */
static int gKeyboardChangedOnMain;

/* The watch: open, or given up for good (broken, or not to be had). */
static KSNativeDisplay* gWatch;
static xnestFdHandler* gWatchHandler;
static int gWatchGone;

/* The client whose change of keys waits for the followers' reads of the one
 * before, and until when (GetTimeInMillis) those reads are waited for. */
static ClientPtr gHeldChanger;
static xnestTimer* gHoldTimer;
static CARD32 gOwedUntil;
static unsigned long gHoldCallbackGeneration;

static void ReleaseHoldIfSettled(void);

/* The copy goes; the one a client's reads began with stays for them. */
static void DropCurrent(KSLeanXkbKeymap* k) {
  int i;
  k->awaiting = 0;
  for (i = 0; i < k->count; i++) {
    free(k->reads[i].reply);
    k->reads[i].reply = NULL;
  }
  k->valid = 0;
}

static void DropHeld(KSLeanXkbKeymap* k, int i) {
  free(k->heldReply[i]);
  k->heldReply[i] = NULL;
  k->heldBytes[i] = 0;
}

static void EndBatch(KSLeanXkbKeymap* k) {
  int i;
  for (i = 0; i < KSXKBKEYMAP_READS; i++) DropHeld(k, i);
  k->batchReads = 0;
}

/* Whether a copy is kept for the reads at a notice. */
static int Held(const KSLeanXkbKeymap* k) {
  int i;
  for (i = 0; i < KSXKBKEYMAP_READS; i++)
    if (k->heldReply[i]) return 1;
  return 0;
}

/* The index of the read in reads[] (req with its padding cleared), -1 when
 * the client has not made it before. */
static int FindRead(const KSLeanXkbKeymap* k, const uint8_t* req, size_t bytes) {
  int i;
  for (i = 0; i < k->count; i++)
    if (k->reads[i].requestBytes == bytes && !memcmp(k->reads[i].request + 1, req + 1, bytes - 1)) return i;
  return -1;
}

static void DropReplies(KSLeanXkbKeymap* k) {
  DropCurrent(k);
  EndBatch(k);
}

void KSLeanXkbKeymap_Free(KSLeanExtensionClientData* cd) {
  KSLeanXkbKeymap* k = cd->xkbKeymap;
  int i;
  if (!k) return;
  cd->xkbKeymap = NULL;
  ReleaseHoldIfSettled(); /* it owes no copy any more */
  EndBatch(k);
  for (i = 0; i < k->count; i++) {
    free(k->reads[i].request);
    free(k->reads[i].reply);
  }
  free(k);
}

/* Calls each with every client's XKB record that has reads to copy. */
static void EachCopy(void (*each)(KSLeanExtensionClientData* cd, int arg), int arg) {
  int i;
  for (i = 1; i < currentMaxClients; i++) {
    KSClientPrivate* priv = clients[i] ? KSClient_GetPrivate(clients[i]) : NULL;
    KSLeanExtensionClientData* cd;
    for (cd = priv ? priv->extensions : NULL; cd; cd = cd->next)
      if (cd->xkbKeymap && cd->xkbKeymap->count) each(cd, arg);
  }
}

static void DropCopy(KSLeanExtensionClientData* cd, int arg) {
  (void)arg;
  DropReplies(cd->xkbKeymap);
}

static void DropAll(void) { EachCopy(DropCopy, 0); }

/* Whether test holds for some client's XKB record that has reads to copy. */
static int AnyCopy(int (*test)(const KSLeanExtensionClientData* cd, int arg), int arg) {
  int i;
  for (i = 1; i < currentMaxClients; i++) {
    KSClientPrivate* priv = clients[i] ? KSClient_GetPrivate(clients[i]) : NULL;
    const KSLeanExtensionClientData* cd;
    for (cd = priv ? priv->extensions : NULL; cd; cd = cd->next)
      if (cd->xkbKeymap && cd->xkbKeymap->count && test(cd, arg)) return 1;
  }
  return 0;
}

static int Owed(const KSLeanExtensionClientData* cd, int arg) {
  (void)arg;
  return cd->xkbKeymap->owed != 0;
}

/* A client that did not read in time is not waited for again until it reads
 * from a copy once more. */
static void ClearOwed(KSLeanExtensionClientData* cd, int arg) {
  (void)arg;
  if (cd->xkbKeymap->owed) cd->xkbKeymap->readsAfterNotice = 0;
  cd->xkbKeymap->owed = 0;
}

/* Whether a follower told of the last change made through the proxy is still
 * to read from its copy of it, within the bound. */
static int CopiesOwed(void) {
  const int owed = AnyCopy(Owed, 0);
  if (owed && (int32_t)(GetTimeInMillis() - gOwedUntil) < 0) return 1;
  if (owed) EachCopy(ClearOwed, 0);
  return 0;
}

/* The held change goes on: its request is read again. */
static void ReleaseHold(void) {
  ClientPtr client = gHeldChanger;
  if (!client) return;
  gHeldChanger = NULL;
  if (gHoldTimer) xnestRemoveTimer(gHoldTimer);
  gHoldTimer = NULL;
  if (!client->clientGone) AttendClient(client);
}

static void ReleaseHoldIfSettled(void) {
  if (gHeldChanger && !CopiesOwed()) ReleaseHold();
}

static void HoldBoundReached(void* data, xnestTimer* t) {
  (void)data, (void)t;
  gHoldTimer = NULL; /* freed by the queue after this */
  EachCopy(ClearOwed, 0);
  ReleaseHold();
}

static void HeldChangerGone(CallbackListPtr* list, void* data, void* call) {
  NewClientInfoRec* info = call;
  (void)list, (void)data;
  if (info && info->client == gHeldChanger && info->client->clientState == ClientStateGone) {
    gHeldChanger = NULL;
    if (gHoldTimer) xnestRemoveTimer(gHoldTimer);
    gHoldTimer = NULL;
  }
}

/* A client that hears of key changes keeps its copy until the notice of this
 * one, which brings the next: its reads until then are of the keymap its keys
 * so far were typed with. Any other's reads, and the changer's, go to the real
 * server. */
static void NoteOwed(KSLeanExtensionClientData* cd, int changer) {
  /* The changer's next read has its change at once, as on one server (and it
   * could not read while held). */
  if (!(cd->xkbMapDetails & XkbKeySymsMask) || cd->client->index == changer)
    DropReplies(cd->xkbKeymap);
  else if (cd->xkbKeymap->readsAfterNotice)
    cd->xkbKeymap->owed = 1;
}

void KSLeanXkbKeymap_IndicateOwnKeymapChange(ClientPtr changer) {
  gKeyboardChangedOnMain = 1;
  gOwedUntil = GetTimeInMillis() + KSXKBKEYMAP_HOLD_MSECS;
  EachCopy(NoteOwed, changer->index);
  /* Its notices are what the next change may wait for. */
  xnestForceFlushIfAppropriate();
}

int KSLeanXkbKeymap_HoldKeymapChange(ClientPtr client) {
  KvError err = NULL;
  /* One held at a time: a second changer is not held behind the first. */
  if (gHeldChanger || !CopiesOwed()) return 0;
  if (gHoldCallbackGeneration != serverGeneration) {
    if (!AddCallback(&ClientStateCallback, HeldChangerGone, NULL)) return 0;
    gHoldCallbackGeneration = serverGeneration;
  }
  gHoldTimer = xnestAddRelTimer((int64_t)(int32_t)(gOwedUntil - GetTimeInMillis()) * 1000, HoldBoundReached, NULL,
                                &err);
  KSDDX_ReportAndReleaseError("KSLeanXkbKeymap_HoldKeymapChange", &err);
  if (!gHoldTimer) return 0;
  gHeldChanger = client;
  IgnoreClient(client);
  return 1;
}

/* The reads a notice of the watch tells of (a new keyboard: all) go. */
static void DropReadsOf(KSLeanExtensionClientData* cd, int xkb_type) {
  KSLeanXkbKeymap* k = cd->xkbKeymap;
  size_t n;
  int i;
  for (i = 0; i < k->count; i++)
    for (n = 0; n < sizeof kReadKinds / sizeof kReadKinds[0]; n++)
      if (kReadKinds[n].minor == k->reads[i].request[1] &&
          (xkb_type == XkbNewKeyboardNotify || kReadKinds[n].notice == xkb_type)) {
        free(k->reads[i].reply);
        k->reads[i].reply = NULL;
      }
}

static void WatchNotice(int xkb_type) { EachCopy(DropReadsOf, xkb_type); }

static void WatchLost(void* data) {
  (void)data;
  gWatchGone = 1;
}

static void WatchReadable(int fd, void* data, xnestFdHandler* h) {
  (void)fd, (void)data, (void)h;
  if (gWatch && !gWatchGone) KSLeanNative_TakeXkbWatch(gWatch, WatchNotice);
  if (gWatchGone && gWatchHandler) {
    /* Every read it watched goes to the real server from now on. */
    WatchNotice(XkbNewKeyboardNotify);
    xnestRemoveInput(gWatchHandler);
    gWatchHandler = NULL;
  }
}

/* The watch, opened at the first need; 1 when it is there and has told
 * everything that came before now. */
static int WatchIsCurrent(void) {
  KvError err = NULL;
  if (gWatchGone) return 0;
  if (!gWatch) {
    gWatch = KSLeanNative_OpenXkbWatch(xnestDisplayName, WatchLost, NULL);
    if (!gWatch) return gWatchGone = 1, 0;
    gWatchHandler = xnestAddInput(KSLeanNative_Fd(gWatch), WatchReadable, NULL, &err);
    KSDDX_ReportAndReleaseError("KSLeanXkbKeymap: watch", &err);
    if (!gWatchHandler) return gWatchGone = 1, 0;
  }
  KSLeanNative_TakeXkbWatch(gWatch, WatchNotice);
  return !gWatchGone;
}

void KSLeanXKB_IndicateKeyboardChangeOnMain(void) {
  gKeyboardChangedOnMain = 1;
  DropAll();
}

/* Requests that change nothing of a keymap or its controls. */
static int ChangesNothing(int minor) {
  switch (minor) {
    case X_kbUseExtension: case X_kbSelectEvents: case X_kbBell: case X_kbGetState:
    case X_kbLatchLockState: case X_kbGetControls: case X_kbGetMap: case X_kbGetCompatMap:
    case X_kbGetIndicatorState: case X_kbGetIndicatorMap: case X_kbGetNamedIndicator:
    case X_kbGetNames: case X_kbGetGeometry: case X_kbPerClientFlags: case X_kbListComponents:
    case X_kbGetDeviceInfo:
      return 1;
    default:
      return 0;
  }
}

int KSLeanXkbKeymap_NeedsMainConnectionFirst(const uint8_t* req) {
  switch (req[1]) {
    case X_kbGetControls: case X_kbGetMap: case X_kbGetCompatMap: case X_kbGetIndicatorMap:
    case X_kbGetNames:
      if (!gKeyboardChangedOnMain) return 0;
      gKeyboardChangedOnMain = 0; /* the sync that follows brings it there */
      return 1;
    default:
      return 1;
  }
}

void KSLeanXkbKeymap_NoteSelection(KSLeanExtensionClientData* cd, unsigned affect, unsigned affect_map,
                                   unsigned map, int core) {
  unsigned heard;
  /* As the real server keeps it: one mask per client, whatever the device. */
  if (!(affect & XkbMapNotifyMask) || !affect_map) return;
  heard = (cd->xkbMapDetails & ~affect_map) | (affect_map & map);
  /* On another device the real server may refuse the selection: only what it
   * takes away is believed. */
  cd->xkbMapDetails = core ? heard : cd->xkbMapDetails & heard;
}

/* Keeps the real server's reply in the copy; nothing goes to the client. */
static int StoreReply(KSLeanExtensionClientData* cd, uint8_t* reply, size_t bytes, const uint8_t* word,
                      void* data, KvError* err) {
  KSXkbRead* read = data;
  (void)cd, (void)word, (void)err;
  if (!reply || reply[0] != X_Reply) return 2;
  free(read->reply);
  read->reply = malloc(bytes);
  if (read->reply) memcpy(read->reply, reply, bytes);
  read->replyBytes = read->reply ? bytes : 0;
  return 2;
}

/* Tests make the copy reach the real server late, as on a loaded machine:
 * KREL_TEST_KEYMAP_COPY_DELAY_MSECS, read once. */
static void DelayCopyForTests(void) {
  static int msecs = -1;
  if (msecs < 0) msecs = KSTestKnob_Msecs("KREL_TEST_KEYMAP_COPY_DELAY_MSECS", 0, 10000);
  if (msecs) usleep((useconds_t)msecs * 1000);
}

/* The copy, taken now on the own connection: it comes after everything the
 * real server had sent there when it began, events included, and those events
 * need no copy of their own; a notice that comes while it is taken brings the
 * next one. Without one (requests of the client still to be answered, or a
 * failure) the reads go to the real server. */
static void TakeCopy(KSLeanExtensionClientData* cd) {
  KSLeanXkbKeymap* k = cd->xkbKeymap;
  KSClientPrivate* priv = KSClient_GetPrivate(cd->client);
  int i, complete = 1;
  DropCurrent(k);
  k->wanted = 0;
  if (!priv || !priv->display || priv->lost || priv->busy || priv->firstPending) return;
  DelayCopyForTests();
  priv->busy++;
  KSLeanNative_EventsQueuedAfterReading(priv->display);
  priv->busy--;
  if (priv->lost) return;
  priv->queuedBeforeKeymapCopy = KSLeanNative_EventsQueued(priv->display);
  gTakingCopy++;
  for (i = 0; i < k->count; i++) {
    KvError err = NULL;
    uint8_t* request = malloc(k->reads[i].requestBytes);
    int failed = !request;
    if (request) {
      memcpy(request, k->reads[i].request, k->reads[i].requestBytes);
      failed = KSLeanProxy_SendToNativeEx(cd, request, StoreReply, &k->reads[i], 1, &err) != 0;
      free(request);
    }
    KSDDX_ReportAndReleaseError("KSLeanXkbKeymap: TakeCopy", &err);
    if (failed) break;
  }
  if (i == k->count) KSClient_SyncOwnConnection(cd->client);
  gTakingCopy--;
  if (i < k->count || priv->lost) return;
  for (i = 0; i < k->count; i++) complete &= k->reads[i].reply != NULL;
  /* A notice delivered on the way is newer than part of it. */
  k->valid = complete && !k->wanted;
  if (k->valid && k->owed) k->owed = 2;
}

static void TakeNewKeyboardCopy(KSLeanExtensionClientData* cd, int arg) {
  (void)arg;
  EndBatch(cd->xkbKeymap);
  cd->xkbKeymap->noticePending = 1;
  TakeCopy(cd);
}

void KSLeanXkbKeymap_IndicateNewKeyboard(void) { EachCopy(TakeNewKeyboardCopy, 0); }

/* The same notice of the real server but for the sequence number. */
static int SameNotice(const uint8_t* a, const uint8_t* b) {
  return a[0] == b[0] && a[1] == b[1] && !memcmp(a + 4, b + 4, 28);
}

/* Whether every read of the copy is of the core keyboard. */
static int OnlyCoreKeyboard(const KSLeanXkbKeymap* k) {
  const int core = KSKeymapSnapshot_CoreKeyboard();
  int i;
  for (i = 0; i < k->count; i++) {
    const uint16_t device = KSWire_Card16(k->reads[i].request + 4, 0);
    if (!core || (device != XkbUseCoreKbd && device != core)) return 0;
  }
  return 1;
}

/* The snapshot of the keymap the notice tells of becomes the client's copy,
 * as KSKeymapSnapshot_Take: 1 when it was exact and had every read of the
 * map (the other reads go to the real server), 0 when there is none, -1 when
 * it may still come. */
static int TakeSnapshot(KSLeanXkbKeymap* k, const uint8_t* notice, int skip, int wait_msecs) {
  const uint8_t* requests[KSXKBKEYMAP_READS];
  size_t requestBytes[KSXKBKEYMAP_READS], replyBytes[KSXKBKEYMAP_READS];
  uint8_t* replies[KSXKBKEYMAP_READS];
  int i, taken;
  for (i = 0; i < k->count; i++) {
    requests[i] = k->reads[i].request;
    requestBytes[i] = k->reads[i].requestBytes;
  }
  taken = KSKeymapSnapshot_Take(notice, skip, wait_msecs, &k->snapshot, (size_t)k->count, requests, requestBytes,
                                replies, replyBytes);
  if (taken != 1) return taken;
  DropCurrent(k);
  for (i = 0; i < k->count; i++) {
    k->reads[i].reply = replies[i];
    k->reads[i].replyBytes = replyBytes[i];
  }
  k->valid = 1;
  k->wanted = 0;
  if (k->owed) k->owed = 2;
  return 1;
}

/* The real server's next change of keys, on the main connection: whether the
 * client (keyboard: the notice's device) has still to read the map at its
 * last notice of the core keyboard, keys typed with that map having gone to
 * it since. */
static int OwesReadAtNotice(const KSLeanExtensionClientData* cd, int keyboard) {
  const KSLeanXkbKeymap* k = cd->xkbKeymap;
  if (keyboard != cd->xkbCoreKeyboard || !(cd->xkbMapDetails & XkbKeySymsMask) || !k->readsAfterNotice ||
      !k->keysSinceNotice)
    return 0;
  return k->noticeUnread || (k->batchReads && GetTimeInMillis() - k->lastRead < KSXKBKEYMAP_QUIET_MSECS);
}

/* A client that did not read in time is not waited for again until it reads
 * from a copy once more. */
static void StopWaitingForRead(KSLeanExtensionClientData* cd, int keyboard) {
  if (OwesReadAtNotice(cd, keyboard)) cd->xkbKeymap->readsAfterNotice = 0;
}

static int gMainWaiting;
static CARD32 gMainWaitUntil;
static xnestTimer *gMainWaitTimer, *gQuietTimer;

static void MainWaitBoundReached(void* data, xnestTimer* t) {
  (void)data, (void)t;
  /* Freed by the queue after this; the loop's next pass takes the notice. */
  gMainWaitTimer = NULL;
}

/* The loop's next pass looks again whether the clients still read. */
static void QuietTimeReached(void* data, xnestTimer* t) {
  (void)data, (void)t;
  gQuietTimer = NULL;
}

static void EndMainWait(void) {
  gMainWaiting = 0;
  if (gMainWaitTimer) xnestRemoveTimer(gMainWaitTimer);
  if (gQuietTimer) xnestRemoveTimer(gQuietTimer);
  gMainWaitTimer = gQuietTimer = NULL;
}

int KSLeanXkbKeymap_MainWaitMsecs(void) {
  /* Tests on a loaded machine give their follower longer:
   * KREL_TEST_KEYMAP_READ_WAIT_MSECS, read once. */
  static int msecs = -1;
  if (msecs < 0) msecs = KSTestKnob_Msecs("KREL_TEST_KEYMAP_READ_WAIT_MSECS", KSXKBKEYMAP_HOLD_MSECS, 60000);
  return msecs;
}

int KSLeanXkbKeymap_MainNoticeWaits(const uint8_t* notice, int may_wait) {
  const int bound = KSLeanXkbKeymap_MainWaitMsecs();
  KvError err = NULL;
  CARD32 now;
  if (!may_wait || !AnyCopy(OwesReadAtNotice, notice[8])) {
    EndMainWait();
    return 0;
  }
  now = GetTimeInMillis();
  if (!gMainWaiting) {
    gMainWaiting = 1;
    gMainWaitUntil = now + (CARD32)bound;
    gMainWaitTimer = xnestAddRelTimer((int64_t)bound * 1000, MainWaitBoundReached, NULL, &err);
    KSDDX_ReportAndReleaseError("KSLeanXkbKeymap_MainNoticeWaits", &err);
  }
  if ((int32_t)(now - gMainWaitUntil) < 0) {
    if (!gQuietTimer) {
      gQuietTimer = xnestAddRelTimer((int64_t)KSXKBKEYMAP_QUIET_MSECS * 1000, QuietTimeReached, NULL, &err);
      KSDDX_ReportAndReleaseError("KSLeanXkbKeymap_MainNoticeWaits", &err);
    }
    return 1;
  }
  EachCopy(StopWaitingForRead, notice[8]);
  EndMainWait();
  return 0;
}

void KSLeanXkbKeymap_IndicateKeysWritten(ClientPtr client) {
  KSClientPrivate* priv = KSClient_GetPrivate(client);
  KSLeanExtensionClientData* cd;
  for (cd = priv ? priv->extensions : NULL; cd; cd = cd->next)
    if (cd->xkbKeymap) cd->xkbKeymap->keysSinceNotice = 1;
}

/* The client is reading the map at its last notice when the next comes: the
 * rest of those reads are of the copy they began with. */
static void KeepForBatch(KSLeanXkbKeymap* k) {
  int i;
  for (i = 0; i < k->count; i++)
    if (k->reads[i].request[1] == X_kbGetMap && k->reads[i].reply) {
      k->heldReply[i] = k->reads[i].reply;
      k->heldBytes[i] = k->reads[i].replyBytes;
      k->reads[i].reply = NULL;
    }
}

void KSLeanXkbKeymap_IndicateMapNotify(KSLeanExtensionClientData* cd, const uint8_t* notice) {
  KSClientPrivate* priv = KSClient_GetPrivate(cd->client);
  KSLeanXkbKeymap* k = cd->xkbKeymap;
  int skip = 0;
  if (!k || !k->count || !priv) return;
  /* Queued before the copy began: the copy has that change already. */
  if (priv->takingEventCoveredByCopy) return;
  /* Another keyboard's notice (the real server sends those of every device
   * to a client that selected them) changes nothing of a copy of the core
   * keyboard's. */
  if ((k->valid || k->awaiting) && notice[8] != KSKeymapSnapshot_CoreKeyboard() && OnlyCoreKeyboard(k)) return;
  if (notice[8] == cd->xkbCoreKeyboard) {
    k->noticeUnread = 1;
    k->keysSinceNotice = 0;
    if (k->batchReads && !Held(k) && k->valid) KeepForBatch(k);
    k->noticePending = 1;
  }
  /* The snapshot of a notice before, not read from, still counts: its
   * version goes before this notice's. */
  if (k->awaiting && TakeSnapshot(k, k->awaited, k->awaitedSkip, 0) == -1 && SameNotice(k->awaited, notice))
    skip = k->awaitedSkip + 1;
  /* Until the new copy, the client's reads go to the real server. */
  DropCurrent(k);
  switch (TakeSnapshot(k, notice, skip, 0)) {
    case 1:
      return;
    case -1:
      /* The loop does not wait for the thread here: the client's read, which
       * comes later, does. */
      memcpy(k->awaited, notice, sizeof k->awaited);
      k->awaiting = 1;
      k->awaitedSkip = skip;
      return;
    default:
      k->wanted = 1;
  }
}

void KSLeanXkbKeymap_TakeWantedCopies(ClientPtr client) {
  KSClientPrivate* priv = client ? KSClient_GetPrivate(client) : NULL;
  KSLeanExtensionClientData* cd;
  int pass;
  if (!priv || gTakingCopy) return;
  /* Once more for a notice that came during a copy; a flood waits for the
   * next turn. */
  for (pass = 0; pass < 2; pass++)
    for (cd = priv->extensions; cd; cd = cd->next)
      if (cd->xkbKeymap && cd->xkbKeymap->wanted) TakeCopy(cd);
}

/* A copy still waiting for the snapshot of its notice is settled now: the
 * snapshot, waited for (all clients await the same one, so one bound for
 * all: until, GetTimeInMillis), or else a copy taken at once. */
static void SettleAwaited(KSLeanExtensionClientData* cd, int until) {
  KSLeanXkbKeymap* k = cd->xkbKeymap;
  const int32_t left = (int32_t)((CARD32)until - GetTimeInMillis());
  if (!k->awaiting || TakeSnapshot(k, k->awaited, k->awaitedSkip, left > 0 ? left : 0) == 1) return;
  TakeCopy(cd);
}

void KSLeanXkbKeymap_SettleAwaitedCopies(void) {
  if (gTakingCopy) return;
  EachCopy(SettleAwaited, (int)(GetTimeInMillis() + KSXKBKEYMAP_SNAPSHOT_WAIT_MSECS));
}

static const KSXkbReadKind* ReadKind(const uint8_t* req, size_t bytes) {
  size_t n;
  for (n = 0; n < sizeof kReadKinds / sizeof kReadKinds[0]; n++)
    if (kReadKinds[n].minor == req[1]) return kReadKinds[n].bytes == bytes ? &kReadKinds[n] : NULL;
  return NULL;
}

/* req: with its padding cleared. */
static KSXkbRead* FindOrAddRead(KSLeanExtensionClientData* cd, const uint8_t* req, size_t bytes) {
  KSLeanXkbKeymap* k = cd->xkbKeymap;
  KSXkbRead* read;
  uint8_t* copy;
  int i;
  if (!k) {
    if (!(k = cd->xkbKeymap = calloc(1, sizeof *k))) return NULL;
    /* Until it lets a change wait in vain. */
    k->readsAfterNotice = 1;
  }
  if ((i = FindRead(k, req, bytes)) >= 0) return &k->reads[i];
  /* A new read: kept for the next copy, answered by the real server now. */
  if (!(copy = malloc(bytes))) return NULL;
  memcpy(copy, req, bytes);
  if (k->count < KSXKBKEYMAP_READS) {
    read = &k->reads[k->count++];
  } else {
    read = &k->reads[k->next];
    DropHeld(k, k->next);
    k->batchReads &= ~(1u << k->next);
    k->next = (k->next + 1) % KSXKBKEYMAP_READS;
    free(read->request);
    free(read->reply);
  }
  read->request = copy;
  read->requestBytes = bytes;
  read->reply = NULL;
  read->replyBytes = 0;
  /* From the next change on, its snapshot has this read too. */
  if (KSKeymapSnapshot_Start(xnestDisplayName)) KSKeymapSnapshot_AddRead(copy, bytes);
  return NULL;
}

/* The parts a read of the map asks for, whole or in part (host order). */
static unsigned MapParts(const uint8_t* req) {
  return KSWire_Card16(req + KSXKBKEYMAP_GETMAP_FULL, 0) | KSWire_Card16(req + KSXKBKEYMAP_GETMAP_PARTIAL, 0);
}

/* Whether the client's reads since they began asked for these parts already:
 * a read of the same parts again (of other keys, as Xlib reads the keys a
 * notice names) is of a later notice. */
static int PartsReadAlready(const KSLeanXkbKeymap* k, unsigned parts) {
  int j;
  for (j = 0; j < k->count; j++)
    if ((k->batchReads & (1u << j)) && MapParts(k->reads[j].request) == parts) return 1;
  return 0;
}

/* A read of the map: one of those the client makes at its last notice, or
 * the first of its reads at a later one, which has come to its last notice:
 * the real server's next change may go on (KSLeanXkbKeymap_MainNoticeWaits).
 * Returns the reply kept for it from the copy its reads began with, or null. */
static const uint8_t* NoteMapRead(KSLeanXkbKeymap* k, const uint8_t* req, size_t bytes, size_t* reply_bytes) {
  const CARD32 now = GetTimeInMillis();
  const int i = FindRead(k, req, bytes);
  if (i < 0) return NULL;
  /* Reads long after are not of that notice. */
  if (Held(k) && now - k->batchBegan >= KSXKBKEYMAP_HOLD_MSECS) EndBatch(k);
  if (k->heldReply[i] && !PartsReadAlready(k, MapParts(req))) {
    k->batchReads |= 1u << i;
    *reply_bytes = k->heldBytes[i];
    return k->heldReply[i];
  }
  if (k->noticePending) {
    EndBatch(k);
    k->noticePending = 0;
    k->batchBegan = now;
    k->noticeUnread = 0;
    k->batchReads = 1u << i;
  } else if (k->batchReads) {
    k->batchReads |= 1u << i;
  }
  return NULL;
}

int KSLeanXkbKeymap_Answer(KSLeanExtensionClientData* cd, const uint8_t* req, const uint8_t* end,
                           KSLeanReplyHandler handler) {
  KSClientPrivate* priv = KSClient_GetPrivate(cd->client);
  size_t bytes = (size_t)(end - req);
  const KSXkbReadKind* kind;
  uint8_t normal[32];
  unsigned parts;
  KSXkbRead* read;
  const uint8_t *held, *from;
  size_t heldBytes = 0, fromBytes;
  uint8_t* reply;
  uint16_t seq;
  KvError err = NULL;
  int mode;
  if (bytes < 4) return 0;
  if (!ChangesNothing(req[1])) {
    DropAll();
    return 0;
  }
  if (!(kind = ReadKind(req, bytes))) return 0;
  if (kind->minor == X_kbGetMap) {
    parts = MapParts(req);
    if (!parts || (parts & ~cd->xkbMapDetails)) {
      if (cd->xkbKeymap) cd->xkbKeymap->noticeUnread = 0;
      return 0;
    }
  } else if (cd->xkbMapDetails != KSXKBKEYMAP_ALL_MAP_PARTS || !WatchIsCurrent()) {
    /* A change of the map may change these too. */
    return 0;
  }
  memcpy(normal, req, bytes);
  memset(normal + kind->padAt, 0, kind->padBytes);
  read = FindOrAddRead(cd, normal, bytes);
  if (cd->xkbKeymap) cd->xkbKeymap->lastRead = GetTimeInMillis();
  held = kind->minor == X_kbGetMap && cd->xkbKeymap ? NoteMapRead(cd->xkbKeymap, normal, bytes, &heldBytes) : NULL;
  /* The snapshot of the client's last notice, now that it is needed. Without
   * it the copy is taken at the client's next turn. */
  if (cd->xkbKeymap && cd->xkbKeymap->awaiting &&
      TakeSnapshot(cd->xkbKeymap, cd->xkbKeymap->awaited, cd->xkbKeymap->awaitedSkip,
                   KSXKBKEYMAP_SNAPSHOT_WAIT_MSECS) != 1) {
    cd->xkbKeymap->awaiting = 0;
    cd->xkbKeymap->wanted = 1;
  }
  /* Replies go out in the order of the requests. */
  if (!priv || priv->firstPending || !read) return 0;
  if (held) {
    from = held;
    fromBytes = heldBytes;
  } else if (cd->xkbKeymap->valid && read->reply) {
    from = read->reply;
    fromBytes = read->replyBytes;
  } else {
    return 0;
  }
  if (!(reply = malloc(fromBytes))) return 0;
  memcpy(reply, from, fromBytes);
  seq = (uint16_t)cd->client->sequence;
  memcpy(reply + 2, &seq, 2);
  mode = handler(cd, reply, fromBytes, req, NULL, &err);
  KSDDX_ReportAndReleaseError("KSLeanXkbKeymap_Answer", &err);
  KSLeanProxy_SendReply(cd->client, mode, reply, (int)fromBytes);
  free(reply);
  cd->xkbKeymap->readsAfterNotice = 1;
  if (!held && cd->xkbKeymap->owed == 2) {
    cd->xkbKeymap->owed = 0;
    ReleaseHoldIfSettled();
  }
  return 1;
}
