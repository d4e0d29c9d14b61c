// Writes a recording of a realistic frame mix (time marks, GC changes, lines,
// rectangles, text, copies, pointer and key events, and now and then an image) until
// it reaches the requested size, then times krel-l3toascii dumping it to /dev/null.
//
//   l3toascii_bench [megabytes (default 100)] [--gzip]
//
// The program is taken from $KREL_DIR/bin when KREL_DIR is set, else from the build
// tree this bench was built in.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <X11/Xlib.h>

#include "base/KvChildManager.h"
#include "base/KvStream.h"
#include "recfile/KvL1.h"
#include "recfile/KvL3.h"
#include "recfile/KvL3FramesControl.h"
#include "recfile/KvL3FramesCursorKey.h"
#include "recfile/KvL3FramesDrawing.h"
#include "recfile/KvL3FramesGC.h"
#include "recfile/KvL3Header.h"

namespace {

// The monotonic clock does not jump when the system time is set, so differences between two calls
// stay valid.
double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

void Check(KvError* err, const char* what) {
  if (*err) {
    fprintf(stderr, "l3toascii_bench: %s failed\n", what);
    exit(1);
  }
}

// Returns the number of frames written.
uint64_t WriteRecording(const std::string& path, uint64_t bytes, bool gzip) {
  KvError err = nullptr;
  // This also serves main, which later starts the dump program through the same child manager
  // without setting it up again.
  KvChildManager_Init(&err);
  KvUtils_WriteStream* s = KvUtils_OpenWriteStream(path.c_str(), 0, 0, &err);
  KvL3OutFile* o = KvL3OpenOutput(s, 0, path.c_str(), &err);
  Check(&err, "opening the recording");
  KvL3WriteMagicCookie(o, KvL3_MagicCookie, &err);
  KvL3WriteFormatVersion(o, KvL3_FormatVersion, &err);
  KvL3WriteByteOrder(o, &err);
  KvL3WriteEndOfHeader(o, &err);
  // Counts the four header calls: cookie, format version, byte order and end of header. One block
  // without gzip gives 4 + 8 + 1 image + 1 end of file = 14 frames; with gzip it is 15.
  uint64_t frames = 4;
  if (gzip) {
    KvL3TurnOnCompression(o, 0, "gzip", "/usr/bin/gzip", &err);
    ++frames;
  }
  KvL3_XGCValues gv;
  memset(&gv, 0, sizeof gv);
  XPoint points[10];
  XRectangle rects[4];
  char image[64 * 16 * 4];
  // The pattern repeats after 256 bytes, which is exactly one row of 64 pixels at 4 bytes, so all
  // 16 rows are equal.
  for (size_t i = 0; i < sizeof image; ++i) image[i] = static_cast<char>(i * 7);
  struct timeval t = {1700000000, 0};
  KvL1OutFile* l1 = KvL3GetL1OutFile(o);
  uint64_t uncompressed = 0;
  // The size is tested only between blocks, so the recording passes the limit by up to one block,
  // and a limit of 0 writes no block at all.
  for (uint32_t block = 0; uncompressed < bytes; ++block) {
    t.tv_usec = (t.tv_usec + 10000) % 1000000;
    KvL3WriteTimeSync(o, &t, &err);
    gv.foreground = block;
    KvL3WriteChangeGC(o, 5, 0x4 | 0x10, &gv, &err);
    // The x values reach at most 799 + 9 = 808, so they fit a short however many blocks are
    // written.
    for (int i = 0; i < 10; ++i) points[i] = {static_cast<short>(block % 800 + i), static_cast<short>(i * 3)};
    KvL3WriteDrawLines(o, 10, 5, points, 10, 0, &err);
    for (int i = 0; i < 4; ++i)
      rects[i] = {static_cast<short>(i * 20), static_cast<short>(block % 600), 16, 16};
    KvL3WriteFillRectangles(o, 10, 5, rects, 4, &err);
    KvL3WriteDrawString(o, 10, 5, 4, 20, "The quick brown fox jumps", 25, &err);
    KvL3WriteCopyArea(o, 20, 10, 5, 0, 0, 100, 20, 10, 30, &err);
    // The remainders keep the pointer within 1024 by 768: block 1030 gives (6, 262).
    KvL3WriteMovePointer(o, 11, block % 1024, block % 768, &err);
    KvL3WriteKeyPress(o, 0, 38, &err);
    // Must equal the number of unconditional frame writes above in this loop; adding or removing
    // one there means changing it here.
    frames += 8;
    // Block 0 qualifies, so even the shortest non-empty recording holds an image.
    if (block % 10 == 0) {
      KvL3WriteCreateAndPutImage(o, 40, 10, 5, 24, ZPixmap, 0, image, 64, 16, 32, 256, LSBFirst, LSBFirst,
                                 0, 0, &err);
      ++frames;
    }
    uncompressed = KvL1GetNumberOfWrittenBytes(l1);
  }
  KvL3WriteEndOfFile(o, &err);
  // The close waits for gzip, because main takes the file size and starts the dump straight after
  // this function returns.
  KvL3CloseOutput(o, KvL3_CloseFlag_WaitForChildren, &err);
  Check(&err, "writing the recording");
  return frames + 1;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t megabytes = 100;
  bool gzip = false;
  // The arguments may come in either order. Anything other than --gzip is taken as the size, and
  // text that is not a number gives 0.
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--gzip") == 0)
      gzip = true;
    else
      megabytes = strtoull(argv[i], nullptr, 10);
  }
  const char* dir = getenv("KREL_DIR");
  std::string program = dir ? std::string(dir) + "/bin/krel-l3toascii" : KREL_L3TOASCII_PROGRAM;

  char tmpl[] = "/tmp/l3toascii_bench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string path = std::string(tmpl) + "/bench.scrib";
  double w0 = Now();
  // The shift turns megabytes into bytes: 100 becomes 104857600.
  uint64_t frames = WriteRecording(path, megabytes << 20, gzip);
  double w1 = Now();
  struct stat st;
  stat(path.c_str(), &st);

  double d0 = Now();
  char* dumpArgv[] = {const_cast<char*>(program.c_str()), path.data(), nullptr};
  // Only the standard output goes to /dev/null; error messages of the program still reach the
  // terminal. The child is marked as reaped by the caller, so the waitpid below can collect its
  // status.
  KvChildManager_Program dump = {dumpArgv[0], dumpArgv, {KvChildManager_Inherit, KvChildManager_DevNull, KvChildManager_Inherit},
                                 1, KvChildManager_ReapedByCaller, 0};
  const pid_t pid = KvChildManager_Spawn(&dump, nullptr, nullptr);
  // Preset to the wait status of a program that exited with code 127. If the spawn fails and
  // waitpid is skipped, the test below still reports a failure.
  int status = 127 << 8;
  if (pid > 0) waitpid(pid, &status, 0);
  double d1 = Now();
  // Cleaning up before the status is looked at means that a failed dump leaves no files behind
  // either.
  unlink(path.c_str());
  rmdir(tmpl);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "l3toascii_bench: %s failed (status %d)\n", program.c_str(), status);
    return 1;
  }
  double secs = d1 - d0;
  printf("recording: %llu frames, %.1f MB uncompressed frame data, %.1f MB on disk%s (written in %.2f s)\n",
         static_cast<unsigned long long>(frames), static_cast<double>(megabytes), st.st_size / 1048576.0,
         gzip ? ", gzip" : "", w1 - w0);
  printf("dump to /dev/null: %.2f s, %.0f frames/s, %.1f MB/s of recording\n", secs, frames / secs,
         megabytes / secs);
  return 0;
}
