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
#include "recfile/KvL1Internal.h"

namespace {

std::atomic<bool> gInflateInProcess{false};

// Reads from fd until `bytes` holds `want` bytes or the input ends (a failed read ends
// it there, as it ends gunzip's input); true while more may come.
bool ReadUpTo(int fd, std::vector<unsigned char>* bytes, size_t want) {
  while (bytes->size() < want) {
    const size_t at = bytes->size();
    bytes->resize(want);
    const ssize_t r = read(fd, bytes->data() + at, want - at);
    bytes->resize(at + (r > 0 ? static_cast<size_t>(r) : 0));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
  }
  return true;
}

// Inflates gzip members with zlib, streaming: first `held` (input read already), then
// the rest of `in`, into `out`. For what libdeflate does not take whole: a member cut
// short or damaged hands on the part before the damage, as gunzip does; a member too
// large for a buffer goes through in pieces.
void InflateStreaming(std::vector<unsigned char> held, int in, int out) {
  constexpr size_t kPiece = 1u << 20;
  std::vector<unsigned char> output(kPiece);
  z_stream z = {};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return;
  z.next_in = held.data();
  z.avail_in = static_cast<uInt>(held.size());
  bool more = true;
  for (;;) {
    if (z.avail_in == 0) {
      held.clear();
      more = more && ReadUpTo(in, &held, kPiece);
      if (held.empty()) break;
      z.next_in = held.data();
      z.avail_in = static_cast<uInt>(held.size());
    }
    z.next_out = output.data();
    z.avail_out = kPiece;
    const int rc = inflate(&z, Z_NO_FLUSH);
    const size_t produced = kPiece - z.avail_out;
    if (produced > 0 && !KvL1_WriteFully(out, output.data(), produced)) break;  // the reader has gone
    // Input after a member's end is the next member, as gunzip takes it.
    if (rc == Z_STREAM_END) {
      if (inflateReset(&z) != Z_OK) break;
    } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && z.avail_in == 0)) {
      break;
    }
  }
  inflateEnd(&z);
}

// Inflates the gzip members read from `in` into `out` until the input ends, a member is
// damaged or the reader has gone; closes both. A recording compressed in parts has
// members of 8 MiB of plain data, a few megabytes compressed: each is read whole and
// inflated by libdeflate in one call, about three times as fast as zlib. What is no
// whole member within the bounds below (damage, a cut, a member of a file compressed in
// one piece) goes on through zlib, so that memory stays bounded whatever the file holds.
void Inflate(int in, int out) {
  // Named, so that it can be told apart in ps and gdb (and by the tests).
  pthread_setname_np(pthread_self(), "krel-inflate");
  // A reader that closed its end makes a write fail with EPIPE; the signal of that write
  // goes to this thread, where it stays blocked.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  constexpr size_t kAhead = 16u << 20, kMaxInput = 64u << 20, kMaxOutput = 64u << 20;
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::vector<unsigned char> input, output;
  size_t at = 0, ahead = kAhead, capacity = 16u << 20;
  bool more = true, readerGone = false;
  while (d && !readerGone) {
    if (more && input.size() - at < ahead) {
      input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(at));
      at = 0;
      more = ReadUpTo(in, &input, ahead);
    }
    if (at == input.size()) break;
    output.resize(capacity);
    size_t used = 0, produced = 0;
    const libdeflate_result rc = libdeflate_gzip_decompress_ex(
        d, input.data() + at, input.size() - at, output.data(), capacity, &used, &produced);
    if (rc == LIBDEFLATE_SUCCESS) {
      if (!KvL1_WriteFully(out, output.data(), produced)) readerGone = true;
      at += used;
      ahead = kAhead;
    } else if (rc == LIBDEFLATE_INSUFFICIENT_SPACE && capacity < kMaxOutput) {
      capacity *= 2;
    } else if (rc != LIBDEFLATE_INSUFFICIENT_SPACE && more && ahead < kMaxInput) {
      ahead *= 2;  // the member may go on beyond what was read
    } else {
      break;
    }
  }
  if (d) libdeflate_free_decompressor(d);
  output = std::vector<unsigned char>();
  if (!readerGone && (at < input.size() || more)) {
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(at));
    InflateStreaming(std::move(input), more ? in : -1, out);
  }
  KvL1_CloseQuietly(in);
  KvL1_CloseQuietly(out);
}

}  // namespace

void KvL1_InflateGzipInProcess(int on) { gInflateInProcess = on != 0; }

int KvL1_InflatesInProcess(const char* command) {
  return gInflateInProcess && KvL1_IsPlainProgram(command, "gunzip") ? 1 : 0;
}

int KvL1_StartInflater(int compressedFd, int pipeWriteFd) {
  try {
    std::thread(Inflate, compressedFd, pipeWriteFd).detach();
  } catch (...) {
    return 0;
  }
  return 1;
}
