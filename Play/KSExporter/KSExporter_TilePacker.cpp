/*
 * Turns captured frames into Screen Video packets, either in the calling thread or on one worker
 * thread. Gather copies a frame's tile pixels out of the captured image, Pack compresses them
 * behind the picture header, and the packer class passes frames to the worker and back through the
 * deque in Shared. Three counters there tell which frames are waiting, finished or returned, and
 * they change only under the mutex. A frame with a picture must be gathered before it is handed
 * in; the compressing itself runs with the mutex released.
 */
#include "Play/KSExporter/KSExporter_TilePacker.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kestrel {

namespace {

// One deflate stream per thread, reset for every tile: the same bytes as a compress2
// call per tile, without setting up and freeing the compressor's tables each time.
class Deflater {
 public:
  Deflater() {
    fStream = z_stream();
    fReady = deflateInit(&fStream, KSExporter_TilePacker::kZlibLevel) == Z_OK;
  }
  ~Deflater() {
    if (fReady) deflateEnd(&fStream);
  }
  // Appends the compressed tile (its 16-bit size, then the bytes) to out.
  void AppendTile(const unsigned char* samples, size_t n, std::vector<unsigned char>* out) {
    // compressBound is zlib's worst case for n bytes, so one deflate call with Z_FINISH can
    // complete the tile and no output loop is needed.
    fPacked.resize(compressBound(static_cast<uLong>(n)));
    uLongf packedSize = static_cast<uLongf>(fPacked.size());
    if (fReady && deflateReset(&fStream) == Z_OK) {
      fStream.next_in = const_cast<unsigned char*>(samples);
      fStream.avail_in = static_cast<uInt>(n);
      fStream.next_out = fPacked.data();
      fStream.avail_out = static_cast<uInt>(fPacked.size());
      deflate(&fStream, Z_FINISH);
      // The reset set total_out back to zero, so it counts this tile's bytes alone.
      packedSize = fStream.total_out;
    } else {
      compress2(fPacked.data(), &packedSize, samples, static_cast<uLong>(n), KSExporter_TilePacker::kZlibLevel);
    }
    // High byte first: a packed size of 300 is written as 1, 44.
    out->push_back(static_cast<unsigned char>(packedSize >> 8));
    out->push_back(static_cast<unsigned char>(packedSize & 0xff));
    out->insert(out->end(), fPacked.begin(), fPacked.begin() + static_cast<long>(packedSize));
  }

 private:
  z_stream fStream;
  bool fReady = false;
  std::vector<unsigned char> fPacked;
};

// Walks the tiles in order and moves through samples only for tiles that have pixels. With sizes
// 768, 0, 768 the third tile is read from offset 768.
void Pack(KSExporter_PackedFrame* frame, Deflater* deflater) {
  std::vector<unsigned char>& out = frame->packet;
  out.assign(frame->header, frame->header + 4);
  size_t at = 0;
  for (uint32_t size : frame->tileSizes) {
    // An unchanged tile still takes its two size bytes, because tiles are recognised by their
    // position in the packet.
    if (size == 0) {
      out.push_back(0);
      out.push_back(0);
      continue;
    }
    deflater->AppendTile(frame->samples.data() + at, size, &out);
    at += size;
  }
}

}  // namespace

void KSExporter_TilePacker_Gather(const KSExporter_PpmImage* current, const KSExporter_Tiles* tiles,
                                  bool keyFrame, KSExporter_PackedFrame* frame) {
  const int cols = current->cols, rows = current->rows;
  frame->cols = cols;
  frame->rows = rows;
  frame->keyFrame = keyFrame;
  // Each dimension has 4 bits of tile size and 12 bits of image size. Tiles 64 wide in an image
  // 1000 wide give 0x33 (64 / 16 - 1 = 3, 1000 >> 8 = 3), then 0xe8.
  frame->header[0] =
      static_cast<unsigned char>(((tiles->tileWidth / 16 - 1) << 4) | ((cols >> 8) & 0xf));
  frame->header[1] = static_cast<unsigned char>(cols & 0xff);
  frame->header[2] =
      static_cast<unsigned char>(((tiles->tileHeight / 16 - 1) << 4) | ((rows >> 8) & 0xf));
  frame->header[3] = static_cast<unsigned char>(rows & 0xff);
  // For maxval 255 b ends at 8 and samples stay as they are; for 1023 it ends at 10 and a sample
  // of 1023 becomes 255.
  int b = 0;
  while ((2ULL << b) <= static_cast<unsigned long long>(current->maxval) + 1) b++;
  // b = floor(log2(maxval + 1)); a sample becomes (sample * 256) >> b.
  frame->tileSizes.assign(static_cast<size_t>(std::max(tiles->tileCount, 0)), 0);
  frame->tilesWritten = 0;
  size_t total = 0;
  // The sizes are added up first so that the buffer is grown once, before the second loop takes
  // pointers into it.
  for (int i = 0; i < tiles->tileCount; i++)
    if (keyFrame || tiles->tiles[i].changed)
      total += static_cast<size_t>(tiles->tiles[i].width) * tiles->tiles[i].height * 3;
  // A frame used again keeps its buffer: it only grows.
  if (frame->samples.size() < total) frame->samples.resize(total);
  size_t start = 0;
  for (int i = 0; i < tiles->tileCount; i++) {
    const KSExporter_Tile& t = tiles->tiles[i];
    if (!keyFrame && !t.changed) continue;
    frame->tilesWritten++;
    unsigned char* raw = frame->samples.data() + start;
    // A tile's y counts from the bottom of the image. With 100 rows, a tile at y 0 of height 16 is
    // read from row 99 up to row 84.
    for (int r = rows - 1 - t.y; r >= rows - t.y - t.height; r--) {
      const pixel* row = current->pixels[r] + t.x;
      for (int c = 0; c < t.width; c++) {
        *raw++ = static_cast<unsigned char>((row[c].b * 256u) >> b);
        *raw++ = static_cast<unsigned char>((row[c].g * 256u) >> b);
        *raw++ = static_cast<unsigned char>((row[c].r * 256u) >> b);
      }
    }
    const size_t size = static_cast<size_t>(t.width) * t.height * 3;
    frame->tileSizes[static_cast<size_t>(i)] = static_cast<uint32_t>(size);
    start += size;
  }
}

