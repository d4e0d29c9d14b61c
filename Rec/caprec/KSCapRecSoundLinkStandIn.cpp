// Stand-in for the main side of the sound-recorder link (see KSCapRecSoundLink.h): the
// configuration is kept for real, a started recording ends at once with reason 15.
// Delete this file when the link library of Rec/control lands.
#include "Rec/caprec/KSCapRecSoundLink.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/KvSyscall.h"

// The host's four input/output hooks together with the pointer handed back as the first argument
// of each call. A recording uses fAddInput to have its pipe watched and fRemoveInput to end that.
struct KSSoundRec_RecProcessCommConfig_struct {
  KSSoundRec_AddIOProc fAddInput;
  KSSoundRec_RemoveIOProc fRemoveInput;
  KSSoundRec_AddIOProc fAddOutput;
  KSSoundRec_RemoveIOProc fRemoveOutput;
  void* fHostData;
};

// One recording, from KSSoundRec_CreateRecording until its not-started or finished notification
// returns. The table and the configuration are borrowed pointers, so both must outlive it; the
// pipe and the registration are its own.
struct KSSoundRec_Recording_struct {
  KSSoundRec_RecProcessCommConfig_struct* fTable;
  KSSoundRec_Config_struct* fConfig;
  int fPipe[2];
  void* fRegistration;
};

namespace {

// The copy is made before the old string is freed, so value may point into the slot's present
// string, and a failed copy leaves the old one in place.
void ReplaceString(char** slot, const char* value, KvError* err) {
  char* copy = Kvmem_strdup(value, err);
  if (value && !copy) return;
  free(*slot);
  *slot = copy;
}

// Slots keep procedures as void*, so the cast must name the type the setter took. It fits the two
// slots passed here, fNotifyNotStarted and fNotifyFinished; an unset slot is skipped.
void Notify(KSSoundRec_NotifyProcSlot& slot, KSSoundRec_Recording_struct* rec, int reason, KvError* err) {
  if (slot.fProc) reinterpret_cast<KSSoundRec_NotifyReasonProc>(slot.fProc)(rec, reason, slot.fClientData, err);
}

// The pipe's one byte stands for the child's death: the recording ends as the real link
// reports a child that could not run.
void ChildGone(void* clientData, int fd, KvError* err) {
  auto* rec = static_cast<KSSoundRec_Recording_struct*>(clientData);
  char byte;
  (void)!read(fd, &byte, 1);
  // The input is removed while the descriptor is still open, so the host never watches a closed
  // number, or one that a later open has reused.
  rec->fTable->fRemoveInput(rec->fTable->fHostData, rec->fRegistration, err);
  rec->fRegistration = nullptr;
  close(rec->fPipe[0]);
  close(rec->fPipe[1]);
  // The callback still gets a valid recording, which is freed as soon as it returns: a host that
  // kept the pointer must drop it in this callback.
  Notify(rec->fConfig->fNotifyFinished, rec, KSSoundRecReason_ChildprocessDiedUnexpectedly, err);
  free(rec);
}

}  // namespace

