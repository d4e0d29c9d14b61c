// Compressed writing and reading through real compressor, file-writer and decompressor
// children, with a fanned-out uncompressed copy; failures of the children; the queue in
// front of a compressor that must never hold up its writer.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <pthread.h>
#include <set>
#include <thread>


#include "base/KvFile.h"
#include "recfile/KvL1Internal.h"
#include "recfile/KvL1Room.h"
#include "tests/recfile/RecfileTestUtil.h"

using namespace recfile_test;
using krel_test::ReadFile;
using krel_test::TempDir;
using krel_test::WriteFile;

namespace {

::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new ProcessSetup);

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Runs the child manager until `done` or the time-out.
bool PollUntil(const std::function<bool()>& done, double seconds = 10) {
  double end = Now() + seconds;
  while (!done()) {
    if (Now() > end) return false;
    KvChildManager_ForcePoll();
    usleep(10000);
  }
  return true;
}

struct Observed {
  int writeErrors = 0;
  int compressorExit = -1;
  int writerExit = -1;
  std::vector<std::string> closes;
  std::string markerDir;  // the file writer's own close callbacks leave a file here
};

void OnWriteError(KvL1OutFile_struct*, void* user, KvErrorRec*, KvError*) {
  static_cast<Observed*>(user)->writeErrors++;
}
void CompressorExit(KvChildManager_ChildHandle child, KvChildManager_ChildExitedCallbackHandle,
                    int, void* user, KvError*) {
  static_cast<Observed*>(user)->compressorExit = KvChildManager_GetExitCode(child);
}
void WriterExit(KvChildManager_ChildHandle child, KvChildManager_ChildExitedCallbackHandle, int,
                void* user, KvError*) {
  static_cast<Observed*>(user)->writerExit = KvChildManager_GetExitCode(child);
}
void OnStarted(KvL1OutFile_struct*, int, KvChildManager_ChildHandle child, int kind, void* user,
               KvError* err) {
  KvChildManager_AddCallback(child, kind == 0 ? CompressorExit : WriterExit, nullptr, user, err);
}
void OnAfterClose(KvL1OutFile_struct* file, int slot, int64_t, int kind, void* user, KvError*) {
  auto* observed = static_cast<Observed*>(user);
  if (kind == KvL1_CloseKind_FileWriterChild) {
    std::string marker = observed->markerDir + "/writer-closed-failed-" +
                         std::to_string(KvL1OutFileHasFailed(file));
    close(open(marker.c_str(), O_WRONLY | O_CREAT, 0644));
    return;
  }
  observed->closes.push_back(
      "slot " + std::to_string(slot) + " kind " + std::to_string(kind) + " failed " +
      std::to_string(KvL1OutFileHasFailed(file)));
}

struct DecompressContext {
  const char* command;
};
void OnStartOfCompressedData(KvL3InFile_struct* file, uint32_t, void* user, KvError* err,
                             KvL3CallbackNode*) {
  char* method = nullptr;
  EXPECT_EQ(KvL3ReadStartOfCompressedData(file, &method, err), 1);
  free(method);
  KvL3TurnOnDecompression(file, static_cast<DecompressContext*>(user)->command, err);
}

class Compression : public ::testing::Test {
 protected:
  // A stream with the plain copy in slot 0 and the file to compress in slot 1.
  // comp: the file to compress, "comp" in the test's directory when empty.
  KvL3OutFile_struct* OpenPair(Observed* observed, int slot1Fd = -1, std::string comp = "") {
    if (comp.empty()) comp = dir / "comp";
    KvUtils_WriteStream* s = KvUtils_OpenWriteStream((dir / "plain").c_str(), 0, 0, &err);
    if (slot1Fd >= 0) {
      EXPECT_EQ(KvUtils_AddFileDescriptorToWriteStream(s, slot1Fd), 1);
    } else {
      EXPECT_EQ(KvUtils_AddFileToWriteStream(s, comp.c_str(), 0, 0, &err), 1);
    }
    KvL3OutFile_struct* out = KvL3OpenOutput(s, 1, comp.c_str(), &err);
    KvL1OutFile_struct* l1 = KvL3GetL1OutFile(out);
    KvL1AddWriteErrorCallback(l1, OnWriteError, observed, &err);
    KvL1SetSubprocessStartedCallback(l1, 1, OnStarted, observed, &err);
    KvL1SetAfterCloseCallback(l1, 1, OnAfterClose, observed, &err);
    observed->markerDir = dir.path();
    return out;
  }
  void TearDown() override { ExpectNoError(err); }
  TempDir dir;
  KvError err = nullptr;
};

TEST_F(Compression, FannedOutCopyAndCompressedFileHoldTheSameFrames) {
  struct Method {
    const char* name;
    const char* compress;
    const char* decompress;
    std::string magic;
  } methods[] = {
      {"gzip", "/usr/bin/gzip", "/usr/bin/gunzip", "\x1f\x8b"},
      {"xz", "xz", "xz  -d", std::string("\xfd" "7zXZ\0", 6)},
      {"bzip2", "bzip2\t-c", "bzip2 -d", "BZh"},
  };
  for (const Method& m : methods) {
    SCOPED_TRACE(m.name);
    Observed observed;
    KvL3OutFile_struct* out = OpenPair(&observed);
    WriteHeader(out, &err);
    KvL3TurnOnCompression(out, 1, m.name, m.compress, &err);
    KvL3TurnOnCompression(out, 1, m.name, m.compress, &err);  // a second time: nothing
    EXPECT_TRUE(KvUtils_FileExists((dir / "_comp").c_str()));
    WriteSampleBody(out, 3000, &err);
    KvL3WriteEndOfFile(out, &err);
    KvL3CloseOutput(out, KvL3_CloseFlag_WaitForChildren, &err);
    ASSERT_TRUE(PollUntil([&] { return KvUtils_FileExists((dir / "comp").c_str()); }));
    ASSERT_TRUE(PollUntil([&] { return observed.compressorExit >= 0 && observed.writerExit >= 0; }));
    EXPECT_EQ(observed.writeErrors, 0);
    EXPECT_EQ(observed.compressorExit, 0);
    EXPECT_EQ(observed.writerExit, 0);
    EXPECT_EQ(observed.closes, std::vector<std::string>{"slot 1 kind 1 failed 0"});
    EXPECT_TRUE(KvUtils_FileExists((dir / "writer-closed-failed-0").c_str()));
    unlink((dir / "writer-closed-failed-0").c_str());

    std::string plain = ReadFile(dir / "plain");
    std::string comp = ReadFile(dir / "comp");
    size_t headerEnd = plain.find(std::string("\x02\0\0\0||||", 8)) + 8;
    ASSERT_GT(headerEnd, 8u);
    EXPECT_EQ(comp.substr(0, headerEnd), plain.substr(0, headerEnd));
    std::string startFrame = std::string("\x01\0\0\0", 4) + std::string(1, static_cast<char>(strlen(m.name) + 1)) +
                             std::string(3, '\0') + m.name;
    ASSERT_EQ(comp.substr(headerEnd, startFrame.size()), startFrame);
    size_t dataAt = headerEnd + ((startFrame.size() + 1 + 3) / 4) * 4 + 4;
    EXPECT_EQ(comp.substr(dataAt, m.magic.size()), m.magic);

    // The compressed stream decompresses to the plain copy's remainder.
    WriteFile(dir / "rest", comp.substr(dataAt));
    std::string decompressed;
    std::string tool = std::string(m.name) == "gzip" ? "gzip" : m.name;
    ASSERT_EQ(krel_test::Run({tool, "-dc", dir / "rest"}, &decompressed), 0);
    EXPECT_TRUE(decompressed == plain.substr(headerEnd));

    // Read back through a decompressor child: the same frames as the plain copy.
    std::vector<RawFrame> expected = ReadFileFrames(dir / "plain");
    KvL3InFile_struct* in =
        KvL3OpenInput(KvUtils_OpenReadStream((dir / "comp").c_str(), &err), "comp", &err);
    DecompressContext ctx{m.decompress};
    KvL3SetFileCallback(in, KvL3FrameType_StartOfCompressedData, OnStartOfCompressedData, &ctx,
                        &err);
    std::vector<RawFrame> got = ReadAllFrames(in);
    KvL3CloseInput(in, &err);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(got.back().type, KvL3FrameType_EndOfFile);
    unlink((dir / "comp").c_str());
  }
}

TEST_F(Compression, CompressedFileReadWithoutDecompressionKeepsItsHeader) {
  Observed observed;
  KvL3OutFile_struct* out = OpenPair(&observed);
  WriteHeader(out, &err);
  KvL3TurnOnCompression(out, 1, "gzip", "/usr/bin/gzip", &err);
  WriteSampleBody(out, 50, &err);
  KvL3CloseOutput(out, KvL3_CloseFlag_WaitForChildren, &err);
  ASSERT_TRUE(PollUntil([&] { return KvUtils_FileExists((dir / "comp").c_str()); }));
  std::vector<RawFrame> frames = ReadFileFrames(dir / "comp");
  ASSERT_GE(frames.size(), 6u);
  EXPECT_EQ(frames[0].type, KvL3FrameType_MagicCookie);
  EXPECT_EQ(frames[4].type, KvL3FrameType_EndOfHeader);
  EXPECT_EQ(frames[5].type, KvL3FrameType_StartOfCompressedData);
  // The plain copy never saw the StartOfCompressedData frame.
  std::vector<RawFrame> plain = ReadFileFrames(dir / "plain");
  EXPECT_EQ(plain[5].type, 0x100u);
}

