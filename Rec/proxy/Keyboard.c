/* The core keyboard: keycodes, keysyms and modifiers copied from the real
 * server into the server's own structures. */
#include <dix-config.h>

#include "Rec/proxy/Keyboard.h"

#include <stdlib.h>
#include <string.h>

#include <X11/X.h>
#include <X11/Xatom.h>
#include <X11/Xproto.h>
#include <X11/keysym.h>
#include "dix.h"
#include "input.h"
#include "inputstr.h"
#include "property.h"
#include "scrnintstr.h"
#include "windowstr.h"
#include "xkbsrv.h"

#include "Rec/passthrough/KSLeanProxy.h"
#include "base/KSLog.h"

#include "Rec/proxy/Args.h"
#include "Rec/proxy/Display.h"
#include "Rec/proxy/Events.h"
#include "Rec/proxy/Handlers.h"
#include "Rec/proxy/KSProxySeam.h"
#include "Rec/proxy/NativeKeymap.h"
#include "Rec/proxy/Report.h"
#include "Rec/proxy/Window.h"

DeviceIntPtr xnestKeyboardDevice;
static KSLogSection gLog;

static void Bell(int volume, DeviceIntPtr pDev, void* ctrl, int cls) {
  (void)pDev, (void)ctrl, (void)cls;
  if (xnestDisplay) KvXlib_XBell(xnestDisplay, volume);
}

/* The bell procedure of the server's other keyboards (the master and the
 * XTEST keyboard). A client's bell request reaches every keyboard of its core
 * keyboard, this one among them, which rings the real bell already: ringing
 * here too would ring it three times. Bells of the server itself, outside any
 * request, still ring. */
void DDXRingBell(int volume, int pitch, int duration) {
  (void)pitch, (void)duration;
  if (xnestDisplay && !GetCurrentClient()) KvXlib_XBell(xnestDisplay, volume);
}

static void ChangeKeyboardControl(DeviceIntPtr pDev, KeybdCtrl* ctrl) { (void)pDev, (void)ctrl; }

/* The keymap arrives as Xlib's array of unsigned long keysyms and as Xlib's
 * modifier map; both are copied into the server's own types. */
static void InitKeymap(DeviceIntPtr pDev) {
  int min, max, width, i, j, n;
  KSXlibKeySym* xsyms;
  KeySymsRec syms;
  CARD8 modmap[MAP_LENGTH];
  XModifierKeymap* mk;

  KvXlib_XDisplayKeycodes(xnestDisplay, &min, &max);
  xsyms = XGetKeyboardMapping(xnestDisplay, min, max - min + 1, &width);
  /* An XKB server reports each key's first group twice more in the core map
   * (columns 3-4 and beyond); handed back as they are, those columns would
   * become extra groups here. Only keys with a real second group keep it. */
  {
    int keys = max - min + 1, used = width < 2 ? width : 2, k;
    for (k = 0; xsyms && width >= 4 && k < keys; k++) {
      const KSXlibKeySym* row = xsyms + (size_t)k * width;
      if (row[2] != row[0] || row[3] != row[1]) used = 4;
    }
    n = keys * used;
    syms.map = calloc(n ? n : 1, sizeof(KeySym));
    for (k = 0; xsyms && k < keys; k++)
      for (i = 0; i < used; i++) syms.map[k * used + i] = (KeySym)xsyms[(size_t)k * width + i];
    width = used;
  }
  if (xsyms) XFree(xsyms);
  syms.minKeyCode = min;
  syms.maxKeyCode = max;
  syms.mapWidth = width;

  memset(modmap, 0, sizeof modmap);
  mk = XGetModifierMapping(xnestDisplay);
  for (j = 0; mk && j < 8; j++)
    for (i = 0; i < mk->max_keypermod; i++) {
      unsigned kc = mk->modifiermap[j * mk->max_keypermod + i];
      if (kc) modmap[kc] |= 1 << j;
    }
  if (mk) XFreeModifiermap(mk);

  InitKeyboardDeviceStruct(pDev, NULL, Bell, ChangeKeyboardControl);
  XkbApplyMappingChange(pDev, &syms, min, max - min + 1, modmap, serverClient);
  free(syms.map);
}

