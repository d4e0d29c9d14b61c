// Layer 1: the built-in compressors, a plain gzip (deflated with libdeflate) or a zstd
// with at most a level and -c/-q (compressed with libzstd), in parts, several at once on
// threads: of a forked compressor starter, or (at the end of this file) of the writing
// process itself.
//
// A browser or a video draws about 140 MB of images a second. The gzip program deflates
// that at level 6 with about 1.3 processors; libdeflate's level 6 gives about as many
// bytes (2% fewer on a browser's images, 4% more on a video's) with about a third of the
// processor time, and threads need no process, no pipes and no copies of each part. The
// output is what the parts runner makes of it with runs of the command: one gzip member
// or one zstd frame a part, which gunzip or zstd -d and every reader of the recording
// take as one stream. A zstd frame carries its checksum, as the zstd program writes it,
// so that a reader finds a damaged part.
//
// What this process holds is bounded and nothing waits on the file writer: the input
// stops being read while every thread has a part, or while the outputs waiting for their
// turn reach kWaitingBytes; the pipe to the file writer is non-blocking, and the writing
// process sees a compressor that takes nothing when the file writer stands. Held at most:
// the input of a part a thread and of one more kept for the next part, the outputs
// waiting with the one that passed the bound, and those being made (64 MiB at two
// threads for input that does not compress; a recording's images compress 10 to 40
// times, and then a little over 24 MiB).
#include <errno.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <zstd.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <new>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/KvTime.h"
#include "recfile/KvL1.h"
#include "recfile/KvL1Internal.h"

namespace {

// gzip's own default level: the bytes stay those users had, a little fewer.
constexpr int kGzipLevel = 6;
// The zstd program's level without a level option.
constexpr int kZstdDefaultLevel = 3;
constexpr size_t kWaitingBytes = 16u << 20;
constexpr int kMostThreads = 2;
// A widened pipe is read in batches: a read holds the pipe's lock while it copies, and a
// writer that meets it spins on the lock. After a read that found less than kBatchBytes
// the next waits kBatchWaitUsecs while the pipe fills. A small pipe would hold up the
// writer at that pace: it is read as it comes.
constexpr size_t kBatchBytes = 512u << 10;
constexpr int64_t kBatchWaitUsecs = 2000;

// Memory mapped for one part's output, at the bound of what deflating it may give: only
// the pages the output was written to take memory (mostly a small part of the bound), and
// the whole goes back to the system with the part, without a copy.
class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() {
    if (fBytes) munmap(fBytes, fRoom);
  }
  bool Map(size_t room) {
    void* p = mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    fBytes = static_cast<unsigned char*>(p);
    fRoom = room;
    return true;
  }
  unsigned char* data() const { return fBytes; }
  size_t room() const { return fRoom; }
  size_t size() const { return fSize; }
  void SetSize(size_t n) { fSize = n; }

 private:
  unsigned char* fBytes = nullptr;
  size_t fRoom = 0, fSize = 0;
};

// One thread's compressor of the file's codec.
class Codec {
 public:
  Codec(KvL1_Codec kind, int level) : fKind(kind) {
    if (kind == KvL1_Codec::Gzip) {
      fDeflater = libdeflate_alloc_compressor(level);
    } else if ((fZstd = ZSTD_createCCtx())) {
      // The zstd program's frame: its level, the content size and a checksum.
      if (ZSTD_isError(ZSTD_CCtx_setParameter(fZstd, ZSTD_c_compressionLevel, level)) ||
          ZSTD_isError(ZSTD_CCtx_setParameter(fZstd, ZSTD_c_checksumFlag, 1))) {
        ZSTD_freeCCtx(fZstd);
        fZstd = nullptr;
      }
    }
  }
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;
  ~Codec() {
    if (fDeflater) libdeflate_free_compressor(fDeflater);
    if (fZstd) ZSTD_freeCCtx(fZstd);
  }
  bool ok() const { return fDeflater || fZstd; }
  size_t Bound(size_t n) const {
    return fKind == KvL1_Codec::Gzip ? libdeflate_gzip_compress_bound(fDeflater, n) : ZSTD_compressBound(n);
  }
  // The output's size, 0 when it failed.
  size_t Compress(const unsigned char* in, size_t n, unsigned char* out, size_t room) {
    if (fKind == KvL1_Codec::Gzip) return libdeflate_gzip_compress(fDeflater, in, n, out, room);
    size_t r = ZSTD_compress2(fZstd, out, room, in, n);
    return ZSTD_isError(r) ? 0 : r;
  }

