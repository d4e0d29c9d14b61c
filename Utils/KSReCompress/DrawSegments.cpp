/*
 * Turns drawings of two or more line segments into numbered lists drawn by ID, and turns such
 * lists back into plain drawings. For compression, one state made by InitCompressDrawSegments is
 * passed to the calls for an output and ended by FinishCompressDrawSegments; its cache picks the
 * ID, while its map is only compared and reported on. For expansion, ProcessFrame reads a list
 * frame and hands it to the matching ProcessL3 method, which stores, drops or draws an entry of
 * fLists. Both halves depend on frame order: a list has to be created before it is drawn.
 */
#include "Utils/KSReCompress/DrawSegments.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "recfile/KvL3FramesDrawing.h"

// Returns null with nothing left allocated when either the state or its map cannot be made. The
// caller owns the result and gives it up to FinishCompressDrawSegments.
CompressDrawSegmentsState* InitCompressDrawSegments(KvError* err) {
  auto* state = new (std::nothrow) CompressDrawSegmentsState;
  if (!state) {
    Kvmem_SetOutOfMemError(err);
    return nullptr;
  }
  state->map = KSBigKeyMapL3ID_Create(err);
  if (!state->map) {
    delete state;
    return nullptr;
  }
  return state;
}

namespace {

// Linear search by content; 0 means not found, which is why ID 0 is never handed out. Free entries
// have count 0 and callers pass at least 2, so a free entry never matches and its null pointer
// never reaches memcmp.
uint32_t FindInCache(const CompressDrawSegmentsState* state, const XSegment* segments, int32_t count) {
  // An XSegment is four shorts without padding, so equal segments are equal bytes: 3 segments
  // compare 24 bytes. The same segments in another order count as a different set.
  const size_t bytes = static_cast<size_t>(count) * sizeof(XSegment);
  for (uint32_t id = 1; id <= CompressDrawSegmentsState::kMaxID; ++id) {
    const CompressDrawSegmentsEntry& e = state->cache[id];
    if (e.count == count && memcmp(e.segments, segments, bytes) == 0) return id;
  }
  return 0;
}

// Entries are released only when the whole state ends, so IDs come out as 1, 2, 3 and so on up to
// 65535; after that the result is 0.
uint32_t LowestFreeID(const CompressDrawSegmentsState* state) {
  for (uint32_t id = 1; id <= CompressDrawSegmentsState::kMaxID; ++id)
    if (state->cache[id].count == 0) return id;
  return 0;
}

// The map is a second opinion on the cache: it should always agree, and says so.
void ReportCheck(uint32_t cached, int mapResult, const uint32_t* slot) {
  if (cached) {
    if (mapResult == KSBigKeyMap_Found && slot && *slot == cached)
      printf("Match: simple cache and map found id %u\n", cached);
    else if (mapResult == KSBigKeyMap_Found && slot)
      fprintf(stderr, "Mismatch: simple cache found id %u but map found id %u\n", cached, *slot);
    else if (mapResult == KSBigKeyMap_Found)
      fprintf(stderr,
              "Mismatch: simple cache found id %u but map claimed to find something "
              " but returned a NULL-reference\n",
              cached);
    else
      fprintf(stderr, "Mismatch: simple cache found id %u but map found nothing\n", cached);
    return;
  }
  // For a set the cache does not know, a freshly created map entry is the agreeing answer; any
  // other result is reported with its number.
  if (mapResult == KSBigKeyMap_Created) {
    printf("Match: simple cache and map found nothing \n");
    return;
  }
  fprintf(stderr, "Mismatch: simple cache found nothing but map returned findResult %d", mapResult);
  if (slot)
    fprintf(stderr, ", and the id in the map is %u\n", *slot);
  else
    fprintf(stderr, ", and the valueref is NULL.\n");
}

}  // namespace

