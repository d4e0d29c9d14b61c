// A recording that was never saved, because its krel-gui was ended by a signal while it
// recorded: the interrupted GUI says where the recording stays, and the next GUI offers
// it instead of deleting it. The first GUI is the real program in nested mode (its own
// krel-proxy inside its dialog); the second runs in this test program, so that what
// the offer leads to can be looked at.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>

#include "Play/MotifUI/Brant.h"
#include "Play/MotifUI/BrantControl.h"
#include "Play/MotifUI/BrantDialog.h"
#include "Play/MotifUI/GuiProcess.h"
#include "Play/MotifUI/GuiTestSupport.h"
#include "Play/MotifUI/InProcessGui.h"
#include "Play/MotifUI/RecordingFiles.h"

namespace fs = std::filesystem;
using gui_test::HasFileWithPrefix;
using gui_test::HasMotFile;
using gui_test::Listing;

namespace {

// The id of the viewable window whose name is `name` on the display; "" while none is.
std::string VisibleWindowNamed(const std::string& display, const std::string& name) {
  std::string out;
  krel_test::RunXdotool({"search", "--onlyvisible", "--name", "^" + name + "$"}, &out, nullptr,
                        {"DISPLAY=" + display});
  return out.substr(0, out.find('\n'));
}

// Records with the real krel-gui in nested mode and ends it with SIGINT while it
// records; the recording's directory, which the GUI's standard error must name.
std::string RecordAndInterrupt(const std::string& R, const krel_test::TempDir& dir, const std::string& T) {
  const std::string S = dir / "S";
  krel_test::WriteFile(S, "#!/bin/sh\nexit 0\n");
  chmod(S.c_str(), 0755);
  gui_test::GuiProcess gui(R,
                           {"-access-control-type", "none", "-session-starter", S, "-proxy-args", "-nolisten tcp",
                            "-tmp-rec-dir", T, "-xrm", "krel.rec.doSoundRecording: False"},
                           dir.path());
  const std::string rec = T + "/screenchronicle." + std::to_string(gui.pid());
  std::vector<gui_test::WindowNode> row;
  EXPECT_TRUE(krel_test::WaitFor([&] {
    std::vector<gui_test::WindowNode> tree = gui_test::WindowTree(R);
    int shell = gui_test::DialogShell(tree);
    row = shell >= 0 && tree[shell].name.find("record area") != std::string::npos ? gui_test::ButtonRow(tree, shell)
                                                                                  : row;
    return row.size() == 8u;
  }, krel_test::kGuiWait)) << gui.Errors();
  if (row.size() != 8u) return "";
  // Clicked again until it takes: the first click may come before Record is sensitive.
  EXPECT_TRUE(krel_test::WaitFor([&] {
    gui_test::Click(R, row[0]);
    return krel_test::WaitFor([&] { return HasFileWithPrefix(rec, "key.") && HasMotFile(rec); }, 2000);
  }, krel_test::kGuiWait)) << gui.Errors();
  kill(gui.pid(), SIGINT);
  int status = gui.WaitExit();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status << "\n" << gui.Errors();
  EXPECT_NE(gui.Errors().find("the unsaved recording stays in " + rec), std::string::npos) << gui.Errors();
  return rec;
}

// The window below the root that holds w (a window manager's frame, or w itself); 0
// when w is gone.
Window TopLevelOf(Display* d, Window w) {
  for (;;) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    if (parent == root) return w;
    w = parent;
  }
}

// The place of a top-level window in the root's stacking order, bottom 0; -1 not found.
int StackingPlace(Display* d, Window top) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  int place = -1;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count))
    for (unsigned i = 0; i < count; ++i)
      if (children[i] == top) place = (int)i;
  if (children) XFree(children);
  return place;
}

// Whether the keyboard focus is on w or a window inside it.
bool HasFocusIn(Display* d, Window w) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  while (focus != 0 && focus != PointerRoot && focus != DefaultRootWindow(d)) {
    if (focus == w) return true;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, focus, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    focus = parent;
  }
  return false;
}

