// The GUI manager through krel-proxy: a raw control client drives GUI handles while the
// proxy starts a stand-in GUI program (gui_stub.cpp) that logs how it was started and the
// commands it receives.
#include <gtest/gtest.h>
#include <signal.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Rec/control/client/ScribCtrlProto.h"
#include "Rec/proxy/ProxyFixture.h"
#include "Rec/proxy/XTestClient.h"
#include "RawClient.h"

using krel_test::Proxy;
using krel_test::RawClient;
using krel_test::TempDir;
using krel_test::Xvfb;

namespace fs = std::filesystem;

namespace {

// KREL_BUILD must be set in the environment of the test, because a std::string cannot be built
// from a null pointer. The same path is expected back as the first argument the stub logs.
std::string StubPath() { return std::string(getenv("KREL_BUILD")) + "/tests/scribctrl_gui_stub"; }

// A control client speaking ScribCtrl by hand, in either byte order.
class Driver {
 public:
  // The order is 'l' or 'B' and decides how c lays out 16-bit and 32-bit values. A major of 0
  // means the extension was not found, so StartProxy asserts on it before a test goes on.
  Driver(const std::string& display, char order = 'l') : c(display, order) {
    major = c.QueryExtension("ScribCtrl", &firstEvent);
  }
  // A request of words words with 32-bit fields from offset 4.
  std::vector<uint8_t> Make(uint8_t minor, uint16_t words, const std::vector<uint32_t>& fields) {
    // words counts the header word too, so it must be at least fields.size() + 1. ShowGUI with
    // four fields needs 5 words: the fields land at bytes 4, 8, 12 and 16 of a 20-byte request.
    std::vector<uint8_t> r = c.Request(major, minor, words);
    for (size_t i = 0; i < fields.size(); ++i) c.Put32(r, 4 + 4 * i, fields[i]);
    return r;
  }
  // For requests that have a reply. The result is the raw response: byte 0 is 1 for a reply and 0
  // for an error, and callers read values from byte 8 on.
  std::vector<uint8_t> Call(uint8_t minor, uint16_t words, const std::vector<uint32_t>& fields) {
    return c.Call(Make(minor, words, fields));
  }
  // The error code of a request (0 when it succeeded); requests without reply are
  // followed by a round trip.
  int Error(uint8_t minor, uint16_t words, const std::vector<uint32_t>& fields) {
    return ErrorOf(Make(minor, words, fields));
  }
  // GetInputFocus always has a reply, so the first response tells how the request before it went:
  // byte 0 is 0 if an error came first, and byte 1 is then its code. A request that has a reply of
  // its own fits here only when it is expected to fail, since its reply would be taken for the
  // GetInputFocus one and leave that unread.
  int ErrorOf(const std::vector<uint8_t>& request) {
    c.SendOnly(request);
    std::vector<uint8_t> r = c.Call(c.Request(43, 0, 1));  // GetInputFocus
    if (r[0] != 0) return 0;
    // Without this read the left-over reply would be taken for the answer to the next call.
    c.NextResponse();  // the GetInputFocus reply after the error
    return r[1];
  }
  uint32_t CreateHandle() { return c.Get32(Call(X_ScribCtrl_CreateGUIHandle, 1, {}), 8); }
  // The round trip inside Error means the selection is in force before the next request can cause
  // an event.
  void SelectNotify() { EXPECT_EQ(Error(X_ScribCtrl_SelectInput, 2, {ScribCtrl_NotifyMask}), 0); }
  // Six words: the header, the handle, uid, gid, keepalive and a string count of 0, so no
  // environment strings follow.
  int StartGUI(uint32_t h, int keepalive) {
    return Error(X_ScribCtrl_StartGUI, 6, {h, static_cast<uint32_t>(getuid()),
                                           static_cast<uint32_t>(getgid()),
                                           static_cast<uint32_t>(keepalive), 0});
  }
  int Running(uint32_t h) { return Call(X_ScribCtrl_GUIRunning, 2, {h})[8]; }

