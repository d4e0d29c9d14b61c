// A real session recorded by krel-proxy and replayed: xlogo, xeyes, xclock and an xterm
// scrolling `seq 1 500` run for 20 s through the proxy on a real Xvfb; the replay of the
// recording on the test's own Xvfb shows at its end exactly what the real server showed,
// also after a jump to the middle and back. This is the whole path a user relies on:
// what the proxy writes (glyph files, key file, compressed motion file) is what the
// player reads.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "Play/engine/EngineTestSupport.h"
#include "Rec/control/RecordingFixture.h"
#include "Rec/proxy/Depth32Scene.h"
#include "Rec/proxy/ProxyFixture.h"
#include "Rec/proxy/ShmScene.h"
#include "Rec/proxy/XTestClient.h"
#include "Play/xobjects/KvPlayScreens.h"

namespace engine_test {
namespace {

::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new recfile_test::ProcessSetup);

// The proxy's screen on the real server once it has stopped changing: two looks a
// second apart agree. Empty when it kept changing for 30 s.
std::string SettledPixels(Display* d, const krel_test::RealArea& a) {
  std::string last, now;
  for (int tries = 0; tries < 30; ++tries) {
    now = Pixels(d, DefaultRootWindow(d), a.x, a.y, a.width, a.height);
    if (!now.empty() && now == last) return now;
    last = now;
    sleep(1);
  }
  return "";
}

class Session : public EngineTest {
 protected:
  static void SetUpTestSuite() { StartServer("1024x768x24"); }

  // Records through a proxy on a real Xvfb into fTmp/<name>: draw(proxy display, real
  // display, capture) runs the clients and calls capture() once they show what the replay
  // must show; capture takes the real server's picture of the proxy's screen once it has
  // settled, and the recording ends while the clients still show it. *errors gets what the
  // proxy said. Answers the recording's directory.
  std::string Record(
      const std::function<void(const std::string&, const std::string&, const std::function<void()>&)>& draw,
      const std::string& name = "rec", std::string* errors = nullptr) {
    // The proxy compresses its files: the host turns the decompressor on, as players do.
    KvL3SetGlobalCallback(KvL3FrameType_StartOfCompressedData, KvPlayCtrl_StartOfCompressedDataCallback, nullptr,
                          &fErr);
    ExpectNoError();
    std::string rec = fTmp / name;
    krel_test::Xvfb real("800x600x24");
    krel_test::WriteFile(fTmp / "resources", "krel*rec.doSoundRecording: False\n");
    EXPECT_EQ(krel_test::Run({"xrdb", "-display", real.display(), "-merge", fTmp / "resources"}), 0);
    krel_test::Proxy proxy({"-display", real.display(), "-autostart", rec}, fTmp / "proxy-err");
    EXPECT_FALSE(proxy.display().empty()) << proxy.errors();
    if (proxy.display().empty()) return rec;
    draw(proxy.display(), real.display(), [&] {
      Display* d = XOpenDisplay(real.display().c_str());
      EXPECT_NE(d, nullptr);
      if (!d) return;
      fArea = krel_test::ProxyScreenOnRealServer(d);
      EXPECT_GT(fArea.width, 100u);
      fRealPixels = SettledPixels(d, fArea);
      EXPECT_FALSE(fRealPixels.empty()) << "the picture never settled";
      XCloseDisplay(d);
      kill(proxy.pid(), SIGTERM);
      EXPECT_TRUE(WIFEXITED(proxy.Wait(10000))) << proxy.errors();
    });
    if (errors) *errors = proxy.errors();
    return rec;
  }

  // The replay's screen window, as much of it as the proxy's screen showed.
  std::string Replayed() {
    Window w = kestrel::KvPlayXID_GetXID(kestrel::KvPlayXID_GetScreenWindowOfScreenNum(0, &fErr), &fErr);
    return w ? Pixels(sDisplay, w, 0, 0, fArea.width, fArea.height) : std::string();
  }

  std::string JumpAndLook(Time target) {
    KvPlayCtrl_JumpToTime(target, &fErr);
    ExpectNoError();
    return Replayed();
  }

