#include "Rec/caprec/KSXWindowUtils.h"

namespace kestrel {

namespace {

// Root and parent of a window from XQueryTree; false when the query fails.
bool QueryRootAndParent(Display* display, Window window, Window* root, Window* parent) {
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, root, parent, &children, &count)) return false;
  if (children) XFree(children);
  return true;
}

// The index of the screen whose root window is root, or -1.
int ScreenOfRoot(Display* display, Window root) {
  for (int i = 0; i < ScreenCount(display); ++i)
    if (RootWindow(display, i) == root) return i;
  return -1;
}

}  // namespace

int KSXWindowUtils_GetScreenNumOfWindow(Display* display, Window window, int* screenNum) {
  Window root = 0, parent = 0;
  if (!window || !QueryRootAndParent(display, window, &root, &parent)) return 1;
  const int screen = ScreenOfRoot(display, root);
  if (screen < 0) return 2;
  *screenNum = screen;
  return 0;
}

int KSXWindowUtils_GetParentWindow(Display* display, Window window, Window* parent) {
  Window root = 0, p = 0;
  if (!window || !QueryRootAndParent(display, window, &root, &p)) return 1;
  *parent = p;
  return 0;
}

int KSXWindowUtils_GetAbsPosOfWindow(Display* display, Window window, int* screenNum, XRectangle* area) {
  if (!window) return 1;
  XRectangle result = {0, 0, 0, 0};
  long x = 0, y = 0;
  Window root = 0;
  for (Window w = window; w;) {
    Window geometryRoot = 0;
    int wx = 0, wy = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(display, w, &geometryRoot, &wx, &wy, &width, &height, &border, &depth)) return 1;
    if (w == window) {
      result.width = (unsigned short)width;
      result.height = (unsigned short)height;
    }
    // A child's position is that of its border's outer corner in the parent's inside.
    x += long(border) + wx;
    y += long(border) + wy;
    Window parent = 0;
    if (!QueryRootAndParent(display, w, &root, &parent)) return 1;
    w = parent;
  }
  const int screen = ScreenOfRoot(display, root);
  if (screen < 0) return 2;
  result.x = (short)x;
  result.y = (short)y;
  *screenNum = screen;
  *area = result;
  return 0;
}

}  // namespace kestrel
