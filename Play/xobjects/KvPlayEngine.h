// The seam between the player's X-object layer and the player engine above it: every
// global, type and call of the engine that the layer uses is named here and nowhere
// else. The engine (Play/engine, KvPlayControl.cpp) defines them; the layer's own tests
// link the engine too and replace the UI-function table with a fake that records the
// calls.
//
// The records are the engine's whole replay state; the layer reads only the cursor
// part of the internal state and the expose and cursor fields of the configuration.
// Members whose types live above the layer are counted pointers to classes that are
// only declared here: the layer never copies or destroys these records.
//
// Every slot of KvPlayUIFunctions may be null; the layer then does what is written
// beside the slot (KvPlayUI.cpp is the one place that applies these defaults).
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <set>
#include <string>

#include "Play/xobjects/KvPlayWindow.h"
#include "base/KSLog.h"
#include "base/KrelXtConfig.h"
#include "base/KvError.h"
#include "objects/KSObject.h"
#include "objects/KSTime.h"
#include "recfile/KvL3FramesSound.h"

namespace kestrel {
class GCPool;
class PixmapPool;
class KSPlayCursorManager;
class KSPlaySyncManager;
class KSPlay_ImgDecompressManager;
class KSPlay_ButtonKeyState;
class KSPlay_KeyButtonVisualizationConfig;
class KvPlayCtrl_KSSoundPlay_NotificationReceiver;
namespace layer4 {
class MetaInfo;
}
}  // namespace kestrel

// Kinds of cursor manager: 0 hard X cursors, 1 soft, 2 shaped window, 3 external.
typedef int KvPlayCursorType_t;

// The player configuration; the host fills it before each load.
typedef struct KvPlayConfig_struct {
  int doExpose = 0;   // expose pixmaps of replayed windows on when not 0
  int pipelined = 0;  // read through the playback pipeline and its feeder thread
  int showCursor = 0; // replay the recorded pointer cursor
  KvPlayCursorType_t cursorType = 1;
  kestrel::TimeDiff minTimeBetweenCursorRedraws = kestrel::TimeDiff(0, 10000);
  kestrel::TimeDiff highLoadCursorRedrawDelay = kestrel::TimeDiff(0, 30000);
  kestrel::TimeDiff lateThreshold = kestrel::TimeDiff(0, 500000);
  double lateCorrectionFactor = 1.3;
  kestrel::TimeDiff pauseSoundForLateGraphicsThreshold = kestrel::TimeDiff(0, 300000);
  int imgDecompressionThreads = 8;
  KSXtConfig_KeyboardImageConfig* keyboardImageConfig = nullptr;
  KSXtConfig_EventlistConfig* eventlistConfig = nullptr;
  // The cursor tint for pressed buttons and keys; null: no tint.
  kestrel::Ptr<kestrel::KSPlay_KeyButtonVisualizationConfig> keyButtonVisualizationConfig;
} KvPlayConfig_t;

// The host's seventeen functions; the first ten are the common UI table of the shared
// recording and playing layers (Rec/control/KvUIFunctions.h), under the same names.
typedef struct KvPlayUIFunctions_struct {
  // null: an InputOutput child of the root window of real screen 0, *real_screen 0.
  Window (*CreateScreenWindow)(int logical_screen, unsigned width, unsigned height, int depth,
                               unsigned window_class, Visual* visual, unsigned long mask,
                               XSetWindowAttributes* attributes, int* real_screen, KvError* err);
  // null: XResizeWindow.
  void (*ResizeScreenWindow)(int logical_screen, Display* display, Window window,
                             unsigned width, unsigned height, KvError* err);
  // null: XMapWindow.
  void (*MapScreenWindow)(int logical_screen, Display* display, Window window, KvError* err);
  // null: XDestroyWindow.
  void (*DestroyScreenWindow)(int logical_screen, Display* display, Window window, KvError* err);
  // Not called by the player.
  void (*SetWMColormapWindows)(Window window, Window* windows, int count, KvError* err);
  // null: XSetWindowColormap.
  void (*ChangeScreenColormap)(int logical_screen, Window window, Colormap colormap, KvError* err);
  // The player's default returns KvPlayDisplay.
  Display* (*GetDisplay)(void);
  // Not called by the player.
  void (*Abort)(int status);
  // Not called by the player.
  void (*HandleError)(KvError* err);
  // null: the text goes to standard error. kind 1 for invalid recorded ids, 0 for
  // unknown frames and the visual table.
  void (*DisplayMessage)(int kind, const char* text, KvError* err);
  // null: XCreateColormap on the playback display.
  Colormap (*CreateBaseColormap)(Window window, Visual* visual, int alloc, KvError* err);
  // null: XFreeColormap.
  void (*FreeBaseColormap)(Colormap colormap, KvError* err);
  // null: XStoreColors on the playback display.
  void (*BaseColormapStoreColors)(Colormap colormap, XColor* colors, int count, KvError* err);
  // The three user-colour slots: when all are set, user colours go through the proxy;
  // otherwise the player places them in the shared cells itself.
  int (*AllocateUserColorInBaseColormap)(Colormap colormap, const XColor* requested, XColor* out,
                                         KvError* err);
  void (*DeleteUserColor)(int id, KvError* err);
  void (*AuthorizeReuseOfUserColorID)(int id, KvError* err);
  // null: nothing; called after a keyboard-layout frame reached the key/button state.
  void (*KeyboardImageGeometryChanged)(KvError* err);
} KvPlayUIFunctions_t;

// Directory recording or a single recording file.
typedef int KvPlay_FileMode;
enum : int { KvPlay_FileMode_Directory = 0, KvPlay_FileMode_SingleFile = 1 };

