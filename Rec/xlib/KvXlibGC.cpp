// GC objects with their values, clip rectangles and dashes; visual objects.
#include "Rec/xlib/KvXlibGC.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "Rec/xlib/KvXlibInternal.h"
#include "base/KvIDPool.h"

using namespace kvxlib;

KvXlibVisual KvXlib_CopyFromParent = nullptr;

namespace {
// Front of a doubly linked list of GC records. The front record has a null previous, and the free
// routine relies on that to tell listed records from unlisted ones.
KvXlibGC gGCs = nullptr;
KvIDPool* gGCIds = nullptr;
KvXlibVisual gVisuals = nullptr;
// Visuals draw their recording IDs from a pool separate from that of the GCs, so a GC and a visual
// may carry the same number.
KvIDPool* gVisualIds = nullptr;

// Replaces one counted reference. The new object is taken before the old one is dropped, so
// storing the object already in the slot cannot release its last reference. A null v is stored as
// KvXlib_None.
void SetRef(KvXlibXID* slot, KvXlibXID v) {
  KvError err = nullptr;
  KvXlibXID_TakeReference(v, &err);
  KvXlibXID old = *slot;
  *slot = v ? v : KvXlib_None;
  KvXlibXID_DropReference(RealDisplay(), old, &err);
  KvError_Release(&err);
}

// Copies the values named by mask, with counted references for the four objects.
void CopyValues(KvXlib_XGCValues* d, const KvXlib_XGCValues* s, unsigned long m) {
  // Members whose bit is not in m keep their old value in d.
  if (m & GCFunction) d->function = s->function;
  if (m & GCPlaneMask) d->plane_mask = s->plane_mask;
  if (m & GCForeground) d->foreground = s->foreground;
  if (m & GCBackground) d->background = s->background;
  if (m & GCLineWidth) d->line_width = s->line_width;
  if (m & GCLineStyle) d->line_style = s->line_style;
  if (m & GCCapStyle) d->cap_style = s->cap_style;
  if (m & GCJoinStyle) d->join_style = s->join_style;
  if (m & GCFillStyle) d->fill_style = s->fill_style;
  if (m & GCFillRule) d->fill_rule = s->fill_rule;
  // Objects go through the setters; a plain assignment would leave the old object counted and the
  // new one uncounted.
  if (m & GCTile) KvXlib_XGCValues_SetTile(d, s->tile);
  if (m & GCStipple) KvXlib_XGCValues_SetStipple(d, s->stipple);
  if (m & GCTileStipXOrigin) d->ts_x_origin = s->ts_x_origin;
  if (m & GCTileStipYOrigin) d->ts_y_origin = s->ts_y_origin;
  if (m & GCFont) KvXlib_XGCValues_SetFont(d, s->font);
  if (m & GCSubwindowMode) d->subwindow_mode = s->subwindow_mode;
  if (m & GCGraphicsExposures) d->graphics_exposures = s->graphics_exposures;
  if (m & GCClipXOrigin) d->clip_x_origin = s->clip_x_origin;
  if (m & GCClipYOrigin) d->clip_y_origin = s->clip_y_origin;
  if (m & GCClipMask) KvXlib_XGCValues_SetClipMask(d, s->clip_mask);
  if (m & GCDashOffset) d->dash_offset = s->dash_offset;
  if (m & GCDashList) d->dashes = s->dashes;
  if (m & GCArcMode) d->arc_mode = s->arc_mode;
}

// A clip mask or dash list in the values replaces what the set-calls stored.
void ForgetReplacedLists(KvXlibGC gc) {
  // The test reads the GC's accumulated mask, not just the bits of the latest change. Stored
  // rectangles therefore survive a later change only while GCClipMask is clear in gc->mask, and
  // the same holds for dashes and GCDashList.
  if (gc->mask & GCClipMask) {
    free(gc->clip_rectangles);
    gc->clip_rectangles = nullptr;
    gc->clip_count = 0;
  }
  if (gc->mask & GCDashList) {
    free(gc->dashes);
    gc->dashes = nullptr;
    gc->dash_length = 0;
  }
}

// Brings the open file up to date with a GC it does not know yet: first a create frame with the
// accumulated values, then separate frames for the clip rectangles and dash list, which the values
// record cannot hold.
void WriteGCInFull(KvL3OutFile_struct* f, KvXlibGC gc, KvError* err) {
  // The IDs of the drawable and of the objects in the values are looked up before the create frame
  // is written, so any frames those lookups write come ahead of it.
  uint32_t drawable = KvXlibXID_GetL3ID(gc->drawable, err);
  KvL3_XGCValues v;
  KvXlibToL3_XGCValues(&gc->values, gc->mask, &v, err);
  KvL3WriteCreateGC(f, gc->l3id, drawable, gc->mask, &v, err);
  gc->written = 1;
  // The font is left out because this call deals with pixmaps only.
  for (KvXlibXID held : {gc->values.tile, gc->values.stipple, gc->values.clip_mask})
    KvXlibXID_WriteFreeOfFreedPixmap(held, err);
  // Rectangles use the origin pair stored in the GC record itself, not the one in values; the dash
  // list below does use values.dash_offset.
  if (gc->clip_rectangles)
    KvL3WriteSetClipRectangles(f, gc->l3id, gc->clip_x_origin, gc->clip_y_origin, gc->clip_rectangles,
                               gc->clip_count, gc->clip_ordering, err);
  if (gc->dashes) KvL3WriteSetDashes(f, gc->l3id, gc->values.dash_offset, gc->dashes, gc->dash_length, err);
}
}  // namespace

