// The GUI's decisions that need no running playback: the controller's button sets and
// messages, the error-to-message table, the permission gate, the speed and time
// mappings, the file lists, the standard-input commands and the permission question.
// The GUI is started inside this test program on its own Xvfb, so the widgets it shows
// are read directly.
#include <gtest/gtest.h>

#include <Xm/List.h>
#include <Xm/SelectioB.h>
#include <Xm/Scale.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <set>

#include "Play/MotifUI/Brant.h"
#include "Play/MotifUI/BrantControl.h"
#include "Play/MotifUI/BrantControlInternal.h"
#include "Play/MotifUI/BrantCustomAPI.h"
#include "Play/MotifUI/BrantDialog.h"
#include "Play/MotifUI/BrantDialogs.h"
#include "Play/MotifUI/BrantFileDialogs.h"
#include "Play/MotifUI/BrantPlacement.h"
#include "Play/MotifUI/GuiTestSupport.h"
#include "Play/MotifUI/InProcessGui.h"
#include "base/KrelXtConfig.h"

using namespace kestrel;

namespace {

krel_test::Xvfb* gServer = nullptr;
int gAllow = 1;
int AllowCallback(void*) { return gAllow; }

using gui_test::PumpUntil;

using gui_test::LabelText;

using gui_test::Dialog0;

class GuiTables : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gServer = new krel_test::Xvfb("1024x768x24", {"-screen", "1", "800x600x24"});
    setenv("DISPLAY", gServer->display().c_str(), 1);
    static char a0[] = "krel-gui", a1[] = "-xrm", a2[] = "krel.rec.enabled: False",
                a3[] = "--dont-open-dialog";
    static char* argv[] = {a0, a1, a2, a3, nullptr};
    static char* envp[] = {nullptr};
    Brant_Start(4, argv, envp);
    BrantCustomAPI_SetCheckPermissionCallback(AllowCallback, nullptr);
    gui_test::StartHeartbeat();
    gui_test::PumpFor(200);
  }
  void SetUp() override {
    gAllow = 1;
    if (BrantControl_GetState() != Bc_Idle) BrantControl_BreakButtonPressed(nullptr);
    ASSERT_EQ(BrantControl_GetState(), Bc_Idle);
  }
};

TEST_F(GuiTables, StartsIdleWithADialogPerScreen) {
  ASSERT_NE(BrantDialogs_GetDialogForScreen(0), nullptr);
  ASSERT_NE(BrantDialogs_GetDialogForScreen(1), nullptr);
  EXPECT_TRUE(XtIsRealized(Dialog0()->shell));
  EXPECT_EQ(LabelText(Dialog0()->statusLabel), "Press Load or Record");
  EXPECT_EQ(LabelText(BrantDialogs_GetDialogForScreen(1)->statusLabel), "Press Load or Record");
  EXPECT_EQ(Dialog0()->hideButton, nullptr);  // only with -show-hide-button
  EXPECT_NE(Dialog0()->exportButton, nullptr);
  EXPECT_EQ(LabelText(Dialog0()->playButton), ">");
  EXPECT_EQ(LabelText(Dialog0()->breakButton), "Stop");
}

