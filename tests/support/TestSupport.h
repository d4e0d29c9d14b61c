// Shared test helpers: waiting for a condition (or a picture that holds still) with a
// bound, a temporary directory, a real Xvfb found by -displayfd, and running a command
// with its output captured. Header-only so every test program can use it without a
// library of its own.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace krel_test {

// How long a wait may take, in milliseconds, by what it waits for. Each leaves room for
// a busy machine; a caller whose wait is of none of these kinds gives its own.
// Sanitizer builds run the code under test several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
inline constexpr int kQuickWait = 5000;    // a server, the proxy or a thread doing a step
inline constexpr int kChildWait = 20000;   // a program the test started doing its part
inline constexpr int kGuiWait = 40000;     // a Motif or toolkit program starting and drawing
inline constexpr int kExportWait = 60000;  // an export, with its server and encoder

// Polls until ok() holds, every everyMs; the last answer decides. It gives up once it
// has slept ms in all, which on a busy machine comes later than ms from now, but no
// later than four times ms from now, for looks that are slow in themselves. Whoever
// waits says what for when the wait fails, hence the answer must be looked at.
[[nodiscard]] inline bool WaitFor(const std::function<bool()>& ok, int ms = kQuickWait, int everyMs = 50) {
  const auto cap = std::chrono::steady_clock::now() + 4 * std::chrono::milliseconds(ms);
  for (int slept = 0; slept < ms && std::chrono::steady_clock::now() < cap; slept += everyMs) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
  }
  return ok();
}

// A picture that has stopped changing: grab() polled every everyMs until two
// successive grabs agree. Empty when no two did within ms (or the grabs were empty).
// The pause between grabs is how long the picture must have held still.
[[nodiscard]] inline std::string SettledPicture(const std::function<std::string()>& grab, int ms, int everyMs) {
  std::string last, now;
  const bool settled = WaitFor(
      [&] {
        now = grab();
        const bool same = !now.empty() && now == last;
        last = now;
        return same;
      },
      ms, everyMs);
  return settled ? now : std::string();
}

// How a cached clock (microseconds since the epoch, refreshed by a thread of its own)
// moved while it was polled every millisecond for `steps` steps, or until ms had passed.
// On a busy machine the clock's thread misses turns and some steps come out longer, as
// does a step in which the poll missed a turn, and so does the lag behind the system
// clock; the shortest step of many and the least lag are still those of a quiet machine.
struct ClockSteps {
  int steps = 0;
  double shortestMs = 1e9;
  double leastLagMs = 1e9;  // negative: the clock was ahead of the system clock
};
inline ClockSteps WatchClockSteps(const std::function<int64_t()>& cached, int steps = 20, int ms = kQuickWait) {
  ClockSteps seen;
  int64_t last = cached();
  (void)WaitFor(
      [&] {
        const int64_t now = cached();
        const int64_t system = std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
        seen.leastLagMs = std::min(seen.leastLagMs, (system - now) / 1000.0);
        if (now != last) {
          seen.shortestMs = std::min(seen.shortestMs, (now - last) / 1000.0);
          last = now;
          ++seen.steps;
        }
        return seen.steps >= steps;
      },
      ms, 1);
  return seen;
}

// Sets (or, with a null value, unsets) an environment variable for the lifetime of the
// object, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : fName(name) {
    const char* old = getenv(name);
    fHad = old != nullptr;
    if (fHad) fOld = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv() {
    if (fHad)
      setenv(fName.c_str(), fOld.c_str(), 1);
    else
      unsetenv(fName.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string fName, fOld;
  bool fHad = false;
};

// A fresh directory under $TMPDIR, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kreltest.XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    fPath = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(fPath, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return fPath; }
  std::string operator/(const std::string& name) const { return fPath + "/" + name; }

 private:
  std::string fPath;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// The names in a directory but the hidden ones, sorted.
inline std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Sends a signal to a process and all its descendants, parents first, as a terminal
// (INT, QUIT, HUP) or a logout (TERM) reaches a whole process group.
inline void SignalTree(pid_t pid, int signal) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  kill(pid, signal);
  for (pid_t child; children >> child;) SignalTree(child, signal);
}

