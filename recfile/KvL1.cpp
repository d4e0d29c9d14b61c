// Layer 1: word framing, output with callbacks, and reading with escapes and caches.
#include "recfile/KvL1.h"

#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/KSDynString.h"
#include "base/KSLog.h"
#include "base/KvChildManager.h"
#include "base/KvFile.h"
#include "base/KvStream.h"
#include "recfile/KvL1Internal.h"

namespace {

// Set at the end of KvL1_Setup so that the SIGPIPE handler is installed once. A second
// installation would save this layer's own handler as the previous action, and the handler would
// then call itself without end.
bool gInitialised = false;
struct sigaction gPreviousSigpipeAction;
volatile sig_atomic_t gSigpipeNote = 0;
// Head of a doubly linked list. Each node's prevNext holds the address of the pointer that leads
// to it, either this head or the next field of the node before it.
KvL1InFile_struct* gOpenInputs = nullptr;
KSLogSection gLogSection = nullptr;

// Async-signal-safe: no stdio, only write(2) of text built on the stack.
void AppendText(char* buf, size_t& len, size_t cap, const char* text) {
  while (*text && len + 1 < cap) buf[len++] = *text++;
}

// The digits come out lowest first, so they are collected in a local buffer and copied backwards.
// For -120 the buffer gets 0, 2, 1 and the output is '-', 1, 2, 0. The do-while gives a zero its
// one digit.
void AppendInt(char* buf, size_t& len, size_t cap, long value) {
  char digits[24];
  int n = 0;
  bool negative = value < 0;
  // Negating in unsigned arithmetic keeps the smallest long valid, whose magnitude does not fit a
  // signed long.
  unsigned long v = negative ? 0ul - static_cast<unsigned long>(value)
                             : static_cast<unsigned long>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && n < 23);
  if (negative && len + 1 < cap) buf[len++] = '-';
  while (n > 0 && len + 1 < cap) buf[len++] = digits[--n];
}

void KvL1_SigpipeHandler(int sig, siginfo_t* info, void* context) {
  // The handler may interrupt code that is about to test errno, and both write and the chained
  // handler can change it, so the value is put back at the end.
  int savedErrno = errno;
  if (gSigpipeNote) {
    char line[160];
    size_t len = 0;
    if (info) {
      AppendText(line, len, sizeof line, "KvL1: Broken pipe on  fd ");
      AppendInt(line, len, sizeof line, info->si_fd);
      AppendText(line, len, sizeof line, " in pid ");
      AppendInt(line, len, sizeof line, info->si_pid);
      AppendText(line, len, sizeof line, " ( SIGPIPE signal received )\n");
    } else {
      AppendText(line, len, sizeof line, "KvL1: Broken pipe ( SIGPIPE signal received )\n");
    }
    ssize_t ignored = write(2, line, len);
    (void)ignored;
  }
  // Pass the signal on, but never to a disposition that would end the process: the
  // failing write reports the error instead.
  if (gPreviousSigpipeAction.sa_flags & SA_SIGINFO) {
    // sa_sigaction and sa_handler may share storage, so SA_SIGINFO in the saved flags decides
    // which of the two may be read and with which arguments the function is called.
    if (gPreviousSigpipeAction.sa_sigaction) gPreviousSigpipeAction.sa_sigaction(sig, info, context);
  } else {
    void (*h)(int) = gPreviousSigpipeAction.sa_handler;
    if (h != SIG_DFL && h != SIG_IGN && h != SIG_ERR &&
        h != reinterpret_cast<void (*)(int)>(2)) {
      h(sig);
    }
  }
  errno = savedErrno;
}

// The next pointer is read before the node is freed. The callbacks' userData is not touched: it
// stays with whoever registered it.
template <typename Node>
void FreeList(Node* node) {
  while (node) {
    Node* next = node->next;
    free(node);
    node = next;
  }
}

}  // namespace

void KvL1_Log(const char* format, ...) {
  if (!gLogSection) return;
  KvError local = nullptr;
  if (KSLogEntry_Start(gLogSection, "KvL1", "KvL1", 0, &local)) {
    va_list args;
    va_start(args, format);
    KSLogv(gLogSection, &local, format, args);
    va_end(args);
    KSLogEntry_End(gLogSection, &local);
  }
  KvError_Release(&local);  // the log is where failures go: a failing log has no other
}

// Takes the error over: *err is released even when nothing was logged. Callers rely on this to
// pass one local variable through several calls in a row, as KvL1CloseOutput does.
void KvL1_LogError(const char* what, KvError* err) {
  if (err && *err && (*err)->type != KvError_NoError) {
    char* text = KvErrorToString(*err);
    KvL1_Log("%s: %s.\n", what, text ? text : "(no memory to say why)");
    free(text);
  }
  KvError_Release(err);
}

