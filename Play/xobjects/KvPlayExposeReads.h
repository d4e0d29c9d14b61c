// Reading the expose pixmaps back: the emulated cursors erase a painted cursor by
// repainting its rectangle from the windows' expose pixmaps and blend ARGB cursors over
// what the windows show there without any cursor.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "Play/xobjects/KvPlayWindow.h"
#include "base/KvError.h"

namespace kestrel {

// Repaints the rectangle (window coordinates) of the window and its mapped inferiors
// from their expose pixmaps, through the clip mask (0 for none) placed at the
// rectangle's top-left corner. Nothing for a null or unmapped window.
void KvPlayXID_RedrawPartOfWindow(const Ptr<KvPlayXID_Window>& window, Pixmap clip_mask, int x,
                                  int y, int width, int height, KvError* err);
// A new ZPixmap image (the window's depth and visual) of the rectangle as the window and
// its mapped inferiors show it without any cursor; null when it cannot be read. The
// caller destroys it.
XImage* KvPlayXID_GetImageFromExposePixmapsIncludingInferiors(Display* display, uint32_t window,
                                                              int x, int y, unsigned width,
                                                              unsigned height, KvError* err);

}  // namespace kestrel
