// The round-trip machinery of the frame tests: every frame family lists one row per
// frame code; each row is written in several variants built from edge values, and read
// back in four modes (plain file, gzip-compressed file, fan-out to a plain and a
// compressed file, and a frame-by-frame copy that must be byte-identical).
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "RecfileTestUtil.h"
#include "support/TestSupport.h"
#include "recfile/KvL3FramesControl.h"
#include "recfile/KvL3FramesCursorKey.h"
#include "recfile/KvL3FramesDrawing.h"
#include "recfile/KvL3FramesGC.h"
#include "recfile/KvL3FramesResources.h"
#include "recfile/KvL3FramesSound.h"
#include "recfile/KvL3FramesWindow.h"
#include "recfile/KvL3Segments.h"

namespace frames_test {

using recfile_test::ExpectNoError;
using recfile_test::Hex;
using recfile_test::RawFrame;
using krel_test::ReadFile;
using krel_test::TempDir;

// Deterministic edge values for variant v: the writer and the checker draw the same
// sequence by making one Gen each with the same v and calling it in the same order.
class Gen {
 public:
  explicit Gen(int v) : v_(v) {}
  int32_t I32() {
    static const int32_t pool[] = {INT32_MIN, -1, 0, INT32_MAX, 0x65656565, 0x7c7c7c7c, 7, 300};
    return pool[Next() % 8];
  }
  uint32_t U32() { return static_cast<uint32_t>(I32()); }
  int16_t I16() {
    static const int16_t pool[] = {INT16_MIN, -1, 0, INT16_MAX, 0x6565, 0x7c7c, 9};
    return pool[Next() % 7];
  }
  uint16_t U16() { return static_cast<uint16_t>(I16()); }
  uint8_t U8() {
    static const uint8_t pool[] = {0, 1, 0x65, 0x7c, 0xff, 0x80};
    return pool[Next() % 6];
  }
  uint64_t U64() {
    static const uint64_t pool[] = {0, 1, UINT64_MAX, 0x6565656565656565ull, 0x7c7c7c7c00000000ull,
                                    0x8000000000000000ull};
    return pool[Next() % 6];
  }
  // Pixels and masks: 64-bit values whose high halves must not survive.
  unsigned long Pixel() {
    static const unsigned long pool[] = {0, 0xffffffffUL, 0x1ffffffffUL, 0xffffffff65656565UL, 0x7c7c7c7cUL,
                                         0x80000000UL};
    return pool[Next() % 6];
  }
  // Text of 0 to 5 bytes, or none.
  const char* Str() {
    static const char* pool[] = {nullptr, "", "a", "ab", "abc", "abcd", "eeeee", "|||||"};
    return pool[Next() % 8];
  }
  // Array lengths that matter: 0, 1, 3 and 1000.
  int32_t Count() {
    static const int32_t pool[] = {0, 1, 3, 1000};
    return pool[Next() % 4];
  }
  int variant() const { return v_; }

