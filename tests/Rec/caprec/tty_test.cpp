// Terminal commands of kscaprec, the after-recording command and the end of the run.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>

#include "Rec/caprec/CapRecTestSupport.h"

using namespace caprec_test;

namespace {

// Drives the recorder through the words typed on its standard input and checks what it prints,
// when it exits and what it leaves behind. Each test starts its own Xvfb display and temporary
// directory, then a recorder that captures a small area without sound. A typed word is valid only
// in some states, so the tests wait for the text that shows the new state before they type the
// next word. The later tests hand the recorder a pipe or a pseudo-terminal of their own as input,
// to watch its flags or to act as a real terminal.
const std::vector<std::string> kQuiet = {"--no-sound", "--enable-tty-hotkeys", "--width", "64", "--height", "48"};

// Extra arguments go behind the shared ones, so a recording directory given last also ends the
// command line.
std::vector<std::string> With(std::vector<std::string> extra) {
  std::vector<std::string> a = kQuiet;
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

TEST(CapRecTty, WordsStartPauseResumeStopAndQuitInTheirStatesOnly) {
  krel_test::Xvfb x("320x240x24");
  krel_test::TempDir tmp;
  RunningCapRec run(x.display(), With({tmp / "rec"}));
  ASSERT_TRUE(run.WaitForText("press ENTER"));
  run.Type("pause");  // nothing to pause yet
  ASSERT_TRUE(run.WaitForText("Invalid command \"pause\" (for the current state)\nAllowed commands: \n"
                              "\t* \"quit\" (exit the application)\n\t* \"rec\" (start recording)\n"));
  // What an empty line does depends on the state: here it starts the recording, further down it
  // stops the running one, and while paused it is refused.
  run.Type("");
  ASSERT_TRUE(run.WaitForText("recording.\n"));
  run.Type("quit");
  ASSERT_TRUE(run.WaitForText("Invalid command \"quit\" (for the current state)\nAllowed commands: \n"
                              "\t* \"pause\" (pause recording)\n\t* \"stop\" (stop recording)\n"));
  run.Type("pause");
  ASSERT_TRUE(run.WaitForText("recording paused."));
  run.Type("");  // an empty line does not stop a paused recording
  ASSERT_TRUE(run.WaitForText("Invalid command \"\" (for the current state)\nAllowed commands: \n"
                              "\t* \"resume\" (resume recording)\n\t* \"stop\" (stop recording)\n"));
  run.Type("resume");
  ASSERT_TRUE(run.WaitForText("recording resumed."));
  run.Type("");
  ASSERT_TRUE(run.WaitForText("To exit the program, please press the QUIT-Button"));
  EXPECT_EQ(run.WaitExit(300), -1) << "without --auto-quit it waits for the quit";
  run.Type("quit");
  EXPECT_EQ(run.WaitExit(), 0) << run.All();
  EXPECT_TRUE(WaitForFinishedRecording(tmp / "rec"));
}

TEST(CapRecTty, RenamedStopWordReplacesTheOldOne) {
  krel_test::Xvfb x("320x240x24");
  krel_test::TempDir tmp;
  // No start word is needed with --autostart, and --auto-quit lets the program end after the
  // renamed stop word without a typed quit.
  RunningCapRec run(x.display(), With({"--tty-command-stop-rec", "end", "--autostart", "--auto-quit", tmp / "rec"}));
  ASSERT_TRUE(run.WaitForText("recording.\n"));
  run.Type("stop");
  ASSERT_TRUE(run.WaitForText("Invalid command \"stop\""));
  ASSERT_TRUE(run.WaitForText("\t* \"end\" (stop recording)\n"));
  run.Type("end");
  EXPECT_EQ(run.WaitExit(), 0) << run.All();
}

TEST(CapRecTty, AutoQuitWaitsForSoundThenRunsTheCommandWithTheDirectoryInItsEnvironment) {
  krel_test::Xvfb x("320x240x24");
  krel_test::TempDir tmp;
  // Shell syntax in the directory name must stay a name.
  const std::string dir = tmp / "rec;touch injected";
  const std::string seen = tmp / "seen";
  // The double quotes keep the space in the directory name from splitting it, and printf %s adds
  // no newline, so the file can be compared with the name byte for byte.
  RunningCapRec run(x.display(), With({"--autostart", "--auto-quit", "--execute-on-finished-rec",
                                       "printf %s \"$KREL_FILENAME\" > '" + seen + "'", dir}));
  ASSERT_TRUE(run.WaitForText("recording.\n"));
  run.Type("");
  ASSERT_TRUE(run.WaitForText("video recording finished."));
  // The clock starts only once the message has been seen, a little after the program's own 2 s
  // wait began; hence the bound of 1900 ms.
  auto waitStart = std::chrono::steady_clock::now();
  EXPECT_EQ(run.WaitExit(), 0) << run.All();
  // Without sound no end is ever reported: the full wait.
  EXPECT_GE(std::chrono::steady_clock::now() - waitStart, std::chrono::milliseconds(1900));
  EXPECT_NE(run.Out().find("Autoquit enabled --> quitting."), std::string::npos);
  // Polled, because the command's output may appear only after the recorder has exited.
  ASSERT_TRUE(krel_test::WaitFor([&] { return krel_test::ReadFile(seen) == dir; }, krel_test::kChildWait))
      << krel_test::ReadFile(seen);
  EXPECT_FALSE(std::ifstream(tmp / "injected").good());
}

TEST(CapRecTty, EndOfInputStopsReadingAndTheInputFlagsComeBack) {
  krel_test::Xvfb x("320x240x24");
  krel_test::TempDir tmp;
  {
    RunningCapRec run(x.display(), With({tmp / "waiting"}));
    ASSERT_TRUE(run.WaitForText("press ENTER"));
    run.CloseInput();
    // Gives the recorder time to notice the end of input before the first CPU reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The readings are 1.5 s apart, so the limit of 0.75 s is half of one core; a loop that never
    // sleeps would use close to 1.5 s.
    double before = krel_test::CpuSeconds(run.pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // A reader left registered at end of input makes every select return at once.
    EXPECT_LT(krel_test::CpuSeconds(run.pid()) - before, 0.75);
  }
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // Status flags belong to the open file description, which the recorder's standard input shares
  // with p[0]. The test can therefore read them here, as long as p[0] stays open until the last
  // check.
  RunningCapRec run(x.display(), With({"--autostart", "--auto-quit", tmp / "rec"}), {}, p[0]);
  ASSERT_TRUE(run.WaitForText("recording.\n"));
  EXPECT_TRUE(fcntl(p[0], F_GETFL) & O_NONBLOCK) << "the recorder reads its terminal without blocking";
  // A lone newline is the empty line that stops the recording. The write end stays open, so the
  // stop comes from this line and not from an end of input.
  ASSERT_EQ(write(p[1], "\n", 1), 1);
  EXPECT_EQ(run.WaitExit(), 0) << run.All();
  EXPECT_FALSE(fcntl(p[0], F_GETFL) & O_NONBLOCK) << "standard input's flags are restored at exit";
  close(p[0]);
  close(p[1]);
}

}  // namespace

namespace {

// The terminal kscaprec reads its words from: a pseudo-terminal, as a user's shell has.
class Pty {
 public:
  // The slave can be opened only after grantpt and unlockpt. O_NOCTTY keeps the pair from becoming
  // the test's controlling terminal, and O_CLOEXEC keeps these descriptors out of programs it
  // starts.
  Pty() {
    fMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fMaster < 0 || grantpt(fMaster) != 0 || unlockpt(fMaster) != 0) throw std::runtime_error("no pty");
    fSlave = open(ptsname(fMaster), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fSlave < 0) throw std::runtime_error("no pty slave");
  }
  ~Pty() {
    close(fSlave);
    close(fMaster);
  }
  int slave() const { return fSlave; }
  // Bytes written to the master arrive at the slave as keyboard input; the newline completes the
  // line, as ENTER would.
  void Type(const std::string& line) {
    std::string l = line + "\n";
    (void)!write(fMaster, l.data(), l.size());
  }

 private:
  int fMaster = -1, fSlave = -1;
};

TEST(CapRecTty, TheHintsNameTheWordsAndAQuitRightAfterStopEndsTheProgram) {
  krel_test::Xvfb x("320x240x24");
  krel_test::TempDir tmp;
  // Declared before the recorder, so it is destroyed after it and the terminal outlives its
  // reader.
  Pty tty;
  RunningCapRec run(x.display(), With({"--autostart", tmp / "rec"}), {}, tty.slave());
  ASSERT_TRUE(run.WaitForText("recording.\n")) << run.All();
  const std::string words = "Words for the tty (each followed by ENTER):\n";
  // Searched without waiting: this list belongs to the state before the recording, whose start has
  // already been seen.
  EXPECT_NE(run.Out().find(words + "\t* \"quit\" (exit the application)\n\t* \"rec\" (start recording)\n"),
            std::string::npos)
      << run.Out();
  EXPECT_TRUE(run.WaitForText(words + "\t* \"pause\" (pause recording)\n\t* \"stop\" (stop recording)\n", 1, 5000))
      << run.Out();
  tty.Type("pause");
  ASSERT_TRUE(run.WaitForText("recording paused."));
  EXPECT_TRUE(run.WaitForText(words + "\t* \"resume\" (resume recording)\n\t* \"stop\" (stop recording)\n", 1, 5000))
      << run.Out();
  tty.Type("resume");
  ASSERT_TRUE(run.WaitForText("recording resumed."));
  tty.Type("stop");
  // Without sound the program waits 2 s for a sound end that never comes: the quit
  // comes within them.
  ASSERT_TRUE(run.WaitForText("video recording finished."));
  tty.Type("quit");
  // Without --auto-quit, a clean exit shows that the typed quit was taken.
  EXPECT_EQ(run.WaitExit(20000), 0) << "the quit typed right after stop was lost\n" << run.All();
  EXPECT_TRUE(WaitForFinishedRecording(tmp / "rec"));
}

}  // namespace
