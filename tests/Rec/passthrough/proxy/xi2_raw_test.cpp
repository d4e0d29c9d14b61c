// XInput 2 requests built byte by byte, in both byte orders, against a proxy: what
// a library would never send, or sends only on a machine of the other byte order.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Rec/proxy/ProxyFixture.h"
#include "Rec/proxy/RawClient.h"
#include "support/TestSupport.h"

namespace {

using krel_test::RawClient;

constexpr uint8_t kXIQueryVersion = 47, kXISelectEvents = 46, kXIPassiveGrabDevice = 54,
                  kXIPassiveUngrabDevice = 55;
constexpr uint32_t kXIAnyModifier = 1u << 31;
constexpr int kGenericEvent = 35, kXIKeyPress = 2, kXIRawKeyPress = 13;

struct XI2Raw : ::testing::Test {
  krel_test::TempDir tmp;
  krel_test::Xvfb real;
  krel_test::Proxy proxy{{"-display", real.display()}, tmp / "err"};

  void SetUp() override { ASSERT_FALSE(proxy.display().empty()) << proxy.errors(); }

  // A client of the given byte order that has said it speaks XInput 2.2; its
  // extension's opcode in *xi.
  static void Connect(RawClient& c, uint8_t* xi) {
    ASSERT_TRUE(c.connected());
    *xi = c.QueryExtension("XInputExtension");
    ASSERT_NE(*xi, 0);
    std::vector<uint8_t> rep = c.UseExtension(*xi, kXIQueryVersion, 2, 2);
    ASSERT_GE(rep.size(), 32u);
    ASSERT_EQ(rep[0], 1);
  }

  // GetInputFocus: its reply shows that every request before it was done and
  // that the server still answers; an error before it comes first.
  static std::vector<uint8_t> Answer(RawClient& c) {
    std::vector<uint8_t> focus = {43, 0};
    c.Put16(focus, 1);
    return c.Exchange(focus);
  }
};

// A passive grab of any button with any modifier, then the ungrab of one button
// with many modifier combinations (beyond the 256 of the core protocol too):
// the ungrab splits the grab, which must neither crash the proxy's server nor
// write past its detail masks.
TEST_F(XI2Raw, PassiveGrabThenUngrabOfManyModifiersLeavesTheProxyAnswering) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "MSB first" : "LSB first");
    RawClient c(proxy.display(), big);
    uint8_t xi = 0;
    ASSERT_NO_FATAL_FAILURE(Connect(c, &xi));

    std::vector<uint8_t> grab = {xi, kXIPassiveGrabDevice};
    c.Put16(grab, 8 + 1 + 1);
    c.Put32(grab, 0);       // time
    c.Put32(grab, c.root());
    c.Put32(grab, 0);       // cursor
    c.Put32(grab, 0);       // detail: any button
    c.Put16(grab, 2);       // the master pointer
    c.Put16(grab, 1);       // modifiers
    c.Put16(grab, 1);       // mask words
    grab.insert(grab.end(), {0 /* button */, 1 /* async */, 1 /* async */, 0, 0, 0});
    c.PutMask32(grab, 1u << 4);  // button press
    c.Put32(grab, kXIAnyModifier);
    std::vector<uint8_t> rep = c.Exchange(grab);
    ASSERT_GE(rep.size(), 32u);
    ASSERT_EQ(rep[0], 1) << "error " << int(rep[1]);
    EXPECT_EQ(c.Get16(rep, 8), 0) << "modifiers that failed";

    constexpr int kModifiers = 1000;
    std::vector<uint8_t> ungrab = {xi, kXIPassiveUngrabDevice};
    c.Put16(ungrab, uint16_t(5 + kModifiers));
    c.Put32(ungrab, c.root());
    c.Put32(ungrab, 3);  // button 3
    c.Put16(ungrab, 2);
    c.Put16(ungrab, kModifiers);
    ungrab.insert(ungrab.end(), {0 /* button */, 0, 0, 0});
    for (uint32_t m = 0; m < kModifiers; m++) c.Put32(ungrab, m);
    c.Send(ungrab);

    std::vector<uint8_t> answer = Answer(c);
    ASSERT_EQ(answer.size(), 32u) << proxy.errors();
    EXPECT_EQ(answer[0], 1) << "error " << int(answer[1]);
  }
  EXPECT_EQ(proxy.Wait(0), -1) << "the proxy ended: " << proxy.errors();
  std::string out;
  EXPECT_EQ(krel_test::Run({"xdpyinfo", "-display", proxy.display()}, &out), 0) << proxy.errors();
}

