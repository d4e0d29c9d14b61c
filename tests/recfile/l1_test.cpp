// Layer 1: word framing with escapes, written-word counts, failure handling and
// callbacks, reading with skips and caches, SIGPIPE.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "base/KvFile.h"
#include "recfile/KvL1.h"
#include "tests/recfile/RecfileTestUtil.h"

using namespace recfile_test;
using krel_test::ReadFile;
using krel_test::TempDir;

namespace {

::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new ProcessSetup);

std::string Words(std::initializer_list<uint32_t> words) {
  std::string s;
  for (uint32_t w : words) s.append(reinterpret_cast<const char*>(&w), 4);
  return s;
}

// The address of a Recorder is registered as the `user` pointer and handed back in each callback,
// so it has to live until the file is closed.
struct Recorder {
  int endFrames = 0;
  int writeErrors = 0;
  std::vector<std::string> log;
};

void OnEndFrame(KvL1OutFile_struct*, void* user, KvError*) {
  static_cast<Recorder*>(user)->endFrames++;
}
void OnWriteError(KvL1OutFile_struct*, void* user, KvErrorRec*, KvError*) {
  static_cast<Recorder*>(user)->writeErrors++;
}
void OnClose(KvL1OutFile_struct*, int slot, int64_t size, int kind, void* user, KvError*) {
  static_cast<Recorder*>(user)->log.push_back("slot " + std::to_string(slot) + " size " +
                                              std::to_string(size) + " kind " +
                                              std::to_string(kind));
}

// One `err` is shared by the helpers and the test bodies, and TearDown checks it. A test that
// provokes a failing write therefore releases `err` itself before the next call that takes it.
class L1 : public ::testing::Test {
 protected:
  KvL1OutFile_struct* Open(const std::string& name) {
    KvUtils_WriteStream* s = KvUtils_OpenWriteStream((dir / name).c_str(), 0, 0, &err);
    EXPECT_NE(s, nullptr);
    return KvL1OpenOutput(s, 0, &err);
  }
  // Makes all three calls without looking at the file's state, so a test can also send a frame to
  // a file that has already failed.
  void Frame(KvL1OutFile_struct* f, std::vector<uint32_t> words) {
    KvL1StartFrame(f, &err);
    KvL1WriteData(f, words.data(), static_cast<int>(words.size()), &err);
    KvL1EndFrame(f, &err);
  }
  void TearDown() override { ExpectNoError(err); }
  TempDir dir;
  KvError err = nullptr;
};

// The count covers everything stored, including escapes and the frame-end word. For {0x7c7c7c7c,
// 1} the file gets an escape, 0x7c7c7c7c, 1 and the frame end, so the count is 4 and the size 16
// bytes. An escape word in the data is itself escaped, or the reader would drop it.
TEST_F(L1, EscapesReservedWordsAndCountsEveryWordWritten) {
  struct Case {
    std::vector<uint32_t> data;
    std::string stored;
    uint64_t count;
  } cases[] = {
      {{}, Words({0x7c7c7c7c}), 1},
      {{1, 2}, Words({1, 2, 0x7c7c7c7c}), 3},
      {{0x7c7c7c7c, 1}, Words({0x65656565, 0x7c7c7c7c, 1, 0x7c7c7c7c}), 4},
      {{0x65656565}, Words({0x65656565, 0x65656565, 0x7c7c7c7c}), 3},
      {{5, 0x65656565, 0x7c7c7c7c, 6},
       Words({5, 0x65656565, 0x65656565, 0x65656565, 0x7c7c7c7c, 6, 0x7c7c7c7c}), 7},
      {{0x7c7c7c7d, 0x65656564}, Words({0x7c7c7c7d, 0x65656564, 0x7c7c7c7c}), 3},
  };
  int i = 0;
  for (const Case& c : cases) {
    std::string name = "f" + std::to_string(i++);
    KvL1OutFile_struct* f = Open(name);
    Frame(f, c.data);
    EXPECT_EQ(KvL1GetNumberOfWrittenUINT32(f), c.count) << name;
    EXPECT_EQ(KvL1GetNumberOfWrittenBytes(f), 4 * c.count) << name;
    KvL1CloseOutput(f, 0, &err);
    EXPECT_EQ(Hex(ReadFile(dir / name)), Hex(c.stored)) << name;

    // Reading gives the words back as written.
    KvL1InFile_struct* in = KvL1OpenInput(KvUtils_OpenReadStream((dir / name).c_str(), &err), &err);
    ASSERT_EQ(KvL1NextFrame(in, &err), 1);
    // Four spare words make the request larger than the frame, so `got` shows where the read
    // stopped, and an escape handed back as data would appear as an extra word.
    std::vector<uint32_t> back(c.data.size() + 4);
    int got = -1;
    KvL1ReadData(in, back.data(), static_cast<int>(back.size()), &got, &err);
    back.resize(static_cast<size_t>(got));
    EXPECT_EQ(back, c.data) << name;
    KvL1ReadData(in, back.data(), 1, &got, &err);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(KvL1NextFrame(in, &err), 1);  // the start after the last frame end...
    KvL1ReadData(in, back.data(), 1, &got, &err);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(KvL1NextFrame(in, &err), 0);  // ...and then the end of the data
    EXPECT_NE(KvL1InFileHasError(in), 0);
    KvL1CloseInput(in, &err);
  }
}