// Each state's buttons, as every dialog shows them: Rec Play Pause Load Save Stop Export
// Quit Speed Time.
TEST_F(GuiTables, ButtonSetsOfTheStates) {
  struct Row {
    Bc_State state;
    bool unsaved;
    bool file;
    const char* expected;
  } rows[] = {
      {Bc_Idle, false, false, "1001010100"},
      {Bc_Error, false, false, "0000010100"},
      {Bc_Closed, false, true, "0000011100"},
      {Bc_Closed, false, false, "0000010100"},
      {Bc_ChooseFile, false, false, "0000010100"},
      {Bc_Loading, false, false, "1001111101"},
      {Bc_FileSelected, false, false, "1101111101"},
      {Bc_WaitingForExternalSound, false, false, "1001110101"},
      {Bc_StartingPlayback, false, false, "0000011100"},
      {Bc_Playing, false, false, "0010011111"},
      {Bc_Paused, false, false, "0100011111"},
      {Bc_JumpingWhilePaused, false, false, "0000011111"},
      {Bc_FinishingPlayback, false, false, "0000001100"},
      {Bc_StartingRecording, false, false, "0000010000"},
      {Bc_RecordingFinished, true, false, "0000100000"},
      {Bc_RecordingFinished, false, true, "0000111000"},
      {Bc_Saving, false, true, "0000011000"},
  };
  for (const Row& r : rows) {
    Bc.unsaved = r.unsaved;
    Bc.currentFile = r.file ? "/some/recording" : "";
    Bc_ApplyButtonSet(r.state);
    for (BrantDialog* d : BrantDialogs_All()) {
      Widget ws[] = {d->recordButton, d->playButton, d->pauseButton, d->loadButton, d->saveButton,
                     d->breakButton, d->exportButton, d->quitButton, d->speedScale};
      std::string got;
      for (Widget w : ws) got += XtIsSensitive(w) ? '1' : '0';
      got += d->playbackTimeSensitive ? '1' : '0';
      EXPECT_EQ(got, r.expected) << "state " << r.state << " screen " << d->screenNumber;
    }
  }
  Bc.unsaved = false;
  Bc.currentFile.clear();
  Bc_ApplyButtonSet(Bc_Idle);
}

TEST_F(GuiTables, ErrorToMessageDependsOnTheAction) {
  struct Row {
    uint32_t code;
    int action;
    int message;
  } rows[] = {
      {KvError_CantOpenFileForReading_EACCES, Bc_Action_Load, 3336},
      {KvError_CantOpenFileForReading_EACCES, Bc_Action_SaveTemporary, 3333},
      {KvError_CantOpenFileForReading_EACCES, Bc_Action_Playback, 3348},
      {KvError_CantOpenDir_EACCES, Bc_Action_Load, 3336},
      {KvError_L1ReadError, Bc_Action_Playback, 3352},
      {KvError_L1ReadError, Bc_Action_Load, 3351},
      {KvError_CantOpenFileForWriting_EEXIST, Bc_Action_SaveLoaded, 3349},
      {KvError_CantOpenDir_NoKeyFile, Bc_Action_Other, 3346},
      {KvError_CantOpenFileForWriting_ENOSPC, Bc_Action_SaveTemporary, 3334},
      {KvError_OutOfMemory, Bc_Action_Load, 3344},
      {KvError_OutOfMemory, Bc_Action_Playback, 3343},
      {KvError_PrematureEndOfX11FrameReached, Bc_Action_Load, 3346},
  };
  for (const Row& r : rows) {
    KvErrorRec rec = {};
    rec.type = r.code;
    KvError err = &rec;
    EXPECT_EQ(BrantControl_KvError_to_Msgnum(&err, r.action), r.message)
        << "code " << r.code << " action " << r.action;
  }
}

TEST_F(GuiTables, MessagesWithoutTextShowTheirNumber) {
  // 3342 is a number the controller never shows.
  EXPECT_STREQ(Bc_GetMessageText(3342), "message #3342");
  EXPECT_STREQ(Bc_GetMessageText(3313), "Playback paused, press Play to resume");
}

// Every number the controller can put into the status line has a text of its own: the
// numbers of the error table for every error code and action, and every number the
// controller's sources name (a new message without a text fails here).
TEST_F(GuiTables, EveryMessageTheControllerShowsHasAText) {
  std::set<int> numbers;
  for (uint32_t code = 0; code <= 200; ++code) {
    for (int action = Bc_Action_Load; action <= Bc_Action_Other; ++action) {
      KvErrorRec rec = {};
      rec.type = code;
      KvError err = &rec;
      numbers.insert(BrantControl_KvError_to_Msgnum(&err, action));
    }
  }
  const std::string sources = std::string(getenv("KREL_TEST_DATA")) + "/../../../Play/MotifUI";
  static const std::regex number(R"(\b33[0-9][0-9]\b)");
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(sources)) {
    std::string name = entry.path().filename();
    if (entry.path().extension() != ".cpp" || name == "BrantFallbackResources.cpp") continue;
    ++files;
    std::string text = krel_test::ReadFile(entry.path());
    for (std::sregex_iterator m(text.begin(), text.end(), number), end; m != end; ++m)
      numbers.insert(std::stoi(m->str()));
  }
  ASSERT_GT(files, 10u) << sources;
  ASSERT_GE(numbers.size(), 45u);
  for (int n : numbers) {
    std::string text = Bc_GetMessageText(n);
    EXPECT_EQ(text.find("message #"), std::string::npos) << n;
    EXPECT_FALSE(text.empty()) << n;
  }
}

