/* Drawing frames: points, lines, segments, rectangles, arcs, polygons, text, copies
 * between drawables, clearing of window areas and images. Each frame names its
 * drawable and GC by recording ID and carries the request's parameters.
 *
 * Element arrays (points, segments, rectangles, arcs, two-byte characters) are read
 * after their count: a negative count gives a one-element buffer and no elements; a
 * frame that ends inside the array still reads as success, with the missing elements
 * zero. Every array or text a reader hands out is a new buffer the caller frees. */
#ifndef KREL_RECFILE_KVL3FRAMESDRAWING_H
#define KREL_RECFILE_KVL3FRAMESDRAWING_H

#include <stdint.h>

#include <X11/Xlib.h>

#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

struct KvL3OutFile_struct;
struct KvL3InFile_struct;

enum {
  KvL3FrameType_DrawPoints = 0x12211,
  KvL3FrameType_DrawLines = 0x12212,
  KvL3FrameType_DrawSegments = 0x12213,
  KvL3FrameType_DrawRectangles = 0x12214,
  KvL3FrameType_DrawArcs = 0x12215,
  KvL3FrameType_FillPolygon = 0x12216,
  KvL3FrameType_FillRectangles = 0x12217,
  KvL3FrameType_FillArcs = 0x12218,
  KvL3FrameType_DrawString = 0x12221,
  KvL3FrameType_DrawString16 = 0x12222,
  KvL3FrameType_DrawImageString = 0x12223,
  KvL3FrameType_DrawImageString16 = 0x12224,
  KvL3FrameType_CopyPlane = 0x12231,
  KvL3FrameType_CopyArea = 0x12232,
  KvL3FrameType_ClearArea = 0x12233,
  KvL3FrameType_CreateAndPutImage_OffsetIsByteOffset = 0x12234, /* older form, read only */
  KvL3FrameType_CreateAndPutImage_WithoutOrders = 0x12235,      /* older form, read only */
  KvL3FrameType_CreateAndPutImage = 0x12236,
  KvL3FrameType_CreateAndPutImage_KsImgCompress = 0x12237
};

void KvL3WriteDrawPoints(struct KvL3OutFile_struct* file, uint32_t drawable, uint32_t gc,
                         const XPoint* points, int32_t npoints, int32_t mode, KvError* err);
void KvL3WriteDrawLines(struct KvL3OutFile_struct* file, uint32_t drawable, uint32_t gc,
                        const XPoint* points, int32_t npoints, int32_t mode, KvError* err);
void KvL3WriteDrawSegments(struct KvL3OutFile_struct* file, uint32_t drawable, uint32_t gc,
                           const XSegment* segments, int32_t nsegments, KvError* err);
void KvL3WriteDrawRectangles(struct KvL3OutFile_struct* file, uint32_t drawable, uint32_t gc,
                             const XRectangle* rectangles, int32_t nrectangles, KvError* err);
void KvL3WriteFillRectangles(struct KvL3OutFile_struct* file, uint32_t drawable, uint32_t gc,
                             const XRectangle* rectangles, int32_t nrectangles, KvError* err);
void KvL3WriteDrawArcs(struct KvL3OutFile_struct* file, uint32_t drawable, uint32_t gc, const XArc* arcs,
                       int32_t narcs, KvError* err);
void KvL3WriteFillArcs(struct KvL3OutFile_struct* file, uint32_t drawable, uint32_t gc, const XArc* arcs,
                       int32_t narcs, KvError* err);
void KvL3WriteFillPolygon(struct KvL3OutFile_struct* file, uint32_t drawable, uint32_t gc,
                          const XPoint* points, int32_t npoints, int32_t shape, int32_t mode, KvError* err);
void KvL3WriteDrawString(struct KvL3OutFile_struct* file, uint32_t drawable, uint32_t gc, int32_t x,
                         int32_t y, const char* text, int32_t length, KvError* err);
void KvL3WriteDrawImageString(struct KvL3OutFile_struct* file, uint32_t drawable, uint32_t gc, int32_t x,
                              int32_t y, const char* text, int32_t length, KvError* err);
