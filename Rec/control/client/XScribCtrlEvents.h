/* The conversion of the four ScribCtrl events between their 32 wire bytes and the
 * client event records, without the Xlib header fields (type, serial, send_event,
 * display), which the hooks of XScribCtrl.cpp fill. Kept apart so that tests can run
 * it without a display. */
#ifndef KREL_REC_CONTROL_CLIENT_XSCRIBCTRLEVENTS_H
#define KREL_REC_CONTROL_CLIENT_XSCRIBCTRLEVENTS_H

#include <X11/Xlib.h>

#include "Rec/control/client/ScribCtrlProto.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fills subtype and fields of `out` from the wire bytes of an event of a kind
 * (ScribCtrl_EventKind). False for what is not converted (the event is dropped): a
 * notify subtype 2 or above 21, a GUI command other than 1 to 3, a user-colour subtype
 * above 1, a sound-channel subtype above 5, an intercepted-key subtype above 1. */
Bool XScribCtrl_DecodeEvent(int kind, const ScribCtrl_Event* wire, XEvent* out);
/* Fills byte 1 and bytes 4 to 31 of `wire` (the rest zero) from a client record.
 * False for what is not converted: notify subtype 2 and above 21, user-colour and
 * intercepted-key subtypes above 1, sound-channel subtypes above 1. */
Bool XScribCtrl_EncodeEvent(int kind, const XEvent* in, ScribCtrl_Event* wire);

#ifdef __cplusplus
}
#endif

#endif
