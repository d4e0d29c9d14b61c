/*
 * Keeps pixmaps holding recorded pixel values and, beside each, up to three copies with the pixels
 * translated for other colormaps. A create call wraps a pooled pixmap in a record on a global
 * list; a lookup for a colormap returns the original or a copy, which is built by reading the
 * original back from the server. Drawing requests go to the original and to each existing copy, so
 * copies stay current without another read-back. Where a request has no per-colormap equivalent,
 * only the original is changed and the copies are dropped, to be rebuilt at the next lookup. The
 * list has no lock, so calls must come from one thread.
 */
#include "Play/xobjects/KvPlayCMapDepPixmap.h"

#include <X11/Xutil.h>
#include <stdlib.h>

#include "Play/xobjects/KvPlayCMapDepGC.h"
#include "Play/xobjects/KvPlayColormap.h"
#include "Play/xobjects/KvPlayEngine.h"
#include "Play/xobjects/KvPlayScreens.h"
#include "Play/xobjects/KvPlayShmPut.h"
#include "base/KvAssert.h"
#include "xshared/GCPool.h"

namespace kestrel {

namespace {

// Links the live records so that FreeAll can reach them. For each record, *pprev is the pointer
// that points at it: gRecords for the head, otherwise the next field of the record before it.
KvPlayCMapDepPixmap_Rec_struct* gRecords = nullptr;  // newest first

// Null and the ParentRelative marker stand for "no pixmap of our own" and must not be
// dereferenced. Reference counting and drawing turn into no-ops for both.
bool IsReal(const KvPlayCMapDepPixmap_Rec_struct* r) {
  return r && r != KvPlayCMapDepPixmap_ParentRelative;
}

// Tolerates a null err and an err that holds no error yet; only a nonzero type counts as a
// failure.
bool ErrorPending(const KvError* err) { return err && *err && (*err)->type != 0; }

// Callers create the pooled pixmap in the argument list, so a creation error is already in err
// when the body runs, and no record is made for a failed pixmap.
KvPlayCMapDepPixmap_Rec_struct* NewRecord(PixmapPool::RecPtr pooled, KvError* err) {
  if (ErrorPending(err)) return nullptr;  // pooled goes back to its pool
  auto* r = new KvPlayCMapDepPixmap_Rec_struct();
  r->original = std::move(pooled);
  // The old head must get its new pprev before gRecords moves on to r, as gRecords is the only way
  // to reach it here.
  r->next = gRecords;
  if (gRecords) gRecords->pprev = &r->next;
  r->pprev = &gRecords;
  gRecords = r;
  return r;
}

// Emptying the pixmap is enough to free a slot: ChooseSlot tests it before looking at colormap, so
// the old colormap, generation and stamp left behind are ignored.
void DropVariants(KvPlayCMapDepPixmap_Rec_struct* r) {
  for (auto& slot : r->slots) slot.pixmap.SetToNull();
}

// Does not look at the reference count; Unref checks it first and FreeAll skips it on purpose of
// freeing everything. Unlinking through pprev needs no search and no special case for the head:
// with C, B, A in the list, freeing B sets C's next to A and A's pprev to the address of C's next.
void Free(KvPlayCMapDepPixmap_Rec_struct* r) {
  DropVariants(r);
  r->original.SetToNull();
  *r->pprev = r->next;
  if (r->next) r->next->pprev = r->pprev;
  delete r;
}

// An image of width x height for the colormap's visual and depth whose buffer is sized
// from the image's own bytes per line (a 24-bit image has 32 bits per pixel); null
// with the out-of-memory error when it cannot be allocated.
XImage* NewImage(Visual* visual, int depth, int width, int height, KvError* err) {
  // The pad of 32 bits with a line length of 0 lets Xlib work out bytes_per_line. Five pixels at 8
  // bits each take 5 bytes padded to 8; at 32 bits each they take 20.
  XImage* image = XCreateImage(KvPlayDisplay, visual, depth, ZPixmap, 0, nullptr, width, height,
                               32, 0);
  if (!image) return nullptr;
  // The multiplication is done in size_t, so a large image does not overflow int. A height below 1
  // counts as one line, which keeps the request from being zero bytes.
  image->data = static_cast<char*>(
      Kvmem_alloc(size_t(image->bytes_per_line) * size_t(height > 0 ? height : 1), err));
  if (!image->data) {
    // XDestroyImage releases data together with the structure and accepts data that is still null,
    // so callers also clean up with this one call.
    XDestroyImage(image);
    return nullptr;
  }
  return image;
}

// A new pooled pixmap holding the original translated for colormap.
PixmapPool::RecPtr BuildVariant(KvPlayCMapDepPixmap_Rec_struct* r, uint32_t colormap,
                                KvError* err) {
  // Works from the original and never from another variant, so translations do not pile up. A null
  // result leaves the caller's slot empty, and the next lookup tries again.
  const PixmapPool::PooledPixmap_Rec* o = r->original.Get();
  KvPlayXID_PixelTranslator_struct t = KvPlayXID_GetPixelTranslator(colormap);
  int w = PixmapPool::GetWidth(o), h = PixmapPool::GetHeight(o);
  // The clamped size is used for reading back and for the images; the new pixmap below is
  // requested with the size the original reports.
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  int depth = PixmapPool::GetDepth(o);
  Visual* visual = KvPlayXID_GetVisualOfPhysColormap(colormap);
  int cdepth = KvPlayXID_GetDepthOfPhysColormap(colormap);
  Pixmap original = PixmapPool::GetXlibPixmap(o);
  // Waits for the server's reply, which makes this the costly step that the slots exist to avoid.
  // Requests sent earlier on the same connection are carried out first, so the image includes
  // them.
  XImage* source = XGetImage(KvPlayDisplay, original, 0, 0, w, h, AllPlanes, ZPixmap);
  if (!source) return nullptr;
  // With equal depths the pixels are translated in place, which works because each pixel is read
  // once, just before it is overwritten. A depth 8 original for a depth 24 colormap needs a second
  // image, since its pixels have a different size.
  XImage* target = depth == cdepth ? source : NewImage(visual, cdepth, w, h, err);
  if (!target) {
    XDestroyImage(source);
    return nullptr;
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      XPutPixel(target, x, y, KvPlayXID_TranslatePixel(&t, XGetPixel(source, x, y)));
  int screen = PixmapPool::GetScreenNum(o);
  // The original serves here only as the drawable that goes with the screen; the depth is the
  // colormap's, which may differ from the original's.
  PixmapPool::RecPtr variant = KvPlayPixmapPool->CreatePixmap(
      original, screen, PixmapPool::GetWidth(o), PixmapPool::GetHeight(o), cdepth,
      PixmapPool::GetHasExactSizeXlibPixmap(o), err);
  Pixmap vp = PixmapPool::GetXlibPixmap(variant);
  // X accepts a GC only on drawables of the same root and depth, so this one is made for the new
  // pixmap and not taken from the original.
  Ptr<GCPool::PooledGC_Rec> gc = KvPlayGCPool->CreateGC(vp, screen, cdepth, 0, nullptr, err);
  XPutImage(KvPlayDisplay, vp, GCPool::GetXlibGC(gc), target, 0, 0, 0, 0, w, h);
  // When target is source, a destroy of both would free the same image twice.
  if (target != source) XDestroyImage(target);
  XDestroyImage(source);
  return variant;
}

// The request on the original with the GC's original, then on each variant with the GC
// variant for the variant's colormap.
template <class Draw>
void Mirror(KvPlayCMapDepPixmap_Rec_struct* r, KvPlayCMapDepGC_Rec_struct* gc, KvError* err,
            Draw draw) {
  // Does nothing without a real record. A variant of an outdated generation is drawn on as well;
  // GetRecycPixmap replaces it from the original at its next lookup.
  if (!IsReal(r)) return;
  draw(PixmapPool::GetXlibPixmap(r->original), KvPlayCMapDepGC_GetOrigXlibGC(gc));
  for (auto& slot : r->slots) {
    if (slot.pixmap.IsNull()) continue;
    Pixmap p = PixmapPool::GetXlibPixmap(slot.pixmap);
    // The GC is asked for per slot because its foreground, background and tile have to be in that
    // slot's colormap. It is used at once, since a later lookup may recycle it.
    draw(p, KvPlayCMapDepGC_GetXlibGC(p, gc, slot.colormap, err));
  }
}

}  // namespace

// Nothing to set up: the record list starts out empty.
void KvPlayCMapDepPixmap_Init(KvError* err) {}

// The recorded depth is mapped to one used on the real screen, so GetDepth may later report
// another depth than the recording asked for. XPutImage allows for that.
KvPlayCMapDepPixmap_Rec_struct* KvPlayCMapDepPixmap_XCreatePixmap(unsigned long drawable,
                                                                  int logical_screen, int width,
                                                                  int height, int depth, int exact,
                                                                  KvError* err) {
  int screen = KvPlayXID_GetRealScreenOfLogicalScreen(logical_screen);
  depth = KvPlayXID_GetPixmapDepthOfRecordedDepth(screen, depth);
  return NewRecord(
      KvPlayPixmapPool->CreatePixmap(drawable, screen, width, height, depth, exact != 0, err), err);
}

// Foreground and background go in as recorded pixel values. They are translated only when a
// variant is built, like other pixels of the original.
KvPlayCMapDepPixmap_Rec_struct* KvPlayCMapDepPixmap_XCreatePixmapFromBitmapData(
    unsigned long drawable, int logical_screen, const char* data, int width, int height,
    unsigned long foreground, unsigned long background, int depth, KvError* err) {
  int screen = KvPlayXID_GetRealScreenOfLogicalScreen(logical_screen);
  depth = KvPlayXID_GetPixmapDepthOfRecordedDepth(screen, depth);
  return NewRecord(KvPlayPixmapPool->CreatePixmapFromBitmapData(drawable, screen, data, width,
                                                                height, foreground, background,
                                                                depth, err),
                   err);
}

// Passes no depth and so needs no depth mapping, unlike the two functions above.
KvPlayCMapDepPixmap_Rec_struct* KvPlayCMapDepPixmap_XCreateBitmapFromData(
    unsigned long drawable, int logical_screen, const char* data, int width, int height,
    KvError* err) {
  int screen = KvPlayXID_GetRealScreenOfLogicalScreen(logical_screen);
  return NewRecord(
      KvPlayPixmapPool->CreateBitmapFromData(drawable, screen, data, width, height, err), err);
}

void KvPlayCMapDepPixmap_Ref(KvPlayCMapDepPixmap_Rec_struct* r) {
  if (IsReal(r)) r->refcount++;
}

// Dropping the last reference destroys the record with its variants, so the caller must not use r
// afterwards unless it holds another reference.
void KvPlayCMapDepPixmap_Unref(KvPlayCMapDepPixmap_Rec_struct* r, KvError* err) {
  if (!IsReal(r)) return;
  KSAssert(r->refcount > 0, "a colormap-dependent pixmap released more often than referenced");
  if (--r->refcount <= 0) Free(r);
}

// Each Free moves gRecords to the next record, which ends the loop. Outstanding references are not
// honoured: a holder that calls Unref afterwards would touch freed memory, so holders must let go
// first.
void KvPlayCMapDepPixmap_FreeAll(KvError* err) {
  while (gRecords) Free(gRecords);
}

// This and the three getters below read the record directly, so r must be neither null nor the
// ParentRelative marker.
int KvPlayCMapDepPixmap_GetScreen(KvPlayCMapDepPixmap_Rec_struct* r) {
  return PixmapPool::GetScreenNum(r->original);
}
int KvPlayCMapDepPixmap_GetDepth(KvPlayCMapDepPixmap_Rec_struct* r) {
  return PixmapPool::GetDepth(r->original);
}
int KvPlayCMapDepPixmap_GetWidth(KvPlayCMapDepPixmap_Rec_struct* r) {
  return PixmapPool::GetWidth(r->original);
}
int KvPlayCMapDepPixmap_GetHeight(KvPlayCMapDepPixmap_Rec_struct* r) {
  return PixmapPool::GetHeight(r->original);
}

// Translates the two special values to the X constants, so the result can be used where X takes
// None or ParentRelative, such as a window background.
Pixmap KvPlayCMapDepPixmap_GetOrigXlibPixmap(KvPlayCMapDepPixmap_Rec_struct* r) {
  if (!r) return None;
  if (r == KvPlayCMapDepPixmap_ParentRelative) return ParentRelative;
  return PixmapPool::GetXlibPixmap(r->original);
}

PixmapPool::RecPtr KvPlayCMapDepPixmap_GetOrigRecycPixmap(KvPlayCMapDepPixmap_Rec_struct* r) {
  if (!r) return PixmapPool::PooledPixmap_NULL;
  if (r == KvPlayCMapDepPixmap_ParentRelative) return PixmapPool::PooledPixmap_ParentRelative;
  return r->original;
}

// Returns the original itself when no translation is needed, and otherwise a variant that is
// current for the colormap's generation. The result is null if building fails.
PixmapPool::RecPtr KvPlayCMapDepPixmap_GetRecycPixmap(KvPlayCMapDepPixmap_Rec_struct* r,
                                                      uint32_t colormap, KvError* err) {
  if (!IsReal(r)) return KvPlayCMapDepPixmap_GetOrigRecycPixmap(r);
  if (colormap == 0 || !KvPlayXID_ColormapNeedsPixelTranslation(colormap)) return r->original;
  uint64_t g = KvPlayXID_GetColormapGeneration(colormap);
  // Counting up before each use gives every lookup a higher stamp than the earlier ones. With all
  // slots taken by other colormaps and stamps 7, 5 and 9, the middle slot is rebuilt and gets
  // stamp 10 if the counter stood at 9.
  r->use_counter++;
  bool found;
  int i = KvPlayCMapDep_ChooseSlot(
      r->slots, colormap, [](const KvPlayCMapDepPixmap_Slot& s) { return s.pixmap.IsNull(); },
      &found);
  KvPlayCMapDepPixmap_Slot& slot = r->slots[i];
  // A slot that holds the right colormap but an older generation is rebuilt in place, so one
  // colormap does not take up two slots.
  if (!found || slot.generation != g) {
    // The new variant is built completely before the assignment lets go of the old one, so both
    // exist for a moment.
    slot.pixmap = BuildVariant(r, colormap, err);
    slot.colormap = colormap;
    slot.generation = g;
  }
  slot.stamp = r->use_counter;
  return slot.pixmap;
}

// The local reference ends on return, and the id stays usable only through the reference the
// record keeps. Do not hold on to it across a lookup that may reuse the slot or a copy that drops
// the variants.
Pixmap KvPlayCMapDepPixmap_GetXlibPixmap(KvPlayCMapDepPixmap_Rec_struct* r, uint32_t colormap,
                                         KvError* err) {
  PixmapPool::RecPtr p = KvPlayCMapDepPixmap_GetRecycPixmap(r, colormap, err);
  return PixmapPool::GetXlibPixmap(p);
}

// Counts filled slots, from 0 to 3, without building any or changing their stamps.
int KvPlayCMapDepPixmap_GetVariantCount(KvPlayCMapDepPixmap_Rec_struct* r) {
  int n = 0;
  if (IsReal(r))
    for (auto& slot : r->slots) n += !slot.pixmap.IsNull();
  return n;
}

void KvPlayCMapDepPixmap_XDrawImageString16(KvPlayCMapDepPixmap_Rec_struct* r,
                                            KvPlayCMapDepGC_Rec_struct* gc, int x, int y,
                                            const XChar2b* text, int count, KvError* err) {
  Mirror(r, gc, err, [&](Pixmap p, GC g) { XDrawImageString16(KvPlayDisplay, p, g, x, y, text, count); });
}
void KvPlayCMapDepPixmap_XDrawImageString(KvPlayCMapDepPixmap_Rec_struct* r,
                                          KvPlayCMapDepGC_Rec_struct* gc, int x, int y,
                                          const char* text, int count, KvError* err) {
  Mirror(r, gc, err, [&](Pixmap p, GC g) { XDrawImageString(KvPlayDisplay, p, g, x, y, text, count); });
}
void KvPlayCMapDepPixmap_XDrawString16(KvPlayCMapDepPixmap_Rec_struct* r,
                                       KvPlayCMapDepGC_Rec_struct* gc, int x, int y,
                                       const XChar2b* text, int count, KvError* err) {
  Mirror(r, gc, err, [&](Pixmap p, GC g) { XDrawString16(KvPlayDisplay, p, g, x, y, text, count); });
}
void KvPlayCMapDepPixmap_XDrawString(KvPlayCMapDepPixmap_Rec_struct* r,
                                     KvPlayCMapDepGC_Rec_struct* gc, int x, int y,
                                     const char* text, int count, KvError* err) {
  Mirror(r, gc, err, [&](Pixmap p, GC g) { XDrawString(KvPlayDisplay, p, g, x, y, text, count); });
}
// The same array is passed to Xlib once for the original and once per variant, up to four times.
// Xlib copies it into its request, so it need not outlive the call.
void KvPlayCMapDepPixmap_XFillArcs(KvPlayCMapDepPixmap_Rec_struct* r,
                                   KvPlayCMapDepGC_Rec_struct* gc, XArc* arcs, int count,
                                   KvError* err) {
  Mirror(r, gc, err, [&](Pixmap p, GC g) { XFillArcs(KvPlayDisplay, p, g, arcs, count); });
}
void KvPlayCMapDepPixmap_XFillRectangles(KvPlayCMapDepPixmap_Rec_struct* r,
                                         KvPlayCMapDepGC_Rec_struct* gc, XRectangle* rectangles,
                                         int count, KvError* err) {
  Mirror(r, gc, err, [&](Pixmap p, GC g) { XFillRectangles(KvPlayDisplay, p, g, rectangles, count); });
}
void KvPlayCMapDepPixmap_XFillRectangle(KvPlayCMapDepPixmap_Rec_struct* r,
                                        KvPlayCMapDepGC_Rec_struct* gc, int x, int y,
                                        unsigned width, unsigned height, KvError* err) {
  Mirror(r, gc, err, [&](Pixmap p, GC g) { XFillRectangle(KvPlayDisplay, p, g, x, y, width, height); });
}
void KvPlayCMapDepPixmap_XFillPolygon(KvPlayCMapDepPixmap_Rec_struct* r,
                                      KvPlayCMapDepGC_Rec_struct* gc, XPoint* points, int count,
                                      int shape, int mode, KvError* err) {
  Mirror(r, gc, err, [&](Pixmap p, GC g) { XFillPolygon(KvPlayDisplay, p, g, points, count, shape, mode); });
}
void KvPlayCMapDepPixmap_XDrawArcs(KvPlayCMapDepPixmap_Rec_struct* r,
                                   KvPlayCMapDepGC_Rec_struct* gc, XArc* arcs, int count,
                                   KvError* err) {
  Mirror(r, gc, err, [&](Pixmap p, GC g) { XDrawArcs(KvPlayDisplay, p, g, arcs, count); });
}
void KvPlayCMapDepPixmap_XDrawRectangles(KvPlayCMapDepPixmap_Rec_struct* r,
                                         KvPlayCMapDepGC_Rec_struct* gc, XRectangle* rectangles,
                                         int count, KvError* err) {
  Mirror(r, gc, err, [&](Pixmap p, GC g) { XDrawRectangles(KvPlayDisplay, p, g, rectangles, count); });
}
void KvPlayCMapDepPixmap_XDrawSegments(KvPlayCMapDepPixmap_Rec_struct* r,
                                       KvPlayCMapDepGC_Rec_struct* gc, const XSegment* segments,
                                       int count, KvError* err) {
  Mirror(r, gc, err, [&](Pixmap p, GC g) {
    // The Xlib prototype takes a non-const pointer although the segments are only read, so the
    // cast changes nothing for the caller.
    XDrawSegments(KvPlayDisplay, p, g, const_cast<XSegment*>(segments), count);
  });
}
void KvPlayCMapDepPixmap_XDrawLines(KvPlayCMapDepPixmap_Rec_struct* r,
                                    KvPlayCMapDepGC_Rec_struct* gc, XPoint* points, int count,
                                    int mode, KvError* err) {
  Mirror(r, gc, err, [&](Pixmap p, GC g) { XDrawLines(KvPlayDisplay, p, g, points, count, mode); });
}
void KvPlayCMapDepPixmap_XDrawPoints(KvPlayCMapDepPixmap_Rec_struct* r,
                                     KvPlayCMapDepGC_Rec_struct* gc, XPoint* points, int count,
                                     int mode, KvError* err) {
  Mirror(r, gc, err, [&](Pixmap p, GC g) { XDrawPoints(KvPlayDisplay, p, g, points, count, mode); });
}

// The original receives the image with its recorded pixels, while each variant gets a translated
// copy of the part being drawn.
void KvPlayCMapDepPixmap_XPutImage(KvPlayCMapDepPixmap_Rec_struct* d,
                                   KvPlayCMapDepGC_Rec_struct* gc, XImage* image, int src_x,
                                   int src_y, int dst_x, int dst_y, unsigned width,
                                   unsigned height, KvError* err) {
  if (!IsReal(d)) return;
  // An image of a recorded depth that the pixmap stands in for at a deeper one: with the
  // same bits per pixel its pixels are the pixmap's as they are.
  const int depth = PixmapPool::GetDepth(d->original);
  // X rejects a ZPixmap image whose depth differs from the drawable's. A depth 24 image at 32 bits
  // per pixel can be relabelled for a depth 32 pixmap of the same pixel size; one at 8 bits per
  // pixel cannot. The change is made in the caller's image and remains after the call.
  if (image->format == ZPixmap && image->depth != depth &&
      image->bits_per_pixel == KvPlayXID_GetBitsPerPixelOfDepth(depth))
    image->depth = depth;
  KvPlayShmPut_PutImage(KvPlayDisplay, PixmapPool::GetXlibPixmap(d->original), KvPlayCMapDepGC_GetOrigXlibGC(gc),
                        image, src_x, src_y, dst_x, dst_y, width, height);
  for (auto& slot : d->slots) {
    if (slot.pixmap.IsNull()) continue;
    Pixmap p = PixmapPool::GetXlibPixmap(slot.pixmap);
    GC g = KvPlayCMapDepGC_GetXlibGC(p, gc, slot.colormap, err);
    if (image->format == XYBitmap) {
      // A bitmap carries no pixels: it paints the GC's foreground and background, which
      // the variant's GC holds translated.
      XPutImage(KvPlayDisplay, p, g, image, src_x, src_y, dst_x, dst_y, width, height);
      continue;
    }
    KvPlayXID_PixelTranslator_struct t = KvPlayXID_GetPixelTranslator(slot.colormap);
    int cw = int(width), ch = int(height);
    // Keeps the loops below within the image's right and bottom edges. For an image 100 wide with
    // src_x 90 and width 20, cw becomes 10; with src_x 100 or more nothing is left and the slot is
    // skipped.
    if (cw > image->width - src_x) cw = image->width - src_x;
    if (ch > image->height - src_y) ch = image->height - src_y;
    if (cw <= 0 || ch <= 0) continue;
    XImage* translated = NewImage(KvPlayXID_GetVisualOfPhysColormap(slot.colormap),
                                  KvPlayXID_GetDepthOfPhysColormap(slot.colormap), cw, ch, err);
    if (!translated) continue;
    for (int j = 0; j < ch; ++j)
      for (int k = 0; k < cw; ++k)
        XPutPixel(translated, k, j,
                  KvPlayXID_TranslatePixel(&t, XGetPixel(image, src_x + k, src_y + j)));
    // The translated image starts at the cut-out part, so the source offset is 0, 0. Width and
    // height are still the caller's, and Xlib limits them to the image's cw by ch.
    XPutImage(KvPlayDisplay, p, g, translated, 0, 0, dst_x, dst_y, width, height);
    XDestroyImage(translated);
  }
}

// Copies original to original, then for each variant of d the matching version of s, which is
// built now if s does not have it yet.
void KvPlayCMapDepPixmap_XCopyAreaFromPixmap(KvPlayCMapDepPixmap_Rec_struct* s,
                                             KvPlayCMapDepPixmap_Rec_struct* d,
                                             KvPlayCMapDepGC_Rec_struct* gc, int src_x, int src_y,
                                             unsigned width, unsigned height, int dst_x, int dst_y,
                                             KvError* err) {
  if (!IsReal(d)) return;
  XCopyArea(KvPlayDisplay, KvPlayCMapDepPixmap_GetOrigXlibPixmap(s),
            PixmapPool::GetXlibPixmap(d->original), KvPlayCMapDepGC_GetOrigXlibGC(gc), src_x,
            src_y, width, height, dst_x, dst_y);
  // Other functions and partial plane masks mix bits of source and destination, and translation
  // does not preserve that. If 1, 2 and 3 translate to 5, 6 and 9, then 1 xor 2 is 3 and should
  // show as 9, but 5 xor 6 gives 3. The mask is compared over the full unsigned long, so 0xFF on a
  // depth 8 pixmap also counts as partial; that costs only a rebuild.
  if (KvPlayCMapDepGC_GetPlaneMask(gc) != ~0UL || KvPlayCMapDepGC_GetFunction(gc) != GXcopy) {
    DropVariants(d);
    return;
  }
  for (auto& slot : d->slots) {
    if (slot.pixmap.IsNull()) continue;
    Pixmap p = PixmapPool::GetXlibPixmap(slot.pixmap);
    // Holding the reference keeps the source pixmap alive until the copy has been issued.
    PixmapPool::RecPtr source = KvPlayCMapDepPixmap_GetRecycPixmap(s, slot.colormap, err);
    GC g = KvPlayCMapDepGC_GetXlibGC(p, gc, slot.colormap, err);
    XCopyArea(KvPlayDisplay, PixmapPool::GetXlibPixmap(source), p, g, src_x, src_y, width, height,
              dst_x, dst_y);
  }
}

// The copies that cannot be mirrored per colormap: the original only, variants dropped.
static void CopyToOriginal(unsigned long source, KvPlayCMapDepPixmap_Rec_struct* d,
                           KvPlayCMapDepGC_Rec_struct* gc, int src_x, int src_y, unsigned width,
                           unsigned height, int dst_x, int dst_y, unsigned long plane,
                           bool copy_plane) {
  // A window or foreign drawable offers its pixels in one form only. A plane copy tests a bit of
  // the recorded pixel, which translation moves: pixel 5 has plane 4 set, but translated to
  // 0x00FF00 it does not, and the variant would get background where the original gets foreground.
  if (!IsReal(d)) return;
  Pixmap dp = PixmapPool::GetXlibPixmap(d->original);
  GC g = KvPlayCMapDepGC_GetOrigXlibGC(gc);
  if (copy_plane)
    XCopyPlane(KvPlayDisplay, source, dp, g, src_x, src_y, width, height, dst_x, dst_y, plane);
  else
    XCopyArea(KvPlayDisplay, source, dp, g, src_x, src_y, width, height, dst_x, dst_y);
  // Comes after the copy has been issued; the next lookup then reads the original back with the
  // new contents, as the server keeps the order of requests.
  DropVariants(d);
}

void KvPlayCMapDepPixmap_XCopyAreaFromWindow(uint32_t window, KvPlayCMapDepPixmap_Rec_struct* d,
                                             KvPlayCMapDepGC_Rec_struct* gc, int src_x, int src_y,
                                             unsigned width, unsigned height, int dst_x, int dst_y,
                                             KvError* err) {
  // The recorded window id is first mapped to the live X id. The plane argument is 0 because a
  // plain area copy ignores it.
  CopyToOriginal(KvPlayXID_GetXID(window, err), d, gc, src_x, src_y, width, height, dst_x, dst_y,
                 0, false);
}

void KvPlayCMapDepPixmap_XCopyAreaFromXlibDrawable(unsigned long drawable,
                                                   KvPlayCMapDepPixmap_Rec_struct* d,
                                                   KvPlayCMapDepGC_Rec_struct* gc, int src_x,
                                                   int src_y, unsigned width, unsigned height,
                                                   int dst_x, int dst_y) {
  CopyToOriginal(drawable, d, gc, src_x, src_y, width, height, dst_x, dst_y, 0, false);
}

void KvPlayCMapDepPixmap_XCopyPlaneFromPixmap(KvPlayCMapDepPixmap_Rec_struct* s,
                                              KvPlayCMapDepPixmap_Rec_struct* d,
                                              KvPlayCMapDepGC_Rec_struct* gc, int src_x, int src_y,
                                              unsigned width, unsigned height, int dst_x,
                                              int dst_y, unsigned long plane) {
  // Reads the original of s even if s has variants, because plane refers to bits of the recorded
  // pixel values. X requires it to have exactly one bit set.
  CopyToOriginal(KvPlayCMapDepPixmap_GetOrigXlibPixmap(s), d, gc, src_x, src_y, width, height,
                 dst_x, dst_y, plane, true);
}

void KvPlayCMapDepPixmap_XCopyPlaneFromWindow(uint32_t window, KvPlayCMapDepPixmap_Rec_struct* d,
                                              KvPlayCMapDepGC_Rec_struct* gc, int src_x, int src_y,
                                              unsigned width, unsigned height, int dst_x,
                                              int dst_y, unsigned long plane, KvError* err) {
  CopyToOriginal(KvPlayXID_GetXID(window, err), d, gc, src_x, src_y, width, height, dst_x, dst_y,
                 plane, true);
}

void KvPlayCMapDepPixmap_XCopyPlaneFromXlibDrawable(unsigned long drawable,
                                                    KvPlayCMapDepPixmap_Rec_struct* d,
                                                    KvPlayCMapDepGC_Rec_struct* gc, int src_x,
                                                    int src_y, unsigned width, unsigned height,
                                                    int dst_x, int dst_y, unsigned long plane) {
  CopyToOriginal(drawable, d, gc, src_x, src_y, width, height, dst_x, dst_y, plane, true);
}

}  // namespace kestrel
