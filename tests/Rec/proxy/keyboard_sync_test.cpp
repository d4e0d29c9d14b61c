// The configuration resource "krel*proxy.syncKeyboardConfig" (on by default,
// set with xrdb on the real server) decides whether the keyboard requests of
// the proxy's clients go to the real server or stay with the proxy's own
// copy. "-kb" turns the forwarding off with a message; "-reject-keymap-changes"
// refuses changes either way.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ProxyFixture.h"
#include "RawClient.h"
#include "XTestClient.h"
#include "support/XorgServer.h"

using krel_test::Proxy;
using krel_test::ProxyOnConfiguredServer;
using krel_test::TempDir;
using krel_test::Xvfb;

namespace {

const char kSyncOff[] = "krel*proxy.syncKeyboardConfig: False\n";
const char kNoXkbMessage[] =
    "SyncKeyboardConfig needs the XKB-extension but it is disabled:\n"
    "disabling SyncKeyboardConfig, too\n";

std::string Xmodmap(const std::string& display, const std::string& what) {
  std::string out;
  EXPECT_EQ(krel_test::Run({"xmodmap", "-display", display, what}, &out), 0);
  // -pm starts with a line naming the display.
  return what == "-pm" ? out.substr(out.find('\n') + 1) : out;
}

std::string KeyLine(const std::string& display, int keycode) {
  std::string map = Xmodmap(display, "-pke");
  char head[32];
  snprintf(head, sizeof head, "keycode %3d =", keycode);
  size_t at = map.find(head);
  return at == std::string::npos ? "" : map.substr(at, map.find('\n', at) - at);
}

// One line of "xset q" that starts with label, up to its end.
std::string XsetLine(const std::string& display, const std::string& label) {
  std::string out;
  EXPECT_EQ(krel_test::Run({"xset", "-display", display, "q"}, &out), 0);
  size_t at = out.find(label);
  return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

struct ChangeCase {
  const char* name;
  const char* resources;
  std::vector<std::string> args;
  bool reachesRealServer;
  bool refused;
  bool message;
};

// xmodmap on the proxy changes the real server's keymap exactly when the
// forwarding is on; otherwise the change stays with the proxy (or is refused).
TEST(ProxySyncKeyboardConfig, KeymapChangesOfClientsReachTheRealServerOnlyWhenOn) {
  const ChangeCase cases[] = {
      {"default", "", {}, true, false, false},
      {"resource off", kSyncOff, {}, false, false, false},
      {"-kb", "", {"-kb"}, false, false, true},
      {"resource off and -kb", kSyncOff, {"-kb"}, false, false, false},
      {"-reject-keymap-changes", "", {"-reject-keymap-changes"}, false, true, false},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyOnConfiguredServer s(c.resources, c.args);
    ASSERT_FALSE(s.P().empty()) << s.proxy->errors();
    std::string realBefore = KeyLine(s.R(), 38), proxyBefore = KeyLine(s.P(), 38);
    ASSERT_EQ(realBefore.find("= q Q"), std::string::npos) << realBefore;

    std::string err;
    int status = krel_test::Run({"xmodmap", "-display", s.P(), "-e", "keycode 38 = q Q"}, nullptr, &err);
    if (c.refused) {
      EXPECT_NE(status, 0);
      EXPECT_TRUE(err.find("BadAccess") != std::string::npos ||
                  err.find("bad return 10 ") != std::string::npos)
          << err;
      EXPECT_EQ(KeyLine(s.P(), 38), proxyBefore);
      EXPECT_EQ(KeyLine(s.R(), 38), realBefore);
    } else {
      EXPECT_EQ(status, 0) << err;
      EXPECT_NE(KeyLine(s.P(), 38).find("= q Q"), std::string::npos) << KeyLine(s.P(), 38);
      if (c.reachesRealServer)
        EXPECT_NE(KeyLine(s.R(), 38).find("= q Q"), std::string::npos) << KeyLine(s.R(), 38);
      else
        EXPECT_EQ(KeyLine(s.R(), 38), realBefore);
    }
    EXPECT_EQ(s.proxy->errors().find(kNoXkbMessage) != std::string::npos, c.message)
        << s.proxy->errors();
    EXPECT_EQ(s.proxy->errors().find("X error"), std::string::npos) << s.proxy->errors();
  }
}

// Keymap, modifier map and keyboard controls changed on the real server
// after the proxy started: with the forwarding the proxy's clients read the
// real server's values, without it the proxy's start-up copy. Keyboard
// controls set through the proxy land on the real server likewise.
TEST(ProxySyncKeyboardConfig, ClientsReadTheRealServersKeyboardOnlyWhenOn) {
  for (bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "on" : "off");
    ProxyOnConfiguredServer s(sync ? "" : kSyncOff, {});
    ASSERT_FALSE(s.P().empty()) << s.proxy->errors();
    for (const char* e : {"keycode 38 = q Q", "keycode 39 = w W", "clear lock"})
      ASSERT_EQ(krel_test::Run({"xmodmap", "-display", s.R(), "-e", e}), 0) << e;
    ASSERT_EQ(krel_test::Run({"xset", "-display", s.R(), "b", "33", "600", "70"}), 0);
    ASSERT_EQ(krel_test::Run({"xset", "-display", s.P(), "c", "77"}), 0);

    EXPECT_EQ(Xmodmap(s.P(), "-pke") == Xmodmap(s.R(), "-pke"), sync);
    EXPECT_EQ(Xmodmap(s.P(), "-pm") == Xmodmap(s.R(), "-pm"), sync) << Xmodmap(s.P(), "-pm");
    EXPECT_EQ(XsetLine(s.P(), "bell percent:") == XsetLine(s.R(), "bell percent:"), sync)
        << XsetLine(s.P(), "bell percent:");
    EXPECT_EQ(XsetLine(s.R(), "auto repeat:").find("key click percent:  77") != std::string::npos,
              sync)
        << XsetLine(s.R(), "auto repeat:");
    EXPECT_EQ(s.proxy->errors().find("X error"), std::string::npos) << s.proxy->errors();
  }
}

bool KeyIsDown(Display* dpy, int keycode) {
  char keys[32];
  XQueryKeymap(dpy, keys);
  return (keys[keycode / 8] >> (keycode % 8)) & 1;
}

// A key held on the real server outside the proxy's window shows in the
// proxy's QueryKeymap: the answer is the real server's key vector.
TEST(ProxySyncKeyboardConfig, QueryKeymapAnswersWithTheRealKeyVector) {
  ProxyOnConfiguredServer s("", {"-geometry", "100x100+0+0"});
  ASSERT_FALSE(s.P().empty()) << s.proxy->errors();
  std::vector<std::string> env = {"DISPLAY=" + s.R()};
  ASSERT_EQ(krel_test::RunXdotool({"mousemove", "600", "600"}, nullptr, nullptr, env), 0);
  Display* dpy = XOpenDisplay(s.P().c_str());
  ASSERT_NE(dpy, nullptr);
  EXPECT_FALSE(KeyIsDown(dpy, 38));
  ASSERT_EQ(krel_test::RunXdotool({"keydown", "a"}, nullptr, nullptr, env), 0);
  EXPECT_TRUE(KeyIsDown(dpy, 38));
  ASSERT_EQ(krel_test::RunXdotool({"keyup", "a"}, nullptr, nullptr, env), 0);
  EXPECT_FALSE(KeyIsDown(dpy, 38));
  XCloseDisplay(dpy);
}

// The KeymapNotify that follows an EnterNotify shows a key held on the real
// server while the pointer was outside the proxy: with the forwarding the
// key vector is the real server's, without it the proxy's own.
TEST(ProxySyncKeyboardConfig, KeymapNotifyOnEnterCarriesTheRealKeyVector) {
  for (bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "on" : "off");
    ProxyOnConfiguredServer s(sync ? "" : kSyncOff, {"-geometry", "100x100+0+0"});
    ASSERT_FALSE(s.P().empty()) << s.proxy->errors();
    std::vector<std::string> env = {"DISPLAY=" + s.R()};
    ASSERT_EQ(krel_test::RunXdotool({"mousemove", "600", "600"}, nullptr, nullptr, env), 0);
    Display* dpy = XOpenDisplay(s.P().c_str());
    ASSERT_NE(dpy, nullptr);
    // Away from where the proxy's pointer starts (the middle of its screen).
    Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 60, 60, 30, 30, 0, 0, 0);
    XSelectInput(dpy, w, EnterWindowMask | KeymapStateMask);
    XMapWindow(dpy, w);
    XSync(dpy, False);
    ASSERT_EQ(krel_test::RunXdotool({"keydown", "a"}, nullptr, nullptr, env), 0);
    ASSERT_EQ(krel_test::RunXdotool({"mousemove", "75", "75"}, nullptr, nullptr, env), 0);
    XEvent ev;
    bool got = false;
    for (int waited = 0; waited < 5000 && !got; waited += 20) {
      XSync(dpy, False);
      got = XCheckTypedEvent(dpy, KeymapNotify, &ev);  // it names no window
      if (!got) usleep(20 * 1000);
    }
    ASSERT_TRUE(got);
    // Xlib puts the event's 31 bytes at key_vector[1]: indices are as in XQueryKeymap.
    EXPECT_EQ(((ev.xkeymap.key_vector[38 / 8] >> (38 % 8)) & 1) != 0, sync);
    krel_test::RunXdotool({"keyup", "a"}, nullptr, nullptr, env);
    XCloseDisplay(dpy);
  }
}

