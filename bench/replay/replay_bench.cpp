// replay_bench [--realtime] [--fps N] [--picture-dir D] [--frames-dir D] [--no-shm]
//              [--cursor-redraw-delay MS] RECORDING_DIR
//
// Replays the whole recording on $DISPLAY: by default in frame-capture mode at N frames
// per second (10) with an empty frame callback, as fast as possible; with --realtime
// with the recorded timing. At the end it writes the picture of each screen window into
// D (screen<n>.ppm, its pixels as XGetImage hands them out, through the window's
// colormap on a visual without colour masks) and prints the recording
// seconds, the wall seconds and their ratio. With --frames-dir it writes the same pictures
// at every captured frame (frame<number>.screen<n>.ppm), to compare two replays frame by
// frame. --no-shm puts every image through the X connection, as a display on another
// machine has it. --cursor-redraw-delay is the wait before a soft cursor hidden by a
// drawing is drawn again under load (the configuration's play.highLoadCursorRedrawDelay,
// 30 ms). A recording file found cut or damaged is named on standard error, with exit
// code 3.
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
#include "Play/xobjects/KvPlayShmPut.h"
#include "Play/xobjects/KvPlayXID.h"
#include "base/KvSyscall.h"
#include "recfile/KvL3.h"

using KTime = kestrel::Time;

namespace {

void NoFrame(uint64_t, uint64_t, KTime, void*, KvError*) {}

// One colour channel of a TrueColor or DirectColor pixel, scaled to 8 bits (the mask is
// not empty).
unsigned char Channel(unsigned long pixel, unsigned long mask) {
  const int shift = __builtin_ctzl(mask);
  const unsigned long max = mask >> shift;
  return (unsigned char)(((pixel & mask) >> shift) * 255 / max);
}

// The window's pixels as a PPM file. Not through xwd: with windows of several colormaps
// (a GTK program's private TrueColor colormap) xwd reads regions through the colormaps
// and writes black where the server holds the picture. A visual without colour masks
// (PseudoColor, GrayScale, StaticColor) has its pixels' colours in the window's colormap.
void WritePicture(const std::string& dir, const std::string& prefix, int screen, Window window) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(KvPlayDisplay, window, &a)) return;
  XImage* image = XGetImage(KvPlayDisplay, window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  if (!image) {
    fprintf(stderr, "the picture of screen %d could not be read\n", screen);
    return;
  }
  const bool masked = image->red_mask && image->green_mask && image->blue_mask;
  std::vector<XColor> cells;
  if (!masked && image->depth <= 12 && a.colormap != None) {
    cells.resize(size_t{1} << image->depth);
    for (size_t i = 0; i < cells.size(); ++i) cells[i].pixel = i;
    XQueryColors(KvPlayDisplay, a.colormap, cells.data(), int(cells.size()));
  }
  const std::string path = dir + "/" + prefix + "screen" + std::to_string(screen) + ".ppm";
  FILE* f = fopen(path.c_str(), "wb");
  if (f) {
    fprintf(f, "P6\n%d %d\n255\n", a.width, a.height);
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        unsigned char rgb[3] = {0, 0, 0};
        if (masked) {
          rgb[0] = Channel(p, image->red_mask);
          rgb[1] = Channel(p, image->green_mask);
          rgb[2] = Channel(p, image->blue_mask);
        } else if (p < cells.size()) {
          rgb[0] = (unsigned char)(cells[p].red >> 8);
          rgb[1] = (unsigned char)(cells[p].green >> 8);
          rgb[2] = (unsigned char)(cells[p].blue >> 8);
        }
        fwrite(rgb, 1, 3, f);
      }
  }
  if (!f || fclose(f) != 0) fprintf(stderr, "%s could not be written\n", path.c_str());
  XDestroyImage(image);
}

// The pictures of every screen window, into dir with the file names' prefix.
void WritePictures(const std::string& dir, const std::string& prefix) {
  KvError err = nullptr;
  for (int s = 0; s < kestrel::KvPlayXID_GetScreenTableCount(); ++s)
    if (uint32_t w = kestrel::KvPlayXID_GetScreenWindowOfScreenNum(s, &err))
      WritePicture(dir, prefix, s, kestrel::KvPlayXID_GetXID(w, &err));
  KvError_Release(&err);
}

