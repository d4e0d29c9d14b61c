// Export mode end to end: the forked export player hands the format, the leading
// silence in pieces, the samples and the end to callbacks that run in the fork and
// write what they get into files; exported sample numbers translate back to recording
// times; SIGUSR1 stops the export player only when the starting process sends it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <thread>
#include <vector>

#include "Play/KSSoundPlay/PlaybackTestUtil.h"

namespace soundplay_test {
namespace {

using namespace kestrel;

// What the callbacks write, in the export player's process.
struct ExportFiles {
  // Paths of the four output files. The export player works on its forked copy of this struct, so
  // values must be set before the start; an empty hold path switches the waiting in OnData off.
  std::string format, pieces, data, hold;
};

// Opening and closing the file on each call puts the text on disk before the callback returns, so
// the test process can read it while the player still runs.
void AppendText(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "a");
  fputs(text.c_str(), f);
  fclose(f);
}

// Writes one line holding, in order, rate, channels, bits, sign, endian, scale and method, which
// the test compares as a whole.
void OnFormat(int rate, int channels, int bits, KvL3SoundDataSignedness sign, KvL3SoundDataEndian endian,
              KvL3SoundDataScale scale, const char* method, void* user, KvError*) {
  auto* files = static_cast<ExportFiles*>(user);
  AppendText(files->format, std::to_string(rate) + " " + std::to_string(channels) + " " + std::to_string(bits) + " " +
                                std::to_string(sign) + " " + std::to_string(endian) + " " + std::to_string(scale) + " " +
                                method + "\n");
}

// The end mark goes into the same file as the block lengths, so its place after the last block can
// be checked.
void OnFinished(void* user, KvError*) { AppendText(static_cast<ExportFiles*>(user)->pieces, "end\n"); }

int OnData(void* buffer, int length, void* user, KvError*) {
  auto* files = static_cast<ExportFiles*>(user);
  // While the hold file exists the first sample block waits (the silence does not).
  static bool held = false;
  // Counts the bytes of earlier calls. The callbacks run only in the forked player, so the test
  // process's copy stays 0 and each new player starts from 0.
  static uint64_t delivered = 0;
  // 352800 bytes are the 2 s of silence: 2 * 44100 samples of 4 bytes each. The current block is
  // not counted yet, so the first block after the silence is the one that waits.
  if (!held && !files->hold.empty() && delivered >= 352800) {
    held = true;
    // Gives up after about 10 s (1000 * 10 ms), so a hold file left behind cannot block the player
    // for ever. A signal may cut one sleep short, but the loop goes on while the file exists.
    for (int i = 0; i < 1000 && access(files->hold.c_str(), F_OK) == 0; ++i) usleep(10000);
  }
  FILE* f = fopen(files->data.c_str(), "ab");
  fwrite(buffer, 1, static_cast<size_t>(length), f);
  fclose(f);
  AppendText(files->pieces, std::to_string(length) + "\n");
  delivered += static_cast<uint64_t>(length);
  return length;
}

// A PCM WAV file of 16-bit stereo samples.
void WriteWav(const std::string& path, int rate, const std::string& samples) {
  // Both lambdas copy the bytes in the machine's own order, which matches WAV's little-endian
  // fields only on a little-endian machine.
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  // The RIFF size counts what follows it: 4 bytes "WAVE", 24 for the format chunk and 8 for the
  // data chunk's header make 36, plus the samples. A stereo 16-bit sample takes 4 bytes, hence
  // rate * 4.
  std::string h = "RIFF" + u32(36 + static_cast<uint32_t>(samples.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(2) +
                  u32(static_cast<uint32_t>(rate)) + u32(static_cast<uint32_t>(rate) * 4) + u16(4) + u16(16) + "data" +
                  u32(static_cast<uint32_t>(samples.size()));
  krel_test::WriteFile(path, h + samples);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // Only text closed by a newline becomes a line; an unfinished rest is dropped, and empty text
  // gives an empty vector.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

class Export : public ::testing::Test {
 protected:
  void SetUp() override {
    files_.format = dir_ / "format.txt";
    files_.pieces = dir_ / "pieces.txt";
    files_.data = dir_ / "data.raw";
    Format f{44100};
    samples_ = Tone(44100, f, 6);
    WriteWav(dir_ / "sound.wav", 44100, samples_);
  }
  void TearDown() override {
    KvError err = nullptr;
    KSSoundPlay_Abort(&err);
    KvError_Release(&err);
  }
  // Loads the WAV, which begins 2 s after the requested start, in export mode.
  void LoadForExport() {
    KvError err = nullptr;
    Time actual;
    // A fatal failure here leaves only this helper, without setting export mode; the calling test
    // carries on.
    ASSERT_EQ(KSSoundPlay_Load_ExternalSound(dir_ / "sound.wav", T(12), T(10), Time(), 1.0, receiver_, &actual, &err),
              0);
    KSSoundPlay_SetExportMode(7, 8, OnFormat, OnFinished, OnData, &files_, &err);
    KvError_Release(&err);
  }
  // Returns while the player is still running; WaitForExit does the waiting. The pid is kept as
  // the target for the signal test.
  void StartAndWait() {
    KvError err = nullptr;
    ASSERT_EQ(KSSoundPlay_Start(&err), 0);
    WatchPlayerExit(&exitCode_);
    exportPid_ = KSSoundPlay_GetInternalState()->fPlaybackChildPid;
    KvError_Release(&err);
  }
  void WaitForExit() {
    EXPECT_TRUE(WaitForPlaybackEnd(30));
    // The end of playback can be noticed before the exit code is reported, so polling goes on for
    // up to about 5 s while the code is still -1.
    for (int i = 0; i < 500 && exitCode_ == -1; ++i) {
      KvChildManager_Poll();
      usleep(10000);
    }
  }

  krel_test::TempDir dir_;
  ExportFiles files_;
  std::string samples_;
  Ptr<CountingReceiver> receiver_{new CountingReceiver};
  int exitCode_ = -1;
  pid_t exportPid_ = -1;
};

TEST_F(Export, DeliversFormatLeadingSilenceInPiecesThenTheSamplesAndTheEnd) {
  LoadForExport();
  EXPECT_EQ(KSSoundPlay_Export_GetSamplingRate(), 44100);
  KvError err = nullptr;
  Time t;
  KSSoundPlay_Export_TranslateSampleNumToRecTime(0, &t, &err);
  EXPECT_EQ(t, T(10));
  // Sample numbers count from the requested start, silence included: 88200 / 44100 = 2 s after
  // T(10).
  KSSoundPlay_Export_TranslateSampleNumToRecTime(88200, &t, &err);
  EXPECT_EQ(t, T(12));
  KSSoundPlay_Export_TranslateSampleNumToRecTime(88200 + 22050, &t, &err);
  EXPECT_NEAR(KSSoundPlay_SecondsBetween(T(12.5), t), 0, 1e-4);
  KvError_Release(&err);

  StartAndWait();
  WaitForExit();
  EXPECT_EQ(exitCode_, 0);
  EXPECT_EQ(receiver_->fCalls, 1);
  EXPECT_EQ(KSSoundPlay_GetInternalState()->fOutputMode, 0) << "export mode lasts one playback";
  EXPECT_EQ(krel_test::ReadFile(files_.format), "44100 2 16 1 0 0 none\n");
  std::vector<std::string> pieces = Lines(krel_test::ReadFile(files_.pieces));
  // 352800 bytes make 86 pieces of 4096 and a rest of 544. With the end mark that is at least 88
  // lines, which the indexing below relies on.
  ASSERT_GE(pieces.size(), 88u);
  for (int i = 0; i < 86; ++i) EXPECT_EQ(pieces[i], "4096") << "piece " << i;
  EXPECT_EQ(pieces[86], "544");
  EXPECT_EQ(pieces.back(), "end");
  std::string data = krel_test::ReadFile(files_.data);
  ASSERT_EQ(data.size(), 352800 + samples_.size());
  EXPECT_EQ(data.substr(0, 352800), std::string(352800, '\0'));
  EXPECT_TRUE(data.compare(352800, samples_.size(), samples_) == 0) << "the WAV's samples differ";
}

TEST_F(Export, OnlyTheStartingProcessStopsTheExportPlayerWithSigusr1) {
  files_.hold = dir_ / "hold";
  for (bool fromParent : {false, true}) {
    SCOPED_TRACE(fromParent ? "from the starting process" : "from another process");
    // The callbacks append, so the first round's output must go; an old data file would also end
    // the wait for the silence at once.
    unlink(files_.data.c_str());
    unlink(files_.pieces.c_str());
    // The file must exist before the player reaches the first sample block, or that block would
    // not wait.
    krel_test::WriteFile(files_.hold, "");
    LoadForExport();
    StartAndWait();
    // The silence is through once the data file has all of it.
    for (int i = 0; i < 500; ++i) {
      struct stat st;
      if (stat(files_.data.c_str(), &st) == 0 && st.st_size >= 352800) break;
      usleep(10000);
    }
    if (fromParent) {
      kill(exportPid_, SIGUSR1);
    } else {
      pid_t other = fork();
      if (other == 0) {
        kill(exportPid_, SIGUSR1);
        // Leaves without running the destructors copied from the test process, which would
        // otherwise clean up objects the parent still uses.
        _exit(0);
      }
      int status;
      waitpid(other, &status, 0);
    }
    // Leaves time for the signal to arrive while the block is still held; removing the hold file
    // then lets the block finish.
    usleep(100000);
    unlink(files_.hold.c_str());
    WaitForExit();
    EXPECT_EQ(exitCode_, 0);
    std::string data = krel_test::ReadFile(files_.data);
    std::vector<std::string> pieces = Lines(krel_test::ReadFile(files_.pieces));
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces.back(), "end");
    // A stop signal that counts lets the held block of 4096 bytes complete and nothing after it,
    // while an ignored one leaves the output whole. Both rounds still end with status 0 and the
    // end mark.
    if (fromParent)
      EXPECT_EQ(data.size(), 352800u + 4096u) << "the block under way is the last";
    else
      EXPECT_EQ(data.size(), 352800 + samples_.size()) << "all samples";
  }
}

}  // namespace
}  // namespace soundplay_test
