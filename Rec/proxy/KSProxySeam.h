/* What the recording control's host (ControlHost.c) and the pass-through call
 * back in the proxy core: everything here is declared in the plain types
 * KSXlib.h gives both sides, so a caller needs none of the core's headers. */
#ifndef KREL_PROXY_KSPROXYSEAM_H
#define KREL_PROXY_KSPROXYSEAM_H

#include "Rec/xlib/KSXlib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The real server went away: finish what can be finished without it, remove
 * the listening sockets and lock file; the caller then exits with code 1. */
void KSDDX_IndicateConnectionLost(void);
/* Name of the real display from "-display", or null (Args.c). */
extern const char* xnestDisplayName;
/* Install colormaps on the real server directly (Args.c). */
extern int xnestDoDirectColormaps;

/* Between client cursor ids and native cursor ids (Cursor.c). The checked
 * lookups use the client's rights; every failure gives 0. None maps to 0 and
 * ParentRelative to 1. */
unsigned long KSCursor_XlibCursorOfCursorID_AtScreen(void* client, int screen,
                                                     unsigned long cursor_id);
unsigned long KSCursor_XlibCursorOfCursorID_AtScreen_NoSecurityCheck(int screen,
                                                                     unsigned long cursor_id);
unsigned long KSCursor_ClientCursorIDOfNativeCursorID(unsigned long native);
unsigned long KSCursor_ClientCursorIDOfKvXlibCursor(KvXlibXID cursor);
KvXlibXID KSCursor_KvXlibCursorOfCursorID_AtScreen_NoSecurityCheck(int screen,
                                                                   unsigned long cursor_id);
/* Sets the cursor of any window as the client would with ChangeWindowAttributes;
 * 0, BadWindow when there is no such window, else the change's error (BadCursor). */
int KSDDX_DefineCursor(void* client, unsigned long window_id, unsigned long cursor_id);
/* The window that gets a proxy screen's input on the real server (Screen.c); null
 * for a screen that does not exist. */
KvXlibXID KSDDX_DefaultWindowOfScreen(int screen);

#ifdef __cplusplus
}
#endif

#endif
