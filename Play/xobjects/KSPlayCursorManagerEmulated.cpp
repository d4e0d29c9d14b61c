/*
 * Carries the bookkeeping that the soft and the shape cursor share and leaves the painting to
 * their DrawCursor and MoveOrChangeCursor. A pointer move or a newly defined cursor reaches
 * MoveOrChangeCursor while the windows still hold their old cursors, so that the old image can be
 * found and removed. The position and shown flag kept in the window are what later redraws and
 * erasing work from. Colour cells report back through callbacks, which update the window's fields
 * and schedule a redraw instead of drawing.
 */
#include "Play/xobjects/KSPlayCursorManagerEmulated.h"

#include <X11/Xutil.h>
#include <string.h>

#include "Play/xobjects/KvPlayEngine.h"
#include "Play/xobjects/KvPlayExposeRead.h"
#include "Play/xobjects/KvPlayUserColors.h"
#include "base/KvXUtils.h"
#include "objects/KSTime.h"

namespace kestrel {

KSPlayCursorManager_UserColorCallbackData::~KSPlayCursorManager_UserColorCallbackData() = default;

// Looks at the effective cursor, so a window without a cursor of its own answers with the one it
// inherits.
Ptr<KvPlayXID_EmulatedCursor> KvPlayCursor_EmulatedCursorOf(const KvPlayXID_Window* window) {
  if (!window) return nullptr;
  Ptr<KvPlayXID_Cursor> c = KvPlayXID_EffectiveCursor(window);
  if (!c || (c->fType != KvPlayXID_Type_SoftCursor && c->fType != KvPlayXID_Type_ShapeCursor))
    return nullptr;
  return c->AsEmulatedCursorData();
}

void KSPlayCursorManager_Emulated::HideIfSoftcursor(KvError* err) {
  HideIfSoftcursor(KvPlayInternalState.cursor_window, err);
}

void KSPlayCursorManager_Emulated::HideIfSoftcursor(const Ptr<KvPlayXID_Window>& window,
                                                    KvError* err) {
  // Without the shown flag the stored position means nothing, and a cursor hidden by XFixes has no
  // image to erase. XFixesHideCursor ends here too, so for the erasing to happen it must be called
  // before fXFixesHidden is set.
  if (!window || !window->fCursorShown || window->fXFixesHidden) return;
  Ptr<KvPlayXID_EmulatedCursor> c = KvPlayCursor_EmulatedCursorOf(window);
  if (!c) return;
  // The hotspot offset turns the pointer position into the image's corner: a 16x16 cursor with
  // hotspot (3, 2) shown at (100, 80) is erased as the 16x16 rectangle at (97, 78).
  KvPlayXID_RedrawPartOfWindow(window, None, window->fCursorX - c->fXHot,
                               window->fCursorY - c->fYHot, c->fWidth, c->fHeight, err);
}

void KSPlayCursorManager_Emulated::ScheduleRedrawCursor(KvError*) {
  auto& redraw = KvPlayInternalState.soft_cursor_redraw;
  // Moving the time forward on every request would let a steady stream of requests put off the
  // urgent redraw again and again.
  if (redraw.scheduled) return;
  redraw.high_priority_after_this_time =
      Time::Now_10msecFastThreadSafe() + KvPlayConfig.highLoadCursorRedrawDelay;
  redraw.scheduled = 1;
}

void KSPlayCursorManager_Emulated::RedrawCursor(KvError* err) {
  Ptr<KvPlayXID_Window> w = KvPlayInternalState.cursor_window;
  if (w && w->fCursorShown) DrawCursor(w, w->fCursorX, w->fCursorY, err);
  auto& redraw = KvPlayInternalState.soft_cursor_redraw;
  // Cleared after the drawing, because DrawCursor may replace colour cells, whose callbacks
  // schedule a redraw; that request is already met by this drawing. It is cleared even when no
  // cursor was shown.
  redraw.scheduled = 0;
  redraw.not_before_this_time =
      Time::Now_10msecFastThreadSafe() + KvPlayConfig.minTimeBetweenCursorRedraws;
}

namespace {

Ptr<KvPlayXID_EmulatedCursor> EmulatedDataOf(const Ptr<KvPlayXID_Cursor>& cursor) {
  if (!cursor || (cursor->fType != KvPlayXID_Type_SoftCursor &&
                  cursor->fType != KvPlayXID_Type_ShapeCursor))
    return nullptr;
  return cursor->AsEmulatedCursorData();
}

// The pointer's window when it shows the cursor it inherits from window (a proper
// ancestor with no cursor of its own in between), else null.
Ptr<KvPlayXID_Window> PointerWindowInheritingFrom(const KvPlayXID_Window* window) {
  Ptr<KvPlayXID_Window> pointer = KvPlayInternalState.cursor_window;
  // The window itself is left out because DefineCursor handles it by its own shown flag.
  if (!pointer || pointer.Get() == window || !pointer->fCursorShown) return nullptr;
  // Climbs from the pointer's window. With the pointer in C, a child of B, a child of A, a change
  // on A reaches C if neither B nor C has a cursor; a cursor on B ends the walk. The comparison
  // with window comes before the fCursor test, since window's own old cursor must not stop the
  // walk.
  for (const KvPlayXID_Window* w = pointer.Get(); w;) {
    if (w == window) return pointer;
    if (w->fCursor) return nullptr;
    w = w->fParent ? KvPlayXID_PeekWindow(w->fParent) : nullptr;
  }
  return nullptr;
}

}  // namespace

void KSPlayCursorManager_Emulated::DefineCursor(const Ptr<KvPlayXID_Window>& window,
                                                const Ptr<KvPlayXID_Cursor>& cursor,
                                                KvError* err) {
  if (!window) return;
  // Defining the same cursor again causes no redraw and keeps the colour cells.
  if (cursor.Get() != window->fCursor.Get()) {
    window->ReleaseCursorColors(err);
    if (window->fCursorShown) {
      // With a null cursor the hand-over clears the window's own cursor, and the drawing that
      // follows finds the inherited one.
      ChangeCursor(window, EmulatedDataOf(cursor), err);
    } else if (Ptr<KvPlayXID_Window> pointer = PointerWindowInheritingFrom(window.Get())) {
      // The pointer's window follows at once, as under X, and goes on inheriting: the
      // change lends it the new cursor (the window's, or what the window will inherit)
      // and takes it back before the window gets it.
      Ptr<KvPlayXID_Cursor> next = cursor;
      // The search starts at the parent because the window itself still holds the cursor that is
      // being taken away.
      if (!next) next = KvPlayXID_EffectiveCursor(KvPlayXID_PeekWindow(window->fParent));
      if (next) {
        ChangeCursor(pointer, EmulatedDataOf(next), err);
        pointer->fCursor = nullptr;
      } else {
        // None all the way up: the old cursor goes; the shown flag keeps the position.
        XFixesHideCursor(pointer, err);
        pointer->ReleaseCursorColors(err);
      }
    }
  }
  // Comes last because the branches above find the old cursor through the window's fCursor.
  KSPlayCursorManager::DefineCursor(window, cursor, err);
}

void KSPlayCursorManager_Emulated::XFixesShowCursor(const Ptr<KvPlayXID_Window>& window,
                                                    KvError* err) {
  RedrawCursorIfActive(window, err);
}

void KSPlayCursorManager_Emulated::XFixesHideCursor(const Ptr<KvPlayXID_Window>& window,
                                                    KvError* err) {
  // The shape manager overrides this, as its cursor is a window that can be unmapped without
  // repainting.
  HideIfSoftcursor(window, err);
}

void KSPlayCursorManager_Emulated::Move(const Ptr<KvPlayXID_Window>& window, int x, int y,
                                        KvError* err) {
  if (!window) return;
  // cursor_window still names the window the pointer is leaving, so the base class's Move, which
  // takes over the new position, has to follow.
  MoveOrChangeCursor(KvPlayInternalState.cursor_window, window,
                     KvPlayCursor_EmulatedCursorOf(window), x, y, err);
  KSPlayCursorManager::Move(window, x, y, err);
}

void KSPlayCursorManager_Emulated::IndicateNewKeyButtonVisualization() {
  KvError err = nullptr;
  RedrawCursor(&err);
  KvError_Release(&err);
}

void KSPlayCursorManager_Emulated::ChangeCursor(const Ptr<KvPlayXID_Window>& window,
                                                const Ptr<KvPlayXID_EmulatedCursor>& cursor,
                                                KvError* err) {
  // Passing the same window as old and new makes this a change without a move: HandOverCursor
  // leaves the shown flag alone and the position stays.
  if (window) MoveOrChangeCursor(window, window, cursor, window->fCursorX, window->fCursorY, err);
}

void KSPlayCursorManager_Emulated::RedrawCursorIfActive(const Ptr<KvPlayXID_Window>& window,
                                                        KvError* err) {
  if (window && window->fCursorShown) DrawCursor(window, window->fCursorX, window->fCursorY, err);
}

// old_window may be null, but new_window is used without a test, so callers must check it.
// old_cursor has to be looked up before this call, because afterwards the window may already
// answer with the new cursor.
void KSPlayCursorManager_Emulated::HandOverCursor(const Ptr<KvPlayXID_Window>& old_window,
                                                  const Ptr<KvPlayXID_Window>& new_window,
                                                  const Ptr<KvPlayXID_EmulatedCursor>& cursor,
                                                  const KvPlayXID_EmulatedCursor* old_cursor,
                                                  KvError* err) {
  if (old_window && cursor.Get() != old_cursor) old_window->ReleaseCursorColors(err);
  // The colours go even when both windows show the same cursor, since the cells belong to the
  // window being left.
  if (old_window && old_window.Get() != new_window.Get()) {
    old_window->fCursorShown = 0;
    old_window->ReleaseCursorColors(err);
  }
  // A cursor the window only inherits stays its parent's: the window keeps None, so
  // that it follows when the parent's cursor changes.
  if (new_window->fCursor || cursor.Get() != KvPlayXID_EffectiveCursor(new_window).Get())
    new_window->fCursor = cursor;
}

namespace {

// Pixel and flags are not compared: a slot's colour is the one that was asked for, and the pixel
// is kept separately.
bool SameRGB(const XColor& a, const XColor& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// One of the two cursor colours of a window: its colour, cell and pixel.
struct CursorColorSlot {
  // References into the window, so that the loops in UpdatePixmapCursorColors change its fields
  // directly.
  XColor& color;
  KvPlayXID_UserColorCell*& cell;
  uint32_t& pixel;
};

}  // namespace

void KSPlayCursorManager_Emulated::UpdatePixmapCursorColors(const Ptr<KvPlayXID_Window>& window,
                                                            KvError* err) {
  Ptr<KvPlayXID_EmulatedCursor> c = KvPlayCursor_EmulatedCursorOf(window);
  const uint32_t m = window ? window->fColormap : 0;
  if (!c || m == 0 || m == 1) return;
  Ptr<KSPlay_KeyButtonVisualization> v = GetKeyButtonVisualization();
  // Cells are allocated in one colormap, so those made for another are given up before the new
  // colormap is noted.
  if (int32_t(m) != window->fCursorColorColormap) {
    window->ReleaseCursorColors(err);
    window->fCursorColorColormap = int32_t(m);
  }
  // The tint works on copies; the cursor keeps its recorded colours, and another tint starts from
  // them and not from an already tinted value.
  XColor f = c->fForeground, b = c->fBackground;
  if (v) {
    v->ModifyCursorForegroundColor(f);
    v->ModifyCursorBackgroundColor(b);
  }
  CursorColorSlot slots[2] = {
      {window->fCursorForeground, window->fCursorForegroundCell, window->fCursorForegroundPixel},
      {window->fCursorBackground, window->fCursorBackgroundCell, window->fCursorBackgroundPixel}};
  const XColor wanted[2] = {f, b};
  const KvPlayXID_UserColorCallback callbacks[2] = {EmulatedCursorForeground_Callback,
                                                    EmulatedCursorBackground_Callback};
  for (int i = 0; i < 2; ++i) {
    // If a tint changes just the foreground, the background keeps its cell and pixel.
    if (SameRGB(wanted[i], slots[i].color)) continue;
    slots[i].color = wanted[i];
    KvPlayXID_UserColorCell* old = slots[i].cell;
    // The slot is emptied before the deletion, so that the window no longer refers to the cell
    // while its callback runs.
    slots[i].cell = nullptr;
    KvPlayXID_DeleteUserColor(old, err);
    slots[i].cell = nullptr;  // the deletion callback may have touched it
  }
  // Goes by the missing cell and not by the colour, so it also serves cells lost through a
  // colormap change or a deletion from elsewhere. Both old cells are gone before a new one is
  // requested.
  for (int i = 0; i < 2; ++i) {
    if (slots[i].cell) continue;
    Ptr<KSObject> data = new KSPlayCursorManager_UserColorCallbackData(this, window);
    // Starts as the wanted colour so that the pixel read below has a value even if the allocation
    // does not set it. A null cell is tried again at the next update.
    XColor allocated = wanted[i];
    slots[i].cell = KvPlayXID_AllocateNewUserColorInColormap(m, &wanted[i], callbacks[i], data,
                                                             &allocated, err);
    slots[i].pixel = uint32_t(allocated.pixel);
  }
}

namespace {

void ColorCallback(bool foreground, const KvPlayXID_UserColorEvent* event,
                   const Ptr<KSObject>& data, KvError* err) {
  auto* d = static_cast<KSPlayCursorManager_UserColorCallbackData*>(data.Get());
  if (!d) return;
  if (KvPlayXID_Window* w = d->fWindow) {
    // A deleted cell must not stay referenced by the window; other events carry the pixel that now
    // stands for the colour.
    if (event->kind == KvPlayXID_UserColorEvent_Deleted)
      (foreground ? w->fCursorForegroundCell : w->fCursorBackgroundCell) = nullptr;
    else
      (foreground ? w->fCursorForegroundPixel : w->fCursorBackgroundPixel) =
          uint32_t(event->new_pixel);
  }
  // Scheduled and not drawn, because the event may come from within UpdatePixmapCursorColors, and
  // drawing here would enter that method again.
  if (d->fManager) d->fManager->ScheduleRedrawCursor(err);
}

}  // namespace

void KSPlayCursorManager_Emulated::EmulatedCursorForeground_Callback(
    KvPlayXID_UserColorCell*, const KvPlayXID_UserColorEvent* event, const Ptr<KSObject>& data,
    KvError* err) {
  ColorCallback(true, event, data, err);
}

void KSPlayCursorManager_Emulated::EmulatedCursorBackground_Callback(
    KvPlayXID_UserColorCell*, const KvPlayXID_UserColorEvent* event, const Ptr<KSObject>& data,
    KvError* err) {
  ColorCallback(false, event, data, err);
}

XImage* KSPlayCursorManager_Emulated::ComputeARGBCursorImage(
    const Ptr<KvPlayXID_Window>& window, const Ptr<KvPlayXID_EmulatedCursor>& cursor, int x,
    int y, int& left, int& top, KvError* err) {
  // Done before the first return, so that callers get the corner even when there is no image.
  cursor->ComputePosOfUpperLeftCorner(x, y, left, top);
  Visual* visual = window->fVisual;
  if (!visual || (visual->c_class != TrueColor && visual->c_class != DirectColor)) return nullptr;
  if (!cursor->fARGBPixels || cursor->fWidth <= 0 || cursor->fHeight <= 0) return nullptr;
  const unsigned width = unsigned(cursor->fWidth), height = unsigned(cursor->fHeight);

  // The expose pixmaps do not contain the cursor, so repeated redraws blend over the plain window
  // contents and not over the previous cursor image.
  XImage* image = KvPlayXID_GetImageFromExposePixmapsIncludingInferiors(
      KvPlayDisplay, window->fL3ID, left, top, width, height, err);
  if (!image) {
    // Nothing to blend over: start from a cleared picture.
    image = XCreateImage(KvPlayDisplay, visual, unsigned(window->fDepth), ZPixmap, 0, nullptr,
                         width, height, 32, 0);
    if (!image) return nullptr;
    // The bytes per line passed as 0 make Xlib work out the row length, which is known only now.
    size_t size = size_t(image->bytes_per_line) * height;
    image->data = static_cast<char*>(Kvmem_alloc(size, err));
    if (!image->data) {
      XDestroyImage(image);
      return nullptr;
    }
    memset(image->data, 0, size);
  }

  struct Channel {
    unsigned long mask;
    int shift;
    unsigned long max;
  } channels[3];
  const unsigned long masks[3] = {visual->red_mask, visual->green_mask, visual->blue_mask};
  for (int i = 0; i < 3; ++i)
    channels[i] = {masks[i], KvUtils_GetShiftOfMask(masks[i]), KvUtils_GetMaxvalOfMask(masks[i])};

  Ptr<KSPlay_KeyButtonVisualization> v = GetKeyButtonVisualization();
  const unsigned* p = cursor->fARGBPixels;
  for (unsigned row = 0; row < height; ++row) {
    for (unsigned column = 0; column < width; ++column, ++p) {
      unsigned a = *p >> 24, rgb[3] = {(*p >> 16) & 0xff, (*p >> 8) & 0xff, *p & 0xff};
      unsigned long bg = XGetPixel(image, int(column), int(row));
      // Tinted while the values still have 8 bits, before they are scaled to the visual's
      // channels.
      if (v) v->ModifyARGBCursorPixelColor(a, rgb[0], rgb[1], rgb[2]);
      unsigned long out = 0;
      for (int i = 0; i < 3; ++i) {
        const Channel& ch = channels[i];
        // Scale the 8-bit value to the channel's width, then blend by alpha.
        unsigned long c = ((ch.max + 1) * rgb[i] + 128) >> 8;
        // Rounding can overshoot by one: for a 5-bit channel (max 31) the value 255 gives (32 *
        // 255 + 128) >> 8 = 32, which would spill into the neighbouring channel.
        if (c > ch.max) c = ch.max;
        unsigned long d = (bg & ch.mask) >> ch.shift;
        // Adding 127 rounds to nearest: a = 128, c = 31 and d = 10 give (3968 + 1270 + 127) / 255
        // = 21. Alpha 255 yields exactly c and alpha 0 exactly d.
        unsigned long e = (a * c + d * (255 - a) + 127) / 255;
        out |= e << ch.shift;
      }
      // Bits outside the three colour masks come out as 0, whatever the background had there.
      XPutPixel(image, int(column), int(row), out);
    }
  }
  return image;
}

}  // namespace kestrel
