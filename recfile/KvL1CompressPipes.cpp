// Layer 1: the writing process's ends of the pipes of its compressed files (pipe A to
// the compressor, commit pipe P to the file writer; see KvL1Compress.cpp), and the queue
// of a pipe to a compressor that must never hold up its writer.
//
// A queued pipe is non-blocking. The stream hands the slot's bytes to QueueSink, which
// writes what the pipe takes and queues the rest behind whatever waits already, so that
// the compressor sees the bytes in order. The writer's event loop writes the queue out
// when the pipe is writable. The queue is a chain of blocks: a byte is copied in once
// and written out once, however long the queue is. Bytes the writer wrote from a room
// (KvL1Room.h), an image cut for the file, are not even copied in: their block holds
// on to the room until the pipe took them, and the writer takes another room meanwhile.
// Drained blocks are kept for the next burst (up to kSpareBlocks), as the writer keeps
// its rooms: a queue at a browser's rate would otherwise fault in fresh pages all along.
//
// A compressor slower than its writer (full-window images at a browser's frame rate)
// keeps the queue at its bound. Waiting there would hold up the writer's every client
// (a server's input too), so while the compressor goes on taking bytes, what does not
// fit spills to an unnamed file beside the compressed one and joins the queue from
// there. Each of the compressor's takes lets kSpillPerTake bytes spill: at the bound
// the writer waits only for a compressor that took nothing for that long (a stalled one
// is lost after its patience), or where no spill file can be written. The file writer may give the file its final name only once
// every byte went through the compressor, so a file closed while bytes wait keeps its
// pipe, and its commit waits with it.
//
// A compressor that is lost (stalled, or its pipe failed) takes with it what it had
// read and not yet written out. What this process still holds is kept when the writer
// names a rescue file: the plain header as it was written, the first bytes of the
// compressed part (kept here for that), and the queue. Where the compressor took more
// than those first bytes, the queue joins them at its first frame boundary, so that the
// rescue file holds only whole frames. An open file then goes on uncompressed there.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <initializer_list>
#include <new>
#include <string>
#include <unistd.h>
#include <sys/statfs.h>

#include "base/KvChildManager.h"
#include "base/KvTime.h"
#include "base/KvFile.h"
#include "base/KvHeldDir.h"
#include "base/KvStream.h"
#include "recfile/KvL1.h"
#include "recfile/KvL1Internal.h"
#include "recfile/KvL1Room.h"

