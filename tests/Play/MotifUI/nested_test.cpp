// The nested proxy: on a plain X server (no krel-proxy answers) krel-gui starts a proxy
// of its own inside its dialog. The proxy program and the session starter are test
// scripts that log their argument vectors; the proxy's script then becomes the real
// krel-proxy, so recording works as through any proxy.
#include <gtest/gtest.h>

#include <Xm/SelectioB.h>
#include <Xm/TextF.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "Play/MotifUI/Brant.h"
#include "Play/MotifUI/BrantControl.h"
#include "Play/MotifUI/BrantDialog.h"
#include "Play/MotifUI/BrantDialogs.h"
#include "Play/MotifUI/GuiProcess.h"
#include "Play/MotifUI/InProcessGui.h"
#include "Play/MotifUI/RecordingFiles.h"
#include "base/KrelXtConfig.h"

namespace fs = std::filesystem;
using gui_test::HasFileWithPrefix;
using gui_test::HasMotFile;

namespace {

// A display number no local server holds, far above those -displayfd hands out.
std::string FreeDisplay() {
  for (int n = 400 + getpid() % 300;; ++n)
    if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
      return ":" + std::to_string(n);
}

// A script that writes its argument vector, one a line, to `log` and then runs `then`.
std::string LoggingScript(const std::string& path, const std::string& log, const std::string& then) {
  krel_test::WriteFile(path, "#!/bin/sh\nfor a in \"$0\" \"$@\"; do echo \"$a\"; done > " + log + ".tmp\nmv " +
                                 log + ".tmp " + log + "\n" + then + "\n");
  chmod(path.c_str(), 0755);
  return path;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// With the GUI started in this program: shows its dialog, records while xlogo draws on
// the nested display N for a moment, and stops; the recording is then to be saved.
void RecordXlogoThroughTheNestedProxy(const std::string& N) {
  gui_test::StartHeartbeat();
  kestrel::BrantControl_ShowDialogByExternalRequest(0, 0, 0);
  gui_test::PumpFor(300);
  kestrel::BrantControl_RecordButtonPressed(gui_test::Dialog0());
  ASSERT_TRUE(gui_test::PumpUntil([] { return kestrel::BrantControl_GetState() == kestrel::Bc_Recording; }))
      << gui_test::Message();
  {
    krel_test::BackgroundProgram logo({"xlogo"}, N);
    gui_test::PumpFor(1500);
  }
  kestrel::BrantControl_BreakButtonPressed(gui_test::Dialog0());
  ASSERT_TRUE(gui_test::PumpUntil([] { return kestrel::BrantControl_GetState() == kestrel::Bc_RecordingFinished; }))
      << gui_test::Message();
}

TEST(NestedProxy, StartedInsideTheDialogByArgumentVectorAndRecords) {
  krel_test::Xvfb R("1600x1200x24");
  krel_test::TempDir dir;
  std::string N = FreeDisplay(), T = dir / "T";
  mkdir(T.c_str(), 0755);
  std::string proxy = std::string(getenv("KREL_DIR")) + "/bin/krel-proxy";
  std::string W = LoggingScript(dir / "W", dir / "W.log", "exec " + proxy + " \"$@\"");
  std::string S = LoggingScript(dir / "S", dir / "S.log", "");
  gui_test::GuiProcess gui(R.display(),
                           {"-proxy", W, "-proxy-display", N, "-access-control-type", "none", "-session-starter", S,
                            "-proxy-args", " -nolisten  tcp ", "-tmp-rec-dir", T, "-xrm",
                            "krel.rec.doSoundRecording: False"},
                           dir.path());
  ASSERT_TRUE(krel_test::WaitFor([&] { return fs::exists(dir / "W.log"); }, 20000)) << gui.Errors();
  std::vector<std::string> w = Lines(krel_test::ReadFile(dir / "W.log"));
  ASSERT_GE(w.size(), 6u);
  // The record window's id, which the dialog's windows below must show.
  std::string parent = w[5];
  ASSERT_TRUE(std::regex_match(parent, std::regex("[1-9][0-9]*"))) << parent;
  EXPECT_EQ(w,
            (std::vector<std::string>{W, N, "-display", R.display(), "-parent", parent, "-geometry",
                                      "1024x768+0+0", "-ac", "-noreset", "-nolisten", "tcp"}));
  ASSERT_TRUE(krel_test::WaitFor([&] { return fs::exists(dir / "S.log"); }, 20000)) << gui.Errors();
  EXPECT_EQ(Lines(krel_test::ReadFile(dir / "S.log")), (std::vector<std::string>{S, "--display", N, "--auto"}));
  // The start's debug output is for the log, not for the user's terminal.
  for (const char* debug : {"tesselParent=", "Brant_ComputeDisplayString"})
    EXPECT_EQ(gui.Errors().find(debug), std::string::npos) << gui.Errors();

  // The proxy's window is a child of the dialog's record window.
  char hex[32];
  snprintf(hex, sizeof hex, "0x%lx", std::stoul(parent));
  std::vector<gui_test::WindowNode> tree;
  int shell = -1;
  ASSERT_TRUE(krel_test::WaitFor([&] {
    tree = gui_test::WindowTree(R.display());
    shell = gui_test::DialogShell(tree);
    for (size_t i = 0; i < tree.size(); ++i)
      if (tree[i].parent >= 0 && tree[tree[i].parent].id == hex) return shell >= 0;
    return false;
  }, 20000)) << gui.Errors();

  // Recording: Record, files while xlogo runs on the nested display, Stop, end marker.
  krel_test::BackgroundProgram logo({"xlogo"}, N);
  ASSERT_EQ(gui_test::ButtonRow(tree, shell).size(), 8u);
  // The dialog may still be on its way to its place when the proxy's window shows: the
  // buttons are looked up afresh for every click.
  auto button = [&](int i) {
    std::vector<gui_test::WindowNode> now = gui_test::WindowTree(R.display());
    int at = gui_test::DialogShell(now);
    std::vector<gui_test::WindowNode> row = gui_test::ButtonRow(now, at);
    return row.size() == 8u ? row[i] : gui_test::ButtonRow(tree, shell)[i];
  };
  std::string rec = T + "/screenchronicle." + std::to_string(gui.pid());
  // Clicked again until it takes: a loaded machine may deliver the first click before
  // the controller's first idle entry made Record sensitive.
  ASSERT_TRUE(krel_test::WaitFor([&] {
    gui_test::Click(R.display(), button(0));
    return krel_test::WaitFor([&] { return HasFileWithPrefix(rec, "key.") && HasMotFile(rec); }, 2000);
  }, 30000)) << gui.Errors();
  usleep(500000);  // past the Started notification: Stop in the starting state discards
  ASSERT_TRUE(krel_test::WaitFor([&] {
    gui_test::Click(R.display(), button(3));
    return krel_test::WaitFor([&] { return HasFileWithPrefix(rec, "end."); }, 1000);
  }, 20000)) << gui.Errors();
}

// The access and session options: every value is one argument, whatever it holds.
TEST(NestedProxy, AccessAndSessionKindsShapeTheCommandLines) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* xauthority;  // null: unset
    std::vector<std::string> proxyTail;  // after the geometry
    bool session;                        // the proxy runs and the starter is expected
    std::vector<std::string> starterTail;  // after the display
  } cases[] = {
      {"xauth", {"-access-control-type", "xauth"}, "/tmp/an authority", {"-auth", "/tmp/an authority", "-noreset"}},
      {"xauth without a file", {"-access-control-type", "xauth"}, nullptr, {"-ac", "-noreset"}},
      {"xdmcp", {"-access-control-type", "none", "-nested-session", "xdmcp"}, nullptr,
       {"-ac", "-noreset", "-query", "localhost"}},
      {"explicit",
       {"-access-control-type", "none", "-nested-session", "explicit", "-display-manager", "gdm3", "-session",
        "GNOME Classic; rm -rf ~"},
       nullptr,
       {"-ac", "-noreset"},
       true,
       {"--display-manager", "gdm3", "--session", "GNOME Classic; rm -rf ~"}},
  };
  krel_test::Xvfb R("1600x1200x24");
  std::string proxy = std::string(getenv("KREL_DIR")) + "/bin/krel-proxy";
  const char* outer = getenv("XAUTHORITY");
  std::string saved = outer ? outer : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    krel_test::TempDir dir;
    std::string N = FreeDisplay();
    std::string W = LoggingScript(dir / "W", dir / "W.log", c.session ? "exec " + proxy + " \"$@\"" : "exit 1");
    std::string S = LoggingScript(dir / "S", dir / "S.log", "");
    std::vector<std::string> args = {"-proxy", W, "-proxy-display", N, "-session-starter", S, "--dont-open-dialog"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    if (c.xauthority) setenv("XAUTHORITY", c.xauthority, 1);
    else unsetenv("XAUTHORITY");
    gui_test::GuiProcess gui(R.display(), args, dir.path());
    if (outer) setenv("XAUTHORITY", saved.c_str(), 1);
    else unsetenv("XAUTHORITY");
    ASSERT_TRUE(krel_test::WaitFor([&] { return fs::exists(dir / "W.log"); }, 20000)) << gui.Errors();
    std::vector<std::string> w = Lines(krel_test::ReadFile(dir / "W.log"));
    ASSERT_GE(w.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(w.begin() + 8, w.end()), c.proxyTail);
    if (!c.session) continue;
    ASSERT_TRUE(krel_test::WaitFor([&] { return fs::exists(dir / "S.log"); }, 20000)) << gui.Errors();
    std::vector<std::string> expected = {S, "--display", N};
    expected.insert(expected.end(), c.starterTail.begin(), c.starterTail.end());
    EXPECT_EQ(Lines(krel_test::ReadFile(dir / "S.log")), expected);
  }
}

