/* The plain pass-through modules: XKB, the Generic Event Extension and RandR.
 * Each request is translated, sent on the client's own connection and its
 * answer translated back; events come back translated. */
#include <dix-config.h>

#include "Rec/passthrough/KSLeanProxy.h"

#include <stddef.h>
#include <string.h>

#include <X11/X.h>
#include "dixstruct.h"
#include "extinit.h"
#include "extnsionst.h"
#include "misc.h"
#include "os.h"
#include "xkbsrv.h"
#include <X11/extensions/XKBproto.h>

#include "Rec/passthrough/KSLeanProxyInt.h"
#include "Rec/passthrough/KSLeanModules.h"
#include "Rec/passthrough/KSLeanXkbKeymap.h"
#include "Rec/passthrough/KSWireFields.h"
#include "Rec/passthrough/KSXkbNoticeOrder.h"
#include "Rec/proxy/Display.h"
#include "Rec/proxy/Report.h"

/* Replies: translated native to client; a reply that cannot be translated
 * answers as an error rather than never. */
int KSLean_TranslateReply(KSLeanExtensionClientData* cd, uint8_t* reply, size_t bytes,
                          const uint8_t* word, KSLeanReplyTranslator translate, KvError* err) {
  if (!reply) return 2;
  if (translate(cd, reply, reply + bytes, cd->client->swapped, word, err) &&
      !(*err && (*err)->type != KvError_NoError))
    return 1;
  KSLeanProxy_SendUntranslatableError(cd, reply, word);
  return 2;
}

int KSLean_TranslateEvent(KSLeanExtensionClientData* cd, uint8_t* ev, size_t bytes,
                          KSLeanEventTranslatorFn translate, KvError* err) {
  if (translate(cd, ev, ev + bytes, cd->client->swapped, err) &&
      !(*err && (*err)->type != KvError_NoError))
    return 0;
  return 2;
}

/* Asks the real server whether it has the extension at all. */
int KSLean_NativeHasExtension(const char* name, int* major, int* first_event, int* first_error) {
  int a, b, c;
  if (!xnestDisplay) return 0;
  if (!XQueryExtension(xnestDisplay, name, major ? major : &a, first_event ? first_event : &b,
                       first_error ? first_error : &c))
    return 0;
  return 1;
}

/* The proxy passes RandR through as far as 1.5: leases (1.6) name
 * resources it cannot translate. The request is in host order here. */
static void CapRandRVersion(uint8_t* req, const uint8_t* end) {
  uint32_t major, minor;
  if (req[1] != 0 || end - req < 12) return;
  memcpy(&major, req + 4, 4);
  memcpy(&minor, req + 8, 4);
  if (major > 1 || (major == 1 && minor > 5)) {
    major = 1, minor = 5;
    memcpy(req + 4, &major, 4);
    memcpy(req + 8, &minor, 4);
  }
}

uint32_t KSLean_NativeRootWindow(void) {
  return xnestDisplay ? (uint32_t)DefaultRootWindow(xnestDisplay) : 0;
}

/* The client's own connection is Xlib's too: libXext asks the Generic Event Extension
 * for version 1.0 on it when libXi first serves the proxy there. The real server refuses
 * every later request of a connection that once asked for a version above 1 (and
 * libXext then frees its records twice), so a client's query for a higher major version
 * goes out as 1.0, the one version there is. The request is in host order here. */
static void CapGenericEventVersion(uint8_t* req, const uint8_t* end) {
  uint16_t major, minor;
  if (req[1] != 0 || end - req < 8) return;
  memcpy(&major, req + 4, 2);
  memcpy(&minor, req + 6, 2);
  if (major > 1) {
    major = 1, minor = 0;
    memcpy(req + 4, &major, 2);
    memcpy(req + 6, &minor, 2);
  }
}

#define KSXKB_SelectEvents 1
#define KSXKB_UseCoreKbd 0x100
#define KSXKB_UseCorePtr 0x200

