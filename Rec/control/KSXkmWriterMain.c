/* krel-xkm-writer DISPLAY DIR NUMBER [WINDOW COOKIE TOKEN]: writes the real server's core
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
 * proxy gives it its final name when it holds the layout the proxy wants. */
#define _GNU_SOURCE /* close_range */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XKBfile.h>
#include <X11/extensions/XKBgeom.h>
#include <X11/extensions/XKM.h>

#include "base/KvFile.h"

#define KSKEYREC_WAIT_XKM_WRITER "krel-wait-at-start-of-xkm-file-writer"

/* The keyboard changes the layout file would have to follow. */
#define LAYOUT_CHANGES                                                                   \
  (XkbNewKeyboardNotifyMask | XkbMapNotifyMask | XkbIndicatorMapNotifyMask | XkbNamesNotifyMask | \
   XkbCompatMapNotifyMask)
/* Changes that never settle leave the description of the last try. */
#define MOST_TRIES 20

/* Takes the events that have come; 1 when a layout change of the core keyboard was
 * among them. */
static int LayoutChangedSinceLastLook(Display* d, int xkb_event) {
  int changed = 0;
  while (XPending(d)) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == xkb_event) changed = 1;
  }
  return changed;
}

/* The whole description of the core keyboard; null when the server gave none (*failure
 * then holds the exit status). */
static XkbDescPtr FetchLayout(Display* d, int* failure) {
  XkbDescPtr xkb = XkbGetMap(d, 0xff, XkbUseCoreKbd);
  if (!xkb) return *failure = 2, NULL;
  if (XkbGetNames(d, 0x3fff, xkb) != Success) *failure = 3;
  else if (XkbGetIndicatorMap(d, XkbAllIndicatorsMask, xkb) != Success) *failure = 4;
  else {
    XkbGetCompatMap(d, 3, xkb); /* a keymap without one is still a keymap */
    if (XkbGetGeometry(d, xkb) == Success) return xkb;
    *failure = 6;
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
  if (!d) return 1;
  xkb = marker ? FetchSettledLayout(d, ev, marker, cookie, token, &failure) : FetchLayout(d, &failure);
  if (!xkb) return failure;
  snprintf(final, sizeof final, "%s/xkm.%u.0.scrib", dir, number);
  /* Made new under its in-progress name, in a directory that others may write:
   * nothing planted there is opened. */
  fd = KvUtils_OpenWriteFile(final, O_CREAT | O_CLOEXEC, 0666, &err);
  KvError_Release(&err);
  if (fd < 0) return 7;
  dup_fd = dup(fd);
  out = dup_fd >= 0 ? fdopen(dup_fd, "wb") : NULL;
  if (!out) {
    if (dup_fd >= 0) close(dup_fd);
    KvUtils_CloseWriteFile(fd, KVUTILS_EXACT_NAME, &err);
    KvError_Release(&err);
    return 7;
  }
  memset(&info, 0, sizeof info);
  info.type = XkmKeymapFile;
  info.defined = XkmKeymapLegal;
  info.xkb = xkb;
  ok = XkbWriteXKMFile(out, &info);
  if (fclose(out) != 0) ok = 0;
  /* Only a whole file gets its final name, here or from the proxy. */
  if (KvUtils_CloseWriteFile(fd, ok && !marker ? 0 : KVUTILS_EXACT_NAME, &err) != 0) ok = 0;
  KvError_Release(&err);
  XkbFreeKeyboard(xkb, XkbAllComponentsMask, True);
  XCloseDisplay(d);
  return ok ? 0 : 8;
}

int main(int argc, char** argv) {
  char* end = NULL;
  unsigned long number, marker = 0, cookie = 0, token = 0;
  /* Nothing of the proxy's stays open here. */
  close_range(3, ~0u, 0);
  if (argc != 4 && argc != 7) {
    fprintf(stderr, "usage: %s DISPLAY DIR NUMBER [WINDOW COOKIE TOKEN]\n", argv[0]);
    return 9;
  }
  if (argc == 7) {
    marker = strtoul(argv[4], &end, 10);
    if (!*argv[4] || *end || marker > 0x1fffffffu) {
      fprintf(stderr, "%s: not a window: %s\n", argv[0], argv[4]);
      return 9;
    }
    cookie = strtoul(argv[5], &end, 10);
    if (!*argv[5] || *end || cookie > 0xffffffffu) {
      fprintf(stderr, "%s: not a cookie: %s\n", argv[0], argv[5]);
      return 9;
    }
    token = strtoul(argv[6], &end, 10);
    if (!*argv[6] || *end || token > 0xffffffffu) {
      fprintf(stderr, "%s: not a token: %s\n", argv[0], argv[6]);
      return 9;
    }
  }
  number = strtoul(argv[3], &end, 10);
  if (!*argv[3] || *end || number == 0 || number > 0xffffffffu) {
    fprintf(stderr, "%s: not a layout number: %s\n", argv[0], argv[3]);
    return 9;
  }
  /* Whatever the early failures and libxkbfile's atom names leave allocated
   * goes with the process: no exit handler is to turn it into a failure. */
  _exit(WriteLayoutFile(argv[1], argv[2], (unsigned)number, (Window)marker, cookie, token));
}
