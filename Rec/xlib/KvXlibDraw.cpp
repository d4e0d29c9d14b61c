// Drawing and GC wrappers.
// The wrappers keep Xlib's signatures, without an error out-parameter, so a record
// they get is released where they end: a failed write has marked the file failed, and
// layer 1 reports it through the file's write-error callback.
#include "Rec/xlib/KvXlib.h"

#include <stdlib.h>
#include <string.h>

#include "Rec/xlib/KvXlibInternal.h"

using namespace kvxlib;

KSRecPCDrawSegmentsState* KvXlib_SegmentAccumulator(void);

namespace {

// The common frame of a drawing call: time sync, then the GC and the drawable by ID
// (each described first when the file does not know it yet).
struct Recorded {
  KvL3OutFile_struct* file;
  uint32_t gc = 0, drawable = 0;
};

Recorded Record(KvXlibXID drawable, KvXlibGC gc, KvError* err) {
  Recorded r{File()};
  if (r.file) {
    KvXlib_WriteTimeSyncIfNecessary(err);
    r.gc = KvXlibGC_GetL3ID(gc, err);
    r.drawable = KvXlibXID_GetL3ID(drawable, err);
  }
  return r;
}

// The Xlib half of a drawing call, around the drawing notifications.
template <typename F>
void Draw(Display* d, KvXlibXID drawable, KvXlibGC gc, KvError* err, F call) {
  int temporary = 0;
  GC native = KvXlib_GetNativeGCForDrawing(d, gc, drawable, &temporary, err);
  KvXlibXID_IndicateBeforeDrawing(d, drawable, err);
  call(native);
  KvXlibXID_IndicateAfterDrawing(d, drawable, err);
  if (temporary && native) XFreeGC(d, native);
}

void TrackGlyphs8(Display* d, KvXlibGC gc, const char* s, int n) {
  KvXlibXID font = KvXlibGC_GetFont(gc);
  if (font != KvXlib_None && IsType(font, KvXlibXIDType_Font))
    KvXlibXFontStruct_IndicateUseCharactersOfString8(d, KvXlibXFontStruct_GetPooled(font->u.font), n, s);
}
void TrackGlyphs16(Display* d, KvXlibGC gc, const XChar2b* s, int n) {
  KvXlibXID font = KvXlibGC_GetFont(gc);
  if (font != KvXlib_None && IsType(font, KvXlibXIDType_Font))
    KvXlibXFontStruct_IndicateUseCharactersOfString16(d, KvXlibXFontStruct_GetPooled(font->u.font), n, s);
}

// The proxy gives a pixmap without area (the server's rendering of a cursor glyph of
// no size) no native pixmap: there is nothing to draw on, and a frame would name no
// drawable.
bool NothingToDrawOn(KvXlibXID r) { return IsConstant(r); }

}  // namespace

#define KVXLIB_ID(o) static_cast<Drawable>(KvXlibXID_GetXlibXID(o))

void KvXlib_XDrawLines(Display* d, KvXlibXID drawable, KvXlibGC gc, XPoint* p, int n, int mode) {
  if (NothingToDrawOn(drawable)) return;
  KvError err = nullptr;
  Recorded r = Record(drawable, gc, &err);
  if (r.file) KvL3WriteDrawLines(r.file, r.drawable, r.gc, p, n, mode, &err);
  Draw(d, drawable, gc, &err, [&](GC g) { XDrawLines(d, KVXLIB_ID(drawable), g, p, n, mode); });
  KvError_Release(&err);
}

void KvXlib_XDrawPoints(Display* d, KvXlibXID drawable, KvXlibGC gc, XPoint* p, int n, int mode) {
  if (NothingToDrawOn(drawable)) return;
  KvError err = nullptr;
  Recorded r = Record(drawable, gc, &err);
  if (r.file) KvL3WriteDrawPoints(r.file, r.drawable, r.gc, p, n, mode, &err);
  Draw(d, drawable, gc, &err, [&](GC g) { XDrawPoints(d, KVXLIB_ID(drawable), g, p, n, mode); });
  KvError_Release(&err);
}

