// Byte-key radix map: both instances against std::map under random operations, the
// node shapes of small trees, and the edge cases of keys that are prefixes of others.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/KSBigKeyMap.h"

namespace {

// Checks a radix map keyed by raw bytes through its C interface, once for each of its two value
// types. The traits structs give both instances the same static calls, so one typed fixture
// creates a map, hands it to the test body and deletes it afterwards. The typed tests judge
// behaviour by return codes and returned values, while the shape tests read the nodes directly and
// use only the 32-bit instance. Key64 builds the 8-byte keys with the low byte first, so 0x100
// becomes 00 01 followed by six zero bytes, and bit 0 of the number is the first bit the tree
// looks at.
std::string Key64(uint64_t v) {
  std::string k(8, '\0');
  for (int i = 0; i < 8; ++i) k[i] = char((v >> (8 * i)) & 0xff);
  return k;
}

// One traits struct per instance so the same tests drive both.
struct L3ID {
  using Map = KSBigKeyMapL3ID;
  using Value = uint32_t;
  // The product is taken in 64 bits and cut to 32. Because the multiplier is odd, indexes below
  // 2^32 give distinct values: Make(0) is 1, Make(1) is 2654435762 and Make(2) wraps to
  // 1013904227.
  static Value Make(uint64_t i) { return uint32_t(i * 2654435761u + 1); }
  static Map Create(KvError* e) { return KSBigKeyMapL3ID_Create(e); }
  static void Delete(Map m) { KvError e = nullptr; KSBigKeyMapL3ID_Delete(m, &e); }
  // The tests expect 2 for a key that is present and 4 for one that is absent. The error object
  // stays local in these wrappers, so a test sees only the code.
  static int Find(Map m, const std::string& k, Value* v) {
    KvError e = nullptr;
    return KSBigKeyMapL3ID_Find(m, k.data(), k.size(), v, &e);
  }
  // Expected to return 0 for a new key and 2 for one already there, whose value must then stay as
  // it was.
  static int Insert(Map m, const std::string& k, Value v) {
    KvError e = nullptr;
    return KSBigKeyMapL3ID_Insert(m, k.data(), k.size(), v, &e);
  }
  // Expected to return 1 when a value was replaced, with the previous one in old, and 0 when the
  // key was new.
  static int Overwrite(Map m, const std::string& k, Value v, Value* old) {
    KvError e = nullptr;
    return KSBigKeyMapL3ID_InsertWithOverwrite(m, k.data(), k.size(), v, old, &e);
  }
  static int FindOrInsert(Map m, const std::string& k, Value v, Value* existing) {
    KvError e = nullptr;
    return KSBigKeyMapL3ID_FindOrInsert(m, k.data(), k.size(), v, existing, &e);
  }
  // Expected to return 3 with the removed value in old, or 4 if the key was absent. Callers that
  // do not need the value pass null for old.
  static int Remove(Map m, const std::string& k, Value* old) {
    KvError e = nullptr;
    return KSBigKeyMapL3ID_Remove(m, k.data(), k.size(), old, &e);
  }
  // Hands out a pointer to the stored value itself, so a caller can write through it. With create
  // set to 0 an absent key gives 4 and is not added.
  static int Ref(Map m, const std::string& k, int create, Value** slot) {
    KvError e = nullptr;
    return KSBigKeyMapL3ID_FindOrOptionalCreate_GetValueRef(m, k.data(), k.size(), create, slot, &e);
  }
};

struct XID {
  using Map = KSBigKeyMapKvXlib_XID;
  using Value = struct KvXlibXID_struct*;
  // The low bit is set after the multiplication, so no value is null and a stored one always
  // differs from the empty value of a new slot. The tests compare these pointers and do not
  // dereference them.
  static Value Make(uint64_t i) { return reinterpret_cast<Value>(uintptr_t(i * 0x9E3779B97F4A7C15ull | 1)); }
  static Map Create(KvError* e) { return KSBigKeyMapKvXlib_XID_Create(e); }
  static void Delete(Map m) { KvError e = nullptr; KSBigKeyMapKvXlib_XID_Delete(m, &e); }
  static int Find(Map m, const std::string& k, Value* v) {
    KvError e = nullptr;
    return KSBigKeyMapKvXlib_XID_Find(m, k.data(), k.size(), v, &e);
  }
  static int Insert(Map m, const std::string& k, Value v) {
    KvError e = nullptr;
    return KSBigKeyMapKvXlib_XID_Insert(m, k.data(), k.size(), v, &e);
  }
  static int Overwrite(Map m, const std::string& k, Value v, Value* old) {
    KvError e = nullptr;
    return KSBigKeyMapKvXlib_XID_InsertWithOverwrite(m, k.data(), k.size(), v, old, &e);
  }
  static int FindOrInsert(Map m, const std::string& k, Value v, Value* existing) {
    KvError e = nullptr;
    return KSBigKeyMapKvXlib_XID_FindOrInsert(m, k.data(), k.size(), v, existing, &e);
  }
  static int Remove(Map m, const std::string& k, Value* old) {
    KvError e = nullptr;
    return KSBigKeyMapKvXlib_XID_Remove(m, k.data(), k.size(), old, &e);
  }
  static int Ref(Map m, const std::string& k, int create, Value** slot) {
    KvError e = nullptr;
    return KSBigKeyMapKvXlib_XID_FindOrOptionalCreate_GetValueRef(m, k.data(), k.size(), create,
                                                                  slot, &e);
  }
};

template <typename T>
class BigKeyMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KvError e = nullptr;
    map = T::Create(&e);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(e, nullptr);
  }
  void TearDown() override { T::Delete(map); }
  // Dereferencing the handle gives the root node, which is null when the map holds no keys. Tests
  // write this->map because the base class depends on the template parameter.
  typename T::Map map = nullptr;
};