  // The next notify event of subtype, skipping others; empty after ms.
  std::vector<uint8_t> Notify(int subtype, int ms = 10000) {
    // The budget shrinks only when a 100 ms wait brings nothing, so ms measures quiet time and
    // arriving events prolong the wait. Events that do not match are dropped for good, so tests
    // must ask for subtypes in the order they arrive.
    std::vector<uint8_t> ev;
    for (int left = ms; left > 0; left -= 100) {
      while (c.WaitEvent(&ev, 100))
        if (ev[0] == firstEvent + ScribCtrl_NotifyEvent && ev[1] == subtype) return ev;
    }
    return {};
  }
  // Every notify subtype that arrives within ms.
  std::vector<int> NotifySubtypes(int ms) {
    // This also consumes what it reads, so it serves both to show that nothing came and to drain
    // the queue. It returns after ms of quiet in total: 500 means five empty waits.
    std::vector<int> got;
    std::vector<uint8_t> ev;
    for (int left = ms; left > 0; left -= 100)
      while (c.WaitEvent(&ev, 100))
        if (ev[0] == firstEvent + ScribCtrl_NotifyEvent) got.push_back(ev[1]);
    return got;
  }

  RawClient c;
  uint8_t major = 0;
  uint8_t firstEvent = 0;
};

// What a stub wrote of its start: lines by kind.
struct StubStart {
  int pid = 0;
  std::vector<std::string> args;
  // Keyed by variable name, so count() can show that a variable was not passed on.
  std::map<std::string, std::string> env;
  std::vector<std::string> fds;
  std::string stdinKind, stdoutKind;
};

// The directory is read in no particular order, so a caller with more than one start has to tell
// them apart by pid.
std::vector<StubStart> Starts(const std::string& dir) {
  std::vector<StubStart> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    // The stub writes to a .tmp name and renames it when done, so skipping those names means a log
    // is never read half written. The prefix test also passes over the mode and commands files.
    if (name.rfind("start.", 0) != 0 || name.find(".tmp") != std::string::npos) continue;
    StubStart s;
    s.pid = std::stoi(name.substr(6));
    std::istringstream in(krel_test::ReadFile(e.path().string()));
    for (std::string line; std::getline(in, line);) {
      // Only the first space splits a line, and for env only the first '=' splits the rest, so
      // values may contain both: "env A=b=c d" gives A the value "b=c d".
      std::string kind = line.substr(0, line.find(' ')), rest = line.substr(line.find(' ') + 1);
      if (kind == "arg") s.args.push_back(rest);
      if (kind == "env") s.env[rest.substr(0, rest.find('='))] = rest.substr(rest.find('=') + 1);
      if (kind == "fd") s.fds.push_back(rest);
      if (kind == "stdin") s.stdinKind = rest;
      if (kind == "stdout") s.stdoutKind = rest;
    }
    out.push_back(s);
  }
  return out;
}

// The stub appends one line per command in the order received, and only once it has handled the
// event. Tests therefore poll this with WaitFor after sending a request.
std::string Commands(const std::string& dir, int pid) {
  return krel_test::ReadFile(dir + "/commands." + std::to_string(pid));
}

class GUIManager : public ::testing::Test {
 protected:
  void StartProxy(const std::string& mode, bool withExecutable = true,
                  const std::string& executable = StubPath()) {
    // An existing directory is no error here, which lets one test call StartProxy twice.
    fs::create_directories(tmp / "stub");
    // The stub reads the mode once at its start, so the file has to be there before any GUI is
    // launched.
    krel_test::WriteFile(tmp / "stub/mode", mode);
    std::vector<std::string> args = {"-display", real.display()};
    if (withExecutable) args.insert(args.end(), {"-guiExecutable", executable});
    // The XAUTHORITY given to the proxy differs from the one a client sends, so the stub's log
    // shows which of the two reached the program.
    proxy = std::make_unique<Proxy>(args, tmp / "err",
                                    std::vector<std::string>{"KREL_GUI_STUB_DIR=" + tmp / "stub",
                                                             "XAUTHORITY=/proxy/own/xauthority"});
    ASSERT_FALSE(proxy->display().empty()) << proxy->errors();
    driver = std::make_unique<Driver>(proxy->display());
    ASSERT_NE(driver->major, 0);
    driver->SelectNotify();
  }
  void SetMode(const std::string& mode) { krel_test::WriteFile(tmp / "stub/mode", mode); }
  std::string StubDir() { return tmp / "stub"; }

