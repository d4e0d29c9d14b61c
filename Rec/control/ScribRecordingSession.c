/* Recording sessions (see ScribRecordingSession.h): they map requests onto the
 * file list and its notifications back onto each session's records and the
 * global ones. Deletions and retries that a notification decides run from a
 * timer armed for now, after the notification has been delivered. */
#include "Rec/control/ScribRecordingSession.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "Rec/control/ScribAutoStart.h"
#include "Rec/control/ScribCtrl.h"
#include "Rec/control/ScribCtrlFL.h"
#include "Rec/control/ScribCtrlFLSound.h"
#include "Rec/control/ScribCtrlHost.h"
#include "Rec/control/KSSoundRecLink.h"
#include "Rec/control/ScribGUIManager.h"
#include "Rec/control/client/XScribCtrl.h"
#include "base/KSLog.h"
#include "base/KvIDPool.h"

/* Keeps the recording sessions and lets them share one file list, which records for one session at
   a time. A session's state is 0 when idle, 1 once its start is handed to the file list and 2 when
   the file list reports the start; a finish or a refused start brings it back to 0. Requests pass
   the session pointer down as user data, and the FL handlers get it back, update the state and
   gCurrent, and then call the notification records. Scrib_RecordingSession_Init has to run before
   a session can be created, and a session in state 1 or 2 has to finish before it can be deleted. */
Scrib_RecordingSession_Config Scrib_RecordingSession_DefaultConfig_data;

static KSLogSection gLog;
static int gInitialized;
static uint32_t gReservedId;
/* Stays null if the pool could not be made; Scrib_RecordingSession_Create then returns null. */
static KvIDPool* gIds;
/* Newest first. Each session's link holds the address of the pointer that leads to it, gSessions
   or the previous session's next, so Delete can unlink it without walking the list. */
static Scrib_RecordingSession* gSessions;
static Scrib_RecordingSession* gCurrent; /* the session the file list records for */
static Scrib_RecordingSession_NotifyEntry gGlobal[SCRIB_RECORDINGSESSION_MAX_NOTIFY];
/* Counts the slots used so far, emptied ones included; removing an entry does not lower it. */
static int gGlobalCount;

static char* Dup(const char* s) { return s ? strdup(s) : NULL; }

/* ---- timers armed for now ---- */

typedef void (*LaterProc)(void* data);
/* Heap copy of a call, owned by the timer from the moment it is armed; RunLater frees it. */
typedef struct {
  LaterProc proc;
  void* data;
} LaterCall;

/* Copies the call out and frees the block before running it, so nothing here is touched after proc
   returns, whatever proc deletes. */
static void RunLater(void* data, ScribCtrlHost_Timer* t) {
  LaterCall call = *(LaterCall*)data;
  (void)t;
  free(data);
  call.proc(call.data);
}

/* Defers proc until the current notification loop has unwound, since NOTIFY still reads the
   session after each callee returns. If memory or the timer cannot be had, proc runs at once,
   inside the caller, so that the work is not lost. */
static void CallLater(LaterProc proc, void* data) {
  KvError err = NULL;
  LaterCall* c = malloc(sizeof *c);
  if (!c) {
    proc(data);
    return;
  }
  c->proc = proc;
  c->data = data;
  if (!ScribCtrlHost_AddRelTimer(0, RunLater, c, &err)) {
    free(c);
    proc(data);
  }
  KvError_Release(&err); /* no timer: the call ran at once instead */
}

/* ---- notification records ---- */

static void DStarted(Scrib_RecordingSession* s, void* d, Scrib_RecordingSession_NotifyEntry* e) {
  (void)s, (void)d, (void)e;
}
static void DNotStarted(Scrib_RecordingSession* s, void* d, Scrib_RecordingSession_NotifyEntry* e,
                        int r, Scrib_RecordingSession* rs) {
  (void)s, (void)d, (void)e, (void)r, (void)rs;
}
static void DSwitchedDir(Scrib_RecordingSession* s, void* d, Scrib_RecordingSession_NotifyEntry* e) {
  (void)s, (void)d, (void)e;
}
static void DNotSwitchedDir(Scrib_RecordingSession* s, void* d,
                            Scrib_RecordingSession_NotifyEntry* e, int r, int st) {
  (void)s, (void)d, (void)e, (void)r, (void)st;
}
static void DFinished(Scrib_RecordingSession* s, void* d, Scrib_RecordingSession_NotifyEntry* e,
                      int r) {
  (void)s, (void)d, (void)e, (void)r;
}
static void DDeleted(Scrib_RecordingSession* s, void* d, Scrib_RecordingSession_NotifyEntry* e) {
  (void)s, (void)d, (void)e;
}
static void DRecLevel(Scrib_RecordingSession* s, void* d, Scrib_RecordingSession_NotifyEntry* e,
                      uint32_t a, uint32_t b, uint64_t c, uint32_t x) {
  (void)s, (void)d, (void)e, (void)a, (void)b, (void)c, (void)x;
}

/* Returns a set whose slots all do nothing and whose data is null; the caller overrides just the
   slots it needs. The same empty function serves Finished and NotFinished, as both carry only a
   reason. Returns null when out of memory. */
Scrib_RecordingSession_NotifyFunctions* Scrib_RecordingSession_NotifyFunctions_Create(void) {
  Scrib_RecordingSession_NotifyFunctions* f = calloc(1, sizeof *f);
  if (!f) return NULL;
  f->Started = DStarted;
  f->NotStarted = DNotStarted;
  f->SwitchedDir = DSwitchedDir;
  f->NotSwitchedDir = DNotSwitchedDir;
  f->Finished = DFinished;
  f->NotFinished = DFinished;
  f->RecordingSessionDeleted = DDeleted;
  f->RecLevelEvent = DRecLevel;
  return f;
}

