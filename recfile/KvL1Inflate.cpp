// Layer 1: gzip data inflated by a thread of the reading process instead of a gunzip
// child. A browser recording inflates to about 140 MB per recorded second; one gunzip
// child inflates about 230 MB/s and so held a replay below twice real time, while zlib
// in the process inflates more than twice that. The thread feeds the same pipe a
// gunzip child would, so the reader, its framing and its ends stay as they were: what
// it hands on is what gunzip writes (every concatenated member, and what came out of a
// damaged or cut member before the damage), and a reader that closes its end early
// ends the thread at its next write.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "recfile/KvL1.h"

namespace {

std::atomic<bool> gInflateInProcess{false};

void CloseQuietly(int fd) {
  if (fd < 0) return;
  while (close(fd) != 0 && errno == EINTR) {
  }
}

bool WriteAll(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Inflates the gzip members read from `in` into `out` until the input ends, a member is
// damaged or the reader has gone; closes both.
void Inflate(int in, int out) {
  // A reader that closed its end makes a write fail with EPIPE; the signal of that write
  // goes to this thread, where it stays blocked.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  constexpr size_t kIn = 256u << 10, kOut = 1u << 20;
  std::vector<unsigned char> input(kIn), output(kOut);
  z_stream z = {};
  bool ok = inflateInit2(&z, 15 + 16) == Z_OK;
  bool inMember = false, readerGone = false;
  while (ok && !readerGone) {
    if (z.avail_in == 0) {
      ssize_t r = read(in, input.data(), kIn);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      z.next_in = input.data();
      z.avail_in = static_cast<uInt>(r);
    }
    // Input after a member's end is the next member, as gunzip takes it.
    if (!inMember && inflateReset(&z) != Z_OK) break;
    inMember = true;
    z.next_out = output.data();
    z.avail_out = kOut;
    int rc = inflate(&z, Z_NO_FLUSH);
    const size_t produced = kOut - z.avail_out;
    if (produced > 0 && !WriteAll(out, output.data(), produced)) readerGone = true;
    if (rc == Z_STREAM_END) inMember = false;
    else if (rc != Z_OK && rc != Z_BUF_ERROR) ok = false;
  }
  if (ok || z.state) inflateEnd(&z);
  CloseQuietly(in);
  CloseQuietly(out);
}

// True for the commands that do what this file does: gunzip (by any path) alone.
bool IsPlainGunzip(const char* command) {
  if (!command) return false;
  const char* base = strrchr(command, '/');
  base = base ? base + 1 : command;
  return strcmp(base, "gunzip") == 0 && !strpbrk(command, " \t");
}

}  // namespace

void KvL1_InflateGzipInProcess(int on) { gInflateInProcess = on != 0; }

int KvL1_InflatesInProcess(const char* command) {
  return gInflateInProcess && IsPlainGunzip(command) ? 1 : 0;
}

int KvL1_StartInflater(int compressedFd, int pipeWriteFd) {
  try {
    std::thread(Inflate, compressedFd, pipeWriteFd).detach();
  } catch (...) {
    return 0;
  }
  return 1;
}
