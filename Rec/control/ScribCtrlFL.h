/* The file list: the state machine of the one running recording. It starts a
 * recording in a directory, keeps the file sets written so far (a key file and
 * the mot files after it), watches the limits, switches to a new file set, mot
 * file or directory, and finishes the recording once every writer has
 * reported. Its outcome reaches the recording session through the notify
 * table. Main thread only. */
#ifndef KREL_REC_CONTROL_SCRIBCTRLFL_H
#define KREL_REC_CONTROL_SCRIBCTRLFL_H

#include <stdint.h>
#include <sys/time.h>

#include "base/KvError.h"
#include "base/KvTime.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The file list also reports this value, beyond the reason table: a key-file
 * writer ended without reporting its key file while the recording finished. */
#define SCRIBCTRLFL_REASON_KEYFILE_WRITER_LOST 38

/* Request 37's size field: unknown, a size that does not fit, and a key file whose
 * writing failed (a full disk: told apart from one that vanished). The writers are
 * forks of the proxy, so both sides always agree on these values. */
#define SCRIBCTRL_KEYFILE_SIZE_UNKNOWN 0xFFFFFFFFu
#define SCRIBCTRL_KEYFILE_SIZE_TOO_BIG 0xFFFFFFFEu
#define SCRIBCTRL_KEYFILE_SIZE_FAILED 0xFFFFFFFDu
/* The sizes ScribCtrlFL_IndicateFinishedKeyFile takes for those. */
#define SCRIBCTRLFL_KEYFILE_UNKNOWN (-1)
#define SCRIBCTRLFL_KEYFILE_FAILED (-2)

typedef struct {
  void (*Started)(void* session);
  void (*NotStarted)(int reason, void* session);
  void (*SwitchedDir)(const char* requested, const char* path, void* session);
  void (*NotSwitchedDir)(int reason, int still_recording, void* session);
  void (*Finished)(int reason, void* session);
  void (*RecLevel)(uint32_t v1, uint32_t v2, uint64_t v3, uint32_t v4, void* session);
} ScribCtrlFL_NotifyFunctionsRec;

extern ScribCtrlFL_NotifyFunctionsRec ScribCtrlFL_NotifyFunctions;

void ScribCtrlFL_Init(KvError* err);

/* Limits and settings, for the next start (the timers follow at once while
 * recording). */
void ScribCtrlFL_SetMaxLength(int seconds);
void ScribCtrlFL_DisableMaxLength(void);
void ScribCtrlFL_SetTotalMaxLength(timediff duration);
void ScribCtrlFL_DisableTotalMaxLength(void);
void ScribCtrlFL_SetMaxUnfinishedKeyfilesCount(int n);
void ScribCtrlFL_SetMaxUnfinishedMotfilesCount(int n);
void ScribCtrlFL_SetMaxFilesysUsage(int start_limit, int running_limit, int interval_bytes);
void ScribCtrlFL_DisableMaxFilesysUsage(void);
void ScribCtrlFL_SetMotionKeyRatio(float ratio);
void ScribCtrlFL_SetMaxMotfileTimespan(timediff duration);
void ScribCtrlFL_DisableMaxMotfileTimespan(void);

/* dir_mode: 0 create when missing, 1 create and fail when it exists, 2 must
 * exist, 3 create with all parents and fail when it exists. */
int ScribCtrlFL_StartRecording(const char* dir, int dir_mode, int endless, int do_sound, int mute,
                               void* session);
/* As ScribCtrlFL_StartRecording, into dir_fd when it is not -1: a directory already
 * made and opened (dir only names it), which the recording keeps open and makes all
 * its files in, whatever happens to dir meanwhile. dir_fd is taken over in every case. */
int ScribCtrlFL_StartRecordingIn(const char* dir, int dir_fd, int dir_mode, int endless,
                                 int do_sound, int mute, void* session);
