// Recording sessions over the control extension: starting, switching the directory and
// finishing, as a control client sees them (notify events, errors) and as the recording
// directories hold them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RawClient.h"
#include "RecordingFixture.h"
#include "Rec/control/client/XScribCtrl.h"
#include "Rec/proxy/ShmScene.h"
#include "Rec/proxy/XTestClient.h"

#include <X11/Xutil.h>  // after gtest: X.h's None would clash

using krel_test::AsNobody;
using krel_test::Dump;
using krel_test::FileId;
using krel_test::FrameLines;
using krel_test::Gone;
using krel_test::ListDir;
using krel_test::MotWriters;
using krel_test::RecordingProxy;
using krel_test::ParentOf;
using krel_test::SignalChildOf;
using krel_test::TempDir;
using krel_test::WaitMarker;
using krel_test::WithPrefix;

namespace {

// A control client that hears every notify event.
struct Controller {
  Display* dpy;
  int event_base = 0, error_base = 0;
  explicit Controller(const std::string& display) {
    dpy = XOpenDisplay(display.c_str());
    if (!dpy) throw std::runtime_error("cannot open " + display);
    XSetErrorHandler(krel_test::KeepLastXError);
    XScribCtrl_QueryExtension(dpy, &event_base, &error_base);
    XScribCtrl_SelectInput(dpy, ScribCtrl_NotifyMask);
    XSync(dpy, False);
  }
  ~Controller() {
    if (dpy) XCloseDisplay(dpy);
  }
  // Forget earlier errors; a flushed request may meet its error while it is sent.
  void Clear() {
    XSync(dpy, False);
    krel_test::gLastXError = Success;
  }
  // The core error code the requests since Clear caused (Success when none).
  int ErrorOf() {
    XSync(dpy, False);
    return krel_test::gLastXError;
  }
  // The next notify event within ms; subtype -1 when none came.
  XScribCtrl_NotifyEvent Next(int ms = 15000) {
    XScribCtrl_NotifyEvent got;
    memset(&got, 0, sizeof got);
    const bool came = krel_test::WaitFor(
        [&] {
          while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == event_base + ScribCtrl_NotifyEvent) {
              memcpy(&got, &ev, sizeof got);
              return true;
            }
          }
          return false;
        },
        ms);
    if (!came) got.subtype = -1;
    return got;
  }
  uint32_t NewSession(uint32_t flags = 0) { return XScribCtrl_CreateRecordingSession(dpy, flags); }
};

// "subtype/reason" of one notification, "subtype" for those without a reason.
std::string Notice(const XScribCtrl_NotifyEvent& e) {
  bool with_reason = e.subtype == ScribCtrl_RecordingNotStarted ||
                     e.subtype == ScribCtrl_RecordingFinished ||
                     e.subtype == ScribCtrl_RecordingNotFinished ||
                     e.subtype == ScribCtrl_NotSwitchedDir;
  return std::to_string(e.subtype) + (with_reason ? "/" + std::to_string(e.reason) : "");
}

TEST(RecordingSessions, StartSwitchToARelativeDirectoryAndFinish) {
  TempDir tmp;
  RecordingProxy rec(tmp, "", {});
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
  Controller c(rec.display());
  std::string a = tmp / "A", b = tmp / "B";
  uint32_t s = c.NewSession();

  XScribCtrl_StartRecording(c.dpy, s, a.c_str(), 0, 0, 0, 0, 0, 0);
  XScribCtrl_NotifyEvent e = c.Next();
  EXPECT_EQ(e.subtype, ScribCtrl_RecordingStarted);
  EXPECT_EQ(e.id, s);
  XScribCtrl_SwitchRecordingDir(c.dpy, s, "../B", 0);
  EXPECT_EQ(c.Next().subtype, ScribCtrl_SwitchedDir);
  XScribCtrl_FinishRecording(c.dpy, s);
  e = c.Next();
  EXPECT_EQ(Notice(e), "3/0");
  EXPECT_EQ(e.id, s);

  std::vector<std::string> inA = ListDir(a), inB = ListDir(b);
  ASSERT_EQ(WithPrefix(inA, "key.").size(), 1u) << ::testing::PrintToString(inA);
  ASSERT_EQ(WithPrefix(inA, "mot.").size(), 1u) << ::testing::PrintToString(inA);
  ASSERT_EQ(WithPrefix(inA, "cnt.").size(), 1u) << ::testing::PrintToString(inA);
  EXPECT_TRUE(WithPrefix(inA, "end.").empty());
  ASSERT_EQ(WithPrefix(inB, "key.").size(), 1u) << ::testing::PrintToString(inB);
  ASSERT_EQ(WithPrefix(inB, "mot.").size(), 1u) << ::testing::PrintToString(inB);
  ASSERT_EQ(WithPrefix(inB, "end.").size(), 1u) << ::testing::PrintToString(inB);
  std::string t1 = FileId(WithPrefix(inA, "key.")[0]), t2 = FileId(WithPrefix(inA, "cnt.")[0]);
  EXPECT_EQ(FileId(WithPrefix(inA, "mot.")[0]), t1);
  EXPECT_EQ(FileId(WithPrefix(inB, "key.")[0]), t2);
  EXPECT_EQ(FileId(WithPrefix(inB, "mot.")[0]), t2);
  EXPECT_GE(FileId(WithPrefix(inB, "end.")[0]), t2);
  EXPECT_LT(t1, t2);
  EXPECT_EQ(krel_test::ReadFile(a + "/cnt." + t2 + ".scrib"), "../B");

  std::vector<std::string> mot = FrameLines(Dump(a + "/mot." + t1 + ".scrib"));
  ASSERT_GE(mot.size(), 4u);
  EXPECT_EQ(mot[mot.size() - 4], "ContDir:");
  EXPECT_EQ(mot[mot.size() - 3], "WillSwitchToFile:");
  EXPECT_EQ(mot[mot.size() - 2], "DeleteAllObjects:") << "DeleteAllObjects";
  EXPECT_EQ(mot.back(), "EndOfFile:");
  std::string dump = Dump(a + "/mot." + t1 + ".scrib");
  std::string secs = std::to_string(std::stoul(t2.substr(0, 10))) + "." + t2.substr(11);
  EXPECT_NE(dump.find(secs, dump.rfind("ContDir:")), std::string::npos) << "both name T2";
}

TEST(RecordingSessions, RefusalsAnswerWithTheirReasons) {
  TempDir tmp;
  RecordingProxy rec(tmp, "", {});
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
  Controller c(rec.display());
  mkdir((tmp / "exists").c_str(), 0777);

  struct Case {
    const char* what;
    std::string dir;
    int mode;
    std::string expected;
  } starts[] = {
      {"a new directory that exists", tmp / "exists", 0, "1/34"},
      {"an existing directory that is missing", tmp / "missing", 2, "1/27"},
  };
  for (const auto& k : starts) {
    uint32_t s = c.NewSession();
    XScribCtrl_StartRecording(c.dpy, s, k.dir.c_str(), k.mode, 0, 0, 0, 0, 0);
    EXPECT_EQ(Notice(c.Next()), k.expected) << k.what;
  }
  uint32_t idle = c.NewSession();
  XScribCtrl_FinishRecording(c.dpy, idle);
  EXPECT_EQ(Notice(c.Next()), "4/18") << "finishing an idle session";

  // An endless recording cannot change its directory; a second start names it.
  uint32_t endless = c.NewSession();
  XScribCtrl_StartRecording(c.dpy, endless, (tmp / "E").c_str(), 0, 0, 1, 0, 0, 0);
  ASSERT_EQ(Notice(c.Next()), "0");
  XScribCtrl_SwitchRecordingDir(c.dpy, endless, (tmp / "F").c_str(), 0);
  EXPECT_EQ(Notice(c.Next()), "19/25");
  uint32_t second = c.NewSession();
  XScribCtrl_StartRecording(c.dpy, second, (tmp / "G").c_str(), 0, 0, 0, 0, 0, 0);
  XScribCtrl_NotifyEvent e = c.Next();
  EXPECT_EQ(Notice(e), "1/1");
  EXPECT_EQ(e.other_session, endless);

  c.Clear();
  XScribCtrl_DeleteRecordingSession(c.dpy, endless);
  EXPECT_EQ(c.ErrorOf(), BadAccess) << "a recording session stays";
  c.Clear();
  XScribCtrl_FinishRecording(c.dpy, 0x7fffff);
  EXPECT_EQ(c.ErrorOf(), BadValue) << "an unknown session";
  c.Clear();
  XScribCtrl_FinishRecording(c.dpy, 0);
  EXPECT_EQ(c.ErrorOf(), BadMatch) << "the reserved session id";

  // With "finish others first" the start waits for the running recording's end (36).
  XScribCtrl_StartRecording(c.dpy, second, (tmp / "G").c_str(), 0, 0, 0, 0, 0, 1);
  e = c.Next();
  EXPECT_EQ(Notice(e), "3/36");
  EXPECT_EQ(e.id, endless);
  e = c.Next();
  EXPECT_EQ(Notice(e), "0");
  EXPECT_EQ(e.id, second);
  XScribCtrl_FinishRecording(c.dpy, second);
  EXPECT_EQ(Notice(c.Next()), "3/0");
}

