/* Facts about an Xlib connection that only Xlib's private header tells. Plain
 * types only: Xlib's private header and the server's headers both need this. */
#ifndef KREL_PROXY_XLIBACCESS_H
#define KREL_PROXY_XLIBACCESS_H

struct _XDisplay;

/* 1 when requests wait in the connection's output buffer. */
int KSProxy_OutputBufferHoldsBytes(struct _XDisplay* dpy);
/* The serial number of the last request made on the connection. */
unsigned long KSProxy_LastRequestSerial(struct _XDisplay* dpy);

#endif
