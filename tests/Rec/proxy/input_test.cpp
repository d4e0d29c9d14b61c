// Input through the proxy: keys typed and the pointer moved on the real server
// reach the proxy's clients.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <functional>
#include <thread>

#include "ProxyFixture.h"
#include "XTestClient.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using krel_test::Proxy;
using krel_test::ReadFile;
using krel_test::TempDir;
using krel_test::Xdotool;
using krel_test::Xvfb;

namespace {

// "x:12 y:34 ..." of xdotool getmouselocation.
std::pair<int, int> PointerOf(const std::string& display) {
  std::string out;
  Xdotool(display, {"getmouselocation"}, &out);
  int x = -1, y = -1;
  sscanf(out.c_str(), "x:%d y:%d", &x, &y);
  return {x, y};
}

// Where the proxy's screen begins on the real root: inside the border of the
// proxy's top-level window.
std::pair<int, int> ProxyScreenOrigin(const std::string& real) {
  Display* d = XOpenDisplay(real.c_str());
  if (!d) return {-1, -1};
  std::pair<int, int> at = {-1, -1};
  Window root, parent, *top = nullptr, *inner = nullptr, child;
  unsigned ntop = 0, ninner = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &top, &ntop) && ntop == 1 &&
      XQueryTree(d, top[0], &root, &parent, &inner, &ninner) && ninner == 1)
    XTranslateCoordinates(d, inner[0], root, 0, 0, &at.first, &at.second, &child);
  if (top) XFree(top);
  if (inner) XFree(inner);
  XCloseDisplay(d);
  return at;
}

using krel_test::WaitFor;

TEST(ProxyInput, TextTypedOnTheRealServerArrivesInAnXterm) {
  TempDir tmp;
  Xvfb real;
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  std::string file = tmp / "typed";
  krel_test::BackgroundProgram xterm({"xterm", "-geometry", "80x24+0+0", "-e", "sh", "-c",
                                     "read x; echo \"$x\" > " + file + ".part; mv " + file +
                                         ".part " + file},
                                    proxy.display());
  // The xterm is ready once its window is mapped.
  ASSERT_TRUE(WaitFor(
      [&] {
        return Xdotool(proxy.display(), {"search", "--onlyvisible", "--class", "xterm"}) == 0;
      },
      10000));
  ASSERT_EQ(Xdotool(real.display(), {"mousemove", "100", "100"}), 0);
  ASSERT_EQ(Xdotool(real.display(), {"type", "--delay", "20", "hello World"}), 0);
  ASSERT_EQ(Xdotool(real.display(), {"key", "Return"}), 0);
  EXPECT_TRUE(WaitFor([&] { return ReadFile(file) == "hello World\n"; }, 5000))
      << "got: '" << ReadFile(file) << "'";
}

TEST(ProxyInput, PointerFollowsTheRealPointer) {
  TempDir tmp;
  Xvfb real;
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  auto [ox, oy] = ProxyScreenOrigin(real.display());
  ASSERT_GE(ox, 0);
  const std::pair<int, int> targets[] = {{123, 45}, {700, 500}, {0, 0}};  // on the proxy
  for (auto [x, y] : targets) {
    ASSERT_EQ(Xdotool(real.display(),
                      {"mousemove", std::to_string(ox + x), std::to_string(oy + y)}),
              0);
    EXPECT_TRUE(WaitFor([&] { return PointerOf(proxy.display()) == std::make_pair(x, y); }, 10000))
        << x << "," << y << " became " << PointerOf(proxy.display()).first << ","
        << PointerOf(proxy.display()).second;
  }
}

// A window of a client of the proxy that takes the events of the mask it selects,
// one at a time, as they are asked for; it knows when it is mapped.
class EventWindow {
 public:
  EventWindow(const std::string& display, int x, int y, unsigned width, unsigned height, long mask)
      : fConn(display) {
    if (!fConn.dpy) return;
    Display* d = fConn.dpy;
    fWindow = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, width, height, 0, 0, 0);
    XSelectInput(d, fWindow, mask | StructureNotifyMask);
    XMapWindow(d, fWindow);
    XSync(d, False);
  }
  virtual ~EventWindow() = default;
  bool Mapped() {
    Pump();
    return fMapped;
  }

 protected:
  virtual void Take(XEvent& e) = 0;
  void Pump() {
    if (!fConn.dpy) return;
    while (XPending(fConn.dpy)) {
      XEvent e;
      XNextEvent(fConn.dpy, &e);
      if (e.type == MapNotify) fMapped = true;
      Take(e);
    }
  }
  Display* dpy() const { return fConn.dpy; }

 private:
  krel_test::XConn fConn;
  Window fWindow = 0;
  bool fMapped = false;
};

