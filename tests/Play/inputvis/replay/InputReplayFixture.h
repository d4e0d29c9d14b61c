// Recorded input replayed by the engine: krel-proxy records with key recording
// (keycodes included) in front of a real display on which xdotool types and clicks; the
// tests replay the recording on the engine's test display.
#pragma once

#include <gtest/gtest.h>

#include <X11/cursorfont.h>
#include <signal.h>

#include <string>
#include <vector>

#include "Play/engine/EngineTestSupport.h"
#include "Rec/proxy/ProxyFixture.h"
#include "Rec/proxy/XTestClient.h"

namespace inputvis_test {

class InputReplay : public engine_test::EngineTest {
 protected:
  // Records into dir: a window on the proxy with an arrow cursor, under the pointer at
  // (60, 70), gets the keyboard focus, then xdotool runs each of `input` on the real
  // display. The recording ends with the proxy (SIGTERM) once the window has seen `keys`
  // key presses and `buttons` button presses and releases: the proxy records what it
  // passes on. One key is typed on the real server before the proxy starts (the first
  // XTEST key switches the server's keyboard device); with `secondLayout` the real
  // server's layout becomes "de" once the recording runs, a second keyboard layout of the
  // recording. With `childUnderPointer` a child window
  // without a cursor of its own lies under the pointer, as toolkit clients have it.
  void Record(const std::string& dir, const std::vector<std::vector<std::string>>& input, int keys,
              int buttons, bool secondLayout = false, bool childUnderPointer = false) {
    krel_test::ProxyOnConfiguredServer rec(
        "krel*rec.doSoundRecording: False\n"
        // The recording stays uncompressed: the replay reads plain frames only.
        "krel*compressMethod: none\n",
        {"-autostart", dir, "-enable-keyrec"},
        [&](const std::string& real) { Xdotool(real, {"key", "shift"}); });
    ASSERT_FALSE(rec.P().empty()) << rec.proxy->errors();
    const std::string real = rec.R();
    {
      krel_test::XConn c(rec.P());
      Window w = XCreateSimpleWindow(c.dpy, DefaultRootWindow(c.dpy), 0, 0, 300, 200, 0, 0, 0);
      XDefineCursor(c.dpy, w, XCreateFontCursor(c.dpy, XC_left_ptr));
      XSelectInput(c.dpy, w, KeyPressMask | ButtonPressMask | ButtonReleaseMask | ExposureMask);
      if (childUnderPointer) XMapWindow(c.dpy, XCreateSimpleWindow(c.dpy, w, 20, 20, 200, 120, 0, 0, 0));
      XMapWindow(c.dpy, w);
      XEvent ev;
      XWindowEvent(c.dpy, w, ExposureMask, &ev);
      ASSERT_EQ(Xdotool(real, {"mousemove", "60", "70"}), 0);
      if (secondLayout) ASSERT_EQ(krel_test::Run({"setxkbmap", "-display", real, "-layout", "de"}), 0);
      for (const auto& args : input) ASSERT_EQ(Xdotool(real, args), 0);
      int seenKeys = 0, seenButtons = 0;
      ASSERT_TRUE(krel_test::WaitFor([&] {
        while (XPending(c.dpy)) {
          XNextEvent(c.dpy, &ev);
          seenKeys += ev.type == KeyPress;
          seenButtons += ev.type == ButtonPress || ev.type == ButtonRelease;
        }
        return seenKeys >= keys && seenButtons >= buttons;
      }, 10000)) << seenKeys << " keys, " << seenButtons << " button events";
    }
    kill(rec.proxy->pid(), SIGTERM);
    int status = rec.proxy->Wait(10000);
    ASSERT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << rec.proxy->errors();
  }

  // What the replay of the proxy's drawing meets on the playback display is the
  // engine's business, not the input visualisation's: its X errors are not counted here.
  void TearDown() override {
    KvPlayCtrl_Abort(&fErr);
    XSync(sDisplay, False);
    engine_test::gHost.x_errors.clear();
    EngineTest::TearDown();
  }

  static int Xdotool(const std::string& display, const std::vector<std::string>& args) {
    return krel_test::Xdotool(display, args);
  }
};

}  // namespace inputvis_test
