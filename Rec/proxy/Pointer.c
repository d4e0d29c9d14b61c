/* The core pointer, with the real server's button count and acceleration. */
#include <dix-config.h>

#include "Rec/proxy/Pointer.h"

#include <X11/X.h>
#include <X11/Xproto.h>
#include "dix.h"
#include "dixstruct.h"
#include "exevents.h"
#include "input.h"
#include "inputstr.h"
#include "xserver-properties.h"

#include "Rec/proxy/Display.h"
#include "Rec/proxy/Window.h"

/* Runs the core pointer as a mirror of the real server's. On init the device takes its button
   count and acceleration from there, and the ChangePointerControl request is wrapped so that
   accepted values travel back. Switching the device on or off changes the pointer bits in the
   per-screen event masks, then selects input on the real windows again. */
DeviceIntPtr xnestPointerDevice;

static void xnestChangePointerControl(DeviceIntPtr pDev, PtrCtrl* ctrl) {
  (void)pDev;
  KvXlib_XChangePointerControl(xnestDisplay, True, True, ctrl->num, ctrl->den, ctrl->threshold);
}

/* The server stores a client's ChangePointerControl in its devices without
 * calling their control procedure, so the request itself passes the values
 * on once the server accepted them. */
static int (*gServerProcChangePointerControl)(ClientPtr);

static int ProcChangePointerControl(ClientPtr client) {
  int rc = gServerProcChangePointerControl(client);
  if (rc == Success && xnestPointerDevice && xnestPointerDevice->ptrfeed && xnestDisplay)
    xnestChangePointerControl(xnestPointerDevice, &xnestPointerDevice->ptrfeed->ctrl);
  return rc;
}

static void ForwardPointerControlRequests(void) {
  /* Init may run more than once. Saving the wrapper as its own predecessor would make
     ProcChangePointerControl call itself without end. */
  if (ProcVector[X_ChangePointerControl] == ProcChangePointerControl) return;
  gServerProcChangePointerControl = ProcVector[X_ChangePointerControl];
  ProcVector[X_ChangePointerControl] = ProcChangePointerControl;
}

static void SelectOnScreens(void) {
  int s;
  /* XSelectInput replaces this client's whole mask on a window, so the complete stored mask is
     passed and not just the changed bits. FocusChangeMask is added here, so it stays selected even
     with the pointer off. */
  for (s = 0; s < xnestNumScreens; s++)
    if (xnestDefaultWindows[s])
      KvXlib_XSelectInput(xnestDisplay, xnestDefaultWindows[s], xnestEventMask[s] | FocusChangeMask);
}

int xnestPointerProc(DeviceIntPtr pDev, int onoff) {
  CARD8 map[MAX_BUTTONS];
  Atom buttons[MAX_BUTTONS] = {0};
  Atom axes[2] = {0};
  int n, i, s;
  switch (onoff) {
    case DEVICE_INIT:
      n = KvXlib_XGetPointerMapping(xnestDisplay, map, MAX_BUTTONS);
      /* The real server maps the buttons already. */
      for (i = 0; i <= n && i < MAX_BUTTONS; i++) map[i] = i;
      buttons[0] = XIGetKnownProperty(BTN_LABEL_PROP_BTN_LEFT);
      buttons[1] = XIGetKnownProperty(BTN_LABEL_PROP_BTN_MIDDLE);
      buttons[2] = XIGetKnownProperty(BTN_LABEL_PROP_BTN_RIGHT);
      buttons[3] = XIGetKnownProperty(BTN_LABEL_PROP_BTN_WHEEL_UP);
      buttons[4] = XIGetKnownProperty(BTN_LABEL_PROP_BTN_WHEEL_DOWN);
      buttons[5] = XIGetKnownProperty(BTN_LABEL_PROP_BTN_HWHEEL_LEFT);
      buttons[6] = XIGetKnownProperty(BTN_LABEL_PROP_BTN_HWHEEL_RIGHT);
      axes[0] = XIGetKnownProperty(AXIS_LABEL_PROP_ABS_X);
      axes[1] = XIGetKnownProperty(AXIS_LABEL_PROP_ABS_Y);
      /* Must come before InitPointerDeviceStruct, which starts the device's feedback from
         defaultPointerControl. */
      XGetPointerControl(xnestDisplay, &defaultPointerControl.num, &defaultPointerControl.den,
                         &defaultPointerControl.threshold);
      InitPointerDeviceStruct(&pDev->public, map, n, buttons, xnestChangePointerControl,
                              GetMotionHistorySize(), 2, axes);
      ForwardPointerControlRequests();
      break;
    case DEVICE_ON:
      for (s = 0; s < xnestNumScreens; s++) xnestEventMask[s] |= XNEST_POINTER_EVENT_MASK;
      SelectOnScreens();
      break;
    case DEVICE_OFF:
      /* Clears only the pointer's bits; others kept in the shared mask stay selected. */
      for (s = 0; s < xnestNumScreens; s++) xnestEventMask[s] &= ~XNEST_POINTER_EVENT_MASK;
      SelectOnScreens();
      break;
    default:
      break;
  }
  return Success;
}
