// Damaged input: files cut at every byte around frame boundaries, flipped type words,
// stray frame-end words and absurd counts. Every whole frame before the damage reads
// back identically, nothing crashes (the sanitizer build runs this too), and the
// reader ends in its error state.
#include "tests/recfile/RecfileTestUtil.h"

using namespace recfile_test;
using krel_test::ReadFile;
using krel_test::TempDir;

namespace {

::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new ProcessSetup);

// Reads one frame of WriteSampleBody with the typed value readers; a description of
// the values, or "bad" when a reader reported failure.
std::string ReadSampleFrame(KvL3InFile_struct* in) {
  KvError err = nullptr;
  uint32_t a, b, c;
  uint8_t u8;
  uint16_t u16;
  uint64_t u64;
  char* s = nullptr;
  void* block = nullptr;
  uint32_t n = 0;
  std::string out;
  bool ok = KvL3_ReadUINT32(in, &a, &err) && KvL3_ReadUINT32(in, &b, &err) &&
            KvL3_ReadUINT8(in, &u8, &err) && KvL3_ReadUINT32(in, &c, &err) &&
            KvL3_ReadCountedString(in, &s, &err) && KvL3_ReadUINT16(in, &u16, &err) &&
            KvL3_ReadUINT64(in, &u64, &err) && KvL3_ReadByteBlock(in, &block, &n, &err);
  if (ok) {
    out = std::to_string(a) + "/" + std::to_string(b) + "/" + std::to_string(u8) + "/" +
          std::to_string(c) + "/" + (s ? s : "<null>") + "/" + std::to_string(u16) + "/" +
          std::to_string(u64) + "/" + std::string(static_cast<char*>(block), n);
  }
  free(s);
  free(block);
  if (err) KvError_Release(&err);
  return ok ? out : "bad";
}

struct Read {
  std::vector<RawFrame> frames;
  std::vector<std::string> typed;  // sample frames only
  bool endedInError = false;
};

Read ReadAll(const std::string& bytes) {
  Read r;
  KvError err = nullptr;
  KSDynString* s = KSDynString_New(&err);
  KSDynString_AppendData(s, bytes.data(), bytes.size(), &err);
  // Twice: raw bytes, then typed values.
  r.frames = ReadBytesFrames(bytes, &r.endedInError);
  KvL3InFile_struct* in = KvL3OpenInputFromCache(s, "damaged", &err);
  uint32_t type;
  while (KvL3NextFrame(in, &type, &err)) {
    if (type >= 0x100 && type < 0x107) r.typed.push_back(ReadSampleFrame(in));
  }
  KvL3CloseInput(in, &err);
  KSDynString_Delete(s);
  if (err) KvError_Release(&err);
  return r;
}

class Damage : public ::testing::Test {
 protected:
  void SetUp() override {
    KvError err = nullptr;
    std::string path = dir / "mot.1";
    KvL3OutFile_struct* out =
        KvL3OpenOutput(KvUtils_OpenWriteStream(path.c_str(), 0, 0, &err), 0, path.c_str(), &err);
    WriteHeader(out, &err);
    WriteSampleBody(out, 40, &err);
    KvL3WriteEndOfFile(out, &err);
    KvL3CloseOutput(out, 0, &err);
    ExpectNoError(err);
    file = ReadFile(path);
    ref = ReadAll(file);
    ASSERT_EQ(ref.frames.size(), 5u + 40u + 1u);
    for (const std::string& t : ref.typed) ASSERT_NE(t, "bad");
    // Byte offsets just after each frame-end word (escapes honoured).
    for (size_t i = 0; i + 4 <= file.size(); i += 4) {
      uint32_t w;
      memcpy(&w, file.data() + i, 4);
      if (w == KvL1_EscapeWord) {
        i += 4;
      } else if (w == KvL1_FrameEndWord) {
        ends.push_back(i + 4);
      }
    }
    ASSERT_EQ(ends.size(), 47u);
  }
  // Whole frames (as the dispatch returns them) that end at or before `offset`; the
  // third frame (ByteOrder) is taken by the file itself.
  size_t WholeFramesBefore(size_t offset) const {
    size_t e = 0;
    while (e < ends.size() && ends[e] <= offset) ++e;
    return e <= 2 ? e : e - 1;
  }
  void ExpectPrefix(const Read& got, size_t whole, const std::string& what) const {
    ASSERT_GE(got.frames.size(), whole) << what;
    for (size_t i = 0; i < whole; ++i) {
      ASSERT_TRUE(got.frames[i] == ref.frames[i]) << what << " frame " << i;
    }
    size_t typedWhole = whole > 5 ? whole - 5 : 0;
    ASSERT_GE(got.typed.size(), std::min(typedWhole, ref.typed.size())) << what;
    for (size_t i = 0; i < typedWhole && i < ref.typed.size(); ++i) {
      ASSERT_EQ(got.typed[i], ref.typed[i]) << what << " typed frame " << i;
    }
    EXPECT_TRUE(got.endedInError) << what;
  }
  TempDir dir;
  std::string file;
  Read ref;
  std::vector<size_t> ends;
};

