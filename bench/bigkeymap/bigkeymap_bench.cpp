// Lookups per second of the byte-key radix map against std::unordered_map, on 1 M keys
// of 8 bytes, for two key shapes: random 64-bit numbers, and real-server XIDs (a few
// client bases with densely allocated low bits, the shape the object registry sees).
// Usage: bigkeymap_bench [key count] [lookup rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <unordered_map>
#include <vector>

#include "base/KSBigKeyMap.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Run(const char* shape, const std::vector<uint64_t>& keys, int rounds) {
  KvError err = nullptr;
  KSBigKeyMapKvXlib_XID map = KSBigKeyMapKvXlib_XID_Create(&err);
  std::unordered_map<uint64_t, KvXlibXID_struct*> ref;
  ref.reserve(keys.size());
  auto t0 = std::chrono::steady_clock::now();
  for (uint64_t k : keys) {
    KSBigKeyMapKvXlib_XID_Insert(map, &k, 8, reinterpret_cast<KvXlibXID_struct*>(k | 1), &err);
  }
  double insertMap = Seconds(t0);
  t0 = std::chrono::steady_clock::now();
  for (uint64_t k : keys) ref.emplace(k, reinterpret_cast<KvXlibXID_struct*>(k | 1));
  double insertRef = Seconds(t0);

  std::vector<uint64_t> order = keys;
  std::shuffle(order.begin(), order.end(), std::mt19937_64(3));
  uintptr_t sink = 0;
  t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    for (uint64_t k : order) {
      KvXlibXID_struct* v = nullptr;
      KSBigKeyMapKvXlib_XID_Find(map, &k, 8, &v, &err);
      sink += reinterpret_cast<uintptr_t>(v);
    }
  }
  double findMap = Seconds(t0);
  t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    for (uint64_t k : order) sink += reinterpret_cast<uintptr_t>(ref.find(k)->second);
  }
  double findRef = Seconds(t0);
  double n = double(keys.size()) * rounds;
  printf("%-8s inserts/s: radix %.2fM, unordered_map %.2fM | lookups/s: radix %.2fM, "
         "unordered_map %.2fM, ratio radix/unordered %.2f  (%zu)\n",
         shape, keys.size() / insertMap / 1e6, keys.size() / insertRef / 1e6, n / findMap / 1e6,
         n / findRef / 1e6, findRef / findMap, size_t(sink & 1));
  KSBigKeyMapKvXlib_XID_Delete(map, &err);
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = argc > 1 ? strtoul(argv[1], nullptr, 10) : 1000000;
  int rounds = argc > 2 ? atoi(argv[2]) : 3;
  std::mt19937_64 rng(1);
  std::vector<uint64_t> random(count), xids(count);
  for (auto& k : random) k = rng();
  // 64 clients, resource bases 0x200000 apart (the X server's client shift), IDs dense.
  for (size_t i = 0; i < count; ++i) xids[i] = (uint64_t(i % 64 + 1) << 21) | (i / 64);
  Run("random", random, rounds);
  Run("xid", xids, rounds);
  return 0;
}
