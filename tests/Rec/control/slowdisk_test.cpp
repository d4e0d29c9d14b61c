// A recording on a slow disk (every write to the recording directory takes a second,
// as on a stalled network mount): SIGTERM ends the recorded clients at once and the
// proxy tells, while its writers still write, what is left to write; a second signal
// gives up and says what is lost. Starting a recording there holds up no client.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "RawClient.h"
#include "RecordingFixture.h"
#include "Rec/control/client/XScribCtrl.h"

using krel_test::ControlClient;
using krel_test::Dump;
using krel_test::FrameLines;
using krel_test::ListDir;
using krel_test::RecordingProxy;
using krel_test::TempDir;
using krel_test::WithPrefix;

namespace {

using Clock = std::chrono::steady_clock;

int MsSince(Clock::time_point t) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// The environment that puts krel-proxy, and every child it starts, on a disk below dir
// whose writes take ms each; log gets a line per slowed write ("<pid> <path>").
std::vector<std::string> SlowDisk(const std::string& dir, int ms, const std::string& log) {
  const char* asan = getenv("ASAN_OPTIONS");
  return {"LD_PRELOAD=" + std::string(getenv("KREL_BUILD")) + "/tests/libkrel_test_slowdisk.so",
          "KREL_TEST_SLOWDISK_DIR=" + dir, "KREL_TEST_SLOWDISK_MS=" + std::to_string(ms),
          "KREL_TEST_SLOWDISK_LOG=" + log,
          "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":verify_asan_link_order=0"};
}

// The processes that waited for the slow disk, by the log.
std::vector<pid_t> WaitedForTheDisk(const std::string& log) {
  std::vector<pid_t> pids;
  std::istringstream in(krel_test::ReadFile(log));
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) pids.push_back(std::stoi(line));
  return pids;
}

// True once the server has closed the connection (what it sent before is dropped).
bool Closed(int fd) {
  char buf[4096];
  pollfd ready = {fd, POLLIN, 0};
  while (poll(&ready, 1, 0) == 1) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) return errno != EINTR && errno != EAGAIN;
  }
  return false;
}

// A round trip on the client's connection, in ms; -1 when none came within 10 s.
int RoundTripMs(krel_test::RawClient& client) {
  const auto t = Clock::now();
  client.SendOnly(client.Request(43, 0, 1));  // GetInputFocus
  pollfd ready = {client.fd(), POLLIN, 0};
  if (poll(&ready, 1, 10000) != 1) return -1;
  client.NextResponse();
  return MsSince(t);
}

// True when a top-level window of the display (or its child, the window manager's
// frame aside) has this name.
bool HasWindowNamed(const std::string& display, const std::string& name) {
  krel_test::XConn c(display);
  if (!c.dpy) return false;
  std::vector<Window> windows = krel_test::Children(c.dpy, DefaultRootWindow(c.dpy));
  for (Window w : krel_test::Children(c.dpy, DefaultRootWindow(c.dpy)))
    for (Window inner : krel_test::Children(c.dpy, w)) windows.push_back(inner);
  for (Window w : windows) {
    char* n = nullptr;
    const bool match = XFetchName(c.dpy, w, &n) && n && name == n;
    if (n) XFree(n);
    if (match) return true;
  }
  return false;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A recording into dir on the slow disk, started by a control client, with an xterm
// that has drawn its lines into it and a plain client that stays connected.
class SlowDiskRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
    control = std::make_unique<ControlClient>(rec.display());
    ASSERT_TRUE(control->ok());
    krel_test::OutliveTheProxy(control->dpy());
    ASSERT_NE(control->StartRecording(dir), 0u) << rec.proxy().errors();
    // It retitles itself a second after its lines, when they have been drawn.
    xterm = std::make_unique<krel_test::BackgroundProgram>(
        std::vector<std::string>{"xterm", "-e", "sh", "-c",
                                 "seq 1 2000; sleep 1; printf '\\033]2;drawn\\007'; exec sleep 100"},
        rec.display());
    ASSERT_TRUE(krel_test::WaitFor([&] { return HasWindowNamed(rec.display(), "drawn"); }, krel_test::kChildWait));
    idle = std::make_unique<krel_test::RawClient>(rec.display(), 'l');
    ASSERT_GE(RoundTripMs(*idle), 0);
  }

  // SIGTERM, then: within 2 s every recorded client is closed and standard error says
  // what the proxy still writes.
  void TerminateAndExpectClientsEnded(int sig = SIGTERM) {
    const size_t said = rec.proxy().errors().size();
    ASSERT_EQ(kill(rec.proxy().pid(), sig), 0);
    const auto t = Clock::now();
    EXPECT_TRUE(krel_test::WaitFor([&] { return Closed(idle->fd()); }, 2000))
        << "a client still connected " << MsSince(t) << " ms after the signal";
    int status = 0;
    EXPECT_TRUE(krel_test::WaitFor([&] { return !xterm->Running(&status); }, 2000))
        << "xterm still runs " << MsSince(t) << " ms after the signal";
    EXPECT_TRUE(krel_test::WaitFor(
        [&] { return rec.proxy().errors().find("still writing", said) != std::string::npos; }, 2000))
        << "said after " << MsSince(t) << " ms:\n" << rec.proxy().errors().substr(said);
    ASSERT_EQ(rec.proxy().Wait(0), -1) << "the proxy ended before its writers\n" << rec.proxy().errors();
  }

  TempDir tmp;
  const std::string dir = tmp / "rec";
  const std::string log = tmp / "slow.log";
  // Half a second a write: the finish takes some seconds.
  RecordingProxy rec{tmp, "krel*rec.enableMaxMotfileTimespan: False\n", {}, SlowDisk(dir, 500, log)};
  std::unique_ptr<ControlClient> control;
  std::unique_ptr<krel_test::BackgroundProgram> xterm;
  std::unique_ptr<krel_test::RawClient> idle;
};

