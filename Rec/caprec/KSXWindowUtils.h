// Window queries of the widget kit and the application. Each returns 0 on success, 1
// when an X query fails or the window is 0, 2 when the window's root is not the root
// of any screen of the display; on failure the outputs are left alone.
#pragma once

#include <X11/Xlib.h>

namespace kestrel {

// The number of the screen whose root is the window's root.
int KSXWindowUtils_GetScreenNumOfWindow(Display* display, Window window, int* screenNum);
// The window's parent (0 for a root window).
int KSXWindowUtils_GetParentWindow(Display* display, Window window, Window* parent);
// The position of the window's inside relative to its root (so its border excluded)
// with the window's size, and its screen.
int KSXWindowUtils_GetAbsPosOfWindow(Display* display, Window window, int* screenNum, XRectangle* area);

}  // namespace kestrel