// Starts that wait for the running recording to finish each leave a record with it; its
// room is bounded. A start for which no room is left is refused at once (the running
// recording is not ended for it) rather than dropped without a word, which left its
// client waiting for an answer for ever.
TEST(RecordingSessions, AStartThatCannotWaitForTheRunningOneIsRefused) {
  TempDir tmp;
  RecordingProxy rec(tmp, "", {});
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
  Controller c(rec.display());
  // The finish of the running recording waits for its key file, held here.
  krel_test::WaitMarker hold(rec, "krel-wait-at-start-of-keyfile-writer");
  uint32_t running = c.NewSession();
  XScribCtrl_StartRecording(c.dpy, running, (tmp / "A").c_str(), 0, 0, 0, 0, 0, 0);
  XScribCtrl_NotifyEvent e = c.Next();
  ASSERT_EQ(Notice(e), "0");
  // More waiting starts than the running session holds records; each one's answer.
  constexpr int kStarts = 20;
  std::vector<uint32_t> waiting;
  for (int i = 0; i < kStarts; ++i) {
    waiting.push_back(c.NewSession());
    XScribCtrl_StartRecording(c.dpy, waiting.back(), (tmp / ("B" + std::to_string(i))).c_str(), 0, 0, 0,
                              0, 0, 1 /* finish others first */);
  }
  constexpr size_t kRecords = 16;  // what a session holds
  std::map<uint32_t, std::string> answers;
  while (answers.size() < kStarts - kRecords) {
    XScribCtrl_NotifyEvent got = c.Next(15000);
    ASSERT_NE(got.subtype, -1) << answers.size() << " refusals came\n" << rec.proxy().errors();
    if (got.id != running) answers[got.id] = Notice(got);
  }
  for (const auto& [session, notice] : answers) {
    EXPECT_EQ(notice, "1/" + std::to_string(XScribCtrl_AlreadyRecording)) << session;
    EXPECT_NE(std::find(waiting.begin(), waiting.end(), session), waiting.end()) << session;
  }
  // Those that found room go on waiting; the running recording ends as they asked, and
  // one of them records after it.
  hold.Release();
  std::set<uint32_t> started;
  ASSERT_TRUE(krel_test::WaitFor(
      [&] {
        XScribCtrl_NotifyEvent got = c.Next(100);
        if (got.subtype == ScribCtrl_RecordingStarted) started.insert(got.id);
        return !started.empty();
      },
      30000))
      << rec.proxy().errors();
  for (uint32_t session : started) EXPECT_EQ(answers.count(session), 0u) << session;
}

TEST(RecordingSessions, ATiedSessionEndsWithItsClient) {
  TempDir tmp;
  RecordingProxy rec(tmp, "", {});
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
  Controller watcher(rec.display());
  uint32_t s;
  {
    Controller owner(rec.display());
    s = owner.NewSession(1);
    XScribCtrl_StartRecording(owner.dpy, s, (tmp / "T").c_str(), 0, 0, 0, 0, 0, 0);
    XScribCtrl_NotifyEvent e = watcher.Next();
    ASSERT_EQ(Notice(e), "0");
  }
  XScribCtrl_NotifyEvent e = watcher.Next();
  EXPECT_EQ(Notice(e), "3/35");
  EXPECT_EQ(e.id, s);
  e = watcher.Next();
  EXPECT_EQ(e.subtype, ScribCtrl_RecordingSessionDeleted);
  EXPECT_EQ(e.id, s);
  EXPECT_EQ(WithPrefix(ListDir(tmp / "T"), "end.").size(), 1u);
}

}  // namespace

namespace {

using krel_test::ChildrenOf;

// The forks of the proxy that sleep between checks of the stall marker: the key-file
// writer waiting at its start. Compressors, the mot-file pipe and layout writers wait in
// other calls.
std::vector<pid_t> SleepingForksOf(pid_t parent) {
  std::vector<pid_t> found;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(parent) + "/exe", ec);
  for (pid_t kid : ChildrenOf(parent)) {
    const std::string proc = "/proc/" + std::to_string(kid);
    if (std::filesystem::read_symlink(proc + "/exe", ec) != exe || ec) continue;
    if (krel_test::ReadFile(proc + "/wchan").find("nanosleep") != std::string::npos)
      found.push_back(kid);
  }
  return found;
}

// The stalled key-file writer, seen twice; 0 when none shows.
pid_t StalledKeyFileWriter(pid_t proxy) {
  pid_t found = 0;
  const bool seen = krel_test::WaitFor(
      [&] {
        std::vector<pid_t> first = SleepingForksOf(proxy);
        if (first.size() != 1) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (SleepingForksOf(proxy) != first) return false;
        found = first[0];
        return true;
      },
      10000);
  return seen ? found : 0;
}

// While the marker exists, every key-file writer waits at its start.
constexpr const char* kKeyWriterWait = "krel-wait-at-start-of-keyfile-writer";

