/* What the handler tests see of the world around the proxy's wait-loop
 * handlers: the server's descriptor notifications, driven by hand. */
#ifndef KREL_TEST_PROXY_HANDLERSTUBS_H
#define KREL_TEST_PROXY_HANDLERSTUBS_H

/* The server's notification bits, for files without the server's headers. */
#define HANDLER_STUBS_READ 1
#define HANDLER_STUBS_WRITE 2

#ifdef __cplusplus
extern "C" {
#endif

/* The notification mask the handlers last asked for on fd; 0 when none. */
int HandlerStubs_NotifyMask(int fd);
/* Tells the handlers that fd is ready (1 read, 2 write, 4 error), as the
 * server's poll would; returns 0 when no notification is set for fd. */
int HandlerStubs_Ready(int fd, int ready);
/* While set, the status popup's start fails with a "cannot open" record
 * naming this path. */
extern const char* HandlerStubs_PopupStartFailsOn;
/* Asks for the status popup, as "-errorpopup" does. */
void HandlerStubs_AskForPopup(void);

#ifdef __cplusplus
}
#endif

#endif