using Instances = ::testing::Types<L3ID, XID>;
TYPED_TEST_SUITE(BigKeyMapTest, Instances);

// Keys of 0 to 40 bytes from a small alphabet, often derived from earlier keys (a
// prefix, the key with zero bytes appended, one bit flipped) so that shared prefixes,
// keys that end inside others and trailing zero bytes are common.
TYPED_TEST(BigKeyMapTest, AgreesWithStdMapOverRandomOperations) {
  using T = TypeParam;
  // The fixed seed makes every run perform the same operations, so the step number printed by a
  // failed assertion can be reproduced.
  std::mt19937_64 rng(20261216);
  std::map<std::string, typename T::Value> ref;
  std::vector<std::string> pool;
  // Values 2 to 5 of how derive a key from the pool; 0 and 1, or an empty pool, make a fresh one.
  auto randomKey = [&]() -> std::string {
    int how = int(rng() % 6);
    if (!pool.empty() && how >= 2) {
      std::string k = pool[rng() % pool.size()];
      switch (how) {
        // The added 1 lets the whole key be chosen as well as the empty one, and keeps the modulus
        // above zero when k is empty.
        case 2: return k.substr(0, rng() % (k.size() + 1));
        // The total never passes 40 bytes: a key of 38 gets 1 or 2 zero bytes. The size check also
        // prevents a modulus of zero at 40.
        case 3: if (k.size() < 40) k.append(1 + rng() % std::min<size_t>(8, 40 - k.size()), '\0'); return k;
        case 4: if (!k.empty()) k[rng() % k.size()] ^= char(1u << (rng() % 8)); return k;
        default: if (k.size() < 40) k.push_back(char(rng() % 3)); return k;
      }
    }
    std::string k(rng() % 41, '\0');
    // Zero is listed twice, so it comes up in about two bytes of seven.
    static const unsigned char alphabet[] = {0, 0, 1, 2, 0x80, 0xff, 0x55};
    for (auto& c : k) c = char(alphabet[rng() % sizeof alphabet]);
    return k;
  };
  for (int i = 0; i < 100000; ++i) {
    std::string k = randomKey();
    // Keys stay in the pool after their removal from the map, so later draws hit both present and
    // absent keys. Once 2000 are held, a random one is replaced.
    if (pool.size() < 2000) pool.push_back(k); else pool[rng() % pool.size()] = k;
    // The lookup comes before the operation, since the expected code depends on the state
    // beforehand.
    auto it = ref.find(k);
    bool present = it != ref.end();
    typename T::Value v = T::Make(i), got{};
    switch (rng() % 7) {
      case 0:
        ASSERT_EQ(T::Find(this->map, k, &got), present ? 2 : 4) << i;
        if (present) {
          ASSERT_EQ(got, it->second);
        }
        break;
      case 1:
        ASSERT_EQ(T::Insert(this->map, k, v), present ? 2 : 0) << i;
        if (!present) ref[k] = v;
        break;
      case 2:
        ASSERT_EQ(T::Overwrite(this->map, k, v, &got), present ? 1 : 0) << i;
        if (present) {
          ASSERT_EQ(got, it->second);
        }
        ref[k] = v;
        break;
      case 3:
        ASSERT_EQ(T::FindOrInsert(this->map, k, v, &got), present ? 2 : 0) << i;
        if (present) {
          ASSERT_EQ(got, it->second);
        } else {
          ref[k] = v;
        }
        break;
      case 4:
      case 5:
        ASSERT_EQ(T::Remove(this->map, k, &got), present ? 3 : 4) << i;
        if (present) {
          ASSERT_EQ(got, it->second);
          ref.erase(it);
        }
        break;
      case 6: {
        typename T::Value* slot = nullptr;
        ASSERT_EQ(T::Ref(this->map, k, 1, &slot), present ? 2 : 0) << i;
        ASSERT_NE(slot, nullptr);
        // A slot just created must read as zero or null before anything is written to it.
        ASSERT_EQ(*slot, present ? it->second : typename T::Value{});
        *slot = v;
        ref[k] = v;
        break;
      }
    }
    // Each step checks only its own key. This sweep finds damage done to other entries, at steps
    // 9999, 19999 and so on.
    if (i % 10000 == 9999) {
      for (const auto& [key, value] : ref) {
        ASSERT_EQ(T::Find(this->map, key, &got), 2);
        ASSERT_EQ(got, value);
      }
    }
  }
  // Empty the map through Remove: every entry must come back exactly once.
  for (const auto& [key, value] : ref) {
    typename T::Value got{};
    ASSERT_EQ(T::Remove(this->map, key, &got), 3);
    ASSERT_EQ(got, value);
  }
  // The sweeps look up only keys that ref knows. A leftover key missing from ref would show here
  // as a root that is not null.
  EXPECT_EQ(*this->map, nullptr);
}

