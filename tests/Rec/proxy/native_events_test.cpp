// What the real server tells the proxy by events reaches the proxy's clients:
// a changed keyboard, modifier or pointer mapping of the real server becomes a
// MappingNotify for every client of the proxy; a resized "-parent" window
// resizes the proxy's screen after the configured delay.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "ProxyFixture.h"

using krel_test::Proxy;
using krel_test::TempDir;
using krel_test::Xvfb;

namespace {

// A program running in the background with its standard output in a file,
// killed by its pid at the end.
class Background {
 public:
  Background(const std::vector<std::string>& argv, const std::string& outFile) : fOut(outFile) {
    fPid = fork();
    if (fPid == 0) {
      int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  ~Background() {
    if (fPid > 0) {
      kill(fPid, SIGKILL);
      waitpid(fPid, nullptr, 0);
    }
  }
  // Waits up to 20 s for text in the output; returns the output.
  bool WaitFor(const std::string& text, std::string* out) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      *out = krel_test::ReadFile(fOut);
      if (out->find(text) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  pid_t fPid = -1;
  std::string fOut;
};

struct MappingCase {
  const char* name;
  const char* xmodmap;  // expression for the real server
  const char* xevLine;  // what xev on the proxy prints
  int request;          // for a client of our own
};

const MappingCase kCases[] = {
    {"keymap", "keycode 38 = b B", "request MappingKeyboard, first_keycode 38, count 1",
     MappingKeyboard},
    {"modifiers", "clear Lock", "request MappingModifier, first_keycode 0, count 0",
     MappingModifier},
    {"pointer", "pointer = 3 2 1", "request MappingPointer, first_keycode 0, count 0",
     MappingPointer},
};

// The next MappingNotify of dpy within 20 s; type 0 when none came.
XEvent NextMappingNotify(Display* dpy) {
  XEvent ev{};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    while (XPending(dpy)) {
      XNextEvent(dpy, &ev);
      if (ev.type == MappingNotify) return ev;
    }
    pollfd pfd = {ConnectionNumber(dpy), POLLIN, 0};
    poll(&pfd, 1, 100);
  }
  ev.type = 0;
  return ev;
}

TEST(ProxyNativeEvents, MappingChangesOfTheRealServerReachEveryClient) {
  TempDir tmp;
  Xvfb real;
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();

  // One client that has made requests before, so that a wrong sequence
  // number in the event would show in the serial Xlib derives from it.
  Display* dpy = XOpenDisplay(proxy.display().c_str());
  ASSERT_NE(dpy, nullptr);
  XSync(dpy, False);

  Background xev({"xev", "-display", proxy.display(), "-name", "mapping-watcher"}, tmp / "xev");
  std::string out;
  // xev is ready once its window is mapped.
  ASSERT_TRUE(xev.WaitFor("MapNotify", &out)) << out << proxy.errors();

  for (const MappingCase& c : kCases) {
    SCOPED_TRACE(c.name);
    XNoOp(dpy);
    XSync(dpy, False);
    unsigned long serial = NextRequest(dpy) - 1;
    std::string err;
    ASSERT_EQ(krel_test::Run({"xmodmap", "-display", real.display(), "-e", c.xmodmap}, nullptr,
                             &err),
              0)
        << err;
    EXPECT_TRUE(xev.WaitFor(c.xevLine, &out)) << out << proxy.errors();
    XEvent ev = NextMappingNotify(dpy);
    ASSERT_EQ(ev.type, MappingNotify);
    EXPECT_EQ(ev.xmapping.request, c.request);
    EXPECT_EQ(ev.xmapping.serial, serial);
  }
  // The client's connection is still in step with the proxy.
  XSync(dpy, False);
  XCloseDisplay(dpy);
  EXPECT_EQ(out.find("sequence lost"), std::string::npos) << out;
}

// The width of the proxy's screen as xdpyinfo tells; 0 when it cannot.
int ScreenWidth(const std::string& display) {
  std::string out;
  if (krel_test::Run({"xdpyinfo", "-display", display}, &out) != 0) return 0;
  size_t at = out.find("dimensions:");
  return at == std::string::npos ? 0 : atoi(out.c_str() + at + 11);
}

TEST(ProxyNativeEvents, ParentResizeWaitsForTheConfiguredDelay) {
  TempDir tmp;
  Xvfb real("1024x768x24");
  krel_test::WriteFile(tmp / "resources",
                       "krel*rec.initialDelayBeforeDesktopResize_Msecs: 3000\n");
  std::string err;
  ASSERT_EQ(krel_test::Run({"xrdb", "-nocpp", "-display", real.display(), "-load",
                            tmp / "resources"},
                           nullptr, &err),
            0)
      << err;
  Display* rdpy = XOpenDisplay(real.display().c_str());
  ASSERT_NE(rdpy, nullptr);
  Window parent = XCreateSimpleWindow(rdpy, DefaultRootWindow(rdpy), 0, 0, 320, 240, 0, 0, 0);
  XMapWindow(rdpy, parent);
  XSync(rdpy, False);

  Proxy proxy({"-display", real.display(), "-parent", std::to_string(parent)}, tmp / "err",
              {"HOME=" + tmp.path(), "XFILESEARCHPATH=" + tmp / "%N",
               "XUSERFILESEARCHPATH=" + tmp / "%N", "XAPPLRESDIR=" + tmp.path(),
               "XENVIRONMENT=" + tmp / "none"});
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  ASSERT_EQ(ScreenWidth(proxy.display()), 320);

  XResizeWindow(rdpy, parent, 400, 300);
  XSync(rdpy, False);
  auto resized = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(ScreenWidth(proxy.display()), 320) << "resized before the configured delay";
  int width = 0;
  while (width != 400 && std::chrono::steady_clock::now() - resized < std::chrono::seconds(20)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    width = ScreenWidth(proxy.display());
  }
  EXPECT_EQ(width, 400);
  XCloseDisplay(rdpy);
}

}  // namespace