TEST(NestedProxy, AProxyThatEndsAtOnceLeavesTheGuiWithoutRecording) {
  krel_test::Xvfb R;
  krel_test::TempDir dir;
  static std::string W = LoggingScript(dir / "W", dir / "W.log", "exit 1");
  static std::string S = LoggingScript(dir / "S", dir / "S.log", "");
  static std::string N = FreeDisplay();
  setenv("DISPLAY", R.display().c_str(), 1);
  static char a0[] = "krel-gui", p[] = "-proxy", pd[] = "-proxy-display", ac[] = "-access-control-type",
              none[] = "none", ss[] = "-session-starter", d[] = "--dont-open-dialog";
  static char* argv[] = {a0, p, W.data(), pd, N.data(), ac, none, ss, S.data(), d, nullptr};
  static char* envp[] = {nullptr};
  kestrel::Time before = kestrel::Time::Now_10msecFastThreadSafe();
  kestrel::Brant_Start(10, argv, envp);
  EXPECT_LT((kestrel::Time::Now_10msecFastThreadSafe() - before).AsSecsDouble(), 10.0);
  EXPECT_TRUE(fs::exists(dir / "W.log"));
  EXPECT_FALSE(fs::exists(dir / "S.log")) << "no session without a proxy";
  EXPECT_EQ(KrelXtConfig.rec.enabled, 0);
  gui_test::StartHeartbeat();
  kestrel::BrantControl_RecordButtonPressed(kestrel::BrantDialogs_GetDialogForScreen(0));
  EXPECT_EQ(kestrel::BrantControl_GetState(), kestrel::Bc_Error);
  EXPECT_STREQ(kestrel::Bc_GetMessageText(kestrel::BrantControl_LastMessage()),
               "recording disabled, press Stop to continue");
}

