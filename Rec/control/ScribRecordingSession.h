/* Recording sessions and their part in the proxy's shutdown. */
#ifndef KREL_REC_CONTROL_SCRIBRECORDINGSESSION_H
#define KREL_REC_CONTROL_SCRIBRECORDINGSESSION_H

#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The session store and the default session configuration; reserved_id is
 * never given to a session. */
void Scrib_RecordingSession_Init(int reserved_id, KvError* err);
/* Finishes a running recording and calls callback(data) once it has ended;
 * at once when nothing records. */
void Scrib_RecordingSession_AsyncPreAbort(void (*callback)(void*), void* data);
/* The server is going down now: finish the running recording, waiting a
 * bounded time for it. */
void Scrib_RecordingSession_Indicate_XServerIsShuttingDown(void);

#ifdef __cplusplus
}
#endif

#endif