/* The real rules names go onto the proxy's first root as they are, so that
 * clients asking for the keyboard's rules (setxkbmap -query) see the real
 * server's. Without a root yet the server's own value stays. */
static void TakeRulesProperty(const char* data, int len) {
  Atom name = MakeAtom("_XKB_RULES_NAMES", strlen("_XKB_RULES_NAMES"), TRUE);
  if (screenInfo.numScreens < 1 || !screenInfo.screens[0]->root || name == None) return;
  dixChangeWindowProperty(serverClient, screenInfo.screens[0]->root, name, XA_STRING, 8,
                          PropModeReplace, len, data, TRUE);
}

/* The rules names of the real server's keyboard (its _XKB_RULES_NAMES root
 * property) become the server's rules defaults; without the property the
 * server's own defaults stay. 1 when they differ from the ones taken before. */
static int TakeNativeRulesNames(void) {
  static char* taken;
  static size_t takenBytes;
  KSNativeID atom, type;
  int format, changed = 0;
  unsigned long items, after;
  unsigned char* data = NULL;
  atom = XInternAtom(xnestDisplay, "_XKB_RULES_NAMES", True);
  if (atom == None) return 0;
  if (XGetWindowProperty(xnestDisplay, DefaultRootWindow(xnestDisplay), atom, 0, 10000, False,
                         XA_STRING, &type, &format, &items, &after, &data) == Success &&
      data && format == 8 && items > 0 &&
      (!taken || takenBytes != items || memcmp(taken, data, items) != 0)) {
    const char* names[5] = {"", "", "", "", ""};
    const char* p = (const char*)data;
    const char* end = p + items;
    XkbRMLVOSet rmlvo;
    int i;
    char* copies[5];
    char* keep = malloc(items);
    if (keep) memcpy(keep, data, items);
    free(taken);
    taken = keep;
    takenBytes = keep ? items : 0;
    changed = 1;
    for (i = 0; i < 5 && p < end; i++) {
      names[i] = p;
      p += strnlen(p, end - p) + 1;
    }
    /* The property need not end with a NUL; copy each name with its bound. */
    for (i = 0; i < 5; i++) {
      size_t n = names[i][0] ? strnlen(names[i], end - names[i]) : 0;
      copies[i] = strndup(names[i], n);
    }
    if (!gLog) gLog = KSLogSect("KSProxy-keyboard", NULL);
    KSLOG_ENTRY(gLog, "Keyboard",
                "xkb=( rules=\"%s\", model=\"%s\", layout=\"%s\", variants=\"%s\", options=\"%s\")\n",
                copies[0], copies[1], copies[2], copies[3], copies[4]);
    rmlvo.rules = copies[0];
    rmlvo.model = copies[1];
    rmlvo.layout = copies[2];
    rmlvo.variant = copies[3];
    rmlvo.options = copies[4];
    XkbSetRulesDflts(&rmlvo);
    for (i = 0; i < 5; i++) free(copies[i]);
    TakeRulesProperty((const char*)data, (int)items);
  }
  if (data) XFree(data);
  return changed;
}

static void TakeRepeatControls(DeviceIntPtr dev, unsigned delay, unsigned interval, int repeat) {
  XkbControlsPtr ctrls;
  XkbControlsRec old;
  if (!dev->key || !dev->key->xkbInfo || !dev->key->xkbInfo->desc->ctrls) return;
  ctrls = dev->key->xkbInfo->desc->ctrls;
  old = *ctrls;
  ctrls->repeat_delay = delay;
  ctrls->repeat_interval = interval;
  if (repeat)
    ctrls->enabled_ctrls |= XkbRepeatKeysMask;
  else
    ctrls->enabled_ctrls &= ~XkbRepeatKeysMask;
  XkbDDXChangeControls(dev, &old, ctrls);
}

