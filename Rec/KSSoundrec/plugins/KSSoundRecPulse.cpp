// libKSSoundRec_PulseAsync: the PulseAudio capture back-end of KSSoundRec, on the
// asynchronous client API with a main loop of its own that it steps whenever it waits
// (no threads). It calls back into the loading program (KSSoundRec_CouldNotStart, the
// log, the clock and the memory functions).
#include <pulse/pulseaudio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "Rec/KSSoundrec/KSSoundRecApi.h"
#include "Rec/KSSoundrec/KSSoundRecProtocol.h"
#include "base/KSLog.h"
#include "base/KvTime.h"

extern "C" {
// Captures sound from a PulseAudio server and offers it to the recorder as a table of functions
// held by a factory. Opening connects a context and then a stream, and reading copies out the
// fragments the server sends; both wait by stepping the private main loop. The latency callback
// runs inside those steps and leaves timing points in the wrapper's data, which the timestamp
// query hands out and the buffered-bytes estimate counts from. Timing therefore advances only
// while something opens or reads.
KSSoundRec_ApiWrapper_Factory_struct* KSSoundRec_ApiWrapper_PulseAsync_GetOrCreateFactory(void);
int KSSoundRec_PulseFormatToKSFormat(pa_sample_format_t pulseFormat, KSSoundRec_RawSoundDataFormat_struct* format);
}

