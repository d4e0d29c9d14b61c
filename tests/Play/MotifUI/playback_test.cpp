// Playback inside the dialog: the GUI runs in this test program (no proxy, so the
// replay goes into the dialog's playback area) and the pictures are read back from the
// X server while the GUI's own loop runs.
#include <gtest/gtest.h>

#include <Xm/Scale.h>
#include <Xm/ScrollBar.h>
#include <Xm/TextF.h>
#include <Xm/ToggleBG.h>
#include <time.h>

#include <filesystem>
#include <regex>

#include "Play/MotifUI/Brant.h"
#include "Play/MotifUI/BrantControl.h"
#include "Play/MotifUI/BrantCustomAPI.h"
#include "Play/MotifUI/BrantDialog.h"
#include "Play/MotifUI/BrantDialogs.h"
#include "Play/MotifUI/GuiTestSupport.h"
#include "Play/MotifUI/InProcessGui.h"
#include "Play/engine/KvPlayControl.h"

using namespace kestrel;

namespace {

krel_test::Xvfb* gServer = nullptr;
Display* gReader = nullptr;
krel_test::TempDir* gDir = nullptr;

using gui_test::PumpFor;
using gui_test::PumpUntil;

using gui_test::Dialog0;

// The colour number (0 to 9) the replay shows, -1 when none of them.
int ShownColour() { return gui_test::ColourShownIn(gReader, Dialog0()->playbackWindow); }

using gui_test::Message;

// Milliseconds on the monotonic clock, to time what the replay shows.
long NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000;
}

// Pumps until the shown colour differs from `from`; the new colour and when it was seen.
int NextColour(int from, long* seenMs, int timeoutMs) {
  PumpUntil([&] { return ShownColour() != from; }, timeoutMs);
  *seenMs = NowMs();
  return ShownColour();
}

class InsidePlayback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gServer = new krel_test::Xvfb("1280x1024x24");
    setenv("DISPLAY", gServer->display().c_str(), 1);
    gReader = XOpenDisplay(gServer->display().c_str());
    gDir = new krel_test::TempDir();
    gui_test::WriteTenSecondRecording(*gDir / "rec");
    gui_test::StartGuiWithDialog({"krel*forwardButtons.button0.JumptimeMsecs: 5000",
                                  "krel*setSpeedButtons.button0.Speed: 2.0"});
  }
};