TEST_F(GuiTables, StopInIdleStaysIdleOrClosesWithoutPermission) {
  BrantControl_BreakButtonPressed(Dialog0());
  EXPECT_EQ(BrantControl_GetState(), Bc_Idle);
  EXPECT_EQ(LabelText(Dialog0()->statusLabel), "Press Load or Record");
  gAllow = 0;
  BrantControl_BreakButtonPressed(Dialog0());
  EXPECT_EQ(BrantControl_GetState(), Bc_Closed);
  EXPECT_EQ(BrantControl_LastMessage(), 3311);
  EXPECT_EQ(LabelText(Dialog0()->statusLabel), "Press Close to close the dialog");
  // A refused gate on Load is a permission error; Stop asks again.
  BrantControl_LoadButtonPressed(Dialog0());
  EXPECT_EQ(BrantControl_GetState(), Bc_PermissionError);
  EXPECT_EQ(BrantControl_LastMessage(), 3322);
  gAllow = 1;
  BrantControl_BreakButtonPressed(Dialog0());
  EXPECT_EQ(BrantControl_GetState(), Bc_Idle);
}

TEST_F(GuiTables, TerminalAnswerNoRefusesLoad) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  static int sIn, sOut;
  sIn = in[0];
  sOut = out[1];
  BrantCustomAPI_SetCheckPermissionCallback([](void*) { return BrantCustom_AskPermission(sIn, sOut); }, nullptr);
  ASSERT_EQ(write(in[1], "n\n", 2), 2);
  BrantControl_LoadButtonPressed(Dialog0());
  EXPECT_EQ(BrantControl_GetState(), Bc_PermissionError);
  EXPECT_EQ(LabelText(Dialog0()->statusLabel), "no permission, press Stop to recheck permisson");
  BrantCustomAPI_SetCheckPermissionCallback(AllowCallback, nullptr);
  for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
}

// A recording named with -auto-load that is not there: the dialog shown at start keeps
// the load error in its status line (its first showing does not clear it unseen), and
// standard error names the recording and the cause.
namespace {

// Starts krel-gui in this process, recording off, loading path at once; true once its
// dialog shows with the load's outcome. The words stay for the process's life: the GUI
// keeps them.
bool StartGuiAutoLoading(const std::string& path) {
  static std::vector<std::string> words;
  static std::vector<char*> argv;
  static char* envp[] = {nullptr};
  words = {"krel-gui", "-xrm", "krel.rec.enabled: False", "-auto-load", path};
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  Brant_Start((int)words.size(), argv.data(), envp);
  gui_test::StartHeartbeat();
  return PumpUntil([] { return Dialog0() && gui_test::Viewable(Dialog0()->shell) && !Bc_ShowFollowUpPending(); });
}

}  // namespace