// ---- values ----

void KvXlib_XGCValues_Constructor(KvXlib_XGCValues* v) {
  // Must run before any setter or Assign, since those drop whatever the slots hold. The zeros are
  // not the X defaults: function 0 is GXclear, while a new GC uses GXcopy. Only the mask tells
  // which members mean something.
  memset(v, 0, sizeof *v);
  v->tile = v->stipple = v->font = v->clip_mask = KvXlib_None;
}
// The slots are reset before the references are dropped, so the record never points at a released
// object and a second call finds only KvXlib_None. Plain values are left alone.
void KvXlib_XGCValues_Destructor(KvXlib_XGCValues* v) {
  KvError err = nullptr;
  Display* d = RealDisplay();
  KvXlibXID refs[4] = {v->tile, v->stipple, v->font, v->clip_mask};
  v->tile = v->stipple = v->font = v->clip_mask = KvXlib_None;
  for (KvXlibXID r : refs) KvXlibXID_DropReference(d, r, &err);
  KvError_Release(&err);
}
void KvXlib_XGCValues_SetTile(KvXlib_XGCValues* v, KvXlibXID p) { SetRef(&v->tile, p); }
void KvXlib_XGCValues_SetStipple(KvXlib_XGCValues* v, KvXlibXID p) { SetRef(&v->stipple, p); }
void KvXlib_XGCValues_SetFont(KvXlib_XGCValues* v, KvXlibXID p) { SetRef(&v->font, p); }
void KvXlib_XGCValues_SetClipMask(KvXlib_XGCValues* v, KvXlibXID p) { SetRef(&v->clip_mask, p); }
// Copies the whole record whatever a mask might say; dst must have been constructed. Taking the
// source's references first keeps the counts right even when dst and src are the same record: each
// object gains one and loses one.
void KvXlib_XGCValues_Assign(KvXlib_XGCValues* dst, const KvXlib_XGCValues* src) {
  KvError err = nullptr;
  KvXlibXID_TakeReference(src->tile, &err);
  KvXlibXID_TakeReference(src->stipple, &err);
  KvXlibXID_TakeReference(src->font, &err);
  KvXlibXID_TakeReference(src->clip_mask, &err);
  // The old copy takes over the references dst held, with no change of count, and the destructor
  // call below gives them back.
  KvXlib_XGCValues old = *dst;
  *dst = *src;
  KvXlib_XGCValues_Destructor(&old);
  KvError_Release(&err);
}

