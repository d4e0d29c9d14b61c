/* The real server's XKB keymap as keymap source text.
 *
 * The server compiles its own keyboard description from this text, so the
 * real server's keymap ends up in the server's structures rather than in
 * Xlib's (their layouts and allocators differ). Plain types only: the Xlib
 * side implements it, the server side calls it. */
#ifndef KREL_PROXY_NATIVEKEYMAP_H
#define KREL_PROXY_NATIVEKEYMAP_H

#include <stddef.h>

struct _XDisplay;

/* The XKB keymap of the core keyboard of dpy as one "xkb_keymap" block;
 * null when the real server has no XKB or the keymap cannot be read. The
 * text is malloc'd; *len gets its length. */
char* KSProxy_NativeKeymapText(struct _XDisplay* dpy, size_t* len);

/* The real keyboard's repeat delay and interval in ms and whether keys
 * repeat at all; 0 when they cannot be read. */
int KSProxy_NativeKeyboardControls(struct _XDisplay* dpy, unsigned* repeatDelay,
                                   unsigned* repeatInterval, int* autoRepeat);

/* Asks the real server for core MappingNotify events on dpy when the
 * keymap or the modifier map changes. A server with XKB sends them to an
 * XKB-aware client (and Xlib is one as soon as it has opened the display)
 * only when it also selected XKB's map notification for those parts. XKB's
 * MapNotify of every part is selected too: the notices a client of the
 * proxy gets on its own connection come there in order with the keys. 1 when
 * they were selected. */
int KSProxy_NativeSelectMappingNotify(struct _XDisplay* dpy);

/* Whether ev, read on dpy, is an XKB MapNotify; then notice gets it as the
 * real server sent it (32 bytes, host order) but for its sequence number,
 * its ptrBtnActions and its padding, which are 0. */
int KSProxy_NativeMapNoticeOfEvent(struct _XDisplay* dpy, const void* ev, unsigned char* notice);

/* The state of the real server's core keyboard after one of its XKB
 * StateNotify events, and what caused the change. */
typedef struct {
  unsigned baseMods, latchedMods, lockedMods;
  int baseGroup, latchedGroup, lockedGroup;
  unsigned keycode, eventType;
  unsigned requestMajor, requestMinor;
  int byXkbRequest; /* requestMajor is the real server's XKB */
} KSProxyNativeXkbState;

/* Asks the real server for every StateNotify and NewKeyboardNotify of its
 * core keyboard on dpy: its keyboard state changes outside the proxy's
 * windows too (a layout switched, a lock set by another program), and its
 * core keyboard takes another keyboard's keymap when keys come from another
 * device than the last; and for the NamesNotify of another layout. */
void KSProxy_NativeSelectKeyboardNotify(struct _XDisplay* dpy);

/* Whether ev, read on dpy, is such a StateNotify; then *st gets its state. */
int KSProxy_NativeXkbStateOfEvent(struct _XDisplay* dpy, const void* ev, KSProxyNativeXkbState* st);

/* Whether ev, read on dpy, is a NamesNotify of the real server's core
 * keyboard that tells of another layout: other keymap components or group
 * names (setxkbmap, a desktop session applying the user's layouts). */
int KSProxy_NativeIsLayoutChange(struct _XDisplay* dpy, const void* ev);

/* What one NewKeyboardNotify of the real server's core keyboard tells. */
typedef struct {
  unsigned oldDevice, minKeycode, maxKeycode, oldMinKeycode, oldMaxKeycode, changed;
  unsigned requestMajor, requestMinor;
  int byXkbRequest; /* requestMajor is the real server's XKB */
} KSProxyNativeNewKeyboard;

/* Whether ev, read on dpy, is such a NewKeyboardNotify; then *nk gets it. */
int KSProxy_NativeNewKeyboardOfEvent(struct _XDisplay* dpy, const void* ev, KSProxyNativeNewKeyboard* nk);

#endif
