/* Private parts of layer 1 shared by its word framing (KvL1.cpp) and its compression
 * (KvL1Compress.cpp and the files named below). Not for users of the layer.
 *
 * How the bytes of a compressed file travel, from the request drawn to the file. The
 * default, a writer that asked for compression here (KvL1CompressInThisProcess, the
 * proxy's mot files) with a built-in compressor:
 *
 *   client's image -> room -> stream slot -> QueueSink -> part -> compression threads -> file
 *     (cut: a copy)             |  queue (bounded in memory)   (the second and last copy)
 *                               |  spill file (bounded on disk)
 *
 * and otherwise (a configured command that is no built-in one, or a writer that did not
 * ask), through two children forked for the file:
 *
 *   ... QueueSink -> pipe A -> compressor starter -> pipe B -> file writer -> file
 *
 * 0. A request's image is written as it came where the client's bytes can be
 *    recorded in place (whole scanlines); a part a clip lets through is cut into a
 *    room (KvL1Room.h), from which the proxy both sends it and records it. Large
 *    writes go past the stream's buffer straight to the slot, so the bytes reach the
 *    compressor from the room; those that wait in the queue wait in the room itself
 *    (its block holds it). Rooms, queue blocks and parts are kept once drained: at a
 *    browser's rate fresh memory costs a page fault a page. Rooms are not shared with
 *    forked children, so that a fork does not make the next cut into a room copy it
 *    page by page.
 * 1. The writing process (the proxy's dispatch loop) must never wait for compression:
 *    a file with a compressor queue (KvL1SetCompressorQueue) hands its bytes to a
 *    compressor that takes what it can at once (the threads' parts, or a non-blocking
 *    pipe A, widened to KvL1_WidePipeBytes once its compressor takes bytes fast), and
 *    what it does not take waits in the queue, at most its limit in memory; past it in
 *    an unnamed spill file beside the file while the compressor goes on taking bytes, at
 *    most 1 GiB and half the room of its file system, given back as it drains
 *    (KvL1CompressPipes.cpp). At a bound the writer goes on at the compressor's pace; a
 *    compressor that takes nothing for the patience is lost (threads that write nothing
 *    out are, too), and what this process still holds goes on uncompressed in a rescue
 *    file.
 * 2. Compressed here (KvL1Deflate.cpp), the bytes are copied from the rooms and blocks
 *    into parts of 8 MiB or 2 s, which a pool of threads of the process (two at most,
 *    serving every such file, all signals blocked) compresses, several at once, and
 *    writes into the file in order: one compressor cannot keep up with a browser's
 *    full-window images, and gzip reads concatenated members, and zstd concatenated
 *    frames, as one stream. A plain gzip is deflated with libdeflate at gzip's level, a
 *    third of gzip's processor time for the same bytes; a zstd with only a level and
 *    -c/-q (the default) with libzstd. At most three parts a file are taken and not yet
 *    written out; then the queue above holds the bytes, and a pipe (the gate) that the
 *    threads drain after each part tells the writer's event loop, as pipe A's room did,
 *    when to hand more, and, after the file's close, when it is written out. The file
 *    then gets its final name from this process, only when every part was compressed
 *    and written and the writer committed it: no failed file ever looks complete. A
 *    part's output is what the starter's threads make of it: the same bytes. No process
 *    is forked at a file switch (a fork of the proxy copied its page tables twice a
 *    file, a few per cent of its time) and no pipe copies the bytes (pipe A cost a third
 *    of the recording's processor time, a copy into the kernel, one out of it and its
 *    lock). A process that forks keeps the pool's lock usable in the child (the
 *    threads hold it only briefly, never while they compress or write); the child has
 *    none of the threads and no business with the files.
 * 3. Otherwise the compressor starter, forked once per file, compresses and reports its
 *    status to the file writer (pipe C). Where the file has a queue and the command is
 *    a built-in one, it compresses in parts on threads of its own as above; a gzip or
 *    zstd command with other arguments runs once a part (KvL1CompressParts.cpp): a part
 *    keeps its input until its run ended well, and a run that fails or stands for the
 *    stall time (half the queue's patience) runs again. Either way what the starter
 *    holds stays below 64 MiB, and at its bound it takes no more input than it can work
 *    on, at the pace its runs take theirs (the queue above then holds the bytes). Any
 *    other command, or a file without a queue, runs the command once, as configured.
 *    The file writer, forked once per file, copies pipe B into the file and gives it its
 *    final name only when the copy, the command and the writing process's commit (pipe
 *    P) all went well, and checks that the output begins as its method's data must. */
