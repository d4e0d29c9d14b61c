/*
 * Plays the sound in the child process: it reads blocks from the current raw data source, changes
 * their volume if asked, and hands them to a sound device or to an export callback. Play prepares
 * the output, runs the block loop and leaves through Finish, or through ReadError or WriteError on
 * failure. With a device, each write is followed by a look at how many bytes have really been
 * played, which the sample-time table turns into a recording time for the parent. Settings,
 * counters, device and report pipe live in the shared internal state, and a global flag ends the
 * loop.
 */
#include "Play/KSSoundPlay/KSSoundPlay_Player.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Play/KSSoundPlay/KSSoundPlay_PipeIO.h"
#include "base/KvTime.h"

// Of a type that a signal handler may write. Play clears it just before its loop and sets it
// itself at the end of the data or at the byte limit, so every normal ending takes the same way
// out.
volatile sig_atomic_t kestrel::KSSoundPlay_PlayEndRequested = 0;

namespace kestrel {

using namespace soundplay_pipe;

namespace {

// Size of the block buffer and of the zero block used for export. It is also the largest sample
// frame Play accepts.
constexpr uint64_t kBufferBytes = 4096;

// The debug copies of every block before and after the volume change.
struct VolumeStreams {
  FILE* before = nullptr;
  FILE* after = nullptr;
  // Without the environment variable, or when a file can't be opened, the pointers stay null and
  // PutBlock skips the write, so playback does not depend on these copies. The "e" in the mode
  // keeps the files from being inherited across an exec.
  void Open() {
    const char* prefix = getenv("KREL_PLAY_VOLUME_STREAM");
    if (!prefix || !*prefix) return;
    before = fopen((std::string(prefix) + "_beforeAdjustVolume.raw").c_str(), "we");
    after = fopen((std::string(prefix) + "_afterAdjustVolume.raw").c_str(), "we");
  }
  void Close() {
    if (before) fclose(before);
    if (after) fclose(after);
    before = after = nullptr;
  }
};

void PutBlock(FILE* f, const unsigned char* block, uint64_t length) {
  if (f && length) fwrite(block, 1, length, f);
}

}  // namespace

// Scales the samples in place, one container at a time, as integers of 1 to 8 bytes; any other
// width leaves the block as it is. Bytes after the last whole sample are not touched.
void KSSoundPlay_AdjustVolume(unsigned char* block, uint64_t length,
                              const KSSoundPlay_RawDataFormat& format, double volume) {
  const uint64_t width = format.BytesPerSample();
  if (width == 0 || width > 8) return;
  const bool bigEndian = format.fEndian != KvL3SoundDataEndian_Little;
  const bool isSigned = format.fSignedness != KvL3SoundDataUnsigned;
  const int containerBits = static_cast<int>(width * 8);
  // Clipping follows the significant bits: a 24-bit sample in a 32-bit container may
  // not grow into the container's top byte.
  const int bits = std::clamp(format.fBitsPerSample, 1, containerBits);
  // The signed range of the significant bits: 16 bits give 32767 and -32768.
  const double top = static_cast<double>((uint64_t{1} << (bits - 1)) - 1);
  const double bottom = -static_cast<double>(uint64_t{1} << (bits - 1));
  // The centre that unsigned samples are scaled around, taken from the container width: 127 for
  // one byte.
  const double middle = static_cast<double>((uint64_t{1} << (containerBits - 1)) - 1);
  KSLOG_ENTRY(KSSoundPlay_VolumeLogSection, "AdjustVolume",
              "AdjustVolume for one block: volume=%g bytesPerSample=%llu endian=%d signed=%d length=%llu\n",
              volume, static_cast<unsigned long long>(width), bigEndian ? 1 : 0, isSigned ? 1 : 0,
              static_cast<unsigned long long>(length));
  for (uint64_t o = 0; o + width <= length; o += width) {
    uint64_t raw = 0;
    for (uint64_t b = 0; b < width; ++b) {
      // Collects the most significant byte first in either byte order. The little-endian bytes 34
      // 12 (hex) are taken from the back and give 0x1234.
      uint64_t byte = block[o + (bigEndian ? b : width - 1 - b)];
      raw = (raw << 8) | byte;
    }
    int64_t result;
    if (isSigned) {
      int64_t v = static_cast<int64_t>(raw);
      // Sign extension by subtraction: 0xFFFE in two bytes is 65534 - 65536 = -2. An 8-byte sample
      // already has its sign from the cast, and a shift by 64 would be undefined.
      if (containerBits < 64 && (raw >> (containerBits - 1)) & 1) v -= int64_t{1} << containerBits;
      double scaled = static_cast<double>(v) * volume;
      // The cast cuts toward zero, so half is added away from zero first: 1.5 becomes 2 and -1.5
      // becomes -2. Clipping happens while the value is still a double, because casting one
      // outside the int64_t range is undefined. In 16 bits, 30000 at volume 2 is held at 32767.5
      // and then stored as 32767.
      if (scaled >= 0) {
        scaled = std::min(scaled + 0.5, top + 0.5);
        result = static_cast<int64_t>(scaled > top ? top : scaled);
      } else {
        scaled = std::max(scaled - 0.5, bottom - 0.5);
        result = static_cast<int64_t>(scaled < bottom ? bottom : scaled);
      }
    } else {
      // With one byte and volume 2, a raw 130 lies 3 above the centre and becomes 127 + 6 = 133.
      double scaled = (static_cast<double>(raw) - middle) * volume + middle;
      // Not clipped: the low bytes of the result are stored, as the format has always
      // done for unsigned data.
      result = static_cast<int64_t>(scaled);
    }
    uint64_t out = static_cast<uint64_t>(result);
    for (uint64_t b = 0; b < width; ++b) {
      // The loop runs from the lowest byte up, so big-endian samples are filled from their last
      // byte.
      block[o + (bigEndian ? width - 1 - b : b)] = static_cast<unsigned char>(out >> (8 * b));
    }
  }
}

// Returns 0 on success, 2 without a device, and 3 when the device can't tell its position, the
// frame size is 0 or the time table is empty. The four outputs are written only on success, so
// callers must not use them otherwise.
int KSSoundPlay_GetRecordingTimeInChild(Time* recTime, unsigned long long* sampleNum,
                                        Ptr<TimeInterval>* precedingTimewarp,
                                        Ptr<TimeInterval>* followingTimewarp, KvError* err) {
  KSSoundPlay_InternalState* s = KSSoundPlay_GetInternalState();
  if (!s->fSoundDevice) return 2;
  unsigned long long played = 0;
  if (!s->fSoundDevice->GetPlayedBytesSinceOpen(&played, err)) return 3;
  // Stored before the remaining checks, since the first-report rule in
  // GetRecordingTimeAndSendToParent looks at this count.
  s->fPlayedBytes = played;
  const uint64_t frameBytes = s->fDataFormat.BytesPerSampleFrame();
  const KSSoundPlay_SampleTimeConversionData& table = s->fSampleTimeConversion;
  if (frameBytes == 0 || table.fCount == 0) return 3;
  // The device counts from its opening, so the start sample is added: 176400 bytes of 4-byte
  // frames with start sample 1000 give sample 45100.
  const uint64_t sample = played / frameBytes + s->fStartSampleNum;

  uint64_t chosen = 0;
  // A binary search that needs the items in ascending order of sample number. A table with a
  // single item uses that item for every sample.
  if (table.fCount > 1) {
    uint64_t lo = 0, hi = table.fCount - 1;
    bool found = false;
    while (lo < hi && !found) {
      uint64_t mid = (lo + hi) / 2;
      uint64_t at = table.fConversionItems[mid].fSampleNum;
      if (sample < at) {
        hi = mid;
      } else if (sample == at) {
        chosen = mid;
        found = true;
      } else if (hi - lo == 1) {
        // With hi one above lo, mid equals lo, and setting lo to mid would repeat the same step
        // for ever.
        chosen = lo;
        found = true;
      } else {
        lo = mid;
      }
    }
    // Reached when hi has come down to lo, which happens for a sample before the first item. With
    // items at 100, 200 and 300, sample 50 moves hi to 1 and then to 0, and item 0 is taken.
    if (!found) chosen = lo;
  }
  const KSSoundPlay_SampleTimeConversionItem& item = table.fConversionItems[chosen];
  // Before the item the unsigned difference wraps, as the table's own lookup does not;
  // count backwards instead so that a sample before the table stays near it.
  double offset = sample >= item.fSampleNum ? static_cast<double>(sample - item.fSampleNum)
                                            : -static_cast<double>(item.fSampleNum - sample);
  // An item without a rate of its own falls back on the nominal sampling rate. At 44100 per
  // second, 22050 samples after the item add 0.5 s to its recording time.
  double rate = item.fSamplesPerSecond > 0 ? item.fSamplesPerSecond : s->fDataFormat.fSamplingRate;
  *recTime = KSSoundPlay_AddSeconds(item.fRecTime, offset / rate);
  *sampleNum = sample;
  *precedingTimewarp = item.fPrecedingTimewarp;
  *followingTimewarp = item.fFollowingTimewarp;
  return 0;
}

KSSoundPlay_Player::KSSoundPlay_Player() : fInternalState(KSSoundPlay_GetInternalState()) {}

// Sends one report: the type word, then the body as a single item, or the type alone when body is
// null. Without a report pipe it does nothing, so playback works with no parent listening.
void KSSoundPlay_Player::SendFrame(uint32_t type, const void* body, size_t size, KvError* err) {
  KSNonBlockingPipe pipe = fInternalState->fReportPipe;
  if (!pipe) return;
  KSNonBlockingPipe_StartFrame(pipe, err);
  PutU32(pipe, type, err);
  if (body) KSNonBlockingPipe_Enqueue(pipe, body, size, err);
  KSNonBlockingPipe_EndFrame(pipe, err);
  KSNonBlockingPipe_TryFlush(pipe, err);
}

// Sends up to two reports per call: the pause just passed, if it is new, and then the current
// position, if it has moved far enough. It is called after every device write and during the final
// wait, so the thinning out has to happen here.
void KSSoundPlay_Player::GetRecordingTimeAndSendToParent(KvError* err) {
  KSSoundPlay_InternalState* s = fInternalState;
  Time recTime;
  unsigned long long sample = 0;
  Ptr<TimeInterval> preceding, following;
  int status = KSSoundPlay_GetRecordingTimeInChild(&recTime, &sample, &preceding, &following, err);
  bool pauseSent = false;
  // Compared by pointer, not by times, so the pause belonging to the current table item is
  // reported once and not on every call. After a failed lookup the pointer is null and nothing is
  // sent.
  if (preceding && preceding.Get() != fLastSentTimewarp.Get()) {
    int64_t body[4] = {preceding->fStart.fSec, preceding->fStart.fUSec, preceding->fEnd.fSec,
                       preceding->fEnd.fUSec};
    SendFrame(kKSSoundPlay_Report_Pause, body, sizeof body, err);
    fLastSentTimewarp = preceding;
    pauseSent = true;
  }
  if (status == 2) {
    KSSOUNDPLAY_LOG("RecordingTimeStatus: no Recording\n");
    return;
  }
  if (status != 0) {
    KSSOUNDPLAY_LOG("RecordingTimeStatus: Error\n");
    return;
  }
  // Read directly: the cached clock would keep a thread waking every 5 ms in the
  // player for the whole playback, for a reading taken a few times a second.
  const struct timeval tv = KvTimeNowWithPrecision(eTimePrecision_Exact);
  Time now(tv.tv_sec, tv.tv_usec);
  // The first report waits until the device has really begun to play: a report of the
  // start sample made while the device still fills its buffer (or the server has not
  // yet started the stream) would let the parent run ahead of the sound and then jump
  // back by the whole start-up time.
  bool send = (fIsFirstReport && s->fPlayedBytes > 0) || pauseSent || following;
  // Otherwise the sample must have moved by more than fBlockSize and by more than 90% of what the
  // clock predicts. From sample 10000, half a second at 44100 per second gives 10000 + 19845, so
  // the report waits until the position is above 29845. If the clock was set back and the minimum
  // turns negative, 0 is used.
  if (!send) {
    double elapsed = KSSoundPlay_SecondsBetween(fPrevReportLocalTime, now);
    double minimum = static_cast<double>(fPrevSampleNum) + elapsed * s->fPlaybackSamplesPerSecond * 0.9;
    send = sample > fPrevSampleNum + fBlockSize &&
           static_cast<double>(sample) > (minimum > 0 ? std::floor(minimum) : 0.0);
  }
  if (!send) {
    KSSOUNDPLAY_LOG("playbackprocess: t7: don't send rectime: sample=%llu prev=%llu\n", sample,
                    static_cast<unsigned long long>(fPrevSampleNum));
    return;
  }
  // These values change only when a report is due, so the next call measures its progress from the
  // last report and not from the last check.
  fPrevSampleNum = sample;
  fIsFirstReport = 0;
  fPrevReportLocalTime = now;
  KSSOUNDPLAY_LOG("playbackprocess: t6: send rectime: sample=%llu rec=%lld.%06lld\n", sample,
                  static_cast<long long>(recTime.fSec), static_cast<long long>(recTime.fUSec));
  KSNonBlockingPipe pipe = s->fReportPipe;
  if (!pipe) return;
  KSNonBlockingPipe_StartFrame(pipe, err);
  // Recording time, local time and sample number go in the order of the RecTimeData helpers in the
  // state message, but without their validity word.
  PutU32(pipe, kKSSoundPlay_Report_RecTime, err);
  PutTime(pipe, recTime, err);
  PutTime(pipe, now, err);
  PutU64(pipe, sample, err);
  KSNonBlockingPipe_EndFrame(pipe, err);
  KSNonBlockingPipe_TryFlush(pipe, err);
}

// Closes a device left from before, opens a new one and settles the real sample rate. Returns 0 or
// the device error status; the rate is stored and reported to the parent only on success.
int KSSoundPlay_Player::OpenDevice(KvError* err) {
  KSSoundPlay_InternalState* s = fInternalState;
  if (s->fSoundDevice) s->fSoundDevice->Close(err);
  if (!s->fSoundApiWrapperFactory) {
    s->fSoundDevice = nullptr;
    KSSOUNDPLAY_LOG("illegal soundapi = %d\n", static_cast<int>(s->fSoundApi));
    return kKSSoundPlay_Play_DeviceOrDataError;
  }
  s->fSoundDevice = s->fSoundApiWrapperFactory->CreateApiWrapper();
  const KSSoundPlay_DataFormat& f = s->fDataFormat;
  // Speed is changed by asking for another device rate while the data stays as it is: 8000 Hz at
  // factor 1.5 asks for 12000. Adding 0.5 rounds to the nearest whole rate.
  const int wanted = static_cast<int>(f.fSamplingRate * s->fSpeedFactor + 0.5);
  Ptr<KSSoundPlay_ApiWrapper_DeviceConfig> config(new KSSoundPlay_ApiWrapper_DeviceConfig);
  config->fBitsPerSample = f.fBitsPerSample;
  config->fBitsPerSampleWithPadding = f.fBitsPerSampleWithPadding;
  config->fSignedness = f.fSignedness;
  config->fEndian = f.fEndian;
  config->fScale = f.fScale;
  config->fChannels = f.fChannels;
  config->fSampleRate = wanted;
  if (!s->fSoundDevice->Open(s->fSoundDeviceName ? s->fSoundDeviceName : "", config, err)) {
    KSSOUNDPLAY_LOG("failed to open sound device\n");
    return kKSSoundPlay_Play_DeviceOrDataError;
  }
  // Open may have put another rate into the config, so it is read back from there.
  const int actual = config->fSampleRate;
  if (actual != wanted) {
    // A rate near the wanted one plays (the times follow the device's rate): a detail
    // for the log. One too far off ends the playback, and the user is told why.
    double ratio = actual > 0 ? static_cast<double>(wanted) / actual : 0;
    // Wanted 44100 on a device running at 48000 gives 0.919 and plays; at 22050 the ratio is 2 and
    // playback ends. An actual rate of 0 or less gives ratio 0 and is refused too.
    if (ratio >= 0.9 && ratio <= 1.1) {
      KSSOUNDPLAY_LOG("using sample rate %d instead of %d.\n", actual, wanted);
    } else {
      fprintf(stderr, "using sample rate %d instead of %d.\n", actual, wanted);
      fflush(stderr);
      KSSOUNDPLAY_LOG("samle-rate deviation is too large -> abort playback\n");
      KSSOUNDPLAY_LOG("wantedSampleRate = %d, actualSampleRate = %d\n", wanted, actual);
      return kKSSoundPlay_Play_DeviceOrDataError;
    }
  }
  double rate = actual;
  SendFrame(kKSSoundPlay_Report_DeviceRate, &rate, sizeof rate, err);
  // The rule that thins out position reports uses this rate, so it has to be the device's own and
  // not the wanted one.
  s->fPlaybackSamplesPerSecond = rate;
  return 0;
}

// Tells the receiver the sound format before any data, then sends the leading samples as zero
// bytes. Either callback may be missing, and its step is then skipped.
void KSSoundPlay_Player::AnnounceExport(KvError* err) {
  KSSoundPlay_InternalState* s = fInternalState;
  const KSSoundPlay_DataFormat& f = s->fDataFormat;
  if (s->fSoundFormatCallback) {
    std::string method = KSSoundPlay_CompressionMethodToString(f.fCompressionMethod);
    s->fSoundFormatCallback(f.fSamplingRate, f.fChannels, f.fBitsPerSample, f.fSignedness, f.fEndian,
                            f.fScale, method.c_str(), s->fExportUserData, err);
  }
  static const unsigned char kZeros[kBufferBytes] = {};
  // Counted in bytes of whole sample frames: 1000 leading samples of 4 bytes are 4000 bytes, sent
  // in one piece.
  uint64_t left = s->fExportLeadingSamples * f.BytesPerSampleFrame();
  while (left > 0 && s->fSoundDataCallback) {
    int piece = static_cast<int>(std::min<uint64_t>(left, kBufferBytes));
    // The cast only satisfies the callback's signature. The zero block is constant and reused for
    // every piece, so the callback must not write to it.
    int taken = s->fSoundDataCallback(const_cast<unsigned char*>(kZeros), piece, s->fExportUserData, err);
    if (taken < 0) continue;
    // Capped at what is left, because a callback reporting more than that would wrap the unsigned
    // count.
    left -= std::min<uint64_t>(static_cast<uint64_t>(taken), left);
  }
}

int KSSoundPlay_Player::ReadError(KvError* err) {
  KSSoundPlay_InternalState* s = fInternalState;
  // Printed before anything is closed, since closing may change errno.
  perror("file read");
  if (s->CurrentSource()) s->CurrentSource()->Close(err);
  s->fCurrentRawDataSourceOpen = 0;
  if (s->fSoundDevice) s->fSoundDevice->Close(err);
  KSSOUNDPLAY_LOG("read error from data source\n");
  return kKSSoundPlay_Play_DeviceOrDataError;
}

// Unlike Finish, this closes the device without draining it. In export mode the finished callback
// still runs, so the receiver learns that no more data will come.
int KSSoundPlay_Player::WriteError(KvError* err) {
  KSSoundPlay_InternalState* s = fInternalState;
  perror("sound write");
  KSSOUNDPLAY_LOG("playbackprocess: t5: sound write error.\n");
  if (s->CurrentSource()) s->CurrentSource()->Close(err);
  s->fCurrentRawDataSourceOpen = 0;
  if (s->fOutputMode == 0) {
    if (s->fSoundDevice) s->fSoundDevice->Close(err);
  } else if (s->fFinishedSoundCallback) {
    s->fFinishedSoundCallback(s->fExportUserData, err);
  }
  KSSOUNDPLAY_LOG("sound write error\n");
  return kKSSoundPlay_Play_WriteError;
}

// The normal way out. The order matters: the device is drained and watched while still open, then
// source and output are closed, and the end report goes out after the last position report.
int KSSoundPlay_Player::Finish(KvError* err) {
  KSSoundPlay_InternalState* s = fInternalState;
  if (s->fOutputMode == 0 && s->fSoundDevice) {
    s->fSoundDevice->Drain(err);
    // Some devices never report an empty queue (PulseAudio's OSS emulation keeps a
    // delay after the drain): once nothing more has been played for two seconds the
    // queue counts as played out.
    unsigned long long played = 0, lastPlayed = 0;
    // Counts 10 ms waits without progress, so 200 of them are the two seconds; any change in the
    // played bytes starts the count again.
    int still = 0;
    while (!s->fSoundDevice->IsBufferEmpty(err) && still < 200) {
      usleep(10000);
      // Keeps the parent's position moving while the rest of the queue is heard.
      GetRecordingTimeAndSendToParent(err);
      if (s->fSoundDevice->GetPlayedBytesSinceOpen(&played, err) && played != lastPlayed) {
        lastPlayed = played;
        still = 0;
      } else {
        ++still;
      }
    }
  }
  KSSOUNDPLAY_LOG("playbackprocess: t10: finished writing sound, now closing\n");
  if (s->CurrentSource()) s->CurrentSource()->Close(err);
  s->fCurrentRawDataSourceOpen = 0;
  KSSOUNDPLAY_LOG("playbackprocess: t11: closed data input\n");
  if (s->fOutputMode == 0) {
    if (s->fSoundDevice) s->fSoundDevice->Close(err);
    KSSOUNDPLAY_LOG("playbackprocess: t13: closed sound output\n");
  } else {
    if (s->fFinishedSoundCallback) s->fFinishedSoundCallback(s->fExportUserData, err);
    KSSOUNDPLAY_LOG("playbackprocess: t12: after calling fFinishedSoundCallback\n");
  }
  KSSOUNDPLAY_LOG("playbackprocess: t14: before sending finish pipe notification\n");
  SendFrame(kKSSoundPlay_Report_End, nullptr, 0, err);
  KSSOUNDPLAY_LOG("playbackprocess: t15: before KSNonBlockingPipe_FlushAll\n");
  // The other reports only try to flush. Here everything still queued, the end report included, is
  // pushed out before the function returns.
  if (s->fReportPipe) KSNonBlockingPipe_FlushAll(s->fReportPipe, err);
  KSSOUNDPLAY_LOG("playbackprocess: t16: after KSNonBlockingPipe_FlushAll, before exit\n");
  return kKSSoundPlay_Play_Ended;
}

// Runs one playback from opening the output to its end and returns a status: ended, device or data
// error, or write error. Output mode 0 plays on a device; any other mode exports through the
// callbacks.
int KSSoundPlay_Player::Play(KvError* err) {
  KSSOUNDPLAY_LOG("start KSSoundPlay_Player::Play\n");
  KSSoundPlay_InternalState* s = fInternalState;
  // Devices take whole sample frames only (a device handed 4096 bytes of 6-byte frames
  // takes 4092 and then nothing for ever), so every block is a multiple of the frame.
  const uint64_t frameBytes = s->fDataFormat.BytesPerSampleFrame();
  // A frame size of 0 would divide by zero below, and one above the buffer size would make the
  // block size 0.
  if (frameBytes == 0 || frameBytes > kBufferBytes) {
    KSSOUNDPLAY_LOG("unusable sample format: %llu bytes per sample frame\n",
                    static_cast<unsigned long long>(frameBytes));
    return kKSSoundPlay_Play_DeviceOrDataError;
  }
  const uint64_t blockBytes = kBufferBytes - kBufferBytes % frameBytes;
  if (s->fOutputMode == 0) {
    int status = OpenDevice(err);
    if (status != 0) return status;
  } else {
    AnnounceExport(err);
  }
  VolumeStreams volumeStreams;
  if (s->fVolumeOn) volumeStreams.Open();
  // The limit is worked out anew for each playback, so an old one can't carry over. Stop sample
  // 5000 and start sample 1000 with 4-byte frames allow 16000 bytes; a stop at or before the start
  // allows none, and the loop ends before its first read.
  if (s->fHasStopSample) {
    s->fHasByteLimit = true;
    s->fByteLimit = s->fStopSampleNum > s->fStartSampleNum
                        ? (s->fStopSampleNum - s->fStartSampleNum) * frameBytes
                        : 0;
  } else {
    s->fHasByteLimit = false;
  }
  s->fBytesWritten = s->fBytesRead = s->fPlayedBytes = 0;
  KSSoundPlay_PlayEndRequested = 0;

  unsigned char block[kBufferBytes];
  for (;;) {
    uint64_t wanted = blockBytes;
    if (s->fHasByteLimit) {
      if (s->fByteLimit <= s->fBytesRead) {
        KSSoundPlay_PlayEndRequested = 1;
        wanted = 0;
      } else {
        wanted = std::min(s->fByteLimit - s->fBytesRead, blockBytes);
      }
    }
    if (KSSoundPlay_PlayEndRequested) break;
    uint64_t got = 0;
    // A source may return less than asked, so reads are repeated until the block is full. A stop
    // request ends the filling early, but the whole frames already read are still written. A
    // missing source counts as the end of the data.
    while (got < wanted && !KSSoundPlay_PlayEndRequested) {
      KSSoundPlay_RawDataSource* source = s->CurrentSource();
      int n = source ? source->Read(block + got, wanted - got, err) : 0;
      if (n < 0) {
        volumeStreams.Close();
        return ReadError(err);
      }
      if (n == 0) {
        KSSOUNDPLAY_LOG("finished by EOF from data source\n");
        KSSoundPlay_PlayEndRequested = 1;
        break;
      }
      got += static_cast<uint64_t>(n);
    }
    s->fBytesRead += got;
    // Only a data file that ends inside a frame leaves a part of one: drop it.
    got -= got % frameBytes;
    // Done after the cut to whole frames, so the volume change never meets a split sample.
    if (s->fVolumeOn && got > 0) {
      PutBlock(volumeStreams.before, block, got);
      KSSoundPlay_AdjustVolume(block, got, s->fDataFormat, s->fVolume);
      PutBlock(volumeStreams.after, block, got);
    }
    uint64_t done = 0;
    // The output may take only part of a block, so the rest is offered again from where it
    // stopped. A missing device or callback counts as a write error.
    while (done < got) {
      int n;
      if (s->fOutputMode == 0) {
        n = s->fSoundDevice ? s->fSoundDevice->Write(block + done, got - done, err) : -1;
      } else {
        n = s->fSoundDataCallback
                ? s->fSoundDataCallback(block + done, static_cast<int>(got - done), s->fExportUserData, err)
                : -1;
      }
      KSSOUNDPLAY_LOG("playbackprocess: t4: writeSize=%d\n", n);
      if (n < 0) {
        volumeStreams.Close();
        return WriteError(err);
      }
      done += std::min<uint64_t>(static_cast<uint64_t>(n), got - done);
      s->fBytesWritten += static_cast<uint64_t>(n);
      // Export has no device position to report.
      if (s->fOutputMode == 0) GetRecordingTimeAndSendToParent(err);
    }
  }
  volumeStreams.Close();
  return Finish(err);
}

int KSSoundPlay_Play(KvError* err) {
  KSSoundPlay_Player player;
  int status = player.Play(err);
  player.fLastSentTimewarp = nullptr;
  return status;
}

}  // namespace kestrel
