// A recording of text typed in more than one layout and script, made by krel-proxy with
// key recording (keycodes included) in front of an Xvfb, for the tests of what the key
// display shows of it. In order:
// 1. xdotool types "aüb€ß" on the us keyboard: "ü", "€" and "ß" are on no key, so
//    xdotool binds each to a spare key just for its press and unbinds it at once.
// 2. "ω" on a spare key bound just before its press and kept bound: the recorder
//    writes the layout that holds it only after the key (kSpareKeysym).
// 3. The keyboard becomes us,de (setxkbmap), the group switches to de, and the keys
//    AD06 and AE11 ("y" and "-" in us) are typed by keycode: "zß" in de.
// The steps wait for the recorder's layout files where the next step depends on them,
// never for a fixed time.
#pragma once

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <string>

#include "Play/inputvis/KSXKB.h"
#include "Rec/proxy/ProxyFixture.h"
#include "Rec/proxy/XTestClient.h"

namespace inputvis_test {

// The character of the spare key that stays bound (a lower-case letter: a single
// keysym bound to a key gives its capital the shifted level).
constexpr KeySym kSpareKeysym = XK_Greek_omega;
constexpr unsigned kKeycodeAD06 = 29, kKeycodeAE11 = 20;
constexpr int kTypedKeys = 8;

// Whether a layout file of the directory passes the test.
inline bool LayoutFileHas(const std::string& dir, const std::function<bool(const kestrel::KSXKB&)>& test) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("xkm.", 0) != 0 || name.size() < 6 || name.compare(name.size() - 6, 6, ".scrib") != 0) continue;
    kestrel::Ptr<kestrel::KSXKB> xkb = kestrel::KSXKB::LoadFromXkmFile(e.path().string());
    if (xkb && test(*xkb)) return true;
  }
  return false;
}

inline void TapKeycode(Display* d, unsigned keycode) {
  XTestFakeKeyEvent(d, keycode, True, CurrentTime);
  XTestFakeKeyEvent(d, keycode, False, CurrentTime);
  XSync(d, False);
}

inline void RecordTypedText(const std::string& dir) {
  krel_test::ProxyOnConfiguredServer rec(
      "krel*rec.doSoundRecording: False\n"
      // Plain frames: the replay tests read them as they are.
      "krel*compressMethod: none\n",
      {"-autostart", dir, "-enable-keyrec"},
      // The first XTEST key switches the server's keyboard device, which the recorder
      // would take for a layout change in the middle of the steps.
      [](const std::string& real) { krel_test::Xdotool(real, {"key", "shift"}); });
  ASSERT_FALSE(rec.P().empty()) << rec.proxy->errors();
  const std::string real = rec.R();
  krel_test::XConn c(rec.P());
  ASSERT_TRUE(c.dpy);
  Window w = XCreateSimpleWindow(c.dpy, DefaultRootWindow(c.dpy), 0, 0, 300, 200, 0, 0, 0);
  XSelectInput(c.dpy, w, KeyPressMask | ExposureMask);
  XMapWindow(c.dpy, w);
  XEvent ev;
  XWindowEvent(c.dpy, w, ExposureMask, &ev);
  ASSERT_EQ(krel_test::Xdotool(real, {"mousemove", "60", "70"}), 0);
  int seen = 0;
  auto seenKeys = [&](int n) {
    return krel_test::WaitFor([&] {
      while (XPending(c.dpy)) {
        XNextEvent(c.dpy, &ev);
        seen += ev.type == KeyPress;
      }
      return seen >= n;
    }, 10000);
  };

  ASSERT_EQ(krel_test::Xdotool(real, {"type", "--delay", "80", "aüb€ß"}), 0);
  ASSERT_TRUE(seenKeys(5)) << seen << " keys";

  krel_test::XConn r(real);
  ASSERT_TRUE(r.dpy);
  const KeyCode spare = krel_test::SpareKeycode(r.dpy);
  ASSERT_NE(spare, 0);
  KeySym sym = kSpareKeysym;
  XChangeKeyboardMapping(r.dpy, spare, 1, &sym, 1);
  XSync(r.dpy, False);
  TapKeycode(r.dpy, spare);
  ASSERT_TRUE(seenKeys(6)) << seen << " keys";
  // The layout with the binding is in the recording before the binding goes.
  ASSERT_TRUE(krel_test::WaitFor([&] {
    return LayoutFileHas(dir, [&](const kestrel::KSXKB& k) { return k.KeySymAt(spare, 0, 0) == kSpareKeysym; });
  }, 10000)) << "no layout file binds the spare key " << int(spare) << [&] {
    std::string files;
    LayoutFileHas(dir, [&](const kestrel::KSXKB& k) {
      files += std::to_string(k.KeySymAt(spare, 0, 0)) + "/" + std::to_string(k.KeyNumGroups(spare)) + " ";
      return false;
    });
    return files;
  }();

  std::string err;
  ASSERT_EQ(krel_test::Run({"setxkbmap", "-display", real, "-layout", "us,de"}, nullptr, &err), 0) << err;
  ASSERT_TRUE(krel_test::WaitFor([&] {
    return LayoutFileHas(dir, [](const kestrel::KSXKB& k) { return k.KeyNumGroups(kKeycodeAD06) == 2; });
  }, 10000)) << "no layout file has the second group";
  ASSERT_TRUE(XkbLockGroup(r.dpy, XkbUseCoreKbd, 1));
  XkbStateRec state{};
  ASSERT_TRUE(krel_test::WaitFor([&] {
    return XkbGetState(r.dpy, XkbUseCoreKbd, &state) == Success && state.group == 1;
  }, 5000));
  TapKeycode(r.dpy, kKeycodeAD06);
  TapKeycode(r.dpy, kKeycodeAE11);
  ASSERT_TRUE(seenKeys(kTypedKeys)) << seen << " keys";
  c.Close();

  kill(rec.proxy->pid(), SIGTERM);
  int status = rec.proxy->Wait(10000);
  ASSERT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << rec.proxy->errors();
}

}  // namespace inputvis_test
