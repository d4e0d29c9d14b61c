/* The proxy as host of the sound-recorder link: one transport table for every sound
 * recording, everything through the two pipes, watched by the server's descriptor
 * watches (Handlers.h). */
#ifndef KREL_PROXY_SOUNDRECHOST_H
#define KREL_PROXY_SOUNDRECHOST_H

#include "Rec/control/KSSoundRecLink.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Once, while the proxy initialises its output. */
void KSSoundRecInDDX_Init(KvError* err);
/* The server's transport table; null before KSSoundRecInDDX_Init. */
KSSoundRec_RecProcessCommConfig* KSSoundRecInDDX_GetRecProcessCommConfig(void);
/* Bookkeeping only. */
void KSSoundRecInDDX_Indicate_XServerIsShuttingDown(void);
void KSSoundRecInDDX_IndicateSoundRecordingFinished(KSSoundRec_Recording_struct* rec);

#ifdef __cplusplus
}
#endif

#endif
