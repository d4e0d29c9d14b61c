// The recording itself: pick the back-end, open the files and the device, then read,
// measure, fade and write until finished; pause, resume and finish requests only
// change the loop's variables between reads.
#include "Rec/KSSoundrec/KSSoundRec.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "Rec/KSSoundrec/KSSoundRecSample.h"
#include "base/KvFile.h"
#include "recfile/KvL3.h"
#include "recfile/KvL3FramesControl.h"
#include "recfile/KvL3FramesSound.h"
#include "recfile/KvL3Header.h"

namespace {

const char* kSource = "KSSoundRecLoop";

// Configuration values the loop can work with. Anything else would divide by zero or
// size a buffer from garbage, so it is refused as a device configuration error.
int ConfigIsUsable(const KSSoundRec_Config_struct* c) {
  if (c->fSamplingRate < 1 || c->fSamplingRate > 768000) return 0;
  if (c->fChannels < 1 || c->fChannels > 64) return 0;
  if (c->fBitsPerSample < 1 || c->fBitsPerSample > 32) return 0;
  // At most one level report per 10 s (the buffer holds one level unit), at least one
  // frame per report.
  if (c->fRecLevelUpdateRate < 100 || c->fRecLevelUpdateRate > (int64_t)c->fSamplingRate * 1000) return 0;
  return 1;
}

int FormatIsUsable(const KSSoundRec_RawSoundDataFormat_struct* f) {
  return f->fSamplingRate > 0 && f->fSamplingRate <= 768000 && f->fChannels > 0 && f->fChannels <= 64 &&
         f->fBitsPerSampleWithPadding > 0 && f->fBitsPerSampleWithPadding <= 32 && f->fBitsPerSample > 0 &&
         f->fBitsPerSample <= f->fBitsPerSampleWithPadding;
}

void ResetMainLoop(KSSoundRec_Recording_struct* rec) {
  KSSoundRecMainLoopVars_struct& m = rec->fMainLoop;
  free(m.fSoundDataFileBasename);
  free(m.fSoundDataFilename);
  memset(&m, 0, sizeof m);
  m.fRawSoundFd = -1;
  rec->fAlreadySentStatusToMainProcess = 0;
  rec->fRequestToSplitDataAndControlASAP = 0;
}

double FadeOutSecs(const KSSoundRec_Config_struct* c) { return KvTimeDiffToSecsDouble(c->fFadeOutTimeBeforePause); }
double FadeInSecs(const KSSoundRec_Config_struct* c) { return KvTimeDiffToSecsDouble(c->fFadeInTimeAfterResume); }

// Bytes captured before `instant` that the device still holds: what it buffers less
// what it captured since, truncated, at least 0, whole frames.
int64_t BytesCapturedBefore(KSSoundRec_Recording_struct* rec, struct timeval instant, int64_t buffered) {
  int64_t B = rec->fBytesPerAllChannelsSample;
  double since = KvTimeDiffToSecsDouble(KvTimeDiff(KvTimeRecorderNow(), instant));
  int64_t h = (int64_t)((double)buffered - since * rec->fConfig->fSamplingRate * (double)B);
  if (h < 0) h = 0;
  return h - h % B;
}

int64_t Buffered(KSSoundRec_Recording_struct* rec, KvError* err) {
  int64_t b = KSSoundRec_ApiWrapper_CurrentlyBuffered(rec->fMainLoop.fApiWrapperHandle, err);
  return b < 0 ? 0 : b;
}

// ---- level and gain ----

}  // namespace

double KSMath_SmoothTransition_Aux_g(double t) { return t > 0 ? exp(-1.0 / (t * t)) : 0.0; }

double KSMath_SmoothTransition(double x) {
  if (x <= -1) return 0;
  if (x >= 1) return 1;
  double a = KSMath_SmoothTransition_Aux_g(x + 1), b = KSMath_SmoothTransition_Aux_g(1 - x);
  return a / (a + b);
}

