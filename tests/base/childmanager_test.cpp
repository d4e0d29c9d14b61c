// Child manager with real children (fork and exec of /bin/sh): exit codes, signals,
// stopped children, callback order, the SIGCHLD handler that only marks, children that
// end before they are registered, timed waits and forked children.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/KvChildManager.h"
#include "support/TestSupport.h"

namespace {

std::atomic<int> gPreviousHandlerCalls{0};
void PreviousHandler(int) { ++gPreviousHandlerCalls; }

// A SIGCHLD handler of the program's own is in place before the manager starts; the
// manager must keep calling it.
class ChildManagerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    signal(SIGCHLD, PreviousHandler);
    KvError err = nullptr;
    KvChildManager_Init(&err);
    ASSERT_EQ(err, nullptr);
  }
  void TearDown() override { KvChildManager_Shutdown(); }
};
::testing::Environment* const gEnv = ::testing::AddGlobalTestEnvironment(new ChildManagerEnvironment);

// Starts /bin/sh -c script; stdin_fd (when >= 0) becomes the child's standard input.
pid_t Spawn(const std::string& script, int stdin_fd = -1) {
  pid_t pid = fork();
  if (pid == 0) {
    if (stdin_fd >= 0) dup2(stdin_fd, 0);
    KvChildManager_IndicateBeforeExec(nullptr);
    execl("/bin/sh", "sh", "-c", script.c_str(), (char*)nullptr);
    _exit(127);
  }
  return pid;
}

// Waits (without reaping) until the child has reached one of the given states.
void WaitForState(pid_t pid, int options) {
  siginfo_t info{};
  while (waitid(P_PID, pid, &info, options | WNOWAIT) != 0 && errno == EINTR) {
  }
}

bool Eventually(const std::function<bool()>& pred) { return krel_test::WaitFor(pred, 10000, 2); }

struct Tag {
  std::vector<std::string>* log;
  std::string name;
  int status = -1, code = -1, sig = -1, pid = -1;
};

void ExitProc(KvChildManager_ChildHandle child, KvChildManager_ChildExitedCallbackHandle cb, int pid,
              void* user, KvError*) {
  auto* t = static_cast<Tag*>(user);
  EXPECT_EQ(KvChildManager_Callback_GetChildHandle(cb), child);
  t->status = KvChildManager_GetChildStatus(child);
  t->code = KvChildManager_GetExitCode(child);
  t->sig = KvChildManager_GetTerminationSignal(child);
  t->pid = pid;
  t->log->push_back("exit:" + t->name);
}

void RemovedProc(KvChildManager_ChildExitedCallbackHandle cb, KvError*) {
  auto* t = static_cast<Tag*>(KvChildManager_Callback_GetUserData(cb));
  t->log->push_back("removed:" + t->name);
}

timediff Secs(int s) { return timediff{s, 0}; }
timediff Msecs(int ms) { return timediff{ms / 1000, (ms % 1000) * 1000}; }

class ChildManagerTest : public ::testing::Test {
 protected:
  KvChildManager_ChildHandle Register(pid_t pid) {
    KvChildManager_ChildHandle h = KvChildManager_GetChildHandle(pid, &err);
    EXPECT_NE(h, nullptr);
    return h;
  }
  void Watch(KvChildManager_ChildHandle h, Tag* t) {
    ASSERT_NE(KvChildManager_AddCallback(h, ExitProc, RemovedProc, t, &err), nullptr);
  }
  int WaitFor(KvChildManager_ChildHandle* h, timediff timeout) {
    return KvChildManager_WaitForChildprocessesToExit(h, 1, timeout, &err);
  }
  void TearDown() override { EXPECT_EQ(err, nullptr); }
  KvError err = nullptr;
  std::vector<std::string> log;
};

TEST_F(ChildManagerTest, ExitCodeAndCallbackOrder) {
  pid_t pid = Spawn("exit 27");
  KvChildManager_ChildHandle h = Register(pid);
  Tag a{&log, "a"}, b{&log, "b"}, c{&log, "c"};
  Watch(h, &a);
  Watch(h, &b);
  Watch(h, &c);
  ASSERT_EQ(WaitFor(&h, Secs(10)), 1);
  EXPECT_EQ(h, nullptr);  // the slot of an ended child is cleared
  EXPECT_EQ(log, (std::vector<std::string>{"exit:c", "exit:b", "exit:a", "removed:c", "removed:b",
                                           "removed:a"}));
  for (Tag* t : {&a, &b, &c}) {
    EXPECT_EQ(t->status, KvChildManager_Exited);
    EXPECT_EQ(t->code, 27);
    EXPECT_EQ(t->sig, -1);
    EXPECT_EQ(t->pid, pid);
  }
  KvChildManager_Stats stats;
  KvChildManager_GetStats(&stats);
  EXPECT_EQ(stats.child_count, 0);
  EXPECT_GT(gPreviousHandlerCalls.load(), 0);  // the earlier SIGCHLD handler still runs
}

