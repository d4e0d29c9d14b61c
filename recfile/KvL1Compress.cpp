// Layer 1: compressed writing through a compressor and a file-writer child, and
// decompressed reading through a decompressor child.
//
// Writing process -> pipe A -> compressor -> pipe B -> file writer -> file.
//
// The compressor child ("L1-compression-starter") does not exec the command itself: it
// runs it as its own child and waits for it, so that it can hand the command's exit
// status to the file writer (pipe C) and end with that status. The writing process
// tells the file writer at close whether the file is good (commit pipe P). The file
// writer gives the file its final name only when its copy succeeded, the command ended
// with 0 and the writing process committed; otherwise the file keeps its in-progress
// name. So no failed file ever looks complete. The writing process's ends of pipes A
// and P are KvL1CompressPipes.cpp's.
#include "recfile/KvL1.h"

#include <errno.h>
#include <atomic>
#include <initializer_list>
#include <string>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/KvChildManager.h"
#include "base/KvFile.h"
#include "base/KvPaths.h"
#include "base/KvStream.h"
#include "base/KvSyscall.h"
#include "recfile/KvL1Internal.h"

namespace {

constexpr const char* kCompressorRole = "L1-compression-starter";
constexpr const char* kFileWriterRole = "L1-file-writer";
constexpr const char* kWaitMarker = "krel-wait-at-KvL1FileWriter";
constexpr const char* kWaitMarkerError = "krel-wait-at-KvL1FileWriter-error";
constexpr size_t kCopyBlock = 65536;

// Reads exactly n bytes (or fewer at end/failure); returns the count.
size_t ReadFully(int fd, void* dst, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = read(fd, static_cast<char*>(dst) + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}


void MoveFd(int from, int to) {
  if (from == to) {
    int flags = fcntl(to, F_GETFD);
    if (flags >= 0) fcntl(to, F_SETFD, flags & ~FD_CLOEXEC);
    return;
  }
  while (dup2(from, to) < 0 && errno == EINTR) {
  }
}

[[noreturn]] void ChildExit(int code) {
  KvError local = nullptr;
  KvChildManager_IndicateBeforeExit(&local);
  _exit(code);
}

void CallSubprocessStarted(KvL1OutFile_struct* file, int slot, KvChildManager_ChildHandle child,
                           int kind) {
  const KvL1_SubprocessStartedCallbackSlot& s = file->subprocessStarted[slot];
  if (!s.callback) return;
  KvError local = nullptr;
  s.callback(file, slot, child, kind, s.userData, &local);
  KvL1_LogError("a subprocess-started callback failed", &local);
}

void CallCloseCallback(KvL1OutFile_struct* file, const KvL1_CloseCallbackSlot& s, int slot,
                       int64_t size) {
  if (!s.callback) return;
  KvError local = nullptr;
  s.callback(file, slot, size, KvL1_CloseKind_FileWriterChild, s.userData, &local);
  KvL1_LogError("filewriter child: a close callback failed", &local);
}

}  // namespace

// Once: Linux releases the descriptor even when close reports EINTR, and a second close
// could hit a descriptor another thread (the player's inflater) opened meanwhile.
void KvL1_CloseQuietly(int fd) {
  if (fd >= 0) close(fd);
}

bool KvL1_WriteFully(int fd, const void* src, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = write(fd, static_cast<const char*>(src) + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

bool KvL1_PWriteFully(int fd, const void* src, size_t n, off_t at) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = pwrite(fd, static_cast<const char*>(src) + done, n - done, at + static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

int64_t KvL1_SizeOf(const char* name) {
  if (!name) return -1;
  KvError local = nullptr;
  int64_t s = KvUtils_GetFileSize(name, KVUTILS_EXACT_NAME, &local);
  KvError_Release(&local);  // -1 says it: the size is only told to close callbacks
  return s < 0 ? -1 : s;
}

namespace {

// Ctrl-C, Ctrl-\ or a closed terminal reach the whole foreground process group, and a
// logout or `kill -TERM -group` sends SIGTERM to every process of the group: the writing
// process then closes its files in order, and the compressor and file writer must live
// on until their input ends, or the last file is cut. They end with their input (also
// when the writing process dies), and a finish that waits too long kills them with
// SIGKILL. The ignored dispositions also pass to the command (gzip keeps an ignored
// SIGINT ignored).
constexpr int kStopSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

void IgnoreTerminalSignals() {
  for (int s : kStopSignals) signal(s, SIG_IGN);
}

// Held from before the fork until the child ignores them (the child manager's fork
// indication resets SIGQUIT to its default first); returns the mask to restore.
sigset_t BlockTerminalSignals() {
  sigset_t block, old;
  sigemptyset(&block);
  for (int s : kStopSignals) sigaddset(&block, s);
  sigprocmask(SIG_BLOCK, &block, &old);
  return old;
}

// The compressor child: runs the command as a grandchild on pipes A and B, waits for
// it and reports its status through pipe C (parallel > 0: in parts, deflated on its own
// threads for a plain gzip, else each part by its own run of the command). Never returns.
[[noreturn]] void RunCompressorStarter(const KvL1OutFile_struct* file, const char* command, int aRead,
                                       int bWrite, int cWrite, int parallel) {
  if (parallel > 0) {
    // A run that stands holds the starter at its bound, where it takes nothing from the
    // writer until the run is found and its part runs again. The writer's patience counts
    // from the starter's last take, and a run behind the first part is held to its stall
    // time only once it is the first one, at the bound: found within half the patience,
    // it runs again before the writer gives the compressor up.
    const int64_t patience = file->queuePatienceUsecs;
    const int64_t stallUsecs = patience > 1 ? patience / 2 : patience;
    KvL1_Codec codec;
    int level = 0;
    int32_t code = KvL1_InProcessCodecOf(command, &codec, &level)
                       ? KvL1_CompressOnThreads(codec, level, aRead, bWrite, parallel, KvL1_NameOf(file))
                       : KvL1_CompressInParts(command, aRead, bWrite, parallel, stallUsecs,
                                              KvL1_NameOf(file));
    KvL1_CloseQuietly(bWrite);
    KvL1_WriteFully(cWrite, &code, sizeof code);
    KvL1_CloseQuietly(cWrite);
    ChildExit(code & 0xff);
  }
  // The command is a program of its own: started, not forked (this starter is the fork
  // that runs our code). A command that cannot be started counts as one whose exec failed.
  pid_t pid = KvL1_SpawnCommandLine(command, aRead, bWrite);
  if (pid < 0)
    KvL1_Log("failed to start compression program %s in childprocess %d.\n", command ? command : "<NULL>",
             static_cast<int>(getpid()));
  // The input's read end stays open here until the command ended, so that its end can
  // be told from a command that stopped before it: one that exits early (with 0, say)
  // would otherwise leave a file that looks complete and lacks its end.
  KvL1_CloseQuietly(bWrite);
  int32_t code = KvL1_CompressorExecErrorExitCode;
  bool early = false;
  if (pid > 0) {
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r == pid && WIFEXITED(status)) {
      code = WEXITSTATUS(status);
    } else if (r == pid && WIFSIGNALED(status)) {
      code = 128 + WTERMSIG(status);
    } else {
      code = 255;
    }
    fcntl(aRead, F_SETFL, fcntl(aRead, F_GETFL) | O_NONBLOCK);
    char byte;
    ssize_t n;
    while ((n = read(aRead, &byte, 1)) < 0 && errno == EINTR) {
    }
    early = n != 0;
  }
  KvL1_CloseQuietly(aRead);
  if (pid > 0 && (code != 0 || early)) {
    fprintf(stderr, "krel: compressing %s: \"%s\" ended with exit status %d%s\n", KvL1_NameOf(file),
            command ? command : "", static_cast<int>(code), early ? " before its input ended" : "");
    if (code == 0) code = KvL1_CompressorEndedEarlyExitCode;
  } else if (pid <= 0) {
    fprintf(stderr, "krel: compressing %s: \"%s\" cannot start\n", KvL1_NameOf(file), command ? command : "");
  }
  KvL1_WriteFully(cWrite, &code, sizeof code);
  KvL1_CloseQuietly(cWrite);
  ChildExit(code & 0xff);
}

// The plain header the writing process left to the file writer goes to the file's
// start; the descriptor's offset already lies behind it.
bool WriteLeftHead(const KvL1OutFile_struct* file, int d) {
  return KvL1_PWriteFully(d, file->leftHead, file->leftHeadBytes, 0);
}

// The file-writer child: copies the compressor's output into the file. Never returns.
[[noreturn]] void RunFileWriter(KvL1OutFile_struct* file, int slot, int d, int bRead, int cRead,
                                int pRead, const char* command) {
  // Standard error stays for the message of a compressor that writes the wrong data.
  int keep[5] = {d, bRead, cRead, pRead, 2};
  KvError err = nullptr;
  KvUtils_CloseAllFilehandlesExcept(keep, 5, &err);
  KvL1_LogError("filewriter child: cannot close the descriptors it does not need", &err);
  KvUtils_WaitWhileDebugWaitMarkerExists(kWaitMarker);
  KvL1_Log("start of filewriter child. openedFilename=%s\n",
           file->openedName ? file->openedName : "<NULL");
  const bool headWritten = WriteLeftHead(file, d);

  // The first bytes tell a compressor that writes its method's data from one that does
  // not (a `cat`, garbage): such a file could never be read back. The writer is told at
  // once (this process ends), not when the command ends, which may be never.
  const size_t magicBytes = static_cast<size_t>(file->expectedMagicBytes);
  unsigned char first[sizeof file->expectedMagic];
  const size_t got = magicBytes ? ReadFully(bRead, first, magicBytes) : 0;
  if (got > 0 && (got < magicBytes || memcmp(first, file->expectedMagic, magicBytes) != 0)) {
    char shown[3 * sizeof first + 1] = "";
    for (size_t i = 0; i < got; ++i) snprintf(shown + 3 * i, 4, " %02x", first[i]);
    fprintf(stderr, "krel: compressing %s: the output of \"%s\" is not %s data (it begins with%s): the "
            "compressor is given up\n", KvL1_NameOf(file), command ? command : "", file->expectedMethod, shown);
    KvL1_Log("filewriter child: the compressor's output is not %s data.\n", file->expectedMethod);
    KvL1_CloseQuietly(bRead);
    KvL1_CloseQuietly(cRead);
    KvL1_CloseQuietly(pRead);
    file->failed = 1;
    int64_t size = KvL1_SizeOf(file->openedName);
    CallCloseCallback(file, file->beforeClose[slot], slot, size);
    KvUtils_CloseWriteFile(d, KVUTILS_EXACT_NAME, &err);
    KvL1_LogError("filewriter child: closing the failed file", &err);
    CallCloseCallback(file, file->afterClose[slot], slot, size);
    ChildExit(KvL1_FileWriterFormatErrorExitCode);
  }
  int copyResult = !headWritten || (got > 0 && !KvL1_WriteFully(d, first, got)) ? -1 : 0;
  if (copyResult == 0) copyResult = KvUtils_CopyData(bRead, d, kCopyBlock, &err);
  bool copied = copyResult == 0;
  if (!copied) {
    KvUtils_WaitWhileDebugWaitMarkerExists(kWaitMarkerError);
    char* text = err ? KvErrorToString(err) : nullptr;
    KvL1_Log("filewriter child finished with error, will exit with "
             "KvL1_FileWriterCopyErrorExitCode.\n");
    KvL1_Log("err = %s.\n", text ? text : "<NULL>");
    free(text);
  }
  KvError_Release(&err);  // logged above when the copy failed; empty otherwise
  // Closed before waiting for the compressor's status: after a copy error nobody reads
  // the pipe any more, and a compressor blocked on it would never end.
  KvL1_CloseQuietly(bRead);

  int32_t compressorStatus = -1;
  if (ReadFully(cRead, &compressorStatus, sizeof compressorStatus) != sizeof compressorStatus) {
    compressorStatus = -1;
  }
  char commit = 0;
  bool committed = ReadFully(pRead, &commit, 1) == 1 && commit == KvL1_CommitByte;
  bool good = copied && compressorStatus == 0 && committed;
  if (!good && copied) {
    KvL1_Log("filewriter child: compressor status %d, committed %d: file stays incomplete.\n",
             static_cast<int>(compressorStatus), committed ? 1 : 0);
  }

  KvL1_CloseQuietly(cRead);
  KvL1_CloseQuietly(pRead);
  // The close callbacks of this process ask KvL1OutFileHasFailed like those of the
  // writing process.
  if (!good) file->failed = 1;
  int64_t size = KvL1_SizeOf(file->openedName);
  CallCloseCallback(file, file->beforeClose[slot], slot, size);
  KvUtils_CloseWriteFile(d, good ? 0 : KVUTILS_EXACT_NAME, &err);
  if (err && err->type != KvError_NoError) {
    good = false;
    file->failed = 1;
  }
  KvL1_LogError("filewriter child: closing the file", &err);
  CallCloseCallback(file, file->afterClose[slot], slot, size);
  if (good) KvL1_Log("filewriter child finished ok\n");
  ChildExit(good ? 0 : KvL1_FileWriterCopyErrorExitCode);
}

// A file that must keep up with its writer (one with a compressor queue) and goes
// through gzip or zstd (with or without arguments) is compressed in parts, as many at
// once as there are processors to spare: the number of parts at once, 0 for the one run
// of the command. Both read their concatenated parts as one stream.
int PartsAtOnce(const KvL1OutFile_struct* file, const char* command) {
  if (file->queueLimit == 0 || !command) return 0;
  const char* p = command;
  while (*p == ' ' || *p == '\t') ++p;
  const char* end = p;
  while (*end && *end != ' ' && *end != '\t') ++end;
  const char* base = p;
  for (const char* q = p; q < end; ++q)
    if (*q == '/') base = q + 1;
  const std::string program(base, end);
  if (program != "gzip" && program != "zstd") return 0;
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  return cpus >= 8 ? 4 : cpus >= 2 ? static_cast<int>(cpus / 2) : 1;
}

void ReportChildFailure(KvL1OutFile_struct* file, KvChildManager_ChildHandle child, int pid,
                        const char* what) {
  if (!file) return;
  int status = KvChildManager_GetChildStatus(child);
  if (status == KvChildManager_Exited) {
    int code = KvChildManager_GetExitCode(child);
    if (code == 0) return;
    KvL1_Log("%s Process for file \"%s\" with pid %d has failed with exit code %d.\n", what,
             KvL1_NameOf(file), pid, code);
  } else if (status == KvChildManager_Killed) {
    KvL1_Log("%s Process for file \"%s\" with pid %d has been terminated by uncaught signal.\n",
             what, KvL1_NameOf(file), pid);
  } else {
    return;
  }
  // One report per file: later failures add nothing the callbacks have not heard.
  if (file->failed) return;
  // The pipe to it may not have failed yet: the file is rescued all the same.
  if (KvL1_CompressorChildEnded(file)) return;
  KvL1_FailWithoutRecord(file);
}

// A file that asked for it, with a queue and a built-in compressor, is compressed on
// this process's threads: true once they took it over (d is theirs then, the stream's
// slot writes to them).
bool CompressHere(KvL1OutFile_struct* file, int slot, const char* command, int d, int64_t plainBytes) {
  KvL1_Codec codec;
  int level = 0;
  if (!file->compressHere || file->queueLimit == 0 || !KvL1_InProcessCodecOf(command, &codec, &level))
    return false;
  int gate = -1;
  KvL1_HereCompressor* here =
      KvL1_StartHereCompressor(codec, level, PartsAtOnce(file, command), d, KvL1_NameOf(file), &gate);
  if (!here) {
    KvL1_Log("File \"%s\": no threads to compress with here: a compressor is forked.\n", KvL1_NameOf(file));
    return false;
  }
  // The header left for a file writer is the threads' to write, before the first part.
  if (file->leftHeadSlot == slot && !KvL1_HereLead(here, file->leftHead, file->leftHeadBytes)) {
    KvL1_HereRelease(here);
    KvL1_CloseQuietly(gate);
    KvL1_Log("File \"%s\": cannot hand the header to the threads: a compressor is forked.\n", KvL1_NameOf(file));
    return false;
  }
  KvError local = nullptr;
  if (!KvL1_AdoptHereCompressor(file, slot, here, gate, d, plainBytes, &local)) {
    KvL1_LogError("cannot hand the file to this process's threads", &local);
    KvL1_HereRelease(here);
    KvL1_CloseQuietly(gate);
    KvL1_Log("File \"%s\": cannot compress here: a compressor is forked.\n", KvL1_NameOf(file));
    return false;
  }
  KvL1_Log("compressing file \"%s\" with %s on this process's threads.\n", KvL1_NameOf(file),
           command ? command : "<NULL>");
  return true;
}

}  // namespace

namespace {

// The words of a command line (split at spaces and tabs) in *copy, pointed to by a
// null-ended *argv: 0, -2 for no word, -3 without memory.
int SplitCommandLine(const char* command, char** copy, char*** argv) {
  const char* p = command ? command : "";
  size_t words = 0;
  for (const char* q = p; *q;) {
    while (*q == ' ' || *q == '\t') ++q;
    if (!*q) break;
    ++words;
    while (*q && *q != ' ' && *q != '\t') ++q;
  }
  if (words == 0) return -2;
  *copy = strdup(p);
  *argv = static_cast<char**>(calloc(words + 1, sizeof(char*)));
  if (!*copy || !*argv) {
    free(*copy);
    free(*argv);
    return -3;
  }
  size_t n = 0;
  for (char* q = *copy; *q;) {
    while (*q == ' ' || *q == '\t') *q++ = '\0';
    if (!*q) break;
    (*argv)[n++] = q;
    while (*q && *q != ' ' && *q != '\t') ++q;
  }
  (*argv)[n] = nullptr;
  return 0;
}

}  // namespace

namespace {

// The command line started with in and out as its standard input and output, in the
// child table (for a process whose main loop polls it).
pid_t SpawnWatched(const char* command, int in, int out, KvChildManager_ChildHandle* child, KvError* err) {
  char* copy = nullptr;
  char** argv = nullptr;
  if (SplitCommandLine(command, &copy, &argv) != 0) {
    errno = ENOENT;
    return -1;
  }
  KvChildManager_Program program = {argv[0], argv, {in, out, KvChildManager_Inherit}, 1, KvChildManager_Watched};
  pid_t pid = KvChildManager_Spawn(&program, child, err);
  int cause = errno;
  free(argv);
  free(copy);
  errno = cause;
  return pid;
}

}  // namespace

pid_t KvL1_SpawnCommandLine(const char* command, int in, int out) {
  char* copy = nullptr;
  char** argv = nullptr;
  if (SplitCommandLine(command, &copy, &argv) != 0) return -1;
  // Spawned, not forked: nothing of this process is copied, and nothing of it runs in
  // the child. Its standard error is this process's, for the command's messages; the
  // signals the starter ignores (the terminal's) stay ignored. The caller reaps it.
  KvChildManager_Program program = {argv[0], argv, {in, out, KvChildManager_Inherit}, 1,
                                    KvChildManager_ReapedByCaller};
  pid_t pid = KvChildManager_Spawn(&program, nullptr, nullptr);
  free(argv);
  free(copy);
  return pid;
}

int KvL1_ExecCommandLine(const char* command, KvError* err) {
  if (err && *err) KvError_Release(err);  // a stale error of the caller's says nothing of this exec
  char* copy = nullptr;
  char** argv = nullptr;
  if (int split = SplitCommandLine(command, &copy, &argv)) return split;
  KvError local = nullptr;
  KvChildManager_IndicateBeforeExec(&local);
  KvError_Release(&local);  // the log files are closed now: the exec's failure is told below
  int result = execvp(argv[0], argv);
  fprintf(stderr, "exec failed for %s\n", command ? command : "<NULL>");
  fflush(stderr);
  free(argv);
  free(copy);
  return result;
}

void KvL1_CompressionProcessFinishedCallback(KvChildManager_ChildHandle child,
                                             KvChildManager_ChildExitedCallbackHandle handle,
                                             int pid, void* userData, KvError* err) {
  auto* file = static_cast<KvL1OutFile_struct*>(userData);
  if (!file) return;
  file->compressorChild = nullptr;
  file->compressorExitCallback = nullptr;
  ReportChildFailure(file, child, pid, "Compression");
}

void KvL1_FilewriterProcessFinishedCallback(KvChildManager_ChildHandle child,
                                            KvChildManager_ChildExitedCallbackHandle handle,
                                            int pid, void* userData, KvError* err) {
  auto* file = static_cast<KvL1OutFile_struct*>(userData);
  if (!file) return;
  file->fileWriterChild = nullptr;
  file->fileWriterExitCallback = nullptr;
  ReportChildFailure(file, child, pid, "Filewriter");
}

void KvL1_DecompressionProcessFinishedCallback(KvChildManager_ChildHandle child,
                                               KvChildManager_ChildExitedCallbackHandle handle,
                                               int pid, void* userData, KvError* err) {}

void KvL1CompressInThisProcess(KvL1OutFile_struct* file, int on) {
  if (file && !file->compressionOn) file->compressHere = on ? 1 : 0;
}

namespace {
std::atomic<int64_t> gPartAgeUsecs{2000000};
}

int64_t KvL1SetPartAge(int64_t usecs) { return gPartAgeUsecs.exchange(usecs > 0 ? usecs : 0); }

int64_t KvL1_PartAgeUsecs() { return gPartAgeUsecs; }

void KvL1ExpectCompressionMethod(KvL1OutFile_struct* file, const char* method) {
  if (!file || file->compressionOn) return;
  const unsigned char* magic = nullptr;
  file->expectedMagicBytes = KvUtils_MagicOfCompressionMethod(method, &magic);
  if (file->expectedMagicBytes == 0) return;
  memcpy(file->expectedMagic, magic, static_cast<size_t>(file->expectedMagicBytes));
  snprintf(file->expectedMethod, sizeof file->expectedMethod, "%s", method);
}

namespace {

// Keeps the bytes for the file writer and moves the file's offset past them, as writing
// them would have.
ssize_t LeaveToFileWriter(void* data, int fd, const void* bytes, size_t n, KvError* err) {
  auto* file = static_cast<KvL1OutFile_struct*>(data);
  (void)err;
  auto* grown = static_cast<unsigned char*>(realloc(file->leftHead, file->leftHeadBytes + n));
  if (!grown || lseek(fd, static_cast<off_t>(n), SEEK_CUR) < 0) {
    if (grown) file->leftHead = grown;
    return -1;
  }
  memcpy(grown + file->leftHeadBytes, bytes, n);
  file->leftHead = grown;
  file->leftHeadBytes += n;
  return static_cast<ssize_t>(n);
}

}  // namespace

void KvL1LeaveHeaderToFileWriter(KvL1OutFile_struct* file, int slot) {
  if (!file || !file->stream || slot < 0 || slot >= KvL1_MaxSlots || file->compressionOn) return;
  file->leftHeadSlot = slot;
  KvUtils_SetWriteStreamSink(file->stream, slot, LeaveToFileWriter, file);
}

void KvL1TurnOnCompression(KvL1OutFile_struct* file, int slot, const char* command,
                           KvError* err) {
  KvL1_Setup();
  if (!file || file->compressionOn) return;
  if (slot < 0 || slot >= KvL1_MaxSlots || !file->stream) return;
  file->compressionOn = 1;
  file->compressedSlot = slot;
  // A failed file has been reported already and gets no children.
  if (file->failed) return;

  KvUtils_FlushWriteStream(file->stream, err);
  // From here on the slot's bytes go to the compressor.
  if (file->leftHeadSlot == slot) KvUtils_SetWriteStreamSink(file->stream, slot, nullptr, nullptr);
  if ((err && *err && (*err)->type != KvError_NoError) ||
      KvUtils_WriteStreamHasError(file->stream)) {
    char* text = (err && *err) ? KvErrorToString(*err) : nullptr;
    KvL1_Log("Flushing the writestream of file \"%s\" has failed with error \"%s\".\n",
             KvL1_NameOf(file), text ? text : "<NULL>");
    free(text);
    KvL1_FailWithErrorFromErr(file, err);
    return;
  }

  int d = KvUtils_GetFiledescriptorOfWriteStream(file->stream, slot);
  // What a lost compressor's rescue file takes over as the plain header.
  const int64_t plainBytes = d >= 0 ? static_cast<int64_t>(lseek(d, 0, SEEK_CUR)) : -1;
  if (d >= 0 && CompressHere(file, slot, command, d, plainBytes)) return;
  int a[2] = {-1, -1}, b[2] = {-1, -1}, c[2] = {-1, -1}, p[2] = {-1, -1};
  KvError local = nullptr;
  if (d < 0 || KvUtils_Pipe(a, O_CLOEXEC, &local) != 0 || KvUtils_Pipe(b, O_CLOEXEC, &local) != 0 ||
      KvUtils_Pipe(c, O_CLOEXEC, &local) != 0 || KvUtils_Pipe(p, O_CLOEXEC, &local) != 0) {
    KvL1_LogError("cannot make a compression pipe", &local);
    for (int fd : {a[0], a[1], b[0], b[1], c[0], c[1], p[0], p[1]}) KvL1_CloseQuietly(fd);
    KvL1_Log("File \"%s\": cannot set up the compression pipes.\n", KvL1_NameOf(file));
    KvL1_FailWithoutRecord(file);
    return;
  }

  const int parallel = PartsAtOnce(file, command);
  // A fork, not a started program: the compressor starter runs this process's code (the
  // parts runner, the threads of a built-in compressor) and starts the command itself.
  sigset_t mask = BlockTerminalSignals();
  pid_t compressor = fork();
  if (compressor == 0) {
    KvChildManager_IndicateForkAndBeingChild(kCompressorRole, &local);
    KvL1_LogError("compressor child: its start", &local);
    IgnoreTerminalSignals();
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    // Only what the command needs stays open (standard error for its messages): the
    // other files' compressor pipes must see their end when those files close.
    int keep[4] = {a[0], b[1], c[1], 2};
    KvUtils_CloseAllFilehandlesExcept(keep, 4, &local);
    KvL1_LogError("compressor child: cannot close the descriptors it does not need", &local);
    RunCompressorStarter(file, command, a[0], b[1], c[1], parallel);
  }
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  if (compressor < 0) {
    for (int fd : {a[0], a[1], b[0], b[1], c[0], c[1], p[0], p[1]}) KvL1_CloseQuietly(fd);
    KvL1_Log("File \"%s\": cannot fork the compressor.\n", KvL1_NameOf(file));
    KvL1_FailWithoutRecord(file);
    return;
  }
  KvL1_Log("started compression child %s with pid %d.\n", command ? command : "<NULL>",
           static_cast<int>(compressor));
  file->compressorPid = compressor;
  file->compressorChild = KvChildManager_GetChildHandle(compressor, &local);
  if (file->compressorChild) {
    file->compressorExitCallback = KvChildManager_AddCallback(
        file->compressorChild, KvL1_CompressionProcessFinishedCallback, nullptr, file, &local);
  }
  KvL1_LogError("no room to hear of the compressor's end", &local);
  CallSubprocessStarted(file, slot, file->compressorChild, KvL1_SubprocessKind_Compressor);
  KvL1_CloseQuietly(a[0]);
  KvL1_CloseQuietly(b[1]);
  KvL1_CloseQuietly(c[1]);

  // A fork too: the file writer is this process's code on the file's descriptors.
  mask = BlockTerminalSignals();
  pid_t writer = fork();
  if (writer == 0) {
    KvChildManager_IndicateForkAndBeingChild(kFileWriterRole, &local);
    KvL1_LogError("filewriter child: its start", &local);
    IgnoreTerminalSignals();
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    RunFileWriter(file, slot, d, b[0], c[0], p[0], command);
  }
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  if (writer < 0) {
    // The compressor sees the end of its input and ends; the file stays incomplete.
    for (int fd : {a[1], b[0], c[0], p[0], p[1]}) KvL1_CloseQuietly(fd);
    KvUtils_SetFiledescriptorOfWriteStream(file->stream, slot, -1);
    KvUtils_CloseWriteFile(d, KVUTILS_EXACT_NAME, &local);
    KvL1_LogError("closing the file no writer took", &local);
    KvL1_Log("File \"%s\": cannot fork the file writer.\n", KvL1_NameOf(file));
    KvL1_FailWithoutRecord(file);
    return;
  }
  KvL1_Log("started filewriter child with pid %d.\n", static_cast<int>(writer));
  file->fileWriterPid = writer;
  file->fileWriterChild = KvChildManager_GetChildHandle(writer, &local);
  if (file->fileWriterChild) {
    file->fileWriterExitCallback = KvChildManager_AddCallback(
        file->fileWriterChild, KvL1_FilewriterProcessFinishedCallback, nullptr, file, &local);
  }
  KvL1_LogError("no room to hear of the file writer's end", &local);
  CallSubprocessStarted(file, slot, file->fileWriterChild, KvL1_SubprocessKind_FileWriter);
  KvL1_CloseQuietly(b[0]);
  KvL1_CloseQuietly(c[0]);
  KvL1_CloseQuietly(p[0]);
  // The file keeps its in-progress name until the file writer closes it.
  KvUtils_CloseWriteFile(d, KVUTILS_EXACT_NAME, &local);
  KvL1_LogError("closing this process's descriptor of the file", &local);
  if (!KvL1_AdoptCompressorPipes(file, slot, a[1], p[1], plainBytes, &local)) {
    // Without them the file can never be committed: report it now. The compressor sees
    // the end of its input and ends.
    KvL1_LogError("cannot take the compressor's pipes", &local);
    KvUtils_SetFiledescriptorOfWriteStream(file->stream, slot, -1);
    KvL1_CloseQuietly(a[1]);
    KvL1_CloseQuietly(p[1]);
    KvL1_FailWithoutRecord(file);
  }
}

namespace {

// The file reads on from the decompressor's output.
void OpenDecompressedStream(KvL1InFile_struct* file, int fd) {
  KvError local = nullptr;
  file->stream = KvUtils_OpenReadStreamOnFileDescriptor(fd, &local);
  KvL1_LogError("cannot read the decompressor's output", &local);
  if (!file->stream) {
    KvL1_CloseQuietly(fd);
    file->atEnd = 1;
  }
}

}  // namespace

void KvL1TurnOnDecompression(KvL1InFile_struct* file, const char* command, KvError* err) {
  if (!file || file->fromCache || file->decompressionOn) return;
  file->decompressionOn = 1;
  if (file->atEnd || !file->stream) return;
  if (file->frameOpen) {
    uint32_t w;
    bool ended = false;
    while (KvL1_TakeWord(file, &w)) {
      if (w == KvL1_FrameEndWord) {
        ended = true;
        break;
      }
      if (w == KvL1_EscapeWord && !KvL1_TakeWord(file, &w)) break;
    }
    if (!ended) {
      file->atEnd = 1;
      return;
    }
    file->frameOpen = 0;
  }
  KvError local = nullptr;
  if (KvUtils_UngetReadbuffer(file->stream, &local) != 0 ||
      KvUtils_ReadStreamHasError(file->stream)) {
    KvL1_LogError("cannot hand the read-ahead back before decompressing", &local);
    file->atEnd = 1;
    return;
  }
  int fd = KvUtils_GetFiledescriptorOfReadStream(file->stream);
  int dupFd = KvUtils_dup(fd, &local);
  KvL1_LogError("cannot take the file's descriptor for the decompressor", &local);
  KvUtils_CloseReadStream(file->stream, &local);
  KvL1_LogError("closing the stream the decompressor takes over", &local);
  file->stream = nullptr;
  int pipeFds[2] = {-1, -1};
  if (dupFd < 0 || KvUtils_Pipe(pipeFds, O_CLOEXEC, &local) != 0) {
    KvL1_LogError("cannot make the decompressor's pipe", &local);
    KvL1_CloseQuietly(dupFd);
    file->atEnd = 1;
    return;
  }
  if (KvL1_InflatesInProcess(command)) {
    if (!KvL1_StartInflater(command, dupFd, pipeFds[1], &file->decodeVerdict)) {
      for (int fd : {dupFd, pipeFds[0], pipeFds[1]}) KvL1_CloseQuietly(fd);
      file->atEnd = 1;
      return;
    }
    file->inflating = 1;
    OpenDecompressedStream(file, pipeFds[0]);
    return;
  }
  // A decompressing program, started (not forked) and watched by the child manager,
  // whose exit callback reports how it ended.
  KvChildManager_ChildHandle child = nullptr;
  pid_t pid = SpawnWatched(command, dupFd, pipeFds[1], &child, &local);
  KvL1_CloseQuietly(dupFd);
  KvL1_CloseQuietly(pipeFds[1]);
  if (pid < 0) {
    KvL1_Log("cannot start the decompressor \"%s\": %s.\n", command ? command : "",
             local ? "no room for its record" : strerror(errno));
    KvError_Release(&local);  // logged with its cause just now
    KvL1_CloseQuietly(pipeFds[0]);
    file->atEnd = 1;
    return;
  }
  file->decompressorPid = pid;
  if (!KvChildManager_AddCallback(child, KvL1_DecompressionProcessFinishedCallback, nullptr, nullptr, &local)) {
    // It still runs and is reaped by a poll; only its failure would go unreported.
    KvL1_LogError("no room to hear of the decompressor's end", &local);
  }
  OpenDecompressedStream(file, pipeFds[0]);
}