namespace {

// The queue's blocks; drained ones are kept for the next burst, at most kSpareBlocks.
constexpr size_t kBlockBytes = 1 << 20;
constexpr int kSpareBlocks = 4;
// Bytes from a room wait in it from this many on; fewer are copied (a small tail
// should not hold a window-sized room).
constexpr size_t kHeldInRoomFrom = 64 << 10;
// What the sink takes at one call: a larger hand-over comes back for the rest, so that
// one call never needs more room than the queue's bound.
constexpr size_t kMaxTakenAtOnce = 256 << 10;
// What may spill at the bound for each time the pipe took bytes.
constexpr size_t kSpillPerTake = 1 << 20;
// Spilled bytes are read back in pieces of this size.
constexpr size_t kReadBackBytes = 1 << 20;
// The spill file holds at most this much, and never more than half of the room its
// file system has (free and its own): the recording's files must find room beside it.
// At either bound the writer waits for the compressor as where no spill file can be
// written, and it loses the compressor only when that takes nothing for its patience.
constexpr int64_t kMaxSpillBytes = int64_t(1) << 30;
// Spilled bytes that went to the compressor are given back to the file system in steps
// of this size: the file shrinks as it drains.
constexpr int64_t kGiveBackBytes = 1 << 20;
// A pipe's 64 KiB make the compressor read and this process write in small steps, and
// each step holds the pipe's lock while the other side copies: at a browser's rate both
// spent a quarter of their time spinning on it. A compressor that took kFastBytes within
// kFastWindowUsecs gets a pipe of KvL1_WidePipeBytes (the deflater then reads it in batches).
// A slow file keeps the small one: what waits unread in the pipe is lost with a lost
// compressor, and in a wide pipe that is at most a quarter second of the rate that
// widened it.
constexpr uint64_t kFastBytes = 4 << 20;
constexpr int64_t kFastWindowUsecs = 1000000;
// The first bytes of the compressed part, kept for a rescue file: the frames that open
// a file's body (and, with a compressor lost early, all it took).
constexpr size_t kKeptHeadBytes = 1 << 20;

// Where the rescue of a lost compressor's data stands.
struct Rescue {
  int fd = -1;                 // the rescue file, -1 while there is none
  bool synced = true;          // false: bytes are dropped until a frame boundary
  size_t alignSkip = 0;        // bytes to drop before the next whole word
  unsigned char word[4] = {};  // a word being gathered while not synced
  size_t wordBytes = 0;
  bool afterEscapeOrUnknown = true;
  uint64_t dropped = 0;        // bytes dropped on the way to a boundary
  bool failed = false;
  bool cut = false;            // failed, and cut to its whole frames
  int writeErrno = 0;          // why the write that failed did
  // The bytes the file holds and where its last whole frame ends: a file that cannot be
  // written on is cut there.
  uint64_t written = 0, frameEnd = 0, headerBytes = 0;
  unsigned char scanWord[4] = {};
  size_t scanBytes = 0;
  bool scanAfterEscape = false;
  // The report waits for the figure of the dropped bytes, known at the boundary.
  bool reported = false;
  char* fileName = nullptr;   // the compressed file's in-progress name, for the report
  char* rescueName = nullptr; // the rescue file's final name; "" once it was removed
};

// A run of waiting bytes: in memory (its own, or a room's that it holds), or in the
// spill file from fileAt on.
struct Block {
  Block* next;
  size_t start, end;  // [start, end) wait: of bytes, or of the file from fileAt
  int64_t fileAt;     // -1: in memory
  KvL1Room* room;     // held while its bytes from `held` on wait; null: bytes[] hold them
  const unsigned char* held;
  unsigned char bytes[];
};

struct Queue {
  uint64_t limit;  // 0: the pipe blocks, nothing is queued; else the bound in memory
  int64_t patienceUsecs;
  KvL1_CompressorQueueHooks hooks;
  Block* first;     // oldest first
  Block* last;
  Block* spare;     // drained memory blocks kept (chained by next)
  int spares;
  uint64_t waiting;  // all bytes that wait
  uint64_t inMemory;  // of those, the ones in memory blocks
  int spillFd;        // the spill file, -1 while there is none
  bool spillFailed;   // none can be written: the writer waits at the bound
  int64_t spillEnd;   // the spill file's size
  int64_t spillFreed;  // of which the first bytes, given back to the file system
  bool spillAtBound;   // the bound stopped the spill once (it is told once)
  unsigned char* readBack;  // spilled bytes read back: the file's [readBackAt, +readBackBytes)
  int64_t readBackAt;
  size_t readBackBytes;
  size_t spillAllowed;     // may spill at the bound before the pipe takes bytes again
  int64_t lastTakenUsecs;  // when the pipe last took bytes, or when bytes began to wait
  bool watched;            // WatchPipe(fd, 1) was told
  bool lost;               // stalled or failed: nothing more goes to the pipe
  uint64_t handed;         // bytes the stream handed over since compression began
  uint64_t taken;          // of those, the bytes the pipe took
  bool wide;               // the pipe was widened (or could not be)
  uint64_t takenAtWindow;  // taken when the window of the compressor's rate began
  int64_t windowUsecs;
  unsigned char* head;     // the first handed bytes, up to kKeptHeadBytes
  size_t headBytes;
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
  int64_t plainBytes;        // the file's plain header with the compression frame, -1 unknown
  unsigned char* plain;      // those bytes as they were written, or null
  size_t plainKept;
  Queue q;
  Rescue rescue;             // fd >= 0 once the open file went on plain in a rescue file
  // Compressed on this process's threads: pipeToCompressor is their gate, and this
  // process closes the file (fileFd) once they wrote it out, with the slot's close
  // callbacks of a copy of the file (shadow) made at its close.
  bool compressedHere;
  KvL1_HereCompressor* here;  // null once lost
  bool hereEnded;
  int fileFd;
  int slot;
  KvL1OutFile_struct* shadow;
  CompressedFileNode* next;
};
CompressedFileNode* gCompressed = nullptr;

uint64_t Waiting(const Queue& q) { return q.waiting; }

void Commit(CompressedFileNode* n, bool good) {
  if (n->commitPipe < 0) return;
  if (good) {
    ssize_t w;
    do {
      w = write(n->commitPipe, &KvL1_CommitByte, 1);
    } while (w < 0 && errno == EINTR);
  }
  KvL1_CloseQuietly(n->commitPipe);
  n->commitPipe = -1;
}

void Watch(CompressedFileNode* n, bool on) {
  if (n->q.watched == on || !n->q.hooks.WatchPipe) return;
  n->q.watched = on;
  n->q.hooks.WatchPipe(n->pipeToCompressor, on ? 1 : 0, n->q.hooks.data);
}

void FreeBlock(Block* b) {
  KvL1Room_Give(b->room);
  free(b);
}

void DropQueue(Queue& q) {
  while (Block* b = q.first) {
    q.first = b->next;
    FreeBlock(b);
  }
  while (Block* b = q.spare) {
    q.spare = b->next;
    free(b);
  }
  q.spares = 0;
  free(q.readBack);
  KvL1_CloseQuietly(q.spillFd);
  q.first = q.last = q.spare = nullptr;
  q.readBack = nullptr;
  q.readBackBytes = 0;
  q.waiting = q.inMemory = 0;
  q.spillFd = -1;
  q.spillEnd = q.spillFreed = 0;
}

// The waiting bytes at the front of block b (spilled ones read back first), at most
// max of them; null when reading them back failed.
const unsigned char* FrontBytes(Queue& q, const Block* b, size_t max, size_t* n) {
  size_t k = b->end - b->start;
  if (k > max) k = max;
  *n = k;
  if (b->fileAt < 0) return (b->room ? b->held : b->bytes) + b->start;
  int64_t at = b->fileAt + static_cast<int64_t>(b->start);
  if (at < q.readBackAt || at >= q.readBackAt + static_cast<int64_t>(q.readBackBytes)) {
    if (!q.readBack) q.readBack = static_cast<unsigned char*>(malloc(kReadBackBytes));
    if (!q.readBack) return nullptr;
    size_t want = b->end - b->start < kReadBackBytes ? b->end - b->start : kReadBackBytes;
    ssize_t r;
    do {
      r = pread(q.spillFd, q.readBack, want, at);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return nullptr;
    q.readBackAt = at;
    q.readBackBytes = static_cast<size_t>(r);
  }
  size_t there = static_cast<size_t>(q.readBackAt + static_cast<int64_t>(q.readBackBytes) - at);
  if (*n > there) *n = there;
  return q.readBack + (at - q.readBackAt);
}

// The first k waiting bytes are gone.
void Consume(Queue& q, size_t k) {
  Block* b = q.first;
  b->start += k;
  q.waiting -= k;
  if (b->fileAt < 0) q.inMemory -= k;
  if (b->fileAt >= 0 && q.waiting > 0) {
    // Spilled bytes drain in order: the file's blocks before them hold nothing more.
    int64_t drained = (b->fileAt + static_cast<int64_t>(b->start)) & ~(int64_t{4096} - 1);
    if (drained - q.spillFreed >= kGiveBackBytes &&
        fallocate(q.spillFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, q.spillFreed, drained - q.spillFreed) == 0)
      q.spillFreed = drained;
  }
  if (b->start < b->end) return;
  q.first = b->next;
  if (!q.first) q.last = nullptr;
  if (b->fileAt < 0 && !b->room && q.spares < kSpareBlocks) {
    b->start = b->end = 0;
    b->next = q.spare;
    q.spare = b;
    ++q.spares;
  } else {
    FreeBlock(b);
  }
  if (q.waiting > 0) return;
  // Drained: the spill file starts afresh, and so does the patience.
  q.spillAllowed = 0;
  q.readBackBytes = 0;
  if (q.spillFd >= 0 && q.spillEnd > 0) {
    int t;
    do {
      t = ftruncate(q.spillFd, 0);
    } while (t != 0 && errno == EINTR);
    q.spillEnd = q.spillFreed = 0;
  }
}

void DropHead(Queue& q) {
  free(q.head);
  q.head = nullptr;
  q.headBytes = 0;
}

void Unlink(CompressedFileNode* node) {
  for (CompressedFileNode** link = &gCompressed; *link; link = &(*link)->next)
    if (*link == node) {
      *link = node->next;
      return;
    }
}

void ReportRescue(CompressedFileNode* n, const char* name, bool complete);
std::string CutFailedRescue(Rescue& r);

void FreeShadow(KvL1OutFile_struct* shadow) {
  if (!shadow) return;
  free(shadow->openedName);
  free(shadow);
}

// What the file's close leaves of it for its close callbacks: its callbacks, its name
// and whether it failed.
KvL1OutFile_struct* ShadowOf(const KvL1OutFile_struct* file) {
  auto* s = static_cast<KvL1OutFile_struct*>(malloc(sizeof(KvL1OutFile_struct)));
  if (!s) return nullptr;
  *s = *file;
  s->stream = nullptr;
  s->openedName = file->openedName ? strdup(file->openedName) : nullptr;
  s->endFrameCallbacks = nullptr;
  s->writeErrorCallbacks = nullptr;
  s->plainHead = nullptr;
  s->plainHeadBytes = 0;
  return s;
}

void CloseHereFileQuietly(CompressedFileNode* n) {
  if (n->fileFd < 0) return;
  KvError local = nullptr;
  KvUtils_CloseWriteFile(n->fileFd, KVUTILS_EXACT_NAME, &local);
  KvL1_LogError("closing a file compressed here, left in progress", &local);
  n->fileFd = -1;
}

// A file compressed here is closed as its file writer closed it: under its final name
// only when its threads wrote out every byte and the writer committed it. The slot's
// close callbacks come then, with the copy of the file made at its close.
void FinishHereFile(CompressedFileNode* n, bool good) {
  if (!n->compressedHere || n->fileFd < 0) return;
  KvL1OutFile_struct* f = n->shadow;
  n->shadow = nullptr;
  if (!f) {
    CloseHereFileQuietly(n);
    return;
  }
  if (!good) f->failed = 1;
  const int64_t size = KvL1_SizeOf(f->openedName);
  auto call = [&](const KvL1_CloseCallbackSlot& c) {
    if (!c.callback) return;
    KvError local = nullptr;
    c.callback(f, n->slot, size, KvL1_CloseKind_CompressedHere, c.userData, &local);
    KvL1_LogError("a close callback failed", &local);
  };
  call(f->beforeClose[n->slot]);
  KvError local = nullptr;
  KvUtils_CloseWriteFile(n->fileFd, good ? 0 : KVUTILS_EXACT_NAME, &local);
  if (local && local->type != KvError_NoError) f->failed = 1;
  KvL1_LogError("closing a file compressed here", &local);
  n->fileFd = -1;
  KvL1_Log("File \"%s\": compressed in this process, %s.\n", f->openedName ? f->openedName : "<NULL>",
           f->failed ? "it stays incomplete" : "complete");
  call(f->afterClose[n->slot]);
  FreeShadow(f);
}

void FreeNode(CompressedFileNode* n) {
  KvL1_HereRelease(n->here);
  n->here = nullptr;
  CloseHereFileQuietly(n);
  FreeShadow(n->shadow);
  // A rescue that never found its boundary dropped everything after the gap.
  if (n->rescue.fileName && !n->rescue.reported) ReportRescue(n, n->rescue.fileName, false);
  free(n->rescue.fileName);
  free(n->rescue.rescueName);
  Unlink(n);
  DropQueue(n->q);
  DropHead(n->q);
  free(n->plain);
  free(n->name);
  free(n);
}

CompressedFileNode* FindByFd(int fd) {
  for (CompressedFileNode* n = gCompressed; n; n = n->next)
    if (fd >= 0 && n->pipeToCompressor == fd && n->q.limit > 0) return n;
  return nullptr;
}

// The end of the last whole frame among words that begin at a frame boundary (0 when
// none ended), and in *lastStart where that frame began.
size_t LastFrameEnd(const unsigned char* bytes, size_t n, size_t* lastStart) {
  size_t end = 0, start = 0, frameStart = 0;
  bool afterEscape = false;
  for (size_t at = 0; at + 4 <= n; at += 4) {
    uint32_t w;
    memcpy(&w, bytes + at, 4);
    if (afterEscape) {
      afterEscape = false;
    } else if (w == KvL1_EscapeWord) {
      afterEscape = true;
    } else if (w == KvL1_FrameEndWord) {
      start = frameStart;
      end = at + 4;
      frameStart = end;
    }
  }
  if (lastStart) *lastStart = start;
  return end;
}

// Follows the words written to the rescue file, which start at a frame boundary, to know
// where its last whole frame ends.
void ScanWritten(Rescue& r, const unsigned char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    r.scanWord[r.scanBytes++] = bytes[i];
    if (r.scanBytes < 4) continue;
    r.scanBytes = 0;
    uint32_t w;
    memcpy(&w, r.scanWord, 4);
    if (r.scanAfterEscape)
      r.scanAfterEscape = false;
    else if (w == KvL1_EscapeWord)
      r.scanAfterEscape = true;
    else if (w == KvL1_FrameEndWord)
      r.frameEnd = r.written + i + 1;
  }
  r.written += n;
}

bool WriteToRescue(Rescue& r, const void* bytes, size_t n) {
  errno = 0;
  if (KvL1_WriteFully(r.fd, bytes, n)) {
    ScanWritten(r, static_cast<const unsigned char*>(bytes), n);
    return true;
  }
  r.failed = true;
  r.writeErrno = errno ? errno : EIO;
  return false;
}

// Bytes of the compressed part for the rescue file, in order. Until a frame boundary is
// found (after a gap) they are dropped: a frame-end word that no escape word precedes
// ends a frame, since an escaped one directly follows its escape word.
bool RescueWrite(Rescue& r, const unsigned char* bytes, size_t n) {
  if (r.failed) return false;
  while (!r.synced && n > 0) {
    if (r.alignSkip > 0) {
      size_t k = n < r.alignSkip ? n : r.alignSkip;
      r.alignSkip -= k, r.dropped += k, bytes += k, n -= k;
      continue;
    }
    r.word[r.wordBytes++] = *bytes++;
    --n;
    if (r.wordBytes < 4) continue;
    r.wordBytes = 0;
    r.dropped += 4;
    uint32_t w;
    memcpy(&w, r.word, 4);
    r.synced = w == KvL1_FrameEndWord && !r.afterEscapeOrUnknown;
    r.afterEscapeOrUnknown = w == KvL1_EscapeWord;
  }
  if (n > 0) WriteToRescue(r, bytes, n);
  return !r.failed;
}

// The plain header of the compressed file, without the frame that announces the
// compression (the rescue file is not compressed): empty when it was not kept whole.
std::string PlainHeader(const CompressedFileNode* n) {
  if (!n->plain || n->plainBytes <= 0 || static_cast<uint64_t>(n->plainBytes) != n->plainKept) return {};
  size_t lastStart = 0;
  if (LastFrameEnd(n->plain, n->plainKept, &lastStart) != n->plainKept || lastStart == 0) return {};
  return std::string(reinterpret_cast<const char*>(n->plain), lastStart);
}

// Starts the rescue of what the lost compressor's file still holds here: true when the
// rescue file has the header and every byte kept so far (the node's rescue then
// continues it). The caller drops the queue afterwards.
bool StartRescue(CompressedFileNode* n) {
  Queue& q = n->q;
  Rescue& r = n->rescue;
  if (!q.hooks.OpenRescueFile || !n->name) return false;
  std::string header = PlainHeader(n);
  if (header.empty()) return false;
  int fd = q.hooks.OpenRescueFile(n->name, q.hooks.data);
  if (fd < 0) return false;
  r = Rescue();
  r.fd = fd;
  bool ok = WriteToRescue(r, header.data(), header.size());
  r.frameEnd = r.headerBytes = r.written;
  // The compressed part from its start: the kept first bytes up to what the pipe took,
  // then the queue; where the pipe took more, the first bytes up to their last whole
  // frame, then the queue from its first frame boundary.
  if (q.taken <= q.headBytes) {
    ok = ok && RescueWrite(r, q.head, static_cast<size_t>(q.taken));
  } else {
    size_t end = LastFrameEnd(q.head, q.headBytes, nullptr);
    ok = ok && RescueWrite(r, q.head, end);
    r.dropped = q.taken - end;
    r.synced = false;
    r.alignSkip = static_cast<size_t>((4 - q.taken % 4) % 4);
  }
  while (ok && q.waiting > 0) {
    size_t k = 0;
    const unsigned char* bytes = FrontBytes(q, q.first, SIZE_MAX, &k);
    if (!bytes) {
      r.failed = true;
      r.writeErrno = errno ? errno : EIO;
      ok = false;
      break;
    }
    ok = RescueWrite(r, bytes, k);
    Consume(q, k);
  }
  DropHead(q);
  if (!ok) {
    // What went in before is kept all the same; the report tells the failure.
    std::string kept = CutFailedRescue(r);
    r.cut = true;
    KvError local = nullptr;
    KvUtils_CloseWriteFile(fd, KVUTILS_EXACT_NAME, &local);
    KvL1_LogError("closing a rescue file that cannot be written on", &local);
    r.fd = -1;
    r.rescueName = strdup(kept.c_str());
  }
  return ok;
}

// The rescue file's final name, for the report.
std::string FinalNameOf(int fd) {
  KvError local = nullptr;
  char* opened = KvUtils_GetOpenedFilenameOfWriteFile(fd, &local);
  KvError_Release(&local);  // only memory can fail here, and an empty name says so
  std::string name = opened ? opened : "";
  free(opened);
  size_t slash = name.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  if (name.compare(base, 1, "_") == 0) name.erase(base, 1);
  return name;
}

// A rescue file that cannot be written on is cut after its last whole frame and given
// its final name: it holds what is left of the file's end, and a reader takes a file of
// whole frames that lacks only its end. One that would hold no frame beyond the header
// is removed. The final name, or "" when it went.
std::string CutFailedRescue(Rescue& r) {
  int saved = errno;
  KvError local = nullptr;
  char* opened = KvUtils_GetOpenedFilenameOfWriteFile(r.fd, &local);
  KvError_Release(&local);  // as in FinalNameOf: without a name the file is only cut
  std::string inProgress = opened ? opened : "", final = FinalNameOf(r.fd);
  free(opened);
  bool keep = r.frameEnd > r.headerBytes;
  int cut;
  do {
    cut = ftruncate(r.fd, keep ? static_cast<off_t>(r.frameEnd) : 0);
  } while (cut != 0 && errno == EINTR);
  if (!inProgress.empty() && inProgress != final) {
    // The names may lie in a held directory: resolved against its descriptor.
    const char *from = nullptr, *to = nullptr;
    int fromDir = KvUtils_ResolveHeldPath(inProgress.c_str(), &from);
    int toDir = KvUtils_ResolveHeldPath(final.c_str(), &to);
    if (!keep || cut != 0)
      unlinkat(fromDir, from, 0);
    else if (renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) != 0)
      final = inProgress;
  }
  errno = saved;
  return keep && cut == 0 ? final : "";
}

