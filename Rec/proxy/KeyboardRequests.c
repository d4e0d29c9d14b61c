/* The keyboard requests of clients with "syncKeyboardConfig": answers come
 * from the real server and changes go there, so every client of the proxy
 * and of the real server sees one keyboard. The real server's MappingNotify
 * tells the proxy's clients of a change. Values are not checked here: the
 * real server checks them, and its errors reach the proxy's error handler,
 * not the client. */
#include <dix-config.h>

#include "Rec/proxy/KeyboardRequests.h"

#include <stdlib.h>
#include <string.h>

#include <X11/X.h>
#include <X11/Xproto.h>
#include "dix.h"
#include "dixstruct.h"
#include "misc.h"
#include "swaprep.h"

#include "Rec/passthrough/KSClient.h"
#include "Rec/passthrough/KSLeanProxy.h"
#include "Rec/proxy/Args.h"
#include "Rec/proxy/CoreRequests.h"
#include "Rec/proxy/Display.h"

/* Takes the data in host byte order. For a client of the other byte order the fallback goes
   through client->pSwapReplyFunc, so the caller must set that before calling here. */
static void WriteSwappedData(ClientPtr client, int size, void* data) {
  if (gWriteSwappedReplyToClientProc)
    gWriteSwappedReplyToClientProc(client, size, data);
  else
    WriteSwappedDataToClient(client, size, data);
}

int xnestProcQueryKeymap_SyncKeyboardConfig(ClientPtr client) {
  /* The reply is 40 bytes: the 32-byte key vector starts 8 bytes in. Length counts only the 4-byte
     words beyond the first 32 bytes, hence 2. */
  xQueryKeymapReply rep = {.type = X_Reply, .sequenceNumber = client->sequence, .length = 2};
  REQUEST_SIZE_MATCH(xReq);
  XQueryKeymap(xnestDisplay, (char*)rep.map);
  KSDDX_WriteReply(client, sizeof rep, &rep);
  return Success;
}

int xnestProcGetModifierMapping_SyncKeyboardConfig(ClientPtr client) {
  xGetModifierMappingReply rep;
  XModifierKeymap* map;
  REQUEST_SIZE_MATCH(xReq);
  map = KvXlib_XGetModifierMapping(xnestDisplay);
  /* Nothing has been written yet, so the client gets a plain error instead of a reply. */
  if (!map) return BadAlloc;
  /* There are eight modifiers with max_keypermod one-byte keycodes each, so the data is 8 *
     max_keypermod bytes, or twice that number in words. With 4 keys per modifier that is 32 bytes
     and a length of 8. */
  rep = (xGetModifierMappingReply){.type = X_Reply,
                                   .numKeyPerModifier = map->max_keypermod,
                                   .sequenceNumber = client->sequence,
                                   .length = 2 * map->max_keypermod};
  KSDDX_WriteReply(client, sizeof rep, &rep);
  /* Keycodes are single bytes, so they need no swapping for any client. */
  if (map->max_keypermod > 0) WriteToClient(client, 8 * map->max_keypermod, map->modifiermap);
  KvXlib_XFreeModifiermap(map);
  return Success;
}

int xnestProcSetModifierMapping_SyncKeyboardConfig(ClientPtr client) {
  xSetModifierMappingReply rep;
  XModifierKeymap* map;
  int n, status;
  REQUEST(xSetModifierMappingReq);
  REQUEST_AT_LEAST_SIZE(xSetModifierMappingReq);
  n = stuff->numKeyPerModifier;
  /* The keycodes take 2 * n words after the one-word header: n = 2 needs a request of 5 words. The
     copy below relies on this check to stay within the request. */
  if (n == 0 || client->req_len != 2 * n + bytes_to_int32(sizeof(xSetModifierMappingReq)))
    return BadLength;
  map = XNewModifiermap(n);
  if (!map) return BadAlloc;
  memcpy(map->modifiermap, &stuff[1], 8 * n);
  /* Raw, as the keyboard mapping above: the change comes back as MappingNotify. */
  status = KSXlib_RawSetModifierMapping(xnestDisplay, map);
  KSLeanXKB_IndicateKeyboardChangeOnMain();
  XFreeModifiermap(map);
  /* A refusal by the real server is not an X error: its status travels in the reply's success
     field, and the handler itself still returns Success. */
  rep = (xSetModifierMappingReply){
      .type = X_Reply, .success = status, .sequenceNumber = client->sequence, .length = 0};
  KSDDX_WriteReply(client, sizeof rep, &rep);
  return Success;
}

