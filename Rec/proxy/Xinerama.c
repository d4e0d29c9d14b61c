/* XINERAMA answered from the real server.
 *
 * The server's own Xinerama joins the proxy's screens into one; the proxy
 * instead shows its clients the real server's monitor layout, so that a
 * client places its windows on :P as it would on the real display. Every
 * answer is taken from the real connection at the time of the request: the
 * layout of the real server may change under the proxy. */
#include <dix-config.h>

#include "Rec/proxy/Xinerama.h"

#include <stdlib.h>
#include <string.h>

#include <X11/X.h>
#include <X11/Xproto.h>
#include <X11/extensions/panoramiXproto.h>
#include "dixstruct.h"
#include "extinit.h"
#include "extnsionst.h"
#include "misc.h"
#include "os.h"
#include "resource.h"
#include "windowstr.h"

#include "Rec/passthrough/KSClient.h"
#include "Rec/proxy/Args.h"
#include "Rec/proxy/Display.h"
#include "Rec/proxy/NativeXinerama.h"

/* The replies are swapped here already; the pass-through, once it writes the
 * replies, must take them as they are. */
static void WriteReply(ClientPtr client, int size, void* rep) {
  if (gWriteRawReplyToClientProc)
    gWriteRawReplyToClientProc(client, size, rep);
  else
    WriteToClient(client, size, rep);
}

/* Answers version 1.1 whatever the client supports; the version fields of the request are never
   read. */
static int ProcKSPanoramiXQueryVersion(ClientPtr client) {
  xPanoramiXQueryVersionReply rep;
  REQUEST_SIZE_MATCH(xPanoramiXQueryVersionReq);
  /* Clears the padding as well, since the whole structure is sent, and leaves length zero: nothing
     follows the fixed part of this reply. */
  memset(&rep, 0, sizeof rep);
  rep.type = X_Reply;
  rep.sequenceNumber = client->sequence;
  rep.majorVersion = 1;
  rep.minorVersion = 1;
  if (client->swapped) {
    swaps(&rep.sequenceNumber);
    swaps(&rep.majorVersion);
    swaps(&rep.minorVersion);
  }
  WriteReply(client, sizeof rep, &rep);
  return Success;
}

/* Only checks that the window exists and that the client may read its attributes. The window
   itself is dropped, as the layout is the same for each window; the caller returns the error code
   unchanged. */
static int LookupWindow(ClientPtr client, Window id) {
  WindowPtr win;
  return dixLookupWindow(&win, id, client, DixGetAttrAccess);
}

static int ProcKSPanoramiXGetState(ClientPtr client) {
  REQUEST(xPanoramiXGetStateReq);
  xPanoramiXGetStateReply rep;
  int rc;
  REQUEST_SIZE_MATCH(xPanoramiXGetStateReq);
  if ((rc = LookupWindow(client, stuff->window)) != Success) return rc;
  memset(&rep, 0, sizeof rep);
  rep.type = X_Reply;
  rep.sequenceNumber = client->sequence;
  /* The state is a single byte in this reply and so needs no swapping, unlike the 32-bit state of
     ProcKSXineramaIsActive. */
  rep.state = KSProxy_NativeXineramaActive(xnestDisplay);
  rep.window = stuff->window;
  if (client->swapped) {
    swaps(&rep.sequenceNumber);
    swapl(&rep.window);
  }
  WriteReply(client, sizeof rep, &rep);
  return Success;
}

static int ProcKSPanoramiXGetScreenCount(ClientPtr client) {
  REQUEST(xPanoramiXGetScreenCountReq);
  xPanoramiXGetScreenCountReply rep;
  KSProxyXineramaScreen* screens;
  int rc, count;
  REQUEST_SIZE_MATCH(xPanoramiXGetScreenCountReq);
  if ((rc = LookupWindow(client, stuff->window)) != Success) return rc;
  /* Only the count matters here. When no list can be had the client is told of one screen, whereas
     the size and list requests answer BadValue. */
  screens = KSProxy_NativeXineramaScreens(xnestDisplay, &count);
  free(screens);
  memset(&rep, 0, sizeof rep);
  rep.type = X_Reply;
  rep.sequenceNumber = client->sequence;
  rep.ScreenCount = screens ? count : 1;
  rep.window = stuff->window;
  if (client->swapped) {
    swaps(&rep.sequenceNumber);
    swapl(&rep.window);
  }
  WriteReply(client, sizeof rep, &rep);
  return Success;
}