// The members that hold plain values, the same in the frame record and in Xlib's
// record; only the object references differ between the two.
template <typename Out>
static void CopyPlainGCValues(const KvXlib_XGCValues* v, Out* o) {
  // No mask is consulted here. A plain member added to KvXlib_XGCValues needs a line here and
  // another in CopyValues.
  o->function = v->function;
  o->plane_mask = v->plane_mask;
  o->foreground = v->foreground;
  o->background = v->background;
  o->line_width = v->line_width;
  o->line_style = v->line_style;
  o->cap_style = v->cap_style;
  o->join_style = v->join_style;
  o->fill_style = v->fill_style;
  o->fill_rule = v->fill_rule;
  o->arc_mode = v->arc_mode;
  o->ts_x_origin = v->ts_x_origin;
  o->ts_y_origin = v->ts_y_origin;
  o->subwindow_mode = v->subwindow_mode;
  o->graphics_exposures = v->graphics_exposures;
  o->clip_x_origin = v->clip_x_origin;
  o->clip_y_origin = v->clip_y_origin;
  o->dash_offset = v->dash_offset;
  o->dashes = v->dashes;
}

// Plain values are copied in full, but an object's ID is looked up only if its bit is in m; the
// others stay 0. The mask written beside the record tells a reader which members count.
void KvXlibToL3_XGCValues(const KvXlib_XGCValues* v, unsigned long m, KvL3_XGCValues* o, KvError* err) {
  memset(o, 0, sizeof *o);
  CopyPlainGCValues(v, o);
  if (m & GCTile) o->tile = KvXlibXID_GetL3ID(v->tile, err);
  if (m & GCStipple) o->stipple = KvXlibXID_GetL3ID(v->stipple, err);
  if (m & GCFont) o->font = KvXlibXID_GetL3ID(v->font, err);
  if (m & GCClipMask) o->clip_mask = KvXlibXID_GetL3ID(v->clip_mask, err);
}

void KvXlibToXlib_XGCValues(const KvXlib_XGCValues* v, unsigned long m, XGCValues* o) {
  memset(o, 0, sizeof *o);
  // A null v yields an all-zero record.
  if (!v) return;
  CopyPlainGCValues(v, o);
  o->tile = KvXlibXID_GetXlibXID(v->tile);
  o->stipple = KvXlibXID_GetXlibXID(v->stipple);
  o->font = KvXlibXID_GetXlibXID(v->font);
  o->clip_mask = KvXlibXID_GetXlibXID(v->clip_mask);
}

// ---- GC objects ----

void KvXlibGC_Init(KvError* err) {
  // Has to run before the first GC is made, because KvXlibGC_NewGC draws its ID from this pool.
  // Records on an earlier list are not freed.
  gGCs = nullptr;
  gGCIds = KvIDNewPool(err);
}

KvXlibGC KvXlibGC_NewGC(GC native, KvXlibXID drawable, unsigned long mask,
                        const KvXlib_XGCValues* values, KvError* err) {
  auto* gc = static_cast<KvXlibGC>(Kvmem_alloc(sizeof(KvXlibGC_rec), err));
  // Leaving before an ID is requested means a failed allocation uses none up.
  if (!gc) return nullptr;
  memset(gc, 0, sizeof *gc);
  gc->native = native;
  gc->drawable = drawable ? drawable : KvXlib_None;
  gc->l3id = KvIDRequestID(gGCIds);
  // Clearing the record is not enough: Assign drops the previous contents of the object slots, so
  // they must hold KvXlib_None first.
  KvXlib_XGCValues_Constructor(&gc->values);
  // Without values the mask stays 0, even if the caller passed one.
  if (values) {
    KvXlib_XGCValues_Assign(&gc->values, values);
    gc->mask = mask;
  }
  gc->next = gGCs;
  if (gGCs) gGCs->previous = gc;
  gGCs = gc;
  // With no file open the written flag stays 0, and the create frame is put off until the GC's ID
  // is next needed or the unwritten GCs are flushed.
  if (KvL3OutFile_struct* f = File()) {
    gc->written = 1;
    uint32_t d = KvXlibXID_GetL3ID(gc->drawable, err);
    KvL3_XGCValues v;
    KvXlibToL3_XGCValues(&gc->values, gc->mask, &v, err);
    KvL3WriteCreateGC(f, gc->l3id, d, gc->mask, &v, err);
  }
  return gc;
}

