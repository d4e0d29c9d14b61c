// ID pools: hand-out order, reservations, and refusal of numbers that are not handed out.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "base/KvIDPool.h"

namespace {

class IDPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool = KvIDNewPool(&err);
    ASSERT_NE(pool, nullptr);
  }
  void TearDown() override {
    KvIDDeletePool(pool, &err);
    EXPECT_EQ(err, nullptr);
  }
  std::vector<uint32_t> Request(int n) {
    std::vector<uint32_t> out;
    for (int i = 0; i < n; ++i) out.push_back(KvIDRequestID(pool));
    return out;
  }
  KvError err = nullptr;
  KvIDPool* pool = nullptr;
};

using V = std::vector<uint32_t>;

TEST_F(IDPoolTest, NewPoolCountsUp) { EXPECT_EQ(Request(4), (V{0, 1, 2, 3})); }

TEST_F(IDPoolTest, ReturnedNumbersComeBackLastInFirstOut) {
  Request(3);
  EXPECT_EQ(KvIDReturnID(pool, 1, &err), 1);
  EXPECT_EQ(KvIDReturnID(pool, 2, &err), 1);
  EXPECT_EQ(Request(3), (V{2, 1, 3}));
}

TEST_F(IDPoolTest, RegisteringAheadFreesTheGapHighestFirst) {
  EXPECT_EQ(KvIDRegisterID(pool, 5, &err), 1);
  EXPECT_EQ(Request(6), (V{4, 3, 2, 1, 0, 6}));
}

TEST_F(IDPoolTest, RegisteringBelowNext) {
  Request(4);                                 // 0..3 in use
  EXPECT_EQ(KvIDReturnID(pool, 2, &err), 1);  // 2 free again
  EXPECT_EQ(KvIDRegisterID(pool, 3, &err), 0);  // in use: refused, nothing changes
  EXPECT_EQ(KvIDRegisterID(pool, 2, &err), 1);  // free: taken out of the returned list
  EXPECT_EQ(Request(2), (V{4, 5}));             // 2 is never handed out
  EXPECT_EQ(err, nullptr);
}

// A number returned twice, or returned without being handed out, must not come back
// twice: every hand-out is unique while nothing is returned.
TEST_F(IDPoolTest, BadReturnsAreRefused) {
  Request(3);
  EXPECT_EQ(KvIDReturnID(pool, 1, &err), 1);
  EXPECT_EQ(KvIDReturnID(pool, 1, &err), 0);   // already free
  EXPECT_EQ(KvIDReturnID(pool, 7, &err), 0);   // never handed out
  EXPECT_EQ(KvIDReturnID(pool, 3, &err), 0);   // == next, never handed out
  std::vector<uint32_t> got = Request(5);
  EXPECT_EQ(got, (V{1, 3, 4, 5, 6}));
  EXPECT_EQ(std::set<uint32_t>(got.begin(), got.end()).size(), got.size());
  EXPECT_EQ(err, nullptr);
}

TEST_F(IDPoolTest, WaitSettingsAreStoredOnly) {
  KvIDSet_ReturnedId_WaitCount(pool, 1000);
  KvIDSet_ReturnedId_WaitTime(pool, timediff{120, 0});
  EXPECT_EQ(pool->wait_count, 1000);
  EXPECT_EQ(pool->wait_time.td_sec, 120);
  Request(1);
  KvIDReturnID(pool, 0, &err);
  EXPECT_EQ(KvIDRequestID(pool), 0u);  // handed out again at once
}

// Random requests and returns never hand out a number that is in use.
TEST_F(IDPoolTest, NeverHandsOutANumberInUse) {
  std::set<uint32_t> inUse;
  uint32_t seed = 1;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 1103515245u + 12345u;
    if ((seed >> 16) % 3 != 0 || inUse.empty()) {
      uint32_t id = KvIDRequestID(pool);
      ASSERT_TRUE(inUse.insert(id).second) << id;
    } else {
      auto it = inUse.begin();
      std::advance(it, (seed >> 8) % inUse.size());
      ASSERT_EQ(KvIDReturnID(pool, *it, &err), 1);
      // A stray second return of the same number is refused.
      ASSERT_EQ(KvIDReturnID(pool, *it, &err), 0);
      inUse.erase(it);
    }
  }
  EXPECT_LT(*inUse.rbegin(), 20000u);
}

}  // namespace
