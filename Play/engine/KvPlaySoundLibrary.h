// Stand-in until the sound playback library's player coupling lands: the calls of the
// sound library that the player makes, with the results of a library that finds no
// sound. Every load answers 2, so the player's sound state stays 0 and the replay runs
// silent; starts answer 2 and the sound child's time is never available.
#pragma once

#include <string>

#include "base/KvError.h"
#include "objects/KSObject.h"
#include "objects/KSTime.h"

namespace kestrel {

// The player's receiver of the library's playback-finished notifications.
class KvPlayCtrl_KSSoundPlay_NotificationReceiver : public KSObject {
 public:
  virtual void Indicate_PlaybackFinished(int reason, KvError* err);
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
// 0 loaded, 1 loaded past the end of the sound, 2 no sound.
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
double Export_GetSamplingRate(void);
Time Export_TranslateSampleNumToRecTime(unsigned long long sample, KvError* err);

}  // namespace KvPlaySoundLibrary
}  // namespace kestrel
