// Forwarders that record nothing, and the coordinate conversion into screen windows.
#include "Rec/xlib/KvXlibForward.h"

#include <stdlib.h>

#include <X11/extensions/shape.h>

#include "Rec/xlib/KvXlibInternal.h"

using namespace kvxlib;

namespace {
// The forwarders below that take objects pass each one through here, so Xlib sees plain
// identifiers and not registry records.
XID N(KvXlibXID r) { return static_cast<XID>(KvXlibXID_GetXlibXID(r)); }
}  // namespace

Display* KvXlib_XOpenDisplay(const char* name) { return XOpenDisplay(name); }
int KvXlib_XCloseDisplay(Display* d) { return XCloseDisplay(d); }
char* KvXlib_XDisplayName(const char* name) { return XDisplayName(name); }
int KvXlib_XConnectionNumber(Display* d) { return XConnectionNumber(d); }
int KvXlib_XParseGeometry(const char* spec, int* x, int* y, unsigned* w, unsigned* h) {
  return XParseGeometry(spec, x, y, w, h);
}
XModifierKeymap* KvXlib_XGetModifierMapping(Display* d) { return XGetModifierMapping(d); }
int KvXlib_XFreeModifiermap(XModifierKeymap* map) { return XFreeModifiermap(map); }
KeySym* KvXlib_XGetKeyboardMapping(Display* d, unsigned first, int count, int* per) {
  // KeyCode is a single byte, so only the low eight bits of first are passed on: 0x126 asks for
  // keycode 0x26. The count is forwarded as it is.
  return XGetKeyboardMapping(d, static_cast<KeyCode>(first & 0xff), count, per);
}
void KvXlib_FreeKeyboardMapping(KeySym* map) {
  // The check lets a caller hand back the result of a failed XGetKeyboardMapping without testing
  // it first.
  if (map) XFree(map);
}
int KvXlib_XDisplayKeycodes(Display* d, int* min, int* max) { return XDisplayKeycodes(d, min, max); }
int KvXlib_XChangeKeyboardControl(Display* d, unsigned long mask, XKeyboardControl* v) {
  return XChangeKeyboardControl(d, mask, v);
}
int KvXlib_XGetScreenSaver(Display* d, int* t, int* i, int* b, int* e) { return XGetScreenSaver(d, t, i, b, e); }
int KvXlib_XSetScreenSaver(Display* d, int t, int i, int b, int e) { return XSetScreenSaver(d, t, i, b, e); }
// Blocks until the predicate accepts an event. The predicate runs inside Xlib's queue scan, so it
// must not call Xlib functions itself.
int KvXlib_XIfEvent(Display* d, XEvent* e, Bool (*p)(Display*, XEvent*, XPointer), XPointer a) {
  return XIfEvent(d, e, p, a);
}
Bool KvXlib_XCheckIfEvent(Display* d, XEvent* e, Bool (*p)(Display*, XEvent*, XPointer), XPointer a) {
  return XCheckIfEvent(d, e, p, a);
}
int KvXlib_XPutBackEvent(Display* d, XEvent* e) { return XPutBackEvent(d, e); }
Bool KvXlib_XShapeQueryExtension(Display* d, int* ev, int* er) { return XShapeQueryExtension(d, ev, er); }
Status KvXlib_XShapeQueryVersion(Display* d, int* major, int* minor) { return XShapeQueryVersion(d, major, minor); }
Region KvXlib_XCreateRegion(void) { return XCreateRegion(); }
int KvXlib_XDestroyRegion(Region r) { return XDestroyRegion(r); }
int KvXlib_XUnionRectWithRegion(XRectangle* rect, Region src, Region dst) {
  return XUnionRectWithRegion(rect, src, dst);
}
int KvXlib_XSetStandardProperties(Display* d, KvXlibXID w, const char* name, const char* icon_name, KvXlibXID icon,
                                  char** argv, int argc, XSizeHints* hints) {
  return XSetStandardProperties(d, N(w), name, icon_name, N(icon), argv, argc, hints);
}
Status KvXlib_XQueryBestSize(Display* d, int klass, KvXlibXID drawable, unsigned w, unsigned h, unsigned* bw,
                             unsigned* bh) {
  return XQueryBestSize(d, klass, N(drawable), w, h, bw, bh);
}
int KvXlib_XGrabPointer(Display* d, KvXlibXID w, Bool owner, unsigned mask, int pm, int km, KvXlibXID confine,
                        KvXlibXID cursor, Time t) {
  return XGrabPointer(d, N(w), owner, mask, pm, km, N(confine), N(cursor), t);
}
int KvXlib_XUngrabPointer(Display* d, Time t) { return XUngrabPointer(d, t); }
int KvXlib_XGetPointerMapping(Display* d, unsigned char* map, int n) { return XGetPointerMapping(d, map, n); }
int KvXlib_XChangePointerControl(Display* d, Bool a, Bool t, int num, int den, int thr) {
  return XChangePointerControl(d, a, t, num, den, thr);
}
char** KvXlib_XGetFontPath(Display* d, int* count) { return XGetFontPath(d, count); }
int KvXlib_XSetFontPath(Display* d, char** dirs, int count) { return XSetFontPath(d, dirs, count); }
int* KvXlib_XListDepths(Display* d, int screen, int* count) { return XListDepths(d, screen, count); }
XPixmapFormatValues* KvXlib_XListPixmapFormats(Display* d, int* count) { return XListPixmapFormats(d, count); }
XVisualInfo* Wrap_XGetVisualInfo(Display* d, long mask, XVisualInfo* templ, int* count) {
  return XGetVisualInfo(d, mask, templ, count);
}
// The visual list stays as Xlib returned it; there is nothing to translate at this level.
void PostprocessXGetVisualInfoResult(XVisualInfo*, int) {}

