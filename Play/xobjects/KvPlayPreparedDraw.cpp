/*
 * Draws strings whose glyphs are already rendered into a 1-bit bitmap, following the XDrawString
 * and XDrawImageString rules for the given GC. GetStencil fetches the bitmap and the drawable's
 * data; the bitmap then serves as clip mask for a fill or as source of a plane copy. An X GC holds
 * a single clip, so when the GC already clips, ClearedScratch, ClipCutGC and ToBitmap first
 * combine that clip with the text shape in a new mask. Both entry points change only a copy of the
 * caller's GC, and after drawing they keep the prepared string alive until its requests are
 * processed.
 */
#include "Play/xobjects/KvPlayPreparedDraw.h"

#include <X11/Xutil.h>
#include <stdlib.h>
#include <string.h>

#include "Play/xobjects/KSPlayPreparedString.h"
#include "Play/xobjects/KSPlaySyncManager.h"
#include "Play/xobjects/KvPlayCMapDepGC.h"
#include "Play/xobjects/KvPlayDraw.h"
#include "Play/xobjects/KvPlayEngine.h"
#include "Play/xobjects/KvPlayPixmapFont.h"
#include "Play/xobjects/KvPlayWindow.h"
#include "xshared/GCPool.h"
#include "xshared/PixmapPool.h"

