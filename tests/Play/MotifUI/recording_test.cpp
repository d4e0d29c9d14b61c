// Recording through krel-proxy: the GUI runs in this test program with a real proxy's
// display as its dialog display (the proxy's real display :R is where it would play
// back) while xlogo draws on the proxy; recordings go to a temporary directory of the
// test. Before the GUI starts, that directory holds temporary recordings of other
// processes, some of which the start must offer to the user.
#include <gtest/gtest.h>

#include <Xm/SelectioB.h>
#include <Xm/TextF.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "Play/MotifUI/Brant.h"
#include "Play/MotifUI/BrantControl.h"
#include "Play/MotifUI/BrantDialog.h"
#include "Play/MotifUI/BrantDialogs.h"
#include "Play/MotifUI/BrantFileDialogs.h"
#include "Play/MotifUI/BrantRecordingSeam.h"
#include "Play/MotifUI/GuiProcess.h"
#include "Play/MotifUI/InProcessGui.h"
#include "Play/MotifUI/RecordingFiles.h"
#include "Rec/proxy/ProxyFixture.h"
#include "base/KrelXtConfig.h"

using namespace kestrel;
using gui_test::PumpFor;
using gui_test::PumpUntil;
namespace fs = std::filesystem;
using gui_test::FileWithPrefix;
using gui_test::HasFileWithPrefix;
using gui_test::HasMotFile;
using gui_test::Listing;

namespace {

using gui_test::Message;
using gui_test::Dialog0;

// A process id that no process has any more.
pid_t DeadPid() {
  pid_t p = fork();
  if (p == 0) _exit(0);
  waitpid(p, nullptr, 0);
  return p;
}

std::string CommOf(pid_t pid) { return krel_test::ReadFile("/proc/" + std::to_string(pid) + "/comm"); }

// A directory with one file, as a temporary recording looks.
void MakeRecordingDir(const std::string& path) {
  mkdir(path.c_str(), 0755);
  krel_test::WriteFile(path + "/key.1.scrib", "x");
}

bool Sensitive(Widget w) { return XtIsSensitive(w); }

struct Fixture {
  krel_test::TempDir dir;
  std::unique_ptr<krel_test::ProxyOnConfiguredServer> servers;
  std::unique_ptr<krel_test::BackgroundProgram> logo, otherGui, sleeper;
  std::string T;
  pid_t dead[2] = {0, 0};
  KrelXtConfigRec startConfig;  // the settings tests change go back to these
};
Fixture* g = nullptr;

std::string Temp(pid_t pid) { return g->T + "/screenchronicle." + std::to_string(pid); }
std::string OwnTemp() { return Temp(getpid()); }

class RecordingThroughProxy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g = new Fixture;
    g->servers = std::make_unique<krel_test::ProxyOnConfiguredServer>("krel*rec.doSoundRecording: False\n",
                                                                       std::vector<std::string>{});
    const std::string& P = g->servers->P();
    ASSERT_FALSE(P.empty()) << krel_test::ReadFile(g->servers->tmp / "err");
    g->T = g->dir / "T";
    mkdir(g->T.c_str(), 0755);

    // Left-overs: of a running GUI (a process whose command name is krel-gui), of a
    // process running sleep, of a dead process, a link to a directory under a dead
    // process's name, and a name without a process id.
    mkdir((g->dir / "bin").c_str(), 0755);
    fs::create_symlink("/bin/sleep", g->dir / "bin/krel-gui");
    g->otherGui = std::make_unique<krel_test::BackgroundProgram>(
        std::vector<std::string>{g->dir / "bin/krel-gui", "120"}, P);
    g->sleeper = std::make_unique<krel_test::BackgroundProgram>(std::vector<std::string>{"sleep", "120"}, P);
    ASSERT_TRUE(krel_test::WaitFor([] {
      return CommOf(g->otherGui->pid()) == "krel-gui\n" && CommOf(g->sleeper->pid()) == "sleep\n";
    }, 5000));
    g->dead[0] = DeadPid();
    g->dead[1] = DeadPid();
    MakeRecordingDir(Temp(g->otherGui->pid()));
    MakeRecordingDir(Temp(g->sleeper->pid()));
    MakeRecordingDir(Temp(g->dead[0]));
    MakeRecordingDir(g->dir / "target");
    fs::create_symlink(g->dir / "target", Temp(g->dead[1]));
    MakeRecordingDir(g->T + "/screenchronicle.12ab");