// XI2 event masks are byte arrays, the same in either byte order. A client
// selects XI2 key events, on a window of its own that takes the focus (served
// by the proxy's devices) or raw ones on the root (passed on to the real
// server); a key sent with XTEST to the proxy's display, or for raw events (which
// come from the real server's devices) to the real one, arrives as the two events
// selected.
TEST_F(XI2Raw, ClientsOfEitherByteOrderSelectXI2KeysAndGetThem) {
  const struct Row {
    const char* what;
    bool onRoot;
    int press;
  } rows[] = {{"key events on its window", false, kXIKeyPress},
              {"raw key events on the root", true, kXIRawKeyPress}};
  for (bool big : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (big ? ", MSB first" : ", LSB first"));
      RawClient c(proxy.display(), big);
      uint8_t xi = 0;
      ASSERT_NO_FATAL_FAILURE(Connect(c, &xi));
      std::vector<uint8_t> rep;
      const uint32_t window = row.onRoot ? c.root() : c.resourceBase() | 1;
      if (!row.onRoot) {
        std::vector<uint8_t> create = {1, 0};
        c.Put16(create, 8);
        c.Put32(create, window);
        c.Put32(create, c.root());
        c.Put16(create, 0);
        c.Put16(create, 0);
        c.Put16(create, 200);
        c.Put16(create, 200);
        c.Put16(create, 0);  // border
        c.Put16(create, 1);  // InputOutput
        c.Put32(create, 0);  // visual: the parent's
        c.Put32(create, 0);  // no attributes
        c.Send(create);
        std::vector<uint8_t> map = {8, 0};
        c.Put16(map, 2);
        c.Put32(map, window);
        c.Send(map);
      }

      std::vector<uint8_t> select = {xi, kXISelectEvents};
      c.Put16(select, 3 + 2);
      c.Put32(select, window);
      c.Put16(select, 1);  // masks
      c.Put16(select, 0);
      c.Put16(select, 1);  // all master devices
      c.Put16(select, 1);  // mask words
      c.PutMask32(select, 1u << row.press | 1u << (row.press + 1));
      c.Send(select);
      rep = Answer(c);
      ASSERT_EQ(rep.size(), 32u);
      ASSERT_EQ(rep[0], 1) << "error " << int(rep[1]) << " for request " << int(rep[10]) << "."
                           << int(c.Get16(rep, 8));

      if (!row.onRoot) {
        std::vector<uint8_t> focus = {42, 1 /* revert to pointer root */};
        c.Put16(focus, 3);
        c.Put32(focus, window);
        c.Put32(focus, 0);
        c.Send(focus);
        rep = Answer(c);
        ASSERT_EQ(rep.size(), 32u);
        ASSERT_EQ(c.Get32(rep, 8), window);
      }

      const std::string& display = row.onRoot ? real.display() : proxy.display();
      ASSERT_EQ(krel_test::RunXdotool({"key", "a"}, nullptr, nullptr, {"DISPLAY=" + display}), 0);
      // Other events may come first, a MappingNotify for one.
      std::vector<int> seen;
      for (std::vector<std::vector<uint8_t>> e; seen.size() < 2 && !(e = c.ReadEvents(1)).empty();) {
        if ((e[0][0] & 0x7f) != kGenericEvent || e[0][1] != xi || e[0].size() < 32) continue;
        if (!row.onRoot) {
          EXPECT_EQ(c.Get32(e[0], 24), window);  // the event window
        }
        seen.push_back(c.Get16(e[0], 8));
      }
      EXPECT_EQ(seen, (std::vector<int>{row.press, row.press + 1})) << proxy.errors();
    }
  }
}

}  // namespace
