// Small Xlib helpers the proxy tests share: a connection closed with its
// scope, the children of a window, a spare keycode, the last X error, where the
// proxy's screen shows on the real server, a round trip through the proxy to the
// real server, and a connection that outlives its proxy (polling until something
// holds comes from TestSupport.h).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "support/TestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace krel_test {

// The pixels of a rectangle of a drawable, as the server hands them out.
inline std::string Pixels(Display* d, Drawable w, int x, int y, unsigned width, unsigned height) {
  XImage* image = XGetImage(d, w, x, y, width, height, AllPlanes, ZPixmap);
  if (!image) return "";
  std::string bytes(image->data, size_t(image->bytes_per_line) * image->height);
  XDestroyImage(image);
  return bytes;
}

struct XConn {
  explicit XConn(const std::string& name) : dpy(XOpenDisplay(name.c_str())) {}
  ~XConn() { Close(); }
  XConn(const XConn&) = delete;
  XConn& operator=(const XConn&) = delete;
  void Close() {
    if (dpy) XCloseDisplay(dpy);
    dpy = nullptr;
  }
  Display* dpy;
};

// The children of w, bottom-most first; empty when w is gone.
inline std::vector<Window> Children(Display* dpy, Window w) {
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  std::vector<Window> out;
  if (XQueryTree(dpy, w, &root, &parent, &children, &n))
    for (unsigned i = 0; i < n; i++) out.push_back(children[i]);
  if (children) XFree(children);
  return out;
}

// The highest keycode without keysyms, as xdotool picks one for a character on no
// key; 0 when none.
inline KeyCode SpareKeycode(Display* d) {
  int low, high, per = 0;
  XDisplayKeycodes(d, &low, &high);
  KeySym* syms = XGetKeyboardMapping(d, KeyCode(low), high - low + 1, &per);
  KeyCode spare = 0;
  for (int k = high; syms && k >= low && !spare; k--) {
    bool empty = true;
    for (int i = 0; i < per; i++) empty &= syms[(k - low) * per + i] == NoSymbol;
    if (empty) spare = KeyCode(k);
  }
  if (syms) XFree(syms);
  return spare;
}

// The code of the last X error, for tests that expect one; KeepLastXError is the
// handler that sets it.
inline int gLastXError = 0;
inline int KeepLastXError(Display*, XErrorEvent* e) {
  gLastXError = e->error_code;
  return 0;
}

// The proxy closes the connection as it ends: that must not end the test through Xlib's
// I/O error exit.
inline void OutliveTheProxy(Display* dpy) {
  XSetIOErrorHandler([](Display*) { return 0; });
  XSetIOErrorExitHandler(dpy, [](Display*, void*) {}, nullptr);
}

// Returns once the real server has carried out what the proxy did for the requests
// client sent so far, and real has read the events that caused there. The proxy sends
// its requests to the real server in its own time; but it answers a GetImage only
// with the real server's answer to a GetImage of its own, which that server gives
// after every request the proxy sent it before.
inline void SyncThroughProxy(Display* client, Display* real) {
  XImage* img = XGetImage(client, DefaultRootWindow(client), 0, 0, 1, 1, AllPlanes, ZPixmap);
  if (img) XDestroyImage(img);
  XSync(real, False);
}

struct RealArea {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
};

// Where the proxy's screen shows on the real server: the inside of its one mapped
// top-level window there, as far as it lies on the root.
inline RealArea ProxyScreenOnRealServer(Display* real) {
  RealArea a;
  for (Window w : Children(real, DefaultRootWindow(real))) {
    XWindowAttributes at;
    if (!XGetWindowAttributes(real, w, &at) || at.map_state != IsViewable) continue;
    a.x = at.x + at.border_width;
    a.y = at.y + at.border_width;
    a.width = unsigned(std::min(a.x + at.width, DisplayWidth(real, 0)) - a.x);
    a.height = unsigned(std::min(a.y + at.height, DisplayHeight(real, 0)) - a.y);
  }
  return a;
}

}  // namespace krel_test
