/* The sound-recorder link: what a recorder (main side) and its KSSoundRec child agree
 * on. Both sides include this header, so the message numbers, reason codes and the
 * layout of the configuration record that travels raw inside the first message exist
 * once.
 *
 * Messages are frames of the framed non-blocking pipe (base/KSNonBlockingPipe.h); each
 * starts with a 32-bit type, then the items listed at the type. Integers are in host
 * byte order (both ends run on one machine); a time stamp is 16 bytes (int64 seconds,
 * int64 microseconds); a string is the pipe's string item.
 *
 * The configuration record is copied byte for byte into message 512, so its layout is
 * a wire format (248 bytes, pointers 8 bytes wide); the static assertions below pin
 * it. Pointers in it mean nothing to the receiver: the three strings follow as items,
 * the rest are ignored. */
#ifndef KREL_REC_KSSOUNDREC_KSSOUNDRECPROTOCOL_H
#define KREL_REC_KSSOUNDREC_KSSOUNDRECPROTOCOL_H

#include <stddef.h>
#include <stdint.h>

#include "base/KvTime.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Main side to recorder. */
enum {
  /* 448-byte recording record of the sender (ignored); 248-byte configuration record;
   * strings: directory, device name, compression program; then, when the sender has
   * it, the origin of its recorder clock (base/KvTime.h): int64 wall microseconds,
   * int64 CLOCK_MONOTONIC microseconds. */
  KSSoundRecMsg_InitRec = 512,
  KSSoundRecMsg_RequestToFinish = 513,           /* no items */
  KSSoundRecMsg_RequestToPause = 514,            /* time stamp of the pause */
  KSSoundRecMsg_RequestToResumeAfterPause = 515, /* time stamp of the resume */
  KSSoundRecMsg_RequestToSwitchDir = 516         /* time stamp (switch id); string: directory */
};

/* Recorder to main side. */
enum {
  KSSoundRecMsg_EndOfConnection = 0, /* no items; the last message */
  /* uint64 mean square; uint32 its truncated root; uint32 overdriven values per
   * million; uint32 largest amplitude (127 or 32767). */
  KSSoundRecMsg_RecLevelEvent = 256,
  KSSoundRecMsg_NotStarted = 257,           /* uint32 reason */
  KSSoundRecMsg_Started = 258,              /* time stamp: start, also the first file id */
  KSSoundRecMsg_Finished = 259,             /* uint32 reason */
  KSSoundRecMsg_Paused = 260,               /* uint32 0 */
  KSSoundRecMsg_ResumedAfterPause = 261,    /* uint32 0 */
  KSSoundRecMsg_NotResumedAfterPause = 262, /* uint32 reason */
  KSSoundRecMsg_SwitchedDir = 263,          /* no items */
  KSSoundRecMsg_NotSwitchedDir = 264        /* uint32 reason; uint32 flag */
};

/* Byte size of the recording record that message 512 carries first. */
#define KSSoundRec_RecordingWireSize 448
#define KSSoundRec_ConfigWireSize 248

/* Reason codes the recorder reports. */
enum {
  KSSoundRecReason_ByClientRequest = 0,
  KSSoundRecReason_CannotOpenFile = 2,
  KSSoundRecReason_WriteError = 7,
  KSSoundRecReason_SoundDeviceReadError = 11,
  KSSoundRecReason_SoundDeviceConfigError = 12,
  KSSoundRecReason_SoundDeviceOpenError = 13,
  KSSoundRecReason_SoundDeviceMissingCapabilities = 14,
  KSSoundRecReason_ChildprocessDiedUnexpectedly = 15,
  KSSoundRecReason_CannotStartSoundCompression = 16,
  KSSoundRecReason_NoSoundSupport = 17,
  KSSoundRecReason_NotPaused = 22,
  KSSoundRecReason_SoundControlFileNotOpened = 30,
  KSSoundRecReason_InternalError = 31,
  KSSoundRecReason_ErrorReadingPipeFromSoundRecordingProcess = 32
};

typedef enum {
  eKSSoundRec_SoundApi_Invalid = -1,
  eKSSoundRec_SoundApi_None = 0,
  eKSSoundRec_SoundApi_Oss = 1,
  eKSSoundRec_SoundApi_Alsa = 2,
  eKSSoundRec_SoundApi_Pulse = 3
} EKSSoundRec_SoundApi;

typedef enum {
  eKSSoundRec_CompressionMethod_None = 0,
  eKSSoundRec_CompressionMethod_OggVorbis = 1
} EKSSoundRec_CompressionMethod;

/* One notification procedure of the main side and its client data (opaque here). */
typedef struct KSSoundRec_NotifyProcSlot_struct {
  void* fProc;
  void* fClientData;
} KSSoundRec_NotifyProcSlot;

typedef struct KSSoundRec_Config_struct {
  char* fDirName;
  char* fDeviceName;
  int32_t fDeviceNameIsDefault;
  int32_t fSoundApi; /* EKSSoundRec_SoundApi */
  /* The recorder's capture back-end factory; meaningless on the wire. */
  struct KSSoundRec_ApiWrapper_Factory_struct* fSoundApiWrapperFactory;
  int32_t fSamplingRate;
  int32_t fChannels;
  int32_t fBitsPerSample;
  int32_t fOutputBitrate;      /* bit/s of the Ogg Vorbis output */
  int32_t fRecLevelUpdateRate; /* level reports per 1000 s (10000: ten a second) */
  int32_t fCompressionMethod;  /* EKSSoundRec_CompressionMethod */
  char* fCompressionProgram;
  timediff fFadeOutTimeBeforePause;
  timediff fFadeInTimeAfterResume;
  int32_t fSplitSoundFiles;
  timediff fTimeBetweenSplits_ControlFile;
  timediff fTimeBetweenSplits_DataFile;
  int32_t fPadding;
  KSSoundRec_NotifyProcSlot fNotifyStarted;
  KSSoundRec_NotifyProcSlot fNotifyNotStarted;
  KSSoundRec_NotifyProcSlot fNotifyFinished;
  KSSoundRec_NotifyProcSlot fNotifyPaused;
  KSSoundRec_NotifyProcSlot fNotifyResumedAfterPause;
  KSSoundRec_NotifyProcSlot fNotifyNotResumedAfterPause;
  KSSoundRec_NotifyProcSlot fNotifySwitchedDir;
  KSSoundRec_NotifyProcSlot fNotifyNotSwitchedDir;
  KSSoundRec_NotifyProcSlot fRecLevelEvent;
} KSSoundRec_Config_struct;

#ifdef __cplusplus
}
static_assert(sizeof(void*) == 8, "the sound-recorder link assumes 8-byte pointers");
static_assert(offsetof(KSSoundRec_Config_struct, fSoundApi) == 20);
static_assert(offsetof(KSSoundRec_Config_struct, fSamplingRate) == 32);
static_assert(offsetof(KSSoundRec_Config_struct, fCompressionProgram) == 56);
static_assert(offsetof(KSSoundRec_Config_struct, fSplitSoundFiles) == 80);
static_assert(offsetof(KSSoundRec_Config_struct, fTimeBetweenSplits_DataFile) == 92);
static_assert(offsetof(KSSoundRec_Config_struct, fNotifyStarted) == 104);
static_assert(offsetof(KSSoundRec_Config_struct, fRecLevelEvent) == 232);
static_assert(sizeof(KSSoundRec_Config_struct) == KSSoundRec_ConfigWireSize);
#endif

#endif
