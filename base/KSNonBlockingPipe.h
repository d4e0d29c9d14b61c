/* Framed non-blocking pipes: one direction of a message pipe between two processes of
 * one machine, written and read without ever blocking (except in FlushAll).
 *
 * Wire format (host byte order): a frame is a sequence of 32-bit data words followed by
 * the frame-end word 0x38299838. A data word equal to the escape word 0x98732987 or to
 * the frame-end word is sent preceded by the escape word. Enqueuing n bytes adds
 * ceil(n / 4) words, the last one padded with zero bytes; reading n bytes consumes the
 * same number of words. A string is its 8-byte length followed by its bytes, padded.
 *
 * The writer queues into a growing ring and sends as much as the pipe takes; the
 * reader drains the descriptor and keeps complete frames in a queue until they are
 * read. A pipe belongs to one thread of one process.
 *
 * A writer whose reader has gone gets an error (the has-error flag), not SIGPIPE. */
#ifndef KREL_BASE_KSNONBLOCKINGPIPE_H
#define KREL_BASE_KSNONBLOCKINGPIPE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#include "base/KvError.h"
#include "base/KvTime.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KSNonBlockingPipe_EscapeWord 0x98732987u
#define KSNonBlockingPipe_FrameEndWord 0x38299838u

/* Results of KSNonBlockingPipe_TryGetFrame. */
typedef enum {
  KSNonBlockingPipe_NoFrameYet = 0,
  KSNonBlockingPipe_HaveFrame = 1,
  KSNonBlockingPipe_EndOfFile = 2,
  KSNonBlockingPipe_NotReading = 3,
  KSNonBlockingPipe_ReadError = 4
} KSNonBlockingPipe_FrameStatus;

typedef struct KSNonBlockingPipe_Frame_struct {
  uint32_t* words;  /* 4 words at first, doubled when full */
  uint32_t* fill;   /* next free word */
  uint32_t* end;    /* end of the array */
  struct KSNonBlockingPipe_Frame_struct* next; /* queue link */
} KSNonBlockingPipe_Frame;

typedef struct KSNonBlockingPipe_struct {
  int32_t read_fd;  /* -1 when this end does not read */
  int32_t write_fd; /* -1 when this end does not write */
  /* Output ring (writer side): queued bytes run from send_pos to write_pos, possibly
   * wrapping at ring_end; empty when they are equal; one byte always stays free. */
  uint8_t* ring_start;
  uint8_t* write_pos;
  uint8_t* send_pos;
  uint8_t* ring_end;
  int32_t has_error; /* set by the first failed write, never cleared */
  /* Reader side. */
  uint8_t partial_word[4];
  int32_t partial_count; /* 0..3 bytes in partial_word */
  int32_t escape_pending;
  KSNonBlockingPipe_Frame* assembling; /* frame being received */
  KSNonBlockingPipe_Frame* current;    /* frame being read, or null */
  uint32_t* read_pos;                  /* next word of the current frame */
  KSNonBlockingPipe_Frame* queue_head; /* complete frames, oldest first */
  KSNonBlockingPipe_Frame* queue_tail;
} KSNonBlockingPipe_Rec;

typedef struct KSNonBlockingPipe_struct* KSNonBlockingPipe;

/* Opening; each returns a new pipe (null and err set when memory runs out). */
/* pipe() with close-on-exec and O_NONBLOCK on both ends; used before fork, after which
 * each process keeps one side (IAmTheReader / IAmTheWriter). */
KSNonBlockingPipe KSNonBlockingPipe_OpenPipe(KvError* err);
void KSNonBlockingPipe_IAmTheReader(KSNonBlockingPipe pipe, KvError* err);
void KSNonBlockingPipe_IAmTheWriter(KSNonBlockingPipe pipe, KvError* err);
/* Wrap inherited descriptors (a child started with "--pipe R W"); flags are kept. */
KSNonBlockingPipe KSNonBlockingPipe_OpenReadingPartOfFDPipe(int fd, KvError* err);
KSNonBlockingPipe KSNonBlockingPipe_OpenWritingPartOfFDPipe(int fd, KvError* err);
/* Named pipes, opened with O_NONBLOCK; a failed open leaves the descriptor -1 (for the
 * writer: no reader yet). */
