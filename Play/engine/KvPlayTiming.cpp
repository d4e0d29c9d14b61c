// Time synchronisation and the playback step: the mapping between recording time and
// wall time, its start, re-base, pause, resume and speed changes, the late correction
// that lets a replay that fell behind catch up, the following of the sound child's
// clock, and KvPlayOneStep, which the host calls repeatedly.
#include <stdio.h>

#include <sstream>

#include "Play/data/KSL4MetaInfo.h"
#include "Play/engine/KSPlay_ButtonKeyState.h"
#include "Play/engine/KvPlayControl.h"
#include "Play/engine/KvPlayLogging.h"
#include "Play/engine/KvPlaySoundLibrary.h"
#include "Play/xobjects/KSPlayCursorManager.h"

using kestrel::TimeDiff;
namespace sound = kestrel::KvPlaySoundLibrary;

namespace {

kestrel::Time Now() { return kestrel::Time::Now_10msecFastThreadSafe(); }

bool Loaded() { return KvPlayState.mode != KvPlayMode_NothingLoaded; }

// The recording time of the normal and of the corrected mapping at wall time w.
kestrel::Time NormalMapping(kestrel::Time w) {
  // Speed scales only the wall time elapsed since the anchor pair. With rec_offset 100 s,
  // play_offset 50 s and speed 2, wall time 53 s gives 100 + 3 * 2 = 106 s.
  const KvPlayTimesync_struct& t = KvPlayTimesync;
  return t.rec_offset + (w - t.play_offset) * t.speedfactor;
}
kestrel::Time CorrectedMapping(kestrel::Time w) {
  // Same form with its own anchor pair, running late_correction_factor times faster than the
  // normal mapping, so it gains on it until the two meet.
  const KvPlayTimesync_struct& t = KvPlayTimesync;
  return t.late_correction_rec_offset +
         (w - t.late_correction_play_offset) * (t.speedfactor * t.late_correction_factor);
}

TimeDiff RelTime(kestrel::Time t) {
  // A conversion error ends here: callers get the returned difference and their own err stays
  // untouched.
  KvError err = nullptr;
  TimeDiff rel = KvPlayCtrl_AbsTimeToRelTime(t, &err);
  KvError_Release(&err);
  return rel;
}

// Anchors the corrected mapping at the pending instant. As the anchor's recording time is
// sync_rectime itself, the recompute at the end yields late_correction_play_offset as synctime,
// provided that lies after the normal mapping's instant; otherwise the recompute switches the
// correction off again.
void StartLateCorrection(kestrel::Time now) {
  KvPlayTimesync_struct& t = KvPlayTimesync;
  t.late_correction_play_offset = now;
  // A factor this close to 1 gains almost nothing on the normal mapping, so the anchor is shifted
  // by latethreshold instead of lying at now.
  if (t.late_correction_factor <= 1.01) t.late_correction_play_offset = now - t.latethreshold;
  t.late_correction_rec_offset = t.sync_rectime;
  t.late_correction = 1;
  KvPlayCtrl_ComputeSynctime();
}

// Starts the loaded sound with an error record of its own.
void StartSoundChild(bool report_failure) {
  KvError err = nullptr;
  int result = sound::Start(&err);
  KvError_Release(&err);
  KvPlayInternalState_Sound& s = KvPlayInternalState.fSound;
  // State 3 is what the pause and the step test before they abort or query the sound. Results 1
  // and 2 both fall back to 0, but only 2 can be reported; other results leave fState as it was.
  if (result == 0) {
    s.fState = 3;
  } else if (result == 1 || result == 2) {
    s.fState = 0;
    if (result == 2 && report_failure) fprintf(stderr, "Starting the sound playback failed\n");
  }
}

}  // namespace

