/* The part of XInput 2 that the proxy serves with its own input devices.
 *
 * Key, button, motion, crossing and focus events reach the proxy on its main
 * connection as core events and go through its own devices, as the core events
 * of every client do; the proxy's focus, grabs and pointer are its own. So a
 * client's XI2 selection of these events is made on the proxy's own devices,
 * and the requests about focus, grabs and the pointer are answered by them:
 * keys sent with XTEST to the proxy's display then reach XI2 clients like keys
 * from the real keyboard, both with the proxy's window ids.
 *
 * Left on the real server: raw events (only a root window can have them),
 * device hierarchy, device change and property events. An XI2 selection of
 * device events there would be worse than useless: the real server delivers a
 * key or button event to XI2 selections in place of core ones, so the proxy's
 * main connection, and with it recording and every core client, would not see
 * it. */
#ifndef KREL_REC_PASSTHROUGH_KSLEANXINPUTOWN_H
#define KREL_REC_PASSTHROUGH_KSLEANXINPUTOWN_H

#include <stddef.h>
#include <stdint.h>

#include "dixstruct.h"

typedef int (*KSLeanXInputOwn_Proc)(ClientPtr client);

/* The stock handler of an XI2 request the proxy answers itself (by minor
 * opcode; the byte-swapping one for a swapped client), else null. */
KSLeanXInputOwn_Proc KSLeanXInputOwn_Handler(int minor, int swapped);

/* XISelectEvents (the client's request, its byte order): selects on the proxy's
 * devices what they deliver, for every mask of a device the proxy has (all
 * devices, all master devices, or one of its own); → a protocol status, the
 * stock handler's when it refused. Then KSLeanXInputOwn_KeepPassedThrough
 * takes those bits out of the request that goes on to the real server. */
int KSLeanXInputOwn_SelectEvents(ClientPtr client, uint8_t* req, const uint8_t* end, int swapped);
void KSLeanXInputOwn_KeepPassedThrough(uint8_t* req, const uint8_t* end, int swapped);

/* What the client selected on window (its id, host order) on the proxy's
 * devices, as an XIGetSelectedEvents reply in host order (header and masks);
 * null when nothing is. The caller frees it. */
uint8_t* KSLeanXInputOwn_SelectedEvents(ClientPtr client, uint32_t window, size_t* bytes);

/* The event types 0-31 of an XI2 event mask, as bits of a number, and back. A
 * mask is a byte array on the wire (type n is bit n % 8 of byte n / 8), which
 * the client's byte order does not change: the stock server never swaps it. */
uint32_t KSLeanXInputOwn_MaskWord(const uint8_t* mask);
void KSLeanXInputOwn_SetMaskWord(uint8_t* mask, uint32_t types);

/* The XI2 version a client announced (capped at what is passed through), for
 * the proxy's own event delivery. */
void KSLeanXInputOwn_NoteVersion(ClientPtr client, int major, int minor);

#endif
