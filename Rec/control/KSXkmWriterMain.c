/* krel-xkm-writer DISPLAY DIR NUMBER [WINDOW COOKIE TOKEN [keys]]: writes the real server's core
 * keyboard description as the layout file DIR/xkm.NUMBER.0.scrib. The proxy starts
 * it as a program of its own rather than a fork of itself, so a layout costs the
 * proxy a spawn and the real server this one connection. The exit status tells the
 * proxy what failed.
 *
 * With a WINDOW (the real server's root, where the proxy's XKB connection takes such
 * messages) the writer sends it a client message holding TOKEN and the proxy's
 * COOKIE once it has a description that no change came between: in the proxy's
 * stream of keyboard events that message stands where the description holds, and so says which layout the file holds, however late the
 * writer ran. The file then keeps its in-progress name, "_xkm.NUMBER.0.scrib": the
 * proxy gives it its final name when it holds the layout the proxy wants.
 *
 * With "keys" the proxy gives the keys' types and keysyms on standard input, as
 * they were at a spare key's binding: the file holds them in the layout fetched
 * around them, so later bindings while it runs change nothing of it, and only a
 * change of the layout around the keys counts as one. */
#define _GNU_SOURCE /* close_range */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XKBfile.h>

#include "Rec/control/KSKeyRec.h"
#include <X11/extensions/XKBgeom.h>
#include <X11/extensions/XKM.h>

#include "Rec/control/KSXkmWriterStatus.h"
#include "base/KvFile.h"

#define KSKEYREC_WAIT_XKM_WRITER "krel-wait-at-start-of-xkm-file-writer"

/* The keyboard changes the layout file would have to follow. */
#define LAYOUT_CHANGES                                                                   \
  (XkbNewKeyboardNotifyMask | XkbMapNotifyMask | XkbIndicatorMapNotifyMask | XkbNamesNotifyMask | \
   XkbCompatMapNotifyMask)
/* Changes that never settle leave the description of the last try. */
#define MOST_TRIES 20

/* The keys given on standard input: per key its types, group info, width and
 * keysyms; null when none came whole. */
typedef struct {
  unsigned min, max;
  unsigned char (*head)[8];
  uint32_t** syms;
} GivenKeys;
static GivenKeys* gGiven;

static int ReadAll(int fd, void* to, size_t n) {
  unsigned char* p = to;
  while (n) {
    ssize_t r = read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return 0;
    p += r, n -= (size_t)r;
  }
  return 1;
}

static GivenKeys* ReadGivenKeys(int fd) {
  GivenKeys* g = calloc(1, sizeof *g);
  uint32_t range[2];
  unsigned k;
  if (!g || !ReadAll(fd, range, sizeof range) || range[0] < 8 || range[1] > 255 || range[0] > range[1]) return NULL;
  g->min = range[0], g->max = range[1];
  g->head = calloc(256, sizeof *g->head);
  g->syms = calloc(256, sizeof *g->syms);
  if (!g->head || !g->syms) return NULL;
  for (k = g->min; k <= g->max; k++) {
    uint16_t n;
    if (!ReadAll(fd, g->head[k], 8)) return NULL;
    memcpy(&n, g->head[k] + 6, 2);
    if (n && (!(g->syms[k] = malloc(4u * n)) || !ReadAll(fd, g->syms[k], 4u * n))) return NULL;
  }
  return g;
}

/* The given keys put into the fetched description; 0 when they do not fit it (other
 * key range or types), and it is left as fetched. */
