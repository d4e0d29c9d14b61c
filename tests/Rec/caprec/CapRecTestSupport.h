// Helpers of the capture recorder tests: kscaprec running on a test Xvfb with its
// standard input on a pipe (the terminal commands) and its output in files, waits for
// its messages and files, and dumps of recording files by krel-l3toascii.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace caprec_test {

inline std::string KrelDir() { return getenv("KREL_DIR"); }
inline std::string CapRec() { return KrelDir() + "/bin/kscaprec"; }

class RunningCapRec {
 public:
  // stdinFd >= 0: used as standard input instead of a pipe of our own.
  RunningCapRec(const std::string& display, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}, int stdinFd = -1)
      : fOut(fTmp / "out"), fErr(fTmp / "err") {
    int p[2] = {-1, -1};
    if (stdinFd < 0 && pipe(p) != 0) throw std::runtime_error("pipe");
    const std::string program = CapRec();  // before env may change KREL_DIR
    fPid = fork();
    if (fPid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(stdinFd >= 0 ? stdinFd : p[0], 0);
      if (p[1] >= 0) close(p[1]);
      int o = open(fOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(fErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, 1);
      dup2(e, 2);
      setenv("DISPLAY", display.c_str(), 1);
      for (const auto& v : env) putenv(strdup(v.c_str()));
      std::vector<std::string> argv = {program};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<char*> a;
      for (auto& s : argv) a.push_back(s.data());
      a.push_back(nullptr);
      execv(a[0], a.data());
      _exit(127);
    }
    if (p[0] >= 0) close(p[0]);
    fIn = p[1];
  }
  ~RunningCapRec() {
    CloseInput();
    if (fPid > 0) {
      kill(fPid, SIGKILL);
      waitpid(fPid, nullptr, 0);
    }
  }
  void Type(const std::string& line) {
    std::string l = line + "\n";
    (void)!write(fIn, l.data(), l.size());
  }
  void CloseInput() {
    if (fIn >= 0) close(fIn);
    fIn = -1;
  }
  std::string Out() const { return krel_test::ReadFile(fOut); }
  std::string Err() const { return krel_test::ReadFile(fErr); }
  std::string All() const { return Out() + Err(); }
  // Waits until the output holds text count times.
  bool WaitForText(const std::string& text, int count = 1, int timeoutMs = 30000) const {
    return krel_test::WaitFor([&] { return Count(All(), text) >= count; }, timeoutMs);
  }
  // Waits until the recorder has taken n frames; it must run with --display-fps-in-tty,
  // which notes every frame on its error output.
  bool WaitForFrames(int n, int timeoutMs = 60000) const {
    return krel_test::WaitFor([&] { return Count(Err(), "fps = ") >= n; }, timeoutMs);
  }
  static int Count(const std::string& s, const std::string& what) {
    int n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + what.size())) ++n;
    return n;
  }
  // The exit code, or -1 when it did not end in time (or was killed).
  int WaitExit(int timeoutMs = 30000) {
    int status = 0;
    bool ended = krel_test::WaitFor([&] { return waitpid(fPid, &status, WNOHANG) == fPid; }, timeoutMs);
    if (!ended) return -1;
    fPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t pid() const { return fPid; }

 private:
  krel_test::TempDir fTmp;
  std::string fOut, fErr;
  pid_t fPid = -1;
  int fIn = -1;
};

inline bool WaitForFinishedRecording(const std::string& dir);

// The options every case of a test shares, followed by the case's own.
inline std::vector<std::string> Concat(std::vector<std::string> common, const std::vector<std::string>& extra) {
  common.insert(common.end(), extra.begin(), extra.end());
  return common;
}

// Stops the recording with an empty line; true when the program then ended with 0 and
// every file of dir got its final name.
inline bool StopAndWaitForFiles(RunningCapRec& run, const std::string& dir) {
  run.Type("");
  return run.WaitExit() == 0 && WaitForFinishedRecording(dir);
}

inline std::vector<std::string> ListDir(const std::string& dir, const std::string& prefix = "") {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != ".." && n.rfind(prefix, 0) == 0) names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Compressed files get their final names from their writer children: waits until no
// in-progress name is left and the end marker is there.
inline bool WaitForFinishedRecording(const std::string& dir) {
  return krel_test::WaitFor([&] { return ListDir(dir, "_").empty() && !ListDir(dir, "end.").empty(); },
                            krel_test::kChildWait);
}

// The identifier of a recording file name "kind.<sec>.<usec>.scrib".
inline std::string FileId(const std::string& name) {
  size_t dot = name.find('.');
  return name.substr(dot + 1, name.size() - dot - 1 - std::string(".scrib").size());
}

inline std::string Dump(const std::string& path) {
  std::string out, err;
  krel_test::Run({KrelDir() + "/bin/krel-l3toascii", path}, &out, &err, {"TZ=UTC"});
  return out + err;
}

// Seconds of every TimeSync frame of a dump.
inline std::vector<double> TimeSyncs(const std::string& dump) {
  std::vector<double> t;
  for (size_t p = dump.find("\nTimeSync: "); p != std::string::npos; p = dump.find("\nTimeSync: ", p + 1)) {
    size_t eq = dump.find(" = ", p);
    t.push_back(std::stod(dump.substr(eq + 3)));
  }
  return t;
}

}  // namespace caprec_test