namespace kestrel {

// Non-zero makes ToBitmap convert on the client instead of using a plane copy on the server.
int KvPlayXID_InKSExporter = 0;

namespace {

constexpr unsigned long kClipMaskAndOrigin = GCClipXOrigin | GCClipYOrigin | GCClipMask;

// What one call needs of the drawable and the prepared string.
struct Stencil {
  // Stays 0 when the drawable is unknown, which both entry points take as the sign to draw
  // nothing.
  Window xid = 0;
  int screen = 0;
  int depth = 0;
  unsigned long bitmap = 0;
  // The origin is the text's reference point inside the bitmap. Text drawn at x = 100 with
  // origin_x = 3 therefore has the bitmap's left edge at 97.
  int origin_x = 0, origin_y = 0, w = 0, h = 0;
};

Stencil GetStencil(uint32_t drawable, const Ptr<KSPlayPreparedString>& prepared, KvError* err) {
  Stencil s;
  prepared->GetRenderedString(&s.bitmap, &s.origin_x, &s.origin_y, &s.w, &s.h, err);
  s.xid = KvPlayXID_GetXID(drawable, err);
  if (!s.xid) return s;  // reported by the lookup; nothing is drawn
  s.screen = KvPlayXID_GetRealScreenNumOfDrawable(drawable, err);
  s.depth = KvPlayXID_GetDepthOfDrawable(drawable, err);
  return s;
}

// A pooled scratch pixmap of the stencil's size, cleared through a pooled GC.
PixmapPool::RecPtr ClearedScratch(const Stencil& s, int depth, bool whole, KvError* err) {
  PixmapPool::RecPtr p = KvPlayPixmapPool->CreatePixmap(s.xid, s.screen, s.w, s.h, depth, false, err);
  Pixmap x = PixmapPool::GetXlibPixmap(p.Get());
  XGCValues v;
  v.foreground = 0;
  Ptr<GCPool::PooledGC_Rec> gc = KvPlayGCPool->CreateGC(x, s.screen, depth, GCForeground, &v, err);
  // A pooled pixmap may be larger than requested and may hold old contents. With whole set its
  // real size is cleared, otherwise just the stencil's area.
  unsigned w = unsigned(whole ? PixmapPool::GetRealWidth(p.Get()) : s.w);
  unsigned h = unsigned(whole ? PixmapPool::GetRealHeight(p.Get()) : s.h);
  XFillRectangle(KvPlayDisplay, x, GCPool::GetXlibGC(gc.Get()), 0, 0, w, h);
  return p;
}

// A pooled copy of the recorded GC that writes 1 where the recorded clip lets through:
// GXcopy, all planes, foreground 1, background 0, clip moved into the scratch pixmap.
Ptr<GCPool::PooledGC_Rec> ClipCutGC(KvPlayCMapDepGC_Rec_struct* gc, Pixmap scratch, int x0,
                                    int y0, KvError* err) {
  Ptr<GCPool::PooledGC_Rec> copy =
      KvPlayGCPool->CopyCreateGC(scratch, KvPlayCMapDepGC_GetOrigRecycGC(gc), err);
  int cx = 0, cy = 0;
  KvPlayCMapDepGC_GetClipOrigin(gc, &cx, &cy, err);
  XGCValues v;
  // The recorded function, plane mask and colors would otherwise end up in the mask; a GXxor or a
  // partial plane mask, for example, could leave ink pixels at 0.
  v.function = GXcopy;
  v.plane_mask = AllPlanes;
  v.foreground = 1;
  v.background = 0;
  // The recorded clip origin is relative to the drawable, while the scratch pixmap starts at (x0,
  // y0). A clip origin of 50 with x0 = 40 becomes 10.
  v.clip_x_origin = cx - x0;
  v.clip_y_origin = cy - y0;
  v.graphics_exposures = False;
  XChangeGC(KvPlayDisplay, GCPool::GetXlibGC(copy.Get()),
            GCFunction | GCPlaneMask | GCForeground | GCBackground | GCClipXOrigin | GCClipYOrigin |
                GCGraphicsExposures,
            &v);
  return copy;
}

// Turns the drawable-depth scratch a (1 inside the mask) into the 1-bit mask b.
void ToBitmap(const Stencil& s, Pixmap a, Pixmap b, KvError* err) {
  if (!KvPlayXID_InKSExporter) {
    XGCValues v;
    v.foreground = 1;
    v.background = 0;
    v.graphics_exposures = False;
    Ptr<GCPool::PooledGC_Rec> gc = KvPlayGCPool->CreateGC(
        b, s.screen, 1, GCForeground | GCBackground | GCGraphicsExposures, &v, err);
    // The scratch holds only 0 and 1, so its lowest plane carries the entire mask.
    XCopyPlane(KvPlayDisplay, a, b, GCPool::GetXlibGC(gc.Get()), 0, 0, unsigned(s.w),
               unsigned(s.h), 0, 0, 1);
    return;
  }
  // The exporter reads the result back on the client; the conversion is done there too.
  XImage* in = XGetImage(KvPlayDisplay, a, 0, 0, unsigned(s.w), unsigned(s.h), AllPlanes, ZPixmap);
  // On this return b keeps the zeros its callers cleared it to, and a mask of zeros lets nothing
  // through.
  if (!in) return;
  // Rows are padded to 32 bits, matching the pad given to XCreateImage: a width of 33 takes two
  // words, or 8 bytes, per row.
  size_t bytes = size_t((s.w + 31) / 32) * 4 * size_t(s.h);
  char* data = static_cast<char*>(Kvmem_alloc(bytes, err));
  if (!data) {
    XDestroyImage(in);
    return;
  }
  memset(data, 0, bytes);
  XImage* out = XCreateImage(KvPlayDisplay, DefaultVisual(KvPlayDisplay, s.screen), 1, XYPixmap, 0,
                             data, unsigned(s.w), unsigned(s.h), 32, 0);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) XPutPixel(out, x, y, XGetPixel(in, x, y) ? 1 : 0);
  XGCValues v;
  v.foreground = 1;
  v.background = 0;
  Ptr<GCPool::PooledGC_Rec> gc =
      KvPlayGCPool->CreateGC(b, s.screen, 1, GCForeground | GCBackground, &v, err);
  XPutImage(KvPlayDisplay, b, GCPool::GetXlibGC(gc.Get()), out, 0, 0, 0, 0, unsigned(s.w),
            unsigned(s.h));
  // Frees data too, which belongs to the image since XCreateImage.
  XDestroyImage(out);
  XDestroyImage(in);
}

void KeepUntilDrawn(const Ptr<KSPlayPreparedString>& prepared) {
  // The requests name the string's bitmap, so the string has to outlive them. Without a sync
  // manager nothing is held.
  if (KvPlaySyncManager) KvPlaySyncManager->KeepaliveUntilRequestsProcessed(prepared.Get());
}

}  // namespace

