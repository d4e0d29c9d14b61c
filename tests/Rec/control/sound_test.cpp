// Sound recordings of the proxy with a stub recorder: what the recorder is started
// with and told, how its reports reach control clients, and that a recorder that
// fails or dies never holds a recording up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "RecordingFixture.h"

using namespace krel_test;

namespace {

int gLastError = 0;
int RecordError(Display*, XErrorEvent* e) {
  gLastError = e->error_code;
  return 0;
}

class SoundRecording : public ::testing::Test {
 protected:
  // plan: the stub's plan; resources: given to the real server before the proxy starts.
  void Start(const std::string& plan, const std::string& resources = "") {
    ASSERT_EQ(Xrdb(real.display(), "krel*rec.doSoundRecording: True\n" + resources), 0);
    std::vector<std::string> env = {"KREL_DIR=" + inst.path(), "KSSTUB_LOG=" + log};
    if (!plan.empty()) env.push_back("KSSTUB_PLAN=" + plan);
    proxy = std::make_unique<Proxy>(std::vector<std::string>{"-display", real.display()}, tmp / "err", env);
    ASSERT_FALSE(proxy->display().empty()) << proxy->errors();
    ctrl = std::make_unique<ControlClient>(proxy->display());
    ASSERT_TRUE(ctrl->ok());
    XScribCtrl_SelectInput(ctrl->dpy(), ScribCtrl_NotifyMask | ScribCtrl_SoundChannelMask);
    session = XScribCtrl_CreateRecordingSession(ctrl->dpy(), 0);
    ASSERT_NE(session, 0u);
  }
  void Record(const std::string& dir, int dir_mode = 0) {
    XScribCtrl_StartRecording(ctrl->dpy(), session, dir.c_str(), dir_mode, 0, 0, 1, 0, 0);
  }
  std::string Log() { return ReadFile(log); }
  bool LogHas(const std::string& s, int ms = 15000) {
    return WaitFor([&] { return Log().find(s) != std::string::npos; }, ms);
  }

  TempDir tmp;
  Xvfb real{"1024x768x24"};
  StubInstallation inst{tmp / "krel"};
  std::string log = tmp / "stub.log";
  std::unique_ptr<Proxy> proxy;
  std::unique_ptr<ControlClient> ctrl;
  uint32_t session = 0;
};

TEST_F(SoundRecording, TheRecorderGetsItsPipesAndConfigurationAndReportsLevels) {
  Start("512 send 258 1000 0 2000 0;512 send 256 7 1 11 12 13;513 wait;513 send 259 0",
        "krel*rec.soundSamplingRate: 44100\n");
  std::string dir = tmp / "rec";
  Record(dir);
  ASSERT_TRUE(ctrl->Notify(ScribCtrl_RecordingStarted)) << proxy->errors();
  ASSERT_TRUE(LogHas("512 "));
  std::string l = Log();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(l, m, std::regex("argv --pipe (\\d+) (\\d+)\nfds 2 (\\d+) (\\d+)\n"))) << l;
  EXPECT_EQ(std::set<std::string>({m[1], m[2]}), std::set<std::string>({m[3], m[4]}));
  EXPECT_NE(l.find("512 sizes=ok"), std::string::npos) << l;
  EXPECT_NE(l.find(" rate=44100 "), std::string::npos) << l;
  EXPECT_NE(l.find(" dir=" + dir + " "), std::string::npos) << l;

  // The level report goes to clients of the sound channel, values in their order.
  ASSERT_TRUE(WaitFor([&] { return !ctrl->SoundEvents().empty(); }));
  auto level = ctrl->SoundEvents()[0];
  EXPECT_EQ(level.subtype, ScribCtrl_RecLevel);
  EXPECT_EQ(level.session, session);
  EXPECT_EQ(level.level1, 11u);
  EXPECT_EQ(level.level2, 12u);
  EXPECT_EQ(level.level3, (1ull << 32) | 7u);
  EXPECT_EQ(level.level4, 13u);

  // Finished only after the recorder's end.
  XScribCtrl_FinishRecording(ctrl->dpy(), session);
  ASSERT_TRUE(LogHas("\n513\n"));
  EXPECT_FALSE(ctrl->Notify(ScribCtrl_RecordingFinished, nullptr, 500));
  WriteFile(log + ".go", "");
  XScribCtrl_NotifyEvent n;
  ASSERT_TRUE(ctrl->Notify(ScribCtrl_RecordingFinished, &n));
  EXPECT_EQ(n.reason, 0);
}