static void TakeNativeRepeatControls(DeviceIntPtr pDev) {
  unsigned delay, interval;
  int repeat;
  if (!KSProxy_NativeKeyboardControls(xnestDisplay, &delay, &interval, &repeat)) return;
  /* Clients ask the virtual core keyboard, which keeps controls of its own:
   * both get the real ones. */
  TakeRepeatControls(pDev, delay, interval, repeat);
  if (inputInfo.keyboard && inputInfo.keyboard != pDev)
    TakeRepeatControls(inputInfo.keyboard, delay, interval, repeat);
}

/* The real server's XKB keymap, compiled by the server from its source text
 * (so it lives in the server's own structures), with the real keyboard's
 * repeat controls. Falls back to the core map when the real server has no
 * XKB or its keymap does not compile here. */
static Bool InitXkbKeymap(DeviceIntPtr pDev) {
  size_t len = 0;
  char* text = KSProxy_NativeKeymapText(xnestDisplay, &len);
  Bool ok;
  if (!text) {
    ErrorF("Unable to initialize XKEYBOARD extension.\n");
    return FALSE;
  }
  TakeNativeRulesNames();
  ok = InitKeyboardDeviceStructFromString(pDev, text, (int)len, Bell, ChangeKeyboardControl);
  free(text);
  if (!ok) return FALSE;
  TakeNativeRepeatControls(pDev);
  return TRUE;
}

/* The real server's key vector: keys held while the pointer was outside the
 * proxy's windows are down there, not in the proxy's own key state. */
void xnestGetKeymap(char* keys) {
  if (xnestDisplay)
    XQueryKeymap(xnestDisplay, keys);
  else
    memset(keys, 0, 32);
}

static void SelectOnScreens(void) {
  int s;
  for (s = 0; s < xnestNumScreens; s++)
    if (xnestDefaultWindows[s])
      KvXlib_XSelectInput(xnestDisplay, xnestDefaultWindows[s], xnestEventMask[s] | FocusChangeMask);
}

static void ForwardStateNotify(DeviceIntPtr kbd, xkbStateNotify* pSN);

/* The core keyboard is the real one: the master keyboard and the XTEST
 * keyboard get its keymap from the start, so that the real keyboard's state
 * (a second layout's group above all) fits them before any key came, and
 * keys sent with XTEST mean what they mean on the real keyboard. */
static void ShareKeymap(DeviceIntPtr pDev) {
  DeviceIntPtr master = inputInfo.keyboard, xtest = master ? GetXTestDevice(master) : NULL;
  if (!pDev->key || !pDev->key->xkbInfo) return;
  if (master && master != pDev && master->key) XkbCopyDeviceKeymap(master, pDev);
  if (xtest && xtest != pDev && xtest->key) XkbCopyDeviceKeymap(xtest, pDev);
}

int xnestKeyboardProc(DeviceIntPtr pDev, int onoff) {
  int s;
  switch (onoff) {
    case DEVICE_INIT:
      if (!InitXkbKeymap(pDev)) InitKeymap(pDev);
      gXkbStateNotifyHook = ForwardStateNotify;
      break;
    case DEVICE_ON:
      if (KSDDX_SyncKeyboardConfig) ShareKeymap(pDev);
      for (s = 0; s < xnestNumScreens; s++) xnestEventMask[s] |= XNEST_KEYBOARD_EVENT_MASK;
      SelectOnScreens();
      break;
    case DEVICE_OFF:
      for (s = 0; s < xnestNumScreens; s++) xnestEventMask[s] &= ~XNEST_KEYBOARD_EVENT_MASK;
      SelectOnScreens();
      break;
    default:
      break;
  }
  return Success;
}

