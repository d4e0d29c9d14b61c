// Reads MPEG audio frames (the sound encoder's MP3 output) one at a time from a stream:
// scans for the sync word, decodes the header as the MPEG audio standard defines it and
// returns the whole frame with its rate, samples and channel count.
#pragma once

#include <cstdint>

#include "base/KSDynString.h"
#include "base/KvStream.h"

namespace kestrel {

struct KSMp3_Frame {
  uint64_t sampleRate;       // Hz
  uint64_t samplesPerFrame;
  int channels;              // 1 or 2
  KSDynString* data;         // header, CRC when present, and the rest
};

// The decoded fields of a 4-byte header; length 0 means the header describes no frame
// (free-format or bad bitrate index, reserved layer).
struct KSMp3_Header {
  int version;  // 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5; 0 reserved
  int layer;    // 1, 2, 3; 0 reserved
  bool crc;
  uint64_t bitrateKbps;
  uint64_t sampleRate;  // 0 for the reserved index
  uint64_t samplesPerFrame;
  uint64_t length;
  int channels;
};
KSMp3_Header KSMp3_DecodeHeader(const unsigned char header[4]);

// The next frame, or null at the end of the data (a frame cut short is dropped).
// Headers that describe no frame are skipped like garbage; a reserved version or
// sample-rate index ends the process with status 1.
KSMp3_Frame* KSMp3_ReadFrame(KvUtils_ReadStream* stream, KvError* err);
void KSMp3_FreeFrame(KSMp3_Frame* frame, KvError* err);

}  // namespace kestrel
