/* XInput 2 on the proxy's own devices (see KSLeanXInputOwn.h). */
#include <dix-config.h>

#include "Rec/passthrough/KSLeanXInputOwn.h"

#include <stdlib.h>
#include <string.h>

#include <X11/X.h>
#include <X11/extensions/XI2.h>
#include "dixstruct.h"
#include "exevents.h"
#include "exglobals.h"
#include "inputstr.h"
#include "inpututils.h"
#include "windowstr.h"
#include "xiallowev.h"
#include "xibarriers.h"
#include "xigetclientpointer.h"
#include "xigrabdev.h"
#include "xipassivegrab.h"
#include "xiquerypointer.h"
#include "xiselectev.h"
#include "xisetclientpointer.h"
#include "xisetdevfocus.h"
#include "xiwarppointer.h"

/* The event types of the first mask word that stay with the real server:
 * device changed, hierarchy, property and the raw events. */
#define KSXI_REAL_BITS                                                                    \
  ((1u << XI_DeviceChanged) | (1u << XI_HierarchyChanged) | (1u << XI_PropertyEvent) |    \
   (1u << XI_RawKeyPress) | (1u << XI_RawKeyRelease) | (1u << XI_RawButtonPress) |        \
   (1u << XI_RawButtonRelease) | (1u << XI_RawMotion) | (1u << XI_RawTouchBegin) |        \
   (1u << XI_RawTouchUpdate) | (1u << XI_RawTouchEnd))

/* Selecting events and reading selections back are not in this table, because both are split
   between the two servers: the functions below handle the proxy's half. */
static const struct {
  int minor;
  KSLeanXInputOwn_Proc proc, sproc;
} gOwnRequests[] = {
    {X_XIQueryPointer, ProcXIQueryPointer, SProcXIQueryPointer},
    {X_XIWarpPointer, ProcXIWarpPointer, SProcXIWarpPointer},
    {X_XISetClientPointer, ProcXISetClientPointer, SProcXISetClientPointer},
    {X_XIGetClientPointer, ProcXIGetClientPointer, SProcXIGetClientPointer},
    {X_XISetFocus, ProcXISetFocus, SProcXISetFocus},
    {X_XIGetFocus, ProcXIGetFocus, SProcXIGetFocus},
    {X_XIGrabDevice, ProcXIGrabDevice, SProcXIGrabDevice},
    {X_XIUngrabDevice, ProcXIUngrabDevice, SProcXIUngrabDevice},
    {X_XIAllowEvents, ProcXIAllowEvents, SProcXIAllowEvents},
    {X_XIPassiveGrabDevice, ProcXIPassiveGrabDevice, SProcXIPassiveGrabDevice},
    {X_XIPassiveUngrabDevice, ProcXIPassiveUngrabDevice, SProcXIPassiveUngrabDevice},
    {X_XIBarrierReleasePointer, ProcXIBarrierReleasePointer, SProcXIBarrierReleasePointer},
};

/* A null result means the request is not one the proxy answers alone. The order of the table does
   not matter, as each minor opcode stands in it once. */
KSLeanXInputOwn_Proc KSLeanXInputOwn_Handler(int minor, int swapped) {
  size_t i;
  for (i = 0; i < sizeof gOwnRequests / sizeof gOwnRequests[0]; i++)
    if (gOwnRequests[i].minor == minor) return swapped ? gOwnRequests[i].sproc : gOwnRequests[i].proc;
  return NULL;
}

/* Copied with memcpy because p need not be aligned; when swapped, bytes 12 34 and 34 12 change
   places. */
static uint16_t Get16(const uint8_t* p, int swapped) {
  uint16_t v;
  memcpy(&v, p, 2);
  return swapped ? (uint16_t)(v << 8 | v >> 8) : v;
}

static void Put16(uint8_t* p, uint16_t v, int swapped) {
  if (swapped) v = (uint16_t)(v << 8 | v >> 8);
  memcpy(p, &v, 2);
}