// The open file goes on uncompressed in its rescue file: the stream's slot writes there,
// the compression children no longer concern the file, and its close gives the rescue
// file its final name.
void ContinuePlain(CompressedFileNode* n) {
  KvL1OutFile_struct* file = n->file;
  KvError local = nullptr;
  for (KvChildManager_ChildExitedCallbackHandle* h :
       {&file->compressorExitCallback, &file->fileWriterExitCallback}) {
    if (*h) KvChildManager_RemoveCallback(*h, &local);
    KvL1_LogError("removing an exit callback of a compression child", &local);
    *h = nullptr;
  }
  file->compressionOn = 0;
  KvUtils_SetFiledescriptorOfWriteStream(file->stream, file->compressedSlot, n->rescue.fd);
  char* opened = KvUtils_GetOpenedFilenameOfWriteFile(n->rescue.fd, &local);
  KvError_Release(&local);  // without it the file keeps the name it was opened with
  if (opened) {
    free(file->openedName);
    file->openedName = opened;
  }
  KvL1_CloseQuietly(n->pipeToCompressor);
  n->pipeToCompressor = -1;
  Commit(n, false);
  // The compressed file keeps its in-progress name; the slot's callbacks now tell of
  // the rescue file.
  file->compressedHere = 0;
  CloseHereFileQuietly(n);
}

