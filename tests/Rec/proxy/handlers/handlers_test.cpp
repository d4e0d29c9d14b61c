// The proxy's wait-loop handlers: timers and descriptor callbacks that add,
// remove and reschedule each other from inside their own callbacks. The
// harness runs under AddressSanitizer, so a callback that frees what the loop
// still walks over fails the test instead of passing by luck.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include "Rec/proxy/Handlers.h"
}
#include "support/TestSupport.h"
#include "tests/Rec/proxy/handlers/HandlerStubs.h"
#include "base/KSLog.h"

namespace {

// One callback per handler: what it does is a std::function, so each case
// writes its script inline.
struct Probe {
  std::string name;
  std::vector<std::string>* log;
  std::function<void()> action;
};

void TimerFired(void* data, xnestTimer*) {
  auto* p = static_cast<Probe*>(data);
  p->log->push_back(p->name);
  if (p->action) p->action();
}

void FdFired(int, void* data, xnestFdHandler*) {
  auto* p = static_cast<Probe*>(data);
  p->log->push_back(p->name);
  if (p->action) p->action();
}

const int64_t kPast = 1;  // an absolute due time long gone: due at once

xnestTimer* AddDue(Probe* p) {
  KvError err = nullptr;
  xnestTimer* t = xnestAddTimer(kPast, 0, TimerFired, p, &err);
  EXPECT_EQ(err, nullptr);
  return t;
}

// Runs the due timers one by one until none is due (at most max calls).
void RunDueTimers(int max = 20) {
  for (int i = 0; i < max; i++) KSDDXProcessHandlers(nullptr);
}

TEST(ProxyHandlers, TimersOfOneDueTimeRunInTheOrderAdded) {
  std::vector<std::string> log;
  std::vector<Probe> probes;
  for (const char* n : {"a", "b", "c", "d"}) probes.push_back({n, &log, nullptr});
  Probe early{"early", &log, nullptr};
  for (auto& p : probes) AddDue(&p);
  KvError err = nullptr;
  xnestAddTimer(0, 500000, TimerFired, &early, &err);  // earlier than the others
  RunDueTimers();
  EXPECT_EQ(log, (std::vector<std::string>{"early", "a", "b", "c", "d"}));
}

TEST(ProxyHandlers, OneDueTimerPerPass) {
  std::vector<std::string> log;
  Probe a{"a", &log, nullptr}, b{"b", &log, nullptr};
  AddDue(&a);
  AddDue(&b);
  int64_t next = -1;
  KSDDXProcessHandlers(&next);
  EXPECT_EQ(log, (std::vector<std::string>{"a"}));
  EXPECT_EQ(next, 0) << "the second timer is due already";
  KSDDXProcessHandlers(&next);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(next, 1000000) << "no timer left: the longest wait";
}

// Each case: timers "a", "b", "c" due at one time, in that order; the action
// of "a" changes the queue; the log tells who ran.
struct TimerCase {
  const char* what;
  std::function<void(xnestTimer** timers, Probe* probes)> actionOfA;
  std::vector<std::string> ran;
};

TEST(ProxyHandlers, TimerCallbacksChangingTheQueue) {
  const TimerCase cases[] = {
      {"removes the next timer", [](xnestTimer** t, Probe*) { xnestRemoveTimer(t[1]); },
       {"a", "c"}},
      {"removes the last timer", [](xnestTimer** t, Probe*) { xnestRemoveTimer(t[2]); },
       {"a", "b"}},
      {"removes itself", [](xnestTimer** t, Probe*) { xnestRemoveTimer(t[0]); },
       {"a", "b", "c"}},
      {"removes itself and every other",
       [](xnestTimer** t, Probe*) {
         xnestRemoveTimer(t[2]);
         xnestRemoveTimer(t[0]);
         xnestRemoveTimer(t[1]);
       },
       {"a"}},
      {"reschedules itself to the same time: after the others",
       [](xnestTimer** t, Probe* p) {
         p[0].action = nullptr;
         xnestRescheduleTimer(t[0], kPast, 0);
       },
       {"a", "b", "c", "a"}},
      {"reschedules itself and then removes itself",
       [](xnestTimer** t, Probe*) {
         xnestRescheduleTimer(t[0], kPast, 0);
         xnestRemoveTimer(t[0]);
       },
       {"a", "b", "c"}},
      {"reschedules the next timer behind the last",
       [](xnestTimer** t, Probe*) { xnestRescheduleTimer(t[1], kPast, 1); }, {"a", "c", "b"}},
      {"adds a timer of the same time: it runs last",
       [](xnestTimer**, Probe* p) { AddDue(&p[3]); }, {"a", "b", "c", "d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> log;
    Probe probes[4] = {{"a", &log, nullptr}, {"b", &log, nullptr}, {"c", &log, nullptr},
                       {"d", &log, nullptr}};
    xnestTimer* timers[3];
    for (int i = 0; i < 3; i++) timers[i] = AddDue(&probes[i]);
    probes[0].action = [&] { c.actionOfA(timers, probes); };
    RunDueTimers();
    EXPECT_EQ(log, c.ran);
  }
}

// A timer's callback removing a descriptor handler and a descriptor callback
// removing a timer: each side's loop survives the other's change.
TEST(ProxyHandlers, TimerAndDescriptorCallbacksRemoveEachOther) {
  std::vector<std::string> log;
  Probe fdProbe{"fd", &log, nullptr}, timerProbe{"timer", &log, nullptr};
  KvError err = nullptr;
  xnestFdHandler* h = xnestAddInput(5, FdFired, &fdProbe, &err);
  xnestTimer* t = xnestAddTimer(kPast, 0, TimerFired, &timerProbe, &err);
  ASSERT_EQ(err, nullptr);
  fdProbe.action = [&] { xnestRemoveTimer(t); };
  ASSERT_TRUE(HandlerStubs_Ready(5, HANDLER_STUBS_READ));
  xnestWakeupHandler(nullptr, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"fd"}));

  Probe later{"later", &log, nullptr};
  later.action = [&] { xnestRemoveInput(h); };
  xnestAddTimer(kPast, 0, TimerFired, &later, &err);
  RunDueTimers();
  EXPECT_EQ(HandlerStubs_NotifyMask(5), 0);
  EXPECT_EQ(HandlerStubs_Ready(5, HANDLER_STUBS_READ), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"fd", "later"}));
}

