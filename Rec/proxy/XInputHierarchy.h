/* The XInput 2 device hierarchy of the proxy belongs to the proxy: its core
 * pointer and keyboard, their XTEST and real-server devices and the mirrored
 * extension devices stand for the real server's devices. The guard refuses
 * the requests below that would rearrange them or switch one off; other
 * requests are the server's. XIChangeHierarchy is served only for the master
 * pairs clients added themselves:
 * - a change that names a device the proxy made (remove that master, attach
 *   or float that slave, attach a slave to that master) is refused with
 *   BadAccess, the device id as error value;
 * - a master pair is added enabled only (else BadValue): a pair added
 *   disabled is neither paired nor given a sprite, and the server's device
 *   code takes both for granted.
 * - no client switches a device off: "Device Enabled" set to 0 (through
 *   XIChangeProperty or ChangeDeviceProperty) is refused with BadAccess; the
 *   DDX refuses the enable control of ChangeDeviceControl itself.
 * Malformed requests are left to the server's own checks. */
#ifndef KREL_PROXY_XINPUT_HIERARCHY_H
#define KREL_PROXY_XINPUT_HIERARCHY_H

/* After the XInput extension is registered (whoever registers it), in every
 * server generation. */
void KSXInputHierarchy_Guard(void);

#endif