TEST(RecordingWriters, AKeyFileWriterThatDiesFinishesTheRecordingAsFileDisappeared) {
  TempDir tmp;
  RecordingProxy rec(tmp, "", {});
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
  Controller c(rec.display());
  for (int sig : {SIGKILL, SIGSEGV}) {
    std::string dir = tmp / ("R" + std::to_string(sig));
    uint32_t s = c.NewSession();
    {
      WaitMarker stall(rec, kKeyWriterWait);
      XScribCtrl_StartRecording(c.dpy, s, dir.c_str(), 0, 0, 0, 0, 0, 0);
      ASSERT_EQ(Notice(c.Next()), "0");
      pid_t writer = StalledKeyFileWriter(rec.proxy().pid());
      ASSERT_NE(writer, 0);
      SignalChildOf(rec.proxy().pid(), writer, sig);
    }
    XScribCtrl_NotifyEvent e = c.Next();
    EXPECT_EQ(Notice(e), "3/8") << "signal " << sig;
    EXPECT_EQ(e.id, s);
    EXPECT_EQ(WithPrefix(ListDir(dir), "end.").size(), 1u);
  }
  // The proxy goes on serving and recording.
  uint32_t s = c.NewSession();
  XScribCtrl_StartRecording(c.dpy, s, (tmp / "after").c_str(), 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(Notice(c.Next()), "0");
  XScribCtrl_FinishRecording(c.dpy, s);
  EXPECT_EQ(Notice(c.Next()), "3/0");
  EXPECT_EQ(WithPrefix(ListDir(tmp / "after"), "key.").size(), 1u);
}

// A logout or `kill -TERM -group` reaches the proxy and every child it has, a key-file
// writer at work and the compressors among them: the proxy finishes the recording, and
// its writers finish their files rather than die with it.
TEST(RecordingWriters, ASigtermToTheWholeProcessGroupLosesNoFile) {
  TempDir tmp;
  RecordingProxy rec(tmp, "", {});
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
  Controller c(rec.display());
  const std::string dir = tmp / "R";
  uint32_t s = c.NewSession();
  {
    WaitMarker stall(rec, kKeyWriterWait);
    XScribCtrl_StartRecording(c.dpy, s, dir.c_str(), 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(Notice(c.Next()), "0");
    ASSERT_NE(StalledKeyFileWriter(rec.proxy().pid()), 0);
    krel_test::SignalTree(rec.proxy().pid(), SIGTERM);
  }
  krel_test::OutliveTheProxy(c.dpy);
  EXPECT_EQ(c.Next(30000).subtype, ScribCtrl_RecordingFinished);
  int status = rec.proxy().Wait(30000);
  c.dpy = nullptr;  // its server is gone
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << rec.proxy().errors();
  EXPECT_EQ(WEXITSTATUS(status), 0) << rec.proxy().errors();
  std::vector<std::string> files = ListDir(dir);
  EXPECT_EQ(WithPrefix(files, "key.").size(), 1u) << ::testing::PrintToString(files);
  EXPECT_EQ(WithPrefix(files, "mot.").size(), 1u) << ::testing::PrintToString(files);
  EXPECT_EQ(WithPrefix(files, "end.").size(), 1u) << ::testing::PrintToString(files);
  for (const std::string& f : files) {
    if (f.rfind("key.", 0) != 0 && f.rfind("mot.", 0) != 0) continue;
    int rc = -1;
    std::string dump = Dump(dir + "/" + f, &rc);
    EXPECT_EQ(rc, 0) << f << "\n" << dump.substr(dump.size() > 2000 ? dump.size() - 2000 : 0);
  }
}

// Two proxies record side by side, as tests and users' sessions do: a marker put where
// one of them looks holds that proxy's key-file writer only. The other records, and
// finishes, while the first one's writer still waits; released, the first finishes too.
TEST(RecordingWriters, AWaitMarkerHoldsTheWritersOfItsOwnProxyOnly) {
  TempDir tmpHeld, tmpOther;
  RecordingProxy held(tmpHeld, "", {}), other(tmpOther, "", {});
  ASSERT_FALSE(held.display().empty()) << held.proxy().errors();
  ASSERT_FALSE(other.display().empty()) << other.proxy().errors();
  Controller cHeld(held.display()), cOther(other.display());
  const std::string dirHeld = tmpHeld / "R", dirOther = tmpOther / "R";
  uint32_t sHeld = cHeld.NewSession(), sOther = cOther.NewSession();
  WaitMarker stall(held, kKeyWriterWait);
  XScribCtrl_StartRecording(cHeld.dpy, sHeld, dirHeld.c_str(), 0, 0, 0, 0, 0, 0);
  ASSERT_EQ(Notice(cHeld.Next()), "0");
  ASSERT_NE(StalledKeyFileWriter(held.proxy().pid()), 0) << "the marker held nothing";
  XScribCtrl_StartRecording(cOther.dpy, sOther, dirOther.c_str(), 0, 0, 0, 0, 0, 0);
  ASSERT_EQ(Notice(cOther.Next()), "0");
  EXPECT_TRUE(krel_test::WaitFor([&] { return WithPrefix(ListDir(dirOther), "key.").size() == 1; }, 15000))
      << "held by the other proxy's marker";
  XScribCtrl_FinishRecording(cOther.dpy, sOther);
  EXPECT_EQ(Notice(cOther.Next()), "3/0");
  EXPECT_TRUE(WithPrefix(ListDir(dirHeld), "key.").empty()) << "the held writer went on";
  stall.Release();
  EXPECT_TRUE(krel_test::WaitFor([&] { return WithPrefix(ListDir(dirHeld), "key.").size() == 1; }, 15000));
  XScribCtrl_FinishRecording(cHeld.dpy, sHeld);
  EXPECT_EQ(Notice(cHeld.Next()), "3/0");
}

// While the marker exists, the glyph writer of a step waits at its start (the one of the
// finish does not).
constexpr const char* kGlyphWriterWait = "krel-wait-at-start-of-glyfile-writer";

// At a directory switch a glyph writer of its own flushes the glyphs while the key-file
// writer starts the new directory, both under the step's id. The key-file writer ending
// first must not end the flushing: the finish (its final glyph writer and the Finished
// notice) waits for the glyph writer, so that the glyph files keep their order.
TEST(RecordingWriters, TheFinishWaitsForTheGlyphWriterOfADirectorySwitch) {
  TempDir tmp;
  RecordingProxy rec(tmp, "", {});
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
  Controller c(rec.display());
  const std::string a = tmp / "A", b = tmp / "B";
  uint32_t s = c.NewSession();
  XScribCtrl_StartRecording(c.dpy, s, a.c_str(), 0, 0, 0, 0, 0, 0);
  ASSERT_EQ(Notice(c.Next()), "0");
  // The first key file (which carries the first glyphs) is complete.
  ASSERT_TRUE(krel_test::WaitFor([&] { return WithPrefix(ListDir(a), "key.").size() == 1; }, 15000));
  {
    WaitMarker stall(rec, kGlyphWriterWait);
    XScribCtrl_SwitchRecordingDir(c.dpy, s, b.c_str(), 0);
    ASSERT_EQ(c.Next().subtype, ScribCtrl_SwitchedDir);
    ASSERT_NE(StalledKeyFileWriter(rec.proxy().pid()), 0) << "no stalled glyph writer";
    ASSERT_TRUE(krel_test::WaitFor([&] { return WithPrefix(ListDir(b), "key.").size() == 1; }, 15000));
    XScribCtrl_FinishRecording(c.dpy, s);
    XScribCtrl_NotifyEvent early = c.Next(3000);
    EXPECT_EQ(early.subtype, -1) << "notified " << Notice(early) << " while the glyph writer still ran";
  }
  EXPECT_EQ(Notice(c.Next()), "3/0");
  EXPECT_EQ(WithPrefix(ListDir(b), "end.").size(), 1u);
}

}  // namespace

namespace {

// The next notification as "subtype/reason".
std::string NextNotice(Controller& c, int ms = 15000) { return Notice(c.Next(ms)); }

TEST(RecordingLimits, TheTotalLengthEndsTheRecordingAfterItsTime) {
  TempDir tmp;
  RecordingProxy rec(tmp, "", {});
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
  Controller c(rec.display());
  uint32_t s = c.NewSession();
  auto start = std::chrono::steady_clock::now();
  XScribCtrl_StartRecording(c.dpy, s, (tmp / "T").c_str(), 0, 2, 0, 0, 0, 0);
  ASSERT_EQ(NextNotice(c), "0");
  EXPECT_EQ(NextNotice(c), "3/9");
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(took, 1.9);
  EXPECT_EQ(WithPrefix(ListDir(tmp / "T"), "end.").size(), 1u);
}

TEST(RecordingLimits, AStartLimitBelowTheCurrentUsageRefusesTheStart) {
  TempDir tmp;
  RecordingProxy rec(tmp, "", {});
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
  Controller c(rec.display());
  uint32_t s = c.NewSession();
  // One millionth of the filesystem: any filesystem holding this test is fuller.
  XScribCtrl_SetMaxFilesysUsage(c.dpy, s, 1, 1000000, 1000000);
  XScribCtrl_StartRecording(c.dpy, s, (tmp / "T").c_str(), 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(NextNotice(c), "1/5");
  XScribCtrl_DisableMaxFilesysUsage(c.dpy, s);
  XScribCtrl_StartRecording(c.dpy, s, (tmp / "U").c_str(), 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(NextNotice(c), "0");
  XScribCtrl_FinishRecording(c.dpy, s);
  EXPECT_EQ(NextNotice(c), "3/0");
}

// A recording of an xterm scrolling through the proxy, with the given configuration;
// the names in the recording directory right after the finish. `during` runs while the
// xterm scrolls, `after` after the finish while the proxy still runs.
std::vector<std::string> RecordScrolling(const TempDir& tmp, const std::string& resources, int seconds,
                                         const std::function<void(const std::string& dir)>& during = nullptr,
                                         const std::function<void(const std::string& dir)>& after = nullptr) {
  RecordingProxy rec(tmp, resources, {});
  if (rec.display().empty()) return {};
  Controller c(rec.display());
  uint32_t s = c.NewSession();
  std::string dir = tmp / "R";
  XScribCtrl_StartRecording(c.dpy, s, dir.c_str(), 0, 0, 0, 0, 0, 0);
  if (NextNotice(c) != "0") return {};
  {
    krel_test::BackgroundProgram term({"xterm", "-e", "sh", "-c", "seq 1 3000; exec sleep 100"}, rec.display());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    if (during) during(dir);
  }
  XScribCtrl_FinishRecording(c.dpy, s);
  EXPECT_EQ(NextNotice(c), "3/0");
  std::vector<std::string> names = ListDir(dir);
  if (after) after(dir);
  return names;
}

TEST(RecordingLimits, ATinyMotionToKeyRatioStartsMoreFileSets) {
  TempDir tmp;
  // However slowly the xterm starts on a busy machine: the switch comes while it scrolls.
  std::vector<std::string> names =
      RecordScrolling(tmp, "krel*rec.motionKeyRatio: 0.00001\nkrel*compressMethod: none\n", 0, [](const std::string& dir) {
        EXPECT_TRUE(krel_test::WaitFor([&] { return WithPrefix(ListDir(dir), "key.").size() >= 2; }, 30000))
            << "a second key file while the xterm scrolls";
      });
  EXPECT_GE(WithPrefix(names, "key.").size(), 2u) << ::testing::PrintToString(names);
}

// Key files begun so far, finished or still being written.
size_t KeyFilesBegun(const std::string& dir) {
  std::vector<std::string> names = ListDir(dir);
  return WithPrefix(names, "key.").size() + WithPrefix(names, "_key.").size();
}

// A GTK editor paged through a long text as fast as keys repeat: each page redraws
// the whole view, and the motion data outgrow a key file (a large one: the window's
// images) within a fraction of a second. The key files still come, as the ratio asks,
// but no closer than two seconds apart, however busy the machine: at most one per two
// seconds of the stretch, and one more for a step begun just before it.
TEST(RecordingLimits, AFastRedrawingGtkEditorGetsAKeyFileAtMostEveryTwoSeconds) {
  if (!krel_test::Gtk3Editor::Installed()) GTEST_SKIP() << "mousepad is not installed";
  TempDir tmp;
  // The ratio the fallback resources give.
  RecordingProxy rec(tmp, "krel*rec.motionKeyRatio: 1.0\n", {});
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
  Controller c(rec.display());
  uint32_t s = c.NewSession();
  const std::string dir = tmp / "R";
  XScribCtrl_StartRecording(c.dpy, s, dir.c_str(), 0, 0, 0, 0, 0, 0);
  ASSERT_EQ(NextNotice(c), "0");
  {
    krel_test::XConn real(rec.real().display()), proxy(rec.display());
    ASSERT_TRUE(real.dpy && proxy.dpy);
    krel_test::Gtk3Editor editor(tmp.path(), rec.display(), 20000);
    std::pair<int, int> counts;
    ASSERT_TRUE(krel_test::WaitFor([&] { return krel_test::Gtk3Editor::ShowsText(proxy.dpy, real.dpy, &counts); },
                                   krel_test::kGuiWait));
    krel_test::RealArea area = krel_test::ProxyScreenOnRealServer(real.dpy);
    const std::vector<std::string> on_real = {"DISPLAY=" + rec.real().display()};
    ASSERT_EQ(krel_test::RunXdotool({"mousemove", std::to_string(area.x + 200), std::to_string(area.y + 200)},
                             nullptr, nullptr, on_real),
              0);
    // The editor takes keys once its view pages on with one.
    auto view = [&] {
      XImage* img = XGetImage(real.dpy, DefaultRootWindow(real.dpy), area.x, area.y, 400, 300, AllPlanes, ZPixmap);
      std::string bytes = img ? std::string(img->data, size_t(img->bytes_per_line) * size_t(img->height)) : "";
      if (img) XDestroyImage(img);
      return bytes;
    };
    const std::string first = view();
    ASSERT_TRUE(krel_test::WaitFor(
        [&] { return krel_test::RunXdotool({"key", "Next"}, nullptr, nullptr, on_real) == 0 && view() != first; },
        krel_test::kGuiWait, 500))
        << "the editor pages on with Page Down";
    const size_t before = KeyFilesBegun(dir);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(krel_test::RunXdotool({"key", "--delay", "10", "--repeat", "600", "Next"}, nullptr, nullptr, on_real),
              0);
    const size_t during = KeyFilesBegun(dir) - before;
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(during, static_cast<size_t>(secs / 2.0) + 2) << "in " << secs << " s: " << ::testing::PrintToString(ListDir(dir));
    // The motion data ask for more key files. A proxy behind its drawing on a busy
    // machine records fewer redraws, and its motion data outgrow the key file later:
    // the editor pages on until they have, however long that takes.
    const auto more = std::chrono::steady_clock::now();
    while (KeyFilesBegun(dir) < 2 &&
           std::chrono::steady_clock::now() - more < std::chrono::milliseconds(krel_test::kGuiWait * 2))
      ASSERT_EQ(krel_test::RunXdotool({"key", "--delay", "10", "--repeat", "50", "Next"}, nullptr, nullptr, on_real),
                0);
    EXPECT_GE(KeyFilesBegun(dir), 2u) << "a key file after the first: " << ::testing::PrintToString(ListDir(dir));
  }
  XScribCtrl_FinishRecording(c.dpy, s);
  EXPECT_EQ(NextNotice(c, 60000), "3/0");
  // A key file's name holds the time its step began: none began within two seconds of
  // the one before.
  std::vector<std::string> keys = WithPrefix(ListDir(dir), "key.");
  for (size_t i = 1; i < keys.size(); ++i)
    EXPECT_GE(std::stod(FileId(keys[i])) - std::stod(FileId(keys[i - 1])), 2.0) << keys[i - 1] << " then " << keys[i];
  // The writer of a key file taken while the editor redrew is a fork of a proxy deep in
  // its recording: its key file is whole, with the editor's window in it.
  ASSERT_GE(keys.size(), 2u);
  int rc = -1;
  const std::string dump = Dump(dir + "/" + keys[1], &rc);
  EXPECT_EQ(rc, 0) << dump.substr(dump.size() > 2000 ? dump.size() - 2000 : 0);
  std::vector<std::string> lines = FrameLines(dump);
  ASSERT_GT(lines.size(), 10u);
  EXPECT_EQ(lines.back(), "EndOfFile:");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "WillSwitchToFile:"), lines.end());
  EXPECT_GT(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("CreateWindow", 0) == 0; }), 1)
      << "the editor's windows";
}

