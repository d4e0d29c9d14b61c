/* Mirrored XInput devices (XInput.h). */
#include <dix-config.h>

#include "Rec/proxy/XInput.h"

#include <stdlib.h>
#include <string.h>

#include <X11/X.h>
#include <X11/extensions/XI.h>
#include "dix.h"
#include "exevents.h"
#include "exglobals.h"
#include "inpututils.h"
#include "input.h"
#include "inputstr.h"
#include "scrnintstr.h"
#include "xkbsrv.h"

#include "base/KSLog.h"
#include "Rec/proxy/Args.h"
#include "Rec/proxy/Display.h"
#include "Rec/proxy/Events.h"
#include "Rec/proxy/Handlers.h"
#include "Rec/proxy/NativeXInput.h"
#include "Rec/proxy/Report.h"
#include "Rec/proxy/Window.h"
#include "Rec/proxy/XInputMotion.h"

typedef struct KSXInputDevice_struct {
  KSNativeXInputDevice native;
  DeviceIntPtr device;
  KSXInputMotion motion;
  xnestTimer* timer;
  struct KSXInputDevice_struct* next;
} KSXInputDevice;

static KSXInputDevice* gDevices; /* newest first, for the life of the process */
static int gEventBase;
static KSLogSection KSXInput_LogSection_Events, KSXInput_LogSection_Init;

#define LOG_INIT(...) KSLOG_ENTRY(KSXInput_LogSection_Init, "XInput", __VA_ARGS__)
#define LOG_EVENTS(...) KSLOG_ENTRY(KSXInput_LogSection_Events, "XInput", __VA_ARGS__)

static KSXInputDevice* RecordOfDevice(DeviceIntPtr dev) {
  KSXInputDevice* r;
  for (r = gDevices; r; r = r->next)
    if (r->device == dev) return r;
  return NULL;
}

uint64_t KSXInput_GetXlibDeviceIDFromClientDeviceID(int device_id) {
  KSXInputDevice* r;
  for (r = gDevices; r; r = r->next)
    if (r->device && r->device->id == device_id) return r->native.opened ? r->native.id : 0;
  return 0;
}

/* ---- motion: commits and the timer ---- */

static void CommitRun(void* data, uint32_t time, int first, int count, const int32_t* values) {
  KSXInputDevice* r = data;
  ValuatorMask mask;
  int i;
  (void)time;
  if (!r->device->valuator) return;
  valuator_mask_zero(&mask);
  for (i = 0; i < count; i++)
    if (first + i < r->device->valuator->numAxes) valuator_mask_set(&mask, first + i, values[i]);
  QueuePointerEvents(r->device, MotionNotify, 0,
                     r->motion.absolute ? POINTER_ABSOLUTE : POINTER_RELATIVE, &mask);
}

static void TimerFired(void* data, xnestTimer* timer) {
  KSXInputDevice* r = data;
  (void)timer;
  r->timer = NULL; /* the timer forgets itself */
  KSXInputMotion_TimerFired(&r->motion, KSDDX_NowUsecs());
}

static void SetTimer(void* data, int64_t when) {
  KSXInputDevice* r = data;
  KvError err = NULL;
  r->timer = xnestAddTimer(when / 1000000, when % 1000000, TimerFired, r, &err);
  KSDDX_ReportAndReleaseError("KSXInput: the motion commit timer", &err);
}

static void CancelTimer(void* data) {
  KSXInputDevice* r = data;
  if (r->timer) xnestRemoveTimer(r->timer);
  r->timer = NULL;
}

static void ForceCommitMotion(KSXInputDevice* r) { KSXInputMotion_ForceCommit(&r->motion, KSDDX_NowUsecs()); }

/* ---- the device procedure ---- */

static int OpenNativeDevice(KSXInputDevice* r) {
  uint64_t windows[KSDDX_MAX_SCREENS];
  int s, n = 0;
  for (s = 0; s < screenInfo.numScreens && s < KSDDX_MAX_SCREENS; s++)
    if (xnestDefaultWindows[s]) windows[n++] = xnestDefaultWindows[s]->xlib_id;
  return KSProxy_NativeXInputOpen(xnestDisplay, &r->native, windows, n);
}

