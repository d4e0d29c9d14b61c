// Keymap changes in bursts on the real display (an input method, xdotool typing
// characters the layout lacks): the recording proxy keeps serving its clients, ends on
// SIGTERM, and its recording is whole.
#include <gtest/gtest.h>

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "RecordingFixture.h"
#include "support/XorgServer.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

using namespace krel_test;

namespace {

// A function run in a child process of its own, killed by its pid when it goes out of
// scope. ready: the child writes a byte to it once it is under way.
class Forked {
 public:
  template <typename F>
  explicit Forked(F body) {
    int fds[2];
    if (pipe(fds) != 0) return;
    fPid = fork();
    if (fPid == 0) {
      close(fds[0]);
      _exit(body(fds[1]));
    }
    close(fds[1]);
    fReady = fds[0];
  }
  ~Forked() {
    if (fPid > 0) {
      kill(fPid, SIGKILL);
      waitpid(fPid, nullptr, 0);
    }
    if (fReady >= 0) close(fReady);
  }
  // Waits up to ms for the child to end; true with its exit status in *status.
  bool Ended(int ms, int* status) {
    return fPid > 0 && WaitFor([&] {
      if (waitpid(fPid, status, WNOHANG) != fPid) return false;
      fPid = -1;
      return true;
    }, ms, 10);
  }
  // Waits up to ms for the child's sign that it is under way.
  bool Ready(int ms) {
    return WaitFor([&] {
      struct pollfd p = {fReady, POLLIN, 0};
      char c;
      return poll(&p, 1, 0) == 1 && read(fReady, &c, 1) == 1;
    }, ms, 5);
  }

 private:
  pid_t fPid = -1;
  int fReady = -1;
};

void SleepUntil(const timespec& at) { clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr); }

// Changes a spare key of the display rate times a second for seconds, as a client of
// the real server; signals ready after each second's changes.
int Flood(const std::string& display, int rate, int seconds, int ready) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return 1;
  const KeyCode spare = SpareKeycode(d);
  if (!spare) return 2;
  timespec at;
  clock_gettime(CLOCK_MONOTONIC, &at);
  const int per_slot = rate / 100;  // 10 ms slots
  for (int n = 0; n < rate * seconds; ++n) {
    KeySym sym = n % 2 ? XK_EuroSign : XK_udiaeresis;
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(d, spare, 2, syms, 1);
    if (n % per_slot == per_slot - 1) {
      XSync(d, False);
      at.tv_nsec += 10000000;
      if (at.tv_nsec >= 1000000000) at.tv_nsec -= 1000000000, ++at.tv_sec;
      SleepUntil(at);
    }
    if (n % rate == rate - 1) (void)!write(ready, "r", 1);
  }
  XCloseDisplay(d);
  return 0;
}

// A client of the proxy that follows keymap changes as Qt does: it hears of changes to
// every part of the map by XKB and reads the whole keymap again at each.
void ReadKeymap(Display* d) {
  XkbDescPtr xkb = XkbGetMap(d, XkbAllClientInfoMask | XkbAllServerInfoMask, XkbUseCoreKbd);
  if (!xkb) return;
  XkbGetNames(d, XkbAllNamesMask, xkb);
  XkbGetIndicatorMap(d, XkbAllIndicatorsMask, xkb);
  XkbGetCompatMap(d, XkbAllCompatMask, xkb);
  XkbGetControls(d, XkbAllControlsMask, xkb);
  XkbStateRec state;
  XkbGetState(d, XkbUseCoreKbd, &state);
  XkbFreeKeyboard(xkb, 0, True);
}

int Follower(const std::string& display, int ready) {
  Display* d = XkbOpenDisplay(const_cast<char*>(display.c_str()), nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!d) return 1;
  XkbSelectEventDetails(d, XkbUseCoreKbd, XkbMapNotify, XkbAllMapComponentsMask, XkbAllMapComponentsMask);
  XkbSelectEventDetails(d, XkbUseCoreKbd, XkbNewKeyboardNotify, XkbAllNewKeyboardEventsMask,
                        XkbAllNewKeyboardEventsMask);
  ReadKeymap(d);
  (void)!write(ready, "r", 1);
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);  // the proxy's end ends this process (Xlib's I/O error)
    ReadKeymap(d);
  }
}

// A proxy recording from its start on an X.Org server with a desktop's input devices,
// whose every keymap change comes as a notice per keyboard device.
struct RecordingOn {
  RecordingOn(const TempDir& tmp, const std::string& dir) : real(XorgDevices::kDesktop) {
    WriteFile(tmp / "resources", std::string(kNoSound));
    Run({"xrdb", "-display", real.display(), "-merge", tmp / "resources"});
    std::string wait_dir = tmp / "debug-wait";
    mkdir(wait_dir.c_str(), 0700);
    proxy = std::make_unique<Proxy>(std::vector<std::string>{"-display", real.display(), "-autostart", dir},
                                    tmp / "proxy-err", std::vector<std::string>{"KREL_DEBUG_WAIT_DIR=" + wait_dir});
  }
  const std::string& display() const { return proxy->display(); }
  int Terminate(int ms) {
    kill(proxy->pid(), SIGTERM);
    return proxy->Wait(ms);
  }
  XorgDummy real;
  std::unique_ptr<Proxy> proxy;
};

