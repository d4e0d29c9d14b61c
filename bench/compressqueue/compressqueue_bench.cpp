// Run by hand: bench_compressqueue [frames] [command] [directory]. Writes full-window
// image frames (1152x720, 32 bits) into a compressed recording file behind the queue
// of a compressor that must never hold up its writer, as the proxy's dispatch loop
// does, and prints the writer's own processor time per MB (the queue's cost: the
// compressor's children are not counted), the seconds the writer was held up in all,
// and the file's size. The default compressor, xz -0, is slower than the writer, so
// that the queue stays at its bound.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/KvChildManager.h"
#include "base/KvFile.h"
#include "base/KvStream.h"
#include "base/KvSyscall.h"
#include "recfile/KvL1.h"
#include "recfile/KvL3.h"
#include "recfile/KvL3Header.h"
#include "recfile/KvL3Write.h"

namespace {

int gWatched = -1;
void Watch(int fd, int on, void*) { gWatched = on ? fd : -1; }
void Lost(int, int, int, int stalled, const char*, void*) {
  fprintf(stderr, "compressor lost (stalled %d)\n", stalled);
}

double ProcessSeconds() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  int frames = argc > 1 ? atoi(argv[1]) : 60;
  std::string command = argc > 2 ? argv[2] : "xz -0 -T1";
  std::string dir = argc > 3 ? argv[3] : "/tmp";
  std::string path = dir + "/bench_compressqueue." + std::to_string(getpid());
  KvError err = nullptr;
  KSUtils_Init(&err);
  KvChildManager_Init(&err);

  // A page-like picture: flat areas, text-like runs, a moving gradient.
  const uint32_t width = 1152, height = 720;
  std::vector<uint32_t> image(width * height);
  KvUtils_WriteStream* s = KvUtils_OpenWriteStream(path.c_str(), 0, 0, &err);
  KvL3OutFile_struct* out = KvL3OpenOutput(s, 0, path.c_str(), &err);
  KvL1_CompressorQueueHooks hooks = {Watch, Lost, nullptr, nullptr, nullptr};
  KvL1SetCompressorQueue(KvL3GetL1OutFile(out), 64u << 20, 2000000, &hooks, &err);
  KvL3WriteMagicCookie(out, KvL3_MagicCookie, &err);
  KvL3WriteEndOfHeader(out, &err);
  KvL3TurnOnCompression(out, 0, "gzip", command.c_str(), &err);

  double cpu0 = ProcessSeconds(), writing = 0;
  auto t0 = std::chrono::steady_clock::now();
  uint32_t seed = 4711;
  for (int f = 0; f < frames; ++f) {
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        uint32_t v = 0xf4f4f8;
        if (y % 24 < 14 && (x / 7 + y / 24 + f) % 5 < 3) v = ((seed = seed * 1103515245u + 12345u) >> 16) & 0x303030;
        if (y > 150 && y < 230) v = ((x + 8 * f) & 0xff) << 16 | (255 - ((x + 8 * f) & 0xff));
        image[y * width + x] = v;
      }
    auto w0 = std::chrono::steady_clock::now();
    KvL3StartFrame(out, 0x200, &err);
    KvL3_WriteByteBlock(KvL3GetL2OutFile(out), image.data(), static_cast<uint32_t>(image.size() * 4), &err);
    KvL3EndFrame(out, &err);
    KvL3Flush(out, &err);
    if (gWatched >= 0) KvL1_WriteQueuedCompressorData(gWatched);
    writing += Since(w0);
  }
  double cpu = ProcessSeconds() - cpu0;
  double mb = frames * (width * height * 4.0) / 1e6;
  uint64_t queued = gWatched >= 0 ? KvL1_QueuedCompressorData(gWatched, nullptr) : 0;
  KvL3CloseOutput(out, 0, &err);
  while (gWatched >= 0) {
    KvL1_WriteQueuedCompressorData(gWatched);
    usleep(1000);
  }
  double total = Since(t0);
  for (int i = 0; i < 3000 && KvUtils_GetFileSize(path.c_str(), KVUTILS_EXACT_NAME, &err) < 0; ++i) {
    if (err) KvError_Release(&err);
    KvChildManager_ForcePoll();
    usleep(10000);
  }
  if (err) KvError_Release(&err);
  printf("frames %d (%.0f MB) through \"%s\"\n", frames, mb, command.c_str());
  printf("writer processor time: %.2f ms per MB (images generated included)\n", cpu * 1000 / mb);
  printf("writer time in the write calls: %.2f s, queued at the end %.1f MB\n", writing, queued / 1e6);
  printf("all written out after %.2f s, file %lld bytes\n", total,
         static_cast<long long>(KvUtils_GetFileSize(path.c_str(), KVUTILS_EXACT_NAME, &err)));
  if (err) KvError_Release(&err);
  unlink(path.c_str());
  return 0;
}