int xnestProcGetKeyboardControl_SyncKeyboardConfig(ClientPtr client) {
  xGetKeyboardControlReply rep;
  XKeyboardState state;
  REQUEST_SIZE_MATCH(xReq);
  /* Zeroed first, so that a field the call leaves unset reaches the client as 0 and not as stack
     contents. */
  memset(&state, 0, sizeof state);
  XGetKeyboardControl(xnestDisplay, &state);
  /* The reply is 52 bytes long, 20 more than the basic 32, which gives the length of 5 words. */
  rep = (xGetKeyboardControlReply){.type = X_Reply,
                                   .globalAutoRepeat = state.global_auto_repeat,
                                   .sequenceNumber = client->sequence,
                                   .length = 5,
                                   .ledMask = state.led_mask,
                                   .keyClickPercent = state.key_click_percent,
                                   .bellPercent = state.bell_percent,
                                   .bellPitch = state.bell_pitch,
                                   .bellDuration = state.bell_duration};
  memcpy(rep.map, state.auto_repeats, sizeof rep.map);
  KSDDX_WriteReply(client, sizeof rep, &rep);
  return Success;
}

/* The request carries one 32-bit word for each bit set in its mask, lowest bit first. They are
   unpacked into Xlib's structure and sent on with the same mask, which tells the fields that were
   given from those left at zero. */
int xnestProcChangeKeyboardControl_SyncKeyboardConfig(ClientPtr client) {
  XKeyboardControl values;
  const CARD32* value;
  unsigned long mask;
  int bit;
  REQUEST(xChangeKeyboardControlReq);
  REQUEST_AT_LEAST_SIZE(xChangeKeyboardControlReq);
  mask = stuff->mask;
  /* Ones counts the set bits. A mask of 0x05 has two, so the request must be 4 words: two of
     header and two values. */
  if (client->req_len != bytes_to_int32(sizeof(xChangeKeyboardControlReq)) + Ones(mask))
    return BadLength;
  /* Past this test only the low eight bits can be set, so the loop below consumes every value the
     length check counted. */
  if (mask & ~(unsigned long)(KBKeyClickPercent | KBBellPercent | KBBellPitch | KBBellDuration |
                              KBLed | KBLedMode | KBKey | KBAutoRepeatMode)) {
    client->errorValue = mask;
    return BadValue;
  }
  memset(&values, 0, sizeof values);
  value = (const CARD32*)&stuff[1];
  /* With mask 0x05, bit 0 takes the first word as the key click percent, bit 1 is skipped without
     moving the pointer, and bit 2 takes the second word as the bell pitch. */
  for (bit = 0; bit < 8; bit++) {
    if (!(mask & (1UL << bit))) continue;
    switch (1UL << bit) {
      /* The signed casts keep negative values: 0xFFFFFFFF becomes -1, which in the core protocol
         asks for the default. */
      case KBKeyClickPercent: values.key_click_percent = (INT8)*value; break;
      case KBBellPercent: values.bell_percent = (INT8)*value; break;
      case KBBellPitch: values.bell_pitch = (INT16)*value; break;
      case KBBellDuration: values.bell_duration = (INT16)*value; break;
      case KBLed: values.led = (CARD8)*value; break;
      case KBLedMode: values.led_mode = (CARD8)*value; break;
      case KBKey: values.key = (CARD8)*value; break;
      case KBAutoRepeatMode: values.auto_repeat_mode = (CARD8)*value; break;
    }
    value++;
  }
  KvXlib_XChangeKeyboardControl(xnestDisplay, mask, &values);
  KSLeanXKB_IndicateKeyboardChangeOnMain();
  return Success;
}

int xnestProcGetKeyboardMapping_SyncKeyboardConfig(ClientPtr client) {
  xGetKeyboardMappingReply rep;
  KSXlibKeySym* syms;
  CARD32* out = NULL;
  int perKeycode = 0, n, i;
  REQUEST(xGetKeyboardMappingReq);
  REQUEST_SIZE_MATCH(xGetKeyboardMappingReq);
  syms = KvXlib_XGetKeyboardMapping(xnestDisplay, stuff->firstKeyCode, stuff->count, &perKeycode);
  if (!syms) perKeycode = 0; /* refused: an empty mapping */
  /* Becomes 0 after a refusal, so the client gets a bare header with a length of 0, and out stays
     NULL. */
  n = stuff->count * perKeycode;
  if (n > 0) {
    out = malloc(n * sizeof(CARD32));
    if (!out) {
      KvXlib_FreeKeyboardMapping(syms);
      return BadAlloc;
    }
    /* The wire format has 32 bits for each keysym, whatever the width of the library's type. */
    for (i = 0; i < n; i++) out[i] = (CARD32)syms[i];
  }
  if (syms) KvXlib_FreeKeyboardMapping(syms);
  /* One word per keysym makes the length simply n: 2 keycodes with 4 keysyms each give 8. */
  rep = (xGetKeyboardMappingReply){.type = X_Reply,
                                   .keySymsPerKeyCode = perKeycode,
                                   .sequenceNumber = client->sequence,
                                   .length = n};
  KSDDX_WriteReply(client, sizeof rep, &rep);
  if (n > 0) {
    /* Must be set before the write: it makes the data go out as swapped 32-bit units to a client
       of the other byte order. */
    client->pSwapReplyFunc = (ReplySwapPtr)CopySwap32Write;
    WriteSwappedData(client, n * sizeof(CARD32), out);
  }
  free(out);
  return Success;
}