// The open functions for output, input and cache call this first. With a handler in place, a write
// into a broken pipe returns EPIPE to the writer instead of ending the process.
void KvL1_Setup() {
  if (gInitialised) return;
  KvError local = nullptr;
  gLogSection = KSLogSect("KSL1", &local);
  KvError_Release(&local);  // without its section the layer logs nothing; it works the same
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = KvL1_SigpipeHandler;
  // SA_SIGINFO selects the three-argument handler. SA_NODEFER leaves SIGPIPE unblocked while the
  // handler runs. SA_NOCLDSTOP has a meaning for SIGCHLD alone.
  action.sa_flags = SA_NODEFER | SA_SIGINFO | SA_NOCLDSTOP;
  sigemptyset(&action.sa_mask);
  while (sigaction(SIGPIPE, &action, &gPreviousSigpipeAction) != 0 && errno == EINTR) {
  }
  gInitialised = true;
}

void KvL1TurnOff_OutputBrokenPipeMessageOnSIGPIPE(void) { gSigpipeNote = 0; }

const char* KvL1_NameOf(const KvL1OutFile_struct* file) {
  return file && file->openedName ? file->openedName : "<NULL-filename>";
}

// ---------------------------------------------------------------- output

KvL1OutFile_struct* KvL1OpenOutput(KvUtils_WriteStream* stream, int compressibleSlot,
                                   KvError* err) {
  KvL1_Setup();
  auto* file = static_cast<KvL1OutFile_struct*>(Kvmem_alloc(sizeof(KvL1OutFile_struct), err));
  if (!file) return nullptr;
  memset(file, 0, sizeof *file);
  file->stream = stream;
  // Zero is a valid slot number, so after the memset the slots, and the process ids with them,
  // need -1 to say "none".
  file->compressedSlot = -1;
  file->compressorPid = -1;
  file->fileWriterPid = -1;
  file->leftHeadSlot = -1;
  KvError local = nullptr;
  // A missing name does not stop the opening: the error goes to the log instead of err, openedName
  // stays null, and KvL1_NameOf supplies a placeholder for the log lines.
  file->openedName = KvUtils_GetOpenedFilenameOfWriteStream(stream, compressibleSlot, &local);
  KvL1_LogError("the file's name is unknown", &local);
  return file;
}

// Runs the callbacks one after another with the same err. The next pointer is read after the
// callback returns, so a callback must not close the file, which would free the list being walked.
// The error record still belongs to the caller afterwards.
void KvL1CallWriteErrorCallbacks(KvL1OutFile_struct* file, KvErrorRec* error, KvError* err) {
  if (!file) return;
  char* text = error ? KvErrorToString(error) : nullptr;
  KvL1_Log("before callbacks: write_error = %s.\n", text ? text : "<NULL>");
  free(text);
  for (KvL1_WriteErrorCallbackNode* n = file->writeErrorCallbacks; n; n = n->next) {
    n->callback(file, n->userData, error, err);
  }
  KvL1_Log("after callbacks.\n");
}

// Detaches the record from err so that the callbacks start with an empty one. What they report is
// logged and released, and then the original record goes back, so the caller sees the stream's
// error and not a callback's.
void KvL1_FailWithErrorFromErr(KvL1OutFile_struct* file, KvError* err) {
  KvError rec = *err;
  *err = nullptr;
  // Set before the callbacks run: a callback that tries to write to this file then returns at once
  // instead of failing again and re-entering the callbacks.
  file->failed = 1;
  KvL1CallWriteErrorCallbacks(file, rec, err);
  KvL1_LogError("a write-error callback failed", err);
  *err = rec;
}

// For failures that have no stream error behind them, such as data written outside a frame. The
// callbacks get a null record.
void KvL1_FailWithoutRecord(KvL1OutFile_struct* file) {
  file->failed = 1;
  KvError local = nullptr;
  KvL1CallWriteErrorCallbacks(file, nullptr, &local);
  KvL1_LogError("a write-error callback failed", &local);
}

// Writes nothing, since the format has no start mark. It only sets inFrame, which KvL1WriteData
// demands and KvL1EndFrame clears.
void KvL1StartFrame(KvL1OutFile_struct* file, KvError* err) {
  if (!file || file->failed) return;
  if (file->inFrame) {
    KvL1_Log("File \"%s\": Internal Error: Trying to start frame while already in frame.\n",
             KvL1_NameOf(file));
    KvL1_FailWithoutRecord(file);
    return;
  }
  file->inFrame = 1;
}

// The plain header is a few hundred bytes; a file that writes more before its
// compression starts is not rescued.
constexpr size_t kMaxPlainHeadBytes = 1 << 20;

