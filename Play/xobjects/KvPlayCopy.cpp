// The wrappers that bring pixels from elsewhere: copies between replayed drawables,
// plane copies from X drawables and images. A window source is read from its expose
// pixmap whenever it has one (the screen may show a cursor or another window over it);
// a window destination whose colormap needs translation is repainted from its updated
// expose pixmap when the GC is not a plain copy, since the translated window pixels
// cannot be combined with untranslated source pixels.
#include <X11/Xutil.h>

#include "Play/xobjects/KvPlayCMapDepGC.h"
#include "Play/xobjects/KvPlayCMapDepPixmap.h"
#include "Play/xobjects/KvPlayColormap.h"
#include "Play/xobjects/KvPlayDraw.h"
#include "Play/xobjects/KvPlayEngine.h"
#include "Play/xobjects/KvPlayExposeRead.h"
#include "Play/xobjects/KvPlayPixmapFont.h"
#include "Play/xobjects/KvPlayTables.h"
#include "Play/xobjects/KvPlayWindow.h"
#include "xshared/GCPool.h"

namespace kestrel {

namespace {

using GCRec = KvPlayCMapDepGC_Rec_struct;
using PixmapRec = KvPlayCMapDepPixmap_Rec_struct;

// The test relies on enum order: any type numbered at or below KvPlayXID_Type_RootWindow is
// treated as a window, so a new non-window type must be added above it.
bool IsWindowType(KvPlayXID_Type type) { return type <= KvPlayXID_Type_RootWindow; }

// A window destination: what every copy onto it needs.
struct Destination {
  // The recorded id, which the window lookups take; xid below is the live X window that Xlib calls
  // draw on.
  uint32_t l3id;
  Window xid;
  // The recorded colormap that pixels must be translated for before they reach the window.
  uint32_t colormap;
  PixmapRec* expose;  // null when expose pixmaps are off or the window has none
};

// Runs before anything is drawn on the window. When the GC's function depends on what is already
// there, the cursor is hidden first, since a cursor painted over the window would otherwise be
// mixed into the result. Callers end with KvPlayCtrl_ScheduleRedrawCursor to bring it back.
Destination WindowDestination(uint32_t l3id, GCRec* gc, KvError* err) {
  Destination d = {l3id, KvPlayXID_GetXID(l3id, err), KvPlayXID_GetColormapOfWindow(l3id, err),
                   KvPlayConfig.doExpose ? KvPlayXID_GetExposePixmap(l3id, err) : nullptr};
  if (KvPlayCMapDepGC_HasXorLikeFunction(gc, err)) KvPlayCtrl_HideCursor(err);
  return d;
}

// A GC with IncludeInferiors draws through child windows, so the children's expose pixmaps have to
// receive the same pixels or they would go stale. Without expose pixmaps there is nothing to keep
// up to date.
bool MirrorsIntoInferiors(GCRec* gc, KvError* err) {
  return KvPlayConfig.doExpose && KvPlayCMapDepGC_HasIncludeInferiors(gc, err);
}

// True when the window must be repainted from its expose pixmap instead of receiving
// the copy: a GC that combines with the destination on a translated window.
bool RepaintFromExpose(const Destination& d, GCRec* gc) {
  // Both tests are needed: GXxor with a full plane mask is not plain, and neither is GXcopy with
  // plane mask 1, because the unselected planes keep destination bits. The answer can only be true
  // when the window has an expose pixmap, so callers may go straight on to RepaintRectangle.
  const bool plain = KvPlayCMapDepGC_GetFunction(gc) == GXcopy &&
                     KvPlayCMapDepGC_GetPlaneMask(gc) == ~0UL;
  return !plain && d.expose && KvPlayXID_ColormapNeedsPixelTranslation(d.colormap);
}

// Copies the destination rectangle of the window's expose pixmap onto the window with a
// pooled GC of the X defaults.
void RepaintRectangle(const Destination& d, unsigned width, unsigned height, int x, int y,
                      KvError* err) {
  // The value mask is 0, so the GC has the X defaults: GXcopy, all planes, no clip. The recorded
  // GC's function has already been applied in the expose pixmap, and applying it again here would
  // combine twice.
  Ptr<GCPool::PooledGC_Rec> gc =
      KvPlayGCPool->CreateGC(d.xid, KvPlayXID_GetRealScreenNumOfDrawable(d.l3id, err),
                             KvPlayXID_GetDepthOfDrawable(d.l3id, err), 0, nullptr, err);
  // Source and destination positions are the same because the expose pixmap uses the window's
  // coordinates. The whole rectangle is painted, including parts the recorded GC's clip left
  // alone; those get what the pixmap already holds.
  XCopyArea(KvPlayDisplay, KvPlayCMapDepPixmap_GetXlibPixmap(d.expose, d.colormap, err), d.xid,
            GCPool::GetXlibGC(gc), x, y, width, height, x, y);
}

// The window source of a copy, read from its expose pixmap when it has one.
PixmapRec* SourceExpose(uint32_t source, KvError* err) {
  // Null tells the caller to read the live window instead.
  return KvPlayConfig.doExpose ? KvPlayXID_GetExposePixmap(source, err) : nullptr;
}

}  // namespace

// Picks the route by destination type first, then by source type. A pixmap destination takes one
// copy and returns; a window destination can take up to three: the window itself, its expose
// pixmap and those of its inferiors. Any other destination type, or a missing GC, draws nothing.
void KvPlayXID_XCopyArea(uint32_t source, uint32_t destination, uint32_t gc_l3id, int src_x,
                         int src_y, unsigned width, unsigned height, int dst_x, int dst_y,
                         KvError* err) {
  GCRec* gc = KvPlayGC_GetGC(gc_l3id, err);
  if (!gc) return;
  const KvPlayXID_Type dtype = KvPlayXID_GetXIDType(destination, err);
  if (dtype == KvPlayXID_Type_Pixmap) {
    PixmapRec* d = KvPlayXID_GetCMapDepPixmap(destination, err);
    const KvPlayXID_Type stype = KvPlayXID_GetXIDType(source, err);
    if (stype == KvPlayXID_Type_Pixmap) {
      KvPlayCMapDepPixmap_XCopyAreaFromPixmap(KvPlayXID_GetCMapDepPixmap(source, err), d, gc,
                                              src_x, src_y, width, height, dst_x, dst_y, err);
    } else if (IsWindowType(stype) && KvPlayXID_IsWindowVisible(source, err)) {
      // Only a visible window gets here; an invisible source leaves the destination pixmap
      // untouched.
      if (PixmapRec* e = SourceExpose(source, err))
        KvPlayCMapDepPixmap_XCopyAreaFromPixmap(e, d, gc, src_x, src_y, width, height, dst_x,
                                                dst_y, err);
      else
        KvPlayCMapDepPixmap_XCopyAreaFromWindow(source, d, gc, src_x, src_y, width, height,
                                                dst_x, dst_y, err);
    }
    return;
  }
  if (!IsWindowType(dtype)) return;
  // This has to come before the source is read as well as before the drawing, because the source
  // may be the same window with the cursor on it.
  const Destination d = WindowDestination(destination, gc, err);
  const KvPlayXID_Type stype = KvPlayXID_GetXIDType(source, err);
  // Stays null for an invisible window source and for a visible one without an expose pixmap. The
  // visibility test in the else branch below tells the two apart: the first copies nothing, the
  // second reads the live window.
  PixmapRec* p = nullptr;
  if (IsWindowType(stype)) {
    if (KvPlayConfig.doExpose && KvPlayXID_IsWindowVisible(source, err))
      p = KvPlayXID_GetExposePixmap(source, err);
  } else if (stype == KvPlayXID_Type_Pixmap) {
    p = KvPlayXID_GetCMapDepPixmap(source, err);
  }
  // A waiting window is not drawn on directly, but the expose pixmaps are still updated, so they
  // hold the result of this copy.
  const bool waits = KvPlayXID_WindowWaitsForRepaint(destination, gc, err);
  if (p) {
    // The window is copied before its expose pixmap changes, because both may be the same pixmap
    // when a window scrolls itself. With src_y 10 and dst_y 0, window row 0 must get old row 10;
    // had the pixmap been updated first, its row 10 would already hold old row 20.
    if (!waits)
      XCopyArea(KvPlayDisplay, KvPlayCMapDepPixmap_GetXlibPixmap(p, d.colormap, err), d.xid,
                KvPlayCMapDepGC_GetXlibGC(d.xid, gc, d.colormap, err), src_x, src_y, width,
                height, dst_x, dst_y);
    // The recorded GC goes in unchanged, so a combining function works on the pixmap's own
    // contents rather than on the window's translated pixels.
    if (d.expose)
      KvPlayCMapDepPixmap_XCopyAreaFromPixmap(p, d.expose, gc, src_x, src_y, width, height, dst_x,
                                              dst_y, err);
    if (MirrorsIntoInferiors(gc, err))
      KvPlayXID_InferiorsExposePixmaps_CopyAreaFromPixmap(KvPlayDisplay, p, destination, d.xid,
                                                          gc, src_x, src_y, width, height, dst_x,
                                                          dst_y, err);
  } else if (IsWindowType(stype) && KvPlayXID_IsWindowVisible(source, err)) {
    // The source is visible but has no expose pixmap, so the pixels come from the screen.
    const Window sxid = KvPlayXID_GetXID(source, err);
    // Here the expose pixmap goes first, the reverse of the branch above, because RepaintRectangle
    // below reads the result from it.
    if (d.expose)
      KvPlayCMapDepPixmap_XCopyAreaFromWindow(source, d.expose, gc, src_x, src_y, width, height,
                                              dst_x, dst_y, err);
    if (MirrorsIntoInferiors(gc, err))
      KvPlayXID_InferiorsExposePixmaps_CopyArea(KvPlayDisplay, sxid, destination, d.xid, gc,
                                                src_x, src_y, width, height, dst_x, dst_y, err);
    // Deliberately empty: a waiting window gets neither the repaint nor the copy.
    if (waits) {
    } else if (RepaintFromExpose(d, gc)) {
      RepaintRectangle(d, width, height, dst_x, dst_y, err);
    } else {
      // Reached for a plain copy, for a window without an expose pixmap or for a colormap that
      // needs no translation.
      XCopyArea(KvPlayDisplay, sxid, d.xid, KvPlayCMapDepGC_GetXlibGC(d.xid, gc, d.colormap, err),
                src_x, src_y, width, height, dst_x, dst_y);
    }
  }
  KvPlayCtrl_ScheduleRedrawCursor(err);
}

namespace {

// A plane copy from an X drawable onto a window destination: its expose pixmap, the
// inferiors, then the window (or its repaint from the expose pixmap).
void CopyPlaneFromDrawableToWindow(unsigned long source, const Destination& d, GCRec* gc,
                                   int src_x, int src_y, unsigned width, unsigned height,
                                   int dst_x, int dst_y, unsigned long plane, KvError* err) {
  // Updated before the window, since a repaint below takes its pixels from here.
  if (d.expose)
    KvPlayCMapDepPixmap_XCopyPlaneFromXlibDrawable(source, d.expose, gc, src_x, src_y, width,
                                                   height, dst_x, dst_y, plane);
  if (MirrorsIntoInferiors(gc, err))
    KvPlayXID_InferiorsExposePixmaps_CopyPlane(KvPlayDisplay, source, d.l3id, d.xid, gc, src_x,
                                               src_y, width, height, dst_x, dst_y, plane, err);
  // Returns only after the expose pixmaps are up to date; just the drawing on the window itself is
  // skipped.
  if (KvPlayXID_WindowWaitsForRepaint(d.l3id, gc, err)) return;
  if (RepaintFromExpose(d, gc))
    RepaintRectangle(d, width, height, dst_x, dst_y, err);
  else
    XCopyPlane(KvPlayDisplay, source, d.xid, KvPlayCMapDepGC_GetXlibGC(d.xid, gc, d.colormap, err),
               src_x, src_y, width, height, dst_x, dst_y, plane);
}

}  // namespace

// Follows the same routes as KvPlayXID_XCopyArea, but each source pixel only decides between two
// colours: the GC's foreground where the bit of plane is set, its background where it is clear. As
// in X, plane must have exactly one bit set.
void KvPlayXID_XCopyPlane(uint32_t source, uint32_t destination, uint32_t gc_l3id, int src_x,
                          int src_y, unsigned width, unsigned height, int dst_x, int dst_y,
                          unsigned long plane, KvError* err) {
  GCRec* gc = KvPlayGC_GetGC(gc_l3id, err);
  if (!gc) return;
  const KvPlayXID_Type dtype = KvPlayXID_GetXIDType(destination, err);
  if (dtype == KvPlayXID_Type_Pixmap) {
    PixmapRec* d = KvPlayXID_GetCMapDepPixmap(destination, err);
    const KvPlayXID_Type stype = KvPlayXID_GetXIDType(source, err);
    if (stype == KvPlayXID_Type_Pixmap) {
      KvPlayCMapDepPixmap_XCopyPlaneFromPixmap(KvPlayXID_GetCMapDepPixmap(source, err), d, gc,
                                               src_x, src_y, width, height, dst_x, dst_y, plane);
    } else if (IsWindowType(stype)) {
      // The expose pixmap is preferred, and the live window is read only when there is none.
      if (PixmapRec* e = SourceExpose(source, err))
        KvPlayCMapDepPixmap_XCopyPlaneFromPixmap(e, d, gc, src_x, src_y, width, height, dst_x,
                                                 dst_y, plane);
      else
        KvPlayCMapDepPixmap_XCopyPlaneFromWindow(source, d, gc, src_x, src_y, width, height,
                                                 dst_x, dst_y, plane, err);
    }
    return;
  }
  if (!IsWindowType(dtype)) return;
  const Destination d = WindowDestination(destination, gc, err);
  const KvPlayXID_Type stype = KvPlayXID_GetXIDType(source, err);
  PixmapRec* p = nullptr;
  if (IsWindowType(stype))
    p = SourceExpose(source, err);
  else if (stype == KvPlayXID_Type_Pixmap)
    p = KvPlayXID_GetCMapDepPixmap(source, err);
  const bool waits = KvPlayXID_WindowWaitsForRepaint(destination, gc, err);
  if (p) {
    // The original holds the recorded pixel values, whose planes are what is copied.
    const Pixmap original = KvPlayCMapDepPixmap_GetOrigXlibPixmap(p);
    // Window before expose pixmap, for the same reason as in KvPlayXID_XCopyArea: a window copying
    // onto itself has p equal to d.expose, and the update would overwrite source rows still to be
    // read.
    if (!waits)
      XCopyPlane(KvPlayDisplay, original, d.xid,
                 KvPlayCMapDepGC_GetXlibGC(d.xid, gc, d.colormap, err), src_x, src_y, width,
                 height, dst_x, dst_y, plane);
    if (d.expose)
      KvPlayCMapDepPixmap_XCopyPlaneFromPixmap(p, d.expose, gc, src_x, src_y, width, height,
                                               dst_x, dst_y, plane);
    if (MirrorsIntoInferiors(gc, err))
      KvPlayXID_InferiorsExposePixmaps_CopyPlane(KvPlayDisplay, original, destination, d.xid, gc,
                                                 src_x, src_y, width, height, dst_x, dst_y, plane,
                                                 err);
  } else if (IsWindowType(stype)) {
    const Window sxid = KvPlayXID_GetXID(source, err);
    // Must precede the repaint below, which shows what this copy leaves in the expose pixmap.
    if (d.expose)
      KvPlayCMapDepPixmap_XCopyPlaneFromWindow(source, d.expose, gc, src_x, src_y, width, height,
                                               dst_x, dst_y, plane, err);
    if (MirrorsIntoInferiors(gc, err))
      KvPlayXID_InferiorsExposePixmaps_CopyPlane(KvPlayDisplay, sxid, destination, d.xid, gc,
                                                 src_x, src_y, width, height, dst_x, dst_y, plane,
                                                 err);
    // Empty on purpose, so that a waiting window skips both ways of drawing on it.
    if (waits) {
    } else if (RepaintFromExpose(d, gc)) {
      RepaintRectangle(d, width, height, dst_x, dst_y, err);
    } else {
      XCopyPlane(KvPlayDisplay, sxid, d.xid,
                 KvPlayCMapDepGC_GetXlibGC(d.xid, gc, d.colormap, err), src_x, src_y, width,
                 height, dst_x, dst_y, plane);
    }
  }
  KvPlayCtrl_ScheduleRedrawCursor(err);
}

// Takes the GC record and a raw X drawable instead of recorded ids, so the source need not be an
// object of the recording. Nothing about the source is looked up: it must be a live drawable that
// has the given plane.
void KvPlayXID_XCopyPlaneFromXlibBitmap(unsigned long source, uint32_t destination, GCRec* gc,
                                        int src_x, int src_y, unsigned width, unsigned height,
                                        int dst_x, int dst_y, unsigned long plane,
                                        KvError* err) {
  if (!gc) return;
  const KvPlayXID_Type dtype = KvPlayXID_GetXIDType(destination, err);
  if (dtype == KvPlayXID_Type_Pixmap) {
    KvPlayCMapDepPixmap_XCopyPlaneFromXlibDrawable(source,
                                                   KvPlayXID_GetCMapDepPixmap(destination, err),
                                                   gc, src_x, src_y, width, height, dst_x, dst_y,
                                                   plane);
    return;
  }
  if (!IsWindowType(dtype)) return;
  const Destination d = WindowDestination(destination, gc, err);
  CopyPlaneFromDrawableToWindow(source, d, gc, src_x, src_y, width, height, dst_x, dst_y, plane,
                                err);
  KvPlayCtrl_ScheduleRedrawCursor(err);
}

// Takes over the image. Each path ends in XDestroyImage, which also frees the pixel data, except
// the deferred one, where the pixmap keeps the pointer; callers must not use the image afterwards.
void KvPlayXID_XPutImage(uint32_t drawable, uint32_t gc_l3id, XImage* image, int src_x,
                         int src_y, int dst_x, int dst_y, unsigned width, unsigned height,
                         KvError* err) {
  GCRec* gc = KvPlayGC_GetGC(gc_l3id, err);
  // A missing GC becomes the invalid type rather than an early return, so the image is still freed
  // at the end.
  const KvPlayXID_Type type = gc ? KvPlayXID_GetXIDType(drawable, err) : KvPlayXID_Type_InvalidXID;
  if (type == KvPlayXID_Type_Pixmap) {
    auto* pixmap = static_cast<KvPlayXID_Pixmap*>(KvPlayXID_PeekObject(drawable));
    // Only the first image of a pixmap can be deferred, as the flag is cleared below; later ones
    // are drawn at once.
    if (pixmap->fWaitingForFirstImage && !pixmap->fDeferredImage) {
      // Kept until the pixmap is first used: most first images are never shown.
      pixmap->fDeferredImage = image;
      pixmap->fSrcX = src_x;
      pixmap->fSrcY = src_y;
      pixmap->fDstX = dst_x;
      pixmap->fDstY = dst_y;
      pixmap->fDeferredWidth = int32_t(width);
      pixmap->fDeferredHeight = int32_t(height);
      // The recorded GC may be changed or freed before the image is finally drawn, so the pixmap
      // gets a GC of its own made from the present state.
      pixmap->fDeferredGC = KvPlayCMapDepGC_XCopyCreateGC(
          KvPlayCMapDepPixmap_GetOrigXlibPixmap(pixmap->fRecord), gc, err);
      pixmap->fWaitingForFirstImage = 0;
      // Leaves without XDestroyImage, because the image now belongs to the pixmap.
      return;
    }
    KvPlayCMapDepPixmap_XPutImage(KvPlayXID_GetCMapDepPixmap(drawable, err), gc, image, src_x,
                                  src_y, dst_x, dst_y, width, height, err);
  } else if (IsWindowType(type)) {
    const Destination d = WindowDestination(drawable, gc, err);
    // A bitmap image paints the GC's foreground and background like a plane copy, so it
    // travels as a depth-1 pixmap and reaches every target through plane copies.
    const bool bitmap = image->format == XYBitmap;
    // An XYBitmap image carries one bit per pixel and no colours, hence depth 1; other images keep
    // their own depth.
    const int depth = bitmap ? 1 : image->depth;
    const int logical_screen = KvPlayXID_GetScreenNumOfWindow(drawable, err);
    // X refuses pixmaps with a zero side, so an empty image makes no temporary pixmap and draws
    // nothing, yet is still freed below.
    PixmapRec* temp =
        width && height ? KvPlayCMapDepPixmap_XCreatePixmap(d.xid, logical_screen, int(width),
                                                            int(height), depth, 0, err)
                        : nullptr;
    if (temp) {
      XGCValues values = {};
      // Keeps copies made with this GC from producing exposure events.
      values.graphics_exposures = False;
      // Set bits of a bitmap image are stored as 1 and clear bits as 0, so copying plane 1 later
      // turns them into the recorded GC's foreground and background.
      values.foreground = 1;
      values.background = 0;
      GCRec* put_gc = KvPlayCMapDepGC_XCreateGC(
          KvPlayCMapDepPixmap_GetOrigXlibPixmap(temp), logical_screen, depth,
          GCGraphicsExposures | (bitmap ? GCForeground | GCBackground : 0), &values, nullptr, err);
      // The source offset is used up here: the wanted part lands at 0,0, which is why the copies
      // below start from there.
      KvPlayCMapDepPixmap_XPutImage(temp, put_gc, image, src_x, src_y, 0, 0, width, height, err);
      KvPlayCMapDepGC_XFreeGC(put_gc, err);
      if (bitmap) {
        CopyPlaneFromDrawableToWindow(KvPlayCMapDepPixmap_GetOrigXlibPixmap(temp), d, gc, 0, 0,
                                      width, height, dst_x, dst_y, 1, err);
      } else {
        if (d.expose)
          KvPlayCMapDepPixmap_XCopyAreaFromPixmap(temp, d.expose, gc, 0, 0, width, height, dst_x,
                                                  dst_y, err);
        if (MirrorsIntoInferiors(gc, err))
          KvPlayXID_InferiorsExposePixmaps_CopyAreaFromPixmap(KvPlayDisplay, temp, drawable,
                                                              d.xid, gc, 0, 0, width, height,
                                                              dst_x, dst_y, err);
        // No repaint from the expose pixmap is needed on this path. The temporary pixmap is asked
        // for in the window's colormap, so its pixels are already translated and can be combined
        // with the window's.
        if (!KvPlayXID_WindowWaitsForRepaint(drawable, gc, err))
          XCopyArea(KvPlayDisplay, KvPlayCMapDepPixmap_GetXlibPixmap(temp, d.colormap, err),
                    d.xid, KvPlayCMapDepGC_GetXlibGC(d.xid, gc, d.colormap, err), 0, 0, width,
                    height, dst_x, dst_y);
      }
      // Given up only after every target has been copied from it.
      KvPlayCMapDepPixmap_Unref(temp, err);
    }
    KvPlayCtrl_ScheduleRedrawCursor(err);
  }
  XDestroyImage(image);
}

}  // namespace kestrel
