// Layer 1: gzip and zstd data decompressed by a thread of the reading process instead of
// a gunzip or zstd child. A browser recording inflates to about 140 MB per recorded second; one gunzip
// child inflates about 230 MB/s and so held a replay below twice real time, while
// libdeflate in the process inflates several times that. The thread feeds the same pipe a
// gunzip child would, so the reader, its framing and its ends stay as they were: what
// it hands on is what gunzip writes (every concatenated member, and what came out of a
// damaged or cut member before the damage), and a reader that closes its end early
// ends the thread at its next write. A child's exit status tells its reader that the data
// were damaged; the thread leaves what it found in a verdict the reader takes at the end
// of the data (KvL1GetDecompressionFailure), so that the player says what the tools say.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "recfile/KvL1.h"
#include "recfile/KvL1Internal.h"

// What a decompressing thread found, shared by the thread and the file that reads its
// output; whichever lets go last frees it. The text is written before the thread closes
// its output, so a reader that has seen the end of the data reads it whole.
struct KvL1_DecodeVerdict {
  std::atomic<int> holders{2};
  std::atomic<bool> done{false};
  std::string failure;  // empty: the data were whole
};

namespace {

std::atomic<bool> gInflateInProcess{false};

void Release(KvL1_DecodeVerdict* verdict) {
  if (verdict && verdict->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete verdict;
}

// The error of a failed read of this thread's compressed input, 0 while none failed.
thread_local int tReadErrno = 0;

// The thread's end: what it found, then its descriptors, then its share of the verdict.
// A read that failed ended the input: that, not the cut it left, is what went wrong.
void Finish(KvL1_DecodeVerdict* verdict, const std::string& failure, int in, int out) {
  verdict->failure = tReadErrno
                         ? std::string("the compressed data could not be read (") + strerror(tReadErrno) + ")"
                         : failure;
  verdict->done.store(true, std::memory_order_release);
  KvL1_CloseQuietly(in);
  KvL1_CloseQuietly(out);
  Release(verdict);
}

// SIGPIPE of a write into a pipe whose reader has gone goes to the writing thread, where
// it stays blocked: the write fails with EPIPE instead.
void PrepareThread(const char* name) {
  pthread_setname_np(pthread_self(), name);
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

// Reads from fd until `bytes` holds `want` bytes or the input ends (a failed read ends
// it there, as it ends gunzip's input, and is kept for the verdict); true while more
// may come.
bool ReadUpTo(int fd, std::vector<unsigned char>* bytes, size_t want) {
  while (bytes->size() < want) {
    const size_t at = bytes->size();
    bytes->resize(want);
    const ssize_t r = read(fd, bytes->data() + at, want - at);
    bytes->resize(at + (r > 0 ? static_cast<size_t>(r) : 0));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) tReadErrno = errno;
    if (r <= 0) return false;
  }
  return true;
}

// Inflates gzip members with zlib, streaming: first `held` (input read already), then
// the rest of `in`, into `out`. For what libdeflate does not take whole: a member cut
// short or damaged hands on the part before the damage, as gunzip does; a member too
// large for a buffer goes through in pieces. Returns what was wrong with the data
// (empty when they were whole, or when the reader has gone).
std::string InflateStreaming(std::vector<unsigned char> held, int in, int out, bool afterMember) {
  constexpr size_t kPiece = 1u << 20;
  std::vector<unsigned char> output(kPiece);
  z_stream z = {};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "the gzip data could not be inflated (out of memory)";
  z.next_in = held.data();
  z.avail_in = static_cast<uInt>(held.size());
  bool more = in >= 0, inMember = false;
  std::string failure;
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
    const uInt before = z.avail_in;
    const int rc = inflate(&z, Z_NO_FLUSH);
    inMember = inMember || z.avail_in != before;
    const size_t produced = kPiece - z.avail_out;
    if (produced > 0 && !KvL1_WriteFully(out, output.data(), produced)) {
      inflateEnd(&z);
      return "";  // the reader has gone: nothing to tell
    }
    // Input after a member's end is the next member, as gunzip takes it.
    if (rc == Z_STREAM_END) {
      afterMember = true;
      inMember = false;
      if (inflateReset(&z) != Z_OK) break;
    } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && z.avail_in == 0)) {
      inMember = false;
      if (afterMember && rc == Z_DATA_ERROR && z.total_out == 0)
        failure = "data that are no gzip member follow the last member";
      else
        failure = std::string("a gzip member is damaged (") + (z.msg ? z.msg : "inflate failed") + ")";
      break;
    }
  }
  inflateEnd(&z);
  if (inMember) return "the gzip data are cut short inside a member";
  if (failure.empty() && !afterMember) return "the gzip data end before their first member";
  return failure;
}

// Inflates the gzip members read from `in` into `out` until the input ends, a member is
// damaged or the reader has gone; closes both. A recording compressed in parts has
// members of 8 MiB of plain data, a few megabytes compressed: each is read whole and
// inflated by libdeflate in one call, about three times as fast as zlib. What is no
// whole member within the bounds below (damage, a cut, a member of a file compressed in
// one piece) goes on through zlib, so that memory stays bounded whatever the file holds.
void Inflate(int in, int out, KvL1_DecodeVerdict* verdict) {
  // Named, so that it can be told apart in ps and gdb (and by the tests).
  PrepareThread("krel-inflate");
  constexpr size_t kAhead = 16u << 20, kMaxInput = 64u << 20, kMaxOutput = 64u << 20;
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::vector<unsigned char> input, output;
  size_t at = 0, ahead = kAhead, capacity = 16u << 20;
  bool more = true, readerGone = false, afterMember = false;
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
      afterMember = true;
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
  std::string failure;
  if (!readerGone && (at < input.size() || more || !afterMember)) {
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(at));
    failure = InflateStreaming(std::move(input), more ? in : -1, out, afterMember);
  }
  Finish(verdict, failure, in, out);
}

