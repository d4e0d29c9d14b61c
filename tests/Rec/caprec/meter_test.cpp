// The sound level meter on a real Xvfb: the columns (rows, when vertical) lit in each
// colour for a level, an overdrive share and a shown range, read back from the window.
#include <gtest/gtest.h>

#include "Rec/caprec/KSRecLevelDisplay.h"
#include "Rec/caprec/WidgetTestSupport.h"

using namespace kestrel;

namespace {

constexpr unsigned long kBlack = 0, kWhite = 0xFFFFFF, kRed = 0xFF0000, kGrey = 0x888888;

// One character per pixel along the long side: 'k' black, 'w' white, 'r' red, 'g' grey.
char Letter(unsigned long pixel) {
  switch (pixel & 0xFFFFFF) {
    case kBlack: return 'k';
    case kWhite: return 'w';
    case kRed: return 'r';
    case kGrey: return 'g';
  }
  return '?';
}

std::string Runs(const std::vector<std::pair<char, int>>& runs) {
  std::string s;
  for (auto [c, n] : runs) s.append(n, c);
  return s;
}

class MeterTest : public ::testing::Test {
 protected:
  Ptr<KSRecLevelDisplay> MakeMeter(EOrientation orientation, unsigned width, unsigned height) {
    Ptr<KSRecLevelDisplay> meter = new KSRecLevelDisplay;
    meter->SetPos(10, 20);
    meter->SetSize(width, height);
    meter->SetOrientation(orientation);
    meter->SetRecLevelColors(kBlack, kWhite, kRed, kGrey);
    meter->Create(fScreen);
    meter->Show();
    return meter;
  }

  // A horizontal meter on a screen with a mirror (an overlay window of its own): the
  // meter gets a second window there.
  Ptr<KSRecLevelDisplay> MakeMirroredMeter(unsigned width, unsigned height) {
    Display* d = fServer.display();
    const Window overlay = XCreateSimpleWindow(d, fScreen->GetWindow(), 300, 300, 200, 100, 0, 0, 0);
    XMapWindow(d, overlay);
    fScreen = new KSScreenWidget(fScreen->GetDisplay(), fScreen->GetWindow(), overlay);
    fScreen->Create(nullptr);
    return MakeMeter(kHorizontal, width, height);
  }

  // The pixels along the long side on one line across it, and checks that every line
  // across the bar (top to top + thick - 1) looks the same and the others stay black.
  std::string Picture(const Ptr<KSRecLevelDisplay>& meter, bool horizontal, int length, int across) {
    const int w = horizontal ? length : across, h = horizontal ? across : length;
    const std::vector<unsigned long> pixels = widget_test::ReadPixels(fServer.display(), meter->GetWindow(), w, h);
    std::vector<std::string> lines(across);
    for (int a = 0; a < across; ++a)
      for (int l = 0; l < length; ++l)
        lines[a] += Letter(horizontal ? pixels[a * w + l] : pixels[l * w + a]);
    const int top = int(float(across) * 0.2f), last = int(double(across) * 0.7999999970197678);
    for (int a = 0; a < across; ++a)
      EXPECT_EQ(lines[a], a < top || a > last ? std::string(length, 'k') : lines[top]) << "line " << a;
    return lines[top];
  }

