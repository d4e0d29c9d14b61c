// The sound-player child program on its own: its command line, the 60-second wait for
// the state message (the clock sped up with libfaketime), and a state pipe that ends
// before the state came.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/SoundTestSupport.h"

namespace {

using krel_test::KrelDir;

std::string Player() { return KrelDir() + "/auxbin/KSSoundPlay"; }

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// A player child on a fresh pipe pair: the test holds the writing end of the state
// pipe and the reading end of the report pipe.
class PlayerChild {
 public:
  explicit PlayerChild(const std::vector<std::string>& env) {
    int state[2], report[2];
    if (pipe(state) != 0 || pipe(report) != 0) throw std::runtime_error("pipe");
    fStderr = fDir / "stderr.txt";
    const std::string prog = Player();
    fPid = fork();
    if (fPid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(state[1]);
      close(report[0]);
      int errFd = open(fStderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(errFd, 2);
      for (const auto& e : env) putenv(strdup(e.c_str()));
      std::string r = std::to_string(state[0]), w = std::to_string(report[1]);
      execl(prog.c_str(), prog.c_str(), "--pipe", r.c_str(), w.c_str(), (char*)nullptr);
      _exit(126);
    }
    close(state[0]);
    close(report[1]);
    fStateWrite = state[1];
    fReportRead = report[0];
  }
  ~PlayerChild() {
    if (fPid > 0) {
      kill(fPid, SIGKILL);
      int status;
      waitpid(fPid, &status, 0);
    }
    CloseState();
    close(fReportRead);
  }
  void CloseState() {
    if (fStateWrite >= 0) close(fStateWrite);
    fStateWrite = -1;
  }
  // Exit status within the time-out, -1 when it still runs.
  int WaitExit(double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
      int status;
      if (waitpid(fPid, &status, WNOHANG) == fPid) {
        fPid = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  std::string Stderr() const { return krel_test::ReadFile(fStderr); }

 private:
  krel_test::TempDir fDir;
  std::string fStderr;
  pid_t fPid = -1;
  int fStateWrite = -1, fReportRead = -1;
};

const char* const kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

TEST(SoundPlayChild, CommandLineFailuresEndWithStatusOneAndTheirMessage) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "no communication config received"},
      {{"--pipe", "3"}, "too few args for --pipe"},
      {{"--pipe", "-1", "-1"}, "illegal value for receivePipeFd"},
      {{"--pipe", "0", "-1"}, "illegal value for sendPipeFd"},
      {{"-pipe", "0", "1"}, "illegal commandline arg"},
      {{"--pipe", "0", "1", "--PIPE", "0", "1"}, "illegal commandline arg"},
      {{"--pipe", "999", "1"}, "could not open receivePipe"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {Player()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string out, err;
    int status = krel_test::Run(argv, &out, &err);
    std::string label = c.args.empty() ? "(none)" : c.args[0] + " ...";
    EXPECT_EQ(ExitCode(status), 1) << label;
    EXPECT_EQ(err, std::string("KSSoundPlay: ") + c.message + "\n") << label;
  }
}

TEST(SoundPlayChild, AStatePipeClosedBeforeTheStateEndsWithStatusEight) {
  PlayerChild child({});
  child.CloseState();
  EXPECT_EQ(ExitCode(child.WaitExit(20)), 8);
  EXPECT_EQ(child.Stderr(), "");
}

TEST(SoundPlayChild, NoStateWithinSixtySecondsEndsWithStatusOneUnlessTheLimitIsLifted) {
  // The child's clock runs twenty times faster: its 60 s pass in 3 s.
  if (access(kFaketime, R_OK) != 0) GTEST_SKIP() << "faketime is not installed";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's runtime must be the first library loaded";
#endif
  const std::vector<std::string> fast = {std::string("LD_PRELOAD=") + kFaketime, "FAKETIME=+0 x20"};
  {
    std::vector<std::string> env = fast;
    env.push_back("KSSOUNDPLAY_NOTIMEOUT=0");  // "0" keeps the limit
    PlayerChild child(env);
    EXPECT_EQ(ExitCode(child.WaitExit(25)), 1);
    EXPECT_EQ(child.Stderr(), "KSSoundPlay: Initial setup data not received. Timed out.\n");
  }
  {
    std::vector<std::string> env = fast;
    env.push_back("KSSOUNDPLAY_NOTIMEOUT=00");
    PlayerChild child(env);
    // 6 s here are two minutes for the child.
    EXPECT_EQ(child.WaitExit(6), -1) << child.Stderr();
  }
}

}  // namespace
