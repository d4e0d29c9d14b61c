/* The main side of the sound-recorder link as the capture recorder calls it: the sound
 * configuration and its setters, the transport table whose four host procedures tie
 * the link's pipe ends to the program's select loop, and the recording calls.
 *
 * Until the link library of Rec/control exists, KSCapRecSoundLinkStandIn.cpp answers
 * these calls (and only that file): a recording it is asked to start ends at once, as
 * one whose child died, with the Finished notification (reason 15) delivered through
 * the select loop like the real link's messages. */
#ifndef KREL_REC_CAPREC_KSCAPRECSOUNDLINK_H
#define KREL_REC_CAPREC_KSCAPRECSOUNDLINK_H

#include <stdint.h>
#include <sys/time.h>

#include "Rec/KSSoundrec/KSSoundRecProtocol.h"
#include "base/KvError.h"
#include "base/KvTime.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KSSoundRec_Recording_struct KSSoundRec_Recording_struct;
typedef struct KSSoundRec_RecProcessCommConfig_struct KSSoundRec_RecProcessCommConfig_struct;

/* Notifications, called from the select loop. */
typedef void (*KSSoundRec_NotifyStartedProc)(KSSoundRec_Recording_struct* rec, struct timeval start,
                                             void* userData, KvError* err);
/* NotStarted, Finished, Paused, ResumedAfterPause, NotResumedAfterPause: a reason or value. */
typedef void (*KSSoundRec_NotifyReasonProc)(KSSoundRec_Recording_struct* rec, int reason, void* userData,
                                            KvError* err);
typedef void (*KSSoundRec_RecLevelEventProc)(KSSoundRec_Recording_struct* rec, uint32_t rms,
                                             uint32_t overdrivePerMillion, uint64_t meanSquare,
                                             uint32_t fullScale, void* userData, KvError* err);

/* The host side of the pipe transport: the link asks the host to watch a descriptor and
 * to call proc(clientData, fd, err) when it is ready; the registration record it gets
 * back is handed to the remove procedure. */
typedef void (*KSSoundRec_HostIOProc)(void* clientData, int fd, KvError* err);
typedef void* (*KSSoundRec_AddIOProc)(void* hostData, int fd, KSSoundRec_HostIOProc proc, void* clientData,
                                      KvError* err);
typedef void (*KSSoundRec_RemoveIOProc)(void* hostData, void* registration, KvError* err);

void KSSoundRec_Init(KvError* err);
KSSoundRec_Config_struct* KSSoundRec_CreateConfigEmptyDirname(KvError* err);
void KSSoundRec_Config_SetDirectory(KSSoundRec_Config_struct* config, const char* dir, KvError* err);
void KSSoundRec_Config_SetSamplingRate(KSSoundRec_Config_struct* config, int hz, KvError* err);
void KSSoundRec_Config_SetChannels(KSSoundRec_Config_struct* config, int count, KvError* err);
void KSSoundRec_Config_SetBitsPerSample(KSSoundRec_Config_struct* config, int bits, KvError* err);
void KSSoundRec_Config_SetOutputBitrate(KSSoundRec_Config_struct* config, int bitsPerSecond, KvError* err);
void KSSoundRec_Config_SetCompressionMethod(KSSoundRec_Config_struct* config, int method, KvError* err);
void KSSoundRec_Config_SetCompressionMethodByName(KSSoundRec_Config_struct* config, const char* name,
                                                  KvError* err);
void KSSoundRec_Config_SetFadeOutTimeBeforePause(KSSoundRec_Config_struct* config, timediff d, KvError* err);
void KSSoundRec_Config_SetFadeInTimeAfterResume(KSSoundRec_Config_struct* config, timediff d, KvError* err);
void KSSoundRec_Config_SetSplitSoundFiles(KSSoundRec_Config_struct* config, int on, KvError* err);
void KSSoundRec_Config_SetTimeBetweenSplits_ControlFile(KSSoundRec_Config_struct* config, timediff d,
                                                        KvError* err);
void KSSoundRec_Config_SetTimeBetweenSplits_DataFile(KSSoundRec_Config_struct* config, timediff d,
                                                     KvError* err);
void KSSoundRec_Config_SetSoundApi(KSSoundRec_Config_struct* config, int api, KvError* err);
void KSSoundRec_Config_SetDeviceName(KSSoundRec_Config_struct* config, const char* name, KvError* err);
int KSSoundRec_SoundApiNameToApi(const char* name);

void KSSoundRec_Config_SetNotifyStartedProc(KSSoundRec_Config_struct* config, KSSoundRec_NotifyStartedProc proc,
                                            void* userData, KvError* err);
void KSSoundRec_Config_SetNotifyNotStartedProc(KSSoundRec_Config_struct* config, KSSoundRec_NotifyReasonProc proc,
                                               void* userData, KvError* err);
void KSSoundRec_Config_SetNotifyFinishedProc(KSSoundRec_Config_struct* config, KSSoundRec_NotifyReasonProc proc,
                                             void* userData, KvError* err);
void KSSoundRec_Config_SetNotifyPausedProc(KSSoundRec_Config_struct* config, KSSoundRec_NotifyReasonProc proc,
                                           void* userData, KvError* err);
void KSSoundRec_Config_SetNotifyResumedAfterPauseProc(KSSoundRec_Config_struct* config,
                                                      KSSoundRec_NotifyReasonProc proc, void* userData,
                                                      KvError* err);
void KSSoundRec_Config_SetNotifyNotResumedAfterPauseProc(KSSoundRec_Config_struct* config,
                                                         KSSoundRec_NotifyReasonProc proc, void* userData,
                                                         KvError* err);
void KSSoundRec_Config_SetRecLevelEventProc(KSSoundRec_Config_struct* config, KSSoundRec_RecLevelEventProc proc,
                                            void* userData, KvError* err);

KSSoundRec_RecProcessCommConfig_struct* KSSoundRec_RecProcessCommConfig_Create(KvError* err);
void KSSoundRec_MainProc_Set_AllThroughNonBlockingPipe(KSSoundRec_RecProcessCommConfig_struct* table,
                                                       KSSoundRec_AddIOProc addInput,
                                                       KSSoundRec_RemoveIOProc removeInput,
                                                       KSSoundRec_AddIOProc addOutput,
                                                       KSSoundRec_RemoveIOProc removeOutput, void* hostData);

KSSoundRec_Recording_struct* KSSoundRec_CreateRecording(KSSoundRec_RecProcessCommConfig_struct* table,
                                                        void* transportData, KSSoundRec_Config_struct* config,
                                                        KvError* err);
void KSSoundRec_StartRecording(KSSoundRec_Recording_struct* rec, KvError* err);
void KSSoundRec_PauseRecording(KSSoundRec_Recording_struct* rec, struct timeval t, KvError* err);
void KSSoundRec_ResumeRecordingAfterPause(KSSoundRec_Recording_struct* rec, struct timeval t, KvError* err);
void KSSoundRec_FinishRecording(KSSoundRec_Recording_struct* rec, KvError* err);

#ifdef __cplusplus
}
#endif

#endif