static void TakeState(DeviceIntPtr dev, const KSProxyNativeXkbState* st) {
  XkbSrvInfoPtr xkbi;
  if (!dev || !dev->key || !dev->key->xkbInfo) return;
  xkbi = dev->key->xkbInfo;
  xkbi->state.base_mods = st->baseMods;
  xkbi->state.latched_mods = st->latchedMods;
  xkbi->state.locked_mods = st->lockedMods;
  xkbi->state.base_group = st->baseGroup;
  xkbi->state.latched_group = st->latchedGroup;
  xkbi->state.locked_group = st->lockedGroup;
  XkbComputeDerivedState(xkbi);
}

/* The keyboard and its master take the state st of the real keyboard. Events
 * queued before are delivered first, so that the state belongs to the event
 * that follows (the server derives the core state of a key event from its
 * master's state); a change is told before that event, with its cause, as
 * any change is. */
static void TakeKeyboardState(const KSProxyNativeXkbState* st) {
  DeviceIntPtr dev = xnestKeyboardDevice, master;
  XkbStateRec before;
  xkbStateNotify sn;
  if (!dev || !dev->key) return;
  ProcessInputEvents();
  TakeState(dev, st);
  if (IsFloating(dev)) return;
  master = GetMaster(dev, MASTER_KEYBOARD);
  if (!master || !master->key || !master->key->xkbInfo) return;
  before = master->key->xkbInfo->state;
  TakeState(master, st);
  memset(&sn, 0, sizeof sn);
  sn.changed = XkbStateChangedFlags(&before, &master->key->xkbInfo->state);
  sn.keycode = st->keycode;
  sn.eventType = st->eventType;
  /* A request of the real server's XKB is one of the proxy's XKB, whose
   * requests go there. */
  sn.requestMajor = st->byXkbRequest ? XkbReqCode : st->requestMajor;
  sn.requestMinor = st->requestMinor;
  if (sn.changed) XkbSendStateNotify(master, &sn);
}

/* With syncKeyboardConfig the real server's modifiers are taken as they are,
 * without made-up modifier key events: the proxy keeps no keyboard of its
 * own, and its clients must not see keys nobody pressed. A key event tells
 * only the effective modifiers; the group stays as the real server's
 * StateNotify set it. */
static void TakeNativeModifierState(unsigned mods) {
  DeviceIntPtr dev = xnestKeyboardDevice;
  XkbStatePtr now;
  KSProxyNativeXkbState st;
  if (!dev || !dev->key) return;
  now = &dev->key->xkbInfo->state;
  if ((XkbStateFieldFromRec(now) & 0xff) == mods) return;
  memset(&st, 0, sizeof st);
  st.baseMods = mods;
  st.baseGroup = now->base_group;
  st.latchedGroup = now->latched_group;
  st.lockedGroup = now->locked_group;
  TakeKeyboardState(&st);
}

void xnestTakeNativeXkbState(const KSProxyNativeXkbState* st) {
  if (!KSDDX_SyncKeyboardConfig) return;
  /* A group locked in the new layout would fold back into the old keymap's. */
  xnestSettleNativeLayoutChange();
  TakeKeyboardState(st);
}

/* The XKB clients' keyboard requests go to the real server, so they are told
 * of its new keyboard whether or not the proxy's keyboard follows it. Qt
 * builds its keymap and keyboard state anew from the notification: from the
 * client's own connection it came whenever the proxy next read there, before
 * a state change or after keys that the real server sent after it. */
void xnestTakeNativeNewKeyboard(const KSProxyNativeNewKeyboard* nk) {
  /* A keymap loaded whole (setxkbmap), not one device's taken for another's. */
  if (nk->byXkbRequest && nk->requestMinor == X_kbGetKbdByName) xnestTakeNativeLayoutChange();
  ProcessInputEvents();
  KSLeanXKB_IndicateNewKeyboard((int)nk->oldDevice, (int)nk->minKeycode, (int)nk->maxKeycode,
                                (int)nk->oldMinKeycode, (int)nk->oldMaxKeycode, nk->changed,
                                nk->byXkbRequest ? XkbReqCode : (int)nk->requestMajor, (int)nk->requestMinor);
}

