/*
 * Feeds the export's sound pipe, with the player's sound or with silence, and describes the sound
 * format as encoder arguments. Sound takes one of two paths: start, write and finish calls pass
 * blocks through, or the not-started call opens the pipe, writes silence for the exported time
 * span and closes it. Both share soundPipeWriteFd, and the pipe name must be set first, since with
 * an empty name neither path opens anything.
 */
#include "Play/KSExporter/KSExporter_Sound.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "Play/KSExporter/KSExporter_Config.h"

namespace kestrel {

std::string soundPipeName;
// -1 means no open pipe; a write then counts as failed and a second finish does nothing.
int soundPipeWriteFd = -1;
// KSExporter_WriteSound compares this with getpid() to tell the main process from a writing child.
int debug_mainPid = 0;
KSSoundPlay_SoundInfo_struct* soundInfo = nullptr;
int haveSound = 0;
Time startTime;
Time endTime;

namespace {

// The process that forked the writing child; the child stops waiting once it is gone.
pid_t gExporterPid = 0;

// A child whose parent dies gets a new parent, so getppid() stops matching the remembered pid.
bool ExporterStillRuns(void*) { return getppid() == gExporterPid; }

}  // namespace

// Returns a blocking descriptor, or -1 with errno set. With a null keepWaiting it retries for as
// long as no reader appears.
int KSExporter_OpenPipeForWriting(const char* name, bool (*keepWaiting)(void* data), void* data) {
  for (;;) {
    // Without a reader a non-blocking open fails with ENXIO at once, where a blocking
    // one would wait forever for a reader that may have died.
    int fd = open(name, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      // Only the open should be non-blocking: with the flag left on, a write to a full pipe would
      // fail with EAGAIN instead of waiting for the reader.
      int flags = fcntl(fd, F_GETFL);
      if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        // close() may overwrite errno, which the caller needs from fcntl.
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
      }
      return fd;
    }
    if (errno != ENXIO && errno != EINTR) return -1;
    if (keepWaiting && !keepWaiting(data)) {
      errno = ENXIO;
      return -1;
    }
    // Polling no descriptors is just a 20 ms sleep between attempts.
    poll(nullptr, 0, 20);
  }
}

void KSExporter_StartSound(double, int, int, KvL3SoundDataSignedness, KvL3SoundDataEndian,
                           KvL3SoundDataScale, const char*, void*, KvError*) {
  if (soundPipeName.empty()) return;
  gExporterPid = getppid();
  soundPipeWriteFd = KSExporter_OpenPipeForWriting(soundPipeName.c_str(), ExporterStillRuns, nullptr);
}

void KSExporter_FinishedSound(void*, KvError*) {
  if (soundPipeWriteFd != -1) {
    close(soundPipeWriteFd);
    soundPipeWriteFd = -1;
  }
}

// May take fewer than size bytes; the caller must offer the rest again.
int KSExporter_WriteSound(const void* buffer, int size, void*, KvError*) {
  ssize_t n = -1;
  if (soundPipeWriteFd != -1) {
    do {
      n = write(soundPipeWriteFd, buffer, size);
    } while (n < 0 && errno == EINTR);
  }
  if (n >= 0) return int(n);
  // No pipe, or its reader gone for good (SIGPIPE is ignored, so this is EPIPE): nothing
  // will ever take these bytes. A writing child ends here rather than be offered the
  // same bytes again and again.
  KSExporter_FinishedSound(nullptr, nullptr);
  if (getpid() != debug_mainPid) _exit(1);
  return -1;
}

// Rounds to whole samples first, so the result never splits a sample frame: 44100 Hz, 2 channels,
// 16 bits and 0.5 s give 22050 samples, or 88200 bytes. A negative span yields 0 rather than a
// huge unsigned count.
unsigned long long KSExporter_SilenceByteCount(double rate, int channels, int bits, double seconds) {
  const long long samples = static_cast<long long>(rate * seconds + 0.5);
  if (samples <= 0 || channels <= 0 || bits <= 0) return 0;
  return static_cast<unsigned long long>(channels) * static_cast<unsigned>(bits / 8) *
         static_cast<unsigned long long>(samples);
}

void KSExporter_SoundNotStarted(void*, KvError*) {
  if (soundPipeName.empty() || !soundInfo) return;
  gExporterPid = getppid();
  soundPipeWriteFd = KSExporter_OpenPipeForWriting(soundPipeName.c_str(), ExporterStillRuns, nullptr);
  if (soundPipeWriteFd == -1) return;
  const KSSoundPlay_RawDataFormat& f = soundInfo[0].fDataFormat;
  unsigned long long remaining = KSExporter_SilenceByteCount(
      f.fSamplingRate, f.fChannels, f.fBitsPerSample, (endTime - startTime).AsSecsDouble());
  static const char kZeros[65536] = {};
  while (remaining > 0) {
    const int block = int(std::min<unsigned long long>(remaining, sizeof kZeros));
    const int written = KSExporter_WriteSound(kZeros, block, nullptr, nullptr);
    if (written < 0) break;
    // Subtracts what was really written, as writes can be short. 88200 bytes take at least two
    // rounds, 65536 and 22664.
    remaining -= written;
  }
  KSExporter_FinishedSound(nullptr, nullptr);
}

// Appends to args. With forSoundEncoder the recorded rate and channels are passed unchanged;
// otherwise the configured channel count replaces the recorded one unless it is -1, and the
// configured rate does so only with an external sound encoder.
void KSExporter_SoundInfoToCommandlineArgs(const KSSoundPlay_SoundInfo_struct* info,
                                           std::vector<std::string>* args, bool forSoundEncoder) {
  const KSSoundPlay_DataFormat& f = info->fDataFormat;
  int rate = f.fSamplingRate;
  if (!forSoundEncoder && cfg_useExternalSoundEncoder && cfg_output_sound_samples_per_second > 0)
    rate = cfg_output_sound_samples_per_second;
  int channels = f.fChannels;
  if (!forSoundEncoder && cfg_output_sound_channels != -1) channels = cfg_output_sound_channels;
  args->insert(args->end(),
               {"--input-sound-samples-per-second", std::to_string(rate),
                "--input-sound-channels", std::to_string(channels),
                "--input-bits-per-sound-sample", std::to_string(f.fBitsPerSample),
                "--input-sound-signedness",
                f.fSignedness == KvL3SoundDataSigned ? "signed" : "unsigned",
                "--input-sound-endianness",
                f.fEndian == KvL3SoundDataEndian_Big ? "big" : "little",
                "--input-sound-scale", "linear", "--input-sound-compression-method",
                cfg_decompressSound ? "none" : f.fCompressionMethodName});
}

}  // namespace kestrel
