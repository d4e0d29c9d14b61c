// The player's side of the sound coupling (settings for the next load, loading,
// starting, re-speeding, the end of playback) and frame-capture mode, in which the
// replay is handed to a callback frame by frame at a fixed rate.
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include "Play/data/KSL4MetaInfo.h"
#include "Play/engine/KvPlayControl.h"
#include "Play/engine/KvPlaySoundLibrary.h"
#include "Play/xobjects/KSPlayCursorManager.h"
#include "base/KvChildManager.h"

using kestrel::TimeDiff;
namespace sound = kestrel::KvPlaySoundLibrary;

namespace {

// Moves the sound through the states in fSound.fState and drives frame capture. Here a load result
// becomes a state: 1 is loaded and can be started, 2 is loaded past the end of the sound, 0 is no
// sound. A successful start leads to 3, playing, and the library's notification that playback
// ended leads back to 0. A speed change can reload and start the sound in between. In frame
// capture the sound is exported instead, and its sample count then sets the recording time of each
// frame.
int StateOfLoadResult(int result) {
  switch (result) {
    case 0: return 1;
    case 1: return 2;
    default: return 0;
  }
}

}  // namespace

namespace kestrel {

// While the sound played and a sync instant is pending, the clock is based anew: now corresponds
// to that instant. In a pause, the delay that was left at its start is taken off, so an instant at
// 50 s with 2 s left gives a rec_offset of 48 s. With no instant pending there is nothing to base
// on, and need_resync leaves it for later.
void KvPlayCtrl_KSSoundPlay_NotificationReceiver::Indicate_PlaybackFinished(KSSoundPlay_FinishedReason,
                                                                            KvError*) {
  KvPlayTimesync_struct& t = KvPlayTimesync;
  KvPlayInternalState_Sound& s = KvPlayInternalState.fSound;
  if (s.fState == 3 && t.initialized) {
    if (t.needtosync) {
      t.play_offset = kestrel::Time::Now_10msecFastThreadSafe();
      t.rec_offset = t.sync_rectime;
      if (KvPlayState.paused) t.rec_offset = t.rec_offset - t.recdelayAtStartOfPause;
      t.late_correction = 0;
      KvPlayCtrl_ComputeSynctime();
    } else {
      t.need_resync = 1;
      t.needtosync = 0;
    }
  }
  s.fState = 0;
}

}  // namespace kestrel

// A volume of 1.0 counts as no setting, so fHaveVolume is cleared again by it.
// KvPlayCtrl_SetSoundTimeshift treats a zero shift the same way.
void KvPlayCtrl_SetSoundVolume(double volume, KvError*) {
  KvPlayInternalState.fSound.fVolume = volume;
  KvPlayInternalState.fSound.fHaveVolume = volume != 1.0;
}

void KvPlayCtrl_SetSoundTimeshift(TimeDiff shift, KvError*) {
  KvPlayInternalState.fSound.fTimeshift = shift;
  KvPlayInternalState.fSound.fHaveTimeshift = !(shift == TimeDiff());
}

void KvPlayCtrl_SetSoundDeviceName(const char* name, KvError* err) { sound::SetSoundDeviceName(name, err); }

void KvPlayCtrl_SetSoundApiByName(const char* name, KvError* err) {
  int api = sound::SoundApiNameToApi(name ? name : "");
  // An unknown name changes nothing and sets no error.
  if (api != -1) sound::SetSoundApi(api, err);
}

// Only stores the choice; KvPlayInternalState_Sound_LoadSound reads it at the next load. Clearing
// it later resets just the flag and does not stop a sound already loaded.
void KSPlayCtrl_SetExternalSound(const char* wav_file, kestrel::Time begin) {
  KvPlayInternalState_Sound& s = KvPlayInternalState.fSound;
  s.fUseExternalSound = true;
  s.fExternalSoundFile = wav_file ? wav_file : "";
  s.fExternalSoundBegin = begin;
}

void KSPlayCtrl_ClearExternalSound(void) { KvPlayInternalState.fSound.fUseExternalSound = false; }

bool KSPlayCtrl_IsSoundLoadedOrPlaying(void) {
  int state = KvPlayInternalState.fSound.fState;
  return state == 1 || state == 2 || state == 3;
}