/* Built byte by byte, so the result is the same on either host byte order: type 17 is bit 1 of
   byte 2 and becomes bit 17. The mask must have at least four bytes, which callers check by an
   entry size of 8 or more. */
uint32_t KSLeanXInputOwn_MaskWord(const uint8_t* mask) {
  return (uint32_t)mask[0] | (uint32_t)mask[1] << 8 | (uint32_t)mask[2] << 16 | (uint32_t)mask[3] << 24;
}

void KSLeanXInputOwn_SetMaskWord(uint8_t* mask, uint32_t types) {
  mask[0] = (uint8_t)types;
  mask[1] = (uint8_t)(types >> 8);
  mask[2] = (uint8_t)(types >> 16);
  mask[3] = (uint8_t)(types >> 24);
}

/* The two wildcard ids are no devices a lookup would find, so they are tested first. The lookup is
   made as serverClient, not with the requesting client's rights. */
static int OwnDevice(int id) {
  DeviceIntPtr dev;
  return id == XIAllDevices || id == XIAllMasterDevices ||
         dixLookupDevice(&dev, id, serverClient, DixGetAttrAccess) == Success;
}

/* The mask entries of an XISelectEvents: device id, length in words, words;
 * their count at bytes 8-9. → the size of the entry at p, 0 when it runs past
 * the end. */
static size_t Entry(const uint8_t* p, const uint8_t* end, int swapped) {
  size_t n;
  if (end - p < 4) return 0;
  /* A length of 2 words gives 4 + 8 = 12 bytes. An entry with no mask words is 4 bytes, so 0 stays
     free to mean a truncated entry. */
  n = 4 + 4 * (size_t)Get16(p + 2, swapped);
  return (size_t)(end - p) < n ? 0 : n;
}

/* Works on a copy, since the swapping stock handler changes its request in place, and the original
   is still needed in the client's order by KSLeanXInputOwn_KeepPassedThrough. */
int KSLeanXInputOwn_SelectEvents(ClientPtr client, uint8_t* req, const uint8_t* end, int swapped) {
  size_t bytes = (size_t)(end - req), n;
  uint8_t *own, *q;
  const uint8_t* p = req + 12;
  void* saved_buffer = client->requestBuffer;
  int saved_len = client->req_len, i, count, kept = 0, rc = Success;
  if (bytes < 12) return BadLength;
  own = malloc(bytes);
  if (!own) return BadAlloc;
  memcpy(own, req, 12);
  q = own + 12;
  count = Get16(req + 8, swapped);
  /* The count is the client's word only: the walk ends at the first entry that runs past the end,
     and the entries before it still count. */
  for (i = 0; i < count && (n = Entry(p, end, swapped)); i++, p += n) {
    if (!OwnDevice(Get16(p, swapped))) continue;
    /* Device id and length stay in the client's byte order, for the stock
     * handler; the mask bytes are the same in either. */
    memcpy(q, p, n);
    /* An entry left with no bits is still kept, so that it clears what the client selected for
       that device earlier. */
    if (n >= 8) KSLeanXInputOwn_SetMaskWord(q + 4, KSLeanXInputOwn_MaskWord(q + 4) & ~KSXI_REAL_BITS);
    q += n;
    kept++;
  }
  if (kept) {
    /* Length in words, header included: 12 bytes and one entry of 8 give 5. */
    Put16(own + 2, (uint16_t)((q - own) / 4), swapped);
    Put16(own + 8, (uint16_t)kept, swapped);
    /* The stock handler reads the request the client is being served. */
    client->requestBuffer = own;
    client->req_len = (int)((q - own) / 4);
    rc = swapped ? SProcXISelectEvents(client) : ProcXISelectEvents(client);
    /* Must come before the free below, or the client would keep pointing at released memory. */
    client->requestBuffer = saved_buffer;
    client->req_len = saved_len;
  }
  free(own);
  return rc;
}

/* The counterpart of KSLeanXInputOwn_SelectEvents, done in place: entries are emptied rather than
   removed, so the request's length and count stay right. Entries for devices the proxy lacks go on
   unchanged. */
