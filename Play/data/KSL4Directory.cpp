/*
 * Answers questions about a recording from the names in its directory and, where names are not
 * enough, from file contents. IsKrelRecording looks for a content file with a valid header.
 * IsStillBeingRecorded has the names sorted into a DirState and decides from the markers found
 * there. ProcessContDir turns a cnt file into the path of the next directory, which lets
 * IsStillBeingRecorded follow a recording from one directory to the next.
 */
#include "Play/data/KSL4Directory.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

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
    // A candidate's error is dropped and the search goes on. Only candidates without a valid
    // header use up the budget; entries passed over above cost nothing.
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

namespace {

// How many continuation directories the check follows: recordings switch directories
// rarely, and a cycle of cnt files must not keep it going.
constexpr int kContDirBudget = 64;

struct DirState {
  bool listed = false;
  bool inProgressMot = false;
  bool endMarker = false;
  std::vector<Time> cntIds;
};

DirState ListRecordingDir(const std::string& path) {
  DirState state;
  DIR* dir = opendir(path.c_str());
  if (!dir) return state;
  state.listed = true;
  while (struct dirent* entry = readdir(dir)) {
    unsigned long a = 0, b = 0;
    const char* name = entry->d_name;
    // The underscore matters only for mot files here: an end or cnt file under its in-progress
    // name matches none of these patterns and changes nothing.
    if (name[0] == '_' && sscanf(name + 1, kMotFilePattern, &a, &b) == 2) state.inProgressMot = true;
    else if (sscanf(name, kEndFilePattern, &a, &b) == 2) state.endMarker = true;
    else if (sscanf(name, kCntFilePattern, &a, &b) == 2) state.cntIds.push_back(Time(a, b));
  }
  closedir(dir);
  return state;
}

bool LstatExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool IsStillBeingRecorded(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::string current = path;
    for (int budget = kContDirBudget; budget > 0; --budget) {
      DirState state = ListRecordingDir(current);
      // The end marker is tested first, so it outweighs a mot file left under its in-progress
      // name.
      if (!state.listed || state.endMarker) return false;
      if (state.inProgressMot) return true;
      // Goes on in the directory that the latest cnt file names.
      if (state.cntIds.empty()) return false;
      Time latest = *std::max_element(state.cntIds.begin(), state.cntIds.end());
      KvError err = nullptr;
      char* next = ProcessContDir(current.c_str(), latest, &err);
      KvError_Release(&err);
      if (!next) return false;
      current = next;
      free(next);
    }
    return false;
  }
  const size_t slash = path.rfind('/');
  // The name a.scrib gives ".", /a.scrib gives "/" and /rec/a.scrib gives "/rec".
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // Either the caller gave the in-progress name itself, or the plain name is missing and the
  // underscored one is there. Once the plain name exists, a caller asking for it gets false.
  const bool inProgress = (!base.empty() && base[0] == '_' && LstatExists(path)) ||
                          (!LstatExists(path) && LstatExists(dir + "/_" + base));
  if (!inProgress) return false;
  DirState state = ListRecordingDir(dir);
  return state.listed && !state.endMarker;
}

char* ProcessContDir(const char* dir, Time id, KvError* err) {
  // Seconds 12 and microseconds 34 give cnt.0000000012.000034.scrib. Even two 20-digit numbers
  // fit: 4 + 20 + 1 + 20 + 6 characters and the final zero make 52.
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
  // The descriptor and the error flag belong to the stream, so both are taken before it is closed.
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
  // At most 2048 bytes were read, so index n lies within the 2049 of text.
  text[n] = 0;
  text[strcspn(text, "\r\n")] = 0;
  return KvUtils_JoinPathsAndNormalize(dir, text, 1, err);
}

}  // namespace kestrel::layer4
