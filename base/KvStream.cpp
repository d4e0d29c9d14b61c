/*
 * Gathers small writes in one buffer and hands them to several slots, and serves small reads from
 * a buffer refilled from slot 0. The writing calls all go through Append, which calls WriteToSlots
 * directly or by way of FlushStream; the reading calls go through Refill. Both directions share
 * one struct, in which start and end enclose the bytes still to be handed out or written. Once the
 * error flag is set, appends and flushes do nothing more. Opening allocates the stream, and one of
 * the close calls must free it.
 */
#include "base/KvStream.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/KvFile.h"
#include "base/KvSyscall.h"

namespace {

constexpr size_t kCopyPiece = 65536;
// Room for the first formatting try of KvUtils_fprintf, the terminating zero included; longer text
// costs a second allocation of the exact size.
constexpr size_t kFprintfFirstTry = 1024;
constexpr size_t kVfprintfBuffer = 262144;

unsigned char* BufferEnd(KvUtils_Stream* s) { return s->buffer + KVUTILS_STREAM_BUFSIZE; }

// Gives a stream without descriptors: the caller fills slots and raises fd_count. Empty slots hold
// -1, which writing and closing skip.
KvUtils_Stream* NewStream(KvError* err) {
  KvUtils_Stream* s = static_cast<KvUtils_Stream*>(Kvmem_alloc(sizeof(KvUtils_Stream), err));
  if (!s) return nullptr;
  for (int i = 0; i < KVUTILS_STREAM_MAX_FDS; ++i) {
    s->fds[i] = -1;
    s->sinks[i] = nullptr;
    s->sink_data[i] = nullptr;
  }
  s->fd_count = 0;
  s->start = s->end = s->buffer;
  s->eof = 0;
  s->error = 0;
  s->write_errno = 0;
  return s;
}

void EmptyBuffer(KvUtils_Stream* s) { s->start = s->end = s->buffer; }

// One read into the free space of the buffer; sets the flags on end of file or error.
ssize_t Refill(KvUtils_Stream* s, KvError* err) {
  // The pointers may go back to the start only when nothing is unread; otherwise the new bytes are
  // put behind the unread ones.
  if (s->start == s->end) EmptyBuffer(s);
  size_t space = static_cast<size_t>(BufferEnd(s) - s->end);
  // A full buffer also gives 0, but without the eof flag; KvUtils_FillBufferOfReadStream tells the
  // two cases apart by that flag.
  if (space == 0) return 0;
  ssize_t r = KvUtils_read(s->fds[0], s->end, space, err);
  if (r == 0) {
    s->eof = 1;
  } else if (r < 0) {
    s->error = 1;
  } else {
    s->end += r;
  }
  return r;
}

// Writes [from, to) to every slot; the lowest point any slot reached (to unless one
// failed, which sets the error flag).
const unsigned char* WriteToSlots(KvUtils_Stream* s, const unsigned char* from,
                                  const unsigned char* to, KvError* err) {
  const unsigned char* lowest = to;
  for (int i = 0; i < s->fd_count && !s->error; ++i) {
    int fd = s->fds[i];
    if (fd < 0) continue;
    KvUtils_StreamSink sink = s->sinks[i];
    const unsigned char* p = from;
    // A descriptor or sink may take fewer bytes than offered, so the rest is offered again until
    // the range is done or a call gives 0 or less.
    while (p < to) {
      size_t n = static_cast<size_t>(to - p);
      // Cleared first, so that a call that returns 0 without setting errno is recorded as "none
      // known" and not with the cause of some earlier failure.
      errno = 0;
      ssize_t w = sink ? sink(s->sink_data[i], fd, p, n, err) : KvUtils_write(fd, p, n, err);
      if (w <= 0) {
        s->write_errno = errno;
        s->error = 1;
        break;
      }
      p += w;
    }
    if (p < lowest) lowest = p;
  }
  return lowest;
}

// A stream that has failed is not written again. After full success start meets end and the whole
// buffer is free; after a failure start stands at the lowest point reached.
int FlushStream(KvUtils_Stream* s, KvError* err) {
  if (s->error) return -1;
  s->start = const_cast<unsigned char*>(WriteToSlots(s, s->start, s->end, err));
  if (s->start == s->end) EmptyBuffer(s);
  return s->error ? -1 : 0;
}

// Appends n bytes; the buffer goes to the descriptors only when it runs full.
inline size_t Append(KvUtils_Stream* s, const void* data, size_t n, KvError* err) {
  if (s->error) return 0;
  // Frames are appended a word at a time: the common case is a copy that fits.
  if (n <= static_cast<size_t>(BufferEnd(s) - s->end)) {
    memcpy(s->end, data, n);
    s->end += n;
    return n;
  }
  const unsigned char* src = static_cast<const unsigned char*>(data);
  size_t done = 0;
  for (;;) {
    size_t space = static_cast<size_t>(BufferEnd(s) - s->end);
    // With 16000 bytes buffered, an append of 1000 copies 384, flushes the full 16384, and copies
    // the other 616 into the emptied buffer on the next round.
    size_t k = n - done < space ? n - done : space;
    if (k > 0) {
      memcpy(s->end, src + done, k);
      s->end += k;
      done += k;
    }
    if (done == n) break;
    if (s->end == BufferEnd(s) && FlushStream(s, err) != 0) break;
    // What fills the buffer again goes to the descriptors as it is, without the copy.
    if (s->start == s->end && n - done >= KVUTILS_STREAM_BUFSIZE) {
      // Order is kept because the buffer is empty here. An append of 40000 bytes to an empty
      // stream copies and flushes 16384, then writes the remaining 23616 straight from src.
      const unsigned char* reached = WriteToSlots(s, src + done, src + n, err);
      done = static_cast<size_t>(reached - src);
      break;
    }
    // After a partial flush start can lie beyond the buffer start; reclaim the room.
    if (s->end == BufferEnd(s) && s->start > s->buffer) {
      size_t kept = static_cast<size_t>(s->end - s->start);
      memmove(s->buffer, s->start, kept);
      s->start = s->buffer;
      s->end = s->buffer + kept;
    }
  }
  return done;
}

void CloseDescriptors(KvUtils_Stream* s, int flags, KvError* err) {
  // Asked once before the loop, so that an error from closing one slot does not change how the
  // following slots are closed.
  bool pending = KvError_IsSet(err);
  for (int i = 0; i < s->fd_count; ++i) {
    if (s->fds[i] < 0) continue;
    if (pending) {
      // The file did not come out whole: it keeps its in-progress name.
      KvError priv = nullptr;
      // A private error takes whatever this close reports, so that the error already pending in
      // err stays as it is.
      KvUtils_CloseWriteFile(s->fds[i], flags | KVUTILS_EXACT_NAME, &priv);
      KvError_Release(&priv);
    } else {
      KvUtils_CloseWriteFile(s->fds[i], flags, err);
    }
    s->fds[i] = -1;
  }
}

int OpenForStream(const char* filename, int exclusive, int extraFlags, KvError* err) {
  int flags = O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC | (exclusive ? O_EXCL : 0) | extraFlags;
  return KvUtils_OpenWriteFileDefaultMode(filename, flags, err);
}

}  // namespace