  widget_test::WidgetDisplay fServer;
  Ptr<KSScreenWidget> fScreen = fServer.Screen();
};

TEST_F(MeterTest, LevelAndOverdriveLightTheirColumns) {
  struct Case {
    const char* what;
    bool active;
    float level, overdrive, minimum, maximum;
    std::string picture;
  } cases[] = {
      {"half, a quarter overdriven", true, -30, 0.25f, -60, 0,
       Runs({{'k', 5}, {'w', 33}, {'r', 12}, {'k', 50}})},
      {"at the minimum", true, -60, 0.5f, -60, 0, Runs({{'k', 100}})},
      {"silence (-200 dB)", true, -200, 0, -60, 0, Runs({{'k', 100}})},
      {"at the maximum", true, 0, 0, -60, 0, Runs({{'k', 5}, {'w', 89}, {'k', 6}})},
      {"above the maximum, all overdriven", true, 12, 1, -60, 0, Runs({{'k', 5}, {'r', 89}, {'k', 6}})},
      {"other range", true, -10, 0, -20, 20, Runs({{'k', 5}, {'w', 22}, {'k', 73}})},
      {"inactive", false, -30, 0.25f, -60, 0, Runs({{'k', 5}, {'g', 90}, {'k', 5}})},
  };
  Ptr<KSRecLevelDisplay> meter = MakeMeter(kHorizontal, 100, 10);
  for (const Case& c : cases) {
    meter->SetRecLevelShowRange(c.minimum, c.maximum);
    if (c.active)
      meter->Activate();
    else
      meter->Deactivate();
    meter->UpdateReclevel(c.level, c.overdrive);
    EXPECT_EQ(Picture(meter, true, 100, 10), c.picture) << c.what;
  }
}

TEST_F(MeterTest, VerticalMeterGrowsUpwardsAndRedrawsWhenExposed) {
  // 9 × 33 as in a vertical toolbar without play and load buttons.
  Ptr<KSRecLevelDisplay> meter = MakeMeter(kVertical, 9, 33);
  meter->Activate();
  meter->UpdateReclevel(-30, 0.5f);
  // start 1, end 31, n 31, pos = (int)(1 + 15.5) = 16, split = (int)(16 - 7.5) = 8; read
  // from the top: background down to 33 - 16, then red, then white from 33 - 8 to 33 - 1.
  const std::string expected = Runs({{'k', 17}, {'r', 8}, {'w', 7}, {'k', 1}});
  EXPECT_EQ(Picture(meter, false, 33, 9), expected);

  // Covered and uncovered, the meter draws itself again on Expose (after the exposures
  // of its mapping are out of the way).
  XSync(fServer.display(), False);
  while (XPending(fServer.display())) {
    XEvent e;
    XNextEvent(fServer.display(), &e);
    meter->ProcessEvent(&e);
  }
  Window cover = XCreateSimpleWindow(fServer.display(), fScreen->GetWindow(), 0, 0, 100, 100, 0, 0, 0x123456);
  XMapRaised(fServer.display(), cover);
  XDestroyWindow(fServer.display(), cover);
  bool exposed = false;
  ASSERT_TRUE(widget_test::PumpUntil(
      fServer.display(),
      [&](XEvent* e) {
        meter->ProcessEvent(e);
        if (e->type == Expose && e->xexpose.count == 0) exposed = true;
      },
      [&] { return exposed; }));
  EXPECT_EQ(Picture(meter, false, 33, 9), expected);

  // Turned and resized, the next commit moves the window and draws horizontally.
  meter->SetOrientation(kHorizontal);
  meter->SetSize(100, 10);
  meter->SetPos(30, 40);
  meter->CommitPosition();
  EXPECT_EQ(widget_test::GetGeometry(fServer.display(), meter->GetWindow()), (widget_test::Geometry{30, 40, 100, 10}));
  EXPECT_EQ(Picture(meter, true, 100, 10), Runs({{'k', 5}, {'w', 22}, {'r', 23}, {'k', 50}}));
}

// The recording time over the bar, 33 × 9 as in the toolbar: small digits in the
// middle, black over the bar and in the level colour beside it; turned with a vertical
// meter, read from the bottom up; gone when no time is shown.
TEST_F(MeterTest, TheRecordingTimeIsReadOverTheBar) {
  const int L = 33, S = 9;
  Ptr<KSRecLevelDisplay> meter = MakeMeter(kHorizontal, L, S);
  auto Lines = [&](const Ptr<KSRecLevelDisplay>& m, bool horizontal) {
    const int w = horizontal ? L : S, h = horizontal ? S : L;
    const std::vector<unsigned long> pixels = widget_test::ReadPixels(fServer.display(), m->GetWindow(), w, h);
    // Along the long side from the left, or from the bottom of a vertical meter.
    std::vector<std::string> lines(S);
    for (int a = 0; a < S; ++a)
      for (int l = 0; l < L; ++l) lines[a] += Letter(horizontal ? pixels[a * w + l] : pixels[(L - 1 - l) * w + a]);
    return lines;
  };
  // "1:02:03", 23 pixels wide from column 5, rows 2 to 6; '#' where a digit is.
  const std::vector<std::string> text = {
      ".#....###.###...###.###",
      "##..#.#.#...#.#.#.#...#",
      ".#....#.#.###...#.#.###",
      ".#..#.#.#.#...#.#.#...#",
      "###...###.###...###.###",
  };
  // Inactive (no sound): the grey bar lies under the whole text, which is black on it.
  meter->Deactivate();
  meter->SetRecordingTime(3723);
  EXPECT_EQ(meter->GetTimeText(), "1:02:03");
  std::vector<std::string> lines = Lines(meter, true);
  const std::string bar = Runs({{'k', 1}, {'g', 31}, {'k', 1}});
  for (int a = 0; a < S; ++a) {
    std::string expected = a >= 1 && a <= 7 ? bar : std::string(L, 'k');
    if (a >= 2 && a <= 6)
      for (int i = 0; i < 23; ++i)
        if (text[a - 2][i] == '#') expected[5 + i] = 'k';
    EXPECT_EQ(lines[a], expected) << "row " << a;
  }
  // Active at half the range: lit up to column 15, then the background; the digits are
  // black on the lit part and white beside it.
  meter->Activate();
  meter->UpdateReclevel(-30, 0);
  lines = Lines(meter, true);
  for (int a = 2; a <= 6; ++a) {
    std::string expected = Runs({{'k', 1}, {'w', 15}, {'k', 17}});
    for (int i = 0; i < 23; ++i)
      if (text[a - 2][i] == '#') expected[5 + i] = 5 + i < 16 ? 'k' : 'w';
    EXPECT_EQ(lines[a], expected) << "row " << a;
  }
  // Turned: the same picture, read from the bottom up.
  Ptr<KSRecLevelDisplay> vertical = MakeMeter(kVertical, S, L);
  vertical->Activate();
  vertical->UpdateReclevel(-30, 0);
  vertical->SetRecordingTime(3723);
  EXPECT_EQ(Lines(vertical, false), lines);
  vertical->Hide();  // it lies over the first one
  // No time: the bar alone.
  meter->SetRecordingTime(-1);
  EXPECT_EQ(meter->GetTimeText(), "");
  EXPECT_EQ(Lines(meter, true)[4], Runs({{'k', 1}, {'w', 15}, {'k', 17}}));
}

TEST_F(MeterTest, TheMirrorShowsTheSameBar) {
  Display* d = fServer.display();
  Ptr<KSRecLevelDisplay> meter = MakeMirroredMeter(100, 10);
  ASSERT_NE(meter->GetSecondWindow(), 0u);
  meter->Activate();
  meter->UpdateReclevel(-30, 0.25f);
  meter->SetPos(50, 60);
  meter->CommitPosition();
  EXPECT_EQ(widget_test::GetGeometry(d, meter->GetSecondWindow()), (widget_test::Geometry{50, 60, 100, 10}));
  EXPECT_EQ(widget_test::ReadPixels(d, meter->GetSecondWindow(), 100, 10),
            widget_test::ReadPixels(d, meter->GetWindow(), 100, 10));
  EXPECT_EQ(Picture(meter, true, 100, 10), Runs({{'k', 5}, {'w', 33}, {'r', 12}, {'k', 50}}));
}

// The mirror gets the time as well as the bar, from the same refresh, as the level and
// the time change.
TEST_F(MeterTest, TheMirrorShowsTheSameTime) {
  Display* d = fServer.display();
  Ptr<KSRecLevelDisplay> meter = MakeMirroredMeter(33, 9);
  ASSERT_NE(meter->GetSecondWindow(), 0u);
  const std::vector<unsigned long> bare = widget_test::ReadPixels(d, meter->GetWindow(), 33, 9);
  meter->Activate();
  const struct {
    float level;
    long seconds;
  } steps[] = {{-30, 3723}, {-10, 3723}, {-50, 3724}, {-60, 0}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.seconds);
    meter->UpdateReclevel(step.level, 0);
    meter->SetRecordingTime(step.seconds);
    const std::vector<unsigned long> shown = widget_test::ReadPixels(d, meter->GetWindow(), 33, 9);
    EXPECT_NE(shown, bare);
    EXPECT_EQ(widget_test::ReadPixels(d, meter->GetSecondWindow(), 33, 9), shown);
  }
}

}  // namespace