// The clients go at once, and the proxy keeps telling what it still writes until the
// recording is whole; then it ends with status 0.
TEST_F(SlowDiskRecording, SigtermEndsTheClientsAtOnceAndTellsWhatIsStillWritten) {
  const auto t = Clock::now();
  TerminateAndExpectClientsEnded();
  // A client that comes now is not served: the proxy only finishes.
  {
    krel_test::XConn late(rec.display());
    EXPECT_EQ(late.dpy, nullptr) << "a new client was served during the finish";
  }
  const std::string before = rec.proxy().errors();
  // Which files are still open depends on who writes them (the mot file's own threads
  // may be done first): one of the recording's in-progress files is named.
  EXPECT_NE(before.find(dir + "/_"), std::string::npos) << before;
  EXPECT_TRUE(std::regex_search(before, std::regex("[0-9]+ bytes"))) << before;
  // The finish takes its time on this disk; meanwhile it says so again every few seconds.
  int status = -1;
  int lines = Count(before, "still writing");
  int longestSilenceMs = 0;
  auto lastNews = Clock::now();
  ASSERT_TRUE(krel_test::WaitFor(
      [&] {
        const int now = Count(rec.proxy().errors(), "still writing");
        if (now > lines) {
          lines = now;
          lastNews = Clock::now();
        }
        longestSilenceMs = std::max(longestSilenceMs, MsSince(lastNews));
        return (status = rec.proxy().Wait(0)) != -1;
      },
      120000, 100))
      << "krel-proxy still runs 120 s after SIGTERM\n" << rec.proxy().errors();
  const std::string said = rec.proxy().errors();
  const int tookMs = MsSince(t);
  EXPECT_LT(longestSilenceMs, 12000) << "silent for so long during a finish of " << tookMs << " ms\n" << said;
  if (tookMs > 8000) {
    EXPECT_GE(lines, 2) << said;
  }
  EXPECT_NE(said.find("the recording in " + dir + " is complete"), std::string::npos) << said;
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << said;
  EXPECT_EQ(WEXITSTATUS(status), 0) << said;

  std::vector<std::string> names = ListDir(dir);
  EXPECT_TRUE(WithPrefix(names, "_").empty()) << ::testing::PrintToString(names);
  ASSERT_EQ(WithPrefix(names, "mot.").size(), 1u) << ::testing::PrintToString(names);
  EXPECT_EQ(WithPrefix(names, "end.").size(), 1u) << ::testing::PrintToString(names);
  int rc = -1;
  const std::string dump = Dump(dir + "/" + WithPrefix(names, "mot.")[0], &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(dump.find("string=\"2000\""), std::string::npos) << "the last line xterm drew";
  EXPECT_EQ(FrameLines(dump).back(), "EndOfFile:");
}

// A second signal during the finish (a user who does not want to wait) ends the proxy
// at once; it says which files are lost and ends with status 1.
class SlowDiskSecondSignal : public SlowDiskRecording, public ::testing::WithParamInterface<int> {};

TEST_P(SlowDiskSecondSignal, GivesUpAndSaysWhatIsLost) {
  TerminateAndExpectClientsEnded();
  const size_t said = rec.proxy().errors().size();
  ASSERT_EQ(kill(rec.proxy().pid(), GetParam()), 0);
  const int status = rec.proxy().Wait(5000);
  const std::string errors = rec.proxy().errors();
  ASSERT_NE(status, -1) << "krel-proxy still runs 5 s after the second signal\n" << errors;
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << errors;
  EXPECT_EQ(WEXITSTATUS(status), 1) << errors;
  const std::string last = errors.substr(said);
  EXPECT_NE(last.find("lost"), std::string::npos) << last;
  EXPECT_NE(last.find(dir + "/_"), std::string::npos) << "names the files it gives up\n" << last;
  // Nothing writes on behind the proxy's back.
  std::vector<std::string> names = ListDir(dir);
  EXPECT_TRUE(krel_test::WaitFor([&] { return ListDir(dir) == names; }, 3000)) << ::testing::PrintToString(names);
  EXPECT_FALSE(WithPrefix(names, "_").empty()) << ::testing::PrintToString(names);
}

INSTANTIATE_TEST_SUITE_P(Signals, SlowDiskSecondSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "Sigterm" : "Sigint");
                         });

