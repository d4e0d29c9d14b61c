// Frames written and read per second for the mix a recording proxy produces while an
// application redraws: time marks, GC changes, lines, rectangles, text, copies and
// repeated segment arrays (through the draw-segment cache), in a plain file and in a
// file compressed through gzip.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/KvChildManager.h"
#include "base/KvStream.h"
#include "base/KvSyscall.h"
#include "recfile/KvL3FramesControl.h"
#include "recfile/KvL3FramesDrawing.h"
#include "recfile/KvL3FramesGC.h"
#include "recfile/KvL3Header.h"
#include "recfile/KvL3Read.h"
#include "recfile/KvL3Segments.h"
#include "recfile/KvL3Write.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Takes the error by reference, so a run of calls can share one KvError and be tested once at the
// end of a stage. A failure therefore names the stage, such as "writing", and not the call, and
// the process ends with status 1.
void Check(KvError& err, const char* what) {
  if (err) {
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
  }
}

// Writes `frames` frames of the mix; returns the number of frames really written.
long WriteMix(const std::string& path, bool compressed, long frames) {
  KvError err = nullptr;
  KvL3OutFile_struct* out = KvL3OpenOutput(KvUtils_OpenWriteStream(path.c_str(), 0, 0, &err), 0, path.c_str(), &err);
  Check(err, "open output");
  KvL3WriteMagicCookie(out, KvL3_MagicCookie, &err);
  KvL3WriteFormatVersion(out, KvL3_FormatVersion, &err);
  KvL3WriteByteOrder(out, &err);
  struct timeval now = {1700000000, 0};
  KvL3WriteTimeStamp(out, &now, &err);
  KvL3WriteEndOfHeader(out, &err);
  // The header is already complete here, so it stays uncompressed in both files. ReadMix can read
  // it directly and needs its decompression callback only for what follows.
  if (compressed) KvL3TurnOnCompression(out, 0, "gzip", "/usr/bin/gzip", &err);
  KSRecPCDrawSegmentsState* cache = KSRecPCDrawSegments_Init(&err);
  Check(err, "header");

  XPoint points[20];
  XRectangle rects[5];
  XSegment segs[4][12];
  // A zigzag of 20 points: x runs from 0 to 133 in steps of 7, while y cycles through 100, 103,
  // 106, 109 and 112.
  for (int i = 0; i < 20; ++i) points[i] = {static_cast<short>(i * 7), static_cast<short>(100 + (i % 5) * 3)};
  for (int i = 0; i < 5; ++i) rects[i] = {static_cast<short>(i * 20), 40, 18, 12};
  // Four different arrays of vertical segments, each 50 pixels to the right of the last. For a =
  // 3, i = 11 the segment runs from (161, 10) to (161, 41). The contents stay fixed, so each later
  // use of an array is an exact repeat.
  for (int a = 0; a < 4; ++a)
    for (int i = 0; i < 12; ++i)
      segs[a][i] = {static_cast<short>(a * 50 + i), 10, static_cast<short>(a * 50 + i), static_cast<short>(30 + i)};
  const char* text = "The quick brown fox.";
  KvL3_XGCValues gcv{};
  long n = 0;
  // Each pass makes one drawing or control call, so i and n advance together. n counts calls, not
  // the extra list frames that the segment cache may write; ReadMix leaves those out to match.
  for (long i = 0; n < frames; ++i) {
    uint32_t gc = 2 + static_cast<uint32_t>(i % 8), win = 100 + static_cast<uint32_t>(i % 3);
    switch (i % 10) {
      case 0:
        now.tv_usec = (now.tv_usec + 12000) % 1000000;
        KvL3WriteTimeSync(out, &now, &err);
        break;
      case 1:
        // The product differs for each i, so successive GC changes do not repeat a foreground
        // value.
        gcv.foreground = static_cast<unsigned long>(i * 2654435761u);
        gcv.line_width = static_cast<int>(i % 3);
        KvL3WriteChangeGC(out, gc, GCForeground | GCLineWidth, &gcv, &err);
        break;
      case 2:
      case 3: KvL3WriteDrawLines(out, win, gc, points, 20, CoordModeOrigin, &err); break;
      case 4: KvL3WriteFillRectangles(out, win, gc, rects, 5, &err); break;
      case 5:
      case 6: KvL3WriteDrawString(out, win, gc, 10, 20 + static_cast<int32_t>(i % 400), text, 20, &err); break;
      case 7: KvL3WriteCopyArea(out, win, win, gc, 0, 0, 200, 100, 0, 10, &err); break;
      case 8:
      // Cases 8 and 9 walk through the four arrays in turn: i = 8, 9, 18 and 19 pick arrays 0, 1,
      // 2 and 3, and i = 28 picks 0 again. Each array thus comes back after 20 passes, which gives
      // the cache repeats to find.
      case 9: KSRecPCDrawSegments(cache, out, win, gc, segs[i % 4], 12, &err); break;
    }
    ++n;
  }
  // Finish is handed the output file, so it has to run before the end-of-file frame is written and
  // the file closed.
  KSRecPCDrawSegments_Finish(cache, out, &err);
  KvL3WriteEndOfFile(out, &err);
  // Waiting for child processes keeps the end of gzip's work inside the measured write time, and
  // ReadMix opens the same path right afterwards.
  KvL3CloseOutput(out, KvL3_CloseFlag_WaitForChildren, &err);
  Check(err, "writing");
  return n;
}

