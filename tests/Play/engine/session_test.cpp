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
#include "Rec/proxy/ProxyFixture.h"
#include "Play/xobjects/KvPlayScreens.h"

namespace engine_test {
namespace {

::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new recfile_test::ProcessSetup);

struct Area {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
};

// Where the proxy's screen shows on the real server: the inside of its one top-level
// window, as far as it lies on the root.
Area ProxyScreenOnRealServer(Display* d) {
  Window root = DefaultRootWindow(d), parent, *children = nullptr;
  unsigned n = 0;
  Area a;
  if (!XQueryTree(d, root, &root, &parent, &children, &n)) return a;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes w;
    if (!XGetWindowAttributes(d, children[i], &w) || w.map_state != IsViewable) continue;
    a.x = w.x + w.border_width;
    a.y = w.y + w.border_width;
    a.width = unsigned(std::min(w.x + w.border_width + w.width, DisplayWidth(d, 0)) - a.x);
    a.height = unsigned(std::min(w.y + w.border_width + w.height, DisplayHeight(d, 0)) - a.y);
  }
  if (children) XFree(children);
  return a;
}

// The proxy's screen on the real server once it has stopped changing: two looks a
// second apart agree. Empty when it kept changing for 30 s.
std::string SettledPixels(Display* d, const Area& a) {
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

  // Records programs through `krel-proxy -autostart rec` on a real Xvfb until what
  // the real server shows has settled; *pixels gets that picture, *area where it lay,
  // *errors what the proxy said.
  void Record(const std::string& rec, const std::vector<std::vector<std::string>>& programs, Area* area,
              std::string* pixels, std::string* errors) {
    krel_test::Xvfb real("800x600x24", {"-noreset"});
    krel_test::WriteFile(fTmp / "resources", "krel*rec.doSoundRecording: False\n");
    ASSERT_EQ(krel_test::Run({"xrdb", "-display", real.display(), "-merge", fTmp / "resources"}), 0);
    krel_test::Proxy proxy({"-display", real.display(), "-autostart", rec}, fTmp / "proxy-err");
    ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
    {
      std::vector<std::unique_ptr<krel_test::BackgroundProgram>> running;
      for (const auto& p : programs)
        running.push_back(std::make_unique<krel_test::BackgroundProgram>(p, proxy.display()));
      Display* d = XOpenDisplay(real.display().c_str());
      ASSERT_NE(d, nullptr);
      ASSERT_TRUE(krel_test::WaitFor([&] { return (*area = ProxyScreenOnRealServer(d)).width > 100; }, 20000));
      *pixels = SettledPixels(d, *area);
      XCloseDisplay(d);
      ASSERT_FALSE(pixels->empty()) << "the picture never settled";
      // The recording ends while the clients still show what was captured.
      kill(proxy.pid(), SIGTERM);
      ASSERT_TRUE(WIFEXITED(proxy.Wait(10000))) << proxy.errors();
    }
    *errors = proxy.errors();
  }
};

// Two proxies each number their fonts from the same start, so the second one's glyph
// files would take the names of the first one's. A second recording into a directory
// that holds glyph files must leave them alone: the first session, replayed after the
// second, still shows its text in its own font.
TEST_F(Session, ASecondRecordingIntoTheSameDirectoryLeavesTheFirstSessionsTextIntact) {
  if (access(krel_test::ProxyBinary().c_str(), X_OK) != 0) GTEST_SKIP() << "this build has no krel-proxy";
  std::string rec = fTmp / "rec", first_pixels, second_pixels, first_errors, second_errors;
  Area area, second_area;
  auto term = [](const char* font) {
    return std::vector<std::string>{"xterm", "-fn", font, "-geometry", "60x10+10+10", "-e", "sh", "-c",
                                    "echo The quick brown fox jumps over the lazy dog; exec sleep 100"};
  };
  Record(rec, {term("fixed")}, &area, &first_pixels, &first_errors);
  std::vector<std::string> first_files = krel_test::ListDir(rec);
  ASSERT_FALSE(krel_test::WithPrefix(first_files, "gly.").empty()) << ::testing::PrintToString(first_files);
  Record(rec, {term("10x20")}, &second_area, &second_pixels, &second_errors);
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
  // The proxy compresses its files: the host turns the decompressor on, as players do.
  KvL3SetGlobalCallback(KvL3FrameType_StartOfCompressedData, KvPlayCtrl_StartOfCompressedDataCallback, nullptr,
                        &fErr);
  ExpectNoError();

  std::string rec = fTmp / "rec";
  std::string real_pixels;
  Area area;
  {
    krel_test::Xvfb real("800x600x24", {"-noreset"});
    krel_test::WriteFile(fTmp / "resources", "krel*rec.doSoundRecording: False\n");
    ASSERT_EQ(krel_test::Run({"xrdb", "-display", real.display(), "-merge", fTmp / "resources"}), 0);
    krel_test::Proxy proxy({"-display", real.display(), "-autostart", rec}, fTmp / "proxy-err");
    ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
    {
      krel_test::BackgroundProgram logo({"xlogo", "-geometry", "200x200+10+10"}, proxy.display());
      krel_test::BackgroundProgram eyes({"xeyes", "-geometry", "150x100+220+10"}, proxy.display());
      krel_test::BackgroundProgram clock({"xclock", "-geometry", "160x160+400+10"}, proxy.display());
      krel_test::BackgroundProgram term(
          {"xterm", "-geometry", "80x24+10+250", "-e", "sh", "-c", "seq 1 500; exec sleep 100"}, proxy.display());
      sleep(20);
      Display* d = XOpenDisplay(real.display().c_str());
      ASSERT_NE(d, nullptr);
      area = ProxyScreenOnRealServer(d);
      ASSERT_GT(area.width, 100u);
      real_pixels = Pixels(d, DefaultRootWindow(d), area.x, area.y, area.width, area.height);
      XCloseDisplay(d);
      // The recording ends while the clients still show what was captured.
      kill(proxy.pid(), SIGTERM);
      ASSERT_TRUE(WIFEXITED(proxy.Wait(10000))) << proxy.errors();
    }
  }

  Time begin, end;
  KvPlayCtrl_Load(rec.c_str(), Time(), Time(), &begin, &end, false, &fErr);
  ExpectNoError();
  ASSERT_TRUE(KvPlayCtrl_Active());
  EXPECT_GT((end - begin).AsSecsDouble(), 15.0);
  auto replayed = [&] {
    Window w = kestrel::KvPlayXID_GetXID(kestrel::KvPlayXID_GetScreenWindowOfScreenNum(0, &fErr), &fErr);
    return w ? Pixels(sDisplay, w, 0, 0, area.width, area.height) : std::string();
  };
  auto jump = [&](Time target) {
    KvPlayCtrl_JumpToTime(target, &fErr);
    ExpectNoError();
    return replayed();
  };
  EXPECT_TRUE(jump(end) == real_pixels) << "at the end";
  jump(begin + TimeDiff::SecsDouble((end - begin).AsSecsDouble() / 2));
  EXPECT_TRUE(jump(end) == real_pixels) << "from the middle back to the end";
  // The jumps really replay: the start shows none of the clients yet.
  EXPECT_FALSE(jump(begin) == real_pixels) << "at the start";
  EXPECT_TRUE(jump(end) == real_pixels) << "from the start to the end";
}

}  // namespace
}  // namespace engine_test