namespace {

struct KSSoundRec_ApiWrapperData_Pulse_struct {
  pa_mainloop* fPulseMainloop;
  pa_context* fPulseContext;
  pa_stream* fPulseStream;
  // The three buffer pointers refer to a fragment in PulseAudio's own memory that was only partly
  // delivered. They are valid until pa_stream_drop and are never freed here; null means no
  // fragment is held.
  const uint8_t* fBuffer;
  const uint8_t* fNextToDeliver;
  const uint8_t* fAfterEndOfBuffer;
  uint64_t fTimingByteCount;
  struct timeval fTimingTimestamp;
  // Set by a new report and cleared when the query hands the point out, so each point is used at
  // most once.
  int fTimingValid;
  struct timeval fTimingTimestampAtZero;
  int fTimingTimestampAtZeroValid;
  int fHaveTimingPoint; /* fTimingByteCount and fTimingTimestamp were set once */
};

struct KSSoundRec_ApiWrapperFactoryData_Pulse_struct {
  int dummy;
};

KSSoundRec_ApiWrapper_Factory_struct* gFactory = nullptr;
KSSoundRec_ApiWrapperFactoryData_Pulse_struct gFactoryData = {0};
KSLogSection gLog = nullptr;

// Returns null for a missing wrapper or one without main loop and context, so every entry point
// can test a single pointer.
KSSoundRec_ApiWrapperData_Pulse_struct* Data(KSSoundRec_ApiWrapper_struct* w) {
  auto* d = w ? (KSSoundRec_ApiWrapperData_Pulse_struct*)w->fApiWrapperData : nullptr;
  return d && d->fPulseMainloop && d->fPulseContext ? d : nullptr;
}

void KSSoundRec_Pulse_MainloopStep(pa_mainloop* loop) {
  // The timeout is in microseconds, so one step waits at most 100 ms. A step may therefore end
  // with nothing changed, and callers check their condition again after each one.
  pa_mainloop_prepare(loop, 100 * 1000);
  pa_mainloop_poll(loop);
  pa_mainloop_dispatch(loop);
}

struct timeval Minus(struct timeval t, pa_usec_t usec) {
  return KvTimeSub(t, KvTimeDiffUsecsInt64((int64_t)usec));
}

// PulseAudio stamps its timing reports with the wall clock, read just before the report
// arrives; the sync entries are on the recorder's clock, which a step of the wall clock
// does not move. Only the report's age is taken from the wall clock: a step between the
// stamp and now would make the age the step's size (an hour off), so an age that is
// negative or longer than any report waits is taken as none.
struct timeval OnRecorderClock(struct timeval wall) {
  timediff age = KvTimeDiff(KvTimeNow(), wall);
  const double secs = KvTimeDiffToSecsDouble(age);
  // When the age is rejected, the result is simply the recorder's present time.
  if (secs < 0 || secs > 1) age = KvTimeDiffZero();
  return KvTimeSub(KvTimeRecorderNow(), age);
}

// Runs from pa_mainloop_dispatch on the thread that steps the loop, so it shares the wrapper's
// data with the readers without locks. It stores a counted point, stores a point for byte zero, or
// marks the timing as not valid.
void KSSoundRec_Pulse_LatencyUpdateCallback(pa_stream* stream, void* userData) {
  auto* w = (KSSoundRec_ApiWrapper_struct*)userData;
  fprintf(stderr, "KSSoundRec_Pulse_LatencyUpdateCallback\n");
  fflush(stderr);
  KSSoundRec_ApiWrapperData_Pulse_struct* d = Data(w);
  if (!d) return;
  const pa_timing_info* info = pa_stream_get_timing_info(stream);
  if (!info) {
    // Asks the server for a fresh report, which will come through a later step. The unref gives up
    // only this side's reference; the request itself goes on.
    pa_operation* op = pa_stream_update_timing_info(stream, nullptr, nullptr);
    if (op) pa_operation_unref(op);
    fprintf(stderr, "KSSoundRec_Pulse_LatencyUpdateCallback: no timing info\n");
    fflush(stderr);
    d->fTimingValid = 0;
    return;
  }
  // The count that belongs to the capture instant is the server's write index: the
  // bytes it had captured into the stream when it took the time stamp, the last of them
  // captured the source latency earlier. The read index lags behind by whatever waits
  // in the stream's queue, which would shift every sync entry by a varying amount.
  if (info->write_index_corrupt) {
    fprintf(stderr, "KSSoundRec_Pulse_LatencyUpdateCallback: read_index_corrupt\n");
    fflush(stderr);
    d->fTimingValid = 0;
    return;
  }
  // The source latency is taken off first, so the age covers both delays: a report stamped 5 ms
  // ago with a latency of 40 ms gives an instant 45 ms before the recorder's present time.
  struct timeval stamp = OnRecorderClock(Minus(info->timestamp, info->source_usec));
  if (info->write_index > 0) {
    d->fTimingByteCount = (uint64_t)info->write_index;
    d->fTimingTimestamp = stamp;
    d->fTimingValid = 1;
    d->fHaveTimingPoint = 1;
    fprintf(stderr, "PulseTiming in Callback: source_usec = %llu, byteCount = %llu, timestamp=(%llu,%d)\n",
            (unsigned long long)info->source_usec, (unsigned long long)d->fTimingByteCount,
            (unsigned long long)stamp.tv_sec, (int)stamp.tv_usec);
    fflush(stderr);
    return;
  }
  fprintf(stderr, "KSSoundRec_Pulse_LatencyUpdateCallback: byte-count is zero\n");
  // With no bytes counted yet but a latency known, the stamp marks where the stream begins. It is
  // kept apart from the counted point, and a later report of this kind replaces it.
  if (info->source_usec > 0) {
    fprintf(stderr, "KSSoundRec_Pulse_LatencyUpdateCallback: byte-count is zero and source_usec > 0\n");
    d->fTimingValid = 0;
    d->fTimingTimestampAtZero = stamp;
    d->fTimingTimestampAtZeroValid = 1;
  } else {
    fprintf(stderr, "KSSoundRec_Pulse_LatencyUpdateCallback: byte-count is zero and source_usec is zero -> ignore\n");
  }
  fflush(stderr);
}

// Reports the reason to the recording and returns null, so that each failed step of opening can
// leave with one statement.
KSSoundRec_ApiWrapper_struct* GiveUp(KSSoundRec_Recording_struct* rec, int reason, KvError* err) {
  fflush(stderr);
  KSSoundRec_CouldNotStart(rec, reason, err);
  return nullptr;
}

// Works through context, stream and format in that order, since each needs the one before. The
// wrapper is built only when all are ready, and null means the failure was already reported
// through GiveUp.
KSSoundRec_ApiWrapper_struct* KSSoundRec_OpenAndConfigureSoundDevice_Pulse(KSSoundRec_ApiWrapper_Factory_struct* factory,
                                                                          KSSoundRec_Recording_struct* rec, KvError* err) {
  fprintf(stderr, "pid= %d: trying to open pulseaudio sound device\n", (int)getpid());
  pa_sample_spec spec;
  spec.format = PA_SAMPLE_S16LE;
  spec.channels = (uint8_t)KSSoundRec_Recording_GetChannels(rec);
  spec.rate = (uint32_t)KSSoundRec_Recording_GetSamplingRate(rec);
  if (!pa_sample_spec_valid(&spec)) {
    fprintf(stderr, "error: cannot hand,e pulse-audio sample format %d for Sounddevice %s.\n", (int)spec.format,
            KSSoundRec_Recording_GetDeviceName(rec));
    return GiveUp(rec, KSSoundRecReason_SoundDeviceConfigError, err);
  }
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) {
    fprintf(stderr, "error: Pulse Mainloop could not be allocated.\n");
    return GiveUp(rec, KSSoundRecReason_SoundDeviceOpenError, err);
  }
  pa_context* context = pa_context_new_with_proplist(pa_mainloop_get_api(loop), "Kestrel", nullptr);
  if (!context) {
    fprintf(stderr, "error: Pulse Context could not be created.\n");
    return GiveUp(rec, KSSoundRecReason_SoundDeviceOpenError, err);
  }
  // This only starts the connection. The server's answer arrives while the loop is stepped, hence
  // the wait on the context state below.
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
    fprintf(stderr, "error: Pulse Context could not be connected.\n");
    return GiveUp(rec, KSSoundRecReason_SoundDeviceOpenError, err);
  }
  fprintf(stderr, "wait for context to be connected.\n");
  for (;;) {
    pa_context_state_t state = pa_context_get_state(context);
    fprintf(stderr, "info: contextState = %d.\n", (int)state);
    if (state == PA_CONTEXT_READY) break;
    // Neither state can turn into READY any more, so waiting on would never end.
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
      fprintf(stderr, "error: Context connect failed, contextState = %d.\n", (int)state);
      return GiveUp(rec, KSSoundRecReason_SoundDeviceOpenError, err);
    }
    KSSoundRec_Pulse_MainloopStep(loop);
  }
  KSSoundRec_Pulse_MainloopStep(loop);
  pa_stream* stream = pa_stream_new_with_proplist(context, "Kestrel Voice Recording", &spec, nullptr, nullptr);
  if (!stream) {
    fprintf(stderr, "error: Pulse Stream could not be created.\n");
    return GiveUp(rec, KSSoundRecReason_SoundDeviceOpenError, err);
  }
  const char* device = KSSoundRec_Recording_GetDeviceName(rec);
  // A null source makes the server choose its default one. Both ALSA-style default names and the
  // empty string are mapped to it; other names are passed on unchanged.
  const char* source =
      (strcmp(device, "default") == 0 || strcmp(device, "plug:default") == 0 || !*device) ? nullptr : device;
  // With default attributes the server hands out record fragments of about 2 s; a
  // fragment of one level unit keeps the level meter and the request handling live.
  int64_t frameBytes = (int64_t)pa_frame_size(&spec);
  pa_buffer_attr attr;
  // Sets each field to (uint32_t)-1, PulseAudio's mark for "let the server choose"; only fragsize
  // is then given a value.
  memset(&attr, 0xff, sizeof attr);
  // A tenth of a second of sound: at 44100 Hz, stereo, 16 bits, a frame has 4 bytes and the
  // fragment 4 x 44100 / 10 = 17640 bytes.
  attr.fragsize = (uint32_t)(frameBytes * spec.rate / 10);
  // The automatic timing updates are what drive the latency callback. The latency flag makes the
  // server adjust the source to the fragment size asked for above.
  int connectState = pa_stream_connect_record(
      stream, source, &attr, (pa_stream_flags_t)(PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY));
  if (connectState < 0) {
    fprintf(stderr, "error: Sounddevice %s could not be opened. connectState = %d, contextError = %s.\n", device,
            connectState, pa_strerror(pa_context_errno(context)));
    return GiveUp(rec, KSSoundRecReason_SoundDeviceOpenError, err);
  }
  fprintf(stderr, "wait for stream to be connected.\n");
  for (;;) {
    pa_stream_state_t state = pa_stream_get_state(stream);
    fprintf(stderr, "wait for stream to be connected: streamstate =%d.\n", (int)state);
    if (state == PA_STREAM_READY) break;
    if (state == PA_STREAM_FAILED) {
      int e = pa_context_errno(context);
      fprintf(stderr, "error: Stream for Sounddevice \"%s\" invalid after connect.\nerror-number %d, error-text: \"%s\"\n",
              device, e, pa_strerror(e));
      return GiveUp(rec, KSSoundRecReason_SoundDeviceOpenError, err);
    }
    if (state == PA_STREAM_TERMINATED) {
      fprintf(stderr, "error: Stream for Sounddevice %s terminated after connect.\n", device);
      return GiveUp(rec, KSSoundRecReason_SoundDeviceOpenError, err);
    }
    if (state > PA_STREAM_TERMINATED) {
      fprintf(stderr, "error: Stream for Sounddevice %s has illegal state %d after connect.\n", device, (int)state);
      return GiveUp(rec, KSSoundRecReason_SoundDeviceOpenError, err);
    }
    KSSoundRec_Pulse_MainloopStep(loop);
  }
  KSSoundRec_Pulse_MainloopStep(loop);
  KSSoundRec_RawSoundDataFormat_struct* actual = KSSoundRec_Recording_GetActualFormat(rec);
  // The stream was not opened with flags that let the server change the format, so the server
  // converts to the requested spec, and spec describes the delivered bytes.
  actual->fChannels = spec.channels;
  actual->fSamplingRate = (int32_t)spec.rate;
  if (!KSSoundRec_PulseFormatToKSFormat(spec.format, actual)) {
    fprintf(stderr, "error: cannot hand,e pulse-audio sample format %d for Sounddevice %s.\n", (int)spec.format, device);
    return GiveUp(rec, KSSoundRecReason_SoundDeviceConfigError, err);
  }
  auto* d = (KSSoundRec_ApiWrapperData_Pulse_struct*)Kvmem_alloc(sizeof(KSSoundRec_ApiWrapperData_Pulse_struct), err);
  auto* w = (KSSoundRec_ApiWrapper_struct*)Kvmem_alloc(sizeof(KSSoundRec_ApiWrapper_struct), err);
  // Both allocations are tested together; free() accepts the null of whichever failed.
  if (!d || !w) {
    free(d);
    free(w);
    return GiveUp(rec, KSSoundRecReason_SoundDeviceOpenError, err);
  }
  // Zeroing also means that no fragment is held and no timing point exists yet.
  memset(d, 0, sizeof *d);
  d->fPulseMainloop = loop;
  d->fPulseContext = context;
  d->fPulseStream = stream;
  w->fFunctions = factory->fFunctions;
  w->fRec = rec;
  w->fApiWrapperData = d;
  // Set last because the callback reaches its data through w, which must be complete by then.
  pa_stream_set_latency_update_callback(stream, KSSoundRec_Pulse_LatencyUpdateCallback, w);
  fflush(stderr);
  return w;
}

