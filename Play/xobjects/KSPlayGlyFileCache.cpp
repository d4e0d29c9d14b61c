/*
 * Keeps glyph file contents in one vector guarded by a spinlock and hands out counted references
 * to its entries. CreateEntry appends at the back and Find walks linearly from the back, so a
 * later entry hides an earlier one with the same key. An entry owns its contents and outlives
 * Clear for as long as a caller still holds a reference to it.
 */
#include "Play/xobjects/KSPlayGlyFileCache.h"

namespace kestrel {

KSPlayGlyFileCacheEntry::KSPlayGlyFileCacheEntry(const std::string& directory, uint32_t id,
                                                 int file_number, KSDynString_struct* contents)
    : KSObject(kWeakPtrsNotAllowed),
      fDirectory(directory),
      fId(id),
      fFileNumber(file_number),
      fContents(contents) {}

KSPlayGlyFileCacheEntry::~KSPlayGlyFileCacheEntry() {
  if (fContents) KSDynString_Delete(fContents);
}

KSPlayGlyFileCache::~KSPlayGlyFileCache() {
  KSSpinlockScope<KSNonRecursiveSpinlock> hold(fLock);
  fEntries.clear();
}

Ptr<KSPlayGlyFileCacheEntry> KSPlayGlyFileCache::Find(const std::string& directory, uint32_t id,
                                                      int file_number, KvError*) const {
  KSSpinlockScope<KSNonRecursiveSpinlock> hold(fLock);
  for (auto it = fEntries.rbegin(); it != fEntries.rend(); ++it) {
    const KSPlayGlyFileCacheEntry* e = it->Get();
    // The integers come first, so the directory strings are compared only when id and file number
    // already match.
    if (e->GetId() == id && e->GetFileNumber() == file_number && e->GetDirectory() == directory)
      return *it;
  }
  return nullptr;
}

Ptr<KSPlayGlyFileCacheEntry> KSPlayGlyFileCache::CreateEntry(const std::string& directory,
                                                             uint32_t id, int file_number,
                                                             KSDynString_struct* contents,
                                                             KvError*) {
  // Allocated before the lock is taken, so that the spinlock covers little more than the push.
  Ptr<KSPlayGlyFileCacheEntry> entry(
      new KSPlayGlyFileCacheEntry(directory, id, file_number, contents));
  KSSpinlockScope<KSNonRecursiveSpinlock> hold(fLock);
  fEntries.push_back(entry);
  return entry;
}

void KSPlayGlyFileCache::Clear(KvError*) {
  std::vector<Ptr<KSPlayGlyFileCacheEntry>> gone;
  {
    KSSpinlockScope<KSNonRecursiveSpinlock> hold(fLock);
    // The swap empties fEntries in constant time, however many entries there are.
    gone.swap(fEntries);
  }
  // Released outside the lock: freeing large contents must not hold up the other thread.
}

}  // namespace kestrel