TEST(GuiAutoLoad, AMissingRecordingShowsTheLoadError) {
  krel_test::Xvfb server;
  krel_test::TempDir dir;
  setenv("DISPLAY", server.display().c_str(), 1);
  static std::string missing = dir / "no-such-recording";
  gui_test::StderrCapture log(dir / "stderr");
  ASSERT_TRUE(StartGuiAutoLoading(missing));
  EXPECT_EQ(BrantControl_GetState(), Bc_Error);
  EXPECT_EQ(BrantControl_LastMessage(), 3320);
  // The window names the path and the cause, as standard error does (the path's middle
  // gives way where the status line is too narrow for all of it).
  EXPECT_TRUE(gui_test::ShowsPathCauseAndMessage(LabelText(Dialog0()->statusLabel), missing,
                                       "\": no such file or directory. Cannot open file for playback, press Stop to "
                                       "continue"))
      << LabelText(Dialog0()->statusLabel);
  EXPECT_NE(log.Text().find("krel-gui: cannot load \"" + missing + "\": no such file or directory\n"),
            std::string::npos)
      << log.Text();
  // Seen once, the error goes as before when the dialog is shown again.
  BrantControl_ShowDialogByExternalRequest(10, 10, 0);
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_Idle; }, 5000)) << gui_test::Message();
  EXPECT_EQ(LabelText(Dialog0()->statusLabel), "Press Load or Record");

  // A recording still being written (its motion file under the in-progress name, no end
  // marker) is said to be one, instead of failing in the middle of its last file.
  static std::string live = dir / "live";
  std::filesystem::create_directory(live);
  krel_test::WriteFile(live + "/key.1700000000.000000.scrib", "");
  krel_test::WriteFile(live + "/_mot.1700000000.000000.scrib", "");
  BrantControl_LoadFile(live.c_str());
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_Error; }, 5000)) << gui_test::Message();
  // Path and cause together are wider than the status line: the path gives way in its
  // middle, and the message's end gives way to "..." (standard error has it whole).
  const std::string shown = LabelText(Dialog0()->statusLabel);
  EXPECT_EQ(shown.rfind("\"" + live.substr(0, 4), 0), 0u) << shown;
  EXPECT_NE(shown.find("live\": it is still being recorded; load it once the recording has ended."), std::string::npos)
      << shown;
  BrantControl_BreakButtonPressed(Dialog0());
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_Idle; }, 5000)) << gui_test::Message();
}

// A FIFO named with -auto-load is refused at once with its cause: opening it to see
// whether it reads would wait for a writer, and the GUI would never show.
TEST(GuiAutoLoad, AFifoIsRefusedWithoutWaitingForAWriter) {
  krel_test::Xvfb server;
  krel_test::TempDir dir;
  setenv("DISPLAY", server.display().c_str(), 1);
  static std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  gui_test::StderrCapture log(dir / "stderr");
  ASSERT_TRUE(StartGuiAutoLoading(fifo));
  EXPECT_EQ(BrantControl_GetState(), Bc_Error);
  EXPECT_EQ(BrantControl_LastMessage(), 3320);
  EXPECT_NE(log.Text().find("krel-gui: cannot load \"" + fifo + "\": it cannot be read\n"), std::string::npos)
      << log.Text();
}

TEST(GuiPermission, TerminalAnswers) {
  struct Row {
    const char* input;
    int answer;
    int questions;
  } rows[] = {{"  y\n", 1, 1}, {"yes\n", 1, 1}, {"\tY\n", 1, 1}, {"x\nn\n", 0, 2},
              {"N\n", 0, 1}, {"", 0, 1}, {"x\n", 0, 2}};
  for (const Row& r : rows) {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(write(in[1], r.input, strlen(r.input)), (ssize_t)strlen(r.input));
    close(in[1]);
    EXPECT_EQ(BrantCustom_AskPermission(in[0], out[1]), r.answer) << r.input;
    close(out[1]);
    char buffer[512] = {};
    ssize_t n = read(out[0], buffer, sizeof buffer - 1);
    std::string text(buffer, n > 0 ? n : 0);
    int questions = 0;
    for (size_t p = 0; (p = text.find("permission? (y/n)\n", p)) != std::string::npos; ++p) ++questions;
    EXPECT_EQ(questions, r.questions) << r.input;
    if (r.questions > 1) {
      EXPECT_NE(text.find("please answer"), std::string::npos);
    }
    close(in[0]);
    close(out[0]);
  }
}