// Whether one of the process's threads has that name.
inline bool HasThreadNamed(pid_t pid, const std::string& name) {
  std::error_code ec;
  for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
    if (ReadFile((t.path() / "comm").string()) == name + "\n") return true;
  return false;
}

// CPU seconds a process has used, from /proc; 0 for one that is gone.
inline double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = s.rfind(')');
  if (close == std::string::npos || close + 2 > s.size()) return 0;
  std::istringstream fields(s.substr(close + 2));
  std::string f;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoul(f);
    if (i == 15) stime = std::stoul(f);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The children of a process (zombies too), oldest (lowest pid) first.
inline std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> kids;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = ReadFile(e.path().string() + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state;
    if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      kids.push_back(std::stoi(name));
  }
  std::sort(kids.begin(), kids.end());
  return kids;
}

// Runs argv (no shell) and returns its exit status as from waitpid; stdout and stderr
// are captured into *out / *err when given.
inline int Run(const std::vector<std::string>& argv, std::string* out = nullptr,
               std::string* err = nullptr, const std::vector<std::string>& env = {}) {
  int po[2], pe[2];
  if (pipe(po) != 0 || pipe(pe) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(po[1], 1);
    dup2(pe[1], 2);
    close(po[0]);
    close(pe[0]);
    for (const auto& e : env) putenv(strdup(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(po[1]);
  close(pe[1]);
  std::string o, e;
  pollfd fds[2] = {{po[0], POLLIN, 0}, {pe[0], POLLIN, 0}};
  int open = 2;
  char buf[4096];
  while (open > 0) {
    // A SIGCHLD from some other child of the test interrupts poll; that is no reason to
    // stop collecting this command's output.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? o : e).append(buf, n);
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (out) *out = o;
  if (err) *err = e;
  return status;
}

// Runs xdotool with args (its name not among them), as Run does. xdotool turns the text
// it types into keysyms through the locale's multibyte conversion, and refuses
// characters outside ASCII in the C locale a bare shell leaves: it gets a UTF-8 locale
// whatever the test was started with. Entries of env come after it and win.
inline int RunXdotool(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr,
                      const std::vector<std::string>& env = {}) {
  args.insert(args.begin(), "xdotool");
  std::vector<std::string> withLocale = {"LC_ALL=C.UTF-8"};
  withLocale.insert(withLocale.end(), env.begin(), env.end());
  return Run(args, out, err, withLocale);
}

// xdotool on a display; its exit status as from waitpid (0 on success).
inline int Xdotool(const std::string& display, const std::vector<std::string>& args, std::string* out = nullptr,
                   std::string* err = nullptr) {
  return RunXdotool(args, out, err, {"DISPLAY=" + display});
}

// A program started in the background on a display (none when empty) with extra
// "NAME=value" environment entries (stdio on /dev/null, or standard error into
// errFile when given), killed by its pid when the object goes; it dies with the
// test program too.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::vector<std::string>& argv, const std::string& display,
                    const std::vector<std::string>& env = {}, const std::string& errFile = "") {
    fPid = fork();
    if (fPid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int devnull = open("/dev/null", O_RDWR);
      int err = errFile.empty() ? devnull : open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(err < 0 ? devnull : err, 2);
      if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
      for (const auto& e : env) putenv(strdup(e.c_str()));
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  ~BackgroundProgram() {
    if (fPid > 0) {
      kill(fPid, SIGKILL);
      while (waitpid(fPid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;
  pid_t pid() const { return fPid; }

  // Whether the program has not ended; once it has, *status (when given) gets its
  // waitpid status.
  bool Running(int* status = nullptr) {
    if (fPid > 0) {
      pid_t r;
      while ((r = waitpid(fPid, &fStatus, WNOHANG)) < 0 && errno == EINTR) {
      }
      if (r == fPid) fPid = -1;
    }
    if (status) *status = fStatus;
    return fPid > 0;
  }

 private:
  pid_t fPid = -1;
  int fStatus = 0;
};

// What an X server started with -displayfd writes to fd: its display number, up to the
// newline or the end of the pipe; empty when nothing came within timeoutMs. Starting
// up takes long on a busy machine (the keymap compiler runs first), so the bound is
// generous.
inline std::string ReadDisplayNumber(int fd, int timeoutMs = 60000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string num;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd pfd = {fd, POLLIN, 0};
    int r = poll(&pfd, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return num;
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1 || c == '\n') return num;
    num += c;
  }
}

// Starts an X server, argv[0] found on the PATH, with "-displayfd N" added to argv,
// and waits for the display number it picked; stdio goes to /dev/null. The server
// dies with the test program. Returns the display (":N"), or empty when none came
// (the server is then killed and reaped); *pid is the server's pid or -1.
inline std::string StartDisplayServer(std::vector<std::string> argv, pid_t* pid) {
  int p[2];
  if (pipe(p) != 0) throw std::runtime_error("pipe failed");
  argv.insert(argv.begin() + 1, {"-displayfd", std::to_string(p[1])});
  *pid = fork();
  if (*pid == 0) {
    // A test program that crashes must not leave its X server behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(p[0]);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(p[1]);
  std::string num = *pid > 0 ? ReadDisplayNumber(p[0]) : "";
  close(p[0]);
  if (num.empty()) {
    if (*pid > 0) {
      kill(*pid, SIGKILL);
      while (waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    *pid = -1;
    return "";
  }
  return ":" + num;
}

// Ends a server started by StartDisplayServer (SIGTERM, so it cleans up its socket and
// lock file) and reaps it; pid becomes -1.
inline void StopDisplayServer(pid_t* pid) {
  if (*pid <= 0) return;
  kill(*pid, SIGTERM);
  int status;
  while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  *pid = -1;
}

// A real Xvfb on a display number it picks itself (-displayfd), killed by its pid.
class Xvfb {
 public:
  explicit Xvfb(const std::string& screen0 = "1024x768x24",
                const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {"Xvfb", "-nolisten", "tcp", "-screen", "0", screen0};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // A server that resets when its last client leaves refuses the clients that
    // connect meanwhile: a program starting while a test's probe (xwininfo, xdotool,
    // a keymap compiler) ends would fail to open its display now and then. The reset
    // would also drop what a test set up with such a client: resources loaded with
    // xrdb, a layout set with setxkbmap, the host access list.
    if (std::find(extra.begin(), extra.end(), "-reset") == extra.end()) argv.push_back("-noreset");
    fDisplay = StartDisplayServer(argv, &fPid);
    if (fDisplay.empty()) throw std::runtime_error("Xvfb did not start");
  }
  ~Xvfb() { Stop(); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return fDisplay; }
  pid_t pid() const { return fPid; }

  void Stop() { StopDisplayServer(&fPid); }

 private:
  pid_t fPid = -1;
  std::string fDisplay;
};

// A small tmpfs at dir for as long as it lives (with the mount flags given, MS_RDONLY
// for a read-only one); mounted() is false where the test may not mount (the test then
// skips).
class SmallFilesystem {
 public:
  SmallFilesystem(const std::string& dir, const char* size, unsigned long flags = 0) : fDir(dir) {
    mkdir(dir.c_str(), 0777);
    fMounted = mount("tmpfs", dir.c_str(), "tmpfs", flags, (std::string("size=") + size).c_str()) == 0;
  }
  ~SmallFilesystem() {
    if (fMounted) umount2(fDir.c_str(), MNT_DETACH);
  }
  bool mounted() const { return fMounted; }

 private:
  std::string fDir;
  bool fMounted = false;
};

}  // namespace krel_test