 private:
  KvL1_Codec fKind;
  libdeflate_compressor* fDeflater = nullptr;
  ZSTD_CCtx* fZstd = nullptr;
};

// One part of the input (a member of its own in the file) compressed on the starter's
// threads. The other kinds of part are named for what compresses them too: HerePart
// (below, on the writing process's own threads) and CommandPart (KvL1CompressParts.cpp,
// by a run of the command).
struct ThreadPart {
  std::unique_ptr<unsigned char[]> input;  // KvL1_PartBytes of room
  size_t inputSize = 0;
  std::unique_ptr<Output> output;
  size_t outputAt = 0;
  int64_t startedUsecs = 0;
  bool queued = false;  // handed to the threads
  bool done = false;    // its output is complete (under the pool's lock)
  bool failed = false;
};

// The threads and the parts handed to them. A thread that finished a part writes a byte
// on the wake pipe, so that the starter's poll hears of it with its other descriptors.
class Pool {
 public:
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() { Stop(); }

  bool Start(int threads, KvL1_Codec codec, int level) {
    fCodec = codec;
    fLevel = level;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    fWakeRead = fds[0];
    fWakeWrite = fds[1];
    try {
      for (int i = 0; i < threads; ++i) fThreads.emplace_back(&Pool::Work, this);
    } catch (...) {
      return !fThreads.empty();
    }
    return true;
  }

  void Hand(std::shared_ptr<ThreadPart> part) {
    {
      std::lock_guard<std::mutex> lock(fMutex);
      part->queued = true;
      fWork.push_back(std::move(part));
    }
    fWake.notify_one();
  }

  bool Done(const ThreadPart& part) {
    std::lock_guard<std::mutex> lock(fMutex);
    return part.done;
  }

  // Room for a part's input: one a part that was deflated gave back, or a new one. Fresh
  // memory costs a page fault for every page written, a few a megabyte.
  std::unique_ptr<unsigned char[]> TakeRoom() {
    {
      std::lock_guard<std::mutex> lock(fMutex);
      if (!fSpare.empty()) {
        std::unique_ptr<unsigned char[]> room = std::move(fSpare.back());
        fSpare.pop_back();
        return room;
      }
    }
    return std::unique_ptr<unsigned char[]>(new unsigned char[KvL1_PartBytes]);
  }

  int wakeFd() const { return fWakeRead; }

  void Drain() {
    char bytes[64];
    while (read(fWakeRead, bytes, sizeof bytes) > 0) {
    }
  }

  // Waits for the part being deflated (at most one part's time); parts not begun are
  // dropped.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(fMutex);
      fStopping = true;
      fWork.clear();
    }
    fWake.notify_all();
    for (std::thread& t : fThreads) t.join();
    fThreads.clear();
    KvL1_CloseQuietly(fWakeRead);
    KvL1_CloseQuietly(fWakeWrite);
    fWakeRead = fWakeWrite = -1;
  }

 private:
  void Work() {
    pthread_setname_np(pthread_self(), fCodec == KvL1_Codec::Gzip ? "krel-deflate" : "krel-zstd");
    Codec compressor(fCodec, fLevel);
    for (;;) {
      std::shared_ptr<ThreadPart> part;
      {
        std::unique_lock<std::mutex> lock(fMutex);
        fWake.wait(lock, [this] { return fStopping || !fWork.empty(); });
        if (fStopping) break;
        part = std::move(fWork.front());
        fWork.pop_front();
      }
      std::unique_ptr<Output> output(new (std::nothrow) Output);
      bool ok = false;
      if (compressor.ok() && output && output->Map(compressor.Bound(part->inputSize))) {
        output->SetSize(compressor.Compress(part->input.get(), part->inputSize, output->data(), output->room()));
        ok = output->size() > 0;
      }
      {
        std::lock_guard<std::mutex> lock(fMutex);
        part->output = std::move(output);
        if (fSpare.size() < fSpareMax) fSpare.push_back(std::move(part->input));
        part->input.reset();
        part->inputSize = 0;
        part->failed = !ok;
        part->done = true;
      }
      char byte = 0;
      (void)!write(fWakeWrite, &byte, 1);
    }
  }

  std::mutex fMutex;
  std::condition_variable fWake;
  std::deque<std::shared_ptr<ThreadPart>> fWork;
  std::vector<std::unique_ptr<unsigned char[]>> fSpare;
  size_t fSpareMax = 1;  // one part's input kept for the next part
  std::vector<std::thread> fThreads;
  bool fStopping = false;
  int fWakeRead = -1, fWakeWrite = -1;
  KvL1_Codec fCodec = KvL1_Codec::Gzip;
  int fLevel = kGzipLevel;
};

