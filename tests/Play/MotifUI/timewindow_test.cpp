// The playback time window on its own: its text for a time and for no time, its state
// before the player has replayed anything, and the raise intervals it and the playback
// decoration are re-raised with. The window lives on a real Xvfb; no GUI is started.
#include <gtest/gtest.h>

#include <Xm/Xm.h>

#include <ctime>

#include "Play/MotifUI/BrantRaiseTimer.h"
#include "Play/MotifUI/InProcessGui.h"
#include "Play/MotifUI/KvPlayTimewindow.h"
#include "support/TestSupport.h"

using namespace kestrel;

namespace {

using gui_test::LabelText;

TEST(KrelGuiTimewindow, ShowsLocalTimeOrNoneAndStaysUnrealizedWithoutReplay) {
  krel_test::Xvfb server;
  XtToolkitInitialize();
  XtAppContext app = XtCreateApplicationContext();
  int argc = 0;
  Display* display = XtOpenDisplay(app, server.display().c_str(), "timewindowTest", "Krel", nullptr, 0, &argc, nullptr);
  ASSERT_NE(display, nullptr);
  const char flags = DoRed | DoGreen | DoBlue;
  XColor fg = {0, 0, 0, 0, flags, 0}, bg = {0, 0xffff, 0xffff, 0xffff, flags, 0},
         frame = {0, 0x6400, 0x9500, 0xed00, flags, 0};
  KvError err = nullptr;
  KvPlayTimewindow_struct* tw =
      KvPlayTimewindow_Create(app, display, 0, "krelTimewindow", &fg, &bg, &frame, &err);
  ASSERT_NE(tw, nullptr);
  EXPECT_STREQ(XtName(tw->shell), "krelTimewindow");
  EXPECT_EQ(LabelText(tw->timeLabel), "0000.00.00    00:00:00");

  struct tm local = {};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 5;
  local.tm_hour = 7;
  local.tm_min = 8;
  local.tm_sec = 9;
  local.tm_isdst = -1;
  KvPlayTimewindow_SetTime(tw, kestrel::Time(mktime(&local), 999999), &err);
  EXPECT_EQ(LabelText(tw->timeLabel), "2024.03.05    07:08:09");
  KvPlayTimewindow_SetTimeToNone(tw);
  EXPECT_EQ(LabelText(tw->timeLabel), "0000.00.00    00:00:00");

  // Nothing replayed: no screen window whose colormap could hold its colours.
  KvPlayTimewindow_Realize(tw);
  EXPECT_FALSE(KvPlayTimewindow_IsRealized(tw));
  KvPlayTimewindow_PeriodicRaise(tw, TimeDiff::Secs(3));
  EXPECT_TRUE(tw->raiseTimer.Running());
  KvPlayTimewindow_Unrealize(tw);
  EXPECT_FALSE(tw->raiseTimer.Running());
  KvPlayTimewindow_Destroy(tw);
  EXPECT_FALSE(KvError_IsSet(&err));
  XtCloseDisplay(display);
}

TEST(KrelGuiTimewindow, RaiseIntervals) {
  struct {
    TimeDiff interval;
    unsigned long ms;
  } cases[] = {
      {TimeDiff::Secs(3), 3000},
      {TimeDiff::Msecs(250), 250},
      {TimeDiff(), 1},                 // zero: every millisecond
      {TimeDiff::Msecs(-5), 1000},     // negative: every second
      {TimeDiff::Secs(3000000), 1000}, // beyond the milliseconds' range
  };
  for (const auto& c : cases)
    EXPECT_EQ(BrantRaiseTimer_IntervalMsecs(c.interval), c.ms) << c.interval.ToString();
}

}  // namespace
