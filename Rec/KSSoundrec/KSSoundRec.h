/* KSSoundRec, the sound-recorder child: one process per recording, started by a
 * recorder with "--pipe R W". It waits for the configuration (message 512), opens the
 * sound control file, the capture device and the sound data file, records until it is
 * asked to finish or fails, reports every state change over the pipe and exits.
 *
 * One thread. The recording runs inside the handler of message 512; its loop polls the
 * pipe with a zero time-out between reads, so requests only change the loop's
 * variables. Children (Ogg encoder starter and file writer) report their exit through
 * the child manager, polled by the loops. */
#ifndef KREL_REC_KSSOUNDREC_KSSOUNDREC_H
#define KREL_REC_KSSOUNDREC_KSSOUNDREC_H

#include <stdint.h>
#include <sys/time.h>

#include "Rec/KSSoundrec/KSSoundRecApi.h"
#include "Rec/KSSoundrec/KSSoundRecProtocol.h"
#include "base/KSLog.h"
#include "base/KSNonBlockingPipe.h"
#include "base/KSSelectLoop.h"
#include "base/KvChildManager.h"
#include "base/KvError.h"
#include "base/KvStream.h"
#include "base/KvTime.h"

#ifdef __cplusplus
extern "C" {
#endif

struct KvL3OutFile_struct;
struct KSSoundRec_Recording_struct;

/* ---- sync entries: which frame was captured when ---- */

typedef struct KSSoundRec_SoundSync_struct {
  uint64_t fSampleCount;     /* frame number */
  struct timeval fTimestamp; /* capture instant of that frame */
  struct timeval fDataFileID;
} KSSoundRec_SoundSync_struct;

/* A ring of entry pointers; empty when (size + front - 1) mod size == back, so it holds
 * at most size - 1 entries and doubles before it would fill. */
typedef struct KSSoundRec_SyncQueue_struct {
  KSSoundRec_SoundSync_struct** fArray;
  int32_t fArraySize;
  int32_t fFrontIdx;
  int32_t fBackIdx;
} KSSoundRec_SyncQueue_struct;

KSSoundRec_SyncQueue_struct* KSSoundRec_SyncQueue_Create(KvError* err);
/* Frees the ring and every entry still in it; null is ignored. */
void KSSoundRec_SyncQueue_Delete(KSSoundRec_SyncQueue_struct* queue);
int KSSoundRec_SyncQueue_IsEmpty(const KSSoundRec_SyncQueue_struct* queue);
/* The queue takes the entry (freed when dequeued and written, or discarded). */
void KSSoundRec_SyncQueue_Enqueue(KSSoundRec_SyncQueue_struct* queue, KSSoundRec_SoundSync_struct* entry,
                                  KvError* err);
KSSoundRec_SoundSync_struct* KSSoundRec_SyncQueue_Dequeue(KSSoundRec_SyncQueue_struct* queue);
KSSoundRec_SoundSync_struct* KSSoundRec_SyncQueue_Front(KSSoundRec_SyncQueue_struct* queue);

/* ---- the recording ---- */

/* Notification senders of the transport table; each returns the non-blocking flush's
 * result. */
typedef int (*KSSoundRec_SendValueProc)(struct KSSoundRec_Recording_struct* rec, uint32_t value,
                                        int pid, KvError* err);
typedef int (*KSSoundRec_SendStartedProc)(struct KSSoundRec_Recording_struct* rec,
                                          struct timeval start, int pid, KvError* err);
typedef int (*KSSoundRec_SendPlainProc)(struct KSSoundRec_Recording_struct* rec, int pid, KvError* err);
typedef int (*KSSoundRec_SendNotSwitchedDirProc)(struct KSSoundRec_Recording_struct* rec,
                                                 uint32_t reason, uint32_t flag, int pid, KvError* err);
typedef int (*KSSoundRec_SendRecLevelProc)(struct KSSoundRec_Recording_struct* rec,
                                           uint64_t meanSquare, uint32_t rms, uint32_t overdrive,
                                           uint32_t fullScale, int pid, KvError* err);

/* Every notification of a recording goes through this table, never to the pipe
 * directly. */
typedef struct KSSoundRec_RecProcessCommConfig_struct {
  void (*fConnect)(struct KSSoundRec_Recording_struct* rec, int ppid, int pid, KvError* err);
  void (*fDisconnect)(struct KSSoundRec_Recording_struct* rec, int pid, KvError* err);
  KSSoundRec_SendValueProc fSendNotStarted;
  KSSoundRec_SendStartedProc fSendStarted;
  KSSoundRec_SendValueProc fSendFinished;
  KSSoundRec_SendValueProc fSendPaused;
  KSSoundRec_SendValueProc fSendResumedAfterPause;
  KSSoundRec_SendValueProc fSendNotResumedAfterPause;
  KSSoundRec_SendPlainProc fSendSwitchedDir;
  KSSoundRec_SendNotSwitchedDirProc fSendNotSwitchedDir;
  KSSoundRec_SendRecLevelProc fSendRecLevelEvent;
} KSSoundRec_RecProcessCommConfig_struct;

typedef struct KSSoundRecMainLoopVars_struct {
  KSSoundRec_ApiWrapper_struct* fApiWrapperHandle;
  int32_t finishing;
  int32_t pausing;
  int32_t paused;
  int32_t resuming;
  int32_t fadingInAfterResuming;
  int32_t afterFadingInAfterResuming;
  int64_t stillToRead;
  int64_t stillToWrite;
  int64_t stillToProcessBeforeFadeOut;
  int64_t bufferNeededForFadeOut;
  int64_t samplesNeededForFadeOut;
  int64_t processedSamplesInFadeOut;
  int64_t stillToSkipWriting;
  int64_t processedSamplesInFadeIn;
  int64_t samplesNeededForFadeIn;
  uint64_t totalBytes;
  uint64_t skippedBytes;
  uint64_t fWrittenBytes;
  uint64_t fWrittenSampleCountAtStartOfCurrentFile;
  struct timeval startOfPauseTime;
  struct timeval startOfCurrentSoundControlFile;
  struct timeval startOfCurrentSoundDataFile;
  uint64_t fNextDataSplitAtWrittenBytes;
  struct timeval fTimestampAndFileIdOfNextDataSplit;
  int32_t fPendingDataSplit;
  int32_t fPendingDataSplit_SplitControlAfterwards;
  int32_t fPendingControlFileSplit;
  int32_t fRawSoundFd;           /* data output, -1 when closed */
  int32_t fRawSoundFdCloseFlags; /* 0, or KVUTILS_EXACT_NAME for the encoder pipe */
  char* fSoundDataFileBasename;
  char* fSoundDataFilename;
} KSSoundRecMainLoopVars_struct;

typedef struct KSSoundRecNonBlockingPipe_struct {
  struct {
    KSNonBlockingPipe fPipe; /* writing side on the sending descriptor */
    KSInputHandler* fInputHandler_Handle;
    int32_t fHaveConnection;
  } fRecToMain;
  struct {
    KSNonBlockingPipe fPipe; /* reading side on the receiving descriptor */
    KSInputHandler* fInputHandler_Handle;
    int32_t fHaveConnection;
  } fMainToRec;
} KSSoundRecNonBlockingPipe_struct;

typedef struct KSSoundRec_Recording_struct {
  KSSoundRec_Config_struct* fConfig;
  KSSoundRec_RecProcessCommConfig_struct* fCommConfig;
  volatile int32_t fRecordingFinished;
  volatile int32_t fAlreadySentStatusToMainProcess;
  KSSoundRec_SyncQueue_struct* fSyncQueue;
  KvChildManager_ChildHandle fCompressionChildHandle;
  int32_t fCompressionPid;
  KvChildManager_ChildExitedCallbackHandle fCompressionFinishedCallbackHandle;
  KvChildManager_ChildHandle fFilewriterChildHandle;
  int32_t fFilewriterPid;
  KvChildManager_ChildExitedCallbackHandle fFilewriterFinishedCallbackHandle;
  struct KvL3OutFile_struct* fSoundControlFile;
  int32_t fBytesPerSample;
  int32_t fBytesPerAllChannelsSample;
  int32_t fRequestToSplitDataAndControlASAP;
  KSSoundRec_RawSoundDataFormat_struct fActualRawSoundDataFormat;
  KSSoundRecMainLoopVars_struct fMainLoop;
  KSSoundRecNonBlockingPipe_struct fNonBlockingPipe;
  KvUtils_WriteStream* fRawDebugCopy; /* KREL_DEBUG_REC_RAW_SOUND, or null */
  /* Every encoder and writer child started, also those of earlier data files: all stay
   * watched, so a late failure still changes the outcome. */
  struct KSSoundRec_OggChild_struct* fOggChildren;
  /* Conversion for the encoder: how many bytes each value gets (0: none) and the bytes
   * of an incomplete value carried to the next piece. */
  int32_t fEncoderBytesPerSample;
  uint8_t fConvertCarry[4];
  int32_t fConvertCarryCount;
} KSSoundRec_Recording_struct;

extern KSLogSection KSSoundRec_LogSect;
/* Set by the handler of message 512 once it has chosen a back-end; until then the
 * start-up loop watches its deadline. */
extern int KSSoundRec_InitialSetupDone;

/* ---- process and pipe (KSSoundRecMain.cpp, KSSoundRecPipe.cpp) ---- */
int KSSoundRec_main(int argc, char** argv);
void KSSoundRec_InitCommon(KvError* err);
KSSoundRec_Recording_struct* KSSoundRec_CreateEmptyRecording(KvError* err);
KSSoundRec_RecProcessCommConfig_struct* KSSoundRec_RecProcessCommConfig_Create(KvError* err);
void KSSoundRec_RecProc_Set_AllThroughNonBlockingPipe(KSSoundRec_RecProcessCommConfig_struct* table);
void KSSoundRec_Recording_SetCommConfig(KSSoundRec_Recording_struct* rec,
                                        KSSoundRec_RecProcessCommConfig_struct* table);
void KSSoundRec_Recording_SetMainToRecPipe(KSSoundRec_Recording_struct* rec, KSNonBlockingPipe pipe);
void KSSoundRec_Recording_SetRecToMainPipe(KSSoundRec_Recording_struct* rec, KSNonBlockingPipe pipe);
void KSSoundRec_RecProcess_Connect(KSSoundRec_Recording_struct* rec, int ppid, int pid, KvError* err);
void KSSoundRec_RecProcess_Disconnect(KSSoundRec_Recording_struct* rec, int pid, KvError* err);
/* Replaces fDirName by a copy of dir. */
void KSSoundRec_Config_SetDirectory(KSSoundRec_Config_struct* config, const char* dir, KvError* err);
void KSSoundRec_FreeConfig(KSSoundRec_Config_struct* config);

/* Status messages; each is sent at most once per recording and ends the loop. */
void KSSoundRec_SendStatusOnce(KSSoundRec_Recording_struct* rec, int finished, int reason, KvError* err);
/* Closes everything (data output without final name, device, control file normally),
 * sends Finished(reason) once and ends the loop. */
void KSSoundRec_FinishAndNotify(KSSoundRec_Recording_struct* rec, int reason, KvError* err);

/* ---- capture loop (KSSoundRecLoop.cpp) ---- */
void KSSoundRec_DoRecording(KSSoundRec_Recording_struct* rec, KvError* err);
void KSSoundRec_ReceiveFromMainProcess_RequestToFinish(KSSoundRec_Recording_struct* rec, KvError* err);
void KSSoundRec_ReceiveFromMainProcess_RequestToPause(KSSoundRec_Recording_struct* rec,
                                                      struct timeval instant, KvError* err);
void KSSoundRec_ReceiveFromMainProcess_RequestToResumeAfterPause(KSSoundRec_Recording_struct* rec,
                                                                 struct timeval instant, KvError* err);
/* 0 for x <= -1, 1 for x >= 1, 0.5 at 0, infinitely smooth in between. */
double KSMath_SmoothTransition(double x);
double KSMath_SmoothTransition_Aux_g(double t);
/* Level accumulation and fade gains over whole frames in place (see the loop). */
typedef struct KSSoundRec_LevelAccu_struct {
  uint64_t squareSum;
  uint64_t overdriveCount;
} KSSoundRec_LevelAccu_struct;

/* ---- files and children (KSSoundRecFiles.cpp) ---- */
void KSSoundRec_SetSoundDataFileName(KSSoundRec_Recording_struct* rec, struct timeval id, KvError* err);
int KSSoundRec_OpenSoundDataFile(KSSoundRec_Recording_struct* rec, KvError* err);
struct KvL3OutFile_struct* KSSoundRec_OpenSoundControlFile(const char* dir, struct timeval id,
                                                           KvError* err);
void KSSoundRec_WriteSoundControlFileHeader(struct KvL3OutFile_struct* file,
                                            const KSSoundRec_RawSoundDataFormat_struct* format,
                                            int method, uint64_t controlStartSample,
                                            uint64_t dataStartSample, const char* dataFileName,
                                            struct timeval dataFileId, struct timeval controlStartTime,
                                            struct timeval controlFileId, KvError* err);
/* Closes the data output with the given flags; the Ogg children keep running to their
 * end, watched or not as the caller arranged. */
void KSSoundRec_CloseDataOutput(KSSoundRec_Recording_struct* rec, int flags, KvError* err);
/* The Ogg encoder argument in kbit/s for a bit rate and channel count. */
int KSSoundRec_OggBitrateKbps(int outputBitrate, int channels);
/* Data-split decision after an entry {s, t} was queued. */
void KSSoundRec_DecideDataSplit(KSSoundRec_Recording_struct* rec, uint64_t s, struct timeval t);
/* Performs the pending data split (fWrittenBytes has reached the split point); 0 when
 * the recording ended with Finished(2). */
int KSSoundRec_DoDataSplit(KSSoundRec_Recording_struct* rec, KvError* err);
/* Control split check before entry's Sound_Sync; then writes the Sound_Sync frame. */
void KSSoundRec_WriteSyncEntry(KSSoundRec_Recording_struct* rec, const KSSoundRec_SoundSync_struct* e,
                               int allowSplit, KvError* err);
void KSSoundRec_ReceiveFromMainProcess_RequestToSwitchDir(KSSoundRec_Recording_struct* rec,
                                                          struct timeval switchId, const char* dir,
                                                          KvError* err);
/* Waits until every encoder and writer child of the recording has ended (their exit
 * callbacks run meanwhile and may report a failure). */
void KSSoundRec_WaitForOggChildren(KSSoundRec_Recording_struct* rec, KvError* err);
/* Waits briefly for the current encoder to end, so that its exit callback runs. */
void KSSoundRec_WaitForEncoderExit(KSSoundRec_Recording_struct* rec, KvError* err);
/* One piece to the data output (widened or packed for the encoder when needed) and to
 * the raw debug copy; 0 on a write failure. */
int KSSoundRec_WriteDataPiece(KSSoundRec_Recording_struct* rec, const uint8_t* data, int64_t size,
                              KvError* err);

#ifdef __cplusplus
}
#endif

#endif
