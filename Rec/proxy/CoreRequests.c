/* The font-path and screen-saver requests of the proxy's clients act on the
 * real server (CoreRequests.h). Malformed requests are refused here and send
 * nothing; well-formed ones leave the checks of values the proxy cannot judge
 * (font path elements) to the real server. */
#include <dix-config.h>

#include "Rec/proxy/CoreRequests.h"

#include <stdlib.h>
#include <string.h>

#include <X11/X.h>
#include <X11/Xproto.h>
#include "dix.h"
#include "misc.h"

#include "Rec/passthrough/KSClient.h"
#include "Rec/proxy/Display.h"

void KSDDX_WriteReply(ClientPtr client, int size, void* rep) {
  if (gWriteReplyToClientProc)
    gWriteReplyToClientProc(client, size, rep);
  else
    WriteReplyToClient(client, size, rep);
}

int xnestProcGetFontPath(ClientPtr client) {
  xGetFontPathReply rep;
  char** paths;
  unsigned char* body = NULL;
  int count = 0, i, bytes = 0;
  REQUEST_SIZE_MATCH(xReq);
  paths = KvXlib_XGetFontPath(xnestDisplay, &count);
  for (i = 0; i < count; i++) bytes += 1 + (int)strlen(paths[i]);
  if (bytes > 0) {
    unsigned char* p = body = malloc(bytes);
    if (!body) {
      XFreeFontPath(paths);
      return BadAlloc;
    }
    for (i = 0; i < count; i++) {
      size_t n = strlen(paths[i]);
      /* Each element is one length byte and its characters. */
      if (n > 255) n = 255;
      *p++ = (unsigned char)n;
      memcpy(p, paths[i], n);
      p += n;
    }
    bytes = p - body;
  }
  if (paths) XFreeFontPath(paths);
  rep = (xGetFontPathReply){.type = X_Reply,
                            .sequenceNumber = client->sequence,
                            .length = bytes_to_int32(bytes),
                            .nPaths = count};
  KSDDX_WriteReply(client, sizeof rep, &rep);
  /* WriteToClient pads the body to whole units. */
  if (bytes > 0) WriteToClient(client, bytes, body);
  free(body);
  return Success;
}

static unsigned long gSetFontPathSerial;
static int gSetFontPathRefused;
static XID gSetFontPathBadValue;
static int (*gHandlerOutsideSetFontPath)(Display*, XErrorEvent*);

static int CatchSetFontPathError(Display* dpy, XErrorEvent* ev) {
  if (ev->serial == gSetFontPathSerial && ev->request_code == X_SetFontPath) {
    gSetFontPathRefused = ev->error_code;
    gSetFontPathBadValue = (XID)ev->resourceid;
    return 0;
  }
  return gHandlerOutsideSetFontPath ? gHandlerOutsideSetFontPath(dpy, ev) : 0;
}

/* The real server judges the elements (a directory it cannot use is
 * BadValue there); the client gets that answer, so a path that did not
 * change is never reported as set. Errors of earlier requests that arrive
 * during the sync go on to the normal handler. */
static int SetNativeFontPath(ClientPtr client, char** elements, int count) {
  gSetFontPathRefused = Success;
  gSetFontPathSerial = NextRequest(xnestDisplay);
  gHandlerOutsideSetFontPath = XSetErrorHandler(CatchSetFontPathError);
  KvXlib_XSetFontPath(xnestDisplay, elements, count);
  KvXlib_XSync(xnestDisplay, False, 0);
  XSetErrorHandler(gHandlerOutsideSetFontPath);
  if (gSetFontPathRefused != Success) client->errorValue = gSetFontPathBadValue;
  return gSetFontPathRefused;
}

int xnestProcSetFontPath(ClientPtr client) {
  const unsigned char* p;
  unsigned long total;
  char** elements;
  char* strings;
  int count, i, status;
  REQUEST(xSetFontPathReq);
  REQUEST_AT_LEAST_SIZE(xSetFontPathReq);
  /* The core protocol's check: every announced element (a length byte and
   * its characters) lies inside the request, and at most padding follows. */
  total = ((unsigned long)client->req_len << 2) - sizeof(xSetFontPathReq);
  p = (const unsigned char*)&stuff[1];
  for (count = 0; count < stuff->nFonts; count++) {
    unsigned n;
    if (total == 0 || total < (n = p[0] + 1u)) return BadLength;
    total -= n;
    p += n;
  }
  if (total >= 4) return BadLength;

  count = stuff->nFonts;
  elements = malloc((count ? count : 1) * sizeof *elements);
  strings = malloc(((unsigned long)client->req_len << 2) + count + 1);
  if (!elements || !strings) {
    free(elements);
    free(strings);
    return BadAlloc;
  }
  p = (const unsigned char*)&stuff[1];
  {
    char* out = strings;
    for (i = 0; i < count; i++) {
      unsigned n = *p++;
      elements[i] = out;
      memcpy(out, p, n);
      out[n] = '\0';
      out += n + 1;
      p += n;
    }
  }
  status = SetNativeFontPath(client, elements, count);
  free(elements);
  free(strings);
  return status;
}

int xnestProcGetScreenSaver(ClientPtr client) {
  xGetScreenSaverReply rep;
  int timeout = 0, interval = 0, blanking = 0, exposures = 0;
  REQUEST_SIZE_MATCH(xReq);
  KvXlib_XGetScreenSaver(xnestDisplay, &timeout, &interval, &blanking, &exposures);
  rep = (xGetScreenSaverReply){.type = X_Reply,
                               .sequenceNumber = client->sequence,
                               .length = 0,
                               .timeout = timeout,
                               .interval = interval,
                               .preferBlanking = blanking,
                               .allowExposures = exposures};
  KSDDX_WriteReply(client, sizeof rep, &rep);
  return Success;
}

int xnestProcSetScreenSaver(ClientPtr client) {
  REQUEST(xSetScreenSaverReq);
  REQUEST_SIZE_MATCH(xSetScreenSaverReq);
  if (stuff->preferBlank > 2) {
    client->errorValue = stuff->preferBlank;
    return BadValue;
  }
  if (stuff->allowExpose > 2) {
    client->errorValue = stuff->allowExpose;
    return BadValue;
  }
  if (stuff->timeout < -1) {
    client->errorValue = stuff->timeout;
    return BadValue;
  }
  if (stuff->interval < -1) {
    client->errorValue = stuff->interval;
    return BadValue;
  }
  KvXlib_XSetScreenSaver(xnestDisplay, stuff->timeout, stuff->interval, stuff->preferBlank,
                         stuff->allowExpose);
  return Success;
}

void xnestInstallCoreRequestHandlers(void) {
  ProcVector[X_SetFontPath] = xnestProcSetFontPath;
  ProcVector[X_GetFontPath] = xnestProcGetFontPath;
  ProcVector[X_SetScreenSaver] = xnestProcSetScreenSaver;
  ProcVector[X_GetScreenSaver] = xnestProcGetScreenSaver;
}