void KvL3WriteDrawString16(struct KvL3OutFile_struct* file, uint32_t drawable, uint32_t gc, int32_t x,
                           int32_t y, const XChar2b* characters, int32_t length, KvError* err);
void KvL3WriteDrawImageString16(struct KvL3OutFile_struct* file, uint32_t drawable, uint32_t gc, int32_t x,
                                int32_t y, const XChar2b* characters, int32_t length, KvError* err);
void KvL3WriteCopyPlane(struct KvL3OutFile_struct* file, uint32_t src, uint32_t dst, uint32_t gc,
                        int32_t src_x, int32_t src_y, uint32_t width, uint32_t height, int32_t dest_x,
                        int32_t dest_y, unsigned long plane, KvError* err);
void KvL3WriteCopyArea(struct KvL3OutFile_struct* file, uint32_t src, uint32_t dst, uint32_t gc,
                       int32_t src_x, int32_t src_y, uint32_t width, uint32_t height, int32_t dest_x,
                       int32_t dest_y, KvError* err);
void KvL3WriteClearArea(struct KvL3OutFile_struct* file, uint32_t window, int32_t x, int32_t y,
                        uint32_t width, uint32_t height, uint32_t exposures, KvError* err);
/* Stores the count bytes of the image-size rule, from data + byte offset on. */
void KvL3WriteCreateAndPutImage(struct KvL3OutFile_struct* file, uint32_t visual, uint32_t drawable,
                                uint32_t gc, int32_t depth, int32_t format, int32_t offset,
                                const char* data, uint32_t width, uint32_t height, int32_t bitmap_pad,
                                int32_t bytes_per_line, int32_t byte_order, int32_t bitmap_bit_order,
                                int32_t dest_x, int32_t dest_y, KvError* err);
void KvL3WriteCreateAndPutImage_KsImgCompress(struct KvL3OutFile_struct* file, uint32_t visual,
                                              uint32_t drawable, uint32_t gc, uint32_t imageid,
                                              uint32_t width, uint32_t height, uint32_t depth,
                                              int32_t dest_x, int32_t dest_y, KvError* err);

/* The image-size rule of stored images: the count of image bytes a frame holds, and
 * through byte_offset the first byte of the image buffer they start at. A bitmap_pad
 * below 1 (with bytes_per_line 0) gives 0 bytes; an unknown format gives 1 byte at
 * offset 0; a negative result is 0. Computed in 64 bits. */
int64_t KvL3ComputeSizeAndByteOffsetOfImage(int32_t depth, int32_t format, uint32_t width,
                                            uint32_t height, int32_t bitmap_pad, int32_t bytes_per_line,
                                            int32_t offset, int64_t* byte_offset);

/* How many bytes XPutImage may read from the data of an XImage of these parameters
 * (pixels of depths 5 to 8 as 8 bits, 9 to 16 as 16, above 16 as 32; the offset counted
 * into XY scan lines). Readers hand out at least this much, zero-padded. 0 for an image
 * that cannot be put: an empty one, a width or height above 65535 or an offset above
 * 255; players put only images with a count above 0. */
int64_t KvL3XlibImageByteCount(int32_t depth, int32_t format, uint32_t width, uint32_t height,
                               int32_t bitmap_pad, int32_t bytes_per_line, int32_t offset);

int KvL3ReadDrawPoints(struct KvL3InFile_struct* file, uint32_t* drawable, uint32_t* gc, XPoint** points,
                       int32_t* npoints, int32_t* mode, KvError* err);
int KvL3ReadDrawLines(struct KvL3InFile_struct* file, uint32_t* drawable, uint32_t* gc, XPoint** points,
                      int32_t* npoints, int32_t* mode, KvError* err);
int KvL3ReadDrawSegments(struct KvL3InFile_struct* file, uint32_t* drawable, uint32_t* gc,
                         XSegment** segments, int32_t* nsegments, KvError* err);
int KvL3ReadDrawRectangles(struct KvL3InFile_struct* file, uint32_t* drawable, uint32_t* gc,
                           XRectangle** rectangles, int32_t* nrectangles, KvError* err);