// Linear search by native pointer. A GC not seen before gets a record with no drawable and an
// empty mask, so null is returned only when that allocation fails.
KvXlibGC KvXlibGC_GetKvOfXlib(GC native, KvError* err) {
  for (KvXlibGC gc = gGCs; gc; gc = gc->next)
    if (gc->native == native) return gc;
  return KvXlibGC_NewGC(native, KvXlib_None, 0, nullptr, err);
}

// Writes the GC on demand, so that its create frame precedes the frame the caller is about to
// write with this ID. Without an open file the ID is still returned; a null GC gives 0.
uint32_t KvXlibGC_GetL3ID(KvXlibGC gc, KvError* err) {
  if (!gc) return 0;
  if (!gc->written)
    if (KvL3OutFile_struct* f = File()) WriteGCInFull(f, gc, err);
  return gc->l3id;
}

GC KvXlibGC_GetXlibGC(KvXlibGC gc) { return gc ? gc->native : nullptr; }

// The result is borrowed, with no reference added. KvXlib_None means no font was set through the
// recorded values.
KvXlibXID KvXlibGC_GetFont(KvXlibGC gc) {
  return gc && (gc->mask & GCFont) ? gc->values.font : KvXlib_None;
}

void KvXlibGC_ChangeGC(KvXlibGC gc, unsigned long mask, const KvXlib_XGCValues* values, KvError* err) {
  if (!gc || !values || mask == 0) return;
  // The mirror is updated before the file is considered, so it stays current while nothing is
  // recorded, and a full write below already includes this change.
  gc->mask |= mask;
  CopyValues(&gc->values, values, mask);
  ForgetReplacedLists(gc);
  KvL3OutFile_struct* f = File();
  if (!f) return;
  // A GC the file knows needs only the changed members; an unknown one is created with all it has
  // gathered so far.
  if (gc->written) {
    KvL3_XGCValues v;
    KvXlibToL3_XGCValues(values, mask, &v, err);
    KvL3WriteChangeGC(f, gc->l3id, mask, &v, err);
  } else {
    WriteGCInFull(f, gc, err);
  }
}

void KvXlibGC_CopyGC(KvXlibGC src, unsigned long mask, KvXlibGC dst, KvError* err) {
  if (!src || !dst || mask == 0) return;
  // Only members the source has actually set are copied.
  CopyValues(&dst->values, &src->values, mask & src->mask);
  dst->mask |= mask & src->mask;
  // Requested bits the source lacks are cleared in the destination. With mask 12 (foreground 4,
  // background 8), source mask 4 and destination mask 24 (background 8, line width 16), the line
  // above gives 28 and this one 20: foreground and line width.
  dst->mask &= (~mask | src->mask);
  ForgetReplacedLists(dst);
  KvL3OutFile_struct* f = File();
  if (!f) return;
  // Three cases: an unknown destination is created in full; when the file knows both GCs a copy
  // frame naming both IDs is enough; an unknown source is avoided by writing the values as a
  // change.
  if (!dst->written) {
    WriteGCInFull(f, dst, err);
  } else if (src->written) {
    KvL3WriteCopyGC(f, src->l3id, mask, dst->l3id, err);
  } else {
    KvL3_XGCValues v;
    KvXlibToL3_XGCValues(&dst->values, mask, &v, err);
    KvL3WriteChangeGC(f, dst->l3id, mask, &v, err);
  }
}

