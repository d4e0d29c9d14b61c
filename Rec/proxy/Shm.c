/* ShmPutImage as one PutImage of the named rectangle. The server's own
 * handling hands every image that is not whole rows of the segment to a
 * scratch pixmap over the whole segment image and copies from it: here that
 * would make a native pixmap of the full image, send all its pixels and
 * record them, for each put of a few glyphs. */
#include <dix-config.h>

#include "Rec/proxy/Shm.h"

#include <stdlib.h>
#include <string.h>

#include <X11/X.h>
#include <X11/Xproto.h>
#include <X11/extensions/shmproto.h>
#include "dix.h"
#include "dixstruct.h"
#include "extinit.h"
#include "gcstruct.h"
#include "misc.h"
#include "pixmapstr.h"
#include "resource.h"
#include "scrnintstr.h"
#include "servermd.h"
#include "shmint.h"

#include "Rec/proxy/Extensions.h"

/* The server's handlers, for every other MIT-SHM request. */
static KSRequestProc gShmProc, gShmSwappedProc;

/* Copies rows rows of bytes bytes each from a stride of from_stride to one
 * of to_stride. */
static void CopyRows(char* to, int to_stride, const char* from, long from_stride, int rows,
                     int bytes) {
  int r;
  for (r = 0; r < rows; r++) memcpy(to + (long)r * to_stride, from + r * from_stride, bytes);
}

/* Hands the rectangle to the drawable's PutImage: in place when it is whole
 * rows of a Z image, else copied out row by row (every plane of an XY image;
 * a left pad keeps the bits where they were in their scanline unit). Answers
 * FALSE when the rectangle cannot be cut here (pixels of fewer than 8 bits
 * in a Z image) or memory is short. */
static Bool PutRectangle(DrawablePtr pDraw, GCPtr pGC, const xShmPutImageReq* req, char* image,
                         long rowBytes) {
  int planes, plane, leftPad, stride, bytes;
  long from_offset, plane_size;
  char* buf;
  if (req->format == ZPixmap) {
    int bpp = BitsPerPixel(req->depth);
    if (req->srcX == 0 && req->srcWidth == req->totalWidth) {
      (*pGC->ops->PutImage)(pDraw, pGC, req->depth, req->dstX, req->dstY, req->srcWidth,
                            req->srcHeight, 0, ZPixmap, image + req->srcY * rowBytes);
      return TRUE;
    }
    if (bpp % 8) return FALSE;
    stride = PixmapBytePad(req->srcWidth, req->depth);
    buf = malloc((size_t)stride * req->srcHeight);
    if (!buf) return FALSE;
    CopyRows(buf, stride, image + req->srcY * rowBytes + (long)req->srcX * (bpp / 8), rowBytes,
             req->srcHeight, req->srcWidth * (bpp / 8));
    (*pGC->ops->PutImage)(pDraw, pGC, req->depth, req->dstX, req->dstY, req->srcWidth,
                          req->srcHeight, 0, ZPixmap, buf);
    free(buf);
    return TRUE;
  }
  planes = req->format == XYPixmap ? req->depth : 1;
  leftPad = req->srcX % BITMAP_SCANLINE_PAD;
  from_offset = (req->srcX - leftPad) / 8;
  stride = BitmapBytePad(req->srcWidth + leftPad);
  bytes = (req->srcWidth + leftPad + 7) / 8;
  plane_size = rowBytes * req->totalHeight;
  buf = malloc((size_t)stride * req->srcHeight * planes);
  if (!buf) return FALSE;
  for (plane = 0; plane < planes; plane++)
    CopyRows(buf + (long)plane * stride * req->srcHeight, stride,
             image + plane * plane_size + req->srcY * rowBytes + from_offset, rowBytes,
             req->srcHeight, bytes);
  (*pGC->ops->PutImage)(pDraw, pGC, req->depth, req->dstX, req->dstY, req->srcWidth,
                        req->srcHeight, leftPad, req->format, buf);
  free(buf);
  return TRUE;
}

