/* The sound of a recording (the file list's part): one KSSoundRec child per recording,
 * started with the recording, told about directory switches, asked to finish with it;
 * the recording's Finished waits for the recorder's own end. */
#include "Rec/control/ScribCtrlFLSound.h"

#include <stdlib.h>

#include "Rec/control/KSSoundRecLink.h"
#include "Rec/control/ScribCtrlFL.h"
#include "Rec/control/ScribCtrlHost.h"
#include "base/KSLog.h"

static KSSoundRec_Config_struct* gTemplate = NULL; /* for the next recordings */
static KSSoundRec_Config_struct* gConfig = NULL;   /* of the running sound recording */
static KSSoundRec_Recording_struct* gRecording = NULL;

static void Report(const char* where, KvError* err) { KSLog_ReportAndReleaseError(KSSoundRec_LogSect, where, err); }

/* NotStarted and Finished: the recorder has ended; its configuration goes, and a
 * finish that waited for it completes. A recorder of an earlier recording may still
 * report after a new one started: only the running one is forgotten. */
static void Ended(KSSoundRec_Recording_struct* rec, int reason, void* data) {
  KSSoundRec_Config_struct* config = KSSoundRec_Recording_GetConfig(rec);
  (void)data;
  KSLOG_ENTRY(KSSoundRec_LogSect, "ScribCtrlFLSound", "sound recording ended, reason %d\n", reason);
  if (rec == gRecording) gRecording = NULL;
  if (config == gConfig) gConfig = NULL;
  KSSoundRec_DeleteConfig(config);
  ScribCtrlFL_IndicateSoundRecordingEnded();
}

static void Finished(KSSoundRec_Recording_struct* rec, int reason, void* data) {
  ScribCtrlHost_SoundRecIndicateRecordingFinished(rec);
  Ended(rec, reason, data);
}

static void RecLevel(KSSoundRec_Recording_struct* rec, uint32_t a, uint32_t b, uint64_t x, uint32_t c,
                     void* session) {
  (void)rec;
  ScribCtrlFL_NotifyFunctions.RecLevel(a, b, x, c, session);
}

void ScribCtrlFLSound_Init(KvError* err) {
  ScribCtrlHost_SoundRecInit(err);
  if (!gTemplate) gTemplate = KSSoundRec_CreateConfigEmptyDirname(err);
}

void ScribCtrlFL_SetSoundRecordingConfig(const KSSoundRec_Config_struct* config) {
  KvError err = NULL;
  KSSoundRec_Config_struct* copy =
      config ? KSSoundRec_CopyConfig(config, &err) : KSSoundRec_CreateConfigEmptyDirname(&err);
  Report("ScribCtrlFL_SetSoundRecordingConfig", &err);
  if (!copy) return;
  KSSoundRec_DeleteConfig(gTemplate);
  gTemplate = copy;
}

void ScribCtrlFLSound_Start(const char* dir, void* session) {
  KvError err = NULL;
  KSSoundRec_Config_struct* config;
  KSSoundRec_Recording_struct* rec;
  if (!gTemplate) return;
  config = KSSoundRec_CopyConfig(gTemplate, &err);
  if (config) KSSoundRec_Config_SetDirectory(config, dir, &err);
  if (!config || KvError_IsSet(&err)) {
    KSSoundRec_DeleteConfig(config);
    Report("ScribCtrlFLSound_Start", &err);
    return;
  }
  KSSoundRec_Config_SetNotifyNotStartedProc(config, Ended, NULL);
  KSSoundRec_Config_SetNotifyFinishedProc(config, Finished, NULL);
  KSSoundRec_Config_SetRecLevelEventProc(config, RecLevel, session);
  rec = KSSoundRec_CreateRecording(ScribCtrlHost_SoundRecTransport(), NULL, config, &err);
  if (!rec) {
    KSSoundRec_DeleteConfig(config);
    Report("ScribCtrlFLSound_Start", &err);
    return;
  }
  gConfig = config;
  gRecording = rec;
  /* An Invalid API ends it at once (NotStarted): both are forgotten again. */
  KSSoundRec_StartRecording(rec, &err);
  Report("ScribCtrlFLSound_Start", &err);
}

void ScribCtrlFLSound_SwitchDir(const struct timeval* t, const char* dir) {
  KvError err = NULL;
  if (!gRecording) return;
  KSSoundRec_SwitchRecordingDir(gRecording, (long)t->tv_sec, (long)t->tv_usec, dir, &err);
  Report("ScribCtrlFLSound_SwitchDir", &err);
}

void ScribCtrlFLSound_Finish(void) {
  KvError err = NULL;
  if (!gRecording) return;
  KSSoundRec_FinishRecording(gRecording, &err);
  Report("ScribCtrlFLSound_Finish", &err);
}

int ScribCtrlFLSound_Pending(void) { return gConfig != NULL; }
