// The main side of the sound-recorder link, driven as a recorder drives it: a small
// poll loop lends the descriptor watches, the child manager reaps, and a stub recorder
// (installed as KREL_DIR/auxbin/KSSoundRec) logs what it reads and answers by plan.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <set>
#include <list>
#include <string>
#include <vector>

#include "Rec/control/KSSoundRecLink.h"
#include "base/KrelXtConfig.h"
#include "support/TestSupport.h"

namespace {

using krel_test::ReadFile;
using krel_test::TempDir;

// The installation directory the link resolves the recorder in; KREL_DIR is read once
// per process, so it is set before anything else runs.
struct StubInstallation {
  TempDir dir;
  std::string program;
  StubInstallation() {
    std::filesystem::create_directories(dir / "auxbin");
    program = dir / "auxbin/KSSoundRec";
    Install();
    setenv("KREL_DIR", dir.path().c_str(), 1);
  }
  // KREL_BUILD must be set, as a null pointer cannot make a std::string. create_symlink throws
  // when the link already exists, so a second Install has to follow a Remove.
  void Install() {
    std::filesystem::create_symlink(std::string(getenv("KREL_BUILD")) + "/tests/KSSoundRecStub", program);
  }
  void Remove() { std::filesystem::remove(program); }
};
StubInstallation& Installation() {
  static StubInstallation s;
  return s;
}
// The initializer runs before main and builds the function-local static above, so KREL_DIR is in
// the environment before a test can make the link read it.
const bool kInstalled = (Installation(), true);

// The host's descriptor watches.
struct Watch {
  int fd;
  bool output;
  KSSoundRec_WatchHandler handler;
  void* data;
  // A removed watch is marked here and erased at the start of the next Pass, because a handler may
  // remove a watch while Pass still holds pointers to it.
  bool removed = false;
};
// A list keeps its elements in place as others come and go, so the address AddWatch returns stays
// valid as a handle.
std::list<Watch> gWatches;

void* AddWatch(KSSoundRec_Recording_struct*, int fd, KSSoundRec_WatchHandler h, void* data, bool output) {
  gWatches.push_back(Watch{fd, output, h, data});
  return &gWatches.back();
}
void* AddInput(KSSoundRec_Recording_struct* r, int fd, KSSoundRec_WatchHandler h, void* d, void*) {
  return AddWatch(r, fd, h, d, false);
}
void* AddOutput(KSSoundRec_Recording_struct* r, int fd, KSSoundRec_WatchHandler h, void* d, void*) {
  return AddWatch(r, fd, h, d, true);
}
void RemoveWatch(void* handle, void*) { static_cast<Watch*>(handle)->removed = true; }

int LiveWatches(bool output) {
  int n = 0;
  for (auto& w : gWatches) n += !w.removed && w.output == output;
  return n;
}

// One pass: waits up to 50 ms for a watched descriptor, runs the ready handlers, reaps.
void Pass() {
  // Marked watches go before the pointers below are taken. Nothing is erased later in the pass,
  // and a watch added by a handler is first polled in the next one.
  gWatches.remove_if([](const Watch& w) { return w.removed; });
  std::vector<pollfd> fds;
  std::vector<Watch*> ws;
  for (auto& w : gWatches) {
    fds.push_back({w.fd, (short)(w.output ? POLLOUT : POLLIN), 0});
    ws.push_back(&w);
  }
  // With no watches this is a plain 50 ms sleep, which keeps RunUntil from spinning while it waits
  // for a child to exit.
  poll(fds.data(), fds.size(), 50);
  // Hang-up and error bits count as ready too, since poll reports them unasked, so a closed pipe
  // also reaches its handler. The removed flag is tested again because an earlier handler in this
  // loop may have dropped the watch.
  for (size_t i = 0; i < fds.size(); i++)
    if (fds[i].revents && !ws[i]->removed) ws[i]->handler(ws[i]->fd, ws[i]->data);
  // Reaping comes after the handlers, so reports that were ready in this pass are handled before
  // the recorder's exit is.
  KvChildManager_Poll();
}

// Tests the condition before each pass, so one that already holds costs no wait. A condition that
// is always false simply runs the loop for the given time, which the tests use to catch late
// reports.
bool RunUntil(const std::function<bool()>& done, double secs = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds((int)(secs * 1000));
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Pass();
  }
  return true;
}

