#include "recfile/KvL3FramesDrawing.h"

#include <climits>

#include "recfile/KvL3FramesIO.h"

using kvl3frames::Reader;
using kvl3frames::Writer;

namespace {

void Put(Writer& w, const XPoint& p) {
  w.I16(p.x);
  w.I16(p.y);
}
void Put(Writer& w, const XSegment& s) {
  w.I16(s.x1);
  w.I16(s.y1);
  w.I16(s.x2);
  w.I16(s.y2);
}
void Put(Writer& w, const XRectangle& r) {
  w.I16(r.x);
  w.I16(r.y);
  w.U16(r.width);
  w.U16(r.height);
}
void Put(Writer& w, const XArc& a) {
  w.I16(a.x);
  w.I16(a.y);
  w.U16(a.width);
  w.U16(a.height);
  w.I16(a.angle1);
  w.I16(a.angle2);
}
void Put(Writer& w, const XChar2b& c) {
  w.U8(c.byte1);
  w.U8(c.byte2);
}

bool Get(Reader& r, XPoint* p) { return r.I16(&p->x) && r.I16(&p->y); }
bool Get(Reader& r, XSegment* s) { return r.I16(&s->x1) && r.I16(&s->y1) && r.I16(&s->x2) && r.I16(&s->y2); }
bool Get(Reader& r, XRectangle* e) { return r.I16(&e->x) && r.I16(&e->y) && r.U16(&e->width) && r.U16(&e->height); }
bool Get(Reader& r, XArc* a) {
  return r.I16(&a->x) && r.I16(&a->y) && r.U16(&a->width) && r.U16(&a->height) && r.I16(&a->angle1) &&
         r.I16(&a->angle2);
}
bool Get(Reader& r, XChar2b* c) { return r.U8(&c->byte1) && r.U8(&c->byte2); }

template <typename T>
void PutAll(Writer& w, const T* items, int32_t n) {
  for (int32_t i = 0; i < n; ++i) Put(w, items[i]);
}

template <typename T>
bool GetAll(Reader& r, int32_t* n, T** out) {
  *out = nullptr;
  return r.Elements<T>(n, out, [&](T* e) { return Get(r, e); });
}

// Frames of drawable, gc, count and elements.
template <typename T>
void WriteArrayFrame(KvL3OutFile_struct* file, uint32_t type, uint32_t drawable, uint32_t gc, const T* items,
                     int32_t n, KvError* err) {
  Writer w(file, type, err);
  w.U32(drawable);
  w.U32(gc);
  w.I32(n);
  PutAll(w, items, n);
}
template <typename T>
int ReadArrayFrame(KvL3InFile_struct* file, uint32_t* drawable, uint32_t* gc, T** items, int32_t* n,
                   KvError* err) {
  Reader r(file, err);
  *items = nullptr;
  if (!r.U32(drawable) || !r.U32(gc) || !r.I32(n)) return 0;
  return GetAll(r, n, items) ? 1 : 0;
}

void WritePoints(KvL3OutFile_struct* file, uint32_t type, uint32_t drawable, uint32_t gc, const XPoint* points,
                 int32_t npoints, int32_t mode, KvError* err) {
  Writer w(file, type, err);
  w.U32(drawable);
  w.U32(gc);
  w.I32(npoints);
  w.I32(mode);
  PutAll(w, points, npoints);
}
int ReadPoints(KvL3InFile_struct* file, uint32_t* drawable, uint32_t* gc, XPoint** points, int32_t* npoints,
               int32_t* mode, KvError* err) {
  Reader r(file, err);
  *points = nullptr;
  if (!r.U32(drawable) || !r.U32(gc) || !r.I32(npoints) || !r.I32(mode)) return 0;
  return GetAll(r, npoints, points) ? 1 : 0;
}

void WriteText(KvL3OutFile_struct* file, uint32_t type, uint32_t drawable, uint32_t gc, int32_t x, int32_t y,
               const char* text, int32_t length, KvError* err) {
  Writer w(file, type, err);
  w.U32(drawable);
  w.U32(gc);
  w.I32(x);
  w.I32(y);
  w.I32(length);
  if (length > 0) w.Bytes(text, static_cast<uint64_t>(length));
}
// A negative length has no meaning for text; such a frame is refused.
int ReadText(KvL3InFile_struct* file, uint32_t* drawable, uint32_t* gc, int32_t* x, int32_t* y, char** text,
             int32_t* length, KvError* err) {
  Reader r(file, err);
  *text = nullptr;
  if (!r.U32(drawable) || !r.U32(gc) || !r.I32(x) || !r.I32(y) || !r.I32(length)) return 0;
  if (*length < 0) return 0;
  char* buf = r.Block(static_cast<uint64_t>(*length));
  if (!buf) return 0;
  *text = buf;
  return 1;
}

void WriteText16(KvL3OutFile_struct* file, uint32_t type, uint32_t drawable, uint32_t gc, int32_t x, int32_t y,
                 const XChar2b* chars, int32_t length, KvError* err) {
  Writer w(file, type, err);
  w.U32(drawable);
  w.U32(gc);
  w.I32(x);
  w.I32(y);
  w.I32(length);
  PutAll(w, chars, length);
}
int ReadText16(KvL3InFile_struct* file, uint32_t* drawable, uint32_t* gc, int32_t* x, int32_t* y,
               XChar2b** chars, int32_t* length, KvError* err) {
  Reader r(file, err);
  *chars = nullptr;
  if (!r.U32(drawable) || !r.U32(gc) || !r.I32(x) || !r.I32(y) || !r.I32(length)) return 0;
  return GetAll(r, length, chars) ? 1 : 0;
}

using Wide = __int128;

int64_t Clamp(Wide v) {
  if (v < 0) return 0;
  if (v > INT64_MAX) return INT64_MAX;
  return static_cast<int64_t>(v);
}

}  // namespace

