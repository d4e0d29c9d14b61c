// Run by hand: bench_streamio [directory]. Prints MB/s for 4-byte appends and reads
// through the buffered streams (the access pattern of recording-file layer 1), and
// nanoseconds per call of the system clock and of the cached clock.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/KvFile.h"
#include "base/KvStream.h"
#include "base/KvSyscall.h"
#include "base/KvTime.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp";
  // The process id keeps runs at the same time from writing to the same file.
  std::string path = dir + "/bench_streamio." + std::to_string(getpid());
  KvError err = nullptr;
  KSUtils_Init(&err);
  // 67108864 words, 268435456 bytes. The count must stay below 2^32, as the 32-bit counter of the
  // write loop would otherwise wrap and never reach it.
  const uint64_t words = 64ull << 20;  // 256 MB of 4-byte words

  auto t0 = std::chrono::steady_clock::now();
  KvUtils_WriteStream* w = KvUtils_OpenWriteStream(path.c_str(), 0, 0, &err);
  if (!w) return 1;
  for (uint32_t i = 0; i < words; ++i) KvUtils_fwrite(&i, 4, 1, w, &err);
  // Closing lies inside the timed stretch, so work left over for the close counts as writing.
  KvUtils_CloseWriteStream(w, 0, &err);
  double wt = Seconds(t0);

  t0 = std::chrono::steady_clock::now();
  KvUtils_ReadStream* r = KvUtils_OpenReadStream(path.c_str(), &err);
  if (!r) return 1;
  // Adding up the words makes use of what was read; a complete read of 0 to 67108863 gives the
  // checksum 2251799780130816.
  uint64_t sum = 0;
  uint32_t v;
  while (KvUtils_fread_bytesize(&v, 4, r, &err) == 4) sum += v;
  KvUtils_CloseReadStream(r, &err);
  double rt = Seconds(t0);
  unlink(path.c_str());
  double mb = words * 4.0 / 1e6;
  printf("stream write, 4-byte appends: %.0f MB/s\n", mb / wt);
  printf("stream read, 4-byte reads:    %.0f MB/s (checksum %llu)\n", mb / rt,
         static_cast<unsigned long long>(sum));

  const int calls = 10000000;
  t0 = std::chrono::steady_clock::now();
  // Collects a value from every call, and its lowest bit is printed at the end, so the calls have
  // a visible result and cannot be dropped as unused.
  int64_t acc = 0;
  for (int i = 0; i < calls; ++i) acc += KvTimeNow().tv_usec;
  double exact = Seconds(t0);
  // One call outside the timed loop, so that work done only on a first call is not charged to it.
  KvTimeNowWithPrecision(eTimePrecision_10msecFast);
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) acc += KvTimeNowWithPrecision(eTimePrecision_10msecFast).tv_usec;
  double cached = Seconds(t0);
  // Seconds for ten million calls turned into nanoseconds for one: 0.25 s would print as 25.0.
  printf("KvTimeNow:            %.1f ns/call\n", exact * 1e9 / calls);
  printf("cached clock (10msecFast): %.1f ns/call (%lld)\n", cached * 1e9 / calls,
         static_cast<long long>(acc & 1));
  return 0;
}
