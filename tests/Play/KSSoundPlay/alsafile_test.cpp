// Whole playbacks through the real player child and the ALSA plug-in into an ALSA
// "file" device over "null" (unpaced), which keeps every byte the device got: the
// bytes from the start sample on, the volume change, Ogg data across file switches,
// and the silent plug-in that never opens a device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Play/KSSoundPlay/PlaybackTestUtil.h"

namespace soundplay_test {
namespace {

using namespace kestrel;

std::string Samples16(const std::vector<int>& values, size_t repeat) {
  std::string out;
  for (size_t r = 0; r < repeat; ++r)
    for (int v : values) {
      out.push_back(static_cast<char>(v & 0xff));
      out.push_back(static_cast<char>((v >> 8) & 0xff));
    }
  return out;
}

class AlsaFile : public ::testing::Test {
 protected:
  void SetUp() override {
    krel_test::WriteAsoundrcPlaybackFile(home_.path(), out_);
    KvError err = nullptr;
    KSSoundPlay_SetSoundApi(eKSSoundPlay_SoundApi_Alsa, &err);
    KSSoundPlay_SetSoundDeviceName("default", &err);
    KvError_Release(&err);
  }
  void TearDown() override {
    KvError err = nullptr;
    KSSoundPlay_Abort(&err);
    KSSoundPlay_ClearVolume(&err);
    KvError_Release(&err);
  }
  // Plays the recording in dir from `start` to its end; the bytes the device got.
  std::string Play(const Time& start) {
    KvError err = nullptr;
    Time actual;
    EXPECT_EQ(KSSoundPlay_Load(dir_.path().c_str(), start, Time(), 1.0, receiver_, &actual, &err), 0);
    EXPECT_EQ(KSSoundPlay_Start(&err), 0);
    WatchPlayerExit(&exitCode_);
    EXPECT_TRUE(WaitForPlaybackEnd(60));
    for (int i = 0; i < 200 && exitCode_ == -1; ++i) {
      KvChildManager_Poll();
      usleep(10000);
    }
    KvError_Release(&err);
    return krel_test::ReadFile(out_);
  }

