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
#include <unistd.h>

#include <new>

#include "base/KvFile.h"
#include "base/KvSyscall.h"

namespace {

KSSoundRec_ApiWrapper_Factory_struct* gOssFactory = nullptr;
int gOssFactoryData = 0;
// How long one read waits for sound; a level unit is a tenth of a second.
const int kReadWaitMsecs = 200;
// A device that delivered nothing for this long is taken as stalled: silence is written
// for the stretch and the device is opened anew (PulseAudio's OSS emulation can stop
// feeding the stream it opened, for good; a new open gets a new stream). Its first
// sound comes after about 2 s, so a shorter time would take a healthy start for a stall.
const double kStalledSecs = 3.0;
// Sound that arrives this much later than the recording's clock says it should (the
// device lost what came before it) gets the lost stretch as silence in front. Smaller
// lags are the device's own latency and jitter.
const double kLostSecs = 0.5;
// At most this much sound is taken from the device at once, so that what it delivers
// in one burst is placed as a whole.
const double kBurstSecs = 4.0;

// The open device, what it takes to open it again the same way, and the account of
// the bytes handed to the loop against the recording's clock.
struct OssDevice {
  int fd = -1;
  char* path = nullptr;
  int format = 0, channels = 0, rate = 0;
  int bytesPerFrame = 0;
  // A device that answers SNDCTL_DSP_GETIPTR tells its own count, and the sync frames
  // keep the sound in step; one that does not is kept in step with the clock here.
  int hasCounter = 0;
  int64_t openedUsecs = 0;     // monotonic start of the recording's clock
  int64_t lastSoundUsecs = 0;  // last sound, or the first open
  int64_t lastOpenUsecs = 0;
  int64_t stallStartUsecs = 0;  // 0 while the device delivers
  uint64_t handed = 0;          // bytes given to the loop, silence included
  uint64_t readSinceOpen = 0;   // bytes read from the current descriptor
  uint64_t silenceQueued = 0;   // silence to give before the pending sound
  uint8_t* pending = nullptr;   // sound read from the device and not yet given
  size_t pendingCapacity = 0, pendingStart = 0, pendingEnd = 0;
  uint64_t silenceWritten = 0;  // for the account at the end
  int silentStretches = 0;
  int silenceIsLast = 0;  // the last bytes queued were silence
  int toldLoss = 0;
  double reopenEverySecs = 0;  // grows while a stall lasts: an open that is slow to
                               // deliver is not cut short again and again
};

OssDevice* Dev(KSSoundRec_ApiWrapper_struct* w) { return w ? (OssDevice*)w->fApiWrapperData : nullptr; }
double SecsSince(int64_t usecs) { return (double)(KvTimeMonotonicUsecs() - usecs) / 1e6; }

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
// The old descriptor stays in use when the new one cannot be had.
int Reopen(OssDevice* d, KvError* err) {
  d->lastOpenUsecs = KvTimeMonotonicUsecs();
  int fd = OpenDevice(d->path);
  if (fd < 0) return 0;
  int format = d->format, channels = d->channels, rate = d->rate;
  if (Ioctl(fd, SNDCTL_DSP_SETFMT, &format) < 0 || format != d->format ||
      Ioctl(fd, SNDCTL_DSP_CHANNELS, &channels) < 0 || channels != d->channels ||
      Ioctl(fd, SNDCTL_DSP_SPEED, &rate) < 0 || rate != d->rate) {
    KvUtils_CloseReadFile(fd, err);
    return 0;
  }
  // What the old open still held is lost with it.
  KvUtils_CloseReadFile(d->fd, err);
  d->fd = fd;
  // A frame the old open left incomplete is completed with silence, so that the
  // channels of the new open's sound fall where they belong.
  uint64_t partial = d->handed % (uint64_t)d->bytesPerFrame;
  if (partial) {
    d->silenceQueued += (uint64_t)d->bytesPerFrame - partial;
    d->silenceWritten += (uint64_t)d->bytesPerFrame - partial;
  }
  d->readSinceOpen = 0;
  return 1;
}

// Bytes of the recording's clock: what a device that lost nothing had delivered by now.
uint64_t ClockBytes(const OssDevice* d) {
  double secs = SecsSince(d->openedUsecs);
  return secs > 0 ? (uint64_t)(secs * d->rate) * (uint64_t)d->bytesPerFrame : 0;
}

uint64_t PendingBytes(const OssDevice* d) { return d->pendingEnd - d->pendingStart; }
// Bytes of the recording so far: given to the loop, or queued to be given.
uint64_t Given(const OssDevice* d) { return d->handed + d->silenceQueued + PendingBytes(d); }

// Silence for sound the device did not deliver, in whole frames, before what is pending.
void QueueSilence(OssDevice* d, uint64_t bytes) {
  bytes -= bytes % (uint64_t)d->bytesPerFrame;
  if (bytes == 0) return;
  d->silenceQueued += bytes;
  d->silenceWritten += bytes;
  if (!d->silenceIsLast) d->silentStretches++;
  d->silenceIsLast = 1;
}

// Gives queued silence, then pending sound; the bytes given.
int64_t GiveQueued(OssDevice* d, uint8_t* buffer, int64_t size) {
  int64_t n = 0;
  if (d->silenceQueued > 0) {
    n = d->silenceQueued < (uint64_t)size ? (int64_t)d->silenceQueued : size;
    memset(buffer, d->format == AFMT_U8 ? 0x80 : 0, (size_t)n);
    d->silenceQueued -= (uint64_t)n;
  } else if (PendingBytes(d) > 0) {
    n = PendingBytes(d) < (uint64_t)size ? (int64_t)PendingBytes(d) : size;
    memcpy(buffer, d->pending + d->pendingStart, (size_t)n);
    d->pendingStart += (size_t)n;
    if (d->pendingStart == d->pendingEnd) d->pendingStart = d->pendingEnd = 0;
  }
  d->handed += (uint64_t)n;
  return n;
}

// Takes all the device has now, up to the pending capacity; 0 at end of file, -1 on a
// read error, else the bytes taken.
int64_t TakeBurst(OssDevice* d, KvError* err) {
  for (;;) {
    ssize_t n = KvUtils_read(d->fd, d->pending + d->pendingEnd, d->pendingCapacity - d->pendingEnd, err);
    if (n < 0) return -1;
    d->pendingEnd += (size_t)n;
    struct pollfd p = {d->fd, POLLIN, 0};
    if (n == 0 || d->pendingEnd == d->pendingCapacity || poll(&p, 1, 0) != 1 || !(p.revents & POLLIN))
      return (int64_t)d->pendingEnd;
  }
}

// The device delivered `n` bytes just now. Sound that arrives later than the clock
// allows lost what came before it: the loss becomes silence in front, so that this sound
// and all after it keep their time.
void PlaceBurst(OssDevice* d, uint64_t n) {
  d->lastSoundUsecs = KvTimeMonotonicUsecs();
  d->silenceIsLast = 0;
  d->reopenEverySecs = kStalledSecs;
  if (d->stallStartUsecs) {
    fprintf(stderr, "Sounddevice %s delivers sound again after %.1f s\n", d->path, SecsSince(d->stallStartUsecs));
    d->stallStartUsecs = 0;
  }
  d->readSinceOpen += n;
  // A full take may not be all the device held: where it started is not known then.
  if (d->hasCounter || n >= d->pendingCapacity) return;
  uint64_t clock = ClockBytes(d), lost = (uint64_t)(kLostSecs * d->rate) * (uint64_t)d->bytesPerFrame;
  uint64_t startsAt = clock > n ? clock - n : 0, given = d->handed + d->silenceQueued;  // the burst is pending
  if (startsAt <= given + lost) return;
  QueueSilence(d, startsAt - given);
  if (!d->toldLoss) {
    fprintf(stderr, "warning: Sounddevice %s lost %.2f s of sound: written as silence (later losses are counted at the end)\n",
            d->path, (double)(startsAt - given) / d->bytesPerFrame / d->rate);
    d->toldLoss = 1;
  }
}

// Nothing came within the wait. A device quiet for longer than a stall, or one whose
// recording is finishing, gets silence up to the clock; a stalled one is opened anew
// every stall time until it delivers again.
void NothingCame(OssDevice* d, int finishing, KvError* err) {
  double quiet = SecsSince(d->lastSoundUsecs);
  if (quiet < kStalledSecs && !finishing) return;
  if (quiet >= kStalledSecs && !d->stallStartUsecs) {
    d->stallStartUsecs = d->lastSoundUsecs;
    fprintf(stderr, "warning: Sounddevice %s delivered nothing for %.1f s: writing silence until it does, opening it anew\n",
            d->path, quiet);
  }
  if (d->stallStartUsecs && SecsSince(d->lastOpenUsecs) >= d->reopenEverySecs) {
    if (Reopen(d, err)) fprintf(stderr, "Sounddevice %s opened anew\n", d->path);
    if (d->reopenEverySecs < 8 * kStalledSecs) d->reopenEverySecs *= 2;
  }
  uint64_t clock = ClockBytes(d);
  if (clock > Given(d)) QueueSilence(d, clock - Given(d));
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
  int bytesPerFrame = channels * (is8 ? 1 : 2);
  size_t capacity = (size_t)(kBurstSecs * rate) * (size_t)bytesPerFrame;
  uint8_t* pending = path && capacity > 0 ? (uint8_t*)malloc(capacity) : nullptr;
  if (!pending) {
    free(w);
    free(path);
    delete d;
    return GiveUp(rec, fd, KSSoundRecReason_SoundDeviceOpenError, err);
  }
  d->fd = fd;
  d->path = path;
  d->format = format;
  d->channels = channels;
  d->rate = rate;
  d->bytesPerFrame = bytesPerFrame;
  d->pending = pending;
  d->pendingCapacity = capacity;
  count_info info;
  d->hasCounter = Ioctl(fd, SNDCTL_DSP_GETIPTR, &info) == 0;
  d->openedUsecs = d->lastSoundUsecs = d->lastOpenUsecs = KvTimeMonotonicUsecs();
  d->reopenEverySecs = kStalledSecs;
  w->fFunctions = factory->fFunctions;
  w->fRec = rec;
  w->fApiWrapperData = d;
  return w;
}

int64_t KSSoundRec_ReadPcmData_Oss(KSSoundRec_ApiWrapper_struct* w, void* buffer, int64_t size, KvError* err) {
  OssDevice* d = Dev(w);
  if (!d || d->fd < 0) return -1;
  if (int64_t n = GiveQueued(d, (uint8_t*)buffer, size)) return n;
  // A device that delivers nothing must not block the loop for good: it is the loop
  // that serves pause, finish and switch requests between reads.
  struct pollfd p = {d->fd, POLLIN, 0};
  int ready = poll(&p, 1, kReadWaitMsecs);
  if (ready < 0 && errno != EINTR) return -1;
  int64_t got = 0;
  if (ready > 0) {
    got = TakeBurst(d, err);
    if (got < 0) return -1;
    // A device at its end reports itself readable at once: the wait is kept all the
    // same, or the loop would spin.
    if (got == 0) poll(nullptr, 0, kReadWaitMsecs);
  }
  if (got > 0)
    PlaceBurst(d, (uint64_t)got);
  else
    NothingCame(d, w->fRec->fMainLoop.finishing, err);
  return GiveQueued(d, (uint8_t*)buffer, size);
}

// Bytes the device's counter says it captured and has not yet delivered; 0 when it
// cannot tell.
int DeviceHolds(OssDevice* d, uint64_t* bytes) {
  count_info info;
  *bytes = 0;
  if (d->fd < 0 || !d->hasCounter || Ioctl(d->fd, SNDCTL_DSP_GETIPTR, &info) < 0) return 0;
  uint64_t captured = (uint32_t)info.bytes;
  if (captured > d->readSinceOpen) *bytes = captured - d->readSinceOpen;
  return 1;
}


int64_t KSSoundRec_CurrentlyBuffered_Oss(KSSoundRec_ApiWrapper_struct* w, KvError*) {
  OssDevice* d = Dev(w);
  if (!d || d->fd < 0) return 0;
  uint64_t held = 0;
  if (!d->hasCounter) {
    // Without a counter, what the clock says is due counts as captured: a finish then
    // waits for it (as sound, or as silence when none comes).
    uint64_t clock = ClockBytes(d);
    held = clock > Given(d) ? clock - Given(d) : 0;
  } else {
    DeviceHolds(d, &held);
  }
  return (int64_t)(d->silenceQueued + PendingBytes(d) + held);
}

int KSSoundRec_GetTotalRecordedBytes_Oss(KSSoundRec_ApiWrapper_struct* w, uint64_t* bytes) {
  OssDevice* d = Dev(w);
  uint64_t held = 0;
  if (!d || !DeviceHolds(d, &held)) {
    if (w) *bytes = KSSoundRec_Recording_GetTotalBytes(w->fRec);
    return 0;
  }
  *bytes = Given(d) + held;
  return 1;
}

void KSSoundRec_ClosePcmData_Oss(KSSoundRec_ApiWrapper_struct* w, KvError* err) {
  if (!w) return;
  if (OssDevice* d = Dev(w)) {
    // Silence still queued when the recording ended was never written.
    uint64_t silence = d->silenceWritten - d->silenceQueued;
    if (silence > 0) {
      double frame = (double)d->bytesPerFrame * d->rate;
      fprintf(stderr, "Sounddevice %s did not deliver %.2f s of the recording's %.2f s in %d stretch%s: written as silence\n",
              d->path, (double)silence / frame, (double)d->handed / frame, d->silentStretches,
              d->silentStretches == 1 ? "" : "es");
      fflush(stderr);
    }
    if (d->fd >= 0) KvUtils_CloseReadFile(d->fd, err);
    free(d->pending);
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
