// The toolbar of kscaprec on a test Xvfb: docking to the frame, dragging by a real
// pointer (xdotool), following the frame, its layout, and the looks and sensitivity of
// its buttons through a recording.
#include <gtest/gtest.h>

#include <functional>

#include "Rec/caprec/WidgetTestSupport.h"
// Xlib's macros must come after GoogleTest's templates.
#include "Rec/caprec/KSToolbar.h"

using namespace widget_test;
using kestrel::KSButton;
using kestrel::KSRecAreaFrame;
using kestrel::KSToolbar;
using kestrel::Ptr;

namespace {

// Records which hooks the buttons asked for.
class RecordingToolbar : public KSToolbar {
 public:
  RecordingToolbar(const Ptr<KSRecAreaFrame>& frame) : KSToolbar(frame, 0x00AACC) {}
  void IndicateRecordPressed() override { fCalls += "record "; }
  void IndicatePlayPressed() override { fCalls += "play "; }
  void IndicateStartOfRecPausePressed() override { fCalls += "pause "; }
  void IndicateEndOfRecPausePressed() override { fCalls += "resume "; }
  void IndicateStartOfPlayPausePressed() override { fCalls += "pause-play "; }
  void IndicateEndOfPlayPausePressed() override { fCalls += "resume-play "; }
  void IndicateStopPressed() override { fCalls += "stop "; }
  void IndicateQuitPressed() override { fCalls += "quit "; }
  std::string fCalls;
};

// Moving the frame tells the toolbar, as the application does.
class FrameTellingToolbar : public KSRecAreaFrame {
 public:
  explicit FrameTellingToolbar(const XRectangle& area) : KSRecAreaFrame(area, 0xFF0000) {}
  void IndicatePosChange() override {
    if (fToolbar) fToolbar->NotifyFramePosChange();
  }
  KSToolbar* fToolbar = nullptr;
};

class ToolbarTest : public testing::Test {
 protected:
  void SetUp() override {
    fFrame = new FrameTellingToolbar({100, 100, 640, 480});
    fFrame->Create(fX.Screen().Get());
  }
  // A toolbar docked on the frame, shown and on the server.
  void MakeToolbar(bool showPlayAndLoad = true) {
    fToolbar = new RecordingToolbar(fFrame);
    fFrame->fToolbar = fToolbar.Get();
    fToolbar->SetShowPlayButton(showPlayAndLoad);
    fToolbar->SetShowLoadButton(showPlayAndLoad);
    fToolbar->Create(fFrame->GetParent());
    fFrame->Show();
    fToolbar->Show();
    fToolbar->CommitPosition();
    XSync(fX.display(), False);
  }
  // Runs one xdotool pointer gesture that ends with a release of button 1 and feeds
  // the events to the widgets until that release has been handled.
  void Gesture(const std::vector<std::string>& args) {
    ASSERT_EQ(Xdotool(fX.name(), args), 0);
    int releases = 0;
    ASSERT_TRUE(PumpUntil(
        fX.display(),
        [&](XEvent* e) {
          fFrame->ProcessEvent(e);
          fToolbar->ProcessEvent(e);
          if (e->type == ButtonRelease) ++releases;
        },
        [&] { return releases > 0; }));
    fFrame->CommitPosition();
    fToolbar->CommitPosition();
    XSync(fX.display(), False);
  }
  // Drags with button 1 from (x, y) over the given points.
  void Drag(int x, int y, const std::vector<std::pair<int, int>>& to) {
    std::vector<std::string> args = {"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"};
    for (auto [tx, ty] : to) {
      args.insert(args.end(), {"mousemove", std::to_string(tx), std::to_string(ty)});
    }
    args.insert(args.end(), {"mouseup", "1"});
    Gesture(args);
  }
  Geometry OnServer() const { return GetGeometry(fX.display(), fToolbar->GetWindow()); }

