/* The recording server's user-interface table: its defaults and its
 * installation (see KvRecUI.h). Plain Xlib: the server's headers stay out. */
#include "Rec/control/KvRecUI.h"

#include "Rec/control/ScribCtrlHost.h"

KvRecUIFunctions KvRecUI;

static Display* RecDisplay(void) { return KvRecUI.GetDisplay ? KvRecUI.GetDisplay() : NULL; }

static int KvRecProcessEvent(Display* dpy, void* client) {
  XEvent ev;
  if (!dpy) dpy = RecDisplay();
  /* Only what is queued already: the caller's read handler has read the socket. */
  if (!dpy || XEventsQueued(dpy, QueuedAlready) == 0) return 0;
  XNextEvent(dpy, &ev);
  xnestProcessEvent(dpy, client, &ev);
  return 1;
}

static void KvRecInitExtensions(int argc, char** argv) { (void)argc, (void)argv; }

static int KvRecProcessArgument(int argc, char** argv, int i) {
  (void)argc, (void)argv, (void)i;
  return 0;
}

/* A proxy in a window of its own leaves room around it on the real screen. */
static void KvRecGetDefaultGeometry(int screen, int native_screen, int* x, int* y,
                                    unsigned* width, unsigned* height) {
  Display* d = RecDisplay();
  (void)screen;
  *x = 0;
  *y = 0;
  *width = (unsigned)DisplayWidth(d, native_screen) * 3 / 4;
  *height = (unsigned)DisplayHeight(d, native_screen) * 3 / 4;
}

static int KvRecGetBaseScreenNum(int screen) {
  (void)screen;
  return DefaultScreen(RecDisplay());
}

static int KvRecGetDefaultNumScreens(void) { return 1; }

static void KvRecIndicateDisplayOpened(KvError* err) { (void)err; }

void KvRecDefaultUIFunctions(KvRecUIFunctions* table, void (*init)(KvError* err),
                             Display* (*get_display)(void), KvError* err) {
  KvUIFunctions_t common = {0};
  KvUIDefaultCommonFunctions(&common, get_display, err);
  KvUIFunctions_CopyCommonSlots(table, &common);
  table->Init = init;
  table->ProcessEvent = KvRecProcessEvent;
  table->InitExtensions = KvRecInitExtensions;
  table->ProcessArgument = KvRecProcessArgument;
  table->GetDefaultGeometry = KvRecGetDefaultGeometry;
  table->GetBaseScreenNum = KvRecGetBaseScreenNum;
  table->GetDefaultNumScreens = KvRecGetDefaultNumScreens;
  table->IndicateDisplayOpened = KvRecIndicateDisplayOpened;
}

void ScribCtrl_InitUIFunctions(const KvRecUIFunctions* table, KvError* err) {
  KvUIFunctions_t common = {0};
  KvRecUI = *table;
  KvUIFunctions_CopyCommonSlots(&common, table);
  KvUIFunctions_Init(&common, err);
}