// Long runs are scanned in blocks: a reserved word must be found wherever it lies in one,
// first or last, alone or beside others, and in a tail shorter than a block.
TEST_F(L1, EscapesReservedWordsWhereverTheyLieInALongRun) {
  const uint32_t reserved[] = {0x65656565, 0x7c7c7c7c};
  std::vector<std::vector<uint32_t>> runs;
  for (size_t length : {15u, 16u, 17u, 33u, 64u, 70u})
    for (size_t at = 0; at < length; ++at)
      for (uint32_t r : reserved) {
        std::vector<uint32_t> data(length);
        // Filler words differ from one another and never equal a reserved word, so a lost, doubled
        // or swapped word changes the file.
        for (size_t k = 0; k < length; ++k) data[k] = 0x01000000u + static_cast<uint32_t>(k);
        // These writes may hit the same index, since the expectation is derived from the finished
        // run. For length 64, `at` 5 and r 0x7c7c7c7c, word 5 becomes 0x7c7c7c7c, word 6 becomes
        // reserved[(5 / 2) % 2] = 0x65656565, and word 64 - 1 - 5 = 58 becomes 0x7c7c7c7c.
        data[at] = r;
        if (at + 1 < length) data[at + 1] = reserved[(at / 2) % 2];  // two in a row
        if (length > 40) data[length - 1 - at % 7] = r;                // and one near the end
        runs.push_back(data);
      }
  // With nothing but escape words the data doubles: 48 words are stored as 96, plus the frame end.
  runs.push_back(std::vector<uint32_t>(48, 0x65656565));
  int i = 0;
  for (const auto& data : runs) {
    std::string expected;
    for (uint32_t w : data) {
      if (w == 0x65656565 || w == 0x7c7c7c7c) expected += Words({0x65656565});
      expected += Words({w});
    }
    expected += Words({0x7c7c7c7c});
    std::string name = "r" + std::to_string(i++);
    KvL1OutFile_struct* f = Open(name);
    Frame(f, data);
    KvL1CloseOutput(f, 0, &err);
    ASSERT_EQ(Hex(ReadFile(dir / name)), Hex(expected)) << name << " of " << data.size() << " words";
  }
}

TEST_F(L1, NextFrameSkipsUnreadFramesWithEscapesAndCachesReplay) {
  KvL1OutFile_struct* f = Open("skip");
  // Both reserved words take an escape, so the three frames are stored as 7, 1 and 4 words, 48
  // bytes in all.
  Frame(f, {1, 0x7c7c7c7c, 0x65656565, 2});
  Frame(f, {});
  Frame(f, {3, 4, 5});
  KvL1CloseOutput(f, 0, &err);

  KSDynString* cache = KSDynString_New(&err);
  KvL1InFile_struct* in = KvL1OpenInput(KvUtils_OpenReadStream((dir / "skip").c_str(), &err), &err);
  // Attached before the first KvL1NextFrame, so the cache receives the file from its start,
  // including words that are skipped and never reach the caller.
  KvL1GenerateCache(in, cache);
  uint32_t w[8];
  int got = 0;
  ASSERT_EQ(KvL1NextFrame(in, &err), 1);
  KvL1ReadData(in, w, 1, &got, &err);  // part of frame 1 only
  EXPECT_EQ(got, 1);
  // The rest of frame 1 is skipped here. The scan has to honour the escape before 0x7c7c7c7c;
  // taking that word for the frame end would leave words of frame 1 to be read where the empty
  // frame is expected.
  ASSERT_EQ(KvL1NextFrame(in, &err), 1);  // frame 2: empty
  KvL1ReadData(in, w, 8, &got, &err);
  EXPECT_EQ(got, 0);
  ASSERT_EQ(KvL1NextFrame(in, &err), 1);
  KvL1ReadData(in, w, 8, &got, &err);
  ASSERT_EQ(got, 3);
  EXPECT_EQ(w[0], 3u);
  EXPECT_EQ(w[2], 5u);
  KvL1CloseInput(in, &err);

  // The cache holds the words as stored and reads the same frames again.
  EXPECT_EQ(KSDynString_GetSize(cache), ReadFile(dir / "skip").size());
  KvL1InFile_struct* again = KvL1OpenInputFromCache(cache, &err);
  ASSERT_EQ(KvL1NextFrame(again, &err), 1);
  KvL1ReadData(again, w, 8, &got, &err);
  ASSERT_EQ(got, 4);
  EXPECT_EQ(w[1], 0x7c7c7c7cu);
  EXPECT_EQ(w[2], 0x65656565u);
  KvL1TurnOnDecompression(again, "/usr/bin/gunzip", &err);  // no effect on a cache
  ASSERT_EQ(KvL1NextFrame(again, &err), 1);
  ASSERT_EQ(KvL1NextFrame(again, &err), 1);
  KvL1ReadData(again, w, 8, &got, &err);
  EXPECT_EQ(got, 3);
  KvL1CloseInput(again, &err);
  KSDynString_Delete(cache);
  EXPECT_EQ(KvL1OpenInputFromCache(nullptr, &err), nullptr);
}