extern "C" {

void KSSoundRec_Init(KvError*) {}

KSSoundRec_Config_struct* KSSoundRec_CreateConfigEmptyDirname(KvError* err) {
  auto* c = static_cast<KSSoundRec_Config_struct*>(Kvmem_alloc(sizeof(KSSoundRec_Config_struct), err));
  if (!c) return nullptr;
  // Zeroing leaves the notification slots empty and fSplitSoundFiles off; the lines below set just
  // the fields whose default is not zero.
  memset(c, 0, sizeof *c);
  // The strings are heap copies, even the constant ones, because ReplaceString frees the old value
  // when a setter changes it.
  c->fDirName = Kvmem_strdup("", err);
  c->fDeviceName = Kvmem_strdup("default", err);
  c->fDeviceNameIsDefault = 1;
  c->fSoundApi = eKSSoundRec_SoundApi_Alsa;
  c->fSamplingRate = 22050;
  c->fChannels = 1;
  c->fBitsPerSample = 16;
  c->fOutputBitrate = 20000;
  c->fRecLevelUpdateRate = 10000;
  c->fCompressionMethod = eKSSoundRec_CompressionMethod_OggVorbis;
  c->fCompressionProgram = Kvmem_strdup("oggenc", err);
  c->fFadeOutTimeBeforePause = KvTimeDiffMsecs(50);
  c->fFadeInTimeAfterResume = KvTimeDiffMsecs(50);
  c->fTimeBetweenSplits_ControlFile = KvTimeDiffSecs(120);
  c->fTimeBetweenSplits_DataFile = KvTimeDiffSecs(60);
  return c;
}

void KSSoundRec_Config_SetDirectory(KSSoundRec_Config_struct* c, const char* dir, KvError* err) {
  ReplaceString(&c->fDirName, dir, err);
}
void KSSoundRec_Config_SetSamplingRate(KSSoundRec_Config_struct* c, int v, KvError*) { c->fSamplingRate = v; }
void KSSoundRec_Config_SetChannels(KSSoundRec_Config_struct* c, int v, KvError*) { c->fChannels = v; }
void KSSoundRec_Config_SetBitsPerSample(KSSoundRec_Config_struct* c, int v, KvError*) { c->fBitsPerSample = v; }
void KSSoundRec_Config_SetOutputBitrate(KSSoundRec_Config_struct* c, int v, KvError*) { c->fOutputBitrate = v; }
void KSSoundRec_Config_SetCompressionMethod(KSSoundRec_Config_struct* c, int v, KvError*) {
  c->fCompressionMethod = v;
}
void KSSoundRec_Config_SetCompressionMethodByName(KSSoundRec_Config_struct* c, const char* name, KvError*) {
  // The comparison is case-sensitive, unlike the one for sound API names: "oggvorbis" selects Ogg
  // Vorbis, while "OggVorbis", a null name or any other text selects no compression.
  c->fCompressionMethod = name && strcmp(name, "oggvorbis") == 0 ? eKSSoundRec_CompressionMethod_OggVorbis
                                                                  : eKSSoundRec_CompressionMethod_None;
}
void KSSoundRec_Config_SetFadeOutTimeBeforePause(KSSoundRec_Config_struct* c, timediff d, KvError*) {
  c->fFadeOutTimeBeforePause = d;
}
void KSSoundRec_Config_SetFadeInTimeAfterResume(KSSoundRec_Config_struct* c, timediff d, KvError*) {
  c->fFadeInTimeAfterResume = d;
}
void KSSoundRec_Config_SetSplitSoundFiles(KSSoundRec_Config_struct* c, int on, KvError*) {
  c->fSplitSoundFiles = on;
}
void KSSoundRec_Config_SetTimeBetweenSplits_ControlFile(KSSoundRec_Config_struct* c, timediff d, KvError*) {
  c->fTimeBetweenSplits_ControlFile = d;
}
void KSSoundRec_Config_SetTimeBetweenSplits_DataFile(KSSoundRec_Config_struct* c, timediff d, KvError*) {
  c->fTimeBetweenSplits_DataFile = d;
}
void KSSoundRec_Config_SetSoundApi(KSSoundRec_Config_struct* c, int api, KvError* err) {
  c->fSoundApi = api;
  // The device follows the API only until KSSoundRec_Config_SetDeviceName has been called. With
  // the defaults, a change to OSS turns "default" into "/dev/dsp"; after an explicit device name
  // the same change leaves that name alone.
  if (!c->fDeviceNameIsDefault) return;
  const char* device = api == eKSSoundRec_SoundApi_None ? ""
                       : (api == eKSSoundRec_SoundApi_Alsa || api == eKSSoundRec_SoundApi_Pulse) ? "default"
                                                                                                  : "/dev/dsp";
  ReplaceString(&c->fDeviceName, device, err);
}
void KSSoundRec_Config_SetDeviceName(KSSoundRec_Config_struct* c, const char* name, KvError* err) {
  ReplaceString(&c->fDeviceName, name, err);
  // From here on a change of API no longer touches the device, whichever order the caller uses for
  // the two setters.
  c->fDeviceNameIsDefault = 0;
}
// Letter case is ignored and "paudio" is a second name for Pulse. A null or unknown name gives the
// invalid API, which a configuration can hold but which makes KSSoundRec_StartRecording report
// "not started".
int KSSoundRec_SoundApiNameToApi(const char* name) {
  if (!name) return eKSSoundRec_SoundApi_Invalid;
  if (strcasecmp(name, "none") == 0) return eKSSoundRec_SoundApi_None;
  if (strcasecmp(name, "oss") == 0) return eKSSoundRec_SoundApi_Oss;
  if (strcasecmp(name, "alsa") == 0) return eKSSoundRec_SoundApi_Alsa;
  if (strcasecmp(name, "pulse") == 0 || strcasecmp(name, "paudio") == 0) return eKSSoundRec_SoundApi_Pulse;
  return eKSSoundRec_SoundApi_Invalid;
}

// Generates one setter per notification. The typed parameter lets the compiler check the caller's
// procedure before the cast to void* drops its type, so the Type given here must match the cast at
// the place of the call.
#define KSCAPREC_SET_PROC(Name, Slot, Type)                                                       \
  void KSSoundRec_Config_Set##Name(KSSoundRec_Config_struct* c, Type proc, void* userData, KvError*) { \
    c->Slot.fProc = reinterpret_cast<void*>(proc);                                                \
    c->Slot.fClientData = userData;                                                               \
  }
