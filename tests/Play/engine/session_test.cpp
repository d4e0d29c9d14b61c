// A real session recorded by krel-proxy and replayed: xlogo, xeyes, xclock and an xterm
// scrolling `seq 1 500` run for 20 s through the proxy on a real Xvfb; the replay of the
// recording on the test's own Xvfb shows at its end exactly what the real server showed,
// also after a jump to the middle and back. This is the whole path a user relies on:
// what the proxy writes (glyph files, key file, compressed motion file) is what the
// player reads.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>

#include "Play/engine/EngineTestSupport.h"
#include "Rec/control/RecordingFixture.h"
#include "Rec/proxy/Depth32Scene.h"
#include "Rec/proxy/ProxyFixture.h"
#include "Rec/proxy/ShmScene.h"
#include "Rec/proxy/XTestClient.h"
#include "Play/xobjects/KvPlayScreens.h"
#include "recfile/KvL1.h"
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

// Resources that make the motion file switch after every 300 ms of drawing.
const std::string kMotFilesOften = "krel*rec.enableMaxMotfileTimespan: True\nkrel*rec.maxMotfileTimespanMsec: 300\n";
// And a key file with each switch.
const std::string kKeyFilesOften = "krel*compressMethod: none\nkrel*rec.motionKeyRatio: 0.00001\n" + kMotFilesOften;

size_t MotFiles(const std::string& dir) { return krel_test::WithPrefix(krel_test::ListDir(dir), "mot.").size(); }

// The scene of most recordings here: the test's clients recorded through a proxy on a
// real Xvfb, started and finished through the control extension as the GUI does, with
// a motion file after every 300 ms of drawing. resources come before that rule; env
// goes to the proxy and its children.
class ControlledRecording {
 public:
  ControlledRecording(const krel_test::TempDir& tmp, const std::string& resources = "",
                      const std::vector<std::string>& env = {})
      : fProxy(tmp, resources + kMotFilesOften, {}, env) {}

  // The proxy answers, and a control client is connected to it.
  void Connect() {
    ASSERT_FALSE(fProxy.display().empty()) << fProxy.proxy().errors();
    fControl = std::make_unique<krel_test::ControlClient>(fProxy.display());
    ASSERT_TRUE(fControl->ok());
  }
  // Connects, then starts a recording (without sound) into rec.
  void Start(const std::string& rec) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    fSession = fControl->StartRecording(rec);
    ASSERT_NE(fSession, 0u) << fProxy.proxy().errors();
  }
  // Asks the recording to finish; whether it told of its end within ms.
  [[nodiscard]] bool Finish(int ms = 15000) {
    XScribCtrl_FinishRecording(fControl->dpy(), fSession);
    return fControl->Notify(ScribCtrl_RecordingFinished, nullptr, ms);
  }

  krel_test::RecordingProxy& proxy() { return fProxy; }
  const std::string& display() const { return fProxy.display(); }
  std::string errors() { return fProxy.proxy().errors(); }
  Display* control() { return fControl->dpy(); }
  krel_test::ControlClient& controlClient() { return *fControl; }
  // A session started elsewhere than in Start (one with sound).
  uint32_t& session() { return fSession; }

 private:
  krel_test::RecordingProxy fProxy;
  std::unique_ptr<krel_test::ControlClient> fControl;
  uint32_t fSession = 0;
};

// Draws changing pictures into a small window of its own until the recording in rec
// has one key file more, then takes the window away: what the client showed before is
// described by that key file.
void DrawUntilAKeyFileComes(Display* d, const std::string& rec) {
  auto keys = [&] { return krel_test::WithPrefix(krel_test::ListDir(rec), "key.").size(); };
  XSync(d, False);
  const size_t before = keys();
  Window pump = XCreateSimpleWindow(d, DefaultRootWindow(d), 700, 500, 64, 64, 0, 0, 0);
  XMapWindow(d, pump);
  GC gc = XCreateGC(d, pump, 0, nullptr);
  XImage* image = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), DefaultDepth(d, DefaultScreen(d)), ZPixmap, 0,
                               nullptr, 64, 64, 32, 0);
  image->data = static_cast<char*>(malloc(size_t(image->bytes_per_line) * 64));
  unsigned seed = 1;
  EXPECT_TRUE(krel_test::WaitFor(
      [&] {
        for (int i = 0; i < image->bytes_per_line * 64; ++i) image->data[i] = char(rand_r(&seed));
        XPutImage(d, pump, gc, image, 0, 0, 0, 0, 64, 64);
        XSync(d, False);
        return keys() > before;
      },
      20000))
      << "no key file came";
  XDestroyImage(image);
  XFreeGC(d, gc);
  XDestroyWindow(d, pump);
  XSync(d, False);
}

class Session : public EngineTest {
 protected:
  // Fails with every X error and player message the host has seen since the last
  // call (when: at which point of the replay), and forgets them.
  static void ReportHostErrors(const char* when) {
    XSync(sDisplay, False);
    for (const auto& e : gHost.x_errors) ADD_FAILURE() << when << ": X error " << e;
    for (const auto& m : gHost.messages) ADD_FAILURE() << when << ": " << m.text;
    gHost.x_errors.clear();
    gHost.messages.clear();
  }

  static void SetUpTestSuite() { StartServer("1024x768x24"); }