void KvPlayXID_XDrawString_Prepared(uint32_t drawable, KvPlayCMapDepGC_Rec_struct* gc, int x,
                                    int y, const Ptr<KSPlayPreparedString>& prepared,
                                    KvError* err) {
  Stencil s = GetStencil(drawable, prepared, err);
  KSLOG_ENTRY(KvPlayCtrl_Log, "KvPlayXID", "preparedString = %p\npixmap = %lu\n",
              static_cast<void*>(prepared.Get()), s.bitmap);
  if (s.w <= 0 || s.h <= 0 || !s.xid) return;  // an unknown drawable was reported
  int x0 = x - s.origin_x, y0 = y - s.origin_y;
  KvPlayCMapDepGC_Rec_struct* copy = KvPlayCMapDepGC_XCopyCreateGC(s.xid, gc, err);
  XGCValues v;
  v.clip_x_origin = x0;
  v.clip_y_origin = y0;
  if (!KvPlayCMapDepGC_HasClipping(gc, err)) {
    // With no clip to respect, the glyph bitmap itself becomes the clip mask. The fill then paints
    // just the ink, using the function, foreground and fill style copied from the caller's GC.
    v.clip_mask = s.bitmap;
    KvPlayCMapDepGC_XChangeGC(copy, kClipMaskAndOrigin, &v, nullptr, err);
    KvPlayXID_XFillRectangle(drawable, copy, x0, y0, unsigned(s.w), unsigned(s.h), err);
  } else {
    // Two scratch pixmaps are needed because of depth: a GC copied from the recorded one works
    // only on the drawable's depth, whereas a clip mask must have depth 1.
    PixmapPool::RecPtr a = ClearedScratch(s, s.depth, false, err);
    PixmapPool::RecPtr b = ClearedScratch(s, 1, true, err);
    Pixmap xa = PixmapPool::GetXlibPixmap(a.Get()), xb = PixmapPool::GetXlibPixmap(b.Get());
    {
      Ptr<GCPool::PooledGC_Rec> cut = ClipCutGC(gc, xa, x0, y0, err);
      // Ink inside the recorded clip becomes 1 and other pixels there 0. Outside the clip nothing
      // is written, so the cleared 0 stays and the result is the intersection of both.
      XCopyPlane(KvPlayDisplay, s.bitmap, xa, GCPool::GetXlibGC(cut.Get()), 0, 0, unsigned(s.w),
                 unsigned(s.h), 0, 0, 1);
    }
    ToBitmap(s, xa, xb, err);
    v.clip_mask = xb;
    // Replaces the recorded clip in the copy; nothing is lost, as the new mask already contains
    // it.
    KvPlayCMapDepGC_XChangeGC(copy, kClipMaskAndOrigin, &v, nullptr, err);
    KvPlayXID_XFillRectangle(drawable, copy, x0, y0, unsigned(s.w), unsigned(s.h), err);
  }
  KvPlayCMapDepGC_XFreeGC(copy, err);
  KeepUntilDrawn(prepared);
}

