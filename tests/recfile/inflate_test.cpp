// Gzip and zstd data decompressed in the reading process read as they read through a
// gunzip or zstd child: the same words, frames and end, for whole files, several members
// or frames, a member cut short, a damaged member, a wrong check value and junk after the
// last member; the reader learns of the damage exactly when the child fails; and a
// reader that stops early ends the decompressing thread.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "recfile/KvL1.h"
#include "tests/recfile/RecfileTestUtil.h"

using namespace recfile_test;
using krel_test::TempDir;
using krel_test::WriteFile;

namespace {

::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new ProcessSetup);

// Frames of every kind of word: plain runs long enough to span many read buffers (image
// data), escaped reserved words, and empty frames.
std::string FrameWords(int frames, unsigned seed) {
  std::mt19937 random(seed);
  std::string s;
  auto put = [&s](uint32_t w) { s.append(reinterpret_cast<const char*>(&w), 4); };
  for (int f = 0; f < frames; ++f) {
    const int length = f % 7 == 0 ? 0 : int(random() % 70000);
    for (int i = 0; i < length; ++i) {
      uint32_t w = i % 5000 < 2500 ? 0x00ffffffu : uint32_t(random());  // runs and noise
      if (w == KvL1_EscapeWord || w == KvL1_FrameEndWord || i % 9973 == 17) {
        put(KvL1_EscapeWord);
        w = i % 2 ? KvL1_FrameEndWord : KvL1_EscapeWord;
      }
      put(w);
    }
    put(KvL1_FrameEndWord);
  }
  return s;
}

// The uncompressed frame in front of the compressed data, as a file's header is.
std::string PlainFrame() {
  const uint32_t words[] = {5, KvL1_FrameEndWord};
  return std::string(reinterpret_cast<const char*>(words), sizeof words);
}

std::string Gzip(const TempDir& dir, const std::string& data) {
  WriteFile(dir / "raw", data);
  std::string gz;
  EXPECT_EQ(krel_test::Run({"/usr/bin/gzip", "-c", "-n", dir / "raw"}, &gz), 0);
  return gz;
}

std::string Zstd(const TempDir& dir, const std::string& data) {
  WriteFile(dir / "raw", data);
  std::string zst;
  EXPECT_EQ(krel_test::Run({"/usr/bin/zstd", "-q", "-c", "-1", dir / "raw"}, &zst), 0);
  return zst;
}

struct Read {
  std::string words;  // every word of every frame, frame ends written as a marker
  int frames = 0;
  KvL1InputEnd end = KvL1InputEnd_NotAtEnd;
  std::string failure;  // what the thread found (in process), or the child's failure
};

// Reads the file (one plain frame, then compressed data) to its end, decompressing the
// rest with `command`, in this process or not.
Read ReadAll(const std::string& path, bool inProcess, const char* command) {
  KvL1_InflateGzipInProcess(inProcess);
  Read r;
  KvError err = nullptr;
  KvL1InFile_struct* in = KvL1OpenInput(KvUtils_OpenReadStream(path.c_str(), &err), &err);
  EXPECT_EQ(KvL1NextFrame(in, &err), 1);
  KvL1TurnOnDecompression(in, command, &err);
  std::vector<uint32_t> buffer(4096);
  while (KvL1NextFrame(in, &err)) {
    ++r.frames;
    int got = 0;
    do {
      KvL1ReadData(in, buffer.data(), int(buffer.size()), &got, &err);
      r.words.append(reinterpret_cast<const char*>(buffer.data()), 4 * size_t(got));
    } while (got == int(buffer.size()));
    r.words += "|end|";
  }
  r.end = KvL1GetInputEnd(in);
  if (const char* failure = KvL1GetDecompressionFailure(in)) r.failure = failure;
  const int child = in->decompressorPid;
  EXPECT_EQ(child > 0, !inProcess) << command;
  KvL1CloseInput(in, &err);
  ExpectNoError(err);
  if (child > 0) {
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) r.failure = "the child failed: " + std::to_string(status);
  }
  KvL1_InflateGzipInProcess(0);
  return r;
}

// The inflating threads of this process, by the name they give themselves.
int Inflaters() {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    n += name == "krel-inflate";
  }
  return n;
}

// A copy of `data` with the byte `back` bytes before its end changed.
std::string ChangedFromEnd(std::string data, size_t back) {
  data[data.size() - back] ^= 0x5a;
  return data;
}

