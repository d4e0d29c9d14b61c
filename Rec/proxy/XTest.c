/* FakeInput followed by the core keyboard's state. The server processes a
 * fake event before the request returns, so the state before and after the
 * request tells what the event changed. */
#include <dix-config.h>

#include "Rec/proxy/XTest.h"

#include <X11/X.h>
#include <X11/Xproto.h>
#include <X11/extensions/xtestproto.h>
#include "dixstruct.h"
#include "extinit.h"
#include "inputstr.h"
#include "xkbsrv.h"

#include "Rec/passthrough/KSLeanProxy.h"
#include "Rec/proxy/Extensions.h"

static KSRequestProc gXTestProc, gXTestSwappedProc;

static XkbStatePtr CoreKeyboardState(void) {
  DeviceIntPtr kbd = inputInfo.keyboard;
  return kbd && kbd->key && kbd->key->xkbInfo ? &kbd->key->xkbInfo->state : NULL;
}

static int Follow(ClientPtr client, KSRequestProc proc) {
  REQUEST(xXTestFakeInputReq);
  XkbStatePtr state = CoreKeyboardState();
  XkbStateRec before;
  int type, keycode, rc;
  if (stuff->xtReqType != X_XTestFakeInput || client->req_len < bytes_to_int32(sizeof *stuff) || !state)
    return proc(client);
  before = *state;
  type = stuff->type & 0177;
  keycode = stuff->detail;
  rc = proc(client);
  state = CoreKeyboardState();
  if (rc == Success && state && (type == KeyPress || type == KeyRelease))
    KSLeanXKB_IndicateStateChange(state, XkbStateChangedFlags(&before, state), keycode, type);
  return rc;
}

static int ProcXTest(ClientPtr client) { return Follow(client, gXTestProc); }
/* The fields read are single bytes: the same in either byte order. */
static int SProcXTest(ClientPtr client) { return Follow(client, gXTestSwappedProc); }

void KSDDX_XTestExtensionInit(void) {
  XTestExtensionInit();
  KSDDX_TakeOverRequests(XTestExtensionName, ProcXTest, SProcXTest, &gXTestProc, &gXTestSwappedProc);
}
