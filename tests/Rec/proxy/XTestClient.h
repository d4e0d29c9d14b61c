// Small Xlib helpers the proxy tests share: a connection closed with its
// scope and the children of a window (polling until something holds comes
// from TestSupport.h).
#pragma once

#include <string>
#include <vector>

#include "support/TestSupport.h"

#include <X11/Xlib.h>

namespace krel_test {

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

}  // namespace krel_test