// Tells the writer what its rescue file holds (once, and again when its writing fails
// later).
void ReportRescue(CompressedFileNode* n, const char* name, bool complete) {
  Rescue& r = n->rescue;
  r.reported = true;
  if (!n->q.hooks.Rescued) return;
  KvL1_RescueReport report = {r.rescueName ? r.rescueName : "", r.dropped, r.failed ? r.writeErrno : 0,
                              complete ? 1 : 0};
  n->q.hooks.Rescued(name, &report, n->q.hooks.data);
}

// The open file's rescue is reported once the bytes it drops are counted: at its frame
// boundary, or when it fails.
void ReportRescueOnceKnown(CompressedFileNode* n) {
  Rescue& r = n->rescue;
  if (r.reported || !r.fileName || !(r.synced || r.failed)) return;
  ReportRescue(n, r.fileName, false);
}

// After a write to the open file's rescue file failed: the file is cut to whole frames
// (it is what the file is now), and the writer hears why.
void RescueFailed(CompressedFileNode* n) {
  Rescue& r = n->rescue;
  if (r.fd < 0 || !r.failed || r.cut) return;
  r.cut = true;
  std::string kept = CutFailedRescue(r);
  free(r.rescueName);
  r.rescueName = strdup(kept.c_str());
  if (n->file && !kept.empty()) {
    free(n->file->openedName);
    n->file->openedName = strdup(kept.c_str());
  }
  ReportRescue(n, r.fileName, false);
}

