/* Select-loop descriptor handlers, for programs without an X server or toolkit loop of
 * their own: register a procedure per descriptor, then call KSIOHandler_Poll again and
 * again. A poll waits in select() and calls the procedure of every registered
 * descriptor that is ready: input handlers first (newest first), then output handlers.
 *
 * A procedure may register handlers (they are not visited in the current walk) and may
 * deregister its own or any other handler; a handler deregistered during a walk is not
 * called afterwards. Descriptors must be below FD_SETSIZE; others are refused at
 * registration. The lists belong to the program's main thread. */
#ifndef KREL_BASE_KSSELECTLOOP_H
#define KREL_BASE_KSSELECTLOOP_H

#include <stdint.h>

#include "base/KvError.h"
#include "base/KvTime.h"

#ifdef __cplusplus
extern "C" {
#endif

struct KSInputHandler_struct;
struct KSOutputHandler_struct;

typedef void (*KSInputHandlerProc)(int fd, void* user_data, struct KSInputHandler_struct* handler,
                                   KvError* err);
typedef void (*KSOutputHandlerProc)(int fd, void* user_data, struct KSOutputHandler_struct* handler,
                                    KvError* err);

typedef struct KSInputHandler_struct {
  int32_t fd;
  KSInputHandlerProc proc;
  void* user_data;
  struct KSInputHandler_struct* next;
  struct KSInputHandler_struct* prev;
  int32_t dead; /* deregistered during a walk; freed when the walk ends */
} KSInputHandler;

typedef struct KSOutputHandler_struct {
  int32_t fd;
  KSOutputHandlerProc proc;
  void* user_data;
  struct KSOutputHandler_struct* next;
  struct KSOutputHandler_struct* prev;
  int32_t dead;
} KSOutputHandler;

/* Empties both lists (once at program start). */
void KSIOHandler_Init(void);
/* A new handler at the head of its list; null when memory runs out or the descriptor
 * is negative or not below FD_SETSIZE (err set: KvError_DupFailed_EBADF for a bad
 * descriptor). */
KSInputHandler* KSIOHandler_RegisterInputHandler(int fd, KSInputHandlerProc proc, void* user_data,
                                                 KvError* err);
KSOutputHandler* KSIOHandler_RegisterOutputHandler(int fd, KSOutputHandlerProc proc,
                                                   void* user_data, KvError* err);
/* Unlinks and frees (deferred while a poll walks the list); null is ignored. */
void KSIOHandler_DeregisterInputHandler(KSInputHandler* handler);
void KSIOHandler_DeregisterOutputHandler(KSOutputHandler* handler);
void KSIOHandler_DeregisterAllInputHandlers(void);
void KSIOHandler_DeregisterAllOutputHandlers(void);
/* One select() with the time-out, then the procedures of the ready descriptors. A
 * time-out or a failed select (EINTR too) calls nothing. */
void KSIOHandler_Poll(timediff timeout, KvError* err);
/* In a freshly forked child: frees every handler inherited from the parent. */
void KSIOHandler_InitInForkedProcess(KvError* err);

#ifdef __cplusplus
}
#endif

#endif
