/* The sound of a recording, for the file list (ScribCtrlFL.c). Main thread only. */
#ifndef KREL_REC_CONTROL_SCRIBCTRLFLSOUND_H
#define KREL_REC_CONTROL_SCRIBCTRLFLSOUND_H

#include <sys/time.h>

#include "Rec/KSSoundrec/KSSoundRecProtocol.h"
#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The empty configuration template and the server's sound link. */
void ScribCtrlFLSound_Init(KvError* err);
/* The template of the next recordings becomes a copy of config (null: the defaults of
 * a new configuration). */
void ScribCtrlFL_SetSoundRecordingConfig(const KSSoundRec_Config_struct* config);
/* Starts the recording's sound recorder in dir; its levels go to the file list's
 * RecLevel slot with session. */
void ScribCtrlFLSound_Start(const char* dir, void* session);
/* The recording continues in dir from the step t. */
void ScribCtrlFLSound_SwitchDir(const struct timeval* t, const char* dir);
/* Asks the running recorder to finish; its end is reported through
 * ScribCtrlFL_IndicateSoundRecordingEnded. */
void ScribCtrlFLSound_Finish(void);
/* 1 while the running recorder has not reported its end. */
int ScribCtrlFLSound_Pending(void);

#ifdef __cplusplus
}
#endif

#endif
