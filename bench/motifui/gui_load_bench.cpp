// gui_load_bench RECORDING_DIR [GUI OPTION...]
//
// Starts the GUI inside this program on $DISPLAY (dialog not shown), then
//   1. loads the recording completely with KvPlayCtrl_Load (the engine alone) and
//      aborts it again, three times, keeping the fastest;
//   2. loads it as krel-gui's auto-load does (sliced work procedures) until "File
//      selected", three times, while a second connection sends a client message (a
//      stand-in for a click) to the dialog every 20 ms; each message's wait from send
//      to dispatch is its answer time.
// Both loads end when the X server has drawn what they sent (XSync). Prints both load
// times, their ratio and the longest and median answer times, and beside each load time
// the CPU time this program spent on it: on a busy machine the wall times also hold the
// waits for the X server, which the CPU times leave out.
// Targets: GUI load within 10 % of the engine's; every answer within 100 ms.
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Play/MotifUI/Brant.h"
#include "Play/MotifUI/BrantControl.h"
#include "Play/MotifUI/BrantDialog.h"
#include "Play/MotifUI/BrantDialogs.h"
#include "Play/engine/KvPlayControl.h"
#include "Play/xobjects/KvPlayEngine.h"
#include "base/KrelXtConfig.h"

using Clock = std::chrono::steady_clock;
using namespace kestrel;

namespace {

std::vector<double> gAnswers;
Atom gPing;
// Only clicks answered while the GUI loads count.
bool gMeasuring = false;

double Since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// User and system time of this process in milliseconds.
double CpuMs() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

void PumpOnce() {
  XtInputMask m = XtAppPending(app_context);
  if (m & XtIMXEvent) {
    XEvent e;
    XtAppNextEvent(app_context, &e);
    if (e.type == ClientMessage && e.xclient.message_type == gPing) {
      long sent = e.xclient.data.l[0] * 1000000L + e.xclient.data.l[1];
      long now = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
      if (gMeasuring) gAnswers.push_back((now - sent) / 1000.0);
      return;
    }
    Brant_DispatchEvent(&e);
  } else {
    XtAppProcessEvent(app_context, XtIMTimer | XtIMAlternateInput);
  }
}

void Heartbeat(XtPointer, XtIntervalId*) { XtAppAddTimeOut(app_context, 5, Heartbeat, nullptr); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s RECORDING_DIR [GUI OPTION...]\n", argv[0]);
    return 2;
  }
  const char* path = argv[1];
  static char a0[] = "gui_load_bench", a1[] = "-xrm", a2[] = "krel.rec.enabled: False",
              a3[] = "--dont-open-dialog";
  std::vector<char*> gargv = {a0, a1, a2, a3};
  for (int i = 2; i < argc; ++i) gargv.push_back(argv[i]);
  gargv.push_back(nullptr);
  static char* envp[] = {nullptr};
  Brant_Start(int(gargv.size()) - 1, gargv.data(), envp);
  // The engine alone loads with the GUI's way of reading.
  KvPlayConfig.pipelined = KrelXtConfig.play.pipelined;
  XtAppAddTimeOut(app_context, 5, Heartbeat, nullptr);
  gPing = XInternAtom(dialogDisplay, "KREL_BENCH_PING", False);

  double engineBest = 1e30, engineCpu = 0;
  for (int i = 0; i < 3; ++i) {
    KvError err = nullptr;
    kestrel::Time begin, end;
    auto t = Clock::now();
    double cpu = CpuMs();
    KvPlayCtrl_Load(path, kestrel::Time(), kestrel::Time(), &begin, &end, true, &err);
    // Loaded means drawn: the requests still buffered or queued at the server count.
    XSync(playbackDisplay, False);
    double ms = Since(t);
    cpu = CpuMs() - cpu;
    if (err) {
      fprintf(stderr, "engine load failed\n");
      return 1;
    }
    KvPlayCtrl_Abort(&err);
    KvError_Release(&err);
    if (ms < engineBest) engineCpu = cpu;
    engineBest = std::min(engineBest, ms);
  }

  Window target = XtWindow(BrantDialog_GetShell(BrantDialogs_GetDialogForScreen(0)));
  std::string name = DisplayString(dialogDisplay);
  double guiBest = 1e30, guiCpu = 0;
  for (int i = 0; i < 3; ++i) {
    std::atomic<bool> loading{true};
    std::thread pinger([&] {
      Display* d = XOpenDisplay(name.c_str());
      while (loading) {
        XEvent e = {};
        e.xclient.type = ClientMessage;
        e.xclient.window = target;
        e.xclient.message_type = gPing;
        e.xclient.format = 32;
        long now = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
        e.xclient.data.l[0] = now / 1000000L;
        e.xclient.data.l[1] = now % 1000000L;
        XSendEvent(d, target, False, 0, &e);
        XFlush(d);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      XCloseDisplay(d);
    });
    // Clicks of the previous round still queued are answered before this one starts.
    for (int k = 0; k < 50; ++k) PumpOnce();
    auto t = Clock::now();
    double cpu = CpuMs();
    gMeasuring = true;
    BrantControl_LoadFile(path);
    while (BrantControl_GetState() != Bc_FileSelected && Since(t) < 600000) {
      if (BrantControl_GetState() == Bc_Error) {
        fprintf(stderr, "GUI load failed: %s\n", Bc_GetMessageText(BrantControl_LastMessage()));
        loading = false;
        pinger.join();
        return 1;
      }
      PumpOnce();
    }
    XSync(playbackDisplay, False);
    double ms = Since(t);
    cpu = CpuMs() - cpu;
    gMeasuring = false;
    loading = false;
    pinger.join();
    if (ms < guiBest) guiCpu = cpu;
    guiBest = std::min(guiBest, ms);
    BrantControl_BreakButtonPressed(nullptr);  // back to Idle for the next round
    for (int k = 0; k < 50; ++k) PumpOnce();
  }
  std::sort(gAnswers.begin(), gAnswers.end());
  double median = gAnswers.empty() ? 0 : gAnswers[gAnswers.size() / 2];
  double worst = gAnswers.empty() ? 0 : gAnswers.back();
  printf("engine complete load: %.1f ms (CPU %.1f ms)\n", engineBest, engineCpu);
  printf("GUI auto-load to File selected: %.1f ms (%.1f %% of the engine's; CPU %.1f ms)\n", guiBest,
         100.0 * guiBest / engineBest, guiCpu);
  printf("clicks while loading: %zu, median answer %.1f ms, longest %.1f ms\n", gAnswers.size(), median,
         worst);
  BrantControl_Exit();
}
