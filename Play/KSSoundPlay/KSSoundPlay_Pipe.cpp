// The state message: the whole state record as one frame of the state pipe, read by
// the sound-player child before it plays. Not on the wire, and so at their start
// values in an executed player: the external-sound flag, the receiver, the stop sample
// and stop time, the byte limit, the factory and device, the open files, the child
// records, the bytes read, both pipes and the export settings.
#include <stdlib.h>

#include "Play/KSSoundPlay/KSSoundPlay.h"
#include "Play/KSSoundPlay/KSSoundPlay_PipeIO.h"

namespace kestrel {

using namespace soundplay_pipe;

// Turns the playback state record into a flat run of pipe items and back again. Both directions
// walk the same fields in the same order with no tags between them, so the order itself is the
// format and the two must change together. Scalars and strings are handled here, while the
// sample-time table and the raw data sources use their own routines and the two time reports go
// through a small helper pair. The stream operators wrap the two methods and log errors. They
// neither start nor end a frame, so their caller has to.
void KSSoundPlay_RecTimeData_Serialize(const KSSoundPlay_RecTimeData& d, KSNonBlockingPipe pipe,
                                       KvError* err) {
  PutTime(pipe, d.fRecTime, err);
  PutTime(pipe, d.fLocalTime, err);
  PutU64(pipe, d.fSampleNum, err);
  PutU32(pipe, d.fValid, err);
}

void KSSoundPlay_RecTimeData_Deserialize(KSSoundPlay_RecTimeData* d, KSNonBlockingPipe pipe,
                                         KvError* err) {
  GetTime(pipe, &d->fRecTime, err);
  GetTime(pipe, &d->fLocalTime, err);
  Get(pipe, &d->fSampleNum, err);
  Get(pipe, &d->fValid, err);
}

// Enums and flags are cast to fixed-width items so that each one matches the size its reader asks
// for. A field added here needs its reader at the same position in Deserialize, or every later
// field is read from the wrong words.
void KSSoundPlay_InternalState::Serialize(KSNonBlockingPipe pipe, KvError* err) const {
  PutU32(pipe, static_cast<uint32_t>(fState), err);
  PutU32(pipe, static_cast<uint32_t>(fOutputMode), err);
  PutU64(pipe, fLoadCounter, err);
  PutString(pipe, fDirName, err);
  PutDouble(pipe, fSpeedFactor, err);
  PutByte(pipe, fNotifyReceiver ? 1 : 0, err);
  PutString(pipe, fSoundDataFileName, err);
  PutString(pipe, fSoundDeviceName, err);
  PutU32(pipe, static_cast<uint32_t>(fSoundApi), err);
  PutTime(pipe, fDataFileId, err);
  PutTime(pipe, fHeaderStartTime, err);
  PutTime(pipe, fFirstSampleRecTime, err);
  PutU64(pipe, fFirstSampleNum, err);
  PutU64(pipe, fSampleNumAtStartOfDataFile, err);
  PutU64(pipe, fStartSampleNum, err);
  PutU64(pipe, fAfterLastSampleNum, err);
  PutTime(pipe, fStartSampleRecTimeStamp, err);
  PutTime(pipe, fStartLocalTime, err);
  PutI32(pipe, fDataFormat.fSamplingRate, err);
  PutI32(pipe, fDataFormat.fChannels, err);
  PutI32(pipe, fDataFormat.fBitsPerSample, err);
  PutI32(pipe, fDataFormat.fBitsPerSampleWithPadding, err);
  PutString(pipe, fDataFormat.fCompressionMethodName, err);
  PutU32(pipe, static_cast<uint32_t>(fDataFormat.fCompressionMethod), err);
  PutI32(pipe, fDataFormat.fSignedness, err);
  PutI32(pipe, fDataFormat.fEndian, err);
  PutI32(pipe, fDataFormat.fScale, err);
  PutI32(pipe, fPlaybackChildPid, err);
  fSampleTimeConversion.Serialize(pipe, err);
  PutU64(pipe, fRawDataSources.size(), err);
  for (const Ptr<KSSoundPlay_RawDataSource>& source : fRawDataSources) {
    // A null entry is sent as a lone 0 flag instead of being skipped, so the positions of the
    // sources after it, and with them the current position, stay right.
    PutU32(pipe, source ? 1 : 0, err);
    if (source) source->Serialize(pipe, err);
  }
  // A position past the end is sent as the list size, because the reader refuses anything above
  // the count: with 3 sources a position of 5 goes out as 3.
  PutU64(pipe, fCurrentRawDataSource <= fRawDataSources.size() ? fCurrentRawDataSource
                                                               : fRawDataSources.size(),
         err);
  PutU32(pipe, static_cast<uint32_t>(fCurrentRawDataSourceOpen), err);
  PutU64(pipe, fBytesWritten, err);
  PutU64(pipe, fPlayedBytes, err);
  PutDouble(pipe, fPlaybackSamplesPerSecond, err);
  KSSoundPlay_RecTimeData_Serialize(fLastRecTimeReport, pipe, err);
  KSSoundPlay_RecTimeData_Serialize(fPrevRecTimeReport, pipe, err);
  PutDouble(pipe, fVolume, err);
  PutU32(pipe, static_cast<uint32_t>(fVolumeOn), err);
  PutTimeDiff(pipe, fTimeshift, err);
  PutU32(pipe, static_cast<uint32_t>(fTimeshiftOn), err);
}

namespace {

// Reads through an int32_t, the width the writer uses for enums, whatever the enum's own type. The
// local starts at the current value, so a short frame writes that value back unchanged.
template <class E>
void GetEnum(KSNonBlockingPipe pipe, E* value, KvError* err) {
  int32_t v = static_cast<int32_t>(*value);
  Get(pipe, &v, err);
  *value = static_cast<E>(v);
}

// Takes ownership of the new heap string. The old one is freed only after a replacement has
// arrived, so a short frame keeps the old pointer valid.
void GetOwnedString(KSNonBlockingPipe pipe, char** member, KvError* err) {
  char* s = GetCString(pipe, err);
  if (!s) return;
  free(*member);
  *member = s;
}

// The smallest wire form of a source-list entry: its presence flag.
constexpr uint64_t kMinSourceEntryWireBytes = 4;

}  // namespace

bool KSSoundPlay_InternalState::Deserialize(KSNonBlockingPipe pipe, KvError* err) {
  GetEnum(pipe, &fState, err);
  Get(pipe, &fOutputMode, err);
  Get(pipe, &fLoadCounter, err);
  GetOwnedString(pipe, &fDirName, err);
  Get(pipe, &fSpeedFactor, err);
  GetByte(pipe, &fNotifyReceiver, err);
  GetOwnedString(pipe, &fSoundDataFileName, err);
  GetOwnedString(pipe, &fSoundDeviceName, err);
  GetEnum(pipe, &fSoundApi, err);
  GetTime(pipe, &fDataFileId, err);
  GetTime(pipe, &fHeaderStartTime, err);
  GetTime(pipe, &fFirstSampleRecTime, err);
  Get(pipe, &fFirstSampleNum, err);
  Get(pipe, &fSampleNumAtStartOfDataFile, err);
  Get(pipe, &fStartSampleNum, err);
  Get(pipe, &fAfterLastSampleNum, err);
  GetTime(pipe, &fStartSampleRecTimeStamp, err);
  GetTime(pipe, &fStartLocalTime, err);
  Get(pipe, &fDataFormat.fSamplingRate, err);
  Get(pipe, &fDataFormat.fChannels, err);
  Get(pipe, &fDataFormat.fBitsPerSample, err);
  Get(pipe, &fDataFormat.fBitsPerSampleWithPadding, err);
  std::string method;
  GetString(pipe, &method, err);
  fDataFormat.SetCompressionMethodName(method);
  // Read after the name has been set, so the method value on the wire is the one that stands.
  GetEnum(pipe, &fDataFormat.fCompressionMethod, err);
  GetEnum(pipe, &fDataFormat.fSignedness, err);
  GetEnum(pipe, &fDataFormat.fEndian, err);
  GetEnum(pipe, &fDataFormat.fScale, err);
  Get(pipe, &fPlaybackChildPid, err);

  // A failure here returns before the source list and the current position have been touched.
  if (!fSampleTimeConversion.Deserialize(pipe, err)) return false;

  // Counts and positions come from the peer: each is bounded by what the frame still
  // holds before anything is made from it, and a source of unknown kind would leave
  // the rest of the frame unreadable. Such a frame is refused whole.
  uint64_t count = 0;
  Get(pipe, &count, err);
  // Remembers the old length: new entries are appended, and a refused frame is cut back to this
  // size.
  const size_t before = fRawDataSources.size();
  // Dividing the bytes left avoids the overflow that multiplying a huge count could cause. With 40
  // bytes left at most 10 entries can follow, so a count of 11 is refused before the loop starts.
  bool ok = count <= FrameBytesLeft(pipe) / kMinSourceEntryWireBytes;
  for (uint64_t i = 0; ok && i < count; ++i) {
    uint32_t present = 0;
    Get(pipe, &present, err);
    if (!present) {
      fRawDataSources.push_back(Ptr<KSSoundPlay_RawDataSource>());
      continue;
    }
    Ptr<KSSoundPlay_RawDataSource> source = KSSoundPlay_RawDataSource::Deserialize_Create(pipe, this, err);
    if (!source) ok = false;
    else fRawDataSources.push_back(source);
  }
  // Starts at count so that a frame ending here means "past the last source", which is a permitted
  // position; count + 1 is not.
  uint64_t position = count;
  Get(pipe, &position, err);
  if (ok && position > count) ok = false;
  // Removes the appended sources, clears the time table and puts the position past the end, so no
  // half-read list is left to play from. The fields after the position are not read.
  if (!ok) {
    fRawDataSources.resize(before);
    fSampleTimeConversion.Clear();
    fCurrentRawDataSource = fRawDataSources.size();
    return false;
  }
  fCurrentRawDataSource = position;

  Get(pipe, &fCurrentRawDataSourceOpen, err);
  Get(pipe, &fBytesWritten, err);
  Get(pipe, &fPlayedBytes, err);
  Get(pipe, &fPlaybackSamplesPerSecond, err);
  KSSoundPlay_RecTimeData_Deserialize(&fLastRecTimeReport, pipe, err);
  KSSoundPlay_RecTimeData_Deserialize(&fPrevRecTimeReport, pipe, err);
  Get(pipe, &fVolume, err);
  Get(pipe, &fVolumeOn, err);
  GetTimeDiff(pipe, &fTimeshift, err);
  Get(pipe, &fTimeshiftOn, err);
  return true;
}

// Returns the pipe so that calls can be chained. The error stays local: it is logged and released
// here and does not reach the caller.
KSNonBlockingPipe operator<<(KSNonBlockingPipe pipe, const KSSoundPlay_InternalState& state) {
  KvError local = nullptr;
  state.Serialize(pipe, &local);
  KSLog_ReportAndReleaseError(KSSoundPlay_LogSection, "operator<< (state message)", &local);
  return pipe;
}

// The result of Deserialize is not passed on, so a caller that must tell a refused frame from an
// accepted one has to call Deserialize itself.
KSNonBlockingPipe operator>>(KSNonBlockingPipe pipe, KSSoundPlay_InternalState& state) {
  KvError local = nullptr;
  state.Deserialize(pipe, &local);
  KSLog_ReportAndReleaseError(KSSoundPlay_LogSection, "operator>> (state message)", &local);
  return pipe;
}

}  // namespace kestrel
