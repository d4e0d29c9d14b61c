/* Control and timing frames: the start time of a recording, time marks between
 * requests, jumps in time, screen sizes, sync points of the recorded connection and the
 * chaining of the files of one recording.
 *
 * A file identifier is the start time of a recording file (the two numbers of its name
 * "%010lu.%06lu"), stored like any time value. Time values are stored as two uint32
 * (seconds, microseconds, each cut to 32 bits) and read back without sign extension. */
#ifndef KREL_RECFILE_KVL3FRAMESCONTROL_H
#define KREL_RECFILE_KVL3FRAMESCONTROL_H

#include <stdint.h>
#include <sys/time.h>

#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

struct KvL3OutFile_struct;
struct KvL3InFile_struct;

enum {
  KvL3FrameType_StartGraphic = 0x11001,
  KvL3FrameType_InitTimeSync = 0x11002,
  KvL3FrameType_TimeSync = 0x11003,
  KvL3FrameType_Sync = 0x11004,
  KvL3FrameType_Flush = 0x11005,
  KvL3FrameType_Synchronize = 0x11006,
  KvL3FrameType_WillSwitchToFile = 0x11007,
  KvL3FrameType_SwitchedFromFile = 0x11008,
  KvL3FrameType_DeleteAllObjects = 0x11009,
  KvL3FrameType_ScreenDimensions = 0x11010,
  KvL3FrameType_Timewarp = 0x11011,
  KvL3FrameType_SelectScreens = 0x11012,
  KvL3FrameType_ChangeScreenDimension = 0x11013,
  KvL3FrameType_ContDir = 0x11014
};

/* Writers: start a frame of their type, append the fields, end the frame. Failures of
 * the lower layers stay in *err and turn the file failed. */
void KvL3WriteStartGraphic(struct KvL3OutFile_struct* file, KvError* err);
void KvL3WriteSync(struct KvL3OutFile_struct* file, KvError* err);
void KvL3WriteFlush(struct KvL3OutFile_struct* file, KvError* err);
void KvL3WriteDeleteAllObjects(struct KvL3OutFile_struct* file, KvError* err);
void KvL3WriteInitTimeSync(struct KvL3OutFile_struct* file, const struct timeval* time, KvError* err);
void KvL3WriteTimeSync(struct KvL3OutFile_struct* file, const struct timeval* time, KvError* err);
void KvL3WriteWillSwitchToFile(struct KvL3OutFile_struct* file, const struct timeval* id, KvError* err);
void KvL3WriteSwitchedFromFile(struct KvL3OutFile_struct* file, const struct timeval* id, KvError* err);
void KvL3WriteContDir(struct KvL3OutFile_struct* file, const struct timeval* id, KvError* err);
void KvL3WriteTimewarp(struct KvL3OutFile_struct* file, const struct timeval* from,
                       const struct timeval* to, KvError* err);
void KvL3WriteSynchronize(struct KvL3OutFile_struct* file, int32_t onoff, KvError* err);
/* sizes: n pairs (width, height). */
void KvL3WriteScreenDimensions(struct KvL3OutFile_struct* file, const int32_t (*sizes)[2], int32_t n,
                               KvError* err);
void KvL3WriteSelectScreens(struct KvL3OutFile_struct* file, const int32_t* screens, int32_t n,
                            KvError* err);
void KvL3WriteChangeScreenDimension(struct KvL3OutFile_struct* file, int32_t screen,
                                    const int32_t size[2], KvError* err);

/* Time-value readers: always 1. A field the frame does not hold leaves its out-field
 * (and the ones after it) unchanged. */
int KvL3ReadInitTimeSync(struct KvL3InFile_struct* file, struct timeval* time, KvError* err);
int KvL3ReadTimeSync(struct KvL3InFile_struct* file, struct timeval* time, KvError* err);
int KvL3ReadWillSwitchToFile(struct KvL3InFile_struct* file, struct timeval* id, KvError* err);
int KvL3ReadSwitchedFromFile(struct KvL3InFile_struct* file, struct timeval* id, KvError* err);
int KvL3ReadContDir(struct KvL3InFile_struct* file, struct timeval* id, KvError* err);
/* Always 1; the to value is read even when the from value was short. */
int KvL3ReadTimewarp(struct KvL3InFile_struct* file, struct timeval* from, struct timeval* to,
                     KvError* err);
int KvL3ReadSynchronize(struct KvL3InFile_struct* file, int32_t* onoff, KvError* err);
/* *sizes becomes a new array of *n pairs (one pair for a negative count, which *n
 * keeps); the caller frees it. 0 only for a short count or when no buffer can be had. */
int KvL3ReadScreenDimensions(struct KvL3InFile_struct* file, int32_t (**sizes)[2], int32_t* n,
                             KvError* err);
/* *screens becomes a new array of *n int32 (caller frees); 0 for a short or negative
 * count and for a short list. */
int KvL3ReadSelectScreens(struct KvL3InFile_struct* file, int32_t** screens, int32_t* n, KvError* err);
int KvL3ReadChangeScreenDimension(struct KvL3InFile_struct* file, int32_t* screen, int32_t size[2],
                                  KvError* err);

#ifdef __cplusplus
}
#endif

#endif
