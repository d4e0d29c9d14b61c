#include "Play/data/KSL4Directory.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "Play/data/KSL4Header.h"
#include "base/KvFile.h"
#include "base/KvPaths.h"
#include "base/KvStream.h"
#include "base/KvSyscall.h"
#include "recfile/KvRecDir.h"

namespace kestrel::layer4 {

namespace {

constexpr int kCandidateBudget = 4;
constexpr size_t kContDirMaxBytes = 2048;

bool IsCandidate(const char* name) {
  int inProgress = 0;
  KvRecDir_Kind kind = KvRecDir_KindOfName(name, &inProgress)->kind;
  return !inProgress && (kind == KvRecDir_Key || kind == KvRecDir_Mot || kind == KvRecDir_TimeWarp);
}

}  // namespace

bool IsKrelRecording(const std::string& path, KvError* err) {
  if (!KvUtils_IsDirectory(path.c_str())) return false;
  DIR* dir = KvUtils_OpenDir(path.c_str(), err);
  if (!dir) return false;
  bool answer = false;
  int budget = kCandidateBudget;
  while (struct dirent* entry = readdir(dir)) {
    if (!IsCandidate(entry->d_name)) continue;
    KvError local = nullptr;
    Ptr<HeaderData> header = ReadHeaderOfFilename((path + "/" + entry->d_name).c_str(), &local);
    KvError_Release(&local);
    if (header) {
      answer = true;
      break;
    }
    if (--budget == 0) break;
  }
  KvError local = nullptr;
  KvUtils_CloseDir(dir, &local);
  KvError_Release(&local);
  return answer;
}

char* ProcessContDir(const char* dir, Time id, KvError* err) {
  char name[64];
  snprintf(name, sizeof name, kCntFilePattern, static_cast<unsigned long>(id.fSec),
           static_cast<unsigned long>(id.fUSec));
  std::string path = std::string(dir) + "/" + name;
  KvError local = nullptr;
  KvUtils_ReadStream* stream = KvUtils_OpenReadStream(path.c_str(), &local);
  if (!stream) {
    KvError_Release(&local);  // no cnt file: the recording does not go on
    return nullptr;
  }
  char text[kContDirMaxBytes + 1];
  size_t n = KvUtils_fread(text, 1, kContDirMaxBytes, stream, &local);
  int fd = KvUtils_GetFiledescriptorOfReadStream(stream);
  bool readFailed = KvUtils_ReadStreamHasError(stream) != 0;
  KvUtils_CloseReadStream(stream, &local);
  if (readFailed && !local) KvError_SetFromErrno(KvErrorGroup_CloseForReading, EIO, path.c_str(), nullptr, fd, &local);
  if (local) {
    if (err) {
      KvError_Release(err);
      *err = local;
    } else {
      KvError_Release(&local);
    }
    return nullptr;
  }
  if (n == 0) return nullptr;
  text[n] = 0;
  text[strcspn(text, "\r\n")] = 0;
  return KvUtils_JoinPathsAndNormalize(dir, text, 1, err);
}

}  // namespace kestrel::layer4