void KvXlib_XDrawSegments(Display* d, KvXlibXID drawable, KvXlibGC gc, XSegment* s, int n) {
  if (NothingToDrawOn(drawable)) return;
  KvError err = nullptr;
  Recorded r = Record(drawable, gc, &err);
  if (r.file) {
    if (KSRecPCDrawSegmentsState* acc = KvXlib_SegmentAccumulator())
      KSRecPCDrawSegments(acc, r.file, r.drawable, r.gc, s, n, &err);
    else
      KvL3WriteDrawSegments(r.file, r.drawable, r.gc, s, n, &err);
  }
  Draw(d, drawable, gc, &err, [&](GC g) { XDrawSegments(d, KVXLIB_ID(drawable), g, s, n); });
  KvError_Release(&err);
}

void KvXlib_XDrawRectangles(Display* d, KvXlibXID drawable, KvXlibGC gc, XRectangle* rs, int n) {
  if (NothingToDrawOn(drawable)) return;
  KvError err = nullptr;
  Recorded r = Record(drawable, gc, &err);
  if (r.file) KvL3WriteDrawRectangles(r.file, r.drawable, r.gc, rs, n, &err);
  Draw(d, drawable, gc, &err, [&](GC g) { XDrawRectangles(d, KVXLIB_ID(drawable), g, rs, n); });
  KvError_Release(&err);
}

void KvXlib_XDrawArcs(Display* d, KvXlibXID drawable, KvXlibGC gc, XArc* a, int n) {
  if (NothingToDrawOn(drawable)) return;
  KvError err = nullptr;
  Recorded r = Record(drawable, gc, &err);
  if (r.file) KvL3WriteDrawArcs(r.file, r.drawable, r.gc, a, n, &err);
  Draw(d, drawable, gc, &err, [&](GC g) { XDrawArcs(d, KVXLIB_ID(drawable), g, a, n); });
  KvError_Release(&err);
}

void KvXlib_XFillRectangles(Display* d, KvXlibXID drawable, KvXlibGC gc, XRectangle* rs, int n) {
  if (NothingToDrawOn(drawable)) return;
  KvError err = nullptr;
  Recorded r = Record(drawable, gc, &err);
  if (r.file) KvL3WriteFillRectangles(r.file, r.drawable, r.gc, rs, n, &err);
  Draw(d, drawable, gc, &err, [&](GC g) { XFillRectangles(d, KVXLIB_ID(drawable), g, rs, n); });
  KvError_Release(&err);
}

void KvXlib_XFillPolygon(Display* d, KvXlibXID drawable, KvXlibGC gc, XPoint* p, int n, int shape,
                         int mode) {
  if (NothingToDrawOn(drawable)) return;
  KvError err = nullptr;
  Recorded r = Record(drawable, gc, &err);
  if (r.file) KvL3WriteFillPolygon(r.file, r.drawable, r.gc, p, n, shape, mode, &err);
  Draw(d, drawable, gc, &err, [&](GC g) { XFillPolygon(d, KVXLIB_ID(drawable), g, p, n, shape, mode); });
  KvError_Release(&err);
}

void KvXlib_XFillArcs(Display* d, KvXlibXID drawable, KvXlibGC gc, XArc* a, int n) {
  if (NothingToDrawOn(drawable)) return;
  KvError err = nullptr;
  Recorded r = Record(drawable, gc, &err);
  if (r.file) KvL3WriteFillArcs(r.file, r.drawable, r.gc, a, n, &err);
  Draw(d, drawable, gc, &err, [&](GC g) { XFillArcs(d, KVXLIB_ID(drawable), g, a, n); });
  KvError_Release(&err);
}

