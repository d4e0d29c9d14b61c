// What the player's benchmark hosts share: screen windows as top-level windows of the
// real screen of their number, the player's setup on $DISPLAY, and the host loop that
// steps a loaded replay to its end.
#ifndef KREL_BENCH_PLAYERBENCHHOST_H
#define KREL_BENCH_PLAYERBENCHHOST_H

#include <stdio.h>
#include <unistd.h>

#include <algorithm>

#include "Play/engine/KvPlayControl.h"
#include "base/KvSyscall.h"
#include "recfile/KvL3.h"

namespace krel_bench {

inline Window CreateScreenWindow(int screen, unsigned width, unsigned height, int depth,
                                 unsigned window_class, Visual* visual, unsigned long mask,
                                 XSetWindowAttributes* attributes, int* real_screen, KvError*) {
  *real_screen = screen % ScreenCount(KvPlayDisplay);
  return XCreateWindow(KvPlayDisplay, RootWindow(KvPlayDisplay, *real_screen), 0, 0, width, height, 0, depth,
                       window_class, visual, mask, attributes);
}

inline int LogXError(Display* display, XErrorEvent* e) {
  char text[256];
  XGetErrorText(display, e->error_code, text, sizeof text);
  fprintf(stderr, "X error: %s (request %d.%d)\n", text, e->request_code, e->minor_code);
  return 0;
}

inline void Message(int kind, const char* text, KvError*) {
  static int shown = 0;
  if (++shown <= 20) fprintf(stderr, "player (%d): %s\n", kind, text);
}

// Opens $DISPLAY and sets the player up on it as the GUI does, with X errors and the
// first player messages on standard error; null (said there under the program's name)
// when the display cannot be opened.
inline Display* StartPlayer(const char* program) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    fprintf(stderr, "%s: cannot open $DISPLAY\n", program);
    return nullptr;
  }
  XSetErrorHandler(LogXError);
  KvError err = nullptr;
  KSUtils_Init(&err);
  // Recordings the proxy compresses go through their decompressor after the header.
  KvL3SetGlobalCallback(KvL3FrameType_StartOfCompressedData, KvPlayCtrl_StartOfCompressedDataCallback, nullptr,
                        &err);
  KvPlayUIFunctions_t table = KvPlayDefaultUIFunctions(&err);
  table.DisplayMessage = Message;
  table.CreateScreenWindow = CreateScreenWindow;
  KvPlayCtrl_Init(&table, display, &err);
  KvError_Release(&err);
  return display;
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
