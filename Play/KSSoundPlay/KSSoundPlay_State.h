// The one state record of the sound playback library. Each process that plays sound
// (the player's program, the exporter, the dump tool, the sound-player child) has its
// own; every library function works on it. The record travels to the player child as
// one pipe frame (Serialize / Deserialize); what does not travel is listed there.
//
// Timeshift: a caller's (picture) time t is the sound's recording time t - fTimeshift;
// every recording time handed back is sound time + fTimeshift; both only while
// fTimeshiftOn.
#pragma once

#include <stdint.h>
#include <sys/types.h>
#include <vorbis/vorbisfile.h>

#include <vector>

#include "Play/KSSoundPlay/KSSoundPlay_ApiWrapper.h"
#include "Play/KSSoundPlay/KSSoundPlay_Conversion.h"
#include "Play/KSSoundPlay/KSSoundPlay_DataSources.h"
#include "Play/KSSoundPlay/KSSoundPlay_Format.h"
#include "base/KSNonBlockingPipe.h"
#include "base/KvChildManager.h"

namespace kestrel {

// Told once when a playback ends or is aborted; implemented by the player engine.
class KSSoundPlay_NotificationReceiver : public KSObject {
 public:
  virtual void Indicate_PlaybackFinished(KSSoundPlay_FinishedReason reason, KvError* err) = 0;
};

// The load counter of the load a player child was started for.
struct KSSoundPlay_PlaybackFinished_InternalCallbackData {
  uint64_t fLoadCounter = 0;
};

// Export callbacks: the format, the end, and the samples (bytes taken; a negative
// result offers the same bytes again).
typedef void (*KSSoundPlay_SoundFormatCallback)(int samplingRate, int channels, int bitsPerSample,
                                                KvL3SoundDataSignedness signedness,
                                                KvL3SoundDataEndian endian,
                                                KvL3SoundDataScale scale,
                                                const char* compressionMethodName, void* userData,
                                                KvError* err);
typedef void (*KSSoundPlay_FinishedSoundCallback)(void* userData, KvError* err);
typedef int (*KSSoundPlay_SoundDataCallback)(void* buffer, int length, void* userData,
                                             KvError* err);

class KSSoundPlay_InternalState {
 public:
  KSSoundPlay_InternalState();
  ~KSSoundPlay_InternalState();
  KSSoundPlay_InternalState(const KSSoundPlay_InternalState&) = delete;
  KSSoundPlay_InternalState& operator=(const KSSoundPlay_InternalState&) = delete;

  // Items 2 to 42 of the state message (the caller starts the frame, enqueues the
  // message type and ends the frame). A pipe error sets err; the items go on.
  void Serialize(KSNonBlockingPipe pipe, KvError* err) const;
  // Reads items 2 to 42. False when the frame is refused: a count or position larger
  // than the frame can hold, or an unknown source tag. Then the table and the source
  // list hold nothing of it and the rest of the frame is not read.
  bool Deserialize(KSNonBlockingPipe pipe, KvError* err);

  // Completes a load: the table, the start and stop samples, the current source
  // (opened at the start sample) and the state. Results as KSSoundPlay_Load's.
  int PostProcessAtEndOfLoading(const Time& actualStart, const Time& stop, Time* actualStartOut,
                                KvError* err);

  // The current data source, or null.
  KSSoundPlay_RawDataSource* CurrentSource() const;
  // The caller's time as the sound's recording time, and back.
  Time PictureToSoundTime(const Time& t) const;
  Time SoundToPictureTime(const Time& t) const;

