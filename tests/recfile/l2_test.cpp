// Layer 2: byte frames packed into words, reads of any size and alignment.
#include "recfile/KvL2.h"
#include "tests/recfile/RecfileTestUtil.h"

using namespace recfile_test;
using krel_test::ReadFile;
using krel_test::TempDir;

namespace {

::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new ProcessSetup);

// The fixture owns `cache`. OpenBytes deletes the string of the call before, so a reader opened on
// it has to be closed first. A test that deletes the string itself must also null the pointer, or
// it would be deleted twice.
class L2 : public ::testing::Test {
 protected:
  // Writes frames with `write`, returns the file's bytes.
  std::string Write(const std::function<void(KvL2OutFile_struct*)>& write) {
    // Each call takes a new file name, and the bytes are read back only after the close, when the
    // file is complete.
    std::string path = dir / ("f" + std::to_string(n++));
    KvL2OutFile_struct* f = KvL2OpenOutput(KvUtils_OpenWriteStream(path.c_str(), 0, 0, &err), 0, &err);
    write(f);
    KvL2CloseOutput(f, 0, &err);
    return ReadFile(path);
  }
  KvL2InFile_struct* OpenBytes(const std::string& bytes) {
    if (cache) KSDynString_Delete(cache);
    cache = KSDynString_New(&err);
    KSDynString_AppendData(cache, bytes.data(), bytes.size(), &err);
    return KvL2OpenInputFromCache(cache, &err);
  }
  void TearDown() override {
    if (cache) KSDynString_Delete(cache);
    ExpectNoError(err);
  }
  TempDir dir;
  int n = 0;
  KvError err = nullptr;
  KSDynString* cache = nullptr;
};

TEST_F(L2, FramesPackBytesIntoWordsWithZeroFill) {
  // Each expected line holds the frame type, the body and the frame-end word, with words in
  // little-endian order: type 0x11003 appears as 03 10 01 00.
  struct Case {
    const char* name;
    std::function<void(KvL2OutFile_struct*, KvError*)> body;
    std::string hex;
  } cases[] = {
      {"type only", [](KvL2OutFile_struct*, KvError*) {}, "03 10 01 00 7c 7c 7c 7c"},
      {"one 2-byte field",
       [](KvL2OutFile_struct* f, KvError* e) {
         uint16_t v = 0xbbaa;
         KvL2WriteByteData(f, &v, 2, e);
       },
       "03 10 01 00 aa bb 00 00 7c 7c 7c 7c"},
      {"1 + 4 + 3 bytes fill two words exactly",
       [](KvL2OutFile_struct* f, KvError* e) {
         // The second field straddles two words: ABCD and EFGH are stored, exactly 8 bytes, so no
         // zero fill follows.
         KvL2WriteByteData(f, "A", 1, e);
         KvL2WriteByteData(f, "BCDE", 4, e);
         KvL2WriteByteData(f, "FGH", 3, e);
       },
       "03 10 01 00 41 42 43 44 45 46 47 48 7c 7c 7c 7c"},
      {"words after a pending byte keep their byte order",
       [](KvL2OutFile_struct* f, KvError* e) {
         // The pending Z shifts each later byte by one, so the bytes 01 to 08 are stored as 5a 01
         // 02 03, 04 05 06 07, 08 00 00 00. The 9 bytes are filled up to 12.
         KvL2WriteByteData(f, "Z", 1, e);
         uint32_t w[2] = {0x04030201, 0x08070605};
         KvL2WriteUINT32Data(f, w, 2, e);
       },
       "03 10 01 00 5a 01 02 03 04 05 06 07 08 00 00 00 7c 7c 7c 7c"},
      {"a body word of all 'e' is escaped",
       [](KvL2OutFile_struct* f, KvError* e) { KvL2WriteByteData(f, "eeee", 4, e); },
       "03 10 01 00 65 65 65 65 65 65 65 65 7c 7c 7c 7c"},
  };
  for (const Case& c : cases) {
    std::string bytes = Write([&](KvL2OutFile_struct* f) {
      KvL2StartFrame(f, 0x11003, &err);
      c.body(f, &err);
      KvL2EndFrame(f, &err);
    });
    EXPECT_EQ(Hex(bytes), c.hex) << c.name;
  }
}

