/* Start-up, generation set-up and shutdown of the proxy. */
#ifndef KREL_PROXY_INIT_H
#define KREL_PROXY_INIT_H

extern int xnestDoFullGeneration;
extern int xnestOutputInitialized, xnestInputInitialized;
extern volatile char startAsyncAbort;
extern char startedAsyncAbort;
extern int KSDDX_AbortDDXCalled;

/* Starts the orderly shutdown once SIGINT or SIGTERM asked for it. */
void KSDDX_CheckAsyncAbort(void);
void AsyncPreAbortDDX(void (*callback)(void*), void* data);
/* The device layer's end: runs once per process. */
void AbortDDX(void);
/* Ends the process at once: the device layer's end, then the listening
 * sockets and the lock file go. */
_Noreturn void KSDDX_Exit(int code);

#endif
