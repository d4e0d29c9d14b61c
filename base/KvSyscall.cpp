/*
 * Wraps calls on descriptors and directories, repeating reads, writes and opens that a signal
 * interrupted, and records them in an optional trace file. Beside this it keeps a table that ties
 * a descriptor number to the names and flags of its file. Threads share the trace descriptor, the
 * levels and the table slots, all of them atomic. A child calls KSUtils_IndicateForkAndBeingChild
 * after a fork to get a trace of its own. The closing calls take the table entry out before they
 * close, since the number may be reused at once.
 */
#include "base/KvSyscall.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "base/KSDynString.h"
#include "base/KvHeldDir.h"
#include "base/KvTime.h"

namespace {

// The trace descriptor and the level flags are set up by the main thread at start and
// after a fork, but read by every thread that touches a file, hence atomics.
std::atomic<int> gTraceFd{-1};
// Indexed by level, 0 to 5; not zero means on. All are off until ParseLevels has run.
std::atomic<int> gLevels[6];

// One entry pointer per descriptor number; allocated on first use so that wrappers
// work before (or without) KSUtils_Init. Between its open and its close a descriptor
// number belongs to one thread, but the kernel hands a closed number on to whichever
// thread opens next, and nothing the threads can see orders the two owners' slot
// updates: each slot is therefore only ever exchanged atomically, so that an entry is
// freed by exactly the one thread that took it out.
std::atomic<KSUtils_FDEntry*>* gTable = nullptr;
// The highest descriptor number with a slot. It is -1 without a table, which makes the range
// checks of the entry functions turn every descriptor away.
int gMaxFd = -1;
std::once_flag gTableOnce;

// An open-file limit far beyond what a process of this system uses would make the
// table huge (containers often allow a million descriptors or "unlimited").
constexpr rlim_t kTableCap = 1 << 20;

void AllocateTable() {
  struct rlimit rl;
  int maxFd = 4095;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur >= 2) {
    // A limit of 1024 gives slots 0 to 1023; "unlimited" gives 1048576 slots. When the limit
    // cannot be read, or is below 2, 4096 slots are used.
    rlim_t limit = rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > kTableCap ? kTableCap : rl.rlim_cur;
    maxFd = static_cast<int>(limit) - 1;
  }
  // The trailing parentheses set every slot to null, which means "no entry". A failed allocation
  // is no error: the process then runs without entries.
  gTable = new (std::nothrow) std::atomic<KSUtils_FDEntry*>[static_cast<size_t>(maxFd) + 1]();
  gMaxFd = gTable ? maxFd : -1;
}

void EnsureTable() { std::call_once(gTableOnce, AllocateTable); }

// Accepts null, because an exchange on an empty slot hands null on to it.
void FreeEntry(KSUtils_FDEntry* e) {
  if (!e) return;
  free(e->requested_name);
  free(e->opened_name);
  free(e);
}

// Writes all bytes to the trace; interruptions are repeated, any other failure ends it.
void WriteAllToTrace(const char* data, size_t length) {
  int fd = gTraceFd.load(std::memory_order_relaxed);
  if (fd < 0) return;
  while (length > 0) {
    // Calls write directly: KvUtils_write would log this write as well and so call itself without
    // end.
    ssize_t w = write(fd, data, length);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    data += w;
    length -= static_cast<size_t>(w);
  }
}

bool LevelOn(int level) {
  return level >= 0 && level <= 5 && gLevels[level].load(std::memory_order_relaxed) != 0;
}

bool TraceOn(int level) { return LevelOn(level) && gTraceFd.load(std::memory_order_relaxed) >= 0; }

void AppendHeader(KSDynString* s, KvError* err) {
  struct timeval now = KvTimeNow();
  KSDynString* header = KSDynString_sprintf(err, "--- %lld.%lld --- pid=%d --- <<<\n",
                                            static_cast<long long>(now.tv_sec),
                                            static_cast<long long>(now.tv_usec), static_cast<int>(getpid()));
  if (!header) return;
  KSDynString_Append(s, header, err);
  KSDynString_Delete(header);
}

// The entry is put together in memory and then written as one piece. Its error is private and
// errno is restored, so that logging changes nothing the caller looks at after a failed system
// call.
void WriteEntryV(int level, const char* format, va_list args) {
  if (!TraceOn(level)) return;
  int savedErrno = errno;
  KvError err = nullptr;
  KSDynString* entry = KSDynString_New(&err);
  if (entry) {
    AppendHeader(entry, &err);
    KSDynString* msg = KSDynString_vsprintf(&err, format, args);
    if (msg) {
      KSDynString_Append(entry, msg, &err);
      KSDynString_Delete(msg);
    }
    KSDynString_AppendData(entry, ">>>\n", 4, &err);
    WriteAllToTrace(entry->data, entry->length);
    KSDynString_Delete(entry);
  }
  KvError_Release(&err);
  errno = savedErrno;
}

