/* The lean pass-through of XKB, XInput, RandR and generic events. */
#ifndef KREL_REC_PASSTHROUGH_KSLEANPROXY_H
#define KREL_REC_PASSTHROUGH_KSLEANPROXY_H

#ifdef __cplusplus
extern "C" {
#endif

/* Adds the native-event handler that takes the events arriving on clients'
 * own real-server connections; returns the handler. */
void* KSLeanProxy_Init(void);

#ifdef __cplusplus
}
#endif

#endif