static void Bell(int volume, DeviceIntPtr dev, void* ctrl, int cls) {}
static void KeyboardControl(DeviceIntPtr dev, KeybdCtrl* ctrl) {}
static void PointerControl(DeviceIntPtr dev, PtrCtrl* ctrl) {}

static int InitKeys(DeviceIntPtr dev, const KSNativeXInputDevice* n) {
  KeySymsRec syms;
  int keys = n->max_keycode - n->min_keycode + 1, i;
  if (!n->keysyms) {
    ErrorF("unable to allocate Key class device, syms == NULL\n");
    return 0;
  }
  syms.minKeyCode = n->min_keycode;
  syms.maxKeyCode = n->max_keycode;
  syms.mapWidth = n->keysyms_per_keycode;
  syms.map = calloc((size_t)keys * n->keysyms_per_keycode, sizeof(KeySym));
  if (!syms.map || !InitKeyboardDeviceStruct(dev, NULL, Bell, KeyboardControl)) {
    free(syms.map);
    ErrorF("unable to allocate Key class device\n");
    return 0;
  }
  for (i = 0; i < keys * n->keysyms_per_keycode; i++) syms.map[i] = n->keysyms[i];
  XkbApplyMappingChange(dev, &syms, n->min_keycode, keys, (CARD8*)n->modifiers, serverClient);
  free(syms.map);
  return 1;
}

static int InitClasses(KSXInputDevice* r) {
  DeviceIntPtr dev = r->device;
  const KSNativeXInputDevice* n = &r->native;
  int i;
  if (!OpenNativeDevice(r)) {
    ErrorF("unable to allocate Key class device, xlibDev == NULL\n");
    return 0;
  }
  if (n->num_buttons > 0) {
    CARD8 map[MAP_LENGTH];
    Atom labels[MAX_BUTTONS] = {0};
    for (i = 0; i < MAP_LENGTH; i++) map[i] = i;
    if (!InitButtonClassDeviceStruct(dev, n->num_buttons < MAX_BUTTONS ? n->num_buttons : MAX_BUTTONS,
                                     labels, map)) {
      ErrorF("unable to allocate Button class device\n");
      return 0;
    }
  }
  if (n->min_keycode > 0 && !InitKeys(dev, n)) return 0;
  if (n->num_axes > 0) {
    Atom labels[MAX_VALUATORS] = {0};
    int axes = n->num_axes < MAX_VALUATORS ? n->num_axes : MAX_VALUATORS;
    int mode = n->absolute ? Absolute : Relative;
    if (!InitValuatorClassDeviceStruct(dev, axes, labels, n->motion_buffer, mode) ||
        !InitPtrFeedbackClassDeviceStruct(dev, PointerControl)) {
      ErrorF("unable to allocate Valuator class device\n");
      return 0;
    }
    for (i = 0; i < axes; i++)
      InitValuatorAxisStruct(dev, i, labels[i], n->axes[i].min, n->axes[i].max,
                             n->axes[i].resolution, n->axes[i].min_resolution,
                             n->axes[i].max_resolution, mode);
  }
  /* A key class brings its focus class along. */
  if ((!dev->focus && !InitFocusClassDeviceStruct(dev)) || !InitProximityClassDeviceStruct(dev)) {
    ErrorF("unable to allocate Proximity class device\n");
    return 0;
  }
  return 1;
}

static int KSXInput_DeviceProc(DeviceIntPtr dev, int what) {
  KSXInputDevice* r = RecordOfDevice(dev);
  int ok = 0;
  LOG_INIT("KSXInput_DeviceProc:enter: xlib_id = %lu, name = %s, what=%d\n",
           r ? (unsigned long)r->native.id : 0UL, dev->name ? dev->name : "", what);
  if (!r) return BadImplementation;
  switch (what) {
    case DEVICE_INIT:
      ok = InitClasses(r);
      break;
    case DEVICE_ON:
      ok = r->native.opened || OpenNativeDevice(r);
      if (ok) dev->public.on = TRUE;
      break;
    case DEVICE_OFF:
    case DEVICE_CLOSE:
      ForceCommitMotion(r);
      KSProxy_NativeXInputClose(xnestDisplay, &r->native);
      dev->public.on = FALSE;
      ok = 1;
      break;
  }
  LOG_INIT("KSXInput_DeviceProc:finished with %s: xlib_id = %lu, name = %s, what=%d\n",
           ok ? "Success" : "Failure", (unsigned long)r->native.id, dev->name ? dev->name : "",
           what);
  return ok ? Success : BadImplementation;
}

