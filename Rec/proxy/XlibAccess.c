/* Xlib's private header needs Xlib's own name for GC, so this file does not
 * go through KSXlib.h. */

#include "Rec/proxy/XlibAccess.h"

#include <X11/Xlibint.h>

int KSProxy_OutputBufferHoldsBytes(Display* dpy) { return dpy->bufptr != dpy->buffer; }

unsigned long KSProxy_LastRequestSerial(Display* dpy) { return dpy->request; }