// Every proc call, as text.
struct Calls {
  std::vector<std::string> list;
  // Counts the two reports that end a recording, NotStarted and Finished. A correct run leaves it
  // at 1.
  int ends = 0;
  std::string Joined() const {
    std::string s;
    for (auto& c : list) s += c + ";";
    return s;
  }
};

void Started(KSSoundRec_Recording_struct*, long s, long u, void* d) {
  static_cast<Calls*>(d)->list.push_back("Started " + std::to_string(s) + " " + std::to_string(u));
}
void NotStarted(KSSoundRec_Recording_struct*, int r, void* d) {
  static_cast<Calls*>(d)->list.push_back("NotStarted " + std::to_string(r));
  static_cast<Calls*>(d)->ends++;
}
void Finished(KSSoundRec_Recording_struct*, int r, void* d) {
  static_cast<Calls*>(d)->list.push_back("Finished " + std::to_string(r));
  static_cast<Calls*>(d)->ends++;
}
// The value is printed unsigned, so the word 0x98732987 reads 2557684103 and not a negative
// number. Resumed and NotResumed do the same.
void Paused(KSSoundRec_Recording_struct*, int v, void* d) {
  static_cast<Calls*>(d)->list.push_back("Paused " + std::to_string((uint32_t)v));
}
void Resumed(KSSoundRec_Recording_struct*, int v, void* d) {
  static_cast<Calls*>(d)->list.push_back("Resumed " + std::to_string((uint32_t)v));
}
void NotResumed(KSSoundRec_Recording_struct*, int v, void* d) {
  static_cast<Calls*>(d)->list.push_back("NotResumed " + std::to_string((uint32_t)v));
}
void Switched(KSSoundRec_Recording_struct*, void* d) { static_cast<Calls*>(d)->list.push_back("Switched"); }
void NotSwitched(KSSoundRec_Recording_struct*, int r, int f, void* d) {
  static_cast<Calls*>(d)->list.push_back("NotSwitched " + std::to_string(r) + " " + std::to_string(f));
}
void Level(KSSoundRec_Recording_struct*, uint32_t a, uint32_t b, uint64_t x, uint32_t c, void* d) {
  static_cast<Calls*>(d)->list.push_back("Level " + std::to_string(a) + " " + std::to_string(b) + " " +
                                         std::to_string(x) + " " + std::to_string(c));
}

