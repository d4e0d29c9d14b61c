// What MIT-SHM clients draw in the tests: a table of images put from shared
// segments into one window (whole images, whole rows, rectangles inside, a bitmap
// that starts at an odd bit, an image of planes), each beside the same pixels put
// with a plain PutImage, so that the two halves of the window must look alike; and
// a GTK3 editor (cairo draws through MIT-SHM) showing a file of text.
#pragma once

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include "Rec/proxy/XTestClient.h"
#include "support/TestSupport.h"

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
    EXPECT_TRUE(WaitFor([&] {
      XEvent ev;
      while (XCheckTypedEvent(fDpy, event, &ev)) ++completions;
      return completions >= int(ShmPuts().size());
    })) << "a completion event for each of the " << ShmPuts().size() << " shared puts; " << completions
        << " came";
    return completions;
  }

 private:
  Display* fDpy;
  Window fWindow;
  GC fGC;
};

// The real server shows the whole table: its last request, the plain put of the
// last row, has arrived there. Asked through the proxy, whose GetImage goes to
// the real server after every request before it.
inline bool ShmSceneShown(Display* dpy, Window window) {
  const ShmPut& last = ShmPuts().back();
  XImage* img = XGetImage(dpy, window, last.x + kShmPlainOffset, last.y, 1, 1, AllPlanes, ZPixmap);
  bool shown = img && (XGetPixel(img, 0, 0) & 0xffffff) == ShmPatternPixel(last, last.srcX, last.srcY);
  if (img) XDestroyImage(img);
  return shown;
}

// mousepad showing lines of M's (forty unless said), with its own home, no session
// bus, no accessibility bus and nothing that blinks or fades: nothing of the
// machine's desktop takes part, and its picture holds still once drawn.
class Gtk3Editor {
 public:
  Gtk3Editor(const std::string& dir, const std::string& display, int lines = 40) {
    std::string text;
    for (int i = 1; i <= lines; ++i) text += "MMMMMMMMMMMMMMMMMMMM line " + std::to_string(i) + "\n";
    WriteFile(dir + "/text.txt", text);
    Run({"mkdir", "-p", dir + "/config/gtk-3.0"});
    WriteFile(dir + "/config/gtk-3.0/settings.ini", "[Settings]\ngtk-cursor-blink = false\ngtk-enable-animations = false\n");
    fProgram = std::make_unique<BackgroundProgram>(
        std::vector<std::string>{"mousepad", "--disable-server", dir + "/text.txt"}, display,
        std::vector<std::string>{"HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config", "XDG_DATA_HOME=" + dir + "/data",
                                 "XDG_CACHE_HOME=" + dir + "/cache", "XDG_RUNTIME_DIR=" + dir,
                                 "DBUS_SESSION_BUS_ADDRESS=disabled:", "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory",
                                 "GTK_OVERLAY_SCROLLING=0"});
  }
  static bool Installed() { return Run({"sh", "-c", "command -v mousepad"}) == 0; }

  // Whether its top-level window on the proxy (display proxy) shows the text on the
  // real server (display real): thousands of dark pixels on light paper. A window
  // of only its background has none, one not painted yet shows the black root.
  // counts gets the dark and light pixels of the top-left 400x300.
  static bool ShowsText(Display* proxy, Display* real, std::pair<int, int>* counts) {
    for (Window w : Children(proxy, DefaultRootWindow(proxy))) {
      XWindowAttributes a;
      Window child;
      int x, y;
      if (!XGetWindowAttributes(proxy, w, &a) || a.map_state != IsViewable || a.width < 400 || a.height < 300)
        continue;
      XTranslateCoordinates(proxy, w, a.root, 0, 0, &x, &y, &child);
      RealArea area = ProxyScreenOnRealServer(real);
      XImage* img = XGetImage(real, DefaultRootWindow(real), area.x + x, area.y + y, 400, 300, AllPlanes, ZPixmap);
      if (!img) return false;
      *counts = {0, 0};
      for (int py = 0; py < img->height; ++py)
        for (int px = 0; px < img->width; ++px) {
          unsigned long v = XGetPixel(img, px, py), sum = (v >> 16 & 0xff) + (v >> 8 & 0xff) + (v & 0xff);
          counts->first += sum < 3 * 80;
          counts->second += sum > 3 * 200;
        }
      XDestroyImage(img);
      return counts->first > 3000 && counts->second > 400 * 300 / 2;
    }
    return false;
  }

 private:
  std::unique_ptr<BackgroundProgram> fProgram;
};

}  // namespace krel_test
