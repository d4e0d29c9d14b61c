// Drawing and segment-list frames.
#include <stdlib.h>
#include <string.h>

#include "Utils/krel-l3toascii/L3ToAscii.h"
#include "recfile/KvL3FramesDrawing.h"
#include "recfile/KvL3Segments.h"

// Shared by the 8-bit and 16-bit text frames. A null text leaves out the string line, while an
// empty one prints string="", so callers choose between the two by what they pass. The frame
// number is the caller's job.
void L3ToAscii_PrintTextFrame(FILE* out, const char* name, uint32_t drawable, uint32_t gc, int32_t x,
                              int32_t y, int32_t length, const char* text) {
  // The width in %04d is a minimum: id 7 prints as 0007 and 12345 in full.
  fprintf(out, "%s: drawable=%04d, gc=%04d, pos=(%d, %d), length=%d\n", name, (int)drawable, (int)gc, x, y,
          length);
  if (!text) return;
  // The text as far as its first zero byte, never beyond length.
  size_t n = length > 0 ? strnlen(text, static_cast<size_t>(length)) : 0;
  fputs("\tstring=\"", out);
  // fwrite takes a byte count, so text needs no zero byte within length. The bytes go out
  // unchanged; quotes and line breaks inside the text are not escaped.
  if (n) fwrite(text, 1, n, out);
  fputs("\"\n", out);
}