TEST_F(L2, ReadsOfAnySizeAndAlignmentGiveTheBytesInOrder) {
  std::string body;
  // 203 is no multiple of 4, so the stored body grows to 204 bytes and the reader gets one byte
  // more than was written.
  for (int i = 0; i < 203; ++i) body += static_cast<char>(i);
  std::string bytes = Write([&](KvL2OutFile_struct* f) {
    KvL2StartFrame(f, 7, &err);
    KvL2WriteByteData(f, body.data(), static_cast<int>(body.size()), &err);
    KvL2EndFrame(f, &err);
    KvL2StartFrame(f, 8, &err);
    KvL2WriteByteData(f, "xyz", 3, &err);
    KvL2EndFrame(f, &err);
  });
  for (int piece : {1, 2, 3, 4, 5, 7, 64, 300}) {
    for (int offset : {0, 1, 2, 3}) {
      KvL2InFile_struct* in = OpenBytes(bytes);
      uint32_t type = 0;
      ASSERT_EQ(KvL2NextFrame(in, &type, &err), 1);
      EXPECT_EQ(type, 7u);
      std::string back;
      // The 8-byte alignment makes `offset` alone decide how buf + offset is aligned, and 400
      // bytes hold the largest piece, 300, at offset 3.
      alignas(8) char buf[400];
      for (;;) {
        int got = 0;
        KvL2ReadByteData(in, buf + offset, piece, &got, &err);
        // Only a count of zero ends the loop; a read shorter than `piece` is still data.
        if (got == 0) break;
        back.append(buf + offset, static_cast<size_t>(got));
      }
      // The frame end pads to a whole word; the padding reads as zero bytes.
      EXPECT_EQ(back.substr(0, body.size()), body) << piece << "/" << offset;
      EXPECT_EQ(back.size(), 204u) << piece << "/" << offset;
      ASSERT_EQ(KvL2NextFrame(in, &type, &err), 1);
      EXPECT_EQ(type, 8u);
      KvL2CloseInput(in, &err);
      KSDynString_Delete(cache);
      cache = nullptr;
    }
  }
}

TEST_F(L2, WordReadsAfterAnOddFieldStraddleWordsAndLeftOversDieAtTheNextFrame) {
  std::string bytes = Write([&](KvL2OutFile_struct* f) {
    KvL2StartFrame(f, 1, &err);
    uint16_t field = 0x2211;
    // These two bytes push each following word across two stored words: 0xa0a1a2a3 puts a3 a2 into
    // the first and a1 a0 into the second. The body is 18 bytes, stored as 20.
    KvL2WriteByteData(f, &field, 2, &err);
    uint32_t w[4] = {0xa0a1a2a3, 0xb0b1b2b3, 0xc0c1c2c3, 0xd0d1d2d3};
    KvL2WriteByteData(f, w, 16, &err);
    KvL2EndFrame(f, &err);
    KvL2StartFrame(f, 2, &err);
    KvL2WriteByteData(f, "abcd", 4, &err);
    KvL2EndFrame(f, &err);
  });
  KvL2InFile_struct* in = OpenBytes(bytes);
  uint32_t type;
  ASSERT_EQ(KvL2NextFrame(in, &type, &err), 1);
  uint16_t field = 0;
  int got = 0;
  KvL2ReadByteData(in, &field, 2, &got, &err);
  EXPECT_EQ(field, 0x2211);
  uint32_t w[4] = {};
  KvL2ReadUINT32Data(in, w, 4, &got, &err);
  EXPECT_EQ(got, 4);
  EXPECT_EQ(w[0], 0xa0a1a2a3u);
  EXPECT_EQ(w[3], 0xd0d1d2d3u);
  // Leave two bytes of a word unread, then move on: they must not leak.
  KvL2ReadByteData(in, &field, 1, &got, &err);
  // Of the 20 stored body bytes 2 + 16 + 1 are consumed, so one fill byte is left over. If it
  // survived into the next frame, "abcd" would come out shifted by one byte.
  ASSERT_EQ(KvL2NextFrame(in, &type, &err), 1);
  EXPECT_EQ(type, 2u);
  char abcd[5] = {};
  KvL2ReadByteData(in, abcd, 4, &got, &err);
  EXPECT_STREQ(abcd, "abcd");
  // After a frame read to its end, layer 1 still reports a start, the type is missing.
  EXPECT_EQ(KvL2NextFrame(in, &type, &err), 0);
  // The attempt that found no type counts as well: two frames were delivered, but the number is 3.
  EXPECT_EQ(KvL2GetFrameNum(in), 3);
  KvL2CloseInput(in, &err);

  // Skipping an unread last frame finds its frame end; the next type is missing.
  in = OpenBytes(bytes);
  ASSERT_EQ(KvL2NextFrame(in, &type, &err), 1);
  ASSERT_EQ(KvL2NextFrame(in, &type, &err), 1);
  EXPECT_EQ(KvL2NextFrame(in, &type, &err), 0);
  EXPECT_EQ(KvL2NextFrame(in, &type, &err), 0);
  // Two calls failed, yet the number stays at 3: only the first attempt behind the last frame is
  // counted.
  EXPECT_EQ(KvL2GetFrameNum(in), 3);
  KvL2CloseInput(in, &err);
}

}  // namespace
