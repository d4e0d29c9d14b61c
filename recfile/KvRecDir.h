/* The kinds of file a recording directory holds, for every program that writes or
 * reads one: the recorder and the capture recorder name their files from this list,
 * the players and tools sort what they find by it.
 *
 * A file is named "<kind>.<rest>": mostly "<kind>.%010lu.%06lu.scrib" with the file id
 * (the wall-clock instant the file was started), layouts "xkm.N.0.scrib", glyph files
 * "gly.<font>.<flush>.scrib", images "img.%lu.%lu.scrib". While a file is written it
 * carries its in-progress name, "_" before the kind, and gets its final name once it is
 * complete; a reader that finds an in-progress name holds a file that was never
 * finished (a lost compressor, a full disk, a crash) or is still being written. */
#ifndef KREL_RECFILE_KVRECDIR_H
#define KREL_RECFILE_KVRECDIR_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  KvRecDir_Other = 0,      /* no file of a recording */
  KvRecDir_Key,            /* a full snapshot, where playback may start */
  KvRecDir_Mot,            /* the live frames that follow a key file */
  KvRecDir_RawMot,         /* a mot file's uncompressed copy, or its rescue after a lost compressor */
  KvRecDir_TimeWarp,       /* time warps of the capture recorder */
  KvRecDir_Glyph,          /* glyphs of the fonts used */
  KvRecDir_Layout,         /* a compiled keyboard layout (XKM) */
  KvRecDir_SoundData,      /* sound data */
  KvRecDir_SoundControl,   /* the sound recorder's control data */
  KvRecDir_Image,          /* an image of the image codec */
  KvRecDir_End,            /* the end marker: empty */
  KvRecDir_Cont            /* the continuation marker: the path of the next directory */
} KvRecDir_Kind;

/* Holds frames of the recording file format. */
#define KVRECDIR_FRAMES 0x1
/* Never compressed, whatever the recording's compression: its readers take it as it is. */
#define KVRECDIR_PLAIN 0x2
/* A small marker; larger than max_bytes it is damaged. */
#define KVRECDIR_MARKER 0x4

typedef struct {
  KvRecDir_Kind kind;
  const char* name;  /* "mot": the name starts "mot." (or "_mot." while in progress) */
  unsigned flags;
  size_t max_bytes;  /* markers only */
} KvRecDir_KindInfo;

/* The end marker is empty; a few bytes more are tolerated, not a recording's worth. */
#define KVRECDIR_END_MAX_BYTES 16
/* A continuation marker holds one path. */
#define KVRECDIR_CONT_MAX_BYTES 4096

/* The entry of a kind (KvRecDir_Other gives the entry for unknown names). */
const KvRecDir_KindInfo* KvRecDir_Info(KvRecDir_Kind kind);
/* The kind of a file's last path component; *in_progress (may be null) is set to 1 for
 * an in-progress name and to 0 otherwise. */
const KvRecDir_KindInfo* KvRecDir_KindOfName(const char* name, int* in_progress);

/* A recording is its key, motion and glyph files, finished or still being written. The
 * players read every such file of a directory as one recording, and glyph files are named
 * by font and flush number only, which every recording counts anew: a second recording
 * into the same directory would either hide behind the first one or overwrite its glyphs.
 * Both recorders therefore refuse such a directory instead of writing into it. */
/* 1 when the file name is one of a recording's own files. */
int KvRecDir_IsRecordingFile(const char* name);
/* 1 when dir holds a file of a recording: then "<program>: <shown> already holds a
 * recording (<file>); not recording there (choose a new directory)" has gone to standard
 * error. shown is the directory as the user named it (null: dir); a held directory is
 * read through its descriptor. 0 when it holds none or cannot be read (whoever writes
 * there then meets the cause). */
int KvRecDir_RefuseIfItHoldsARecording(const char* program, const char* dir, const char* shown);

#ifdef __cplusplus
}
#endif

#endif