// Decompresses the zstd frames read from `in` into `out`, streaming, until the input
// ends, a frame is damaged or the reader has gone; closes both. Frames follow each other
// as concatenated gzip members do (a recording compressed in parts). The window a frame
// may ask for is zstd's own default bound, so that memory stays bounded whatever the file
// holds and every file `zstd -d` reads reads here too.
void Unzstd(int in, int out, KvL1_DecodeVerdict* verdict) {
  PrepareThread("krel-unzstd");
  // zstd's own buffer sizes, as the zstd program reads and writes: what of a damaged
  // frame comes out before the damage is then what that program hands on.
  const size_t inPiece = ZSTD_DStreamInSize(), outPiece = ZSTD_DStreamOutSize();
  ZSTD_DCtx* z = ZSTD_createDCtx();
  if (!z || ZSTD_isError(ZSTD_DCtx_setParameter(z, ZSTD_d_windowLogMax, 27))) {
    ZSTD_freeDCtx(z);
    Finish(verdict, "the zstd data could not be decompressed (out of memory)", in, out);
    return;
  }
  std::vector<unsigned char> input, output(outPiece);
  bool more = true, inFrame = false, sawFrame = false, readerGone = false;
  std::string failure;
  ZSTD_inBuffer from = {nullptr, 0, 0};
  for (;;) {
    if (from.pos == from.size) {
      input.clear();
      more = more && ReadUpTo(in, &input, inPiece);
      if (input.empty()) break;
      from = {input.data(), input.size(), 0};
    }
    ZSTD_outBuffer to = {output.data(), output.size(), 0};
    const size_t rc = ZSTD_decompressStream(z, &to, &from);
    if (to.pos > 0 && !KvL1_WriteFully(out, output.data(), to.pos)) {
      readerGone = true;  // nothing to tell
      break;
    }
    if (ZSTD_isError(rc)) {
      inFrame = false;
      if (sawFrame && ZSTD_getErrorCode(rc) == ZSTD_error_prefix_unknown)
        failure = "data that are no zstd frame follow the last frame";
      else
        failure = std::string("a zstd frame is damaged (") + ZSTD_getErrorName(rc) + ")";
      break;
    }
    // 0: a frame ended here and the next input begins a new one. Otherwise the frame
    // goes on, or its output waits in the context.
    inFrame = rc != 0;
    sawFrame = sawFrame || rc == 0;
  }
  if (readerGone) failure.clear();
  else if (inFrame) failure = "the zstd data are cut short inside a frame";
  else if (failure.empty() && !sawFrame) failure = "the zstd data end before their first frame";
  ZSTD_freeDCtx(z);
  Finish(verdict, failure, in, out);
}

// "zstd -d" and its spellings: the program zstd decompressing (or unzstd, zstdcat), to
// standard output, with nothing else asked of it.
bool IsZstdDecompressor(const char* command) {
  if (!command) return false;
  std::vector<std::string> words;
  std::string word;
  for (const char* p = command;; ++p) {
    if (*p == ' ' || *p == '\t' || *p == 0) {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*p == 0) break;
    } else {
      word += *p;
    }
  }
  if (words.empty()) return false;
  const size_t slash = words[0].rfind('/');
  const std::string program = slash == std::string::npos ? words[0] : words[0].substr(slash + 1);
  bool decompress = program == "unzstd" || program == "zstdcat";
  if (!decompress && program != "zstd") return false;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--decompress" || w == "--uncompress") {
      decompress = true;
    } else if (w == "--stdout" || w == "--quiet" || w == "--no-progress") {
    } else if (w.size() >= 2 && w[0] == '-' && w[1] != '-') {
      for (size_t k = 1; k < w.size(); ++k) {
        if (w[k] == 'd') decompress = true;
        else if (w[k] != 'c' && w[k] != 'q' && w[k] != 'f') return false;
      }
    } else {
      return false;  // a file name, a dictionary, a memory limit: the child's to do
    }
  }
  return decompress;
}

}  // namespace

void KvL1_InflateGzipInProcess(int on) { gInflateInProcess = on != 0; }

int KvL1_InflatesInProcess(const char* command) {
  if (!gInflateInProcess) return 0;
  return KvL1_IsPlainProgram(command, "gunzip") || IsZstdDecompressor(command) ? 1 : 0;
}

int KvL1_StartInflater(const char* command, int compressedFd, int pipeWriteFd, KvL1_DecodeVerdict** verdict) {
  auto* shared = new (std::nothrow) KvL1_DecodeVerdict;
  if (!shared) return 0;
  try {
    if (IsZstdDecompressor(command))
      std::thread(Unzstd, compressedFd, pipeWriteFd, shared).detach();
    else
      std::thread(Inflate, compressedFd, pipeWriteFd, shared).detach();
  } catch (...) {
    delete shared;
    return 0;
  }
  *verdict = shared;
  return 1;
}

const char* KvL1_DecodeFailure(const KvL1_DecodeVerdict* verdict) {
  if (!verdict || !verdict->done.load(std::memory_order_acquire) || verdict->failure.empty()) return nullptr;
  return verdict->failure.c_str();
}

void KvL1_ReleaseDecodeVerdict(KvL1_DecodeVerdict* verdict) { Release(verdict); }
