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
#include "support/TestSupport.h"

namespace {

using krel_test::RawClient;

constexpr uint8_t kXkbUseExtension = 0, kXkbGetMap = 8, kXkbGetNames = 17;
constexpr uint16_t kUseCoreKbd = 0x100;

struct XkbRaw : ::testing::Test {
  krel_test::TempDir tmp;
  krel_test::Xvfb real;
  krel_test::Proxy proxy{{"-display", real.display()}, tmp / "err"};

  void SetUp() override { ASSERT_FALSE(proxy.display().empty()) << proxy.errors(); }

  // A client of the given byte order that has taken XKB 1.0 into use; the
  // extension's opcode in *xkb.
  static void Connect(RawClient& c, uint8_t* xkb) {
    ASSERT_TRUE(c.connected());
    *xkb = c.QueryExtension("XKEYBOARD");
    ASSERT_NE(*xkb, 0);
    std::vector<uint8_t> use = {*xkb, kXkbUseExtension};
    c.Put16(use, 2);
    c.Put16(use, 1);
    c.Put16(use, 0);
    std::vector<uint8_t> rep = c.Exchange(use);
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

}  // namespace