static int PutGivenKeys(XkbDescPtr xkb) {
  unsigned k, i;
  if (!gGiven || !xkb->map || gGiven->min != xkb->min_key_code || gGiven->max != xkb->max_key_code) return 0;
  for (k = gGiven->min; k <= gGiven->max; k++) {
    const unsigned char* h = gGiven->head[k];
    unsigned groups = XkbNumGroups(h[4]);
    for (i = 0; i < groups && i < 4; i++)
      if (h[i] >= xkb->map->num_types) return 0;
  }
  for (k = gGiven->min; k <= gGiven->max; k++) {
    const unsigned char* h = gGiven->head[k];
    XkbSymMapPtr m = &xkb->map->key_sym_map[k];
    uint16_t n;
    KeySym* syms;
    memcpy(&n, h + 6, 2);
    if (!memcmp(m->kt_index, h, 4) && m->group_info == h[4] && m->width == h[5] && XkbKeyNumSyms(xkb, k) == n) {
      for (i = 0; i < n && XkbKeySymsPtr(xkb, k)[i] == gGiven->syms[k][i]; i++) {
      }
      if (i == n) continue;
    }
    if (!(syms = XkbResizeKeySyms(xkb, (int)k, n))) return 0;
    for (i = 0; i < n; i++) syms[i] = gGiven->syms[k][i];
    memcpy(m->kt_index, h, 4);
    m->group_info = h[4];
    m->width = h[5];
    /* Actions of the fetched keysyms would not match the given ones. */
    if (xkb->server && xkb->server->key_acts) xkb->server->key_acts[k] = 0;
  }
  return 1;
}

/* Takes the events that have come; 1 when a layout change of the core keyboard was
 * among them (with given keys, one of more than keys). */
static int LayoutChangedSinceLastLook(Display* d, int xkb_event) {
  int changed = 0;
  while (XPending(d)) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type != xkb_event) continue;
    if (gGiven && ((XkbEvent*)&ev)->any.xkb_type == XkbMapNotify &&
        !(((XkbEvent*)&ev)->map.changed & ~KEYS_ONLY_CHANGES))
      continue;
    changed = 1;
  }
  return changed;
}

/* The whole description of the core keyboard; null when the server gave none (*failure
 * then holds the exit status). */
static XkbDescPtr FetchLayout(Display* d, int* failure) {
  XkbDescPtr xkb = XkbGetMap(d, 0xff, XkbUseCoreKbd);
  if (!xkb) return *failure = KSXkmWriter_NoKeyboard, NULL;
  if (XkbGetNames(d, 0x3fff, xkb) != Success) *failure = KSXkmWriter_NoNames;
  else if (XkbGetIndicatorMap(d, XkbAllIndicatorsMask, xkb) != Success) *failure = KSXkmWriter_NoIndicators;
  else {
    XkbGetCompatMap(d, 3, xkb); /* a keymap without one is still a keymap */
    if (XkbGetGeometry(d, xkb) == Success) return xkb;
    *failure = KSXkmWriter_NoGeometry;
  }
  XkbFreeKeyboard(xkb, XkbAllComponentsMask, True);
  return NULL;
}

/* A description the marker window's owner may place: no change of the layout came
 * between the look before the fetch and the answer after the message, so the layout
 * was the fetched one when the server took the message. */
static XkbDescPtr FetchSettledLayout(Display* d, int xkb_event, Window marker, unsigned long cookie,
                                     unsigned long token, int* failure) {
  XkbDescPtr xkb = NULL;
  int tries;
  XkbSelectEvents(d, XkbUseCoreKbd, LAYOUT_CHANGES, LAYOUT_CHANGES);
  XSync(d, False);
  for (tries = 0; tries < MOST_TRIES; tries++) {
    XEvent message;
    LayoutChangedSinceLastLook(d, xkb_event);
    if (xkb) XkbFreeKeyboard(xkb, XkbAllComponentsMask, True);
    if (!(xkb = FetchLayout(d, failure))) return NULL;
    memset(&message, 0, sizeof message);
    message.xclient.type = ClientMessage;
    message.xclient.window = marker;
    message.xclient.message_type = XA_INTEGER;
    message.xclient.format = 32;
    message.xclient.data.l[0] = (long)token;
    message.xclient.data.l[1] = (long)cookie;
    /* A mask that no event of the server's own has: only the proxy selects it there. */
    XSendEvent(d, marker, False, OwnerGrabButtonMask, &message);
    XSync(d, False);
    if (!LayoutChangedSinceLastLook(d, xkb_event)) break;
  }
  return xkb;
}

