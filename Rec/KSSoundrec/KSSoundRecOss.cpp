// The OSS capture back-end (built in); its diagnostics go to stderr.
#include "Rec/KSSoundrec/KSSoundRec.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/soundcard.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "base/KvFile.h"
#include "base/KvSyscall.h"

namespace {

KSSoundRec_ApiWrapper_Factory_struct* gOssFactory = nullptr;
int gOssFactoryData = 0;
// How long one read waits for sound; a level unit is a tenth of a second.
const int kReadWaitMsecs = 200;
// A device that delivered sound and then nothing for this long is opened anew.
const double kStalledSecs = 2.0;

// The open device and what it takes to open it again the same way.
struct OssDevice {
  int fd = -1;
  char* path = nullptr;
  int format = 0, channels = 0, rate = 0;
  int bytesPerFrame = 0;
  struct timespec lastSound = {0, 0};  // monotonic; 0 until the first sound
  uint64_t earlierBytes = 0;           // captured by earlier opens, silence for their gaps included
  uint64_t readSinceOpen = 0;
  uint64_t silenceOwed = 0;            // bytes of silence still to deliver for a gap
};

OssDevice* Dev(KSSoundRec_ApiWrapper_struct* w) { return w ? (OssDevice*)w->fApiWrapperData : nullptr; }
double SecsSince(const struct timespec& t) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)(now.tv_sec - t.tv_sec) + (double)(now.tv_nsec - t.tv_nsec) / 1e9;
}

int Ioctl(int fd, unsigned long request, void* arg) {
  int r;
  while ((r = ioctl(fd, request, arg)) < 0 && errno == EINTR) {
  }
  return r;
}

KSSoundRec_ApiWrapper_struct* GiveUp(KSSoundRec_Recording_struct* rec, int fd, int reason, KvError* err) {
  fflush(stderr);
  if (fd >= 0) KvUtils_CloseReadFile(fd, err);
  KSSoundRec_CouldNotStart(rec, reason, err);
  return nullptr;
}

int OpenDevice(const char* device) {
  KvError openErr = nullptr;
  int fd = KvUtils_OpenReadFile(device, O_RDONLY | O_CLOEXEC | KVUTILS_EXACT_NAME, &openErr);
  KvError_Release(&openErr);
  return fd;
}

// Opens the device again with the configuration it had; 1 when it took it unchanged.
int Reopen(OssDevice* d, KvError* err) {
  int fd = OpenDevice(d->path);
  if (fd < 0) return 0;
  int format = d->format, channels = d->channels, rate = d->rate;
  if (Ioctl(fd, SNDCTL_DSP_SETFMT, &format) < 0 || format != d->format ||
      Ioctl(fd, SNDCTL_DSP_CHANNELS, &channels) < 0 || channels != d->channels ||
      Ioctl(fd, SNDCTL_DSP_SPEED, &rate) < 0 || rate != d->rate) {
    KvUtils_CloseReadFile(fd, err);
    return 0;
  }
  // What the old open still held is lost with it: it counts no more.
  KvUtils_CloseReadFile(d->fd, err);
  d->fd = fd;
  d->earlierBytes += d->readSinceOpen;
  d->readSinceOpen = 0;
  return 1;
}

