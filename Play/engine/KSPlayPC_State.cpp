// The draw-segment lists of a video channel.
#include "Play/engine/KSPlayPC_State.h"

#include "Play/engine/KSPlayPlaybackSession.h"
#include "Play/xobjects/KvPlayDraw.h"
#include "Play/xobjects/KvPlayTables.h"
#include "Play/xobjects/KvPlayXID.h"

namespace kestrel {

// Copies the array, so the caller may reuse its buffer afterwards. A count of zero or less leaves
// the list empty; a negative one would otherwise form a range whose end lies before its start.
KSPlayPCSegmentsList_Absolute::KSPlayPCSegmentsList_Absolute(const XSegment* segments, int count) {
  if (count > 0) fSegments.assign(segments, segments + count);
}

const XSegment* KSPlayPCSegmentsList_Absolute::GetXlibSegments(unsigned long& count) const {
  // Set for an empty list too, so callers can read count whichever pointer they get. The null
  // below is explicit because data() of an empty vector need not be null.
  count = fSegments.size();
  return fSegments.empty() ? nullptr : fSegments.data();
}

KSPlayPCSegmentsList_Diffized::KSPlayPCSegmentsList_Diffized(const KvL3_DiffizedXSegment* segments,
                                                             int count) {
  if (count <= 0) return;
  // The decoder writes through the raw pointer it is given, so the vector must already hold count
  // elements; reserving capacity alone would not do.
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
  // A list already stored under this id is replaced and loses the map's reference. With the
  // initial 1023 entries id 1022 still fits, while id 1023 grows the map to 2 * 1023 + 2 = 2048
  // entries.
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

// Also takes the map back to its initial 1023 entries, so GetMapSize falls again after a high id
// had grown it.
void KSPlayPCDrawSegmentsState::ProcessL3_FreeAllSegmentsLists(KvError*) { fLists.Reset(); }

void KSPlayPCDrawSegmentsState::ProcessL3_DrawSegmentsFromList(unsigned drawable, unsigned gc, unsigned id,
                                                               KvError* err) {
  // The drawable test comes first and short-circuits, so a bad drawable returns without the GC
  // being checked or reported.
  if (!KvPlayXID_IsValidL3DrawableID(drawable) || !KvPlayGC_VerifyIsGC(gc, err)) return;
  Ptr<KSPlayPCSegmentsList> list = fLists.Get(id);
  if (!list) return;
  Ptr<KvPlayXID_Object> object = KvPlayXID_GetXIDObject(drawable, err);
  // Relies on the order of the type values: anything above KvPlayXID_Type_Pixmap is turned away
  // before AsDrawableData treats the object as a drawable.
  if (!object || object->fType > KvPlayXID_Type_Pixmap) return;
  DrawSegmentsFromList(object->AsDrawableData(), gc, list, err);
}

void KSPlayPCDrawSegmentsState::DrawSegmentsFromList(const Ptr<KvPlayXID_Drawable>& drawable, unsigned gc,
                                                     const Ptr<KSPlayPCSegmentsList>& list, KvError* err) {
  unsigned long count = 0;
  const XSegment* segments = list->GetXlibSegments(count);
  if (!segments || count == 0) return;
  // The drawing wrapper takes a mutable array; the list's own stays untouched.
  std::vector<XSegment> copy(segments, segments + count);
  KvPlayXID_XDrawSegments(drawable ? drawable->fL3ID : 0, gc, copy.data(), int(copy.size()), err);
}

// The channel owns this state through a counted pointer, so the way back is weak; two counted
// pointers would keep each other alive.
KSPlayPC_State::KSPlayPC_State(const Ptr<KSPlayPlaybackVideoChannel>& channel) : fChannel(channel) {}
KSPlayPC_State::~KSPlayPC_State() = default;

}  // namespace kestrel