namespace {

struct LevelAccu {
  uint64_t squareSum = 0;
  uint64_t overdrive = 0;
  uint64_t samples = 0;
  int64_t unitBytes = 0;
};

// Measures and fades `frames` whole frames at p (the loop's level-and-gain step).
void LevelAndGain(KSSoundRec_Recording_struct* rec, uint8_t* p, int64_t frames, LevelAccu* accu) {
  KSSoundRecMainLoopVars_struct& m = rec->fMainLoop;
  const KSSoundRec_RawSoundDataFormat_struct& f = rec->fActualRawSoundDataFormat;
  const int B = rec->fBytesPerAllChannelsSample;
  const int bps = rec->fBytesPerSample;
  KSSoundRec_SampleCodec codec{bps, bps == 1 ? 8 : (f.fBitsPerSample > 0 ? f.fBitsPerSample : 8 * bps), f.fSignedness,
                    f.fEndian};
  if (codec.bits > 8 * bps) codec.bits = 8 * bps;
  const int levelShift = codec.bits > 16 ? codec.bits - 16 : 0;
  if (!m.pausing && !m.resuming && !m.fadingInAfterResuming && bps == 2 && codec.bits == 16 && f.fSignedness &&
      !f.fEndian) {
    // The common case, no fade running: signed 16-bit little-endian values, measured
    // only.
    const int64_t values = frames * f.fChannels;
    uint64_t sum = 0, over = 0;
    for (int64_t i = 0; i < values; ++i) {
      int16_t v;
      memcpy(&v, p + 2 * i, 2);
      sum += (uint64_t)((int32_t)v * (int32_t)v);
      over += v < -32751 || v > 32751;
    }
    m.afterFadingInAfterResuming = 0;
    accu->squareSum += sum;
    accu->overdrive += over;
    accu->samples += (uint64_t)values;
    accu->unitBytes += frames * B;
    return;
  }
  int64_t skipCount = m.stillToSkipWriting;
  for (int64_t fr = 0; fr < frames; ++fr, p += B) {
    double gain = -1;  // none
    if (m.pausing && !m.paused) {
      if (m.stillToProcessBeforeFadeOut > 0) {
        m.stillToProcessBeforeFadeOut -= B;
      } else if (m.samplesNeededForFadeOut > 0) {
        gain = KSMath_SmoothTransition(1.0 - 2.0 * (double)m.processedSamplesInFadeOut /
                                                 (double)m.samplesNeededForFadeOut);
        m.processedSamplesInFadeOut += 1;
      }
    }
    if (m.resuming && !m.fadingInAfterResuming && !m.afterFadingInAfterResuming) {
      if (skipCount <= 0) m.fadingInAfterResuming = 1;
      skipCount -= B;
    }
    if (!m.resuming) m.afterFadingInAfterResuming = 0;
    if (m.fadingInAfterResuming) {
      if (m.samplesNeededForFadeIn > 0 && m.processedSamplesInFadeIn <= m.samplesNeededForFadeIn) {
        gain = KSMath_SmoothTransition(2.0 * (double)m.processedSamplesInFadeIn /
                                           (double)m.samplesNeededForFadeIn - 1.0);
        m.processedSamplesInFadeIn += 1;
      } else {
        m.fadingInAfterResuming = 0;
        if (m.resuming) m.afterFadingInAfterResuming = 1;
      }
    }
    for (int c = 0; c < f.fChannels; ++c) {
      uint8_t* s = p + c * bps;
      int64_t v = codec.Decode(s);
      int over;
      if (bps == 1) {
        over = f.fSignedness ? (v == 127 || v == -128) : (s[0] == 0 || s[0] == 255);
      } else {
        int64_t lv = v >> levelShift;
        over = lv < -32751 || lv > 32751;
      }
      if (over) accu->overdrive += 1;
      if (gain >= 0) {
        v = lround((double)v * gain);
        codec.Encode(s, v);
      }
      int64_t lv = v >> levelShift;
      accu->squareSum += (uint64_t)(lv * lv);
    }
  }
  accu->samples += (uint64_t)(frames * f.fChannels);
  accu->unitBytes += frames * B;
}

int SendLevelIfDue(KSSoundRec_Recording_struct* rec, int64_t unitSize, LevelAccu* accu, KvError* err) {
  if (accu->unitBytes < unitSize || accu->samples == 0) return 0;
  uint64_t meanSquare = accu->squareSum / accu->samples;
  uint32_t rms = (uint32_t)sqrt((double)meanSquare);
  while ((uint64_t)rms * rms > meanSquare) --rms;
  while ((uint64_t)(rms + 1) * (rms + 1) <= meanSquare) ++rms;
  uint32_t overdrive = (uint32_t)(accu->overdrive * 1000000u / accu->samples);
  uint32_t fullScale = rec->fBytesPerSample == 1 ? 127 : 32767;
  if (rec->fCommConfig->fSendRecLevelEvent)
    rec->fCommConfig->fSendRecLevelEvent(rec, meanSquare, rms, overdrive, fullScale, KvChildManager_CachedPid, err);
  *accu = LevelAccu();
  return 1;
}

// Notes the capture instant of this round as a sync entry (unless the back-end has
// none, or it lies before bytes that were skipped: such a count would wrap).
void NoteCaptureInstant(KSSoundRec_Recording_struct* rec, KvError* err) {
  KSSoundRecMainLoopVars_struct& m = rec->fMainLoop;
  uint64_t bytes = 0;
  struct timeval instant = {0, 0};
  if (!KSSoundRec_ApiWrapper_GetTotalRecordedBytesWithTimestamp(m.fApiWrapperHandle, &bytes, &instant)) return;
  if (bytes < m.skippedBytes) return;
  uint64_t frames = (bytes - m.skippedBytes) / (uint64_t)rec->fBytesPerAllChannelsSample;
  auto* e = (KSSoundRec_SoundSync_struct*)Kvmem_alloc(sizeof(KSSoundRec_SoundSync_struct), err);
  if (!e) return;
  e->fSampleCount = frames;
  e->fTimestamp = instant;
  e->fDataFileID = m.fPendingDataSplit ? m.fTimestampAndFileIdOfNextDataSplit : m.startOfCurrentSoundDataFile;
  KSSoundRec_SyncQueue_Enqueue(rec->fSyncQueue, e, err);
  KSSoundRec_DecideDataSplit(rec, frames, instant);
}

// Writes bytes to the data output in pieces that never cross a pending split point.
// 0 when the recording ended (write error or failed split).
int WriteData(KSSoundRec_Recording_struct* rec, const uint8_t* data, int64_t size, KvError* err);

void WriteSyncFrame(KSSoundRec_Recording_struct* rec, uint64_t sample, struct timeval t, KvError* err) {
  if (rec->fSoundControlFile)
    KvL3WriteSound_Sync(rec->fSoundControlFile, sample, t.tv_sec, t.tv_usec, err);
}

}  // namespace

