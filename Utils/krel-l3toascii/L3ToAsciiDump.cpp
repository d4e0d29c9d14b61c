// The frame loop of a dump. Besides printing, it watches the framing: a recording
// that ends inside a frame, lacks its EndOfFile frame, holds frames shorter or longer
// than their fields, frame types no recording holds, or compressed data its
// decompressor rejects is reported as damaged, after every frame before the damage
// has been printed.
#include "Utils/krel-l3toascii/L3ToAsciiDump.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <signal.h>
#include <stdio_ext.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "Utils/krel-l3toascii/L3ToAscii.h"
#include "base/KvChildManager.h"
#include "base/KvFile.h"
#include "base/KvPaths.h"
#include "base/KvStream.h"
#include "recfile/KvL1.h"
#include "recfile/KvL3.h"
#include "recfile/KvL3FramesControl.h"
#include "recfile/KvL3FramesResources.h"
#include "recfile/KvL3Header.h"

L3ToAscii_Result L3ToAscii_PrintFrame(L3ToAscii_Context* ctx, uint32_t type) {
  L3ToAscii_Result result = L3ToAscii_Printed;
  if (L3ToAscii_PrintControlFrame(ctx, type, &result) ||
      L3ToAscii_PrintResourceFrame(ctx, type, &result) ||
      L3ToAscii_PrintDrawingFrame(ctx, type, &result) || L3ToAscii_PrintInputFrame(ctx, type, &result))
    return result;
  fprintf(ctx->out, "Unknown frame type %0#10x\n", type);
  return L3ToAscii_Unknown;
}

namespace {

std::string FirstReadable(const char* a, const char* b) {
  return KvUtils_FileExistsAndIsReadable(a) ? a : b;
}

// What is left of the current frame once its reader is done.
struct FrameRest {
  uint64_t bytes = 0;
};

FrameRest DrainFrame(KvL3InFile* in) {
  FrameRest rest;
  unsigned char buf[4096];
  int got;
  do {
    got = 0;
    KvError err = nullptr;
    KvL3_Read(in, buf, sizeof buf, &got, &err);
    KvError_Release(&err);
    rest.bytes += static_cast<uint64_t>(got > 0 ? got : 0);
  } while (got == static_cast<int>(sizeof buf));
  return rest;
}

// Called after a frame was read to its end: any end of the data there means the file
// was cut inside the frame (or could not be read further).
bool DataEndedInsideFrame(KvL3InFile* in) {
  KvL1InFile* l1 = KvL3GetL1InFile(in);
  if (!l1) return false;
  KvL1InputEnd end = KvL1GetInputEnd(l1);
  return end == KvL1InputEnd_InsideFrame || end == KvL1InputEnd_PartialWord ||
         end == KvL1InputEnd_ReadError;
}

struct DumpState {
  bool truncatedInCallback = false;
};

// Byte-order frames never reach the loop; the file's own handling still applies, and
// the frame is read to its end so that a cut inside it is seen.
void ByteOrderThenDrain(KvL3InFile* file, uint32_t type, void* userData, KvError* err,
                        KvL3CallbackNode* node) {
  KvL3_ByteOrderCallback(file, type, nullptr, err, node);
  DrainFrame(file);
  if (DataEndedInsideFrame(file)) static_cast<DumpState*>(userData)->truncatedInCallback = true;
}

// The lines of one frame are held back until the frame turns out whole, so that a cut
// frame prints nothing.
class FrameBuffer {
 public:
  FrameBuffer() {
    cookie_io_functions_t io = {nullptr, &FrameBuffer::Write, nullptr, nullptr};
    file_ = fopencookie(this, "w", io);
    if (file_) {
      setvbuf(file_, nullptr, _IOFBF, 64 << 10);
      __fsetlocking(file_, FSETLOCKING_BYCALLER);
    }
  }
  ~FrameBuffer() {
    if (file_) fclose(file_);
  }
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;

  FILE* file() const { return file_; }
  void CommitTo(FILE* out) {
    fflush(file_);
    if (!text_.empty()) fwrite(text_.data(), 1, text_.size(), out);
    text_.clear();
  }

