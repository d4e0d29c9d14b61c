/* Sound, debug, interception and client-data frames: the bell, the frames of sound
 * control files that tie sample numbers to recording time, free-text messages, raw
 * protocol data intercepted with RECORD, and copies of bytes sent to clients.
 *
 * A sample number counts sample frames (one sample per channel) from the start of the
 * recording's sound. Protocol bytes (DataToClient, XRecordInterceptData) are never
 * translated: their byte order is the client's, which the swapped fields tell. */
#ifndef KREL_RECFILE_KVL3FRAMESSOUND_H
#define KREL_RECFILE_KVL3FRAMESSOUND_H

#include <stdint.h>
#include <sys/time.h>

#include <X11/Xlib.h>
#include <X11/extensions/record.h>

#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

struct KvL3OutFile_struct;
struct KvL3InFile_struct;

enum {
  KvL3FrameType_Bell = 0x13001,
  KvL3FrameType_Sound_HeaderWithoutDataFirstSample = 0x13101, /* older form, read only */
  KvL3FrameType_Sound_StartOfDataRelatedControlInfo = 0x13102,
  KvL3FrameType_Sound_Sync = 0x13103,
  KvL3FrameType_Sound_AfterLastSampleNum = 0x13104,
  KvL3FrameType_Sound_SwitchDataFile_AtDecompressedSide = 0x13105,
  KvL3FrameType_Sound_Header = 0x13106,
  KvL3FrameType_Sound_RawDataConfig = 0x13111,
  KvL3FrameType_Sound_CompressionMethod = 0x13121,
  KvL3FrameType_Sound_OggVorbisConfig = 0x13122,
  KvL3FrameType_GenericErrorEvent = 0x14301,
  KvL3FrameType_DataToClient = 0x14400,
  KvL3FrameType_DebugMessage = 0x15001,
  KvL3FrameType_XRecordInterceptData = 0x15002
};

typedef enum { KvL3SoundDataUnsigned = 0, KvL3SoundDataSigned = 1 } KvL3SoundDataSignedness;
typedef enum { KvL3SoundDataEndian_Little = 0, KvL3SoundDataEndian_Big = 1 } KvL3SoundDataEndian;
typedef enum { KvL3SoundDataScale_Linear = 0 } KvL3SoundDataScale;

/* Format flags of Sound_RawDataConfig. */
#define KvL3SoundFlag_Signed 0x1
#define KvL3SoundFlag_BigEndian 0x2
#define KvL3SoundFlag_Padded 0x4 /* bits with padding differ from bits per sample */

void KvL3WriteBell(struct KvL3OutFile_struct* file, int32_t percent, KvError* err);
void KvL3WriteSound_StartOfDataRelatedControlInfo(struct KvL3OutFile_struct* file, KvError* err);
void KvL3WriteSound_OggVorbisConfig(struct KvL3OutFile_struct* file, KvError* err);
void KvL3WriteSound_Sync(struct KvL3OutFile_struct* file, uint64_t sample, int64_t seconds,
                         int64_t microseconds, KvError* err);
void KvL3WriteSound_AfterLastSampleNum(struct KvL3OutFile_struct* file, uint64_t sample, KvError* err);
/* The argument order differs from the field order: the first sample is the last field. */
void KvL3WriteSound_SwitchDataFile_AtDecompressedSide(struct KvL3OutFile_struct* file,
                                                      uint64_t sample_after_last, const char* name,
                                                      int64_t id_seconds, int64_t id_microseconds,
                                                      uint64_t first_sample, int64_t start_seconds,
                                                      int64_t start_microseconds, KvError* err);
void KvL3WriteSound_Header(struct KvL3OutFile_struct* file, const char* name, int64_t id_seconds,
                           int64_t id_microseconds, int64_t start_seconds, int64_t start_microseconds,
                           int64_t control_id_seconds, int64_t control_id_microseconds,
                           uint64_t control_first_sample, uint64_t data_first_sample, KvError* err);
