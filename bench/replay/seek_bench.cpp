// seek_bench [--runs N] [--span S] [--pipelined] RECORDING_DIR
//
// Loads the recording on $DISPLAY as the GUI does and then jumps, in turn, to S seconds
// (5) after its begin and to S seconds before its end, N times each (5). A jump is timed
// from its start until the server has drawn the picture of the target. Prints every jump
// and then the median of each side and of their ratio, pair by pair.
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "Play/engine/KvPlayControl.h"
#include "bench/PlayerBenchHost.h"
#include "base/KvSyscall.h"
#include "recfile/KvL3.h"

using KTime = kestrel::Time;

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Seconds that one jump takes until its picture is on the server.
double TimedJump(Display* display, KTime target, double at) {
  KvError err = nullptr;
  auto start = std::chrono::steady_clock::now();
  KvPlayCtrl_JumpToTime(target, &err);
  XSync(display, False);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (err) fprintf(stderr, "seek_bench: the jump to %.3f s reported an error\n", at);
  KvError_Release(&err);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  double span = 5;
  bool pipelined = false;
  const char* recording = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--runs") && i + 1 < argc) runs = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--span") && i + 1 < argc) span = atof(argv[++i]);
    else if (!strcmp(argv[i], "--pipelined")) pipelined = true;
    else recording = argv[i];
  }
  if (!recording || runs < 1 || span <= 0) {
    fprintf(stderr, "usage: seek_bench [--runs N] [--span S] [--pipelined] RECORDING_DIR\n");
    return 2;
  }
  Display* display = krel_bench::StartPlayer("seek_bench");
  if (!display) return 1;
  KvError err = nullptr;
  KvPlayConfig.pipelined = pipelined;
  KTime begin, end;
  KvPlayCtrl_Load(recording, KTime(), KTime(), &begin, &end, true, &err);
  if (err || !KvPlayCtrl_Active() || begin.IsNull() || end.IsNull()) {
    fprintf(stderr, "seek_bench: %s is no recording directory that loads\n", recording);
    return 1;
  }
  const double length = (end - begin).AsSecsDouble();
  if (length < 2 * span) {
    fprintf(stderr, "seek_bench: the recording is %.1f s long, shorter than twice the span\n", length);
    return 1;
  }
  const KTime first = begin + kestrel::TimeDiff::SecsDouble(span);
  const KTime last = end - kestrel::TimeDiff::SecsDouble(span);
  printf("recording seconds %.3f, jumps to %.1f s and %.1f s\n", length, span, length - span);
  std::vector<double> firsts, lasts, ratios;
  for (int r = 0; r < runs; ++r) {
    double a = TimedJump(display, first, span);
    double b = TimedJump(display, last, length - span);
    firsts.push_back(a);
    lasts.push_back(b);
    ratios.push_back(a > 0 ? b / a : 0);
    printf("run %d: first %.3f s, last %.3f s\n", r + 1, a, b);
  }
  printf("median first %.3f s\nmedian last %.3f s\nmedian ratio last/first %.2f\n", Median(firsts), Median(lasts),
         Median(ratios));
  KvPlayCtrl_Finish(&err);
  KvPlayCtrl_Shutdown(&err);
  XCloseDisplay(display);
  return 0;
}