TEST(GuiStdinCommands, LinesShowAndClose) {
  static std::vector<std::string> calls;
  calls.clear();
  auto show = [](int x, int y, int screen) {
    calls.push_back("show " + std::to_string(screen) + " " + std::to_string(x) + " " + std::to_string(y));
  };
  auto close = [] { calls.push_back("close"); };
  BrantCustom_CommandParser p;
  p.Feed("0,200,300\n", 10, show, close);
  p.Feed("1,5,6,7\n", 8, show, close);
  p.Feed("0,1", 3, show, close);  // split across two reads
  p.Feed("2,34\n", 5, show, close);
  p.Feed("99999999999999999999,1,2\n", 25, show, close);  // too long: line dropped
  p.Feed("0,7,8\n", 6, show, close);
  p.Feed("c\n", 2, show, close);
  EXPECT_EQ(calls, (std::vector<std::string>{"show 0 200 300", "show 1 5 6", "show 0 12 34",
                                             "show 0 7 8", "close"}));
}

TEST(GuiSpeed, ScaleAndSpeedMapBothWays) {
  // The configuration's defaults.
  KrelXtConfig.play.minSpeed = 0.0f;
  KrelXtConfig.play.maxSpeed = 8.0f;
  KrelXtConfig.play.speedScaleStartLogAtSpeed = 0.001f;
  KrelXtConfig.play.speedScaleStartLogAtScalePercent = 5.0f;
  EXPECT_NEAR(BrantDialog_SpeedScaleValueToSpeedFactor(500), 0.001, 1e-6);
  EXPECT_NEAR(BrantDialog_SpeedScaleValueToSpeedFactor(10000), 8.0, 1e-5);
  EXPECT_NEAR(BrantDialog_SpeedScaleValueToSpeedFactor(250), 0.0005, 1e-6);
  EXPECT_EQ(BrantDialog_SpeedFactorToSpeedScaleValue(1.0), 7801);
  EXPECT_EQ(BrantDialog_SpeedFactorToSpeedScaleValue(8.0), 9999);
  EXPECT_EQ(BrantDialog_SpeedFactorToSpeedScaleValue(0.0005), 250);
  EXPECT_GT(BrantDialog_SpeedFactorToSpeedScaleValue(16.0), 10000);
}

TEST_F(GuiTables, SpeedScaleWidgetClampsItsValue) {
  BrantDialog_SetSpeedScaleValue(Dialog0(), 16.0f);
  int v = -1;
  XtVaGetValues(Dialog0()->speedScale, XmNvalue, &v, NULL);
  EXPECT_EQ(v, 10000);
  BrantDialog_SetSpeedScaleValue(Dialog0(), 1.0f);
  XtVaGetValues(Dialog0()->speedScale, XmNvalue, &v, NULL);
  EXPECT_EQ(v, 7801);
  EXPECT_EQ(LabelText(Dialog0()->showSpeedLabel), "1.0000");
}

TEST(GuiTime, AbsoluteTimeTexts) {
  struct tm tm = {};
  tm.tm_year = 124;
  tm.tm_mon = 2;
  tm.tm_mday = 2;
  tm.tm_hour = 13;
  tm.tm_min = 5;
  tm.tm_sec = 7;
  tm.tm_isdst = -1;
  time_t expected = mktime(&tm);
  struct Row {
    const char* text;
    bool ok;
    long sec;
    long usec;
  } rows[] = {
      {"2024.3.2 13:05:07.25", true, expected, 250000},
      {"  2024.03.02 13:05:07.25  ", true, expected, 250000},
      {"24.3.2 13:05:07.25", true, expected, 250000},
      {"2.3.2024 13:05:07.25", false, 0, 0},
      {"1850.3.2 13:05:07", false, 0, 0},
      {"2024.13.2 13:05:07", false, 0, 0},
      {"2024.3.2 24:05:07", false, 0, 0},
      {"2024.3.2", false, 0, 0},
      {"   ", true, 0, 0},
      {"", true, 0, 0},
  };
  for (const Row& r : rows) {
    bool ok = !r.ok;
    kestrel::Time t = BrantDialog::AbsTimeStringToTime(r.text, &ok);
    EXPECT_EQ(ok, r.ok) << r.text;
    EXPECT_EQ(t, kestrel::Time(r.sec, r.usec)) << r.text;
  }
}

