/*
 * Writes diagnostic text to one file per named section, inside a directory named after the process
 * ID. KSLogInit reads the environment and creates the first sections; each section keeps the
 * switches that were in force when it was created. The logging functions pass their text to
 * WritePiece, which opens the section's file on first use and flushes after each piece. Because
 * streams are tied to the process that opened them, a forked child drops the inherited ones and
 * starts files of its own.
 */
#include "base/KSLog.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "base/KvFile.h"

int32_t KSLog_Enabled = 0;
// Read only when a section is created: sections made while this is set start disabled, and
// existing ones keep their state.
int32_t KSLog_DisableOtherSections = 0;
int32_t KSLog_PrintBacktraces = 0;
KSLogSection KSLog_Visuals = nullptr;
KSLogSection KSLog_Args = nullptr;

namespace {

const char kDefaultLogRoot[] = "/var/tmp/KrelLog";
// KSLogBacktrace leaves out the first frame, so at most 40 are printed.
constexpr int kBacktraceDepth = 41;

// Sections are only ever added, at the head. Creation is serialised; walking the list
// takes no lock, so that a child forked while another thread was making a section can
// still drop its inherited files.
std::mutex gSectionsLock;
std::atomic<KSLogSection> gSections{nullptr};

// The pid directory, remembered with the process it was made for.
std::string gLogDir;
pid_t gLogDirPid = -1;

bool Switch(const char* name) {
  // Unset, empty and exactly "0" mean off; other values, even "no", mean on.
  const char* v = getenv(name);
  return v && v[0] && strcmp(v, "0") != 0;
}

KSLogSection FindSection(std::string_view name) {
  for (KSLogSection s = gSections.load(std::memory_order_acquire); s; s = s->next)
    if (name == s->name) return s;
  return nullptr;
}

template <typename Fn>
void ForEachName(const char* list, Fn fn) {
  std::string_view rest(list);
  while (true) {
    // The list "a::b" yields a and b, as empty names are skipped. Without a colon the whole rest
    // is the last name.
    size_t colon = rest.find(':');
    std::string_view name = rest.substr(0, colon);
    if (!name.empty()) fn(std::string(name));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
}

// Log directories are private to their user (0700) and must really be directories of
// ours, so that nobody else can plant links in them through which we would write.
bool EnsurePrivateDir(const std::string& path, bool mustBeOurs) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    // Another process may create the directory between the check and mkdir, so EEXIST is accepted
    // and the second lstat examines whatever is there now.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (lstat(path.c_str(), &st) != 0) return false;
  }
  // The root may belong to another user or be reached through a link, so stat follows links here
  // and only a directory is required.
  if (!mustBeOurs) return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  // The mask 022 picks the write bits of group and others: mode 0700 passes, 0775 leaves 020 and
  // is refused.
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

const std::string* LogDir() {
  pid_t pid = getpid();
  if (gLogDirPid != pid) {
    gLogDir.clear();
    gLogDirPid = -1;
  }
  const char* env = getenv("KREL_LOGDIR");
  std::string root = env ? env : kDefaultLogRoot;
  // Without KREL_LOGDIR, process 1234 gets /var/tmp/KrelLog/1234. The root is made first because
  // mkdir creates only the last path component.
  std::string dir = root + "/" + std::to_string(pid);
  if (!EnsurePrivateDir(root, false) || !EnsurePrivateDir(dir, true)) return nullptr;
  gLogDir = dir;
  gLogDirPid = pid;
  return &gLogDir;
}

void DropStream(KSLogSection s) {
  if (!s->stream) return;
  KvError ignored = nullptr;
  KvUtils_CloseWriteStream_WithoutFlush(s->stream, KVUTILS_EXACT_NAME, &ignored);
  KvError_Release(&ignored);
  s->stream = nullptr;
  s->opener_pid = 0;
}

// A null section counts as not writable, so callers may pass on the null that KSLogSect returns on
// failure.
bool Writable(KSLogSection s) { return KSLog_Enabled && s && s->enabled; }

// One piece: the indentation, the text, at once on disk.
void WritePiece(KSLogSection s, const char* text, size_t len, KvError* err) {
  if (!Writable(s)) return;
  pid_t pid = getpid();
  // After a fork the stream still refers to the parent's file; dropping it makes the code below
  // open one in this process's own directory.
  if (s->stream && s->opener_pid != pid) DropStream(s);
  if (!s->stream) {
    const std::string* dir = LogDir();
    // The piece is dropped without an error; the next one tries the directory again.
    if (!dir) return;
    std::string file = *dir + "/KSLog-" + s->name + ".txt";
    KvError openErr = nullptr;
    s->stream = KvUtils_OpenWriteStream(file.c_str(), 0, KVUTILS_EXACT_NAME | O_NOFOLLOW, &openErr);
    if (!s->stream) {
      // The caller cannot do anything about it; keep only an allocation failure.
      if (openErr && openErr->type == KvError_OutOfMemory) Kvmem_SetOutOfMemError(err);
      KvError_Release(&openErr);
      return;
    }
    s->opener_pid = pid;
  }
  // Indentation is four spaces per level, once per piece: a text of several lines is indented only
  // at its first line.
  for (uint32_t i = 0; i < s->indent_level; ++i) KvUtils_fwrite("    ", 1, 4, s->stream, err);
  if (len) KvUtils_fwrite(text, 1, len, s->stream, err);
  KvUtils_FlushWriteStream(s->stream, err);
}

void WritePiece(KSLogSection s, std::string_view text, KvError* err) {
  WritePiece(s, text.data(), text.size(), err);
}

std::string Format(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char small[512];
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  // Up to 511 characters fit beside the terminator. Longer text is formatted again from args,
  // which is why the first pass used a copy.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
  std::string out(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(out.data(), out.size(), format, args);
  out.resize(n);
  return out;
}

std::string FormatL(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatL(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string s = Format(format, ap);
  va_end(ap);
  return s;
}

void WriteHeader(KSLogSection s, const char* function, const char* sourceName, int line,
                 KvError* err) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  WritePiece(s,
             FormatL("--- %d.%d --- pid=%d func \"%s\" in \"%s\":%d <<<\n",
                     static_cast<int>(now.tv_sec), static_cast<int>(now.tv_usec),
                     static_cast<int>(getpid()), StringOrUnknown(function),
                     StringOrUnknown(sourceName), line),
             err);
}

}  // namespace

extern "C" {

KSLogSection KSLogSect(const char* name, KvError* err) {
  if (!name) return nullptr;
  // The lock covers both search and insertion, so two threads asking for the same name get the
  // same section.
  std::lock_guard<std::mutex> lock(gSectionsLock);
  if (KSLogSection found = FindSection(name)) return found;
  KSLogSection s = static_cast<KSLogSection>(Kvmem_alloc(sizeof *s, err));
  if (!s) return nullptr;
  memset(s, 0, sizeof *s);
  s->name = Kvmem_strdup(name, err);
  if (!s->name) {
    free(s);
    return nullptr;
  }
  s->enabled = KSLog_DisableOtherSections ? 0 : 1;
  s->print_headers = 1;
  s->backtrace_at_entry_start = KSLog_PrintBacktraces ? 1 : 0;
  s->next = gSections.load(std::memory_order_relaxed);
  // The release store publishes the section only after its fields are filled in, as other threads
  // walk the list without the lock.
  gSections.store(s, std::memory_order_release);
  return s;
}

void KSLogInit(KvError* err) {
  KSLog_Enabled = Switch("KREL_ENABLE_LOG");
  KSLog_PrintBacktraces = Switch("KREL_LOG_BACKTRACE");
  if (const char* list = getenv("KREL_LOG_SECTIONS")) {
    // The listed sections must be created before the flag below is set, because creation copies
    // it. With "net:args", net and args are enabled, while visuals, created further down, starts
    // disabled.
    ForEachName(list, [&](const std::string& name) { KSLogSect(name.c_str(), err); });
    KSLog_DisableOtherSections = 1;
  }
  if (const char* list = getenv("KREL_LOG_BACKTRACE_SECTIONS")) {
    ForEachName(list, [&](const std::string& name) {
      // A section first created here while KREL_LOG_SECTIONS is also set starts disabled, so its
      // backtrace flag alone produces no output.
      if (KSLogSection s = KSLogSect(name.c_str(), err)) s->backtrace_at_entry_start = 1;
    });
    KSLog_PrintBacktraces = 0;
  }
  KSLog_Visuals = KSLogSect("visuals", err);
  KSLog_Args = KSLogSect("args", err);
}

// A result of 1 tells the caller to write the body and then call KSLogEntry_End; with 0 the entry
// is skipped.
int KSLogEntry_Start(KSLogSection section, const char* function, const char* sourceName, int line,
                     KvError* err) {
  if (!Writable(section)) return 0;
  if (section->print_headers) WriteHeader(section, function, sourceName, line, err);
  if (section->backtrace_at_entry_start) KSLogBacktrace(section, err);
  return 1;
}

void KSLogv(KSLogSection section, KvError* err, const char* format, va_list args) {
  if (!Writable(section)) return;
  WritePiece(section, Format(format, args), err);
}

void KSLog(KSLogSection section, KvError* err, const char* format, ...) {
  if (!Writable(section)) return;
  va_list ap;
  va_start(ap, format);
  KSLogv(section, err, format, ap);
  va_end(ap);
}

void KSLogStr(KSLogSection section, KvError* err, const char* text) {
  // Going through "%s" keeps percent signs in the text from being read as conversions.
  KSLog(section, err, "%s", text);
}

void KSLogEntry_End(KSLogSection section, KvError* err) {
  if (Writable(section) && section->print_headers) WritePiece(section, ">>>\n", err);
}

char* KSLog_ErrorText(const char* where, const KvError* err) {
  if (!KvError_IsSet(err)) return nullptr;
  char* what = KvErrorToString(*err);
  if (!what) return nullptr;
  std::string text = std::string(where ? where : "") + ": " + what;
  free(what);
  return strdup(text.c_str());
}

// The result says whether err held a failure, even when the section is silent. The record is
// released in either case.
int KSLog_ReportAndReleaseError(KSLogSection section, const char* where, KvError* err) {
  if (!KvError_IsSet(err)) {
    KvError_Release(err);  // a record that holds no failure says nothing
    return 0;
  }
  if (Writable(section)) {
    char* text = KSLog_ErrorText(where, err);
    KSLOG_ENTRY(section, "KSLog", "%s\n", text ? text : "(no memory for the error text)");
    free(text);
  }
  KvError_Release(err);
  return 1;
}

void KSLogIndent(KSLogSection section) {
  if (section) ++section->indent_level;
}

void KSLogUnindent(KSLogSection section) {
  if (section && section->indent_level > 0) --section->indent_level;
}

void KSLogSect_DisablePrintHeaders(KSLogSection section) {
  if (section) section->print_headers = 0;
}

void KSLogHexData(KSLogSection section, KvError* err, const void* data, size_t size, int tabs,
                  int addressMode) {
  if (!Writable(section)) return;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  // Negative counts become 0 before the cast, which would otherwise turn them into huge sizes.
  std::string tabText(tabs > 0 ? static_cast<size_t>(tabs) : 0, '\t');
  for (size_t i = 0; i < size; ++i) {
    // Each row holds 8 bytes. Ten bytes in address mode 2 give rows labelled 00000000 and
    // 00000008; these offsets are decimal, so the third row of a longer dump is 00000016.
    if (i % 8 == 0) {
      if (i != 0) WritePiece(section, "\n", err);
      if (!tabText.empty()) WritePiece(section, tabText, err);
      if (addressMode == 1)
        WritePiece(section, FormatL("%p: ", static_cast<const void*>(bytes + i)), err);
      else if (addressMode == 2)
        WritePiece(section, FormatL("%08llu: ", static_cast<unsigned long long>(i)), err);
    }
    WritePiece(section, FormatL("%02x ", bytes[i]), err);
  }
  WritePiece(section, "\n", err);
}

void KSLogBacktrace(KSLogSection section, KvError* err) {
  if (!Writable(section)) return;
  void* frames[kBacktraceDepth];
  int n = backtrace(frames, kBacktraceDepth);
  if (n <= 0) {
    WritePiece(section, "backtrace is empty, possibly corrupt\n", err);
    return;
  }
  char** symbols = backtrace_symbols(frames, n);
  if (!symbols) return;
  WritePiece(section, "backtrace:\n", err);
  // Frame 0 is this function itself. The symbol strings share one block with their array, so the
  // single free below releases them all.
  for (int i = 1; i < n; ++i) WritePiece(section, FormatL("\t%s\n", symbols[i]), err);
  free(symbols);
}

void KSLogLogArgs(const char* function, const char* sourceName, int line, int argc,
                  char* const* argv, char* const* envp, KvError* err) {
  // Creates the section on demand, for a call that comes before KSLogInit.
  if (!KSLog_Args) KSLog_Args = KSLogSect("args", err);
  KSLogSection s = KSLog_Args;
  if (!KSLogEntry_Start(s, function, sourceName, line, err)) return;
  for (int i = 0; i < argc && argv; ++i) KSLog(s, err, "ARG[%d]=\"%s\"\n", i, StringOrUnknown(argv[i]));
  for (char* const* e = envp; e && *e; ++e) KSLog(s, err, "ENV:\"%s\"\n", *e);
  KSLogEntry_End(s, err);
}

void KSLog_CloseAll(void) {
  // The sections stay in the list and usable: a later piece opens its file again.
  for (KSLogSection s = gSections.load(std::memory_order_acquire); s; s = s->next) DropStream(s);
}

void KSLog_IndicateBeforeExit(void) { KSLog_CloseAll(); }

void KSLog_IndicateBeforeExec(void) { KSLog_CloseAll(); }

void KSLog_CloseAllInherited(KvError* err) {
  pid_t pid = getpid();
  // Streams that this process opened itself stay open; only those carrying another process ID are
  // dropped.
  for (KSLogSection s = gSections.load(std::memory_order_acquire); s; s = s->next)
    if (s->stream && s->opener_pid != pid) DropStream(s);
}

void KSLog_IndicateForkAndBeingChild(KvError* err) { KSLog_CloseAllInherited(err); }

}  // extern "C"
