#include "base/KvProcStat.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/TestSupport.h"

namespace {

// A child of this test under a name that holds what the line's parser must pass over
// (blanks and parentheses): it spins until it has used processor time, then waits.
TEST(ProcStat, ParentStateAndTimeOfARealProcess) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    prctl(PR_SET_NAME, ") R 1 (x) ", 0, 0, 0);
    while (clock() < CLOCKS_PER_SEC / 10) {
    }
    for (;;) pause();
  }
  struct Reap {
    pid_t pid;
    ~Reap() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reap{child};
  // Bounded: the child's name and its processor time show up as it runs.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int ppid = 0;
  char state = 0;
  uint64_t ticks = 0;
  while (std::chrono::steady_clock::now() < limit &&
         !(krel_test::ReadFile("/proc/" + std::to_string(child) + "/comm") == ") R 1 (x) \n" &&
           KvUtils_ReadProcStat(child, &ppid, &state, &ticks) && ticks > 0))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ppid, getpid());
  EXPECT_GT(ticks, 0u);
  // Stopped, it says so; the null out-parameters are left alone.
  ASSERT_EQ(kill(child, SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  state = 0;
  EXPECT_EQ(KvUtils_ReadProcStat(child, nullptr, &state, nullptr), 1);
  EXPECT_EQ(state, 'T');
}

TEST(ProcStat, AProcessThatIsGoneReadsAsNone) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  int ppid = -7;
  EXPECT_EQ(KvUtils_ReadProcStat(child, &ppid, nullptr, nullptr), 0);
  EXPECT_EQ(ppid, -7);
  EXPECT_EQ(KvUtils_ReadProcStat(-1, &ppid, nullptr, nullptr), 0);
}

}  // namespace
