// The controller's own variables and the operations its two halves (BrantControl.cpp:
// states, entries, buttons; BrantControlPlayback.cpp: loading, playing, jumping,
// external sound, exporter) share. Not for other modules.
#pragma once

#include <X11/Intrinsic.h>

#include <string>

#include "Play/MotifUI/BrantControl.h"
#include "Play/MotifUI/BrantDialogs.h"
#include "objects/KSObject.h"

struct KvPlayRecTimerId_struct;

namespace kestrel {
struct KvPlayTimewindow_struct;
}

namespace kestrel {

struct Bc_DeferredShowRequest {
  bool pending = false;
  int x = 0, y = 0, screen = 0;
};

struct Bc_Variables {
  Bc_State state = Bc_Init;
  int lastMessage = 0;
  bool initialised = false;
  bool dialogShown = false;
  // The error on display arose before any dialog was shown (at start, an -auto-load
  // that failed): the first show must not clear it unseen.
  bool errorUnseen = false;
  std::string currentFile;  // empty: none
  bool unsaved = false;
  // What the next error entry names before its message (the recording and the cause of
  // a failed load); cleared by that entry and by the idle entry.
  std::string errorDetail;
  // What the replay found cut or damaged in the current recording: said after every
  // status message until another recording is chosen.
  std::string damageNote;
  Time chosenTime, beginTime, endTime, jumpTarget;
  // External sound.
  bool xsInclude = false;
  std::string xsFile;
  bool xsFileValid = false;
  Time xsBegin;
  bool xsSoundReady = true;
  // Timers and work procedures (0 when not armed).
  XtIntervalId recordStartTimer = 0;
  XtIntervalId playbackStepTimeout = 0;
  XtWorkProcId playbackStepWorkProc = 0;
  XtWorkProcId loadingWorkProc = 0;
  XtIntervalId resumeTimer = 0;
  int resumeRetries = 0;
  XtWorkProcId jumpWorkProc = 0;
  XtIntervalId autoPlayTimer = 0;
  KvPlayRecTimerId_struct* timeDisplayTimer = nullptr;
  // The playback-time display.
  bool tdValid = false;
  Time tdWall, tdRectime;
  double tdFactor = 1.0;
  // The playback time window; null without play.showTimeWindow.
  KvPlayTimewindow_struct* timewindow = nullptr;
  Bc_DeferredShowRequest deferred;
  unsigned char reloadAfterStopPlayback = 0;
  Ptr<BrantDialogs_Activity> activity;
};
extern Bc_Variables Bc;

// The permission gate: false (after the permission error entry) when refused.
bool Bc_Gate();
void Bc_ShowMessage(int number);
void Bc_StartActivity();
void Bc_StopActivity();
void Bc_EnterIdleState();
void Bc_EnterErrorState(int message, bool permission);
void Bc_EnterClosedState();
void Bc_ApplyButtonSet(Bc_State state);
void Bc_ResetSpeedScales();
void Bc_ClearTimeDisplays();
// Forgets the current file (every file-name field empty).
void Bc_ForgetCurrentFile(KvError* err);
// Cancels the playback-step, loading and resume timers.
void Bc_CancelPlaybackTimers();
// Forgets screen windows, destroys background windows and unrealizes the time window.
void Bc_ForgetPlaybackWindows();
void Bc_MoveDialogsBackAndShowDeferred();
void Bc_ShowDialogAt(int x, int y, int screen);
// Whether the follow-up of the last show (200 ms later) is still to run.
bool Bc_ShowFollowUpPending();
bool Bc_InsideMode();
bool Bc_PlaybackEnabled();
// In Saving: copies the recording to `path` (the temporary one, or the loaded one
// under a new name); true when loading goes on with `path`, false when the state was
// left for RecordingFinished or Error.
bool Bc_SaveRecordingTo(const char* path);

// ---- Playback half ----
void Bc_StartLoading(const char* path);
void Bc_StartPlayback();
void Bc_Resume();
void Bc_Pause();
void Bc_EnterPlaying();
void Bc_FinishPlayback(bool reload, bool resetTime);
void Bc_EndOfPlayback();
void Bc_ResetExternalSound();
// Aborts the player when it holds a recording (first showing its current time when
// keepPosition); an abort error is dropped or handled at once (action 7). False when
// an error was handled, and the caller stops.
bool Bc_AbortPlayer(bool keepPosition, bool dropErrors);
void Bc_RegisterInitTimesyncCallback();
void Bc_InvalidateTimeDisplay();

}  // namespace kestrel

namespace kestrel {
// The rounding grid of the playback-time display for a step of that many milliseconds
// of recording time.
TimeDiff Bc_TimeDisplayGrid(double stepMs);
void Bc_SetFinishingForReload(bool reload);
}  // namespace kestrel
