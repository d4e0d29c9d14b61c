// The ranges of a recording that an export leaves out. The exporter owns one list
// (cfg_skip_list), gives it the recording's meta information and hands it to the
// player's frame-capture mode; no range is ever added yet, so the list is empty.
#pragma once

#include <vector>

#include "objects/KSObject.h"
#include "objects/KSSpinlock.h"
#include "objects/KSTime.h"

namespace kestrel {

namespace layer4 {
class MetaInfo;
}

// One left-out range of recording time.
class KSPlay_SkipListEntry : public KSObject {
 public:
  KSPlay_SkipListEntry(Time begin, Time end) : fBegin(begin), fEnd(end) {}
  ~KSPlay_SkipListEntry() override;

  Time fBegin;
  Time fEnd;
};

class KSPlay_SkipList : public KSObject {
 public:
  KSPlay_SkipList();
  ~KSPlay_SkipList() override;

  // Takes a counted reference to the meta information and releases the previous one.
  void SetMetaInfo(Ptr<layer4::MetaInfo> metaInfo);
  Ptr<layer4::MetaInfo> GetMetaInfo() const;
  size_t EntryCount() const;

 private:
  mutable KSNonRecursiveSpinlock fEntriesLock;
  std::vector<Ptr<KSPlay_SkipListEntry>> fEntries KS_GUARDED_BY(fEntriesLock);
  // A counted pointer guards itself.
  Ptr<layer4::MetaInfo> fMetaInfo;
};

}  // namespace kestrel
