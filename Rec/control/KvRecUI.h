/* The user-interface table of the recording server: everything that depends
 * on how the proxy is embedded (where its screen windows live on the real
 * server, how it reports messages, which options it adds, how many screens
 * it shows and how big they are). The proxy core calls its slots at start-up
 * and for every native event; the table is filled once, before the proxy
 * opens the real display, and stays for the life of the process. */
#ifndef KREL_REC_CONTROL_KVRECUI_H
#define KREL_REC_CONTROL_KVRECUI_H

#include "base/KvError.h"
#include "Rec/proxy/KSXlib.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KvRecUIFunctions_struct {
  void (*Init)(KvError* err);
  Display* (*GetDisplay)(void);
  int (*ProcessEvent)(Display* dpy, void* client);
  void (*InitExtensions)(int argc, char** argv);
  int (*ProcessArgument)(int argc, char** argv, int i);
  void (*GetDefaultGeometry)(int screen, int native_screen, int* x, int* y,
                             unsigned* width, unsigned* height);
  int (*GetBaseScreenNum)(int screen);
  int (*GetDefaultNumScreens)(void);
  void (*IndicateDisplayOpened)(KvError* err);
  void (*DisplayMessage)(const char* message, KvError* err);
  KSNativeID (*CreateScreenWindow)(int screen, unsigned width, unsigned height, int depth,
                                   unsigned klass, Visual* visual, unsigned long mask,
                                   XSetWindowAttributes* attrs, int* real_screen,
                                   KvError* err);
  void (*MapScreenWindow)(int screen, Display* dpy, KSNativeID w, KvError* err);
  void (*SetWMColormapWindows)(KSNativeID w, KSNativeID* windows, int count, KvError* err);
  void (*ChangeScreenColormap)(int screen, KSNativeID w, KSNativeID cmap, KvError* err);
} KvRecUIFunctions;

extern KvRecUIFunctions KvRecUI;
/* Fills KvRecUI; called from the first argument the proxy processes and again
 * from its vendor initialisation, so a second call must be harmless. */
void KvRecUI_InitUIFunctions(KvError* err);

#ifdef __cplusplus
}
#endif

#endif