void KvXlibGC_FreeGC(KvXlibGC gc, KvError* err) {
  if (!gc) return;
  // A listed record is either the front or has a predecessor; others are ignored. The test reads
  // the record, so gc must still point to valid memory.
  bool listed = gc == gGCs || gc->previous;
  if (!listed) return;
  if (KvL3OutFile_struct* f = File()) KvL3WriteFreeGC(f, gc->l3id, err);
  if (gc->previous) gc->previous->next = gc->next;
  else gGCs = gc->next;
  if (gc->next) gc->next->previous = gc->previous;
  // The ID goes back after the free frame, so a GC that reuses it appears later in the file.
  KvIDReturnID(gGCIds, gc->l3id, err);
  // Drops the four counted objects. The drawable is not counted and needs nothing, and the native
  // GC is not released here.
  KvXlib_XGCValues_Destructor(&gc->values);
  free(gc->clip_rectangles);
  free(gc->dashes);
  free(gc);
}

// After this, each GC gets a full create frame again when its ID is next asked for or when the
// unwritten ones are flushed.
void KvXlibGC_MarkAllAsUnwritten(KvError* err) {
  for (KvXlibGC gc = gGCs; gc; gc = gc->next) gc->written = 0;
}
void KvXlibGC_MarkAllAsWritten(KvError* err) {
  for (KvXlibGC gc = gGCs; gc; gc = gc->next) gc->written = 1;
}
void KvXlibGC_WriteAllUnwritten(KvError* err) {
  KvL3OutFile_struct* f = File();
  if (!f) return;
  for (KvXlibGC gc = gGCs; gc; gc = gc->next)
    if (!gc->written) WriteGCInFull(f, gc, err);
}

// ---- visual objects ----

void KvXlibVisual_Init(KvError* err) {
  gVisuals = nullptr;
  gVisualIds = KvIDNewPool(err);
}

// Clearing the record leaves kind 0, written 0 and an empty info, which callers fill in
// afterwards.
static KvXlibVisual PushVisual(Visual* native, uint32_t id, KvError* err) {
  auto* v = static_cast<KvXlibVisual>(Kvmem_alloc(sizeof(KvXlibVisual_rec), err));
  if (!v) return nullptr;
  memset(v, 0, sizeof *v);
  v->native = native;
  v->l3id = id;
  v->next = gVisuals;
  if (gVisuals) gVisuals->previous = v;
  gVisuals = v;
  return v;
}

// No frame is written here, since info is still empty; that waits for KvXlibVisual_GetL3ID.
KvXlibVisual KvXlibVisual_NewVisual(Visual* native, KvError* err) {
  return PushVisual(native, KvIDRequestID(gVisualIds), err);
}

KvXlibVisual KvXlibVisual_NewConstantVisual(Visual* native, uint32_t id, KvError* err) {
  KvError local = nullptr;
  // The caller chooses the ID, so it is registered with the pool. A registration error stays in
  // local and does not reach err.
  KvIDRegisterID(gVisualIds, id, &local);
  KvError_Release(&local);
  KvXlibVisual v = PushVisual(native, id, err);
  // Kind 2 keeps the record out of lookups by native pointer and stops a frame being written for
  // it.
  if (v) v->kind = 2;
  return v;
}

KvXlibVisual KvXlibVisual_GetKvOfXlib(Visual* native, int* created, KvError* err) {
  if (created) *created = 0;
  // Constants are skipped, so one that shares the native pointer is not returned in place of a
  // real visual.
  for (KvXlibVisual v = gVisuals; v; v = v->next)
    if (v->native == native && v->kind != 2) return v;
  KvXlibVisual v = KvXlibVisual_NewVisual(native, err);
  // Set only for a record made by this call, whose info is still zero.
  if (v && created) *created = 1;
  return v;
}

Visual* KvXlibVisual_GetXlibOfKv(KvXlibVisual v) { return v ? v->native : nullptr; }

uint32_t KvXlibVisual_GetL3ID(KvXlibVisual v, KvError* err) {
  if (!v) return 0;
  if (!v->written && v->kind < 2)
    if (KvL3OutFile_struct* f = File()) {
      KvL3_XVisualInfo info;
      // 510 is 2+4+8+16+32+64+128+256, the visual info bits from screen to bits per RGB without
      // VisualIDMask (1), the one member the conversion does not carry over.
      KvXlibToL3_XVisualInfo(&v->info, 510, &info);
      KvL3WriteGetVisual(f, v->l3id, &info, 510, err);
      v->written = 1;
    }
  return v->l3id;
}

