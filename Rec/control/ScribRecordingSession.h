/* Recording sessions: the handles through which control clients, the GUI and
 * the auto-start ask for a recording, each with its own configuration and its
 * notification records, and their part in the proxy's shutdown. At most one
 * session records at a time. Main thread only. */
#ifndef KREL_REC_CONTROL_SCRIBRECORDINGSESSION_H
#define KREL_REC_CONTROL_SCRIBRECORDINGSESSION_H

#include <stdint.h>
#include <sys/time.h>

#include "base/KvError.h"
#include "base/KvTime.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Scrib_RecordingSession_Config_struct {
  int endless;
  int do_sound_recording;
  int mute_sound_recording;
  int finish_other_recordings_before_start;
  char* dirname;
  int set_length_on;
  timediff set_length;
  int total_length_on;
  timediff total_length;
  int max_unfinished_keyfiles;
  int max_unfinished_motfiles;
  int compression_on;
  char* compression_method;
  char* compression_program;
  int filesys_usage_on;
  int filesys_start_limit;   /* millionths of the filesystem */
  int filesys_running_limit; /* millionths */
  int filesys_check_interval; /* bytes */
  float motion_key_ratio;
  int motfile_timespan_on;
  timediff motfile_timespan;
  struct KSSoundRec_Config_struct* sound; /* owned; null: a new configuration's defaults */
} Scrib_RecordingSession_Config;

typedef struct Scrib_RecordingSession_Record_struct Scrib_RecordingSession;
struct Scrib_RecordingSession_NotifyEntry_struct;
typedef struct Scrib_RecordingSession_NotifyEntry_struct Scrib_RecordingSession_NotifyEntry;

/* A notification record: eight slots, each called with the session, the user
 * data and the entry being called first. */
typedef struct Scrib_RecordingSession_NotifyFunctions_struct {
  void (*Started)(Scrib_RecordingSession* s, void* data, Scrib_RecordingSession_NotifyEntry* e);
  void (*NotStarted)(Scrib_RecordingSession* s, void* data, Scrib_RecordingSession_NotifyEntry* e,
                     int reason, Scrib_RecordingSession* recording);
  void (*SwitchedDir)(Scrib_RecordingSession* s, void* data, Scrib_RecordingSession_NotifyEntry* e);
  void (*NotSwitchedDir)(Scrib_RecordingSession* s, void* data,
                         Scrib_RecordingSession_NotifyEntry* e, int reason, int still_recording);
  void (*Finished)(Scrib_RecordingSession* s, void* data, Scrib_RecordingSession_NotifyEntry* e,
                   int reason);
  void (*NotFinished)(Scrib_RecordingSession* s, void* data, Scrib_RecordingSession_NotifyEntry* e,
                      int reason);
  void (*RecordingSessionDeleted)(Scrib_RecordingSession* s, void* data,
                                  Scrib_RecordingSession_NotifyEntry* e);
  void (*RecLevelEvent)(Scrib_RecordingSession* s, void* data,
                        Scrib_RecordingSession_NotifyEntry* e, uint32_t v1, uint32_t v2,
                        uint64_t v3, uint32_t v4);
  void* data;
} Scrib_RecordingSession_NotifyFunctions;

struct Scrib_RecordingSession_NotifyEntry_struct {
  Scrib_RecordingSession_NotifyFunctions* functions;
  int owned;
};

#define SCRIB_RECORDINGSESSION_MAX_NOTIFY 16

struct Scrib_RecordingSession_Record_struct {
  uint32_t id;
  Scrib_RecordingSession_Config config;
  Scrib_RecordingSession_NotifyEntry notify[SCRIB_RECORDINGSESSION_MAX_NOTIFY];
  int notify_count;
  int state; /* 0 idle, 1 starting, 2 recording */
  uint32_t owner_uid; /* the user the session belongs to */
  void* client_data;
  struct Scrib_RecordingSession_Record_struct* next;
  struct Scrib_RecordingSession_Record_struct** link;
};

extern Scrib_RecordingSession_Config Scrib_RecordingSession_DefaultConfig_data;

