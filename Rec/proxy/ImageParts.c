#include <dix-config.h>

#include "Rec/proxy/ImageParts.h"

#include <stdlib.h>
#include <string.h>

#include <X11/X.h>
#include "misc.h"
#include "servermd.h"

#include "Rec/proxy/GC.h"

static Bool SubBytePixels(const KSImage* image) {
  return image->format == ZPixmap && BitsPerPixel(image->depth) % 8 != 0;
}

int KSImage_ClippedParts(GCPtr pGC, const KSImage* image, int sx, int sy, int w, int h, int x, int y,
                         BoxRec parts[KS_IMAGE_MAX_PARTS]) {
  RegionPtr clip = pGC->clientClip;
  /* From the clip's coordinates to the image's. */
  int dx = sx - x + pGC->clipOrg.x, dy = sy - y + pGC->clipOrg.y;
  int i, n = 0, nBoxes, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  long drawn = 0;
  BoxPtr boxes;
  if (!clip || xnestGCPriv(pGC)->clipIsBitmap) return -1;
  /* Parts are boxes of 16-bit coordinates. */
  if (sx < 0 || sy < 0 || w <= 0 || h <= 0 || sx + w > MAXSHORT || sy + h > MAXSHORT) return -1;
  nBoxes = RegionNumRects(clip);
  boxes = RegionRects(clip);
  for (i = 0; i < nBoxes; i++) {
    int bx1 = max(boxes[i].x1 + dx, sx), by1 = max(boxes[i].y1 + dy, sy);
    int bx2 = min(boxes[i].x2 + dx, sx + w), by2 = min(boxes[i].y2 + dy, sy + h);
    if (bx1 >= bx2 || by1 >= by2) continue;
    if (n == 0 || bx1 < x1) x1 = bx1;
    if (n == 0 || by1 < y1) y1 = by1;
    if (n == 0 || bx2 > x2) x2 = bx2;
    if (n == 0 || by2 > y2) y2 = by2;
    if (n < KS_IMAGE_MAX_PARTS) {
      parts[n].x1 = bx1;
      parts[n].y1 = by1;
      parts[n].x2 = bx2;
      parts[n].y2 = by2;
    }
    drawn += (long)(bx2 - bx1) * (by2 - by1);
    n++;
  }
  if (n == 0) return 0;
  /* Rows of such pixels can only be cut whole; parts side by side would
   * overlap then. */
  if (SubBytePixels(image)) {
    x1 = sx;
    x2 = sx + w;
  } else if (n <= KS_IMAGE_MAX_PARTS && 2 * drawn <= (long)(x2 - x1) * (y2 - y1)) {
    return n;
  }
  if (x1 == sx && y1 == sy && x2 == sx + w && y2 == sy + h) return -1;
  parts[0].x1 = x1;
  parts[0].y1 = y1;
  parts[0].x2 = x2;
  parts[0].y2 = y2;
  return 1;
}

/* Copies rows rows of bytes bytes each from a stride of from_stride to one
 * of to_stride. */
static void CopyRows(char* to, long to_stride, const char* from, long from_stride, int rows,
                     long bytes) {
  int r;
  for (r = 0; r < rows; r++) memcpy(to + r * to_stride, from + r * from_stride, bytes);
}

/* One part in PutImage's layout: *data points into the image or into *copy,
 * which the caller frees. */
static Bool Cut(const KSImage* image, const BoxRec* part, char** data, int* leftPad, char** copy) {
  int w = part->x2 - part->x1, h = part->y2 - part->y1;
  *copy = NULL;
  *leftPad = 0;
  if (image->format == ZPixmap) {
    int bpp = BitsPerPixel(image->depth);
    long stride = PixmapBytePad(w, image->depth);
    if (part->x1 == 0 && w == image->width) {
      *data = image->data + part->y1 * image->rowBytes;
      return TRUE;
    }
    if (bpp % 8) return FALSE;
    if (!(*copy = malloc((size_t)stride * h))) return FALSE;
    CopyRows(*copy, stride, image->data + part->y1 * image->rowBytes + (long)part->x1 * (bpp / 8),
             image->rowBytes, h, (long)w * (bpp / 8));
    *data = *copy;
    return TRUE;
  } else {
    /* The part starts in the scanline unit of its first column, so each bit
     * stays where it was in its unit. */
    int planes = image->format == XYPixmap ? image->depth : 1, plane;
    int bit = image->leftPad + part->x1;
    long from = (bit - bit % BITMAP_SCANLINE_PAD) / 8;
    long stride = BitmapBytePad(w + bit % BITMAP_SCANLINE_PAD);
    *leftPad = bit % BITMAP_SCANLINE_PAD;
    if (from == 0 && stride == image->rowBytes && (planes == 1 || h == image->height)) {
      *data = image->data + part->y1 * image->rowBytes;
      return TRUE;
    }
    if (!(*copy = malloc((size_t)stride * h * planes))) return FALSE;
    for (plane = 0; plane < planes; plane++)
      CopyRows(*copy + plane * stride * h, stride,
               image->data + plane * image->planeBytes + part->y1 * image->rowBytes + from,
               image->rowBytes, h, stride);
    *data = *copy;
    return TRUE;
  }
}

Bool KSImage_PutParts(const KSImage* image, const BoxRec* parts, int n, KSImagePutPart put,
                      void* closure) {
  char* data[KS_IMAGE_MAX_PARTS];
  char* copies[KS_IMAGE_MAX_PARTS];
  int leftPads[KS_IMAGE_MAX_PARTS];
  int i, cut;
  if (n > KS_IMAGE_MAX_PARTS) return FALSE;
  /* All cut before any is put: a put that stopped half-way could not be made
   * whole by a second one without drawing some pixels twice. */
  for (cut = 0; cut < n; cut++)
    if (!Cut(image, &parts[cut], &data[cut], &leftPads[cut], &copies[cut])) break;
  if (cut == n)
    for (i = 0; i < n; i++) put(closure, data[i], leftPads[i], &parts[i]);
  for (i = 0; i < cut; i++) free(copies[i]);
  return cut == n;
}
