// Helpers of the widget kit tests: a test Xvfb with a widget tree on it, a real pointer
// driven by xdotool, event pumping until a condition holds, and pixels read back.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Rec/caprec/KSWidget.h"
#include "support/TestSupport.h"

namespace widget_test {

inline int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

using krel_test::Xdotool;

// Hands every event to handle until done() holds or timeoutMs passed; returns done().
inline bool PumpUntil(Display* display, const std::function<void(XEvent*)>& handle,
                      const std::function<bool()>& done, int timeoutMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  XFlush(display);
  while (!done()) {
    if (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      handle(&event);
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd = {ConnectionNumber(display), POLLIN, 0};
    poll(&pfd, 1, int(std::min<long>(left.count(), 100)));
  }
  return true;
}

// The pixel values of a window's contents, row by row.
inline std::vector<unsigned long> ReadPixels(Display* display, Drawable d, int width, int height) {
  XSync(display, False);
  std::vector<unsigned long> pixels;
  XImage* image = XGetImage(display, d, 0, 0, width, height, AllPlanes, ZPixmap);
  if (!image) return pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels.push_back(XGetPixel(image, x, y));
  XDestroyImage(image);
  return pixels;
}

// A test Xvfb (screen 0 1024 × 768 × 24, plus the given extra screens) with a client
// connection and a screen widget on the root of screen 0.
class WidgetDisplay {
 public:
  explicit WidgetDisplay(const std::vector<std::string>& extra = {}) : fXvfb("1024x768x24", extra) {
    fDisplay = XOpenDisplay(fXvfb.display().c_str());
    if (!fDisplay) throw std::runtime_error("no display");
    XSetErrorHandler(IgnoreXErrors);
  }
  ~WidgetDisplay() { XCloseDisplay(fDisplay); }

  // A screen widget on a screen's root, created; secondWindow as the mirror parent.
  kestrel::Ptr<kestrel::KSScreenWidget> Screen(int screen = 0, Window secondWindow = 0) {
    kestrel::Ptr<kestrel::KSScreenWidget> widget =
        new kestrel::KSScreenWidget(fDisplay, RootWindow(fDisplay, screen), secondWindow);
    widget->Create(nullptr);
    return widget;
  }

  // Runs xdotool and hands the events to the widget until one of type `until` (for
  // button events: of button 1) arrived; false when xdotool failed or it did not come.
  bool Drive(kestrel::KSWidget* widget, const std::vector<std::string>& args, int until = ButtonRelease) {
    if (Xdotool(name(), args) != 0) return false;
    bool seen = false;
    return PumpUntil(
        fDisplay,
        [&](XEvent* e) {
          widget->ProcessEvent(e);
          const bool button = e->type == ButtonPress || e->type == ButtonRelease;
          if (e->type == until && (!button || e->xbutton.button == Button1)) seen = true;
        },
        [&] { return seen; });
  }

  Display* display() const { return fDisplay; }
  const std::string& name() const { return fXvfb.display(); }

 private:
  krel_test::Xvfb fXvfb;
  Display* fDisplay = nullptr;
};

// Geometry of a window as the server has it.
struct Geometry {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};
inline Geometry GetGeometry(Display* display, Window w) {
  Geometry g;
  Window root;
  unsigned border, depth;
  XGetGeometry(display, w, &root, &g.x, &g.y, &g.width, &g.height, &border, &depth);
  return g;
}
inline std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.x << "," << g.y << " " << g.width << "x" << g.height;
}

}  // namespace widget_test