static int ProcKSPanoramiXGetScreenSize(ClientPtr client) {
  REQUEST(xPanoramiXGetScreenSizeReq);
  xPanoramiXGetScreenSizeReply rep;
  KSProxyXineramaScreen* screens;
  int rc, count;
  REQUEST_SIZE_MATCH(xPanoramiXGetScreenSizeReq);
  if ((rc = LookupWindow(client, stuff->window)) != Success) return rc;
  screens = KSProxy_NativeXineramaScreens(xnestDisplay, &count);
  /* The index is compared unsigned, so a huge value cannot pass as negative. With two screens, 0
     and 1 are accepted and 2 is refused with the index as error value; without a list even 0 is
     refused. */
  if (!screens || stuff->screen >= (CARD32)count) {
    free(screens);
    client->errorValue = stuff->screen;
    return BadValue;
  }
  memset(&rep, 0, sizeof rep);
  rep.type = X_Reply;
  rep.sequenceNumber = client->sequence;
  /* The sizes are copied into the reply before the list is freed below. */
  rep.width = screens[stuff->screen].width;
  rep.height = screens[stuff->screen].height;
  rep.window = stuff->window;
  rep.screen = stuff->screen;
  free(screens);
  if (client->swapped) {
    swaps(&rep.sequenceNumber);
    swapl(&rep.width);
    swapl(&rep.height);
    swapl(&rep.window);
    swapl(&rep.screen);
  }
  WriteReply(client, sizeof rep, &rep);
  return Success;
}

static int ProcKSXineramaIsActive(ClientPtr client) {
  xXineramaIsActiveReply rep;
  REQUEST_SIZE_MATCH(xXineramaIsActiveReq);
  memset(&rep, 0, sizeof rep);
  rep.type = X_Reply;
  rep.sequenceNumber = client->sequence;
  /* The proxy's own switch counts here as well as the real server's state, so a client can be told
     that Xinerama is inactive although the extension is registered. */
  rep.state = !xnestDisableXineramaExtension && KSProxy_NativeXineramaActive(xnestDisplay);
  if (client->swapped) {
    swaps(&rep.sequenceNumber);
    swapl(&rep.state);
  }
  WriteReply(client, sizeof rep, &rep);
  return Success;
}

static int ProcKSXineramaQueryScreens(ClientPtr client) {
  xXineramaQueryScreensReply rep;
  xXineramaScreenInfo* info;
  KSProxyXineramaScreen* screens;
  int count, i;
  REQUEST_SIZE_MATCH(xXineramaQueryScreensReq);
  screens = KSProxy_NativeXineramaScreens(xnestDisplay, &count);
  if (!screens) return BadValue;
  info = calloc((size_t)count, sizeof *info);
  if (!info) {
    free(screens);
    return BadAlloc;
  }
  for (i = 0; i < count; i++) {
    /* An entry is four 16-bit values, 8 bytes in all, and is put into the client's byte order as
       it is filled. */
    info[i].x_org = screens[i].x;
    info[i].y_org = screens[i].y;
    info[i].width = screens[i].width;
    info[i].height = screens[i].height;
    if (client->swapped) {
      swaps(&info[i].x_org);
      swaps(&info[i].y_org);
      swaps(&info[i].width);
      swaps(&info[i].height);
    }
  }
  free(screens);
  memset(&rep, 0, sizeof rep);
  rep.type = X_Reply;
  rep.sequenceNumber = client->sequence;
  rep.number = count;
  /* The length counts the 4-byte units after the reply header: two screens make 16 bytes, hence 4.
     It is computed before the swap below, while count is still in the server's order. */
  rep.length = bytes_to_int32(count * sz_XineramaScreenInfo);
  if (client->swapped) {
    swaps(&rep.sequenceNumber);
    swapl(&rep.length);
    swapl(&rep.number);
  }
  WriteReply(client, sizeof rep, &rep);
  /* The entries follow the header in a second write and were swapped in the loop above. With no
     screens the header stands alone. */
  if (count) WriteToClient(client, count * sz_XineramaScreenInfo, info);
  free(info);
  return Success;
}