// Blocks until there is sound and returns between 1 and size bytes for a positive size, or -1 on
// an error. A fragment larger than size is delivered over several calls: 17640 bytes read with a
// size of 8192 come as 8192, 8192 and 1256.
int64_t KSSoundRec_ReadPcmData_Pulse(KSSoundRec_ApiWrapper_struct* w, void* buffer, int64_t size, KvError*) {
  KSSoundRec_ApiWrapperData_Pulse_struct* d = Data(w);
  if (!d) return -1;
  if (d->fBuffer) {
    int64_t rest = d->fAfterEndOfBuffer - d->fNextToDeliver;
    if (rest > size) {
      memcpy(buffer, d->fNextToDeliver, (size_t)size);
      d->fNextToDeliver += size;
      return size;
    }
    // The rest is copied before the drop, because pa_stream_drop gives the fragment's memory back.
    // A rest of exactly size bytes also comes here, so no empty remainder is kept.
    memcpy(buffer, d->fNextToDeliver, (size_t)rest);
    d->fBuffer = d->fNextToDeliver = d->fAfterEndOfBuffer = nullptr;
    pa_stream_drop(d->fPulseStream);
    return rest;
  }
  for (;;) {
    const void* data = nullptr;
    size_t length = 0;
    int status = pa_stream_peek(d->fPulseStream, &data, &length);
    if (status < 0) {
      const char* text = pa_strerror(pa_context_errno(d->fPulseContext));
      fprintf(stderr, "pid= %d: error: read from sound failed: returnvalue = %d, error = %s\n", (int)getpid(), status,
              text);
      KSLOG_ENTRY(gLog, "KSSoundRecPulse", "read from sound failed: returnvalue = %d, error = %s\n", status, text);
      return -1;
    }
    // Nothing is queued, so there is nothing to drop either; the loop is stepped to let more sound
    // arrive.
    if (length == 0) {
      KSSoundRec_Pulse_MainloopStep(d->fPulseMainloop);
      continue;
    }
    if (!data) {  // a hole in the stream
      // A hole has a length but no data. Without the drop, the next peek would return the same
      // hole again.
      pa_stream_drop(d->fPulseStream);
      continue;
    }
    KSLOG_ENTRY(gLog, "KSSoundRecPulse",
                "pid= %d: after read from pulseaudio sound device. peekStatus=%d , readBufferSize = %d, "
                "readBytesCount=%d, buffer=%p, bufferPtr=%p\n",
                (int)getpid(), status, (int)size, (int)length, buffer, data);
    if ((int64_t)length <= size) {
      memcpy(buffer, data, length);
      pa_stream_drop(d->fPulseStream);
      return (int64_t)length;
    }
    memcpy(buffer, data, (size_t)size);
    // The fragment is not dropped yet, so the pointers stay valid and the next call continues at
    // fNextToDeliver.
    d->fBuffer = (const uint8_t*)data;
    d->fNextToDeliver = d->fBuffer + size;
    d->fAfterEndOfBuffer = d->fBuffer + length;
    return size;
  }
}