TEST_F(InsidePlayback, PlayPauseJumpSpeedAndReload) {
  ASSERT_EQ(Dialog0()->forwardButtonList.size(), 1u);
  ASSERT_EQ(Dialog0()->speedButtonList.size(), 1u);
  BrantControl_LoadFile((*gDir / "rec").c_str());
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_FileSelected; })) << Message();

  BrantControl_PlayButtonPressed(Dialog0());
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_Playing; })) << Message();
  EXPECT_EQ(Message(), "Playing back, press Stop to abort");
  // Colours change once a second: catch a change, then time the next two. A loaded
  // machine only makes a change seen late, so the bounds leave room on the slow side.
  long seen[3];
  int k = NextColour(ShownColour(), &seen[0], 3000);
  ASSERT_GE(k, 1);
  ASSERT_LE(k, 6);
  EXPECT_EQ(NextColour(k, &seen[1], 4000), k + 1);
  EXPECT_EQ(NextColour(k + 1, &seen[2], 4000), k + 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_GE(seen[i + 1] - seen[i], 500) << i;
    EXPECT_LE(seen[i + 1] - seen[i], 2500) << i;
  }
  EXPECT_GE(seen[2] - seen[0], 1500);

  BrantControl_PauseButtonPressed(Dialog0());
  EXPECT_EQ(BrantControl_GetState(), Bc_Paused);
  EXPECT_EQ(Message(), "Playback paused, press Play to resume");
  // What the last step drew may still sit in the GUI's output buffer.
  XSync(XtDisplay(Dialog0()->timeScale), False);
  int paused = ShownColour();
  PumpFor(1000);
  EXPECT_EQ(ShownColour(), paused);

  // Button2 on the time scale's trough where 8.5 s lies moves the slider there: the
  // picture of 8.5 s, still paused.
  Widget bar = nullptr;
  WidgetList children = nullptr;
  Cardinal count = 0;
  XtVaGetValues(Dialog0()->timeScale, XmNchildren, &children, XmNnumChildren, &count, NULL);
  for (Cardinal i = 0; i < count; ++i)
    if (XtIsSubclass(children[i], xmScrollBarWidgetClass)) bar = children[i];
  ASSERT_NE(bar, nullptr);
  int maximum = 0;
  Dimension barWidth = 0, barHeight = 0, highlight = 0, shadow = 0;
  XtVaGetValues(Dialog0()->timeScale, XmNmaximum, &maximum, NULL);
  XtVaGetValues(bar, XmNwidth, &barWidth, XmNheight, &barHeight, XmNhighlightThickness, &highlight,
                XmNshadowThickness, &shadow, NULL);
  ASSERT_GE(maximum, 10000);  // milliseconds
  Position rootX = 0, rootY = 0;
  XtTranslateCoords(bar, 0, 0, &rootX, &rootY);
  double trough = barWidth - 2.0 * (highlight + shadow);
  int x = rootX + highlight + shadow + int(trough * 8500 / maximum);
  ASSERT_EQ(krel_test::RunXdotool({"mousemove", std::to_string(x),
                            std::to_string(rootY + barHeight / 2), "click", "2"},
                           nullptr, nullptr, {"DISPLAY=" + gServer->display()}),
            0);
  ASSERT_TRUE(PumpUntil([] { return ShownColour() == 8; }, 5000)) << ShownColour();
  EXPECT_EQ(BrantControl_GetState(), Bc_Paused);
  PumpFor(500);
  EXPECT_EQ(ShownColour(), 8);

  // The time scale at 2.5 s (a Button2 click there ends in its value-changed callback).
  XmScaleCallbackStruct cb = {};
  cb.reason = XmCR_VALUE_CHANGED;
  cb.value = 2500;
  XmScaleSetValue(Dialog0()->timeScale, 2500);
  XtCallCallbacks(Dialog0()->timeScale, XmNvalueChangedCallback, &cb);
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_Paused; })) << Message();
  EXPECT_TRUE(PumpUntil([] { return ShownColour() == 2; }, 5000)) << ShownColour();
  PumpFor(500);
  EXPECT_EQ(ShownColour(), 2);
  // The configured forward button: 5 s on, still paused.
  XtCallCallbacks(Dialog0()->forwardButtonList[0], XmNactivateCallback, nullptr);
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_Paused; })) << Message();
  EXPECT_TRUE(PumpUntil([] { return ShownColour() == 7; }, 5000)) << ShownColour();
  PumpFor(500);
  EXPECT_EQ(ShownColour(), 7);

  // Speed 2 from the set-speed button, then on: 7.5 s -> 8 at 0.25 s, 9 at 0.75 s
  // (at speed 1 it would be 1.5 s), timed from the press.
  XtCallCallbacks(Dialog0()->speedButtonList[0], XmNactivateCallback, nullptr);
  EXPECT_DOUBLE_EQ(KvPlayCtrl_GetSpeedFactor(), 2.0);
  long pressed = NowMs(), at8 = 0, at9 = 0;
  BrantControl_PlayButtonPressed(Dialog0());
  EXPECT_EQ(BrantControl_GetState(), Bc_Playing);
  ASSERT_EQ(NextColour(7, &at8, 2000), 8);
  ASSERT_EQ(NextColour(8, &at9, 2000), 9);
  EXPECT_GE(at9 - pressed, 600);
  EXPECT_LT(at9 - pressed, 1400);

  // At the end the recording is loaded again.
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_FileSelected; })) << Message();
  EXPECT_EQ(Message(), "File selected, press Play or Save");

  // And after Stop.
  BrantControl_PlayButtonPressed(Dialog0());
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_Playing; })) << Message();
  BrantControl_BreakButtonPressed(Dialog0());
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_FileSelected; })) << Message();
}

// A mono 16-bit WAV file of `seconds` of silence.
void WriteSilentWav(const std::string& path, int seconds) {
  const uint32_t rate = 22050, bytes = rate * 2 * seconds;
  std::string w = "RIFF";
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) w += char((v >> (8 * i)) & 0xff); };
  auto u16 = [&](uint16_t v) { w += char(v & 0xff); w += char(v >> 8); };
  u32(36 + bytes);
  w += "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  w += "data";
  u32(bytes);
  w += std::string(bytes, '\0');
  krel_test::WriteFile(path, w);
}

