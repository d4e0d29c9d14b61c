// The playback time window: a small shell on the playback display that shows the
// absolute date and time of the replayed recording, kept above the replay by periodic
// raising, movable by dragging it with any mouse button. Its three colours are user
// colours of the replayed screen's colormap, so they stay right when the replay changes
// colormaps; until the player has made the window of recorded screen 0 there is no such
// colormap and the window stays unrealized.
//
// Threads: the Xt main loop only (the player's thread).
#pragma once

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>

#include "Play/MotifUI/BrantRaiseTimer.h"
#include "base/KvError.h"
#include "objects/KSObject.h"
#include "objects/KSTime.h"

namespace kestrel {

struct KvPlayXID_UserColorCell;

struct KvPlayTimewindow_struct {
  KvPlayTimewindow_struct();
  XtAppContext app = nullptr;
  Widget shell = nullptr, form = nullptr, textLabel = nullptr, timeLabel = nullptr;
  XColor foreground = {}, background = {}, frame = {};
  // Null while not realized.
  KvPlayXID_UserColorCell *foregroundCell = nullptr, *backgroundCell = nullptr,
                          *frameCell = nullptr;
  bool dragging = false;
  int dragOffsetX = 0, dragOffsetY = 0;
  BrantRaiseTimer raiseTimer;
};

// Holds the time window for the user-colour notifications.
class TW_UserColorCallbackData : public KSObject {
 public:
  explicit TW_UserColorCallbackData(KvPlayTimewindow_struct* tw) : fTimewindow(tw) {}
  ~TW_UserColorCallbackData() override;
  KvPlayTimewindow_struct* fTimewindow;
};

// A top-level shell `name` on `screen` of `display` whose close requests are ignored;
// null when out of memory.
KvPlayTimewindow_struct* KvPlayTimewindow_Create(XtAppContext app, Display* display, int screen,
                                                 const char* name, const XColor* foreground,
                                                 const XColor* background,
                                                 const XColor* frameColor, KvError* err);
void KvPlayTimewindow_Realize(KvPlayTimewindow_struct* tw);
void KvPlayTimewindow_Unrealize(KvPlayTimewindow_struct* tw);
void KvPlayTimewindow_Destroy(KvPlayTimewindow_struct* tw);
bool KvPlayTimewindow_IsRealized(const KvPlayTimewindow_struct* tw);

// The local date and time of `time`: "2024.03.05    07:08:09".
void KvPlayTimewindow_SetTime(KvPlayTimewindow_struct* tw, Time time, KvError* err);
void KvPlayTimewindow_SetTimeToNone(KvPlayTimewindow_struct* tw);

void KvPlayTimewindow_Raise(KvPlayTimewindow_struct* tw);
void KvPlayTimewindow_PeriodicRaise(KvPlayTimewindow_struct* tw, TimeDiff interval);
void KvPlayTimewindow_StopPeriodicRaise(KvPlayTimewindow_struct* tw);
// The window keeps its own connection: a new playback connection changes nothing.
void KvPlayTimewindow_IndicateNewDisplay(Display* display);

}  // namespace kestrel
