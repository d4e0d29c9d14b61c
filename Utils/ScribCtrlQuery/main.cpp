// ScribCtrlQuery: prints whether the display named by DISPLAY has the ScribCtrl
// extension (that is, whether it is a recording proxy) and the extension's version.
// Exit code 0 only when the extension is there and answered.
#include <stdio.h>

#include <X11/Xlib.h>

#include "Rec/control/client/XScribCtrl.h"

int main() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    fprintf(stderr, "error: Could not open the display\n");
    return 1;
  }
  int eventBase = 0, errorBase = 0;
  int have = XScribCtrl_QueryExtension(dpy, &eventBase, &errorBase) ? 1 : 0;
  printf("haveScribCtrl=%d\n", have);
  if (!have) {
    XCloseDisplay(dpy);
    return 1;
  }
  int major = 0, minor = 0;
  if (!XScribCtrl_QueryVersion(dpy, &major, &minor)) {
    fflush(stdout);
    fprintf(stderr, "error: the ScribCtrl extension did not answer the version query\n");
    XCloseDisplay(dpy);
    return 1;
  }
  printf("Version=(%d, %d)\n", major, minor);
  fflush(stdout);
  XCloseDisplay(dpy);
  return 0;
}