 private:
  unsigned Next() { return static_cast<unsigned>(v_ * 5 + k_++); }
  int v_;
  int k_ = 0;
};

inline unsigned long Low32(unsigned long v) { return v & 0xffffffffUL; }

// A rectangle of edge values: the GC, window and drawing families all carry lists of them.
inline XRectangle RectOf(Gen& g) {
  XRectangle r;
  r.x = g.I16();
  r.y = g.I16();
  r.width = g.U16();
  r.height = g.U16();
  return r;
}

// A colour of edge values (with a pixel whose high half must not survive): the cursor
// and the colormap frames both carry them.
inline XColor ColorOf(Gen& g) {
  XColor c{};
  c.pixel = g.Pixel();
  c.red = g.U16();
  c.green = g.U16();
  c.blue = g.U16();
  c.flags = static_cast<char>(g.U8());
  return c;
}

struct Row {
  uint32_t code;
  const char* name;
  int variants;
  std::function<void(KvL3OutFile_struct*, int, KvError*)> write;
  // Reads the frame (the dispatch already returned `type`) and checks it.
  std::function<void(KvL3InFile_struct*, int, uint32_t)> check;
};

// Rows of frames made of N 32-bit fields: the writer gets them in order, the reader
// hands them back. IdsRow deals them out as uint32, IntsRow as int32.
template <typename T, int N>
Row WordsRow(uint32_t code, const char* name, std::function<void(KvL3OutFile_struct*, const T*, KvError*)> w,
             std::function<int(KvL3InFile_struct*, T*, KvError*)> r) {
  static_assert(sizeof(T) == 4, "32-bit fields only");
  return {code, name, 8,
          [w](KvL3OutFile_struct* o, int v, KvError* e) {
            Gen g(v);
            T f[N];
            for (T& x : f) x = static_cast<T>(g.U32());
            w(o, f, e);
          },
          [r](KvL3InFile_struct* in, int v, uint32_t) {
            Gen g(v);
            T got[N] = {};
            KvError err = nullptr;
            EXPECT_EQ(r(in, got, &err), 1);
            for (int i = 0; i < N; ++i) EXPECT_EQ(got[i], static_cast<T>(g.U32())) << "field " << i;
          }};
}
template <int N>
Row IdsRow(uint32_t code, const char* name, std::function<void(KvL3OutFile_struct*, const uint32_t*, KvError*)> w,
           std::function<int(KvL3InFile_struct*, uint32_t*, KvError*)> r) {
  return WordsRow<uint32_t, N>(code, name, std::move(w), std::move(r));
}
template <int N>
Row IntsRow(uint32_t code, const char* name, std::function<void(KvL3OutFile_struct*, const int32_t*, KvError*)> w,
            std::function<int(KvL3InFile_struct*, int32_t*, KvError*)> r) {
  return WordsRow<int32_t, N>(code, name, std::move(w), std::move(r));
}

enum class Mode { Plain, Gzip, FanOut, Copy };

inline const char* ModeName(Mode m) {
  switch (m) {
    case Mode::Plain: return "Plain";
    case Mode::Gzip: return "Gzip";
    case Mode::FanOut: return "FanOut";
    case Mode::Copy: return "Copy";
  }
  return "?";
}

inline void WriteRows(KvL3OutFile_struct* out, const std::vector<Row>& rows, KvError* err) {
  for (const Row& r : rows)
    for (int v = 0; v < r.variants; ++v) r.write(out, v, err);
}

// Every child of the test has ended (reaped, or a zombie).
inline bool ChildrenEnded() {
  for (pid_t child : krel_test::ChildrenOf(getpid())) {
    std::string stat = krel_test::ReadFile("/proc/" + std::to_string(child) + "/stat");
    size_t close = stat.rfind(')');
    if (close != std::string::npos && stat.compare(close + 2, 1, "Z") != 0) return false;
  }
  return true;
}

// Opens path (and, for fan-out, a second file in slot 1), writes the header, switches
// compression on for `compressedSlot` (-1: none), the rows, EndOfFile, and closes.
inline void WriteFile(const std::vector<std::string>& paths, int compressedSlot, const std::vector<Row>& rows) {
  KvError err = nullptr;
  KvUtils_WriteStream* s = KvUtils_OpenWriteStream(paths[0].c_str(), 0, 0, &err);
  ASSERT_NE(s, nullptr);
  for (size_t i = 1; i < paths.size(); ++i)
    ASSERT_EQ(KvUtils_AddFileToWriteStream(s, paths[i].c_str(), 0, 0, &err), static_cast<int>(i));
  KvL3OutFile_struct* out = KvL3OpenOutput(s, compressedSlot < 0 ? 0 : compressedSlot, paths[0].c_str(), &err);
  ASSERT_NE(out, nullptr);
  recfile_test::WriteHeader(out, &err);
  if (compressedSlot >= 0) KvL3TurnOnCompression(out, compressedSlot, "gzip", "/usr/bin/gzip", &err);
  WriteRows(out, rows, &err);
  KvL3WriteEndOfFile(out, &err);
  KvL3CloseOutput(out, KvL3_CloseFlag_WaitForChildren, &err);
  ExpectNoError(err);
  // The close waits a second for the compressor and its file writer; on a busy machine
  // they need longer to complete the file.
  if (compressedSlot >= 0) EXPECT_TRUE(krel_test::WaitFor(ChildrenEnded, 60000)) << "the compressor still runs";
}

inline void DecompressCallback(KvL3InFile_struct* file, uint32_t, void*, KvError* err, KvL3CallbackNode*) {
  char* method = nullptr;
  KvL3ReadStartOfCompressedData(file, &method, err);
  free(method);
  KvL3TurnOnDecompression(file, "/usr/bin/gunzip", err);
}

// Reads a file written by WriteFile and checks every row variant in order.
inline void CheckFile(const std::string& path, const std::vector<Row>& rows) {
  KvError err = nullptr;
  KvUtils_ReadStream* stream = KvUtils_OpenReadStream(path.c_str(), &err);
  ASSERT_NE(stream, nullptr) << path;
  KvL3InFile_struct* in = KvL3OpenInput(stream, path.c_str(), &err);
  ASSERT_NE(in, nullptr);
  KvL3SetFileCallback(in, KvL3FrameType_StartOfCompressedData, DecompressCallback, nullptr, &err);
  uint32_t type = 0;
  while (KvL3NextFrame(in, &type, &err) && type != KvL3FrameType_EndOfHeader) {
  }
  ASSERT_EQ(type, KvL3FrameType_EndOfHeader);
  for (const Row& r : rows) {
    for (int v = 0; v < r.variants; ++v) {
      SCOPED_TRACE(std::string(r.name) + " variant " + std::to_string(v));
      ASSERT_EQ(KvL3NextFrame(in, &type, &err), 1);
      ASSERT_EQ(type, r.code);
      r.check(in, v, type);
    }
  }
  ASSERT_EQ(KvL3NextFrame(in, &type, &err), 1);
  EXPECT_EQ(type, KvL3FrameType_EndOfFile);
  EXPECT_EQ(KvL3NextFrame(in, &type, &err), 0);
  KvL3CloseInput(in, &err);
  ExpectNoError(err);
}

// Copies every frame of `from` (the ByteOrder frame included) into `to`.
inline void CopyFile(const std::string& from, const std::string& to) {
  KvError err = nullptr;
  KvL3InFile_struct* in = KvL3OpenInput(KvUtils_OpenReadStream(from.c_str(), &err), from.c_str(), &err);
  ASSERT_NE(in, nullptr);
  // Same host, same order: the ByteOrder frame is copied like any other.
  KvL3RemoveFileCallback(in, KvL3FrameType_ByteOrder, KvL3_ByteOrderCallback, nullptr);
  KvL3OutFile_struct* out = KvL3OpenOutput(KvUtils_OpenWriteStream(to.c_str(), 0, 0, &err), 0, to.c_str(), &err);
  ASSERT_NE(out, nullptr);
  uint32_t type;
  while (KvL3NextFrame(in, &type, &err)) KvL3CopyFrame(in, out, type, &err);
  KvL3CloseInput(in, &err);
  KvL3CloseOutput(out, 0, &err);
  ExpectNoError(err);
}

inline void RunRoundTrip(const std::vector<Row>& rows, Mode mode) {
  TempDir dir;
  std::string a = dir.path() + "/mot.a", b = dir.path() + "/mot.b";
  switch (mode) {
    case Mode::Plain:
      WriteFile({a}, -1, rows);
      CheckFile(a, rows);
      break;
    case Mode::Gzip: {
      WriteFile({a}, 0, rows);
      std::string bytes = ReadFile(a);
      EXPECT_NE(bytes.find("\x1f\x8b"), std::string::npos) << "no gzip stream in the compressed file";
      CheckFile(a, rows);
      break;
    }
    case Mode::FanOut:
      WriteFile({a, b}, 1, rows);
      CheckFile(a, rows);
      CheckFile(b, rows);
      break;
    case Mode::Copy:
      WriteFile({a}, -1, rows);
      CopyFile(a, b);
      EXPECT_EQ(ReadFile(a), ReadFile(b));
      CheckFile(b, rows);
      break;
  }
}

// The body of the one frame `write` produces, as stored (after the header).
inline std::string BodyOf(const std::function<void(KvL3OutFile_struct*, KvError*)>& write, uint32_t* type = nullptr) {
  TempDir dir;
  std::string path = dir.path() + "/mot.body";
  KvError err = nullptr;
  KvL3OutFile_struct* out = KvL3OpenOutput(KvUtils_OpenWriteStream(path.c_str(), 0, 0, &err), 0, path.c_str(), &err);
  recfile_test::WriteHeader(out, &err);
  write(out, &err);
  KvL3CloseOutput(out, 0, &err);
  ExpectNoError(err);
  std::vector<RawFrame> frames = recfile_test::ReadFileFrames(path);
  for (size_t i = 0; i + 1 < frames.size(); ++i)
    if (frames[i].type == KvL3FrameType_EndOfHeader) {
      if (type) *type = frames[i + 1].type;
      return frames[i + 1].body;
    }
  ADD_FAILURE() << "no frame after the header";
  return {};
}

// Writes a frame of `type` with exactly `body` and hands it to `read` (after the dispatch).
inline void WithFrame(uint32_t type, const std::string& body, const std::function<void(KvL3InFile_struct*)>& read) {
  TempDir dir;
  std::string path = dir.path() + "/mot.raw";
  KvError err = nullptr;
  KvL3OutFile_struct* out = KvL3OpenOutput(KvUtils_OpenWriteStream(path.c_str(), 0, 0, &err), 0, path.c_str(), &err);
  recfile_test::WriteHeader(out, &err);
  KvL3StartFrame(out, type, &err);
  KvL3_WriteBytes(KvL3GetL2OutFile(out), body.data(), static_cast<int>(body.size()), &err);
  KvL3EndFrame(out, &err);
  KvL3WriteEndOfFile(out, &err);
  KvL3CloseOutput(out, 0, &err);
  ExpectNoError(err);
  KvL3InFile_struct* in = KvL3OpenInput(KvUtils_OpenReadStream(path.c_str(), &err), path.c_str(), &err);
  uint32_t t = 0;
  while (KvL3NextFrame(in, &t, &err) && t != type) {
  }
  EXPECT_EQ(t, type);
  read(in);
  KvL3CloseInput(in, &err);
  ExpectNoError(err);
}

// Host-order bytes of values, for golden bodies.
template <typename T>
std::string B(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

}  // namespace frames_test

// Every family's test file instantiates its rows in all four modes with this.
#define FRAMES_ROUND_TRIP_SUITE(Suite, rowsExpr)                                                   \
  class Suite : public ::testing::TestWithParam<frames_test::Mode> {};                            \
  TEST_P(Suite, EveryFrameReadsBackAsWritten) { frames_test::RunRoundTrip(rowsExpr, GetParam()); } \
  INSTANTIATE_TEST_SUITE_P(Modes, Suite,                                                           \
                           ::testing::Values(frames_test::Mode::Plain, frames_test::Mode::Gzip,   \
                                             frames_test::Mode::FanOut, frames_test::Mode::Copy), \
                           [](const auto& info) { return std::string(frames_test::ModeName(info.param)); }); \
  static ::testing::Environment* const Suite##_env =                                               \
      ::testing::AddGlobalTestEnvironment(new recfile_test::ProcessSetup)
