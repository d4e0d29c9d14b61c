// ScribCtrl as krel-proxy answers it on the wire, for a client of each byte order:
// lengths, undefined and refused opcodes, replies in the client's order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Rec/proxy/ProxyFixture.h"
#include "RawClient.h"

#include <X11/X.h>  // after gtest: its None would clash

using krel_test::Proxy;
using krel_test::RawClient;
using krel_test::TempDir;
using krel_test::Xvfb;

namespace {

// One real server and one proxy for every test of this program.
struct Servers {
  // The order matters: the proxy's arguments use the real server's display and the directory, so
  // both must exist first. Destruction runs the other way, ending the proxy before its server and
  // directory go.
  TempDir tmp;
  Xvfb real{"800x600x24"};
  Proxy proxy{{"-display", real.display()}, tmp / "err"};
};
// A pointer filled by SetUpTestSuite, so the servers start when the suite runs and not when the
// program loads.
Servers* gServers = nullptr;

// The parameter is the byte-order byte of the X connection setup: 'l' for least, 'B' for most
// significant byte first. The servers are shared, but each test gets a new client, so state such
// as its event mask starts fresh.
class ScribCtrlProtocol : public ::testing::TestWithParam<char> {
 protected:
  static void SetUpTestSuite() { gServers = new Servers; }
  static void TearDownTestSuite() {
    delete gServers;
    gServers = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(gServers->proxy.display().empty()) << gServers->proxy.errors();
    fClient = std::make_unique<RawClient>(gServers->proxy.display(), GetParam());
    // The server assigns the major opcode, so it is asked for on each connection. Zero counts as a
    // missing extension.
    fMajor = fClient->QueryExtension("ScribCtrl");
    ASSERT_NE(fMajor, 0);
  }
  RawClient& c() { return *fClient; }

  std::unique_ptr<RawClient> fClient;
  uint8_t fMajor = 0;
};

// The length is in 4-byte words and includes the request header, so 1 means a header alone.
struct ErrorCase {
  uint8_t minor;
  uint16_t words;
  uint8_t error;
};

// All cases go over one connection, so each refusal must also leave the client connected and its
// sequence numbers in step.
TEST_P(ScribCtrlProtocol, RefusesUndefinedOpcodesWrongLengthsAndRefusedRequests) {
  const ErrorCase cases[] = {
      {79, 1, BadRequest}, {255, 1, BadRequest}, {2, 1, BadRequest},  {3, 1, BadRequest},
      {7, 1, BadRequest},  {8, 1, BadRequest},   {11, 1, BadRequest}, {12, 1, BadRequest},
      {33, 1, BadRequest}, {34, 1, BadRequest},
      // not implemented: the length decides first
      {20, 3, BadImplementation}, {21, 2, BadImplementation}, {20, 2, BadLength},
      // sound-recorder reports are refused once their length is right
      {41, 4, BadRequest}, {42, 5, BadRequest}, {43, 4, BadRequest}, {68, 4, BadRequest},
      {71, 4, BadRequest}, {72, 5, BadRequest}, {41, 5, BadLength}, {72, 4, BadLength},
      // exact and minimum lengths
      {0, 2, BadLength}, {16, 1, BadLength}, {16, 3, BadLength}, {25, 4, BadLength},
      {24, 1, BadLength}, {47, 3, BadLength}, {44, 15, BadLength},
      // unknown ids
      {19, 2, BadWindow}, {22, 4, BadMatch}};
  for (const ErrorCase& k : cases) {
    std::vector<uint8_t> r = c().Request(fMajor, k.minor, k.words);
    // Offset 4 is the first field after the 4-byte header.
    if (k.minor == 19) c().Put32(r, 4, 1);           // window 1 belongs to nobody
    if (k.minor == 22) c().Put32(r, 8, 0x7fffff01);  // no such visual
    std::vector<uint8_t> e = c().Call(r);
    SCOPED_TRACE("minor " + std::to_string(k.minor) + " words " + std::to_string(k.words));
    // The first byte is 0 for an error and 1 for a reply. It is checked fatally because the
    // offsets below hold only for an error.
    ASSERT_EQ(e[0], 0) << "a reply instead of an error";
    EXPECT_EQ(e[1], k.error);
    EXPECT_EQ(c().Get16(e, 2), c().sequence());
    EXPECT_EQ(c().Get16(e, 8), k.minor);
    EXPECT_EQ(e[10], fMajor);
  }
}

TEST_P(ScribCtrlProtocol, QueryVersionAnswersTenZeroInTheClientsOrder) {
  std::vector<uint8_t> rep = c().Call(c().Request(fMajor, 0, 1));
  ASSERT_EQ(rep[0], 1);
  EXPECT_EQ(c().Get16(rep, 2), c().sequence());
  // No words follow the fixed 32 bytes of the reply.
  EXPECT_EQ(c().Get32(rep, 4), 0u);
  EXPECT_EQ(c().Get16(rep, 8), 10);
  EXPECT_EQ(c().Get16(rep, 10), 0);
}

TEST_P(ScribCtrlProtocol, InputSelectedEchoesTheMaskOfSelectInput) {
  std::vector<uint8_t> rep = c().Call(c().Request(fMajor, 17, 1));
  ASSERT_EQ(rep[0], 1);
  EXPECT_EQ(c().Get32(rep, 8), 0u) << "no mask before SelectInput";
  std::vector<uint8_t> select = c().Request(fMajor, 16, 2);
  c().Put32(select, 4, 0x0b);
  // SelectInput has no reply to wait for. The server handles one client's requests in order, so
  // the next InputSelected already sees the new mask.
  c().SendOnly(select);
  rep = c().Call(c().Request(fMajor, 17, 1));
  ASSERT_EQ(rep[0], 1);
  EXPECT_EQ(c().Get32(rep, 8), 0x0bu);
}

TEST_P(ScribCtrlProtocol, GetBaseDisplayNamesTheRealDisplay) {
  std::vector<uint8_t> rep = c().Call(c().Request(fMajor, 15, 1));
  ASSERT_EQ(rep[0], 1);
  std::string real = gServers->real.display();
  // Fatal, as the size bounds the read of the name below.
  ASSERT_EQ(c().Get16(rep, 8), real.size());
  // The name is padded to whole words: 3 characters take (3 + 3) / 4 = 1 word, 5 take 2.
  EXPECT_EQ(c().Get32(rep, 4), (real.size() + 3) / 4);
  EXPECT_EQ(std::string(rep.begin() + 32, rep.begin() + 32 + real.size()), real);
}

TEST_P(ScribCtrlProtocol, DeepSyncOnAPlainRealServerAnswersAnEmptyReply) {
  std::vector<uint8_t> rep = c().Call(c().Request(fMajor, 35, 1));
  ASSERT_EQ(rep[0], 1);
  EXPECT_EQ(c().Get32(rep, 4), 0u);
  EXPECT_EQ(c().Get16(rep, 2), c().sequence());
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, ScribCtrlProtocol, ::testing::Values('l', 'B'),
                         [](const ::testing::TestParamInfo<char>& i) {
                           // Test names may hold only letters, digits and underscores, and these
                           // say more than the raw parameter.
                           return i.param == 'l' ? std::string("LSBFirst")
                                                 : std::string("MSBFirst");
                         });

}  // namespace