class SoundRecLink : public ::testing::Test {
 protected:
  void SetUp() override {
    KvError err = nullptr;
    KvChildManager_Init(&err);
    KSSoundRec_Init(&err);
    ASSERT_FALSE(KvError_IsSet(&err));
    fComm = KSSoundRec_RecProcessCommConfig_Create(&err);
    KSSoundRec_MainProc_Set_AllThroughNonBlockingPipe(fComm, AddInput, RemoveWatch, AddOutput, RemoveWatch,
                                                      nullptr);
    fConfig = KSSoundRec_CreateConfig((fDir / "rec").c_str(), &err);
    KSSoundRec_Config_SetSamplingRate(fConfig, 44100);
    // All procs record into fCalls by address. A test may assign a fresh Calls to it between
    // recordings, but the object itself has to outlive them.
    KSSoundRec_Config_SetNotifyStartedProc(fConfig, Started, &fCalls);
    KSSoundRec_Config_SetNotifyNotStartedProc(fConfig, NotStarted, &fCalls);
    KSSoundRec_Config_SetNotifyFinishedProc(fConfig, Finished, &fCalls);
    KSSoundRec_Config_SetNotifyPausedProc(fConfig, Paused, &fCalls);
    KSSoundRec_Config_SetNotifyResumedAfterPauseProc(fConfig, Resumed, &fCalls);
    KSSoundRec_Config_SetNotifyNotResumedAfterPauseProc(fConfig, NotResumed, &fCalls);
    KSSoundRec_Config_SetNotifySwitchedDirProc(fConfig, Switched, &fCalls);
    KSSoundRec_Config_SetNotifyNotSwitchedDirProc(fConfig, NotSwitched, &fCalls);
    KSSoundRec_Config_SetRecLevelEventProc(fConfig, Level, &fCalls);
    setenv("KSSTUB_LOG", (fDir / "stub.log").c_str(), 1);
    // A plan set by an earlier test stays in this process's environment and would reach the next
    // stub. Without one the stub answers 512 with Started and 513 with Finished 0.
    unsetenv("KSSTUB_PLAN");
  }
  void TearDown() override {
    // A recording a test left running is ended by its recorder's end.
    if (fRec && fCalls.ends == 0) {
      // The wait is bounded, so a recorder that does not answer delays the teardown by about 10
      // seconds at most.
      KvError err = nullptr;
      KSSoundRec_FinishRecording(fRec, &err);
      RunUntil([&] { return fCalls.ends > 0; }, 10);
      KvError_Release(&err);
    }
    KSSoundRec_DeleteConfig(fConfig);
    free(fComm);
    // The list is global: leftovers would be polled on closed descriptors and counted by
    // LiveWatches in the next test.
    gWatches.clear();
    KvChildManager_Shutdown();
  }
  // The plan has to be in the environment before the recorder is launched. An empty plan leaves
  // the variable alone. No error is expected even when the recorder cannot run, since that arrives
  // later as a report.
  void Start(const std::string& plan) {
    KvError err = nullptr;
    if (!plan.empty()) setenv("KSSTUB_PLAN", plan.c_str(), 1);
    fRec = KSSoundRec_CreateRecording(fComm, nullptr, fConfig, &err);
    KSSoundRec_StartRecording(fRec, &err);
    EXPECT_FALSE(KvError_IsSet(&err));
    KvError_Release(&err);
  }
  std::string Log() { return ReadFile(fDir / "stub.log"); }
  // Waits by running the loop, not by sleeping, so requests still queued for the pipe can be
  // written meanwhile.
  bool LogHas(const std::string& s) {
    return RunUntil([&] { return Log().find(s) != std::string::npos; });
  }

  TempDir fDir;
  KSSoundRec_RecProcessCommConfig* fComm = nullptr;
  KSSoundRec_Config_struct* fConfig = nullptr;
  // Set to null by tests that have seen the recording end, so that TearDown does not finish it
  // again.
  KSSoundRec_Recording_struct* fRec = nullptr;
  Calls fCalls;
};

