// A browser's frames through a recording krel-proxy: a 1152x720 window gets
// full-window MIT-SHM puts, each under the clip of an overlay scrollbar (3x44
// pixels) whose pixels change from frame to frame, and waits for each put's
// completion as a browser does. Prints the bytes the recording holds (those of
// its motion files per frame), the proxy's CPU seconds (its writers and
// compressor included) and the wall time of the frames.
//
//   build/bench/proxy_clipped_put [frames] [krel-proxy]
// The second argument runs another build's proxy, for a comparison side by side.
#include <signal.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Rec/proxy/ProxyFixture.h"
#include "support/TestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace {

constexpr unsigned kWidth = 1152, kHeight = 720;
constexpr XRectangle kScrollbar = {kWidth - 6, 200, 3, 44};

// The bytes of the directory's files whose names start with prefix.
unsigned long long DirectoryBytes(const std::string& dir, const std::string& prefix = "") {
  unsigned long long bytes = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file() && e.path().filename().string().compare(0, prefix.size(), prefix) == 0)
      bytes += e.file_size();
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = argc > 1 ? atoi(argv[1]) : 200;
  if (argc > 2) setenv("KREL_DIR", std::filesystem::path(argv[2]).parent_path().parent_path().c_str(), 1);
  else if (!getenv("KREL_DIR")) setenv("KREL_DIR", KREL_TREE_DIR, 1);
  krel_test::TempDir tmp;
  krel_test::Xvfb real("1280x800x24");
  krel_test::WriteFile(tmp / "resources", "krel*rec.doSoundRecording: False\n");
  krel_test::Run({"xrdb", "-display", real.display(), "-merge", tmp / "resources"});
  const std::string rec = tmp / "rec";
  krel_test::Proxy proxy({"-display", real.display(), "-autostart", rec}, tmp / "proxy-err");
  if (proxy.display().empty()) {
    fprintf(stderr, "krel-proxy did not start: %s\n", proxy.errors().c_str());
    return 1;
  }
  Display* d = XOpenDisplay(proxy.display().c_str());
  if (!d || !XShmQueryExtension(d)) return 1;
  int scr = DefaultScreen(d);
  Window w = XCreateSimpleWindow(d, RootWindow(d, scr), 0, 0, kWidth, kHeight, 0, 0, WhitePixel(d, scr));
  XMapWindow(d, w);
  GC gc = XCreateGC(d, w, 0, nullptr);
  XRectangle clip = kScrollbar;
  XSetClipRectangles(d, gc, 0, 0, &clip, 1, Unsorted);
  XShmSegmentInfo info = {};
  XImage* image = XShmCreateImage(d, DefaultVisual(d, scr), 24, ZPixmap, nullptr, &info, kWidth, kHeight);
  info.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * kHeight, IPC_CREAT | 0600);
  info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  XShmAttach(d, &info);
  XSync(d, False);
  shmctl(info.shmid, IPC_RMID, nullptr);
  for (unsigned y = 0; y < kHeight; ++y)
    for (unsigned x = 0; x < kWidth; ++x) XPutPixel(image, x, y, (x * 37 ^ y * 11) & 0xffffff);

  const int completion = XShmGetEventBase(d) + ShmCompletion;
  const auto start = std::chrono::steady_clock::now();
  for (int f = 0; f < frames; ++f) {
    // The scrollbar's thumb moves; the rest of the page stays.
    for (int y = 0; y < kScrollbar.height; ++y)
      for (int x = 0; x < kScrollbar.width; ++x)
        XPutPixel(image, kScrollbar.x + x, kScrollbar.y + y, (y + f) % 44 < 10 ? 0x404040 : 0xe0e0e0);
    XShmPutImage(d, w, gc, image, 0, 0, 0, 0, kWidth, kHeight, True);
    XEvent ev;
    XIfEvent(d, &ev, [](Display*, XEvent* e, XPointer arg) -> Bool { return e->type == *(int*)arg; },
             (XPointer)&completion);
  }
  XSync(d, False);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  XShmDetach(d, &info);
  XCloseDisplay(d);
  kill(proxy.pid(), SIGTERM);
  proxy.Wait(60000);
  rusage children = {};
  getrusage(RUSAGE_CHILDREN, &children);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  unsigned long long bytes = DirectoryBytes(rec), motion = DirectoryBytes(rec, "mot.");
  printf("frames %d, %ux%u each under a %ux%u clip\n", frames, kWidth, kHeight, kScrollbar.width, kScrollbar.height);
  printf("recorded bytes %llu, motion files %llu (%.0f per frame)\n", bytes, motion, double(motion) / frames);
  printf("proxy cpu s %.2f, frames wall s %.2f (%.1f frames/s)\n",
         seconds(children.ru_utime) + seconds(children.ru_stime), wall, frames / wall);
  return 0;
}
