// KSReCompress [options] input output
//
// Rewrites a recording file, or a whole recording directory, into a new place frame by
// frame, with another external compression and, on request, with repeated line segments
// stored as lists or lists expanded. The input is never changed; every failure
// ends the program with exit code 1, and an output file that was not finished keeps
// its in-progress name. The program ends only when every compressor it started has
// finished, so that each finished output carries its final name and all its data.
//
// A directory is read as someone else may have made it: only regular files are read,
// never through a link and never blocking, and the whole directory is looked at before
// anything is written. Its copy is made under the in-progress name of the output
// directory and given the final name once every file in it is complete; a failure
// removes it, so that no partial copy is taken for a whole one.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Play/data/KSL4Directory.h"
#include "base/KrelXtConfig.h"
#include "base/KvChildManager.h"
#include "base/KvError.h"
#include "base/KvFile.h"
#include "base/KvPaths.h"
#include "base/KvStream.h"
#include "base/KvSyscall.h"
#include "recfile/KvL1.h"
#include "recfile/KvL3.h"
#include "recfile/KvL3FramesControl.h"
#include "recfile/KvL3FramesDrawing.h"
#include "recfile/KvL3Header.h"
#include "recfile/KvL3Open.h"
#include "recfile/KvRecDir.h"
#include "Utils/KSReCompress/DrawSegments.h"