  // Members are destroyed in reverse order: the client connection closes first, then the proxy
  // ends, then the X server behind it, and the directory with their files goes last.
  TempDir tmp;
  Xvfb real;
  std::unique_ptr<Proxy> proxy;
  std::unique_ptr<Driver> driver;
};

TEST_F(GUIManager, StartsTheProgramAsItsChildWithItsHandleAndOnlyTheGivenDescriptors) {
  StartProxy("identify\n");
  Driver& d = *driver;
  uint32_t h = d.CreateHandle();
  ASSERT_NE(h, 0u);
  EXPECT_EQ(d.Running(h), 0);
  // The client's XAUTHORITY travels in the request; a raw request names it itself.
  std::string xauth = "XAUTHORITY=/client/xauthority";
  std::string other = "LD_PRELOAD=/evil.so";
  // The string count of 2 is already in the fixed part; the length of 6 words covers only that
  // part and is corrected once the strings are appended.
  std::vector<uint8_t> r = d.Make(X_ScribCtrl_StartGUI, 6, {h, static_cast<uint32_t>(getuid()),
                                                            static_cast<uint32_t>(getgid()), 0, 2});
  // Each string is a 4-byte length and then its bytes, padded with zeros to a multiple of four.
  // The first has 29 characters and takes 4 + 32 bytes, the second has 19 and takes 4 + 20. With
  // the 24 fixed bytes that makes 84 bytes, or 21 words.
  for (const std::string& s : {xauth, other}) {
    size_t at = r.size();
    r.resize(at + 4 + (s.size() + 3) / 4 * 4, 0);
    d.c.Put32(r, at, static_cast<uint32_t>(s.size()));
    memcpy(r.data() + at + 4, s.data(), s.size());
  }
  d.c.Put16(r, 2, static_cast<uint16_t>(r.size() / 4));
  ASSERT_EQ(d.ErrorOf(r), 0);

  std::vector<uint8_t> started = d.Notify(ScribCtrl_GUIStarted);
  ASSERT_FALSE(started.empty()) << proxy->errors();
  EXPECT_EQ(d.c.Get32(started, 4), h);
  EXPECT_EQ(d.Running(h), 1);
  // The stub puts its log in place before it connects to the display, so no polling is needed once
  // it has identified itself.
  std::vector<StubStart> s = Starts(StubDir());
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].args, (std::vector<std::string>{StubPath(), "--gui-opt", "-guiHandle", "--gui-opt",
                                                 std::to_string(h), "--dont-open-dialog",
                                                 "--fullscreen"}));
  EXPECT_EQ(s[0].env["DISPLAY"], proxy->display() + ".0");
  EXPECT_EQ(s[0].env["XAUTHORITY"], "/client/xauthority");
  EXPECT_EQ(s[0].env.count("LD_PRELOAD"), 0u);
  EXPECT_EQ(s[0].env["HOME"], getpwuid(getuid())->pw_dir);
  // The stub leaves out the descriptor it lists the directory with, so any further entry here
  // would be one inherited from the proxy.
  EXPECT_EQ(s[0].fds, (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(s[0].stdinKind, "devnull");
  EXPECT_EQ(s[0].stdoutKind, "stderr");
}

TEST_F(GUIManager, RequestsReachTheGUIAndItsReportsReachEveryClient) {
  StartProxy("identify\n");
  Driver& d = *driver;
  uint32_t h = d.CreateHandle();
  ASSERT_EQ(d.StartGUI(h, 0), 0);
  ASSERT_FALSE(d.Notify(ScribCtrl_GUIStarted).empty()) << proxy->errors();
  int pid = Starts(StubDir()).at(0).pid;

  ASSERT_EQ(d.Error(X_ScribCtrl_ShowGUI, 5, {h, 1, 2, 3}), 0);
  ASSERT_EQ(d.Error(X_ScribCtrl_HideGUI, 2, {h}), 0);
  // A successful request shows only that the proxy accepted it; the stub logs in its own time.
  // Show is logged as 2 with its placements and Hide as 1, for which the stub prints zeros.
  EXPECT_TRUE(krel_test::WaitFor([&] { return Commands(StubDir(), pid) == "command 2 1 2 3\ncommand 1 0 0 0\n"; }))
      << Commands(StubDir(), pid);

  std::vector<int> seen = d.NotifySubtypes(300);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), ScribCtrl_GUICommand), 0)
      << "commands go to the GUI's connection only";

  // The stub runs without "visible", so this report can only come from the driver, which speaks
  // for the handle although it is not the GUI's own connection.
  ASSERT_EQ(d.Error(X_ScribCtrl_IndicateThisGUIVisible, 5, {h, 4, 5, 6}), 0);
  std::vector<uint8_t> visible = d.Notify(ScribCtrl_GUIVisibleNotify);
  ASSERT_FALSE(visible.empty());
  EXPECT_EQ(d.c.Get32(visible, 8), 4u);
  EXPECT_EQ(d.c.Get32(visible, 16), 6u);
  EXPECT_EQ(d.Call(X_ScribCtrl_GUIVisible, 2, {h})[8], 1);

  struct Refusal {
    const char* what;
    uint8_t minor;
    uint32_t handle;
    int error;
  };
  const Refusal refusals[] = {
      {"deleting a running GUI's handle", X_ScribCtrl_DeleteGUIHandle, h, 10 /* BadAccess */},
      {"the reserved handle", X_ScribCtrl_DeleteGUIHandle, 0, 8 /* BadMatch */},
      {"an unknown handle", X_ScribCtrl_DeleteGUIHandle, 4711, 2 /* BadValue */},
      {"an unknown handle to HideGUI", X_ScribCtrl_HideGUI, 4711, 2},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(d.Error(r.minor, 2, {r.handle}), r.error) << r.what;

  ASSERT_EQ(d.Error(X_ScribCtrl_QuitGUI, 2, {h}), 0);
  std::vector<uint8_t> exited = d.Notify(ScribCtrl_GUIExited);
  ASSERT_FALSE(exited.empty());
  // The same 21 is expected after a quit, a kill and a program that cannot be run, so it does not
  // tell these apart.
  EXPECT_EQ(d.c.Get32(exited, 8), 21u);
  // The Show and Hide lines have 16 characters each, so 32 skips both. No polling is needed: the
  // stub closes its log before it closes the connection or ends.
  EXPECT_EQ(Commands(StubDir(), pid).substr(32), "command 3 0 0 0\n");
  // One instance ends once: its connection and its process both ended.
  EXPECT_EQ(d.NotifySubtypes(500), std::vector<int>{});

  // Nothing listens any more: the request still succeeds and the proxy serves on.
  EXPECT_EQ(d.Error(X_ScribCtrl_ShowGUI, 5, {h, 7, 8, 9}), 0);
  EXPECT_EQ(d.Error(X_ScribCtrl_DeleteGUIHandle, 2, {h}), 0);
  std::vector<uint8_t> deleted = d.Notify(ScribCtrl_GUIHandleDeleted);
  ASSERT_FALSE(deleted.empty());
  EXPECT_EQ(d.c.Get32(deleted, 4), h);
  EXPECT_EQ(d.CreateHandle(), h) << "the id is handed out again";
}

