// Colormap-dependent GCs. A recorded GC carries pixel values and maybe a tile that
// belong to its recorded colormap; drawing into a window whose colormap needs pixel
// translation needs the same GC with translated pixels and tile. Each record keeps the
// original GC with the recorded values and up to three variants, one per translated
// colormap, built on demand, rebuilt when the colormap's generation changes and
// recycled least recently used. Every change of the original drops the variants.
//
// Records are plain heap records owned by their creator (the GC table) and freed by
// KvPlayCMapDepGC_XFreeGC or KvPlayCMapDepGC_FreeAll. Player's main thread only, on
// KvPlayDisplay with the GCs of KvPlayGCPool.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "base/KvError.h"
#include "xshared/GCPool.h"

namespace kestrel {

struct KvPlayCMapDepPixmap_Rec_struct;

struct KvPlayCMapDepGC_Slot {
  Ptr<GCPool::PooledGC_Rec> gc;  // empty when the slot is free
  uint32_t colormap;
  uint64_t generation;
  uint64_t stamp;
};

struct KvPlayCMapDepGC_Rec_struct {
  Ptr<GCPool::PooledGC_Rec> original;
  unsigned long mask = 0;
  unsigned long foreground = 0;
  unsigned long background = 0;
  KvPlayCMapDepPixmap_Rec_struct* tile = nullptr;  // one reference
  unsigned int function = GXcopy;
  unsigned long plane_mask = 0;
  int clip_x_origin = 0, clip_y_origin = 0, ts_x_origin = 0, ts_y_origin = 0, line_width = 0;
  uint8_t xor_like = 0;
  uint8_t include_inferiors = 0;
  uint8_t clipping = 0;
  KvPlayCMapDepGC_Slot slots[3] = {};
  uint64_t use_counter = 0;
  KvPlayCMapDepGC_Rec_struct* next = nullptr;
  KvPlayCMapDepGC_Rec_struct** pprev = nullptr;
};

void KvPlayCMapDepGC_Init(KvError* err);
KvPlayCMapDepGC_Rec_struct* KvPlayCMapDepGC_XCreateGC(unsigned long drawable, int logical_screen,
                                                      int depth, unsigned long mask,
                                                      XGCValues* values,
                                                      KvPlayCMapDepPixmap_Rec_struct* tile,
                                                      KvError* err);
KvPlayCMapDepGC_Rec_struct* KvPlayCMapDepGC_XCopyCreateGC(unsigned long drawable,
                                                          KvPlayCMapDepGC_Rec_struct* source,
                                                          KvError* err);
// The values hold the tile's original Xlib pixmap already; tile is the record behind it.
void KvPlayCMapDepGC_XChangeGC(KvPlayCMapDepGC_Rec_struct* r, unsigned long mask,
                               XGCValues* values, KvPlayCMapDepPixmap_Rec_struct* tile,
                               KvError* err);
void KvPlayCMapDepGC_XCopyGC(KvPlayCMapDepGC_Rec_struct* source, unsigned long mask,
                             KvPlayCMapDepGC_Rec_struct* destination, KvError* err);
void KvPlayCMapDepGC_XSetClipRectangles(KvPlayCMapDepGC_Rec_struct* r, int clip_x_origin,
                                        int clip_y_origin, XRectangle* rectangles, int count,
                                        int ordering, KvError* err);
void KvPlayCMapDepGC_XSetDashes(KvPlayCMapDepGC_Rec_struct* r, int dash_offset,
                                const char* dash_list, int count, KvError* err);
void KvPlayCMapDepGC_IndicateOriginalGCChange(KvPlayCMapDepGC_Rec_struct* r, KvError* err);
void KvPlayCMapDepGC_IndicateOriginalForegroundChange(KvPlayCMapDepGC_Rec_struct* r,
                                                      unsigned long pixel, KvError* err);
void KvPlayCMapDepGC_IndicateOriginalBackgroundChange(KvPlayCMapDepGC_Rec_struct* r,
                                                      unsigned long pixel, KvError* err);
void KvPlayCMapDepGC_IndicateOriginalTileChange(KvPlayCMapDepGC_Rec_struct* r,
                                                KvPlayCMapDepPixmap_Rec_struct* tile,
                                                KvError* err);
void KvPlayCMapDepGC_XFreeGC(KvPlayCMapDepGC_Rec_struct* r, KvError* err);
void KvPlayCMapDepGC_FreeAll(KvError* err);

// The GC to draw with on drawable in that colormap. The Xlib GC stays valid until the
// next change of the record, until its slot is reused, or until the record is freed.
Ptr<GCPool::PooledGC_Rec> KvPlayCMapDepGC_GetRecycGC(unsigned long drawable,
                                                     KvPlayCMapDepGC_Rec_struct* r,
                                                     uint32_t colormap, KvError* err);
GC KvPlayCMapDepGC_GetXlibGC(unsigned long drawable, KvPlayCMapDepGC_Rec_struct* r,
                             uint32_t colormap, KvError* err);
Ptr<GCPool::PooledGC_Rec> KvPlayCMapDepGC_GetOrigRecycGC(KvPlayCMapDepGC_Rec_struct* r);
GC KvPlayCMapDepGC_GetOrigXlibGC(KvPlayCMapDepGC_Rec_struct* r);
int KvPlayCMapDepGC_GetRealScreenNum(KvPlayCMapDepGC_Rec_struct* r);
unsigned long KvPlayCMapDepGC_GetPlaneMask(KvPlayCMapDepGC_Rec_struct* r);
unsigned int KvPlayCMapDepGC_GetFunction(KvPlayCMapDepGC_Rec_struct* r);
int KvPlayCMapDepGC_HasXorLikeFunction(KvPlayCMapDepGC_Rec_struct* r, KvError* err);
int KvPlayCMapDepGC_HasIncludeInferiors(KvPlayCMapDepGC_Rec_struct* r, KvError* err);
int KvPlayCMapDepGC_HasClipping(KvPlayCMapDepGC_Rec_struct* r, KvError* err);
void KvPlayCMapDepGC_GetClipOrigin(KvPlayCMapDepGC_Rec_struct* r, int* x, int* y, KvError* err);
void KvPlayCMapDepGC_GetTsOrigin(KvPlayCMapDepGC_Rec_struct* r, int* x, int* y, KvError* err);
int KvPlayCMapDepGC_GetLineWidth(KvPlayCMapDepGC_Rec_struct* r, KvError* err);

// The slot a lookup in r's slots for colormap takes: the first one holding colormap,
// else the first free one, else the least recently used one (lower slot on equal
// stamps). *found tells whether it already held the colormap. Shared with the
// colormap-dependent pixmaps, which keep their variants the same way.
template <class Slot, class IsEmpty>
int KvPlayCMapDep_ChooseSlot(const Slot* slots, uint32_t colormap, IsEmpty is_empty, bool* found) {
  for (int i = 0; i < 3; ++i) {
    if (!is_empty(slots[i]) && slots[i].colormap == colormap) {
      *found = true;
      return i;
    }
  }
  *found = false;
  for (int i = 0; i < 3; ++i)
    if (is_empty(slots[i])) return i;
  int choice = 0;
  for (int i = 1; i < 3; ++i)
    if (slots[i].stamp < slots[choice].stamp) choice = i;
  return choice;
}

}  // namespace kestrel
