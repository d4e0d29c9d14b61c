// The playback half of the controller: loading in slices, starting, pausing, resuming
// and ending playback, jumps, speed, the playback-time display and external sound (the
// exporter is in BrantExport.cpp).
#include <X11/Xlib.h>
#include <errno.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Play/MotifUI/Brant.h"
#include "Play/MotifUI/BrantChildren.h"
#include "Play/MotifUI/BrantControlInternal.h"
#include "Play/MotifUI/BrantDialog.h"
#include "Play/MotifUI/BrantDialogs.h"
#include "Play/MotifUI/BrantPlacement.h"
#include "Play/MotifUI/BrantRecordingSeam.h"
#include "Play/MotifUI/KvPlayTimewindow.h"
#include "Play/data/KSL4Directory.h"
#include "Play/engine/KvPlayControl.h"
#include "Rec/control/client/XScribCtrl.h"
#include "base/KrelXtConfig.h"
#include "base/KvChildManager.h"
#include "base/KvFile.h"
#include "base/KvXUtils.h"
#include "recfile/KvL3Open.h"

namespace kestrel {

namespace {

// Set while BrantControl_NewPlaybackTime runs, so a nested call returns without touching the
// chosen time. This matters when a new time restarts loading: Bc_AbortPlayer reports the player's
// old position through the same function, and without the flag that would replace the time just
// chosen.
bool gNewPlaybackTimeRunning = false;

// Bc_StartPlayback asks this before it inhibits colormap installation and Bc_FinishPlayback before
// it enables it again. Both must get the same answer, so the second test comes before
// playbackDisplay is replaced there.
bool ProxyIsDialogDisplayAndPlaysOnBase() {
  return tesselDisplay && tesselDisplay == dialogDisplay && playbackDisplay &&
         tesselBaseDisplay && KvUtils_SameDisplay(playbackDisplay, tesselBaseDisplay);
}

void FillPlayerConfig() {
  const KSXtConfig_Play& p = KrelXtConfig.play;
  KvPlayConfig.doExpose = p.doExpose;
  KvPlayConfig.pipelined = p.pipelined;
  KvPlayConfig.showCursor = p.showCursor;
  KvPlayConfig.minTimeBetweenCursorRedraws = p.minTimeBetweenCursorRedrawsDiff;
  KvPlayConfig.highLoadCursorRedrawDelay = p.highLoadCursorRedrawDelayDiff;
  KvPlayConfig.lateThreshold = p.lateThresholdDiff;
  KvPlayConfig.pauseSoundForLateGraphicsThreshold = p.pauseSoundForLateGraphicsThresholdDiff;
  // A correction factor below 1 is raised to 1: 0.5 becomes 1, while 1.5 stays.
  KvPlayConfig.lateCorrectionFactor = p.lateCorrectionSpeedFactor < 1 ? 1 : p.lateCorrectionSpeedFactor;
  KvPlayConfig.imgDecompressionThreads = 8;
  KvPlayConfig.keyboardImageConfig = &KrelXtConfig.keyboardImage;
  KvPlayConfig.eventlistConfig = &KrelXtConfig.eventlist;
  // A cursor type that cannot be set is no reason to refuse the load; the error is dropped.
  KvError err = nullptr;
  KvPlayCtrl_SetCursorType(p.cursorTypeIndex, &err);
  KvError_Release(&err);
}

Boolean PlaybackStepWorkProc(XtPointer);
void PlaybackStepTimeout(XtPointer, XtIntervalId*);

// Does nothing when a work procedure is already armed, but does not look at a pending timeout.
// Callers that must step at once call CancelStepping first.
void StartStepping() {
  if (KvPlayCtrl_Active() && !Bc.playbackStepWorkProc)
    Bc.playbackStepWorkProc = XtAppAddWorkProc(app_context, PlaybackStepWorkProc, nullptr);
}

void CancelStepping() {
  if (Bc.playbackStepTimeout) XtRemoveTimeOut(Bc.playbackStepTimeout);
  if (Bc.playbackStepWorkProc) XtRemoveWorkProc(Bc.playbackStepWorkProc);
  // The ids are cleared because Xt may hand them out again; removing a stale one could hit another
  // module's timer.
  Bc.playbackStepTimeout = 0;
  Bc.playbackStepWorkProc = 0;
}

void UpdateTimeDisplaysCallback(char* data, KvPlayRecTimerId_struct* timer, Time time);
void RescheduleTimeDisplay(bool adjust);

void AddRelativeTimer(TimeDiff rel, intptr_t data) {
  KvError err = nullptr;
  const Time at = KvPlayCtrl_RelTimeToAbsTime(rel, &err);
  // Without the recording's times there is no moment to show: a timer at the null time
  // would be due at once, again after each showing, and the replay would never go on.
  if (KvError_IsSet(&err) || at.IsNull()) {
    KvError_Release(&err);
    Bc.timeDisplayTimer = nullptr;
    return;
  }
  Bc.timeDisplayTimer = KvPlayAddRecTimer(at, UpdateTimeDisplaysCallback, (char*)data, &err);
  KvError_Release(&err);
}

// Overwrites the stored pointer, so the callers take away the armed timer first; otherwise two
// timers would drive the display. The data value 1 marks a timer that was not placed a regular
// step ahead.
void AddAbsoluteTimer(Time at, intptr_t data) {
  KvError err = nullptr;
  Bc.timeDisplayTimer = KvPlayAddRecTimer(at, UpdateTimeDisplaysCallback, (char*)data, &err);
  KvError_Release(&err);
}

void RemoveTimeDisplayTimer() {
  if (Bc.timeDisplayTimer) KvPlayRemoveRecTimer(Bc.timeDisplayTimer);
  Bc.timeDisplayTimer = nullptr;
}

// Starts the chain of display timers: the first one fires at the synchronised time and each
// callback arms the next. Going through the relative time brings in the null check of
// AddRelativeTimer, and clearing tdValid makes the first callback start with a factor of 1.
void InitTimesyncCallback(char*, KvPlayInitTimesyncCallbackId_struct*, Time time) {
  KvError err = nullptr;
  TimeDiff rel = KvPlayCtrl_AbsTimeToRelTime(time, &err);
  KvError_Release(&err);
  Bc.tdValid = false;
  AddRelativeTimer(rel, 0);
}

// Shows the time and arms the timer for the next showing. The aim is one showing per 125 ms of
// wall time; since timers count recording time, the step is 125 ms times the speed, corrected by
// tdFactor according to how long the last step really took.
void UpdateTimeDisplaysCallback(char* data, KvPlayRecTimerId_struct* timer, Time time) {
  KvError err = nullptr;
  TimeDiff rel = KvPlayCtrl_AbsTimeToRelTime(time, &err);
  KvError_Release(&err);
  // This timer has fired and must not be removed later through the stored pointer.
  if (timer == Bc.timeDisplayTimer) Bc.timeDisplayTimer = nullptr;
  // With apply 0 the time is shown and remembered but causes no jump.
  BrantControl_NewPlaybackTime(time, nullptr, 0, TimeDiff());
  if (Bc.timewindow) {
    // The player makes the screen windows only once the replay runs; the time window
    // needs screen 0's colormap and appears with the first time shown after that.
    if (!KvPlayTimewindow_IsRealized(Bc.timewindow)) KvPlayTimewindow_Realize(Bc.timewindow);
    KvPlayTimewindow_SetTime(Bc.timewindow, time, &err);
    KvError_Release(&err);
    KvPlayTimewindow_Raise(Bc.timewindow);
  }
  double step = 125.0 * KvPlayCtrl_GetSpeedFactor();
  double oldFactor = Bc.tdFactor;
  Time now = Time::Now_10msecFastThreadSafe();
  if (Bc.tdValid) {
    // A timer set by RescheduleTimeDisplay or after a jump carries 1. The wall time since the last
    // showing then says nothing about the step length, so the factor is left alone.
    if ((intptr_t)data != 1) {
      double e = (now - Bc.tdWall).AsSecsDouble() * 1000.0;
      // Too slow: after 500 ms instead of 125 the factor is divided by 4, so at speed 1 the next
      // step is 31.25 ms of recording time. Between 100 and 300 ms nothing changes, which keeps
      // the factor from swinging.
      if (e > 300) {
        Bc.tdFactor = Bc.tdFactor / (e / 125.0);
      } else if (e < 100) {
        // Too fast: the factor grows again but not beyond 1. After 50 ms t is 0.2, so a factor of
        // 0.1 becomes 0.5, while 0.5 would exceed 1 and is set to 1. The tiny limits avoid
        // dividing by zero when both showings fall on the same clock tick.
        double t = e / 250.0;
        if (Bc.tdFactor > t || t < 0.00001 || Bc.tdFactor < 0.00001) Bc.tdFactor = 1;
        else Bc.tdFactor = Bc.tdFactor / t;
      }
    }
    step *= Bc.tdFactor;
  } else {
    Bc.tdFactor = 1;
  }
  // The step does not go below 1 ms of recording time. The old factor is restored so that it does
  // not shrink further while the step cannot follow it.
  if (step < 1) {
    step = 1;
    Bc.tdFactor = oldFactor;
  }
  // Rounding puts the showings on even times: a step of 125 ms uses the 100 ms grid.
  TimeDiff next = (rel + TimeDiff(KvTimeDiffMsecsDouble(step))).RoundTo(Bc_TimeDisplayGrid(step));
  Bc.tdRectime = time;
  Bc.tdWall = now;
  Bc.tdValid = true;
  AddRelativeTimer(next, 0);
}

// Replaces the armed display timer by one at the current recording time or at the due time of the
// next showing, whichever is earlier. With the last showing at 10.000 s, speed 1 and factor 0.4,
// the due time is 10.050 s: at 10.200 s the timer goes to 10.050 s, at 10.020 s to 10.020 s.
void RescheduleTimeDisplay(bool adjust) {
  Time now = KvPlayCtrl_GetCurrentAbsRectime();
  Time target = now;
  if (Bc.tdValid) {
    Time due = Bc.tdRectime + TimeDiff(KvTimeDiffMsecsDouble(125.0 * KvPlayCtrl_GetSpeedFactor() * Bc.tdFactor));
    // With adjust set, the target lies at least 1 ms after the last time shown, so the same moment
    // is not shown again.
    Time minimum = Bc.tdRectime + TimeDiff::Msecs(1);
    if (adjust && now < minimum) now = minimum;
    if ((adjust && due < minimum) || !(now > due)) target = now;
    else target = due;
  }
  RemoveTimeDisplayTimer();
  AddAbsoluteTimer(target, 1);
}

void ReArmAtJumpTarget() {
  RemoveTimeDisplayTimer();
  AddAbsoluteTimer(Bc.jumpTarget, 1);
}

// ---- Loading ----

// A load that failed names the recording and the cause, in the status line before the
// message of the error entry that follows, and on standard error (after a start with
// -auto-load nobody may be looking at the dialog yet).
void ReportLoadFailure(const std::string& path, const char* why) {
  fprintf(stderr, "krel-gui: cannot load \"%s\": %s\n", path.c_str(), why);
  Bc.errorDetail = "\"" + path + "\": " + why;
}
// Does not release err: the callers still pass it to the error treatment. The text from
// KvErrorToString is freed here, and a null one is reported as lack of memory.
void ReportLoadFailure(const std::string& path, const KvError* err) {
  char* why = KvErrorToString(err ? *err : nullptr);
  ReportLoadFailure(path, why ? why : "out of memory");
  free(why);
}

// Why a file is not loaded, with the way on when it lies inside a recording.
std::string FileIsNoRecording(const std::string& path) {
  // The parent is cut from the text of the path alone: "/a/b" gives "/a", "/b" gives "/", and "b"
  // gives ".".
  const size_t slash = path.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  KvError err = nullptr;
  const bool inside = layer4::IsKrelRecording(parent, &err);
  KvError_Release(&err);
  if (inside) return "it is a file of the recording \"" + parent + "\", not a recording: load that directory";
  return "it is a file, not a recording (a recording is a directory of files)";
}

// Why what lies under path is not loaded as a recording directory; empty when it is a
// directory. A FIFO is told without opening it (an open would wait for a writer).
std::string WhyNoRecordingDirectory(const char* path) {
  int sysErrno = 0;
  switch (KvL3ExamineRecordingName(path, &sysErrno)) {
    case KvL3Open_Directory:
      return "";
    // A recording is a directory: a file picked inside one (its motion or key file)
    // or a video has no recording times to play by, and is not taken for one.
    case KvL3Open_Opened:
      return FileIsNoRecording(path);
    case KvL3Open_Missing:
    case KvL3Open_BrokenLink: {
      // A broken link gets the same wording as a missing name. The first letter is made small
      // because the text follows a colon in the failure report; the cast keeps tolower defined for
      // bytes above 127.
      std::string text = KvL3OpenOutcomeReason(KvL3Open_Missing, sysErrno);
      if (!text.empty()) text[0] = (char)tolower((unsigned char)text[0]);
      return text;
    }
    default:
      return "it cannot be read";
  }
}

// Called when the last load step has left an active player. With external sound switched on but
// not ready, the controller goes to WaitingForExternalSound instead of FileSelected, and
// Bc_StartPlayback refuses to start from there.
void LoadingFinished() {
  if (!Bc_Gate()) return;
  if (Bc.state != Bc_Loading) return;
  if (!Bc.xsInclude || Bc.xsSoundReady) {
    Bc_ApplyButtonSet(Bc_FileSelected);
    Bc_StopActivity();
    Bc_ShowMessage(3302);
    BrantDialogs_CloseSaveDialog();
    BrantDialogs_CloseLoadDialog();
    BrantDialogs_FocusPlayButton();
    Bc.state = Bc_FileSelected;
    if (KrelXtConfig.play.autoplay) {
      // Autoplay works once: the recording is loaded again after its end, and with the flag still
      // set it would start over without end.
      KrelXtConfig.play.autoplay = 0;
      // Pressing Play within the 1250 ms does no harm: the timer's call then finds a state other
      // than FileSelected and returns.
      Bc.autoPlayTimer = XtAppAddTimeOut(app_context, 1250, [](XtPointer, XtIntervalId*) {
        Bc.autoPlayTimer = 0;
        Bc_StartPlayback();
      }, nullptr);
    }
  } else {
    Bc_ApplyButtonSet(Bc_WaitingForExternalSound);
    Bc_StopActivity();
    Bc_ShowMessage(3361);
    BrantDialogs_CloseSaveDialog();
    BrantDialogs_CloseLoadDialog();
    Bc.state = Bc_WaitingForExternalSound;
  }
}

void LoadEndedEmpty() {
  // The chosen time lies behind the end, for instance after an offset that
  // BrantControl_AddRectimeOffsetToPlaybackTime does not limit upwards. The recording is loaded
  // again from its begin time.
  if (!Bc.endTime.IsNull() && Bc.chosenTime > Bc.endTime) {
    Bc_FinishPlayback(true, true);
  } else {
    ReportLoadFailure(Bc.currentFile, "it holds no playable recording");
    Bc_FinishPlayback(false, true);
    Bc_EnterErrorState(3357, false);
  }
}

// One slice of loading, about 50 ms. Returning False keeps the work procedure and Xt calls it
// again when no events wait; returning True removes it, so on those paths loadingWorkProc is
// cleared as well.
Boolean LoadStepWorkProc(XtPointer) {
  if (!Bc_PlaybackEnabled()) {
    Bc.loadingWorkProc = 0;
    return True;
  }
  Time deadline = Time::Now_10msecFastThreadSafe() + TimeDiff::Msecs(50);
  int finished = 0;
  for (unsigned steps = 1;; ++steps) {
    KvError err = nullptr;
    KvPlayCtrl_LoadStep(&finished, &err);
    if (KvError_IsSet(&err)) {
      ReportLoadFailure(Bc.currentFile, &err);
      BrantControl_ScheduleErrorTreatment(&err, Bc_Action_Load);
      Bc.loadingWorkProc = 0;
      return True;
    }
    if (finished) break;
    // The event queues are looked at once per 256 steps, since asking costs a flush of both
    // connections. Waiting events end the slice early, so that buttons stay responsive during a
    // long load.
    if (steps % 256 == 0) {
      XFlush(playbackDisplay);
      XFlush(dialogDisplay);
      if (XEventsQueued(playbackDisplay, QueuedAfterFlush) + XEventsQueued(dialogDisplay, QueuedAfterFlush) > 0)
        return False;
    }
    if (Time::Now_10msecFastThreadSafe() > deadline) {
      XSync(playbackDisplay, False);
      usleep(2000);
      XSync(dialogDisplay, False);
      return False;
    }
  }
  // Cleared before the follow-up, which may start a new load and arm a new work procedure;
  // clearing it afterwards would lose that id.
  Bc.loadingWorkProc = 0;
  if (KvPlayCtrl_Active()) LoadingFinished();
  else LoadEndedEmpty();
  return True;
}

// ---- Playing ----

void PlaybackSlice() {
  // A slice may be started by the timeout or by the work procedure; the other one is dropped so
  // that two chains of slices cannot run side by side.
  CancelStepping();
  if (!Bc_PlaybackEnabled()) return;
  Time deadline = Time::Now_10msecFastThreadSafe() + TimeDiff::Msecs(20);
  for (;;) {
    int wait = 0, finished = 0;
    TimeDiff delay;
    KvError err = nullptr;
    KvPlayOneStep(&wait, &delay, &finished, &err);
    if (KvError_IsSet(&err)) {
      BrantControl_ScheduleErrorTreatment(&err, Bc_Action_Playback);
      return;
    }
    if (finished) {
      Bc_EndOfPlayback();
      return;
    }
    if (!wait) {
      if (Time::Now_10msecFastThreadSafe() <= deadline) continue;
      Bc.playbackStepWorkProc = XtAppAddWorkProc(app_context, PlaybackStepWorkProc, nullptr);
      break;
    }
    int overflow = 0;
    int ms = KvTimeDiffToMsecs(delay, &overflow);
    // A delay too long for an int of milliseconds becomes 2000000 ms, about 33 minutes; the slice
    // run then asks the player again.
    if (overflow) ms = 2000000;
    if (ms <= 0) Bc.playbackStepWorkProc = XtAppAddWorkProc(app_context, PlaybackStepWorkProc, nullptr);
    else Bc.playbackStepTimeout = XtAppAddTimeOut(app_context, ms, PlaybackStepTimeout, nullptr);
    break;
  }
  // The display has stood still for more than 500 ms of wall time, so its timer lies too far ahead
  // in recording time. The factor is cut, from 1 to 0.4 for example, which makes a 125 ms step 50
  // ms, and the timer is moved nearer.
  if (Bc.tdValid && (Time::Now_10msecFastThreadSafe() - Bc.tdWall) > TimeDiff::Msecs(500)) {
    Bc.tdFactor *= 0.4;
    RescheduleTimeDisplay(true);
  }
}

Boolean PlaybackStepWorkProc(XtPointer) {
  // Cleared first, because PlaybackSlice calls CancelStepping, which would otherwise remove the
  // procedure now running, and because the slice may store a new id here. Returning True makes Xt
  // drop the old one.
  Bc.playbackStepWorkProc = 0;
  PlaybackSlice();
  return True;
}

void PlaybackStepTimeout(XtPointer, XtIntervalId*) {
  Bc.playbackStepTimeout = 0;
  PlaybackSlice();
}

// Second half of Bc_StartPlayback: lets the displays work off the events caused by mapping windows
// and only then resumes the player, so that the replay does not begin late.
void ResumeWhenDisplayIdle(XtPointer, XtIntervalId*) {
  Bc.resumeTimer = 0;
  Bc.resumeRetries++;
  if (!Bc_PlaybackEnabled()) return;
  XSync(dialogDisplay, False);
  XSync(playbackDisplay, False);
  int queued = XEventsQueued(dialogDisplay, QueuedAfterFlush) + XEventsQueued(playbackDisplay, QueuedAfterFlush);
  // More queued events buy more patience: with up to 5 playback starts at once, with 6 to 10 it is
  // put off at most 5 times, with up to 100 at most 10 times, and beyond that at most 20 times,
  // 100 ms each. A display that never falls quiet therefore delays the start by about 2 s at most.
  int limit = queued <= 10 ? 6 : queued <= 100 ? 11 : 21;
  if (queued > 5 && Bc.resumeRetries < limit) {
    Bc.resumeTimer = XtAppAddTimeOut(app_context, 100, ResumeWhenDisplayIdle, nullptr);
    return;
  }
  if (!KvPlayCtrl_Active()) {
    Bc_FinishPlayback(false, true);
    Bc_EnterErrorState(3357, false);
    return;
  }
  KvError err = nullptr;
  KvPlayCtrl_SetSpeedFactor(KrelXtConfig.play.initialSpeed, &err);
  if (!KvError_IsSet(&err)) KvPlayCtrl_Resume(&err);
  if (KvError_IsSet(&err)) BrantControl_ScheduleErrorTreatment(&err, Bc_Action_Playback);
  // The player steps only through the work procedure and timeout armed here; resuming it alone
  // moves nothing on the screen.
  StartStepping();
  Bc.tdFactor = 1;
  RescheduleTimeDisplay(false);
  Bc_EnterPlaying();
}

// Moves the jump on for about 20 ms per call and at least one step, then returns False to be
// called again. When the jump is done it goes back to Paused or Playing, depending on the state
// Jump entered.
Boolean JumpStepWorkProc(XtPointer) {
  Time deadline = Time::Now_10msecFastThreadSafe() + TimeDiff::Msecs(20);
  int finished = 0;
  while (!finished) {
    KvError err = nullptr;
    KvPlayCtrl_JumpToTimeOneStep(&finished, &err);
    KvError_Release(&err);
    if (!finished && Time::Now_10msecFastThreadSafe() > deadline) return False;
  }
  Bc.jumpWorkProc = 0;
  if (KvPlayCtrl_Active()) {
    StartStepping();
    BrantControl_MapDeletableParentsOfScreenWindows();
    if (Bc_InsideMode()) BrantDialogs_ShowPlaybackArea(0);
    Bc_MapPlaybackWindows(false);
    if (Bc.state == Bc_JumpingWhilePaused) {
      // Bc_Pause accepts JumpingWhilePaused for this call. The timer at the target then shows the
      // new time although the replay stands still.
      Bc_Pause();
      ReArmAtJumpTarget();
    } else {
      // The last showing belongs to the time before the jump; measuring the display's pace against
      // it would give a wrong factor.
      Bc.tdValid = false;
      ReArmAtJumpTarget();
      Bc_EnterPlaying();
    }
  } else {
    // The player is gone after the jump, so there is nothing to continue; this is treated as the
    // end of the playback.
    BrantDialogs_SetPlaybackTime(Bc.beginTime, nullptr);
    Bc_EndOfPlayback();
  }
  return True;
}

// Starts a jump, or redirects one under way: the work procedure of the earlier jump is removed and
// the player gets the new target. `whilePaused` must agree with the current state, else nothing
// happens; it decides where the jump ends.
void Jump(Time time, bool whilePaused) {
  if (!Bc_Gate()) return;
  Bc_State from = Bc.state;
  bool ok = whilePaused ? (from == Bc_Paused || from == Bc_JumpingWhilePaused)
                        : (from == Bc_Playing || from == Bc_JumpingWhilePlaying);
  if (!ok) return;
  // Ordinary steps must not run between jump steps. JumpStepWorkProc arms them again at the end.
  if (from == Bc_Paused || from == Bc_Playing) CancelStepping();
  else if (Bc.jumpWorkProc) {
    XtRemoveWorkProc(Bc.jumpWorkProc);
    Bc.jumpWorkProc = 0;
  }
  Bc.jumpTarget = time;
  Bc_StartActivity();
  KvError err = nullptr;
  KvPlayCtrl_StartJumpToTime(time, &err);
  KvError_Release(&err);
  if (Bc.jumpWorkProc) XtRemoveWorkProc(Bc.jumpWorkProc);
  Bc.jumpWorkProc = KvPlayCtrl_Active() ? XtAppAddWorkProc(app_context, JumpStepWorkProc, nullptr) : 0;
  Bc_State to = whilePaused ? Bc_JumpingWhilePaused : Bc_JumpingWhilePlaying;
  Bc_ApplyButtonSet(to);
  Bc_ShowMessage(3314);
  Bc.state = to;
}

// The test for a directory is needed because a directory can exist and be readable too.
bool ExternalSoundFileValid(const std::string& name) {
  return !name.empty() && KvUtils_FileExistsAndIsReadable(name.c_str()) &&
         !KvUtils_IsDirectory(name.c_str());
}

}  // namespace

// Each limit lies just above half of its grid, so a step from one grid point reaches past the
// middle towards the next: 501 ms is enough for the 1 s grid, while 500 ms still uses 100 ms. At
// speed 1 and factor 1 the step of 125 ms gives 100 ms.
TimeDiff Bc_TimeDisplayGrid(double step) {
  if (step >= 300001) return TimeDiff::Secs(600);
  if (step >= 30001) return TimeDiff::Secs(60);
  if (step >= 5001) return TimeDiff::Secs(10);
  if (step >= 501) return TimeDiff::Secs(1);
  if (step >= 51) return TimeDiff::Msecs(100);
  if (step >= 5.1) return TimeDiff::Msecs(10);
  return TimeDiff::Msecs(1);
}

void Bc_RegisterInitTimesyncCallback() {
  static bool registered = false;
  if (registered) return;
  // Set before the attempt, so a failed registration is not tried again.
  registered = true;
  KvError err = nullptr;
  KvPlayAddInitTimesyncCallback(InitTimesyncCallback, nullptr, &err);
  KvError_Release(&err);
}

bool Bc_AbortPlayer(bool keepPosition, bool dropErrors) {
  if (!KvPlayCtrl_Active()) return true;
  // The position has to be read while the player still holds the recording.
  if (keepPosition) BrantControl_NewPlaybackTime(KvPlayCtrl_GetCurrentAbsRectime(), nullptr, 0, TimeDiff());
  KvError err = nullptr;
  KvPlayCtrl_Abort(&err);
  Bc_InvalidateTimeDisplay();
  if (!KvError_IsSet(&err)) return true;
  if (dropErrors) {
    KvError_Release(&err);
    return true;
  }
  BrantControl_HandleErrorImmediately(&err, Bc_Action_Other);
  return false;
}

void Bc_InvalidateTimeDisplay() {
  Bc.tdValid = false;
  // The pointer is just forgotten, without KvPlayRemoveRecTimer, unlike in RemoveTimeDisplayTimer.
  // Use this where the player's run is over, not to stop the display during a replay.
  Bc.timeDisplayTimer = nullptr;
}

// Loads `path`, or the current file again when it is null, as after a new start time or at the end
// of playback. It prepares the player and arms LoadStepWorkProc; the loading itself happens in
// that procedure's slices. Idle and ChooseFile need a path and no current file.
void Bc_StartLoading(const char* path) {
  if (!Bc_Gate()) return;
  if (!path && Bc.currentFile.empty()) {
    Bc_EnterErrorState(3331, false);
    Bc.unsaved = false;
    return;
  }
  Bc_StartActivity();
  // The name is copied at the start; once the old player has been taken down, `path` is tested for
  // null but no longer read.
  std::string taken = path ? path : "";
  switch (Bc.state) {
    case Bc_Loading: case Bc_FileSelected: case Bc_FinishingPlayback:
      break;
    case Bc_Saving:
      if (!path || !Bc_SaveRecordingTo(path)) return;
      break;
    case Bc_Idle: case Bc_ChooseFile:
      if (!path || !Bc.currentFile.empty()) return;
      if (const std::string why = WhyNoRecordingDirectory(path); !why.empty()) {
        ReportLoadFailure(path, why.c_str());
        Bc_EnterErrorState(3320, false);
        return;
      }
      // Its last motion file ends in the middle: the player would fail on it with a
      // decompressor's message that names neither the cause nor the way on.
      if (layer4::IsStillBeingRecorded(path)) {
        ReportLoadFailure(path, "it is still being recorded; load it once the recording has ended");
        Bc_EnterErrorState(3320, false);
        return;
      }
      break;
    default:
      return;
  }
  // Timers go first and the player after them, so no step or resume can reach a player that is
  // being aborted.
  Bc_CancelPlaybackTimers();
  Bc_ForgetPlaybackWindows();
  if (Bc_PlaybackEnabled() && !Bc_AbortPlayer(true, false)) return;
  if (Bc_InsideMode()) BrantDialogs_HidePlaybackArea(0);
  BrantControl_DeleteDeletableParentsOfScreenWindows();
  Bc_ResetSpeedScales();
  Bc_ApplyButtonSet(Bc_Loading);
  bool clearCaches = false;
  // A reload of the same name keeps the player's caches and the note about damage; another name
  // drops both.
  if (path && taken != Bc.currentFile) {
    Bc.currentFile = taken;
    Bc.damageNote.clear();
    clearCaches = true;
  }
  if (Bc.currentFile.empty()) return;
  KvError err = nullptr;
  BrantDialogs_SetFilename(Bc.currentFile.c_str(), &err);
  if (KvError_IsSet(&err)) {
    ReportLoadFailure(Bc.currentFile, &err);
    BrantControl_HandleErrorImmediately(&err, Bc_Action_Load);
    return;
  }
  Bc_ShowMessage(3312);
  Bc.state = Bc_Loading;
  BrantDialogs_CloseSaveDialog();
  BrantDialogs_CloseLoadDialog();
  if (!Bc_PlaybackEnabled()) {
    Bc_EnterErrorState(3323, false);
    return;
  }
  FillPlayerConfig();
  Time begin, end;
  KvPlayCtrl_StartLoad(Bc.currentFile.c_str(), Bc.chosenTime, Time(), &begin, &end, clearCaches, &err);
  // Without external sound there is nothing to wait for. Otherwise the flag decides in
  // LoadingFinished between FileSelected and WaitingForExternalSound.
  Bc.xsSoundReady = !Bc.xsInclude || KSPlayCtrl_IsSoundLoadedOrPlaying();
  if (!Bc.xsSoundReady) Bc_ShowMessage(3361);
  if (KvError_IsSet(&err)) {
    ReportLoadFailure(Bc.currentFile, &err);
    BrantControl_HandleErrorImmediately(&err, Bc_Action_Load);
    return;
  }
  Bc.beginTime = begin;
  Bc.endTime = end;
  BrantDialogs_SetBeginAndEndTime(begin, end);
  // A load may be started while another is running; one work procedure must be left, or two would
  // step the same player.
  if (Bc.loadingWorkProc) XtRemoveWorkProc(Bc.loadingWorkProc);
  Bc.loadingWorkProc = XtAppAddWorkProc(app_context, LoadStepWorkProc, nullptr);
}

void BrantControl_LoadFile(const char* path) {
  Bc.chosenTime = Time();
  BrantDialogs_SetPlaybackTime(Time(), nullptr);
  int s = Bc.state;
  if (s == Bc_Idle || s == Bc_ChooseFile) {
    if (!path || !Bc.currentFile.empty()) return;
  } else if (s != Bc_Loading && s != Bc_FileSelected && s != Bc_FinishingPlayback) {
    return;
  }
  Bc_StartLoading(path);
}

// Prepares screens and dialogs, then waits a second before ResumeWhenDisplayIdle sets the replay
// going; until then the state is StartingPlayback. Any state but FileSelected is ignored, which
// the autoplay timer relies on.
void Bc_StartPlayback() {
  if (!Bc_Gate()) return;
  if (!Bc_PlaybackEnabled()) {
    Bc_EnterErrorState(3323, false);
    return;
  }
  if (Bc.currentFile.empty() || Bc.state != Bc_FileSelected) return;
  Bc_StartActivity();
  Bc_ShowMessage(3303);
  Bc.state = Bc_StartingPlayback;
  Bc_CancelPlaybackTimers();
  Bc_ApplyButtonSet(Bc_StartingPlayback);
  Bc_ResetSpeedScales();
  BrantControl_MapDeletableParentsOfScreenWindows();
  if (Bc_InsideMode()) {
    BrantDialogs_ShowPlaybackArea(0);
  } else if (!KrelXtConfig.remoteRec) {
    BrantDialogs_MoveInFrontOfPlayback();
    BrantDialogs_Unmap();
  }
  if (ProxyIsDialogDisplayAndPlaysOnBase()) {
    XScribCtrl_InhibitColormapInstall(tesselDisplay);
    // The sync makes sure the server has the request before the playback windows are mapped.
    // Bc_FinishPlayback enables the installation again.
    XSync(tesselDisplay, False);
  }
  Bc_MapPlaybackWindows(true);
  if (Bc.timewindow) {
    KvPlayTimewindow_SetTimeToNone(Bc.timewindow);
    KvPlayTimewindow_Realize(Bc.timewindow);
    KvPlayTimewindow_PeriodicRaise(Bc.timewindow, TimeDiff::Secs(3));
  }
  Bc.resumeRetries = 0;
  Bc.resumeTimer = XtAppAddTimeOut(app_context, 1000, ResumeWhenDisplayIdle, nullptr);
}

void Bc_EnterPlaying() {
  if (!Bc_Gate()) return;
  if (!Bc_PlaybackEnabled()) {
    Bc_EnterErrorState(3323, false);
    return;
  }
  // Paused is not accepted: Bc_Resume enters Playing by itself.
  if (Bc.state != Bc_StartingPlayback && Bc.state != Bc_JumpingWhilePlaying) return;
  Bc_ApplyButtonSet(Bc_Playing);
  Bc_StopActivity();
  Bc_ShowMessage(3304);
  Bc.state = Bc_Playing;
}

void Bc_Pause() {
  if (!Bc_Gate()) return;
  if (Bc.state != Bc_Playing && Bc.state != Bc_JumpingWhilePaused) return;
  KvError err = nullptr;
  KvPlayCtrl_Pause(&err);
  KvError_Release(&err);
  Bc_ApplyButtonSet(Bc_Paused);
  Bc_StopActivity();
  Bc_ShowMessage(3313);
  Bc.state = Bc_Paused;
}

// Does not test the state; BrantControl_PlayButtonPressed calls it after finding Paused.
void Bc_Resume() {
  if (!Bc_Gate()) return;
  KvError err = nullptr;
  KvPlayCtrl_Resume(&err);
  KvError_Release(&err);
  // A timeout armed before may still have long to run; replacing it by a work procedure makes the
  // replay go on at once.
  CancelStepping();
  StartStepping();
  Bc_ApplyButtonSet(Bc_Playing);
  Bc_StopActivity();
  Bc_ShowMessage(3304);
  Bc.state = Bc_Playing;
}

void BrantControl_PlayButtonPressed(BrantDialog*) {
  if (Bc.state == Bc_Paused) Bc_Resume();
  else Bc_StartPlayback();
}

void BrantControl_PauseButtonPressed(BrantDialog*) { Bc_Pause(); }

// Shows and remembers a time, and with `apply` also acts on it: a jump while playing or paused, a
// new load from that time in Loading, FileSelected or WaitingForExternalSound. In other states the
// time is just remembered. The delay is not used.
void BrantControl_NewPlaybackTime(Time time, BrantDialog* dialog, int apply, TimeDiff) {
  if (gNewPlaybackTimeRunning) return;
  gNewPlaybackTimeRunning = true;
  BrantDialogs_SetPlaybackTime(time, dialog);
  Bc.chosenTime = time;
  if (apply) {
    int s = Bc.state;
    if (s == Bc_Paused || s == Bc_JumpingWhilePaused) Jump(time, true);
    else if (s == Bc_Playing || s == Bc_JumpingWhilePlaying) Jump(time, false);
    else if (s >= 3 && s <= 5 && !Bc.currentFile.empty()) Bc_StartLoading(nullptr);
  }
  gNewPlaybackTimeRunning = false;
}

void BrantControl_AddRectimeOffsetToPlaybackTime(TimeDiff offset, BrantDialog* dialog, int apply,
                                                 TimeDiff delay) {
  // A chosen time before the beginning counts as the beginning. With a recording starting at 100
  // s, 103 s and an offset of -10 s give 93 s, which is raised to 100 s. There is no upper limit
  // here; LoadEndedEmpty deals with a load behind the end.
  Time t = Bc.chosenTime < Bc.beginTime ? Bc.beginTime : Bc.chosenTime;
  t = t + offset;
  if (t < Bc.beginTime) t = Bc.beginTime;
  BrantControl_NewPlaybackTime(t, dialog, apply, delay);
}

void BrantControl_NewSpeedFactor(float speed, BrantDialog* dialog) {
  int s = Bc.state;
  if (Bc_PlaybackEnabled() && s >= 7 && s <= 10 && KvPlayCtrl_Active()) {
    KvError err = nullptr;
    KvPlayCtrl_SetSpeedFactor(speed, &err);
    // On an error the speed scales are not set to the refused value.
    if (KvError_IsSet(&err)) {
      BrantControl_ScheduleErrorTreatment(&err, Bc_Action_Playback);
      return;
    }
    if (s == Bc_Playing || s == Bc_Paused) {
      // The pending timeout was computed for the old speed, so stepping starts afresh, and so does
      // the pace of the time display. During a jump this is left to JumpStepWorkProc.
      CancelStepping();
      StartStepping();
      Bc.tdFactor = 1;
      RescheduleTimeDisplay(false);
    }
  }
  BrantDialogs_SetSpeedScaleValue(speed, dialog);
}

// Without the popup, or without an active player, the replay is finished and loaded again at once.
// With the popup the player is kept until OK is pressed, and reloadAfterStopPlayback tells that
// handler to reload.
void Bc_EndOfPlayback() {
  Bc_InvalidateTimeDisplay();
  if (!KrelXtConfig.play.popupAtEndOfPlayback || !KvPlayCtrl_Active()) {
    KvError err = nullptr;
    KvPlayCtrl_Finish(&err);
    KvError_Release(&err);
    Bc_FinishPlayback(true, true);
    return;
  }
  if (!Bc_Gate()) return;
  if (!Bc_PlaybackEnabled()) {
    Bc_EnterErrorState(3323, false);
    return;
  }
  Bc_StartActivity();
  BrantDialogs_OpenPopupAtEndOfPlayback();
  Bc_StopActivity();
  Bc.state = Bc_EndOfPlaybackPopup;
  Bc.reloadAfterStopPlayback = 1;
}

void BrantControl_PopupAtEndOfPlayback_OkPressed(BrantDialog*) {
  KvError err = nullptr;
  KvPlayCtrl_Finish(&err);
  KvError_Release(&err);
  Bc_FinishPlayback(Bc.reloadAfterStopPlayback != 0, true);
}

// Takes a replay or load down and then either loads the same file again or goes idle. Accepted in
// states 3 to 11, from Loading to EndOfPlaybackPopup. `resetTime` puts the chosen time back to the
// beginning; without it the next load starts where this one stood.
void Bc_FinishPlayback(bool reload, bool resetTime) {
  if (!Bc_Gate()) return;
  Bc_StartActivity();
  if (!Bc_PlaybackEnabled()) {
    Bc_EnterErrorState(3323, false);
    return;
  }
  int s = Bc.state;
  if (s < 3 || s > 11) return;
  // The two jumping states, 9 and 10, are left out: in the middle of a jump the player's current
  // time is not the position the user chose.
  bool keepPosition = (s >= 3 && s <= 8) || s == 11;
  bool redraw = s >= 6 && s <= 11;
  if (s == Bc_EndOfPlaybackPopup) BrantDialogs_ClosePopupAtEndOfPlayback();
  Bc_ShowMessage(3305);
  Bc.state = Bc_FinishingPlayback;
  if (resetTime) BrantControl_NewPlaybackTime(Bc.beginTime, nullptr, 0, TimeDiff());
  // The flag is on just for this one button update, so that the set for FinishingPlayback can tell
  // a reload from a real end.
  Bc_SetFinishingForReload(reload);
  Bc_ApplyButtonSet(Bc_FinishingPlayback);
  Bc_SetFinishingForReload(false);
  // A reload keeps the external sound, because choosing one is itself a reason to reload.
  if (!reload) Bc_ResetExternalSound();
  Bc_CancelPlaybackTimers();
  if (Bc.jumpWorkProc) XtRemoveWorkProc(Bc.jumpWorkProc);
  Bc.jumpWorkProc = 0;
  Bc_ForgetPlaybackWindows();
  if (!Bc_AbortPlayer(keepPosition, false)) return;
  if (Bc_InsideMode()) BrantDialogs_HidePlaybackArea(0);
  BrantControl_DeleteDeletableParentsOfScreenWindows();
  if (!Bc_InsideMode()) Bc_MoveDialogsBackAndShowDeferred();
  if (tesselDisplay && tesselDisplay == dialogDisplay) {
    if (ProxyIsDialogDisplayAndPlaysOnBase()) XScribCtrl_EnableColormapInstall(tesselDisplay);
    if (redraw) {
      XSync(playbackDisplay, False);
      if (additionalPlaybackGuiDisplay) XSync(additionalPlaybackGuiDisplay, False);
      XScribCtrl_RedrawEverything(tesselDisplay);
      XFlush(tesselDisplay);
    }
  }
  if (Bc.beginTime.IsNull()) BrantDialogs_SetPlaybackTime(Time(), nullptr);
  // A fresh playback connection for the next replay: the old one may still hold
  // requests and events of the replayed windows.
  std::string name = DisplayString(playbackDisplay);
  KvError err = nullptr;
  KvPlayCtrl_PrepareForDisplayReinit(&err);
  if (KvError_IsSet(&err)) {
    BrantControl_HandleErrorImmediately(&err, Bc_Action_Other);
    return;
  }
  int argc = 0;
  Display* old = playbackDisplay;
  Display* fresh = XtOpenDisplay(app_context, name.c_str(), XtName(toplevel), "Krel", nullptr, 0, &argc, nullptr);
  playbackDisplay = fresh;
  // When the new connection cannot be opened, playback is marked as not enabled instead of leaving
  // a null display in use.
  KrelXtConfig.play.enabled = fresh != nullptr;
  KvPlayCtrl_SetNewDisplay(fresh);
  // The old connection is closed only if no other role shares it, and only after the player has
  // been given the new one.
  if (old != tesselBaseDisplay && old != tesselDisplay && old != dialogDisplay &&
      old != additionalPlaybackGuiDisplay && old != playbackDisplayForDialogs)
    XtCloseDisplay(old);
  if (reload) Bc_StartLoading(nullptr);
  else Bc_EnterIdleState();
}

// ---- External sound ----

// No external sound any more; the selector of `source` (null: every dialog's) is off.
static void ForgetExternalSound(BrantDialog* source) {
  Bc.xsInclude = false;
  Bc.xsFile.clear();
  Bc.xsFileValid = false;
  BrantDialogs_IncludeExternalSoundSelector_SetValue(0, source);
  BrantDialogs_IncludeExternalSoundSetSensitive(0);
  BrantDialogs_SetExternalSoundBeginTime(Time(), nullptr);
  KvError err = nullptr;
  BrantDialogs_SetExternalSoundFilename("", 0, &err);
  KvError_Release(&err);
  Bc.xsBegin = Time();
}

// Clears both sides: the dialogs and the controller's variables, and the sound held by the player.
void Bc_ResetExternalSound() {
  ForgetExternalSound(nullptr);
  KSPlayCtrl_ClearExternalSound();
}

void BrantControl_LoadExternalSoundButtonPressed(BrantDialog* dialog) {
  Bc_StartActivity();
  BrantDialog_OpenLoadExternalSoundDialog(dialog);
  Bc_StopActivity();
}

void BrantControl_LoadExternalSoundFileDialogOkPressed(BrantDialog* dialog, const char* name) {
  Bc_StartActivity();
  Bc.xsFile = name ? name : "";
  Bc.xsFileValid = ExternalSoundFileValid(Bc.xsFile);
  KvError err = nullptr;
  BrantDialogs_SetExternalSoundFilename(Bc.xsFile.c_str(), Bc.xsFileValid, &err);
  KvError_Release(&err);
  // May finish and reload the playback straight away when file, begin time and sound are all
  // there.
  BrantControl_UpdateStateForExternalSound();
  BrantDialog_CloseLoadExternalSoundDialog(dialog);
  Bc_StopActivity();
}

void BrantControl_LoadExternalSoundFileDialogCancelPressed(BrantDialog* dialog) {
  Bc_StartActivity();
  BrantDialog_CloseLoadExternalSoundDialog(dialog);
  BrantControl_UpdateStateForExternalSound();
  Bc_StopActivity();
}

void BrantControl_EnableExternalSoundGUIElem(BrantDialog* dialog) {
  BrantDialogs_IncludeExternalSoundSelector_SetValue(1, dialog);
  BrantDialogs_IncludeExternalSoundSetSensitive(1);
  // The sound starts together with the recording until the user sets another begin time.
  Bc.xsBegin = Bc.beginTime;
  BrantDialogs_SetExternalSoundBeginTime(Bc.beginTime, nullptr);
  Bc.xsInclude = true;
  BrantControl_UpdateStateForExternalSound();
}

void BrantControl_DisableExternalSoundGUIElem(BrantDialog* dialog) {
  ForgetExternalSound(dialog);
  BrantControl_UpdateStateForExternalSound();
}

void BrantControl_NewExternalSoundBeginTime(Time time, BrantDialog* dialog, bool show) {
  Bc.xsBegin = time;
  if (show) BrantDialogs_SetExternalSoundBeginTime(time, dialog);
  BrantControl_UpdateStateForExternalSound();
}

// Brings buttons, message and player in line with the external sound settings; to be called after
// each change of them. Once the settings are complete in Loading, FileSelected,
// WaitingForExternalSound or Paused, the recording is loaded again with the sound.
void BrantControl_UpdateStateForExternalSound() {
  int s = Bc.state;
  bool shown = false;
  if (Bc.xsInclude && (s == 3 || s == 4 || s == 5 || s == 8)) {
    if (Bc.xsFileValid && Bc.xsSoundReady && !Bc.xsBegin.IsNull()) {
      BrantDialogs_PlayButtonSetSensitive(1);
      BrantDialogs_ExportButtonSetSensitive(1);
      KSPlayCtrl_SetExternalSound(Bc.xsFile.c_str(), Bc.xsBegin);
      // Reloads without resetting the time, so the user's position survives the change of sound.
      Bc_FinishPlayback(true, false);
      return;
    }
    BrantDialogs_PlayButtonSetSensitive(0);
    BrantDialogs_ExportButtonSetSensitive(0);
    if (!Bc.xsSoundReady) {
      Bc_ShowMessage(3361);
      return;
    }
    KSPlayCtrl_ClearExternalSound();
    // Names what is missing: 3360 when no file was given, 3359 when the given one cannot be used,
    // 3358 when the file is fine but the begin time is null.
    Bc_ShowMessage(Bc.xsFileValid ? 3358 : Bc.xsFile.empty() ? 3360 : 3359);
    shown = true;
  } else if (Bc.xsInclude) {
    BrantDialogs_PlayButtonSetSensitive(0);
    BrantDialogs_ExportButtonSetSensitive(0);
  } else {
    KSPlayCtrl_ClearExternalSound();
    if (s == Bc_FileSelected || s == Bc_Paused) {
      BrantDialogs_PlayButtonSetSensitive(1);
      BrantDialogs_ExportButtonSetSensitive(1);
    } else if (s == Bc_WaitingForExternalSound) {
      // The sound waited for is no longer wanted; a reload without it leads out of the waiting
      // state.
      Bc_FinishPlayback(true, false);
      return;
    }
  }
  if (!shown) {
    KSPlayCtrl_ClearExternalSound();
    if (Bc.lastMessage) Bc_ShowMessage(Bc.lastMessage);
  }
}

}  // namespace kestrel
