/* Facts about an Xlib connection that only Xlib's private header tells. */
#ifndef KREL_PROXY_XLIBACCESS_H
#define KREL_PROXY_XLIBACCESS_H

#include "Rec/proxy/KSXlib.h"

/* 1 when requests wait in the connection's output buffer. */
int KSXlib_OutputBufferHoldsBytes(Display* dpy);
/* The serial number of the last request made on the connection. */
unsigned long KSXlib_LastRequestSerial(Display* dpy);

#endif