TEST_F(GUIManager, AKeptAliveGUIIsRestartedAndShownWhereItWas) {
  // The stub itself reports placement 4, 5, 6 at each start, so the 11, 12, 13 shown after the
  // restart must come from the ShowGUI request.
  StartProxy("identify\nvisible\n");
  Driver& d = *driver;
  uint32_t h = d.CreateHandle();
  ASSERT_EQ(d.StartGUI(h, 1), 0);
  ASSERT_FALSE(d.Notify(ScribCtrl_GUIStarted).empty()) << proxy->errors();
  ASSERT_FALSE(d.Notify(ScribCtrl_GUIVisibleNotify).empty());
  ASSERT_EQ(d.Error(X_ScribCtrl_ShowGUI, 5, {h, 11, 12, 13}), 0);
  int first = Starts(StubDir()).at(0).pid;
  // The kill must wait until the first instance has logged the command, or the test would not show
  // that the second one gets it anew.
  ASSERT_TRUE(krel_test::WaitFor([&] { return !Commands(StubDir(), first).empty(); }));

  kill(first, SIGKILL);
  std::vector<uint8_t> restarting = d.Notify(ScribCtrl_GUIRestarting);
  ASSERT_FALSE(restarting.empty());
  EXPECT_EQ(d.c.Get32(restarting, 8), 21u);
  // Everything is collected, not just the one subtype, because the test also has to show that the
  // restart is reported once and that no GUINotRestarted comes with it.
  std::vector<int> after = d.NotifySubtypes(3000);
  EXPECT_EQ(std::count(after.begin(), after.end(), ScribCtrl_GUIRestarted), 1);
  EXPECT_EQ(std::count(after.begin(), after.end(), ScribCtrl_GUINotRestarted), 0);
  std::vector<StubStart> s = Starts(StubDir());
  ASSERT_EQ(s.size(), 2u);
  int second = s[0].pid == first ? s[1].pid : s[0].pid;
  EXPECT_TRUE(krel_test::WaitFor([&] { return Commands(StubDir(), second) == "command 2 11 12 13\n"; }))
      << Commands(StubDir(), second);
  EXPECT_EQ(d.Running(h), 1);

  // A GUI that runs is taken, not started again.
  std::vector<uint8_t> taken = d.Call(X_ScribCtrl_StartGUIIfNotRunning, 5,
                                      {static_cast<uint32_t>(getuid()), static_cast<uint32_t>(getgid()), 1, 0});
  EXPECT_EQ(taken[0], 1);
  EXPECT_EQ(taken[1], 1);
  EXPECT_EQ(d.c.Get32(taken, 8), h);
  std::vector<uint8_t> notRestarted = d.Notify(ScribCtrl_GUINotRestarted);
  ASSERT_FALSE(notRestarted.empty());
  EXPECT_EQ(d.c.Get32(notRestarted, 8), 20u);
  EXPECT_EQ(Starts(StubDir()).size(), 2u);

  ASSERT_EQ(d.Error(X_ScribCtrl_KillGUI, 2, {h}), 0);
  ASSERT_FALSE(d.Notify(ScribCtrl_GUIExited).empty()) << "kill clears keepalive";
}