// Moves the anchors to w without changing the recording time that either mapping gives at w. This
// has to happen before speedfactor changes, or the wall time already elapsed would be rescaled.
// From anchors 100 s and 50 s at speed 2, a re-base at 53 s gives 106 s and 53 s; speed 0.5 then
// reaches 107 s at wall time 55 s, where the old anchors would give 102.5 s.
void KvPlay_RebaseTimesync(kestrel::Time w) {
  if (!Loaded()) return;
  KvPlayTimesync_struct& t = KvPlayTimesync;
  // The elapsed time must be taken before play_offset is overwritten on the next line.
  TimeDiff d = w - t.play_offset;
  t.play_offset = w;
  t.rec_offset = t.rec_offset + d * t.speedfactor;
  if (t.late_correction) {
    TimeDiff d2 = w - t.late_correction_play_offset;
    t.late_correction_play_offset = w;
    t.late_correction_rec_offset =
        t.late_correction_rec_offset + d2 * (t.speedfactor * t.late_correction_factor);
  }
}

// Inverts the mapping to find the wall time at which sync_rectime is due: anchors 100 s and 50 s,
// speed 2 and sync_rectime 106 s give synctime 53 s. At a speed of practically zero no such
// instant exists, so sync_to_rectime tells KvPlayOneStep to compare recording times instead.
void KvPlayCtrl_ComputeSynctime(void) {
  KVPLAY_TIMING_LOG("KvPlayCtrl_ComputeSynctime before");
  KvPlayTimesync_struct& t = KvPlayTimesync;
  if (!t.use_inv_speedfactor) {
    t.sync_to_rectime = 1;
  } else {
    t.sync_to_rectime = 0;
    kestrel::Time o = t.play_offset + (t.sync_rectime - t.rec_offset) * t.inv_speedfactor;
    if (!t.late_correction) {
      t.synctime = o;
    } else {
      kestrel::Time c = t.late_correction_play_offset + (t.sync_rectime - t.late_correction_rec_offset) *
                                                   (t.inv_speedfactor / t.late_correction_factor);
      // The corrected instant counts only while it is later than the normal one. Take a replay 1 s
      // behind at speed 1 with factor 2. A change 1.5 s past the anchor is due at +0.75 s
      // corrected and +0.5 s normal, so the correction stays. A change 3 s past it is due at +1.5
      // s and +2 s, so playback has caught up and the correction ends.
      if (c > o) {
        t.synctime = c;
      } else {
        t.synctime = o;
        t.late_correction = 0;
      }
    }
  }
  KVPLAY_TIMING_LOG("KvPlayCtrl_ComputeSynctime after");
}

void KvPlay_SetNewSyncRectime(kestrel::Time r) {
  KVPLAY_TIMING_LOG("KvPlay_SetNewSyncRectime: " << r);
  KvPlayTimesync_struct& t = KvPlayTimesync;
  if (!t.initialized) return;
  // The paused position is sync_rectime minus this delay, so both must move by the same amount.
  // With sync_rectime 106 s and delay 2 s the picture stands at 104 s; a new instant of 110 s
  // makes the delay 6 s and the position stays 104 s. The old sync_rectime is needed here, so this
  // comes before the assignment.
  if (KvPlayState.paused) t.recdelayAtStartOfPause = t.recdelayAtStartOfPause + (r - t.sync_rectime);
  t.sync_rectime = r;
  KvPlayCtrl_ComputeSynctime();
  t.needtosync = 1;
}

// Anchors frame_time at the present wall time and then pauses at that same instant, so no
// recording time passes in between. The initialized flag has to be set first because
// KvPlay_SetNewSyncRectime does nothing without it.
void KvPlay_InitTimeSyncPaused(kestrel::Time frame_time, kestrel::Time wanted_start) {
  KvPlayTimesync_struct& t = KvPlayTimesync;
  kestrel::Time w = Now();
  t.initialized = 1;
  t.needtosync = 0;
  t.need_resync = 0;
  t.late_correction = 0;
  t.playback_starttime = w;
  t.play_offset = w;
  t.recording_starttime = frame_time;
  t.rec_offset = frame_time;
  if (KvPlayRecTimerId_struct* first = KvPlayFirstRecTimer()) KvPlay_SetNewSyncRectime(first->scheduled_time);
  KvPlay_CallInitTimesyncCallbacks();
  KvPlayState.mode = KvPlayMode_Playing;
  KvPlayInternalState.fButtonKeyState->Indicate_VisiblePlayback();
  KvError err = nullptr;
  KvPlay_PauseInternal(w, &err);
  KvError_Release(&err);
  // Moves the paused position from the frame back to the wanted start. With frame_time 100 s,
  // wanted_start 97 s and a first timer at 102 s, the pause stores a delay of 2 s; adding 3 s
  // makes it 5 s, and 102 - 5 gives 97 s.
  t.recdelayAtStartOfPause = t.recdelayAtStartOfPause + (frame_time - wanted_start);
}

