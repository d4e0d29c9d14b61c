// Helpers of the sound playback tests: crafted sound recordings written with the
// recording-file writers the way the sound recorder writes them (control files with
// header, format, sync points, switches; raw or Ogg data files), and a process set-up
// that initialises the library.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>

#include <cmath>
#include <string>
#include <vector>

#include "Play/KSSoundPlay/KSSoundPlay.h"
#include "base/KvChildManager.h"
#include "base/KvFile.h"
#include "base/KvStream.h"
#include "base/KvSyscall.h"
#include "recfile/KvL3Read.h"
#include "recfile/KvL3Write.h"
#include "recfile/RecfileTestUtil.h"
#include "support/TestSupport.h"

namespace soundplay_test {

using kestrel::Time;

// Once per test program: the descriptor and child tables, then the library.
class ProcessSetup : public recfile_test::ProcessSetup {
 public:
  void SetUp() override {
    recfile_test::ProcessSetup::SetUp();
    KvError err = nullptr;
    kestrel::KSSoundPlay_Init(&err);
    KvError_Release(&err);
  }
};

inline ::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new ProcessSetup);

using recfile_test::ExpectNoError;

// Recording times of the crafted recordings: seconds after a fixed instant.
inline constexpr int64_t kT0 = 1700000000;
inline Time T(double seconds) { return kestrel::KSSoundPlay_AddSeconds(Time(kT0, 0), seconds); }

inline std::string Name(const char* prefix, const Time& t) {
  char name[80];
  snprintf(name, sizeof name, "%s.%010lu.%06lu.scrib", prefix, static_cast<unsigned long>(t.fSec),
           static_cast<unsigned long>(t.fUSec));
  return name;
}

struct Format {
  int32_t rate = 48000;
  int32_t channels = 2;
  int32_t bits = 16;
  int32_t padded = 16;
  KvL3SoundDataSignedness sign = KvL3SoundDataSigned;
  KvL3SoundDataEndian endian = KvL3SoundDataEndian_Little;
  uint64_t FrameBytes() const { return static_cast<uint64_t>((padded + 7) / 8) * channels; }
};

// One sound control file, written frame by frame. The file gets its final name when
// closed, unless `exactName` keeps the name as given (an in-progress "_sdc." file).
class ControlFile {
 public:
  explicit ControlFile(const std::string& path, bool exactName = false) {
    stream_ = KvUtils_OpenWriteStream(path.c_str(), 0, exactName ? KVUTILS_EXACT_NAME : 0, &err_);
    out_ = KvL3OpenOutput(stream_, 0, path.c_str(), &err_);
    KvL3WriteMagicCookie(out_, KvL3_MagicCookieSoundControlFile, &err_);
    KvL3WriteFormatVersion(out_, KvL3_FormatVersion, &err_);
    KvL3WriteByteOrder(out_, &err_);
    struct timeval tv = {1700000000, 0};
    KvL3WriteTimeStamp(out_, &tv, &err_);
    KvL3WriteProductNameAndVersion(out_, KvL3_ProductName, "test", &err_);
  }
  ~ControlFile() { Close(); }

  // The recorder's header: data file, control file's own time, first samples, format,
  // compression, then the end of the header.
  ControlFile& Header(const std::string& dataFile, const Time& dataFileId, const Time& controlTime,
                      uint64_t firstSampleOfControlFile, uint64_t firstSampleOfDataFile,
                      const Format& f, const char* method = "none") {
    KvL3WriteSound_Header(out_, dataFile.c_str(), dataFileId.fSec, dataFileId.fUSec, controlTime.fSec,
                          controlTime.fUSec, controlTime.fSec, controlTime.fUSec,
                          firstSampleOfControlFile, firstSampleOfDataFile, &err_);
    KvL3WriteSound_RawDataConfig(out_, f.rate, f.channels, f.bits, f.padded, f.sign, f.endian,
                                 KvL3SoundDataScale_Linear, &err_);
    KvL3WriteSound_CompressionMethod(out_, method, &err_);
    KvL3WriteEndOfHeader(out_, &err_);
    KvL3WriteSound_StartOfDataRelatedControlInfo(out_, &err_);
    return *this;
  }
  ControlFile& Sync(uint64_t sample, const Time& t) {
    KvL3WriteSound_Sync(out_, sample, t.fSec, t.fUSec, &err_);
    return *this;
  }
  ControlFile& Timewarp(const Time& from, const Time& to) {
    struct timeval a = from, b = to;
    KvL3WriteTimewarp(out_, &a, &b, &err_);
    return *this;
  }
  ControlFile& SwitchData(uint64_t sample, const std::string& name, const Time& id) {
    KvL3WriteSound_SwitchDataFile_AtDecompressedSide(out_, sample, name.c_str(), id.fSec, id.fUSec,
                                                     sample, id.fSec, id.fUSec, &err_);
    return *this;
  }
  ControlFile& AfterLast(uint64_t sample) {
    KvL3WriteSound_AfterLastSampleNum(out_, sample, &err_);
    return *this;
  }
  ControlFile& WillSwitchTo(const Time& t) {
    struct timeval tv = t;
    KvL3WriteWillSwitchToFile(out_, &tv, &err_);
    return *this;
  }
  ControlFile& ContDir(const Time& t) {
    struct timeval tv = t;
    KvL3WriteContDir(out_, &tv, &err_);
    return *this;
  }
  void Close() {
    if (!out_) return;
    KvL3WriteEndOfFile(out_, &err_);
    KvL3CloseOutput(out_, 0, &err_);
    out_ = nullptr;
    ExpectNoError(err_);
  }