TEST_F(Compression, ChildFailuresReachTheWriterAndTheFileKeepsItsInProgressName) {
  struct Case {
    const char* name;
    const char* command;
    bool brokenTarget;
    int compressorExit;
    int writerExit;
  } cases[] = {
      {"compressor cannot start", "/nonexistent/compressor -c", false, 27, 28},
      {"compressor fails late", "/bin/false", false, 1, 28},
      // The compressor then dies of SIGPIPE (code 128 + 13 from its starter).
      {"writer cannot copy", "/usr/bin/gzip", true, 141, 28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Observed observed;
    // A broken target: a pipe that takes the header and whose reader then goes away.
    int target[2] = {-1, -1};
    if (c.brokenTarget) ASSERT_EQ(pipe2(target, O_CLOEXEC), 0);
    KvL3OutFile_struct* out = OpenPair(&observed, target[1]);
    WriteHeader(out, &err);
    KvL3TurnOnCompression(out, 1, "x", c.command, &err);
    if (c.brokenTarget) close(target[0]);
    KvL1OutFile_struct* l1 = KvL3GetL1OutFile(out);
    // Write until the failure is known; a dead compressor gives EPIPE, not SIGPIPE.
    // Noise, so that the compressor's output reaches the file writer soon.
    std::string noise(65536, '\0');
    uint32_t seed = 12345;
    ASSERT_TRUE(PollUntil([&] {
      for (char& ch : noise) ch = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
      KvL3StartFrame(out, 0x200, &err);
      KvL3_WriteByteBlock(KvL3GetL2OutFile(out), noise.data(), static_cast<uint32_t>(noise.size()), &err);
      KvL3EndFrame(out, &err);
      KvL3Flush(out, &err);
      if (err) KvError_Release(&err);
      return KvL1OutFileHasFailed(l1) != 0;
    }));
    EXPECT_EQ(observed.writeErrors, 1);
    KvL3CloseOutput(out, KvL3_CloseFlag_WaitForChildren, &err);
    if (err) KvError_Release(&err);
    ASSERT_TRUE(PollUntil([&] { return observed.compressorExit >= 0 && observed.writerExit >= 0; }));
    EXPECT_EQ(observed.compressorExit, c.compressorExit);
    EXPECT_EQ(observed.writerExit, c.writerExit);
    EXPECT_EQ(observed.closes, std::vector<std::string>{"slot 1 kind 1 failed 1"});
    EXPECT_TRUE(KvUtils_FileExists((dir / "writer-closed-failed-1").c_str()));
    unlink((dir / "writer-closed-failed-1").c_str());
    if (!c.brokenTarget) {
      EXPECT_FALSE(KvUtils_FileExists((dir / "comp").c_str()));
      EXPECT_TRUE(KvUtils_FileExists((dir / "_comp").c_str()));
      unlink((dir / "_comp").c_str());
    }
    // The plain copy failed with its file: no final name either.
    EXPECT_FALSE(KvUtils_FileExists((dir / "plain").c_str()));
    unlink((dir / "_plain").c_str());
  }
}

TEST_F(Compression, ClosingOneCompressedFileCompletesItWhileAnotherStaysOpen) {
  // The second file's children are forked while the first file's compressor pipe is
  // open; they must not keep it open.
  KvL3OutFile_struct* files[2];
  for (int i = 0; i < 2; ++i) {
    std::string path = dir / ("mot." + std::to_string(i));
    files[i] = KvL3OpenOutput(KvUtils_OpenWriteStream(path.c_str(), 0, 0, &err), 0, path.c_str(), &err);
    WriteHeader(files[i], &err);
    KvL3TurnOnCompression(files[i], 0, "gzip", "/usr/bin/gzip", &err);
    WriteSampleBody(files[i], 100, &err);
  }
  KvL3CloseOutput(files[0], KvL3_CloseFlag_WaitForChildren, &err);
  EXPECT_TRUE(PollUntil([&] { return KvUtils_FileExists((dir / "mot.0").c_str()); }, 5));
  EXPECT_FALSE(KvUtils_FileExists((dir / "mot.1").c_str()));
  KvL3CloseOutput(files[1], KvL3_CloseFlag_WaitForChildren, &err);
  EXPECT_TRUE(PollUntil([&] { return KvUtils_FileExists((dir / "mot.1").c_str()); }, 5));
}

TEST_F(Compression, CloseWaitsAtMostASecondForAHangingCompressor) {
  Observed observed;
  KvL3OutFile_struct* out = OpenPair(&observed);
  WriteHeader(out, &err);
  // Reads nothing and ends with 0 after two seconds.
  KvL3TurnOnCompression(out, 1, "x", "sleep 2", &err);
  double start = Now();
  KvL3CloseOutput(out, KvL3_CloseFlag_WaitForChildren, &err);
  double waited = Now() - start;
  EXPECT_GE(waited, 0.9);
  EXPECT_LT(waited, 1.9);
  EXPECT_TRUE(KvUtils_FileExists((dir / "_comp").c_str()));
  EXPECT_FALSE(KvUtils_FileExists((dir / "comp").c_str()));
  EXPECT_TRUE(PollUntil([&] { return KvUtils_FileExists((dir / "comp").c_str()); }));
  EXPECT_FALSE(KvUtils_FileExists((dir / "_comp").c_str()));
}

}  // namespace

