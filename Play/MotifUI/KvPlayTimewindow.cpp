// The playback time window.
#include "Play/MotifUI/KvPlayTimewindow.h"

#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/Xm.h>
#include <X11/Shell.h>

#include <cstdio>
#include <ctime>

#include "Play/xobjects/KvPlayUserColors.h"
#include "Play/xobjects/KvPlayScreens.h"
#include "Play/xobjects/KvPlayWindow.h"

namespace kestrel {

namespace {

// Has the 22-character layout that KvPlayTimewindow_SetTime writes, so switching between a time
// and no time keeps the length of the label text.
constexpr char kNoTime[] = "0000.00.00    00:00:00";

// The label widget keeps its own copy of the compound string, so the one made here must be freed
// here, or every time update would leak one.
void SetLabel(Widget w, const char* text) {
  XmString s = XmStringCreateLocalized(const_cast<char*>(text));
  XtVaSetValues(w, XmNlabelString, s, NULL);
  XmStringFree(s);
}

// Adapts the timer's untyped callback argument; the constructor registers it together with the
// window's own address.
void RaiseShell(void* target) { KvPlayTimewindow_Raise(static_cast<KvPlayTimewindow_struct*>(target)); }

// Keeps the point where the pointer grabbed the shell under the pointer. Root coordinates are used
// throughout, so it makes no difference which of the four widgets got the event. With the shell at
// x 100, a press at root x 130 stores offset 30, and a motion to root x 180 then moves the shell
// to x 150.
void Drag(Widget, XtPointer client, XEvent* event, Boolean*) {
  auto* tw = static_cast<KvPlayTimewindow_struct*>(client);
  switch (event->type) {
    case ButtonPress: {
      Position x = 0, y = 0;
      XtVaGetValues(tw->shell, XmNx, &x, XmNy, &y, NULL);
      tw->dragOffsetX = event->xbutton.x_root - x;
      tw->dragOffsetY = event->xbutton.y_root - y;
      tw->dragging = true;
      break;
    }
    case MotionNotify:
      // Motion counts only after a press seen here; Unrealize clears the flag as well, so an
      // interrupted drag does not carry on in the next window.
      if (tw->dragging)
        XtVaSetValues(tw->shell, XmNx, (Position)(event->xmotion.x_root - tw->dragOffsetX), XmNy,
                      (Position)(event->xmotion.y_root - tw->dragOffsetY), NULL);
      break;
    case ButtonRelease:
      tw->dragging = false;
      break;
  }
}

// What a user-colour notification sets: the pixel as foreground, background or border.
enum class ColourRole { Foreground, Background, Frame };

void ApplyPixel(KvPlayTimewindow_struct* tw, ColourRole role, Pixel pixel) {
  switch (role) {
    case ColourRole::Foreground:
      for (Widget w : {tw->shell, tw->form, tw->textLabel, tw->timeLabel})
        XtVaSetValues(w, XmNforeground, pixel, NULL);
      break;
    case ColourRole::Background:
      for (Widget w : {tw->shell, tw->form, tw->textLabel, tw->timeLabel})
        XtVaSetValues(w, XmNbackground, pixel, NULL);
      break;
    case ColourRole::Frame:
      // The labels are left out, so the frame colour marks the outer edge only and not the lines
      // between the texts.
      for (Widget w : {tw->shell, tw->form}) XtVaSetValues(w, XmNborderColor, pixel, NULL);
      break;
  }
}

// The notification does not say which of the three colours it concerns, so each role gets its own
// instance of this function as callback.
template <ColourRole role>
void UserColourEvent(KvPlayXID_UserColorCell*, const KvPlayXID_UserColorEvent* event,
                     const Ptr<KSObject>& data, KvError*) {
  // The cast relies on Realize, which passes a TW_UserColorCallbackData with every cell it
  // allocates.
  auto* d = static_cast<TW_UserColorCallbackData*>(data.Get());
  // A deletion notice brings no pixel to show, so the widgets keep the last one.
  if (!d || !d->fTimewindow || event->kind == KvPlayXID_UserColorEvent_Deleted) return;
  ApplyPixel(d->fTimewindow, role, event->new_pixel);
}

// Takes the address of the field so that it can be nulled: a second call does nothing, which lets
// both Realize and Unrealize call it freely. An error from the deletion is dropped.
void DeleteCell(KvPlayXID_UserColorCell** cell) {
  if (!*cell) return;
  KvError err = nullptr;
  KvPlayXID_DeleteUserColor(*cell, &err);
  KvError_Release(&err);
  *cell = nullptr;
}

}  // namespace

// The window is only borrowed, not owned, so the cells holding this data have to be deleted before
// the window is.
TW_UserColorCallbackData::~TW_UserColorCallbackData() = default;

KvPlayTimewindow_struct::KvPlayTimewindow_struct() : raiseTimer(RaiseShell, this) {}

KvPlayTimewindow_struct* KvPlayTimewindow_Create(XtAppContext app, Display* display, int screen,
                                                 const char* name, const XColor* foreground,
                                                 const XColor* background,
                                                 const XColor* frameColor, KvError*) {
  auto* tw = new KvPlayTimewindow_struct();
  tw->app = app;
  tw->shell = XtVaAppCreateShell(name, "Krel", topLevelShellWidgetClass, display, XmNscreen,
                                 ScreenOfDisplay(display, screen), XmNdeleteResponse,
                                 XmDO_NOTHING, XmNallowShellResize, True, NULL);
  tw->form = XtVaCreateWidget("timewindowMainwin", xmFormWidgetClass, tw->shell, NULL);
  tw->textLabel = XtVaCreateWidget("textLabel", xmLabelWidgetClass, tw->form, XmNtopAttachment,
                                   XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM,
                                   XmNrightAttachment, XmATTACH_FORM, NULL);
  tw->timeLabel = XtVaCreateWidget("timeLabel", xmLabelWidgetClass, tw->form, XmNtopAttachment,
                                   XmATTACH_WIDGET, XmNtopWidget, tw->textLabel,
                                   XmNbottomAttachment, XmATTACH_FORM, XmNleftAttachment,
                                   XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, NULL);
  // Only the time label gets a text from this code; textLabel shows what the X resources give it,
  // or else its widget name.
  SetLabel(tw->timeLabel, kNoTime);
  // The drag handler comes first, so that a press on a label moves the window even
  // when the label itself reacts to it.
  for (Widget w : {tw->shell, tw->form, tw->textLabel, tw->timeLabel})
    XtInsertEventHandler(w, ButtonPressMask | ButtonReleaseMask | ButtonMotionMask, False, Drag,
                         tw, XtListHead);
  // Children are managed before the form, so the form works out its layout once, with both labels
  // present.
  XtManageChild(tw->textLabel);
  XtManageChild(tw->timeLabel);
  XtManageChild(tw->form);
  // The colours are copied, so the caller's structures may go away; each Realize requests its
  // cells from these copies.
  tw->foreground = *foreground;
  tw->background = *background;
  tw->frame = *frameColor;
  return tw;
}

bool KvPlayTimewindow_IsRealized(const KvPlayTimewindow_struct* tw) {
  return tw && tw->shell && XtIsRealized(tw->shell);
}

// Can leave the window unrealized without reporting an error, so a caller finds out through
// KvPlayTimewindow_IsRealized and may simply try again later.
void KvPlayTimewindow_Realize(KvPlayTimewindow_struct* tw) {
  KvError err = nullptr;
  uint32_t screenWindow = KvPlayXID_GetScreenWindowOfScreenNum(0, &err);
  uint32_t colormap = screenWindow ? KvPlayXID_GetColormapOfWindow(screenWindow, &err) : 0;
  KvError_Release(&err);
  if (!colormap) return;
  struct {
    const XColor* requested;
    KvPlayXID_UserColorCell** cell;
    KvPlayXID_UserColorCallback callback;
    ColourRole role;
  } colours[] = {
      {&tw->foreground, &tw->foregroundCell, UserColourEvent<ColourRole::Foreground>,
       ColourRole::Foreground},
      {&tw->background, &tw->backgroundCell, UserColourEvent<ColourRole::Background>,
       ColourRole::Background},
      {&tw->frame, &tw->frameCell, UserColourEvent<ColourRole::Frame>, ColourRole::Frame},
  };
  for (auto& c : colours) {
    // Frees the cell of an earlier Realize, which would otherwise be lost when the field is
    // overwritten.
    DeleteCell(c.cell);
    // Starts as the requested colour, so there is a defined pixel to apply even if the allocation
    // does not fill it in.
    XColor out = *c.requested;
    *c.cell = KvPlayXID_AllocateNewUserColorInColormap(colormap, c.requested, c.callback,
                                                       new TW_UserColorCallbackData(tw), &out, &err);
    KvError_Release(&err);
    // Sets the starting pixel directly; later changes come in through UserColourEvent. Doing this
    // before the shell is realized means the window first appears in its proper colours.
    ApplyPixel(tw, c.role, out.pixel);
  }
  XtRealizeWidget(tw->shell);
}

// The timer stops first, so no raise is attempted on a window that is going away, and the cells go
// last, so their colours stay allocated while the window can still be seen.
void KvPlayTimewindow_Unrealize(KvPlayTimewindow_struct* tw) {
  KvPlayTimewindow_StopPeriodicRaise(tw);
  tw->dragging = false;
  XtUnrealizeWidget(tw->shell);
  for (auto* cell : {&tw->foregroundCell, &tw->backgroundCell, &tw->frameCell}) DeleteCell(cell);
}

void KvPlayTimewindow_Destroy(KvPlayTimewindow_struct* tw) {
  if (!tw) return;
  // Must come before the delete: the timer and the callback data of the three cells both hold the
  // bare pointer to this structure.
  KvPlayTimewindow_Unrealize(tw);
  for (Widget w : {tw->textLabel, tw->timeLabel, tw->form, tw->shell}) XtDestroyWidget(w);
  delete tw;
}

void KvPlayTimewindow_SetTime(KvPlayTimewindow_struct* tw, Time time, KvError*) {
  // Fractions of a second are dropped. The time zone is that of this process, not one taken from
  // the recording.
  time_t seconds = (time_t)time.fSec;
  struct tm local = {};
  localtime_r(&seconds, &local);
  char text[64];
  // The year counts from 1900 and the month from 0: tm_year 124 and tm_mon 2 give "2024.03".
  snprintf(text, sizeof text, "%04d.%02d.%02d    %02d:%02d:%02d", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  SetLabel(tw->timeLabel, text);
}

void KvPlayTimewindow_SetTimeToNone(KvPlayTimewindow_struct* tw) { SetLabel(tw->timeLabel, kNoTime); }

void KvPlayTimewindow_Raise(KvPlayTimewindow_struct* tw) {
  // The periodic timer may fire while there is no X window yet; XtWindow would then have nothing
  // to raise.
  if (!KvPlayTimewindow_IsRealized(tw)) return;
  XRaiseWindow(XtDisplay(tw->shell), XtWindow(tw->shell));
  // Without the flush the request could sit in Xlib's output buffer until something else is sent
  // on this connection.
  XFlush(XtDisplay(tw->shell));
}

void KvPlayTimewindow_PeriodicRaise(KvPlayTimewindow_struct* tw, TimeDiff interval) {
  tw->raiseTimer.Start(tw->app, interval);
}

void KvPlayTimewindow_StopPeriodicRaise(KvPlayTimewindow_struct* tw) { tw->raiseTimer.Stop(); }

void KvPlayTimewindow_IndicateNewDisplay(Display*) {}

}  // namespace kestrel