namespace {

struct Settings {
  std::string compressName;  // empty: the method of the input, kept
  std::string compressProg;  // empty: the method's configured compressor
  std::string configFile;    // accepted for compatibility; not read
  bool ignoreEofAndSwitch = false;
  bool fixMotKeyRatio = false;
  bool compressDrawSegments = false;
  bool uncompressDrawSegments = false;
  const char* programName = "KSReCompress";
};
Settings gSettings;
// The output directory under its in-progress name while this program fills it; removed
// when the program fails.
std::string gOutputInProgress;

void usage(FILE* to = stderr) {
  fprintf(to, "usage: %s [options] input output\n", gSettings.programName);
  fprintf(to,
          "options:\n"
          "  --compress-name name        compression method of the output (\"none\" means no\n"
          "                              compression); without it the input's method\n"
          "  --compress-prog command     the compressor of that method; without it the\n"
          "                              compressor configured for the method\n"
          "  --config-file file          configuration file (default: the configuration of\n"
          "                              the installation and ~/.kestrel)\n"
          "  --decompress-method name command\n"
          "                              decompress input data of method name with command\n"
          "  --compress-drawsegments     store repeated line segments as lists (only\n"
          "                              file-local)\n"
          "  --uncompress-drawsegments   turn segment lists back into plain drawing\n");
}

// Removes the output directory made so far. Its compressors and file writers may still
// be writing into it (a file stopped in the middle): their pipes are closed and they are
// waited for first, so that none of them leaves a file behind in it.
void RemoveOutputInProgress() {
  if (gOutputInProgress.empty()) return;
  fflush(stdout);
  fflush(stderr);
  const int keep[] = {0, 1, 2};
  KvError err = nullptr;
  KvUtils_CloseAllFilehandlesExcept(keep, 3, &err);
  KvError_Release(&err);
  for (;;) {
    const pid_t pid = wait(nullptr);
    if (pid < 0 && errno == EINTR) continue;
    if (pid < 0) break;
  }
  std::error_code ignored;
  std::filesystem::remove_all(gOutputInProgress, ignored);
}

[[noreturn]] void fatal_error(const char* message) {
  RemoveOutputInProgress();
  fprintf(stderr, "fatal error: %s\n", message);
  usage();
  fflush(stderr);
  exit(1);
}

// A context line ("input-file=...") first, then the fatal error.
[[noreturn]] void FatalIn(const char* context, const std::string& value, const char* message) {
  fprintf(stderr, "%s=%s\n", context, value.c_str());
  fatal_error(message);
}

// The input's data are damaged: the command line was right, so no usage follows.
[[noreturn]] void FatalInData(const std::string& inName, const std::string& message) {
  RemoveOutputInProgress();
  fprintf(stderr, "input-file=%s\nfatal error: %s\n", inName.c_str(), message.c_str());
  fflush(stderr);
  exit(1);
}

// A failed read or write ends the program: a rewritten recording that silently lacks
// data would be taken for a good one.
void CheckIo(KvError* err, const char* context, const std::string& name, const char* what) {
  if (!KvError_IsSet(err)) return;
  char* text = KvErrorToString(*err);
  fprintf(stderr, "%s=%s\n%s\n", context, name.c_str(), text ? text : "out of memory");
  free(text);
  KvError_Release(err);
  fatal_error(what);
}

// The compressor of the output: the one given, else the one configured for the method.
// None is refused rather than passing the data through unchanged under a method name.
// The method's configured compressor, "" when none is known.
std::string ConfiguredCompressCommand(const std::string& method) {
  KvError err = nullptr;
  char* configured = KSXtConfig_GetCompressCommandOfMethod(method.c_str(), &err);
  KvError_Release(&err);
  // zstd is read by every program of the product; its compressor needs no configuration.
  if (!configured && method == "zstd") return "/usr/bin/zstd -q -c";
  if (!configured) return "";
  std::string command = configured;
  free(configured);
  return command;
}

std::string CompressCommand() {
  if (!gSettings.compressProg.empty()) return gSettings.compressProg;
  std::string command = ConfiguredCompressCommand(gSettings.compressName);
  if (command.empty())
    FatalIn("compression_method_name", gSettings.compressName,
            "no compression program known for the compression method");
  return command;
}

// Without a method asked for, the output keeps the input's, so that a rewrite does not
// grow a recording tenfold. A method whose compressor is not known here (its data could
// be read, so its decompressor is) leaves the output uncompressed: its frames are still
// all there, and the user is told. A --compress-prog belongs to the method named with it
// and is not applied to another one.
void CompressOutputLikeInput(KvL3OutFile* out, const std::string& method, const std::string& inName,
                             KvError* err) {
  if (method.empty() || method == "none") return;
  std::string command = ConfiguredCompressCommand(method);
  if (command.empty()) {
    fprintf(stderr,
            "KSReCompress: no compression program known for the method \"%s\" of \"%s\": its copy is "
            "written uncompressed (--compress-name names the method of the output)\n",
            method.c_str(), inName.c_str());
    return;
  }
  KvL3TurnOnCompression(out, 0, method.c_str(), command.c_str(), err);
}

// The reader consumes the ByteOrder frame itself; the output gets its own in the same
// place, so that it declares its order as the input did.
void ByteOrderToOutput(KvL3InFile* file, uint32_t type, void* userData, KvError* err,
                       KvL3CallbackNode* node) {
  KvL3_ByteOrderCallback(file, type, nullptr, err, node);
  if (!file->translate16 && !file->translate32 && !file->translate64)
    KvL3WriteByteOrder(static_cast<KvL3OutFile*>(userData), err);
}

// Called after the last frame, or at the first damage the loop sees itself (stopped);
// closes the input. Ends the program unless the input came whole to its end (the reader
// found it neither cut nor damaged, an EndOfFile frame, a decompressor that succeeded):
// the output is left open, so it keeps its in-progress name.
void CheckInputIsWhole(KvL3InFile* in, bool sawEndOfFile, int decompressorPid,
                       const std::string& inName, KvError* err, bool stopped = false) {
  char* finding = KvL3DescribeInputDamage(in, err);
  KvError_Release(err);
  const std::string damage = finding ? "\"" + inName + "\" is damaged: " + finding : "";
  free(finding);
  const int lastFrame = KvL3GetFrameNum(in);
  // A decompressor ends once its output pipe is closed.
  KvL3CloseInput(in, err);
  KvError_Release(err);
  if (decompressorPid > 0) {
    int status = 0;
    const pid_t r = TEMP_FAILURE_RETRY(waitpid(decompressorPid, &status, 0));
    // Stopped early, it may have ended on its closed pipe.
    if (!stopped && r == decompressorPid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      if (!damage.empty()) fprintf(stderr, "%s\n", damage.c_str());
      char text[160];
      snprintf(text, sizeof text, "\" is damaged: after frame #%d the compressed data are damaged", lastFrame);
      fprintf(stderr, "\"%s%s\n", inName.c_str(), text);
      FatalInData(inName, "the decompressor of input-file failed (its data are damaged)");
    }
  }
  if (!damage.empty()) FatalInData(inName, damage);
  if (!sawEndOfFile) FatalInData(inName, "input-file ends without an EndOfFile frame");
}

// Rewrites the recording file that in reads (and closes it).
void RecompressInput(KvL3InFile* in, const std::string& inName, const std::string& outName, KvError* err) {
  KvUtils_WriteStream* ws = KvUtils_OpenWriteStream(outName.c_str(), 1, 0, err);
  KvL3OutFile* out = ws ? KvL3OpenOutput(ws, 0, outName.c_str(), err) : nullptr;
  if (!out) FatalIn("output-file", outName, "could not open output-file");
  KvError_Release(err);
  KvL3SetFileCallback(in, KvL3FrameType_ByteOrder, ByteOrderToOutput, out, err);
  KvError_Release(err);

  // Segment lists are file-local. When compressing, the input's own lists are expanded
  // first and their drawings compressed like any other: the tool's list IDs start at 1
  // and would otherwise collide with the lists a recording already holds.
  CompressDrawSegmentsState* compressor =
      gSettings.compressDrawSegments ? InitCompressDrawSegments(err) : nullptr;
  CheckIo(err, "output-file", outName, "could not write output-file");
  kestrel::Ptr<DrawsegmentsUncompressor> uncompressor;
  if (gSettings.compressDrawSegments || gSettings.uncompressDrawSegments) {
    uncompressor = new DrawsegmentsUncompressor;
    uncompressor->SetOutfile(out);
  }
  if (compressor)
    uncompressor->SetSink([&compressor, out](uint32_t drawable, uint32_t gc,
                                             const std::vector<XSegment>& segments, KvError* e) {
      if (!compressor) {
        KvL3WriteDrawSegments(out, drawable, gc, segments.data(),
                              static_cast<int32_t>(segments.size()), e);
        return;
      }
      auto* copy = static_cast<XSegment*>(Kvmem_alloc(segments.size() * sizeof(XSegment), e));
      if (!copy) return;
      memcpy(copy, segments.data(), segments.size() * sizeof(XSegment));
      CompressSegments(compressor, out, drawable, gc, copy, static_cast<int32_t>(segments.size()), e);
    });

  uint32_t type = 0;
  bool first = true, sawEndOfFile = false;
  int decompressorPid = -1;
  while (KvL3NextFrame(in, &type, err)) {
    CheckIo(err, "input-file", inName, "could not read input-file");
    if (first) {
      // Anything but a recording would come out as one under the final name.
      first = false;
      char cookie[256] = {};
      if (type != KvL3FrameType_MagicCookie) FatalInData(inName, "input-file is no recording file");
      KvL3ReadMagicCookie(in, cookie, sizeof cookie, err);
      CheckIo(err, "input-file", inName, "could not read input-file");
      cookie[sizeof cookie - 1] = 0;
      if (!KvL3IsRecordingCookie(cookie)) FatalInData(inName, "input-file is no recording file");
      KvL3WriteMagicCookie(out, cookie, err);
      CheckIo(err, "output-file", outName, "could not write output-file");
      continue;
    }
    // Bodies are copied as stored: a file of the other byte order would come out with
    // its words in the wrong order and no ByteOrder frame to say so.
    if (in->translate16 || in->translate32 || in->translate64)
      FatalIn("input-file", inName, "input-file has the other byte order");
    if (type == KvL3FrameType_StartOfCompressedData) {
      char* method = nullptr;
      KvL3ReadStartOfCompressedData(in, &method, err);
      CheckIo(err, "input-file", inName, "could not read input-file");
      char* program = method ? KvUtils_GetDecompressProgram(method, err) : nullptr;
      if (!program) {
        fprintf(stderr, "input-file=%s\ncompression_method_name=%s\n", inName.c_str(),
                method ? method : "");
        fatal_error("unknown compression method used in input-file");
      }
      KvL3TurnOnDecompression(in, program, err);
      const std::string inMethod = method;
      free(program);
      free(method);
      CheckIo(err, "input-file", inName, "could not read input-file");
      if (KvL1InFile* l1 = KvL3GetL1InFile(in)) decompressorPid = l1->decompressorPid;
      if (gSettings.compressName.empty()) {
        CompressOutputLikeInput(out, inMethod, inName, err);
        CheckIo(err, "output-file", outName, "could not write output-file");
      } else if (gSettings.compressName != "none") {
        std::string command = CompressCommand();
        KvL3TurnOnCompression(out, 0, gSettings.compressName.c_str(), command.c_str(), err);
        CheckIo(err, "output-file", outName, "could not write output-file");
      }
      continue;
    }
    // Frames are copied without their fields read: a type no recording holds, or an
    // EndOfFile frame with a body (the zeros of a zip bomb read as one), stops the copy
    // at once, with the frame named as every reader names it.
    if (!KvL3IsRecordingFrameType(type)) {
      KvL3NoteUnknownFrame(in, type);
      CheckInputIsWhole(in, false, decompressorPid, inName, err, true);
    }
    if (type == KvL3FrameType_EndOfFile) {
      uint32_t word = 0;
      int got = 0;
      KvL3ReadUINT32Data(in, &word, 1, &got, err);
      CheckIo(err, "input-file", inName, "could not read input-file");
      if (got > 0) {
        char text[160];
        snprintf(text, sizeof text, "frame #%d (type 0x00000000) holds bytes more than its fields",
                 KvL3GetFrameNum(in));
        KvL3CloseInput(in, err);
        KvError_Release(err);
        if (decompressorPid > 0) TEMP_FAILURE_RETRY(waitpid(decompressorPid, nullptr, 0));
        FatalInData(inName, "\"" + inName + "\" is damaged: " + text);
      }
      sawEndOfFile = true;
    }
    if (type == KvL3FrameType_EndOfFile || type == KvL3FrameType_WillSwitchToFile) {
      if (gSettings.ignoreEofAndSwitch) continue;
      // The lists end with the file part they were made for; no new state follows.
      FinishCompressDrawSegments(compressor, out, err);
      compressor = nullptr;
      CheckIo(err, "output-file", outName, "could not write output-file");
    }
    if (type == KvL3FrameType_DrawSegments && compressor) {
      CompressDrawSegments(compressor, in, out, type, err);
      fflush(stdout);
      CheckIo(err, "output-file", outName, "could not write output-file");
      continue;
    }
    if (uncompressor && uncompressor->ProcessFrame(in, type, err)) {
      // Expanded output holds no lists; a freeing of all of them stays harmless and keeps
      // the file as the recorder ended it.
      if (type == KvL3FrameType_FreeAllSegmentsLists && !gSettings.compressDrawSegments)
        KvL3WriteFreeAllSegmentsLists(out, err);
      fflush(stdout);
      CheckIo(err, "output-file", outName, "could not write output-file");
      continue;
    }
    KvL3CopyFrame(in, out, type, err);
    CheckIo(err, "output-file", outName, "could not write output-file");
  }
  CheckIo(err, "input-file", inName, "could not read input-file");
  CheckInputIsWhole(in, sawEndOfFile, decompressorPid, inName, err);
  FinishCompressDrawSegments(compressor, out, err);
  compressor = nullptr;
  uncompressor = nullptr;
  CheckIo(err, "output-file", outName, "could not write output-file");
  // The compressor finishes on its own once its pipe is closed; it is waited for
  // before the program ends.
  KvL3CloseOutput(out, 0, err);
  CheckIo(err, "output-file", outName, "could not write output-file");
  KvChildManager_ForcePoll();
}

// Reads the recording file open on inFd (the reader takes the descriptor over).
void RecompressFile(int inFd, const std::string& inName, const std::string& outName, KvError* err) {
  KvUtils_ReadStream* stream = KvUtils_OpenReadStreamOnFileDescriptor(inFd, err);
  if (!stream) close(inFd);
  KvL3InFile* in = stream ? KvL3OpenInput(stream, inName.c_str(), err) : nullptr;
  if (!in) FatalIn("input-file", inName, "could not open input-file");
  KvError_Release(err);
  RecompressInput(in, inName, outName, err);
}

uint64_t SizeOf(const std::string& name) {
  KvError err = nullptr;
  int64_t size = KvUtils_GetFileSize(name.c_str(), 0, &err);
  KvError_Release(&err);
  return size < 0 ? 0 : static_cast<uint64_t>(size);
}

bool IsEmptyDir(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (!d) return false;
  bool empty = true;
  while (struct dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) empty = false;
  closedir(d);
  return empty;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What a directory entry is, as lstat sees it: links are not followed.
struct Entry {
  std::string name;
  const KvRecDir_KindInfo* kind;
  bool inProgress;
  bool directory;
  uint64_t size;
};

[[noreturn]] void NoRegularFile(const std::string& path) {
  FatalIn("input-file", path,
          "input-file is no regular file (a link, a FIFO or a device has no place in a recording); "
          "nothing was copied");
}

void CheckMarkerSize(const Entry& e, const std::string& path) {
  if ((e.kind->flags & KVRECDIR_MARKER) && e.size > e.kind->max_bytes)
    FatalIn("input-file", path, "input-file is too large for its kind: it is damaged; nothing was copied");
}

// The entries of the directory open on dirFd, each checked before anything is written:
// only directories and regular files, and markers of a marker's size.
std::vector<Entry> ReadEntries(int dirFd, const std::string& path) {
  int fd = dup(dirFd);
  DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!d) {
    if (fd >= 0) close(fd);
    FatalIn("input-dir", path, "could not open dir");
  }
  std::vector<Entry> entries;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      FatalIn("input-file", path + "/" + name, "could not open input-file");
    Entry entry;
    entry.name = name;
    int inProgress = 0;
    entry.kind = KvRecDir_KindOfName(name.c_str(), &inProgress);
    entry.inProgress = inProgress != 0;
    entry.directory = S_ISDIR(st.st_mode);
    entry.size = static_cast<uint64_t>(st.st_size);
    if (!entry.directory && !S_ISREG(st.st_mode)) NoRegularFile(path + "/" + name);
    if (!entry.directory) CheckMarkerSize(entry, path + "/" + name);
    entries.push_back(entry);
  }
  closedir(d);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

// Opens an entry of dirFd without following a link and without blocking (a FIFO swapped
// in since the look would otherwise stall the program), and checks again what it is.
int OpenEntry(int dirFd, const std::string& path, Entry* e, bool directory) {
  int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (directory ? O_DIRECTORY : 0);
  int fd;
  do {
    fd = openat(dirFd, e->name.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  struct stat st;
  if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) NoRegularFile(path);
  if (fd < 0) FatalIn("input-file", path, "could not open input-file");
  if (fstat(fd, &st) != 0 || (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))) {
    close(fd);
    NoRegularFile(path);
  }
  e->size = static_cast<uint64_t>(st.st_size);
  if (!directory) {
    CheckMarkerSize(*e, path);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  return fd;
}

// A byte-for-byte copy of the open file, no more open to others than its input.
void CopyAsItIs(int inFd, const std::string& inName, const std::string& outName) {
  KvError err = nullptr;
  struct stat st;
  mode_t mode = fstat(inFd, &st) == 0 ? (st.st_mode & 0666) : 0600;
  int out = KvUtils_OpenWriteFile(outName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode, &err);
  if (out < 0) {
    close(inFd);
    CheckIo(&err, "output-file", outName, "could not open output-file");
    FatalIn("output-file", outName, "could not open output-file");
  }
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t n = read(inFd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FatalIn("input-file", inName, "could not read input-file");
    if (n == 0) break;
    if (KvUtils_write(out, buffer.data(), static_cast<size_t>(n), &err) != n || KvError_IsSet(&err))
      CheckIo(&err, "output-file", outName, "could not write output-file");
  }
  close(inFd);
  KvUtils_CloseWriteFile(out, 0, &err);
  CheckIo(&err, "output-file", outName, "could not write output-file");
}

// Characters 4 to 19 of a "key." or "mot." name.
std::string TimeStampOf(const std::string& name) {
  return name.size() < 4 ? std::string() : name.substr(4, 16);
}

// Deletes key files of dir until keeping one more would bring the ratio of the motion
// data seen so far to the kept key data below target. The first key file always stays.
void SetMotKeyRatioOfDir(const std::string& dir, double target, KvError* err) {
  (void)err;
  DIR* d = opendir(dir.c_str());
  if (!d) FatalIn("dir", dir, "could not open dir");
  std::vector<std::string> mot, key;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    int inProgress = 0;
    KvRecDir_Kind kind = KvRecDir_KindOfName(name.c_str(), &inProgress)->kind;
    if (inProgress || !IsRegularFile(dir + "/" + name)) continue;
    if (kind == KvRecDir_Mot) mot.push_back(name);
    if (kind == KvRecDir_Key) key.push_back(name);
  }
  closedir(d);
  std::sort(mot.begin(), mot.end());
  std::sort(key.begin(), key.end());
  if (mot.empty() || key.empty()) return;
  double keptKey = static_cast<double>(SizeOf(dir + "/" + key[0]));
  double motion = 0;
  size_t current = 0;
  for (const std::string& m : mot) {
    motion += static_cast<double>(SizeOf(dir + "/" + m));
    while (TimeStampOf(key[current]) <= TimeStampOf(m)) {
      if (++current >= key.size()) return;
      std::string path = dir + "/" + key[current];
      int64_t size = static_cast<int64_t>(SizeOf(path));
      if (size <= 0) continue;
      if (motion / (keptKey + static_cast<double>(size)) < target)
        unlink(path.c_str());
      else
        keptKey += static_cast<double>(size);
    }
  }
}

// Only finished files of the kinds that hold compressible frames are rewritten. The
// others come over as they are: sound data, layouts, images and markers have nothing
// to re-compress, an uncompressed mot copy (or the rescue of a lost compressor's data)
// is plain for its readers, and a file under its in-progress name was never finished,
// so a rewrite could only lose what it holds.
bool IsRewritten(const Entry& e) {
  if (e.inProgress) return false;
  if (e.kind->kind == KvRecDir_Other) return true;  // the frames tell whether it is a recording
  return (e.kind->flags & KVRECDIR_FRAMES) && !(e.kind->flags & KVRECDIR_PLAIN);
}

// Every output file written, by its final name: checked once all compressors ended.
std::vector<std::string> gOutputs;

// Fills outDir, made already, with the copy of the directory open on inFd.
void RecompressDirectory(int inFd, const std::string& inDir, const std::string& outDir, KvError* err) {
  uint64_t keyIn = 0, keyOut = 0, motIn = 0, motOut = 0;
  for (Entry& e : ReadEntries(inFd, inDir)) {
    std::string from = inDir + "/" + e.name, to = outDir + "/" + e.name;
    int fd = OpenEntry(inFd, from, &e, e.directory);
    if (e.directory) {
      if (mkdir(to.c_str(), 0777) != 0) FatalIn("output-dir", to, "could not open output-file");
      RecompressDirectory(fd, from, to, err);
      close(fd);
      continue;
    }
    if (IsRewritten(e))
      RecompressFile(fd, from, to, err);
    else
      CopyAsItIs(fd, from, to);
    gOutputs.push_back(to);
    uint64_t sizeIn = e.size, sizeOut = SizeOf(to);
    if (e.kind->kind == KvRecDir_Key && !e.inProgress) keyIn += sizeIn, keyOut += sizeOut;
    if (e.kind->kind == KvRecDir_Mot && !e.inProgress) motIn += sizeIn, motOut += sizeOut;
  }
  if (!gSettings.fixMotKeyRatio) return;
  double ratioIn = static_cast<double>(motIn) / static_cast<double>(keyIn);
  double ratioOut = static_cast<double>(motOut) / static_cast<double>(keyOut);
  printf("mot-key-ratio of input = %lf\n", ratioIn);
  printf("mot-key-ratio of recompressed output = %lf\n", ratioOut);
  if (ratioOut < 0.8 * ratioIn) {
    printf("motkey-ratio needs to be fixed because the mot-key ratio of output is smaller than 80%% of the mot-key ratio of input\n");
    printf("fixing...\n");
    fflush(stdout);
    SetMotKeyRatioOfDir(outDir, ratioIn, err);
  }
  fflush(stdout);
}

void ReadOptions(int argc, char** argv, std::string* input, std::string* output) {
  KvError err = nullptr;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* message) -> std::string {
      if (i + 1 >= argc) fatal_error(message);
      return argv[++i];
    };
    if (a == "--help") {
      // Asked for, the usage is the answer, on standard output; nothing is read or written.
      usage(stdout);
      fflush(stdout);
      exit(0);
    } else if (a == "--compress-name") {
      gSettings.compressName = value("missing arg for option --compress-name");
    } else if (a == "--compress-prog") {
      gSettings.compressProg = value("missing arg for option --compress-prog");
    } else if (a == "--config-file") {
      gSettings.configFile = value("missing arg for option --config-file");
    } else if (a == "--decompress-method") {
      if (i + 2 >= argc) fatal_error("missing args for option --decompress-method");
      KvUtils_RegisterDecompressMethod(argv[i + 1], argv[i + 2], &err);
      KvError_Release(&err);
      i += 2;
    } else if (a == "--compress-drawsegments") {
      gSettings.compressDrawSegments = true;
    } else if (a == "--uncompress-drawsegments") {
      gSettings.uncompressDrawSegments = true;
    } else if (a == "--fix-motkey-ratio") {
      gSettings.fixMotKeyRatio = true;
    } else if (a == "--ignore-eof-and-switch") {
      gSettings.ignoreEofAndSwitch = true;
    }
  }
  if (i >= argc) fatal_error("could not open input-file");
  if (i + 1 >= argc) fatal_error("missing output");
  if (i + 2 < argc) fatal_error("illegal args after input and output");
  if (argv[i + 1][0] == '-') fatal_error("output file starts with \"-\"");
  *input = argv[i];
  *output = argv[i + 1];
}