// Shift held on the real server before the pointer entered the proxy, then
// a key typed: with the forwarding the key event carries Shift in its state
// and no Shift key press is made up; without it the proxy first presses the
// lowest keycode that carries Shift.
TEST(ProxySyncKeyboardConfig, ModifiersHeldOutsideComeWithTheKeyNotAsMadeUpKeys) {
  for (bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "on" : "off");
    ProxyOnConfiguredServer s(sync ? "" : kSyncOff, {"-geometry", "100x100+0+0"});
    ASSERT_FALSE(s.P().empty()) << s.proxy->errors();
    std::vector<std::string> env = {"DISPLAY=" + s.R()};
    ASSERT_EQ(krel_test::RunXdotool({"mousemove", "600", "600"}, nullptr, nullptr, env), 0);
    Display* dpy = XOpenDisplay(s.P().c_str());
    ASSERT_NE(dpy, nullptr);
    Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 100, 100, 0, 0, 0);
    XSelectInput(dpy, w, KeyPressMask);
    XMapWindow(dpy, w);
    XSync(dpy, False);
    XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
    XSync(dpy, False);
    ASSERT_EQ(krel_test::RunXdotool({"keydown", "shift"}, nullptr, nullptr, env), 0);
    ASSERT_EQ(krel_test::RunXdotool({"mousemove", "50", "50"}, nullptr, nullptr, env), 0);
    ASSERT_EQ(krel_test::RunXdotool({"key", "a"}, nullptr, nullptr, env), 0);
    std::vector<std::pair<unsigned, unsigned>> presses;  // keycode, state
    for (int waited = 0; waited < 5000; waited += 20) {
      XSync(dpy, False);
      XEvent ev;
      while (XCheckTypedWindowEvent(dpy, w, KeyPress, &ev))
        presses.push_back({ev.xkey.keycode, ev.xkey.state});
      if (!presses.empty() && presses.back().first == 38) break;
      usleep(20 * 1000);
    }
    krel_test::RunXdotool({"keyup", "shift"}, nullptr, nullptr, env);
    ASSERT_FALSE(presses.empty());
    EXPECT_EQ(presses.back(), std::make_pair(38u, unsigned(ShiftMask)));
    if (sync) {
      EXPECT_EQ(presses.size(), 1u);
    } else {
      ASSERT_EQ(presses.size(), 2u);
      EXPECT_EQ(presses[0].first, 50u);  // Shift_L
    }
    XCloseDisplay(dpy);
  }
}

// A raw connection to an X server on the local socket of display ":N", in
// either byte order.
class RawConnection {
 public:
  explicit RawConnection(const std::string& display, bool msbFirst = false) : fMsb(msbFirst) {
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "/tmp/.X11-unix/X%s", display.c_str() + 1);
    fFd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    std::vector<uint8_t> setup = {uint8_t(fMsb ? 'B' : 'l'), 0};
    Put16(setup, 11);
    Put16(setup, 0);
    setup.resize(12, 0);
    std::vector<uint8_t> head(8);
    if (!Send(setup) || !Receive(head) || head[0] != 1) return;
    std::vector<uint8_t> rest(Card16(head, 6) * 4);
    fOk = Receive(rest);
  }
  ~RawConnection() {
    if (fFd >= 0) close(fFd);
  }
  bool ok() const { return fOk; }

  uint16_t Card16(const std::vector<uint8_t>& b, size_t at) const {
    return fMsb ? b[at] << 8 | b[at + 1] : b[at] | b[at + 1] << 8;
  }
  uint32_t Card32(const std::vector<uint8_t>& b, size_t at) const {
    return fMsb ? uint32_t(Card16(b, at)) << 16 | Card16(b, at + 2)
                : Card16(b, at) | uint32_t(Card16(b, at + 2)) << 16;
  }
  // A core request: opcode, data byte, then body bytes (a multiple of 4).
  std::vector<uint8_t> Request(uint8_t opcode, uint8_t data, const std::vector<uint8_t>& body = {}) const {
    std::vector<uint8_t> r = {opcode, data};
    Put16(r, uint16_t(1 + body.size() / 4));
    r.insert(r.end(), body.begin(), body.end());
    return r;
  }

  // Sends one request, then GetInputFocus; returns every error that arrived
  // before the GetInputFocus reply (32 bytes each) and the request's reply.
  struct Answer {
    std::vector<std::vector<uint8_t>> errors;
    std::vector<uint8_t> reply;
  };
  Answer Exchange(const std::vector<uint8_t>& request) {
    Answer a;
    uint16_t own = fSequence + 1, sync = fSequence + 2;
    fSequence += 2;
    if (!Send(request) || !Send(Request(43, 0))) return a;
    for (;;) {
      std::vector<uint8_t> packet(32);
      if (!Receive(packet)) break;
      if (packet[0] == 0) {
        a.errors.push_back(packet);
      } else if (packet[0] == 1) {
        std::vector<uint8_t> rest(Card32(packet, 4) * 4);
        if (!Receive(rest)) break;
        uint16_t seq = Card16(packet, 2);
        if (seq == own) {
          a.reply = packet;
          a.reply.insert(a.reply.end(), rest.begin(), rest.end());
        }
        if (seq == sync) break;
      }
    }
    return a;
  }
  std::vector<std::vector<uint8_t>> ErrorsOf(const std::vector<uint8_t>& request) {
    return Exchange(request).errors;
  }

 private:
  void Put16(std::vector<uint8_t>& b, uint16_t v) const {
    if (fMsb)
      b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
    else
      b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
  }
  bool Send(const std::vector<uint8_t>& b) {
    return write(fFd, b.data(), b.size()) == static_cast<ssize_t>(b.size());
  }
  bool Receive(std::vector<uint8_t>& buf) {
    size_t got = 0;
    pollfd pfd = {fFd, POLLIN, 0};
    while (got < buf.size()) {
      if (poll(&pfd, 1, 10000) <= 0) return false;
      ssize_t n = read(fFd, buf.data() + got, buf.size() - got);
      if (n <= 0) return false;
      got += n;
    }
    return true;
  }
  bool fMsb;
  int fFd = -1;
  bool fOk = false;
  uint16_t fSequence = 0;
};

// The keyboard replies decoded field by field in the client's byte order:
// a client of the other byte order must read the same values.
std::vector<uint32_t> Decoded(const RawConnection& c, uint8_t opcode, const std::vector<uint8_t>& r) {
  std::vector<uint32_t> v;
  if (r.size() < 32) return v;
  v.push_back(r[1]);
  v.push_back(c.Card32(r, 4));
  switch (opcode) {
    case 101:  // GetKeyboardMapping: keysyms
      for (size_t at = 32; at + 4 <= r.size(); at += 4) v.push_back(c.Card32(r, at));
      break;
    case 103:  // GetKeyboardControl
      v.insert(v.end(), {c.Card32(r, 8), r[12], r[13], c.Card16(r, 14), c.Card16(r, 16)});
      v.insert(v.end(), r.begin() + 20, r.end());
      break;
    default:  // QueryKeymap, GetModifierMapping: bytes
      v.insert(v.end(), r.begin() + 8, r.end());
      break;
  }
  return v;
}

TEST(ProxySyncKeyboardConfig, ClientsOfEitherByteOrderReadTheSameKeyboard) {
  ProxyOnConfiguredServer s("", {});
  ASSERT_FALSE(s.P().empty()) << s.proxy->errors();
  RawConnection lsb(s.P()), msb(s.P(), true);
  ASSERT_TRUE(lsb.ok() && msb.ok());
  struct {
    const char* name;
    uint8_t opcode;
    std::vector<uint8_t> body;
  } requests[] = {{"GetKeyboardMapping", 101, {24, 30, 0, 0}},
                  {"GetModifierMapping", 119, {}},
                  {"GetKeyboardControl", 103, {}},
                  {"QueryKeymap", 44, {}}};
  for (const auto& r : requests) {
    SCOPED_TRACE(r.name);
    auto a = lsb.Exchange(lsb.Request(r.opcode, 0, r.body));
    auto b = msb.Exchange(msb.Request(r.opcode, 0, r.body));
    ASSERT_TRUE(a.errors.empty() && b.errors.empty());
    ASSERT_FALSE(a.reply.empty());
    EXPECT_EQ(Decoded(lsb, r.opcode, a.reply), Decoded(msb, r.opcode, b.reply));
  }
  // "q" of keycode 24 on a us keymap, read in both orders.
  auto a = lsb.Exchange(lsb.Request(101, 0, {24, 1, 0, 0}));
  ASSERT_GE(a.reply.size(), 36u);
  EXPECT_EQ(lsb.Card32(a.reply, 32), uint32_t('q'));
}

struct LengthCase {
  const char* name;
  std::vector<uint8_t> request;  // little-endian
  int error;                     // expected error code
  uint32_t value;                // expected error value (BadValue only)
};

// Requests whose length does not fit their content are refused with
// BadLength before anything reaches the real server; an unknown bit of
// ChangeKeyboardControl's mask with BadValue and the mask as error value.
TEST(ProxySyncKeyboardConfig, MalformedKeyboardRequestsGetTheirErrors) {
  ProxyOnConfiguredServer s("", {});
  ASSERT_FALSE(s.P().empty()) << s.proxy->errors();
  std::string bellBefore = XsetLine(s.R(), "bell percent:");
  RawConnection conn(s.P());
  ASSERT_TRUE(conn.ok());
  const LengthCase cases[] = {
      {"QueryKeymap, one word too many", {44, 0, 2, 0, 0, 0, 0, 0}, 16, 0},
      {"GetModifierMapping, one word too many", {119, 0, 2, 0, 0, 0, 0, 0}, 16, 0},
      {"GetKeyboardControl, one word too many", {103, 0, 2, 0, 0, 0, 0, 0}, 16, 0},
      {"GetKeyboardMapping, one word short", {101, 0, 1, 0}, 16, 0},
      {"GetKeyboardMapping, one word too many", {101, 0, 3, 0, 38, 1, 0, 0, 0, 0, 0, 0}, 16, 0},
      {"ChangeKeyboardMapping, one keysym missing",
       {100, 1, 3, 0, 38, 2, 0, 0, 'q', 0, 0, 0}, 16, 0},
      {"SetModifierMapping, one word missing", {118, 1, 2, 0, 50, 0, 0, 0}, 16, 0},
      {"ChangeKeyboardControl, value missing", {102, 0, 2, 0, 2, 0, 0, 0}, 16, 0},
      {"ChangeKeyboardControl, unknown mask bit",
       {102, 0, 3, 0, 0, 1, 0, 0, 1, 0, 0, 0}, 2, 0x100},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto errors = conn.ErrorsOf(c.request);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0][1], c.error);
    EXPECT_EQ(errors[0][10], c.request[0]);  // major opcode
    if (c.error == 2) {
      uint32_t value = errors[0][4] | errors[0][5] << 8 | errors[0][6] << 16 | errors[0][7] << 24;
      EXPECT_EQ(value, c.value);
    }
  }
  // Well-formed requests still work on the same connection.
  EXPECT_TRUE(conn.ErrorsOf({101, 0, 2, 0, 38, 1, 0, 0}).empty());
  EXPECT_EQ(KeyLine(s.R(), 38).find("= q"), std::string::npos);
  EXPECT_EQ(XsetLine(s.R(), "bell percent:"), bellBefore);
}