void KvPlayXID_XDrawImageString_Prepared(uint32_t drawable, KvPlayCMapDepGC_Rec_struct* gc,
                                         int x, int y, const Ptr<KSPlayPreparedString>& prepared,
                                         KvError* err) {
  Stencil s = GetStencil(drawable, prepared, err);
  int direction = 0, ascent = 0, descent = 0;
  XCharStruct overall = {};
  prepared->GetTextExtents(&direction, &ascent, &descent, &overall, err);
  if (s.w <= 0 || s.h <= 0 || !s.xid) return;  // an unknown drawable was reported
  KvPlayCMapDepGC_Rec_struct* copy = KvPlayCMapDepGC_XCopyCreateGC(s.xid, gc, err);
  XGCValues v;
  // XDrawImageString ignores the GC's function and always works as GXcopy, so the copy is set to
  // that.
  v.function = GXcopy;
  // The source is our own bitmap: the copy exposes nothing worth an event.
  v.graphics_exposures = False;
  // Tests whether the ink stays within the box from 0 to the advance width. An lbearing of -1, or
  // an rbearing of 12 with a width of 10, takes the other branch.
  if (overall.lbearing >= 0 && overall.rbearing <= overall.width) {
    // Plane 1 gives the foreground on ink and the background elsewhere: box and text
    // in one request.
    KvPlayCMapDepGC_XChangeGC(copy, GCFunction | GCGraphicsExposures, &v, nullptr, err);
    // The copy starts at bitmap column origin_x, which lands on x, and spans the advance width: x
    // = 100 and width 30 fill columns 100 to 129. A string without advance has no box to paint.
    if (overall.width > 0)
      KvPlayXID_XCopyPlaneFromXlibBitmap(s.bitmap, drawable, copy, s.origin_x, 0,
                                         unsigned(overall.width), unsigned(s.h), x, y - s.origin_y,
                                         1, err);
  } else {
    // The ink sticks out of the box: a mask of box plus ink limits the copy.
    int x0 = x - s.origin_x, y0 = y - s.origin_y;
    PixmapPool::RecPtr b = ClearedScratch(s, 1, true, err);
    Pixmap xb = PixmapPool::GetXlibPixmap(b.Get());
    if (!KvPlayCMapDepGC_HasClipping(gc, err)) {
      XGCValues bv;
      bv.foreground = 0;
      bv.graphics_exposures = False;
      Ptr<GCPool::PooledGC_Rec> bgc =
          KvPlayGCPool->CreateGC(xb, s.screen, 1, GCForeground | GCGraphicsExposures, &bv, err);
      // The ink goes in first and the box is added over it with foreground 1, giving the union. In
      // the other order the copy would overwrite the box with the bitmap's zeros. With origin_x =
      // 2 and width 10 the box covers columns 2 to 11.
      XCopyArea(KvPlayDisplay, s.bitmap, xb, GCPool::GetXlibGC(bgc.Get()), 0, 0, unsigned(s.w),
                unsigned(s.h), 0, 0);
      XSetForeground(KvPlayDisplay, GCPool::GetXlibGC(bgc.Get()), 1);
      if (overall.width > 0)
        XFillRectangle(KvPlayDisplay, xb, GCPool::GetXlibGC(bgc.Get()), s.origin_x, 0,
                       unsigned(overall.width), unsigned(s.h));
    } else {
      PixmapPool::RecPtr a = ClearedScratch(s, s.depth, false, err);
      Pixmap xa = PixmapPool::GetXlibPixmap(a.Get());
      {
        // Ink and box are both drawn through this GC, so the recorded clip limits the two alike.
        // The copy must again precede the fill, since its background of 0 would erase the box.
        Ptr<GCPool::PooledGC_Rec> cut = ClipCutGC(gc, xa, x0, y0, err);
        XCopyPlane(KvPlayDisplay, s.bitmap, xa, GCPool::GetXlibGC(cut.Get()), 0, 0, unsigned(s.w),
                   unsigned(s.h), 0, 0, 1);
        if (overall.width > 0)
          XFillRectangle(KvPlayDisplay, xa, GCPool::GetXlibGC(cut.Get()), s.origin_x, 0,
                         unsigned(overall.width), unsigned(s.h));
      }
      ToBitmap(s, xa, xb, err);
    }
    v.clip_mask = xb;
    v.clip_x_origin = x0;
    v.clip_y_origin = y0;
    KvPlayCMapDepGC_XChangeGC(copy, GCFunction | GCGraphicsExposures | kClipMaskAndOrigin, &v,
                              nullptr, err);
    // Copies the full bitmap: ink gets the foreground, the rest of the box the background, and the
    // mask holds back pixels that belong to neither.
    KvPlayXID_XCopyPlaneFromXlibBitmap(s.bitmap, drawable, copy, 0, 0, unsigned(s.w),
                                       unsigned(s.h), x0, y0, 1, err);
  }
  KvPlayCMapDepGC_XFreeGC(copy, err);
  KeepUntilDrawn(prepared);
}

}  // namespace kestrel