static void KeepPlainHead(KvL1OutFile_struct* file, const uint32_t* words, size_t n) {
  size_t bytes = n * 4;
  if (file->plainHeadCut || bytes == 0) return;
  // Exactly 1048576 bytes still fit; one word more sets plainHeadCut. From then on nothing is
  // added, so the kept bytes remain an unbroken start of the file, marked as incomplete.
  if (file->plainHeadBytes + bytes > kMaxPlainHeadBytes) {
    file->plainHeadCut = 1;
    return;
  }
  // The result goes into a separate variable because a failed realloc leaves the old block
  // allocated. The file still owns that block and FreeOutFile frees it.
  auto* grown = static_cast<unsigned char*>(realloc(file->plainHead, file->plainHeadBytes + bytes));
  if (!grown) {
    file->plainHeadCut = 1;
    return;
  }
  memcpy(grown + file->plainHeadBytes, words, bytes);
  file->plainHead = grown;
  file->plainHeadBytes += bytes;
}

// Words of data, escapes and frame ends go through here, so writtenWords counts what the stream
// accepted, even after a short write. The header copy is made only before compression starts and
// only where a rescue hook could use it.
static size_t PutWords(KvL1OutFile_struct* file, const uint32_t* words, size_t n, KvError* err) {
  if (!file->compressionOn && file->queueHooks.OpenRescueFile) KeepPlainHead(file, words, n);
  size_t written = KvUtils_fwrite(words, 4, n, file->stream, err);
  file->writtenWords += written;
  return written;
}

// The first word from i on that must be escaped, or n. Such words are rare in images,
// and a browser's come at 150 MB a second: the scan looks at sixteen words at a time.
static size_t NextReserved(const uint32_t* words, size_t i, size_t n) {
#if defined(__SSE2__)
  const __m128i escape = _mm_set1_epi32(static_cast<int>(KvL1_EscapeWord));
  const __m128i frameEnd = _mm_set1_epi32(static_cast<int>(KvL1_FrameEndWord));
  for (; i + 16 <= n; i += 16) {
    __m128i any = _mm_setzero_si128();
    for (size_t k = 0; k < 16; k += 4) {
      // The unaligned load is needed because the caller's array is aligned for 32-bit words only.
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i + k));
      any = _mm_or_si128(any, _mm_or_si128(_mm_cmpeq_epi32(v, escape), _mm_cmpeq_epi32(v, frameEnd)));
    }
    // A hit says only that the block holds a reserved word. The scalar loop below starts at this
    // block and finds the exact place. With n = 40 and a reserved word at 21, block 0 to 15
    // passes, block 16 to 31 stops the scan, and the loop walks from 16 to 21. It also handles a
    // tail shorter than 16 words.
    if (_mm_movemask_epi8(any)) break;
  }
#endif
  for (; i < n; ++i)
    if (words[i] == KvL1_EscapeWord || words[i] == KvL1_FrameEndWord) return i;
  return n;
}

// Writes unreserved words in runs straight from the caller's array and puts an escape word before
// each reserved one. For {1, 0x65656565, 2} it writes 1, then the pair 0x65656565 0x65656565, then
// 2: four words for three. After a failed write it stops, leaving what was already written in the
// stream.
void KvL1WriteData(KvL1OutFile_struct* file, const uint32_t* words, int count, KvError* err) {
  if (!file || file->failed) return;
  if (!file->inFrame) {
    KvL1_Log("File \"%s\": Internal Error: Trying to write data while not in frame.\n",
             KvL1_NameOf(file));
    KvL1_FailWithoutRecord(file);
    return;
  }
  size_t runStart = 0;
  // A negative count is treated as zero before the conversion, which would otherwise turn it into
  // a huge length.
  const size_t n = static_cast<size_t>(count > 0 ? count : 0);
  for (size_t i = NextReserved(words, 0, n); i < n; i = NextReserved(words, i + 1, n)) {
    uint32_t w = words[i];
    if (i > runStart) {
      size_t run = i - runStart;
      size_t got = PutWords(file, words + runStart, run, err);
      if (got != run) {
        KvL1_Log("File \"%s\": nwritten != ntowrite (%d != %d) (case1).\n", KvL1_NameOf(file),
                 static_cast<int>(got), static_cast<int>(run));
        KvL1_FailWithErrorFromErr(file, err);
        return;
      }
    }
    uint32_t pair[2] = {KvL1_EscapeWord, w};
    size_t got = PutWords(file, pair, 2, err);
    if (got != 2) {
      KvL1_Log("File \"%s\": nwritten != 2 (%d != 2).\n", KvL1_NameOf(file), static_cast<int>(got));
      KvL1_FailWithErrorFromErr(file, err);
      return;
    }
    // The next run begins behind the reserved word, which has just been written as part of the
    // pair. Two reserved words in a row thus leave an empty run between them, which is skipped.
    runStart = i + 1;
  }
  if (n > runStart) {
    size_t run = n - runStart;
    size_t got = PutWords(file, words + runStart, run, err);
    if (got != run) {
      KvL1_Log("File \"%s\": nwritten != ntowrite (%d != %d) (case2).\n", KvL1_NameOf(file),
               static_cast<int>(got), static_cast<int>(run));
      KvL1_FailWithErrorFromErr(file, err);
    }
  }
}

