// The player engine's control interface: what hosts (the GUI, the exporter, the dump
// tool, tests and benchmarks) call to load a recording, replay it with its recorded
// timing, pause, change speed, jump and unload it, and the records of the one replay a
// process runs. The records of the replay that the X-object layer reads are declared in
// Play/xobjects/KvPlayEngine.h; the rest are here.
//
// Calling order of a host:
//   1. KvPlayDefaultUIFunctions, replace slots, KvPlayCtrl_Init.
//   2. Set sound settings and KvPlayConfig.
//   3. KvPlayCtrl_StartLoad and KvPlayCtrl_LoadStep until finished (or KvPlayCtrl_Load).
//   4. KvPlayCtrl_Resume, then KvPlayOneStep repeatedly, waiting as it suggests (never
//      below 5 ms), until it reports finished; meanwhile pause, resume, speed,
//      fast-forward/play and jumps (KvPlayCtrl_StartJumpToTime plus
//      KvPlayCtrl_JumpToTimeOneStep until finished).
//   5. KvPlayCtrl_Finish (or KvPlayCtrl_Abort).
//   6. KvPlayCtrl_Shutdown at exit.
// Hosts install an X error handler that logs: Xlib's default one ends the process.
//
// Threads: everything here runs on the thread of the host's event loop.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "Play/xobjects/KvPlayEngine.h"
#include "base/KvError.h"
#include "objects/KSTime.h"

struct KvL3InFile_struct;

// Play modes.
enum KvPlayMode : int {
  KvPlayMode_Playing = 0,
  KvPlayMode_FastForward = 1,
  KvPlayMode_Loading = 2,
  KvPlayMode_Jumping = 3,
  KvPlayMode_NothingLoaded = 4,
  KvPlayMode_FrameCapture = 5
};

typedef struct KvPlayState_struct {
  int mode = KvPlayMode_NothingLoaded;
  int paused = 0;
  int wasPausedBeforeJumpToTime = 0;
  bool fContdirNotFound = false;
  double speed = 1.0;  // only printed; the live speed is speedfactor of the time sync
} KvPlayState_t;

// Recording time to wall clock: recording time = rec_offset + (wall - play_offset) *
// speedfactor, or during a late correction late_correction_rec_offset + (wall -
// late_correction_play_offset) * speedfactor * late_correction_factor.
struct KvPlayTimesync_struct {
  int initialized = 0;
  kestrel::Time desired_recording_starttime;
  kestrel::Time playback_starttime;
  kestrel::Time recording_starttime;
  kestrel::Time rec_offset;
  kestrel::Time play_offset;
  kestrel::Time late_correction_play_offset;
  kestrel::Time late_correction_rec_offset;
  int late_correction = 0;
  kestrel::Time fLastTimeSyncFrameTime;
  int fHaveLastTimeSyncFrameTime = 0;
  int needtosync = 0;
  kestrel::Time synctime;
  int sync_to_rectime = 0;
  kestrel::Time sync_rectime;
  int need_resync = 0;
  kestrel::TimeDiff recdelayAtStartOfPause;
  kestrel::Time timeAtStartOfPause;
  kestrel::Time fJumpTargetTime;
  double speedfactor = 0;
  double inv_speedfactor = 0;
  int use_inv_speedfactor = 0;
  double fSpeedBeforeJump = 0;
  int fSoundPausedForLateGraphics = 0;
  kestrel::Time fSoundPausedForLateGraphics_SoundRecTime;
  kestrel::TimeDiff delaythreshold;
  kestrel::TimeDiff latethreshold;
  double late_correction_factor = 0;
  kestrel::TimeDiff fPauseSoundForLateGraphicsThreshold;
};

extern KvPlayState_t KvPlayState;
extern KvPlayTimesync_struct KvPlayTimesync;
// The input now being read; null when none.
extern KvL3InFile_struct* KvPlayCtrl_File;
extern KSLogSection KvPlayCtrl_Log_Timing;