// Out of the box (no proxy display configured) the nested proxy takes a display no
// server holds instead of the X server's default one; recording through it works from
// Record to a saved recording that plays back.
TEST(NestedProxy, WithoutAProxyDisplayItTakesAFreeDisplayAndRecords) {
  krel_test::Xvfb R("1600x1200x24");
  krel_test::TempDir dir;
  static std::string S = LoggingScript(dir / "S", dir / "S.log", "");
  static std::string T = dir / "T";
  mkdir(T.c_str(), 0755);
  setenv("DISPLAY", R.display().c_str(), 1);
  static std::vector<std::string> words = {"krel-gui", "-access-control-type", "none", "-session-starter", S,
                                           "-proxy-args", "-nolisten tcp", "-tmp-rec-dir", T, "-xrm",
                                           "krel.rec.doSoundRecording: False", "--dont-open-dialog"};
  static std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  static char* envp[] = {nullptr};
  kestrel::Brant_Start((int)words.size(), argv.data(), envp);
  ASSERT_EQ(KrelXtConfig.rec.enabled, 1);
  ASSERT_NE(kestrel::tesselDisplay, nullptr);
  std::string N = KrelXtConfig.proxyDisplay ? KrelXtConfig.proxyDisplay : "";
  ASSERT_TRUE(std::regex_match(N, std::regex(":[0-9]+"))) << N;
  EXPECT_NE(N, R.display());
  EXPECT_EQ(std::string(DisplayString(kestrel::tesselDisplay)), N);
  ASSERT_TRUE(krel_test::WaitFor([&] { return fs::exists(dir / "S.log"); }, 20000));
  EXPECT_EQ(Lines(krel_test::ReadFile(dir / "S.log")), (std::vector<std::string>{S, "--display", N, "--auto"}));

  ASSERT_NO_FATAL_FAILURE(RecordXlogoThroughTheNestedProxy(N));
  std::string rec = T + "/screenchronicle." + std::to_string(getpid());
  EXPECT_TRUE(HasFileWithPrefix(rec, "end.")) << gui_test::Listing(rec);

  std::string saved = dir / "saved";
  kestrel::BrantControl_SaveButtonPressed(gui_test::Dialog0());
  kestrel::BrantControl_SaveDialogOkPressed(gui_test::Dialog0(), saved.c_str());
  ASSERT_TRUE(gui_test::PumpUntil([] { return kestrel::BrantControl_GetState() == kestrel::Bc_FileSelected; }))
      << gui_test::Message();
  EXPECT_TRUE(HasMotFile(saved)) << gui_test::Listing(saved);
  kestrel::BrantControl_PlayButtonPressed(gui_test::Dialog0());
  ASSERT_TRUE(gui_test::PumpUntil([] { return kestrel::BrantControl_GetState() == kestrel::Bc_Playing; }))
      << gui_test::Message();
  // To its end, where it is loaded again.
  ASSERT_TRUE(gui_test::PumpUntil([] { return kestrel::BrantControl_GetState() == kestrel::Bc_FileSelected; }, 30000))
      << gui_test::Message();
  EXPECT_EQ(gui_test::Message(), "File selected, press Play or Save");
}