void Scrib_RecordingSession_NotifyFunctions_Deallocate(Scrib_RecordingSession_NotifyFunctions* f) {
  free(f);
}

/* Fills the first emptied slot before it extends the list. With a count of 3 and slot 1 empty, the
   new entry goes into slot 1 and the count stays 3; with no gap it goes into slot 3 and the count
   becomes 4. Returns null when the list is full, and then the caller still owns the functions. */
static Scrib_RecordingSession_NotifyEntry* AddEntry(Scrib_RecordingSession_NotifyEntry* list,
                                                    int* count,
                                                    Scrib_RecordingSession_NotifyFunctions* f,
                                                    int owned) {
  int i;
  for (i = 0; i < *count; i++)
    if (!list[i].functions) break;
  if (i == *count) {
    if (*count >= SCRIB_RECORDINGSESSION_MAX_NOTIFY) return NULL;
    (*count)++;
  }
  list[i].functions = f;
  list[i].owned = owned;
  return &list[i];
}

/* With owned set, the entry takes over the functions and removing it frees them. What
   functions->data points to is not freed with them, so the callbacks have to settle that
   themselves. */
Scrib_RecordingSession_NotifyEntry* Scrib_RecordingSession_AddNotifyFunctions(
    Scrib_RecordingSession* session, Scrib_RecordingSession_NotifyFunctions* functions, int owned) {
  if (!session || !functions) return NULL;
  return AddEntry(session->notify, &session->notify_count, functions, owned);
}

Scrib_RecordingSession_NotifyEntry* Scrib_RecordingSession_AddGlobalNotifyFunctions(
    Scrib_RecordingSession_NotifyFunctions* functions) {
  return functions ? AddEntry(gGlobal, &gGlobalCount, functions, 0) : NULL;
}

/* Empties the slot in place and moves no other entry, so a NOTIFY loop in progress keeps its index
   and entry pointers held elsewhere still point at the right slot. A second removal of the same
   entry does nothing while the slot is empty. */
void Scrib_RecordingSession_RemoveNotifyFunctions(Scrib_RecordingSession_NotifyEntry* entry) {
  if (!entry || !entry->functions) return;
  if (entry->owned) Scrib_RecordingSession_NotifyFunctions_Deallocate(entry->functions);
  entry->functions = NULL;
  entry->owned = 0;
}

/* Every entry of the session's list, then the global ones; a callee may
 * remove entries (its own included) meanwhile. */