TEST(GuiTime, TimeScaleRange) {
  struct Row {
    TimeDiff length;
    int max;
    int unit;
  } rows[] = {
      {TimeDiff(), 1000, 3},
      {TimeDiff::Msecs(1), 1000, 3},
      {TimeDiff::Msecs(2), 3, 3},
      {TimeDiff::Secs(10), 10001, 3},
      {TimeDiff::Secs(25 * 86400), 25 * 86400 + 1, 0},
  };
  for (const Row& r : rows) {
    int unit = -1;
    EXPECT_EQ(BrantDialog_TimeScaleMaximum(r.length, &unit), r.max) << r.length;
    EXPECT_EQ(unit, r.unit) << r.length;
  }
}

TEST(GuiTime, DisplayGridFollowsTheStep) {
  EXPECT_EQ(Bc_TimeDisplayGrid(125.0 * 8), TimeDiff::Secs(1));
  EXPECT_EQ(Bc_TimeDisplayGrid(125.0 * 0.01), TimeDiff::Msecs(1));
  EXPECT_EQ(Bc_TimeDisplayGrid(125.0), TimeDiff::Msecs(100));
  EXPECT_EQ(Bc_TimeDisplayGrid(400000), TimeDiff::Secs(600));
}

TEST(GuiLevel, ReclevelSpans) {
  int left, x1, x;
  EXPECT_FALSE(BrantDialog_ReclevelSpans(200, -10, 0, 0, 0, &left, &x1, &x));
  ASSERT_TRUE(BrantDialog_ReclevelSpans(200, -40, 0, -40, 0, &left, &x1, &x));
  EXPECT_EQ(x, left);  // at the minimum: no bar
  ASSERT_TRUE(BrantDialog_ReclevelSpans(200, 0, 1, -40, 0, &left, &x1, &x));
  EXPECT_EQ(x, 190);    // 95 % of the width
  EXPECT_EQ(x1, left);  // fraction 1: all overdrive
}

TEST(GuiActivity, ElementWiderThanItsContainerStaysAtZero) {
  int direction = 1;
  EXPECT_EQ(BrantDialog_ActivityManager::NextPosition(0, &direction, 10, 50, 40, 500), 0);
  direction = 1;
  EXPECT_EQ(BrantDialog_ActivityManager::NextPosition(0, &direction, 111, 10, 1000, 500), 50);
  EXPECT_EQ(BrantDialog_ActivityManager::NextPosition(90, &direction, 111, 10, 1000, 500), 100);
  EXPECT_EQ(direction, -1);
}

TEST(GuiPlacement, FirstAtTheOriginSecondBesideIt) {
  std::vector<BrantPlacementScreen> screens = {{1024, 768}};
  std::vector<BrantScreenWindowEntry> placed;
  int s, x, y;
  BrantPlacement_BestPlace(screens, placed, 320, 240, &s, &x, &y);
  EXPECT_EQ((std::vector<int>{s, x, y}), (std::vector<int>{0, 0, 0}));
  placed.push_back({1, 0, 0, 0, 320, 240});
  BrantPlacement_BestPlace(screens, placed, 320, 240, &s, &x, &y);
  EXPECT_EQ((std::vector<int>{s, x, y}), (std::vector<int>{0, 320, 0}));
}

TEST_F(GuiTables, AMissingFileDirectoryIsSaidAboveTheList) {
  krel_test::TempDir dir;
  std::string missing = dir / "recordings";
  gui_test::StderrCapture log(dir / "stderr");
  KrelRecordingDialogDirectory().SetStart(missing, false);
  BrantControl_LoadButtonPressed(Dialog0());
  ASSERT_EQ(BrantControl_GetState(), Bc_ChooseFile);
  EXPECT_EQ(LabelText(Dialog0()->loadRecordingDialog->widget, XmNlistLabelString),
            missing + " does not exist (fileDir)");
  EXPECT_NE(log.Text().find("krel-gui: the file directory \"" + missing +
                            "\" (resource fileDir, option -file-dir) does not exist\n"),
            std::string::npos)
      << log.Text();
  EXPECT_FALSE(std::filesystem::exists(missing));
  BrantControl_BreakButtonPressed(Dialog0());
  PumpUntil([] { return BrantControl_GetState() == Bc_Idle; });
  KrelRecordingDialogDirectory().Set(".");
}