KSCAPREC_SET_PROC(NotifyStartedProc, fNotifyStarted, KSSoundRec_NotifyStartedProc)
KSCAPREC_SET_PROC(NotifyNotStartedProc, fNotifyNotStarted, KSSoundRec_NotifyReasonProc)
KSCAPREC_SET_PROC(NotifyFinishedProc, fNotifyFinished, KSSoundRec_NotifyReasonProc)
KSCAPREC_SET_PROC(NotifyPausedProc, fNotifyPaused, KSSoundRec_NotifyReasonProc)
KSCAPREC_SET_PROC(NotifyResumedAfterPauseProc, fNotifyResumedAfterPause, KSSoundRec_NotifyReasonProc)
KSCAPREC_SET_PROC(NotifyNotResumedAfterPauseProc, fNotifyNotResumedAfterPause, KSSoundRec_NotifyReasonProc)
KSCAPREC_SET_PROC(RecLevelEventProc, fRecLevelEvent, KSSoundRec_RecLevelEventProc)
#undef KSCAPREC_SET_PROC

KSSoundRec_RecProcessCommConfig_struct* KSSoundRec_RecProcessCommConfig_Create(KvError* err) {
  auto* t = static_cast<KSSoundRec_RecProcessCommConfig_struct*>(
      Kvmem_alloc(sizeof(KSSoundRec_RecProcessCommConfig_struct), err));
  // The hooks stay null until KSSoundRec_MainProc_Set_AllThroughNonBlockingPipe fills them in.
  // That must happen before a recording starts, since fAddInput is called without a check.
  if (t) memset(t, 0, sizeof *t);
  return t;
}

void KSSoundRec_MainProc_Set_AllThroughNonBlockingPipe(KSSoundRec_RecProcessCommConfig_struct* t,
                                                       KSSoundRec_AddIOProc addInput,
                                                       KSSoundRec_RemoveIOProc removeInput,
                                                       KSSoundRec_AddIOProc addOutput,
                                                       KSSoundRec_RemoveIOProc removeOutput, void* hostData) {
  t->fAddInput = addInput;
  t->fRemoveInput = removeInput;
  t->fAddOutput = addOutput;
  t->fRemoveOutput = removeOutput;
  t->fHostData = hostData;
}

KSSoundRec_Recording_struct* KSSoundRec_CreateRecording(KSSoundRec_RecProcessCommConfig_struct* table, void*,
                                                        KSSoundRec_Config_struct* config, KvError* err) {
  auto* r = static_cast<KSSoundRec_Recording_struct*>(Kvmem_alloc(sizeof(KSSoundRec_Recording_struct), err));
  if (!r) return nullptr;
  r->fTable = table;
  r->fConfig = config;
  // Each field is set by hand because the memory is not zeroed here; -1 marks a pipe that is not
  // open.
  r->fPipe[0] = r->fPipe[1] = -1;
  r->fRegistration = nullptr;
  return r;
}

// Ends in one of two ways: a refusal notifies and frees the recording before this returns, while a
// start leaves it alive until ChildGone runs. After a refusal the caller must not use rec again.
void KSSoundRec_StartRecording(KSSoundRec_Recording_struct* rec, KvError* err) {
  // The API is tested first, so an invalid one opens no pipe and the refusal has no descriptors to
  // close.
  if (rec->fConfig->fSoundApi == eKSSoundRec_SoundApi_Invalid || pipe(rec->fPipe) != 0) {
    Notify(rec->fConfig->fNotifyNotStarted, rec, KSSoundRecReason_NoSoundSupport, err);
    free(rec);
    return;
  }
  (void)!write(rec->fPipe[1], "x", 1);
  // The byte already written makes the read end readable, so the host's loop calls ChildGone
  // without further input. The registration is kept because ChildGone needs it to remove the
  // input.
  rec->fRegistration = rec->fTable->fAddInput(rec->fTable->fHostData, rec->fPipe[0], ChildGone, rec, err);
}

void KSSoundRec_PauseRecording(KSSoundRec_Recording_struct*, struct timeval, KvError*) {}
void KSSoundRec_ResumeRecordingAfterPause(KSSoundRec_Recording_struct*, struct timeval, KvError*) {}
// Does not free the recording: the input may still be registered with it as client data, and
// ChildGone does the cleanup and the notification.
void KSSoundRec_FinishRecording(KSSoundRec_Recording_struct*, KvError*) {}

}  // extern "C"
