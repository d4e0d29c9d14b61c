// A real session recorded by krel-proxy and replayed: xlogo, xeyes, xclock and an xterm
// scrolling `seq 1 500` run for 20 s through the proxy on a real Xvfb; the replay of the
// recording on the test's own Xvfb shows at its end exactly what the real server showed,
// also after a jump to the middle and back. This is the whole path a user relies on:
// what the proxy writes (glyph files, key file, compressed motion file) is what the
// player reads.
#include <signal.h>
#include <sys/stat.h>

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

class Session : public EngineTest {
 protected:
  static void SetUpTestSuite() { StartServer("1024x768x24"); }
  void SetUp() override {
    EngineTest::SetUp();
    // The proxy compresses its files: the host turns the decompressor on, as players do.
    KvL3SetGlobalCallback(KvL3FrameType_StartOfCompressedData, KvPlayCtrl_StartOfCompressedDataCallback, nullptr,
                          &fErr);
    ExpectNoError();
  }
};

TEST_F(Session, TheReplayShowsWhatTheRealServerShowedAlsoAfterJumps) {
  if (access(krel_test::ProxyBinary().c_str(), X_OK) != 0) GTEST_SKIP() << "this build has no krel-proxy";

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

// A mot file's compressor that stops taking data is killed with everything it had not
// written out; what the proxy still held, and what was drawn afterwards up to the end of
// the recording, goes into an uncompressed file that the player reads instead: the
// replay ends showing what the real server showed.
TEST_F(Session, WhatAStoppedCompressorHadNotWrittenReplaysToTheEnd) {
  if (access(krel_test::ProxyBinary().c_str(), X_OK) != 0) GTEST_SKIP() << "this build has no krel-proxy";

  std::string rec = fTmp / "rec";
  std::string real_pixels;
  Area area;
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
    area = ProxyScreenOnRealServer(d);
    ASSERT_GT(area.width, 100u);
    real_pixels = Pixels(d, DefaultRootWindow(d), area.x, area.y, area.width, area.height);
    XCloseDisplay(d);
    int status = proxy.Terminate(15000);
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << proxy.proxy().errors();
  }

  EXPECT_TRUE(PixelsAtTheEnd(rec, 0, 0, area.width, area.height) == real_pixels) << "at the end";
}

}  // namespace
}  // namespace engine_test
