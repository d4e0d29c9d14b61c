/* The core keyboard: keycodes, keysyms and modifiers copied from the real
 * server into the server's own structures. */
#include <dix-config.h>

#include <stdlib.h>
#include <string.h>

#include <X11/X.h>
#include <X11/Xproto.h>
#include <X11/keysym.h>
#include "dix.h"
#include "input.h"
#include "inputstr.h"
#include "scrnintstr.h"
#include "xkbsrv.h"

#include "Rec/proxy/Keyboard.h"

#include "Rec/proxy/Display.h"
#include "Rec/proxy/Events.h"
#include "Rec/proxy/KvXlibStandin.h"
#include "Rec/proxy/Window.h"

DeviceIntPtr xnestKeyboardDevice;

static void Bell(int volume, DeviceIntPtr pDev, void* ctrl, int cls) {
  (void)pDev, (void)ctrl, (void)cls;
  if (xnestDisplay) KvXlib_XBell(xnestDisplay, volume);
}

void DDXRingBell(int volume, int pitch, int duration) {
  (void)pitch, (void)duration;
  if (xnestDisplay) KvXlib_XBell(xnestDisplay, volume);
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

  XDisplayKeycodes(xnestDisplay, &min, &max);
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

static void SelectOnScreens(void) {
  int s;
  for (s = 0; s < xnestNumScreens; s++)
    if (xnestDefaultWindows[s])
      KvXlib_XSelectInput(xnestDisplay, xnestDefaultWindows[s], xnestEventMask[s] | FocusChangeMask);
}

int xnestKeyboardProc(DeviceIntPtr pDev, int onoff) {
  int s;
  switch (onoff) {
    case DEVICE_INIT:
      InitKeymap(pDev);
      break;
    case DEVICE_ON:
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

/* Brings the server's modifier state in line with the real server's by
 * pressing or releasing modifier keys. */
void xnestUpdateModifierState(unsigned state) {
  DeviceIntPtr pDev = xnestKeyboardDevice;
  KeyClassPtr keyc;
  int i, key, have;
  CARD8 bit;
  if (!pDev || !pDev->key) return;
  keyc = pDev->key;
  have = XkbStateFieldFromRec(&keyc->xkbInfo->state);
  state &= 0xff;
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