void KvL1Flush(KvL1OutFile_struct* file, KvError* err) {
  if (!file || file->failed || !file->stream) return;
  KvUtils_FlushWriteStream(file->stream, err);
  // Writes are buffered, so a failure may belong to an earlier write and show only in the stream's
  // own error state. Either sign fails the file.
  if (KvError_IsSet(err) || KvUtils_WriteStreamHasError(file->stream)) {
    KvL1_Log("File \"%s\": Flush Error.\n", KvL1_NameOf(file));
    KvL1_FailWithErrorFromErr(file, err);
  }
}

void KvL1EndFrame(KvL1OutFile_struct* file, KvError* err) {
  if (!file || file->failed) return;
  uint32_t end = KvL1_FrameEndWord;
  size_t got = PutWords(file, &end, 1, err);
  if (file->syncMode) {
    // If this flush fails, KvL1Flush has already marked the file failed and run the write-error
    // callbacks. Returning then keeps the check below from running them a second time.
    KvL1Flush(file, err);
    if (file->failed) return;
  }
  if (got != 1) {
    KvL1_Log("File \"%s\": nwritten != 1 (%d != 1).\n", KvL1_NameOf(file), static_cast<int>(got));
    KvL1_FailWithErrorFromErr(file, err);
    return;
  }
  // Cleared before the callbacks so that one of them may write a frame of its own. Ending that
  // frame runs the callbacks again, so such a callback needs its own guard against recursion.
  file->inFrame = 0;
  for (KvL1_EndFrameCallbackNode* n = file->endFrameCallbacks; n; n = n->next) {
    n->callback(file, n->userData, err);
  }
}

void KvL1SetSyncMode(KvL1OutFile_struct* file, int on, KvError* err) {
  if (!file) return;
  file->syncMode = on ? 1 : 0;
  // Frames written before the switch may still sit in the buffer. They are flushed now, since
  // later flushes come only with the end of a frame.
  if (on && !file->failed && file->stream) KvUtils_FlushWriteStream(file->stream, err);
}

// Adds a node at the head of the list without looking for duplicates: a callback registered twice
// is called twice per frame.
void KvL1AddWriteEndFrameCallback(KvL1OutFile_struct* file, KvL1_EndFrameCallback callback,
                                  void* userData, KvError* err) {
  if (!file || !callback) return;
  auto* n = static_cast<KvL1_EndFrameCallbackNode*>(Kvmem_alloc(sizeof(KvL1_EndFrameCallbackNode), err));
  if (!n) return;
  n->callback = callback;
  n->userData = userData;
  n->next = file->endFrameCallbacks;
  file->endFrameCallbacks = n;
}

void KvL1AddWriteErrorCallback(KvL1OutFile_struct* file, KvL1_WriteErrorCallback callback,
                               void* userData, KvError* err) {
  if (!file || !callback) return;
  auto* n = static_cast<KvL1_WriteErrorCallbackNode*>(Kvmem_alloc(sizeof(KvL1_WriteErrorCallbackNode), err));
  if (!n) return;
  n->callback = callback;
  n->userData = userData;
  n->next = file->writeErrorCallbacks;
  file->writeErrorCallbacks = n;
  // The record of the earlier failure went back to the caller of the operation that failed, so a
  // late callback is given null.
  if (file->failed) {
    KvError local = nullptr;
    callback(file, userData, nullptr, &local);
    KvL1_LogError("a write-error callback failed", &local);
  }
}

// Each slot holds one callback, so a second call replaces the first. A null callback clears the
// slot and its userData. A slot outside 0 to 15 is ignored without an error.
void KvL1SetBeforeCloseCallback(KvL1OutFile_struct* file, int slot, KvL1_CloseCallback callback,
                                void* userData, KvError* err) {
  if (!file || slot < 0 || slot >= KvL1_MaxSlots) return;
  file->beforeClose[slot].callback = callback;
  file->beforeClose[slot].userData = callback ? userData : nullptr;
}

void KvL1SetAfterCloseCallback(KvL1OutFile_struct* file, int slot, KvL1_CloseCallback callback,
                               void* userData, KvError* err) {
  if (!file || slot < 0 || slot >= KvL1_MaxSlots) return;
  file->afterClose[slot].callback = callback;
  file->afterClose[slot].userData = callback ? userData : nullptr;
}

