/* The recording file set of the running recording: which layer-3 file is
 * open, how a step (a key file and its mot file, or a further mot file) is
 * started and finished, and the children that write key files and glyphs.
 *
 * The recording directory, as every reader of recordings sees it: files
 * "key.", "mot.", "raw_mot.", "cnt.", "end." and "gly." followed by the file
 * id ("%010lu.%06lu", the wall-clock instant the file was started) and
 * ".scrib" (the kinds are listed in recfile/KvRecDir.h). Key, mot, raw_mot and
 * cnt files are written under their in-progress name ("_" before the name) and
 * renamed when complete; the end marker is empty and made last. */
#ifndef KREL_REC_CONTROL_SCRIBCTRL_H
#define KREL_REC_CONTROL_SCRIBCTRL_H

#include <stdint.h>
#include <sys/time.h>

#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

struct KvL3OutFile_struct;
struct KvChildManager_ChildHandle_struct;
struct _XDisplay;

/* The open recording file, null while none is open; the recording wrappers
 * record only while it is set. */
extern struct KvL3OutFile_struct* ScribCtrl_File;
/* The directory of the current step, null when none. */
extern char* ScribCtrl_Dirname;

/* The debug markers that stall a writer child while they exist. */
#define SCRIBCTRL_WAIT_KEYFILE_WRITER "krel-wait-at-start-of-keyfile-writer"
#define SCRIBCTRL_WAIT_GLYFILE_WRITER "krel-wait-at-start-of-glyfile-writer"
#define SCRIBCTRL_WAIT_BEFORE_GLYPHS "krel-wait-before-write-glyphs"
#define SCRIBCTRL_WAIT_KEYFILE_CLOSED \
  "krel-wait-at-ScribCtrl_KeyFile_AfterCloseCallback_ClosedHere"

void ScribCtrl_Init(KvError* err);

/* Starts a step: 1 when the mot file is open (and, with a key file, its writer
 * forked), 0 when not or while a file is current (the out-parameters are then
 * null, null and -1). new_dir names the directory of a directory switch (it
 * forces a key file); file_id null takes the id from the clock. The names are
 * the caller's to free. */
int ScribCtrl_Start(const char* dir, const char* new_dir, const struct timeval* file_id,
                    int write_glyphs, int with_key_file, char** key_file_name,
                    char** mot_file_name, int* key_writer_pid, KvError* err);
/* Writes the end frames of the current mot file (ContDir when write_cont_dir,
 * then WillSwitchToFile(next_file_id); without a next file a time sync), then
 * DeleteAllObjects and EndOfFile, and closes every open file. Nothing when no
 * file is current. */
void ScribCtrl_Finish(const struct timeval* next_file_id, int write_cont_dir, KvError* err);

/* The compression of files started from now on (and of glyph files and pixmap
 * dumps); off by default. */
void ScribCtrl_EnableCompression(const char* method, const char* program, KvError* err);
void ScribCtrl_DisableCompression(KvError* err);

/* A stack of up to 32 further files under the current one. */
struct KvL3OutFile_struct* ScribCtrl_PushFile(struct KvL3OutFile_struct* file);
struct KvL3OutFile_struct* ScribCtrl_PopFile(void);
void ScribCtrl_CloseAllFilesInStack(KvError* err);

/* Bytes written for the recording outside the mot file since the current key
 * or mot file started. */
void ScribCtrlAttributeExtraFileSizeToOutput(int64_t bytes);
int64_t ScribCtrlGetExtraOutputSize(void);

/* Children a key-file writer waits for (at most 5 s) before it closes its
 * key file; at most 100. */
void KSRecControl_AddChildProcessToFinishBeforeClosingKeyFile(
    struct KvChildManager_ChildHandle_struct* child);
void KSRecControl_RemoveChildProcessToFinishBeforeClosingKeyFile(
    struct KvChildManager_ChildHandle_struct* child);

char* ScribCtrl_strdup(const char* text);

/* The uncompressed copies of mot files ("raw_mot"): made when enabled, flushed
 * every interval, removed the lifetime after their mot file closed. */
void ScribCtrl_SetTempRawMotfiles(int enabled, double lifetime_msecs, double flush_interval_msecs);

/* For the children of the recording control: "%s/%s.%010lu.%06lu.scrib". */
char* ScribCtrl_FileName(const char* dir, const char* kind, const struct timeval* id);

/* Forks a writer child that reports to the proxy; in the child, `body` runs
 * between the common start (fresh child-manager state, default signal
 * handling, inherited descriptors closed, the debug marker waited for, its own
 * connections to the real display and to the proxy) and the common end (both
 * connections synchronised and closed, exit status 0). The server's real
 * display is synchronised before the fork. Returns the child's pid, -1 when
 * the fork failed. */
typedef void (*ScribCtrl_WriterBody)(void* data, struct _XDisplay* real,
                                     struct _XDisplay* proxy);
int ScribCtrl_ForkWriter(const char* name, const char* wait_marker, ScribCtrl_WriterBody body,
                         void* data, KvError* err);

/* The recording-control slots of the recording Xlib layer's seam table
 * (KvXlibHost.h): the current directory, the extra output, and the reports a
 * writer child sends the proxy about written pixmaps and glyphs. */
const char* ScribCtrl_HostGetRecordingDirname(void* data);
void ScribCtrl_HostAttributeExtraFileSizeToOutput(void* data, int32_t bytes);
void ScribCtrl_HostReportPixmapWritten(void* data, struct _XDisplay* report_display,
                                       uint64_t record_address, uint64_t version, int flag_a,
                                       int flag_b, uint32_t size);
void ScribCtrl_HostReportGlyphWritten(void* data, struct _XDisplay* report_display,
                                      uint32_t file_id_sec, uint32_t file_id_usec,
                                      uint32_t generation, uint32_t pooled_id, uint16_t character);
void ScribCtrl_HostReportFinishedWritingGlyphs(void* data, struct _XDisplay* report_display,
                                               uint32_t file_id_sec, uint32_t file_id_usec,
                                               uint32_t generation);

/* Bytes of the recording that still wait in this process for the compressors of the
 * mot files (written out as the compressors take them). */
uint64_t ScribCtrl_MotDataWaiting(void);
/* Gives those bytes up: the compressors are given up as stalled (and killed with their
 * file writers), and nothing of theirs is rescued into uncompressed files, which this
 * process would have to write itself. For a finish nobody waits for any more. */
void ScribCtrl_DropMotData(void);

/* Forks a child that writes the pending glyphs into dir's glyph files, reporting
 * under the file id; finishing: the glyph writer at the end of a recording, which
 * also ends the font layer's and key recording's part of it. The file list hears
 * of its end (report or exit) through ScribCtrlFL_IndicateFinishedWritingGlyphs.
 * 1 when forked. */
int ScribCtrl_ForkGlyphWriter(const char* process_name, const char* dir,
                              const struct timeval* id, int finishing, KvError* err);

#ifdef __cplusplus
}
#endif

#endif
