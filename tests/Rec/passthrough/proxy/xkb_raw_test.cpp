// XKB requests built byte by byte against a proxy, by clients of either byte order:
// the parts of XKB replies that hold only bytes (actions, behaviours, explicit
// components, the modifier map, key names and aliases) must come the same to both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Rec/proxy/ProxyFixture.h"
#include "Rec/proxy/RawClient.h"
#include "Rec/proxy/XTestClient.h"
#include "support/TestSupport.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using krel_test::RawClient;

constexpr uint8_t kXkbUseExtension = 0, kXkbSelectEvents = 1, kXkbGetMap = 8, kXkbGetNames = 17;
constexpr uint8_t kXkbNewKeyboardNotify = 0;
constexpr uint16_t kUseCoreKbd = 0x100;

struct XkbRaw : ::testing::Test {
  krel_test::TempDir tmp;
  krel_test::Xvfb real;
  krel_test::Proxy proxy{{"-display", real.display()}, tmp / "err"};

  void SetUp() override { ASSERT_FALSE(proxy.display().empty()) << proxy.errors(); }

  // A client of the given byte order that has taken XKB 1.0 into use; the
  // extension's opcode in *xkb, its first event in *event when asked for.
  static void Connect(RawClient& c, uint8_t* xkb, uint8_t* event = nullptr) {
    ASSERT_TRUE(c.connected());
    *xkb = c.QueryExtension("XKEYBOARD", event);
    ASSERT_NE(*xkb, 0) << "no XKEYBOARD";
    std::vector<uint8_t> rep = c.UseExtension(*xkb, kXkbUseExtension, 1, 0);
    ASSERT_GE(rep.size(), 32u);
    ASSERT_EQ(rep[0], 1);
    ASSERT_EQ(rep[1], 1) << "XKB 1.0 not supported";
  }
};

// GetMap of one part of the whole keyboard: its list follows the reply's 40 bytes.
std::vector<uint8_t> GetMapOf(const RawClient& c, uint8_t xkb, uint16_t part) {
  std::vector<uint8_t> r = {xkb, kXkbGetMap};
  c.Put16(r, 7);
  c.Put16(r, kUseCoreKbd);
  c.Put16(r, part);  // full
  c.Put16(r, 0);     // partial
  r.resize(r.size() + 8);
  c.Put16(r, 0);  // virtual mods
  r.resize(r.size() + 8);
  return r;
}

// GetNames of the given parts: their lists follow the reply's 32 bytes.
std::vector<uint8_t> GetNamesOf(const RawClient& c, uint8_t xkb, uint32_t which) {
  std::vector<uint8_t> r = {xkb, kXkbGetNames};
  c.Put16(r, 3);
  c.Put16(r, kUseCoreKbd);
  c.Put16(r, 0);
  c.Put32(r, which);
  return r;
}