struct FloodCase {
  const char* name;
  int rate;       // changes a second on the real display
  int followers;  // clients of the proxy that follow each change
  int answerMs;   // a fresh client's round trip takes at most this long
  int busyLoops;  // beside the proxy, its real server and the flood, all on one processor
};

// Keeps this process and what it starts on one of its processors, beside loops that
// take that processor whenever they get it, as long as it lives: a busy machine, on a
// processor of its own. Nothing when loops is 0.
class BusyProcessor {
 public:
  explicit BusyProcessor(int loops) {
    if (loops == 0 || sched_getaffinity(0, sizeof fOld, &fOld) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &fOld)) {
        CPU_SET(cpu, &one);
        break;
      }
    if (sched_setaffinity(0, sizeof one, &one) != 0) return;
    fPinned = true;
    for (int i = 0; i < loops; ++i)
      fLoops.push_back(std::make_unique<Forked>([](int ready) {
        (void)!write(ready, "r", 1);
        for (;;) __asm__ __volatile__("");
        return 0;
      }));
  }
  ~BusyProcessor() {
    fLoops.clear();
    if (fPinned) sched_setaffinity(0, sizeof fOld, &fOld);
  }

 private:
  cpu_set_t fOld;
  bool fPinned = false;
  std::vector<std::unique_ptr<Forked>> fLoops;
};

// The CPU time (clock ticks) of a process and all its descendants, and whether one of
// them is runnable: waiting for a processor is not being stuck.
std::pair<unsigned long long, bool> TreeProgress(pid_t root) {
  unsigned long long ticks = 0;
  bool runnable = false;
  std::vector<pid_t> todo = {root};
  while (!todo.empty()) {
    pid_t pid = todo.back();
    todo.pop_back();
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    char state = 0;
    unsigned long long utime = 0, stime = 0;
    if (close != std::string::npos &&
        sscanf(stat.c_str() + close + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &state, &utime,
               &stime) == 3) {
      ticks += utime + stime;
      runnable |= state == 'R';
    }
    for (pid_t child : ChildrenOf(pid)) todo.push_back(child);
  }
  return {ticks, runnable};
}

// SIGTERM, then the proxy's exit status once it has ended; -1 when it and its children
// got nowhere for quietMs (none ran nor wanted to run), or it ran longer than capMs.
// However busy the machine, a proxy that finishes its recording gets there, and one
// that hangs is found without waiting out a bound made for a quiet machine.
int TerminateAndWait(Proxy& proxy, int quietMs, int capMs, std::string* why) {
  kill(proxy.pid(), SIGTERM);
  auto last = TreeProgress(proxy.pid());
  const auto start = std::chrono::steady_clock::now();
  auto progressed = start;
  for (;;) {
    const int status = proxy.Wait(200);
    if (status != -1) return status;
    const auto now = std::chrono::steady_clock::now();
    const auto progress = TreeProgress(proxy.pid());
    if (progress.first != last.first || progress.second) progressed = now;
    last = progress;
    if (now - progressed > std::chrono::milliseconds(quietMs)) {
      *why = "got nowhere for " + std::to_string(quietMs) + " ms";
      return -1;
    }
    if (now - start > std::chrono::milliseconds(capMs)) {
      *why = "still ran after " + std::to_string(capMs) + " ms";
      return -1;
    }
  }
}

// The keysym a fresh client of display gets at keycode (NoSymbol when none).
KeySym KeysymAt(const std::string& display, KeyCode keycode) {
  XConn c(display);
  if (!c.dpy) return NoSymbol;
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(c.dpy, keycode, 1, &per);
  KeySym sym = syms && per > 0 ? syms[0] : NoSymbol;
  if (syms) XFree(syms);
  return sym;
}

// A sanitized proxy serves its clients several times slower.
constexpr int kSlower = krel_test::kSanitized ? 4 : 1;

