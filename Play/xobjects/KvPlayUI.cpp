/*
 * Each window and colormap wrapper looks at its slot in KvPlayUIFunctions at the time of the call:
 * a set slot takes over the whole operation, a null one leads to the plain Xlib call. Nothing from
 * the table is kept here. Messages have one more route, since a collector registered for the
 * calling thread comes before the host's DisplayMessage, and stderr is the last resort.
 */
#include "Play/xobjects/KvPlayUI.h"

#include <stdarg.h>
#include <stdio.h>

#include "Play/xobjects/KvPlayEngine.h"

namespace kestrel {

namespace {
// Each thread has its own pair, starting as null, so a collector set on one thread does not divert
// the messages of another.
thread_local KvPlayUI_MessageCollector tCollector = nullptr;
thread_local void* tCollectorData = nullptr;
}  // namespace

// Must be called on the thread whose messages are to be collected. Only the bare data pointer is
// stored, so it has to stay valid until that thread replaces the collector or sets it to null.
void KvPlayUI_SetThreadMessageCollector(KvPlayUI_MessageCollector collector, void* data) {
  tCollector = collector;
  tCollectorData = data;
}

void KvPlayUI_Message(int kind, KvError* err, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // Longer messages are cut to 511 characters plus the terminator. The buffer is on the stack, so
  // a receiver that keeps the text has to copy it.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (tCollector)
    tCollector(kind, text, tCollectorData);
  else if (KvPlayUIFunctions.DisplayMessage)
    KvPlayUIFunctions.DisplayMessage(kind, text, err);
  else
    fprintf(stderr, "%s\n", text);
}

Window KvPlayUI_CreateScreenWindow(int logical_screen, unsigned width, unsigned height, int depth,
                                   unsigned window_class, Visual* visual, unsigned long mask,
                                   XSetWindowAttributes* attributes, int* real_screen,
                                   KvError* err) {
  if (KvPlayUIFunctions.CreateScreenWindow)
    return KvPlayUIFunctions.CreateScreenWindow(logical_screen, width, height, depth, window_class,
                                                visual, mask, attributes, real_screen, err);
  *real_screen = 0;
  // Without a host every logical screen lands on X screen 0, at position 0,0 and without a border,
  // which is why real_screen was set to 0.
  return XCreateWindow(KvPlayDisplay, RootWindow(KvPlayDisplay, 0), 0, 0, width, height, 0, depth,
                       window_class, visual, mask, attributes);
}

void KvPlayUI_ResizeScreenWindow(int logical_screen, Display* display, Window window,
                                 unsigned width, unsigned height, KvError* err) {
  if (KvPlayUIFunctions.ResizeScreenWindow)
    KvPlayUIFunctions.ResizeScreenWindow(logical_screen, display, window, width, height, err);
  else
    XResizeWindow(display, window, width, height);
}

void KvPlayUI_MapScreenWindow(int logical_screen, Display* display, Window window, KvError* err) {
  if (KvPlayUIFunctions.MapScreenWindow)
    KvPlayUIFunctions.MapScreenWindow(logical_screen, display, window, err);
  else
    XMapWindow(display, window);
}

void KvPlayUI_DestroyScreenWindow(int logical_screen, Display* display, Window window,
                                  KvError* err) {
  if (KvPlayUIFunctions.DestroyScreenWindow)
    KvPlayUIFunctions.DestroyScreenWindow(logical_screen, display, window, err);
  else
    XDestroyWindow(display, window);
}

void KvPlayUI_ChangeScreenColormap(int logical_screen, Window window, Colormap colormap,
                                   KvError* err) {
  if (KvPlayUIFunctions.ChangeScreenColormap)
    KvPlayUIFunctions.ChangeScreenColormap(logical_screen, window, colormap, err);
  else
    XSetWindowColormap(KvPlayDisplay, window, colormap);
}

Colormap KvPlayUI_CreateBaseColormap(Window window, Visual* visual, int alloc, KvError* err) {
  if (KvPlayUIFunctions.CreateBaseColormap)
    return KvPlayUIFunctions.CreateBaseColormap(window, visual, alloc, err);
  // The window only tells Xlib which screen the colormap belongs to; the colormap is not installed
  // in it.
  return XCreateColormap(KvPlayDisplay, window, visual, alloc);
}

void KvPlayUI_FreeBaseColormap(Colormap colormap, KvError* err) {
  if (KvPlayUIFunctions.FreeBaseColormap)
    KvPlayUIFunctions.FreeBaseColormap(colormap, err);
  else
    XFreeColormap(KvPlayDisplay, colormap);
}

void KvPlayUI_BaseColormapStoreColors(Colormap colormap, XColor* colors, int count, KvError* err) {
  if (KvPlayUIFunctions.BaseColormapStoreColors)
    KvPlayUIFunctions.BaseColormapStoreColors(colormap, colors, count, err);
  else
    XStoreColors(KvPlayDisplay, colormap, colors, count);
}

// Two slots out of three still give 0, as allocating, deleting and authorising the reuse of an id
// belong together. KvPlayXID_ResetUserColors samples the answer, so a slot set later counts only
// from the next reset.
int KvPlayUI_UserColorsGoThroughProxy(void) {
  return KvPlayUIFunctions.AllocateUserColorInBaseColormap && KvPlayUIFunctions.DeleteUserColor &&
         KvPlayUIFunctions.AuthorizeReuseOfUserColorID;
}

}  // namespace kestrel
