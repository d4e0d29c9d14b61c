// Start-up of kscaprec: the command line, its refusals and the geometry it resolves.
#include <gtest/gtest.h>

#include "Rec/caprec/KSCapRec.h"
#include "Rec/caprec/CapRecTestSupport.h"

using namespace caprec_test;

namespace {

// One refused start: the arguments after the program name, the display to run on, and a text that
// must occur somewhere in the output. The text is matched as a substring, so a row can leave out
// wording around it.
struct Refusal {
  std::vector<std::string> args;
  std::string display;  // "" : the test's Xvfb
  std::string message;
};

TEST(CapRecStartup, BadCommandLinesAndDisplaysEndWithAMessageAndCode1) {
  krel_test::Xvfb x("640x480x24");
  krel_test::TempDir tmp;
  const std::string dir = tmp / "rec";
  // The rows also fix the order and kind of the checks. With no arguments and an unusable display,
  // the missing output name is what gets reported. A negative --width or --height is refused as an
  // invalid number, whereas a negative pause, fade or split time parses and is then refused for
  // its range.
  const std::vector<Refusal> cases = {
      {{}, ":bad-display", "missing output name"},  // before any display
      {{"-x", dir}, "", "illegal arg -x"},
      {{"--frobnicate", dir}, "", "illegal arg --frobnicate"},
      {{dir}, ":4711", "failed to open X-Display \":4711\"."},
      {{"--x", "12abc", dir}, "", "invalid number \"12abc\" for option --x"},
      {{"--maxCPU", "lots", dir}, "", "invalid number \"lots\" for option --maxCPU"},
      {{"--maxFps", "0", dir}, "", "option --maxFps needs a value above 0"},
      {{"--maxFps", "-5", dir}, "", "option --maxFps needs a value above 0"},
      {{dir, "--width"}, "", "option --width needs a value"},
      {{"--width", "-1", dir}, "", "invalid number \"-1\" for option --width"},
      {{"--height", "-480", dir}, "", "invalid number \"-480\" for option --height"},
      {{"--minPauseMsec", "-1", dir}, "", "option --minPauseMsec needs a value of 0 or more, not -1"},
      {{"--fade-in-time-msecs", "-20", dir}, "", "option --fade-in-time-msecs needs a value of 0 or more"},
      {{"--fade-out-time-msecs", "-0.5", dir}, "", "option --fade-out-time-msecs needs a value of 0 or more"},
      {{"--time-between-splits-sound-data", "-60", dir}, "",
       "option --time-between-splits-sound-data needs a value of 0 or more"},
      {{"--time-between-splits-sound-control", "-1", dir}, "",
       "option --time-between-splits-sound-control needs a value of 0 or more"},
      {{"--screen-num", "3", dir}, "", "the display has no screen 3"},
      // Before the user sets up the area: a directory that cannot be made.
      {{tmp / "missing/rec"}, "", "kscaprec: cannot record into \"" + tmp / "missing/rec" + "\": No such file"},
      {{tmp / "file/rec"}, "", "kscaprec: cannot record into \"" + tmp / "file/rec" + "\": Not a directory"},
      {{tmp / "file"}, "", "kscaprec: cannot record into \"" + tmp / "file" + "\": Not a directory"},
  };
  // Has to exist before the loop runs: the last two rows expect "Not a directory" because this is
  // a regular file, while "missing" is never created and so yields "No such file".
  krel_test::WriteFile(tmp / "file", "x");
  for (const Refusal& c : cases) {
    RunningCapRec run(c.display.empty() ? x.display() : c.display, c.args);
    EXPECT_EQ(run.WaitExit(), 1) << c.message;
    EXPECT_NE(run.All().find(c.message), std::string::npos) << run.All();
  }
  // `test -e` exits with 0 only if the path exists. The rows that name this directory share it, so
  // one check after the loop covers them all.
  EXPECT_FALSE(krel_test::Run({"test", "-e", dir}) == 0) << "nothing is written before the recording starts";
}

// "--help" prints the usage on standard output and ends with 0 before a display or the
// output directory is looked at; as the value of an option it is no request for it.
TEST(CapRecStartup, HelpPrintsTheUsageAndOpensNothing) {
  krel_test::TempDir tmp;
  const std::string dir = tmp / "missing/rec";
  // The second command line puts --help between an output directory whose parent is missing and an
  // unknown option. Exit code 0 and an empty error stream show that neither of them was acted on.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"--no-sound", dir, "--help", "--frobnicate"}}) {
    // The refusal test expects this display to fail to open, so an exit code of 0 shows that it
    // was not tried.
    RunningCapRec run(":4711", args);
    EXPECT_EQ(run.WaitExit(), 0) << run.All();
    EXPECT_EQ(run.Err(), "");
    EXPECT_NE(run.Out().find("usage: kscaprec [options] output-directory\n"), std::string::npos) << run.Out();
    EXPECT_NE(run.Out().find("  --maxFps value\n"), std::string::npos) << run.Out();
    EXPECT_NE(run.Out().find("  --no-sound\n"), std::string::npos) << run.Out();
  }
  // Here --help is taken as the value of the option before it, so the start goes on and fails with
  // code 1 instead of printing the usage.
  RunningCapRec run(":4711", {"--execute-on-finished-rec", "--help", dir});
  EXPECT_EQ(run.WaitExit(), 1) << run.All();
  EXPECT_EQ(run.Out().find("usage:"), std::string::npos) << run.Out();
  EXPECT_FALSE(krel_test::Run({"test", "-e", tmp / "missing"}) == 0);
}