// A client that follows the keyboard as Qt and GTK do: its modifiers come from
// XKB StateNotify events alone, and a key press means the keysym of its keycode
// under those modifiers; the state field of the core event is not looked at.
struct XkbFollower {
  Display* dpy = nullptr;
  XkbDescPtr xkb = nullptr;
  int xkbEvent = 0;
  unsigned mods = 0;  // with the group in bits 13-14, as a core state has it
  int groupCause = -1;  // the request major of the last StateNotify that changed the group
  bool sawShift = false, sawControl = false;
  // 'S' for each StateNotify that changed the group, 'N' for each
  // NewKeyboardNotify (once selected) and 'K' for each key press, in the order
  // they came.
  std::string order;

  // allDetails: XkbSelectEvents with every detail (Qt's form), else only the
  // modifier details through XkbSelectEventDetails (GTK's form).
  XkbFollower(const std::string& display, bool allDetails) {
    int major = XkbMajorVersion, minor = XkbMinorVersion, error = 0;
    dpy = XkbOpenDisplay(const_cast<char*>(display.c_str()), &xkbEvent, &error, &major, &minor, nullptr);
    if (!dpy) return;
    xkb = XkbGetMap(dpy, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (allDetails)
      XkbSelectEvents(dpy, XkbUseCoreKbd, XkbStateNotifyMask, XkbStateNotifyMask);
    else
      XkbSelectEventDetails(dpy, XkbUseCoreKbd, XkbStateNotify, XkbModifierStateMask | XkbModifierBaseMask,
                            XkbModifierStateMask | XkbModifierBaseMask);
    XSync(dpy, False);
  }
  ~XkbFollower() {
    if (xkb) XkbFreeKeyboard(xkb, 0, True);
    if (dpy) XCloseDisplay(dpy);
  }

  // Also selects NewKeyboardNotify, as Qt 5 does: it builds its keymap and its
  // keyboard state anew from each.
  void SelectNewKeyboard() {
    XkbSelectEvents(dpy, XkbUseCoreKbd, XkbNewKeyboardNotifyMask, XkbNewKeyboardNotifyMask);
    XSync(dpy, False);
  }

  // Takes a StateNotify or NewKeyboardNotify; answers whether ev was one.
  bool Take(const XEvent& ev) {
    if (ev.type != xkbEvent) return false;
    if (reinterpret_cast<const XkbAnyEvent&>(ev).xkb_type == XkbNewKeyboardNotify) {
      order += 'N';
      return true;
    }
    if (reinterpret_cast<const XkbAnyEvent&>(ev).xkb_type != XkbStateNotify) return false;
    const auto& st = reinterpret_cast<const XkbStateNotifyEvent&>(ev);
    mods = XkbBuildCoreState(st.mods, st.group);
    if (st.changed & XkbGroupStateMask) {
      groupCause = static_cast<unsigned char>(st.req_major);
      order += 'S';
    }
    sawShift |= (mods & ShiftMask) != 0;
    sawControl |= (mods & ControlMask) != 0;
    return true;
  }

  // A window of size×size at the origin that has the keyboard focus.
  Window FocusedWindow(int size) {
    Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, size, size, 0, 0, 0);
    XSelectInput(dpy, w, KeyPressMask);
    XMapWindow(dpy, w);
    XSync(dpy, False);
    XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
    XSync(dpy, False);
    return w;
  }

  // Takes the events that have arrived; each key press goes to press with its
  // text and keysym as a core client reads them (from the event's state).
  void TakePending(const std::function<void(const XKeyEvent&, const std::string&, KeySym)>& press) {
    XEvent ev;
    while (XPending(dpy)) {
      XNextEvent(dpy, &ev);
      if (Take(ev) || ev.type != KeyPress) continue;
      order += 'K';
      char buf[8] = {};
      KeySym sym;
      XLookupString(&ev.xkey, buf, sizeof buf - 1, &sym, nullptr);
      press(ev.xkey, buf, sym);
    }
  }

  std::string Text(unsigned keycode) const {
    unsigned used = 0;
    KeySym sym = NoSymbol;
    char buf[8] = {};
    XkbTranslateKeyCode(xkb, keycode, mods, &used, &sym);
    XkbTranslateKeySym(dpy, &sym, mods & ~used, buf, sizeof buf - 1, nullptr);
    return buf;
  }
};

// Keys sent with XTEST to the proxy's display ("xdotool type" presses Shift for a
// capital, "xdotool key ctrl+a" holds Control) keep their modifiers for a core
// client (the event's state) and for XKB clients that follow StateNotify, with
// the XKB of the real server (forwarding on) or the proxy's own (off).
TEST(ProxySyncKeyboardConfig, XTestKeysKeepTheirModifiersForCoreAndXkbClients) {
  for (bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "on" : "off");
    ProxyOnConfiguredServer s(sync ? "" : kSyncOff, {});
    ASSERT_FALSE(s.P().empty()) << s.proxy->errors();
    XkbFollower qt(s.P(), true), gtk(s.P(), false);
    ASSERT_TRUE(qt.dpy && qt.xkb && gtk.dpy && gtk.xkb);
    qt.FocusedWindow(100);

    std::vector<std::string> env = {"DISPLAY=" + s.P()};
    ASSERT_EQ(krel_test::RunXdotool({"type", "TYPED Via"}, nullptr, nullptr, env), 0);
    ASSERT_EQ(krel_test::RunXdotool({"key", "ctrl+a"}, nullptr, nullptr, env), 0);

    std::string core, followed;
    unsigned ctrlA = 0, ctrlAFollowed = 0;
    // Up to the Control-a, the last key sent.
    EXPECT_TRUE(krel_test::WaitFor(
        [&] {
          qt.TakePending([&](const XKeyEvent& key, const std::string& text, KeySym) {
            if (key.state & ControlMask) {
              ctrlA = key.state;
              ctrlAFollowed = qt.mods;
              return;
            }
            core += text;
            followed += qt.Text(key.keycode);
          });
          return ctrlA != 0;
        },
        10000))
        << "the Control-a after \"" << core << "\"";
    EXPECT_EQ(core, "TYPED Via");
    EXPECT_EQ(followed, "TYPED Via");
    EXPECT_TRUE(ctrlA & ControlMask);
    EXPECT_TRUE(ctrlAFollowed & ControlMask);
    // The client that selected only modifier details was told too, and at the end
    // no modifier is left.
    EXPECT_TRUE(krel_test::WaitFor([&] {
      XEvent ev;
      while (XPending(gtk.dpy)) {
        XNextEvent(gtk.dpy, &ev);
        gtk.Take(ev);
      }
      return gtk.sawShift && gtk.sawControl && gtk.mods == 0;
    })) << gtk.sawShift << gtk.sawControl << " " << gtk.mods;
    EXPECT_EQ(s.proxy->errors().find("X error"), std::string::npos) << s.proxy->errors();
  }
}

// Where a key comes from and where its modifier is held, mixed: the XKB client's
// reading of every key (its modifiers from StateNotify alone) is the core
// client's (the event's state), as both come from one server. Keys from the
// real keyboard reach the proxy on its own connection, and the real server's
// StateNotify on the client's: the two must not race. And no key is lost or read
// otherwise: a client of a plain server given the same keys reads the same text.
struct MixedKeys {
  const char* name;
  std::vector<std::pair<bool, std::vector<std::string>>> steps;  // on the proxy's display?, xdotool args
  const char* typed;  // what both clients read; nullptr: what a plain server's client reads
};

std::ostream& operator<<(std::ostream& out, const MixedKeys& m) { return out << m.name; }

// Runs the steps with xdotool, on the proxy's display or the real server's.
void RunSteps(const MixedKeys& m, const std::string& proxy, const std::string& real) {
  for (const auto& [onProxy, args] : m.steps) {
    ASSERT_EQ(krel_test::Xdotool(onProxy ? proxy : real, args), 0);
  }
}

// The keys a follower read up to the Return that ends every case: the core
// client's text, the XKB client's, and where the two saw other modifiers.
struct KeysRead {
  bool ended = false;
  std::string core, followed, stateAt;
};

KeysRead ReadUpToReturn(XkbFollower& qt) {
  KeysRead r;
  // Modifier keys too: a server tells of a key's change of state after the key
  // event, so at every key event the followed modifiers are the event's own.
  EXPECT_TRUE(krel_test::WaitFor(
      [&] {
        qt.TakePending([&](const XKeyEvent& key, const std::string& text, KeySym sym) {
          if ((qt.mods & 0x60ff) != (key.state & 0x60ff))
            r.stateAt += " key " + std::to_string(key.keycode) + ": event " + std::to_string(key.state) +
                         " followed " + std::to_string(qt.mods);
          if (sym == XK_Return) r.ended = true;
          if (r.ended || text.empty()) return;
          r.core += text;
          r.followed += qt.Text(key.keycode);
        });
        return r.ended;
      },
      10000))
      << "the Return that ends the steps, after \"" << r.core << "\"";
  return r;
}