// A sound that cannot be loaded leaves the replay without sound and nothing else: the
// library's record is logged here and never reaches the caller's, whose callers (a load,
// a resume) would otherwise take it for their own failure and stop half way.
void KvPlayInternalState_Sound_LoadSound(kestrel::Time start, kestrel::Time stop, KvError*) {
  KvPlayInternalState_Sound& s = KvPlayInternalState.fSound;
  KvError err = nullptr;
  if (s.fUseExternalSound) {
    int result = sound::Load_ExternalSound(s.fExternalSoundFile, s.fExternalSoundBegin, start, stop,
                                           s.fKSSoundPlay_NotificationReceiver, &s.fPlaybackStart,
                                           KvPlayTimesync.speedfactor, &err);
    KSLog_ReportAndReleaseError(KvPlayCtrl_Log, "loading the external sound", &err);
    s.fState = StateOfLoadResult(result);
    // State 2 counts as loaded as well. The file and begin time are copied only then, so after a
    // failed load they still name the last external sound that was loaded.
    s.fLoadedExternalSound = s.fState == 1 || s.fState == 2;
    if (s.fLoadedExternalSound) {
      s.fLoadedExternalSoundFile = s.fExternalSoundFile;
      s.fLoadedExternalSoundBegin = s.fExternalSoundBegin;
    }
    return;
  }
  s.fLoadedExternalSound = false;
  // The owner's directory goes before the engine's own when an owner is set.
  int result = sound::Load(s.fOwner ? s.fOwner->dirname : KvPlayInternalState.dirname, start, stop,
                           s.fKSSoundPlay_NotificationReceiver, &s.fPlaybackStart,
                           KvPlayTimesync.speedfactor, &err);
  KSLog_ReportAndReleaseError(KvPlayCtrl_Log, "loading the sound", &err);
  s.fState = StateOfLoadResult(result);
}

void KvPlay_StartSoundCallback(char*, KvPlayRecTimerId_struct*, kestrel::Time) {
  KvPlayInternalState_t& s = KvPlayInternalState;
  // Needed besides the state check: KvPlayCtrl_FrameCaptureMode without sound aborts the sound but
  // leaves the state at 1, which would otherwise start it here.
  if (KvPlayState.mode == KvPlayMode_FrameCapture && !s.fFrameCapture.fWithSound) return;
  if (s.fSound.fState != 1) return;
  KvError err = nullptr;
  int result = sound::Start(&err);
  // The error ends here, so a sound that fails to start does not disturb the replay; the state
  // goes to 0 and the replay runs on without it.
  KvError_Release(&err);
  if (result == 0) {
    s.fSound.fState = 3;
  } else if (result == 1 || result == 2) {
    s.fSound.fState = 0;
    if (result == 2) fprintf(stderr, "Starting the sound playback failed\n");
  }
}

// A playing sound is re-speeded in place, and if the library refuses, the sound is given up.
// Otherwise the sound is loaded again where needed and started. The reload takes its speed from
// KvPlayTimesync.speedfactor and not from the argument, so the caller must have set that before.
void KvPlay_AdjustSoundToSpeed(KvError* err, double speed) {
  KvPlayInternalState_t& s = KvPlayInternalState;
  KvPlayTimesync_struct& t = KvPlayTimesync;
  if (s.fSound.fState == 3) {
    if (sound::ChangeSpeed(speed, err) != 0) s.fSound.fState = 0;
    return;
  }
  if (!s.dirname) return;
  if (s.fSound.fState == 2) {
    sound::Abort(err);
  } else if (s.fSound.fState > 3) {
    s.fSound.fState = 0;
    return;
  }
  // State 1 skips the reload and goes straight to the start. State 2 is loaded anew because the
  // position may now lie before the end of the sound; if the result is again not 1, there is
  // nothing to start.
  if (s.fSound.fState == 0 || s.fSound.fState == 2) {
    KvPlayInternalState_Sound_LoadSound(t.rec_offset, s.fStopTime, err);
    if (s.fSound.fState != 1) return;
  }
  t.fSoundPausedForLateGraphics = 0;
  t.need_resync = 1;
  int result = sound::Start(err);
  if (result == 0)
    s.fSound.fState = 3;
  else if (result == 1 || result == 2)
    s.fSound.fState = 0;
}

