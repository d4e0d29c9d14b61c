// Stand-in until the recording control's common UI function table lands.
#include "Play/engine/KvUIFunctions.h"

#include <stdio.h>
#include <stdlib.h>

namespace kestrel {

// All slots are null until KvUIFunctions_Init runs, so it must come before any call through the
// table.
KvPlayUIFunctions_t KvUIFunctions = {};

namespace {

// Shared by the default functions that get no Display argument. A later call of
// KvUIDefaultCommonFunctions replaces it for every table filled with these defaults.
Display* (*sGetDisplay)(void) = nullptr;

Display* TheDisplay() { return sGetDisplay ? sGetDisplay() : nullptr; }

// The requested screen number is ignored; the window goes on the default screen, and real_screen
// tells the caller which one that is.
Window CreateScreenWindow(int, unsigned width, unsigned height, int depth, unsigned window_class,
                          Visual* visual, unsigned long mask, XSetWindowAttributes* attributes,
                          int* real_screen, KvError*) {
  // Needs the getter installed and an open display, because DefaultScreen reads through the
  // pointer.
  Display* d = TheDisplay();
  *real_screen = DefaultScreen(d);
  return XCreateWindow(d, RootWindow(d, *real_screen), 0, 0, width, height, 0, depth, window_class,
                       visual, mask, attributes);
}
void ResizeScreenWindow(int, Display* display, Window window, unsigned width, unsigned height,
                        KvError*) {
  XResizeWindow(display, window, width, height);
}
void MapScreenWindow(int, Display* display, Window window, KvError*) { XMapWindow(display, window); }
void DestroyScreenWindow(int, Display* display, Window window, KvError*) {
  XDestroyWindow(display, window);
}
void SetWMColormapWindows(Window window, Window* windows, int count, KvError*) {
  XSetWMColormapWindows(TheDisplay(), window, windows, count);
}
void ChangeScreenColormap(int, Window window, Colormap colormap, KvError*) {
  XSetWindowColormap(TheDisplay(), window, colormap);
}
// exit, unlike the C library's abort, runs the atexit handlers and flushes the stdio streams.
void Abort(int status) { exit(status); }
// Leaves the error record untouched and reports nothing.
void HandleError(KvError*) {}
void DisplayMessage(int, const char* text, KvError*) { fprintf(stderr, "%s\n", text); }

}  // namespace

void KvUIFunctions_Init(const KvPlayUIFunctions_t* table, KvError*) {
  // Emptying the table first leaves the slots beyond these ten null, whatever an earlier call
  // installed. The pointers are copied, so the caller's table need not outlive the call and later
  // changes to it have no effect here.
  KvUIFunctions = KvPlayUIFunctions_t{};
  KvUIFunctions.CreateScreenWindow = table->CreateScreenWindow;
  KvUIFunctions.ResizeScreenWindow = table->ResizeScreenWindow;
  KvUIFunctions.MapScreenWindow = table->MapScreenWindow;
  KvUIFunctions.DestroyScreenWindow = table->DestroyScreenWindow;
  KvUIFunctions.SetWMColormapWindows = table->SetWMColormapWindows;
  KvUIFunctions.ChangeScreenColormap = table->ChangeScreenColormap;
  KvUIFunctions.GetDisplay = table->GetDisplay;
  KvUIFunctions.Abort = table->Abort;
  KvUIFunctions.HandleError = table->HandleError;
  KvUIFunctions.DisplayMessage = table->DisplayMessage;
}

void KvUIDefaultCommonFunctions(KvPlayUIFunctions_t* table, Display* (*get_display)(void),
                                KvError*) {
  sGetDisplay = get_display;
  table->CreateScreenWindow = CreateScreenWindow;
  table->ResizeScreenWindow = ResizeScreenWindow;
  table->MapScreenWindow = MapScreenWindow;
  table->DestroyScreenWindow = DestroyScreenWindow;
  table->SetWMColormapWindows = SetWMColormapWindows;
  table->ChangeScreenColormap = ChangeScreenColormap;
  table->GetDisplay = get_display;
  table->Abort = Abort;
  table->HandleError = HandleError;
  table->DisplayMessage = DisplayMessage;
}

}  // namespace kestrel
