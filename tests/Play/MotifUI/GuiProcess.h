// The real krel-gui as a child of a test: its standard input as a pipe, its output
// collected into files, killed by its pid at the end; and the window tree of an X
// display as xwininfo reports it, to find the dialog and its buttons.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace gui_test {

class GuiProcess {
 public:
  GuiProcess(const std::string& display, const std::vector<std::string>& args, const std::string& outDir,
             const std::string& krelDir = getenv("KREL_DIR") ? getenv("KREL_DIR") : "") {
    fOut = outDir + "/gui.out";
    fErr = outDir + "/gui.err";
    std::string program = std::string(getenv("KREL_DIR") ? getenv("KREL_DIR") : "") + "/bin/krel-gui";
    int in[2];
    if (pipe(in) != 0) abort();
    fPid = fork();
    if (fPid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(in[0], 0);
      close(in[1]);
      int o = open(fOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(fErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, 1);
      dup2(e, 2);
      setenv("DISPLAY", display.c_str(), 1);
      setenv("KREL_DIR", krelDir.c_str(), 1);
      std::vector<std::string> all = {program};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    fStdin = in[1];
  }
  ~GuiProcess() {
    if (fStdin >= 0) close(fStdin);
    if (fPid > 0) {
      kill(fPid, SIGKILL);
      waitpid(fPid, nullptr, 0);
    }
  }
  void Send(const std::string& text) { (void)!write(fStdin, text.data(), text.size()); }
  void CloseStdin() {
    close(fStdin);
    fStdin = -1;
  }
  // The exit status once the program ended within the time; -1 otherwise.
  int WaitExit(int timeoutMs = 40000) {
    int status = 0;
    bool ended = krel_test::WaitFor([&] { return waitpid(fPid, &status, WNOHANG) == fPid; }, timeoutMs);
    if (!ended) return -1;
    fPid = -1;
    return status;
  }
  std::string Output() const { return krel_test::ReadFile(fOut); }
  std::string Errors() const { return krel_test::ReadFile(fErr); }
  pid_t pid() const { return fPid; }

 private:
  pid_t fPid = -1;
  int fStdin = -1;
  std::string fOut, fErr;
};

struct WindowNode {
  int depth;
  std::string id, name, cls;
  int w, h, x, y, absX, absY;
  int parent;  // index, -1 for top-level entries
};

// Every window below the root of one screen, in xwininfo's order.
inline std::vector<WindowNode> WindowTree(const std::string& display) {
  std::string out;
  krel_test::Run({"xwininfo", "-display", display, "-root", "-tree"}, &out);
  std::vector<WindowNode> nodes;
  std::vector<int> stack;  // index per depth
  static const std::regex line(
      R"(^(\s+)(0x[0-9a-f]+) (.*?): \((.*)\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+))");
  std::istringstream in(out);
  std::string l;
  while (std::getline(in, l)) {
    std::smatch m;
    if (!std::regex_search(l, m, line)) continue;
    WindowNode n;
    n.depth = (int)m[1].length();
    n.id = m[2];
    n.name = m[3];
    n.cls = m[4];
    n.w = std::stoi(m[5]);
    n.h = std::stoi(m[6]);
    n.x = std::stoi(m[7]);
    n.y = std::stoi(m[8]);
    n.absX = std::stoi(m[9]);
    n.absY = std::stoi(m[10]);
    while (!stack.empty() && nodes[stack.back()].depth >= n.depth) stack.pop_back();
    n.parent = stack.empty() ? -1 : stack.back();
    nodes.push_back(n);
    stack.push_back((int)nodes.size() - 1);
  }
  return nodes;
}

// The top-level "krel" shell of a screen whose window is viewable at (x, y); -1 none.
// In nested mode its title goes on with the record area's display: "krel (record ...".
inline int DialogShell(const std::vector<WindowNode>& tree) {
  for (size_t i = 0; i < tree.size(); ++i)
    if (tree[i].parent == -1 && (tree[i].name == "\"krel\"" || tree[i].name.rfind("\"krel (record area: ", 0) == 0))
      return (int)i;
  return -1;
}

// The push buttons of the dialog's upper row, left to right: the largest group of
// siblings of one height on one line inside the shell.
inline std::vector<WindowNode> ButtonRow(const std::vector<WindowNode>& tree, int shell) {
  std::vector<WindowNode> best;
  for (size_t p = 0; p < tree.size(); ++p) {
    std::vector<WindowNode> row;
    for (const auto& n : tree)
      if (n.parent == (int)p && n.y == 0 && n.x >= 0) row.push_back(n);
    if (row.empty()) continue;
    // Keep the windows of the most common height (the file element differs).
    std::vector<WindowNode> same;
    for (const auto& n : row) {
      int count = 0;
      for (const auto& o : row) count += o.h == n.h;
      if (count >= 3) same.push_back(n);
    }
    // Only rows inside the shell.
    int a = (int)p;
    while (a >= 0 && a != shell) a = tree[a].parent;
    if (a != shell) continue;
    if (same.size() > best.size()) best = same;
  }
  std::sort(best.begin(), best.end(), [](const WindowNode& a, const WindowNode& b) { return a.x < b.x; });
  return best;
}

inline void Click(const std::string& display, const WindowNode& w, int button = 1) {
  krel_test::RunXdotool({"mousemove", std::to_string(w.absX + w.w / 2), std::to_string(w.absY + w.h / 2),
                  "click", std::to_string(button)},
                 nullptr, nullptr, {"DISPLAY=" + display});
}

}  // namespace gui_test
