// The real krel-gui, started on Xvfb servers and driven with xdotool: its banner, its
// dialogs per screen and their buttons, the standard-input commands, the export button
// and Quit.
#include <gtest/gtest.h>

#include <memory>

#include "Play/MotifUI/GuiProcess.h"
#include "Play/MotifUI/GuiTestSupport.h"
#include "Play/MotifUI/RecordingFiles.h"

namespace {

using gui_test::GuiProcess;

const std::vector<std::string> kNoRecording = {"-xrm", "krel.rec.enabled: False"};

std::vector<std::string> Args(std::vector<std::string> extra) {
  std::vector<std::string> a = kNoRecording;
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// The viewable dialog shell of a screen, -1 when none is viewable.
int MappedShell(const std::string& screen, std::vector<gui_test::WindowNode>* tree) {
  *tree = gui_test::WindowTree(screen);
  std::string out;
  int shell = gui_test::DialogShell(*tree);
  if (shell < 0) return -1;
  krel_test::Run({"xwininfo", "-display", screen, "-id", (*tree)[shell].id}, &out);
  return out.find("IsViewable") != std::string::npos ? shell : -1;
}

TEST(KrelGui, VersionPrintsTheBanner) {
  krel_test::Xvfb server;
  krel_test::TempDir dir;
  GuiProcess gui(server.display(), {"-version"}, dir.path());
  int status = gui.WaitExit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(gui.Errors().find("krel-gui Version"), std::string::npos) << gui.Errors();
}

// Recording with a compression that cannot work (a method without a command): the GUI
// ends before it starts a proxy and names the resource to set; with recording off it
// does not care.
TEST(KrelGui, ACompressionThatCannotWorkEndsTheProgramBeforeRecording) {
  krel_test::Xvfb server;
  krel_test::TempDir dir;
  GuiProcess gui(server.display(), {"-xrm", "krel*compressMethod: zsdt"}, dir.path());
  int status = gui.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << gui.Errors();
  EXPECT_EQ(WEXITSTATUS(status), 1) << gui.Errors();
  EXPECT_NE(gui.Errors().find("krel-gui: the compression method \"zsdt\" has no compress command: set the "
                              "resource krel*compressCommand.zsdt"),
            std::string::npos)
      << gui.Errors();
  EXPECT_EQ(gui.Errors().find("tesselParent="), std::string::npos) << "no proxy was started";
}

// An Xvfb that accepts connections and never answers them (SIGSTOP); killed while
// still stopped, since a stopped server ends only on SIGKILL.
struct StoppedXvfb {
  krel_test::Xvfb x{"320x240x24"};
  StoppedXvfb() { kill(x.pid(), SIGSTOP); }
  ~StoppedXvfb() { kill(x.pid(), SIGKILL); }
  const std::string& display() const { return x.display(); }
};

// A GUI started on a display that does not answer, from $DISPLAY or from "-display",
// says which display it waits for; left alone it gives up after the bound with a
// failing status, and SIGTERM ends it while it waits.
// Started from a shell without DISPLAY (a console, a service), each program says that
// DISPLAY is not set, not that it cannot open the display "".
TEST(KrelGui, WithoutDisplayTheProgramsSayThatDisplayIsNotSet) {
  krel_test::TempDir dir;
  const std::string bin = std::string(getenv("KREL_DIR")) + "/bin/";
  const std::vector<std::vector<std::string>> programs = {
      {"krel-gui"}, {"krel-printconfig"}, {"kscaprec", "--no-sound", dir / "rec"},
      {"krel-proxy", "-displayfd", "1", "-nolisten", "tcp"}};
  for (std::vector<std::string> argv : programs) {
    SCOPED_TRACE(argv[0]);
    argv[0] = bin + argv[0];
    argv.insert(argv.begin(), {"env", "-u", "DISPLAY"});
    std::string out, err;
    const int status = krel_test::Run(argv, &out, &err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
    EXPECT_NE(err.find("DISPLAY is not set"), std::string::npos) << err;
    EXPECT_EQ(err.find("\"\""), std::string::npos) << err;
  }
}

TEST(KrelGui, OnADisplayThatDoesNotAnswerItGivesUpOrEndsOnSigterm) {
  StoppedXvfb stopped;
  krel_test::Xvfb answering("320x240x24");
  krel_test::TempDir dir;
  const std::string& X = stopped.display();
  struct Case {
    const char* how;
    std::string display;  // $DISPLAY
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"$DISPLAY", X, kNoRecording},
      {"-display", answering.display(), Args({"-display", X})},
  };
  struct Runs {
    const Case* c;
    std::unique_ptr<GuiProcess> byTerm, bySelf;
  };
  std::vector<Runs> runs;
  for (const Case& c : cases) {
    std::string term = dir / (std::string(c.how) + ".term"), self = dir / (std::string(c.how) + ".self");
    mkdir(term.c_str(), 0755);
    mkdir(self.c_str(), 0755);
    runs.push_back({&c, std::make_unique<GuiProcess>(c.display, c.args, term),
                    std::make_unique<GuiProcess>(c.display, c.args, self)});
  }
  for (Runs& r : runs) {
    SCOPED_TRACE(r.c->how);
    GuiProcess& gui = *r.byTerm;
    ASSERT_TRUE(krel_test::WaitFor(
        [&] { return gui.Errors().find("krel-gui: the display \"" + X + "\" does not answer yet") != std::string::npos; },
        20000))
        << gui.Errors();
    kill(gui.pid(), SIGTERM);
    EXPECT_NE(gui.WaitExit(5000), -1) << "still waiting after SIGTERM\n" << gui.Errors();
  }
  for (Runs& r : runs) {
    SCOPED_TRACE(r.c->how);
    GuiProcess& gui = *r.bySelf;
    int status = gui.WaitExit(40000);
    ASSERT_NE(status, -1) << "still waiting\n" << gui.Errors();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status << "\n" << gui.Errors();
    EXPECT_NE(gui.Errors().find("krel-gui: the display \"" + X + "\" does not answer; gave up"), std::string::npos)
        << gui.Errors();
  }
}

// Xt's own options still choose the display and the application name, and with it the
// names of the resources: "-display" wins over $DISPLAY (here one that would never
// answer), "-name" names the resources the GUI reads.
TEST(KrelGui, TheDisplayAndTheNameComeFromXtsOptions) {
  StoppedXvfb stopped;
  krel_test::Xvfb server;
  krel_test::TempDir dir;
  GuiProcess gui(stopped.display(),
                 {"-display", server.display(), "-name", "other", "-xrm", "other.rec.enabled: False"}, dir.path());
  std::vector<gui_test::WindowNode> tree;
  ASSERT_TRUE(krel_test::WaitFor([&] { return MappedShell(server.display(), &tree) >= 0; }, krel_test::kGuiWait))
      << gui.Errors();
  int shell = MappedShell(server.display(), &tree);
  // Recording is off as the resource of that name says: no nested proxy was started.
  EXPECT_EQ(gui_test::ButtonRow(tree, shell).size(), 8u);
  EXPECT_EQ(gui.Errors().find("tesselParent="), std::string::npos) << gui.Errors();
}

TEST(KrelGui, ADialogPerScreenAndTheTopLevelsShownAt100) {
  krel_test::Xvfb server("1024x768x24", {"-screen", "1", "800x600x24"});
  krel_test::TempDir dir;
  GuiProcess gui(server.display(), kNoRecording, dir.path());
  std::vector<gui_test::WindowNode> tree0, tree1;
  ASSERT_TRUE(
      krel_test::WaitFor([&] { return MappedShell(server.display() + ".0", &tree0) >= 0; }, krel_test::kGuiWait))
      << gui.Errors();
  int shell = MappedShell(server.display() + ".0", &tree0);
  EXPECT_EQ(tree0[shell].absX, 100);
  EXPECT_EQ(tree0[shell].absY, 100);
  EXPECT_EQ(tree0[shell].cls, "\"krel\" \"TopLevelShell\"");
  std::string prop;
  krel_test::Run({"xprop", "-display", server.display(), "-id", tree0[shell].id, "WM_CLASS"}, &prop);
  EXPECT_NE(prop.find("\"krel\""), std::string::npos) << prop;
  // The other screen's dialog exists, realized, but stays unmapped.
  tree1 = gui_test::WindowTree(server.display() + ".1");
  EXPECT_GE(gui_test::DialogShell(tree1), 0);
  EXPECT_LT(MappedShell(server.display() + ".1", &tree1), 0);
  // o > Pause Stop Load Save Export Quit.
  EXPECT_EQ(gui_test::ButtonRow(tree0, shell).size(), 8u);
}

TEST(KrelGui, ButtonOptionsAndDontOpenDialog) {
  krel_test::Xvfb server;
  krel_test::TempDir dir;
  {
    GuiProcess gui(server.display(), Args({"-show-hide-button"}), dir.path());
    std::vector<gui_test::WindowNode> tree;
    ASSERT_TRUE(krel_test::WaitFor([&] { return MappedShell(server.display(), &tree) >= 0; }, krel_test::kGuiWait));
    EXPECT_EQ(gui_test::ButtonRow(tree, MappedShell(server.display(), &tree)).size(), 9u);
  }
  {
    GuiProcess gui(server.display(), Args({"-no-export-button"}), dir.path());
    std::vector<gui_test::WindowNode> tree;
    ASSERT_TRUE(krel_test::WaitFor([&] { return MappedShell(server.display(), &tree) >= 0; }, krel_test::kGuiWait));
    EXPECT_EQ(gui_test::ButtonRow(tree, MappedShell(server.display(), &tree)).size(), 7u);
  }
  {
    GuiProcess gui(server.display(), Args({"--dont-open-dialog", "--process-stdin-commands"}), dir.path());
    std::vector<gui_test::WindowNode> tree;
    ASSERT_TRUE(krel_test::WaitFor([&] { return gui_test::DialogShell(gui_test::WindowTree(server.display())) >= 0; },
                                   krel_test::kGuiWait));
    usleep(500000);
    EXPECT_LT(MappedShell(server.display(), &tree), 0);
    // Standard input shows it where asked and closes the program.
    gui.Send("0,200,300\n");
    ASSERT_TRUE(krel_test::WaitFor([&] {
      int s = MappedShell(server.display(), &tree);
      return s >= 0 && tree[s].absX == 200 && tree[s].absY == 300;
    }, krel_test::kGuiWait));
    gui.Send("c\n");
    int status = gui.WaitExit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST(KrelGui, EndOfStandardInputStopsTheCommandReader) {
  krel_test::Xvfb server;
  krel_test::TempDir dir;
  GuiProcess gui(server.display(), Args({"--process-stdin-commands"}), dir.path());
  // Milliseconds the program was runnable so far: on a processor or waiting for one.
  // A program that spins is runnable all the time however busy the machine is, and
  // one that idles hardly ever; the processor time alone shrinks with the load.
  auto runnable = [&] {
    std::istringstream in(krel_test::ReadFile("/proc/" + std::to_string(gui.pid()) + "/schedstat"));
    long long running = 0, waiting = 0;
    in >> running >> waiting;
    return (running + waiting) / 1000000;
  };
  auto runnableIn = [&](int ms) {
    long long before = runnable();
    usleep(ms * 1000);
    return runnable() - before;
  };
  std::vector<gui_test::WindowNode> tree;
  ASSERT_TRUE(krel_test::WaitFor([&] { return MappedShell(server.display(), &tree) >= 0; }, krel_test::kGuiWait));
  // The start's own work may go on after the dialog is shown, the longer the busier
  // the machine: the input closes once the program idles, so that the second below
  // measures the closed input alone.
  ASSERT_TRUE(krel_test::WaitFor([&] { return runnableIn(500) < 100; }, krel_test::kGuiWait))
      << "the program never idles";
  gui.CloseStdin();
  usleep(300000);
  // Still running and answering, not spinning on the closed input.
  EXPECT_EQ(kill(gui.pid(), 0), 0);
  EXPECT_LT(runnableIn(1000), 500) << "milliseconds runnable in a second of idling";
}

TEST(KrelGui, AskPermissionQuestionsOnTheTerminal) {
  krel_test::Xvfb server;
  krel_test::TempDir dir;
  GuiProcess gui(server.display(), Args({"--ask-permission"}), dir.path());
  // Shown at start, the dialog's first idle entry asks.
  ASSERT_TRUE(krel_test::WaitFor([&] { return gui.Output().find("permission? (y/n)") != std::string::npos; },
                                 krel_test::kGuiWait));
  gui.Send("x\n");
  ASSERT_TRUE(krel_test::WaitFor([&] { return gui.Output().find("please answer 'y' or 'n'.") != std::string::npos; },
                                 krel_test::kGuiWait));
  gui.Send("  y\n");
  usleep(300000);
  EXPECT_EQ(kill(gui.pid(), 0), 0);
}

TEST(KrelGui, ExportRunsTheExporterOnTheLoadedRecordingAndQuitExits) {
  krel_test::Xvfb server;
  krel_test::TempDir dir;
  std::string rec = dir / "rec", krelDir = dir / "krel", log = dir / "exporter.args";
  gui_test::WriteTenSecondRecording(rec);
  gui_test::WriteStubExporter(krelDir, log);
  GuiProcess gui(server.display(), Args({"-auto-load", rec}), dir.path(), krelDir);
  std::vector<gui_test::WindowNode> tree;
  ASSERT_TRUE(krel_test::WaitFor([&] { return MappedShell(server.display(), &tree) >= 0; }, krel_test::kGuiWait))
      << gui.Errors();
  int shell = MappedShell(server.display(), &tree);
  std::vector<gui_test::WindowNode> buttons = gui_test::ButtonRow(tree, shell);
  ASSERT_EQ(buttons.size(), 8u);
  // Export is insensitive until the recording is loading or loaded.
  ASSERT_TRUE(krel_test::WaitFor([&] {
    gui_test::Click(server.display(), buttons[6]);
    return krel_test::WaitFor([&] { return !krel_test::ReadFile(log).empty(); }, 300);
  }, krel_test::kGuiWait)) << gui.Errors();
  // An MP4 beside the recording, never over an earlier one.
  EXPECT_EQ(krel_test::ReadFile(log),
            krelDir + "/bin/krel-exporter\n" + rec + "\n" + rec + ".mp4\n-method\nMP4\n-keep-existing-output\n");
  // The ended exporter is reaped: no zombie child stays behind.
  auto zombies = [&] {
    std::string out;
    krel_test::Run({"ps", "-o", "stat=", "--ppid", std::to_string(gui.pid())}, &out);
    return out.find('Z') != std::string::npos;
  };
  EXPECT_TRUE(krel_test::WaitFor([&] { return !zombies(); }, 3000));
  // With a video of that name there already: the next free name, the earlier video
  // untouched.
  krel_test::WriteFile(rec + ".mp4", "earlier");
  unlink(log.c_str());
  ASSERT_TRUE(krel_test::WaitFor([&] {
    gui_test::Click(server.display(), buttons[6]);
    return krel_test::WaitFor([&] { return !krel_test::ReadFile(log).empty(); }, 300);
  }, krel_test::kGuiWait)) << gui.Errors();
  EXPECT_EQ(krel_test::ReadFile(log),
            krelDir + "/bin/krel-exporter\n" + rec + "\n" + rec + "-2.mp4\n-method\nMP4\n-keep-existing-output\n");
  EXPECT_EQ(krel_test::ReadFile(rec + ".mp4"), "earlier");
  // No trace of the GUI's own workings on the terminal.
  EXPECT_EQ(gui.Errors().find("ExportButtonPressed"), std::string::npos) << gui.Errors();
  gui_test::Click(server.display(), buttons[7]);
  int status = gui.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

namespace {

// Paths a user may pick in the load dialog that are no recording: a file of a recording
// (what a click into its directory gives) and a video. Loaded and played at once, each is
// refused with a message that names it, and the GUI still answers: SIGTERM ends it.
TEST(KrelGui, AFileOfARecordingOrAVideoIsRefusedByNameAndSigtermEndsTheGui) {
  krel_test::Xvfb server;
  krel_test::TempDir dir;
  const std::string rec = dir / "rec";
  gui_test::WriteTenSecondRecording(rec);
  const std::string flv = dir / "rec.flv";
  krel_test::WriteFile(flv, std::string("FLV\x01\x05\0\0\0\x09\0\0\0\0", 13) + std::string(4000, '\x12'));
  struct Case {
    const char* what;
    std::string path;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"motion file", gui_test::FileWithPrefix(rec, "mot."), "it is a file of the recording \"" + rec + "\""},
      {"key file", gui_test::FileWithPrefix(rec, "key."), "it is a file of the recording \"" + rec + "\""},
      {"video", flv, "it is a file, not a recording"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.path.empty());
    const std::string out = dir / c.what;
    mkdir(out.c_str(), 0755);
    GuiProcess gui(server.display(), Args({"-auto-load", c.path, "-auto-play"}), out);
    const std::string refusal = "krel-gui: cannot load \"" + c.path + "\": " + c.cause;
    EXPECT_TRUE(krel_test::WaitFor([&] { return gui.Errors().find(refusal) != std::string::npos; },
                                   krel_test::kGuiWait))
        << gui.Errors();
    kill(gui.pid(), SIGTERM);
    const int status = gui.WaitExit(10000);
    EXPECT_NE(status, -1) << "still running after SIGTERM\n" << gui.Errors();
  }
}

}  // namespace

namespace {

// The ids of the viewable windows whose name is exactly `name`.
std::string VisibleWindowsNamed(const std::string& display, const std::string& name) {
  std::string out;
  krel_test::RunXdotool({"search", "--onlyvisible", "--name", "^" + name + "$"}, &out, nullptr,
                        {"DISPLAY=" + display});
  return out;
}

// The usage, with or without a display: printed on standard output, status 0, and no
// session opened (without DISPLAY a start would fail on it).
TEST(KrelGui, HelpPrintsTheUsageAndOpensNoSession) {
  const std::string gui = std::string(getenv("KREL_DIR")) + "/bin/krel-gui";
  for (const char* option : {"--help", "-help"}) {
    SCOPED_TRACE(option);
    std::string out, err;
    const int status = krel_test::Run({"env", "-u", "DISPLAY", gui, "-xrm", "krel.rec.enabled: False", option}, &out,
                                      &err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << err;
    EXPECT_EQ(out.rfind("usage: krel-gui [option ...]\n", 0), 0u) << out;
    for (const char* named : {"-auto-load", "-tmp-rec-dir", "-proxy-display", "-version", "-display"})
      EXPECT_NE(out.find(std::string("  ") + named + " "), std::string::npos) << named << "\n" << out;
    EXPECT_EQ(err, "");
  }
  // An option's argument is not taken for the option.
  krel_test::TempDir dir;
  std::string out, err;
  const int status = krel_test::Run({"env", "-u", "DISPLAY", gui, "-file-dir", "--help"}, &out, &err);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
  EXPECT_NE(err.find("DISPLAY is not set"), std::string::npos) << err;
}

// The load and the save dialog carry titles a user can read, not their widget names.
TEST(KrelGui, TheLoadAndSaveDialogsHaveReadableTitles) {
  krel_test::Xvfb server;
  krel_test::TempDir dir;
  const std::string rec = dir / "rec";
  gui_test::WriteTenSecondRecording(rec);
  struct Case {
    int button;  // o > Pause Stop Load Save Export Quit
    const char* title;
    const char* widgetName;
    std::vector<std::string> args;
  };
  for (const Case& c : {Case{5, "krel: save the recording", "saveDialog_popup", {"-auto-load", rec}},
                        Case{4, "krel: load a recording", "loadDialog_popup", {}}}) {
    SCOPED_TRACE(c.title);
    GuiProcess gui(server.display(), Args(c.args), dir.path());
    std::vector<gui_test::WindowNode> tree;
    ASSERT_TRUE(krel_test::WaitFor([&] { return MappedShell(server.display(), &tree) >= 0; }, krel_test::kGuiWait))
        << gui.Errors();
    const std::vector<gui_test::WindowNode> buttons = gui_test::ButtonRow(tree, MappedShell(server.display(), &tree));
    ASSERT_EQ(buttons.size(), 8u);
    // Clicked again until it takes: Save waits for the load to finish.
    EXPECT_TRUE(krel_test::WaitFor([&] {
      gui_test::Click(server.display(), buttons[c.button]);
      return krel_test::WaitFor([&] { return !VisibleWindowsNamed(server.display(), c.title).empty(); }, 1000);
    }, krel_test::kGuiWait)) << gui.Errors();
    EXPECT_EQ(VisibleWindowsNamed(server.display(), c.widgetName), "");
  }
}

}  // namespace

namespace {

// A load dialog given up with Escape, or a name it refuses, and then a key typed into
// the main dialog as a user types (through the server, to the focused window): the GUI
// goes on.
TEST(KrelGui, NoSingleKeyQuitsAfterACancelledOrRefusedLoad) {
  krel_test::Xvfb server;
  krel_test::TempDir dir;
  GuiProcess gui(server.display(), kNoRecording, dir.path());
  std::vector<gui_test::WindowNode> tree;
  ASSERT_TRUE(krel_test::WaitFor([&] { return MappedShell(server.display(), &tree) >= 0; }, krel_test::kGuiWait))
      << gui.Errors();
  const int shell = MappedShell(server.display(), &tree);
  const std::string mainId = tree[shell].id;
  const std::vector<gui_test::WindowNode> buttons = gui_test::ButtonRow(tree, shell);
  ASSERT_EQ(buttons.size(), 8u);
  const std::vector<std::string> env = {"DISPLAY=" + server.display()};
  const std::string title = "krel: load a recording";
  auto loadDialog = [&] {
    const std::string ids = VisibleWindowsNamed(server.display(), title);
    return ids.substr(0, ids.find('\n'));
  };
  gui_test::Click(server.display(), buttons[4]);
  for (const char* key : {"space", "Return"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(krel_test::WaitFor([&] { return !loadDialog().empty(); }, krel_test::kGuiWait)) << gui.Errors();
    krel_test::RunXdotool({"windowfocus", loadDialog(), "key", "Escape"}, nullptr, nullptr, env);
    ASSERT_TRUE(krel_test::WaitFor([&] { return loadDialog().empty(); }, krel_test::kGuiWait));
    krel_test::RunXdotool({"windowfocus", mainId, "key", key}, nullptr, nullptr, env);
    ASSERT_EQ(gui.WaitExit(1000), -1) << "one key ended the GUI";
  }
  // A name the load refuses (here a file): the error asks for Stop, and a key goes there.
  if (loadDialog().empty()) gui_test::Click(server.display(), buttons[4]);
  ASSERT_TRUE(krel_test::WaitFor([&] { return !loadDialog().empty(); }, krel_test::kGuiWait)) << gui.Errors();
  const std::string file = dir / "notes.txt";
  krel_test::WriteFile(file, "no recording\n");
  krel_test::RunXdotool({"windowfocus", loadDialog(), "type", file}, nullptr, nullptr, env);
  krel_test::RunXdotool({"windowfocus", loadDialog(), "key", "Return"}, nullptr, nullptr, env);
  ASSERT_TRUE(krel_test::WaitFor([&] { return gui.Errors().find("cannot load \"" + file + "\"") != std::string::npos; },
                                 krel_test::kGuiWait))
      << gui.Errors();
  ASSERT_TRUE(krel_test::WaitFor([&] { return loadDialog().empty(); }, krel_test::kGuiWait));
  krel_test::RunXdotool({"windowfocus", mainId, "key", "space"}, nullptr, nullptr, env);
  EXPECT_EQ(gui.WaitExit(1000), -1) << "one key ended the GUI";
}

}  // namespace
