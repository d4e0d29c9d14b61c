// The OSS capture back-end (built in); its diagnostics go to stderr.
#include "Rec/KSSoundrec/KSSoundRec.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/soundcard.h>
#include <unistd.h>

#include "base/KvFile.h"
#include "base/KvSyscall.h"

namespace {

KSSoundRec_ApiWrapper_Factory_struct* gOssFactory = nullptr;
int gOssFactoryData = 0;
// How long one read waits for sound; a level unit is a tenth of a second.
const int kReadWaitMsecs = 200;

int Fd(KSSoundRec_ApiWrapper_struct* w) { return w ? (int)(intptr_t)w->fApiWrapperData : -1; }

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

KSSoundRec_ApiWrapper_struct* KSSoundRec_OpenAndConfigureSoundDevice_Oss(KSSoundRec_ApiWrapper_Factory_struct* factory,
                                                                        KSSoundRec_Recording_struct* rec, KvError* err) {
  const char* device = KSSoundRec_Recording_GetDeviceName(rec);
  if (!*device || strcasecmp(device, "default") == 0) device = "/dev/dsp";
  KSSoundRec_RawSoundDataFormat_struct* actual = KSSoundRec_Recording_GetActualFormat(rec);
  fprintf(stderr, "trying to open OSS-Sounddevice %s\n", device);
  KvError openErr = nullptr;
  int fd = KvUtils_OpenReadFile(device, O_RDONLY | O_CLOEXEC | KVUTILS_EXACT_NAME, &openErr);
  KvError_Release(&openErr);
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
  if (!w) return GiveUp(rec, fd, KSSoundRecReason_SoundDeviceOpenError, err);
  w->fFunctions = factory->fFunctions;
  w->fRec = rec;
  w->fApiWrapperData = (void*)(intptr_t)fd;
  return w;
}

int64_t KSSoundRec_ReadPcmData_Oss(KSSoundRec_ApiWrapper_struct* w, void* buffer, int64_t size, KvError* err) {
  int fd = Fd(w);
  if (fd < 0) return -1;
  // A device that delivers nothing (PulseAudio's OSS emulation can stop feeding its
  // stream on a loaded machine) must not block the loop for good: it is the loop that
  // serves pause, finish and switch requests between reads.
  struct pollfd p = {fd, POLLIN, 0};
  int ready = poll(&p, 1, kReadWaitMsecs);
  if (ready == 0 || (ready < 0 && errno == EINTR)) return 0;
  ssize_t n = KvUtils_read(fd, buffer, (size_t)size, err);
  return n < 0 ? -1 : (int64_t)n;
}

int64_t KSSoundRec_CurrentlyBuffered_Oss(KSSoundRec_ApiWrapper_struct* w, KvError*) {
  int fd = Fd(w);
  count_info info;
  if (fd < 0 || Ioctl(fd, SNDCTL_DSP_GETIPTR, &info) < 0) return 0;
  int64_t b = (int64_t)(uint32_t)info.bytes - (int64_t)KSSoundRec_Recording_GetTotalBytes(w->fRec);
  return b < 0 ? 0 : b;
}

int KSSoundRec_GetTotalRecordedBytes_Oss(KSSoundRec_ApiWrapper_struct* w, uint64_t* bytes) {
  int fd = Fd(w);
  count_info info;
  if (fd < 0 || Ioctl(fd, SNDCTL_DSP_GETIPTR, &info) < 0) {
    if (w) *bytes = KSSoundRec_Recording_GetTotalBytes(w->fRec);
    return 0;
  }
  *bytes = (uint64_t)(uint32_t)info.bytes;
  return 1;
}

void KSSoundRec_ClosePcmData_Oss(KSSoundRec_ApiWrapper_struct* w, KvError* err) {
  if (!w) return;
  if (Fd(w) >= 0) KvUtils_CloseReadFile(Fd(w), err);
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
