#include "Play/KSExporter/KSExporter_Progress.h"

#include <cmath>
#include <cstdio>

#include "Play/KSExporter/KSExporter_Config.h"

namespace kestrel {

namespace {

uint64_t gTotalFrames = 0;
uint64_t gTotalPlayMs = 0;
bool gProgressShown = false;

// "HH:MM:SS.mmm" of a number of milliseconds.
void Clock(uint64_t ms, char (&text)[32]) {
  snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", static_cast<unsigned>(ms / 1000 / 3600),
           static_cast<unsigned>(ms / 1000 / 60 % 60), static_cast<unsigned>(ms / 1000 % 60),
           static_cast<unsigned>(ms % 1000));
}

}  // namespace

void KSExporter_SetProgressTotal(double recordingSeconds) {
  const double playSeconds = recordingSeconds / cfg_speedFactor;
  // Frames are taken at every instant from the start up to the end, both included.
  gTotalFrames = static_cast<uint64_t>(std::floor(playSeconds * cfg_captureFramesPerSecond + 1e-6)) + 1;
  gTotalPlayMs = static_cast<uint64_t>(std::llround(playSeconds * 1000.0));
}

void KSExporter_PrintProgress(unsigned long long n) {
  const double F = cfg_captureFramesPerSecond;
  const uint64_t playMs = static_cast<uint64_t>(static_cast<double>(n) * 1000.0 / F);
  const uint64_t recMs = static_cast<uint64_t>(static_cast<double>(n) * 1000.0 / (F / cfg_speedFactor));
  char play[32], rec[32], total[32];
  Clock(playMs, play);
  Clock(recMs, rec);
  Clock(gTotalPlayMs, total);
  fprintf(stderr, "frame = %u, playtime=%s, rectime= %s of %llu frames, %s             \r",
          static_cast<unsigned>(n), play, rec, static_cast<unsigned long long>(gTotalFrames), total);
  gProgressShown = true;
}

void KSExporter_PrintWritten(const char* path, bool part) {
  // After the progress line's carriage return, on a line of its own.
  fprintf(stderr, "%sksexporter: %s written to \"%s\"\n", gProgressShown ? "\n" : "",
          part ? "the part of the video is" : "the video is", path);
}

}  // namespace kestrel