// Whether a word of a zstd command line is one the threads serve as the program would:
// a level (-1 to -19), or -c / -q alone or together.
bool IsServedZstdOption(const std::string& word, int* level) {
  if (word.size() < 2 || word[0] != '-') return false;
  if (word.find_first_not_of("0123456789", 1) == std::string::npos) {
    if (word.size() > 3) return false;
    int n = std::stoi(word.substr(1));
    if (n < 1 || n > 19) return false;
    *level = n;
    return true;
  }
  return word.find_first_not_of("cq", 1) == std::string::npos;
}

}  // namespace

int KvL1_IsPlainProgram(const char* command, const char* program) {
  if (!command || strpbrk(command, " \t")) return 0;
  const char* base = strrchr(command, '/');
  return strcmp(base ? base + 1 : command, program) == 0 ? 1 : 0;
}

int KvL1_InProcessCodecOf(const char* command, KvL1_Codec* codec, int* level) {
  if (KvL1_IsPlainProgram(command, "gzip")) {
    *codec = KvL1_Codec::Gzip;
    *level = kGzipLevel;
    return 1;
  }
  std::vector<std::string> words;
  for (const char* p = command ? command : ""; *p;) {
    while (*p == ' ' || *p == '\t') ++p;
    const char* end = p;
    while (*end && *end != ' ' && *end != '\t') ++end;
    if (end > p) words.emplace_back(p, end);
    p = end;
  }
  if (words.empty()) return 0;
  const size_t slash = words[0].rfind('/');
  if (words[0].compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, "zstd") != 0) return 0;
  int found = kZstdDefaultLevel;
  for (size_t i = 1; i < words.size(); ++i)
    if (!IsServedZstdOption(words[i], &found)) return 0;
  *codec = KvL1_Codec::Zstd;
  *level = found;
  return 1;
}

