// Full-screen playback: krel-gui steers a krel-proxy and replays on another display,
// where every screen gets a full-screen background window with the recorded screens
// placed side by side; a click on the background shows the dialog at the pointer.
#include <gtest/gtest.h>

#include "Play/MotifUI/GuiProcess.h"
#include "Play/MotifUI/GuiTestSupport.h"
#include "Rec/proxy/ProxyFixture.h"

namespace {

TEST(KrelGuiFullScreen, BackgroundWindowRecordedScreensSideBySideAndClickShowsDialog) {
  krel_test::Xvfb behindProxy;
  krel_test::Xvfb playback{"1024x768x24"};
  krel_test::TempDir dir;
  krel_test::Proxy proxy({"-display", behindProxy.display()}, dir / "proxy.err");
  ASSERT_FALSE(proxy.display().empty()) << krel_test::ReadFile(dir / "proxy.err");
  std::string rec = dir / "rec";
  gui_test::WriteTenSecondRecording(rec, 2);
  // The background goes when the replay ends: a tenth of the speed keeps it on screen
  // for 100 s, longer than a loaded machine needs for the steps below.
  gui_test::GuiProcess gui(playback.display(),
                           {"-xrm", "krel.rec.enabled: False", "-xrm", "krel.play.initialSpeed: 0.1",
                            "-proxy-display", proxy.display(),
                            "-playback-display", playback.display(), "-auto-load", rec, "-auto-play"},
                           dir.path());
  // The background: a full-screen child of the root holding both recorded screens.
  int background = -1;
  std::vector<gui_test::WindowNode> tree;
  ASSERT_TRUE(krel_test::WaitFor([&] {
    tree = gui_test::WindowTree(playback.display());
    background = -1;
    for (size_t i = 0; i < tree.size(); ++i) {
      if (tree[i].parent != -1 || tree[i].w != 1024 || tree[i].h != 768) continue;
      std::string state;
      krel_test::Run({"xwininfo", "-display", playback.display(), "-id", tree[i].id}, &state);
      int children = 0;
      for (const auto& n : tree) children += n.parent == (int)i;
      if (state.find("IsViewable") != std::string::npos && children == 2) background = (int)i;
    }
    return background >= 0;
  }, 20000)) << gui.Errors();
  std::vector<std::pair<int, int>> places;
  for (const auto& n : tree)
    if (n.parent == background) {
      EXPECT_EQ(n.w, 320);
      EXPECT_EQ(n.h, 240);
      places.push_back({n.x, n.y});
    }
  std::sort(places.begin(), places.end());
  EXPECT_EQ(places, (std::vector<std::pair<int, int>>{{0, 0}, {320, 0}}));
  std::string events;
  krel_test::Run({"xwininfo", "-display", playback.display(), "-events", "-id", tree[background].id}, &events);
  for (const char* e : {"KeyRelease", "ButtonRelease", "EnterWindow", "LeaveWindow"})
    EXPECT_NE(events.find(e), std::string::npos) << e << "\n" << events;

  gui_test::WindowNode spot = tree[background];
  spot.absX = 700 - spot.w / 2;  // Click() aims at the middle of the node
  spot.absY = 500 - spot.h / 2;
  gui_test::Click(playback.display(), spot);
  ASSERT_TRUE(krel_test::WaitFor([&] {
    auto t = gui_test::WindowTree(playback.display());
    int shell = gui_test::DialogShell(t);
    if (shell < 0) return false;
    std::string state;
    krel_test::Run({"xwininfo", "-display", playback.display(), "-id", t[shell].id}, &state);
    return state.find("IsViewable") != std::string::npos && t[shell].absX == 700 && t[shell].absY == 500;
  }, 5000)) << gui.Errors();
}

}  // namespace
