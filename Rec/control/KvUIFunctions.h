/* The common user-interface table of the layers that recording and playing share:
 * where screen windows are made and how they are sized, mapped and coloured, which
 * display they live on, and where messages and fatal errors go. The recording
 * server's table (KvRecUI.h) and the player's host table begin with these ten
 * slots under the same names; each installs its first ten here. Plain C on Xlib,
 * so that the C++ player links it as the proxy does. */
#ifndef KREL_REC_CONTROL_KVUIFUNCTIONS_H
#define KREL_REC_CONTROL_KVUIFUNCTIONS_H

#include <stdint.h>

#include "base/KvError.h"
#include "Rec/xlib/KSXlibEitherSide.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Window and colormap ids are Xlib's (unsigned long) in either world. */
typedef struct KvUIFunctions_struct {
  unsigned long (*CreateScreenWindow)(int screen, unsigned width, unsigned height, int depth,
                                      unsigned window_class, Visual* visual, unsigned long mask,
                                      XSetWindowAttributes* attributes, int* real_screen,
                                      KvError* err);
  void (*ResizeScreenWindow)(int screen, Display* display, unsigned long window, unsigned width,
                             unsigned height, KvError* err);
  void (*MapScreenWindow)(int screen, Display* display, unsigned long window, KvError* err);
  void (*DestroyScreenWindow)(int screen, Display* display, unsigned long window, KvError* err);
  void (*SetWMColormapWindows)(unsigned long window, unsigned long* windows, int count,
                               KvError* err);
  void (*ChangeScreenColormap)(int screen, unsigned long window, unsigned long colormap,
                               KvError* err);
  Display* (*GetDisplay)(void);
  void (*Abort)(int status);
  void (*HandleError)(KvError* err);
  /* level 1 for errors of real-server resources and invalid recorded ids, 0 else */
  void (*DisplayMessage)(int level, const char* text, KvError* err);
} KvUIFunctions_t;

/* Copies the ten common slots between any two tables that carry them under these
 * names (this table, the recording server's and the player's). */
#define KvUIFunctions_CopyCommonSlots(to, from)               \
  do {                                                        \
    (to)->CreateScreenWindow = (from)->CreateScreenWindow;     \
    (to)->ResizeScreenWindow = (from)->ResizeScreenWindow;     \
    (to)->MapScreenWindow = (from)->MapScreenWindow;           \
    (to)->DestroyScreenWindow = (from)->DestroyScreenWindow;   \
    (to)->SetWMColormapWindows = (from)->SetWMColormapWindows; \
    (to)->ChangeScreenColormap = (from)->ChangeScreenColormap; \
    (to)->GetDisplay = (from)->GetDisplay;                     \
    (to)->Abort = (from)->Abort;                               \
    (to)->HandleError = (from)->HandleError;                   \
    (to)->DisplayMessage = (from)->DisplayMessage;             \
  } while (0)

/* The installed table of the shared layers. */
extern KvUIFunctions_t KvUIFunctions;

/* Installs the ten slots of table. */
void KvUIFunctions_Init(const KvUIFunctions_t* table, KvError* err);

/* Fills the ten slots with the defaults: a screen window is a child of the root of
 * the getter's display's default screen at (0, 0) without border; resize, map and
 * destroy are the plain Xlib calls; WM colormap windows and the window colormap are
 * set on the getter's display; abort exits with the status; errors are ignored; a
 * message goes with a newline to standard error. */
void KvUIDefaultCommonFunctions(KvUIFunctions_t* table, Display* (*get_display)(void),
                                KvError* err);

/* Byte size of a 1-bit bitmap's data: height x ((width + 7) / 8). */
uint32_t KvPixmapSizes_ComputeSizeOfBitmap(unsigned width, unsigned height);

#ifdef __cplusplus
}
#endif

#endif