// Every compressor started for an output ends when its pipe closes.
void WaitForAllChildren() {
  for (;;) {
    pid_t pid = wait(nullptr);
    if (pid < 0 && errno == EINTR) continue;
    if (pid < 0) break;
  }
}

// The copy of a directory is made under the output's in-progress name and given the
// final name once every file in it is complete.
void RecompressWholeDirectory(const std::string& input, const std::string& output, KvError* err) {
  int inFd = open(input.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (inFd < 0) FatalIn("input-dir", input, "could not open dir");
  // An empty directory made for the output is taken (the copy replaces it); anything
  // else there is not overwritten.
  struct stat out;
  bool emptyDirThere = lstat(output.c_str(), &out) == 0 && S_ISDIR(out.st_mode) && IsEmptyDir(output);
  if (!emptyDirThere && lstat(output.c_str(), &out) == 0)
    FatalIn("output-dir", output, "could not open output-file");
  char* inProgress = KvUtils_MakeInProgressName(output.c_str(), err);
  KvError_Release(err);
  if (!inProgress) fatal_error("out of memory");
  const std::string building = inProgress;
  free(inProgress);
  if (mkdir(building.c_str(), 0777) != 0) FatalIn("output-dir", building, "could not open output-file");
  gOutputInProgress = building;
  RecompressDirectory(inFd, input, building, err);
  close(inFd);
  WaitForAllChildren();
  // A compressor that failed left its output under the in-progress name.
  for (const std::string& name : gOutputs) {
    char* unfinished = KvUtils_MakeInProgressName(name.c_str(), err);
    KvError_Release(err);
    bool left = unfinished && !IsRegularFile(name) && IsRegularFile(unfinished);
    free(unfinished);
    if (left) FatalIn("output-file", name, "could not write output-file");
  }
  // rename replaces a directory that is still empty, and nothing else.
  if (renameat2(AT_FDCWD, building.c_str(), AT_FDCWD, output.c_str(), emptyDirThere ? 0 : RENAME_NOREPLACE) != 0)
    FatalIn("output-dir", output, "could not open output-file");
  gOutputInProgress.clear();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 0) gSettings.programName = argv[0];
  KvError err = nullptr;
  KSUtils_Init(&err);
  KvError_Release(&err);
  KvChildManager_Init(&err);
  KvError_Release(&err);
  // Gives a developer the time to attach a debugger to a run started by a script.
  KvUtils_WaitWhileDebugWaitMarkerExists("KSReCompress-wait-at-startup-for-debug.txt");
  const char* defaults[][2] = {{"gzip", "gzip -d"}, {"zstd", "zstd -d"}, {"bz2", "bzip2 -d"}, {"xz", "xz -d"}};
  for (auto& d : defaults) {
    KvUtils_RegisterDecompressMethod(d[0], d[1], &err);
    KvError_Release(&err);
  }
  std::string input, output;
  ReadOptions(argc, argv, &input, &output);
  // A recording still being written has no end yet: its copy would be taken for one
  // still being recorded for ever, and its mot file ends where the recorder has got to.
  if (kestrel::layer4::IsStillBeingRecorded(input))
    FatalIn("input-file", input,
            ("\"" + input + "\" is still being recorded: its end is not written yet; re-compress it once the "
                             "recording has ended").c_str());
  // The input is the user's own choice: its name may be a link. What lies inside a
  // directory is not.
  int sysErrno = 0;
  if (KvL3ExamineRecordingName(input.c_str(), &sysErrno) == KvL3Open_Directory) {
    RecompressWholeDirectory(input, output, &err);
    return 0;
  }
  KvL3OpenOutcome why = KvL3Open_Opened;
  KvL3InFile* in = KvL3OpenRecordingFile(input.c_str(), &why, &sysErrno, &err);
  KvError_Release(&err);
  if (!in) {
    if (why == KvL3Open_Missing) fatal_error("could not open input-file");
    if (why == KvL3Open_NoReader) FatalIn("input-file", input, "could not open input-file");
    FatalIn("input-file", input, "could not open input-file: it is no regular file");
  }
  RecompressInput(in, input, output, &err);
  WaitForAllChildren();
  return 0;
}
