/*
 * Writes and reads the graphics context frames of a recording. Each writer opens a Writer, whose
 * constructor starts the frame and whose destructor ends it, and the matching reader takes the
 * same fields in the same order through a Reader. CreateGC and ChangeGC end in a masked value
 * block, and one member table drives both its packing and its reading. A Reader keeps no position
 * of its own, so a nested call on the same file carries on at the next field.
 */
#include "recfile/KvL3FramesGC.h"

#include "recfile/KvL3FramesIO.h"

using kvl3frames::Reader;
using kvl3frames::Writer;

namespace {

using kvl3frames::kId;
using kvl3frames::kInt;
using kvl3frames::kULong;

// The stored order of the GC members, which is not their bit order: arc_mode follows
// fill_rule.
#define KV_GC_MEMBER(bit, kind, name) {bit, kind, offsetof(KvL3_XGCValues, name)}
// PackMasked and ReadMasked both walk this table, so moving an entry changes the stored layout and
// recordings already made would be misread. dashes has no entry because it is a single char: every
// member kind here loads four or more bytes, so it is handled apart, after the table.
const kvl3frames::MaskedMember kMembers[] = {
    KV_GC_MEMBER(GCFunction, kInt, function),
    KV_GC_MEMBER(GCPlaneMask, kULong, plane_mask),
    KV_GC_MEMBER(GCForeground, kULong, foreground),
    KV_GC_MEMBER(GCBackground, kULong, background),
    KV_GC_MEMBER(GCLineWidth, kInt, line_width),
    KV_GC_MEMBER(GCLineStyle, kInt, line_style),
    KV_GC_MEMBER(GCCapStyle, kInt, cap_style),
    KV_GC_MEMBER(GCJoinStyle, kInt, join_style),
    KV_GC_MEMBER(GCFillStyle, kInt, fill_style),
    KV_GC_MEMBER(GCFillRule, kInt, fill_rule),
    KV_GC_MEMBER(GCArcMode, kInt, arc_mode),
    KV_GC_MEMBER(GCTile, kId, tile),
    KV_GC_MEMBER(GCStipple, kId, stipple),
    KV_GC_MEMBER(GCTileStipXOrigin, kInt, ts_x_origin),
    KV_GC_MEMBER(GCTileStipYOrigin, kInt, ts_y_origin),
    KV_GC_MEMBER(GCFont, kId, font),
    KV_GC_MEMBER(GCSubwindowMode, kInt, subwindow_mode),
    KV_GC_MEMBER(GCGraphicsExposures, kInt, graphics_exposures),
    KV_GC_MEMBER(GCClipXOrigin, kInt, clip_x_origin),
    KV_GC_MEMBER(GCClipYOrigin, kInt, clip_y_origin),
    KV_GC_MEMBER(GCClipMask, kId, clip_mask),
    KV_GC_MEMBER(GCDashOffset, kInt, dash_offset),
};
#undef KV_GC_MEMBER

// Passes on the L2 file of the frame that w holds open, so the block becomes the tail of that
// frame.
void WriteValues(Writer& w, unsigned long valuemask, const KvL3_XGCValues* values) {
  KvL3_WriteXGCValues(w.l2(), valuemask, values, w.err());
}

}  // namespace

