// Playbacks in real time on a private PulseAudio daemon's null sink "knull": through
// the PulseAudio back-end and through ALSA's pulse plug-in ("plug:default"), the
// stream as the server sees it, refused devices and formats, OSS through libpulsedsp,
// and the audible recording time while playing, after a speed change and at the end.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "Play/KSSoundPlay/PlaybackTestUtil.h"

namespace soundplay_test {
namespace {

using namespace kestrel;
using Clock = std::chrono::steady_clock;

double Seconds(const Time& a, const Time& b) { return KSSoundPlay_SecondsBetween(a, b); }

class Pulse : public ::testing::Test {
 protected:
  void SetUp() override {
    KvError err = nullptr;
    KSSoundPlay_SetSoundApi(eKSSoundPlay_SoundApi_PulseAsync, &err);
    KSSoundPlay_SetSoundDeviceName("knull", &err);
    KvError_Release(&err);
  }
  void TearDown() override {
    KvError err = nullptr;
    KSSoundPlay_Abort(&err);
    KSSoundPlay_SetSoundApi(eKSSoundPlay_SoundApi_Alsa, &err);
    KvError_Release(&err);
    // Reap what the aborts killed, so that no player outlives its test.
    WaitForPlayers(0);
  }
  // A recording of `seconds` at 44.1 kHz, 16-bit stereo, beginning at T(10).
  void Record(double seconds, Format f = Format{44100}) {
    WriteRawRecording(dir_.path(), f, Tone(static_cast<uint64_t>(seconds * f.rate), f, 4), T(10));
  }
  int Load(const Time& start) {
    KvError err = nullptr;
    Time actual;
    int r = KSSoundPlay_Load(dir_.path().c_str(), start, Time(), 1.0, receiver_, &actual, &err);
    KvError_Release(&err);
    return r;
  }
  // The audible recording time; the null time when not playing.
  Time Now() {
    KvError err = nullptr;
    Time t;
    unsigned long long sample = 0;
    int r = KSSoundPlay_GetRecordingTime(&t, &sample, &err);
    KvError_Release(&err);
    return r == 0 ? t : Time();
  }
  // Answers about every 100 ms for `seconds`: (wall seconds, recording time).
  std::vector<std::pair<double, Time>> Follow(double seconds) {
    std::vector<std::pair<double, Time>> out;
    const auto start = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
      KvChildManager_Poll();
      out.push_back({std::chrono::duration<double>(Clock::now() - start).count(), Now()});
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return out;
  }
  // Checks a run of answers: no step of more than 0.5 s beyond what the clock moved (an
  // answer can come late on a busy machine), and after `settle` seconds every step
  // matches the wall clock times the speed within 30 ms.
  void ExpectSteady(const std::vector<std::pair<double, Time>>& run, double speed, double settle) {
    const bool strict = kTimingMeasurable && MachineIsQuiet();
    if (!strict) fprintf(stderr, "overloaded or sanitized: the 30 ms steps are not checked\n");
    for (size_t i = 1; i < run.size(); ++i) {
      ASSERT_FALSE(run[i].second.IsNull()) << "stopped playing at answer " << i;
      double rec = Seconds(run[i - 1].second, run[i].second);
      double wall = run[i].first - run[i - 1].first;
      EXPECT_LE(std::fabs(rec), wall * speed + 0.5) << "answer " << i << " after " << wall << " s";
      if (strict && run[i - 1].first >= settle) EXPECT_NEAR(rec, wall * speed, 0.030) << "answer " << i << " at " << run[i].first;
    }
  }

