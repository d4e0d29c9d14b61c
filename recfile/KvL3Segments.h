/* Segment lists and the draw-segment cache.
 *
 * A segment array drawn more than once is stored once per file as a numbered list
 * (CreateSegmentsList_Diffized) and later drawn by reference (DrawSegmentsFromList).
 * Lists are stored in difference form: the first segment as its start point and delta,
 * every later one as the gap from the previous end point and its delta. Values are
 * packed by width class (3 bits each in a uint16 header):
 *   0 nothing stored (zero), 1 a nibble each (signed pairs only), 2 one byte,
 *   3 16 bits, 4 three bytes least significant first, 5 32 bits,
 *   6 six bytes least significant first, 7 64 bits.
 * Classes 3, 5 and 7 are in the writer's byte order; 1, 2, 4 and 6 read the same on
 * every host. Unsigned single values (list ID, count, the IDs of the draw frame) never
 * use class 1.
 *
 * The cache (KSRecPCDrawSegmentsState) lives for one motion file: it maps segment
 * arrays to list IDs (the first list of a file is 1) and is finished into the file with
 * FreeAllSegmentsLists. */
#ifndef KREL_RECFILE_KVL3SEGMENTS_H
#define KREL_RECFILE_KVL3SEGMENTS_H

#include <stdint.h>

#include <X11/Xlib.h>

#include "base/KSBigKeyMap.h"
#include "base/KvError.h"
#include "base/KvIDPool.h"

#ifdef __cplusplus
extern "C" {
#endif

struct KvL3OutFile_struct;
struct KvL3InFile_struct;

enum {
  KvL3FrameType_CreateSegmentsList_Absolute = 0x16200,
  KvL3FrameType_CreateSegmentsList_Diffized = 0x16201,
  KvL3FrameType_FreeAllSegmentsLists = 0x1620d,
  KvL3FrameType_FreeSegmentsList = 0x1620e,
  KvL3FrameType_DrawSegmentsFromList = 0x1620f
};

/* One segment in difference form: start is the start point (first segment) or the gap
 * from the previous segment's end point; delta is (x2 - x1, y2 - y1). */
typedef struct KvL3_DiffizedXSegment_struct {
  int32_t start_x;
  int32_t start_y;
  int32_t delta_x;
  int32_t delta_y;
} KvL3_DiffizedXSegment;

/* The difference form of count segments into out (count elements). */
void KvL3_DiffizeSegments(const XSegment* segments, int32_t count, KvL3_DiffizedXSegment* out);
/* Back from the difference form (coordinates cut to 16 bits). */
void KvL3_UndiffizeSegments(const KvL3_DiffizedXSegment* diffized, int32_t count, XSegment* out);
/* Width classes: of a signed value, and of an unsigned single value (a count widened
 * with sign: negative counts are class 7). */
int KvL3_SignedWidthClass(int64_t value);
int KvL3_UnsignedWidthClass(int64_t value);

void KvL3WriteCreateSegmentsList_Absolute(struct KvL3OutFile_struct* file, uint32_t list_id,
                                          const XSegment* segments, int32_t count, KvError* err);
/* segments may be null when count is 0. */
void KvL3WriteCreateSegmentsList_Diffized(struct KvL3OutFile_struct* file, uint32_t list_id,
                                          const KvL3_DiffizedXSegment* segments, int32_t count,
                                          KvError* err);
void KvL3WriteFreeAllSegmentsLists(struct KvL3OutFile_struct* file, KvError* err);
void KvL3WriteFreeSegmentsList(struct KvL3OutFile_struct* file, uint32_t list_id, KvError* err);
void KvL3WriteDrawSegmentsFromList(struct KvL3OutFile_struct* file, uint32_t drawable, uint32_t gc,
                                   uint32_t list_id, KvError* err);

/* *segments: a new array (caller frees); 1 once the ID and count were read. */
int KvL3ReadCreateSegmentsList_Absolute(struct KvL3InFile_struct* file, uint32_t* list_id,
                                        XSegment** segments, int32_t* count, KvError* err);
/* *segments: a new array of *count elements (caller frees). A negative or impossibly
 * large count fails the frame without allocating. A short pair stops the decoding
 * without failing the reader. */
int KvL3ReadCreateSegmentsList_Diffized(struct KvL3InFile_struct* file, uint32_t* list_id,
                                        KvL3_DiffizedXSegment** segments, int32_t* count, KvError* err);
int KvL3ReadFreeAllSegmentsLists(struct KvL3InFile_struct* file, KvError* err);
int KvL3ReadFreeSegmentsList(struct KvL3InFile_struct* file, uint32_t* list_id, KvError* err);
int KvL3ReadDrawSegmentsFromList(struct KvL3InFile_struct* file, uint32_t* drawable, uint32_t* gc,
                                 uint32_t* list_id, KvError* err);

/* The recording side's cache of one motion file. */
typedef struct KSRecPCDrawSegmentsState_struct {
  KSBigKeyMapL3ID map; /* segment-array bytes -> list ID */
  KvIDPool* ids;       /* list IDs; 0 is registered, so the first list is 1 */
} KSRecPCDrawSegmentsState;

KSRecPCDrawSegmentsState* KSRecPCDrawSegments_Init(KvError* err);
/* Records one XDrawSegments call: a plain DrawSegments for 0 or 1 segments or when the
 * cache cannot help; otherwise the list (created on first use) drawn by reference. */
void KSRecPCDrawSegments(KSRecPCDrawSegmentsState* state, struct KvL3OutFile_struct* file,
                         uint32_t drawable, uint32_t gc, const XSegment* segments, int32_t count,
                         KvError* err);
/* Writes FreeAllSegmentsLists into file and frees the cache; a null state does nothing. */
void KSRecPCDrawSegments_Finish(KSRecPCDrawSegmentsState* state, struct KvL3OutFile_struct* file,
                                KvError* err);

#ifdef __cplusplus
}
#endif

#endif
