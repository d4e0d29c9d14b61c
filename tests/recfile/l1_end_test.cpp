// How reading ends: a complete file, a file cut between frames, inside a frame or
// inside a word, a read error, a failed switch to decompression and a frame that
// layer 2 gives up on all set the same end flag; KvL1GetInputEnd tells them apart.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "recfile/KvL1.h"
#include "recfile/KvL2.h"
#include "tests/recfile/RecfileTestUtil.h"

using namespace recfile_test;
using krel_test::ReadFile;
using krel_test::TempDir;
using krel_test::WriteFile;

namespace {

::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new ProcessSetup);

std::string Words(std::initializer_list<uint32_t> words) {
  std::string s;
  for (uint32_t w : words) s.append(reinterpret_cast<const char*>(&w), 4);
  return s;
}

const char* Name(KvL1InputEnd e) {
  switch (e) {
    case KvL1InputEnd_NotAtEnd: return "NotAtEnd";
    case KvL1InputEnd_Clean: return "Clean";
    case KvL1InputEnd_InsideFrame: return "InsideFrame";
    case KvL1InputEnd_PartialWord: return "PartialWord";
    case KvL1InputEnd_ReadError: return "ReadError";
    case KvL1InputEnd_Stopped: return "Stopped";
  }
  return "?";
}

// A recording file written through layer 3, and the byte offset of every frame end.
struct Recording {
  std::string bytes;
  std::vector<size_t> frameEnds;
};

Recording WriteRecording(const std::string& path) {
  Recording r;
  KvError err = nullptr;
  KvL3OutFile_struct* out = KvL3OpenOutput(KvUtils_OpenWriteStream(path.c_str(), 0, 0, &err), 0,
                                           path.c_str(), &err);
  KvL1OutFile_struct* l1 = KvL3GetL1OutFile(out);
  KvL3WriteMagicCookie(out, KvL3_MagicCookie, &err);
  r.frameEnds.push_back(KvL1GetNumberOfWrittenBytes(l1));
  KvL3WriteByteOrder(out, &err);
  r.frameEnds.push_back(KvL1GetNumberOfWrittenBytes(l1));
  for (int i = 0; i < 6; ++i) {
    WriteSampleBody(out, 1, &err);  // escaped reserved words in every frame
    r.frameEnds.push_back(KvL1GetNumberOfWrittenBytes(l1));
  }
  KvL3CloseOutput(out, 0, &err);
  ExpectNoError(err);
  r.bytes = ReadFile(path);
  EXPECT_EQ(r.bytes.size(), r.frameEnds.back());
  return r;
}

KvL1InputEnd ExpectedEnd(const Recording& r, size_t cut) {
  if (cut % 4) return KvL1InputEnd_PartialWord;
  if (cut == 0) return KvL1InputEnd_Clean;
  for (size_t end : r.frameEnds)
    if (end == cut) return KvL1InputEnd_Clean;
  return KvL1InputEnd_InsideFrame;
}

// The whole frames of a file before `cut`, as read from the complete file.
size_t WholeFramesBefore(const Recording& r, size_t cut) {
  size_t n = 0;
  while (n < r.frameEnds.size() && r.frameEnds[n] <= cut) ++n;
  return n;
}

// Three ways of reading to the end: every frame's body through layer 3, layer-1
// skips over unread frames, and layer-1 reads that stop inside a word run.
enum class Mode { Layer3Bodies, Layer1Skips, Layer1SmallReads };

KvL1InputEnd ReadToEnd(KvL1InFile_struct* in, Mode mode) {
  KvError err = nullptr;
  uint32_t w[3];
  int got = 0;
  while (KvL1NextFrame(in, &err)) {
    EXPECT_EQ(KvL1GetInputEnd(in), KvL1InputEnd_NotAtEnd);
    if (mode == Mode::Layer1SmallReads) {
      do KvL1ReadData(in, w, 3, &got, &err);
      while (got == 3);
    }
  }
  ExpectNoError(err);
  EXPECT_NE(KvL1InFileHasError(in), 0);
  return KvL1GetInputEnd(in);
}

