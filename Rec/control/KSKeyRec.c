/* Key recording: modes, key events, and the keyboard's group, indicators and layout
 * as seen over a second XKB connection to the real display. Xlib side. */
#define _GNU_SOURCE /* close_range */
#include "Rec/control/KSKeyRec.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/extensions/XKBfile.h>
#include <X11/extensions/XKM.h>

#include "Rec/control/KSKeyRecLayout.h"
#include "Rec/control/ScribCtrl.h"
#include "Rec/control/ScribCtrlExt.h"
#include "Rec/control/ScribCtrlExtReal.h"
#include "Rec/control/ScribCtrlHost.h"
#include "Rec/xlib/KvXlib.h"
#include "base/KSLog.h"
#include "base/KvXUtils.h"
#include "recfile/KvL3FramesCursorKey.h"

static KSLogSection gLog = NULL;
static const char* kSource = "KSKeyRec";

int KSKeyRec_DefaultGlobalKeyRecMode = KSKeyRec_Disabled;
int KSKeyRec_GlobalKeyRecMode = KSKeyRec_Disabled;
static void* KSKeyRec_fUndoOnExitClient = NULL;
int KSKeyRec_LastButtonKeyState = 0;
static uint8_t gKeysDown[32]; /* keycode k: bit k % 8 of byte k / 8 */
int KSKeyRec_CurrentKeysymGroup = 0;
int KSKeyRec_IndicatorState = 0;
static Display* gXkbDisplay = NULL;
/* The real server tells of each keyboard device's keymap change everyone who
 * listens to keymap changes: one change of the core keyboard comes once for
 * each of its devices. The recorded layout is the core keyboard's, so only its
 * notices count (every notice while its id is not known). */
static int gCoreKeyboard = 0;
int KSKeyRec_XKBDisplay_EventBase = 0;
static int gXkbErrorBase = 0;

/* The core keyboard's keys (their types, groups and keysyms) as they are now: a
 * spare key's binding (xdotool's, an input method's) changes only these, and so
 * is told here from the layout around it, which stays what the last layout file
 * holds. Fetched anew at every other change of the layout; null when not known. */
static XkbDescPtr gKeys = NULL;

/* The layout around the keys: a digest of its names (keycodes, types, compatibility
 * map, symbols, geometry, groups, indicators) where only those tell it, else a number
 * of its own for every change. A keyboard device that takes over the core keyboard
 * with the same names and keys is the same layout. */
static uint64_t gBase = 0;
static uint64_t gUnnamedBases = 0;

static uint64_t Mix(uint64_t h, const void* bytes, size_t n);

static void NameBase(void) {
  uint64_t h = 0xcbf29ce484222325ull;
  const unsigned mask = XkbComponentNamesMask | XkbGroupNamesMask | XkbIndicatorNamesMask | XkbVirtualModNamesMask;
  if (!gKeys || XkbGetNames(gXkbDisplay, mask, gKeys) != Success || !gKeys->names) {
    gBase = ++gUnnamedBases;
    return;
  }
  h = Mix(h, &gKeys->names->keycodes, sizeof(Atom) * 6); /* keycodes .. phys_symbols */
  h = Mix(h, gKeys->names->groups, sizeof gKeys->names->groups);
  h = Mix(h, gKeys->names->indicators, sizeof gKeys->names->indicators);
  h = Mix(h, gKeys->names->vmods, sizeof gKeys->names->vmods);
  gBase = h | (1ull << 63); /* never one of the numbered ones */
}

uint64_t KSKeyRec_LayoutBase(void) { return gBase; }

static void FetchKeys(void) {
  if (gKeys) XkbFreeKeyboard(gKeys, XkbAllComponentsMask, True);
  gKeys = gXkbDisplay ? XkbGetMap(gXkbDisplay, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd) : NULL;
}

/* Whether a map notice tells of keys only, whose keys are known. */
static int OnlyKeysChanged(const XkbMapNotifyEvent* e) {
  return gKeys && !(e->changed & ~KEYS_ONLY_CHANGES) && (e->changed & XkbKeySymsMask) && e->num_key_syms >= 1 &&
         e->first_key_sym >= gKeys->min_key_code && e->first_key_sym + e->num_key_syms - 1 <= gKeys->max_key_code;
}

