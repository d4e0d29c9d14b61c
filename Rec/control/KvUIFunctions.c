/* The common user-interface table and its defaults (see KvUIFunctions.h). */
#include "Rec/control/KvUIFunctions.h"

#include <stdio.h>
#include <stdlib.h>

KvUIFunctions_t KvUIFunctions;

static Display* (*gGetDisplay)(void);

static Display* TheDisplay(void) { return gGetDisplay ? gGetDisplay() : NULL; }

static unsigned long KvUICreateScreenWindow(int screen, unsigned width, unsigned height,
                                            int depth, unsigned window_class, Visual* visual,
                                            unsigned long mask, XSetWindowAttributes* attributes,
                                            int* real_screen, KvError* err) {
  Display* d = TheDisplay();
  (void)screen, (void)err;
  *real_screen = DefaultScreen(d);
  return XCreateWindow(d, RootWindow(d, *real_screen), 0, 0, width, height, 0, depth,
                       window_class, visual, mask, attributes);
}

static void KvUIResizeScreenWindow(int screen, Display* display, unsigned long window,
                                   unsigned width, unsigned height, KvError* err) {
  (void)screen, (void)err;
  XResizeWindow(display, window, width, height);
}

static void KvUIMapScreenWindow(int screen, Display* display, unsigned long window, KvError* err) {
  (void)screen, (void)err;
  XMapWindow(display, window);
}

static void KvUIDestroyScreenWindow(int screen, Display* display, unsigned long window,
                                    KvError* err) {
  (void)screen, (void)err;
  XDestroyWindow(display, window);
}

static void KvUISetWMColormapWindows(unsigned long window, unsigned long* windows, int count,
                                     KvError* err) {
  (void)err;
  XSetWMColormapWindows(TheDisplay(), window, windows, count);
}

static void KvUIChangeScreenColormap(int screen, unsigned long window, unsigned long colormap,
                                     KvError* err) {
  (void)screen, (void)err;
  XSetWindowColormap(TheDisplay(), window, colormap);
}

static void KvUIAbort(int status) { exit(status); }

static void KvUIHandleError(KvError* err) { (void)err; }

static void KvUIDisplayMessage(int level, const char* text, KvError* err) {
  (void)level, (void)err;
  fprintf(stderr, "%s\n", text);
}

void KvUIFunctions_Init(const KvUIFunctions_t* table, KvError* err) {
  (void)err;
  KvUIFunctions_CopyCommonSlots(&KvUIFunctions, table);
}

void KvUIDefaultCommonFunctions(KvUIFunctions_t* table, Display* (*get_display)(void),
                                KvError* err) {
  (void)err;
  gGetDisplay = get_display;
  table->CreateScreenWindow = KvUICreateScreenWindow;
  table->ResizeScreenWindow = KvUIResizeScreenWindow;
  table->MapScreenWindow = KvUIMapScreenWindow;
  table->DestroyScreenWindow = KvUIDestroyScreenWindow;
  table->SetWMColormapWindows = KvUISetWMColormapWindows;
  table->ChangeScreenColormap = KvUIChangeScreenColormap;
  table->GetDisplay = get_display;
  table->Abort = KvUIAbort;
  table->HandleError = KvUIHandleError;
  table->DisplayMessage = KvUIDisplayMessage;
}

uint32_t KvPixmapSizes_ComputeSizeOfBitmap(unsigned width, unsigned height) {
  return (uint32_t)height * (((uint32_t)width + 7) / 8);
}