/* The session store and the default session configuration; reserved_id is
 * never given to a session. A later call (a server reset) keeps both, and the
 * global notifications, as they are. */
void Scrib_RecordingSession_Init(int reserved_id, KvError* err);
int Scrib_RecordingSession_IsInitialized(void);

Scrib_RecordingSession_NotifyFunctions* Scrib_RecordingSession_NotifyFunctions_Create(void);
void Scrib_RecordingSession_NotifyFunctions_Deallocate(Scrib_RecordingSession_NotifyFunctions* f);
/* Null when the session's list is full. */
Scrib_RecordingSession_NotifyEntry* Scrib_RecordingSession_AddNotifyFunctions(
    Scrib_RecordingSession* session, Scrib_RecordingSession_NotifyFunctions* functions, int owned);
Scrib_RecordingSession_NotifyEntry* Scrib_RecordingSession_AddGlobalNotifyFunctions(
    Scrib_RecordingSession_NotifyFunctions* functions);
void Scrib_RecordingSession_RemoveNotifyFunctions(Scrib_RecordingSession_NotifyEntry* entry);

/* Configuration; the setters copy strings. */
Scrib_RecordingSession_Config* Scrib_RecordingSession_GetConfigRef(Scrib_RecordingSession* s);
void Scrib_RecordingSession_CopyConfig(Scrib_RecordingSession_Config* to,
                                       const Scrib_RecordingSession_Config* from);
void Scrib_RecordingSession_CleanupConfig(Scrib_RecordingSession_Config* config);
void Scrib_RecordingSession_Config_SetEndless(Scrib_RecordingSession_Config* c, int on);
void Scrib_RecordingSession_Config_SetDoSoundRecording(Scrib_RecordingSession_Config* c, int on);
void Scrib_RecordingSession_Config_SetMuteSoundRecording(Scrib_RecordingSession_Config* c, int on);
void Scrib_RecordingSession_Config_SetFinishOtherRecordingsBeforeStart(
    Scrib_RecordingSession_Config* c, int on);
void Scrib_RecordingSession_Config_SetMaxUnfinishedKeyfilesCount(Scrib_RecordingSession_Config* c,
                                                                 int n);
void Scrib_RecordingSession_Config_SetMaxUnfinishedMotfilesCount(Scrib_RecordingSession_Config* c,
                                                                 int n);
void Scrib_RecordingSession_Config_SetMotionKeyRatio(Scrib_RecordingSession_Config* c, float r);
void Scrib_RecordingSession_Config_SetDirName(Scrib_RecordingSession_Config* c, const char* dir);
void Scrib_RecordingSession_Config_SetTotalMaxLength(Scrib_RecordingSession_Config* c, timediff d);
void Scrib_RecordingSession_Config_DisableTotalMaxLength(Scrib_RecordingSession_Config* c);
void Scrib_RecordingSession_Config_SetMaxFilesysUsage(Scrib_RecordingSession_Config* c,
                                                      int start_limit, int running_limit,
                                                      int interval_bytes);
void Scrib_RecordingSession_Config_DisableMaxFilesysUsage(Scrib_RecordingSession_Config* c);
void Scrib_RecordingSession_Config_SetMaxMotfileTimespan(Scrib_RecordingSession_Config* c,
                                                         timediff d);
void Scrib_RecordingSession_Config_DisableMaxMotfileTimespan(Scrib_RecordingSession_Config* c);
void Scrib_RecordingSession_Config_EnableCompression(Scrib_RecordingSession_Config* c,
                                                     const char* method, const char* program);
void Scrib_RecordingSession_Config_DisableCompression(Scrib_RecordingSession_Config* c);
/* Stores a copy (the old one is deleted); null clears it. */
void Scrib_RecordingSession_Config_SetSoundRecordingConfig(Scrib_RecordingSession_Config* c,
                                                           const struct KSSoundRec_Config_struct* sound);
