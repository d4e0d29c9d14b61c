// Select-loop descriptor handlers.
//
// Procedures run while a poll walks the lists, and a procedure may deregister any
// handler, the next one of the walk included. Deregistration during a walk therefore
// only marks the record dead; the walk skips dead records and the outermost poll frees
// them when it is done.
#include "base/KSSelectLoop.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/select.h>
#include <unistd.h>

#include "base/KvAssert.h"

namespace {

KSInputHandler* gInputs = nullptr;
KSOutputHandler* gOutputs = nullptr;
int gWalkDepth = 0;     // polls running (a procedure may poll again)
int gDeadPending = 0;   // dead records wait to be freed

bool ValidFd(int fd) { return fd >= 0 && fd < FD_SETSIZE; }

// The lists carry no lock: they belong to the main thread (whose thread id is the
// process id, in a forked child too).
bool OnMainThread() { return gettid() == getpid(); }
#define KS_ASSERT_MAIN_THREAD() \
  KSAssert(OnMainThread(), "the select-loop lists are used from the main thread only")

template <typename H>
H* Register(H** head, int fd, decltype(H::proc) proc, void* user_data, KvError* err) {
  KS_ASSERT_MAIN_THREAD();
  if (!ValidFd(fd)) {
    KvError_SetFromErrno(KvErrorGroup_Dup, EBADF, nullptr, nullptr, fd, err);
    return nullptr;
  }
  auto* h = static_cast<H*>(Kvmem_alloc(sizeof(H), err));
  if (!h) return nullptr;
  h->fd = fd;
  h->proc = proc;
  h->user_data = user_data;
  h->prev = nullptr;
  h->next = *head;
  h->dead = 0;
  if (*head) (*head)->prev = h;
  *head = h;
  return h;
}

template <typename H>
void Unlink(H** head, H* h) {
  if (h->prev) h->prev->next = h->next; else *head = h->next;
  if (h->next) h->next->prev = h->prev;
  free(h);
}

template <typename H>
void Deregister(H** head, H* h) {
  KS_ASSERT_MAIN_THREAD();
  if (!h || h->dead) return;
  if (gWalkDepth > 0) {
    h->dead = 1;
    gDeadPending = 1;
  } else {
    Unlink(head, h);
  }
}

template <typename H>
void DeregisterAll(H** head) {
  KS_ASSERT_MAIN_THREAD();
  if (gWalkDepth > 0) {
    for (H* h = *head; h; h = h->next) h->dead = 1;
    gDeadPending = 1;
    return;
  }
  while (*head) Unlink(head, *head);
}

template <typename H>
void Sweep(H** head) {
  for (H *h = *head, *next; h; h = next) {
    next = h->next;
    if (h->dead) Unlink(head, h);
  }
}

template <typename H>
void Walk(H* head, fd_set* set, KvError* err) {
  for (H *h = head, *next; h; h = next) {
    next = h->next;
    if (h->dead || !ValidFd(h->fd) || !FD_ISSET(h->fd, set)) continue;
    if (h->proc) h->proc(h->fd, h->user_data, h, err);
  }
}

}  // namespace

extern "C" {

void KSIOHandler_Init(void) {
  gInputs = nullptr;
  gOutputs = nullptr;
  gWalkDepth = 0;
  gDeadPending = 0;
}

KSInputHandler* KSIOHandler_RegisterInputHandler(int fd, KSInputHandlerProc proc, void* user_data,
                                                 KvError* err) {
  return Register(&gInputs, fd, proc, user_data, err);
}

KSOutputHandler* KSIOHandler_RegisterOutputHandler(int fd, KSOutputHandlerProc proc,
                                                   void* user_data, KvError* err) {
  return Register(&gOutputs, fd, proc, user_data, err);
}

void KSIOHandler_DeregisterInputHandler(KSInputHandler* handler) { Deregister(&gInputs, handler); }
void KSIOHandler_DeregisterOutputHandler(KSOutputHandler* handler) { Deregister(&gOutputs, handler); }
void KSIOHandler_DeregisterAllInputHandlers(void) { DeregisterAll(&gInputs); }
void KSIOHandler_DeregisterAllOutputHandlers(void) { DeregisterAll(&gOutputs); }

void KSIOHandler_Poll(timediff timeout, KvError* err) {
  KS_ASSERT_MAIN_THREAD();
  fd_set readSet, writeSet, exceptSet;
  FD_ZERO(&readSet);
  FD_ZERO(&writeSet);
  FD_ZERO(&exceptSet);
  int nfds = 0;
  for (KSInputHandler* h = gInputs; h; h = h->next) {
    if (h->dead || !ValidFd(h->fd)) continue;
    FD_SET(h->fd, &readSet);
    if (h->fd + 1 > nfds) nfds = h->fd + 1;
  }
  for (KSOutputHandler* h = gOutputs; h; h = h->next) {
    if (h->dead || !ValidFd(h->fd)) continue;
    FD_SET(h->fd, &writeSet);
    if (h->fd + 1 > nfds) nfds = h->fd + 1;
  }
  struct timeval tv;
  tv.tv_sec = timeout.td_sec;
  tv.tv_usec = timeout.td_usec;
  if (tv.tv_sec < 0 || tv.tv_usec < 0) tv.tv_sec = tv.tv_usec = 0;
  int ready = select(nfds, &readSet, &writeSet, &exceptSet, &tv);
  if (ready <= 0) return;
  ++gWalkDepth;
  Walk(gInputs, &readSet, err);
  Walk(gOutputs, &writeSet, err);
  if (--gWalkDepth == 0 && gDeadPending) {
    Sweep(&gInputs);
    Sweep(&gOutputs);
    gDeadPending = 0;
  }
}

void KSIOHandler_InitInForkedProcess(KvError* err) {
  gWalkDepth = 0;
  gDeadPending = 0;
  DeregisterAll(&gOutputs);
  DeregisterAll(&gInputs);
}

}  // extern "C"