TEST_F(L1, MisuseFailsTheFileAndLaterCallbacksHearOfItAtOnce) {
  Recorder r;
  KvL1OutFile_struct* f = Open("misuse");
  KvL1AddWriteEndFrameCallback(f, OnEndFrame, &r, &err);
  KvL1AddWriteErrorCallback(f, OnWriteError, &r, &err);
  Frame(f, {1});
  EXPECT_EQ(r.endFrames, 1);
  KvL1StartFrame(f, &err);
  KvL1StartFrame(f, &err);  // inside a frame
  // Misuse is reported through the callback and the failed flag, while `err` has to stay unset, as
  // it is not released before TearDown checks it.
  EXPECT_EQ(r.writeErrors, 1);
  EXPECT_EQ(KvL1OutFileHasFailed(f), 1);
  uint64_t before = KvL1GetNumberOfWrittenUINT32(f);
  // Once failed, the file takes nothing more: this frame leaves the word count as it was and runs
  // no end-frame callback.
  Frame(f, {2, 3});
  EXPECT_EQ(KvL1GetNumberOfWrittenUINT32(f), before);
  EXPECT_EQ(r.endFrames, 1);
  Recorder late;
  KvL1AddWriteErrorCallback(f, OnWriteError, &late, &err);
  EXPECT_EQ(late.writeErrors, 1);
  KvL1CloseOutput(f, 0, &err);
  // A failed file is no complete file: it keeps its in-progress name.
  EXPECT_FALSE(KvUtils_FileExists((dir / "misuse").c_str()));
  EXPECT_TRUE(KvUtils_FileExists((dir / "_misuse").c_str()));

  Recorder outside;
  KvL1OutFile_struct* g = Open("outside");
  KvL1AddWriteErrorCallback(g, OnWriteError, &outside, &err);
  uint32_t w = 7;
  KvL1WriteData(g, &w, 1, &err);  // not in a frame
  EXPECT_EQ(outside.writeErrors, 1);
  KvL1CloseOutput(g, 0, &err);
}

TEST_F(L1, WriteErrorOnAFannedOutSlotFailsTheFileAndKeepsItsInProgressName) {
  Recorder r;
  KvUtils_WriteStream* s = KvUtils_OpenWriteStream((dir / "full").c_str(), 0, 0, &err);
  // Writes to /dev/full fail with ENOSPC, while the first slot is an ordinary file. One bad slot
  // is enough to fail the whole file.
  int devFull = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(devFull, 0);
  ASSERT_EQ(KvUtils_AddFileDescriptorToWriteStream(s, devFull), 1);
  KvL1OutFile_struct* f = KvL1OpenOutput(s, 0, &err);
  KvL1AddWriteErrorCallback(f, OnWriteError, &r, &err);
  KvL1SetAfterCloseCallback(f, 0, OnClose, &r, &err);
  Frame(f, {1, 2, 3});
  // The flush forces buffered words out, since the failure can only show once a write is
  // attempted.
  KvL1Flush(f, &err);
  EXPECT_EQ(r.writeErrors, 1);
  EXPECT_EQ(KvL1OutFileHasFailed(f), 1);
  if (err) KvError_Release(&err);
  KvL1CloseOutput(f, 0, &err);
  if (err) KvError_Release(&err);
  EXPECT_EQ(r.log.size(), 1u);
  EXPECT_FALSE(KvUtils_FileExists((dir / "full").c_str()));
  EXPECT_TRUE(KvUtils_FileExists((dir / "_full").c_str()));
}

