/* Buffered streams over raw descriptors, in place of stdio.
 *
 * A read stream reads one descriptor (slot 0). A write stream writes its one buffer to
 * up to 16 descriptors at once (fan-out: layer 1 writes one frame stream into a
 * compressor pipe and a plain file; a log writes to several files). Slots holding -1
 * are skipped. Data reach the descriptors only when the 16384-byte buffer runs full
 * during an append, or on an explicit flush or close; the rest of a long append that
 * would fill it again goes to them straight from the caller's bytes.
 *
 * Read and write failures do not touch err: they set sticky flags (end of file, error)
 * that nothing clears; the cause goes to the I/O trace. err is filled only where a file
 * is opened, seeked or closed. A stream belongs to one thread at a time. */
#ifndef KREL_BASE_KVSTREAM_H
#define KREL_BASE_KVSTREAM_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KVUTILS_STREAM_MAX_FDS 16
#define KVUTILS_STREAM_BUFSIZE 16384

/* Takes the bytes a write-stream slot would write to fd: the count taken (at least 1),
 * or 0 or less on failure (which sets the stream's error flag, as a failed write does). */
typedef ssize_t (*KvUtils_StreamSink)(void* data, int fd, const void* bytes, size_t n,
                                      KvError* err);

typedef struct KvUtils_Stream_struct {
  int32_t fds[KVUTILS_STREAM_MAX_FDS]; /* -1: empty slot; a read stream uses slot 0 */
  int32_t fd_count;                    /* slots in use (0 to 16) */
  /* Write streams: a slot with a sink gives its bytes to it instead of write(2). */
  KvUtils_StreamSink sinks[KVUTILS_STREAM_MAX_FDS];
  void* sink_data[KVUTILS_STREAM_MAX_FDS];
  unsigned char buffer[KVUTILS_STREAM_BUFSIZE];
  /* Read: next byte to hand out. Write: first byte not yet written. */
  unsigned char* start;
  /* Read: end of valid data. Write: end of buffered data. */
  unsigned char* end;
  unsigned int eof : 2;   /* read stream: a read returned 0 */
  unsigned int error : 2; /* a read failed, or a write returned 0 or less */
  int32_t write_errno;    /* errno of the write that set error (0: none known) */
} KvUtils_Stream;

typedef KvUtils_Stream KvUtils_ReadStream;
typedef KvUtils_Stream KvUtils_WriteStream;

/* Read streams. */
/* Opens with the in-progress-name fallback and close-on-exec; null with states 3 to
 * 12 on failure. */
KvUtils_ReadStream* KvUtils_OpenReadStream(const char* filename, KvError* err);
KvUtils_ReadStream* KvUtils_OpenReadStreamOnFileDescriptor(int fd, KvError* err);
/* Bytes copied (fewer at end of file or on error); 0 at once when a flag is set. */
size_t KvUtils_fread_bytesize(void* dst, size_t n, KvUtils_ReadStream* stream, KvError* err);
/* Whole items read; size must not be 0. */
size_t KvUtils_fread(void* dst, size_t size, size_t count, KvUtils_ReadStream* stream,
                     KvError* err);
/* The next byte as 0 to 255, or -1 when no byte could be read. */
int KvUtils_getc(KvUtils_ReadStream* stream, KvError* err);
/* One refill: the byte count read, or -1 after end of file or an error. */
int KvUtils_FillBufferOfReadStream(KvUtils_ReadStream* stream, KvError* err);
/* Moves the descriptor back over the buffered, unread bytes and empties the buffer, so
 * that a child given the descriptor starts at the first unread byte. 0, or -1 with
 * states 90 to 94 when the descriptor cannot seek (the buffer is then kept). */
int KvUtils_UngetReadbuffer(KvUtils_ReadStream* stream, KvError* err);
/* lseek of the descriptor (not corrected for buffered bytes), then empties the buffer.
 * The new offset, or -1 with states 90 to 94. */
int64_t KvUtils_fseek(KvUtils_ReadStream* stream, int64_t offset, int whence, KvError* err);
int KvUtils_ReadStreamHasEOF(const KvUtils_ReadStream* stream);
int KvUtils_ReadStreamHasError(const KvUtils_ReadStream* stream);
int KvUtils_GetFiledescriptorOfReadStream(const KvUtils_ReadStream* stream);
/* Closes the descriptor and frees the stream. */
void KvUtils_CloseReadStream(KvUtils_ReadStream* stream, KvError* err);

