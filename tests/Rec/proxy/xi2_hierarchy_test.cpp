// XInput 2 hierarchy changes from a hostile client: the proxy serves XInput from
// devices of its own, so the requests that once crashed it are replayed byte by byte
// by a raw client of either byte order, on Xvfb and on X.Org. The proxy must answer
// every request, keep its own devices as they were, and end cleanly on SIGTERM (in
// the sanitizer build without a report).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ProxyFixture.h"
#include "Rec/proxy/XI2Hierarchy.h"
#include "support/XorgServer.h"

using krel_test::Proxy;
using krel_test::ServerKind;
using krel_test::TempDir;
using krel_test::XI2Client;

namespace {

constexpr int kBadValue = 2, kBadAccess = 10;
// Device ids the requests name: the proxy's own (2 and on), masters clients add after
// them, and ids of no device.
constexpr uint16_t kLastId = 24;

std::string DeviceList(const std::string& display) {
  std::string out, err;
  EXPECT_EQ(krel_test::Run({"xinput", "list", "--short"}, &out, &err, {"DISPLAY=" + display}), 0) << err;
  return out;
}

// The ids of the devices xinput lists, or of the one named.
std::vector<uint16_t> DeviceIds(const std::string& display, const std::string& name = "") {
  std::string out, err;
  std::vector<std::string> cmd = {"xinput", "list", "--id-only"};
  if (!name.empty()) cmd.push_back(name);
  EXPECT_EQ(krel_test::Run(cmd, &out, &err, {"DISPLAY=" + display}), 0) << err;
  std::vector<uint16_t> ids;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    // A floating device's id comes after a mark ("∼ 8").
    const std::string line = out.substr(at, end - at);
    const size_t digits = line.find_last_not_of("0123456789") + 1;
    if (digits < line.size()) ids.push_back(uint16_t(std::stoi(line.substr(digits))));
    at = end + 1;
  }
  return ids;
}

// Every device id queried, warped and focused: each request answered.
void TouchEveryDevice(XI2Client& c) {
  for (uint16_t id = 0; id <= kLastId; id++) {
    SCOPED_TRACE("device " + std::to_string(id));
    ASSERT_NE(c.QueryPointer(id), -1) << "no answer to XIQueryPointer";
    ASSERT_NE(c.WarpPointer(id), -1) << "no answer to XIWarpPointer";
    ASSERT_NE(c.SetFocus(id), -1) << "no answer to XISetFocus";
  }
}

struct Sequence {
  const char* name;
  // Sends the changes to the proxy at display, whose own devices are those of ids;
  // checks what it answered.
  std::function<void(XI2Client&, const std::string& display, const std::vector<uint16_t>& ids)> send;
};