    g->logo = std::make_unique<krel_test::BackgroundProgram>(std::vector<std::string>{"xlogo"}, P);
    setenv("DISPLAY", P.c_str(), 1);
    static std::string tmp = g->T;
    static char a0[] = "krel-gui", t[] = "-tmp-rec-dir", x[] = "-xrm", r1[] = "krel.rec.doSoundRecording: False",
                d[] = "--dont-open-dialog";
    static char* argv[] = {a0, t, tmp.data(), x, r1, d, nullptr};
    static char* envp[] = {nullptr};
    Brant_Start(6, argv, envp);
    g->startConfig = KrelXtConfig;
    gui_test::StartHeartbeat();
    PumpFor(300);
  }

  // Every test starts and ends idle, with the settings of the start.
  void SetUp() override {
    ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_Idle; }, 3000)) << Message();
  }
  void TearDown() override {
    KrelXtConfigRec& c = KrelXtConfig;
    c.compressMethod = g->startConfig.compressMethod;
    c.compressionOn = g->startConfig.compressionOn;
    c.rec = g->startConfig.rec;
    KvError err = nullptr;
    BrantRec_SendSessionSettings(&err);
    KvError_Release(&err);
  }

  static void StartRecording() {
    BrantControl_RecordButtonPressed(Dialog0());
    ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_Recording; })) << Message();
    ASSERT_TRUE(PumpUntil([] { return HasFileWithPrefix(OwnTemp(), "key.") && HasMotFile(OwnTemp()); }))
        << Listing(OwnTemp()) << "\n" << krel_test::ReadFile(g->servers->tmp / "err");
  }
  static void StopRecording() {
    BrantControl_BreakButtonPressed(Dialog0());
    ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_RecordingFinished; })) << Message();
  }
  // Saves the finished recording at `path` without the dialog and goes back to idle.
  static void SaveAndLeave(const std::string& path) {
    BrantControl_SaveButtonPressed(Dialog0());
    ASSERT_EQ(BrantControl_GetState(), Bc_Saving);
    BrantControl_SaveDialogOkPressed(Dialog0(), path.c_str());
    ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_FileSelected; })) << Message();
    BrantControl_BreakButtonPressed(Dialog0());
  }
  static std::string Dump(const std::string& file, int* rc) {
    std::string out, err;
    const char* krel = getenv("KREL_DIR");
    *rc = krel_test::Run({std::string(krel ? krel : "/opt/Kestrel") + "/bin/krel-l3toascii", file}, &out, &err);
    return out + err;
  }
};

// The left-overs of ended GUIs may be their users' only copies: the start offers them
// and deletes none (unsaved_test.cpp follows an offer through).
TEST_F(RecordingThroughProxy, StartDeletesNoLeftOversAndOffersThoseOfEndedGuis) {
  EXPECT_TRUE(fs::exists(Temp(g->otherGui->pid()) + "/key.1.scrib")) << "a running GUI's";
  EXPECT_TRUE(fs::exists(Temp(g->sleeper->pid()) + "/key.1.scrib")) << "a process running another program";
  EXPECT_TRUE(fs::exists(Temp(g->dead[0]) + "/key.1.scrib")) << "a process that ended";
  EXPECT_EQ(BrantRec_FindOldTempRecordings().size(), 2u) << "the two of processes that are no GUI";
  EXPECT_TRUE(fs::is_symlink(Temp(g->dead[1]))) << "a link is no temporary recording";
  EXPECT_TRUE(fs::exists(g->dir / "target/key.1.scrib")) << "the link's target is untouched";
  EXPECT_TRUE(fs::exists(g->T + "/screenchronicle.12ab/key.1.scrib")) << "no process id in the name";
}

