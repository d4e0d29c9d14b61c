/* The capture back-end interface of KSSoundRec: the recording loop reaches the sound
 * device only through a table of six procedures behind a factory. ALSA and OSS are
 * built into the program; PulseAudio is the plug-in libKSSoundRec_PulseAsync, loaded
 * by name from <KREL_DIR>/lib/KSSoundRec and calling back into the program's exported
 * functions declared here (the program is linked to export its symbols).
 *
 * Contract of a back-end:
 * - open configures the device from the recording's configuration, fills every field
 *   of the recording's fActualRawSoundDataFormat with what the device really delivers
 *   and returns the wrapper; on failure it calls KSSoundRec_CouldNotStart with a reason
 *   (12 config, 13 open, 14 missing capabilities, 11 when starting fails) and returns
 *   null.
 * - read waits for data and returns the bytes stored (at most size), a negative
 *   count on error; it may return 0 after a bounded wait in which none came, so that
 *   the loop goes on serving requests.
 * - close releases the device and frees the wrapper and its data.
 * - buffered: bytes captured and not yet read, never negative.
 * - total: bytes captured since the open (read plus buffered), 1 when delivered; the
 *   timestamped total also gives the instant the count was reached. Either may be
 *   null. */
#ifndef KREL_REC_KSSOUNDREC_KSSOUNDRECAPI_H
#define KREL_REC_KSSOUNDREC_KSSOUNDRECAPI_H

#include <stdint.h>
#include <sys/time.h>

#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

struct KSSoundRec_Recording_struct;
struct KSSoundRec_ApiWrapper_struct;
struct KSSoundRec_ApiWrapper_Factory_struct;

/* The format a device delivers (values as the control file's Sound_RawDataConfig). */
typedef struct KSSoundRec_RawSoundDataFormat_struct {
  int32_t fSamplingRate;
  int32_t fChannels;
  int32_t fBitsPerSample;            /* significant bits */
  int32_t fBitsPerSampleWithPadding; /* bits the value occupies in memory */
  int32_t fSignedness;               /* 0 unsigned, 1 signed */
  int32_t fEndian;                   /* 0 little, 1 big */
  int32_t fScale;                    /* 0 linear */
} KSSoundRec_RawSoundDataFormat_struct;

typedef struct KSSoundRec_ApiWrapper_struct* (*KSSoundRec_OpenAndConfigureSoundDeviceProc)(
    struct KSSoundRec_ApiWrapper_Factory_struct* factory, struct KSSoundRec_Recording_struct* rec,
    KvError* err);
typedef int64_t (*KSSoundRec_ReadPcmDataProc)(struct KSSoundRec_ApiWrapper_struct* wrapper,
                                              void* buffer, int64_t size, KvError* err);
typedef void (*KSSoundRec_ClosePcmDataProc)(struct KSSoundRec_ApiWrapper_struct* wrapper,
                                            KvError* err);
typedef int (*KSSoundRec_TotalRecordedBytesProc)(struct KSSoundRec_ApiWrapper_struct* wrapper,
                                                 uint64_t* bytes);
typedef int (*KSSoundRec_TotalRecordedBytesWithTimestampProc)(
    struct KSSoundRec_ApiWrapper_struct* wrapper, uint64_t* bytes, struct timeval* instant);
typedef int64_t (*KSSoundRec_CurrentlyBufferedProc)(struct KSSoundRec_ApiWrapper_struct* wrapper,
                                                    KvError* err);

typedef struct KSSoundRec_ApiWrapper_Functions_struct {
  KSSoundRec_OpenAndConfigureSoundDeviceProc fOpenAndConfigureSoundDevice;
  KSSoundRec_ReadPcmDataProc fReadPcmData;
  KSSoundRec_ClosePcmDataProc fClosePcmData;
  KSSoundRec_TotalRecordedBytesProc fTotalRecordedBytes;                           /* may be null */
  KSSoundRec_TotalRecordedBytesWithTimestampProc fTotalRecordedBytesWithTimestamp; /* may be null */
  KSSoundRec_CurrentlyBufferedProc fCurrentlyBuffered;
} KSSoundRec_ApiWrapper_Functions_struct;

typedef struct KSSoundRec_ApiWrapper_Factory_struct {
  KSSoundRec_ApiWrapper_Functions_struct fFunctions;
  void* fApiWrapperFactoryData; /* private to the back-end */
} KSSoundRec_ApiWrapper_Factory_struct;