int32_t KvL1_CompressOnThreads(KvL1_Codec codec, int level, int in, int out, int parallel, const char* name) {
  signal(SIGPIPE, SIG_IGN);
  fcntl(out, F_SETFL, fcntl(out, F_GETFL) | O_NONBLOCK);
  // Two threads deflate several times what a browser draws; more would only hold more.
  parallel = parallel < 1 ? 1 : parallel > kMostThreads ? kMostThreads : parallel;
  Pool pool;
  if (!pool.Start(parallel, codec, level)) {
    KvL1_Log("compressing %s: no threads to compress with.\n", name ? name : "?");
    KvL1_CloseQuietly(in);
    return KvL1_CompressorExecErrorExitCode;
  }
  std::deque<std::shared_ptr<ThreadPart>> parts;  // in the order of the input
  bool inputEnded = false;
  int64_t readFromUsecs = 0;
  bool wideInput = false;  // the writing process widens the pipe once, when it runs fast
  int32_t code = 0;
  while (code == 0) {
    const int64_t now = KvTimeMonotonicUsecs();
    // The newest part takes the input until it is full, old, or the input ended.
    ThreadPart* filling = !parts.empty() && !parts.back()->queued ? parts.back().get() : nullptr;
    if (filling && filling->inputSize > 0 &&
        (filling->inputSize >= KvL1_PartBytes || inputEnded || KvL1_PartIsOld(filling->startedUsecs, now))) {
      pool.Hand(parts.back());
      filling = nullptr;
    }
    size_t deflating = 0, waiting = 0;
    for (const auto& p : parts) {
      if (!pool.Done(*p)) {
        if (p->queued) ++deflating;
      } else if (p->failed) {
        code = 255;
      } else {
        waiting += p->output->size() - p->outputAt;
      }
    }
    if (code != 0) {
      KvL1_Log("compressing %s: a part could not be compressed.\n", name ? name : "?");
      break;
    }
    if (inputEnded && parts.empty()) break;
    // Input is read while a thread is free for the part it fills.
    const bool room = !inputEnded && deflating < static_cast<size_t>(parallel) && waiting < kWaitingBytes;
    const bool batched = room && now < readFromUsecs;
    const bool writing = !parts.empty() && pool.Done(*parts.front()) &&
                         parts.front()->outputAt < parts.front()->output->size();
    struct pollfd fds[3];
    nfds_t count = 0;
    fds[count++] = {pool.wakeFd(), POLLIN, 0};
    if (writing) fds[count++] = {out, POLLOUT, 0};
    if (room && !batched) fds[count++] = {in, POLLIN, 0};
    int64_t until = -1;
    if (filling && filling->inputSize > 0 && KvL1_PartAgeUsecs() > 0)
      until = filling->startedUsecs + KvL1_PartAgeUsecs();
    if (batched && (until < 0 || readFromUsecs < until)) until = readFromUsecs;
    int timeout = -1;
    if (until >= 0) timeout = until > now ? static_cast<int>((until - now + 999) / 1000) : 0;
    if (poll(fds, count, timeout) < 0 && errno != EINTR) {
      code = 255;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == pool.wakeFd()) {
        pool.Drain();
      } else if (fds[i].fd == out) {
        ThreadPart& front = *parts.front();
        ssize_t w = write(out, front.output->data() + front.outputAt, front.output->size() - front.outputAt);
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (w <= 0) {
          code = 255;
          break;
        }
        front.outputAt += static_cast<size_t>(w);
      } else if (fds[i].fd == in) {
        if (!filling) {
          auto part = std::make_shared<ThreadPart>();
          try {
            part->input = pool.TakeRoom();
          } catch (...) {
            code = 255;
            break;
          }
          parts.push_back(std::move(part));
          filling = parts.back().get();
        }
        // Straight into the part: the pipe hands over at most what it holds.
        ssize_t r = read(in, filling->input.get() + filling->inputSize, KvL1_PartBytes - filling->inputSize);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r < 0) {
          // Not the end of the input: what follows would be lost from a file that looks
          // complete. The writing process sees its pipe end and rescues the rest.
          KvL1_Log("compressing %s: reading the input failed: %s.\n", name ? name : "?", strerror(errno));
          code = 255;
          break;
        }
        if (r == 0) {
          inputEnded = true;
          if (filling->inputSize == 0) parts.pop_back();
          continue;
        }
        const int64_t at = KvTimeMonotonicUsecs();
        if (filling->inputSize == 0) filling->startedUsecs = at;
        filling->inputSize += static_cast<size_t>(r);
        if (!wideInput) wideInput = fcntl(in, F_GETPIPE_SZ) >= KvL1_WidePipeBytes;
        readFromUsecs = wideInput && static_cast<size_t>(r) < kBatchBytes ? at + kBatchWaitUsecs : 0;
      }
    }
    while (!parts.empty() && pool.Done(*parts.front()) && parts.front()->outputAt == parts.front()->output->size())
      parts.pop_front();
  }
  // After a failure the writing process sees its pipe end: the rest of the file is its.
  KvL1_CloseQuietly(in);
  pool.Stop();
  return code;
}