KSSoundRec_ApiWrapper_struct* KSSoundRec_OpenAndConfigureSoundDevice_Oss(KSSoundRec_ApiWrapper_Factory_struct* factory,
                                                                        KSSoundRec_Recording_struct* rec, KvError* err) {
  const char* device = KSSoundRec_Recording_GetDeviceName(rec);
  if (!*device || strcasecmp(device, "default") == 0) device = "/dev/dsp";
  KSSoundRec_RawSoundDataFormat_struct* actual = KSSoundRec_Recording_GetActualFormat(rec);
  fprintf(stderr, "trying to open OSS-Sounddevice %s\n", device);
  int fd = OpenDevice(device);
  if (fd < 0) {
    fprintf(stderr, "error: Sounddevice %s could not be opened\n", device);
    return GiveUp(rec, -1, KSSoundRecReason_SoundDeviceOpenError, err);
  }
  fprintf(stderr, "successfully opened Sounddevice %s\n", device);

  int requested = KSSoundRec_Recording_GetBitsPerSample(rec) == 8 ? AFMT_U8 : AFMT_S16_LE;
  int format = requested;
  fprintf(stderr, "trying to set format to %d\n", requested);
  if (Ioctl(fd, SNDCTL_DSP_SETFMT, &format) < 0) {
    fprintf(stderr, "error: failed  to set format: resulting format=%d\n", requested);
    return GiveUp(rec, fd, KSSoundRecReason_SoundDeviceConfigError, err);
  }
  fprintf(stderr, "succeeded  to set format: resulting format=%d\n", format);
  if (format != requested) {
    fprintf(stderr, "error: format not supported\n");
    return GiveUp(rec, fd, KSSoundRecReason_SoundDeviceMissingCapabilities, err);
  }
  int is8 = format == AFMT_U8;
  actual->fBitsPerSample = actual->fBitsPerSampleWithPadding = is8 ? 8 : 16;
  actual->fSignedness = is8 ? 0 : 1;
  actual->fEndian = 0;
  actual->fScale = 0;

  int wantedChannels = KSSoundRec_Recording_GetChannels(rec);
  int channels = wantedChannels;
  fprintf(stderr, "trying to set channels to %d\n", wantedChannels);
  if (Ioctl(fd, SNDCTL_DSP_CHANNELS, &channels) < 0) {
    fprintf(stderr, "error: failed to set channels to %d\n", wantedChannels);
    return GiveUp(rec, fd, KSSoundRecReason_SoundDeviceConfigError, err);
  }
  fprintf(stderr, "succeeded to set channels to %d\n", channels);
  if (channels != wantedChannels && channels != 1 && channels != 2) {
    fprintf(stderr, "error: number of channels not supported\n");
    return GiveUp(rec, fd, KSSoundRecReason_SoundDeviceMissingCapabilities, err);
  }
  actual->fChannels = channels;

  int wantedRate = KSSoundRec_Recording_GetSamplingRate(rec);
  int rate = wantedRate;
  fprintf(stderr, "trying to set samplingRate to %d\n", wantedRate);
  if (Ioctl(fd, SNDCTL_DSP_SPEED, &rate) < 0) {
    fprintf(stderr, "error: failed to set samplingRate to %d\n", wantedRate);
    return GiveUp(rec, fd, KSSoundRecReason_SoundDeviceConfigError, err);
  }
  fprintf(stderr, "succeeded to set samplingRate to %d\n", rate);
  actual->fSamplingRate = rate;
  fflush(stderr);

  auto* w = (KSSoundRec_ApiWrapper_struct*)Kvmem_alloc(sizeof(KSSoundRec_ApiWrapper_struct), err);
  auto* d = w ? new (std::nothrow) OssDevice : nullptr;
  char* path = d ? strdup(device) : nullptr;
  if (!path) {
    free(w);
    delete d;
    return GiveUp(rec, fd, KSSoundRecReason_SoundDeviceOpenError, err);
  }
  d->fd = fd;
  d->path = path;
  d->format = format;
  d->channels = channels;
  d->rate = rate;
  d->bytesPerFrame = channels * (is8 ? 1 : 2);
  w->fFunctions = factory->fFunctions;
  w->fRec = rec;
  w->fApiWrapperData = d;
  return w;
}

