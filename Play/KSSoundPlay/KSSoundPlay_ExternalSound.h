// External sound: a PCM WAV file played in place of a recording's own sound. Its
// header is analysed from the first 1024 bytes; it is both an external-sound object
// (format, sample count, table items) and the data source that reads its samples.
#pragma once

#include <stdint.h>

#include <string>

#include "Play/KSSoundPlay/KSSoundPlay_DataSources.h"
#include "Play/KSSoundPlay/KSSoundPlay_Format.h"
#include "base/KvStream.h"

namespace kestrel {

class KSSoundPlay_ExternalSoundObject : public virtual KSObject {
 public:
  ~KSSoundPlay_ExternalSoundObject() override;
  virtual KSSoundPlay_DataFormat GetDataFormat() = 0;
  virtual uint64_t GetSampleCount() = 0;
  // Appends the object as the state's only data source and its first and last sample
  // as the two items of the state's table (rates filled in by the post-processing).
  virtual void AddSoundDataControlInfoToInternalState(KSSoundPlay_InternalState* state,
                                                      Time begin, KvError* err) = 0;
  virtual bool IsOK() { return fOK; }

  // A WAV object when the file starts with "RIFF" and has "WAVE" at byte 8 (which
  // prints "WAV detected" on standard error); empty for anything else, silently.
  static Ptr<KSSoundPlay_ExternalSoundObject> Create(const std::string& path, KvError* err);

  bool fOK = true;
};

class KSSoundPlay_ExternalSoundObject_WAV : public KSSoundPlay_ExternalSoundObject,
                                            public KSSoundPlay_RawDataSource_WithFile {
 public:
  static constexpr unsigned long kHeaderBytes = 1024;

  KSSoundPlay_ExternalSoundObject_WAV() = default;  // arrives over the pipe
  KSSoundPlay_ExternalSoundObject_WAV(const std::string& path, const unsigned char* bytes,
                                      unsigned long length);
  ~KSSoundPlay_ExternalSoundObject_WAV() override;

  KSSoundPlay_DataFormat GetDataFormat() override;
  uint64_t GetSampleCount() override;
  void AddSoundDataControlInfoToInternalState(KSSoundPlay_InternalState* state, Time begin,
                                              KvError* err) override;

  void SerializeDatapart(KSNonBlockingPipe pipe, KvError* err) const override;
  void DeserializeDatapart(KSNonBlockingPipe pipe, KvError* err) override;
  void Serialize(KSNonBlockingPipe pipe, KvError* err) const override;
  int Open(unsigned long long startSampleNum, KvError* err) override;
  void Close(KvError* err) override;
  long InternalRead(void* buffer, unsigned long size, KvError* err) override;

  // Walks the chunks of the header bytes (little-endian; offsets in 64 bits, so a huge
  // chunk size cannot wrap back). Only PCM with a usable rate, channel count and width
  // leaves fOK set.
  void AnalyzeHeader(const unsigned char* bytes, unsigned long length);
  void ReadAndAnalyzeHeaderIfNeeded(KvError* err);

  bool fHeaderAnalysed = false;
  KSSoundPlay_DataFormat fFileFormat;
  uint64_t fRiffLength = 0;  // RIFF size + 8
  uint16_t fFormatTag = 0;
  uint64_t fDataOffset = 0;  // the data chunk's first byte
  uint64_t fDataLength = 0;  // the data chunk's size
  KvUtils_ReadStream* fStream = nullptr;
};

}  // namespace kestrel