class ProxyKeyState : public ::testing::TestWithParam<MixedKeys> {};

TEST_P(ProxyKeyState, XkbClientsReadEachKeyAsItsEventSays) {
  const MixedKeys& m = GetParam();
  // The text a client reads when every step goes to one plain server.
  std::string expected = m.typed ? m.typed : "";
  if (!m.typed) {
    Xvfb plain;
    XkbFollower qt(plain.display(), true);
    ASSERT_TRUE(qt.dpy && qt.xkb);
    qt.FocusedWindow(200);
    ASSERT_NO_FATAL_FAILURE(RunSteps(m, plain.display(), plain.display()));
    KeysRead keys = ReadUpToReturn(qt);
    ASSERT_TRUE(keys.ended);
    EXPECT_EQ(keys.followed, keys.core) << "on the plain server";
    expected = keys.core;
  }
  ASSERT_FALSE(expected.empty()) << "the steps type nothing";

  ProxyOnConfiguredServer s("", {"-geometry", "200x200+0+0"});
  ASSERT_FALSE(s.P().empty()) << s.proxy->errors();
  XkbFollower qt(s.P(), true);
  ASSERT_TRUE(qt.dpy && qt.xkb);
  qt.FocusedWindow(200);
  ASSERT_EQ(krel_test::RunXdotool({"mousemove", "100", "100"}, nullptr, nullptr, {"DISPLAY=" + s.R()}), 0);
  ASSERT_NO_FATAL_FAILURE(RunSteps(m, s.P(), s.R()));
  KeysRead keys = ReadUpToReturn(qt);
  EXPECT_EQ(keys.core, expected);
  EXPECT_EQ(keys.followed, keys.core);
  EXPECT_EQ(keys.stateAt, "");
  EXPECT_EQ(s.proxy->errors().find("X error"), std::string::npos) << s.proxy->errors();
}

const MixedKeys kMixedKeys[] = {
    {"RealKeyboard", {{false, {"type", "TYPED Via TYPED Via"}}, {false, {"key", "Return"}}}, "TYPED Via TYPED Via"},
    {"XTestShiftThenRealKey",
     {{true, {"keydown", "shift"}}, {false, {"key", "a"}}, {true, {"keyup", "shift"}}, {false, {"key", "b"}},
      {false, {"key", "Return"}}},
     nullptr},
    {"RealShiftThenXTestKey",
     {{false, {"keydown", "shift"}}, {true, {"key", "a"}}, {false, {"keyup", "shift"}}, {true, {"key", "b"}},
      {true, {"key", "Return"}}},
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Sources, ProxyKeyState, ::testing::ValuesIn(kMixedKeys),
                         [](const auto& info) { return std::string(info.param.name); });

// A real server of one kind and a proxy in front of it; prepare, when given, runs
// on the real server first.
struct Servers {
  TempDir tmp;
  krel_test::RealServer real;
  std::unique_ptr<Proxy> proxy;
  Servers(krel_test::ServerKind kind, std::vector<std::string> args,
          const std::function<void(const std::string&)>& prepare = {}, std::vector<std::string> env = {})
      : real(kind) {
    if (prepare) prepare(real.display());
    args.insert(args.begin(), {"-display", real.display()});
    env.push_back("HOME=" + tmp.path());
    proxy = std::make_unique<Proxy>(args, tmp / "err", env);
  }
  const std::string& P() const { return proxy->display(); }
  const std::string& R() const { return real.display(); }
};

// The keyboard on Xvfb and on X.Org (its keymap has evdev keycodes), each
// compared with a plain server of its kind.
class KeyboardOnRealServers : public ::testing::TestWithParam<krel_test::ServerKind> {};

// Taps the keys on the real server's desktop keyboard where it has one, else through
// XTEST; whether all were sent.
bool TapOnTheRealKeyboard(Servers& s, Display* real, std::initializer_list<KeyCode> keys) {
  krel_test::XorgDummy* devices = s.real.devices();
  for (KeyCode k : keys) {
    if (devices) {
      devices->keyboard().TapKey(k);
    } else {
      XTestFakeKeyEvent(real, k, True, 0);
      XTestFakeKeyEvent(real, k, False, 0);
    }
  }
  if (devices && !devices->keyboard().Sync()) return false;
  XSync(real, False);
  return true;
}

// Two layouts on the real server, us and de.
void TwoLayouts(const std::string& real) {
  ASSERT_EQ(krel_test::Run({"setxkbmap", "-display", real, "-layout", "us,de"}), 0);
}

// The pointer over the proxy's screen and the second layout locked, as a layout
// switcher of the real server locks it.
bool LockTheSecondLayout(Display* real) {
  XWarpPointer(real, None, DefaultRootWindow(real), 0, 0, 0, 0, 100, 100);
  if (!XkbLockGroup(real, XkbUseCoreKbd, 1)) return false;
  XSync(real, False);
  return true;
}

// With the second layout (de) locked on the real server, the key that is "y" in us
// and "z" in de, then Return, pressed on the real keyboard (XTEST there, or a
// desktop's own keyboard): the XKB client (its group from StateNotify) and the core
// reading of the same events (the group in the event's state) both read "z".
void ExpectTheSecondLayoutTyped(Servers& s, XkbFollower& qt, Display* real) {
  ASSERT_TRUE(LockTheSecondLayout(real));
  const KeyCode yz = XKeysymToKeycode(real, XK_y), ret = XKeysymToKeycode(real, XK_Return);
  ASSERT_TRUE(TapOnTheRealKeyboard(s, real, {yz, ret}));
  std::string core, followed;
  bool ended = false;
  EXPECT_TRUE(krel_test::WaitFor(
      [&] {
        qt.TakePending([&](const XKeyEvent& key, const std::string& text, KeySym sym) {
          if (sym == XK_Return) ended = true;
          if (ended) return;
          core += text;
          followed += qt.Text(key.keycode);
        });
        return ended;
      },
      10000))
      << "no Return came after the y key: " << core;
  EXPECT_EQ(core, "z");
  EXPECT_EQ(followed, "z");
}

// Two layouts, us and de; the second is locked by another program of the real
// server, not through the proxy. The key that is "y" in us and "z" in de, then
// Return, pressed on the real keyboard (XTEST there, or a desktop's keyboard): the XKB client (its group from
// StateNotify) and the core reading of the same events (the group in the
// event's state) both read "z", as on a plain server, and the XKB client is
// told of the group by a StateNotify that names the request.
TEST_P(KeyboardOnRealServers, AGroupLockedOutsideReachesCoreAndXkbClients) {
  for (bool plain : {true, false}) {
    SCOPED_TRACE(plain ? "plain server" : "through the proxy");
    Servers s(GetParam(), {"-geometry", "200x200+0+0"}, TwoLayouts);
    ASSERT_FALSE(s.P().empty()) << s.proxy->errors();
    const std::string& at = plain ? s.R() : s.P();
    XkbFollower qt(at, true);
    ASSERT_TRUE(qt.dpy && qt.xkb);
    qt.FocusedWindow(200);
    krel_test::XConn real(s.R());
    ASSERT_TRUE(real.dpy);
    ExpectTheSecondLayoutTyped(s, qt, real.dpy);
    // Told as caused by the XKB request that locked the group.
    int xkbMajor = 0, event = 0, error = 0;
    ASSERT_TRUE(XQueryExtension(qt.dpy, "XKEYBOARD", &xkbMajor, &event, &error));
    EXPECT_EQ(qt.groupCause, xkbMajor);
  }
}

// The layouts change on the real server after the proxy's start, as a desktop session
// applies the user's layouts: the proxy's clients are told of the new layout (its
// rules names) and type with its second group as on a plain server.
TEST_P(KeyboardOnRealServers, ALayoutAddedAfterTheStartIsTaken) {
  Servers s(GetParam(), {"-geometry", "200x200+0+0"});
  ASSERT_FALSE(s.P().empty()) << s.proxy->errors();
  ASSERT_EQ(krel_test::Run({"setxkbmap", "-display", s.R(), "-layout", "us,de", "-option", "grp:alt_shift_toggle"}), 0);
  std::string printed;
  EXPECT_TRUE(krel_test::WaitFor([&] {
    std::string err;
    printed.clear();
    krel_test::Run({"setxkbmap", "-display", s.P(), "-print"}, &printed, &err);
    return printed.find("de:2") != std::string::npos;
  }, 10000)) << printed;
  XkbFollower qt(s.P(), true);
  ASSERT_TRUE(qt.dpy && qt.xkb);
  qt.FocusedWindow(200);
  krel_test::XConn real(s.R());
  ASSERT_TRUE(real.dpy);
  ExpectTheSecondLayoutTyped(s, qt, real.dpy);
}

// Keys of another keyboard than the one before (XTEST's at first, or a desktop's
// own) make the real server give its core keyboard that keyboard's keymap, and
// tell its XKB clients with a NewKeyboardNotify before the first such key. Qt 5
// builds its keymap and keyboard state anew from it (a group locked before is
// then forgotten, on a plain server too): through the proxy the notification
// must come after the group locked before and before that key, as on a plain
// server, not whenever the client's own connection to the real server is next
// read.
TEST_P(KeyboardOnRealServers, ANewKeyboardIsToldBeforeTheKeyThatBroughtIt) {
  std::string order[2];
  for (bool plain : {true, false}) {
    SCOPED_TRACE(plain ? "plain server" : "through the proxy");
    Servers s(GetParam(), {"-geometry", "200x200+0+0"}, TwoLayouts);
    ASSERT_FALSE(s.P().empty()) << s.proxy->errors();
    XkbFollower qt(plain ? s.R() : s.P(), true);
    ASSERT_TRUE(qt.dpy && qt.xkb);
    qt.SelectNewKeyboard();
    qt.FocusedWindow(200);
    krel_test::XConn real(s.R());
    ASSERT_TRUE(real.dpy);
    ASSERT_TRUE(LockTheSecondLayout(real.dpy));
    const KeyCode a = XKeysymToKeycode(real.dpy, XK_a), ret = XKeysymToKeycode(real.dpy, XK_Return);
    ASSERT_TRUE(TapOnTheRealKeyboard(s, real.dpy, {a, ret}));
    bool ended = false;
    EXPECT_TRUE(krel_test::WaitFor(
        [&] {
          qt.TakePending([&](const XKeyEvent&, const std::string&, KeySym sym) { ended |= sym == XK_Return; });
          return ended;
        },
        10000))
        << "no Return came: " << qt.order;
    order[plain ? 0 : 1] = qt.order;
  }
  ASSERT_EQ(order[0].substr(0, 3), "SNK") << "the plain server told of no new keyboard first: " << order[0];
  EXPECT_EQ(order[1], order[0]);
}

// The child of the root that the display has the pointer in; 0 when none.
Window PointerChild(Display* d) {
  Window root, child = 0;
  int rx, ry, x, y;
  unsigned mask;
  return XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &x, &y, &mask) ? child : 0;
}

