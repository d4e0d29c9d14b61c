// The nested proxy: without a reachable krel-proxy the GUI starts one of its own inside
// its dialog's record window, waits until it answers, and then (optionally) puts an X
// proxy for the user in front of it, opens host access and starts a desktop session
// on the display the user gets.
#include <X11/Intrinsic.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Play/MotifUI/Brant.h"
#include "Play/MotifUI/BrantChildren.h"
#include "Play/MotifUI/BrantDialogs.h"
#include "Play/MotifUI/BrantRecordingSeam.h"
#include "Rec/control/client/XScribCtrl.h"
#include "base/KrelXtConfig.h"
#include "base/KvPaths.h"

namespace kestrel {

namespace {

// The display the nested start gave the user's clients, and the process group of the
// session started on it; empty and 0 before (or without) a nested start.
std::string gUserDisplay;
pid_t gSessionGroup = 0;

// The display number of a local display name (":N", ":N.S", "localhost:N", "unix:N");
// -1 for any other name.
long LocalDisplayNumber(const std::string& name) {
  const size_t colon = name.rfind(':');
  if (colon == std::string::npos) return -1;
  const std::string host = name.substr(0, colon);
  if (!host.empty() && host != "localhost" && host != "unix" && host != "127.0.0.1") return -1;
  char* end = nullptr;
  const long n = strtol(name.c_str() + colon + 1, &end, 10);
  if (end == name.c_str() + colon + 1 || (*end && *end != '.')) return -1;
  return n;
}

// The DISPLAY of a process's environment, as it was at its exec; "" when it has none or
// the environment cannot be read (another user's process, one that has ended).
std::string DisplayOfProcess(const std::string& pid) {
  FILE* f = fopen(("/proc/" + pid + "/environ").c_str(), "re");
  if (!f) return "";
  std::string entry, found;
  for (int ch; (ch = fgetc(f)) != EOF;) {
    if (ch != 0) {
      entry += (char)ch;
      continue;
    }
    if (entry.compare(0, 8, "DISPLAY=") == 0) found = entry.substr(8);
    entry.clear();
  }
  fclose(f);
  return found;
}

// Attempts of one second each before a started program counts as never answering.
constexpr long kMaxPollAttempts = 1000001;

// Words separated by blanks (tabs included), empty words dropped.
void AppendWords(const char* text, std::vector<std::string>* argv) {
  if (!text) return;
  std::istringstream in(text);
  std::string word;
  while (in >> word) argv->push_back(word);
}

// Calls `answers` once a second until it is true; false as soon as the started
// program has ended, or after the last attempt.
template <typename Answers>
bool PollWhileRunning(KvChildManager_ChildHandle* child, Answers answers) {
  for (long attempt = 0; attempt < kMaxPollAttempts; ++attempt) {
    for (int slice = 0; slice < 10; ++slice) {
      if (Brant_ProgramHasEnded(child)) return answers();
      usleep(100000);
    }
    if (answers()) return true;
  }
  return false;
}

// The nested proxy's control connection with the extension and its notify and sound
// events selected; null while it does not answer.
Display* OpenControlConnection(const char* name) {
  Display* d = Brant_OpenXtDisplay(name);
  if (!d) return nullptr;
  if (!XScribCtrl_QueryExtension(d, &ScribCtrl_event_base, &ScribCtrl_error_base)) {
    XtCloseDisplay(d);
    return nullptr;
  }
  XScribCtrl_SelectInput(d, 5);
  return d;
}

// The display number that a nested proxy started with -displayfd writes into `fd` once
// it listens, as ":N"; "" when it ends (or closes the pipe) without one.
std::string ReadChosenDisplay(int fd, KvChildManager_ChildHandle* child) {
  std::string digits;
  for (long tick = 0; tick < kMaxPollAttempts * 10; ++tick) {
    pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, 100);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return "";
    if (r == 0) {
      if (Brant_ProgramHasEnded(child)) return "";
      continue;
    }
    char ch;
    ssize_t n = read(fd, &ch, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "";
    if (ch == '\n') return digits.empty() ? "" : ":" + digits;
    if (ch < '0' || ch > '9') return "";
    digits += ch;
  }
  return "";
}

std::string StartUserDisplay(const KrelXtConfigRec& c) {
  if (!c.xproxy || strcmp(c.xproxy, "none") == 0) return c.proxyDisplay;
  KvError err = nullptr;
  char* free = KvUtils_getfreedisplay(30, &err);
  KvError_Release(&err);
  std::string user = std::string(c.forceTcp ? "localhost" : "") + (free ? free : ":");
  std::free(free);
  KvChildManager_ChildHandle xproxy = Brant_StartProgram("xproxy", {c.xproxy, user, c.proxyDisplay});
  bool up = PollWhileRunning(&xproxy, [&] {
    Display* d = XOpenDisplay(user.c_str());
    if (d) XCloseDisplay(d);
    return d != nullptr;
  });
  return up ? user : c.proxyDisplay;
}

void StartSession(const KrelXtConfigRec& c, const std::string& user) {
  const char* starter = c.sessionStarter && *c.sessionStarter ? c.sessionStarter : nullptr;
  std::vector<std::string> argv;
  switch (c.nestedSessionKind) {
    case 1:
      argv = {starter ? starter : "", "--display", user, "--display-manager",
              c.displayManager ? c.displayManager : "", "--session", c.session ? c.session : ""};
      break;
    case 2:
      argv = {starter ? starter : "", "--display", user, "--auto"};
      break;
    default:  // xdmcp: the nested proxy asks the local display manager itself
      return;
  }
  if (!starter) return;
  KvChildManager_ChildHandle session = Brant_StartProgram("session starter", argv, true);
  if (session) gSessionGroup = KvChildManager_GetPid(session);
}

// Whoever wants to start a client in the record area must know its display: the
// title of the dialog names it, and so does standard output.
void ShowUserDisplay(const std::string& user) {
  const std::string title = "krel (record area: DISPLAY=" + user + ")";
  BrantDialogs_SetTitle(title.c_str());
  printf("krel-gui: the record area is display %s: start clients there with DISPLAY=%s\n", user.c_str(),
         user.c_str());
  fflush(stdout);
}

}  // namespace

bool BrantRec_StartNested(KvError* err) {
  KrelXtConfigRec& c = KrelXtConfig;
  char* display = Brant_ComputeDisplayString(dialogDisplay, toplevelScreenNum, err);
  if (!display) return false;
  std::string proxy = c.proxy && *c.proxy ? c.proxy : krel_dir + "/bin/krel-proxy";
  std::vector<std::string> argv = {proxy};
  // Without a configured display the proxy would take the X server's default one, where
  // a server (on a desktop the user's own) already runs. It picks a free display itself
  // instead and writes its number into a pipe: no other server can take that number
  // between a lookup and the proxy's start.
  bool choose = !(c.proxyDisplay && *c.proxyDisplay);
  int chosen[2] = {-1, -1};
  if (choose) {
    if (pipe2(chosen, O_CLOEXEC) != 0 || fcntl(chosen[1], F_SETFD, 0) != 0) {
      fprintf(stderr, "krel-gui: no pipe for the nested proxy's display number, errno=%d; recording is disabled\n",
              errno);
      return false;
    }
    argv.insert(argv.end(), {"-displayfd", std::to_string(chosen[1])});
  } else {
    argv.push_back(c.proxyDisplay);
  }
  argv.insert(argv.end(), {"-display", display, "-parent",
                           std::to_string((long)BrantDialogs_GetRecordWindow(toplevelScreenNum)), "-geometry",
                           std::to_string(c.proxyWidth) + "x" + std::to_string(c.proxyHeight) + "+0+0"});
  free(display);
  int access = c.accessControlKind;
  const char* xauthority = getenv("XAUTHORITY");
  if (access == 0 && !(xauthority && *xauthority)) access = 1;
  switch (access) {
    case 0: argv.insert(argv.end(), {"-auth", xauthority}); break;
    case 1: case 2: argv.push_back("-ac"); break;
    default:
      fprintf(stderr, "krel-gui: unknown access control type \"%s\"; the nested proxy gets no access option\n",
              c.accessControlType ? c.accessControlType : "");
  }
  argv.push_back("-noreset");
  if (c.nestedSessionKind == 0) argv.insert(argv.end(), {"-query", "localhost"});
  AppendWords(c.proxyArgs, &argv);
  // In a process group of its own: Ctrl-C in the GUI's terminal is for the GUI, which
  // finishes the recording through the proxy and then ends it (the proxy ends with its
  // parent window); a proxy that went first would take the GUI's connection with it.
  KvChildManager_ChildHandle nested = Brant_StartProgram("nested proxy", argv, true);

  tesselDisplay = nullptr;
  if (choose) {
    close(chosen[1]);
    static std::string taken;
    taken = ReadChosenDisplay(chosen[0], &nested);
    close(chosen[0]);
    if (taken.empty()) {
      fprintf(stderr, "krel-gui: the nested proxy \"%s\" ended before it took a free display; recording is disabled\n",
              proxy.c_str());
      return false;
    }
    // From here on the chosen display is the proxy display wherever one is named.
    c.proxyDisplay = taken.data();
  }
  const char* name = c.proxyDisplay;
  bool up = PollWhileRunning(&nested, [&] { return (tesselDisplay = OpenControlConnection(name)) != nullptr; });
  if (!up) {
    fprintf(stderr, "krel-gui: the nested proxy on \"%s\" does not answer; recording is disabled\n", name);
    return false;
  }

  std::string user = StartUserDisplay(c);
  if (access == 1 && !krel_dir.empty()) {
    KvChildManager_ChildHandle script = Brant_StartProgram("xhostlocal", {krel_dir + "/auxbin/xhostlocal.sh", user});
    Brant_WaitForProgram(&script);
  }
  gUserDisplay = user;
  ShowUserDisplay(user);
  StartSession(c, user);
  return true;
}

void BrantRec_EndNestedSession() {
  if (gSessionGroup > 0) kill(-gSessionGroup, SIGTERM);
  gSessionGroup = 0;
  const long number = LocalDisplayNumber(gUserDisplay);
  if (number < 0) return;
  DIR* proc = opendir("/proc");
  if (!proc) return;
  const uid_t me = getuid();
  const pid_t self = getpid();
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    const long pid = strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end || pid <= 1 || pid == self) continue;
    struct stat st;
    if (stat((std::string("/proc/") + e->d_name).c_str(), &st) != 0 || st.st_uid != me) continue;
    if (LocalDisplayNumber(DisplayOfProcess(e->d_name)) == number) kill((pid_t)pid, SIGTERM);
  }
  closedir(proc);
}

}  // namespace kestrel