extern "C" {

KvUtils_ReadStream* KvUtils_OpenReadStream(const char* filename, KvError* err) {
  int fd = KvUtils_OpenReadFile(filename, O_RDONLY | O_CLOEXEC | KVUTILS_REGULAR_ONLY, err);
  if (fd < 0) return nullptr;
  KvUtils_Stream* s = NewStream(err);
  if (!s) {
    // err already holds the failed allocation; the close gets its own error so that it cannot
    // disturb that one.
    KvError priv = nullptr;
    KvUtils_CloseReadFile(fd, &priv);
    KvError_Release(&priv);
    return nullptr;
  }
  s->fds[0] = fd;
  s->fd_count = 1;
  return s;
}

KvUtils_ReadStream* KvUtils_OpenReadStreamOnFileDescriptor(int fd, KvError* err) {
  // A negative descriptor gives null without filling err. When the allocation fails, fd stays open
  // and remains the caller's.
  if (fd < 0) return nullptr;
  KvUtils_Stream* s = NewStream(err);
  if (!s) return nullptr;
  s->fds[0] = fd;
  s->fd_count = 1;
  return s;
}

// Drains the buffer first and refills only when it is empty, repeating until n bytes are there.
// Bytes gathered before the end of file or an error come back as a short count, and the next call
// returns 0.
size_t KvUtils_fread_bytesize(void* dst, size_t n, KvUtils_ReadStream* s, KvError* err) {
  if (s->eof || s->error) return 0;
  size_t available = static_cast<size_t>(s->end - s->start);
  // Layer 1 reads its words one at a time: keep the common small reads short.
  if (n <= available && (n == 1 || n == 2 || n == 4 || n == 8)) {
    memcpy(dst, s->start, n);
    s->start += n;
    return n;
  }
  unsigned char* out = static_cast<unsigned char*>(dst);
  size_t done = 0;
  while (done < n) {
    available = static_cast<size_t>(s->end - s->start);
    if (available > 0) {
      size_t k = n - done < available ? n - done : available;
      memcpy(out + done, s->start, k);
      s->start += k;
      done += k;
      continue;
    }
    if (Refill(s, err) <= 0) return done;
  }
  return n;
}

// An incomplete last item is consumed but not counted: with 10 bytes left, asking for 3 items of 4
// bytes returns 2 and uses up all 10.
size_t KvUtils_fread(void* dst, size_t size, size_t count, KvUtils_ReadStream* s, KvError* err) {
  if (size == 0) return 0;
  return KvUtils_fread_bytesize(dst, size * count, s, err) / size;
}

int KvUtils_getc(KvUtils_ReadStream* s, KvError* err) {
  unsigned char c;
  // The byte is returned as 0..255 so that 0xFF cannot be taken for end of file.
  return KvUtils_fread_bytesize(&c, 1, s, err) == 1 ? c : -1;
}

int KvUtils_FillBufferOfReadStream(KvUtils_ReadStream* s, KvError* err) {
  if (s->eof || s->error) return -1;
  ssize_t r = Refill(s, err);
  // Three outcomes: bytes were read (their count), the buffer had no room (0), or end of file or
  // an error was met (-1).
  return r > 0 ? static_cast<int>(r) : (r == 0 && !s->eof ? 0 : -1);
}

int KvUtils_UngetReadbuffer(KvUtils_ReadStream* s, KvError* err) {
  off_t unread = static_cast<off_t>(s->end - s->start);
  if (unread <= 0) {
    EmptyBuffer(s);
    return 0;
  }
  off_t r;
  do {
    // The descriptor stands behind everything buffered. If 16384 bytes were read and 100 handed
    // out, it moves back by 16284, to offset 100 of a file read from its beginning.
    r = lseek(s->fds[0], -unread, SEEK_CUR);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    // A pipe cannot move back: keep the bytes so that nothing is lost, and say so.
    KvError_SetFromErrno(KvErrorGroup_Seek, errno, nullptr, nullptr, s->fds[0], err);
    return -1;
  }
  EmptyBuffer(s);
  return 0;
}

int64_t KvUtils_fseek(KvUtils_ReadStream* s, int64_t offset, int whence, KvError* err) {
  off_t r;
  do {
    // SEEK_CUR counts from the descriptor's position, not from the next unread byte: with 16384
    // bytes read and 100 handed out, an offset of 0 lands at 16384. KvUtils_UngetReadbuffer
    // beforehand makes the two agree.
    r = lseek(s->fds[0], static_cast<off_t>(offset), whence);
  } while (r < 0 && errno == EINTR);
  if (r < 0) KvError_SetFromErrno(KvErrorGroup_Seek, errno, nullptr, nullptr, s->fds[0], err);
  EmptyBuffer(s);
  return static_cast<int64_t>(r);
}

int KvUtils_ReadStreamHasEOF(const KvUtils_ReadStream* s) { return s->eof ? 1 : 0; }
int KvUtils_ReadStreamHasError(const KvUtils_ReadStream* s) { return s->error ? 1 : 0; }
int KvUtils_GetFiledescriptorOfReadStream(const KvUtils_ReadStream* s) { return s->fds[0]; }

void KvUtils_CloseReadStream(KvUtils_ReadStream* s, KvError* err) {
  if (!s) return;
  if (s->fds[0] >= 0) KvUtils_CloseReadFile(s->fds[0], err);
  free(s);
}

KvUtils_WriteStream* KvUtils_OpenWriteStream(const char* filename, int exclusive, int extraFlags,
                                             KvError* err) {
  // Allocated before the file is opened, so that running out of memory neither creates nor
  // truncates a file.
  KvUtils_Stream* s = NewStream(err);
  if (!s) return nullptr;
  int fd = OpenForStream(filename, exclusive, extraFlags, err);
  if (fd < 0) {
    free(s);
    return nullptr;
  }
  s->fds[0] = fd;
  s->fd_count = 1;
  return s;
}

// Without slots a flush succeeds and drops the bytes. Bytes are not tied to slots until they are
// written, so a slot added later also gets what is still buffered.
KvUtils_WriteStream* KvUtils_OpenWriteStreamWithoutFDs(KvError* err) { return NewStream(err); }

KvUtils_WriteStream* KvUtils_OpenWriteStreamOnFileDescriptor(int fd, KvError* err) {
  KvUtils_Stream* s = NewStream(err);
  if (!s) return nullptr;
  s->fds[0] = fd;
  s->fd_count = 1;
  return s;
}

int KvUtils_AddFileToWriteStream(KvUtils_WriteStream* s, const char* filename, int exclusive,
                                 int extraFlags, KvError* err) {
  if (!s || s->fd_count >= KVUTILS_STREAM_MAX_FDS) return -1;
  int fd = OpenForStream(filename, exclusive, extraFlags, err);
  if (fd < 0) return -1;
  s->fds[s->fd_count] = fd;
  return s->fd_count++;
}

int KvUtils_AddFileDescriptorToWriteStream(KvUtils_WriteStream* s, int fd) {
  if (s->fd_count >= KVUTILS_STREAM_MAX_FDS) return -1;
  s->fds[s->fd_count] = fd;
  return s->fd_count++;
}

// A descriptor replaced here is not closed and stays the caller's to close. With one slot in use,
// setting slot 3 puts -1 into slots 1 and 2 and raises fd_count to 4.
void KvUtils_SetFiledescriptorOfWriteStream(KvUtils_WriteStream* s, int slot, int fd) {
  if (slot < 0 || slot >= KVUTILS_STREAM_MAX_FDS) return;
  if (slot < s->fd_count) {
    s->fds[slot] = fd;
    return;
  }
  for (int i = s->fd_count; i < slot; ++i) s->fds[i] = -1;
  s->fds[slot] = fd;
  s->fd_count = slot + 1;
}

int KvUtils_GetFiledescriptorOfWriteStream(const KvUtils_WriteStream* s, int slot) {
  if (slot < 0 || slot >= s->fd_count) return -1;
  return s->fds[slot];
}

int KvUtils_GetWriteStreamErrno(const KvUtils_WriteStream* s) {
  return s && s->error ? s->write_errno : 0;
}

// Bytes already buffered go the new way too, so flush first if they must still take the old one.
// The slot need not be in use yet.
void KvUtils_SetWriteStreamSink(KvUtils_WriteStream* s, int slot, KvUtils_StreamSink sink,
                                void* data) {
  if (slot < 0 || slot >= KVUTILS_STREAM_MAX_FDS) return;
  s->sinks[slot] = sink;
  s->sink_data[slot] = sink ? data : nullptr;
}

// The array is the stream's own: it must not be freed, shows later changes, and ends with the
// stream.
const int32_t* KvUtils_GetFiledescriptorsOfWriteStream(const KvUtils_WriteStream* s, int* count) {
  if (count) *count = s->fd_count;
  return s->fds;
}

char* KvUtils_GetOpenedFilenameOfWriteStream(const KvUtils_WriteStream* s, int slot, KvError* err) {
  int fd = KvUtils_GetFiledescriptorOfWriteStream(s, slot);
  if (fd < 0) return nullptr;
  return KvUtils_GetOpenedFilenameOfWriteFile(fd, err);
}

int KvUtils_WriteStreamHasError(const KvUtils_WriteStream* s) { return s->error ? 1 : 0; }

size_t KvUtils_fwrite(const void* src, size_t size, size_t count, KvUtils_WriteStream* s, KvError* err) {
  if (size == 0) return 0;
  return Append(s, src, size * count, err) / size;
}

int KvUtils_fputs(const char* text, KvUtils_WriteStream* s, KvError* err) {
  size_t n = strlen(text);
  return Append(s, text, n, err) == n ? 0 : -1;
}

int KvUtils_putc(int c, KvUtils_WriteStream* s, KvError* err) {
  unsigned char byte = static_cast<unsigned char>(c);
  return Append(s, &byte, 1, err) == 1 ? byte : -1;
}

int KvUtils_fprintf(KvUtils_WriteStream* s, KvError* err, const char* format, ...) {
  char* text = static_cast<char*>(Kvmem_alloc(kFprintfFirstTry, err));
  if (!text) return -1;
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, kFprintfFirstTry, format, args);
  va_end(args);
  if (n < 0) {
    free(text);
    return -1;
  }
  // vsnprintf returns the length without the terminating zero: 1023 characters fit the first
  // buffer, 1024 do not. Text of 1500 characters is formatted again into 1501 bytes, with the
  // arguments started afresh because the first pass used them up.
  if (static_cast<size_t>(n) >= kFprintfFirstTry) {
    free(text);
    text = static_cast<char*>(Kvmem_alloc(static_cast<size_t>(n) + 1, err));
    if (!text) return -1;
    va_start(args, format);
    vsnprintf(text, static_cast<size_t>(n) + 1, format, args);
    va_end(args);
  }
  size_t done = Append(s, text, static_cast<size_t>(n), err);
  free(text);
  return static_cast<int>(done);
}

