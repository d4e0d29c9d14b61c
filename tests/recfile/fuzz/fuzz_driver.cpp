// Runs the reader fuzz target without libFuzzer (compilers without it): a fixed number
// of inputs mutated from a valid recording file and the given seed files, deterministic
// for a given seed.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/KSDynString.h"
#include "base/KvStream.h"
#include "recfile/KvL3Write.h"

// Feeds the fuzz target first with each seed as it is, then with mutated copies. SeedFile writes a
// recording through the normal output functions and returns its bytes, and files from the command
// line are added to it. Mutate edits one string in place and the edits pile up over rounds, until
// a one-in-four draw starts again from a seed. Every choice comes from Next and its state gSeed,
// so one more draw anywhere changes all later inputs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

uint32_t gSeed = 1;
// A linear congruential generator that wraps modulo 2^32. The shift drops the low bits, which
// repeat after short periods, and leaves 24-bit results; a state of 1 gives 1015568748 >> 8 =
// 3967065.
uint32_t Next() { return (gSeed = gSeed * 1664525u + 1013904223u) >> 8; }

// Returns an empty string if the file cannot be opened, so a wrong path becomes an empty seed.
std::string ReadWhole(const char* path) {
  std::string bytes;
  FILE* f = fopen(path, "rb");
  char buf[4096];
  size_t n;
  while (f && (n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  if (f) fclose(f);
  return bytes;
}

// A valid file with header, assorted fields, reserved words and an end, in memory.
std::string SeedFile() {
  // mkstemp replaces the X characters in place, so this has to be a writable array; afterwards it
  // holds the real name.
  char path[] = "/tmp/krel-fuzz-seed.XXXXXX";
  int fd = mkstemp(path);
  KvError err = nullptr;
  KvL3OutFile_struct* out = KvL3OpenOutput(KvUtils_OpenWriteStreamOnFileDescriptor(fd, &err), 0, path, &err);
  KvL2OutFile_struct* l2 = KvL3GetL2OutFile(out);
  KvL3WriteMagicCookie(out, KvL3_MagicCookie, &err);
  KvL3WriteFormatVersion(out, KvL3_FormatVersion, &err);
  KvL3WriteByteOrder(out, &err);
  struct timeval tv = {1, 2};
  KvL3WriteTimeStamp(out, &tv, &err);
  KvL3WriteProductNameAndVersion(out, KvL3_ProductName, "2.5.31.1", &err);
  KvL3WriteEndOfHeader(out, &err);
  // 32 types in a row, so type % 16, by which the target picks a reader, takes each value twice.
  for (uint32_t t = 0; t < 32; ++t) {
    KvL3StartFrame(out, 0x100 + t, &err);
    KvL3_WriteCountedString(l2, t % 3 ? "text" : nullptr, &err);
    // The same four bytes as the "||||" that Mutate inserts; the block below likewise begins with
    // "eeee".
    KvL3_WriteUINT32(l2, 0x7c7c7c7c, &err);
    KvL3_WriteByteBlock(l2, "eeeeblock", 9, &err);
    int32_t list[2] = {static_cast<int32_t>(t), -1};
    KvL3_WriteInt32List(l2, list, 2, &err);
    KvL3_WriteTerminatedString(l2, "term", &err);
    KvL3EndFrame(out, &err);
  }
  KvL3WriteStartOfCompressedData(out, "gzip", &err);
  KvL3WriteEndOfFile(out, &err);
  KvL3CloseOutput(out, 0, &err);
  if (err) KvError_Release(&err);
  // Read only after the output is closed, and before unlink removes the name.
  std::string bytes = ReadWhole(path);
  unlink(path);
  return bytes;
}

void Mutate(std::string& s) {
  int edits = 1 + static_cast<int>(Next() % 8);
  for (int e = 0; e < edits; ++e) {
    size_t at = s.empty() ? 0 : Next() % s.size();
    switch (Next() % 7) {
      case 0:
        // The XOR value is 1 to 255, never 0, so the byte really changes.
        if (!s.empty()) s[at] = static_cast<char>(s[at] ^ (1 + Next() % 255));
        break;
      case 1:
        // Rounded down to a multiple of four, 7 to 4 for example, so the words behind it keep
        // their alignment.
        s.insert(at / 4 * 4, Next() % 2 ? "||||" : "eeee");
        break;
      case 2:
        s.resize(at);
        break;
      case 3: {
        uint32_t v = Next() % 2 ? 0x7fffffffu : 0xffffffffu;
        // The bound on at also covers the rounded-down offset, which is never larger.
        if (at + 4 <= s.size()) memcpy(&s[at / 4 * 4], &v, 4);
        break;
      }
      case 4:
        if (at + 8 <= s.size()) s.erase(at, 1 + Next() % 8);
        break;
      case 5:
        s.insert(at, std::string(1 + Next() % 5, static_cast<char>(Next())));
        break;
      default: {
        size_t from = s.empty() ? 0 : Next() % s.size();
        // substr stops at the end of the string, so the copy may be shorter than drawn.
        s.insert(at, s.substr(from, Next() % 64));
        break;
      }
    }
  }
}

}  // namespace

// Arguments: runs, seed, then files that join the built-in valid file as inputs to
// mutate (the seed corpus of crafted recordings).
int main(int argc, char** argv) {
  long runs = argc > 1 ? strtol(argv[1], nullptr, 10) : 2000;
  gSeed = argc > 2 ? static_cast<uint32_t>(strtoul(argv[2], nullptr, 10)) : 1;
  std::vector<std::string> seeds = {SeedFile()};
  for (int i = 3; i < argc; ++i) seeds.push_back(ReadWhole(argv[i]));
  for (const std::string& seed : seeds)
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
  std::string current = seeds[0];
  for (long i = 0; i < runs; ++i) {
    if (Next() % 4 == 0) current = seeds[Next() % seeds.size()];
    Mutate(current);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(current.data()), current.size());
  }
  printf("%ld inputs read\n", runs);
  return 0;
}
