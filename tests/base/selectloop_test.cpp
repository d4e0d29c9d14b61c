// Select-loop handlers on real pipes and socketpairs: who is called, in which order, and
// handlers that deregister themselves or others (or register new ones) in a callback.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/KSSelectLoop.h"

namespace {

struct Calls {
  std::vector<std::string> log;
};

// What a registered handler gets as its user pointer. A Tag has to outlive its registration,
// because the callbacks use the pointer without any check.
struct Tag {
  Calls* calls;
  std::string name;
  std::function<void()> action;
};

// The call is logged before the action runs, so a handler that deregisters itself still appears in
// the log.
void InputProc(int fd, void* user, KSInputHandler*, KvError*) {
  auto* t = static_cast<Tag*>(user);
  t->calls->log.push_back("in:" + t->name);
  if (t->action) t->action();
}

void OutputProc(int fd, void* user, KSOutputHandler*, KvError*) {
  auto* t = static_cast<Tag*>(user);
  t->calls->log.push_back("out:" + t->name);
  if (t->action) t->action();
}

class SelectLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KSIOHandler_Init();
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sock), 0);
  }
  void TearDown() override {
    // The handler lists are shared by the whole process. Clearing them keeps the next test from
    // polling descriptors that are closed below and Tags that no longer exist.
    KSIOHandler_DeregisterAllInputHandlers();
    KSIOHandler_DeregisterAllOutputHandlers();
    for (int fd : {fds[0], fds[1], sock[0], sock[1]}) close(fd);
    EXPECT_EQ(err, nullptr);
  }
  KSInputHandler* In(int fd, Tag* t) { return KSIOHandler_RegisterInputHandler(fd, InputProc, t, &err); }
  KSOutputHandler* Out(int fd, Tag* t) { return KSIOHandler_RegisterOutputHandler(fd, OutputProc, t, &err); }
  void MakeReadable() { ASSERT_EQ(write(fds[1], "x", 1), 1); }
  // Splits milliseconds into seconds and microseconds: 1500 becomes {1, 500000}. The default of 0
  // looks once and does not wait.
  void Poll(int ms = 0) { KSIOHandler_Poll(timediff{ms / 1000, (ms % 1000) * 1000}, &err); }

  int fds[2];
  int sock[2];
  KvError err = nullptr;
  Calls calls;
};

TEST_F(SelectLoopTest, EmptyListsWaitForTheTimeout) {
  auto start = std::chrono::steady_clock::now();
  Poll(30);
  // Asks for 25 ms where 30 were requested, which leaves room for rounding in timers.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
}

TEST_F(SelectLoopTest, OnlyReadyDescriptorsAreCalledInputsFirstNewestFirst) {
  Tag a{&calls, "a"}, b{&calls, "b"}, w{&calls, "w"}, idle{&calls, "idle"};
  In(fds[0], &a);
  In(fds[0], &b);
  In(sock[0], &idle);  // nothing to read there
  Out(sock[0], &w);    // a fresh socket is writable
  Poll();
  EXPECT_EQ(calls.log, (std::vector<std::string>{"out:w"}));  // the pipe is not readable yet
  calls.log.clear();
  MakeReadable();
  Poll();
  // Of the two handlers on one descriptor, b comes first because it was registered last. "out:w"
  // follows although its descriptor was ready as well.
  EXPECT_EQ(calls.log, (std::vector<std::string>{"in:b", "in:a", "out:w"}));
}

TEST_F(SelectLoopTest, OutputHandlerOfAFullPipeIsNotCalled) {
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  char buf[4096] = {};
  // Fills the pipe until the non-blocking write fails, so that select does not report it as
  // writable.
  while (write(fds[1], buf, sizeof buf) > 0) {
  }
  Tag w{&calls, "w"};
  Out(fds[1], &w);
  Poll(10);
  EXPECT_TRUE(calls.log.empty());
  while (read(fds[0], buf, sizeof buf) > 0) {
  }
  Poll(10);
  EXPECT_EQ(calls.log, (std::vector<std::string>{"out:w"}));
}

