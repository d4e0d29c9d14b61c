// A real session recorded by krel-proxy and replayed: xlogo, xeyes, xclock and an xterm
// scrolling `seq 1 500` run for 20 s through the proxy on a real Xvfb; the replay of the
// recording on the test's own Xvfb shows at its end exactly what the real server showed,
// also after a jump to the middle and back. This is the whole path a user relies on:
// what the proxy writes (glyph files, key file, compressed motion file) is what the
// player reads.
#include <signal.h>
#include <sys/stat.h>

#include "Play/engine/EngineTestSupport.h"
#include "Rec/proxy/ProxyFixture.h"
#include "Rec/proxy/XTestClient.h"
#include "Play/xobjects/KvPlayScreens.h"

namespace engine_test {
namespace {

::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new recfile_test::ProcessSetup);

class Session : public EngineTest {
 protected:
  static void SetUpTestSuite() { StartServer("1024x768x24"); }
};

TEST_F(Session, TheReplayShowsWhatTheRealServerShowedAlsoAfterJumps) {
  if (access(krel_test::ProxyBinary().c_str(), X_OK) != 0) GTEST_SKIP() << "this build has no krel-proxy";
  // The proxy compresses its files: the host turns the decompressor on, as players do.
  KvL3SetGlobalCallback(KvL3FrameType_StartOfCompressedData, KvPlayCtrl_StartOfCompressedDataCallback, nullptr,
                        &fErr);
  ExpectNoError();

  std::string rec = fTmp / "rec";
  std::string real_pixels;
  krel_test::RealArea area;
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
      area = krel_test::ProxyScreenOnRealServer(d);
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