TEST_F(GuiTables, LoadDialogListsDirectoriesRecordingsThenFiles) {
  krel_test::TempDir dir;
  mkdir((dir / "b").c_str(), 0755);
  mkdir((dir / "a").c_str(), 0755);
  gui_test::WriteTenSecondRecording(dir / "r");
  krel_test::WriteFile(dir / "z", "z");
  krel_test::WriteFile(dir / "c", "c");
  ASSERT_EQ(symlink("/nonexistent/target", (dir / "dangling").c_str()), 0);
  std::vector<std::string> names;
  for (const auto& e : BrantFileList_Read(dir.path())) names.push_back(e.name + ":" + std::to_string(e.kind));
  EXPECT_EQ(names, (std::vector<std::string>{"..:0", "a:1", "b:1", "r:2", "c:3", "z:3"}));

  KrelRecordingDialogDirectory().Set(dir.path());
  BrantControl_LoadButtonPressed(Dialog0());
  EXPECT_EQ(BrantControl_GetState(), Bc_ChooseFile);
  EXPECT_EQ(LabelText(Dialog0()->statusLabel), "Select a file for playback");
  Widget list = XmSelectionBoxGetChild(Dialog0()->loadRecordingDialog->widget, XmDIALOG_LIST);
  XmStringTable items = nullptr;
  int count = 0;
  XtVaGetValues(list, XmNitems, &items, XmNitemCount, &count, NULL);
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) {
    char* t = (char*)XmStringUnparse(items[i], NULL, XmCHARSET_TEXT, XmCHARSET_TEXT, NULL, 0, XmOUTPUT_ALL);
    texts.push_back(t);
    XtFree(t);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"..", "a/", "b/", "r (krel-video)", "c", "z"}));
  // A double click on the recording loads it.
  Dialog0()->loadRecordingDialog->OkPressed_Internal(BrantFileList_ItemText(items[3]).c_str());
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_FileSelected; }));
  EXPECT_EQ(LabelText(Dialog0()->statusLabel), "File selected, press Play or Save");
  EXPECT_EQ(LabelText(Dialog0()->showFileLabel), dir / "r");
  EXPECT_EQ(LabelText(Dialog0()->showEndTimeLabel), "0:00:10.000");
  BrantControl_BreakButtonPressed(Dialog0());
  PumpUntil([] { return BrantControl_GetState() == Bc_Idle; });
  EXPECT_EQ(BrantControl_GetState(), Bc_Idle);
  KrelRecordingDialogDirectory().Set(".");
}

}  // namespace