int KvL3ReadFillRectangles(struct KvL3InFile_struct* file, uint32_t* drawable, uint32_t* gc,
                           XRectangle** rectangles, int32_t* nrectangles, KvError* err);
int KvL3ReadDrawArcs(struct KvL3InFile_struct* file, uint32_t* drawable, uint32_t* gc, XArc** arcs,
                     int32_t* narcs, KvError* err);
int KvL3ReadFillArcs(struct KvL3InFile_struct* file, uint32_t* drawable, uint32_t* gc, XArc** arcs,
                     int32_t* narcs, KvError* err);
int KvL3ReadFillPolygon(struct KvL3InFile_struct* file, uint32_t* drawable, uint32_t* gc, XPoint** points,
                        int32_t* npoints, int32_t* shape, int32_t* mode, KvError* err);
/* *text: a new buffer of exactly *length bytes, no terminator; 1 only when all came. */
int KvL3ReadDrawString(struct KvL3InFile_struct* file, uint32_t* drawable, uint32_t* gc, int32_t* x,
                       int32_t* y, char** text, int32_t* length, KvError* err);
int KvL3ReadDrawImageString(struct KvL3InFile_struct* file, uint32_t* drawable, uint32_t* gc, int32_t* x,
                            int32_t* y, char** text, int32_t* length, KvError* err);
int KvL3ReadDrawString16(struct KvL3InFile_struct* file, uint32_t* drawable, uint32_t* gc, int32_t* x,
                         int32_t* y, XChar2b** characters, int32_t* length, KvError* err);
int KvL3ReadDrawImageString16(struct KvL3InFile_struct* file, uint32_t* drawable, uint32_t* gc, int32_t* x,
                              int32_t* y, XChar2b** characters, int32_t* length, KvError* err);
int KvL3ReadCopyPlane(struct KvL3InFile_struct* file, uint32_t* src, uint32_t* dst, uint32_t* gc,
                      int32_t* src_x, int32_t* src_y, uint32_t* width, uint32_t* height, int32_t* dest_x,
                      int32_t* dest_y, unsigned long* plane, KvError* err);
int KvL3ReadCopyArea(struct KvL3InFile_struct* file, uint32_t* src, uint32_t* dst, uint32_t* gc,
                     int32_t* src_x, int32_t* src_y, uint32_t* width, uint32_t* height, int32_t* dest_x,
                     int32_t* dest_y, KvError* err);
int KvL3ReadClearArea(struct KvL3InFile_struct* file, uint32_t* window, int32_t* x, int32_t* y,
                      uint32_t* width, uint32_t* height, uint32_t* exposures, KvError* err);
/* frame_type: 0x12236, or one of the older forms 0x12235 (no orders: *has_orders 0,
 * the orders untouched) and 0x12234 (also: the offset field is the byte offset).
 * Refused (0, no data) like an image the size rule cannot size: a byte offset above
 * 1020, which no image that can be put has.
 * *data: a new zero-padded buffer of at least byte offset + count bytes and at least
 * KvL3XlibImageByteCount bytes, the image bytes from byte offset on; 1 only when all
 * image bytes came. */
int KvL3ReadCreateAndPutImage(struct KvL3InFile_struct* file, uint32_t frame_type, uint32_t* visual,
                              uint32_t* drawable, uint32_t* gc, int32_t* depth, int32_t* format,
                              int32_t* offset, char** data, uint32_t* width, uint32_t* height,
                              int32_t* bitmap_pad, int32_t* bytes_per_line, int32_t* has_orders,
                              int32_t* byte_order, int32_t* bitmap_bit_order, int32_t* dest_x,
                              int32_t* dest_y, KvError* err);
int KvL3ReadCreateAndPutImage_KsImgCompress(struct KvL3InFile_struct* file, uint32_t* visual,
                                            uint32_t* drawable, uint32_t* gc, uint32_t* imageid,
                                            uint32_t* width, uint32_t* height, uint32_t* depth,
                                            int32_t* dest_x, int32_t* dest_y, KvError* err);

#ifdef __cplusplus
}
#endif

#endif