// xdotool types a character that is not on the keyboard by mapping it to a
// spare keycode, pressing that and mapping it back. Typed so on the real display
// into xterm through the proxy, as into xterm on a plain server: xterm lives on
// and its file gets the text.
TEST_P(KeyboardOnRealServers, CharactersNotOnTheKeyboardTypedIntoXterm) {
  const std::string text = "a\xc3\xbc" "b\xe2\x82\xac" "\xc3\xa7";  // aüb€ç
  for (bool plain : {true, false}) {
    SCOPED_TRACE(plain ? "plain server" : "through the proxy");
    Servers s(GetParam(), {"-geometry", "400x300+0+0"});
    ASSERT_FALSE(s.P().empty()) << s.proxy->errors();
    const std::string at = plain ? s.R() : s.P(), file = s.tmp / "typed";
    krel_test::BackgroundProgram xterm(
        {"xterm", "-geometry", "40x5+0+0", "-e", "sh", "-c", "cat > " + file}, at, {"LC_ALL=C.UTF-8"});
    std::string found;
    ASSERT_TRUE(krel_test::WaitFor(
        [&] {
          return krel_test::RunXdotool({"search", "--onlyvisible", "--class", "xterm"}, &found, nullptr,
                                {"DISPLAY=" + at}) == 0 &&
                 !found.empty();
        },
        20000));
    const std::vector<std::string> real = {"DISPLAY=" + s.R()};
    ASSERT_EQ(krel_test::RunXdotool({"mousemove", "50", "40"}, nullptr, nullptr, real), 0);
    // With the focus following the pointer, keys typed before xterm's display has
    // the pointer over xterm go to the root window.
    krel_test::XConn shown(at);
    ASSERT_TRUE(shown.dpy);
    EXPECT_TRUE(krel_test::WaitFor(
        [&] {
          const Window child = PointerChild(shown.dpy);
          return child && found.find(std::to_string(child)) != std::string::npos;
        },
        10000))
        << "the pointer did not come over xterm (" << found << ")";
    std::string expected;
    for (int round = 0; round < 3; round++) {
      ASSERT_EQ(krel_test::RunXdotool({"type", "--delay", "150", text}, nullptr, nullptr, real), 0);
      ASSERT_EQ(krel_test::RunXdotool({"key", "Return"}, nullptr, nullptr, real), 0);
      expected += text + "\n";
    }
    EXPECT_TRUE(krel_test::WaitFor([&] { return krel_test::ReadFile(file) == expected; }, 20000))
        << "the file holds: " << krel_test::ReadFile(file);
    EXPECT_EQ(waitpid(xterm.pid(), nullptr, WNOHANG), 0) << "xterm is gone";
  }
}

// A client that builds its keymap anew at each XKB MapNotify, as Qt does: XKB
// with MapNotify of every keymap part, a focused window for its keys.
struct KeymapFollower {
  Display* dpy = nullptr;
  int xkbEvent = 0;
  Window window = 0;
  int mapNotifies = 0;
  int coreNotifies = 0;
  std::vector<unsigned> pressed;

  explicit KeymapFollower(const std::string& display) {
    int major = XkbMajorVersion, minor = XkbMinorVersion, error = 0;
    if (display.empty()) return;
    dpy = XkbOpenDisplay(const_cast<char*>(display.c_str()), &xkbEvent, &error, &major, &minor, nullptr);
    if (!dpy) return;
    XkbSelectEventDetails(dpy, XkbUseCoreKbd, XkbMapNotify, XkbAllMapComponentsMask, XkbAllMapComponentsMask);
    XkbFreeKeyboard(Read(), 0, True);
    window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 200, 200, 0, 0, 0);
    XSelectInput(dpy, window, KeyPressMask);
    XMapWindow(dpy, window);
    XSync(dpy, False);
    XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
    XSync(dpy, False);
  }
  ~KeymapFollower() {
    if (dpy) XCloseDisplay(dpy);
  }
  // The keymap as the client reads it at a notice (its keys, types and
  // modifiers), to be freed with XkbFreeKeyboard.
  XkbDescPtr Read() { return XkbGetMap(dpy, XkbAllClientInfoMask, XkbUseCoreKbd); }
  // Takes the events that have come, without a request of its own.
  void TakePending() {
    XEvent ev;
    while (XPending(dpy)) {
      XNextEvent(dpy, &ev);
      if (ev.type == xkbEvent && reinterpret_cast<const XkbAnyEvent&>(ev).xkb_type == XkbMapNotify) mapNotifies++;
      if (ev.type == MappingNotify) coreNotifies++;
      if (ev.type == KeyPress) pressed.push_back(ev.xkey.keycode);
    }
  }
};

// The keysym of the key's first level in its first group, as read.
KeySym FirstKeysym(XkbDescPtr xkb, KeyCode k) {
  if (!xkb || !xkb->map || k < xkb->min_key_code || k > xkb->max_key_code || !XkbKeyNumSyms(xkb, k)) return NoSymbol;
  return XkbKeySymEntry(xkb, k, 0, 0);
}

// A proxy on Xvfb, a KeymapFollower through it, a client of the real server
// and the real server's spare keycode.
struct SpareKeyScene {
  Servers s;
  KeymapFollower qt{s.P()};
  krel_test::XConn real{s.R()};
  KeyCode spare = real.dpy ? krel_test::SpareKeycode(real.dpy) : 0;

  // env: the proxy's environment.
  explicit SpareKeyScene(std::vector<std::string> env = {})
      : s(krel_test::ServerKind::kXvfb, {"-geometry", "200x200+0+0"}, {}, std::move(env)) {}
  bool ok() const { return qt.dpy && real.dpy && spare; }
  // sym mapped onto the spare key by the client of the real server; whether
  // the follower was told, by the XKB notice and by the core one. The core
  // notice comes after the proxy's own keyboard has followed the change (round
  // trips to the real server): a test that holds the real server next must not
  // hold up that.
  bool MapOutside(KeySym sym) {
    const int had = qt.mapNotifies, hadCore = qt.coreNotifies;
    XChangeKeyboardMapping(real.dpy, spare, 1, &sym, 1);
    XSync(real.dpy, False);
    return krel_test::WaitFor([&] {
      qt.TakePending();
      return qt.mapNotifies > had && qt.coreNotifies > hadCore;
    });
  }
  // sym mapped onto the spare key outside, as MapOutside, and the key pressed
  // and released on the real server with the pointer over the follower's
  // window: whether the follower was sent the press.
  bool TypeOutside(KeySym sym) {
    XWarpPointer(real.dpy, None, DefaultRootWindow(real.dpy), 0, 0, 0, 0, 100, 100);
    if (!MapOutside(sym)) return false;
    XTestFakeKeyEvent(real.dpy, spare, True, 0);
    XTestFakeKeyEvent(real.dpy, spare, False, 0);
    XSync(real.dpy, False);
    return krel_test::WaitFor([&] {
      qt.TakePending();
      return !qt.pressed.empty();
    });
  }
  // The spare key's keysym in the keymap as the follower reads it now.
  KeySym ReadSpare() { return SpareIn(qt.Read()); }
  KeySym SpareIn(XkbDescPtr xkb) const {
    const KeySym sym = FirstKeysym(xkb, spare);
    if (xkb) XkbFreeKeyboard(xkb, 0, True);
    return sym;
  }
};

// xdotool's way with a character on no key, by another program of the real
// server: the character mapped onto a spare keycode, that key pressed, the key
// mapped back. A client that reads the keymap at the notice of the first change
// must read the character on that key, also when the real server answers late:
// here it is held (grabbed) while the key is mapped back, and the keymap read
// of the proxy's client reaches it only after that. A plain server of a busy
// machine answers such a read before the change back comes.
TEST(ProxySyncKeyboardConfig, AKeymapReadAtTheNoticeOfAChangeHasThatChange) {
  SpareKeyScene k;
  ASSERT_FALSE(k.s.P().empty()) << k.s.proxy->errors();
  ASSERT_TRUE(k.ok());
  krel_test::XConn holder(k.s.R());
  ASSERT_TRUE(holder.dpy);
  ASSERT_TRUE(k.TypeOutside(XK_udiaeresis));
  ASSERT_EQ(k.qt.pressed.front(), k.spare);
  // The real server held, the client reads the keymap (its own thread: its read
  // may wait for the hold to end).
  XGrabServer(holder.dpy);
  XSync(holder.dpy, False);
  std::atomic<XkbDescPtr> read{nullptr};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    read = k.qt.Read();
    done = true;
  });
  const bool answered = krel_test::WaitFor([&] { return done.load(); }, 3000);
  KeySym none = NoSymbol;
  XChangeKeyboardMapping(holder.dpy, k.spare, 1, &none, 1);
  XUngrabServer(holder.dpy);
  XSync(holder.dpy, False);
  reader.join();
  EXPECT_TRUE(answered) << "the keymap read waited for the real server";
  EXPECT_EQ(k.SpareIn(read), XK_udiaeresis) << "the key the client was sent types nothing";
  // The change back comes as a notice of its own, and a read after it has it.
  ASSERT_TRUE(krel_test::WaitFor([&] {
    k.qt.TakePending();
    return k.qt.mapNotifies > 1;
  }));
  EXPECT_EQ(k.ReadSpare(), NoSymbol);
}