TEST(RecordingLimits, AMotFileTimeSpanLinksMotFilesOfOneFileSet) {
  TempDir tmp;
  // The recording goes on until three mot files are done, however slowly the xterm
  // starts and scrolls.
  std::vector<std::string> names = RecordScrolling(
      tmp, "krel*rec.enableMaxMotfileTimespan: True\nkrel*rec.maxMotfileTimespanMsec: 1000\n", 0,
      [](const std::string& dir) {
        EXPECT_TRUE(krel_test::WaitFor([&] { return WithPrefix(ListDir(dir), "mot.").size() >= 3; }, 30000))
            << "three finished mot files while the xterm scrolls";
      });
  std::vector<std::string> mot = WithPrefix(names, "mot.");
  // More mot files than file sets (a ratio switch may start a second set meanwhile).
  ASSERT_GE(mot.size(), 3u) << ::testing::PrintToString(names);
  EXPECT_GT(mot.size(), WithPrefix(names, "key.").size()) << ::testing::PrintToString(names);
  // Each mot file names the next one at its end.
  std::vector<std::string> first = FrameLines(Dump(tmp / ("R/" + mot[0])));
  EXPECT_NE(std::find(first.begin(), first.end(), "WillSwitchToFile:"), first.end());
  EXPECT_EQ(first.back(), "EndOfFile:");
}

TEST(RecordingLimits, ARawMotCopyIsPlainAndGoesItsLifetimeAfterTheFinish) {
  TempDir tmp;
  std::string raw_during;
  bool gone = false;
  // The lifetime leaves the names listed right after the finish time to see the copy
  // on a busy machine.
  std::vector<std::string> names = RecordScrolling(
      tmp, "krel*rec.enableTempRawMotfiles: True\nkrel*rec.tempRawMotfileLifetime_Msecs: 3000\n", 2,
      [&](const std::string& dir) {
        // The copy is flushed on a timer: on a busy machine its first bytes may come
        // later than the scrolling's seconds.
        EXPECT_TRUE(krel_test::WaitFor([&] {
          std::vector<std::string> raw = WithPrefix(ListDir(dir), "_raw_mot.");  // being written
          if (raw.size() == 1) raw_during = krel_test::ReadFile(dir + "/" + raw[0]);
          return !raw_during.empty();
        }, 20000)) << "the first bytes of the raw mot copy while recording";
      },
      [&](const std::string& dir) {
        gone = krel_test::WaitFor([&] { return WithPrefix(ListDir(dir), "raw_mot.").empty(); }, 20000);
      });
  ASSERT_FALSE(raw_during.empty()) << "a raw_mot file while recording";
  EXPECT_EQ(raw_during.find("gzip"), std::string::npos) << "not compressed";
  EXPECT_NE(raw_during.find("ScreenChronicle"), std::string::npos);
  EXPECT_EQ(WithPrefix(names, "raw_mot.").size(), 1u) << ::testing::PrintToString(names);
  EXPECT_TRUE(gone) << "gone after its lifetime";
}

