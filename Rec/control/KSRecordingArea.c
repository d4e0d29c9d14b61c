/* Key interceptions: matched against the key events of the proxy's screen windows on
 * the real server, before the proxy core delivers them. Xlib side: the handlers hang
 * on the recording Xlib layer's records of the screen windows. */
#include "Rec/control/KSRecordingArea.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "Rec/control/ScribCtrlExt.h"
#include "Rec/control/ScribCtrlHost.h"
#include "Rec/xlib/KvXlib.h"
#include "Rec/xlib/KvXlibXID.h"
#include "base/KSLog.h"

#define KS_MAX_SCREENS 256

static KSLogSection gRecordingAreaLog = NULL;
static KSEventInterceptor_Node* gInterceptions = NULL; /* newest first */
static KvXlibCoreEventHandler* gKeyPressHandlers[KS_MAX_SCREENS];
static KvXlibCoreEventHandler* gKeyReleaseHandlers[KS_MAX_SCREENS];

void KSRecordingArea_Init(KvError* err) {
  if (!gRecordingAreaLog) gRecordingAreaLog = KSLogSect("Proxy-KSRecordingArea", err);
}

void KSEventInterceptor_Init(KvError* err) {
  (void)err;
  memset(gKeyPressHandlers, 0, sizeof gKeyPressHandlers);
  memset(gKeyReleaseHandlers, 0, sizeof gKeyReleaseHandlers);
}

static int Matches(const KSEventInterceptor_KeyInterception* k, int type, unsigned state,
                   unsigned keycode) {
  if ((state & (unsigned)k->fModifierMask) != (unsigned)k->fModifierValue) return 0;
  if (k->fKeycode != -1 && (unsigned)k->fKeycode != keycode) return 0;
  return type == KeyPress ? k->fOnPress : k->fOnRelease;
}

/* 1: the proxy core delivers the key as usual; 0: it is swallowed. Every matching
 * interception is reported, also after one of them swallowed the key. */
static int KeyHandler(KvXlibCoreEventHandler* handler, KvXlibXID window, void* event, void* data,
                      KvError* err) {
  const XKeyEvent* key = &((KvXlibEvent*)event)->native.xkey;
  KvXlibXID root = KvXlibEvent_Object(key->root);
  uint32_t screen = 0;
  int result = 1;
  KSEventInterceptor_Node* n;
  (void)handler, (void)window, (void)data, (void)err;
  if (key->type != KeyPress && key->type != KeyRelease) return 1;
  if (root && root != KvXlib_None && root->type == KvXlibXIDType_Window)
    screen = (uint32_t)root->u.window.screen;
  for (n = gInterceptions; n; n = n->fNext) {
    if (n->fKind != 0 || !Matches(n->fInterception, key->type, key->state, key->keycode)) continue;
    KSLOG_ENTRY(gRecordingAreaLog, "KSRecordingArea", "interception %u: %s of keycode %u, state 0x%x\n",
                n->fId, key->type == KeyPress ? "press" : "release", key->keycode, key->state);
    if (key->type == KeyPress)
      ScribCtrlExtSvr_InterceptedEvent_KeyPress(n->fId, key->x, key->y, screen, key->state, key->keycode);
    else
      ScribCtrlExtSvr_InterceptedEvent_KeyRelease(n->fId, key->x, key->y, screen, key->state,
                                                  key->keycode);
    if (!n->fInterception->fPassOn) result = 0;
  }
  return result;
}

static void RegisterHandlers(KvXlibCoreEventHandler** table, int type, KvError* err) {
  int s;
  for (s = 0; s < ScribCtrlHost_NumScreens() && s < KS_MAX_SCREENS; s++) {
    KvXlibXID window;
    if (table[s]) continue;
    window = ScribCtrlHost_DefaultWindowOfScreen(s);
    if (!window || window == KvXlib_None) continue;
    table[s] = KvXlibXID_RegisterCoreEventHandler(window, type, 0, KeyHandler, (void*)(intptr_t)s, err);
  }
}

KSEventInterceptor_Node* KSEventInterceptor_DefineInterception_Key(uint32_t id, int modifierMask,
                                                                   int modifierValue, int keycode,
                                                                   int onPress, int onRelease,
                                                                   int passOn, KvError* err) {
  KSEventInterceptor_Node* n = Kvmem_alloc(sizeof *n, err);
  KSEventInterceptor_KeyInterception* k = n ? Kvmem_alloc(sizeof *k, err) : NULL;
  if (!k) {
    free(n);
    return NULL;
  }
  k->fModifierMask = modifierMask;
  k->fModifierValue = modifierValue;
  k->fKeycode = keycode;
  k->fOnPress = onPress;
  k->fOnRelease = onRelease;
  k->fPassOn = passOn;
  n->fKind = 0;
  n->fInterception = k;
  n->fId = id;
  n->fNext = gInterceptions;
  if (gInterceptions) gInterceptions->fLink = &n->fNext;
  n->fLink = &gInterceptions;
  gInterceptions = n;
  RegisterHandlers(gKeyPressHandlers, KeyPress, err);
  RegisterHandlers(gKeyReleaseHandlers, KeyRelease, err);
  KSLOG_ENTRY(gRecordingAreaLog, "KSRecordingArea",
              "interception %u: mask 0x%x, value 0x%x, keycode %d, press %d, release %d, pass on %d\n",
              id, modifierMask, modifierValue, keycode, onPress, onRelease, passOn);
  return n;
}

int KSEventInterceptor_DeleteInterception(uint32_t id) {
  KSEventInterceptor_Node* n;
  for (n = gInterceptions; n; n = n->fNext)
    if (n->fId == id) break;
  if (!n) return 0;
  *n->fLink = n->fNext;
  if (n->fNext) n->fNext->fLink = n->fLink;
  free(n->fInterception);
  free(n);
  return 1;
}
