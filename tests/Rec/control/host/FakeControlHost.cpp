// The fake host (FakeControlHost.h): every ScribCtrlHost.h function, and the extension's
// senders the control calls, over a hand-driven clock.
#include "FakeControlHost.h"

#include <algorithm>

#include "Rec/control/ScribCtrlExt.h"
#include "Rec/control/ScribCtrlHost.h"

// The handle the host gives out for a timer, allocated in AddRelTimer. While it waits, gTimers
// holds it; while its procedure runs, it is out of the list and RunOne frees it afterwards, unless
// the procedure rescheduled it.
struct ScribCtrlHost_Timer_struct {
  // Absolute, in microseconds on the same clock as gNow.
  int64_t due;
  uint64_t order;  // timers due at once run in the order they were added
  ScribCtrlHost_TimerProc proc;
  void* data;
};

namespace krel_test::fakehost {
namespace {

constexpr int64_t kStart = 1'700'000'000'000'000;
int64_t gNow = kStart;
// Only counts up, and Reset leaves it alone: it is compared between waiting timers and has no
// meaning by itself.
uint64_t gOrder;
std::vector<ScribCtrlHost_Timer*> gTimers;
// RemoveTimer compares against this to leave the deletion of a running timer to RunOne.
ScribCtrlHost_Timer* gRunning;
bool gRunningGone;  // the running timer removed itself
std::vector<std::string> gCalls;
Display* gDisplay;

// Scans the unsorted list; null when it is empty. Of two timers due at 100 with orders 4 and 7,
// the one with order 4 comes first.
ScribCtrlHost_Timer* Earliest() {
  auto it = std::min_element(gTimers.begin(), gTimers.end(), [](auto* a, auto* b) {
    return a->due != b->due ? a->due < b->due : a->order < b->order;
  });
  return it == gTimers.end() ? nullptr : *it;
}

// The timer must be in the list, as erasing the end iterator is undefined.
void Unlink(ScribCtrlHost_Timer* t) { gTimers.erase(std::find(gTimers.begin(), gTimers.end(), t)); }

// Runs the earliest timer when it is due by `until`; false when none is.
bool RunOne(int64_t until) {
  ScribCtrlHost_Timer* t = Earliest();
  if (!t || t->due > until) return false;
  // An overdue timer, such as one rescheduled to a past time, runs at the current time: the clock
  // never goes back here.
  gNow = std::max(gNow, t->due);
  // Out of the list before the call, so that PendingTimers does not count it and RescheduleTimer
  // can put it back.
  Unlink(t);
  gRunning = t;
  gRunningGone = false;
  t->proc(t->data, t);
  gRunning = nullptr;
  // Rescheduled from its own procedure: back in the list; removed or not rescheduled: gone.
  bool listed = std::find(gTimers.begin(), gTimers.end(), t) != gTimers.end();
  // Both hold when the procedure removed its timer and then rescheduled it. The removal wins, and
  // the entry has to leave the list before the delete, or a dangling pointer would stay in it.
  if (gRunningGone && listed) Unlink(t);
  if (gRunningGone || !listed) delete t;
  return true;
}

}  // namespace

// Frees the timers still waiting, so handles kept from before a reset are no longer valid.
void Reset() {
  for (auto* t : gTimers) delete t;
  gTimers.clear();
  gNow = kStart;
  gCalls.clear();
  gDisplay = nullptr;
}

int64_t Now() { return gNow; }
int PendingTimers() { return static_cast<int>(gTimers.size()); }

// The limit is fixed before the first timer runs. With usecs 100, a timer due at +40 that adds
// itself again for 40 later runs at +40 and +80, stays pending for +120, and the result is 2. A
// procedure that keeps adding itself with no delay would keep this loop from ending.
int RunTimers(int64_t usecs) {
  int64_t until = gNow + usecs;
  int n = 0;
  while (RunOne(until)) n++;
  // The clock reaches the limit even when the last timer ran earlier; a procedure that waits in
  // ProcessHandlers may already have moved it further.
  gNow = std::max(gNow, until);
  return n;
}

const std::vector<std::string>& Calls() { return gCalls; }

}  // namespace krel_test::fakehost

using namespace krel_test::fakehost;

