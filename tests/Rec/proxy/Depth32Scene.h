// What a popup menu of GTK3 or Qt is to the X server without a compositing manager: an
// override-redirect window of a 32-bit TrueColor visual, drawn with a background, a
// filled rectangle, a plain image, a copy from a pixmap and an image from a shared
// segment (cairo's way),
// every pixel opaque. The real server shows its colour channels.
#pragma once

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <string>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include "Rec/proxy/XTestClient.h"
#include "support/TestSupport.h"

namespace krel_test {

// The scene's extent from the screen's top left corner.
constexpr int kDepth32SceneWidth = 300, kDepth32SceneHeight = 250;

class Depth32Scene {
 public:
  // Draws on dpy; ok() is false when the display offers no 32-bit visual.
  explicit Depth32Scene(Display* dpy) : fDpy(dpy) {
    XVisualInfo vi;
    if (!XMatchVisualInfo(dpy, DefaultScreen(dpy), 32, TrueColor, &vi)) return;
    XSetWindowAttributes a = {};
    a.colormap = XCreateColormap(dpy, DefaultRootWindow(dpy), vi.visual, AllocNone);
    a.background_pixel = 0xff00c000;
    a.border_pixel = 0;
    a.override_redirect = True;
    Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), 20, 30, 200, 150, 0, 32, InputOutput, vi.visual,
                             CWColormap | CWBackPixel | CWBorderPixel | CWOverrideRedirect, &a);
    XMapWindow(dpy, w);
    GC gc = XCreateGC(dpy, w, 0, nullptr);
    XSetForeground(dpy, gc, 0xffd00000);
    XFillRectangle(dpy, w, gc, 10, 10, 60, 40);
    XImage* image = XCreateImage(dpy, vi.visual, 32, ZPixmap, 0, nullptr, 50, 30, 32, 0);
    image->data = static_cast<char*>(malloc(image->bytes_per_line * image->height));
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 50; ++x) XPutPixel(image, x, y, 0xff0000e0 | (x * 4) << 8);
    XPutImage(dpy, w, gc, image, 0, 0, 100, 80, 50, 30);
    XDestroyImage(image);
    // Drawn off screen and copied in, as a toolkit's double buffer is.
    Pixmap buffer = XCreatePixmap(dpy, w, 60, 40, 32);
    XSetForeground(dpy, gc, 0xff8040c0);
    XFillRectangle(dpy, buffer, gc, 0, 0, 60, 40);
    XCopyArea(dpy, buffer, w, gc, 0, 0, 60, 40, 130, 10);
    XFreePixmap(dpy, buffer);
    XImage* shared = XShmCreateImage(dpy, vi.visual, 32, ZPixmap, nullptr, &fInfo, 40, 30);
    if (!shared) return;
    fInfo.shmid = shmget(IPC_PRIVATE, shared->bytes_per_line * shared->height, IPC_CREAT | 0600);
    if (fInfo.shmid < 0) return;
    fInfo.shmaddr = shared->data = static_cast<char*>(shmat(fInfo.shmid, nullptr, 0));
    shmctl(fInfo.shmid, IPC_RMID, nullptr);
    if (!XShmAttach(dpy, &fInfo)) return;
    fAttached = true;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) XPutPixel(shared, x, y, 0xffe0e000 | (y * 8));
    XShmPutImage(dpy, w, gc, shared, 0, 0, 10, 100, 40, 30, False);
    XFreeGC(dpy, gc);
    XSync(dpy, False);
    shared->data = nullptr;
    XDestroyImage(shared);
    fOk = true;
  }
  ~Depth32Scene() {
    if (!fAttached) return;
    XShmDetach(fDpy, &fInfo);
    XSync(fDpy, False);
    shmdt(fInfo.shmaddr);
  }
  Depth32Scene(const Depth32Scene&) = delete;
  Depth32Scene& operator=(const Depth32Scene&) = delete;
  bool ok() const { return fOk; }

 private:
  Display* fDpy;
  XShmSegmentInfo fInfo = {};
  bool fAttached = false, fOk = false;
};

// The scene's area of drawable d from (x, y) as RGB bytes, row by row; empty when it
// cannot be read.
inline std::string Depth32SceneRGB(Display* d, Drawable drawable, int x, int y) {
  XImage* i = XGetImage(d, drawable, x, y, kDepth32SceneWidth, kDepth32SceneHeight, AllPlanes, ZPixmap);
  std::string rgb;
  for (int row = 0; i && row < kDepth32SceneHeight; ++row)
    for (int col = 0; col < kDepth32SceneWidth; ++col) {
      unsigned long p = XGetPixel(i, col, row);
      rgb += {char(p >> 16), char(p >> 8), char(p)};
    }
  if (i) XDestroyImage(i);
  return rgb;
}

// The RGB bytes show the whole scene: background, rectangle, copy and both images.
inline bool Depth32SceneShown(const std::string& rgb) {
  if (rgb.size() != size_t(kDepth32SceneWidth) * kDepth32SceneHeight * 3) return false;
  auto at = [&](int x, int y) { return rgb.substr((size_t(y) * kDepth32SceneWidth + x) * 3, 3); };
  return at(50, 100) == std::string("\x00\xc0\x00", 3) && at(50, 50) == std::string("\xd0\x00\x00", 3) &&
         at(120, 110) == std::string("\x00\x00\xe0", 3) && at(30, 130) == std::string("\xe0\xe0\x00", 3) &&
         at(170, 60) == std::string("\x80\x40\xc0", 3);
}

}  // namespace krel_test
