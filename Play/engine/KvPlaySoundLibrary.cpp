// Stand-in until the sound playback library's player coupling lands.
#include "Play/engine/KvPlaySoundLibrary.h"

namespace kestrel {
namespace KvPlaySoundLibrary {

void Init(KvError*) {}
void Shutdown(KvError*) {}
void SetVolume(double, KvError*) {}
void ClearVolume(KvError*) {}
void SetTimeshift(TimeDiff, KvError*) {}
void ClearTimeshift(KvError*) {}
void SetSoundDeviceName(const char*, KvError*) {}
int SoundApiNameToApi(const std::string& name) {
  static const char* const kNames[] = {"None", "Oss", "Alsa", "PulseAsync"};
  for (int i = 0; i < 4; ++i)
    if (name == kNames[i]) return i;
  return -1;
}
void SetSoundApi(int, KvError*) {}
int Load(const char*, Time, Time, const Ptr<KvPlayCtrl_KSSoundPlay_NotificationReceiver>&, Time*,
         double, KvError*) {
  return 2;
}
int Load_ExternalSound(const std::string&, Time, Time, Time,
                       const Ptr<KvPlayCtrl_KSSoundPlay_NotificationReceiver>&, Time*, double,
                       KvError*) {
  return 2;
}
int Start(KvError*) { return 2; }
void Abort(KvError*) {}
int ChangeSpeed(double, KvError*) { return 1; }
int GetRecordingTime(Time*, unsigned long long*, KvError*) { return 1; }
double Export_GetSamplingRate(void) { return 0; }
Time Export_TranslateSampleNumToRecTime(unsigned long long, KvError*) { return Time(); }

}  // namespace KvPlaySoundLibrary
}  // namespace kestrel