TEST_F(SoundRecording, ASwitchOfDirectoryIsPassedOn) {
  Start("");
  Record(tmp / "a");
  ASSERT_TRUE(ctrl->Notify(ScribCtrl_RecordingStarted));
  XScribCtrl_SwitchRecordingDir(ctrl->dpy(), session, (tmp / "b").c_str(), 0);
  ASSERT_TRUE(ctrl->Notify(ScribCtrl_SwitchedDir)) << proxy->errors();
  ASSERT_TRUE(LogHas("\n516 "));
  // The stamp (4 words), the length (2 words), then the directory's bytes.
  std::string b = tmp / "b";
  std::smatch m;
  std::string l = Log();
  ASSERT_TRUE(std::regex_search(l, m, std::regex("\n516 (\\d+) 0 (\\d+) 0 (\\d+) 0")));
  EXPECT_EQ(std::stoul(m[3]), b.size());
  XScribCtrl_FinishRecording(ctrl->dpy(), session);
  ASSERT_TRUE(ctrl->Notify(ScribCtrl_RecordingFinished));
}

TEST_F(SoundRecording, TheSessionsSoundConfigurationReachesTheRecorder) {
  Start("");
  XScribCtrl_SoundRecConfig* c = XScribCtrl_CreateSoundRecConfig();
  XScribCtrl_SoundRecConfig_SetSamplingRate(c, 8000);
  XScribCtrl_SoundRecConfig_SetChannels(c, 2);
  XScribCtrl_SoundRecConfig_SetBitsPerSample(c, 8);
  XScribCtrl_SoundRecConfig_SetOutputBitrate(c, 32000);
  XScribCtrl_SoundRecConfig_SetSoundApiName(c, "ALSA");
  XScribCtrl_SetSoundRecordingConfig(ctrl->dpy(), session, c);
  Record(tmp / "rec");
  ASSERT_TRUE(ctrl->Notify(ScribCtrl_RecordingStarted));
  ASSERT_TRUE(LogHas("512 "));
  EXPECT_NE(Log().find(" api=2 rate=8000 channels=2 bits=8 bitrate=32000 "), std::string::npos) << Log();
  XScribCtrl_FinishRecording(ctrl->dpy(), session);
  ASSERT_TRUE(ctrl->Notify(ScribCtrl_RecordingFinished));

  // An API the proxy does not know is refused before the session is looked at.
  XSetErrorHandler(RecordError);
  XScribCtrl_SoundRecConfig_SetSoundApiName(c, "alsa2");
  for (uint32_t s : {session, 4711u}) {
    gLastError = 0;
    XScribCtrl_SetSoundRecordingConfig(ctrl->dpy(), s, c);
    XSync(ctrl->dpy(), False);
    EXPECT_EQ(gLastError, BadValue) << s;
  }
  XSetErrorHandler(nullptr);
  XScribCtrl_FreeSoundRecConfig(c);
}

// However the recorder fails, the recording starts, runs and finishes without it.
TEST_F(SoundRecording, AFailingRecorderHoldsNothingUp) {
  struct Case {
    const char* name;
    const char* plan;
    bool missing;
  } cases[] = {
      {"not started", "512 send 257 13", false},
      {"killed", "512 kill", false},
      {"missing", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each recorder reads its plan from the proxy's environment: a proxy per case.
    ctrl.reset();
    proxy.reset();
    if (c.missing) std::filesystem::remove(inst.path() + "/auxbin/KSSoundRec");
    Start(c.plan);
    Record(tmp / c.name);
    ASSERT_TRUE(ctrl->Notify(ScribCtrl_RecordingStarted));
    XScribCtrl_FinishRecording(ctrl->dpy(), session);
    ASSERT_TRUE(ctrl->Notify(ScribCtrl_RecordingFinished, nullptr, 5000)) << proxy->errors();
  }
}

TEST_F(SoundRecording, TheRecorderEndsWithTheProxy) {
  Start("");
  Record(tmp / "rec");
  ASSERT_TRUE(ctrl->Notify(ScribCtrl_RecordingStarted));
  ASSERT_TRUE(LogHas("512 "));
  std::smatch m;
  std::string l = Log();
  ASSERT_TRUE(std::regex_search(l, m, std::regex("pid (\\d+)")));
  pid_t stub = std::stoi(m[1]);
  ctrl.reset();
  kill(proxy->pid(), SIGKILL);
  proxy->Wait(10000);
  // Gone, or a zombie about to be reaped.
  EXPECT_TRUE(WaitFor([&] {
    std::string stat = ReadFile("/proc/" + std::to_string(stub) + "/stat");
    return stat.empty() || stat.find(") Z") != std::string::npos;
  }));
}

// The first step cannot be written (an immutable directory): the recording is not
// started, and the recorder started for it is asked to finish.
TEST_F(SoundRecording, AFailedFirstStepStillFinishesTheRecorder) {
  std::string dir = tmp / "ro";
  std::filesystem::create_directories(dir);
  if (krel_test::Run({"chattr", "+i", dir}) != 0) GTEST_SKIP() << "chattr +i is not allowed here";
  Start("");
  Record(dir, 2);
  XScribCtrl_NotifyEvent n;
  bool notified = ctrl->Notify(ScribCtrl_RecordingNotStarted, &n);
  bool finished = LogHas("\n513\n");
  krel_test::Run({"chattr", "-i", dir});
  ASSERT_TRUE(notified) << proxy->errors();
  EXPECT_EQ(n.reason, 2);
  EXPECT_TRUE(finished) << Log();
}

}  // namespace
