/* Timers, descriptor handlers, child polling and the flush rule of the
 * real-server connection, hooked into the server's wait loop. */
#include <dix-config.h>

#include "Rec/proxy/Handlers.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <X11/X.h>
#include "os.h"
#include "dix.h"
#include "opaque.h"

#include "base/KvChildManager.h"
#include "base/KvTime.h"
#include "Rec/control/KSErrorPopup.h"
#include "Rec/control/ScribAutoStart.h"
#include "Rec/passthrough/KSClient.h"
#include "Rec/proxy/Args.h"
#include "Rec/proxy/ProxyXtConfig.h"
#include "Rec/proxy/Display.h"
#include "Rec/proxy/Events.h"
#include "Rec/proxy/Init.h"
#include "Rec/proxy/Report.h"
#include "Rec/proxy/Window.h"
#include "Rec/proxy/XlibAccess.h"

#define FLUSH_INTERVAL_USECS 10000
#define MAX_WAIT_MSECS 100
#define CHILD_POLL_USECS 100000

static xnestTimer* gTimers;
static xnestFdHandler* gReadHandlers;
static xnestFdHandler* gWriteHandlers;
static int gHandlerPassDepth;

static int64_t gLastFlushUsecs;
static unsigned long gSerialAtLastTest;
static xnestTimer* gFlushTimer;

static int gFirstPassDone;
static int gPopupStarted;
static int gAutoStartDone;

/* The recorder's clock: the loop's timers (file switches among them) and every recorded
 * time must not stop or jump when the wall clock is stepped. */
