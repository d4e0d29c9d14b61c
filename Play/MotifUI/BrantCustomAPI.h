// The embedding interface: a permission callback asked before user actions, a
// notification when the application context exists, and operations to show and close
// the dialog. The GUI's own customisation uses it for three command-line options:
// "--dont-open-dialog", "--ask-permission" and "--process-stdin-commands".
#pragma once

#include <X11/Intrinsic.h>

namespace kestrel {

typedef int (*BrantCustomAPI_CheckPermissionProc)(void* clientData);
typedef void (*BrantCustomAPI_AppContextProc)(XtAppContext app, void* clientData);

void BrantCustomAPI_Init(int* argc, char*** argv);
void BrantCustomAPI_IndicateAppContext(XtAppContext app);
void BrantCustomAPI_SetCheckPermissionCallback(BrantCustomAPI_CheckPermissionProc callback,
                                               void* clientData);
void BrantCustomAPI_SetAppContextNotification(BrantCustomAPI_AppContextProc callback,
                                              void* clientData);
int BrantCustomAPI_CheckPermission();
void BrantCustomAPI_ShowDialog(int x, int y, int screenNo);
void BrantCustomAPI_CloseDialog();
Display* BrantCustomAPI_GetDialogDisplay();
int BrantCustomAPI_GetToplevelScreenNum();
void BrantCustom_Init(int* argc, char*** argv);

// The standard-input command parser: screen, x, y separated by commas, "c" closes.
// Fed with bytes; calls show/close for complete lines. Overlong numbers do not
// overflow: their line is ignored.
struct BrantCustom_CommandParser {
  int field = 0;
  long values[3] = {0, 0, 0};
  bool close = false;
  bool overflow = false;
  void Feed(const char* bytes, int count, void (*show)(int x, int y, int screen),
            void (*closeDialog)());
};
// The terminal question on the given descriptors: 1 yes, 0 no (also at end of input).
int BrantCustom_AskPermission(int inFd, int outFd);

}  // namespace kestrel