/* Keys-only notices not yet taken: the notices of a burst (an input method's, a
 * flood) are taken at once, with one fetch of the keys. */
static int gKeysChangePending;

/* Takes the pending keys' change: the keys fetched (whole: Xlib reads a partial
 * reply of keysyms only into a description with every type's details, and they
 * are a few kilobytes) and the layout named. */
static void TakePendingKeys(KvError* err) {
  if (!gKeysChangePending) return;
  gKeysChangePending = 0;
  FetchKeys();
  if (gKeys) {
    KSLOG_ENTRY(gLog, kSource, "keys changed\n");
    KSKeyRecLayout_IndicateKeysChanged(err);
  } else {
    KSKeyRecLayout_IndicateLayoutChanged(err);
  }
}

static uint64_t Mix(uint64_t h, const void* bytes, size_t n) {
  const unsigned char* b = bytes;
  while (n--) h = (h ^ *b++) * 0x100000001b3ull;
  return h;
}

int KSKeyRec_KeysKnown(void) { return gKeys && gKeys->map && gKeys->map->key_sym_map; }

uint64_t KSKeyRec_KeysSignature(void) {
  uint64_t h = 0xcbf29ce484222325ull;
  int k;
  if (!KSKeyRec_KeysKnown()) return 0;
  for (k = gKeys->min_key_code; k <= gKeys->max_key_code; k++) {
    const XkbSymMapRec* m = &gKeys->map->key_sym_map[k];
    uint32_t n = XkbKeyNumSyms(gKeys, k), i, bound = 0;
    /* A key set free again shows as it did before it was bound, whatever type
     * its binding left it. */
    for (i = 0; i < n; i++) bound |= XkbKeySymsPtr(gKeys, k)[i] != NoSymbol;
    if (!bound) {
      h = Mix(h, "", 1);
      continue;
    }
    h = Mix(h, m->kt_index, sizeof m->kt_index);
    h = Mix(h, &m->group_info, 1);
    h = Mix(h, &m->width, 1);
    h = Mix(h, &n, sizeof n);
    for (i = 0; i < n; i++) {
      uint32_t sym = (uint32_t)XkbKeySymsPtr(gKeys, k)[i];
      h = Mix(h, &sym, sizeof sym);
    }
  }
  return h;
}

