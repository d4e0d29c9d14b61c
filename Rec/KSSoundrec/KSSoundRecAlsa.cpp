// The ALSA capture back-end (built in).
#include "Rec/KSSoundrec/KSSoundRec.h"

#include <alsa/asoundlib.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

// Set when the factory is first created, which has to precede any open because the procedures
// below log through it. It is shared by all ALSA recordings, while the state of a single recording
// lives in its wrapper, whose private data is the snd_pcm_t handle itself.
KSLogSection gAlsaLog = nullptr;
// Stays null until a creation succeeds, so a failed attempt is repeated on the next call.
KSSoundRec_ApiWrapper_Factory_struct* gAlsaFactory = nullptr;
int gAlsaFactoryData = 0;

#define ALSA_LOG(...) KSLOG_ENTRY(gAlsaLog, "KSSoundRecAlsa", __VA_ARGS__)

snd_pcm_t* Handle(KSSoundRec_ApiWrapper_struct* w) { return w ? (snd_pcm_t*)w->fApiWrapperData : nullptr; }

// The result is at least 1, because the read procedure divides by it.
int64_t FrameBytes(KSSoundRec_ApiWrapper_struct* w) {
  int64_t b = KSSoundRec_Recording_GetBytesPerAllChannelsSample(w->fRec);
  return b > 0 ? b : 1;
}

// The candidate nearest to the wanted width: wide enough beats too narrow; among the
// wide enough the narrowest, among the too narrow the widest; ties keep the lower index.
int ChooseFormat(snd_pcm_format_mask_t* mask, int wanted) {
  // best = -1 means nothing usable yet, and the caller treats a negative result as a configuration
  // error. With 16 wanted and signed 8, 16 and 32 bit little-endian on offer, 8 is taken first, 16
  // replaces it as wide enough, and 32 loses because it is wider than 16. With 24 wanted and just
  // 8 and 16 on offer, 16 wins as the widest.
  int best = -1, bestWidth = 0;
  for (int i = 0; i <= 43; ++i) {
    snd_pcm_format_t f = (snd_pcm_format_t)i;
    if (!snd_pcm_format_mask_test(mask, f)) continue;
    int width = snd_pcm_format_width(f), physical = snd_pcm_format_physical_width(f);
    int isUnsigned = snd_pcm_format_unsigned(f), big = snd_pcm_format_big_endian(f);
    // The two widths may differ: S24_LE has 24 significant bits in 32 bits of memory.
    if (width <= 0 || physical <= 0 || physical < width) continue;
    // One-byte formats have no byte order (the library answers an error for them); they
    // are as usable as any little-endian format.
    if (physical == 8 && big < 0) big = 0;
    // The library answers these questions with 0, 1 or a negative error, so a format without a
    // clear sign or byte order is dropped.
    if ((isUnsigned != 0 && isUnsigned != 1) || (big != 0 && big != 1)) continue;
    // Float and companded formats such as mu-law are dropped, since the format reported to the
    // recording is always linear integer.
    if (snd_pcm_format_linear(f) != 1 || snd_pcm_format_float(f) != 0) continue;
    int better;
    if (best < 0) better = 1;
    else if ((width >= wanted) != (bestWidth >= wanted)) better = width >= wanted;
    else if (width >= wanted) better = width < bestWidth;
    else better = width > bestWidth;
    if (better) {
      best = i;
      bestWidth = width;
    }
  }
  return best;
}

// Until the open procedure returns its wrapper the handle is known only to that procedure, so it
// has to be closed here before the recording is told that it could not start.
void GiveUp(KSSoundRec_Recording_struct* rec, snd_pcm_t* pcm, int reason, KvError* err) {
  if (pcm) snd_pcm_close(pcm);
  KSSoundRec_CouldNotStart(rec, reason, err);
}

