// gtest goes before the X headers, whose None and Bool macros clash with it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <sstream>

#include "support/TestSupport.h"
#include "support/XorgServer.h"

// A zero exit status shows that the server accepted a connection; the search for XKEYBOARD also
// shows that the tool's output was captured.
TEST(TestSupport, XvfbAnswers) {
  krel_test::Xvfb x;
  std::string out;
  int status = krel_test::Run({"xdpyinfo", "-display", x.display()}, &out);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("XKEYBOARD"), std::string::npos);
}

namespace {

// The "name<TAB>id=N" pairs of `xinput list`, as "name=N".
std::vector<std::string> DeviceList(const std::string& display) {
  // The exit status of xinput is dropped on purpose of the comparison: a failed run yields no
  // usable lines, so the caller's check against its expected list fails.
  std::string out;
  krel_test::Run({"xinput", "list"}, &out, nullptr, {"DISPLAY=" + display});
  std::vector<std::string> devices;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    size_t id = line.find("id=");
    // The tree drawing before the name is not ASCII.
    size_t name = line.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Both marks must be present, and the order check keeps the unsigned id - name below from
    // wrapping round.
    if (id == std::string::npos || name == std::string::npos || name > id) continue;
    std::string n = line.substr(name, id - name);
    // Cuts the padding and the tab between name and id. On an all-blank name find_last_not_of
    // gives npos, and npos + 1 is 0, so the whole string goes.
    n.erase(n.find_last_not_of(" \t") + 1);
    // The + 3 skips "id=", and atoi stops at the first non-digit, so "Touchpad \tid=7\t[" becomes
    // "Touchpad=7".
    devices.push_back(n + "=" + std::to_string(std::atoi(line.c_str() + id + 3)));
  }
  // Byte order, so capitals come before small letters: "Virtual core XTEST pointer=4" precedes
  // "Virtual core keyboard=3". Expected lists must be written in this order.
  std::sort(devices.begin(), devices.end());
  return devices;
}

// One server setup and the devices it must report; listed is compared as a whole with DeviceList's
// sorted result.
struct XorgKind {
  krel_test::XorgDevices devices;
  std::vector<std::string> listed;
};

// gtest finds this by argument-dependent lookup and uses it to show the parameter in its messages.
void PrintTo(const XorgKind& kind, std::ostream* os) {
  *os << (kind.devices == krel_test::XorgDevices::kNone ? "no input devices" : "desktop devices");
}

class XorgDummyKinds : public ::testing::TestWithParam<XorgKind> {};

TEST_P(XorgDummyKinds, AnswersAndListsItsDevices) {
  krel_test::XorgDummy x(GetParam().devices);
  std::string out;
  EXPECT_EQ(krel_test::Run({"xdpyinfo", "-display", x.display()}, &out), 0);
  EXPECT_NE(out.find("The X.Org Foundation"), std::string::npos) << out;
  EXPECT_NE(out.find("XInputExtension"), std::string::npos);
  EXPECT_NE(out.find("1024x768 pixels"), std::string::npos);
  EXPECT_EQ(DeviceList(x.display()), GetParam().listed) << x.log();
  // Keycodes as on a desktop, whatever devices the server has.
  EXPECT_EQ(krel_test::Run({"setxkbmap", "-display", x.display(), "-print"}, &out), 0);
  EXPECT_NE(out.find("evdev"), std::string::npos) << out;
}

// The name generator goes by position: index 0 is the server without devices. Reordering the
// values swaps the names, and a third value would repeat "Desktop", while gtest requires unique
// names.
INSTANTIATE_TEST_SUITE_P(
    TestSupport, XorgDummyKinds,
    ::testing::Values(
        XorgKind{krel_test::XorgDevices::kNone,
                 {"Virtual core XTEST keyboard=5", "Virtual core XTEST pointer=4",
                  "Virtual core keyboard=3", "Virtual core pointer=2"}},
        XorgKind{krel_test::XorgDevices::kDesktop,
                 {"Keyboard=8", "Power Button=6", "Touchpad=7", "Virtual core XTEST keyboard=5",
                  "Virtual core XTEST pointer=4", "Virtual core keyboard=3",
                  "Virtual core pointer=2"}}),
    [](const auto& info) { return info.index == 0 ? std::string("NoDevices") : std::string("Desktop"); });

// Keys, buttons and the wheel sent through the inputtest devices reach a client of the
// server as the core events a real keyboard and mouse make.
TEST(TestSupport, XorgDummyDesktopDevicesSendInput) {
  krel_test::XorgDummy x(krel_test::XorgDevices::kDesktop);
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  // The window is as large as the 1024x768 screen, so the pointer position used below lies inside
  // it.
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1024, 768, 0, 0, 0);
  XSelectInput(d, w, KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                         ExposureMask);
  XMapWindow(d, w);
  XEvent e;
  // Waits for Expose because focusing a window that is not yet viewable is a BadMatch error.
  // XPending is asked first, as XNextEvent blocks on an empty queue.
  ASSERT_TRUE(krel_test::WaitFor([&] {
    while (XPending(d)) {
      XNextEvent(d, &e);
      if (e.type == Expose) return true;
    }
    return false;
  }));
  // Key events follow the focus and button events the pointer, so both are placed. XSync then has
  // the server handle these requests before any device input is sent.
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XWarpPointer(d, None, w, 0, 0, 0, 0, 100, 100);
  XSync(d, False);

  const int keycodeA = XKeysymToKeycode(d, XK_a);
  x.keyboard().TapKey(keycodeA);
  x.touchpad().Click(1);
  x.touchpad().Wheel(1);
  x.touchpad().Wheel(-1);
  ASSERT_TRUE(x.keyboard().Sync());
  ASSERT_TRUE(x.touchpad().Sync());

  std::vector<std::string> seen;
  EXPECT_TRUE(krel_test::WaitFor([&] {
    // Releases are taken off the queue but not recorded, so four presses complete the list.
    while (XPending(d)) {
      XNextEvent(d, &e);
      if (e.type == KeyPress) seen.push_back("key " + std::to_string(e.xkey.keycode));
      if (e.type == ButtonPress) seen.push_back("button " + std::to_string(e.xbutton.button));
    }
    return seen.size() >= 4;
  }));
  // The core protocol reports wheel steps as buttons: Wheel(1) arrives as button 5 and Wheel(-1)
  // as button 4.
  EXPECT_EQ(seen, (std::vector<std::string>{"key " + std::to_string(keycodeA), "button 1",
                                            "button 5", "button 4"}));
  XCloseDisplay(d);
}

}  // namespace