// The offer of a recording that an earlier GUI left is shown above the main dialog and
// has the keyboard, with a window manager and without one: Return (typed as a user
// types, to whatever has the focus) answers it with Load.
TEST(UnsavedRecording, TheOfferIsOnTopOfTheMainDialogAndHasTheFocus) {
  krel_test::TempDir dir;
  // A process id that no process has any more.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  struct Case {
    const char* name;
    bool openbox;
  };
  for (const Case& c : {Case{"no window manager", false}, Case{"openbox", true}}) {
    SCOPED_TRACE(c.name);
    krel_test::Xvfb server("1280x1024x24");
    const std::string T = dir / (std::string(c.name) + ".T"), home = dir / (std::string(c.name) + ".home");
    mkdir(T.c_str(), 0755);
    mkdir(home.c_str(), 0755);
    const std::string left = T + "/screenchronicle." + std::to_string(gone);
    gui_test::WriteTenSecondRecording(left);
    std::unique_ptr<krel_test::BackgroundProgram> wm;
    Display* d = XOpenDisplay(server.display().c_str());
    ASSERT_TRUE(d);
    if (c.openbox) {
      // Its own empty configuration, not the machine user's.
      wm = std::make_unique<krel_test::BackgroundProgram>(std::vector<std::string>{"openbox"}, server.display(),
                                                          std::vector<std::string>{"HOME=" + home});
      const Atom manager = XInternAtom(d, "WM_S0", False);
      ASSERT_TRUE(krel_test::WaitFor([&] { return XGetSelectionOwner(d, manager) != None; }, 30000));
    }
    gui_test::GuiProcess gui(server.display(), {"-xrm", "krel.rec.enabled: False", "-tmp-rec-dir", T},
                             dir.path());
    std::string offer, main;
    ASSERT_TRUE(krel_test::WaitFor([&] {
      offer = VisibleWindowNamed(server.display(), "krel: unsaved recording");
      main = VisibleWindowNamed(server.display(), "krel");
      return !offer.empty() && !main.empty();
    }, krel_test::kGuiWait)) << gui.Errors();
    const Window offerWindow = std::stoul(offer), mainWindow = std::stoul(main);
    auto onTop = [&] {
      return StackingPlace(d, TopLevelOf(d, offerWindow)) > StackingPlace(d, TopLevelOf(d, mainWindow));
    };
    EXPECT_TRUE(krel_test::WaitFor(onTop, 5000)) << "offer at " << StackingPlace(d, TopLevelOf(d, offerWindow))
                                                 << ", main dialog at " << StackingPlace(d, TopLevelOf(d, mainWindow));
    EXPECT_TRUE(krel_test::WaitFor([&] { return HasFocusIn(d, offerWindow); }, 5000));
    // Still so a while later: nothing put the main dialog back on top.
    usleep(500000);
    EXPECT_TRUE(onTop());
    krel_test::RunXdotool({"key", "Return"}, nullptr, nullptr, {"DISPLAY=" + server.display()});
    EXPECT_TRUE(krel_test::WaitFor(
        [&] { return VisibleWindowNamed(server.display(), "krel: unsaved recording").empty(); }, 10000));
    EXPECT_TRUE(HasMotFile(left)) << Listing(left);
    XCloseDisplay(d);
  }
}

TEST(UnsavedRecording, AnInterruptedGuiKeepsItAndTheNextOneOffersItForLoading) {
  krel_test::Xvfb R("1600x1200x24");
  krel_test::TempDir dir;
  static std::string T = dir / "T";
  mkdir(T.c_str(), 0755);
  const std::string rec = RecordAndInterrupt(R.display(), dir, T);
  ASSERT_FALSE(rec.empty());
  // Finished at the proxy before the GUI went: the end marker is there.
  EXPECT_TRUE(HasFileWithPrefix(rec, "end.")) << Listing(rec);

  setenv("DISPLAY", R.display().c_str(), 1);
  gui_test::StderrCapture errors(dir / "second.err");
  gui_test::StartGuiWithDialog({"krel.rec.tmpDir: " + T});
  EXPECT_NE(errors.Text().find("an earlier krel-gui left an unsaved recording in " + rec), std::string::npos)
      << errors.Text();
  std::string offer;
  ASSERT_TRUE(gui_test::PumpUntil([&] { return !(offer = VisibleWindowNamed(R.display(), "krel: unsaved recording")).empty(); },
                                  krel_test::kGuiWait));
  gui_test::PumpFor(500);
  EXPECT_TRUE(HasMotFile(rec)) << "the offer deletes nothing: " << Listing(rec);

  // Return is the offer's default: Load.
  krel_test::RunXdotool({"key", "--window", offer, "Return"}, nullptr, nullptr, {"DISPLAY=" + R.display()});
  ASSERT_TRUE(gui_test::PumpUntil([] { return kestrel::BrantControl_GetState() == kestrel::Bc_FileSelected; }))
      << gui_test::Message();
  EXPECT_EQ(gui_test::LabelText(gui_test::Dialog0()->showFileLabel), rec);

  // Saved where the user wants it, the copy in the temporary directory has done its job.
  const std::string saved = dir / "saved";
  kestrel::BrantControl_SaveButtonPressed(gui_test::Dialog0());
  ASSERT_TRUE(gui_test::PumpUntil([] { return kestrel::BrantControl_GetState() == kestrel::Bc_Saving; }))
      << gui_test::Message();
  kestrel::BrantControl_SaveDialogOkPressed(gui_test::Dialog0(), saved.c_str());
  ASSERT_TRUE(gui_test::PumpUntil([] { return kestrel::BrantControl_GetState() == kestrel::Bc_FileSelected; }))
      << gui_test::Message();
  EXPECT_TRUE(HasMotFile(saved)) << Listing(saved);
  EXPECT_FALSE(fs::exists(rec));
}

}  // namespace
