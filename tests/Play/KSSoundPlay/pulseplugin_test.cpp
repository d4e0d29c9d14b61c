// The PulseAudio back-end on its own, loaded in this process like the player loads
// it, against a private daemon's null sink "knull": the formats as the server sees
// them, the played position against the wall clock while real sound plays out, and
// the steps each operation logs, while the terminal gets only what failed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Play/KSSoundPlay/KSSoundPlay_ApiWrapper.h"
#include "Play/KSSoundPlay/PlaybackTestUtil.h"

namespace soundplay_test {
namespace {

using namespace kestrel;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class PulsePlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    KvError err = nullptr;
    factory_ = KSSoundPlay_PluginLoader_GetOrCreateFactory("PulseAsync", &err);
    ASSERT_NE(factory_.Get(), nullptr);
    device_ = factory_->CreateApiWrapper();
    KvError_Release(&err);
  }
  void TearDown() override {
    if (device_) device_->Close(&err_);
    KvError_Release(&err_);
  }
  static Ptr<KSSoundPlay_ApiWrapper_DeviceConfig> Config(int bits, int padded, int sign, int endian) {
    Ptr<KSSoundPlay_ApiWrapper_DeviceConfig> c(new KSSoundPlay_ApiWrapper_DeviceConfig);
    c->fBitsPerSample = bits;
    c->fBitsPerSampleWithPadding = padded;
    c->fSignedness = sign;
    c->fEndian = endian;
    c->fChannels = 2;
    c->fSampleRate = 44100;
    return c;
  }
  // The server's sink inputs as `pactl list sink-inputs` prints them.
  static std::string SinkInputs() {
    std::string out;
    krel_test::Run({"pactl", "list", "sink-inputs"}, &out, nullptr);
    return out;
  }

  PulseDaemonEnv pulse_;
  krel_test::TempDir dir_;
  Ptr<KSSoundPlay_ApiWrapper_Factory> factory_;
  Ptr<KSSoundPlay_ApiWrapper> device_;
  KvError err_ = nullptr;
};

TEST_F(PulsePlugin, FormatsAndSinksAsTheServerSeesThem) {
  struct Case {
    const char* device;
    int bits, padded, sign, endian;
    const char* spec;     // the server's sample specification, or null for a refusal
    const char* message;  // what a refusal prints
  } cases[] = {
      {"knull", 16, 16, 1, 0, "s16le 2ch 44100Hz", nullptr},
      {"default", 8, 8, 0, 0, "u8 2ch 44100Hz", nullptr},
      {"plug:default", 24, 32, 1, 1, "s24-32be 2ch 44100Hz", nullptr},
      {"knull", 24, 24, 1, 0, "s24le 2ch 44100Hz", nullptr},
      {"knull", 32, 32, 1, 1, "s32be 2ch 44100Hz", nullptr},
      {"knull", 8, 8, 1, 0, nullptr, ": error: audio sample type of recording is not supported by Pulseaudio\n"},
      {"knull", 24, 16, 1, 0, nullptr, ": error: audio sample type of recording is not supported by Pulseaudio\n"},
      {"nosuch", 16, 16, 1, 0, nullptr, "error: Stream for Sounddevice \"nosuch\" invalid after connect.\n"},
  };
  for (const Case& c : cases) {
    std::string text;
    bool opened;
    LogCapture logs;
    {
      StderrCapture capture(dir_ / "stderr.txt");
      opened = device_->Open(c.device, Config(c.bits, c.padded, c.sign, c.endian), &err_);
      text = capture.Text();
    }
    const std::string log = logs.Text();
    const std::string what = std::string(c.device) + " " + std::to_string(c.bits) + "/" + std::to_string(c.padded);
    EXPECT_EQ(opened, c.spec != nullptr) << what << "\n" << text;
    EXPECT_NE(log.find("trying to open pulseaudio sound device\n"), std::string::npos) << what;
    EXPECT_EQ(FirstProgressLine(text), "") << what << ": the steps are for the log\n" << text;
    if (c.spec) {
      std::string inputs = SinkInputs();
      EXPECT_NE(inputs.find(std::string("Sample Specification: ") + c.spec), std::string::npos) << what << inputs;
      EXPECT_NE(log.find("wait for stream to be connected: streamstate ="), std::string::npos) << what;
      EXPECT_EQ(text, "") << what;
    } else {
      EXPECT_NE(text.find(c.message), std::string::npos) << what << "\n" << text;
    }
    EXPECT_EQ(err_, nullptr) << "failures are printed, never put in the error slot";
    device_->Close(&err_);
    EXPECT_EQ(SinkInputs().find("Sample Specification"), std::string::npos) << what << ": the stream goes with Close";
  }
}

