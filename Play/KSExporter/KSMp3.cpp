/*
 * Cuts MPEG audio data into whole frames, from a blocking stream with KSMp3_ReadFrame or from a
 * descriptor with KSMp3_NonBlockingReader. Both look for the sync bits, end the process on
 * reserved fields and take the frame size from KSMp3_DecodeHeader. In the reader, Fill only
 * gathers bytes in fBuffer and Next only takes frames out of it, so a caller alternates the two. A
 * returned frame owns its data and goes back through KSMp3_FreeFrame.
 */
#include "Play/KSExporter/KSMp3.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace kestrel {

namespace {

// Ends the exporter on the two header fields the standard reserves.
void CheckReservedFields(const unsigned char h[4]) {
  // The version sits in bits 4 and 3 of the second byte: 0xFB gives 3 (MPEG-1), 0xEB gives 1 and
  // ends the process.
  if (((h[1] >> 3) & 3) == 1) {
    fprintf(stderr, "malformed mp3 ( mpegAudioVersionId  == 1 )\n");
    exit(1);
  }
  if (((h[2] >> 2) & 3) == 3) {
    fprintf(stderr, "malformed mp3 ( samplingRateFrequencyIndex == 3 )\n");
    exit(1);
  }
}

const uint64_t kRates[3][3] = {{44100, 48000, 32000},   // MPEG-1
                               {22050, 24000, 16000},   // MPEG-2
                               {11025, 12000, 8000}};   // MPEG-2.5

// Rows are layer minus one, columns the header's bitrate index. The zeros at index 0 and 15 are
// what later turn the length into 0.
const uint64_t kBitratesV1[3][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}};
const uint64_t kBitratesV2L1[16] = {0,   32,  48,  56,  64,  80,  96,  112,
                                    128, 144, 160, 176, 192, 224, 256, 0};
const uint64_t kBitratesV2L23[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};

}  // namespace

// Example: FF FB 90 00 is MPEG-1 layer 3 without CRC, bitrate index 9 (128 kbit/s) at 44100 Hz, so
// the length is 144 * 128000 / 44100 = 417 bytes; with the padding bit set it is 418.
KSMp3_Header KSMp3_DecodeHeader(const unsigned char h[4]) {
  KSMp3_Header r = {};
  const int versionBits = (h[1] >> 3) & 3;
  r.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : versionBits == 0 ? 25 : 0;
  const int layerBits = (h[1] >> 1) & 3;
  // The layer bits count backwards: 3 is layer 1 and 1 is layer 3.
  r.layer = layerBits == 0 ? 0 : 4 - layerBits;
  // The bit is inverted: 0 means that a CRC follows the header.
  r.crc = (h[1] & 1) == 0;
  const int bitrateIndex = h[2] >> 4;
  const int rateIndex = (h[2] >> 2) & 3;
  const uint64_t padding = (h[2] >> 1) & 1;
  r.channels = (h[3] >> 6) == 3 ? 1 : 2;
  // Leaves length 0, and keeps a sample rate of 0 from reaching the divisions below.
  if (r.version == 0 || r.layer == 0 || rateIndex == 3) return r;
  const int v = r.version == 1 ? 0 : r.version == 2 ? 1 : 2;
  r.sampleRate = kRates[v][rateIndex];
  if (r.version == 1)
    r.bitrateKbps = kBitratesV1[r.layer - 1][bitrateIndex];
  else
    r.bitrateKbps = r.layer == 1 ? kBitratesV2L1[bitrateIndex] : kBitratesV2L23[bitrateIndex];
  const uint64_t bps = r.bitrateKbps * 1000;
  if (r.layer == 1) {
    r.samplesPerFrame = 384;
    // Layer 1 counts in 4-byte slots, so the division is cut to whole slots before the
    // multiplication and padding adds 4 bytes.
    r.length = (12 * bps / r.sampleRate + padding) * 4;
  } else if (r.layer == 2 || r.version == 1) {
    r.samplesPerFrame = 1152;
    r.length = 144 * bps / r.sampleRate + padding;
  } else {
    r.samplesPerFrame = 576;
    r.length = 72 * bps / r.sampleRate + padding;
  }
  // Without this, a set padding bit would give a frame of no bitrate a small nonzero length.
  if (r.bitrateKbps == 0) r.length = 0;
  return r;
}

