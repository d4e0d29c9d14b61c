/* What a recording directory holds, as the recorders look at it before they write.
 *
 * A recording is its key, motion and glyph files, finished ("key.", "mot.", "gly.",
 * also with "raw_") or still being written (the same after "_"). The players read every
 * such file of a directory as one recording, and glyph files are named by font and flush
 * number only, which every recording counts anew: a second recording into the same
 * directory would either hide behind the first one or overwrite its glyphs. Both
 * recorders therefore refuse such a directory instead of writing into it. */
#ifndef KREL_RECFILE_KVRECORDINGDIR_H
#define KREL_RECFILE_KVRECORDINGDIR_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the file name is one of a recording's own files (see above). */
int KvRecordingDir_IsRecordingFile(const char* name);

/* 1 when dir holds a file of a recording: then "<program>: <shown> already holds a
 * recording (<file>); not recording there (choose a new directory)" has gone to standard
 * error. shown is the directory as the user named it (null: dir). 0 when it holds none
 * or cannot be read (whoever writes there then meets the cause). */
int KvRecordingDir_RefuseIfItHoldsARecording(const char* program, const char* dir,
                                             const char* shown);

#ifdef __cplusplus
}
#endif

#endif
