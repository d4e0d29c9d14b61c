// Global hotkeys of kscaprec, typed by xdotool on a test Xvfb, and the X error handler
// that tells a grab another client holds from other errors.
#include <gtest/gtest.h>

#include "Rec/caprec/CapRecTestSupport.h"
// Xlib's macros (None, Bool) must come after GoogleTest's templates.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "Rec/caprec/KSCapRec.h"

using namespace caprec_test;

namespace {

const std::vector<std::string> kHotkeys = {"--no-sound", "--enable-hotkeys", "--width", "64", "--height", "48"};

std::vector<std::string> With(const std::vector<std::string>& extra) { return Concat(kHotkeys, extra); }

void Xdotool(const std::string& display, const std::vector<std::string>& args) {
  std::string err;
  ASSERT_EQ(krel_test::Xdotool(display, args, nullptr, &err), 0) << err;
}

// Waits until the recorder has grabbed all its keys and waits for the start.
void WaitReady(const RunningCapRec& run) {
  ASSERT_TRUE(run.WaitForText("on the display which you are recording.\n")) << run.All();
}

TEST(CapRecHotkeys, StartPauseResumeStopAndQuitWhenSettled) {
  krel_test::Xvfb x("320x240x24");
  krel_test::TempDir tmp;
  RunningCapRec run(x.display(), With({tmp / "rec"}));
  WaitReady(run);
  EXPECT_NE(run.Out().find("or press Ctrl-Alt-R or F9 on the display which you are recording"), std::string::npos);
  // With Num Lock on the state holds Mod2 too: not the grabbed combination.
  Xdotool(x.display(), {"key", "Num_Lock", "key", "ctrl+alt+r", "key", "Num_Lock", "key", "ctrl+alt+r"});
  ASSERT_TRUE(run.WaitForText("recording.\n")) << run.All();
  Xdotool(x.display(), {"key", "ctrl+alt+q"});
  ASSERT_TRUE(run.WaitForText("\nQUIT-Hotkey pressed\nignored QUIT Hotkey\n")) << run.All();
  // Keys come in order: every ctrl+alt+r has been handled by now.
  EXPECT_EQ(RunningCapRec::Count(run.Err(), "START-Hotkey pressed"), 1);
  Xdotool(x.display(), {"key", "ctrl+alt+p"});
  ASSERT_TRUE(run.WaitForText("recording paused.")) << run.All();
  Xdotool(x.display(), {"key", "ctrl+alt+p"});
  ASSERT_TRUE(run.WaitForText("recording resumed.")) << run.All();
  Xdotool(x.display(), {"key", "ctrl+alt+s"});
  ASSERT_TRUE(run.WaitForText("To exit the program, please press the QUIT-Button\n"
                              "or press Ctrl-Alt-Q on the display which you are recording.")) << run.All();
  Xdotool(x.display(), {"key", "ctrl+alt+q"});
  EXPECT_EQ(run.WaitExit(), 0) << run.All();
  EXPECT_EQ(RunningCapRec::Count(run.Err(), "ignored QUIT Hotkey"), 1);
  EXPECT_TRUE(WaitForFinishedRecording(tmp / "rec"));
}

TEST(CapRecHotkeys, HeldKeyActsOnce) {
  krel_test::Xvfb x("320x240x24");
  krel_test::TempDir tmp;
  RunningCapRec run(x.display(), With({tmp / "rec"}));
  WaitReady(run);
  // Held well past the server's auto-repeat delay: the repeated presses come as
  // release-press pairs that must not pause what the first press started.
  Xdotool(x.display(), {"keydown", "F9", "sleep", "1.2", "keyup", "F9"});
  ASSERT_TRUE(run.WaitForText("recording.\n")) << run.All();
  Xdotool(x.display(), {"key", "ctrl+alt+p"});
  ASSERT_TRUE(run.WaitForText("recording paused.")) << run.All();
  EXPECT_EQ(RunningCapRec::Count(run.Err(), "START-PAUSE-Hotkey pressed"), 1) << run.Err();
  Xdotool(x.display(), {"key", "F10"});
  ASSERT_TRUE(run.WaitForText("To exit the program")) << run.All();
}

// Another client grabs keys on the root window first (there is no compositing manager,
// so the root is where kscaprec grabs too).
class KeyHolder {
 public:
  KeyHolder(const std::string& display, const std::vector<std::pair<KeySym, unsigned>>& keys)
      : fDisplay(XOpenDisplay(display.c_str())) {
    if (!fDisplay) throw std::runtime_error("cannot open " + display);
    for (auto [sym, mods] : keys)
      XGrabKey(fDisplay, XKeysymToKeycode(fDisplay, sym), mods, DefaultRootWindow(fDisplay), True, GrabModeAsync,
               GrabModeAsync);
    XSync(fDisplay, False);
  }
  ~KeyHolder() { XCloseDisplay(fDisplay); }

