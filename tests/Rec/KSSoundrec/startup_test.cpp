// KSSoundRec's start-up and the requests it answers before any sound is recorded: the
// command line, the wait for the configuration, sound APIs without a back-end, bad
// configurations, requests that arrive too early, and unknown frames.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "Rec/KSSoundrec/SoundRecTestSupport.h"

namespace {

using namespace krel_test;

// Gives -1 for a child ended by a signal, which no real exit code (0 to 255) can equal. A wait
// that timed out, itself -1, also maps to -1, because its low bits do not read as a normal exit.
int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

TEST(SoundRecStartup, CommandLineErrorsEndWithStatusOneAndTheirText) {
  // The two negative descriptors are tried one at a time, so each message is tied to its own
  // argument. The last case shows that a complete --pipe does not excuse an incomplete one after
  // it.
  struct Case {
    std::vector<std::string> args;
    const char* text;
  } cases[] = {
      {{}, "no communication config received"},
      {{"--pipe", "5"}, "too few args for --pipe"},
      {{"-pipe", "3", "4"}, "illegal commandline arg"},
      {{"--pipe", "-1", "4"}, "illegal value for receivePipeFd"},
      {{"--pipe", "3", "-4"}, "illegal value for sendPipeFd"},
      {{"--pipe", "3", "4", "--pipe", "5"}, "too few args for --pipe"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {SoundRecProgram()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string out, err;
    int status = krel_test::Run(argv, &out, &err);
    EXPECT_EQ(ExitCode(status), 1) << c.text;
    // The whole error output is compared, so one extra line from the program fails the case.
    EXPECT_EQ(err, std::string("KSSoundRec: ") + c.text + "\n");
  }
}

TEST(SoundRecStartup, NoConfigurationWithinSixtySecondsEndsWithStatusOne) {
  // The clock runs twenty times faster for the child, so its 60 s pass in 3 s.
  const char* faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  if (access(faketime, R_OK) != 0) GTEST_SKIP() << "faketime is not installed";
  SoundRecChild child({std::string("LD_PRELOAD=") + faketime, "FAKETIME=+0 x20"});
  // The 25 s are real time against an expected 3 s (60 / 20), which leaves room for a slow
  // machine.
  int status = child.WaitExit(25);
  EXPECT_EQ(ExitCode(status), 1);
  EXPECT_EQ(child.Stderr(), "KSSoundRec: Initial setup data not received. Timed out.\n");
}

TEST(SoundRecStartup, EndOfFileBeforeTheConfigurationChangesNothing) {
  // The child keeps waiting for its configuration; only the deadline ends it.
  const char* faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  if (access(faketime, R_OK) != 0) GTEST_SKIP() << "faketime is not installed";
  SoundRecChild child({std::string("LD_PRELOAD=") + faketime, "FAKETIME=+0 x20"});
  child.CloseRequests();
  // One real second is 20 s on the child's clock, well short of its 60 s deadline, so an exit here
  // could only come from the closed pipe.
  EXPECT_EQ(child.WaitExit(1), -1) << "still waiting";
  EXPECT_EQ(ExitCode(child.WaitExit(25)), 1);
  EXPECT_EQ(child.Stderr(), "KSSoundRec: Initial setup data not received. Timed out.\n");
}

// Anybody may create a file in /tmp; only the recorder's own user can stall it. The
// markers go where KREL_DEBUG_WAIT_DIR points, so no other test's recorder sees them.
TEST(SoundRecStartup, OnlyADebugWaitFileOfItsOwnUserStalls) {
  struct Case {
    const char* what;
    uid_t owner;
    bool stalls;
  } cases[] = {{"another user's", 65534, false}, {"its own user's", geteuid(), true}};
  for (const Case& k : cases) {
    // Without root only the second case runs; as root the file is first given to user 65534 and
    // then, in the second case, kept.
    if (k.owner != geteuid() && geteuid() != 0) continue;  // needs root to give the file away
    TempDir markers;
    const std::string path = markers / "wait_kssoundrec";
    WriteFile(path, "");
    ASSERT_EQ(chown(path.c_str(), k.owner, k.owner == geteuid() ? getegid() : k.owner), 0);
    TempDir dir;
    SoundRecChild child({"KREL_DEBUG_WAIT_DIR=" + markers.path()});
    KSSoundRec_Config_struct c = DefaultConfig();
    // With this API the recorder answers the configuration with NotStarted and needs no sound
    // device, so the arrival of that answer shows whether it was stalled.
    c.fSoundApi = eKSSoundRec_SoundApi_None;
    child.SendInit(c, dir.path(), "");
    SoundRecMsg m;
    // A stalled child must stay silent for the full 2 s, while 10 s is only the upper limit for
    // one that should answer at once.
    bool answered = child.Next(&m, k.stalls ? 2 : 10);
    EXPECT_EQ(answered, !k.stalls) << k.what;
    unlink(path.c_str());
    // Reached without an answer only when the child stalled; removing the marker must release it.
    // Either this call or the earlier one has filled m, so the type check below serves both cases.
    if (!answered) ASSERT_TRUE(child.Next(&m, 5)) << k.what << ": still stalled after the release";
    EXPECT_EQ(m.type, (uint32_t)KSSoundRecMsg_NotStarted) << k.what;
  }
}

TEST(SoundRecStartup, SoundApiWithoutBackEndGivesNotStartedSeventeen) {
  for (int api : {0, -1, 7}) {
    // Declared before the child and therefore destroyed after it, so the directory outlives the
    // process that was told to record there.
    TempDir dir;
    SoundRecChild child;
    KSSoundRec_Config_struct c = DefaultConfig();
    c.fSoundApi = api;
    child.SendInit(c, dir.path(), "default");
    EXPECT_EQ(NotStartedOnly(child, 17), "") << "api " << api;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

TEST(SoundRecStartup, UnusableConfigurationGivesNotStartedTwelveAndLeavesNoFile) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer. Each one spoils a single
    // field of a fresh default configuration, so a failure points to that field.
    void (*change)(KSSoundRec_Config_struct*);
  } cases[] = {
      {"rate 0", [](KSSoundRec_Config_struct* c) { c->fSamplingRate = 0; }},
      {"rate -44100", [](KSSoundRec_Config_struct* c) { c->fSamplingRate = -44100; }},
      {"channels 0", [](KSSoundRec_Config_struct* c) { c->fChannels = 0; }},
      {"bits 0", [](KSSoundRec_Config_struct* c) { c->fBitsPerSample = 0; }},
      {"bits 1000", [](KSSoundRec_Config_struct* c) { c->fBitsPerSample = 1000; }},
      {"level rate 0", [](KSSoundRec_Config_struct* c) { c->fRecLevelUpdateRate = 0; }},
      {"level rate 1", [](KSSoundRec_Config_struct* c) { c->fRecLevelUpdateRate = 1; }},
  };
  for (const auto& k : cases) {
    TempDir dir;
    SoundRecChild child;
    KSSoundRec_Config_struct c = DefaultConfig();
    k.change(&c);
    child.SendInit(c, dir.path(), "default");
    EXPECT_EQ(NotStartedOnly(child, 12), "") << k.what;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << k.what;
  }
}

TEST(SoundRecStartup, EarlyRequestsAreAnsweredAndUnknownFramesSkipped) {
  TempDir dir;
  SoundRecChild child;
  child.SendType(999);  // unknown: dropped, the next frame is still handled
  child.SendResume(Now());
  SoundRecMsg m;
  // Two frames were sent, and the first answer must already be the one to the resume request:
  // frame 999 produced none and did not upset the reading of the next.
  ASSERT_TRUE(child.Next(&m));
  EXPECT_EQ(m.type, (uint32_t)KSSoundRecMsg_NotResumedAfterPause);
  EXPECT_EQ(m.a, 22u);
  child.SendSwitchDir(Now(), dir.path());
  ASSERT_TRUE(child.Next(&m));
  EXPECT_EQ(m.type, (uint32_t)KSSoundRecMsg_NotSwitchedDir);
  EXPECT_EQ(m.a, 30u);
  EXPECT_EQ(m.b, 0u);
  child.SendPause(Now());  // nothing records yet: no answer
  KSSoundRec_Config_struct c = DefaultConfig();
  c.fSoundApi = eKSSoundRec_SoundApi_None;
  child.SendInit(c, dir.path(), "");
  // The list also holds the two answers already taken by Next, so it covers the whole session. An
  // answer to the pause would show up between NotSwitchedDir and NotStarted.
  std::vector<uint32_t> types = child.DrainToEnd();
  EXPECT_EQ(types, (std::vector<uint32_t>{KSSoundRecMsg_NotResumedAfterPause, KSSoundRecMsg_NotSwitchedDir,
                                          KSSoundRecMsg_NotStarted, KSSoundRecMsg_EndOfConnection}));
  // A recording that could not start is reported by message only; the exit code is still 0.
  EXPECT_EQ(ExitCode(child.WaitExit()), 0);
}

TEST(SoundRecStartup, MissingPlugInIsReportedAndGivesNotStartedSeventeen) {
  TempDir dir, emptyInstallation;
  // Points the recorder at an empty directory, so the plug-in cannot be found there even on a
  // machine that has it installed.
  SoundRecChild child({"KREL_DIR=" + emptyInstallation.path()});
  KSSoundRec_Config_struct c = DefaultConfig();
  c.fSoundApi = eKSSoundRec_SoundApi_Pulse;
  child.SendInit(c, dir.path(), "default");
  EXPECT_EQ(NotStartedOnly(child, 17), "");
  // Only the text up to the opening quote is compared; what follows it is left open.
  EXPECT_NE(child.Stderr().find("Error when loading SoundRec-Plugin \"PulseAsync\": \""), std::string::npos)
      << child.Stderr();
}

TEST(SoundRecStartup, OssWithoutDeviceGivesNotStartedThirteenAndNoFile) {
  if (access("/dev/dsp", F_OK) == 0) GTEST_SKIP() << "this machine has /dev/dsp";
  TempDir dir;
  SoundRecChild child;
  KSSoundRec_Config_struct c = DefaultConfig();
  c.fSoundApi = eKSSoundRec_SoundApi_Oss;
  child.SendInit(c, dir.path(), "default");
  EXPECT_EQ(NotStartedOnly(child, 13), "");
  EXPECT_NE(child.Stderr().find("error: Sounddevice /dev/dsp could not be opened\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the control file is removed";
}

std::string FakeOss() {
  const char* m = getenv("KREL_TEST_FAKE_OSS");
  // getenv gives null for an unset variable, and a std::string must not be built from null.
  return m ? m : "";
}

// A named OSS device that is missing, that is no sound device and so refuses the
// format, or that grants another format or channel count than asked, gives NotStarted
// with its reason, a message, and no files left behind.
TEST(SoundRecStartup, OssDeviceErrorsGiveNotStartedWithTheirReason) {
  struct Case {
    const char* device;
    std::vector<std::string> env;
    uint32_t reason;
    const char* message;
  };
  const std::string fake = "LD_PRELOAD=" + FakeOss();
  // The same /dev/null gives reason 12 when it refuses the format itself, and 14 when the
  // preloaded library accepts the request but grants format 1 or 6 channels.
  for (const Case& k : {Case{"/nonexistent/dsp", {}, 13, "error: Sounddevice /nonexistent/dsp could not be opened\n"},
                        Case{"/dev/null", {}, 12, "error: failed  to set format: resulting format=16\n"},
                        Case{"/dev/null", {fake, "KREL_FAKE_OSS_FORMAT=1"}, 14,
                             "succeeded  to set format: resulting format=1\nerror: format not supported\n"},
                        Case{"/dev/null", {fake, "KREL_FAKE_OSS_CHANNELS=6"}, 14,
                             "succeeded to set channels to 6\nerror: number of channels not supported\n"}}) {
    SCOPED_TRACE(k.message);
    TempDir dir;
    SoundRecChild child(k.env);
    KSSoundRec_Config_struct c = DefaultConfig();
    c.fSoundApi = eKSSoundRec_SoundApi_Oss;
    child.SendInit(c, dir.path(), k.device);
    EXPECT_EQ(NotStartedOnly(child, k.reason), "");
    EXPECT_NE(child.Stderr().find(k.message), std::string::npos) << child.Stderr();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the control file is removed";
  }
}

// A device at its end of file (here /dev/null taking the OSS requests) reports itself
// readable at once and delivers nothing: the recording goes on in silence for as long
// as it records, says so, and finishes on request.
TEST(SoundRecStartup, OssDeviceAtItsEndRecordsSilenceForAsLongAsItRecords) {
  using Clock = std::chrono::steady_clock;
  TempDir dir;
  SoundRecChild child({"LD_PRELOAD=" + FakeOss()});
  KSSoundRec_Config_struct c = DefaultConfig();
  c.fSoundApi = eKSSoundRec_SoundApi_Oss;
  // Taken before the request is sent, while tStarted is taken after the answer arrived, so the
  // true start of the recording lies between the two.
  auto tInit = Clock::now();
  child.SendInit(c, dir.path(), "/dev/null");
  SoundRecMsg started;
  ASSERT_TRUE(child.WaitFor(KSSoundRecMsg_Started, &started)) << child.Stderr();
  auto tStarted = Clock::now();
  // Each poll first takes all waiting messages with a zero timeout, so they do not pile up unread,
  // and then looks for the notice in the error output.
  ASSERT_TRUE(WaitFor(
      [&] {
        SoundRecMsg m;
        while (child.Next(&m, 0)) {
        }
        return child.Stderr().find("delivered nothing for") != std::string::npos;
      },
      kChildWait))
      << child.Stderr();
  // Ten more level events after the notice show that the recording did not stop with it.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(child.WaitFor(KSSoundRecMsg_RecLevelEvent)) << child.Stderr();
  auto tFinish = Clock::now();
  child.SendFinish();
  ASSERT_TRUE(child.WaitFor(KSSoundRecMsg_Finished)) << child.Stderr();
  auto tFinished = Clock::now();
  child.DrainToEnd();
  // The list ends with EndOfConnection, so size - 2 picks the message just before it.
  EXPECT_EQ(child.All()[child.All().size() - 2].a, 0u);
  EXPECT_EQ(ExitCode(child.WaitExit()), 0);

  std::string data = ReadFile(dir / FileIdName("sdd", started.t));
  // Two bytes per sample at 22050 samples per second: 88200 bytes make 2.0 s.
  double secs = (double)data.size() / 2 / 22050;
  // The span from tStarted to tFinish lies inside the recording and the span from tInit to
  // tFinished encloses it. With spans of 3.0 s and 3.4 s, for example, the file may hold 2.75 to
  // 3.65 s.
  EXPECT_GE(secs, std::chrono::duration<double>(tFinish - tStarted).count() - 0.25);
  EXPECT_LE(secs, std::chrono::duration<double>(tFinished - tInit).count() + 0.25);
  EXPECT_EQ(data.find_first_not_of('\0'), std::string::npos) << "silence only";
  EXPECT_NE(child.Stderr().find("did not deliver"), std::string::npos) << child.Stderr();
  EXPECT_TRUE(FilesMatching(dir.path(), "_.*").empty());
}

}  // namespace
