// Random XInput 2 hierarchy changes against a krel-proxy, in the sanitizer build: each
// batch is one XIChangeHierarchy request of a few changes (add a master pair, remove
// a master, attach or float a slave) with fields drawn from the device ids that exist
// and edge values, now and then a change of a type the server does not know or a
// length of its own, from a client of either byte order, and then every device id is
// queried, warped and focused. The run is fixed
// (seed, batches, and a time budget that ends it early on a slow machine), so a
// failure repeats; KREL_FUZZ_SEED and KREL_FUZZ_BATCHES choose another by hand. The
// proxy must answer every request and end on SIGTERM without a sanitizer report.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Rec/proxy/ProxyFixture.h"
#include "Rec/proxy/XI2Hierarchy.h"
#include "support/XorgServer.h"

using krel_test::ServerKind;
using krel_test::XI2Client;

namespace {

constexpr uint32_t kSeed = 20261224;
constexpr int kBatches = 3000;
// Per server kind: the two together stay within half a minute on a busy machine.
constexpr auto kBudget = std::chrono::seconds(12);
constexpr uint16_t kLastId = 24;

uint32_t FromEnv(const char* name, uint32_t otherwise) {
  const char* v = getenv(name);
  return v && *v ? static_cast<uint32_t>(strtoul(v, nullptr, 0)) : otherwise;
}

class Changes {
 public:
  explicit Changes(uint32_t seed) : fRng(seed) {}

  std::vector<std::vector<uint8_t>> Next(const XI2Client& c) {
    std::vector<std::vector<uint8_t>> changes(1 + Pick(4));
    for (auto& change : changes) {
      switch (Pick(5)) {
        case 0:
          change = c.AddMaster("fuzz" + std::to_string(Pick(10)), Pick(2), Pick(2));
          break;
        case 1:
          change = c.RemoveMaster(Id(), uint8_t(Pick(4)), Id(), Id());
          break;
        case 2:
          change = c.AttachSlave(Id(), Id());
          break;
        case 3:
          change = c.DetachSlave(Id());
          break;
        default:
          // The server passes over it and serves the changes after it.
          change = c.UnknownChange(Pick(2) ? 0 : uint16_t(5 + Pick(0xfffb)));
          break;
      }
      // A length of its own now and then: 0 (the server reads the change again), short
      // or long, in either byte of the field.
      if (!Pick(8)) change[2 + Pick(2)] = uint8_t(Pick(2) ? 0 : Pick(6));
    }
    return changes;
  }

 private:
  unsigned Pick(unsigned n) { return static_cast<unsigned>(fRng() % n); }
  uint16_t Id() {
    const uint16_t edges[] = {0, 1, 0xff, 0x100, 0x800, 0xffff};
    return Pick(10) ? uint16_t(Pick(kLastId + 1)) : edges[Pick(std::size(edges))];
  }
  std::mt19937 fRng;
};

class XI2HierarchyFuzz : public ::testing::TestWithParam<ServerKind> {};

TEST_P(XI2HierarchyFuzz, EveryRequestIsAnsweredAndTheProxyEndsCleanly) {
  signal(SIGPIPE, SIG_IGN);
  const uint32_t seed = FromEnv("KREL_FUZZ_SEED", kSeed);
  const int batches = static_cast<int>(FromEnv("KREL_FUZZ_BATCHES", kBatches));
  krel_test::TempDir tmp;
  krel_test::RealServer real(GetParam());
  krel_test::Proxy proxy({"-display", real.display()}, tmp / "err", {"HOME=" + tmp.path()});
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Changes gen(seed);
  const auto end = std::chrono::steady_clock::now() + kBudget;
  int batch = 0;
  for (; batch < batches && std::chrono::steady_clock::now() < end; batch++) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", batch " + std::to_string(batch));
    XI2Client c(proxy.display(), batch % 2 == 1);
    ASSERT_TRUE(c.ready()) << proxy.errors();
    ASSERT_NE(c.ChangeHierarchy(gen.Next(c)), -1) << "no answer to XIChangeHierarchy\n" << proxy.errors();
    for (uint16_t id = 0; id <= kLastId; id++) {
      ASSERT_NE(c.QueryPointer(id), -1) << "device " << id << "\n" << proxy.errors();
      ASSERT_NE(c.WarpPointer(id), -1) << "device " << id << "\n" << proxy.errors();
      ASSERT_NE(c.SetFocus(id), -1) << "device " << id << "\n" << proxy.errors();
    }
  }
  RecordProperty("batches", batch);
  krel_test::ExpectCleanTermination(proxy, 30000);
}

INSTANTIATE_TEST_SUITE_P(Kinds, XI2HierarchyFuzz, ::testing::Values(ServerKind::kXvfb, ServerKind::kXorgDesktop),
                         [](const auto& info) { return std::string(krel_test::ServerKindName(info.param)); });

}  // namespace