struct Case {
  const char* what;
  std::string rest;
  bool damaged;
};

// Reads each case through the child and in this process: the same words, frames and end,
// and the damage said by both or by neither.
void ExpectReadAlike(const TempDir& dir, const std::vector<Case>& cases, const char* command) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(command) + ": " + c.what);
    const std::string path = dir / "rec";
    WriteFile(path, PlainFrame() + c.rest);
    const Read child = ReadAll(path, false, command);
    const Read inProcess = ReadAll(path, true, command);
    EXPECT_EQ(inProcess.frames, child.frames);
    EXPECT_TRUE(inProcess.words == child.words) << "the words differ";
    EXPECT_EQ(inProcess.end, child.end);
    EXPECT_EQ(!child.failure.empty(), c.damaged) << child.failure;
    EXPECT_EQ(!inProcess.failure.empty(), c.damaged) << inProcess.failure;
  }
}

TEST(Inflate, InProcessReadsWhatGunzipHandsOn) {
  TempDir dir;
  const std::string a = FrameWords(40, 1), b = FrameWords(25, 2);
  const std::string ga = Gzip(dir, a), gb = Gzip(dir, b);
  std::string damaged = ga;
  damaged[damaged.size() / 2] ^= 0x5a;
  ExpectReadAlike(dir, {
      {"one member", ga, false},
      {"two members, as a recording compressed in parts", ga + gb, false},
      {"a member cut short", ga.substr(0, ga.size() * 2 / 3), true},
      {"a member cut inside its header", ga + gb.substr(0, 5), true},
      {"a damaged member", damaged, true},
      {"the last member's CRC changed", ga + ChangedFromEnd(gb, 6), true},
      {"the last member's length changed", ga + ChangedFromEnd(gb, 2), true},
      {"junk after the last member", ga + "not gzip at all", true},
      {"nothing compressed", "", true},
      {"a member larger than the in-process buffers, as one gzip over a whole file makes",
       Gzip(dir, std::string(72u << 20, '\x11') + a), false},
  }, "/bin/gunzip");
  // Both agree on all of it, not on nothing: the words of both members (less their
  // escape words) come out.
  WriteFile(dir / "rec", PlainFrame() + ga + gb);
  const Read both = ReadAll(dir / "rec", true, "/usr/bin/gunzip");
  EXPECT_GT(both.words.size(), (a.size() + b.size()) * 9 / 10);
  EXPECT_EQ(both.end, KvL1InputEnd_Clean);
  EXPECT_EQ(both.failure, "");
}

TEST(Inflate, InProcessReadsWhatZstdHandsOn) {
  TempDir dir;
  const std::string a = FrameWords(40, 4), b = FrameWords(25, 5);
  const std::string za = Zstd(dir, a), zb = Zstd(dir, b);
  ExpectReadAlike(dir, {
      {"one frame", za, false},
      {"two frames, as a recording compressed in parts", za + zb, false},
      {"a frame cut short", za.substr(0, za.size() * 2 / 3), true},
      {"a frame cut inside its header", za + zb.substr(0, 3), true},
      {"a byte changed inside a frame", ChangedFromEnd(za, za.size() / 2), true},
      {"the last frame's checksum changed", za + ChangedFromEnd(zb, 1), true},
      {"junk after the last frame", za + "not zstd at all", true},
      {"nothing compressed", "", true},
      {"a frame larger than any buffer", Zstd(dir, std::string(72u << 20, '\x11') + a), false},
  }, "/usr/bin/zstd -d");
  WriteFile(dir / "rec", PlainFrame() + za + zb);
  const Read both = ReadAll(dir / "rec", true, "zstd -dcq");
  EXPECT_GT(both.words.size(), (a.size() + b.size()) * 9 / 10);
  EXPECT_EQ(both.end, KvL1InputEnd_Clean);
  EXPECT_EQ(both.failure, "");
}

// A frame that inflates to 512 MiB of zeros (a zip bomb in small): read to its end, the
// thread's memory stays within its buffers, and the data come whole. The sanitizers'
// shadow memory grows with what is touched: there the bomb is smaller and only the data
// are checked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMeasuresMemory = false;
constexpr unsigned kBombMiB = 64;
#else
constexpr bool kMeasuresMemory = true;
constexpr unsigned kBombMiB = 512;
#endif