void KvXlib_XDrawString(Display* d, KvXlibXID drawable, KvXlibGC gc, int x, int y, const char* s, int n) {
  if (NothingToDrawOn(drawable)) return;
  KvError err = nullptr;
  TrackGlyphs8(d, gc, s, n);
  if (KvL3OutFile_struct* f = File()) {
    // This one takes its IDs before the time sync.
    uint32_t did = KvXlibXID_GetL3ID(drawable, &err);
    uint32_t gid = KvXlibGC_GetL3ID(gc, &err);
    KvXlib_WriteTimeSyncIfNecessary(&err);
    KvL3WriteDrawString(f, did, gid, x, y, s, n, &err);
  }
  Draw(d, drawable, gc, &err, [&](GC g) { XDrawString(d, KVXLIB_ID(drawable), g, x, y, s, n); });
  KvError_Release(&err);
}

void KvXlib_XDrawString16(Display* d, KvXlibXID drawable, KvXlibGC gc, int x, int y, const XChar2b* s,
                          int n) {
  if (NothingToDrawOn(drawable)) return;
  KvError err = nullptr;
  TrackGlyphs16(d, gc, s, n);
  Recorded r = Record(drawable, gc, &err);
  if (r.file) KvL3WriteDrawString16(r.file, r.drawable, r.gc, x, y, s, n, &err);
  Draw(d, drawable, gc, &err, [&](GC g) { XDrawString16(d, KVXLIB_ID(drawable), g, x, y, s, n); });
  KvError_Release(&err);
}

void KvXlib_XDrawImageString(Display* d, KvXlibXID drawable, KvXlibGC gc, int x, int y, const char* s,
                             int n) {
  if (NothingToDrawOn(drawable)) return;
  KvError err = nullptr;
  TrackGlyphs8(d, gc, s, n);
  Recorded r = Record(drawable, gc, &err);
  if (r.file) KvL3WriteDrawImageString(r.file, r.drawable, r.gc, x, y, s, n, &err);
  Draw(d, drawable, gc, &err, [&](GC g) { XDrawImageString(d, KVXLIB_ID(drawable), g, x, y, s, n); });
  KvError_Release(&err);
}

void KvXlib_XDrawImageString16(Display* d, KvXlibXID drawable, KvXlibGC gc, int x, int y,
                               const XChar2b* s, int n) {
  if (NothingToDrawOn(drawable)) return;
  KvError err = nullptr;
  TrackGlyphs16(d, gc, s, n);
  Recorded r = Record(drawable, gc, &err);
  if (r.file) KvL3WriteDrawImageString16(r.file, r.drawable, r.gc, x, y, s, n, &err);
  Draw(d, drawable, gc, &err, [&](GC g) { XDrawImageString16(d, KVXLIB_ID(drawable), g, x, y, s, n); });
  KvError_Release(&err);
}

void KvXlib_XCopyArea(Display* d, KvXlibXID src, KvXlibXID dst, KvXlibGC gc, int sx, int sy, unsigned w,
                      unsigned h, int dx, int dy, unsigned long* serial) {
  if (NothingToDrawOn(src) || NothingToDrawOn(dst)) return;
  KvError err = nullptr;
  if (KvL3OutFile_struct* f = File()) {
    KvXlib_WriteTimeSyncIfNecessary(&err);
    uint32_t g = KvXlibGC_GetL3ID(gc, &err);
    uint32_t did = KvXlibXID_GetL3ID(dst, &err);
    uint32_t sid = KvXlibXID_GetL3ID(src, &err);
    KvL3WriteCopyArea(f, sid, did, g, sx, sy, w, h, dx, dy, &err);
  }
  // Copies move pixels, not colours: the GC's own values, with the pixels mapped where
  // one side lies under a base colormap.
  KvXlib_CopyAreaThroughBaseColormaps(d, src, dst, KvXlibGC_GetXlibGC(gc), sx, sy, w, h, dx, dy, serial, &err);
  KvError_Release(&err);
}

