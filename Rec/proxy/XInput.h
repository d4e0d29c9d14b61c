/* The real server's floating XInput devices mirrored as devices of the proxy
 * (when the keyboard configuration is not synchronised with the real server:
 * then the proxy's own XInput extension serves its clients). Their native
 * events become the mirrors' events; their motion is rate-limited
 * (XInputMotion.h). The mirrors stay floating, off the core pointer and
 * keyboard, as their originals are. */
#ifndef KREL_PROXY_XINPUT_H
#define KREL_PROXY_XINPUT_H

#include <stdint.h>

#include "base/KvError.h"

/* From InitInput, in the first generation: makes the mirrors and adds the
 * native-event handler; a real server without XInput gets a message. */
void KSXInput_Initialize(KvError* err);
/* The native device id of a proxy device that mirrors one (0 for any other
 * device, or while the native device is closed). */
uint64_t KSXInput_GetXlibDeviceIDFromClientDeviceID(int device_id);

#endif
