#include "recfile/KvL3Open.h"

#include <errno.h>
#include <sys/stat.h>

#include "base/KvStream.h"

namespace {

// What lies under a name that could not be opened.
KvL3OpenOutcome WhyNotOpened(const char* path, int* sysErrno) {
  struct stat st;
  if (stat(path, &st) != 0) {
    *sysErrno = errno;
    struct stat link;
    return lstat(path, &link) == 0 && S_ISLNK(link.st_mode) ? KvL3Open_BrokenLink : KvL3Open_Missing;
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
