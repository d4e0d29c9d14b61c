// A display whose server accepts connections but never answers (a stopped Xvfb): the
// bounded open gives up with a message naming the display, and every program that opens
// one this way ends by itself after the bound, or at once on SIGTERM while it waits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/KvDisplayOpen.h"
#include "support/TestSupport.h"

// A test leaves the opening thread behind on a stopped server; it has used Xlib's locks
// and libXau's file-name buffer, which both libraries free at exit. Nothing orders the
// two, and in a program that ends after a display gave up nothing needs to.
extern "C" const char* __tsan_default_suppressions() { return "race:libXau.so\nrace:libX11.so\n"; }

namespace {

// An Xvfb that never answers (SIGSTOP). It is killed while still stopped: a thread that
// still waits on it then loses its connection within the set-up, which ends XOpenDisplay
// quietly. Let go on, the server would answer, and its end under the further requests of
// XOpenDisplay would be an I/O error, which ends the test program.
struct StoppedXvfb {
  krel_test::Xvfb x{"320x240x24"};
  StoppedXvfb() { kill(x.pid(), SIGSTOP); }
  ~StoppedXvfb() { kill(x.pid(), SIGKILL); }
  const std::string& display() const { return x.display(); }
};

// A program with its standard output and error in one file, standard input on
// /dev/null, and a pipe on descriptor 3 that nobody reads (the proxy's -displayfd).
class Program {
 public:
  Program(const std::vector<std::string>& argv, const std::string& display, const std::string& out)
      : fOut(out) {
    int p[2];
    if (pipe(p) != 0) throw std::runtime_error("pipe");
    fPid = fork();
    if (fPid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int devnull = open("/dev/null", O_RDONLY);
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(devnull, 0);
      dup2(o, 1);
      dup2(o, 2);
      dup2(p[1], 3);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      setenv("DISPLAY", display.c_str(), 1);
      std::vector<char*> a;
      for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      execv(a[0], a.data());
      _exit(127);
    }
    close(p[1]);
    fUnread = p[0];
  }
  ~Program() {
    if (fPid > 0) {
      kill(fPid, SIGKILL);
      waitpid(fPid, nullptr, 0);
    }
    close(fUnread);
  }
  std::string Output() const { return krel_test::ReadFile(fOut); }
  pid_t pid() const { return fPid; }
  // The waitpid status once it ended within ms, else -1.
  int WaitExit(int ms) {
    int status = -1;
    if (!krel_test::WaitFor([&] { return waitpid(fPid, &status, WNOHANG) == fPid; }, ms, 20)) return -1;
    fPid = -1;
    return status;
  }

 private:
  pid_t fPid = -1;
  int fUnread = -1;
  std::string fOut;
};

std::string Bin(const std::string& name) { return std::string(getenv("KREL_DIR")) + "/bin/" + name; }

TEST(DisplayOpen, ADisplayThatDoesNotAnswerIsGivenUpAfterTheBound) {
  StoppedXvfb stopped;
  testing::internal::CaptureStderr();
  auto start = std::chrono::steady_clock::now();
  Display* d = KvUtils_OpenDisplayWithin("displayopen_test", stopped.display().c_str(), 3, nullptr);
  auto waited = std::chrono::steady_clock::now() - start;
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(d, nullptr);
  EXPECT_GE(waited, std::chrono::milliseconds(2900));
  EXPECT_LT(waited, std::chrono::seconds(30));
  EXPECT_NE(said.find("displayopen_test: the display \"" + stopped.display() + "\" does not answer yet"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("displayopen_test: the display \"" + stopped.display() + "\" does not answer; gave up"),
            std::string::npos)
      << said;
}

int gStopAsked;
int StopAsked(void) { return gStopAsked; }

TEST(DisplayOpen, AStopEndsTheWaitAndAnAnsweringDisplayOpens) {
  {
    StoppedXvfb stopped;
    gStopAsked = 1;
    testing::internal::CaptureStderr();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(KvUtils_OpenDisplayWithin("t", stopped.display().c_str(), 60, StopAsked), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("t: stopped while waiting for the display \"" + stopped.display() + "\""), std::string::npos)
        << said;
  }
  krel_test::Xvfb x("320x240x24");
  gStopAsked = 0;
  Display* d = KvUtils_OpenDisplayWithin("t", x.display().c_str(), 60, StopAsked);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ScreenCount(d), 1);
  XCloseDisplay(d);
  testing::internal::CaptureStderr();
  EXPECT_EQ(KvUtils_OpenDisplayWithin("t", ":4711", 60, nullptr), nullptr) << "no server there";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "its caller says why";
}

// Each program on a display that does not answer: once ended by SIGTERM while it waits,
// once left alone until it gives up by itself.
TEST(DisplayOpen, ProgramsOnADisplayThatDoesNotAnswerEndOnSigtermAndByThemselves) {
  krel_test::TempDir tmp;
  StoppedXvfb stopped;
  const std::string& X = stopped.display();
  struct Case {
    const char* name;
    std::vector<std::string> argv;
  };
  const std::vector<Case> cases = {
      {"krel-proxy", {Bin("krel-proxy"), "-display", X, "-displayfd", "3", "-nolisten", "tcp"}},
      {"kscaprec", {Bin("kscaprec"), "--no-sound", tmp / "rec"}},
      {"krel-printconfig", {Bin("krel-printconfig"), "-display", X}},
  };
  struct Runs {
    const Case* c;
    std::unique_ptr<Program> byTerm, bySelf;
  };
  std::vector<Runs> runs;
  for (const Case& c : cases) {
    // The sanitizer build makes only some of the programs.
    if (access(c.argv[0].c_str(), X_OK) != 0) continue;
    runs.push_back({&c, std::make_unique<Program>(c.argv, X, tmp / (std::string(c.name) + ".term")),
                    std::make_unique<Program>(c.argv, X, tmp / (std::string(c.name) + ".self"))});
  }
  if (runs.empty()) GTEST_SKIP() << "this build makes none of the programs";
  for (Runs& r : runs) {
    SCOPED_TRACE(r.c->name);
    Program& p = *r.byTerm;
    ASSERT_TRUE(krel_test::WaitFor([&] { return p.Output().find("does not answer yet") != std::string::npos; }, 20000))
        << p.Output();
    EXPECT_NE(p.Output().find("\"" + X + "\""), std::string::npos) << p.Output();
    kill(p.pid(), SIGTERM);
    EXPECT_NE(p.WaitExit(5000), -1) << "still waiting after SIGTERM\n" << p.Output();
  }
  for (Runs& r : runs) {
    SCOPED_TRACE(r.c->name);
    Program& p = *r.bySelf;
    int status = p.WaitExit(30000);
    ASSERT_NE(status, -1) << "still waiting\n" << p.Output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status << "\n" << p.Output();
    EXPECT_NE(p.Output().find(std::string(r.c->name) + ": the display \"" + X + "\" does not answer; gave up"),
              std::string::npos)
        << p.Output();
  }
}

}  // namespace