void KvL1SetSubprocessStartedCallback(KvL1OutFile_struct* file, int slot,
                                      KvL1_SubprocessStartedCallback callback, void* userData,
                                      KvError* err) {
  if (!file || slot < 0 || slot >= KvL1_MaxSlots) return;
  file->subprocessStarted[slot].callback = callback;
  file->subprocessStarted[slot].userData = callback ? userData : nullptr;
}

uint64_t KvL1GetNumberOfWrittenUINT32(const KvL1OutFile_struct* file) {
  return file ? file->writtenWords : 0;
}

uint64_t KvL1GetNumberOfWrittenBytes(const KvL1OutFile_struct* file) {
  return 4 * KvL1GetNumberOfWrittenUINT32(file);
}

int KvL1OutFileHasFailed(const KvL1OutFile_struct* file) { return file ? file->failed : 0; }

KvUtils_WriteStream* KvL1GetL0OutStream(KvL1OutFile_struct* file) {
  return file ? file->stream : nullptr;
}

// The old stream is not closed here. After setting null, KvL1CloseOutput just frees the file: it
// flushes nothing and runs no close callbacks.
void KvL1SetL0OutStream(KvL1OutFile_struct* file, KvUtils_WriteStream* stream) {
  if (file) file->stream = stream;
}

// Works on a copy of the descriptors, because for the afterClose table the stream is already gone.
// A negative entry is an unused slot. A callback's error is logged and does not keep the later
// slots from being called.
static void CallCloseCallbacks(KvL1OutFile_struct* file, const KvL1_CloseCallbackSlot* table,
                               const int32_t* fds, int count, int64_t size) {
  for (int slot = 0; slot < count && slot < KvL1_MaxSlots; ++slot) {
    if (fds[slot] < 0 || !table[slot].callback) continue;
    // Called once its threads wrote the file out (KvL1CompressPipes.cpp).
    if (file->compressionOn && file->compressedHere && slot == file->compressedSlot) continue;
    int kind = (file->compressionOn && slot == file->compressedSlot)
                   ? KvL1_CloseKind_CompressedSlot
                   : KvL1_CloseKind_Plain;
    KvError local = nullptr;
    table[slot].callback(file, slot, size, kind, table[slot].userData, &local);
    KvL1_LogError("a close callback failed", &local);
  }
}

static void FreeOutFile(KvL1OutFile_struct* file) {
  // This call needs the file with its fields intact, so it comes before anything is freed.
  KvL1_ForgetCompressedFile(file);
  FreeList(file->endFrameCallbacks);
  FreeList(file->writeErrorCallbacks);
  free(file->openedName);
  free(file->plainHead);
  free(file->leftHead);
  free(file);
}

