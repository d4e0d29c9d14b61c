// A recording krel-proxy in front of a real Xvfb (its configuration loaded with xrdb),
// the files of a recording directory, and the dump tool's view of them.
#pragma once

#include <dirent.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Rec/control/client/XScribCtrl.h"
#include "Rec/proxy/ProxyFixture.h"
#include "Rec/proxy/XTestClient.h"

namespace krel_test {

// Configuration lines every recording test starts from: no sound recorder exists.
inline const char* kNoSound = "krel*rec.doSoundRecording: False\n";

inline std::vector<std::string> WithPrefix(const std::vector<std::string>& names,
                                           const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& n : names)
    if (n.compare(0, prefix.size(), prefix) == 0) out.push_back(n);
  return out;
}

// "mot.0123456789.012345.scrib" -> "0123456789.012345".
inline std::string FileId(const std::string& name) {
  size_t dot = name.find('.');
  return name.substr(dot + 1, 17);
}

inline std::string DumpTool() {
  const char* dir = getenv("KREL_DIR");
  return std::string(dir ? dir : "/opt/Kestrel") + "/bin/krel-l3toascii";
}

// The dump of a recording file; *rc gets the tool's exit status.
inline std::string Dump(const std::string& path, int* rc = nullptr) {
  std::string out, err;
  int status = Run({DumpTool(), path}, &out, &err);
  if (rc) *rc = status;
  return out + err;
}

// The lines of a dump that name frames (not their fields, which are indented).
inline std::vector<std::string> FrameLines(const std::string& dump) {
  std::vector<std::string> lines;
  std::istringstream in(dump);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '\t' && line.compare(0, 7, "Frame #") != 0)
      lines.push_back(line);
  return lines;
}

// The environment entry that has the proxy fork a compressor starter and a file writer
// for every mot file, as it does for a configured command that is no built-in one, where
// the default compresses on the proxy's own threads: for tests of those children.
constexpr const char* kForkedCompressors = "KREL_COMPRESS_IN_CHILDREN=1";

// The proxy and all its children look for debug wait markers in a directory of the
// test's own (waitDir), never in the /tmp every test running beside it shares.
class RecordingProxy {
 public:
  // resources: X resource lines for the real display; args follow "-display"; env: extra
  // environment entries of the proxy (and so of its children).
  RecordingProxy(const TempDir& tmp, const std::string& resources,
                 const std::vector<std::string>& args, const std::vector<std::string>& env = {})
      : fReal("800x600x24"), fWaitDir(tmp / "debug-wait") {
    WriteFile(tmp / "resources", std::string(kNoSound) + resources);
    std::string out;
    Run({"xrdb", "-display", fReal.display(), "-merge", tmp / "resources"}, &out, &out);
    std::vector<std::string> all = {"-display", fReal.display()};
    all.insert(all.end(), args.begin(), args.end());
    mkdir(fWaitDir.c_str(), 0700);
    std::vector<std::string> all_env = {"KREL_DEBUG_WAIT_DIR=" + fWaitDir};
    all_env.insert(all_env.end(), env.begin(), env.end());
    fProxy = std::make_unique<Proxy>(all, tmp / "proxy-err", all_env);
  }
  Proxy& proxy() { return *fProxy; }
  Xvfb& real() { return fReal; }
  const std::string& display() const { return fProxy->display(); }
  const std::string& waitDir() const { return fWaitDir; }

  // SIGTERM; the waitpid status, or -1 when the proxy did not end within ms.
  int Terminate(int ms) {
    kill(fProxy->pid(), SIGTERM);
    return fProxy->Wait(ms);
  }

 private:
  Xvfb fReal;
  std::string fWaitDir;
  std::unique_ptr<Proxy> fProxy;
};

// While it lives, every child of rec's proxy that reaches the wait point of that marker
// name ("krel-wait-at-start-of-keyfile-writer") sleeps there; no other proxy's does.
class WaitMarker {
 public:
  WaitMarker(const RecordingProxy& rec, const std::string& name) : fPath(rec.waitDir() + "/" + name) {
    WriteFile(fPath, "");
  }
  ~WaitMarker() { Release(); }
  WaitMarker(const WaitMarker&) = delete;
  WaitMarker& operator=(const WaitMarker&) = delete;
  void Release() { unlink(fPath.c_str()); }