namespace {
int WriteData(KSSoundRec_Recording_struct* rec, const uint8_t* data, int64_t size, KvError* err) {
  KSSoundRecMainLoopVars_struct& m = rec->fMainLoop;
  while (size > 0) {
    if (m.fPendingDataSplit && m.fWrittenBytes >= m.fNextDataSplitAtWrittenBytes) {
      if (!KSSoundRec_DoDataSplit(rec, err)) return 0;
    }
    int64_t piece = size;
    if (m.fPendingDataSplit && m.fNextDataSplitAtWrittenBytes - m.fWrittenBytes < (uint64_t)piece)
      piece = (int64_t)(m.fNextDataSplitAtWrittenBytes - m.fWrittenBytes);
    if (!KSSoundRec_WriteDataPiece(rec, data, piece, err)) {
      // A closed encoder pipe means the encoder ended: its exit tells whether it could
      // not start at all, which is reported as such.
      KSSoundRec_WaitForEncoderExit(rec, err);
      KSSoundRec_FinishAndNotify(rec, KSSoundRecReason_WriteError, err);
      return 0;
    }
    m.fWrittenBytes += (uint64_t)piece;
    data += piece;
    size -= piece;
  }
  return 1;
}
}  // namespace

namespace {

// The back-end the configuration names; null when this build or machine has none.
KSSoundRec_ApiWrapper_Factory_struct* BackEndFactory(const KSSoundRec_Config_struct* c, KvError* err) {
  switch (c->fSoundApi) {
    case eKSSoundRec_SoundApi_Oss: return KSSoundRec_ApiWrapper_Oss_GetOrCreateFactory();
    case eKSSoundRec_SoundApi_Alsa: return KSSoundRec_ApiWrapper_Alsa_GetOrCreateFactory();
    case eKSSoundRec_SoundApi_Pulse: return KSSoundRec_PluginLoader_GetOrCreateFactory("PulseAsync", err);
    default: return nullptr;
  }
}

// A developer's copy of the raw samples, where KREL_DEBUG_REC_RAW_SOUND names a file.
void OpenRawDebugCopy(KSSoundRec_Recording_struct* rec) {
  const char* debugPath = getenv("KREL_DEBUG_REC_RAW_SOUND");
  if (!debugPath || !*debugPath) return;
  KvError openErr = nullptr;
  rec->fRawDebugCopy = KvUtils_OpenWriteStream(debugPath, 0, 0, &openErr);
  // A debugging aid only: the recording goes on without the copy.
  KvError_Release(&openErr);
}

// Opens the control file, the device and the data file, writes the control file's
// header and tells the main process that the recording started. 0 when it could not
// start; that is reported and nothing stays open.
int StartRecording(KSSoundRec_Recording_struct* rec, KSSoundRec_ApiWrapper_Factory_struct* factory, KvError* err) {
  KSSoundRec_Config_struct* c = rec->fConfig;
  KSSoundRecMainLoopVars_struct& m = rec->fMainLoop;
  ResetMainLoop(rec);
  if (!ConfigIsUsable(c)) {
    KSSoundRec_CouldNotStart(rec, KSSoundRecReason_SoundDeviceConfigError, err);
    return 0;
  }
  OpenRawDebugCopy(rec);

  struct timeval fileId = KvTimeRecorderNow();
  KSSoundRec_SetSoundDataFileName(rec, fileId, err);
  rec->fSoundControlFile = KSSoundRec_OpenSoundControlFile(c->fDirName, fileId, err);
  if (!rec->fSoundControlFile || !m.fSoundDataFilename) {
    KSSoundRec_CouldNotStart(rec, KSSoundRecReason_CannotOpenFile, err);
    return 0;
  }
  m.startOfCurrentSoundControlFile = fileId;

  m.fApiWrapperHandle = KSSoundRec_ApiWrapper_OpenAndConfigureSoundDevice(factory, rec, err);
  if (!m.fApiWrapperHandle) {
    // The back-end reported its own NotStarted; make sure nothing stays open.
    KSSoundRec_CouldNotStart(rec, KSSoundRecReason_SoundDeviceOpenError, err);
    return 0;
  }
  const KSSoundRec_RawSoundDataFormat_struct& f = rec->fActualRawSoundDataFormat;
  if (!FormatIsUsable(&f)) {
    KSSoundRec_CouldNotStart(rec, KSSoundRecReason_SoundDeviceConfigError, err);
    return 0;
  }
  rec->fBytesPerSample = (f.fBitsPerSampleWithPadding + 7) / 8;
  rec->fBytesPerAllChannelsSample = rec->fBytesPerSample * f.fChannels;

  if (!KSSoundRec_OpenSoundDataFile(rec, err)) {
    KSSoundRec_CouldNotStart(rec, KSSoundRecReason_CannotOpenFile, err);
    return 0;
  }
  KSSoundRec_WriteSoundControlFileHeader(rec->fSoundControlFile, &f, c->fCompressionMethod, 0, 0,
                                         m.fSoundDataFileBasename, fileId, fileId, fileId, err);
  KvL3WriteSound_StartOfDataRelatedControlInfo(rec->fSoundControlFile, err);
  rec->fCommConfig->fSendStarted(rec, fileId, KvChildManager_CachedPid, err);
  return 1;
}

// The rounds of a started recording: each reads at most one level unit from the device,
// measures and fades it, writes what is not paused, and writes the sync entries that
// the written samples have reached. The buffer keeps one frame's room before the read
// area for the part frame a read leaves, so that frames are measured whole.
class RecordingRounds {
 public:
  RecordingRounds(KSSoundRec_Recording_struct* rec, KvError* err)
      : rec_(rec), m_(rec->fMainLoop), err_(err), B_(rec->fBytesPerAllChannelsSample) {
    const KSSoundRec_RawSoundDataFormat_struct& f = rec->fActualRawSoundDataFormat;
    unitSize_ = B_ * ((int64_t)f.fSamplingRate * 1000 / rec->fConfig->fRecLevelUpdateRate + B_ - 1);
  }
  ~RecordingRounds() { free(allocated_); }
  RecordingRounds(const RecordingRounds&) = delete;
  RecordingRounds& operator=(const RecordingRounds&) = delete;

