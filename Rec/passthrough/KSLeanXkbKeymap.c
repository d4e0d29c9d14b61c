/* A client that re-reads the keymap at a change's notice must get the keymap
 * of that change, the one its next key events are typed with. Through the
 * pass-through each read is a round trip to the real server, which by then
 * may have the next change already: xdotool maps a character onto a spare key,
 * presses it and maps the key back within a few milliseconds, and a client
 * that reads after the change back gets a key without the character. So once
 * a MapNotify has gone to a client (with the notices queued beside it: a
 * burst costs one copy), the proxy reads the keymap parts the client read
 * before (its own requests, byte for byte) on the client's own connection,
 * and answers the client's same reads from that copy until the next change
 * the client hears of. Everything else the client asks goes to the real
 * server as before. KSKeymapPaths.h tells how this meets the other paths.
 *
 * Only a client that hears of changes to the keymap parts it reads gets its
 * reads answered so: every such change comes to it with a MapNotify, after
 * which the copy is taken again. The rest of a keymap (names, compatibility
 * map, indicator maps, controls) changes with notices a client need not have
 * selected (Qt selects none of them): a connection of the proxy's own hears
 * of them all, and each drops those reads from every copy, the watch read
 * before each answer. A new keyboard, which the proxy tells its clients of
 * itself, brings a new copy for each. A change made through the proxy drops
 * every copy: the reads then go to the real server, in order after it. */
#include <dix-config.h>

#include "Rec/passthrough/KSLeanXkbKeymap.h"
#include "Rec/passthrough/KSKeymapPaths.h"
#include "Rec/passthrough/KSLeanProxy.h"

#include <stdlib.h>
#include <string.h>

#include <X11/X.h>
#include <X11/Xproto.h>
#include <X11/extensions/XKB.h>
#include "dixstruct.h"

#include "Rec/proxy/Handlers.h"
#include "Rec/proxy/KSProxySeam.h"
#include "Rec/proxy/Report.h"

/* A toolkit reads each part once or twice for a keymap. */
#define KSXKBKEYMAP_READS 8
/* xkbGetMapReq: the parts asked for whole and in part, host order. */
#define KSXKBKEYMAP_GETMAP_FULL 6
#define KSXKBKEYMAP_GETMAP_PARTIAL 8
#define KSXKBKEYMAP_ALL_MAP_PARTS 0xff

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
};

/* Inside a copy: what it delivers on the way asks for no copy of its own. */
static int gTakingCopy;

/* A client changed the keyboard through the proxy's main connection. */
static int gKeyboardChangedOnMain;

/* The watch: open, or given up for good (broken, or not to be had). */
static KSNativeDisplay* gWatch;
static xnestFdHandler* gWatchHandler;
static int gWatchGone;

static uint16_t Host16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

static void DropReplies(KSLeanXkbKeymap* k) {
  int i;
  for (i = 0; i < k->count; i++) {
    free(k->reads[i].reply);
    k->reads[i].reply = NULL;
  }
  k->valid = 0;
}

void KSLeanXkbKeymap_Free(KSLeanExtensionClientData* cd) {
  KSLeanXkbKeymap* k = cd->xkbKeymap;
  int i;
  if (!k) return;
  for (i = 0; i < k->count; i++) {
    free(k->reads[i].request);
    free(k->reads[i].reply);
  }
  free(k);
  cd->xkbKeymap = NULL;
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

/* The copy, taken now on the own connection: it comes after everything the
 * real server had sent there when it began, events included, and those events
 * need no copy of their own; a notice that comes while it is taken brings the
 * next one. Without one (requests of the client still to be answered, or a
 * failure) the reads go to the real server. */
static void TakeCopy(KSLeanExtensionClientData* cd) {
  KSLeanXkbKeymap* k = cd->xkbKeymap;
  KSClientPrivate* priv = KSClient_GetPrivate(cd->client);
  int i, complete = 1;
  DropReplies(k);
  k->wanted = 0;
  if (!priv || !priv->display || priv->lost || priv->busy || priv->firstPending) return;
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
}

static void TakeCopyOf(KSLeanExtensionClientData* cd, int arg) {
  (void)arg;
  TakeCopy(cd);
}

void KSLeanXkbKeymap_IndicateNewKeyboard(void) { EachCopy(TakeCopyOf, 0); }

void KSLeanXkbKeymap_IndicateMapNotify(KSLeanExtensionClientData* cd) {
  KSClientPrivate* priv = KSClient_GetPrivate(cd->client);
  if (!cd->xkbKeymap || !cd->xkbKeymap->count || !priv) return;
  /* Queued before the copy began: the copy has that change already. */
  if (priv->takingEventCoveredByCopy) return;
  /* Until the new copy, the client's reads go to the real server. */
  DropReplies(cd->xkbKeymap);
  cd->xkbKeymap->wanted = 1;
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
  if (!k && !(k = cd->xkbKeymap = calloc(1, sizeof *k))) return NULL;
  for (i = 0; i < k->count; i++)
    if (k->reads[i].requestBytes == bytes && !memcmp(k->reads[i].request + 1, req + 1, bytes - 1))
      return &k->reads[i];
  /* A new read: kept for the next copy, answered by the real server now. */
  if (!(copy = malloc(bytes))) return NULL;
  memcpy(copy, req, bytes);
  if (k->count < KSXKBKEYMAP_READS) {
    read = &k->reads[k->count++];
  } else {
    read = &k->reads[k->next];
    k->next = (k->next + 1) % KSXKBKEYMAP_READS;
    free(read->request);
    free(read->reply);
  }
  read->request = copy;
  read->requestBytes = bytes;
  read->reply = NULL;
  read->replyBytes = 0;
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
    parts = Host16(req + KSXKBKEYMAP_GETMAP_FULL) | Host16(req + KSXKBKEYMAP_GETMAP_PARTIAL);
    if (!parts || (parts & ~cd->xkbMapDetails)) return 0;
  } else if (cd->xkbMapDetails != KSXKBKEYMAP_ALL_MAP_PARTS || !WatchIsCurrent()) {
    /* A change of the map may change these too. */
    return 0;
  }
  memcpy(normal, req, bytes);
  memset(normal + kind->padAt, 0, kind->padBytes);
  read = FindOrAddRead(cd, normal, bytes);
  /* Replies go out in the order of the requests. */
  if (!read || !cd->xkbKeymap->valid || !read->reply || !priv || priv->firstPending) return 0;
  if (!(reply = malloc(read->replyBytes))) return 0;
  memcpy(reply, read->reply, read->replyBytes);
  seq = (uint16_t)cd->client->sequence;
  memcpy(reply + 2, &seq, 2);
  mode = handler(cd, reply, read->replyBytes, req, NULL, &err);
  KSDDX_ReportAndReleaseError("KSLeanXkbKeymap_Answer", &err);
  KSLeanProxy_SendReply(cd->client, mode, reply, (int)read->replyBytes);
  free(reply);
  return 1;
}