void KvXlibVisual_DeleteVisual(KvXlibVisual v, KvError* err) {
  // Same membership test as for GCs: a null or unlisted visual is ignored.
  if (!v || !(v == gVisuals || v->previous)) return;
  if (KvL3OutFile_struct* f = File()) KvL3WriteDeleteVisual(f, v->l3id, err);
  if (v->previous) v->previous->next = v->next;
  else gVisuals = v->next;
  if (v->next) v->next->previous = v->previous;
  KvIDReturnID(gVisualIds, v->l3id, err);
  free(v);
}

void KvXlibVisual_MarkAllAsUnwritten(KvError* err) {
  for (KvXlibVisual v = gVisuals; v; v = v->next) v->written = 0;
}
void KvXlibVisual_MarkAllAsWritten(KvError* err) {
  for (KvXlibVisual v = gVisuals; v; v = v->next) v->written = 1;
}
void KvXlibVisual_WriteAllUnwritten(KvError* err) {}

static unsigned long Component(unsigned long pixel, unsigned long mask) {
  // A zero mask gives 0 and must not reach the shift, because __builtin_ctzl is undefined for 0.
  if (!mask) return pixel & mask;
  // Moves the component down to bit 0: pixel 0x123456 with mask 0xff00 gives 0x3400 and then 0x34.
  // The result is not scaled, so a five-bit mask yields 0 to 31.
  return (pixel & mask) >> __builtin_ctzl(mask);
}

void KvXlibVisual_GetComponentsOfPixel(const XVisualInfo* info, unsigned long pixel, unsigned long* r,
                                       unsigned long* g, unsigned long* b) {
  *r = Component(pixel, info->red_mask);
  *g = Component(pixel, info->green_mask);
  *b = Component(pixel, info->blue_mask);
}

// Merges into d: members outside m keep their value, and the visual pointer is not copied.
void XlibToKvXlib_XVisualInfo(const XVisualInfo* s, long m, XVisualInfo* d) {
  if (m & VisualIDMask) d->visualid = s->visualid;
  if (m & VisualScreenMask) d->screen = s->screen;
  if (m & VisualDepthMask) d->depth = s->depth;
  if (m & VisualClassMask) d->c_class = s->c_class;
  if (m & VisualRedMaskMask) d->red_mask = s->red_mask;
  if (m & VisualGreenMaskMask) d->green_mask = s->green_mask;
  if (m & VisualBlueMaskMask) d->blue_mask = s->blue_mask;
  if (m & VisualColormapSizeMask) d->colormap_size = s->colormap_size;
  if (m & VisualBitsPerRGBMask) d->bits_per_rgb = s->bits_per_rgb;
}

void KvXlibToXlib_XVisualInfo(const XVisualInfo* s, long m, XVisualInfo* d) {
  // Members outside m end up 0 and the visual pointer null. Source and destination must be
  // different records, as this clears d before s is read.
  memset(d, 0, sizeof *d);
  XlibToKvXlib_XVisualInfo(s, m, d);
}

void KvXlibToL3_XVisualInfo(const XVisualInfo* s, long m, KvL3_XVisualInfo* d) {
  memset(d, 0, sizeof *d);
  if (m & VisualScreenMask) d->screen = s->screen;
  if (m & VisualDepthMask) d->depth = s->depth;
  if (m & VisualClassMask) d->c_class = s->c_class;
  if (m & VisualRedMaskMask) d->red_mask = s->red_mask;
  if (m & VisualGreenMaskMask) d->green_mask = s->green_mask;
  if (m & VisualBlueMaskMask) d->blue_mask = s->blue_mask;
  if (m & VisualColormapSizeMask) d->colormap_size = s->colormap_size;
  if (m & VisualBitsPerRGBMask) d->bits_per_rgb = s->bits_per_rgb;
}