#define KSXKB_NewKeyboardNotifyMask (1 << 0)
#define KSXKB_MapNotifyMask (1 << 1)
#define KSXKB_StateNotifyMask (1 << 2)
#define KSXKB_AllStateComponents 0x3fff
#define KSXKB_AllNewKeyboardDetails 0x7

/* The details a selection leaves of one event type (bit), from those the
 * client had: none when cleared, every one when selected whole, else as the
 * pair (which, details) at *p says, which it then passes. */
static unsigned SelectedDetails(unsigned had, uint16_t bit, uint16_t affect, uint16_t clear, uint16_t all,
                                unsigned every, const uint8_t** p, const uint8_t* end, int swapped) {
  uint16_t which, details;
  if (!(affect & bit)) return had;
  if (clear & bit) return 0;
  if (all & bit) return every;
  if (end - *p < 4) return had;
  which = KSWire_Card16(*p, swapped);
  details = KSWire_Card16(*p + 2, swapped);
  *p += 4;
  return (had & ~which) | (details & which);
}

/* Keeps which StateNotify and NewKeyboardNotify details a client selects on
 * the core keyboard (by XkbUseCoreKbd or by its id), for the notifications
 * the proxy makes itself, and which keymap parts it hears of changes to
 * (KSLeanXkbKeymap). The request still goes to the real server. Its details
 * come after the header, one pair per event type selected in part,
 * NewKeyboardNotify's first. */
static void NoteStateSelection(ClientPtr client, KSLeanExtension* ext, const uint8_t* req,
                               const uint8_t* end, int swapped, uint16_t device) {
  KSLeanExtensionClientData* cd;
  KSClientPrivate* priv;
  uint16_t affect, clear, all;
  const uint8_t* p = req + 16;
  if (end - req < 16) return;
  affect = KSWire_Card16(req + 6, swapped);
  clear = KSWire_Card16(req + 8, swapped);
  all = KSWire_Card16(req + 10, swapped);
  if (!(affect & (KSXKB_StateNotifyMask | KSXKB_NewKeyboardNotifyMask | KSXKB_MapNotifyMask))) return;
  if (!(cd = KSLeanProxy_GetExtensionClientData(client, ext))) return;
  priv = KSClient_GetPrivate(client);
  if (!priv || !priv->display) return;
  if (!cd->xkbCoreKeyboard) {
    priv->busy++;
    cd->xkbCoreKeyboard = KSLeanNative_CoreKeyboardId(priv->display);
    priv->busy--;
  }
  KSLeanXkbKeymap_NoteSelection(cd, affect, KSWire_Card16(req + 12, swapped), KSWire_Card16(req + 14, swapped),
                                device == KSXKB_UseCoreKbd || device == cd->xkbCoreKeyboard);
  if (device != KSXKB_UseCoreKbd && device != cd->xkbCoreKeyboard) return;
  cd->xkbNewKeyboardDetails = SelectedDetails(cd->xkbNewKeyboardDetails, KSXKB_NewKeyboardNotifyMask, affect,
                                              clear, all, KSXKB_AllNewKeyboardDetails, &p, end, swapped);
  cd->xkbStateDetails = SelectedDetails(cd->xkbStateDetails, KSXKB_StateNotifyMask, affect, clear, all,
                                        KSXKB_AllStateComponents, &p, end, swapped);
}

/* XkbSelectEvents on a device without keys (the core pointer, say) is
 * accepted here and not passed on: the real server (X.Org 21.1) keeps such an
 * interest past its client and then loops for ever when it shuts down.
 * Nothing is lost: a device without keys has no keyboard state to report.
 * A selection on the core keyboard is noted on the way (NoteStateSelection).
 * -1: not such a request, the pass-through serves it. */
