// The pass-through end to end: a real server, krel-proxy in front of it, raw
// clients of both byte orders talking XKB, XInput, RandR and Generic Event
// through the proxy to the real server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Rec/passthrough/KSLeanNative.h"
#include "Rec/proxy/ProxyFixture.h"
#include "Rec/proxy/RawClient.h"
#include "support/TestSupport.h"

#include <X11/Xlib.h>  // after gtest: X.h's None would clash

namespace {

using krel_test::RawClient;

struct PassThrough : ::testing::Test {
  krel_test::TempDir tmp;
  krel_test::Xvfb real;
  krel_test::Proxy proxy{{"-display", real.display()}, tmp / "err"};
};

std::vector<uint8_t> Request(RawClient& c, uint8_t major, uint8_t minor, const std::vector<uint32_t>& words) {
  std::vector<uint8_t> r = {major, minor};
  c.Put16(r, uint16_t(1 + words.size()));
  for (uint32_t w : words) c.Put32(r, w);
  return r;
}

TEST_F(PassThrough, ExtensionsVersionsAndErrors) {
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "MSB client" : "LSB client");
    RawClient c(proxy.display(), big);
    ASSERT_TRUE(c.connected());
    for (const char* name : {"XKEYBOARD", "XInputExtension", "RANDR", "Generic Event Extension"})
      EXPECT_NE(c.QueryExtension(name), 0) << name;
    const uint8_t xi = c.QueryExtension("XInputExtension"), rr = c.QueryExtension("RANDR");

    // XIQueryVersion 2.4 goes out as 2.3.
    auto rep = c.UseExtension(xi, 47, 2, 4);
    ASSERT_GE(rep.size(), 32u);
    ASSERT_EQ(rep[0], 1);
    EXPECT_EQ(c.Get16(rep, 8), 2);
    EXPECT_EQ(c.Get16(rep, 10), 3);
    EXPECT_EQ(c.Get16(rep, 2), c.sequence());

    // RRQueryVersion 1.6 answers 1.5.
    rep = c.Exchange(Request(c, rr, 0, {1, 6}));
    ASSERT_GE(rep.size(), 32u);
    ASSERT_EQ(rep[0], 1);
    EXPECT_EQ(c.Get32(rep, 8), 1u);
    EXPECT_EQ(c.Get32(rep, 12), 5u);

    // A window the proxy does not know reaches the real server as 0: BadWindow,
    // with the proxy's opcode.
    rep = c.Exchange(Request(c, rr, 8, {0x0bad0000}));
    ASSERT_EQ(rep.size(), 32u);
    EXPECT_EQ(rep[0], 0);
    EXPECT_EQ(rep[1], 3);  // BadWindow
    EXPECT_EQ(rep[10], rr);
    EXPECT_EQ(c.Get16(rep, 2), c.sequence());

    // Too short for its fixed part: BadLength, as from the real server, and
    // the connection goes on. A minor opcode the pass-through does not know
    // (a RandR 1.6 lease request) is refused: BadRequest.
    rep = c.Exchange(Request(c, rr, 8, {}));
    ASSERT_EQ(rep.size(), 32u);
    EXPECT_EQ(rep[0], 0);
    EXPECT_EQ(rep[1], 16);  // BadLength
    EXPECT_EQ(c.Get16(rep, 2), c.sequence());
    rep = c.Exchange(Request(c, rr, 45, {c.root(), 0, 0}));
    ASSERT_EQ(rep.size(), 32u);
    EXPECT_EQ(rep[0], 0);
    EXPECT_EQ(rep[1], 1);  // BadRequest
    // On the client's root: screen resources with the real server's outputs.
    rep = c.Exchange(Request(c, rr, 8, {c.root()}));
    ASSERT_GE(rep.size(), 32u);
    EXPECT_EQ(rep[0], 1);
    EXPECT_GE(c.Get16(rep, 18), 1);  // outputs
  }
}