// The order of the tests matters: the mapping is valid only once initialized, and during a pause
// it must not be used because wall time keeps running while the position stands still.
kestrel::Time KvPlayCtrl_GetCurrentAbsRectime(void) {
  const KvPlayTimesync_struct& t = KvPlayTimesync;
  if (!t.fHaveLastTimeSyncFrameTime) return t.recording_starttime;
  if (!t.initialized) return t.fLastTimeSyncFrameTime;
  if (KvPlayState.paused) return t.sync_rectime - t.recdelayAtStartOfPause;
  if (t.late_correction) return CorrectedMapping(Now());
  return NormalMapping(Now());
}

TimeDiff KvPlayCtrl_GetCurrentRelRectime(void) {
  if (!KvPlayInternalState.fMetaInfo) return TimeDiff();
  return RelTime(KvPlayCtrl_GetCurrentAbsRectime());
}

// Does not consult the mapping, so the value does not advance with the wall clock between
// time-sync frames.
kestrel::Time KvPlayCtrl_GetLastSyncAbsRectime(void) {
  const KvPlayTimesync_struct& t = KvPlayTimesync;
  return t.fHaveLastTimeSyncFrameTime ? t.fLastTimeSyncFrameTime : t.recording_starttime;
}

void KvPlay_PauseInternal(kestrel::Time w, KvError* err) {
  // A second pause must not overwrite the position and delay saved by the first.
  if (KvPlayState.paused) return;
  KvPlayTimesync_struct& t = KvPlayTimesync;
  KvPlay_RebaseTimesync(w);
  // After the re-base, the offset of the mapping in force is the recording time at w. It must be
  // read before late_correction is cleared, or the position would jump back to the normal mapping.
  kestrel::Time current = t.late_correction ? t.late_correction_rec_offset : t.rec_offset;
  t.late_correction = 0;
  KvPlayState.paused = 1;
  if (KvPlayInternalState.fSound.fState == 3) {
    KSLOG_ENTRY(KvPlayCtrl_Log, "KvPlayControl", "Before calling KSSoundPlay_Abort\n");
    sound::Abort(err);
    KvPlayInternalState.fSound.fState = 0;
  }
  t.timeAtStartOfPause = w;
  // How far the pending sync instant lies ahead of the paused picture, so that a resume
  // waits out the rest of the interval instead of jumping to the instant. Without a
  // pending instant the picture's own time stands in for one.
  if (!t.needtosync) t.sync_rectime = current;
  // An instant that has already passed gives a delay of zero. With sync_rectime 106 s and current
  // 104 s the delay is 2 s; with sync_rectime 103 s it is 0 and playback resumes from 103 s.
  TimeDiff ahead = t.sync_rectime - current;
  t.recdelayAtStartOfPause = ahead < TimeDiff() ? TimeDiff() : ahead;
  t.fSoundPausedForLateGraphics = 0;
}

void KvPlayCtrl_Pause(KvError* err) { KvPlay_PauseInternal(Now(), err); }

