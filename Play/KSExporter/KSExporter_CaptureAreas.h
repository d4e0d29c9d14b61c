// Which parts of a screen go into the video, per screen and frame: at most one
// rectangle, the selected screen cut to "-rectangle", nothing for other screens. With
// "-screen-follows-mouse" the selected screen follows the replayed pointer, damped: a
// new screen is taken after the pointer stayed there for the switch delay, not before
// the keep time on the current one, and at once when the pointer is well inside it.
// Player's thread only (the switching state is process-wide).
#pragma once

#include "base/KvError.h"
#include "objects/KSTime.h"

namespace kestrel {

struct KSExporter_CaptureArea_struct {
  int x, y;
  int width, height;
  int skip;
  int output_x, output_y;
  int output_width, output_height;
};

struct KSExporter_CaptureAreas_struct {
  KSExporter_CaptureArea_struct* areas;
  int count;
};

KSExporter_CaptureAreas_struct KSExporter_GetCaptureAreas(int screen, int x, int y, int width,
                                                          int height, Time recTime, KvError* err);
void KSExporter_FreeCaptureAreas(KSExporter_CaptureAreas_struct areas, KvError* err);

// Where the pointer is, as the replay knows it: position and screen (-1 = none).
// Defaults to the player engine; tests put their own in.
struct KSExporter_PointerSource {
  void (*GetCursorPos)(int* x, int* y);
  int (*GetCursorScreenNum)(void);
};
void KSExporter_SetPointerSource(const KSExporter_PointerSource* source);
// Forgets the screen-follows-mouse state, so the next call starts afresh.
void KSExporter_ResetCaptureAreaState(void);

}  // namespace kestrel