// What the null sink has rendered of our sound, as its monitor shows it to parec: the
// bytes since the first that is not silence.
class Monitor {
 public:
  explicit Monitor(const std::string& file)
      : fFile(file),
        fParec({"parec", "--raw", "-d", "knull.monitor", "--latency-msec=10", "--format=s16le", "--channels=2",
                "--rate=44100", file},
               "") {
    for (int i = 0; i < 500 && Size() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  uint64_t Size() const {
    struct stat st;
    return stat(fFile.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }
  // Rendered bytes of the sound so far (0 before it starts).
  uint64_t Rendered() {
    if (fStart < 0) {
      std::string data = krel_test::ReadFile(fFile);
      size_t first = data.find_first_not_of('\0');
      if (first == std::string::npos) return 0;
      fStart = static_cast<int64_t>(first - first % 4);
    }
    return Size() - static_cast<uint64_t>(fStart);
  }

 private:
  std::string fFile;
  krel_test::BackgroundProgram fParec;
  int64_t fStart = -1;
};

// Real sound through the null sink, which consumes it at the nominal rate: the
// position may never run ahead of what the sink has rendered (what waits in the
// server's queue is not heard yet) nor of the wall clock since the first write, never
// goes back, never passes what was written, and reaches the end once the drain is over.
TEST_F(PulsePlugin, ThePlayedPositionFollowsWhatIsHeard) {
  Monitor monitor(dir_ / "monitor.raw");
  ASSERT_GT(monitor.Size(), 0u) << "parec records nothing";
  const double rate = 44100 * 4;  // bytes per second, 16-bit stereo
  std::string text;
  LogCapture logs;
  {
    ASSERT_TRUE(device_->Open("knull", Config(16, 16, 1, 0), &err_));
    // Nothing written, nothing read: the reports carry index 0 and are ignored.
    unsigned long long played = 12345;
    for (int i = 0; i < 100 && logs.Text().find("-> ignore") == std::string::npos; ++i) {
      EXPECT_FALSE(device_->GetPlayedBytesSinceOpen(&played, &err_));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(device_->GetPlayedBytesSinceOpen(&played, &err_));
    EXPECT_EQ(played, 12345u) << "no report: the output stays as it was";
    EXPECT_FALSE(device_->IsBufferEmpty(&err_)) << "no drain started yet";
    text = logs.Text();
  }
  EXPECT_NE(text.find("KSSoundRec_Pulse_LatencyUpdateCallback: byte-count is zero and source_usec is zero -> ignore\n"),
            std::string::npos)
      << text;

  const bool strict = kTimingMeasurable && MachineIsQuiet();
  std::vector<char> block(4096, 0x10);  // no sample is silence
  const uint64_t total = static_cast<uint64_t>(3 * rate);
  uint64_t written = 0, last = 0;
  int reports = 0;
  const Clock::time_point start = Clock::now();
  auto check = [&](const char* phase) {
    const uint64_t renderedBefore = monitor.Rendered();
    unsigned long long played = 0;
    if (!device_->GetPlayedBytesSinceOpen(&played, &err_)) return;
    const double after = Since(start);
    ++reports;
    EXPECT_GE(played, last) << phase << " at " << after;
    EXPECT_LE(played, written) << phase << " at " << after;
    EXPECT_LE(static_cast<double>(played), (after + 0.1) * rate) << phase << ": ahead of the clock at " << after;
    // The monitor's own delay is some 10 ms; on a loaded machine the monitor's reader
    // waits for a processor too and falls behind what the sink has really played.
    if (strict) {
      EXPECT_LE(static_cast<double>(played), static_cast<double>(monitor.Rendered()) + 0.1 * rate)
          << phase << ": ahead of the sink at " << after;
    }
    // Behind by more than the sink's latency (a fraction of a second) only when the
    // reports stopped or the extrapolation runs slow.
    if (strict) {
      EXPECT_GE(static_cast<double>(played), static_cast<double>(renderedBefore) - 0.5 * rate)
          << phase << ": behind the sink at " << after;
    }
    last = played;
  };
  {
    while (written < total) {
      int n = device_->Write(block.data(), block.size(), &err_);
      ASSERT_GE(n, 0);
      written += static_cast<uint64_t>(n);
      check("writing");
    }
    device_->Drain(&err_);
    while (!device_->IsBufferEmpty(&err_)) {
      ASSERT_LT(Since(start), 30) << "the drain never ended";
      check("draining");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    text = logs.Text();
  }
  EXPECT_GT(reports, 10);
  EXPECT_GE(Since(start), 2.5) << "three seconds of sound cannot be over sooner";
  // Once all is heard, the extrapolation stops at what was written.
  unsigned long long played = 0;
  for (int i = 0; i < 100 && played != written; ++i) {
    device_->GetPlayedBytesSinceOpen(&played, &err_);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(played, written);
  EXPECT_NE(text.find("PulseTiming in Callback: sink_usec = "), std::string::npos);
}

// With no one recording its monitor the null sink takes two seconds at a time, and the
// server asks for more only then: a write waits for room only briefly and comes back
// with nothing written, so that the player goes on telling its parent the position.
TEST_F(PulsePlugin, AWriteWaitsForRoomOnlyBriefly) {
  ASSERT_TRUE(device_->Open("knull", Config(16, 16, 1, 0), &err_));
  std::vector<char> block(4096, 0x10);
  const uint64_t total = 6 * 44100 * 4;  // more than the sink takes at its start
  uint64_t written = 0;
  double longest = 0;
  int empty = 0;
  const Clock::time_point start = Clock::now();
  while (written < total) {
    ASSERT_LT(Since(start), 30) << "the server took no more after " << written << " bytes";
    const Clock::time_point before = Clock::now();
    int n = device_->Write(block.data(), block.size(), &err_);
    longest = std::max(longest, Since(before));
    ASSERT_GE(n, 0);
    if (n == 0) ++empty;
    written += static_cast<uint64_t>(n);
  }
  EXPECT_LT(longest, 0.5) << "a write kept its caller for " << longest << " s";
  EXPECT_GT(empty, 0) << "the server always had room";
}

// Each operation notes in the log what it does; the terminal hears none of it.
TEST_F(PulsePlugin, EachOperationLogsWhatItDoes) {
  std::string text, terminal;
  LogCapture logs;
  {
    StderrCapture capture(dir_ / "stderr.txt");
    // Closed: nothing to write to, nothing queued, no position.
    unsigned long long played = 7;
    EXPECT_EQ(device_->Write(nullptr, 100, &err_), -1);
    EXPECT_TRUE(device_->IsBufferEmpty(&err_));
    EXPECT_FALSE(device_->GetPlayedBytesSinceOpen(&played, &err_));
    EXPECT_EQ(played, 7u);

    ASSERT_TRUE(device_->Open("knull", Config(16, 16, 1, 0), &err_));
    std::vector<char> block(4098, 0);
    // A trailing part of a frame is left for the caller.
    EXPECT_EQ(device_->Write(block.data(), block.size(), &err_), 4096);
    device_->Drain(&err_);
    for (int i = 0; i < 3000 && !device_->IsBufferEmpty(&err_); ++i) {
    }
    EXPECT_TRUE(device_->IsBufferEmpty(&err_));
    device_->StopImmediately(&err_);
    device_->Close(&err_);
    terminal = capture.Text();
    text = logs.Text();
  }
  EXPECT_EQ(terminal, "");
  const char* lines[] = {
      "KSSoundPlay_ApiWrapper_PulseAsync::Write:start: bufsize = 100\n",
      "KSSoundPlay_ApiWrapper_PulseAsync::GetPlayedBytesSinceOpen: ok = 0\n",
      "KSSoundPlay_ApiWrapper_PulseAsync::Write:start: bufsize = 4098\n",
      "KSSoundPlay_ApiWrapper_PulseAsync::Write:maxBytes = ",
      "KSSoundPlay_ApiWrapper_PulseAsync::Write:end: writtenBytes = 4096\n",
      "KSSoundPlay_ApiWrapper_PulseAsync::Drain\n",
      "KSSoundPlay_ApiWrapper_PulseAsync::StopImmediately\n",
      "KSSoundPlay_ApiWrapper_PulseAsync::Close\n",
  };
  size_t at = 0;
  for (const char* line : lines) {
    size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
    at = found;
  }
}

}  // namespace
}  // namespace soundplay_test