int KvUtils_vfprintf(KvUtils_WriteStream* s, KvError* err, const char* format, va_list args) {
  // Plain malloc leaves err untouched on failure; a note in the stream itself takes the place of
  // the text.
  char* text = static_cast<char*>(malloc(kVfprintfBuffer));
  if (!text) {
    static const char kNote[] = "\nKvUtils_vfprintf: Error when allocating the buffer\n";
    return static_cast<int>(Append(s, kNote, sizeof kNote - 1, err));
  }
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(text, kVfprintfBuffer, format, copy);
  va_end(copy);
  if (n < 0) n = 0;
  // Text of 300000 characters is cut to 262143, as the last byte of the buffer holds the
  // terminating zero.
  size_t len = static_cast<size_t>(n) < kVfprintfBuffer ? static_cast<size_t>(n) : kVfprintfBuffer - 1;
  size_t done = Append(s, text, len, err);
  free(text);
  return static_cast<int>(done);
}

int KvUtils_FlushWriteStream(KvUtils_WriteStream* s, KvError* err) { return FlushStream(s, err); }

// The flush must come before the descriptors are closed. The error flag goes with the stream, so a
// caller that needs to know whether all bytes went out flushes and asks before closing.
void KvUtils_CloseWriteStream(KvUtils_WriteStream* s, int flags, KvError* err) {
  if (!s) return;
  FlushStream(s, err);
  CloseDescriptors(s, flags, err);
  free(s);
}

void KvUtils_CloseWriteStream_WithoutFlush(KvUtils_WriteStream* s, int flags, KvError* err) {
  if (!s) return;
  CloseDescriptors(s, flags, err);
  free(s);
}

void KvUtils_CloseWriteStream_WithoutFlushAndFDClose(KvUtils_WriteStream* s, KvError* err) { free(s); }

// Ends when in reports end of file or an error. It neither flushes out nor closes either stream,
// so the last bytes may still be in out's buffer afterwards.
void KvUtils_CopyStream(KvUtils_ReadStream* in, KvUtils_WriteStream* out, KvError* err) {
  unsigned char* piece = static_cast<unsigned char*>(Kvmem_alloc(kCopyPiece, err));
  if (!piece) return;
  while (!in->eof && !in->error) {
    size_t n = KvUtils_fread_bytesize(piece, kCopyPiece, in, err);
    // Once out has failed, the rest of in is still read (and dropped) so that a
    // producer on the other end of a pipe is not left blocked.
    if (n > 0 && !out->error) Append(out, piece, n, err);
  }
  free(piece);
}

}  // extern "C"