TEST(InputEnd, FilesCutAtEveryByteTellACleanEndFromDamage) {
  TempDir dir;
  Recording r = WriteRecording(dir / "whole");
  ASSERT_GE(r.bytes.size(), 200u);
  std::vector<RawFrame> complete = ReadFileFrames(dir / "whole");
  ASSERT_EQ(complete.size(), r.frameEnds.size() - 1);
  int counts[6] = {};
  for (size_t cut = 0; cut <= r.bytes.size(); ++cut) {
    KvL1InputEnd expected = ExpectedEnd(r, cut);
    counts[expected]++;
    std::string path = dir / ("cut" + std::to_string(cut));
    WriteFile(path, r.bytes.substr(0, cut));
    for (Mode mode : {Mode::Layer3Bodies, Mode::Layer1Skips, Mode::Layer1SmallReads}) {
      KvError err = nullptr;
      KvUtils_ReadStream* stream = KvUtils_OpenReadStream(path.c_str(), &err);
      ASSERT_NE(stream, nullptr);
      KvL1InputEnd got;
      if (mode == Mode::Layer3Bodies) {
        KvL3InFile_struct* in = KvL3OpenInput(stream, path.c_str(), &err);
        std::vector<RawFrame> frames = ReadAllFrames(in);
        // A cut never costs a frame that was whole before it (the ByteOrder frame, the
        // second one, never reaches the caller).
        size_t whole = WholeFramesBefore(r, cut);
        if (whole >= 2) --whole;
        ASSERT_GE(frames.size(), whole) << "cut " << cut;
        EXPECT_TRUE(std::equal(frames.begin(), frames.begin() + whole, complete.begin())) << "cut " << cut;
        got = KvL1GetInputEnd(KvL3GetL1InFile(in));
        KvL3CloseInput(in, &err);
      } else {
        KvL1InFile_struct* in = KvL1OpenInput(stream, &err);
        got = ReadToEnd(in, mode);
        KvL1CloseInput(in, &err);
      }
      ExpectNoError(err);
      EXPECT_STREQ(Name(got), Name(expected)) << "cut " << cut << " mode " << static_cast<int>(mode);
    }
    // The same bytes from a cache string.
    KvError err = nullptr;
    KSDynString* s = KSDynString_New(&err);
    KSDynString_AppendData(s, r.bytes.data(), cut, &err);
    KvL1InFile_struct* in = KvL1OpenInputFromCache(s, &err);
    EXPECT_STREQ(Name(ReadToEnd(in, Mode::Layer1SmallReads)), Name(expected)) << "cache, cut " << cut;
    KvL1CloseInput(in, &err);
    KSDynString_Delete(s);
    ExpectNoError(err);
    unlink(path.c_str());
  }
  EXPECT_EQ(counts[KvL1InputEnd_Clean], static_cast<int>(r.frameEnds.size()) + 1);
  EXPECT_GT(counts[KvL1InputEnd_InsideFrame], 20);
  EXPECT_GT(counts[KvL1InputEnd_PartialWord], 100);
}

TEST(InputEnd, ACutRightBehindAnEscapeWordIsInsideAFrame) {
  std::string bytes = Words({7, KvL1_FrameEndWord, 1, KvL1_EscapeWord, KvL1_FrameEndWord, KvL1_FrameEndWord});
  struct Case {
    size_t words;
    KvL1InputEnd end;
  } cases[] = {
      {0, KvL1InputEnd_Clean},      {1, KvL1InputEnd_InsideFrame}, {2, KvL1InputEnd_Clean},
      {3, KvL1InputEnd_InsideFrame}, {4, KvL1InputEnd_InsideFrame},  // an escape word, alone
      {5, KvL1InputEnd_InsideFrame},  // an escaped frame-end word is data
      {6, KvL1InputEnd_Clean},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::string path = dir / ("f" + std::to_string(c.words));
    WriteFile(path, bytes.substr(0, 4 * c.words));
    KvError err = nullptr;
    KvL1InFile_struct* in = KvL1OpenInput(KvUtils_OpenReadStream(path.c_str(), &err), &err);
    EXPECT_STREQ(Name(ReadToEnd(in, Mode::Layer1Skips)), Name(c.end)) << c.words << " words";
    KvL1CloseInput(in, &err);
    ExpectNoError(err);
  }
}

TEST(InputEnd, StaysNotAtEndUntilTheEndAndKeepsTheFirstEnd) {
  TempDir dir;
  WriteFile(dir / "f", Words({1, 2, KvL1_FrameEndWord}));
  KvError err = nullptr;
  KvL1InFile_struct* in = KvL1OpenInput(KvUtils_OpenReadStream((dir / "f").c_str(), &err), &err);
  EXPECT_EQ(KvL1GetInputEnd(in), KvL1InputEnd_NotAtEnd);
  uint32_t w[4];
  int got = 0;
  ASSERT_EQ(KvL1NextFrame(in, &err), 1);
  KvL1ReadData(in, w, 4, &got, &err);
  EXPECT_EQ(got, 2);
  EXPECT_EQ(KvL1GetInputEnd(in), KvL1InputEnd_NotAtEnd);
  EXPECT_EQ(KvL1NextFrame(in, &err), 1);  // the start after the last frame end
  EXPECT_EQ(KvL1GetInputEnd(in), KvL1InputEnd_NotAtEnd);
  KvL1ReadData(in, w, 4, &got, &err);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(KvL1GetInputEnd(in), KvL1InputEnd_Clean);
  EXPECT_EQ(KvL1NextFrame(in, &err), 0);
  KvL1ReadData(in, w, 4, &got, &err);
  EXPECT_EQ(KvL1GetInputEnd(in), KvL1InputEnd_Clean);
  KvL1CloseInput(in, &err);
  ExpectNoError(err);
  EXPECT_EQ(KvL1GetInputEnd(nullptr), KvL1InputEnd_ReadError);
}