TEST_F(RecordingThroughProxy, CtrlAltDOnTheProxyShowsTheDialogAtThePointer) {
  BrantControl_Hide();
  PumpFor(200);
  ASSERT_FALSE(gui_test::Viewable(Dialog0()->shell));
  const std::string& R = g->servers->R();
  // The proxy's screen is the large window on the real display.
  std::vector<gui_test::WindowNode> tree = gui_test::WindowTree(R);
  const gui_test::WindowNode* screen = nullptr;
  for (const auto& n : tree)
    if (n.parent == -1 && n.w >= 800) screen = &n;
  ASSERT_NE(screen, nullptr);
  std::vector<std::string> env = {"DISPLAY=" + R};
  krel_test::RunXdotool({"mousemove", std::to_string(screen->absX + 300), std::to_string(screen->absY + 200)},
                 nullptr, nullptr, env);
  gui_test::StderrCapture log(g->dir / "hotkey.err");
  krel_test::RunXdotool({"key", "ctrl+shift+alt+d"}, nullptr, nullptr, env);
  PumpFor(700);
  EXPECT_FALSE(gui_test::Viewable(Dialog0()->shell)) << "Shift is not part of the hot key";
  EXPECT_EQ(log.Text().find("interceptedKeyPress"), std::string::npos);

  krel_test::RunXdotool({"key", "ctrl+alt+d"}, nullptr, nullptr, env);
  ASSERT_TRUE(PumpUntil([] { return gui_test::Viewable(Dialog0()->shell); }, 10000)) << log.Text();
  // The interception's details are for the debug log; the user's terminal stays quiet.
  EXPECT_EQ(log.Text().find("interceptedKeyPress"), std::string::npos) << log.Text();
  Window child, root;
  int x = 0, y = 0, px = -1, py = -1, wx, wy;
  unsigned mask;
  XQueryPointer(dialogDisplay, DefaultRootWindow(dialogDisplay), &root, &child, &px, &py, &wx, &wy, &mask);
  XTranslateCoordinates(dialogDisplay, XtWindow(Dialog0()->shell), DefaultRootWindow(dialogDisplay), 0, 0, &x,
                        &y, &child);
  EXPECT_EQ(x, px);
  EXPECT_EQ(y, py);
}

TEST_F(RecordingThroughProxy, RecordStopAndSaveUnderATypedName) {
  StartRecording();
  StopRecording();
  EXPECT_EQ(Message(), "Recording is finished, press Save to save it");
  EXPECT_TRUE(HasFileWithPrefix(OwnTemp(), "end.")) << "the end marker";
  // Unsaved: Stop and Quit are off, and Stop would not give the recording away.
  EXPECT_FALSE(Sensitive(Dialog0()->breakButton));
  EXPECT_FALSE(Sensitive(Dialog0()->quitButton));
  EXPECT_TRUE(Sensitive(Dialog0()->saveButton));
  BrantControl_BreakButtonPressed(Dialog0());
  EXPECT_EQ(BrantControl_GetState(), Bc_RecordingFinished);

  // An existing target: the recording stays to be saved under another name.
  std::string existing = g->dir / "existing";
  mkdir(existing.c_str(), 0755);
  BrantControl_SaveButtonPressed(Dialog0());
  BrantControl_SaveDialogOkPressed(Dialog0(), existing.c_str());
  EXPECT_EQ(BrantControl_GetState(), Bc_RecordingFinished);
  EXPECT_TRUE(BrantControl_LastMessage() == 3349 || BrantControl_LastMessage() == 3334) << Message();
  EXPECT_NE(Message().find("press Save"), std::string::npos) << Message();
  EXPECT_TRUE(fs::is_empty(existing));
  EXPECT_TRUE(HasFileWithPrefix(OwnTemp(), "mot."));

  // Names typed into the save dialog (which shows the test's directory), then Return:
  // first the existing one, which is refused, then a new one. The refused name does not
  // stay in the field for the new one to be appended to.
  KrelRecordingDialogDirectory().Set(g->dir.path());
  std::vector<std::string> env = {"DISPLAY=" + g->servers->P()};
  auto TypeIntoSaveDialog = [&](const std::string& name) {
    BrantControl_SaveButtonPressed(Dialog0());
    ASSERT_EQ(BrantControl_GetState(), Bc_Saving);
    ASSERT_TRUE(PumpUntil([] { return Dialog0()->saveDialog && gui_test::Viewable(XtParent(Dialog0()->saveDialog)); }, 5000));
    Widget text = XmSelectionBoxGetChild(Dialog0()->saveDialog, XmDIALOG_TEXT);
    std::string id = std::to_string(XtWindow(text));
    krel_test::RunXdotool({"type", "--window", id, name}, nullptr, nullptr, env);
    krel_test::RunXdotool({"key", "--window", id, "Return"}, nullptr, nullptr, env);
  };
  krel_test::WriteFile(g->dir / "taken", "another file");
  TypeIntoSaveDialog("taken");
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_RecordingFinished; })) << Message();
  EXPECT_EQ(krel_test::ReadFile(g->dir / "taken"), "another file");
  std::string saved = g->dir / "saved";
  TypeIntoSaveDialog("saved");
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_FileSelected; })) << Message();
  EXPECT_FALSE(fs::exists(g->dir / "takensaved"));
  EXPECT_FALSE(fs::exists(OwnTemp()));
  EXPECT_TRUE(Sensitive(Dialog0()->playButton));
  for (const char* kind : {"key.", "mot."}) {
    int rc = -1;
    std::string dump = Dump(FileWithPrefix(saved, kind), &rc);
    EXPECT_EQ(rc, 0) << kind;
    EXPECT_NE(dump.find("EndOfFile:"), std::string::npos) << kind << " read to its end";
  }
  BrantControl_BreakButtonPressed(Dialog0());
}

