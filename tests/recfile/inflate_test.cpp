// Gzip data inflated in the reading process read as they read through a gunzip child:
// the same words, frames and end, for whole files, several members, a member cut short,
// a damaged member and junk after the last member; and a reader that stops early ends
// the inflating thread.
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

struct Read {
  std::string words;  // every word of every frame, frame ends written as a marker
  int frames = 0;
  KvL1InputEnd end = KvL1InputEnd_NotAtEnd;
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
  KvL1CloseInput(in, &err);
  ExpectNoError(err);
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

TEST(Inflate, InProcessReadsWhatGunzipHandsOn) {
  TempDir dir;
  const std::string plain = PlainFrame();
  const std::string a = FrameWords(40, 1), b = FrameWords(25, 2);
  const std::string ga = Gzip(dir, a), gb = Gzip(dir, b);
  std::string damaged = ga;
  damaged[damaged.size() / 2] ^= 0x5a;
  struct Case {
    const char* what;
    std::string rest;
  } cases[] = {
      {"one member", ga},
      {"two members, as a recording compressed in parts", ga + gb},
      {"a member cut short", ga.substr(0, ga.size() * 2 / 3)},
      {"a member cut inside its header", ga + gb.substr(0, 5)},
      {"a damaged member", damaged},
      {"junk after the last member", ga + "not gzip at all"},
      {"nothing compressed", ""},
      {"a member larger than the in-process buffers, as one gzip over a whole file makes",
       Gzip(dir, std::string(72u << 20, '\x11') + a)},
  };
  for (const Case& c : cases) {
    const std::string path = dir / "rec";
    WriteFile(path, plain + c.rest);
    const Read child = ReadAll(path, false, "/bin/gunzip");
    const Read inProcess = ReadAll(path, true, "/bin/gunzip");
    EXPECT_EQ(inProcess.frames, child.frames) << c.what;
    EXPECT_TRUE(inProcess.words == child.words) << c.what << ": the words differ";
    EXPECT_EQ(inProcess.end, child.end) << c.what;
  }
  // Both agree on all of it, not on nothing: the words of both members (less their
  // escape words) come out.
  WriteFile(dir / "rec", plain + ga + gb);
  const Read both = ReadAll(dir / "rec", true, "/usr/bin/gunzip");
  EXPECT_GT(both.words.size(), (a.size() + b.size()) * 9 / 10);
  EXPECT_EQ(both.end, KvL1InputEnd_Clean);
}

TEST(Inflate, OnlyAPlainGunzipIsInflatedInProcess) {
  KvL1_InflateGzipInProcess(1);
  for (const char* command : {"/bin/gunzip", "/usr/bin/gunzip", "gunzip"})
    EXPECT_EQ(KvL1_InflatesInProcess(command), 1) << command;
  for (const char* command : {"/usr/bin/gzip -dc", "/bin/gunzip -v", "xz -d", "/usr/bin/mygunzip", ""})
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