  krel_test::RealArea fArea;
  std::string fRealPixels;
};

// Two proxies each number their fonts from the same start, so the second one's glyph
// files would take the names of the first one's. A second recording into a directory
// that holds glyph files must leave them alone: the first session, replayed after the
// second, still shows its text in its own font.
TEST_F(Session, ASecondRecordingIntoTheSameDirectoryLeavesTheFirstSessionsTextIntact) {
  if (access(krel_test::ProxyBinary().c_str(), X_OK) != 0) GTEST_SKIP() << "this build has no krel-proxy";
  auto term = [](const char* font) {
    return [font](const std::string& display, const std::string&, const std::function<void()>& capture) {
      krel_test::BackgroundProgram xterm({"xterm", "-fn", font, "-geometry", "60x10+10+10", "-e", "sh", "-c",
                                          "echo The quick brown fox jumps over the lazy dog; exec sleep 100"},
                                         display);
      {
        // The picture must not settle before the terminal is there.
        krel_test::XConn c(display);
        ASSERT_TRUE(c.dpy);
        ASSERT_TRUE(krel_test::WaitFor([&] { return playdata_test::ViewableTopLevels(c.dpy) > 0; }, 30000));
      }
      capture();
    };
  };
  std::string second_errors;
  std::string rec = Record(term("fixed"));
  std::string first_pixels = fRealPixels;
  krel_test::RealArea area = fArea;
  ASSERT_FALSE(first_pixels.empty());
  std::vector<std::string> first_files = krel_test::ListDir(rec);
  ASSERT_FALSE(krel_test::WithPrefix(first_files, "gly.").empty()) << ::testing::PrintToString(first_files);
  Record(term("10x20"), "rec", &second_errors);
  EXPECT_NE(second_errors.find("already holds the glyph files"), std::string::npos) << second_errors;

  // Only the first session's files are replayed: what the second one added goes.
  for (const auto& name : krel_test::ListDir(rec))
    if (std::find(first_files.begin(), first_files.end(), name) == first_files.end())
      unlink((rec + "/" + name).c_str());
  std::string replayed = ReplayedEndOf(rec, 0, 0, area.width, area.height);
  ASSERT_FALSE(replayed.empty());
  EXPECT_TRUE(replayed == first_pixels) << "the first session's text replays as it was recorded";
}

TEST_F(Session, TheReplayShowsWhatTheRealServerShowedAlsoAfterJumps) {
  if (access(krel_test::ProxyBinary().c_str(), X_OK) != 0) GTEST_SKIP() << "this build has no krel-proxy";
  std::string rec = Record([](const std::string& display, const std::string&, const std::function<void()>& capture) {
    krel_test::BackgroundProgram logo({"xlogo", "-geometry", "200x200+10+10"}, display);
    krel_test::BackgroundProgram eyes({"xeyes", "-geometry", "150x100+220+10"}, display);
    krel_test::BackgroundProgram clock({"xclock", "-geometry", "160x160+400+10"}, display);
    krel_test::BackgroundProgram term({"xterm", "-geometry", "80x24+10+250", "-e", "sh", "-c", "seq 1 500; exec sleep 100"},
                                      display);
    sleep(20);
    capture();
  });
  ASSERT_FALSE(fRealPixels.empty());

  Time begin, end;
  KvPlayCtrl_Load(rec.c_str(), Time(), Time(), &begin, &end, false, &fErr);
  ExpectNoError();
  ASSERT_TRUE(KvPlayCtrl_Active());
  EXPECT_GT((end - begin).AsSecsDouble(), 15.0);
  EXPECT_TRUE(JumpAndLook(end) == fRealPixels) << "at the end";
  JumpAndLook(begin + TimeDiff::SecsDouble((end - begin).AsSecsDouble() / 2));
  EXPECT_TRUE(JumpAndLook(end) == fRealPixels) << "from the middle back to the end";
  // The jumps really replay: the start shows none of the clients yet.
  EXPECT_FALSE(JumpAndLook(begin) == fRealPixels) << "at the start";
  EXPECT_TRUE(JumpAndLook(end) == fRealPixels) << "from the start to the end";
}

// Images put from shared memory (whole, in part, as bitmaps and planes) and a GTK3
// editor, whose cairo draws through MIT-SHM, replay exactly as the real server
// showed them.
TEST_F(Session, SharedMemoryImagesReplayAsShown) {
  if (access(krel_test::ProxyBinary().c_str(), X_OK) != 0) GTEST_SKIP() << "this build has no krel-proxy";
  bool editor = krel_test::Gtk3Editor::Installed();
  std::string rec = Record([&](const std::string& display, const std::string& real_display,
                               const std::function<void()>& capture) {
    krel_test::XConn c(display);
    ASSERT_TRUE(c.dpy);
    krel_test::OutliveTheProxy(c.dpy);
    std::unique_ptr<krel_test::Gtk3Editor> mousepad;
    if (editor) mousepad = std::make_unique<krel_test::Gtk3Editor>(fTmp.path(), display);
    krel_test::ShmScene scene(c.dpy);
    // Below the part of the editor's window that shows its text.
    XMoveWindow(c.dpy, scene.window(), 20, 320);
    ASSERT_EQ(scene.Draw(), int(krel_test::ShmPuts().size()));
    EXPECT_TRUE(krel_test::WaitFor([&] { return krel_test::ShmSceneShown(c.dpy, scene.window()); }));
    krel_test::XConn real(real_display);
    std::pair<int, int> counts;
    if (editor) {
      EXPECT_TRUE(krel_test::WaitFor([&] { return krel_test::Gtk3Editor::ShowsText(c.dpy, real.dpy, &counts); }, 30000))
          << counts.first << " dark and " << counts.second << " light pixels";
    }
    capture();
    c.dpy = nullptr;  // its server is gone
  });
  ASSERT_FALSE(fRealPixels.empty());
  Time begin, end;
  KvPlayCtrl_Load(rec.c_str(), Time(), Time(), &begin, &end, false, &fErr);
  ExpectNoError();
  ASSERT_TRUE(KvPlayCtrl_Active());
  EXPECT_TRUE(JumpAndLook(end) == fRealPixels) << fArea.width << "x" << fArea.height;
  EXPECT_FALSE(JumpAndLook(begin) == fRealPixels) << "at the start";
}

// A mot file's compressor that stops taking data is killed with everything it had not
// written out; what the proxy still held, and what was drawn afterwards up to the end of
// the recording, goes into an uncompressed file that the player reads instead: the
// replay ends showing what the real server showed.
TEST_F(Session, WhatAStoppedCompressorHadNotWrittenReplaysToTheEnd) {
  if (access(krel_test::ProxyBinary().c_str(), X_OK) != 0) GTEST_SKIP() << "this build has no krel-proxy";

  std::string rec = fTmp / "rec";
  std::string real_pixels;
  krel_test::RealArea area;
  {
    // One mot file for the whole recording.
    krel_test::RecordingProxy proxy(fTmp,
                                    "krel*rec.enableMaxMotfileTimespan: False\n"
                                    "krel*rec.motionKeyRatio: 1000000\n",
                                    {"-autostart", rec});
    ASSERT_FALSE(proxy.display().empty()) << proxy.proxy().errors();
    std::vector<pid_t> gzip = krel_test::MotWriters(proxy.proxy().pid(), true);
    ASSERT_EQ(gzip.size(), 1u) << "the mot file's compressor";
    kill(gzip[0], SIGSTOP);
    krel_test::BackgroundProgram term(
        {"xterm", "-geometry", "80x24+10+10", "-e", "sh", "-c", "seq 1 5000; echo drawn while it stood; exec sleep 100"},
        proxy.display());
    // Given up as stalled once nothing went to it for a while; the recording then ends.
    ASSERT_TRUE(krel_test::WaitFor(
        [&] { return proxy.proxy().errors().find("goes uncompressed into") != std::string::npos; }, 60000))
        << proxy.proxy().errors();
    ASSERT_TRUE(krel_test::WaitFor(
        [&] {
          std::vector<std::string> names = krel_test::ListDir(rec);
          return !krel_test::WithPrefix(names, "end.").empty() && !krel_test::WithPrefix(names, "raw_mot.").empty();
        },
        20000))
        << ::testing::PrintToString(krel_test::ListDir(rec));
    Display* d = XOpenDisplay(proxy.real().display().c_str());
    ASSERT_NE(d, nullptr);
    area = krel_test::ProxyScreenOnRealServer(d);
    ASSERT_GT(area.width, 100u);
    real_pixels = Pixels(d, DefaultRootWindow(d), area.x, area.y, area.width, area.height);
    XCloseDisplay(d);
    int status = proxy.Terminate(15000);
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << proxy.proxy().errors();
  }

  std::string replayed = ReplayedEndOf(rec, 0, 0, area.width, area.height);
  ASSERT_FALSE(replayed.empty());
  EXPECT_TRUE(replayed == real_pixels) << "at the end";
}

// A window of a 32-bit visual (a GTK3 or Qt popup menu without a compositing manager)
// replays in real time as the real server showed it, from the moment it appears: not
// black while the player waits for something else.
TEST_F(Session, AWindowOfA32BitVisualReplaysDrawnFromItsFirstAppearance) {
  if (access(krel_test::ProxyBinary().c_str(), X_OK) != 0) GTEST_SKIP() << "this build has no krel-proxy";
  bool drawn = true;
  std::string rec = Record([&](const std::string& proxy, const std::string&, const std::function<void()>& capture) {
    krel_test::XConn c(proxy);
    ASSERT_NE(c.dpy, nullptr);
    krel_test::OutliveTheProxy(c.dpy);
    krel_test::Depth32Scene scene(c.dpy);
    drawn = scene.ok();
    if (drawn) capture();
  });
  if (!drawn) GTEST_SKIP() << "the proxy offers no 32-bit visual or no shared memory";
  Load(rec);
  ASSERT_TRUE(KvPlayCtrl_Active());
  KvPlayCtrl_Resume(&fErr);
  ExpectNoError();
  auto window_shown = [&] {
    Window w = kestrel::KvPlayXID_GetXID(kestrel::KvPlayXID_GetScreenWindowOfScreenNum(0, &fErr), &fErr);
    std::string rgb = w ? krel_test::Depth32SceneRGB(sDisplay, w, 0, 0) : "";
    return rgb.size() > (100 * 300 + 50) * 3 + 3 && rgb.substr((100 * 300 + 50) * 3, 3) == std::string("\x00\xc0\x00", 3);
  };
  ASSERT_TRUE(RunUntil(window_shown, 30)) << "the window never appeared";
  Time appeared = Time::Now_10msecFastThreadSafe();
  std::string rgb;
  bool shown = RunUntil([&] {
    Window w = kestrel::KvPlayXID_GetXID(kestrel::KvPlayXID_GetScreenWindowOfScreenNum(0, &fErr), &fErr);
    rgb = krel_test::Depth32SceneRGB(sDisplay, w, 0, 0);
    return krel_test::Depth32SceneShown(rgb);
  }, 10);
  EXPECT_TRUE(shown);
  EXPECT_LT((Time::Now_10msecFastThreadSafe() - appeared).AsSecsDouble(), 0.3) << "drawn late";
  // Covered and uncovered (the GUI's own windows, another program), the player puts the
  // picture back.
  Window w = kestrel::KvPlayXID_GetXID(kestrel::KvPlayXID_GetScreenWindowOfScreenNum(0, &fErr), &fErr);
  UnmapMapAndRepaint(w);
  EXPECT_TRUE(krel_test::Depth32SceneShown(krel_test::Depth32SceneRGB(sDisplay, w, 0, 0))) << "after an expose";
}

// The proxy's wall clock steps back an hour in the middle of a recording (an NTP step, a
// resume from suspend); libfaketime moves only the wall clock, as such a step does. The
// recorded times go on forward: the motion files go on switching, and a replay from the
// begin, in real time, runs through every one of them to what the real server showed,
// also across a switch to another directory made after the step, without a message.
TEST_F(Session, AWallClockStepBackLeavesARecordingThatReplaysToItsEnd) {
  if (access(krel_test::ProxyBinary().c_str(), X_OK) != 0) GTEST_SKIP() << "this build has no krel-proxy";
  const std::string faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  if (access(faketime.c_str(), R_OK) != 0) GTEST_SKIP() << "faketime is not installed";

  // A sanitized proxy would refuse a library loaded before its runtime.
  const char* inherited = getenv("ASAN_OPTIONS");
  const std::string asan_options =
      "ASAN_OPTIONS=" + std::string(inherited ? inherited : "") + ":verify_asan_link_order=0";
  for (bool switch_dir : {false, true}) {
    SCOPED_TRACE(switch_dir ? "with a directory switch after the step" : "in one directory");
    krel_test::TempDir tmp;
    const std::string rec = tmp / "rec", next = tmp / "next", clock = tmp / "clock", stepped = tmp / "stepped";
    krel_test::WriteFile(clock, "+0\n");
    auto mots = [](const std::string& dir) {
      return krel_test::WithPrefix(krel_test::ListDir(dir), "mot.").size();
    };
    std::string real_pixels;
    krel_test::RealArea area;
    {
      krel_test::RecordingProxy proxy(
          tmp, "krel*rec.enableMaxMotfileTimespan: True\nkrel*rec.maxMotfileTimespanMsec: 300\n", {},
          {"LD_PRELOAD=" + faketime, "FAKETIME_TIMESTAMP_FILE=" + clock, "FAKETIME_NO_CACHE=1",
           "FAKETIME_DONT_FAKE_MONOTONIC=1", asan_options});
      ASSERT_FALSE(proxy.display().empty()) << proxy.proxy().errors();
      krel_test::ControlClient control(proxy.display());
      ASSERT_TRUE(control.ok());
      uint32_t session = control.StartRecording(rec);
      ASSERT_NE(session, 0u) << proxy.proxy().errors();
      krel_test::BackgroundProgram term({"xterm", "-geometry", "80x24+10+10", "-e", "sh", "-c",
                                         "seq 1 30; while [ ! -e " + stepped +
                                             " ]; do sleep 0.05; done; seq 100 140; exec sleep 100"},
                                        proxy.display());
      ASSERT_TRUE(krel_test::WaitFor([&] { return mots(rec) >= 3; }, 20000));
      krel_test::WriteFile(clock, "-3600\n");
      std::string dir = rec;
      if (switch_dir) {
        XScribCtrl_SwitchRecordingDir(control.dpy(), session, next.c_str(), 0);
        EXPECT_TRUE(krel_test::WaitFor([&] { return mots(next) >= 1; }, 10000)) << "no switch to " << next;
        dir = next;
      }
      size_t before = mots(dir);
      krel_test::WriteFile(stepped, "");
      EXPECT_TRUE(krel_test::WaitFor([&] { return mots(dir) >= before + 3; }, 10000))
          << "the motion files stopped switching after the step";
      Display* d = XOpenDisplay(proxy.real().display().c_str());
      ASSERT_NE(d, nullptr);
      area = krel_test::ProxyScreenOnRealServer(d);
      real_pixels = SettledPixels(d, area);
      XCloseDisplay(d);
      ASSERT_FALSE(real_pixels.empty()) << "the picture never settled";
      XScribCtrl_FinishRecording(control.dpy(), session);
      ASSERT_TRUE(control.Notify(ScribCtrl_RecordingFinished)) << proxy.proxy().errors();
    }

    KvL3SetGlobalCallback(KvL3FrameType_StartOfCompressedData, KvPlayCtrl_StartOfCompressedDataCallback, nullptr,
                          &fErr);
    gHost.messages.clear();
    fArea = area;
    Load(rec);
    ASSERT_TRUE(KvPlayCtrl_Active());
    KvPlayCtrl_Resume(&fErr);
    ExpectNoError();
    ASSERT_TRUE(RunUntil(nullptr, 60)) << "the replay did not finish";
    EXPECT_TRUE(Replayed() == real_pixels) << "at the end";
    // What the player says of frame types it does not know is no matter of time.
    for (const auto& m : gHost.messages)
      if (m.text.rfind("Unknown frame type", 0) != 0) ADD_FAILURE() << m.text;
    KvPlayCtrl_Abort(&fErr);
    ExpectNoError();
  }
}

}  // namespace
}  // namespace engine_test
