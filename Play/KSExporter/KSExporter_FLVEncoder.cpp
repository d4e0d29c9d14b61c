#include "Play/KSExporter/KSExporter_FLVEncoder.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Play/KSExporter/KSExporter_Capture.h"
#include "Play/KSExporter/KSExporter_Pipes.h"
#include "Play/KSExporter/KSExporter_Progress.h"
#include "Play/KSExporter/KSExporter_Sound.h"
#include "Play/KSExporter/KSExporter_TilePacker.h"
#include "Play/KSExporter/KSExporter_XImageGrab.h"
#include "Play/KSExporter/KSMp3.h"
#include "base/KvFile.h"

namespace kestrel {

KSExporter_FLVEncoder_Data_struct KSExporter_FLVEncoder_Data;
bool cfg_FLVEncoder_PackBesideReplay = true;

namespace {

constexpr int kEncodedSoundOpenTimeoutSecs = 60;

struct Bytes {
  std::vector<unsigned char> b;
  void U8(unsigned v) { b.push_back(static_cast<unsigned char>(v)); }
  void U16(unsigned v) {
    U8(v >> 8);
    U8(v);
  }
  void U24(uint32_t v) {
    U8(v >> 16);
    U8(v >> 8);
    U8(v);
  }
  void U32(uint32_t v) {
    U16(v >> 16);
    U16(v & 0xffff);
  }
  void Double(double d) {
    uint64_t u;
    memcpy(&u, &d, 8);
    U32(static_cast<uint32_t>(u >> 32));
    U32(static_cast<uint32_t>(u));
  }
  void Str(const char* s) { b.insert(b.end(), s, s + strlen(s)); }
  void AmfName(const char* s) {
    U16(static_cast<unsigned>(strlen(s)));
    Str(s);
  }
};

void Write(const Bytes& bytes, KvError* err) {
  KvUtils_WriteStream* s = KSExporter_FLVEncoder_Data.flv;
  if (!bytes.b.empty()) KvUtils_fwrite(bytes.b.data(), 1, bytes.b.size(), s, err);
}

// A write that failed (a full disk, a file-size limit) ends the export at once: the
// file is never closed, so it keeps its in-progress name and no cut file can pass for
// a complete one under the output name.
void StopIfWriteFailed() {
  KvUtils_WriteStream* s = KSExporter_FLVEncoder_Data.flv;
  if (!s || !KvUtils_WriteStreamHasError(s)) return;
  const int cause = errno;
  fprintf(stderr, "\nksexporter: could not write the output file \"%s\": %s. Abort.\n",
          cfg_outputfileName, strerror(cause));
  exit(1);
}

// Every tag ends with a flush, so a failed write is seen with the tag it cut.
void Flush(KvError* err) {
  KvUtils_FlushWriteStream(KSExporter_FLVEncoder_Data.flv, err);
  StopIfWriteFailed();
}

// Tag header: type, data size, 24-bit timestamp with its upper 8 bits in the extension
// byte (so times past 4 h 39 min stay right), stream id 0.
void WriteTagHeader(unsigned type, uint32_t dataSize, uint64_t timestampMs, KvError* err) {
  Bytes h;
  h.U8(type);
  h.U24(dataSize);
  h.U24(static_cast<uint32_t>(timestampMs & 0xffffff));
  h.U8(static_cast<unsigned>((timestampMs >> 24) & 0xff));
  h.U24(0);
  Write(h, err);
}

void WritePreviousTagSize(uint32_t size, KvError* err) {
  Bytes b;
  b.U32(size);
  Write(b, err);
  Flush(err);
}

// FLV header and the onMetaData tag: an ECMA array of duration, width and height with
// its end marker.
void WriteHeaderAndMetadata(int width, int height, KvError* err) {
  auto& d = KSExporter_FLVEncoder_Data;
  const bool withSound = haveSound && cfg_useExternalSoundEncoder;
  Bytes h;
  h.Str("FLV");
  h.U8(1);
  h.U8(withSound ? 5 : 1);
  h.U32(9);
  h.U32(0);
  Write(h, err);
  Flush(err);

  const double duration = (d.endTime - d.startTime).AsSecsDouble() / cfg_speedFactor;
  Bytes m;
  m.U8(2);
  m.AmfName("onMetaData");
  m.U8(8);
  m.U32(3);
  m.AmfName("duration");
  m.U8(0);
  m.Double(duration);
  m.AmfName("width");
  m.U8(0);
  m.Double(width);
  m.AmfName("height");
  m.U8(0);
  m.Double(height);
  m.U24(9);
  WriteTagHeader(18, static_cast<uint32_t>(m.b.size()), 0, err);
  Write(m, err);
  Flush(err);
  WritePreviousTagSize(static_cast<uint32_t>(m.b.size() + 11), err);
  d.headerWritten = true;
}

// Opens the encoded-sound pipe without waiting for the sound encoder: the sound may
// start only after this frame, and the encoder's output comes when it comes.
KSMp3_NonBlockingReader* OpenEncodedSound() {
  int fd = open(encodedSoundPipeName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  return fd < 0 ? nullptr : new KSMp3_NonBlockingReader(fd);
}

// One audio tag; its time follows from where the sound stood before it against the
// frame's sound sample.
void WriteMp3Frame(KSMp3_Frame* frame, unsigned long long sampleNumber,
                   unsigned long long frameUsecs, KvError* err) {
  auto& d = KSExporter_FLVEncoder_Data;
  const uint64_t R =
      soundInfo ? static_cast<uint64_t>(std::max(soundInfo[0].fDataFormat.fSamplingRate, 0)) : 0;
  const uint64_t before = d.audioPosition;
  d.mp3Samples += frame->samplesPerFrame;
  if (cfg_haveSoundTimeFactor)
    d.audioPosition = static_cast<uint64_t>(static_cast<double>(R) * d.mp3Samples /
                                            cfg_soundTimeFactor / frame->sampleRate);
  else
    d.audioPosition = R * d.mp3Samples / frame->sampleRate;
  int64_t usecs = static_cast<int64_t>(frameUsecs) +
                  (static_cast<int64_t>(before) - static_cast<int64_t>(sampleNumber)) * 1000000 /
                      static_cast<int64_t>(R ? R : 1);
  uint64_t ms = usecs > 0 ? static_cast<uint64_t>(usecs / 1000) : 0;
  char* bytes = nullptr;
  uint64_t size = 0;
  KSDynString_GetData(frame->data, &bytes, &size);
  WriteTagHeader(8, static_cast<uint32_t>(size + 1), ms, err);
  Bytes sb;
  sb.U8(KSExporter_FLVSoundByte(frame->sampleRate, frame->channels));
  Write(sb, err);
  KvUtils_fwrite(bytes, 1, size, d.flv, err);
  Flush(err);
  WritePreviousTagSize(static_cast<uint32_t>(size + 12), err);
}

}  // namespace

bool KSExporter_ScreenVideoCanCarry(int cols, int rows, int tileWidth, int tileHeight,
                                    const char** reason) {
  auto tileOk = [](int t) { return t >= 16 && t <= 256 && t % 16 == 0; };
  if (!tileOk(tileWidth) || !tileOk(tileHeight)) {
    *reason = "tile sides must be 16, 32, ..., 256";
    return false;
  }
  if (cols > 4095 || rows > 4095 || cols <= 0 || rows <= 0) {
    *reason = "picture sides must be 1 to 4095 pixels";
    return false;
  }
  return true;
}

unsigned char KSExporter_FLVSoundByte(uint64_t sampleRate, int channels) {
  unsigned rate = sampleRate < 6000 ? 0 : sampleRate <= 11499 ? 1 : sampleRate <= 22999 ? 2 : 3;
  return static_cast<unsigned char>((2 << 4) | (rate << 2) | 2 | (channels != 1 ? 1 : 0));
}

bool KSExporter_FLVEncoder_Init(Time start, Time end, KvError* err) {
  KvError_Release(err);
  if (getpid() != debug_mainPid) {
    fprintf(stderr, "KSExporter_FLVEncoder_Init: current pid (%d) != mainPid (%d)\n",
            static_cast<int>(getpid()), static_cast<int>(debug_mainPid));
    fflush(stderr);
    return false;
  }
  const char* reason = nullptr;
  if (!KSExporter_ScreenVideoCanCarry(1, 1, KSExporter_Encoder_ChangeTiles_GetTileWidth(),
                                      KSExporter_Encoder_ChangeTiles_GetTileHeight(), &reason)) {
    fprintf(stderr, "ksexporter: the FLV encoder cannot use tiles of %dx%d: %s. Abort.\n",
            KSExporter_Encoder_ChangeTiles_GetTileWidth(),
            KSExporter_Encoder_ChangeTiles_GetTileHeight(), reason);
    return false;
  }
  auto& d = KSExporter_FLVEncoder_Data;
  d = KSExporter_FLVEncoder_Data_struct();
  d.startTime = start;
  d.endTime = end;
  d.flv = KvUtils_OpenWriteStream(cfg_outputfileName, 0, 0, err);
  if (!d.flv) return false;
  KvError priv = nullptr;
  char* inProgress = KvUtils_GetOpenedFilenameOfWriteStream(d.flv, 0, &priv);
  KvError_Release(&priv);
  KSExporter_SetOutputToRemove(inProgress);
  free(inProgress);
  d.packer = new KSExporter_TilePacker(cfg_FLVEncoder_PackBesideReplay &&
                                      !KSExporter_PlainXGetImageCapture());
  return !KvError_IsSet(err);
}

void KSExporter_FLVEncoder_WriteAudio(unsigned long long sampleNumber,
                                      unsigned long long frameUsecs, KvError* err) {
  auto& d = KSExporter_FLVEncoder_Data;
  d.lastSoundSampleNumber = sampleNumber;
  d.lastFrameUsecs = frameUsecs;
  if (d.audioPosition > sampleNumber || !d.mp3) return;
  // Only what the encoder has delivered: the rest follows with later frames.
  d.mp3->Fill();
  while (KSMp3_Frame* frame = d.mp3->Next(err)) {
    WriteMp3Frame(frame, sampleNumber, frameUsecs, err);
    KSMp3_FreeFrame(frame, err);
    if (d.audioPosition > sampleNumber) return;
  }
}

KSDynString* KSExporter_MakeScreenVideoPacket(const KSExporter_PpmImage* current,
                                              const KSExporter_PpmImage* previous,
                                              const KSExporter_Tiles* tiles, int keyFrame,
                                              int* tilesWritten, KvError* err) {
  KSDynString* out = KSDynString_New(err);
  if (!out) return nullptr;
  KSExporter_PackedFrame frame;
  KSExporter_TilePacker_Gather(current, tiles, keyFrame != 0, &frame);
  KSExporter_TilePacker_PackNow(&frame);
  *tilesWritten = frame.tilesWritten;
  KSDynString_AppendData(out, frame.packet.data(), frame.packet.size(), err);
  return out;
}

namespace {

// Everything of one frame but the making of its packet, in frame order: the header
// with the first frame, the sound up to the frame, the progress line, the picture.
void WriteFrame(const KSExporter_PackedFrame& frame, KvError* err) {
  auto& d = KSExporter_FLVEncoder_Data;
  const unsigned long long n = frame.frameNumber;
  const double F = cfg_captureFramesPerSecond;
  const uint64_t frameUsecs = static_cast<uint64_t>(static_cast<double>(n) * 1000000.0 / F);
  const uint64_t playMs = static_cast<uint64_t>(static_cast<double>(n) * 1000.0 / F);
  if (!d.headerWritten) {
    const char* reason = nullptr;
    if (!KSExporter_ScreenVideoCanCarry(frame.cols, frame.rows,
                                        KSExporter_Encoder_ChangeTiles_GetTileWidth(),
                                        KSExporter_Encoder_ChangeTiles_GetTileHeight(), &reason)) {
      fprintf(stderr, "ksexporter: the FLV encoder cannot carry a %dx%d picture: %s. Abort.\n",
              frame.cols, frame.rows, reason);
      exit(1);
    }
    WriteHeaderAndMetadata(frame.cols, frame.rows, err);
  }
  if (haveSound && cfg_useExternalSoundEncoder && !d.mp3) {
    d.mp3 = OpenEncodedSound();
    if (!d.mp3) {
      // Without its sound the video would be written without its audio: stop instead.
      fprintf(stderr, "ksexporter: could not open the encoded sound pipe \"%s\". Abort.\n",
              encodedSoundPipeName.c_str());
      exit(1);
    }
  }
  KSExporter_FLVEncoder_WriteAudio(frame.soundSampleNumber, frameUsecs, err);
  KSExporter_PrintProgress(n);
  if (!frame.withPicture) return;
  WriteTagHeader(9, static_cast<uint32_t>(frame.packet.size() + 1), playMs, err);
  Bytes vb;
  vb.U8(frame.keyFrame ? 0x13 : 0x23);
  Write(vb, err);
  KvUtils_fwrite(frame.packet.data(), 1, frame.packet.size(), d.flv, err);
  Flush(err);
  WritePreviousTagSize(static_cast<uint32_t>(frame.packet.size() + 12), err);
}

// Frames written and kept for the next ones: a key frame's samples are megabytes, and
// fresh buffers would cost a page fault for each of their pages. Main thread only.
std::vector<std::unique_ptr<KSExporter_PackedFrame>> gSpareFrames;

void WriteFrames(std::vector<std::unique_ptr<KSExporter_PackedFrame>>* frames, KvError* err) {
  for (auto& frame : *frames) {
    WriteFrame(*frame, err);
    if (gSpareFrames.size() <= KSExporter_TilePacker::kMaxInFlight)
      gSpareFrames.push_back(std::move(frame));
  }
  frames->clear();
}

std::unique_ptr<KSExporter_PackedFrame> NewFrame() {
  if (gSpareFrames.empty()) return std::make_unique<KSExporter_PackedFrame>();
  std::unique_ptr<KSExporter_PackedFrame> frame = std::move(gSpareFrames.back());
  gSpareFrames.pop_back();
  frame->withPicture = frame->keyFrame = false;
  frame->tilesWritten = 0;
  frame->packet.clear();
  return frame;
}

}  // namespace

void KSExporter_FLVEncoder_Frame(unsigned long long n, unsigned long long soundSampleNumber,
                                 Time recTime, KSExporter_PpmImage* current,
                                 KSExporter_PpmImage* previous, KSExporter_Tiles* tiles,
                                 KvError* err) {
  auto& d = KSExporter_FLVEncoder_Data;
  if (!d.flv) return;
  std::unique_ptr<KSExporter_PackedFrame> frame = NewFrame();
  frame->frameNumber = n;
  frame->soundSampleNumber = soundSampleNumber;
  frame->cols = current->cols;
  frame->rows = current->rows;
  bool keyFrame = false;
  const bool sizeChanged =
      !previous || previous->cols != current->cols || previous->rows != current->rows;
  if (d.firstFrame || sizeChanged) {
    keyFrame = true;
    frame->withPicture = true;
  } else if (tiles->anyChanged) {
    keyFrame = tiles->tileCount > 0 && static_cast<double>(d.tilesSinceKeyFrame) /
                                               tiles->tileCount >= cfg_motionKeyRatio;
    frame->withPicture = true;
  }
  if (frame->withPicture) {
    d.firstFrame = 0;
    KSExporter_TilePacker_Gather(current, tiles, keyFrame, frame.get());
    if (keyFrame)
      d.tilesSinceKeyFrame = 0;
    else
      d.tilesSinceKeyFrame += frame->tilesWritten;
  }
  std::vector<std::unique_ptr<KSExporter_PackedFrame>> done;
  d.packer->Hand(std::move(frame), &done);
  WriteFrames(&done, err);
}

void KSExporter_FLVEncoder_Finish(KvError* err) {
  auto& d = KSExporter_FLVEncoder_Data;
  if (d.packer) {
    std::vector<std::unique_ptr<KSExporter_PackedFrame>> done;
    d.packer->Drain(&done);
    WriteFrames(&done, err);
    delete d.packer;
    d.packer = nullptr;
  }
  if (d.flv && d.mp3) {
    // The sound the encoder delivers after the last frame, until it ends (its input
    // has been closed by now).
    for (;;) {
      d.mp3->Fill();
      while (KSMp3_Frame* frame = d.mp3->Next(err)) {
        WriteMp3Frame(frame, d.lastSoundSampleNumber, d.lastFrameUsecs, err);
        KSMp3_FreeFrame(frame, err);
      }
      if (d.mp3->Ended()) break;
      if (!d.mp3->WaitForData(kEncodedSoundOpenTimeoutSecs * 1000)) {
        if (!d.mp3->SawData()) {
          // A sound encoder that died or never opened its pipe: the file would lack
          // its whole sound.
          fprintf(stderr, "ksexporter: the sound encoder delivered no sound within %d s. "
                          "Abort.\n", kEncodedSoundOpenTimeoutSecs);
          exit(1);
        }
        fprintf(stderr, "ksexporter: the sound encoder delivered nothing for %d s; its rest is "
                        "left out.\n", kEncodedSoundOpenTimeoutSecs);
        break;
      }
    }
  }
  if (d.flv && d.firstFrame) {
    // Header and metadata alone are no video: the file keeps its in-progress name and
    // the caller fails the export.
    fprintf(stderr, "\nksexporter: no picture reached the output file \"%s\".\n",
            cfg_outputfileName);
    KvError_SetFromErrno(KvErrorGroup_CloseForWriting, ENODATA, cfg_outputfileName, nullptr, -1,
                         err);
    KvError priv = nullptr;
    KvUtils_CloseWriteStream_WithoutFlush(d.flv, KVUTILS_EXACT_NAME, &priv);
    KvError_Release(&priv);
    d.flv = nullptr;
  }
  if (d.flv) {
    Flush(err);
    KvUtils_CloseWriteStream(d.flv, 0, err);
    d.flv = nullptr;
  }
  delete d.mp3;
  d.mp3 = nullptr;
}

}  // namespace kestrel