  // Records through a proxy on a real Xvfb into fTmp/<name>: draw(proxy display, real
  // display, capture) runs the clients and calls capture() once they show what the replay
  // must show; capture takes the real server's picture of the proxy's screen once it has
  // settled, and the recording ends while the clients still show it. Answers the
  // recording's directory.
  std::string Record(
      const std::function<void(const std::string&, const std::string&, const std::function<void()>&)>& draw,
      const std::string& name = "rec", const std::string& resources = "",
      const std::vector<std::string>& real_args = {}) {
    // The proxy compresses its files: the host turns the decompressor on, as players do.
    KvL3SetGlobalCallback(KvL3FrameType_StartOfCompressedData, KvPlayCtrl_StartOfCompressedDataCallback, nullptr,
                          &fErr);
    ExpectNoError();
    std::string rec = fTmp / name;
    krel_test::Xvfb real("800x600x24", real_args);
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

  // Replays rec from its begin, in real time, to its end, then after a jump to each of
  // the key files (names as ListDir gives them; rec's own when empty) and back to the
  // end: every X error and player message fails the test. When pixels is not empty, the
  // end shows it both times.
  void ExpectTheReplayFromTheStartAndEveryKeyFileWithoutAWord(const std::string& rec, const std::string& pixels,
                                                             std::vector<std::string> keys = {}) {
    if (keys.empty()) keys = krel_test::WithPrefix(krel_test::ListDir(rec), "key.");
    gHost.x_errors.clear();
    gHost.messages.clear();
    Time begin, end;
    KvPlayCtrl_Load(rec.c_str(), Time(), Time(), &begin, &end, false, &fErr);
    ExpectNoError();
    ASSERT_TRUE(KvPlayCtrl_Active());
    KvPlayCtrl_Resume(&fErr);
    ExpectNoError();
    EXPECT_TRUE(RunUntil(nullptr, 180)) << "the replay did not finish";
    if (!pixels.empty()) {
      EXPECT_TRUE(Replayed() == pixels) << "played to the end";
    }
    ReportHostErrors("played from the start");
    Load(rec);
    for (const auto& k : keys) {
      unsigned long sec = 0, usec = 0;
      sscanf(k.c_str(), "key.%lu.%lu.scrib", &sec, &usec);
      KvPlayCtrl_JumpToTime(Time(int64_t(sec), int64_t(usec)) + TimeDiff::SecsDouble(0.5), &fErr);
      ExpectNoError();
      ReportHostErrors(k.c_str());
    }
    if (!pixels.empty()) {
      EXPECT_TRUE(JumpAndLook(end) == pixels) << "after the jumps, at the end";
    }
    ReportHostErrors("at the end");
    KvPlayCtrl_Abort(&fErr);
  }

  // Records what scene(client display, recording directory) draws through a proxy on a
  // real Xvfb (real_args: more of its arguments) with a key file every few hundred
  // milliseconds, and replays it from the start and from every key file: it shows what
  // the real server showed, without an X error or a message. A scene answers false when
  // the proxy lacks what it needs; the test is then skipped with the reason missing.
  void ExpectTheSceneToReplayAsShown(const std::function<bool(Display*, const std::string&)>& scene,
                                     const char* missing, const std::vector<std::string>& real_args = {}) {
    const std::string rec = fTmp / "rec";
    bool drawn = false;
    Record(
        [&](const std::string& display, const std::string&, const std::function<void()>& capture) {
          // Its windows stay when it goes, before the proxy does.
          krel_test::XConn c(display);
          ASSERT_TRUE(c.dpy);
          XSetCloseDownMode(c.dpy, RetainPermanent);
          if (!(drawn = scene(c.dpy, rec))) return;
          c.Close();
          capture();
        },
        "rec", kKeyFilesOften, real_args);
    if (!drawn) GTEST_SKIP() << missing;
    ASSERT_FALSE(fRealPixels.empty());
    ExpectTheReplayFromTheStartAndEveryKeyFileWithoutAWord(rec, fRealPixels);
  }

  // Loads rec and plays it in frame-capture mode at fps frames per second to its end
  // (within `seconds`): the time and a hash of the replayed picture of every frame. The
  // replay stays loaded, on its last picture.
  std::vector<std::pair<Time, size_t>> PlayCapturing(const std::string& rec, double fps, int seconds,
                                                     Time* begin = nullptr, Time* end = nullptr);

  krel_test::RealArea fArea;
  std::string fRealPixels;
};


// Two proxies each number their fonts from the same start, so the second one's glyph
// files would take the names of the first one's. A second recording into a directory
// that holds a recording is refused and leaves it alone: the first session, replayed
// after the second proxy went, still shows its text in its own font.
TEST_F(Session, ASecondRecordingIntoTheSameDirectoryLeavesTheFirstSessionsTextIntact) {
  KREL_SKIP_WITHOUT_PROXY();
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
  KREL_SKIP_WITHOUT_PROXY();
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

std::vector<std::pair<Time, size_t>> Session::PlayCapturing(const std::string& rec, double fps, int seconds,
                                                            Time* begin, Time* end) {
  gCaptured.clear();
  gReplayed = [this] { return Replayed(); };
  Time first, last;
  KvPlayCtrl_Load(rec.c_str(), Time(), Time(), &first, &last, false, &fErr);
  if (begin) *begin = first;
  if (end) *end = last;
  ExpectNoError();
  EXPECT_TRUE(KvPlayCtrl_Active());
  if (!KvPlayCtrl_Active()) return {};
  KvPlayCtrl_FrameCaptureMode(
      fps, 0, 0, 0, 0, nullptr,
      [](uint64_t, uint64_t, Time t, void*, KvError*) {
        gCaptured.push_back({t, std::hash<std::string>()(gReplayed())});
      },
      nullptr, nullptr, nullptr, nullptr, nullptr, &fErr);
  KvPlayCtrl_Resume(&fErr);
  EXPECT_TRUE(RunUntil(nullptr, seconds)) << "the replay did not finish";
  ExpectNoError();
  return gCaptured;
}

// The player inflates gzip recordings in its own process; every frame of the replay is
// the one a gunzip child gives. An image-heavy client (full-window images, as browsers
// draw) and a terminal run through the proxy, which compresses its motion and key files;
// the replay in frame-capture mode hands over the picture at each instant, once through
// each decompressor, and both end on what the real server showed.
TEST_F(Session, AnInflatedRecordingReplaysFrameForFrameAsThroughGunzip) {
  if (access(krel_test::ProxyBinary().c_str(), X_OK) != 0) GTEST_SKIP() << "this build has no krel-proxy";
  std::string rec = Record([](const std::string& display, const std::string&, const std::function<void()>& capture) {
    krel_test::BackgroundProgram term({"xterm", "-geometry", "60x10+10+330", "-e", "sh", "-c", "seq 1 3000; exec sleep 100"},
                                      display);
    // Its window stays when it goes, before the proxy does.
    krel_test::XConn c(display);
    ASSERT_TRUE(c.dpy);
    XSetCloseDownMode(c.dpy, RetainPermanent);
    constexpr int kW = 480, kH = 300;
    Window w = XCreateSimpleWindow(c.dpy, DefaultRootWindow(c.dpy), 10, 10, kW, kH, 0, 0, 0);
    XMapWindow(c.dpy, w);
    GC gc = XCreateGC(c.dpy, w, 0, nullptr);
    XImage* image = XCreateImage(c.dpy, DefaultVisual(c.dpy, DefaultScreen(c.dpy)), DefaultDepth(c.dpy, DefaultScreen(c.dpy)),
                                 ZPixmap, 0, nullptr, kW, kH, 32, 0);
    image->data = static_cast<char*>(malloc(size_t(image->bytes_per_line) * kH));
    // Bands that move a little each time, with some noise: a page scrolling.
    for (int step = 0; step < 120; ++step) {
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          XPutPixel(image, x, y, ((y + 3 * step) / 20) % 2 ? 0xf0f0f0 : (x * 131 + y * 7 + step) % 0xffffff);
      XPutImage(c.dpy, w, gc, image, 0, 0, 0, 0, kW, kH);
      XSync(c.dpy, False);
      usleep(20000);
    }
    XDestroyImage(image);
    XFreeGC(c.dpy, gc);
    c.Close();
    capture();
  });
  ASSERT_FALSE(fRealPixels.empty());
  ASSERT_FALSE(krel_test::WithPrefix(krel_test::ListDir(rec), "mot.").empty());

  auto play = [&](bool inProcess) {
    KvL1_InflateGzipInProcess(inProcess);
    auto frames = PlayCapturing(rec, 25, 120);
    EXPECT_TRUE(Replayed() == fRealPixels) << (inProcess ? "inflated" : "through gunzip") << ": at the end";
    KvPlayCtrl_Abort(&fErr);
    ExpectNoError();
    return frames;
  };
  const auto throughGunzip = play(false);
  const auto inflated = play(true);
  ASSERT_GT(throughGunzip.size(), 50u);
  ASSERT_EQ(inflated.size(), throughGunzip.size());
  size_t differing = 0;
  for (size_t i = 0; i < inflated.size(); ++i)
    differing += inflated[i] != throughGunzip[i];
  EXPECT_EQ(differing, 0u) << "frames that differ of " << inflated.size();
  // The frames really show the drawing: more than a few different pictures.
  std::set<size_t> pictures;
  for (const auto& f : inflated) pictures.insert(f.second);
  EXPECT_GT(pictures.size(), 20u);
}

// A jump starts from the key file before its target and replays the rest invisibly; it
// must end on the very picture that playing the recording up to the target shows. A
// terminal prints blocks of lines with pauses between them; uncompressed, the motion
// files grow fast enough for a key file every few seconds, so that the targets near the
// start, in the middle and after the last key file start from different key files. Each
// target is an instant at which the played picture holds still, so that the comparison
// does not hang on the frame at which a jump stops.
TEST_F(Session, AJumpShowsThePictureThatPlayingToItsTargetShows) {
  KREL_SKIP_WITHOUT_PROXY();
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
  Time begin, end;
  gCaptured = PlayCapturing(rec, 10, 60, &begin, &end);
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
  KREL_SKIP_WITHOUT_PROXY();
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
  KREL_SKIP_WITHOUT_PROXY();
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
    krel_test::XConn counter(proxy.display());
    ASSERT_TRUE(counter.dpy);
    const int before = ViewableTopLevelsAmidChanges(counter.dpy);
    krel_test::BackgroundProgram scroll({"xterm", "-geometry", "40x8+380+300", "-e", "sh", "-c",
                                         "seq 1 5000; exec sleep 100"},
                                        proxy.display());
    // A slow start can leave the picture calm before the terminal is even there.
    ASSERT_TRUE(krel_test::WaitFor([&] { return ViewableTopLevelsAmidChanges(counter.dpy) > before; }, 30000))
        << "the scrolling terminal never appeared";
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
  KREL_SKIP_WITHOUT_PROXY();

  std::string rec = fTmp / "rec";
  std::string real_pixels;
  krel_test::RealArea area;
  {
    // One mot file for the whole recording.
    krel_test::RecordingProxy proxy(fTmp,
                                    "krel*rec.enableMaxMotfileTimespan: False\n"
                                    "krel*rec.motionKeyRatio: 1000000\n",
                                    {"-autostart", rec}, {krel_test::kForkedCompressors});
    ASSERT_FALSE(proxy.display().empty()) << proxy.proxy().errors();
    std::vector<pid_t> starters = krel_test::MotWriters(proxy.proxy().pid(), true);
    ASSERT_EQ(starters.size(), 1u) << "the mot file's compressor";
    // The compressor is its starter, which deflates on threads of its own (a configured
    // gzip command would run as its children: they stand too, and go with the test).
    const pid_t starter = starters[0];
    ASSERT_GT(starter, 1);
    krel_test::SignalChildOf(krel_test::ParentOf(starter), starter, SIGSTOP);
    // The part's gzip may have ended and the starter gone on with the next one.
    std::vector<pid_t> parts = krel_test::ChildrenOf(starter);
    for (pid_t p : parts) krel_test::SignalChildOf(starter, p, SIGSTOP);
    struct KillAtEnd {
      pid_t starter;
      std::vector<pid_t> parts;
      ~KillAtEnd() {
        for (pid_t p : parts) krel_test::SignalChildOf(starter, p, SIGKILL);
      }
    } stopped{starter, parts};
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
  KREL_SKIP_WITHOUT_PROXY();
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
  // Black for about 2 s was the fault; a busy machine alone delays the drawing by a few
  // tenths of a second.
  EXPECT_LT((Time::Now_10msecFastThreadSafe() - appeared).AsSecsDouble(), 1.0) << "drawn late";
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
  KREL_SKIP_WITHOUT_PROXY();
  for (bool switch_dir : {false, true}) {
    SCOPED_TRACE(switch_dir ? "with a directory switch after the step" : "in one directory");
    krel_test::TempDir tmp;
    const std::string rec = tmp / "rec", next = tmp / "next", clock = tmp / "clock", stepped = tmp / "stepped";
    const std::vector<std::string> env = SteppableWallClock(clock);
    if (env.empty()) GTEST_SKIP() << "faketime is not installed";
    std::string real_pixels;
    {
      ControlledRecording r(tmp, "", env);
      ASSERT_NO_FATAL_FAILURE(r.Start(rec));
      krel_test::BackgroundProgram term({"xterm", "-geometry", "80x24+10+10", "-e", "sh", "-c",
                                         "seq 1 30; while [ ! -e " + stepped +
                                             " ]; do sleep 0.05; done; seq 100 140; exec sleep 100"},
                                        r.display());
      ASSERT_TRUE(krel_test::WaitFor([&] { return MotFiles(rec) >= 3; }, 20000));
      krel_test::WriteFile(clock, "-3600\n");
      std::string dir = rec;
      if (switch_dir) {
        XScribCtrl_SwitchRecordingDir(r.control(), r.session(), next.c_str(), 0);
        EXPECT_TRUE(krel_test::WaitFor([&] { return MotFiles(next) >= 1; }, 10000)) << "no switch to " << next;
        dir = next;
      }
      size_t before = MotFiles(dir);
      krel_test::WriteFile(stepped, "");
      EXPECT_TRUE(krel_test::WaitFor([&] { return MotFiles(dir) >= before + 3; }, 10000))
          << "the motion files stopped switching after the step";
      real_pixels = SettledProxyScreen(r.proxy());
      ASSERT_FALSE(real_pixels.empty()) << "the picture never settled";
      ASSERT_TRUE(r.Finish()) << r.errors();
    }
    ExpectTheReplayToEndOn(rec, real_pixels);
  }
}

// A program of the desktop session with a home of its own: no session bus, no
// accessibility bridge, no blinking cursor or animation, Qt through xcb.
std::unique_ptr<krel_test::BackgroundProgram> DesktopProgram(const std::vector<std::string>& argv,
                                                             const std::string& home, const std::string& display) {
  const std::string config = home + "/.config", runtime = home + "/run";
  std::filesystem::create_directories(config + "/gtk-3.0");
  std::filesystem::create_directories(runtime);
  chmod(runtime.c_str(), 0700);
  krel_test::WriteFile(config + "/gtk-3.0/settings.ini",
                       "[Settings]\ngtk-cursor-blink=false\ngtk-enable-animations=false\n");
  return std::make_unique<krel_test::BackgroundProgram>(
      argv, display,
      std::vector<std::string>{"HOME=" + home, "XDG_CONFIG_HOME=" + config, "XDG_DATA_HOME=" + home + "/.local",
                               "XDG_CACHE_HOME=" + home + "/.cache", "XDG_RUNTIME_DIR=" + runtime,
                               "DBUS_SESSION_BUS_ADDRESS=disabled:", "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory",
                               "GTK_OVERLAY_SCROLLING=0", "QT_QPA_PLATFORM=xcb", "LC_ALL=C.UTF-8"});
}

using krel_test::Xdotool;

// The viewable client window (under the window manager's frame) of a program's class,
// 0 while there is none.
Window WindowOfClass(const std::string& display, const std::string& wm_class) {
  std::string out;
  if (krel_test::RunXdotool({"search", "--onlyvisible", "--class", "^" + wm_class + "$"}, &out, nullptr,
                     {"DISPLAY=" + display}) != 0)
    return 0;
  return Window(strtoul(out.c_str(), nullptr, 10));
}

// A window manager of the desktop session, with whatever it started (a session bus),
// ended as a logout ends them.
class WindowManager {
 public:
  WindowManager(const std::vector<std::string>& argv, const std::string& home, const std::string& display)
      : fProgram(DesktopProgram(argv, home, display)) {}
  ~WindowManager() { krel_test::SignalTree(fProgram->pid(), SIGTERM); }

 private:
  std::unique_ptr<krel_test::BackgroundProgram> fProgram;
};

// A desktop session as a user has it, recorded through the control extension with a key
// file every few seconds and a switch to another directory in the middle: a window
// manager and real programs whose windows open, move, resize, scroll, open menus and
// close. Its replay, in real time from the start and after a jump to each key file, draws
// everything without an X error and without a message.
struct DesktopCase {
  const char* name;
  std::vector<std::string> wm;
};
const DesktopCase kDesktopCases[] = {
    {"openbox", {"openbox"}},
    // XFCE's: its settings come over a session bus of its own. Its compositor stays
    // off, as the proxy offers neither RENDER nor Composite.
    {"xfwm4", {"dbus-run-session", "--", "xfwm4", "--sm-client-disable"}}};

class DesktopSession : public Session, public ::testing::WithParamInterface<int> {};

TEST_P(DesktopSession, ReplaysWithoutAnXErrorOrAMessage) {
  KREL_SKIP_WITHOUT_PROXY();
  // Beside other tests, the programs start and draw through a sanitized proxy slower
  // than a user waits for them.
  if (!kTimingMeasurable) GTEST_SKIP() << "real programs are too slow through this build's proxy";
  for (const char* p : {"/usr/bin/openbox", "/usr/bin/xfwm4", "/usr/bin/dbus-run-session", "/usr/bin/xdotool",
                        "/usr/bin/mousepad", "/usr/bin/featherpad", "/usr/bin/gtk3-widget-factory"})
    ASSERT_EQ(access(p, X_OK), 0) << p << " is not installed (scripts/install-deps.sh installs it)";
  KvL3SetGlobalCallback(KvL3FrameType_StartOfCompressedData, KvPlayCtrl_StartOfCompressedDataCallback, nullptr,
                        &fErr);
  ExpectNoError();
  const DesktopCase& k = kDesktopCases[GetParam()];
  {
    const std::string dir = fTmp / k.name;
    const std::string rec = dir + "/rec", next = dir + "/next", home = dir + "/home";
    std::filesystem::create_directories(home);
    krel_test::WriteFile(home + "/text.txt", [] {
      std::string text;
      for (int i = 1; i <= 400; ++i) text += "line " + std::to_string(i) + " of the text that the editors scroll\n";
      return text;
    }());
    krel_test::Xvfb real("1024x768x24");
    krel_test::WriteFile(dir + "/resources",
                         "krel*rec.doSoundRecording: False\nkrel*rec.motionKeyRatio: 0.00001\n"
                         "krel*rec.enableMaxMotfileTimespan: True\nkrel*rec.maxMotfileTimespanMsec: 3000\n");
    ASSERT_EQ(krel_test::Run({"xrdb", "-display", real.display(), "-merge", dir + "/resources"}), 0);
    krel_test::Proxy proxy({"-display", real.display()}, dir + "/proxy-err");
    ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
    const std::string d = proxy.display();
    WindowManager wm(k.wm, home, d);
    {
      krel_test::XConn c(d);
      ASSERT_TRUE(c.dpy);
      Atom manager = XInternAtom(c.dpy, "WM_S0", False);
      ASSERT_TRUE(krel_test::WaitFor([&] { return XGetSelectionOwner(c.dpy, manager) != None; }, 30000));
    }
    krel_test::ControlClient control(d);
    ASSERT_TRUE(control.ok());
    uint32_t session = control.StartRecording(rec);
    ASSERT_NE(session, 0u) << proxy.errors();

    auto term = DesktopProgram({"xterm", "-T", "kterm", "-geometry", "80x24+10+10", "-e", "sh", "-c",
                                "seq 1 2000; exec sleep 100"}, home, d);
    auto editor = DesktopProgram({"mousepad", "--disable-server", home + "/text.txt"}, home, d);
    auto factory = DesktopProgram({"gtk3-widget-factory"}, home, d);
    Window w_editor = 0, w_factory = 0, w_term = 0;
    ASSERT_TRUE(krel_test::WaitFor([&] { return (w_editor = WindowOfClass(d, "mousepad")) != 0; }, 40000));
    ASSERT_TRUE(krel_test::WaitFor([&] { return (w_factory = WindowOfClass(d, "gtk3-widget-factory")) != 0; }, 40000));
    ASSERT_TRUE(krel_test::WaitFor([&] { return (w_term = WindowOfClass(d, "xterm")) != 0; }, 40000));
    // One user action, then a pause as a user makes one: the programs draw meanwhile.
    auto act = [&](std::vector<std::string> args) {
      EXPECT_EQ(Xdotool(d, args), 0) << args[0];
      usleep(300000);
    };
    for (Window w : {w_editor, w_factory, w_term}) {
      const std::string id = std::to_string(w);
      act({"windowactivate", "--sync", id});
      act({"windowmove", "--sync", id, "100", "80"});
      // Without waiting: a program may keep a larger minimum size.
      act({"windowsize", id, "500", "400"});
      act({"windowmove", "--sync", id, "300", "200"});
    }
    // The editor: scrolled with the wheel and the keyboard, its menu bar and context menu.
    act({"windowactivate", "--sync", std::to_string(w_editor)});
    act({"mousemove", "--window", std::to_string(w_editor), "200", "200"});
    for (int i = 0; i < 10; ++i) act({"click", "5"});
    act({"key", "ctrl+End"});
    act({"key", "F10"});
    act({"key", "Right"});
    act({"key", "Escape"});
    act({"key", "Escape"});
    act({"click", "3"});
    act({"key", "Escape"});
    // The directory switch in the middle of the session.
    XScribCtrl_SwitchRecordingDir(control.dpy(), session, next.c_str(), 0);
    XSync(control.dpy(), False);
    // The widget factory: pages switched, a context menu, scrolled.
    act({"windowactivate", "--sync", std::to_string(w_factory)});
    act({"mousemove", "--window", std::to_string(w_factory), "250", "250"});
    act({"click", "3"});
    act({"key", "Escape"});
    for (int i = 0; i < 5; ++i) act({"click", "5"});
    act({"key", "ctrl+Next"});
    act({"key", "ctrl+Next"});
    // A Qt editor and another terminal, whose fonts were in use before the switch,
    // come; the editor scrolls, opens its menu and goes.
    auto term2 = DesktopProgram({"xterm", "-geometry", "60x10+40+400", "-e", "sh", "-c",
                                 "seq 1 500; exec sleep 100"}, home, d);
    {
      auto qt = DesktopProgram({"featherpad", home + "/text.txt"}, home, d);
      Window w_qt = 0;
      ASSERT_TRUE(krel_test::WaitFor([&] { return (w_qt = WindowOfClass(d, "featherpad")) != 0; }, 40000));
      act({"windowactivate", "--sync", std::to_string(w_qt)});
      act({"windowsize", std::to_string(w_qt), "450", "350"});
      act({"mousemove", "--window", std::to_string(w_qt), "200", "200"});
      for (int i = 0; i < 10; ++i) act({"click", "5"});
      act({"click", "3"});
      act({"key", "Escape"});
      act({"key", "alt+f"});
      act({"key", "Escape"});
    }
    // Windows closed: the editor as its user closes it, the terminal's client killed.
    act({"windowactivate", "--sync", std::to_string(w_editor)});
    act({"key", "ctrl+q"});
    term.reset();
    term2.reset();
    EXPECT_TRUE(krel_test::WaitFor(
        [&] { return WindowOfClass(d, "xterm") == 0 && WindowOfClass(d, "mousepad") == 0; }, 30000));
    XScribCtrl_FinishRecording(control.dpy(), session);
    ASSERT_TRUE(control.Notify(ScribCtrl_RecordingFinished, nullptr, 30000)) << proxy.errors();

    std::vector<std::string> keys = krel_test::WithPrefix(krel_test::ListDir(rec), "key.");
    std::vector<std::string> next_keys = krel_test::WithPrefix(krel_test::ListDir(next), "key.");
    EXPECT_GE(keys.size(), 2u) << ::testing::PrintToString(krel_test::ListDir(rec));
    EXPECT_GE(next_keys.size(), 2u) << ::testing::PrintToString(krel_test::ListDir(next));

    std::vector<std::string> all_keys = keys;
    all_keys.insert(all_keys.end(), next_keys.begin(), next_keys.end());
    ExpectTheReplayFromTheStartAndEveryKeyFileWithoutAWord(rec, "", all_keys);
  }
}
INSTANTIATE_TEST_SUITE_P(WindowManagers, DesktopSession, ::testing::Range(0, int(std::size(kDesktopCases))),
                         [](const ::testing::TestParamInfo<int>& info) { return kDesktopCases[info.param].name; });

// What a small client of the test does through a recording proxy: before(), then a
// switch to the directory `next`, then after(); the recording starts in `rec`.
void RecordAcrossADirectorySwitch(const krel_test::TempDir& tmp, const std::string& rec, const std::string& next,
                                  const std::function<void(Display*)>& before,
                                  const std::function<void(Display*)>& after) {
  // The switch comes with the next motion file.
  ControlledRecording r(tmp);
  ASSERT_NO_FATAL_FAILURE(r.Start(rec));
  krel_test::XConn c(r.display());
  ASSERT_TRUE(c.dpy);
  before(c.dpy);
  XSync(c.dpy, False);
  XScribCtrl_SwitchRecordingDir(r.control(), r.session(), next.c_str(), 0);
  XSync(r.control(), False);
  // Drawing goes on meanwhile: a point in a window of its own.
  Window ticker = XCreateSimpleWindow(c.dpy, DefaultRootWindow(c.dpy), 0, 300, 20, 20, 0, 0, 0);
  XMapWindow(c.dpy, ticker);
  GC tick = XCreateGC(c.dpy, ticker, 0, nullptr);
  int i = 0;
  EXPECT_TRUE(krel_test::WaitFor(
      [&] {
        XSetForeground(c.dpy, tick, ++i & 1 ? 0xffffff : 0);
        XDrawPoint(c.dpy, ticker, tick, 5, 5);
        XSync(c.dpy, False);
        return MotFiles(next) > 0;
      },
      20000));
  XFreeGC(c.dpy, tick);
  after(c.dpy);
  XSync(c.dpy, False);
  EXPECT_TRUE(r.Finish(30000)) << r.errors();
}

// A font in use across a directory switch is described again in the new directory, with
// the id it had: a client that opens it there again, and draws with it, replays from the
// start in real time without a message.
TEST_F(Session, AFontOpenedAgainAfterADirectorySwitchReplaysWithoutAMessage) {
  KREL_SKIP_WITHOUT_PROXY();
  KvL3SetGlobalCallback(KvL3FrameType_StartOfCompressedData, KvPlayCtrl_StartOfCompressedDataCallback, nullptr,
                        &fErr);
  ExpectNoError();
  const std::string rec = fTmp / "rec", next = fTmp / "next";
  Window w = 0;
  auto drawText = [&](Display* d, const char* text, int y) {
    XFontStruct* font = XLoadQueryFont(d, "fixed");
    ASSERT_NE(font, nullptr);
    GC gc = XCreateGC(d, w, 0, nullptr);
    XSetFont(d, gc, font->fid);
    XDrawString(d, w, gc, 10, y, text, int(strlen(text)));
    XFreeGC(d, gc);
    XFreeFont(d, font);
  };
  RecordAcrossADirectorySwitch(
      fTmp, rec, next,
      [&](Display* d) {
        w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 300, 100, 0, 0, 0xffffff);
        XMapWindow(d, w);
        drawText(d, "before the switch", 20);
      },
      [&](Display* d) { drawText(d, "after the switch", 40); });
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_FALSE(krel_test::WithPrefix(krel_test::ListDir(next), "gly.").empty())
      << ::testing::PrintToString(krel_test::ListDir(next));
  Load(rec);
  ASSERT_TRUE(KvPlayCtrl_Active());
  KvPlayCtrl_Resume(&fErr);
  ExpectNoError();
  EXPECT_TRUE(RunUntil(nullptr, 60)) << "the replay did not finish";
  for (const auto& m : gHost.messages) ADD_FAILURE() << m.text;
  KvPlayCtrl_Abort(&fErr);
}

// A GC keeps the bitmap it clips with after its client freed it; a key file written then
// describes that bitmap again. Once the GC lets go of it, its id is given to a new
// pixmap: a replay that starts from the key file frees the bitmap there first, and draws
// with the new pixmap without an X error or a message.
TEST_F(Session, AClipBitmapFreedByItsClientAndLetGoAfterAKeyFileLeavesNoClash) {
  KREL_SKIP_WITHOUT_PROXY();
  KvL3SetGlobalCallback(KvL3FrameType_StartOfCompressedData, KvPlayCtrl_StartOfCompressedDataCallback, nullptr,
                        &fErr);
  ExpectNoError();
  const std::string rec = fTmp / "rec", next = fTmp / "next";
  Window w = 0;
  GC clipped = nullptr;
  RecordAcrossADirectorySwitch(
      fTmp, rec, next,
      [&](Display* d) {
        w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0xffffff);
        XMapWindow(d, w);
        Pixmap mask = XCreatePixmap(d, w, 50, 50, 1);
        GC g1 = XCreateGC(d, mask, 0, nullptr);
        XSetForeground(d, g1, 1);
        XFillRectangle(d, mask, g1, 0, 0, 50, 50);
        XFreeGC(d, g1);
        clipped = XCreateGC(d, w, 0, nullptr);
        XSetClipMask(d, clipped, mask);
        XFreePixmap(d, mask);
        XFillRectangle(d, w, clipped, 0, 0, 100, 100);
      },
      [&](Display* d) {
        XSetClipMask(d, clipped, None);
        for (int i = 0; i < 4; ++i) {
          Pixmap p = XCreatePixmap(d, w, 30, 30, 24);
          XFillRectangle(d, p, clipped, 0, 0, 30, 30);
          XCopyArea(d, p, w, clipped, 0, 0, 30, 30, 100 + 20 * i, 10);
        }
        XFreeGC(d, clipped);
      });
  ASSERT_FALSE(HasFatalFailure());
  // From the key file of the second directory.
  Time begin, end;
  KvPlayCtrl_Load(next.c_str(), Time(), Time(), &begin, &end, false, &fErr);
  ExpectNoError();
  ASSERT_TRUE(KvPlayCtrl_Active());
  JumpAndLook(end);
  ReportHostErrors("after a jump to the end");
  // From the start, through the switch.
  Load(rec);
  ASSERT_TRUE(KvPlayCtrl_Active());
  KvPlayCtrl_Resume(&fErr);
  ExpectNoError();
  EXPECT_TRUE(RunUntil(nullptr, 60)) << "the replay did not finish";
  ReportHostErrors("played from the start");
  KvPlayCtrl_Abort(&fErr);
}

// The sound recorder is a program of its own that the proxy execs for each recording;
// it stamps the sound with the proxy's recorder clock. When the wall clock of both
// steps back an hour, the sound control files and their sync entries stay inside the
// recording, in order, up to its end, and the replay runs to what the real server
// showed without a word.
TEST_F(Session, AWallClockStepBackLeavesTheSoundInStepWithThePicture) {
  KREL_SKIP_WITHOUT_PROXY();
  if (access((krel_test::KrelDir() + "/auxbin/KSSoundRec").c_str(), X_OK) != 0)
    GTEST_SKIP() << "this build has no sound recorder";
  krel_test::TempDir tmp;
  const std::string rec = tmp / "rec", clock = tmp / "clock", stepped = tmp / "stepped";
  std::vector<std::string> env = SteppableWallClock(clock);
  if (env.empty()) GTEST_SKIP() << "faketime is not installed";
  krel_test::PulseDaemon pulse;
  for (const std::string& e : pulse.Env()) env.push_back(e);
  auto mots = [&] { return MotFiles(rec); };
  std::string real_pixels;
  {
    ControlledRecording r(tmp, "krel*rec.doSoundRecording: True\nkrel*rec.soundApiName: pulse\n", env);
    ASSERT_NO_FATAL_FAILURE(r.Connect());
    XScribCtrl_SelectInput(r.control(), ScribCtrl_NotifyMask);
    uint32_t& session = r.session();
    session = XScribCtrl_CreateRecordingSession(r.control(), 0);
    ASSERT_NE(session, 0u);
    XScribCtrl_StartRecording(r.control(), session, rec.c_str(), 0, 0, 0, /*sound*/ 1, 0, 0);
    ASSERT_TRUE(r.controlClient().Notify(ScribCtrl_RecordingStarted)) << r.errors();
    // Under its working name while it is written.
    auto sound = [&] {
      std::vector<std::string> names = krel_test::ListDir(rec);
      return !krel_test::WithPrefix(names, "_sdc.").empty() || !krel_test::WithPrefix(names, "sdc.").empty();
    };
    ASSERT_TRUE(krel_test::WaitFor(sound, 20000)) << "no sound recorded\n" << r.errors();
    krel_test::BackgroundProgram term({"xterm", "-geometry", "80x24+10+10", "-e", "sh", "-c",
                                       "seq 1 30; while [ ! -e " + stepped +
                                           " ]; do sleep 0.05; done; seq 100 140; exec sleep 100"},
                                      r.display());
    ASSERT_TRUE(krel_test::WaitFor([&] { return mots() >= 4; }, 20000));
    krel_test::WriteFile(clock, "-3600\n");
    size_t before = mots();
    krel_test::WriteFile(stepped, "");
    // Seconds of sound after the step.
    EXPECT_TRUE(krel_test::WaitFor([&] { return mots() >= before + 8; }, 20000))
        << "the motion files stopped switching after the step";
    real_pixels = SettledProxyScreen(r.proxy());
    ASSERT_FALSE(real_pixels.empty()) << "the picture never settled";
    ASSERT_TRUE(r.Finish(30000)) << r.errors();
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
  KREL_SKIP_WITHOUT_PROXY();
  krel_test::TempDir tmp;
  const std::string rec = tmp / "rec", next = tmp / "next";
  std::string real_pixels;
  {
    ControlledRecording r(tmp);
    ASSERT_NO_FATAL_FAILURE(r.Start(rec));
    // Goes before the proxy does.
    krel_test::XConn c(r.display());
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
      return MotFiles(rec) >= 2;
    }, 20000));
    XScribCtrl_SwitchRecordingDir(r.control(), r.session(), next.c_str(), 0);
    ASSERT_TRUE(krel_test::WaitFor([&] { return MotFiles(next) >= 1; }, 10000)) << "no switch to " << next;
    XDrawImageString(c.dpy, w, text, 10, 40, "45", 2);
    XDrawImageString(c.dpy, w, cursor, 22, 40, " ", 1);
    XSync(c.dpy, False);
    const size_t before = MotFiles(next);
    ASSERT_TRUE(krel_test::WaitFor([&] { return MotFiles(next) >= before + 2; }, 10000));
    real_pixels = SettledProxyScreen(r.proxy());
    ASSERT_FALSE(real_pixels.empty()) << "the picture never settled";
    ASSERT_TRUE(r.Finish()) << r.errors();
    XFreeGC(c.dpy, text);
    XFreeGC(c.dpy, cursor);
    XFreeFont(c.dpy, font);
  }
  ExpectTheReplayToEndOn(rec, real_pixels);
}

