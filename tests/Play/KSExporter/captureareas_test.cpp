// Capture areas: the selected screen, "-rectangle" cuts, and the damped switching of
// "-screen-follows-mouse" driven by a scripted pointer.
#include <gtest/gtest.h>

#include "Play/KSExporter/KSExporter_CaptureAreas.h"
#include "Play/KSExporter/KSExporter_Capture.h"

using namespace kestrel;

namespace {

int gPx, gPy, gPScreen;
void FakePos(int* x, int* y) {
  *x = gPx;
  *y = gPy;
}
int FakeScreen() { return gPScreen; }
const KSExporter_PointerSource kFake = {FakePos, FakeScreen};

struct Area {
  int count, x, y, w, h;
  bool operator==(const Area&) const = default;
};

Area Get(int screen, int w, int h, kestrel::Time t = kestrel::Time()) {
  KvError err = nullptr;
  KSExporter_CaptureAreas_struct a = KSExporter_GetCaptureAreas(screen, 0, 0, w, h, t, &err);
  Area r = {a.count, 0, 0, 0, 0};
  if (a.count) {
    r = {1, a.areas[0].x, a.areas[0].y, a.areas[0].width, a.areas[0].height};
    EXPECT_EQ(a.areas[0].output_width, a.areas[0].width);
    EXPECT_EQ(a.areas[0].skip, 0);
  }
  KSExporter_FreeCaptureAreas(a, &err);
  return r;
}

class CaptureAreas : public testing::Test {
 protected:
  void SetUp() override {
    KSExporter_SetPointerSource(&kFake);
    KSExporter_ResetCaptureAreaState();
  }
  void TearDown() override {
    cfg_haveRectangle = 0;
    cfg_rectangle = KSExporter_Rectangle();
    cfg_screenNum = 0;
    cfg_screenNumFollowsMouse = 0;
    KSExporter_SetPointerSource(nullptr);
  }
};

}  // namespace

TEST_F(CaptureAreas, RectangleCutsTheScreen) {
  struct {
    KSExporter_Rectangle r;
    Area expected;
  } cases[] = {
      {{10, 20, 320, 200}, {1, 10, 20, 320, 200}},     // 320x200+10+20
      {{10, 20, -1, -1}, {1, 10, 20, 1014, 748}},      // +10+20
      {{0, 0, 2000, 768}, {1, 0, 0, 1024, 768}},       // too large: unchanged
      {{1024, 5, -1, -1}, {1, 0, 5, 1024, 763}},       // x at the edge: not taken
  };
  cfg_haveRectangle = 1;
  for (const auto& c : cases) {
    cfg_rectangle = c.r;
    EXPECT_EQ(Get(0, 1024, 768), c.expected) << c.r.x << "," << c.r.y;
  }
}

TEST_F(CaptureAreas, ScreenNumSelectsOneScreenOnly) {
  cfg_screenNum = 1;
  EXPECT_EQ(Get(0, 1024, 768).count, 0);
  EXPECT_EQ(Get(1, 800, 600), (Area{1, 0, 0, 800, 600}));
}

TEST_F(CaptureAreas, FollowingThePointerIsDamped) {
  cfg_screenNumFollowsMouse = 1;
  auto frame = [](double secs) {
    kestrel::Time t(static_cast<int64_t>(secs), static_cast<int64_t>((secs - int(secs)) * 1e6));
    const int first = Get(0, 1000, 1000, t).count;  // screen 0 is asked first
    return std::pair<int, int>(first, Get(1, 1000, 1000, t).count);
  };
  testing::internal::CaptureStderr();
  gPScreen = 0;
  gPx = gPy = 500;
  EXPECT_EQ(frame(0), std::make_pair(1, 0));
  // Near the edge of screen 1 at 5 s: candidate; taken at 6 s.
  gPScreen = 1;
  gPx = 10;
  EXPECT_EQ(frame(5), std::make_pair(1, 0));
  EXPECT_EQ(frame(5.5), std::make_pair(1, 0));
  EXPECT_EQ(frame(6), std::make_pair(0, 1));
  // Back to screen 0: a new candidate with its delay. The pointer returns to the
  // current screen meanwhile; back on the candidate after its delay, rule 2 switches in
  // that frame without a new delay.
  gPScreen = 0;
  EXPECT_EQ(frame(6.5), std::make_pair(0, 1));
  gPScreen = 1;
  EXPECT_EQ(frame(6.8), std::make_pair(0, 1));
  gPScreen = 0;
  EXPECT_EQ(frame(7.6), std::make_pair(1, 0));
  // Well inside screen 1: switched at once in the call for screen 1 (screen 0's call of
  // the same frame already gave its area).
  gPScreen = 1;
  gPx = gPy = 500;
  EXPECT_EQ(frame(9.0), std::make_pair(1, 1));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("decided to really switch by rule 1"), std::string::npos);
  EXPECT_NE(log.find("decided to really switch by rule 2"), std::string::npos);
  EXPECT_NE(log.find("within delaytime --> inhibit switching"), std::string::npos);
}

TEST_F(CaptureAreas, NoPointerScreenMeansTheConfiguredScreen) {
  cfg_screenNumFollowsMouse = 1;
  cfg_screenNum = 1;
  gPScreen = -1;
  EXPECT_EQ(Get(0, 100, 100).count, 0);
  EXPECT_EQ(Get(1, 100, 100).count, 1);
}