TEST_F(Damage, CutAtEveryByteAroundFrameBoundaries) {
  for (size_t end : ends) {
    for (size_t cut = end > 9 ? end - 9 : 0; cut <= end + 9 && cut <= file.size(); ++cut) {
      Read got = ReadAll(file.substr(0, cut));
      ExpectPrefix(got, WholeFramesBefore(cut), "cut at " + std::to_string(cut));
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(Damage, FlippedTypeWordsAndStrayFrameEnds) {
  for (size_t f = 3; f + 1 < ends.size(); ++f) {
    size_t typeAt = ends[f - 1];
    for (uint32_t mask : {0x1u, 0x80000000u, 0xffffffffu, 0x7c7c7c7cu ^ 0x105u}) {
      std::string bad = file;
      uint32_t t;
      memcpy(&t, bad.data() + typeAt, 4);
      t ^= mask;
      memcpy(&bad[typeAt], &t, 4);
      ExpectPrefix(ReadAll(bad), WholeFramesBefore(typeAt), "flipped type " + std::to_string(f));
    }
    // A stray frame-end word in the middle of a frame body.
    std::string stray = file;
    size_t mid = (ends[f - 1] + ends[f]) / 2 / 4 * 4;
    stray.insert(mid, "||||");
    ExpectPrefix(ReadAll(stray), WholeFramesBefore(mid), "stray end " + std::to_string(f));
    if (HasFatalFailure()) return;
  }
}

TEST_F(Damage, AbsurdCountsInCountedStringsAndBlocks) {
  // In each sample frame, the counted string's length sits after 4+4+1+4 body bytes,
  // behind one escape word; overwrite it with absurd values.
  for (uint32_t count : {0x7fffffffu, 0xffffffffu, 0xfffffffeu, 0x10000000u}) {
    for (size_t f = 6; f + 1 < ends.size(); f += 5) {
      std::string bad = file;
      size_t body = ends[f - 1] + 4;
      size_t at = body + 4 + 8 + 1 + 8;  // escape pairs for the two reserved words
      memcpy(&bad[at], &count, 4);
      Read got = ReadAll(bad);
      ExpectPrefix(got, WholeFramesBefore(ends[f - 1]), "count " + std::to_string(count));
      // The damage stays inside its frame: the frames after it read correctly again.
      ASSERT_EQ(got.frames.size(), ref.frames.size());
      EXPECT_TRUE(got.frames.back() == ref.frames.back());
    }
  }
}

TEST_F(Damage, RandomByteFlipsNeverBreakTheFramesBefore) {
  uint32_t seed = 99;
  auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  for (int round = 0; round < 600; ++round) {
    std::string bad = file;
    size_t at = next() % bad.size();
    bad[at] = static_cast<char>(bad[at] ^ (1 + next() % 255));
    // Frames that end before the flipped word are untouched.
    ExpectPrefix(ReadAll(bad), WholeFramesBefore(at / 4 * 4), "flip at " + std::to_string(at));
    if (HasFatalFailure()) return;
  }
}

}  // namespace

namespace {

// The reader's finding about a file: what the typed readers and the dispatch noted once
// the dispatch has reported the end. Header (frames #1 to #6, the ByteOrder frame
// counting as #3), then TimeSync frames (#7 to #9) and the EndOfFile frame (#10),
// each changed by one case. Every TimeSync is read with its typed reader, unless `read` is false.
struct FindingCase {
  const char* name;
  std::function<void(KvL3OutFile_struct* out, KvError* err)> body;
  size_t cutBytes;      // taken off the end of the file
  bool read;
  const char* finding;  // null: none
};

std::string FindingOf(const FindingCase& c, const TempDir& dir) {
  KvError err = nullptr;
  const std::string path = dir / c.name;
  KvL3OutFile_struct* out = KvL3OpenOutput(KvUtils_OpenWriteStream(path.c_str(), 0, 0, &err), 0, path.c_str(), &err);
  WriteHeader(out, &err);
  c.body(out, &err);
  KvL3CloseOutput(out, 0, &err);
  ExpectNoError(err);
  std::string bytes = ReadFile(path);
  bytes.resize(bytes.size() - c.cutBytes);
  KSDynString* s = KSDynString_New(&err);
  KSDynString_AppendData(s, bytes.data(), bytes.size(), &err);
  KvL3InFile_struct* in = KvL3OpenInputFromCache(s, c.name, &err);
  uint32_t type = 0;
  while (KvL3NextFrame(in, &type, &err)) {
    timeval tv;
    if (type == KvL3FrameType_TimeSync && c.read) KvL3ReadTimeSync(in, &tv, &err);
  }
  if (err) KvError_Release(&err);
  char* text = KvL3DescribeInputDamage(in, &err);
  std::string finding = text ? text : "";
  free(text);
  KvL3CloseInput(in, &err);
  KSDynString_Delete(s);
  ExpectNoError(err);
  return finding;
}

TEST(Finding, TellsWhereAFileIsCutOrDamaged) {
  const timeval tv = {1700000001, 0};
  auto Syncs = [tv](int n) {
    return [tv, n](KvL3OutFile_struct* out, KvError* err) {
      for (int i = 0; i < n; ++i) KvL3WriteTimeSync(out, &tv, err);
    };
  };
  auto Whole = [Syncs](KvL3OutFile_struct* out, KvError* err) {
    Syncs(3)(out, err);
    KvL3WriteEndOfFile(out, err);
  };
  // A TimeSync frame with `words` 32-bit fields instead of its two.
  auto Odd = [tv](int words) {
    return [tv, words](KvL3OutFile_struct* out, KvError* err) {
      KvL3WriteTimeSync(out, &tv, err);
      KvL3StartFrame(out, KvL3FrameType_TimeSync, err);
      for (int i = 0; i < words; ++i) KvL3_WriteUINT32(KvL3GetL2OutFile(out), 1700000001, err);
      KvL3EndFrame(out, err);
      KvL3WriteTimeSync(out, &tv, err);
      KvL3WriteEndOfFile(out, err);
    };
  };
  const FindingCase cases[] = {
      {"whole", Whole, 0, true, nullptr},
      {"without-its-end", Syncs(3), 0, true, nullptr},
      // The frame-end word of the last TimeSync and the EndOfFile frame (two words) gone.
      {"cut-inside-a-frame", Whole, 12, true, "truncated: the data end inside frame #9"},
      {"cut-inside-a-word", Whole, 10, true, "truncated: the data end inside frame #9"},
      {"after-the-end",
       [Whole, tv](KvL3OutFile_struct* out, KvError* err) {
         Whole(out, err);
         KvL3WriteTimeSync(out, &tv, err);
         KvL3WriteEndOfFile(out, err);
       },
       0, true, "frame #11 and those after it follow the EndOfFile frame"},
      {"short-frame", Odd(1), 0, true, "frame #8 ends before all its fields"},
      {"long-frame", Odd(6), 0, true, "frame #8 holds 16 bytes more than its fields"},
      // One word more is an optional field a reader may leave.
      {"one-word-more", Odd(3), 0, true, nullptr},
      {"long-frame-nobody-read", Odd(6), 0, false, nullptr},
      {"several",
       [Odd](KvL3OutFile_struct* out, KvError* err) {
         Odd(1)(out, err);
         Odd(6)(out, err);
       },
       0, true,
       "frame #8 ends before all its fields; frame #11 and those after it follow the EndOfFile frame; frame #12 "
       "holds 16 bytes more than its fields"},
  };
  TempDir dir;
  for (const FindingCase& c : cases) EXPECT_EQ(FindingOf(c, dir), c.finding ? c.finding : "") << c.name;
}

}  // namespace
