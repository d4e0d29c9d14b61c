// What a whole recording is before it is played: its begin and end, the key file that
// playback of a given start time begins with, the directories it spans, its pauses and
// the movie time that remains once they are cut out, and its image files.
//
// A MetaInfo is filled once from the entry names of the recording directory and of the
// directories that continue it (through one process-wide listing cache), reading only
// the time-warp files, the cnt files, on request the last motion file, and the key
// files it would start from (a file set whose key file is cut cannot be played, so it
// is left out); then it is only read, from any thread.
#pragma once

#include <stdint.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/KvError.h"
#include "objects/KSDirectory.h"
#include "objects/KSObject.h"
#include "objects/KSSingleton.h"
#include "objects/KSTime.h"

namespace kestrel::layer4 {

// One pause: the recording times at which it began (fStart) and ended (fEnd).
class Timewarp : public TimeInterval {
 public:
  Timewarp() = default;
  Timewarp(const Time& start, const Time& end) : TimeInterval(start, end) {}
  ~Timewarp() override;
  Timewarp(const Timewarp& o) : TimeInterval(o.fStart, o.fEnd) {
    fAccumulatedPause = o.fAccumulatedPause;
    fRelTime = o.fRelTime;
  }
  Timewarp& operator=(const Timewarp& o) {
    fStart = o.fStart;
    fEnd = o.fEnd;
    fAccumulatedPause = o.fAccumulatedPause;
    fRelTime = o.fRelTime;
    return *this;
  }
  // Ordered by start only.
  bool operator<(const Timewarp& o) const { return fStart < o.fStart; }

  TimeDiff fAccumulatedPause;  // this pause and all that start before it
  TimeDiff fRelTime;           // the movie time at which it occurs
};

// The process-wide caches of the readers: directory listings, and which key files read
// whole to their end.
class Layer4Caches : public Singleton<Layer4Caches> {
 public:
  Layer4Caches();
  ~Layer4Caches() override;
  Ptr<DirectoryCache> GetDirCache() const { return fDirCache; }
  void ClearCaches();
  // Whether the key file at path (its name without a leading "_") reads to its
  // EndOfFile frame. A key file is read once per size and modification time, so that
  // the jumps of a replay do not read it again; any thread.
  bool IsWholeKeyFile(const std::string& path);

 private:
  struct KeyFileCheck {
    int64_t size;
    int64_t mtimeNsecs;
    bool whole;
  };
  Ptr<DirectoryCache> fDirCache;
  std::mutex fKeyFilesMutex;
  std::map<std::string, KeyFileCheck> fKeyFiles;
};

class MetaInfo : public KSObject {
 public:
  // The two numbers of an image file name "img.%lu.%lu.scrib".
  struct ImageFileId {
    uint64_t fMajor = 0;
    uint64_t fMinor = 0;
    auto operator<=>(const ImageFileId&) const = default;
  };

  MetaInfo();
  ~MetaInfo() override;

  // The meta information of the recording directory path for playback from startTime
  // (the key file chosen is the latest one before it, else the earliest), following at
  // most contDirBudget continuations; null unless the reading was complete. A directory
  // without a key file sets state KvError_CantOpenDir_NoKeyFile naming it. Key files
  // that do not read whole are left out with their file sets (fSkippedKeyFiles); when
  // no key file is whole, state KvError_CantOpenDir_NoWholeKeyFile names the directory.
  static Ptr<MetaInfo> Create(const std::string& path, Time startTime, bool scanLastMotFile,
                              int contDirBudget, KvError* err);
  // Forgets every cached listing, so that the next reading lists every directory again.
  static void ClearCaches();

  void ReadMetaInfo(const std::string& path, Time startTime, bool scanLastMotFile,
                    int contDirBudget, KvError* err);
  void ReadMetaInfoOfDir(const std::string& dir, Time startTime, bool scanLastMotFile,
                         int contDirBudget, KvError* err);
  // A single content file carries no meta information: marks this invalid.
  void ReadMetaInfoOfFile(const std::string& path, Time startTime, KvError* err);
  // Appends the pauses of one time-warp file.
  void ReadTimewarps(const std::string& path, KvError* err);

  // Movie time (pauses removed) and recording time; err is never written.
  Time RelTimeToAbsTime(TimeDiff rel, KvError* err) const;
  TimeDiff AbsTimeToRelTime(Time t, KvError* err) const;
  // 1 after the movie, -1 before it, else 0.
  int CompareRelTimeWithMovie(TimeDiff rel) const;
  int CompareAbsTimeWithMovie(Time t) const;
  // How far two instants of a recording that belong together may lie apart: the last time
  // sync follows the end marker's instant, a motion file's start its key file's id.
  static TimeDiff RecorderLag() { return TimeDiff::Secs(5); }
  // Whether a recorded time lies past the end that the end marker gives, by more than the
  // recorder's lag. Without an end marker the end is not known, and nothing is past it.
  bool IsPastEnd(Time t) const;

  std::string fPath;
  bool fValid = false;
  Time fBegin;
  Time fEnd;
  std::string fKeyFile;
  std::string fKeyFileDir;
  bool fEndFileSeen = false;
  std::string fContDir;
  bool fContDirSet = false;
  TimeDiff fMovieLength;
  std::vector<Timewarp> fTimewarps;
  std::vector<ImageFileId> fImageFileIds;
  std::vector<Ptr<Directory>> fDirectories;
  // Paths of the key files that were left out because they are cut or empty; the
  // begin and the chosen key file come from the whole ones only.
  std::vector<std::string> fSkippedKeyFiles;

 private:
  struct KeyFileSeen {
    Time time;
    std::string dir;
    std::string name;  // without a leading "_"
    bool skipped = false;
  };
  // Picks fBegin, fKeyFile and fKeyFileDir among the whole key files; false when none
  // is whole.
  bool ChooseKeyFile(std::vector<KeyFileSeen>& keys, Time startTime);
  // Whether the key file reads whole; a cut one is marked skipped and remembered.
  bool IsUsable(KeyFileSeen& key);
  // Raises fEnd to the latest time frame of a motion file; false when it cannot be opened.
  bool ScanMotFile(const std::string& path, KvError* err);
  void Finish();
};

}  // namespace kestrel::layer4