#ifndef KREL_RECFILE_KVL1INTERNAL_H
#define KREL_RECFILE_KVL1INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "recfile/KvL1.h"

/* One entry in the log section "KSL1" (silent until the one-time set-up made it). */
void KvL1_Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
/* Logs "what: cause" when *err holds a failure, then releases it: for a failure that
 * changes nothing of what the caller does next but should not go unsaid. */
void KvL1_LogError(const char* what, KvError* err);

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

/* A queued file's compressor starter cuts its input into parts of this size, or of what
 * came within KvL1_PartAgeUsecs() (so that the file never lags far behind). */
constexpr size_t KvL1_PartBytes = 8u << 20;
/* KvL1SetPartAge's, 2 s unless set; 0: parts are cut by their size alone. */
int64_t KvL1_PartAgeUsecs();
/* Whether a part begun at startedUsecs is as old as a part may grow at now. */
inline bool KvL1_PartIsOld(int64_t startedUsecs, int64_t now) {
  const int64_t age = KvL1_PartAgeUsecs();
  return age > 0 && now - startedUsecs >= age;
}
/* The size a fast compressor's pipe is widened to (KvL1CompressPipes.cpp). */
constexpr int KvL1_WidePipeBytes = 1 << 20;

/* What the writing process sends its file writer on the commit pipe for a good file. */
constexpr char KvL1_CommitByte = 'C';

/* The writing process's ends of a compressed file's pipes (KvL1CompressPipes.cpp). */
/* Takes over the pipe to the compressor, which goes into the stream's slot (behind the
 * file's compressor queue, when it has one), and the commit pipe to the file writer.
 * plainBytes: how much of the file was written before compression (the header and the
 * frame that announces the compression), -1 when unknown.
 * False, with nothing taken over, when memory runs out. */
bool KvL1_AdoptCompressorPipes(KvL1OutFile_struct* file, int slot, int pipeToCompressor,
                               int commitPipe, int64_t plainBytes, KvError* err);
/* At the file's close, with the pipe to the compressor taken out of the stream: closes
 * it and tells the file writer whether the file is good (good), at once or, when
 * queued bytes still wait for the pipe, once they are written (then true). */
bool KvL1_CloseCompressorPipe(KvL1OutFile_struct* file, int pipeToCompressor, bool good);
/* A compressor child of the open file ended before the file was done: its data are lost
 * as when the pipe fails, and are rescued where the writer names a rescue file. True
 * when the file goes on in a rescue file (it must not fail then). */
bool KvL1_CompressorChildEnded(KvL1OutFile_struct* file);
/* Forgets the compression state of a file that is being freed. */
void KvL1_ForgetCompressedFile(KvL1OutFile_struct* file);
/* The compressor starter's work when it compresses in parts (KvL1CompressParts.cpp):
 * compresses what comes on fd in through the command, in parts, at most `parallel` at
 * once, onto fd out in order; a run that takes and gives nothing for stallUsecs while it
 * has work is run again. name: the file's, for messages. The status to report: 0, or
 * the failure's of a part that failed every run. */
int32_t KvL1_CompressInParts(const char* command, int in, int out, int parallel,
                             int64_t stallUsecs, const char* name);
