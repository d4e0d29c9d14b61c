/* What the extension's request handlers ask of the real X server through Xlib,
 * behind plain types: the handlers include X server headers and never Xlib's. */
#ifndef KREL_REC_CONTROL_SCRIBCTRLEXTREAL_H
#define KREL_REC_CONTROL_SCRIBCTRLEXTREAL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct _XDisplay;

/* The name of the real display: the one given with "-display", else $DISPLAY. */
const char* KvRecGetDisplayName(void);
/* When the real display is itself a proxy with ScribCtrl, asks it for a DeepSync and
 * waits for the answer, so that a chain of proxies is synchronised down to the last
 * real server. Returns 1 when it forwarded, 0 when the display below has no such
 * extension. */
int ScribCtrl_DeepSyncDisplayBelow(struct _XDisplay* real);

/* The real display's Xlib Visual of that id, or null. */
void* ScribCtrl_RealVisualOfID(struct _XDisplay* real, uint32_t visualid);

#ifdef __cplusplus
}
#endif

#endif
