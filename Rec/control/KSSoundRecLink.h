/* The main side of the sound-recorder link: what a recorder process (krel-proxy,
 * kscaprec) uses to run one KSSoundRec child per recording and steer it through a pair
 * of framed pipes (base/KSNonBlockingPipe.h). The messages, reason codes and the
 * configuration record are those of Rec/KSSoundrec/KSSoundRecProtocol.h, which the
 * recorder program shares; the recorder program has its own view of the recording
 * record and the transport table (Rec/KSSoundrec/KSSoundRec.h): never include both.
 *
 * Plain C and base only, no X server or Xlib header: the proxy (C, inside the X
 * server) and C++ programs link it alike. The host of the link (the program's event
 * loop) lends four descriptor-watch hooks through the transport table; everything runs
 * on the thread of that loop, procs included, and nothing here ever blocks.
 *
 * Life of a recording:
 *   config = KSSoundRec_CreateConfig(dir, err);       the caller owns it
 *   KSSoundRec_Config_SetNotifyFinishedProc(config, proc, data); ...
 *   rec = KSSoundRec_CreateRecording(table, NULL, config, err);
 *   KSSoundRec_StartRecording(rec, err);               forks KSSoundRec, sends 512
 *   ... requests (pause, resume, switch, finish) go out through the table ...
 * Exactly one of NotStarted or Finished ends every started recording, and the record is
 * freed right after that proc returned: the caller must not use it afterwards. A
 * recorder that dies gives Finished(15) or Finished(32), never both. */
#ifndef KREL_REC_CONTROL_KSSOUNDRECLINK_H
#define KREL_REC_CONTROL_KSSOUNDRECLINK_H

#include <stddef.h>
#include <stdint.h>

#include "Rec/KSSoundrec/KSSoundRecProtocol.h"
#include "base/KSLog.h"
#include "base/KSNonBlockingPipe.h"
#include "base/KvChildManager.h"
#include "base/KvError.h"
#include "base/KvTime.h"

