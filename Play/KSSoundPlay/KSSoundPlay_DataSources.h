// Where the samples come from: uncompressed sound data files, Ogg Vorbis data files
// and (KSSoundPlay_ExternalSound.h) an external WAV file, behind one reader. Each
// source serves a range of sample numbers; the state record lists them in sample
// order, and a source that is used up hands over to the next one inside Read.
//
// A source belongs to one state record (not owned). The open raw descriptor and the
// Ogg decoder live in that record, so only its current source is ever open.
#pragma once

#include <stdint.h>

#include <string>

#include "base/KSNonBlockingPipe.h"
#include "base/KvError.h"
#include "objects/KSObject.h"

namespace kestrel {

class KSSoundPlay_InternalState;

class KSSoundPlay_RawDataSource : public virtual KSObject {
 public:
  // Type tags of the wire form.
  enum : uint32_t { kTagRawDataFile = 1, kTagOggVorbisFiles = 2, kTagExternalWAV = 3 };

  ~KSSoundPlay_RawDataSource() override;

  virtual void SerializeDatapart(KSNonBlockingPipe pipe, KvError* err) const;
  virtual void DeserializeDatapart(KSNonBlockingPipe pipe, KvError* err);
  virtual void Serialize(KSNonBlockingPipe pipe, KvError* err) const = 0;
  // 0 opened, 1 failed.
  virtual int Open(unsigned long long startSampleNum, KvError* err) = 0;
  // Bytes delivered, 0 at the end of all data, -1 on error.
  virtual int Read(void* buffer, unsigned long size, KvError* err);
  virtual void Close(KvError* err) = 0;
  virtual long InternalRead(void* buffer, unsigned long size, KvError* err) = 0;
  virtual std::string GetDebugName() const { return std::string(); }
  // start - fSampleNumAtStartOfFile; a start before the file's first sample is logged
  // and read from the file's beginning (0).
  virtual long ComputeRelativeStartSampleNum(unsigned long long startSampleNum, KvError* err);

  // Counts for a new Open at `start`. The limit is computed without a known end in
  // unsigned arithmetic: a switch-out of 0 lets the source read to the end of its file.
  void PrepareOpen(unsigned long long start);
  int ReOpen(KvError* err);
  // Reads a type tag and makes that source bound to `state`; empty for an unknown tag,
  // in which case nothing more is read.
  static Ptr<KSSoundPlay_RawDataSource> Deserialize_Create(KSNonBlockingPipe pipe,
                                                           KSSoundPlay_InternalState* state,
                                                           KvError* err);

  uint64_t fSampleNumAtStartOfFile = 0;  // sample number of the file's first sample
  uint64_t fSampleNumAtSwitchIn = 0;     // first sample served by this source
  uint64_t fSampleNumAtSwitchOut = 0;    // first sample no longer served; 0 until known
  uint64_t fOpenSampleNum = 0;           // start sample of the last Open
  KSSoundPlay_InternalState* fInternalState = nullptr;
  uint64_t fAlreadyReadBytes = 0;  // since the last Open
  uint64_t fMaxBytes = 0;          // what the source may deliver since the last Open

 protected:
  uint64_t BytesPerSampleFrame() const;
};

// A source that reads one named file.
class KSSoundPlay_RawDataSource_WithFile : public KSSoundPlay_RawDataSource {
 public:
  void SerializeDatapart(KSNonBlockingPipe pipe, KvError* err) const override;
  void DeserializeDatapart(KSNonBlockingPipe pipe, KvError* err) override;
  std::string GetDebugName() const override { return fFilename; }
  virtual std::string ComputeFullyQualifiedFilename(KvError* err) const;
  // The name under which the recorder writes a file that is still in progress.
  virtual std::string ComputeFullyQualifiedFallbackFilename(KvError* err) const;
  void SetFullyQualifiedFilename(const std::string& path, KvError* err);

  std::string fFilename;   // without directory
  std::string fDirectory;
};

// An uncompressed sound data file.
class KSSoundPlay_RawDataFile : public KSSoundPlay_RawDataSource_WithFile {
 public:
  void Serialize(KSNonBlockingPipe pipe, KvError* err) const override;
  int Open(unsigned long long startSampleNum, KvError* err) override;
  void Close(KvError* err) override;
  long InternalRead(void* buffer, unsigned long size, KvError* err) override;
};

// An Ogg Vorbis sound data file; its decoded sample 0 is the file's first sample.
// Samples wider than 16 bits are decoded at 16 bits and widened to the recorded width.
class KSSoundPlay_RawDataSource_FromOggVorbisFiles : public KSSoundPlay_RawDataSource {
 public:
  void SerializeDatapart(KSNonBlockingPipe pipe, KvError* err) const override;
  void DeserializeDatapart(KSNonBlockingPipe pipe, KvError* err) override;
  void Serialize(KSNonBlockingPipe pipe, KvError* err) const override;
  int Open(unsigned long long startSampleNum, KvError* err) override;
  void Close(KvError* err) override;
  long InternalRead(void* buffer, unsigned long size, KvError* err) override;

  std::string fDirectory;
  std::string fFilename;
};

// After the sound header and the compression method are known: the load's first
// source (raw or Ogg by the method; none for another method), appended to the list.
void KSSoundPlay_AddFirstRawDataSource(const char* directory, KvError* err);
// The same on a given state record.
void KSSoundPlay_AddFirstRawDataSource(KSSoundPlay_InternalState* state, const char* directory,
                                       KvError* err);
// A new source of the kind the state's compression method selects, bound to the state;
// empty for an unknown method.
Ptr<KSSoundPlay_RawDataSource> KSSoundPlay_NewRecordedDataSource(KSSoundPlay_InternalState* state,
                                                                 const std::string& filename,
                                                                 const std::string& directory);

}  // namespace kestrel