#define NOTIFY(session, slot, ...)                                                     \
  do {                                                                                 \
    int i_;                                                                            \
    for (i_ = 0; i_ < (session)->notify_count; i_++) {                                 \
      Scrib_RecordingSession_NotifyEntry* e_ = &(session)->notify[i_];                 \
      if (e_->functions && e_->functions->slot)                                        \
        e_->functions->slot((session), e_->functions->data, e_, ##__VA_ARGS__);        \
    }                                                                                  \
    for (i_ = 0; i_ < gGlobalCount; i_++) {                                            \
      Scrib_RecordingSession_NotifyEntry* e_ = &gGlobal[i_];                           \
      if (e_->functions && e_->functions->slot)                                        \
        e_->functions->slot((session), e_->functions->data, e_, ##__VA_ARGS__);        \
    }                                                                                  \
  } while (0)

/* ---- configuration ---- */

Scrib_RecordingSession_Config* Scrib_RecordingSession_GetConfigRef(Scrib_RecordingSession* s) {
  /* Gives the session's own config, not a copy: changes through this pointer take effect on the
     session, and it must not be used after the session is deleted. */
  return s ? &s->config : NULL;
}

/* Frees what the config owns and nulls the pointers, so it can be cleaned up again or refilled.
   The switches and numbers keep their values. */
void Scrib_RecordingSession_CleanupConfig(Scrib_RecordingSession_Config* c) {
  free(c->dirname);
  free(c->compression_method);
  free(c->compression_program);
  c->dirname = c->compression_method = c->compression_program = NULL;
  KSSoundRec_DeleteConfig(c->sound);
  c->sound = NULL;
}

/* The target must be zeroed or hold a valid config, because its old strings and sound settings are
   freed first. The struct assignment briefly makes both configs share pointers; the lines after it
   replace each of them with a copy of its own. */
void Scrib_RecordingSession_CopyConfig(Scrib_RecordingSession_Config* to,
                                       const Scrib_RecordingSession_Config* from) {
  if (to == from) return;
  Scrib_RecordingSession_CleanupConfig(to);
  *to = *from;
  to->dirname = Dup(from->dirname);
  to->compression_method = Dup(from->compression_method);
  to->compression_program = Dup(from->compression_program);
  to->sound = Scrib_RecordingSession_Config_GetSoundRecordingConfig(from);
}

/* The copy is made before the old one is deleted, so a failed copy changes nothing and passing the
   config's own sound settings works. A null sound removes the settings. */
void Scrib_RecordingSession_Config_SetSoundRecordingConfig(Scrib_RecordingSession_Config* c,
                                                           const KSSoundRec_Config_struct* sound) {
  KvError err = NULL;
  KSSoundRec_Config_struct* copy = sound ? KSSoundRec_CopyConfig(sound, &err) : NULL;
  KvError_Release(&err); /* only memory can fail: said below */
  if (sound && !copy) return; /* no memory: the old one stays */
  KSSoundRec_DeleteConfig(c->sound);
  c->sound = copy;
}

/* The caller owns the copy returned. Null means either that no sound settings are present or that
   the copy failed. */
KSSoundRec_Config_struct* Scrib_RecordingSession_Config_GetSoundRecordingConfig(
    const Scrib_RecordingSession_Config* c) {
  KvError err = NULL;
  KSSoundRec_Config_struct* copy = c->sound ? KSSoundRec_CopyConfig(c->sound, &err) : NULL;
  KvError_Release(&err); /* only memory can fail: null says it */
  return copy;
}

void Scrib_RecordingSession_Config_SetEndless(Scrib_RecordingSession_Config* c, int on) {
  c->endless = on;
}
void Scrib_RecordingSession_Config_SetDoSoundRecording(Scrib_RecordingSession_Config* c, int on) {
  c->do_sound_recording = on;
}
void Scrib_RecordingSession_Config_SetMuteSoundRecording(Scrib_RecordingSession_Config* c, int on) {
  c->mute_sound_recording = on;
}
void Scrib_RecordingSession_Config_SetFinishOtherRecordingsBeforeStart(
    Scrib_RecordingSession_Config* c, int on) {
  c->finish_other_recordings_before_start = on;
}
void Scrib_RecordingSession_Config_SetMaxUnfinishedKeyfilesCount(Scrib_RecordingSession_Config* c,
                                                                 int n) {
  c->max_unfinished_keyfiles = n;
}
void Scrib_RecordingSession_Config_SetMaxUnfinishedMotfilesCount(Scrib_RecordingSession_Config* c,
                                                                 int n) {
  c->max_unfinished_motfiles = n;
}
void Scrib_RecordingSession_Config_SetMotionKeyRatio(Scrib_RecordingSession_Config* c, float r) {
  c->motion_key_ratio = r;
}
void Scrib_RecordingSession_Config_SetDirName(Scrib_RecordingSession_Config* c, const char* dir) {
  /* The old string is freed before the new one is copied, so dir must not be this config's own
     dirname. */
  free(c->dirname);
  c->dirname = Dup(dir);
}
void Scrib_RecordingSession_Config_SetTotalMaxLength(Scrib_RecordingSession_Config* c, timediff d) {
  c->total_length_on = 1;
  c->total_length = d;
}
void Scrib_RecordingSession_Config_DisableTotalMaxLength(Scrib_RecordingSession_Config* c) {
  c->total_length_on = 0;
  /* Puts back the default of 36000 seconds, ten hours, which does not apply while the switch is
     off. */
  c->total_length = KvTimeDiffSecs(36000);
}
void Scrib_RecordingSession_Config_SetMaxFilesysUsage(Scrib_RecordingSession_Config* c,
                                                      int start_limit, int running_limit,
                                                      int interval_bytes) {
  c->filesys_usage_on = 1;
  c->filesys_start_limit = start_limit;
  c->filesys_running_limit = running_limit;
  c->filesys_check_interval = interval_bytes;
}
void Scrib_RecordingSession_Config_DisableMaxFilesysUsage(Scrib_RecordingSession_Config* c) {
  /* The limits keep their values; ConfigureFileList looks at the switch before it passes them on. */
  c->filesys_usage_on = 0;
}
void Scrib_RecordingSession_Config_SetMaxMotfileTimespan(Scrib_RecordingSession_Config* c,
                                                         timediff d) {
  c->motfile_timespan_on = 1;
  c->motfile_timespan = d;
}
void Scrib_RecordingSession_Config_DisableMaxMotfileTimespan(Scrib_RecordingSession_Config* c) {
  c->motfile_timespan_on = 0;
}
/* Both strings are needed: if either is null or cannot be copied, compression stays off. As the
   old strings are freed first, the arguments must not be this config's own. */
void Scrib_RecordingSession_Config_EnableCompression(Scrib_RecordingSession_Config* c,
                                                     const char* method, const char* program) {
  free(c->compression_method);
  free(c->compression_program);
  c->compression_method = Dup(method);
  c->compression_program = Dup(program);
  c->compression_on = c->compression_method && c->compression_program;
}
void Scrib_RecordingSession_Config_DisableCompression(Scrib_RecordingSession_Config* c) {
  free(c->compression_method);
  free(c->compression_program);
  c->compression_method = c->compression_program = NULL;
  c->compression_on = 0;
}

/* For a config that owns nothing yet, since memset would drop its pointers without freeing them.
   The length, file system and motfile limits get values here but their switches stay 0, so none of
   them applies until it is turned on; compression is on from the start if its strings can be
   copied. */
static void SetDefaults(Scrib_RecordingSession_Config* c) {
  memset(c, 0, sizeof *c);
  c->do_sound_recording = 1;
  c->set_length = KvTimeDiffSecs(36000);
  c->total_length = KvTimeDiffSecs(36000);
  c->max_unfinished_keyfiles = 5;
  c->max_unfinished_motfiles = 5;
  Scrib_RecordingSession_Config_EnableCompression(c, "zstd", "/usr/bin/zstd -1");
  c->filesys_start_limit = 1000000;
  c->filesys_running_limit = 1000000;
  c->filesys_check_interval = 100000;
  c->motion_key_ratio = 2.0f;
  c->motfile_timespan = KvTimeDiffSecs(5);
}

/* ---- file-list notifications ---- */

static void FLStarted(void* p) {
  Scrib_RecordingSession* s = p;
  if (!s) return;
  /* State and gCurrent are set before the records run, so a callee that asks about the session
     already finds it recording. */
  s->state = 2;
  gCurrent = s;
  NOTIFY(s, Started);
}

static void FLNotStarted(int reason, void* p) {
  Scrib_RecordingSession* s = p;
  if (!s) return;
  /* gCurrent is left alone, because a refused start can mean that another session is recording.
     That session is passed on only for the reason XScribCtrl_AlreadyRecording. */
  s->state = 0;
  NOTIFY(s, NotStarted, reason, reason == XScribCtrl_AlreadyRecording ? gCurrent : NULL);
}

static void FLSwitchedDir(const char* requested, const char* path, void* p) {
  Scrib_RecordingSession* s = p;
  (void)requested;
  if (!s) return;
  s->state = 2;
  /* Stores the path the file list reports, not the one requested, so the config names the
     directory as the file list does. */
  Scrib_RecordingSession_Config_SetDirName(&s->config, path);
  NOTIFY(s, SwitchedDir);
}

static void FLNotSwitchedDir(int reason, int still_recording, void* p) {
  Scrib_RecordingSession* s = p;
  if (!s) return;
  /* A failed switch need not end the recording. If it goes on, the session stays current in state
     2; otherwise it becomes idle here and gives up gCurrent. */
  if (still_recording) {
    s->state = 2;
  } else {
    s->state = 0;
    if (gCurrent == s) gCurrent = NULL;
  }
  NOTIFY(s, NotSwitchedDir, reason, still_recording);
}

static void FLFinished(int reason, void* p) {
  Scrib_RecordingSession* s = p;
  if (!s) return;
  /* Both are cleared before the records run: a record may lead to Scrib_RecordingSession_Delete,
     which refuses states 1 and 2, or to a waiting start of another session. */
  if (gCurrent == s) gCurrent = NULL;
  s->state = 0;
  NOTIFY(s, Finished, reason);
}

static void FLRecLevel(uint32_t v1, uint32_t v2, uint64_t v3, uint32_t v4, void* p) {
  Scrib_RecordingSession* s = p;
  if (!s) return;
  NOTIFY(s, RecLevelEvent, v1, v2, v3, v4);
}

/* ---- set-up and sessions ---- */

void Scrib_RecordingSession_Init(int reserved_id, KvError* err) {
  /* Runs at each call, unlike what follows the gInitialized test. */
  gLog = KSLogSect("KSRecSession", err);
  ScribCtrl_Init(err);
  ScribCtrlFL_Init(err);
  /* Called again at every server reset. The sessions, their ids, the global
   * notifications and the default configuration belong to the process: the
   * product configuration is applied to the defaults once, and the control
   * extension and the popup install their notifications once. */
  if (gInitialized) return;
  gIds = KvIDNewPool(err);
  if (gIds) {
    KvIDSet_ReturnedId_WaitCount(gIds, 1000);
    KvIDSet_ReturnedId_WaitTime(gIds, KvTimeDiffSecs(120));
    /* Registers the reserved id with the pool before any session asks for one. It stands for "no
       session" in GetId and GetRecordingSessionForId, so it must not belong to a real one. */
    KvIDRegisterID(gIds, (uint32_t)reserved_id, err);
  }
  gReservedId = (uint32_t)reserved_id;
  gGlobalCount = 0;
  ScribCtrlFL_NotifyFunctions.Started = FLStarted;
  ScribCtrlFL_NotifyFunctions.NotStarted = FLNotStarted;
  ScribCtrlFL_NotifyFunctions.SwitchedDir = FLSwitchedDir;
  ScribCtrlFL_NotifyFunctions.NotSwitchedDir = FLNotSwitchedDir;
  ScribCtrlFL_NotifyFunctions.Finished = FLFinished;
  ScribCtrlFL_NotifyFunctions.RecLevel = FLRecLevel;
  /* Filled once only: a second run would wipe defaults that were changed since and lose the
     strings they own. */
  SetDefaults(&Scrib_RecordingSession_DefaultConfig_data);
  gInitialized = 1;
}

int Scrib_RecordingSession_IsInitialized(void) { return gInitialized; }

/* The session starts idle, with its own copy of the default config as it is now, so later changes
   to the defaults do not reach it. Its owner is the process's effective user until SetOwner is
   called. */
Scrib_RecordingSession* Scrib_RecordingSession_Create(void* client_data, uint32_t flags) {
  Scrib_RecordingSession* s;
  (void)flags;
  if (!gIds) return NULL;
  s = calloc(1, sizeof *s);
  if (!s) return NULL;
  s->id = KvIDRequestID(gIds);
  s->owner_uid = (uint32_t)geteuid();
  Scrib_RecordingSession_CopyConfig(&s->config, &Scrib_RecordingSession_DefaultConfig_data);
  s->client_data = client_data;
  s->next = gSessions;
  /* The old head is now reached through the new session's next, so its link has to point there;
     otherwise deleting it would write to the wrong pointer. */
  if (gSessions) gSessions->link = &s->next;
  s->link = &gSessions;
  gSessions = s;
  return s;
}

/* Returns 0 and changes nothing for null or for a session that is starting or recording. Otherwise
   it returns 1 and the pointer is dead. */
int Scrib_RecordingSession_Delete(Scrib_RecordingSession* s) {
  KvError err = NULL;
  int i;
  if (!s || s->state == 1 || s->state == 2) return 0;
  /* The records hear of the deletion while the session is still whole and listed, so they can
     still read its id, config and client data. The teardown starts only after the GUI manager has
     been told as well. */
  NOTIFY(s, RecordingSessionDeleted);
  Scrib_GUIManager_IndicateRecordingSessionDeleted(s);
  if (gCurrent == s) gCurrent = NULL;
  KvIDReturnID(gIds, s->id, &err);
  KvError_Release(&err); /* an id not returned is only not reused */
  Scrib_RecordingSession_CleanupConfig(&s->config);
  for (i = 0; i < s->notify_count; i++) Scrib_RecordingSession_RemoveNotifyFunctions(&s->notify[i]);
  *s->link = s->next;
  if (s->next) s->next->link = s->link;
  free(s);
  return 1;
}

/* Null maps to the reserved id, and GetRecordingSessionForId maps that id back to null with found
   set, so "no session" survives the round trip. */
uint32_t Scrib_RecordingSession_GetId(Scrib_RecordingSession* s) { return s ? s->id : gReservedId; }

void Scrib_RecordingSession_SetOwner(Scrib_RecordingSession* s, uint32_t uid) {
  if (s) s->owner_uid = uid;
}
uint32_t Scrib_RecordingSession_GetOwner(const Scrib_RecordingSession* s) {
  return s ? s->owner_uid : (uint32_t)geteuid();
}

/* User 0 reaches every session, other users only their own: owner 1000 reaches a session of 1000
   but not one of 1001. StartRecordingIn uses this both for ending another recording and for naming
   it. */
static int OwnerReaches(const Scrib_RecordingSession* s, const Scrib_RecordingSession* other) {
  return s->owner_uid == 0 || s->owner_uid == other->owner_uid;
}

/* A null result alone is ambiguous: with found 1 the id was the reserved one, with found 0 no
   session has it. */
Scrib_RecordingSession* Scrib_RecordingSession_GetRecordingSessionForId(uint32_t id, int* found) {
  Scrib_RecordingSession* s;
  *found = 1;
  if (id == gReservedId) return NULL;
  for (s = gSessions; s; s = s->next)
    if (s->id == id) return s;
  *found = 0;
  return NULL;
}

void* Scrib_RecordingSession_GetClientData(Scrib_RecordingSession* s) {
  return s ? s->client_data : NULL;
}
void Scrib_RecordingSession_SetClientData(Scrib_RecordingSession* s, void* data) {
  if (s) s->client_data = data;
}
int Scrib_RecordingSession_Active(Scrib_RecordingSession* s) { return s && s->state == 2; }

/* Bit 0 of flags limits the list to sessions in state 2. The array has room for all sessions
   either way, and the caller frees it. Null means out of memory, not an empty list. */
uint32_t* Scrib_RecordingSession_ListSessions(uint32_t flags, int* count) {
  Scrib_RecordingSession* s;
  uint32_t* ids;
  int n = 0;
  for (s = gSessions; s; s = s->next) n++;
  /* Asks for at least one element, because malloc of size 0 may return null, which would look like
     a failure. */
  ids = malloc((size_t)(n ? n : 1) * sizeof *ids);
  *count = 0;
  if (!ids) return NULL;
  for (s = gSessions; s; s = s->next)
    if (!(flags & 1) || s->state == 2) ids[(*count)++] = s->id;
  return ids;
}

int Scrib_RecordingSession_GetCurrentFileInfo(Scrib_RecordingSession* s, int* recording,
                                              char** key_name, char** mot_name,
                                              struct timeval* file_id) {
  *recording = 0;
  *key_name = *mot_name = NULL;
  file_id->tv_sec = file_id->tv_usec = 0;
  /* The file list knows only the files of the session it records for, so any other session gets
     the empty values set above. */
  if (!s || s->state != 2 || s != gCurrent) return 0;
  ScribCtrlFL_GetCurrentFileInfo(recording, key_name, mot_name, file_id);
  return *recording;
}

/* ---- start, finish, switch ---- */

typedef struct {
  /* Compared with the live sessions before use, as this pointer does not keep the session alive. */
  Scrib_RecordingSession* session;
  char* dir;
  int dir_fd; /* the directory held open for the start, or -1 */
  int mode;
  Scrib_RecordingSession_NotifyEntry* entry;
} RetryStart;

/* Runs once the other recording has ended. StartRecordingIn goes through all its checks again, so
   the start can still be refused if something else began recording in between. The descriptor
   passes to that call, or is closed here if the session is gone; the directory string and the
   record are freed in both cases. */
static void RetryStartNow(void* data) {
  RetryStart* r = data;
  Scrib_RecordingSession* s;
  int found = 0;
  /* The session may have gone meanwhile. */
  for (s = gSessions; s; s = s->next)
    if (s == r->session) found = 1;
  if (found)
    Scrib_RecordingSession_StartRecordingIn(r->session, r->dir, r->dir_fd, r->mode);
  else if (r->dir_fd >= 0)
    close(r->dir_fd);
  free(r->dir);
  free(r);
}

/* Serves Finished and NotFinished alike, since either way the other session is no longer in the
   way. The slot is emptied first, so a later finish of that session does not start the retry
   twice. */
static void RetryAfterOtherFinished(Scrib_RecordingSession* s, void* data,
                                    Scrib_RecordingSession_NotifyEntry* e, int reason) {
  (void)s, (void)reason;
  Scrib_RecordingSession_NotifyFunctions* f = e->functions;
  e->functions = NULL; /* the record frees itself: its data goes on to the retry */
  e->owned = 0;
  free(f);
  CallLater(RetryStartNow, data);
}

/* The file list has a single set of settings, so each start loads the whole of the session's
   config, and each unused limit is switched off explicitly; otherwise a limit from the session
   before would carry over. */
static void ConfigureFileList(const Scrib_RecordingSession_Config* c) {
  KvError err = NULL;
  if (c->set_length_on)
    ScribCtrlFL_SetMaxLength(c->set_length.td_sec);
  else
    ScribCtrlFL_DisableMaxLength();
  if (c->total_length_on)
    ScribCtrlFL_SetTotalMaxLength(c->total_length);
  else
    ScribCtrlFL_DisableTotalMaxLength();
  ScribCtrlFL_SetMaxUnfinishedKeyfilesCount(c->max_unfinished_keyfiles);
  ScribCtrlFL_SetMaxUnfinishedMotfilesCount(c->max_unfinished_motfiles);
  if (c->compression_on)
    ScribCtrl_EnableCompression(c->compression_method, c->compression_program, &err);
  else
    ScribCtrl_DisableCompression(&err);
  KvError_Release(&err); /* only memory can fail there: compression is then off */
  if (c->filesys_usage_on)
    ScribCtrlFL_SetMaxFilesysUsage(c->filesys_start_limit, c->filesys_running_limit,
                                   c->filesys_check_interval);
  else
    ScribCtrlFL_DisableMaxFilesysUsage();
  ScribCtrlFL_SetMotionKeyRatio(c->motion_key_ratio);
  ScribCtrlFL_SetSoundRecordingConfig(c->sound);
  if (c->motfile_timespan_on)
    ScribCtrlFL_SetMaxMotfileTimespan(c->motfile_timespan);
  else
    ScribCtrlFL_DisableMaxMotfileTimespan();
}

/* The last argument names the session that stands in the way, or is null when there is none or it
   may not be named. */
static void NotifyNotStarted(Scrib_RecordingSession* s, int reason, Scrib_RecordingSession* r) {
  NOTIFY(s, NotStarted, reason, r);
}

void Scrib_RecordingSession_StartRecording(Scrib_RecordingSession* s, const char* dir,
                                           int dir_mode) {
  Scrib_RecordingSession_StartRecordingIn(s, dir, -1, dir_mode);
}

/* Reports a start that was turned down before it got here. The session's state does not change. */
void Scrib_RecordingSession_RefuseStart(Scrib_RecordingSession* s, int reason) {
  if (s) NotifyNotStarted(s, reason, NULL);
}

/* Takes over dir_fd: on each path it is closed, kept by the retry or handed to the file list, so
   the caller must not use it afterwards. The outcome is reported through NotStarted or, from the
   file list, Started. With dir_fd at -1, dir is first resolved by the storage, which may also
   change the mode. */
void Scrib_RecordingSession_StartRecordingIn(Scrib_RecordingSession* s, const char* dir,
                                             int dir_fd, int dir_mode) {
  int allocated = 0, relative = 0, mode = dir_mode;
  char* resolved;
  if (!s) {
    if (dir_fd >= 0) close(dir_fd);
    return;
  }
  /* A held directory is the one named; the storage never replaces it. */
  resolved = dir_fd >= 0 ? (char*)dir
                         : Scrib_Storage_GetRecDirInStorageIfNeeded(dir, &mode, &allocated, &relative);
  if (!resolved || !*resolved) {
    /* Also reached for a held directory that comes with a null or empty name. */
    NotifyNotStarted(s, XScribCtrl_MissingDirectory, NULL);
  } else if (s->state == 1 || s->state == 2) {
    /* The session itself is passed as the one in the way, because it is already starting or
       recording. */
    NotifyNotStarted(s, XScribCtrl_AlreadyRecording, s);
  } else if (ScribCtrlFL_Active() || ScribCtrlFL_Finishing()) {
    /* All three are needed to end the other recording: the option is set, the recording session is
       known, and this session's owner may reach it. While another start is still unreported,
       gCurrent can be null, and the request is refused instead. */
    if (s->config.finish_other_recordings_before_start && gCurrent && OwnerReaches(s, gCurrent)) {
      Scrib_RecordingSession_NotifyFunctions* f = Scrib_RecordingSession_NotifyFunctions_Create();
      RetryStart* r = calloc(1, sizeof *r);
      /* The name is copied because resolved may be freed at the end of this call, long before the
         retry runs. */
      if (!f || !r || !(r->dir = strdup(resolved))) {
        free(f);
        free(r);
        NotifyNotStarted(s, XScribCtrl_InternalError, NULL);
      } else {
        /* Taken before the finish is asked for, as gCurrent can be cleared on the way. */
        Scrib_RecordingSession* other = gCurrent;
        r->session = s;
        r->mode = mode;
        r->dir_fd = dir_fd;
        dir_fd = -1; /* the retry owns it now */
        f->Finished = RetryAfterOtherFinished;
        f->NotFinished = RetryAfterOtherFinished;
        f->data = r;
        /* The record has to be in place before the finish is requested: FinishRecording may report
           within the call, and the retry would miss that report. */
        if (!Scrib_RecordingSession_AddNotifyFunctions(other, f, 1)) {
          /* No room to wait for the finish: the start cannot follow it, so it is
           * refused as without the option, and the other recording is not ended
           * for a start that will not come. */
          if (r->dir_fd >= 0) close(r->dir_fd);
          free(r->dir);
          free(r);
          free(f);
          NotifyNotStarted(s, XScribCtrl_AlreadyRecording, other);
        } else {
          Scrib_RecordingSession_FinishRecording(
              other, XScribCtrl_DueToOptionFinishOtherRecordingsBeforeStart);
        }
      }
    } else {
      /* Another user's recording is not named to this one's clients. */
      NotifyNotStarted(s, XScribCtrl_AlreadyRecording,
                       gCurrent && OwnerReaches(s, gCurrent) ? gCurrent : NULL);
    }
  } else {
    /* Set before the file list is called, so that a report arriving during the call has the last
       word on the state. */
    s->state = 1;
    ConfigureFileList(&s->config);
    Scrib_RecordingSession_Config_SetDirName(&s->config, resolved);
    /* Passes the config's own copy of the name, as resolved may be freed below. The session goes
       along as the pointer that the FL handlers receive. */
    ScribCtrlFL_StartRecordingIn(s->config.dirname, dir_fd, mode, s->config.endless,
                                 s->config.do_sound_recording, s->config.mute_sound_recording, s);
    dir_fd = -1;
  }
  /* Closes a held directory that no one took over; the paths that passed it on have set dir_fd to
     -1. */
  if (dir_fd >= 0) close(dir_fd);
  if (allocated) free(resolved);
}

/* -2 tells no client (the one that would hear it is gone) but still reaches the
 * session's own records. */
static int NotFinishedReason(int reason) {
  return reason == XScribCtrl_TiedClientDisconnected ? -2 : XScribCtrl_NotRecording;
}

/* For a session in state 1 or 2 the result comes later through FLFinished. For an idle one
   NotFinished is sent within this call, so records that wait for an end should be added first. */
void Scrib_RecordingSession_FinishRecording(Scrib_RecordingSession* s, int reason) {
  if (!s) return;
  if (s->state == 1 || s->state == 2)
    ScribCtrlFL_FinishRecording(reason);
  else
    NOTIFY(s, NotFinished, NotFinishedReason(reason));
}

void Scrib_RecordingSession_SwitchRecordingDir(Scrib_RecordingSession* s, const char* dir,
                                               int dir_mode) {
  Scrib_RecordingSession_SwitchRecordingDirIn(s, dir, -1, dir_mode);
}

void Scrib_RecordingSession_RefuseSwitch(Scrib_RecordingSession* s, int reason) {
  /* The last argument tells the client whether the recording goes on in its old directory. */
  if (s) NOTIFY(s, NotSwitchedDir, reason, s->state == 2 && ScribCtrlFL_Active());
}

/* Takes over dir_fd as StartRecordingIn does. The switch is only asked for here: the state and
   dirname change when FLSwitchedDir or FLNotSwitchedDir reports the result. */
void Scrib_RecordingSession_SwitchRecordingDirIn(Scrib_RecordingSession* s, const char* dir,
                                                 int dir_fd, int dir_mode) {
  int allocated = 0, relative = 0, mode = dir_mode;
  char* resolved;
  if (!s || s->state != 2 || !ScribCtrlFL_Active()) {
    if (dir_fd >= 0) close(dir_fd);
    if (s) NOTIFY(s, NotSwitchedDir, XScribCtrl_NotRecording, 0);
    return;
  }
  resolved = dir_fd >= 0 ? (char*)dir
                         : Scrib_Storage_GetRecDirInStorageIfNeeded(dir, &mode, &allocated, &relative);
  if (!resolved || !*resolved) {
    if (dir_fd >= 0) close(dir_fd);
    /* The 1 says that recording continues: the test above found it active, and nothing has been
       asked of the file list yet. */
    NOTIFY(s, NotSwitchedDir, XScribCtrl_MissingDirectory, 1);
  } else {
    ScribCtrlFL_SwitchRecordingDirIn(resolved, dir_fd, mode, relative, s);
  }
  if (allocated) free(resolved);
}

/* ---- finish and delete ---- */

/* Two finishes with deletion (a client's and the server's) may both end in a
 * deletion: the second finds the session gone. */
static void DeleteNow(void* data) {
  Scrib_RecordingSession* s;
  for (s = gSessions; s; s = s->next)
    if (s == data) {
      Scrib_RecordingSession_Delete(s);
      return;
    }
}

/* Removes its own entry first, so a further finish does not arm a second deletion from it. The
   deletion itself waits for the timer because NOTIFY goes on reading the session's list after this
   returns. */
static void DeleteAfterFinish(Scrib_RecordingSession* s, void* data,
                              Scrib_RecordingSession_NotifyEntry* e, int reason) {
  (void)data, (void)reason;
  Scrib_RecordingSession_RemoveNotifyFunctions(e);
  CallLater(DeleteNow, s);
}

/* Hooks both outcomes, so the deletion follows whether the session was recording or already idle.
   Returns 0 if no record could be made or the list is full; the functions are freed then. */
static int AddDeletionRecord(Scrib_RecordingSession* s) {
  Scrib_RecordingSession_NotifyFunctions* f = Scrib_RecordingSession_NotifyFunctions_Create();
  if (!f) return 0;
  f->Finished = DeleteAfterFinish;
  f->NotFinished = DeleteAfterFinish;
  if (!Scrib_RecordingSession_AddNotifyFunctions(s, f, 1)) {
    free(f);
    return 0;
  }
  return 1;
}

/* A finish that also reports a session that is not running, so that its
 * deletion record runs. */
static void FinishForDeletion(Scrib_RecordingSession* s, int reason) {
  Scrib_RecordingSession_FinishRecording(s, reason);
}

/* The record goes in before the finish, because an idle session reports NotFinished during the
   call. */
void Scrib_RecordingSession_AsyncFinishAndDelete(Scrib_RecordingSession* s, int reason) {
  if (!s) return;
  AddDeletionRecord(s);
  FinishForDeletion(s, reason);
}

/* Owned by the deletion record until that fires, then by the deferred call, which frees it in
   RunPair. */
typedef struct {
  void (*callback)(void*);
  void* data;
} CallbackPair;

static void RunPair(void* p) {
  CallbackPair pair = *(CallbackPair*)p;
  free(p);
  pair.callback(pair.data);
}

/* Called from within Delete, while the session still exists. Deferring the callback lets Delete
   free the session first, so the callback finds it gone. */
static void CallbackAfterDeletion(Scrib_RecordingSession* s, void* data,
                                  Scrib_RecordingSession_NotifyEntry* e) {
  (void)s, (void)e;
  CallLater(RunPair, data);
}

/* Returns 0 with everything freed and the callback not called; the caller then has to run the
   callback itself. */
static int AddCallbackRecord(Scrib_RecordingSession* s, void (*callback)(void*), void* data) {
  Scrib_RecordingSession_NotifyFunctions* f = Scrib_RecordingSession_NotifyFunctions_Create();
  CallbackPair* pair = malloc(sizeof *pair);
  if (!f || !pair) {
    free(f);
    free(pair);
    return 0;
  }
  pair->callback = callback;
  pair->data = data;
  f->RecordingSessionDeleted = CallbackAfterDeletion;
  f->data = pair;
  if (!Scrib_RecordingSession_AddNotifyFunctions(s, f, 1)) {
    free(f);
    free(pair);
    return 0;
  }
  return 1;
}

/* The callback runs once the session is deleted, or at once if there is no session or the record
   cannot be added. In the last case the finish and deletion are still requested afterwards. */
void Scrib_RecordingSession_AsyncFinishAndDelete_WithPreAbortCallback(
    Scrib_RecordingSession* s, int reason, void (*callback)(void*), void* data) {
  if (!s || !AddCallbackRecord(s, callback, data)) {
    callback(data);
    if (!s) return;
  }
  Scrib_RecordingSession_AsyncFinishAndDelete(s, reason);
}

/* As above, but for whichever session is recording now. With none, there is nothing to wait for
   and the callback runs straight away. */
void Scrib_RecordingSession_AsyncPreAbort(void (*callback)(void*), void* data) {
  Scrib_RecordingSession* s = gCurrent;
  if (!s) {
    callback(data);
    return;
  }
  if (!AddCallbackRecord(s, callback, data)) callback(data);
  AddDeletionRecord(s);
  FinishForDeletion(s, XScribCtrl_ServerShutdown);
}

static void SetFlag(Scrib_RecordingSession* s, void* data, Scrib_RecordingSession_NotifyEntry* e) {
  (void)s, (void)e;
  *(int*)data = 1;
}

/* Blocks until the session is deleted or the timeout is over, and returns 1 only if it was
   deleted. It drives the host's handlers itself, since the deletion comes from a timer that would
   not run while this loop holds the thread. After a timeout the deletion record stays, so the
   session may still be deleted later. */
int Scrib_RecordingSession_SyncFinishAndDelete(Scrib_RecordingSession* s, int reason,
                                               timediff timeout) {
  Scrib_RecordingSession_NotifyFunctions* f = Scrib_RecordingSession_NotifyFunctions_Create();
  Scrib_RecordingSession_NotifyEntry* entry;
  int deleted = 0;
  int64_t until = ScribCtrlHost_NowUsecs() + KvTimeDiffToUsecsInt64(timeout);
  if (!s || !f) {
    free(f);
    return 0;
  }
  f->RecordingSessionDeleted = SetFlag;
  f->data = &deleted;
  entry = Scrib_RecordingSession_AddNotifyFunctions(s, f, 1);
  if (!entry) free(f);
  AddDeletionRecord(s);
  FinishForDeletion(s, reason);
  while (!deleted && ScribCtrlHost_NowUsecs() < until) {
    int64_t next = 0;
    ScribCtrlHost_ProcessHandlers(&next);
    if (deleted) break;
    /* Sleeps until the next handler is due but at most 20 ms, so the deadline and the flag are
       checked often: a next of 5000 gives 5 ms, 300000 gives 20 ms, and 0 goes round again without
       sleeping. */
    if (next > 0) KvTimeDelay(KvTimeDiffUsecsInt64(next < 20000 ? next : 20000));
  }
  /* The flag lives on this stack: a deletion after the time-out must not reach it. */
  if (!deleted && entry) Scrib_RecordingSession_RemoveNotifyFunctions(entry);
  return deleted;
}

void Scrib_RecordingSession_Indicate_ServerReset(void) {
  /* The proxy core lets a reset wait for the finish; this covers one that
   * came without that wait. The writers cannot report now, but the finish
   * does not wait for a writer that gets nowhere. */
  if (gCurrent)
    Scrib_RecordingSession_SyncFinishAndDelete(gCurrent, XScribCtrl_ServerShutdown,
                                               KvTimeDiffSecs(30));
}

void Scrib_RecordingSession_Indicate_XServerIsShuttingDown(void) {
  /* Without the real server the writers cannot report any more (the proxy
   * serves no client meanwhile): the files get their end frames and the
   * compression children finish them after the proxy has gone. */
  if (gCurrent)
    Scrib_RecordingSession_SyncFinishAndDelete(
        gCurrent, XScribCtrl_ServerShutdown,
        ScribCtrlHost_RealConnectionLost() ? KvTimeDiffSecs(2) : KvTimeDiffSecs(30));
  /* Comes last, and also when no session was recording, so the file list hears of the shutdown
     after the finish above has had its time. */
  ScribCtrlFL_Indicate_XServerIsShuttingDown();
}
