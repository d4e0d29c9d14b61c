// The replay with its recorded sound, on the engine's test host: the sound player
// child plays on a private PulseAudio daemon's null sink. The sound starts at the
// first time-sync instant, a pause kills the player and a resume at another speed
// starts one new one; the end of the sound hands the time back to the clock; a sound
// that cannot be loaded leaves a silent replay; frame capture with sound follows the
// exported stream's sample clock.
#include "Play/engine/EngineTestSupport.h"
#include "Play/KSSoundPlay/PlaybackTestUtil.h"

namespace engine_test {
namespace {

::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new recfile_test::ProcessSetup);

using soundplay_test::RunningPlayers;
using soundplay_test::WaitForPlayers;

class Sound : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    KvPlayCtrl_SetSoundApiByName("pulse", &fErr);
    KvPlayCtrl_SetSoundDeviceName("knull", &fErr);
    ExpectNoError();
  }
  void TearDown() override {
    EngineTest::TearDown();
    WaitForPlayers(0);
  }
  // The test recording with `seconds` of 8 kHz mono sound from its first instant.
  std::string Recording(double seconds) {
    std::string dir = fTmp / "rec";
    mkdir(dir.c_str(), 0777);
    WriteRecording(dir);
    soundplay_test::Format f{8000, 1};
    soundplay_test::WriteRawRecording(dir, f, soundplay_test::Tone(uint64_t(seconds * f.rate), f, 7), At(0));
    return dir;
  }
  int SoundState() { return KvPlayInternalState.fSound.fState; }

  soundplay_test::PulseDaemonEnv fPulse;
};

TEST_F(Sound, StartsAtTheFirstTimeSyncStopsWithAPauseAndResumesAtTheNewSpeed) {
  std::string dir = Recording(8);
  Load(dir);
  EXPECT_EQ(SoundState(), 1);
  EXPECT_EQ(KvPlayInternalState.fSound.fPlaybackStart, At(0));
  KvPlayCtrl_Resume(&fErr);
  ASSERT_TRUE(RunUntil([&] { return SoundState() == 3; }, 5));
  EXPECT_EQ(kestrel::KSSoundPlay_GetInternalState()->fStartSampleRecTimeStamp, At(0));
  EXPECT_NE(Background(), long(Colour(2, 24))) << "the sound started before the picture moved on";
  std::vector<pid_t> first = WaitForPlayers(1);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(RunUntil([&] { return Background() == long(Colour(2, 24)); }, 5));

  KvPlayCtrl_Pause(&fErr);
  EXPECT_EQ(SoundState(), 0);
  EXPECT_TRUE(WaitForPlayers(0).empty());

  KvPlayCtrl_SetSpeedFactor(1.5, &fErr);
  KvPlayCtrl_Resume(&fErr);
  ExpectNoError();
  EXPECT_EQ(SoundState(), 3);
  EXPECT_EQ(kestrel::KSSoundPlay_GetInternalState()->fSpeedFactor, 1.5);
  std::vector<pid_t> second = WaitForPlayers(1);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0], first[0]);
  EXPECT_TRUE(RunUntil([&] { return Background() == long(Colour(3, 24)); }, 5));
}

TEST_F(Sound, TheEndOfTheSoundHandsTheTimeToTheClock) {
  std::string dir = Recording(0.4);
  Load(dir);
  KvPlayCtrl_Resume(&fErr);
  ASSERT_TRUE(RunUntil([&] { return SoundState() == 3; }, 5));
  // The sound ends at 0.4 s. Until the player has played out (the null sink takes its
  // time) the replay follows the sound; then the clock takes over at the pending
  // instant, and the pictures past the recorded pause come 300 ms apart on the clock.
  ASSERT_TRUE(RunUntil([&] { return Background() == long(Colour(6, 24)); }, 10));
  EXPECT_EQ(SoundState(), 0);
  EXPECT_EQ(kestrel::KSSoundPlay_GetState(), kestrel::eKSSoundPlay_State_NoPlayback);
  if (kTimingMeasurable && soundplay_test::MachineIsQuiet()) {
    EXPECT_NEAR(MsBetween(4, 5), 300, 60);
    EXPECT_NEAR(MsBetween(5, 6), 300, 60);
  }
}

// Without its data file the recorded sound cannot be loaded: the load still reaches the
// replay's start with the host's error record untouched, and the replay runs silently.
TEST_F(Sound, ASoundThatCannotBeLoadedLeavesTheReplayWithoutSound) {
  std::string dir = Recording(2);
  std::filesystem::remove(dir + "/" + soundplay_test::Name("sdd", At(0)));
  Load(dir);
  EXPECT_EQ(SoundState(), 0);
  EXPECT_EQ(KvPlayState.mode, KvPlayMode_Playing);
  KvPlayCtrl_Resume(&fErr);
  ExpectNoError();
  EXPECT_TRUE(RunUntil([&] { return Background() == long(Colour(3, 24)); }, 5));
  EXPECT_TRUE(WaitForPlayers(0).empty());
}

struct Captured {
  uint64_t frame, sample;
  Time time;
};
std::vector<Captured> gCaptured;
std::string gFormatFile;

void OnFrame(uint64_t frame, uint64_t sample, Time t, void*, KvError*) { gCaptured.push_back({frame, sample, t}); }
void OnFormat(double rate, int channels, int bits, KvL3SoundDataSignedness, KvL3SoundDataEndian, KvL3SoundDataScale,
              const char* method, void*, KvError*) {
  krel_test::WriteFile(gFormatFile, std::to_string(int(rate)) + " " + std::to_string(channels) + " " +
                                        std::to_string(bits) + " " + method + "\n");
}
int OnData(const void*, int length, void*, KvError*) { return length; }

TEST_F(Sound, FrameCaptureWithSoundFollowsTheSampleClock) {
  std::string dir = Recording(2);
  gCaptured.clear();
  gFormatFile = fTmp / "format.txt";
  Load(dir);
  ASSERT_EQ(SoundState(), 1);
  KvPlayCtrl_FrameCaptureMode(10, 1, 0, 0, 0, nullptr, OnFrame, OnFormat, nullptr, nullptr, OnData, nullptr, &fErr);
  EXPECT_EQ(KvPlayInternalState.fFrameCapture.fExportSamplingRate, 8000);
  KvPlayCtrl_Resume(&fErr);
  ASSERT_TRUE(RunUntil([&] { return gCaptured.size() >= 6; }, 10));
  for (uint64_t n = 0; n < 6; ++n) {
    uint64_t sample = uint64_t(n / 10.0 * 8000 + 0.5);
    EXPECT_EQ(gCaptured[n].frame, n);
    EXPECT_EQ(gCaptured[n].sample, n == 0 ? 0 : sample) << n;
    EXPECT_NEAR(kestrel::KSSoundPlay_SecondsBetween(At(n / 10.0), gCaptured[n].time), 0, 1e-3) << n;
  }
  // The export player (a fork of this process) announced the format.
  for (int i = 0; i < 300 && krel_test::ReadFile(gFormatFile).empty(); ++i) usleep(10000);
  EXPECT_EQ(krel_test::ReadFile(gFormatFile), "8000 1 16 none\n");
}

}  // namespace
}  // namespace engine_test
