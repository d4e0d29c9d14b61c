/* A keymap read must give the keymap of the change whose notice the client
 * read it at. The proxy's main loop reads at a client's turn, which on a loaded
 * machine comes after the real server has taken the typist's next change
 * (xdotool maps each character onto a spare key, presses it, and maps the key
 * anew a few tens of milliseconds later). So a thread with a connection of its
 * own hears of every change of the core keyboard's map (XKB MapNotify) and at
 * once sends the keymap reads the proxy's clients make (the same bytes), and
 * keeps the replies as a version of the keymap, labelled with the notice. The
 * real server builds a MapNotify once and sends it to every connection that
 * selected it with only the sequence number its own, so the notice a client is
 * sent names the version that is its keymap. A version whose reads were
 * answered after a later notice was made is inexact: it is never handed out.
 *
 * The thread touches nothing of the X server: its own connection (XCB, which
 * is safe between threads) and, under gLock, the reads and the versions. It
 * takes no signals, and a forked child forgets it. */
#include "Rec/passthrough/KSKeymapSnapshot.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <X11/extensions/XKB.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include "Rec/passthrough/KSTestKnob.h"
#include "Rec/passthrough/KSWireFields.h"

/* The distinct reads copied at each change, and the versions kept. */
#define KSSNAP_READS 32
#define KSSNAP_VERSIONS 32
#define KSSNAP_USE_CORE_KBD 0x100
/* A version whose reads wait longer (the real server grabbed by another
 * client) is not waited for again. */
#define KSSNAP_PENDING_MSECS 100

typedef struct {
  uint8_t* bytes;
  size_t size;
} KSSnapBytes;

enum { kPending, kExact, kInexact };

typedef struct {
  uint64_t serial; /* 0: an empty slot */
  uint8_t notice[32];
  int state;
  struct timespec begun; /* CLOCK_MONOTONIC */
  int count;
  KSSnapBytes reads[KSSNAP_READS], replies[KSSNAP_READS];
} KSSnapVersion;

static pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t gChanged;
static KSSnapBytes gReads[KSSNAP_READS];
static int gReadCount;
static KSSnapVersion gVersions[KSSNAP_VERSIONS];
static uint64_t gSerial;
/* The time of the newest MapNotify the thread was told of. */
static uint32_t gNewestTime;
static int gHaveNewest;
static int gRunning;

/* The thread's own; only the thread reads and writes on the connection once
 * it runs. */
static xcb_connection_t* gConn;
static pthread_t gThread;
static int gThreadStarted, gTried;
/* Tests make the thread late, as on a loaded machine:
 * KREL_TEST_KEYMAP_SNAPSHOT_DELAY_MSECS, read before it runs. */
static int gTestDelayMsecs;
static uint8_t gXkbMajor, gXkbEvent, gCoreDevice;

static void FreeBytes(KSSnapBytes* b) {
  free(b->bytes);
  b->bytes = NULL;
  b->size = 0;
}

static int CopyBytes(KSSnapBytes* to, const uint8_t* bytes, size_t size) {
  to->bytes = malloc(size ? size : 1);
  to->size = to->bytes ? size : 0;
  if (to->bytes) memcpy(to->bytes, bytes, size);
  return to->bytes != NULL;
}

static void FreeVersion(KSSnapVersion* v) {
  int i;
  for (i = 0; i < v->count; i++) {
    FreeBytes(&v->reads[i]);
    FreeBytes(&v->replies[i]);
  }
  v->count = 0;
  v->serial = 0;
}

/* One request in host order, its length field already right; returns its
 * sequence number, 0 when the connection is broken. */
static uint64_t Send(const uint8_t* request, size_t bytes, int is_void) {
  struct iovec vec[3];
  xcb_protocol_request_t req = {1, NULL, gXkbMajor, (uint8_t)is_void};
  vec[2].iov_base = (void*)request;
  vec[2].iov_len = bytes;
  /* A core-like request: XCB puts the major opcode and the length in and
   * leaves the minor one as it is. */
  return xcb_send_request64(gConn, 0, vec + 2, &req);
}

/* The reply to a request sent, whole (32 bytes and its length), or null. */
static uint8_t* Reply(uint64_t seq, size_t* bytes) {
  xcb_generic_error_t* error = NULL;
  uint8_t* reply = xcb_wait_for_reply64(gConn, seq, &error);
  free(error);
  if (reply) *bytes = 32 + (size_t)KSWire_Card32(reply + 4, 0) * 4;
  return reply;
}

/* Events taken off the connection while replies were waited for, handled
 * after. */
static xcb_generic_event_t** gLater;
static size_t gLaterCount, gLaterHead, gLaterRoom;