static int XkbSelectOnDeviceWithoutKeys(ClientPtr client, KSLeanExtension* ext, int swapped) {
  const uint8_t* end;
  uint8_t* req = KSLeanProxy_Request(client, &end);
  KSLeanExtensionClientData* cd;
  KSClientPrivate* priv;
  uint16_t device;
  int keys;
  if (end - req < 6 || req[1] != KSXKB_SelectEvents) return -1;
  memcpy(&device, req + 4, 2);
  if (swapped) device = (uint16_t)(device << 8 | device >> 8);
  if (device == KSXKB_UseCorePtr) return Success;
  NoteStateSelection(client, ext, req, end, swapped, device);
  if (device >= KSXKB_UseCoreKbd || !(cd = KSLeanProxy_GetExtensionClientData(client, ext))) return -1;
  priv = KSClient_GetPrivate(client);
  if (!priv || !priv->display) return -1;
  priv->busy++;
  keys = KSLeanNative_DeviceHasKeys(priv->display, device);
  priv->busy--;
  return keys ? -1 : Success;
}

/* A client that takes XKB into use on the real server is an XKB client of the
 * proxy's server too: its core key events then carry the group in bits 13-14
 * of their state, as a server with XKB sends them, not folded into the
 * compatibility modifiers the server makes for clients without XKB. The
 * request still goes to the real server, which answers it. */
static int XkbRequestHere(ClientPtr client, KSLeanExtension* ext, int swapped) {
  const uint8_t* end;
  uint8_t* req = KSLeanProxy_Request(client, &end);
  if (end - req >= 4 && req[1] == X_kbUseExtension) client->xkbClientFlags |= _XkbClientInitialized;
  return XkbSelectOnDeviceWithoutKeys(client, ext, swapped);
}

static int PassAll(ClientPtr client, KSLeanExtension* ext, int swapped) {
  (void)client, (void)ext, (void)swapped;
  return -1;
}

static int KeepAll(KSLeanExtensionClientData* cd, const uint8_t* ev, size_t bytes) {
  (void)cd, (void)ev, (void)bytes;
  return 1;
}

/* The real server's StateNotify and NewKeyboardNotify of its core keyboard
 * are not passed on to a client the proxy tells of them itself
 * (KSLeanXKB_IndicateStateChange, KSLeanXKB_IndicateNewKeyboard): they arrive
 * on the client's own connection, which the proxy reads whenever it serves
 * the client, not in order with the key events and state changes it
 * delivers. The proxy takes every such notification of the real server on
 * its main connection, in order with the keys, and tells its clients from
 * there. */
static int KeepXkbEvent(KSLeanExtensionClientData* cd, const uint8_t* ev, size_t bytes) {
  unsigned told;
  if (KSXkbNoticeOrder_Holds(cd, ev, bytes)) return 0;
  if (bytes >= 32 && ev[1] == XkbMapNotify) KSLeanXkbKeymap_IndicateMapNotify(cd, ev);
  if (bytes < 32 || !cd->xkbCoreKeyboard) return 1;
  told = ev[1] == XkbStateNotify ? cd->xkbStateDetails : ev[1] == XkbNewKeyboardNotify ? cd->xkbNewKeyboardDetails : 0;
  /* Both have the device at the same place. */
  return !told || ev[offsetof(xkbStateNotify, deviceID)] != cd->xkbCoreKeyboard;
}