// Each setting narrows what the device still allows, so the order sets the priority: sample format
// first, then channels, rate and period. The values granted are written to the recording's actual
// format along the way, so after a failure that structure may be partly filled. The wrapper is
// allocated last, which leaves the handle as the one thing to release on the earlier error paths.
KSSoundRec_ApiWrapper_struct* KSSoundRec_OpenAndConfigureSoundDevice_Alsa(KSSoundRec_ApiWrapper_Factory_struct* factory,
                                                                         KSSoundRec_Recording_struct* rec, KvError* err) {
  // The sound library loads its own modules: give it the system's search path.
  if (const char* orig = getenv("ORIG_LD_LIBRARY_PATH")) setenv("LD_LIBRARY_PATH", orig, 1);
  else unsetenv("LD_LIBRARY_PATH");
  const char* device = KSSoundRec_Recording_GetDeviceName(rec);
  KSSoundRec_RawSoundDataFormat_struct* actual = KSSoundRec_Recording_GetActualFormat(rec);
  snd_pcm_t* pcm = nullptr;
  // Mode 0 opens the device in blocking mode, so a later read waits for data.
  int status = snd_pcm_open(&pcm, device, SND_PCM_STREAM_CAPTURE, 0);
  if (status < 0 || !pcm) {
    ALSA_LOG("error: Sounddevice %s could not be opened. status = %d.\n", device, status);
    GiveUp(rec, nullptr, KSSoundRecReason_SoundDeviceOpenError, err);
    return nullptr;
  }
  snd_pcm_hw_params_t* hw = nullptr;
  // This memory is on the stack and goes away on return, so the error paths need not free it. The
  // same holds for the format mask.
  snd_pcm_hw_params_alloca(&hw);
  // Loads the full range of configurations the device supports; the calls below need it as their
  // starting point.
  if ((status = snd_pcm_hw_params_any(pcm, hw)) < 0) {
    ALSA_LOG("error: failed to init hw params: status = %d\n", status);
    GiveUp(rec, pcm, KSSoundRecReason_SoundDeviceConfigError, err);
    return nullptr;
  }
  snd_pcm_format_mask_t* mask = nullptr;
  snd_pcm_format_mask_alloca(&mask);
  snd_pcm_hw_params_get_format_mask(hw, mask);
  int format = ChooseFormat(mask, KSSoundRec_Recording_GetBitsPerSample(rec));
  if (format < 0) {
    ALSA_LOG("error: no suitable sample format available: status = %d\n", status);
    GiveUp(rec, pcm, KSSoundRecReason_SoundDeviceConfigError, err);
    return nullptr;
  }
  snd_pcm_format_t f = (snd_pcm_format_t)format;
  if ((status = snd_pcm_hw_params_set_format(pcm, hw, f)) < 0) {
    ALSA_LOG("error: failed to set format: status = %d\n", status);
    GiveUp(rec, pcm, KSSoundRecReason_SoundDeviceConfigError, err);
    return nullptr;
  }
  // Significant and padded widths are stored separately: S24_LE gives 24 and 32.
  actual->fBitsPerSample = snd_pcm_format_width(f);
  actual->fBitsPerSampleWithPadding = snd_pcm_format_physical_width(f);
  actual->fSignedness = snd_pcm_format_signed(f) == 1 ? 1 : 0;
  actual->fEndian = snd_pcm_format_big_endian(f) == 1 ? 1 : 0;  // 0 for one-byte formats
  actual->fScale = 0;
  // In and out parameter: if 1 channel is asked for and the device offers only 2, it comes back as
  // 2, and that is what gets stored.
  unsigned int channels = (unsigned int)KSSoundRec_Recording_GetChannels(rec);
  if ((status = snd_pcm_hw_params_set_channels_near(pcm, hw, &channels)) < 0) {
    ALSA_LOG("error: no suitable channel-count available: status = %d\n", status);
    GiveUp(rec, pcm, KSSoundRecReason_SoundDeviceConfigError, err);
    return nullptr;
  }
  actual->fChannels = (int32_t)channels;
  unsigned int rate = (unsigned int)KSSoundRec_Recording_GetSamplingRate(rec);
  // Direction 0: the nearest rate. A device with a continuous range would otherwise
  // grant the next rate above the one asked for (22051 Hz for 22050).
  int dir = 0;
  if ((status = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, &dir)) < 0) {
    ALSA_LOG("error: no suitable sampling-rate available: status = %d\n", status);
    GiveUp(rec, pcm, KSSoundRecReason_SoundDeviceConfigError, err);
    return nullptr;
  }
  actual->fSamplingRate = (int32_t)rate;
  // A period of one level unit: with the device's default (seconds, through PulseAudio)
  // data would come in bursts, and the loop reacts to requests only between reads. A
  // device that cannot do it keeps its own period.
  if (int levelRate = KSSoundRec_Recording_GetRecLevelUpdateRate(rec); levelRate > 0) {
    // The level rate counts reports per 1000 s, which is 1000000000 microseconds. A rate of 10000
    // gives a period of 100000 microseconds, or 0.1 s. The test above also keeps a zero rate out
    // of the division.
    unsigned int periodUsecs = (unsigned int)(1000000000LL / levelRate);
    int periodDir = 0;
    snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodUsecs, &periodDir);
  }
  if ((status = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) {
    ALSA_LOG("error: setting access type failed: status = %d\n", status);
    GiveUp(rec, pcm, KSSoundRecReason_SoundDeviceConfigError, err);
    return nullptr;
  }
  // Installs the chosen configuration and leaves the stream prepared, which the start below
  // requires.
  if ((status = snd_pcm_hw_params(pcm, hw)) < 0) {
    ALSA_LOG("error: setting hw-params failed: status = %d\n", status);
    GiveUp(rec, pcm, KSSoundRecReason_SoundDeviceConfigError, err);
    return nullptr;
  }
  // Capture is started here and not by the first read, so a device that refuses is still reported
  // as a failed start.
  if ((status = snd_pcm_start(pcm)) < 0) {
    ALSA_LOG("error: start recording failed: status = %d\n", status);
    GiveUp(rec, pcm, KSSoundRecReason_SoundDeviceReadError, err);
    return nullptr;
  }
  auto* w = (KSSoundRec_ApiWrapper_struct*)Kvmem_alloc(sizeof(KSSoundRec_ApiWrapper_struct), err);
  if (!w) {
    GiveUp(rec, pcm, KSSoundRecReason_SoundDeviceOpenError, err);
    return nullptr;
  }
  w->fFunctions = factory->fFunctions;
  w->fRec = rec;
  w->fApiWrapperData = pcm;
  return w;
}

