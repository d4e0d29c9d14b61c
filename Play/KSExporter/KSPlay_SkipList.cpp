/*
 * Guards the entry vector with a spinlock for counting and teardown, while the counted pointer to
 * the meta information is set, read and released without that lock; a new list has neither entries
 * nor meta information.
 */
#include "Play/KSExporter/KSPlay_SkipList.h"

#include "Play/data/KSL4MetaInfo.h"

namespace kestrel {

KSPlay_SkipListEntry::~KSPlay_SkipListEntry() = default;

KSPlay_SkipList::KSPlay_SkipList() = default;

KSPlay_SkipList::~KSPlay_SkipList() {
  fMetaInfo.SetToNull();
  KSSpinlockScope<KSNonRecursiveSpinlock> hold(fEntriesLock);
  fEntries.clear();
}

void KSPlay_SkipList::SetMetaInfo(Ptr<layer4::MetaInfo> metaInfo) {
  fMetaInfo = metaInfo;
}

Ptr<layer4::MetaInfo> KSPlay_SkipList::GetMetaInfo() const { return fMetaInfo; }

size_t KSPlay_SkipList::EntryCount() const {
  KSSpinlockScope<KSNonRecursiveSpinlock> hold(fEntriesLock);
  return fEntries.size();
}

}  // namespace kestrel