KSNonBlockingPipe KSNonBlockingPipe_OpenReadingPartOfNamedPipe(const char* path, KvError* err);
KSNonBlockingPipe KSNonBlockingPipe_OpenWritingPartOfNamedPipe(const char* path, KvError* err);
int KSNonBlockingPipe_GetReadFiledescriptor(KSNonBlockingPipe pipe);
int KSNonBlockingPipe_GetWriteFiledescriptor(KSNonBlockingPipe pipe);
/* Closes both ends and frees everything; unflushed bytes are lost. Null is ignored. */
void KSNonBlockingPipe_Close(KSNonBlockingPipe pipe, KvError* err);

/* Writing. StartFrame only tries to flush what is queued (a frame has no header). The
 * flush calls return 1 when nothing is left queued, 0 otherwise (also after an error). */
int KSNonBlockingPipe_StartFrame(KSNonBlockingPipe pipe, KvError* err);
void KSNonBlockingPipe_Enqueue(KSNonBlockingPipe pipe, const void* data, size_t size, KvError* err);
void KSNonBlockingPipe_EnqueueString(KSNonBlockingPipe pipe, const void* data, uint64_t length,
                                     KvError* err);
void KSNonBlockingPipe_EnqueueNullTermString(KSNonBlockingPipe pipe, const char* string,
                                             KvError* err);
int KSNonBlockingPipe_EndFrame(KSNonBlockingPipe pipe, KvError* err);
int KSNonBlockingPipe_TryFlush(KSNonBlockingPipe pipe, KvError* err);
/* Tries every 10 ms until flushed (1) or the deadline passed (0). */
int KSNonBlockingPipe_FlushTimed(KSNonBlockingPipe pipe, struct timeval deadline, KvError* err);
int KSNonBlockingPipe_FlushTimedRel(KSNonBlockingPipe pipe, timediff timeout, KvError* err);
/* Blocking flush; blocks for as long as the reader does not read. */
int KSNonBlockingPipe_FlushAll(KSNonBlockingPipe pipe, KvError* err);
/* Bytes queued and not yet sent. */
size_t KSNonBlockingPipe_QueuedBytes(KSNonBlockingPipe pipe);

/* Reading. TryGetFrame drains the descriptor, queues complete frames and makes the
 * oldest current; see KSNonBlockingPipe_FrameStatus. End of file and read errors are
 * reported only once no complete frame is left. */
int KSNonBlockingPipe_TryGetFrame(KSNonBlockingPipe pipe, KvError* err);
/* Copies the next n bytes of the current frame (whole words, the last one's padding
 * skipped); 1 when anything was copied, 0 when there is no frame or it is exhausted.
 * Bytes the frame has no words for are left untouched. */
int KSNonBlockingPipe_Read(KSNonBlockingPipe pipe, void* buffer, size_t n, KvError* err);
/* Reads the 8-byte length, then the bytes into a new zero-terminated string (caller
 * frees). A length larger than what is left of the frame is refused (result 0, no
 * string). Returns the result of the byte read, so an empty string gives 0. */
int KSNonBlockingPipe_ReadString(KSNonBlockingPipe pipe, char** string, uint64_t* length,
                                 KvError* err);
int KSNonBlockingPipe_ReadNullTermString(KSNonBlockingPipe pipe, char** string, KvError* err);
/* Frees the current frame and makes the next queued one current (or none). */
void KSNonBlockingPipe_FinishFrame(KSNonBlockingPipe pipe, KvError* err);

#ifdef __cplusplus
}
#endif

#endif
