// The ALSA back-end: plays on a PCM device in the recording's own sample format. A
// device whose hardware parameters cannot be set up is tried once more through the
// "plug:" converter; the rate is the nearest the device offers (the player decides
// whether it is near enough).
//
// What fails is said on the user's terminal; the steps of opening go to the log
// section "KSSoundPlay".
#include <alsa/asoundlib.h>
#include <stdio.h>

#include <iostream>
#include <string>

#include "Play/KSSoundPlay/KSSoundPlay_ApiWrapper.h"
#include "Play/KSSoundPlay/KSSoundPlay_Format.h"

namespace kestrel {

class KSSoundPlay_ApiWrapper_Alsa : public KSSoundPlay_ApiWrapper {
 public:
  ~KSSoundPlay_ApiWrapper_Alsa() override { CloseHandle(); }

  bool Open(std::string device, Ptr<KSSoundPlay_ApiWrapper_DeviceConfig> config, KvError* err) override {
    if (fAlsaPcm) Close(err);
    for (;;) {
      fTotalBytesWrittenToDevice = fPrevPlayedBytes = 0;
      KSSOUNDPLAY_LOG("trying to open ALSA-Sounddevice \"%s\" for playback\n", device.c_str());
      int status = snd_pcm_open(&fAlsaPcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
      if (status < 0 || !fAlsaPcm) {
        fprintf(stderr, "error: Sounddevice \"%s\" could not be opened. status = %d\n", device.c_str(), status);
        fAlsaPcm = nullptr;
        return false;
      }
      snd_pcm_hw_params_t* params = nullptr;
      snd_pcm_hw_params_alloca(&params);
      status = snd_pcm_hw_params_any(fAlsaPcm, params);
      if (status < 0) {
        fprintf(stderr, "error: failed to init hw params: status = %d\n", status);
        CloseHandle();
        if (device.rfind("plug:", 0) == 0) return false;
        KSSOUNDPLAY_LOG("try again with the plug plugin\n");
        device = "plug:" + device;
        continue;
      }
      return SetUp(device, params, config);
    }
  }

  int Write(void* buffer, unsigned long size, KvError* err) override {
    if (!fAlsaPcm || fBytesPerAllChannelsSample <= 0) return -1;
    // Whole frames only: a trailing part of a frame is left for the next call.
    snd_pcm_uframes_t frames = size / static_cast<unsigned long>(fBytesPerAllChannelsSample);
    if (frames == 0) return 0;
    snd_pcm_sframes_t written = snd_pcm_writei(fAlsaPcm, buffer, frames);
    if (written == -EPIPE) {
      snd_pcm_prepare(fAlsaPcm);
      written = snd_pcm_writei(fAlsaPcm, buffer, frames);
    }
    if (written < 0) {
      fprintf(stderr, "error: read from sound failed: returnvalue = %ld\n", static_cast<long>(written));
      return -1;
    }
    uint64_t bytes = static_cast<uint64_t>(written) * static_cast<uint64_t>(fBytesPerAllChannelsSample);
    fTotalBytesWrittenToDevice += bytes;
    return static_cast<int>(bytes);
  }

  bool GetPlayedBytesSinceOpen(unsigned long long* playedBytes, KvError* err) override {
    if (!fAlsaPcm) {
      *playedBytes = 0;
      return false;
    }
    snd_pcm_sframes_t delay = 0;
    int status = snd_pcm_delay(fAlsaPcm, &delay);
    if (status < 0) {
      fprintf(stderr, "snd_pcm_delay failed with status = %d\n", status);
      delay = 0;
    }
    // The count never goes back, never below 0 and never beyond what was written: a
    // negative delay (an underrun) or one larger than the bytes written would say so.
    uint64_t delayBytes = delay > 0 ? static_cast<uint64_t>(delay) * static_cast<uint64_t>(fBytesPerAllChannelsSample) : 0;
    uint64_t played = delayBytes < fTotalBytesWrittenToDevice ? fTotalBytesWrittenToDevice - delayBytes : 0;
    if (played < fPrevPlayedBytes) played = fPrevPlayedBytes;
    fPrevPlayedBytes = played;
    *playedBytes = played;
    return status >= 0;
  }

  void Drain(KvError* err) override {
    // A sound shorter than the start threshold would wait for ever in the prepared
    // state, its delay never falling to 0: start it so that the queue plays out.
    if (fAlsaPcm && snd_pcm_state(fAlsaPcm) == SND_PCM_STATE_PREPARED) snd_pcm_start(fAlsaPcm);
  }

  bool IsBufferEmpty(KvError* err) override {
    if (!fAlsaPcm) return true;
    // A device that has run dry is empty, whatever delay it still claims (ALSA's pulse
    // plug-in keeps a few frames of it for ever after the underrun).
    if (snd_pcm_state(fAlsaPcm) == SND_PCM_STATE_XRUN) return true;
    snd_pcm_sframes_t delay = 0;
    return snd_pcm_delay(fAlsaPcm, &delay) < 0 || delay <= 0;
  }

  void StopImmediately(KvError* err) override {
    if (fAlsaPcm) snd_pcm_drop(fAlsaPcm);
  }

  void Close(KvError* err) override { CloseHandle(); }

 private:
  void CloseHandle() {
    if (fAlsaPcm) snd_pcm_close(fAlsaPcm);
    fAlsaPcm = nullptr;
  }

  bool Fail(const char* what, int status) {
    fprintf(stderr, "error: %s: status = %d\n", what, status);
    CloseHandle();
    return false;
  }

  bool SetUp(const std::string& device, snd_pcm_hw_params_t* params,
             Ptr<KSSoundPlay_ApiWrapper_DeviceConfig> config) {
    snd_pcm_format_mask_t* mask = nullptr;
    snd_pcm_format_mask_alloca(&mask);
    snd_pcm_hw_params_get_format_mask(params, mask);
    Ptr<KSSoundPlay_ApiWrapper_DeviceConfig> best;
    int bestFormat = -1;
    for (int i = 0; i <= 43; ++i) {
      snd_pcm_format_t format = static_cast<snd_pcm_format_t>(i);
      if (!snd_pcm_format_mask_test(mask, format)) continue;
      if (snd_pcm_format_linear(format) != 1 || snd_pcm_format_float(format) == 1) continue;
      int width = snd_pcm_format_width(format), physical = snd_pcm_format_physical_width(format);
      int isUnsigned = snd_pcm_format_unsigned(format), bigEndian = snd_pcm_format_big_endian(format);
      if (width < 1 || physical < 1 || width > physical) continue;
      if ((isUnsigned != 0 && isUnsigned != 1) || (bigEndian != 0 && bigEndian != 1)) continue;
      Ptr<KSSoundPlay_ApiWrapper_DeviceConfig> candidate(new KSSoundPlay_ApiWrapper_DeviceConfig);
      candidate->fBitsPerSample = width;
      candidate->fBitsPerSampleWithPadding = physical;
      candidate->fSignedness = isUnsigned ? 0 : 1;
      candidate->fEndian = bigEndian;
      candidate->fScale = 0;
      // The player writes the recording's bytes as they are: only the exact format
      // will do.
      if (!candidate->IsCompatiblePlaybackSampleFormat(config)) continue;
      if (!best || candidate->IsBetterSampleFormatCandidate(best, config)) {
        best = candidate;
        bestFormat = i;
      }
    }
    if (!best) {
      std::cerr << "error: no suitable sample format available: status = 0\n" << *config << "\n";
      CloseHandle();
      return false;
    }
    int status = snd_pcm_hw_params_set_format(fAlsaPcm, params, static_cast<snd_pcm_format_t>(bestFormat));
    if (status < 0) return Fail("failed to set format", status);
    config->SetSampleFormatFrom(best);
    status = snd_pcm_hw_params_set_channels(fAlsaPcm, params, static_cast<unsigned>(config->fChannels));
    if (status < 0) return Fail("no suitable channel-count available", status);
    unsigned rate = static_cast<unsigned>(config->fSampleRate);
    // Direction 0 asks for the rate itself: "slightly above" (1) turns the asked rate
    // into the next integer on devices with a continuous range (pulse: 44101), which
    // the final set-up then refuses.
    int direction = 0;
    status = snd_pcm_hw_params_set_rate_near(fAlsaPcm, params, &rate, &direction);
    if (status < 0) return Fail("no suitable sampling-rate available", status);
    config->fSampleRate = static_cast<int32_t>(rate);
    status = snd_pcm_hw_params_set_access(fAlsaPcm, params, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (status < 0) return Fail("setting access type failed", status);
    status = snd_pcm_hw_params(fAlsaPcm, params);
    if (status < 0) {
      std::cerr << "error: setting hw-params failed: status = " << status << "\n"
                << *config << "\nalsaFormatOfBestCandidate = " << bestFormat << "\nsamplingRate=" << rate << "\n";
      CloseHandle();
      return false;
    }
    KSSOUNDPLAY_LOG("successfully opened ALSA-Sounddevice \"%s\" for playback\n", device.c_str());
    fBytesPerAllChannelsSample = config->GetBytesPerAllChannelsSample();
    return true;
  }

  snd_pcm_t* fAlsaPcm = nullptr;
  uint64_t fTotalBytesWrittenToDevice = 0;
  uint64_t fPrevPlayedBytes = 0;
  int fBytesPerAllChannelsSample = 0;
};

}  // namespace kestrel

KSSOUNDPLAY_PLUGIN_ENTRY(kestrel::KSSoundPlay_ApiWrapper_Alsa)
