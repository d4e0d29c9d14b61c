// The layer's global state: the host seam, initialisation, time syncs, the flush rate
// limit, the segment-list accumulator of the motion file and the screen records.
// The wrappers keep Xlib's signatures, without an error out-parameter, so a record
// they get is released where they end: a failed write has marked the file failed, and
// layer 1 reports it through the file's write-error callback.
#include "Rec/xlib/KvXlib.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "Rec/xlib/KvXlibInternal.h"
#include "base/KvIDPool.h"
#include "base/KvTime.h"

using namespace kvxlib;

namespace {

// Any hook in it may be null, so each use tests the hook first and falls back or does nothing.
KvXlibHost gHost = {};
Display* gLastDisplay = nullptr;

constexpr int kMaxScreens = 256;
KvXlibXID gScreenWindows[kMaxScreens];
int gNumScreens = 0;
// Time of the last sync written, forced or not. Starting at 0 makes the first comparison with a
// real clock exceed the limit.
int64_t gLastSyncSec = 0, gLastSyncUsec = 0;
// Open from a flush that was sent until a timer finds nothing more to send; flushes asked for
// meanwhile only set gFlushPending.
int gFlushWindowOpen = 0;
int gFlushPending = 0;
// Set from the start of a recording to its end, null otherwise.
KSRecPCDrawSegmentsState* gSegments = nullptr;
bool gInitialised = false;


// Retries when a signal interrupted the call (EINTR); any other failure answers false, and the
// callers then write no time sync.
bool ReadClock(struct timeval* now) {
  for (;;) {
    int rc = gHost.GetTimeOfDay ? gHost.GetTimeOfDay(gHost.data, now) : gettimeofday(now, nullptr);
    if (rc == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Clock for timer deadlines only; the times written to the file come from ReadClock.
struct timeval LoopNow() { return gHost.Now ? gHost.Now(gHost.data) : KvTimeNow(); }

// The host takes an absolute deadline, hence now plus msecs. Answers false when there is no timer
// hook or the host answers 0.
bool AddTimer(int msecs, Display* display) {
  if (!gHost.AddTimer) return false;
  return gHost.AddTimer(gHost.data, KvTimeAdd(LoopNow(), KvTimeDiffMsecs(msecs)), KvXlib_XFlushTimerProc,
                        display) != 0;
}

// Writes regardless of the time passed and notes the time, so KvXlib_WriteTimeSyncIfNecessary
// counts its interval from here.
void ForcedTimeSync(KvL3OutFile_struct* f, KvError* err) {
  struct timeval now;
  if (!ReadClock(&now)) return;
  gLastSyncSec = now.tv_sec;
  gLastSyncUsec = now.tv_usec;
  KvL3WriteTimeSync(f, &now, err);
}

}  // namespace

namespace kvxlib {
KSLogSection gLogXlib = nullptr;
KSLogSection gLogReparent = nullptr;
KSLogSection gLogBaseColormap = nullptr;
const KvXlibHost& Host() { return gHost; }
// Prefers the host's display and falls back on the last one remembered; null when there is
// neither.
Display* RealDisplay() {
  if (gHost.GetDisplay)
    if (Display* d = gHost.GetDisplay(gHost.data)) return d;
  return gLastDisplay;
}
void RememberDisplay(Display* d) {
  // A null display is ignored, so that it does not wipe out the one already known.
  if (d) gLastDisplay = d;
}
}  // namespace kvxlib

// Copies the struct, so the caller's own need not live on; what its data pointer refers to must.
// Null clears every hook.
void KvXlib_SetHost(const KvXlibHost* host) {
  if (host)
    gHost = *host;
  else
    gHost = KvXlibHost{};
}
const KvXlibHost* KvXlib_GetHost(void) { return &gHost; }

struct KvL3OutFile_struct* KvXlib_CurrentFile(void) { return File(); }

void KvXlib_Init(KvError* err) {
  if (gInitialised) return;
  // Set before the work starts, so a later call does nothing even if a step below reported an
  // error.
  gInitialised = true;
  gLogXlib = KSLogSect("KSXlib", err);
  gLogReparent = KSLogSect("KSXlib-reparent", err);
  gLogBaseColormap = KSLogSect("KSXlib-basecolormap", err);
  KvXlibXID_Init(err);
  KvXlibGC_Init(err);
  KvXlibVisual_Init(err);
  KvXlibXFontStruct_Init(err);
  // The constants are made after the registries are initialised, and before the screen table,
  // which is filled with KvXlib_None.
  KvXlib_None = KvXlibXID_NewConstantXID(0, 0, err);
  KvXlib_ParentRelative = KvXlibXID_NewConstantXID(1, 1, err);
  // Both counts start at 1, standing for a reference the layer itself holds.
  for (KvXlibXID c : {KvXlib_None, KvXlib_ParentRelative})
    if (c) c->refcount = c->usedByDDX_Refcount = 1;
  KvXlib_CopyFromParent = KvXlibVisual_NewConstantVisual(nullptr, 0, err);
  for (KvXlibXID& w : gScreenWindows) w = KvXlib_None;
  gNumScreens = 0;
  gFlushPending = gFlushWindowOpen = 0;
}

void KvXlib_WriteTimeSyncIfNecessary(KvError* err) {
  struct timeval now;
  if (!ReadClock(&now)) return;
  // Worked in microseconds, with a limit of 10000 (10 ms). From 5 s 995000 to 6 s 4000 is 1000000
  // - 991000 = 9000, so nothing is written; at 6 s 6000 it is 11000 and a sync goes out.
  int64_t diff = (static_cast<int64_t>(now.tv_sec) - gLastSyncSec) * 1000000 +
                 (static_cast<int64_t>(now.tv_usec) - gLastSyncUsec);
  if (diff <= 10000) return;
  gLastSyncSec = now.tv_sec;
  gLastSyncUsec = now.tv_usec;
  KvL3WriteTimeSync(File(), &now, err);
}

void KvXlib_WriteTimeSync(KvError* err) {
  if (KvL3OutFile_struct* f = File()) ForcedTimeSync(f, err);
}

// Every call is recorded, but the real XFlush is rate limited. A flush at 0 ms goes out and opens
// a 9 ms window; one at 3 ms is only noted; the timer sends it at 9 ms and keeps the window open
// for 20 ms more. Further calls in between add nothing.
void KvXlib_XFlush(Display* display) {
  KvError err = nullptr;
  KvL3OutFile_struct* f = File();
  if (f) {
    ForcedTimeSync(f, &err);
    KvL3WriteFlush(f, &err);
  }
  if (gFlushPending) {
    KvError_Release(&err);
    return;
  }
  if (gFlushWindowOpen) {
    gFlushPending = 1;
    KvError_Release(&err);
    return;
  }
  if (f && gHost.DebugRecEnabled && gHost.DebugRecEnabled(gHost.data))
    KvL3WriteDebugMessage(f, "KvXlib_XFlush  before XLIB XFlush", &err);
  XFlush(display);
  // Without a timer nothing would close the window again, so it stays closed and every
  // flush goes out at once.
  gFlushWindowOpen = AddTimer(9, display) ? 1 : 0;
  KvError_Release(&err);
}

// Runs when the window's time is up. After sending a pending flush it starts another wait, so
// steady flushing goes out about every 20 ms; with nothing pending, the window closes and the next
// flush goes out at once.
void KvXlib_XFlushTimerProc(void* display) {
  if (gFlushPending) {
    XFlush(static_cast<Display*>(display));
    gFlushPending = 0;
    // If no new timer could be set, the window must close here, or later flushes would stay
    // pending for good.
    if (!AddTimer(20, static_cast<Display*>(display))) gFlushWindowOpen = 0;
  } else {
    gFlushWindowOpen = 0;
  }
}

int KvXlib_FlushWindowIsOpen(void) { return gFlushWindowOpen; }
int KvXlib_FlushIsPending(void) { return gFlushPending; }

// Ignores the rate limit and leaves its state alone, so a flush already pending is still sent by
// the timer.
void KvXlib_ForceXFlush(Display* display) {
  KvError err = nullptr;
  if (KvL3OutFile_struct* f = File()) {
    ForcedTimeSync(f, &err);
    KvL3WriteFlush(f, &err);
  }
  XFlush(display);
  KvError_Release(&err);
}

// With record 0 the file gets neither a time sync nor the sync itself; the real XSync runs either
// way.
void KvXlib_XSync(Display* display, Bool discard, int record) {
  KvError err = nullptr;
  if (record)
    if (KvL3OutFile_struct* f = File()) {
      ForcedTimeSync(f, &err);
      KvL3WriteSync(f, &err);
    }
  XSync(display, discard);
  KvError_Release(&err);
}

int KvXlib_XSynchronize(Display* display, Bool onoff) {
  KvError err = nullptr;
  if (KvL3OutFile_struct* f = File()) {
    ForcedTimeSync(f, &err);
    KvL3WriteSynchronize(f, onoff, &err);
  }
  KvError_Release(&err);
  // XSynchronize answers the previous after-function; callers only need success.
  return XSynchronize(display, onoff) != nullptr;
}

void KvXlib_XBell(Display* display, int percent) {
  KvError err = nullptr;
  if (KvL3OutFile_struct* f = File()) {
    ForcedTimeSync(f, &err);
    KvL3WriteBell(f, percent, &err);
  }
  XBell(display, percent);
  KvError_Release(&err);
}

void KvXlib_Debug_RecordMessage(const char* text) {
  KvError err = nullptr;
  KvL3OutFile_struct* f = File();
  // Written only while a file is open and the host says that debug recording is on.
  if (f && gHost.DebugRecEnabled && gHost.DebugRecEnabled(gHost.data)) KvL3WriteDebugMessage(f, text, &err);
  KvError_Release(&err);
}

// ---- segment-list accumulator ----

void KvXlib_IndicateAfterStartOfRecording(const char* dirname, KvError* err) {
  // An accumulator left from an earlier recording is finished first, so that it is not lost when
  // the new one takes its place.
  if (gSegments) KSRecPCDrawSegments_Finish(gSegments, File(), err);
  gSegments = KSRecPCDrawSegments_Init(err);
}

// With follows 0 the accumulator stays as it is. Otherwise it is finished against the file current
// at this call and a fresh one started, so it has to be called before the switch.
void KvXlib_IndicateBeforeMotFileSwitch(int follows, int unused, KvError* err) {
  if (!follows) return;
  KSRecPCDrawSegments_Finish(gSegments, File(), err);
  gSegments = KSRecPCDrawSegments_Init(err);
}

void KvXlib_IndicateBeforeEndOfRecording(KvError* err) {
  KSRecPCDrawSegments_Finish(gSegments, File(), err);
  gSegments = nullptr;
}

KSRecPCDrawSegmentsState* KvXlib_SegmentAccumulator(void);
KSRecPCDrawSegmentsState* KvXlib_SegmentAccumulator(void) { return gSegments; }

// ---- screens ----

void KvXlib_RegisterScreenWindow(int screen, KvXlibXID window);
// The count becomes the highest screen number plus one: registering screen 2 first makes it 3,
// with screens 0 and 1 still KvXlib_None. Numbers outside 0 to 255 are ignored.
void KvXlib_RegisterScreenWindow(int screen, KvXlibXID window) {
  if (screen < 0 || screen >= kMaxScreens) return;
  gScreenWindows[screen] = window;
  if (screen >= gNumScreens) gNumScreens = screen + 1;
}

// Does no range check: the caller must pass a number from 0 to 255.
KvXlibXID KvXlib_GetScreenWindow(int screen) { return gScreenWindows[screen]; }

// Installs the colormaps of the registered screens and flushes before the windows are asked to
// redraw.
void KvXlib_RedrawEverything(Display* display) {
  for (int s = 0; s < gNumScreens; ++s)
    if (gScreenWindows[s] != KvXlib_None && gHost.DirectInstallColormaps) gHost.DirectInstallColormaps(gHost.data, s);
  KvXlib_XFlush(display);
  KvXlibXID_ExposeAllWindows();
}
int KvXlib_GetNumOfScreens(void) { return gNumScreens; }

void KvXlib_WriteScreenDimensions(KvError* err) {
  // Holds width and height in turn, so screens of 1920x1080 and 1280x1024 give 1920, 1080, 1280,
  // 1024. There is room for at least one pair, so the pointer passed on is valid even without
  // screens.
  std::vector<int32_t> sizes(2 * static_cast<size_t>(gNumScreens > 0 ? gNumScreens : 1));
  for (int s = 0; s < gNumScreens; ++s) {
    sizes[2 * s] = static_cast<int32_t>(KvXlibXID_GetWidthOfDrawable(gScreenWindows[s]));
    sizes[2 * s + 1] = static_cast<int32_t>(KvXlibXID_GetHeightOfDrawable(gScreenWindows[s]));
  }
  if (KvL3OutFile_struct* f = File())
    KvL3WriteScreenDimensions(f, reinterpret_cast<const int32_t(*)[2]>(sizes.data()), gNumScreens, err);
}

void KvXlib_WriteChangeScreenDimension(int screen, KvError* err) {
  if (screen < 0 || screen >= gNumScreens) return;
  int32_t size[2] = {static_cast<int32_t>(KvXlibXID_GetWidthOfDrawable(gScreenWindows[screen])),
                     static_cast<int32_t>(KvXlibXID_GetHeightOfDrawable(gScreenWindows[screen]))};
  if (KvL3OutFile_struct* f = File()) KvL3WriteChangeScreenDimension(f, screen, size, err);
}

void KvXlib_WriteSelectScreens(KvError* err) {
  // The host's screen count wins over the number registered here. Without an IsScreenSelected hook
  // all screens count as selected; with three screens and screen 1 deselected the list is 0, 2.
  int n = gHost.GetNumProxyScreens ? gHost.GetNumProxyScreens(gHost.data) : gNumScreens;
  std::vector<int32_t> list;
  for (int s = 0; s < n; ++s)
    if (!gHost.IsScreenSelected || gHost.IsScreenSelected(gHost.data, s)) list.push_back(s);
  if (KvL3OutFile_struct* f = File())
    KvL3WriteSelectScreens(f, list.data(), static_cast<int32_t>(list.size()), err);
}
