#include "base/KvFile.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <stdio.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/KvHeldDir.h"
#include "base/KvSyscall.h"

namespace {

// Every name below may lie in a held directory (KvHeldDir.h): it is then reached
// through that directory's descriptor, never by a path of its own. Other names take
// the plain calls, which emulations preloaded into a program (PulseAudio's OSS
// emulation opens /dev/dsp so) are written against.
struct At {
  explicit At(const char* path) { dir = KvUtils_ResolveHeldPath(path, &name); }
  bool Plain() const { return dir == AT_FDCWD; }
  int dir;
  const char* name;
};

int OpenAt(const char* path, int flags, mode_t mode) {
  At a(path);
  return a.Plain() ? open(path, flags, mode) : openat(a.dir, a.name, flags, mode);
}

int StatAt(const char* path, struct stat* out, bool follow) {
  At a(path);
  if (a.Plain()) return follow ? stat(path, out) : lstat(path, out);
  return fstatat(a.dir, a.name, out, follow ? 0 : AT_SYMLINK_NOFOLLOW);
}

int MkdirAt(const char* path, mode_t mode) {
  At a(path);
  return a.Plain() ? mkdir(path, mode) : mkdirat(a.dir, a.name, mode);
}

int UnlinkAt(const char* path) {
  At a(path);
  return a.Plain() ? unlink(path) : unlinkat(a.dir, a.name, 0);
}

int RenameAt(const char* from, const char* to, unsigned flags) {
  At f(from), t(to);
  if (f.Plain() && t.Plain() && flags == 0) return rename(from, to);
  return renameat2(f.dir, f.name, t.dir, t.name, flags);
}

constexpr int kSpecialBits = KVUTILS_EXACT_NAME | KVUTILS_REGULAR_ONLY | O_CLOEXEC;
constexpr size_t kCopyPiece = 65536;

void SetCloseOnExec(int fd) {
  int f = fcntl(fd, F_GETFD);
  if (f >= 0) fcntl(fd, F_SETFD, f | FD_CLOEXEC);
}

// stat, repeated on EINTR; EOVERFLOW means the file exists but its size does not fit.
bool StatOnce(const char* path, struct stat* out) {
  struct stat local;
  if (!out) out = &local;
  for (;;) {
    if (StatAt(path, out, true) == 0) return true;
    if (errno == EINTR) continue;
    return errno == EOVERFLOW;
  }
}

bool StatFSOnce(const char* path, struct statfs* out) {
  struct statfs local;
  if (!out) out = &local;
  for (;;) {
    At a(path);
    if (a.Plain()) {
      if (statfs(path, out) == 0) return true;
    } else {
      int fd = openat(a.dir, a.name, O_PATH | O_CLOEXEC);
      int r = fd >= 0 ? fstatfs(fd, out) : -1;
      int e = errno;
      if (fd >= 0) close(fd);
      if (r == 0) return true;
      errno = e;
    }
    if (errno != EINTR) return false;
  }
}

bool LstatExists(const char* path) {
  struct stat st;
  for (;;) {
    if (StatAt(path, &st, false) == 0) return true;
    if (errno == EINTR) continue;
    return errno == EOVERFLOW;
  }
}

std::string InProgress(const char* path) {
  std::string p(path);
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return "_" + p;
  return p.substr(0, slash + 1) + "_" + p.substr(slash + 1);
}

// The directory part of a path, or "" when it has none.
std::string Parent(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  p.resize(slash);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// mkdir of path with its parents; parents that exist already count as success.
// Makes path and its missing parents. On failure also *failedErrno (when given): the
// errno of the directory that could not be made, the uppermost one missing, which is the
// cause the user can act on.
int MakeDirs(const std::string& path, mode_t mode, bool existOk, KvError* err, int* failedErrno = nullptr) {
  if (MkdirAt(path.c_str(), mode) == 0) return 0;
  int e = errno;
  if (e == ENOENT) {
    std::string parent = Parent(path);
    if (!parent.empty() && parent != path) {
      if (MakeDirs(parent, mode, true, err, failedErrno) != 0) return -1;
      if (MkdirAt(path.c_str(), mode) == 0) return 0;
      e = errno;
    }
  }
  if (e == EEXIST && existOk) return 0;
  if (failedErrno) *failedErrno = e;
  KvError_SetFromErrno(KvErrorGroup_Mkdir, e, path.c_str(), nullptr, -1, err);
  return -1;
}

int RemoveOne(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_DP) rmdir(path);
  else unlink(path);
  return 0;
}

// Removes path with everything below it; symbolic links are removed, not followed.
void RemoveTree(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlink(path);
    return;
  }
  nftw(path, RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

void SetNotRegularError(const char* filename, KvError* err) {
  if (!err) return;
  KvError_New(err);
  if ((*err)->type != KvError_NoError) return;
  char* name = Kvmem_strdup(filename, nullptr);
  if (filename && !name) {
    Kvmem_SetOutOfMemError(err);
    return;
  }
  (*err)->data.file_open.filename = name;
  (*err)->type = KvError_CantOpenFileForReading_NotRegular;
}

ssize_t WriteAll(int fd, const char* data, size_t n, int* errnoOut) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = KvUtils_write(fd, data + done, n - done, nullptr);
    if (w <= 0) {
      // A write of 0 bytes to a regular file means there is no room left.
      *errnoOut = w == 0 ? ENOSPC : errno;
      return -1;
    }
    done += static_cast<size_t>(w);
  }
  return static_cast<ssize_t>(done);
}

