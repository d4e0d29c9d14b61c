/*
 * Gathers what a player needs to know about a recording directory and converts between recorded
 * time and playing time, which leaves out the pauses. Create has the directory and its
 * continuations listed, collecting key files, time warps, image ids and the end time; then
 * ChooseKeyFile picks the start and Finish computes the sums on which the conversions rely.
 * Layer4Caches is shared between loads and remembers which key files were found whole, under its
 * own mutex.
 */
#include "Play/data/KSL4MetaInfo.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>

#include "Play/data/KSL4Directory.h"
#include "base/KvFile.h"
#include "base/KvStream.h"
#include "base/KvXUtils.h"
#include "recfile/KvL3Header.h"
#include "recfile/KvL3Read.h"

namespace kestrel::layer4 {

namespace {

// Both numbers must convert: key.0000000012.000034.scrib matches the key pattern with a = 12 and b
// = 34.
bool Match(const char* name, const char* pattern, unsigned long* a, unsigned long* b) {
  return sscanf(name, pattern, a, b) == 2;
}

Time FileTime(unsigned long sec, unsigned long usec) {
  return Time(static_cast<int64_t>(sec), static_cast<int64_t>(usec));
}

// Opens a content file as layer-3 input; null with the open error.
KvL3InFile_struct* OpenInput(const std::string& path, KvError* err) {
  KvUtils_ReadStream* stream = KvUtils_OpenReadStream(path.c_str(), err);
  return stream ? KvL3OpenInput(stream, path.c_str(), err) : nullptr;
}

// Replay reaches the motion files of a file set only through the last frames of its key
// file, so a key file whose writer or compressor died, or whose disk filled, cannot
// start a replay: it must read to its EndOfFile frame.
bool ReadsToEndOfFile(const std::string& path) {
  KvError local = nullptr;
  KvL3InFile_struct* in = OpenInput(path, &local);
  bool ended = false;
  uint32_t type = 0;
  while (in && !ended && !KvError_IsSet(&local) && KvL3NextFrame(in, &type, &local)) {
    if (type == KvL3FrameType_EndOfFile) {
      ended = true;
    } else if (type == KvL3FrameType_StartOfCompressedData) {
      KvL3DecompressFromFrame(in, &local);  // the program installed no callback for it
    }
  }
  if (in) KvL3CloseInput(in, &local);
  KvError_Release(&local);
  return ended;
}

// A new error record of a directory state naming dir (when err is given); running out
// of memory for the name leaves that error instead.
void SetDirectoryError(KvErrorType type, const std::string& dir, KvError* err) {
  if (!err) return;
  // The name is copied before the record is made, so a failed copy leaves its own error and no
  // record without a name. Once stored in the record, the text is no longer freed here.
  char* text = KvUtils_strdup(dir.c_str(), err);
  if (!text) return;
  KvError_New(err);
  if ((*err)->type != KvError_NoError) {
    free(text);
    return;
  }
  (*err)->type = type;
  (*err)->data.dir_open.dirname = text;
}

// The file at path, or the same name still carrying its in-progress "_".
bool StatEitherName(const std::string& path, struct stat* st) {
  if (stat(path.c_str(), st) == 0) return true;
  size_t slash = path.rfind('/');
  std::string underscored = slash == std::string::npos
                                ? "_" + path
                                : path.substr(0, slash + 1) + "_" + path.substr(slash + 1);
  return stat(underscored.c_str(), st) == 0;
}

}  // namespace

Timewarp::~Timewarp() = default;

Layer4Caches::Layer4Caches() : fDirCache(new DirectoryCache) {}

Layer4Caches::~Layer4Caches() = default;

void Layer4Caches::ClearCaches() {
  fDirCache->Clear();
  std::lock_guard<std::mutex> lock(fKeyFilesMutex);
  fKeyFiles.clear();
}

// A result holds as long as the file's size and modification time stay the same. The lock is given
// up while the file is read, so a long read does not hold up other lookups; two threads may then
// check the same file. The status is taken before the reading, so a file that grows meanwhile is
// stored under its old size and checked again next time.
bool Layer4Caches::IsWholeKeyFile(const std::string& path) {
  struct stat st;
  if (!StatEitherName(path, &st)) return false;
  const int64_t mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  {
    std::lock_guard<std::mutex> lock(fKeyFilesMutex);
    auto it = fKeyFiles.find(path);
    if (it != fKeyFiles.end() && it->second.size == st.st_size && it->second.mtimeNsecs == mtime)
      return it->second.whole;
  }
  const bool whole = ReadsToEndOfFile(path);
  std::lock_guard<std::mutex> lock(fKeyFilesMutex);
  fKeyFiles[path] = KeyFileCheck{int64_t(st.st_size), mtime, whole};
  return whole;
}

MetaInfo::MetaInfo() = default;

MetaInfo::~MetaInfo() = default;

Ptr<MetaInfo> MetaInfo::Create(const std::string& path, Time startTime, bool scanLastMotFile,
                               int contDirBudget, KvError* err) {
  Ptr<MetaInfo> info(new MetaInfo);
  info->ReadMetaInfo(path, startTime, scanLastMotFile, contDirBudget, err);
  // Only Finish sets fValid to true, so each early return during the reading ends here as null.
  if (!info->fValid) return nullptr;
  return info;
}

void MetaInfo::ClearCaches() { Layer4Caches::GetInstance()->ClearCaches(); }

void MetaInfo::ReadMetaInfo(const std::string& path, Time startTime, bool scanLastMotFile,
                            int contDirBudget, KvError* err) {
  if (KvUtils_IsDirectory(path.c_str()))
    ReadMetaInfoOfDir(path, startTime, scanLastMotFile, contDirBudget, err);
  else
    ReadMetaInfoOfFile(path, startTime, err);
}

// A path that is not a directory gives no meta info: Create returns null, with no error set here.
void MetaInfo::ReadMetaInfoOfFile(const std::string&, Time, KvError*) { fValid = false; }

void MetaInfo::ReadMetaInfoOfDir(const std::string& dir, Time startTime, bool scanLastMotFile,
                                 int contDirBudget, KvError* err) {
  fPath = dir;
  fKeyFile.clear();
  fKeyFileDir.clear();
  fBegin = Time();
  fEnd = Time();
  fEndFileSeen = false;
  fContDirSet = false;
  fValid = false;
  // Kept across all directories: a continuation directory needs no key file of its own once an
  // earlier one had one.
  bool keySeen = false;
  std::vector<KeyFileSeen> keys;  // in the order met
  std::string current = dir;
  Ptr<DirectoryCache> cache = Layer4Caches::GetInstance()->GetDirCache();
  for (;;) {
    Ptr<Directory> listing(new Directory(current, cache));
    if (!listing->Exists()) return;
    fDirectories.push_back(listing);
    const std::vector<std::string> entries = listing->GetEntries();
    bool motSeen = false;
    bool endSeenHere = false;
    std::string latestMot;
    Time latestMotTime;
    for (const std::string& entry : entries) {
      const char* name = entry.c_str();
      if (name[0] == '_') ++name;  // a file still being written counts like a finished one
      unsigned long a = 0, b = 0;
      if (Match(name, kKeyFilePattern, &a, &b)) {
        if (!keySeen && KvError_IsSet(err)) return;  // an earlier step failed: the load fails
        keySeen = true;
        keys.push_back(KeyFileSeen{FileTime(a, b), current, name});
      } else if (Match(name, kEndFilePattern, &a, &b)) {
        fEnd = FileTime(a, b);
        fEndFileSeen = true;
        endSeenHere = true;
      } else if (Match(name, kCntFilePattern, &a, &b)) {
        char* next = ProcessContDir(current.c_str(), FileTime(a, b), err);
        if (next && KvUtils_IsDirectory(next)) {
          fContDir = next;
          fContDirSet = true;
        }
        free(next);
      } else if (Match(name, kMotFilePattern, &a, &b)) {
        Time m = FileTime(a, b);
        if (!motSeen || m > latestMotTime) {
          latestMot = name;
          latestMotTime = m;
        }
        motSeen = true;
      } else if (Match(name, kTwpFilePattern, &a, &b)) {
        ReadTimewarps(current + "/" + name, err);
      } else if (Match(name, kImgFilePattern, &a, &b)) {
        fImageFileIds.push_back(ImageFileId{a, b});
      }
    }
    if (!keySeen) {
      SetDirectoryError(KvError_CantOpenDir_NoKeyFile, current, err);
      fValid = false;
      return;
    }
    if (fContDirSet) {
      // With a budget of 1 the first continuation is read and a second one is only noted in
      // fContDir. The limit also ends a cycle of cnt files.
      if (contDirBudget < 1) break;  // recorded, not followed; no end derived
      --contDirBudget;
      fContDirSet = false;
      current = fContDir;
      continue;
    }
    if (motSeen && !endSeenHere) {
      // With no end marker in the last directory, the end is first taken as the start time of its
      // latest mot file; the scan then moves it forward to the latest time found inside.
      fEnd = latestMotTime;
      if (scanLastMotFile && !ScanMotFile(current + "/" + latestMot, err)) return;
    }
    break;
  }
  if (!ChooseKeyFile(keys, startTime)) {
    SetDirectoryError(KvError_CantOpenDir_NoWholeKeyFile, dir, err);
    return;
  }
  Finish();
}

bool MetaInfo::IsUsable(KeyFileSeen& key) {
  const std::string path = key.dir + "/" + key.name;
  if (Layer4Caches::GetInstance()->IsWholeKeyFile(path)) return true;
  // The mark keeps this key file out of the later rounds of ChooseKeyFile, so it is listed as
  // skipped only once.
  key.skipped = true;
  fSkippedKeyFiles.push_back(path);
  return false;
}

bool MetaInfo::ChooseKeyFile(std::vector<KeyFileSeen>& keys, Time startTime) {
  // The start: the latest key file strictly before the start time, or, when none lies
  // before it, the earliest; a key file at the start time itself is chosen only when it
  // was met first. Only the chosen key files are read, each once.
  KeyFileSeen* chosen = nullptr;
  // With keys 10, 20, 30 and start 25, 10 is taken first, 20 replaces it and 30 is not before 25,
  // so 20 is chosen. If 20 is not whole it is marked, and the next round chooses 10. With start 5,
  // 10 stays. The loop ends with a whole key file or with none left.
  do {
    chosen = nullptr;
    for (KeyFileSeen& k : keys) {
      if (k.skipped) continue;
      if (!chosen || (startTime < chosen->time ? k.time < chosen->time
                                               : (k.time > chosen->time && k.time < startTime)))
        chosen = &k;
    }
  } while (chosen && !IsUsable(*chosen));
  if (!chosen) return false;
  fKeyFile = chosen->dir + "/" + chosen->name;
  fKeyFileDir = chosen->dir;
  // The begin: the earliest whole key file.
  std::vector<KeyFileSeen*> byTime;
  for (KeyFileSeen& k : keys)
    if (!k.skipped) byTime.push_back(&k);
  std::stable_sort(byTime.begin(), byTime.end(),
                   [](const KeyFileSeen* x, const KeyFileSeen* y) { return x->time < y->time; });
  // The chosen file is already known to be whole, so the search ends there at the latest: if 10 is
  // broken and 20 was chosen, the begin is 20.
  for (KeyFileSeen* k : byTime)
    if (k == chosen || IsUsable(*k)) {
      fBegin = k->time;
      break;
    }
  return true;
}

bool MetaInfo::ScanMotFile(const std::string& path, KvError* err) {
  KvL3InFile_struct* in = OpenInput(path, err);
  if (!in) return false;
  uint32_t type = 0;
  while (KvL3NextFrame(in, &type, err)) {
    timeval tv = {0, 0};
    switch (type) {
      case KvL3FrameType_TimeSync: KvL3ReadTimeSync(in, &tv, err); break;
      case KvL3FrameType_WillSwitchToFile: KvL3ReadWillSwitchToFile(in, &tv, err); break;
      case KvL3FrameType_InitTimeSync: KvL3ReadInitTimeSync(in, &tv, err); break;
      default: continue;
    }
    if (Time(tv) > fEnd) fEnd = Time(tv);
  }
  KvL3CloseInput(in, err);
  // Only a failed open gives false; when the reading stops early, the latest time found so far
  // stays in fEnd.
  return true;
}

void MetaInfo::ReadTimewarps(const std::string& path, KvError* err) {
  KvL3InFile_struct* in = OpenInput(path, err);
  if (!in) return;
  uint32_t type = 0;
  while (KvL3NextFrame(in, &type, err)) {
    if (type != KvL3FrameType_Timewarp) continue;
    timeval from = {0, 0}, to = {0, 0};
    KvL3ReadTimewarp(in, &from, &to, err);
    fTimewarps.emplace_back(Time(from), Time(to));
  }
  KvL3CloseInput(in, err);
}

void MetaInfo::Finish() {
  // The sums run in list order and the lookups below search by halving, so the sort has to come
  // first. Begin 100, end 150 and one warp from 110 to 130 give a sum of 20, an fRelTime of 30 -
  // 20 = 10 and a movie length of 50 - 20 = 30.
  std::stable_sort(fTimewarps.begin(), fTimewarps.end());
  TimeDiff sum;
  for (Timewarp& w : fTimewarps) {
    sum = sum + (w.fEnd - w.fStart);
    w.fAccumulatedPause = sum;
    w.fRelTime = (w.fEnd - fBegin) - sum;
  }
  fMovieLength = (fEnd - fBegin) - sum;
  std::sort(fImageFileIds.begin(), fImageFileIds.end());
  fValid = true;
}

Time MetaInfo::RelTimeToAbsTime(TimeDiff rel, KvError*) const {
  // With the warp from Finish's example, 10 gives 110, where the pause starts; 15 gives 130 + (15
  // - 10) = 135; 5 lies before the warp and gives 100 + 5 = 105.
  auto it = std::lower_bound(fTimewarps.begin(), fTimewarps.end(), rel,
                             [](const Timewarp& w, const TimeDiff& r) { return w.fRelTime < r; });
  if (it != fTimewarps.end() && it->fRelTime == rel) return it->fStart;
  if (it != fTimewarps.begin()) {
    const Timewarp& before = *(it - 1);
    return before.fEnd + (rel - before.fRelTime);
  }
  return fBegin + rel;
}

TimeDiff MetaInfo::AbsTimeToRelTime(Time t, KvError*) const {
  TimeDiff d = t - fBegin;
  // Finds the first warp that starts at or after t, so the one before it is the last that began
  // earlier. All times within a pause map to one point: 120 gives 10 in the same example. Behind
  // it the pauses so far are taken off: 135 gives 35 - 20 = 15.
  auto it = std::lower_bound(fTimewarps.begin(), fTimewarps.end(), t,
                             [](const Timewarp& w, const Time& x) { return w.fStart < x; });
  if (it != fTimewarps.end() && it->fStart == t) return it->fRelTime;
  if (it != fTimewarps.begin()) {
    const Timewarp& before = *(it - 1);
    if (before.fStart <= t && t <= before.fEnd) return before.fRelTime;
    return d - before.fAccumulatedPause;
  }
  return d;
}

// Both ends belong to the movie: 0 and fMovieLength themselves give 0.
int MetaInfo::CompareRelTimeWithMovie(TimeDiff rel) const {
  if (rel > fMovieLength) return 1;
  if (rel < TimeDiff()) return -1;
  return 0;
}

// Until an end file was seen, fEnd is not final and no time counts as past the end.
bool MetaInfo::IsPastEnd(Time t) const { return fEndFileSeen && t > fEnd + RecorderLag(); }

int MetaInfo::CompareAbsTimeWithMovie(Time t) const {
  if (t > fEnd) return 1;
  if (t < fBegin) return -1;
  return 0;
}

}  // namespace kestrel::layer4