// The content files a replay has switched to. A switch to a file named again would
// replay the recording's past for ever (a copy or a link of an earlier file under a later
// name). An id earlier than the last one is no such sign: a wall clock set back while
// recording gives one.
struct KvPlay_SwitchChain {
  std::set<std::string> fPlayed;  // directory and name of every file switched to
};

// The player's view of the sound of the replay.
struct KvPlayInternalState_Sound {
  struct KvPlayInternalState_struct* fOwner = nullptr;
  int fState = 0;  // 0 none, 1 loaded, 2 loaded past its end, 3 playing, 4 aborting
  kestrel::Time fPlaybackStart;
  double fVolume = 1.0;
  int fHaveVolume = 0;
  kestrel::TimeDiff fTimeshift;
  int fHaveTimeshift = 0;
  kestrel::Ptr<kestrel::KvPlayCtrl_KSSoundPlay_NotificationReceiver> fKSSoundPlay_NotificationReceiver;
  bool fUseExternalSound = false;
  std::string fExternalSoundFile;
  kestrel::Time fExternalSoundBegin;
  bool fLoadedExternalSound = false;
  std::string fLoadedExternalSoundFile;
  kestrel::Time fLoadedExternalSoundBegin;
};

typedef void (*KvPlay_FrameCallback)(uint64_t frame, uint64_t sample, kestrel::Time time,
                                     void* user_data, KvError* err);
typedef void (*KvPlay_SoundFormatCallback)(double rate, int channels, int bits,
                                           KvL3SoundDataSignedness signedness,
                                           KvL3SoundDataEndian endian, KvL3SoundDataScale scale,
                                           const char* compression, void* user_data,
                                           KvError* err);
typedef void (*KvPlay_SoundNotStartedCallback)(void* user_data, KvError* err);
typedef void (*KvPlay_SoundFinishedCallback)(void* user_data, KvError* err);
typedef int (*KvPlay_SoundDataCallback)(const void* bytes, int length, void* user_data,
                                        KvError* err);

// Frame-capture mode: one callback per captured frame at a fixed rate.
struct KvPlayInternalState_FrameCapture {
  kestrel::Time fFirstFrameTime;
  kestrel::TimeDiff fStartRelTime;
  uint64_t fFrameNumber = 0;
  uint64_t fSampleNumber = 0;
  kestrel::Time fNextFrameTime;
  double fFramesPerSecond = 0;
  int fWithSound = 0;
  int fForkForSoundNotStarted = 0;
  int fExportArg1 = 0, fExportArg2 = 0;
  double fExportSamplingRate = 0;
  KvPlay_FrameCallback fFrameCallback = nullptr;
  KvPlay_SoundFormatCallback fSoundFormatCallback = nullptr;
  KvPlay_SoundNotStartedCallback fSoundNotStartedCallback = nullptr;
  KvPlay_SoundFinishedCallback fSoundFinishedCallback = nullptr;
  KvPlay_SoundDataCallback fSoundDataCallback = nullptr;
  void* fUserData = nullptr;
};

// The state of the loaded replay.
typedef struct KvPlayInternalState_struct {
  kestrel::Ptr<kestrel::KvPlayXID_Window> cursor_window;
  int cursor_x = 0;
  int cursor_y = 0;
  int may_process_next_frame = 0;
  bool fStopTimeReached = false;
  kestrel::Time fBeginTime;
  kestrel::Time fEndTime;
  kestrel::Time fStartTime;
  kestrel::Time fStopTime;
  struct SoftCursorRedraw {
    int scheduled = 0;
    kestrel::Time not_before_this_time;           // no redraw before it
    kestrel::Time high_priority_after_this_time;  // a pending redraw is urgent after it
  } soft_cursor_redraw;
  struct XFlush {
    int scheduled = 0;
    kestrel::Time not_before_this_time;
  } xflush;
  KvPlayInternalState_Sound fSound;
  KvPlayInternalState_FrameCapture fFrameCapture;
  KvPlay_FileMode fileMode = KvPlay_FileMode_Directory;
  int fHaveEndFile = 0;
  char* dirname = nullptr;  // owned
  KvPlay_SwitchChain fSwitchChain;  // emptied at every load
  std::string fLoadedPath;
  kestrel::Ptr<kestrel::layer4::MetaInfo> fMetaInfo;
  kestrel::Ptr<kestrel::KSPlay_ImgDecompressManager> fImgDecompressManager;
  // Made from KvPlayConfig.cursorType at every load.
  kestrel::Ptr<kestrel::KSPlayCursorManager> fCursorManager;
  // The key and button state of the replay; one instance for the whole program.
  kestrel::Ptr<kestrel::KSPlay_ButtonKeyState> fButtonKeyState;
  // Set while a load or a jump replays invisibly up to its start: viewable windows with
  // an expose pixmap are then drawn only into it, and painted from it once at the end
  // (KvPlayXID_RepaintWaitingWindows), which spares the server every drawing twice.
  bool fDrawExposePixmapsOnly = false;
} KvPlayInternalState_t;

// The playback display; every request of the layer goes there.
extern Display* KvPlayDisplay;
extern KvPlayConfig_t KvPlayConfig;
extern KvPlayUIFunctions_t KvPlayUIFunctions;
extern KvPlayInternalState_t KvPlayInternalState;

// The pools of the playback display; the engine makes them at initialisation and on a
// display change and calls FreeAll on playback abort.
extern kestrel::Ptr<kestrel::GCPool> KvPlayGCPool;
extern kestrel::Ptr<kestrel::PixmapPool> KvPlayPixmapPool;
// The sync manager of the playback display (KSPlaySyncManager.h); the engine makes it
// with the pools, and drawn prepared strings wait in it. Null: they are not kept.
extern kestrel::Ptr<kestrel::KSPlaySyncManager> KvPlaySyncManager;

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