void KvPlayCtrl_Resume(KvError* err) {
  if (!KvPlayState.paused) return;
  KvPlayTimesync_struct& t = KvPlayTimesync;
  KvPlayInternalState_t& s = KvPlayInternalState;
  t.fSoundPausedForLateGraphics = 0;
  if (t.initialized) {
    // The mapping restarts at the paused picture's recording time, so the rest of the
    // interval to the next change is still waited for (a re-base on the next time-sync
    // frame would show that frame's change at once).
    t.play_offset = Now();
    t.rec_offset = t.sync_rectime - t.recdelayAtStartOfPause;
    t.late_correction = 0;
    // The old synctime was computed from the anchors before the pause, so it has to be derived
    // again from the new ones.
    if (t.needtosync) KvPlayCtrl_ComputeSynctime();
  }
  KvPlayState.paused = 0;
  // State 1 is a loaded sound not yet started. It is started by a timer at its own recording time;
  // the frame capture case moves that time back to rec_offset, so that the loop at the end finds
  // it due at once.
  if (s.fSound.fState == 1) {
    kestrel::Time at = s.fSound.fPlaybackStart;
    if (KvPlayState.mode == KvPlayMode_FrameCapture && s.fFrameCapture.fExportArg1 &&
        s.fSound.fPlaybackStart > t.rec_offset)
      at = t.rec_offset;
    KvPlayAddRecTimer(at, KvPlay_StartSoundCallback, nullptr, err);
  } else {
    KvPlay_AdjustSoundToSpeed(err, t.speedfactor);
  }
  // Clearing the flag keeps KvPlayOneStep from reading another frame until it is set again; the
  // timer is queued at the time of the last time-sync frame.
  if (t.fHaveLastTimeSyncFrameTime) {
    KvPlayAddRecTimer(t.fLastTimeSyncFrameTime, KvPlay_MayProcessNextFrameCallback, nullptr, err);
    s.may_process_next_frame = 0;
  }
  // Runs what is already due at the resumed position before returning. Unlike the loop in
  // KvPlayOneStep, this one has no time limit.
  while (KvPlayRecTimerId_struct* first = KvPlayFirstRecTimer()) {
    if (first->scheduled_time > t.rec_offset) break;
    KvPlay_CallNextRecTimerCallback();
  }
}

void KvPlayCtrl_SetSpeedFactor(double f, KvError* err) {
  KvPlayTimesync_struct& t = KvPlayTimesync;
  // During a jump the running speed is left alone and the new one is only stored in
  // fSpeedBeforeJump.
  if (KvPlayState.mode == KvPlayMode_Jumping) {
    t.fSpeedBeforeJump = f;
    return;
  }
  if (!KvPlayState.paused) {
    if (f < -1e-10) return;
    if (f < 0) f = 0;
    // Changes within 0.01 percent are ignored, which saves a re-base and a sound adjustment: at
    // speed 2, values between 1.9998 and 2.0002 change nothing.
    if (f > 0.9999 * t.speedfactor && f < 1.0001 * t.speedfactor) return;
    // Must run while speedfactor still holds the old speed, since it is the old speed that applied
    // up to now.
    KvPlay_RebaseTimesync(Now());
  }
  t.speedfactor = f;
  KvPlayState.speed = f;
  // Speeds up to 1e-10 get no inverse, which avoids the division by zero and makes
  // KvPlayCtrl_ComputeSynctime switch to comparing recording times.
  if (f > 1e-10) {
    t.use_inv_speedfactor = 1;
    t.inv_speedfactor = 1.0 / f;
  } else {
    t.use_inv_speedfactor = 0;
  }
  // While paused the speed is only stored; KvPlayCtrl_Resume recomputes the instant and deals with
  // the sound.
  if (KvPlayState.paused) return;
  // Computed before the sound is adjusted, so that synctime already fits the new speed, and again
  // afterwards, to take in any change the adjustment makes to the mapping.
  if (t.needtosync && Loaded()) KvPlayCtrl_ComputeSynctime();
  KvPlay_AdjustSoundToSpeed(err, f);
  if (t.needtosync && Loaded()) KvPlayCtrl_ComputeSynctime();
}

double KvPlayCtrl_GetSpeedFactor(void) { return KvPlayTimesync.speedfactor; }