// A GC that draws through subwindows paints the mapped inferiors too, but a 32-bit
// child (a GTK menu or tooltip) cannot take a 24-bit drawing in its expose pixmap: the
// replay, from the start and from each key file (whose screen picture is put through
// subwindows), shows the picture of the real server without a BadMatch.
TEST_F(Session, DrawingThroughAChildOfAnotherDepthReplaysWithoutAnXError) {
  KREL_SKIP_WITHOUT_PROXY();
  ExpectTheSceneToReplayAsShown(
      [](Display* d, const std::string& rec) {
        XVisualInfo vi;
        if (!XMatchVisualInfo(d, DefaultScreen(d), 32, TrueColor, &vi)) return false;
        Window parent = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 300, 200, 0, 0, 0xffffff);
        XSetWindowAttributes a = {};
        a.colormap = XCreateColormap(d, DefaultRootWindow(d), vi.visual, AllocNone);
        a.background_pixel = 0xff00c000;
        a.border_pixel = 0;
        Window child = XCreateWindow(d, parent, 40, 40, 120, 80, 0, 32, InputOutput, vi.visual,
                                     CWColormap | CWBackPixel | CWBorderPixel, &a);
        XMapWindow(d, child);
        XMapWindow(d, parent);
        DrawUntilAKeyFileComes(d, rec);
        XGCValues v = {};
        v.subwindow_mode = IncludeInferiors;
        v.foreground = 0xd00000;
        GC through = XCreateGC(d, parent, GCSubwindowMode | GCForeground, &v);
        XFillRectangle(d, parent, through, 20, 20, 200, 40);
        Pixmap buffer = XCreatePixmap(d, parent, 50, 50, DefaultDepth(d, DefaultScreen(d)));
        GC plain = XCreateGC(d, buffer, 0, nullptr);
        XSetForeground(d, plain, 0x0000e0);
        XFillRectangle(d, buffer, plain, 0, 0, 50, 50);
        XCopyArea(d, buffer, parent, through, 0, 0, 50, 50, 130, 90);
        XFreePixmap(d, buffer);
        XFreeGC(d, plain);
        XFreeGC(d, through);
        DrawUntilAKeyFileComes(d, rec);
        // The real server keeps a 32-bit child apart and shows the drawing over it only
        // until the child is painted again (the child's contents, which a key file
        // describes, never had it): the child paints itself, as a menu does.
        XClearWindow(d, child);
        GC own = XCreateGC(d, child, 0, nullptr);
        XSetForeground(d, own, 0xff0000e0);
        XFillRectangle(d, child, own, 10, 10, 30, 20);
        XFreeGC(d, own);
        DrawUntilAKeyFileComes(d, rec);
        return true;
      },
      "the proxy offers no 32-bit visual");
}

