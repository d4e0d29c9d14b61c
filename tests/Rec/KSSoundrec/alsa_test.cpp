// KSSoundRec recording through ALSA: from a file device that replaces what its null
// slave captures by the bytes of a file (exact content, delivered as fast as they are
// read), and from the PulseAudio plug-in of ALSA (paced by a private daemon): the level
// reports, the raw data file, the control file, and the end by a finish request or by
// the end of the request pipe.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>

#include "Rec/KSSoundrec/SoundRecTestSupport.h"

namespace {

using namespace krel_test;

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// A private HOME whose ALSA "default" captures the bytes of the file "in" (and then
// whatever the null device holds).
struct AlsaFileDevice {
  TempDir home;
  std::string infile = home / "in";
  explicit AlsaFileDevice(const std::string& input) {
    WriteFile(infile, input);
    WriteAsoundrc(home.path(), infile, "null");
  }
  std::vector<std::string> Env() const { return {"HOME=" + home.path()}; }
};

// Bytes of one level unit at 22050 Hz mono 16 bits: 2205 frames and one frame less
// than a frame more.
const size_t kUnitBytes = 2 * (2205 + 2 - 1);

std::vector<int16_t> Pattern(size_t n) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (int16_t)((i * 7) % 20000 - 10000);
  return v;
}

TEST(SoundRecAlsa, RawRecordingKeepsTheInputAndDescribesItInTheControlFile) {
  std::string input = Int16Samples(Pattern(22050));
  AlsaFileDevice device(input);
  TempDir dir;
  SoundRecChild child(device.Env());
  KSSoundRec_Config_struct c = DefaultConfig();  // 22050 Hz, mono, 16 bits, raw
  child.SendInit(c, dir.path(), "default");
  SoundRecMsg started;
  ASSERT_TRUE(child.WaitFor(KSSoundRecMsg_Started, &started)) << child.Stderr();
  ASSERT_TRUE(child.WaitFor(KSSoundRecMsg_RecLevelEvent));
  child.SendFinish();
  std::vector<uint32_t> types = child.DrainToEnd();
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types.front(), (uint32_t)KSSoundRecMsg_Started);
  EXPECT_EQ(types[types.size() - 2], (uint32_t)KSSoundRecMsg_Finished);
  EXPECT_EQ(child.All()[types.size() - 2].a, 0u);
  EXPECT_EQ(types.back(), (uint32_t)KSSoundRecMsg_EndOfConnection);
  EXPECT_EQ(ExitCode(child.WaitExit()), 0);

  // Only final names are left, named after the start instant.
  std::vector<std::string> files = FilesMatching(dir.path(), ".*");
  EXPECT_EQ(files, (std::vector<std::string>{FileIdName("sdc", started.t), FileIdName("sdd", started.t)}));
  std::string data = ReadFile(dir / FileIdName("sdd", started.t));
  ASSERT_GE(data.size(), kUnitBytes);
  size_t common = std::min(data.size(), input.size());
  EXPECT_TRUE(data.compare(0, common, input, 0, common) == 0) << "the data file begins with the captured input";
  // One level report per level unit of captured sound: ten per second.
  EXPECT_EQ((size_t)child.Count(KSSoundRecMsg_RecLevelEvent), data.size() / kUnitBytes);

  std::string dump = DumpControlFile(dir / FileIdName("sdc", started.t));
  EXPECT_NE(dump.find("MagicCookie: \"ScreenChronicle.sdc\""), std::string::npos) << dump;
  char header[512];
  snprintf(header, sizeof header,
           "Sound_Header:\n\tdataFileName=\"%s\", \n\tdataFileId=(%lu.%06lu), \n\tstartTime=(%lu.%06lu), "
           "\n\tcontrolFileId=(%lu.%06lu), \n\tstartSampleOfControlFile=0,\n\tstartSampleOfDataFile=0\n",
           FileIdName("sdd", started.t).c_str(), (unsigned long)started.t.tv_sec, (unsigned long)started.t.tv_usec,
           (unsigned long)started.t.tv_sec, (unsigned long)started.t.tv_usec, (unsigned long)started.t.tv_sec,
           (unsigned long)started.t.tv_usec);
  EXPECT_NE(dump.find(header), std::string::npos) << dump;
  EXPECT_NE(dump.find("sampleRate=22050 Hz, channels=1, bitsPerSample=16, bitsPerSampleWithPadding=16\n\tsignedness=signed\n"
                      "\tendianString=little"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find("compressionMethodname=\"none\""), std::string::npos);
  EXPECT_NE(dump.find("afterLastSampleNum=" + std::to_string(data.size() / 2) + "\n"), std::string::npos) << dump;
}

