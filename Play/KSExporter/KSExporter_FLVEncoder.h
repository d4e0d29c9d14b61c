// The internal FLV writer: Flash Video with Screen Video (version 1) pictures built from
// the changed tiles of each captured screen, and MP3 sound read frame by frame from the
// encoded-sound pipe, interleaved with the pictures by their timestamps.
#pragma once

#include <cstdint>

#include "Play/KSExporter/KSExporter_ChangeTiles.h"
#include "Play/KSExporter/KSExporter_PpmImage.h"
#include "Play/KSExporter/KSMp3.h"
#include "base/KSDynString.h"
#include "base/KvStream.h"
#include "objects/KSTime.h"

namespace kestrel {

class KSExporter_TilePacker;

struct KSExporter_FLVEncoder_Data_struct {
  int tilesSinceKeyFrame = 0;
  int firstFrame = 1;
  KvUtils_WriteStream* flv = nullptr;
  Time startTime;
  Time endTime;
  KSMp3_NonBlockingReader* mp3 = nullptr;
  // The last frame's position, for the sound that arrives after it.
  unsigned long long lastSoundSampleNumber = 0;
  unsigned long long lastFrameUsecs = 0;
  uint64_t mp3Samples = 0;
  uint64_t audioPosition = 0;
  bool headerWritten = false;
  // Makes the packets; frames come back out of it in order to be written.
  KSExporter_TilePacker* packer = nullptr;
};
extern KSExporter_FLVEncoder_Data_struct KSExporter_FLVEncoder_Data;
// Whether Init sets the writer up to pack beside the replay (KSExporter_TilePacker.h);
// false makes each packet when its frame comes, as the plain capture path always does.
extern bool cfg_FLVEncoder_PackBesideReplay;

// Opens the output file; refuses tile sizes Screen Video cannot carry. The header and
// the metadata (which names the picture size) follow with the first frame.
bool KSExporter_FLVEncoder_Init(Time start, Time end, KvError* err);
void KSExporter_FLVEncoder_Frame(unsigned long long frameNumber,
                                 unsigned long long soundSampleNumber, Time recTime,
                                 KSExporter_PpmImage* current, KSExporter_PpmImage* previous,
                                 KSExporter_Tiles* tiles, KvError* err);
void KSExporter_FLVEncoder_WriteAudio(unsigned long long soundSampleNumber,
                                      unsigned long long frameUsecs, KvError* err);
void KSExporter_FLVEncoder_Finish(KvError* err);

// One Screen Video packet: all tiles for a key frame, the changed ones otherwise (an
// unchanged tile is the two bytes 0 0). *tilesWritten counts the tiles with pixels.
KSDynString* KSExporter_MakeScreenVideoPacket(const KSExporter_PpmImage* current,
                                              const KSExporter_PpmImage* previous,
                                              const KSExporter_Tiles* tiles, int keyFrame,
                                              int* tilesWritten, KvError* err);

// Whether Screen Video can carry this picture and tile size (sides up to 4095, tiles
// 16, 32, ..., 256); otherwise the reason.
bool KSExporter_ScreenVideoCanCarry(int cols, int rows, int tileWidth, int tileHeight,
                                    const char** reason);

// The sound byte of an MP3 audio tag.
unsigned char KSExporter_FLVSoundByte(uint64_t sampleRate, int channels);

}  // namespace kestrel
