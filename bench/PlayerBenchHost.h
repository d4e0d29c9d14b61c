// What the player's benchmark hosts share: screen windows as top-level windows of the
// real screen of their number, and the host loop that steps a loaded replay to its end.
#ifndef KREL_BENCH_PLAYERBENCHHOST_H
#define KREL_BENCH_PLAYERBENCHHOST_H

#include <unistd.h>

#include <algorithm>

#include "Play/engine/KvPlayControl.h"

namespace krel_bench {

inline Window CreateScreenWindow(int screen, unsigned width, unsigned height, int depth,
                                 unsigned window_class, Visual* visual, unsigned long mask,
                                 XSetWindowAttributes* attributes, int* real_screen, KvError*) {
  *real_screen = screen % ScreenCount(KvPlayDisplay);
  return XCreateWindow(KvPlayDisplay, RootWindow(KvPlayDisplay, *real_screen), 0, 0, width, height, 0, depth,
                       window_class, visual, mask, attributes);
}

// Steps the replay until it has finished, sleeping what each step suggests (at least
// min_wait_us).
inline void ReplayToTheEnd(int64_t min_wait_us) {
  KvError err = nullptr;
  for (;;) {
    int wait = 0, finished = 0;
    kestrel::TimeDiff delay;
    KvPlayOneStep(&wait, &delay, &finished, &err);
    KvError_Release(&err);
    if (finished) return;
    if (wait) usleep(std::max<int64_t>(min_wait_us, delay.fSec * 1000000ll + delay.fUSec));
  }
}

}  // namespace krel_bench

#endif