// An XKB request without reply, then a core request with reply: the own
// connection is synchronised before the core reply goes out, so both reach
// the client in order and the XKB request's error, if any, comes first.
TEST_F(PassThrough, CoreReplyAfterPassedThroughRequest) {
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  RawClient c(proxy.display(), false);
  ASSERT_TRUE(c.connected());
  const uint8_t xkb = c.QueryExtension("XKEYBOARD");
  // XkbUseExtension 1.0 (it has a reply) first, as every XKB client does.
  auto rep = c.UseExtension(xkb, 0, 1, 0);
  ASSERT_GE(rep.size(), 32u);
  ASSERT_EQ(rep[0], 1);
  // XkbBell (minor 3, no reply) on the core keyboard.
  std::vector<uint8_t> bell = {xkb, 3};
  c.Put16(bell, 7);
  c.Put16(bell, 0x100);  // core keyboard
  c.Put16(bell, 0x300);  // default bell class
  c.Put16(bell, 0x400);  // default id
  bell.push_back(0);     // percent
  bell.push_back(0);     // force sound
  bell.push_back(0);     // event only
  bell.push_back(0);
  c.Put16(bell, 0);  // pitch
  c.Put16(bell, 0);  // duration
  c.Put16(bell, 0);
  c.Put32(bell, 0);  // name
  c.Put32(bell, 0);  // window
  c.Send(bell);
  // GetInputFocus: its reply carries the sequence number of the third request.
  std::vector<uint8_t> focus = {43, 0};
  c.Put16(focus, 1);
  rep = c.Exchange(focus);
  ASSERT_GE(rep.size(), 32u);
  EXPECT_EQ(rep[0], 1);
  EXPECT_EQ(c.Get16(rep, 2), c.sequence() + 1);
}

}  // namespace

namespace {

// XISelectEvents on window: one mask of device 0 (all devices) with bits.
std::vector<uint8_t> SelectXI2(RawClient& c, uint8_t xi, uint32_t window, uint32_t bits) {
  std::vector<uint8_t> r = {xi, 46};
  c.Put16(r, 5);
  c.Put32(r, window);
  c.Put16(r, 1);
  c.Put16(r, 0);
  c.Put16(r, 0);  // all devices
  c.Put16(r, 1);
  c.PutMask32(r, bits);
  return r;
}

// The answer of a round trip after requests without reply: the reply, or the
// first error those requests caused.
std::vector<uint8_t> RoundTrip(RawClient& c) {
  std::vector<uint8_t> focus = {43, 0};
  c.Put16(focus, 1);
  return c.Exchange(focus);
}

// The XInput opcode once the client has announced XI 2.3; 0 when refused.
uint8_t XI2Client(RawClient& c) {
  const uint8_t xi = c.QueryExtension("XInputExtension");
  return xi && c.UseExtension(xi, 47, 2, 3)[0] == 1 ? xi : 0;
}

constexpr uint32_t kKeyPress = 1u << 2, kRawKeyPress = 1u << 13, kMotion = 1u << 6;

TEST_F(PassThrough, XI2SelectionsOfRawEventsOnTheRoot) {
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "MSB client" : "LSB client");
    RawClient c(proxy.display(), big);
    ASSERT_TRUE(c.connected());
    const uint8_t xi = XI2Client(c);
    ASSERT_NE(xi, 0);

    // Raw events alone, and with others, on the client's root: no BadValue.
    c.Send(SelectXI2(c, xi, c.root(), kRawKeyPress));
    EXPECT_EQ(RoundTrip(c)[0], 1) << "raw alone refused";
    c.Send(SelectXI2(c, xi, c.root(), kRawKeyPress | kKeyPress | kMotion));
    EXPECT_EQ(RoundTrip(c)[0], 1) << "raw with others refused";

