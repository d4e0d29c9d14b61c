/* The parts of a client image that a put under a GC's clip really draws.
 * Browsers present each frame as a put of the whole window under the clip of
 * a few changed pixels (an overlay scrollbar): sending and recording only the
 * rectangles the clip lets through, with the same GC so that the clip still
 * applies, draws the same pixels on the real server and in the replay for a
 * small part of the bytes. */
#ifndef KREL_PROXY_IMAGEPARTS_H
#define KREL_PROXY_IMAGEPARTS_H

#include "gcstruct.h"
#include "regionstr.h"

/* An image as PutImage takes it: scanlines of rowBytes bytes; an XYPixmap
 * holds its planes one after the other, planeBytes apart; leftPad bits come
 * before the first column of each scanline of the XY formats. */
typedef struct KSImage_struct {
  int format, depth;
  int width, height;
  int leftPad;
  char* data;
  long rowBytes, planeBytes;
} KSImage;

/* More rectangles than this are put as their bounding box. */
enum { KS_IMAGE_MAX_PARTS = 8 };

/* The rectangles (in image coordinates, disjoint) that a put of the w x h
 * area at (sx, sy) of the image to (x, y) of the drawable draws under the
 * GC's clip: the answer is their count, 0 when the clip lets nothing through,
 * or -1 when the whole area is to be put (no clip, a clip of a bitmap, whose
 * pixels the real server and the replay read only when they draw, or a clip
 * whose rectangles cover the area's bounds). Several rectangles are answered
 * only where they cover at most half of their bounding box, else that box. Z
 * pixels of fewer than 8 bits are cut in whole rows of the area only. */
int KSImage_ClippedParts(GCPtr pGC, const KSImage* image, int sx, int sy, int w, int h, int x,
                         int y, BoxRec parts[KS_IMAGE_MAX_PARTS]);

/* Receives each part cut out: its data in PutImage's layout, the part's left
 * pad, and the part in image coordinates. */
typedef void (*KSImagePutPart)(void* closure, char* data, int leftPad, const BoxRec* part);

/* Cuts all n parts out of the image, then hands each to put: in place when it
 * is whole scanlines of the image, else copied (only whole scanline units, so
 * that every byte and bit order keeps each bit where it was). Answers FALSE,
 * having put nothing, when a part cannot be cut (Z pixels of fewer than 8
 * bits that are not whole scanlines) or memory is short. */
Bool KSImage_PutParts(const KSImage* image, const BoxRec* parts, int n, KSImagePutPart put,
                      void* closure);

#endif