extern "C" {

int64_t KvL3ComputeSizeAndByteOffsetOfImage(int32_t depth, int32_t format, uint32_t width, uint32_t height,
                                            int32_t bitmap_pad, int32_t bytes_per_line, int32_t offset,
                                            int64_t* byte_offset) {
  *byte_offset = 0;
  if (format != XYBitmap && format != XYPixmap && format != ZPixmap) return 1;
  Wide scan;
  if (bytes_per_line != 0) {
    scan = bytes_per_line;
  } else {
    if (bitmap_pad <= 0) return 0;
    Wide bits = format == ZPixmap ? static_cast<Wide>(width) * depth : static_cast<Wide>(width);
    if (bits < 0) bits = 0;
    scan = (bits + bitmap_pad - 1) / bitmap_pad * (bitmap_pad / 8);
  }
  Wide lines = format == XYPixmap ? static_cast<Wide>(height) * depth : static_cast<Wide>(height);
  Wide bit_offset = format == ZPixmap ? static_cast<Wide>(offset) * depth : static_cast<Wide>(offset);
  Wide skip = bitmap_pad > 0 ? (bit_offset % bitmap_pad) / 8 : 0;
  *byte_offset = Clamp(bit_offset / 8);
  return Clamp(scan * lines - skip);
}

// The largest width and height of an image that can be put (16-bit protocol fields),
// and the largest offset (the 8-bit left pad of PutImage; the proxy records no other).
constexpr int64_t kMaxPutSize = 65535;
constexpr int64_t kMaxPutOffset = 255;

int64_t KvL3XlibImageByteCount(int32_t depth, int32_t format, uint32_t width, uint32_t height,
                               int32_t bitmap_pad, int32_t bytes_per_line, int32_t offset) {
  if (format != XYBitmap && format != XYPixmap && format != ZPixmap) return 0;
  // Only an image the X protocol can carry is ever put; for any other nothing is read,
  // and padding it would cost memory out of all proportion to the stored bytes (one
  // damaged width: a gigabyte of zeros).
  if (width == 0 || height == 0 || width > kMaxPutSize || height > kMaxPutSize || offset > kMaxPutOffset) return 0;
  Wide pad = bitmap_pad >= 8 ? bitmap_pad : 8;
  Wide off = offset > 0 ? offset : 0;
  Wide d = depth > 0 ? depth : 0;
  // Bits per pixel as Xlib may choose them for the depth, rounded up.
  Wide bpp = format != ZPixmap ? 1 : d <= 1 ? 1 : d <= 8 ? 8 : d <= 16 ? 16 : 32;
  Wide row_bits = (static_cast<Wide>(width) + off) * bpp;
  Wide line = bytes_per_line > 0 ? static_cast<Wide>(bytes_per_line) : (row_bits + pad - 1) / pad * pad / 8;
  Wide lines = format == XYPixmap ? static_cast<Wide>(height) * d : static_cast<Wide>(height);
  // Every line, plus the bits of one whole row in case a given line length is shorter
  // than a row.
  return Clamp(line * lines + (row_bits + 7) / 8);
}

void KvL3WriteDrawPoints(KvL3OutFile_struct* file, uint32_t drawable, uint32_t gc, const XPoint* points,
                         int32_t npoints, int32_t mode, KvError* err) {
  WritePoints(file, KvL3FrameType_DrawPoints, drawable, gc, points, npoints, mode, err);
}
void KvL3WriteDrawLines(KvL3OutFile_struct* file, uint32_t drawable, uint32_t gc, const XPoint* points,
                        int32_t npoints, int32_t mode, KvError* err) {
  WritePoints(file, KvL3FrameType_DrawLines, drawable, gc, points, npoints, mode, err);
}
void KvL3WriteDrawSegments(KvL3OutFile_struct* file, uint32_t drawable, uint32_t gc, const XSegment* segments,
                           int32_t nsegments, KvError* err) {
  WriteArrayFrame(file, KvL3FrameType_DrawSegments, drawable, gc, segments, nsegments, err);
}
void KvL3WriteDrawRectangles(KvL3OutFile_struct* file, uint32_t drawable, uint32_t gc,
                             const XRectangle* rectangles, int32_t nrectangles, KvError* err) {
  WriteArrayFrame(file, KvL3FrameType_DrawRectangles, drawable, gc, rectangles, nrectangles, err);
}
void KvL3WriteFillRectangles(KvL3OutFile_struct* file, uint32_t drawable, uint32_t gc,
                             const XRectangle* rectangles, int32_t nrectangles, KvError* err) {
  WriteArrayFrame(file, KvL3FrameType_FillRectangles, drawable, gc, rectangles, nrectangles, err);
}
void KvL3WriteDrawArcs(KvL3OutFile_struct* file, uint32_t drawable, uint32_t gc, const XArc* arcs, int32_t narcs,
                       KvError* err) {
  WriteArrayFrame(file, KvL3FrameType_DrawArcs, drawable, gc, arcs, narcs, err);
}
void KvL3WriteFillArcs(KvL3OutFile_struct* file, uint32_t drawable, uint32_t gc, const XArc* arcs, int32_t narcs,
                       KvError* err) {
  WriteArrayFrame(file, KvL3FrameType_FillArcs, drawable, gc, arcs, narcs, err);
}
void KvL3WriteFillPolygon(KvL3OutFile_struct* file, uint32_t drawable, uint32_t gc, const XPoint* points,
                          int32_t npoints, int32_t shape, int32_t mode, KvError* err) {
  Writer w(file, KvL3FrameType_FillPolygon, err);
  w.U32(drawable);
  w.U32(gc);
  w.I32(npoints);
  w.I32(shape);
  w.I32(mode);
  PutAll(w, points, npoints);
}
void KvL3WriteDrawString(KvL3OutFile_struct* file, uint32_t drawable, uint32_t gc, int32_t x, int32_t y,
                         const char* text, int32_t length, KvError* err) {
  WriteText(file, KvL3FrameType_DrawString, drawable, gc, x, y, text, length, err);
}
void KvL3WriteDrawImageString(KvL3OutFile_struct* file, uint32_t drawable, uint32_t gc, int32_t x, int32_t y,
                              const char* text, int32_t length, KvError* err) {
  WriteText(file, KvL3FrameType_DrawImageString, drawable, gc, x, y, text, length, err);
}
void KvL3WriteDrawString16(KvL3OutFile_struct* file, uint32_t drawable, uint32_t gc, int32_t x, int32_t y,
                           const XChar2b* characters, int32_t length, KvError* err) {
  WriteText16(file, KvL3FrameType_DrawString16, drawable, gc, x, y, characters, length, err);
}
void KvL3WriteDrawImageString16(KvL3OutFile_struct* file, uint32_t drawable, uint32_t gc, int32_t x, int32_t y,
                                const XChar2b* characters, int32_t length, KvError* err) {
  WriteText16(file, KvL3FrameType_DrawImageString16, drawable, gc, x, y, characters, length, err);
}
void KvL3WriteCopyPlane(KvL3OutFile_struct* file, uint32_t src, uint32_t dst, uint32_t gc, int32_t src_x,
                        int32_t src_y, uint32_t width, uint32_t height, int32_t dest_x, int32_t dest_y,
                        unsigned long plane, KvError* err) {
  Writer w(file, KvL3FrameType_CopyPlane, err);
  const uint32_t f[10] = {src,
                          dst,
                          gc,
                          static_cast<uint32_t>(src_x),
                          static_cast<uint32_t>(src_y),
                          width,
                          height,
                          static_cast<uint32_t>(dest_x),
                          static_cast<uint32_t>(dest_y),
                          static_cast<uint32_t>(plane)};
  w.Bytes(f, sizeof f);
}
void KvL3WriteCopyArea(KvL3OutFile_struct* file, uint32_t src, uint32_t dst, uint32_t gc, int32_t src_x,
                       int32_t src_y, uint32_t width, uint32_t height, int32_t dest_x, int32_t dest_y,
                       KvError* err) {
  Writer w(file, KvL3FrameType_CopyArea, err);
  const uint32_t f[9] = {src,    dst,   gc, static_cast<uint32_t>(src_x), static_cast<uint32_t>(src_y),
                         width, height, static_cast<uint32_t>(dest_x), static_cast<uint32_t>(dest_y)};
  w.Bytes(f, sizeof f);
}
void KvL3WriteClearArea(KvL3OutFile_struct* file, uint32_t window, int32_t x, int32_t y, uint32_t width,
                        uint32_t height, uint32_t exposures, KvError* err) {
  Writer w(file, KvL3FrameType_ClearArea, err);
  const uint32_t f[6] = {window, static_cast<uint32_t>(x), static_cast<uint32_t>(y), width, height, exposures};
  w.Bytes(f, sizeof f);
}
void KvL3WriteCreateAndPutImage(KvL3OutFile_struct* file, uint32_t visual, uint32_t drawable, uint32_t gc,
                                int32_t depth, int32_t format, int32_t offset, const char* data, uint32_t width,
                                uint32_t height, int32_t bitmap_pad, int32_t bytes_per_line, int32_t byte_order,
                                int32_t bitmap_bit_order, int32_t dest_x, int32_t dest_y, KvError* err) {
  Writer w(file, KvL3FrameType_CreateAndPutImage, err);
  const uint32_t f[14] = {visual,
                          drawable,
                          gc,
                          static_cast<uint32_t>(depth),
                          static_cast<uint32_t>(format),
                          static_cast<uint32_t>(offset),
                          width,
                          height,
                          static_cast<uint32_t>(bitmap_pad),
                          static_cast<uint32_t>(bytes_per_line),
                          static_cast<uint32_t>(byte_order),
                          static_cast<uint32_t>(bitmap_bit_order),
                          static_cast<uint32_t>(dest_x),
                          static_cast<uint32_t>(dest_y)};
  w.Bytes(f, sizeof f);
  int64_t byte_offset = 0;
  int64_t count = KvL3ComputeSizeAndByteOffsetOfImage(depth, format, width, height, bitmap_pad, bytes_per_line,
                                                      offset, &byte_offset);
  if (count > 0 && data) w.Bytes(data + byte_offset, static_cast<uint64_t>(count));
}
void KvL3WriteCreateAndPutImage_KsImgCompress(KvL3OutFile_struct* file, uint32_t visual, uint32_t drawable,
                                              uint32_t gc, uint32_t imageid, uint32_t width, uint32_t height,
                                              uint32_t depth, int32_t dest_x, int32_t dest_y, KvError* err) {
  Writer w(file, KvL3FrameType_CreateAndPutImage_KsImgCompress, err);
  const uint32_t f[9] = {visual, drawable, gc, imageid, width, height, depth, static_cast<uint32_t>(dest_x),
                         static_cast<uint32_t>(dest_y)};
  w.Bytes(f, sizeof f);
}

int KvL3ReadDrawPoints(KvL3InFile_struct* file, uint32_t* drawable, uint32_t* gc, XPoint** points,
                       int32_t* npoints, int32_t* mode, KvError* err) {
  return ReadPoints(file, drawable, gc, points, npoints, mode, err);
}
int KvL3ReadDrawLines(KvL3InFile_struct* file, uint32_t* drawable, uint32_t* gc, XPoint** points,
                      int32_t* npoints, int32_t* mode, KvError* err) {
  return ReadPoints(file, drawable, gc, points, npoints, mode, err);
}
int KvL3ReadDrawSegments(KvL3InFile_struct* file, uint32_t* drawable, uint32_t* gc, XSegment** segments,
                         int32_t* nsegments, KvError* err) {
  return ReadArrayFrame(file, drawable, gc, segments, nsegments, err);
}
int KvL3ReadDrawRectangles(KvL3InFile_struct* file, uint32_t* drawable, uint32_t* gc, XRectangle** rectangles,
                           int32_t* nrectangles, KvError* err) {
  return ReadArrayFrame(file, drawable, gc, rectangles, nrectangles, err);
}
int KvL3ReadFillRectangles(KvL3InFile_struct* file, uint32_t* drawable, uint32_t* gc, XRectangle** rectangles,
                           int32_t* nrectangles, KvError* err) {
  return ReadArrayFrame(file, drawable, gc, rectangles, nrectangles, err);
}
int KvL3ReadDrawArcs(KvL3InFile_struct* file, uint32_t* drawable, uint32_t* gc, XArc** arcs, int32_t* narcs,
                     KvError* err) {
  return ReadArrayFrame(file, drawable, gc, arcs, narcs, err);
}
int KvL3ReadFillArcs(KvL3InFile_struct* file, uint32_t* drawable, uint32_t* gc, XArc** arcs, int32_t* narcs,
                     KvError* err) {
  return ReadArrayFrame(file, drawable, gc, arcs, narcs, err);
}
int KvL3ReadFillPolygon(KvL3InFile_struct* file, uint32_t* drawable, uint32_t* gc, XPoint** points,
                        int32_t* npoints, int32_t* shape, int32_t* mode, KvError* err) {
  Reader r(file, err);
  *points = nullptr;
  if (!r.U32(drawable) || !r.U32(gc) || !r.I32(npoints) || !r.I32(shape) || !r.I32(mode)) return 0;
  return GetAll(r, npoints, points) ? 1 : 0;
}
int KvL3ReadDrawString(KvL3InFile_struct* file, uint32_t* drawable, uint32_t* gc, int32_t* x, int32_t* y,
                       char** text, int32_t* length, KvError* err) {
  return ReadText(file, drawable, gc, x, y, text, length, err);
}
int KvL3ReadDrawImageString(KvL3InFile_struct* file, uint32_t* drawable, uint32_t* gc, int32_t* x, int32_t* y,
                            char** text, int32_t* length, KvError* err) {
  return ReadText(file, drawable, gc, x, y, text, length, err);
}
int KvL3ReadDrawString16(KvL3InFile_struct* file, uint32_t* drawable, uint32_t* gc, int32_t* x, int32_t* y,
                         XChar2b** characters, int32_t* length, KvError* err) {
  return ReadText16(file, drawable, gc, x, y, characters, length, err);
}
int KvL3ReadDrawImageString16(KvL3InFile_struct* file, uint32_t* drawable, uint32_t* gc, int32_t* x, int32_t* y,
                              XChar2b** characters, int32_t* length, KvError* err) {
  return ReadText16(file, drawable, gc, x, y, characters, length, err);
}
int KvL3ReadCopyPlane(KvL3InFile_struct* file, uint32_t* src, uint32_t* dst, uint32_t* gc, int32_t* src_x,
                      int32_t* src_y, uint32_t* width, uint32_t* height, int32_t* dest_x, int32_t* dest_y,
                      unsigned long* plane, KvError* err) {
  Reader r(file, err);
  return r.U32(src) && r.U32(dst) && r.U32(gc) && r.I32(src_x) && r.I32(src_y) && r.U32(width) &&
                 r.U32(height) && r.I32(dest_x) && r.I32(dest_y) && r.ULong(plane)
             ? 1
             : 0;
}
int KvL3ReadCopyArea(KvL3InFile_struct* file, uint32_t* src, uint32_t* dst, uint32_t* gc, int32_t* src_x,
                     int32_t* src_y, uint32_t* width, uint32_t* height, int32_t* dest_x, int32_t* dest_y,
                     KvError* err) {
  Reader r(file, err);
  return r.U32(src) && r.U32(dst) && r.U32(gc) && r.I32(src_x) && r.I32(src_y) && r.U32(width) &&
                 r.U32(height) && r.I32(dest_x) && r.I32(dest_y)
             ? 1
             : 0;
}
int KvL3ReadClearArea(KvL3InFile_struct* file, uint32_t* window, int32_t* x, int32_t* y, uint32_t* width,
                      uint32_t* height, uint32_t* exposures, KvError* err) {
  Reader r(file, err);
  return r.U32(window) && r.I32(x) && r.I32(y) && r.U32(width) && r.U32(height) && r.U32(exposures) ? 1 : 0;
}
int KvL3ReadCreateAndPutImage(KvL3InFile_struct* file, uint32_t frame_type, uint32_t* visual, uint32_t* drawable,
                              uint32_t* gc, int32_t* depth, int32_t* format, int32_t* offset, char** data,
                              uint32_t* width, uint32_t* height, int32_t* bitmap_pad, int32_t* bytes_per_line,
                              int32_t* has_orders, int32_t* byte_order, int32_t* bitmap_bit_order,
                              int32_t* dest_x, int32_t* dest_y, KvError* err) {
  Reader r(file, err);
  *data = nullptr;
  if (!r.U32(visual) || !r.U32(drawable) || !r.U32(gc) || !r.I32(depth) || !r.I32(format) || !r.I32(offset) ||
      !r.U32(width) || !r.U32(height) || !r.I32(bitmap_pad) || !r.I32(bytes_per_line))
    return 0;
  bool older = frame_type == KvL3FrameType_CreateAndPutImage_OffsetIsByteOffset ||
               frame_type == KvL3FrameType_CreateAndPutImage_WithoutOrders;
  if (older) {
    *has_orders = 0;
  } else {
    *has_orders = 1;
    if (!r.I32(byte_order) || !r.I32(bitmap_bit_order)) return 0;
  }
  if (!r.I32(dest_x) || !r.I32(dest_y)) return 0;
  // The rule has no answer for these; refuse them rather than guess.
  if ((*bitmap_pad <= 0 && *bytes_per_line == 0) ||
      (*format != XYBitmap && *format != XYPixmap && *format != ZPixmap))
    return 0;
  int64_t byte_offset = 0;
  int64_t count = KvL3ComputeSizeAndByteOffsetOfImage(*depth, *format, *width, *height, *bitmap_pad,
                                                      *bytes_per_line, *offset, &byte_offset);
  if (frame_type == KvL3FrameType_CreateAndPutImage_OffsetIsByteOffset) byte_offset = *offset > 0 ? *offset : 0;
  // The zeros before the image bytes cost memory without any stored byte: no image is
  // put with an offset beyond 255 pixels of 32 bits.
  if (byte_offset > kMaxPutOffset * 4) return 0;
  // A player puts the image with Xlib, which may read more than the stored bytes (it
  // counts the offset into each scan line and may use more bits per pixel than the
  // depth): hand out at least that much, zero-filled.
  int64_t xlib = KvL3XlibImageByteCount(*depth, *format, *width, *height, *bitmap_pad, *bytes_per_line,
                                        *offset);
  char* buf = r.Block(static_cast<uint64_t>(count), static_cast<uint64_t>(xlib), static_cast<uint64_t>(byte_offset));
  if (!buf) return 0;
  *data = buf;
  return 1;
}
int KvL3ReadCreateAndPutImage_KsImgCompress(KvL3InFile_struct* file, uint32_t* visual, uint32_t* drawable,
                                            uint32_t* gc, uint32_t* imageid, uint32_t* width, uint32_t* height,
                                            uint32_t* depth, int32_t* dest_x, int32_t* dest_y, KvError* err) {
  Reader r(file, err);
  return r.U32(visual) && r.U32(drawable) && r.U32(gc) && r.U32(imageid) && r.U32(width) && r.U32(height) &&
                 r.U32(depth) && r.I32(dest_x) && r.I32(dest_y)
             ? 1
             : 0;
}

}  // extern "C"