 private:
  static ssize_t Write(void* self, const char* data, size_t size) {
    static_cast<FrameBuffer*>(self)->text_.append(data, size);
    return static_cast<ssize_t>(size);
  }
  FILE* file_ = nullptr;
  std::string text_;
};

std::string DirnameOf(const char* filename) {
  std::vector<char> copy(filename, filename + strlen(filename) + 1);
  return dirname(copy.data());
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buf[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

void ReportCannotOpen(const char* filename) {
  fprintf(stderr, "could not open file \"%s\"\n", filename);
  struct stat st;
  const char* reason = nullptr;
  if (stat(filename, &st) != 0)
    reason = strerror(errno);
  else if (S_ISDIR(st.st_mode))
    reason = "it is a directory";
  else if (!S_ISREG(st.st_mode))
    reason = "it is not a regular file";
  else
    reason = "it is not readable";
  fprintf(stderr, "krel-l3toascii: %s: %s\n", filename, reason);
}

// The decompressor's standard error, kept in an unlinked temporary file: bunzip2
// reports trailing garbage only there and still exits 0, so whatever a decompressor
// says counts as damage. A file, not a pipe: a talkative decompressor cannot block on it.
class DecompressorMessages {
 public:
  DecompressorMessages() = default;
  ~DecompressorMessages() {
    if (file_) fclose(file_);
  }
  DecompressorMessages(const DecompressorMessages&) = delete;
  DecompressorMessages& operator=(const DecompressorMessages&) = delete;

  // Runs start (which forks the decompressor) with standard error pointed at the file.
  // Without a temporary file the decompressor keeps the tool's standard error.
  template <typename F>
  void Around(F start) {
    if (!file_) file_ = tmpfile();
    int saved = file_ ? fcntl(2, F_DUPFD_CLOEXEC, 3) : -1;
    if (saved < 0 || dup2(fileno(file_), 2) < 0) {
      if (saved >= 0) close(saved);
      start();
      return;
    }
    start();
    dup2(saved, 2);
    close(saved);
  }

  // What the decompressor wrote, without trailing newlines.
  std::string Text() {
    std::string text;
    if (!file_) return text;
    fflush(file_);
    rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file_)) > 0 && text.size() < (64u << 10)) text.append(buf, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

 private:
  FILE* file_ = nullptr;
};

// The message for a file whose first frame is no recording's magic cookie.
void ReportNotARecording(const char* filename) {
  fprintf(stderr, "krel-l3toascii: %s: not a recording file (it does not begin with a recording's magic cookie)\n",
          filename);
}

}  // namespace

std::string L3ToAscii_DecompressCommandOfMethod(const char* method, const std::string& gunzipCommand) {
  if (!method || !*method) return gunzipCommand;
  KvError err = nullptr;
  char* registered = KvUtils_GetDecompressProgram(method, &err);
  KvError_Release(&err);
  if (registered) {
    std::string command = registered;
    free(registered);
    return command;
  }
  std::string m = method;
  if (m == "gzip" || m == "gz") return gunzipCommand;
  if (m == "bzip2" || m == "bz2") return FirstReadable("/bin/bunzip2", "/usr/bin/bunzip2");
  if (m == "xz") return FirstReadable("/usr/bin/unxz", "/bin/unxz");
  if (m == "zstd") return FirstReadable("/usr/bin/zstd", "/bin/zstd") + " -d";
  return "";
}

int L3ToAscii_DumpFile(const char* filename, bool showFrameNum, const std::string& gunzipCommand,
                       FILE* out) {
  if (KvUtils_IsDirectory(filename)) {
    ReportCannotOpen(filename);
    return L3ToAscii_ExitCannotOpen;
  }
  KvError err = nullptr;
  KvUtils_ReadStream* stream = KvUtils_OpenReadStream(filename, &err);
  KvError_Release(&err);
  if (!stream) {
    ReportCannotOpen(filename);
    return L3ToAscii_ExitCannotOpen;
  }
  KvL3InFile* in = KvL3OpenInput(stream, filename, &err);
  KvError_Release(&err);
  if (!in) {
    // Whether the stream went with the failed open is not known: leave it to the exit.
    ReportCannotOpen(filename);
    return L3ToAscii_ExitCannotOpen;
  }
  DumpState state;
  KvL3SetFileCallback(in, KvL3FrameType_ByteOrder, ByteOrderThenDrain, &state, &err);
  KvError_Release(&err);

  std::string dir = DirnameOf(filename);
  FrameBuffer frame;
  if (!frame.file()) {
    KvL3CloseInput(in, &err);
    KvError_Release(&err);
    fprintf(stderr, "krel-l3toascii: out of memory\n");
    return L3ToAscii_ExitFailure;
  }
  L3ToAscii_Context ctx;
  ctx.in = in;
  ctx.out = frame.file();
  ctx.dirname = dir.c_str();
  ctx.showFrameNum = showFrameNum;

  std::vector<std::string> damage;
  // The frames named in damage: the reader's own findings in other frames come after.
  std::vector<int32_t> namedFrames;
  auto found = [&](int frame, std::string text) {
    damage.push_back(std::move(text));
    namedFrames.push_back(frame);
  };
  bool notRecording = false;
  bool sawFrame = false;
  bool sawEndOfFile = false;
  bool stoppedEarly = false;
  std::string decompressor;
  int decompressorPid = -1;
  DecompressorMessages decompressorMessages;
  int firstFrameAfterEnd = 0;

  // A reader that has gone away (a pager quit) ends the dump; layer 1 keeps SIGPIPE
  // from ending the process, so the stream's error flag tells.
  int outputErrno = 0;
  auto commit = [&]() {
    frame.CommitTo(out);
    if (!ferror(out)) return true;
    outputErrno = errno ? errno : EIO;
    stoppedEarly = true;
    return false;
  };

  uint32_t type = 0;
  KSL3Frame* framePtr = nullptr;
  while (KvL3NextFrameWithFramePtr(in, &type, &framePtr, &err)) {
    KvError_Release(&err);
    int frameNum = KvL3GetFrameNum(in);
    if (sawEndOfFile && !firstFrameAfterEnd) firstFrameAfterEnd = frameNum;
    if (!sawFrame) {
      sawFrame = true;
      char cookie[1000];
      memset(cookie, 0, sizeof cookie);
      if (type == KvL3FrameType_MagicCookie) {
        KvL3ReadMagicCookie(in, cookie, sizeof cookie, &err);
        KvError_Release(&err);
        cookie[sizeof cookie - 1] = 0;
      }
      if (type != KvL3FrameType_MagicCookie || !KvL3IsRecordingCookie(cookie)) {
        notRecording = true;
        stoppedEarly = true;
        break;
      }
      fprintf(frame.file(), "MagicCookie: \"%s\"\n", cookie);
    } else if (type == KvL3FrameType_StartOfCompressedData) {
      char* method = nullptr;
      KvL3ReadStartOfCompressedData(in, &method, &err);
      KvError_Release(&err);
      fprintf(frame.file(), "StartOfCompressedData: method=\"%s\"\n", L3ToAscii_Str(method));
      decompressor = L3ToAscii_DecompressCommandOfMethod(method, gunzipCommand);
      if (decompressor.empty()) {
        commit();
        found(frameNum, Format("the data after frame #%d are compressed with \"%s\", a method without a known decompressor",
                              frameNum, method));
        free(method);
        stoppedEarly = true;
        break;
      }
      free(method);
      // Decompression starts after the end of this frame.
      DrainFrame(in);
      if (DataEndedInsideFrame(in)) {
        found(frameNum, Format("truncated: the data end inside frame #%d", frameNum));
        break;
      }
      if (!commit()) break;
      decompressorMessages.Around([&]() { KvL3TurnOnDecompression(in, decompressor.c_str(), &err); });
      KvError_Release(&err);
      KvL1InFile* l1 = KvL3GetL1InFile(in);
      if (l1 && l1->decompressorPid > 0) decompressorPid = l1->decompressorPid;
      continue;
    } else {
      L3ToAscii_Result result = L3ToAscii_PrintFrame(&ctx, type);
      if (result == L3ToAscii_Short)
        found(frameNum, Format("frame #%d (type %0#10x) ends before all its fields", frameNum, type));
      else if (result == L3ToAscii_Unknown)
        found(frameNum, Format("frame #%d has type %0#10x, which no recording holds", frameNum, type));
      if (type == KvL3FrameType_EndOfFile) sawEndOfFile = true;
      if (result == L3ToAscii_Unknown) {
        // Its body is not read, so its length says nothing.
        DrainFrame(in);
        if (DataEndedInsideFrame(in)) {
          found(frameNum, Format("truncated: the data end inside frame #%d", frameNum));
          break;
        }
        if (!commit()) break;
        continue;
      }
    }
    // Layer 2 completes the last word of a frame with up to three zero bytes, and a few
    // frames end in an optional field that their reader may skip; a rest longer than one
    // word means the stored counts do not describe the frame.
    FrameRest rest = DrainFrame(in);
    if (DataEndedInsideFrame(in)) {
      found(frameNum, Format("truncated: the data end inside frame #%d", frameNum));
      break;
    }
    if (!commit()) break;
    if (rest.bytes > 4)
      found(frameNum, Format("frame #%d (type %0#10x) holds %llu bytes more than its fields", frameNum, type,
                             static_cast<unsigned long long>(rest.bytes)));
  }
  KvError_Release(&err);

  if (state.truncatedInCallback)
    found(KvL3GetFrameNum(in), Format("truncated: the data end inside frame #%d", KvL3GetFrameNum(in)));
  KvL1InFile* l1 = KvL3GetL1InFile(in);
  if (l1 && l1->stream && KvUtils_ReadStreamHasError(l1->stream))
    damage.push_back("the file could not be read to its end (read error)");
  if (!notRecording && !sawFrame) notRecording = true;
  // What the reader itself found and the checks above do not see (a frame too short to
  // hold its type ends the reading there), in the words every tool uses. A damage the
  // dump named before does not hide them: tools that read fewer fields meet these first.
  if (firstFrameAfterEnd)
    found(firstFrameAfterEnd, Format("frame #%d and those after it follow the EndOfFile frame", firstFrameAfterEnd));
  if (!notRecording && !stoppedEarly) {
    if (char* finding =
            KvL3DescribeInputDamageExcept(in, namedFrames.data(), static_cast<int>(namedFrames.size()), &err)) {
      damage.push_back(finding);
      free(finding);
    }
    KvError_Release(&err);
  }
  if (!notRecording && !stoppedEarly && damage.empty() && !sawEndOfFile)
    damage.push_back("truncated: the file ends without an EndOfFile frame");

  const int lastFrame = KvL3GetFrameNum(in);
  KvL3CloseInput(in, &err);
  KvError_Release(&err);

  // The decompressor sees the end of its output pipe once the input is closed.
  if (decompressorPid > 0) {
    int status = 0;
    pid_t r;
    do {
      r = waitpid(decompressorPid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r == decompressorPid && !stoppedEarly) {
      // Where the decompressed data ended, in the words the readers that decompress in
      // their own process use.
      const std::string where = Format("after frame #%d the compressed data are damaged: ", lastFrame);
      if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        damage.insert(damage.begin(), where + Format("the decompressor \"%s\" failed with exit code %d",
                                                     decompressor.c_str(), WEXITSTATUS(status)));
      else if (WIFSIGNALED(status) && !(WTERMSIG(status) == SIGPIPE && !damage.empty()))
        damage.insert(damage.begin(), where + Format("the decompressor \"%s\" was killed by signal %d",
                                                     decompressor.c_str(), WTERMSIG(status)));
      std::string said = decompressorMessages.Text();
      if (!said.empty())
        damage.insert(damage.begin(), where + Format("the decompressor \"%s\" reported: %s",
                                                     decompressor.c_str(), said.c_str()));
    }
  }

  if (!outputErrno && (fflush(out) != 0 || ferror(out))) outputErrno = errno ? errno : EIO;
  if (outputErrno) {
    // A closed pipe is how a reader says it has seen enough; nothing to report.
    if (outputErrno != EPIPE)
      fprintf(stderr, "krel-l3toascii: could not write the dump: %s\n", strerror(outputErrno));
    return L3ToAscii_ExitFailure;
  }
  if (notRecording) {
    ReportNotARecording(filename);
    return L3ToAscii_ExitNotARecording;
  }
  for (const std::string& d : damage) fprintf(stderr, "krel-l3toascii: %s: %s\n", filename, d.c_str());
  if (!damage.empty()) return L3ToAscii_ExitDamaged;
  return L3ToAscii_ExitOk;
}
