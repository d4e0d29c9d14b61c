/*
 * Holds the process's one playback state record and the functions that give it defaults, tune it
 * and clear it after a load. KSSoundPlay_Init fills the record and picks a back-end, so it has to
 * run before the others. The setters for volume and timeshift each keep a value together with an
 * on-flag, and the two must change together. Recording times are stored as sound times and shifted
 * to picture times only when handed out. KSSoundPlay_ResetLoadData drops what belongs to one load,
 * but leaves the play state, volume, timeshift, device name and back-end as they are.
 */
#include "Play/KSSoundPlay/KSSoundPlay.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>

#include "base/KvAssert.h"

KSLogSection KSSoundPlay_LogSection = nullptr;
KSLogSection KSSoundPlay_VolumeLogSection = nullptr;

namespace kestrel {

namespace {

KSSoundPlay_InternalState sKSSoundPlay_InternalState;

// Indexed by EKSSoundPlay_SoundApi in KSSoundPlay_SetSoundApi, so the order has to follow the
// enum; each name becomes part of a plug-in's file name.
const char* const kPluginNames[] = {"None", "Oss", "Alsa", "PulseAsync"};

}  // namespace

KSSoundPlay_InternalState* KSSoundPlay_GetInternalState() { return &sKSSoundPlay_InternalState; }

// The copy is made before the old string is freed, so value may be the member's own current
// string. The member must be null or heap memory that free() accepts; a null value leaves it null.
void KSSoundPlay_ReplaceString(char** member, const char* value, KvError* err) {
  char* copy = value ? Kvmem_strdup(value, err) : nullptr;
  free(*member);
  *member = copy;
}

KSSoundPlay_InternalState::KSSoundPlay_InternalState() {
  memset(&fOggVorbisFile, 0, sizeof fOggVorbisFile);
}

KSSoundPlay_InternalState::~KSSoundPlay_InternalState() {
  fRawDataSources.clear();
  fSoundDevice = nullptr;
  fSoundApiWrapperFactory = nullptr;
  fDataFormat.Cleanup();
  fNotificationReceiver = nullptr;
  free(fDirName);
  free(fSoundDataFileName);
  free(fSoundDeviceName);
}

// An index past the end, which includes an empty list, gives null, so callers test the result
// before using it.
KSSoundPlay_RawDataSource* KSSoundPlay_InternalState::CurrentSource() const {
  return fCurrentRawDataSource < fRawDataSources.size() ? fRawDataSources[fCurrentRawDataSource].Get()
                                                        : nullptr;
}

// Picture time is sound time plus the shift: with a shift of 2 s, picture time 10 s maps to sound
// time 8 s, and SoundToPictureTime turns 8 s back into 10 s.
Time KSSoundPlay_InternalState::PictureToSoundTime(const Time& t) const {
  return fTimeshiftOn ? t - fTimeshift : t;
}

Time KSSoundPlay_InternalState::SoundToPictureTime(const Time& t) const {
  return fTimeshiftOn ? t + fTimeshift : t;
}

void KSSoundPlayLogState(const char* text) {
  KSSOUNDPLAY_LOG("s->fState = %s @ %s\n",
                  KSSoundPlay_State_ToString(sKSSoundPlay_InternalState.fState).c_str(),
                  text ? text : "");
}

void KSSoundPlay_Init(KvError* err) {
  KSSoundPlay_InternalState* s = &sKSSoundPlay_InternalState;
  // The sections are set before KSSoundPlay_SetSoundApi runs below, because the plug-in loader it
  // calls reports into KSSoundPlay_LogSection.
  KSSoundPlay_LogSection = KSLogSect("KSSoundPlay", err);
  KSSoundPlay_VolumeLogSection = KSLogSect("KSSoundPlay.Volume", err);
  s->fState = eKSSoundPlay_State_NoPlayback;
  s->fIsExternalSound = false;
  s->fSpeedFactor = 1.0;
  s->fLoadCounter = 0;
  KSSoundPlay_ReplaceString(&s->fDirName, nullptr, err);
  s->fNotificationReceiver = nullptr;
  s->fNotifyReceiver = true;
  KSSoundPlay_ReplaceString(&s->fSoundDataFileName, nullptr, err);
  KSSoundPlay_ReplaceString(&s->fSoundDeviceName, "pulse:default", err);
  KSSoundPlay_SetSoundApi(eKSSoundPlay_SoundApi_Alsa, err);
  s->fDataFileId = Time();
  s->fHeaderStartTime = Time();
  s->fFirstSampleRecTime = Time();
  s->fFirstSampleNum = 0;
  s->fStartSampleNum = 0;
  s->fAfterLastSampleNum = 0;
  s->fSoundDevice = nullptr;
  // -1 means no descriptor, since 0 is a valid one.
  s->fRawDataFileDescriptor = -1;
  s->fCurrentRawDataSourceOpen = 0;
  s->fVolume = 1.0;
  s->fVolumeOn = 0;
  s->fReportPipe = nullptr;
  s->fLastRecTimeReport.fValid = 0;
  s->fPrevRecTimeReport.fValid = 0;
  s->fTimeshift = TimeDiff();
  s->fTimeshiftOn = 0;
  s->fSampleTimeConversion.Clear();
}

void KSSoundPlay_Shutdown(KvError* err) {
  KSSoundPlayLogState("KSSoundPlay_Shutdown: entry");
  sKSSoundPlay_InternalState.fSampleTimeConversion.Clear();
}

void KSSoundPlay_SetSoundApi(EKSSoundPlay_SoundApi api, KvError* err) {
  KSSoundPlay_InternalState* s = &sKSSoundPlay_InternalState;
  // Stored before the range check, so an illegal value stays in fSoundApi while the factory
  // becomes null.
  s->fSoundApi = api;
  if (api >= eKSSoundPlay_SoundApi_None && api <= eKSSoundPlay_SoundApi_PulseAsync) {
    s->fSoundApiWrapperFactory = KSSoundPlay_PluginLoader_GetOrCreateFactory(kPluginNames[api], err);
  } else {
    s->fSoundApiWrapperFactory = nullptr;
    KSSOUNDPLAY_LOG("illegal soundapi = %d\n", static_cast<int>(api));
  }
}

int KSSoundPlay_SoundApiNameToApi(std::string name) {
  // The parameter is a copy, so it can be lowered in place. The cast matters because tolower is
  // undefined for negative char values.
  for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  // The position is the result and has to match the enum: "PULSE" is lowered to "pulse" and gives
  // 3, whose plug-in is named "PulseAsync".
  static const char* const kConfigNames[] = {"none", "oss", "alsa", "pulse"};
  for (int i = 0; i < 4; ++i) {
    if (name == kConfigNames[i]) return i;
  }
  return -1;
}

void KSSoundPlay_SetSoundDeviceName(const char* name, KvError* err) {
  KSSoundPlay_ReplaceString(&sKSSoundPlay_InternalState.fSoundDeviceName, name ? name : "/dev/dsp",
                            err);
  sKSSoundPlay_InternalState.fOutputMode = 0;
}

void KSSoundPlay_SetVolume(double volume, KvError* err) {
  sKSSoundPlay_InternalState.fVolume = volume;
  // Exactly 1.0 means unchanged volume and turns the flag off; 0.5 turns it on.
  sKSSoundPlay_InternalState.fVolumeOn = volume != 1.0;
}

void KSSoundPlay_ClearVolume(KvError* err) {
  sKSSoundPlay_InternalState.fVolumeOn = 0;
  sKSSoundPlay_InternalState.fVolume = 1.0;
}

void KSSoundPlay_SetTimeshift(TimeDiff shift, KvError* err) {
  sKSSoundPlay_InternalState.fTimeshift = shift;
  // A zero shift counts as no shift, so the conversions return their argument untouched.
  sKSSoundPlay_InternalState.fTimeshiftOn = !(shift == TimeDiff());
}

void KSSoundPlay_ClearTimeshift(KvError* err) {
  sKSSoundPlay_InternalState.fTimeshiftOn = 0;
  sKSSoundPlay_InternalState.fTimeshift = TimeDiff();
}

KSSoundPlay_State KSSoundPlay_GetState() {
  KSSoundPlay_InternalState* s = &sKSSoundPlay_InternalState;
  // An ended player child runs its exit callback here, so that the state is current.
  if (s->fState == eKSSoundPlay_State_Playing && s->fPlaybackChildHandle) {
    KvChildManager_ForcePoll_OneChild(s->fPlaybackChildHandle);
  }
  return s->fState;
}

Time KSSoundPlay_GetStartTimestamp(KvError* err) {
  // The shift is applied at the time of the call, so a timeshift set after the load already shows
  // in the result.
  return sKSSoundPlay_InternalState.SoundToPictureTime(sKSSoundPlay_InternalState.fFirstSampleRecTime);
}

void KSSoundPlay_CorrectSamplesPerSecond(KSSoundPlay_InternalState* state, double* samplesPerSecond) {
  double rate = state->fDataFormat.fSamplingRate;
  // At a sampling rate of 48000 the result lies between 9600 and 240000. The state must hold a
  // loaded format: with a rate of 0 both limits are 0 and so is the result.
  if (*samplesPerSecond < rate / 5) *samplesPerSecond = rate / 5;
  if (*samplesPerSecond > rate * 5) *samplesPerSecond = rate * 5;
}

void KSSoundPlay_ResetLoadData(KvError* err) {
  KSSoundPlay_InternalState* s = &sKSSoundPlay_InternalState;
  s->fOutputMode = 0;
  s->fIsExternalSound = false;
  KSSoundPlay_ReplaceString(&s->fDirName, nullptr, err);
  s->fSpeedFactor = 1.0;
  s->fNotificationReceiver = nullptr;
  s->fNotifyReceiver = true;
  KSSoundPlay_ReplaceString(&s->fSoundDataFileName, nullptr, err);
  s->fDataFileId = Time();
  s->fHeaderStartTime = Time();
  s->fFirstSampleRecTime = Time();
  s->fStartSampleNum = 0;
  s->fFirstSampleNum = 0;
  s->fSampleNumAtStartOfDataFile = 0;
  s->fAfterLastSampleNum = 0;
  // The exit callback owns its user data and frees it.
  s->fPlaybackChildManagerCallbackUserData = nullptr;
  s->fDataFormat.Cleanup();
  // The device is closed explicitly before the reference is dropped, so closing doesn't depend on
  // who else still holds it.
  if (s->fSoundDevice) {
    s->fSoundDevice->Close(err);
    s->fSoundDevice = nullptr;
  }
  // Only the open source is closed; the list and the current index stay as they are.
  if (s->fCurrentRawDataSourceOpen && s->CurrentSource()) {
    s->CurrentSource()->Close(err);
    s->fCurrentRawDataSourceOpen = 0;
  }
  // Each pipe pointer is cleared right after its close, so that a second reset cannot close the
  // same pipe again.
  KSNonBlockingPipe_Close(s->fReportPipe, err);
  s->fReportPipe = nullptr;
  KSNonBlockingPipe_Close(s->fStatePipe, err);
  s->fStatePipe = nullptr;
  // Reports of the finished player must not enter a position estimate for the next one.
  s->fLastRecTimeReport.fValid = 0;
  s->fPrevRecTimeReport.fValid = 0;
  s->fSampleTimeConversion.Clear();
}

}  // namespace kestrel