 private:
  std::string fPath;
};

// KREL_DIR for the proxy: the build's installation tree with the stub recorder in
// auxbin (everything else linked back to the real tree).
class StubInstallation {
 public:
  explicit StubInstallation(const std::string& root) : fRoot(root) {
    namespace fs = std::filesystem;
    std::string real = getenv("KREL_DIR");
    fs::create_directories(fRoot + "/auxbin");
    for (const auto& e : fs::directory_iterator(real)) {
      std::string name = e.path().filename();
      if (name != "auxbin") fs::create_symlink(e.path(), fRoot + "/" + name);
    }
    for (const auto& e : fs::directory_iterator(real + "/auxbin"))
      if (e.path().filename() != "KSSoundRec") fs::create_symlink(e.path(), fRoot + "/auxbin/" + e.path().filename().string());
    fs::create_symlink(std::string(getenv("KREL_BUILD")) + "/tests/KSSoundRecStub", fRoot + "/auxbin/KSSoundRec");
  }
  const std::string& path() const { return fRoot; }
  std::string proxy() const { return fRoot + "/bin/krel-proxy"; }

 private:
  std::string fRoot;
};

inline int Xrdb(const std::string& display, const std::string& resources) {
  TempDir t;
  WriteFile(t / "res", resources);
  return Run({"xrdb", "-display", display, "-merge", t / "res"});
}

// Notify and sound-channel events of one control connection, in arrival order.
class ControlClient {
 public:
  explicit ControlClient(const std::string& display) : fConn(display) {
    int error_base;
    fOk = fConn.dpy && XScribCtrl_QueryExtension(fConn.dpy, &fEventBase, &error_base);
  }
  bool ok() const { return fOk; }
  Display* dpy() { return fConn.dpy; }

  // Takes notifies, makes a recording session and records it into dir; the session
  // once RecordingStarted has come, 0 when it did not.
  uint32_t StartRecording(const std::string& dir) {
    XScribCtrl_SelectInput(fConn.dpy, ScribCtrl_NotifyMask);
    uint32_t session = XScribCtrl_CreateRecordingSession(fConn.dpy, 0);
    if (!session) return 0;
    XScribCtrl_StartRecording(fConn.dpy, session, dir.c_str(), 0, 0, 0, 0, 0, 0);
    return Notify(ScribCtrl_RecordingStarted) ? session : 0;
  }
  void Close() { fConn.Close(); }

  // Reads what has arrived; returns true once a notify of the subtype is there (the
  // first one not taken yet), which *out then holds.
  bool Notify(int subtype, XScribCtrl_NotifyEvent* out = nullptr, int ms = 15000) {
    bool got = WaitFor(
        [&] {
          Drain();
          for (size_t i = fNotifyTaken; i < fNotifies.size(); i++)
            if (fNotifies[i].subtype == subtype) return true;
          return false;
        },
        ms);
    if (!got) return false;
    for (size_t i = fNotifyTaken; i < fNotifies.size(); i++)
      if (fNotifies[i].subtype == subtype) {
        if (out) *out = fNotifies[i];
        fNotifyTaken = i + 1;
        return true;
      }
    return false;
  }
  bool HasNotify(int subtype) {
    Drain();
    for (size_t i = fNotifyTaken; i < fNotifies.size(); i++)
      if (fNotifies[i].subtype == subtype) return true;
    return false;
  }
  std::vector<XScribCtrl_SoundChannelEvent> SoundEvents() {
    Drain();
    return fSound;
  }

 private:
  void Drain() {
    XSync(fConn.dpy, False);
    while (XPending(fConn.dpy)) {
      XEvent ev;
      XNextEvent(fConn.dpy, &ev);
      if (ev.type == fEventBase + ScribCtrl_NotifyEvent)
        fNotifies.push_back(*reinterpret_cast<XScribCtrl_NotifyEvent*>(&ev));
      else if (ev.type == fEventBase + ScribCtrl_SoundChannelEvent)
        fSound.push_back(*reinterpret_cast<XScribCtrl_SoundChannelEvent*>(&ev));
    }
  }
  XConn fConn;
  bool fOk = false;
  int fEventBase = 0;
  std::vector<XScribCtrl_NotifyEvent> fNotifies;
  size_t fNotifyTaken = 0;
  std::vector<XScribCtrl_SoundChannelEvent> fSound;
};