  PulseDaemonEnv pulse_;
  krel_test::TempDir dir_;
  Ptr<CountingReceiver> receiver_{new CountingReceiver};
};

TEST_F(Pulse, PlaysOnTheNullSinkAsKestrelVoicePlaybackAndAbortKillsThePlayer) {
  Record(10);
  ASSERT_EQ(Load(T(10)), 0);
  KvError err = nullptr;
  ASSERT_EQ(KSSoundPlay_Start(&err), 0);
  int exitCode = -1;
  WatchPlayerExit(&exitCode);
  EXPECT_EQ(KSSoundPlay_GetState(), eKSSoundPlay_State_Playing);
  std::string out;
  for (int i = 0; i < 100; ++i) {
    krel_test::Run({"pactl", "list", "sink-inputs"}, &out, nullptr);
    if (out.find("Kestrel Voice Playback") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(out.find("media.name = \"Kestrel Voice Playback\""), std::string::npos) << out;
  EXPECT_NE(out.find("application.name = \"Kestrel\""), std::string::npos) << out;
  EXPECT_EQ(WaitForPlayers(1).size(), 1u);
  EXPECT_EQ(KSSoundPlay_Abort(&err), 0);
  EXPECT_EQ(KSSoundPlay_GetState(), eKSSoundPlay_State_NoPlayback);
  EXPECT_EQ(receiver_->fCalls, 1);
  EXPECT_TRUE(WaitForPlayers(0).empty());
  // The test's own watcher sees the kill once the child is reaped; the library's exit
  // callback went with the abort, so the receiver hears nothing more.
  for (int i = 0; i < 300 && exitCode == -1; ++i) {
    KvChildManager_ForcePoll();
    usleep(10000);
  }
  EXPECT_EQ(exitCode, 128 + SIGKILL);
  EXPECT_EQ(receiver_->fCalls, 1);
  KvError_Release(&err);
}

// The number of microseconds after `label` in what pactl printed; -1 when absent.
double UsecsAfter(const std::string& text, const std::string& label) {
  size_t at = text.find(label);
  return at == std::string::npos ? -1 : atof(text.c_str() + at + label.size());
}

// An idle sink renders silence as far ahead as its configured latency, and a new stream
// is mixed in only after what the sink cannot take back of that has played; the sink
// takes back as much as the stream's buffer lasts. With a shorter buffer the sound (and
// the pictures that follow its time) starts up to that latency late, after every start
// and speed change.
TEST_F(Pulse, TheStreamBufferLastsAsLongAsTheIdleSinkRendersAhead) {
  std::string sinks;
  ASSERT_EQ(krel_test::Run({"pactl", "list", "sinks"}, &sinks, nullptr), 0);
  const double idle = UsecsAfter(sinks, "configured ");
  ASSERT_GT(idle, 0) << sinks;
  Record(10);
  ASSERT_EQ(Load(T(10)), 0);
  KvError err = nullptr;
  ASSERT_EQ(KSSoundPlay_Start(&err), 0);
  // The player fills the buffer as fast as it reads the file.
  std::string inputs;
  EXPECT_TRUE(krel_test::WaitFor(
      [&] {
        krel_test::Run({"pactl", "list", "sink-inputs"}, &inputs, nullptr);
        return inputs.find("Kestrel Voice Playback") != std::string::npos &&
               UsecsAfter(inputs, "Buffer Latency: ") >= idle;
      },
      10000))
      << "the idle sink renders " << idle << " us ahead:\n" << inputs;
  KvError_Release(&err);
}

TEST_F(Pulse, RefusedSinksAndFormatsEndThePlayerWithStatusTwoAndTellTheReceiverOnce) {
  Format signed8{44100, 2, 8, 8, KvL3SoundDataSigned};
  struct Case {
    const char* device;
    Format format;
    const char* message;
  } cases[] = {
      {"nosuch", Format{44100}, "Stream for Sounddevice \"nosuch\" invalid after connect"},
      {"knull", signed8, "error: audio sample type of recording is not supported by Pulseaudio"},
  };
  for (const Case& c : cases) {
    krel_test::TempDir dir;
    WriteRawRecording(dir.path(), c.format, Tone(44100, c.format, 5), T(10));
    KvError err = nullptr;
    KSSoundPlay_SetSoundDeviceName(c.device, &err);
    Ptr<CountingReceiver> receiver(new CountingReceiver);
    int exitCode = -1;
    std::string text;
    {
      StderrCapture capture(dir / "stderr.txt");
      Time actual;
      ASSERT_EQ(KSSoundPlay_Load(dir.path().c_str(), T(10), Time(), 1.0, receiver, &actual, &err), 0);
      ASSERT_EQ(KSSoundPlay_Start(&err), 0);
      WatchPlayerExit(&exitCode);
      EXPECT_TRUE(WaitForPlaybackEnd(20));
      for (int i = 0; i < 300 && exitCode == -1; ++i) {
        KvChildManager_Poll();
        usleep(10000);
      }
      text = capture.Text();
    }
    EXPECT_EQ(exitCode, 2) << c.device;
    EXPECT_EQ(receiver->fCalls, 1) << c.device;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    EXPECT_EQ(FirstProgressLine(text), "") << "only the failure reaches the terminal:\n" << text;
    KvError_Release(&err);
  }
}

TEST_F(Pulse, OssPlaysThroughLibpulsedspAndFailsWithoutADevice) {
  Record(0.5);
  KvError err = nullptr;
  KSSoundPlay_SetSoundApi(eKSSoundPlay_SoundApi_Oss, &err);
  KSSoundPlay_SetSoundDeviceName("default", &err);
  struct Case {
    bool preload;
    int exitCode;
    const char* message;
  } cases[] = {{false, 2, "/dev/dsp: No such file or directory"}, {true, 0, nullptr}};
  for (const Case& c : cases) {
    if (!c.preload && access("/dev/dsp", F_OK) == 0) continue;  // a real device exists here
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    if (c.preload) continue;  // the sanitizer's runtime must be the first library loaded
#endif
    const char* dsp = "/usr/lib/x86_64-linux-gnu/pulseaudio/libpulsedsp.so";
    if (c.preload && access(dsp, R_OK) != 0) continue;
    std::unique_ptr<ScopedEnv> preload(c.preload ? new ScopedEnv("LD_PRELOAD", dsp) : nullptr);
    int exitCode = -1;
    std::string text;
    {
      StderrCapture capture(dir_ / "stderr.txt");
      ASSERT_EQ(Load(T(10)), 0);
      ASSERT_EQ(KSSoundPlay_Start(&err), 0);
      WatchPlayerExit(&exitCode);
      EXPECT_TRUE(WaitForPlaybackEnd(60));
      for (int i = 0; i < 300 && exitCode == -1; ++i) {
        KvChildManager_Poll();
        usleep(10000);
      }
      text = capture.Text();
    }
    EXPECT_EQ(exitCode, c.exitCode) << text;
    if (c.message) EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
  KvError_Release(&err);
}

struct Route {
  const char* name;
  EKSSoundPlay_SoundApi api;
  const char* device;
};

class PulseTiming : public Pulse, public ::testing::WithParamInterface<Route> {
 protected:
  void SetUp() override {
    KvError err = nullptr;
    KSSoundPlay_SetSoundApi(GetParam().api, &err);
    KSSoundPlay_SetSoundDeviceName(GetParam().device, &err);
    KvError_Release(&err);
  }
};

TEST_P(PulseTiming, TheAudibleTimeFollowsTheClockAcrossASpeedChange) {
  Record(60);
  ASSERT_EQ(Load(T(40)), 0);
  KvError err = nullptr;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(KSSoundPlay_Start(&err), 0);
  EXPECT_EQ(KSSoundPlay_GetState(), eKSSoundPlay_State_Playing);
  std::vector<pid_t> first = WaitForPlayers(1);
  ASSERT_EQ(first.size(), 1u);
  auto run = Follow(2.0);
  ExpectSteady(run, 1.0, 1.0);

  // Some 2 s on (less on a loaded machine, where the sound starts late): the new
  // player starts where the old one was.
  Time before = Now();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(KSSoundPlay_ChangeSpeed(1.5, &err), eKSSoundPlay_ChangeSpeedStatus_ChangedSpeed);
  KSSoundPlay_InternalState* s = KSSoundPlay_GetInternalState();
  EXPECT_EQ(s->fState, eKSSoundPlay_State_Playing);
  EXPECT_NEAR(Seconds(before, s->fStartSampleRecTimeStamp), 0.0, 0.1);
  if (kTimingMeasurable) {
    EXPECT_GT(Seconds(T(40), s->fStartSampleRecTimeStamp), 0.0);
    EXPECT_LT(Seconds(T(40), s->fStartSampleRecTimeStamp), wall + 0.1);
  }
  EXPECT_EQ(receiver_->fCalls, 0) << "a speed change is no end";
  std::vector<pid_t> second = WaitForPlayers(1, first[0]);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0], first[0]);
  run = Follow(2.0);
  ExpectSteady(run, 1.5, 1.0);

  EXPECT_EQ(KSSoundPlay_ChangeSpeed(3, &err), eKSSoundPlay_ChangeSpeedStatus_RejectedSpeedfactor);
  EXPECT_EQ(receiver_->fCalls, 1);
  EXPECT_EQ(KSSoundPlay_GetState(), eKSSoundPlay_State_NoPlayback);
  KvError_Release(&err);
}

TEST_P(PulseTiming, TheEndOfTheSoundEndsThePlayback) {
  Record(1);
  ASSERT_EQ(Load(T(10)), 0);
  KvError err = nullptr;
  ASSERT_EQ(KSSoundPlay_Start(&err), 0);
  int exitCode = -1;
  WatchPlayerExit(&exitCode);
  EXPECT_TRUE(WaitForPlaybackEnd(20));
  EXPECT_EQ(KSSoundPlay_GetState(), eKSSoundPlay_State_NoPlayback);
  EXPECT_EQ(receiver_->fCalls, 1);
  Time t;
  unsigned long long sample = 0;
  EXPECT_EQ(KSSoundPlay_GetRecordingTime(&t, &sample, &err), 2);
  for (int i = 0; i < 300 && exitCode == -1; ++i) {
    KvChildManager_Poll();
    usleep(10000);
  }
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(receiver_->fCalls, 1);
  KvError_Release(&err);
}

// A playback that goes well says nothing on the user's terminal while the parent asks
// for the audible time as a player does: how the device was opened, every write and
// every timing report go to the log section "KSSoundPlay", and there only with logging
// on.
TEST_P(PulseTiming, APlaybackLeavesTheTerminalQuietAndItsStepsInTheLog) {
  Record(1.5);
  LogCapture logs;
  int exitCode = -1;
  std::string text;
  {
    StderrCapture capture(dir_ / "stderr.txt");
    ASSERT_EQ(Load(T(10)), 0);
    KvError err = nullptr;
    ASSERT_EQ(KSSoundPlay_Start(&err), 0);
    KvError_Release(&err);
    WatchPlayerExit(&exitCode);
    EXPECT_TRUE(WaitForPlaybackEnd(30));
    for (int i = 0; i < 300 && exitCode == -1; ++i) {
      KvChildManager_Poll();
      usleep(10000);
    }
    text = capture.Text();
  }
  EXPECT_EQ(exitCode, 0) << text;
  EXPECT_EQ(receiver_->fCalls, 1);
  EXPECT_EQ(FirstProgressLine(text), "") << text;
  const std::string log = logs.Text();
  const bool alsa = GetParam().api == eKSSoundPlay_SoundApi_Alsa;
  for (const char* step : {alsa ? "trying to open ALSA-Sounddevice \"plug:default\" for playback"
                                : "trying to open pulseaudio sound device",
                           alsa ? "successfully opened ALSA-Sounddevice" : "wait for stream to be connected: streamstate =",
                           alsa ? "" : "KSSoundPlay_ApiWrapper_PulseAsync::Write:end: writtenBytes = ",
                           alsa ? "" : "KSSoundPlay_ApiWrapper_PulseAsync::Close"})
    EXPECT_NE(log.find(step), std::string::npos) << step << "\n" << log.substr(0, 4000);
}

INSTANTIATE_TEST_SUITE_P(Routes, PulseTiming,
                         ::testing::Values(Route{"PulseAsync", eKSSoundPlay_SoundApi_PulseAsync, "knull"},
                                           Route{"AlsaThroughPulse", eKSSoundPlay_SoundApi_Alsa, "plug:default"}),
                         [](const ::testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace soundplay_test