void KvXlib_XCopyPlane(Display* d, KvXlibXID src, KvXlibXID dst, KvXlibGC gc, int sx, int sy, unsigned w,
                       unsigned h, int dx, int dy, unsigned long plane, unsigned long* serial) {
  if (NothingToDrawOn(src) || NothingToDrawOn(dst)) return;
  KvError err = nullptr;
  if (KvL3OutFile_struct* f = File()) {
    KvXlib_WriteTimeSyncIfNecessary(&err);
    uint32_t g = KvXlibGC_GetL3ID(gc, &err);
    uint32_t did = KvXlibXID_GetL3ID(dst, &err);
    uint32_t sid = KvXlibXID_GetL3ID(src, &err);
    KvL3WriteCopyPlane(f, sid, did, g, sx, sy, w, h, dx, dy, plane, &err);
  }
  Draw(d, dst, gc, &err, [&](GC g) {
    if (serial) *serial = NextRequest(d);
    XCopyPlane(d, KVXLIB_ID(src), KVXLIB_ID(dst), g, sx, sy, w, h, dx, dy, plane);
  });
  KvError_Release(&err);
}

void KvXlib_XClearArea(Display* d, KvXlibXID window, int x, int y, unsigned w, unsigned h, Bool exposures) {
  if (NothingToDrawOn(window)) return;
  KvError err = nullptr;
  if (KvL3OutFile_struct* f = File()) {
    KvXlib_WriteTimeSyncIfNecessary(&err);
    KvL3WriteClearArea(f, KvXlibXID_GetL3ID(window, &err), x, y, w, h, exposures, &err);
  }
  KvXlibXID_IndicateBeforeDrawing(d, window, &err);
  XClearArea(d, KVXLIB_ID(window), x, y, w, h, exposures);
  KvXlibXID_IndicateAfterDrawing(d, window, &err);
  KvError_Release(&err);
}

void KvXlib_XCreateAndPutImage(Display* d, KvXlibVisual visual, KvXlibXID drawable, KvXlibGC gc, int depth,
                               int format, int offset, char* data, unsigned width, unsigned height,
                               int pad, int bpl, int dx, int dy) {
  if (NothingToDrawOn(drawable)) return;
  KvError err = nullptr;
  KvL3OutFile_struct* f = File();
  if (f) KvXlib_WriteTimeSyncIfNecessary(&err);
  ScribShmImage* img = ScribShm_CreateImage(d, KvXlibVisual_GetXlibOfKv(visual), depth, format, offset, data,
                                            0, width, height, pad, bpl, &err);
  if (f) {
    int byte_order = img && img->image ? img->image->byte_order : ImageByteOrder(d);
    int bit_order = img && img->image ? img->image->bitmap_bit_order : BitmapBitOrder(d);
    uint32_t g = KvXlibGC_GetL3ID(gc, &err);
    uint32_t did = KvXlibXID_GetL3ID(drawable, &err);
    uint32_t vid = KvXlibVisual_GetL3ID(visual, &err);
    KvL3WriteCreateAndPutImage(f, vid, did, g, depth, format, offset, data, width, height, pad, bpl, byte_order,
                               bit_order, dx, dy, &err);
  }
  if (img && img->image) {
    KvXlibXID_IndicateBeforeDrawing(d, drawable, &err);
    GC native = KvXlibGC_GetXlibGC(gc);
    if (IsType(drawable, KvXlibXIDType_Pixmap) && drawable->u.pixmap.shared)
      ScribShm_PutImageToPixmap(d, drawable->u.pixmap.shared, native, img, 0, 0, dx, dy, width, height);
    else
      ScribShm_PutImage(d, KVXLIB_ID(drawable), native, img, 0, 0, dx, dy, width, height);
    KvXlibXID_IndicateAfterDrawing(d, drawable, &err);
  }
  ScribShm_DestroyImage(img);
  KvError_Release(&err);
}

// ---- GCs ----

KvXlibGC KvXlib_XCreateGC(Display* d, KvXlibXID drawable, unsigned long mask, const KvXlib_XGCValues* values) {
  KvError err = nullptr;
  RememberDisplay(d);
  XGCValues xv;
  KvXlibToXlib_XGCValues(values, mask, &xv);
  GC native = XCreateGC(d, KVXLIB_ID(drawable), values ? mask : 0, &xv);
  KvXlibGC gc = KvXlibGC_NewGC(native, drawable, mask, values, &err);
  KvError_Release(&err);
  return gc;
}