static int KeepForLater(xcb_generic_event_t* ev) {
  if (gLaterCount == gLaterRoom) {
    size_t room = gLaterRoom ? 2 * gLaterRoom : 16;
    xcb_generic_event_t** grown;
    if (gLaterHead) {
      memmove(gLater, gLater + gLaterHead, (gLaterCount - gLaterHead) * sizeof *gLater);
      gLaterCount -= gLaterHead;
      gLaterHead = 0;
    }
    if (gLaterCount == gLaterRoom) {
      if (!(grown = realloc(gLater, room * sizeof *grown))) return 0;
      gLater = grown;
      gLaterRoom = room;
    }
  }
  gLater[gLaterCount++] = ev;
  return 1;
}

static xcb_generic_event_t* NextEvent(void) {
  if (gLaterHead < gLaterCount) {
    xcb_generic_event_t* ev = gLater[gLaterHead++];
    if (gLaterHead == gLaterCount) gLaterHead = gLaterCount = 0;
    return ev;
  }
  return xcb_wait_for_event(gConn);
}

/* An XKB notice of the core keyboard (of that XKB type; any: -1). The real
 * server sends those of the other keyboards too: a client's selection holds
 * for every device. */
static int IsXkbNotice(const xcb_generic_event_t* ev, int xkb_type) {
  const uint8_t* raw = (const uint8_t*)ev;
  return (ev->response_type & 0x7f) == gXkbEvent && (xkb_type < 0 || raw[1] == xkb_type) && raw[8] == gCoreDevice;
}

/* The reads sent at once, the replies kept with the notice. */
static void TakeVersion(const xcb_generic_event_t* notice) {
  KSSnapVersion* v;
  uint64_t seqs[KSSNAP_READS], last = 0;
  uint8_t* replies[KSSNAP_READS];
  size_t replyBytes[KSSNAP_READS];
  xcb_generic_event_t* ev;
  int i, n, state = kExact;

  pthread_mutex_lock(&gLock);
  v = &gVersions[gSerial % KSSNAP_VERSIONS];
  FreeVersion(v);
  for (i = 0; i < gReadCount; i++)
    if (CopyBytes(&v->reads[v->count], gReads[i].bytes, gReads[i].size)) v->reads[v->count++].bytes[0] = gXkbMajor;
  v->serial = ++gSerial;
  memcpy(v->notice, notice, 32);
  v->state = kPending;
  clock_gettime(CLOCK_MONOTONIC, &v->begun);
  gNewestTime = KSWire_Card32(v->notice + 4, 0);
  gHaveNewest = 1;
  n = v->count;
  pthread_mutex_unlock(&gLock);

  /* Only this thread changes a slot's reads: they are read without the lock. */
  for (i = 0; i < n; i++) seqs[i] = last = Send(v->reads[i].bytes, v->reads[i].size, 0);
  xcb_flush(gConn);
  for (i = 0; i < n; i++) {
    replyBytes[i] = 0;
    replies[i] = seqs[i] ? Reply(seqs[i], &replyBytes[i]) : NULL;
  }
  /* A notice the real server made before it had answered the last read tells
   * of a change that some replies may have already. */
  while ((ev = xcb_poll_for_queued_event(gConn))) {
    if (IsXkbNotice(ev, -1) && n && (int32_t)(ev->full_sequence - (uint32_t)last) < 0) state = kInexact;
    if (!KeepForLater(ev)) free(ev);
  }

  pthread_mutex_lock(&gLock);
  for (i = 0; i < n; i++) {
    v->replies[i].bytes = replies[i];
    v->replies[i].size = replies[i] ? replyBytes[i] : 0;
  }
  v->state = state;
  pthread_cond_broadcast(&gChanged);
  pthread_mutex_unlock(&gLock);
}

static void* Run(void* arg) {
  xcb_generic_event_t* ev;
  (void)arg;
  while ((ev = NextEvent())) {
    if (IsXkbNotice(ev, XkbMapNotify)) {
      if (gTestDelayMsecs) usleep((useconds_t)gTestDelayMsecs * 1000);
      TakeVersion(ev);
    }
    free(ev);
  }
  pthread_mutex_lock(&gLock);
  gRunning = 0;
  pthread_cond_broadcast(&gChanged);
  pthread_mutex_unlock(&gLock);
  return NULL;
}

static void PrepareFork(void) { pthread_mutex_lock(&gLock); }
static void AfterForkInParent(void) { pthread_mutex_unlock(&gLock); }
/* The child has no thread; the connection is the parent's. */
static void AfterForkInChild(void) {
  gRunning = 0;
  gThreadStarted = 0;
  gConn = NULL;
  gTried = 1;
  pthread_mutex_unlock(&gLock);
}

/* The extension, the selection, and the core keyboard's id, on the
 * connection before the thread runs. */
