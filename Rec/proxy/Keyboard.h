/* The proxy's core keyboard, a copy of the real server's keyboard. */
#ifndef KREL_PROXY_KEYBOARD_H
#define KREL_PROXY_KEYBOARD_H

#include "input.h"

#include "Rec/proxy/NativeKeymap.h"

#define XNEST_KEYBOARD_EVENT_MASK (KeyPressMask | KeyReleaseMask | FocusChangeMask | KeymapStateMask)

extern DeviceIntPtr xnestKeyboardDevice;
int xnestKeyboardProc(DeviceIntPtr pDev, int onoff);
void xnestUpdateModifierState(unsigned state);
int xnestNeedToCompleteToggleKey(unsigned keycode);
/* The real server's 32-byte key vector (XQueryKeymap). */
void xnestGetKeymap(char* keys);

/* With syncKeyboardConfig the proxy's keyboard takes the real keyboard's
 * whole state (modifiers and group, base, latched and locked) from one of its
 * StateNotify events, after the keys read before it; a change goes to the
 * XKB clients as a StateNotify with the real cause. */
void xnestTakeNativeXkbState(const KSProxyNativeXkbState* st);

/* The real server's core keyboard took another keyboard's keymap (told by
 * its NewKeyboardNotify, before the key that brought it): the XKB clients are
 * told after the keys read before and before the ones that follow. */
void xnestTakeNativeNewKeyboard(const KSProxyNativeNewKeyboard* nk);

/* The real server told of another layout (KSProxy_NativeIsLayoutChange): the
 * proxy's keyboard takes it once the changes settle. */
void xnestTakeNativeLayoutChange(void);
/* A layout change still settling is taken now: the key or state change about to
 * be taken belongs to the new layout. */
void xnestSettleNativeLayoutChange(void);

#endif
