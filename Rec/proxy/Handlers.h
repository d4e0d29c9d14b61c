/* The proxy's additions to the server's wait loop: one-shot timers at absolute
 * times, callbacks on readable and writable descriptors, child polling and the
 * rate-limited flush of the real-server connection. */
#ifndef KREL_PROXY_HANDLERS_H
#define KREL_PROXY_HANDLERS_H

#include <stdint.h>

#include "base/KvError.h"

typedef struct xnestTimer_struct xnestTimer;
typedef void (*xnestTimerCallback)(void* user_data, xnestTimer* timer);

struct xnestTimer_struct {
  int64_t sec, usec; /* absolute due time */
  xnestTimerCallback callback;
  void* user_data;
  xnestTimer *next, *prev;
  int running, removed, rescheduled;
};

typedef struct xnestFdHandler_struct xnestFdHandler;
typedef void (*xnestFdCallback)(int fd, void* user_data, xnestFdHandler* handler);

struct xnestFdHandler_struct {
  int fd;
  xnestFdCallback callback;
  void* user_data;
  xnestFdHandler *next, *prev;
  int ready;   /* the descriptor was reported ready by the last wait */
  int removed; /* unlinked lazily, so a callback may remove any handler */
};

xnestTimer* xnestAddTimer(int64_t sec, int64_t usec, xnestTimerCallback cb, void* data,
                          KvError* err);
xnestTimer* xnestAddRelTimer(int64_t usecs, xnestTimerCallback cb, void* data, KvError* err);
void xnestRescheduleTimer(xnestTimer* timer, int64_t sec, int64_t usec);
void xnestRemoveTimer(xnestTimer* timer);

xnestFdHandler* xnestAddInput(int fd, xnestFdCallback cb, void* data, KvError* err);
xnestFdHandler* xnestAddOutput(int fd, xnestFdCallback cb, void* data, KvError* err);
void xnestRemoveInput(xnestFdHandler* handler);
void xnestRemoveOutput(xnestFdHandler* handler);

void xnestHandlersInit(KvError* err);
/* With an auto-start recording, the display number that -displayfd asks for is to mean
 * "clients are accepted and recorded": the server would write it before the first
 * block handler starts the recording (and a recording that cannot start ends the
 * proxy). Called once the listening sockets exist and before the server writes the
 * number, this takes the descriptor over; the first block handler writes the number
 * once the recording has started. A refused start ends the proxy with no number. */
void xnestHoldDisplayFdForAutoStart(void);
/* A server generation after a reset begins. The auto-start recording is made once per
 * process and ends with the first generation, while the proxy goes on serving clients:
 * whoever runs the proxy is told on standard error that nothing is recorded any more. */
void xnestIndicateNewGeneration(void);
void xnestBlockHandler(void* data, void* timeout);
void xnestWakeupHandler(void* data, int result);

void xnestFlushIfAppropriate(void);
void xnestForceFlushIfAppropriate(void);
int SomethingToFlushOrRequestsSinceLastCall(void);

/* One pass of the wait loop for a caller that waits inside a request (the
 * exposure wait of a copy): the block handler, a wait of at most timeoutUsecs
 * (less when a timer is due earlier) on the handlers' descriptors, the wakeup
 * handler. Client connections are not watched, so no request is read
 * meanwhile; the main real-server connection is among the read handlers. The
 * wait is left out when skip_wait, asked after the block handler, says 1. */
void xnestRunHandlerPass(int64_t timeoutUsecs, int (*skip_wait)(void));

/* For waiting loops outside the dispatch loop: polls children, runs at most
 * one due timer and tells the time to the next one (0 to 1 s), in microseconds. */
void KSDDXProcessHandlers(int64_t* usecs_to_next);

/* Microseconds since the epoch. */
int64_t KSDDX_NowUsecs(void);

#endif
