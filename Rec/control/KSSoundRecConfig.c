/* Sound configurations of the main side: defaults, copies and the setters. */
#include "Rec/control/KSSoundRecLink.h"

#include <stdlib.h>
#include <string.h>

/* Replaces *slot by a copy of value; on failure the old value stays. */
static void SetString(char** slot, const char* value, KvError* err) {
  /* The copy is made before the old string is freed, so value may be the string already in *slot.
     A null value is stored as an empty string. */
  char* copy = Kvmem_strdup(value ? value : "", err);
  if (!copy) return;
  free(*slot);
  *slot = copy;
}

/* Both branches return a heap string, because KSSoundRec_DeleteConfig frees it. Only an unset
   KREL_DIR selects the system path; a variable that is set but empty gives "/3rdparty/bin/oggenc". */
static char* DefaultCompressionProgram(KvError* err) {
  const char* dir = getenv("KREL_DIR");
  static const char kSuffix[] = "/3rdparty/bin/oggenc";
  char* path;
  if (!dir) return Kvmem_strdup("/usr/bin/oggenc", err);
  /* sizeof kSuffix counts the terminating null. With KREL_DIR "/opt/k" this asks for 6 + 21 = 27
     bytes, just enough for 26 characters and the null. */
  path = Kvmem_alloc(strlen(dir) + sizeof kSuffix, err);
  if (path) {
    strcpy(path, dir);
    strcat(path, kSuffix);
  }
  return path;
}

KSSoundRec_Config_struct* KSSoundRec_CreateConfig(const char* dir, KvError* err) {
  KSSoundRec_Config_struct* c = Kvmem_alloc(sizeof *c, err);
  if (!c) return NULL;
  /* Zeroing leaves every proc slot null, and KSSoundRecLink_End skips a null proc. */
  memset(c, 0, sizeof *c);
  c->fDirName = Kvmem_strdup(dir ? dir : "", err);
  c->fDeviceName = Kvmem_strdup("default", err);
  c->fCompressionProgram = DefaultCompressionProgram(err);
  /* The three copies are checked together: one that failed is null, which free ignores, so a
     partly built record can go through KSSoundRec_DeleteConfig. */
  if (!c->fDirName || !c->fDeviceName || !c->fCompressionProgram) {
    KSSoundRec_DeleteConfig(c);
    return NULL;
  }
  c->fDeviceNameIsDefault = 1;
  c->fSoundApi = eKSSoundRec_SoundApi_Alsa;
  c->fSamplingRate = 22050;
  c->fChannels = 1;
  c->fBitsPerSample = 16;
  c->fOutputBitrate = 20000;
  c->fRecLevelUpdateRate = 10000;
  c->fCompressionMethod = eKSSoundRec_CompressionMethod_OggVorbis;
  c->fFadeOutTimeBeforePause = KvTimeDiffMsecs(50);
  c->fFadeInTimeAfterResume = KvTimeDiffMsecs(50);
  /* Splitting starts switched off, but both intervals are filled in, so that switching it on later
     finds them set. */
  c->fSplitSoundFiles = 0;
  c->fTimeBetweenSplits_ControlFile = KvTimeDiffSecs(120);
  c->fTimeBetweenSplits_DataFile = KvTimeDiffSecs(60);
  return c;
}

KSSoundRec_Config_struct* KSSoundRec_CreateConfigEmptyDirname(KvError* err) {
  return KSSoundRec_CreateConfig("", err);
}

KSSoundRec_Config_struct* KSSoundRec_CopyConfig(const KSSoundRec_Config_struct* config, KvError* err) {
  KSSoundRec_Config_struct* c = Kvmem_alloc(sizeof *c, err);
  if (!c) return NULL;
  *c = *config;
  /* The struct assignment left c pointing at the strings of config. All three pointers must be
     replaced before c can be deleted, or the source's strings would be freed; another owned string
     field would need the same step. */
  c->fDirName = Kvmem_strdup(config->fDirName ? config->fDirName : "", err);
  c->fDeviceName = Kvmem_strdup(config->fDeviceName ? config->fDeviceName : "", err);
  c->fCompressionProgram =
      Kvmem_strdup(config->fCompressionProgram ? config->fCompressionProgram : "", err);
  if (!c->fDirName || !c->fDeviceName || !c->fCompressionProgram) {
    KSSoundRec_DeleteConfig(c);
    return NULL;
  }
  return c;
}

/* Frees the strings and the record, but not the client data of the procs. KSSoundRecLink_End still
   reads the proc slots through the recording, so delete only after the recording has ended. */
void KSSoundRec_DeleteConfig(KSSoundRec_Config_struct* config) {
  if (!config) return;
  free(config->fDirName);
  free(config->fDeviceName);
  free(config->fCompressionProgram);
  free(config);
}