// The external sound: each missing piece names itself (no file 3360, unreadable file
// 3359, no begin time 3358) and keeps Play off; a usable sound reloads the recording
// with it; a file that is no sound leaves the recording waiting (3361) until the
// selector is switched off, which reloads it without.
TEST_F(InsidePlayback, ExternalSoundChoicesAndTheReloadWithIt) {
  std::string wav = *gDir / "voice.wav", text = *gDir / "notes.txt";
  WriteSilentWav(wav, 12);
  krel_test::WriteFile(text, "no sound in here");
  BrantDialog* d = Dialog0();
  ASSERT_NE(d->includeExternalSoundSelector, nullptr);
  BrantControl_LoadFile((*gDir / "rec").c_str());
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_FileSelected; })) << Message();
  EXPECT_FALSE(KSPlayCtrl_IsSoundLoadedOrPlaying()) << "the recording has no sound of its own";

  XmToggleButtonGadgetSetState(d->includeExternalSoundSelector, True, True);
  EXPECT_EQ(BrantControl_LastMessage(), 3360);
  EXPECT_FALSE(XtIsSensitive(d->playButton));
  EXPECT_TRUE(XtIsSensitive(d->loadExternalSoundButton));
  char begin[128];
  BrantDialog_ComputeTimeString(d, playdata_test::Tv(gui_test::kT0), begin, ETimeDisplay_Absolute);
  char* shown = XmTextFieldGetString(d->externalSoundStartField);
  EXPECT_STREQ(shown, begin) << "the sound starts with the recording";
  XtFree(shown);

  BrantControl_LoadExternalSoundFileDialogOkPressed(d, (*gDir / "missing.wav").c_str());
  EXPECT_EQ(BrantControl_LastMessage(), 3359);
  EXPECT_FALSE(XtIsSensitive(d->playButton));

  XmTextFieldSetString(d->externalSoundStartField, (char*)"");
  BrantControl_LoadExternalSoundFileDialogOkPressed(d, wav.c_str());
  EXPECT_EQ(BrantControl_LastMessage(), 3358);
  EXPECT_FALSE(XtIsSensitive(d->playButton));
  EXPECT_EQ(BrantControl_GetState(), Bc_FileSelected);

  // The begin time typed back: the recording is loaded again, now with the WAV's sound.
  XmTextFieldSetString(d->externalSoundStartField, begin);
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_FileSelected && BrantControl_LastMessage() == 3302; }))
      << Message();
  EXPECT_TRUE(KSPlayCtrl_IsSoundLoadedOrPlaying());
  EXPECT_TRUE(XtIsSensitive(d->playButton));
  EXPECT_TRUE(XmToggleButtonGadgetGetState(d->includeExternalSoundSelector)) << "kept through the reload";

  // A readable file that holds no sound.
  BrantControl_LoadExternalSoundFileDialogOkPressed(d, text.c_str());
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_WaitingForExternalSound; })) << Message();
  EXPECT_EQ(BrantControl_LastMessage(), 3361);
  EXPECT_FALSE(XtIsSensitive(d->playButton));
  EXPECT_FALSE(KSPlayCtrl_IsSoundLoadedOrPlaying());

  XmToggleButtonGadgetSetState(d->includeExternalSoundSelector, False, True);
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_FileSelected; })) << Message();
  EXPECT_EQ(Message(), "File selected, press Play or Save");
  EXPECT_TRUE(XtIsSensitive(d->playButton));
  EXPECT_FALSE(XtIsSensitive(d->loadExternalSoundButton));
}

// Export on the loaded recording, with the real exporter: its progress and its end are
// shown in the status line, not only on the terminal, with where the video went (an MP4
// beside the recording); a second export finds that video there and leaves it alone: it
// writes the next free name and says so.
TEST_F(InsidePlayback, AnExportShowsItsProgressAndItsEndInTheStatusLine) {
  const std::string rec = *gDir / "rec", out = rec + ".mp4";
  BrantControl_LoadFile(rec.c_str());
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_FileSelected; })) << Message();
  auto StatusLine = [] { return gui_test::LabelText(Dialog0()->statusLabel); };
  BrantControl_ExportButtonPressed(Dialog0());
  std::string progress;
  ASSERT_TRUE(PumpUntil([&] {
    progress = StatusLine();
    return progress.find(" exported") != std::string::npos;
  }, 60000)) << StatusLine();
  EXPECT_EQ(progress.rfind("Exporting \"" + rec + "\": ", 0), 0u) << progress;
  ASSERT_TRUE(PumpUntil([&] { return StatusLine().find("Export of") == 0; }, 120000)) << StatusLine();
  EXPECT_EQ(StatusLine(), "Export of \"" + rec + "\" finished: the video is \"" + out + "\"");
  EXPECT_TRUE(std::filesystem::exists(out));

  const std::string first = krel_test::ReadFile(out);
  ASSERT_FALSE(first.empty());
  BrantControl_ExportButtonPressed(Dialog0());
  ASSERT_TRUE(PumpUntil([&] { return StatusLine().find("Export of") == 0; }, 120000)) << StatusLine();
  EXPECT_EQ(StatusLine(), "Export of \"" + rec + "\" finished: the video is \"" + rec + "-2.mp4\"");
  EXPECT_TRUE(std::filesystem::exists(rec + "-2.mp4"));
  EXPECT_EQ(krel_test::ReadFile(out), first) << "the earlier video is kept as it was";
}