// ---------------------------------------------------------------- in this process
//
// A writer that asked for it (KvL1CompressInThisProcess) has its built-in compressor run
// on threads of its own process: the bytes go from the writer's rooms and queue blocks
// into a part with one copy, where the pipe to a forked starter cost a copy on each of
// its ends and a fork of the whole writer at every file. The threads serve every such
// file of the process, in the order the parts were handed, and write each file's outputs
// in order, so that its bytes are those the starter's threads make of the same input.
//
// The writer never waits here: a take that finds kHereParts parts not yet written out
// takes nothing, and the writer's queue holds the bytes. Whether it may take again, or
// whether an ended file is written out, the writer learns on the gate: a pipe that it
// fills while it waits, so that its event loop does not see it writable, and that the
// threads drain after each part they wrote out.
namespace {

constexpr size_t kHereParts = 3;  // two being compressed, one written out meanwhile

struct HerePart {
  std::unique_ptr<unsigned char[]> input;
  size_t inputSize = 0;
  std::unique_ptr<Output> output;
  bool done = false;
  bool failed = false;
  bool plain = false;  // the file's plain header: written as it is, at the file's start
};

struct HereWork {
  KvL1_HereCompressor* file;
  std::shared_ptr<HerePart> part;
};

// The process's threads and what they are handed. Never destroyed: a thread may still
// write out a part while the process ends.
struct HerePool {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<HereWork> work;
  int threads = 0;
};

HerePool& ThePool() {
  static HerePool* pool = new HerePool;
  return *pool;
}

}  // namespace

struct KvL1_HereCompressor {
  KvL1_Codec codec = KvL1_Codec::Gzip;
  int level = kGzipLevel;
  int fd = -1;  // the file's own descriptor, duplicated: the threads write there
  int gateRead = -1, gateWrite = -1;
  std::string name;
  // The writer's alone: the part being filled.
  std::unique_ptr<unsigned char[]> filling;
  size_t fillingSize = 0;
  int64_t fillingStartedUsecs = 0;
  // Under the pool's lock from here on.
  int refs = 1;  // the writer's and one for each part handed to the threads
  std::deque<std::shared_ptr<HerePart>> parts;  // handed, in order, until written out
  std::unique_ptr<unsigned char[]> spare;       // one part's input kept for the next
  bool writing = false;  // a thread writes this file's outputs
  bool failed = false;
  bool ended = false;
  bool abandoned = false;
  uint64_t pending = 0;  // input handed and not yet written out
  int64_t progressUsecs = 0;
};

