// The sound playback library: plays the sound recorded beside a recording (or an
// external WAV file) in step with the replayed picture and tells its caller which
// recording time is audible. Free functions over the process's one state record
// (KSSoundPlay_State.h), all called from one thread; KSSoundPlay_Init comes first.
//
// Every function takes the error record last and never throws. Times passed in and
// handed back are picture times (see the timeshift in KSSoundPlay_State.h).
#pragma once

#include <signal.h>
#include <stdint.h>

#include <string>

#include "Play/KSSoundPlay/KSSoundPlay_State.h"

namespace kestrel {

// The process's state record.
KSSoundPlay_InternalState* KSSoundPlay_GetInternalState();

void KSSoundPlay_Init(KvError* err);
// Logs and releases the table's items; does not stop a player.
void KSSoundPlay_Shutdown(KvError* err);
// Selects a back-end and loads its plug-in's factory; another value logs
// "illegal soundapi = <n>" and leaves no factory.
void KSSoundPlay_SetSoundApi(EKSSoundPlay_SoundApi api, KvError* err);
// "none" 0, "oss" 1, "alsa" 2, "pulse" 3 in any case; -1 for anything else.
int KSSoundPlay_SoundApiNameToApi(std::string name);
// A null name stores "/dev/dsp". Also leaves export mode.
void KSSoundPlay_SetSoundDeviceName(const char* name, KvError* err);
void KSSoundPlay_SetVolume(double volume, KvError* err);
void KSSoundPlay_ClearVolume(KvError* err);
// Takes effect at the next load and for every later time handed back.
void KSSoundPlay_SetTimeshift(TimeDiff shift, KvError* err);
void KSSoundPlay_ClearTimeshift(KvError* err);
// While Playing, first lets the child manager look at the player child once.
KSSoundPlay_State KSSoundPlay_GetState();
// The first sample's recording time (picture time).
Time KSSoundPlay_GetStartTimestamp(KvError* err);
// One entry "s->fState = <state> @ <text>" in the "KSSoundPlay" section.
void KSSoundPlayLogState(const char* text);
// Clamps *samplesPerSecond into [rate / 5, rate x 5] of the state's sampling rate.
void KSSoundPlay_CorrectSamplesPerSecond(KSSoundPlay_InternalState* state, double* samplesPerSecond);
// The clean-up after a playback and the inverse of a load.
void KSSoundPlay_ResetLoadData(KvError* err);

// Loading. Results: 0 loaded (state Loaded); 1 loaded, but the start lies after the
// last sample (LoadedPastEndOfSound); 2 no sound control file in the directory; 3 speed
// outside 0.5..2; 4 any other failure (the state is then left as it was, with what the
// load had set before failing). On 0 and 1 *actualStart is where playback starts. A
// null stop means no stop.
int KSSoundPlay_Load(const char* dir, Time start, Time stop, double speed,
                     Ptr<KSSoundPlay_NotificationReceiver> receiver, Time* actualStart,
                     KvError* err);
// begin: the recording time of the WAV file's first sample.
int KSSoundPlay_Load_ExternalSound(const std::string& wavPath, Time begin, Time start, Time stop,
                                   double speed, Ptr<KSSoundPlay_NotificationReceiver> receiver,
                                   Time* actualStart, KvError* err);

// Internal steps of a load, also used by the speed change.
Time KSSoundPlay_PrepareNewLoad(Time start);
Time KSSoundPlay_ComputeActualStart(Time wanted);

// A description of a recording's sound without loading it.
struct KSSoundPlay_SoundInfo_struct {
  KSSoundPlay_DataFormat fDataFormat;
  Time fStartTime;
  uint64_t fFirstSampleNum = 0;
  uint64_t fAfterLastSampleNum = 0;  // 0 without a Sound_AfterLastSampleNum frame
  uint64_t fSampleNumAtStartOfDataFile = 0;
  char* fControlFilePath = nullptr;  // null for an external sound
  char* fDataFilePath = nullptr;
};

// One record per usable control file (a header and a sync point), the newest read
// first; an unreadable directory gives a null array and count 0.
void KSSoundPlay_GetSoundInfo(const char* dir, KSSoundPlay_SoundInfo_struct** infos, int* count,
                              KvError* err);
void KSSoundPlay_GetSoundInfoFromExternalSound(const std::string& wavPath, Time begin,
                                               Time reference, KSSoundPlay_SoundInfo_struct** infos,
                                               int* count, KvError* err);
void KSSoundPlay_FreeSoundInfo(KSSoundPlay_SoundInfo_struct* infos, int count, KvError* err);

// Running the player. Start: 0 playing (a player process was forked: with device
// output it executes auxbin/KSSoundPlay and gets the state over the state pipe, in
// export mode the fork itself plays into the export callbacks); 1 nothing loaded
// (device output only); 2 the state did not reach the player within 10 s (player
// killed, state still Loaded) or no process could be made.
int KSSoundPlay_Start(KvError* err);
// The recording time (picture time) and sample now audible, estimated from the
// player's reports: 0 both set; 1 loaded but not playing; 2 not playing (also right
// after the end report, which tells the receiver).
int KSSoundPlay_GetRecordingTime(Time* recTime, unsigned long long* sampleNum, KvError* err);
// 0 a playing sound was aborted (its player killed); 1 a loaded sound was dropped;
// 2 anything else. The receiver is told in the first two cases.
int KSSoundPlay_Abort(KvError* err);
// Restarts at the audible position with another speed (same receiver).
KSSoundPlay_ChangeSpeedStatus KSSoundPlay_ChangeSpeed(double speed, KvError* err);
// The player's exit procedure in the child manager (user data: the callback data of
// the load it was started for; freed here).
void KSSoundPlay_PlaybackFinished_InternalCallback(KvChildManager_ChildHandle child,
                                                   KvChildManager_ChildExitedCallbackHandle callback,
                                                   int pid, void* userData, KvError* err);
// This process's id as Start recorded it before forking: the only sender whose SIGUSR1
// stops an export player.
extern pid_t KSSoundPlay_StartingProcessPid;

// Export mode, until KSSoundPlay_SetSoundDeviceName or the clean-up after a playback:
// the next Start plays into the callbacks. The two integers are kept for the caller.
void KSSoundPlay_SetExportMode(int first, int second, KSSoundPlay_SoundFormatCallback formatCallback,
                               KSSoundPlay_FinishedSoundCallback finishedCallback,
                               KSSoundPlay_SoundDataCallback dataCallback, void* userData, KvError* err);
double KSSoundPlay_Export_GetSamplingRate();
// The recording time (picture time) of sample n of the exported stream, whose first
// fExportLeadingSamples samples are silence; the null time when none can be given.
void KSSoundPlay_Export_TranslateSampleNumToRecTime(unsigned long long n, Time* recTime, KvError* err);
// The export player's SIGUSR1 handler: ends the playback as at the end of the sound
// when the starting process sent it; other senders are ignored.
void KSSoundPlay_Signal_ParentAbort(int signal, siginfo_t* info, void* context);

}  // namespace kestrel