/* A copy for the caller (KSSoundRec_DeleteConfig), or null when there is none. */
struct KSSoundRec_Config_struct* Scrib_RecordingSession_Config_GetSoundRecordingConfig(
    const Scrib_RecordingSession_Config* c);

/* Sessions. A new session belongs to the proxy's own user until its owner is set. */
Scrib_RecordingSession* Scrib_RecordingSession_Create(void* client_data, uint32_t flags);
/* The user a session belongs to: only that user's clients (and root's) may steer or ask
 * about it, and a start that finishes other recordings first finishes only those of its
 * own owner (root's sessions finish any). */
void Scrib_RecordingSession_SetOwner(Scrib_RecordingSession* session, uint32_t uid);
uint32_t Scrib_RecordingSession_GetOwner(const Scrib_RecordingSession* session);
/* 0 (and nothing done) while the session is starting or recording. */
int Scrib_RecordingSession_Delete(Scrib_RecordingSession* session);
uint32_t Scrib_RecordingSession_GetId(Scrib_RecordingSession* session);
Scrib_RecordingSession* Scrib_RecordingSession_GetRecordingSessionForId(uint32_t id, int* found);
void* Scrib_RecordingSession_GetClientData(Scrib_RecordingSession* session);
void Scrib_RecordingSession_SetClientData(Scrib_RecordingSession* session, void* data);
int Scrib_RecordingSession_Active(Scrib_RecordingSession* session);
/* A new array of ids (caller frees); flag 1: only sessions that record. */
uint32_t* Scrib_RecordingSession_ListSessions(uint32_t flags, int* count);
int Scrib_RecordingSession_GetCurrentFileInfo(Scrib_RecordingSession* session, int* recording,
                                              char** key_name, char** mot_name,
                                              struct timeval* file_id);

/* dir_mode as the file list's (ScribCtrlFL.h); outcomes arrive as notifications. */
void Scrib_RecordingSession_StartRecording(Scrib_RecordingSession* session, const char* dir,
                                           int dir_mode);
void Scrib_RecordingSession_FinishRecording(Scrib_RecordingSession* session, int reason);
void Scrib_RecordingSession_SwitchRecordingDir(Scrib_RecordingSession* session, const char* dir,
                                               int dir_mode);
/* The same into dir_fd when it is not -1: a directory already made and opened that dir
 * names (see ScribCtrlFL_StartRecordingIn); dir_fd is taken over in every case, also
 * while the start waits for another recording to finish. */
void Scrib_RecordingSession_StartRecordingIn(Scrib_RecordingSession* session, const char* dir,
                                             int dir_fd, int dir_mode);
void Scrib_RecordingSession_SwitchRecordingDirIn(Scrib_RecordingSession* session, const char* dir,
                                                 int dir_fd, int dir_mode);
/* A start or switch refused before it reached the file list, with the reason. */
void Scrib_RecordingSession_RefuseStart(Scrib_RecordingSession* session, int reason);
void Scrib_RecordingSession_RefuseSwitch(Scrib_RecordingSession* session, int reason);

void Scrib_RecordingSession_AsyncFinishAndDelete(Scrib_RecordingSession* session, int reason);
void Scrib_RecordingSession_AsyncFinishAndDelete_WithPreAbortCallback(
    Scrib_RecordingSession* session, int reason, void (*callback)(void*), void* data);
/* 1 when the session was deleted within the time-out. */
int Scrib_RecordingSession_SyncFinishAndDelete(Scrib_RecordingSession* session, int reason,
                                               timediff timeout);
/* Finishes a running recording and calls callback(data) once it has ended;
 * at once when nothing records. */
void Scrib_RecordingSession_AsyncPreAbort(void (*callback)(void*), void* data);
/* The server is going down now: finish the running recording, waiting a
 * bounded time for it. */
void Scrib_RecordingSession_Indicate_XServerIsShuttingDown(void);
/* At a server reset, with the clients gone: a recording still running or
 * finishing is finished and its session deleted before the next generation
 * sets the file list up again (at most 30 s). */
void Scrib_RecordingSession_Indicate_ServerReset(void);

#ifdef __cplusplus
}
#endif

#endif