/* ---- native events ---- */

static void ValuatorsOfEvent(KSXInputDevice* r, const KSNativeXInputEvent* e, ValuatorMask* mask) {
  int i;
  valuator_mask_zero(mask);
  if (!r->device->valuator || !r->motion.absolute) return;
  for (i = 0; i < e->axes_count && i < 6; i++)
    if (e->first_axis + i < r->device->valuator->numAxes)
      valuator_mask_set(mask, e->first_axis + i, e->axes[i]);
}

static int KSXInput_EventHandler(Display* dpy, void* client, XEvent* event, void* data) {
  KSNativeXInputEvent e;
  KSXInputDevice* r;
  ValuatorMask mask;
  (void)dpy, (void)client, (void)data;
  if (!KSProxy_NativeXInputDecode(event, gEventBase, &e)) return 1;
  for (r = gDevices; r; r = r->next)
    if (r->native.opened && r->native.id == e.device) break;
  if (!r || !r->device) return 1;
  LOG_EVENTS("event offset %d: device %lu, time %u, detail %d, axes %d from %d: %d %d %d %d %d %d\n",
             e.offset, (unsigned long)e.device, (unsigned)e.time, e.detail, e.axes_count,
             e.first_axis, e.axes[0], e.axes[1], e.axes[2], e.axes[3], e.axes[4], e.axes[5]);
  lastEventTime = GetTimeInMillis();
  if (e.offset == 5) {
    if (KSXInputMotion_Indicate(&r->motion, e.first_axis, e.axes_count, e.axes, lastEventTime,
                                KSDDX_NowUsecs(), KSXInput_minTimeBetweenXINPUTMotionEvents) != 0)
      ErrorF("krel-proxy: XInput motion of %s dropped: out of memory\n", r->device->name);
    return 0;
  }
  /* Events keep their order: gathered motion goes first. */
  ForceCommitMotion(r);
  switch (e.offset) {
    case 1:
    case 2:
      if (r->device->key)
        QueueKeyboardEvents(r->device, e.offset == 1 ? KeyPress : KeyRelease, e.detail);
      break;
    case 3:
    case 4:
      ValuatorsOfEvent(r, &e, &mask);
      if (r->device->button)
        QueuePointerEvents(r->device, e.offset == 3 ? ButtonPress : ButtonRelease, e.detail,
                           POINTER_ABSOLUTE, &mask);
      break;
    case 8:
    case 9:
      ValuatorsOfEvent(r, &e, &mask);
      if (r->device->proximity)
        QueueProximityEvents(r->device, e.offset == 8 ? ProximityIn : ProximityOut, &mask);
      break;
  }
  return 0;
}

void KSXInput_Initialize(KvError* err) {
  KSNativeXInputDevice* natives;
  int count = 0, i;
  static int done;
  if (done) return;
  done = 1;
  KSXInput_LogSection_Events = KSLogSect("KSXInput-Events", err);
  KSXInput_LogSection_Init = KSLogSect("KSXInput-Init", err);
  if (!KSProxy_NativeXInputQuery(xnestDisplay, &gEventBase)) {
    ErrorF("no XInput extension in native X-Server\n");
    return;
  }
  natives = KSProxy_NativeXInputFloatingDevices(xnestDisplay, &count);
  for (i = 0; i < count; i++) {
    KSXInputDevice* r = calloc(1, sizeof *r);
    if (!r) {
      Kvmem_SetOutOfMemError(err);
      break;
    }
    r->native = natives[i];
    r->motion.absolute = r->native.absolute;
    r->motion.first = r->motion.last = -1;
    r->motion.commit_run = CommitRun;
    r->motion.set_timer = SetTimer;
    r->motion.cancel_timer = CancelTimer;
    r->motion.data = r;
    r->device = AddInputDevice(serverClient, KSXInput_DeviceProc, TRUE);
    if (!r->device) {
      free(r);
      continue;
    }
    free(r->device->name);
    r->device->name = strdup(r->native.name);
    /* Floating, as on the real server: its events are its own. */
    r->device->coreEvents = FALSE;
    r->next = gDevices;
    gDevices = r;
  }
  free(natives);
  xnestAddEventHandler(1, KSXInput_EventHandler, NULL, err);
}
