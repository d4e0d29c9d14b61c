// Timing of Xlib calls for the benchmarks that compare a wrapped call with a plain one:
// the queue is flushed every 256 calls, as a busy client's buffer would be, and the
// clock stops only once the server has answered everything.
#ifndef KREL_BENCH_XCALLTIMING_H
#define KREL_BENCH_XCALLTIMING_H

#include <X11/Xlib.h>
#include <time.h>

#include <functional>

namespace krel_bench {

inline double NowSec() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// Seconds per call of `calls` calls.
inline double SecondsPerXCall(Display* d, int calls, const std::function<void(int)>& call) {
  XSync(d, False);
  double t0 = NowSec();
  for (int i = 0; i < calls; ++i) {
    call(i);
    if ((i & 255) == 255) XFlush(d);
  }
  XSync(d, False);
  return (NowSec() - t0) / calls;
}

}  // namespace krel_bench

#endif
