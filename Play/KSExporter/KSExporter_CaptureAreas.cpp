/*
 * Decides for one screen and frame which rectangle is captured. The screen is either the
 * configured one or the one SelectedScreen picks from the pointer source and the switching state
 * kept in gFollow; a screen that is not selected gets an empty result. A selected screen is cut to
 * the configured rectangle and returned in an allocated array that the caller gives back to
 * KSExporter_FreeCaptureAreas. Recording times must be passed in order, since the lock and delay
 * deadlines are compared with them.
 */
#include "Play/KSExporter/KSExporter_CaptureAreas.h"

#include <stdio.h>

#include <new>

#include "Play/KSExporter/KSExporter_Capture.h"
#include "Play/engine/KvPlayControl.h"
#include "Play/xobjects/KvPlayEngine.h"

namespace kestrel {

namespace {

const KSExporter_PointerSource kEnginePointer = {KvPlayCtrl_GetCursorPos,
                                                 KvPlayCtrl_GetCursorScreenNum};
const KSExporter_PointerSource* gPointer = &kEnginePointer;

struct FollowState {
  bool firstCall = true;
  int current = 0;
  int candidate = 0;
  Time lockedUntil;
  Time delayUntil;
} gFollow;

// Runs for each screen queried, and any of these calls may move the shared state. With a delay of
// 1 and a keep time of 3, starting at time 9 locks until 12; a pointer that reaches the new
// screen's border zone at 10 may switch from 11 on by delay, but the lock holds it back until 12.
int SelectedScreen(int screen, int width, int height, Time t) {
  int p = gPointer->GetCursorScreenNum();
  if (p < 0) p = cfg_screenNum;
  FollowState& s = gFollow;
  if (s.firstCall) {
    s.current = s.candidate = p;
    s.lockedUntil = t + cfg_screenNumFollowsMouse_KeepScreenTime;
    s.delayUntil = t;
    s.firstCall = false;
    return p;
  }
  if (p == s.current) return s.current;
  fprintf(stderr, "orig switch from %d to %d, rectime=(%d.%d), lockedUntilRectime=(%d.%d)\n",
          s.current, p, static_cast<int>(t.fSec), static_cast<int>(t.fUSec),
          static_cast<int>(s.lockedUntil.fSec), static_cast<int>(s.lockedUntil.fUSec));
  bool doSwitch = false;
  int px = 0, py = 0;
  gPointer->GetCursorPos(&px, &py);
  const int R = cfg_delayAndLockRegionWidth;
  // Width and height belong to the queried screen, so this rule applies only when that is the
  // pointer's screen. On 1920 x 1080 with R = 100, x must be 101 to 1819 and y 101 to 979.
  if (screen == p && cfg_haveDelayAndLockRegion && R < px && px < width - R && R < py &&
      py < height - R) {
    fprintf(stderr, "decided to really switch by rule 1\n");
    doSwitch = true;
  } else if (p == s.candidate) {
    if (t < s.delayUntil) {
      fprintf(stderr, "within delaytime --> inhibit switching\n");
    } else if (t < s.lockedUntil) {
      fprintf(stderr, "within locktime --> inhibit switching\n");
    } else {
      fprintf(stderr, "decided to really switch by rule 2\n");
      doSwitch = true;
    }
  } else {
    // A new candidate only starts its delay here; the switch can come in a later call at the
    // earliest.
    s.candidate = p;
    s.delayUntil = t + cfg_screenNumFollowsMouse_ScreenSwitchDelay;
  }
  if (!doSwitch) return s.current;
  s.current = s.candidate = p;
  s.lockedUntil = t + cfg_screenNumFollowsMouse_KeepScreenTime;
  fprintf(stderr, "really switched :  new locktime = (%d,%d)\n",
          static_cast<int>(s.lockedUntil.fSec), static_cast<int>(s.lockedUntil.fUSec));
  return p;
}

}  // namespace

void KSExporter_SetPointerSource(const KSExporter_PointerSource* source) {
  // Null restores the engine's source, so gPointer is never null.
  gPointer = source ? source : &kEnginePointer;
}

void KSExporter_ResetCaptureAreaState(void) { gFollow = FollowState(); }

KSExporter_CaptureAreas_struct KSExporter_GetCaptureAreas(int screen, int x, int y, int width,
                                                          int height, Time recTime, KvError* err) {
  KSExporter_CaptureAreas_struct result = {nullptr, 0};
  int selected =
      cfg_screenNumFollowsMouse ? SelectedScreen(screen, width, height, recTime) : cfg_screenNum;
  if (selected != screen) return result;
  if (cfg_haveRectangle) {
    const KSExporter_Rectangle& r = cfg_rectangle;
    // An offset outside the screen is ignored; otherwise the width shrinks by it so that the right
    // edge stays put.
    if (x < r.x && r.x < width) {
      x = r.x;
      width -= r.x;
    }
    if (y < r.y && r.y < height) {
      y = r.y;
      height -= r.y;
    }
    if (0 < r.width && r.width < width) width = r.width;
    if (0 < r.height && r.height < height) height = r.height;
  }
  // An array even for one area, to match delete[] in KSExporter_FreeCaptureAreas.
  auto* area = new (std::nothrow) KSExporter_CaptureArea_struct[1];
  if (!area) {
    Kvmem_SetOutOfMemError(err);
    return result;
  }
  area[0] = {x, y, width, height, 0, 0, 0, width, height};
  result.areas = area;
  result.count = 1;
  return result;
}

void KSExporter_FreeCaptureAreas(KSExporter_CaptureAreas_struct areas, KvError* err) {
  delete[] areas.areas;
}

}  // namespace kestrel
