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
#include "support/RecordedTimes.h"
#include "support/SoundTestSupport.h"

namespace engine_test {
namespace {

::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new recfile_test::ProcessSetup);

// The viewable top-level windows of a display on which a window manager makes and drops
// windows of its own: one gone between the tree query and the look at it is no error.
int ViewableTopLevelsAmidChanges(Display* d) {
  XErrorHandler host = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  int n = playdata_test::ViewableTopLevels(d);
  XSync(d, False);
  XSetErrorHandler(host);
  return n;
}

class Session : public EngineTest {
 protected:
  static void SetUpTestSuite() { StartServer("1024x768x24"); }

  // Records through a proxy on a real Xvfb into fTmp/<name>: draw(proxy display, real
  // display, capture) runs the clients and calls capture() once they show what the replay
  // must show; capture takes the real server's picture of the proxy's screen once it has
  // settled, and the recording ends while the clients still show it. Answers the
  // recording's directory.
  std::string Record(
      const std::function<void(const std::string&, const std::string&, const std::function<void()>&)>& draw,
      const std::string& name = "rec", const std::string& resources = "") {
    // The proxy compresses its files: the host turns the decompressor on, as players do.
    KvL3SetGlobalCallback(KvL3FrameType_StartOfCompressedData, KvPlayCtrl_StartOfCompressedDataCallback, nullptr,
                          &fErr);
    ExpectNoError();
    std::string rec = fTmp / name;
    krel_test::Xvfb real("800x600x24");
    krel_test::WriteFile(fTmp / "resources", "krel*rec.doSoundRecording: False\n" + resources);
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
      // Two looks a second apart agree: the clients have drawn what they show at the end.
      fRealPixels = krel_test::SettledPicture(
          [&] { return Pixels(d, DefaultRootWindow(d), fArea.x, fArea.y, fArea.width, fArea.height); }, 30000, 1000);
      EXPECT_FALSE(fRealPixels.empty()) << "the picture kept changing for 30 s";
      XCloseDisplay(d);
      kill(proxy.pid(), SIGTERM);
      EXPECT_TRUE(WIFEXITED(proxy.Wait(10000))) << proxy.errors();
    });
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

  // The environment entries that let the test step the wall clock of the proxy and its
  // children: libfaketime reads the offset from the file clock at every look, and leaves
  // CLOCK_MONOTONIC alone, as an NTP step does. Empty when libfaketime is missing.
  static std::vector<std::string> SteppableWallClock(const std::string& clock) {
    const std::string faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    if (access(faketime.c_str(), R_OK) != 0) return {};
    krel_test::WriteFile(clock, "+0\n");
    // A sanitized proxy would refuse a library loaded before its runtime.
    const char* inherited = getenv("ASAN_OPTIONS");
    return {"LD_PRELOAD=" + faketime, "FAKETIME_TIMESTAMP_FILE=" + clock, "FAKETIME_NO_CACHE=1",
            "FAKETIME_DONT_FAKE_MONOTONIC=1",
            "ASAN_OPTIONS=" + std::string(inherited ? inherited : "") + ":verify_asan_link_order=0"};
  }

  // The real server's picture of the proxy's screen once it has settled (empty when it
  // kept changing); the area it covers goes to fArea.
  std::string SettledProxyScreen(krel_test::RecordingProxy& proxy) {
    Display* d = XOpenDisplay(proxy.real().display().c_str());
    EXPECT_NE(d, nullptr);
    if (!d) return "";
    fArea = krel_test::ProxyScreenOnRealServer(d);
    std::string pixels = krel_test::SettledPicture(
        [&] { return Pixels(d, DefaultRootWindow(d), fArea.x, fArea.y, fArea.width, fArea.height); }, 30000, 1000);
    XCloseDisplay(d);
    return pixels;
  }

  // Replays rec from its begin, in real time, to its end, which must show pixels; an
  // ordinary recording replays without a word.
  void ExpectTheReplayToEndOn(const std::string& rec, const std::string& pixels) {
    KvL3SetGlobalCallback(KvL3FrameType_StartOfCompressedData, KvPlayCtrl_StartOfCompressedDataCallback, nullptr,
                          &fErr);
    gHost.messages.clear();
    Load(rec);
    ASSERT_TRUE(KvPlayCtrl_Active());
    KvPlayCtrl_Resume(&fErr);
    ExpectNoError();
    ASSERT_TRUE(RunUntil(nullptr, 60)) << "the replay did not finish";
    EXPECT_TRUE(Replayed() == pixels) << "at the end";
    for (const auto& m : gHost.messages) ADD_FAILURE() << m.text;
    KvPlayCtrl_Abort(&fErr);
    ExpectNoError();
  }