  KSSoundPlay_State fState = eKSSoundPlay_State_NoPlayback;
  int32_t fOutputMode = 0;  // 0 device, 1 export callbacks
  bool fIsExternalSound = false;
  uint64_t fLoadCounter = 0;
  char* fDirName = nullptr;  // owned
  double fSpeedFactor = 1.0;
  Ptr<KSSoundPlay_NotificationReceiver> fNotificationReceiver;
  bool fNotifyReceiver = true;
  char* fSoundDataFileName = nullptr;  // owned
  char* fSoundDeviceName = nullptr;    // owned
  EKSSoundPlay_SoundApi fSoundApi = eKSSoundPlay_SoundApi_Alsa;
  Time fDataFileId;
  Time fHeaderStartTime;
  Time fFirstSampleRecTime;
  uint64_t fFirstSampleNum = 0;
  uint64_t fSampleNumAtStartOfDataFile = 0;
  uint64_t fStartSampleNum = 0;
  uint64_t fStopSampleNum = 0;
  bool fHasStopSample = false;
  uint64_t fAfterLastSampleNum = 0;
  bool fHasByteLimit = false;
  uint64_t fByteLimit = 0;
  Time fStartSampleRecTimeStamp;
  Time fStartLocalTime;
  bool fHasStopTime = false;
  Time fStopTime;
  KSSoundPlay_DataFormat fDataFormat;
  Ptr<KSSoundPlay_ApiWrapper_Factory> fSoundApiWrapperFactory;
  Ptr<KSSoundPlay_ApiWrapper> fSoundDevice;
  int32_t fRawDataFileDescriptor = -1;
  OggVorbis_File fOggVorbisFile;
  pid_t fPlaybackChildPid = 0;
  KvChildManager_ChildHandle fPlaybackChildHandle = nullptr;
  KvChildManager_ChildExitedCallbackHandle fPlaybackChildManagerCallback = nullptr;
  KSSoundPlay_PlaybackFinished_InternalCallbackData* fPlaybackChildManagerCallbackUserData = nullptr;
  KSSoundPlay_SampleTimeConversionData fSampleTimeConversion;
  std::vector<Ptr<KSSoundPlay_RawDataSource>> fRawDataSources;
  size_t fCurrentRawDataSource = 0;  // index into fRawDataSources; its size means none
  int32_t fCurrentRawDataSourceOpen = 0;
  uint64_t fBytesRead = 0;
  uint64_t fBytesWritten = 0;
  uint64_t fPlayedBytes = 0;
  double fPlaybackSamplesPerSecond = 0;
  KSNonBlockingPipe fReportPipe = nullptr;
  KSNonBlockingPipe fStatePipe = nullptr;
  KSSoundPlay_RecTimeData fLastRecTimeReport;
  KSSoundPlay_RecTimeData fPrevRecTimeReport;
  int32_t fExportArg1 = 0;
  int32_t fExportArg2 = 0;
  KSSoundPlay_SoundFormatCallback fSoundFormatCallback = nullptr;
  KSSoundPlay_FinishedSoundCallback fFinishedSoundCallback = nullptr;
  KSSoundPlay_SoundDataCallback fSoundDataCallback = nullptr;
  void* fExportUserData = nullptr;
  uint64_t fExportLeadingSamples = 0;
  uint64_t fExportSampleOffset = 0;
  double fVolume = 1.0;
  int32_t fVolumeOn = 0;
  TimeDiff fTimeshift;
  int32_t fTimeshiftOn = 0;
};

// The state message on the pipe with a discarded error record.
KSNonBlockingPipe operator<<(KSNonBlockingPipe pipe, const KSSoundPlay_InternalState& state);
KSNonBlockingPipe operator>>(KSNonBlockingPipe pipe, KSSoundPlay_InternalState& state);

// The report record on the pipe: recording time, local time, sample, valid flag.
void KSSoundPlay_RecTimeData_Serialize(const KSSoundPlay_RecTimeData& data, KSNonBlockingPipe pipe,
                                       KvError* err);
void KSSoundPlay_RecTimeData_Deserialize(KSSoundPlay_RecTimeData* data, KSNonBlockingPipe pipe,
                                         KvError* err);

// Replaces an owned string member with a copy of value (null stays null).
void KSSoundPlay_ReplaceString(char** member, const char* value, KvError* err);

}  // namespace kestrel
