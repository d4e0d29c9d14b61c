/* retraceLogger: logs the instant of every vertical retrace of the default display,
 * one line per retrace on standard output:
 *   "retraceCount=%u, time=%d.%06d" the counter glXWaitVideoSyncSGI returned and the
 *                                   time of day right after the wait;
 *   "innerFinished"                 the counter came back as 0 (the context is then made
 *                                   afresh).
 * It runs until it is killed; the capture recorder that starts it sets the parent-death
 * signal. A failed set-up step prints "error" on standard error and ends the program
 * with exit code 1: without a display, GLX_SGI_video_sync, a visual or a context there
 * is nothing to log, and trying again would only spin. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>

#include <GL/glx.h>
#include <X11/Xlib.h>

#include "Utils/retraceLogger/GLXExtensionSupported.h"

typedef int (*WaitVideoSyncProc)(int divisor, int remainder, unsigned int* count);

static void handle_error(void) {
  fputs("error\n", stderr);
  exit(1);
}

/* Everything made for one round of the inner loop. */
typedef struct {
  Display* dpy;
  Colormap colormap;
  Window window;
  GLXContext context;
  WaitVideoSyncProc waitVideoSync;
} Retrace;

static void SetUp(Retrace* r) {
  r->dpy = XOpenDisplay(NULL);
  if (!r->dpy) handle_error();
  int errorBase, eventBase;
  if (!glXQueryExtension(r->dpy, &errorBase, &eventBase)) handle_error();
  if (!GLXExtensionSupported(glXQueryExtensionsString(r->dpy, DefaultScreen(r->dpy)),
                             "GLX_SGI_video_sync"))
    handle_error();
  r->waitVideoSync =
      (WaitVideoSyncProc)glXGetProcAddressARB((const GLubyte*)"glXWaitVideoSyncSGI");
  if (!r->waitVideoSync) handle_error();

  int attributes[] = {GLX_RGBA, GLX_RED_SIZE, 1, GLX_GREEN_SIZE, 1, GLX_BLUE_SIZE, 1, None};
  XVisualInfo* visual = glXChooseVisual(r->dpy, DefaultScreen(r->dpy), attributes);
  if (!visual) handle_error();
  Window root = RootWindow(r->dpy, visual->screen);
  r->colormap = XCreateColormap(r->dpy, root, visual->visual, AllocNone);
  XSetWindowAttributes wa;
  wa.colormap = r->colormap;
  /* Never mapped: the context only needs a drawable to be current on. */
  r->window = XCreateWindow(r->dpy, root, 0, 0, 1, 1, 0, visual->depth, InputOutput,
                            visual->visual, CWColormap, &wa);
  r->context = glXCreateContext(r->dpy, visual, NULL, True);
  XFree(visual);
  if (!r->context || !glXMakeCurrent(r->dpy, r->window, r->context)) handle_error();
}

static void TearDown(Retrace* r) {
  glXMakeCurrent(r->dpy, None, NULL);
  glXDestroyContext(r->dpy, r->context);
  XDestroyWindow(r->dpy, r->window);
  XFreeColormap(r->dpy, r->colormap);
  XCloseDisplay(r->dpy);
}

int main(void) {
  for (;;) {
    Retrace r;
    SetUp(&r);
    unsigned int count;
    do {
      count = 0;
      r.waitVideoSync(1, 0, &count);
      struct timeval now;
      gettimeofday(&now, NULL);
      printf("retraceCount=%u, time=%d.%06d\n", count, (int)now.tv_sec, (int)now.tv_usec);
      fflush(stdout);
    } while (count != 0);
    printf("innerFinished\n");
    fflush(stdout);
    TearDown(&r);
  }
}