// The recorder's times go on from the clock start its main side hands over with the
// configuration, so that they keep to the main side's clock. A start without one, or
// one this machine's monotonic clock cannot have given, leaves the recorder on a clock
// of its own, said on its error output; the sound is recorded all the same.
TEST(SoundRecAlsa, TimesFollowTheClockStartHandedOverWithTheConfiguration) {
  const int64_t mono = KvTimeMonotonicUsecs(), wall = KvTimeDiffToUsecsInt64(KvTimeToTimeDiff(Now()));
  const int64_t hours2 = int64_t(7200) * 1000000;
  struct Case {
    const char* name;
    bool send;
    int64_t origin[2];
    double offset;  // seconds the file id lies after the wall clock
    bool refused;
  } cases[] = {{"handed over, two hours ahead", true, {wall + hours2, mono}, 7200, false},
               {"none", false, {0, 0}, 0, false},
               {"later than the monotonic clock", true, {wall, mono + hours2}, 0, true},
               {"not positive", true, {0, mono}, 0, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    AlsaFileDevice device(Int16Samples(Pattern(22050)));
    TempDir dir;
    SoundRecChild child(device.Env());
    const struct timeval before = Now();
    child.SendInit(DefaultConfig(), dir.path(), "default", "oggenc", k.send ? k.origin : nullptr);
    SoundRecMsg started;
    ASSERT_TRUE(child.WaitFor(KSSoundRecMsg_Started, &started)) << child.Stderr();
    const struct timeval after = Now();
    const double id = KvTimeDiffToSecsDouble(KvTimeToTimeDiff(started.t)) - k.offset;
    EXPECT_GE(id, KvTimeDiffToSecsDouble(KvTimeToTimeDiff(before)) - 0.01);
    EXPECT_LE(id, KvTimeDiffToSecsDouble(KvTimeToTimeDiff(after)) + 0.01);
    ASSERT_TRUE(child.WaitFor(KSSoundRecMsg_RecLevelEvent));
    child.SendFinish();
    child.DrainToEnd();
    EXPECT_EQ(ExitCode(child.WaitExit()), 0);
    EXPECT_EQ(child.Stderr().find("clock origin") != std::string::npos, k.refused) << child.Stderr();
    EXPECT_EQ(FilesMatching(dir.path(), ".*"),
              (std::vector<std::string>{FileIdName("sdc", started.t), FileIdName("sdd", started.t)}));
    EXPECT_GE(ReadFile(dir / FileIdName("sdd", started.t)).size(), kUnitBytes) << "the sound is recorded";
  }
}

TEST(SoundRecAlsa, PacedDeviceReportsTenLevelsASecondAndSyncsItsSamples) {
  // Without a configuration of its own, ALSA's "default" is the PulseAudio daemon.
  PulseDaemon pulse;
  TempDir dir;
  SoundRecChild child(pulse.Env());
  KSSoundRec_Config_struct c = DefaultConfig();
  c.fSamplingRate = 44100;
  c.fChannels = 2;
  child.SendInit(c, dir.path(), "default");
  SoundRecMsg started;
  ASSERT_TRUE(child.WaitFor(KSSoundRecMsg_Started, &started)) << child.Stderr();
  auto t0 = std::chrono::steady_clock::now();
  SoundRecMsg m;
  for (int levels = 0; levels < 15;) {
    ASSERT_TRUE(child.Next(&m)) << child.Stderr();
    levels += m.type == KSSoundRecMsg_RecLevelEvent;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Paced: fifteen tenths of a second take at least about 1.5 s (a loaded machine may
  // deliver later, never sooner).
  EXPECT_GT(secs, 1.2);
  EXPECT_LT(secs, 8.0);
  child.SendFinish();
  child.DrainToEnd();
  EXPECT_EQ(child.Count(KSSoundRecMsg_Finished), 1);
  std::string dump = DumpControlFile(dir / FileIdName("sdc", started.t));
  std::vector<SyncLine> syncs = SyncLines(dump);
  ASSERT_GE(syncs.size(), 5u) << dump;
  for (size_t i = 1; i < syncs.size(); ++i) EXPECT_GE(syncs[i].sample, syncs[i - 1].sample);
  double rate = (syncs.back().sample - syncs.front().sample) / (syncs.back().time - syncs.front().time);
  EXPECT_NEAR(rate, 44100, 44100 * 0.1) << dump;
}

TEST(SoundRecAlsa, LevelReportsMeasureFullScaleAndOverdrive) {
  struct Case {
    int bits;
    std::string sample;  // one value, repeated
    uint32_t overdrive;
    uint64_t meanSquare;
    uint32_t fullScale;
  } cases[] = {
      // 8 bits records S8, whose full scale is 127.
      {8, std::string(1, '\x7f'), 1000000, 16129, 127},
      {8, std::string(1, '\x10'), 0, 256, 127},
      {16, Int16Samples({32751}), 0, 32751ull * 32751, 32767},
      {16, Int16Samples({32752}), 1000000, 32752ull * 32752, 32767},
      {16, Int16Samples({-32768}), 1000000, 32768ull * 32768, 32767},
  };
  for (const auto& k : cases) {
    std::string input;
    for (int i = 0; i < 22050; ++i) input += k.sample;
    AlsaFileDevice device(input);
    TempDir dir;
    SoundRecChild child(device.Env());
    KSSoundRec_Config_struct c = DefaultConfig();
    c.fBitsPerSample = k.bits;
    child.SendInit(c, dir.path(), "default");
    SoundRecMsg level;
    ASSERT_TRUE(child.WaitFor(KSSoundRecMsg_RecLevelEvent, &level)) << child.Stderr();
    EXPECT_EQ(level.b, k.overdrive) << k.bits << " bits";
    EXPECT_EQ(level.x, k.meanSquare) << k.bits << " bits";
    EXPECT_EQ((uint64_t)level.a * level.a, k.meanSquare) << "root of the mean square";
    EXPECT_EQ(level.c, k.fullScale);
    child.SendFinish();
    child.DrainToEnd();
    EXPECT_EQ(child.Count(KSSoundRecMsg_Finished), 1);
  }
}

TEST(SoundRecAlsa, EndOfTheRequestPipeFinishesTheRecordingCleanly) {
  std::string input = Int16Samples(Pattern(22050));
  AlsaFileDevice device(input);
  TempDir dir;
  SoundRecChild child(device.Env());
  child.SendInit(DefaultConfig(), dir.path(), "default");
  SoundRecMsg started;
  ASSERT_TRUE(child.WaitFor(KSSoundRecMsg_Started, &started));
  ASSERT_TRUE(child.WaitFor(KSSoundRecMsg_RecLevelEvent));
  child.CloseRequests();
  std::vector<uint32_t> types = child.DrainToEnd();
  ASSERT_GE(types.size(), 2u);
  EXPECT_EQ(types[types.size() - 2], (uint32_t)KSSoundRecMsg_Finished);
  EXPECT_EQ(child.All()[types.size() - 2].a, 0u);
  EXPECT_EQ(ExitCode(child.WaitExit(10)), 0);
  std::string data = ReadFile(dir / FileIdName("sdd", started.t));
  ASSERT_GE(data.size(), kUnitBytes);
  size_t common = std::min(data.size(), input.size());
  EXPECT_TRUE(data.compare(0, common, input, 0, common) == 0);
  EXPECT_NE(DumpControlFile(dir / FileIdName("sdc", started.t)).find("afterLastSampleNum=" + std::to_string(data.size() / 2)),
            std::string::npos);
}

TEST(SoundRecAlsa, EightBitSamplesReachTheEncoderWidenedToSixteen) {
  // A 441 Hz sine at 8-bit amplitude 100; the encoder reads 16-bit values only.
  std::string input;
  for (int i = 0; i < 22050; ++i) input += (char)(int8_t)std::lround(100 * std::sin(2 * M_PI * 441 * i / 22050.0));
  AlsaFileDevice device(input);
  TempDir dir;
  SoundRecChild child(device.Env());
  KSSoundRec_Config_struct c = DefaultConfig();
  c.fBitsPerSample = 8;
  c.fCompressionMethod = eKSSoundRec_CompressionMethod_OggVorbis;
  c.fOutputBitrate = 64000;
  child.SendInit(c, dir.path(), "default", "oggenc");
  SoundRecMsg started;
  ASSERT_TRUE(child.WaitFor(KSSoundRecMsg_Started, &started)) << child.Stderr();
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(child.WaitFor(KSSoundRecMsg_RecLevelEvent));
  child.SendFinish();
  child.DrainToEnd();
  ASSERT_EQ(child.Count(KSSoundRecMsg_Finished), 1);
  EXPECT_EQ(child.All()[child.All().size() - 2].a, 0u) << child.Stderr();
  std::string ogg = dir / FileIdName("sdd", started.t), decoded = dir / "decoded.raw";
  ASSERT_EQ(krel_test::Run({"oggdec", "--quiet", "-R", "-o", decoded, ogg}), 0);
  std::string pcm = ReadFile(decoded);
  ASSERT_GE(pcm.size(), 2u * 11025);
  // The middle of the first half second: the sine at 100 x 256.
  int peak = 0;
  for (size_t i = 2000; i < 11025 && 2 * i + 1 < pcm.size(); ++i)
    peak = std::max(peak, std::abs((int)(int16_t)((uint8_t)pcm[2 * i] | (uint8_t)pcm[2 * i + 1] << 8)));
  EXPECT_GT(peak, 25600 * 8 / 10);
  EXPECT_LT(peak, 25600 * 12 / 10);
}

TEST(SoundRecAlsa, UnopenableDirectoryGivesNotStartedTwo) {
  AlsaFileDevice device(Int16Samples(Pattern(22050)));
  SoundRecChild child(device.Env());
  child.SendInit(DefaultConfig(), "/nonexistent/directory", "default");
  EXPECT_EQ(NotStartedOnly(child, 2), "");
}

}  // namespace