// The order matters: flush, measure, before-close callbacks, flush again, close the stream, settle
// the compressor pipe, after-close callbacks, free. Errors met on the way do not stop it, so the
// file is gone when it returns, whatever err says.
void KvL1CloseOutput(KvL1OutFile_struct* file, int flags, KvError* err) {
  if (!file) return;
  if (!file->stream) {
    FreeOutFile(file);
    return;
  }
  // A file that failed is no complete file: it must not get its final name.
  bool failedBefore = file->failed != 0;
  // Flushed before the size is taken, so that buffered bytes of a plain file are counted in the
  // size the callbacks receive.
  KvUtils_FlushWriteStream(file->stream, err);
  bool flushError = KvError_IsSet(err) || KvUtils_WriteStreamHasError(file->stream);
  if (flushError && !file->failed) {
    KvL1_Log("File \"%s\": Flush Error.\n", KvL1_NameOf(file));
    KvL1_FailWithErrorFromErr(file, err);
  }

  int64_t size = KvL1_SizeOf(file->openedName);

  int count = 0;
  const int32_t* streamFds = KvUtils_GetFiledescriptorsOfWriteStream(file->stream, &count);
  // The stream's own array cannot be used after the close, but the after-close callbacks still
  // need to know which slots were in use.
  int32_t fds[KvL1_MaxSlots];
  if (count > KvL1_MaxSlots) count = KvL1_MaxSlots;
  for (int i = 0; i < count; ++i) fds[i] = streamFds[i];

  CallCloseCallbacks(file, file->beforeClose, fds, count, size);

  // The before-close callbacks may have written to the stream. The check of failed below keeps an
  // already reported failure from running the write-error callbacks again.
  KvUtils_FlushWriteStream(file->stream, err);
  if ((KvError_IsSet(err) || KvUtils_WriteStreamHasError(file->stream)) && !file->failed) {
    KvL1_Log("File \"%s\": Flush Error.\n", KvL1_NameOf(file));
    KvL1_FailWithErrorFromErr(file, err);
  }

  // The pipe to the compressor goes with the compression state: it may have to stay
  // open after the file while queued bytes wait for it.
  int pipeToCompressor = -1;
  if (file->compressionOn && file->compressedSlot >= 0) {
    pipeToCompressor = KvUtils_GetFiledescriptorOfWriteStream(file->stream, file->compressedSlot);
    // With -1 in the slot, closing the stream leaves the pipe open. The copy in fds still holds
    // the number, so the slot's close callbacks are not skipped.
    KvUtils_SetFiledescriptorOfWriteStream(file->stream, file->compressedSlot, -1);
  }

  KvUtils_CloseWriteStream(file->stream, file->failed ? KVUTILS_EXACT_NAME : 0, err);
  file->stream = nullptr;
  // Computed after the close, because closing can fail too, and before the pipe is given up,
  // because the file writer must be told the final outcome.
  bool errorCounts = flushError || file->failed || KvError_IsSet(err);
  // The file writer learns whether the data it copies make a complete file.
  bool bytesWait = file->compressionOn &&
                   KvL1_CloseCompressorPipe(file, pipeToCompressor, !errorCounts);

  // There is no point in waiting while bytes are queued: the children cannot finish before the
  // event loop has written the queue, and the loop does not run during this wait.
  if (!errorCounts && !bytesWait && file->compressionOn &&
      (flags & KvL1_CloseFlag_WaitForChildren)) {
    KvChildManager_ChildHandle children[2] = {file->compressorChild, file->fileWriterChild};
    timediff oneSecond = {1, 0};
    KvError local = nullptr;
    KvChildManager_WaitForChildprocessesToExit(children, 2, oneSecond, &local);
    KvL1_LogError("waiting for the compression children", &local);
  }
  (void)failedBefore;

  CallCloseCallbacks(file, file->afterClose, fds, count, size);

  KvError local = nullptr;
  // The wait above is optional and limited to one second, so the children may outlive the file.
  // Their exit callbacks have to go before it is freed.
  if (file->compressorExitCallback) KvChildManager_RemoveCallback(file->compressorExitCallback, &local);
  KvL1_LogError("removing the compressor's exit callback", &local);
  if (file->fileWriterExitCallback) KvChildManager_RemoveCallback(file->fileWriterExitCallback, &local);
  KvL1_LogError("removing the file writer's exit callback", &local);
  file->compressorExitCallback = nullptr;
  file->fileWriterExitCallback = nullptr;
  FreeOutFile(file);
}

void KvL1CloseAndDeleteOutput(KvL1OutFile_struct* file, int flags, KvError* err) {
  if (!file) return;
  // The unlink comes before the close because a successful close can give the file its final name,
  // and openedName would then no longer match it.
  if (file->openedName) KvUtils_Unlink(file->openedName);
  KvL1CloseOutput(file, flags, err);
}

// ---------------------------------------------------------------- input

static void LinkInput(KvL1InFile_struct* file) {
  file->next = gOpenInputs;
  if (gOpenInputs) gOpenInputs->prevNext = &file->next;
  file->prevNext = &gOpenInputs;
  gOpenInputs = file;
}

static void UnlinkInput(KvL1InFile_struct* file) {
  // A null prevNext means the file is not in the list. It is cleared below, so a second call does
  // nothing.
  if (!file->prevNext) return;
  *file->prevNext = file->next;
  if (file->next) file->next->prevNext = file->prevNext;
  file->next = nullptr;
  file->prevNext = nullptr;
}

KvL1InFile_struct* KvL1OpenInput(KvUtils_ReadStream* stream, KvError* err) {
  KvL1_Setup();
  auto* file = static_cast<KvL1InFile_struct*>(Kvmem_alloc(sizeof(KvL1InFile_struct), err));
  if (!file) return nullptr;
  memset(file, 0, sizeof *file);
  file->stream = stream;
  file->decompressorPid = -1;
  LinkInput(file);
  return file;
}

// The string is borrowed: it must outlive the file, and KvL1CloseInput does not free it.
KvL1InFile_struct* KvL1OpenInputFromCache(KSDynString_struct* string, KvError* err) {
  KvL1_Setup();
  if (!string) return nullptr;
  auto* file = static_cast<KvL1InFile_struct*>(Kvmem_alloc(sizeof(KvL1InFile_struct), err));
  if (!file) return nullptr;
  memset(file, 0, sizeof *file);
  file->decompressorPid = -1;
  file->fromCache = 1;
  file->cache = string;
  file->cachePos = 0;
  // The end is fixed at opening, so words appended later are not read. A string of 10 bytes gives
  // 2 words, and the 2 bytes left over are later reported as a partial word.
  file->cacheEnd = string->length / 4;
  LinkInput(file);
  return file;
}

