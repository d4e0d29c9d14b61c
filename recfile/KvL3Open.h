/* Opening a recording a user named, and why it could not be opened, in one place: the
 * tools that read a file a user named (the dump tool, the re-compressor) and the
 * programs that play one (the player, the exporter) ask here and word the reason from
 * the outcome.
 *
 * A file is opened as every reader of base opens one: regular files only (a FIFO or a
 * device is refused without waiting for a writer), a file still under its in-progress
 * name ("_" before the last component) included, a name below a held directory
 * (base/KvHeldDir.h) through its descriptor. Whether the file is a recording at all, and
 * whether its frames are whole, its reader tells frame by frame and words once the end
 * is read (KvL3DescribeInputDamage, recfile/KvL3.h); whether a directory is a
 * recording, and whether one is still being recorded, the reader of recording
 * directories tells (layer4::IsKrelRecording, layer4::IsStillBeingRecorded), which
 * follows the directory's continuation files and stands above this layer. */
#ifndef KREL_RECFILE_KVL3OPEN_H
#define KREL_RECFILE_KVL3OPEN_H

#include "base/KvError.h"
#include "recfile/KvL3.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  KvL3Open_Opened = 0,
  KvL3Open_Missing,      /* nothing under the name (or a directory above it is closed): errno of stat */
  KvL3Open_BrokenLink,   /* a symbolic link that leads nowhere: errno of stat */
  KvL3Open_Directory,
  KvL3Open_NotRegular,   /* a FIFO, device or socket */
  KvL3Open_NotReadable,  /* a regular file that could not be opened */
  KvL3Open_NoReader      /* opened, but no reader could be set up on it (out of memory) */
} KvL3OpenOutcome;

/* The reader of the recording file at path, or null with *outcome (and *sysErrno where
 * the outcome says) naming why; err gets the failed step's record. */
struct KvL3InFile_struct* KvL3OpenRecordingFile(const char* path, KvL3OpenOutcome* outcome, int* sysErrno,
                                                KvError* err);

/* What lies under a name given as a recording, found as KvL3OpenRecordingFile finds it
 * but without reading: KvL3Open_Directory for a directory (a recording directory, read
 * by its own reader), KvL3Open_Opened for a regular file that opens for reading, else
 * why neither (with *sysErrno where the outcome says). Never waits on a FIFO. */
KvL3OpenOutcome KvL3ExamineRecordingName(const char* path, int* sysErrno);

/* Why a recording file could not be opened, in words ("it is a directory"; the
 * system's text of sysErrno for a name with nothing under it); null for
 * KvL3Open_Opened. */
const char* KvL3OpenOutcomeReason(KvL3OpenOutcome outcome, int sysErrno);

#ifdef __cplusplus
}
#endif

#endif
