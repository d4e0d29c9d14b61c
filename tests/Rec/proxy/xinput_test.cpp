// The real server's floating XInput devices, mirrored by a proxy that does
// not synchronise its keyboard with the real server: they are listed by the
// proxy's XInput, and what they do on the real server reaches the proxy's
// XInput clients as events of the mirrors.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ProxyFixture.h"

using krel_test::ProxyOnConfiguredServer;

namespace {

const char kSyncOff[] = "krel*proxy.syncKeyboardConfig: False\n";

// Floats the real server's own keyboard and mouse, as a tablet or other
// extension device is on a real desktop.
void FloatDevices(const std::string& real) {
  for (const char* name : {"Xvfb keyboard", "Xvfb mouse"})
    EXPECT_EQ(krel_test::Run({"xinput", "float", name}, nullptr, nullptr, {"DISPLAY=" + real}), 0);
}

std::string XinputList(const std::string& display) {
  std::string out;
  EXPECT_EQ(krel_test::Run({"xinput", "list"}, &out, nullptr, {"DISPLAY=" + display}), 0);
  return out;
}

// Waits up to 20 s for text in a file that a program writes.
bool WaitForText(const std::string& file, const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (krel_test::ReadFile(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The first two keysyms of the first group of every key of a named device, as a
// server's XKB describes them, at 2 x keycode + level; empty when the device is
// missing. (The core keysym
// table of a mirror may be wider than the real one's: the server derives it from
// its XKB keymap, which the mirror's core keysyms were turned into.)
std::vector<KeySym> FirstGroupKeysyms(const std::string& display, const std::string& name) {
  std::vector<KeySym> syms;
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return syms;
  int n = 0;
  XDeviceInfo* devices = XListInputDevices(d, &n);
  for (int i = 0; i < n && syms.empty(); i++) {
    if (name != devices[i].name) continue;
    XkbDescPtr xkb = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, int(devices[i].id));
    if (!xkb) continue;
    syms.assign(2 * (size_t(xkb->max_key_code) + 1), NoSymbol);
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; kc++)
      for (int level = 0; level < 2; level++)
        if (XkbKeyNumGroups(xkb, kc) > 0 && XkbKeyGroupWidth(xkb, kc, 0) > level)
          syms[2 * kc + level] = XkbKeySymEntry(xkb, kc, level, 0);
    XkbFreeKeyboard(xkb, 0, True);
  }
  if (devices) XFreeDeviceList(devices);
  XCloseDisplay(d);
  return syms;
}

TEST(XInputDevices, FloatingDevicesAreMirroredAndTheirEventsArrive) {
  ProxyOnConfiguredServer s(kSyncOff, {}, FloatDevices);
  ASSERT_FALSE(s.P().empty()) << s.proxy->errors();
  std::string list = XinputList(s.P());
  for (const char* name : {"Xvfb keyboard", "Xvfb mouse"}) {
    size_t at = list.find(name);
    ASSERT_NE(at, std::string::npos) << list;
    EXPECT_NE(list.substr(at, list.find('\n', at) - at).find("floating slave"), std::string::npos)
        << list;
  }

  // The mirrored keyboard has the real one's keys.
  const std::vector<KeySym> realSyms = FirstGroupKeysyms(s.R(), "Xvfb keyboard");
  const std::vector<KeySym> mirrorSyms = FirstGroupKeysyms(s.P(), "Xvfb keyboard");
  ASSERT_GT(realSyms.size(), 2u * 38);
  EXPECT_EQ(realSyms[2 * 38], KeySym(XK_a));
  EXPECT_TRUE(mirrorSyms == realSyms) << "the mirror's keysyms differ from the real keyboard's";

  // xinput test prints every event of the device as it comes.
  const std::string keys = s.tmp / "keys", mouse = s.tmp / "mouse";
  krel_test::BackgroundProgram keyTest(
      {"sh", "-c", "exec stdbuf -oL xinput test 'Xvfb keyboard' > " + keys}, s.P());
  krel_test::BackgroundProgram mouseTest(
      {"sh", "-c", "exec stdbuf -oL xinput test 'Xvfb mouse' > " + mouse}, s.P());

  Display* r = XOpenDisplay(s.R().c_str());
  ASSERT_TRUE(r);
  int n = 0;
  XDeviceInfo* devices = XListInputDevices(r, &n);
  XDevice *keyboard = nullptr, *pointer = nullptr;
  for (int i = 0; i < n; i++) {
    if (std::string(devices[i].name) == "Xvfb keyboard") keyboard = XOpenDevice(r, devices[i].id);
    if (std::string(devices[i].name) == "Xvfb mouse") pointer = XOpenDevice(r, devices[i].id);
  }
  XFreeDeviceList(devices);
  ASSERT_TRUE(keyboard && pointer);

  // The clients select their events at their own pace: send until seen.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool key = false, button = false, motion = false;
  while ((!key || !button || !motion) && std::chrono::steady_clock::now() < deadline) {
    XTestFakeDeviceKeyEvent(r, keyboard, 38, True, nullptr, 0, CurrentTime);
    XTestFakeDeviceKeyEvent(r, keyboard, 38, False, nullptr, 0, CurrentTime);
    XTestFakeDeviceButtonEvent(r, pointer, 1, True, nullptr, 0, CurrentTime);
    XTestFakeDeviceButtonEvent(r, pointer, 1, False, nullptr, 0, CurrentTime);
    int axes[2] = {5, 7};
    XTestFakeDeviceMotionEvent(r, pointer, True, 0, axes, 2, CurrentTime);
    XSync(r, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string k = krel_test::ReadFile(keys), m = krel_test::ReadFile(mouse);
    key = k.find("key press   38") != std::string::npos && k.find("key release 38") != std::string::npos;
    button = m.find("button press   1") != std::string::npos;
    motion = m.find("motion") != std::string::npos;
  }
  EXPECT_TRUE(key) << krel_test::ReadFile(keys);
  EXPECT_TRUE(button) << krel_test::ReadFile(mouse);
  EXPECT_TRUE(motion) << krel_test::ReadFile(mouse);
  XCloseDevice(r, keyboard);
  XCloseDevice(r, pointer);
  XCloseDisplay(r);
}

}  // namespace
