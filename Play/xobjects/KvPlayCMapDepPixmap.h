// Colormap-dependent pixmaps. A pixmap the player makes (a replayed pixmap, a window's
// expose pixmap, a cursor image) holds recorded pixel values; drawn into a window
// whose colormap needs translation it must show translated pixels. Each record keeps
// the original pixmap and up to three variants translated for one colormap each. Every
// drawing request is applied to the original and to each variant (with the GC variant
// for that colormap), so a variant is built once per colormap and generation; copies
// that cannot be mirrored drop the variants, which are rebuilt from the original on the
// next lookup (one XGetImage, one translation pass, one XPutImage).
//
// Records are counted (Ref/Unref); the null record stands for None and
// KvPlayCMapDepPixmap_ParentRelative for ParentRelative; neither is ever dereferenced.
// Player's main thread only, on KvPlayDisplay with the pixmaps of KvPlayPixmapPool.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "base/KvError.h"
#include "xshared/PixmapPool.h"

namespace kestrel {

struct KvPlayCMapDepGC_Rec_struct;

struct KvPlayCMapDepPixmap_Slot {
  PixmapPool::RecPtr pixmap;  // PooledPixmap_NULL (empty) when the slot is free
  uint32_t colormap;
  uint64_t generation;
  uint64_t stamp;
};

struct KvPlayCMapDepPixmap_Rec_struct {
  PixmapPool::RecPtr original;
  KvPlayCMapDepPixmap_Slot slots[3] = {};
  uint64_t use_counter = 0;
  int64_t refcount = 1;
  KvPlayCMapDepPixmap_Rec_struct* next = nullptr;
  KvPlayCMapDepPixmap_Rec_struct** pprev = nullptr;
};

#define KvPlayCMapDepPixmap_ParentRelative \
  (reinterpret_cast<kestrel::KvPlayCMapDepPixmap_Rec_struct*>(~uintptr_t(0)))

void KvPlayCMapDepPixmap_Init(KvError* err);
// Null when an error is already pending in err.
KvPlayCMapDepPixmap_Rec_struct* KvPlayCMapDepPixmap_XCreatePixmap(unsigned long drawable,
                                                                  int logical_screen, int width,
                                                                  int height, int depth, int exact,
                                                                  KvError* err);
KvPlayCMapDepPixmap_Rec_struct* KvPlayCMapDepPixmap_XCreatePixmapFromBitmapData(
    unsigned long drawable, int logical_screen, const char* data, int width, int height,
    unsigned long foreground, unsigned long background, int depth, KvError* err);
KvPlayCMapDepPixmap_Rec_struct* KvPlayCMapDepPixmap_XCreateBitmapFromData(
    unsigned long drawable, int logical_screen, const char* data, int width, int height,
    KvError* err);
void KvPlayCMapDepPixmap_Ref(KvPlayCMapDepPixmap_Rec_struct* r);
void KvPlayCMapDepPixmap_Unref(KvPlayCMapDepPixmap_Rec_struct* r, KvError* err);
// Frees every live record whatever its count; no record pointer may be used after it.
void KvPlayCMapDepPixmap_FreeAll(KvError* err);

int KvPlayCMapDepPixmap_GetScreen(KvPlayCMapDepPixmap_Rec_struct* r);
int KvPlayCMapDepPixmap_GetDepth(KvPlayCMapDepPixmap_Rec_struct* r);
int KvPlayCMapDepPixmap_GetWidth(KvPlayCMapDepPixmap_Rec_struct* r);
int KvPlayCMapDepPixmap_GetHeight(KvPlayCMapDepPixmap_Rec_struct* r);
Pixmap KvPlayCMapDepPixmap_GetOrigXlibPixmap(KvPlayCMapDepPixmap_Rec_struct* r);
PixmapPool::RecPtr KvPlayCMapDepPixmap_GetOrigRecycPixmap(KvPlayCMapDepPixmap_Rec_struct* r);
// The pixmap to use with that colormap (the original without translation).
PixmapPool::RecPtr KvPlayCMapDepPixmap_GetRecycPixmap(KvPlayCMapDepPixmap_Rec_struct* r,
                                                      uint32_t colormap, KvError* err);
Pixmap KvPlayCMapDepPixmap_GetXlibPixmap(KvPlayCMapDepPixmap_Rec_struct* r, uint32_t colormap,
                                         KvError* err);
// The number of variants a record holds (for tests).
int KvPlayCMapDepPixmap_GetVariantCount(KvPlayCMapDepPixmap_Rec_struct* r);

// Drawing: the request on the original with the GC's original, then on each variant
// with the GC variant for its colormap.
void KvPlayCMapDepPixmap_XDrawImageString16(KvPlayCMapDepPixmap_Rec_struct* r,
                                            KvPlayCMapDepGC_Rec_struct* gc, int x, int y,
                                            const XChar2b* text, int count, KvError* err);
void KvPlayCMapDepPixmap_XDrawImageString(KvPlayCMapDepPixmap_Rec_struct* r,
                                          KvPlayCMapDepGC_Rec_struct* gc, int x, int y,
                                          const char* text, int count, KvError* err);
void KvPlayCMapDepPixmap_XDrawString16(KvPlayCMapDepPixmap_Rec_struct* r,
                                       KvPlayCMapDepGC_Rec_struct* gc, int x, int y,
                                       const XChar2b* text, int count, KvError* err);
void KvPlayCMapDepPixmap_XDrawString(KvPlayCMapDepPixmap_Rec_struct* r,
                                     KvPlayCMapDepGC_Rec_struct* gc, int x, int y,
                                     const char* text, int count, KvError* err);
void KvPlayCMapDepPixmap_XFillArcs(KvPlayCMapDepPixmap_Rec_struct* r,
                                   KvPlayCMapDepGC_Rec_struct* gc, XArc* arcs, int count,
                                   KvError* err);
void KvPlayCMapDepPixmap_XFillRectangles(KvPlayCMapDepPixmap_Rec_struct* r,
                                         KvPlayCMapDepGC_Rec_struct* gc, XRectangle* rectangles,
                                         int count, KvError* err);
void KvPlayCMapDepPixmap_XFillRectangle(KvPlayCMapDepPixmap_Rec_struct* r,
                                        KvPlayCMapDepGC_Rec_struct* gc, int x, int y,
                                        unsigned width, unsigned height, KvError* err);
void KvPlayCMapDepPixmap_XFillPolygon(KvPlayCMapDepPixmap_Rec_struct* r,
                                      KvPlayCMapDepGC_Rec_struct* gc, XPoint* points, int count,
                                      int shape, int mode, KvError* err);
void KvPlayCMapDepPixmap_XDrawArcs(KvPlayCMapDepPixmap_Rec_struct* r,
                                   KvPlayCMapDepGC_Rec_struct* gc, XArc* arcs, int count,
                                   KvError* err);
void KvPlayCMapDepPixmap_XDrawRectangles(KvPlayCMapDepPixmap_Rec_struct* r,
                                         KvPlayCMapDepGC_Rec_struct* gc, XRectangle* rectangles,
                                         int count, KvError* err);
void KvPlayCMapDepPixmap_XDrawSegments(KvPlayCMapDepPixmap_Rec_struct* r,
                                       KvPlayCMapDepGC_Rec_struct* gc, const XSegment* segments,
                                       int count, KvError* err);
void KvPlayCMapDepPixmap_XDrawLines(KvPlayCMapDepPixmap_Rec_struct* r,
                                    KvPlayCMapDepGC_Rec_struct* gc, XPoint* points, int count,
                                    int mode, KvError* err);
void KvPlayCMapDepPixmap_XDrawPoints(KvPlayCMapDepPixmap_Rec_struct* r,
                                     KvPlayCMapDepGC_Rec_struct* gc, XPoint* points, int count,
                                     int mode, KvError* err);

// Each variant receives the image with translated pixels.
void KvPlayCMapDepPixmap_XPutImage(KvPlayCMapDepPixmap_Rec_struct* d,
                                   KvPlayCMapDepGC_Rec_struct* gc, XImage* image, int src_x,
                                   int src_y, int dst_x, int dst_y, unsigned width,
                                   unsigned height, KvError* err);
// Variant to variant with a GXcopy GC on all planes; otherwise the variants drop.
void KvPlayCMapDepPixmap_XCopyAreaFromPixmap(KvPlayCMapDepPixmap_Rec_struct* s,
                                             KvPlayCMapDepPixmap_Rec_struct* d,
                                             KvPlayCMapDepGC_Rec_struct* gc, int src_x, int src_y,
                                             unsigned width, unsigned height, int dst_x, int dst_y,
                                             KvError* err);
// Copies from windows, other drawables and planes drop the destination's variants.
void KvPlayCMapDepPixmap_XCopyAreaFromWindow(uint32_t window, KvPlayCMapDepPixmap_Rec_struct* d,
                                             KvPlayCMapDepGC_Rec_struct* gc, int src_x, int src_y,
                                             unsigned width, unsigned height, int dst_x, int dst_y,
                                             KvError* err);
void KvPlayCMapDepPixmap_XCopyAreaFromXlibDrawable(unsigned long drawable,
                                                   KvPlayCMapDepPixmap_Rec_struct* d,
                                                   KvPlayCMapDepGC_Rec_struct* gc, int src_x,
                                                   int src_y, unsigned width, unsigned height,
                                                   int dst_x, int dst_y);
void KvPlayCMapDepPixmap_XCopyPlaneFromPixmap(KvPlayCMapDepPixmap_Rec_struct* s,
                                              KvPlayCMapDepPixmap_Rec_struct* d,
                                              KvPlayCMapDepGC_Rec_struct* gc, int src_x, int src_y,
                                              unsigned width, unsigned height, int dst_x,
                                              int dst_y, unsigned long plane);
void KvPlayCMapDepPixmap_XCopyPlaneFromWindow(uint32_t window, KvPlayCMapDepPixmap_Rec_struct* d,
                                              KvPlayCMapDepGC_Rec_struct* gc, int src_x, int src_y,
                                              unsigned width, unsigned height, int dst_x,
                                              int dst_y, unsigned long plane, KvError* err);
void KvPlayCMapDepPixmap_XCopyPlaneFromXlibDrawable(unsigned long drawable,
                                                    KvPlayCMapDepPixmap_Rec_struct* d,
                                                    KvPlayCMapDepGC_Rec_struct* gc, int src_x,
                                                    int src_y, unsigned width, unsigned height,
                                                    int dst_x, int dst_y, unsigned long plane);

}  // namespace kestrel