// The file's data will not reach the compressor. The open file's pipe stays in its
// stream slot (the file's close closes it); a closed file's pipe goes now, uncommitted,
// so that the file writer keeps the in-progress name. Frees a closed file's node.
// With a rescue file the open file goes on in it (true; the caller writes the rest of
// what it was handed there) and a closed one is completed in it.
bool Lose(CompressedFileNode* n, bool stalled) {
  if (n->q.lost) return n->rescue.fd >= 0;
  n->q.lost = true;
  Watch(n, false);
  KvL1_HereRelease(n->here);
  n->here = nullptr;
  bool closed = n->closing;
  bool rescued = (closed || (n->file && !n->file->failed && n->file->stream)) && StartRescue(n);
  bool attempted = rescued || n->rescue.rescueName;  // a rescue file was made, and failed
  DropQueue(n->q);
  DropHead(n->q);
  if (rescued) n->rescue.rescueName = strdup(FinalNameOf(n->rescue.fd).c_str());
  KvL1_Log("File \"%s\": %s; %s.\n", n->name ? n->name : "<NULL-filename>",
           stalled ? "the compressor took no data for too long" : "the pipe to the compressor failed",
           rescued ? "it goes on uncompressed in a rescue file"
                   : closed ? "the file stays incomplete" : "the file fails");
  KvL1_CompressorQueueHooks hooks = n->q.hooks;
  int fd = n->pipeToCompressor, compressor = n->compressorPid, writer = n->fileWriterPid;
  char* name = n->name;
  n->name = nullptr;
  // A closed file's rescue is complete now: its report goes after Lost, from a copy.
  bool reportNow = attempted && (closed || !rescued);
  CompressedFileNode done = {};
  if (reportNow) {
    done.q.hooks = hooks;
    done.rescue = n->rescue;
    n->rescue.rescueName = nullptr;
  }
  if (closed) {
    if (rescued) {
      // Everything the file got was queued: the rescue file is complete when the file was.
      KvError local = nullptr;
      KvUtils_CloseWriteFile(n->rescue.fd, n->goodAtClose ? 0 : KVUTILS_EXACT_NAME, &local);
      KvL1_LogError("closing the rescue file", &local);
    }
    KvL1_CloseQuietly(n->pipeToCompressor);
    Commit(n, false);
    FinishHereFile(n, false);
    FreeNode(n);
  } else if (rescued) {
    ContinuePlain(n);
  }
  // While the file is open and not rescued its write-error callbacks tell of a failed
  // pipe.
  if (hooks.Lost && (stalled || closed || rescued))
    hooks.Lost(fd, compressor, writer, stalled ? 1 : 0, name, hooks.data);
  if (reportNow) {
    ReportRescue(&done, name, closed && rescued);
    free(done.rescue.rescueName);
    free(name);
  } else if (rescued) {
    n->rescue.fileName = name;  // reported once the dropped bytes are counted
    ReportRescueOnceKnown(n);
  } else {
    free(name);
  }
  return rescued && !closed;
}