// An exporter that cannot be started is named on the status line with the cause.
TEST_F(InsidePlayback, AnExporterThatCannotBeStartedIsNamedInTheStatusLine) {
  const std::string rec = *gDir / "rec", installed = krel_dir, empty = *gDir / "no-installation";
  BrantControl_LoadFile(rec.c_str());
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_FileSelected; })) << Message();
  auto StatusLine = [] { return gui_test::LabelText(Dialog0()->statusLabel); };
  krel_dir = empty;
  BrantControl_ExportButtonPressed(Dialog0());
  krel_dir = installed;
  ASSERT_TRUE(PumpUntil([&] { return StatusLine().find("Export of") == 0; }, 10000)) << StatusLine();
  // A long path gives way in its middle; the cause stays whole.
  const std::string shown = StatusLine();
  EXPECT_EQ(shown.rfind("Export of \"", 0), 0u) << shown;
  const std::string cause = "\" failed: the exporter cannot be started: No such file or directory";
  EXPECT_EQ(shown.substr(shown.size() - std::min(shown.size(), cause.size())), cause) << shown;
}

// The next free name for a video whose name is taken: a number before the extension,
// the first one not taken (a dangling link takes its name too); a free name stays.
TEST(ExportOutput, ATakenNameGivesWayToTheNextFreeOne) {
  krel_test::TempDir dir;
  const std::string talk = dir / "talk.mp4";
  EXPECT_EQ(BrantExport_FreeName(talk), talk);
  krel_test::WriteFile(talk, "first");
  EXPECT_EQ(BrantExport_FreeName(talk), dir / "talk-2.mp4");
  krel_test::WriteFile(dir / "talk-2.mp4", "second");
  std::filesystem::create_symlink(dir / "nowhere", dir / "talk-3.mp4");
  EXPECT_EQ(BrantExport_FreeName(talk), dir / "talk-4.mp4");
  // A dot in a directory's name is no extension.
  std::filesystem::create_directory(dir / "v.1");
  krel_test::WriteFile(dir / "v.1/noext", "x");
  EXPECT_EQ(BrantExport_FreeName(dir / "v.1/noext"), dir / "v.1/noext-2");
  EXPECT_EQ(krel_test::ReadFile(talk), "first");
}

// Where Export puts the video: beside a saved recording, with the method's extension; an
// unsaved recording lies in the temporary directory only until Save moves it, so its
// video goes into the file directory under a name of its time, never beside it.
TEST(ExportOutput, BesideASavedRecordingAndIntoTheFileDirectoryForAnUnsavedOne) {
  const time_t noon = 1767182400;  // any time: the name follows the local clock
  char stamp[32];
  struct tm local;
  localtime_r(&noon, &local);
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const struct {
    const char* recording;
    bool unsaved;
    const char* method;
    std::string expected;
  } cases[] = {
      {"/home/u/talk", false, "MP4", "/home/u/talk.mp4"},
      {"/home/u/talk/", false, "WebM", "/home/u/talk.webm"},
      {"/home/u/talk", false, "FLV", "/home/u/talk.flv"},
      {"/home/u/talk", false, "MPEG2", "/home/u/talk.mpg"},
      {"/var/tmp/screenchronicle.42", true, "MP4", std::string("/home/u/videos/kestrel-export-") + stamp + ".mp4"},
      {"/var/tmp/screenchronicle.42", true, "DV", std::string("/home/u/videos/kestrel-export-") + stamp + ".mov"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BrantExport_OutputFor(c.recording, c.unsaved, c.method, "/home/u/videos", noon), c.expected)
        << c.recording << " " << c.method;
}

}  // namespace
