// Writes a gzip-compressed recording of line drawing with time marks until its frames
// reach the requested size (uncompressed), then times KSReCompress rewriting it with xz
// against the plain pipeline gzip -dc | xz -c, and prints both output sizes.
//
//   recompress_bench [megabytes (default 100)]
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <X11/Xlib.h>

#include "base/KvChildManager.h"
#include "base/KvStream.h"
#include "recfile/KvL1.h"
#include "recfile/KvL3.h"
#include "recfile/KvL3FramesControl.h"
#include "recfile/KvL3FramesDrawing.h"
#include "recfile/KvL3Header.h"

namespace {

// The monotonic clock keeps a change of the system's time out of the measured differences.
double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

long long SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Builds the input of both contenders: a plain header, then frames through gzip until the level 1
// count reaches bytes. A failure ends the program, so the caller can rely on a finished file.
void WriteGzipRecording(const std::string& path, uint64_t bytes) {
  KvError err = nullptr;
  KvChildManager_Init(&err);
  KvUtils_WriteStream* s = KvUtils_OpenWriteStream(path.c_str(), 0, 0, &err);
  KvL3OutFile* o = s ? KvL3OpenOutput(s, 0, path.c_str(), &err) : nullptr;
  if (!o) {
    fprintf(stderr, "recompress_bench: cannot write %s\n", path.c_str());
    exit(1);
  }
  KvL3WriteMagicCookie(o, KvL3_MagicCookie, &err);
  KvL3WriteFormatVersion(o, KvL3_FormatVersion, &err);
  KvL3WriteByteOrder(o, &err);
  KvL3WriteEndOfHeader(o, &err);
  // Compression starts only after the end of the header, which leaves the header readable as plain
  // bytes. GzipOffset depends on this order.
  KvL3TurnOnCompression(o, 0, "gzip", "gzip -c", &err);
  XSegment segments[12];
  struct timeval t = {1700000000, 0};
  // A fixed seed makes rand_r repeat the same segments on each run, so results of separate runs
  // can be compared.
  unsigned seed = 1;
  KvL1OutFile* l1 = KvL3GetL1OutFile(o);
  // The count is tested between blocks, so the recording can exceed the requested size by part of
  // one time mark and one drawing of 12 segments.
  for (uint32_t block = 0; KvL1GetNumberOfWrittenBytes(l1) < bytes; ++block) {
    t.tv_usec = (t.tv_usec + 10000) % 1000000;
    KvL3WriteTimeSync(o, &t, &err);
    for (XSegment& g : segments) {
      g.x1 = static_cast<short>(rand_r(&seed) % 1024);
      g.y1 = static_cast<short>(rand_r(&seed) % 768);
      // The end lies 0 to 63 pixels from the start: x reaches at most 1023 + 63 = 1086, which fits
      // a short.
      g.x2 = static_cast<short>(g.x1 + rand_r(&seed) % 64);
      g.y2 = static_cast<short>(g.y1 + rand_r(&seed) % 64);
    }
    // The two ids cycle through 7 and 3 values, so the same pair comes back after 21 blocks.
    KvL3WriteDrawSegments(o, 0x400001 + block % 7, 0x400100 + block % 3, segments, 12, &err);
  }
  KvL3WriteEndOfFile(o, &err);
  // Waiting for the gzip child matters here, because the file is searched and recompressed right
  // after this function returns.
  KvL3CloseOutput(o, KvL3_CloseFlag_WaitForChildren, &err);
  if (err) {
    fprintf(stderr, "recompress_bench: writing the recording failed\n");
    exit(1);
  }
}

// Where the gzip data start, after the recording's plain header.
long long GzipOffset(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return -1;
  unsigned char head[4096];
  size_t n = fread(head, 1, sizeof head, f);
  fclose(f);
  // Looks for the gzip signature followed by the deflate method byte, within the first 4096 bytes
  // only. The bound i + 2 < n keeps all three reads inside what fread delivered.
  for (size_t i = 0; i + 2 < n; ++i)
    if (head[i] == 0x1f && head[i + 1] == 0x8b && head[i + 2] == 8) return static_cast<long long>(i);
  return -1;
}

double TimeCommand(const std::string& command) {
  double start = Now();
  if (system(command.c_str()) != 0) {
    fprintf(stderr, "recompress_bench: \"%s\" failed\n", command.c_str());
    exit(1);
  }
  return Now() - start;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t megabytes = argc > 1 ? strtoull(argv[1], nullptr, 10) : 100;
  // A writable array, because mkdtemp puts the chosen name in place of the X characters.
  char dir[] = "/tmp/recompress_bench.XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string in = std::string(dir) + "/in", tool = std::string(dir) + "/tool",
              pipe = std::string(dir) + "/pipe";
  // The shift turns megabytes into bytes: 100 becomes 104857600.
  WriteGzipRecording(in, megabytes << 20);
  const char* krelDir = getenv("KREL_DIR");
  std::string program = krelDir ? std::string(krelDir) + "/bin/KSReCompress" : KREL_RECOMPRESS_PROGRAM;
  double toolSeconds =
      TimeCommand("'" + program + "' --compress-name xz --compress-prog 'xz -c' '" + in + "' '" + tool + "'");
  // The pipeline gets the gzip data alone, without the recording's header.
  std::string skip = std::to_string(GzipOffset(in) + 1);
  double pipeSeconds =
      TimeCommand("tail -c +" + skip + " '" + in + "' | gzip -dc | xz -c > '" + pipe + "'");
  printf("input: %llu MB uncompressed, %lld bytes gzip\n", static_cast<unsigned long long>(megabytes),
         SizeOf(in));
  printf("KSReCompress to xz:   %.2f s, %lld bytes\n", toolSeconds, SizeOf(tool));
  printf("gzip -dc | xz -c:     %.2f s, %lld bytes\n", pipeSeconds, SizeOf(pipe));
  if (system(("rm -rf '" + std::string(dir) + "'").c_str()) != 0) return 1;
  return 0;
}
