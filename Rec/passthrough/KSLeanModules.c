/* The plain pass-through modules: XKB, the Generic Event Extension and RandR.
 * Each request is translated, sent on the client's own connection and its
 * answer translated back; events come back translated. */
#include <dix-config.h>

#include "Rec/passthrough/KSLeanProxy.h"

#include <string.h>

#include <X11/X.h>
#include "dixstruct.h"
#include "extinit.h"
#include "extnsionst.h"

#include "Rec/passthrough/KSLeanProxyInt.h"
#include "Rec/passthrough/KSLeanModules.h"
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

/* XkbSelectEvents on a device without keys (the core pointer, say) is
 * accepted here and not passed on: the real server (X.Org 21.1) keeps such an
 * interest past its client and then loops for ever when it shuts down.
 * Nothing is lost: a device without keys has no keyboard state to report.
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
  if (device >= KSXKB_UseCoreKbd || !(cd = KSLeanProxy_GetExtensionClientData(client, ext))) return -1;
  priv = KSClient_GetPrivate(client);
  if (!priv || !priv->display) return -1;
  priv->busy++;
  keys = KSLeanNative_DeviceHasKeys(priv->display, device);
  priv->busy--;
  return keys ? -1 : Success;
}

static int PassAll(ClientPtr client, KSLeanExtension* ext, int swapped) {
  (void)client, (void)ext, (void)swapped;
  return -1;
}

#define KSLEAN_MODULE(Mod, M, NAME, EVENTS, ERRORS, FIXUP, SERVER_INIT, ANSWER_HERE)                                              \
  static KSLeanExtension* gExt##Mod;                                                             \
  static int Mod##_ReplyHandler(KSLeanExtensionClientData* cd, uint8_t* reply, size_t bytes,     \
                                const uint8_t* word, void* data, KvError* err) {                 \
    (void)data;                                                                                  \
    return KSLean_TranslateReply(cd, reply, bytes, word, KSDDX_idtrans_##M##_ReplyNativeToClient, \
                                 err);                                                           \
  }                                                                                              \
  static int Mod##_EventHandler(KSLeanExtensionClientData* cd, uint8_t* ev, size_t bytes,        \
                                KvError* err) {                                                  \
    return KSLean_TranslateEvent(cd, ev, bytes, KSDDX_idtrans_##M##_EventNativeToClient, err);   \
  }                                                                                              \
  static int Proc##Mod##_Dispatch(ClientPtr client) {                                            \
    int status_;                                                                                 \
    if ((status_ = ANSWER_HERE(client, gExt##Mod, 0)) >= 0) return status_;                      \
    return KSLeanProxy_DispatchTranslated(client, gExt##Mod, 0,                                  \
                                          KSDDX_idtrans_##M##_RequestClientToNative,             \
                                          Mod##_ReplyHandler, FIXUP);                            \
  }                                                                                              \
  static int Mod##_SProcDispatch(ClientPtr client) {                                             \
    int status_;                                                                                 \
    if ((status_ = ANSWER_HERE(client, gExt##Mod, 1)) >= 0) return status_;                      \
    return KSLeanProxy_DispatchTranslated(client, gExt##Mod, 1,                                  \
                                          KSDDX_idtrans_##M##_RequestClientToNative,             \
                                          Mod##_ReplyHandler, FIXUP);                            \
  }                                                                                              \
  static void Mod##_ResetProc(ExtensionEntry* e) { (void)e; }                                    \
  void Mod##_Init(void) {                                                                        \
    KvError err = NULL;                                                                          \
    SERVER_INIT();                                                                               \
    if (KSLean_NativeHasExtension(NAME, NULL, NULL, NULL))                                       \
      gExt##Mod = KSLeanProxy_AddAndRegisterExtension(NAME, Mod##_EventHandler, NULL, EVENTS,    \
                                                      ERRORS, Proc##Mod##_Dispatch,              \
                                                      Mod##_SProcDispatch, Mod##_ResetProc);     \
    KSDDX_idtrans_##M##_Init(&err);                                                              \
    KSDDX_ReportAndReleaseError(#Mod "_Init", &err);                                             \
  }

/* The server's own code of each extension is initialised as usual (its
 * keyboard, devices and screens run on it inside the proxy); only the
 * protocol goes to the real server. */
KSLEAN_MODULE(KSLeanXKB, xkb, "XKEYBOARD", 1, 1, NULL, XkbExtensionInit, XkbSelectOnDeviceWithoutKeys)
KSLEAN_MODULE(KSLeanGE, GenericEvent, "Generic Event Extension", 0, 0, CapGenericEventVersion,
              GEExtensionInit, PassAll)
KSLEAN_MODULE(KSLeanRandR, RandR, "RANDR", 2, 4, CapRandRVersion, RRExtensionInit, PassAll)
