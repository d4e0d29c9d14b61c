#include <dix-config.h>

#include "Rec/proxy/ImageParts.h"

#include <stdlib.h>
#include <string.h>

#include <X11/X.h>
#include "misc.h"
#include "servermd.h"

#include "Rec/proxy/GC.h"
#include "recfile/KvL1Room.h"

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
 * of to_stride; the padding after each row is zero, whatever the room held
 * before. */
static void CopyRows(char* to, long to_stride, const char* from, long from_stride, int rows,
                     long bytes) {
  int r;
  for (r = 0; r < rows; r++) {
    memcpy(to + r * to_stride, from + r * from_stride, bytes);
    if (to_stride > bytes) memset(to + r * to_stride + bytes, 0, to_stride - bytes);
  }
}

/* How a part is cut: in place (no bytes of copy), copied into copyBytes (planes
 * of rows of rowBytes from the image, each padded to stride), or not at all (Z
 * pixels of fewer than 8 bits that are not whole scanlines). */
typedef struct {
  Bool possible;
  size_t copyBytes;
  long stride, from, rowBytes;
  int leftPad, planes;
} KSImageCut;

static KSImageCut PlanCut(const KSImage* image, const BoxRec* part) {
  KSImageCut c = {TRUE, 0, 0, 0, 0, 0, 1};
  int w = part->x2 - part->x1, h = part->y2 - part->y1;
  if (image->format == ZPixmap) {
    int bpp = BitsPerPixel(image->depth);
    if (part->x1 == 0 && w == image->width) return c;
    if (bpp % 8) {
      c.possible = FALSE;
      return c;
    }
    c.stride = PixmapBytePad(w, image->depth);
    c.from = (long)part->x1 * (bpp / 8);
    c.rowBytes = (long)w * (bpp / 8);
    c.copyBytes = (size_t)c.stride * h;
    return c;
  }
  /* The part starts in the scanline unit of its first column, so each bit
   * stays where it was in its unit. */
  {
    int bit = image->leftPad + part->x1;
    c.planes = image->format == XYPixmap ? image->depth : 1;
    c.from = (bit - bit % BITMAP_SCANLINE_PAD) / 8;
    c.stride = BitmapBytePad(w + bit % BITMAP_SCANLINE_PAD);
    c.leftPad = bit % BITMAP_SCANLINE_PAD;
    if (c.from == 0 && c.stride == image->rowBytes && (c.planes == 1 || h == image->height)) return c;
    c.rowBytes = c.stride;
    c.copyBytes = (size_t)c.stride * h * c.planes;
    return c;
  }
}

/* The part in PutImage's layout: in the image, or copied into room. */
static char* Cut(const KSImage* image, const BoxRec* part, const KSImageCut* c, char* room) {
  int h = part->y2 - part->y1, plane;
  char* first = image->data + part->y1 * image->rowBytes + c->from;
  if (!c->copyBytes) return image->data + part->y1 * image->rowBytes;
  for (plane = 0; plane < c->planes; plane++)
    CopyRows(room + plane * c->stride * h, c->stride, first + plane * image->planeBytes,
             image->rowBytes, h, c->rowBytes);
  return room;
}

Bool KSImage_PutParts(const KSImage* image, const BoxRec* parts, int n, KSImagePutPart put,
                      void* closure) {
  KSImageCut cuts[KS_IMAGE_MAX_PARTS];
  size_t at[KS_IMAGE_MAX_PARTS], total = 0;
  /* The copies go into a room (recfile/KvL1Room.h): the recording's compressor queue
   * keeps the bytes there that wait for it instead of copying them once more, and
   * the room comes back for a later put once nobody holds it. */
  KvL1Room* taken = NULL;
  char* room = NULL;
  int i;
  if (n > KS_IMAGE_MAX_PARTS) return FALSE;
  /* All cut before any is put: a put that stopped half-way could not be made
   * whole by a second one without drawing some pixels twice. */
  for (i = 0; i < n; i++) {
    cuts[i] = PlanCut(image, &parts[i]);
    if (!cuts[i].possible) return FALSE;
    at[i] = total;
    total += cuts[i].copyBytes;
  }
  if (total) {
    if (!(taken = KvL1Room_Take(total))) return FALSE;
    room = (char*)KvL1Room_Bytes(taken);
  }
  {
    char* data[KS_IMAGE_MAX_PARTS];
    for (i = 0; i < n; i++) data[i] = Cut(image, &parts[i], &cuts[i], room ? room + at[i] : NULL);
    for (i = 0; i < n; i++) put(closure, data[i], cuts[i].leftPad, &parts[i]);
  }
  KvL1Room_Give(taken);
  return TRUE;
}
