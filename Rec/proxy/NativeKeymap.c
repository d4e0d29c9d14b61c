/* Only Xlib here: the server's XKB headers define the same structure names
 * with other layouts.
 *
 * The keymap is read by xkbcomp in a child process, not with Xlib's XKB
 * calls: the server's XKB library defines the allocators those calls use
 * (XkbAllocNames, XkbFreeKeyboard, ...) with the server's structure layouts,
 * and inside the proxy the server's definitions win. xkbcomp is what the
 * server runs to compile keymaps anyway. */
#define _GNU_SOURCE

#include "Rec/proxy/NativeKeymap.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include "base/KvChildManager.h"

static int HasXkb(Display* dpy) {
  int op, ev, er, major = XkbMajorVersion, minor = XkbMinorVersion;
  return XkbQueryExtension(dpy, &op, &ev, &er, &major, &minor);
}

/* A keymap of a real server is some 50 kB; far more means something else. */
#define MAX_KEYMAP_BYTES (16 << 20)

char* KSProxy_NativeKeymapText(Display* dpy, size_t* len) {
  int out[2], status = 0;
  pid_t pid;
  KvChildManager_Program program;
  char* argv[] = {"xkbcomp", "-xkb", "-w", "0", DisplayString(dpy), "-", NULL};
  char* text = NULL;
  size_t size = 0, cap = 0;
  int failed = 0;

  if (!HasXkb(dpy)) return NULL;
  if (pipe2(out, O_CLOEXEC) != 0) return NULL;
  /* Read to its end and reaped right here: not the child manager's. */
  program.path = "xkbcomp";
  program.argv = argv;
  program.fds[0] = KvChildManager_DevNull;
  program.fds[1] = out[1];
  program.fds[2] = KvChildManager_DevNull;
  program.keep_ignored = 0;
  program.role = KvChildManager_ReapedByCaller;
  program.own_group = 0;
  pid = KvChildManager_Spawn(&program, NULL, NULL);
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return NULL;
  }
  for (;;) {
    ssize_t n;
    if (cap - size < 65536) {
      char* more;
      cap = cap ? cap * 2 : 131072;
      if (cap > MAX_KEYMAP_BYTES || !(more = realloc(text, cap))) {
        failed = 1;
        break;
      }
      text = more;
    }
    n = read(out[0], text + size, cap - size - 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = 1;
    if (n <= 0) break;
    size += (size_t)n;
  }
  close(out[0]);
  if (failed) kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || size == 0) {
    free(text);
    return NULL;
  }
  text[size] = '\0';
  *len = size;
  return text;
}

int KSProxy_NativeSelectMappingNotify(Display* dpy) {
  return HasXkb(dpy) && XkbSelectEventDetails(dpy, XkbUseCoreKbd, XkbMapNotify, XkbAllMapComponentsMask,
                                              XkbAllMapComponentsMask);
}

/* The real server's XKB opcode and event code on the main connection, once
 * it selected its notifications. */
static int gXkbMajor, gXkbEvent = -1;

/* The names a new layout, a layout added or removed, or new options change:
 * the keymap's components and the groups' names. */
#define KSPROXY_LAYOUT_NAMES                                                           \
  (XkbKeycodesNameMask | XkbGeometryNameMask | XkbSymbolsNameMask | XkbTypesNameMask | \
   XkbCompatNameMask | XkbGroupNamesMask)

static int IsXkbEvent(Display* dpy, const XkbAnyEvent* ev, int xkbType) {
  return gXkbEvent >= 0 && ev->type == gXkbEvent && ev->xkb_type == xkbType && ev->display == dpy;
}

void KSProxy_NativeSelectKeyboardNotify(Display* dpy) {
  int er, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(dpy, &gXkbMajor, &gXkbEvent, &er, &major, &minor)) {
    gXkbEvent = -1;
    return;
  }
  XkbSelectEventDetails(dpy, XkbUseCoreKbd, XkbStateNotify, XkbAllStateComponentsMask,
                        XkbAllStateComponentsMask);
  XkbSelectEventDetails(dpy, XkbUseCoreKbd, XkbNewKeyboardNotify, XkbAllNewKeyboardEventsMask,
                        XkbAllNewKeyboardEventsMask);
  XkbSelectEventDetails(dpy, XkbUseCoreKbd, XkbNamesNotify, KSPROXY_LAYOUT_NAMES, KSPROXY_LAYOUT_NAMES);
}

