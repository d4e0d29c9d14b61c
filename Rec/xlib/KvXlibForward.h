/* Wrappers that only forward to Xlib (nothing of theirs is recorded), with objects in
 * place of identifiers where Xlib takes them, and the coordinate helpers of the layer.
 */
#ifndef KREL_REC_XLIB_KVXLIBFORWARD_H
#define KREL_REC_XLIB_KVXLIBFORWARD_H

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "Rec/xlib/KvXlibXID.h"

#ifdef __cplusplus
extern "C" {
#endif

Display* KvXlib_XOpenDisplay(const char* name);
int KvXlib_XCloseDisplay(Display* d);
char* KvXlib_XDisplayName(const char* name);
int KvXlib_XConnectionNumber(Display* d);
int KvXlib_XParseGeometry(const char* spec, int* x, int* y, unsigned* width, unsigned* height);
XModifierKeymap* KvXlib_XGetModifierMapping(Display* d);
int KvXlib_XFreeModifiermap(XModifierKeymap* map);
KeySym* KvXlib_XGetKeyboardMapping(Display* d, unsigned first, int count, int* per_keycode);
void KvXlib_FreeKeyboardMapping(KeySym* map);
int KvXlib_XDisplayKeycodes(Display* d, int* min, int* max);
int KvXlib_XChangeKeyboardControl(Display* d, unsigned long mask, XKeyboardControl* values);
int KvXlib_XGetScreenSaver(Display* d, int* timeout, int* interval, int* blanking, int* exposures);
int KvXlib_XSetScreenSaver(Display* d, int timeout, int interval, int blanking, int exposures);
int KvXlib_XIfEvent(Display* d, XEvent* e, Bool (*pred)(Display*, XEvent*, XPointer), XPointer arg);
Bool KvXlib_XCheckIfEvent(Display* d, XEvent* e, Bool (*pred)(Display*, XEvent*, XPointer), XPointer arg);
int KvXlib_XPutBackEvent(Display* d, XEvent* e);
Bool KvXlib_XShapeQueryExtension(Display* d, int* event_base, int* error_base);
Status KvXlib_XShapeQueryVersion(Display* d, int* major, int* minor);
Region KvXlib_XCreateRegion(void);
int KvXlib_XDestroyRegion(Region r);
int KvXlib_XUnionRectWithRegion(XRectangle* rect, Region src, Region dst);
int KvXlib_XSetStandardProperties(Display* d, KvXlibXID window, const char* name, const char* icon_name,
                                  KvXlibXID icon, char** argv, int argc, XSizeHints* hints);
Status KvXlib_XQueryBestSize(Display* d, int klass, KvXlibXID drawable, unsigned width, unsigned height,
                             unsigned* best_width, unsigned* best_height);
int KvXlib_XGrabPointer(Display* d, KvXlibXID window, Bool owner_events, unsigned event_mask, int pointer_mode,
                        int keyboard_mode, KvXlibXID confine_to, KvXlibXID cursor, Time time);
int KvXlib_XUngrabPointer(Display* d, Time time);
int KvXlib_XGetPointerMapping(Display* d, unsigned char* map, int n);
int KvXlib_XChangePointerControl(Display* d, Bool do_accel, Bool do_threshold, int num, int denom,
                                 int threshold);
char** KvXlib_XGetFontPath(Display* d, int* count);
int KvXlib_XSetFontPath(Display* d, char** dirs, int count);
int* KvXlib_XListDepths(Display* d, int screen, int* count);
XPixmapFormatValues* KvXlib_XListPixmapFormats(Display* d, int* count);
XVisualInfo* Wrap_XGetVisualInfo(Display* d, long mask, XVisualInfo* templ, int* count);
void PostprocessXGetVisualInfoResult(XVisualInfo* list, int count);

/* The timer record of KvXlib_XInstallColormapTimerProc: freed by the procedure. */
typedef struct KvXlibInstallColormapTimerData_struct {
  Display* display;
  Colormap colormap;
} KvXlibInstallColormapTimerData;
void KvXlib_XInstallColormapTimerProc(void* data);

/* Coordinates of a window converted into its screen window (from a descendant of a
 * screen window, or from an ancestor such as a root window); KvXlib_None when neither. */
void KvXlib_ConvertCoordinatesToScreenWindow(KvXlibXID window, int x, int y, KvXlibXID* screen_window,
                                             int* out_x, int* out_y);

#ifdef __cplusplus
}
#endif

#endif
