// The layer's calls into the player's UI-function table, each applying the default
// written beside its slot in KvPlayEngine.h when the slot is null.
#pragma once

#include <X11/Xlib.h>

#include "base/KvError.h"

namespace kestrel {

// Formats a message and hands it to DisplayMessage with the given kind.
void KvPlayUI_Message(int kind, KvError* err, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// A thread that must not call the host (the playback pipeline's feeder) has its
// messages handed to a collector instead; null restores the host for the thread.
typedef void (*KvPlayUI_MessageCollector)(int kind, const char* text, void* data);
void KvPlayUI_SetThreadMessageCollector(KvPlayUI_MessageCollector collector, void* data);
Window KvPlayUI_CreateScreenWindow(int logical_screen, unsigned width, unsigned height, int depth,
                                   unsigned window_class, Visual* visual, unsigned long mask,
                                   XSetWindowAttributes* attributes, int* real_screen,
                                   KvError* err);
void KvPlayUI_ResizeScreenWindow(int logical_screen, Display* display, Window window,
                                 unsigned width, unsigned height, KvError* err);
void KvPlayUI_MapScreenWindow(int logical_screen, Display* display, Window window, KvError* err);
void KvPlayUI_DestroyScreenWindow(int logical_screen, Display* display, Window window,
                                  KvError* err);
void KvPlayUI_ChangeScreenColormap(int logical_screen, Window window, Colormap colormap,
                                   KvError* err);
Colormap KvPlayUI_CreateBaseColormap(Window window, Visual* visual, int alloc, KvError* err);
void KvPlayUI_FreeBaseColormap(Colormap colormap, KvError* err);
void KvPlayUI_BaseColormapStoreColors(Colormap colormap, XColor* colors, int count, KvError* err);
// 1 when the three user-colour slots are all set.
int KvPlayUI_UserColorsGoThroughProxy(void);

}  // namespace kestrel