// The debug dumps of the records ("name: {", one field a line, "}"), tabs per level.
void KvPlayTimesync_Dump(std::ostream& out, int level);
void KvPlayState_Dump(std::ostream& out, int level);
void KvPlayInternalState_Dump(std::ostream& out, int level);

// ---- Life cycle ----
KvPlayUIFunctions_t KvPlayDefaultUIFunctions(KvError* err);
void KvPlayCtrl_Init(const KvPlayUIFunctions_t* functions, Display* display, KvError* err);
// A null display only forgets the display.
void KvPlayCtrl_SetNewDisplay(Display* display);
void KvPlayCtrl_PrepareForDisplayReinit(KvError* err);
void KvPlayCtrl_Shutdown(KvError* err);

// ---- Modes ----
void KvPlayCtrl_FastForward(KvError* err);
// Only in fast-forward: back to visible playback, re-based at the next time-sync frame.
void KvPlayCtrl_Play(KvError* err);
bool KvPlayCtrl_Active(void);

// ---- Recording information ----
kestrel::TimeDiff KvPlayCtrl_GetLength(void);
kestrel::Time KvPlayCtrl_RelTimeToAbsTime(kestrel::TimeDiff rel, KvError* err);
kestrel::TimeDiff KvPlayCtrl_AbsTimeToRelTime(kestrel::Time t, KvError* err);
int KvPlayCtrl_FileStackSize(void);
void KvPlayCtrl_CloseAllFilesInStack(KvError* err);
// Pushes the current input and makes input current; 0 when 32 inputs are stacked.
int KvPlayCtrl_PushFile(KvL3InFile_struct* input);

// ---- Cursor and display ----
void KvPlayCtrl_SetCursorType(KvPlayCursorType_t type, KvError* err);
void KvPlayCtrl_GetCursorPos(int* x, int* y);
kestrel::Ptr<kestrel::KvPlayXID_Window> KvPlayCtrl_GetCursorWindow(void);
// The cursor defined for the cursor window; null without cursor window or cursor.
kestrel::Ptr<kestrel::KvPlayXID_Cursor> KvPlayCtrl_GetCursor(KvError* err);
void KvPlayCtrl_ScheduleXFlush(void);
// 1 when the event was an Expose of a replayed window of the playback display (whose
// exposed area is then restored from its expose pixmap); 0 otherwise.
int KvPlayCtrl_ProcessExposeEvent(const XEvent* event, KvError* err);
void KvPlayCtrl_IndicateUserColorDelete(int id, KvError* err);
void KvPlayCtrl_IndicateUserColorChangePixel(int id, unsigned long pixel, const XColor* color,
                                             KvError* err);

// ---- Time synchronisation and the playback step ----
// One playback step: wait = 1 asks to be called again after *delay, wait = 0 at once;
// finished = 1 when the replay is over.
void KvPlayOneStep(int* wait, kestrel::TimeDiff* delay, int* finished, KvError* err);
void KvPlayCtrl_ComputeSynctime(void);
void KvPlay_SetNewSyncRectime(kestrel::Time rectime);
void KvPlay_InitTimeSyncPaused(kestrel::Time frame_time, kestrel::Time wanted_start);
void KvPlay_RebaseTimesync(kestrel::Time wall);
void KvPlay_PauseInternal(kestrel::Time wall, KvError* err);
void KvPlayCtrl_Pause(KvError* err);
void KvPlayCtrl_Resume(KvError* err);
void KvPlayCtrl_SetSpeedFactor(double factor, KvError* err);
double KvPlayCtrl_GetSpeedFactor(void);
kestrel::Time KvPlayCtrl_GetCurrentAbsRectime(void);
kestrel::TimeDiff KvPlayCtrl_GetCurrentRelRectime(void);
kestrel::Time KvPlayCtrl_GetLastSyncAbsRectime(void);

