// Layer 1: a compressor starter that deflates its input itself, in parts, several at once
// on threads of its own, where the file's command is a plain gzip.
//
// A browser or a video draws about 140 MB of images a second. The gzip program deflates
// that at level 6 with about 1.3 processors; libdeflate's level 6 gives a few percent
// fewer bytes with about a third of the processor time, and threads need no process, no
// pipes and no copies of each part. The output is what the parts runner makes of it with
// gzip runs: one gzip member a part, which gunzip and every reader of the recording take
// as one stream.
//
// What this process holds is bounded and nothing waits on the file writer: the input
// stops being read while `parallel` parts wait for their threads or are deflated, or
// while the outputs waiting for their turn reach kWaitingBytes; the pipe to the file
// writer is non-blocking. All held stays below parallel x kPartBytes plus kWaitingBytes
// and one part's output (56 MiB at four at once), as with gzip runs, and
// the writing process sees a compressor that takes nothing when the file writer stands.
#include <errno.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/KvTime.h"
#include "recfile/KvL1.h"
#include "recfile/KvL1Internal.h"

namespace {

// gzip's own default level: the bytes stay those users had, a little fewer.
constexpr int kLevel = 6;
constexpr size_t kPartBytes = 8u << 20;
constexpr int64_t kPartAgeUsecs = 2000000;
constexpr size_t kReadBytes = 256u << 10;
constexpr size_t kWaitingBytes = 16u << 20;

struct Part {
  std::vector<unsigned char> input;
  std::string output;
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

  bool Start(int threads) {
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

  void Hand(std::shared_ptr<Part> part) {
    {
      std::lock_guard<std::mutex> lock(fMutex);
      part->queued = true;
      fWork.push_back(std::move(part));
    }
    fWake.notify_one();
  }

  bool Done(const Part& part) {
    std::lock_guard<std::mutex> lock(fMutex);
    return part.done;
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
    pthread_setname_np(pthread_self(), "krel-deflate");
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(kLevel);
    for (;;) {
      std::shared_ptr<Part> part;
      {
        std::unique_lock<std::mutex> lock(fMutex);
        fWake.wait(lock, [this] { return fStopping || !fWork.empty(); });
        if (fStopping) break;
        part = std::move(fWork.front());
        fWork.pop_front();
      }
      std::string output;
      bool ok = false;
      if (compressor) {
        try {
          output.resize(libdeflate_gzip_compress_bound(compressor, part->input.size()));
          size_t n = libdeflate_gzip_compress(compressor, part->input.data(), part->input.size(),
                                              output.data(), output.size());
          // The bound's pages that were never written take no memory, but the string
          // would keep them: the output moves into one of its own size.
          output = std::string(output.data(), n);
          ok = n > 0;
        } catch (...) {
          ok = false;
        }
      }
      {
        std::lock_guard<std::mutex> lock(fMutex);
        part->output = std::move(output);
        std::vector<unsigned char>().swap(part->input);
        part->failed = !ok;
        part->done = true;
      }
      char byte = 0;
      (void)!write(fWakeWrite, &byte, 1);
    }
    if (compressor) libdeflate_free_compressor(compressor);
  }

  std::mutex fMutex;
  std::condition_variable fWake;
  std::deque<std::shared_ptr<Part>> fWork;
  std::vector<std::thread> fThreads;
  bool fStopping = false;
  int fWakeRead = -1, fWakeWrite = -1;
};

}  // namespace

int KvL1_IsPlainProgram(const char* command, const char* program) {
  if (!command || strpbrk(command, " \t")) return 0;
  const char* base = strrchr(command, '/');
  return strcmp(base ? base + 1 : command, program) == 0 ? 1 : 0;
}

int32_t KvL1_DeflateInParts(int in, int out, int parallel, const char* name) {
  signal(SIGPIPE, SIG_IGN);
  fcntl(out, F_SETFL, fcntl(out, F_GETFL) | O_NONBLOCK);
  Pool pool;
  if (!pool.Start(parallel > 0 ? parallel : 1)) {
    KvL1_Log("compressing %s: no threads to deflate with.\n", name ? name : "?");
    KvL1_CloseQuietly(in);
    return KvL1_CompressorExecErrorExitCode;
  }
  std::deque<std::shared_ptr<Part>> parts;  // in the order of the input
  std::vector<unsigned char> buffer(kReadBytes);
  bool inputEnded = false;
  int32_t code = 0;
  while (code == 0) {
    const int64_t now = KvTimeMonotonicUsecs();
    // The newest part takes the input until it is full, old, or the input ended.
    Part* filling = !parts.empty() && !parts.back()->queued ? parts.back().get() : nullptr;
    if (filling && !filling->input.empty() &&
        (filling->input.size() >= kPartBytes || inputEnded || now - filling->startedUsecs >= kPartAgeUsecs)) {
      pool.Hand(parts.back());
      filling = nullptr;
    }
    size_t deflating = 0, waiting = 0;
    for (const auto& p : parts) {
      if (!pool.Done(*p)) {
        if (p->queued) ++deflating;
      } else {
        if (p->failed) code = 255;
        waiting += p->output.size() - p->outputAt;
      }
    }
    if (code != 0) {
      KvL1_Log("compressing %s: a part could not be deflated.\n", name ? name : "?");
      break;
    }
    if (inputEnded && parts.empty()) break;
    // Input is read while a thread is free for the part it fills.
    const bool room = !inputEnded && deflating < static_cast<size_t>(parallel) && waiting < kWaitingBytes;
    const bool writing = !parts.empty() && pool.Done(*parts.front()) &&
                         parts.front()->outputAt < parts.front()->output.size();
    struct pollfd fds[3];
    nfds_t count = 0;
    fds[count++] = {pool.wakeFd(), POLLIN, 0};
    if (writing) fds[count++] = {out, POLLOUT, 0};
    if (room) fds[count++] = {in, POLLIN, 0};
    int timeout = -1;
    if (filling && !filling->input.empty()) {
      const int64_t left = filling->startedUsecs + kPartAgeUsecs - now;
      timeout = left > 0 ? static_cast<int>((left + 999) / 1000) : 0;
    }
    if (poll(fds, count, timeout) < 0 && errno != EINTR) {
      code = 255;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == pool.wakeFd()) {
        pool.Drain();
      } else if (fds[i].fd == out) {
        Part& front = *parts.front();
        ssize_t w = write(out, front.output.data() + front.outputAt, front.output.size() - front.outputAt);
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (w <= 0) {
          code = 255;
          break;
        }
        front.outputAt += static_cast<size_t>(w);
      } else if (fds[i].fd == in) {
        if (!filling) {
          parts.push_back(std::make_shared<Part>());
          filling = parts.back().get();
        }
        size_t want = kReadBytes;
        if (kPartBytes - filling->input.size() < want) want = kPartBytes - filling->input.size();
        ssize_t r = read(in, buffer.data(), want);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r <= 0) {
          inputEnded = true;
          if (filling->input.empty()) parts.pop_back();
          continue;
        }
        if (filling->input.empty()) {
          filling->startedUsecs = KvTimeMonotonicUsecs();
          // Room for the whole part at once: growing by doubling would hold two copies.
          filling->input.reserve(kPartBytes);
        }
        filling->input.insert(filling->input.end(), buffer.data(), buffer.data() + r);
      }
    }
    while (!parts.empty() && pool.Done(*parts.front()) && parts.front()->outputAt == parts.front()->output.size())
      parts.pop_front();
  }
  // After a failure the writing process sees its pipe end: the rest of the file is its.
  KvL1_CloseQuietly(in);
  pool.Stop();
  return code;
}