// xdotool's way through the proxy itself (xdotool a client of the proxy, as in a
// recorded session): the character mapped onto a spare key, the key pressed and
// released, the key mapped back, all in one go. The follower, which reads the keymap
// at the first notice of the change, must read the character on the key it was sent,
// however late the proxy gets round to the follower's connection; a read after the
// notice of the change back has the key mapped back. Several rounds, on two spare keys
// by turns (the notices tell of their key: a notice of the round before is not taken
// for this round's).
TEST(ProxySyncKeyboardConfig, AKeymapReadAtTheNoticeOfAChangeThroughTheProxyHasThatChange) {
  SpareKeyScene k;
  ASSERT_FALSE(k.s.P().empty()) << k.s.proxy->errors();
  ASSERT_TRUE(k.ok());
  krel_test::XConn typist(k.s.P());
  ASSERT_TRUE(typist.dpy);
  KeyCode spares[2] = {k.spare, 0};
  {
    int low, high, per = 0;
    XDisplayKeycodes(k.real.dpy, &low, &high);
    KeySym* syms = XGetKeyboardMapping(k.real.dpy, KeyCode(low), high - low + 1, &per);
    for (int c = k.spare - 1; syms && c >= low && !spares[1]; c--) {
      bool empty = true;
      for (int i = 0; i < per; i++) empty &= syms[(c - low) * per + i] == NoSymbol;
      if (empty) spares[1] = KeyCode(c);
    }
    if (syms) XFree(syms);
  }
  ASSERT_NE(spares[1], 0) << "a second spare key";
  XWarpPointer(k.real.dpy, None, DefaultRootWindow(k.real.dpy), 0, 0, 0, 0, 100, 100);
  XSync(k.real.dpy, False);
  const KeySym chars[] = {XK_udiaeresis, XK_EuroSign, XK_ccedilla, XK_ntilde, XK_Greek_omega, XK_ssharp};
  for (int round = 0; round < 12; ++round) {
    const KeySym sym = chars[round % 6];
    const KeyCode key = spares[round % 2];
    SCOPED_TRACE("round " + std::to_string(round) + ", " + XKeysymToString(sym));
    KeySym on = sym, none = NoSymbol;
    XChangeKeyboardMapping(typist.dpy, key, 1, &on, 1);
    XSync(typist.dpy, False);
    XTestFakeKeyEvent(typist.dpy, key, True, 0);
    XTestFakeKeyEvent(typist.dpy, key, False, 0);
    XChangeKeyboardMapping(typist.dpy, key, 1, &none, 1);
    // Sent, not waited for: the typist is a program of its own.
    XFlush(typist.dpy);
    // Event by event, as a toolkit takes them: the read at the first notice of
    // this round's key.
    KeySym readAtNotice = 1;
    ASSERT_TRUE(krel_test::WaitFor([&] {
      while (XPending(k.qt.dpy) && readAtNotice == 1) {
        XEvent ev;
        XNextEvent(k.qt.dpy, &ev);
        if (ev.type != k.qt.xkbEvent || reinterpret_cast<const XkbAnyEvent&>(ev).xkb_type != XkbMapNotify) continue;
        const XkbMapNotifyEvent& map = reinterpret_cast<const XkbMapNotifyEvent&>(ev);
        k.qt.mapNotifies++;
        if (map.num_key_syms && key >= map.first_key_sym && key < map.first_key_sym + map.num_key_syms) {
          XkbDescPtr xkb = k.qt.Read();
          readAtNotice = FirstKeysym(xkb, key);
          if (xkb) XkbFreeKeyboard(xkb, 0, True);
        }
      }
      return readAtNotice != 1;
    }, 5000)) << "no notice of the change";
    EXPECT_EQ(readAtNotice, sym) << "read at the notice: " << readAtNotice;
    XSync(typist.dpy, False);
    ASSERT_TRUE(krel_test::WaitFor([&] {
      k.qt.TakePending();
      XkbDescPtr xkb = k.qt.Read();
      const KeySym now = FirstKeysym(xkb, key);
      if (xkb) XkbFreeKeyboard(xkb, 0, True);
      return now == NoSymbol;
    }, 3000)) << "the key was not mapped back for the follower";
  }
}

