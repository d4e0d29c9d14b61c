// Layer 1: the writing process's ends of the pipes of its compressed files (pipe A to
// the compressor, commit pipe P to the file writer; see KvL1Compress.cpp), and the queue
// of a pipe to a compressor that must never hold up its writer.
//
// A queued pipe is non-blocking. The stream hands the slot's bytes to QueueSink, which
// writes what the pipe takes and queues the rest behind whatever waits already, so that
// the compressor sees the bytes in order. The writer's event loop writes the queue out
// when the pipe is writable. The file writer may give the file its final name only once
// every byte went through the compressor, so a file closed while bytes wait keeps its
// pipe, and its commit waits with it.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "base/KvStream.h"
#include "recfile/KvL1.h"
#include "recfile/KvL1Internal.h"

namespace {

// A drained queue keeps its buffer up to this size for the next burst.
constexpr size_t kKeptQueueRoom = 1 << 20;

struct Queue {
  uint64_t limit;  // 0: the pipe blocks, nothing is queued
  int64_t patienceUsecs;
  KvL1_CompressorQueueHooks hooks;
  unsigned char* bytes;  // bytes[start, end) wait, oldest first
  size_t start, end, room;
  int64_t lastTakenUsecs;  // when the pipe last took bytes, or when bytes began to wait
  bool watched;            // WatchPipe(fd, 1) was told
  bool lost;               // stalled or failed: nothing more goes to the pipe
};

// One compressed file of this process.
struct CompressedFileNode {
  KvL1OutFile_struct* file;  // null once the file closed while bytes still waited
  int pipeToCompressor;      // A's write end (also in the stream's slot while open)
  int commitPipe;            // P's write end, -1 once committed
  bool closing;              // the file is closed; the pipe closes once the queue is out
  bool goodAtClose;          // what the commit says then
  int compressorPid, fileWriterPid;
  char* name;                // the file's in-progress name, for the hooks
  Queue q;
  CompressedFileNode* next;
};
CompressedFileNode* gCompressed = nullptr;

// Once: Linux releases the descriptor even when close reports EINTR.
void CloseQuietly(int fd) {
  if (fd >= 0) close(fd);
}

int64_t MonotonicUsecs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

size_t Waiting(const Queue& q) { return q.end - q.start; }

void Commit(CompressedFileNode* n, bool good) {
  if (n->commitPipe < 0) return;
  if (good) {
    ssize_t w;
    do {
      w = write(n->commitPipe, &KvL1_CommitByte, 1);
    } while (w < 0 && errno == EINTR);
  }
  CloseQuietly(n->commitPipe);
  n->commitPipe = -1;
}

void Watch(CompressedFileNode* n, bool on) {
  if (n->q.watched == on || !n->q.hooks.WatchPipe) return;
  n->q.watched = on;
  n->q.hooks.WatchPipe(n->pipeToCompressor, on ? 1 : 0, n->q.hooks.data);
}

void DropQueue(Queue& q) {
  free(q.bytes);
  q.bytes = nullptr;
  q.start = q.end = q.room = 0;
}

void Unlink(CompressedFileNode* node) {
  for (CompressedFileNode** link = &gCompressed; *link; link = &(*link)->next)
    if (*link == node) {
      *link = node->next;
      return;
    }
}

void FreeNode(CompressedFileNode* n) {
  Unlink(n);
  DropQueue(n->q);
  free(n->name);
  free(n);
}

CompressedFileNode* FindByFd(int fd) {
  for (CompressedFileNode* n = gCompressed; n; n = n->next)
    if (fd >= 0 && n->pipeToCompressor == fd && n->q.limit > 0) return n;
  return nullptr;
}

// The file's data will not reach the compressor. The open file's pipe stays in its
// stream slot (the file's close closes it); a closed file's pipe goes now, uncommitted,
// so that the file writer keeps the in-progress name. Frees a closed file's node.
void Lose(CompressedFileNode* n, bool stalled) {
  if (n->q.lost) return;
  n->q.lost = true;
  DropQueue(n->q);
  Watch(n, false);
  KvL1_Log("File \"%s\": %s; %s.\n", n->name ? n->name : "<NULL-filename>",
           stalled ? "the compressor took no data for too long" : "the pipe to the compressor failed",
           n->closing ? "the file stays incomplete" : "the file fails");
  KvL1_CompressorQueueHooks hooks = n->q.hooks;
  int fd = n->pipeToCompressor, compressor = n->compressorPid, writer = n->fileWriterPid;
  bool closed = n->closing;
  char* name = n->name;
  n->name = nullptr;
  if (closed) {
    CloseQuietly(n->pipeToCompressor);
    Commit(n, false);
    FreeNode(n);
  }
  // While the file is open its write-error callbacks tell of a failed pipe.
  if (hooks.Lost && (stalled || closed))
    hooks.Lost(fd, compressor, writer, stalled ? 1 : 0, name, hooks.data);
  free(name);
}

// Writes what the pipe takes without blocking: 1 while the pipe is fine (the queue may
// still hold bytes), 0 when it failed.
bool WriteOut(CompressedFileNode* n) {
  Queue& q = n->q;
  while (Waiting(q) > 0) {
    ssize_t w = write(n->pipeToCompressor, q.bytes + q.start, Waiting(q));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (w <= 0) return false;
    q.start += static_cast<size_t>(w);
    q.lastTakenUsecs = MonotonicUsecs();
  }
  q.start = q.end = 0;
  if (q.room > kKeptQueueRoom) DropQueue(q);
  return true;
}

bool Append(Queue& q, const unsigned char* bytes, size_t n) {
  if (q.end + n > q.room && q.start > 0) {
    memmove(q.bytes, q.bytes + q.start, Waiting(q));
    q.end -= q.start;
    q.start = 0;
  }
  if (q.end + n > q.room) {
    size_t room = q.room ? q.room : 65536;
    while (room < q.end + n) room *= 2;
    auto* grown = static_cast<unsigned char*>(realloc(q.bytes, room));
    if (!grown) return false;
    q.bytes = grown;
    q.room = room;
  }
  memcpy(q.bytes + q.end, bytes, n);
  q.end += n;
  return true;
}

enum class Room { Made, Stalled, Failed };

// Past the limit the writer waits for the pipe, but only while the compressor goes on
// taking bytes: Made once `needed` more bytes fit under the limit.
Room WaitForRoom(CompressedFileNode* n, size_t needed) {
  Queue& q = n->q;
  while (Waiting(q) + needed > q.limit) {
    int64_t left = q.lastTakenUsecs + q.patienceUsecs - MonotonicUsecs();
    if (left <= 0) return Room::Stalled;
    struct pollfd p = {n->pipeToCompressor, POLLOUT, 0};
    if (poll(&p, 1, static_cast<int>((left + 999) / 1000)) < 0 && errno != EINTR)
      return Room::Failed;
    if (!WriteOut(n)) return Room::Failed;
  }
  return Room::Made;
}

// The stream slot's bytes for a queued pipe: all of them are taken (written or
// queued) unless the pipe failed or the compressor stalled.
ssize_t QueueSink(void* data, int fd, const void* bytes, size_t size, KvError* err) {
  (void)fd, (void)err;
  auto* n = static_cast<CompressedFileNode*>(data);
  Queue& q = n->q;
  const auto* p = static_cast<const unsigned char*>(bytes);
  if (q.lost) return -1;
  if (!WriteOut(n)) {
    Lose(n, false);
    return -1;
  }
  size_t done = 0;
  while (Waiting(q) == 0 && done < size) {
    ssize_t w = write(n->pipeToCompressor, p + done, size - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (w <= 0) {
      Lose(n, false);
      return -1;
    }
    done += static_cast<size_t>(w);
  }
  if (done == size) return static_cast<ssize_t>(size);
  if (Waiting(q) == 0) q.lastTakenUsecs = MonotonicUsecs();
  size_t rest = size - done;
  Room room = Waiting(q) + rest > q.limit ? WaitForRoom(n, rest) : Room::Made;
  if (room != Room::Made) {
    Lose(n, room == Room::Stalled);
    return -1;
  }
  if (!Append(q, p + done, rest)) {
    KvL1_Log("File \"%s\": no memory for the compressor's queue.\n",
             n->name ? n->name : "<NULL-filename>");
    Lose(n, false);
    return -1;
  }
  Watch(n, true);
  return static_cast<ssize_t>(size);
}

CompressedFileNode* FindByFile(const KvL1OutFile_struct* file) {
  for (CompressedFileNode* n = gCompressed; n; n = n->next)
    if (n->file == file) return n;
  return nullptr;
}

}  // namespace

bool KvL1_AdoptCompressorPipes(KvL1OutFile_struct* file, int slot, int pipeToCompressor,
                               int commitPipe, KvError* err) {
  auto* node = static_cast<CompressedFileNode*>(Kvmem_alloc(sizeof(CompressedFileNode), err));
  if (!node) return false;
  memset(node, 0, sizeof *node);
  node->file = file;
  node->pipeToCompressor = pipeToCompressor;
  node->commitPipe = commitPipe;
  node->compressorPid = file->compressorPid;
  node->fileWriterPid = file->fileWriterPid;
  node->name = file->openedName ? strdup(file->openedName) : nullptr;
  node->q.limit = file->queueLimit;
  node->q.patienceUsecs = file->queuePatienceUsecs;
  node->q.hooks = file->queueHooks;
  node->next = gCompressed;
  gCompressed = node;
  KvUtils_SetFiledescriptorOfWriteStream(file->stream, slot, pipeToCompressor);
  if (node->q.limit > 0) {
    int flags = fcntl(pipeToCompressor, F_GETFL);
    if (flags < 0 || fcntl(pipeToCompressor, F_SETFL, flags | O_NONBLOCK) != 0) {
      // A blocking pipe would do no harm but wait: keep writing to it as before.
      KvL1_Log("File \"%s\": the pipe to the compressor stays blocking.\n", KvL1_NameOf(file));
      node->q.limit = 0;
    } else {
      KvUtils_SetWriteStreamSink(file->stream, slot, QueueSink, node);
    }
  }
  return true;
}

bool KvL1_CloseCompressorPipe(KvL1OutFile_struct* file, int pipeToCompressor, bool good) {
  CompressedFileNode* n = FindByFile(file);
  if (!n || n->pipeToCompressor != pipeToCompressor) {
    CloseQuietly(pipeToCompressor);
    if (n) Commit(n, false);
    return false;
  }
  if (n->q.limit > 0 && !n->q.lost && Waiting(n->q) > 0) {
    n->file = nullptr;
    n->closing = true;
    n->goodAtClose = good;
    if (!WriteOut(n)) {
      Lose(n, false);
      return false;
    }
    if (Waiting(n->q) > 0) return true;
    KvL1_WriteQueuedCompressorData(pipeToCompressor);
    return false;
  }
  Watch(n, false);
  CloseQuietly(n->pipeToCompressor);
  n->pipeToCompressor = -1;
  Commit(n, good && !n->q.lost);
  return false;
}

void KvL1_ForgetCompressedFile(KvL1OutFile_struct* file) {
  while (CompressedFileNode* n = FindByFile(file)) {
    Watch(n, false);
    Commit(n, false);  // never committed: the file writer keeps "_"
    FreeNode(n);
  }
}

void KvL1_CloseCompressorPipesInForkedChild(void) {
  for (CompressedFileNode* n = gCompressed; n; n = n->next) {
    CloseQuietly(n->pipeToCompressor);
    CloseQuietly(n->commitPipe);
  }
}

void KvL1SetCompressorQueue(KvL1OutFile_struct* file, uint64_t limit, int64_t patienceUsecs,
                            const KvL1_CompressorQueueHooks* hooks, KvError* err) {
  (void)err;
  if (!file || file->compressionOn || !hooks) return;
  file->queueLimit = limit;
  file->queuePatienceUsecs = patienceUsecs;
  file->queueHooks = *hooks;
}

void KvL1_WriteQueuedCompressorData(int fd) {
  CompressedFileNode* n = FindByFd(fd);
  if (!n || n->q.lost) return;
  if (!WriteOut(n)) {
    Lose(n, false);
    return;
  }
  if (Waiting(n->q) > 0) return;
  Watch(n, false);
  if (!n->closing) return;
  CloseQuietly(n->pipeToCompressor);
  Commit(n, n->goodAtClose);
  FreeNode(n);
}

uint64_t KvL1_QueuedCompressorData(int fd, int64_t* idleUsecs) {
  CompressedFileNode* n = FindByFd(fd);
  size_t waiting = n && !n->q.lost ? Waiting(n->q) : 0;
  if (idleUsecs) *idleUsecs = waiting ? MonotonicUsecs() - n->q.lastTakenUsecs : 0;
  return waiting;
}

void KvL1_GiveUpCompressorPipe(int fd) {
  CompressedFileNode* n = FindByFd(fd);
  if (!n || n->q.lost) return;
  KvL1OutFile_struct* file = n->file;
  // A pipe whose reader is gone fails rather than stalls.
  bool failed = !WriteOut(n);
  Lose(n, !failed);
  if (file && !file->failed) KvL1_FailWithoutRecord(file);
}
