// The paths of the file list that delete recorded files or cut a recording into file
// sets: endless rotation, the running filesystem-usage limit, the limits on unfinished
// files that hold back ratio and time-span switches, and the key-file writer's wait
// for the children it must not outlive.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RecordingFixture.h"
#include "Rec/control/client/XScribCtrl.h"

using krel_test::ControlClient;
using krel_test::Dump;
using krel_test::FileId;
using krel_test::FrameLines;
using krel_test::ListDir;
using krel_test::RecordingProxy;
using krel_test::TempDir;
using krel_test::WaitFor;
using krel_test::WaitMarker;
using krel_test::WithPrefix;

namespace {

// The markers that hold every writer child of the kind at its start.
constexpr const char* kKeyWriter = "krel-wait-at-start-of-keyfile-writer";
constexpr const char* kXkmWriter = "krel-wait-at-start-of-xkm-file-writer";

// Files that grow fast and switch on size: no compression, a tiny motion-to-key ratio.
constexpr const char* kFastSwitching =
    "krel*compressMethod: none\nkrel*rec.motionKeyRatio: 0.00001\n";

// A proxy, a control client that hears the notifications, and one session.
struct Recorder {
  Recorder(const TempDir& tmp, const std::string& resources)
      : rec(tmp, resources, {}), c(rec.display().empty() ? ":none" : rec.display()) {
    if (!c.ok()) return;
    XScribCtrl_SelectInput(c.dpy(), ScribCtrl_NotifyMask);
    session = XScribCtrl_CreateRecordingSession(c.dpy(), 0);
  }
  bool ok() { return c.ok() && session != 0; }
  // 0 started, 1/reason not started.
  std::string Start(const std::string& dir, int total_secs = 0, int endless = 0) {
    XScribCtrl_StartRecording(c.dpy(), session, dir.c_str(), 0, total_secs, endless, 0, 0, 0);
    XScribCtrl_NotifyEvent e;
    for (int i = 0; i < 2; i++)
      if (c.Notify(i == 0 ? ScribCtrl_RecordingStarted : ScribCtrl_RecordingNotStarted, &e, 300))
        return i == 0 ? "0" : "1/" + std::to_string(e.reason);
    return c.Notify(ScribCtrl_RecordingStarted, &e) ? "0" : "none";
  }
  // The reason the recording finished with, -1 when it did not finish within ms.
  int Finished(int ms = 30000) {
    XScribCtrl_NotifyEvent e;
    return c.Notify(ScribCtrl_RecordingFinished, &e, ms) ? e.reason : -1;
  }
  int Finish(int ms = 30000) {
    XScribCtrl_FinishRecording(c.dpy(), session);
    return Finished(ms);
  }
  // An xterm that draws lines as fast as it can.
  std::unique_ptr<krel_test::BackgroundProgram> Scroll() {
    return std::make_unique<krel_test::BackgroundProgram>(
        std::vector<std::string>{"xterm", "-e", "sh", "-c", "seq 1 10000000; exec sleep 100"},
        rec.display());
  }
  RecordingProxy rec;
  ControlClient c;
  uint32_t session = 0;
};

// The id a dump's WillSwitchToFile frame names, as in the file names.
std::string NextId(const std::string& dump) {
  size_t will = dump.rfind("WillSwitchToFile:");
  std::smatch m;
  std::string rest = will == std::string::npos ? "" : dump.substr(will);
  if (!std::regex_search(rest, m, std::regex(R"((\d+)\.(\d{6}))"))) return "";
  char id[32];
  snprintf(id, sizeof id, "%010lu.%s", std::stoul(m[1].str()), m[2].str().c_str());
  return id;
}

std::string LastFrame(const std::string& dump) {
  std::vector<std::string> frames = FrameLines(dump);
  return frames.empty() ? "" : frames.back();
}

// A recording directory a player can read from its first key file: that key file's
// mot file exists, every mot file reads to its EndOfFile, and the chain of mot files
// from there runs through files that exist.
void ExpectReadableFromTheFirstKeyFile(const std::string& dir) {
  std::vector<std::string> names = ListDir(dir);
  std::vector<std::string> keys = WithPrefix(names, "key."), mots = WithPrefix(names, "mot.");
  ASSERT_FALSE(keys.empty()) << ::testing::PrintToString(names);
  std::set<std::string> mot_ids;
  for (const auto& m : mots) mot_ids.insert(FileId(m));
  for (const auto& k : keys) {
    EXPECT_TRUE(mot_ids.count(FileId(k))) << "key file without its mot file: " << k;
    int rc = 0;
    std::string dump = Dump(dir + "/" + k, &rc);
    EXPECT_EQ(rc, 0) << k;
    EXPECT_EQ(LastFrame(dump), "EndOfFile:") << k;
  }
  std::string id = FileId(keys[0]);
  std::set<std::string> visited;
  while (!id.empty() && mot_ids.count(id) && visited.insert(id).second) {
    int rc = 0;
    std::string dump = Dump(dir + "/mot." + id + ".scrib", &rc);
    EXPECT_EQ(rc, 0) << id;
    EXPECT_EQ(LastFrame(dump), "EndOfFile:") << id;
    id = NextId(dump);
  }
  EXPECT_TRUE(id.empty()) << "the chain breaks at the missing mot file " << id;
  for (const auto& m : mots)
    EXPECT_TRUE(visited.count(FileId(m)) || FileId(m) < FileId(keys[0])) << "unreached " << m;
}

// Endless recording, total length 1 s: every switch after the second-oldest set is
// older than that deletes the oldest set's key and mot files, and nothing else.
TEST(EndlessRecording, RotationDeletesTheOldestSetsKeyAndMotFilesOnly) {
  TempDir tmp;
  Recorder r(tmp, std::string(kFastSwitching) + "krel*proxy.syncKeyboardConfig: True\n");
  ASSERT_TRUE(r.ok()) << r.rec.proxy().errors();
  std::string dir = tmp / "E";
  ASSERT_EQ(r.Start(dir, 1, 1), "0");
  std::set<std::string> seen;
  {
    auto term = r.Scroll();
    // Until a set seen before is gone: on a busy machine the xterm can take seconds to
    // scroll enough for the switches a rotation needs.
    auto rotated = [&] {
      return std::any_of(seen.begin(), seen.end(),
                         [&](const std::string& n) { return !std::filesystem::exists(dir + "/" + n); });
    };
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until && !rotated()) {
      for (const auto& n : ListDir(dir))
        if (n[0] != '_' && n.compare(0, 8, "raw_mot.") != 0) seen.insert(n);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ASSERT_EQ(r.Finish(), 0);
  std::vector<std::string> left = ListDir(dir);
  std::set<std::string> remaining(left.begin(), left.end()), deleted_ids;
  for (const auto& n : seen)
    if (!remaining.count(n)) {
      EXPECT_TRUE(n.compare(0, 4, "key.") == 0 || n.compare(0, 4, "mot.") == 0) << "deleted " << n;
      deleted_ids.insert(FileId(n));
    }
  ASSERT_FALSE(deleted_ids.empty()) << "nothing rotated: " << ::testing::PrintToString(seen);
  // Whole sets go, oldest first: no remaining key file is older than a deleted one.
  for (const auto& k : WithPrefix(left, "key."))
    EXPECT_GT(FileId(k), *deleted_ids.rbegin()) << k;
  EXPECT_TRUE(WithPrefix(left, "xkm.").size() >= 1) << ::testing::PrintToString(left);
  ExpectReadableFromTheFirstKeyFile(dir);
}

// A set whose key file is still being written is no finished set: rotation leaves it
// (and its writer) alone, and the recording still finishes.
TEST(EndlessRecording, RotationKeepsASetWhoseKeyFileIsUnfinished) {
  TempDir tmp;
  Recorder r(tmp, std::string(kFastSwitching) +
                      "krel*rec.maxUnfinishedKeyFilesCount: -1\n"
                      "krel*rec.maxUnfinishedMotFilesCount: -1\n");
  ASSERT_TRUE(r.ok()) << r.rec.proxy().errors();
  std::string dir = tmp / "E";
  std::set<std::string> mots_while_stalled;
  {
    WaitMarker stall(r.rec, kKeyWriter);
    ASSERT_EQ(r.Start(dir, 1, 1), "0");
    auto mots = [&] { return WithPrefix(ListDir(dir), "mot.").size(); };
    // Switches go on while every key file waits for its writer. Each held writer will
    // connect to both servers at once when it is let go: scrolling stops after a few sets,
    // or a quick machine makes hundreds and the servers' client limits refuse writers.
    {
      auto term = r.Scroll();
      ASSERT_TRUE(WaitFor([&] { return mots() >= 4; }, krel_test::kChildWait))
          << ::testing::PrintToString(ListDir(dir));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the total length
    // Switches after it try to rotate the oldest sets away.
    size_t before = mots();
    {
      auto term = r.Scroll();
      ASSERT_TRUE(WaitFor([&] { return mots() >= before + 2; }, krel_test::kChildWait))
          << ::testing::PrintToString(ListDir(dir));
    }
    for (const auto& m : WithPrefix(ListDir(dir), "mot.")) mots_while_stalled.insert(m);
  }
  EXPECT_EQ(r.Finish(), 0) << "the finish waits for writers of sets it has forgotten\n" << r.rec.proxy().errors();
  std::vector<std::string> left = ListDir(dir);
  ASSERT_FALSE(WithPrefix(left, "key.").empty());
  // The sets that were unfinished when they were the oldest are all there, each key
  // file with its mot file.
  std::string first_key = FileId(WithPrefix(left, "key.")[0]);
  EXPECT_EQ(first_key, FileId(*mots_while_stalled.begin())) << ::testing::PrintToString(left);
  ExpectReadableFromTheFirstKeyFile(dir);
}

// The running limit of the filesystem usage starts a new file set each time the usage
// is above it (the start limit, checked at every switch, lets the recording go on).
TEST(RecordingLimits, TheRunningFilesystemLimitSwitchesFileSets) {
  struct Case {
    uint32_t running;
    bool switches;
  } cases[] = {{1, true}, {1000000, false}};
  for (const Case& k : cases) {
    TempDir tmp;
    // No other switch: the ratio check never fires.
    Recorder r(tmp, "krel*compressMethod: none\nkrel*rec.motionKeyRatio: 1000000\n");
    ASSERT_TRUE(r.ok()) << r.rec.proxy().errors();
    XScribCtrl_SetMaxFilesysUsage(r.c.dpy(), r.session, 1000000, k.running, 4096);
    std::string dir = tmp / "F";
    ASSERT_EQ(r.Start(dir), "0");
    {
      auto term = r.Scroll();
      bool more = WaitFor([&] { return WithPrefix(ListDir(dir), "key.").size() >= 3; },
                          k.switches ? 60000 : 3000);
      EXPECT_EQ(more, k.switches) << "running limit " << k.running << ": "
                                  << ::testing::PrintToString(ListDir(dir));
    }
    EXPECT_EQ(r.Finish(), 0);
  }
}

// A switch of the running limit meets a filesystem above the start limit: the
// recording ends with MaxFsUsageReached, its files complete.
TEST(RecordingLimits, AFilesystemFillingUpDuringTheRecordingFinishesIt) {
  TempDir tmp;
  std::string small = tmp / "small";
  // Room enough that the filler alone crosses the limit: the recording's own key files
  // (uncompressed screen images) must not run the filesystem full first, which ends the
  // recording with a write error instead.
  krel_test::SmallFilesystem fs(small, "32m");
  if (!fs.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  Recorder r(tmp, "krel*compressMethod: none\nkrel*rec.motionKeyRatio: 1000000\n");
  ASSERT_TRUE(r.ok()) << r.rec.proxy().errors();
  XScribCtrl_SetMaxFilesysUsage(r.c.dpy(), r.session, 500000, 500000, 4096);
  ASSERT_EQ(r.Start(small + "/R"), "0");
  auto term = r.Scroll();
  krel_test::WriteFile(small + "/filler", std::string(17 << 20, 'x'));  // above one half
  EXPECT_EQ(r.Finished(), XScribCtrl_MaxFsUsageReached);
  term.reset();
  unlink((small + "/filler").c_str());
  ExpectReadableFromTheFirstKeyFile(small + "/R");
}

// With the maximum of unfinished mot files reached (the mot file being written is one),
// neither the time span nor the ratio starts another; with unfinished key files at
// their maximum no ratio switch starts a new set until a key file is finished.
TEST(RecordingLimits, TheMaximumUnfinishedCountsHoldBackSwitches) {
  {
    TempDir tmp;
    Recorder r(tmp, std::string(kFastSwitching) +
                        "krel*rec.maxUnfinishedMotFilesCount: 1\n"
                        "krel*rec.enableMaxMotfileTimespan: True\n"
                        "krel*rec.maxMotfileTimespanMsec: 200\n");
    ASSERT_TRUE(r.ok()) << r.rec.proxy().errors();
    std::string dir = tmp / "M";
    ASSERT_EQ(r.Start(dir), "0");
    {
      auto term = r.Scroll();
      EXPECT_FALSE(WaitFor([&] { return WithPrefix(ListDir(dir), "mot.").size() > 1; }, 3000))
          << ::testing::PrintToString(ListDir(dir));
    }
    EXPECT_EQ(r.Finish(), 0);
  }
  TempDir tmp;
  Recorder r(tmp, std::string(kFastSwitching) + "krel*rec.maxUnfinishedKeyFilesCount: 1\n");
  ASSERT_TRUE(r.ok()) << r.rec.proxy().errors();
  std::string dir = tmp / "K";
  auto term = r.Scroll();
  {
    WaitMarker stall(r.rec, kKeyWriter);
    ASSERT_EQ(r.Start(dir), "0");
    EXPECT_FALSE(WaitFor([&] { return WithPrefix(ListDir(dir), "mot.").size() > 1; }, 3000))
        << ::testing::PrintToString(ListDir(dir));
  }
  // The key file done, the size switches come.
  EXPECT_TRUE(WaitFor([&] { return WithPrefix(ListDir(dir), "mot.").size() > 1; }, 20000))
      << ::testing::PrintToString(ListDir(dir));
  term.reset();
  EXPECT_EQ(r.Finish(), 0);
}

// The key-file writer waits 5 s for the keyboard-layout writer, then closes its key
// file with a GenericErrorEvent naming the children still running.
TEST(RecordingWriters, TheKeyFileWriterGivesUpOnAStuckLayoutWriterAfterFiveSeconds) {
  TempDir tmp;
  Recorder r(tmp, "krel*proxy.syncKeyboardConfig: True\n");
  ASSERT_TRUE(r.ok()) << r.rec.proxy().errors();
  std::string dir = tmp / "T";
  WaitMarker stall(r.rec, kXkmWriter);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(r.Start(dir), "0");
  ASSERT_TRUE(WaitFor([&] { return WithPrefix(ListDir(dir), "key.").size() == 1; }, 30000));
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stall.Release();
  EXPECT_GE(took, 4.9);
  EXPECT_EQ(r.Finish(), 0);
  std::string key = Dump(dir + "/" + WithPrefix(ListDir(dir), "key.")[0]);
  EXPECT_NE(key.find("Timeout on Wait for child processes to finish before closing keyfile. "
                     "Count of remaining child processes = 1"),
            std::string::npos)
      << key;
  EXPECT_EQ(LastFrame(key), "EndOfFile:");
}

}  // namespace

namespace {

// The proxy's children that run the proxy's own image: its forks.
std::set<pid_t> ForksOf(pid_t proxy) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(proxy) + "/exe", ec);
  std::set<pid_t> forks;
  for (pid_t child : krel_test::ChildrenOf(proxy))
    if (std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", ec) == exe) forks.insert(child);
  return forks;
}

}  // namespace

// The mot files are compressed (by the default method) on the proxy's own threads: a
// switch to the next mot file forks nothing, where each forked a compressor and a file
// writer, a copy of the whole server at every switch, and every mot file is complete.
TEST(RecordingWriters, AMotFileSwitchForksNothing) {
  TempDir tmp;
  // Mot files of a second each, one file set: a key file only at the start.
  Recorder r(tmp, "krel*rec.motionKeyRatio: 1000000\nkrel*rec.enableMaxMotfileTimespan: True\n"
                  "krel*rec.maxMotfileTimespanMsec: 1000\n");
  ASSERT_TRUE(r.ok()) << r.rec.proxy().errors();
  const std::string dir = tmp / "F";
  ASSERT_EQ(r.Start(dir), "0");
  const pid_t proxy = r.rec.proxy().pid();
  // Images, no text: a glyph writer, a fork by design, would write the glyphs new in a
  // step. The first step's writers (key file, layouts) are forks by design too.
  krel_test::BackgroundProgram images({"x11perf", "-putimage500", "-repeat", "1000", "-time", "60"},
                                      r.rec.display());
  ASSERT_TRUE(WaitFor([&] {
    std::vector<std::string> names = ListDir(dir);
    return !WithPrefix(names, "key.").empty() && !WithPrefix(names, "xkm.").empty();
  }, 30000)) << ::testing::PrintToString(ListDir(dir));
  const std::set<pid_t> first = ForksOf(proxy);
  const size_t mots = WithPrefix(ListDir(dir), "mot.").size();
  // A fork seen once may be one about to run another program (the server's keymap
  // compiler): only forks that last count. A file's writers lasted the file's second.
  using Clock = std::chrono::steady_clock;
  std::map<pid_t, std::pair<Clock::time_point, Clock::time_point>> seen;
  const bool switched = WaitFor([&] {
    for (pid_t pid : ForksOf(proxy)) {
      if (first.count(pid)) continue;
      auto at = seen.emplace(pid, std::make_pair(Clock::now(), Clock::now())).first;
      at->second.second = Clock::now();
    }
    return WithPrefix(ListDir(dir), "mot.").size() >= mots + 3;
  }, 40000, 20);
  EXPECT_TRUE(switched) << "three more mot files while images are drawn: " << ::testing::PrintToString(ListDir(dir));
  int lasting = 0;
  for (const auto& [pid, times] : seen)
    if (times.second - times.first >= std::chrono::milliseconds(200)) ++lasting;
  EXPECT_EQ(lasting, 0) << "forks across the switches (" << seen.size() << " seen at all)";
  ASSERT_EQ(r.Finish(), 0) << r.rec.proxy().errors();
  EXPECT_TRUE(WithPrefix(ListDir(dir), "_mot.").empty()) << ::testing::PrintToString(ListDir(dir));
  ExpectReadableFromTheFirstKeyFile(dir);
}
