/*
 * Stores X11 window operations as frames of a recording and reads them back, with one write and
 * one read function per frame type. A writer opens a frame with its type and appends the body; a
 * reader takes only the body, so its caller must have read the frame type already and picked the
 * function by it. Bodies made of a fixed run of 32-bit words go through WriteIds and ReadIds, the
 * others through a Writer or Reader field by field. Nothing in a body names its fields, so both
 * sides must keep the same order and widths. Create and change frames share one attribute block,
 * driven by kMembers.
 */
#include "recfile/KvL3FramesWindow.h"

#include "recfile/KvL3FramesIO.h"

using kvl3frames::ReadIds;
using kvl3frames::Reader;
using kvl3frames::WriteIds;
using kvl3frames::Writer;

namespace {

using kvl3frames::kId;
using kvl3frames::kInt;
using kvl3frames::kSLong;
using kvl3frames::kULong;

// The stored order of the attribute members: save_under, event_mask and
// do_not_propagate_mask come before override_redirect.
#define KV_WA_MEMBER(bit, kind, name) {bit, kind, offsetof(KvL3_XSetWindowAttributes, name)}
// One table serves both packing and unpacking, so the two directions agree on order and member
// kind. Row order is file order, not bit order: with mask 0x600, which is CWOverrideRedirect
// (0x200) plus CWSaveUnder (0x400), save_under is stored first and override_redirect second.
// Moving a row would make existing recordings decode into the wrong members.
const kvl3frames::MaskedMember kMembers[] = {
    KV_WA_MEMBER(CWBackPixmap, kId, background_pixmap),
    KV_WA_MEMBER(CWBackPixel, kULong, background_pixel),
    KV_WA_MEMBER(CWBorderPixmap, kId, border_pixmap),
    KV_WA_MEMBER(CWBorderPixel, kULong, border_pixel),
    KV_WA_MEMBER(CWBitGravity, kInt, bit_gravity),
    KV_WA_MEMBER(CWWinGravity, kInt, win_gravity),
    KV_WA_MEMBER(CWBackingStore, kInt, backing_store),
    KV_WA_MEMBER(CWBackingPlanes, kULong, backing_planes),
    KV_WA_MEMBER(CWBackingPixel, kULong, backing_pixel),
    KV_WA_MEMBER(CWSaveUnder, kInt, save_under),
    KV_WA_MEMBER(CWEventMask, kSLong, event_mask),
    KV_WA_MEMBER(CWDontPropagate, kSLong, do_not_propagate_mask),
    KV_WA_MEMBER(CWOverrideRedirect, kInt, override_redirect),
    KV_WA_MEMBER(CWColormap, kId, colormap),
    KV_WA_MEMBER(CWCursor, kId, cursor),
};
#undef KV_WA_MEMBER

// Stores the count ahead of the IDs so that the reader knows how much to take: three IDs make 4 +
// 12 = 16 bytes. With a count of zero only the count is written and ids is not touched, so it may
// then be null.
void WriteIdList(Writer& w, const uint32_t* ids, int32_t n) {
  w.I32(n);
  // The count is widened before the multiplication; 600,000,000 IDs are 2,400,000,000 bytes, which
  // a signed 32-bit product could not hold.
  if (n > 0) w.Bytes(ids, static_cast<uint64_t>(n) * 4);
}

// Fails a negative count without allocating or reading: it has no meaning here.
int ReadIdList(Reader& r, uint32_t** ids, int32_t* n) {
  *ids = r.WordList(n);
  // Success is judged by the pointer alone: a null array means failure, whatever was stored in n.
  return *ids ? 1 : 0;
}

}  // namespace