TEST_F(RecordingThroughProxy, CompressionSettingReachesTheProxy) {
  struct Case {
    const char* method;
    bool compressed;
  } cases[] = {{"zstd", true}, {"gzip", true}, {"none", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    KrelXtConfig.compressMethod = (char*)c.method;
    KrelXtConfig.compressionOn = c.compressed;
    KvError err = nullptr;
    BrantRec_SendSessionSettings(&err);
    ASSERT_FALSE(KvError_IsSet(&err));
    StartRecording();
    StopRecording();
    int rc = -1;
    std::string dump = Dump(FileWithPrefix(OwnTemp(), "mot."), &rc);
    EXPECT_EQ(dump.find(std::string("StartOfCompressedData: method=\"") + c.method + "\"") != std::string::npos,
              c.compressed);
    EXPECT_EQ(dump.find("StartOfCompressedData:") != std::string::npos, c.compressed);
    SaveAndLeave(g->dir / (std::string("compressed-") + c.method));
    ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_Idle; })) << Message();
  }
}

TEST_F(RecordingThroughProxy, MaximumLengthEndsTheRecordingOnlyWhenChecked) {
  // The product's fallback resources make recordings endless, which has no total length.
  KrelXtConfig.rec.endless = 0;
  KrelXtConfig.rec.checkMaxLength = 1;
  KrelXtConfig.rec.maxLength = 2;
  kestrel::Time pressed = kestrel::Time::Now_10msecFastThreadSafe();
  StartRecording();
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_RecordingFinished; }, 10000)) << Message();
  EXPECT_GE((kestrel::Time::Now_10msecFastThreadSafe() - pressed).AsSecsDouble(), 1.9);
  EXPECT_EQ(Message(), "Recording is finished, press Save to save it");
  SaveAndLeave(g->dir / "limited");
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_Idle; })) << Message();

  KrelXtConfig.rec.checkMaxLength = 0;
  StartRecording();
  PumpFor(3000);
  EXPECT_EQ(BrantControl_GetState(), Bc_Recording) << Message();
  StopRecording();
  SaveAndLeave(g->dir / "unlimited");
}

// While it records the time label says for how long, and the text fits the label.
TEST_F(RecordingThroughProxy, TheTimeLabelShowsTheRecordingTime) {
  StartRecording();
  auto shown = [] { return gui_test::LabelText(Dialog0()->showTimeLabel); };
  EXPECT_TRUE(PumpUntil([&] { return shown().rfind("rec 0:00:0", 0) == 0; }, 5000)) << shown();
  EXPECT_TRUE(PumpUntil([&] { return shown() == "rec 0:00:02"; }, 10000)) << shown();
  XmRenderTable fonts = nullptr;
  Dimension width = 0;
  XtVaGetValues(Dialog0()->showTimeLabel, XmNrenderTable, &fonts, XmNwidth, &width, NULL);
  XmString s = XmStringCreateLocalized(const_cast<char*>("rec 9:59:59"));
  EXPECT_LE(XmStringWidth(fonts, s), width);
  XmStringFree(s);
  StopRecording();
  SaveAndLeave(g->dir / "timed");
}