namespace {

// Under the pool's lock.
void Unref(KvL1_HereCompressor* h) {
  if (--h->refs > 0) return;
  KvL1_CloseQuietly(h->fd);
  KvL1_CloseQuietly(h->gateRead);
  KvL1_CloseQuietly(h->gateWrite);
  delete h;
}

// The writer's event loop sees the gate writable again: something changed.
void OpenGate(const KvL1_HereCompressor* h) {
  char bytes[4096];
  while (read(h->gateRead, bytes, sizeof bytes) > 0) {
  }
}

// The writer waits: the gate is full until the threads drain it.
void CloseGate(const KvL1_HereCompressor* h) {
  static const char bytes[4096] = {};
  while (write(h->gateWrite, bytes, sizeof bytes) > 0) {
  }
}

// Writes the file's outputs that are next in order; one thread at a time does, with the
// lock given up while it writes. Under the lock.
void WriteOutputs(KvL1_HereCompressor* h, std::unique_lock<std::mutex>& lock) {
  if (h->writing) return;
  h->writing = true;
  while (!h->abandoned && !h->failed && !h->parts.empty() && h->parts.front()->done) {
    std::shared_ptr<HerePart> p = h->parts.front();
    bool ok = !p->failed;
    if (ok) {
      lock.unlock();
      ok = p->plain ? KvL1_PWriteFully(h->fd, p->input.get(), p->inputSize, 0)
                    : KvL1_WriteFully(h->fd, p->output->data(), p->output->size());
      const int e = errno;
      lock.lock();
      if (!ok) KvL1_Log("compressing %s: writing the file failed: %s.\n", h->name.c_str(), strerror(e));
    } else {
      KvL1_Log("compressing %s: a part could not be compressed.\n", h->name.c_str());
    }
    h->parts.pop_front();
    h->pending -= p->inputSize;
    h->progressUsecs = KvTimeMonotonicUsecs();
    if (!ok) h->failed = true;
  }
  h->writing = false;
  OpenGate(h);
}

void HereWorker() {
  pthread_setname_np(pthread_self(), "krel-compress");
  HerePool& pool = ThePool();
  std::unique_ptr<Codec> codec;
  KvL1_Codec codecKind = KvL1_Codec::Gzip;
  int codecLevel = -1;
  std::unique_lock<std::mutex> lock(pool.mutex);
  for (;;) {
    pool.wake.wait(lock, [&] { return !pool.work.empty(); });
    HereWork job = std::move(pool.work.front());
    pool.work.pop_front();
    KvL1_HereCompressor* h = job.file;
    if (h->abandoned) {
      Unref(h);
      continue;
    }
    const KvL1_Codec kind = h->codec;
    const int level = h->level;
    lock.unlock();
    if (!codec || codecKind != kind || codecLevel != level) {
      codec.reset(new (std::nothrow) Codec(kind, level));
      codecKind = kind;
      codecLevel = level;
    }
    HerePart& part = *job.part;
    std::unique_ptr<Output> output(new (std::nothrow) Output);
    bool ok = false;
    if (part.plain) {
      ok = true;  // written as it came
    } else if (codec && codec->ok() && output && output->Map(codec->Bound(part.inputSize))) {
      output->SetSize(codec->Compress(part.input.get(), part.inputSize, output->data(), output->room()));
      ok = output->size() > 0;
    }
    lock.lock();
    part.output = std::move(output);
    // Only a part's room is kept for the next part: a header keeps its bytes to write.
    if (!part.plain) {
      if (!h->spare) h->spare = std::move(part.input);
      part.input.reset();
    }
    part.failed = !ok;
    part.done = true;
    WriteOutputs(h, lock);
    Unref(h);
  }
}

// Once per process: a fork (a writer child of the proxy, say) takes the pool's lock over
// unheld, and the child has none of the threads.
void PrepareFork() { ThePool().mutex.lock(); }
void AfterForkInParent() { ThePool().mutex.unlock(); }
void AfterForkInChild() {
  HerePool& pool = ThePool();
  pool.threads = 0;
  pool.mutex.unlock();
}

// Under the pool's lock. The threads take no signal: the writer's handlers run on its
// own thread, as they did before there were threads.
bool EnsureThreads(int wanted) {
  HerePool& pool = ThePool();
  static std::once_flag atFork;
  std::call_once(atFork, [] { pthread_atfork(PrepareFork, AfterForkInParent, AfterForkInChild); });
  if (pool.threads >= wanted) return true;
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  while (pool.threads < wanted) {
    try {
      std::thread(HereWorker).detach();
    } catch (...) {
      break;
    }
    ++pool.threads;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return pool.threads > 0;
}

// A part, in the file's order, to the threads.
void Enqueue(KvL1_HereCompressor* h, std::shared_ptr<HerePart> part) {
  HerePool& pool = ThePool();
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (h->pending == 0) h->progressUsecs = KvTimeMonotonicUsecs();
    h->pending += part->inputSize;
    h->parts.push_back(part);
    ++h->refs;
    pool.work.push_back(HereWork{h, std::move(part)});
  }
  pool.wake.notify_one();
}

// The filled part goes to the threads.
void Hand(KvL1_HereCompressor* h) {
  if (!h->filling || h->fillingSize == 0) return;
  auto part = std::make_shared<HerePart>();
  part->input = std::move(h->filling);
  part->inputSize = h->fillingSize;
  h->fillingSize = 0;
  Enqueue(h, std::move(part));
}

}  // namespace