static int SetUp(void) {
  const uint16_t all = XkbMapNotifyMask;
  uint8_t use[8] = {0, X_kbUseExtension, 2, 0}, select[16] = {0, X_kbSelectEvents, 4, 0};
  uint8_t getMap[28] = {0, X_kbGetMap, 7, 0};
  const uint16_t major = XkbMajorVersion, minor = XkbMinorVersion, core = KSSNAP_USE_CORE_KBD,
                 allParts = XkbAllMapComponentsMask;
  xcb_query_extension_reply_t* ext =
      xcb_query_extension_reply(gConn, xcb_query_extension(gConn, 9, "XKEYBOARD"), NULL);
  uint8_t* reply;
  size_t bytes = 0;
  int ok;
  if (!ext || !ext->present) return free(ext), 0;
  gXkbMajor = ext->major_opcode;
  gXkbEvent = ext->first_event;
  free(ext);
  memcpy(use + 4, &major, 2);
  memcpy(use + 6, &minor, 2);
  reply = Reply(Send(use, sizeof use, 0), &bytes);
  ok = reply && reply[1];
  free(reply);
  if (!ok) return 0;
  /* deviceSpec, affectWhich, clear, selectAll, affectMap, map */
  memcpy(select + 4, &core, 2);
  memcpy(select + 6, &all, 2);
  memcpy(select + 10, &all, 2);
  memcpy(select + 12, &allParts, 2);
  memcpy(select + 14, &allParts, 2);
  Send(select, sizeof select, 1);
  /* A read of no part: the device's id; the selection is made by then. */
  memcpy(getMap + 4, &core, 2);
  reply = Reply(Send(getMap, sizeof getMap, 0), &bytes);
  ok = reply && reply[0] == 1;
  if (ok) gCoreDevice = reply[1];
  free(reply);
  return ok;
}

int KSKeymapSnapshot_Start(const char* display_name) {
  static int atForkSet;
  pthread_condattr_t attr;
  sigset_t all, old;
  int started;
  if (gTried) {
    pthread_mutex_lock(&gLock);
    started = gRunning;
    pthread_mutex_unlock(&gLock);
    return started;
  }
  gTried = 1;
  gTestDelayMsecs = KSTestKnob_Msecs("KREL_TEST_KEYMAP_SNAPSHOT_DELAY_MSECS", 0, 10000);
  gConn = xcb_connect(display_name, NULL);
  if (xcb_connection_has_error(gConn) || !SetUp()) {
    xcb_disconnect(gConn);
    gConn = NULL;
    return 0;
  }
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&gChanged, &attr);
  pthread_condattr_destroy(&attr);
  if (!atForkSet) {
    pthread_atfork(PrepareFork, AfterForkInParent, AfterForkInChild);
    atexit(KSKeymapSnapshot_Stop);
    atForkSet = 1;
  }
  gRunning = 1;
  /* The thread takes no signal: the server's handlers run on its own thread. */
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  started = pthread_create(&gThread, NULL, Run, NULL) == 0;
  pthread_sigmask(SIG_SETMASK, &old, NULL);
  if (!started) {
    gRunning = 0;
    xcb_disconnect(gConn);
    gConn = NULL;
    return 0;
  }
  gThreadStarted = 1;
  return 1;
}

void KSKeymapSnapshot_Stop(void) {
  int i;
  if (!gThreadStarted) return;
  gThreadStarted = 0;
  /* The thread's wait for an event ends with the connection. */
  shutdown(xcb_get_file_descriptor(gConn), SHUT_RDWR);
  pthread_join(gThread, NULL);
  xcb_disconnect(gConn);
  gConn = NULL;
  pthread_mutex_lock(&gLock);
  for (i = 0; i < KSSNAP_VERSIONS; i++) FreeVersion(&gVersions[i]);
  for (i = 0; i < gReadCount; i++) FreeBytes(&gReads[i]);
  gReadCount = 0;
  pthread_mutex_unlock(&gLock);
  while (gLaterHead < gLaterCount) free(gLater[gLaterHead++]);
  free(gLater);
  gLater = NULL;
  gLaterHead = gLaterCount = gLaterRoom = 0;
}

void KSKeymapSnapshot_AddRead(const uint8_t* request, size_t bytes) {
  uint16_t device;
  int i;
  if (bytes < 8 || bytes > 64) return;
  device = KSWire_Card16(request + 4, 0);
  pthread_mutex_lock(&gLock);
  if (gRunning && request[1] == X_kbGetMap && (device == KSSNAP_USE_CORE_KBD || device == gCoreDevice) &&
      gReadCount < KSSNAP_READS) {
    for (i = 0; i < gReadCount; i++)
      if (gReads[i].size == bytes && !memcmp(gReads[i].bytes + 1, request + 1, bytes - 1)) break;
    if (i == gReadCount && CopyBytes(&gReads[gReadCount], request, bytes)) gReadCount++;
  }
  pthread_mutex_unlock(&gLock);
}

