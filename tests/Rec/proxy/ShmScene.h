// What an MIT-SHM client draws in the tests: a table of images put from shared
// segments into one window (whole images, whole rows, rectangles inside, a bitmap
// that starts at an odd bit, an image of planes), each beside the same pixels put
// with a plain PutImage, so that the two halves of the window must look alike.
#pragma once

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include "Rec/proxy/XTestClient.h"

namespace krel_test {

struct ShmPut {
  const char* name;
  int format, depth;
  unsigned totalWidth, totalHeight;  // the image in the segment
  int srcX, srcY;
  unsigned width, height;  // the part put
  int x, y;                // where the shared put lands; the plain one kPlainOffset further right
};

constexpr int kShmPlainOffset = 160;
constexpr unsigned kShmSceneWidth = 2 * kShmPlainOffset, kShmSceneHeight = 220;

inline const std::vector<ShmPut>& ShmPuts() {
  static const std::vector<ShmPut> puts = {
      {"whole image", ZPixmap, 24, 64, 48, 0, 0, 64, 48, 5, 5},
      {"whole rows from the middle", ZPixmap, 24, 64, 48, 0, 10, 64, 20, 75, 5},
      {"rectangle inside a wider image", ZPixmap, 24, 300, 48, 13, 7, 30, 25, 5, 60},
      {"bitmap starting at an odd bit", XYBitmap, 1, 100, 30, 37, 3, 40, 20, 45, 60},
      {"planes of a rectangle", XYPixmap, 24, 40, 40, 5, 6, 20, 20, 95, 60},
      {"one pixel", ZPixmap, 24, 16, 16, 7, 9, 1, 1, 125, 60},
  };
  return puts;
}

// The pixels of every image: no two neighbours alike, every channel used.
inline unsigned long ShmPatternPixel(const ShmPut& p, int x, int y) {
  if (p.depth == 1) return (x * 3 + y) % 5 < 2;
  return ((unsigned long)((x * 37) ^ (y * 11)) & 0xff) << 16 | ((x * 5 + y * 3) & 0xff) << 8 |
         ((x * y + 17) & 0xff);
}

inline void FillPattern(const ShmPut& p, XImage* img) {
  for (unsigned y = 0; y < p.totalHeight; ++y)
    for (unsigned x = 0; x < p.totalWidth; ++x) XPutPixel(img, x, y, ShmPatternPixel(p, x, y));
}

// One shared segment holding an image, detached and removed with the object.
class ShmImage {
 public:
  ShmImage(Display* dpy, const ShmPut& p) : fDpy(dpy) {
    fImage = XShmCreateImage(dpy, DefaultVisual(dpy, DefaultScreen(dpy)), p.depth, p.format,
                             nullptr, &fInfo, p.totalWidth, p.totalHeight);
    if (!fImage) return;
    size_t size = size_t(fImage->bytes_per_line) * fImage->height * (p.format == XYPixmap ? p.depth : 1);
    fInfo.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (fInfo.shmid < 0) return;
    fInfo.shmaddr = fImage->data = static_cast<char*>(shmat(fInfo.shmid, nullptr, 0));
    fInfo.readOnly = False;
    fAttached = XShmAttach(dpy, &fInfo);
    XSync(dpy, False);
    // Removed at the last detach: a failing test leaves no segment behind.
    shmctl(fInfo.shmid, IPC_RMID, nullptr);
  }
  ~ShmImage() {
    if (fAttached) XShmDetach(fDpy, &fInfo);
    XSync(fDpy, False);
    if (fImage) {
      if (fInfo.shmaddr) shmdt(fInfo.shmaddr);
      fImage->data = nullptr;
      XDestroyImage(fImage);
    }
  }
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;
  bool ok() const { return fImage && fAttached; }
  XImage* image() const { return fImage; }
  XShmSegmentInfo* info() { return &fInfo; }

 private:
  Display* fDpy;
  XImage* fImage = nullptr;
  XShmSegmentInfo fInfo = {};
  bool fAttached = false;
};

// The window of the scene (white, at (20, 20) of the default screen) with every put
// of the table drawn, the shared ones asking for their completion events.
class ShmScene {
 public:
  explicit ShmScene(Display* dpy) : fDpy(dpy) {
    int scr = DefaultScreen(dpy);
    fWindow = XCreateSimpleWindow(dpy, RootWindow(dpy, scr), 20, 20, kShmSceneWidth, kShmSceneHeight, 0, 0,
                                  WhitePixel(dpy, scr));
    XSelectInput(dpy, fWindow, ExposureMask);
    XMapWindow(dpy, fWindow);
    XEvent ev;
    XWindowEvent(dpy, fWindow, ExposureMask, &ev);
    fGC = XCreateGC(dpy, fWindow, 0, nullptr);
    XSetForeground(dpy, fGC, 0x00204080);
    XSetBackground(dpy, fGC, 0x00f0e000);
  }
  ~ShmScene() { XFreeGC(fDpy, fGC); }
  ShmScene(const ShmScene&) = delete;
  ShmScene& operator=(const ShmScene&) = delete;

  Window window() const { return fWindow; }

  // Draws the table; answers how many completion events came back (within a bound),
  // or -1 when a segment could not be made.
  int Draw() {
    int completions = 0, event = XShmGetEventBase(fDpy) + ShmCompletion;
    std::vector<std::unique_ptr<ShmImage>> segments;
    for (const ShmPut& p : ShmPuts()) {
      segments.push_back(std::make_unique<ShmImage>(fDpy, p));
      if (!segments.back()->ok()) return -1;
      FillPattern(p, segments.back()->image());
      XShmPutImage(fDpy, fWindow, fGC, segments.back()->image(), p.srcX, p.srcY, p.x, p.y, p.width, p.height,
                   True);
      XImage* plain = XCreateImage(fDpy, DefaultVisual(fDpy, DefaultScreen(fDpy)), p.depth, p.format, 0, nullptr,
                                   p.totalWidth, p.totalHeight, 32, 0);
      plain->data = static_cast<char*>(
          calloc(size_t(plain->bytes_per_line) * plain->height * (p.format == XYPixmap ? p.depth : 1), 1));
      FillPattern(p, plain);
      XPutImage(fDpy, fWindow, fGC, plain, p.srcX, p.srcY, p.x + kShmPlainOffset, p.y, p.width, p.height);
      XDestroyImage(plain);
    }
    XSync(fDpy, False);
    WaitFor([&] {
      XEvent ev;
      while (XCheckTypedEvent(fDpy, event, &ev)) ++completions;
      return completions >= int(ShmPuts().size());
    });
    return completions;
  }

 private:
  Display* fDpy;
  Window fWindow;
  GC fGC;
};

}  // namespace krel_test