// ---- Recording-time timers ----
struct KvPlayRecTimerId_struct;
typedef void (*KvPlayRecTimerCallback)(char* user_data, KvPlayRecTimerId_struct* id,
                                       kestrel::Time scheduled_time);
struct KvPlayRecTimerId_struct {
  kestrel::Time scheduled_time;
  KvPlayRecTimerCallback callback = nullptr;
  char* user_data = nullptr;
  KvPlayRecTimerId_struct* next = nullptr;
  KvPlayRecTimerId_struct* previous = nullptr;
};
struct KvPlayInitTimesyncCallbackId_struct;
typedef void (*KvPlayInitTimesyncCallback)(char* user_data, KvPlayInitTimesyncCallbackId_struct* id,
                                           kestrel::Time recording_start);
struct KvPlayInitTimesyncCallbackId_struct {
  KvPlayInitTimesyncCallback callback = nullptr;
  char* user_data = nullptr;
  KvPlayInitTimesyncCallbackId_struct* next = nullptr;
  KvPlayInitTimesyncCallbackId_struct* previous = nullptr;
};
// Timers with equal times fire in the order they were added; null and out of memory
// in *err when no memory can be had.
KvPlayRecTimerId_struct* KvPlayAddRecTimer(kestrel::Time scheduled, KvPlayRecTimerCallback callback,
                                           char* user_data, KvError* err);
// Relative to the recording's start with its pauses removed (directory recordings).
KvPlayRecTimerId_struct* KvPlayAddRecTimer(kestrel::TimeDiff relative,
                                           KvPlayRecTimerCallback callback, char* user_data,
                                           KvError* err);
// Only for a timer that has not fired.
void KvPlayRemoveRecTimer(KvPlayRecTimerId_struct* id);
void KvPlayRemoveAllRecTimers(void);
void KvPlay_CallNextRecTimerCallback(void);
// The first pending timer; null when none.
KvPlayRecTimerId_struct* KvPlayFirstRecTimer(void);
KvPlayInitTimesyncCallbackId_struct* KvPlayAddInitTimesyncCallback(
    KvPlayInitTimesyncCallback callback, char* user_data, KvError* err);
void KvPlayRemoveInitTimesyncCallback(KvPlayInitTimesyncCallbackId_struct* id);
void KvPlay_CallInitTimesyncCallbacks(void);
void KvPlayCtrl_StopTimeCallback(char* user_data, KvPlayRecTimerId_struct* id, kestrel::Time t);
void KvPlay_MayProcessNextFrameCallback(char* user_data, KvPlayRecTimerId_struct* id,
                                        kestrel::Time t);

// The frame callback a player registers for StartOfCompressedData (KvL3SetGlobalCallback):
// the rest of the file goes through the decompressor that the configuration names for the
// file's compression method; without one the file stays as it is.
void KvPlayCtrl_StartOfCompressedDataCallback(struct KvL3InFile_struct* file, uint32_t type,
                                              void* data, KvError* err,
                                              struct KvL3CallbackNode_struct* node);

// ---- Loading, jumping, unloading ----
// A null begin means the recording's begin, a null end no stop time; start and end
// receive the recording's begin and end (null for a single file; end may be null).
void KvPlayCtrl_StartLoad(const char* path, kestrel::Time begin, kestrel::Time end,
                          kestrel::Time* start, kestrel::Time* end_out, bool clear_caches,
                          KvError* err);
void KvPlayCtrl_LoadStep(int* finished, KvError* err);
void KvPlayCtrl_Load(const char* path, kestrel::Time begin, kestrel::Time end,
                     kestrel::Time* start, kestrel::Time* end_out, bool clear_caches,
                     KvError* err);
void KvPlayCtrl_LoadInternal(const char* path, kestrel::Time* begin, kestrel::Time end,
                             kestrel::Time* start, kestrel::Time* end_out, KvError* err);
