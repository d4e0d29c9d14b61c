// Key interceptions: keys typed on the real server into the proxy's screen are
// reported to control clients and passed on or swallowed as the interceptions say.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Rec/control/client/XScribCtrl.h"
#include "Rec/proxy/ProxyFixture.h"
#include "Rec/proxy/XTestClient.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

using krel_test::Proxy;
using krel_test::TempDir;
using krel_test::WaitFor;
using krel_test::XConn;
using krel_test::Xdotool;
using krel_test::Xvfb;

namespace {

struct Key {
  int type;
  unsigned keycode, state;
  int x, y;
};

// A proxy in front of a real server, a window on the proxy that records its key events
// like xev, and a control client that selected intercepted keys.
class Interception : public ::testing::Test {
 protected:
  void SetUp() override {
    proxy = std::make_unique<Proxy>(std::vector<std::string>{"-display", real.display()}, tmp / "err");
    ASSERT_FALSE(proxy->display().empty()) << proxy->errors();
    xev = std::make_unique<XConn>(proxy->display());
    win = XCreateSimpleWindow(xev->dpy, DefaultRootWindow(xev->dpy), 0, 0, 300, 200, 0, 0, 0);
    XSelectInput(xev->dpy, win, KeyPressMask | KeyReleaseMask | ExposureMask);
    XMapWindow(xev->dpy, win);
    XEvent ev;
    XWindowEvent(xev->dpy, win, ExposureMask, &ev);
    ctrl = std::make_unique<XConn>(proxy->display());
    int error_base;
    ASSERT_TRUE(XScribCtrl_QueryExtension(ctrl->dpy, &event_base, &error_base));
    XScribCtrl_SelectInput(ctrl->dpy, ScribCtrl_InterceptedKeyMask);
    XSync(ctrl->dpy, False);
    XConn r(real.display());
    keycode_d = XKeysymToKeycode(r.dpy, XK_d);
    keycode_x = XKeysymToKeycode(r.dpy, XK_x);
    // The pointer inside the window, so that it has the focus.
    ASSERT_EQ(Xdotool(real.display(), {"mousemove", "60", "70"}), 0);
  }

  // Types the keys on the real server (an xdotool "key" argument, or whole xdotool
  // arguments separated by spaces), then x as a marker: once the window has seen the
  // marker's press, the proxy has handled everything before it.
  void Type(const std::string& keys) {
    std::vector<std::string> args = {"key", keys};
    if (keys.find(' ') != std::string::npos) {
      args.clear();
      std::istringstream words(keys);
      for (std::string w; words >> w;) args.push_back(w);
    }
    args.insert(args.end(), {"key", "x"});
    ASSERT_EQ(Xdotool(real.display(), args), 0);
    ASSERT_TRUE(WaitFor(
        [&] {
          while (XPending(xev->dpy)) {
            XEvent ev;
            XNextEvent(xev->dpy, &ev);
            if (ev.type == KeyPress || ev.type == KeyRelease) {
              if (ev.xkey.keycode == keycode_x) {
                marker = true;
                marker_x = ev.xkey.x;
                marker_y = ev.xkey.y;
                continue;
              }
              seen.push_back({ev.type, ev.xkey.keycode, ev.xkey.state, ev.xkey.x, ev.xkey.y});
            }
          }
          return marker;
        },
        10000));
    marker = false;
    XSync(ctrl->dpy, False);
    while (XPending(ctrl->dpy)) {
      XEvent ev;
      XNextEvent(ctrl->dpy, &ev);
      if (ev.type == event_base + ScribCtrl_InterceptedKeyEvent)
        reported.push_back(*reinterpret_cast<XScribCtrl_InterceptedKeyEvent*>(&ev));
    }
  }
  bool Saw(int type, unsigned keycode) {
    for (auto& k : seen)
      if (k.type == type && k.keycode == keycode) return true;
    return false;
  }
  void Clear() {
    seen.clear();
    reported.clear();
  }

