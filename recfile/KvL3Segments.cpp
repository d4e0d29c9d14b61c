/*
 * Stores segment arrays as numbered lists in packed difference form, reads such frames back, and
 * keeps the recording side's cache. KSRecPCDrawSegments looks up an array's bytes in the map; on a
 * miss it forms the differences, writes the list, draws it by its ID and enters it in the map. The
 * packed frames start with a header of width classes, which tells the reader how many bytes each
 * value takes. The reader of packed lists hands out differences, and KvL3_UndiffizeSegments turns
 * them into coordinates as a separate step.
 */
#include "recfile/KvL3Segments.h"

#include "recfile/KvL3FramesDrawing.h"
#include "recfile/KvL3FramesIO.h"

using kvl3frames::Reader;
using kvl3frames::Writer;

namespace {

// Little-endian byte sequences of classes 4 and 6 read the same on every host.
void PutLE(Writer& w, uint64_t v, int bytes) {
  // The buffer bounds bytes at 8; callers pass 3 or 6. The value 0x012345 in three bytes goes out
  // as 45 23 01.
  uint8_t b[8];
  for (int i = 0; i < bytes; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  w.Bytes(b, static_cast<uint64_t>(bytes));
}

bool GetLE(Reader& r, int bytes, uint64_t* out) {
  uint8_t b[8];
  if (!r.Bytes(b, static_cast<uint64_t>(bytes))) return false;
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(b[i]) << (8 * i);
  *out = v;
  return true;
}

// cls must come from KvL3_UnsignedWidthClass for this same v, since the casts drop whatever the
// class cannot hold.
void PutUnsigned(Writer& w, int cls, int64_t v) {
  switch (cls) {
    case 0: break;
    case 1:
    case 2: w.U8(static_cast<uint8_t>(v)); break;
    case 3: w.U16(static_cast<uint16_t>(v)); break;
    case 4: PutLE(w, static_cast<uint64_t>(v), 3); break;
    case 5: w.U32(static_cast<uint32_t>(v)); break;
    case 6: PutLE(w, static_cast<uint64_t>(v), 6); break;
    default: w.U64(static_cast<uint64_t>(v)); break;
  }
}

// Values wider than 32 bits keep their low 32 bits.
bool GetUnsigned(Reader& r, int cls, uint32_t* out) {
  switch (cls) {
    case 0: *out = 0; return true;
    case 1:
    case 2: {
      uint8_t b;
      if (!r.U8(&b)) return false;
      *out = b;
      return true;
    }
    case 3: {
      uint16_t v;
      if (!r.U16(&v)) return false;
      *out = v;
      return true;
    }
    case 4:
    case 6: {
      uint64_t v;
      if (!GetLE(r, cls == 4 ? 3 : 6, &v)) return false;
      *out = static_cast<uint32_t>(v);
      return true;
    }
    case 5: return r.U32(out);
    default: {
      uint64_t v;
      if (!r.U64(&v)) return false;
      *out = static_cast<uint32_t>(v);
      return true;
    }
  }
}

// Classes 0 and 1 never get here because PutPair deals with them for both values at once.
void PutSigned(Writer& w, int cls, int32_t v) {
  switch (cls) {
    case 2: w.U8(static_cast<uint8_t>(v)); break;
    case 3: w.I16(static_cast<int16_t>(v)); break;
    case 4: PutLE(w, static_cast<uint32_t>(v), 3); break;
    case 5: w.I32(v); break;
    // Widening with sign first fills the upper bytes, so -1 becomes six bytes of ff.
    case 6: PutLE(w, static_cast<uint64_t>(static_cast<int64_t>(v)), 6); break;
    case 7: w.U64(static_cast<uint64_t>(static_cast<int64_t>(v))); break;
    default: break;
  }
}

void PutPair(Writer& w, int cls, int32_t a, int32_t b) {
  if (cls == 0) return;
  if (cls == 1) {
    // The first value takes the low nibble, the second the high one: (-3, 5) gives d and 5, stored
    // as 0x5d.
    w.U8(static_cast<uint8_t>((a & 0xf) | ((b & 0xf) << 4)));
    return;
  }
  PutSigned(w, cls, a);
  PutSigned(w, cls, b);
}

bool GetSigned(Reader& r, int cls, int32_t* out) {
  switch (cls) {
    case 2: {
      uint8_t b;
      if (!r.U8(&b)) return false;
      *out = static_cast<int8_t>(b);
      return true;
    }
    case 3: {
      int16_t v;
      if (!r.I16(&v)) return false;
      *out = v;
      return true;
    }
    case 4: {
      uint64_t v;
      if (!GetLE(r, 3, &v)) return false;
      // Sign-extend from bit 23.
      *out = static_cast<int32_t>(static_cast<uint32_t>(v << 8)) >> 8;
      return true;
    }
    case 5: return r.I32(out);
    // The low 32 bits are enough: a value widened from int32_t has only copies of its sign above
    // them.
    case 6: {
      uint64_t v;
      if (!GetLE(r, 6, &v)) return false;
      *out = static_cast<int32_t>(static_cast<uint32_t>(v));
      return true;
    }
    default: {
      uint64_t v;
      if (!r.U64(&v)) return false;
      *out = static_cast<int32_t>(static_cast<uint32_t>(v));
      return true;
    }
  }
}

bool GetPair(Reader& r, int cls, int32_t* a, int32_t* b) {
  if (cls == 0) {
    *a = 0;
    *b = 0;
    return true;
  }
  // Each nibble is moved to the top of 32 bits and shifted back down to spread its sign: 0x5d
  // gives d, which is -3, and 5.
  if (cls == 1) {
    uint8_t v;
    if (!r.U8(&v)) return false;
    *a = static_cast<int32_t>(static_cast<uint32_t>(v) << 28) >> 28;
    *b = static_cast<int32_t>(static_cast<uint32_t>(v >> 4) << 28) >> 28;
    return true;
  }
  return GetSigned(r, cls, a) && GetSigned(r, cls, b);
}

// Both values of a pair share one class, so the wider one decides: (3, 200) has classes 1 and 3
// and is stored as two 16-bit values.
int PairClass(int32_t a, int32_t b) {
  int ca = KvL3_SignedWidthClass(a), cb = KvL3_SignedWidthClass(b);
  return ca > cb ? ca : cb;
}

}  // namespace

extern "C" {

// Gives the smallest class whose two's complement range holds v. The ranges are lopsided: -128
// still fits class 2, while 128 needs class 3.
int KvL3_SignedWidthClass(int64_t v) {
  if (v == 0) return 0;
  if (v >= -8 && v <= 7) return 1;
  if (v >= -128 && v <= 127) return 2;
  if (v >= -32768 && v <= 32767) return 3;
  if (v >= -8388608 && v <= 8388607) return 4;
  if (v >= INT32_MIN && v <= INT32_MAX) return 5;
  if (v >= -(int64_t{1} << 47) && v < (int64_t{1} << 47)) return 6;
  return 7;
}

int KvL3_UnsignedWidthClass(int64_t n) {
  if (n == 0) return 0;
  // A negative count keeps all 64 bits, so the low 32 bits that GetUnsigned returns turn back into
  // the same negative int32_t.
  if (n < 0) return 7;
  if (n <= 255) return 2;
  if (n <= 65535) return 3;
  if (n <= 0xffffff) return 4;
  if (n <= 0xffffffffLL) return 5;
  if (n <= 0xffffffffffffLL) return 6;
  return 7;
}

// Segments (10,10)-(20,10) and (20,10)-(20,30) become start (10,10), delta (10,0), then gap (0,0),
// delta (0,20). Where segments join end to end the gaps are zero and take no bytes when packed.
void KvL3_DiffizeSegments(const XSegment* s, int32_t count, KvL3_DiffizedXSegment* out) {
  for (int32_t i = 0; i < count; ++i) {
    // Differences of 16-bit coordinates reach 65535 either way, so they need the wider type and
    // may need class 4.
    int32_t x1 = s[i].x1, y1 = s[i].y1, x2 = s[i].x2, y2 = s[i].y2;
    out[i].start_x = i == 0 ? x1 : x1 - s[i - 1].x2;
    out[i].start_y = i == 0 ? y1 : y1 - s[i - 1].y2;
    out[i].delta_x = x2 - x1;
    out[i].delta_y = y2 - y1;
  }
}

void KvL3_UndiffizeSegments(const KvL3_DiffizedXSegment* d, int32_t count, XSegment* out) {
  // Unsigned sums: values from a damaged file wrap instead of overflowing, and only
  // their low 16 bits land in the segment anyway.
  uint32_t px = 0, py = 0;
  for (int32_t i = 0; i < count; ++i) {
    uint32_t x1 = (i == 0 ? 0 : px) + static_cast<uint32_t>(d[i].start_x);
    uint32_t y1 = (i == 0 ? 0 : py) + static_cast<uint32_t>(d[i].start_y);
    uint32_t x2 = x1 + static_cast<uint32_t>(d[i].delta_x), y2 = y1 + static_cast<uint32_t>(d[i].delta_y);
    out[i].x1 = static_cast<short>(static_cast<uint16_t>(x1));
    out[i].y1 = static_cast<short>(static_cast<uint16_t>(y1));
    out[i].x2 = static_cast<short>(static_cast<uint16_t>(x2));
    out[i].y2 = static_cast<short>(static_cast<uint16_t>(y2));
    // The end point is carried on uncut; the next gap counts from it, so a segment cannot be
    // decoded without those before it.
    px = x2;
    py = y2;
  }
}

void KvL3WriteCreateSegmentsList_Absolute(KvL3OutFile_struct* file, uint32_t list_id, const XSegment* segments,
                                          int32_t count, KvError* err) {
  Writer w(file, KvL3FrameType_CreateSegmentsList_Absolute, err);
  w.U32(list_id);
  w.I32(count);
  for (int32_t i = 0; i < count; ++i) {
    w.I16(segments[i].x1);
    w.I16(segments[i].y1);
    w.I16(segments[i].x2);
    w.I16(segments[i].y2);
  }
}

// Goes over the list twice: first to find the widest class of each group, then to write. The first
// start has its own class p, so a position far from the origin does not widen the gaps, which use
// g; all deltas share d.
void KvL3WriteCreateSegmentsList_Diffized(KvL3OutFile_struct* file, uint32_t list_id,
                                          const KvL3_DiffizedXSegment* s, int32_t count, KvError* err) {
  int p = 0, g = 0, d = 0;
  if (count >= 1) {
    p = PairClass(s[0].start_x, s[0].start_y);
    for (int32_t i = 0; i < count; ++i) {
      int dc = PairClass(s[i].delta_x, s[i].delta_y);
      if (dc > d) d = dc;
      if (i > 0) {
        int gc = PairClass(s[i].start_x, s[i].start_y);
        if (gc > g) g = gc;
      }
    }
  }
  int n = KvL3_UnsignedWidthClass(count);
  int id = KvL3_UnsignedWidthClass(list_id);
  Writer w(file, KvL3FrameType_CreateSegmentsList_Diffized, err);
  // Bits 0-2 hold p, 3-5 g, 6-8 d, 9-11 n and 12-14 id. List 1 with the two segments
  // (10,10)-(20,10) and (20,10)-(20,30) has classes 2, 0, 2, 2, 2, so the header is 0x2482 and the
  // whole body takes 10 bytes.
  w.U16(static_cast<uint16_t>(p | g << 3 | d << 6 | n << 9 | id << 12));
  // The ID goes before the count, and the reader relies on that order.
  PutUnsigned(w, id, list_id);
  PutUnsigned(w, n, count);
  for (int32_t i = 0; i < count; ++i) {
    PutPair(w, i == 0 ? p : g, s[i].start_x, s[i].start_y);
    PutPair(w, d, s[i].delta_x, s[i].delta_y);
  }
}

void KvL3WriteFreeAllSegmentsLists(KvL3OutFile_struct* file, KvError* err) {
  Writer w(file, KvL3FrameType_FreeAllSegmentsLists, err);
}

void KvL3WriteFreeSegmentsList(KvL3OutFile_struct* file, uint32_t list_id, KvError* err) {
  Writer w(file, KvL3FrameType_FreeSegmentsList, err);
  w.U32(list_id);
}

void KvL3WriteDrawSegmentsFromList(KvL3OutFile_struct* file, uint32_t drawable, uint32_t gc, uint32_t list_id,
                                   KvError* err) {
  int cd = KvL3_UnsignedWidthClass(drawable), cg = KvL3_UnsignedWidthClass(gc),
      cl = KvL3_UnsignedWidthClass(list_id);
  Writer w(file, KvL3FrameType_DrawSegmentsFromList, err);
  // Drawable 0x1200001, GC 0x1200002 and list 1 have classes 5, 5 and 2: the header is 0xad and
  // nine bytes follow.
  w.U16(static_cast<uint16_t>(cd | cg << 3 | cl << 6));
  PutUnsigned(w, cd, drawable);
  PutUnsigned(w, cg, gc);
  PutUnsigned(w, cl, list_id);
}

int KvL3ReadCreateSegmentsList_Absolute(KvL3InFile_struct* file, uint32_t* list_id, XSegment** segments,
                                        int32_t* count, KvError* err) {
  // The array pointer is cleared before anything is read, so a frame cut short in its ID or count
  // leaves null for the caller.
  Reader r(file, err);
  *segments = nullptr;
  if (!r.U32(list_id) || !r.I32(count)) return 0;
  return r.Elements<XSegment>(count, segments, [&](XSegment* s) {
    return r.I16(&s->x1) && r.I16(&s->y1) && r.I16(&s->x2) && r.I16(&s->y2);
  }) ? 1 : 0;
}

int KvL3ReadCreateSegmentsList_Diffized(KvL3InFile_struct* file, uint32_t* list_id,
                                        KvL3_DiffizedXSegment** segments, int32_t* count, KvError* err) {
  Reader r(file, err);
  *segments = nullptr;
  uint16_t header;
  if (!r.U16(&header)) return 0;
  int p = header & 7, g = (header >> 3) & 7, d = (header >> 6) & 7, n = (header >> 9) & 7, id = (header >> 12) & 7;
  uint32_t c;
  if (!GetUnsigned(r, id, list_id) || !GetUnsigned(r, n, &c)) return 0;
  *count = static_cast<int32_t>(c);
  // A negative count is read as an empty list; the elements come one by one, so a
  // damaged count costs no more than the segments really stored.
  int32_t want = *count < 0 ? 0 : *count;
  // When gaps and deltas are all zero, later segments take no bytes at all, so the
  // frame's size does not bound the count: refuse counts no X request can carry.
  if (g == 0 && d == 0 && static_cast<uint64_t>(want) > kvl3frames::kMaxPaddedArrayBytes / sizeof(XSegment))
    return 0;
  // Counts the decoded elements, because the first start is packed with class p and later gaps
  // with class g.
  int32_t index = 0;
  // The array is collected here and handed over only on success, so each failed return leaves
  // *segments null.
  KvL3_DiffizedXSegment* out = nullptr;
  if (!r.Elements<KvL3_DiffizedXSegment>(&want, &out, [&](KvL3_DiffizedXSegment* s) {
        int cls = index++ == 0 ? p : g;
        return GetPair(r, cls, &s->start_x, &s->start_y) && GetPair(r, d, &s->delta_x, &s->delta_y);
      }))
    return 0;
  // A positive count becomes the number of elements Elements reports; a negative one is handed
  // back as it was stored.
  if (*count > 0) *count = want;
  *segments = out;
  return 1;
}

int KvL3ReadFreeAllSegmentsLists(KvL3InFile_struct*, KvError*) { return 1; }

int KvL3ReadFreeSegmentsList(KvL3InFile_struct* file, uint32_t* list_id, KvError* err) {
  Reader r(file, err);
  return r.U32(list_id) ? 1 : 0;
}

int KvL3ReadDrawSegmentsFromList(KvL3InFile_struct* file, uint32_t* drawable, uint32_t* gc, uint32_t* list_id,
                                 KvError* err) {
  Reader r(file, err);
  uint16_t header;
  if (!r.U16(&header)) return 0;
  // Reading stops at the first value cut short, so on 0 the earlier outputs may already be set.
  return GetUnsigned(r, header & 7, drawable) && GetUnsigned(r, (header >> 3) & 7, gc) &&
                 GetUnsigned(r, (header >> 6) & 7, list_id)
             ? 1
             : 0;
}

// The map, the pool and the registered 0 are needed together; if one cannot be had, the rest is
// released and null returned. KSRecPCDrawSegments accepts that null and then records plain draws.
KSRecPCDrawSegmentsState* KSRecPCDrawSegments_Init(KvError* err) {
  KSRecPCDrawSegmentsState* s =
      static_cast<KSRecPCDrawSegmentsState*>(Kvmem_alloc(sizeof(KSRecPCDrawSegmentsState), err));
  if (!s) return nullptr;
  s->map = KSBigKeyMapL3ID_Create(err);
  s->ids = s->map ? KvIDNewPool(err) : nullptr;
  // List 0 is never handed out, so a stored 0 can never be mistaken for a list.
  if (!s->ids || !KvIDRegisterID(s->ids, 0, err)) {
    KvIDDeletePool(s->ids, nullptr);
    KSBigKeyMapL3ID_Delete(s->map, nullptr);
    std::free(s);
    return nullptr;
  }
  return s;
}

void KSRecPCDrawSegments(KSRecPCDrawSegmentsState* state, KvL3OutFile_struct* file, uint32_t drawable,
                         uint32_t gc, const XSegment* segments, int32_t count, KvError* err) {
  // Past this test count is at least 2, so the sizes computed from it below are never negative.
  if (!state || count <= 1) {
    KvL3WriteDrawSegments(file, drawable, gc, segments, count, err);
    return;
  }
  // The key is the raw array, so only the same segments in the same order and direction match.
  // Three segments make a key of 24 bytes.
  const uint64_t key_bytes = static_cast<uint64_t>(count) * sizeof(XSegment);
  // Cache errors are collected apart from err, which is left to the frame writers.
  KvError local = nullptr;
  uint32_t id = 0;
  int found = KSBigKeyMapL3ID_Find(state->map, segments, key_bytes, &id, &local);
  if (found == KSBigKeyMap_Found && id != 0) {
    KvL3WriteDrawSegmentsFromList(file, drawable, gc, id, err);
    return;
  }
  // Stays null unless the lookup plainly found nothing, so a failed lookup or a stored ID of 0
  // also ends in the plain draw.
  KvL3_DiffizedXSegment* diff = nullptr;
  if (found == KSBigKeyMap_NotFound)
    diff = static_cast<KvL3_DiffizedXSegment*>(Kvmem_alloc(sizeof(KvL3_DiffizedXSegment) * count, &local));
  if (!diff) {
    // Whatever went wrong with the cache, the drawing itself is recorded.
    KvError_Release(&local);
    KvL3WriteDrawSegments(file, drawable, gc, segments, count, err);
    return;
  }
  KvL3_DiffizeSegments(segments, count, diff);
  // An ID is taken only once the differences have their memory, so the plain-draw path uses up no
  // number.
  id = KvIDRequestID(state->ids);
  // The list must precede the draw that names it, since a player meets the frames in file order.
  KvL3WriteCreateSegmentsList_Diffized(file, id, diff, count, err);
  std::free(diff);
  KvL3WriteDrawSegmentsFromList(file, drawable, gc, id, err);
  // Only a list that is in the file gets an entry; when the entry cannot be made, the
  // next draw of these segments simply writes another list.
  if (KSBigKeyMapL3ID_Insert(state->map, segments, key_bytes, id, &local) != KSBigKeyMap_Created)
    KvError_Release(&local);
}

// Frees the state itself, so it must not be used afterwards, and file must still accept a frame.
// Without a state no list was written, hence no closing frame.
void KSRecPCDrawSegments_Finish(KSRecPCDrawSegmentsState* state, KvL3OutFile_struct* file, KvError* err) {
  if (!state) return;
  KvL3WriteFreeAllSegmentsLists(file, err);
  KSBigKeyMapL3ID_Delete(state->map, nullptr);
  KvIDDeletePool(state->ids, nullptr);
  std::free(state);
}

}  // extern "C"
