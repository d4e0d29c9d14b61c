// The PulseAudio back-end: a playback stream on the asynchronous client API with a
// main loop of its own, stepped whenever the plug-in waits (no threads). The played
// position comes from the server's timing reports (sent by itself, the stream asks
// for automatic updates), interpolated between them.
#include <pulse/pulseaudio.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "Play/KSSoundPlay/KSSoundPlay_ApiWrapper.h"

namespace kestrel {

class KSSoundPlay_ApiWrapper_PulseAsync : public KSSoundPlay_ApiWrapper {
 public:
  ~KSSoundPlay_ApiWrapper_PulseAsync() override { Release(); }

  // 8 bits only unsigned; 16 and 32 bits signed; 24 bits packed in 3 or 4 bytes.
  static pa_sample_format_t GetPulseAudioFormatOfKSConfig(const KSSoundPlay_ApiWrapper_DeviceConfig& c) {
    const bool big = c.fEndian == 1;
    switch (c.fBitsPerSample) {
      case 8: return c.fSignedness == 0 && c.fScale == 0 ? PA_SAMPLE_U8 : PA_SAMPLE_INVALID;
      case 16: return big ? PA_SAMPLE_S16BE : PA_SAMPLE_S16LE;
      case 24:
        if (c.fBitsPerSampleWithPadding == 24) return big ? PA_SAMPLE_S24BE : PA_SAMPLE_S24LE;
        if (c.fBitsPerSampleWithPadding == 32) return big ? PA_SAMPLE_S24_32BE : PA_SAMPLE_S24_32LE;
        return PA_SAMPLE_INVALID;
      case 32: return big ? PA_SAMPLE_S32BE : PA_SAMPLE_S32LE;
      default: return PA_SAMPLE_INVALID;
    }
  }

  bool Open(std::string device, Ptr<KSSoundPlay_ApiWrapper_DeviceConfig> config, KvError* err) override {
    Release();
    const int pid = static_cast<int>(getpid());
    fprintf(stderr, "pid=%d: trying to open pulseaudio sound device\n", pid);
    fBytesPerAllChannelsSample = config->GetBytesPerAllChannelsSample();
    fSampleRate = config->fSampleRate;
    fTotalBytesWrittenToDevice = fPrevPlayedBytes = 0;
    pa_sample_spec spec;
    spec.format = GetPulseAudioFormatOfKSConfig(*config);
    spec.channels = static_cast<uint8_t>(config->fChannels);
    spec.rate = static_cast<uint32_t>(config->fSampleRate);
    if (spec.format == PA_SAMPLE_INVALID) {
      fprintf(stderr, "pid=%d: error: audio sample type of recording is not supported by Pulseaudio\n", pid);
      return false;
    }
    if (!pa_sample_spec_valid(&spec) || fBytesPerAllChannelsSample <= 0) {
      fprintf(stderr, "pid=%d: error: audio sample spec of recording is not valid for Pulseaudio\n", pid);
      return false;
    }
    fPulseMainloop = pa_mainloop_new();
    if (!fPulseMainloop) return Error("error: Pulse Mainloop could not be allocated.\n");
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Kestrel");
    fPulseContext = pa_context_new_with_proplist(pa_mainloop_get_api(fPulseMainloop), "Kestrel", props);
    pa_proplist_free(props);
    if (!fPulseContext) return Error("error: Pulse Context could not be created.\n");
    if (pa_context_connect(fPulseContext, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
      return Error("error: Pulse Context could not be connected.\n");
    }
    fprintf(stderr, "wait for context to be connected.\n");
    for (;;) {
      pa_context_state_t state = pa_context_get_state(fPulseContext);
      if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        fprintf(stderr, "error: Context connect failed, contextState = %d.\n", static_cast<int>(state));
        return false;
      }
      MainloopStep(10);
      if (state == PA_CONTEXT_READY) break;
    }
    props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, "Kestrel Voice Playback");
    fPulseStream = pa_stream_new_with_proplist(fPulseContext, "Kestrel Voice Playback", &spec, nullptr, props);
    pa_proplist_free(props);
    if (!fPulseStream) return Error("error: Pulse Stream could not be created.\n");
    const char* sink = device == "default" || device == "plug:default" || device.empty() ? nullptr : device.c_str();
    // Interpolated timing: the position between two of the server's reports follows
    // the clock, and it is the read position less the sink's latency, what is heard.
    int status = pa_stream_connect_playback(
        fPulseStream, sink, nullptr,
        static_cast<pa_stream_flags_t>(PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING), nullptr,
        nullptr);
    if (status < 0) {
      fprintf(stderr, "error: Sounddevice %s could not be opened. connectState = %d, contextError = %s.\n",
              device.c_str(), status, pa_strerror(pa_context_errno(fPulseContext)));
      return false;
    }
    fprintf(stderr, "wait for stream to be connected.\n");
    for (;;) {
      pa_stream_state_t state = pa_stream_get_state(fPulseStream);
      if (state == PA_STREAM_READY) {
        MainloopStep(10);
        return true;
      }
      if (state == PA_STREAM_FAILED) {
        int error = pa_context_errno(fPulseContext);
        fprintf(stderr, "error: Stream for Sounddevice \"%s\" invalid after connect.\nerror-number %d, error-text: \"%s\"\n",
                device.c_str(), error, pa_strerror(error));
        return false;
      }
      if (state == PA_STREAM_TERMINATED) {
        fprintf(stderr, "error: Stream for Sounddevice %s terminated after connect.\n", device.c_str());
        return false;
      }
      MainloopStep(10);
    }
  }