TEST_F(ChildManagerTest, KilledChildIsReportedAsKilled) {
  pid_t pid = Spawn("exec sleep 30");
  KvChildManager_ChildHandle h = Register(pid);
  Tag t{&log, "t"};
  Watch(h, &t);
  KvChildManager_SendSignal(h, SIGKILL, &err);
  ASSERT_EQ(WaitFor(&h, Secs(10)), 1);
  EXPECT_EQ(t.status, KvChildManager_Killed);
  EXPECT_EQ(t.sig, SIGKILL);
  EXPECT_EQ(t.code, -1);
}

TEST_F(ChildManagerTest, StoppedChildIsNotReaped) {
  pid_t pid = Spawn("kill -STOP $$; exit 3");
  KvChildManager_ChildHandle h = Register(pid);
  Tag t{&log, "t"};
  Watch(h, &t);
  WaitForState(pid, WSTOPPED);
  EXPECT_EQ(KvChildManager_ForcePoll_OneChild(h), 0);
  KvChildManager_ForcePoll();
  KvChildManager_Poll();
  EXPECT_EQ(KvChildManager_GetChildStatus(h), KvChildManager_Running);
  EXPECT_TRUE(log.empty());
  kill(pid, SIGCONT);
  ASSERT_EQ(WaitFor(&h, Secs(10)), 1);
  EXPECT_EQ(t.code, 3);
}

// The handler marks the record and nothing more; the next poll of the main loop reaps.
TEST_F(ChildManagerTest, HandlerOnlyMarksAndThePollReaps) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);  // the child must not hold the write end itself
  pid_t pid = Spawn("read x; exit 9", p[0]);
  close(p[0]);
  KvChildManager_ChildHandle h = Register(pid);
  Tag t{&log, "t"};
  Watch(h, &t);
  KvChildManager_Poll();  // looks at the new record: still running, mark cleared
  ASSERT_EQ(h->signalled, 0);
  close(p[1]);  // the child's read ends, it exits
  WaitForState(pid, WEXITED);
  ASSERT_TRUE(Eventually([&] { return __atomic_load_n(&h->signalled, __ATOMIC_SEQ_CST) == 1; }));
  KvChildManager_Stats stats;
  KvChildManager_GetStats(&stats);
  EXPECT_EQ(stats.reap_pending, 1);
  EXPECT_EQ(KvChildManager_GetChildStatus(h), KvChildManager_Running);  // not reaped yet
  EXPECT_TRUE(log.empty());
  KvChildManager_Poll();
  EXPECT_EQ(log, (std::vector<std::string>{"exit:t", "removed:t"}));
  EXPECT_EQ(t.code, 9);
}

// Its SIGCHLD matched no record; registration alone must get it reaped by the next
// poll, and a timed wait must not report a time-out for it.
TEST_F(ChildManagerTest, ChildThatEndedBeforeRegistration) {
  KvChildManager_Stats before;
  KvChildManager_GetStats(&before);
  pid_t pid = Spawn("exit 4");
  WaitForState(pid, WEXITED);
  ASSERT_TRUE(Eventually([&] {
    KvChildManager_Stats s;
    KvChildManager_GetStats(&s);
    return s.signal_count > before.signal_count || s.full_polls > before.full_polls;
  }));
  KvChildManager_ChildHandle h = Register(pid);
  Tag t{&log, "t"};
  Watch(h, &t);
  KvChildManager_Poll();
  EXPECT_EQ(log, (std::vector<std::string>{"exit:t", "removed:t"}));
  EXPECT_EQ(t.code, 4);

  pid = Spawn("exit 6");
  WaitForState(pid, WEXITED);
  h = Register(pid);
  EXPECT_EQ(WaitFor(&h, Msecs(0)), 1);  // even with no time to wait
  EXPECT_EQ(h, nullptr);
}