// Every handler is registered on the same readable pipe, newest first: c, b, a.
TEST_F(SelectLoopTest, DeregistrationInsideCallbacks) {
  struct Case {
    const char* what;
    int actor;                             // which handler acts (0 a, 1 b, 2 c)
    std::vector<int> victims;              // whom it deregisters
    // The expected logs before and after the change took effect. "the next one" shows the rule: c
    // removes b while the walk stands at c, so b is already skipped in the first poll.
    std::vector<std::string> firstPoll, secondPoll;
  } cases[] = {
      {"itself", 2, {2}, {"in:c", "in:b", "in:a"}, {"in:b", "in:a"}},
      {"the next one", 2, {1}, {"in:c", "in:a"}, {"in:c", "in:a"}},
      {"itself and the next", 2, {2, 1}, {"in:c", "in:a"}, {"in:a"}},
      {"an earlier one", 0, {2}, {"in:c", "in:b", "in:a"}, {"in:b", "in:a"}},
      {"the last one", 1, {0}, {"in:c", "in:b"}, {"in:c", "in:b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Calls local;
    Tag tags[3] = {{&local, "a"}, {&local, "b"}, {&local, "c"}};
    KSInputHandler* h[3];
    for (int i = 0; i < 3; ++i) h[i] = In(fds[0], &tags[i]);
    bool done = false;
    tags[c.actor].action = [&] {
      // Handlers such as c in "the next one" are called again in the second poll. Without this
      // guard they would deregister handles that are already gone.
      if (done) return;
      done = true;
      for (int v : c.victims) KSIOHandler_DeregisterInputHandler(h[v]);
    };
    MakeReadable();
    Poll();
    EXPECT_EQ(local.log, c.firstPoll);
    local.log.clear();
    Poll();
    EXPECT_EQ(local.log, c.secondPoll);
    char ch;
    // Takes the one byte this case wrote; both polls needed it, as the callbacks do not read. The
    // next case starts with an empty pipe.
    ASSERT_EQ(read(fds[0], &ch, 1), 1);
    KSIOHandler_DeregisterAllInputHandlers();
  }
}

TEST_F(SelectLoopTest, DeregisterAllAndRegisterInsideACallback) {
  Tag a{&calls, "a"}, b{&calls, "b"}, w{&calls, "w"}, late{&calls, "late"};
  In(fds[0], &a);
  In(fds[0], &b);
  Out(sock[0], &w);
  b.action = [&] {
    KSIOHandler_DeregisterAllInputHandlers();
    KSIOHandler_DeregisterAllOutputHandlers();
    In(fds[0], &late);  // new handlers are not visited in the running walk
  };
  MakeReadable();
  Poll();
  EXPECT_EQ(calls.log, (std::vector<std::string>{"in:b"}));
  calls.log.clear();
  Poll();
  EXPECT_EQ(calls.log, (std::vector<std::string>{"in:late"}));
}

TEST_F(SelectLoopTest, DescriptorsOutsideTheSelectSetAreRefused) {
  Tag t{&calls, "t"};
  // An fd_set covers 0 to FD_SETSIZE - 1, so the middle value is the first one beyond it. Setting
  // a bit outside that range would touch memory next to the set.
  for (int fd : {-1, FD_SETSIZE, FD_SETSIZE + 5000}) {
    KvError e = nullptr;
    EXPECT_EQ(KSIOHandler_RegisterInputHandler(fd, InputProc, &t, &e), nullptr) << fd;
    EXPECT_NE(e, nullptr);
    KvError_Release(&e);
    EXPECT_EQ(KSIOHandler_RegisterOutputHandler(fd, OutputProc, &t, &e), nullptr) << fd;
    EXPECT_NE(e, nullptr);
    KvError_Release(&e);
  }
}

TEST_F(SelectLoopTest, ForkedChildDropsInheritedHandlers) {
  Tag a{&calls, "a"};
  In(fds[0], &a);
  // Written before the fork, so the pipe is readable in both processes. An empty log in the child
  // then means that its handlers are gone, not that there was no input.
  MakeReadable();
  pid_t pid = fork();
  if (pid == 0) {
    KSIOHandler_InitInForkedProcess(nullptr);
    KSIOHandler_Poll(timediff{0, 0}, nullptr);
    // The child checks its own copy of calls and reports through its exit status.
    _exit(calls.log.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Poll();
  EXPECT_EQ(calls.log, (std::vector<std::string>{"in:a"}));  // the parent's stay
}

}  // namespace