/* Each value is cut to its field width. */
void KvL3WriteSound_RawDataConfig(struct KvL3OutFile_struct* file, int32_t sampling_rate,
                                  int32_t channels, int32_t bits_per_sample,
                                  int32_t bits_per_sample_with_padding,
                                  KvL3SoundDataSignedness signedness, KvL3SoundDataEndian byte_order,
                                  KvL3SoundDataScale scale, KvError* err);
/* A null text is stored as length -1. */
void KvL3WriteSound_CompressionMethod(struct KvL3OutFile_struct* file, const char* name, KvError* err);
void KvL3WriteGenericErrorEvent(struct KvL3OutFile_struct* file, const char* text, KvError* err);
void KvL3WriteDebugMessage(struct KvL3OutFile_struct* file, const char* text, KvError* err);
void KvL3WriteDataToClient(struct KvL3OutFile_struct* file, int32_t client_index, int32_t swapped,
                           int32_t length, const void* bytes, KvError* err);
/* Stores min(data->data_len, maximum_words) words of data->data. */
void KvL3WriteXRecordInterceptData(struct KvL3OutFile_struct* file, const XRecordInterceptData* data,
                                   uint64_t maximum_words, int64_t seconds, int64_t microseconds,
                                   KvError* err);

int KvL3ReadBell(struct KvL3InFile_struct* file, int32_t* percent, KvError* err);
int KvL3ReadSound_StartOfDataRelatedControlInfo(struct KvL3InFile_struct* file, KvError* err);
int KvL3ReadSound_OggVorbisConfig(struct KvL3InFile_struct* file, KvError* err);
int KvL3ReadSound_Sync(struct KvL3InFile_struct* file, uint64_t* sample, struct timeval* time,
                       KvError* err);
int KvL3ReadSound_AfterLastSampleNum(struct KvL3InFile_struct* file, uint64_t* sample, KvError* err);
/* *name: a new string or null (caller frees). */
int KvL3ReadSound_SwitchDataFile_AtDecompressedSide(struct KvL3InFile_struct* file,
                                                    uint64_t* sample_after_last, char** name,
                                                    struct timeval* id, struct timeval* start,
                                                    uint64_t* first_sample, KvError* err);
/* frame_type: the type the dispatch returned (0x13106, or the older 0x13101 which has
 * no data-file first sample: that out-parameter becomes 0). */
int KvL3ReadSound_Header(struct KvL3InFile_struct* file, uint32_t frame_type, char** name,
                         struct timeval* id, struct timeval* start, struct timeval* control_id,
                         uint64_t* control_first_sample, uint64_t* data_first_sample, KvError* err);
/* *scale: the stored byte as it is, a KvL3SoundDataScale value or one no recorder
 * writes (the enum cannot hold those). */
int KvL3ReadSound_RawDataConfig(struct KvL3InFile_struct* file, int32_t* sampling_rate,
                                int32_t* channels, int32_t* bits_per_sample,
                                int32_t* bits_per_sample_with_padding,
                                KvL3SoundDataSignedness* signedness, KvL3SoundDataEndian* byte_order,
                                int32_t* scale, KvError* err);
/* Always 1; *text is a new string, null for length -1 or a cut text (caller frees). */
int KvL3ReadSound_CompressionMethod(struct KvL3InFile_struct* file, char** name, KvError* err);
int KvL3ReadGenericErrorEvent(struct KvL3InFile_struct* file, char** text, KvError* err);
int KvL3ReadDebugMessage(struct KvL3InFile_struct* file, char** text, KvError* err);
/* *bytes: a new buffer of *length bytes (caller frees; null when the length is negative
 * or too large to be real). *swapped is only stored when all bytes came. */
void KvL3ReadDataToClient(struct KvL3InFile_struct* file, int32_t* client_index, int32_t* swapped,
                          int32_t* length, void** bytes, KvError* err);
/* data->data becomes a new buffer of 4 x *stored_count bytes (caller frees). 1 only when
 * every stored byte came. */
int KvL3ReadXRecordInterceptData(struct KvL3InFile_struct* file, XRecordInterceptData* data,
                                 uint32_t* stored_count, struct timeval* time, KvError* err);

#ifdef __cplusplus
}
#endif

#endif
