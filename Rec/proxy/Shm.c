/* ShmPutImage as PutImage of the named rectangle, or of the parts of it that
 * the GC's clip lets through. The server's own
 * handling hands every image that is not whole rows of the segment to a
 * scratch pixmap over the whole segment image and copies from it: here that
 * would make a native pixmap of the full image, send all its pixels and
 * record them, for each put of a few glyphs. */
#include <dix-config.h>

#include "Rec/proxy/Shm.h"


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
#include "Rec/proxy/ImageParts.h"

/* The server's handlers, for every other MIT-SHM request. */
static KSRequestProc gShmProc, gShmSwappedProc;

/* Where the parts of one put go. */
typedef struct ShmPutTarget_struct {
  DrawablePtr pDraw;
  GCPtr pGC;
  const xShmPutImageReq* req;
} ShmPutTarget;

static void PutPart(void* closure, char* data, int leftPad, const BoxRec* part) {
  const ShmPutTarget* t = closure;
  const xShmPutImageReq* req = t->req;
  (*t->pGC->ops->PutImage)(t->pDraw, t->pGC, req->depth, req->dstX + part->x1 - req->srcX,
                           req->dstY + part->y1 - req->srcY, part->x2 - part->x1, part->y2 - part->y1,
                           leftPad, req->format, data);
}

/* Hands the parts of the rectangle that the GC's clip lets through to the
 * drawable's PutImage: in place when they are whole rows of a Z image, else
 * copied out (every plane of an XY image; a left pad keeps the bits where they
 * were in their scanline unit). Answers FALSE when the rectangle cannot be cut
 * here (pixels of fewer than 8 bits in a Z image) or memory is short. */
static Bool PutRectangle(DrawablePtr pDraw, GCPtr pGC, const xShmPutImageReq* req, char* image,
                         long rowBytes) {
  KSImage segment = {req->format, req->depth, req->totalWidth, req->totalHeight, 0, image, rowBytes,
                     rowBytes * req->totalHeight};
  ShmPutTarget target = {pDraw, pGC, req};
  BoxRec parts[KS_IMAGE_MAX_PARTS];
  int n = KSImage_ClippedParts(pGC, &segment, req->srcX, req->srcY, req->srcWidth, req->srcHeight,
                               req->dstX, req->dstY, parts);
  if (n < 0) {
    /* Parts are boxes of 16-bit coordinates; the server's handler takes the
     * rest. */
    if (req->srcX + req->srcWidth > MAXSHORT || req->srcY + req->srcHeight > MAXSHORT) return FALSE;
    parts[0].x1 = req->srcX;
    parts[0].y1 = req->srcY;
    parts[0].x2 = req->srcX + req->srcWidth;
    parts[0].y2 = req->srcY + req->srcHeight;
    n = 1;
  }
  return KSImage_PutParts(&segment, parts, n, PutPart, &target);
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
