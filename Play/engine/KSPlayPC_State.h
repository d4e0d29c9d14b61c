// The precompression state of a video channel: the numbered segment lists that a
// recording defines once (absolute or difference-coded) and then draws by number.
// Main thread only.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

#include "base/KvError.h"
#include "objects/KSObject.h"
#include "objects/KSWeakPtr.h"
#include "recfile/KvL3Segments.h"

namespace kestrel {

class KvPlayXID_Drawable;
class KSPlayPlaybackVideoChannel;

class KSPlayPCSegmentsList : public KSObject {
 public:
  virtual const XSegment* GetXlibSegments(unsigned long& count) const = 0;

 protected:
  std::vector<XSegment> fSegments;
};

class KSPlayPCSegmentsList_Absolute : public KSPlayPCSegmentsList {
 public:
  KSPlayPCSegmentsList_Absolute(const XSegment* segments, int count);
  const XSegment* GetXlibSegments(unsigned long& count) const override;
};

class KSPlayPCSegmentsList_Diffized : public KSPlayPCSegmentsList {
 public:
  // Each value is a 16-bit sum: coordinates wrap as the recorded ones did.
  KSPlayPCSegmentsList_Diffized(const KvL3_DiffizedXSegment* segments, int count);
  const XSegment* GetXlibSegments(unsigned long& count) const override;
};

// Counted pointers indexed by recording id, growing on demand up to kMaxId.
template <class T>
class KSL3IDToObjectMap : public KSObject {
 public:
  static constexpr unsigned kMaxId = 0xFFFFFF;
  static constexpr size_t kInitialSize = 1023;
  KSL3IDToObjectMap() : fEntries(kInitialSize) {}
  size_t Size() const { return fEntries.size(); }
  // Ids above kMaxId are dropped; a larger id grows the map to 2 * id + 2 entries.
  void Store(unsigned id, const Ptr<T>& object) {
    if (id > kMaxId) return;
    if (id >= fEntries.size()) fEntries.resize(2 * size_t(id) + 2);
    fEntries[id] = object;
  }
  Ptr<T> Get(unsigned id) const { return id < fEntries.size() ? fEntries[id] : Ptr<T>(); }
  void Clear(unsigned id) {
    if (id < fEntries.size()) fEntries[id] = nullptr;
  }
  void Reset() {
    fEntries.clear();
    fEntries.resize(kInitialSize);
  }

 private:
  std::vector<Ptr<T>> fEntries;
};

class KSPlayPCDrawSegmentsState {
 public:
  virtual ~KSPlayPCDrawSegmentsState() = default;

  void ProcessL3_CreateSegmentsList_Absolute(unsigned id, const XSegment* segments, int count, KvError* err);
  void ProcessL3_CreateSegmentsList_Diffized(unsigned id, const KvL3_DiffizedXSegment* segments,
                                             int count, KvError* err);
  // Draws nothing for an undefined list or a drawable that is not one; reports only an
  // invalid GC.
  void ProcessL3_DrawSegmentsFromList(unsigned drawable, unsigned gc, unsigned id, KvError* err);
  void ProcessL3_FreeSegmentsList(unsigned id, KvError* err);
  void ProcessL3_FreeAllSegmentsLists(KvError* err);

  Ptr<KSPlayPCSegmentsList> CreateSegmentsList_Absolute(const XSegment* segments, int count, KvError* err);
  Ptr<KSPlayPCSegmentsList> CreateSegmentsList_Diffized(const KvL3_DiffizedXSegment* segments,
                                                        int count, KvError* err);
  void StoreSegmentsList(unsigned id, const Ptr<KSPlayPCSegmentsList>& list, KvError* err);
  Ptr<KSPlayPCSegmentsList> GetSegmentsList(unsigned id) { return fLists.Get(id); }
  void DrawSegmentsFromList(const Ptr<KvPlayXID_Drawable>& drawable, unsigned gc,
                            const Ptr<KSPlayPCSegmentsList>& list, KvError* err);
  size_t GetMapSize() const { return fLists.Size(); }

 private:
  KSL3IDToObjectMap<KSPlayPCSegmentsList> fLists;
};

class KSPlayPC_State : public KSObject {
 public:
  explicit KSPlayPC_State(const Ptr<KSPlayPlaybackVideoChannel>& channel);
  ~KSPlayPC_State() override;

  KSPlayPCDrawSegmentsState fDrawSegments;
  KSWeakPtr<KSPlayPlaybackVideoChannel> fChannel;
};

}  // namespace kestrel