// What the compressor takes of the k bytes without waiting: through the pipe, or into a
// part of the threads that compress here.
ssize_t Give(CompressedFileNode* n, const unsigned char* bytes, size_t k) {
  if (!n->compressedHere) return write(n->pipeToCompressor, bytes, k);
  if (!n->here) {
    errno = EPIPE;
    return -1;
  }
  return KvL1_HereTake(n->here, bytes, k);
}

// Writes what the pipe takes without blocking: 1 while the pipe is fine (the queue may
// still hold bytes), 0 when it failed.
bool WriteOut(CompressedFileNode* n) {
  Queue& q = n->q;
  while (q.waiting > 0) {
    size_t k = 0;
    const unsigned char* bytes = FrontBytes(q, q.first, SIZE_MAX, &k);
    if (!bytes) return false;
    ssize_t w = Give(n, bytes, k);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (w <= 0) return false;
    q.taken += static_cast<uint64_t>(w);
    q.lastTakenUsecs = KvTimeMonotonicUsecs();
    q.spillAllowed = kSpillPerTake;
    Consume(q, static_cast<size_t>(w));
  }
  return true;
}

bool Append(Queue& q, const unsigned char* bytes, size_t n) {
  while (n > 0) {
    Block* b = q.last;
    if (!b || b->fileAt >= 0 || b->room || b->end == kBlockBytes) {
      b = q.spare;
      if (b) {
        q.spare = b->next;
        --q.spares;
      } else {
        b = static_cast<Block*>(malloc(sizeof(Block) + kBlockBytes));
      }
      if (!b) return false;
      *b = Block{nullptr, 0, 0, -1, nullptr, nullptr};
      (q.last ? q.last->next : q.first) = b;
      q.last = b;
    }
    size_t k = kBlockBytes - b->end < n ? kBlockBytes - b->end : n;
    memcpy(b->bytes + b->end, bytes, k);
    b->end += k;
    q.waiting += k;
    q.inMemory += k;
    bytes += k;
    n -= k;
  }
  return true;
}

// Queues the bytes: where the writer wrote them from a room, by holding on to the room,
// else by copying them into the queue's blocks. A block holds a whole room for some of
// its bytes: the rooms held stay within the queue's bound all the same (past it, bytes
// of a room not yet held are copied, as others).
bool Keep(Queue& q, const unsigned char* bytes, size_t n) {
  KvL1Room* room = n >= kHeldInRoomFrom ? KvL1_RoomHolding(bytes, n) : nullptr;
  if (room && !(q.last && q.last->room == room) && KvL1Room_HeldBytes() > q.limit) {
    KvL1Room_Give(room);
    room = nullptr;
  }
  Block* b = room ? static_cast<Block*>(malloc(sizeof(Block))) : nullptr;
  if (!b) {
    KvL1Room_Give(room);
    return Append(q, bytes, n);
  }
  *b = Block{nullptr, 0, n, -1, room, bytes};
  (q.last ? q.last->next : q.first) = b;
  q.last = b;
  q.waiting += n;
  q.inMemory += n;
  return true;
}