void KvPlayCtrl_StartJumpToTime(kestrel::Time target, KvError* err);
void KvPlayCtrl_JumpToTimeOneStep(int* finished, KvError* err);
void KvPlayCtrl_JumpToTime(kestrel::Time target, KvError* err);
void KvPlayCtrl_Abort(KvError* err);
void KvPlayCtrl_Finish(KvError* err);
// The recording files that the replay since the last load found cut or damaged, as
// the recording file format judges what was read of them: one line each,
// "\"FILE\" is damaged: FINDING". The replay went on with what could be read (and the
// host was told, message kind 1); a host whose output is then incomplete says so and
// fails. Any thread may call it.
std::vector<std::string> KvPlayCtrl_DamagedFiles(void);

// ---- Sound coupling and frame capture ----
void KvPlayCtrl_SetSoundVolume(double volume, KvError* err);
void KvPlayCtrl_SetSoundTimeshift(kestrel::TimeDiff shift, KvError* err);
void KvPlayCtrl_SetSoundDeviceName(const char* name, KvError* err);
void KvPlayCtrl_SetSoundApiByName(const char* name, KvError* err);
void KSPlayCtrl_SetExternalSound(const char* wav_file, kestrel::Time begin);
void KSPlayCtrl_ClearExternalSound(void);
bool KSPlayCtrl_IsSoundLoadedOrPlaying(void);
void KvPlayInternalState_Sound_LoadSound(kestrel::Time start, kestrel::Time stop, KvError* err);
void KvPlay_StartSoundCallback(char* user_data, KvPlayRecTimerId_struct* id, kestrel::Time t);
void KvPlay_AdjustSoundToSpeed(KvError* err, double speed);
// Not used by the player; the parameter keeps the hosts' calling form.
namespace kestrel {
class KSPlay_SkipList;
}
// frame_callback is called with the display synced: the server has carried out every
// request replayed so far, and the events they caused are in Xlib's queue.
void KvPlayCtrl_FrameCaptureMode(double fps, int with_sound, int fork_for_sound_not_started,
                                 int export_arg1, int export_arg2,
                                 const kestrel::KSPlay_SkipList* skip_list,
                                 KvPlay_FrameCallback frame_callback,
                                 KvPlay_SoundFormatCallback sound_format_callback,
                                 KvPlay_SoundNotStartedCallback sound_not_started_callback,
                                 KvPlay_SoundFinishedCallback sound_finished_callback,
                                 KvPlay_SoundDataCallback sound_data_callback, void* user_data,
                                 KvError* err);
// Captures every frame due up to the recording time t (called at each time-sync frame).
void KvPlay_CaptureFramesUpTo(kestrel::Time t, KvError* err);

// ---- Frame interpreter ----
// Takes and replays one frame: 1 while the replay can go on, 0 when every input has
// ended or the next file could not be opened. *found_start_time is 1 only when the
// frame started the paused time sync.
int KvPlay_ProcessNextFrame(int* found_start_time, KvError* err);
int KvPlay_TryInitTimeSync(kestrel::Time t);
void KvPlay_DebugEOFAction(KvL3InFile_struct* input);

// ---- Screen information of a recording ----
struct KvPlayCtrl_ScreenInfo_Visual {
  int depth;
  int c_class;
  unsigned long red_mask;
  unsigned long green_mask;
  unsigned long blue_mask;
  int colormap_size;
  int bits_per_rgb;
  int is_default;
};
struct KvPlayCtrl_ScreenInfo_struct {
  int width;
  int height;
  int depth;
  KvPlayCtrl_ScreenInfo_Visual* visuals;  // array new
  int visual_count;
};
void KvPlayCtrl_GetScreenInfo(const char* path, KvPlayCtrl_ScreenInfo_struct** infos, int* count,
                              KvError* err);
void KvPlayCtrl_FreeScreenInfo(KvPlayCtrl_ScreenInfo_struct* infos, int count, KvError* err);