KvL1_HereCompressor* KvL1_StartHereCompressor(KvL1_Codec codec, int level, int parallel, int fd,
                                              const char* name, int* gate) {
  parallel = parallel < 1 ? 1 : parallel > kMostThreads ? kMostThreads : parallel;
  {
    std::lock_guard<std::mutex> lock(ThePool().mutex);
    if (!EnsureThreads(parallel)) return nullptr;
  }
  auto* h = new (std::nothrow) KvL1_HereCompressor;
  if (!h) return nullptr;
  int fds[2] = {-1, -1};
  h->codec = codec;
  h->level = level;
  h->name = name ? name : "?";
  h->fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (h->fd >= 0 && pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    h->gateRead = fds[0];
    h->gateWrite = fds[1];
    fcntl(h->gateWrite, F_SETPIPE_SZ, 4096);  // filled by one write
    *gate = fcntl(h->gateWrite, F_DUPFD_CLOEXEC, 3);
  }
  if (h->gateWrite < 0 || *gate < 0) {
    std::lock_guard<std::mutex> lock(ThePool().mutex);
    Unref(h);
    return nullptr;
  }
  return h;
}

bool KvL1_HereLead(KvL1_HereCompressor* h, const void* bytes, size_t n) {
  if (n == 0) return true;
  auto part = std::make_shared<HerePart>();
  part->input.reset(new (std::nothrow) unsigned char[n]);
  if (!part->input) return false;
  memcpy(part->input.get(), bytes, n);
  part->inputSize = n;
  part->plain = true;
  Enqueue(h, std::move(part));
  return true;
}

ssize_t KvL1_HereTake(KvL1_HereCompressor* h, const void* bytes, size_t n) {
  HerePool& pool = ThePool();
  if (!h->filling) {
    std::unique_ptr<unsigned char[]> room;
    {
      std::unique_lock<std::mutex> lock(pool.mutex);
      if (h->failed) {
        errno = EPIPE;
        return -1;
      }
      if (h->parts.size() >= kHereParts) {
        // The gate closes first: a part written out meanwhile opens it again.
        lock.unlock();
        CloseGate(h);
        lock.lock();
        if (h->parts.size() >= kHereParts) {
          errno = EAGAIN;
          return -1;
        }
        OpenGate(h);
      }
      room = std::move(h->spare);
    }
    if (!room) room.reset(new (std::nothrow) unsigned char[KvL1_PartBytes]);
    if (!room) {
      errno = ENOMEM;
      return -1;
    }
    h->filling = std::move(room);
    h->fillingSize = 0;
    h->fillingStartedUsecs = KvTimeMonotonicUsecs();
  } else {
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (h->failed) {
      errno = EPIPE;
      return -1;
    }
  }
  size_t k = KvL1_PartBytes - h->fillingSize;
  if (k > n) k = n;
  memcpy(h->filling.get() + h->fillingSize, bytes, k);
  h->fillingSize += k;
  // A part is cut as the starter cuts it: full, or as old as a part may grow.
  if (h->fillingSize == KvL1_PartBytes || KvL1_PartIsOld(h->fillingStartedUsecs, KvTimeMonotonicUsecs()))
    Hand(h);
  return static_cast<ssize_t>(k);
}

void KvL1_HereEnd(KvL1_HereCompressor* h) {
  Hand(h);
  h->filling.reset();
  std::lock_guard<std::mutex> lock(ThePool().mutex);
  h->ended = true;
}

int KvL1_HereState(KvL1_HereCompressor* h) {
  std::unique_lock<std::mutex> lock(ThePool().mutex);
  for (int round = 0;; ++round) {
    if (h->failed) return -1;
    if (h->ended && h->parts.empty() && !h->writing) return 1;
    if (round == 1) return 0;
    lock.unlock();
    CloseGate(h);
    lock.lock();
  }
}

uint64_t KvL1_HerePending(KvL1_HereCompressor* h, int64_t* idleUsecs) {
  std::lock_guard<std::mutex> lock(ThePool().mutex);
  const uint64_t pending = h->pending + h->fillingSize;
  if (idleUsecs) *idleUsecs = h->pending ? KvTimeMonotonicUsecs() - h->progressUsecs : 0;
  return pending;
}

void KvL1_HereRelease(KvL1_HereCompressor* h) {
  if (!h) return;
  h->filling.reset();
  std::lock_guard<std::mutex> lock(ThePool().mutex);
  h->abandoned = true;
  Unref(h);
}
