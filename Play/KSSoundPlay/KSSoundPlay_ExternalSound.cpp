/*
 * Recognises a WAV file by its first bytes, finds its sample format and sample data, and plays it
 * as one more data source. Create reads the header bytes and the constructor analyses them;
 * AddSoundDataControlInfoToInternalState then puts the object into the state's source list
 * together with a two-point time table. After that the inherited Read drives Open, InternalRead
 * and Close. The analysis results do not travel through the pipe, so a received object reads them
 * from the file again when first needed. Once fOK has become false, Open fails and no samples are
 * delivered.
 */
#include "Play/KSSoundPlay/KSSoundPlay_ExternalSound.h"

#include <stdio.h>
#include <string.h>

#include "Play/KSSoundPlay/KSSoundPlay.h"
#include "Play/KSSoundPlay/KSSoundPlay_PipeIO.h"

namespace kestrel {

using namespace soundplay_pipe;

namespace {

// Each byte is widened before the shift, because a top byte of 0x80 or more would overflow a
// signed int. The bytes 44 AC 00 00 give 0xAC44, which is 44100.
uint32_t LE32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t LE16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Up to kHeaderBytes bytes from the start of the file; -1 when it cannot be opened.
long ReadHeaderBytes(const std::string& path, unsigned char* bytes, KvError* err) {
  KvUtils_ReadStream* stream = KvUtils_OpenReadStream(path.c_str(), err);
  if (!stream) return -1;
  // A short file gives a smaller count, possibly 0, so callers must check the count before looking
  // at the bytes.
  size_t n = KvUtils_fread_bytesize(bytes, KSSoundPlay_ExternalSoundObject_WAV::kHeaderBytes,
                                    stream, err);
  KvUtils_CloseReadStream(stream, err);
  return static_cast<long>(n);
}

}  // namespace

KSSoundPlay_ExternalSoundObject::~KSSoundPlay_ExternalSoundObject() = default;

// A file that cannot be read and one that is not a WAV both give an empty pointer; the read error
// is only logged. A non-empty result can still have fOK false, when the signature fits but the
// header analysis failed.
Ptr<KSSoundPlay_ExternalSoundObject> KSSoundPlay_ExternalSoundObject::Create(const std::string& path,
                                                                             KvError* err) {
  unsigned char bytes[KSSoundPlay_ExternalSoundObject_WAV::kHeaderBytes];
  KvError local = nullptr;
  long n = ReadHeaderBytes(path, bytes, &local);
  KSLog_ReportAndReleaseError(KSSoundPlay_LogSection, "KSSoundPlay_ExternalSoundObject::Create", &local);
  // The signature takes 12 bytes: "RIFF", a four byte length and "WAVE". The length test comes
  // first and also rejects the -1 of a failed read.
  if (n >= 12 && memcmp(bytes, "RIFF", 4) == 0 && memcmp(bytes + 8, "WAVE", 4) == 0) {
    KSSOUNDPLAY_LOG("WAV detected\n");
    return Ptr<KSSoundPlay_ExternalSoundObject>(
        new KSSoundPlay_ExternalSoundObject_WAV(path, bytes, static_cast<unsigned long>(n)));
  }
  return Ptr<KSSoundPlay_ExternalSoundObject>();
}

KSSoundPlay_ExternalSoundObject_WAV::KSSoundPlay_ExternalSoundObject_WAV(const std::string& path,
                                                                         const unsigned char* bytes,
                                                                         unsigned long length) {
  // Has to come before the analysis, which only ever clears the flag.
  fOK = true;
  KvError local = nullptr;
  SetFullyQualifiedFilename(path, &local);
  KSLog_ReportAndReleaseError(KSSoundPlay_LogSection, "KSSoundPlay_ExternalSoundObject_WAV: file name", &local);
  AnalyzeHeader(bytes, length);
}

KSSoundPlay_ExternalSoundObject_WAV::~KSSoundPlay_ExternalSoundObject_WAV() {
  if (fStream) {
    KvError local = nullptr;
    KvUtils_CloseReadStream(fStream, &local);
    KSLog_ReportAndReleaseError(KSSoundPlay_LogSection, "~KSSoundPlay_ExternalSoundObject_WAV", &local);
  }
}

// Walks from chunk to chunk until both the format and the data chunk have been met, in either
// order. The samples themselves need not lie within the given bytes, only the start of their
// chunk.
void KSSoundPlay_ExternalSoundObject_WAV::AnalyzeHeader(const unsigned char* bytes,
                                                        unsigned long length) {
  fHeaderAnalysed = true;
  const uint64_t n = length;
  if (n <= 8 || memcmp(bytes, "RIFF", 4) != 0) {
    fOK = false;
    return;
  }
  // The stored length leaves out the first 8 bytes, the "RIFF" mark and the length field itself.
  fRiffLength = static_cast<uint64_t>(LE32(bytes + 4)) + 8;
  bool formatKnown = false;
  bool dataSeen = false;
  // 64-bit offsets: a chunk size near 4 GiB moves past the header, never back into it.
  for (uint64_t p = 12;;) {
    // Running out of header bytes before both chunks are found makes the file unusable. As p grows
    // by at least 8 in each pass, the loop must end here or at an earlier return.
    if (p + 8 >= n) {
      fOK = false;
      return;
    }
    const unsigned char* id = bytes + p;
    uint64_t size = LE32(bytes + p + 4);
    uint64_t body = p + 8;
    if (memcmp(id, "fmt ", 4) == 0) {
      // Fields beyond the bytes read become 0 instead of being read past the buffer; an incomplete
      // chunk is then rejected below.
      bool complete = body + 16 <= n;
      fFormatTag = body + 2 <= n ? LE16(bytes + body) : 0;
      uint16_t channels = body + 4 <= n ? LE16(bytes + body + 2) : 0;
      uint32_t rate = body + 8 <= n ? LE32(bytes + body + 4) : 0;
      uint16_t bits = body + 16 <= n ? LE16(bytes + body + 14) : 0;
      // Tag 1 is uncompressed PCM in the WAV format; other encodings are refused.
      if (fFormatTag != 1) {
        fOK = false;
        return;
      }
      // A rate above INT32_MAX would turn negative in the cast, so it becomes 0 and fails the
      // check below.
      fFileFormat.fSamplingRate = static_cast<int32_t>(rate > INT32_MAX ? 0 : rate);
      fFileFormat.fChannels = channels;
      fFileFormat.fBitsPerSample = bits;
      // Rounds up to whole bytes: 12 bits take 16, 24 bits stay 24.
      fFileFormat.fBitsPerSampleWithPadding = (bits + 7) / 8 * 8;
      // WAV stores samples of up to 8 bits unsigned and wider ones signed.
      fFileFormat.fSignedness = bits > 8 ? KvL3SoundDataSigned : KvL3SoundDataUnsigned;
      fFileFormat.fEndian = KvL3SoundDataEndian_Little;
      fFileFormat.fScale = KvL3SoundDataScale_Linear;
      fFileFormat.SetCompressionMethodName("none");
      // A zero rate, channel count or width would be divided by later.
      if (!complete || !fFileFormat.IsUsable()) {
        fOK = false;
        return;
      }
      // The data chunk came first and its place is already noted, so nothing is left to look for.
      if (dataSeen) return;
      formatKnown = true;
    } else if (memcmp(id, "data", 4) == 0) {
      fDataLength = size;
      fDataOffset = body;
      if (formatKnown) return;
      dataSeen = true;
    }
    p = body + size;
  }
}

void KSSoundPlay_ExternalSoundObject_WAV::ReadAndAnalyzeHeaderIfNeeded(KvError* err) {
  if (fHeaderAnalysed) return;
  // Set before the file is opened, so a failed attempt is not repeated by each later call.
  fHeaderAnalysed = true;
  unsigned char bytes[kHeaderBytes];
  long n = ReadHeaderBytes(ComputeFullyQualifiedFilename(err), bytes, err);
  if (n < 0) {
    fOK = false;
    return;
  }
  AnalyzeHeader(bytes, static_cast<unsigned long>(n));
}

uint64_t KSSoundPlay_ExternalSoundObject_WAV::GetSampleCount() {
  KvError local = nullptr;
  ReadAndAnalyzeHeaderIfNeeded(&local);
  KSLog_ReportAndReleaseError(KSSoundPlay_LogSection, "KSSoundPlay_ExternalSoundObject_WAV::GetSampleCount", &local);
  if (!fOK) return 0;
  uint64_t frame = fFileFormat.BytesPerSampleFrame();
  // Counts frames, not single values: 400000 data bytes at 4 bytes per frame are 100000.
  return frame ? fDataLength / frame : 0;
}

KSSoundPlay_DataFormat KSSoundPlay_ExternalSoundObject_WAV::GetDataFormat() {
  KvError local = nullptr;
  ReadAndAnalyzeHeaderIfNeeded(&local);
  KSLog_ReportAndReleaseError(KSSoundPlay_LogSection, "KSSoundPlay_ExternalSoundObject_WAV::GetDataFormat", &local);
  return fFileFormat;
}

// The state's sample numbers must be set before this call, as they become the source's range. The
// time table is cleared first, so an unusable file leaves it empty and adds no source.
void KSSoundPlay_ExternalSoundObject_WAV::AddSoundDataControlInfoToInternalState(
    KSSoundPlay_InternalState* state, Time begin, KvError* err) {
  state->fSampleTimeConversion.Clear();
  ReadAndAnalyzeHeaderIfNeeded(err);
  if (!fOK) return;
  fInternalState = state;
  fSampleNumAtStartOfFile = state->fSampleNumAtStartOfDataFile;
  fSampleNumAtSwitchIn = state->fFirstSampleNum;
  fSampleNumAtSwitchOut = state->fAfterLastSampleNum;
  state->fRawDataSources.push_back(Ptr<KSSoundPlay_RawDataSource>(this));

  KSSoundPlay_SampleTimeConversionItem first;
  first.fRecTime = begin;
  first.fSampleNum = 0;
  state->fSampleTimeConversion.Append(first, err);
  KSSoundPlay_SampleTimeConversionItem last;
  // The end time follows from the file's length: 88200 frames at 44100 per second put it 2 seconds
  // after begin. The rates of both items are left at 0 here.
  last.fRecTime = KSSoundPlay_AddSeconds(
      begin, static_cast<double>(GetSampleCount()) / fFileFormat.fSamplingRate);
  last.fSampleNum = state->fAfterLastSampleNum - 1;
  state->fSampleTimeConversion.Append(last, err);
}

void KSSoundPlay_ExternalSoundObject_WAV::SerializeDatapart(KSNonBlockingPipe pipe,
                                                            KvError* err) const {
  KSSoundPlay_RawDataSource_WithFile::SerializeDatapart(pipe, err);
  PutU32(pipe, fOK ? 1 : 0, err);
}

void KSSoundPlay_ExternalSoundObject_WAV::DeserializeDatapart(KSNonBlockingPipe pipe, KvError* err) {
  KSSoundPlay_RawDataSource_WithFile::DeserializeDatapart(pipe, err);
  // The data offset, length and format are not sent, only whether the header was usable.
  GetFlag(pipe, &fOK, err);
}

void KSSoundPlay_ExternalSoundObject_WAV::Serialize(KSNonBlockingPipe pipe, KvError* err) const {
  // fOK is final only once the header has been looked at; the analysis is a cache.
  const_cast<KSSoundPlay_ExternalSoundObject_WAV*>(this)->ReadAndAnalyzeHeaderIfNeeded(err);
  // The tag goes first because Deserialize_Create reads it to choose the class.
  PutU32(pipe, kTagExternalWAV, err);
  SerializeDatapart(pipe, err);
}

int KSSoundPlay_ExternalSoundObject_WAV::Open(unsigned long long start, KvError* err) {
  PrepareOpen(start);
  if (!fOK) {
    KSSOUNDPLAY_LOG("end:t1: Error\n");
    return 1;
  }
  // The analysis may itself clear fOK, hence the second test.
  ReadAndAnalyzeHeaderIfNeeded(err);
  if (!fOK) return 1;
  // Open can be called again while a stream is still open, as by ReOpen; without this the old
  // stream would leak.
  Close(err);
  fStream = KvUtils_OpenReadStream(ComputeFullyQualifiedFilename(err).c_str(), err);
  if (!fStream) {
    fOK = false;
    return 1;
  }
  // With sample data at byte 44 and 4 bytes per frame, a start of 1000 leads to byte 4044.
  uint64_t offset = fDataOffset + start * fFileFormat.BytesPerSampleFrame();
  if (KvUtils_fseek(fStream, static_cast<int64_t>(offset), SEEK_SET, err) < 0) return 1;
  if (fInternalState) fInternalState->fCurrentRawDataSourceOpen = 1;
  KSSOUNDPLAY_LOG("end: Opened\n");
  return 0;
}

// Delivers 0 at the end of the file and -1 without a usable stream. The stop at the switch-out
// sample is not made here but in Read, by its byte limit.
long KSSoundPlay_ExternalSoundObject_WAV::InternalRead(void* buffer, unsigned long size,
                                                       KvError* err) {
  if (fOK && fStream) return static_cast<long>(KvUtils_fread_bytesize(buffer, size, fStream, err));
  KSSOUNDPLAY_LOG("not reading: fOK = %d, fStream = %p\n", fOK ? 1 : 0, static_cast<void*>(fStream));
  return -1;
}

void KSSoundPlay_ExternalSoundObject_WAV::Close(KvError* err) {
  if (fStream) {
    KvUtils_CloseReadStream(fStream, err);
    // Null marks the stream as closed, so that a later Close, the next Open or the destructor does
    // not close it again.
    fStream = nullptr;
  }
}

}  // namespace kestrel