// xdotool's way by a program of the real server: a character mapped onto the
// spare key, the key pressed and released, and 80 ms later the key mapped to the
// next character or back to nothing. The follower reads the keymap at each notice
// of a change of the key, as GTK and Qt do, and takes each key press with the
// keymap it read last: it must read every character it was sent, in order, but
// for at most misses (a read that came after one of the proxy's bounds on a loaded
// machine, answered with the keymap as it was then). readAtNotice: the follower's
// reading of the spare key at a notice (a read of the whole keymap by default).
void ExpectEveryCharacterTypedOnTheSpareKeyRead(SpareKeyScene& k, size_t misses = 0,
                                                std::function<KeySym()> readAtNotice = {}) {
  if (!readAtNotice) readAtNotice = [&] { return k.ReadSpare(); };
  XWarpPointer(k.real.dpy, None, DefaultRootWindow(k.real.dpy), 0, 0, 0, 0, 100, 100);
  // A first key of the typist's device: the core keyboard takes that device's
  // keymap (a new keyboard, told and copied in a way of its own) before the
  // typing starts.
  const KeyCode shift = XKeysymToKeycode(k.real.dpy, XK_Shift_L);
  XTestFakeKeyEvent(k.real.dpy, shift, True, 0);
  XTestFakeKeyEvent(k.real.dpy, shift, False, 0);
  XSync(k.real.dpy, False);
  ASSERT_TRUE(krel_test::WaitFor([&] {
    k.qt.TakePending();
    return !k.qt.pressed.empty();
  })) << "the first key did not come";
  const std::vector<KeySym> typed = {XK_udiaeresis, XK_EuroSign, XK_ccedilla, XK_ntilde, XK_Greek_omega, XK_ssharp};
  std::atomic<bool> typing{true};
  std::thread typist([&] {
    krel_test::XConn t(k.s.R());
    if (!t.dpy) return void(typing = false);
    for (size_t i = 0; i < typed.size(); ++i) {
      KeySym sym = typed[i];
      if (i % 2 == 0) XChangeKeyboardMapping(t.dpy, k.spare, 1, &sym, 1);
      XSync(t.dpy, False);
      XTestFakeKeyEvent(t.dpy, k.spare, True, 0);
      XTestFakeKeyEvent(t.dpy, k.spare, False, 0);
      XSync(t.dpy, False);
      // The typist's own pace between the press and the key's next binding.
      std::this_thread::sleep_for(std::chrono::milliseconds(80));
      // Every other character straight onto the key, as in a run of them.
      KeySym next = i % 2 == 0 && i + 1 < typed.size() ? typed[i + 1] : NoSymbol;
      XChangeKeyboardMapping(t.dpy, k.spare, 1, &next, 1);
      XSync(t.dpy, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
    typing = false;
  });
  KeySym onKey = NoSymbol;
  std::vector<KeySym> got;
  XkbDescPtr own = k.qt.Read();
  ASSERT_TRUE(own);
  // Only the core keyboard's notices, as Qt: the real server tells of the change
  // of each of its keyboards.
  const int core = own->device_spec;
  XkbFreeKeyboard(own, 0, True);
  const bool all = krel_test::WaitFor([&] {
    while (XPending(k.qt.dpy)) {
      XEvent ev;
      XNextEvent(k.qt.dpy, &ev);
      if (ev.type == k.qt.xkbEvent && reinterpret_cast<const XkbAnyEvent&>(ev).xkb_type == XkbMapNotify) {
        const XkbMapNotifyEvent& map = reinterpret_cast<const XkbMapNotifyEvent&>(ev);
        if (map.device == core && map.num_key_syms && k.spare >= map.first_key_sym &&
            k.spare < map.first_key_sym + map.num_key_syms)
          onKey = readAtNotice();
      } else if (ev.type == KeyPress && ev.xkey.keycode == k.spare) {
        got.push_back(onKey);
      }
    }
    return !typing && got.size() >= typed.size();
  }, 10000);
  typist.join();
  EXPECT_TRUE(all) << got.size() << " of " << typed.size() << " key presses came";
  size_t wrong = 0;
  for (size_t i = 0; i < typed.size(); ++i) wrong += i >= got.size() || got[i] != typed[i];
  EXPECT_LE(wrong, misses) << ::testing::PrintToString(got) << " for " << ::testing::PrintToString(typed)
                           << ": the follower read another keymap than the one its keys were typed with";
}

// The proxy slow to get round to the follower after a notice (a loaded machine,
// a recording being written): here its reads at the follower's turn are made to
// reach the real server later than the typist's next change.
TEST(ProxySyncKeyboardConfig, CharactersOnASpareKeyOfTheRealServerArriveWhileTheProxyIsSlow) {
  SpareKeyScene k({"KREL_TEST_KEYMAP_COPY_DELAY_MSECS=300"});
  ASSERT_FALSE(k.s.P().empty()) << k.s.proxy->errors();
  ASSERT_TRUE(k.ok());
  ExpectEveryCharacterTypedOnTheSpareKeyRead(k);
}

// The proxy late to read the keys (its connection to the real server busy with
// other events, the machine loaded), not the follower's own connection: the
// notices of the key's next bindings are there before the key pressed under the
// first. The follower must get each notice after the keys typed before it, and
// its reads at a notice the keymap of that notice, also when it reads them only
// once the keys after have come as well. The proxy waits for the follower's read
// longer than it would for a program, so that a loaded test machine keeps to the
// order; one read of six may still miss its snapshot's bound there (a sanitized
// proxy beside a build): without the order all six are wrong.
TEST(ProxySyncKeyboardConfig, CharactersOnASpareKeyOfTheRealServerArriveWhileTheProxyReadsTheKeysLate) {
  SpareKeyScene k({"KREL_TEST_MAIN_EVENTS_DELAY_MSECS=300", "KREL_TEST_KEYMAP_READ_WAIT_MSECS=5000"});
  ASSERT_FALSE(k.s.P().empty()) << k.s.proxy->errors();
  ASSERT_TRUE(k.ok());
  ExpectEveryCharacterTypedOnTheSpareKeyRead(k, 1);
}

// How a toolkit reads the keymap at a notice of a change of the spare key: the
// last read is the one its key is looked up in.
struct ReadHabit {
  const char* name;
  // The whole keymap read first too.
  bool wholeFirst;
  // The toolkit's work before its last read.
  int pauseMsecs;
};
std::ostream& operator<<(std::ostream& out, const ReadHabit& h) { return out << h.name; }

// Qt reads the keymap twice at a notice: its virtual modifiers first, then the
// whole keymap. GTK reads the whole keymap at the notices and again at the key, a
// few milliseconds later: a read it made at the notice already. With the proxy
// late to read the real server's events (as in the tests before), the notice of
// the key's next binding is there by the follower's first read: the last read
// must still be of the notice the reads began at. Before, it had the next
// binding, for every character (Qt's, and GTK's until the next notice waited for
// a follower's reads to pause, not for its first).
const ReadHabit kReadHabits[] = {
    {"QtReadsTwiceAtANotice", false, 30},
    {"GtkRereadsAtTheKey", true, 5},
};

class SpareKeyFollower : public ::testing::TestWithParam<ReadHabit> {};

TEST_P(SpareKeyFollower, CharactersOnASpareKeyOfTheRealServerArriveWithTheProxyLate) {
  SpareKeyScene k({"KREL_TEST_MAIN_EVENTS_DELAY_MSECS=300", "KREL_TEST_KEYMAP_READ_WAIT_MSECS=5000"});
  ASSERT_FALSE(k.s.P().empty()) << k.s.proxy->errors();
  ASSERT_TRUE(k.ok());
  const ReadHabit habit = GetParam();
  auto readAtNotice = [&] {
    if (habit.wholeFirst) XkbFreeKeyboard(k.qt.Read(), 0, True);
    XkbDescPtr mods = XkbGetMap(k.qt.dpy, XkbVirtualModsMask, XkbUseCoreKbd);
    if (mods) XkbFreeKeyboard(mods, 0, True);
    std::this_thread::sleep_for(std::chrono::milliseconds(habit.pauseMsecs));
    return k.ReadSpare();
  };
  // As at the follower's start: its reads made once before the typing. A
  // follower a notice behind on a busy machine (no key waits for it between a
  // change back and the next binding) reads one binding ahead, and the next.
  readAtNotice();
  ExpectEveryCharacterTypedOnTheSpareKeyRead(k, 2, readAtNotice);
}

INSTANTIATE_TEST_SUITE_P(Habits, SpareKeyFollower, ::testing::ValuesIn(kReadHabits),
                         [](const auto& info) { return std::string(info.param.name); });

// A change's notice that waits for a follower's read (the follower was sent keys
// under the change before and has not read the keymap since) holds no other
// client: a copy between windows waits for the real server's exposures, which
// come behind that notice. Before, the copy gave up at its own deadline and its
// client was told of no exposure.
TEST(ProxySyncKeyboardConfig, AKeymapNoticeWaitingForAFollowerHoldsNoCopyOfAnotherClient) {
  SpareKeyScene k({"KREL_TEST_KEYMAP_READ_WAIT_MSECS=20000"});
  ASSERT_FALSE(k.s.P().empty()) << k.s.proxy->errors();
  ASSERT_TRUE(k.ok());
  ASSERT_TRUE(k.TypeOutside(XK_udiaeresis)) << "the key did not come";
  KeySym next = XK_EuroSign;
  XChangeKeyboardMapping(k.real.dpy, k.spare, 1, &next, 1);
  XSync(k.real.dpy, False);

  // A window with a sibling over its corner: a copy from under the sibling
  // exposes the destination.
  krel_test::XConn c(k.s.P());
  ASSERT_TRUE(c.dpy);
  const Window root = DefaultRootWindow(c.dpy);
  const Window win = XCreateSimpleWindow(c.dpy, root, 10, 10, 150, 150, 0, 0, WhitePixel(c.dpy, 0));
  const Window cover = XCreateSimpleWindow(c.dpy, root, 0, 0, 60, 60, 0, 0, BlackPixel(c.dpy, 0));
  for (Window w : {win, cover}) {
    XSelectInput(c.dpy, w, ExposureMask);
    XMapWindow(c.dpy, w);
    XEvent ev;
    XWindowEvent(c.dpy, w, ExposureMask, &ev);
  }
  XSync(c.dpy, False);
  XEvent ev;
  while (XCheckTypedEvent(c.dpy, Expose, &ev)) {
  }
  XGCValues v;
  v.graphics_exposures = True;
  GC gc = XCreateGC(c.dpy, win, GCGraphicsExposures, &v);
  XCopyArea(c.dpy, win, win, gc, 0, 0, 40, 40, 80, 80);
  XSync(c.dpy, False);
  int graphics = 0, none = 0;
  while (XCheckTypedEvent(c.dpy, GraphicsExpose, &ev)) graphics++;
  while (XCheckTypedEvent(c.dpy, NoExpose, &ev)) none++;
  XFreeGC(c.dpy, gc);
  EXPECT_GT(graphics, 0) << "the copy from under the sibling exposed nothing (" << none << " NoExpose)";
}

// A follower that does not read the keymap at the notices (busy, or one that reads
// it only now and then) holds a typist through the proxy once for a moment at most,
// not at every change: twenty changes go through in far less than twenty waits.
TEST(ProxySyncKeyboardConfig, AFollowerThatDoesNotReadAtTheNoticesHoldsNoTypistForLong) {
  SpareKeyScene k;
  ASSERT_FALSE(k.s.P().empty()) << k.s.proxy->errors();
  ASSERT_TRUE(k.ok());
  krel_test::XConn typist(k.s.P());
  ASSERT_TRUE(typist.dpy);
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < 10; ++round) {
    KeySym on = round % 2 ? XK_EuroSign : XK_udiaeresis, none = NoSymbol;
    XChangeKeyboardMapping(typist.dpy, k.spare, 1, &on, 1);
    XChangeKeyboardMapping(typist.dpy, k.spare, 1, &none, 1);
    XSync(typist.dpy, False);
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(ms, 2500) << "the typist waited for a follower that does not read at every change";
  // The follower still reads the keymap as it is now.
  EXPECT_TRUE(krel_test::WaitFor([&] {
    k.qt.TakePending();
    return k.ReadSpare() == NoSymbol;
  }, 3000));
}

// The follower's reads as a toolkit makes them at each notice, until it reads want
// (true) or ms pass with the keymap it reads another one (false).
bool ReadsSettleOn(SpareKeyScene& k, KeySym want, int ms) {
  return krel_test::WaitFor([&] {
    const int had = k.qt.mapNotifies;
    k.qt.TakePending();
    if (k.qt.mapNotifies > had) XkbFreeKeyboard(k.qt.Read(), 0, True);
    return k.ReadSpare() == want;
  }, ms);
}

// Changes one round trip apart on the real server: the notice of the second may
// come while the copy of the first is taken. The follower's keymap must end up as
// the real server's, not as it was between the two.
TEST(ProxySyncKeyboardConfig, KeymapChangesOneRoundTripApartSettleOnTheLast) {
  SpareKeyScene k;
  ASSERT_FALSE(k.s.P().empty()) << k.s.proxy->errors();
  ASSERT_TRUE(k.ok());
  ASSERT_TRUE(k.MapOutside(XK_udiaeresis));
  const KeySym pairs[][2] = {{XK_EuroSign, XK_ccedilla}, {XK_ntilde, XK_Greek_omega}, {XK_ssharp, XK_eacute}};
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const KeySym* pair = pairs[round % 3];
    for (int i = 0; i < 2; ++i) {
      KeySym sym = pair[i];
      XChangeKeyboardMapping(k.real.dpy, k.spare, 1, &sym, 1);
      XSync(k.real.dpy, False);
    }
    ASSERT_TRUE(ReadsSettleOn(k, pair[1], 3000)) << "the follower reads " << k.ReadSpare();
  }
}

// A second change comes while the copy of the first is being taken: the real server
// is held (grabbed) by the client that changes the keyboard, so the copy the first
// change's notice asks for waits on it, and the second change's notice comes in the
// meantime. The first change is one the proxy's own keyboard does not follow (a
// virtual modifier's binding), so nothing else of the proxy waits on the hold: the
// client is told of it before the copy. After the hold the follower reads the
// settled keymap; a later change reaches it too.
TEST(ProxySyncKeyboardConfig, AChangeDuringAKeymapCopyLeavesTheSettledKeymap) {
  SpareKeyScene k;
  ASSERT_FALSE(k.s.P().empty()) << k.s.proxy->errors();
  ASSERT_TRUE(k.ok());
  ASSERT_TRUE(k.MapOutside(XK_udiaeresis));
  krel_test::XConn holder(k.s.R());
  ASSERT_TRUE(holder.dpy);
  XkbDescPtr xkb = XkbGetMap(holder.dpy, XkbVirtualModsMask, XkbUseCoreKbd);
  ASSERT_TRUE(xkb && xkb->server);
  XGrabServer(holder.dpy);
  xkb->server->vmods[XkbNumVirtualMods - 1] ^= Mod5Mask;
  XkbMapChangesRec changes = {};
  changes.changed = XkbVirtualModsMask;
  changes.vmods = 1 << (XkbNumVirtualMods - 1);
  XkbChangeMap(holder.dpy, xkb, &changes);
  XkbFreeKeyboard(xkb, 0, True);
  XSync(holder.dpy, False);
  const int had = k.qt.mapNotifies;
  ASSERT_TRUE(krel_test::WaitFor([&] {
    k.qt.TakePending();
    return k.qt.mapNotifies > had;
  }, 5000)) << "the first change's notice came only after the hold";
  KeySym second = XK_ccedilla;
  XChangeKeyboardMapping(holder.dpy, k.spare, 1, &second, 1);
  XUngrabServer(holder.dpy);
  XSync(holder.dpy, False);
  EXPECT_TRUE(ReadsSettleOn(k, second, 3000)) << "the follower reads " << k.ReadSpare();
  ASSERT_TRUE(k.MapOutside(XK_ntilde));
  EXPECT_TRUE(ReadsSettleOn(k, XK_ntilde, 3000)) << "the follower reads " << k.ReadSpare();
}

// The name of the keyboard's last virtual modifier as the client reads it now.
std::string LastVirtualModifierName(Display* d) {
  XkbDescPtr xkb = XkbGetMap(d, 0, XkbUseCoreKbd);
  std::string name;
  if (xkb && XkbGetNames(d, XkbVirtualModNamesMask, xkb) == Success && xkb->names &&
      xkb->names->vmods[XkbNumVirtualMods - 1] != None) {
    char* text = XGetAtomName(d, xkb->names->vmods[XkbNumVirtualMods - 1]);
    if (text) name = text;
    if (text) XFree(text);
  }
  if (xkb) XkbFreeKeyboard(xkb, 0, True);
  return name;
}

// The names of the keyboard change by another program of the real server, with
// a notice the client did not select (Qt selects none): its next reads have the
// new names, though it read them at a MapNotify just before.
TEST(ProxySyncKeyboardConfig, NamesChangedOutsideReachTheClientsReads) {
  SpareKeyScene k;
  ASSERT_FALSE(k.s.P().empty()) << k.s.proxy->errors();
  ASSERT_TRUE(k.ok());
  const std::string before = LastVirtualModifierName(k.qt.dpy);
  ASSERT_TRUE(k.MapOutside(XK_ccedilla));
  EXPECT_EQ(LastVirtualModifierName(k.qt.dpy), before);
  XkbDescPtr xkb = XkbGetMap(k.real.dpy, 0, XkbUseCoreKbd);
  ASSERT_TRUE(xkb && XkbGetNames(k.real.dpy, XkbVirtualModNamesMask, xkb) == Success);
  xkb->names->vmods[XkbNumVirtualMods - 1] = XInternAtom(k.real.dpy, "KrelRenamed", False);
  EXPECT_TRUE(XkbSetNames(k.real.dpy, XkbVirtualModNamesMask, 0, 0, xkb));
  XkbFreeKeyboard(xkb, 0, True);
  XSync(k.real.dpy, False);
  std::string now;
  EXPECT_TRUE(krel_test::WaitFor([&] { return (now = LastVirtualModifierName(k.qt.dpy)) == "KrelRenamed"; }))
      << "read: " << now;
}

// A client of the other byte order gets the keymap of a change's notice from the
// copy as the real server gives it: the same bytes as a read that reaches the real
// server (another client's, which hears of no change), though the real server is
// held when it asks. The copy is the snapshot the proxy's thread read at the
// change, or, when that thread is late (a loaded machine), one the proxy took
// before it told of the change.
struct CopySource {
  const char* name;
  std::vector<std::string> env;
};
std::ostream& operator<<(std::ostream& out, const CopySource& c) { return out << c.name; }

class OtherByteOrderCopy : public ::testing::TestWithParam<CopySource> {};

TEST_P(OtherByteOrderCopy, AKeymapCopyAnswersAClientOfTheOtherByteOrderAsTheRealServerDoes) {
  SpareKeyScene k(GetParam().env);
  ASSERT_FALSE(k.s.P().empty()) << k.s.proxy->errors();
  ASSERT_TRUE(k.ok());
  const bool big = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
  krel_test::RawClient follower(k.s.P(), big), reference(k.s.P(), big);
  ASSERT_TRUE(follower.connected() && reference.connected());
  uint8_t firstEvent = 0;
  const uint8_t xkb = follower.QueryExtension("XKEYBOARD", &firstEvent);
  ASSERT_NE(xkb, 0);
  ASSERT_EQ(reference.QueryExtension("XKEYBOARD"), xkb);
  ASSERT_EQ(follower.UseExtension(xkb, 0, 1, 0)[0], 1);
  ASSERT_EQ(reference.UseExtension(xkb, 0, 1, 0)[0], 1);
  // The follower hears of changes to every part of the map (as Qt does).
  std::vector<uint8_t> select = {xkb, 1};
  for (uint16_t v : {4, 0x100, 1 << 1, 0, 0, 0xff, 0xff}) follower.Put16(select, v);
  follower.Send(select);
  // GetMap of the key symbols, whole.
  auto getMap = [&](krel_test::RawClient& c) {
    std::vector<uint8_t> r = {xkb, 8};
    for (uint16_t v : {7, 0x100, 1 << 1, 0}) c.Put16(r, v);
    r.resize(28, 0);
    return r;
  };
  const std::vector<uint8_t> before = follower.ExchangePastEvents(getMap(follower));
  ASSERT_EQ(before.size() > 0 ? before[0] : 0, 1);
  KeySym u = XK_udiaeresis;
  XChangeKeyboardMapping(k.real.dpy, k.spare, 1, &u, 1);
  XSync(k.real.dpy, False);
  // The proxy sends its core MappingNotify once the change's XKB notices (one per
  // keyboard device) have gone to its clients, each with its copy taken, and its
  // key recording has fetched the keys: no round trip of the change is left to
  // wait on the hold. The real server is held only after both have come (each
  // waited for 5 s at most).
  bool told = false, toldCore = false;
  for (int i = 0; i < 16 && !(told && toldCore); i++)
    for (const auto& e : follower.ReadEvents(1)) {
      told |= (e[0] & 0x7f) == firstEvent && e[1] == XkbMapNotify;
      toldCore |= (e[0] & 0x7f) == MappingNotify;
    }
  ASSERT_TRUE(told) << "no MapNotify came";
  ASSERT_TRUE(toldCore) << "no MappingNotify came";
  krel_test::XConn holder(k.s.R());
  ASSERT_TRUE(holder.dpy);
  XGrabServer(holder.dpy);
  XSync(holder.dpy, False);
  std::vector<uint8_t> copied = follower.ExchangePastEvents(getMap(follower));
  XUngrabServer(holder.dpy);
  XSync(holder.dpy, False);
  const std::vector<uint8_t> asked = reference.ExchangePastEvents(getMap(reference));
  ASSERT_FALSE(copied.empty()) << "the read waited for the real server";
  ASSERT_EQ(asked.size() > 0 ? asked[0] : 0, 1);
  // Equal but for the sequence numbers.
  std::vector<uint8_t> had = before;
  had[2] = copied[2] = asked[2], had[3] = copied[3] = asked[3];
  EXPECT_NE(copied, had) << "the copy lacks the change";
  EXPECT_EQ(copied, asked);
}

INSTANTIATE_TEST_SUITE_P(Sources, OtherByteOrderCopy,
                         ::testing::Values(CopySource{"Snapshot", {}},
                                           CopySource{"SnapshotLate", {"KREL_TEST_KEYMAP_SNAPSHOT_DELAY_MSECS=400"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The client's own change of the keymap, through the proxy, reaches its next
// read at once, as on one server: no notice of it has come yet.
struct OwnChange {
  const char* name;
  std::function<void(Display*, KeyCode, KeySym)> make;
};
std::ostream& operator<<(std::ostream& out, const OwnChange& c) { return out << c.name; }

const OwnChange kOwnChanges[] = {
    {"CoreRequest", [](Display* d, KeyCode k, KeySym sym) { XChangeKeyboardMapping(d, k, 1, &sym, 1); }},
    {"XkbRequest",
     [](Display* d, KeyCode k, KeySym sym) {
       XkbDescPtr xkb = XkbGetMap(d, XkbKeySymsMask | XkbKeyTypesMask, XkbUseCoreKbd);
       if (!xkb) return;
       XkbMapChangesRec changes = {};
       if (KeySym* syms = XkbResizeKeySyms(xkb, k, 1)) {
         syms[0] = sym;
         xkb->map->key_sym_map[k].kt_index[0] = XkbOneLevelIndex;
         xkb->map->key_sym_map[k].group_info = 1;
         xkb->map->key_sym_map[k].width = 1;
         changes.changed = XkbKeySymsMask;
         changes.first_key_sym = k;
         changes.num_key_syms = 1;
         XkbChangeMap(d, xkb, &changes);
       }
       XkbFreeKeyboard(xkb, 0, True);
     }},
};

class OwnKeymapChange : public ::testing::TestWithParam<OwnChange> {};

TEST_P(OwnKeymapChange, ReachesTheClientsNextKeymapRead) {
  SpareKeyScene k;
  ASSERT_FALSE(k.s.P().empty()) << k.s.proxy->errors();
  ASSERT_TRUE(k.ok());
  // A change outside first: the client has read the keymap at its notice.
  ASSERT_TRUE(k.MapOutside(XK_ccedilla));
  EXPECT_EQ(k.ReadSpare(), XK_ccedilla);
  GetParam().make(k.qt.dpy, k.spare, XK_EuroSign);
  EXPECT_EQ(k.ReadSpare(), XK_EuroSign);
}

INSTANTIATE_TEST_SUITE_P(Ways, OwnKeymapChange, ::testing::ValuesIn(kOwnChanges),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Kinds, KeyboardOnRealServers,
                         ::testing::Values(krel_test::ServerKind::kXvfb, krel_test::ServerKind::kXorg,
                                           krel_test::ServerKind::kXorgDesktop),
                         [](const auto& info) { return std::string(krel_test::ServerKindName(info.param)); });

}  // namespace