TEST(InputEnd, AFailingReadIsAReadError) {
  TempDir dir;
  KvError err = nullptr;
  // A directory opens, but every read of it fails (EISDIR).
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  KvL1InFile_struct* in = KvL1OpenInput(KvUtils_OpenReadStreamOnFileDescriptor(fd, &err), &err);
  EXPECT_STREQ(Name(ReadToEnd(in, Mode::Layer1Skips)), "ReadError");
  KvL1CloseInput(in, &err);
  ExpectNoError(err);

  in = KvL1OpenInput(nullptr, &err);  // no stream at all
  EXPECT_STREQ(Name(ReadToEnd(in, Mode::Layer1Skips)), "ReadError");
  KvL1CloseInput(in, &err);
  ExpectNoError(err);
}

TEST(InputEnd, AFailedSwitchToDecompressionIsAReadError) {
  // Words already buffered from a pipe cannot be handed to a decompressor.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::string bytes = Words({1, KvL1_FrameEndWord, 2, KvL1_FrameEndWord});
  ASSERT_EQ(write(p[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(p[1]);
  KvError err = nullptr;
  KvL1InFile_struct* in = KvL1OpenInput(KvUtils_OpenReadStreamOnFileDescriptor(p[0], &err), &err);
  uint32_t w[2];
  int got = 0;
  ASSERT_EQ(KvL1NextFrame(in, &err), 1);
  KvL1ReadData(in, w, 2, &got, &err);
  EXPECT_EQ(got, 1);
  KvL1TurnOnDecompression(in, "/usr/bin/gzip -dc", &err);
  if (err) KvError_Release(&err);
  EXPECT_EQ(KvL1NextFrame(in, &err), 0);
  EXPECT_STREQ(Name(KvL1GetInputEnd(in)), "ReadError");
  KvL1CloseInput(in, &err);
  ExpectNoError(err);
}

TEST(InputEnd, DecompressedDataTellTheirOwnEnd) {
  // One plain frame, then the rest through gzip: complete, or cut inside a frame before
  // it was compressed.
  TempDir dir;
  std::string plain = Words({5, KvL1_FrameEndWord});
  std::string rest = Words({6, KvL1_EscapeWord, KvL1_FrameEndWord, 7, KvL1_FrameEndWord, 8, 9, KvL1_FrameEndWord});
  struct Case {
    size_t restBytes;
    KvL1InputEnd end;
  } cases[] = {{rest.size(), KvL1InputEnd_Clean},
               {20, KvL1InputEnd_Clean},
               {16, KvL1InputEnd_InsideFrame},
               {26, KvL1InputEnd_PartialWord}};
  for (const Case& c : cases) {
    std::string name = "r" + std::to_string(c.restBytes);
    WriteFile(dir / name, rest.substr(0, c.restBytes));
    std::string gz;
    ASSERT_EQ(krel_test::Run({"/usr/bin/gzip", "-c", dir / name}, &gz), 0);
    WriteFile(dir / (name + ".krel"), plain + gz);
    KvError err = nullptr;
    KvL1InFile_struct* in =
        KvL1OpenInput(KvUtils_OpenReadStream((dir / (name + ".krel")).c_str(), &err), &err);
    ASSERT_EQ(KvL1NextFrame(in, &err), 1);
    KvL1TurnOnDecompression(in, "/usr/bin/gzip -dc", &err);
    int frames = 0;
    while (KvL1NextFrame(in, &err)) ++frames;
    EXPECT_STREQ(Name(KvL1GetInputEnd(in)), Name(c.end)) << c.restBytes << " bytes after the plain frame";
    KvL1CloseInput(in, &err);
    ExpectNoError(err);
  }
}

TEST(InputEnd, AFrameTooShortForLayerTwoStopsTheReadingWithDataLeft) {
  // An empty layer-1 frame has no frame type; layer 2 ends the reading there.
  std::string bytes = Words({0x100, KvL1_FrameEndWord, KvL1_FrameEndWord, 0x101, KvL1_FrameEndWord});
  TempDir dir;
  WriteFile(dir / "f", bytes);
  KvError err = nullptr;
  KvL2InFile_struct* in = KvL2OpenInput(KvUtils_OpenReadStream((dir / "f").c_str(), &err), &err);
  uint32_t type = 0;
  ASSERT_EQ(KvL2NextFrame(in, &type, &err), 1);
  EXPECT_EQ(type, 0x100u);
  EXPECT_EQ(KvL2NextFrame(in, &type, &err), 0);
  EXPECT_NE(KvL1InFileHasError(KvL2GetL1InFile(in)), 0);
  EXPECT_STREQ(Name(KvL1GetInputEnd(KvL2GetL1InFile(in))), "Stopped");
  KvL2CloseInput(in, &err);
  ExpectNoError(err);
}

}  // namespace