typedef struct KSSoundRec_ApiWrapper_struct {
  KSSoundRec_ApiWrapper_Functions_struct fFunctions; /* copied from the factory */
  struct KSSoundRec_Recording_struct* fRec;
  void* fApiWrapperData; /* private to the back-end */
} KSSoundRec_ApiWrapper_struct;

/* The factory getter a plug-in exports as "KSSoundRec_ApiWrapper_<name>_GetOrCreateFactory". */
typedef KSSoundRec_ApiWrapper_Factory_struct* (*KSSoundRec_GetOrCreateFactoryProc)(void);

/* ---- what the program offers a back-end (exported) ---- */

/* Closes what is open, sends NotStarted(reason) unless a status went out already and
 * ends the recording. */
void KSSoundRec_CouldNotStart(struct KSSoundRec_Recording_struct* rec, int reason, KvError* err);
/* The configuration values a back-end opens the device with. */
const char* KSSoundRec_Recording_GetDeviceName(struct KSSoundRec_Recording_struct* rec);
int KSSoundRec_Recording_GetSamplingRate(struct KSSoundRec_Recording_struct* rec);
int KSSoundRec_Recording_GetChannels(struct KSSoundRec_Recording_struct* rec);
int KSSoundRec_Recording_GetBitsPerSample(struct KSSoundRec_Recording_struct* rec);
/* Level reports per 1000 s: a read of one level unit should not wait much longer. */
int KSSoundRec_Recording_GetRecLevelUpdateRate(struct KSSoundRec_Recording_struct* rec);
/* Where the back-end stores the format it really delivers. */
KSSoundRec_RawSoundDataFormat_struct* KSSoundRec_Recording_GetActualFormat(
    struct KSSoundRec_Recording_struct* rec);
/* Bytes read from the device so far, and bytes of one frame of all channels. */
uint64_t KSSoundRec_Recording_GetTotalBytes(struct KSSoundRec_Recording_struct* rec);
int KSSoundRec_Recording_GetBytesPerAllChannelsSample(struct KSSoundRec_Recording_struct* rec);

/* ---- dispatchers (null-safe) ---- */
KSSoundRec_ApiWrapper_struct* KSSoundRec_ApiWrapper_OpenAndConfigureSoundDevice(
    KSSoundRec_ApiWrapper_Factory_struct* factory, struct KSSoundRec_Recording_struct* rec,
    KvError* err);
int64_t KSSoundRec_ApiWrapper_ReadPcmData(KSSoundRec_ApiWrapper_struct* wrapper, void* buffer,
                                          int64_t size, KvError* err);
void KSSoundRec_ApiWrapper_ClosePcmData(KSSoundRec_ApiWrapper_struct* wrapper, KvError* err);
int64_t KSSoundRec_ApiWrapper_CurrentlyBuffered(KSSoundRec_ApiWrapper_struct* wrapper, KvError* err);
/* The back-end's timestamped total; without one, a total read between two clock
 * readings, placed in the middle of the shorter bracket (the first on a tie); 0 when
 * nothing could be delivered. */
int KSSoundRec_ApiWrapper_GetTotalRecordedBytesWithTimestamp(KSSoundRec_ApiWrapper_struct* wrapper,
                                                             uint64_t* bytes, struct timeval* instant);
/* The pure part of that estimate, for tests: the three instants and two counts. */
int KSSoundRec_ApiWrapper_BracketedEstimate(struct timeval t0, struct timeval t1, struct timeval t2,
                                            uint64_t b0, uint64_t b1, uint64_t* bytes,
                                            struct timeval* instant);

/* ---- the back-ends ---- */
KSSoundRec_ApiWrapper_Factory_struct* KSSoundRec_ApiWrapper_Alsa_GetOrCreateFactory(void);
KSSoundRec_ApiWrapper_Factory_struct* KSSoundRec_ApiWrapper_Oss_GetOrCreateFactory(void);
/* Loads libKSSoundRec_<apiName>.so from <KREL_DIR>/lib/KSSoundRec (global symbols,
 * immediate binding) and calls its factory getter; null with a line on stderr when
 * loading or lookup fails. */
KSSoundRec_ApiWrapper_Factory_struct* KSSoundRec_PluginLoader_GetOrCreateFactory(const char* apiName,
                                                                                 KvError* err);

#ifdef __cplusplus
}
#endif

#endif
