/*
 * Turns numeric codes into log text, derives byte sizes from a sample format and does time
 * arithmetic in seconds. The name tables are indexed by enumeration value, so their order must
 * follow the enumerations. Nothing here keeps state, and a width or channel count that is not
 * positive yields a size of 0, so callers must check IsUsable before dividing.
 */
#include "Play/KSSoundPlay/KSSoundPlay_Format.h"

#include <cmath>

namespace kestrel {

namespace {

const char* const kStateNames[] = {
    "eKSSoundPlay_State_NoPlayback", "eKSSoundPlay_State_Loaded",
    "eKSSoundPlay_State_LoadedPastEndOfSound", "eKSSoundPlay_State_Playing",
    "eKSSoundPlay_State_Aborting"};

const char* const kChangeSpeedNames[] = {
    "eKSSoundPlay_ChangeSpeedStatus_ChangedSpeed", "eKSSoundPlay_ChangeSpeedStatus_NoPlayback",
    "eKSSoundPlay_ChangeSpeedStatus_RejectedSpeedfactor", "eKSSoundPlay_ChangeSpeedStatus_Error"};

template <size_t N>
std::string NameOrIllegal(const char* const (&names)[N], int32_t value) {
  if (value >= 0 && static_cast<size_t>(value) < N) return names[value];
  return "Illegal_State_#" + std::to_string(value);
}

}  // namespace

std::string KSSoundPlay_State_ToString(int32_t state) { return NameOrIllegal(kStateNames, state); }

std::string KSSoundPlay_ChangeSpeedStatus_ToString(int32_t status) {
  return NameOrIllegal(kChangeSpeedNames, status);
}

std::string KSSoundPlay_CompressionMethodToString(int32_t method) {
  switch (method) {
    case eKSSoundPlayCompressionMethod_None: return "none";
    case eKSSoundPlayCompressionMethod_OggVorbis: return "oggvorbis";
    default: return "unknown";
  }
}

uint64_t KSSoundPlay_RawDataFormat::BytesPerSample() const {
  // Rounds up to whole bytes: 20 padded bits give (20 + 7) / 8 = 3, as do 24.
  return fBitsPerSampleWithPadding > 0 ? (static_cast<uint64_t>(fBitsPerSampleWithPadding) + 7) / 8
                                       : 0;
}

uint64_t KSSoundPlay_RawDataFormat::BytesPerSampleFrame() const {
  return fChannels > 0 ? BytesPerSample() * static_cast<uint64_t>(fChannels) : 0;
}

bool KSSoundPlay_RawDataFormat::IsUsable() const {
  return fSamplingRate > 0 && fChannels > 0 && fBitsPerSample > 0 && fBitsPerSampleWithPadding > 0;
}

void KSSoundPlay_DataFormat::SetCompressionMethodName(const std::string& name) {
  fCompressionMethodName = name;
  fCompressionMethod = name == "oggvorbis" ? eKSSoundPlayCompressionMethod_OggVorbis
                                           : eKSSoundPlayCompressionMethod_None;
}

double KSSoundPlay_SecondsBetween(const Time& a, const Time& b) {
  // The microsecond part may be negative: from 1.9 s to 3.1 s gives 2 - 0.8 = 1.2.
  return static_cast<double>(b.fSec - a.fSec) + static_cast<double>(b.fUSec - a.fUSec) / 1e6;
}

Time KSSoundPlay_AddSeconds(const Time& t, double seconds) {
  // floor keeps the fraction non-negative: -0.25 s becomes whole = -1 plus 750000 microseconds.
  // Rounding can give a full 1000000, which the carry below moves into the seconds.
  double whole = std::floor(seconds);
  int64_t usec = t.fUSec + static_cast<int64_t>(std::llround((seconds - whole) * 1e6));
  int64_t sec = t.fSec + static_cast<int64_t>(whole);
  sec += usec / 1000000;
  usec %= 1000000;
  if (usec < 0) {
    usec += 1000000;
    sec -= 1;
  }
  return Time(sec, usec);
}

}  // namespace kestrel