extern "C" {

Display* ScribCtrlHost_RealDisplay(void) { return gDisplay; }
void ScribCtrlHost_SetRealDisplay(Display* display) { gDisplay = display; }
int ScribCtrlHost_RealConnectionLost(void) { return 0; }
int ScribCtrlHost_EndRequested(void) { return 0; }
void ScribCtrlHost_IndicateConnectionLost(void) { gCalls.push_back("IndicateConnectionLost"); }
const char* ScribCtrlHost_RealDisplayName(void) { return nullptr; }
const char* ScribCtrlHost_OwnDisplayName(void) { return ":99.0"; }
const char* ScribCtrlHost_AuthorizationFile(void) { return nullptr; }

int64_t ScribCtrlHost_NowUsecs(void) { return gNow; }

// The error argument is left untouched: adding a timer never reports a failure here.
ScribCtrlHost_Timer* ScribCtrlHost_AddRelTimer(int64_t usecs, ScribCtrlHost_TimerProc proc,
                                               void* data, KvError*) {
  auto* t = new ScribCtrlHost_Timer{gNow + usecs, gOrder++, proc, data};
  gTimers.push_back(t);
  return t;
}

// Takes an absolute time, unlike AddRelTimer: 1,700,000,000 s and 250,000 us make a due time
// 250,000 us after kStart.
void ScribCtrlHost_RescheduleTimer(ScribCtrlHost_Timer* t, int64_t sec, int64_t usec) {
  t->due = sec * 1000000 + usec;
  // A new order number puts the timer behind those already waiting for the same moment.
  t->order = gOrder++;
  // A waiting timer is still listed and must not be entered twice; one rescheduled from its own
  // procedure is not and has to be added.
  if (std::find(gTimers.begin(), gTimers.end(), t) == gTimers.end()) gTimers.push_back(t);
}

void ScribCtrlHost_RemoveTimer(ScribCtrlHost_Timer* t) {
  auto it = std::find(gTimers.begin(), gTimers.end(), t);
  if (it != gTimers.end()) gTimers.erase(it);
  // Deleting the running timer here would make RunOne delete it a second time.
  if (t == gRunning)
    gRunningGone = true;  // RunOne lets go of it after its procedure
  else
    delete t;
}

// A wait outside the dispatch loop: the clock moves to the next timer and runs it, or
// on by a second when there is none.
void ScribCtrlHost_ProcessHandlers(int64_t* usecs_to_next) {
  ScribCtrlHost_Timer* t = Earliest();
  // One step a call, so a caller that loops on a condition can check it between timers. The step
  // of a second when nothing waits lets a deadline measured with NowUsecs pass.
  if (t)
    RunOne(std::max(gNow, t->due));
  else
    gNow += 1000000;
  if (usecs_to_next) *usecs_to_next = 0;
}

// Keeps neither descriptor nor procedure, so no readable event is ever delivered; tests see only
// the log entry.
int ScribCtrlHost_WatchReadable(int, ScribCtrlHost_ReadableProc, void*, KvError*) {
  gCalls.push_back("WatchReadable");
  return 1;
}

struct ScribCtrlHost_WritableWatch_struct {
  int fd;
};
// The procedure is dropped here too, but the caller gets an allocated handle that
// RemoveWritableWatch frees.
ScribCtrlHost_WritableWatch* ScribCtrlHost_WatchWritable(int fd, ScribCtrlHost_WritableProc, void*,
                                                         KvError*) {
  gCalls.push_back("WatchWritable");
  return new ScribCtrlHost_WritableWatch{fd};
}
void ScribCtrlHost_RemoveWritableWatch(ScribCtrlHost_WritableWatch* watch) { delete watch; }

int ScribCtrlHost_NumScreens(void) { return 1; }
struct KvXlibXID_struct* ScribCtrlHost_DefaultWindowOfScreen(int) { return nullptr; }
struct KvXlibXID_struct* ScribCtrlHost_WindowOfClientWindowID(void*, uint32_t) { return nullptr; }
struct KvXlibXID_struct* ScribCtrlHost_WindowOfProxyWindow(void*) { return nullptr; }
void ScribCtrlHost_WriteRawReply(void*, int, void*) { gCalls.push_back("WriteRawReply"); }
void ScribCtrlHost_InstallColormapsDirectly(void) {}

void ScribCtrlHost_ReadConfiguration(Display*) {}
int ScribCtrlHost_NativeScreenResolution(unsigned, int*, int*) { return 0; }
int ScribCtrlHost_SoundApi(void) { return -1; }
int ScribCtrlHost_SyncKeyboardConfig(void) { return 0; }
int ScribCtrlHost_RealCoreKeyboardId(void) { return 0; }

void ScribCtrlHost_SoundRecInit(KvError*) { gCalls.push_back("SoundRecInit"); }
struct KSSoundRec_RecProcessCommConfig_struct* ScribCtrlHost_SoundRecTransport(void) {
  return nullptr;
}
// The logged name is shorter than the function's, and tests have to compare with the logged one.
void ScribCtrlHost_SoundRecIndicateShuttingDown(void) { gCalls.push_back("SoundRecShuttingDown"); }
void ScribCtrlHost_SoundRecIndicateRecordingFinished(struct KSSoundRec_Recording_struct*) {
  gCalls.push_back("SoundRecRecordingFinished");
}

// The popup has no display to draw on.
Display* KSProxyGuiCore_Display(void) { return nullptr; }
int KSProxyGuiCore_ScreenColormap(int, Colormap*, int*) { return 0; }
int KSProxyGuiCore_FakeAllocColor(int, XColor*) { return 0; }
void KSProxyGuiCore_FakeFreeColor(int, unsigned long) {}
int KSProxyGuiCore_ScreenShowsColormap(int, void*) { return 0; }
int KSProxyGuiCore_NumScreens(void) { return 1; }
void KSProxyGuiCore_AddEventHandler(KSProxyGuiEventHandler, void*) {}
int KSProxyGuiCore_AutoStartRequested(void) { return 0; }
void KSProxyGuiCore_FollowRecordingSessions(void) {}

// The extension's senders the control calls directly.
void ScribCtrlExtSvr_ForgetGUIHandle(void*) { gCalls.push_back("ForgetGUIHandle"); }
// The arguments are not logged: tests can count these calls and check their order, but not the
// modes they carried.
void ScribCtrlExtSvr_NotifyKeyRecModeChanged(int, int) { gCalls.push_back("KeyRecModeChanged"); }
void ScribCtrlExtSvr_NotifyDefaultKeyRecModeChanged(int, int) {
  gCalls.push_back("DefaultKeyRecModeChanged");
}
void ScribCtrlExtSvr_InterceptedEvent_KeyPress(uint32_t, int, int, uint32_t, unsigned, unsigned) {
  gCalls.push_back("InterceptedKeyPress");
}
void ScribCtrlExtSvr_InterceptedEvent_KeyRelease(uint32_t, int, int, uint32_t, unsigned, unsigned) {
  gCalls.push_back("InterceptedKeyRelease");
}

}  // extern "C"