int KSSoundRec_GetTotalRecordedBytesWithTimestamp_Pulse(KSSoundRec_ApiWrapper_struct* w, uint64_t* bytes,
                                                        struct timeval* instant) {
  KSSoundRec_ApiWrapperData_Pulse_struct* d = Data(w);
  // A point for byte zero alone does not pass this test; it waits until a counted point has
  // arrived. The first query then returns 0 bytes with the instant of the start, and the next one
  // returns the counted point, whose flag was left set.
  if (!d || !d->fTimingValid) return 0;
  if (d->fTimingTimestampAtZeroValid) {
    *bytes = 0;
    *instant = d->fTimingTimestampAtZero;
    d->fTimingTimestampAtZeroValid = 0;
    return 1;
  }
  *bytes = d->fTimingByteCount;
  *instant = d->fTimingTimestamp;
  d->fTimingValid = 0;
  return 1;
}

// Estimates how many captured bytes the recorder has not read yet, by extending the last timing
// point to the present at the nominal data rate.
int64_t KSSoundRec_CurrentlyBuffered_Pulse(KSSoundRec_ApiWrapper_struct* w, KvError*) {
  KSSoundRec_ApiWrapperData_Pulse_struct* d = Data(w);
  // Before the first timing report there is no point to count from: the server then
  // holds at most the start of the stream, taken as nothing.
  if (!d || !d->fHaveTimingPoint) return 0;
  double since = KvTimeDiffToSecsDouble(KvTimeDiff(KvTimeRecorderNow(), d->fTimingTimestamp));
  int64_t B = KSSoundRec_Recording_GetBytesPerAllChannelsSample(w->fRec);
  int64_t rate = KSSoundRec_Recording_GetActualFormat(w->fRec)->fSamplingRate;
  // With a point of 176400 bytes taken 0.5 s ago, 4 bytes per frame and 44100 Hz, 88200 bytes are
  // added; if 250000 are already recorded, 14600 remain. The total is cast to a signed type so
  // that an estimate running behind goes negative and is returned as 0.
  int64_t b = (int64_t)d->fTimingByteCount + (int64_t)(since * (double)B * (double)rate) -
              (int64_t)KSSoundRec_Recording_GetTotalBytes(w->fRec);
  return b < 0 ? 0 : b;
}