int KSProxy_NativeIsLayoutChange(Display* dpy, const void* ev) {
  const XkbNamesNotifyEvent* nn = ev;
  return IsXkbEvent(dpy, ev, XkbNamesNotify) && (nn->changed & KSPROXY_LAYOUT_NAMES);
}


int KSProxy_NativeNewKeyboardOfEvent(Display* dpy, const void* ev, KSProxyNativeNewKeyboard* nk) {
  const XkbNewKeyboardNotifyEvent* n = ev;
  if (!IsXkbEvent(dpy, ev, XkbNewKeyboardNotify)) return 0;
  nk->oldDevice = (unsigned)n->old_device;
  nk->minKeycode = (unsigned)n->min_key_code;
  nk->maxKeycode = (unsigned)n->max_key_code;
  nk->oldMinKeycode = (unsigned)n->old_min_key_code;
  nk->oldMaxKeycode = (unsigned)n->old_max_key_code;
  nk->changed = n->changed;
  /* Xlib keeps the opcodes as plain chars. */
  nk->requestMajor = (unsigned char)n->req_major;
  nk->requestMinor = (unsigned char)n->req_minor;
  nk->byXkbRequest = nk->requestMajor == (unsigned)gXkbMajor;
  return 1;
}

int KSProxy_NativeMapNoticeOfEvent(Display* dpy, const void* ev, unsigned char* notice) {
  const XkbMapNotifyEvent* mn = ev;
  const uint32_t time = (uint32_t)mn->time;
  const uint16_t changed = (uint16_t)mn->changed, vmods = (uint16_t)mn->vmods;
  if (!IsXkbEvent(dpy, ev, XkbMapNotify)) return 0;
  memset(notice, 0, 32);
  notice[0] = (unsigned char)gXkbEvent;
  notice[1] = XkbMapNotify;
  memcpy(notice + 4, &time, 4);
  notice[8] = (unsigned char)mn->device;
  memcpy(notice + 10, &changed, 2);
  notice[12] = (unsigned char)mn->min_key_code;
  notice[13] = (unsigned char)mn->max_key_code;
  notice[14] = (unsigned char)mn->first_type;
  notice[15] = (unsigned char)mn->num_types;
  notice[16] = (unsigned char)mn->first_key_sym;
  notice[17] = (unsigned char)mn->num_key_syms;
  notice[18] = (unsigned char)mn->first_key_act;
  notice[19] = (unsigned char)mn->num_key_acts;
  notice[20] = (unsigned char)mn->first_key_behavior;
  notice[21] = (unsigned char)mn->num_key_behaviors;
  notice[22] = (unsigned char)mn->first_key_explicit;
  notice[23] = (unsigned char)mn->num_key_explicit;
  notice[24] = (unsigned char)mn->first_modmap_key;
  notice[25] = (unsigned char)mn->num_modmap_keys;
  notice[26] = (unsigned char)mn->first_vmodmap_key;
  notice[27] = (unsigned char)mn->num_vmodmap_keys;
  memcpy(notice + 28, &vmods, 2);
  return 1;
}

int KSProxy_NativeXkbStateOfEvent(Display* dpy, const void* ev, KSProxyNativeXkbState* st) {
  const XkbStateNotifyEvent* sn = ev;
  if (!IsXkbEvent(dpy, ev, XkbStateNotify)) return 0;
  st->baseMods = sn->base_mods;
  st->latchedMods = sn->latched_mods;
  st->lockedMods = sn->locked_mods;
  st->baseGroup = sn->base_group;
  st->latchedGroup = sn->latched_group;
  st->lockedGroup = sn->locked_group;
  st->keycode = sn->keycode;
  st->eventType = sn->event_type;
  /* Xlib keeps the opcodes as plain chars. */
  st->requestMajor = (unsigned char)sn->req_major;
  st->requestMinor = (unsigned char)sn->req_minor;
  st->byXkbRequest = st->requestMajor == (unsigned)gXkbMajor;
  return 1;
}

int KSProxy_NativeKeyboardControls(Display* dpy, unsigned* repeatDelay, unsigned* repeatInterval,
                                   int* autoRepeat) {
  XKeyboardState state;
  if (!HasXkb(dpy) || !XkbGetAutoRepeatRate(dpy, XkbUseCoreKbd, repeatDelay, repeatInterval))
    return 0;
  XGetKeyboardControl(dpy, &state);
  *autoRepeat = state.global_auto_repeat == AutoRepeatModeOn;
  return 1;
}