// Whether a fresh client's round trip to display is answered within ms; the client runs
// in a child, so that a proxy that hangs does not hang the test.
inline bool AnswersWithin(const std::string& display, int ms, std::string* stuck = nullptr) {
  pid_t pid = fork();
  if (pid == 0) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) _exit(1);
    XSync(d, False);
    _exit(0);
  }
  int status = 0;
  bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ms, 5);
  if (!ended) {
    // Where the client waits: in its connection to the proxy, or somewhere of its own.
    if (stuck) {
      const std::string proc = "/proc/" + std::to_string(pid);
      const std::string call = ReadFile(proc + "/syscall");
      *stuck = "the client waited in " + ReadFile(proc + "/wchan") + " (system call " +
               call.substr(0, call.find(' ')) + "), its kernel stack:\n" + ReadFile(proc + "/stack");
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The process has ended (reaped, or a zombie).
inline bool Gone(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
}

// The mot file's compressor starter (a fork of the proxy that compresses on threads of its
// own, or runs a configured gzip command on one part after another) or its file writer
// (the other fork), once the writers of the first step (key file, glyphs) have ended by
// themselves; empty when they do not show up.
inline std::vector<pid_t> MotWriters(pid_t proxy, bool compressor) {
  const auto proxyExe = std::filesystem::read_symlink("/proc/" + std::to_string(proxy) + "/exe");
  auto exeOf = [](pid_t pid) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  };
  std::vector<pid_t> found;
  const bool shown = WaitFor(
      [&] {
        std::vector<pid_t> forks, starters, writers;
        for (pid_t child : krel_test::ChildrenOf(proxy))
          if (!Gone(child) && exeOf(child) == proxyExe) forks.push_back(child);
        for (pid_t fork : forks) {
          bool starter = HasThreadNamed(fork, "krel-deflate") || HasThreadNamed(fork, "krel-zstd");
          for (pid_t grandchild : krel_test::ChildrenOf(fork))
            if (!Gone(grandchild) && exeOf(grandchild) != proxyExe) starter = true;
          (starter ? starters : writers).push_back(fork);
        }
        found = compressor ? starters : writers;
        return forks.size() == 2 && starters.size() == 1 && writers.size() == 1;
      },
      15000);
  return shown ? found : std::vector<pid_t>{};
}

// The gzip runs of a starter that runs a configured gzip command (MotWriters), waited
// for; empty when none shows up.
inline std::vector<pid_t> GzipRunsOf(pid_t starter) {
  std::vector<pid_t> runs;
  const bool shown = WaitFor(
      [&] {
        runs.clear();
        for (pid_t child : krel_test::ChildrenOf(starter))
          if (!Gone(child) && ReadFile("/proc/" + std::to_string(child) + "/comm") == "gzip\n") runs.push_back(child);
        return !runs.empty();
      },
      15000);
  return shown ? runs : std::vector<pid_t>{};
}

// The parent of a process, -1 when it is gone.
inline pid_t ParentOf(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close == std::string::npos ? -1 : std::stoi(stat.substr(close + 4));
}

// Sends sig to pid only while it is still the child of parent that the test found:
// a pid kept after its process ended names whatever process gets it next (pids come
// round within minutes when the tests run side by side), and a stop or a kill sent
// there would hit another test's server. The process is pinned with a pidfd before
// its parent is looked at, so the signal reaches the process that was checked.
inline bool SignalChildOf(pid_t parent, pid_t pid, int sig) {
  if (pid <= 1 || parent <= 1) return false;
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return false;
  const bool sent = !Gone(pid) && ParentOf(pid) == parent && syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0;
  close(fd);
  return sent;
}

// Runs body as user and group uid (no supplementary groups) in a child; the child's
// exit status is body's.
inline int AsUser(uid_t uid, const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
      _exit(99);
    int rc;
    try {
      rc = body();
    } catch (...) {
      rc = 98;
    }
    _exit(rc);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The same as user and group nobody.
inline int AsNobody(const std::function<int()>& body) { return AsUser(65534, body); }

}  // namespace krel_test
