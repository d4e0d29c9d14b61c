/*
 * Writes and reads the frames for pixmaps, bitmaps, colormaps, fonts and visuals. Frames made only
 * of 32-bit fields go through WriteIds and ReadIds, while those with a variable tail (bitmap
 * bytes, colors, a font name or a masked visual block) use a Writer or Reader directly. Bitmap
 * data carries no stored length: both sides derive it from the width and height, which therefore
 * come first in the frame. Readers hold no position of their own, so one can take over on the same
 * file where another stopped.
 */
#include "recfile/KvL3FramesResources.h"

#include <X11/Xutil.h>

#include "recfile/KvL3FramesIO.h"

using kvl3frames::ReadIds;
using kvl3frames::Reader;
using kvl3frames::WriteIds;
using kvl3frames::Writer;

namespace {

// Adds no bytes when data is null or either dimension is zero. Width and height must already be in
// the frame, as the reader has nothing else to size the data by.
void WriteBitmap(Writer& w, const char* data, uint32_t width, uint32_t height) {
  uint64_t n = KvL3BitmapByteCount(width, height);
  if (n > 0 && data) w.Bytes(data, n);
}

// *data and *byte_count are set only on success, and byte_count may be null. An empty bitmap still
// yields a one-byte buffer for the caller to free, and a size above kMaxBufferBytes fails before
// any memory is taken.
int ReadBitmap(Reader& r, uint32_t width, uint32_t height, char** data, uint64_t* byte_count) {
  uint64_t n = KvL3BitmapByteCount(width, height);
  char* buf = r.Block(n);
  if (!buf) return 0;
  *data = buf;
  if (byte_count) *byte_count = n;
  return 1;
}

// The index ties this list to the values array in the writer and to the ints and masks arrays in
// the reader: slot i is the same member in all of them. The order is also the stored order, so a
// change here has to be made in all four places and alters the format.
const unsigned long kVisualMembers[] = {VisualScreenMask,   VisualDepthMask,       VisualClassMask,
                                        VisualRedMaskMask,  VisualGreenMaskMask,   VisualBlueMaskMask,
                                        VisualColormapSizeMask, VisualBitsPerRGBMask};

}  // namespace