/* A layout of the real server added, removed or changed after the start
 * (setxkbmap, a desktop session applying the user's layouts): the keyboard,
 * its master and the XTEST keyboard take the new keymap, so that the real
 * keyboard's group fits them (a group the keymap lacks folds back to the
 * first), and the rules names follow. Once per burst of changes, after
 * LAYOUT_SETTLE_USECS without one, or at once when a key or a change of
 * state comes before that: what is typed after a change must meet the new
 * keymap (xdotool types in the new layout's second group right after
 * setxkbmap). Each reading is a run of xkbcomp. The
 * rules property is set just after the keymap; while it has not changed, it
 * is looked at again a few times. The clients are told by the real server's
 * own notices, which reach them through the pass-through and the core
 * mapping notices (KSKeymapPaths.h): the copies here change no keymap a
 * client reads. */
#define LAYOUT_SETTLE_USECS 100000
#define RULES_LOOKS 5
#define RULES_LOOK_USECS 200000

static xnestTimer* gLayoutTimer;
static int gKeymapToTake, gRulesLooksLeft;

static void CopyKeymapTo(DeviceIntPtr dst, DeviceIntPtr src) {
  if (!dst || dst == src || !dst->key || !dst->key->xkbInfo) return;
  if (XkbCopyKeymap(dst->key->xkbInfo->desc, src->key->xkbInfo->desc))
    XkbComputeDerivedState(dst->key->xkbInfo);
}

static void TakeNativeKeymap(void) {
  DeviceIntPtr dev = xnestKeyboardDevice, master = inputInfo.keyboard;
  size_t len = 0;
  char* text;
  XkbDescPtr xkb;
  if (!dev || !dev->key || !dev->key->xkbInfo) return;
  if (!(text = KSProxy_NativeKeymapText(xnestDisplay, &len))) return;
  xkb = XkbCompileKeymapFromString(dev, text, (int)len);
  free(text);
  if (!xkb) return;
  /* Keys read before the change go out under the old keymap. */
  ProcessInputEvents();
  if (XkbCopyKeymap(dev->key->xkbInfo->desc, xkb)) {
    XkbComputeDerivedState(dev->key->xkbInfo);
    CopyKeymapTo(master, dev);
    CopyKeymapTo(master ? GetXTestDevice(master) : NULL, dev);
    TakeNativeRepeatControls(dev);
  }
  XkbFreeKeyboard(xkb, XkbAllComponentsMask, TRUE);
}

static void LayoutTimer(void* data, xnestTimer* t) {
  KvError err = NULL;
  (void)data, (void)t;
  gLayoutTimer = NULL;
  if (gKeymapToTake) {
    gKeymapToTake = 0;
    TakeNativeKeymap();
  }
  if (TakeNativeRulesNames() || --gRulesLooksLeft <= 0) return;
  gLayoutTimer = xnestAddRelTimer(RULES_LOOK_USECS, LayoutTimer, NULL, &err);
  KSDDX_ReportAndReleaseError("xnestTakeNativeLayoutChange: rules", &err);
}

void xnestSettleNativeLayoutChange(void) {
  if (!gKeymapToTake) return;
  gKeymapToTake = 0;
  /* The timer stays for the rules' looks. */
  TakeNativeKeymap();
}

void xnestTakeNativeLayoutChange(void) {
  KvError err = NULL;
  int64_t due = KSDDX_NowUsecs() + LAYOUT_SETTLE_USECS;
  if (!KSDDX_SyncKeyboardConfig) return;
  gKeymapToTake = 1;
  gRulesLooksLeft = RULES_LOOKS;
  if (gLayoutTimer) {
    xnestRescheduleTimer(gLayoutTimer, due / 1000000, due % 1000000);
    return;
  }
  gLayoutTimer = xnestAddRelTimer(LAYOUT_SETTLE_USECS, LayoutTimer, NULL, &err);
  KSDDX_ReportAndReleaseError("xnestTakeNativeLayoutChange", &err);
}