void ScribCtrlFL_FinishRecording(int reason);
int ScribCtrlFL_SwitchToNextFile(int reason);
int ScribCtrlFL_SwitchToNextMotFile(int reason);
void ScribCtrlFL_SwitchRecordingDir(const char* dir, int dir_mode, int relative, void* session);
/* The same into dir_fd when it is not -1 (as for ScribCtrlFL_StartRecordingIn). */
void ScribCtrlFL_SwitchRecordingDirIn(const char* dir, int dir_fd, int dir_mode, int relative,
                                      void* session);
/* The directory a switch to dir would record into (a relative dir is taken from
 * the running recording's directory); a new string, or null when no recording
 * runs or the path cannot be built. */
char* ScribCtrlFL_SwitchDirPath(const char* dir);
/* Whether a switch into a directory opened for it (ScribCtrlFL_SwitchRecordingDirIn
 * with a dir_fd) finds room to hold it, after the directories the recording has left
 * are let go; when not, the refusal is written to the error output and the log. */
int ScribCtrlFL_RoomForSwitchDir(void);
int ScribCtrlFL_Active(void);
/* Set once a recording of this process ended with an error that lost files
 * (a writer failed or was killed, a file could not be written or opened);
 * the proxy then ends with exit status 1. */
extern int ScribCtrlFL_RecordingFailed;
/* 1 while a finish waits for its writers. */
int ScribCtrlFL_Finishing(void);
/* Copies for the caller; nulls and (0, 0) when not recording. */
void ScribCtrlFL_GetCurrentFileInfo(int* recording, char** key_name, char** mot_name,
                                    struct timeval* file_id);
void ScribCtrlFL_Indicate_XServerIsShuttingDown(void);
/* The proxy is going down and whoever runs it waits for the finish: unless the finish
 * is over within half a second, standard error tells then, and every few seconds until
 * it is over, which files are still being written and how far they are, and at its end
 * that the recording is complete. */
void ScribCtrlFL_TellProgressOfFinish(void);
/* Whoever runs the proxy will not wait for the finish any more: standard error says what
 * is lost, the writers are killed (their files keep their in-progress names), and the
 * finish completes at once as Killed. */
void ScribCtrlFL_GiveUpFinish(void);
/* The recording's sound recorder has reported its end (a waiting finish completes). */
void ScribCtrlFL_IndicateSoundRecordingEnded(void);
/* A keyboard-layout writer ended: a finish may complete now. */
void ScribCtrlFL_IndicateLayoutWriterEnded(void);

/* Writer reports, by file id; unknown ids are ignored. */
void ScribCtrlFL_IndicateStartedKeyFile(const struct timeval* id);
void ScribCtrlFL_IndicateKeyFileProcessStarted(const struct timeval* id);
/* size < 0: the key file could not be measured. */
void ScribCtrlFL_IndicateFinishedKeyFile(const struct timeval* id, int64_t size);
void ScribCtrlFL_IndicateKeyFileProcessFinished(const struct timeval* id);
void ScribCtrlFL_IndicateFinalMotFileSize(const struct timeval* id, int64_t size);
void ScribCtrlFL_IndicateMotFileClosed(const struct timeval* id);
void ScribCtrlFL_IndicateMotFileSubprocessStarted(const struct timeval* id);
void ScribCtrlFL_IndicateMotFileSubprocessFinished(const struct timeval* id);
void ScribCtrlFL_IndicateFinishedThisProcessPartOfClosingMotFileWithSubprocesses(
    const struct timeval* id);
/* The data of a mot file could not reach its compressor: it stalled and was
 * killed (stalled 1), or its pipe failed after the file was closed (0). */
void ScribCtrlFL_IndicateMotCompressorLost(int stalled);
/* A file name of the running recording as its user named the directory, for messages
 * (a new string; other names come back as they are). */
char* ScribCtrlFL_ShownName(const char* name);
void ScribCtrlFL_IndicateFinishedWritingGlyphs(const struct timeval* id, uint32_t generation);
/* The writer process that flushes the glyphs of that id has ended. */
void ScribCtrlFL_IndicateGlyphWriterEnded(const struct timeval* id);

#ifdef __cplusplus
}
#endif

#endif