// How the GUI is ended: by its Quit (0) or by a signal.
class NestedProxyEnding : public ::testing::TestWithParam<int> {};

// The real krel-gui in nested mode, as a user starts it: the display its clients are
// to use is shown in the dialog's title (and said on standard output), and the agents
// its desktop session started (which leave their process group at once) end when the
// GUI quits, and when a signal ends it.
TEST_P(NestedProxyEnding, TheTitleNamesTheDisplayAndTheEndEndsTheSessionsAgents) {
  krel_test::Xvfb R("1600x1200x24");
  krel_test::TempDir dir;
  const std::string gnupg = dir / "g", pids = dir / "agents";
  mkdir(gnupg.c_str(), 0700);
  // The session starter: the agents a desktop session starts, then the session itself.
  const std::string S = LoggingScript(
      dir / "S", dir / "S.log",
      "DISPLAY=$2; export DISPLAY\n"
      "eval $(ssh-agent -s) >/dev/null\n"
      "gpg-agent --homedir " + gnupg + " --daemon >/dev/null 2>&1\n"
      "g=$(gpg-connect-agent --homedir " + gnupg + " 'getinfo pid' /bye | sed -n 's/^D //p')\n"
      "echo \"$SSH_AGENT_PID $g\" > " + pids + ".tmp; mv " + pids + ".tmp " + pids + "\n"
      "exec sleep 300");
  const std::string T = dir / "T";
  mkdir(T.c_str(), 0755);
  gui_test::GuiProcess gui(R.display(),
                           {"-access-control-type", "none", "-session-starter", S, "-proxy-args", "-nolisten tcp",
                            "-tmp-rec-dir", T, "-xrm", "krel.rec.doSoundRecording: False", "--process-stdin-commands"},
                           dir.path());
  ASSERT_TRUE(krel_test::WaitFor([&] { return fs::exists(pids); }, 30000)) << gui.Errors();
  std::vector<pid_t> agents;
  {
    std::istringstream in(krel_test::ReadFile(pids));
    for (pid_t p; in >> p;) agents.push_back(p);
  }
  ASSERT_EQ(agents.size(), 2u) << krel_test::ReadFile(pids);
  std::vector<std::string> log = Lines(krel_test::ReadFile(dir / "S.log"));
  ASSERT_EQ(log.size(), 4u);
  const std::string N = log[2];

  std::string title;
  EXPECT_TRUE(krel_test::WaitFor([&] {
    krel_test::RunXdotool({"search", "--name", "DISPLAY=" + N, "getwindowname"}, &title, nullptr,
                   {"DISPLAY=" + R.display()});
    return title.find("DISPLAY=" + N) != std::string::npos;
  }, 10000)) << title;
  EXPECT_NE(gui.Output().find("DISPLAY=" + N), std::string::npos) << gui.Output();

  if (GetParam() == 0) gui.Send("c\n");
  else kill(gui.pid(), GetParam());
  int status = gui.WaitExit();
  if (GetParam() == 0) EXPECT_TRUE(WIFEXITED(status)) << status;
  else EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) << status;
  for (pid_t agent : agents)
    EXPECT_TRUE(krel_test::WaitFor([&] { return kill(agent, 0) != 0; }, 10000))
        << "agent " << agent << " still runs\n" << gui.Errors();
  for (pid_t agent : agents) kill(agent, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(QuitAndSignals, NestedProxyEnding, ::testing::Values(0, SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? std::string("Quit") : std::string(sigabbrev_np(info.param));
                         });

// As a new user meets it: an installation outside /opt/Kestrel (KREL_DIR, here the build
// tree), no proxy, session starter or file directory configured, and a home directory
// with nothing in it. The GUI runs the installation's proxy and session starter; a
// recording saved under a name typed into the save dialog lands in a new folder of the
// home directory and plays; an absolute name typed there stands for itself.
TEST(NestedProxy, OutOfTheBoxFromAnInstallationWithAnEmptyHome) {
  krel_test::Xvfb R("1600x1200x24");
  krel_test::TempDir dir;
  const std::string krelDir = getenv("KREL_DIR");
  static std::string home = dir / "home", T = dir / "T", bin = dir / "bin", session = dir / "session.log";
  for (const std::string& d : {home, T, bin}) mkdir(d.c_str(), 0755);
  // The starter runs the system's session manager: here a stand-in that notes the
  // display it was given and lives as long as that display.
  krel_test::WriteFile(bin + "/x-session-manager", "#!/bin/sh\necho \"$DISPLAY\" > " + session + ".tmp\nmv " +
                                                       session + ".tmp " + session +
                                                       "\nexec xprop -root -spy >/dev/null 2>&1\n");
  chmod((bin + "/x-session-manager").c_str(), 0755);
  setenv("PATH", (bin + ":" + getenv("PATH")).c_str(), 1);
  setenv("HOME", home.c_str(), 1);
  setenv("DISPLAY", R.display().c_str(), 1);
  static std::vector<std::string> words = {"krel-gui", "-tmp-rec-dir", T, "-xrm", "krel.rec.doSoundRecording: False",
                                           "--dont-open-dialog"};
  static std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  static char* envp[] = {nullptr};
  kestrel::Brant_Start((int)words.size(), argv.data(), envp);
  ASSERT_EQ(KrelXtConfig.rec.enabled, 1) << "the installation's krel-proxy did not answer";
  ASSERT_NE(kestrel::tesselDisplay, nullptr);
  EXPECT_EQ(std::string(KrelXtConfig.sessionStarter), krelDir + "/auxbin/start-linux-xsession.sh");
  std::string N = KrelXtConfig.proxyDisplay ? KrelXtConfig.proxyDisplay : "";
  ASSERT_TRUE(krel_test::WaitFor([&] { return fs::exists(session); }, 20000)) << "no session was started";
  EXPECT_EQ(krel_test::ReadFile(session), N + "\n");

  ASSERT_NO_FATAL_FAILURE(RecordXlogoThroughTheNestedProxy(N));

  // Save, a name typed into the dialog, Return.
  auto typeIntoSaveDialog = [&](const std::string& name) {
    kestrel::BrantControl_SaveButtonPressed(gui_test::Dialog0());
    ASSERT_EQ(kestrel::BrantControl_GetState(), kestrel::Bc_Saving) << gui_test::Message();
    Widget box = gui_test::Dialog0()->saveDialog;
    ASSERT_TRUE(gui_test::PumpUntil([&] { return gui_test::Viewable(XtParent(box)); }, 10000));
    Widget text = XmSelectionBoxGetChild(box, XmDIALOG_TEXT);
    XmTextFieldSetString(text, (char*)"");
    std::string id = std::to_string(XtWindow(text));
    std::vector<std::string> env = {"DISPLAY=" + R.display()};
    krel_test::RunXdotool({"type", "--window", id, name}, nullptr, nullptr, env);
    krel_test::RunXdotool({"key", "--window", id, "Return"}, nullptr, nullptr, env);
    ASSERT_TRUE(gui_test::PumpUntil([] { return kestrel::BrantControl_GetState() == kestrel::Bc_FileSelected; }))
        << gui_test::Message();
  };
  const std::string folder = home + "/KestrelRecordings";
  typeIntoSaveDialog("first");
  EXPECT_EQ(gui_test::LabelText(gui_test::Dialog0()->saveDialog, XmNlistLabelString), folder);
  EXPECT_TRUE(HasMotFile(folder + "/first")) << gui_test::Listing(folder + "/first");
  kestrel::BrantControl_PlayButtonPressed(gui_test::Dialog0());
  ASSERT_TRUE(gui_test::PumpUntil([] { return kestrel::BrantControl_GetState() == kestrel::Bc_Playing; }))
      << gui_test::Message();
  // To its end, where it is loaded again.
  ASSERT_TRUE(gui_test::PumpUntil([] { return kestrel::BrantControl_GetState() == kestrel::Bc_FileSelected; }, 30000))
      << gui_test::Message();

  const std::string elsewhere = dir / "elsewhere";
  typeIntoSaveDialog(elsewhere);
  EXPECT_TRUE(HasMotFile(elsewhere)) << gui_test::Listing(elsewhere);
  EXPECT_EQ(gui_test::LabelText(gui_test::Dialog0()->showFileLabel), elsewhere);
}

// The host-access script that the nested start runs for "xhost-local": this user, by
// its local identity, and nobody else.
TEST(NestedProxy, HostAccessScriptAdmitsOnlyThisUser) {
  krel_test::Xvfb server("1024x768x24");
  std::string script = std::string(getenv("KREL_DIR")) + "/auxbin/xhostlocal.sh", out, err;
  ASSERT_EQ(krel_test::Run({script, server.display()}, &out, &err), 0) << err;
  krel_test::Run({"xhost"}, &out, &err, {"DISPLAY=" + server.display()});
  std::string user = getpwuid(geteuid())->pw_name;
  EXPECT_NE(out.find("SI:localuser:" + user), std::string::npos) << out;
  EXPECT_EQ(out.find("LOCAL:"), std::string::npos) << out;
  EXPECT_NE(krel_test::Run({script}, &out, &err), 0) << "no display given";
}

}  // namespace
