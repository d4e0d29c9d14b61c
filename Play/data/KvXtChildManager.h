/* The child-process manager in programs that run the Xt event loop: they cannot block
 * waiting for children, so a timer of the application context reaps them every 150 ms
 * and their exit callbacks run on the event-loop thread.
 *
 * Called and run on the thread of the Xt event loop only. */
#ifndef KREL_PLAYDATA_KVXTCHILDMANAGER_H
#define KREL_PLAYDATA_KVXTCHILDMANAGER_H

#include <X11/Intrinsic.h>

#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The period of the reaping timer. */
#define KvXtChildManager_PollMsecs 150

/* The first call initialises the child manager (an error of that stays in *err), polls
 * once and arms the self-renewing timer on app; later calls change nothing. Returns 1. */
int KvXtChildManager_Init(XtAppContext app, KvError* err);
/* The same; what programs call at start-up. */
int KvXt_Init(XtAppContext app, KvError* err);

#ifdef __cplusplus
}
#endif

#endif