void KSLeanXInputOwn_KeepPassedThrough(uint8_t* req, const uint8_t* end, int swapped) {
  const uint8_t* stop = end;
  uint8_t* p = req + 12;
  size_t n;
  int i, count = end - req >= 12 ? Get16(req + 8, swapped) : 0;
  for (i = 0; i < count && (n = Entry(p, stop, swapped)); i++, p += n) {
    if (!OwnDevice(Get16(p, swapped))) continue;
    if (n < 8) continue;
    KSLeanXInputOwn_SetMaskWord(p + 4, KSLeanXInputOwn_MaskWord(p + 4) & KSXI_REAL_BITS);
    /* The types left to the real server all lie in the first mask word, so later words are
       cleared. */
    memset(p + 8, 0, n - 8);
  }
}

uint8_t* KSLeanXInputOwn_SelectedEvents(ClientPtr client, uint32_t window, size_t* bytes) {
  WindowPtr win;
  InputClientsPtr others = NULL;
  DeviceIntPtr dev;
  uint8_t *rep, *at;
  uint16_t masks = 0;
  uint32_t length;
  int i, j;
  if (dixLookupWindow(&win, window, client, DixGetAttrAccess) != Success || !wOtherInputMasks(win))
    return NULL;
  /* The window keeps one record per selecting client; without one this client has selected nothing
     here. */
  for (others = wOtherInputMasks(win)->inputClients; others; others = others->next)
    if (SameClient(others, client)) break;
  if (!others) return NULL;
  /* Room for the largest mask on every device id, so the loop needs no bounds check. The zeroed
     memory also supplies the padding after each mask. */
  rep = calloc(1, 32 + (size_t)MAXDEVICES * (4 + pad_to_int32(XI2MASKSIZE)));
  if (!rep) return NULL;
  at = rep + 32;
  for (i = 0; i < MAXDEVICES; i++) {
    const unsigned char* mask = xi2mask_get_one_mask(others->xi2mask, i);
    /* Ids 0 and 1 are the wildcards, which a lookup would reject, so ids up to 2 are taken without
       one. */
    if (i > 2 && dixLookupDevice(&dev, i, client, DixGetAttrAccess) != Success) continue;
    /* Finds the last byte that is not zero; j ends at -1 for an empty mask, which is left out. */
    for (j = (int)xi2mask_mask_size(others->xi2mask) - 1; j >= 0 && !mask[j]; j--) {
    }
    if (j < 0) continue;
    Put16(at, (uint16_t)i, 0);
    /* Rounds j + 1 bytes up to words: j = 3 gives 1, j = 4 gives 2. */
    Put16(at + 2, (uint16_t)((j + 4) / 4), 0);
    memcpy(at + 4, mask, (size_t)j + 1);
    at += 4 + 4 * (size_t)((j + 4) / 4);
    masks++;
  }
  if (!masks) {
    free(rep);
    return NULL;
  }
  rep[0] = X_Reply;
  /* Counts only the words after the 32-byte header, as X replies do. The sequence number at bytes
     2-3 stays 0 here. */
  length = (uint32_t)((at - rep - 32) / 4);
  memcpy(rep + 4, &length, 4);
  memcpy(rep + 8, &masks, 2);
  *bytes = (size_t)(at - rep);
  return rep;
}

/* The noted version only rises: 2.4 is noted as 2.3, and a later request for 2.0 leaves it there.
   Versions below 2 are ignored. */
void KSLeanXInputOwn_NoteVersion(ClientPtr client, int major, int minor) {
  XIClientPtr xi = dixLookupPrivate(&client->devPrivates, XIClientPrivateKey);
  if (!xi || major < 2) return;
  if (major > 2 || (major == 2 && minor > 3)) major = 2, minor = 3;
  /* As the stock server does for clients of 2.2 and later: the highest
   * version asked for counts. */
  if (major > xi->major_version || (major == xi->major_version && minor > xi->minor_version)) {
    xi->major_version = major;
    xi->minor_version = minor;
  }
}