  TempDir tmp;
  Xvfb real;
  std::unique_ptr<Proxy> proxy;
  std::unique_ptr<XConn> xev, ctrl;
  Window win = 0;
  int event_base = 0;
  unsigned keycode_d = 0, keycode_x = 0;
  bool marker = false;
  int marker_x = -1, marker_y = -1;  // where the pointer was: the window is at 0,0
  std::vector<Key> seen;
  std::vector<XScribCtrl_InterceptedKeyEvent> reported;
};

TEST_F(Interception, MatchesReportAndSwallowAsTheTableSays) {
  const unsigned kCtrlAlt = ControlMask | Mod1Mask;
  struct Def {
    unsigned mask, value;
    bool any_key, pass, release;
  };
  struct Case {
    const char* name;
    std::vector<Def> defs;
    const char* keys;
    int reports;     // intercepted-key events
    int subtype;     // of each
    bool delivered;  // the window got the key press (release for release interceptions)
  } cases[] = {
      {"swallowed", {{kCtrlAlt, kCtrlAlt, false, false, false}}, "ctrl+alt+d", 1, 0, false},
      {"passed on", {{kCtrlAlt, kCtrlAlt, false, true, false}}, "ctrl+alt+d", 1, 0, true},
      {"two, one passing",
       {{kCtrlAlt, kCtrlAlt, false, true, false}, {kCtrlAlt, kCtrlAlt, false, false, false}},
       "ctrl+alt+d", 2, 0, false},
      {"mask 0 value 0: any state", {{0, 0, false, false, false}}, "shift+d", 1, 0, false},
      {"any key", {{kCtrlAlt, kCtrlAlt, true, true, false}}, "ctrl+alt+d", 1, 0, true},
      {"value outside the mask", {{ControlMask, kCtrlAlt, false, false, false}}, "ctrl+alt+d", 0, 0, true},
      {"other modifiers", {{kCtrlAlt, kCtrlAlt, false, false, false}}, "ctrl+d", 0, 0, true},
      // xdotool's "key" lets the modifiers go before the key: released by hand.
      {"release", {{kCtrlAlt, kCtrlAlt, false, false, true}}, "keydown ctrl+alt+d keyup d keyup ctrl+alt", 1, 1,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> ids;
    for (const auto& d : c.defs) {
      uint32_t keycode = d.any_key ? SCRIBCTRL_ANY_KEYCODE : keycode_d;
      ids.push_back(d.release ? XScribCtrl_DefineInterception_KeyRelease(ctrl->dpy, d.mask, d.value, keycode, d.pass)
                              : XScribCtrl_DefineInterception_KeyPress(ctrl->dpy, d.mask, d.value, keycode, d.pass));
      EXPECT_NE(ids.back(), 0u);
    }
    Clear();
    Type(c.keys);
    int type = c.defs[0].release ? KeyRelease : KeyPress;
    EXPECT_EQ(Saw(type, keycode_d), c.delivered);
    std::vector<XScribCtrl_InterceptedKeyEvent> of_d;
    for (auto& r : reported)
      if (r.keycode == keycode_d) of_d.push_back(r);
    ASSERT_EQ((int)of_d.size(), c.reports) << "all reports: " << reported.size();
    for (auto& r : of_d) {
      EXPECT_EQ(r.subtype, c.subtype);
      EXPECT_NE(std::find(ids.begin(), ids.end(), r.interception), ids.end());
      EXPECT_EQ(r.x, marker_x);
      EXPECT_EQ(r.y, marker_y);
      EXPECT_EQ(r.screen, 0u);
      if (std::string(c.keys).find("ctrl+alt") != std::string::npos) {
        EXPECT_EQ(r.state & 0xff, kCtrlAlt);
      }
    }
    for (uint32_t id : ids) EXPECT_EQ(XScribCtrl_DeleteInterception(ctrl->dpy, id), 1);
    XSync(ctrl->dpy, False);
  }
  // With every interception deleted the handlers stay, and keys pass untouched. The
  // swallowed release left d down in the proxy: one more press and release first.
  Type("d");
  Clear();
  Type("ctrl+alt+d");
  EXPECT_TRUE(Saw(KeyPress, keycode_d));
  EXPECT_TRUE(reported.empty());
}

int gLastError = 0;
int RecordError(Display*, XErrorEvent* e) {
  gLastError = e->error_code;
  return 0;
}

TEST_F(Interception, DeletingAnUnknownOrAnotherClientsIdReturnsItOnce) {
  XSetErrorHandler(RecordError);
  gLastError = 0;
  XScribCtrl_DeleteInterception(ctrl->dpy, 4711);
  XSync(ctrl->dpy, False);
  EXPECT_EQ(gLastError, BadValue);

  // A deletes B's interception; the id comes back once, to A's next one; when B goes,
  // A's interception stays.
  auto other = std::make_unique<XConn>(proxy->display());
  uint32_t b = XScribCtrl_DefineInterception_KeyPress(other->dpy, 0, 0, keycode_d, 0);
  ASSERT_NE(b, 0u);
  gLastError = 0;
  XScribCtrl_DeleteInterception(ctrl->dpy, b);
  XSync(ctrl->dpy, False);
  EXPECT_EQ(gLastError, 0);
  uint32_t a = XScribCtrl_DefineInterception_KeyPress(ctrl->dpy, 0, 0, keycode_d, 0);
  EXPECT_EQ(a, b);
  uint32_t a2 = XScribCtrl_DefineInterception_KeyPress(ctrl->dpy, 0, 0, keycode_x, 1);
  EXPECT_NE(a2, a);
  other.reset();
  XSync(ctrl->dpy, False);
  Clear();
  Type("d");
  EXPECT_FALSE(Saw(KeyPress, keycode_d));
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported[0].interception, a);
  gLastError = 0;
  XScribCtrl_DeleteInterception(ctrl->dpy, 4711);
  XScribCtrl_DeleteInterception(ctrl->dpy, a);
  XSync(ctrl->dpy, False);
  EXPECT_EQ(gLastError, BadValue);
  XSetErrorHandler(nullptr);
}

}  // namespace
