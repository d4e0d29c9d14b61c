// The shape cursor: a small child window of a screen window, shaped to the cursor's mask
// and painted by its background pixmap, which holds the cursor image. Moving the cursor
// moves that window (with save-unders), so the playback windows are never painted on.
// Pointer positions are relative to the screen window, whose child the cursor window
// is, so they place the cursor window unchanged.
#include "Play/xobjects/KSPlayCursorManagerEmulated.h"

#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include "Play/xobjects/KvPlayCMapDepPixmap.h"
#include "Play/xobjects/KvPlayEngine.h"
#include "Play/xobjects/KvPlayExposeRead.h"
#include "Play/xobjects/KvPlayScreens.h"
#include "base/KvAssert.h"
#include "xshared/GCPool.h"
#include "xshared/PixmapPool.h"

namespace kestrel {

namespace {

int RealScreenOf(const KvPlayXID_Window* w) {
  return KvPlayXID_GetRealScreenOfLogicalScreen(w->fLogicalScreen);
}

// Depth and visual come from the parent, so the image pixmap must have the parent's depth. The
// window starts unmapped at (0, 0); DrawCursor places and maps it.
Window NewCursorWindow(Window parent, unsigned width, unsigned height,
                       const PixmapPool::RecPtr& image) {
  XSetWindowAttributes a = {};
  a.background_pixmap = PixmapPool::GetXlibPixmap(image);
  a.save_under = True;
  return XCreateWindow(KvPlayDisplay, parent, 0, 0, width, height, 0, CopyFromParent, InputOutput,
                       CopyFromParent, CWBackPixmap | CWSaveUnder, &a);
}

// Sets the bounding and the clip shape alike. Without a mask the None pixmap removes the shape,
// and the window is a full rectangle again.
void ShapeToMask(Window window, const Ptr<KvPlayXID_Pixmap>& mask) {
  Pixmap bits = mask ? Pixmap(mask->fXID) : None;
  XShapeCombineMask(KvPlayDisplay, window, ShapeBounding, 0, 0, bits, ShapeSet);
  XShapeCombineMask(KvPlayDisplay, window, ShapeClip, 0, 0, bits, ShapeSet);
}

// The raw pointer is valid as long as the caller keeps hold, which owns the reference.
KvPlayXID_ShapeCursor* ShapeCursorOf(const KvPlayXID_Window* w, Ptr<KvPlayXID_Cursor>& hold) {
  hold = KvPlayXID_EffectiveCursor(w);
  return hold && hold->fType == KvPlayXID_Type_ShapeCursor
             ? static_cast<KvPlayXID_ShapeCursor*>(hold.Get())
             : nullptr;
}

}  // namespace

KvPlayXID_ShapeCursor::~KvPlayXID_ShapeCursor() {
  KvError err = nullptr;
  // Called here, while the object is still a KvPlayXID_ShapeCursor, so that virtual calls made
  // from it still reach this class's overrides.
  Destroy(&err);
  KvError_Release(&err);
}

void KvPlayXID_ShapeCursor::DestroyCursorWindow() {
  // Only a weak reference to the parent is kept. The X server destroys child windows together with
  // their parent, so once the parent is gone the id is merely forgotten; destroying it again would
  // be an X error. Since both fields are reset, a second call does nothing.
  Ptr<KvPlayXID_Window> parent = fCursorWindowIn.Promote();
  if (fCursorWindow != None && KvPlayDisplay && parent && !parent->fDestroyed)
    XDestroyWindow(KvPlayDisplay, fCursorWindow);
  fCursorWindow = None;
  fCursorWindowIn.SetToNull();
}

void KvPlayXID_ShapeCursor::DestroyInternal(KvError* err) {
  KvPlayXID_EmulatedCursor::DestroyInternal(err);
  DestroyCursorWindow();
}

void KvPlayXID_ShapeCursor::SetPixmapCursorData(const Ptr<KvPlayXID_Pixmap>& source,
                                                const Ptr<KvPlayXID_Pixmap>& mask,
                                                const XColor* fg, const XColor* bg, unsigned xhot,
                                                unsigned yhot, KvError* err) {
  KvPlayXID_EmulatedCursor::SetPixmapCursorData(source, mask, fg, bg, xhot, yhot, err);
  // A pixmap cursor always gets a new window, because the new source may have another size or
  // belong to another screen window.
  DestroyCursorWindow();
  // Reads fSource, so the base class must have stored the data first.
  KvPlayXID_Window* p = fSource ? KvPlayXID_PeekWindow(fSource->fScreenWindow) : nullptr;
  if (!p) {
    // Never shown; the position is still recorded.
    fImagePixmap = nullptr;
    return;
  }
  const int w = fSource->fWidth, h = fSource->fHeight;
  fImagePixmap = KvPlayPixmapPool->CreatePixmap(p->fXID, RealScreenOf(p), w, h, p->fDepth, false, err);
  // X rejects windows of zero width or height, hence at least 1 by 1.
  fCursorWindow = NewCursorWindow(p->fXID, w ? unsigned(w) : 1, h ? unsigned(h) : 1, fImagePixmap);
  fCursorWindowIn = p;
  ShapeToMask(fCursorWindow, fMask);
}

void KvPlayXID_ShapeCursor::SetARGBCursorData(const Ptr<KvPlayXID_Window>& window,
                                              unsigned width, unsigned height, unsigned xhot,
                                              unsigned yhot, unsigned* pixels, KvError* err) {
  // Taken before SetARGBCursorData_Internal, which may replace the size; they decide below whether
  // the pixmap can be kept.
  const int previous_width = fWidth, previous_height = fHeight;
  Ptr<KvPlayXID_Window> made_in = fCursorWindowIn.Promote();
  KvPlayCMapDepPixmap_Rec_struct* old_mask = nullptr;
  bool mask_changed = false;
  SetARGBCursorData_Internal(window, width, height, xhot, yhot, pixels, &old_mask, &mask_changed,
                             err);
  if (window) {
    bool size_changed = false;
    // A new picture of the same size reuses the pixmap, and the next DrawCursor just paints over
    // it. Going from 16x16 to 24x24 needs a new pixmap and, in the same screen window, a resize.
    if (!fImagePixmap || int(width) != previous_width || int(height) != previous_height) {
      fImagePixmap = KvPlayPixmapPool->CreatePixmap(window->fXID, RealScreenOf(window), int(width),
                                                    int(height), window->fDepth, false, err);
      size_changed = true;
    }
    // A cursor window cannot serve another screen window, so it is made anew there with the
    // current pixmap as its background.
    if (fCursorWindow == None || made_in.Get() != window.Get()) {
      DestroyCursorWindow();
      fCursorWindow = NewCursorWindow(window->fXID, width, height, fImagePixmap);
      // A new window has no shape yet, even when the image (and so the mask) is the
      // same as before.
      mask_changed = true;
    } else if (size_changed) {
      // Unmapped first, because the new pixmap has no picture yet; DrawCursor fills it and maps
      // the window again.
      XUnmapWindow(KvPlayDisplay, fCursorWindow);
      XResizeWindow(KvPlayDisplay, fCursorWindow, width, height);
      if (fImagePixmap)
        XSetWindowBackgroundPixmap(KvPlayDisplay, fCursorWindow,
                                   PixmapPool::GetXlibPixmap(fImagePixmap));
    }
    if (mask_changed) {
      // The new outline must not show with the old picture, so the window stays out of sight until
      // the next DrawCursor.
      XUnmapWindow(KvPlayDisplay, fCursorWindow);
      ShapeToMask(fCursorWindow, fMask);
    }
    fCursorWindowIn = window;
  }
  // Stands outside the branch so that the former mask is released without a window as well.
  KvPlayCMapDepPixmap_Unref(old_mask, err);
}

Ptr<KvPlayXID_Cursor> KSPlayCursorManager_Shape::CreateCursor(KvError*) {
  return new KvPlayXID_ShapeCursor();
}

void KSPlayCursorManager_Shape::XFixesHideCursor(const Ptr<KvPlayXID_Window>& window,
                                                 KvError*) {
  Ptr<KvPlayXID_Cursor> hold;
  KvPlayXID_ShapeCursor* c = ShapeCursorOf(window, hold);
  // Unlike the inherited version this repaints nothing and tests neither the shown nor the hidden
  // flag: unmapping takes the image off the screen, and unmapping an unmapped window has no
  // effect.
  if (c && c->fCursorWindow != None) XUnmapWindow(KvPlayDisplay, c->fCursorWindow);
}

void KSPlayCursorManager_Shape::XFixesShowCursor(const Ptr<KvPlayXID_Window>& window,
                                                 KvError* err) {
  RedrawCursorIfActive(window, err);
}

void KSPlayCursorManager_Shape::DrawCursor(const Ptr<KvPlayXID_Window>& window, int x, int y,
                                           KvError* err) {
  KSAssert(window, "the shape cursor is drawn only in a window");
  Ptr<KvPlayXID_Cursor> hold;
  KvPlayXID_ShapeCursor* c = ShapeCursorOf(window, hold);
  // A hidden cursor is not painted, but its position is still recorded below, so that a later
  // XFixesShowCursor draws it at the right place. The caller must therefore clear fXFixesHidden
  // before showing.
  if (c && !window->fXFixesHidden) {
    int left, top;
    c->ComputePosOfUpperLeftCorner(x, y, left, top);
    const int screen = RealScreenOf(window);
    Pixmap image_pixmap = PixmapPool::GetXlibPixmap(c->fImagePixmap);
    if (c->fShapeKind == 0) {
      // Must come before the GC values are filled, since it may allocate new pixels for this
      // window.
      UpdatePixmapCursorColors(window, err);
      XGCValues values = {};
      values.foreground = window->fCursorForegroundPixel;
      values.background = window->fCursorBackgroundPixel;
      Ptr<GCPool::PooledGC_Rec> gc = KvPlayGCPool->CreateGC(
          window->fXID, screen, window->fDepth, GCForeground | GCBackground, &values, err);
      // Set bits of the one-bit source take the foreground pixel and clear bits the background;
      // what lies outside the mask is cut off by the window's shape.
      if (image_pixmap != None)
        XCopyPlane(KvPlayDisplay, c->fSource ? Pixmap(c->fSource->fXID) : None, image_pixmap,
                   GCPool::GetXlibGC(gc), 0, 0, unsigned(c->fWidth), unsigned(c->fHeight), 0, 0,
                   1);
    } else if (c->fShapeKind == 1) {
      // The blend depends on what lies under the cursor, so the picture is computed again for each
      // position. If none can be made, the pixmap keeps its former contents and the window is
      // still moved.
      XImage* image = ComputeARGBCursorImage(window, c, x, y, left, top, err);
      if (image) {
        Ptr<GCPool::PooledGC_Rec> gc =
            KvPlayGCPool->CreateGC(window->fXID, screen, window->fDepth, 0, nullptr, err);
        if (image_pixmap != None)
          XPutImage(KvPlayDisplay, image_pixmap, GCPool::GetXlibGC(gc), image, 0, 0, 0, 0,
                    unsigned(c->fWidth), unsigned(c->fHeight));
        XDestroyImage(image);
      }
    }
    if (c->fCursorWindow != None) {
      // With hotspot (3, 2) and the pointer at (100, 80) the window goes to (97, 78). Clearing
      // repaints a mapped window from its background, as painting the pixmap alone does not; an
      // unmapped one gets the background when it is mapped. Raising keeps it above its sibling
      // windows.
      XMoveWindow(KvPlayDisplay, c->fCursorWindow, left, top);
      XClearWindow(KvPlayDisplay, c->fCursorWindow);  // the new background shows
      XMapRaised(KvPlayDisplay, c->fCursorWindow);
    }
  }
  window->fCursorX = x;
  window->fCursorY = y;
  window->fCursorShown = 1;
}

void KSPlayCursorManager_Shape::MoveOrChangeCursor(const Ptr<KvPlayXID_Window>& old_window,
                                                   const Ptr<KvPlayXID_Window>& new_window,
                                                   const Ptr<KvPlayXID_EmulatedCursor>& cursor,
                                                   int x, int y, KvError* err) {
  if (!new_window) return;
  // Keeps the old cursor alive to the end: HandOverCursor may drop the window's reference to it,
  // yet its size and hotspot are needed for the repair.
  Ptr<KvPlayXID_Cursor> hold;
  KvPlayXID_ShapeCursor* old_cursor = ShapeCursorOf(old_window, hold);
  // Saved now, because DrawCursor overwrites the position when old and new window are the same.
  const int old_x = old_window ? old_window->fCursorX : 0;
  const int old_y = old_window ? old_window->fCursorY : 0;
  // Another cursor in the window: the old one's window goes out of sight.
  if (old_window && cursor.Get() != old_cursor && old_cursor && old_cursor->fCursorWindow != None)
    XUnmapWindow(KvPlayDisplay, old_cursor->fCursorWindow);
  // Follows the lookup and unmapping of the old cursor, and precedes DrawCursor, which finds the
  // cursor to draw through the new window.
  HandOverCursor(old_window, new_window, cursor, old_cursor, err);
  DrawCursor(new_window, x, y, err);
  // Repairs the old place with a margin of one pixel: a 16x16 cursor with hotspot (3, 2) that was
  // at (100, 80) gives an 18x18 rectangle at (96, 77). A non-null old_cursor came from old_window,
  // so that window is there.
  if (old_cursor)
    KvPlayXID_RedrawPartOfWindow(old_window, None, old_x - old_cursor->fXHot - 1,
                                 old_y - old_cursor->fYHot - 1, old_cursor->fWidth + 2,
                                 old_cursor->fHeight + 2, err);
}

}  // namespace kestrel
