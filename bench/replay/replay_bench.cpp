// replay_bench [--realtime] [--fps N] [--picture-dir D] RECORDING_DIR
//
// Replays the whole recording on $DISPLAY: by default in frame-capture mode at N frames
// per second (10) with an empty frame callback, as fast as possible; with --realtime
// with the recorded timing. At the end it writes the picture of each screen window into
// D (screen<n>.ppm, its pixels as XGetImage hands them out) and prints the recording
// seconds, the wall seconds and their ratio. A recording file found cut or damaged is
// named on standard error, with exit code 3.
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Play/engine/KvPlayControl.h"
#include "bench/PlayerBenchHost.h"
#include "Play/xobjects/KvPlayScreens.h"
#include "Play/xobjects/KvPlayXID.h"
#include "base/KvSyscall.h"
#include "recfile/KvL3.h"

using KTime = kestrel::Time;

namespace {

void NoFrame(uint64_t, uint64_t, KTime, void*, KvError*) {}

// The window's pixels as a PPM file. Not through xwd: with windows of several colormaps
// (a GTK program's private TrueColor colormap) xwd reads regions through the colormaps
// and writes black where the server holds the picture.
void WritePicture(const std::string& dir, int screen, Window window) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(KvPlayDisplay, window, &a)) return;
  XImage* image = XGetImage(KvPlayDisplay, window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  if (!image) {
    fprintf(stderr, "the picture of screen %d could not be read\n", screen);
    return;
  }
  const std::string path = dir + "/screen" + std::to_string(screen) + ".ppm";
  FILE* f = fopen(path.c_str(), "wb");
  if (f) {
    fprintf(f, "P6\n%d %d\n255\n", a.width, a.height);
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        const unsigned char rgb[3] = {(unsigned char)((p & image->red_mask) >> __builtin_ctzl(image->red_mask)),
                                      (unsigned char)((p & image->green_mask) >> __builtin_ctzl(image->green_mask)),
                                      (unsigned char)((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask))};
        fwrite(rgb, 1, 3, f);
      }
  }
  if (!f || fclose(f) != 0) fprintf(stderr, "%s could not be written\n", path.c_str());
  XDestroyImage(image);
}

}  // namespace

int main(int argc, char** argv) {
  bool realtime = false;
  double fps = 10;
  std::string picture_dir;
  const char* recording = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--realtime")) realtime = true;
    else if (!strcmp(argv[i], "--fps") && i + 1 < argc) fps = atof(argv[++i]);
    else if (!strcmp(argv[i], "--picture-dir") && i + 1 < argc) picture_dir = argv[++i];
    else recording = argv[i];
  }
  if (!recording || fps <= 0) {
    fprintf(stderr, "usage: replay_bench [--realtime] [--fps N] [--picture-dir D] RECORDING_DIR\n");
    return 2;
  }
  Display* display = krel_bench::StartPlayer("replay_bench");
  if (!display) return 1;
  KvError err = nullptr;
  KTime begin, end;
  KvPlayCtrl_Load(recording, KTime(), KTime(), &begin, &end, true, &err);
  if (err || !KvPlayCtrl_Active()) {
    fprintf(stderr, "replay_bench: %s is no recording that loads\n", recording);
    return 1;
  }
  if (!realtime)
    KvPlayCtrl_FrameCaptureMode(fps, 0, 0, 0, 0, nullptr, NoFrame, nullptr, nullptr, nullptr, nullptr, nullptr, &err);
  KTime start = KTime::Now_10msecFastThreadSafe();
  KvPlayCtrl_Resume(&err);
  krel_bench::ReplayToTheEnd(5000);
  XSync(display, False);
  double wall = (KTime::Now_10msecFastThreadSafe() - start).AsSecsDouble();
  double rec = KvPlayCtrl_GetLength().AsSecsDouble();
  if (!picture_dir.empty())
    for (int s = 0; s < kestrel::KvPlayXID_GetScreenTableCount(); ++s)
      if (uint32_t w = kestrel::KvPlayXID_GetScreenWindowOfScreenNum(s, &err))
        WritePicture(picture_dir, s, kestrel::KvPlayXID_GetXID(w, &err));
  printf("recording seconds %.3f\nwall seconds %.3f\nratio %.1f\n", rec, wall, wall > 0 ? rec / wall : 0.0);
  // A damaged recording replays what could be read: its figures are not the recording's.
  const std::vector<std::string> damaged = KvPlayCtrl_DamagedFiles();
  for (const std::string& file : damaged)
    fprintf(stderr, "replay_bench: the recording file %s; the replay holds what could be read\n", file.c_str());
  KvPlayCtrl_Finish(&err);
  KvPlayCtrl_Shutdown(&err);
  XCloseDisplay(display);
  return damaged.empty() ? 0 : 3;
}
