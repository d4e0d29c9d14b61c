/*
 * Keeps a record for each GC: the pooled original plus a client-side copy of the attributes that
 * later code asks for or has to translate. For a colormap whose pixels need translation,
 * KvPlayCMapDepGC_GetRecycGC builds a variant with translated foreground, background and tile and
 * caches it in a slot of the record. The functions that change the original also drop its
 * variants, so the next request rebuilds them. Code that changes the original directly must report
 * it through the matching Indicate function. Records hang in a global list that has no lock here.
 */
#include "Play/xobjects/KvPlayCMapDepGC.h"

#include "Play/xobjects/KvPlayCMapDepPixmap.h"
#include "Play/xobjects/KvPlayColormap.h"
#include "Play/xobjects/KvPlayEngine.h"
#include "Play/xobjects/KvPlayScreens.h"
#include "Play/xobjects/KvPlayTables.h"

namespace kestrel {

namespace {

KvPlayCMapDepGC_Rec_struct* gRecords = nullptr;  // newest first

// pprev holds the address of the pointer that leads to this record, be it gRecords or the previous
// record's next, so unlinking needs no special case for the head.
void PushFront(KvPlayCMapDepGC_Rec_struct* r) {
  r->next = gRecords;
  if (gRecords) gRecords->pprev = &r->next;
  r->pprev = &gRecords;
  gRecords = r;
}

void DropVariants(KvPlayCMapDepGC_Rec_struct* r) {
  // Only the reference goes; colormap, generation and stamp stay behind. A null gc is what marks a
  // slot as empty for the slot choice in KvPlayCMapDepGC_GetRecycGC.
  for (auto& slot : r->slots) slot.gc.SetToNull();
}

void SetTile(KvPlayCMapDepGC_Rec_struct* r, KvPlayCMapDepPixmap_Rec_struct* tile, KvError* err) {
  // The new reference is taken before the old one is released, so setting the same tile again
  // cannot drop its last reference in between.
  KvPlayCMapDepPixmap_Ref(tile);
  KvPlayCMapDepPixmap_Unref(r->tile, err);
  r->tile = tile;
}

// Sets function and xor_like together; the two must stay in step, since
// KvPlayCMapDepGC_HasXorLikeFunction reads only the stored flag.
void SetFunction(KvPlayCMapDepGC_Rec_struct* r, unsigned int function) {
  r->function = function;
  r->xor_like = KvPlayGC_IsXorLikeFunction(int(function));
}

// The variant of the original for a colormap that needs translation: the original
// itself when no recorded pixel or tile changes.
Ptr<GCPool::PooledGC_Rec> BuildVariant(unsigned long drawable, KvPlayCMapDepGC_Rec_struct* r,
                                       uint32_t colormap, KvError* err) {
  if (!KvPlayXID_ColormapNeedsPixelTranslation(colormap) ||
      !(r->mask & (GCForeground | GCBackground | GCTile)))
    return r->original;
  // m shrinks to the attributes that need a different value. If foreground 5 translates to 9 and
  // background 1 stays 1, only GCForeground is left. A tile bit is never removed, so a record with
  // a tile gets a variant of its own.
  unsigned long m = r->mask & (GCForeground | GCBackground | GCTile);
  KvPlayXID_PixelTranslator_struct t = KvPlayXID_GetPixelTranslator(colormap);
  XGCValues values = {};
  if (m & GCForeground) {
    values.foreground = KvPlayXID_TranslatePixel(&t, r->foreground);
    if (values.foreground == r->foreground) m &= ~GCForeground;
  }
  if (m & GCBackground) {
    values.background = KvPlayXID_TranslatePixel(&t, r->background);
    if (values.background == r->background) m &= ~GCBackground;
  }
  if (m & GCTile)
    values.tile = KvPlayCMapDepPixmap_GetXlibPixmap(r->tile, colormap, err);
  else if (!m)
    return r->original;
  // The variant starts as a copy of the original, so clipping, dashes and the other attributes
  // outside m need not be set again.
  Ptr<GCPool::PooledGC_Rec> gc = KvPlayGCPool->CopyCreateGC(drawable, r->original, err);
  XChangeGC(KvPlayDisplay, GCPool::GetXlibGC(gc), m, &values);
  return gc;
}

}  // namespace

void KvPlayCMapDepGC_Init(KvError* err) {}

KvPlayCMapDepGC_Rec_struct* KvPlayCMapDepGC_XCreateGC(unsigned long drawable, int logical_screen,
                                                      int depth, unsigned long mask,
                                                      XGCValues* values,
                                                      KvPlayCMapDepPixmap_Rec_struct* tile,
                                                      KvError* err) {
  auto* r = new KvPlayCMapDepGC_Rec_struct();
  // Works on a copy because the tile field is replaced below and the caller's values must stay as
  // they are. Null values count as an empty mask.
  XGCValues copy = {};
  if (values)
    copy = *values;
  else
    mask = 0;
  // The server gets the id of the tile record's original pixmap, whatever the caller put in
  // values. The mask decides whether the field is used at all.
  copy.tile = KvPlayCMapDepPixmap_GetOrigXlibPixmap(tile);
  int real_screen = KvPlayXID_GetRealScreenOfLogicalScreen(logical_screen);
  r->original = KvPlayGCPool->CreateGC(drawable, real_screen, depth, mask, &copy, err);
  r->mask = mask;
  if (mask & GCForeground) r->foreground = copy.foreground;
  if (mask & GCBackground) r->background = copy.background;
  if ((mask & GCTile) && tile) SetTile(r, tile, err);
  // GXcopy is X's default, so the recorded function is valid even when the caller names none.
  SetFunction(r, (mask & GCFunction) ? unsigned(copy.function) : unsigned(GXcopy));
  // In X a clip mask of None means no clipping, so the mask bit alone does not settle it.
  r->clipping = (mask & GCClipMask) && copy.clip_mask != None;
  if (mask & GCLineWidth) r->line_width = copy.line_width;
  if (mask & GCClipXOrigin) r->clip_x_origin = copy.clip_x_origin;
  if (mask & GCClipYOrigin) r->clip_y_origin = copy.clip_y_origin;
  if (mask & GCTileStipXOrigin) r->ts_x_origin = copy.ts_x_origin;
  if (mask & GCTileStipYOrigin) r->ts_y_origin = copy.ts_y_origin;
  r->include_inferiors = (mask & GCSubwindowMode) && copy.subwindow_mode == IncludeInferiors;
  if (mask & GCPlaneMask) r->plane_mask = copy.plane_mask;
  PushFront(r);
  return r;
}

KvPlayCMapDepGC_Rec_struct* KvPlayCMapDepGC_XCopyCreateGC(unsigned long drawable,
                                                          KvPlayCMapDepGC_Rec_struct* source,
                                                          KvError* err) {
  // The cached variants are not taken over; the new record builds its own when they are first
  // asked for.
  auto* r = new KvPlayCMapDepGC_Rec_struct();
  r->original = KvPlayGCPool->CopyCreateGC(drawable, source->original, err);
  r->mask = source->mask;
  r->foreground = source->foreground;
  r->background = source->background;
  r->function = source->function;
  r->xor_like = source->xor_like;
  r->clipping = source->clipping;
  r->line_width = source->line_width;
  r->clip_x_origin = source->clip_x_origin;
  r->clip_y_origin = source->clip_y_origin;
  r->ts_x_origin = source->ts_x_origin;
  r->ts_y_origin = source->ts_y_origin;
  r->include_inferiors = source->include_inferiors;
  r->plane_mask = source->plane_mask;
  // Goes through SetTile so that each record holds its own reference and the two can be freed in
  // either order.
  if ((source->mask & GCTile) && source->tile) SetTile(r, source->tile, err);
  PushFront(r);
  return r;
}

void KvPlayCMapDepGC_XChangeGC(KvPlayCMapDepGC_Rec_struct* r, unsigned long mask,
                               XGCValues* values, KvPlayCMapDepPixmap_Rec_struct* tile,
                               KvError* err) {
  // A GC cannot be given the font None; the server would answer with an error, so the bit is
  // removed and the old font stays.
  if ((mask & GCFont) && values->font == None) mask &= ~GCFont;
  if (mask & GCForeground) r->foreground = values->foreground;
  if (mask & GCBackground) r->background = values->background;
  // Here tile only updates the record. Unlike in KvPlayCMapDepGC_XCreateGC, values->tile goes to
  // the server just as the caller passed it.
  if (mask & GCTile) {
    SetTile(r, tile, err);
    r->mask |= GCTile;
    DropVariants(r);
  }
  if (mask & GCFunction) SetFunction(r, unsigned(values->function));
  if (mask & GCClipMask) r->clipping = values->clip_mask != None;
  if (mask & GCLineWidth) r->line_width = values->line_width;
  if (mask & GCClipXOrigin) r->clip_x_origin = values->clip_x_origin;
  if (mask & GCClipYOrigin) r->clip_y_origin = values->clip_y_origin;
  if (mask & GCTileStipXOrigin) r->ts_x_origin = values->ts_x_origin;
  if (mask & GCTileStipYOrigin) r->ts_y_origin = values->ts_y_origin;
  // A value other than these two leaves the recorded flag unchanged.
  if (mask & GCSubwindowMode) {
    if (values->subwindow_mode == IncludeInferiors) r->include_inferiors = 1;
    else if (values->subwindow_mode == ClipByChildren) r->include_inferiors = 0;
  }
  if (mask & GCPlaneMask) r->plane_mask = values->plane_mask;
  r->mask |= mask;
  XChangeGC(KvPlayDisplay, GCPool::GetXlibGC(r->original), mask, values);
  // Variants are copies of the original as it was, so even a change that has nothing to do with
  // colour, such as the line width, makes them stale.
  DropVariants(r);
}

void KvPlayCMapDepGC_XCopyGC(KvPlayCMapDepGC_Rec_struct* s, unsigned long mask,
                             KvPlayCMapDepGC_Rec_struct* d, KvError* err) {
  // Copying a record onto itself must stop here: the tile branch would clear d->tile, which is
  // then also s->tile, before it is read further down.
  if (s == d) return;
  XCopyGC(KvPlayDisplay, GCPool::GetXlibGC(s->original), mask, GCPool::GetXlibGC(d->original));
  // Cleared first, so that d ends up without a tile when the source has none. If both share one
  // tile, the source's own reference keeps it alive meanwhile.
  if (mask & GCTile) {
    KvPlayCMapDepPixmap_Unref(d->tile, err);
    d->tile = nullptr;
  }
  d->mask |= mask;
  // The bit is now set in d->mask even if the source never set a foreground, so the X default has
  // to be recorded: 0 here, 1 for the background, and all bits for the plane mask below.
  if (mask & GCForeground) d->foreground = (s->mask & GCForeground) ? s->foreground : 0;
  if (mask & GCBackground) d->background = (s->mask & GCBackground) ? s->background : 1;
  if ((mask & GCTile) && (s->mask & GCTile) && s->tile) SetTile(d, s->tile, err);
  if (mask & GCFunction) {
    d->function = s->function;
    d->xor_like = s->xor_like;
  }
  if (mask & GCClipMask) d->clipping = s->clipping;
  if (mask & GCLineWidth) d->line_width = s->line_width;
  if (mask & GCClipXOrigin) d->clip_x_origin = s->clip_x_origin;
  if (mask & GCClipYOrigin) d->clip_y_origin = s->clip_y_origin;
  if (mask & GCTileStipXOrigin) d->ts_x_origin = s->ts_x_origin;
  if (mask & GCTileStipYOrigin) d->ts_y_origin = s->ts_y_origin;
  if (mask & GCSubwindowMode) d->include_inferiors = s->include_inferiors;
  if (mask & GCPlaneMask) d->plane_mask = (s->mask & GCPlaneMask) ? s->plane_mask : ~0UL;
  DropVariants(d);
}

void KvPlayCMapDepGC_XSetClipRectangles(KvPlayCMapDepGC_Rec_struct* r, int clip_x_origin,
                                        int clip_y_origin, XRectangle* rectangles, int count,
                                        int ordering, KvError* err) {
  XSetClipRectangles(KvPlayDisplay, GCPool::GetXlibGC(r->original), clip_x_origin, clip_y_origin,
                     rectangles, count, ordering);
  // The origin moves with drawings mirrored into inferiors, so it is kept like the others.
  r->clip_x_origin = clip_x_origin;
  r->clip_y_origin = clip_y_origin;
  // This holds for a count of zero too: an empty list clips everything away, it does not turn
  // clipping off.
  r->clipping = 1;
  DropVariants(r);
}

void KvPlayCMapDepGC_XSetDashes(KvPlayCMapDepGC_Rec_struct* r, int dash_offset,
                                const char* dash_list, int count, KvError* err) {
  // The dashes are not recorded; variants get them only by being copied from the original again.
  XSetDashes(KvPlayDisplay, GCPool::GetXlibGC(r->original), dash_offset, dash_list, count);
  DropVariants(r);
}

// Updates no recorded value. A new foreground, background or tile needs its own function below, or
// BuildVariant would go on translating the old one.
void KvPlayCMapDepGC_IndicateOriginalGCChange(KvPlayCMapDepGC_Rec_struct* r, KvError* err) {
  DropVariants(r);
}

void KvPlayCMapDepGC_IndicateOriginalForegroundChange(KvPlayCMapDepGC_Rec_struct* r,
                                                      unsigned long pixel, KvError* err) {
  r->foreground = pixel;
  // Without the bit, BuildVariant would ignore the recorded pixel in a GC created without a
  // foreground.
  r->mask |= GCForeground;
  DropVariants(r);
}

void KvPlayCMapDepGC_IndicateOriginalBackgroundChange(KvPlayCMapDepGC_Rec_struct* r,
                                                      unsigned long pixel, KvError* err) {
  r->background = pixel;
  r->mask |= GCBackground;
  DropVariants(r);
}

void KvPlayCMapDepGC_IndicateOriginalTileChange(KvPlayCMapDepGC_Rec_struct* r,
                                                KvPlayCMapDepPixmap_Rec_struct* tile,
                                                KvError* err) {
  // The record takes its own reference to the tile; the caller keeps the one it has.
  SetTile(r, tile, err);
  r->mask |= GCTile;
  DropVariants(r);
}

// Accepts null. The record gives up its references and leaves the list before it is deleted; a
// pooled GC that a caller still holds through a Ptr lives on.
void KvPlayCMapDepGC_XFreeGC(KvPlayCMapDepGC_Rec_struct* r, KvError* err) {
  if (!r) return;
  KvPlayCMapDepPixmap_Unref(r->tile, err);
  r->tile = nullptr;
  DropVariants(r);
  r->original.SetToNull();
  *r->pprev = r->next;
  if (r->next) r->next->pprev = r->pprev;
  delete r;
}

// Ends because each call unlinks the current head and so moves gRecords on to the next record.
void KvPlayCMapDepGC_FreeAll(KvError* err) {
  while (gRecords) KvPlayCMapDepGC_XFreeGC(gRecords, err);
}

Ptr<GCPool::PooledGC_Rec> KvPlayCMapDepGC_GetRecycGC(unsigned long drawable,
                                                     KvPlayCMapDepGC_Rec_struct* r,
                                                     uint32_t colormap, KvError* err) {
  // These colormaps use the original directly and touch neither the slots nor the use counter.
  if (colormap == 0 || !KvPlayXID_ColormapNeedsPixelTranslation(colormap)) return r->original;
  uint64_t g = KvPlayXID_GetColormapGeneration(colormap);
  r->use_counter++;
  bool found;
  int i = KvPlayCMapDep_ChooseSlot(
      r->slots, colormap, [](const KvPlayCMapDepGC_Slot& s) { return s.gc.IsNull(); }, &found);
  KvPlayCMapDepGC_Slot& slot = r->slots[i];
  // A cached variant serves only while the colormap's generation is the one it was built for.
  // Built at generation 3 and asked for at 4, it is replaced in its slot.
  if (!found || slot.generation != g) {
    slot.gc = BuildVariant(drawable, r, colormap, err);
    slot.colormap = colormap;
    slot.generation = g;
  }
  // Set on a hit as well as after a rebuild. The counter grows with each translated request, so
  // the stamps order the slots by last use.
  slot.stamp = r->use_counter;
  return slot.gc;
}

GC KvPlayCMapDepGC_GetXlibGC(unsigned long drawable, KvPlayCMapDepGC_Rec_struct* r,
                             uint32_t colormap, KvError* err) {
  // The local reference ends on return, and from then on only the record keeps the GC alive. Use
  // the result before the record is changed or freed or its slot is refilled; hold the Ptr from
  // KvPlayCMapDepGC_GetRecycGC if it must last longer.
  Ptr<GCPool::PooledGC_Rec> gc = KvPlayCMapDepGC_GetRecycGC(drawable, r, colormap, err);
  return GCPool::GetXlibGC(gc);
}

// Accepts a null record and then gives an empty reference.
Ptr<GCPool::PooledGC_Rec> KvPlayCMapDepGC_GetOrigRecycGC(KvPlayCMapDepGC_Rec_struct* r) {
  return r ? r->original : Ptr<GCPool::PooledGC_Rec>();
}

GC KvPlayCMapDepGC_GetOrigXlibGC(KvPlayCMapDepGC_Rec_struct* r) {
  return r ? GCPool::GetXlibGC(r->original) : nullptr;
}

// Unlike the two getters above, this one needs a record that is not null.
int KvPlayCMapDepGC_GetRealScreenNum(KvPlayCMapDepGC_Rec_struct* r) {
  return GCPool::GetScreenNum(r->original);
}

unsigned long KvPlayCMapDepGC_GetPlaneMask(KvPlayCMapDepGC_Rec_struct* r) {
  // Without a recorded plane mask the X default applies, which is all planes.
  return (r->mask & GCPlaneMask) ? r->plane_mask : ~0UL;
}

unsigned int KvPlayCMapDepGC_GetFunction(KvPlayCMapDepGC_Rec_struct* r) { return r->function; }
int KvPlayCMapDepGC_HasXorLikeFunction(KvPlayCMapDepGC_Rec_struct* r, KvError*) { return r->xor_like; }
int KvPlayCMapDepGC_HasIncludeInferiors(KvPlayCMapDepGC_Rec_struct* r, KvError*) {
  return r->include_inferiors;
}
int KvPlayCMapDepGC_HasClipping(KvPlayCMapDepGC_Rec_struct* r, KvError*) { return r->clipping; }

void KvPlayCMapDepGC_GetClipOrigin(KvPlayCMapDepGC_Rec_struct* r, int* x, int* y, KvError*) {
  *x = r->clip_x_origin;
  *y = r->clip_y_origin;
}

void KvPlayCMapDepGC_GetTsOrigin(KvPlayCMapDepGC_Rec_struct* r, int* x, int* y, KvError*) {
  *x = r->ts_x_origin;
  *y = r->ts_y_origin;
}

int KvPlayCMapDepGC_GetLineWidth(KvPlayCMapDepGC_Rec_struct* r, KvError*) { return r->line_width; }

}  // namespace kestrel