TEST(RecordingLimits, AFullFilesystemEndsTheRecordingAsWriteError) {
  TempDir tmp;
  std::string small = tmp / "small";
  krel_test::SmallFilesystem fs(small, "4m");
  if (!fs.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  RecordingProxy rec(tmp, "krel*compressMethod: none\n", {});
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
  Controller c(rec.display());
  uint32_t s = c.NewSession();
  XScribCtrl_StartRecording(c.dpy, s, (small + "/R").c_str(), 0, 0, 0, 0, 0, 0);
  ASSERT_EQ(NextNotice(c), "0");
  krel_test::BackgroundProgram term({"xterm", "-e", "sh", "-c", "seq 1 1000000; exec sleep 100"}, rec.display());
  EXPECT_EQ(NextNotice(c, 60000), "3/7") << rec.proxy().errors();
  // The proxy serves on.
  XScribCtrl_StartRecording(c.dpy, s, (tmp / "after").c_str(), 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(NextNotice(c), "0");
}

// How a recording loses its mot data: the disk fills (with the mot file written by the
// proxy itself, or by the compressor's file writer), or the compressor dies. Whoever
// runs the proxy is told the cause, which files hold what was kept, by the name the
// user gave their directory (a non-root client's directory is held open by the proxy,
// which must not show through), and how many bytes were left out.
struct Loss {
  const char* name;
  bool compressed;
  bool fullDisk;  // else the compressor is killed
  std::vector<std::string> told;  // in the proxy's messages; DIR is the recording directory
};
void PrintTo(const Loss& l, std::ostream* os) { *os << l.name; }

class RecordingLoss : public ::testing::TestWithParam<Loss> {};

TEST_P(RecordingLoss, TellsTheCauseTheKeptFilesAndWhatWasLeftOut) {
  const Loss& loss = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root, for the tmpfs and a client as nobody";
  TempDir tmp;
  chmod(tmp.path().c_str(), 0755);
  const std::string small = tmp / "small";
  krel_test::SmallFilesystem fs(small, "6m");
  if (loss.fullDisk && !fs.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  chmod(small.c_str(), 0777);
  const std::string dir = small + "/R";
  RecordingProxy rec(tmp,
                     std::string(loss.compressed ? "" : "krel*compressMethod: none\n") +
                         "krel*rec.enableMaxMotfileTimespan: False\nkrel*rec.motionKeyRatio: 1000000\n",
                     {}, {krel_test::kForkedCompressors});
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
  Controller c(rec.display());
  // A client as nobody starts the recording; its directory is held by the proxy.
  ASSERT_EQ(AsNobody([&] {
              Display* d = XOpenDisplay(rec.display().c_str());
              if (!d) return 1;
              uint32_t s = XScribCtrl_CreateRecordingSession(d, 0);
              XScribCtrl_StartRecording(d, s, dir.c_str(), 1, 0, 0, 0, 0, 0);
              XSync(d, False);
              XCloseDisplay(d);
              return s ? 0 : 2;
            }),
            0);
  ASSERT_EQ(NextNotice(c), "0") << rec.proxy().errors();
  std::vector<pid_t> gzip;
  pid_t starter = -1, starterParent = -1;
  if (loss.compressed) {
    gzip = MotWriters(rec.proxy().pid(), true);
    ASSERT_EQ(gzip.size(), 1u);
    starter = gzip[0];
    starterParent = krel_test::ParentOf(starter);
  }
  if (loss.fullDisk) {
    // Once the key file is written, the rest of the disk but a little is taken: the mot file
    // meets the full disk within seconds, however slowly the machine lets xterm draw.
    ASSERT_TRUE(krel_test::WaitFor([&] { return !WithPrefix(ListDir(dir), "key.").empty(); }, krel_test::kChildWait))
        << ::testing::PrintToString(ListDir(dir));
    struct statvfs room;
    ASSERT_EQ(statvfs(small.c_str(), &room), 0);
    const uint64_t free_bytes = static_cast<uint64_t>(room.f_bavail) * room.f_frsize;
    const uint64_t leave = 256 * 1024;
    if (free_bytes > leave) krel_test::WriteFile(small + "/filler", std::string(free_bytes - leave, 'x'));
  }
  krel_test::BackgroundProgram term({"xterm", "-e", "sh", "-c", "while :; do seq 1 100000; done"},
                                    rec.display());
  if (!loss.fullDisk) {
    ASSERT_TRUE(krel_test::WaitFor(
        [&] {
          std::vector<std::string> mot = WithPrefix(ListDir(dir), "_mot.");
          struct stat st;
          return !mot.empty() && stat((dir + "/" + mot[0]).c_str(), &st) == 0 && st.st_size > 100000;
        },
        60000));
    SignalChildOf(starterParent, starter, SIGKILL);
  }
  XScribCtrl_NotifyEvent e = c.Next(90000);
  EXPECT_EQ(Notice(e), "3/7") << rec.proxy().errors();
  const std::string told = rec.proxy().errors();
  const std::vector<std::string> names = ListDir(dir);
  EXPECT_EQ(told.find("/proc/"), std::string::npos) << told;
  EXPECT_EQ(told.find("the rest of the recording"), std::string::npos) << "it ends here\n" << told;
  for (std::string t : loss.told) {
    for (size_t at; (at = t.find("DIR")) != std::string::npos;) t.replace(at, 3, dir);
    EXPECT_NE(told.find(t), std::string::npos) << t << "\n" << told;
  }
  EXPECT_TRUE(WithPrefix(names, "_raw_mot.").empty()) << ::testing::PrintToString(names);
  EXPECT_EQ(WithPrefix(names, "_mot.").size(), 1u) << ::testing::PrintToString(names);
  if (loss.compressed && !loss.fullDisk) {
    // The bytes left out are those the compressor took beyond the kept start: the rescue
    // file holds the rest, which reads to the recording's end.
    ASSERT_EQ(WithPrefix(names, "raw_mot.").size(), 1u) << ::testing::PrintToString(names);
    int rc = -1;
    std::vector<std::string> lines = FrameLines(Dump(dir + "/" + WithPrefix(names, "raw_mot.")[0], &rc));
    EXPECT_EQ(rc, 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "EndOfFile:");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Losses, RecordingLoss,
    ::testing::Values(
        Loss{"FullDiskPlain",
             false,
             true,
             {"writing DIR/_mot.", "failed: No space left on device", "under its in-progress name"}},
        Loss{"FullDiskCompressed", true, true, {"DIR/_mot.", "failed: No space left on device"}},
        Loss{"CompressorKilled",
             true,
             false,
             {"the compressor of DIR/_mot.", "was lost", "kept uncompressed in DIR/raw_mot.",
              "where the recording ends", "bytes that went to the compressor are left out",
              "DIR/_mot.", "keeps its in-progress name"}}),
    [](const ::testing::TestParamInfo<Loss>& info) { return info.param.name; });

TEST(RecordingShutdown, SigtermWhileASessionRecordsTellsTheObserversAndExitsZero) {
  TempDir tmp;
  RecordingProxy rec(tmp, "", {});
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
  Controller c(rec.display());
  uint32_t s = c.NewSession();
  XScribCtrl_StartRecording(c.dpy, s, (tmp / "T").c_str(), 0, 0, 0, 0, 0, 0);
  ASSERT_EQ(NextNotice(c), "0");
  // The proxy closes the connection right after the notification: that must not end
  // this test as Xlib's I/O error.
  krel_test::OutliveTheProxy(c.dpy);
  kill(rec.proxy().pid(), SIGTERM);
  XScribCtrl_NotifyEvent e = c.Next();
  EXPECT_EQ(Notice(e), "3/37");
  EXPECT_EQ(e.id, s);
  int status = rec.proxy().Wait(30000);
  c.dpy = nullptr;  // its server is gone: closing would end the test as an I/O error
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(WithPrefix(ListDir(tmp / "T"), "end.").size(), 1u);
}

TEST(RecordingShutdown, LosingTheRealServerEndsTheProxyWithACompleteMotFile) {
  TempDir tmp;
  RecordingProxy rec(tmp, "", {"-autostart", tmp / "T"});
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
  {
    const std::string printed = tmp / "printed";
    krel_test::BackgroundProgram term(
        {"xterm", "-e", "sh", "-c", "seq 1 100; touch \"$0\"; exec sleep 100", printed}, rec.display());
    ASSERT_TRUE(krel_test::WaitFor([&] { return !WithPrefix(ListDir(tmp / "T"), "_mot.").empty(); }, 10000));
    // The real server goes while the recording holds the xterm's window and lines.
    {
      krel_test::XConn probe(rec.display()), real(rec.real().display());
      ASSERT_TRUE(probe.dpy && real.dpy);
      auto shown = [&] {
        for (Window w : krel_test::Children(probe.dpy, DefaultRootWindow(probe.dpy))) {
          XWindowAttributes a;
          if (XGetWindowAttributes(probe.dpy, w, &a) && a.map_state == IsViewable) return true;
        }
        return false;
      };
      ASSERT_TRUE(krel_test::WaitFor([&] { return std::filesystem::exists(printed) && shown(); }, 20000))
          << "the xterm's window and its printed lines";
      krel_test::SyncThroughProxy(probe.dpy, real.dpy);
    }
    rec.real().Stop();
  }
  int status = rec.proxy().Wait(30000);
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << rec.proxy().errors();
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::vector<std::string> mot = WithPrefix(ListDir(tmp / "T"), "mot.");
  ASSERT_EQ(mot.size(), 1u);
  int rc = -1;
  std::vector<std::string> lines = FrameLines(Dump(tmp / ("T/" + mot[0]), &rc));
  EXPECT_EQ(rc, 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "EndOfFile:");
}

struct MotWriter {
  const char* name;
  bool compressor;  // the mot file's compressor starter, else its file writer
};

// A recording with one mot file (no switch replaces its writers) and that file's
// writers of the parameter's kind.
class RecordingMotWriter : public ::testing::TestWithParam<MotWriter> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
    c = std::make_unique<Controller>(rec.display());
    s = c->NewSession();
    XScribCtrl_StartRecording(c->dpy, s, (tmp / "T").c_str(), 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(NextNotice(*c), "0");
    writers = MotWriters(rec.proxy().pid(), GetParam().compressor);
    ASSERT_FALSE(writers.empty()) << "the mot file's writer children";
    for (pid_t pid : writers) parents.push_back(ParentOf(pid));
    krel_test::OutliveTheProxy(c->dpy);
  }
  void TearDown() override {
    Signal(SIGKILL);  // none is left stopped
  }
  void Signal(int sig) {
    for (size_t i = 0; i < writers.size(); ++i) SignalChildOf(parents[i], writers[i], sig);
  }
  TempDir tmp;
  RecordingProxy rec{tmp, "krel*rec.enableMaxMotfileTimespan: False\n", {}, {krel_test::kForkedCompressors}};
  std::unique_ptr<Controller> c;
  uint32_t s = 0;
  std::vector<pid_t> writers, parents;
};

// A writer that fails while the recording runs ends it; whoever runs the proxy hears of
// it on standard error and in the exit status, not only the session's clients.
TEST_P(RecordingMotWriter, ThatFailsIsReportedAndMakesTheExitStatusOne) {
  Signal(SIGKILL);
  // Something drawn meets the broken file.
  krel_test::BackgroundProgram term({"xterm", "-e", "sh", "-c", "seq 1 1000; exec sleep 100"}, rec.display());
  EXPECT_EQ(NextNotice(*c, 30000), "3/7") << "Finished, WriteError\n" << rec.proxy().errors();
  EXPECT_TRUE(krel_test::WaitFor(
      [&] { return rec.proxy().errors().find("ended with an error: WriteError") != std::string::npos; }, 5000))
      << rec.proxy().errors();
  int status = rec.Terminate(15000);
  c->dpy = nullptr;  // its server is gone: closing would end the test as an I/O error
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << rec.proxy().errors();
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

// A writer child stopped for good (SIGSTOP looks like one blocked on a dead mount or a
// full pipe) must not hold the finish, and the shutdown with it, for ever: it is killed,
// the recording finishes with reason Killed, its file keeps its in-progress name, and the
// proxy ends within 10 s of SIGTERM.
TEST_P(RecordingMotWriter, StoppedAtSigtermIsKilledAndTheProxyEnds) {
  krel_test::BackgroundProgram term({"xterm", "-e", "sh", "-c", "seq 1 100; exec sleep 100"}, rec.display());
  Signal(SIGSTOP);
  kill(rec.proxy().pid(), SIGTERM);
  XScribCtrl_NotifyEvent e = c->Next(10000);
  EXPECT_EQ(Notice(e), "3/19") << "Finished, Killed";
  // Stopped, it can do nothing more: the finish does not wait its whole stall time for it.
  int status = rec.proxy().Wait(10000);
  c->dpy = nullptr;
  ASSERT_NE(status, -1) << "krel-proxy still runs 10 s after SIGTERM\n" << rec.proxy().errors();
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << rec.proxy().errors();
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the recording lost its last file";
  EXPECT_TRUE(krel_test::WaitFor([&] { return std::all_of(writers.begin(), writers.end(), Gone); }, 5000))
      << "the stopped writers are killed";
  std::vector<std::string> names = ListDir(tmp / "T");
  EXPECT_EQ(WithPrefix(names, "_mot.").size(), 1u) << ::testing::PrintToString(names);
  EXPECT_TRUE(WithPrefix(names, "mot.").empty()) << ::testing::PrintToString(names);
  EXPECT_EQ(WithPrefix(names, "end.").size(), 1u) << ::testing::PrintToString(names);
  EXPECT_NE(rec.proxy().errors().find("could not finish"), std::string::npos) << rec.proxy().errors();
}

// The mot file's compressor deflates on threads of its own, and its file writer is the
// other fork.
INSTANTIATE_TEST_SUITE_P(Writers, RecordingMotWriter, ::testing::Values(MotWriter{"MotFileWriter", false}),
                         [](const ::testing::TestParamInfo<MotWriter>& info) { return info.param.name; });

// A gzip command with arguments compresses the mot file in runs of it, one part of the
// file each: a run that is killed, or stopped for good, is found (its output ends, or it
// takes and gives nothing for the stall time while it has work) and its part runs
// again. Nothing is lost: the recording goes on, SIGTERM ends it and the proxy at once,
// and the mot file is whole under its final name.
TEST(RecordingMotGzipRun, KilledOrStoppedRunsAgainAndTheRecordingEndsWhole) {
  for (int sig : {SIGKILL, SIGSTOP}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir tmp;
    RecordingProxy rec{tmp,
                       "krel*rec.enableMaxMotfileTimespan: False\n"
                       "krel*compressMethod: gzip\n"
                       "krel*compressCommand.gzip: /usr/bin/gzip -6\n",
                       {}};
    ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
    Controller c(rec.display());
    uint32_t s = c.NewSession();
    XScribCtrl_StartRecording(c.dpy, s, (tmp / "T").c_str(), 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(NextNotice(c), "0");
    std::vector<pid_t> starters = MotWriters(rec.proxy().pid(), true), parents;
    ASSERT_EQ(starters.size(), 1u);
    std::vector<pid_t> runs = krel_test::GzipRunsOf(starters[0]);
    ASSERT_FALSE(runs.empty()) << "the mot file's gzip runs";
    for (pid_t pid : runs) parents.push_back(ParentOf(pid));
    for (size_t i = 0; i < runs.size(); ++i) ASSERT_TRUE(SignalChildOf(parents[i], runs[i], sig));
    const std::string printed = tmp / "printed";
    krel_test::BackgroundProgram term(
        {"xterm", "-e", "sh", "-c", "seq 1 3000; touch \"$0\"; exec sleep 100", printed}, rec.display());
    ASSERT_TRUE(krel_test::WaitFor([&] { return std::filesystem::exists(printed); }, 30000));
    EXPECT_TRUE(krel_test::WaitFor([&] { return std::all_of(runs.begin(), runs.end(), Gone); }, 20000))
        << "the runs were replaced\n" << rec.proxy().errors();
    EXPECT_EQ(c.Next(100).subtype, -1) << "the recording goes on";
    // Printed is not yet drawn: on a busy machine xterm draws its last screen later.
    // Once the real screen held still for half a second, the last line is on it.
    {
      krel_test::XConn screen(rec.real().display());
      ASSERT_TRUE(screen.dpy);
      Display* d = screen.dpy;
      auto grab = [&] { return krel_test::Pixels(d, DefaultRootWindow(d), 0, 0, DisplayWidth(d, 0), DisplayHeight(d, 0)); };
      EXPECT_FALSE(krel_test::SettledPicture(grab, 30000, 500).empty()) << "xterm kept drawing";
    }
    krel_test::OutliveTheProxy(c.dpy);
    kill(rec.proxy().pid(), SIGTERM);
    EXPECT_EQ(NextNotice(c, 30000), "3/37") << rec.proxy().errors();
    int status = rec.proxy().Wait(10000);
    c.dpy = nullptr;  // its server is gone: closing would end the test as an I/O error
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << rec.proxy().errors();
    EXPECT_EQ(WEXITSTATUS(status), 0) << rec.proxy().errors();
    std::vector<std::string> names = ListDir(tmp / "T");
    EXPECT_TRUE(WithPrefix(names, "_mot.").empty()) << ::testing::PrintToString(names);
    EXPECT_TRUE(WithPrefix(names, "raw_mot.").empty()) << "no rescue was needed";
    std::vector<std::string> mot = WithPrefix(names, "mot.");
    ASSERT_EQ(mot.size(), 1u) << ::testing::PrintToString(names);
    int rc = -1;
    std::string dump = Dump(tmp / ("T/" + mot[0]), &rc);
    EXPECT_EQ(rc, 0);
    std::vector<std::string> lines = FrameLines(dump);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "EndOfFile:");
    EXPECT_NE(dump.find("3000"), std::string::npos) << "the last line printed";
  }
}

// A round trip on a connection of its own; false when no answer came within ms.
bool RoundTrip(krel_test::RawClient& probe, int ms) {
  probe.SendOnly(probe.Request(43, 0, 1));  // GetInputFocus
  pollfd ready = {probe.fd(), POLLIN, 0};
  return poll(&ready, 1, ms) == 1 && probe.NextResponse()[0] == 1;
}

// True once the server has closed the connection; what it sent before is dropped.
bool Closed(krel_test::RawClient& client) {
  char buf[256];
  pollfd ready = {client.fd(), POLLIN, 0};
  while (poll(&ready, 1, 0) == 1) {
    ssize_t n = read(client.fd(), buf, sizeof buf);
    if (n <= 0) return n == 0 || errno != EINTR;
  }
  return false;
}

off_t SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The bytes waiting in the pipe the process reads its input from (a pipe it holds open
// for reading only), and the pipe's size; -1 when there is none.
int InputPipeUnread(pid_t pid, int* size) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::map<std::string, std::vector<std::string>> readers;  // pipe -> fds reading it
  std::set<std::string> written;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(proc + "/fd", ec)) {
    const std::string pipe = std::filesystem::read_symlink(e.path(), ec).string();
    if (pipe.rfind("pipe:", 0) != 0) continue;
    const std::string fd = e.path().filename().string();
    const std::string info = krel_test::ReadFile(proc + "/fdinfo/" + fd);
    const size_t at = info.find("flags:");
    if (at == std::string::npos) continue;
    if ((std::stoul(info.substr(at + 6), nullptr, 8) & O_ACCMODE) == O_RDONLY)
      readers[pipe].push_back(fd);
    else
      written.insert(pipe);
  }
  for (const auto& [pipe, fds] : readers) {
    if (written.count(pipe)) continue;
    int fd = open((proc + "/fd/" + fds[0]).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    int unread = 0;
    *size = fcntl(fd, F_GETPIPE_SZ);
    const bool read = ioctl(fd, FIONREAD, &unread) == 0 && *size > 0;
    close(fd);
    if (read) return unread;
  }
  return -1;
}

// Whether the stopped process's input pipe takes no more: it holds its size, or it has
// held the same bytes for a second while its writer had more. (A pipe keeps each write's
// last page apart when the next write does not fit there: small writes fill it up with
// much of its size unused.)
class InputPipeWatch {
 public:
  explicit InputPipeWatch(pid_t pid) : fPid(pid) {}
  bool Full() {
    int size = 0;
    const int unread = InputPipeUnread(fPid, &size);
    if (unread < 0) return false;
    if (unread + 4096 > size) return true;
    const auto now = std::chrono::steady_clock::now();
    if (unread != fUnread) {
      fUnread = unread;
      fSince = now;
      return false;
    }
    return unread > 0 && now - fSince > std::chrono::seconds(1);
  }

 private:
  pid_t fPid;
  int fUnread = -1;
  std::chrono::steady_clock::time_point fSince;
};

struct Drawing {
  const char* name;
  std::vector<std::string> argv;
  // What a stalled compressor leaves queued at the least: images reach the queue's
  // bound; text, drawn as fast as a busy machine lets the terminal scroll, only needs
  // to pass the start of the stream that is kept anyway.
  off_t queuedAtLeast;
};
void PrintTo(const Drawing& d, std::ostream* os) { *os << d.name; }

// A recording into one mot file with a client that draws a lot: large images as fast
// as the proxy takes them (about 40 MB/s to record), or text scrolling by in a terminal
// (about 4 MB/s).
class RecordingDrawing : public ::testing::TestWithParam<Drawing> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
    c = std::make_unique<Controller>(rec.display());
    s = c->NewSession();
    XScribCtrl_StartRecording(c->dpy, s, dir.c_str(), 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(NextNotice(*c), "0");
    std::vector<pid_t> starters = MotWriters(rec.proxy().pid(), true);
    fileWriter = MotWriters(rec.proxy().pid(), false);
    ASSERT_EQ(starters.size(), 1u);
    ASSERT_EQ(fileWriter.size(), 1u);
    starter = starters[0];
    starterParent = krel_test::ParentOf(starter);
    probe = std::make_unique<krel_test::RawClient>(rec.display(), 'l');
    draw = std::make_unique<krel_test::BackgroundProgram>(GetParam().argv, rec.display());
    // The drawing reaches the mot file through the compressor.
    ASSERT_TRUE(krel_test::WaitFor(
        [&] {
          std::vector<std::string> mot = WithPrefix(ListDir(dir), "_mot.");
          return !mot.empty() && SizeOf(dir + "/" + mot[0]) > 200000;
        },
        90000))
        << rec.proxy().errors();
    krel_test::OutliveTheProxy(c->dpy);
  }
  void TearDown() override { SignalChildOf(starterParent, starter, SIGCONT); }  // not left stopped
  // Stops the compressor for good, as one stuck would be: its starter deflates on
  // threads of its own.
  void StopCompressor() { SignalChildOf(starterParent, starter, SIGSTOP); }
  // Round trips, each answered within 5 s, until a notify event comes or ms pass; the
  // notice ("" when none came).
  std::string ServedUntilNotice(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int trips = 0;
    while (std::chrono::steady_clock::now() < until) {
      if (!RoundTrip(*probe, 5000)) {
        ADD_FAILURE() << "no answer within 5 s after " << trips << " round trips\n" << rec.proxy().errors();
        return "";
      }
      trips++;
      XScribCtrl_NotifyEvent e = c->Next(100);
      if (e.subtype != -1) return Notice(e);
    }
    return "";
  }
  TempDir tmp;
  std::string dir = tmp / "T";
  // One file set with one mot file: no limit switches to another.
  RecordingProxy rec{tmp,
                     "krel*rec.enableMaxMotfileTimespan: False\n"
                     "krel*rec.motionKeyRatio: 1000000\n",
                     {}, {krel_test::kForkedCompressors}};
  std::unique_ptr<Controller> c;
  uint32_t s = 0;
  std::vector<pid_t> fileWriter;
  pid_t starter = -1, starterParent = -1;
  std::unique_ptr<krel_test::RawClient> probe;
  std::unique_ptr<krel_test::BackgroundProgram> draw;
};

// A mot file's compressor that stops under drawing (SIGSTOP looks like one stuck for
// good) must not freeze the proxy: the drawing waits in a bounded queue; once the bound
// is reached (images) or nothing went to the compressor for a while (text), the
// compressor and its file writer are killed and the recording ends as Killed, while
// every client is answered all along.
TEST_P(RecordingDrawing, AStoppedMotCompressorEndsTheRecordingWhileClientsAreServed) {
  StopCompressor();
  ASSERT_EQ(ServedUntilNotice(60000), "3/19") << "Finished, Killed\n" << rec.proxy().errors();
  EXPECT_TRUE(RoundTrip(*probe, 5000)) << "the proxy serves on";
  EXPECT_TRUE(krel_test::WaitFor([&] { return Gone(starter) && Gone(fileWriter[0]); }, 10000))
      << "the stalled compressor and its file writer are killed";
  std::vector<std::string> names = ListDir(dir);
  EXPECT_EQ(WithPrefix(names, "_mot.").size(), 1u) << ::testing::PrintToString(names);
  EXPECT_TRUE(WithPrefix(names, "mot.").empty()) << ::testing::PrintToString(names);
  EXPECT_EQ(WithPrefix(names, "end.").size(), 1u) << ::testing::PrintToString(names);
  EXPECT_NE(rec.proxy().errors().find("took no data"), std::string::npos) << rec.proxy().errors();
  EXPECT_NE(rec.proxy().errors().find("ended with an error: Killed"), std::string::npos)
      << rec.proxy().errors();
  draw.reset();
  int status = rec.Terminate(15000);
  c->dpy = nullptr;  // its server is gone: closing would end the test as an I/O error
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << rec.proxy().errors();
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the recording lost its mot file";
}

// SIGTERM while the mot file's compressor stands: the proxy ends within 10 s. With bytes
// queued for it (images), the finish waits for it no longer than its patience and what
// it had not taken goes uncompressed into the raw sibling; with nothing queued (text may
// leave nothing at once), the finish finds the stopped writer quiet and kills it.
TEST_P(RecordingDrawing, SigtermWithAStoppedCompressorEndsTheProxyWithinTenSeconds) {
  const bool images = std::string(GetParam().name) == "Images";
  std::string id = FileId(WithPrefix(ListDir(dir), "_mot.")[0]);
  StopCompressor();
  // The drawing meets the stopped compressor: it fills the pipe (a fast compressor's is
  // wide), then bytes wait in the queue.
  InputPipeWatch pipe(starter);
  if (images) ASSERT_TRUE(krel_test::WaitFor([&] { return pipe.Full(); }, 20000)) << "the pipe never filled";
  ASSERT_TRUE(RoundTrip(*probe, 5000));
  ASSERT_TRUE(RoundTrip(*probe, 5000));
  kill(rec.proxy().pid(), SIGTERM);
  int status = rec.proxy().Wait(10000);
  c->dpy = nullptr;  // its server is gone: closing would end the test as an I/O error
  ASSERT_NE(status, -1) << "krel-proxy still runs 10 s after SIGTERM\n" << rec.proxy().errors();
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << rec.proxy().errors();
  EXPECT_EQ(WEXITSTATUS(status), 1) << "part of the recording was lost with the compressor";
  EXPECT_TRUE(krel_test::WaitFor([&] { return Gone(starter) && Gone(fileWriter[0]); }, 5000));
  std::vector<std::string> names = ListDir(dir);
  EXPECT_EQ(WithPrefix(names, "end.").size(), 1u) << ::testing::PrintToString(names);
  if (!images) return;
  ASSERT_EQ(WithPrefix(names, "raw_mot.").size(), 1u) << ::testing::PrintToString(names);
  int rc = -1;
  std::vector<std::string> lines = FrameLines(Dump(dir + "/raw_mot." + id + ".scrib", &rc));
  EXPECT_EQ(rc, 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "EndOfFile:");
}

// The bound lies far above what a healthy compressor leaves waiting: the drawing is
// recorded whole.
TEST_P(RecordingDrawing, AHealthyCompressorKeepsTheRecordingGoing) {
  std::vector<std::string> mot = WithPrefix(ListDir(dir), "_mot.");
  ASSERT_EQ(mot.size(), 1u);
  off_t before = SizeOf(dir + "/" + mot[0]);
  // For zstd half a MB; a hundred MB of images, 20 of text.
  ASSERT_TRUE(krel_test::WaitFor([&] { return SizeOf(dir + "/" + mot[0]) > before + 500000; }, 60000));
  EXPECT_EQ(ServedUntilNotice(500), "") << "still recording";
  draw.reset();
  XScribCtrl_FinishRecording(c->dpy, s);
  EXPECT_EQ(NextNotice(*c, 30000), "3/0") << rec.proxy().errors();
  // The file writer gives the final name only to a file whose compressor took every
  // byte and ended well; its zstd stream (after the plain header) is whole, every
  // frame's checksum right. (A dump of hundreds of MB of images would take the test's
  // time.)
  std::vector<std::string> names = ListDir(dir);
  ASSERT_EQ(WithPrefix(names, "mot.").size(), 1u) << ::testing::PrintToString(names);
  std::string path = dir + "/" + WithPrefix(names, "mot.")[0];
  size_t zst = krel_test::ReadFile(path).find("\x28\xb5\x2f\xfd");
  ASSERT_NE(zst, std::string::npos);
  EXPECT_EQ(krel_test::Run({"sh", "-c", "tail -c +" + std::to_string(zst + 1) + " \"$0\" | zstd -tq", path}), 0);
  EXPECT_EQ(rec.proxy().errors().find("took no data"), std::string::npos) << rec.proxy().errors();
}

// What the stopped compressor had not written out when it was killed (the bound's worth
// of images, or the text of its last seconds) is not lost with it: it goes uncompressed
// into the mot file's raw sibling, the file players read first, with the rest of the
// recording up to its end; the compressed file keeps its in-progress name.
TEST_P(RecordingDrawing, WhatAStoppedCompressorHadNotWrittenIsKeptUncompressed) {
  std::string id = FileId(WithPrefix(ListDir(dir), "_mot.")[0]);
  StopCompressor();
  ASSERT_EQ(ServedUntilNotice(60000), "3/19") << "Finished, Killed\n" << rec.proxy().errors();
  EXPECT_NE(rec.proxy().errors().find("kept uncompressed in " + dir + "/raw_mot." + id + ".scrib"),
            std::string::npos)
      << rec.proxy().errors();
  std::vector<std::string> names = ListDir(dir);
  EXPECT_EQ(WithPrefix(names, "_mot.").size(), 1u) << ::testing::PrintToString(names);
  ASSERT_EQ(WithPrefix(names, "raw_mot.").size(), 1u) << ::testing::PrintToString(names);
  EXPECT_TRUE(WithPrefix(names, "_raw_mot.").empty()) << ::testing::PrintToString(names);
  const std::string rescued = dir + "/raw_mot." + id + ".scrib";
  EXPECT_GT(SizeOf(rescued), GetParam().queuedAtLeast) << "the queued data";

  int rc = -1;
  std::string dump = Dump(rescued, &rc);
  EXPECT_EQ(rc, 0) << dump.substr(dump.size() > 2000 ? dump.size() - 2000 : 0);
  std::vector<std::string> lines = FrameLines(dump);
  ASSERT_GT(lines.size(), 10u);
  EXPECT_EQ(lines[0], "MagicCookie: \"ScreenChronicle\"");
  EXPECT_EQ(lines.back(), "EndOfFile:");
  EXPECT_EQ(dump.find("StartOfCompressedData"), std::string::npos);
  size_t drawn = 0;
  for (const std::string& line : lines)
    drawn += line.rfind("CreateAndPutImage", 0) == 0 || line.rfind("DrawImageString", 0) == 0 ||
             line.rfind("DrawString", 0) == 0;
  EXPECT_GT(drawn, 50u) << "what was drawn while the compressor stood";
  draw.reset();
  int status = rec.Terminate(15000);
  c->dpy = nullptr;  // its server is gone: closing would end the test as an I/O error
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << rec.proxy().errors();
  EXPECT_EQ(WEXITSTATUS(status), 1) << "part of the recording was lost with the compressor";
}

INSTANTIATE_TEST_SUITE_P(
    Drawings, RecordingDrawing,
    ::testing::Values(Drawing{"Images", {"x11perf", "-putimage500", "-repeat", "1000", "-time", "60"}, 20 << 20},
                      Drawing{"Text", {"xterm", "-e", "sh", "-c", "while :; do seq 1 100000; done"}, 2 << 20}),
    [](const ::testing::TestParamInfo<Drawing>& info) { return info.param.name; });

// A server reset closes every client, the writers' report connections too: the
// recording is finished first (its files whole, an end marker), and SIGTERM still ends
// the proxy afterwards.
struct ResetTrigger {
  const char* name;
  bool sighup;  // else the last client leaving under -reset
};

class RecordingReset : public ::testing::TestWithParam<ResetTrigger> {};

// Within 20 s the recording in dir is finished with all its files whole. The end marker
// comes as the finish starts; the files are whole once it is done.
bool FinishedWhole(const std::string& dir) {
  return krel_test::WaitFor(
      [&] {
        std::vector<std::string> names = ListDir(dir);
        return !WithPrefix(names, "end.").empty() && WithPrefix(names, "_").empty();
      },
      20000);
}

// Something to record: an xterm that draws a hundred lines and ends, its exit status.
// Bounded, so that a proxy that stops serving it fails the test with what the proxy
// said rather than holding it.
int DrawAndLeave(const std::string& display) {
  return krel_test::Run({"timeout", "60", "xterm", "-display", display, "-e", "sh", "-c", "seq 1 100; sleep 1"});
}

TEST_P(RecordingReset, FinishesTheRecordingAndLetsSigtermEndTheProxy) {
  TempDir tmp;
  std::vector<std::string> args;
  if (!GetParam().sighup) args.push_back("-reset");
  RecordingProxy rec(tmp, "", args);
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
  {
    Controller c(rec.display());
    uint32_t s = c.NewSession();
    XScribCtrl_StartRecording(c.dpy, s, (tmp / "T").c_str(), 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(NextNotice(c), "0");
    // Something to record, drawn and gone before the reset.
    ASSERT_EQ(DrawAndLeave(rec.display()), 0) << rec.proxy().errors();
    ASSERT_TRUE(krel_test::WaitFor([&] { return !WithPrefix(ListDir(tmp / "T"), "key.").empty(); }, 10000));
  }  // the session is not tied to its client: the recording goes on
  // The reset comes only after the recording is finished, and a client that connects
  // meanwhile still reaches the old generation and is closed with it; one connected
  // before the signal tells when the old generation is gone.
  std::unique_ptr<krel_test::RawClient> oldGeneration;
  if (GetParam().sighup) {
    oldGeneration = std::make_unique<krel_test::RawClient>(rec.display(), 'l');
    kill(rec.proxy().pid(), SIGHUP);
  }
  EXPECT_TRUE(FinishedWhole(tmp / "T")) << ::testing::PrintToString(ListDir(tmp / "T"));
  std::vector<std::string> names = ListDir(tmp / "T");
  std::vector<std::string> mot = WithPrefix(names, "mot.");
  ASSERT_EQ(mot.size(), 1u) << ::testing::PrintToString(names);
  int rc = -1;
  std::vector<std::string> lines = FrameLines(Dump(tmp / ("T/" + mot[0]), &rc));
  EXPECT_EQ(rc, 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "EndOfFile:");
  EXPECT_GT(lines.size(), 20u) << "the drawing is in the file";

  // The next generation serves clients, and SIGTERM ends it. With -reset every client
  // that leaves last resets the server again, so a client cannot tell which generation it
  // reached: the next generation's recording is checked after SIGHUP.
  if (!GetParam().sighup) {
    int status = rec.Terminate(15000);
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << rec.proxy().errors();
    EXPECT_EQ(WEXITSTATUS(status), 0) << "nothing was lost\n" << rec.proxy().errors();
    return;
  }
  ASSERT_TRUE(krel_test::WaitFor([&] { return Closed(*oldGeneration); }, 20000)) << rec.proxy().errors();
  Display* probe = nullptr;
  ASSERT_TRUE(krel_test::WaitFor([&] { return (probe = XOpenDisplay(rec.display().c_str())) != nullptr; }, 10000))
      << rec.proxy().errors();
  // It records as the first one did, and its control clients hear of it.
  {
    Controller c(rec.display());
    XCloseDisplay(probe);
    uint32_t s = c.NewSession();
    // The first recording's files are whole a moment before its session is done with
    // its writers: until then a start is refused as another recording's ("1/1").
    std::string started;
    EXPECT_TRUE(krel_test::WaitFor(
        [&] {
          XScribCtrl_StartRecording(c.dpy, s, (tmp / "U").c_str(), 0, 0, 0, 0, 0, 0);
          return (started = NextNotice(c)) != "1/1";
        },
        20000))
        << "a start no longer refused as the first recording's (1/1)";
    EXPECT_EQ(started, "0");
    XScribCtrl_FinishRecording(c.dpy, s);
    EXPECT_EQ(NextNotice(c), "3/0");
  }
  int status = rec.Terminate(15000);
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << rec.proxy().errors();
  EXPECT_EQ(WEXITSTATUS(status), 0) << "nothing was lost\n" << rec.proxy().errors();
}

INSTANTIATE_TEST_SUITE_P(Triggers, RecordingReset,
                         ::testing::Values(ResetTrigger{"Sighup", true}, ResetTrigger{"LastClientLeaves", false}),
                         [](const ::testing::TestParamInfo<ResetTrigger>& info) { return info.param.name; });

// Auto-start records once per process: after a reset the proxy serves its clients
// without recording them, and whoever runs it must hear so rather than find an empty
// recording later.
class AutostartReset : public ::testing::TestWithParam<ResetTrigger> {};

TEST_P(AutostartReset, SaysThatLaterClientsAreNotRecorded) {
  TempDir tmp;
  std::vector<std::string> args = {"-autostart", tmp / "T"};
  if (!GetParam().sighup) args.push_back("-reset");
  RecordingProxy rec(tmp, "", args);
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
  const char* notice = "clients from now on are served but not recorded";
  ASSERT_EQ(DrawAndLeave(rec.display()), 0) << rec.proxy().errors();
  ASSERT_TRUE(krel_test::WaitFor([&] { return !WithPrefix(ListDir(tmp / "T"), "key.").empty(); }, 10000));
  EXPECT_EQ(rec.proxy().errors().find(notice), std::string::npos) << "not before the reset";
  if (GetParam().sighup) kill(rec.proxy().pid(), SIGHUP);
  EXPECT_TRUE(krel_test::WaitFor([&] { return rec.proxy().errors().find(notice) != std::string::npos; }, 20000))
      << rec.proxy().errors();
  // The first generation's recording is whole, and the new generation serves clients.
  EXPECT_TRUE(FinishedWhole(tmp / "T")) << ::testing::PrintToString(ListDir(tmp / "T"));
  EXPECT_EQ(krel_test::Run({"xdpyinfo", "-display", rec.display()}), 0);
  int status = rec.Terminate(15000);
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << rec.proxy().errors();
  EXPECT_EQ(WEXITSTATUS(status), 0) << rec.proxy().errors();
}

INSTANTIATE_TEST_SUITE_P(Triggers, AutostartReset,
                         ::testing::Values(ResetTrigger{"Sighup", true}, ResetTrigger{"LastClientLeaves", false}),
                         [](const ::testing::TestParamInfo<ResetTrigger>& info) { return info.param.name; });

// The recording's writers are forks of the proxy: one that crashes must end alone, not
// run the server's abort path, which would remove the proxy's socket file.
TEST(RecordingShutdown, ACrashingForkLeavesTheProxysSocketAlone) {
  // The crashed forks leave no core files behind.
  struct rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  TempDir tmp;
  RecordingProxy rec(tmp, "", {"-autostart", tmp / "T"}, {krel_test::kForkedCompressors});
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
  const std::string number = rec.display().substr(1);
  const std::string socket = "/tmp/.X11-unix/X" + number;
  ASSERT_TRUE(std::filesystem::exists(socket));

  krel_test::BackgroundProgram term({"xterm", "-e", "sh", "-c", "seq 1 100; exec sleep 100"}, rec.display());
  ASSERT_TRUE(krel_test::WaitFor([&] { return !WithPrefix(ListDir(tmp / "T"), "_mot.").empty(); }, 10000));
  const std::string proxyPid = std::to_string(rec.proxy().pid());
  const auto exe = std::filesystem::read_symlink("/proc/" + proxyPid + "/exe");
  // The proxy's forks (pid and start time) that have not executed another program.
  auto proxyForks = [&] {
    std::set<std::pair<pid_t, std::string>> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string stat = krel_test::ReadFile(entry.path() / "stat");
      size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(stat.substr(close + 2));
      std::vector<std::string> f(20);
      for (auto& field : f) fields >> field;
      std::error_code ec;
      if (f[1] == proxyPid && f[0] != "Z" && std::filesystem::read_symlink(entry.path() / "exe", ec) == exe)
        found.insert({std::stoi(name), f[19]});
    }
    return found;
  };
  // Only forks that have run for a while: a signal sent in the instant after a
  // fork, before the child has set itself up, would still meet the parent's handlers,
  // and no crash of the child's own code can come that early.
  // The mot file can be there before its writer is forked, and a fork seen early may
  // be one about to run another program: wait for forks that last.
  std::vector<pid_t> forks;
  ASSERT_TRUE(krel_test::WaitFor(
      [&] {
        std::set<std::pair<pid_t, std::string>> before = proxyForks();
        if (before.empty()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        forks.clear();
        for (const auto& f : proxyForks())
          if (before.count(f)) forks.push_back(f.first);
        return !forks.empty();
      },
      10000))
      << "the recording runs no fork of the proxy";
  for (pid_t pid : forks) SignalChildOf(rec.proxy().pid(), pid, SIGSEGV);
  ASSERT_TRUE(krel_test::WaitFor([&] { return std::all_of(forks.begin(), forks.end(), Gone); }, 5000));
  // The proxy has taken note of their end once it has reaped them, and has acted on it
  // by the time it answers a client that came later.
  auto reaped = [](pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); };
  EXPECT_TRUE(krel_test::WaitFor([&] { return std::all_of(forks.begin(), forks.end(), reaped); }, 5000))
      << "the proxy reaps its crashed forks";
  Display* d = XOpenDisplay(rec.display().c_str());
  EXPECT_NE(d, nullptr);
  if (d) XSync(d, False);
  EXPECT_TRUE(std::filesystem::exists(socket)) << forks.size() << " forks crashed\n" << rec.proxy().errors();
  if (d) XCloseDisplay(d);
}

}  // namespace