extern "C" {

// Rows are padded to whole bytes: a 10 x 3 bitmap takes (10 + 7) / 8 = 2 bytes a row, 6 in total.
// Widening before the addition keeps a width near the 32-bit limit from wrapping to a tiny size.
uint64_t KvL3BitmapByteCount(uint32_t width, uint32_t height) {
  return static_cast<uint64_t>(height) * ((static_cast<uint64_t>(width) + 7) / 8);
}

// Expects an open frame on file, because it writes only the block: the mask, then one 32-bit word
// for each listed member whose bit is set.
void KvL3_WriteXVisualInfo(KvL2OutFile_struct* file, unsigned long valuemask, const KvL3_XVisualInfo* info,
                           KvError* err) {
  // The ID bit is cleared because the block has no word for it. Other bits without a member stay
  // in the stored mask and add no value.
  uint32_t mask = static_cast<uint32_t>(valuemask) & ~static_cast<uint32_t>(VisualIDMask);
  const uint32_t values[8] = {static_cast<uint32_t>(info->screen),        static_cast<uint32_t>(info->depth),
                              static_cast<uint32_t>(info->c_class),       static_cast<uint32_t>(info->red_mask),
                              static_cast<uint32_t>(info->green_mask),    static_cast<uint32_t>(info->blue_mask),
                              static_cast<uint32_t>(info->colormap_size), static_cast<uint32_t>(info->bits_per_rgb)};
  // Room for the mask and all eight members. VisualScreenMask | VisualDepthMask is 6, so the block
  // becomes 6, screen, depth: three words, 12 bytes.
  uint32_t block[9];
  int n = 0;
  block[n++] = mask;
  for (int i = 0; i < 8; ++i)
    if (mask & kVisualMembers[i]) block[n++] = values[i];
  KvL2WriteByteData(file, block, n * 4, err);
}

// Returns 0 at the first short field. The mask is stored first, so it can name members that were
// not reached, and those keep the caller's values.
int KvL3_ReadXVisualInfo(KvL3InFile_struct* file, unsigned long* valuemask, KvL3_XVisualInfo* info,
                         KvError* err) {
  Reader r(file, err);
  if (!r.ULong(valuemask)) return 0;
  // Two parallel tables, since the members differ in C type: for each index exactly one of the two
  // pointers is set.
  int* ints[8] = {&info->screen, &info->depth, &info->c_class, nullptr, nullptr, nullptr,
                  &info->colormap_size, &info->bits_per_rgb};
  unsigned long* masks[8] = {nullptr, nullptr, nullptr, &info->red_mask, &info->green_mask, &info->blue_mask,
                             nullptr, nullptr};
  for (int i = 0; i < 8; ++i) {
    if (!(*valuemask & kVisualMembers[i])) continue;
    // int members keep their sign, while color masks are widened without sign extension, so a
    // stored 0xFF000000 does not gain high bits in a 64-bit unsigned long.
    if (ints[i] ? !r.Int(ints[i]) : !r.ULong(masks[i])) return 0;
  }
  return 1;
}

void KvL3WriteCreatePixmap(KvL3OutFile_struct* file, uint32_t pixmap, uint32_t drawable, uint32_t width,
                           uint32_t height, uint32_t depth, KvError* err) {
  WriteIds(file, KvL3FrameType_CreatePixmap, {pixmap, drawable, width, height, depth}, err);
}
void KvL3WriteFreePixmap(KvL3OutFile_struct* file, uint32_t pixmap, KvError* err) {
  WriteIds(file, KvL3FrameType_FreePixmap, {pixmap}, err);
}
void KvL3WriteCreateBitmapFromData(KvL3OutFile_struct* file, uint32_t pixmap, uint32_t drawable,
                                   const char* data, uint32_t width, uint32_t height, KvError* err) {
  Writer w(file, KvL3FrameType_CreateBitmapFromData, err);
  for (uint32_t v : {pixmap, drawable, width, height}) w.U32(v);
  WriteBitmap(w, data, width, height);
}
// Pixels are cut to their low 32 bits. The three extra fields stand between the height and the
// bitmap bytes, and the reader depends on that.
void KvL3WriteCreatePixmapFromBitmapData(KvL3OutFile_struct* file, uint32_t pixmap, uint32_t drawable,
                                         const char* data, uint32_t width, uint32_t height, unsigned long fg,
                                         unsigned long bg, uint32_t depth, KvError* err) {
  Writer w(file, KvL3FrameType_CreatePixmapFromBitmapData, err);
  for (uint32_t v : {pixmap, drawable, width, height, static_cast<uint32_t>(fg), static_cast<uint32_t>(bg), depth})
    w.U32(v);
  WriteBitmap(w, data, width, height);
}
// Has the same three fields as the PixmapFileIds frame; only the frame type tells them apart.
void KvL3WriteIncludePixmapFile(KvL3OutFile_struct* file, uint32_t pixmap, uint32_t generation, uint32_t pid,
                                KvError* err) {
  WriteIds(file, KvL3FrameType_IncludePixmapFile, {pixmap, generation, pid}, err);
}
void KvL3WritePixmapFileIds(KvL3OutFile_struct* file, uint32_t pixmap, uint32_t generation, uint32_t pid,
                            KvError* err) {
  WriteIds(file, KvL3FrameType_PixmapFileIds, {pixmap, generation, pid}, err);
}
void KvL3WriteCreateColormap(KvL3OutFile_struct* file, uint32_t colormap, uint32_t window, uint32_t visual,
                             int32_t alloc, KvError* err) {
  // The cast keeps the bit pattern of alloc, so -1 is stored as 0xFFFFFFFF and comes back as -1.
  WriteIds(file, KvL3FrameType_CreateColormap, {colormap, window, visual, static_cast<uint32_t>(alloc)}, err);
}
void KvL3WriteFreeColormap(KvL3OutFile_struct* file, uint32_t colormap, KvError* err) {
  WriteIds(file, KvL3FrameType_FreeColormap, {colormap}, err);
}
void KvL3WriteStoreColors(KvL3OutFile_struct* file, uint32_t colormap, const XColor* colors, int32_t ncolors,
                          KvError* err) {
  Writer w(file, KvL3FrameType_StoreColors, err);
  w.U32(colormap);
  w.I32(ncolors);
  // The cast requires KvL3_XColor to match XColor in layout, as does the copy in
  // KvL3ReadStoreColors. A negative count is stored but writes no colors.
  for (int32_t i = 0; i < ncolors; ++i)
    KvL3_WriteXColor(w.l2(), reinterpret_cast<const KvL3_XColor*>(&colors[i]), err);
}
void KvL3WriteDefaultColormap(KvL3OutFile_struct* file, uint32_t colormap, int32_t screen_number,
                              KvError* err) {
  WriteIds(file, KvL3FrameType_DefaultColormap, {colormap, static_cast<uint32_t>(screen_number)}, err);
}
// The pooled ID is kept last so that the reader can treat it as optional; a field added after it
// would break that.
void KvL3WriteLoadQueryFont(KvL3OutFile_struct* file, uint32_t l3fontstruct, uint32_t l3font, const char* name,
                            uint32_t l3fontstruct_pooled, KvError* err) {
  Writer w(file, KvL3FrameType_LoadQueryFont, err);
  const char* n = name ? name : "";
  uint64_t len = std::strlen(n);
  w.U32(l3fontstruct);
  w.U32(l3font);
  // The stored length includes the terminating zero: "fixed" is stored as 6 followed by six bytes.
  // A null name is written like an empty one, as length 1 and a single zero byte.
  w.I32(static_cast<int32_t>(len + 1));
  w.Bytes(n, len + 1);
  w.U32(l3fontstruct_pooled);
}
void KvL3WriteFreeFont(KvL3OutFile_struct* file, uint32_t fontstruct, uint32_t font, KvError* err) {
  WriteIds(file, KvL3FrameType_FreeFont, {fontstruct, font}, err);
}
void KvL3WriteGetVisualInfoItem(KvL3OutFile_struct* file, uint32_t visual, const KvL3_XVisualInfo* info,
                                unsigned long valuemask, int32_t result_index, KvError* err) {
  Writer w(file, KvL3FrameType_GetVisualInfoItem, err);
  w.U32(visual);
  w.I32(result_index);
  // The visual block goes last because its reader accepts a frame that ends within it, and nothing
  // after it could then be found.
  KvL3_WriteXVisualInfo(w.l2(), valuemask, info, err);
}
void KvL3WriteDeleteVisual(KvL3OutFile_struct* file, uint32_t visual, KvError* err) {
  WriteIds(file, KvL3FrameType_DeleteVisual, {visual}, err);
}
void KvL3WriteDefaultVisual(KvL3OutFile_struct* file, uint32_t visual, int32_t screen, KvError* err) {
  WriteIds(file, KvL3FrameType_DefaultVisual, {visual, static_cast<uint32_t>(screen)}, err);
}
void KvL3WriteGetVisual(KvL3OutFile_struct* file, uint32_t visual, const KvL3_XVisualInfo* info,
                        unsigned long valuemask, KvError* err) {
  Writer w(file, KvL3FrameType_GetVisual, err);
  w.U32(visual);
  KvL3_WriteXVisualInfo(w.l2(), valuemask, info, err);
}

int KvL3ReadCreatePixmap(KvL3InFile_struct* file, uint32_t* pixmap, uint32_t* drawable, uint32_t* width,
                         uint32_t* height, uint32_t* depth, KvError* err) {
  return ReadIds(file, {pixmap, drawable, width, height, depth}, err);
}
int KvL3ReadFreePixmap(KvL3InFile_struct* file, uint32_t* pixmap, KvError* err) {
  return ReadIds(file, {pixmap}, err);
}
int KvL3ReadCreateBitmapFromData(KvL3InFile_struct* file, uint32_t* pixmap, uint32_t* drawable, char** data,
                                 uint32_t* width, uint32_t* height, uint64_t* byte_count, KvError* err) {
  *data = nullptr;
  // The Reader inside ReadIds is gone when it returns, but the position belongs to file, so the
  // new Reader starts right at the bitmap bytes.
  if (!ReadIds(file, {pixmap, drawable, width, height}, err)) return 0;
  Reader r(file, err);
  return ReadBitmap(r, *width, *height, data, byte_count);
}
// On failure *data is null, while the fields that came before the break are already set. The
// caller frees *data on success.
int KvL3ReadCreatePixmapFromBitmapData(KvL3InFile_struct* file, uint32_t* pixmap, uint32_t* drawable,
                                       char** data, uint32_t* width, uint32_t* height, unsigned long* fg,
                                       unsigned long* bg, unsigned long* depth, uint64_t* byte_count,
                                       KvError* err) {
  *data = nullptr;
  if (!ReadIds(file, {pixmap, drawable, width, height}, err)) return 0;
  Reader r(file, err);
  // These are read apart from the first four because they land in unsigned longs, which ReadIds
  // cannot fill.
  if (!r.ULong(fg) || !r.ULong(bg) || !r.ULong(depth)) return 0;
  return ReadBitmap(r, *width, *height, data, byte_count);
}
int KvL3ReadIncludePixmapFile(KvL3InFile_struct* file, uint32_t* pixmap, unsigned long* generation,
                              unsigned long* pid, KvError* err) {
  // ReadIds does not fit here: it takes only 32-bit outputs, and generation and pid are unsigned
  // longs.
  Reader r(file, err);
  return r.U32(pixmap) && r.ULong(generation) && r.ULong(pid) ? 1 : 0;
}
int KvL3ReadPixmapFileIds(KvL3InFile_struct* file, uint32_t* pixmap, unsigned long* generation,
                          unsigned long* pid, KvError* err) {
  Reader r(file, err);
  return r.U32(pixmap) && r.ULong(generation) && r.ULong(pid) ? 1 : 0;
}
int KvL3ReadCreateColormap(KvL3InFile_struct* file, uint32_t* colormap, uint32_t* window, uint32_t* visual,
                           int32_t* alloc, KvError* err) {
  // Reading an int32_t through a uint32_t pointer is allowed, since they are the signed and
  // unsigned forms of one type, and it restores the sign that the writer cast away.
  return ReadIds(file, {colormap, window, visual, reinterpret_cast<uint32_t*>(alloc)}, err);
}
int KvL3ReadFreeColormap(KvL3InFile_struct* file, uint32_t* colormap, KvError* err) {
  return ReadIds(file, {colormap}, err);
}
int KvL3ReadStoreColors(KvL3InFile_struct* file, uint32_t* colormap, XColor** colors, int32_t* ncolors,
                        KvError* err) {
  Reader r(file, err);
  *colors = nullptr;
  if (!r.U32(colormap) || !r.I32(ncolors)) return 0;
  // A color that is cut short ends the list, but the call still returns 1: Elements zeroes the
  // missing entries or, for arrays above kMaxPaddedArrayBytes, lowers *ncolors. Only lack of
  // memory fails at this point.
  return r.Elements<XColor>(ncolors, colors, [&](XColor* c) {
    KvL3_XColor k;
    if (!KvL3_ReadXColor(file, &k, err)) return false;
    // k takes the fields first, so a color reaches the array only when it was read in full.
    std::memcpy(c, &k, sizeof k);
    return true;
  }) ? 1 : 0;
}
int KvL3ReadDefaultColormap(KvL3InFile_struct* file, uint32_t* colormap, int32_t* screen_number,
                            KvError* err) {
  return ReadIds(file, {colormap, reinterpret_cast<uint32_t*>(screen_number)}, err);
}
// Succeeds once the IDs and the name are in, even if the frame has no pooled ID. The caller frees
// *name, which is null after a failure.
int KvL3ReadLoadQueryFont(KvL3InFile_struct* file, uint32_t* l3fontstruct, uint32_t* l3font, char** name,
                          int32_t* has_pooled, uint32_t* l3fontstruct_pooled, KvError* err) {
  Reader r(file, err);
  *name = nullptr;
  int32_t len;
  if (!r.U32(l3fontstruct) || !r.U32(l3font) || !r.I32(&len)) return 0;
  // A negative length has no meaning; font names are short, and the buffer only
  // grows with bytes that really came.
  if (len < 0) return 0;
  // Asks for one byte more than the stored length, so the name is terminated even if the recorded
  // bytes are not. A length of 6 reads 6 bytes into a 7-byte buffer and sets buf[6] to zero; a
  // length of 0 gives an empty string.
  char* buf = r.Block(static_cast<uint64_t>(len), static_cast<uint64_t>(len) + 1);
  if (!buf) return 0;
  buf[len] = 0;
  *name = buf;
  // has_pooled lets the caller tell an absent ID from a stored 0. The failed attempt still reports
  // a short field on the file through KvL3NoteShortField, although the function returns 1.
  if (r.U32(l3fontstruct_pooled)) {
    *has_pooled = 1;
  } else {
    *has_pooled = 0;
    *l3fontstruct_pooled = 0;
  }
  return 1;
}
int KvL3ReadFreeFont(KvL3InFile_struct* file, uint32_t* fontstruct, uint32_t* font, KvError* err) {
  return ReadIds(file, {fontstruct, font}, err);
}
int KvL3ReadGetVisualInfoItem(KvL3InFile_struct* file, uint32_t* visual, KvL3_XVisualInfo* info,
                              unsigned long* valuemask, int32_t* result_index, KvError* err) {
  Reader r(file, err);
  if (!r.U32(visual) || !r.I32(result_index)) return 0;
  // The result is ignored, so a short visual block does not fail the frame. If even the mask is
  // missing, *valuemask stays as the caller left it, so set it to 0 before the call to be able to
  // tell.
  KvL3_ReadXVisualInfo(file, valuemask, info, err);
  return 1;
}
int KvL3ReadDeleteVisual(KvL3InFile_struct* file, uint32_t* visual, KvError* err) {
  return ReadIds(file, {visual}, err);
}
int KvL3ReadDefaultVisual(KvL3InFile_struct* file, uint32_t* visual, int32_t* screen, KvError* err) {
  return ReadIds(file, {visual, reinterpret_cast<uint32_t*>(screen)}, err);
}
int KvL3ReadGetVisual(KvL3InFile_struct* file, uint32_t* visual, KvL3_XVisualInfo* info,
                      unsigned long* valuemask, KvError* err) {
  Reader r(file, err);
  if (!r.U32(visual)) return 0;
  // As with GetVisualInfoItem, only the fields ahead of the block decide the result, here just the
  // visual ID.
  KvL3_ReadXVisualInfo(file, valuemask, info, err);
  return 1;
}

}  // extern "C"