// The stream's callback still refers to the wrapper, so the main loop must not be stepped after
// this call.
void KSSoundRec_ClosePcmData_Pulse(KSSoundRec_ApiWrapper_struct* w, KvError*) {
  if (!w) return;
  // Stream, context and main loop stay until the process ends, right after.
  free(w->fApiWrapperData);
  free(w);
}

}  // namespace

// Accepts linear integer formats only. Fields are filled in before some of the checks, so format
// may be used only when the result is 1.
int KSSoundRec_PulseFormatToKSFormat(pa_sample_format_t f, KSSoundRec_RawSoundDataFormat_struct* format) {
  // These samples hold 24 significant bits in 4 bytes. The size-based branch would report 32 bits
  // for them, whereas S16LE with its 2 bytes correctly gives 16 for both fields.
  if (f == PA_SAMPLE_S24_32LE || f == PA_SAMPLE_S24_32BE) {
    format->fBitsPerSample = 24;
    format->fBitsPerSampleWithPadding = 32;
  } else {
    size_t size = pa_sample_size_of_format(f);
    if (size < 1) return 0;
    format->fBitsPerSample = format->fBitsPerSampleWithPadding = (int32_t)(size * 8);
  }
  format->fSignedness = f == PA_SAMPLE_U8 ? 0 : 1;
  int be = pa_sample_format_is_be(f);
  if (be != 0 && be != 1) return 0;
  format->fEndian = be;
  if (f == PA_SAMPLE_ALAW || f == PA_SAMPLE_ULAW) return 0;
  format->fScale = 0;
  if (f == PA_SAMPLE_FLOAT32LE || f == PA_SAMPLE_FLOAT32BE) return 0;
  return 1;
}

