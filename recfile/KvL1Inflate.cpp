// Layer 1: gzip data inflated by a thread of the reading process instead of a gunzip
// child. A browser recording inflates to about 140 MB per recorded second; one gunzip
// child inflates about 230 MB/s and so held a replay below twice real time, while
// libdeflate in the process inflates several times that. The thread feeds the same pipe a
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
#include <libdeflate.h>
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

// Inflates gzip members from [p, p + n) with zlib, streaming, into `out`; false once the
// reader has gone. Used for what libdeflate does not take whole: a member cut short or
// damaged hands on the part before the damage, as gunzip does.
bool InflateStreaming(const unsigned char* p, size_t n, int out) {
  constexpr size_t kOut = 1u << 20;
  std::vector<unsigned char> output(kOut);
  z_stream z = {};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return true;
  z.next_in = const_cast<unsigned char*>(p);
  z.avail_in = static_cast<uInt>(n);
  bool readerGone = false;
  while (z.avail_in > 0 && !readerGone) {
    z.next_out = output.data();
    z.avail_out = kOut;
    const int rc = inflate(&z, Z_NO_FLUSH);
    const size_t produced = kOut - z.avail_out;
    if (produced > 0 && !WriteAll(out, output.data(), produced)) readerGone = true;
    // Input after a member's end is the next member, as gunzip takes it.
    if (rc == Z_STREAM_END) {
      if (inflateReset(&z) != Z_OK) break;
    } else if (rc != Z_OK) {
      break;
    }
  }
  inflateEnd(&z);
  return !readerGone;
}

// Reads fd to its end; a failed read ends the data there, as it ends gunzip's input.
void ReadAll(int fd, std::vector<unsigned char>* bytes) {
  constexpr size_t kPiece = 1u << 20;
  for (;;) {
    const size_t at = bytes->size();
    bytes->resize(at + kPiece);
    const ssize_t r = read(fd, bytes->data() + at, kPiece);
    bytes->resize(at + (r > 0 ? static_cast<size_t>(r) : 0));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
  }
}

// Inflates the gzip members read from `in` into `out` until the input ends, a member is
// damaged or the reader has gone; closes both. The compressed rest of a recording file
// is a few megabytes, so it is read whole: libdeflate then inflates each member in one
// call, about three times as fast as zlib, into a buffer that grows until the member
// fits (a recording compressed in parts has members of 8 MiB of plain data).
void Inflate(int in, int out) {
  // Named, so that it can be told apart in ps and gdb (and by the tests).
  pthread_setname_np(pthread_self(), "krel-inflate");
  // A reader that closed its end makes a write fail with EPIPE; the signal of that write
  // goes to this thread, where it stays blocked.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  std::vector<unsigned char> input;
  ReadAll(in, &input);
  CloseQuietly(in);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::vector<unsigned char> output;
  size_t capacity = 16u << 20;
  constexpr size_t kMaxCapacity = size_t(1) << 31;
  size_t at = 0;
  bool readerGone = false;
  while (d && at < input.size() && !readerGone) {
    output.resize(capacity);
    size_t used = 0, produced = 0;
    const libdeflate_result rc = libdeflate_gzip_decompress_ex(
        d, input.data() + at, input.size() - at, output.data(), capacity, &used, &produced);
    if (rc == LIBDEFLATE_INSUFFICIENT_SPACE && capacity < kMaxCapacity) {
      capacity *= 2;
      continue;
    }
    if (rc != LIBDEFLATE_SUCCESS) break;
    if (!WriteAll(out, output.data(), produced)) readerGone = true;
    at += used;
  }
  if (d) libdeflate_free_decompressor(d);
  output = std::vector<unsigned char>();
  // What is left is not a whole member: zlib hands on what lies before its damage.
  if (!readerGone && at < input.size()) InflateStreaming(input.data() + at, input.size() - at, out);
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