// A window that counts the key presses it is given. As toolkits do, it selects the
// motions over it, which are then its own on the real server.
class KeyCounter : public EventWindow {
 public:
  KeyCounter(const std::string& display, int x, int y, unsigned width, unsigned height)
      : EventWindow(display, x, y, width, height, KeyPressMask | PointerMotionMask | EnterWindowMask) {}
  // The first keysym of each key pressed so far, as the keymap is when it is read.
  const std::vector<KeySym>& Pressed() {
    Pump();
    return fPressed;
  }

 private:
  void Take(XEvent& e) override {
    if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
    if (e.type == KeyPress) fPressed.push_back(XkbKeycodeToKeysym(dpy(), e.xkey.keycode, 0, 0));
  }
  std::vector<KeySym> fPressed;
};

// With a minimum interval between motions, a motion inside the interval waits,
// but a click commits it first so the click lands where the pointer is. A key typed
// after the motion, which commits nothing, shows that the proxy has taken the motion
// in: the proxy reads the real server's events in order.
TEST(ProxyInput, ClickCommitsADelayedMotion) {
  TempDir tmp;
  Xvfb real;
  Proxy proxy({"-display", real.display(), "-minTimeBetweenMotionEventsMsec", "10000"},
              tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  auto [ox, oy] = ProxyScreenOrigin(real.display());
  ASSERT_GE(ox, 0);
  auto moveTo = [&, ox = ox, oy = oy](int x, int y) {
    return Xdotool(real.display(), {"mousemove", std::to_string(ox + x), std::to_string(oy + y)});
  };
  ASSERT_EQ(moveTo(10, 10), 0);
  ASSERT_TRUE(WaitFor([&] { return PointerOf(proxy.display()) == std::make_pair(10, 10); }, 5000));
  // Under the pointer before and after the motion: it takes the key either way.
  KeyCounter counter(proxy.display(), 0, 0, 400, 300);
  ASSERT_TRUE(WaitFor([&] { return counter.Mapped(); }, 10000));

  ASSERT_EQ(moveTo(300, 200), 0);
  ASSERT_EQ(Xdotool(real.display(), {"key", "a"}), 0);
  ASSERT_TRUE(WaitFor([&] { return !counter.Pressed().empty(); }, 10000)) << "the key never came";
  EXPECT_EQ(PointerOf(proxy.display()), std::make_pair(10, 10)) << "the motion was not delayed";

  ASSERT_EQ(Xdotool(real.display(), {"click", "1"}), 0);
  EXPECT_TRUE(WaitFor([&] { return PointerOf(proxy.display()) == std::make_pair(300, 200); }, 2000));
}

// Keys typed on the real server right after the pointer has moved into a window of a
// proxy client reach that window, every one and in order, as they would on a plain
// server: with the focus following the pointer, a key that overtook the motion would
// go to the window the pointer left. The motion and the first key go out together;
// the rest of the text follows at a typist's pace, where the second text has
// characters on no key, which xdotool types by remapping a spare key for each.
TEST(ProxyInput, KeysTypedRightAfterThePointerMovesInAllArrive) {
  const struct {
    const char* rest;
    std::vector<KeySym> keysyms;
  } cases[] = {
      {"bcde", {XK_a, XK_b, XK_c, XK_d, XK_e}},
      // The spare key is unmapped again by the time its press is read: NoSymbol.
      {"\u00fcb\u20ac\u00e7", {XK_a, NoSymbol, XK_b, NoSymbol, NoSymbol}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rest);
    TempDir tmp;
    Xvfb real;
    Proxy proxy({"-display", real.display(), "-bw", "0"}, tmp / "err");
    ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
    auto [ox, oy] = ProxyScreenOrigin(real.display());
    ASSERT_GE(ox, 0);
    ASSERT_EQ(Xdotool(real.display(), {"mousemove", std::to_string(ox + 10), std::to_string(oy + 10)}), 0);
    ASSERT_TRUE(WaitFor([&] { return PointerOf(proxy.display()) == std::make_pair(10, 10); }, 10000));
    KeyCounter counter(proxy.display(), 100, 100, 300, 200);
    ASSERT_TRUE(WaitFor([&] { return counter.Mapped(); }, 10000));
    {
      krel_test::XConn typist(real.display());
      ASSERT_TRUE(typist.dpy);
      const int a = XKeysymToKeycode(typist.dpy, XK_a);
      XTestFakeMotionEvent(typist.dpy, 0, ox + 250, oy + 200, CurrentTime);
      XTestFakeKeyEvent(typist.dpy, a, True, CurrentTime);
      XTestFakeKeyEvent(typist.dpy, a, False, CurrentTime);
      XSync(typist.dpy, False);
    }
    ASSERT_EQ(Xdotool(real.display(), {"type", "--delay", "150", c.rest}), 0);
    EXPECT_TRUE(WaitFor([&] { return counter.Pressed().size() >= c.keysyms.size(); }, 10000));
    std::vector<KeySym> pressed = counter.Pressed();
    for (size_t i = 0; i < pressed.size() && i < c.keysyms.size(); ++i)
      if (c.keysyms[i] == NoSymbol) pressed[i] = NoSymbol;
    EXPECT_EQ(pressed, c.keysyms) << proxy.errors();
  }
}

// A window of a client that notes the pointer, crossing and focus events it is
// given, each as a line with what a client decides on (the crossing and focus
// modes and details, the focus flag, the button state).
class EventLog : public EventWindow {
 public:
  EventLog(const std::string& display, int x, int y, unsigned width, unsigned height)
      : EventWindow(display, x, y, width, height,
                    ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask |
                        FocusChangeMask) {}
  // Whether the pointer has come to (x, y) of the window.
  bool PointerAt(int x, int y) {
    Pump();
    return fX == x && fY == y;
  }
  const std::vector<std::string>& lines() {
    Pump();
    return fLines;
  }
  void Clear() {
    Pump();
    fLines.clear();
  }

 private:
  void Take(XEvent& e) override {
    char line[160] = "";
    switch (e.type) {
      case ButtonPress:
      case ButtonRelease:
        snprintf(line, sizeof line, "%s %u state=0x%x", e.type == ButtonPress ? "ButtonPress" : "ButtonRelease",
                 e.xbutton.button, e.xbutton.state);
        fX = e.xbutton.x, fY = e.xbutton.y;
        break;
      case MotionNotify:
        snprintf(line, sizeof line, "MotionNotify state=0x%x", e.xmotion.state);
        fX = e.xmotion.x, fY = e.xmotion.y;
        break;
      case EnterNotify:
      case LeaveNotify:
        snprintf(line, sizeof line, "%s mode=%d detail=%d focus=%d",
                 e.type == EnterNotify ? "EnterNotify" : "LeaveNotify", e.xcrossing.mode, e.xcrossing.detail,
                 e.xcrossing.focus);
        fX = e.xcrossing.x, fY = e.xcrossing.y;
        break;
      case FocusIn:
      case FocusOut:
        snprintf(line, sizeof line, "%s mode=%d detail=%d", e.type == FocusIn ? "FocusIn" : "FocusOut",
                 e.xfocus.mode, e.xfocus.detail);
        break;
    }
    if (*line) fLines.push_back(line);
  }
  int fX = -1, fY = -1;
  std::vector<std::string> fLines;
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// A click where the pointer already is gives a client of the proxy the events a
// plain server gives: the press and the release, with no motion before either.
// A motion between them reads as a drag (xterm extends its selection by one).
TEST(ProxyInput, AClickGivesTheEventsOfAPlainServer) {
  const struct {
    const char* from;
    bool toTheProxy;  // sent with XTEST to the proxy's display, else to the real one
  } cases[] = {{"from the real display", false}, {"sent with XTEST to the proxy's display", true}};
  TempDir tmp;
  Xvfb plain, real;
  Proxy proxy({"-display", real.display(), "-bw", "0"}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  auto [ox, oy] = ProxyScreenOrigin(real.display());
  ASSERT_GE(ox, 0);
  EventLog onPlain(plain.display(), 100, 100, 300, 200), onProxy(proxy.display(), 100, 100, 300, 200);
  ASSERT_TRUE(WaitFor([&] { return onPlain.Mapped() && onProxy.Mapped(); }, 10000));
  ASSERT_EQ(Xdotool(plain.display(), {"mousemove", "250", "200"}), 0);
  ASSERT_EQ(Xdotool(real.display(), {"mousemove", std::to_string(ox + 250), std::to_string(oy + 200)}), 0);
  ASSERT_TRUE(WaitFor([&] { return onPlain.PointerAt(150, 100) && onProxy.PointerAt(150, 100); }, 10000));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    onPlain.Clear();
    onProxy.Clear();
    auto released = [](EventLog& log) {
      return WaitFor([&] { return !log.lines().empty() && log.lines().back().rfind("ButtonRelease", 0) == 0; },
                     10000);
    };
    ASSERT_EQ(Xdotool(plain.display(), {"click", "1"}), 0);
    ASSERT_TRUE(released(onPlain)) << Joined(onPlain.lines());
    ASSERT_EQ(Xdotool(c.toTheProxy ? proxy.display() : real.display(), {"click", "1"}), 0);
    ASSERT_TRUE(released(onProxy)) << Joined(onProxy.lines());
    EXPECT_EQ(Joined(onProxy.lines()), Joined(onPlain.lines()));
  }
}

}  // namespace
