// The engine's calls of the sound playback library.
#include "Play/engine/KvPlaySoundLibrary.h"

#include "Play/engine/KvPlayControl.h"

namespace kestrel {
namespace KvPlaySoundLibrary {

namespace {

// The export player runs in a fork of this process with a copy of the engine's state:
// these read the callbacks the frame-capture mode stored there.
void ForwardFormat(int rate, int channels, int bits, KvL3SoundDataSignedness signedness,
                   KvL3SoundDataEndian endian, KvL3SoundDataScale scale, const char* method, void* user_data,
                   KvError* err) {
  // Looked up at the time of the call, so the callback must be stored before the export player is
  // forked. Without one the format is dropped.
  KvPlay_SoundFormatCallback callback = KvPlayInternalState.fFrameCapture.fSoundFormatCallback;
  if (callback) callback(rate, channels, bits, signedness, endian, scale, method, user_data, err);
}

void ForwardFinished(void* user_data, KvError* err) {
  KvPlay_SoundFinishedCallback callback = KvPlayInternalState.fFrameCapture.fSoundFinishedCallback;
  if (callback) callback(user_data, err);
}

int ForwardData(void* buffer, int length, void* user_data, KvError* err) {
  KvPlay_SoundDataCallback callback = KvPlayInternalState.fFrameCapture.fSoundDataCallback;
  // Without a callback the samples are dropped and the full length is returned, so a buffer of
  // 4096 gives 4096.
  return callback ? callback(buffer, length, user_data, err) : length;
}

}  // namespace

void Init(KvError* err) { KSSoundPlay_Init(err); }
void Shutdown(KvError* err) { KSSoundPlay_Shutdown(err); }
void SetVolume(double volume, KvError* err) { KSSoundPlay_SetVolume(volume, err); }
void ClearVolume(KvError* err) { KSSoundPlay_ClearVolume(err); }
void SetTimeshift(TimeDiff shift, KvError* err) { KSSoundPlay_SetTimeshift(shift, err); }
void ClearTimeshift(KvError* err) { KSSoundPlay_ClearTimeshift(err); }
void SetSoundDeviceName(const char* name, KvError* err) { KSSoundPlay_SetSoundDeviceName(name, err); }
int SoundApiNameToApi(const std::string& name) { return KSSoundPlay_SoundApiNameToApi(name); }
// The cast checks nothing, so the -1 of an unknown name must be sorted out before, as
// KvPlayCtrl_SetSoundApiByName does.
void SetSoundApi(int api, KvError* err) { KSSoundPlay_SetSoundApi(static_cast<EKSSoundPlay_SoundApi>(api), err); }

// The library takes the speed before the receiver and the start pointer last. The receiver is
// passed on as its base class but remains the same object, so the end of playback arrives in the
// engine's Indicate_PlaybackFinished.
int Load(const char* dir, Time start, Time stop, const Ptr<KvPlayCtrl_KSSoundPlay_NotificationReceiver>& receiver,
         Time* playback_start, double speed, KvError* err) {
  return KSSoundPlay_Load(dir, start, stop, speed, Ptr<KSSoundPlay_NotificationReceiver>(receiver.Get()),
                          playback_start, err);
}

// The three times have one type, so the compiler would not notice a swap: begin belongs to the
// external file, start and stop limit the part to play.
int Load_ExternalSound(const std::string& wav, Time begin, Time start, Time stop,
                       const Ptr<KvPlayCtrl_KSSoundPlay_NotificationReceiver>& receiver, Time* playback_start,
                       double speed, KvError* err) {
  return KSSoundPlay_Load_ExternalSound(wav, begin, start, stop, speed,
                                        Ptr<KSSoundPlay_NotificationReceiver>(receiver.Get()), playback_start, err);
}

int Start(KvError* err) { return KSSoundPlay_Start(err); }
void Abort(KvError* err) { KSSoundPlay_Abort(err); }
int ChangeSpeed(double speed, KvError* err) { return KSSoundPlay_ChangeSpeed(speed, err); }
int GetRecordingTime(Time* time, unsigned long long* sample, KvError* err) {
  return KSSoundPlay_GetRecordingTime(time, sample, err);
}

// Passes the forwarding functions instead of the caller's callbacks, which may be null. The
// user_data given here is what they hand on to those callbacks.
void SetExportMode(int first, int second, void* user_data, KvError* err) {
  KSSoundPlay_SetExportMode(first, second, ForwardFormat, ForwardFinished, ForwardData, user_data, err);
}

// KvPlayCtrl_FrameCaptureMode asks for this right after SetExportMode and keeps it to turn frame
// times into sample numbers.
double Export_GetSamplingRate(void) { return KSSoundPlay_Export_GetSamplingRate(); }

// Gives KvPlay_CaptureFramesUpTo the time of its next frame, so the pictures follow the samples of
// the exported sound.
Time Export_TranslateSampleNumToRecTime(unsigned long long sample, KvError* err) {
  Time t;
  KSSoundPlay_Export_TranslateSampleNumToRecTime(sample, &t, err);
  return t;
}

}  // namespace KvPlaySoundLibrary
}  // namespace kestrel