TYPED_TEST(BigKeyMapTest, KeysThatArePrefixesOfOthers) {
  using T = TypeParam;
  typename T::Value got{};
  struct Case {
    // In each pair a is a proper prefix of b. Explicit lengths are needed where a literal contains
    // a zero byte, as construction from a plain C string would stop there.
    std::string a, b;
  } cases[] = {
      {std::string("\x12\x34", 2), std::string("\x12\x34\x00", 3)},  // trailing zero byte
      {Key64(0xdeadbeef), Key64(0xdeadbeef) + Key64(7)},              // 8 and 16 bytes
      {std::string(), std::string(1, '\0')},                         // empty key
      {Key64(0), Key64(0) + std::string(3, '\0')},
  };
  for (const auto& c : cases) {
    // Round 0 removes the longer key b and round 1 the shorter key a. The map is shared by all
    // rounds, so each must leave it empty for the next inserts to return 0.
    for (int removeFirst = 0; removeFirst < 2; ++removeFirst) {
      ASSERT_EQ(T::Insert(this->map, c.a, T::Make(1)), 0);
      ASSERT_EQ(T::Insert(this->map, c.b, T::Make(2)), 0);
      ASSERT_EQ(T::Find(this->map, c.a, &got), 2);
      EXPECT_EQ(got, T::Make(1));
      ASSERT_EQ(T::Find(this->map, c.b, &got), 2);
      EXPECT_EQ(got, T::Make(2));
      const std::string& gone = removeFirst ? c.a : c.b;
      const std::string& kept = removeFirst ? c.b : c.a;
      ASSERT_EQ(T::Remove(this->map, gone, &got), 3);
      EXPECT_EQ(T::Find(this->map, gone, nullptr), 4);
      ASSERT_EQ(T::Find(this->map, kept, &got), 2);
      EXPECT_EQ(got, T::Make(removeFirst ? 2 : 1));
      ASSERT_EQ(T::Remove(this->map, kept, nullptr), 3);
      EXPECT_EQ(*this->map, nullptr);
    }
  }
}

TYPED_TEST(BigKeyMapTest, RemovingTheOnlyKeyEmptiesTheMap) {
  using T = TypeParam;
  EXPECT_EQ(T::Remove(this->map, Key64(5), nullptr), 4);  // empty map
  ASSERT_EQ(T::Insert(this->map, Key64(5), T::Make(5)), 0);
  ASSERT_EQ(T::Remove(this->map, Key64(5), nullptr), 3);
  EXPECT_EQ(*this->map, nullptr);
  EXPECT_EQ(T::Find(this->map, Key64(5), nullptr), 4);
}

