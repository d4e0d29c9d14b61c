// Reading the expose pixmaps back: repainting part of a window and its mapped inferiors
// on the screen (the emulated cursors erase themselves so), and building the image of a
// rectangle of a window as it and its mapped inferiors show it without any cursor (the
// background an emulated cursor is combined with). Player's main thread only.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "Play/xobjects/KvPlayWindow.h"
#include "base/KvError.h"

namespace kestrel {

struct KvPlayCMapDepGC_Rec_struct;

// Repaints (x, y, width, height) of the window (its inside coordinates) and of its mapped
// inferiors from their expose pixmaps, and resets the border when the rectangle touches
// it. With a clip mask (an X pixmap, 0 for none) only its set pixels are repainted; the
// mask lies at the rectangle's top-left corner in every window painted.
void KvPlayXID_RedrawPartOfWindow(const Ptr<KvPlayXID_Window>& window, Pixmap clip_mask, int x,
                                  int y, int width, int height, KvError* err);

// Whether a drawing onto the window goes into its expose pixmap only: while
// KvPlayInternalState.fDrawExposePixmapsOnly is set, for a viewable window that has one,
// unless the GC draws through inferiors (that is drawn on the screen as well). The
// window is then remembered for KvPlayXID_RepaintWaitingWindows. The caller draws the
// expose pixmap as always; copies from such a window read its expose pixmap anyway.
bool KvPlayXID_WindowWaitsForRepaint(uint32_t window, KvPlayCMapDepGC_Rec_struct* gc,
                                     KvError* err);
// Paints every remembered window that is still viewable from its expose pixmap, children
// clipping it, and forgets them all.
void KvPlayXID_RepaintWaitingWindows(KvError* err);

// A new ZPixmap image (the window's depth and visual) of width x height whose pixel (i, j)
// shows window point (x + i, y + j), in recorded pixel values, children over their
// parent and later siblings over earlier ones. Pixels that no window's expose pixmap
// provides are 0. Null when the window is unknown or the image cannot be made; the
// caller destroys the image.
XImage* KvPlayXID_GetImageFromExposePixmapsIncludingInferiors(Display* display, uint32_t window,
                                                              int x, int y, unsigned width,
                                                              unsigned height, KvError* err);

}  // namespace kestrel
