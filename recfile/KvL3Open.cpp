#include "recfile/KvL3Open.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include "base/KvFile.h"
#include "base/KvHeldDir.h"
#include "base/KvStream.h"
#include "base/KvSyscall.h"

namespace {

// What lies under a name that could not be opened.
KvL3OpenOutcome WhyNotOpened(const char* path, int* sysErrno) {
  const char* relative = path;
  const int at = KvUtils_ResolveHeldPath(path, &relative);
  struct stat st;
  if (fstatat(at, relative, &st, 0) != 0) {
    *sysErrno = errno;
    struct stat link;
    return fstatat(at, relative, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode) ? KvL3Open_BrokenLink
                                                                                          : KvL3Open_Missing;
  }
  if (S_ISDIR(st.st_mode)) return KvL3Open_Directory;
  if (!S_ISREG(st.st_mode)) return KvL3Open_NotRegular;
  return KvL3Open_NotReadable;
}

}  // namespace

KvL3InFile_struct* KvL3OpenRecordingFile(const char* path, KvL3OpenOutcome* outcome, int* sysErrno,
                                         KvError* err) {
  *outcome = KvL3Open_Opened;
  *sysErrno = 0;
  // A directory is refused by the open itself (regular files only) and told apart below.
  KvUtils_ReadStream* stream = KvUtils_OpenReadStream(path, err);
  if (!stream) {
    *outcome = WhyNotOpened(path, sysErrno);
    return nullptr;
  }
  KvL3InFile_struct* in = KvL3OpenInput(stream, path, err);
  // Whether the stream went with the failed open is not known: it is left to the exit.
  if (!in) *outcome = KvL3Open_NoReader;
  return in;
}

KvL3OpenOutcome KvL3ExamineRecordingName(const char* path, int* sysErrno) {
  *sysErrno = 0;
  KvError local = nullptr;
  const int fd = KvUtils_OpenReadFile(path, O_RDONLY | O_CLOEXEC | KVUTILS_REGULAR_ONLY, &local);
  if (fd >= 0) KvUtils_CloseReadFile(fd, &local);
  // The outcome is the answer; a close of a file only opened to see that it opens has
  // nothing to say to the caller.
  KvError_Release(&local);
  return fd >= 0 ? KvL3Open_Opened : WhyNotOpened(path, sysErrno);
}

const char* KvL3OpenOutcomeReason(KvL3OpenOutcome outcome, int sysErrno) {
  switch (outcome) {
    case KvL3Open_Opened: return nullptr;
    case KvL3Open_Missing:
    case KvL3Open_BrokenLink: return strerror(sysErrno);
    case KvL3Open_Directory: return "it is a directory";
    case KvL3Open_NotRegular: return "it is not a regular file";
    case KvL3Open_NotReadable: return "it is not readable";
    case KvL3Open_NoReader: return "out of memory";
  }
  return "it is not readable";
}
