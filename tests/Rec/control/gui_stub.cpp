// A stand-in for the GUI program that krel-proxy starts for a GUI handle.
//
// The proxy passes its own environment on, so the test names the log directory LOGDIR
// in KREL_GUI_STUB_DIR of the proxy's environment. Writes LOGDIR/start.<pid> with its arguments, environment and open descriptors, then
// does what LOGDIR/mode says, one word per line:
//   exit       end at once (status 0) without connecting
//   identify   connect to DISPLAY, select notify events, send IAmThisGUI
//   visible    also report itself visible (4, 5, 6)
//   linger     then close the connection and end 2 s later
// Afterwards it appends every GUI command to LOGDIR/commands.<pid> as
// "command C P1 P2 P3" and exits on Quit.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <X11/Xlib.h>

#include "Rec/control/client/XScribCtrl.h"

extern char** environ;

namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Inode(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return "closed";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

}  // namespace

int main(int argc, char** argv) {
  const char* logdir = getenv("KREL_GUI_STUB_DIR");
  if (!logdir) return 2;
  const std::string dir = logdir;
  const std::string pid = std::to_string(getpid());
  // The descriptors first: the log file would be one of them.
  std::vector<std::string> fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    int own = dirfd(d);
    while (struct dirent* e = readdir(d))
      if (e->d_name[0] >= '0' && e->d_name[0] <= '9' && atoi(e->d_name) != own) fds.push_back(e->d_name);
    closedir(d);
  }
  std::sort(fds.begin(), fds.end());
  {
    std::ofstream log(dir + "/start." + pid + ".tmp");
    for (int i = 0; i < argc; ++i) log << "arg " << argv[i] << "\n";
    for (char** e = environ; *e; ++e) log << "env " << *e << "\n";
    for (const std::string& fd : fds) log << "fd " << fd << "\n";
    log << "stdin " << (Inode(0) == [] {
      struct stat st;
      stat("/dev/null", &st);
      return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }() ? "devnull" : "other") << "\n";
    log << "stdout " << (Inode(1) == Inode(2) ? "stderr" : "other") << "\n";
  }
  rename((dir + "/start." + pid + ".tmp").c_str(), (dir + "/start." + pid).c_str());

  const std::string mode = ReadWhole(dir + "/mode");
  if (mode.find("exit") != std::string::npos) return 0;
  unsigned long handle = 0;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "-guiHandle" && std::string(argv[i + 1]) == "--gui-opt" && i + 2 < argc)
      handle = strtoul(argv[i + 2], nullptr, 10);
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 3;
  int eventBase = 0, errorBase = 0;
  if (!XScribCtrl_QueryExtension(dpy, &eventBase, &errorBase)) return 4;
  XScribCtrl_SelectInput(dpy, ScribCtrl_NotifyMask);
  XScribCtrl_IAmThisGUI(dpy, static_cast<uint32_t>(handle));
  if (mode.find("visible") != std::string::npos) XScribCtrl_IndicateThisGUIVisible(dpy, handle, 4, 5, 6);
  XSync(dpy, False);
  if (mode.find("linger") != std::string::npos) {
    // The connection ends well before the process.
    XCloseDisplay(dpy);
    sleep(2);
    return 0;
  }
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type != eventBase + ScribCtrl_NotifyEvent) continue;
    auto* n = reinterpret_cast<XScribCtrl_NotifyEvent*>(&ev);
    if (n->subtype != ScribCtrl_GUICommand) continue;
    {
      std::ofstream log(dir + "/commands." + pid, std::ios::app);
      // Only Show carries placements.
      bool show = n->command == 2;
      log << "command " << n->command << " " << (show ? n->placement[0] : 0) << " "
          << (show ? n->placement[1] : 0) << " " << (show ? n->placement[2] : 0) << "\n";
    }
    if (n->command == 3) {
      XCloseDisplay(dpy);
      return 0;
    }
  }
}
