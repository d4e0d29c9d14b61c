// KSSoundRec recording from a private PulseAudio daemon while a tone plays into its
// null sink: the PulseAudio plug-in, pausing with fades, Ogg Vorbis output through the
// encoder and writer children, splits, directory switches, and OSS through PulseAudio's
// OSS emulation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>

#include "Rec/KSSoundrec/SoundRecTestSupport.h"

namespace {

using namespace krel_test;

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

KSSoundRec_Config_struct StereoConfig() {
  KSSoundRec_Config_struct c = DefaultConfig();
  c.fSoundApi = eKSSoundRec_SoundApi_Pulse;
  c.fSamplingRate = 44100;
  c.fChannels = 2;
  return c;
}

std::vector<int16_t> Left(const std::string& data, size_t fromFrame = 0) {
  std::vector<int16_t> v;
  for (size_t i = fromFrame * 4; i + 4 <= data.size(); i += 4) v.push_back((int16_t)((uint8_t)data[i] | (uint8_t)data[i + 1] << 8));
  return v;
}

int Peak(const std::vector<int16_t>& v, size_t from, size_t to) {
  int p = 0;
  for (size_t i = from; i < to && i < v.size(); ++i) p = std::max(p, std::abs((int)v[i]));
  return p;
}

// Waits for n level reports (about n tenths of a second of sound).
void WaitLevels(SoundRecChild& child, int n) {
  for (int i = 0; i < n; ++i) ASSERT_TRUE(child.WaitFor(KSSoundRecMsg_RecLevelEvent)) << child.Stderr();
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (int64_t)st.st_size : -1;
}

class SoundRecPulse : public ::testing::Test {
 protected:
  PulseDaemon pulse;
  TempDir scratch;
  TempDir dir;
};

TEST_F(SoundRecPulse, RecordsThePlayingToneWithSyncTimesAtTheRealRate) {
  TonePlayer tone(pulse, scratch, 440, 20);
  SoundRecChild child(pulse.Env());
  KSSoundRec_Config_struct c = StereoConfig();
  c.fBitsPerSample = 8;  // the plug-in records 16 bits whatever is asked
  child.SendInit(c, dir.path(), "default");
  SoundRecMsg started;
  ASSERT_TRUE(child.WaitFor(KSSoundRecMsg_Started, &started)) << child.Stderr();
  WaitLevels(child, 75);
  child.SendFinish();
  child.DrainToEnd();
  ASSERT_EQ(child.Count(KSSoundRecMsg_Finished), 1);
  EXPECT_EQ(child.All()[child.All().size() - 2].a, 0u);
  EXPECT_EQ(ExitCode(child.WaitExit()), 0);

  std::string data = ReadFile(dir / FileIdName("sdd", started.t));
  std::vector<int16_t> left = Left(data);
  ASSERT_GT(left.size(), 44100u);
  // The tone's pitch from its rising zero crossings over the last second.
  size_t from = left.size() - 44100, crossings = 0;
  for (size_t i = from + 1; i < left.size(); ++i) crossings += left[i - 1] < 0 && left[i] >= 0;
  EXPECT_NEAR((double)crossings, 440, 440 * 0.02);
  EXPECT_GT(Peak(left, from, left.size()), 10000);

  std::string dump = DumpControlFile(dir / FileIdName("sdc", started.t));
  EXPECT_NE(dump.find("sampleRate=44100 Hz, channels=2, bitsPerSample=16, bitsPerSampleWithPadding=16\n\tsignedness=signed\n"
                      "\tendianString=little"),
            std::string::npos)
      << dump;
  std::vector<SyncLine> syncs = SyncLines(dump);
  // The server's timing reports come ever more rarely (one in 1.5 s at last) and its
  // counts move in blocks, so single intervals scatter by a few percent: the slope of
  // the least-squares line through all of them is the device's rate. It is within 0.3 %
  // on a quiet machine; a loaded one makes the daemon's null sink skip blocks now and
  // then, which the counts then honestly lack.
  ASSERT_GE(syncs.size(), 4u) << dump;
  double n = (double)syncs.size(), st = 0, ss = 0, stt = 0, sts = 0;
  for (size_t i = 0; i < syncs.size(); ++i) {
    if (i > 0) ASSERT_GE(syncs[i].sample, syncs[i - 1].sample);
    double t = syncs[i].time - syncs[0].time, v = (double)syncs[i].sample;
    st += t;
    ss += v;
    stt += t * t;
    sts += t * v;
  }
  double rate = (n * sts - st * ss) / (n * stt - st * st);
  EXPECT_NEAR(rate, 44100, 882) << dump;
  EXPECT_NE(dump.find("afterLastSampleNum=" + std::to_string(data.size() / 4)), std::string::npos);
}

TEST_F(SoundRecPulse, PauseFadesOutThenStopsAndResumeWarpsTime) {
  TonePlayer tone(pulse, scratch, 440, 20);
  SoundRecChild child(pulse.Env());
  KSSoundRec_Config_struct c = StereoConfig();
  c.fFadeOutTimeBeforePause = KvTimeDiffMsecs(500);
  child.SendInit(c, dir.path(), "default");
  SoundRecMsg started;
  ASSERT_TRUE(child.WaitFor(KSSoundRecMsg_Started, &started)) << child.Stderr();
  WaitLevels(child, 8);
  std::string inProgress = dir / ("_" + FileIdName("sdd", started.t));
  int64_t before = FileSize(inProgress);
  child.SendPause(Now());
  ASSERT_TRUE(child.WaitFor(KSSoundRecMsg_Paused)) << child.Stderr();
  int64_t atPause = FileSize(inProgress);
  EXPECT_GE(atPause - before, 88200) << "the fade of 0.5 s is written after the request";
  WaitLevels(child, 5);  // level reports go on while paused
  EXPECT_EQ(FileSize(inProgress), atPause) << "nothing is written while paused";

  std::string data = ReadFile(inProgress);
  std::vector<int16_t> left = Left(data);
  size_t end = (size_t)atPause / 4, fadeStart = end - 22050;
  int full = Peak(left, fadeStart - 4410, fadeStart);
  EXPECT_GT(full, 10000);
  EXPECT_GT(Peak(left, fadeStart, fadeStart + 2205), full * 9 / 10) << "the fade starts at full level";
  int middle = Peak(left, fadeStart + 11025 - 441, fadeStart + 11025 + 441);
  EXPECT_GT(middle, full / 4);
  EXPECT_LT(middle, full * 3 / 4);
  EXPECT_LT(Peak(left, end - 2205, end), full / 20) << "and ends in silence";

  child.SendResume(Now());
  ASSERT_TRUE(child.WaitFor(KSSoundRecMsg_ResumedAfterPause)) << child.Stderr();
  WaitLevels(child, 3);
  child.SendResume(Now());  // not paused any more
  SoundRecMsg refused;
  ASSERT_TRUE(child.WaitFor(KSSoundRecMsg_NotResumedAfterPause, &refused));
  EXPECT_EQ(refused.a, 22u);
  child.SendFinish();
  child.DrainToEnd();
  EXPECT_EQ(child.Count(KSSoundRecMsg_Paused), 1);
  EXPECT_EQ(child.Count(KSSoundRecMsg_ResumedAfterPause), 1);
  EXPECT_GT(FileSize(dir / FileIdName("sdd", started.t)), atPause) << "recording went on after the resume";
  std::string dump = DumpControlFile(dir / FileIdName("sdc", started.t));
  size_t warp = dump.find("Timewarp:");
  ASSERT_NE(warp, std::string::npos) << dump;
  EXPECT_NE(dump.find("Sound_Sync: sampleNum=", warp), std::string::npos) << "a sync frame follows the warp";
}

TEST_F(SoundRecPulse, OggVorbisOutputThroughTheEncoderAndTheWriter) {
  TonePlayer tone(pulse, scratch, 440, 20);
  SoundRecChild child(pulse.Env());
  KSSoundRec_Config_struct c = StereoConfig();
  c.fCompressionMethod = eKSSoundRec_CompressionMethod_OggVorbis;
  c.fOutputBitrate = 64000;
  child.SendInit(c, dir.path(), "default", "oggenc");
  SoundRecMsg started;
  ASSERT_TRUE(child.WaitFor(KSSoundRecMsg_Started, &started)) << child.Stderr();
  WaitLevels(child, 10);
  child.SendFinish();
  child.DrainToEnd();
  ASSERT_EQ(child.Count(KSSoundRecMsg_Finished), 1);
  EXPECT_EQ(child.All()[child.All().size() - 2].a, 0u) << child.Stderr();
  // Finished came after the writer gave the file its final name.
  std::string out, err;
  EXPECT_EQ(krel_test::Run({"ogginfo", dir / FileIdName("sdd", started.t)}, &out, &err), 0) << out << err;
  EXPECT_NE(out.find("Nominal bitrate: 64"), std::string::npos) << out;
  EXPECT_NE(out.find("Channels: 2"), std::string::npos) << out;
  EXPECT_NE(DumpControlFile(dir / FileIdName("sdc", started.t)).find("compressionMethodname=\"oggvorbis\""),
            std::string::npos);
  EXPECT_TRUE(FilesMatching(dir.path(), "_.*").empty());
}

TEST_F(SoundRecPulse, EncoderFailuresNeverEndAsNormalFinish) {
  {
    SoundRecChild child(pulse.Env());
    KSSoundRec_Config_struct c = StereoConfig();
    c.fCompressionMethod = eKSSoundRec_CompressionMethod_OggVorbis;
    child.SendInit(c, dir.path(), "default", "/nonexistent/oggenc");
    child.DrainToEnd();
    EXPECT_EQ(child.Count(KSSoundRecMsg_NotStarted), 1) << child.Stderr();
    EXPECT_EQ(child.Count(KSSoundRecMsg_Finished), 0);
    for (const auto& m : child.All())
      if (m.type == KSSoundRecMsg_NotStarted) EXPECT_EQ(m.a, 16u);
    EXPECT_NE(child.Stderr().find("Could not start oggenc\n"), std::string::npos);
    EXPECT_TRUE(FilesMatching(dir.path(), "_?sdc.*").empty()) << "no control file is left";
  }
  {
    // oggenc refuses 32 kbit/s for stereo at 44.1 kHz.
    TempDir dir2;
    SoundRecChild child(pulse.Env());
    KSSoundRec_Config_struct c = StereoConfig();
    c.fCompressionMethod = eKSSoundRec_CompressionMethod_OggVorbis;
    c.fOutputBitrate = 20000;
    child.SendInit(c, dir2.path(), "default", "oggenc");
    ASSERT_TRUE(child.WaitFor(KSSoundRecMsg_Started)) << child.Stderr();
    // The encoder gives up on its own: the recording ends without being asked to.
    ASSERT_TRUE(child.WaitFor(KSSoundRecMsg_Finished)) << child.Stderr();
    child.DrainToEnd();
    ASSERT_EQ(child.Count(KSSoundRecMsg_Finished), 1) << child.Stderr();
    for (const auto& m : child.All())
      if (m.type == KSSoundRecMsg_Finished) EXPECT_NE(m.a, 0u);
  }
}

TEST_F(SoundRecPulse, SplitFilesCoverTheWholeCaptureAndStartWhereTheirSyncSays) {
  std::string rawCopy = scratch / "raw-copy";
  std::vector<std::string> env = pulse.Env();
  env.push_back("KREL_DEBUG_REC_RAW_SOUND=" + rawCopy);
  TonePlayer tone(pulse, scratch, 440, 20);
  SoundRecChild child(env);
  KSSoundRec_Config_struct c = StereoConfig();
  c.fSplitSoundFiles = 1;
  c.fTimeBetweenSplits_DataFile = KvTimeDiffMsecs(1000);
  c.fTimeBetweenSplits_ControlFile = KvTimeDiffMsecs(2500);
  child.SendInit(c, dir.path(), "default");
  ASSERT_TRUE(child.WaitFor(KSSoundRecMsg_Started)) << child.Stderr();
  WaitLevels(child, 60);
  child.SendFinish();
  child.DrainToEnd();
  ASSERT_EQ(child.Count(KSSoundRecMsg_Finished), 1);

  std::vector<std::string> data = FilesMatching(dir.path(), "sdd\\..*"), control = FilesMatching(dir.path(), "sdc\\..*");
  EXPECT_GE(data.size(), 4u);
  EXPECT_GE(control.size(), 2u);
  EXPECT_TRUE(FilesMatching(dir.path(), "_.*").empty());
  std::string joined;
  for (const auto& f : data) joined += ReadFile(dir / f);
  std::string copy = ReadFile(rawCopy);
  EXPECT_GT(copy.size(), 4u * 176400);
  EXPECT_TRUE(joined == copy) << "the data files, in order, hold the whole capture";

  std::regex headerRe(R"re(dataFileName="([^"]*)"(?:.|\n)*?startSampleOfControlFile=(\d+),\n\tstartSampleOfDataFile=(\d+))re");
  for (size_t i = 1; i < control.size(); ++i) {
    std::string dump = DumpControlFile(dir / control[i]);
    std::smatch h;
    ASSERT_TRUE(std::regex_search(dump, h, headerRe)) << dump;
    std::vector<SyncLine> syncs = SyncLines(dump);
    ASSERT_FALSE(syncs.empty()) << dump;
    EXPECT_EQ(std::stoull(h[2]), syncs.front().sample) << control[i];
    EXPECT_TRUE(std::filesystem::exists(dir / h[1].str())) << h[1];
    EXPECT_NE(dump.find("WillSwitchToFile") == std::string::npos, i + 1 < control.size()) << "only the last has none";
  }
  EXPECT_NE(DumpControlFile(dir / control[0]).find("WillSwitchToFile"), std::string::npos);
}

TEST_F(SoundRecPulse, DirectorySwitchContinuesInTheNewDirectory) {
  TonePlayer tone(pulse, scratch, 440, 20);
  TempDir next;
  SoundRecChild child(pulse.Env());
  child.SendInit(StereoConfig(), dir.path(), "default");
  SoundRecMsg started;
  ASSERT_TRUE(child.WaitFor(KSSoundRecMsg_Started, &started)) << child.Stderr();
  WaitLevels(child, 5);
  child.SendSwitchDir(Now(), next.path());
  ASSERT_TRUE(child.WaitFor(KSSoundRecMsg_SwitchedDir));
  // The split comes at a capture instant after the request: on a busy machine the sound
  // read so far can lag it by more than a second.
  auto continued = [&] {
    return FilesMatching(next.path(), "_?sdc\\..*").size() == 1 && FilesMatching(next.path(), "_?sdd\\..*").size() == 1;
  };
  for (int level = 0; level < 300 && !continued() && !HasFatalFailure(); ++level) WaitLevels(child, 1);
  ASSERT_TRUE(continued()) << "after 30 s of sound";
  child.SendFinish();
  child.DrainToEnd();
  ASSERT_EQ(child.Count(KSSoundRecMsg_Finished), 1);
  EXPECT_NE(DumpControlFile(dir / FileIdName("sdc", started.t)).find("ContDir:"), std::string::npos);
  EXPECT_EQ(FilesMatching(next.path(), "sdc\\..*").size(), 1u);
  EXPECT_EQ(FilesMatching(next.path(), "sdd\\..*").size(), 1u);
  EXPECT_EQ(FilesMatching(dir.path(), ".*").size(), 2u);
}

// OSS through PulseAudio's OSS emulation. The emulation delivers sound in bursts that
// lack much of it, now and then stops feeding its stream for good, and under load may
// deliver nothing for seconds: whatever it does, the recording lasts as long as it was
// recording, and the silence written for what the device did not deliver is told.
class SoundRecPulseOss : public SoundRecPulse {
 protected:
  static constexpr const char* kDsp = "/usr/lib/x86_64-linux-gnu/pulseaudio/libpulsedsp.so";
  using Clock = std::chrono::steady_clock;

  void SetUp() override {
    if (access(kDsp, R_OK) != 0) GTEST_SKIP() << "no libpulsedsp";
  }
  std::vector<std::string> OssEnv() const {
    std::vector<std::string> env = pulse.Env();
    env.push_back(std::string("LD_PRELOAD=") + kDsp);
    return env;
  }
  void Suspend(bool on) {
    std::string out, err;
    ASSERT_EQ(krel_test::Run({"pactl", "suspend-sink", "knull", on ? "1" : "0"}, &out, &err, pulse.Env()), 0)
        << out << err;
  }
  // The tone reaches the sink's monitor only once the player's stream is connected.
  void WaitForTheTone() {
    ASSERT_TRUE(WaitFor(
        [&] {
          std::string out;
          return krel_test::Run({"pactl", "list", "short", "sink-inputs"}, &out, nullptr, pulse.Env()) == 0 && !out.empty();
        },
        kChildWait));
  }
  // Starts an OSS recorder and notes when it said it started.
  void Start() {
    tInit = Clock::now();
    child = std::make_unique<SoundRecChild>(OssEnv());
    KSSoundRec_Config_struct c = StereoConfig();
    c.fSoundApi = eKSSoundRec_SoundApi_Oss;
    child->SendInit(c, recDir, "default");
    ASSERT_TRUE(child->WaitFor(KSSoundRecMsg_Started, &started)) << child->Stderr();
    tStarted = Clock::now();
    inProgress = recDir + "/_" + FileIdName("sdd", started.t);
  }
  // Waits until `ok`, reading the recorder's reports meanwhile.
  bool WaitReading(const std::function<bool()>& ok) {
    return WaitFor(
        [&] {
          SoundRecMsg m;
          while (child->Next(&m, 0)) {
          }
          return ok();
        },
        60000, 100);
  }
  // Waits until the sound written so far satisfies `ok`.
  bool WaitForData(const std::function<bool(const std::vector<int16_t>&)>& ok) {
    bool got = WaitReading([&] { return ok(Left(ReadFile(inProgress))); });
    if (!got) std::cerr << "sound written so far: " << FileSize(inProgress) / 4 << " frames\n";
    return got;
  }
  bool WaitForStderr(const std::string& text) {
    return WaitReading([&] { return child->Stderr().find(text) != std::string::npos; });
  }
  // Finishes and checks what every OSS recording promises: it ends on request, lasts
  // from its start to the request, and all its silence is told (the tone plays
  // throughout, so any silence in the file is the recorder's).
  void FinishAndCheck() {
    auto tFinish = Clock::now();
    child->SendFinish();
    ASSERT_TRUE(child->WaitFor(KSSoundRecMsg_Finished)) << child->Stderr();
    auto tFinished = Clock::now();
    child->DrainToEnd();
    EXPECT_EQ(child->All()[child->All().size() - 2].a, 0u) << child->Stderr();
    EXPECT_EQ(ExitCode(child->WaitExit()), 0);
    std::string err = child->Stderr();
    EXPECT_NE(err.find("successfully opened Sounddevice /dev/dsp"), std::string::npos) << err;

    left = Left(ReadFile(recDir + "/" + FileIdName("sdd", started.t)));
    double secs = (double)left.size() / 44100;
    double atLeast = std::chrono::duration<double>(tFinish - tStarted).count();
    double atMost = std::chrono::duration<double>(tFinished - tInit).count();
    EXPECT_GE(secs, atLeast - 0.25) << err;
    EXPECT_LE(secs, atMost + 1.5) << err;
    EXPECT_NE(DumpControlFile(recDir + "/" + FileIdName("sdc", started.t)).find("afterLastSampleNum=" + std::to_string(left.size()) + "\n"),
              std::string::npos);

    std::smatch told;
    std::regex toldRe(R"(did not deliver ([0-9.]+) s of the recording's ([0-9.]+) s in (\d+) stretch)");
    double toldSecs = 0, stretches = 0;
    if (std::regex_search(err, told, toldRe)) {
      toldSecs = std::stod(told[1]);
      stretches = std::stod(told[3]);
      EXPECT_NEAR(std::stod(told[2]), secs, 0.02) << err;
    }
    // Silent 10 ms windows; a window at the edge of a stretch holds some tone.
    double silent = 0;
    for (size_t i = 0; i + 441 <= left.size(); i += 441) silent += Peak(left, i, i + 441) < 200 ? 0.01 : 0;
    EXPECT_LE(silent, toldSecs + 0.05) << "silence that is not told\n" << err;
    EXPECT_GE(silent, toldSecs - 0.02 * (2 * stretches + 1) - 0.05) << "told silence that is not there\n" << err;
  }

  std::string recDir = dir.path();
  std::unique_ptr<SoundRecChild> child;
  SoundRecMsg started;
  Clock::time_point tInit, tStarted;
  std::string inProgress;
  std::vector<int16_t> left;
};

TEST_F(SoundRecPulseOss, RecordsTheToneForAsLongAsItRecords) {
  TonePlayer tone(pulse, scratch, 440, 60);
  WaitForTheTone();
  Start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForData([](const std::vector<int16_t>& v) { return Peak(v, 0, v.size()) > 10000 && v.size() > 4 * 44100; }))
      << child->Stderr();
  FinishAndCheck();
  EXPECT_GT(Peak(left, 0, left.size()), 10000) << "the tone, not silence only";
}

// A device that delivers nothing, before or after its first sound, gets silence for the
// stretch, a message, and is opened anew; when it delivers again the tone follows.
TEST_F(SoundRecPulseOss, WritesSilenceWhileTheDeviceDeliversNothing) {
  struct Case {
    const char* name;
    bool soundFirst;  // the device delivered sound before it stopped
    bool comesBack;   // and delivers again later
  };
  for (const Case& k : {Case{"nothing at all", false, false}, Case{"nothing before the first sound", false, true},
                        Case{"nothing after sound", true, true}}) {
    SCOPED_TRACE(k.name);
    TempDir caseDir;
    recDir = caseDir.path();
    Suspend(false);
    TonePlayer tone(pulse, scratch, 440, 60);
    WaitForTheTone();
    if (!k.soundFirst) Suspend(true);
    Start();
    if (HasFatalFailure()) return;
    size_t before = 0;
    if (k.soundFirst) {
      ASSERT_TRUE(WaitForData([](const std::vector<int16_t>& v) { return Peak(v, 0, v.size()) > 10000; })) << child->Stderr();
      Suspend(true);
    }
    ASSERT_TRUE(WaitForStderr("delivered nothing for")) << child->Stderr();
    // A second of the stretch's silence is written while the device stays silent.
    ASSERT_TRUE(WaitForData([&](const std::vector<int16_t>& v) {
      before = v.size();
      return v.size() > 44100 && Peak(v, v.size() - 44100, v.size()) < 200;
    })) << child->Stderr();
    if (k.comesBack) {
      Suspend(false);
      ASSERT_TRUE(WaitForData([&](const std::vector<int16_t>& v) { return Peak(v, before, v.size()) > 10000; }))
          << child->Stderr();
    }
    FinishAndCheck();
    EXPECT_EQ(Peak(left, 0, left.size()) > 10000, k.soundFirst || k.comesBack);
    if (k.comesBack) {
      EXPECT_NE(child->Stderr().find("delivers sound again"), std::string::npos) << child->Stderr();
    }
    EXPECT_TRUE(FilesMatching(recDir, "_.*").empty());
    child.reset();
  }
}

}  // namespace
