/* GC and visual objects: the layer's mirrors of real-server GCs (values with counted
 * references, clip rectangles, dashes) and visuals, each with a recording-ID pool of
 * its own and a written flag for the open file.
 */
#ifndef KREL_REC_XLIB_KVXLIBGC_H
#define KREL_REC_XLIB_KVXLIBGC_H

#include <stdint.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "Rec/xlib/KvXlibXID.h"
#include "recfile/KvL3FramesGC.h"
#include "recfile/KvL3FramesResources.h"

#ifdef __cplusplus
extern "C" {
#endif

/* XGCValues with tile, stipple, font and clip mask as counted registry records. */
typedef struct KvXlib_XGCValues_struct {
  /* The plain members have meaning only where the matching GC bit is set in the mask kept beside
     the record. */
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
  /* An empty object slot holds KvXlib_None, not null. Change the four slots through the setters or
     Assign, which keep the reference counts right. */
  KvXlibXID tile;
  KvXlibXID stipple;
  int ts_x_origin;
  int ts_y_origin;
  KvXlibXID font;
  int subwindow_mode;
  int graphics_exposures;
  int clip_x_origin;
  int clip_y_origin;
  KvXlibXID clip_mask;
  int dash_offset;
  /* One dash length, as in Xlib's own record; a full list lives in the GC record. */
  char dashes;
} KvXlib_XGCValues;

/* One record for each mirrored GC, linked into a single list. It owns its clip and dash arrays and
   a reference to each object in values. */
typedef struct KvXlibGC_struct {
  GC native;
  /* A null previous marks either the front of the list or a record that is not listed. */
  struct KvXlibGC_struct *previous, *next;
  uint32_t l3id;
  /* Nonzero once the open file has the create frame; cleared for all GCs together when they have
     to be written again. */
  int32_t written;
  KvXlibXID drawable; /* not counted */
  /* Gathers the bits of the values set so far; a copy from another GC can also clear some. */
  uint64_t mask;
  KvXlib_XGCValues values;
  /* Released with free, so it must be allocated with malloc or its kin. Null when no rectangles
     are set, and clip_count is then 0. */
  XRectangle* clip_rectangles;
  int32_t clip_count;
  int32_t clip_ordering;
  int32_t clip_x_origin, clip_y_origin;
  /* Owned in the same way as the rectangles; null with a dash_length of 0 when there is no list. */
  char* dashes;
  int32_t dash_length;
} KvXlibGC_rec;
typedef KvXlibGC_rec* KvXlibGC;

typedef struct KvXlibVisual_struct {
  Visual* native;
  struct KvXlibVisual_struct *previous, *next;
  uint32_t l3id;
  int32_t written;
  int32_t kind; /* 0 found by a query, 1 default visual of a screen, 2 constant */
  /* Zero in a new record. Its contents go into the visual's frame, so fill it before the ID is
     first requested. */
  XVisualInfo info;
} KvXlibVisual_rec;
typedef KvXlibVisual_rec* KvXlibVisual;

/* Starts as null, for which KvXlibVisual_GetL3ID returns 0 and KvXlibVisual_GetXlibOfKv returns
   null. */
extern KvXlibVisual KvXlib_CopyFromParent;

/* ---- GC values ---- */
void KvXlib_XGCValues_Constructor(KvXlib_XGCValues* v);
void KvXlib_XGCValues_Destructor(KvXlib_XGCValues* v);
void KvXlib_XGCValues_SetTile(KvXlib_XGCValues* v, KvXlibXID pixmap);
void KvXlib_XGCValues_SetStipple(KvXlib_XGCValues* v, KvXlibXID pixmap);
void KvXlib_XGCValues_SetFont(KvXlib_XGCValues* v, KvXlibXID font);
void KvXlib_XGCValues_SetClipMask(KvXlib_XGCValues* v, KvXlibXID pixmap);
/* Both records must be constructed; the references dst held are released. */
void KvXlib_XGCValues_Assign(KvXlib_XGCValues* dst, const KvXlib_XGCValues* src);
void KvXlibToL3_XGCValues(const KvXlib_XGCValues* v, unsigned long mask, KvL3_XGCValues* out,
                          KvError* err);
void KvXlibToXlib_XGCValues(const KvXlib_XGCValues* v, unsigned long mask, XGCValues* out);

/* ---- GC objects ---- */
void KvXlibGC_Init(KvError* err);
KvXlibGC KvXlibGC_NewGC(GC native, KvXlibXID drawable, unsigned long mask,
                        const KvXlib_XGCValues* values, KvError* err);
/* Can add a record to the list, so it is more than a plain lookup. */
KvXlibGC KvXlibGC_GetKvOfXlib(GC native, KvError* err);
uint32_t KvXlibGC_GetL3ID(KvXlibGC gc, KvError* err);
GC KvXlibGC_GetXlibGC(KvXlibGC gc);
KvXlibXID KvXlibGC_GetFont(KvXlibGC gc);
void KvXlibGC_ChangeGC(KvXlibGC gc, unsigned long mask, const KvXlib_XGCValues* values,
                       KvError* err);
void KvXlibGC_CopyGC(KvXlibGC source, unsigned long mask, KvXlibGC destination, KvError* err);
void KvXlibGC_FreeGC(KvXlibGC gc, KvError* err);
void KvXlibGC_MarkAllAsUnwritten(KvError* err);
void KvXlibGC_MarkAllAsWritten(KvError* err);
void KvXlibGC_WriteAllUnwritten(KvError* err);

/* ---- visual objects ---- */
void KvXlibVisual_Init(KvError* err);
KvXlibVisual KvXlibVisual_NewVisual(Visual* native, KvError* err);
KvXlibVisual KvXlibVisual_NewConstantVisual(Visual* native, uint32_t l3id, KvError* err);
KvXlibVisual KvXlibVisual_GetKvOfXlib(Visual* native, int* created, KvError* err);
Visual* KvXlibVisual_GetXlibOfKv(KvXlibVisual visual);
/* May write a frame to the open file, so call it before starting a frame that will contain the ID. */
uint32_t KvXlibVisual_GetL3ID(KvXlibVisual visual, KvError* err);
void KvXlibVisual_DeleteVisual(KvXlibVisual visual, KvError* err);
void KvXlibVisual_MarkAllAsUnwritten(KvError* err);
void KvXlibVisual_MarkAllAsWritten(KvError* err);
void KvXlibVisual_WriteAllUnwritten(KvError* err);
void KvXlibVisual_GetComponentsOfPixel(const XVisualInfo* info, unsigned long pixel,
                                       unsigned long* red, unsigned long* green,
                                       unsigned long* blue);
void KvXlibToXlib_XVisualInfo(const XVisualInfo* src, long mask, XVisualInfo* dst);
/* Unlike KvXlibToXlib_XVisualInfo, this does not clear dst first, so several partial results can
   be merged. */
void XlibToKvXlib_XVisualInfo(const XVisualInfo* src, long mask, XVisualInfo* dst);
void KvXlibToL3_XVisualInfo(const XVisualInfo* src, long mask, KvL3_XVisualInfo* dst);

#ifdef __cplusplus
}
#endif

#endif