/* Write streams. */
/* Creates/truncates filename (O_EXCL when exclusive), close-on-exec, mode 0666 less the
 * umask, under its in-progress name unless extraFlags hold the exact-name flag. */
KvUtils_WriteStream* KvUtils_OpenWriteStream(const char* filename, int exclusive, int extraFlags,
                                             KvError* err);
KvUtils_WriteStream* KvUtils_OpenWriteStreamWithoutFDs(KvError* err);
KvUtils_WriteStream* KvUtils_OpenWriteStreamOnFileDescriptor(int fd, KvError* err);
/* The new slot index, or -1. */
int KvUtils_AddFileToWriteStream(KvUtils_WriteStream* stream, const char* filename, int exclusive,
                                 int extraFlags, KvError* err);
int KvUtils_AddFileDescriptorToWriteStream(KvUtils_WriteStream* stream, int fd);
/* Puts fd into a fixed slot, filling skipped slots with -1. */
void KvUtils_SetFiledescriptorOfWriteStream(KvUtils_WriteStream* stream, int slot, int fd);
int KvUtils_GetFiledescriptorOfWriteStream(const KvUtils_WriteStream* stream, int slot);
/* Why the stream's writing failed, as errno said (ENOSPC: the disk is full); 0 while it
 * has not failed or when no errno was known. */
int KvUtils_GetWriteStreamErrno(const KvUtils_WriteStream* stream);
/* From now on the slot's bytes go to sink (null: to write(2) again); the slot's
 * descriptor stays what it is and is closed with the stream as before. */
void KvUtils_SetWriteStreamSink(KvUtils_WriteStream* stream, int slot, KvUtils_StreamSink sink,
                                void* data);
const int32_t* KvUtils_GetFiledescriptorsOfWriteStream(const KvUtils_WriteStream* stream,
                                                       int* count);
/* A new copy of the name under which the slot's file is really open, or null. */
char* KvUtils_GetOpenedFilenameOfWriteStream(const KvUtils_WriteStream* stream, int slot,
                                             KvError* err);
int KvUtils_WriteStreamHasError(const KvUtils_WriteStream* stream);
/* Whole items appended; size must not be 0. */
size_t KvUtils_fwrite(const void* src, size_t size, size_t count, KvUtils_WriteStream* stream,
                      KvError* err);
/* 0, or -1 when not everything was appended. */
int KvUtils_fputs(const char* text, KvUtils_WriteStream* stream, KvError* err);
/* The byte appended (0 to 255), or -1. */
int KvUtils_putc(int c, KvUtils_WriteStream* stream, KvError* err);
/* The number of bytes appended. */
int KvUtils_fprintf(KvUtils_WriteStream* stream, KvError* err, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
/* Output longer than 262143 bytes is cut. */
int KvUtils_vfprintf(KvUtils_WriteStream* stream, KvError* err, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
/* 0, or -1 when the error flag is set. */
int KvUtils_FlushWriteStream(KvUtils_WriteStream* stream, KvError* err);
/* Flushes, closes every descriptor with KvUtils_CloseWriteFile(fd, flags) (final names
 * for in-progress files) and frees the stream. With an error pending after the flush,
 * files keep their in-progress names and close errors are not reported. */
void KvUtils_CloseWriteStream(KvUtils_WriteStream* stream, int flags, KvError* err);
/* As above without the flush: buffered bytes are lost. */
void KvUtils_CloseWriteStream_WithoutFlush(KvUtils_WriteStream* stream, int flags, KvError* err);
/* Frees the stream only; the descriptors stay open and belong to the caller. */
void KvUtils_CloseWriteStream_WithoutFlushAndFDClose(KvUtils_WriteStream* stream, KvError* err);
/* Appends the rest of in to out; once out has failed, in is drained and dropped. */
void KvUtils_CopyStream(KvUtils_ReadStream* in, KvUtils_WriteStream* out, KvError* err);

#ifdef __cplusplus
}
#endif

#endif