// The frame callback of --frames-dir: the pictures as they are at the frame's time.
void PictureFrame(uint64_t frame, uint64_t, KTime, void* dir, KvError*) {
  WritePictures(*static_cast<const std::string*>(dir), "frame" + std::to_string(frame) + ".");
}

const char kUsage[] =
    "usage: replay_bench [--realtime] [--fps N] [--picture-dir D] [--frames-dir D] [--no-shm]\n"
    "                    [--cursor-redraw-delay MS] RECORDING_DIR\n";

// Says what is wrong with the command line and how it goes; the exit code of a usage error.
int UsageError(const std::string& what) {
  fprintf(stderr, "replay_bench: %s\n%s", what.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool realtime = false;
  double fps = 10;
  std::string picture_dir, frames_dir;
  bool shm = true;
  double cursor_delay_ms = -1;
  const char* recording = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool valued =
        arg == "--fps" || arg == "--picture-dir" || arg == "--frames-dir" || arg == "--cursor-redraw-delay";
    if (valued && i + 1 >= argc) return UsageError(arg + " needs a value");
    if (arg == "--help" || arg == "-h") {
      fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--realtime") {
      realtime = true;
    } else if (arg == "--fps") {
      char* end = nullptr;
      fps = strtod(argv[++i], &end);
      if (end == argv[i] || *end || !(fps > 0)) return UsageError(std::string("--fps takes a positive number, not ") + argv[i]);
    } else if (arg == "--picture-dir") {
      picture_dir = argv[++i];
    } else if (arg == "--frames-dir") {
      frames_dir = argv[++i];
    } else if (arg == "--no-shm") {
      shm = false;
    } else if (arg == "--cursor-redraw-delay") {
      char* end = nullptr;
      cursor_delay_ms = strtod(argv[++i], &end);
      if (end == argv[i] || *end || !(cursor_delay_ms >= 0))
        return UsageError(std::string("--cursor-redraw-delay takes milliseconds, not ") + argv[i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option " + arg);
    } else if (recording) {
      return UsageError(std::string("one recording only, not ") + recording + " and " + arg);
    } else {
      recording = argv[i];
    }
  }
  if (!recording) return UsageError("no recording given");
  if (realtime && !frames_dir.empty()) return UsageError("--frames-dir captures frames, which --realtime does not");
  kestrel::KvPlayShmPut_SetEnabled(shm);
  Display* display = krel_bench::StartPlayer("replay_bench");
  if (!display) return 1;
  if (cursor_delay_ms >= 0) KvPlayConfig.highLoadCursorRedrawDelay = kestrel::TimeDiff::SecsDouble(cursor_delay_ms / 1000);
  KvError err = nullptr;
  KTime begin, end;
  KvPlayCtrl_Load(recording, KTime(), KTime(), &begin, &end, true, &err);
  if (err || !KvPlayCtrl_Active()) {
    fprintf(stderr, "replay_bench: %s is no recording that loads\n", recording);
    return 1;
  }
  if (!realtime)
    KvPlayCtrl_FrameCaptureMode(fps, 0, 0, 0, 0, nullptr, frames_dir.empty() ? NoFrame : PictureFrame, nullptr,
                                nullptr, nullptr, nullptr, &frames_dir, &err);
  KTime start = KTime::Now_10msecFastThreadSafe();
  KvPlayCtrl_Resume(&err);
  krel_bench::ReplayToTheEnd(5000);
  XSync(display, False);
  double wall = (KTime::Now_10msecFastThreadSafe() - start).AsSecsDouble();
  double rec = KvPlayCtrl_GetLength().AsSecsDouble();
  if (!picture_dir.empty()) WritePictures(picture_dir, "");
  printf("recording seconds %.3f\nwall seconds %.3f\nratio %.1f\n", rec, wall, wall > 0 ? rec / wall : 0.0);
  printf("shared-memory puts %lu\nring waits %lu\n", kestrel::KvPlayShmPut_SharedPuts(), kestrel::KvPlayShmPut_RingWaits());
  // A damaged recording replays what could be read: its figures are not the recording's.
  const std::vector<std::string> damaged = KvPlayCtrl_DamagedFiles();
  for (const std::string& file : damaged)
    fprintf(stderr, "replay_bench: the recording file %s; the replay holds what could be read\n", file.c_str());
  KvPlayCtrl_Finish(&err);
  KvPlayCtrl_Shutdown(&err);
  XCloseDisplay(display);
  return damaged.empty() ? 0 : 3;
}
