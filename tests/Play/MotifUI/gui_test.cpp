// The real krel-gui, started on Xvfb servers and driven with xdotool: its banner, its
// dialogs per screen and their buttons, the standard-input commands, the export button
// and Quit.
#include <gtest/gtest.h>

#include <memory>

#include "Play/MotifUI/GuiProcess.h"
#include "Play/MotifUI/GuiTestSupport.h"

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
  gui_test::Click(server.display(), buttons[7]);
  int status = gui.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