namespace {

// Going up and down from every kind of start: absolute, relative, and relative paths
// that already climb above the start.
TEST(GuiFileDialogs, ParentOfEveryKindOfDirectory) {
  struct Case {
    const char* start;
    const char* element;
    const char* expected;
  } cases[] = {
      {"/", "..", "/"},        {"/a", "..", "/"},         {"/a/b/", "..", "/a"},
      {".", "..", ".."},       {"..", "..", "../.."},     {"../..", "..", "../../.."},
      {"../a", "..", ".."},    {"a", "..", "."},          {"a/.", "..", "."},
      {"./a/b", "..", "./a"},  {".", ".", "."},           {"..", "a", "../a"},
      {"/a/", "b", "/a/b"},    {"/a", "/b/c", "/b/c"},    {"..", "/b", "/b"},
  };
  for (const Case& c : cases) {
    DialogDirectory d;
    d.Set(c.start);
    d.ChangeDirectoryRelativeWithSinglePathElement(c.element, nullptr);
    EXPECT_EQ(d.GetDialogDirectory(nullptr), c.expected) << c.start << " + " << c.element;
  }
}

// The start directory of the dialogs: the built-in one is made when first needed (the
// home directory stands in when it cannot be), one the user named is never made up: a
// missing one is an error. Once the user walks elsewhere, nothing is checked.
TEST(GuiFileDialogs, StartDirectoryBuiltInIsCreatedConfiguredMustExist) {
  krel_test::TempDir dir;
  krel_test::WriteFile(dir / "file", "x");
  mkdir((dir / "there").c_str(), 0755);
  setenv("HOME", dir.path().c_str(), 1);
  struct Case {
    std::string start;
    bool builtIn;
    std::string expected;  // the path given back
    uint32_t error;        // 0: none
    bool exists;           // the start is a directory afterwards
  } cases[] = {
      {dir / "new", true, dir / "new", 0, true},
      {dir / "no/parent", true, dir.path(), 0, false},
      {dir / "file", true, dir.path(), 0, false},
      {dir / "there", true, dir / "there", 0, true},
      {dir / "missing", false, dir / "missing", KvError_CantOpenDir_ENOENT, false},
      {dir / "file", false, dir / "file", KvError_CantOpenDir_ENOTDIR, false},
      {dir / "there", false, dir / "there", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start + (c.builtIn ? " built in" : " configured"));
    DialogDirectory d;
    d.SetStart(c.start, c.builtIn);
    KvError err = nullptr;
    EXPECT_EQ(d.GetDialogDirectory(&err), c.expected);
    EXPECT_EQ(err ? err->type : 0u, c.error);
    KvError_Release(&err);
    EXPECT_EQ(std::filesystem::is_directory(c.start), c.exists);
  }
  DialogDirectory walked;
  walked.SetStart(dir / "gone", false);
  walked.ChangeDirectoryRelativeWithSinglePathElement("..", nullptr);
  KvError err = nullptr;
  EXPECT_EQ(walked.GetDialogDirectory(&err), dir.path());
  EXPECT_FALSE(KvError_IsSet(&err));
}

// With a relative -file-dir the load dialog climbs step by step: each ".." lists the
// directory one level higher, never the one it came from.
TEST_F(GuiTables, ParentEntryClimbsFromARelativeDirectory) {
  krel_test::TempDir dir;
  std::string deep = dir / "top/mid/low";
  std::filesystem::create_directories(deep);
  char saved[4096];
  ASSERT_TRUE(getcwd(saved, sizeof saved));
  ASSERT_EQ(chdir(deep.c_str()), 0);
  KrelRecordingDialogDirectory().Set(".");
  BrantControl_LoadButtonPressed(Dialog0());
  ASSERT_EQ(BrantControl_GetState(), Bc_ChooseFile);
  LoadDialog* load = Dialog0()->loadRecordingDialog.get();
  Widget list = XmSelectionBoxGetChild(load->widget, XmDIALOG_LIST);
  auto listed = [&] {
    XmStringTable items = nullptr;
    int count = 0;
    XtVaGetValues(list, XmNitems, &items, XmNitemCount, &count, NULL);
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) texts.push_back(BrantFileList_ItemText(items[i]));
    return texts;
  };
  load->OkPressed_Internal("..");
  EXPECT_EQ(listed(), (std::vector<std::string>{"..", "low/"}));
  load->OkPressed_Internal("..");
  EXPECT_EQ(KrelRecordingDialogDirectory().GetDialogDirectory(nullptr), "../..");
  EXPECT_EQ(listed(), (std::vector<std::string>{"..", "mid/"}));
  load->OkPressed_Internal("..");
  EXPECT_EQ(listed(), (std::vector<std::string>{"..", "top/"}));
  EXPECT_EQ(chdir(saved), 0);
  BrantControl_BreakButtonPressed(Dialog0());
  PumpUntil([] { return BrantControl_GetState() == Bc_Idle; });
  KrelRecordingDialogDirectory().Set(".");
}

}  // namespace