  krel_test::RealArea fArea;
  std::string fRealPixels;
};

// Two proxies each number their fonts from the same start, so the second one's glyph
// files would take the names of the first one's. A second recording into a directory
// that holds a recording is refused and leaves it alone: the first session, replayed
// after the second proxy went, still shows its text in its own font.
TEST_F(Session, ASecondRecordingIntoTheSameDirectoryLeavesTheFirstSessionsTextIntact) {
  if (access(krel_test::ProxyBinary().c_str(), X_OK) != 0) GTEST_SKIP() << "this build has no krel-proxy";
  std::string rec = Record([](const std::string& display, const std::string&, const std::function<void()>& capture) {
    krel_test::BackgroundProgram xterm({"xterm", "-fn", "fixed", "-geometry", "60x10+10+10", "-e", "sh", "-c",
                                        "echo The quick brown fox jumps over the lazy dog; exec sleep 100"},
                                       display);
    {
      // The picture must not settle before the terminal is there.
      krel_test::XConn c(display);
      ASSERT_TRUE(c.dpy);
      ASSERT_TRUE(krel_test::WaitFor([&] { return playdata_test::ViewableTopLevels(c.dpy) > 0; }, 30000));
    }
    capture();
  });
  std::string first_pixels = fRealPixels;
  krel_test::RealArea area = fArea;
  ASSERT_FALSE(first_pixels.empty());
  std::vector<std::string> first_files = krel_test::ListDir(rec);
  ASSERT_FALSE(krel_test::WithPrefix(first_files, "gly.").empty()) << ::testing::PrintToString(first_files);
  {
    krel_test::Xvfb real("800x600x24");
    krel_test::Proxy second({"-display", real.display(), "-autostart", rec}, fTmp / "proxy-err");
    int status = second.Wait(30000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status << second.errors();
    EXPECT_NE(second.errors().find("already holds a recording"), std::string::npos) << second.errors();
  }
  EXPECT_EQ(krel_test::ListDir(rec), first_files);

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

std::vector<std::pair<Time, size_t>> gCaptured;
std::function<std::string()> gReplayed;

// A jump starts from the key file before its target and replays the rest invisibly; it
// must end on the very picture that playing the recording up to the target shows. A
// terminal prints blocks of lines with pauses between them; uncompressed, the motion
// files grow fast enough for a key file every few seconds, so that the targets near the
// start, in the middle and after the last key file start from different key files. Each
// target is an instant at which the played picture holds still, so that the comparison
// does not hang on the frame at which a jump stops.
TEST_F(Session, AJumpShowsThePictureThatPlayingToItsTargetShows) {
  if (access(krel_test::ProxyBinary().c_str(), X_OK) != 0) GTEST_SKIP() << "this build has no krel-proxy";
  // A sanitized proxy takes minutes for the output that makes the key files.
  if (!kTimingMeasurable) GTEST_SKIP() << "the terminal's output is too slow through this build's proxy";
  const std::string finished = fTmp / "finished";
  std::string rec = Record(
      [&](const std::string& display, const std::string&, const std::function<void()>& capture) {
        krel_test::BackgroundProgram term(
            {"xterm", "-fn", "fixed", "-geometry", "80x24+10+10", "-e", "sh", "-c",
             "for i in 1 2 3 4 5; do seq $((i * 1000000)) $((i * 1000000 + 10000)); sleep 1.5; done; touch " + finished +
                 "; exec sleep 100"},
            display);
        EXPECT_TRUE(krel_test::WaitFor([&] { return access(finished.c_str(), F_OK) == 0; }, 60000));
        capture();
      },
      "rec", "krel*compressMethod: none\n");
  ASSERT_FALSE(fRealPixels.empty());
  std::vector<std::string> keys = krel_test::WithPrefix(krel_test::ListDir(rec), "key.");
  ASSERT_GE(keys.size(), 3u) << ::testing::PrintToString(keys);
  auto keyTime = [](const std::string& name) {
    unsigned long sec = 0, usec = 0;
    sscanf(name.c_str(), "key.%lu.%lu.scrib", &sec, &usec);
    return Time(int64_t(sec), int64_t(usec));
  };

  // Playing: frame capture hands over the picture at every instant.
  gCaptured.clear();
  gReplayed = [this] { return Replayed(); };
  Time begin, end;
  KvPlayCtrl_Load(rec.c_str(), Time(), Time(), &begin, &end, false, &fErr);
  ExpectNoError();
  ASSERT_TRUE(KvPlayCtrl_Active());
  KvPlayCtrl_FrameCaptureMode(
      10, 0, 0, 0, 0, nullptr,
      [](uint64_t, uint64_t, Time t, void*, KvError*) {
        gCaptured.push_back({t, std::hash<std::string>()(gReplayed())});
      },
      nullptr, nullptr, nullptr, nullptr, nullptr, &fErr);
  KvPlayCtrl_Resume(&fErr);
  ASSERT_TRUE(RunUntil(nullptr, 60));
  ExpectNoError();
  KvPlayCtrl_Abort(&fErr);
  ASSERT_GT(gCaptured.size(), 30u);

  // The still instants (the same picture just before and after): the first, the first
  // after the middle, and the last, which lies after the last key file.
  std::vector<Time> keyTimes;
  for (const std::string& k : keys) keyTimes.push_back(keyTime(k));
  const Time middle = begin + TimeDiff::SecsDouble((end - begin).AsSecsDouble() / 2);
  std::vector<size_t> still;
  for (size_t i = 1; i + 1 < gCaptured.size(); ++i)
    if (gCaptured[i - 1].second == gCaptured[i].second && gCaptured[i + 1].second == gCaptured[i].second &&
        gCaptured[i].second != gCaptured.front().second)
      still.push_back(i);
  ASSERT_GE(still.size(), 3u);
  size_t inMiddle = still.back();
  for (size_t i : still)
    if (gCaptured[i].first > middle) {
      inMiddle = i;
      break;
    }
  struct Target {
    const char* name;
    size_t index;
  } targets[] = {{"near the start", still.front()}, {"in the middle", inMiddle}, {"at the end", still.back()}};
  // The file set a jump to t starts from: the last key file before t.
  auto fileSet = [&](Time t) {
    return std::count_if(keyTimes.begin(), keyTimes.end(), [&](Time k) { return k < t; });
  };
  EXPECT_LT(fileSet(gCaptured[targets[0].index].first), fileSet(gCaptured[targets[1].index].first));
  EXPECT_LT(fileSet(gCaptured[targets[1].index].first), fileSet(gCaptured[targets[2].index].first));
  EXPECT_EQ(fileSet(gCaptured[targets[2].index].first), long(keys.size()));

  Load(rec);
  for (const Target& target : targets) {
    SCOPED_TRACE(target.name);
    const Time t = gCaptured[target.index].first;
    EXPECT_EQ(std::hash<std::string>()(JumpAndLook(t)), gCaptured[target.index].second) << t;
    EXPECT_EQ(KvPlayState.mode, KvPlayMode_Playing);
  }
  // Back from the end to the start as well.
  EXPECT_EQ(std::hash<std::string>()(JumpAndLook(gCaptured[targets[0].index].first)),
            gCaptured[targets[0].index].second);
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

// Programs that shape their windows, open before the recording starts, replay as the
// real server showed them: at the end and after jumps, which start from the key files.
// The recording is started through the control extension, as the GUI starts it, with
// the proxy's screen in a window of its own and inside a window of another program
// (-parent, the GUI's record area), with and without a window manager that shapes the
// frames of shaped windows. The key files describe each shape that was set and no
// other: a window without a clip shape has none in the replay either.
TEST_F(Session, ShapedWindowsOpenAtTheStartReplayAsShownAlsoInAParentWindow) {
  if (access(krel_test::ProxyBinary().c_str(), X_OK) != 0) GTEST_SKIP() << "this build has no krel-proxy";
  KvL3SetGlobalCallback(KvL3FrameType_StartOfCompressedData, KvPlayCtrl_StartOfCompressedDataCallback, nullptr,
                        &fErr);
  ExpectNoError();
  const bool have_wm = access("/usr/bin/openbox", X_OK) == 0;
  struct Case {
    const char* name;
    bool embedded, wm;
  } cases[] = {{"standalone", false, false},
               {"embedded", true, false},
               {"standalone-openbox", false, true},
               {"embedded-openbox", true, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.wm && !have_wm) {
      ADD_FAILURE() << "openbox is not installed (scripts/install-deps.sh installs it)";
      continue;
    }
    const bool embedded = k.embedded;
    std::string rec = fTmp / k.name;
    krel_test::Xvfb real("800x600x24");
    // Small files: the recording gets several key files, and jumps start from later ones.
    krel_test::WriteFile(fTmp / "resources",
                         "krel*rec.doSoundRecording: False\nkrel*compressMethod: none\n"
                         "krel*rec.motionKeyRatio: 0.00001\n");
    ASSERT_EQ(krel_test::Run({"xrdb", "-display", real.display(), "-merge", fTmp / "resources"}), 0);
    krel_test::XConn host(real.display());
    ASSERT_TRUE(host.dpy);
    std::vector<std::string> args = {"-display", real.display()};
    Window area = 0;
    if (embedded) {
      area = XCreateSimpleWindow(host.dpy, DefaultRootWindow(host.dpy), 20, 30, 640, 480, 0, 0, 0xffffff);
      XMapWindow(host.dpy, area);
      XSync(host.dpy, False);
      args.insert(args.end(), {"-parent", std::to_string(area), "-geometry", "640x480+0+0", "-noreset"});
    }
    krel_test::Proxy proxy(args, fTmp / "proxy-err");
    ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
    std::unique_ptr<krel_test::BackgroundProgram> wm;
    if (k.wm) {
      // Its own empty configuration, not the machine user's.
      wm = std::make_unique<krel_test::BackgroundProgram>(std::vector<std::string>{"openbox"}, proxy.display(),
                                                          std::vector<std::string>{"HOME=" + fTmp.path()});
      krel_test::XConn c(proxy.display());
      ASSERT_TRUE(c.dpy);
      Atom manager = XInternAtom(c.dpy, "WM_S0", False);
      ASSERT_TRUE(krel_test::WaitFor([&] { return XGetSelectionOwner(c.dpy, manager) != None; }, 30000));
    }
    krel_test::BackgroundProgram eyes({"xeyes", "-geometry", "150x100+20+20"}, proxy.display());
    krel_test::BackgroundProgram logo({"xlogo", "-shape", "-fg", "red", "-geometry", "120x120+200+40"},
                                      proxy.display());
    krel_test::BackgroundProgram term({"xterm", "-geometry", "60x10+20+250", "-e", "sh", "-c",
                                       "seq 1 3000; exec sleep 100"},
                                      proxy.display());
    {
      krel_test::XConn c(proxy.display());
      ASSERT_TRUE(c.dpy);
      ASSERT_TRUE(krel_test::WaitFor([&] { return ViewableTopLevelsAmidChanges(c.dpy) >= 3; }, 30000));
    }
    krel_test::RealArea shown = embedded ? krel_test::RealArea{20, 30, 640, 480}
                                         : krel_test::ProxyScreenOnRealServer(host.dpy);
    ASSERT_GT(shown.width, 100u);
    auto grabShown = [&] { return Pixels(host.dpy, DefaultRootWindow(host.dpy), shown.x, shown.y, shown.width, shown.height); };
    ASSERT_FALSE(krel_test::SettledPicture(grabShown, 30000, 1000).empty());

    krel_test::ControlClient control(proxy.display());
    ASSERT_TRUE(control.ok());
    uint32_t session = control.StartRecording(rec);
    ASSERT_NE(session, 0u) << proxy.errors();
    // Drawing while it records: the files switch, and later key files describe the shapes.
    krel_test::BackgroundProgram scroll({"xterm", "-geometry", "40x8+380+300", "-e", "sh", "-c",
                                         "seq 1 5000; exec sleep 100"},
                                        proxy.display());
    ASSERT_FALSE(krel_test::SettledPicture(grabShown, 30000, 1000).empty()) << "the scrolling never ended";
    // No more file switches; then a window over the eyes and gone again: they are drawn
    // anew after the last key file, whose screen picture no longer hides a wrong clip.
    XScribCtrl_SetMotionKeyRatio(control.dpy(), session, 1e6f);
    XSync(control.dpy(), False);
    {
      krel_test::XConn c(proxy.display());
      ASSERT_TRUE(c.dpy);
      int open = ViewableTopLevelsAmidChanges(c.dpy);
      auto cover = std::make_unique<krel_test::BackgroundProgram>(
          std::vector<std::string>{"xlogo", "-geometry", "100x60+40+40"}, proxy.display());
      ASSERT_TRUE(krel_test::WaitFor([&] { return ViewableTopLevelsAmidChanges(c.dpy) > open; }, 30000));
      cover.reset();
      ASSERT_TRUE(krel_test::WaitFor([&] { return ViewableTopLevelsAmidChanges(c.dpy) == open; }, 30000));
    }
    fRealPixels = krel_test::SettledPicture(grabShown, 30000, 1000);
    ASSERT_FALSE(fRealPixels.empty()) << "the picture never settled";
    fArea = {0, 0, shown.width, shown.height};
    XScribCtrl_FinishRecording(control.dpy(), session);
    ASSERT_TRUE(control.Notify(ScribCtrl_RecordingFinished, nullptr, 30000));

    std::vector<std::string> keys = krel_test::WithPrefix(krel_test::ListDir(rec), "key.");
    EXPECT_GE(keys.size(), 2u) << ::testing::PrintToString(krel_test::ListDir(rec));
    for (const auto& k : keys) {
      std::string dump = krel_test::Dump(rec + "/" + k);
      EXPECT_NE(dump.find("dest_kind=0"), std::string::npos) << k << ": the bounding shapes are there";
      EXPECT_EQ(dump.find("dest_kind=1"), std::string::npos) << k << ": no clip shape was set";
    }

    Time begin, end;
    KvPlayCtrl_Load(rec.c_str(), Time(), Time(), &begin, &end, false, &fErr);
    ExpectNoError();
    ASSERT_TRUE(KvPlayCtrl_Active());
    EXPECT_TRUE(JumpAndLook(end) == fRealPixels) << "at the end";
    Window screen = kestrel::KvPlayXID_GetXID(kestrel::KvPlayXID_GetScreenWindowOfScreenNum(0, &fErr), &fErr);
    XWindowAttributes a = {};
    ASSERT_TRUE(XGetWindowAttributes(sDisplay, screen, &a));
    EXPECT_EQ(a.map_state, IsViewable) << "the screen window shows as the live one did";
    JumpAndLook(begin + TimeDiff::SecsDouble((end - begin).AsSecsDouble() / 2));
    EXPECT_TRUE(JumpAndLook(end) == fRealPixels) << "from the middle back to the end";
    JumpAndLook(begin);
    EXPECT_TRUE(JumpAndLook(end) == fRealPixels) << "from the start to the end";
    KvPlayCtrl_Abort(&fErr);
    ExpectNoError();
  }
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
    // The compressor is its starter, which runs gzip on one part after another: both
    // stand, and the part's gzip goes with the test.
    const pid_t starter = krel_test::ParentOf(gzip[0]);
    ASSERT_GT(starter, 1);
    kill(starter, SIGSTOP);
    kill(gzip[0], SIGSTOP);
    struct KillAtEnd {
      pid_t pid;
      ~KillAtEnd() { kill(pid, SIGKILL); }
    } part{gzip[0]};
    krel_test::BackgroundProgram term(
        {"xterm", "-geometry", "80x24+10+10", "-e", "sh", "-c", "seq 1 5000; echo drawn while it stood; exec sleep 100"},
        proxy.display());
    // Given up as stalled once nothing went to it for a while; the recording then ends.
    ASSERT_TRUE(krel_test::WaitFor(
        [&] { return proxy.proxy().errors().find("kept uncompressed in") != std::string::npos; }, 60000))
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
  for (bool switch_dir : {false, true}) {
    SCOPED_TRACE(switch_dir ? "with a directory switch after the step" : "in one directory");
    krel_test::TempDir tmp;
    const std::string rec = tmp / "rec", next = tmp / "next", clock = tmp / "clock", stepped = tmp / "stepped";
    const std::vector<std::string> env = SteppableWallClock(clock);
    if (env.empty()) GTEST_SKIP() << "faketime is not installed";
    auto mots = [](const std::string& dir) {
      return krel_test::WithPrefix(krel_test::ListDir(dir), "mot.").size();
    };
    std::string real_pixels;
    {
      krel_test::RecordingProxy proxy(
          tmp, "krel*rec.enableMaxMotfileTimespan: True\nkrel*rec.maxMotfileTimespanMsec: 300\n", {}, env);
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
      real_pixels = SettledProxyScreen(proxy);
      ASSERT_FALSE(real_pixels.empty()) << "the picture never settled";
      XScribCtrl_FinishRecording(control.dpy(), session);
      ASSERT_TRUE(control.Notify(ScribCtrl_RecordingFinished)) << proxy.proxy().errors();
    }
    ExpectTheReplayToEndOn(rec, real_pixels);
  }
}

// The sound recorder is a program of its own that the proxy execs for each recording;
// it stamps the sound with the proxy's recorder clock. When the wall clock of both
// steps back an hour, the sound control files and their sync entries stay inside the
// recording, in order, up to its end, and the replay runs to what the real server
// showed without a word.
TEST_F(Session, AWallClockStepBackLeavesTheSoundInStepWithThePicture) {
  if (access(krel_test::ProxyBinary().c_str(), X_OK) != 0) GTEST_SKIP() << "this build has no krel-proxy";
  if (access((krel_test::KrelDir() + "/auxbin/KSSoundRec").c_str(), X_OK) != 0)
    GTEST_SKIP() << "this build has no sound recorder";
  krel_test::TempDir tmp;
  const std::string rec = tmp / "rec", clock = tmp / "clock", stepped = tmp / "stepped";
  std::vector<std::string> env = SteppableWallClock(clock);
  if (env.empty()) GTEST_SKIP() << "faketime is not installed";
  krel_test::PulseDaemon pulse;
  for (const std::string& e : pulse.Env()) env.push_back(e);
  auto mots = [&] { return krel_test::WithPrefix(krel_test::ListDir(rec), "mot.").size(); };
  std::string real_pixels;
  {
    krel_test::RecordingProxy proxy(tmp,
                                    "krel*rec.doSoundRecording: True\nkrel*rec.soundApiName: pulse\n"
                                    "krel*rec.enableMaxMotfileTimespan: True\nkrel*rec.maxMotfileTimespanMsec: 300\n",
                                    {}, env);
    ASSERT_FALSE(proxy.display().empty()) << proxy.proxy().errors();
    krel_test::ControlClient control(proxy.display());
    ASSERT_TRUE(control.ok());
    XScribCtrl_SelectInput(control.dpy(), ScribCtrl_NotifyMask);
    uint32_t session = XScribCtrl_CreateRecordingSession(control.dpy(), 0);
    ASSERT_NE(session, 0u);
    XScribCtrl_StartRecording(control.dpy(), session, rec.c_str(), 0, 0, 0, /*sound*/ 1, 0, 0);
    ASSERT_TRUE(control.Notify(ScribCtrl_RecordingStarted)) << proxy.proxy().errors();
    // Under its working name while it is written.
    auto sound = [&] {
      std::vector<std::string> names = krel_test::ListDir(rec);
      return !krel_test::WithPrefix(names, "_sdc.").empty() || !krel_test::WithPrefix(names, "sdc.").empty();
    };
    ASSERT_TRUE(krel_test::WaitFor(sound, 20000)) << "no sound recorded\n" << proxy.proxy().errors();
    krel_test::BackgroundProgram term({"xterm", "-geometry", "80x24+10+10", "-e", "sh", "-c",
                                       "seq 1 30; while [ ! -e " + stepped +
                                           " ]; do sleep 0.05; done; seq 100 140; exec sleep 100"},
                                      proxy.display());
    ASSERT_TRUE(krel_test::WaitFor([&] { return mots() >= 4; }, 20000));
    krel_test::WriteFile(clock, "-3600\n");
    size_t before = mots();
    krel_test::WriteFile(stepped, "");
    // Seconds of sound after the step.
    EXPECT_TRUE(krel_test::WaitFor([&] { return mots() >= before + 8; }, 20000))
        << "the motion files stopped switching after the step";
    real_pixels = SettledProxyScreen(proxy);
    ASSERT_FALSE(real_pixels.empty()) << "the picture never settled";
    XScribCtrl_FinishRecording(control.dpy(), session);
    ASSERT_TRUE(control.Notify(ScribCtrl_RecordingFinished, nullptr, 30000)) << proxy.proxy().errors();
  }
  EXPECT_EQ(krel_test::RecordedTimesOutOfStep(rec, true), "") << ::testing::PrintToString(krel_test::ListDir(rec));

  // The replay plays the sound on the same daemon's null sink.
  std::vector<std::unique_ptr<krel_test::ScopedEnv>> player_env;
  for (const std::string& e : pulse.Env())
    player_env.emplace_back(
        new krel_test::ScopedEnv(e.substr(0, e.find('=')).c_str(), e.substr(e.find('=') + 1).c_str()));
  KvPlayCtrl_SetSoundApiByName("pulse", &fErr);
  KvPlayCtrl_SetSoundDeviceName("knull", &fErr);
  ExpectNoError();
  ExpectTheReplayToEndOn(rec, real_pixels);
}

// A font loaded before a switch to another directory draws glyphs there that it never
// drew before; the recorder writes them into the new directory's glyph files. A replay
// from the begin goes on into that directory and draws them from its files: a space
// drawn with the reverse colours (a terminal's block cursor), first drawn after the
// switch, shows as the real server showed it.
TEST_F(Session, GlyphsFirstDrawnAfterADirectorySwitchReplay) {
  if (access(krel_test::ProxyBinary().c_str(), X_OK) != 0) GTEST_SKIP() << "this build has no krel-proxy";
  krel_test::TempDir tmp;
  const std::string rec = tmp / "rec", next = tmp / "next";
  auto mots = [](const std::string& dir) { return krel_test::WithPrefix(krel_test::ListDir(dir), "mot.").size(); };
  std::string real_pixels;
  {
    krel_test::RecordingProxy proxy(
        tmp, "krel*rec.enableMaxMotfileTimespan: True\nkrel*rec.maxMotfileTimespanMsec: 300\n", {});
    ASSERT_FALSE(proxy.display().empty()) << proxy.proxy().errors();
    krel_test::ControlClient control(proxy.display());
    ASSERT_TRUE(control.ok());
    uint32_t session = control.StartRecording(rec);
    ASSERT_NE(session, 0u) << proxy.proxy().errors();
    // Goes before the proxy does.
    krel_test::XConn c(proxy.display());
    ASSERT_TRUE(c.dpy);
    XFontStruct* font = XLoadQueryFont(c.dpy, "fixed");
    ASSERT_TRUE(font);
    const unsigned long black = BlackPixel(c.dpy, 0), white = WhitePixel(c.dpy, 0);
    Window w = XCreateSimpleWindow(c.dpy, DefaultRootWindow(c.dpy), 20, 20, 200, 60, 0, black, white);
    XMapWindow(c.dpy, w);
    XGCValues v;
    v.font = font->fid;
    v.foreground = black;
    v.background = white;
    GC text = XCreateGC(c.dpy, w, GCFont | GCForeground | GCBackground, &v);
    v.foreground = white;
    v.background = black;
    GC cursor = XCreateGC(c.dpy, w, GCFont | GCForeground | GCBackground, &v);
    XSync(c.dpy, False);
    ASSERT_TRUE(krel_test::WaitFor([&] {
      XDrawImageString(c.dpy, w, text, 10, 20, "0123", 4);
      XSync(c.dpy, False);
      return mots(rec) >= 2;
    }, 20000));
    XScribCtrl_SwitchRecordingDir(control.dpy(), session, next.c_str(), 0);
    ASSERT_TRUE(krel_test::WaitFor([&] { return mots(next) >= 1; }, 10000)) << "no switch to " << next;
    XDrawImageString(c.dpy, w, text, 10, 40, "45", 2);
    XDrawImageString(c.dpy, w, cursor, 22, 40, " ", 1);
    XSync(c.dpy, False);
    const size_t before = mots(next);
    ASSERT_TRUE(krel_test::WaitFor([&] { return mots(next) >= before + 2; }, 10000));
    real_pixels = SettledProxyScreen(proxy);
    ASSERT_FALSE(real_pixels.empty()) << "the picture never settled";
    XScribCtrl_FinishRecording(control.dpy(), session);
    ASSERT_TRUE(control.Notify(ScribCtrl_RecordingFinished)) << proxy.proxy().errors();
    XFreeGC(c.dpy, text);
    XFreeGC(c.dpy, cursor);
    XFreeFont(c.dpy, font);
  }
  ExpectTheReplayToEndOn(rec, real_pixels);
}

}  // namespace
}  // namespace engine_test
