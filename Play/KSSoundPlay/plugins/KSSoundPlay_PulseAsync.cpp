// The PulseAudio back-end: a playback stream on the asynchronous client API with a
// main loop of its own, stepped whenever the plug-in waits (no threads). The played
// position comes from the server's timing reports, which it sends by itself because
// the stream asks for automatic updates, extrapolated with the nominal rate between
// them.
//
// The user's terminal gets only what failed (the lines beginning with "error:"); how
// the connection comes up, every write and every timing report go to the log section
// "KSSoundPlay", for whoever debugs the timing.
#include <pulse/pulseaudio.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "Play/KSSoundPlay/KSSoundPlay_ApiWrapper.h"
#include "Play/KSSoundPlay/KSSoundPlay_Format.h"
#include "objects/KSTime.h"

namespace kestrel {

void KSSoundPlay_PulseAsync_LatencyUpdateCallback(pa_stream* stream, void* userdata);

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
    KSSOUNDPLAY_LOG("pid=%d: trying to open pulseaudio sound device\n", pid);
    fTimingValid = fTimingTimestampAtZeroValid = false;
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
    KSSOUNDPLAY_LOG("wait for context to be connected.\n");
    for (;;) {
      pa_context_state_t state = pa_context_get_state(fPulseContext);
      KSSOUNDPLAY_LOG("info: contextState = %d.\n", static_cast<int>(state));
      if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        fprintf(stderr, "error: Context connect failed, contextState = %d.\n", static_cast<int>(state));
        return false;
      }
      Pulse_MainloopStep(TimeDiff::Msecs(10));
      if (state == PA_CONTEXT_READY) break;
    }
    props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, "Kestrel Voice Playback");
    fPulseStream = pa_stream_new_with_proplist(fPulseContext, "Kestrel Voice Playback", &spec, nullptr, props);
    pa_proplist_free(props);
    if (!fPulseStream) return Error("error: Pulse Stream could not be created.\n");
    const char* sink = device == "default" || device == "plug:default" || device.empty() ? nullptr : device.c_str();
    // An idle sink renders silence as far ahead as its longest latency (two seconds for
    // the null sink and for a timer-scheduled ALSA sink), and a new stream is mixed in
    // only once what the sink cannot take back of that has played: it takes back no more
    // than the stream's buffer lasts. With the server's default buffer, a quarter of a
    // second, the sound began up to two seconds late after every start and speed change
    // while the pictures waited for it. The position comes from the read index, so the
    // longer buffer costs no accuracy, and a stop flushes it.
    constexpr pa_usec_t kBufferUsecs = 2500 * PA_USEC_PER_MSEC;
    pa_buffer_attr attr;
    attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kBufferUsecs, &spec));
    int status = pa_stream_connect_playback(fPulseStream, sink, &attr, PA_STREAM_AUTO_TIMING_UPDATE, nullptr, nullptr);
    if (status < 0) {
      fprintf(stderr, "error: Sounddevice %s could not be opened. connectState = %d, contextError = %s.\n",
              device.c_str(), status, pa_strerror(pa_context_errno(fPulseContext)));
      return false;
    }
    KSSOUNDPLAY_LOG("wait for stream to be connected.\n");
    for (;;) {
      pa_stream_state_t state = pa_stream_get_state(fPulseStream);
      KSSOUNDPLAY_LOG("wait for stream to be connected: streamstate =%d.\n", static_cast<int>(state));
      if (state == PA_STREAM_READY) {
        Pulse_MainloopStep(TimeDiff::Msecs(10));
        pa_stream_set_latency_update_callback(fPulseStream, KSSoundPlay_PulseAsync_LatencyUpdateCallback, this);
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
      if (state > PA_STREAM_TERMINATED) {
        fprintf(stderr, "error: Stream for Sounddevice %s has illegal state %d after connect.\n", device.c_str(),
                static_cast<int>(state));
        return false;
      }
      Pulse_MainloopStep(TimeDiff::Msecs(10));
    }
  }

  int Write(void* buffer, unsigned long size, KvError* err) override {
    KSSOUNDPLAY_LOG("KSSoundPlay_ApiWrapper_PulseAsync::Write:start: bufsize = %lu\n", size);
    if (!fPulseStream) return -1;
    // The server refuses a write that is not a whole number of frames (the stream
    // would fail and the playback end); a trailing part of a frame stays unwritten.
    const size_t frame = static_cast<size_t>(fBytesPerAllChannelsSample);
    size_t wanted = size - size % frame;
    // The server asks for data as the sink takes it, which the null sink does two
    // seconds at a time: a write that waited for room that long would keep the caller
    // from telling its parent the played position meanwhile. After a short wait it
    // comes back with nothing written.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
    size_t n = 0;
    for (;;) {
      size_t writable = pa_stream_writable_size(fPulseStream);
      KSSOUNDPLAY_LOG("KSSoundPlay_ApiWrapper_PulseAsync::Write:maxBytes = %ld:\n", static_cast<long>(writable));
      // (size_t)-1 is a stream that went away: the write below reports it.
      n = std::min(writable, wanted);
      n -= n % frame;
      if (n > 0 || wanted == 0) break;
      if (std::chrono::steady_clock::now() >= giveUp) return 0;
      if (!Pulse_MainloopStep(TimeDiff::Msecs(1))) return -1;
    }
    if (n == 0) return 0;
    int status = pa_stream_write(fPulseStream, buffer, n, nullptr, 0, PA_SEEK_RELATIVE);
    if (status < 0) {
      fprintf(stderr, "error: write to sound failed: returnvalue = %d\n", status);
      Pulse_MainloopStep(TimeDiff::Msecs(0));
      return -1;
    }
    fTotalBytesWrittenToDevice += n;
    Pulse_MainloopStep(TimeDiff::Msecs(0));
    KSSOUNDPLAY_LOG("KSSoundPlay_ApiWrapper_PulseAsync::Write:end: writtenBytes = %zu\n", n);
    return static_cast<int>(n);
  }

  // The newest timing report: the byte the server reads at its time stamp is heard
  // the sink's latency later.
  void LatencyUpdateCallback(pa_stream* stream) {
    KSSOUNDPLAY_LOG("KSSoundPlay_ApiWrapper_PulseAsync::LatencyUpdateCallback\n");
    if (stream != fPulseStream) return;
    const pa_timing_info* info = pa_stream_get_timing_info(stream);
    if (!info) {
      pa_operation* op = pa_stream_update_timing_info(stream, nullptr, nullptr);
      if (op) pa_operation_unref(op);
      KSSOUNDPLAY_LOG("KSSoundRec_Pulse_LatencyUpdateCallback: no timing info\n");
      fTimingValid = false;
      return;
    }
    // The read index, not the write index: what was written but not yet read waits in
    // the server's queue (a quarter of a second with the server's default buffer), and
    // counting it as played would put the sound that far ahead of the pictures.
    if (info->read_index_corrupt) {
      KSSOUNDPLAY_LOG("KSSoundRec_Pulse_LatencyUpdateCallback: read_index_corrupt\n");
      fTimingValid = false;
      return;
    }
    const Time heard = Time(info->timestamp) + TimeDiff(KvTimeDiffUsecsInt64(static_cast<int64_t>(info->sink_usec)));
    if (info->read_index != 0) {
      fTimingByteCount = static_cast<uint64_t>(info->read_index);
      fTimingTimestamp = heard;
      fTimingValid = true;
      KSSOUNDPLAY_LOG("PulseTiming in Callback: sink_usec = %llubyteCount = %llu, timestamp=(%lld,%lld)\n",
                      static_cast<unsigned long long>(info->sink_usec),
                      static_cast<unsigned long long>(fTimingByteCount), static_cast<long long>(heard.fSec),
                      static_cast<long long>(heard.fUSec));
      return;
    }
    KSSOUNDPLAY_LOG("KSSoundRec_Pulse_LatencyUpdateCallback: byte-count is zero\n");
    if (info->source_usec == 0) {
      KSSOUNDPLAY_LOG("KSSoundRec_Pulse_LatencyUpdateCallback: byte-count is zero and source_usec is zero -> ignore\n");
      return;
    }
    KSSOUNDPLAY_LOG("KSSoundRec_Pulse_LatencyUpdateCallback: byte-count is zero and source_usec > 0\n");
    fTimingValid = false;
    fTimingTimestampAtZero = heard;
    fTimingTimestampAtZeroValid = true;
  }

  bool GetPlayedBytesSinceOpen(unsigned long long* playedBytes, KvError* err) override {
    bool ok = fPulseStream && fTimingValid;
    if (ok) {
      const double since = (Time::Now_10msecFastThreadSafe() - fTimingTimestamp).AsSecsDouble();
      const double played = static_cast<double>(fTimingByteCount) +
                            std::trunc(static_cast<double>(fSampleRate) * fBytesPerAllChannelsSample * since);
      // The extrapolation runs ahead of a report that comes late and goes on past the
      // end of the data, and right after a report its instant still lies ahead: the
      // position neither goes back nor beyond what was written.
      const uint64_t top = std::max(fPrevPlayedBytes, fTotalBytesWrittenToDevice);
      uint64_t bytes = played <= static_cast<double>(fPrevPlayedBytes) ? fPrevPlayedBytes
                       : played >= static_cast<double>(top)            ? top
                                                                       : static_cast<uint64_t>(played);
      fPrevPlayedBytes = bytes;
      *playedBytes = bytes;
    } else {
      Pulse_MainloopStep(TimeDiff::Msecs(0));
    }
    KSSOUNDPLAY_LOG("KSSoundPlay_ApiWrapper_PulseAsync::GetPlayedBytesSinceOpen: ok = %d\n", ok ? 1 : 0);
    return ok;
  }

  void Drain(KvError* err) override {
    KSSOUNDPLAY_LOG("KSSoundPlay_ApiWrapper_PulseAsync::Drain\n");
    if (!fPulseStream) return;
    if (fDrainOperation) pa_operation_unref(fDrainOperation);
    fDrainOperation = pa_stream_drain(fPulseStream, nullptr, nullptr);
  }

  bool IsBufferEmpty(KvError* err) override {
    if (!fPulseStream) return true;
    if (!fDrainOperation) return false;
    Pulse_MainloopStep(TimeDiff::Msecs(1));
    return pa_operation_get_state(fDrainOperation) != PA_OPERATION_RUNNING;
  }

  void StopImmediately(KvError* err) override {
    KSSOUNDPLAY_LOG("KSSoundPlay_ApiWrapper_PulseAsync::StopImmediately\n");
    if (!fPulseStream) return;
    pa_operation* cork = pa_stream_cork(fPulseStream, 1, nullptr, nullptr);
    pa_operation* flush = pa_stream_flush(fPulseStream, nullptr, nullptr);
    if (cork) pa_operation_unref(cork);
    if (flush) pa_operation_unref(flush);
  }

  void Close(KvError* err) override {
    KSSOUNDPLAY_LOG("KSSoundPlay_ApiWrapper_PulseAsync::Close\n");
    Release();
  }

 private:
  bool Error(const char* text) {
    fputs(text, stderr);
    return false;
  }

  // One iteration of the own main loop, waiting at most `timeout`; false when the loop
  // failed (the server went away).
  bool Pulse_MainloopStep(const TimeDiff& timeout) {
    if (!fPulseMainloop) return false;
    if (pa_mainloop_prepare(fPulseMainloop, static_cast<int>(KvTimeDiffToUsecsInt64(timeout))) < 0) return false;
    if (pa_mainloop_poll(fPulseMainloop) < 0) return false;
    return pa_mainloop_dispatch(fPulseMainloop) >= 0;
  }

  void Release() {
    if (fDrainOperation) pa_operation_unref(fDrainOperation);
    fDrainOperation = nullptr;
    if (fPulseStream) {
      pa_stream_set_latency_update_callback(fPulseStream, nullptr, nullptr);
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
  uint64_t fTimingByteCount = 0;
  Time fTimingTimestamp;
  bool fTimingValid = false;
  Time fTimingTimestampAtZero;  // kept for diagnostics; a playback stream reports none
  bool fTimingTimestampAtZeroValid = false;
  int fBytesPerAllChannelsSample = 0;
  int fSampleRate = 0;
  pa_operation* fDrainOperation = nullptr;
  // 64 bits: 32 would wrap after some seven hours of CD-quality stereo.
  uint64_t fTotalBytesWrittenToDevice = 0;
  uint64_t fPrevPlayedBytes = 0;  // the last position handed out
};

void KSSoundPlay_PulseAsync_LatencyUpdateCallback(pa_stream* stream, void* userdata) {
  static_cast<KSSoundPlay_ApiWrapper_PulseAsync*>(userdata)->LatencyUpdateCallback(stream);
}

}  // namespace kestrel

KSSOUNDPLAY_PLUGIN_ENTRY(kestrel::KSSoundPlay_ApiWrapper_PulseAsync)