// An unnamed file in the directory of the compressed file, readable by nobody else.
int OpenSpillFile(const char* name) {
  std::string dir = name ? name : "";
  size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  const char* relative = nullptr;
  int at = KvUtils_ResolveHeldPath(dir.c_str(), &relative);
  int fd;
  do {
    fd = openat(at, relative, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

enum class Spilled { Yes, AtBound, Failed };

// The bytes go behind the queue in the spill file. AtBound: not now; Failed: they cannot
// (the spill file is given up then; what it holds still waits in order).
Spilled Spill(CompressedFileNode* n, const unsigned char* bytes, size_t k) {
  Queue& q = n->q;
  if (q.spillFailed) return Spilled::Failed;
  if (q.spillFd < 0) q.spillFd = OpenSpillFile(n->name);
  bool ok = q.spillFd >= 0;
  if (ok) {
    int64_t held = q.spillEnd - q.spillFreed, more = static_cast<int64_t>(k);
    struct statfs fs;
    const char* bound = nullptr;
    if (held + more > kMaxSpillBytes)
      bound = "its bound";
    else if (fstatfs(q.spillFd, &fs) == 0 &&
             2 * (held + more) > static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_bsize) + held)
      bound = "half the room of its file system";
    if (bound) {
      if (!q.spillAtBound)
        KvL1_Log("File \"%s\": the compressor's spill file holds %lld bytes, %s: the writer waits for "
                 "the compressor.\n", n->name ? n->name : "<NULL-filename>", static_cast<long long>(held), bound);
      q.spillAtBound = true;
      return Spilled::AtBound;
    }
  }
  for (size_t done = 0; ok && done < k;) {
    ssize_t w = pwrite(q.spillFd, bytes + done, k - done, q.spillEnd + static_cast<int64_t>(done));
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) done += static_cast<size_t>(w);
  }
  if (!ok) {
    KvL1_Log("File \"%s\": no spill file for the compressor's queue (%s): the writer waits for the "
             "compressor.\n", n->name ? n->name : "<NULL-filename>", strerror(errno ? errno : EIO));
    q.spillFailed = true;
    return Spilled::Failed;
  }
  Block* b = q.last;
  if (!b || b->fileAt < 0 || b->fileAt + static_cast<int64_t>(b->end) != q.spillEnd) {
    b = static_cast<Block*>(malloc(sizeof(Block)));
    if (!b) return Spilled::Failed;  // the bytes written are overwritten by the next spill
    *b = Block{nullptr, 0, 0, q.spillEnd, nullptr, nullptr};
    (q.last ? q.last->next : q.first) = b;
    q.last = b;
  }
  b->end += k;
  q.spillEnd += static_cast<int64_t>(k);
  q.waiting += k;
  q.spillAllowed -= k;
  return Spilled::Yes;
}

enum class Room { Made, Stalled, Failed };

// Past the bound the writer waits for the pipe, but only while the compressor goes on
// taking bytes: Made once `needed` more bytes fit in memory, or (toSpill) may spill.
Room WaitForRoom(CompressedFileNode* n, size_t needed, bool toSpill) {
  Queue& q = n->q;
  while (q.inMemory + needed > q.limit && !(toSpill && q.spillAllowed >= needed)) {
    int64_t left = q.lastTakenUsecs + q.patienceUsecs - KvTimeMonotonicUsecs();
    if (left <= 0) return Room::Stalled;
    struct pollfd p = {n->pipeToCompressor, POLLOUT, 0};
    if (poll(&p, 1, static_cast<int>((left + 999) / 1000)) < 0 && errno != EINTR)
      return Room::Failed;
    if (!WriteOut(n)) return Room::Failed;
  }
  return Room::Made;
}

void WidenWhenFast(CompressedFileNode* n) {
  Queue& q = n->q;
  if (q.wide || n->compressedHere) return;
  const int64_t now = KvTimeMonotonicUsecs();
  if (now - q.windowUsecs > kFastWindowUsecs) {
    q.windowUsecs = now;
    q.takenAtWindow = q.taken;
  } else if (q.taken - q.takenAtWindow >= kFastBytes) {
    q.wide = true;
    fcntl(n->pipeToCompressor, F_SETPIPE_SZ, KvL1_WidePipeBytes);
  }
}

// The stream slot's bytes for a queued pipe: all of them are taken (written or
// queued) unless the pipe failed or the compressor stalled; after a rescue they go to
// the rescue file.
ssize_t QueueSink(void* data, int fd, const void* bytes, size_t size, KvError* err) {
  (void)fd, (void)err;
  auto* n = static_cast<CompressedFileNode*>(data);
  Queue& q = n->q;
  const auto* p = static_cast<const unsigned char*>(bytes);
  if (size > kMaxTakenAtOnce) size = kMaxTakenAtOnce;
  // After a rescue the bytes go to the rescue file; its report waits for the boundary.
  auto rescue = [&](const unsigned char* bytes, size_t k) -> ssize_t {
    bool ok = RescueWrite(n->rescue, bytes, k);
    ReportRescueOnceKnown(n);
    if (!ok) RescueFailed(n);
    return ok ? static_cast<ssize_t>(size) : -1;
  };
  if (n->rescue.fd >= 0) return rescue(p, size);
  if (q.lost) return -1;
  // Once lost, the rest of what was handed goes to the rescue file, if there is one.
  auto lose = [&](bool stalled, size_t from) -> ssize_t {
    if (!Lose(n, stalled)) return -1;
    return rescue(p + from, size - from);
  };
  // Kept only while it is the start, without a hole (a failed allocation ends it).
  if (q.handed < kKeptHeadBytes && q.headBytes == q.handed) {
    if (!q.head) q.head = static_cast<unsigned char*>(malloc(kKeptHeadBytes));
    if (q.head) {
      size_t k = static_cast<size_t>(kKeptHeadBytes - q.handed);
      if (k > size) k = size;
      memcpy(q.head + q.headBytes, p, k);
      q.headBytes += k;
    }
  }
  q.handed += size;
  WidenWhenFast(n);
  if (!WriteOut(n)) return lose(false, 0);
  size_t done = 0;
  while (Waiting(q) == 0 && done < size) {
    ssize_t w = Give(n, p + done, size - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (w <= 0) return lose(false, done);
    done += static_cast<size_t>(w);
    q.taken += static_cast<uint64_t>(w);
  }
  if (done == size) return static_cast<ssize_t>(size);
  if (Waiting(q) == 0) q.lastTakenUsecs = KvTimeMonotonicUsecs();
  size_t rest = size - done;
  if (q.inMemory + rest > q.limit) {
    // A compressor that takes bytes at its own pace gets the rest from the spill file.
    // A spill file at its bound shrinks as the compressor takes its bytes: the writer
    // goes on at the compressor's pace.
    Room room = WaitForRoom(n, rest, true);
    while (room == Room::Made && q.inMemory + rest > q.limit) {
      Spilled spilled = Spill(n, p + done, rest);
      if (spilled == Spilled::Yes) {
        Watch(n, true);
        return static_cast<ssize_t>(size);
      }
      if (spilled == Spilled::Failed) {
        room = WaitForRoom(n, rest, false);
        break;
      }
      q.spillAllowed = 0;
      room = WaitForRoom(n, rest, true);
    }
    if (room != Room::Made) return lose(room == Room::Stalled, done);
  }
  if (!Keep(q, p + done, rest)) {
    KvL1_Log("File \"%s\": no memory for the compressor's queue.\n",
             n->name ? n->name : "<NULL-filename>");
    return lose(false, done);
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
                               int commitPipe, int64_t plainBytes, KvError* err) {
  auto* node = static_cast<CompressedFileNode*>(Kvmem_alloc(sizeof(CompressedFileNode), err));
  if (!node) return false;
  new (node) CompressedFileNode();  // all zero, no rescue file yet
  node->q.spillFd = -1;
  node->fileFd = -1;
  node->slot = slot;
  node->file = file;
  node->pipeToCompressor = pipeToCompressor;
  node->commitPipe = commitPipe;
  node->compressorPid = file->compressorPid;
  node->fileWriterPid = file->fileWriterPid;
  node->name = file->openedName ? strdup(file->openedName) : nullptr;
  node->plainBytes = plainBytes;
  if (!file->plainHeadCut) {
    node->plain = file->plainHead;
    node->plainKept = file->plainHeadBytes;
    file->plainHead = nullptr;
    file->plainHeadBytes = 0;
  }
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

bool KvL1_AdoptHereCompressor(KvL1OutFile_struct* file, int slot, KvL1_HereCompressor* here, int gate,
                              int fd, int64_t plainBytes, KvError* err) {
  if (file->queueLimit == 0 || !KvL1_AdoptCompressorPipes(file, slot, gate, -1, plainBytes, err)) return false;
  CompressedFileNode* n = FindByFile(file);
  n->compressedHere = true;
  n->here = here;
  n->fileFd = fd;
  file->compressedHere = 1;
  return true;
}

namespace {

// A closed file compressed here, whose queue is out: its threads get the end of the
// input, and once they wrote it all out the file is finished (and the node freed); a
// failure loses the compressor as a broken pipe does.
void AwaitHere(CompressedFileNode* n) {
  if (!n->hereEnded) KvL1_HereEnd(n->here);
  n->hereEnded = true;
  const int state = KvL1_HereState(n->here);
  if (state == 0) {
    Watch(n, true);
    return;
  }
  if (state < 0) {
    Lose(n, false);
    return;
  }
  Watch(n, false);
  KvL1_CloseQuietly(n->pipeToCompressor);
  n->pipeToCompressor = -1;
  FinishHereFile(n, n->goodAtClose);
  FreeNode(n);
}

}  // namespace

bool KvL1_CloseCompressorPipe(KvL1OutFile_struct* file, int pipeToCompressor, bool good) {
  CompressedFileNode* n = FindByFile(file);
  if (!n || n->pipeToCompressor != pipeToCompressor) {
    KvL1_CloseQuietly(pipeToCompressor);
    if (n) Commit(n, false);
    return false;
  }
  if (n->compressedHere && !n->shadow) n->shadow = ShadowOf(file);
  if (n->compressedHere && !n->q.lost && Waiting(n->q) == 0) {
    n->file = nullptr;
    n->closing = true;
    n->goodAtClose = good;
    AwaitHere(n);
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
  KvL1_CloseQuietly(n->pipeToCompressor);
  n->pipeToCompressor = -1;
  Commit(n, good && !n->q.lost);
  FinishHereFile(n, false);  // lost: never complete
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
    KvL1_CloseQuietly(n->pipeToCompressor);
    KvL1_CloseQuietly(n->commitPipe);
    KvL1_CloseQuietly(n->q.spillFd);
    KvL1_CloseQuietly(n->fileFd);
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
  if (n->closing && n->compressedHere) {
    AwaitHere(n);
    return;
  }
  Watch(n, false);
  if (!n->closing) return;
  KvL1_CloseQuietly(n->pipeToCompressor);
  Commit(n, n->goodAtClose);
  FreeNode(n);
}

uint64_t KvL1_QueuedCompressorData(int fd, int64_t* idleUsecs) {
  CompressedFileNode* n = FindByFd(fd);
  uint64_t waiting = n && !n->q.lost ? Waiting(n->q) : 0;
  int64_t idle = waiting ? KvTimeMonotonicUsecs() - n->q.lastTakenUsecs : 0;
  // What the threads here hold counts as waiting: a file whose threads stand (on a
  // disk that takes nothing) is given up as a compressor that takes nothing.
  if (n && !n->q.lost && n->here) {
    int64_t hereIdle = 0;
    uint64_t pending = KvL1_HerePending(n->here, &hereIdle);
    if (!waiting && pending) idle = hereIdle;
    waiting += pending;
  }
  if (idleUsecs) *idleUsecs = idle;
  return waiting;
}

bool KvL1_CompressorChildEnded(KvL1OutFile_struct* file) {
  CompressedFileNode* n = FindByFile(file);
  if (!n || n->q.limit == 0 || n->q.lost || n->closing) return false;
  return Lose(n, false);
}

void KvL1_GiveUpCompressorPipe(int fd) {
  CompressedFileNode* n = FindByFd(fd);
  if (!n || n->q.lost) return;
  KvL1OutFile_struct* file = n->file;
  // A pipe whose reader is gone fails rather than stalls.
  bool failed = !WriteOut(n);
  if (!Lose(n, !failed) && file && !file->failed) KvL1_FailWithoutRecord(file);
}
