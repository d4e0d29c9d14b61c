/* Private parts of layer 1 shared by its word framing (KvL1.cpp) and its compression
 * children (KvL1Compress.cpp). Not for users of the layer. */
#ifndef KREL_RECFILE_KVL1INTERNAL_H
#define KREL_RECFILE_KVL1INTERNAL_H

#include "recfile/KvL1.h"

/* One entry in the log section "KSL1" (silent until the one-time set-up made it). */
void KvL1_Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

/* The one-time set-up of the layer (SIGPIPE handler). */
void KvL1_Setup();

/* The opened name for log lines. */
const char* KvL1_NameOf(const KvL1OutFile_struct* file);

/* Marks the file failed and calls the write-error callbacks with the record taken out of
 * *err (which may be null); afterwards *err holds that record again and whatever the
 * callbacks left there is released. */
void KvL1_FailWithErrorFromErr(KvL1OutFile_struct* file, KvError* err);

/* Marks the file failed and calls the write-error callbacks with no error record. */
void KvL1_FailWithoutRecord(KvL1OutFile_struct* file);

/* Takes one word of the input (from its stream or its cache); 0 at the end, which it
 * records in endKind (only the first end counts). Every caller reads the framing the
 * same way, so the word reader itself follows escapes and frame ends to know whether
 * an end falls between frames. */
int KvL1_TakeWord(KvL1InFile_struct* file, uint32_t* word);

/* Compression state kept beside an output file (KvL1Compress.cpp): closes the parent's
 * end of the commit pipe, telling the file writer whether the file is good. */
void KvL1_CommitCompressedFile(KvL1OutFile_struct* file, int good);
/* Forgets the compression state of a file that is being freed. */
void KvL1_ForgetCompressedFile(KvL1OutFile_struct* file);
/* The size of the file of that name, -1 when unknown. */
int64_t KvL1_SizeOf(const char* name);

#endif