// Takes ownership of data, which must come from the malloc family because it ends in free. The
// colormap in it is already a native Xlib identifier, so no conversion through N is needed.
void KvXlib_XInstallColormapTimerProc(void* data) {
  auto* rec = static_cast<KvXlibInstallColormapTimerData*>(data);
  if (!rec) return;
  // The record is read here for the last time and must be freed only afterwards; the same record
  // cannot serve a second timer.
  XInstallColormap(rec->display, rec->colormap);
  free(rec);
}

// Tries two directions: up from the window to a screen window, then up from each screen window to
// the given window. The three outputs are written on each path without a null check. When neither
// walk succeeds, the coordinates come back unchanged with KvXlib_None.
void KvXlib_ConvertCoordinatesToScreenWindow(KvXlibXID window, int x, int y, KvXlibXID* screen_window, int* ox,
                                             int* oy) {
  // From a descendant: walk up, adding offsets, until a screen window.
  int ax = x, ay = y;
  // The walk ends when IsType rejects the parent, which is how it stops above the topmost window.
  for (KvXlibXID w = window; IsType(w, KvXlibXIDType_Window); w = w->u.window.parent) {
    // Tested before the offsets are added, so the screen window's own position does not count. For
    // a child at (10,20) directly inside it, the point (3,4) becomes (13,24).
    if (w->u.window.kind == KvXlibWindowKind_Screen) {
      *screen_window = w;
      *ox = ax;
      *oy = ay;
      return;
    }
    ax += w->u.window.x;
    ay += w->u.window.y;
  }
  // From an ancestor (such as a root window): walk up from each screen window.
  for (int s = 0; s < KvXlib_GetNumOfScreens(); ++s) {
    KvXlibXID sw = KvXlib_GetScreenWindow(s);
    if (!IsType(sw, KvXlibXIDType_Window)) continue;
    // Reached only for a window whose kind is not KvXlibWindowKind_Screen, since the first loop
    // returns at once for that kind.
    if (sw == window) {
      *screen_window = sw;
      *ox = x;
      *oy = y;
      return;
    }
    // Each screen starts again from the caller's point, because the walk below changes its copy.
    int cx = x, cy = y;
    // Going down the tree means subtracting, and here the screen window's own offset does count.
    // With a screen window at (5,25) in a frame at (100,50) in the root, root point (500,300)
    // becomes (495,275) and then (395,225).
    for (KvXlibXID w = sw; IsType(w, KvXlibXIDType_Window); w = w->u.window.parent) {
      cx -= w->u.window.x;
      cy -= w->u.window.y;
      // The parent is compared after the child's offset is subtracted, as that offset is relative
      // to this parent. The lowest-numbered screen below the window wins; the point is not
      // compared with the window's size, so results can be negative or beyond its edges.
      if (w->u.window.parent == window) {
        *screen_window = sw;
        *ox = cx;
        *oy = cy;
        return;
      }
    }
  }
  *screen_window = KvXlib_None;
  *ox = x;
  *oy = y;
}
