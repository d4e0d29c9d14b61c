/* Layer 1 of a recording file: frames of 32-bit words.
 *
 * A frame is a run of data words ended by the frame-end word 0x7c7c7c7c ("||||"). A
 * data word equal to the frame-end word or to the escape word 0x65656565 ("eeee") is
 * written behind an escape word. Both reserved words are one byte repeated, so their
 * meaning does not depend on the byte order of the writer. Words are stored in the
 * writer's host order; this layer never translates them.
 *
 * Writing goes into a buffered write stream that may fan out to up to 16 descriptors;
 * one of them may be switched to a compressor (KvL1TurnOnCompression): threads of this
 * process for a built-in one where the writer asks for it, else a forked compressor whose
 * output a forked file-writer child copies into the file (KvL1Internal.h says how). Reading comes from a buffered
 * read stream, or from words kept earlier in a KSDynString (the cache).
 *
 * Failures while writing make the output file "failed" (sticky: every later data
 * operation does nothing), are logged and reach every write-error callback. */
#ifndef KREL_RECFILE_KVL1_H
#define KREL_RECFILE_KVL1_H

#include <stdint.h>

#include "base/KvError.h"
#include "base/KvStream.h"

#ifdef __cplusplus
extern "C" {
#endif

struct KSDynString_struct;
struct KvChildManager_ChildHandle_struct;
struct KvChildManager_ChildExitedCallbackHandle_struct;

#define KvL1_FrameEndWord 0x7c7c7c7cu
#define KvL1_EscapeWord 0x65656565u
#define KvL1_MaxSlots 16

/* Exit codes of the children of compressed writing. */
#define KvL1_CompressorExecErrorExitCode 27
#define KvL1_FileWriterCopyErrorExitCode 28
/* The compressor's output is not the data of the file's method. */
#define KvL1_FileWriterFormatErrorExitCode 29
/* The command ended (whatever its status) before its input did. */
#define KvL1_CompressorEndedEarlyExitCode 30
#define KvL1_DecompressorExecErrorExitCode 1

/* KvL1CloseOutput flags: wait (at most 1 s) for the compressor and the file writer. */
#define KvL1_CloseFlag_WaitForChildren 0x1

/* Kinds of before-/after-close callbacks. */
#define KvL1_CloseKind_Plain 0              /* plain descriptor, closed in this process */
#define KvL1_CloseKind_CompressedSlot 1     /* compressor pipe, closed in this process */
#define KvL1_CloseKind_FileWriterChild 2    /* the compressed file, closed by the file writer */
/* The compressed file, closed in this process once its compression threads wrote it out
 * (KvL1CompressInThisProcess): from the writer's event loop, after the file's close, with
 * a copy of the file that holds its callbacks, its name and whether it failed. */
#define KvL1_CloseKind_CompressedHere 3

/* Kinds of subprocess-started callbacks. */
#define KvL1_SubprocessKind_Compressor 0
#define KvL1_SubprocessKind_FileWriter 1

struct KvL1OutFile_struct;
struct KvL1InFile_struct;
typedef struct KvL1OutFile_struct KvL1OutFile;
typedef struct KvL1InFile_struct KvL1InFile;

typedef void (*KvL1_EndFrameCallback)(struct KvL1OutFile_struct* file, void* userData,
                                      KvError* err);
/* error: the record of the failing stream operation, or null for internal errors and
 * failed children. */
typedef void (*KvL1_WriteErrorCallback)(struct KvL1OutFile_struct* file, void* userData,
                                        KvErrorRec* error, KvError* err);
/* fileSize: the size of the file under its opened name, -1 when unknown (64 bits: a
 * recording file may pass 2 GiB). */
typedef void (*KvL1_CloseCallback)(struct KvL1OutFile_struct* file, int slot, int64_t fileSize,
                                   int kind, void* userData, KvError* err);
typedef void (*KvL1_SubprocessStartedCallback)(struct KvL1OutFile_struct* file, int slot,
                                               struct KvChildManager_ChildHandle_struct* child,
                                               int kind, void* userData, KvError* err);

typedef struct KvL1_EndFrameCallbackNode_struct {
  KvL1_EndFrameCallback callback;
  void* userData;
  struct KvL1_EndFrameCallbackNode_struct* next;
} KvL1_EndFrameCallbackNode;

typedef struct KvL1_WriteErrorCallbackNode_struct {
  KvL1_WriteErrorCallback callback;
  void* userData;
  struct KvL1_WriteErrorCallbackNode_struct* next;
} KvL1_WriteErrorCallbackNode;

typedef struct {
  KvL1_CloseCallback callback;
  void* userData;
} KvL1_CloseCallbackSlot;

typedef struct {
  KvL1_SubprocessStartedCallback callback;
  void* userData;
} KvL1_SubprocessStartedCallbackSlot;

/* What a rescue file holds. A rescue file whose writing failed is cut after its last
 * whole frame and still gets its final name; one that would hold nothing but the
 * header is removed. */
typedef struct KvL1_RescueReport_struct {
  const char* rescueName; /* its final name; "" when it was removed */
  /* Bytes of the compressed part left out of it: those the compressor took beyond the
   * kept start, up to the frame boundary the rescue goes on from (known once that is
   * found, or the rescue ends). */
  uint64_t lostBytes;
  int writeErrno; /* 0, or why writing the rescue file failed (ENOSPC: the disk is full) */
  int complete;   /* the file had been closed: the rescue file holds all the rest of it */
} KvL1_RescueReport;

/* What a writer that never waits for its compressor (KvL1SetCompressorQueue) hears of
 * the pipe to it. Both slots must be set. */
typedef struct {
  /* fd has bytes waiting (on = 1), or none any more (on = 0): while on, the writer's
   * event loop calls KvL1_WriteQueuedCompressorData(fd) whenever fd is writable. */
  void (*WatchPipe)(int fd, int on, void* data);
  /* The file's data cannot reach its compressor: stalled = 1, the compressor took
   * nothing for too long (the writer deals with the children: the compressor starter
   * and the file writer, which may be the one that stopped); stalled = 0, the pipe
   * failed after the file was closed (while it is open, its write-error callbacks
   * tell). Once per pipe, after WatchPipe(fd, 0); the file writer keeps the file's
   * in-progress name. */
  void (*Lost)(int fd, int compressorPid, int fileWriterPid, int stalled, const char* name,
               void* data);
  void* data;
  /* Optional; without it a lost compressor's file fails (open) or stays incomplete
   * (closed), and what waited for the compressor is dropped. With it the data that the
   * compressor never wrote out are kept uncompressed in a rescue file: the name is the
   * file's in-progress name, the result a descriptor from KvUtils_OpenWriteFile (its
   * close gives the rescue file its final name) or -1 for none. The rescue file gets
   * the file's plain header, the data still held (the start of the compressed part and
   * the queue, joined at a frame boundary where bytes in between went to the lost
   * compressor) and, while the file is open, everything written to it from then on: an
   * open file goes on as a plain file and does not fail, and Lost is called for it
   * also when its pipe failed (stalled = 0). The compressed file keeps its in-progress
   * name. */
  int (*OpenRescueFile)(const char* name, void* data);
  /* Optional: after Lost, once the outcome of a rescue file is known (see the report);
   * once more when writing the rescue file fails later. */
  void (*Rescued)(const char* name, const KvL1_RescueReport* report, void* data);
} KvL1_CompressorQueueHooks;


struct KvL1OutFile_struct {
  KvUtils_WriteStream* stream;   /* owned from open until close */
  char* openedName;              /* in-progress name of the compressible slot's file, or null */
  int32_t inFrame;
  int32_t syncMode;
  int32_t failed;                /* sticky */
  int32_t compressionOn;
  int32_t compressedSlot;        /* -1 until compression is on */
  int32_t compressorPid;
  int32_t fileWriterPid;
  struct KvChildManager_ChildHandle_struct* compressorChild;
  struct KvChildManager_ChildHandle_struct* fileWriterChild;
  struct KvChildManager_ChildExitedCallbackHandle_struct* compressorExitCallback;
  struct KvChildManager_ChildExitedCallbackHandle_struct* fileWriterExitCallback;
  uint64_t writtenWords;         /* escape and frame-end words included */
  KvL1_EndFrameCallbackNode* endFrameCallbacks;      /* newest first */
  KvL1_WriteErrorCallbackNode* writeErrorCallbacks;  /* newest first */
  KvL1_CloseCallbackSlot beforeClose[KvL1_MaxSlots];
  KvL1_CloseCallbackSlot afterClose[KvL1_MaxSlots];
  KvL1_SubprocessStartedCallbackSlot subprocessStarted[KvL1_MaxSlots];
  /* Never waiting for the compressor: queueLimit 0 leaves the pipe blocking. */
  uint64_t queueLimit;
  int64_t queuePatienceUsecs;
  KvL1_CompressorQueueHooks queueHooks;
  /* With a rescue hook: what was written before compression began, the plain header a
   * rescue file starts with. Kept here, since the file itself lies in a directory that
   * others may write, and reading it back by name could take a planted file's bytes. */
  unsigned char* plainHead;
  size_t plainHeadBytes;
  int32_t plainHeadCut;          /* more was written than is kept */
  /* The method's data as the compressor must write it (KvL1ExpectCompressionMethod):
   * the first bytes of its output, 0 of them when any output goes. */
  unsigned char expectedMagic[4];
  int32_t expectedMagicBytes;
  char expectedMethod[16];
  /* KvL1LeaveHeaderToFileWriter: the slot's bytes before compression, which the file
   * writer writes at the file's start; slot -1 when this process writes them itself. */
  int32_t leftHeadSlot;
  unsigned char* leftHead;
  size_t leftHeadBytes;
  int32_t compressHere;          /* asked for (KvL1CompressInThisProcess) */
  int32_t compressedHere;        /* the compressed slot's file is written by this process's threads */
};

struct KvL1InFile_struct {
  KvUtils_ReadStream* stream;    /* null for cache files */
  int32_t frameOpen;
  int32_t atEnd;                 /* sticky: end of data or read error (see endKind) */
  int32_t decompressionOn;
  int32_t decompressorPid;
  struct KvL1InFile_struct* next;   /* process-wide list of open inputs */
  struct KvL1InFile_struct** prevNext;
  int32_t keepCopy;
  struct KSDynString_struct* copy;  /* not owned */
  int32_t fromCache;
  struct KSDynString_struct* cache; /* not owned */
  uint64_t cachePos;             /* word positions inside the cache's data */
  uint64_t cacheEnd;
  /* How the data ended (a KvL1InputEnd; 0 while they have not), and where the word
   * reader stands in the framing, so that the end can be told apart from damage. */
  int32_t endKind;
  int32_t midFrame;              /* a word of an unfinished frame was taken */
  int32_t afterEscape;           /* the last word taken was an escape word */
  int32_t inflating;             /* decompressed by a thread of this process, not a child */
  struct KvL1_DecodeVerdict* decodeVerdict; /* that thread's finding (KvL1GetDecompressionFailure) */
  /* Data words of the frame before the current one that nobody read: KvL1NextFrame
   * skipped them. */
  uint64_t skippedWords;
};

/* How reading of an input file came to its end. The end flag (KvL1InFileHasError,
 * KvL1NextFrame returning 0) is the same for all of them; this tells a complete file
 * from a cut or unreadable one. */
typedef enum {
  KvL1InputEnd_NotAtEnd = 0,    /* the end has not been reached */
  KvL1InputEnd_Clean = 1,       /* the data ended right after a frame-end word, or held no word */
  KvL1InputEnd_InsideFrame = 2, /* the data ended after a whole word of an unfinished frame */
  KvL1InputEnd_PartialWord = 3, /* 1 to 3 bytes followed the last whole word */
  KvL1InputEnd_ReadError = 4,   /* a read failed, or the switch to decompressed reading did */
  KvL1InputEnd_Stopped = 5      /* a user of the layer ended the reading at a frame it could
                                 * not use (layer 2: a frame too short for its type); the
                                 * data did not end there */
} KvL1InputEnd;

/* ---- output ---- */

struct KvL1OutFile_struct* KvL1OpenOutput(KvUtils_WriteStream* stream, int compressibleSlot,
                                          KvError* err);
void KvL1StartFrame(struct KvL1OutFile_struct* file, KvError* err);
void KvL1WriteData(struct KvL1OutFile_struct* file, const uint32_t* words, int count,
                   KvError* err);
void KvL1EndFrame(struct KvL1OutFile_struct* file, KvError* err);
void KvL1Flush(struct KvL1OutFile_struct* file, KvError* err);
void KvL1SetSyncMode(struct KvL1OutFile_struct* file, int on, KvError* err);

void KvL1AddWriteEndFrameCallback(struct KvL1OutFile_struct* file,
                                  KvL1_EndFrameCallback callback, void* userData,
                                  KvError* err);
/* Called at once (with a null error record) when the file has already failed. */
void KvL1AddWriteErrorCallback(struct KvL1OutFile_struct* file,
                               KvL1_WriteErrorCallback callback, void* userData,
                               KvError* err);
void KvL1CallWriteErrorCallbacks(struct KvL1OutFile_struct* file, KvErrorRec* error,
                                 KvError* err);
void KvL1SetBeforeCloseCallback(struct KvL1OutFile_struct* file, int slot,
                                KvL1_CloseCallback callback, void* userData, KvError* err);
void KvL1SetAfterCloseCallback(struct KvL1OutFile_struct* file, int slot,
                               KvL1_CloseCallback callback, void* userData, KvError* err);
void KvL1SetSubprocessStartedCallback(struct KvL1OutFile_struct* file, int slot,
                                      KvL1_SubprocessStartedCallback callback,
                                      void* userData, KvError* err);

uint64_t KvL1GetNumberOfWrittenUINT32(const struct KvL1OutFile_struct* file);
uint64_t KvL1GetNumberOfWrittenBytes(const struct KvL1OutFile_struct* file);
/* 1 when the file has failed (write error, failed child, misuse). */
int KvL1OutFileHasFailed(const struct KvL1OutFile_struct* file);

KvUtils_WriteStream* KvL1GetL0OutStream(struct KvL1OutFile_struct* file);
void KvL1SetL0OutStream(struct KvL1OutFile_struct* file, KvUtils_WriteStream* stream);

/* Closes and frees the file. A file that failed keeps its in-progress names. */
void KvL1CloseOutput(struct KvL1OutFile_struct* file, int flags, KvError* err);
/* Unlinks the file under its opened name, then closes it as KvL1CloseOutput. */
void KvL1CloseAndDeleteOutput(struct KvL1OutFile_struct* file, int flags, KvError* err);

/* The compressor of a file compressed with this method (gzip or zstd) must write that
 * method's data: output that begins otherwise (a configured `cat`, a program writing
 * garbage) is found at its first bytes, and the file is lost as if its compressor failed
 * (a queued file's data are rescued then). Call it before KvL1TurnOnCompression; other
 * methods are not checked. */
void KvL1ExpectCompressionMethod(struct KvL1OutFile_struct* file, const char* method);

/* The bytes for `slot` up to KvL1TurnOnCompression (the file's plain header) are not
 * written by this process: its file writer child writes them at the file's start before
 * the compressed data. A writer that must never wait for the disk (a server's dispatch
 * loop) then writes nothing into the file itself. Only for a file that is to be
 * compressed; call it before anything is written. */
void KvL1LeaveHeaderToFileWriter(struct KvL1OutFile_struct* file, int slot);

/* Sends everything written from now on to the descriptor of `slot` through `command`
 * (a filter on stdin/stdout, split at blanks and tabs). Once per file. */
void KvL1TurnOnCompression(struct KvL1OutFile_struct* file, int slot, const char* command,
                           KvError* err);

/* A compressor that must never hold up the writer (a server's dispatch loop). Call it
 * before KvL1TurnOnCompression. The pipe to the compressor then does not block: what it
 * does not take at once waits, in order, in a queue that the writer's event loop writes
 * out (hooks->WatchPipe). The queue holds at most `limit` bytes in memory. Past it,
 * while the compressor goes on taking bytes, the rest waits in an unnamed file beside
 * the compressed one; the writer waits for the pipe only for a compressor that took
 * nothing lately, or where no such file can be written, and one that takes nothing for
 * patienceUsecs is stalled (hooks->Lost), and the file fails. A file closed while bytes wait keeps its pipe until
 * they are written; only then does its file writer hear that the file is complete. */
void KvL1SetCompressorQueue(struct KvL1OutFile_struct* file, uint64_t limit,
                            int64_t patienceUsecs, const KvL1_CompressorQueueHooks* hooks,
                            KvError* err);
/* A file with a compressor queue whose command is a built-in compressor (a plain gzip,
 * or a zstd with at most a level and -c/-q) is compressed on threads of this process
 * instead of a forked compressor and file writer, with the same bytes: no process is
 * forked for it and no pipe copies its bytes. Call it before KvL1TurnOnCompression; other
 * commands keep their children. The hooks' WatchPipe then watches a descriptor that
 * stands for the threads: writable whenever they may take bytes again, and, after the
 * file's close, until they wrote it out; KvL1_WriteQueuedCompressorData finishes the file
 * then (its final name, the slot's close callbacks of kind KvL1_CloseKind_CompressedHere).
 * KvL1_QueuedCompressorData counts what the threads hold, and a file whose threads
 * write nothing out is given up as a stalled compressor (without pids). */
void KvL1CompressInThisProcess(struct KvL1OutFile_struct* file, int on);
/* The longest a part of a file compressed in parts takes input before it is cut, for
 * every file this process (and the children it forks after) compresses; 0 cuts parts
 * by their size alone, so that the bytes written depend on the input only, not on how
 * fast it came (a test's comparison of two ways of compressing). Returns the age before. */
int64_t KvL1SetPartAge(int64_t usecs);
/* Writes what waits for the pipe fd, as much as it takes without blocking. */
void KvL1_WriteQueuedCompressorData(int fd);
/* The bytes waiting for the pipe fd (0 for a pipe without a queue); *idleUsecs gets
 * the time since the pipe last took any while bytes waited. */
uint64_t KvL1_QueuedCompressorData(int fd, int64_t* idleUsecs);
/* The writer gives up on the compressor of pipe fd as stalled (hooks->Lost with
 * stalled = 1, the file fails). */
void KvL1_GiveUpCompressorPipe(int fd);

/* ---- input ---- */

struct KvL1InFile_struct* KvL1OpenInput(KvUtils_ReadStream* stream, KvError* err);
/* The words are the string's data from its first byte; null for a null string. */
struct KvL1InFile_struct* KvL1OpenInputFromCache(struct KSDynString_struct* string,
                                                 KvError* err);
void KvL1GenerateCache(struct KvL1InFile_struct* file, struct KSDynString_struct* string);
/* 1 when a frame begins, 0 at the end of the data (or after a read error);
 * KvL1GetInputEnd tells which. */
int KvL1NextFrame(struct KvL1InFile_struct* file, KvError* err);
/* Reads at most `count` data words of the current frame; *got receives the number. */
void KvL1ReadData(struct KvL1InFile_struct* file, uint32_t* words, int count, int* got,
                  KvError* err);
int KvL1InFileHasError(const struct KvL1InFile_struct* file);
/* Why the end flag is set; KvL1InputEnd_ReadError for a null file. */
KvL1InputEnd KvL1GetInputEnd(const struct KvL1InFile_struct* file);
void KvL1CloseInput(struct KvL1InFile_struct* file, KvError* err);
/* Reads the rest of the file, after the current frame, through `command`. */
void KvL1TurnOnDecompression(struct KvL1InFile_struct* file, const char* command,
                             KvError* err);

void KvL1TurnOff_OutputBrokenPipeMessageOnSIGPIPE(void);

/* With `on` set, files whose decompression command is a plain gunzip (any path, no
 * arguments) or zstd decompressing to standard output ("zstd -d", "zstd -dcq", "unzstd",
 * "zstdcat", any path) are decompressed by a thread of this process, which writes into
 * the pipe the child would: the same bytes, without a process. What a child's exit status
 * would tell, the thread leaves for KvL1GetDecompressionFailure. For programs that only
 * read the data (the player); tools that judge a file by its decompressor's own words
 * keep the child. Off by default. */
void KvL1_InflateGzipInProcess(int on);
/* 1 when `command` is decompressed in this process (see above). */
int KvL1_InflatesInProcess(const char* command);
/* Starts the thread that decompresses (as `command` would) what it reads from
 * compressedFd into pipeWriteFd, owning and at its end closing both; *verdict gets the
 * caller's share of its finding (KvL1_ReleaseDecodeVerdict). 0 (both descriptors still
 * the caller's) when it cannot. */
int KvL1_StartInflater(const char* command, int compressedFd, int pipeWriteFd,
                       struct KvL1_DecodeVerdict** verdict);
/* What the thread found wrong with the compressed data once it has ended ("a gzip
 * member is damaged (incorrect data check)"), or null: whole, or not ended yet. */
const char* KvL1_DecodeFailure(const struct KvL1_DecodeVerdict* verdict);
void KvL1_ReleaseDecodeVerdict(struct KvL1_DecodeVerdict* verdict);
/* For a file decompressed in this process whose data have ended: what the decompressing
 * thread found wrong with them, the way a child's failure would tell it; null when they
 * were whole, for other files, and before the end. The text belongs to the file. */
const char* KvL1GetDecompressionFailure(const struct KvL1InFile_struct* file);

/* ---- compression children ---- */

/* For code that forks a child which does not exec: closes, in the child, this process's
 * ends of the pipes that feed the compressors of open output files, so that every
 * compressor still sees the end of its input when its file is closed. */
void KvL1_CloseCompressorPipesInForkedChild(void);

/* Splits `command` at blanks and tabs and execvp's it; returns only on failure (-2 for
 * an empty command, -3 when the argument vector could not be allocated). */
int KvL1_ExecCommandLine(const char* command, KvError* err);

void KvL1_CompressionProcessFinishedCallback(
    struct KvChildManager_ChildHandle_struct* child,
    struct KvChildManager_ChildExitedCallbackHandle_struct* handle, int pid, void* userData,
    KvError* err);
void KvL1_FilewriterProcessFinishedCallback(
    struct KvChildManager_ChildHandle_struct* child,
    struct KvChildManager_ChildExitedCallbackHandle_struct* handle, int pid, void* userData,
    KvError* err);
void KvL1_DecompressionProcessFinishedCallback(
    struct KvChildManager_ChildHandle_struct* child,
    struct KvChildManager_ChildExitedCallbackHandle_struct* handle, int pid, void* userData,
    KvError* err);

#ifdef __cplusplus
}
#endif

#endif