/* The plain setters store the value as given, with no range check. */
void KSSoundRec_Config_SetSamplingRate(KSSoundRec_Config_struct* c, int v) { c->fSamplingRate = v; }
void KSSoundRec_Config_SetChannels(KSSoundRec_Config_struct* c, int v) { c->fChannels = v; }
void KSSoundRec_Config_SetBitsPerSample(KSSoundRec_Config_struct* c, int v) { c->fBitsPerSample = v; }
void KSSoundRec_Config_SetOutputBitrate(KSSoundRec_Config_struct* c, int v) { c->fOutputBitrate = v; }
void KSSoundRec_Config_SetRecLevelUpdateRate(KSSoundRec_Config_struct* c, int v) {
  c->fRecLevelUpdateRate = v;
}
void KSSoundRec_Config_SetCompressionMethod(KSSoundRec_Config_struct* c, int v) {
  c->fCompressionMethod = v;
}
void KSSoundRec_Config_SetFadeOutTimeBeforePause(KSSoundRec_Config_struct* c, timediff t) {
  c->fFadeOutTimeBeforePause = t;
}
void KSSoundRec_Config_SetFadeInTimeAfterResume(KSSoundRec_Config_struct* c, timediff t) {
  c->fFadeInTimeAfterResume = t;
}
void KSSoundRec_Config_SetSplitSoundFiles(KSSoundRec_Config_struct* c, int v) { c->fSplitSoundFiles = v; }
void KSSoundRec_Config_SetTimeBetweenSplits_ControlFile(KSSoundRec_Config_struct* c, timediff t) {
  c->fTimeBetweenSplits_ControlFile = t;
}
void KSSoundRec_Config_SetTimeBetweenSplits_DataFile(KSSoundRec_Config_struct* c, timediff t) {
  c->fTimeBetweenSplits_DataFile = t;
}

/* Null stores an empty program name; it does not bring back the default path. */
void KSSoundRec_Config_SetCompressionProgram(KSSoundRec_Config_struct* c, const char* program,
                                             KvError* err) {
  SetString(&c->fCompressionProgram, program, err);
}
void KSSoundRec_Config_SetDirectory(KSSoundRec_Config_struct* c, const char* dir, KvError* err) {
  SetString(&c->fDirName, dir, err);
}
void KSSoundRec_Config_SetDeviceName(KSSoundRec_Config_struct* c, const char* device, KvError* err) {
  SetString(&c->fDeviceName, device, err);
  /* Cleared for any name, "default" included, so a device set explicitly survives later API
     changes. */
  c->fDeviceNameIsDefault = 0;
}

void KSSoundRec_Config_SetSoundApi(KSSoundRec_Config_struct* c, int api, KvError* err) {
  c->fSoundApi = api;
  /* The flag stays set below, so the device keeps following the API: Alsa to None to Pulse gives
     "default", "", "default". */
  if (!c->fDeviceNameIsDefault) return;
  switch (api) {
    case eKSSoundRec_SoundApi_None:
      SetString(&c->fDeviceName, "", err);
      break;
    case eKSSoundRec_SoundApi_Alsa:
    case eKSSoundRec_SoundApi_Pulse:
      SetString(&c->fDeviceName, "default", err);
      break;
    /* The Invalid API also lands here and gets "/dev/dsp", though KSSoundRec_StartRecording
       refuses to start with it. */
    default:
      SetString(&c->fDeviceName, "/dev/dsp", err);
      break;
  }
}

/* Null is tested before strcmp and gives None, as does "OggVorbis", because case counts. */
void KSSoundRec_Config_SetCompressionMethodByName(KSSoundRec_Config_struct* c, const char* name) {
  c->fCompressionMethod = name && strcmp(name, "oggvorbis") == 0
                              ? eKSSoundRec_CompressionMethod_OggVorbis
                              : eKSSoundRec_CompressionMethod_None;
}

/* Generates one setter per slot. The void* cast lets a single slot type hold procs of different
   signatures, so whoever calls a slot must cast it back to the type given here. */
#define KSSOUNDREC_SETPROC(Name, Slot, ProcType)                                 \
  void KSSoundRec_Config_Set##Name(KSSoundRec_Config_struct* c, ProcType proc, void* data) { \
    c->Slot.fProc = (void*)proc;                                                 \
    c->Slot.fClientData = data;                                                  \
  }
/* The compiler cannot check that cast. NotStarted and Finished must keep the same type, because
   KSSoundRecLink_End picks either slot and calls it through one cast. */
KSSOUNDREC_SETPROC(NotifyStartedProc, fNotifyStarted, KSSoundRec_NotifyStartedProc)
KSSOUNDREC_SETPROC(NotifyNotStartedProc, fNotifyNotStarted, KSSoundRec_NotifyValueProc)
KSSOUNDREC_SETPROC(NotifyFinishedProc, fNotifyFinished, KSSoundRec_NotifyValueProc)
KSSOUNDREC_SETPROC(NotifyPausedProc, fNotifyPaused, KSSoundRec_NotifyValueProc)
KSSOUNDREC_SETPROC(NotifyResumedAfterPauseProc, fNotifyResumedAfterPause, KSSoundRec_NotifyValueProc)
KSSOUNDREC_SETPROC(NotifyNotResumedAfterPauseProc, fNotifyNotResumedAfterPause,
                   KSSoundRec_NotifyValueProc)
KSSOUNDREC_SETPROC(NotifySwitchedDirProc, fNotifySwitchedDir, KSSoundRec_NotifySwitchedDirProc)
KSSOUNDREC_SETPROC(NotifyNotSwitchedDirProc, fNotifyNotSwitchedDir,
                   KSSoundRec_NotifyNotSwitchedDirProc)
KSSOUNDREC_SETPROC(RecLevelEventProc, fRecLevelEvent, KSSoundRec_RecLevelEventProc)