int64_t KSSoundRec_ReadPcmData_Oss(KSSoundRec_ApiWrapper_struct* w, void* buffer, int64_t size, KvError* err) {
  OssDevice* d = Dev(w);
  if (!d || d->fd < 0) return -1;
  if (d->silenceOwed > 0) {
    int64_t n = d->silenceOwed < (uint64_t)size ? (int64_t)d->silenceOwed : size;
    memset(buffer, d->format == AFMT_U8 ? 0x80 : 0, (size_t)n);
    d->silenceOwed -= (uint64_t)n;
    return n;
  }
  // A device that delivers nothing must not block the loop for good: it is the loop
  // that serves pause, finish and switch requests between reads.
  struct pollfd p = {d->fd, POLLIN, 0};
  int ready = poll(&p, 1, kReadWaitMsecs);
  if (ready == 0 || (ready < 0 && errno == EINTR)) {
    // PulseAudio's OSS emulation can stop feeding the stream it opened, for good, on a
    // loaded machine; a new open gets a new stream. The stretch it lost becomes silence
    // so that the sound after it keeps its time.
    if (d->lastSound.tv_sec != 0 || d->lastSound.tv_nsec != 0) {
      double gap = SecsSince(d->lastSound);
      uint64_t partial = d->readSinceOpen % (uint64_t)d->bytesPerFrame;
      if (gap >= kStalledSecs && Reopen(d, err)) {
        // The frame the old open left incomplete is completed first.
        uint64_t silence = (partial ? d->bytesPerFrame - partial : 0) + (uint64_t)(gap * d->rate) * (uint64_t)d->bytesPerFrame;
        d->silenceOwed = silence;
        d->earlierBytes += silence;
        fprintf(stderr, "Sounddevice %s delivered nothing for %.1f s: opened it anew\n", d->path, gap);
        fflush(stderr);
      }
      if (gap >= kStalledSecs) clock_gettime(CLOCK_MONOTONIC, &d->lastSound);
    }
    return 0;
  }
  ssize_t n = KvUtils_read(d->fd, buffer, (size_t)size, err);
  if (n > 0) {
    d->readSinceOpen += (uint64_t)n;
    clock_gettime(CLOCK_MONOTONIC, &d->lastSound);
  }
  return n < 0 ? -1 : (int64_t)n;
}

int64_t KSSoundRec_CurrentlyBuffered_Oss(KSSoundRec_ApiWrapper_struct* w, KvError*) {
  OssDevice* d = Dev(w);
  count_info info;
  if (!d || d->fd < 0 || Ioctl(d->fd, SNDCTL_DSP_GETIPTR, &info) < 0) return d ? (int64_t)d->silenceOwed : 0;
  int64_t b = (int64_t)(d->earlierBytes + (uint32_t)info.bytes) - (int64_t)KSSoundRec_Recording_GetTotalBytes(w->fRec);
  return b < 0 ? 0 : b;
}

int KSSoundRec_GetTotalRecordedBytes_Oss(KSSoundRec_ApiWrapper_struct* w, uint64_t* bytes) {
  OssDevice* d = Dev(w);
  count_info info;
  if (!d || d->fd < 0 || Ioctl(d->fd, SNDCTL_DSP_GETIPTR, &info) < 0) {
    if (w) *bytes = KSSoundRec_Recording_GetTotalBytes(w->fRec);
    return 0;
  }
  *bytes = d->earlierBytes + (uint32_t)info.bytes;
  return 1;
}

void KSSoundRec_ClosePcmData_Oss(KSSoundRec_ApiWrapper_struct* w, KvError* err) {
  if (!w) return;
  if (OssDevice* d = Dev(w)) {
    if (d->fd >= 0) KvUtils_CloseReadFile(d->fd, err);
    free(d->path);
    delete d;
  }
  free(w);
}

}  // namespace

KSSoundRec_ApiWrapper_Factory_struct* KSSoundRec_ApiWrapper_Oss_GetOrCreateFactory(void) {
  if (gOssFactory) return gOssFactory;
  KvError err = nullptr;
  KSLogSect("KSSoundRec-Oss-Details", &err);
  auto* f = (KSSoundRec_ApiWrapper_Factory_struct*)Kvmem_alloc(sizeof(KSSoundRec_ApiWrapper_Factory_struct), &err);
  KvError_Release(&err);
  if (!f) return nullptr;
  f->fFunctions = {KSSoundRec_OpenAndConfigureSoundDevice_Oss, KSSoundRec_ReadPcmData_Oss, KSSoundRec_ClosePcmData_Oss,
                   KSSoundRec_GetTotalRecordedBytes_Oss, nullptr, KSSoundRec_CurrentlyBuffered_Oss};
  f->fApiWrapperFactoryData = &gOssFactoryData;
  gOssFactory = f;
  return f;
}
