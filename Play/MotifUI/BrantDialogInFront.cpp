// A dialog, or its end-of-playback popup, in front of the playback on the proxy's base
// display; the playback decoration around the dialog there.
#include "Play/MotifUI/BrantDialogInFront.h"

#include <Xm/DrawingA.h>
#include <Xm/Form.h>
#include <Xm/MessageB.h>
#include <Xm/Xm.h>
#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <X11/Xaw/Command.h>
#include <X11/Xutil.h>

#include <algorithm>

#include "Play/MotifUI/Brant.h"
#include "Play/MotifUI/BrantControl.h"
#include "Play/MotifUI/BrantDialog.h"
#include "Play/MotifUI/BrantDialogs.h"
#include "Play/MotifUI/BrantPlacement.h"
#include "Play/xobjects/KvPlayScreens.h"
#include "Play/xobjects/KvPlayUserColors.h"
#include "Play/xobjects/KvPlayWindow.h"
#include "Rec/control/client/XScribCtrl.h"
#include "base/KrelXtConfig.h"
#include "base/KvXUtils.h"

namespace kestrel {

namespace {

// Keeps a dialog shell and its end-of-playback popup visible above replayed windows by having the
// proxy move their windows under parents on the base display. The decoration's widgets are built
// early but realized only when MoveInFront can allocate their colours; MoveBack undoes both the
// reparenting and the decoration. The steps share the state in d->inFront, where decorationPresent
// and the two reparented flags decide what still has to be done or undone. Several X connections
// take part, so SyncAll brackets each change of parent. A new form size reaches the dialog through
// the holder's resize callback and an idle work procedure.
constexpr int kMinWidth = 100, kMinHeight = 70;

BrantDialog_InFront* F(BrantDialog* d) { return d->inFront.get(); }

// Compares the connections themselves, not display names: a second connection to the same proxy
// does not count.
bool ControlIsDialogDisplay() { return tesselDisplay && tesselDisplay == dialogDisplay; }

// Evaluated afresh at each move in front, because the connections can change. The null tests come
// first, so KvUtils_SameDisplay gets two open connections.
bool Arrangement() {
  return ControlIsDialogDisplay() && KrelXtConfig.play.enabled && playbackDisplayForDialogs &&
         tesselBaseDisplay && KvUtils_SameDisplay(playbackDisplayForDialogs, tesselBaseDisplay);
}

// The popup widget is the message box itself; what gets positioned, raised and reparented is the
// shell around it. Null while no popup is built.
Widget PopupShell(BrantDialog* d) {
  return d->popupAtEndOfPlayback ? XtParent(d->popupAtEndOfPlayback) : nullptr;
}

// Everything sent so far on every connection involved has reached the real server:
// the proxy's requests and the GUI's own windows on the base display.
void SyncAll(bool proxyFirst) {
  // X keeps requests in order only within one connection. With proxyFirst false the GUI's own base
  // windows exist before the proxy is told to use them; with true the proxy's work is complete
  // before the base connections go on.
  if (proxyFirst) {
    XSync(dialogDisplay, False);
    XScribCtrl_DeepSync(dialogDisplay);
  }
  if (playbackDisplay) XSync(playbackDisplay, False);
  if (playbackDisplayForDialogs) XSync(playbackDisplayForDialogs, False);
  if (!proxyFirst) {
    XSync(dialogDisplay, False);
    XScribCtrl_DeepSync(dialogDisplay);
  }
}

// ---- The decoration ----

void RaiseDecoration(void* target) {
  // Runs from the raise timer. The decoration goes up first and the popup after it, so an open
  // popup stays on top of the dialog.
  auto* d = static_cast<BrantDialog*>(target);
  BrantDialog_InFront* f = F(d);
  if (f->decorationShell && XtIsRealized(f->decorationShell)) {
    XRaiseWindow(XtDisplay(f->decorationShell), XtWindow(f->decorationShell));
    XFlush(XtDisplay(f->decorationShell));
  }
  Widget popup = PopupShell(d);
  if (d->popupAtEndOfPlayback && XtIsManaged(d->popupAtEndOfPlayback) && XtIsRealized(popup)) {
    XRaiseWindow(XtDisplay(popup), XtWindow(popup));
    XFlush(XtDisplay(popup));
    // A reparented popup lies inside popupBaseWindow, and it is this outer window that is stacked
    // among the replayed windows, so it needs a raise of its own.
    if (f->popupBaseWindow && playbackDisplayForDialogs) {
      XRaiseWindow(playbackDisplayForDialogs, f->popupBaseWindow);
      XFlush(playbackDisplayForDialogs);
    }
  }
}

// Needs a realized decoration shell, since it maps the window directly.
void ShowDecoration(BrantDialog* d) {
  BrantDialog_InFront* f = F(d);
  Display* pd = XtDisplay(f->decorationShell);
  XMapWindow(pd, XtWindow(f->decorationShell));
  f->raiseTimer.Start(app_context, TimeDiff::Secs(3));
}

enum class Role { Foreground, Background, Frame };

// The foreground pixel also fills the resize corners. The frame pixel goes to the shell, the form
// and the holder alike, so they look like one surface.
void ApplyPixel(BrantDialog_InFront* f, Role role, Pixel pixel) {
  switch (role) {
    case Role::Foreground:
      XtVaSetValues(f->hideButton, XtNforeground, pixel, XtNborderColor, pixel, NULL);
      for (Widget c : f->corners) XtVaSetValues(c, XmNbackground, pixel, NULL);
      break;
    case Role::Background:
      XtVaSetValues(f->hideButton, XtNbackground, pixel, NULL);
      break;
    case Role::Frame:
      for (Widget w : {f->decorationShell, f->mainwin, f->holder})
        XtVaSetValues(w, XmNbackground, pixel, NULL);
      break;
  }
}

// The callback signature has no room for the role, so it is a template argument and each role gets
// its own function.
template <Role role>
void UserColourEvent(KvPlayXID_UserColorCell*, const KvPlayXID_UserColorEvent* event,
                     const Ptr<KSObject>& data, KvError*) {
  auto* cb = static_cast<BrantDialog_UserColorCallbackData*>(data.Get());
  // A deleted colour has no new pixel to apply, so that event is ignored.
  if (!cb || !cb->fDialog || event->kind == KvPlayXID_UserColorEvent_Deleted) return;
  BrantDialog_InFront* f = F(cb->fDialog);
  // After DestroyDecoration the widget pointers are null, and ApplyPixel does not test them.
  if (f->decorationShell) ApplyPixel(f, role, event->new_pixel);
}

// Colours from the replayed screen's colormap; false (nothing allocated) before the
// player has made the screen window.
bool AllocateDecorationColours(BrantDialog* d) {
  BrantDialog_InFront* f = F(d);
  KvError err = nullptr;
  uint32_t screenWindow = KvPlayXID_GetScreenWindowOfScreenNum(d->screenNumber, &err);
  uint32_t colormap = screenWindow ? KvPlayXID_GetColormapOfWindow(screenWindow, &err) : 0;
  KvError_Release(&err);
  // Returning false leaves decorationPresent unset, so the next move in front tries again.
  if (!screenWindow || !colormap) return false;
  struct {
    const XColor* requested;
    KvPlayXID_UserColorCallback callback;
    Role role;
  } colours[] = {
      {&f->foreground, UserColourEvent<Role::Foreground>, Role::Foreground},
      {&f->background, UserColourEvent<Role::Background>, Role::Background},
      {&f->frame, UserColourEvent<Role::Frame>, Role::Frame},
  };
  // Each cell is stored so that DeleteDecorationColours can give it back. Call this only while the
  // cells are empty, or the earlier ones would be overwritten and never deleted.
  for (int i = 0; i < 3; ++i) {
    XColor out = *colours[i].requested;
    f->cells[i] = KvPlayXID_AllocateNewUserColorInColormap(
        colormap, colours[i].requested, colours[i].callback,
        new BrantDialog_UserColorCallbackData(d), &out, &err);
    KvError_Release(&err);
    ApplyPixel(f, colours[i].role, out.pixel);
  }
  return true;
}

void DeleteDecorationColours(BrantDialog_InFront* f) {
  for (auto*& cell : f->cells) {
    // Cells are cleared through the reference, so a second call finds nothing left to delete.
    if (!cell) continue;
    KvError err = nullptr;
    KvPlayXID_DeleteUserColor(cell, &err);
    KvError_Release(&err);
    cell = nullptr;
  }
}

Boolean FitDialogToHolder(XtPointer client) {
  auto* d = static_cast<BrantDialog*>(client);
  BrantDialog_InFront* f = F(d);
  // Returning True makes Xt remove the work procedure, so the id is cleared on every path;
  // otherwise ScheduleFit would never queue another one.
  f->fitWorkProc = 0;
  // Checked here and not when queued, because the dialog may have been unmapped or moved back
  // before the application became idle.
  if (!f->holder || !d->shell || !d->mapped || !f->placement.reparented) return True;
  Dimension w = 0, h = 0;
  XtVaGetValues(f->holder, XmNwidth, &w, XmNheight, &h, NULL);
  if (w > 0 && h > 0) XtVaSetValues(d->shell, XmNwidth, w, XmNheight, h, NULL);
  return True;
}

void ScheduleFit(BrantDialog* d) {
  BrantDialog_InFront* f = F(d);
  // Several resizes before the next idle moment lead to a single fit, which reads the holder's
  // latest size.
  if (!f->fitWorkProc) f->fitWorkProc = XtAppAddWorkProc(app_context, FitDialogToHolder, d);
}

void HolderResized(Widget, XtPointer client, XtPointer) { ScheduleFit(static_cast<BrantDialog*>(client)); }

void HidePressed(Widget, XtPointer client, XtPointer) { BrantDialog_Unmap(static_cast<BrantDialog*>(client)); }

// Gives -1 for a widget that is no corner, such as the form or the decoration shell.
int CornerOf(BrantDialog_InFront* f, Widget w) {
  for (int i = 0; i < BrantCorner_Count; ++i)
    if (f->corners[i] == w) return i;
  return -1;
}

void MoveDecoration(BrantDialog_InFront* f, int x, int y) {
  XtVaSetValues(f->decorationShell, XmNx, (Position)x, XmNy, (Position)y, NULL);
}

// One handler serves the shell, the form and the corners; the widget decides whether motion moves
// or resizes. Positions are root coordinates, because the decoration itself moves under the
// pointer during the drag.
void Drag(Widget w, XtPointer client, XEvent* event, Boolean*) {
  auto* d = static_cast<BrantDialog*>(client);
  BrantDialog_InFront* f = F(d);
  if (!f->decorationPresent) return;
  switch (event->type) {
    case ButtonPress: {
      Position x = 0, y = 0;
      XtVaGetValues(f->decorationShell, XmNx, &x, XmNy, &y, NULL);
      Dimension fw = 0, fh = 0, sw = 0, sh = 0;
      XtVaGetValues(f->mainwin, XmNwidth, &fw, XmNheight, &fh, NULL);
      XtVaGetValues(d->shell, XmNwidth, &sw, XmNheight, &sh, NULL);
      f->pressX = x;
      f->pressY = y;
      f->pressRootX = event->xbutton.x_root;
      f->pressRootY = event->xbutton.y_root;
      // The offset keeps the grabbed point under the pointer. With the decoration at x 100 and a
      // press at root x 130 it is 30, so motion to 180 puts the decoration at 150.
      f->offsetX = f->pressRootX - x;
      f->offsetY = f->pressRootY - y;
      f->formW0 = fw;
      f->formH0 = fh;
      f->shellW0 = sw;
      f->shellH0 = sh;
      f->dragging = true;
      return;
    }
    case ButtonRelease:
      f->dragging = false;
      return;
    case MotionNotify:
      break;
    default:
      return;
  }
  if (!f->dragging) return;
  int dx = event->xmotion.x_root - f->pressRootX, dy = event->xmotion.y_root - f->pressRootY;
  if (w == f->mainwin) {
    MoveDecoration(f, event->xmotion.x_root - f->offsetX, event->xmotion.y_root - f->offsetY);
    return;
  }
  int corner = CornerOf(f, w);
  if (corner < 0) {
    MoveDecoration(f, f->pressX, f->pressY);
    BrantDialogs_SetNewSize_InReparentedMode(f->formW0, f->formH0);
    return;
  }
  int sx = 0, sy = 0, cw = 0, ch = 0;
  // Shift and change are computed from the sizes at the press, not from the previous motion event,
  // so rounding or limits do not add up. The limit applies to the dialog, the result to the form:
  // with a dialog 300 wide in a form 320 wide, pulling a right corner by 40 gives a form width of
  // 360.
  BrantDecoration_CornerDrag((BrantDecorationCorner)corner, dx, dy, f->shellW0, f->shellH0, &sx,
                             &sy, &cw, &ch);
  MoveDecoration(f, f->pressX + sx, f->pressY + sy);
  BrantDialogs_SetNewSize_InReparentedMode(f->formW0 + cw, f->formH0 + ch);
}

void DestroyDecoration(BrantDialog_InFront* f) {
  // The timer and the work procedure both reach the widgets through the dialog, so they are
  // stopped before anything is destroyed. Works also when no decoration was built.
  f->raiseTimer.Stop();
  if (f->fitWorkProc) XtRemoveWorkProc(f->fitWorkProc);
  f->fitWorkProc = 0;
  DeleteDecorationColours(f);
  f->decorationPresent = false;
  f->dragging = false;
  if (f->decorationShell) XtDestroyWidget(f->decorationShell);
  // Destroying the shell takes all its children along, so every child pointer is cleared with it.
  f->decorationShell = f->mainwin = f->holder = f->hideButton = nullptr;
  for (Widget& c : f->corners) c = nullptr;
}

// ---- Moving in front and back ----

// What is moved in front: the dialog shell with its decoration, or the popup's shell
// into a base window of its own at (x, y).
struct Target {
  Widget widget;
  BrantInFrontPlacement* placement;
  bool decoration;
  bool popup;
  // Used only for the popup, as the place of its base window on the root; within that window the
  // popup sits at 0, 0.
  int x, y;
};

// Turns the prepared widgets into a visible decoration. Without colours it leaves everything as it
// was, and the dialog is placed without a decoration.
void GiveDecorationItsColours(BrantDialog* d) {
  BrantDialog_InFront* f = F(d);
  if (!f->decorationShell || !AllocateDecorationColours(d)) return;
  Dimension w = 0, h = 0;
  XtVaGetValues(d->shell, XmNwidth, &w, XmNheight, &h, NULL);
  // The holder takes the dialog's size before realizing, so the form and shell are laid out around
  // it.
  XtVaSetValues(f->holder, XmNx, 10, XmNy, 20, XmNwidth, w, XmNheight, h, NULL);
  XtRealizeWidget(f->decorationShell);
  // An override shell gets no window-manager properties from the toolkit; the name lets
  // the decoration be told apart among the replayed windows (xwininfo, xprop).
  XClassHint hint = {const_cast<char*>("playbackDecoration"), const_cast<char*>("Krel")};
  XStoreName(XtDisplay(f->decorationShell), XtWindow(f->decorationShell), "playbackDecoration");
  XSetClassHint(XtDisplay(f->decorationShell), XtWindow(f->decorationShell), &hint);
  if (d->mapped) {
    ShowDecoration(d);
  } else {
    f->raiseTimer.Stop();
    // Realizing a shell without a parent also maps its window, so for an unmapped dialog it has to
    // be unmapped again.
    XUnmapWindow(XtDisplay(f->decorationShell), XtWindow(f->decorationShell));
  }
  // Set last: from here on MoveInFront uses the holder's window as parent, and that window must
  // exist.
  f->decorationPresent = true;
}

// May be called again for a window already in front, for instance to move a dialog from the root
// into a decoration that has now got its colours.
void MoveInFront(BrantDialog* d, const Target& t) {
  BrantDialog_InFront* f = F(d);
  if (!t.widget || !XtIsRealized(t.widget)) return;
  Window window = XtWindow(t.widget);
  if (!Arrangement()) {
    XMapWindow(XtDisplay(t.widget), window);
    XRaiseWindow(XtDisplay(t.widget), window);
    XFlush(XtDisplay(t.widget));
    return;
  }
  if (t.decoration && !f->decorationPresent) GiveDecorationItsColours(d);

  Display* base = playbackDisplayForDialogs;
  // The base display may have fewer screens than the dialog display: dialog screen 2 on a base
  // display with one screen goes to screen 0.
  int screen = d->screenNumber % ScreenCount(base);
  Window root = RootWindow(base, screen);
  int x = 0, y = 0;
  if (t.popup) {
    Dimension w = 1, h = 1;
    XtVaGetValues(t.widget, XmNwidth, &w, XmNheight, &h, NULL);
    // The base window outlives a closed popup and is reused, adjusted to the popup's present size.
    if (f->popupBaseWindow) {
      XMoveResizeWindow(base, f->popupBaseWindow, t.x, t.y, w, h);
    } else {
      f->popupBaseWindow = XCreateSimpleWindow(base, root, t.x, t.y, w, h, 0, 0, 0);
    }
    XMapRaised(base, f->popupBaseWindow);
  }

  // The holder or popup base window was made on another connection; the proxy can reparent into it
  // only once the server knows it.
  SyncAll(false);
  // Every path from here must reach XUngrabServer, so an early return must not be added in
  // between.
  XGrabServer(dialogDisplay);
  Colormap colormap = 0;
  // The dialog's window is to use the replayed screen's colormap. Without a screen window the
  // value passed on stays 0.
  if (Window screenWindow = BrantControl_GetScreenWindowForPlaybackDisplayScreenNum(screen)) {
    XWindowAttributes a;
    if (playbackDisplay && XGetWindowAttributes(playbackDisplay, screenWindow, &a)) colormap = a.colormap;
  }
  // Undo the earlier reparenting first, so that the window starts from its own place each time.
  if (t.placement->reparented) {
    XScribCtrl_UnreparentWindow(dialogDisplay, window);
    XFlush(dialogDisplay);
  }
  Window parent = root;
  if (t.decoration && f->decorationPresent) {
    parent = XtWindow(f->holder);
  } else if (t.popup) {
    parent = f->popupBaseWindow;
  } else {
    // Without its decoration the dialog keeps its own place, now on the base display.
    Position sx = 0, sy = 0;
    XtVaGetValues(t.widget, XmNx, &sx, XmNy, &sy, NULL);
    x = sx;
    y = sy;
  }
  XScribCtrl_ReparentToBaseWindow(dialogDisplay, window, window, parent, colormap, x, y, 0, 0);
  // Remembered for MoveBack's restore step; the popup must not overwrite the dialog's value.
  if (t.decoration) f->mappedBefore = d->mapped;
  t.placement->reparented = true;
  t.placement->window = window;
  SyncAll(true);
  XUngrabServer(dialogDisplay);
  XFlush(dialogDisplay);
}

// Safe to call for a window that is not in front: each part tests its own state. "restore" brings
// back the mapped state from the time of the move, "drop" removes the decoration,
// "unmapBaseWindow" hides the popup's base window.
void MoveBack(BrantDialog* d, Widget widget, BrantInFrontPlacement* placement, bool restore,
              bool drop, bool unmapBaseWindow) {
  BrantDialog_InFront* f = F(d);
  if (placement->reparented) {
    if (restore) {
      if (f->mappedBefore) BrantDialog_Map(d);
      else BrantDialog_Unmap(d);
    }
    if (ControlIsDialogDisplay() && widget && XtIsRealized(widget)) {
      SyncAll(true);
      XScribCtrl_UnreparentWindow(tesselDisplay, placement->window);
      SyncAll(true);
    }
    placement->reparented = false;
  }
  // Must follow the unreparenting: unrealizing destroys the holder's window, and X destroys
  // subwindows with it, including a dialog window still inside. The widgets stay, so a later move
  // in front can allocate colours and realize them again.
  if (drop && f->decorationPresent) {
    f->raiseTimer.Stop();
    f->dragging = false;
    XtUnrealizeWidget(f->decorationShell);
    DeleteDecorationColours(f);
    f->decorationPresent = false;
  }
  if (unmapBaseWindow && f->popupBaseWindow && playbackDisplayForDialogs) {
    XUnmapWindow(playbackDisplayForDialogs, f->popupBaseWindow);
    XFlush(playbackDisplayForDialogs);
  }
}

}  // namespace

BrantDialog_UserColorCallbackData::~BrantDialog_UserColorCallbackData() = default;

// The timer's callback finds this object through d->inFront, so it has to be stored there before
// the timer is started.
BrantDialog_InFront::BrantDialog_InFront(BrantDialog* d) : dialog(d), raiseTimer(RaiseDecoration, d) {}

// Works on numbers alone. A left or upper corner moves the decoration's origin, so the opposite
// edge stays in place; a right or lower corner changes only the size.
void BrantDecoration_CornerDrag(BrantDecorationCorner corner, int dx, int dy, int W0, int H0,
                                int* shiftX, int* shiftY, int* changeW, int* changeH) {
  bool left = corner == BrantCorner_UpperLeft || corner == BrantCorner_LowerLeft;
  bool upper = corner == BrantCorner_UpperLeft || corner == BrantCorner_UpperRight;
  // With W0 300, a left corner dragged by 250 is limited to a shift of 200 and a change of -200,
  // leaving width 100. A right corner dragged by -250 likewise gives -200, without a shift.
  if (left) {
    *shiftX = dx > W0 - kMinWidth ? W0 - kMinWidth : dx;
    *changeW = -*shiftX;
  } else {
    *shiftX = 0;
    *changeW = std::max(dx, kMinWidth - W0);
  }
  // The same with the minimum height. A shell that starts too low is brought up to it: H0 50 grows
  // by 20 even when dy is 0.
  if (upper) {
    *shiftY = dy > H0 - kMinHeight ? H0 - kMinHeight : dy;
    *changeH = -*shiftY;
  } else {
    *shiftY = 0;
    *changeH = std::max(dy, kMinHeight - H0);
  }
}

// Only creates widgets and notes the configured colours; windows and pixels come in
// GiveDecorationItsColours. An existing decoration must be destroyed first, since its pointers are
// overwritten here.
void BrantDialog_CreateDecoration(BrantDialog* d) {
  BrantDialog_InFront* f = F(d);
  Display* pd = playbackDisplayForDialogs;
  if (!pd) return;
  const KSXtConfig_Play& c = KrelXtConfig.play;
  f->foreground = c.playbackDecorationForeground;
  f->background = c.playbackDecorationBackground;
  f->frame = c.playbackDecorationFrameColor;
  // An override shell keeps the window manager from framing or placing the decoration.
  // XmNallowShellResize lets the shell follow when the form is given a new size.
  f->decorationShell = XtVaAppCreateShell(
      "playbackDecoration", "Krel", overrideShellWidgetClass, pd, XmNscreen,
      ScreenOfDisplay(pd, d->screenNumber % ScreenCount(pd)), XmNallowShellResize, True,
      XmNborderWidth, 0, NULL);
  // Left unmanaged until its children and their attachments are complete, so the form does its
  // layout once, at the end.
  f->mainwin = XtVaCreateWidget("playbackDecorationMainwin", xmFormWidgetClass, f->decorationShell, NULL);
  f->hideButton = XtVaCreateManagedWidget(
      "playbackDecorationHideButton", commandWidgetClass, f->mainwin, XmNtopAttachment,
      XmATTACH_FORM, XmNtopOffset, 10, XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 10, NULL);
  XtAddCallback(f->hideButton, XtNcallback, HidePressed, d);
  // Attached on all sides, the holder takes up every change of the form's size. XmRESIZE_NONE
  // keeps the drawing area from choosing a size itself.
  f->holder = XtVaCreateManagedWidget(
      "playbackDecorationDialogHolder", xmDrawingAreaWidgetClass, f->mainwin, XmNresizePolicy,
      XmRESIZE_NONE, XmNmarginWidth, 0, XmNmarginHeight, 0, XmNtopAttachment, XmATTACH_WIDGET,
      XmNtopWidget, f->hideButton, XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 10,
      XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 10, XmNbottomAttachment, XmATTACH_FORM,
      XmNbottomOffset, 10, NULL);
  XtAddCallback(f->holder, XmNresizeCallback, HolderResized, d);
  static const char* const kCornerNames[BrantCorner_Count] = {
      "playbackDecorationUpperLeftResizeButton", "playbackDecorationUpperRightResizeButton",
      "playbackDecorationLowerLeftResizeButton", "playbackDecorationLowerRightResizeButton"};
  for (int i = 0; i < BrantCorner_Count; ++i) {
    bool left = i == BrantCorner_UpperLeft || i == BrantCorner_LowerLeft;
    bool upper = i == BrantCorner_UpperLeft || i == BrantCorner_UpperRight;
    Widget corner = XtVaCreateManagedWidget(
        kCornerNames[i], xmDrawingAreaWidgetClass, f->mainwin, XmNwidth, 10, XmNheight, 10,
        XmNmarginWidth, 0, XmNmarginHeight, 0, XmNresizePolicy, XmRESIZE_NONE, NULL);
    // Upper corners: from the top edge to the hide button's bottom; lower corners:
    // below the holder. Left ones end at the holder's left edge, right ones begin at
    // its right edge.
    if (upper)
      XtVaSetValues(corner, XmNtopAttachment, XmATTACH_FORM, XmNbottomAttachment,
                    XmATTACH_OPPOSITE_WIDGET, XmNbottomWidget, f->hideButton, NULL);
    else
      XtVaSetValues(corner, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, f->holder,
                    XmNbottomAttachment, XmATTACH_FORM, NULL);
    if (left)
      XtVaSetValues(corner, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
                    XmATTACH_WIDGET, XmNrightWidget, f->holder, NULL);
    else
      XtVaSetValues(corner, XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, f->holder,
                    XmNrightAttachment, XmATTACH_FORM, NULL);
    f->corners[i] = corner;
  }
  // ButtonMotionMask reports motion only while a button is held, which is all that Drag needs.
  for (Widget w : {f->decorationShell, f->mainwin, f->corners[0], f->corners[1], f->corners[2],
                   f->corners[3]})
    XtAddEventHandler(w, ButtonPressMask | ButtonReleaseMask | ButtonMotionMask, False, Drag, d);
  XtManageChild(f->mainwin);
}

void BrantDialog_DestroyInFront(BrantDialog* d) {
  BrantDialog_InFront* f = F(d);
  if (!f) return;
  // Both windows leave their base parents before those are destroyed below. Nothing is restored,
  // since the dialog itself is ending.
  MoveBack(d, PopupShell(d), &f->popupPlacement, false, false, true);
  MoveBack(d, d->shell, &f->placement, false, true, false);
  DestroyDecoration(f);
  if (f->popupBaseWindow && playbackDisplayForDialogs) {
    XDestroyWindow(playbackDisplayForDialogs, f->popupBaseWindow);
    XFlush(playbackDisplayForDialogs);
  }
  f->popupBaseWindow = 0;
}

void BrantDialog_MoveInFrontOfPlayback(BrantDialog* d) {
  MoveInFront(d, {d->shell, &F(d)->placement, true, false, 0, 0});
}

void BrantDialog_MoveBack(BrantDialog* d) { MoveBack(d, d->shell, &F(d)->placement, true, true, false); }

void BrantDialog_OpenPopupAtEndOfPlayback(BrantDialog* d) {
  if (!XtIsRealized(d->shell2)) XtRealizeWidget(d->shell2);
  Widget popup = d->popupAtEndOfPlayback;
  // The popup is placed below, not over its (invisible) parent shell.
  XtVaSetValues(popup, XmNdefaultPosition, False, NULL);
  XtManageChild(popup);
  Widget shell = PopupShell(d);
  Dimension w = 0, h = 0;
  // Read after managing the popup, when its layout has settled the size. On a 1280 x 1024 screen a
  // popup of 300 x 120 goes to 490, 452.
  XtVaGetValues(shell, XmNwidth, &w, XmNheight, &h, NULL);
  Screen* s = ScreenOfDisplay(XtDisplay(d->shell), d->screenNumber);
  int x = (WidthOfScreen(s) - (int)w) / 2, y = (HeightOfScreen(s) - (int)h) / 2;
  XtVaSetValues(shell, XmNx, (Position)x, XmNy, (Position)y, NULL);
  if (XtIsRealized(shell)) XRaiseWindow(XtDisplay(shell), XtWindow(shell));
  MoveInFront(d, {shell, &F(d)->popupPlacement, false, true, x, y});
}

void BrantDialog_ClosePopupAtEndOfPlayback(BrantDialog* d) {
  // Comes first because MoveBack asks the proxy to release the window only while the popup's shell
  // is still realized.
  MoveBack(d, PopupShell(d), &F(d)->popupPlacement, false, false, true);
  XtUnmanageChild(d->popupAtEndOfPlayback);
  if (XtIsRealized(d->shell2)) XtUnrealizeWidget(d->shell2);
}

// Affects only windows in front at this moment. Nothing is stored, as MoveInFront reads the
// colormap anew.
void BrantDialog_ChangeBaseColormap(BrantDialog* d, Colormap colormap) {
  if (!ControlIsDialogDisplay()) return;
  BrantDialog_InFront* f = F(d);
  if (XtIsRealized(d->shell) && f->placement.reparented)
    XScribCtrl_ChangeBaseColormapOfReparentedWindow(tesselDisplay, f->placement.window, colormap);
  Widget popup = PopupShell(d);
  if (popup && XtIsRealized(popup) && f->popupPlacement.reparented)
    XScribCtrl_ChangeBaseColormapOfReparentedWindow(tesselDisplay, f->popupPlacement.window, colormap);
  XFlush(tesselDisplay);
}

void BrantDialog_IndicateNewPlaybackDisplay(BrantDialog* d) {
  BrantDialog_InFront* f = F(d);
  // Noted before MoveBack, which clears both flags. Widgets are bound to the connection they were
  // created on, so the decoration is rebuilt and not moved over.
  bool inFront = f->decorationPresent && f->placement.reparented;
  if (inFront) MoveBack(d, d->shell, &f->placement, true, true, false);
  DestroyDecoration(f);
  BrantDialog_CreateDecoration(d);
  if (inFront) BrantDialog_MoveInFrontOfPlayback(d);
}

void BrantDialog_SetNewSize_InReparentedMode(BrantDialog* d, int width, int height) {
  BrantDialog_InFront* f = F(d);
  // Dimension is unsigned, so a negative size would turn into a huge one: -1 becomes 65535.
  if (!f->mainwin || width <= 0 || height <= 0) return;
  XtVaSetValues(f->mainwin, XmNwidth, (Dimension)width, XmNheight, (Dimension)height, NULL);
}

void BrantDialog_HandleWmDeleteWindow(BrantDialog* d) {
  if (Brant_NestedPlayback()) {
    BrantControl_CloseDialogByExternalRequest();
    return;
  }
  // MoveBack may map the dialog again when it restores the earlier state, so the unmapping has to
  // come last.
  MoveBack(d, d->shell, &F(d)->placement, true, true, false);
  BrantDialog_Unmap(d);
}

// False also for a dialog reparented straight into the root because its decoration has no colours
// yet.
bool BrantDialog_PlacedInFront(BrantDialog* d) {
  BrantDialog_InFront* f = F(d);
  return f && f->placement.reparented && f->decorationPresent;
}

Widget BrantDialog_MoveTarget(BrantDialog* d) {
  BrantDialog_InFront* f = F(d);
  return f && f->decorationPresent ? f->decorationShell : d->shell;
}

void BrantDialog_InFrontIndicateMapped(BrantDialog* d) {
  if (!BrantDialog_PlacedInFront(d)) return;
  ShowDecoration(d);
  // FitDialogToHolder skips an unmapped dialog, so a size change of the holder in the meantime is
  // made up for here.
  ScheduleFit(d);
}

void BrantDialog_InFrontIndicateUnmapped(BrantDialog* d) {
  BrantDialog_InFront* f = F(d);
  if (!f || !f->decorationPresent) return;
  // The decoration stays realized with its colours; ShowDecoration maps it and starts the timer
  // again.
  f->raiseTimer.Stop();
  XUnmapWindow(XtDisplay(f->decorationShell), XtWindow(f->decorationShell));
}

// A decoration that gets its colours later (the player makes the replayed screen's window
// only once the replay runs) appears where the dialog was last placed.
void BrantDialog_InFrontIndicateMovedTo(BrantDialog* d, int x, int y) {
  BrantDialog_InFront* f = F(d);
  // Once the decoration is present it is itself the shell being moved, as BrantDialog_MoveTarget
  // returns it, so there is nothing to carry over.
  if (f && f->decorationShell && !f->decorationPresent) MoveDecoration(f, x, y);
}

}  // namespace kestrel