// ALSA counts frames and the caller counts bytes. With 4-byte frames a size of 4098 asks for 1024
// frames, so at most 4096 bytes are stored. The result may be smaller than the size asked for.
int64_t KSSoundRec_ReadPcmData_Alsa(KSSoundRec_ApiWrapper_struct* w, void* buffer, int64_t size, KvError*) {
  snd_pcm_t* pcm = Handle(w);
  if (!pcm) return -1;
  int64_t B = FrameBytes(w);
  for (;;) {
    snd_pcm_sframes_t n = snd_pcm_readi(pcm, buffer, (snd_pcm_uframes_t)(size / B));
    // An overrun stops the stream, and reads keep failing until it is prepared again. The samples
    // lost are not included in any returned count.
    if (n == -EPIPE) {
      ALSA_LOG("KSSoundRec_ReadPcmData_Alsa: -EPIPE -> try again\n");
      snd_pcm_prepare(pcm);
      continue;
    }
    if (n == -EINTR || n == -EAGAIN) continue;
    if (n < 0) {
      fprintf(stderr, "error: read from sound failed: returnvalue = %d\n", (int)n);
      return -1;
    }
    return (int64_t)n * B;
  }
}

// The delay in frames is turned into bytes: 441 frames of 4 bytes give 1764. A failed query counts
// as nothing buffered.
int64_t KSSoundRec_CurrentlyBuffered_Alsa(KSSoundRec_ApiWrapper_struct* w, KvError*) {
  snd_pcm_t* pcm = Handle(w);
  if (!pcm) return 0;
  snd_pcm_sframes_t delay = 0;
  int status = snd_pcm_delay(pcm, &delay);
  if (status < 0) {
    ALSA_LOG("KSSoundRec_CurrentlyBuffered_Alsa: snd_pcm_delay failed. status = %d:\n", status);
    return 0;
  }
  // ALSA may report a negative delay, but the interface promises a count that is never negative.
  return delay < 0 ? 0 : (int64_t)delay * FrameBytes(w);
}

// Adds what waits in the ring to what the loop has already read: 441 frames of 4 bytes on top of
// 176400 bytes read give 178164. *bytes is written only when 1 is returned.
int KSSoundRec_GetTotalRecordedBytes_Alsa(KSSoundRec_ApiWrapper_struct* w, uint64_t* bytes) {
  snd_pcm_t* pcm = Handle(w);
  if (!pcm) return 0;
  snd_pcm_sframes_t delay = 0;
  // Just the status matters here; the count itself is taken from the available frames below.
  int status = snd_pcm_delay(pcm, &delay);
  if (status < 0) {
    ALSA_LOG("KSSoundRec_GetTotalRecordedBytes: snd_pcm_delay failed. status = %d:\n", status);
    return 0;
  }
  snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
  // More than the ring holds is an overrun or a device without a real clock: no count.
  snd_pcm_uframes_t bufferSize = 0, periodSize = 0;
  if (avail < 0 || snd_pcm_get_params(pcm, &bufferSize, &periodSize) < 0 || (snd_pcm_uframes_t)avail > bufferSize)
    return 0;
  *bytes = (uint64_t)avail * (uint64_t)FrameBytes(w) + KSSoundRec_Recording_GetTotalBytes(w->fRec);
  return 1;
}

// The wrapper is freed too, so the caller must not use the pointer afterwards.
void KSSoundRec_ClosePcmData_Alsa(KSSoundRec_ApiWrapper_struct* w, KvError*) {
  if (!w) return;
  if (snd_pcm_t* pcm = Handle(w)) snd_pcm_close(pcm);
  free(w);
}

}  // namespace

// The factory is created once and then shared, so callers must not free it.
KSSoundRec_ApiWrapper_Factory_struct* KSSoundRec_ApiWrapper_Alsa_GetOrCreateFactory(void) {
  if (gAlsaFactory) return gAlsaFactory;
  KvError err = nullptr;
  gAlsaLog = KSLogSect("KSSoundRec-Alsa-Details", &err);
  auto* f = (KSSoundRec_ApiWrapper_Factory_struct*)Kvmem_alloc(sizeof(KSSoundRec_ApiWrapper_Factory_struct), &err);
  KvError_Release(&err);
  if (!f) return nullptr;
  // The order must match the function table. The null entry is the timestamped total, which makes
  // the dispatcher estimate the instant from two plain totals.
  f->fFunctions = {KSSoundRec_OpenAndConfigureSoundDevice_Alsa, KSSoundRec_ReadPcmData_Alsa,
                   KSSoundRec_ClosePcmData_Alsa, KSSoundRec_GetTotalRecordedBytes_Alsa, nullptr,
                   KSSoundRec_CurrentlyBuffered_Alsa};
  f->fApiWrapperFactoryData = &gAlsaFactoryData;
  gAlsaFactory = f;
  return f;
}
