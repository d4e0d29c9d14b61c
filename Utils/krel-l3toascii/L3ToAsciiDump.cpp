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
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <span>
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
#include "recfile/KvL3Open.h"

namespace {

// Every family's printers in one list sorted by type: one binary search per frame.
std::vector<L3ToAscii_FramePrinter> AllPrinters() {
  std::vector<L3ToAscii_FramePrinter> all;
  for (std::span<const L3ToAscii_FramePrinter> family :
       {L3ToAscii_ControlPrinters, L3ToAscii_ResourcePrinters, L3ToAscii_DrawingPrinters, L3ToAscii_InputPrinters})
    all.insert(all.end(), family.begin(), family.end());
  std::stable_sort(all.begin(), all.end(),
                   [](const L3ToAscii_FramePrinter& a, const L3ToAscii_FramePrinter& b) { return a.type < b.type; });
  return all;
}

}  // namespace

L3ToAscii_Result L3ToAscii_PrintFrame(L3ToAscii_Context* ctx, uint32_t type) {
  static const std::vector<L3ToAscii_FramePrinter> printers = AllPrinters();
  auto it = std::lower_bound(printers.begin(), printers.end(), type,
                             [](const L3ToAscii_FramePrinter& p, uint32_t t) { return p.type < t; });
  if (it == printers.end() || it->type != type) {
    fprintf(ctx->out, "Unknown frame type %0#10x\n", type);
    return L3ToAscii_Unknown;
  }
  KvError err = nullptr;
  int complete = it->print(ctx, type, &err);
  KvError_Release(&err);
  return complete ? L3ToAscii_Printed : L3ToAscii_Short;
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

void ReportCannotOpen(const char* filename, KvL3OpenOutcome why, int sysErrno) {
  fprintf(stderr, "could not open file \"%s\"\n", filename);
  fprintf(stderr, "krel-l3toascii: %s: %s\n", filename, KvL3OpenOutcomeReason(why, sysErrno));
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


// One dump of an opened recording file: the frame loop and what it finds on the way,
// then the judgement of what was read and the report.
class FileDump {
 public:
  FileDump(KvL3InFile* in, const char* filename, bool showFrameNum, const std::string& gunzipCommand, FILE* out)
      : in_(in), filename_(filename), gunzipCommand_(gunzipCommand), out_(out), dir_(DirnameOf(filename)) {
    KvError err = nullptr;
    KvL3SetFileCallback(in, KvL3FrameType_ByteOrder, ByteOrderThenDrain, &state_, &err);
    KvError_Release(&err);
    ctx_.in = in;
    ctx_.out = frame_.file();
    ctx_.dirname = dir_.c_str();
    ctx_.showFrameNum = showFrameNum;
  }
  FileDump(const FileDump&) = delete;
  FileDump& operator=(const FileDump&) = delete;

  // Without the buffer of a frame's lines nothing can be printed.
  bool Ready() const { return frame_.file() != nullptr; }

  void ReadFrames();
  // Adds what the reader and the decompressor found at the end, and closes the input.
  void JudgeWhatWasRead();
  // The messages on standard error; returns the exit code.
  int Report();

 private:
  // What the frame loop does after one frame.
  enum class Step {
    CheckRest,  // check the rest of the frame, then go on
    Next,       // go on with the next frame
    Stop        // the dump ends here
  };
  Step FirstFrame(uint32_t type);
  Step StartOfCompressedData(int frameNum);
  Step PrintedFrame(uint32_t type, int frameNum);
  Step CheckRest(uint32_t type, int frameNum);
  bool EndedInside(int frameNum);
  bool Commit();
  void Found(int frameNum, std::string text) {
    damage_.push_back(std::move(text));
    namedFrames_.push_back(frameNum);
  }
  void ReapDecompressor(int lastFrame);

  KvL3InFile* in_;
  const char* filename_;
  const std::string& gunzipCommand_;
  FILE* out_;
  std::string dir_;
  DumpState state_;
  FrameBuffer frame_;
  L3ToAscii_Context ctx_;

  std::vector<std::string> damage_;
  // The frames named in damage_: the reader's own findings in other frames come after.
  std::vector<int32_t> namedFrames_;
  bool notRecording_ = false;
  bool sawFrame_ = false;
  bool sawEndOfFile_ = false;
  bool stoppedEarly_ = false;
  std::string decompressor_;
  int decompressorPid_ = -1;
  DecompressorMessages decompressorMessages_;
  int firstFrameAfterEnd_ = 0;
  int outputErrno_ = 0;
};

void FileDump::ReadFrames() {
  uint32_t type = 0;
  KSL3Frame* framePtr = nullptr;
  KvError err = nullptr;
  while (KvL3NextFrameWithFramePtr(in_, &type, &framePtr, &err)) {
    KvError_Release(&err);
    int frameNum = KvL3GetFrameNum(in_);
    if (sawEndOfFile_ && !firstFrameAfterEnd_) firstFrameAfterEnd_ = frameNum;
    Step step = !sawFrame_ ? FirstFrame(type)
                : type == KvL3FrameType_StartOfCompressedData ? StartOfCompressedData(frameNum)
                                                              : PrintedFrame(type, frameNum);
    if (step == Step::CheckRest) step = CheckRest(type, frameNum);
    if (step == Step::Stop) break;
  }
  KvError_Release(&err);
}

FileDump::Step FileDump::FirstFrame(uint32_t type) {
  sawFrame_ = true;
  char cookie[1000];
  memset(cookie, 0, sizeof cookie);
  if (type == KvL3FrameType_MagicCookie) {
    KvError err = nullptr;
    KvL3ReadMagicCookie(in_, cookie, sizeof cookie, &err);
    KvError_Release(&err);
    cookie[sizeof cookie - 1] = 0;
  }
  if (type != KvL3FrameType_MagicCookie || !KvL3IsRecordingCookie(cookie)) {
    notRecording_ = true;
    stoppedEarly_ = true;
    return Step::Stop;
  }
  fprintf(frame_.file(), "MagicCookie: \"%s\"\n", cookie);
  return Step::CheckRest;
}

FileDump::Step FileDump::StartOfCompressedData(int frameNum) {
  char* method = nullptr;
  KvError err = nullptr;
  KvL3ReadStartOfCompressedData(in_, &method, &err);
  KvError_Release(&err);
  fprintf(frame_.file(), "StartOfCompressedData: method=\"%s\"\n", L3ToAscii_Str(method));
  decompressor_ = L3ToAscii_DecompressCommandOfMethod(method, gunzipCommand_);
  if (decompressor_.empty()) {
    Commit();
    Found(frameNum, Format("the data after frame #%d are compressed with \"%s\", a method without a known decompressor",
                           frameNum, method));
    free(method);
    stoppedEarly_ = true;
    return Step::Stop;
  }
  free(method);
  // Decompression starts after the end of this frame.
  DrainFrame(in_);
  if (EndedInside(frameNum) || !Commit()) return Step::Stop;
  decompressorMessages_.Around([&]() { KvL3TurnOnDecompression(in_, decompressor_.c_str(), &err); });
  KvError_Release(&err);
  KvL1InFile* l1 = KvL3GetL1InFile(in_);
  if (l1 && l1->decompressorPid > 0) decompressorPid_ = l1->decompressorPid;
  return Step::Next;
}

FileDump::Step FileDump::PrintedFrame(uint32_t type, int frameNum) {
  L3ToAscii_Result result = L3ToAscii_PrintFrame(&ctx_, type);
  if (result == L3ToAscii_Short)
    Found(frameNum, Format("frame #%d (type %0#10x) ends before all its fields", frameNum, type));
  else if (result == L3ToAscii_Unknown)
    Found(frameNum, Format("frame #%d has type %0#10x, which no recording holds", frameNum, type));
  if (type == KvL3FrameType_EndOfFile) sawEndOfFile_ = true;
  if (result != L3ToAscii_Unknown) return Step::CheckRest;
  // Its body is not read, so its length says nothing.
  DrainFrame(in_);
  if (EndedInside(frameNum) || !Commit()) return Step::Stop;
  return Step::Next;
}

// Layer 2 completes the last word of a frame with up to three zero bytes, and a few
// frames end in an optional field that their reader may skip; a rest longer than one
// word means the stored counts do not describe the frame.
FileDump::Step FileDump::CheckRest(uint32_t type, int frameNum) {
  FrameRest rest = DrainFrame(in_);
  if (EndedInside(frameNum) || !Commit()) return Step::Stop;
  if (rest.bytes > 4)
    Found(frameNum, Format("frame #%d (type %0#10x) holds %llu bytes more than its fields", frameNum, type,
                           static_cast<unsigned long long>(rest.bytes)));
  return Step::Next;
}

// After a frame was drained: whether the data ended inside it (then that is reported).
bool FileDump::EndedInside(int frameNum) {
  if (!DataEndedInsideFrame(in_)) return false;
  Found(frameNum, Format("truncated: the data end inside frame #%d", frameNum));
  return true;
}

// A reader that has gone away (a pager quit) ends the dump; layer 1 keeps SIGPIPE from
// ending the process, so the stream's error flag tells.
bool FileDump::Commit() {
  frame_.CommitTo(out_);
  if (!ferror(out_)) return true;
  outputErrno_ = errno ? errno : EIO;
  stoppedEarly_ = true;
  return false;
}

void FileDump::JudgeWhatWasRead() {
  if (state_.truncatedInCallback)
    Found(KvL3GetFrameNum(in_), Format("truncated: the data end inside frame #%d", KvL3GetFrameNum(in_)));
  KvL1InFile* l1 = KvL3GetL1InFile(in_);
  if (l1 && l1->stream && KvUtils_ReadStreamHasError(l1->stream))
    damage_.push_back("the file could not be read to its end (read error)");
  if (!notRecording_ && !sawFrame_) notRecording_ = true;
  // What the reader itself found and the checks above do not see (a frame too short to
  // hold its type ends the reading there), in the words every tool uses. A damage the
  // dump named before does not hide them: tools that read fewer fields meet these first.
  if (firstFrameAfterEnd_)
    Found(firstFrameAfterEnd_,
          Format("frame #%d and those after it follow the EndOfFile frame", firstFrameAfterEnd_));
  KvError err = nullptr;
  if (!notRecording_ && !stoppedEarly_) {
    if (char* finding =
            KvL3DescribeInputDamageExcept(in_, namedFrames_.data(), static_cast<int>(namedFrames_.size()), &err)) {
      damage_.push_back(finding);
      free(finding);
    }
    KvError_Release(&err);
  }
  if (!notRecording_ && !stoppedEarly_ && damage_.empty() && !sawEndOfFile_)
    damage_.push_back("truncated: the file ends without an EndOfFile frame");

  const int lastFrame = KvL3GetFrameNum(in_);
  KvL3CloseInput(in_, &err);
  KvError_Release(&err);
  in_ = nullptr;
  ReapDecompressor(lastFrame);
}

// The decompressor sees the end of its output pipe once the input is closed.
void FileDump::ReapDecompressor(int lastFrame) {
  if (decompressorPid_ <= 0) return;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(decompressorPid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != decompressorPid_ || stoppedEarly_) return;
  // Where the decompressed data ended, in the words the readers that decompress in their
  // own process use.
  const std::string where = Format("after frame #%d the compressed data are damaged: ", lastFrame);
  const char* command = decompressor_.c_str();
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    damage_.insert(damage_.begin(),
                   where + Format("the decompressor \"%s\" failed with exit code %d", command, WEXITSTATUS(status)));
  else if (WIFSIGNALED(status) && !(WTERMSIG(status) == SIGPIPE && !damage_.empty()))
    damage_.insert(damage_.begin(),
                   where + Format("the decompressor \"%s\" was killed by signal %d", command, WTERMSIG(status)));
  std::string said = decompressorMessages_.Text();
  if (!said.empty())
    damage_.insert(damage_.begin(), where + Format("the decompressor \"%s\" reported: %s", command, said.c_str()));
}

int FileDump::Report() {
  if (!outputErrno_ && (fflush(out_) != 0 || ferror(out_))) outputErrno_ = errno ? errno : EIO;
  if (outputErrno_) {
    // A closed pipe is how a reader says it has seen enough; nothing to report.
    if (outputErrno_ != EPIPE)
      fprintf(stderr, "krel-l3toascii: could not write the dump: %s\n", strerror(outputErrno_));
    return L3ToAscii_ExitFailure;
  }
  if (notRecording_) {
    ReportNotARecording(filename_);
    return L3ToAscii_ExitNotARecording;
  }
  for (const std::string& d : damage_) fprintf(stderr, "krel-l3toascii: %s: %s\n", filename_, d.c_str());
  if (!damage_.empty()) return L3ToAscii_ExitDamaged;
  return L3ToAscii_ExitOk;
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
  KvError err = nullptr;
  KvL3OpenOutcome why = KvL3Open_Opened;
  int sysErrno = 0;
  KvL3InFile* in = KvL3OpenRecordingFile(filename, &why, &sysErrno, &err);
  KvError_Release(&err);
  if (!in) {
    ReportCannotOpen(filename, why, sysErrno);
    return L3ToAscii_ExitCannotOpen;
  }
  FileDump dump(in, filename, showFrameNum, gunzipCommand, out);
  if (!dump.Ready()) {
    KvL3CloseInput(in, &err);
    KvError_Release(&err);
    fprintf(stderr, "krel-l3toascii: out of memory\n");
    return L3ToAscii_ExitFailure;
  }
  dump.ReadFrames();
  dump.JudgeWhatWasRead();
  return dump.Report();
}