TEST_F(L1, CloseCallbacksRunPerSlotInOrderWithTheFileSize) {
  Recorder r;
  KvUtils_WriteStream* s = KvUtils_OpenWriteStream((dir / "a").c_str(), 0, 0, &err);
  ASSERT_EQ(KvUtils_AddFileToWriteStream(s, (dir / "b").c_str(), 0, 0, &err), 1);
  KvL1OutFile_struct* f = KvL1OpenOutput(s, 0, &err);
  // Slot 1 is registered first, yet the log has to start with slot 0: the slot number decides the
  // order, not the registration.
  KvL1SetBeforeCloseCallback(f, 1, OnClose, &r, &err);
  KvL1SetBeforeCloseCallback(f, 0, OnClose, &r, &err);
  KvL1SetAfterCloseCallback(f, 1, OnClose, &r, &err);
  KvL1SetBeforeCloseCallback(f, 16, OnClose, &r, &err);  // ignored
  Frame(f, {1, 2});
  KvL1Flush(f, &err);
  KvL1CloseOutput(f, 0, &err);
  std::vector<std::string> expected = {"slot 0 size 12 kind 0", "slot 1 size 12 kind 0",
                                       "slot 1 size 12 kind 0"};
  EXPECT_EQ(r.log, expected);
  EXPECT_EQ(ReadFile(dir / "a"), ReadFile(dir / "b"));
  EXPECT_EQ(ReadFile(dir / "a").size(), 12u);
}

TEST_F(L1, CloseCallbacksTellSizesPastTwoGibibytes) {
  Recorder r;
  KvUtils_WriteStream* s = KvUtils_OpenWriteStream((dir / "big").c_str(), 0, 0, &err);
  KvL1OutFile_struct* f = KvL1OpenOutput(s, 0, &err);
  KvL1SetBeforeCloseCallback(f, 0, OnClose, &r, &err);
  Frame(f, {1, 2});
  KvL1Flush(f, &err);
  // A sparse 3 GiB file stands for a long recording.
  ASSERT_EQ(truncate((dir / "_big").c_str(), 3ll << 30), 0) << strerror(errno);
  KvL1CloseOutput(f, 0, &err);
  // 3 << 30 is 3221225472, above 2147483647, the largest signed 32-bit value, so a size narrowed
  // to 32 bits would come out wrong. The size is that of the file on disk, as only 12 bytes went
  // through layer 1.
  EXPECT_EQ(r.log, std::vector<std::string>{"slot 0 size 3221225472 kind 0"});
}

TEST_F(L1, ABrokenPipeFailsTheFileInsteadOfEndingTheProcess) {
  // The disposition before layer 1 was set up is the default one, which would end the
  // process on the first write below.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // With the only read end closed, a write to p[1] raises SIGPIPE and, if the process survives
  // that, fails with EPIPE.
  close(p[0]);
  Recorder r;
  KvL1OutFile_struct* f = KvL1OpenOutput(KvUtils_OpenWriteStreamOnFileDescriptor(p[1], &err), 0, &err);
  struct sigaction now;
  sigaction(SIGPIPE, nullptr, &now);
  // Checked before the first write and with ASSERT: under the default disposition the frame below
  // would kill the test process instead of failing this test.
  ASSERT_NE(now.sa_handler, SIG_DFL);
  KvL1AddWriteErrorCallback(f, OnWriteError, &r, &err);
  // In sync mode the frame has to reach the pipe by itself: no KvL1Flush follows, yet the error is
  // expected right after Frame.
  KvL1SetSyncMode(f, 1, &err);
  Frame(f, {1, 2, 3});
  EXPECT_EQ(r.writeErrors, 1);
  EXPECT_EQ(KvL1OutFileHasFailed(f), 1);
  if (err) KvError_Release(&err);
  KvL1CloseOutput(f, 0, &err);
  if (err) KvError_Release(&err);
}

TEST_F(L1, ExecCommandLineSplitsAtBlanksAndTabsWithoutQuoting) {
  // In a child, since a successful exec does not return.
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    KvError e = nullptr;
    // Comes back only if the exec fails. _exit(99) then gives a status other than echo's 0 and
    // ends the child without exit handlers or the remaining tests.
    KvL1_ExecCommandLine("echo  \t'a'  b", &e);
    _exit(99);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // echo gets two arguments, 'a' with its quotes and b, and joins them with one blank. A shell
  // would have removed the quotes.
  EXPECT_EQ(ReadFile(dir / "out"), "'a' b\n");
  // Called in the test process itself: a line of blanks names no program, so it has to return
  // before any exec.
  EXPECT_EQ(KvL1_ExecCommandLine(" \t ", &err), -2);
}

}  // namespace