  bool Allocate() {
    allocated_ = (uint8_t*)Kvmem_alloc((size_t)(B_ + unitSize_), err_);
    if (!allocated_) return false;
    buffer_ = aligned_ = allocated_ + B_;
    return true;
  }

  // Rounds until the recording is finished: true then, false when it ended otherwise
  // (the cause is reported, the device closed).
  bool Run() {
    rec_->fRecordingFinished = 0;
    while (!rec_->fRecordingFinished)
      if (!Round()) return false;
    return true;
  }

 private:
  bool Round() {
    KvChildManager_Poll();
    KSIOHandler_Poll(KvTimeDiffZero(), err_);
    // An error left by the requests handled here, or by the round before, does not end
    // the recording: only the device and the writing below do.
    KvError_Release(err_);
    // Closed by KSSoundRec_CouldNotStart or KSSoundRec_FinishAndNotify.
    if (rec_->fRecordingFinished && !m_.fApiWrapperHandle) return false;
    int64_t toRead = unitSize_ - accu_.unitBytes;
    if (m_.finishing && toRead > m_.stillToRead) toRead = m_.stillToRead;
    if (toRead < 0) toRead = 0;
    const int64_t n = toRead > 0 ? KSSoundRec_ApiWrapper_ReadPcmData(m_.fApiWrapperHandle, buffer_, toRead, err_) : 0;
    if (n < 0) {
      KSSoundRec_FinishAndNotify(rec_, KSSoundRecReason_SoundDeviceReadError, err_);
      return false;
    }
    if (!m_.fApiWrapperHandle) return false;  // the read ended the recording (plug-in callback)
    m_.totalBytes += (uint64_t)n;
    if (m_.finishing) {
      m_.stillToRead -= n;
      if (m_.stillToRead < 1) rec_->fRecordingFinished = 1;
    }
    Measure(n);
    if (!m_.paused && !m_.pausing) NoteCaptureInstant(rec_, err_);
    if (!WriteRead(n)) return false;
    if (m_.pausing && m_.stillToWrite == 0) {
      m_.pausing = 0;
      m_.paused = 1;
      rec_->fCommConfig->fSendPaused(rec_, 0, KvChildManager_CachedPid, err_);
    }
    return WriteReachedSyncEntries();
  }

