// Runs a fuzz target without libFuzzer (compilers without it): a fixed number of random
// edit inputs, deterministic for a given seed; most inputs are sparse so that the edited
// file stays close to the valid seed.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
uint32_t gSeed = 1;
uint32_t Next() { return (gSeed = gSeed * 1664525u + 1013904223u) >> 8; }
}  // namespace

int main(int argc, char** argv) {
  long runs = argc > 1 ? strtol(argv[1], nullptr, 10) : 2000;
  gSeed = argc > 2 ? static_cast<uint32_t>(strtoul(argv[2], nullptr, 10)) : 1;
  LLVMFuzzerTestOneInput(nullptr, 0);
  for (long i = 0; i < runs; ++i) {
    std::vector<uint8_t> input(3 + Next() % 600, 0);
    input[0] = input[1] = 0xFF;
    if (Next() % 4 == 0) {
      input[0] = static_cast<uint8_t>(Next());
      input[1] = static_cast<uint8_t>(Next() % 3);
    }
    int edits = 1 + static_cast<int>(Next() % 6);
    for (int e = 0; e < edits; ++e) input[2 + Next() % (input.size() - 2)] ^= static_cast<uint8_t>(1 << (Next() % 8));
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  printf("%ld inputs read\n", runs);
  return 0;
}
