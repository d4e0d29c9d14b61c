// The library's small interface: names of APIs and states, the device name and export
// mode, volume and timeshift, the sound API selection and its log line.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "Play/KSSoundPlay/KSSoundPlay.h"
#include "Play/KSSoundPlay/KSSoundPlay_ApiWrapper.h"
#include "support/TestSupport.h"

namespace kestrel {
namespace {

TEST(Library, NamesOfApisStatesAndMethods) {
  struct {
    const char* name;
    int api;
  } apis[] = {{"none", 0}, {"OSS", 1}, {"Alsa", 2}, {"PULSE", 3}, {"Pulse ", -1}, {"", -1}, {"pulseasync", -1}};
  // Failure is -1, since 0 is the valid answer for "none". The whole name has to match: a trailing
  // blank, an empty name and "pulseasync" are all refused.
  for (auto& a : apis) EXPECT_EQ(KSSoundPlay_SoundApiNameToApi(a.name), a.api) << a.name;

  EXPECT_EQ(KSSoundPlay_State_ToString(0), "eKSSoundPlay_State_NoPlayback");
  EXPECT_EQ(KSSoundPlay_State_ToString(2), "eKSSoundPlay_State_LoadedPastEndOfSound");
  EXPECT_EQ(KSSoundPlay_State_ToString(4), "eKSSoundPlay_State_Aborting");
  // Numbers outside the table, negative ones too, give a text containing the number.
  EXPECT_EQ(KSSoundPlay_State_ToString(9), "Illegal_State_#9");
  EXPECT_EQ(KSSoundPlay_State_ToString(-1), "Illegal_State_#-1");
  EXPECT_EQ(KSSoundPlay_ChangeSpeedStatus_ToString(2), "eKSSoundPlay_ChangeSpeedStatus_RejectedSpeedfactor");
  EXPECT_EQ(KSSoundPlay_ChangeSpeedStatus_ToString(4), "Illegal_State_#4");
  EXPECT_EQ(KSSoundPlay_CompressionMethodToString(0), "none");
  EXPECT_EQ(KSSoundPlay_CompressionMethodToString(1), "oggvorbis");
  EXPECT_EQ(KSSoundPlay_CompressionMethodToString(5), "unknown");

  KSSoundPlay_DataFormat f;
  for (const char* name : {"", "none", "vorbis", "OggVorbis"}) {
    // Setting a real method first makes a call that merely ignores the next name show up.
    // "OggVorbis" falls back to none as well, so the case of the letters matters.
    f.SetCompressionMethodName("oggvorbis");
    f.SetCompressionMethodName(name);
    EXPECT_EQ(f.fCompressionMethod, eKSSoundPlayCompressionMethod_None) << name;
  }
}

TEST(Library, DeviceNameVolumeAndTimeshift) {
  KvError err = nullptr;
  // The setters below change this one shared state, so their effects are read directly from its
  // fields.
  KSSoundPlay_InternalState* s = KSSoundPlay_GetInternalState();
  s->fOutputMode = 1;  // as export mode leaves it
  // A null name selects the default device, and naming a device also ends export mode.
  KSSoundPlay_SetSoundDeviceName(nullptr, &err);
  EXPECT_STREQ(s->fSoundDeviceName, "/dev/dsp");
  EXPECT_EQ(s->fOutputMode, 0);
  KSSoundPlay_SetSoundDeviceName("hw:1", &err);
  EXPECT_STREQ(s->fSoundDeviceName, "hw:1");

  // A factor of 1.0 changes nothing and therefore counts as volume off; a timeshift of zero is
  // treated likewise below.
  KSSoundPlay_SetVolume(1.0, &err);
  EXPECT_EQ(s->fVolumeOn, 0);
  KSSoundPlay_SetVolume(0.5, &err);
  EXPECT_EQ(s->fVolumeOn, 1);
  KSSoundPlay_ClearVolume(&err);
  EXPECT_EQ(s->fVolumeOn, 0);
  EXPECT_EQ(s->fVolume, 1.0);

  KSSoundPlay_SetTimeshift(TimeDiff(0, 0), &err);
  EXPECT_EQ(s->fTimeshiftOn, 0);
  KSSoundPlay_SetTimeshift(TimeDiff(1, 0), &err);
  EXPECT_EQ(s->fTimeshiftOn, 1);
  // The reported start is the first sample's time plus the shift: 100 + 1 = 101, and 100 again
  // once the shift is cleared.
  s->fFirstSampleRecTime = Time(100, 0);
  EXPECT_EQ(KSSoundPlay_GetStartTimestamp(&err), Time(101, 0));
  KSSoundPlay_ClearTimeshift(&err);
  EXPECT_EQ(KSSoundPlay_GetStartTimestamp(&err), Time(100, 0));
  // Put back because the state outlives this test.
  s->fFirstSampleRecTime = Time();

  // The rate is limited to between a fifth and five times the sampling rate: for 48000 that is
  // 9600 to 240000.
  double sps = 1e9;
  s->fDataFormat.fSamplingRate = 48000;
  KSSoundPlay_CorrectSamplesPerSecond(s, &sps);
  EXPECT_EQ(sps, 240000);
  sps = 1;
  KSSoundPlay_CorrectSamplesPerSecond(s, &sps);
  EXPECT_EQ(sps, 9600);
  EXPECT_EQ(err, nullptr);
}

// Runs in a child with logging on, so that the log section's file can be read.
TEST(Library, AnIllegalSoundApiLeavesNoFactoryAndIsLogged) {
  krel_test::TempDir logs;
  std::string plugins = logs / "krel";
  pid_t pid = fork();
  if (pid == 0) {
    // Set in the child only, so the other tests keep their environment, and before KSLogInit so
    // that logging starts with these values.
    setenv("KREL_ENABLE_LOG", "1", 1);
    setenv("KREL_LOGDIR", logs.path().c_str(), 1);
    // No plug-in is installed under this installation directory.
    setenv("KREL_DIR", plugins.c_str(), 1);
    KvError err = nullptr;
    KSLogInit(&err);
    KSSoundPlay_Init(&err);
    KSSoundPlay_InternalState* s = KSSoundPlay_GetInternalState();
    // Without a plug-in the initialisation still selects Alsa and its device name; only the
    // factory stays empty.
    bool ok = s->fSoundApi == eKSSoundPlay_SoundApi_Alsa && !s->fSoundApiWrapperFactory &&
              std::string(s->fSoundDeviceName) == "pulse:default";
    KSSoundPlay_SetSoundApi(static_cast<EKSSoundPlay_SoundApi>(7), &err);
    // The illegal number is stored even though no factory belongs to it.
    ok = ok && !s->fSoundApiWrapperFactory && s->fSoundApi == 7;
    // _exit flushes no stdio buffers and runs no destructors, so the logs are closed first.
    KSLog_CloseAll();
    // The exit status carries the result, because a failed expectation in the child would not
    // reach the parent's test run.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The log directory is named after the child's pid, and the file is read only after the child
  // has ended.
  std::string log = krel_test::ReadFile(logs / (std::to_string(pid) + "/KSLog-KSSoundPlay.txt"));
  EXPECT_NE(log.find("illegal soundapi = 7"), std::string::npos) << log;
}

TEST(Library, DeviceConfigurationChoosesTheBestFormat) {
  // A padded width of 0 means no padding: the sample then takes just its own bits.
  auto make = [](int bits, int padded = 0, int channels = 2) {
    Ptr<KSSoundPlay_ApiWrapper_DeviceConfig> c(new KSSoundPlay_ApiWrapper_DeviceConfig);
    c->fBitsPerSample = bits;
    c->fBitsPerSampleWithPadding = padded ? padded : bits;
    c->fChannels = channels;
    return c;
  };
  struct {
    int candidate, best, wanted;
    bool better;
  } cases[] = {{24, 16, 16, false}, {16, 8, 16, true}, {24, 32, 16, true}, {8, 32, 16, false}, {8, 4, 16, true}};
  // An exact match is not displaced (24 against 16), the nearer of two wider formats wins (24 over
  // 32), a wider one beats a narrower one (32 over 8), and of two narrower ones the wider wins (8
  // over 4).
  for (auto& c : cases) {
    EXPECT_EQ(make(c.candidate)->IsBetterSampleFormatCandidate(make(c.best), make(c.wanted)), c.better)
        << c.candidate << " " << c.best << " " << c.wanted;
  }
  // The channel count may differ, but the padded width may not.
  EXPECT_TRUE(make(16, 16, 1)->IsCompatiblePlaybackSampleFormat(make(16, 16, 2)));
  EXPECT_FALSE(make(16, 16)->IsCompatiblePlaybackSampleFormat(make(16, 32)));
  // The padded width counts: 32 bits are 4 bytes, times 2 channels gives 8, where 24 bits would
  // give 6.
  EXPECT_EQ(make(24, 32, 2)->GetBytesPerAllChannelsSample(), 8);
}

}  // namespace
}  // namespace kestrel