size_t KSKeyRec_WriteKeys(int fd) {
  /* min, max, then per key: 4 type indices, group info, width, number of keysyms
   * (16 bits) and the keysyms (32 bits each), all in this machine's order. */
  unsigned char* buf;
  size_t size, at = 0, done = 0;
  int k;
  if (!KSKeyRec_KeysKnown()) return 0;
  size = 8 + (size_t)(gKeys->max_key_code - gKeys->min_key_code + 1) * 8;
  for (k = gKeys->min_key_code; k <= gKeys->max_key_code; k++) size += 4u * XkbKeyNumSyms(gKeys, k);
  if (!(buf = malloc(size))) return 0;
  {
    uint32_t range[2] = {gKeys->min_key_code, gKeys->max_key_code};
    memcpy(buf, range, 8);
    at = 8;
  }
  for (k = gKeys->min_key_code; k <= gKeys->max_key_code; k++) {
    const XkbSymMapRec* m = &gKeys->map->key_sym_map[k];
    uint16_t n = (uint16_t)XkbKeyNumSyms(gKeys, k);
    const KeySym* syms = XkbKeySymsPtr(gKeys, k);
    uint16_t i;
    memcpy(buf + at, m->kt_index, 4);
    buf[at + 4] = m->group_info;
    buf[at + 5] = m->width;
    memcpy(buf + at + 6, &n, 2);
    at += 8;
    for (i = 0; i < n; i++, at += 4) {
      uint32_t sym = (uint32_t)syms[i];
      memcpy(buf + at, &sym, 4);
    }
  }
  while (done < at) {
    ssize_t w = write(fd, buf + done, at - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += (size_t)w;
  }
  free(buf);
  return done == at ? at : 0;
}

static int CountKeysDown(void) {
  int i, n = 0;
  for (i = 0; i < 32; i++) n += __builtin_popcount(gKeysDown[i]);
  return n;
}

static struct KvL3OutFile_struct* File(void) { return ScribCtrl_File; }

static void WriteModeRecord(struct KvL3OutFile_struct* f, KvError* err) {
  switch (KSKeyRec_GlobalKeyRecMode) {
    case KSKeyRec_Enabled:
      KvL3WriteKeyRecMode_Enabled(f, (uint32_t)KSKeyRec_LastButtonKeyState, gKeysDown, err);
      break;
    case KSKeyRec_EnabledWithoutKeycode:
      KvL3WriteKeyRecMode_EnabledWithoutKeycode(f, CountKeysDown(), err);
      break;
    default:
      KvL3WriteKeyRecMode_Disabled(f, err);
      break;
  }
}

static KSKeyRec_ModeChangedProc gModeChanged;

void KSKeyRec_SetModeChangedHook(KSKeyRec_ModeChangedProc proc) { gModeChanged = proc; }

/* The current mode becomes mode (the default's when to_default): its frame after a
 * time sync while a file is open, then the notification. */
static void ChangeCurrentMode(int mode, int to_default, KvError* err) {
  int old = KSKeyRec_GlobalKeyRecMode;
  KSKeyRec_GlobalKeyRecMode = mode;
  if (gModeChanged) gModeChanged(0, old, to_default);
  if (File()) {
    KvXlib_WriteTimeSync(err);
    WriteModeRecord(File(), err);
  }
  KSLOG_ENTRY(gLog, kSource, "mode %d -> %d\n", old, mode);
  if (old == KSKeyRec_Disabled && mode != KSKeyRec_Disabled) KSKeyRecLayout_IndicateKeyRecordingOn(err);
  ScribCtrlExtSvr_NotifyKeyRecModeChanged(old, mode);
}

static void ChangeDefaultMode(int mode) {
  int old = KSKeyRec_DefaultGlobalKeyRecMode;
  KSKeyRec_DefaultGlobalKeyRecMode = mode;
  if (gModeChanged) gModeChanged(1, old, 0);
  KSLOG_ENTRY(gLog, kSource, "default mode %d -> %d\n", old, mode);
  ScribCtrlExtSvr_NotifyDefaultKeyRecModeChanged(old, mode);
}

static int ValidMode(int mode) { return mode >= KSKeyRec_Disabled && mode <= KSKeyRec_EnabledWithoutKeycode; }

/* ---- the XKB connection ---- */

static void HandleXkbEvent(const XkbEvent* e, KvError* err) {
  int i;
  if (e->any.xkb_type == XkbMapNotify && OnlyKeysChanged(&e->map)) {
    gKeysChangePending = 1;
    return;
  }
  /* What came before this notice is told before it. */
  TakePendingKeys(err);
  switch (e->any.xkb_type) {
    case XkbMapNotify:
      gKeysChangePending = 0;
      /* Keys not told of are the keys fetched before: a change of virtual modifiers
       * alone fetches nothing (the fetch would wait on a real server grabbed by the
       * changer, and the loop with it). */
      if (e->map.changed & (XkbKeyTypesMask | XkbKeySymsMask) || !gKeys) FetchKeys();
      gBase = ++gUnnamedBases;
      KSLOG_ENTRY(gLog, kSource, "layout changed (XKB event %d)\n", e->any.xkb_type);
      KSKeyRecLayout_IndicateLayoutChanged(err);
      break;
    case XkbNewKeyboardNotify:
    case XkbNamesNotify: {
      /* Named anew: the same names and keys are the same layout (another keyboard
       * device of the same keymap taking over the core keyboard). */
      uint64_t base = gBase, keys = KSKeyRec_KeysSignature();
      FetchKeys();
      NameBase();
      if (gBase == base && KSKeyRec_KeysSignature() == keys && keys) break;
      KSLOG_ENTRY(gLog, kSource, "layout changed (XKB event %d)\n", e->any.xkb_type);
      if (gBase == base && keys && KSKeyRec_KeysKnown())
        KSKeyRecLayout_IndicateKeysChanged(err);
      else
        KSKeyRecLayout_IndicateLayoutChanged(err);
      break;
    }
    case XkbIndicatorMapNotify:
    case XkbCompatMapNotify:
      gBase = ++gUnnamedBases;
      KSLOG_ENTRY(gLog, kSource, "layout changed (XKB event %d)\n", e->any.xkb_type);
      KSKeyRecLayout_IndicateLayoutChanged(err);
      break;
    case XkbStateNotify:
      if (!(e->state.changed & XkbGroupStateMask)) break;
      KSKeyRec_CurrentKeysymGroup = e->state.group;
      if (File()) {
        KvXlib_WriteTimeSync(err);
        KvL3WriteKeysymGroup(File(), KSKeyRec_CurrentKeysymGroup, err);
      }
      break;
    case XkbIndicatorStateNotify:
      KSKeyRec_IndicatorState = (int)e->indicators.state;
      if (!File()) break;
      KvXlib_WriteTimeSync(err);
      for (i = 0; i < 32; i++) {
        if (!(e->indicators.changed & (1u << i))) continue;
        if (e->indicators.state & (1u << i))
          KvL3WriteKeyboardIndicatorOn(File(), i, err);
        else
          KvL3WriteKeyboardIndicatorOff(File(), i, err);
      }
      break;
    default:
      break;
  }
}

/* The window layout writers send their message to, which comes in the stream of this
 * connection's keyboard events; None without the connection. */
static Window gLayoutMarker = None;
static unsigned long gLayoutCookie;

static unsigned long MarkerCookie(void) {
  unsigned int cookie = 0;
  FILE* f = fopen("/dev/urandom", "rb");
  if (!f || fread(&cookie, sizeof cookie, 1, f) != 1) cookie = (unsigned)getpid() ^ (unsigned)time(NULL);
  if (f) fclose(f);
  return cookie;
}

static ScribCtrlHost_Timer* gQueuedTimer;
static void XkbReadable(int fd, void* data);
static void TakeQueued(void* data, ScribCtrlHost_Timer* timer) {
  KvError err = NULL;
  (void)data, (void)timer;
  gQueuedTimer = NULL;
  TakePendingKeys(&err);
  KSLog_ReportAndReleaseError(gLog, "KSKeyRec: XKB event", &err);
  if (gXkbDisplay && XEventsQueued(gXkbDisplay, QueuedAlready) > 0) XkbReadable(ConnectionNumber(gXkbDisplay), NULL);
}

static void XkbReadable(int fd, void* data) {
  /* What has come, not what keeps coming: a flood of keymap changes must not
   * hold the loop here. Those that come later make the descriptor readable
   * again. */
  static int burst;
  int left = gXkbDisplay ? XEventsQueued(gXkbDisplay, QueuedAfterReading) : 0;
  (void)fd, (void)data;
  if (left > 4096) burst = 1;
  /* A keys' round trip may bring more into the queue: those are taken too, so that
   * none waits there for the descriptor to become readable again. */
  while (gXkbDisplay && (left-- > 0 || (left > -4096 && XEventsQueued(gXkbDisplay, QueuedAlready) > 0))) {
    XEvent ev;
    KvError err = NULL;
    XNextEvent(gXkbDisplay, &ev);
    if (ev.type == ClientMessage && gLayoutMarker && ev.xclient.window == gLayoutMarker &&
        ev.xclient.format == 32 && ((unsigned long)ev.xclient.data.l[1] & 0xffffffffu) == gLayoutCookie)
      TakePendingKeys(&err), KSKeyRecLayout_IndicateLayoutFetched((unsigned long)ev.xclient.data.l[0] & 0xffffffffu, &err);
    else if (ev.type == KSKeyRec_XKBDisplay_EventBase &&
        (!gCoreKeyboard || ((XkbEvent*)&ev)->any.device == gCoreKeyboard))
      HandleXkbEvent((XkbEvent*)&ev, &err);
    /* A failed write of a keyboard frame stops nothing else. */
    KSLog_ReportAndReleaseError(gLog, "KSKeyRec: XKB event", &err);
  }
  {
    /* The keys are fetched on the loop's next turn: the clients' own connections,
     * which heard of the same change, are read first, and their keymap copies are
     * not held up by the recording's round trip. A key recorded before then takes
     * them first (KSKeyRec_TakeArrivedXkbEvents), and so does the settling of a
     * core mapping notice, before the clients hear of it. What the fetch brings
     * into the queue is taken there too: the descriptor does not tell of it. */
    KvError err = NULL;
    if (gXkbDisplay && !gQueuedTimer && (gKeysChangePending || XEventsQueued(gXkbDisplay, QueuedAlready) > 0))
      gQueuedTimer = ScribCtrlHost_AddRelTimer(0, TakeQueued, NULL, &err);
    if (!gQueuedTimer) TakePendingKeys(&err);
    KSLog_ReportAndReleaseError(gLog, "KSKeyRec: XKB event", &err);
  }
  /* Xlib keeps a burst's queue entries until the display closes. */
  if (burst && gXkbDisplay && XEventsQueued(gXkbDisplay, QueuedAlready) == 0) {
    KvUtils_ReleaseSpareEventQueueEntries(gXkbDisplay, 256);
    burst = 0;
  }
}

static void OpenXkbConnection(KvError* err) {
  int major = 1, minor = 0, reason = 0;
  XkbStateRec state;
  unsigned indicators = 0;
  gXkbDisplay = XkbOpenDisplay((char*)KvRecGetDisplayName(), &KSKeyRec_XKBDisplay_EventBase, &gXkbErrorBase,
                               &major, &minor, &reason);
  if (!gXkbDisplay) {
    KSLOG_ENTRY(gLog, kSource, "no XKB connection to the real display (reason %d)\n", reason);
    return;
  }
  gCoreKeyboard = ScribCtrlHost_RealCoreKeyboardId();
  FetchKeys();
  NameBase();
  /* Layout writers mark their fetch with a client message sent to the root window
   * for a mask that yields no event of the server's own: a window of the proxy's
   * would be a window more for everyone who lists the real server's top windows. The
   * cookie tells this proxy's messages from those of another proxy of the server. */
  XSelectInput(gXkbDisplay, DefaultRootWindow(gXkbDisplay), OwnerGrabButtonMask);
  gLayoutMarker = DefaultRootWindow(gXkbDisplay);
  gLayoutCookie = MarkerCookie();
  /* Everything but controls notifications. */
  XkbSelectEvents(gXkbDisplay, XkbUseCoreKbd, 0xf7, 0xf7);
  ScribCtrlHost_WatchReadable(ConnectionNumber(gXkbDisplay), XkbReadable, NULL, err);
  if (XkbGetState(gXkbDisplay, XkbUseCoreKbd, &state) == Success) KSKeyRec_CurrentKeysymGroup = state.group;
  /* The lit indicators, so that the first key file shows a Caps Lock that was on
   * before the proxy started. */
  if (XkbGetIndicatorState(gXkbDisplay, XkbUseCoreKbd, &indicators) == Success)
    KSKeyRec_IndicatorState = (int)indicators;
}

unsigned long KSKeyRec_LayoutMarkerWindow(void) { return gLayoutMarker; }
unsigned long KSKeyRec_LayoutMarkerCookie(void) { return gLayoutCookie; }

void KSKeyRec_TakeArrivedXkbEvents(void) {
  int rounds;
  /* What has come by now; a connection that keeps getting more is left to the loop. */
  KvError err = NULL;
  for (rounds = 0; gXkbDisplay && rounds < 4 && XEventsQueued(gXkbDisplay, QueuedAfterReading) > 0; rounds++)
    XkbReadable(ConnectionNumber(gXkbDisplay), NULL);
  TakePendingKeys(&err);
  KSLog_ReportAndReleaseError(gLog, "KSKeyRec: XKB event", &err);
}

/* ---- interface ---- */

void KSKeyRec_Init(int mode, KvError* err) {
  if (!gLog) gLog = KSLogSect("KSKeyRec", err);
  if (!ValidMode(mode)) mode = KSKeyRec_Disabled;
  ChangeDefaultMode(mode);
  ChangeCurrentMode(mode, 1, err);
  memset(gKeysDown, 0, sizeof gKeysDown);
  if (!gXkbDisplay) OpenXkbConnection(err);
}

int KSKeyRec_GetKeyRecMode(unsigned flags) {
  return (flags & KSKeyRec_Flag_Default) ? KSKeyRec_DefaultGlobalKeyRecMode : KSKeyRec_GlobalKeyRecMode;
}

int KSKeyRec_SetKeyRecMode(void* client, unsigned flags, int mode, KvError* err) {
  /* No mode frame exists for other values: refusing keeps the recording readable. */
  if (!ValidMode(mode)) return 0;
  if (flags & KSKeyRec_Flag_Default) {
    ChangeDefaultMode(mode);
    return 1;
  }
  ChangeCurrentMode(mode, 0, err);
  if (flags & KSKeyRec_Flag_UndoWhenClientGoes) KSKeyRec_fUndoOnExitClient = client;
  return 1;
}

int KSKeyRec_ClearKeyRecMode(unsigned flags, KvError* err) {
  (void)flags;
  KSKeyRec_fUndoOnExitClient = NULL;
  ChangeCurrentMode(KSKeyRec_DefaultGlobalKeyRecMode, 1, err);
  return 1;
}

void KSKeyRec_IndicateClientGone(void* client, KvError* err) {
  if (client && client == KSKeyRec_fUndoOnExitClient) KSKeyRec_ClearKeyRecMode(0, err);
}

void KSKeyRec_IndicateKeyboardEvent(int type, int keycode, unsigned state, KvError* err) {
  struct KvL3OutFile_struct* f;
  /* A binding that came before the key: its layout's frame goes before the key. */
  if (KSKeyRec_GlobalKeyRecMode != KSKeyRec_Disabled) KSKeyRec_TakeArrivedXkbEvents();
  f = File();
  KSKeyRec_LastButtonKeyState = (int)state;
  if (keycode >= 0 && keycode < 256) {
    if (type == KeyPress)
      gKeysDown[keycode / 8] |= (uint8_t)(1u << (keycode % 8));
    else if (type == KeyRelease)
      gKeysDown[keycode / 8] &= (uint8_t)~(1u << (keycode % 8));
  }
  if (!f || KSKeyRec_GlobalKeyRecMode == KSKeyRec_Disabled) return;
  if (type != KeyPress && type != KeyRelease) return;
  KvXlib_WriteTimeSyncIfNecessary(err);
  KvXlib_WriteTimeSync(err);
  if (KSKeyRec_GlobalKeyRecMode == KSKeyRec_Enabled) {
    if (type == KeyPress)
      KvL3WriteKeyPress(f, state, (uint32_t)keycode, err);
    else
      KvL3WriteKeyRelease(f, state, (uint32_t)keycode, err);
  } else if (type == KeyPress) {
    KvL3WriteKeyPressWithoutKeycode(f, CountKeysDown(), err);
  } else {
    KvL3WriteKeyReleaseWithoutKeycode(f, CountKeysDown(), err);
  }
}

void KSKeyRec_WriteKeyRecModeAndState(struct KvL3OutFile_struct* file, KvError* err) {
  WriteModeRecord(file, err);
}

void KSKeyRec_WriteDataForKeyfile(KvError* err) {
  struct KvL3OutFile_struct* file = File();
  int i;
  if (!file) return;
  KSKeyRecLayout_WriteLayoutFrame(file, err);
  KvL3WriteKeysymGroup(file, KSKeyRec_CurrentKeysymGroup, err);
  WriteModeRecord(file, err);
  for (i = 0; i < 32; i++)
    if (KSKeyRec_IndicatorState & (1u << i)) KvL3WriteKeyboardIndicatorOn(file, i, err);
}
