// KSReCompress [options] input output
//
// Rewrites a recording file, or a whole recording directory, into a new place frame by
// frame, with another external compression and, on request, with repeated line segments
// stored as lists or lists expanded. The input is never changed; every failure
// ends the program with exit code 1, and an output file that was not finished keeps
// its in-progress name. The program ends only when every compressor it started has
// finished, so that each finished output carries its final name and all its data.
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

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
#include "Utils/KSReCompress/DrawSegments.h"

namespace {

struct Settings {
  std::string compressName = "none";
  std::string compressProg;  // empty: the method's configured compressor
  std::string configFile;    // accepted for compatibility; not read
  bool ignoreEofAndSwitch = false;
  bool fixMotKeyRatio = false;
  bool compressDrawSegments = false;
  bool uncompressDrawSegments = false;
  const char* programName = "KSReCompress";
};
Settings gSettings;

void usage() {
  fprintf(stderr, "usage: %s [options] input output\n", gSettings.programName);
  fprintf(stderr,
          "options:\n"
          "  --compress-name name        compression method of the output (\"none\" means no\n"
          "                              compression; the default)\n"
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

[[noreturn]] void fatal_error(const char* message) {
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

bool StartsWith(const std::string& s, const char* prefix) {
  return s.compare(0, strlen(prefix), prefix) == 0;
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
std::string CompressCommand() {
  if (!gSettings.compressProg.empty()) return gSettings.compressProg;
  KvError err = nullptr;
  char* configured = KSXtConfig_GetCompressCommandOfMethod(gSettings.compressName.c_str(), &err);
  KvError_Release(&err);
  if (!configured)
    FatalIn("compression_method_name", gSettings.compressName,
            "no compression program known for the compression method");
  std::string command = configured;
  free(configured);
  return command;
}

// The reader consumes the ByteOrder frame itself; the output gets its own in the same
// place, so that it declares its order as the input did.
void ByteOrderToOutput(KvL3InFile* file, uint32_t type, void* userData, KvError* err,
                       KvL3CallbackNode* node) {
  KvL3_ByteOrderCallback(file, type, nullptr, err, node);
  if (!file->translate16 && !file->translate32 && !file->translate64)
    KvL3WriteByteOrder(static_cast<KvL3OutFile*>(userData), err);
}

// Called after the last frame; closes the input. Ends the program unless the input came
// whole to its end (no cut frame, an EndOfFile frame, a decompressor that succeeded):
// the output is left open, so it keeps its in-progress name.
void CheckInputIsWhole(KvL3InFile* in, bool sawEndOfFile, int decompressorPid,
                       const std::string& inName, KvError* err) {
  KvL1InFile* l1 = KvL3GetL1InFile(in);
  const KvL1InputEnd end = l1 ? KvL1GetInputEnd(l1) : KvL1InputEnd_ReadError;
  const bool cut = end == KvL1InputEnd_InsideFrame || end == KvL1InputEnd_PartialWord;
  const bool unreadable = end == KvL1InputEnd_ReadError;
  // A decompressor ends once its output pipe is closed.
  KvL3CloseInput(in, err);
  KvError_Release(err);
  if (decompressorPid > 0) {
    int status = 0;
    const pid_t r = TEMP_FAILURE_RETRY(waitpid(decompressorPid, &status, 0));
    if (r == decompressorPid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
      FatalIn("input-file", inName, "the decompressor of input-file failed (its data are damaged)");
  }
  if (cut) FatalIn("input-file", inName, "input-file is cut inside a frame");
  if (unreadable) FatalIn("input-file", inName, "could not read input-file");
  if (!sawEndOfFile) FatalIn("input-file", inName, "input-file ends without an EndOfFile frame");
}

void RecompressFile(const std::string& inName, const std::string& outName, KvError* err) {
  if (!KvUtils_IsReadableFile(inName.c_str()))
    FatalIn("input-file", inName, "could not open input-file");
  KvUtils_ReadStream* stream = KvUtils_OpenReadStream(inName.c_str(), err);
  KvL3InFile* in = stream ? KvL3OpenInput(stream, inName.c_str(), err) : nullptr;
  if (!in) FatalIn("input-file", inName, "could not open input-file");
  KvError_Release(err);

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
      if (type != KvL3FrameType_MagicCookie) FatalIn("input-file", inName, "input-file is no recording file");
      KvL3ReadMagicCookie(in, cookie, sizeof cookie, err);
      CheckIo(err, "input-file", inName, "could not read input-file");
      cookie[sizeof cookie - 1] = 0;
      if (!KvL3IsRecordingCookie(cookie)) FatalIn("input-file", inName, "input-file is no recording file");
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
      free(program);
      free(method);
      CheckIo(err, "input-file", inName, "could not read input-file");
      if (KvL1InFile* l1 = KvL3GetL1InFile(in)) decompressorPid = l1->decompressorPid;
      if (gSettings.compressName != "none") {
        std::string command = CompressCommand();
        KvL3TurnOnCompression(out, 0, gSettings.compressName.c_str(), command.c_str(), err);
        CheckIo(err, "output-file", outName, "could not write output-file");
      }
      continue;
    }
    if (type == KvL3FrameType_EndOfFile) sawEndOfFile = true;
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

uint64_t SizeOf(const std::string& name) {
  KvError err = nullptr;
  int64_t size = KvUtils_GetFileSize(name.c_str(), 0, &err);
  KvError_Release(&err);
  return size < 0 ? 0 : static_cast<uint64_t>(size);
}

// Files of a recording directory that are no recording files: sound data, keyboard
// layouts (XKM), the empty end marker, continuation markers (a directory's path) and
// images of the image codec. They have nothing to re-compress and would be refused as
// damaged recordings.
bool IsCopiedAsItIs(const std::string& name) {
  for (const char* prefix : {"sdd.", "xkm.", "end.", "cnt.", "img."})
    if (StartsWith(name, prefix)) return true;
  return false;
}

// Characters 4 to 19 of a "key." or "mot." name.
std::string TimeStampOf(const std::string& name) {
  return name.size() < 4 ? std::string() : name.substr(4, 16);
}

// Deletes key files of dir until keeping one more would bring the ratio of the motion
// data seen so far to the kept key data below target. The first key file always stays.
void SetMotKeyRatioOfDir(const std::string& dir, double target, KvError* err) {
  DIR* d = opendir(dir.c_str());
  if (!d) FatalIn("dir", dir, "could not open dir");
  std::vector<std::string> mot, key;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    std::string path = dir + "/" + name;
    if (KvUtils_IsDirectory(path.c_str()) || !KvUtils_IsReadableFile(path.c_str())) continue;
    if (StartsWith(name, "mot.")) mot.push_back(name);
    if (StartsWith(name, "key.")) key.push_back(name);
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

void RecompressDirectory(const std::string& inDir, const std::string& outDir, KvError* err) {
  DIR* d = opendir(inDir.c_str());
  if (!d) FatalIn("input-dir", inDir, "could not open dir");
  mkdir(outDir.c_str(), 0777);
  uint64_t keyIn = 0, keyOut = 0, motIn = 0, motOut = 0;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string from = inDir + "/" + name, to = outDir + "/" + name;
    if (KvUtils_IsDirectory(from.c_str())) {
      RecompressDirectory(from, to, err);
      continue;
    }
    if (!KvUtils_IsReadableFile(from.c_str())) FatalIn("input-file", from, "could not open input-file");
    if (IsCopiedAsItIs(name)) {
      // An existing copy stays.
      KvUtils_CopyFile(from.c_str(), to.c_str(), 1, err);
      KvError_Release(err);
    } else {
      RecompressFile(from, to, err);
    }
    uint64_t sizeIn = SizeOf(from), sizeOut = SizeOf(to);
    if (StartsWith(name, "key.")) keyIn += sizeIn, keyOut += sizeOut;
    if (StartsWith(name, "mot.")) motIn += sizeIn, motOut += sizeOut;
  }
  closedir(d);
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
    if (a == "--compress-name") {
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
  const char* defaults[][2] = {{"gzip", "gzip -d"}, {"bz2", "bzip2 -d"}, {"xz", "xz -d"}};
  for (auto& d : defaults) {
    KvUtils_RegisterDecompressMethod(d[0], d[1], &err);
    KvError_Release(&err);
  }
  std::string input, output;
  ReadOptions(argc, argv, &input, &output);
  if (KvUtils_IsDirectory(input.c_str()))
    RecompressDirectory(input, output, &err);
  else if (KvUtils_IsReadableFile(input.c_str()))
    RecompressFile(input, output, &err);
  else
    fatal_error("could not open input-file");
  WaitForAllChildren();
  return 0;
}