TEST_F(ChildManagerTest, TimedWaitTimesOutAndKeepsTheHandle) {
  pid_t pid = Spawn("exec sleep 30");
  KvChildManager_ChildHandle h = Register(pid);
  KvChildManager_ChildHandle slot = h;
  EXPECT_EQ(WaitFor(&slot, Msecs(0)), 0);
  EXPECT_EQ(WaitFor(&slot, Msecs(60)), 0);
  EXPECT_EQ(slot, h);
  EXPECT_EQ(h->callbacks, nullptr);  // the wait's own callbacks are gone again
  KvChildManager_SendSignal(h, SIGKILL, &err);
  EXPECT_EQ(WaitFor(&slot, Secs(10)), 1);
  EXPECT_EQ(slot, nullptr);
}

TEST_F(ChildManagerTest, WaitOverSeveralChildrenAndNullSlots) {
  KvChildManager_ChildHandle slots[4] = {nullptr, Register(Spawn("exit 1")), nullptr,
                                         Register(Spawn("sleep 0.2; exit 2"))};
  EXPECT_EQ(KvChildManager_WaitForChildprocessesToExit(slots, 4, Secs(10), &err), 1);
  for (auto* s : slots) EXPECT_EQ(s, nullptr);
  KvChildManager_ChildHandle none[2] = {nullptr, nullptr};
  EXPECT_EQ(KvChildManager_WaitForChildprocessesToExit(none, 2, Secs(1), &err), 1);
}

TEST(ChildManagerWait, BacksOffUpToOneHundredMilliseconds) {
  std::vector<int> seq;
  int32_t ms = 0;
  for (int i = 0; i < 8; ++i) {
    seq.push_back(ms);
    ms = KvChildManager_NextWaitSleepMsecs(ms);
  }
  EXPECT_EQ(seq, (std::vector<int>{0, 2, 6, 14, 30, 62, 100, 100}));
}

TEST_F(ChildManagerTest, RemoveCallbackAndUserData) {
  pid_t pid = Spawn("exec sleep 30");
  KvChildManager_ChildHandle h = Register(pid);
  EXPECT_EQ(KvChildManager_GetChildHandle(pid, &err), h);  // the same record again
  EXPECT_EQ(KvChildManager_GetPid(h), pid);
  Tag a{&log, "a"}, b{&log, "b"};
  auto cb = KvChildManager_AddCallback(h, ExitProc, RemovedProc, &a, &err);
  Watch(h, &b);
  KvChildManager_Callback_SetUserData(cb, &a);
  EXPECT_EQ(KvChildManager_Callback_GetUserData(cb), &a);
  EXPECT_EQ(KvChildManager_Callback_GetUserData(nullptr), nullptr);
  EXPECT_EQ(KvChildManager_Callback_GetChildHandle(nullptr), nullptr);
  KvChildManager_RemoveCallback(nullptr, &err);
  KvChildManager_RemoveCallback(cb, &err);
  EXPECT_EQ(log, (std::vector<std::string>{"removed:a"}));
  KvChildManager_SendSignal(h, SIGKILL, &err);
  ASSERT_EQ(WaitFor(&h, Secs(10)), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"removed:a", "exit:b", "removed:b"}));
}

// An exit callback may use the manager again (the table lock is recursive). The new
// child may end at once, so the callback also watches it before anything can reap it.
TEST_F(ChildManagerTest, ExitProcMayRegisterAnotherChild) {
  Tag t{&log, "second"};
  pid_t first = Spawn("exit 0");
  KvChildManager_ChildHandle h = Register(first);
  KvChildManager_AddCallback(
      h,
      [](KvChildManager_ChildHandle, KvChildManager_ChildExitedCallbackHandle, int, void* u, KvError* e) {
        KvChildManager_ChildHandle next = KvChildManager_GetChildHandle(Spawn("exit 8"), e);
        KvChildManager_AddCallback(next, ExitProc, RemovedProc, u, e);
      },
      nullptr, &t, &err);
  ASSERT_EQ(WaitFor(&h, Secs(10)), 1);
  ASSERT_TRUE(Eventually([&] {
    KvChildManager_Poll();
    return log.size() == 2;
  }));
  EXPECT_EQ(t.code, 8);
}

TEST_F(ChildManagerTest, ManyChildrenAreAllReapedOnceByTheMainLoop) {
  const int kChildren = 60;
  std::vector<Tag> tags(kChildren);
  for (int i = 0; i < kChildren; ++i) {
    tags[i].log = &log;
    tags[i].name = std::to_string(i);
    Watch(Register(Spawn("exit " + std::to_string(i % 50))), &tags[i]);
  }
  ASSERT_TRUE(Eventually([&] {
    KvChildManager_Poll();
    return log.size() == 2u * kChildren;
  }));
  for (int i = 0; i < kChildren; ++i) EXPECT_EQ(tags[i].code, i % 50) << i;
  KvChildManager_Stats stats;
  KvChildManager_GetStats(&stats);
  EXPECT_EQ(stats.child_count, 0);
}