namespace {

// ---- a compressor that must never hold up its writer ----

struct QueueEvents {
  int fd = -1;
  bool watching = false;
  int watchesOn = 0, watchesOff = 0;
  int lost = 0, lostStalled = -1, lostCompressor = -1, lostWriter = -1;
  std::string rescuePath;  // where a rescue file goes; none when empty
  int rescued = 0;
  std::string rescueName;
  uint64_t lostBytes = 0;
  int rescueErrno = 0;
};

int OnOpenRescue(const char*, void* data) {
  auto* e = static_cast<QueueEvents*>(data);
  if (e->rescuePath.empty()) return -1;
  KvError err = nullptr;
  int fd = KvUtils_OpenWriteFile(e->rescuePath.c_str(), O_CREAT | O_EXCL | O_CLOEXEC, 0644, &err);
  if (err) KvError_Release(&err);
  return fd;
}

void OnRescued(const char*, const KvL1_RescueReport* report, void* data) {
  auto* e = static_cast<QueueEvents*>(data);
  EXPECT_GT(e->lost, 0) << "Lost comes first";
  e->rescued++;
  e->rescueName = report->rescueName;
  e->lostBytes = report->lostBytes;
  e->rescueErrno = report->writeErrno;
}

void OnWatch(int fd, int on, void* data) {
  auto* e = static_cast<QueueEvents*>(data);
  e->fd = fd;
  e->watching = on != 0;
  (on ? e->watchesOn : e->watchesOff)++;
}

void OnLost(int fd, int compressor, int writer, int stalled, const char*, void* data) {
  auto* e = static_cast<QueueEvents*>(data);
  // A pipe that never filled was never watched (a slow run, as under the thread
  // sanitizer, can lose the compressor before its queue backs up).
  if (e->watchesOn > 0) EXPECT_EQ(fd, e->fd);
  EXPECT_FALSE(e->watching) << "the watch ends before the pipe is given up";
  e->lost++;
  e->lostStalled = stalled;
  e->lostCompressor = compressor;
  e->lostWriter = writer;
}

class CompressorQueue : public Compression {
 protected:
  // The pair of OpenPair, compressed through command behind a queue.
  KvL3OutFile_struct* OpenQueued(Observed* observed, uint64_t limit, int64_t patienceUsecs,
                                 const char* command, const std::string& comp = "", const char* method = "x") {
    KvL3OutFile_struct* out = OpenPair(observed, -1, comp);
    KvL1_CompressorQueueHooks hooks = {OnWatch, OnLost, &events, OnOpenRescue, OnRescued};
    KvL1SetCompressorQueue(KvL3GetL1OutFile(out), limit, patienceUsecs, &hooks, &err);
    WriteHeader(out, &err);
    KvL3TurnOnCompression(out, 1, method, command, &err);
    return out;
  }
  // A queued file through cat whose lost compressor's data go to the rescue file "rescue";
  // *cat is cat's pid, or -1. The events start afresh.
  KvL3OutFile_struct* OpenRescuable(Observed* observed, uint64_t limit, int64_t patienceUsecs, pid_t* cat) {
    events = QueueEvents();
    events.rescuePath = dir / "rescue";
    KvL3OutFile_struct* out = OpenQueued(observed, limit, patienceUsecs, "cat");
    *cat = Command(out);
    return out;
  }
  // The command, once its starter runs it.
  pid_t Command(KvL3OutFile_struct* out) {
    pid_t starter = KvL3GetL1OutFile(out)->compressorPid;
    std::vector<pid_t> kids;
    EXPECT_TRUE(PollUntil([&] { return (kids = krel_test::ChildrenOf(starter)).size() == 1; }));
    return kids.empty() ? -1 : kids[0];  // check it before any kill(): -1 reaches everyone
  }
  // Seconds this thread ran or waited for a processor.
  static double ScheduledSeconds() {
    std::ifstream stat("/proc/thread-self/schedstat");
    double running = 0, queued = 0;
    stat >> running >> queued;
    return (running + queued) / 1e9;
  }
  // Frames of noise, `bytes` in all; the seconds the writer was blocked meanwhile. The
  // time it ran or waited for a processor does not count: a busy machine stretches it.
  double WriteNoise(KvL3OutFile_struct* out, size_t bytes) {
    double start = Now(), scheduled = ScheduledSeconds();
    std::string noise(65536, '\0');
    for (size_t done = 0; done < bytes; done += noise.size()) {
      for (char& ch : noise) ch = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
      KvL3StartFrame(out, 0x200, &err);
      KvL3_WriteByteBlock(KvL3GetL2OutFile(out), noise.data(), static_cast<uint32_t>(noise.size()), &err);
      KvL3EndFrame(out, &err);
    }
    KvL3Flush(out, &err);
    return (Now() - start) - (ScheduledSeconds() - scheduled);
  }
  // Writes what waits, as an event loop would, until done.
  bool Serve(const std::function<bool()>& done, double seconds = 10) {
    return PollUntil([&] {
      if (events.watching) KvL1_WriteQueuedCompressorData(events.fd);
      return done();
    }, seconds);
  }
  // The compressed file "comp" after its start frame, decompressed when gzipped: byte
  // for byte the plain copy's body.
  void ExpectThePlainBodyIn(bool gzipped, std::string path = "", const char* decompressor = "gzip") {
    std::string plain = ReadFile(dir / "plain"), comp = ReadFile(path.empty() ? dir / "comp" : path);
    size_t headerEnd = plain.find(std::string("\x02\0\0\0||||", 8)) + 8;
    size_t dataAt = headerEnd + 4 + 4 + 4 + 4;  // StartOfCompressedData "x"
    ASSERT_GT(comp.size(), dataAt);
    std::string body = comp.substr(dataAt);
    if (gzipped) {
      WriteFile(dir / "rest", body);
      ASSERT_EQ(krel_test::Run({decompressor, "-dc", dir / "rest"}, &body), 0);
      unlink((dir / "rest").c_str());
    }
    EXPECT_EQ(body.size(), plain.size() - headerEnd);
    EXPECT_TRUE(body.compare(0, std::string::npos, plain, headerEnd) == 0) << "byte for byte the plain copy";
  }
  // Closes the file and waits for it and its children (what still waits drains within
  // `seconds`); all went well.
  void CloseAndExpectAComplete(KvL3OutFile_struct* out, Observed& observed, std::string path = "",
                               double seconds = 10) {
    if (path.empty()) path = dir / "comp";
    KvL3WriteEndOfFile(out, &err);
    KvL3CloseOutput(out, KvL3_CloseFlag_WaitForChildren, &err);
    ASSERT_TRUE(Serve([&] { return KvUtils_FileExists(path.c_str()); }, seconds));
    ASSERT_TRUE(PollUntil([&] { return observed.compressorExit >= 0 && observed.writerExit >= 0; }));
    EXPECT_EQ(observed.compressorExit, 0);
    EXPECT_EQ(observed.writerExit, 0);
    EXPECT_EQ(observed.writeErrors, 0);
    EXPECT_EQ(events.lost, 0);
    EXPECT_EQ(events.watchesOn, events.watchesOff);
  }
  QueueEvents events;
  uint32_t seed = 4711;
};

bool Gone(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  return stat.empty() || stat.find(") Z") != std::string::npos;
}

#if defined(__SANITIZE_THREAD__)
// The thread sanitizer's shadow takes about four times the memory a process writes.
constexpr long kMemoryScale = 5;
#else
constexpr long kMemoryScale = 1;
#endif

// Kibibytes the process held at its peak.
long PeakKiB(pid_t pid) {
  std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
}

TEST_F(CompressorQueue, BytesAStoppedCompressorCannotTakeWaitInOrderAndCompleteTheFileAfterItsClose) {
  Observed observed;
  KvL3OutFile_struct* out = OpenQueued(&observed, 64u << 20, 2000000, "cat");
  pid_t cat = Command(out);
  ASSERT_GT(cat, 0);
  kill(cat, SIGSTOP);
  // Far more than the pipe holds: the writer goes on at once all the same.
  EXPECT_LT(WriteNoise(out, 4u << 20), 5.0);
  ASSERT_TRUE(events.watching);
  int64_t idle = -1;
  EXPECT_GT(KvL1_QueuedCompressorData(events.fd, &idle), 3u << 20);
  EXPECT_GE(idle, 0);
  WriteSampleBody(out, 100, &err);
  KvL3WriteEndOfFile(out, &err);
  double start = Now();
  KvL3CloseOutput(out, KvL3_CloseFlag_WaitForChildren, &err);
  EXPECT_LT(Now() - start, 0.9) << "no wait for children whose input is still queued";
  EXPECT_TRUE(KvUtils_FileExists((dir / "_comp").c_str()));
  EXPECT_FALSE(KvUtils_FileExists((dir / "comp").c_str())) << "the commit waits for the queue";

  kill(cat, SIGCONT);
  ASSERT_TRUE(Serve([&] { return KvUtils_FileExists((dir / "comp").c_str()); }));
  ASSERT_TRUE(PollUntil([&] { return observed.compressorExit >= 0 && observed.writerExit >= 0; }));
  EXPECT_EQ(observed.compressorExit, 0);
  EXPECT_EQ(observed.writerExit, 0);
  EXPECT_EQ(observed.writeErrors, 0);
  EXPECT_EQ(events.lost, 0);
  EXPECT_FALSE(events.watching);
  EXPECT_EQ(events.watchesOn, events.watchesOff);
  EXPECT_EQ(KvL1_QueuedCompressorData(events.fd, nullptr), 0u);
  // cat "compresses" to the same bytes: what follows its start frame is the plain copy's
  // body, every byte in order.
  std::string plain = ReadFile(dir / "plain");
  std::string comp = ReadFile(dir / "comp");
  size_t headerEnd = plain.find(std::string("\x02\0\0\0||||", 8)) + 8;
  size_t dataAt = headerEnd + 4 + 4 + 4 + 4;  // StartOfCompressedData "x"
  ASSERT_GT(comp.size(), dataAt);
  EXPECT_EQ(comp.size() - dataAt, plain.size() - headerEnd);
  EXPECT_TRUE(comp.compare(dataAt, std::string::npos, plain, headerEnd) == 0);
  unlink((dir / "writer-closed-failed-0").c_str());
}

TEST_F(CompressorQueue, BytesWrittenFromRoomsWaitInThemAndTheRoomsComeBackOnceTheyDrained) {
  Observed observed;
  KvL3OutFile_struct* out = OpenQueued(&observed, 64u << 20, 2000000, "cat");
  pid_t cat = Command(out);
  ASSERT_GT(cat, 0);
  kill(cat, SIGSTOP);
  // Images cut into rooms, as the proxy cuts them, each room given back at once and its
  // successor filled anew: a room the queue still holds must never be handed out again,
  // or the file would get the later image's bytes in place of the earlier one's.
  constexpr size_t kImage = 1u << 20;
  constexpr int kImages = 6;
  std::vector<const unsigned char*> rooms;
  for (int i = 0; i < kImages; ++i) {
    KvL1Room* room = KvL1Room_Take(kImage);
    ASSERT_TRUE(room);
    unsigned char* bytes = KvL1Room_Bytes(room);
    for (size_t k = 0; k < kImage; ++k) bytes[k] = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 24);
    KvL3StartFrame(out, 0x200, &err);
    KvL3_WriteByteBlock(KvL3GetL2OutFile(out), bytes, kImage, &err);
    KvL3EndFrame(out, &err);
    KvL1Room_Give(room);
    rooms.push_back(bytes);
  }
  KvL3Flush(out, &err);
  EXPECT_EQ(std::set<const unsigned char*>(rooms.begin(), rooms.end()).size(), rooms.size())
      << "a room the queue holds is not taken again";
  EXPECT_GT(KvL1_QueuedCompressorData(events.fd, nullptr), uint64_t(kImages - 2) * kImage);

