// The font-path and screen-saver requests of the proxy's clients act on the
// real server: what xset shows and sets on the proxy is the real server's,
// malformed requests are refused in both byte orders without reaching it, and
// a path element the real server refuses is refused to the client too.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ProxyFixture.h"
#include "RawClient.h"

using krel_test::Proxy;
using krel_test::RawClient;
using krel_test::TempDir;
using krel_test::Xvfb;

namespace {

std::string XsetQuery(const std::string& display) {
  std::string out;
  EXPECT_EQ(krel_test::Run({"xset", "-display", display, "q"}, &out), 0);
  return out;
}

// The lines after the label line of "xset q" that start with blanks.
std::string XsetSection(const std::string& display, const std::string& label) {
  std::string out = XsetQuery(display);
  size_t at = out.find(label);
  if (at == std::string::npos) return "";
  size_t end = out.find('\n', at);
  std::string section;
  while (end != std::string::npos && end + 1 < out.size() && out[end + 1] == ' ') {
    size_t next = out.find('\n', end + 1);
    section += out.substr(end + 1, next - end);
    end = next;
  }
  return section;
}

struct CoreRequests : ::testing::Test {
  TempDir tmp;
  Xvfb real;
  Proxy proxy{{"-display", real.display()}, tmp / "err"};
  void SetUp() override { ASSERT_FALSE(proxy.display().empty()) << proxy.errors(); }
  const std::string& P() { return proxy.display(); }
  const std::string& R() { return real.display(); }
  // The proxy answers its client before its own buffer to the real server is flushed:
  // the real server has a setting a few milliseconds after the client's round trip.
  ::testing::AssertionResult RealSaverBecomes(const std::string& line) {
    std::string saver;
    if (krel_test::WaitFor([&] {
          saver = XsetSection(R(), "Screen Saver:");
          return saver.find(line) != std::string::npos;
        }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the real server's screen saver never showed " << line
                                         << "it shows:\n" << saver;
  }
};

TEST_F(CoreRequests, FontPathIsTheRealServers) {
  std::string before = XsetSection(R(), "Font Path:");
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(XsetSection(P(), "Font Path:"), before);

  // A directory of fonts added through the proxy lands on the real server.
  std::string dir = tmp / "fonts";
  std::filesystem::create_directory(dir);
  std::filesystem::copy_file("/usr/share/fonts/X11/misc/fonts.dir", dir + "/fonts.dir");
  std::string err;
  EXPECT_EQ(krel_test::Run({"xset", "-display", P(), "fp+", dir}, nullptr, &err), 0) << err;
  EXPECT_NE(XsetSection(R(), "Font Path:").find(dir), std::string::npos);
  EXPECT_EQ(XsetSection(P(), "Font Path:"), XsetSection(R(), "Font Path:"));

  // What the real server refuses, the proxy refuses (xset names the element
  // of a BadValue), and the path stays.
  std::string path = XsetSection(R(), "Font Path:"), onReal;
  krel_test::Run({"xset", "-display", R(), "fp+", "/nonexistent"}, nullptr, &onReal);
  ASSERT_NE(onReal.find("bad font path element"), std::string::npos) << onReal;
  EXPECT_NE(krel_test::Run({"xset", "-display", P(), "fp+", "/nonexistent"}, nullptr, &err), 0);
  EXPECT_EQ(err, onReal);
  EXPECT_EQ(XsetSection(R(), "Font Path:"), path);
}

TEST_F(CoreRequests, ScreenSaverIsTheRealServers) {
  EXPECT_EQ(krel_test::Run({"xset", "-display", P(), "s", "300", "60"}), 0);
  EXPECT_TRUE(RealSaverBecomes("timeout:  300    cycle:  60\n"));
  EXPECT_EQ(XsetSection(P(), "Screen Saver:"), XsetSection(R(), "Screen Saver:"));
}

// One request's answer in a raw client of either byte order.
struct RawCase {
  const char* what;
  std::vector<uint8_t> (*build)(const RawClient&);
  uint8_t error;       // 0: the request succeeds
  uint32_t badValue;   // the error value of a BadValue
};

std::vector<uint8_t> SetScreenSaver(const RawClient& c, int16_t timeout, int16_t interval,
                                    uint8_t blank, uint8_t expose) {
  std::vector<uint8_t> r = {107, 0};
  c.Put16(r, 3);
  c.Put16(r, uint16_t(timeout));
  c.Put16(r, uint16_t(interval));
  r.insert(r.end(), {blank, expose, 0, 0});
  return r;
}

// SetFontPath announcing n elements but carrying the one element "abc".
std::vector<uint8_t> SetFontPathAnnouncing(const RawClient& c, uint16_t n) {
  std::vector<uint8_t> r = {51, 0};
  c.Put16(r, 3);
  c.Put16(r, n);
  c.Put16(r, 0);
  r.insert(r.end(), {3, 'a', 'b', 'c'});
  return r;
}

const RawCase kRawCases[] = {
    {"timeout -2", [](const RawClient& c) { return SetScreenSaver(c, -2, 60, 2, 2); }, 2,
     0xfffffffe},
    {"interval -2", [](const RawClient& c) { return SetScreenSaver(c, 10, -2, 2, 2); }, 2,
     0xfffffffe},
    {"blanking 3", [](const RawClient& c) { return SetScreenSaver(c, 10, 10, 3, 2); }, 2, 3},
    {"exposures 4", [](const RawClient& c) { return SetScreenSaver(c, 10, 10, 2, 4); }, 2, 4},
    {"screen saver length 2",
     [](const RawClient& c) {
       std::vector<uint8_t> r = {107, 0};
       c.Put16(r, 2);
       c.Put16(r, 10);
       c.Put16(r, 10);
       return r;
     },
     16, 0},
    {"two elements announced, one carried",
     [](const RawClient& c) { return SetFontPathAnnouncing(c, 2); }, 16, 0},
    {"font path length 1",
     [](const RawClient& c) {
       std::vector<uint8_t> r = {51, 0};
       c.Put16(r, 1);
       return r;
     },
     16, 0},
    {"timeout and interval -1", [](const RawClient& c) { return SetScreenSaver(c, -1, -1, 2, 2); },
     0, 0},
};

TEST_F(CoreRequests, MalformedRequestsAreRefusedInBothByteOrders) {
  ASSERT_EQ(krel_test::Run({"xset", "-display", R(), "s", "300", "60"}), 0);
  for (bool big : {false, true}) {
    RawClient c(P(), big);
    ASSERT_TRUE(c.connected());
    for (const RawCase& k : kRawCases) {
      SCOPED_TRACE(std::string(k.what) + (big ? " (MSB first)" : " (LSB first)"));
      c.Send(k.build(c));
      // GetInputFocus follows: its reply shows the request before it was done.
      std::vector<uint8_t> focus = {43, 0};
      c.Put16(focus, 1);
      std::vector<uint8_t> answer = c.Exchange(focus);
      ASSERT_EQ(answer.size(), 32u);
      if (!k.error) {
        EXPECT_EQ(answer[0], 1);
        continue;
      }
      EXPECT_EQ(answer[0], 0);
      EXPECT_EQ(answer[1], k.error);
      if (k.error == 2) {
        EXPECT_EQ(c.Get32(answer, 4), k.badValue);
      }
      // The reply of GetInputFocus is still to come.
      c.Exchange({});
    }
  }
  // The well-formed request reached the real server: -1 restores its defaults (once the
  // proxy's buffer to it is flushed).
  EXPECT_TRUE(RealSaverBecomes("timeout:  600    cycle:  600\n"));
}

TEST_F(CoreRequests, GetScreenSaverAndFontPathRepliesInBothByteOrders) {
  EXPECT_EQ(krel_test::Run({"xset", "-display", R(), "s", "120", "30"}), 0);
  std::string path = XsetSection(R(), "Font Path:");
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "MSB first" : "LSB first");
    RawClient c(P(), big);
    ASSERT_TRUE(c.connected());
    std::vector<uint8_t> get = {108, 0};
    c.Put16(get, 1);
    std::vector<uint8_t> rep = c.Exchange(get);
    ASSERT_EQ(rep.size(), 32u);
    EXPECT_EQ(rep[0], 1);
    EXPECT_EQ(c.Get16(rep, 8), 120);
    EXPECT_EQ(c.Get16(rep, 10), 30);

    get[0] = 52;
    rep = c.Exchange(get);
    ASSERT_GE(rep.size(), 32u);
    ASSERT_EQ(rep[0], 1);
    ASSERT_EQ(rep.size(), 32 + 4 * size_t(c.Get32(rep, 4)));
    std::string elements;
    size_t at = 32;
    for (int i = 0; i < c.Get16(rep, 8); i++) {
      ASSERT_LT(at, rep.size());
      elements += std::string(rep.begin() + at + 1, rep.begin() + at + 1 + rep[at]);
      elements += ",";
      at += 1 + rep[at];
    }
    // xset prints the elements comma-separated after two blanks.
    EXPECT_EQ("  " + elements.substr(0, elements.size() - 1) + "\n", path);
  }
}

}  // namespace
