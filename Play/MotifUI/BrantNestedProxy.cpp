// The nested proxy: without a reachable krel-proxy the GUI starts one of its own inside
// its dialog's record window, waits until it answers, and then (optionally) puts an X
// proxy for the user in front of it, opens host access and starts a desktop session
// on the display the user gets.
#include <X11/Intrinsic.h>
#include <unistd.h>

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

// Attempts of one second each before a started program counts as never answering.
constexpr long kMaxPollAttempts = 1000001;

// Words separated by blanks (tabs included), empty words dropped.
void AppendWords(const char* text, std::vector<std::string>* argv) {
  if (!text) return;
  std::istringstream in(text);
  std::string word;
  while (in >> word) argv->push_back(word);
}

// An empty value would be dropped by a command line too.
void AppendIfSet(const char* value, std::vector<std::string>* argv) {
  if (value && *value) argv->push_back(value);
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
  Brant_StartProgram("session starter", argv);
}

}  // namespace

bool BrantRec_StartNested(KvError* err) {
  KrelXtConfigRec& c = KrelXtConfig;
  char* display = Brant_ComputeDisplayString(dialogDisplay, toplevelScreenNum, err);
  if (!display) return false;
  std::string proxy = c.proxy && *c.proxy ? c.proxy : krel_dir + "/bin/krel-proxy";
  std::vector<std::string> argv = {proxy};
  AppendIfSet(c.proxyDisplay, &argv);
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
  KvChildManager_ChildHandle nested = Brant_StartProgram("nested proxy", argv);

  tesselDisplay = nullptr;
  const char* name = c.proxyDisplay ? c.proxyDisplay : "";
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
  StartSession(c, user);
  return true;
}

}  // namespace kestrel