KSMp3_Frame* KSMp3_ReadFrame(KvUtils_ReadStream* stream, KvError* err) {
  unsigned long skipped = 0;
  for (;;) {
    unsigned char h[4];
    int c = KvUtils_getc(stream, err);
    if (c < 0) return nullptr;
    if (c != 0xff) {
      skipped++;
      continue;
    }
    int d = KvUtils_getc(stream, err);
    if (d < 0) return nullptr;
    if (d < 0xe0) {
      skipped += 2;
      continue;
    }
    h[0] = 0xff;
    h[1] = static_cast<unsigned char>(d);
    if (KvUtils_fread_bytesize(h + 2, 2, stream, err) != 2) return nullptr;
    CheckReservedFields(h);
    KSMp3_Header header = KSMp3_DecodeHeader(h);
    // Header of 4 bytes plus 2 for the CRC. Requiring more than this also keeps the later length -
    // 4 from wrapping below zero.
    const uint64_t minimum = header.crc ? 6 : 4;
    if (header.length <= minimum) {
      // Free format, a bad bitrate index or a reserved layer: no frame we can size.
      skipped += 4;
      continue;
    }
    if (skipped) fprintf(stderr, "warning: KSMp3_ReadFrame: skippedBytes = %lu\n", skipped);
    KSDynString* data = KSDynString_New(err);
    if (!data) return nullptr;
    KSDynString_PrepareForSize(data, header.length, err);
    KSDynString_AppendData(data, h, 4, err);
    uint64_t rest = header.length - 4;
    unsigned char buffer[4096];
    while (rest > 0) {
      size_t n = rest < sizeof buffer ? static_cast<size_t>(rest) : sizeof buffer;
      size_t got = KvUtils_fread_bytesize(buffer, n, stream, err);
      KSDynString_AppendData(data, buffer, got, err);
      if (got != n) {
        KSDynString_Delete(data);
        return nullptr;
      }
      rest -= n;
    }
    auto* frame = new KSMp3_Frame{header.sampleRate, header.samplesPerFrame, header.channels, data};
    return frame;
  }
}

void KSMp3_FreeFrame(KSMp3_Frame* frame, KvError* err) {
  if (!frame) return;
  KSDynString_Delete(frame->data);
  delete frame;
}

KSMp3_NonBlockingReader::KSMp3_NonBlockingReader(int fd) : fFd(fd) {
  // Adds the flag to those already set; a plain F_SETFL with O_NONBLOCK alone would clear the
  // others.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

KSMp3_NonBlockingReader::~KSMp3_NonBlockingReader() {
  if (fFd >= 0) close(fFd);
}

void KSMp3_NonBlockingReader::Fill() {
  char chunk[16384];
  for (;;) {
    ssize_t n = read(fFd, chunk, sizeof chunk);
    if (n > 0) {
      fBuffer.append(chunk, static_cast<size_t>(n));
      fSawData = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes count as the end only after data has come, but a real read error ends the stream
    // at any time.
    if ((n == 0 && fSawData) || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) fEnded = true;
    return;
  }
}

// Returns true at once after the end. A hang-up or error also makes poll return a positive count,
// so true does not promise bytes. An interrupted poll starts again with the full timeout.
bool KSMp3_NonBlockingReader::WaitForData(int timeoutMs) {
  if (fEnded) return true;
  pollfd p = {fFd, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

KSMp3_Frame* KSMp3_NonBlockingReader::Next(KvError* err) {
  size_t at = 0;
  KSMp3_Frame* frame = nullptr;
  while (at + 4 <= fBuffer.size()) {
    const auto* h = reinterpret_cast<const unsigned char*>(fBuffer.data() + at);
    if (h[0] != 0xff) {
      at++;
      fSkipped++;
      continue;
    }
    if (h[1] < 0xe0) {
      at += 2;
      fSkipped += 2;
      continue;
    }
    CheckReservedFields(h);
    KSMp3_Header header = KSMp3_DecodeHeader(h);
    if (header.length <= (header.crc ? 6u : 4u)) {
      at += 4;
      fSkipped += 4;
      continue;
    }
    // `at` stays on the header, so the partial frame remains at the front of the buffer: with 300
    // bytes of a 417-byte frame present, the next call decodes the same header again.
    if (at + header.length > fBuffer.size()) break;  // not whole yet
    if (fSkipped) fprintf(stderr, "warning: KSMp3_ReadFrame: skippedBytes = %lu\n", fSkipped);
    fSkipped = 0;
    KSDynString* data = KSDynString_New(err);
    if (data) KSDynString_AppendData(data, h, header.length, err);
    frame = new KSMp3_Frame{header.sampleRate, header.samplesPerFrame, header.channels, data};
    at += header.length;
    break;
  }
  // Drops garbage and the frame handed out, even when no frame was found, so skipped bytes are not
  // scanned twice. It must come after the append above, because h points into fBuffer.
  fBuffer.erase(0, at);
  return frame;
}

}  // namespace kestrel