// Words taken from the stream are appended to the string as they were stored, escape and frame-end
// words included, so the string can later be read through KvL1OpenInputFromCache. A file that
// itself reads from a cache copies nothing. The string stays the caller's.
void KvL1GenerateCache(KvL1InFile_struct* file, KSDynString_struct* string) {
  if (!file || !string) return;
  file->keepCopy = 1;
  file->copy = string;
}

static void RecordEnd(KvL1InFile_struct* file, KvL1InputEnd kind) {
  // The first finding stands. Later attempts to read past the end cannot replace it.
  if (!file->endKind) file->endKind = kind;
}

// The end of the data between whole words: clean only at a frame boundary.
static void RecordEndAtWordBoundary(KvL1InFile_struct* file) {
  RecordEnd(file, file->midFrame ? KvL1InputEnd_InsideFrame : KvL1InputEnd_Clean);
}

// A word behind an escape is data, even when it equals a reserved word. For escape, frame end,
// frame end, the first frame end leaves midFrame at 1 and the second clears it. Data that stop
// right after an escape count as inside a frame.
static void FollowFraming(KvL1InFile_struct* file, uint32_t word) {
  if (file->afterEscape) {
    file->afterEscape = 0;
    file->midFrame = 1;
  } else if (word == KvL1_EscapeWord) {
    file->afterEscape = 1;
    file->midFrame = 1;
  } else {
    file->midFrame = word != KvL1_FrameEndWord;
  }
}

// Returns stored words as they are, escapes and frame ends included; the callers interpret them.
// On 0 the reason is already in endKind, but atEnd is left for the caller to set.
int KvL1_TakeWord(KvL1InFile_struct* file, uint32_t* word) {
  if (file->fromCache) {
    if (!file->cache || file->cacheEnd > file->cache->length / 4) {
      // The string the file was opened on has lost data since.
      RecordEnd(file, KvL1InputEnd_ReadError);
      return 0;
    }
    if (file->cachePos >= file->cacheEnd) {
      // The string may have grown since the opening. A rest of 1 to 3 bytes is a cut word; a
      // longer one is data appended later and says nothing about the end of these words.
      uint64_t rest = file->cache->length - 4 * file->cacheEnd;
      if (rest >= 1 && rest <= 3)
        RecordEnd(file, KvL1InputEnd_PartialWord);
      else
        RecordEndAtWordBoundary(file);
      return 0;
    }
    memcpy(word, file->cache->data + 4 * file->cachePos, 4);
    ++file->cachePos;
    FollowFraming(file, *word);
    return 1;
  }
  if (!file->stream) {
    RecordEnd(file, KvL1InputEnd_ReadError);
    return 0;
  }
  KvError local = nullptr;
  size_t got = KvUtils_fread_bytesize(word, 4, file->stream, &local);
  KvError_Release(&local);  // a failed read is the stream's error state, recorded as the end below
  if (got < 4) {
    // A short read without the end-of-file flag counts as an error as well, so that a file is not
    // taken for complete on a doubtful read.
    if (KvUtils_ReadStreamHasError(file->stream) || !KvUtils_ReadStreamHasEOF(file->stream))
      RecordEnd(file, KvL1InputEnd_ReadError);
    else if (got > 0)
      RecordEnd(file, KvL1InputEnd_PartialWord);
    else
      RecordEndAtWordBoundary(file);
    return 0;
  }
  FollowFraming(file, *word);
  if (file->keepCopy && file->copy) {
    KSDynString_AppendData(file->copy, word, 4, &local);
    KvL1_LogError("no room for the copy of a frame", &local);
  }
  return 1;
}

int KvL1NextFrame(KvL1InFile_struct* file, KvError* err) {
  if (!file || file->atEnd) return 0;
  file->skippedWords = 0;
  // Here the previous frame was read through its end mark, or this is the first call. No word is
  // taken, so data that end at this point are noticed only by the following KvL1ReadData.
  if (!file->frameOpen) {
    file->frameOpen = 1;
    return 1;
  }
  uint32_t w;
  // The caller left part of the frame unread. The rest is taken up to its end mark and frameOpen
  // stays 1 for the frame behind it. An escaped pair counts as one word: escape, frame end, 5,
  // frame end gives skippedWords = 2.
  while (KvL1_TakeWord(file, &w)) {
    if (w == KvL1_FrameEndWord) return 1;
    if (w == KvL1_EscapeWord && !KvL1_TakeWord(file, &w)) break;
    ++file->skippedWords;
  }
  file->atEnd = 1;
  return 0;
}