#ifdef __cplusplus
extern "C" {
#endif

struct KSSoundRec_Recording_struct;
struct KSSoundRec_RecProcessCommConfig_struct;

/* ---- notification procs of a configuration (each gets its data pointer last) ---- */

typedef void (*KSSoundRec_NotifyStartedProc)(struct KSSoundRec_Recording_struct* rec, long sec,
                                             long usec, void* data);
/* NotStarted, Finished, NotResumedAfterPause: a reason; Paused, ResumedAfterPause: the
 * recorder's value. */
typedef void (*KSSoundRec_NotifyValueProc)(struct KSSoundRec_Recording_struct* rec, int value,
                                           void* data);
typedef void (*KSSoundRec_NotifySwitchedDirProc)(struct KSSoundRec_Recording_struct* rec, void* data);
typedef void (*KSSoundRec_NotifyNotSwitchedDirProc)(struct KSSoundRec_Recording_struct* rec,
                                                    int reason, int flag, void* data);
/* The four values of message 256 in this order: a, b (32-bit), x (64-bit), c. */
typedef void (*KSSoundRec_RecLevelEventProc)(struct KSSoundRec_Recording_struct* rec, uint32_t a,
                                             uint32_t b, uint64_t x, uint32_t c, void* data);

/* ---- the host's descriptor watches ---- */

/* Called by the host when the descriptor is readable (input) or writable (output). */
typedef void (*KSSoundRec_WatchHandler)(int fd, void* handler_data);
/* Returns a handle for the remove hook (null when the watch could not be made). */
typedef void* (*KSSoundRec_AddWatchProc)(struct KSSoundRec_Recording_struct* rec, int fd,
                                         KSSoundRec_WatchHandler handler, void* handler_data,
                                         void* host_data);
/* A null handle is ignored. */
typedef void (*KSSoundRec_RemoveWatchProc)(void* handle, void* host_data);

/* ---- the transport table ---- */

typedef void (*KSSoundRec_MainProc)(struct KSSoundRec_Recording_struct* rec, KvError* err);
typedef void (*KSSoundRec_MainStampProc)(struct KSSoundRec_Recording_struct* rec, long sec,
                                         long usec, KvError* err);
typedef void (*KSSoundRec_MainSwitchDirProc)(struct KSSoundRec_Recording_struct* rec, long sec,
                                             long usec, const char* dir, KvError* err);

/* One layout for both sides; the main side fills and uses the connect, disconnect and
 * request slots and the host hooks. The recorder's slots stay null here. Another
 * transport may fill the four request senders with its own functions: every request
 * goes through them. */
typedef struct KSSoundRec_RecProcessCommConfig_struct {
  int32_t fRecToMainThroughPipe;
  int32_t fMainToRecThroughPipe;
  void* fRecConnect;
  /* Opens what the child inherits; a failure leaves the flags of the recording clear. */
  KSSoundRec_MainProc fMainConnectBeforeFork;
  /* Keeps the parent's ends, watches them and sends the configuration (512). */
  KSSoundRec_MainProc fMainAfterFork;
  void* fRecDisconnect;
  KSSoundRec_MainProc fMainDisconnect;
  void* fRecSenders[10]; /* NotStarted ... RecLevel and one reserved: recorder side only */
  KSSoundRec_MainProc fSendRequestToFinish;
  KSSoundRec_MainStampProc fSendRequestToPause;
  KSSoundRec_MainStampProc fSendRequestToResumeAfterPause;
  KSSoundRec_MainSwitchDirProc fSendRequestToSwitchDir;
  KSSoundRec_AddWatchProc fAddInput;
  KSSoundRec_RemoveWatchProc fRemoveInput;
  KSSoundRec_AddWatchProc fAddOutput;
  KSSoundRec_RemoveWatchProc fRemoveOutput;
  void* fHostData;
} KSSoundRec_RecProcessCommConfig;

/* ---- the recording record (448 bytes, sent raw as the first item of 512) ---- */

typedef struct KSSoundRec_PipeEnd_struct {
  KSNonBlockingPipe fPipe;
  void* fWatch; /* handle of the host's watch, or null */
  int32_t fConnected;
  int32_t fPadding;
} KSSoundRec_PipeEnd;

/* Only the fields marked main are used on this side; the rest are the recorder's and
 * stay zero here. */
typedef struct KSSoundRec_Recording_struct {
  KSSoundRec_Config_struct* fConfig;                                       /* main */
  KvChildManager_ChildHandle fRecProcessChildHandle;                       /* main */
  KvChildManager_ChildExitedCallbackHandle fRecProcessChildExitedCallbackHandle; /* main */
  KSSoundRec_RecProcessCommConfig* fCommConfig;                            /* main */
  int32_t fRecordingFinished;
  /* main: set once NotStarted or Finished has been called. */
  int32_t fAlreadySentStatusToMainProcess;
  uint8_t fRecorderOwned1[96 - 40];
  void* fRecProcessCommMethodSpecificConfig; /* main */
  void* fRecProcessCommMethodSpecificData;   /* main */
  uint8_t fRecorderOwned2[400 - 112];
  KSSoundRec_PipeEnd fRecToMain; /* main: the reading end */
  KSSoundRec_PipeEnd fMainToRec; /* main: the writing end */
} KSSoundRec_Recording_struct;

/* ---- library set-up ---- */

extern KSLogSection KSSoundRec_LogSect; /* "KSSoundRec-Details" */
void KSSoundRec_Init(KvError* err);
void KSSoundRec_InitCommon(KvError* err);

/* ---- configurations ---- */

/* Defaults: API Alsa, device "default" (marked default), 22050 Hz, 1 channel, 16 bits,
 * 20000 bit/s, rec-level rate 10000, Ogg Vorbis by "$KREL_DIR/3rdparty/bin/oggenc" (or
 * "/usr/bin/oggenc" without KREL_DIR), fades 50 ms, no splitting, splits 120 s and
 * 60 s, no procs. Null and err set when memory runs out. */
KSSoundRec_Config_struct* KSSoundRec_CreateConfig(const char* dir, KvError* err);
KSSoundRec_Config_struct* KSSoundRec_CreateConfigEmptyDirname(KvError* err);
/* Copies the three strings; everything else, procs included, is taken as it is. */
KSSoundRec_Config_struct* KSSoundRec_CopyConfig(const KSSoundRec_Config_struct* config, KvError* err);
/* Null is ignored. */
void KSSoundRec_DeleteConfig(KSSoundRec_Config_struct* config);

void KSSoundRec_Config_SetSamplingRate(KSSoundRec_Config_struct* config, int rate);
void KSSoundRec_Config_SetChannels(KSSoundRec_Config_struct* config, int channels);
void KSSoundRec_Config_SetBitsPerSample(KSSoundRec_Config_struct* config, int bits);
void KSSoundRec_Config_SetOutputBitrate(KSSoundRec_Config_struct* config, int bitrate);
void KSSoundRec_Config_SetRecLevelUpdateRate(KSSoundRec_Config_struct* config, int rate);
void KSSoundRec_Config_SetCompressionMethod(KSSoundRec_Config_struct* config, int method);
void KSSoundRec_Config_SetFadeOutTimeBeforePause(KSSoundRec_Config_struct* config, timediff t);
void KSSoundRec_Config_SetFadeInTimeAfterResume(KSSoundRec_Config_struct* config, timediff t);
void KSSoundRec_Config_SetSplitSoundFiles(KSSoundRec_Config_struct* config, int split);
void KSSoundRec_Config_SetTimeBetweenSplits_ControlFile(KSSoundRec_Config_struct* config, timediff t);
void KSSoundRec_Config_SetTimeBetweenSplits_DataFile(KSSoundRec_Config_struct* config, timediff t);
/* The string setters copy; on failure the old value stays and err is set. */
void KSSoundRec_Config_SetCompressionProgram(KSSoundRec_Config_struct* config, const char* program,
                                             KvError* err);
void KSSoundRec_Config_SetDirectory(KSSoundRec_Config_struct* config, const char* dir, KvError* err);
/* Also clears the is-default flag, so that the API no longer replaces the device. */
void KSSoundRec_Config_SetDeviceName(KSSoundRec_Config_struct* config, const char* device,
                                     KvError* err);
/* While the device is the default: None gives "", Alsa and Pulse "default", any other
 * API "/dev/dsp". */
void KSSoundRec_Config_SetSoundApi(KSSoundRec_Config_struct* config, int api, KvError* err);
/* "none" 0, "oggvorbis" 1, anything else 0 (exact comparison). */
void KSSoundRec_Config_SetCompressionMethodByName(KSSoundRec_Config_struct* config, const char* name);
/* Case-insensitive: "none" 0, "oss" 1, "alsa" 2, "pulse" or "paudio" 3, else -1. The
 * base's configuration defines it (base/KrelXtConfig.h, which needs the toolkit's
 * headers); declared here too for recorders without them. */
int32_t KSSoundRec_SoundApiNameToApi(const char* name);

void KSSoundRec_Config_SetNotifyStartedProc(KSSoundRec_Config_struct* config,
                                            KSSoundRec_NotifyStartedProc proc, void* data);
void KSSoundRec_Config_SetNotifyNotStartedProc(KSSoundRec_Config_struct* config,
                                               KSSoundRec_NotifyValueProc proc, void* data);
void KSSoundRec_Config_SetNotifyFinishedProc(KSSoundRec_Config_struct* config,
                                             KSSoundRec_NotifyValueProc proc, void* data);
void KSSoundRec_Config_SetNotifyPausedProc(KSSoundRec_Config_struct* config,
                                           KSSoundRec_NotifyValueProc proc, void* data);
void KSSoundRec_Config_SetNotifyResumedAfterPauseProc(KSSoundRec_Config_struct* config,
                                                      KSSoundRec_NotifyValueProc proc, void* data);
void KSSoundRec_Config_SetNotifyNotResumedAfterPauseProc(KSSoundRec_Config_struct* config,
                                                         KSSoundRec_NotifyValueProc proc, void* data);
void KSSoundRec_Config_SetNotifySwitchedDirProc(KSSoundRec_Config_struct* config,
                                                KSSoundRec_NotifySwitchedDirProc proc, void* data);
void KSSoundRec_Config_SetNotifyNotSwitchedDirProc(KSSoundRec_Config_struct* config,
                                                   KSSoundRec_NotifyNotSwitchedDirProc proc,
                                                   void* data);
void KSSoundRec_Config_SetRecLevelEventProc(KSSoundRec_Config_struct* config,
                                            KSSoundRec_RecLevelEventProc proc, void* data);

/* ---- recordings ---- */

KSSoundRec_Recording_struct* KSSoundRec_CreateEmptyRecording(KvError* err);
/* The configuration stays the caller's and must outlive the recording. */
KSSoundRec_Recording_struct* KSSoundRec_CreateRecording(KSSoundRec_RecProcessCommConfig* comm,
                                                        void* comm_method_config,
                                                        KSSoundRec_Config_struct* config,
                                                        KvError* err);
KSSoundRec_RecProcessCommConfig* KSSoundRec_Recording_GetCommConfig(KSSoundRec_Recording_struct* rec);
KSSoundRec_Config_struct* KSSoundRec_Recording_GetConfig(KSSoundRec_Recording_struct* rec);
void KSSoundRec_Recording_SetCommConfig(KSSoundRec_Recording_struct* rec,
                                        KSSoundRec_RecProcessCommConfig* comm,
                                        void* comm_method_config);
void KSSoundRec_Recording_SetMainToRecPipe(KSSoundRec_Recording_struct* rec, KSNonBlockingPipe pipe);
void KSSoundRec_Recording_SetRecToMainPipe(KSSoundRec_Recording_struct* rec, KSNonBlockingPipe pipe);
/* Null unless connected. */
KSNonBlockingPipe KSSoundRec_GetNonBlockingPipe_MainToRec(KSSoundRec_Recording_struct* rec);
void* KSSoundRec_RecProcessCommMethodSpecificConfig(KSSoundRec_Recording_struct* rec);
void KSSoundRec_SetRecProcessCommMethodSpecificData(KSSoundRec_Recording_struct* rec, void* data);
void* KSSoundRec_GetRecProcessCommMethodSpecificData(KSSoundRec_Recording_struct* rec);

/* ---- requests ---- */

/* Forks and execs KSSoundRec ("--pipe R W"; only those two and standard error are
 * open in it); the outcome arrives as Started or NotStarted. An Invalid API calls
 * NotStarted(17) at once and forks nothing. The record may be gone when this returns
 * (a NotStarted proc ran). */
void KSSoundRec_StartRecording(KSSoundRec_Recording_struct* rec, KvError* err);
/* The four requests do nothing while the API is Invalid. */
void KSSoundRec_FinishRecording(KSSoundRec_Recording_struct* rec, KvError* err);
void KSSoundRec_PauseRecording(KSSoundRec_Recording_struct* rec, long sec, long usec, KvError* err);
void KSSoundRec_ResumeRecordingAfterPause(KSSoundRec_Recording_struct* rec, long sec, long usec,
                                          KvError* err);
void KSSoundRec_SwitchRecordingDir(KSSoundRec_Recording_struct* rec, long sec, long usec,
                                   const char* dir, KvError* err);

/* ---- transport tables ---- */

KSSoundRec_RecProcessCommConfig* KSSoundRec_RecProcessCommConfig_Create(KvError* err);
/* Everything through the two pipes. */
void KSSoundRec_MainProc_Set_AllThroughNonBlockingPipe(KSSoundRec_RecProcessCommConfig* comm,
                                                       KSSoundRec_AddWatchProc add_input,
                                                       KSSoundRec_RemoveWatchProc remove_input,
                                                       KSSoundRec_AddWatchProc add_output,
                                                       KSSoundRec_RemoveWatchProc remove_output,
                                                       void* host_data);
/* Only the recorder-to-main pipe (rec levels and status); requests go another way. */
void KSSoundRec_MainProc_Set_ReclevelThroughNonBlockingPipe(KSSoundRec_RecProcessCommConfig* comm,
                                                            KSSoundRec_AddWatchProc add_input,
                                                            KSSoundRec_RemoveWatchProc remove_input,
                                                            void* host_data);

/* The recorder program's path: auxbin/KSSoundRec of the installation (KREL_DIR). New
 * string. */
char* KSSoundRec_ProgramPath(KvError* err);

#ifdef __cplusplus
}
#endif

#endif