// Owns segments on every path: the array is either freed here or kept in the cache. For a set seen
// twice, the first call stores it as ID 1 and writes a create and a draw frame; the second finds 1
// and writes only the draw frame.
void CompressSegments(CompressDrawSegmentsState* state, KvL3OutFile* out, uint32_t drawable,
                      uint32_t gc, XSegment* segments, int32_t count, KvError* err) {
  // Besides keeping single segments plain, this keeps counts of 0 or less out of the cache, where
  // 0 marks a free entry, and out of the size_t conversions below.
  if (count <= 1) {
    KvL3WriteDrawSegments(out, drawable, gc, segments, count, err);
    free(segments);
    return;
  }
  const uint32_t cached = FindInCache(state, segments, count);
  uint32_t* slot = nullptr;
  const int mapResult = KSBigKeyMapL3ID_FindOrCreate_GetValueRef(
      state->map, segments, static_cast<size_t>(count) * sizeof(XSegment), &slot, err);
  ReportCheck(cached, mapResult, slot);
  if (cached) {
    KvL3WriteDrawSegmentsFromList(out, drawable, gc, cached, err);
    free(segments);
    return;
  }
  const uint32_t id = LowestFreeID(state);
  if (!id) {
    // Every ID of the file is taken: later new segment sets stay plain drawing.
    KvL3WriteDrawSegments(out, drawable, gc, segments, count, err);
    free(segments);
    return;
  }
  // From here the cache owns the array, so this path must not free it; FinishCompressDrawSegments
  // does.
  state->cache[id].segments = segments;
  state->cache[id].count = count;
  // The differences go into a buffer of their own, because the cached array has to stay absolute
  // for later comparisons.
  std::vector<KvL3_DiffizedXSegment> diffized(static_cast<size_t>(count));
  KvL3_DiffizeSegments(segments, count, diffized.data());
  KvL3WriteCreateSegmentsList_Diffized(out, id, diffized.data(), count, err);
  KvL3WriteDrawSegmentsFromList(out, drawable, gc, id, err);
  // Fills the new map entry, so that the next lookup of these bytes can report the same ID as the
  // cache.
  if (slot) *slot = id;
}

void CompressDrawSegments(CompressDrawSegmentsState* state, KvL3InFile* in, KvL3OutFile* out,
                          uint32_t type, KvError* err) {
  (void)type;
  uint32_t drawable = 0, gc = 0;
  XSegment* segments = nullptr;
  int32_t count = 0;
  // On a failed read nothing is written, and the caller learns of it through err.
  if (!KvL3ReadDrawSegments(in, &drawable, &gc, &segments, &count, err)) {
    free(segments);
    return;
  }
  CompressSegments(state, out, drawable, gc, segments, count, err);
}

// Accepts null, so a caller that ended the state early and cleared its pointer can call again. The
// output must still be open, and the state is gone afterwards.
void FinishCompressDrawSegments(CompressDrawSegmentsState* state, KvL3OutFile* out, KvError* err) {
  if (!state) return;
  for (uint32_t id = 0; id <= CompressDrawSegmentsState::kMaxID; ++id) {
    CompressDrawSegmentsEntry& e = state->cache[id];
    if (e.count == 0) continue;
    KvL3WriteFreeSegmentsList(out, id, err);
    free(e.segments);
  }
  // The map's own error is dropped, so err tells only about the writes.
  KvError ignored = nullptr;
  KSBigKeyMapL3ID_Delete(state->map, &ignored);
  KvError_Release(&ignored);
  delete state;
}

void DrawsegmentsUncompressor::StoreSegmentsList(uint32_t id, kestrel::Ptr<SegmentsList> list,
                                                 KvError* err) {
  (void)err;
  if (id > kMaxID) return;
  // Grows to about double, so rising IDs do not resize each time: ID 1023 in the initial 1023
  // slots gives 2048.
  if (id >= fLists.size()) fLists.resize(2 * static_cast<size_t>(id) + 2);
  // A list that is still stored stays: the input never freed it.
  if (fLists[id].IsNull()) fLists[id] = std::move(list);
}

// Null stands both for an ID beyond the table and for a slot that holds no list.
kestrel::Ptr<SegmentsList> DrawsegmentsUncompressor::GetSegmentsList(uint32_t id) const {
  if (id >= fLists.size()) return nullptr;
  return fLists[id];
}

