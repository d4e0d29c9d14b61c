// The draw-segment lists of a video channel.
#include "Play/engine/KSPlayPC_State.h"

#include "Play/engine/KSPlayPlaybackSession.h"

namespace kestrel {

KSPlayPCSegmentsList_Absolute::KSPlayPCSegmentsList_Absolute(const XSegment* segments, int count) {
  if (count > 0) fSegments.assign(segments, segments + count);
}

const XSegment* KSPlayPCSegmentsList_Absolute::GetXlibSegments(unsigned long& count) const {
  count = fSegments.size();
  return fSegments.empty() ? nullptr : fSegments.data();
}

KSPlayPCSegmentsList_Diffized::KSPlayPCSegmentsList_Diffized(const KvL3_DiffizedXSegment* segments,
                                                             int count) {
  if (count <= 0) return;
  fSegments.resize(count);
  KvL3_UndiffizeSegments(segments, count, fSegments.data());
}

const XSegment* KSPlayPCSegmentsList_Diffized::GetXlibSegments(unsigned long& count) const {
  count = fSegments.size();
  return fSegments.empty() ? nullptr : fSegments.data();
}

Ptr<KSPlayPCSegmentsList> KSPlayPCDrawSegmentsState::CreateSegmentsList_Absolute(const XSegment* segments,
                                                                                  int count, KvError*) {
  return new KSPlayPCSegmentsList_Absolute(segments, count);
}

Ptr<KSPlayPCSegmentsList> KSPlayPCDrawSegmentsState::CreateSegmentsList_Diffized(
    const KvL3_DiffizedXSegment* segments, int count, KvError*) {
  return new KSPlayPCSegmentsList_Diffized(segments, count);
}

void KSPlayPCDrawSegmentsState::StoreSegmentsList(unsigned id, const Ptr<KSPlayPCSegmentsList>& list,
                                                  KvError*) {
  fLists.Store(id, list);
}

void KSPlayPCDrawSegmentsState::ProcessL3_CreateSegmentsList_Absolute(unsigned id, const XSegment* segments,
                                                                      int count, KvError* err) {
  StoreSegmentsList(id, CreateSegmentsList_Absolute(segments, count, err), err);
}

void KSPlayPCDrawSegmentsState::ProcessL3_CreateSegmentsList_Diffized(unsigned id,
                                                                      const KvL3_DiffizedXSegment* segments,
                                                                      int count, KvError* err) {
  StoreSegmentsList(id, CreateSegmentsList_Diffized(segments, count, err), err);
}

void KSPlayPCDrawSegmentsState::ProcessL3_FreeSegmentsList(unsigned id, KvError*) { fLists.Clear(id); }

void KSPlayPCDrawSegmentsState::ProcessL3_FreeAllSegmentsLists(KvError*) { fLists.Reset(); }

KSPlayPC_State::KSPlayPC_State(const Ptr<KSPlayPlaybackVideoChannel>& channel) : fChannel(channel) {}
KSPlayPC_State::~KSPlayPC_State() = default;

}  // namespace kestrel