 private:
  KvUtils_WriteStream* stream_ = nullptr;
  KvL3OutFile_struct* out_ = nullptr;
  KvError err_ = nullptr;
};

// Sample frames of a tone whose pitch depends on `seed`, as bytes of the format
// (signed little-endian samples in their padded width).
inline std::string Tone(uint64_t frames, const Format& f, int seed, uint64_t firstFrame = 0) {
  const int width = (f.padded + 7) / 8;
  std::string out;
  out.reserve(frames * f.FrameBytes());
  for (uint64_t i = 0; i < frames; ++i) {
    for (int c = 0; c < f.channels; ++c) {
      double x = std::sin(static_cast<double>(firstFrame + i) * (0.01 + 0.003 * seed + 0.001 * c));
      int64_t v = static_cast<int64_t>(x * ((1LL << (f.bits - 1)) - 1) * 0.8);
      for (int b = 0; b < width; ++b) out.push_back(static_cast<char>(v >> (8 * b)));
    }
  }
  return out;
}

// An Ogg Vorbis file from raw 16-bit samples (oggenc), and its decoder output as raw
// 16-bit little-endian samples (oggdec -R), the reference of every Ogg comparison.
inline bool OggEncode(const std::string& raw, const std::string& ogg, const Format& f) {
  std::string out, err;
  int status = krel_test::Run({"oggenc", "-Q", "--raw", "--raw-bits=16",
                               "--raw-chan=" + std::to_string(f.channels),
                               "--raw-rate=" + std::to_string(f.rate), "-o", ogg, raw},
                              &out, &err);
  EXPECT_EQ(status, 0) << err;
  return status == 0;
}

inline std::string OggDecode(const std::string& ogg, const std::string& rawOut) {
  std::string out, err;
  int status = krel_test::Run({"oggdec", "-Q", "-R", "-o", rawOut, ogg}, &out, &err);
  EXPECT_EQ(status, 0) << err;
  return krel_test::ReadFile(rawOut);
}

// Everything the current data source of the state delivers from now on.
inline std::string ReadAll(kestrel::KSSoundPlay_InternalState* s, size_t chunk = 4093) {
  std::string data;
  std::vector<char> buf(chunk);
  KvError err = nullptr;
  for (;;) {
    kestrel::KSSoundPlay_RawDataSource* source = s->CurrentSource();
    if (!source) break;
    int n = source->Read(buf.data(), buf.size(), &err);
    if (n <= 0) {
      EXPECT_EQ(n, 0) << "read error";
      break;
    }
    data.append(buf.data(), static_cast<size_t>(n));
  }
  KvError_Release(&err);
  return data;
}

// What a playback's end would do for a test's load: the open data source is closed and
// the timeshift cleared.
inline void EndLoad() {
  kestrel::KSSoundPlay_InternalState* s = kestrel::KSSoundPlay_GetInternalState();
  KvError err = nullptr;
  if (s->fCurrentRawDataSourceOpen && s->CurrentSource()) s->CurrentSource()->Close(&err);
  s->fCurrentRawDataSourceOpen = 0;
  kestrel::KSSoundPlay_ClearTimeshift(&err);
  KvError_Release(&err);
}


}  // namespace soundplay_test