TYPED_TEST(BigKeyMapTest, ThreeKeysOneBitApartSurviveRemovalOfTheMiddle) {
  using T = TypeParam;
  // The first bytes are 00, 01 and 03. Bit 0 separates the first key from the other two, and bit 1
  // separates those, so removing the middle key takes away one side of the inner branch.
  std::string keys[] = {Key64(0x100), Key64(0x101), Key64(0x103)};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(T::Insert(this->map, keys[i], T::Make(i)), 0);
  ASSERT_EQ(T::Remove(this->map, keys[1], nullptr), 3);
  typename T::Value got{};
  ASSERT_EQ(T::Find(this->map, keys[0], &got), 2);
  EXPECT_EQ(got, T::Make(0));
  ASSERT_EQ(T::Find(this->map, keys[2], &got), 2);
  EXPECT_EQ(got, T::Make(2));
  EXPECT_EQ(T::Find(this->map, keys[1], nullptr), 4);
}

TYPED_TEST(BigKeyMapTest, OverwriteAndFindOrInsert) {
  using T = TypeParam;
  typename T::Value old{};
  ASSERT_EQ(T::Overwrite(this->map, "abc", T::Make(1), &old), 0);
  ASSERT_EQ(T::Overwrite(this->map, "abc", T::Make(2), &old), 1);
  EXPECT_EQ(old, T::Make(1));
  ASSERT_EQ(T::Insert(this->map, "abc", T::Make(3)), 2);  // existing value unchanged
  ASSERT_EQ(T::FindOrInsert(this->map, "abc", T::Make(4), &old), 2);
  EXPECT_EQ(old, T::Make(2));
  typename T::Value* slot = nullptr;
  // The key shares its first two bytes with the stored "abc", so the search fails only inside the
  // last byte.
  EXPECT_EQ(T::Ref(this->map, "abd", 0, &slot), 4);  // find-only does not create
  EXPECT_EQ(T::Find(this->map, "abd", nullptr), 4);
}

// A value slot stays put while other keys are inserted around it and removed.
TYPED_TEST(BigKeyMapTest, ValueSlotsDoNotMove) {
  using T = TypeParam;
  typename T::Value* slot = nullptr;
  ASSERT_EQ(T::Ref(this->map, Key64(42), 1, &slot), 0);
  *slot = T::Make(42);
  // These numbers leave remainder 1 when divided by 7 and 42 leaves 0, so the watched key is never
  // touched. Keys whose i is not a multiple of 3 get a ninth byte, which mixes lengths.
  for (uint64_t i = 0; i < 500; ++i) T::Insert(this->map, Key64(i * 7 + 1) + (i % 3 ? "x" : ""), T::Make(i));
  // The key expression must match the one in the insert loop, or the removals would miss. Every
  // even i goes, 250 keys in all.
  for (uint64_t i = 0; i < 500; i += 2) T::Remove(this->map, Key64(i * 7 + 1) + (i % 3 ? "x" : ""), nullptr);
  typename T::Value* again = nullptr;
  ASSERT_EQ(T::Ref(this->map, Key64(42), 0, &again), 2);
  EXPECT_EQ(again, slot);
  EXPECT_EQ(*again, T::Make(42));
}

// Node shapes of small trees.
class BigKeyMapShapeTest : public ::testing::Test {
 protected:
  void SetUp() override { map = KSBigKeyMapL3ID_Create(&err); }
  void TearDown() override { KSBigKeyMapL3ID_Delete(map, &err); }
  static const KSBigKeyMapL3IDNode_BitRun* AsBitRun(const KSBigKeyMapL3IDNode* n) {
    // EXPECT is used because the ASSERT macros work only in functions returning void.
    EXPECT_EQ(n->kind, KSBigKeyMapNodeKind_BitRun);
    return reinterpret_cast<const KSBigKeyMapL3IDNode_BitRun*>(n);
  }
  KvError err = nullptr;
  KSBigKeyMapL3ID map = nullptr;
};

TEST_F(BigKeyMapShapeTest, EmptyKeyIsARootLeaf) {
  uint32_t v = 0;
  ASSERT_EQ(KSBigKeyMapL3ID_Insert(map, "", 0, 9, &err), 0);
  ASSERT_NE(*map, nullptr);
  EXPECT_EQ((*map)->kind, KSBigKeyMapNodeKind_Leaf);
  // A null pointer with length 0 must name the same key as "" with length 0.
  EXPECT_EQ(KSBigKeyMapL3ID_Find(map, nullptr, 0, &v, &err), 2);
  EXPECT_EQ(v, 9u);
}