int64_t KSDDX_NowUsecs(void) {
  struct timeval tv = KvTimeRecorderNow();
  return (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
}

static int64_t DueUsecs(const xnestTimer* t) { return t->sec * 1000000 + t->usec; }

/* Sorted by due time; among equal times the newest goes last. */
static void InsertTimer(xnestTimer* t) {
  xnestTimer *prev = NULL, *cur = gTimers;
  while (cur && DueUsecs(cur) <= DueUsecs(t)) {
    prev = cur;
    cur = cur->next;
  }
  t->prev = prev;
  t->next = cur;
  if (cur) cur->prev = t;
  if (prev)
    prev->next = t;
  else
    gTimers = t;
}

static void UnlinkTimer(xnestTimer* t) {
  if (t->prev)
    t->prev->next = t->next;
  else if (gTimers == t)
    gTimers = t->next;
  if (t->next) t->next->prev = t->prev;
  t->next = t->prev = NULL;
}

xnestTimer* xnestAddTimer(int64_t sec, int64_t usec, xnestTimerCallback cb, void* data,
                          KvError* err) {
  xnestTimer* t = Kvmem_alloc(sizeof *t, err);
  if (!t) return NULL;
  memset(t, 0, sizeof *t);
  t->sec = sec + usec / 1000000;
  t->usec = usec % 1000000;
  t->callback = cb;
  t->user_data = data;
  InsertTimer(t);
  return t;
}

xnestTimer* xnestAddRelTimer(int64_t usecs, xnestTimerCallback cb, void* data, KvError* err) {
  int64_t due = KSDDX_NowUsecs() + usecs;
  return xnestAddTimer(due / 1000000, due % 1000000, cb, data, err);
}

void xnestRescheduleTimer(xnestTimer* t, int64_t sec, int64_t usec) {
  if (!t->running) UnlinkTimer(t);
  t->sec = sec + usec / 1000000;
  t->usec = usec % 1000000;
  if (t->running) t->rescheduled = 1; /* back into the queue after its callback */
  else InsertTimer(t);
}

void xnestRemoveTimer(xnestTimer* t) {
  if (!t) return;
  if (t->running) {
    /* The queue frees a running timer after its callback. */
    t->removed = 1;
    t->rescheduled = 0;
    return;
  }
  UnlinkTimer(t);
  free(t);
}

/* Runs the head of the queue when it is due; at most one timer per call. */
static void RunOneDueTimer(void) {
  xnestTimer* t = gTimers;
  if (!t || DueUsecs(t) > KSDDX_NowUsecs()) return;
  UnlinkTimer(t);
  t->running = 1;
  t->callback(t->user_data, t);
  t->running = 0;
  if (t->rescheduled && !t->removed) {
    t->rescheduled = 0;
    InsertTimer(t);
  } else {
    free(t);
  }
}

static void NotifyReady(int fd, int ready, void* data) {
  (void)data;
  xnestFdHandler* h;
  if (ready & (X_NOTIFY_READ | X_NOTIFY_ERROR))
    for (h = gReadHandlers; h; h = h->next)
      if (h->fd == fd && !h->removed) h->ready = 1;
  if (ready & (X_NOTIFY_WRITE | X_NOTIFY_ERROR))
    for (h = gWriteHandlers; h; h = h->next)
      if (h->fd == fd && !h->removed) h->ready = 1;
}

/* The server keeps one notification per descriptor; it asks for what the
 * handlers of both lists together want. */
static void UpdateNotify(int fd) {
  int mask = 0;
  xnestFdHandler* h;
  for (h = gReadHandlers; h; h = h->next)
    if (h->fd == fd && !h->removed) mask |= X_NOTIFY_READ;
  for (h = gWriteHandlers; h; h = h->next)
    if (h->fd == fd && !h->removed) mask |= X_NOTIFY_WRITE;
  if (mask)
    SetNotifyFd(fd, NotifyReady, mask, NULL);
  else
    RemoveNotifyFd(fd);
}

static xnestFdHandler* AddHandler(xnestFdHandler** list, int fd, xnestFdCallback cb,
                                  void* data, KvError* err) {
  xnestFdHandler* h = Kvmem_alloc(sizeof *h, err);
  if (!h) return NULL;
  memset(h, 0, sizeof *h);
  h->fd = fd;
  h->callback = cb;
  h->user_data = data;
  h->next = *list;
  if (*list) (*list)->prev = h;
  *list = h;
  UpdateNotify(fd);
  return h;
}

static void FreeRemovedHandlers(xnestFdHandler** list) {
  xnestFdHandler *h = *list, *next;
  for (; h; h = next) {
    next = h->next;
    if (!h->removed) continue;
    if (h->prev)
      h->prev->next = h->next;
    else
      *list = h->next;
    if (h->next) h->next->prev = h->prev;
    free(h);
  }
}

static void RemoveHandler(xnestFdHandler** list, xnestFdHandler* h) {
  if (!h || h->removed) return;
  h->removed = 1;
  UpdateNotify(h->fd);
  if (gHandlerPassDepth == 0) FreeRemovedHandlers(list);
}

xnestFdHandler* xnestAddInput(int fd, xnestFdCallback cb, void* data, KvError* err) {
  return AddHandler(&gReadHandlers, fd, cb, data, err);
}
xnestFdHandler* xnestAddOutput(int fd, xnestFdCallback cb, void* data, KvError* err) {
  return AddHandler(&gWriteHandlers, fd, cb, data, err);
}
void xnestRemoveInput(xnestFdHandler* h) { RemoveHandler(&gReadHandlers, h); }
void xnestRemoveOutput(xnestFdHandler* h) { RemoveHandler(&gWriteHandlers, h); }

/* Newest first; a removed handler stays linked (and is skipped) until the pass
 * is over, so callbacks may remove any handler, their own included. */
static void RunReadyHandlers(xnestFdHandler** list) {
  xnestFdHandler* h;
  ++gHandlerPassDepth;
  for (h = *list; h; h = h->next) {
    if (h->removed || !h->ready) continue;
    h->ready = 0;
    h->callback(h->fd, h->user_data, h);
  }
  if (--gHandlerPassDepth == 0) FreeRemovedHandlers(list);
}

static void ChildPollTimer(void* data, xnestTimer* timer) {
  (void)data, (void)timer;
  KvChildManager_ForcePoll();
  xnestAddRelTimer(CHILD_POLL_USECS, ChildPollTimer, NULL, NULL);
}

void xnestHandlersInit(KvError* err) {
  xnestAddRelTimer(0, ChildPollTimer, NULL, err);
}

static int SomethingToFlush(void) {
  unsigned long serial;
  if (!xnestDisplay || KSDDX_RealConnectionLost) return 0;
  if (KSProxy_OutputBufferHoldsBytes(xnestDisplay)) return 1;
  serial = KSProxy_LastRequestSerial(xnestDisplay);
  if (serial != gSerialAtLastTest) {
    gSerialAtLastTest = serial;
    return 1;
  }
  return 0;
}

int SomethingToFlushOrRequestsSinceLastCall(void) { return SomethingToFlush(); }

static void FlushTimerCallback(void* data, xnestTimer* timer) {
  (void)data, (void)timer;
  gFlushTimer = NULL;
  if (SomethingToFlush()) {
    KvXlib_XFlush(xnestDisplay);
    gLastFlushUsecs = KSDDX_NowUsecs();
  }
}

void xnestFlushIfAppropriate(void) {
  int64_t now;
  if (!SomethingToFlush()) return;
  now = KSDDX_NowUsecs();
  if (now - gLastFlushUsecs > FLUSH_INTERVAL_USECS) {
    if (xnestEnableDebugRec)
      KvXlib_Debug_RecordMessage("xnestFlushIfAppropriate before KvXlib_XFlush");
    KvXlib_XFlush(xnestDisplay);
    gLastFlushUsecs = now;
    if (gFlushTimer) {
      xnestRemoveTimer(gFlushTimer);
      gFlushTimer = NULL;
    }
  } else if (!gFlushTimer) {
    gFlushTimer = xnestAddRelTimer(FLUSH_INTERVAL_USECS, FlushTimerCallback, NULL, NULL);
  }
}

void xnestForceFlushIfAppropriate(void) {
  if (!SomethingToFlush()) return;
  KvXlib_ForceXFlush(xnestDisplay);
  gLastFlushUsecs = KSDDX_NowUsecs();
}

/* -displayfd's descriptor while the auto-start recording has not started; -1 when the
 * server writes the number itself (no auto-start) or once it is written. */
static int gHeldDisplayFd = -1;

void xnestHoldDisplayFdForAutoStart(void) {
  if (!xnestAutoStartRecording || displayfd < 0) return;
  gHeldDisplayFd = displayfd;
  displayfd = -1;
}

/* As the server's NotifyParentProcess writes it. */
static void WriteHeldDisplayNumber(void) {
  size_t length = strlen(display);
  if (gHeldDisplayFd < 0) return;
  if (write(gHeldDisplayFd, display, length) != (ssize_t)length || write(gHeldDisplayFd, "\n", 1) != 1)
    FatalError("Cannot write display number to fd %d\n", gHeldDisplayFd);
  close(gHeldDisplayFd);
  gHeldDisplayFd = -1;
}

static void FirstPass(void) {
  KvError err = NULL;
  gFirstPassDone = 1;
  if (xnestErrorPopup && !gPopupStarted) {
    gPopupStarted = 1;
    KSErrorPopup_Start(&err);
    KSDDX_ReportAndReleaseError("FirstPass: KSErrorPopup_Start", &err);
  }
  if (KSProxyXtConfig_CompressionRefusal())
    FatalError("krel-proxy: %s; not recording uncompressed\n", KSProxyXtConfig_CompressionRefusal());
  if (xnestAutoStartRecording && !gAutoStartDone) {
    const char* refusal;
    gAutoStartDone = 1;
    Scrib_DoAutoStartRecording(xnestAutoStartDirname);
    /* Serving clients unrecorded would lose, without a word, the session the user
     * asked to have recorded: the proxy ends before it accepts any of them. */
    refusal = Scrib_AutoStartRecording_Refusal();
    if (refusal) FatalError("krel-proxy: %s; not serving clients unrecorded\n", refusal);
  }
  WriteHeldDisplayNumber();
}

void xnestIndicateNewGeneration(void) {
  if (!xnestAutoStartRecording || !gAutoStartDone) return;
  fprintf(stderr,
          "krel-proxy: server reset: the auto-start recording is over (it is made once per "
          "process); clients from now on are served but not recorded\n");
  fflush(stderr);
}

void xnestBlockHandler(void* data, void* timeout) {
  int waitMsecs = MAX_WAIT_MSECS;
  (void)data;
  if (!gFirstPassDone) FirstPass();
  KvChildManager_Poll();
  RunOneDueTimer();
  xnestDoDelayedWindowActions();
  RunOneDueTimer();
  /* Events that Xlib already read (while waiting for a reply, say) would not
   * make the socket readable again: process them now, on the main connection
   * and on the clients' own, and do not wait before the input they made is
   * dispatched. */
  if (xnestProcessQueuedEvents() > 0) waitMsecs = 0;
  if (KSClient_TakeBufferedInput() > 0) waitMsecs = 0;
  if (gTimers) {
    int64_t left = DueUsecs(gTimers) - KSDDX_NowUsecs();
    int ms = left <= 0 ? 0 : (int)((left + 999) / 1000);
    if (ms < waitMsecs) waitMsecs = ms;
  }
  AdjustWaitForDelay(timeout, waitMsecs);
  xnestFlushIfAppropriate();
}

void xnestWakeupHandler(void* data, int result) {
  (void)data, (void)result;
  RunReadyHandlers(&gWriteHandlers);
  RunReadyHandlers(&gReadHandlers);
  RunOneDueTimer();
  xnestDoDelayedWindowActions();
  RunOneDueTimer();
  xnestFlushIfAppropriate();
  KSDDX_CheckAsyncAbort();
}

static int CountHandlers(const xnestFdHandler* h) {
  int n = 0;
  for (; h; h = h->next) n += !h->removed;
  return n;
}

static int AddPollFds(struct pollfd* fds, int n, const xnestFdHandler* h, short events) {
  for (; h; h = h->next)
    if (!h->removed) {
      fds[n].fd = h->fd;
      fds[n].events = events;
      fds[n].revents = 0;
      n++;
    }
  return n;
}

void xnestRunHandlerPass(int64_t timeoutUsecs, int (*skip_wait)(void)) {
  static struct pollfd* fds;
  static int capacity;
  int ms, asked, n, i, result = 0;
  struct timespec ts;
  if (timeoutUsecs < 0) timeoutUsecs = 0;
  ms = asked = (int)((timeoutUsecs + 999) / 1000);
  xnestBlockHandler(NULL, &ms);
  if (ms < asked) timeoutUsecs = (int64_t)ms * 1000;
  if (!skip_wait || !skip_wait()) {
    n = CountHandlers(gReadHandlers) + CountHandlers(gWriteHandlers);
    if (n > capacity) {
      struct pollfd* grown = realloc(fds, (size_t)n * sizeof *fds);
      if (grown) {
        fds = grown;
        capacity = n;
      }
    }
    if (n > capacity) n = 0; /* no memory: the pass only sleeps */
    if (n) n = AddPollFds(fds, AddPollFds(fds, 0, gReadHandlers, POLLIN), gWriteHandlers, POLLOUT);
    ts.tv_sec = timeoutUsecs / 1000000;
    ts.tv_nsec = (timeoutUsecs % 1000000) * 1000;
    result = ppoll(fds, (nfds_t)n, &ts, NULL);
    if (result < 0) {
      /* A failed wait must not turn the caller's loop into a busy one. */
      nanosleep(&ts, NULL);
    } else {
      for (i = 0; i < n; i++) {
        int ready = 0;
        if (fds[i].revents & (POLLIN | POLLHUP)) ready |= X_NOTIFY_READ;
        if (fds[i].revents & POLLOUT) ready |= X_NOTIFY_WRITE;
        if (fds[i].revents & POLLERR) ready |= X_NOTIFY_ERROR;
        if (ready) NotifyReady(fds[i].fd, ready, NULL);
      }
    }
  }
  xnestWakeupHandler(NULL, result);
}

void KSDDXProcessHandlers(int64_t* usecs_to_next) {
  int64_t left = 1000000;
  KvChildManager_Poll();
  RunOneDueTimer();
  if (gTimers) {
    left = DueUsecs(gTimers) - KSDDX_NowUsecs();
    if (left < 0) left = 0;
    if (left > 1000000) left = 1000000;
  }
  if (usecs_to_next) *usecs_to_next = left;
}
