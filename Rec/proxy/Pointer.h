/* The proxy's core pointer. */
#ifndef KREL_PROXY_POINTER_H
#define KREL_PROXY_POINTER_H

#include "input.h"

/* The pointer's share of each screen's event mask, set on DEVICE_ON and cleared on DEVICE_OFF. */
#define XNEST_POINTER_EVENT_MASK \
  (ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask)

extern DeviceIntPtr xnestPointerDevice;
int xnestPointerProc(DeviceIntPtr pDev, int onoff);

#endif