void KSExporter_TilePacker_PackNow(KSExporter_PackedFrame* frame) {
  // Kept for the life of the calling thread, so later frames reuse its compressor tables.
  thread_local Deflater deflater;
  Pack(frame, &deflater);
}

// Frames are numbered in the order they are handed in; the deque holds those not yet
// got back, the oldest (number `gotBack`) in front.
struct KSExporter_TilePacker::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::unique_ptr<KSExporter_PackedFrame>> frames;  // guarded by mutex
  // gotBack <= packed <= handed holds throughout, and the deque has handed - gotBack entries. With
  // 7 handed, 5 packed and 4 got back it holds frames 4, 5 and 6, and the worker takes index 1.
  unsigned long long handed = 0, packed = 0, gotBack = 0;      // guarded by mutex
  bool stop = false;                                           // guarded by mutex
  std::thread worker;

  void Work() {
    Deflater deflater;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      // A stop does not drop work: the worker leaves only once packed has caught up with handed.
      changed.wait(lock, [this] { return packed < handed || stop; });
      if (packed == handed) return;  // stopped with nothing left
      // The pointer stays good without the lock: TakeDone removes only frames already counted in
      // packed, and growth of the deque moves none of the frames themselves.
      KSExporter_PackedFrame* frame = frames[packed - gotBack].get();
      lock.unlock();
      if (frame->withPicture) Pack(frame, &deflater);
      lock.lock();
      packed++;
      changed.notify_all();
    }
  }
};

KSExporter_TilePacker::KSExporter_TilePacker(bool withWorker)
    : fShared(withWorker ? new Shared() : nullptr) {
  if (fShared) fShared->worker = std::thread([s = fShared] { s->Work(); });
}

KSExporter_TilePacker::~KSExporter_TilePacker() {
  if (!fShared) return;
  {
    // Set under the mutex, so the worker cannot miss the stop between testing its condition and
    // going to sleep.
    std::lock_guard<std::mutex> lock(fShared->mutex);
    fShared->stop = true;
  }
  fShared->changed.notify_all();
  // The join must come before the delete, since the worker uses Shared until it returns. Packed
  // frames that nobody took back are freed with the deque.
  fShared->worker.join();
  delete fShared;
}

void KSExporter_TilePacker::Hand(std::unique_ptr<KSExporter_PackedFrame> frame,
                                 std::vector<std::unique_ptr<KSExporter_PackedFrame>>* done) {
  if (!fShared) {
    if (frame->withPicture) KSExporter_TilePacker_PackNow(frame.get());
    done->push_back(std::move(frame));
    return;
  }
  bool full;
  {
    std::lock_guard<std::mutex> lock(fShared->mutex);
    fShared->frames.push_back(std::move(frame));
    fShared->handed++;
    // With a limit of 4, the fifth outstanding frame makes TakeDone wait until at least the oldest
    // is packed.
    full = fShared->handed - fShared->gotBack > kMaxInFlight;
  }
  fShared->changed.notify_all();
  TakeDone(full, done);
}

void KSExporter_TilePacker::Drain(std::vector<std::unique_ptr<KSExporter_PackedFrame>>* done) {
  if (!fShared) return;
  for (;;) {
    {
      // With nothing in flight TakeDone(true) would wait forever, so this is tested before each
      // round. Every round returns at least one frame, which ends the loop.
      std::lock_guard<std::mutex> lock(fShared->mutex);
      if (fShared->gotBack == fShared->handed) return;
    }
    TakeDone(true, done);
  }
}

void KSExporter_TilePacker::TakeDone(bool waitForOldest,
                                     std::vector<std::unique_ptr<KSExporter_PackedFrame>>* done) {
  std::unique_lock<std::mutex> lock(fShared->mutex);
  if (waitForOldest)
    fShared->changed.wait(lock, [this] { return fShared->packed > fShared->gotBack; });
  while (fShared->packed > fShared->gotBack) {
    done->push_back(std::move(fShared->frames.front()));
    fShared->frames.pop_front();
    fShared->gotBack++;
  }
}

}  // namespace kestrel