// Takes the plain words (neither escape nor frame end) that the stream's buffer already
// holds, up to `count`, in one copy: image data run to hundreds of megabytes a file, and
// one buffered read per word cost more than inflating them. Stops at the first special
// word, which the word reader then takes; the framing state stays what taking the same
// words one by one leaves (inside a frame, no escape pending).
static int TakePlainRun(KvL1InFile_struct* file, uint32_t* words, int count) {
  // After an escape the next word is data whatever its value, which the scan below could not know,
  // so that word is left to the word reader.
  if (file->fromCache || !file->stream || file->afterEscape) return 0;
  KvUtils_ReadStream* s = file->stream;
  // Only whole words in the buffer count: 4098 bytes give 1024 words. The last 2 bytes stay for
  // the word reader, which joins them with what the stream reads next.
  const size_t whole = static_cast<size_t>(s->end - s->start) / 4;
  const size_t want = whole < static_cast<size_t>(count) ? whole : static_cast<size_t>(count);
  const unsigned char* p = s->start;
  size_t n = 0;
  for (; n < want; ++n) {
    uint32_t w;
    memcpy(&w, p + 4 * n, 4);
    if (w == KvL1_EscapeWord || w == KvL1_FrameEndWord) break;
  }
  if (n == 0) return 0;
  memcpy(words, p, 4 * n);
  // Moving the start consumes the bytes from the buffer, so the word reader goes on right behind
  // the run.
  s->start += 4 * n;
  file->midFrame = 1;
  if (file->keepCopy && file->copy) {
    KvError local = nullptr;
    KSDynString_AppendData(file->copy, p, 4 * n, &local);
    KvL1_LogError("no room for the copy of a frame", &local);
  }
  return static_cast<int>(n);
}

// Reads on in the current frame, so a long frame can be fetched in several calls. With the words
// 1, 2, 3 and a count of 3 the end mark is not yet taken: the next call takes it and gives 0
// words, or KvL1NextFrame skips it.
void KvL1ReadData(KvL1InFile_struct* file, uint32_t* words, int count, int* got, KvError* err) {
  if (got) *got = 0;
  if (!file || file->atEnd || !file->frameOpen) return;
  int stored = 0;
  while (stored < count) {
    stored += TakePlainRun(file, words + stored, count - stored);
    if (stored == count) break;
    uint32_t w;
    if (!KvL1_TakeWord(file, &w)) {
      // *got stays 0 when the data end inside the frame, even if words were already stored in the
      // caller's array.
      file->atEnd = 1;
      return;
    }
    if (w == KvL1_EscapeWord) {
      if (!KvL1_TakeWord(file, &w)) {
        file->atEnd = 1;
        return;
      }
    } else if (w == KvL1_FrameEndWord) {
      // The end mark has been consumed. Without this reset, KvL1NextFrame would take the whole
      // next frame for the unread rest of this one and skip it.
      file->frameOpen = 0;
      break;
    }
    words[stored++] = w;
  }
  if (got) *got = stored;
}

int KvL1InFileHasError(const KvL1InFile_struct* file) { return file ? file->atEnd : 1; }

KvL1InputEnd KvL1GetInputEnd(const KvL1InFile_struct* file) {
  if (!file) return KvL1InputEnd_ReadError;
  // An end recorded by the word reader is exact and goes first. The checks below only interpret an
  // end flag that was set without one.
  if (file->endKind) return static_cast<KvL1InputEnd>(file->endKind);
  if (!file->atEnd) return KvL1InputEnd_NotAtEnd;
  // The end flag was set without the word reader reaching an end: either the switch to
  // decompressed reading failed (no decompressor, or no stream on its output), or a
  // layer above gave up on a frame.
  if (!file->fromCache && (!file->stream || KvUtils_ReadStreamHasError(file->stream)))
    return KvL1InputEnd_ReadError;
  if (file->decompressionOn && file->decompressorPid <= 0 && !file->inflating) return KvL1InputEnd_ReadError;
  return KvL1InputEnd_Stopped;
}

const char* KvL1GetDecompressionFailure(const KvL1InFile_struct* file) {
  // The finding is given out only once the reader has reached the end, so a caller cannot take an
  // early null for a verdict on the whole file.
  if (!file || !file->decodeVerdict || !file->atEnd) return nullptr;
  return KvL1_DecodeFailure(file->decodeVerdict);
}

// Frees the file and its stream, but neither the cache string nor the copy, which are borrowed.
// The stream is closed first, so that a decompressing thread finds its pipe closed and can end.
void KvL1CloseInput(KvL1InFile_struct* file, KvError* err) {
  if (!file) return;
  if (file->stream) {
    KvUtils_CloseReadStream(file->stream, err);
    file->stream = nullptr;
  }
  // The thread may run on until its next write into the closed pipe.
  KvL1_ReleaseDecodeVerdict(file->decodeVerdict);
  file->decodeVerdict = nullptr;
  UnlinkInput(file);
  free(file);
}
