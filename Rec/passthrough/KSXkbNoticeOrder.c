/* A client's XKB MapNotify comes from the real server on the client's own
 * connection, the keys typed under it on the proxy's main connection. A
 * typist that maps a character onto a spare key, presses it and maps the key
 * anew (xdotool) makes notice, key, notice; when the proxy reads the main
 * connection late (a loaded machine, a flood of other events) the own
 * connection has brought the second notice before the key under the first
 * has gone out, and the client types that key with the next keymap.
 *
 * So the main connection hears every MapNotify too, in the real server's
 * order with the keys. A client's notice goes out once the main connection
 * has brought the same one (the real server builds a MapNotify once for all
 * its clients: only the sequence number differs), after the keys read before
 * it there; until then it and the XKB events after it are kept. A notice the
 * main connection does not bring in time goes out after a second or so, as
 * before. */
#include <dix-config.h>

#include "Rec/passthrough/KSXkbNoticeOrder.h"

#include <stdlib.h>
#include <string.h>

#include <X11/X.h>
#include <X11/extensions/XKB.h>
#include "dixstruct.h"
#include "os.h"

#include "Rec/passthrough/KSKeymapPaths.h"
#include "Rec/passthrough/KSLeanProxy.h"
#include "Rec/passthrough/KSWireFields.h"
#include "Rec/proxy/Handlers.h"
#include "Rec/proxy/Report.h"

/* The main connection's last notices, to find a client's among. */
#define KSNOTICE_RING 64
/* The longest a notice waits for the main connection's; at least twice what
 * the main connection itself may wait for a client's read there. */
#define KSNOTICE_HOLD_MSECS 1000
static int HoldMsecs(void) {
  const int main = 2 * KSLeanXkbKeymap_MainWaitMsecs();
  return main > KSNOTICE_HOLD_MSECS ? main : KSNOTICE_HOLD_MSECS;
}

struct KSXkbHeldEvent_struct {
  uint8_t bytes[32];
  /* Queued on the own connection before the client's keymap copy began. */
  int coveredByCopy;
  CARD32 heldAt;
  struct KSXkbHeldEvent_struct* next;
};

/* The notices as compared: without what is the connection's own (sequence
 * number) or need not be the same (ptrBtnActions, padding). */
static uint8_t gMain[KSNOTICE_RING][32];
static uint64_t gMainCount;
static int gMainHears;
static int gWriting;
static xnestTimer* gBoundTimer;

static void CompareForm(const uint8_t* notice, uint8_t* form) {
  memcpy(form, notice, 32);
  form[2] = form[3] = form[9] = form[30] = form[31] = 0;
}

/* Whether the main connection brought the notice: the first of its notices
 * after the one the client's last notice matched. A notice older than every
 * one kept came there long ago. */
static int CameOnMain(KSLeanExtensionClientData* cd, const uint8_t* notice) {
  const uint64_t oldest = gMainCount > KSNOTICE_RING ? gMainCount - KSNOTICE_RING + 1 : 1;
  uint8_t form[32];
  uint64_t n;
  CompareForm(notice, form);
  for (n = cd->xkbNoticeMatched + 1 > oldest ? cd->xkbNoticeMatched + 1 : oldest; n <= gMainCount; n++)
    if (!memcmp(gMain[n % KSNOTICE_RING], form, 32)) {
      cd->xkbNoticeMatched = n;
      return 1;
    }
  return gMainCount >= KSNOTICE_RING &&
         (int32_t)(KSWire_Card32(form + 4, 0) - KSWire_Card32(gMain[oldest % KSNOTICE_RING] + 4, 0)) < 0;
}

static void Write(KSLeanExtensionClientData* cd, KSXkbHeldEvent* h) {
  KSClientPrivate* priv = KSClient_GetPrivate(cd->client);
  if (!priv || cd->client->clientGone || cd->client->clientState != ClientStateRunning) return;
  priv->takingEventCoveredByCopy = h->coveredByCopy;
  gWriting = 1;
  KSLeanProxy_WriteOwnEvent(cd, h->bytes, sizeof h->bytes);
  gWriting = 0;
  priv->takingEventCoveredByCopy = 0;
}

/* Writes what may go now: the events before the first notice still to come
 * on the main connection (overdue: or held too long). 1 when some are kept. */
static int WriteReleased(int overdue) {
  const CARD32 now = GetTimeInMillis();
  int i, kept = 0;
  for (i = 1; i < currentMaxClients; i++) {
    KSClientPrivate* priv = clients[i] ? KSClient_GetPrivate(clients[i]) : NULL;
    KSLeanExtensionClientData* cd;
    int wrote = 0;
    for (cd = priv ? priv->extensions : NULL; cd; cd = cd->next) {
      KSXkbHeldEvent* h;
      while ((h = cd->xkbHeldFirst)) {
        if (h->bytes[1] == XkbMapNotify && !CameOnMain(cd, h->bytes) &&
            !(overdue && (CARD32)(now - h->heldAt) >= (CARD32)HoldMsecs()))
          break;
        cd->xkbHeldFirst = h->next;
        if (!h->next) cd->xkbHeldLast = NULL;
        Write(cd, h);
        free(h);
        wrote = 1;
      }
      kept |= cd->xkbHeldFirst != NULL;
    }
    /* As after the events of the own connection: the copies their notices
     * asked for. */
    if (wrote && !clients[i]->clientGone) KSLeanXkbKeymap_TakeWantedCopies(clients[i]);
  }
  return kept;
}

static void ArmBound(void);

static void BoundReached(void* data, xnestTimer* t) {
  (void)data, (void)t;
  gBoundTimer = NULL; /* freed by the queue after this */
  if (WriteReleased(1)) ArmBound();
}

static void ArmBound(void) {
  KvError err = NULL;
  if (gBoundTimer) return;
  gBoundTimer = xnestAddRelTimer((int64_t)HoldMsecs() * 1000, BoundReached, NULL, &err);
  KSDDX_ReportAndReleaseError("KSXkbNoticeOrder: bound", &err);
}

void KSLeanXKB_IndicateMainHearsMapNotify(void) { gMainHears = 1; }

void KSLeanXKB_IndicateMainMapNotify(const unsigned char* notice) {
  gMainCount++;
  CompareForm(notice, gMain[gMainCount % KSNOTICE_RING]);
  WriteReleased(0);
}

int KSXkbNoticeOrder_Holds(KSLeanExtensionClientData* cd, const uint8_t* ev, size_t bytes) {
  KSClientPrivate* priv = KSClient_GetPrivate(cd->client);
  KSXkbHeldEvent* h;
  if (gWriting || !gMainHears || bytes != sizeof h->bytes || !priv) return 0;
  /* The XKB events after a kept notice keep their place behind it. */
  if (!cd->xkbHeldFirst && (ev[1] != XkbMapNotify || CameOnMain(cd, ev))) return 0;
  if (!(h = calloc(1, sizeof *h))) return 0;
  memcpy(h->bytes, ev, sizeof h->bytes);
  h->coveredByCopy = priv->takingEventCoveredByCopy;
  h->heldAt = GetTimeInMillis();
  if (cd->xkbHeldLast)
    cd->xkbHeldLast->next = h;
  else
    cd->xkbHeldFirst = h;
  cd->xkbHeldLast = h;
  ArmBound();
  return 1;
}

void KSXkbNoticeOrder_Free(KSLeanExtensionClientData* cd) {
  while (cd->xkbHeldFirst) {
    KSXkbHeldEvent* h = cd->xkbHeldFirst;
    cd->xkbHeldFirst = h->next;
    free(h);
  }
  cd->xkbHeldLast = NULL;
}
