/* krel-xkm-writer DISPLAY DIR NUMBER: writes the real server's core keyboard
 * description as the layout file DIR/xkm.NUMBER.0.scrib (under its in-progress
 * name until whole). The proxy starts one at a time, as a program of its own
 * rather than a fork of itself, so a layout costs the proxy a spawn and the real
 * server this one connection. The exit status tells the proxy what failed. */
#define _GNU_SOURCE /* close_range */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/extensions/XKBfile.h>
#include <X11/extensions/XKBgeom.h>
#include <X11/extensions/XKM.h>

#include "base/KvFile.h"

#define KSKEYREC_WAIT_XKM_WRITER "krel-wait-at-start-of-xkm-file-writer"

static int WriteLayoutFile(const char* display_name, const char* dir, unsigned number) {
  int major = 1, minor = 0, ev, er, reason;
  Display* d;
  XkbDescPtr xkb;
  XkbFileInfo info;
  char final[4096];
  FILE* out;
  int ok, fd, dup_fd;
  KvError err = NULL;
  KvUtils_WaitWhileDebugWaitMarkerExists(KSKEYREC_WAIT_XKM_WRITER);
  d = XkbOpenDisplay((char*)display_name, &ev, &er, &major, &minor, &reason);
  if (!d) return 1;
  xkb = XkbGetMap(d, 0xff, XkbUseCoreKbd);
  if (!xkb) return 2;
  if (XkbGetNames(d, 0x3fff, xkb) != Success) return 3;
  if (XkbGetIndicatorMap(d, XkbAllIndicatorsMask, xkb) != Success) return 4;
  XkbGetCompatMap(d, 3, xkb); /* a keymap without one is still a keymap */
  if (XkbGetGeometry(d, xkb) != Success) return 6;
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
  /* Only a whole file gets its final name. */
  if (KvUtils_CloseWriteFile(fd, ok ? 0 : KVUTILS_EXACT_NAME, &err) != 0) ok = 0;
  KvError_Release(&err);
  XkbFreeKeyboard(xkb, XkbAllComponentsMask, True);
  XCloseDisplay(d);
  return ok ? 0 : 8;
}

int main(int argc, char** argv) {
  char* end = NULL;
  unsigned long number;
  /* Nothing of the proxy's stays open here. */
  close_range(3, ~0u, 0);
  if (argc != 4) {
    fprintf(stderr, "usage: %s DISPLAY DIR NUMBER\n", argv[0]);
    return 9;
  }
  number = strtoul(argv[3], &end, 10);
  if (!*argv[3] || *end || number == 0 || number > 0xffffffffu) {
    fprintf(stderr, "%s: not a layout number: %s\n", argv[0], argv[3]);
    return 9;
  }
  /* Whatever the early failures and libxkbfile's atom names leave allocated
   * goes with the process: no exit handler is to turn it into a failure. */
  _exit(WriteLayoutFile(argv[1], argv[2], (unsigned)number));
}
