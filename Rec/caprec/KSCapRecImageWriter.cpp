/*
 * Writes a rectangle of an XImage, or the XOR of two, into a recording as a create-and-put-image
 * frame. One writer places the pixels in the frame itself; the other has them coded into a
 * numbered side file and writes a frame that carries the number. Both can cut zero borders first,
 * and then shift the target position so that the remaining pixels land where they would have
 * without the cut. The ranges x1..x2 and y1..y2 include both ends.
 */
#include "Rec/caprec/KSCapRecImageWriter.h"

#include "recfile/KvL3Write.h"
#include "xshared/KSImgCompress.h"

namespace kestrel {

namespace {

bool RowIsZero(XImage* image, int y, int x1, int x2) {
  for (int x = x1; x <= x2; ++x)
    if (XGetPixel(image, x, y) != 0) return false;
  return true;
}

bool ColumnIsZero(XImage* image, int x, int y1, int y2) {
  for (int y = y1; y <= y2; ++y)
    if (XGetPixel(image, x, y) != 0) return false;
  return true;
}

void PutImageFrame(KvL3OutFile_struct* file, XImage* im, unsigned visual, unsigned drawable, unsigned gc,
                   int x, int y, KvError* err) {
  KvL3WriteCreateAndPutImage(file, visual, drawable, gc, im->depth, im->format, im->xoffset, im->data,
                             im->width, im->height, im->bitmap_pad, im->bytes_per_line, im->byte_order,
                             im->bitmap_bit_order, x, y, err);
}

}  // namespace

// Rows are cut first, so the column scans read only the rows that remain. With a single non-zero
// pixel at (3, 4) in a 10x10 range, the result is x 3..3 and y 4..4. An all-zero range comes back
// empty both ways, as x 10..9 and y 10..9.
void KSCapRecImageWriter::TrimZeroValuePixels(XImage* image, int* x1, int* x2, int* y1, int* y2) {
  while (*y1 <= *y2 && RowIsZero(image, *y1, *x1, *x2)) ++*y1;
  while (*y2 >= *y1 && RowIsZero(image, *y2, *x1, *x2)) --*y2;
  if (*y1 > *y2) {
    // Nothing is left; the columns need no scan.
    *x1 = *x2 + 1;
    return;
  }
  while (*x1 <= *x2 && ColumnIsZero(image, *x1, *y1, *y2)) ++*x1;
  while (*x2 >= *x1 && ColumnIsZero(image, *x2, *y1, *y2)) --*x2;
}

void KSCapRecImageWriter::WriteImageXorResult(KvL3OutFile_struct* file, XImage* a, XImage* b, int x1, int x2,
                                              int y1, int y2, unsigned visual, unsigned drawable, unsigned gc,
                                              int x, int y, int hints, KvError* err) {
  if (x2 < x1 || y2 < y1) return;
  // XSubImage copies, so the XOR leaves a and b unchanged. The copy starts at (0, 0), hence the
  // offsets x1 and y1 when reading b and the zero-based range handed to WriteImage.
  XImage* d = XSubImage(a, x1, y1, x2 - x1 + 1, y2 - y1 + 1);
  if (!d) return;
  for (int i = 0; i <= y2 - y1; ++i)
    for (int j = 0; j <= x2 - x1; ++j)
      XPutPixel(d, j, i, XGetPixel(d, j, i) ^ XGetPixel(b, x1 + j, y1 + i));
  WriteImage(file, d, 0, x2 - x1, 0, y2 - y1, visual, drawable, gc, x, y, hints, err);
  XDestroyImage(d);
}

void KSCapRecImageWriter_InStream::WriteImage(KvL3OutFile_struct* file, XImage* image, int x1, int x2, int y1,
                                              int y2, unsigned visual, unsigned drawable, unsigned gc, int x,
                                              int y, int hints, KvError* err) {
  // Trimming moves x1 and y1, but x and y refer to the corner as it was before.
  const int ox = x1, oy = y1;
  if (hints & eWriteImage_CropToNonZero) TrimZeroValuePixels(image, &x1, &x2, &y1, &y2);
  if (x2 < x1 || y2 < y1) return;
  // In a 100x100 image, a remaining 80x90 part covers 0.72 and goes out as the whole image; 60x90
  // covers 0.54 and is cut out.
  double covered = double(x2 - x1 + 1) * double(y2 - y1 + 1) / (double(image->width) * double(image->height));
  if (covered >= 0.7) {
    // Writing the whole image keeps every pixel in place and saves a copy.
    PutImageFrame(file, image, visual, drawable, gc, x - ox, y - oy, err);
    return;
  }
  XImage* s = XSubImage(image, x1, y1, x2 - x1 + 1, y2 - y1 + 1);
  if (!s) return;
  // With x = 100, ox = 0 and x1 trimmed to 30, the cut piece is put at 130.
  PutImageFrame(file, s, visual, drawable, gc, x + x1 - ox, y + y1 - oy, err);
  XDestroyImage(s);
}

std::string KSCapRecImageWriter_KsImgCompress::NextPath() {
  // Advances on each call, even if no frame follows, so numbers can have gaps but a path is not
  // handed out twice.
  ++fCounter;
  return *fOutputDir + "/img." + std::to_string(fCounter) + ".0.scrib";
}

void KSCapRecImageWriter_KsImgCompress::WriteCoded(KvL3OutFile_struct* file, const Codec& code, int depth,
                                                   int x1, int y1, unsigned visual, unsigned drawable,
                                                   unsigned gc, int x, int y, KvError* err) {
  std::string path = NextPath();
  const int n = fCounter;
  int cx1 = 0, cx2 = -1, cy1 = 0, cy2 = -1;
  KvError codecErr = nullptr;
  if (!code(path.c_str(), &cx1, &cx2, &cy1, &cy2, &codecErr)) return;  // nothing left after cutting
  if (codecErr) {
    // No frame may name a file that was not written.
    if (err) {
      // The codec's error replaces one already held by the caller, which must be freed first.
      KvError_Release(err);
      *err = codecErr;
    } else {
      KvError_Release(&codecErr);
    }
    return;
  }
  // The codec reports the kept range in image coordinates: for x = 200, x1 = 10 and a kept 14..33,
  // the frame is 20 wide and starts at 204.
  KvL3WriteCreateAndPutImage_KsImgCompress(file, visual, drawable, gc, n, cx2 - cx1 + 1, cy2 - cy1 + 1, depth,
                                           x + cx1 - x1, y + cy1 - y1, err);
}

void KSCapRecImageWriter_KsImgCompress::WriteImage(KvL3OutFile_struct* file, XImage* image, int x1, int x2,
                                                   int y1, int y2, unsigned visual, unsigned drawable,
                                                   unsigned gc, int x, int y, int hints, KvError* err) {
  const int crop = hints & eWriteImage_CropToNonZero;
  WriteCoded(
      file,
      [&](const char* path, int* cx1, int* cx2, int* cy1, int* cy2, KvError* e) {
        return KSImgCompress_CompressToFile(image, x1, x2, y1, y2, path, 0, crop, cx1, cx2, cy1, cy2, e);
      },
      image->depth, x1, y1, visual, drawable, gc, x, y, err);
}

// Codes straight from a and b, without the intermediate copy that the general version makes.
void KSCapRecImageWriter_KsImgCompress::WriteImageXorResult(KvL3OutFile_struct* file, XImage* a, XImage* b,
                                                            int x1, int x2, int y1, int y2, unsigned visual,
                                                            unsigned drawable, unsigned gc, int x, int y,
                                                            int hints, KvError* err) {
  const int crop = hints & eWriteImage_CropToNonZero;
  WriteCoded(
      file,
      [&](const char* path, int* cx1, int* cx2, int* cy1, int* cy2, KvError* e) {
        return KSImgCompress_CompressXorDiffToFile(a, b, x1, x2, y1, y2, path, 0, crop, cx1, cx2, cy1, cy2, e);
      },
      a->depth, x1, y1, visual, drawable, gc, x, y, err);
}

}  // namespace kestrel
