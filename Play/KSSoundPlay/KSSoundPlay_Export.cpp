// Export mode: the forked player hands the samples to the caller's callbacks instead
// of a device, preceded by silence for the part of the requested range before the
// sound; sample numbers of that stream translate back to recording times.
#include <signal.h>

#include "Play/KSSoundPlay/KSSoundPlay.h"
#include "Play/KSSoundPlay/KSSoundPlay_Player.h"

namespace kestrel {


void KSSoundPlay_SetExportMode(int first, int second, KSSoundPlay_SoundFormatCallback formatCallback,
                               KSSoundPlay_FinishedSoundCallback finishedCallback,
                               KSSoundPlay_SoundDataCallback dataCallback, void* userData, KvError* err) {
  KSSoundPlay_InternalState* s = KSSoundPlay_GetInternalState();
  s->fOutputMode = 1;
  s->fExportArg1 = first;
  s->fExportArg2 = second;
  s->fSoundFormatCallback = formatCallback;
  s->fFinishedSoundCallback = finishedCallback;
  s->fSoundDataCallback = dataCallback;
  s->fExportUserData = userData;
}

double KSSoundPlay_Export_GetSamplingRate() {
  return KSSoundPlay_GetInternalState()->fDataFormat.fSamplingRate;
}

void KSSoundPlay_Export_TranslateSampleNumToRecTime(unsigned long long n, Time* recTime, KvError* err) {
  KSSoundPlay_InternalState* s = KSSoundPlay_GetInternalState();
  Time t;
  if (n < s->fExportLeadingSamples && s->fOutputMode == 1 && s->fDataFormat.fSamplingRate > 0) {
    double before = static_cast<double>(s->fExportLeadingSamples - n) / s->fDataFormat.fSamplingRate;
    t = KSSoundPlay_AddSeconds(s->fStartSampleRecTimeStamp, -before);
  } else {
    // fExportSampleOffset is leading samples minus the start sample, taken modulo 2^64:
    // subtracting it gives the recorded sample number in either order.
    t = s->fSampleTimeConversion.SampleNumToRecTime(n - s->fExportSampleOffset);
  }
  *recTime = t.IsNull() ? Time() : s->SoundToPictureTime(t);
}

void KSSoundPlay_Signal_ParentAbort(int signal, siginfo_t* info, void* context) {
  if (info && info->si_pid == KSSoundPlay_StartingProcessPid) KSSoundPlay_PlayEndRequested = 1;
}

}  // namespace kestrel
