// The engine's narrow view of the sound playback library (Play/KSSoundPlay): the calls
// the player makes, in the argument order the engine uses, and the engine's receiver
// of the library's end-of-playback notification. Results are the library's.
#pragma once

#include <string>

#include "Play/KSSoundPlay/KSSoundPlay.h"
#include "base/KvError.h"
#include "objects/KSObject.h"
#include "objects/KSTime.h"

namespace kestrel {

// The player's receiver of the library's playback-finished notifications.
class KvPlayCtrl_KSSoundPlay_NotificationReceiver : public KSSoundPlay_NotificationReceiver {
 public:
  void Indicate_PlaybackFinished(KSSoundPlay_FinishedReason reason, KvError* err) override;
};

namespace KvPlaySoundLibrary {

void Init(KvError* err);
void Shutdown(KvError* err);
void SetVolume(double volume, KvError* err);
void ClearVolume(KvError* err);
void SetTimeshift(TimeDiff shift, KvError* err);
void ClearTimeshift(KvError* err);
void SetSoundDeviceName(const char* name, KvError* err);
// -1 for an unknown name.
int SoundApiNameToApi(const std::string& name);
void SetSoundApi(int api, KvError* err);
// 0 loaded, 1 loaded past the end of the sound, 2 no sound, 3 speed refused, 4 failed.
int Load(const char* dir, Time start, Time stop,
         const Ptr<KvPlayCtrl_KSSoundPlay_NotificationReceiver>& receiver, Time* playback_start,
         double speed, KvError* err);
int Load_ExternalSound(const std::string& wav, Time begin, Time start, Time stop,
                       const Ptr<KvPlayCtrl_KSSoundPlay_NotificationReceiver>& receiver,
                       Time* playback_start, double speed, KvError* err);
// 0 playing, 1 nothing to play, 2 failed.
int Start(KvError* err);
void Abort(KvError* err);
// 0 when the speed was changed.
int ChangeSpeed(double speed, KvError* err);
// 0 with the sound child's recording time and sample number.
int GetRecordingTime(Time* time, unsigned long long* sample, KvError* err);
// Export mode for the next start: the samples go to the frame-capture callbacks the
// engine keeps (called in the export player, a fork of this process).
void SetExportMode(int first, int second, void* user_data, KvError* err);
double Export_GetSamplingRate(void);
Time Export_TranslateSampleNumToRecTime(unsigned long long sample, KvError* err);

}  // namespace KvPlaySoundLibrary
}  // namespace kestrel
