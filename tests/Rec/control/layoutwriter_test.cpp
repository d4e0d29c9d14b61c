// The keyboard-layout writer held as a slow or busy real server holds it: the proxy's
// clients never wait for it, a key or mot file names only a layout file written for its
// directory and its moment, and a recording finishes only after its writers ended.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "RecordingFixture.h"
#include "Rec/control/client/XScribCtrl.h"

#include <X11/keysym.h>

using namespace krel_test;

namespace {

constexpr const char* kXkmWriter = "krel-wait-at-start-of-xkm-file-writer";
constexpr const char* kSync = "krel*proxy.syncKeyboardConfig: True\n";

// The layout writers of the proxy that have not ended.
size_t LayoutWriters(pid_t proxy) {
  size_t n = 0;
  for (pid_t child : ChildrenOf(proxy))
    if (!Gone(child) && ReadFile("/proc/" + std::to_string(child) + "/comm") == "krel-xkm-writer\n") n++;
  return n;
}

// The layout numbers the KeyboardLayout frames of a dump name, in order.
std::vector<unsigned> LayoutsNamed(const std::string& dump) {
  std::vector<unsigned> out;
  std::regex frame("KeyboardLayout: xkmFileNumber_major=([0-9]+)");
  for (std::sregex_iterator it(dump.begin(), dump.end(), frame), end; it != end; ++it)
    out.push_back(std::stoul((*it)[1].str()));
  return out;
}

std::string LayoutFile(const std::string& dir, unsigned n) { return dir + "/xkm." + std::to_string(n) + ".0.scrib"; }

// The layout a layout file holds as xkbcomp's text, empty when it reads none.
std::string LayoutText(const TempDir& tmp, const std::string& file) {
  std::string out, err;
  if (Run({"xkbcomp", "-xkb", file, tmp / "layout.xkb"}, &out, &err) != 0) return "";
  return ReadFile(tmp / "layout.xkb");
}

// Every frame of every key and mot file in dir names a layout file there, whole.
void ExpectEveryFrameNamesALayoutFileThere(const TempDir& tmp, const std::string& dir) {
  for (const auto& name : ListDir(dir)) {
    if (name.compare(0, 4, "key.") != 0 && name.compare(0, 4, "mot.") != 0) continue;
    for (unsigned n : LayoutsNamed(Dump(dir + "/" + name))) {
      EXPECT_GE(n, 1u) << name << " names layout " << n;
      EXPECT_NE(LayoutText(tmp, LayoutFile(dir, n)), "") << name << " names layout " << n << ", which is not there";
    }
  }
  for (const auto& name : ListDir(dir)) EXPECT_NE(name.compare(0, 5, "_xkm."), 0) << "left in progress: " << name;
}

// The proxy's round trip for a client that asks now, in seconds.
double RoundTrip(Display* dpy) {
  auto start = std::chrono::steady_clock::now();
  XSync(dpy, False);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct LayoutRecorder {
  explicit LayoutRecorder(const TempDir& tmp, const std::string& resources = "")
      : rec(tmp, kSync + resources, {}), c(rec.display().empty() ? ":none" : rec.display()) {
    if (!c.ok()) return;
    XScribCtrl_SelectInput(c.dpy(), ScribCtrl_NotifyMask);
    session = XScribCtrl_CreateRecordingSession(c.dpy(), 0);
    // Keys recorded: a spare key's binding is a layout the recording takes.
    XScribCtrl_SetKeyRecMode(c.dpy(), 0, 1);
  }
  bool ok() { return c.ok() && session != 0 && real.dpy && spare != 0; }
  // A new keymap on the real server: the spare key gets sym.
  void ChangeKeymap(KeySym sym) {
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(real.dpy, spare, 2, syms, 1);
    XSync(real.dpy, False);
  }
  bool WritersRunning(size_t n) {
    return WaitFor([&] { return LayoutWriters(rec.proxy().pid()) >= n; }, kChildWait);
  }
  // Starts recording into dir and waits until the first layout file is there and its
  // writer ended.
  bool StartAndSettle(const std::string& dir) {
    XScribCtrl_StartRecording(c.dpy(), session, dir.c_str(), 0, 0, 0, 0, 0, 0);
    return c.Notify(ScribCtrl_RecordingStarted) &&
           WaitFor([&] { return std::filesystem::exists(LayoutFile(dir, 1)); }, kChildWait) &&
           WaitFor([&] { return LayoutWriters(rec.proxy().pid()) == 0; }, kChildWait);
  }
  RecordingProxy rec;
  ControlClient c;
  XConn real{rec.real().display()};
  KeyCode spare = real.dpy ? SpareKeycode(real.dpy) : 0;
  uint32_t session = 0;
};

// A directory switch while the writers are held: the key file of the first directory
// began before the keymap changed and the new directory's key file after it; neither
// may name a layout file that does not exist or that holds another moment's layout.
TEST(LayoutWriter, ADirectorySwitchWaitsForNoWriterAndEachKeyFileNamesItsOwnMoment) {
  TempDir tmp;
  // The new directory's key file begins at the switch, while the first one still waits
  // for its layout.
  LayoutRecorder r(tmp, "krel*rec.maxUnfinishedKeyFilesCount: -1\n");
  ASSERT_TRUE(r.ok()) << r.rec.proxy().errors();
  const std::string first = tmp / "first", second = tmp / "second";
  XConn client(r.rec.display());
  ASSERT_TRUE(client.dpy);
  {
    WaitMarker hold(r.rec, kXkmWriter);
    XScribCtrl_StartRecording(r.c.dpy(), r.session, first.c_str(), 0, 0, 0, 0, 0, 0);
    ASSERT_TRUE(r.c.Notify(ScribCtrl_RecordingStarted)) << r.rec.proxy().errors();
    ASSERT_TRUE(r.WritersRunning(1));
    // The first key file's layout is still to be fetched when the keymap changes.
    r.ChangeKeymap(XK_udiaeresis);
    EXPECT_TRUE(WaitFor([&] { return LayoutWriters(r.rec.proxy().pid()) >= 2; }, 5000)) << "the change gets a writer of its own";
    XScribCtrl_SwitchRecordingDir(r.c.dpy(), r.session, second.c_str(), 0);
    double took = std::max(RoundTrip(r.c.dpy()), RoundTrip(client.dpy));
    EXPECT_LT(took, 1.0) << "a client waited for the held writers";
    ASSERT_TRUE(r.c.Notify(ScribCtrl_SwitchedDir)) << r.rec.proxy().errors();
    // Its writer is held too while its key file is being written.
    ASSERT_TRUE(WaitFor([&] { return !WithPrefix(ListDir(second), "_key.").empty() || !WithPrefix(ListDir(second), "key.").empty(); },
                        kChildWait));
  }
  XScribCtrl_FinishRecording(r.c.dpy(), r.session);
  ASSERT_TRUE(r.c.Notify(ScribCtrl_RecordingFinished, nullptr, 30000)) << r.rec.proxy().errors();
  EXPECT_EQ(LayoutWriters(r.rec.proxy().pid()), 0u) << "a writer outlived the finish";

  ExpectEveryFrameNamesALayoutFileThere(tmp, first);
  ExpectEveryFrameNamesALayoutFileThere(tmp, second);
  // The first key file began without the new key.
  for (const auto& key : WithPrefix(ListDir(first), "key."))
    for (unsigned n : LayoutsNamed(Dump(first + "/" + key)))
      EXPECT_EQ(LayoutText(tmp, LayoutFile(first, n)).find("udiaeresis"), std::string::npos)
          << key << " began before the change but names layout " << n << ", which holds it";
  // The second one began with it, and names it.
  auto keys = WithPrefix(ListDir(second), "key.");
  ASSERT_EQ(keys.size(), 1u);
  auto named = LayoutsNamed(Dump(second + "/" + keys[0]));
  ASSERT_EQ(named.size(), 1u) << Dump(second + "/" + keys[0]);
  EXPECT_NE(LayoutText(tmp, LayoutFile(second, named[0])).find("udiaeresis"), std::string::npos);
}

// A change's layout still held at the finish: nobody waits for it, its frame goes into
// the last file, and the recording finishes only after its file is there.
TEST(LayoutWriter, TheFinishCompletesOnlyAfterTheWriterAndMakesNobodyWait) {
  TempDir tmp;
  LayoutRecorder r(tmp);
  ASSERT_TRUE(r.ok()) << r.rec.proxy().errors();
  const std::string dir = tmp / "rec";
  ASSERT_TRUE(r.StartAndSettle(dir)) << r.rec.proxy().errors();
  WaitMarker hold(r.rec, kXkmWriter);
  r.ChangeKeymap(XK_udiaeresis);
  ASSERT_TRUE(r.WritersRunning(1));
  XScribCtrl_FinishRecording(r.c.dpy(), r.session);
  EXPECT_LT(RoundTrip(r.c.dpy()), 1.0) << "the finish waited for the held writer";
  ASSERT_TRUE(WaitFor([&] { return !WithPrefix(ListDir(dir), "end.").empty(); }, kChildWait));
  // The old finish waited 2 s for the writer, then completed without it.
  EXPECT_FALSE(r.c.Notify(ScribCtrl_RecordingFinished, nullptr, 3000)) << "finished with its writer held";
  EXPECT_EQ(LayoutWriters(r.rec.proxy().pid()), 1u);
  hold.Release();
  ASSERT_TRUE(r.c.Notify(ScribCtrl_RecordingFinished, nullptr, 30000)) << r.rec.proxy().errors();
  EXPECT_EQ(LayoutWriters(r.rec.proxy().pid()), 0u);
  ExpectEveryFrameNamesALayoutFileThere(tmp, dir);
  std::string mots;
  for (const auto& m : WithPrefix(ListDir(dir), "mot.")) mots += Dump(dir + "/" + m);
  auto named = LayoutsNamed(mots);
  ASSERT_FALSE(named.empty()) << mots;
  EXPECT_NE(LayoutText(tmp, LayoutFile(dir, named.back())).find("udiaeresis"), std::string::npos);
}

// SIGTERM while a change's layout is held: the proxy exits only after the writer, with
// its layout file there, not leaving it to write the file after the proxy is gone.
TEST(LayoutWriter, ASigtermEndsTheProxyOnlyAfterItsLayoutWriter) {
  TempDir tmp;
  LayoutRecorder r(tmp);
  ASSERT_TRUE(r.ok()) << r.rec.proxy().errors();
  const std::string dir = tmp / "rec";
  ASSERT_TRUE(r.StartAndSettle(dir)) << r.rec.proxy().errors();
  WaitMarker hold(r.rec, kXkmWriter);
  r.ChangeKeymap(XK_udiaeresis);
  ASSERT_TRUE(r.WritersRunning(1));
  r.c.Close();  // the proxy's end would end this process (Xlib's I/O error)
  kill(r.rec.proxy().pid(), SIGTERM);
  // The old finish waited 2 s for the writer, then the proxy exited without it.
  EXPECT_EQ(r.rec.proxy().Wait(3000), -1) << "exited with its layout writer held";
  hold.Release();
  const int status = r.rec.proxy().Wait(30000);
  const bool there = std::filesystem::exists(LayoutFile(dir, 2));
  ASSERT_NE(status, -1) << r.rec.proxy().errors();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << r.rec.proxy().errors();
  EXPECT_TRUE(there) << "the layout file came after the proxy's exit, or never: " << ::testing::PrintToString(ListDir(dir));
  ExpectEveryFrameNamesALayoutFileThere(tmp, dir);
}

// A writer that fails tells the recording why, not only its exit code: here the
// layout file cannot be made, as something else holds its in-progress name.
TEST(LayoutWriter, AFailedWritersFrameSaysWhatFailed) {
  TempDir tmp;
  LayoutRecorder r(tmp);
  ASSERT_TRUE(r.ok()) << r.rec.proxy().errors();
  const std::string dir = tmp / "rec";
  ASSERT_TRUE(r.StartAndSettle(dir)) << r.rec.proxy().errors();
  {
    WaitMarker hold(r.rec, kXkmWriter);
    r.ChangeKeymap(XK_udiaeresis);
    ASSERT_TRUE(r.WritersRunning(1));
    std::filesystem::create_directory(dir + "/_xkm.2.0.scrib");
  }
  ASSERT_TRUE(WaitFor([&] { return LayoutWriters(r.rec.proxy().pid()) == 0; }, kChildWait));
  XScribCtrl_FinishRecording(r.c.dpy(), r.session);
  ASSERT_TRUE(r.c.Notify(ScribCtrl_RecordingFinished, nullptr, 30000)) << r.rec.proxy().errors();
  std::string mots;
  for (const auto& m : WithPrefix(ListDir(dir), "mot.")) mots += Dump(dir + "/" + m);
  EXPECT_NE(mots.find("XKM-file writing failed. exitcode=7: the layout file could not be made"), std::string::npos)
      << mots;
}

}  // namespace
