// The vocabulary of the sound playback library: its states and status codes, the
// sound APIs, the compression methods, the sample format of a loaded sound and the
// recording-time reports of the player process.
//
// Sample numbers count sample frames (one sample of every channel). A frame of a
// recording's sound data takes BytesPerSampleFrame() bytes: the recorder stores every
// sample in its padded width, so a 24-bit sample in a 32-bit container takes 4 bytes.
#pragma once

#include <stdint.h>

#include <string>

#include "base/KSLog.h"
#include "base/KvError.h"
#include "objects/KSTime.h"
#include "recfile/KvL3FramesSound.h"

// The library's log sections, "KSSoundPlay" and "KSSoundPlay.Volume" (null until
// KSSoundPlay_Init). The plug-ins log into the first one as well.
extern "C" KSLogSection KSSoundPlay_LogSection;
extern "C" KSLogSection KSSoundPlay_VolumeLogSection;

// One entry in the "KSSoundPlay" section.
#define KSSOUNDPLAY_LOG(...) KSLOG_ENTRY(KSSoundPlay_LogSection, "KSSoundPlay", __VA_ARGS__)

namespace kestrel {

enum KSSoundPlay_State : int32_t {
  eKSSoundPlay_State_NoPlayback = 0,
  eKSSoundPlay_State_Loaded = 1,
  eKSSoundPlay_State_LoadedPastEndOfSound = 2,
  eKSSoundPlay_State_Playing = 3,
  eKSSoundPlay_State_Aborting = 4
};

enum KSSoundPlay_ChangeSpeedStatus : int32_t {
  eKSSoundPlay_ChangeSpeedStatus_ChangedSpeed = 0,
  eKSSoundPlay_ChangeSpeedStatus_NoPlayback = 1,
  eKSSoundPlay_ChangeSpeedStatus_RejectedSpeedfactor = 2,
  eKSSoundPlay_ChangeSpeedStatus_Error = 3
};

enum EKSSoundPlay_SoundApi : int32_t {
  eKSSoundPlay_SoundApi_None = 0,
  eKSSoundPlay_SoundApi_Oss = 1,
  eKSSoundPlay_SoundApi_Alsa = 2,
  eKSSoundPlay_SoundApi_PulseAsync = 3
};

enum EKSSoundPlayCompressionMethod : int32_t {
  eKSSoundPlayCompressionMethod_None = 0,
  eKSSoundPlayCompressionMethod_OggVorbis = 1
};

// Why a playback ended, as the receiver is told; the library always says "ended".
enum KSSoundPlay_FinishedReason : int32_t { eKSSoundPlay_FinishedReason_Ended = 1 };

// "eKSSoundPlay_State_..." and "eKSSoundPlay_ChangeSpeedStatus_..."; any other value
// gives "Illegal_State_#" and the number.
std::string KSSoundPlay_State_ToString(int32_t state);
std::string KSSoundPlay_ChangeSpeedStatus_ToString(int32_t status);
// "none", "oggvorbis", and "unknown" for any other value.
std::string KSSoundPlay_CompressionMethodToString(int32_t method);

// The seven integers of a sample format.
class KSSoundPlay_RawDataFormat {
 public:
  virtual ~KSSoundPlay_RawDataFormat() = default;
  virtual void Cleanup() {}

  int32_t fSamplingRate = 0;
  int32_t fChannels = 0;
  int32_t fBitsPerSample = 0;             // significant bits
  int32_t fBitsPerSampleWithPadding = 0;  // storage bits
  KvL3SoundDataSignedness fSignedness = KvL3SoundDataUnsigned;
  KvL3SoundDataEndian fEndian = KvL3SoundDataEndian_Little;
  KvL3SoundDataScale fScale = KvL3SoundDataScale_Linear;

  // Bytes of one channel's sample and of one sample frame, from the padded width.
  uint64_t BytesPerSample() const;
  uint64_t BytesPerSampleFrame() const;
  // Nothing may divide by a rate, channel count or width that is not positive; a
  // format with one (a damaged control file or WAV header) is refused.
  bool IsUsable() const;
};

class KSSoundPlay_DataFormat : public KSSoundPlay_RawDataFormat {
 public:
  // The method is Ogg Vorbis only for exactly "oggvorbis"; an empty, "none" or unknown
  // name means uncompressed.
  void SetCompressionMethodName(const std::string& name);
  void Cleanup() override { fCompressionMethodName.clear(); }

  std::string fCompressionMethodName;
  EKSSoundPlayCompressionMethod fCompressionMethod = eKSSoundPlayCompressionMethod_None;
};

// One report of the player: which recorded sample was audible at which local time.
struct KSSoundPlay_RecTimeData {
  Time fRecTime;
  Time fLocalTime;
  uint64_t fSampleNum = 0;
  uint32_t fValid = 0;
};

// Seconds from a to b (b - a) without the 32-bit limit of a TimeDiff.
double KSSoundPlay_SecondsBetween(const Time& a, const Time& b);
// t moved by a number of seconds (either sign), rounded to microseconds.
Time KSSoundPlay_AddSeconds(const Time& t, double seconds);

}  // namespace kestrel