TEST_F(RecordingThroughProxy, FilesystemLimitRefusesTheStart) {
  KrelXtConfig.rec.checkMaxFsUsage = 1;
  KrelXtConfig.rec.maxFsUsageAtStart = 0.0001f;
  KvError err = nullptr;
  BrantRec_SendSessionSettings(&err);
  ASSERT_FALSE(KvError_IsSet(&err));
  BrantControl_RecordButtonPressed(Dialog0());
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_Error; })) << Message();
  EXPECT_EQ(BrantControl_LastMessage(), 3325);
  EXPECT_EQ(Message(), "Filesystem too full to record, press Stop to continue");
  BrantControl_BreakButtonPressed(Dialog0());
}

// A temporary directory where no recording can be written: the status line names the
// directory and the cause, not only that the recording did not start. The place is a
// read-only mount, or a full one, laid over the temporary directory's parent for the
// test's time (mounting needs root).
TEST_F(RecordingThroughProxy, ARefusedStartNamesTheTemporaryDirectoryAndTheCause) {
  const struct {
    const char* place;
    unsigned long flags;
    bool fill;
    const char* cause;
  } cases[] = {{"a read-only mount", MS_RDONLY, false, "read-only file system"},
               {"a full disk", 0, true, "no space left on device"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    if (mount("tmpfs", g->T.c_str(), "tmpfs", c.flags, "size=64k") != 0)
      GTEST_SKIP() << "mounting a tmpfs needs root: " << strerror(errno);
    struct Unmount {
      ~Unmount() { umount2(g->T.c_str(), MNT_DETACH); }
    } unmount;
    if (c.fill) {
      const int fd = open((g->T + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
      static const char block[4096] = {};
      while (fd >= 0 && write(fd, block, sizeof block) > 0) {
      }
      while (fd >= 0 && write(fd, block, 1) > 0) {
      }
      if (fd >= 0) close(fd);
    }
    gui_test::StderrCapture log(g->dir / "refused.err");
    BrantControl_RecordButtonPressed(Dialog0());
    ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_Error; })) << Message();
    EXPECT_EQ(BrantControl_LastMessage(), 3321);
    // The status line has room for the cause and the start and end of the directory's
    // name; standard error has the whole.
    const std::string shown = gui_test::LabelText(Dialog0()->statusLabel);
    EXPECT_EQ(shown.rfind("\"" + OwnTemp().substr(0, 4), 0), 0u) << shown;
    EXPECT_NE(shown.find(c.cause), std::string::npos) << shown;
    EXPECT_NE(log.Text().find("krel-gui: cannot start recording: \"" + OwnTemp() + "\": " + c.cause + "\n"),
              std::string::npos)
        << log.Text();
    BrantControl_BreakButtonPressed(Dialog0());
    ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_Idle; })) << Message();
  }
}

TEST_F(RecordingThroughProxy, SavingAVanishedTemporaryRecordingFails) {
  StartRecording();
  StopRecording();
  fs::remove_all(OwnTemp());
  BrantControl_SaveButtonPressed(Dialog0());
  std::string target = g->dir / "never";
  BrantControl_SaveDialogOkPressed(Dialog0(), target.c_str());
  EXPECT_EQ(BrantControl_GetState(), Bc_Error);
  EXPECT_EQ(BrantControl_LastMessage(), 3331);
  EXPECT_FALSE(fs::exists(target));
  BrantControl_BreakButtonPressed(Dialog0());
}