/* Picks the handler by the minor opcode in the request's data byte. Swapped clients arrive here
   through SProcKSPanoramiXDispatch, so the handlers find the request fields in the server's byte
   order either way. */
static int ProcKSPanoramiXDispatch(ClientPtr client) {
  REQUEST(xReq);
  switch (stuff->data) {
    case X_PanoramiXQueryVersion:
      return ProcKSPanoramiXQueryVersion(client);
    case X_PanoramiXGetState:
      return ProcKSPanoramiXGetState(client);
    case X_PanoramiXGetScreenCount:
      return ProcKSPanoramiXGetScreenCount(client);
    case X_PanoramiXGetScreenSize:
      return ProcKSPanoramiXGetScreenSize(client);
    case X_XineramaIsActive:
      return ProcKSXineramaIsActive(client);
    case X_XineramaQueryScreens:
      return ProcKSXineramaQueryScreens(client);
  }
  return BadRequest;
}

/* The request fields are swapped here; the handlers swap their replies. */
static int SProcKSPanoramiXDispatch(ClientPtr client) {
  REQUEST(xReq);
  swaps(&stuff->length);
  switch (stuff->data) {
    case X_PanoramiXGetState: {
      REQUEST(xPanoramiXGetStateReq);
      /* The size is checked before the swap, because swapping rewrites the request in place and
         must not touch bytes beyond its end. */
      REQUEST_SIZE_MATCH(xPanoramiXGetStateReq);
      swapl(&stuff->window);
      break;
    }
    case X_PanoramiXGetScreenCount: {
      REQUEST(xPanoramiXGetScreenCountReq);
      REQUEST_SIZE_MATCH(xPanoramiXGetScreenCountReq);
      swapl(&stuff->window);
      break;
    }
    case X_PanoramiXGetScreenSize: {
      REQUEST(xPanoramiXGetScreenSizeReq);
      REQUEST_SIZE_MATCH(xPanoramiXGetScreenSizeReq);
      swapl(&stuff->window);
      swapl(&stuff->screen);
      break;
    }
    /* The remaining requests have no multi-byte field that a handler reads. An unknown opcode also
       passes through and gets its BadRequest from the common dispatcher. */
    default:
      break;
  }
  return ProcKSPanoramiXDispatch(client);
}

/* Nothing to release: the extension keeps no data between requests. */
static void CloseDown(ExtensionEntry* ext) { (void)ext; }

/* The server's RandR would otherwise offer a XINERAMA of its own, made from
 * the proxy's emulated RandR outputs, where the proxy offers none. */
extern Bool noRRXineramaExtension;

void KSPanoramiXExtensionInit(void) {
  /* Set before the early returns, so that RandR's version stays off also when no extension is
     registered here. */
  noRRXineramaExtension = TRUE;
  if (!xnestDisplay || xnestParentWindow) return;
  /* Decided once at registration: if the real server's Xinerama is inactive now, clients do not
     find the extension at all. The handlers ask again on each request. */
  if (!KSProxy_NativeXineramaActive(xnestDisplay)) return;
  /* The two zeros say that the extension defines no events and no errors of its own; its handlers
     return core error codes. */
  if (!AddExtension(PANORAMIX_PROTOCOL_NAME, 0, 0, ProcKSPanoramiXDispatch,
                    SProcKSPanoramiXDispatch, CloseDown, StandardMinorOpcode)) {
    ErrorF("PanoramiXExtensionInit(): failed to AddExtension\n");
    ErrorF("%s Extension failed to initialize\n", PANORAMIX_PROTOCOL_NAME);
    noPanoramiXExtension = TRUE;
  }
}