static int WriteLayoutFile(const char* display_name, const char* dir, unsigned number, Window marker,
                           unsigned long cookie, unsigned long token) {
  int major = 1, minor = 0, ev, er, reason;
  Display* d;
  XkbDescPtr xkb;
  XkbFileInfo info;
  char final[4096];
  FILE* out;
  int ok, fd, dup_fd, failure = 0;
  KvError err = NULL;
  KvUtils_WaitWhileDebugWaitMarkerExists(KSKEYREC_WAIT_XKM_WRITER);
  d = XkbOpenDisplay((char*)display_name, &ev, &er, &major, &minor, &reason);
  if (!d) return KSXkmWriter_NoDisplay;
  xkb = marker ? FetchSettledLayout(d, ev, marker, cookie, token, &failure) : FetchLayout(d, &failure);
  if (!xkb) return failure;
  if (gGiven && !PutGivenKeys(xkb)) return KSXkmWriter_KeysNotFitting;
  snprintf(final, sizeof final, "%s/xkm.%u.0.scrib", dir, number);
  /* Made new under its in-progress name, in a directory that others may write:
   * nothing planted there is opened. */
  fd = KvUtils_OpenWriteFile(final, O_CREAT | O_CLOEXEC, 0666, &err);
  KvError_Release(&err);  /* the exit status says it (no one reads this stderr) */
  if (fd < 0) return KSXkmWriter_FileNotMade;
  dup_fd = dup(fd);
  out = dup_fd >= 0 ? fdopen(dup_fd, "wb") : NULL;
  if (!out) {
    if (dup_fd >= 0) close(dup_fd);
    KvUtils_CloseWriteFile(fd, KVUTILS_EXACT_NAME, &err);
    KvError_Release(&err);  /* the exit status says it */
    return KSXkmWriter_FileNotMade;
  }
  memset(&info, 0, sizeof info);
  info.type = XkmKeymapFile;
  info.defined = XkmKeymapLegal;
  info.xkb = xkb;
  ok = XkbWriteXKMFile(out, &info);
  if (fclose(out) != 0) ok = 0;
  /* Only a whole file gets its final name, here or from the proxy. */
  if (KvUtils_CloseWriteFile(fd, ok && !marker ? 0 : KVUTILS_EXACT_NAME, &err) != 0) ok = 0;
  KvError_Release(&err);  /* ok is 0 then: the exit status says it */
  XkbFreeKeyboard(xkb, XkbAllComponentsMask, True);
  XCloseDisplay(d);
  return ok ? KSXkmWriter_Written : KSXkmWriter_FileNotWritten;
}

int main(int argc, char** argv) {
  char* end = NULL;
  unsigned long number, marker = 0, cookie = 0, token = 0;
  /* Nothing of the proxy's stays open here. */
  close_range(3, ~0u, 0);
  if (argc != 4 && argc != 7 && !(argc == 8 && strcmp(argv[7], "keys") == 0)) {
    fprintf(stderr, "usage: %s DISPLAY DIR NUMBER [WINDOW COOKIE TOKEN [keys]]\n", argv[0]);
    return KSXkmWriter_BadArguments;
  }
  /* Read before any wait: the proxy wrote them whole already. */
  if (argc == 8 && !(gGiven = ReadGivenKeys(0))) {
    fprintf(stderr, "%s: the keys on standard input are not whole\n", argv[0]);
    return KSXkmWriter_KeysNotFitting;
  }
  if (argc >= 7) {
    marker = strtoul(argv[4], &end, 10);
    if (!*argv[4] || *end || marker > 0x1fffffffu) {
      fprintf(stderr, "%s: not a window: %s\n", argv[0], argv[4]);
      return KSXkmWriter_BadArguments;
    }
    cookie = strtoul(argv[5], &end, 10);
    if (!*argv[5] || *end || cookie > 0xffffffffu) {
      fprintf(stderr, "%s: not a cookie: %s\n", argv[0], argv[5]);
      return KSXkmWriter_BadArguments;
    }
    token = strtoul(argv[6], &end, 10);
    if (!*argv[6] || *end || token > 0xffffffffu) {
      fprintf(stderr, "%s: not a token: %s\n", argv[0], argv[6]);
      return KSXkmWriter_BadArguments;
    }
  }
  number = strtoul(argv[3], &end, 10);
  if (!*argv[3] || *end || number == 0 || number > 0xffffffffu) {
    fprintf(stderr, "%s: not a layout number: %s\n", argv[0], argv[3]);
    return KSXkmWriter_BadArguments;
  }
  /* Whatever the early failures and libxkbfile's atom names leave allocated
   * goes with the process: no exit handler is to turn it into a failure. */
  _exit(WriteLayoutFile(argv[1], argv[2], (unsigned)number, (Window)marker, cookie, token));
}
