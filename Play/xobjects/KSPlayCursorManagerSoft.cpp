// The soft cursor: painted straight into the replayed windows (over their children as
// well) and erased by repainting its rectangle from the expose pixmaps.
#include "Play/xobjects/KSPlayCursorManagerEmulated.h"

#include <X11/Xutil.h>

#include "Play/xobjects/KvPlayEngine.h"
#include "Play/xobjects/KvPlayExposeRead.h"
#include "Play/xobjects/KvPlayScreens.h"
#include "xshared/GCPool.h"
#include "xshared/PixmapPool.h"

namespace kestrel {

namespace {

// A pooled GC that draws on the window through the cursor's mask placed at (left, top).
Ptr<GCPool::PooledGC_Rec> MaskedGC(const KvPlayXID_Window* w, const KvPlayXID_EmulatedCursor* c,
                                   int left, int top, KvError* err) {
  XGCValues values = {};
  values.foreground = w->fCursorForegroundPixel;
  values.background = w->fCursorBackgroundPixel;
  // IncludeInferiors lets the drawing reach over child windows, which the default mode would clip
  // away. The clip origin puts mask bit (0, 0) on (left, top), so the caller has to draw its image
  // at that same place. Without fMask the clip is None and the whole rectangle is painted.
  values.subwindow_mode = IncludeInferiors;
  values.clip_x_origin = left;
  values.clip_y_origin = top;
  values.clip_mask = c->fMask ? Pixmap(c->fMask->fXID) : None;
  return KvPlayGCPool->CreateGC(w->fXID, KvPlayXID_GetRealScreenOfLogicalScreen(w->fLogicalScreen),
                                w->fDepth,
                                GCForeground | GCBackground | GCSubwindowMode | GCClipXOrigin |
                                    GCClipYOrigin | GCClipMask,
                                &values, err);
}

}  // namespace

Ptr<KvPlayXID_Cursor> KSPlayCursorManager_Soft::CreateCursor(KvError*) {
  return new KvPlayXID_SoftCursor();
}

void KSPlayCursorManager_Soft::DrawCursor(const Ptr<KvPlayXID_Window>& window, int x, int y,
                                          KvError* err) {
  if (!window) return;
  // The effective cursor can be of another kind. Only the soft type is cast; any other leaves c
  // null, so nothing is painted and just the position is recorded at the end.
  Ptr<KvPlayXID_Cursor> any = KvPlayXID_EffectiveCursor(window);
  KvPlayXID_EmulatedCursor* c = any && any->fType == KvPlayXID_Type_SoftCursor
                                    ? static_cast<KvPlayXID_EmulatedCursor*>(any.Get())
                                    : nullptr;
  if (c && !window->fXFixesHidden) {
    // Without a colormap there are no colours to draw with, and the position is not
    // taken either.
    if (window->fColormap == 0 || window->fColormap == 1) return;
    int left, top;
    c->ComputePosOfUpperLeftCorner(x, y, left, top);
    if (c->fShapeKind == 0) {
      // MaskedGC copies the window's two pixel values into the GC, so the colours have to be
      // brought up to date before it is called. XCopyPlane then paints the 1 bits of fSource in
      // the foreground and the 0 bits in the background, within the mask.
      UpdatePixmapCursorColors(window, err);
      Ptr<GCPool::PooledGC_Rec> gc = MaskedGC(window, c, left, top, err);
      if (c->fSource)
        XCopyPlane(KvPlayDisplay, c->fSource->fXID, window->fXID, GCPool::GetXlibGC(gc), 0, 0,
                   unsigned(c->fWidth), unsigned(c->fHeight), left, top, 1);
    } else if (c->fShapeKind == 1 && c->fMask) {
      XImage* image = ComputeARGBCursorImage(window, c, x, y, left, top, err);
      if (image) {
        Ptr<GCPool::PooledGC_Rec> gc = MaskedGC(window, c, left, top, err);
        XPutImage(KvPlayDisplay, window->fXID, GCPool::GetXlibGC(gc), image, 0, 0, left, top,
                  unsigned(c->fWidth), unsigned(c->fHeight));
        // XPutImage has taken the pixels by the time it returns, so the image can go at once.
        XDestroyImage(image);
      }
    }
  }
  // Also reached when nothing was painted. MoveOrChangeCursor later reads these three fields as
  // the old place to repair.
  window->fCursorX = x;
  window->fCursorY = y;
  window->fCursorShown = 1;
}

void KSPlayCursorManager_Soft::MoveOrChangeCursor(const Ptr<KvPlayXID_Window>& old_window,
                                                  const Ptr<KvPlayXID_Window>& new_window,
                                                  const Ptr<KvPlayXID_EmulatedCursor>& cursor,
                                                  int x, int y, KvError* err) {
  if (!new_window) return;
  Ptr<KvPlayXID_EmulatedCursor> old_cursor;
  // The old state is copied before HandOverCursor and DrawCursor run: when both windows are the
  // same, DrawCursor overwrites fCursorX and fCursorY with the new position.
  int shown = 0, old_x = 0, old_y = 0;
  if (old_window) {
    Ptr<KvPlayXID_Cursor> any = KvPlayXID_EffectiveCursor(old_window);
    if (any && any->fType == KvPlayXID_Type_SoftCursor) old_cursor = any->AsEmulatedCursorData();
    shown = old_window->fCursorShown;
    old_x = old_window->fCursorX;
    old_y = old_window->fCursorY;
  }
  const bool same_window = old_window.Get() == new_window.Get();
  HandOverCursor(old_window, new_window, cursor, old_cursor, err);
  DrawCursor(new_window, x, y, err);
  if (!shown || !old_cursor) return;

  // Repair the old place, widened by a pixel on every side; within the same window only
  // where the new cursor does not cover it.
  const int ow = old_cursor->fWidth + 2, oh = old_cursor->fHeight + 2;
  PixmapPool::RecPtr restore;
  // The bitmap marks what to repair. It starts as all 1, then GXcopyInverted writes 0 wherever the
  // new cursor's mask is 1. In the other cases restore stays empty and spares no part.
  if (same_window && cursor && cursor->fMask) {
    const int screen = KvPlayXID_GetRealScreenOfLogicalScreen(old_window->fLogicalScreen);
    restore = KvPlayPixmapPool->CreatePixmap(old_window->fXID, screen, ow, oh, 1, false, err);
    Pixmap bitmap = PixmapPool::GetXlibPixmap(restore);
    XGCValues values = {};
    values.foreground = 1;
    Ptr<GCPool::PooledGC_Rec> gc = KvPlayGCPool->CreateGC(bitmap, screen, 1, GCForeground, &values, err);
    GC xgc = GCPool::GetXlibGC(gc);
    XFillRectangle(KvPlayDisplay, bitmap, xgc, 0, 0, unsigned(ow), unsigned(oh));
    XSetFunction(KvPlayDisplay, xgc, GXcopyInverted);
    // Bitmap column 0 stands for window column old_x - old fXHot - 1, and the mask is placed
    // relative to that. With both hot spots at 2 and a move from x 100 to 105, the bitmap begins
    // at 97 and the new mask at 103, so the copy goes to column 6.
    XCopyArea(KvPlayDisplay, cursor->fMask->fXID, bitmap, xgc, 0, 0, unsigned(cursor->fWidth),
              unsigned(cursor->fHeight), old_cursor->fXHot + 1 - cursor->fXHot + x - old_x,
              old_cursor->fYHot + 1 - cursor->fYHot + y - old_y);
  }
  KvPlayXID_RedrawPartOfWindow(old_window, PixmapPool::GetXlibPixmap(restore),
                               old_x - old_cursor->fXHot - 1, old_y - old_cursor->fYHot - 1, ow,
                               oh, err);
  restore = nullptr;
  // Drawn a second time because the repair can paint over the new cursor, for example when restore
  // is empty and the two places overlap.
  DrawCursor(new_window, x, y, err);
}

}  // namespace kestrel