// A real desktop server offers pixmap depths that the replay's display may lack (depth
// 15 on a 24-bit Xorg, which Xvfb does not have); the proxy even makes a pixmap of each
// depth for its GCs. Such a pixmap is made at a depth the replay's screen has, so that
// it, its GCs and what is drawn with them exist: a plane copied from a depth-15 pixmap
// replays as shown, without an X error or a message, from the start and from each key
// file.
TEST_F(Session, APixmapOfADepthTheReplaysScreenLacksReplaysAsShown) {
  KREL_SKIP_WITHOUT_PROXY();
  int depths = 0;
  int* list = XListDepths(sDisplay, DefaultScreen(sDisplay), &depths);
  ASSERT_TRUE(list);
  ASSERT_EQ(std::count(list, list + depths, 15), 0) << "the replay's display offers depth 15";
  XFree(list);
  ExpectTheSceneToReplayAsShown(
      [](Display* d, const std::string& rec) {
        Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0xffffff);
        XMapWindow(d, w);
        Pixmap odd = XCreatePixmap(d, w, 40, 30, 15);
        GC g15 = XCreateGC(d, odd, 0, nullptr);
        XSetForeground(d, g15, 0);
        XFillRectangle(d, odd, g15, 0, 0, 40, 30);
        XSetForeground(d, g15, 1);
        XFillRectangle(d, odd, g15, 10, 5, 20, 20);
        XGCValues v = {};
        v.foreground = 0x2040c0;
        v.background = 0xf0f000;
        GC g = XCreateGC(d, w, GCForeground | GCBackground, &v);
        XCopyPlane(d, odd, w, g, 0, 0, 40, 30, 20, 20, 1);
        DrawUntilAKeyFileComes(d, rec);
        XCopyPlane(d, odd, w, g, 0, 0, 40, 30, 100, 40, 1);
        XFreeGC(d, g);
        XFreeGC(d, g15);
        DrawUntilAKeyFileComes(d, rec);
        return true;
      },
      "", {"-pixdepths", "1", "4", "8", "15", "16", "24", "32"});
}

// The server renders a cursor glyph into a pixmap of the glyph's size; a glyph of no
// size (the nil2 font's, which programs use for a blank pointer) gets a pixmap that the
// proxy has nothing on the real server for. Drawing on it is nothing to record: the
// replay, from the start and from each key file, goes without a message.
TEST_F(Session, ACursorOfAGlyphWithoutAreaReplaysWithoutAMessage) {
  KREL_SKIP_WITHOUT_PROXY();
  ExpectTheSceneToReplayAsShown(
      [](Display* d, const std::string& rec) {
        XFontStruct* nil = XLoadQueryFont(d, "nil2");
        if (!nil) return false;
        Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0x80c0ff);
        XMapWindow(d, w);
        XColor fg = {}, bg = {};
        Cursor blank = XCreateGlyphCursor(d, nil->fid, nil->fid, 0, 0, &fg, &bg);
        XDefineCursor(d, w, blank);
        DrawUntilAKeyFileComes(d, rec);
        XFreeCursor(d, blank);
        XFreeFont(d, nil);
        DrawUntilAKeyFileComes(d, rec);
        return true;
      },
      "the proxy has no font nil2");
}

}  // namespace
}  // namespace engine_test