  // Level and fade of the whole frames read so far; a part frame moves before the read
  // area, to be completed by the next read.
  void Measure(int64_t n) {
    const int64_t frames = (buffer_ + n - aligned_) / B_;
    LevelAndGain(rec_, aligned_, frames, &accu_);
    const int64_t rest = (buffer_ + n - aligned_) % B_;
    if (rest > 0) memmove(buffer_ - rest, buffer_ + n - rest, (size_t)rest);
    aligned_ = buffer_ - rest;
    SendLevelIfDue(rec_, unitSize_, &accu_, err_);
  }

  // Writes the n bytes read unless paused: while pausing, up to the pause point; while
  // resuming, from the resume point on. false when writing ended the recording.
  bool WriteRead(int64_t n) {
    if (m_.paused) {
      m_.skippedBytes += (uint64_t)n;
      return true;
    }
    const uint8_t* w = buffer_;
    int64_t toWrite = n;
    if (m_.pausing) {
      toWrite = n < m_.stillToWrite ? n : m_.stillToWrite;
      m_.stillToWrite -= toWrite;
      m_.skippedBytes += (uint64_t)(n - toWrite);
    }
    if (m_.resuming) {
      if (toWrite < m_.stillToSkipWriting) {
        m_.stillToSkipWriting -= toWrite;
        m_.skippedBytes += (uint64_t)toWrite;
        toWrite = 0;
      } else {
        w += m_.stillToSkipWriting;
        toWrite -= m_.stillToSkipWriting;
        m_.skippedBytes += (uint64_t)m_.stillToSkipWriting;
        m_.stillToSkipWriting = 0;
        m_.resuming = 0;
        rec_->fCommConfig->fSendResumedAfterPause(rec_, 0, KvChildManager_CachedPid, err_);
      }
    }
    return toWrite <= 0 || WriteData(rec_, w, toWrite, err_);
  }

  // false when a failed control split ended the recording.
  bool WriteReachedSyncEntries() {
    const uint64_t written = (m_.totalBytes - m_.skippedBytes) / (uint64_t)B_;
    while (KSSoundRec_SoundSync_struct* e = KSSoundRec_SyncQueue_Front(rec_->fSyncQueue)) {
      if (e->fSampleCount > written) break;
      KSSoundRec_SyncQueue_Dequeue(rec_->fSyncQueue);
      KSSoundRec_WriteSyncEntry(rec_, e, 1, err_);
      free(e);
      if (!rec_->fSoundControlFile) return false;
    }
    return true;
  }