  krel_test::TempDir dir_, home_;
  ScopedEnv homeEnv_{"HOME", home_.path()};
  std::string out_ = home_ / "played.raw";
  Ptr<CountingReceiver> receiver_{new CountingReceiver};
  int exitCode_ = -1;
};

TEST_F(AlsaFile, PlaysTheRecordedBytesFromTheStartSampleOn) {
  Format f;  // 48 kHz, 16-bit stereo
  std::string data = Tone(3 * 48000, f, 1);
  WriteRawRecording(dir_.path(), f, data, T(10));
  std::string played = Play(T(11));
  EXPECT_EQ(KSSoundPlay_GetInternalState()->fState, eKSSoundPlay_State_NoPlayback);
  const std::string expected = data.substr(192000);
  ASSERT_GE(played.size(), expected.size());
  // The file device pads its last period; everything before the padding is the sound.
  EXPECT_TRUE(played.compare(0, expected.size(), expected) == 0) << "bytes differ";
  EXPECT_EQ(exitCode_, 0);
  EXPECT_EQ(receiver_->fCalls, 1);
}

TEST_F(AlsaFile, VolumeScalesSignedSamplesAndClipsAtTheirRange) {
  struct Case {
    double volume;
    std::vector<int> in, out;
  } cases[] = {
      {0.5, {0x7FFF, 0x8000, 0xFFFF, 0x0000}, {0x4000, 0xC000, 0xFFFF, 0x0000}},
      {2.0, {20000, -20000, 100, -100}, {32767, -32768, 200, -200}},
  };
  for (const Case& c : cases) {
    krel_test::TempDir dir;
    Format f;
    f.rate = 8000;
    WriteRawRecording(dir.path(), f, Samples16(c.in, 4000), T(10));
    KvError err = nullptr;
    KSSoundPlay_SetVolume(c.volume, &err);
    Time actual;
    ASSERT_EQ(KSSoundPlay_Load(dir.path().c_str(), T(10), Time(), 1.0, nullptr, &actual, &err), 0);
    ASSERT_EQ(KSSoundPlay_Start(&err), 0);
    ASSERT_TRUE(WaitForPlaybackEnd(60));
    KvError_Release(&err);
    const std::string expected = Samples16(c.out, 4000);
    std::string played = krel_test::ReadFile(out_);
    ASSERT_GE(played.size(), expected.size()) << c.volume;
    EXPECT_TRUE(played.compare(0, expected.size(), expected) == 0) << "volume " << c.volume;
  }
}

TEST_F(AlsaFile, OggRecordingPlaysWhatOggdecDecodesAcrossFileSwitches) {
  Format f;
  f.rate = 8000;
  const int starts[] = {10, 13};
  const uint64_t bounds[] = {0, 24000, 48000};
  std::string expected;
  for (int k = 0; k < 2; ++k) {
    std::string name = Name("sdd", T(starts[k]));
    std::string rawPath = dir_ / (name + ".raw");
    krel_test::WriteFile(rawPath, Tone(bounds[k + 1] - bounds[k], f, k, bounds[k]));
    ASSERT_TRUE(OggEncode(rawPath, dir_ / name, f));
    expected += OggDecode(dir_ / name, dir_ / (name + ".dec"));
    unlink(rawPath.c_str());
    unlink((dir_ / (name + ".dec")).c_str());
  }
  {
    ControlFile c(dir_ / Name("sdc", T(10)));
    c.Header(Name("sdd", T(10)), T(10), T(10), 0, 0, f, "oggvorbis");
    for (int sec = 10; sec <= 16; ++sec) {
      c.Sync(static_cast<uint64_t>(sec - 10) * 8000, T(sec));
      if (sec == 13) c.SwitchData(bounds[1], Name("sdd", T(13)), T(13));
    }
    c.AfterLast(bounds[2]);
  }
  std::string played = Play(T(12));  // starts 8000 samples before the switch
  expected = expected.substr(2 * 8000 * f.FrameBytes());
  ASSERT_GE(played.size(), expected.size());
  EXPECT_TRUE(played.compare(0, expected.size(), expected) == 0) << "bytes differ";
  EXPECT_EQ(exitCode_, 0);
}

// What the user's terminal gets of a playback: nothing when it plays, the reason when
// the device cannot be opened; the steps of opening it are in the log section
// "KSSoundPlay" in both cases.
TEST_F(AlsaFile, TheTerminalGetsOnlyFailuresAndTheLogTheSteps) {
  Format f;
  WriteRawRecording(dir_.path(), f, Tone(24000, f, 3), T(10));
  struct Case {
    const char* device;
    int exitCode;
    const char* said;  // on the terminal, or null for nothing at all
  } cases[] = {
      {"default", 0, nullptr},
      {"nosuchpcm", 2, "error: Sounddevice \"nosuchpcm\" could not be opened. status = "},
  };
  for (const Case& c : cases) {
    KvError err = nullptr;
    KSSoundPlay_SetSoundDeviceName(c.device, &err);
    KvError_Release(&err);
    LogCapture logs;
    std::string text;
    {
      StderrCapture capture(home_ / "stderr.txt");
      Play(T(10));
      text = capture.Text();
    }
    EXPECT_EQ(exitCode_, c.exitCode) << c.device << "\n" << text;
    if (c.said) {
      EXPECT_NE(text.find(c.said), std::string::npos) << text;
      EXPECT_EQ(FirstProgressLine(text), "") << text;
    } else {
      EXPECT_EQ(text, "") << c.device;
    }
    const std::string step = std::string("trying to open ALSA-Sounddevice \"") + c.device + "\" for playback";
    EXPECT_NE(logs.Text().find(step), std::string::npos) << c.device << "\n" << logs.Text();
  }
}

TEST_F(AlsaFile, TheSilentBackEndOpensNoDeviceAndTheReceiverIsToldOnce) {
  Format f;
  WriteRawRecording(dir_.path(), f, Tone(48000, f, 2), T(10));
  KvError err = nullptr;
  KSSoundPlay_SetSoundApi(eKSSoundPlay_SoundApi_None, &err);
  KvError_Release(&err);
  std::string played = Play(T(10));
  EXPECT_EQ(exitCode_, 2);
  EXPECT_EQ(receiver_->fCalls, 1);
  EXPECT_EQ(played, "");
}

}  // namespace
}  // namespace soundplay_test