    // What is selected on the root: the last selection, in one reply.
    std::vector<uint8_t> get = {xi, 60};
    c.Put16(get, 2);
    c.Put32(get, c.root());
    auto rep = c.Exchange(get);
    ASSERT_GE(rep.size(), 40u);
    ASSERT_EQ(rep[0], 1);
    ASSERT_EQ(c.Get16(rep, 8), 1);  // one device entry
    EXPECT_EQ(c.Get16(rep, 32), 0);
    EXPECT_EQ(c.GetMask32(rep, 36) & (kRawKeyPress | kKeyPress | kMotion), kRawKeyPress | kKeyPress | kMotion);
    EXPECT_EQ(RoundTrip(c)[0], 1) << "one answer only";

    // XIChangeCursor is the proxy's own: None on the root is fine, an unknown
    // window is BadWindow.
    std::vector<uint8_t> cursor = {xi, 42};
    c.Put16(cursor, 4);
    c.Put32(cursor, c.root());
    c.Put32(cursor, 0);
    c.Put16(cursor, 2);
    c.Put16(cursor, 0);
    c.Send(cursor);
    EXPECT_EQ(RoundTrip(c)[0], 1);
    cursor = {xi, 42};
    c.Put16(cursor, 4);
    c.Put32(cursor, 0x0bad0000);
    c.Put32(cursor, 0);
    c.Put16(cursor, 2);
    c.Put16(cursor, 0);
    c.Send(cursor);
    rep = RoundTrip(c);
    ASSERT_EQ(rep.size(), 32u);
    EXPECT_EQ(rep[0], 0);
    EXPECT_EQ(rep[1], 3);
  }
}

// XIGetSelectedEvents on the root longer than its two words is refused.
TEST_F(PassThrough, XI2GetSelectedEventsOnTheRootOfAWrongLength) {
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "MSB client" : "LSB client");
    RawClient c(proxy.display(), big);
    ASSERT_TRUE(c.connected());
    const uint8_t xi = XI2Client(c);
    ASSERT_NE(xi, 0);
    for (uint16_t words : {3, 12, 300}) {
      SCOPED_TRACE(words);
      std::vector<uint8_t> get = {xi, 60};
      c.Put16(get, words);
      c.Put32(get, c.root());
      get.resize(4u * words, 0xff);
      auto rep = c.Exchange(get);
      ASSERT_EQ(rep.size(), 32u) << proxy.errors();
      EXPECT_EQ(rep[0], 0);
      EXPECT_EQ(rep[1], 16) << "BadLength";
    }
    EXPECT_EQ(RoundTrip(c)[0], 1) << proxy.errors();
  }
}

// A client asking the Generic Event Extension for a version above 1.0 gets 1.0, and its
// connection goes on working: XkbSelectEvents on a device the proxy looks at first, and
// the end of the client afterwards.
TEST_F(PassThrough, GenericEventVersionAboveOneLeavesTheClientWorking) {
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "MSB client" : "LSB client");
    {
      RawClient c(proxy.display(), big);
      ASSERT_TRUE(c.connected());
      const uint8_t ge = c.QueryExtension("Generic Event Extension");
      const uint8_t xkb = c.QueryExtension("XKEYBOARD");
      auto rep = c.UseExtension(ge, 0, 2, 0);
      ASSERT_GE(rep.size(), 32u) << proxy.errors();
      ASSERT_EQ(rep[0], 1);
      EXPECT_EQ(c.Get16(rep, 8), 1);
      EXPECT_EQ(c.Get16(rep, 10), 0);
      ASSERT_EQ(c.UseExtension(xkb, 0, 1, 0)[0], 1);
      // XkbSelectEvents on device 0: nothing selected, nothing changed.
      std::vector<uint8_t> select = {xkb, 1};
      c.Put16(select, 4);
      c.Put16(select, 0);
      for (int i = 0; i < 5; i++) c.Put16(select, 0);
      c.Send(select);
      EXPECT_EQ(RoundTrip(c)[0], 1) << proxy.errors();
    }
    RawClient after(proxy.display(), big);
    ASSERT_TRUE(after.connected()) << proxy.errors();
    EXPECT_EQ(RoundTrip(after)[0], 1) << proxy.errors();
  }
}