// In a forked child the records of the parent are dropped with their removed procs.
TEST_F(ChildManagerTest, ForkedChildDropsInheritedRecords) {
  pid_t sleeper = Spawn("exec sleep 30");
  KvChildManager_ChildHandle h = Register(sleeper);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  KvChildManager_AddCallback(
      h, nullptr, [](KvChildManager_ChildExitedCallbackHandle cb, KvError*) {
        int fd = int(reinterpret_cast<intptr_t>(KvChildManager_Callback_GetUserData(cb)));
        (void)!write(fd, "R", 1);
      },
      reinterpret_cast<void*>(intptr_t(p[1])), &err);
  pid_t forked = fork();
  if (forked == 0) {
    KvError e = nullptr;
    KvChildManager_IndicateForkAndBeingChild("probe", &e);
    KvChildManager_Stats s;
    KvChildManager_GetStats(&s);
    _exit(s.child_count == 0 && KvChildManager_CachedPid == getpid() ? 0 : 1);
  }
  close(p[1]);
  char c = 0;
  EXPECT_EQ(read(p[0], &c, 1), 1);
  EXPECT_EQ(c, 'R');
  close(p[0]);
  int status = 0;
  ASSERT_EQ(waitpid(forked, &status, 0), forked);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(KvChildManager_GetChildStatus(h), KvChildManager_Running);  // the parent's stays
  kill(sleeper, SIGKILL);
  ASSERT_EQ(WaitFor(&h, Secs(10)), 1);
}

TEST_F(ChildManagerTest, WaitForAllChildprocessesLeavesTheTableAlone) {
  KvChildManager_ChildHandle h = Register(Spawn("exit 2"));
  Spawn("exit 3");
  KvChildManager_WaitForAllChildprocessesToExit(&err);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(KvChildManager_GetChildStatus(h), KvChildManager_Running);
  EXPECT_EQ(KvChildManager_ForcePoll_OneChild(h), 1);  // ECHILD: no longer exists
}

}  // namespace

namespace {

// The poll rule adapts: a process that reaps many children per full poll switches to
// full polls; a poll that finds the flag still set after a full poll, with no new
// signal, is a marked-only poll.
TEST_F(ChildManagerTest, PollRuleAdaptsToTheReapRate) {
  std::vector<pid_t> pids;
  for (int i = 0; i < 20; ++i) {
    pids.push_back(Spawn("exit 0"));
    Register(pids.back());
  }
  for (pid_t pid : pids) WaitForState(pid, WEXITED);
  KvChildManager_Stats s0, s1, s2;
  KvChildManager_GetStats(&s0);
  KvChildManager_ForcePoll();  // one full poll reaps all 20
  KvChildManager_GetStats(&s1);
  EXPECT_EQ(s1.child_count, s0.child_count - 20);
  EXPECT_DOUBLE_EQ(s1.average_reaped, (15.0 * s0.average_reaped + 17.0 * 20) / 32.0);
  EXPECT_EQ(s1.signal_count, 0);
  EXPECT_EQ(s1.reap_pending, 1);  // left set by the full poll

  // An average above 10 makes every poll that follows a signal a full one.
  pid_t pid = Spawn("exit 5");
  KvChildManager_ChildHandle h = Register(pid);
  Tag t{&log, "t"};
  Watch(h, &t);
  WaitForState(pid, WEXITED);
  ASSERT_TRUE(Eventually([&] {
    KvChildManager_Stats s;
    KvChildManager_GetStats(&s);
    return s.signal_count > 0;
  }));
  KvChildManager_Poll();
  KvChildManager_GetStats(&s2);
  EXPECT_EQ(s2.full_polls, s1.full_polls + 1);
  EXPECT_EQ(s2.marked_polls, s1.marked_polls);
  EXPECT_EQ(t.code, 5);

  // No new signal: the next poll is marked-only and clears the flag.
  KvChildManager_Poll();
  KvChildManager_GetStats(&s1);
  EXPECT_EQ(s1.marked_polls, s2.marked_polls + 1);
  EXPECT_EQ(s1.reap_pending, 0);
}

}  // namespace

namespace {

// What a started /bin/sh script wrote to its standard output (a pipe), read to its end.
std::string ReadAll(int fd) {
  std::string got;
  char buf[512];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) got.append(buf, static_cast<size_t>(n));
  return got;
}