TEST(Inflate, ABombIsReadWithBoundedMemory) {
  TempDir dir;
  for (const char* command : {"/bin/gunzip", "zstd -d"}) {
    SCOPED_TRACE(command);
    const std::string packed = dir / "packed";
    const bool gzip = std::string(command) == "/bin/gunzip";
    const std::string make = "head -c " + std::to_string(kBombMiB << 20) + " /dev/zero | " +
                             (gzip ? "gzip -1 -c" : "zstd -q -1 -c") + " > " + packed;
    ASSERT_EQ(krel_test::Run({"/bin/sh", "-c", make}), 0);
    WriteFile(dir / "rec", PlainFrame() + krel_test::ReadFile(packed));
    KvL1_InflateGzipInProcess(1);
    KvError err = nullptr;
    KvL1InFile_struct* in = KvL1OpenInput(KvUtils_OpenReadStream((dir / "rec").c_str(), &err), &err);
    ASSERT_EQ(KvL1NextFrame(in, &err), 1);
    KvL1TurnOnDecompression(in, command, &err);
    std::vector<uint32_t> buffer(1 << 16);
    uint64_t words = 0;
    ASSERT_EQ(KvL1NextFrame(in, &err), 1);
    for (int got = int(buffer.size()); got == int(buffer.size());) {
      KvL1ReadData(in, buffer.data(), int(buffer.size()), &got, &err);
      words += uint64_t(got);
    }
    EXPECT_EQ(words, (kBombMiB << 20) / 4);
    EXPECT_EQ(KvL1GetInputEnd(in), KvL1InputEnd_InsideFrame);
    EXPECT_EQ(KvL1GetDecompressionFailure(in), nullptr);
    KvL1CloseInput(in, &err);
    KvL1_InflateGzipInProcess(0);
    if (!kMeasuresMemory) continue;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) EXPECT_LT(std::atol(line.c_str() + 6), 256L * 1024) << line;
  }
}

TEST(Inflate, OnlyAPlainGunzipIsInflatedInProcess) {
  KvL1_InflateGzipInProcess(1);
  for (const char* command : {"/bin/gunzip", "/usr/bin/gunzip", "gunzip"})
    EXPECT_EQ(KvL1_InflatesInProcess(command), 1) << command;
  for (const char* command : {"/usr/bin/zstd -d", "zstd -dcq", "/bin/unzstd", "zstdcat", "zstd --decompress"})
    EXPECT_EQ(KvL1_InflatesInProcess(command), 1) << command;
  for (const char* command : {"/usr/bin/gzip -dc", "/bin/gunzip -v", "xz -d", "/usr/bin/mygunzip", "", "zstd",
                              "zstd -c", "zstd -d --memory=2GB", "zstd -d -D dict", "zstd -d file.zst", "myzstd -d"})
    EXPECT_EQ(KvL1_InflatesInProcess(command), 0) << command;
  KvL1_InflateGzipInProcess(0);
  EXPECT_EQ(KvL1_InflatesInProcess("/bin/gunzip"), 0) << "off unless a program asks for it";
}

TEST(Inflate, AReaderThatStopsEarlyEndsTheThread) {
  TempDir dir;
  const std::string path = dir / "rec";
  WriteFile(path, PlainFrame() + Gzip(dir, FrameWords(200, 3)));
  KvL1_InflateGzipInProcess(1);
  KvError err = nullptr;
  KvL1InFile_struct* in = KvL1OpenInput(KvUtils_OpenReadStream(path.c_str(), &err), &err);
  ASSERT_EQ(KvL1NextFrame(in, &err), 1);
  KvL1TurnOnDecompression(in, "/bin/gunzip", &err);
  // Words of the first compressed frame: the inflater has begun.
  uint32_t words[16];
  int got = 0;
  while (got == 0 && KvL1NextFrame(in, &err)) KvL1ReadData(in, words, 16, &got, &err);
  ASSERT_GT(got, 0);
  EXPECT_EQ(Inflaters(), 1) << "one thread inflates";
  KvL1CloseInput(in, &err);
  ExpectNoError(err);
  KvL1_InflateGzipInProcess(0);
  // Its next write into the closed pipe fails and it ends.
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    ended = Inflaters() == 0;
    if (!ended) usleep(10000);
  }
  EXPECT_TRUE(ended) << "the inflating thread still runs 10 s after its reader closed";
}

}  // namespace