void KvXlib_XChangeGC(Display* d, KvXlibGC gc, unsigned long mask, const KvXlib_XGCValues* values) {
  KvError err = nullptr;
  KvXlibGC_ChangeGC(gc, mask, values, &err);
  XGCValues xv;
  KvXlibToXlib_XGCValues(values, mask, &xv);
  if (gc && gc->native && values && mask) XChangeGC(d, gc->native, mask, &xv);
  KvError_Release(&err);
}

void KvXlib_XCopyGC(Display* d, KvXlibGC src, unsigned long mask, KvXlibGC dst) {
  KvError err = nullptr;
  KvXlibGC_CopyGC(src, mask, dst, &err);
  if (src && dst && src->native && dst->native) XCopyGC(d, src->native, mask, dst->native);
  KvError_Release(&err);
}

void KvXlib_XFreeGC(Display* d, KvXlibGC gc) {
  KvError err = nullptr;
  if (gc && gc->native) XFreeGC(d, gc->native);
  KvXlibGC_FreeGC(gc, &err);
  KvError_Release(&err);
}

void KvXlib_XSetDashes(Display* d, KvXlibGC gc, int offset, const char* list, int n) {
  KvError err = nullptr;
  if (!gc) return;
  if (KvL3OutFile_struct* f = File()) KvL3WriteSetDashes(f, KvXlibGC_GetL3ID(gc, &err), offset, list, n, &err);
  char* copy = n > 0 ? static_cast<char*>(Kvmem_alloc(static_cast<size_t>(n), &err)) : nullptr;
  if (copy) memcpy(copy, list, static_cast<size_t>(n));
  free(gc->dashes);
  gc->dashes = copy;
  gc->dash_length = copy ? n : 0;
  gc->values.dash_offset = offset;
  gc->mask |= GCDashOffset;
  if (gc->native) XSetDashes(d, gc->native, offset, list, n);
  KvError_Release(&err);
}

void KvXlib_XSetClipRectangles(Display* d, KvXlibGC gc, int x, int y, XRectangle* rs, int n, int ordering) {
  KvError err = nullptr;
  if (!gc) return;
  if (KvL3OutFile_struct* f = File())
    KvL3WriteSetClipRectangles(f, KvXlibGC_GetL3ID(gc, &err), x, y, rs, n, ordering, &err);
  XRectangle* copy =
      static_cast<XRectangle*>(Kvmem_alloc(static_cast<size_t>(n > 0 ? n : 0) * sizeof(XRectangle), &err));
  if (copy && n > 0) memcpy(copy, rs, static_cast<size_t>(n) * sizeof(XRectangle));
  free(gc->clip_rectangles);
  gc->clip_rectangles = copy;
  gc->clip_count = copy ? n : 0;
  gc->clip_ordering = ordering;
  gc->clip_x_origin = x;
  gc->clip_y_origin = y;
  gc->mask &= ~static_cast<uint64_t>(GCClipMask);
  if (gc->native) XSetClipRectangles(d, gc->native, x, y, rs, n, ordering);
  KvError_Release(&err);
}

void KvXlib_XSetClipMask(Display* d, KvXlibGC gc, KvXlibXID pixmap) {
  KvError err = nullptr;
  if (!gc) return;
  if (KvL3OutFile_struct* f = File()) {
    uint32_t pid = KvXlibXID_GetL3ID(pixmap, &err);
    KvL3WriteSetClipMask(f, KvXlibGC_GetL3ID(gc, &err), pid, &err);
  }
  gc->mask |= GCClipMask;
  KvXlib_XGCValues_SetClipMask(&gc->values, pixmap);
  free(gc->clip_rectangles);
  gc->clip_rectangles = nullptr;
  gc->clip_count = 0;
  if (gc->native) XSetClipMask(d, gc->native, KVXLIB_ID(pixmap));
  KvError_Release(&err);
}
