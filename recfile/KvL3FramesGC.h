/* GC frames: creation, change, copy and release of graphics contexts, and the dash
 * list, clip mask and clip rectangles that Xlib sets by calls of their own.
 *
 * GC values travel as a block: the uint32 value mask, then one 4-byte value per set bit
 * in the member order of KvL3_XGCValues (arc_mode follows fill_rule; the members from
 * tile on follow in bit order). Pixels and plane masks are stored as their low 32 bits
 * and read back without sign extension; bits that no member uses stay in the mask. */
#ifndef KREL_RECFILE_KVL3FRAMESGC_H
#define KREL_RECFILE_KVL3FRAMESGC_H

#include <stdint.h>

#include <X11/Xlib.h>

#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

struct KvL3OutFile_struct;
struct KvL3InFile_struct;
struct KvL2OutFile_struct;

enum {
  KvL3FrameType_CreateGC = 0x12111,
  KvL3FrameType_FreeGC = 0x12112,
  KvL3FrameType_ChangeGC = 0x12113,
  KvL3FrameType_CopyGC = 0x12114,
  KvL3FrameType_SetDashes = 0x12115,
  KvL3FrameType_SetClipMask = 0x12116,
  KvL3FrameType_SetClipRectangles = 0x12117
};

/* XGCValues with pixmaps and font as 32-bit recording IDs (0 = None). */
typedef struct KvL3_XGCValues_struct {
  int function;
  unsigned long plane_mask;
  unsigned long foreground;
  unsigned long background;
  int line_width;
  int line_style;
  int cap_style;
  int join_style;
  int fill_style;
  int fill_rule;
  int arc_mode;
  uint32_t tile;
  uint32_t stipple;
  int ts_x_origin;
  int ts_y_origin;
  uint32_t font;
  int subwindow_mode;
  int graphics_exposures;
  int clip_x_origin;
  int clip_y_origin;
  uint32_t clip_mask;
  int dash_offset;
  char dashes;
} KvL3_XGCValues;

void KvL3_WriteXGCValues(struct KvL2OutFile_struct* file, unsigned long valuemask,
                         const KvL3_XGCValues* values, KvError* err);
/* 1, or 0 when the block ends early (members read so far are stored). */
int KvL3_ReadXGCValues(struct KvL3InFile_struct* file, unsigned long* valuemask, KvL3_XGCValues* values,
                       KvError* err);

void KvL3WriteCreateGC(struct KvL3OutFile_struct* file, uint32_t gc, uint32_t drawable,
                       unsigned long valuemask, const KvL3_XGCValues* values, KvError* err);
void KvL3WriteFreeGC(struct KvL3OutFile_struct* file, uint32_t gc, KvError* err);
void KvL3WriteChangeGC(struct KvL3OutFile_struct* file, uint32_t gc, unsigned long valuemask,
                       const KvL3_XGCValues* values, KvError* err);
void KvL3WriteCopyGC(struct KvL3OutFile_struct* file, uint32_t src, unsigned long valuemask,
                     uint32_t dest, KvError* err);
void KvL3WriteSetDashes(struct KvL3OutFile_struct* file, uint32_t gc, int32_t dash_offset,
                        const char* dash_list, int32_t n, KvError* err);
void KvL3WriteSetClipMask(struct KvL3OutFile_struct* file, uint32_t gc, uint32_t pixmap, KvError* err);
void KvL3WriteSetClipRectangles(struct KvL3OutFile_struct* file, uint32_t gc, int32_t clip_x_origin,
                                int32_t clip_y_origin, const XRectangle* rectangles,
                                int32_t nrectangles, int32_t ordering, KvError* err);

/* CreateGC and ChangeGC: 0 only when an ID is short; the values are read as far as the
 * frame holds them, the rest of the record untouched. */
int KvL3ReadCreateGC(struct KvL3InFile_struct* file, uint32_t* gc, uint32_t* drawable,
                     unsigned long* valuemask, KvL3_XGCValues* values, KvError* err);
int KvL3ReadFreeGC(struct KvL3InFile_struct* file, uint32_t* gc, KvError* err);
int KvL3ReadChangeGC(struct KvL3InFile_struct* file, uint32_t* gc, unsigned long* valuemask,
                     KvL3_XGCValues* values, KvError* err);
int KvL3ReadCopyGC(struct KvL3InFile_struct* file, uint32_t* src, unsigned long* valuemask,
                   uint32_t* dest, KvError* err);
/* *dash_list: a new buffer of *n bytes (caller frees). */
int KvL3ReadSetDashes(struct KvL3InFile_struct* file, uint32_t* gc, int32_t* dash_offset,
                      char** dash_list, int32_t* n, KvError* err);
int KvL3ReadSetClipMask(struct KvL3InFile_struct* file, uint32_t* gc, uint32_t* pixmap, KvError* err);
/* *rectangles: a new array (caller frees); 1 once the count was read. */
int KvL3ReadSetClipRectangles(struct KvL3InFile_struct* file, uint32_t* gc, int32_t* clip_x_origin,
                              int32_t* clip_y_origin, XRectangle** rectangles, int32_t* nrectangles,
                              int32_t* ordering, KvError* err);

#ifdef __cplusplus
}
#endif

#endif
