// Reads MPEG audio frames (the sound encoder's MP3 output) one at a time from a stream:
// scans for the sync word, decodes the header as the MPEG audio standard defines it and
// returns the whole frame with its rate, samples and channel count.
#pragma once

#include <cstdint>
#include <string>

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

// Frames from a pipe read without blocking: what has arrived is kept, and a frame is
// handed out only when it is whole. A reader that waited for a frame could wait for ever
// on an encoder that itself waits for more input, which comes only after this frame.
class KSMp3_NonBlockingReader {
 public:
  // Takes the descriptor (made non-blocking; closed by the destructor).
  explicit KSMp3_NonBlockingReader(int fd);
  ~KSMp3_NonBlockingReader();
  // Reads whatever has arrived.
  void Fill();
  // Waits up to timeoutMs for more bytes or the end; false on time-out.
  bool WaitForData(int timeoutMs);
  // The next whole frame, or null when none has arrived yet (or the data has ended).
  KSMp3_Frame* Next(KvError* err);
  // The writer has closed its end and every byte was read. A pipe opened before its
  // writer reads as ended too: that counts only once bytes have come.
  bool Ended() const { return fEnded; }
  bool SawData() const { return fSawData; }

 private:
  int fFd;
  std::string fBuffer;
  bool fEnded = false;
  bool fSawData = false;
  unsigned long fSkipped = 0;
};

}  // namespace kestrel