TEST_F(SoundRecLink, StartSendsTheRecordsAndStringsToARecorderWithOnlyItsPipes) {
  Start("");
  ASSERT_TRUE(LogHas("512 "));
  std::string log = Log();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, std::regex("pid \\d+\nargv --pipe (\\d+) (\\d+)\nfds 2 (\\d+) (\\d+)\n")));
  // Compared as sets because the stub sorts its open descriptors while the arguments come as
  // reading end, writing end: "--pipe 5 4" goes with "fds 2 4 5". Besides the pipes only
  // descriptor 2 may be open.
  std::set<std::string> given = {m[1], m[2]}, open = {m[3], m[4]};
  EXPECT_EQ(given, open) << log;
  // The directory and the rate come from SetUp, the other values are the defaults of a new
  // configuration. "sizes=ok" means that the strings began at word 175 (1 + 448/4 + 248/4) and
  // that the frame ended exactly after the clock words.
  EXPECT_NE(log.find("512 sizes=ok default=1 api=2 rate=44100 channels=1 bits=16 bitrate=20000 compression=1 dir=" +
                     fDir / "rec" + " device=default program=" + Installation().dir.path() + "/3rdparty/bin/oggenc\n"),
            std::string::npos)
      << log;
  // The recorder is exec'd: it gets the start of this process's recorder clock to go on from.
  int64_t wall = 0, monotonic = 0;
  KvTimeRecorderClockOrigin(&wall, &monotonic);
  EXPECT_NE(log.find("512 origin=" + std::to_string(wall) + " " + std::to_string(monotonic) + "\n"), std::string::npos)
      << log;
  ASSERT_TRUE(RunUntil([&] { return !fCalls.list.empty(); }));
  // Only the prefix is checked, as the numbers are the stub's own time of day.
  EXPECT_EQ(fCalls.list[0].rfind("Started ", 0), 0u);
  // Nothing waits to be written, so no output watch keeps the loop awake.
  EXPECT_EQ(LiveWatches(true), 0);

  KvError err = nullptr;
  // This asks for the end; the recording is over when the stub's answer to 513 comes back through
  // the loop.
  KSSoundRec_FinishRecording(fRec, &err);
  ASSERT_TRUE(RunUntil([&] { return fCalls.ends == 1; }));
  EXPECT_NE(Log().find("\n513\n"), std::string::npos);
  EXPECT_EQ(fCalls.list.back(), "Finished 0");
  EXPECT_EQ(LiveWatches(false) + LiveWatches(true), 0);
}

// Every report reaches its proc with its values, escape and end words included, and
// an unknown report or one with missing items is skipped.
TEST_F(SoundRecLink, ReportsReachTheirProcs) {
  const uint32_t kEsc = 0x98732987u, kEnd = 0x38299838u;
  // All frames are sent on request 512, so nothing more has to be asked for. Type 999 is unknown,
  // the second 260 has no value and the second 264 has one of its two; these three must leave no
  // trace in the list.
  Start("512 send 258 100 0 7 0;512 send 999 1 2 3;512 send 260 " + std::to_string(kEsc) +
        ";512 send 261 " + std::to_string(kEnd) + ";512 send 262 4;512 send 263;512 send 264 5 1;" +
        "512 send 256 1 1 2 3 4;512 send 260;512 send 264 6;512 send 259 0");
  ASSERT_TRUE(RunUntil([&] { return fCalls.ends == 1; })) << fCalls.Joined();
  fRec = nullptr;
  // The level frame 1 1 2 3 4 starts with a 64-bit value, low word first: 1 + (1 << 32) =
  // 4294967297. The proc gets it third, after 2 and 3.
  EXPECT_EQ(fCalls.Joined(), "Started 100 7;Paused " + std::to_string(kEsc) + ";Resumed " +
                                 std::to_string(kEnd) +
                                 ";NotResumed 4;Switched;NotSwitched 5 1;Level 2 3 4294967297 4;Finished 0;");
}

TEST_F(SoundRecLink, RequestsCarryTheirStampsAndStringsEscaped) {
  Start("");
  ASSERT_TRUE(RunUntil([&] { return !fCalls.list.empty(); }));
  KvError err = nullptr;
  // The stamps are the same two special words as in the reports above. The stub logs what it reads
  // from the frame, so they must come out unchanged, as low word and high word.
  KSSoundRec_PauseRecording(fRec, 0x98732987L, 0x38299838L, &err);
  KSSoundRec_ResumeRecordingAfterPause(fRec, 12, 34, &err);
  KSSoundRec_SwitchRecordingDir(fRec, 56, 78, "/new/dir", &err);
  // The switch is the last request sent and the stub reads them in order, so the lines for 514 and
  // 515 are in the log as well.
  ASSERT_TRUE(LogHas("516 "));
  std::string log = Log();
  EXPECT_NE(log.find("\n514 " + std::to_string(0x98732987u) + " 0 " + std::to_string(0x38299838u) + " 0\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\n515 12 0 34 0\n"), std::string::npos) << log;
  // The string: 64-bit length 8, then its bytes as words.
  uint32_t w[2];
  // Eight bytes fill two words exactly, so there is no padding. Copying them gives the words in
  // this machine's byte order, as the stub reads them.
  memcpy(w, "/new/dir", 8);
  EXPECT_NE(log.find("\n516 56 0 78 0 8 0 " + std::to_string(w[0]) + " " + std::to_string(w[1]) + "\n"),
            std::string::npos)
      << log;
  KvError_Release(&err);
}

