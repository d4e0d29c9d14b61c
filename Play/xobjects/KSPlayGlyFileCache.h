// The process-wide cache of glyph files: the raw contents of every glyph file read so
// far, keyed by (directory, pooled font id, file number), and the files known to be
// missing (entries without contents). Fonts are rebuilt by more than one pool (the
// playback display's and the pipeline feeder's) and again on every load, while the
// files stay the same: each file is read from disk once per process.
//
// Threads: the one piece of font state shared between the player's thread and the
// feeder thread. Find, CreateEntry and Clear each hold the cache lock for their whole
// run; a Find followed by a CreateEntry is not atomic, so two threads may both add an
// entry for one key, and Find then returns the newer one (both hold the same bytes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/KSDynString.h"
#include "base/KvError.h"
#include "objects/KSObject.h"
#include "objects/KSSingleton.h"
#include "objects/KSSpinlock.h"

namespace kestrel {

class KSPlayGlyFileCacheEntry : public KSObject {
 public:
  // Takes over contents (null: the file is missing or unreadable).
  KSPlayGlyFileCacheEntry(const std::string& directory, uint32_t id, int file_number,
                          KSDynString_struct* contents);
  ~KSPlayGlyFileCacheEntry() override;

  const std::string& GetDirectory() const { return fDirectory; }
  uint32_t GetId() const { return fId; }
  int GetFileNumber() const { return fFileNumber; }
  // The bytes as the layer-3 reader kept them; null for a missing file. Never changed
  // after creation, so readers on several threads may share them.
  KSDynString_struct* GetContents() const { return fContents; }

 private:
  std::string fDirectory;
  uint32_t fId;
  int fFileNumber;
  KSDynString_struct* fContents;
};

class KSPlayGlyFileCache : public Singleton<KSPlayGlyFileCache> {
 public:
  KSPlayGlyFileCache() = default;
  ~KSPlayGlyFileCache() override;

  // The newest entry with that key, or empty.
  Ptr<KSPlayGlyFileCacheEntry> Find(const std::string& directory, uint32_t id, int file_number,
                                    KvError* err) const;
  // Puts a new entry first without looking for an older one of the same key; takes over
  // contents (may be null).
  Ptr<KSPlayGlyFileCacheEntry> CreateEntry(const std::string& directory, uint32_t id,
                                           int file_number, KSDynString_struct* contents,
                                           KvError* err);
  void Clear(KvError* err);

 private:
  mutable KSNonRecursiveSpinlock fLock;
  std::vector<Ptr<KSPlayGlyFileCacheEntry>> fEntries;  // oldest first
};

}  // namespace kestrel