namespace {

// Images are the bulk of a recording: their lines are formatted by hand, not by printf.
void PrintImageBytes(FILE* out, const unsigned char* bytes, int64_t count) {
  static const char kHex[] = "0123456789abcdef";
  // Exactly one full line: two tabs, 16 bytes at three characters each and the line break, 51 in
  // all. There is no room for a terminator and none is needed, as fwrite gets the length. Changing
  // the 16 here means changing both 16s in the loops.
  char line[2 + 16 * 3 + 1];
  // One output line per 16 bytes. A null pointer or a count of zero or less prints nothing. With
  // count = 20 the first line holds 16 bytes and the second holds 4.
  for (int64_t i = 0; bytes && i < count; i += 16) {
    char* p = line;
    *p++ = '\t';
    *p++ = '\t';
    // Stops at the end of the data or of the line, whichever comes first. Byte 0xa5 becomes "a5 ",
    // the high half first, so each line has a space before its line break.
    for (int64_t j = i; j < count && j < i + 16; ++j) {
      *p++ = kHex[bytes[j] >> 4];
      *p++ = kHex[bytes[j] & 0xf];
      *p++ = ' ';
    }
    *p++ = '\n';
    // Writes only the part that was filled: a last line of 4 bytes is 2 + 12 + 1 = 15 characters.
    fwrite(line, 1, static_cast<size_t>(p - line), out);
  }
}

// The frames that carry a drawable, a GC and one list of shapes (segments, rectangles,
// arcs) read and print the same way, whatever the shape.
template <typename T>
int PrintShapesFrame(L3ToAscii_Context* ctx, const char* name, const char* countName,
                     int (*read)(KvL3InFile_struct*, uint32_t*, uint32_t*, T**, int32_t*, KvError*),
                     void (*print)(FILE*, const T*, int32_t), KvError* err) {
  // T is deduced from both read and print, so a reader and a printer for different shapes do not
  // compile together.
  uint32_t drawable = 0, gc = 0;
  T* items = nullptr;
  int32_t n = 0;
  // The reader hands over a block that must be released with free. On failure the frame is still
  // printed with whatever arrived, and ok carries the failure to the caller.
  int ok = read(ctx->in, &drawable, &gc, &items, &n, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(ctx->out, "%s: drawable=%04d, gc=%04d, %s=%d\n", name, (int)drawable, (int)gc, countName, n);
  print(ctx->out, items, n);
  // Must come after print, which still uses the array; harmless if items stayed null.
  free(items);
  return ok;
}

}  // namespace

namespace {

// Serves three frame types whose readers differ in their arguments: only FillPolygon has a shape,
// and its reader takes it before mode.
int PrintPointsFrame(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int ok = 1;
  uint32_t drawable = 0, gc = 0;
  XPoint* points = nullptr;
  int32_t n = 0, mode = 0, shape = 0;
  // The last branch takes every type other than the first two, so a further type routed here in
  // kPrinters would be read as a FillPolygon.
  if (type == KvL3FrameType_DrawPoints)
    ok = KvL3ReadDrawPoints(in, &drawable, &gc, &points, &n, &mode, err);
  else if (type == KvL3FrameType_DrawLines)
    ok = KvL3ReadDrawLines(in, &drawable, &gc, &points, &n, &mode, err);
  else
    ok = KvL3ReadFillPolygon(in, &drawable, &gc, &points, &n, &shape, &mode, err);
  L3ToAscii_PrintFrameNum(ctx);
  if (type == KvL3FrameType_FillPolygon)
    fprintf(out, "FillPolygon: drawable=%04d, gc=%04d, npoints=%d, shape=%d, mode=%d\n",
            (int)drawable, (int)gc, n, shape, mode);
  else
    fprintf(out, "%s: drawable=%04d, gc=%04d, npoints=%d, mode=%d\n",
            type == KvL3FrameType_DrawPoints ? "DrawPoints" : "DrawLines", (int)drawable, (int)gc,
            n, mode);
  // The point coordinates are printed as read. mode is shown in the header line but not applied to
  // them.
  L3ToAscii_PrintPoints(out, points, n);
  free(points);
  return ok;
}

int PrintDrawSegments(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  int ok = PrintShapesFrame(ctx, "DrawSegments", "nsegments", KvL3ReadDrawSegments, L3ToAscii_PrintSegments, err);
  return ok;
}

int PrintDrawRectangles(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  // Differs from PrintFillRectangles only in the reader and the label; both kinds of frame carry
  // the same list of rectangles.
  int ok = PrintShapesFrame(ctx, "DrawRectangles", "nrectangles", KvL3ReadDrawRectangles, L3ToAscii_PrintRectangles,
                            err);
  return ok;
}

int PrintFillRectangles(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  int ok = PrintShapesFrame(ctx, "FillRectangles", "nrectangles", KvL3ReadFillRectangles, L3ToAscii_PrintRectangles,
                            err);
  return ok;
}

int PrintDrawArcs(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  // The reader fixes T to the arc type, and L3ToAscii_PrintArcs has to accept that same type.
  int ok = PrintShapesFrame(ctx, "DrawArcs", "narcs", KvL3ReadDrawArcs, L3ToAscii_PrintArcs, err);
  return ok;
}

int PrintFillArcs(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  int ok = PrintShapesFrame(ctx, "FillArcs", "narcs", KvL3ReadFillArcs, L3ToAscii_PrintArcs, err);
  return ok;
}

int PrintDrawString(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t drawable = 0, gc = 0;
  int32_t x = 0, y = 0, length = 0;
  char* text = nullptr;
  // Selects both the reader and the printed name, so the two cannot disagree.
  bool image = type == KvL3FrameType_DrawImageString;
  // Both readers take the same arguments. length is the stored count and is printed as it is, even
  // where the text shown ends earlier at a zero byte.
  int ok = image ? KvL3ReadDrawImageString(in, &drawable, &gc, &x, &y, &text, &length, err)
                 : KvL3ReadDrawString(in, &drawable, &gc, &x, &y, &text, &length, err);
  L3ToAscii_PrintFrameNum(ctx);
  // A text that did not come prints as empty.
  L3ToAscii_PrintTextFrame(out, image ? "DrawImageString" : "DrawString", drawable, gc, x, y, length,
                           text ? text : "");
  free(text);
  return ok;
}

int PrintDrawString16(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t drawable = 0, gc = 0;
  int32_t x = 0, y = 0, length = 0;
  XChar2b* chars = nullptr;
  bool image = type == KvL3FrameType_DrawImageString16;
  // The characters are read although they are not shown, because they are part of the frame and
  // the reader yields them together with the other fields.
  int ok = image ? KvL3ReadDrawImageString16(in, &drawable, &gc, &x, &y, &chars, &length, err)
                 : KvL3ReadDrawString16(in, &drawable, &gc, &x, &y, &chars, &length, err);
  L3ToAscii_PrintFrameNum(ctx);
  // The null text leaves out the string line: for 16-bit text only the position and length are
  // dumped.
  L3ToAscii_PrintTextFrame(out, image ? "DrawImageString16" : "DrawString16", drawable, gc, x, y, length,
                           nullptr);
  free(chars);
  return ok;
}

int PrintCopy(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t src = 0, dst = 0, gc = 0, width = 0, height = 0;
  int32_t sx = 0, sy = 0, dx = 0, dy = 0;
  unsigned long plane = 0;
  // The two copy frames differ in one field, the plane, which selects the reader, the name and the
  // form of the last line.
  bool isPlane = type == KvL3FrameType_CopyPlane;
  int ok = isPlane ? KvL3ReadCopyPlane(in, &src, &dst, &gc, &sx, &sy, &width, &height, &dx, &dy,
                                       &plane, err)
                   : KvL3ReadCopyArea(in, &src, &dst, &gc, &sx, &sy, &width, &height, &dx, &dy, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "%s: src=%04d, dst=%04d, gc=%04d\n", isPlane ? "CopyPlane" : "CopyArea", (int)src,
          (int)dst, (int)gc);
  fprintf(out, "\tsrc_x=%d, src_y=%d, width=%d, height=%d\n", sx, sy, (int)width, (int)height);
  if (isPlane)
    fprintf(out, "\tdest_x=%d, dest_y=%d, plane=%0#10lx\n", dx, dy, plane);
  else
    fprintf(out, "\tdest_x=%d, dest_y=%d\n", dx, dy);
  return ok;
}

int PrintClearArea(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t window = 0, width = 0, height = 0, exposures = 0;
  int32_t x = 0, y = 0;
  int ok = KvL3ReadClearArea(in, &window, &x, &y, &width, &height, &exposures, err);
  L3ToAscii_PrintFrameNum(ctx);
  // The casts match the unsigned fields to %d; x and y are signed already and may print as
  // negative.
  fprintf(out, "ClearArea: window=%04d, x=%d, y=%d, width=%d, height=%d, exposures=%d\n",
          (int)window, x, y, (int)width, (int)height, (int)exposures);
  return ok;
}

int PrintCreateAndPutImage(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t visual = 0, drawable = 0, gc = 0, width = 0, height = 0;
  // hasOrders, byteOrder and bitOrder are filled by the reader but do not appear in the output.
  int32_t depth = 0, format = 0, offset = 0, pad = 0, bpl = 0, hasOrders = 0, byteOrder = 0,
          bitOrder = 0, dx = 0, dy = 0;
  char* data = nullptr;
  // One reader serves all three stored forms of this frame, so it needs the type to know which one
  // to expect.
  int ok = KvL3ReadCreateAndPutImage(in, type, &visual, &drawable, &gc, &depth, &format, &offset,
                                     &data, &width, &height, &pad, &bpl, &hasOrders, &byteOrder,
                                     &bitOrder, &dx, &dy, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "CreateAndPutImage: visual=%04d, drawable=%04d, gc=%04d\n", (int)visual,
          (int)drawable, (int)gc);
  fprintf(out, "\tdepth=%d, format=%d, offset=%d\n", depth, format, offset);
  fprintf(out, "\twidth=%d, height=%d, bitmap_pad=%d, bytes_per_line=%d\n", (int)width,
          (int)height, pad, bpl);
  fprintf(out, "\tdest_x=%d, dest_y=%d\n", dx, dy);
  // Printed even when no image bytes follow, so a failed read leaves an empty data section.
  L3ToAscii_Line(out, "\tdata=");
  int64_t byteOffset = 0;
  // Works out from the format fields how many bytes the image has and where they begin in data.
  // offset goes in as stored, and byteOffset comes back in bytes.
  int64_t count =
      KvL3ComputeSizeAndByteOffsetOfImage(depth, format, width, height, pad, bpl, offset, &byteOffset);
  // The oldest form stored the offset in bytes; its reader puts the image bytes there.
  if (type == KvL3FrameType_CreateAndPutImage_OffsetIsByteOffset) byteOffset = offset > 0 ? offset : 0;
  // count is computed from the fields and not from what was actually read, so after a failed read
  // it says nothing about the size of the block. The bytes are therefore dumped only when the
  // whole frame was read.
  if (data && ok)
    PrintImageBytes(out, reinterpret_cast<unsigned char*>(data) + byteOffset, count);
  // PrintImageBytes got data + byteOffset as a separate value; data itself must keep the address
  // the reader returned, or free would fail. It is released after a failed read as well.
  free(data);
  return ok;
}

int PrintCreateAndPutImage_KsImgCompress(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t visual = 0, drawable = 0, gc = 0, imageid = 0, width = 0, height = 0, depth = 0;
  int32_t dx = 0, dy = 0;
  // This form refers to its image by imageid, so there is no data buffer to print or free.
  int ok = KvL3ReadCreateAndPutImage_KsImgCompress(in, &visual, &drawable, &gc, &imageid, &width,
                                                   &height, &depth, &dx, &dy, err);
  L3ToAscii_PrintFrameNum(ctx);
  // The printed name starts with KVL3_, unlike the other names in this file; anything that parses
  // the dump has to expect it.
  fprintf(out, "KVL3_CreateAndPutImage_KsImgCompress: visual=%04d, drawable=%04d, gc=%04d\n",
          (int)visual, (int)drawable, (int)gc);
  fprintf(out, "\timageid=%d\n", (int)imageid);
  fprintf(out, "\twidth=%d, height=%d, depth=%d\n", (int)width, (int)height, (int)depth);
  fprintf(out, "\tdest_x=%d, dest_y=%d\n", dx, dy);
  return ok;
}

// Segment lists.
int PrintCreateSegmentsList_Absolute(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t id = 0;
  XSegment* segments = nullptr;
  int32_t n = 0;
  int ok = KvL3ReadCreateSegmentsList_Absolute(in, &id, &segments, &n, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "CreateSegmentsList_Absolute: segmentsListId=%04d, nsegments=%d\n", (int)id, n);
  // Same segment lines as in a DrawSegments frame, so the two can be compared directly in a dump.
  L3ToAscii_PrintSegments(out, segments, n);
  free(segments);
  return ok;
}

int PrintCreateSegmentsList_Diffized(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t id = 0;
  KvL3_DiffizedXSegment* segments = nullptr;
  int32_t n = 0;
  // The entries have their own type, which L3ToAscii_PrintSegments does not take; hence the
  // separate loop below. The second pair on each line holds the stored deltas, not an end point.
  int ok = KvL3ReadCreateSegmentsList_Diffized(in, &id, &segments, &n, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "CreateSegmentsList_Diffized: segmentsListId=%04d, nsegments=%d\n", (int)id, n);
  // Shown as stored: the differences are not made absolute.
  for (int32_t i = 0; segments && i < n; ++i)
    fprintf(out, "\tSegment: (%d, %d)-(%d, %d)\n", segments[i].start_x, segments[i].start_y,
            segments[i].delta_x, segments[i].delta_y);
  free(segments);
  return ok;
}

int PrintFreeAllSegmentsLists(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  // The frame has no fields to show, but the reader is still called and its result decides whether
  // the frame counts as whole.
  int ok = KvL3ReadFreeAllSegmentsLists(in, err);
  L3ToAscii_PrintFrameNum(ctx);
  L3ToAscii_Line(out, "FreeAllSegmentsLists:");
  return ok;
}

int PrintFreeSegmentsList(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t id = 0;
  // No segment lists are kept while dumping, so an id that was never created or is already freed
  // prints like any other.
  int ok = KvL3ReadFreeSegmentsList(in, &id, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "FreeSegmentsList: segmentsListId=%04d\n", (int)id);
  return ok;
}

int PrintDrawSegmentsFromList(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t drawable = 0, gc = 0, id = 0;
  int ok = KvL3ReadDrawSegmentsFromList(in, &drawable, &gc, &id, err);
  L3ToAscii_PrintFrameNum(ctx);
  // Only the id is shown. To see the segments drawn, look for the earlier frame in the dump that
  // created the list with this id.
  fprintf(out, "DrawSegmentsFromList: drawable=%04d, gc=%04d, segmentsListId=%04d\n",
          (int)drawable, (int)gc, (int)id);
  return ok;
}

// Connects each frame type to its printer. Where several types share one, the printer tests the
// type argument, so adding a type to such a row means checking those tests too.
const L3ToAscii_FramePrinter kPrinters[] = {
    {KvL3FrameType_DrawPoints, PrintPointsFrame},
    {KvL3FrameType_DrawLines, PrintPointsFrame},
    {KvL3FrameType_FillPolygon, PrintPointsFrame},
    {KvL3FrameType_DrawSegments, PrintDrawSegments},
    {KvL3FrameType_DrawRectangles, PrintDrawRectangles},
    {KvL3FrameType_FillRectangles, PrintFillRectangles},
    {KvL3FrameType_DrawArcs, PrintDrawArcs},
    {KvL3FrameType_FillArcs, PrintFillArcs},
    {KvL3FrameType_DrawString, PrintDrawString},
    {KvL3FrameType_DrawImageString, PrintDrawString},
    {KvL3FrameType_DrawString16, PrintDrawString16},
    {KvL3FrameType_DrawImageString16, PrintDrawString16},
    {KvL3FrameType_CopyPlane, PrintCopy},
    {KvL3FrameType_CopyArea, PrintCopy},
    {KvL3FrameType_ClearArea, PrintClearArea},
    {KvL3FrameType_CreateAndPutImage_OffsetIsByteOffset, PrintCreateAndPutImage},
    {KvL3FrameType_CreateAndPutImage_WithoutOrders, PrintCreateAndPutImage},
    {KvL3FrameType_CreateAndPutImage, PrintCreateAndPutImage},
    {KvL3FrameType_CreateAndPutImage_KsImgCompress, PrintCreateAndPutImage_KsImgCompress},
    {KvL3FrameType_CreateSegmentsList_Absolute, PrintCreateSegmentsList_Absolute},
    {KvL3FrameType_CreateSegmentsList_Diffized, PrintCreateSegmentsList_Diffized},
    {KvL3FrameType_FreeAllSegmentsLists, PrintFreeAllSegmentsLists},
    {KvL3FrameType_FreeSegmentsList, PrintFreeSegmentsList},
    {KvL3FrameType_DrawSegmentsFromList, PrintDrawSegmentsFromList},
};

}  // namespace

// Points at the table without copying it; kPrinters has static storage, so the span stays valid
// for the whole run.
constinit const std::span<const L3ToAscii_FramePrinter> L3ToAscii_DrawingPrinters(kPrinters);