/* The checks and answers of the server's ShmPutImage, in its order. */
static int ProcPutImage(ClientPtr client) {
  GCPtr pGC;
  DrawablePtr pDraw;
  ShmDescPtr shmdesc;
  long length;
  int rc;
  REQUEST(xShmPutImageReq);
  REQUEST_SIZE_MATCH(xShmPutImageReq);
#ifdef PANORAMIX
  /* Across Xinerama screens the server's handler puts the image on each. */
  if (!noPanoramiXExtension) return gShmProc(client);
#endif
  VALIDATE_DRAWABLE_AND_GC(stuff->drawable, pDraw, DixWriteAccess);
  rc = dixLookupResourceByType((void**)&shmdesc, stuff->shmseg, ShmSegType, client,
                               DixReadAccess);
  if (rc != Success) return rc;
  if ((stuff->offset & 3) || stuff->offset > shmdesc->size) {
    client->errorValue = stuff->offset;
    return BadValue;
  }
  if (stuff->sendEvent != xTrue && stuff->sendEvent != xFalse) return BadValue;
  if (stuff->format == XYBitmap) {
    if (stuff->depth != 1) return BadMatch;
    length = PixmapBytePad(stuff->totalWidth, 1);
  } else if (stuff->format == XYPixmap) {
    if (pDraw->depth != stuff->depth) return BadMatch;
    length = PixmapBytePad(stuff->totalWidth, 1) * stuff->depth;
  } else if (stuff->format == ZPixmap) {
    if (pDraw->depth != stuff->depth) return BadMatch;
    length = PixmapBytePad(stuff->totalWidth, stuff->depth);
  } else {
    client->errorValue = stuff->format;
    return BadValue;
  }
  /* Divided, not multiplied: the product can overflow. */
  if (stuff->totalHeight != 0 && length > (shmdesc->size - stuff->offset) / stuff->totalHeight) {
    client->errorValue = stuff->totalWidth;
    return BadValue;
  }
  if (stuff->srcX > stuff->totalWidth) {
    client->errorValue = stuff->srcX;
    return BadValue;
  }
  if (stuff->srcY > stuff->totalHeight) {
    client->errorValue = stuff->srcY;
    return BadValue;
  }
  if (stuff->srcX + stuff->srcWidth > stuff->totalWidth) {
    client->errorValue = stuff->srcWidth;
    return BadValue;
  }
  if (stuff->srcY + stuff->srcHeight > stuff->totalHeight) {
    client->errorValue = stuff->srcHeight;
    return BadValue;
  }
  if (stuff->srcWidth > 0 && stuff->srcHeight > 0) {
    /* XY images hold their planes one after the other; a row of one plane is
     * what steps from line to line. */
    long rowBytes = stuff->format == XYPixmap ? length / stuff->depth : length;
    if (!PutRectangle(pDraw, pGC, stuff, shmdesc->addr + stuff->offset, rowBytes))
      return gShmProc(client);
  }
  if (stuff->sendEvent) {
    xShmCompletionEvent ev = {.type = ShmCompletionCode,
                              .drawable = stuff->drawable,
                              .minorEvent = X_ShmPutImage,
                              .majorEvent = client->majorOp,
                              .shmseg = stuff->shmseg,
                              .offset = stuff->offset};
    WriteEventsToClient(client, 1, (xEvent*)&ev);
  }
  return Success;
}

static int ProcShm(ClientPtr client) {
  REQUEST(xReq);
  if (stuff->data == X_ShmPutImage) return ProcPutImage(client);
  return gShmProc(client);
}

static int SProcShm(ClientPtr client) {
  REQUEST(xShmPutImageReq);
  if (stuff->shmReqType != X_ShmPutImage) return gShmSwappedProc(client);
  swaps(&stuff->length);
  REQUEST_SIZE_MATCH(xShmPutImageReq);
  swapl(&stuff->drawable);
  swapl(&stuff->gc);
  swaps(&stuff->totalWidth);
  swaps(&stuff->totalHeight);
  swaps(&stuff->srcX);
  swaps(&stuff->srcY);
  swaps(&stuff->srcWidth);
  swaps(&stuff->srcHeight);
  swaps(&stuff->dstX);
  swaps(&stuff->dstY);
  swapl(&stuff->shmseg);
  swapl(&stuff->offset);
  return ProcPutImage(client);
}

void KSDDX_ShmExtensionInit(void) {
  int i;
  /* The screen set-up offered shared pixmaps over the server's own frame
   * buffer code; a pixmap here is only a copy on the real server, which
   * would never see what the client writes into the segment afterwards. */
  for (i = 0; i < screenInfo.numScreens; i++) ShmRegisterFuncs(screenInfo.screens[i], NULL);
  ShmExtensionInit();
  KSDDX_TakeOverRequests(SHMNAME, ProcShm, SProcShm, &gShmProc, &gShmSwappedProc);
}
