/*
 * Serves recorded sound bytes from a chain of sources kept in the state record. An Open positions
 * the file and sets a byte limit through PrepareOpen; Read then takes bytes from the subclass's
 * InternalRead until that limit is reached, closes the source, advances the record's index and
 * continues in the next source. The raw descriptor, the Ogg decoder and the open flag are shared
 * through the record, so a source must be bound to one before it is opened or read. For the pipe,
 * each source writes a type tag and then its fields, and the reading side must take them in the
 * same order.
 */
#include "Play/KSSoundPlay/KSSoundPlay_DataSources.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "Play/KSSoundPlay/KSSoundPlay.h"
#include "Play/KSSoundPlay/KSSoundPlay_ExternalSound.h"
#include "Play/KSSoundPlay/KSSoundPlay_PipeIO.h"
#include "base/KvAssert.h"
#include "base/KvFile.h"
#include "base/KvPaths.h"
#include "base/KvSyscall.h"

namespace kestrel {

using namespace soundplay_pipe;

// ---- the base ----

KSSoundPlay_RawDataSource::~KSSoundPlay_RawDataSource() = default;

// Without a state record the result is 0, which would also make the limit in PrepareOpen 0.
uint64_t KSSoundPlay_RawDataSource::BytesPerSampleFrame() const {
  KSAssert(fInternalState, "a data source is used before it belongs to a state record");
  return fInternalState ? fInternalState->fDataFormat.BytesPerSampleFrame() : 0;
}

// Must run at the start of an Open, since Read measures against these counts. With a switch-out of
// 5000, a start of 1000 and 4 bytes per frame the limit is 16000 bytes. With a switch-out of 0 the
// subtraction wraps, and the same start gives 2^64 - 4000, more than a file can hold.
void KSSoundPlay_RawDataSource::PrepareOpen(unsigned long long start) {
  fOpenSampleNum = start;
  fAlreadyReadBytes = 0;
  fMaxBytes = (fSampleNumAtSwitchOut - start) * BytesPerSampleFrame();
}

// The unsigned difference wraps for an early start, and the cast to long turns it into a negative
// number. With a file start of 1000, a start of 1500 gives 500, while 900 gives -100 and so 0.
long KSSoundPlay_RawDataSource::ComputeRelativeStartSampleNum(unsigned long long start, KvError* err) {
  long rel = static_cast<long>(start - fSampleNumAtStartOfFile);
  if (rel < 0) {
    KSSOUNDPLAY_LOG("KSSoundPlay: relativeStartSampleNum < 0, value  = %ld (start %llu, file start %llu)\n",
                    rel, start, static_cast<unsigned long long>(fSampleNumAtStartOfFile));
    return 0;
  }
  return rel;
}

// Goes back to the start sample of the last Open, not to the position reached. The counts are
// logged first because Open resets them through PrepareOpen.
int KSSoundPlay_RawDataSource::ReOpen(KvError* err) {
  KSSOUNDPLAY_LOG("ReOpen: %s fMaxBytes=%llu fAlreadyReadBytes=%llu\n", GetDebugName().c_str(),
                  static_cast<unsigned long long>(fMaxBytes),
                  static_cast<unsigned long long>(fAlreadyReadBytes));
  return Open(fOpenSampleNum, err);
}

// The switch to the next source depends on the byte count alone: a 0 or a negative result of
// InternalRead goes to the caller as it is and leaves the current source in place.
int KSSoundPlay_RawDataSource::Read(void* buffer, unsigned long size, KvError* err) {
  if (fAlreadyReadBytes < fMaxBytes) {
    uint64_t left = fMaxBytes - fAlreadyReadBytes;
    // INT_MAX is part of the minimum because the byte count is returned as an int.
    unsigned long ask = static_cast<unsigned long>(std::min<uint64_t>({size, left, INT_MAX}));
    long n = InternalRead(buffer, ask, err);
    // An error result must not be added: converted to unsigned it would wreck the count.
    if (n > 0) fAlreadyReadBytes += static_cast<uint64_t>(n);
    return static_cast<int>(n);
  }
  KSSOUNDPLAY_LOG("KSSoundPlay_RawDataSource::Read:switch to next file\n");
  KSSoundPlay_InternalState* s = fInternalState;
  KSAssert(s && s->CurrentSource() == this, "only the state's current source is read");
  Close(err);
  // The Close methods leave this flag alone, so it is cleared here; the next source's Open sets it
  // again.
  s->fCurrentRawDataSourceOpen = 0;
  // The index may reach the list's size, one past the last source, but goes no further.
  if (s->fCurrentRawDataSource < s->fRawDataSources.size()) ++s->fCurrentRawDataSource;
  KSSoundPlay_RawDataSource* next = s->CurrentSource();
  if (!next) {
    KSSOUNDPLAY_LOG("KSSoundPlay_RawDataSource::Read:end of data:\n");
    return 0;
  }
  // The next source starts at the very sample where this one stops, so no sample is lost or
  // doubled at the seam. If this one ends before sample 5000, the next opens at 5000 and converts
  // that to a position in its own file.
  int status = next->Open(fSampleNumAtSwitchOut, err);
  if (status == 1) {
    KSSOUNDPLAY_LOG("KSSoundPlay_RawDataSource::next file -> error:\n");
    return -1;
  }
  if (status != 0) {
    KSSOUNDPLAY_LOG("KSSoundPlay_RawDataSource::next file -> unknown openStatus -> error:\n");
    return -1;
  }
  // The caller's request is still unanswered, so it is passed on with the same buffer and size. A
  // source with an empty range hands it on again in the same way.
  return next->Read(buffer, size, err);
}

void KSSoundPlay_RawDataSource::SerializeDatapart(KSNonBlockingPipe pipe, KvError* err) const {
  PutU64(pipe, fSampleNumAtStartOfFile, err);
  PutU64(pipe, fSampleNumAtSwitchIn, err);
  PutU64(pipe, fSampleNumAtSwitchOut, err);
  PutU64(pipe, fOpenSampleNum, err);
  PutU64(pipe, fAlreadyReadBytes, err);
  PutU64(pipe, fMaxBytes, err);
}

// The order must match SerializeDatapart field by field, as the values carry no names. The state
// pointer is not among them; Deserialize_Create sets it.
void KSSoundPlay_RawDataSource::DeserializeDatapart(KSNonBlockingPipe pipe, KvError* err) {
  Get(pipe, &fSampleNumAtStartOfFile, err);
  Get(pipe, &fSampleNumAtSwitchIn, err);
  Get(pipe, &fSampleNumAtSwitchOut, err);
  Get(pipe, &fOpenSampleNum, err);
  Get(pipe, &fAlreadyReadBytes, err);
  Get(pipe, &fMaxBytes, err);
}

Ptr<KSSoundPlay_RawDataSource> KSSoundPlay_RawDataSource::Deserialize_Create(
    KSNonBlockingPipe pipe, KSSoundPlay_InternalState* state, KvError* err) {
  // 0 is none of the known tags, so a tag that was never filled in ends in the default branch.
  uint32_t tag = 0;
  Get(pipe, &tag, err);
  Ptr<KSSoundPlay_RawDataSource> source;
  switch (tag) {
    case kTagRawDataFile: source = new KSSoundPlay_RawDataFile; break;
    case kTagOggVorbisFiles: source = new KSSoundPlay_RawDataSource_FromOggVorbisFiles; break;
    case kTagExternalWAV: source = new KSSoundPlay_ExternalSoundObject_WAV; break;
    default: return source;
  }
  source->fInternalState = state;
  // A virtual call: the subclass reads the base fields first and then its own. The tag is already
  // consumed here, which is why SerializeDatapart does not write it.
  source->DeserializeDatapart(pipe, err);
  return source;
}

// ---- sources with a file ----

void KSSoundPlay_RawDataSource_WithFile::SerializeDatapart(KSNonBlockingPipe pipe, KvError* err) const {
  KSSoundPlay_RawDataSource::SerializeDatapart(pipe, err);
  PutString(pipe, fFilename, err);
  PutString(pipe, fDirectory, err);
}

void KSSoundPlay_RawDataSource_WithFile::DeserializeDatapart(KSNonBlockingPipe pipe, KvError* err) {
  KSSoundPlay_RawDataSource::DeserializeDatapart(pipe, err);
  GetString(pipe, &fFilename, err);
  GetString(pipe, &fDirectory, err);
}

std::string KSSoundPlay_RawDataSource_WithFile::ComputeFullyQualifiedFilename(KvError* err) const {
  return fDirectory + "/" + fFilename;
}

// Differs from the final name by an underscore before the file name: "a" in directory "d" becomes
// "d/_a".
std::string KSSoundPlay_RawDataSource_WithFile::ComputeFullyQualifiedFallbackFilename(
    KvError* err) const {
  return fDirectory + "/_" + fFilename;
}

// The two returned strings belong to this method and are freed after copying. Where one is null,
// the old value of that member stays.
void KSSoundPlay_RawDataSource_WithFile::SetFullyQualifiedFilename(const std::string& path,
                                                                   KvError* err) {
  char* dir = KvUtils_dirname(path.c_str(), err);
  char* base = KvUtils_basename(path.c_str(), err);
  if (dir) fDirectory = dir;
  if (base) fFilename = base;
  free(dir);
  free(base);
}

// ---- uncompressed data files ----

void KSSoundPlay_RawDataFile::Serialize(KSNonBlockingPipe pipe, KvError* err) const {
  PutU32(pipe, kTagRawDataFile, err);
  SerializeDatapart(pipe, err);
}

int KSSoundPlay_RawDataFile::Open(unsigned long long start, KvError* err) {
  PrepareOpen(start);
  std::string name = ComputeFullyQualifiedFilename(err);
  long rel = ComputeRelativeStartSampleNum(start, err);
  KSSoundPlay_InternalState* s = fInternalState;
  KvError first = nullptr;
  // The first failure goes into a local error that is logged and released, because a file may
  // still exist under its fallback name. Only a failure of the second attempt is reported through
  // err.
  s->fRawDataFileDescriptor = KvUtils_OpenReadFile(name.c_str(), O_RDONLY | O_CLOEXEC | KVUTILS_REGULAR_ONLY, &first);
  if (s->fRawDataFileDescriptor < 0) {
    KSLog_ReportAndReleaseError(KSSoundPlay_LogSection, "KSSoundPlay_RawDataFile::Open: under its final name", &first);
    name = ComputeFullyQualifiedFallbackFilename(err);
    s->fRawDataFileDescriptor = KvUtils_OpenReadFile(name.c_str(), O_RDONLY | O_CLOEXEC | KVUTILS_REGULAR_ONLY, err);
    if (s->fRawDataFileDescriptor < 0) {
      KSSOUNDPLAY_LOG("KSSoundPlay_RawDataFile::Open:error: filename = \"%s\"\n", name.c_str());
      return 1;
    }
  }
  s->fCurrentRawDataSourceOpen = 1;
  // A file shorter than the position simply reads nothing: the sound ends there.
  lseek(s->fRawDataFileDescriptor, static_cast<off_t>(rel) * static_cast<off_t>(BytesPerSampleFrame()),
        SEEK_SET);
  return 0;
}

long KSSoundPlay_RawDataFile::InternalRead(void* buffer, unsigned long size, KvError* err) {
  return KvUtils_read(fInternalState->fRawDataFileDescriptor, buffer, size, err);
}

void KSSoundPlay_RawDataFile::Close(KvError* err) {
  KSSoundPlay_InternalState* s = fInternalState;
  // The -1 marks a closed descriptor. It lets Close be called twice without closing a number the
  // system may meanwhile have given to another file.
  if (s->fRawDataFileDescriptor != -1) {
    KvUtils_CloseReadFile(s->fRawDataFileDescriptor, err);
    s->fRawDataFileDescriptor = -1;
  }
}

// ---- Ogg Vorbis data files ----

void KSSoundPlay_RawDataSource_FromOggVorbisFiles::SerializeDatapart(KSNonBlockingPipe pipe,
                                                                     KvError* err) const {
  KSSoundPlay_RawDataSource::SerializeDatapart(pipe, err);
  // Directory before file name, the reverse of the order in KSSoundPlay_RawDataSource_WithFile;
  // the two wire forms are not interchangeable.
  PutString(pipe, fDirectory, err);
  PutString(pipe, fFilename, err);
}

void KSSoundPlay_RawDataSource_FromOggVorbisFiles::DeserializeDatapart(KSNonBlockingPipe pipe,
                                                                       KvError* err) {
  KSSoundPlay_RawDataSource::DeserializeDatapart(pipe, err);
  GetString(pipe, &fDirectory, err);
  GetString(pipe, &fFilename, err);
}

void KSSoundPlay_RawDataSource_FromOggVorbisFiles::Serialize(KSNonBlockingPipe pipe,
                                                             KvError* err) const {
  PutU32(pipe, kTagOggVorbisFiles, err);
  SerializeDatapart(pipe, err);
}

int KSSoundPlay_RawDataSource_FromOggVorbisFiles::Open(unsigned long long start, KvError* err) {
  PrepareOpen(start);
  std::string path = fDirectory + "/" + fFilename;
  long rel = ComputeRelativeStartSampleNum(start, err);
  KSSoundPlay_InternalState* s = fInternalState;
  KvError openErr = nullptr;
  FILE* file = KvUtils_OpenRegularFileForStdio(path.c_str(), &openErr);
  if (!file) {
    KSLog_ReportAndReleaseError(KSSoundPlay_LogSection, "KSSoundPlay_RawDataSource_FromOggVorbisFiles::Open",
                                &openErr);
    return 1;
  }
  if (ov_open(file, &s->fOggVorbisFile, nullptr, 0) != 0) {
    // ov_open takes over the file only when it succeeds, so after a failure it must be closed
    // here. After a success ov_clear closes it.
    fclose(file);
    return 1;
  }
  // From here on the decoder holds the file, so the source counts as open even if the seek below
  // fails.
  s->fCurrentRawDataSourceOpen = 1;
  // The seek counts sample frames, not bytes, so there is no multiplication by the frame size as
  // for raw files. A position past the end makes it fail, and with it the Open.
  if (ov_pcm_seek(&s->fOggVorbisFile, rel) != 0) return 1;
  return 0;
}

long KSSoundPlay_RawDataSource_FromOggVorbisFiles::InternalRead(void* buffer, unsigned long size,
                                                                KvError* err) {
  KSSoundPlay_InternalState* s = fInternalState;
  const KSSoundPlay_DataFormat& f = s->fDataFormat;
  int bigEndian = f.fEndian != KvL3SoundDataEndian_Little;
  int isSigned = f.fSignedness != KvL3SoundDataUnsigned;
  int bitstream = 0;
  const int width = static_cast<int>(f.BytesPerSample());
  const int channels = f.fChannels > 0 ? f.fChannels : 1;
  if (size > INT_MAX) size = INT_MAX;
  // The decoder can write one or two byte samples in the recorded byte order and sign itself,
  // straight into the caller's buffer.
  if (width <= 2) {
    return ov_read(&s->fOggVorbisFile, static_cast<char*>(buffer), static_cast<int>(size), bigEndian,
                   width > 0 ? width : 2, isSigned, &bitstream);
  }
  // The decoder writes at most 16 bits per sample whatever word size it is asked for
  // (and then claims the bytes it did not write). Decode at 16 bits, host order, and
  // widen each sample to the recorded container: the 16 bits become the top of the
  // significant bits, the container's byte order is the recording's.
  const unsigned long frameBytes = static_cast<unsigned long>(width) * channels;
  // Rounds down to whole frames: 1000 bytes at 3 bytes and 2 channels give 166 frames, 996 bytes.
  // A request below one frame delivers nothing.
  unsigned long frames = size / frameBytes;
  if (frames == 0) return 0;
  std::vector<int16_t> pcm(frames * channels);
  // May return fewer bytes than asked for, so the loop below goes by the result and not by the
  // size of the vector.
  long got = ov_read(&s->fOggVorbisFile, reinterpret_cast<char*>(pcm.data()),
                     static_cast<int>(pcm.size() * 2), 0, 2, isSigned, &bitstream);
  if (got <= 0) return got;
  const long samples = got / 2;
  // With 24 significant bits the shift is 8, with 20 bits in a 3 byte container it is 4. With 16
  // or fewer it is 0 and the value keeps its size.
  const int bits = std::min(f.fBitsPerSample, width * 8);
  const int shift = bits > 16 ? bits - 16 : 0;
  auto* out = static_cast<unsigned char*>(buffer);
  for (long i = 0; i < samples; ++i) {
    // Signed samples are sign-extended to 64 bits before the shift, so container bytes above the
    // significant bits repeat the sign; unsigned ones get zeros there.
    uint64_t v = isSigned ? static_cast<uint64_t>(static_cast<int64_t>(pcm[i]) << shift)
                          : static_cast<uint64_t>(static_cast<uint16_t>(pcm[i])) << shift;
    for (int b = 0; b < width; ++b) {
      // b counts from the least significant byte. At 24 bits the sample 0x1234 becomes 0x123400,
      // stored as 00 34 12 in little endian and 12 34 00 in big endian.
      int byte = bigEndian ? width - 1 - b : b;
      out[i * width + byte] = static_cast<unsigned char>(v >> (8 * b));
    }
  }
  // Counted in the recorded width, the unit of fMaxBytes: 400 decoded bytes are 200 samples and
  // count as 600 bytes at width 3.
  return samples * width;
}

void KSSoundPlay_RawDataSource_FromOggVorbisFiles::Close(KvError* err) {
  ov_clear(&fInternalState->fOggVorbisFile);
}

// ---- the first source of a load ----

Ptr<KSSoundPlay_RawDataSource> KSSoundPlay_NewRecordedDataSource(KSSoundPlay_InternalState* state,
                                                                 const std::string& filename,
                                                                 const std::string& directory) {
  // The new source has its sample range still at 0; the caller must set it before opening.
  Ptr<KSSoundPlay_RawDataSource> source;
  switch (state->fDataFormat.fCompressionMethod) {
    case eKSSoundPlayCompressionMethod_None: {
      auto* raw = new KSSoundPlay_RawDataFile;
      raw->fFilename = filename;
      raw->fDirectory = directory;
      source = raw;
      break;
    }
    case eKSSoundPlayCompressionMethod_OggVorbis: {
      auto* ogg = new KSSoundPlay_RawDataSource_FromOggVorbisFiles;
      ogg->fFilename = filename;
      ogg->fDirectory = directory;
      source = ogg;
      break;
    }
    default: return source;
  }
  source->fInternalState = state;
  return source;
}

void KSSoundPlay_AddFirstRawDataSource(KSSoundPlay_InternalState* s, const char* directory,
                                       KvError* err) {
  Ptr<KSSoundPlay_RawDataSource> source = KSSoundPlay_NewRecordedDataSource(
      s, s->fSoundDataFileName ? s->fSoundDataFileName : "", directory ? directory : "");
  if (!source) return;
  // The file's first sample and the first one served are separate values, since playing may begin
  // inside the file. Both must be set in the state record before this call.
  source->fSampleNumAtStartOfFile = s->fSampleNumAtStartOfDataFile;
  source->fSampleNumAtSwitchIn = s->fFirstSampleNum;
  source->fSampleNumAtSwitchOut = 0;
  s->fRawDataSources.push_back(source);
}

void KSSoundPlay_AddFirstRawDataSource(const char* directory, KvError* err) {
  KSSoundPlay_AddFirstRawDataSource(KSSoundPlay_GetInternalState(), directory, err);
}

}  // namespace kestrel