#define KSLEAN_MODULE(Mod, M, NAME, EVENTS, ERRORS, FIXUP, SERVER_INIT, ANSWER_HERE, KEEP_EVENT, ANSWER_COPY, \
                      MAIN_FIRST)                                                                \
  static KSLeanExtension* gExt##Mod;                                                             \
  static int Mod##_ReplyHandler(KSLeanExtensionClientData* cd, uint8_t* reply, size_t bytes,     \
                                const uint8_t* word, void* data, KvError* err) {                 \
    (void)data;                                                                                  \
    return KSLean_TranslateReply(cd, reply, bytes, word, KSDDX_idtrans_##M##_ReplyNativeToClient, \
                                 err);                                                           \
  }                                                                                              \
  static int Mod##_EventHandler(KSLeanExtensionClientData* cd, uint8_t* ev, size_t bytes,        \
                                KvError* err) {                                                  \
    if (!KEEP_EVENT(cd, ev, bytes)) return 2;                                                    \
    return KSLean_TranslateEvent(cd, ev, bytes, KSDDX_idtrans_##M##_EventNativeToClient, err);   \
  }                                                                                              \
  static int Proc##Mod##_Dispatch(ClientPtr client) {                                            \
    int status_;                                                                                 \
    if ((status_ = ANSWER_HERE(client, gExt##Mod, 0)) >= 0) return status_;                      \
    return KSLeanProxy_DispatchTranslated(client, gExt##Mod, 0,                                  \
                                          KSDDX_idtrans_##M##_RequestClientToNative,             \
                                          Mod##_ReplyHandler, FIXUP, ANSWER_COPY);               \
  }                                                                                              \
  static int Mod##_SProcDispatch(ClientPtr client) {                                             \
    int status_;                                                                                 \
    if ((status_ = ANSWER_HERE(client, gExt##Mod, 1)) >= 0) return status_;                      \
    return KSLeanProxy_DispatchTranslated(client, gExt##Mod, 1,                                  \
                                          KSDDX_idtrans_##M##_RequestClientToNative,             \
                                          Mod##_ReplyHandler, FIXUP, ANSWER_COPY);               \
  }                                                                                              \
  static void Mod##_ResetProc(ExtensionEntry* e) { (void)e; }                                    \
  void Mod##_Init(void) {                                                                        \
    KvError err = NULL;                                                                          \
    SERVER_INIT();                                                                               \
    if (KSLean_NativeHasExtension(NAME, NULL, NULL, NULL))                                       \
      gExt##Mod = KSLeanProxy_AddAndRegisterExtension(NAME, Mod##_EventHandler, NULL, EVENTS,    \
                                                      ERRORS, Proc##Mod##_Dispatch,              \
                                                      Mod##_SProcDispatch, Mod##_ResetProc);     \
    if (gExt##Mod) gExt##Mod->needsMainConnectionFirst = MAIN_FIRST;                             \
    KSDDX_idtrans_##M##_Init(&err);                                                              \
    KSDDX_ReportAndReleaseError(#Mod "_Init", &err);                                             \
  }

/* The server's own code of each extension is initialised as usual (its
 * keyboard, devices and screens run on it inside the proxy); only the
 * protocol goes to the real server. */
KSLEAN_MODULE(KSLeanXKB, xkb, "XKEYBOARD", 1, 1, NULL, XkbExtensionInit, XkbRequestHere, KeepXkbEvent,
              KSLeanXkbKeymap_Answer, KSLeanXkbKeymap_NeedsMainConnectionFirst)
KSLEAN_MODULE(KSLeanGE, GenericEvent, "Generic Event Extension", 0, 0, CapGenericEventVersion,
              GEExtensionInit, PassAll, KeepAll, NULL, NULL)
KSLEAN_MODULE(KSLeanRandR, RandR, "RANDR", 2, 4, CapRandRVersion, RRExtensionInit, PassAll, KeepAll, NULL,
              NULL)

/* Writes to every client of the XKB pass-through that the proxy tells of the
 * core keyboard itself and that selected some of the changed details (of
 * NewKeyboardNotify with newKeyboard, else of StateNotify): write gets the
 * client and the details of changed it selected. */
static void TellXkbClients(int newKeyboard, unsigned changed,
                           void (*write)(KSLeanExtensionClientData* cd, unsigned changed, const void* ev),
                           const void* ev) {
  int i;
  if (!gExtKSLeanXKB || !gExtKSLeanXKB->entry || !changed) return;
  for (i = 1; i < currentMaxClients; i++) {
    ClientPtr client = clients[i];
    KSClientPrivate* priv;
    KSLeanExtensionClientData* cd;
    if (!client || client->clientGone || !(priv = KSClient_GetPrivate(client))) continue;
    for (cd = priv->extensions; cd; cd = cd->next) {
      unsigned selected = changed & (newKeyboard ? cd->xkbNewKeyboardDetails : cd->xkbStateDetails);
      if (cd->extension == gExtKSLeanXKB && selected && cd->xkbCoreKeyboard) write(cd, selected, ev);
    }
  }
}

/* ev: the notification in the server's order, without what is the client's. */
static void WriteStateNotify(KSLeanExtensionClientData* cd, unsigned changed, const void* sn) {
  ClientPtr client = cd->client;
  xkbStateNotify ev = *(const xkbStateNotify*)sn;
  ev.type = (BYTE)cd->extension->entry->eventBase;
  ev.sequenceNumber = (CARD16)client->sequence;
  ev.deviceID = (CARD8)cd->xkbCoreKeyboard;
  ev.changed = (CARD16)changed;
  if (client->swapped) {
    swaps(&ev.sequenceNumber);
    swapl(&ev.time);
    swaps(&ev.baseGroup);
    swaps(&ev.latchedGroup);
    swaps(&ev.ptrBtnState);
    swaps(&ev.changed);
  }
  WriteToClient(client, sizeof ev, &ev);
}

void KSLeanXKB_IndicateStateChange(const void* state, unsigned changed, int keycode, int event_type,
                                   int request_major, int request_minor) {
  const XkbStateRec* st = state;
  xkbStateNotify ev;
  memset(&ev, 0, sizeof ev);
  ev.xkbType = XkbStateNotify;
  ev.time = GetTimeInMillis();
  ev.mods = st->mods;
  ev.baseMods = st->base_mods;
  ev.latchedMods = st->latched_mods;
  ev.lockedMods = st->locked_mods;
  ev.group = st->group;
  ev.baseGroup = st->base_group;
  ev.latchedGroup = st->latched_group;
  ev.lockedGroup = st->locked_group;
  ev.compatState = st->compat_state;
  ev.grabMods = st->grab_mods;
  ev.compatGrabMods = st->compat_grab_mods;
  ev.lookupMods = st->lookup_mods;
  ev.compatLookupMods = st->compat_lookup_mods;
  ev.ptrBtnState = st->ptr_buttons;
  ev.keycode = (KeyCode)keycode;
  ev.eventType = (CARD8)event_type;
  ev.requestMajor = (CARD8)request_major;
  ev.requestMinor = (CARD8)request_minor;
  TellXkbClients(0, changed, WriteStateNotify, &ev);
}

/* ev as for WriteStateNotify. */
static void WriteNewKeyboardNotify(KSLeanExtensionClientData* cd, unsigned changed, const void* nkn) {
  ClientPtr client = cd->client;
  xkbNewKeyboardNotify ev = *(const xkbNewKeyboardNotify*)nkn;
  (void)changed; /* the real server tells every change to a client that selected one */
  ev.type = (BYTE)cd->extension->entry->eventBase;
  ev.sequenceNumber = (CARD16)client->sequence;
  ev.deviceID = (CARD8)cd->xkbCoreKeyboard;
  if (client->swapped) {
    swaps(&ev.sequenceNumber);
    swapl(&ev.time);
    swaps(&ev.changed);
  }
  WriteToClient(client, sizeof ev, &ev);
}

void KSLeanXKB_IndicateNewKeyboard(int old_device, int min_keycode, int max_keycode, int old_min_keycode,
                                   int old_max_keycode, unsigned changed, int request_major, int request_minor) {
  xkbNewKeyboardNotify ev;
  KSLeanXkbKeymap_IndicateNewKeyboard();
  memset(&ev, 0, sizeof ev);
  ev.xkbType = XkbNewKeyboardNotify;
  ev.time = GetTimeInMillis();
  ev.oldDeviceID = (CARD8)old_device;
  ev.minKeyCode = (KeyCode)min_keycode;
  ev.maxKeyCode = (KeyCode)max_keycode;
  ev.oldMinKeyCode = (KeyCode)old_min_keycode;
  ev.oldMaxKeyCode = (KeyCode)old_max_keycode;
  ev.requestMajor = (CARD8)request_major;
  ev.requestMinor = (CARD8)request_minor;
  ev.changed = (CARD16)changed;
  TellXkbClients(1, changed, WriteNewKeyboardNotify, &ev);
}
