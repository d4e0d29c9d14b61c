// The OSS back-end: 16-bit signed samples on a DSP device ("/dev/dsp" by default).
// The played position comes from the device's output pointer, or else from its queue
// delay.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/soundcard.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "Play/KSSoundPlay/KSSoundPlay_ApiWrapper.h"
#include "Play/KSSoundPlay/KSSoundPlay_Format.h"

namespace kestrel {

// Drives a DSP device through one file descriptor, which is -1 whenever nothing is open. Open
// negotiates format, channels and rate, and only then stores the descriptor and zeroes both byte
// counters. Write adds what the device accepted to the total, and GetPlayedBytesSinceOpen uses
// that total as the ceiling for the position it reports. Without an open device the methods return
// failure or do nothing, and the buffer counts as empty.
class KSSoundPlay_ApiWrapper_Oss : public KSSoundPlay_ApiWrapper {
 public:
  ~KSSoundPlay_ApiWrapper_Oss() override { CloseFd(); }

  bool Open(std::string device, Ptr<KSSoundPlay_ApiWrapper_DeviceConfig> config, KvError* err) override {
    CloseFd();
    if (device == "default" || device.empty()) device = "/dev/dsp";
    int fd = -1;
    for (int busy = 0;;) {
      fd = open(device.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0) break;
      if (errno == EINTR) continue;
      // A busy device is retried after a millisecond: 99 sleeps, about 0.1 s, then the hundredth
      // EBUSY fails. Interrupted opens don't count.
      if (errno == EBUSY && ++busy < 100) {
        usleep(1000);
        continue;
      }
      perror(device.c_str());
      return false;
    }
    if (config->fBitsPerSample != 16 || config->fSignedness != 1 || config->fScale != 0) {
      return Refuse(fd, "Sample format not supported by playback");
    }
    int format = AFMT_S16_LE;
    // The driver may succeed yet put another format into the variable, so the value is compared
    // afterwards as well.
    if (ioctl(fd, SNDCTL_DSP_SETFMT, &format) < 0) return Refuse(fd, "SNDCTL_DSP_SETFMT");
    if (format != AFMT_S16_LE) return Refuse(fd, "audio format not supported by soundcard");
    int channels = config->fChannels;
    if (ioctl(fd, SNDCTL_DSP_CHANNELS, &channels) < 0) return Refuse(fd, "SNDCTL_DSP_CHANNELS");
    if (channels != config->fChannels) return Refuse(fd, "doesn't support number of recorded channels");
    int rate = config->fSampleRate;
    if (ioctl(fd, SNDCTL_DSP_SPEED, &rate) < 0) return Refuse(fd, "SNDCTL_DSP_SPEED");
    // The driver may pick a nearby rate; the config then carries the real one.
    config->fSampleRate = rate;
    // Stored only after every setting was accepted, so a refused Open leaves the member at -1.
    fSoundDeviceFd = fd;
    fTotalBytesWrittenToDevice = fPrevPlayedBytes = 0;
    return true;
  }

  int Write(void* buffer, unsigned long size, KvError* err) override {
    if (fSoundDeviceFd < 0) return -1;
    ssize_t n = write(fSoundDeviceFd, buffer, size);
    if (n < 0) {
      if (errno == EINTR) return 0;
      KSSOUNDPLAY_LOG("KSSoundPlay_ApiWrapper_Oss::Write: sound write error. myerrno = %d\n", errno);
      return -1;
    }
    // A short write counts only the accepted bytes; the caller still holds the rest.
    fTotalBytesWrittenToDevice += static_cast<uint64_t>(n);
    return static_cast<int>(n);
  }

  bool GetPlayedBytesSinceOpen(unsigned long long* playedBytes, KvError* err) override {
    if (fSoundDeviceFd < 0) return false;
    count_info pointer;
    // The device's count is a signed int that can overflow on long playback; a value that is
    // negative, behind the last position or beyond the total falls through to the queue delay.
    if (Ioctl(SNDCTL_DSP_GETOPTR, &pointer) >= 0 && pointer.bytes >= 0 &&
        static_cast<uint64_t>(pointer.bytes) >= fPrevPlayedBytes &&
        static_cast<uint64_t>(pointer.bytes) <= fTotalBytesWrittenToDevice) {
      fPrevPlayedBytes = static_cast<uint64_t>(pointer.bytes);
      *playedBytes = fPrevPlayedBytes;
      return true;
    }
    int delay = 0;
    bool ok = Ioctl(SNDCTL_DSP_GETODELAY, &delay) >= 0;
    uint64_t played = fTotalBytesWrittenToDevice;
    if (ok) {
      uint64_t queued = delay > 0 ? static_cast<uint64_t>(delay) : 0;
      // With 10000 bytes written and 4000 queued, 6000 have played.
      played = queued < fTotalBytesWrittenToDevice ? fTotalBytesWrittenToDevice - queued : 0;
    }
    // Keeps the position from going back: 6000 after an earlier 6500 yields 6500.
    played = std::clamp(played, fPrevPlayedBytes, std::max(fPrevPlayedBytes, fTotalBytesWrittenToDevice));
    fPrevPlayedBytes = played;
    *playedBytes = played;
    return ok;
  }

  // A sound shorter than the device's start threshold would never begin (PulseAudio's
  // OSS emulation waits for a full buffer): play out what is queued.
  void Drain(KvError* err) override {
    if (fSoundDeviceFd >= 0) Ioctl(SNDCTL_DSP_SYNC, nullptr);
  }

  bool IsBufferEmpty(KvError* err) override {
    if (fSoundDeviceFd < 0) return true;
    int delay = 0;
    // A failed query counts as empty, so waiting for the end cannot hang on it.
    return Ioctl(SNDCTL_DSP_GETODELAY, &delay) < 0 || delay <= 0;
  }

  void StopImmediately(KvError* err) override {
    if (fSoundDeviceFd >= 0) ioctl(fSoundDeviceFd, SNDCTL_DSP_RESET, nullptr);
  }

  void Close(KvError* err) override { CloseFd(); }

 private:
  bool Refuse(int fd, const char* what) {
    perror(what);
    close(fd);
    return false;
  }
  int Ioctl(unsigned long request, void* arg) {
    int status;
    do {
      status = ioctl(fSoundDeviceFd, request, arg);
    } while (status < 0 && errno == EINTR);
    return status;
  }
  void CloseFd() {
    if (fSoundDeviceFd >= 0) close(fSoundDeviceFd);
    // Resetting to -1 makes a second call harmless, as when the destructor follows Close.
    fSoundDeviceFd = -1;
  }

  int fSoundDeviceFd = -1;
  uint64_t fTotalBytesWrittenToDevice = 0;
  uint64_t fPrevPlayedBytes = 0;
};

}  // namespace kestrel

KSSOUNDPLAY_PLUGIN_ENTRY(kestrel::KSSoundPlay_ApiWrapper_Oss)