TEST_F(BigKeyMapShapeTest, FirstKeyIsOneRunAndALeaf) {
  // The key has 18 bytes, or 144 bits: two full 64-bit words and a tail of 16 bits.
  std::string k = Key64(11) + Key64(12) + "\x01\x02";
  ASSERT_EQ(KSBigKeyMapL3ID_Insert(map, k.data(), k.size(), 1, &err), 0);
  ASSERT_EQ((*map)->kind, KSBigKeyMapNodeKind_64bitRun);
  auto* run = reinterpret_cast<KSBigKeyMapL3IDNode_64bitRun*>(*map);
  ASSERT_EQ(run->count, 2u);
  EXPECT_EQ(run->words[0], 11u);
  EXPECT_EQ(run->words[1], 12u);
  auto* tail = AsBitRun(run->child);
  EXPECT_EQ(tail->bitcount, 16);
  // The tail bytes 01 02 are read low byte first, which gives 0x0201.
  EXPECT_EQ(tail->bits, 0x0201u);
  EXPECT_EQ(tail->child->kind, KSBigKeyMapNodeKind_Leaf);
}

TEST_F(BigKeyMapShapeTest, KeysOneAndThreeBranchOnBitOne) {
  // In binary the keys end in 01 and 11. They share bit 0, differ in bit 1 and agree on the 62
  // zero bits above, so the path is 1 + 1 + 62 = 64 bits.
  std::string k1 = Key64(1), k3 = Key64(3);
  ASSERT_EQ(KSBigKeyMapL3ID_Insert(map, k1.data(), 8, 1, &err), 0);
  ASSERT_EQ(KSBigKeyMapL3ID_Insert(map, k3.data(), 8, 3, &err), 0);
  auto* low = AsBitRun(*map);
  EXPECT_EQ(low->bitcount, 1);
  EXPECT_EQ(low->bits, 1u);
  ASSERT_EQ(low->child->kind, KSBigKeyMapNodeKind_BitBranch);
  auto* branch = reinterpret_cast<KSBigKeyMapL3IDNode_BitBranch*>(low->child);
  for (int side = 0; side < 2; ++side) {
    auto* high = AsBitRun(branch->child[side]);
    EXPECT_EQ(high->bitcount, 62);
    EXPECT_EQ(high->bits, 0u);
    ASSERT_EQ(high->child->kind, KSBigKeyMapNodeKind_Leaf);
    // The side index is the value of the branching bit: key 3 has bit 1 set and lies on side 1.
    EXPECT_EQ(reinterpret_cast<KSBigKeyMapL3IDNode_Leaf*>(high->child)->value, side ? 3u : 1u);
  }
  // Removing key 3 leaves a one-bit run for the surviving side 0 in the branch's place.
  ASSERT_EQ(KSBigKeyMapL3ID_Remove(map, k3.data(), 8, nullptr, &err), 3);
  // low is read again after the removal, so the test also requires the root run to stay in place
  // and not be merged with the run below it.
  auto* survivor = AsBitRun(low->child);
  EXPECT_EQ(survivor->bitcount, 1);
  EXPECT_EQ(survivor->bits, 0u);
}

TEST_F(BigKeyMapShapeTest, ShorterKeyEndingInsideARunGetsAnEndBranch) {
  // The longer key goes in first, so the second insert has to split an existing run of two words.
  // The shared word 5 stays above the end branch, the shorter key ends at its end side, and word 6
  // continues under more.
  std::string k16 = Key64(5) + Key64(6), k8 = Key64(5);
  ASSERT_EQ(KSBigKeyMapL3ID_Insert(map, k16.data(), 16, 16, &err), 0);
  ASSERT_EQ(KSBigKeyMapL3ID_Insert(map, k8.data(), 8, 8, &err), 0);
  ASSERT_EQ((*map)->kind, KSBigKeyMapNodeKind_64bitRun);
  auto* run = reinterpret_cast<KSBigKeyMapL3IDNode_64bitRun*>(*map);
  EXPECT_EQ(run->count, 1u);
  ASSERT_EQ(run->child->kind, KSBigKeyMapNodeKind_EndBranch);
  auto* eb = reinterpret_cast<KSBigKeyMapL3IDNode_EndBranch*>(run->child);
  EXPECT_EQ(eb->end->kind, KSBigKeyMapNodeKind_Leaf);
  ASSERT_EQ(eb->more->kind, KSBigKeyMapNodeKind_64bitRun);
  EXPECT_EQ(reinterpret_cast<KSBigKeyMapL3IDNode_64bitRun*>(eb->more)->words[0], 6u);
}

}  // namespace