int KSKeymapSnapshot_CoreKeyboard(void) { return gThreadStarted ? gCoreDevice : 0; }

/* The same notice but for the connection's sequence number. */
static int SameNotice(const uint8_t* a, const uint8_t* b) {
  return a[0] == b[0] && a[1] == b[1] && !memcmp(a + 4, b + 4, 28);
}

/* The version of the notice after the one numbered after, the skip'th of
 * those with the same notice (the real server may make the same notice twice
 * within a millisecond). */
static KSSnapVersion* Find(const uint8_t* notice, uint64_t after, int skip) {
  KSSnapVersion* found = NULL;
  uint64_t from = after;
  int i;
  for (; skip >= 0; skip--, from = found->serial) {
    found = NULL;
    for (i = 0; i < KSSNAP_VERSIONS; i++) {
      KSSnapVersion* v = &gVersions[i];
      if (v->serial > from && (!found || v->serial < found->serial) && SameNotice(v->notice, notice)) found = v;
    }
    if (!found) return NULL;
  }
  return found;
}

static const KSSnapBytes* ReplyTo(const KSSnapVersion* v, const uint8_t* request, size_t bytes) {
  int i;
  for (i = 0; i < v->count; i++)
    if (v->reads[i].size == bytes && !memcmp(v->reads[i].bytes + 1, request + 1, bytes - 1))
      return v->replies[i].bytes ? &v->replies[i] : NULL;
  return NULL;
}

static struct timespec Later(struct timespec t, int msecs) {
  t.tv_sec += msecs / 1000;
  t.tv_nsec += (long)(msecs % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) t.tv_sec++, t.tv_nsec -= 1000000000L;
  return t;
}

static int Before(struct timespec a, struct timespec b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

/* The newest version, or null. */
static KSSnapVersion* Newest(void) {
  KSSnapVersion* v = gSerial ? &gVersions[(gSerial - 1) % KSSNAP_VERSIONS] : NULL;
  return v && v->serial == gSerial ? v : NULL;
}

int KSKeymapSnapshot_Take(const uint8_t* notice, int skip, int wait_msecs, uint64_t* serial, size_t count,
                          const uint8_t* const* requests, const size_t* request_bytes, uint8_t** replies,
                          size_t* reply_bytes) {
  struct timespec now, until;
  KSSnapVersion* v;
  size_t i;
  int result = 1;
  for (i = 0; i < count; i++) replies[i] = NULL, reply_bytes[i] = 0;
  if (!gThreadStarted || notice[8] != gCoreDevice) return 0;
  clock_gettime(CLOCK_MONOTONIC, &now);
  until = Later(now, wait_msecs);
  pthread_mutex_lock(&gLock);
  for (;;) {
    KSSnapVersion* newest = Newest();
    v = Find(notice, *serial, skip);
    if (v && v->state != kPending) break;
    /* Not to come: the thread has ended, or was told of a later change. */
    if (!v && (!gRunning || (gHaveNewest && (int32_t)(gNewestTime - KSWire_Card32(notice + 4, 0)) > 0))) break;
    /* A thread whose reads wait (the real server grabbed by another client)
     * keeps the loop for one bound in all, not for one at every notice. */
    if (newest && newest->state == kPending && !Before(now, Later(newest->begun, KSSNAP_PENDING_MSECS))) {
      v = NULL;
      break;
    }
    if (!Before(now, until) || pthread_cond_timedwait(&gChanged, &gLock, &until) == ETIMEDOUT) {
      v = NULL;
      result = -1;
      break;
    }
    clock_gettime(CLOCK_MONOTONIC, &now);
  }
  if (v) *serial = v->serial;
  if (result == 1 && (!v || v->state != kExact)) result = 0;
  for (i = 0; result == 1 && i < count; i++) {
    /* The map only: the other parts change with notices of their own. */
    const KSSnapBytes* reply = requests[i][1] == X_kbGetMap ? ReplyTo(v, requests[i], request_bytes[i]) : NULL;
    if (requests[i][1] == X_kbGetMap && !reply) result = 0;
    if (reply) {
      replies[i] = malloc(reply->size);
      if (!replies[i])
        result = 0;
      else
        memcpy(replies[i], reply->bytes, reply->size), reply_bytes[i] = reply->size;
    }
  }
  pthread_mutex_unlock(&gLock);
  if (result != 1)
    for (i = 0; i < count; i++) free(replies[i]), replies[i] = NULL, reply_bytes[i] = 0;
  return result;
}
