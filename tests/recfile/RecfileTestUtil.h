// Helpers of the recording-file tests: process set-up, writing files through layer 3
// and reading them back frame by frame as raw bytes.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "base/KSDynString.h"
#include "base/KvChildManager.h"
#include "base/KvStream.h"
#include "base/KvSyscall.h"
#include "recfile/KvL3Read.h"
#include "recfile/KvL3Write.h"
#include "support/TestSupport.h"

namespace recfile_test {

// Once per test program: the descriptor table (in-progress names) and the child table.
class ProcessSetup : public ::testing::Environment {
 public:
  void SetUp() override {
    KvError err = nullptr;
    KSUtils_Init(&err);
    KvChildManager_Init(&err);
    ASSERT_EQ(err, nullptr);
  }
};

inline void ExpectNoError(KvError& err) {
  if (err) {
    char* text = KvErrorToString(err);
    ADD_FAILURE() << "unexpected error: " << (text ? text : "?");
    free(text);
    KvError_Release(&err);
  }
}

// One frame as a reader sees it: its type and its body bytes up to the frame end.
struct RawFrame {
  uint32_t type;
  std::string body;
  bool operator==(const RawFrame& o) const { return type == o.type && body == o.body; }
};

inline std::string Hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Reads every frame of an open input through the dispatch, body bytes as stored.
inline std::vector<RawFrame> ReadAllFrames(KvL3InFile_struct* in, size_t limit = 1u << 20) {
  std::vector<RawFrame> frames;
  KvError err = nullptr;
  uint32_t type = 0;
  while (frames.size() < limit && KvL3NextFrame(in, &type, &err)) {
    RawFrame f{type, {}};
    char buf[997];  // odd size: reads straddle word boundaries
    for (;;) {
      int got = 0;
      KvL3_Read(in, buf, sizeof buf, &got, &err);
      if (got <= 0) break;
      f.body.append(buf, static_cast<size_t>(got));
    }
    frames.push_back(f);
  }
  if (err) KvError_Release(&err);
  return frames;
}

inline std::vector<RawFrame> ReadFileFrames(const std::string& path) {
  KvError err = nullptr;
  KvUtils_ReadStream* stream = KvUtils_OpenReadStream(path.c_str(), &err);
  EXPECT_NE(stream, nullptr) << path;
  if (!stream) {
    if (err) KvError_Release(&err);
    return {};
  }
  KvL3InFile_struct* in = KvL3OpenInput(stream, path.c_str(), &err);
  std::vector<RawFrame> frames = ReadAllFrames(in);
  KvL3CloseInput(in, &err);
  ExpectNoError(err);
  return frames;
}

// Reads frames of an in-memory image of a file through a cache string.
inline std::vector<RawFrame> ReadBytesFrames(const std::string& bytes, bool* hadError = nullptr) {
  KvError err = nullptr;
  KSDynString* s = KSDynString_New(&err);
  KSDynString_AppendData(s, bytes.data(), bytes.size(), &err);
  KvL3InFile_struct* in = KvL3OpenInputFromCache(s, "mem", &err);
  std::vector<RawFrame> frames = ReadAllFrames(in);
  if (hadError) *hadError = KvL1InFileHasError(KvL3GetL1InFile(in)) != 0;
  KvL3CloseInput(in, &err);
  KSDynString_Delete(s);
  if (err) KvError_Release(&err);
  return frames;
}

// The header of a motion file, with a fixed time stamp.
inline void WriteHeader(KvL3OutFile_struct* out, KvError* err) {
  KvL3WriteMagicCookie(out, KvL3_MagicCookie, err);
  KvL3WriteFormatVersion(out, KvL3_FormatVersion, err);
  KvL3WriteByteOrder(out, err);
  struct timeval tv = {1700000000, 123456};
  KvL3WriteTimeStamp(out, &tv, err);
  KvL3WriteProductNameAndVersion(out, KvL3_ProductName, "2.5.31.1", err);
  KvL3WriteEndOfHeader(out, err);
}

// A body of frames with every kind of field, reserved words included.
inline void WriteSampleBody(KvL3OutFile_struct* out, int frames, KvError* err) {
  KvL2OutFile_struct* l2 = KvL3GetL2OutFile(out);
  for (int i = 0; i < frames; ++i) {
    KvL3StartFrame(out, 0x100u + static_cast<uint32_t>(i % 7), err);
    KvL3_WriteUINT32(l2, static_cast<uint32_t>(i), err);
    KvL3_WriteUINT32(l2, 0x65656565u, err);
    KvL3_WriteUINT8(l2, static_cast<uint8_t>(i), err);
    KvL3_WriteUINT32(l2, 0x7c7c7c7cu, err);
    KvL3_WriteCountedString(l2, i % 3 ? "hello world" : nullptr, err);
    KvL3_WriteUINT16(l2, static_cast<uint16_t>(i * 3), err);
    KvL3_WriteUINT64(l2, 0x0102030405060708ull * static_cast<uint64_t>(i), err);
    std::string block(static_cast<size_t>(i % 50), static_cast<char>('a' + i % 26));
    KvL3_WriteByteBlock(l2, block.data(), static_cast<uint32_t>(block.size()), err);
    KvL3EndFrame(out, err);
  }
}

}  // namespace recfile_test