// Lists of structures made of bytes alone have no byte order: a client of the
// other order gets them as they are. Each row asks for one such part and
// compares what follows the reply's fixed part.
TEST_F(XkbRaw, ListsOfByteStructuresComeAlikeInEitherByteOrder) {
  const struct Row {
    const char* what;
    std::vector<uint8_t> (*request)(const RawClient&, uint8_t);
    size_t fixed;
    // Whether a default keyboard has any (a server's default keymap has no
    // behaviours).
    bool some;
    // A few bytes the native client's list holds, when it is known.
    std::string holds;
  } rows[] = {
      {"key actions", [](const RawClient& c, uint8_t x) { return GetMapOf(c, x, 1 << 4); }, 40, true, ""},
      {"key behaviours", [](const RawClient& c, uint8_t x) { return GetMapOf(c, x, 1 << 5); }, 40, false, ""},
      {"explicit components", [](const RawClient& c, uint8_t x) { return GetMapOf(c, x, 1 << 3); }, 40, true, ""},
      {"modifier map", [](const RawClient& c, uint8_t x) { return GetMapOf(c, x, 1 << 2); }, 40, true, ""},
      {"key names", [](const RawClient& c, uint8_t x) { return GetNamesOf(c, x, 1 << 9); }, 32, true,
       std::string("AE01", 4)},
      {"key aliases", [](const RawClient& c, uint8_t x) { return GetNamesOf(c, x, 1 << 10); }, 32, true, ""},
  };
  RawClient native(proxy.display(), false), other(proxy.display(), true);
  uint8_t xkbNative = 0, xkbOther = 0;
  ASSERT_NO_FATAL_FAILURE(Connect(native, &xkbNative));
  ASSERT_NO_FATAL_FAILURE(Connect(other, &xkbOther));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<uint8_t> a = native.Exchange(row.request(native, xkbNative));
    std::vector<uint8_t> b = other.Exchange(row.request(other, xkbOther));
    ASSERT_GE(a.size(), 32u);
    ASSERT_EQ(a[0], 1) << "error " << int(a[1]) << " " << proxy.errors();
    ASSERT_GE(b.size(), 32u);
    ASSERT_EQ(b[0], 1) << "error " << int(b[1]) << " " << proxy.errors();
    ASSERT_GE(a.size(), row.fixed);
    if (row.some) {
      EXPECT_GT(a.size(), row.fixed) << "the part is empty";
    }
    ASSERT_EQ(a.size(), b.size());
    std::vector<uint8_t> listsA(a.begin() + row.fixed, a.end()), listsB(b.begin() + row.fixed, b.end());
    if (!row.holds.empty()) {
      EXPECT_NE(std::search(listsA.begin(), listsA.end(), row.holds.begin(), row.holds.end()), listsA.end());
    }
    EXPECT_EQ(listsB, listsA);
  }
  EXPECT_EQ(proxy.Wait(0), -1) << "the proxy ended: " << proxy.errors();
}

// The proxy tells its XKB clients itself that the real server's core keyboard
// took another keyboard's keymap (here at the first key from XTEST's keyboard
// there): a client of either byte order reads the notification in its order,
// with the keyboard's keycode range.
TEST_F(XkbRaw, ClientsOfEitherByteOrderAreToldOfANewKeyboard) {
  RawClient native(proxy.display(), false), other(proxy.display(), true);
  RawClient* both[] = {&native, &other};
  uint8_t xkb[2] = {}, event[2] = {};
  for (int i = 0; i < 2; i++) {
    ASSERT_NO_FATAL_FAILURE(Connect(*both[i], &xkb[i], &event[i]));
    RawClient& c = *both[i];
    std::vector<uint8_t> select = {xkb[i], kXkbSelectEvents};
    c.Put16(select, 4);
    c.Put16(select, kUseCoreKbd);
    c.Put16(select, 1 << kXkbNewKeyboardNotify);  // affect
    c.Put16(select, 0);                           // clear
    c.Put16(select, 1 << kXkbNewKeyboardNotify);  // select all
    c.Put16(select, 0);                           // map parts
    c.Put16(select, 0);
    c.Send(select);
    // Its answer shows the selection was made.
    std::vector<uint8_t> focus = {43, 0};
    c.Put16(focus, 1);
    ASSERT_EQ(c.Exchange(focus).size(), 32u);
  }
  krel_test::XConn keyboard(real.display());
  ASSERT_TRUE(keyboard.dpy);
  const KeyCode a = XKeysymToKeycode(keyboard.dpy, 'a');
  XTestFakeKeyEvent(keyboard.dpy, a, True, 0);
  XTestFakeKeyEvent(keyboard.dpy, a, False, 0);
  XSync(keyboard.dpy, False);
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i ? "MSB first" : "LSB first");
    RawClient& c = *both[i];
    std::vector<uint8_t> told;
    for (std::vector<std::vector<uint8_t>> got; told.empty() && !(got = c.ReadEvents(1)).empty();)
      if ((got[0][0] & 0x7f) == event[i] && got[0][1] == kXkbNewKeyboardNotify) told = got[0];
    ASSERT_EQ(told.size(), 32u) << "no NewKeyboardNotify " << proxy.errors();
    // After the last request: sequence() counts the exchanged ones, not the
    // selection.
    EXPECT_EQ(c.Get16(told, 2), c.sequence() + 1);
    EXPECT_EQ(told[10], 8) << "min keycode";
    EXPECT_EQ(told[11], 255) << "max keycode";
    EXPECT_NE(c.Get16(told, 16) & 1, 0) << "changed: keycodes";
    EXPECT_EQ(c.Get16(told, 16) & ~7, 0) << "changed: " << c.Get16(told, 16);
  }
}

}  // namespace