// One open for writing, EINTR repeated; errno goes to *errnoOut.
int OpenOnce(const char* path, int flags, mode_t mode, int* errnoOut) {
  int fd;
  do {
    fd = OpenAt(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  *errnoOut = fd < 0 ? errno : 0;
  return fd;
}

}  // namespace

extern "C" {

char* KvUtils_MakeInProgressName(const char* path, KvError* err) {
  if (!path) return nullptr;
  return Kvmem_strdup(InProgress(path).c_str(), err);
}

char* KvUtils_NameOfOpenedFile(const char* filename, int fd) {
  struct stat opened, named;
  if (filename && fd >= 0 && fstat(fd, &opened) == 0 &&
      !(stat(filename, &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)) {
    const std::string inProgress = InProgress(filename);
    if (stat(inProgress.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
      return strdup(inProgress.c_str());
  }
  return filename ? strdup(filename) : nullptr;
}

int KvUtils_OpenReadFile_internal(const char* path, int flags, int* errnoOut) {
  int fd;
  do {
    fd = OpenAt(path, flags & ~kSpecialBits, 0);
  } while (fd < 0 && errno == EINTR);
  if (errnoOut) *errnoOut = fd < 0 ? errno : 0;
  return fd;
}

int KvUtils_OpenReadFile(const char* filename, int flags, KvError* err) {
  unsigned f = static_cast<unsigned>(flags);
  KSUtils_IOLogEntry(2, "OpenReadFile(filename=%s,more_flags=0x%x):Start\n", StringOrUnknown(filename), f);
  bool regularOnly = (flags & KVUTILS_REGULAR_ONLY) != 0;
  // Opening a FIFO for reading waits for a writer; non-blocking, it returns at once
  // and the type check below refuses it.
  int openFlags = regularOnly ? flags | O_NONBLOCK : flags;
  int e = 0;
  int fd = KvUtils_OpenReadFile_internal(filename, openFlags, &e);
  if (fd < 0 && !(flags & KVUTILS_EXACT_NAME)) {
    fd = KvUtils_OpenReadFile_internal(InProgress(filename).c_str(), openFlags, &e);
    // Its writer may have closed (renamed) it meanwhile.
    if (fd < 0) fd = KvUtils_OpenReadFile_internal(filename, openFlags, &e);
  }
  if (fd < 0) {
    KSUtils_IOLogEntry(0, "OpenReadFile(filename=%s,more_flags=0x%x):Finish with error. Errno=%d\n",
                       StringOrUnknown(filename), f, e);
    KvError_SetFromErrno(KvErrorGroup_OpenForReading, e, filename, nullptr, -1, err);
    return -1;
  }
  if (regularOnly) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      KSUtils_IOLogEntry(0, "OpenReadFile(filename=%s,more_flags=0x%x):Finish with error. Not a regular file\n",
                         StringOrUnknown(filename), f);
      SetNotRegularError(filename, err);
      return -1;
    }
    if (!(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  if (flags & O_CLOEXEC) SetCloseOnExec(fd);
  KSUtils_FreeFDEntry(fd);
  KSUtils_IOLogEntry(3, "OpenReadFile(filename=%s,more_flags=0x%x):Finish with result: fd=%d\n",
                     StringOrUnknown(filename), f, fd);
  return fd;
}

int KvUtils_OpenReadFileDefault(const char* filename, KvError* err) {
  return KvUtils_OpenReadFile(filename, O_RDONLY | O_CLOEXEC, err);
}

FILE* KvUtils_OpenRegularFileForStdio(const char* filename, KvError* err) {
  int fd = KvUtils_OpenReadFile(filename, O_RDONLY | O_CLOEXEC | KVUTILS_EXACT_NAME | KVUTILS_REGULAR_ONLY, err);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "r");
  if (!file) {
    close(fd);
    Kvmem_SetOutOfMemError(err);
  }
  return file;
}

int KvUtils_OpenWriteFile(const char* filename, int flags, mode_t mode, KvError* err) {
  unsigned f = static_cast<unsigned>(flags);
  unsigned m = static_cast<unsigned>(mode);
  const char* name = StringOrUnknown(filename);
  KSUtils_IOLogEntry(2, "OpenWriteFile(filename=%s,more_flags=0x%x, mode=0%o):Start\n", name, f, m);
  bool exact = (flags & KVUTILS_EXACT_NAME) != 0;
  std::string opened = exact ? std::string(filename) : InProgress(filename);
  if (!exact && (flags & O_EXCL) && LstatExists(filename)) {
    KSUtils_IOLogEntry(0, "OpenWriteFile(filename=%s,more_flags=0x%x, mode=0%o):Finish with error. Errno=%d\n",
                       name, f, m, EEXIST);
    KvError_SetFromErrno(KvErrorGroup_OpenForWriting, EEXIST, filename, nullptr, -1, err);
    return -1;
  }
  int openFlags = ((flags & ~kSpecialBits) & ~O_ACCMODE) | O_WRONLY;
  // Opening a FIFO for writing waits for a reader; non-blocking, it returns at once.
  openFlags |= O_NONBLOCK;
  int fd = -1, e = 0;
  if (exact) {
    fd = OpenOnce(opened.c_str(), openFlags, mode, &e);
  } else {
    // The in-progress name is the system's own, in a directory that others may write:
    // what is found there (a FIFO, a link, a hard link to someone's file, a stale file)
    // is removed, never opened, and the file is made new. Someone who plants it again
    // at once gets the open refused after a few rounds.
    openFlags = (openFlags & ~O_TRUNC) | O_NOFOLLOW;
    if (openFlags & O_CREAT) openFlags |= O_EXCL;
    for (int round = 0; round < 4; ++round) {
      fd = OpenOnce(opened.c_str(), openFlags, mode, &e);
      if (fd >= 0 || e != EEXIST || !(flags & O_CREAT)) break;
      if (UnlinkAt(opened.c_str()) != 0 && errno != ENOENT) {
        e = errno;
        break;
      }
      e = EEXIST;
    }
  }
  if (fd >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (fd < 0) {
    KSUtils_IOLogEntry(0, "OpenWriteFile(filename=%s,more_flags=0x%x, mode=0%o):Finish with error. Errno=%d\n",
                       name, f, m, e);
    KvError_SetFromErrno(KvErrorGroup_OpenForWriting, e, filename, nullptr, -1, err);
    return -1;
  }
  if (flags & O_CLOEXEC) SetCloseOnExec(fd);
  if (KSUtils_SetFDEntry(fd, filename, opened.c_str(), flags | 1, err) != 0) {
    close(fd);
    if (!KvError_IsSet(err)) Kvmem_SetOutOfMemError(err);
    return -1;
  }
  KSUtils_IOLogEntry(3, "OpenWriteFile(filename=%s,more_flags=0x%x, mode=0%o):Finish with result: fd=%d\n", name,
                     f, m, fd);
  return fd;
}

int KvUtils_OpenWriteFileDefaultMode(const char* filename, int flags, KvError* err) {
  return KvUtils_OpenWriteFile(filename, flags, 0666, err);
}

int KvUtils_CreatFile(const char* filename, mode_t mode, KvError* err) {
  const char* name = StringOrUnknown(filename);
  unsigned m = static_cast<unsigned>(mode);
  KSUtils_IOLogEntry(2, "CreatFile(filename=%s, mode=0%o):Start\n", name, m);
  int fd = OpenAt(filename, O_CREAT | O_WRONLY | O_TRUNC, mode);
  if (fd < 0) {
    int e = errno;
    KSUtils_IOLogEntry(0, "CreatFile(filename=%s, mode=0%o):Finish with error. Errno=%d\n", name, m, e);
    KvError_SetFromErrno(KvErrorGroup_OpenForWriting, e, filename, nullptr, -1, err);
    return -1;
  }
  KSUtils_FreeFDEntry(fd);
  KSUtils_IOLogEntry(3, "CreatFile(filename=%s, mode=0%o):Finish with result: fd=%d\n", name, m, fd);
  return fd;
}

int KvUtils_CloseWriteFile(int fd, int flags, KvError* err) {
  if (fd < 0) {
    KSUtils_IOLogEntry(2, "CloseWriteFile(fd=%d): illegal fd\n", fd);
    return -1;
  }
  KSUtils_IOLogEntry(2, "CloseWriteFile(fd=%d):Start\n", fd);
  // Taken before the close: afterwards the number may already belong to a file that
  // another thread has opened, with an entry of its own.
  KSUtils_FDEntry* entry = KSUtils_TakeFDEntry(fd);
  // Linux releases the descriptor even when close reports EINTR; repeating it could
  // close a descriptor that another thread has opened meanwhile.
  if (close(fd) != 0 && errno != EINTR) {
    int e = errno;
    KSUtils_IOLogEntry(0, "CloseWriteFile(fd=%d):Finish with error. Errno=%d\n", fd, e);
    const char* name = entry && entry->requested_name ? entry->requested_name : "<unknown filename>";
    KvError_SetFromErrno(KvErrorGroup_CloseForWriting, e, name, nullptr, fd, err);
    KSUtils_DeleteFDEntry(entry);
    return -1;
  }
  int result = 0;
  if (!(flags & KVUTILS_EXACT_NAME) && entry && entry->requested_name && entry->opened_name &&
      strncmp(entry->requested_name, entry->opened_name, 2048) != 0) {
    const char* requested = entry->requested_name;
    const char* opened = entry->opened_name;
    if (entry->flags & O_EXCL) {
      // The final name must not replace a file that appeared while this one was
      // written; renameat2 decides that atomically where the filesystem supports it.
      int r = RenameAt(opened, requested, RENAME_NOREPLACE);
      int e = errno;
      if (r != 0 && e == EINVAL) {
        if (LstatExists(requested)) {
          r = -1;
          e = EEXIST;
        } else {
          r = RenameAt(opened, requested, 0);
          e = errno;
        }
      }
      if (r != 0 && e == EEXIST) {
        KSUtils_IOLogEntry(0, "CloseWriteFile(fd=%d):Finish with error. Errno=%d\n", fd, e);
        KvError_SetFromErrno(KvErrorGroup_CloseForWriting, EEXIST, requested, nullptr, fd, err);
        result = -1;
      } else if (r != 0) {
        KSUtils_IOLogEntry(0, "CloseWriteFile(fd=%d):Finish with error. Errno=%d\n", fd, e);
        KvError_SetFromErrno(KvErrorGroup_Rename, e, opened, requested, -1, err);
        result = -1;
      }
    } else if (RenameAt(opened, requested, 0) != 0) {
      int e = errno;
      KSUtils_IOLogEntry(0, "CloseWriteFile(fd=%d):Finish with error. Errno=%d\n", fd, e);
      KvError_SetFromErrno(KvErrorGroup_Rename, e, opened, requested, -1, err);
      result = -1;
    }
  }
  KSUtils_DeleteFDEntry(entry);
  if (result == 0) KSUtils_IOLogEntry(2, "CloseWriteFile(fd=%d):Finish with success: End\n", fd);
  return result;
}

char* KvUtils_GetOpenedFilenameOfWriteFile(int fd, KvError* err) {
  const KSUtils_FDEntry* entry = KSUtils_GetFDEntry(fd);
  if (!entry || !entry->opened_name) return nullptr;
  return Kvmem_strdup(entry->opened_name, err);
}

int KvUtils_Unlink(const char* path) { return UnlinkAt(path); }

int KvUtils_Access(const char* path, int mode) {
  At a(path);
  return a.Plain() ? access(path, mode) : faccessat(a.dir, a.name, mode, 0);
}

int KvUtils_RenameInSameFilesys(const char* from, const char* to, KvError* err) {
  int r = RenameAt(from, to, 0);
  if (r != 0) KvError_SetFromErrno(KvErrorGroup_Rename, errno, from, to, -1, err);
  return r;
}

int KvUtils_Stat(const char* path, int flags, struct stat* out, KvError* err) {
  // Never touches err: a caller's pending error must survive a mere existence test.
  if (StatOnce(path, out)) return 1;
  if (flags & KVUTILS_EXACT_NAME) return 0;
  if (StatOnce(InProgress(path).c_str(), out)) return 1;
  return StatOnce(path, out) ? 1 : 0;
}

int KvUtils_StatFS(const char* path, int flags, struct statfs* out, KvError* err) {
  if (StatFSOnce(path, out)) return 1;
  if (flags & KVUTILS_EXACT_NAME) return 0;
  return StatFSOnce(InProgress(path).c_str(), out) ? 1 : 0;
}

int64_t KvUtils_GetFileSize(const char* filename, int flags, KvError* err) {
  const char* name = StringOrUnknown(filename);
  KSUtils_IOLogEntry(2, "GetFileSize(filename=%s):Start\n", name);
  struct stat st;
  if (!KvUtils_Stat(filename, flags, &st, err)) {
    KSUtils_IOLogEntry(0, "GetFileSize(filename=%s):Finish with error.\n", name);
    return -1;
  }
  KSUtils_IOLogEntry(3, "GetFileSize(filename=%s):Finish with result: filesize=%lld\n", name,
                     static_cast<long long>(st.st_size));
  return static_cast<int64_t>(st.st_size);
}

int KvUtils_FileExists(const char* filename) {
  KSUtils_IOLogEntry(2, "FileExists(filename=%s):Start\n", StringOrUnknown(filename));
  return StatOnce(filename, nullptr) ? 1 : 0;
}

int KvUtils_IsDirectory(const char* name) {
  KSUtils_IOLogEntry(2, "IsDirectory(name=%s):Start\n", StringOrUnknown(name));
  struct stat st;
  bool isDir = false;
  for (;;) {
    if (StatAt(name, &st, true) == 0) {
      isDir = S_ISDIR(st.st_mode);
      break;
    }
    if (errno != EINTR) break;
  }
  KSUtils_IOLogEntry(3, isDir ? "IsDirectory(name=%s):Finish with result: isdir=True\n"
                              : "IsDirectory(name=%s):Finish with result: isdir=False\n",
                     StringOrUnknown(name));
  return isDir ? 1 : 0;
}

int KvUtils_DebugWaitMarkerPath(const char* name, char* buf, size_t size) {
  if (!name || !buf) return -1;
  const char* dir = getenv("KREL_DEBUG_WAIT_DIR");
  if (!dir || !*dir) dir = "/tmp";
  // Put together by hand: no locale, no allocation, between fork and exec too.
  const size_t dirLen = strlen(dir), nameLen = strlen(name);
  if (dirLen + 1 + nameLen >= size) return -1;
  memcpy(buf, dir, dirLen);
  buf[dirLen] = '/';
  memcpy(buf + dirLen + 1, name, nameLen + 1);
  return 0;
}

int KvUtils_IsDebugWaitMarker(const char* name) {
  char path[PATH_MAX];
  if (KvUtils_DebugWaitMarkerPath(name, path, sizeof path) != 0) return 0;
  struct stat st;
  for (;;) {
    if (lstat(path, &st) == 0) return S_ISREG(st.st_mode) && st.st_uid == getuid() ? 1 : 0;
    if (errno != EINTR) return 0;
  }
}

void KvUtils_WaitWhileDebugWaitMarkerExists(const char* name) {
  while (KvUtils_IsDebugWaitMarker(name)) sleep(1);
}

int KvUtils_IsSymlink(const char* filename) {
  KSUtils_IOLogEntry(2, "IsSymlink(filename=%s):Start\n", StringOrUnknown(filename));
  struct stat st;
  for (;;) {
    if (StatAt(filename, &st, false) == 0) return S_ISLNK(st.st_mode) ? 1 : 0;
    if (errno != EINTR) return 0;
  }
}

int KvUtils_IsReadableFile(const char* name) {
  KSUtils_IOLogEntry(2, "IsReadableFile(name=%s):Start\n", StringOrUnknown(name));
  KvError priv = nullptr;
  // Non-blocking: a FIFO's open would wait for a writer.
  int fd = KvUtils_OpenReadFile(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK, &priv);
  int readable = fd >= 0 ? 1 : 0;
  if (fd >= 0) KvUtils_CloseReadFile(fd, &priv);
  KvError_Release(&priv);
  KSUtils_IOLogEntry(3, "IsReadableFile(name=%s):Finish with result: isReadable=%d\n", StringOrUnknown(name),
                     readable);
  return readable;
}

int KvUtils_FileExistsAndIsReadable(const char* path) {
  struct stat st;
  // A file to read as a whole (a program, a sound, a document): a FIFO or a device is
  // none, and reading one would wait or never end.
  if (!StatOnce(path, &st) || !S_ISREG(st.st_mode)) return 0;
  return KvUtils_IsReadableFile(path);
}

int KvUtils_WritePlaceErrno(const char* dir) {
  if (KvUtils_Access(dir, W_OK | X_OK) != 0) return errno;
  // Root may use the blocks kept back for it; others only what is available to all.
  struct statvfs fs;
  if (statvfs(dir, &fs) == 0 && fs.f_blocks > 0 && (geteuid() == 0 ? fs.f_bfree : fs.f_bavail) == 0)
    return ENOSPC;
  return 0;
}

int KvUtils_Mkdirhier(const char* path, mode_t mode, int existOk, KvError* err) {
  if (!path || !*path) {
    KvError_SetFromErrno(KvErrorGroup_Mkdir, ENOENT, path, nullptr, -1, err);
    return -1;
  }
  return MakeDirs(path, mode, existOk != 0, err);
}

char* KvUtils_ReadSymlink(const char* path, KvError* err) {
  char buffer[2049];
  ssize_t n = readlink(path, buffer, 2048);
  if (n < 0) {
    int e = errno;
    KSUtils_IOLogEntry(0, "ReadSymlink(name=%s):Finish with error. Errno=%d\n", StringOrUnknown(path), e);
    KvError_SetFromErrno(KvErrorGroup_ReadSymlink, e, path, nullptr, -1, err);
    return nullptr;
  }
  buffer[n] = '\0';
  return Kvmem_strdup(buffer, err);
}

int KvUtils_RmDirWithContents(const char* path, KvError* err) {
  if (!KvUtils_IsDirectory(path)) return 0;
  DIR* dir = KvUtils_OpenDir(path, err);
  if (dir) {
    while (struct dirent* entry = readdir(dir)) {
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
      std::string child = std::string(path) + "/" + entry->d_name;
      unlink(child.c_str());
    }
    KvUtils_CloseDir(dir, err);
  }
  return rmdir(path);
}

int KvUtils_CopyFile(const char* from, const char* to, int exclusive, KvError* err) {
  if (strcmp(from, to) == 0) return 0;
  int in = KvUtils_OpenReadFileDefault(from, err);
  if (in < 0) return -1;
  int flags = O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC | (exclusive ? O_EXCL : 0);
  int out = KvUtils_OpenWriteFileDefaultMode(to, flags, err);
  if (out < 0) {
    KvError priv = nullptr;
    KvUtils_CloseReadFile(in, &priv);
    KvError_Release(&priv);
    return -1;
  }
  char* buffer = static_cast<char*>(Kvmem_alloc(kCopyPiece, err));
  // A failed read or write is reported (naming the file that failed) and leaves no
  // partial copy behind: callers would otherwise take a truncated copy for a good one.
  KvErrorGroup failedGroup = KvErrorGroup_OpenForReading;
  const char* failedName = nullptr;
  int failedErrno = 0;
  bool outOfMemory = buffer == nullptr;
  while (buffer) {
    ssize_t r = KvUtils_read(in, buffer, kCopyPiece, nullptr);
    if (r == 0) break;
    if (r < 0) {
      failedErrno = errno;
      failedName = from;
      break;
    }
    if (WriteAll(out, buffer, static_cast<size_t>(r), &failedErrno) < 0) {
      failedGroup = KvErrorGroup_OpenForWriting;
      failedName = to;
      break;
    }
  }
  free(buffer);
  if (failedName || outOfMemory) {
    KvError priv = nullptr;
    char* partial = KvUtils_GetOpenedFilenameOfWriteFile(out, &priv);
    KvUtils_CloseReadFile(in, &priv);
    KvUtils_CloseWriteFile(out, KVUTILS_EXACT_NAME, &priv);
    if (partial) unlink(partial);
    free(partial);
    KvError_Release(&priv);
    if (failedName) KvError_SetFromErrno(failedGroup, failedErrno, failedName, nullptr, -1, err);
    return -1;
  }
  KvError priv = nullptr;
  KvUtils_CloseReadFile(in, &priv);
  KvError_Release(&priv);
  return KvUtils_CloseWriteFile(out, 0, err) == 0 ? 0 : -1;
}

int KvUtils_CopyDir(const char* from, const char* to, int exclusive, int failIfExists, int removeTarget,
                    int createParents, int createTarget, KvError* err) {
  if (KvError_IsSet(err)) return -1;
  struct stat st;
  if (StatOnce(to, &st)) {
    if (failIfExists) {
      KvError_SetFromErrno(KvErrorGroup_OpenForWriting, EEXIST, to, nullptr, -1, err);
      return -1;
    }
    if (removeTarget) RemoveTree(to);
  } else {
    KvError_Release(err);
    if (removeTarget) RemoveTree(to);
  }
  // mkdir applies the umask itself.
  const mode_t mode = 0777;
  int cause = ENOENT;
  if (createParents) {
    KvError priv = nullptr;
    MakeDirs(to, mode, true, &priv, &cause);
    KvError_Release(&priv);
  } else if (createTarget && mkdir(to, mode) != 0) {
    cause = errno;
  }
  if (!StatOnce(to, &st)) {
    // The cause of the failed creation (a read-only mount, no permission, a full disk, a
    // file on the way), not a missing name the user did not give.
    KvError_SetFromErrno(KvErrorGroup_OpenForWriting, cause ? cause : ENOENT, to, nullptr, -1, err);
    return -1;
  }
  DIR* dir = KvUtils_OpenDir(from, err);
  if (!dir) return -1;
  int result = 0;
  while (struct dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    std::string source = std::string(from) + "/" + entry->d_name;
    std::string target = std::string(to) + "/" + entry->d_name;
    int r;
    if (KvUtils_IsDirectory(source.c_str()))
      r = KvUtils_CopyDir(source.c_str(), target.c_str(), exclusive, exclusive, 0, 0, 1, err);
    else
      r = KvUtils_CopyFile(source.c_str(), target.c_str(), exclusive, err);
    if (r != 0 || KvError_IsSet(err)) {
      result = -1;
      break;
    }
  }
  KvError priv = nullptr;
  KvUtils_CloseDir(dir, &priv);
  KvError_Release(&priv);
  return result;
}

}  // extern "C"