void DrawsegmentsUncompressor::ProcessL3_CreateSegmentsList_Diffized(
    uint32_t id, const KvL3_DiffizedXSegment* segments, int32_t count, KvError* err) {
  // A count of 0 or less gives an empty list. It still occupies its ID, but drawing it writes
  // nothing.
  std::vector<XSegment> absolute(count > 0 ? static_cast<size_t>(count) : 0);
  if (count > 0) KvL3_UndiffizeSegments(segments, count, absolute.data());
  StoreSegmentsList(id, kestrel::Ptr<SegmentsList>(new SegmentsList(std::move(absolute))), err);
}

void DrawsegmentsUncompressor::ProcessL3_CreateSegmentsList_Absolute(uint32_t id,
                                                                     const XSegment* segments,
                                                                     int32_t count, KvError* err) {
  std::vector<XSegment> absolute(segments, segments + (count > 0 ? count : 0));
  StoreSegmentsList(id, kestrel::Ptr<SegmentsList>(new SegmentsList(std::move(absolute))), err);
}

void DrawsegmentsUncompressor::ProcessL3_FreeSegmentsList(uint32_t id, KvError* err) {
  (void)err;
  // An unknown ID is ignored. An emptied slot can take a new list under the same ID.
  if (id < fLists.size()) fLists[id] = nullptr;
}

void DrawsegmentsUncompressor::ProcessL3_FreeAllSegmentsLists(KvError* err) {
  (void)err;
  for (auto& list : fLists) list = nullptr;
}

void DrawsegmentsUncompressor::ProcessL3_DrawSegmentsFromList(uint32_t drawable, uint32_t gc,
                                                              uint32_t id, KvError* err) {
  kestrel::Ptr<SegmentsList> list = GetSegmentsList(id);
  // A list the file never created cannot be drawn: the drawing is dropped.
  if (list.IsNull() || list->GetXlibSegments().empty()) return;
  // A sink replaces the output file entirely; fOut is used only without one, and must then have
  // been set.
  if (fSink) {
    fSink(drawable, gc, list->GetXlibSegments(), err);
    return;
  }
  const std::vector<XSegment>& s = list->GetXlibSegments();
  KvL3WriteDrawSegments(fOut, drawable, gc, s.data(), static_cast<int32_t>(s.size()), err);
}

// True means that the type belongs here, not that it succeeded: a failed read also returns true,
// with the failure left in err. The caller must check err and must not copy the frame as well.
bool DrawsegmentsUncompressor::ProcessFrame(KvL3InFile* in, uint32_t type, KvError* err) {
  uint32_t id = 0, drawable = 0, gc = 0;
  int32_t count = 0;
  switch (type) {
    case KvL3FrameType_CreateSegmentsList_Diffized: {
      KvL3_DiffizedXSegment* segments = nullptr;
      if (KvL3ReadCreateSegmentsList_Diffized(in, &id, &segments, &count, err))
        ProcessL3_CreateSegmentsList_Diffized(id, segments, count, err);
      // The list was built from a copy of the data, so the read array is freed whether or not the
      // read succeeded.
      free(segments);
      return true;
    }
    case KvL3FrameType_CreateSegmentsList_Absolute: {
      XSegment* segments = nullptr;
      if (KvL3ReadCreateSegmentsList_Absolute(in, &id, &segments, &count, err))
        ProcessL3_CreateSegmentsList_Absolute(id, segments, count, err);
      free(segments);
      return true;
    }
    case KvL3FrameType_FreeSegmentsList:
      if (KvL3ReadFreeSegmentsList(in, &id, err)) ProcessL3_FreeSegmentsList(id, err);
      return true;
    case KvL3FrameType_FreeAllSegmentsLists:
      if (KvL3ReadFreeAllSegmentsLists(in, err)) ProcessL3_FreeAllSegmentsLists(err);
      return true;
    case KvL3FrameType_DrawSegmentsFromList:
      if (KvL3ReadDrawSegmentsFromList(in, &drawable, &gc, &id, err))
        ProcessL3_DrawSegmentsFromList(drawable, gc, id, err);
      return true;
    default:
      return false;
  }
}