// Runs a recording that stops at once and returns everything the program printed.
std::string RecordBriefly(const std::string& display, std::vector<std::string> args, const std::string& dir) {
  // The directory goes last, behind the caller's options. The list is a by-value copy, so
  // extending it leaves the caller's table unchanged.
  args.insert(args.end(), {"--no-sound", "--autostart", "--enable-tty-hotkeys", "--auto-quit", dir});
  RunningCapRec run(display, args);
  // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return without a value and
  // cannot be used in a function that returns a string.
  EXPECT_TRUE(run.WaitForText("recording.\n"));
  run.Type("");
  EXPECT_EQ(run.WaitExit(), 0) << run.All();
  return run.All();
}

// On the 640x480 screen the default area leaves 100 pixels free on each side: 640 - 2 * 100 = 440
// wide and 480 - 2 * 100 = 280 high. With --fullscreen, the --x 5 has no effect.
TEST(CapRecStartup, GeometryFromOptionsWindowAndScreen) {
  krel_test::Xvfb x("640x480x24");
  krel_test::TempDir tmp;
  struct Case {
    std::vector<std::string> args;
    std::string area;
    // True only for an area that covers the whole screen through its numbers; an explicit
    // --fullscreen must not print the message.
    bool implicitFullscreen;
  };
  const std::vector<Case> cases = {
      {{}, "x=100, y=100, width=440, height=280, screen-num=0", false},
      {{"--x", "10", "--y", "20", "--width", "30", "--height", "40"}, "x=10, y=20, width=30, height=40", false},
      {{"--x", "0", "--y", "0", "--width", "640", "--height", "480"}, "x=0, y=0, width=640, height=480", true},
      {{"--fullscreen", "--x", "5"}, "x=0, y=0, width=640, height=480, screen-num=0", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The counter gives each run its own directory, rec0 to rec3.
    std::string out = RecordBriefly(x.display(), c.args, tmp / ("rec" + std::to_string(n++)));
    EXPECT_NE(out.find(c.area), std::string::npos) << out;
    // Comparing two booleans checks the absence of the message as well as its presence.
    EXPECT_EQ(out.find("implicit fullscreen mode enabled") != std::string::npos, c.implicitFullscreen) << out;
  }
}

TEST(CapRecStartup, WindowIdReadsInHexAndDecimal) {
  krel_test::Xvfb x("640x480x24");
  krel_test::TempDir tmp;
  // 0x2a is 2 * 16 + 10 = 42.
  for (const char* id : {"0x2a", "42"}) {
    std::string out = RecordBriefly(x.display(), {"--windowId", id}, tmp / id);
    // No window 42 exists: both forms name it in decimal.
    EXPECT_NE(out.find("WindowId 42 specified with option --windowId"), std::string::npos) << out;
  }
  // An unreadable id is reported but does not refuse the start: RecordBriefly still expects a
  // recording and exit code 0.
  std::string out = RecordBriefly(x.display(), {"--windowId", "zz"}, tmp / "zz");
  EXPECT_NE(out.find("option --windowId has invalid window id zz"), std::string::npos) << out;
}

TEST(CapRecStartup, SoundOptionsReachTheConfiguration) {
  kestrel::KSCapRecApplication app;
  app.Init();
  std::vector<std::string> args = {"kscaprec", "--sound-bitrate", "64", "--sound-rec-api", "Pulse",
                                   "--sound-channels", "2", "--sound-no-compression", "--fade-in-time-msecs", "120",
                                   "/tmp/out"};
  // The pointers refer to the strings in args, so that vector must stay alive and unchanged until
  // ParseArgs has returned.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  app.ParseArgs(int(argv.size()), argv.data());
  // The option counts in thousands: 64 becomes 64000.
  EXPECT_EQ(app.fSoundConfig->fOutputBitrate, 64000);
  EXPECT_EQ(app.fSoundConfig->fSoundApi, eKSSoundRec_SoundApi_Pulse);
  EXPECT_EQ(app.fSoundConfig->fChannels, 2);
  EXPECT_EQ(app.fSoundConfig->fCompressionMethod, eKSSoundRec_CompressionMethod_None);
  // 120 milliseconds are 120 * 1000 = 120000 microseconds.
  EXPECT_EQ(app.fSoundConfig->fFadeInTimeAfterResume.td_usec, 120000);
  EXPECT_EQ(app.fOutputDir, "/tmp/out");

  // Parsed into the same application object, so values left by the first call are still set.
  // 0.0005 * 1000 is 0.5, which must come out as 1 and not as 0.
  std::vector<std::string> more = {"kscaprec", "--sound-bitrate", "0.0005", "--sound-rec-api", "foo"};
  argv.clear();
  for (auto& a : more) argv.push_back(a.data());
  testing::internal::CaptureStderr();
  app.ParseArgs(int(argv.size()), argv.data());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(app.fSoundConfig->fOutputBitrate, 1);
  // The first call had set Pulse, so this shows that an unknown name actively selects ALSA instead
  // of keeping the earlier choice.
  EXPECT_EQ(app.fSoundConfig->fSoundApi, eKSSoundRec_SoundApi_Alsa);
  EXPECT_EQ(err, "invalid sound-api name \"foo\", fallback to ALSA\n");
}

// A recording with hotkeys and without sound, started and stopped from the terminal:
// what the program does on its way (hotkey grabs, the overlay check, the interception
// process) is for the log, and nobody waits for a sound recording that was never made.
TEST(CapRecStartup, ATerminalSeesNoDebugOutputOfARecording) {
  krel_test::Xvfb x("320x240x24");
  krel_test::TempDir tmp;
  const std::string dir = tmp / "rec";
  // Hotkeys are switched on so that their setup really takes place; otherwise the absence of its
  // messages would prove nothing.
  RunningCapRec run(x.display(), {"--no-sound", "--enable-hotkeys", "--enable-tty-hotkeys", "--autostart",
                                  "--auto-quit", "--width", "40", "--height", "30", dir});
  // A "key." file in the directory is the sign that recording is under way; stopping before that
  // would test too little.
  ASSERT_TRUE(krel_test::WaitFor([&] { return !ListDir(dir, "key.").empty(); }, krel_test::kChildWait)) << run.All();
  ASSERT_TRUE(StopAndWaitForFiles(run, dir)) << run.All();
  for (const char* debug : {"hotkey \"", "EventPredicate", "XRecordEnableContext", "waiting for sound recording"})
    EXPECT_EQ(run.All().find(debug), std::string::npos) << debug << "\n" << run.All();
  EXPECT_NE(run.Out().find("video recording finished."), std::string::npos) << run.All();
  // The hints to start and to stop name the program that was started.
  const std::string hint = "press ENTER in the tty which you started kscaprec in";
  const size_t first = run.Out().find(hint);
  ASSERT_NE(first, std::string::npos) << run.All();
  // Searching from one past the first match demands a second occurrence, one for each hint.
  EXPECT_NE(run.Out().find(hint, first + 1), std::string::npos) << run.All();
  EXPECT_EQ(run.All().find("started krel in"), std::string::npos) << run.All();
}

}  // namespace