// Descriptors run out at Save ("too many open files" is often passing): at the listing
// of the temporary recording, at the opening of one of its files, at the creation of a
// target file. Each time the recording stays, the window says Save may be pressed again,
// no half-made target is left, and the next Save, with descriptors to spare, succeeds.
TEST_F(RecordingThroughProxy, ASaveWithoutFreeDescriptorsKeepsTheRecording) {
  struct Case {
    const char* where;
    int spare;       // descriptors free at Save
    const char* says;  // the way on
  } cases[] = {{"listing the recording", 0, "press Save to try again"},
               {"opening a recording file", 1, "press Save to try again"},
               {"creating a target file", 2, "press Save"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    StartRecording();
    StopRecording();
    const std::string before = Listing(OwnTemp());
    const std::string target = g->dir / (std::string("spare") + std::to_string(c.spare));
    BrantControl_SaveButtonPressed(Dialog0());
    ASSERT_EQ(BrantControl_GetState(), Bc_Saving);
    {
      // The lowest free descriptor is the next one handed out: a limit `spare` above it
      // lets exactly that many more be opened.
      int lowest = dup(0);
      close(lowest);
      struct rlimit saved;
      getrlimit(RLIMIT_NOFILE, &saved);
      struct rlimit low = saved;
      low.rlim_cur = lowest + c.spare;
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
      BrantControl_SaveDialogOkPressed(Dialog0(), target.c_str());
      setrlimit(RLIMIT_NOFILE, &saved);
    }
    EXPECT_EQ(BrantControl_GetState(), Bc_RecordingFinished) << Message();
    EXPECT_NE(Message().find(c.says), std::string::npos) << Message();
    EXPECT_EQ(Listing(OwnTemp()), before) << "the recording is kept whole";
    EXPECT_FALSE(fs::exists(target)) << Listing(target);
    EXPECT_FALSE(Sensitive(Dialog0()->breakButton)) << "Stop would give the recording away";
    SaveAndLeave(target);
    ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_Idle; })) << Message();
    EXPECT_TRUE(HasFileWithPrefix(target, "key.")) << Listing(target);
    EXPECT_TRUE(HasFileWithPrefix(target, "mot.")) << Listing(target);
  }
}

TEST_F(RecordingThroughProxy, ALinkInPlaceOfTheTemporaryDirectoryStopsTheStart) {
  std::string victim = g->dir / "victim";
  MakeRecordingDir(victim);
  fs::create_symlink(victim, OwnTemp());
  BrantControl_RecordButtonPressed(Dialog0());
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_Error; })) << Message();
  EXPECT_EQ(BrantControl_LastMessage(), 3348);
  EXPECT_TRUE(fs::exists(victim + "/key.1.scrib"));
  EXPECT_TRUE(fs::is_symlink(OwnTemp()));
  fs::remove(OwnTemp());
  BrantControl_BreakButtonPressed(Dialog0());
}

// Deleting a temporary recording touches nothing but a directory of this user.
TEST(TemporaryRecordingDeletion, OnlyOwnRealDirectories) {
  krel_test::TempDir dir;
  MakeRecordingDir(dir / "target");
  mkdir((dir / "target/sub").c_str(), 0755);
  fs::create_symlink(dir / "target", dir / "link");
  krel_test::WriteFile(dir / "file", "x");
  struct Case {
    std::string path;
    bool fails;
  } cases[] = {{dir / "missing", false}, {dir / "link", true}, {dir / "file", true}};
  for (const Case& c : cases) {
    KvError err = nullptr;
    BrantRec_DeleteRecordingDir(c.path.c_str(), &err);
    EXPECT_EQ(KvError_IsSet(&err) != 0, c.fails) << c.path;
    KvError_Release(&err);
  }
  EXPECT_TRUE(fs::exists(dir / "target/key.1.scrib"));
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_TRUE(fs::exists(dir / "file"));
  // Its own directory: the files go, a directory inside stays (and so does the directory).
  KvError err = nullptr;
  BrantRec_DeleteRecordingDir((dir / "target").c_str(), &err);
  EXPECT_FALSE(KvError_IsSet(&err));
  EXPECT_FALSE(fs::exists(dir / "target/key.1.scrib"));
  EXPECT_TRUE(fs::is_directory(dir / "target/sub"));
}

TEST(RecordingLevel, DecibelsOfTheLevelValues) {
  struct Case {
    double third, fourth;
    float db;
  } cases[] = {{0, 32768, -200.0f}, {1000, 0, -200.0f}, {0, 0, -200.0f}, {1, 2, -3.0103f},
               {536870912.0, 32768, 0.0f}, {200, 1, 26.0206f}};
  for (const Case& c : cases)
    EXPECT_NEAR(BrantRec_LevelDecibels(c.third, c.fourth), c.db, 1e-3) << c.third << " " << c.fourth;
}

}  // namespace
