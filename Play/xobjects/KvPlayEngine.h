// The seam between the player's X-object layer and the player engine above it: every
// global, type and call of the engine that the layer uses is named here and nowhere
// else. The engine defines them; until it exists, KvPlayEngineStandIns.cpp holds the
// smallest definitions that let the layer run, and tests replace the UI-function
// table with a fake that records the calls.
//
// Every slot of KvPlayUIFunctions may be null; the layer then does what is written
// beside the slot (KvPlayUI.cpp is the one place that applies these defaults).
#pragma once

#include <X11/Xlib.h>

#include "Play/xobjects/KvPlayWindow.h"
#include "base/KSLog.h"
#include "base/KvError.h"
#include "objects/KSObject.h"
#include "objects/KSTime.h"

namespace kestrel {
class GCPool;
class PixmapPool;
class KSPlayCursorManager;
class KSPlaySyncManager;
}  // namespace kestrel

// The player configuration; the layer reads only these fields.
typedef struct KvPlayConfig_struct {
  int doExpose;   // expose pixmaps of replayed windows on when not 0
  int cursorType; // KvPlayCursorType_t, default 1
  int showCursor; // default 1
  kestrel::TimeDiff minTimeBetweenCursorRedraws;  // default 10 ms
  kestrel::TimeDiff highLoadCursorRedrawDelay;    // default 30 ms
} KvPlayConfig_t;

typedef struct KvPlayUIFunctions_struct {
  // null: the text goes to standard error. kind 1 for the object, GC and
  // font-structure tables, 0 for the visual table.
  void (*DisplayMessage)(int kind, const char* text, KvError* err);
  // null: an InputOutput child of the root window of real screen 0, *real_screen 0.
  Window (*CreateScreenWindow)(int logical_screen, unsigned width, unsigned height, int depth,
                               unsigned window_class, Visual* visual, unsigned long mask,
                               XSetWindowAttributes* attributes, int* real_screen, KvError* err);
  // null: XResizeWindow.
  void (*ResizeScreenWindow)(int logical_screen, Display* display, Window window,
                             unsigned width, unsigned height, KvError* err);
  // null: XDestroyWindow.
  void (*DestroyScreenWindow)(int logical_screen, Display* display, Window window, KvError* err);
  // null: XSetWindowColormap.
  void (*ChangeScreenColormap)(int logical_screen, Window window, Colormap colormap, KvError* err);
  // null: XCreateColormap on the playback display.
  Colormap (*CreateBaseColormap)(Window window, Visual* visual, int alloc, KvError* err);
  // null: XFreeColormap.
  void (*FreeBaseColormap)(Colormap colormap, KvError* err);
  // The three user-colour slots: when all are set, user colours go through the proxy;
  // otherwise the player places them in the shared cells itself.
  int (*AllocateUserColorInBaseColormap)(Colormap colormap, const XColor* requested, XColor* out,
                                         KvError* err);
  void (*DeleteUserColor)(int id, KvError* err);
  void (*AuthorizeReuseOfUserColorID)(int id, KvError* err);
  // null: XStoreColors on the playback display.
  void (*BaseColormapStoreColors)(Colormap colormap, XColor* colors, int count, KvError* err);
} KvPlayUIFunctions_t;

// The playback display; every request of the layer goes there.
extern Display* KvPlayDisplay;
extern KvPlayConfig_t KvPlayConfig;
extern KvPlayUIFunctions_t KvPlayUIFunctions;

// The pools of the playback display; the engine makes them at initialisation and on a
// display change and calls FreeAll on playback abort.
extern kestrel::Ptr<kestrel::GCPool> KvPlayGCPool;
extern kestrel::Ptr<kestrel::PixmapPool> KvPlayPixmapPool;
// The sync manager of the playback display (KSPlaySyncManager.h); the engine makes it
// with the pools, and drawn prepared strings wait in it. Null: they are not kept.
extern kestrel::Ptr<kestrel::KSPlaySyncManager> KvPlaySyncManager;

// The cursor part of the player state.
typedef struct KvPlayInternalState_struct {
  kestrel::Ptr<kestrel::KvPlayXID_Window> cursor_window;
  int cursor_x;
  int cursor_y;
  struct {
    int scheduled;
    kestrel::Time not_before_this_time;           // no redraw before it
    kestrel::Time high_priority_after_this_time;  // a pending redraw is urgent after it
  } soft_cursor_redraw;
  // Made from KvPlayConfig.cursorType at every load.
  kestrel::Ptr<kestrel::KSPlayCursorManager> fCursorManager;
} KvPlayInternalState_t;
extern KvPlayInternalState_t KvPlayInternalState;

// The player control's log section ("KvPlayControl").
extern KSLogSection KvPlayCtrl_Log;
// The recorded screen number of the cursor window; -1 when there is none.
int KvPlayCtrl_GetCursorScreenNum(void);
// Takes a painted cursor off the screen (nothing for hard and external cursors).
void KvPlayCtrl_HideCursor(KvError* err);
// Asks the cursor manager to redraw its cursor soon.
void KvPlayCtrl_ScheduleRedrawCursor(KvError* err);
// The directory of the loaded recording; empty for a single file.
const char* KvPlayCtrl_GetFileOrDirname(void);
