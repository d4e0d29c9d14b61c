// Framed non-blocking pipes.
//
// Writer: words go into a ring that grows and never drops bytes; TryFlush writes what
// the pipe takes. A write to a pipe without reader must not kill the process, so
// SIGPIPE is blocked around each write and a SIGPIPE that the write raised is taken
// back before the mask is restored.
//
// Reader: TryGetFrame drains the descriptor, unescapes words into the frame being
// assembled and queues complete frames. Reads of a frame never go past its end, and a
// string's 64-bit length from the peer is checked against what the frame still holds.
#include "base/KSNonBlockingPipe.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "base/KSLog.h"
#include "base/KvFile.h"
#include "base/KvSyscall.h"

namespace {

// Typed objects rather than the header's macros, because Store copies from an address.
const uint32_t kEscape = KSNonBlockingPipe_EscapeWord;
const uint32_t kFrameEnd = KSNonBlockingPipe_FrameEndWord;
const size_t kInitialRing = 1024;

// Null until the first pipe is made; both log macros test for null before they write.
KSLogSection gLog = nullptr;

// NewPipe calls this every time, so when no section comes back gLog stays null and the next new
// pipe asks again.
void EnsureLog() {
  if (!gLog) {
    KvError e = nullptr;
    gLog = KSLogSect("KSNonBlockingPipe", &e);
    KvError_Release(&e);
  }
}

#define PIPE_LOG(...) KSLOG_ENTRY(gLog, "KSNonBlockingPipe", __VA_ARGS__)

// The data, size and format arguments are evaluated only when the entry starts, so they must have
// no side effects. The dump gets one tab and decimal offsets (mode 2).
#define PIPE_LOG_HEX(data, size, ...)                                                      \
  do {                                                                                     \
    if (gLog) {                                                                            \
      KvError logErr_ = nullptr;                                                           \
      if (KSLogEntry_Start(gLog, __func__, "KSNonBlockingPipe", __LINE__, &logErr_)) {     \
        KSLog(gLog, &logErr_, __VA_ARGS__);                                                \
        KSLogHexData(gLog, &logErr_, data, size, 1, 2);                                    \
        KSLogEntry_End(gLog, &logErr_);                                                    \
      }                                                                                    \
      KvError_Release(&logErr_);                                                           \
    }                                                                                      \
  } while (0)

// Zeroing gives a null ring, empty queues and no partial word. The descriptors need -1 explicitly,
// since 0 is a valid descriptor.
KSNonBlockingPipe NewPipe(KvError* err) {
  EnsureLog();
  auto p = static_cast<KSNonBlockingPipe>(Kvmem_alloc(sizeof(KSNonBlockingPipe_Rec), err));
  if (!p) return nullptr;
  memset(p, 0, sizeof *p);
  p->read_fd = -1;
  p->write_fd = -1;
  return p;
}

// ---- writer side ---------------------------------------------------------------------

size_t RingSize(KSNonBlockingPipe p) { return size_t(p->ring_end - p->ring_start); }

// When write_pos lies below send_pos the queued bytes wrap. With a 1024-byte ring, send_pos at
// offset 1000 and write_pos at 20, the result is 1024 - 980 = 44: 24 bytes up to the end and 20
// from the start.
size_t Queued(KSNonBlockingPipe p) {
  if (!p->ring_start) return 0;
  if (p->write_pos >= p->send_pos) return size_t(p->write_pos - p->send_pos);
  return RingSize(p) - size_t(p->send_pos - p->write_pos);
}

// Overwrites the ring pointers without freeing anything, so it may be called only while the pipe
// has no ring. On failure the pipe is unchanged.
bool AllocRing(KSNonBlockingPipe p, size_t size, KvError* err) {
  auto* ring = static_cast<uint8_t*>(Kvmem_alloc(size, err));
  if (!ring) return false;
  p->ring_start = p->write_pos = p->send_pos = ring;
  p->ring_end = ring + size;
  return true;
}

// Makes room for `need` more bytes (one byte always stays free). Queued bytes keep
// their order; the new ring holds them from its start.
bool Reserve(KSNonBlockingPipe p, size_t need, KvError* err) {
  if (!p->ring_start) {
    size_t size = kInitialRing;
    while (size < need + 1) size = 2 * size + 8;
    return AllocRing(p, size, err);
  }
  // At least one byte is free, so size - queued - 1 cannot wrap below zero. With 1020 bytes queued
  // in a ring of 1024 it gives 3, too few for a word, and the ring grows to 2056.
  size_t queued = Queued(p);
  size_t size = RingSize(p);
  if (size - queued - 1 >= need) return true;
  size_t newSize = 2 * size + 8;
  while (newSize - queued - 1 < need) newSize = 2 * newSize + 8;
  // The old ring is not touched until the new one exists, so a failed allocation leaves the queued
  // bytes and their order intact.
  auto* ring = static_cast<uint8_t*>(Kvmem_alloc(newSize, err));
  if (!ring) return false;
  if (p->write_pos >= p->send_pos) {
    memcpy(ring, p->send_pos, queued);
  } else {
    // The bytes from send_pos to the end of the old ring were queued first, so they are copied
    // ahead of those at its start.
    size_t older = size_t(p->ring_end - p->send_pos);
    memcpy(ring, p->send_pos, older);
    memcpy(ring + older, p->ring_start, size_t(p->write_pos - p->ring_start));
  }
  free(p->ring_start);
  p->ring_start = p->send_pos = ring;
  p->write_pos = ring + queued;
  p->ring_end = ring + newSize;
  return true;
}

// Requires that Reserve has granted n bytes; there is no check here, and without the room
// write_pos would run over unsent data. Bytes that do not fit before ring_end continue at
// ring_start: with 2 bytes left, a 4-byte word is split 2 and 2.
void Store(KSNonBlockingPipe p, const void* bytes, size_t n) {
  const auto* src = static_cast<const uint8_t*>(bytes);
  size_t first = size_t(p->ring_end - p->write_pos);
  if (first > n) first = n;
  memcpy(p->write_pos, src, first);
  p->write_pos += first;
  // Also taken when the data ends exactly at ring_end, so write_pos never rests there and Queued
  // can compare the two positions directly.
  if (p->write_pos == p->ring_end) p->write_pos = p->ring_start;
  if (n > first) {
    memcpy(p->write_pos, src + first, n - first);
    p->write_pos += n - first;
  }
}

// Appends one data word, escaped when it equals a special word. False when memory ran out.
bool AppendDataWord(KSNonBlockingPipe p, uint32_t word, KvError* err) {
  bool special = word == kEscape || word == kFrameEnd;
  // Room for the escape and its word is reserved in one step. A failure between the two would
  // leave a lone escape in the ring, and the reader would take whatever word came next as data.
  if (!Reserve(p, special ? 8 : 4, err)) return false;
  if (special) Store(p, &kEscape, 4);
  Store(p, &word, 4);
  return true;
}

// One write() with SIGPIPE held back; -1 with errno on failure.
ssize_t WriteNoSigpipe(int fd, const void* data, size_t size) {
  sigset_t pipeSet, oldSet, pending;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
  sigemptyset(&pending);
  // Looked at before the write, so that a SIGPIPE already pending from elsewhere is told apart
  // from one this write raises and is left for its owner.
  sigpending(&pending);
  bool alreadyPending = sigismember(&pending, SIGPIPE);
  KvError e = nullptr;
  ssize_t n = KvUtils_write(fd, data, size, &e);
  // SendPiece decides by errno, so the value is kept across the release and the signal calls,
  // which may change it.
  int savedErrno = errno;
  KvError_Release(&e);
  if (n < 0 && savedErrno == EPIPE && !alreadyPending) {
    // A zero timeout makes sigtimedwait poll: it takes the pending SIGPIPE without waiting. Were
    // the signal left pending, restoring the mask would deliver it.
    struct timespec zero = {0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
  errno = savedErrno;
  return n;
}

// Writes one contiguous piece; false when the flush has to stop.
bool SendPiece(KSNonBlockingPipe p, size_t n) {
  ssize_t w = WriteNoSigpipe(p->write_fd, p->send_pos, n);
  if (w < 0) {
    // A full pipe is not an error: the bytes stay queued for the next flush. Every other errno
    // sets has_error, after which TryFlush refuses to write.
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      p->has_error = 1;
      PIPE_LOG("TryFlush:  p=%p: write failed, errno=%d\n", (void*)p, errno);
    }
    return false;
  }
  // Logged before send_pos moves, because the dump reads the sent bytes from there.
  PIPE_LOG_HEX(p->send_pos, size_t(w), "TryFlush:  p=%p: wrote %zd of %zu bytes\n", (void*)p, w, n);
  p->send_pos += w;
  if (p->send_pos == p->ring_end) p->send_pos = p->ring_start;
  // After a short write send_pos has advanced by what was taken, and false stops the flush. If 400
  // of 1000 bytes went out, the next flush starts at the 401st.
  return size_t(w) == n;
}

// ---- reader side ---------------------------------------------------------------------

void FreeFrame(KSNonBlockingPipe_Frame* f) {
  // Frees one frame only and does not follow next; ResetReader walks the queue itself.
  if (!f) return;
  free(f->words);
  free(f);
}

// The frame is created by its first word, so an assembling frame is never empty and EndOfFrame can
// treat null as an empty frame.
bool AppendToAssembly(KSNonBlockingPipe p, uint32_t word, KvError* err) {
  KSNonBlockingPipe_Frame* f = p->assembling;
  if (!f) {
    f = static_cast<KSNonBlockingPipe_Frame*>(Kvmem_alloc(sizeof(KSNonBlockingPipe_Frame), err));
    if (!f) return false;
    f->words = static_cast<uint32_t*>(Kvmem_alloc(4 * sizeof(uint32_t), err));
    if (!f->words) {
      free(f);
      return false;
    }
    f->fill = f->words;
    f->end = f->words + 4;
    f->next = nullptr;
    p->assembling = f;
  }
  // Doubles the array, 4 to 8 to 16 words. fill and end point into the array and have to be
  // rebuilt along with words.
  if (f->fill == f->end) {
    size_t count = size_t(f->end - f->words);
    auto* words = static_cast<uint32_t*>(Kvmem_alloc(2 * count * sizeof(uint32_t), err));
    if (!words) return false;
    memcpy(words, f->words, count * sizeof(uint32_t));
    free(f->words);
    f->words = words;
    f->fill = words + count;
    f->end = words + 2 * count;
  }
  *f->fill++ = word;
  return true;
}

void EndOfFrame(KSNonBlockingPipe p) {
  // A frame-end right after a frame-end is an empty frame; no sender makes one, and a
  // message without its type word could not be read, so it is dropped.
  KSNonBlockingPipe_Frame* f = p->assembling;
  if (!f) return;
  p->assembling = nullptr;
  // Ownership passes from assembling to the end of the queue. A null tail means an empty queue,
  // which PopQueueIntoCurrent maintains.
  if (p->queue_tail) {
    p->queue_tail->next = f;
  } else {
    p->queue_head = f;
  }
  p->queue_tail = f;
}

bool TakeWord(KSNonBlockingPipe p, uint32_t word, KvError* err) {
  // Must be tested before the special words: after an escape any word is plain data. A data word
  // 0x38299838 arrives as 0x98732987, 0x38299838; the first sets the flag and the second is
  // appended instead of ending the frame.
  if (p->escape_pending) {
    p->escape_pending = 0;
    return AppendToAssembly(p, word, err);
  }
  if (word == kEscape) {
    p->escape_pending = 1;
    return true;
  }
  if (word == kFrameEnd) {
    EndOfFrame(p);
    return true;
  }
  return AppendToAssembly(p, word, err);
}

// A read may end in the middle of a word, so up to 3 bytes are carried in partial_word. A chunk of
// 6 bytes gives one word and keeps 2 bytes; the first 2 bytes of the next chunk complete the
// second word.
bool TakeBytes(KSNonBlockingPipe p, const uint8_t* data, size_t n, KvError* err) {
  size_t i = 0;
  if (p->partial_count > 0) {
    while (p->partial_count < 4 && i < n) p->partial_word[p->partial_count++] = data[i++];
    if (p->partial_count < 4) return true;
    uint32_t w;
    memcpy(&w, p->partial_word, 4);
    p->partial_count = 0;
    if (!TakeWord(p, w, err)) return false;
  }
  for (; i + 4 <= n; i += 4) {
    uint32_t w;
    // After a carried-over part data + i need not be aligned for a uint32_t, hence the copy.
    memcpy(&w, data + i, 4);
    if (!TakeWord(p, w, err)) return false;
  }
  while (i < n) p->partial_word[p->partial_count++] = data[i++];
  return true;
}

// Replaces current without freeing it, so callers must have none: TryGetFrame tests for that and
// FinishFrame frees it first. With an empty queue both current and read_pos become null.
void PopQueueIntoCurrent(KSNonBlockingPipe p) {
  KSNonBlockingPipe_Frame* f = p->queue_head;
  p->current = f;
  p->read_pos = f ? f->words : nullptr;
  if (f) {
    p->queue_head = f->next;
    if (!p->queue_head) p->queue_tail = nullptr;
    f->next = nullptr;
  }
}

// Drops received data in every stage, including a half-received word and a pending escape, so the
// next byte read counts as the start of a new word.
void ResetReader(KSNonBlockingPipe p) {
  FreeFrame(p->assembling);
  FreeFrame(p->current);
  for (KSNonBlockingPipe_Frame* f = p->queue_head; f;) {
    KSNonBlockingPipe_Frame* next = f->next;
    FreeFrame(f);
    f = next;
  }
  p->assembling = p->current = p->queue_head = p->queue_tail = nullptr;
  p->read_pos = nullptr;
  p->partial_count = 0;
  p->escape_pending = 0;
}

// Counts whole words, padding included: an unread 5-byte string counts as 8.
size_t BytesLeftInFrame(KSNonBlockingPipe p) {
  if (!p->current) return 0;
  return size_t(p->current->fill - p->read_pos) * 4;
}

int OpenNamed(const char* path, int flags) {
  int fd;
  while ((fd = open(path, flags)) < 0 && errno == EINTR) {
  }
  return fd;
}

}  // namespace

extern "C" {

KSNonBlockingPipe KSNonBlockingPipe_OpenPipe(KvError* err) {
  KSNonBlockingPipe p = NewPipe(err);
  if (!p) return nullptr;
  int fds[2] = {-1, -1};
  if (KvUtils_Pipe(fds, O_CLOEXEC, err) != 0) {
    fds[0] = fds[1] = -1;
  }
  // An end that cannot be made non-blocking is closed and becomes -1, since it could stall calls
  // that must not block. The pipe is returned even when both ends are -1.
  for (int& fd : fds) {
    if (fd < 0) continue;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
      close(fd);
      fd = -1;
    }
  }
  p->read_fd = fds[0];
  p->write_fd = fds[1];
  PIPE_LOG("OpenPipe:  p=%p: read=%d, write=%d\n", (void*)p, p->read_fd, p->write_fd);
  return p;
}

void KSNonBlockingPipe_IAmTheReader(KSNonBlockingPipe p, KvError* err) {
  // End of file comes only when every write end is closed, so a reader that kept its own would
  // never see it.
  if (p->write_fd >= 0) KvUtils_CloseWriteFile(p->write_fd, KVUTILS_EXACT_NAME, err);
  p->write_fd = -1;
  ResetReader(p);
  PIPE_LOG("IAmTheReader:  p=%p\n", (void*)p);
}

void KSNonBlockingPipe_IAmTheWriter(KSNonBlockingPipe p, KvError* err) {
  // While this process held a read end, its writes would not fail with EPIPE after the real reader
  // had gone.
  if (p->read_fd >= 0) KvUtils_CloseReadFile(p->read_fd, err);
  p->read_fd = -1;
  if (!p->ring_start) AllocRing(p, kInitialRing, err);
  PIPE_LOG("IAmTheWriter:  p=%p\n", (void*)p);
}

KSNonBlockingPipe KSNonBlockingPipe_OpenReadingPartOfFDPipe(int fd, KvError* err) {
  KSNonBlockingPipe p = NewPipe(err);
  // The pipe takes over the descriptor, and KSNonBlockingPipe_Close will close it.
  if (p) p->read_fd = fd;
  return p;
}

KSNonBlockingPipe KSNonBlockingPipe_OpenWritingPartOfFDPipe(int fd, KvError* err) {
  KSNonBlockingPipe p = NewPipe(err);
  if (!p) return nullptr;
  p->write_fd = fd;
  if (!AllocRing(p, kInitialRing, err)) {
    // The descriptor is left open here, as it came from the caller; the named-pipe variant closes
    // the one it opened itself.
    free(p);
    return nullptr;
  }
  return p;
}

KSNonBlockingPipe KSNonBlockingPipe_OpenReadingPartOfNamedPipe(const char* path, KvError* err) {
  KSNonBlockingPipe p = NewPipe(err);
  // With O_NONBLOCK this open does not wait for a writer.
  if (p) p->read_fd = OpenNamed(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  return p;
}

KSNonBlockingPipe KSNonBlockingPipe_OpenWritingPartOfNamedPipe(const char* path, KvError* err) {
  KSNonBlockingPipe p = NewPipe(err);
  if (!p) return nullptr;
  p->write_fd = OpenNamed(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (!AllocRing(p, kInitialRing, err)) {
    if (p->write_fd >= 0) close(p->write_fd);
    free(p);
    return nullptr;
  }
  return p;
}

int KSNonBlockingPipe_GetReadFiledescriptor(KSNonBlockingPipe p) { return p->read_fd; }
int KSNonBlockingPipe_GetWriteFiledescriptor(KSNonBlockingPipe p) { return p->write_fd; }

void KSNonBlockingPipe_Close(KSNonBlockingPipe p, KvError* err) {
  if (!p) return;
  // Logged first, because Queued works on the ring pointers that are freed next.
  PIPE_LOG("Close:  p=%p: %zu bytes unsent\n", (void*)p, Queued(p));
  free(p->ring_start);
  ResetReader(p);
  if (p->read_fd >= 0) KvUtils_CloseReadFile(p->read_fd, err);
  if (p->write_fd >= 0) KvUtils_CloseWriteFile(p->write_fd, KVUTILS_EXACT_NAME, err);
  free(p);
}

int KSNonBlockingPipe_StartFrame(KSNonBlockingPipe p, KvError* err) {
  return KSNonBlockingPipe_TryFlush(p, err);
}

// Only queues; nothing is sent before a flush. The input need not be aligned. For 5 bytes it
// appends a word with bytes 0 to 3, then one with byte 4 and three zero bytes.
void KSNonBlockingPipe_Enqueue(KSNonBlockingPipe p, const void* data, size_t size, KvError* err) {
  PIPE_LOG_HEX(data, size, "Enqueue:  p=%p: %zu bytes\n", (void*)p, size);
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    uint32_t w;
    memcpy(&w, bytes + i, 4);
    if (!AppendDataWord(p, w, err)) return;
  }
  if (i < size) {
    uint32_t w = 0;
    memcpy(&w, bytes + i, size - i);
    AppendDataWord(p, w, err);
  }
}

void KSNonBlockingPipe_EnqueueString(KSNonBlockingPipe p, const void* data, uint64_t length,
                                     KvError* err) {
  KSNonBlockingPipe_Enqueue(p, &length, sizeof length, err);
  // With length 0 data is not touched and may be null; EnqueueNullTermString relies on this to
  // send a null string as an empty one.
  if (length) KSNonBlockingPipe_Enqueue(p, data, size_t(length), err);
}

void KSNonBlockingPipe_EnqueueNullTermString(KSNonBlockingPipe p, const char* string, KvError* err) {
  KSNonBlockingPipe_EnqueueString(p, string, string ? strlen(string) : 0, err);
}

int KSNonBlockingPipe_EndFrame(KSNonBlockingPipe p, KvError* err) {
  // Stored directly, because AppendDataWord would escape the word and the reader would take it as
  // data.
  if (Reserve(p, 4, err)) Store(p, &kFrameEnd, 4);
  return KSNonBlockingPipe_TryFlush(p, err);
}

int KSNonBlockingPipe_TryFlush(KSNonBlockingPipe p, KvError* err) {
  if (p->has_error) {
    PIPE_LOG("TryFlush:  p=%p: q->fHasError: return False\n", (void*)p);
    return 0;
  }
  // Tested before the descriptor, so a pipe with nothing queued counts as flushed even without a
  // write end.
  if (Queued(p) == 0) return 1;
  if (p->write_fd < 0) return 0;
  // A wrapped ring takes two writes, older part first. With send_pos at 1000 of 1024 and write_pos
  // at 20, it sends 24 bytes, send_pos wraps to the start, and the second piece sends 20.
  if (p->write_pos < p->send_pos) {
    if (!SendPiece(p, size_t(p->ring_end - p->send_pos))) return 0;
  }
  if (p->write_pos > p->send_pos) {
    if (!SendPiece(p, size_t(p->write_pos - p->send_pos))) return 0;
  }
  return Queued(p) == 0;
}

int KSNonBlockingPipe_FlushTimed(KSNonBlockingPipe p, struct timeval deadline, KvError* err) {
  for (;;) {
    // Checked before each try, so a deadline already past gives 0 without any write.
    if (KvTimeCompare(KvTimeNow(), deadline) > 0) return 0;
    if (KSNonBlockingPipe_TryFlush(p, err)) return 1;
    if (p->has_error) return 0;  // nothing will ever go out
    struct timespec ten = {0, 10 * 1000 * 1000};
    nanosleep(&ten, nullptr);
  }
}

int KSNonBlockingPipe_FlushTimedRel(KSNonBlockingPipe p, timediff timeout, KvError* err) {
  return KSNonBlockingPipe_FlushTimed(p, KvTimeAdd(KvTimeNow(), timeout), err);
}

int KSNonBlockingPipe_FlushAll(KSNonBlockingPipe p, KvError* err) {
  // Without a descriptor TryFlush neither sends nor sets has_error, so the loop below would never
  // end for queued bytes.
  if (p->write_fd < 0) return Queued(p) == 0 || p->has_error;
  int flags;
  while ((flags = fcntl(p->write_fd, F_GETFL)) < 0 && errno == EINTR) {
  }
  if (flags >= 0) {
    while (fcntl(p->write_fd, F_SETFL, flags & ~O_NONBLOCK) < 0 && errno == EINTR) {
    }
  }
  int result = 1;
  if (Queued(p) != 0 && !p->has_error) {
    // One TryFlush may stop after a short write, so it is repeated until the ring is empty or a
    // write fails.
    do {
      result = KSNonBlockingPipe_TryFlush(p, err);
    } while (Queued(p) != 0 && !p->has_error);
  }
  if (flags >= 0) {
    // Sets O_NONBLOCK whatever the state was on entry, so a descriptor that was blocking before is
    // non-blocking afterwards.
    while (fcntl(p->write_fd, F_SETFL, flags | O_NONBLOCK) < 0 && errno == EINTR) {
    }
  }
  return result;
}

size_t KSNonBlockingPipe_QueuedBytes(KSNonBlockingPipe p) { return Queued(p); }

int KSNonBlockingPipe_TryGetFrame(KSNonBlockingPipe p, KvError* err) {
  if (p->read_fd < 0) {
    PIPE_LOG("TryGetFrame:  p=%p: status = %d\n", (void*)p, 3);
    return KSNonBlockingPipe_NotReading;
  }
  int status = KSNonBlockingPipe_NoFrameYet;
  uint8_t buf[1024];
  // Reads until the descriptor has no more, so one call may queue several frames. 3000 waiting
  // bytes can come as 1024, 1024 and 952, and the read after them ends the loop.
  for (;;) {
    KvError e = nullptr;
    ssize_t n = KvUtils_read(p->read_fd, buf, sizeof buf, &e);
    int readErrno = errno;
    KvError_Release(&e);
    if (n > 0) {
      PIPE_LOG_HEX(buf, size_t(n), "TryGetFrame:  p=%p: read %zd bytes\n", (void*)p, n);
      if (!TakeBytes(p, buf, size_t(n), err)) {
        status = KSNonBlockingPipe_ReadError;
        break;
      }
      continue;
    }
    if (n == 0) {
      status = KSNonBlockingPipe_EndOfFile;
    } else if (readErrno != EAGAIN && readErrno != EWOULDBLOCK) {
      status = KSNonBlockingPipe_ReadError;
    }
    break;
  }
  // A frame still being read keeps its place, so calling again before FinishFrame does not skip or
  // restart it.
  if (!p->current && p->queue_head) PopQueueIntoCurrent(p);
  // A complete frame outranks end of file or an error met in the same call; a later call reads
  // again and meets that condition anew.
  if (p->current) status = KSNonBlockingPipe_HaveFrame;
  if (status != KSNonBlockingPipe_NoFrameYet) {
    PIPE_LOG("TryGetFrame:  p=%p: status = %d\n", (void*)p, status);
  }
  return status;
}

int KSNonBlockingPipe_Read(KSNonBlockingPipe p, void* buffer, size_t n, KvError* err) {
  KSNonBlockingPipe_Frame* f = p->current;
  if (!f) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int copied = 0;
  while (n >= 4 && p->read_pos < f->fill) {
    memcpy(out, p->read_pos++, 4);
    out += 4;
    n -= 4;
    copied = 1;
  }
  // The tail takes n bytes but moves read_pos by a whole word, which skips the padding: reading 6
  // bytes copies 4 and 2 and consumes two words.
  if (n > 0 && n < 4 && p->read_pos < f->fill) {
    memcpy(out, p->read_pos++, n);
    copied = 1;
  }
  return copied;
}

int KSNonBlockingPipe_ReadString(KSNonBlockingPipe p, char** string, uint64_t* length, KvError* err) {
  *string = nullptr;
  uint64_t len = 0;
  // The size is checked first because Read returns 1 even if only one of the two length words was
  // there, which would leave len half filled.
  if (BytesLeftInFrame(p) < sizeof len || !KSNonBlockingPipe_Read(p, &len, sizeof len, err)) return 0;
  // The length comes from the peer: more than the frame still holds is a broken
  // message, and len + 1 must not wrap to a tiny allocation.
  if (len > BytesLeftInFrame(p)) {
    PIPE_LOG("ReadString:  p=%p: length %llu exceeds the frame\n", (void*)p, (unsigned long long)len);
    return 0;
  }
  auto* s = static_cast<char*>(Kvmem_alloc(size_t(len) + 1, err));
  if (!s) return 0;
  // Gives 0 for an empty string although *string is set, so a caller tells that case from a
  // failure by *string being non-null.
  int result = KSNonBlockingPipe_Read(p, s, size_t(len), err);
  s[len] = '\0';
  *string = s;
  if (length) *length = len;
  return result;
}

int KSNonBlockingPipe_ReadNullTermString(KSNonBlockingPipe p, char** string, KvError* err) {
  return KSNonBlockingPipe_ReadString(p, string, nullptr, err);
}

void KSNonBlockingPipe_FinishFrame(KSNonBlockingPipe p, KvError* err) {
  FreeFrame(p->current);
  // Cleared before the pop so no freed frame stays reachable. Frames already queued can thus be
  // read one after another without calling TryGetFrame between them.
  p->current = nullptr;
  PopQueueIntoCurrent(p);
}

}  // extern "C"