int OpenDescriptors() {
  int n = 0;
  for (int fd = 0; fd < 1024; ++fd) n += fcntl(fd, F_GETFD) >= 0;
  return n;
}

}  // namespace

// The descriptors handed over land in their slots even when they are themselves 0, 1
// or 2 in the other order, /dev/null fills the slots asked for, and the copies made on
// the way are not left open in the starter.
TEST_F(ChildManagerTest, SpawnHandsOverExactlyTheGivenDescriptors) {
  int saved[3];
  for (int i = 0; i < 3; ++i) saved[i] = fcntl(i, F_DUPFD_CLOEXEC, 10);
  int toChild[2], fromChild[2];
  ASSERT_EQ(pipe2(toChild, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(fromChild, O_CLOEXEC), 0);
  // The child's input comes in on this process's fd 1 and its output leaves on fd 0.
  dup3(toChild[0], 1, O_CLOEXEC);
  dup3(fromChild[1], 0, O_CLOEXEC);
  char* argv[] = {(char*)"sh", (char*)"-c",
                  (char*)"read line; echo \"got $line\"; cat <&2 | wc -c", nullptr};
  KvChildManager_Program program = {"/bin/sh", argv, {1, 0, KvChildManager_DevNull}, 0,
                                    KvChildManager_ReapedByCaller};
  int before = OpenDescriptors();
  pid_t pid = KvChildManager_Spawn(&program, nullptr, &err);
  int cause = errno;
  int after = OpenDescriptors();
  for (int i = 0; i < 3; ++i) dup2(saved[i], i), close(saved[i]);
  close(toChild[0]);
  close(fromChild[1]);
  ASSERT_GT(pid, 0) << strerror(cause);
  ASSERT_EQ(write(toChild[1], "hello\n", 6), 6);
  close(toChild[1]);
  std::string out = ReadAll(fromChild[0]);
  close(fromChild[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(out, "got hello\n0\n");
  EXPECT_EQ(after, before);
}

// A program that cannot be started fails in the starter, with its cause; a watched one
// is in the child table and reaped by the poll with its exit code.
TEST_F(ChildManagerTest, SpawnReportsAMissingProgramAndRegistersAWatchedOne) {
  char* missing[] = {(char*)"krel-no-such-program", nullptr};
  KvChildManager_Program none = {"krel-no-such-program", missing,
                                 {KvChildManager_DevNull, KvChildManager_DevNull, KvChildManager_DevNull}, 0,
                                 KvChildManager_Watched};
  KvChildManager_ChildHandle child = reinterpret_cast<KvChildManager_ChildHandle>(1);
  EXPECT_EQ(KvChildManager_Spawn(&none, &child, &err), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(child, nullptr);

  char* argv[] = {(char*)"sh", (char*)"-c", (char*)"exit 7", nullptr};
  KvChildManager_Program seven = {"sh", argv, {KvChildManager_DevNull, KvChildManager_DevNull, KvChildManager_Inherit},
                                  0, KvChildManager_Watched};
  pid_t pid = KvChildManager_Spawn(&seven, &child, &err);
  ASSERT_GT(pid, 0);
  ASSERT_NE(child, nullptr);
  Tag t{&log, "seven"};
  Watch(child, &t);
  ASSERT_TRUE(Eventually([&] {
    KvChildManager_Poll();
    return t.pid == pid;
  }));
  EXPECT_EQ(t.status, KvChildManager_Exited);
  EXPECT_EQ(t.code, 7);
}

// A program asked to lead a group of its own does so as soon as it is started (the
// starter may signal the group at once); otherwise it stays in the starter's group.
TEST_F(ChildManagerTest, SpawnPutsTheProgramInTheGroupAskedFor) {
  for (int own : {1, 0}) {
    SCOPED_TRACE(own ? "own group" : "starter's group");
    int hold[2];
    ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
    // It runs until its input ends, so its group is read while it lives.
    char* argv[] = {(char*)"sh", (char*)"-c", (char*)"read line", nullptr};
    KvChildManager_Program program = {"/bin/sh", argv, {hold[0], KvChildManager_DevNull, KvChildManager_Inherit},
                                      0, KvChildManager_ReapedByCaller, own};
    pid_t pid = KvChildManager_Spawn(&program, nullptr, &err);
    close(hold[0]);
    ASSERT_GT(pid, 0) << strerror(errno);
    const pid_t group = getpgid(pid);
    close(hold[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(group, own ? pid : getpgrp());
  }
}
