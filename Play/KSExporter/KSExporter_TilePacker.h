// Screen Video packets made beside the replay: the main thread takes the pixels of the
// tiles a packet carries out of the captured image (so that image can be captured into
// again at once), a worker thread compresses them, and the main thread gets the packets
// back in the order it handed the frames in, to write each with the rest of its frame.
// The replay of the next frames runs meanwhile; compressing is most of an FLV export's
// own work.
//
// Threads: Gather, Hand, Drain and the destructor on the main thread only. The worker
// touches nothing but the frames in flight, which the main thread leaves alone until
// it gets them back. A packer made without a worker packs each frame in Hand (the plain
// capture path does so, as the reference the fast one is compared with).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Play/KSExporter/KSExporter_ChangeTiles.h"
#include "Play/KSExporter/KSExporter_PpmImage.h"

namespace kestrel {

// One frame on its way through the packer. Whatever the encoder must write with the
// frame (its number, sound position) rides along.
struct KSExporter_PackedFrame {
  unsigned long long frameNumber = 0;
  unsigned long long soundSampleNumber = 0;
  int cols = 0, rows = 0;
  bool withPicture = false;  // false: the frame writes no picture, only what rides along
  bool keyFrame = false;
  int tilesWritten = 0;  // tiles with pixels in the packet
  // Filled by the packer: the whole packet, from its 4-byte picture header on.
  std::vector<unsigned char> packet;

  // The tiles' samples as Screen Video wants them (blue, green, red; bottom row first),
  // one run per tile with pixels; a tile's size 0 stands for an unchanged tile. The
  // buffer may be longer than the runs (a frame can be used again).
  unsigned char header[4] = {0, 0, 0, 0};
  std::vector<unsigned char> samples;
  std::vector<uint32_t> tileSizes;
};

// Takes the pixels of every tile of current that the packet carries: all of them for a
// key frame, the changed ones otherwise.
void KSExporter_TilePacker_Gather(const KSExporter_PpmImage* current, const KSExporter_Tiles* tiles,
                                  bool keyFrame, KSExporter_PackedFrame* frame);
// Compresses the gathered tiles into frame->packet, in the calling thread.
void KSExporter_TilePacker_PackNow(KSExporter_PackedFrame* frame);

class KSExporter_TilePacker {
 public:
  // Frames handed in but not yet got back, at most; Hand waits beyond it.
  static constexpr size_t kMaxInFlight = 4;
  // The zlib level of every tile. On screen pictures 7 makes files about an eighth
  // smaller than zlib's default level for a fifth more compressing; 9 saves another
  // eighth but compresses four times as long, which slows the whole export by a third.
  // A player decodes a tile the same way whatever level made it.
  static constexpr int kZlibLevel = 7;

  explicit KSExporter_TilePacker(bool withWorker);
  // Waits for the worker to finish what it holds and ends it.
  ~KSExporter_TilePacker();

  // Hands a gathered frame in and appends to done the frames now packed, oldest first
  // (possibly none; it waits for the oldest while too many are in flight).
  void Hand(std::unique_ptr<KSExporter_PackedFrame> frame,
            std::vector<std::unique_ptr<KSExporter_PackedFrame>>* done);
  // Waits for every frame handed in and appends them to done, oldest first.
  void Drain(std::vector<std::unique_ptr<KSExporter_PackedFrame>>* done);

 private:
  struct Shared;
  void TakeDone(bool waitForOldest, std::vector<std::unique_ptr<KSExporter_PackedFrame>>* done);
  Shared* fShared;  // null without a worker
};

}  // namespace kestrel
