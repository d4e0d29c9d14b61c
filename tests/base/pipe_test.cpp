// Framed pipes through real pipes: the wire format with its escapes, padding and
// strings, input split at every byte position, the TryGetFrame results, a writer whose
// reader is gone, hostile string lengths, ring growth, and an exchange with an exec'd
// peer started with "--pipe R W".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/KSNonBlockingPipe.h"
#include "support/TestSupport.h"

namespace {

// A payload word equal to ESC or END travels with an extra ESC in front of it, so a bare END can
// close a frame without being mistaken for data.
const uint32_t ESC = KSNonBlockingPipe_EscapeWord;
const uint32_t END = KSNonBlockingPipe_FrameEndWord;
using Words = std::vector<uint32_t>;

// A raw pipe with both ends non-blocking.
struct RawPipe {
  // -1 marks an end that is not open, either because pipe2 failed or because CloseWriter ran; the
  // destructor skips it.
  int r = -1, w = -1;
  RawPipe() {
    int fds[2];
    // Drain and the tests rely on O_NONBLOCK: reading an empty pipe whose writer is still open
    // fails at once instead of hanging the test.
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      r = fds[0];
      w = fds[1];
    }
  }
  ~RawPipe() {
    if (r >= 0) close(r);
    if (w >= 0) close(w);
  }
  void CloseWriter() {
    close(w);
    // Without this reset the destructor would close the same number again, and by then it could
    // belong to another descriptor.
    w = -1;
  }
  // Stops at the first read that returns 0 or fails, which on this pipe means that it is empty or
  // that its writer is closed.
  std::string Drain() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(r, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    return out;
  }
  // The bytes must fit into the pipe in one write: the descriptor does not block, so a short write
  // fails the check here. The ASSERT leaves Put alone, and the calling test runs on.
  void Put(const std::string& bytes) { ASSERT_EQ(write(w, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
};

// Bytes beyond the last whole word are dropped, so 10 bytes give 2 words. The memcpy avoids
// reading words from a char buffer that may not be aligned for them.
Words AsWords(const std::string& bytes) {
  Words w(bytes.size() / 4);
  memcpy(w.data(), bytes.data(), w.size() * 4);
  return w;
}

// Uses the byte order of the machine, as AsWords does, so the two undo each other for whole words.
std::string AsBytes(const Words& words) { return std::string(reinterpret_cast<const char*>(words.data()), words.size() * 4); }

// Every complete frame that is available now, as its words.
std::vector<Words> TakeFrames(KSNonBlockingPipe p, int* lastStatus = nullptr) {
  std::vector<Words> frames;
  KvError err = nullptr;
  int st;
  // FinishFrame at the end of the loop is what moves on. Without it the next TryGetFrame would
  // report the same frame again and the loop would not end.
  while ((st = KSNonBlockingPipe_TryGetFrame(p, &err)) == KSNonBlockingPipe_HaveFrame) {
    Words f;
    // Reading one word at a time needs no frame length: Read returns 0 once the frame is used up.
    // This fits because payloads are padded to whole words on the wire.
    uint32_t w;
    while (KSNonBlockingPipe_Read(p, &w, 4, &err)) f.push_back(w);
    frames.push_back(f);
    KSNonBlockingPipe_FinishFrame(p, &err);
  }
  // This is the first result that was not a frame, for example 0 when more input may still come or
  // 2 when the writing side has closed.
  if (lastStatus) *lastStatus = st;
  EXPECT_EQ(err, nullptr);
  return frames;
}

class PipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The writer borrows raw.w, and whatever it flushes can be picked up from the other end with
    // raw.Drain().
    writer = KSNonBlockingPipe_OpenWritingPartOfFDPipe(raw.w, &err);
    ASSERT_NE(writer, nullptr);
  }
  void TearDown() override {
    writer->write_fd = -1;  // the raw pipe owns the descriptor
    KSNonBlockingPipe_Close(writer, &err);
    EXPECT_EQ(err, nullptr);
  }
  // The bytes that one frame of these enqueue calls puts on the wire.
  template <typename F>
  std::string Wire(F enqueue) {
    KSNonBlockingPipe_StartFrame(writer, &err);
    enqueue(writer);
    // A result of 1 means that nothing stayed queued, so the Drain below gets the complete frame.
    // It holds for frames that fit into the empty pipe; a larger one would give 0.
    EXPECT_EQ(KSNonBlockingPipe_EndFrame(writer, &err), 1);
    return raw.Drain();
  }
  RawPipe raw;
  KvError err = nullptr;
  KSNonBlockingPipe writer = nullptr;
};

// Checks both directions: first the exact words on the wire, then that a reader given those bytes
// returns the original payload.
TEST_F(PipeTest, SpecialPayloadWordsAreEscapedOnTheWire) {
  Words payload = {1, ESC, 2, END, 3, ESC, ESC};
  std::string wire = Wire([&](KSNonBlockingPipe p) { KSNonBlockingPipe_Enqueue(p, payload.data(), payload.size() * 4, &err); });
  // The seven payload words become twelve: four of them are special and gain an ESC each, and the
  // bare END closes the frame.
  EXPECT_EQ(AsWords(wire), (Words{1, ESC, ESC, 2, ESC, END, 3, ESC, ESC, ESC, ESC, END}));
  RawPipe in;
  in.Put(wire);
  KSNonBlockingPipe reader = KSNonBlockingPipe_OpenReadingPartOfFDPipe(in.r, &err);
  EXPECT_EQ(TakeFrames(reader), (std::vector<Words>{payload}));
  // The descriptor belongs to the RawPipe, whose destructor closes it. With -1 here the Close
  // below cannot close it first.
  reader->read_fd = -1;
  KSNonBlockingPipe_Close(reader, &err);
}

// Data is padded with zero bytes to a whole word. A string is preceded by its 64-bit length, low
// word first, so "hello" becomes 5, 0, then 0x6c6c6568 for "hell" and 0x0000006f for "o" with
// three padding bytes. An empty string is just the two length words.
TEST_F(PipeTest, PaddingAndStrings) {
  struct Case {
    const char* what;
    std::string data;
    bool asString;
    Words wire;
  } cases[] = {
      {"5 bytes", "\x01\x02\x03\x04\x05", false, {0x04030201, 0x00000005, END}},
      {"3 bytes", "abc", false, {0x00636261, END}},
      {"empty string", "", true, {0, 0, END}},
      {"string of 5", "hello", true, {5, 0, 0x6c6c6568, 0x0000006f, END}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string wire = Wire([&](KSNonBlockingPipe p) {
      if (c.asString) {
        KSNonBlockingPipe_EnqueueString(p, c.data.data(), c.data.size(), &err);
      } else {
        KSNonBlockingPipe_Enqueue(p, c.data.data(), c.data.size(), &err);
      }
    });
    EXPECT_EQ(AsWords(wire), c.wire);
    RawPipe in;
    in.Put(wire);
    KSNonBlockingPipe reader = KSNonBlockingPipe_OpenReadingPartOfFDPipe(in.r, &err);
    ASSERT_EQ(KSNonBlockingPipe_TryGetFrame(reader, &err), 1);
    if (c.asString) {
      char* s = nullptr;
      // A start value that no case uses, so a ReadString that leaves the length unset shows up,
      // also for the empty string.
      uint64_t len = 99;
      // An empty string returns 0 but still yields an allocated "" and length 0. The return value
      // therefore does not tell it from a refused length; the pointer does, as it is null after a
      // refusal.
      EXPECT_EQ(KSNonBlockingPipe_ReadString(reader, &s, &len, &err), c.data.empty() ? 0 : 1);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(std::string(s), c.data);
      EXPECT_EQ(len, c.data.size());
      free(s);
    } else {
      // The filler byte occurs in none of the cases, so a byte that Read did not write is noticed.
      std::string got(c.data.size(), '\xee');
      // Read takes the unpadded size and skips the padding itself: 5 bytes use up two words, which
      // the read of one more word below confirms.
      EXPECT_EQ(KSNonBlockingPipe_Read(reader, got.data(), got.size(), &err), 1);
      EXPECT_EQ(got, c.data);
    }
    uint32_t more = 0;
    EXPECT_EQ(KSNonBlockingPipe_Read(reader, &more, 4, &err), 0);  // both words consumed
    reader->read_fd = -1;
    KSNonBlockingPipe_Close(reader, &err);
  }
}

// Three frames with escapes and a string whose bytes contain both special words.
TEST_F(PipeTest, InputSplitAtEveryBytePositionReassembles) {
  Words f1 = {7, ESC, END};
  Words f3 = {END, END, ESC};
  // The two length words keep the string's bytes aligned to words on the wire, so its first 8
  // bytes form a real ESC and END there and have to be escaped. With "xyz" it is 11 bytes long.
  std::string s = AsBytes({ESC, END}) + "xyz";
  std::string wire = Wire([&](KSNonBlockingPipe p) { KSNonBlockingPipe_Enqueue(p, f1.data(), 12, &err); });
  wire += Wire([&](KSNonBlockingPipe p) { KSNonBlockingPipe_EnqueueString(p, s.data(), s.size(), &err); });
  wire += Wire([&](KSNonBlockingPipe p) { KSNonBlockingPipe_Enqueue(p, f3.data(), 12, &err); });
  // The last string word is "xyz" plus one zero padding byte, which gives 0x007a7978. TakeFrames
  // reads raw words, so the string's length shows up as 11, 0.
  std::vector<Words> expected = {f1, {uint32_t(s.size()), 0, ESC, END, 0x007a7978}, f3};
  // The wire is 6 + 8 + 7 = 21 words, or 84 bytes, so a runs from 0 to 84. Both ends are included,
  // which covers an empty first piece and an empty remainder.
  for (size_t a = 0; a <= wire.size(); ++a) {
    // The bytes arrive as [0,a), [a,b) and [b,end). The choices for b give an empty middle piece,
    // a single byte, five bytes (more than a word) and an empty last piece. The std::min keeps b
    // inside the wire; near the end some choices coincide, which only repeats a split.
    for (size_t b : {a, std::min(a + 1, wire.size()), std::min(a + 5, wire.size()), wire.size()}) {
      RawPipe in;
      KSNonBlockingPipe reader = KSNonBlockingPipe_OpenReadingPartOfFDPipe(in.r, &err);
      std::vector<Words> got;
      for (auto [from, to] : {std::pair{size_t(0), a}, std::pair{a, b}, std::pair{b, wire.size()}}) {
        if (to > from) in.Put(wire.substr(from, to - from));
        // Polling after each piece makes the reader stop in mid-word or between an ESC and the
        // word it protects, and it has to carry that state into the next call.
        for (auto& f : TakeFrames(reader)) got.push_back(f);
      }
      ASSERT_EQ(got, expected) << "split at " << a << " and " << b;
      reader->read_fd = -1;
      KSNonBlockingPipe_Close(reader, &err);
    }
  }
  // And one byte at a time.
  RawPipe in;
  KSNonBlockingPipe reader = KSNonBlockingPipe_OpenReadingPartOfFDPipe(in.r, &err);
  std::vector<Words> got;
  // The hardest split: TryGetFrame runs 84 times, and at most one new byte is there each time.
  for (char c : wire) {
    in.Put(std::string(1, c));
    for (auto& f : TakeFrames(reader)) got.push_back(f);
  }
  EXPECT_EQ(got, expected);
  reader->read_fd = -1;
  KSNonBlockingPipe_Close(reader, &err);
}

TEST_F(PipeTest, TryGetFrameResults) {
  // 3: no read descriptor.
  EXPECT_EQ(KSNonBlockingPipe_TryGetFrame(writer, &err), 3);
  // 4: a read error (a directory cannot be read).
  int dir = open(".", O_RDONLY | O_DIRECTORY);
  // Unlike the readers on raw pipes, this one keeps its read_fd, so closing dir is left to
  // KSNonBlockingPipe_Close.
  KSNonBlockingPipe broken = KSNonBlockingPipe_OpenReadingPartOfFDPipe(dir, &err);
  // The failure is told through the result alone: err stays null, which TearDown checks.
  EXPECT_EQ(KSNonBlockingPipe_TryGetFrame(broken, &err), 4);
  KSNonBlockingPipe_Close(broken, &err);
  // 0, 1 and 2: three frames in one read, then the writer closes after half a frame.
  Words one = {1}, two = {2, 2}, three = {3, 3, 3};
  std::string wire = Wire([&](KSNonBlockingPipe p) { KSNonBlockingPipe_Enqueue(p, one.data(), 4, &err); }) +
                     Wire([&](KSNonBlockingPipe p) { KSNonBlockingPipe_Enqueue(p, two.data(), 8, &err); }) +
                     Wire([&](KSNonBlockingPipe p) { KSNonBlockingPipe_Enqueue(p, three.data(), 12, &err); });
  RawPipe in;
  KSNonBlockingPipe reader = KSNonBlockingPipe_OpenReadingPartOfFDPipe(in.r, &err);
  // Nothing has been written but the write end is open, so the answer is "not yet" (0) and not
  // "ended" (2).
  EXPECT_EQ(KSNonBlockingPipe_TryGetFrame(reader, &err), 0);
  in.Put(wire + AsBytes({9, 9}));  // the last frame never ends
  // Closing before the first read checks the order of the results: complete frames that are
  // already in the pipe are handed out before the end is reported.
  in.CloseWriter();
  for (const Words& expected : {one, two, three}) {
    ASSERT_EQ(KSNonBlockingPipe_TryGetFrame(reader, &err), 1);
    Words got(expected.size());
    // This uses up the whole payload, yet the frame stays current until FinishFrame, as the second
    // TryGetFrame shows.
    KSNonBlockingPipe_Read(reader, got.data(), got.size() * 4, &err);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(KSNonBlockingPipe_TryGetFrame(reader, &err), 1);  // still current
    KSNonBlockingPipe_FinishFrame(reader, &err);
  }
  // The unfinished {9, 9} is not presented as a frame. The end is a lasting state, so asking again
  // gives 2 again, and with no current frame Read returns 0.
  EXPECT_EQ(KSNonBlockingPipe_TryGetFrame(reader, &err), 2);
  EXPECT_EQ(KSNonBlockingPipe_TryGetFrame(reader, &err), 2);
  uint32_t w = 0;
  EXPECT_EQ(KSNonBlockingPipe_Read(reader, &w, 4, &err), 0);
  reader->read_fd = -1;
  KSNonBlockingPipe_Close(reader, &err);
}

// The peer's 64-bit length must be bounded by what is left of the frame.
TEST_F(PipeTest, ReadStringRefusesLengthsBeyondTheFrame) {
  // "all ones" and "wraps to zero" hold 2^64-1, to which adding one for a terminator gives 0. "one
  // byte too many" claims 5 bytes where 4 are left. "huge" is 2^62 with 12 bytes behind it.
  // "length cut short" has just the low half of the length.
  struct Case {
    const char* what;
    Words frame;
  } cases[] = {
      {"all ones", {0xffffffff, 0xffffffff, 0x41414141}},
      {"wraps to zero with the terminator", {0xffffffff, 0xffffffff}},
      {"one byte too many", {5, 0, 0x41414141}},
      {"huge", {0, 0x40000000, 1, 2, 3}},
      {"length cut short", {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string wire = Wire([&](KSNonBlockingPipe p) { KSNonBlockingPipe_Enqueue(p, c.frame.data(), c.frame.size() * 4, &err); });
    RawPipe in;
    in.Put(wire);
    KSNonBlockingPipe reader = KSNonBlockingPipe_OpenReadingPartOfFDPipe(in.r, &err);
    ASSERT_EQ(KSNonBlockingPipe_TryGetFrame(reader, &err), 1);
    // A non-null junk pointer, so the check below proves that ReadString itself sets the result to
    // null. A caller can then free it after a refusal too.
    char* s = reinterpret_cast<char*>(1);
    uint64_t len = 77;
    EXPECT_EQ(KSNonBlockingPipe_ReadString(reader, &s, &len, &err), 0);
    EXPECT_EQ(s, nullptr);
    // A bad length from the peer shows in the return value and the null pointer; it does not raise
    // a KvError.
    EXPECT_EQ(err, nullptr);
    reader->read_fd = -1;
    KSNonBlockingPipe_Close(reader, &err);
  }
}

// Without a reader the writer gets an error, not SIGPIPE (whose default would kill us).
TEST(PipeWriterTest, ReaderGoneSetsTheErrorFlag) {
  // Sets the default action in case the process inherited or installed another one. With SIGPIPE
  // ignored the test would pass even if the writer did nothing about the signal.
  signal(SIGPIPE, SIG_DFL);
  KvError err = nullptr;
  KSNonBlockingPipe p = KSNonBlockingPipe_OpenPipe(&err);
  ASSERT_NE(p, nullptr);
  ASSERT_GE(p->read_fd, 0);
  ASSERT_GE(p->write_fd, 0);
  EXPECT_TRUE(fcntl(p->write_fd, F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(fcntl(p->write_fd, F_GETFD) & FD_CLOEXEC);
  KSNonBlockingPipe_IAmTheWriter(p, &err);  // closes the only read end
  EXPECT_EQ(p->read_fd, -1);
  uint32_t w = 42;
  // This still succeeds, since a missing reader is noticed when bytes are written. EndFrame tries
  // that write, returns 0 and sets has_error; from then on StartFrame and both flushes return 0.
  EXPECT_EQ(KSNonBlockingPipe_StartFrame(p, &err), 1);
  KSNonBlockingPipe_Enqueue(p, &w, 4, &err);
  EXPECT_EQ(KSNonBlockingPipe_EndFrame(p, &err), 0);
  EXPECT_EQ(p->has_error, 1);
  EXPECT_EQ(KSNonBlockingPipe_TryFlush(p, &err), 0);
  EXPECT_EQ(KSNonBlockingPipe_StartFrame(p, &err), 0);
  EXPECT_EQ(KSNonBlockingPipe_FlushTimedRel(p, timediff{0, 50000}, &err), 0);
  // A SIGPIPE that was merely blocked during the write would still be pending here and would
  // strike as soon as it was unblocked, so its absence is checked as well.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  KSNonBlockingPipe_Close(p, &err);
  EXPECT_EQ(err, nullptr);
}

// More than a pipe holds, written and read in turns inside one process, so the ring
// fills, wraps around its end and grows while bytes are queued.
TEST(PipeRingTest, GrowsAndWrapsWithoutLosingBytes) {
  KvError err = nullptr;
  KSNonBlockingPipe p = KSNonBlockingPipe_OpenPipe(&err);
  ASSERT_NE(p, nullptr);
  // The fixed seed gives the same frames in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<Words> sent, received;
  size_t maxQueued = 0;
  for (int i = 0; i < 400; ++i) {
    Words f(1 + rng() % 700);
    // About one word in five is ESC or END and takes two words on the wire, so escapes fall at
    // many different places in the ring.
    for (auto& w : f) w = (rng() % 5 == 0) ? (rng() % 2 ? ESC : END) : uint32_t(rng());
    sent.push_back(f);
    KSNonBlockingPipe_StartFrame(p, &err);
    KSNonBlockingPipe_Enqueue(p, f.data(), f.size() * 4, &err);
    // The result is ignored on purpose: once the pipe is full, EndFrame leaves the rest in the
    // ring, and that backlog is what this test is after.
    KSNonBlockingPipe_EndFrame(p, &err);
    maxQueued = std::max(maxQueued, KSNonBlockingPipe_QueuedBytes(p));
    // Reading happens after frames 150 and 300 only. With some 1.7 KB per frame on the wire, about
    // 250 KB pile up in between, well beyond what the pipe takes. TakeFrames then frees the pipe,
    // so later writes remove bytes from the ring while new ones are added.
    if (i % 150 == 149) {
      for (auto& g : TakeFrames(p)) received.push_back(g);
    }
  }
  // Each round moves about as much as the pipe holds. The limit turns a lost frame into a failed
  // check instead of an endless loop.
  for (int round = 0; round < 1000 && received.size() < sent.size(); ++round) {
    KSNonBlockingPipe_TryFlush(p, &err);
    for (auto& g : TakeFrames(p)) received.push_back(g);
  }
  EXPECT_GT(maxQueued, size_t(65536));  // the ring really had to hold a backlog
  EXPECT_EQ(KSNonBlockingPipe_QueuedBytes(p), 0u);
  EXPECT_TRUE(received == sent);
  KSNonBlockingPipe_Close(p, &err);
  EXPECT_EQ(err, nullptr);
}

// FlushAll blocks until a slow reader in a child process has taken everything.
TEST(PipeWriterTest, FlushAllWaitsForTheReader) {
  KvError err = nullptr;
  KSNonBlockingPipe p = KSNonBlockingPipe_OpenPipe(&err);
  const size_t kWords = 200000;
  pid_t pid = fork();
  if (pid == 0) {
    // The child has to give up its copy of the write end, or its read loop would not see the end
    // of input after the parent closes.
    KSNonBlockingPipe_IAmTheReader(p, &err);
    // Clears O_NONBLOCK, so that read waits for data instead of failing on an empty pipe and
    // ending the count early.
    fcntl(p->read_fd, F_SETFL, 0);
    size_t total = 0;
    char buf[1000];
    ssize_t n;
    // The delay makes it likely that the parent meets a full pipe and has to wait inside FlushAll.
    usleep(100000);
    while ((n = read(p->read_fd, buf, sizeof buf)) > 0) total += size_t(n);
    // 200000 payload words and the END word make 800004 bytes. _exit leaves without running the
    // test program's exit handlers in the child.
    _exit(total == (kWords + 1) * 4 ? 0 : 1);
  }
  KSNonBlockingPipe_IAmTheWriter(p, &err);
  Words f(kWords, 0x01020304);
  KSNonBlockingPipe_Enqueue(p, f.data(), f.size() * 4, &err);
  EXPECT_EQ(KSNonBlockingPipe_EndFrame(p, &err), 0);  // far more than the pipe holds
  EXPECT_EQ(KSNonBlockingPipe_FlushAll(p, &err), 1);
  EXPECT_EQ(KSNonBlockingPipe_QueuedBytes(p), 0u);
  EXPECT_TRUE(fcntl(p->write_fd, F_GETFL) & O_NONBLOCK);  // non-blocking again
  // This has to come before waitpid: the child reads until end of input, which it gets when the
  // last write end is closed.
  KSNonBlockingPipe_Close(p, &err);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(err, nullptr);
}

// Named pipes: a writer without a reader has no descriptor; once the reader is there,
// frames pass.
TEST(NamedPipeTest, WriterNeedsAReader) {
  krel_test::TempDir dir;
  std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  KvError err = nullptr;
  // Opening a FIFO for writing without blocking fails while nobody reads it. The caller still gets
  // an object, with descriptor -1 and err left null, and can try again later.
  KSNonBlockingPipe early = KSNonBlockingPipe_OpenWritingPartOfNamedPipe(fifo.c_str(), &err);
  ASSERT_NE(early, nullptr);
  EXPECT_EQ(KSNonBlockingPipe_GetWriteFiledescriptor(early), -1);
  KSNonBlockingPipe_Close(early, &err);
  KSNonBlockingPipe reader = KSNonBlockingPipe_OpenReadingPartOfNamedPipe(fifo.c_str(), &err);
  ASSERT_GE(KSNonBlockingPipe_GetReadFiledescriptor(reader), 0);
  KSNonBlockingPipe writer = KSNonBlockingPipe_OpenWritingPartOfNamedPipe(fifo.c_str(), &err);
  ASSERT_GE(KSNonBlockingPipe_GetWriteFiledescriptor(writer), 0);
  KSNonBlockingPipe_StartFrame(writer, &err);
  KSNonBlockingPipe_EnqueueNullTermString(writer, "named", &err);
  EXPECT_EQ(KSNonBlockingPipe_EndFrame(writer, &err), 1);
  ASSERT_EQ(KSNonBlockingPipe_TryGetFrame(reader, &err), 1);
  char* s = nullptr;
  EXPECT_EQ(KSNonBlockingPipe_ReadNullTermString(reader, &s, &err), 1);
  EXPECT_STREQ(s, "named");
  free(s);
  KSNonBlockingPipe_FinishFrame(reader, &err);
  // The FIFO then has no writer left, so the reader's status below becomes 2.
  KSNonBlockingPipe_Close(writer, &err);
  int st = 0;
  TakeFrames(reader, &st);
  EXPECT_EQ(st, 2);
  KSNonBlockingPipe_Close(reader, &err);
  KSNonBlockingPipe bad = KSNonBlockingPipe_OpenReadingPartOfNamedPipe((dir / "missing").c_str(), &err);
  EXPECT_EQ(KSNonBlockingPipe_GetReadFiledescriptor(bad), -1);
  EXPECT_EQ(KSNonBlockingPipe_TryGetFrame(bad, &err), 3);
  KSNonBlockingPipe_Close(bad, &err);
  EXPECT_EQ(err, nullptr);
}

// A parent and an exec'd peer started with "--pipe R W".
class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* build = getenv("KREL_BUILD");
    ASSERT_NE(build, nullptr) << "KREL_BUILD names the build tree";
    std::string peer = std::string(build) + "/tests/krel-pipe-peer";
    // Both pipes must exist before the fork, as the child inherits its two ends from here.
    toPeer = KSNonBlockingPipe_OpenPipe(&err);
    fromPeer = KSNonBlockingPipe_OpenPipe(&err);
    ASSERT_TRUE(toPeer && fromPeer);
    pid = fork();
    if (pid == 0) {
      int r = toPeer->read_fd, w = fromPeer->write_fd;
      fcntl(r, F_SETFD, 0);  // these two survive exec, the parent's ends do not
      fcntl(w, F_SETFD, 0);
      std::string rs = std::to_string(r), ws = std::to_string(w);
      execl(peer.c_str(), peer.c_str(), "--pipe", rs.c_str(), ws.c_str(), (char*)nullptr);
      // Reached only if execl failed. ExitStatus would then report 127 and Receive would come back
      // without frames.
      _exit(127);
    }
    // The parent drops the ends the peer uses. If it kept the write end of fromPeer, it would not
    // see the end of that pipe when the peer exits.
    KSNonBlockingPipe_IAmTheWriter(toPeer, &err);
    KSNonBlockingPipe_IAmTheReader(fromPeer, &err);
  }
  void TearDown() override {
    KSNonBlockingPipe_Close(toPeer, &err);
    KSNonBlockingPipe_Close(fromPeer, &err);
    // After ExitStatus the pid is free for reuse and must not be signalled. The test for > 0
    // matters too: pid is -1 if fork failed or was not reached, and kill(-1, ...) addresses every
    // process this user may signal.
    if (pid > 0 && !reaped) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    EXPECT_EQ(err, nullptr);
  }
  // The type is simply the first payload word. EndFrame's result is ignored because a large frame
  // stays partly queued; Receive flushes the remainder.
  void Send(uint32_t type, const Words& words) {
    KSNonBlockingPipe_StartFrame(toPeer, &err);
    KSNonBlockingPipe_Enqueue(toPeer, &type, 4, &err);
    KSNonBlockingPipe_Enqueue(toPeer, words.data(), words.size() * 4, &err);
    KSNonBlockingPipe_EndFrame(toPeer, &err);
  }
  // Waits for n frames while flushing what is still queued for the peer.
  std::vector<Words> Receive(size_t n) {
    std::vector<Words> got;
    // At most 1000 rounds of up to 20 ms each, so a silent peer costs about 20 seconds and then
    // fails the caller's check of the frame count.
    for (int i = 0; i < 1000 && got.size() < n; ++i) {
      fd_set rs, ws;
      FD_ZERO(&rs);
      FD_ZERO(&ws);
      FD_SET(fromPeer->read_fd, &rs);
      // Waiting for writability makes sense only while bytes are queued. A pipe with free space is
      // writable all the time, so select would return at once and use up the rounds.
      if (KSNonBlockingPipe_QueuedBytes(toPeer)) FD_SET(toPeer->write_fd, &ws);
      // Set anew in each round, like the two sets, because select may change all of them.
      struct timeval tv = {0, 20000};
      select(std::max(fromPeer->read_fd, toPeer->write_fd) + 1, &rs, &ws, nullptr, &tv);
      // Sending and receiving have to alternate: if the peer answers while it reads, waiting for
      // either side alone could leave both processes stuck on full pipes.
      KSNonBlockingPipe_TryFlush(toPeer, &err);
      for (auto& f : TakeFrames(fromPeer)) got.push_back(f);
    }
    return got;
  }
  // Blocks until the peer ends, so call it only once the peer has a reason to exit. A peer killed
  // by a signal gives -1, which no exit code can equal.
  int ExitStatus() {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    reaped = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  KvError err = nullptr;
  KSNonBlockingPipe toPeer = nullptr, fromPeer = nullptr;
  pid_t pid = -1;
  bool reaped = false;
};

TEST_F(PeerTest, ExchangesFramesWithSpecialWordsAndStrings) {
  Words special = {ESC, END, 0x12345678, ESC, ESC, END};
  Send(1, special);
  std::string s = AsBytes({END, ESC}) + "tail";
  KSNonBlockingPipe_StartFrame(toPeer, &err);
  uint32_t two = 2;
  KSNonBlockingPipe_Enqueue(toPeer, &two, 4, &err);
  KSNonBlockingPipe_EnqueueString(toPeer, s.data(), s.size(), &err);
  KSNonBlockingPipe_EndFrame(toPeer, &err);
  Words big(100000);
  // The 33334 multiples of 3 become ESC and double on the wire, so the frame takes more than 530
  // KB there and cannot go out in one flush.
  for (size_t i = 0; i < big.size(); ++i) big[i] = i % 3 == 0 ? ESC : uint32_t(i);
  Send(1, big);  // far more than the pipe holds in one go
  std::vector<Words> got = Receive(3);
  ASSERT_EQ(got.size(), 3u);
  Words want1 = {1};
  want1.insert(want1.end(), special.begin(), special.end());
  EXPECT_EQ(got[0], want1);
  // The string has 12 bytes, END, ESC and "tail" (0x6c696174), so it needs no padding.
  EXPECT_EQ(got[1], (Words{2, uint32_t(s.size()), 0, END, ESC, 0x6c696174}));
  ASSERT_EQ(got[2].size(), big.size() + 1);
  EXPECT_TRUE(std::equal(big.begin(), big.end(), got[2].begin() + 1));
  // A frame that holds nothing but its type. The peer answers with its frame count and then exits
  // with status 3.
  Send(3, {});
  got = Receive(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (Words{3, 4}));  // the peer saw four frames
  EXPECT_EQ(ExitStatus(), 3);
}

TEST_F(PeerTest, PeerEndsWhenItsInputCloses) {
  Send(1, {5});
  ASSERT_EQ(Receive(1).size(), 1u);
  KSNonBlockingPipe_Close(toPeer, &err);
  // Keeps TearDown from closing the same pipe object a second time.
  toPeer = nullptr;
  // Status 8 marks the end through closed input, as opposed to the 3 that follows a type 3 frame.
  EXPECT_EQ(ExitStatus(), 8);
  int st = 0;
  TakeFrames(fromPeer, &st);
  EXPECT_EQ(st, 2);  // its end of the pipe is gone too
}

}  // namespace
