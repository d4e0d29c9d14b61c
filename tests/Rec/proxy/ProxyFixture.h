// A krel-proxy started on a display number of its own (-displayfd) in front of
// a real X server, with its standard error captured into a file.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace krel_test {

inline std::string ProxyBinary() {
  const char* dir = getenv("KREL_DIR");
  return std::string(dir ? dir : "/opt/Kestrel") + "/bin/krel-proxy";
}

// Whether this build made krel-proxy: a build of only some folders (a sanitizer
// build's) may lack it.
inline bool ProxyBuilt() { return access(ProxyBinary().c_str(), X_OK) == 0; }

}  // namespace krel_test

// Skips a test that records through krel-proxy in a build without one. A macro: only
// the test's own body can end it.
#define KREL_SKIP_WITHOUT_PROXY()                                                   \
  do {                                                                              \
    if (!krel_test::ProxyBuilt()) GTEST_SKIP() << "this build has no krel-proxy"; \
  } while (0)

namespace krel_test {

class Proxy {
 public:
  // Starts krel-proxy (or another X server built from the same source: program)
  // with the given arguments (after -displayfd and -nolisten tcp) and extra
  // environment entries. When waitForDisplay is false the caller only wants the
  // exit status (bad options).
  Proxy(const std::vector<std::string>& args, const std::string& errFile,
        const std::vector<std::string>& env = {}, bool waitForDisplay = true,
        const std::string& program = ProxyBinary())
      : fErrFile(errFile) {
    int p[2];
    if (pipe(p) != 0) throw std::runtime_error("pipe failed");
    fPid = fork();
    if (fPid == 0) {
      close(p[0]);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      int devnull = open("/dev/null", O_RDWR);
      int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(err, 2);
      for (const auto& e : env) putenv(strdup(e.c_str()));
      std::vector<std::string> argv = {program, "-displayfd", std::to_string(p[1]),
                                       "-nolisten", "tcp"};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<char*> cargs;
      for (auto& a : argv) cargs.push_back(a.data());
      cargs.push_back(nullptr);
      execv(cargs[0], cargs.data());
      _exit(127);
    }
    close(p[1]);
    if (waitForDisplay) {
      std::string num = ReadDisplayNumber(p[0]);
      if (!num.empty()) fDisplay = ":" + num;
    }
    close(p[0]);
  }
  ~Proxy() {
    if (fPid > 0) {
      kill(fPid, SIGKILL);
      Wait(10000);
    }
  }
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

  const std::string& display() const { return fDisplay; }
  pid_t pid() const { return fPid; }
  std::string errors() const { return ReadFile(fErrFile); }

  // Waits up to ms for the exit; returns the waitpid status or -1 on time-out.
  int Wait(int ms) {
    if (fPid <= 0) return fStatus;
    for (int waited = 0; waited <= ms; waited += 10) {
      int status;
      if (waitpid(fPid, &status, WNOHANG) == fPid) {
        fPid = -1;
        fStatus = status;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  pid_t fPid = -1;
  int fStatus = -1;
  std::string fDisplay;
  std::string fErrFile;
};

// SIGTERM ends the proxy within ms with exit status 0, and (in the sanitizer build) no
// report is in its error output.
inline void ExpectCleanTermination(Proxy& proxy, int ms) {
  ASSERT_EQ(kill(proxy.pid(), SIGTERM), 0);
  int status = proxy.Wait(ms);
  ASSERT_NE(status, -1) << "no exit within " << ms << " ms of SIGTERM: " << proxy.errors();
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << proxy.errors();
  EXPECT_EQ(WEXITSTATUS(status), 0) << proxy.errors();
  for (const char* report : {"AddressSanitizer", "runtime error", "LeakSanitizer"})
    EXPECT_EQ(proxy.errors().find(report), std::string::npos) << proxy.errors();
}

// A proxy in front of the real server at display, after the resources have been
// loaded there, that reads only those (no application defaults or user files of the
// machine); its standard error goes to tmp/err. prepare, when given, runs on the
// real server before the proxy starts.
inline std::unique_ptr<Proxy> StartConfiguredProxy(
    const TempDir& tmp, const std::string& display, const std::string& resources, std::vector<std::string> args,
    const std::function<void(const std::string& real)>& prepare = {}) {
  if (!resources.empty()) {
    WriteFile(tmp / "resources", resources);
    std::string err;
    EXPECT_EQ(Run({"xrdb", "-nocpp", "-display", display, "-load", tmp / "resources"}, nullptr, &err), 0)
        << err;
  }
  if (prepare) prepare(display);
  args.insert(args.begin(), {"-display", display});
  return std::make_unique<Proxy>(
      args, tmp / "err",
      std::vector<std::string>{"HOME=" + tmp.path(), "XFILESEARCHPATH=" + tmp / "%N",
                               "XUSERFILESEARCHPATH=" + tmp / "%N", "XAPPLRESDIR=" + tmp.path(),
                               "XENVIRONMENT=" + tmp / "none"});
}

// A real Xvfb with the given resources and a proxy in front of it (as above).
struct ProxyOnConfiguredServer {
  TempDir tmp;
  Xvfb real{"1024x768x24"};
  std::unique_ptr<Proxy> proxy;

  ProxyOnConfiguredServer(const std::string& resources, std::vector<std::string> args,
                          const std::function<void(const std::string& real)>& prepare = {})
      : proxy(StartConfiguredProxy(tmp, real.display(), resources, std::move(args), prepare)) {}
  const std::string& P() const { return proxy->display(); }
  const std::string& R() const { return real.display(); }
};

}  // namespace krel_test