// Frame callback that switches the input to gunzip in the middle of the file. The frame's own
// content, the method name, has to be consumed before the switch; the name is then dropped,
// because this bench writes nothing but gzip.
void Decompress(KvL3InFile_struct* file, uint32_t, void*, KvError* err, KvL3CallbackNode*) {
  char* method = nullptr;
  KvL3ReadStartOfCompressedData(file, &method, err);
  free(method);
  KvL3TurnOnDecompression(file, "/usr/bin/gunzip", err);
}

// Reads every frame with its own reader, as a player does; returns the frames read.
long ReadMix(const std::string& path) {
  KvError err = nullptr;
  KvL3InFile_struct* in = KvL3OpenInput(KvUtils_OpenReadStream(path.c_str(), &err), path.c_str(), &err);
  Check(err, "open input");
  // Registered before the first KvL3NextFrame, because the compressed part begins directly after
  // the header.
  KvL3SetFileCallback(in, KvL3FrameType_StartOfCompressedData, Decompress, nullptr, &err);
  uint32_t type;
  long n = 0;
  bool body = false;
  while (KvL3NextFrame(in, &type, &err)) {
    // Header frames are skipped until EndOfHeader appears. That frame itself passes on to the
    // switch, has no case there, and is kept out of the count further down.
    if (type == KvL3FrameType_EndOfHeader) body = true;
    if (!body) continue;
    uint32_t d, gc, list;
    int32_t count, mode, x, y;
    switch (type) {
      case KvL3FrameType_TimeSync: {
        struct timeval t;
        KvL3ReadTimeSync(in, &t, &err);
        break;
      }
      case KvL3FrameType_ChangeGC: {
        unsigned long mask;
        KvL3_XGCValues v;
        KvL3ReadChangeGC(in, &gc, &mask, &v, &err);
        break;
      }
      case KvL3FrameType_DrawLines: {
        // The reader hands back an array that the caller must free. Starting from null makes the
        // free a no-op if the read delivers nothing.
        XPoint* p = nullptr;
        KvL3ReadDrawLines(in, &d, &gc, &p, &count, &mode, &err);
        free(p);
        break;
      }
      case KvL3FrameType_FillRectangles: {
        XRectangle* r = nullptr;
        KvL3ReadFillRectangles(in, &d, &gc, &r, &count, &err);
        free(r);
        break;
      }
      case KvL3FrameType_DrawString: {
        char* t = nullptr;
        KvL3ReadDrawString(in, &d, &gc, &x, &y, &t, &count, &err);
        free(t);
        break;
      }
      case KvL3FrameType_CopyArea: {
        uint32_t s, w, h;
        int32_t sx, sy, dx, dy;
        KvL3ReadCopyArea(in, &s, &d, &gc, &sx, &sy, &w, &h, &dx, &dy, &err);
        break;
      }
      case KvL3FrameType_CreateSegmentsList_Diffized: {
        KvL3_DiffizedXSegment* s = nullptr;
        KvL3ReadCreateSegmentsList_Diffized(in, &list, &s, &count, &err);
        free(s);
        break;
      }
      case KvL3FrameType_DrawSegmentsFromList: KvL3ReadDrawSegmentsFromList(in, &d, &gc, &list, &err); break;
      default: break;
    }
    // List frames are read above, so their cost is in the time, but they do not count: one
    // KSRecPCDrawSegments call that yields a list frame and a draw frame was counted once by
    // WriteMix.
    if (type != KvL3FrameType_EndOfHeader && type != KvL3FrameType_EndOfFile &&
        type != KvL3FrameType_CreateSegmentsList_Diffized && type != KvL3FrameType_FreeAllSegmentsLists)
      ++n;
  }
  KvL3CloseInput(in, &err);
  // The loop also ends when reading fails, so this check tells an error from a normal end of file.
  Check(err, "reading");
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  // An argument that is not a number becomes 0, which writes files without any frames of the mix.
  long frames = argc > 1 ? std::atol(argv[1]) : 2000000;
  KvError err = nullptr;
  KSUtils_Init(&err);
  KvChildManager_Init(&err);
  Check(err, "set-up");
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/frames_bench.XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::printf("%-12s %10s %14s %14s %12s\n", "mode", "frames", "write frames/s", "read frames/s", "bytes");
  for (bool compressed : {false, true}) {
    std::string path = std::string(dir) + (compressed ? "/mot.gz" : "/mot.plain");
    auto t0 = Clock::now();
    long written = WriteMix(path, compressed, frames);
    auto t1 = Clock::now();
    long read = ReadMix(path);
    auto t2 = Clock::now();
    // A differing count is reported but does not stop the run; the read rate then uses the frames
    // really read.
    if (read != written) std::fprintf(stderr, "read %ld of %ld frames\n", read, written);
    FILE* f = std::fopen(path.c_str(), "rb");
    long size = 0;
    if (f) {
      std::fseek(f, 0, SEEK_END);
      size = std::ftell(f);
      std::fclose(f);
    }
    std::printf("%-12s %10ld %14.0f %14.0f %12ld\n", compressed ? "gzip" : "plain", written,
                written / Seconds(t0, t1), read / Seconds(t1, t2), size);
    // Each file is removed before the next mode runs, as rmdir at the end succeeds only on an
    // empty directory.
    unlink(path.c_str());
  }
  rmdir(dir);
  return 0;
}