const Sequence kSequences[] = {
    // Found by a fuzz of random hierarchy changes: a pair added disabled has no
    // sprite and no paired pointer; querying its pointer or focusing its keyboard
    // crashed the proxy (and a stock Xvfb), removing it too.
    {"a master pair added disabled, then queried, focused and removed",
     [](XI2Client& c, const std::string&, const std::vector<uint16_t>&) {
       EXPECT_EQ(c.ChangeHierarchy({c.AddMaster("hostile", false, false)}), kBadValue);
       // A change of length 0 is read again for every change the request counts.
       std::vector<uint8_t> again = c.AddMaster("again", false, false);
       again[2] = again[3] = 0;
       EXPECT_EQ(c.ChangeHierarchy({again}), kBadValue);
       TouchEveryDevice(c);
       for (uint16_t id = 2; id <= kLastId; id++)
         for (uint8_t mode : {uint8_t(1), uint8_t(2)}) c.ChangeHierarchy({c.RemoveMaster(id, mode, 2, 3)});
     }},
    // The proxy's devices stand for the real server's: they stay where they are.
    {"the proxy's slaves floated and attached, its masters removed",
     [](XI2Client& c, const std::string&, const std::vector<uint16_t>& ids) {
       for (uint16_t id : ids) {
         SCOPED_TRACE("device " + std::to_string(id));
         EXPECT_EQ(c.ChangeHierarchy({c.DetachSlave(id)}), kBadAccess);
         EXPECT_EQ(c.ChangeHierarchy({c.AttachSlave(id, 2)}), kBadAccess);
         EXPECT_EQ(c.ChangeHierarchy({c.AttachSlave(id, 3)}), kBadAccess);
         EXPECT_EQ(c.ChangeHierarchy({c.RemoveMaster(id, 2, 0, 0)}), kBadAccess);
       }
       TouchEveryDevice(c);
     }},
    // A client's own pair is its own: added, its devices used, removed again, the
    // proxy's devices refused to it on the way.
    {"a master pair of the client's, the proxy's slaves attached to it",
     [](XI2Client& c, const std::string& display, const std::vector<uint16_t>& ids) {
       ASSERT_EQ(c.ChangeHierarchy({c.AddMaster("own", true, true)}), 0);
       const std::vector<uint16_t> own = DeviceIds(display, "own pointer");
       ASSERT_EQ(own.size(), 1u);
       for (uint16_t slave : ids) {
         if (slave <= 3) continue;  // the masters
         EXPECT_EQ(c.ChangeHierarchy({c.AttachSlave(slave, own[0])}), kBadAccess);
       }
       TouchEveryDevice(c);
       EXPECT_EQ(c.QueryPointer(own[0]), 0);
       EXPECT_EQ(c.ChangeHierarchy({c.RemoveMaster(own[0], 1, 2, 3)}), 0);
       TouchEveryDevice(c);
     }},
};

// Every sequence in both byte orders against the proxy; then its devices are as they
// were and SIGTERM ends it cleanly.
void ServeTheSequences(Proxy& proxy) {
  const std::string devices = DeviceList(proxy.display());
  const std::vector<uint16_t> ids = DeviceIds(proxy.display());
  ASSERT_GE(ids.size(), 6u) << devices;
  for (const Sequence& s : kSequences) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(std::string(s.name) + (big ? ", MSB first" : ", LSB first"));
      XI2Client c(proxy.display(), big);
      ASSERT_TRUE(c.ready()) << proxy.errors();
      s.send(c, proxy.display(), ids);
      ASSERT_NE(c.QueryPointer(2), -1) << proxy.errors();
    }
  }
  EXPECT_EQ(DeviceList(proxy.display()), devices);
  krel_test::ExpectCleanTermination(proxy, 20000);
}

class XI2Hierarchy : public ::testing::TestWithParam<ServerKind> {};

TEST_P(XI2Hierarchy, HostileChangesAreAnsweredAndLeaveTheProxysDevices) {
  signal(SIGPIPE, SIG_IGN);  // a proxy that died shows as a missing answer
  TempDir tmp;
  krel_test::RealServer real(GetParam());
  Proxy proxy({"-display", real.display()}, tmp / "err", {"HOME=" + tmp.path()});
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  ServeTheSequences(proxy);
}

// Without keyboard synchronisation the proxy mirrors the real server's floating
// devices as floating devices of its own: they are the proxy's as well.
TEST(XI2Hierarchy, MirroredDevicesStayTheProxys) {
  signal(SIGPIPE, SIG_IGN);
  krel_test::ProxyOnConfiguredServer s("krel*proxy.syncKeyboardConfig: False\n", {}, [](const std::string& real) {
    for (const char* name : {"Xvfb keyboard", "Xvfb mouse"})
      ASSERT_EQ(krel_test::Run({"xinput", "float", name}, nullptr, nullptr, {"DISPLAY=" + real}), 0);
  });
  ASSERT_FALSE(s.P().empty()) << s.proxy->errors();
  ASSERT_NE(DeviceList(s.P()).find("Xvfb mouse"), std::string::npos) << DeviceList(s.P());
  ServeTheSequences(*s.proxy);
}

INSTANTIATE_TEST_SUITE_P(Kinds, XI2Hierarchy,
                         ::testing::Values(ServerKind::kXvfb, ServerKind::kXorg, ServerKind::kXorgDesktop),
                         [](const auto& info) { return std::string(krel_test::ServerKindName(info.param)); });

}  // namespace