  KSSoundRec_Recording_struct* rec_;
  KSSoundRecMainLoopVars_struct& m_;
  KvError* err_;
  const int64_t B_;
  int64_t unitSize_ = 0;
  uint8_t* allocated_ = nullptr;
  uint8_t* buffer_ = nullptr;
  uint8_t* aligned_ = nullptr;
  LevelAccu accu_;
};

// The end of a finished recording's files: the sync entries left, the sample count and
// the end of the control file, the data output closed.
void CompleteFiles(KSSoundRec_Recording_struct* rec, KvError* err) {
  KSSoundRecMainLoopVars_struct& m = rec->fMainLoop;
  while (KSSoundRec_SoundSync_struct* e = KSSoundRec_SyncQueue_Dequeue(rec->fSyncQueue)) {
    WriteSyncFrame(rec, e->fSampleCount, e->fTimestamp, err);
    free(e);
  }
  KvL3WriteSound_AfterLastSampleNum(rec->fSoundControlFile,
                                    (m.totalBytes - m.skippedBytes) / (uint64_t)rec->fBytesPerAllChannelsSample, err);
  KvL3WriteEndOfFile(rec->fSoundControlFile, err);
  KSSoundRec_CloseDataOutput(rec, m.fRawSoundFdCloseFlags, err);
}

// Closes the device and the control file (under its final name) of a finished
// recording; a control file that could not be written whole is a write error.
void CloseDeviceAndControlFile(KSSoundRec_Recording_struct* rec, KvError* err) {
  KSSoundRecMainLoopVars_struct& m = rec->fMainLoop;
  KSSoundRec_ApiWrapper_ClosePcmData(m.fApiWrapperHandle, err);
  m.fApiWrapperHandle = nullptr;
  KvError closeErr = nullptr;
  int controlFailed = KvL3OutFileHasFailed(rec->fSoundControlFile);
  KvL3CloseOutput(rec->fSoundControlFile, 1, &closeErr);
  rec->fSoundControlFile = nullptr;
  if (closeErr || controlFailed) KSSoundRec_SendStatusOnce(rec, 1, KSSoundRecReason_WriteError, err);
  // The main process is told of it as the write error above.
  KvError_Release(&closeErr);
  if (rec->fRawDebugCopy) {
    KvUtils_CloseWriteStream(rec->fRawDebugCopy, 0, err);
    rec->fRawDebugCopy = nullptr;
  }
}

}  // namespace

void KSSoundRec_DoRecording(KSSoundRec_Recording_struct* rec, KvError* err) {
  KSSoundRec_Config_struct* c = rec->fConfig;
  KSSoundRecMainLoopVars_struct& m = rec->fMainLoop;
  KSLOG_ENTRY(KSSoundRec_LogSect, kSource, "DoRecording: Start\n");
  rec->fSyncQueue = KSSoundRec_SyncQueue_Create(err);
  if (!rec->fSyncQueue) {
    KSSoundRec_SendStatusOnce(rec, 0, KSSoundRecReason_InternalError, err);
    return;
  }
  KSSoundRec_ApiWrapper_Factory_struct* factory = BackEndFactory(c, err);
  c->fSoundApiWrapperFactory = factory;
  if (!factory) {
    KSSoundRec_SendStatusOnce(rec, 0, KSSoundRecReason_NoSoundSupport, err);
    return;
  }
  KSSoundRec_InitialSetupDone = 1;
  if (!StartRecording(rec, factory, err)) return;

  RecordingRounds rounds(rec, err);
  if (!rounds.Allocate()) {
    KSSoundRec_FinishAndNotify(rec, KSSoundRecReason_InternalError, err);
    return;
  }
  const bool finished = rounds.Run();
  if (finished && m.fApiWrapperHandle) CompleteFiles(rec, err);
  // The Ogg file is complete and has its final name only when encoder and writer have
  // ended; their exit callbacks may still turn the outcome into a failure (an encoder
  // that could not start even removes the control file), so they are waited for before
  // the control file gets its final name.
  KSSoundRec_WaitForOggChildren(rec, err);
  if (finished && m.fApiWrapperHandle) CloseDeviceAndControlFile(rec, err);
  KSSoundRec_SendStatusOnce(rec, 1, KSSoundRecReason_ByClientRequest, err);
  free(m.fSoundDataFileBasename);
  free(m.fSoundDataFilename);
  m.fSoundDataFileBasename = m.fSoundDataFilename = nullptr;
}

