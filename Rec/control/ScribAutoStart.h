/* The auto-start recording session, and the storage that gives a recording
 * without a directory one of its own. */
#ifndef KREL_REC_CONTROL_SCRIBAUTOSTART_H
#define KREL_REC_CONTROL_SCRIBAUTOSTART_H

#ifdef __cplusplus
extern "C" {
#endif

struct Scrib_RecordingSession_Record_struct;

/* Once per process: starts recording into dirname (the configured storage
 * directory when null or empty); 0 when an auto-start session exists
 * already. The session is deleted again when its recording ends. */
int Scrib_DoAutoStartRecording(const char* dirname);
/* Why the recording of the last Scrib_DoAutoStartRecording was refused (it tells
 * synchronously: no other recording runs when the proxy comes up), as a sentence
 * naming the directory and the reason; null while it was not refused. */
const char* Scrib_AutoStartRecording_Refusal(void);
int Scrib_AutoStartRecording_IsActive(void);
struct Scrib_RecordingSession_Record_struct* Scrib_GetAutoStartRecording_Session(void);
/* Finishes and deletes the auto-start session, then calls completion(data);
 * at once when there is none. */
void Scrib_AutoStartRecording_AsyncPreAbort(void (*completion)(void*), void* data);
void Scrib_AutoStartRecording_IndicateShutdown(void);

/* The storage settings (configuration class "Storage"); stores are copied. */
void Scrib_Storage_Configure(int enabled, int rec_directly_to_store0, const char* record_tmp,
                             const char* const* stores, int store_count, const char* locale,
                             const char* timezone, const char* org);
/* The directory to record in: dir itself when it is not empty or the storage
 * is off; else a new directory below the storage's root (*allocated = 1, the
 * caller frees it; *mode = 3, made with all missing parents). *relative is
 * always 1: a directory switch links relatively. */
char* Scrib_Storage_GetRecDirInStorageIfNeeded(const char* dir, int* mode, int* allocated,
                                               int* relative);

#ifdef __cplusplus
}
#endif

#endif