TEST_F(GUIManager, AProgramThatCannotRunEndsAsAnExitAndNoExecutableStartsNothing) {
  StartProxy("identify\n", true, tmp / "no-such-gui");
  uint32_t h = driver->CreateHandle();
  // The request succeeds although the path does not exist; the failure shows up only later, as an
  // exit event.
  ASSERT_EQ(driver->StartGUI(h, 0), 0);
  std::vector<uint8_t> exited = driver->Notify(ScribCtrl_GUIExited);
  ASSERT_FALSE(exited.empty()) << proxy->errors();
  EXPECT_EQ(driver->c.Get32(exited, 8), 21u);

  // The client goes before the proxy it is connected to. Resetting both here also ends the old
  // proxy before the new one starts; plain assignment would build the new one first.
  driver.reset();
  proxy.reset();
  StartProxy("identify\n", false);
  h = driver->CreateHandle();
  ASSERT_EQ(driver->StartGUI(h, 1), 0);
  EXPECT_EQ(driver->NotifySubtypes(1000), std::vector<int>{});
  EXPECT_EQ(driver->Running(h), 0);
  // The first half never ran the stub either, so the directory must still hold no start log at
  // all.
  EXPECT_TRUE(Starts(StubDir()).empty());
}

TEST_F(GUIManager, AGUIControlsASessionUntilItLeavesOrTheSessionGoes) {
  // No GUI is started in this test: the driver itself makes the reports for the handle, so the
  // mode has no effect.
  StartProxy("exit\n");
  Driver& d = *driver;
  uint32_t h = d.CreateHandle();
  uint32_t s = d.c.Get32(d.Call(X_ScribCtrl_CreateRecordingSession, 2, {0}), 8);
  ASSERT_NE(s, 0u);
  // Session 0 stands for no session, which is also why claiming control of 0 is refused below with
  // a different code than an unknown id.
  EXPECT_EQ(d.c.Get32(d.Call(X_ScribCtrl_GetRecordingSessionOfGUI, 2, {h}), 8), 0u);

  ASSERT_EQ(d.Error(X_ScribCtrl_IndicateThisGUIControlsRecordingSession, 3, {h, s}), 0);
  std::vector<uint8_t> controls = d.Notify(ScribCtrl_GUIControlsRecordingSession);
  ASSERT_FALSE(controls.empty());
  EXPECT_EQ(d.c.Get32(controls, 4), h);
  EXPECT_EQ(d.c.Get32(controls, 8), s);
  EXPECT_EQ(d.c.Get32(d.Call(X_ScribCtrl_GetRecordingSessionOfGUI, 2, {h}), 8), s);

  ASSERT_EQ(d.Error(X_ScribCtrl_IndicateThisGUILeavesRecordingSession, 3, {h, s}), 0);
  ASSERT_FALSE(d.Notify(ScribCtrl_GUILeavesRecordingSession).empty());
  EXPECT_EQ(d.c.Get32(d.Call(X_ScribCtrl_GetRecordingSessionOfGUI, 2, {h}), 8), 0u);

  // Deleting the session the GUI controls makes it leave.
  ASSERT_EQ(d.Error(X_ScribCtrl_IndicateThisGUIControlsRecordingSession, 3, {h, s}), 0);
  ASSERT_EQ(d.Error(X_ScribCtrl_DeleteRecordingSession, 2, {s}), 0);
  std::vector<uint8_t> leaves = d.Notify(ScribCtrl_GUILeavesRecordingSession);
  ASSERT_FALSE(leaves.empty());
  EXPECT_EQ(d.c.Get32(leaves, 8), s);
  EXPECT_EQ(d.c.Get32(d.Call(X_ScribCtrl_GetRecordingSessionOfGUI, 2, {h}), 8), 0u);

  EXPECT_EQ(d.Error(X_ScribCtrl_IndicateThisGUIControlsRecordingSession, 3, {h, 4711}), 2);
  EXPECT_EQ(d.Error(X_ScribCtrl_IndicateThisGUIControlsRecordingSession, 3, {h, 0}), 8);
  EXPECT_EQ(d.Error(X_ScribCtrl_GetRecordingSessionOfGUI, 2, {4711}), 2);
}