// However the recorder goes, its recording ends with exactly one Finished.
TEST_F(SoundRecLink, ADyingRecorderGivesOneFinished) {
  struct Case {
    const char* plan;
    // A recorder that dies silently may be reported with either of two reasons. One that reported
    // its own end first, with 7 or 13, must keep that reason. In the third case the pipes close
    // about 300 ms before the exit, so the two events come well apart.
    std::vector<int> reasons;
  } cases[] = {
      {"512 kill", {15, 32}},
      {"512 exit 3", {15, 32}},
      {"start close;start sleep 300;start exit 0", {15, 32}},
      {"512 send 259 7;512 kill", {7}},
      {"512 send 257 13", {13}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plan);
    fCalls = Calls();
    Start(c.plan);
    ASSERT_TRUE(RunUntil([&] { return fCalls.ends == 1; }));
    // Both the pipe's end and the child's exit have been seen by now.
    RunUntil([] { return false; }, 0.5);
    EXPECT_EQ(fCalls.ends, 1) << fCalls.Joined();
    // Takes the number after the first space, so "Finished 15" and "NotStarted 13" give 15 and 13.
    int reason = atoi(fCalls.list.back().substr(fCalls.list.back().find(' ') + 1).c_str());
    EXPECT_NE(std::find(c.reasons.begin(), c.reasons.end(), reason), c.reasons.end()) << fCalls.Joined();
    EXPECT_EQ(LiveWatches(false) + LiveWatches(true), 0);
    fRec = nullptr;
  }
}