// A RandR event of the real server arrives with the proxy's RandR event base.
TEST_F(PassThrough, RandREventWithTheProxysEventBase) {
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  RawClient c(proxy.display(), false);
  ASSERT_TRUE(c.connected());
  std::string name = "RANDR";
  std::vector<uint8_t> q = {98, 0};
  c.Put16(q, uint16_t(2 + (name.size() + 3) / 4));
  c.Put16(q, uint16_t(name.size()));
  c.Put16(q, 0);
  q.insert(q.end(), name.begin(), name.end());
  q.resize((q.size() + 3) & ~size_t{3});
  auto ext = c.Exchange(q);
  ASSERT_EQ(ext[8], 1);
  const uint8_t rr = ext[9], first_event = ext[10];
  ASSERT_EQ(c.Exchange(Request(c, rr, 0, {1, 5}))[0], 1);
  std::vector<uint8_t> sel = {rr, 4};
  c.Put16(sel, 3);
  c.Put32(sel, c.root());
  c.Put16(sel, 1);  // screen change notify
  c.Put16(sel, 0);
  c.Send(sel);
  ASSERT_EQ(RoundTrip(c)[0], 1);
  // The screen shrinks; xrandr then fails to fit the output in and says so,
  // which changes nothing here.
  krel_test::Run({"xrandr", "-d", real.display(), "--fb", "800x600"}, nullptr, nullptr);
  auto events = c.ReadEvents(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0][0] & 0x7f, first_event);
}

// A reply that the real server has not sent by the time-out is given up: the handler
// hears "no reply", and the reply that comes later is not written to the client,
// whose connection goes on. With the default time-out (an hour) it is written.
TEST(PassThroughReplyTimeout, APendingReplyIsGivenUpOnceItsTimeOutHasPassed) {
  struct Case {
    const char* resources;
    bool answered;
  } cases[] = {{"", true}, {"*proxy.leanProxyReplyHandlerTimeout_Secs: 0.000001\n", false}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.resources);
    krel_test::ProxyOnConfiguredServer s(tc.resources, {});
    ASSERT_FALSE(s.P().empty()) << s.proxy->errors();
    RawClient c(s.P(), false);
    ASSERT_TRUE(c.connected());
    const uint8_t rr = c.QueryExtension("RANDR");
    ASSERT_NE(rr, 0);
    // RRQueryVersion, then two GetInputFocus: the last one's reply ends the wait.
    const uint16_t query = uint16_t(c.sequence() + 1), last = uint16_t(query + 2);
    c.Send(Request(c, rr, 0, {1, 5}));
    c.Send({43, 0, 1, 0});
    c.Send({43, 0, 1, 0});
    std::vector<uint16_t> replies;
    for (int i = 0; i < 5 && (replies.empty() || replies.back() != last); ++i) {
      std::vector<std::vector<uint8_t>> packet = c.ReadEvents(1);
      ASSERT_EQ(packet.size(), 1u) << "the connection stalled";
      EXPECT_EQ(packet[0][0], 1) << "a reply, no error";
      replies.push_back(c.Get16(packet[0], 2));
    }
    std::vector<uint16_t> expected = {uint16_t(query + 1), last};
    if (tc.answered) expected.insert(expected.begin(), query);
    EXPECT_EQ(replies, expected);
  }
}

// A client that leaves after the real server went away: closing its own connection
// meets the broken connection, which must end neither the proxy nor call the lost
// procedure of the client that is already gone.
TEST(LeanNative, ClosingAfterTheRealServerWentAwayCallsNothing) {
  // The proxy's handler: a client's broken connection is no reason to end.
  XSetIOErrorHandler([](Display*) { return 0; });
  krel_test::Xvfb real;
  int lost = 0;
  KSNativeDisplay* dpy = KSLeanNative_Open(real.display().c_str(), [](void* n) { ++*(int*)n; }, &lost);
  ASSERT_NE(dpy, nullptr);
  real.Stop();
  KSLeanNative_Close(dpy);
  EXPECT_EQ(lost, 0);
}

}  // namespace