int xnestProcChangeKeyboardMapping_SyncKeyboardConfig(ClientPtr client) {
  KSXlibKeySym* syms;
  const CARD32* in;
  int n, i;
  REQUEST(xChangeKeyboardMappingReq);
  REQUEST_AT_LEAST_SIZE(xChangeKeyboardMappingReq);
  n = stuff->keyCodes * stuff->keySymsPerKeyCode;
  /* 3 keycodes with 2 keysyms each need 6 words after the two-word header, 8 in all. The loop that
     reads the keysyms depends on this. */
  if (client->req_len != bytes_to_int32(sizeof(xChangeKeyboardMappingReq)) + n) return BadLength;
  /* The followers first read the keymap of the change before (xdotool's
   * character, before it maps the key back). */
  if (KSLeanXkbKeymap_HoldKeymapChange(client)) {
    /* Puts the request back to be read again later. Its sequence number is taken back too, since
       the dispatcher counts the request anew on the second run. This has to happen before anything
       is allocated or sent. */
    ResetCurrentRequest(client);
    client->sequence--;
    return Success;
  }
  /* At least one element is allocated, so that NULL can only mean a lack of memory, even when n is
     0. */
  syms = malloc((n ? n : 1) * sizeof *syms);
  if (!syms) return BadAlloc;
  in = (const CARD32*)&stuff[1];
  for (i = 0; i < n; i++) syms[i] = in[i];
  /* Raw: the real server's keyboard is the user's, not an object of the
   * recording; the change comes back as MappingNotify, and the key recording
   * reads the new layout on its own connection. */
  KSXlib_RawChangeKeyboardMapping(xnestDisplay, stuff->firstKeyCode, stuff->keySymsPerKeyCode,
                                  syms, stuff->keyCodes);
  KSLeanXkbKeymap_IndicateOwnKeymapChange(client);
  free(syms);
  return Success;
}

int xnestProcChangeKeyboardMapping_Reject(ClientPtr client) {
  (void)client;
  return BadAccess;
}

/* The client receives an error in place of the reply it waits for, not a reply with a failure
   status. */
int xnestProcSetModifierMapping_Reject(ClientPtr client) {
  (void)client;
  return BadAccess;
}

/* The order of the two steps matters: the rejecting handlers go in last and replace the forwarding
   ones. With both options on, queries and keyboard control still go to the real server, while the
   two mapping changes fail. With neither, the table stays as it was. */
void xnestInstallKeyboardRequestHandlers(void) {
  if (KSDDX_SyncKeyboardConfig) {
    ProcVector[X_QueryKeymap] = xnestProcQueryKeymap_SyncKeyboardConfig;
    ProcVector[X_ChangeKeyboardMapping] = xnestProcChangeKeyboardMapping_SyncKeyboardConfig;
    ProcVector[X_GetKeyboardMapping] = xnestProcGetKeyboardMapping_SyncKeyboardConfig;
    ProcVector[X_ChangeKeyboardControl] = xnestProcChangeKeyboardControl_SyncKeyboardConfig;
    ProcVector[X_GetKeyboardControl] = xnestProcGetKeyboardControl_SyncKeyboardConfig;
    ProcVector[X_SetModifierMapping] = xnestProcSetModifierMapping_SyncKeyboardConfig;
    ProcVector[X_GetModifierMapping] = xnestProcGetModifierMapping_SyncKeyboardConfig;
  }
  /* Recordings and the real server keep one layout: no client may change
   * the keymap or the modifier map, whichever handler was there. */
  if (xnestRejectKeymapChanges) {
    ProcVector[X_ChangeKeyboardMapping] = xnestProcChangeKeyboardMapping_Reject;
    ProcVector[X_SetModifierMapping] = xnestProcSetModifierMapping_Reject;
  }
}