// One turn of the playback loop: decide whether the next change is due, run the due timers and
// perhaps one frame, then do the housekeeping. The host is asked to sleep for delay when wait is 1
// and to stop calling when finished is 1.
void KvPlayOneStep(int* wait, TimeDiff* delay, int* finished, KvError* err) {
  KvPlayTimesync_struct& t = KvPlayTimesync;
  KvPlayInternalState_t& s = KvPlayInternalState;
  if (KvPlayState.mode == KvPlayMode_NothingLoaded) {
    *finished = 1;
    *wait = 0;
    KVPLAY_TIMING_LOG("KvPlayOneStep exit: nothing loaded");
    return;
  }
  if (KvPlayState.mode == KvPlayMode_Loading || KvPlayState.mode == KvPlayMode_Jumping ||
      s.fStopTimeReached) {
    *finished = 1;
    return;
  }
  KVPLAY_TIMING_LOG("KvPlayOneStep entry");
  kestrel::Time now = Now();
  if (KvPlayState.paused) {
    *delay = TimeDiff::Secs(30);
    *wait = 1;
    *finished = 0;
  } else {
    *wait = 0;
    *finished = 0;
    // Step 5: the pictures have caught up with a sound stopped for them.
    if (t.fSoundPausedForLateGraphics && t.fHaveLastTimeSyncFrameTime &&
        !(t.fLastTimeSyncFrameTime < t.fSoundPausedForLateGraphics_SoundRecTime)) {
      t.fSoundPausedForLateGraphics = 0;
      // The sound is loaded again from the recording time at which it was stopped, and started
      // only if the load left it in state 1.
      KvPlayInternalState_Sound_LoadSound(t.fSoundPausedForLateGraphics_SoundRecTime, s.fStopTime, err);
      if (s.fSound.fState == 1) StartSoundChild(true);
    }
    // Step 6: whether to wait.
    if (t.initialized && t.needtosync && KvPlayState.mode != KvPlayMode_FastForward &&
        KvPlayState.mode != KvPlayMode_FrameCapture && !s.may_process_next_frame &&
        !t.fSoundPausedForLateGraphics) {
      // A running sound sets the pace. This stays false when no sound runs or its clock cannot be
      // read, and the wall clock then decides in the same step.
      bool decided = false;
      if (s.fSound.fState == 3) {
        kestrel::Time soundTime;
        unsigned long long sample = 0;
        int status = sound::GetRecordingTime(&soundTime, &sample, err);
        KVPLAY_TIMING_LOG("soundRecTime = " << soundTime << " currentSampleNum = " << sample
                                            << " getRecTimeStatus = " << status);
        if (status != 0) {
          s.fSound.fState = 0;
        } else {
          decided = true;
          TimeDiff recdelay = RelTime(t.sync_rectime) - RelTime(soundTime);
          // Turns recording time into wall time: 3 s of recording at speed 2 are 1.5 s of waiting.
          TimeDiff playbackDelay = recdelay * (1.0 / t.speedfactor);
          KVPLAY_TIMING_LOG("recdelay = " << recdelay << " playbackDelay = " << playbackDelay);
          if (playbackDelay > t.delaythreshold) {
            *delay = playbackDelay;
            *wait = 1;
          } else if (-playbackDelay > t.fPauseSoundForLateGraphicsThreshold) {
            KSLOG_ENTRY(KvPlayCtrl_Log, "KvPlayControl",
                        "Before calling KSSoundPlay_Abort: playbackDelay = %.6f, "
                        "KvPlayTimesync.fPauseSoundForLateGraphicsThreshold = %.6f\n",
                        playbackDelay.AsSecsDouble(),
                        t.fPauseSoundForLateGraphicsThreshold.AsSecsDouble());
            // The pictures are too far behind the sound. The sound is stopped and its position
            // kept; while fSoundPausedForLateGraphics is set the wait decision is skipped, so the
            // pictures run unthrottled until a time-sync frame reaches that position.
            sound::Abort(err);
            s.fSound.fState = 0;
            t.fSoundPausedForLateGraphics = 1;
            t.fSoundPausedForLateGraphics_SoundRecTime = soundTime;
            s.may_process_next_frame = 1;
          }
        }
      }
      if (!decided && !t.sync_to_rectime) {
        *delay = t.synctime - now;
        // Three ranges: far enough ahead waits, later than latethreshold starts the correction,
        // and anything between is processed at once.
        if (*delay > t.delaythreshold) {
          *wait = 1;
        } else if (*delay < t.latethreshold) {
          StartLateCorrection(now);
          *wait = 0;
        } else {
          *wait = 0;
        }
      } else if (!decided) {
        // No wall instant exists here, so recording times are compared and the thresholds are
        // scaled by the speed to match. A wait gets a fixed 30 s, as no real delay can be
        // computed.
        TimeDiff recdelay = (t.sync_rectime - t.rec_offset) - (now - t.play_offset) * t.speedfactor;
        if (recdelay > t.delaythreshold * t.speedfactor) {
          *delay = TimeDiff::Secs(30);
          *wait = 1;
          t.late_correction = 0;
        } else if (recdelay < t.latethreshold * t.speedfactor - TimeDiff::Usecs(5)) {
          t.need_resync = 1;
        }
      }
    }
    // Step 7: process.
    if (!*wait) {
      // Timers run up to the earlier of the pending instant and the last time-sync frame's time,
      // so none beyond the frames read so far is called.
      kestrel::Time limit = t.sync_rectime;
      if (t.fHaveLastTimeSyncFrameTime && t.sync_rectime > t.fLastTimeSyncFrameTime)
        limit = t.fLastTimeSyncFrameTime;
      // Bounds the time spent on a long run of due timers so that the host regains control; the
      // rest waits for the next step. The clock is checked after each callback, so at least one
      // due timer runs per step.
      kestrel::Time deadline = Now() + TimeDiff::Msecs(20);
      bool stopped = false;
      while (KvPlayRecTimerId_struct* first = KvPlayFirstRecTimer()) {
        if (first->scheduled_time > limit) break;
        KvPlay_CallNextRecTimerCallback();
        // A callback can reach the stop time, so the flag is tested after each one and no further
        // timer or frame is processed.
        if (s.fStopTimeReached) {
          stopped = true;
          break;
        }
        if (!(Now() < deadline)) break;
      }
      if (stopped || s.fStopTimeReached) {
        *finished = 1;
      } else if (s.may_process_next_frame) {
        int found = 0;
        *finished = KvPlay_ProcessNextFrame(&found, err) ? 0 : 1;
        *wait = 0;
      }
    }
  }
  // Step 9: housekeeping.
  if (!*finished && Loaded()) {
    kestrel::Time clock = Now();
    kestrel::Ptr<kestrel::KSPlayCursorManager> manager = s.fCursorManager;
    // An overdue redraw is done even while frames are being processed; the ordinary one below
    // waits for a step with time to spare.
    if (manager && s.soft_cursor_redraw.scheduled && !(clock < s.soft_cursor_redraw.high_priority_after_this_time))
      manager->RedrawCursor(err);
    if (*wait) {
      if (manager && s.soft_cursor_redraw.scheduled && !(clock < s.soft_cursor_redraw.not_before_this_time))
        manager->RedrawCursor(err);
      // Flushing only in waiting steps and at least 20 ms apart keeps the output from being sent
      // in many small pieces.
      if (s.xflush.scheduled && !(clock < s.xflush.not_before_this_time)) {
        XFlush(KvPlayDisplay);
        s.xflush.not_before_this_time = Now() + TimeDiff::Msecs(20);
        s.xflush.scheduled = 0;
      }
      *delay = *delay - (Now() - now);
      // The time used by this step has been taken off the delay. With 30 ms suggested and 12 ms
      // used, 18 ms remain; if that is not above delaythreshold, the wait is dropped.
      if (!(*delay > t.delaythreshold)) *wait = 0;
    }
  }
  KVPLAY_TIMING_LOG("KvPlayOneStep exit: suggestdelay = " << *wait << " delay = " << *delay
                                                         << " finished = " << *finished);
}