// A host that reaps the recorder before it reads the pipe still gets the reports the
// recorder wrote before it ended: its own Finished, not that of a dead recorder.
TEST_F(SoundRecLink, ReportsWrittenBeforeTheRecordersEndComeBeforeItsExit) {
  Start("512 send 258 100 0 7 0;512 send 259 7;512 exit 0");
  std::smatch m;
  std::string log;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The loop is not run here, since Pass would read the pipe and reap the child. The log is kept
  // in a variable because the matches point into it.
  while (!std::regex_search(log = Log(), m, std::regex("pid (\\d+)\n")) &&
         std::chrono::steady_clock::now() < end)
    usleep(10000);
  ASSERT_FALSE(m.empty()) << log;
  // Ended, not yet reaped, and nothing read from the pipe so far.
  siginfo_t info = {};
  // WNOWAIT leaves the ended child for the child manager to reap. With WNOHANG, si_pid stays 0
  // while the child still runs.
  while (waitid(P_PID, (id_t)std::stoi(m[1]), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0 &&
         std::chrono::steady_clock::now() < end)
    usleep(10000);
  ASSERT_NE(info.si_pid, 0);
  ASSERT_TRUE(fCalls.list.empty()) << fCalls.Joined();
  // No pass has run yet, so both reports can only come from the pipe being read as part of
  // handling the child's exit.
  KvChildManager_ForcePoll();
  EXPECT_EQ(fCalls.Joined(), "Started 100 7;Finished 7;");
  RunUntil([] { return false; }, 0.3);
  EXPECT_EQ(fCalls.ends, 1) << fCalls.Joined();
  EXPECT_EQ(LiveWatches(false) + LiveWatches(true), 0);
  fRec = nullptr;
}

TEST_F(SoundRecLink, AMissingRecorderFinishesWithoutWaiting) {
  Installation().Remove();
  Start("");
  bool ended = RunUntil([&] { return fCalls.ends == 1; });
  // The installation is shared by all tests of the process, so the program is put back before the
  // assertion, which would leave the test on failure.
  Installation().Install();
  ASSERT_TRUE(ended);
  fRec = nullptr;
  EXPECT_TRUE(fCalls.list.back() == "Finished 15" || fCalls.list.back() == "Finished 32") << fCalls.Joined();
}

TEST_F(SoundRecLink, AnInvalidApiIsNotStartedWithoutAChild) {
  KvError err = nullptr;
  KSSoundRec_Config_SetSoundApi(fConfig, eKSSoundRec_SoundApi_Invalid, &err);
  // The refusal is expected at once: NotStarted is in the list without a single pass of the loop.
  Start("");
  EXPECT_EQ(fCalls.Joined(), "NotStarted 17;");
  fRec = nullptr;
  KvChildManager_Stats stats;
  KvChildManager_GetStats(&stats);
  EXPECT_EQ(stats.child_count, 0);
  // The stub logs its pid before anything else, so an empty log shows that it did not run.
  EXPECT_TRUE(Log().empty());
}

TEST(SoundRecConfig, ApiNamesAndDevices) {
  // Upper and lower case are the same here, but the whole name must match: "als" and "alsa2" both
  // give -1.
  struct {
    const char* name;
    int api;
  } names[] = {{"none", 0}, {"OSS", 1}, {"Alsa", 2}, {"ALSA", 2}, {"pulse", 3},
               {"PAudio", 3}, {"alsa2", -1}, {"als", -1}, {"", -1}};
  for (auto& n : names) EXPECT_EQ(KSSoundRec_SoundApiNameToApi(n.name), n.api) << n.name;

  KvError err = nullptr;
  KSSoundRec_Config_struct* c = KSSoundRec_CreateConfigEmptyDirname(&err);
  EXPECT_STREQ(c->fDirName, "");
  struct {
    int api;
    const char* device;
  } devices[] = {{1, "/dev/dsp"}, {0, ""}, {3, "default"}, {2, "default"}, {-1, "/dev/dsp"}};
  // The same configuration goes through all rows, so every change of API has to replace the device
  // the previous one chose, as long as the name is a default.
  for (auto& d : devices) {
    KSSoundRec_Config_SetSoundApi(c, d.api, &err);
    EXPECT_STREQ(c->fDeviceName, d.device) << d.api;
  }
  // A name set explicitly is no longer a default, so the change to API 1 keeps "hw:1" where the
  // row above got "/dev/dsp".
  KSSoundRec_Config_SetDeviceName(c, "hw:1", &err);
  KSSoundRec_Config_SetSoundApi(c, 1, &err);
  EXPECT_STREQ(c->fDeviceName, "hw:1");
  EXPECT_EQ(c->fDeviceNameIsDefault, 0);

  // Unlike API names, method names are matched with their case: "OggVorbis" gives 0.
  KSSoundRec_Config_SetCompressionMethodByName(c, "OggVorbis");
  EXPECT_EQ(c->fCompressionMethod, 0);
  KSSoundRec_Config_SetCompressionMethodByName(c, "oggvorbis");
  EXPECT_EQ(c->fCompressionMethod, 1);

  KSSoundRec_Config_struct* copy = KSSoundRec_CopyConfig(c, &err);
  EXPECT_STREQ(copy->fDeviceName, "hw:1");
  // The copy must own its string, as both configurations are deleted below.
  EXPECT_NE(copy->fDeviceName, c->fDeviceName);
  EXPECT_EQ(copy->fSoundApi, 1);
  KSSoundRec_DeleteConfig(c);
  KSSoundRec_DeleteConfig(copy);
  EXPECT_FALSE(KvError_IsSet(&err));
}

}  // namespace