extern "C" {

// Must run while a frame is open on file, since it starts none itself. Only the members named in
// valuemask are taken from values.
void KvL3_WriteXGCValues(KvL2OutFile_struct* file, unsigned long valuemask, const KvL3_XGCValues* values,
                         KvError* err) {
  uint32_t mask = static_cast<uint32_t>(valuemask);
  // One piece for the whole block: at most the mask, 22 values and the dash bytes.
  uint32_t block[24];
  // n counts words, mask included. GCForeground | GCLineWidth is 0x14, which gives three words
  // (mask, foreground, line_width) and 12 bytes; adding GCDashList makes it 16.
  int n = kvl3frames::PackMasked(block, mask, values, kMembers);
  uint64_t bytes = static_cast<uint64_t>(n) * 4;
  if (mask & GCDashList) {
    // The dash value goes in as a byte followed by three zeros, not as a 32-bit number, so its
    // place does not depend on byte order and the block stays a multiple of four bytes.
    uint8_t dash[4] = {static_cast<uint8_t>(values->dashes), 0, 0, 0};
    std::memcpy(&block[n], dash, 4);
    bytes += 4;
  }
  KvL2WriteByteData(file, block, static_cast<int>(bytes), err);
}

// The file must stand at the mask. *valuemask is set before the members are read, so after a 0
// return it can name members that never arrived and still hold what the caller put there.
int KvL3_ReadXGCValues(KvL3InFile_struct* file, unsigned long* valuemask, KvL3_XGCValues* values,
                       KvError* err) {
  Reader r(file, err);
  uint32_t mask;
  if (!r.U32(&mask)) return 0;
  *valuemask = mask;
  if (!kvl3frames::ReadMasked(r, mask, values, kMembers)) return 0;
  if (mask & GCDashList) {
    // Mirrors the byte and three zeros of the writer. dashes is stored before the filler is read,
    // so a frame that ends inside the filler returns 0 with dashes already set.
    uint8_t d, filler[3];
    if (!r.U8(&d)) return 0;
    values->dashes = static_cast<char>(d);
    if (!r.Bytes(filler, 3)) return 0;
  }
  return 1;
}

void KvL3WriteCreateGC(KvL3OutFile_struct* file, uint32_t gc, uint32_t drawable, unsigned long valuemask,
                       const KvL3_XGCValues* values, KvError* err) {
  Writer w(file, KvL3FrameType_CreateGC, err);
  w.U32(gc);
  w.U32(drawable);
  WriteValues(w, valuemask, values);
}
void KvL3WriteFreeGC(KvL3OutFile_struct* file, uint32_t gc, KvError* err) {
  Writer w(file, KvL3FrameType_FreeGC, err);
  w.U32(gc);
}
void KvL3WriteChangeGC(KvL3OutFile_struct* file, uint32_t gc, unsigned long valuemask,
                       const KvL3_XGCValues* values, KvError* err) {
  Writer w(file, KvL3FrameType_ChangeGC, err);
  w.U32(gc);
  WriteValues(w, valuemask, values);
}
// The mask sits between the two IDs in the frame, and the reader relies on that order.
void KvL3WriteCopyGC(KvL3OutFile_struct* file, uint32_t src, unsigned long valuemask, uint32_t dest,
                     KvError* err) {
  Writer w(file, KvL3FrameType_CopyGC, err);
  w.U32(src);
  w.U32(static_cast<uint32_t>(valuemask));
  w.U32(dest);
}
void KvL3WriteSetDashes(KvL3OutFile_struct* file, uint32_t gc, int32_t dash_offset, const char* dash_list,
                        int32_t n, KvError* err) {
  Writer w(file, KvL3FrameType_SetDashes, err);
  w.U32(gc);
  w.I32(dash_offset);
  w.I32(n);
  // The count is stored as given, but bytes follow only for a positive n: a negative one cast to
  // uint64_t would become an enormous length.
  if (n > 0) w.Bytes(dash_list, static_cast<uint64_t>(n));
}
void KvL3WriteSetClipMask(KvL3OutFile_struct* file, uint32_t gc, uint32_t pixmap, KvError* err) {
  Writer w(file, KvL3FrameType_SetClipMask, err);
  w.U32(gc);
  w.U32(pixmap);
}
void KvL3WriteSetClipRectangles(KvL3OutFile_struct* file, uint32_t gc, int32_t clip_x_origin,
                                int32_t clip_y_origin, const XRectangle* rectangles, int32_t nrectangles,
                                int32_t ordering, KvError* err) {
  Writer w(file, KvL3FrameType_SetClipRectangles, err);
  w.U32(gc);
  w.I32(clip_x_origin);
  w.I32(clip_y_origin);
  w.I32(nrectangles);
  w.I32(ordering);
  // Each rectangle is written field by field as 8 bytes, after 20 bytes of fixed fields, so two
  // rectangles make 36 bytes. A zero or negative count adds none.
  for (int32_t i = 0; i < nrectangles; ++i) {
    w.I16(rectangles[i].x);
    w.I16(rectangles[i].y);
    w.U16(rectangles[i].width);
    w.U16(rectangles[i].height);
  }
}

int KvL3ReadCreateGC(KvL3InFile_struct* file, uint32_t* gc, uint32_t* drawable, unsigned long* valuemask,
                     KvL3_XGCValues* values, KvError* err) {
  Reader r(file, err);
  if (!r.U32(gc) || !r.U32(drawable)) return 0;
  // The result is dropped on purpose: once the IDs are in, a short value block still counts as a
  // read frame. Callers should fill values beforehand, because members that did not come keep
  // their old contents.
  KvL3_ReadXGCValues(file, valuemask, values, err);
  return 1;
}
int KvL3ReadFreeGC(KvL3InFile_struct* file, uint32_t* gc, KvError* err) {
  Reader r(file, err);
  return r.U32(gc) ? 1 : 0;
}
int KvL3ReadChangeGC(KvL3InFile_struct* file, uint32_t* gc, unsigned long* valuemask, KvL3_XGCValues* values,
                     KvError* err) {
  Reader r(file, err);
  if (!r.U32(gc)) return 0;
  KvL3_ReadXGCValues(file, valuemask, values, err);
  return 1;
}
int KvL3ReadCopyGC(KvL3InFile_struct* file, uint32_t* src, unsigned long* valuemask, uint32_t* dest,
                   KvError* err) {
  Reader r(file, err);
  return r.U32(src) && r.ULong(valuemask) && r.U32(dest) ? 1 : 0;
}
// *dash_list is null on every failure, though *n may already hold the stored count. A count of 0
// succeeds with a one-byte buffer, which the caller still has to free.
int KvL3ReadSetDashes(KvL3InFile_struct* file, uint32_t* gc, int32_t* dash_offset, char** dash_list,
                      int32_t* n, KvError* err) {
  Reader r(file, err);
  *dash_list = nullptr;
  if (!r.U32(gc) || !r.I32(dash_offset) || !r.I32(n)) return 0;
  if (*n < 0) return 0;
  char* buf = r.Block(static_cast<uint64_t>(*n));
  if (!buf) return 0;
  *dash_list = buf;
  return 1;
}
int KvL3ReadSetClipMask(KvL3InFile_struct* file, uint32_t* gc, uint32_t* pixmap, KvError* err) {
  Reader r(file, err);
  return r.U32(gc) && r.U32(pixmap) ? 1 : 0;
}
int KvL3ReadSetClipRectangles(KvL3InFile_struct* file, uint32_t* gc, int32_t* clip_x_origin,
                              int32_t* clip_y_origin, XRectangle** rectangles, int32_t* nrectangles,
                              int32_t* ordering, KvError* err) {
  Reader r(file, err);
  if (!r.U32(gc) || !r.I32(clip_x_origin) || !r.I32(clip_y_origin) || !r.I32(nrectangles) ||
      !r.I32(ordering))
    return 0;
  // With a stored count of 3 and a frame that ends inside the second rectangle, the result is
  // still 1, the count stays 3 and the last two rectangles are zero. *rectangles is not touched
  // when the function returns 0.
  return r.Elements<XRectangle>(nrectangles, rectangles, [&](XRectangle* e) {
    int16_t x, y;
    uint16_t wd, ht;
    if (!r.I16(&x) || !r.I16(&y) || !r.U16(&wd) || !r.U16(&ht)) return false;
    *e = XRectangle{x, y, wd, ht};
    return true;
  }) ? 1 : 0;
}

}  // extern "C"
