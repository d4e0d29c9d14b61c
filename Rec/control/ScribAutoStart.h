/* The auto-start recording session. */
#ifndef KREL_REC_CONTROL_SCRIBAUTOSTART_H
#define KREL_REC_CONTROL_SCRIBAUTOSTART_H

#ifdef __cplusplus
extern "C" {
#endif

/* Once per process: starts recording into dirname (the configured storage
 * directory when null or empty); a second call does nothing. The result is
 * not looked at. */
int Scrib_DoAutoStartRecording(const char* dirname);
/* Finishes and deletes the auto-start session, then calls completion(data);
 * at once when there is none. */
void Scrib_AutoStartRecording_AsyncPreAbort(void (*completion)(void*), void* data);
void Scrib_AutoStartRecording_IndicateShutdown(void);

#ifdef __cplusplus
}
#endif

#endif
