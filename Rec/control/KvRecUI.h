/* The user-interface table of the recording server: everything that depends
 * on how the proxy is embedded (where its screen windows live on the real
 * server, how it reports messages, which options it adds, how many screens
 * it shows and how big they are). The proxy core calls its slots at start-up
 * and for every native event; the table is filled once, before the proxy
 * opens the real display, and stays for the life of the process. Its first ten
 * slots are the common table of the shared layers (KvUIFunctions.h). */
#ifndef KREL_REC_CONTROL_KVRECUI_H
#define KREL_REC_CONTROL_KVRECUI_H

#include "base/KvError.h"
#include "Rec/xlib/KSXlib.h"
#include "Rec/control/KvUIFunctions.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KvRecUIFunctions_struct {
  /* 0 to 9: the common slots, as in KvUIFunctions_t */
  KSNativeID (*CreateScreenWindow)(int screen, unsigned width, unsigned height, int depth,
                                   unsigned klass, Visual* visual, unsigned long mask,
                                   XSetWindowAttributes* attrs, int* real_screen,
                                   KvError* err);
  void (*ResizeScreenWindow)(int screen, Display* dpy, KSNativeID w, unsigned width,
                             unsigned height, KvError* err);
  void (*MapScreenWindow)(int screen, Display* dpy, KSNativeID w, KvError* err);
  void (*DestroyScreenWindow)(int screen, Display* dpy, KSNativeID w, KvError* err);
  void (*SetWMColormapWindows)(KSNativeID w, KSNativeID* windows, int count, KvError* err);
  void (*ChangeScreenColormap)(int screen, KSNativeID w, KSNativeID cmap, KvError* err);
  Display* (*GetDisplay)(void);
  void (*Abort)(int status);
  void (*HandleError)(KvError* err);
  void (*DisplayMessage)(int level, const char* message, KvError* err);
  /* 10 to 17: the recording server's own */
  void (*Init)(KvError* err);
  /* 1 when one queued event of dpy (the main connection when null) was processed */
  int (*ProcessEvent)(Display* dpy, void* client);
  void (*InitExtensions)(int argc, char** argv);
  /* the number of arguments taken at argv[i] */
  int (*ProcessArgument)(int argc, char** argv, int i);
  void (*GetDefaultGeometry)(int screen, int native_screen, int* x, int* y,
                             unsigned* width, unsigned* height);
  int (*GetBaseScreenNum)(int screen);
  int (*GetDefaultNumScreens)(void);
  void (*IndicateDisplayOpened)(KvError* err);
} KvRecUIFunctions;

/* The installed table. */
extern KvRecUIFunctions KvRecUI;

/* The common defaults, then init as slot 10 and the recording defaults in slots
 * 11 to 17: events go one at a time to the proxy core, no extensions, no options,
 * three quarters of the real screen at (0, 0), the real display's default screen,
 * one screen, nothing to do once the display is open. */
void KvRecDefaultUIFunctions(KvRecUIFunctions* table, void (*init)(KvError* err),
                             Display* (*get_display)(void), KvError* err);
/* Installs table as KvRecUI and its first ten slots as the common table. */
void ScribCtrl_InitUIFunctions(const KvRecUIFunctions* table, KvError* err);
/* Fills KvRecUI with krel-proxy's own procedures over the recording defaults;
 * called from the first argument the proxy processes and again from its vendor
 * initialisation, so a second call must be harmless. */
void KvRecUI_InitUIFunctions(KvError* err);

#ifdef __cplusplus
}
#endif

#endif