// Starting a recording on the slow disk, and each new mot file after it (here every
// second): the proxy itself never waits for that disk, so a client's round trip takes
// no second meanwhile.
TEST(SlowDiskStart, HoldsUpNoClient) {
  TempDir tmp;
  const std::string dir = tmp / "rec", log = tmp / "slow.log";
  RecordingProxy rec(tmp, "krel*rec.enableMaxMotfileTimespan: True\nkrel*rec.maxMotfileTimespanMsec: 1000\n", {},
                     SlowDisk(dir, 1000, log));
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
  ControlClient control(rec.display());
  ASSERT_TRUE(control.ok());
  krel_test::RawClient client(rec.display(), 'l');
  ASSERT_GE(RoundTripMs(client), 0);
  XScribCtrl_SelectInput(control.dpy(), ScribCtrl_NotifyMask);
  const uint32_t session = XScribCtrl_CreateRecordingSession(control.dpy(), 0);
  ASSERT_NE(session, 0u);
  XScribCtrl_StartRecording(control.dpy(), session, dir.c_str(), 0, 0, 0, 0, 0, 0);
  XFlush(control.dpy());
  // Round trips through the start and the first seconds of the recording, while its
  // writers write their first files.
  int longest = 0;
  const auto t = Clock::now();
  bool started = false;
  while (MsSince(t) < 4000 || !started) {
    const int ms = RoundTripMs(client);
    ASSERT_GE(ms, 0) << "no answer\n" << rec.proxy().errors();
    longest = std::max(longest, ms);
    if (!started) started = control.HasNotify(ScribCtrl_RecordingStarted);
    if (MsSince(t) > 30000) break;
  }
  EXPECT_TRUE(started) << rec.proxy().errors();
  EXPECT_LT(longest, 900) << "a round trip waited for the disk";
  const std::vector<std::string> names = ListDir(dir);
  EXPECT_GE(WithPrefix(names, "_mot.").size() + WithPrefix(names, "mot.").size(), 2u)
      << "new mot files came\n" << ::testing::PrintToString(names);
  // The proxy's own threads may write (they never hold a client); its dispatch loop,
  // the main thread, must not.
  for (pid_t tid : WaitedForTheDisk(log))
    EXPECT_NE(tid, rec.proxy().pid()) << "the proxy's dispatch loop wrote to the disk itself:\n" << krel_test::ReadFile(log);
  EXPECT_FALSE(WaitedForTheDisk(log).empty()) << "its writers did";
}

}  // namespace
