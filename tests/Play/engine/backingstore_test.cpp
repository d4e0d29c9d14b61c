// Backing store end to end: a client of krel-proxy on a real Xvfb that keeps window
// contents (+bs) draws into a window with backing store Always, covers it with a
// second window and uncovers it again. The real server puts the contents back, so the
// client gets no Expose and the pixels are intact; the recording carries the window's
// backing store, so its replay on a server with backing store shows the same pixels.
#include <signal.h>

#include "Play/engine/EngineTestSupport.h"
#include "Rec/proxy/ProxyFixture.h"
#include "Rec/proxy/XTestClient.h"
#include "Play/xobjects/KvPlayScreens.h"

namespace engine_test {
namespace {

::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new recfile_test::ProcessSetup);

bool ExposeOf(Display* d, Window w, int ms) {
  return krel_test::WaitFor(
      [&] {
        XEvent ev;
        XSync(d, False);
        return XCheckTypedWindowEvent(d, w, Expose, &ev) == True;
      },
      ms);
}

Window MappedWindow(Display* d, int x, int y, unsigned width, unsigned height, unsigned long background,
                    int backing_store) {
  XSetWindowAttributes a;
  a.background_pixel = background;
  a.backing_store = backing_store;
  a.event_mask = ExposureMask;
  Window w = XCreateWindow(d, DefaultRootWindow(d), x, y, width, height, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWBackPixel | CWBackingStore | CWEventMask, &a);
  XMapWindow(d, w);
  return w;
}

class BackingStore : public EngineTest {
 protected:
  static void SetUpTestSuite() { StartServer("1024x768x24", {"+bs"}); }
};

TEST_F(BackingStore, ACoveredWindowComesBackWithoutExposeLiveAndInTheReplay) {
  KREL_SKIP_WITHOUT_PROXY();
  KvL3SetGlobalCallback(KvL3FrameType_StartOfCompressedData, KvPlayCtrl_StartOfCompressedDataCallback, nullptr,
                        &fErr);
  ExpectNoError();

  const int x = 40, y = 30;
  const unsigned width = 200, height = 150;
  std::string rec = fTmp / "rec", drawn;
  {
    krel_test::Xvfb real("800x600x24", {"+bs"});
    krel_test::WriteFile(fTmp / "resources", "krel*rec.doSoundRecording: False\n");
    ASSERT_EQ(krel_test::Run({"xrdb", "-display", real.display(), "-merge", fTmp / "resources"}), 0);
    krel_test::Proxy proxy({"-display", real.display(), "-autostart", rec}, fTmp / "proxy-err");
    ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
    krel_test::XConn client(proxy.display());
    Display* d = client.dpy;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(DoesBackingStore(DefaultScreenOfDisplay(d)), Always) << "the real server keeps contents";

    Window kept = MappedWindow(d, x, y, width, height, WhitePixel(d, 0), Always);
    ASSERT_TRUE(ExposeOf(d, kept, 10000)) << "the first map exposes";
    GC gc = XCreateGC(d, kept, 0, nullptr);
    XSetForeground(d, gc, 0xff0000);
    XFillRectangle(d, kept, gc, 0, 0, width, height);
    XSetForeground(d, gc, 0x0000ff);
    XFillRectangle(d, kept, gc, 30, 20, 100, 90);
    drawn = Pixels(d, kept, 0, 0, width, height);
    ASSERT_FALSE(drawn.empty());

    // A window over most of it, then gone again.
    Window cover = MappedWindow(d, x + 20, y + 10, 150, 120, BlackPixel(d, 0), NotUseful);
    ASSERT_TRUE(ExposeOf(d, cover, 10000));
    XUnmapWindow(d, cover);
    XSync(d, False);
    EXPECT_FALSE(ExposeOf(d, kept, 700)) << "the uncovered window was exposed";
    EXPECT_TRUE(Pixels(d, kept, 0, 0, width, height) == drawn) << "the contents are lost";
    XFreeGC(d, gc);
    // The windows outlive the client, so the recording ends with them shown.
    XSetCloseDownMode(d, RetainPermanent);
    client.Close();

    kill(proxy.pid(), SIGTERM);
    ASSERT_TRUE(WIFEXITED(proxy.Wait(10000))) << proxy.errors();
  }

  std::string replayed = ReplayedEndOf(rec, x, y, width, height);
  ASSERT_FALSE(replayed.empty());
  EXPECT_TRUE(replayed == drawn) << "the replay lost the contents";
}

// A real server that keeps nothing: the proxy offers no backing store, and the
// uncovered window is exposed, so that its client draws it again.
TEST_F(BackingStore, WithoutTheRealServersStoreTheUncoveredWindowIsExposed) {
  KREL_SKIP_WITHOUT_PROXY();
  krel_test::Xvfb real("800x600x24", {"-bs"});
  krel_test::Proxy proxy({"-display", real.display()}, fTmp / "proxy-err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  krel_test::XConn client(proxy.display());
  Display* d = client.dpy;
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(DoesBackingStore(DefaultScreenOfDisplay(d)), NotUseful);
  Window kept = MappedWindow(d, 40, 30, 200, 150, WhitePixel(d, 0), Always);
  ASSERT_TRUE(ExposeOf(d, kept, 10000));
  Window cover = MappedWindow(d, 60, 40, 150, 120, BlackPixel(d, 0), NotUseful);
  ASSERT_TRUE(ExposeOf(d, cover, 10000));
  XUnmapWindow(d, cover);
  EXPECT_TRUE(ExposeOf(d, kept, 10000));
}

}  // namespace
}  // namespace engine_test