/* The codecs a compressor starter serves on threads of its own (KvL1Deflate.cpp). */
enum class KvL1_Codec { Gzip, Zstd };
/* 1 when the threads serve the command line as its program would, with the codec and
 * level in *codec and *level: a plain gzip (level 6), or a zstd (any path) whose only
 * options are a level (-1 to -19, else zstd's 3) and -c or -q. */
int KvL1_InProcessCodecOf(const char* command, KvL1_Codec* codec, int* level);
/* The compressor starter's work where the threads serve the command: compresses what
 * comes on fd in, in parts, on `parallel` threads, onto fd out in order, a gzip member or
 * a zstd frame (with its checksum) a part. The status to report: 0, or the failure's. */
int32_t KvL1_CompressOnThreads(KvL1_Codec codec, int level, int in, int out, int parallel, const char* name);
/* A built-in compressor on this process's own threads (KvL1Deflate.cpp), for one file.
 * Starts it for the file's descriptor fd (duplicated; the caller keeps its own), with
 * `parallel` threads at most: null when it cannot. *gate gets a descriptor of the gate,
 * the caller's to close: it is writable whenever a take may find room again or the
 * compression made progress. */
struct KvL1_HereCompressor;
KvL1_HereCompressor* KvL1_StartHereCompressor(KvL1_Codec codec, int level, int parallel, int fd,
                                              const char* name, int* gate);
/* Before anything is taken: the n bytes go first into the file, as they are, at its
 * start (the plain header the writing process left unwritten, so that it never waits for
 * the disk; the descriptor's offset already lies behind it). false when it cannot. */
bool KvL1_HereLead(KvL1_HereCompressor* here, const void* bytes, size_t n);
/* Takes what fits of the n bytes, without waiting: how many (at least 1), or -1 with
 * errno EAGAIN (no room now: the gate stays unwritable until there may be), or another
 * errno when the compression failed. */
ssize_t KvL1_HereTake(KvL1_HereCompressor* here, const void* bytes, size_t n);
/* The input ended: what was taken is compressed and written out. */
void KvL1_HereEnd(KvL1_HereCompressor* here);
/* 1 once the ended input is written out whole, -1 once the compression or a write failed,
 * 0 while the threads work (the gate stays unwritable until that changes). */
int KvL1_HereState(KvL1_HereCompressor* here);
/* The bytes taken and not yet written out; *idleUsecs: the time since a part was last
 * written out (or handed, when none waited), 0 when none is being worked on. */
uint64_t KvL1_HerePending(KvL1_HereCompressor* here, int64_t* idleUsecs);
/* The writer is done with it: what the threads have not written out is dropped. */
void KvL1_HereRelease(KvL1_HereCompressor* here);
/* The writing process's end of a file compressed here (KvL1CompressPipes.cpp): as
 * KvL1_AdoptCompressorPipes, the gate in the slot, fd the file's descriptor (taken over:
 * its close at the end gives the file its final name). */
bool KvL1_AdoptHereCompressor(KvL1OutFile_struct* file, int slot, KvL1_HereCompressor* here, int gate,
                              int fd, int64_t plainBytes, KvError* err);
/* 1 when the command line is the program of that name (by any path) with no arguments. */
int KvL1_IsPlainProgram(const char* command, const char* program);
/* Starts the command line (words split at spaces and tabs, looked up in PATH) with fds
 * in and out as its standard input and output, without forking this process: its pid,
 * or -1 when it cannot be started. */
pid_t KvL1_SpawnCommandLine(const char* command, int in, int out);
/* Closes fd once, ignoring failures; a negative fd is left alone. */
void KvL1_CloseQuietly(int fd);
/* Writes all n bytes (EINTR repeated); false when a write failed. */
bool KvL1_WriteFully(int fd, const void* src, size_t n);
/* The same at an offset, which the descriptor's own offset does not follow. */
bool KvL1_PWriteFully(int fd, const void* src, size_t n, off_t at);
/* The size of the file of that name, -1 when unknown. */
int64_t KvL1_SizeOf(const char* name);

#endif