  int Write(void* buffer, unsigned long size, KvError* err) override {
    if (!fPulseStream) return -1;
    const size_t frame = static_cast<size_t>(fBytesPerAllChannelsSample);
    // The server refuses a write that is not a whole number of frames.
    size_t wanted = size - size % frame;
    if (wanted == 0) return 0;
    size_t writable = 0;
    for (;;) {
      writable = pa_stream_writable_size(fPulseStream);
      if (writable == static_cast<size_t>(-1)) {
        fprintf(stderr, "error: write to sound failed: stream is gone\n");
        return -1;
      }
      writable -= writable % frame;
      if (writable > 0) break;
      // The server's request for more data wakes the poll; the bound only keeps the
      // recording-time reports coming while the server is slow to ask.
      if (!MainloopStep(10)) return -1;
    }
    size_t n = std::min(writable, wanted);
    int status = pa_stream_write(fPulseStream, buffer, n, nullptr, 0, PA_SEEK_RELATIVE);
    MainloopStep(0);
    if (status < 0) {
      fprintf(stderr, "error: write to sound failed: returnvalue = %d\n", status);
      return -1;
    }
    fTotalBytesWrittenToDevice += n;
    return static_cast<int>(n);
  }

  bool GetPlayedBytesSinceOpen(unsigned long long* playedBytes, KvError* err) override {
    if (!fPulseStream) return false;
    MainloopStep(0);
    pa_usec_t usec = 0;
    if (pa_stream_get_time(fPulseStream, &usec) < 0) return false;
    uint64_t frames = static_cast<uint64_t>(static_cast<double>(usec) / 1e6 * fSampleRate);
    uint64_t played = frames * static_cast<uint64_t>(fBytesPerAllChannelsSample);
    // Never backwards and never beyond what was written.
    played = std::clamp(played, fPrevPlayedBytes, std::max(fPrevPlayedBytes, fTotalBytesWrittenToDevice));
    fPrevPlayedBytes = played;
    *playedBytes = played;
    return true;
  }

  void Drain(KvError* err) override {
    if (!fPulseStream) return;
    if (fDrainOperation) pa_operation_unref(fDrainOperation);
    fDrainOperation = pa_stream_drain(fPulseStream, nullptr, nullptr);
  }

  bool IsBufferEmpty(KvError* err) override {
    if (!fPulseStream) return true;
    if (!fDrainOperation) return false;
    MainloopStep(1);
    return pa_operation_get_state(fDrainOperation) != PA_OPERATION_RUNNING;
  }

  void StopImmediately(KvError* err) override {
    if (!fPulseStream) return;
    pa_operation* cork = pa_stream_cork(fPulseStream, 1, nullptr, nullptr);
    pa_operation* flush = pa_stream_flush(fPulseStream, nullptr, nullptr);
    if (cork) pa_operation_unref(cork);
    if (flush) pa_operation_unref(flush);
    MainloopStep(0);
  }

  void Close(KvError* err) override { Release(); }

 private:
  bool Error(const char* text) {
    fputs(text, stderr);
    return false;
  }

  // One iteration of the own main loop, waiting at most `msecs`; false when the loop
  // failed (the server went away).
  bool MainloopStep(int msecs) {
    if (!fPulseMainloop) return false;
    if (pa_mainloop_prepare(fPulseMainloop, msecs * 1000) < 0) return false;
    if (pa_mainloop_poll(fPulseMainloop) < 0) return false;
    return pa_mainloop_dispatch(fPulseMainloop) >= 0;
  }

  void Release() {
    if (fDrainOperation) pa_operation_unref(fDrainOperation);
    fDrainOperation = nullptr;
    if (fPulseStream) {
      pa_stream_disconnect(fPulseStream);
      pa_stream_unref(fPulseStream);
    }
    fPulseStream = nullptr;
    if (fPulseContext) {
      pa_context_disconnect(fPulseContext);
      pa_context_unref(fPulseContext);
    }
    fPulseContext = nullptr;
    if (fPulseMainloop) pa_mainloop_free(fPulseMainloop);
    fPulseMainloop = nullptr;
  }

  pa_mainloop* fPulseMainloop = nullptr;
  pa_context* fPulseContext = nullptr;
  pa_stream* fPulseStream = nullptr;
  pa_operation* fDrainOperation = nullptr;
  int fBytesPerAllChannelsSample = 0;
  int fSampleRate = 0;
  uint64_t fTotalBytesWrittenToDevice = 0;
  uint64_t fPrevPlayedBytes = 0;
};

}  // namespace kestrel

KSSOUNDPLAY_PLUGIN_ENTRY(kestrel::KSSoundPlay_ApiWrapper_PulseAsync)