TEST(KeymapFlood, TheProxyServesAndEndsDuringAKeymapFlood) {
  const FloodCase cases[] = {
      // On two loaded cores the proxy answered after 0.6 to 2.7 s, a sanitized one beside
      // a busy loop per core after 2.0 to 2.7 s; the fault this guards against answered
      // none within 20 s.
      {"2600 changes a second", 2600, 0, krel_test::kSanitized ? 10000 : 5000, 0},
      // Every change costs each follower's keymap copy a round trip to the real server,
      // one follower after the other: on two busy cores a fresh client waited up to 2.7 s
      // (a proxy that fell behind the changes answered none within 20 s).
      {"100 changes a second, ten followers", 100, 10, 5000 * kSlower, 0},
      // With the processor shared with busy programs each round trip to the real server
      // takes long: a proxy that went on with the changes (and with what a client's own
      // connection brought meanwhile) until none was queued answered the first fresh
      // client after 4 to 13 s; taking them a turn at a time, it answers within 0.3 s.
      {"2600 changes a second, busy processor", 2600, 0, 3000 * kSlower, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BusyProcessor busy(c.busyLoops);
    TempDir tmp;
    std::string dir = tmp / "rec";
    RecordingOn rec(tmp, dir);
    ASSERT_FALSE(rec.display().empty()) << rec.proxy->errors();
    std::vector<std::unique_ptr<Forked>> followers;
    for (int i = 0; i < c.followers; ++i) {
      followers.push_back(std::make_unique<Forked>([&](int ready) { return Follower(rec.display(), ready); }));
      ASSERT_TRUE(followers.back()->Ready(10000));
    }
    const std::string real = rec.real.display();
    const int seconds = 5;
    KeyCode spare;
    {
      XConn r(real);
      ASSERT_TRUE(r.dpy);
      spare = SpareKeycode(r.dpy);  // the flood's key too
      ASSERT_NE(spare, 0);
    }
    Forked flood([&](int ready) { return Flood(real, c.rate, seconds, ready); });
    // A fresh client each second of the flood.
    for (int probe = 0; probe < 3; ++probe) {
      ASSERT_TRUE(flood.Ready(10000));
      const auto asked = std::chrono::steady_clock::now();
      std::string stuck;
      const bool answered = AnswersWithin(rec.display(), c.answerMs, &stuck);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
      EXPECT_TRUE(answered) << "probe " << probe << " during the flood: " << ms.count() << " ms; " << stuck
                            << "\nthe proxy's messages:\n" << rec.proxy->errors();
    }
    // The bursts the proxy folded into one mapping each end with the keymap of the last
    // change: its clients get the flood's last keysym.
    int flood_status = -1;
    ASSERT_TRUE(flood.Ended(kChildWait * kSlower, &flood_status));
    ASSERT_TRUE(WIFEXITED(flood_status) && WEXITSTATUS(flood_status) == 0) << flood_status;
    const KeySym last = (c.rate * seconds - 1) % 2 ? XK_EuroSign : XK_udiaeresis;
    ASSERT_EQ(KeysymAt(real, spare), last);
    KeySym seen = NoSymbol;
    EXPECT_TRUE(WaitFor([&] { return (seen = KeysymAt(rec.display(), spare)) == last; }, kChildWait * kSlower))
        << "the proxy's clients get keysym " << seen << " at keycode " << int(spare) << ", the real server has " << last;
    // The proxy ends while another flood goes on.
    Forked again([&](int ready) { return Flood(real, c.rate, 60, ready); });
    ASSERT_TRUE(again.Ready(10000));
    std::string why;
    const int status = TerminateAndWait(*rec.proxy, 10000, 120000, &why);
    ASSERT_NE(status, -1) << "krel-proxy did not end after SIGTERM: it " << why << "\n" << rec.proxy->errors();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << rec.proxy->errors();
    std::vector<std::string> names = ListDir(dir);
    EXPECT_EQ(WithPrefix(names, "end.").size(), 1u) << ::testing::PrintToString(names);
    EXPECT_TRUE(WithPrefix(names, "_").empty()) << ::testing::PrintToString(names);
  }
}

// The resident memory of a process, in kB (0 when it cannot be read).
long ResidentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 6, "VmRSS:") == 0) return atol(line.c_str() + 6);
  return 0;
}

// A burst of keymap changes faster than the proxy takes them queues the real server's
// notices by the hundred thousand; once the proxy has caught up, their memory is the
// system's again (Xlib kept every queue entry for reuse until the display closed).
TEST(KeymapFlood, TheMemoryOfABurstGoesOnceTheProxyHasCaughtUp) {
  // The sanitizer holds freed memory back in its quarantine.
  if (krel_test::kSanitized) GTEST_SKIP() << "resident memory says nothing in a sanitized build";
  TempDir tmp;
  std::string dir = tmp / "rec";
  RecordingOn rec(tmp, dir);
  ASSERT_FALSE(rec.display().empty()) << rec.proxy->errors();
  ASSERT_TRUE(AnswersWithin(rec.display(), 10000));
  const long before = ResidentKb(rec.proxy->pid());
  ASSERT_GT(before, 0);
  const std::string real = rec.real.display();
  {
    // 50,000 changes as fast as the real server takes them.
    Forked flood([&](int ready) { return Flood(real, 50000, 1, ready); });
    ASSERT_TRUE(flood.Ready(30000));
  }
  long peak = 0, now = 0;
  const bool released = WaitFor(
      [&] {
        now = ResidentKb(rec.proxy->pid());
        peak = std::max(peak, now);
        return now < before + 32 * 1024;
      },
      60000, 200);
  EXPECT_TRUE(released) << "resident " << before / 1024 << " MB before the burst, " << peak / 1024 << " MB at most, "
                        << now / 1024 << " MB after a minute";
  EXPECT_TRUE(AnswersWithin(rec.display(), 10000));
  const int status = rec.Terminate(20000);
  ASSERT_NE(status, -1) << rec.proxy->errors();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << rec.proxy->errors();
}

}  // namespace