// The connection ends the instance first; the process of that instance ends after the
// handle is gone and must not reach it.
TEST_F(GUIManager, AHandleDeletedBeforeItsProcessEndedIsLeftAlone) {
  StartProxy("identify\nlinger\n");
  Driver& d = *driver;
  uint32_t h = d.CreateHandle();
  ASSERT_EQ(d.StartGUI(h, 0), 0);
  ASSERT_FALSE(d.Notify(ScribCtrl_GUIStarted).empty()) << proxy->errors();
  // The exit is reported when the connection closes, while the stub process still sleeps for 2 s.
  // That gap is what allows the handle to be deleted before its process is gone.
  ASSERT_FALSE(d.Notify(ScribCtrl_GUIExited).empty());
  ASSERT_EQ(d.Error(X_ScribCtrl_DeleteGUIHandle, 2, {h}), 0);
  int pid = Starts(StubDir()).at(0).pid;
  // Signal 0 delivers nothing and only probes whether the pid exists. A dead child that has not
  // been waited for still counts as existing, so this also waits until it has been reaped.
  ASSERT_TRUE(krel_test::WaitFor([&] { return kill(pid, 0) != 0; }, 10000));
  std::vector<int> after = d.NotifySubtypes(500);
  // The deletion event was not fetched earlier and is still queued. It must be the only one: a
  // second exit report from the late process would make the size 2.
  EXPECT_EQ(std::count(after.begin(), after.end(), ScribCtrl_GUIHandleDeleted), 1);
  EXPECT_EQ(after.size(), 1u);
  EXPECT_NE(d.CreateHandle(), 0u) << "the proxy serves on";
}

