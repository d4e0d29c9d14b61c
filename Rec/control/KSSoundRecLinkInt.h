/* What the two files of the link's main side share: the end of a recording. */
#ifndef KREL_REC_CONTROL_KSSOUNDRECLINKINT_H
#define KREL_REC_CONTROL_KSSOUNDRECLINKINT_H

#include "Rec/control/KSSoundRecLink.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Calls NotStarted (finished 0) or Finished (finished 1) with the reason unless one of
 * them ran already, then cleans up: the transport disconnects, the child stays reaped
 * (child_died: it is being reaped now) and the record is freed. */
void KSSoundRecLink_End(KSSoundRec_Recording_struct* rec, int finished, int reason,
                        int child_died, KvError* err);

/* Handles the reports still waiting in the pipe from a recorder that has ended; 1 when
 * one of them ended the recording (the record is freed then). */
int KSSoundRecLink_ReadLastReports(KSSoundRec_Recording_struct* rec, KvError* err);

#ifdef __cplusplus
}
#endif

#endif
