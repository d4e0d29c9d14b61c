// Throughput of layers 1 to 3: writing and reading small typed frames (the common case
// of a recording: a few ids and coordinates per frame), plain and through gzip.
// Usage: bench_recfile_layers [frames] [directory]
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "base/KvChildManager.h"
#include "base/KvFile.h"
#include "base/KvStream.h"
#include "base/KvSyscall.h"
#include "recfile/KvL3Read.h"
#include "recfile/KvL3Write.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Level 3 opens and closes each frame, while the fields go to the level 2 file taken from the same
// out, so they must be written between the frame's start and its end. The loop does not look at
// err; main tests it once at the end.
void WriteFrames(KvL3OutFile_struct* out, long frames, KvError* err) {
  KvL2OutFile_struct* l2 = KvL3GetL2OutFile(out);
  for (long i = 0; i < frames; ++i) {
    KvL3StartFrame(out, 0x1003, err);
    KvL3_WriteID(l2, static_cast<uint32_t>(i), err);
    KvL3_WriteID(l2, 7, err);
    KvL3_WriteINT16(l2, static_cast<int16_t>(i & 0x3ff), err);
    // The coordinate above runs from 0 to 1023 and starts again; this one changes every eighth
    // frame. The cast keeps 16 bits: frame 1999999 gives 249999, stored as -12145.
    KvL3_WriteINT16(l2, static_cast<int16_t>(i >> 3), err);
    KvL3_WriteUINT32(l2, 640, err);
    KvL3_WriteUINT32(l2, 480, err);
    KvL3_WriteUINT8(l2, 1, err);
    KvL3EndFrame(out, err);
  }
}

}  // namespace

int main(int argc, char** argv) {
  long frames = argc > 1 ? strtol(argv[1], nullptr, 10) : 2000000;
  std::string dir = argc > 2 ? argv[2] : "/tmp";
  KvError err = nullptr;
  KSUtils_Init(&err);
  KvChildManager_Init(&err);
  std::string plain = dir + "/krel-bench-plain";
  std::string comp = dir + "/krel-bench-gzip";

  auto t0 = std::chrono::steady_clock::now();
  KvL3OutFile_struct* out = KvL3OpenOutput(KvUtils_OpenWriteStream(plain.c_str(), 0, 0, &err), 0, plain.c_str(), &err);
  WriteFrames(out, frames, &err);
  // Read while out is still open; the read pass below uses the same count for its MB/s.
  uint64_t bytes = KvL1GetNumberOfWrittenBytes(KvL3GetL1OutFile(out));
  KvL3CloseOutput(out, 0, &err);
  double w = Seconds(t0);
  printf("write plain: %ld frames, %.1f MB in %.3f s: %.2f Mframes/s, %.1f MB/s\n", frames,
         bytes / 1e6, w, frames / w / 1e6, bytes / w / 1e6);

  t0 = std::chrono::steady_clock::now();
  KvL3InFile_struct* in = KvL3OpenInput(KvUtils_OpenReadStream(plain.c_str(), &err), plain.c_str(), &err);
  uint32_t type, id;
  long n = 0;
  // Only the first id of a frame is read, and the next call moves on past the remaining fields. n
  // counts the frames really found, so a read that stops early shows in the printed number.
  while (KvL3NextFrame(in, &type, &err)) {
    KvL3_ReadID(in, &id, &err);
    ++n;
  }
  KvL3CloseInput(in, &err);
  double r = Seconds(t0);
  printf("read plain:  %ld frames in %.3f s: %.2f Mframes/s, %.1f MB/s\n", n, r, n / r / 1e6,
         bytes / r / 1e6);

  t0 = std::chrono::steady_clock::now();
  out = KvL3OpenOutput(KvUtils_OpenWriteStream(comp.c_str(), 0, 0, &err), 0, comp.c_str(), &err);
  KvL3TurnOnCompression(out, 0, "gzip", "/usr/bin/gzip", &err);
  WriteFrames(out, frames, &err);
  // Taken before the close, so it leaves out the wait for gzip to finish.
  double handedOver = Seconds(t0);
  KvL3CloseOutput(out, 0, &err);
  // The close was given no flag to wait for children, so gzip may still be running. The file's
  // appearance under its name counts as completion.
  while (!KvUtils_FileExists(comp.c_str())) {
    KvChildManager_ForcePoll();
    usleep(1000);
  }
  double done = Seconds(t0);
  printf("write gzip:  writer busy %.3f s (%.2f Mframes/s), file complete after %.3f s, %ld bytes\n",
         handedOver, frames / handedOver / 1e6, done,
         static_cast<long>(KvUtils_GetFileSize(comp.c_str(), 0, &err)));
  unlink(plain.c_str());
  unlink(comp.c_str());
  if (err) {
    fprintf(stderr, "error\n");
    return 1;
  }
  return 0;
}