// Each case: read handlers "x", "y", "z" on one descriptor, all ready; the
// newest ("z") runs first and its action changes the handler lists through
// the Fds helper, which knows which handlers are still there.
struct Fds {
  static const int kFd = 7;
  std::vector<std::string> log;
  Probe probes[4] = {{"x", &log, nullptr}, {"y", &log, nullptr}, {"z", &log, nullptr},
                     {"w", &log, nullptr}};
  xnestFdHandler* handlers[3] = {};
  std::set<xnestFdHandler*> readers, writers;
  void RemoveReader(int i) {
    readers.erase(handlers[i]);
    xnestRemoveInput(handlers[i]);
  }
  void AddW(bool writer) {
    KvError err = nullptr;
    xnestFdHandler* h = writer ? xnestAddOutput(kFd, FdFired, &probes[3], &err)
                               : xnestAddInput(kFd, FdFired, &probes[3], &err);
    (writer ? writers : readers).insert(h);
  }
};

struct FdCase {
  const char* what;
  std::function<void(Fds&)> actionOfZ;
  std::vector<std::string> ran;
  int maskAfter;  // what the server is then asked to watch on the descriptor
};

TEST(ProxyHandlers, DescriptorCallbacksChangingTheLists) {
  const FdCase cases[] = {
      {"removes the next handler", [](Fds& f) { f.RemoveReader(1); }, {"z", "x"}, HANDLER_STUBS_READ},
      {"removes itself", [](Fds& f) { f.RemoveReader(2); }, {"z", "y", "x"}, HANDLER_STUBS_READ},
      {"removes all three",
       [](Fds& f) {
         f.RemoveReader(0);
         f.RemoveReader(2);
         f.RemoveReader(1);
       },
       {"z"}, 0},
      {"removes all and adds a writer on the same descriptor",
       [](Fds& f) {
         for (int i = 0; i < 3; i++) f.RemoveReader(i);
         f.AddW(true);
       },
       {"z"}, HANDLER_STUBS_WRITE},
      {"adds a reader: not ready in this pass", [](Fds& f) { f.AddW(false); }, {"z", "y", "x"},
       HANDLER_STUBS_READ},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fds f;
    for (int i = 0; i < 3; i++) {
      f.handlers[i] = xnestAddInput(Fds::kFd, FdFired, &f.probes[i], nullptr);
      f.readers.insert(f.handlers[i]);
    }
    f.probes[2].action = [&] { c.actionOfZ(f); };
    ASSERT_TRUE(HandlerStubs_Ready(Fds::kFd, HANDLER_STUBS_READ));
    xnestWakeupHandler(nullptr, 1);
    EXPECT_EQ(f.log, c.ran);
    EXPECT_EQ(HandlerStubs_NotifyMask(Fds::kFd), c.maskAfter);

    // A second wakeup: every handler left runs once, none that was removed.
    f.log.clear();
    f.probes[2].action = nullptr;
    HandlerStubs_Ready(Fds::kFd, HANDLER_STUBS_READ | HANDLER_STUBS_WRITE);
    xnestWakeupHandler(nullptr, 1);
    EXPECT_EQ(f.log.size(), f.readers.size() + f.writers.size());
    for (const auto& name : f.log)
      EXPECT_EQ(std::count(f.log.begin(), f.log.end(), name), 1) << name;

    for (xnestFdHandler* h : f.readers) xnestRemoveInput(h);
    for (xnestFdHandler* h : f.writers) xnestRemoveOutput(h);
    EXPECT_EQ(HandlerStubs_NotifyMask(Fds::kFd), 0);
  }
}