// Creates the factory on the first call and returns the same one afterwards, so callers must not
// free it. The global is set last: if the allocation fails it stays null and the next call tries
// again.
KSSoundRec_ApiWrapper_Factory_struct* KSSoundRec_ApiWrapper_PulseAsync_GetOrCreateFactory(void) {
  if (gFactory) return gFactory;
  KvError err = nullptr;
  gLog = KSLogSect("KSSoundRec-Pulse-Details", &err);
  auto* f = (KSSoundRec_ApiWrapper_Factory_struct*)Kvmem_alloc(sizeof(KSSoundRec_ApiWrapper_Factory_struct), &err);
  KvError_Release(&err);
  if (!f) return nullptr;
  // The entries are matched by position, so their order must follow the function table's
  // declaration; the null marks an operation this back-end does not provide.
  f->fFunctions = {KSSoundRec_OpenAndConfigureSoundDevice_Pulse, KSSoundRec_ReadPcmData_Pulse,
                   KSSoundRec_ClosePcmData_Pulse, nullptr, KSSoundRec_GetTotalRecordedBytesWithTimestamp_Pulse,
                   KSSoundRec_CurrentlyBuffered_Pulse};
  f->fApiWrapperFactoryData = &gFactoryData;
  gFactory = f;
  return f;
}
