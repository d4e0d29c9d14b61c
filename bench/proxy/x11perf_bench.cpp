// Drawing speed through krel-proxy compared with Xnest: both forward every
// request to the same kind of real server (an Xvfb each), and a plain Xvfb
// gives the ceiling. Prints requests per second and the proxy/Xnest ratio,
// then the time that "xlsfonts -o -l" (every font opened and queried) takes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

// A server started with -displayfd in front of a real display.
struct Server {
  pid_t pid = -1;
  std::string display;
  Server(const std::string& binary, const std::vector<std::string>& extra) {
    int p[2];
    if (pipe(p) != 0) return;
    // Forked, not started with KvChildManager_Spawn: this bench links no Kestrel library,
    // and the server gets its -displayfd pipe end as a descriptor beyond 2.
    pid = fork();
    if (pid == 0) {
      close(p[0]);
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0), dup2(devnull, 1), dup2(devnull, 2);
      std::vector<std::string> argv = {binary, "-displayfd", std::to_string(p[1]), "-nolisten",
                                       "tcp"};
      argv.insert(argv.end(), extra.begin(), extra.end());
      std::vector<char*> a;
      for (auto& s : argv) a.push_back(s.data());
      a.push_back(nullptr);
      execv(a[0], a.data());
      _exit(127);
    }
    close(p[1]);
    std::string num;
    char c;
    pollfd pfd = {p[0], POLLIN, 0};
    while (poll(&pfd, 1, 20000) > 0 && read(p[0], &c, 1) == 1 && c != '\n') num += c;
    close(p[0]);
    if (!num.empty()) display = ":" + num;
  }
  ~Server() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

const std::vector<std::string> kTests = {"-line10",       "-rect10",       "-ftext",
                                         "-copywinwin10", "-putimage100", "-getimage100",
                                         "-create"};

// Rate (per second) of every "trep" line of x11perf, by its label.
std::map<std::string, double> Measure(const std::string& display,
                                      const std::vector<std::string>& tests) {
  std::vector<std::string> argv = {"x11perf", "-display", display, "-repeat", "2", "-time", "1"};
  argv.insert(argv.end(), tests.begin(), tests.end());
  std::string out;
  krel_test::Run(argv, &out);
  std::map<std::string, double> rates;
  size_t at = 0;
  while ((at = out.find(" trep @", at)) != std::string::npos) {
    size_t open = out.find('(', at), close = out.find("/sec):", at), eol = out.find('\n', at);
    if (open == std::string::npos || close == std::string::npos || eol == std::string::npos)
      break;
    double rate = atof(out.substr(open + 1, close - open - 1).c_str());
    std::string label = out.substr(close + 7, eol - close - 7);
    rates[label] = rate;
    at = eol;
  }
  return rates;
}

// Seconds that "xlsfonts -o -l" takes: it opens every font and queries it, so
// that each font is loaded on the real server behind a proxy.
double FontListingSeconds(const std::string& display) {
  auto start = std::chrono::steady_clock::now();
  krel_test::Run({"xlsfonts", "-o", "-l", "-display", display});
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Keeps the best rate of every label over several measurements.
void KeepBest(std::map<std::string, double>& best, const std::map<std::string, double>& now) {
  for (const auto& [label, rate] : now)
    if (rate > best[label]) best[label] = rate;
}

}  // namespace

// Arguments: x11perf test options (default: the set above). KREL_BENCH_ROUNDS
// (default 1) rounds measure each test on the three targets in turn and keep
// the best rate, so that a load that comes and goes on the machine does not
// favour whichever target ran first.
int main(int argc, char** argv) {
  std::vector<std::string> tests(argv + 1, argv + argc);
  if (tests.empty()) tests = kTests;
  int rounds = getenv("KREL_BENCH_ROUNDS") ? atoi(getenv("KREL_BENCH_ROUNDS")) : 1;
  if (rounds < 1) rounds = 1;
  krel_test::Xvfb plain("1280x1024x24");
  krel_test::Xvfb realForXnest("1280x1024x24");
  krel_test::Xvfb realForProxy("1280x1024x24");
  Server xnest(KREL_XNEST_BIN, {"-display", realForXnest.display(), "-geometry", "1280x1024+0+0"});
  Server proxy(KREL_PROXY_BIN, {"-display", realForProxy.display()});
  if (xnest.display.empty() || proxy.display.empty()) {
    fprintf(stderr, "Xnest or krel-proxy did not start\n");
    return 1;
  }
  std::map<std::string, double> a, b, c;
  double fa = 1e9, fb = 1e9, fc = 1e9;
  for (int r = 0; r < rounds; r++) {
    for (const auto& t : tests) {
      KeepBest(a, Measure(plain.display(), {t}));
      KeepBest(b, Measure(xnest.display, {t}));
      KeepBest(c, Measure(proxy.display, {t}));
    }
    fa = std::min(fa, FontListingSeconds(plain.display()));
    fb = std::min(fb, FontListingSeconds(xnest.display));
    fc = std::min(fc, FontListingSeconds(proxy.display));
  }
  printf("%-45s %12s %12s %12s %8s\n", "test", "Xvfb/s", "Xnest/s", "proxy/s", "px/Xn");
  for (const auto& [label, rate] : b) {
    double p = c.count(label) ? c[label] : 0;
    printf("%-45s %12.0f %12.0f %12.0f %8.2f\n", label.c_str(), a[label], rate, p,
           rate > 0 ? p / rate : 0);
  }
  printf("%-45s %12.3f %12.3f %12.3f %8.2f\n", "xlsfonts -o -l (seconds)", fa, fb, fc,
         fb > 0 ? fc / fb : 0);
  return 0;
}