// The pass a waiting copy runs: descriptors that are ready and timers that are
// due are served inside it, and a caller that already has work skips the wait.
struct PassCase {
  const char* what;
  bool readable;  // a byte waits in the pipe
  bool writer;    // a write handler on the pipe's other end
  bool dueTimer;
  bool skipWait;
  std::vector<std::string> ran;
};

int gSkip;
int SkipWait() { return gSkip; }

TEST(ProxyHandlers, NestedPassServesDescriptorsAndTimers) {
  const PassCase cases[] = {
      {"readable descriptor", true, false, false, false, {"r"}},
      {"writable descriptor", false, true, false, false, {"w"}},
      {"due timer", false, false, true, false, {"t"}},
      {"nothing ready", false, false, false, false, {}},
      {"wait skipped: readiness not looked at", true, false, false, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> log;
    Probe r{"r", &log, nullptr}, w{"w", &log, nullptr}, t{"t", &log, nullptr};
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    if (c.readable) ASSERT_EQ(write(p[1], "x", 1), 1);
    xnestFdHandler* reader = xnestAddInput(p[0], FdFired, &r, nullptr);
    xnestFdHandler* writer = c.writer ? xnestAddOutput(p[1], FdFired, &w, nullptr) : nullptr;
    if (c.dueTimer) AddDue(&t);
    gSkip = c.skipWait;
    // The block handler holds any wait to 100 ms: a long time-out still ends.
    xnestRunHandlerPass(c.dueTimer || c.readable || c.writer ? 3600000000LL : 1000, SkipWait);
    EXPECT_EQ(log, c.ran);
    xnestRemoveInput(reader);
    if (writer) xnestRemoveOutput(writer);
    close(p[0]);
    close(p[1]);
    RunDueTimers();
  }
}

// A step of the first pass that fails cannot pass its record on: it leaves
// one line naming the step and the reason on standard error and in the
// proxy's log section, and nothing else. A child process, since the first
// pass runs once per process and the log reads its settings once.
TEST(ProxyHandlers, AFailedFirstPassStepIsReportedOnce) {
  krel_test::TempDir tmp;
  std::string errFile = tmp / "stderr", logDir = tmp / "log";
  pid_t pid = fork();
  if (pid == 0) {
    setenv("KREL_ENABLE_LOG", "1", 1);
    setenv("KREL_LOGDIR", logDir.c_str(), 1);
    int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 2) < 0) _exit(2);
    KvError err = nullptr;
    KSLogInit(&err);
    if (err) _exit(3);
    HandlerStubs_PopupStartFailsOn = "/no/popup/font";
    HandlerStubs_AskForPopup();
    int timeout = -1;
    xnestBlockHandler(nullptr, &timeout);
    xnestBlockHandler(nullptr, &timeout);  // the first pass does not come again
    fflush(stderr);
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string text = krel_test::ReadFile(errFile);
  const std::string head = "krel-proxy: FirstPass: KSErrorPopup_Start: ";
  EXPECT_EQ(text.rfind(head, 0), 0u) << text;
  EXPECT_NE(text.find("/no/popup/font"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  std::string log = krel_test::ReadFile(logDir + "/" + std::to_string(pid) +
                                        "/KSLog-KSProxy-errors.txt");
  EXPECT_NE(log.find(text.substr(std::string("krel-proxy: ").size())), std::string::npos)
      << log;
}

}  // namespace