 private:
  Display* fDisplay;
};

TEST(CapRecHotkeys, KeysHeldByAnotherClientAreDroppedAndAutohideNeedsAWayToStop) {
  krel_test::Xvfb x("320x240x24");
  krel_test::TempDir tmp;
  const std::string disabling =
      "Disabling option --autohide because there is no hotkey \nfor stopping the recording\n"
      "(Probably the hotkeys could not be reserved because they are already in use by\n"
      "another application. Please read the corresponding diagnostig messages  \n"
      "which are shown before this message.\n";
  {
    KeyHolder holder(x.display(), {{XK_S, ControlMask | Mod1Mask}});
    RunningCapRec run(x.display(), With({"--autohide", tmp / "a"}));
    WaitReady(run);
    EXPECT_NE(run.Err().find("Failed to register hotkey \"StopHotkey\" on key \"Ctrl-Alt-S\"\n"), std::string::npos);
    EXPECT_EQ(run.Out().find(disabling), std::string::npos);
    EXPECT_EQ(run.Err().find("X-Error"), std::string::npos) << "an expected BadAccess is not printed";
    Xdotool(x.display(), {"key", "ctrl+alt+r"});
    // The hints while recording name the stop key that is left.
    EXPECT_TRUE(run.WaitForText("STOP-Button\nor press F10 on the display which you are recording.\n")) << run.All();
  }
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<KeySym, unsigned>> held;
  } cases[] = {
      {{"--no-sound", "--autohide"}, {}},
      {With({"--autohide"}), {{XK_S, ControlMask | Mod1Mask}, {XK_F10, 0}}},
  };
  for (const Case& c : cases) {
    KeyHolder holder(x.display(), c.held);
    std::vector<std::string> args = c.args;
    args.push_back(tmp / "b");
    RunningCapRec run(x.display(), args);
    ASSERT_TRUE(run.WaitForText("Please adjust position and size")) << run.All();
    EXPECT_NE(run.Out().find(disabling), std::string::npos) << run.All();
  }
}

// The handler prints BadAccess errors that no grab expects, with the request that
// caused them; during a grab the error only marks the key as taken.
TEST(CapRecHotkeys, BadAccessIsPrintedOutsideAGrabOnly) {
  krel_test::Xvfb x("320x240x24");
  KeyHolder holder(x.display(), {{XK_F10, 0}});
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_TRUE(d);
  XSetErrorHandler(kestrel::KSCapRecApplication::XErrorHandler);
  kestrel::KSCapRecApplication app;
  app.fDisplay = d;
  app.fFrameBufferWindow = DefaultRootWindow(d);

  testing::internal::CaptureStderr();
  EXPECT_FALSE(app.GrabHotkey({"F10", 0}, &kestrel::KSCapRecApplication::HotkeyHandler_Stop));
  EXPECT_TRUE(app.GrabHotkey({"F11", 0}, &kestrel::KSCapRecApplication::HotkeyHandler_Stop));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  testing::internal::CaptureStderr();
  XGrabKey(d, XKeysymToKeycode(d, XK_F10), 0, DefaultRootWindow(d), True, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("X-Error: BadAccess"), std::string::npos) << printed;
  EXPECT_NE(printed.find("), request_code=33, minor_code=0\n"), std::string::npos) << printed;
  XCloseDisplay(d);
}

}  // namespace