/* Brings the server's modifier state in line with the real server's; without
 * syncKeyboardConfig by pressing or releasing modifier keys. */
void xnestUpdateModifierState(unsigned state) {
  DeviceIntPtr pDev = xnestKeyboardDevice;
  KeyClassPtr keyc;
  int i, key, have;
  CARD8 bit;
  if (!pDev || !pDev->key) return;
  state &= 0xff;
  if (KSDDX_SyncKeyboardConfig) {
    TakeNativeModifierState(state);
    return;
  }
  keyc = pDev->key;
  have = XkbStateFieldFromRec(&keyc->xkbInfo->state);
  if ((unsigned)have == state) return;
  for (i = 0, bit = 1; i < 8; i++, bit <<= 1) {
    if ((have & bit) && !(state & bit)) {
      int count = keyc->modifierKeyCount[i];
      for (key = 0; key < MAP_LENGTH; key++)
        if (keyc->xkbInfo->desc->map->modmap[key] & bit) {
          if (bit == LockMask) {
            xnestQueueKeyEvent(KeyPress, key, state, NULL);
            xnestQueueKeyEvent(KeyRelease, key, state, NULL);
          } else if (key_is_down(pDev, key, KEY_PROCESSED)) {
            xnestQueueKeyEvent(KeyRelease, key, state, NULL);
          }
          if (--count == 0) break;
        }
    }
    if (!(have & bit) && (state & bit))
      for (key = 0; key < MAP_LENGTH; key++)
        if (keyc->xkbInfo->desc->map->modmap[key] & bit) {
          xnestQueueKeyEvent(KeyPress, key, state, NULL);
          if (bit == LockMask) xnestQueueKeyEvent(KeyRelease, key, state, NULL);
          break;
        }
  }
}

int xnestNeedToCompleteToggleKey(unsigned keycode) {
  KeySymsPtr syms;
  KeySym sym;
  int col, lock;
  DeviceIntPtr pDev = xnestKeyboardDevice;
  if (!xnestDisplayIsSunNative() || !pDev || !pDev->key) return 0;
  syms = XkbGetCoreMap(pDev);
  if (!syms) return 0;
  if (keycode < syms->minKeyCode || keycode > syms->maxKeyCode) {
    free(syms->map);
    free(syms);
    return 0;
  }
  {
    int st = XkbStateFieldFromRec(&pDev->key->xkbInfo->state);
    col = ((st & ShiftMask) != 0) ^ ((st & LockMask) != 0);
  }
  sym = syms->map[(keycode - syms->minKeyCode) * syms->mapWidth + col];
  if (!sym) sym = syms->map[(keycode - syms->minKeyCode) * syms->mapWidth];
  free(syms->map);
  free(syms);
  if (sym == XK_Scroll_Lock || sym == XK_Multi_key || sym == XK_Num_Lock) return 1;
  lock = pDev->key->xkbInfo->desc->map->modmap[keycode] & LockMask;
  return lock != 0;
}

/* Every StateNotify of the core keyboard the server makes (after a key or
 * button it has just delivered, a change of state taken from the real
 * server, or inside the server's XKB code) goes to the XKB clients of the
 * pass-through too: their XKB talks to the real server, whose own StateNotify
 * reaches them on another connection than the key events and may come before
 * or after them, and which never sees XTEST keys faked here. Toolkits that
 * read modifiers from StateNotify alone (Qt, GTK) need it in the key events'
 * order and with their state. The server's own function then sends it to the
 * clients of its own XKB. */
static void ForwardStateNotify(DeviceIntPtr kbd, xkbStateNotify* pSN) {
  if (kbd == inputInfo.keyboard)
    KSLeanXKB_IndicateStateChange(&kbd->key->xkbInfo->state, pSN->changed, pSN->keycode, pSN->eventType,
                                  pSN->requestMajor, pSN->requestMinor);
}