void KSSoundRec_ReceiveFromMainProcess_RequestToFinish(KSSoundRec_Recording_struct* rec, KvError* err) {
  KSSoundRecMainLoopVars_struct& m = rec->fMainLoop;
  if (m.finishing) return;
  m.finishing = 1;
  int64_t buffered = KSSoundRec_ApiWrapper_CurrentlyBuffered(m.fApiWrapperHandle, err);
  m.stillToRead = buffered < 0 ? 0 : buffered;
}

void KSSoundRec_ReceiveFromMainProcess_RequestToPause(KSSoundRec_Recording_struct* rec, struct timeval T,
                                                      KvError* err) {
  KSSoundRecMainLoopVars_struct& m = rec->fMainLoop;
  if (!m.fApiWrapperHandle || !rec->fSoundControlFile) {
    // Nothing records yet (or any more): there is nothing to fade or mark.
    KSLOG_ENTRY(KSSoundRec_LogSect, kSource, "RequestToPause ignored: not recording\n");
    return;
  }
  const int64_t B = rec->fBytesPerAllChannelsSample;
  const double rate = rec->fConfig->fSamplingRate;
  int64_t buffered = Buffered(rec, err);
  int64_t h = BytesCapturedBefore(rec, T, buffered);
  m.samplesNeededForFadeOut = (int64_t)(FadeOutSecs(rec->fConfig) * rate);
  if (m.samplesNeededForFadeOut < 0) m.samplesNeededForFadeOut = 0;
  m.bufferNeededForFadeOut = m.samplesNeededForFadeOut * B;
  m.stillToWrite = h > m.bufferNeededForFadeOut ? h : m.bufferNeededForFadeOut;
  if (m.stillToWrite > buffered)
    T = KvTimeAdd(T, KvTimeDiffSecsDouble((double)(m.stillToWrite - buffered) / (double)B / rate));
  m.stillToProcessBeforeFadeOut = m.stillToWrite - m.bufferNeededForFadeOut;
  m.pausing = 1;
  m.processedSamplesInFadeOut = 0;
  uint64_t p = ((uint64_t)m.stillToWrite + m.totalBytes - m.skippedBytes) / (uint64_t)B;
  int keep = 1;
  while (KSSoundRec_SoundSync_struct* e = KSSoundRec_SyncQueue_Dequeue(rec->fSyncQueue)) {
    keep = keep && e->fSampleCount <= p && KvTimeCompare(e->fTimestamp, T) < 0;
    if (keep) WriteSyncFrame(rec, e->fSampleCount, e->fTimestamp, err);
    free(e);
  }
  WriteSyncFrame(rec, p, T, err);
  m.startOfPauseTime = T;
  KSLOG_ENTRY(KSSoundRec_LogSect, kSource, "RequestToPause: buffered=%lld stillToWrite=%lld p=%llu\n",
              (long long)buffered, (long long)m.stillToWrite, (unsigned long long)p);
}

void KSSoundRec_ReceiveFromMainProcess_RequestToResumeAfterPause(KSSoundRec_Recording_struct* rec,
                                                                 struct timeval T, KvError* err) {
  KSSoundRecMainLoopVars_struct& m = rec->fMainLoop;
  if (!m.pausing && !m.paused) {
    if (rec->fCommConfig && rec->fCommConfig->fSendNotResumedAfterPause)
      rec->fCommConfig->fSendNotResumedAfterPause(rec, KSSoundRecReason_NotPaused, KvChildManager_CachedPid, err);
    return;
  }
  const int64_t B = rec->fBytesPerAllChannelsSample;
  int64_t buffered = Buffered(rec, err);
  m.pausing = m.paused = 0;
  m.resuming = 1;
  m.stillToSkipWriting = BytesCapturedBefore(rec, T, buffered);
  m.processedSamplesInFadeIn = 0;
  m.samplesNeededForFadeIn = (int64_t)(FadeInSecs(rec->fConfig) * rec->fConfig->fSamplingRate);
  if (m.samplesNeededForFadeIn < 0) m.samplesNeededForFadeIn = 0;
  m.fadingInAfterResuming = 0;
  m.afterFadingInAfterResuming = 0;
  if (rec->fSoundControlFile) {
    KvL3WriteTimewarp(rec->fSoundControlFile, &m.startOfPauseTime, &T, err);
    WriteSyncFrame(rec, (m.totalBytes - m.skippedBytes) / (uint64_t)B, T, err);
  }
}