// A proxy run by root must not start a program as any user a client names.
TEST_F(GUIManager, ARootProxyStartsTheGUIOnlyAsTheRequestingUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a proxy run by root";
  StartProxy("exit\n");
  uint32_t h = driver->CreateHandle();
  // 12345 must not be the uid the test runs under. The expected 10 is BadAccess, and the checks
  // after it make sure that no event and no process came of the refused requests.
  EXPECT_EQ(driver->Error(X_ScribCtrl_StartGUI, 6, {h, 12345, 12345, 0, 0}), 10);
  EXPECT_EQ(driver->Error(X_ScribCtrl_StartGUIIfNotRunning, 5, {12345, 0, 0, 0}), 10);
  EXPECT_EQ(driver->NotifySubtypes(500), std::vector<int>{});
  EXPECT_TRUE(Starts(StubDir()).empty());
}

TEST_F(GUIManager, MalformedStartRequestsAreRefusedInBothByteOrders) {
  StartProxy("exit\n");
  for (char order : {'l', 'B'}) {
    SCOPED_TRACE(std::string("byte order ") + order);
    // This hides the fixture's driver and selects no events, since only errors and replies matter
    // here.
    Driver d(proxy->display(), order);
    uint32_t h = d.CreateHandle();
    // The request length is taken from the real number of fields, so the header is consistent and
    // only the string list is wrong. A tail of three words gives 1 + 5 + 3 = 9 words.
    auto start = [&](uint32_t count, const std::vector<uint32_t>& tail) {
      std::vector<uint32_t> f = {h, static_cast<uint32_t>(getuid()), static_cast<uint32_t>(getgid()), 0, count};
      f.insert(f.end(), tail.begin(), tail.end());
      return d.Error(X_ScribCtrl_StartGUI, static_cast<uint16_t>(1 + f.size()), f);
    };
    // No strings follow, so the list is too short as well; the expected code shows that the count
    // is judged before the length.
    EXPECT_EQ(start(10001, {}), 2) << "too many strings: BadValue";
    EXPECT_EQ(start(1, {4, 0x41414141, 0}), 16) << "a word left over: BadLength";
    // Nine bytes need three padded words, but only one follows. In the case above, a 4-byte string
    // uses two of the three words and leaves one over.
    EXPECT_EQ(start(1, {9, 0x41414141}), 16) << "a string past the end: BadLength";
    EXPECT_EQ(start(2, {1, 0x41}), 16) << "a missing entry: BadLength";
    EXPECT_EQ(d.Error(X_ScribCtrl_StartGUIIfNotRunning, 5,
                      {static_cast<uint32_t>(getuid()), static_cast<uint32_t>(getgid()), 0, 10001}),
              2);
    // Zero strings in exactly five words is a valid request.
    std::vector<uint8_t> ok = d.Call(X_ScribCtrl_StartGUIIfNotRunning, 5,
                                     {static_cast<uint32_t>(getuid()), static_cast<uint32_t>(getgid()), 0, 0});
    EXPECT_EQ(ok[0], 1);
  }
}

}  // namespace