extern "C" {

// Appends the attribute block to a frame the caller has already begun; it starts no frame of its
// own, which is why it takes the inner layer-2 file.
void KvL3_WriteXSetWindowAttributes(KvL2OutFile_struct* file, unsigned long valuemask,
                                    const KvL3_XSetWindowAttributes* attributes, KvError* err) {
  // The mask takes 4 bytes in the file, so higher bits of a 64-bit unsigned long are dropped. The
  // X11 attribute bits end at CWCursor (1 << 14), well inside that range.
  uint32_t mask = static_cast<uint32_t>(valuemask);
  // One mask word plus at most 15 values, one for each row of kMembers, fills these 16 words
  // exactly. A new row in the table needs a larger block.
  uint32_t block[16];
  int n = kvl3frames::PackMasked(block, mask, attributes, kMembers);
  // n counts words, the mask included: mask 0x802 (CWBackPixel and CWEventMask) gives 3 words,
  // hence 12 bytes in a single write.
  KvL2WriteByteData(file, block, n * 4, err);
}

// Reads the mask first, because it alone tells which values follow. If the mask is short,
// *valuemask keeps its old value; if a later value is short, *valuemask is already set and names
// members that may not have been read.
int KvL3_ReadXSetWindowAttributes(KvL3InFile_struct* file, unsigned long* valuemask,
                                  KvL3_XSetWindowAttributes* attributes, KvError* err) {
  Reader r(file, err);
  uint32_t mask;
  if (!r.U32(&mask)) return 0;
  *valuemask = mask;
  if (!kvl3frames::ReadMasked(r, mask, attributes, kMembers)) return 0;
  return 1;
}

void KvL3WriteCreateWindow(KvL3OutFile_struct* file, uint32_t window, uint32_t type, int32_t screen,
                           uint32_t parent, int32_t x, int32_t y, uint32_t width, uint32_t height,
                           uint32_t border_width, int32_t depth, uint32_t window_class, uint32_t visual,
                           unsigned long valuemask, const KvL3_XSetWindowAttributes* attributes,
                           KvError* err) {
  Writer w(file, KvL3FrameType_CreateWindow, err);
  // Thirteen words, 52 bytes, gathered so that they go out in one call. Signed values are cast to
  // keep their bit pattern: x = -1 is stored as 0xffffffff and comes back as -1 through I32. The
  // depth takes two slots, and KvL3ReadCreateWindow expects both.
  uint32_t fixed[13] = {window,
                        type,
                        static_cast<uint32_t>(screen),
                        parent,
                        static_cast<uint32_t>(x),
                        static_cast<uint32_t>(y),
                        width,
                        height,
                        border_width,
                        static_cast<uint32_t>(depth),
                        static_cast<uint32_t>(depth),
                        window_class,
                        visual};
  w.Bytes(fixed, sizeof fixed);
  // Going through the layer-2 file of w puts the block into the same frame, directly behind the
  // fixed words, so this must come after them and while w is in scope.
  KvL3_WriteXSetWindowAttributes(w.l2(), valuemask, attributes, err);
}
void KvL3WriteDestroyWindow(KvL3OutFile_struct* file, uint32_t window, KvError* err) {
  WriteIds(file, KvL3FrameType_DestroyWindow, {window}, err);
}
void KvL3WriteDefaultRootWindow(KvL3OutFile_struct* file, uint32_t window, KvError* err) {
  WriteIds(file, KvL3FrameType_DefaultRootWindow, {window}, err);
}
void KvL3WriteMapWindow(KvL3OutFile_struct* file, uint32_t window, KvError* err) {
  WriteIds(file, KvL3FrameType_MapWindow, {window}, err);
}
void KvL3WriteUnmapWindow(KvL3OutFile_struct* file, uint32_t window, KvError* err) {
  WriteIds(file, KvL3FrameType_UnmapWindow, {window}, err);
}
void KvL3WriteMapRaised(KvL3OutFile_struct* file, uint32_t window, KvError* err) {
  WriteIds(file, KvL3FrameType_MapRaised, {window}, err);
}
void KvL3WriteChangeWindowAttributes(KvL3OutFile_struct* file, uint32_t window, unsigned long valuemask,
                                     const KvL3_XSetWindowAttributes* attributes, KvError* err) {
  Writer w(file, KvL3FrameType_ChangeWindowAttributes, err);
  w.U32(window);
  KvL3_WriteXSetWindowAttributes(w.l2(), valuemask, attributes, err);
}
// Unlike the attribute block, this mask and its values are written here directly, and values
// appear in bit order. Mask 0x44 (CWWidth and CWStackMode) gives window, mask, width and
// stack_mode, 16 bytes in all.
void KvL3WriteConfigureWindow(KvL3OutFile_struct* file, uint32_t window, unsigned long value_mask,
                              const KvL3_XWindowChanges* changes, KvError* err) {
  Writer w(file, KvL3FrameType_ConfigureWindow, err);
  uint32_t mask = static_cast<uint32_t>(value_mask);
  w.U32(window);
  w.U32(mask);
  // The index in this array is the bit number of the X11 mask, CWX being bit 0 and CWStackMode bit
  // 6, so the entries must stay in this order and match the slots of KvL3ReadConfigureWindow.
  const uint32_t values[7] = {static_cast<uint32_t>(changes->x), static_cast<uint32_t>(changes->y),
                              changes->width, changes->height, changes->border_width, changes->sibling,
                              static_cast<uint32_t>(changes->stack_mode)};
  for (int i = 0; i < 7; ++i)
    if (mask & (1u << i)) w.U32(values[i]);
}
void KvL3WriteReparentWindow(KvL3OutFile_struct* file, uint32_t window, uint32_t parent, int32_t x, int32_t y,
                             KvError* err) {
  WriteIds(file, KvL3FrameType_ReparentWindow, {window, parent, static_cast<uint32_t>(x), static_cast<uint32_t>(y)},
           err);
}
void KvL3WriteResizeWindow(KvL3OutFile_struct* file, uint32_t window, uint32_t width, uint32_t height,
                           KvError* err) {
  WriteIds(file, KvL3FrameType_ResizeWindow, {window, width, height}, err);
}
void KvL3WriteSetWindowColormap(KvL3OutFile_struct* file, uint32_t window, uint32_t colormap, KvError* err) {
  WriteIds(file, KvL3FrameType_SetWindowColormap, {window, colormap}, err);
}
void KvL3WriteSetWMColormapWindows(KvL3OutFile_struct* file, uint32_t window, const uint32_t* windows,
                                   int32_t count, KvError* err) {
  Writer w(file, KvL3FrameType_SetWMColormapWindows, err);
  w.U32(window);
  WriteIdList(w, windows, count);
}
void KvL3WriteRestackWindows(KvL3OutFile_struct* file, const uint32_t* windows, int32_t nwindows,
                             KvError* err) {
  Writer w(file, KvL3FrameType_RestackWindows, err);
  WriteIdList(w, windows, nwindows);
}
void KvL3WriteRootWindow(KvL3OutFile_struct* file, uint32_t window, int32_t screen_number, KvError* err) {
  WriteIds(file, KvL3FrameType_RootWindow, {window, static_cast<uint32_t>(screen_number)}, err);
}
// The body is five words, then 8 bytes for each rectangle, then op. With two rectangles that makes
// 20 + 16 + 4 = 40 bytes. As op follows a list of variable length, a reader reaches it only after
// taking all rectangles.
void KVL3WriteShapeCombineRegion(KvL3OutFile_struct* file, uint32_t window, int32_t dest_kind, int32_t x_off,
                                 int32_t y_off, const XRectangle* rectangles, int32_t nRects, int32_t op,
                                 KvError* err) {
  Writer w(file, KvL3FrameType_ShapeCombineRegion, err);
  w.U32(window);
  w.I32(dest_kind);
  w.I32(x_off);
  w.I32(y_off);
  w.I32(nRects);
  for (int32_t i = 0; i < nRects; ++i) {
    w.I16(rectangles[i].x);
    w.I16(rectangles[i].y);
    w.U16(rectangles[i].width);
    w.U16(rectangles[i].height);
  }
  w.I32(op);
}
void KVL3WriteShapeCombineMask(KvL3OutFile_struct* file, uint32_t window, int32_t dest_kind, int32_t x_off,
                               int32_t y_off, uint32_t srcPixmapID, int32_t op, KvError* err) {
  WriteIds(file, KvL3FrameType_ShapeCombineMask,
           {window, static_cast<uint32_t>(dest_kind), static_cast<uint32_t>(x_off), static_cast<uint32_t>(y_off),
            srcPixmapID, static_cast<uint32_t>(op)},
           err);
}

int KvL3ReadCreateWindow(KvL3InFile_struct* file, uint32_t* window, uint32_t* type, int32_t* screen,
                         uint32_t* parent, int32_t* x, int32_t* y, uint32_t* width, uint32_t* height,
                         uint32_t* border_width, int32_t* depth, uint32_t* window_class, uint32_t* visual,
                         unsigned long* valuemask, KvL3_XSetWindowAttributes* attributes, KvError* err) {
  Reader r(file, err);
  // The depth is read twice into the same place to step over both stored copies, the second one
  // winning. The chain stops at the first short field, leaving the later out-parameters unset.
  if (!r.U32(window) || !r.U32(type) || !r.I32(screen) || !r.U32(parent) || !r.I32(x) || !r.I32(y) ||
      !r.U32(width) || !r.U32(height) || !r.U32(border_width) || !r.I32(depth) || !r.I32(depth) ||
      !r.U32(window_class) || !r.U32(visual))
    return 0;
  // The result is dropped on purpose: a short attribute block still yields a window with its
  // geometry. The call builds its own Reader over the same file and carries on behind the visual.
  KvL3_ReadXSetWindowAttributes(file, valuemask, attributes, err);
  return 1;
}
int KvL3ReadDestroyWindow(KvL3InFile_struct* file, uint32_t* window, KvError* err) {
  return ReadIds(file, {window}, err);
}
int KvL3ReadDefaultRootWindow(KvL3InFile_struct* file, uint32_t* window, KvError* err) {
  return ReadIds(file, {window}, err);
}
int KvL3ReadMapWindow(KvL3InFile_struct* file, uint32_t* window, KvError* err) {
  return ReadIds(file, {window}, err);
}
int KvL3ReadUnmapWindow(KvL3InFile_struct* file, uint32_t* window, KvError* err) {
  return ReadIds(file, {window}, err);
}
int KvL3ReadMapRaised(KvL3InFile_struct* file, uint32_t* window, KvError* err) {
  return ReadIds(file, {window}, err);
}
int KvL3ReadChangeWindowAttributes(KvL3InFile_struct* file, uint32_t* window, unsigned long* valuemask,
                                   KvL3_XSetWindowAttributes* attributes, KvError* err) {
  Reader r(file, err);
  if (!r.U32(window)) return 0;
  KvL3_ReadXSetWindowAttributes(file, valuemask, attributes, err);
  return 1;
}
int KvL3ReadConfigureWindow(KvL3InFile_struct* file, uint32_t* window, unsigned long* value_mask,
                            KvL3_XWindowChanges* changes, KvError* err) {
  Reader r(file, err);
  if (!r.U32(window)) return 0;
  uint32_t mask;
  if (!r.U32(&mask)) return 1;
  *value_mask = mask;
  // Each changed member is read in place through a pointer of the same width; signed and unsigned
  // 32-bit types may alias each other. Members whose bit is clear are not written, so a caller
  // that wants defaults must set them beforehand.
  uint32_t* slots[7] = {reinterpret_cast<uint32_t*>(&changes->x), reinterpret_cast<uint32_t*>(&changes->y),
                        &changes->width, &changes->height, &changes->border_width, &changes->sibling,
                        reinterpret_cast<uint32_t*>(&changes->stack_mode)};
  for (int i = 0; i < 7; ++i)
    if ((mask & (1u << i)) && !r.U32(slots[i])) return 1;
  return 1;
}
int KvL3ReadReparentWindow(KvL3InFile_struct* file, uint32_t* window, uint32_t* parent, int32_t* x, int32_t* y,
                           KvError* err) {
  return ReadIds(file, {window, parent, reinterpret_cast<uint32_t*>(x), reinterpret_cast<uint32_t*>(y)}, err);
}
int KvL3ReadResizeWindow(KvL3InFile_struct* file, uint32_t* window, uint32_t* width, uint32_t* height,
                         KvError* err) {
  return ReadIds(file, {window, width, height}, err);
}
int KvL3ReadSetWindowColormap(KvL3InFile_struct* file, uint32_t* window, uint32_t* colormap, KvError* err) {
  return ReadIds(file, {window, colormap}, err);
}
int KvL3ReadSetWMColormapWindows(KvL3InFile_struct* file, uint32_t* window, uint32_t** windows,
                                 int32_t* count, KvError* err) {
  Reader r(file, err);
  *windows = nullptr;
  // The array pointer was cleared before this first read, so that a caller can free it after any
  // failure.
  if (!r.U32(window)) return 0;
  return ReadIdList(r, windows, count);
}
int KvL3ReadRestackWindows(KvL3InFile_struct* file, uint32_t** windows, int32_t* nwindows, KvError* err) {
  Reader r(file, err);
  return ReadIdList(r, windows, nwindows);
}
int KvL3ReadRootWindow(KvL3InFile_struct* file, uint32_t* window, int32_t* screen_number, KvError* err) {
  return ReadIds(file, {window, reinterpret_cast<uint32_t*>(screen_number)}, err);
}
int KvL3ReadShapeCombineRegion(KvL3InFile_struct* file, uint32_t* window, int32_t* dest_kind, int32_t* x_off,
                               int32_t* y_off, XRectangle** rectangles, int32_t* nRects, int32_t* op,
                               KvError* err) {
  Reader r(file, err);
  *rectangles = nullptr;
  if (!r.U32(window) || !r.I32(dest_kind) || !r.I32(x_off) || !r.I32(y_off) || !r.I32(nRects)) return 0;
  // Elements fills the array by calling this function for each rectangle; returning false reports
  // a short one. Each is read into locals first, so an entry is assigned only when all four of its
  // values came.
  bool ok = r.Elements<XRectangle>(nRects, rectangles, [&](XRectangle* e) {
    int16_t x, y;
    uint16_t wd, ht;
    if (!r.I16(&x) || !r.I16(&y) || !r.U16(&wd) || !r.U16(&ht)) return false;
    *e = XRectangle{x, y, wd, ht};
    return true;
  });
  if (!ok) return 0;
  // The array already belongs to this function when op turns out short, so it is freed and the
  // pointer cleared; otherwise the caller would see a failure and leak the memory.
  if (!r.I32(op)) {
    std::free(*rectangles);
    *rectangles = nullptr;
    return 0;
  }
  return 1;
}
int KvL3ReadShapeCombineMask(KvL3InFile_struct* file, uint32_t* window, int32_t* dest_kind, int32_t* x_off,
                             int32_t* y_off, uint32_t* srcPixmapID, int32_t* op, KvError* err) {
  return ReadIds(file,
                 {window, reinterpret_cast<uint32_t*>(dest_kind), reinterpret_cast<uint32_t*>(x_off),
                  reinterpret_cast<uint32_t*>(y_off), srcPixmapID, reinterpret_cast<uint32_t*>(op)},
                 err);
}

}  // extern "C"