// Replaces all six levels from a comma-separated list. An empty or unset value turns on level 0
// alone; "1,3" turns on 1 and 3; "7" is out of range and turns on nothing.
void ParseLevels(const char* value) {
  int on[6] = {0, 0, 0, 0, 0, 0};
  if (!value || !*value) {
    on[0] = 1;
  } else {
    long number = 0;
    bool haveDigits = false;
    for (const char* p = value;; ++p) {
      if (*p >= '0' && *p <= '9') {
        // Stops growing after seven digits, so that a long row of digits cannot overflow; such a
        // number is out of range anyway.
        if (number < 1000000) number = number * 10 + (*p - '0');
        haveDigits = true;
      } else if (*p == ',' || *p == '\0') {
        if (haveDigits && number >= 0 && number <= 5) on[number] = 1;
        number = 0;
        haveDigits = false;
        if (*p == '\0') break;
      }
      // Other characters are skipped without ending the number they stand in.
    }
  }
  for (int i = 0; i < 6; ++i) gLevels[i].store(on[i], std::memory_order_relaxed);
}

bool InKeep(int fd, const int keep[], int count) {
  for (int i = 0; i < count; ++i)
    if (keep[i] == fd) return true;
  return false;
}

}  // namespace

extern "C" {

void KSUtils_Init(KvError* err) {
  KSUtils_IOLogInit(err);
  EnsureTable();
}

// Does nothing when KREL_IOLOG is unset, empty or "0", or when the file cannot be opened; levels
// and descriptor then stay as they were. The process id in the name gives each process its own
// file.
void KSUtils_IOLogInit(KvError* err) {
  const char* base = getenv("KREL_IOLOG");
  if (!base || !*base || strcmp(base, "0") == 0) return;
  char name[2048];
  snprintf(name, sizeof name, "%s.%d", base, static_cast<int>(getpid()));
  int fd;
  do {
    fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  // The new descriptor is put in place before the old one is closed, so that a thread that loads
  // it from now on does not get a closed number.
  int old = gTraceFd.exchange(fd);
  if (old >= 0 && old != fd) close(old);
  ParseLevels(getenv("KREL_IOLOG_LEVELS"));
}

// Drops the descriptor inherited from the parent first, so that the child does not go on writing
// to the parent's file even when it cannot open its own.
void KSUtils_IndicateForkAndBeingChild(KvError* err) {
  int old = gTraceFd.exchange(-1);
  if (old >= 0) close(old);
  KSUtils_IOLogInit(err);
}

void KSUtils_IOLogIndicateForkAndBeingChild(KvError* err) { KSUtils_IndicateForkAndBeingChild(err); }

int KSUtils_IsIOLoglevelActive(int level) { return LevelOn(level) ? 1 : 0; }

// Writes the text alone, without header or end mark, for use between KSUtils_IOLOGEntry_Start and
// KSUtils_IOLOGEntry_End.
void KSUtils_WrIOLogMsg(int level, KvError* err, const char* format, ...) {
  if (!TraceOn(level)) return;
  int savedErrno = errno;
  va_list args;
  va_start(args, format);
  KSDynString* s = KSDynString_vsprintf(err, format, args);
  va_end(args);
  if (s) {
    WriteAllToTrace(s->data, s->length);
    KSDynString_Delete(s);
  }
  errno = savedErrno;
}

void KSUtils_WrIOLogMsg_Str(int level, const char* text) {
  if (!TraceOn(level) || !text) return;
  int savedErrno = errno;
  WriteAllToTrace(text, strlen(text));
  errno = savedErrno;
}

// Checks no level; only a missing trace descriptor keeps the bytes from being written.
void KSUtils_WrIOLogMsg_Lowlevel(const void* data, size_t length) {
  int savedErrno = errno;
  WriteAllToTrace(static_cast<const char*>(data), length);
  errno = savedErrno;
}

// Returns whether the level is on, even if there is no trace file; the header is written only if
// there is one. An entry begun here is closed by KSUtils_IOLOGEntry_End with the same level.
int KSUtils_IOLOGEntry_Start(int level, KvError* err) {
  if (!LevelOn(level)) return 0;
  if (gTraceFd.load(std::memory_order_relaxed) < 0) return 1;
  int savedErrno = errno;
  KSDynString* header = KSDynString_New(err);
  if (header) {
    AppendHeader(header, err);
    WriteAllToTrace(header->data, header->length);
    KSDynString_Delete(header);
  }
  errno = savedErrno;
  return 1;
}

void KSUtils_IOLOGEntry_End(int level, KvError* err) {
  if (!LevelOn(level)) return;
  int savedErrno = errno;
  WriteAllToTrace(">>>\n", 4);
  errno = savedErrno;
}

void KSUtils_IOLogEntry(int level, const char* format, ...) {
  if (!TraceOn(level)) return;
  va_list args;
  va_start(args, format);
  WriteEntryV(level, format, args);
  va_end(args);
}

// A short count is passed on as it is, and 0 means end of file. A failure is logged at level 0 and
// leaves err alone; errno still holds the cause, as logging restores it.
ssize_t KvUtils_read(int fd, void* buffer, size_t maxsize, KvError* err) {
  KSUtils_IOLogEntry(2, "read(fd=%d,ptr=%p, maxsize=%u):Start\n", fd, buffer, static_cast<unsigned>(maxsize));
  ssize_t r;
  do {
    r = read(fd, buffer, maxsize);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    KSUtils_IOLogEntry(0, "read(fd=%d,ptr=%p, maxsize=%u):Finish with error. Errno=%d\n", fd, buffer,
                       static_cast<unsigned>(maxsize), errno);
    return -1;
  }
  KSUtils_IOLogEntry(3, "read(fd=%d,ptr=%p, maxsize=%u):Finish with result: readsize=%u\n", fd, buffer,
                     static_cast<unsigned>(maxsize), static_cast<unsigned>(r));
  return r;
}

ssize_t KvUtils_write(int fd, const void* buffer, size_t size, KvError* err) {
  KSUtils_IOLogEntry(2, "write(fd=%d,ptr=%p, size=%u):Start\n", fd, buffer, static_cast<unsigned>(size));
  ssize_t w;
  do {
    w = write(fd, buffer, size);
  } while (w < 0 && errno == EINTR);
  if (w < 0) {
    int e = errno;  // the caller asks it, after the log
    KSUtils_IOLogEntry(0, "write(fd=%d,ptr=%p, size=%u):Finish with error. Errno=%d\n", fd, buffer,
                       static_cast<unsigned>(size), e);
    errno = e;
    return -1;
  }
  if (static_cast<size_t>(w) > size) {
    KSUtils_IOLogEntry(0, "write(fd=%d,ptr=%p, size=%u):Finish with error: writesize (%d) is too large, Errno=%d\n",
                       fd, buffer, static_cast<unsigned>(size), static_cast<int>(w), errno);
    return -1;
  }
  KSUtils_IOLogEntry(3, "write(fd=%d,ptr=%p, size=%u):Finish with result: writesize=%d\n", fd, buffer,
                     static_cast<unsigned>(size), static_cast<int>(w));
  return w;
}

int KvUtils_Pipe(int fds[2], int flags, KvError* err) {
  KSUtils_IOLogEntry(2, "Pipe(flags=0x%x):Start\n", static_cast<unsigned>(flags));
  if (pipe(fds) != 0) {
    KSUtils_IOLogEntry(0, "Pipe(flags=0x%x):Finish with error. Errno=%d\n", static_cast<unsigned>(flags), errno);
    fds[0] = fds[1] = -1;
    return -1;
  }
  // O_CLOEXEC belongs to the descriptor and is set with F_SETFD; the remaining flags, such as
  // O_NONBLOCK, belong to the open file and are set with F_SETFL.
  int statusFlags = flags & ~O_CLOEXEC;
  for (int i = 0; i < 2; ++i) {
    if (statusFlags) fcntl(fds[i], F_SETFL, fcntl(fds[i], F_GETFL) | statusFlags);
    if (flags & O_CLOEXEC) fcntl(fds[i], F_SETFD, fcntl(fds[i], F_GETFD) | FD_CLOEXEC);
    // A stale entry of a descriptor closed behind the table's back must not make a
    // later close rename some file.
    KSUtils_FreeFDEntry(fds[i]);
  }
  KSUtils_IOLogEntry(3, "Pipe(flags=0x%x):Finish with result: fds=%d,%d\n", static_cast<unsigned>(flags), fds[0],
                     fds[1]);
  return 0;
}

int KvUtils_dup(int fd, KvError* err) {
  int nfd;
  do {
    nfd = dup(fd);
  } while (nfd < 0 && errno == EINTR);
  if (nfd < 0) {
    KvError_SetFromErrno(KvErrorGroup_Dup, errno, nullptr, nullptr, fd, err);
    return -1;
  }
  // The new number may still carry an entry from an earlier use. It is removed even when fd has no
  // entry to copy.
  KSUtils_FreeFDEntry(nfd);
  const KSUtils_FDEntry* e = KSUtils_GetFDEntry(fd);
  // Both numbers get entries with their own copies of the names, so either can be closed first. If
  // the copy fails, the duplicate is closed again and only fd remains.
  if (e && KSUtils_SetFDEntry(nfd, e->requested_name, e->opened_name, e->flags, err) != 0) {
    close(nfd);
    return -1;
  }
  return nfd;
}

int KvUtils_CloseReadFile(int fd, KvError* err) {
  if (fd < 0) {
    KSUtils_IOLogEntry(0, "CloseReadFile(fd=%d):Finish with error. fd has invalid value\n", fd);
    return -1;
  }
  KSUtils_IOLogEntry(2, "CloseReadFile(fd=%d):Start\n", fd);
  KSUtils_FreeFDEntry(fd);
  // Linux releases the descriptor even when close reports EINTR; repeating the close
  // could only hit a descriptor that another thread has opened meanwhile.
  if (close(fd) != 0 && errno != EINTR) {
    int e = errno;
    KSUtils_IOLogEntry(0, "CloseReadFile(fd=%d):Finish with error. Errno=%d\n", fd, e);
    KvError_SetFromErrno(KvErrorGroup_CloseForReading, e, "<unkown filename>", nullptr, fd, err);
    return -1;
  }
  KSUtils_IOLogEntry(2, "CloseReadFile(fd=%d):Finish\n", fd);
  return 0;
}

void KvUtils_ForgetFilename(int fd) {
  if (fd < 0) return;
  int savedErrno = errno;
  // Forget first: once closed, the number may already be another thread's.
  KSUtils_FreeFDEntry(fd);
  close(fd);
  errno = savedErrno;
}

DIR* KvUtils_OpenDir(const char* dirname, KvError* err) {
  KSUtils_IOLogEntry(2, "OpenDir(dirname=%s):Start\n", StringOrUnknown(dirname));
  DIR* dir;
  const char* name = nullptr;
  // Gives either AT_FDCWD, and the path is opened as it stands, or a directory descriptor with the
  // name to open relative to it.
  int at = KvUtils_ResolveHeldPath(dirname, &name);
  do {
    if (at == AT_FDCWD) {
      dir = opendir(dirname);
    } else {
      int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      // On success the handle owns fd, and closedir closes it. On failure fd must be closed here,
      // with errno saved around it for the loop test and the error report below.
      dir = fd >= 0 ? fdopendir(fd) : nullptr;
      if (fd >= 0 && !dir) {
        int e = errno;
        close(fd);
        errno = e;
      }
    }
  } while (!dir && errno == EINTR);
  if (!dir) {
    int e = errno;
    KSUtils_IOLogEntry(0, "OpenDir(dirname=%s):Finish with error. Errno=%d\n", StringOrUnknown(dirname), e);
    KvError_SetFromErrno(KvErrorGroup_OpenDir, e, dirname, nullptr, -1, err);
    return nullptr;
  }
  KSUtils_IOLogEntry(3, "OpenDir(dirname=%s):Finish with result: dir=%p\n", StringOrUnknown(dirname),
                     static_cast<void*>(dir));
  return dir;
}

int KvUtils_CloseDir(DIR* dir, KvError* err) {
  // Only the address is traced; format it before closedir frees the handle.
  char shown[32];
  snprintf(shown, sizeof shown, "%p", static_cast<void*>(dir));
  KSUtils_IOLogEntry(2, "CloseDir(dir=%s):Start\n", shown);
  if (closedir(dir) != 0) {
    KSUtils_IOLogEntry(0, "CloseDir(dir=%s):Finish with error. Errno=%d\n", shown, errno);
    return -1;
  }
  KSUtils_IOLogEntry(3, "CloseDir(dir=%s):Finish with Success.\n", shown);
  return 0;
}

// Clears only the close-on-exec flag and keeps the others; a number that is not open is left
// alone.
void KSUtils_KeepFDAcrossExec(int fd) {
  int f = fcntl(fd, F_GETFD);
  if (f >= 0) fcntl(fd, F_SETFD, f & ~FD_CLOEXEC);
}

// Copies until the end of input and returns 0 then, or -1 when a read fails. size is the piece
// read at a time, not a limit on the whole; 0 chooses 65536.
int KvUtils_CopyData(int input, int output, size_t size, KvError* err) {
  if (size == 0) size = 65536;
  char* buffer = static_cast<char*>(Kvmem_alloc(size, err));
  if (!buffer) return -1;
  int result = 0;
  for (;;) {
    ssize_t r = KvUtils_read(input, buffer, size, err);
    if (r <= 0) {
      result = static_cast<int>(r);
      break;
    }
    ssize_t done = 0;
    while (done < r) {
      // A write may take only part of the piece: if 4096 of 65536 bytes are taken, the next call
      // starts at byte 4096.
      ssize_t w = KvUtils_write(output, buffer + done, static_cast<size_t>(r - done), err);
      if (w <= 0) {
        free(buffer);
        return static_cast<int>(w);
      }
      done += w;
    }
  }
  free(buffer);
  return result;
}

void KvUtils_CloseAllFilehandlesExcept(const int keep[], int count, KvError* err) {
  // The trace must not write into whatever descriptor later takes its number.
  int traceFd = gTraceFd.load();
  if (traceFd >= 0 && !InKeep(traceFd, keep, count)) gTraceFd.store(-1);
  DIR* dir = KvUtils_OpenDir("/proc/self/fd", err);
  if (!dir) {
    // Not being able to list the descriptors is no failure for the caller: the error is dropped,
    // and every number up to the highest is tried instead.
    KvError_Release(err);
    int maxFd = KSUtils_GetMaxFD();
    for (int fd = 0; fd <= maxFd; ++fd)
      if (!InKeep(fd, keep, count) && !KvUtils_IsHeldDirectory(fd)) KvUtils_ForgetFilename(fd);
    return;
  }
  int ownFd = dirfd(dir);
  std::vector<int> listed;
  while (struct dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long fd = strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    // The numbers are collected first and closed after the listing, because closing changes the
    // very directory being read. The listing's own descriptor is left out, as KvUtils_CloseDir
    // closes it.
    if (fd != ownFd) listed.push_back(static_cast<int>(fd));
  }
  KvUtils_CloseDir(dir, err);
  for (int fd : listed)
    if (!InKeep(fd, keep, count) && !KvUtils_IsHeldDirectory(fd)) KvUtils_ForgetFilename(fd);
}

int KSUtils_GetMaxFD(void) {
  EnsureTable();
  return gMaxFd >= 0 ? gMaxFd : 4095;
}

// Builds the whole entry before touching the slot, so that a failure leaves the old entry in
// place. The names are copied; an entry that was there before is freed. A descriptor outside the
// table gives -1 without filling err.
int KSUtils_SetFDEntry(int fd, const char* requested_name, const char* opened_name, int32_t flags,
                       KvError* err) {
  EnsureTable();
  if (fd < 0 || fd > gMaxFd) return -1;
  KSUtils_FDEntry* e = static_cast<KSUtils_FDEntry*>(Kvmem_alloc(sizeof(KSUtils_FDEntry), err));
  if (!e) return -1;
  e->requested_name = requested_name ? Kvmem_strdup(requested_name, err) : nullptr;
  e->opened_name = opened_name ? Kvmem_strdup(opened_name, err) : nullptr;
  e->flags = flags;
  if ((requested_name && !e->requested_name) || (opened_name && !e->opened_name)) {
    FreeEntry(e);
    return -1;
  }
  FreeEntry(gTable[fd].exchange(e, std::memory_order_acq_rel));
  return 0;
}

// The entry still belongs to the table: the pointer is good only until the slot is set, taken or
// freed, so it must not be kept past the closing of fd.
const KSUtils_FDEntry* KSUtils_GetFDEntry(int fd) {
  EnsureTable();
  if (fd < 0 || fd > gMaxFd) return nullptr;
  return gTable[fd].load(std::memory_order_acquire);
}

// Empties the slot and hands the entry to the caller, who frees it with KSUtils_DeleteFDEntry. If
// two threads take the same slot, one gets the entry and the other null.
KSUtils_FDEntry* KSUtils_TakeFDEntry(int fd) {
  EnsureTable();
  if (fd < 0 || fd > gMaxFd) return nullptr;
  return gTable[fd].exchange(nullptr, std::memory_order_acq_rel);
}

void KSUtils_DeleteFDEntry(KSUtils_FDEntry* entry) { FreeEntry(entry); }

void KSUtils_FreeFDEntry(int fd) { FreeEntry(KSUtils_TakeFDEntry(fd)); }

}  // extern "C"