// Stores the settings first, since the export player reads the callbacks from there. A loaded
// sound is then either switched to export or aborted, and if sound is wanted but none is ready,
// the caller is told through its callback. The rate fps must be above 0, as the frame times are
// divided by it.
void KvPlayCtrl_FrameCaptureMode(double fps, int with_sound, int fork_for_sound_not_started,
                                 int export_arg1, int export_arg2,
                                 const kestrel::KSPlay_SkipList*,
                                 KvPlay_FrameCallback frame_callback,
                                 KvPlay_SoundFormatCallback sound_format_callback,
                                 KvPlay_SoundNotStartedCallback sound_not_started_callback,
                                 KvPlay_SoundFinishedCallback sound_finished_callback,
                                 KvPlay_SoundDataCallback sound_data_callback, void* user_data,
                                 KvError* err) {
  KvPlayInternalState_t& s = KvPlayInternalState;
  KvPlayInternalState_FrameCapture& c = s.fFrameCapture;
  c.fFramesPerSecond = fps;
  c.fWithSound = with_sound;
  c.fForkForSoundNotStarted = fork_for_sound_not_started;
  c.fExportArg1 = export_arg1;
  c.fExportArg2 = export_arg2;
  c.fFrameCallback = frame_callback;
  c.fSoundFormatCallback = sound_format_callback;
  c.fSoundNotStartedCallback = sound_not_started_callback;
  c.fSoundFinishedCallback = sound_finished_callback;
  c.fSoundDataCallback = sound_data_callback;
  c.fUserData = user_data;
  // Frame 0 is due at the start time itself; later frames are computed from this base.
  c.fFirstFrameTime = c.fNextFrameTime = s.fStartTime;
  c.fStartRelTime = KvPlayCtrl_AbsTimeToRelTime(s.fStartTime, err);
  c.fFrameNumber = c.fSampleNumber = 0;
  KvPlayState.mode = KvPlayMode_FrameCapture;
  if (s.fSound.fState == 1 && with_sound) {
    sound::SetExportMode(export_arg1, export_arg2, user_data, err);
    c.fExportSamplingRate = sound::Export_GetSamplingRate();
  } else if (s.fSound.fState == 1) {
    KSLOG_ENTRY(KvPlayCtrl_Log, "KvPlayControl", "Before calling KSSoundPlay_Abort\n");
    sound::Abort(err);
  } else if ((s.fSound.fState == 0 || s.fSound.fState == 2) && with_sound &&
             sound_not_started_callback) {
    if (!fork_for_sound_not_started) {
      sound_not_started_callback(user_data, err);
    } else {
      // Forked, not started with KvChildManager_Spawn: the child runs the callback,
      // this process's code, and never execs.
      pid_t pid = fork();
      if (pid == 0) {
        KvError childErr = nullptr;
        KvChildManager_IndicateForkAndBeingChild("KvPlayCtrl-SoundNotStartedCallback-Caller", &childErr);
        sound_not_started_callback(user_data, &childErr);
        // Ends the child without running the exit handlers or flushing the stdio buffers it
        // inherited from the parent.
        _exit(0);
      }
      // The parent makes the child known to the child manager and drops any error of that. If the
      // fork failed, the callback is not called.
      if (pid > 0) {
        KvError childErr = nullptr;
        KvChildManager_GetChildHandle(pid, &childErr);
        KvError_Release(&childErr);
      }
    }
  }
}

// Hands out every frame due up to and including t, so a quiet stretch of the recording yields
// several frames with the same picture. Must be called before anything later than t is drawn, or
// these frames would show it.
void KvPlay_CaptureFramesUpTo(kestrel::Time t, KvError* err) {
  KvPlayInternalState_t& s = KvPlayInternalState;
  KvPlayInternalState_FrameCapture& c = s.fFrameCapture;
  while (!(c.fNextFrameTime > t)) {
    // A soft cursor that a drawing hid waits for a wall-clock delay before it is drawn
    // again: a frame captured meanwhile would show it or not depending on how fast the
    // replay runs. Every frame shows it where it is.
    if (s.soft_cursor_redraw.scheduled)
      if (kestrel::Ptr<kestrel::KSPlayCursorManager> manager = s.fCursorManager) manager->RedrawCursor(err);
    // Waits until the X server has processed all requests, so the callback finds the drawing
    // complete.
    XSync(KvPlayDisplay, False);
    if (c.fFrameCallback) c.fFrameCallback(c.fFrameNumber, c.fSampleNumber, c.fNextFrameTime, c.fUserData, err);
    ++c.fFrameNumber;
    // Computed from the frame number and not by adding up steps, so rounding does not pile up. At
    // 29.97 fps and 44100 Hz, frame 1 is at sample 1471 and frame 2 at 2943, where adding 1471
    // twice would give 2942.
    double seconds = double(c.fFrameNumber) / c.fFramesPerSecond;
    if (c.fWithSound && s.fSound.fState != 0 && s.fSound.fState != 2) {
      c.fSampleNumber = uint64_t(seconds * c.fExportSamplingRate + 0.5);
      c.fNextFrameTime = sound::Export_TranslateSampleNumToRecTime(c.fSampleNumber, err);
    } else {
      c.fSampleNumber = 0;
      // Without sound the speed factor stretches the step: at 25 fps and factor 2, each frame
      // moves 0.08 s of recording time.
      TimeDiff rel = c.fStartRelTime + TimeDiff::SecsDouble(seconds * KvPlayTimesync.speedfactor);
      c.fNextFrameTime = s.fMetaInfo ? KvPlayCtrl_RelTimeToAbsTime(rel, err)
                                     : c.fFirstFrameTime + TimeDiff::SecsDouble(seconds * KvPlayTimesync.speedfactor);
    }
  }
}