  kill(cat, SIGCONT);
  ASSERT_TRUE(Serve([&] { return KvL1_QueuedCompressorData(events.fd, nullptr) == 0; }));
  // Drained, the rooms are free again: the next take reuses one instead of fresh memory.
  KvL1Room* again = KvL1Room_Take(kImage);
  ASSERT_TRUE(again);
  EXPECT_NE(std::find(rooms.begin(), rooms.end(), KvL1Room_Bytes(again)), rooms.end());
  // A forked child (the compressor, the file writer) starts without rooms: it does not
  // find the writer's, whose memory it does not get, and takes rooms of its own.
  pid_t child = fork();
  if (child == 0) {
    bool ok = KvL1_RoomHolding(KvL1Room_Bytes(again), 1) == nullptr && KvL1Room_HeldBytes() == 0;
    KvL1Room* own = KvL1Room_Take(kImage);
    if (own) memset(KvL1Room_Bytes(own), 1, kImage);
    _exit(ok && own ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = -1;
  EXPECT_TRUE(PollUntil([&] { return waitpid(child, &status, WNOHANG) == child; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  KvL1Room_Give(again);
  CloseAndExpectAComplete(out, observed);
  ExpectThePlainBodyIn(false);
}

TEST_F(CompressorQueue, ACompressorThatTakesNothingPastTheBoundStallsAndTheFileFails) {
  Observed observed;
  // Reads nothing at all, as a stopped compressor.
  KvL3OutFile_struct* out = OpenQueued(&observed, 1u << 20, 200000, "sleep 60");
  pid_t sleeper = Command(out);
  ASSERT_GT(sleeper, 0);
  KvL1OutFile_struct* l1 = KvL3GetL1OutFile(out);
  int starter = l1->compressorPid, writer = l1->fileWriterPid;
  EXPECT_LT(WriteNoise(out, 4u << 20), 5.0) << "the writer waits only for its patience";
  EXPECT_EQ(events.lost, 1);
  EXPECT_EQ(events.lostStalled, 1);
  EXPECT_EQ(events.lostCompressor, starter);
  EXPECT_EQ(events.lostWriter, writer);
  EXPECT_EQ(observed.writeErrors, 1);
  EXPECT_TRUE(KvL1OutFileHasFailed(l1));
  if (err) KvError_Release(&err);
  kill(sleeper, SIGKILL);  // what the writer's Lost does with the children
  KvL3CloseOutput(out, KvL3_CloseFlag_WaitForChildren, &err);
  if (err) KvError_Release(&err);
  ASSERT_TRUE(PollUntil([&] { return observed.compressorExit >= 0 && observed.writerExit >= 0; }));
  EXPECT_EQ(observed.writerExit, 28) << "compressor " << observed.compressorExit;
  EXPECT_TRUE(KvUtils_FileExists((dir / "_comp").c_str()));
  EXPECT_FALSE(KvUtils_FileExists((dir / "comp").c_str()));
  unlink((dir / "writer-closed-failed-1").c_str());
}

// A stalled compressor's open file goes on uncompressed in the rescue file the writer
// names, and does not fail. With the compressor stopped at once, the bytes it took are
// among the first ones kept for this: nothing is lost, the rescue file is the plain
// copy byte for byte. Stopped after it took more, the rescue file is the plain copy
// without one stretch of whole frames, exactly as long as the hook is told; it reads
// to its end.
TEST_F(CompressorQueue, AStalledCompressorsFileGoesOnUncompressedInARescueFile) {
  struct Case {
    const char* name;
    size_t takenBeforeTheStop;
  } cases[] = {{"stopped at once", 0}, {"stopped after 3 MiB", 3u << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Observed observed;
    pid_t cat = -1;
    KvL3OutFile_struct* out = OpenRescuable(&observed, 1u << 20, 200000, &cat);
    ASSERT_GT(cat, 0);
    KvL1OutFile_struct* l1 = KvL3GetL1OutFile(out);
    int pipe = KvUtils_GetFiledescriptorOfWriteStream(KvL1GetL0OutStream(l1), 1);
    if (c.takenBeforeTheStop > 0) {
      WriteNoise(out, c.takenBeforeTheStop);
      ASSERT_TRUE(Serve([&] { return KvL1_QueuedCompressorData(pipe, nullptr) == 0; }));
    }
    kill(cat, SIGSTOP);
    // Frames full of reserved words, then far more than the pipe and the queue hold.
    WriteSampleBody(out, 3000, &err);
    WriteNoise(out, 4u << 20);
    ASSERT_EQ(events.lost, 1);
    EXPECT_EQ(events.lostStalled, 1);
    ASSERT_EQ(events.rescued, 1);
    EXPECT_EQ(events.rescueName, dir / "rescue");
    EXPECT_FALSE(KvL1OutFileHasFailed(l1));
    EXPECT_EQ(KvL1_QueuedCompressorData(pipe, nullptr), 0u);
    WriteSampleBody(out, 100, &err);
    KvL3WriteEndOfFile(out, &err);
    KvL3CloseOutput(out, KvL3_CloseFlag_WaitForChildren, &err);
    EXPECT_EQ(observed.writeErrors, 0);
    kill(cat, SIGKILL);  // what the writer's Lost does with the children
    ASSERT_TRUE(PollUntil([&] { return observed.writerExit >= 0; }));
    EXPECT_TRUE(KvUtils_FileExists((dir / "_comp").c_str()));
    EXPECT_FALSE(KvUtils_FileExists((dir / "comp").c_str()));
    ASSERT_TRUE(KvUtils_FileExists((dir / "rescue").c_str())) << "completed under its final name";

    std::string plain = ReadFile(dir / "plain"), rescue = ReadFile(dir / "rescue");
    if (c.takenBeforeTheStop == 0) {
      EXPECT_EQ(events.lostBytes, 0u);
      EXPECT_TRUE(rescue == plain) << rescue.size() << " bytes vs " << plain.size();
    } else {
      EXPECT_GT(events.lostBytes, 0u);
      ASSERT_EQ(rescue.size() + events.lostBytes, plain.size());
      size_t at = 0;
      while (at < rescue.size() && rescue[at] == plain[at]) ++at;
      // The first byte that differs may lie past the join: the frames after the lost
      // stretch can begin as those of the stretch did. The join is the last frame end
      // at or before it from which the rest follows.
      size_t join = at;
      while (join >= 4 && !(plain.compare(join - 4, 4, "||||") == 0 &&
                            rescue.compare(join, std::string::npos, plain, join + events.lostBytes) == 0))
        --join;
      EXPECT_GE(join, 4u) << "the kept start ends with a frame and the rest follows from a frame boundary on";
    }
    // Frame by frame: the plain copy's frames without one run of them.
    std::vector<RawFrame> all = ReadBytesFrames(plain), kept = ReadBytesFrames(rescue);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back().type, uint32_t(KvL3FrameType_EndOfFile));
    ASSERT_LE(kept.size(), all.size());
    size_t same = 0;
    while (same < kept.size() && kept[same] == all[same]) ++same;
    EXPECT_TRUE(std::equal(kept.begin() + same, kept.end(), all.end() - (kept.size() - same)));
    EXPECT_EQ(kept.size() == all.size(), c.takenBeforeTheStop == 0);
    for (const char* name : {"_comp", "plain", "rescue", "writer-closed-failed-0", "writer-closed-failed-1"})
      unlink((dir / name).c_str());
  }
}

// A compressor slower than its writer (images arriving faster than it takes them) never
// holds the writer up: the writer is through with its frames while most of them still
// wait for the compressor, and the file is complete all the same, every byte in order.
// gzip compresses in parts, several at once, whose input waits in its starter rather than
// in the queue: a plain gzip deflated on the starter's threads, a gzip command with
// arguments in runs of it; the file is gzip that gunzip and the reader take, also where a
// later part's run ends before the first one's, and where the file writer stops reading
// for a while.
TEST_F(CompressorQueue, ACompressorSlowerThanItsWriterNeverHoldsItUpAndTheFileKeepsEveryByte) {
  // Takes its input a piece at a time, as a compressor busy with images does, and only a
  // trickle while the file "hold" exists, or (with the file "first-last") in the first
  // run until another run ended: however slowly a sanitized writer runs on a busy
  // machine, the compressor is behind it, yet never stands.
  const std::string slow = dir / "slow";
  mkdir(slow.c_str(), 0700);
  const std::string script =
      "#!/usr/bin/python3\n"
      "import os, subprocess, sys, time\n"
      "d = '" + slow + "/'\n"
      "gzip = os.path.basename(sys.argv[0]) == 'gzip'\n"
      "p = subprocess.Popen(['/usr/bin/gzip'], stdin=subprocess.PIPE) if gzip else None\n"
      "out = p.stdin if gzip else sys.stdout.buffer\n"
      "first = False\n"
      "if os.path.exists(d + 'first-last'):\n"
      "    try:\n"
      "        os.close(os.open(d + 'first-run', os.O_CREAT | os.O_EXCL)); first = True\n"
      "    except FileExistsError:\n"
      "        pass\n"
      "def trickle():\n"
      "    return os.path.exists(d + 'hold') or (first and not os.path.exists(d + 'another-ended'))\n"
      "while True:\n"
      "    b = os.read(0, 1024 if trickle() else 65536)\n"
      "    if not b: break\n"
      "    out.write(b)\n"
      "    time.sleep(0.01)\n"
      "out.close()\n"
      "code = p.wait() if gzip else 0\n"
      "if first and os.path.exists(d + 'another-ended'): open(d + 'first-ended-last', 'w').close()\n"
      "if not first: open(d + 'another-ended', 'w').close()\n"
      "sys.exit(code)\n";
  for (const char* name : {"cat", "gzip"}) {
    WriteFile(slow + "/" + name, script);
    chmod((slow + "/" + name).c_str(), 0755);
  }
  struct Case {
    const char* name;
    std::string command;
    const char* mode;     // the script's mode file, or null
    bool stopWriter;      // the file writer reads nothing while the frames are written
    bool gzipped;
  } cases[] = {
      {"slow, queued", slow + "/cat", "hold", false, false},
      {"slow, in parts", slow + "/gzip -c", "hold", false, true},
      {"the first part ends last", slow + "/gzip -c", "first-last", false, true},
      {"the file writer stops for a while", "/usr/bin/gzip", nullptr, true, true},
      {"the file writer stops for a while, in runs", "/usr/bin/gzip -6", nullptr, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two parts at once need four processors (half of them compress).
    if (c.mode && std::string(c.mode) == "first-last" && sysconf(_SC_NPROCESSORS_ONLN) < 4) continue;
    Observed observed;
    events = QueueEvents();
    for (const char* name : {"hold", "first-last", "first-run", "another-ended", "first-ended-last"})
      unlink((slow + "/" + name).c_str());
    if (c.mode) WriteFile(slow + "/" + c.mode, "");
    KvL3OutFile_struct* out = OpenQueued(&observed, 1u << 20, 2000000, c.command.c_str());
    KvL1OutFile_struct* l1 = KvL3GetL1OutFile(out);
    int pipe = KvUtils_GetFiledescriptorOfWriteStream(KvL1GetL0OutStream(l1), 1);
    pid_t writer = l1->fileWriterPid;
    ASSERT_GT(writer, 0);
    if (c.stopWriter) kill(writer, SIGSTOP);
    WriteSampleBody(out, 300, &err);
    WriteNoise(out, 16u << 20);
    if (c.gzipped) {
      // The starter takes what waits as fast as it reads, which a busy machine can leave
      // a megabyte behind the writer: it only must not stand while the file writer does.
      EXPECT_TRUE(Serve([&] { return KvL1_QueuedCompressorData(pipe, nullptr) < 1u << 20; }))
          << "the starter took the frames: " << KvL1_QueuedCompressorData(pipe, nullptr) << " bytes wait";
      if (std::string(c.name) != "the first part ends last")
        EXPECT_LT(std::filesystem::file_size(dir / "_comp"), 8u << 20) << "the writer went on while the file was far behind";
    } else {
      EXPECT_GT(KvL1_QueuedCompressorData(pipe, nullptr), 8u << 20) << "the writer went on while the compressor was far behind";
    }
    unlink((slow + "/hold").c_str());
    if (c.stopWriter) kill(writer, SIGCONT);
    WriteSampleBody(out, 300, &err);
    CloseAndExpectAComplete(out, observed);
    if (c.mode && std::string(c.mode) == "first-last")
      EXPECT_TRUE(KvUtils_FileExists((slow + "/first-ended-last").c_str())) << "a later part's run ended first";
    ExpectThePlainBodyIn(c.gzipped);
    if (c.gzipped) {
      // Read back as the player reads it.
      KvL3InFile_struct* in = KvL3OpenInput(KvUtils_OpenReadStream((dir / "comp").c_str(), &err), "comp", &err);
      DecompressContext ctx{"/usr/bin/gunzip"};
      KvL3SetFileCallback(in, KvL3FrameType_StartOfCompressedData, OnStartOfCompressedData, &ctx, &err);
      std::vector<RawFrame> got = ReadAllFrames(in), expected = ReadFileFrames(dir / "plain");
      KvL3CloseInput(in, &err);
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got.back().type, uint32_t(KvL3FrameType_EndOfFile));
      EXPECT_TRUE(got == expected);
    }
    for (const char* name : {"comp", "plain", "writer-closed-failed-0"}) unlink((dir / name).c_str());
  }
}

// A plain gzip, or a zstd with only a level and -c/-q (the default), is not run at all:
// the starter compresses the parts on threads of its own, and the file is gzip or zstd
// all the same, every byte in order, one checked zstd frame a part, which the zstd
// program reads as one stream.
TEST_F(CompressorQueue, APlainGzipOrZstdIsCompressedOnTheStartersThreadsWithoutARunOfIt) {
  struct Case {
    const char* command;
    const char* thread;
    const char* decompressor;
  } cases[] = {{"/usr/bin/gzip", "krel-deflate", "gzip"},
               {"/usr/bin/zstd -1", "krel-zstd", "zstd"},
               {"zstd -q -3 -c", "krel-zstd", "zstd"},
               {"/usr/bin/zstd", "krel-zstd", "zstd"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Observed observed;
    events = QueueEvents();
    KvL3OutFile_struct* out = OpenQueued(&observed, 1u << 20, 2000000, c.command);
    pid_t starter = KvL3GetL1OutFile(out)->compressorPid;
    ASSERT_GT(starter, 0);
    WriteSampleBody(out, 300, &err);
    WriteNoise(out, 20u << 20);
    KvL3Flush(out, &err);
    bool threads = false, runs = false;
    ASSERT_TRUE(PollUntil([&] {
      threads = krel_test::HasThreadNamed(starter, c.thread);
      runs = runs || !krel_test::ChildrenOf(starter).empty();
      return threads;
    }));
    WriteSampleBody(out, 300, &err);
    runs = runs || !krel_test::ChildrenOf(starter).empty();
    EXPECT_FALSE(runs) << "no program compresses";
    CloseAndExpectAComplete(out, observed);
    ExpectThePlainBodyIn(true, "", c.decompressor);
    if (std::string(c.decompressor) == "zstd") {
      // Several frames (20 MiB in parts of at most 8 MiB), each with its checksum.
      std::string comp = ReadFile(dir / "comp"), plain = ReadFile(dir / "plain");
      size_t dataAt = plain.find(std::string("\x02\0\0\0||||", 8)) + 8 + 16;
      WriteFile(dir / "rest", comp.substr(dataAt));
      std::string list;
      EXPECT_EQ(krel_test::Run({"zstd", "-lv", dir / "rest"}, &list), 0) << list;
      EXPECT_NE(list.find("# Zstandard Frames: "), std::string::npos) << list;
      EXPECT_EQ(list.find("# Zstandard Frames: 1\n"), std::string::npos) << list;
      EXPECT_NE(list.find("Check: XXH64"), std::string::npos) << list;
      unlink((dir / "rest").c_str());
    }
    for (const char* name : {"comp", "plain", "writer-closed-failed-0"}) unlink((dir / name).c_str());
  }
}

std::atomic<int> gForks{0};
void CountFork() { ++gForks; }

// A writer that asks for it has a plain gzip or a zstd with only a level compressed on
// threads of its own: nothing is forked, no program runs, and the file holds, byte for
// byte, what the starter's threads make of the same input. The file gets its final name
// once its threads wrote it out, and its slot's close callbacks come then, once.
TEST_F(CompressorQueue, ABuiltInCompressorRunsOnTheWritersThreadsWithoutAForkAndWritesTheStartersBytes) {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(CountFork, nullptr, nullptr); });
  // Parts cut by their size alone: a part cut for its age (on a slow machine, under a
  // sanitizer) would end where the input happened to be then, in either way.
  struct SizeOnly {
    int64_t was = KvL1SetPartAge(0);
    ~SizeOnly() { KvL1SetPartAge(was); }
  } sizeOnly;
  struct Case {
    const char* command;
    const char* decompressor;
  } cases[] = {{"/usr/bin/gzip", "gzip"}, {"zstd -1", "zstd"}, {"/usr/bin/zstd -q -3 -c", "zstd"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::string starters;
    for (bool here : {false, true}) {
      SCOPED_TRACE(here ? "here" : "in the starter");
      Observed observed;
      events = QueueEvents();
      seed = 4711;
      KvL3OutFile_struct* out = OpenPair(&observed);
      KvL1OutFile_struct* l1 = KvL3GetL1OutFile(out);
      KvL1_CompressorQueueHooks hooks = {OnWatch, OnLost, &events, OnOpenRescue, OnRescued};
      KvL1SetCompressorQueue(l1, 64u << 20, 2000000, &hooks, &err);
      KvL1CompressInThisProcess(l1, here ? 1 : 0);
      WriteHeader(out, &err);
      const int forks = gForks;
      KvL3TurnOnCompression(out, 1, "x", c.command, &err);
      // Two full parts and the rest, each a gzip member or a zstd frame of its own.
      WriteSampleBody(out, 300, &err);
      WriteNoise(out, 18u << 20);
      WriteSampleBody(out, 300, &err);
      if (!here) {
        EXPECT_GT(l1->compressorPid, 0);
        CloseAndExpectAComplete(out, observed);
        starters = ReadFile(dir / "comp");
      } else {
        EXPECT_EQ(l1->compressorPid, -1);
        EXPECT_EQ(l1->fileWriterPid, -1);
        EXPECT_FALSE(KvUtils_FileExists((dir / "comp").c_str()));
        KvL3WriteEndOfFile(out, &err);
        KvL3CloseOutput(out, KvL3_CloseFlag_WaitForChildren, &err);
        ASSERT_TRUE(Serve([&] { return KvUtils_FileExists((dir / "comp").c_str()); }));
        EXPECT_EQ(gForks, forks) << "nothing forked";
        EXPECT_EQ(observed.closes, std::vector<std::string>{"slot 1 kind 3 failed 0"});
        EXPECT_EQ(observed.writeErrors, 0);
        EXPECT_EQ(events.lost, 0);
        EXPECT_EQ(events.watchesOn, events.watchesOff);
        EXPECT_FALSE(KvUtils_FileExists((dir / "_comp").c_str()));
        EXPECT_TRUE(ReadFile(dir / "comp") == starters) << "byte for byte the starter's file";
      }
      ExpectThePlainBodyIn(true, "", c.decompressor);
      for (const char* name : {"comp", "plain", "writer-closed-failed-0"}) unlink((dir / name).c_str());
    }
  }
}

// Faster than its threads, the writer goes on all the same: what they cannot take yet
// waits in the queue (and its spill file), the gate tells when they take again, and a
// file closed while bytes wait is complete once they are all written out.
TEST_F(CompressorQueue, AFileCompressedHereBehindItsBoundNeverHoldsUpItsWriterAndEndsWhole) {
  Observed observed;
  KvL3OutFile_struct* out = OpenPair(&observed);
  KvL1OutFile_struct* l1 = KvL3GetL1OutFile(out);
  KvL1_CompressorQueueHooks hooks = {OnWatch, OnLost, &events, OnOpenRescue, OnRescued};
  KvL1SetCompressorQueue(l1, 1u << 20, 2000000, &hooks, &err);
  KvL1CompressInThisProcess(l1, 1);
  WriteHeader(out, &err);
  KvL3TurnOnCompression(out, 1, "x", "/usr/bin/gzip", &err);
  // The same noise again and again, written far faster than it deflates: of 64 MiB the
  // threads take three parts at first, the rest waits.
  std::string noise(1u << 20, '\0');
  for (char& ch : noise) ch = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  const double start = Now();
  for (int i = 0; i < 64; ++i) {
    KvL3StartFrame(out, 0x200, &err);
    KvL3_WriteByteBlock(KvL3GetL2OutFile(out), noise.data(), static_cast<uint32_t>(noise.size()), &err);
    KvL3EndFrame(out, &err);
  }
  KvL3Flush(out, &err);
  EXPECT_LT(Now() - start, 5.0);
  EXPECT_TRUE(events.watching) << "bytes wait for the threads";
  int64_t idle = -1;
  EXPECT_GT(KvL1_QueuedCompressorData(events.fd, &idle), 0u);
  WriteSampleBody(out, 300, &err);
  KvL3WriteEndOfFile(out, &err);
  KvL3CloseOutput(out, KvL3_CloseFlag_WaitForChildren, &err);
  EXPECT_FALSE(KvUtils_FileExists((dir / "comp").c_str()));
  ASSERT_TRUE(Serve([&] { return KvUtils_FileExists((dir / "comp").c_str()); }, 60));
  EXPECT_EQ(observed.closes, std::vector<std::string>{"slot 1 kind 3 failed 0"});
  EXPECT_EQ(events.lost, 0);
  EXPECT_FALSE(events.watching);
  EXPECT_EQ(events.watchesOn, events.watchesOff);
  ExpectThePlainBodyIn(true);
}

// Threads that cannot write the file lose it as a broken pipe loses a compressor: the
// file never gets its final name, and what the threads had not written out goes on
// uncompressed in the rescue file, from its next frame boundary on, to the file's end.
TEST_F(CompressorQueue, AFileCompressedHereOnAFullDiskIsRescuedAndKeepsItsInProgressName) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a small tmpfs";
  const std::string small = dir / "small";
  krel_test::SmallFilesystem fs(small, "1m");
  if (!fs.mounted()) GTEST_SKIP() << "no tmpfs here";
  Observed observed;
  events.rescuePath = dir / "rescue";
  KvL3OutFile_struct* out = OpenPair(&observed, -1, small + "/comp");
  KvL1OutFile_struct* l1 = KvL3GetL1OutFile(out);
  KvL1_CompressorQueueHooks hooks = {OnWatch, OnLost, &events, OnOpenRescue, OnRescued};
  KvL1SetCompressorQueue(l1, 1u << 20, 2000000, &hooks, &err);
  KvL1CompressInThisProcess(l1, 1);
  WriteHeader(out, &err);
  KvL3TurnOnCompression(out, 1, "x", "zstd -1", &err);
  EXPECT_EQ(l1->compressorPid, -1);
  // Noise does not compress: the first part's output does not fit.
  ASSERT_TRUE(PollUntil([&] {
    WriteNoise(out, 1u << 20);
    if (events.watching) KvL1_WriteQueuedCompressorData(events.fd);
    return events.lost > 0;
  }, 30));
  EXPECT_EQ(events.lostStalled, 0);
  EXPECT_EQ(events.lostCompressor, -1);
  WriteSampleBody(out, 100, &err);
  KvL3WriteEndOfFile(out, &err);
  EXPECT_FALSE(KvL1OutFileHasFailed(l1)) << "it goes on in the rescue file";
  KvL3CloseOutput(out, KvL3_CloseFlag_WaitForChildren, &err);
  ASSERT_EQ(events.rescued, 1);
  EXPECT_EQ(events.rescueErrno, 0);
  EXPECT_EQ(observed.writeErrors, 0);
  EXPECT_TRUE(KvUtils_FileExists((small + "/_comp").c_str()));
  EXPECT_FALSE(KvUtils_FileExists((small + "/comp").c_str()));
  std::string plain = ReadFile(dir / "plain"), rescue = ReadFile(dir / "rescue");
  EXPECT_GT(events.lostBytes, 0u);
  EXPECT_EQ(rescue.size() + events.lostBytes, plain.size());
  std::vector<RawFrame> kept = ReadBytesFrames(rescue);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back().type, uint32_t(KvL3FrameType_EndOfFile));
  if (err) KvError_Release(&err);
}

// A gzip command with arguments compresses in parts, each part by its own run of it. A
// run that is stopped is found once
// it takes and gives nothing for the stall time while it has work, and a run that is
// killed once its output ends: either is killed and its part runs again from its start.
// Nothing is lost, the writer hears of nothing, the file is complete. So also where the
// runs take their input slowly, as on a busy machine: a part's run then takes longer than
// the writer's patience, and the starter, at its bound while the writer goes on, must
// take the writer's bytes at the pace its runs take theirs.
TEST_F(CompressorQueue, APartWhoseRunIsStoppedOrKilledRunsAgainAndTheFileKeepsEveryByte) {
  // gzip (by its name, so that the starter runs it in parts) taking 64 KiB at a time,
  // 20 ms apart: a part's run takes seconds.
  const std::string slow = dir / "slow";
  mkdir(slow.c_str(), 0700);
  WriteFile(slow + "/gzip",
            "#!/usr/bin/python3\n"
            "import os, subprocess, sys, time\n"
            "p = subprocess.Popen(['/usr/bin/gzip'] + sys.argv[1:], stdin=subprocess.PIPE)\n"
            "while True:\n"
            "    b = os.read(0, 65536)\n"
            "    if not b: break\n"
            "    p.stdin.write(b)\n"
            "    time.sleep(0.02)\n"
            "p.stdin.close()\n"
            "sys.exit(p.wait())\n");
  chmod((slow + "/gzip").c_str(), 0755);
  struct Case {
    const char* name;
    int signal;
    std::string command;
  } cases[] = {{"stopped", SIGSTOP, "/usr/bin/gzip -6"},
               {"killed", SIGKILL, "/usr/bin/gzip -6"},
               {"stopped, slow runs", SIGSTOP, slow + "/gzip -6"},
               {"killed, slow runs", SIGKILL, slow + "/gzip -6"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Observed observed;
    events = QueueEvents();
    KvL3OutFile_struct* out = OpenQueued(&observed, 1u << 20, 1000000, c.command.c_str());
    pid_t starter = KvL3GetL1OutFile(out)->compressorPid;
    WriteSampleBody(out, 300, &err);
    KvL3Flush(out, &err);
    // The first part takes the input: its run is the only one. It is signalled once it
    // runs gzip: a run is spawned with vfork's semantics, and one stopped before its exec
    // would hold the starter inside the spawn.
    std::vector<pid_t> runs;
    ASSERT_TRUE(PollUntil([&] {
      return (runs = krel_test::ChildrenOf(starter)).size() == 1 &&
             ReadFile("/proc/" + std::to_string(runs[0]) + "/comm") == "gzip\n";
    }));
    pid_t first = runs[0];
    ASSERT_GT(first, 0);
    kill(first, c.signal);
    WriteNoise(out, 20u << 20);
    ASSERT_TRUE(Serve([&] { return Gone(first); }));
    // The recording goes on while the part runs again, and waits for the starter at its
    // bound: all the noise is more than the starter and the queue hold.
    WriteNoise(out, 8u << 20);
    WriteSampleBody(out, 300, &err);
    // The slow runs drain what the starter and the queue still hold at their pace.
    CloseAndExpectAComplete(out, observed, "", 30);
    ExpectThePlainBodyIn(true);
    for (const char* name : {"comp", "plain", "writer-closed-failed-0"}) unlink((dir / name).c_str());
  }
}

// A file writer that stops reading holds up none of the parts, and the starter holds no
// more than its bound meanwhile however much it is given: it stops taking input, and the
// writer loses the compressor after its patience as it would any stalled one. So with
// parts deflated on the starter's threads, and with parts in runs of a gzip command.
TEST_F(CompressorQueue, AFileWriterThatStopsReadingLeavesTheStarterWithinItsBound) {
  for (const char* command : {"/usr/bin/gzip", "/usr/bin/gzip -6"}) {
    SCOPED_TRACE(command);
    Observed observed;
    events = QueueEvents();
    KvL3OutFile_struct* out = OpenQueued(&observed, 1u << 20, 1000000, command);
    KvL1OutFile_struct* l1 = KvL3GetL1OutFile(out);
    pid_t starter = l1->compressorPid, writer = l1->fileWriterPid;
    ASSERT_GT(starter, 0);
    ASSERT_GT(writer, 0);
    long before = PeakKiB(starter);
    kill(writer, SIGSTOP);
    ASSERT_TRUE(PollUntil([&] {
      WriteNoise(out, 4u << 20);
      return events.lost > 0;
    }, 60));
    EXPECT_EQ(events.lostStalled, 1);
    long grown = PeakKiB(starter) - before;
    // Its bound (56 MiB at four runs at once, 64 MiB at two threads) with its buffers.
    EXPECT_LT(grown, kMemoryScale * (64L << 10)) << "KiB the starter took on";
    EXPECT_GT(grown, 8L << 10) << "it took input while it had room";
    kill(starter, SIGKILL);
    kill(writer, SIGKILL);
    if (err) KvError_Release(&err);
    KvL3CloseOutput(out, KvL3_CloseFlag_WaitForChildren, &err);
    if (err) KvError_Release(&err);
    // Reaped, not only ended: their exit callbacks tell this row's `observed`, which
    // is gone after it.
    auto reaped = [](pid_t pid) { return ReadFile("/proc/" + std::to_string(pid) + "/stat").empty(); };
    ASSERT_TRUE(PollUntil([&] { return reaped(starter) && reaped(writer); }));
    for (const char* name : {"_comp", "_plain", "plain", "writer-closed-failed-1"}) unlink((dir / name).c_str());
  }
}

// Bytes of the unnamed spill file in dir that this process holds open, -1 when none.
off_t SpillBytesIn(const std::string& dir) {
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (ec || target.rfind(dir + "/#", 0) != 0) continue;
    struct stat st;
    if (stat(e.path().c_str(), &st) == 0) return static_cast<off_t>(st.st_blocks) * 512;
  }
  return -1;
}

// A compressor far behind its writer on a small disk: the spill file takes at most half
// the room of its file system, so that the files of the recording find theirs, and what
// went to the compressor goes back to the file system as the spill drains, not once it
// is empty. The file is complete all the same.
TEST_F(CompressorQueue, ASpillFileTakesHalfItsDisksRoomAtMostAndShrinksAsItDrains) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a small tmpfs";
  const std::string small = dir / "small";
  krel_test::SmallFilesystem fs(small, "64m");
  if (!fs.mounted()) GTEST_SKIP() << "no tmpfs here";
  // Takes under 1 MB/s while the file "hold" exists, far less than even a sanitized
  // writer on a busy machine gives, then about 6 MB/s.
  const std::string slowCat = dir / "slowcat", hold = dir / "hold";
  WriteFile(hold, "");
  WriteFile(slowCat,
            "#!/usr/bin/python3\n"
            "import os, sys, time\n"
            "while True:\n"
            "    b = os.read(0, 8192 if os.path.exists('" + hold + "') else 65536)\n"
            "    if not b: break\n"
            "    sys.stdout.buffer.write(b)\n"
            "    time.sleep(0.01)\n");
  chmod(slowCat.c_str(), 0755);
  Observed observed;
  KvL3OutFile_struct* out = OpenQueued(&observed, 1u << 20, 2000000, slowCat.c_str(), small + "/comp");
  int pipe = KvUtils_GetFiledescriptorOfWriteStream(KvL1GetL0OutStream(KvL3GetL1OutFile(out)), 1);
  std::atomic<bool> done{false};
  std::atomic<off_t> peak{0};
  std::thread sampler([&] {
    while (!done) {
      off_t now = SpillBytesIn(small);
      if (now > peak) peak = now;
      usleep(2000);
    }
  });
  // An assertion that ends the test early still ends the sampler first.
  struct Joined {
    std::atomic<bool>& done;
    std::thread& thread;
    ~Joined() {
      done = true;
      if (thread.joinable()) thread.join();
    }
  } joined{done, sampler};
  WriteSampleBody(out, 300, &err);
  // More than the memory and half the disk hold: the last megabytes go at the
  // compressor's pace.
  WriteNoise(out, 36u << 20);
  uint64_t waited = KvL1_QueuedCompressorData(pipe, nullptr);
  off_t spilled = SpillBytesIn(small);
  ASSERT_GT(waited, 8u << 20) << "the compressor is far behind";
  ASSERT_GT(spilled, 4 << 20);
  unlink(hold.c_str());
  ASSERT_TRUE(Serve([&] { return KvL1_QueuedCompressorData(pipe, nullptr) < waited / 2; }));
  EXPECT_LT(SpillBytesIn(small), spilled * 3 / 4) << "half drained, the spill file gave back its room";
  done = true;
  sampler.join();
  EXPECT_GT(peak.load(), 8 << 20);
  EXPECT_LE(peak.load(), 32 << 20) << "half of the small disk";
  WriteSampleBody(out, 300, &err);
  CloseAndExpectAComplete(out, observed, small + "/comp");
  ExpectThePlainBodyIn(false, small + "/comp");
  unlink((dir / "writer-closed-failed-0").c_str());
}

// A compressor that dies after it took every byte handed to it leaves nothing queued:
// the rescue goes on from the first frame boundary among the bytes written after, and
// the figure the writer is told counts every byte left out up to there (the rescue file
// is the plain copy less exactly that many bytes).
TEST_F(CompressorQueue, ADeadCompressorsFileGoesOnFromTheNextBoundaryAndCountsAllItLeftOut) {
  Observed observed;
  events.rescuePath = dir / "rescue";
  KvL3OutFile_struct* out = OpenQueued(&observed, 1u << 20, 2000000, "cat");
  pid_t cat = Command(out);
  ASSERT_GT(cat, 0);
  KvL1OutFile_struct* l1 = KvL3GetL1OutFile(out);
  int pipe = KvUtils_GetFiledescriptorOfWriteStream(KvL1GetL0OutStream(l1), 1);
  WriteNoise(out, 3u << 20);
  ASSERT_TRUE(Serve([&] { return KvL1_QueuedCompressorData(pipe, nullptr) == 0; }));
  kill(cat, SIGKILL);
  ASSERT_TRUE(PollUntil([&] { return kill(cat, 0) != 0 || krel_test::ReadFile("/proc/" + std::to_string(cat) + "/stat").find(") Z") != std::string::npos; }));
  ASSERT_TRUE(PollUntil([&] {
    WriteSampleBody(out, 10, &err);
    KvL3Flush(out, &err);
    return events.lost > 0;
  }));
  EXPECT_EQ(events.lostStalled, 0);
  WriteNoise(out, 1u << 20);
  WriteSampleBody(out, 100, &err);
  KvL3WriteEndOfFile(out, &err);
  EXPECT_FALSE(KvL1OutFileHasFailed(l1)) << "it goes on in the rescue file";
  KvL3CloseOutput(out, KvL3_CloseFlag_WaitForChildren, &err);
  ASSERT_EQ(events.rescued, 1);
  EXPECT_EQ(events.rescueErrno, 0);
  EXPECT_EQ(observed.writeErrors, 0);
  ASSERT_TRUE(KvUtils_FileExists((dir / "rescue").c_str()));
  std::string plain = ReadFile(dir / "plain"), rescue = ReadFile(dir / "rescue");
  EXPECT_GT(events.lostBytes, 0u);
  EXPECT_EQ(rescue.size() + events.lostBytes, plain.size());
  std::vector<RawFrame> kept = ReadBytesFrames(rescue);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back().type, uint32_t(KvL3FrameType_EndOfFile));
  ASSERT_TRUE(PollUntil([&] { return observed.writerExit >= 0; }));
  if (err) KvError_Release(&err);
}

// A compressor whose output is not its method's data (a `cat`, a program writing garbage)
// could never be read back: its file writer finds it at the first bytes and ends, the
// writer gives the compressor up within a second and the file goes on uncompressed in
// its rescue file, every frame of it, and the failed file keeps its in-progress name. A
// compressor whose output is the method's data goes on.
TEST_F(CompressorQueue, ACompressorWritingOtherThanItsMethodsDataIsFoundAtOnceAndTheFileRescued) {
  const std::string garbage = dir / "garbage";
  WriteFile(garbage, "#!/bin/sh\nprintf 'no zstd here'\nexec cat >/dev/null\n");
  chmod(garbage.c_str(), 0755);
  // A command run once writes as it reads; one run in parts (a gzip or zstd command with
  // arguments) gives its output once a part ended, within its age.
  const double once = 1.0, inParts = 2.0 + 1.0;  // parts of at most 2 s
  struct Case {
    const char* name;
    std::string command;
    const char* method;
    bool given_up;
    double within;
  } cases[] = {{"cat", "cat", "zstd", true, once},
               {"garbage", garbage, "zstd", true, once},
               {"gzip's data for zstd", "gzip -c -1", "zstd", true, inParts},
               {"zstd's data for gzip", "zstd -c --no-progress", "gzip", true, inParts},
               {"zstd's data for zstd", "zstd -c --no-progress", "zstd", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Observed observed;
    events = QueueEvents();
    events.rescuePath = dir / "rescue";
    KvL3OutFile_struct* out = OpenQueued(&observed, 1u << 20, 2000000, c.command.c_str(), "", c.method);
    KvL1OutFile_struct* l1 = KvL3GetL1OutFile(out);
    WriteSampleBody(out, 300, &err);
    KvL3Flush(out, &err);
    const double start = Now();
    const bool lost = PollUntil([&] {
      WriteSampleBody(out, 1, &err);
      KvL3Flush(out, &err);
      return events.lost > 0;
    }, c.given_up ? 10 : 2);
    EXPECT_EQ(lost, c.given_up);
    if (c.given_up) {
      EXPECT_LT(Now() - start, c.within) << "found at its first bytes";
      ASSERT_TRUE(PollUntil([&] { return observed.writerExit >= 0; }));
      EXPECT_EQ(observed.writerExit, KvL1_FileWriterFormatErrorExitCode);
      EXPECT_FALSE(KvL1OutFileHasFailed(l1)) << "it goes on in the rescue file";
    }
    WriteSampleBody(out, 100, &err);
    KvL3WriteEndOfFile(out, &err);
    KvL3CloseOutput(out, KvL3_CloseFlag_WaitForChildren, &err);
    EXPECT_EQ(observed.writeErrors, 0);
    ASSERT_TRUE(PollUntil([&] { return observed.writerExit >= 0 && observed.compressorExit >= 0; }));
    if (c.given_up) {
      EXPECT_TRUE(KvUtils_FileExists((dir / "_comp").c_str()));
      EXPECT_FALSE(KvUtils_FileExists((dir / "comp").c_str()));
      ASSERT_EQ(events.rescued, 1);
      EXPECT_EQ(events.lostBytes, 0u);
      std::string plain = ReadFile(dir / "plain"), rescue = ReadFile(dir / "rescue");
      EXPECT_TRUE(rescue == plain) << rescue.size() << " bytes vs " << plain.size();
    } else {
      EXPECT_EQ(observed.writerExit, 0);
      EXPECT_EQ(events.lost, 0);
      std::string plain = ReadFile(dir / "plain"), comp = ReadFile(dir / "comp"), body;
      const size_t headerEnd = plain.find(std::string("\x02\0\0\0||||", 8)) + 8;
      const size_t zstdAt = comp.find("\x28\xb5\x2f\xfd", headerEnd);
      ASSERT_NE(zstdAt, std::string::npos);
      WriteFile(dir / "rest", comp.substr(zstdAt));
      ASSERT_EQ(krel_test::Run({"zstd", "-dc", dir / "rest"}, &body), 0);
      unlink((dir / "rest").c_str());
      EXPECT_TRUE(body.compare(0, std::string::npos, plain, headerEnd) == 0) << "byte for byte the plain copy";
    }
    for (const char* name : {"_comp", "comp", "plain", "rescue", "writer-closed-failed-0", "writer-closed-failed-1"})
      unlink((dir / name).c_str());
    if (err) KvError_Release(&err);
  }
}

// A rescue file on a full disk: it is cut after its last whole frame and still gets its
// final name (or is removed when no frame beyond the header went in), and the writer is
// told why it is short.
TEST_F(CompressorQueue, ARescueFileOnAFullDiskKeepsItsWholeFramesUnderItsFinalName) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a small tmpfs";
  const std::string small = dir / "small";
  krel_test::SmallFilesystem fs(small, "256k");
  if (!fs.mounted()) GTEST_SKIP() << "no tmpfs here";
  Observed observed;
  events.rescuePath = small + "/rescue";
  KvL3OutFile_struct* out = OpenQueued(&observed, 1u << 20, 200000, "cat");
  pid_t cat = Command(out);
  ASSERT_GT(cat, 0);
  kill(cat, SIGSTOP);
  WriteSampleBody(out, 3000, &err);
  WriteNoise(out, 4u << 20);
  ASSERT_EQ(events.lost, 1);
  ASSERT_GE(events.rescued, 1);
  EXPECT_EQ(events.rescueErrno, ENOSPC);
  if (err) KvError_Release(&err);
  KvL3CloseOutput(out, KvL3_CloseFlag_WaitForChildren, &err);
  if (err) KvError_Release(&err);
  kill(cat, SIGKILL);
  EXPECT_FALSE(KvUtils_FileExists((small + "/_rescue").c_str()));
  ASSERT_TRUE(KvUtils_FileExists((small + "/rescue").c_str()));
  EXPECT_EQ(events.rescueName, small + "/rescue");
  // The file failed with its rescue: its plain copy keeps the in-progress name too.
  std::string plain = ReadFile(dir / "_plain"), rescue = ReadFile(small + "/rescue");
  // The compressor took nothing: the rescue file is the start of the plain copy, up to
  // the end of a frame.
  ASSERT_GT(rescue.size(), 1000u);
  ASSERT_LT(rescue.size(), plain.size());
  EXPECT_TRUE(plain.compare(0, rescue.size(), rescue) == 0);
  EXPECT_EQ(rescue.substr(rescue.size() - 4), "||||") << "it ends with a whole frame";
  EXPECT_GT(ReadBytesFrames(rescue).size(), 10u);
  ASSERT_TRUE(PollUntil([&] { return observed.writerExit >= 0; }));
}

// A file closed while its stopped compressor's bytes still wait is whole in the queue:
// given up, it is completed in the rescue file, under its final name. Its plain header
// is the one this process wrote: whoever may write the directory can put a link (to a
// file of another header) in place of the file meanwhile, and the rescue must not take
// what it points to.
TEST_F(CompressorQueue, AClosedFilesQueueGivenUpIsCompletedInTheRescueFile) {
  for (bool planted : {false, true}) {
    SCOPED_TRACE(planted ? "a link planted in place of the file" : "the file as written");
    Observed observed;
    pid_t cat = -1;
    KvL3OutFile_struct* out = OpenRescuable(&observed, 64u << 20, 2000000, &cat);
    ASSERT_GT(cat, 0);
    kill(cat, SIGSTOP);
    std::string decoy;
    if (planted) {
      // The same frames with another first word: a header the rescue would take as well.
      decoy = ReadFile(dir / "_comp");
      ASSERT_GE(decoy.size(), 4u);
      decoy[0] = static_cast<char>(decoy[0] ^ 0x5a);
      WriteFile(dir / "decoy", decoy);
      ASSERT_EQ(rename((dir / "_comp").c_str(), (dir / "comp.moved").c_str()), 0);
      ASSERT_EQ(symlink((dir / "decoy").c_str(), (dir / "_comp").c_str()), 0);
    }
    WriteNoise(out, 1u << 20);
    WriteSampleBody(out, 100, &err);
    KvL3WriteEndOfFile(out, &err);
    KvL3CloseOutput(out, KvL3_CloseFlag_WaitForChildren, &err);
    ASSERT_TRUE(events.watching);
    KvL1_GiveUpCompressorPipe(events.fd);
    kill(cat, SIGKILL);
    EXPECT_EQ(events.lost, 1);
    EXPECT_EQ(events.rescued, 1);
    EXPECT_EQ(events.lostBytes, 0u);
    ASSERT_TRUE(KvUtils_FileExists((dir / "rescue").c_str()));
    EXPECT_TRUE(ReadFile(dir / "rescue") == ReadFile(dir / "plain")) << "the header of the file written";
    if (planted) EXPECT_TRUE(ReadFile(dir / "decoy") == decoy);
    ASSERT_TRUE(PollUntil([&] { return observed.writerExit >= 0; }));
    EXPECT_TRUE(KvUtils_FileExists((dir / "_comp").c_str()));
    for (const char* name : {"_comp", "comp.moved", "decoy", "plain", "rescue", "writer-closed-failed-0",
                             "writer-closed-failed-1"})
      unlink((dir / name).c_str());
  }
}

// After its file's close the queue of a stopped compressor is given up (by the writer's
// stall check) or meets a compressor that died: either way the file stays incomplete,
// and the writer hears of it, as its write-error callbacks are gone.
TEST_F(CompressorQueue, AClosedFilesQueueThatCannotReachItsCompressorLeavesTheFileIncomplete) {
  struct Case {
    const char* name;
    bool giveUp;  // else the compressor is killed
  } cases[] = {{"given up as stalled", true}, {"compressor killed", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Observed observed;
    events = QueueEvents();
    KvL3OutFile_struct* out = OpenQueued(&observed, 64u << 20, 2000000, "cat");
    pid_t cat = Command(out);
    ASSERT_GT(cat, 0);
    kill(cat, SIGSTOP);
    WriteNoise(out, 1u << 20);
    KvL3WriteEndOfFile(out, &err);
    KvL3CloseOutput(out, KvL3_CloseFlag_WaitForChildren, &err);
    ASSERT_TRUE(events.watching);
    int fd = events.fd;
    if (c.giveUp) {
      KvL1_GiveUpCompressorPipe(fd);
      kill(cat, SIGKILL);
    } else {
      kill(cat, SIGKILL);
      ASSERT_TRUE(Serve([&] { return events.lost > 0; }));
    }
    EXPECT_EQ(events.lost, 1);
    EXPECT_EQ(events.lostStalled, c.giveUp ? 1 : 0);
    EXPECT_EQ(KvL1_QueuedCompressorData(fd, nullptr), 0u);
    ASSERT_TRUE(PollUntil([&] { return observed.compressorExit >= 0 && observed.writerExit >= 0; }));
    EXPECT_EQ(observed.writerExit, 28);
    EXPECT_TRUE(KvUtils_FileExists((dir / "_comp").c_str()));
    EXPECT_FALSE(KvUtils_FileExists((dir / "comp").c_str()));
    unlink((dir / "_comp").c_str());
    unlink((dir / "plain").c_str());
    unlink((dir / "writer-closed-failed-1").c_str());
  }
}

}  // namespace

namespace {

// The signal lines of /proc/self/status as a run of the compressor command sees them,
// started from a thread that blocks SIGTERM and SIGUSR1 and a process that ignores
// SIGHUP and SIGPIPE (as the proxy's threads and its starter do).
std::string SignalStateOfARun() {
  std::string seen;
  std::thread starter([&seen] {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t pid = KvL1_SpawnCommandLine("grep ^Sig[BI][lg][kn] /proc/self/status", in, out[1]);
    close(in);
    close(out[1]);
    char buf[512];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) seen.append(buf, static_cast<size_t>(n));
    close(out[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
  });
  starter.join();
  return seen;
}

uint64_t MaskOf(const std::string& status, const std::string& field) {
  size_t at = status.find(field + ":");
  return at == std::string::npos ? ~0ull : std::stoull(status.substr(at + field.size() + 1), nullptr, 16);
}

}  // namespace

TEST(CompressorRun, StartsWithNoSignalBlockedAndOnlyTheStartersIgnoredSignalsIgnored) {
  struct sigaction ignore {}, oldHup {}, oldPipe {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignore, &oldHup);
  sigaction(SIGPIPE, &ignore, &oldPipe);
  std::string status = SignalStateOfARun();
  sigaction(SIGHUP, &oldHup, nullptr);
  sigaction(SIGPIPE, &oldPipe, nullptr);
  ASSERT_NE(status.find("SigBlk:"), std::string::npos) << status;
  EXPECT_EQ(MaskOf(status, "SigBlk"), 0u) << status;
  uint64_t ignored = MaskOf(status, "SigIgn");
  EXPECT_TRUE(ignored & (1ull << (SIGHUP - 1))) << status;
  EXPECT_FALSE(ignored & (1ull << (SIGPIPE - 1))) << status;
}