  WidgetDisplay fX;
  Ptr<FrameTellingToolbar> fFrame;
  Ptr<RecordingToolbar> fToolbar;
};

TEST_F(ToolbarTest, DocksOnTheFrameUndocksBeyondFivePixelsAndFollowsTheFrame) {
  MakeToolbar();
  EXPECT_EQ(OnServer(), (Geometry{475, 85, 103, 13}));
  EXPECT_TRUE(fToolbar->IsDocked());
  // Row 0 of the strip is background: no button there.
  Drag(535, 85, {{535, 80}, {555, 80}});
  EXPECT_TRUE(fToolbar->IsDocked()) << "5 pixels keep it docked";
  EXPECT_EQ(OnServer(), (Geometry{495, 85, 103, 13})) << "and it slides along the side";
  Drag(555, 85, {{555, 79}});
  EXPECT_FALSE(fToolbar->IsDocked()) << "6 pixels undock it";
  EXPECT_EQ(OnServer(), (Geometry{495, 79, 103, 13}));
  Drag(555, 79, {{555, 85}});
  EXPECT_TRUE(fToolbar->IsDocked()) << "back within 5 pixels it docks again";
  EXPECT_EQ(OnServer(), (Geometry{495, 85, 103, 13}));

  // The frame's top side, dragged by (+10, +20), carries the docked toolbar along.
  Drag(300, 99, {{310, 119}});
  EXPECT_EQ(fFrame->GetX(), 110);
  EXPECT_EQ(fFrame->GetY(), 120);
  EXPECT_EQ(OnServer(), (Geometry{505, 105, 103, 13}));
}

TEST_F(ToolbarTest, TurnsVerticalOnTheLeftSideAndHorizontalAgainNearTheTop) {
  MakeToolbar();
  Drag(535, 85, {{535, 70}, {98, 300}});
  ASSERT_TRUE(fToolbar->IsDocked());
  EXPECT_EQ(fToolbar->GetDockedSide(), KSToolbar::kLeft);
  EXPECT_EQ(fToolbar->GetOrientation(), kestrel::kVertical);
  const Geometry docked = OnServer();
  EXPECT_EQ(docked.x, 85);
  EXPECT_EQ(docked.width, 13u);
  EXPECT_EQ(docked.height, 103u);

  // Column 0 of a vertical strip is background. 20 pixels away it is free, still vertical.
  Drag(docked.x, docked.y + 60, {{docked.x - 20, docked.y + 60}});
  ASSERT_FALSE(fToolbar->IsDocked());
  EXPECT_EQ(OnServer(), (Geometry{65, docked.y, 13, 103}));

  // The pointer within 5 pixels of the frame's outer top edge (98), the toolbar over the
  // frame's width: docked on top and horizontal.
  Drag(65, docked.y + 60, {{300, 100}});
  ASSERT_TRUE(fToolbar->IsDocked());
  EXPECT_EQ(fToolbar->GetDockedSide(), KSToolbar::kTop);
  EXPECT_EQ(OnServer(), (Geometry{300, 85, 103, 13}));
}

TEST_F(ToolbarTest, WithoutPlayAndLoadItIsShorterAndTheMeterMovesUp) {
  MakeToolbar(false);
  EXPECT_EQ(fToolbar->GetButtonCount(), 4);
  EXPECT_EQ(OnServer(), (Geometry{100 + int(640 * 2.0 / 3 - 40.5 + 0.5), 85, 81, 13}));
  EXPECT_EQ(GetGeometry(fX.display(), fToolbar->GetLevelDisplay()->GetWindow()), (Geometry{46, 2, 33, 9}));
  int x, y;
  fToolbar->GetPlayButton()->GetPos(&x, &y);
  EXPECT_EQ(x, -100) << "hidden buttons lie outside the strip";
  fToolbar->GetQuitButton()->GetPos(&x, &y);
  EXPECT_EQ(x, 35);
}

// After each step: the hooks asked for so far, then per button (record, play, pause,
// stop, quit, load) 'a' active or 'i' inactive followed by its display state
// (0 nothing, 1 waiting, 2 activity), and the recording time the meter shows.
struct LooksStep {
  const char* what;
  std::function<void(KSToolbar&)> step;
  const char* calls;
  const char* looks;
  const char* time;
};

TEST_F(ToolbarTest, LooksAndSensitivityFollowARecordingWithAPause) {
  MakeToolbar();
  const LooksStep steps[] = {
      {"created", [](KSToolbar&) {}, "", "a0 i0 i0 i0 a0 a0", ""},
      {"record pressed", [](KSToolbar& t) { t.NotifyRecordPressed(); }, "record ", "i1 i0 i0 i0 i0 i0", ""},
      {"recording", [](KSToolbar& t) { t.NotifyRecordingStarted(); }, "record ", "i2 i0 a0 a0 i0 i0", "0:00:00"},
      {"pause pressed", [](KSToolbar& t) { t.NotifyPausePressed(); }, "record pause ", "a2 i0 a1 a0 i0 i0", "0:00:00"},
      {"a minute on", [](KSToolbar& t) { t.NotifyRecordingTime(65); }, "record pause ", "a2 i0 a1 a0 i0 i0",
       "0:01:05"},
      {"paused", [](KSToolbar& t) { t.NotifyRecordingPaused(); }, "record pause ", "a2 i0 a2 a0 i0 i0", "0:01:05"},
      {"record while paused", [](KSToolbar& t) { t.NotifyRecordPressed(); }, "record pause resume ",
       "i2 i0 a0 a0 i0 i0", "0:01:05"},
      {"resumed", [](KSToolbar& t) { t.NotifyRecordingRestartedAfterPause(); }, "record pause resume ",
       "i2 i0 a0 a0 i0 i0", "0:01:05"},
      {"stop pressed", [](KSToolbar& t) { t.NotifyStopPressed(); }, "record pause resume stop ",
       "i2 i0 a0 a1 i0 i0", "0:01:05"},
      {"stopped", [](KSToolbar& t) { t.NotifyRecordingStopped(); }, "record pause resume stop ",
       "i0 a0 i0 i1 a0 i0", ""},
      {"pause after the end", [](KSToolbar& t) { t.NotifyPausePressed(); }, "record pause resume stop ",
       "i0 a0 i0 i1 a0 i0", ""},
      {"quit pressed", [](KSToolbar& t) { t.NotifyQuitPressed(); }, "record pause resume stop quit ",
       "i0 a0 i0 i1 a0 i0", ""},
  };
  for (const LooksStep& s : steps) {
    s.step(*fToolbar);
    std::string looks;
    for (KSButton* b : {fToolbar->GetRecordButton(), fToolbar->GetPlayButton(), fToolbar->GetPauseButton(),
                        fToolbar->GetStopButton(), fToolbar->GetQuitButton(), fToolbar->GetLoadButton()}) {
      if (!looks.empty()) looks += ' ';
      looks += b->IsActive() ? 'a' : 'i';
      looks += char('0' + b->GetDisplayState());
    }
    EXPECT_EQ(fToolbar->fCalls, s.calls) << s.what;
    EXPECT_EQ(looks, s.looks) << s.what;
    EXPECT_EQ(fToolbar->GetLevelDisplay()->GetTimeText(), s.time) << s.what;
  }
}

TEST_F(ToolbarTest, ClicksOnTheButtonsReachTheHooks) {
  MakeToolbar(false);
  const Geometry g = OnServer();
  // At points of the buttons' pictures (the pause button is two bars: its left one).
  auto click = [&](int x) { Gesture({"mousemove", std::to_string(g.x + x), std::to_string(g.y + 6), "click", "1"}); };
  const int record = 2 + 4, pause = 13 + 2, stop = 24 + 4, quit = 35 + 4;
  click(record);
  EXPECT_EQ(fToolbar->fCalls, "record ");
  fToolbar->NotifyRecordingStarted();
  click(pause);
  click(record);  // while paused by the button
  click(stop);
  EXPECT_EQ(fToolbar->fCalls, "record pause resume stop ");
  fToolbar->NotifyRecordingStopped();
  click(quit);
  EXPECT_EQ(fToolbar->fCalls, "record pause resume stop quit ");
}

}  // namespace
