/* Mirrored scrolling pointers (ScrollPointers.h). */
#include <dix-config.h>

#include "Rec/proxy/ScrollPointers.h"

#include <stdlib.h>
#include <string.h>

#include <X11/X.h>
#include "dix.h"
#include "exevents.h"
#include "input.h"
#include "inputstr.h"
#include "inpututils.h"

#include "Rec/proxy/Cursor.h"
#include "Rec/proxy/Display.h"
#include "Rec/proxy/Events.h"
#include "Rec/proxy/NativeScroll.h"
#include "Rec/proxy/Report.h"

typedef struct KSScrollPointer_struct {
  KSNativeScrollDevice native;
  DeviceIntPtr device;
  /* Whether the last scroll motion of the real device went to the mirror:
   * only then are the wheel buttons the real server emulated from it left
   * out, else they are all the proxy's clients get of it. */
  int delivered;
  /* Absolute scroll axes: the real device's last raw value, for the delta. */
  double* last_raw;
  char* last_raw_valid;
} KSScrollPointer;

static KSScrollPointer* gPointers;
static int gCount;

/* The last raw button event of a mirrored device: the real server sends the
 * core event it belongs to right after it. */
static struct {
  KSScrollPointer* pointer;
  int kind, detail, emulated;
  KSScrollPointer* taken; /* the mirror whose button is to be queued */
} gLastButton;

static KSScrollPointer* OfDevice(DeviceIntPtr dev) {
  int i;
  for (i = 0; i < gCount; i++)
    if (gPointers[i].device == dev) return &gPointers[i];
  return NULL;
}

static KSScrollPointer* OfNative(int id) {
  int i;
  for (i = 0; i < gCount; i++)
    if (gPointers[i].native.id == id && gPointers[i].device) return &gPointers[i];
  return NULL;
}

static Atom Label(const char* name) { return name ? MakeAtom(name, strlen(name), TRUE) : None; }

static void PointerControl(DeviceIntPtr dev, PtrCtrl* ctrl) { (void)dev, (void)ctrl; }

static int InitClasses(KSScrollPointer* p) {
  DeviceIntPtr dev = p->device;
  const KSNativeScrollDevice* n = &p->native;
  int buttons = n->num_buttons < MAX_BUTTONS ? n->num_buttons : MAX_BUTTONS - 1;
  int axes = n->num_axes < MAX_VALUATORS ? n->num_axes : MAX_VALUATORS;
  Atom labels[MAX_BUTTONS] = {0}, axis_labels[MAX_VALUATORS] = {0};
  CARD8 map[MAP_LENGTH];
  int i, mode = axes > 0 && n->axes[0].absolute ? Absolute : Relative;
  /* The real server's core events are mapped already. */
  for (i = 0; i < MAP_LENGTH; i++) map[i] = i;
  for (i = 0; i < buttons; i++) labels[i] = Label(n->button_labels[i]);
  for (i = 0; i < axes; i++) axis_labels[i] = Label(n->axes[i].label);
  if ((buttons > 0 && !InitButtonClassDeviceStruct(dev, buttons, labels, map)) ||
      !InitValuatorClassDeviceStruct(dev, axes, axis_labels, GetMotionHistorySize(), mode) ||
      !InitPtrFeedbackClassDeviceStruct(dev, PointerControl))
    return 0;
  for (i = 0; i < axes; i++) {
    const KSNativeScrollAxis* a = &n->axes[i];
    int flags = 0;
    InitValuatorAxisStruct(dev, i, axis_labels[i], (int)a->min, (int)a->max, a->resolution,
                           a->resolution, a->resolution, a->absolute ? Absolute : Relative);
    if (a->scroll_type == KSNATIVE_SCROLL_NONE || a->increment == 0) continue;
    if (a->scroll_flags & 1) flags |= SCROLL_FLAG_DONT_EMULATE;
    if (a->scroll_flags & 2) flags |= SCROLL_FLAG_PREFERRED;
    SetScrollValuator(dev, i,
                      a->scroll_type == KSNATIVE_SCROLL_VERTICAL ? SCROLL_TYPE_VERTICAL
                                                                 : SCROLL_TYPE_HORIZONTAL,
                      a->increment, flags);
    /* Clients see where the real device's scroll valuators stand. */
    dev->valuator->axisVal[i] = a->value;
    dev->last.valuators[i] = a->value;
  }
  return 1;
}

static int ScrollPointerProc(DeviceIntPtr dev, int what) {
  KSScrollPointer* p = OfDevice(dev);
  if (!p) return BadImplementation;
  switch (what) {
    case DEVICE_INIT:
      return InitClasses(p) ? Success : BadImplementation;
    case DEVICE_ON:
      dev->public.on = TRUE;
      return Success;
    case DEVICE_OFF:
    case DEVICE_CLOSE:
      dev->public.on = FALSE;
      return Success;
  }
  return Success;
}

/* Raw scroll motion of the real device: its scroll axes move the mirror's by
 * the same amounts while the real pointer is over the proxy's screen, where
 * the real server's clients would be the proxy's. */
static void Scroll(KSScrollPointer* p, const KSNativeScrollEvent* e) {
  ValuatorMask mask;
  int i, set = 0;
  valuator_mask_zero(&mask);
  for (i = 0; i < e->num_axes; i++) {
    int axis = e->axis[i];
    double delta = e->value[i];
    if (axis >= p->native.num_axes || axis >= MAX_VALUATORS ||
        p->native.axes[axis].scroll_type == KSNATIVE_SCROLL_NONE)
      continue;
    if (p->native.axes[axis].absolute) {
      int had = p->last_raw_valid[axis];
      delta = e->value[i] - p->last_raw[axis];
      p->last_raw[axis] = e->value[i];
      p->last_raw_valid[axis] = 1;
      if (!had) continue;
    }
    valuator_mask_set_double(&mask, axis, delta);
    set = 1;
  }
  if (!set) return;
  p->delivered = KSDDX_PointerInScreenWindow();
  if (!p->delivered) return;
  /* Motion read before goes first. */
  xnestForceCommitMouseMove();
  lastEventTime = GetTimeInMillis();
  QueuePointerEvents(p->device, MotionNotify, 0, POINTER_RELATIVE, &mask);
}

static int RawEventHandler(Display* dpy, void* client, XEvent* event, void* data) {
  KSNativeScrollEvent e;
  KSScrollPointer* p;
  (void)client, (void)data;
  if (dpy != xnestDisplay || !KSProxy_NativeScrollDecode(dpy, event, &e)) return 1;
  p = OfNative(e.device);
  if (!p) return 0;
  if (e.kind == 0) {
    /* Scroll motion the real server made from a wheel button: the mirror
     * makes its own from the button. */
    if (!e.emulated) Scroll(p, &e);
    return 0;
  }
  gLastButton.pointer = p;
  gLastButton.kind = e.kind == 1 ? ButtonPress : ButtonRelease;
  gLastButton.detail = e.detail;
  gLastButton.emulated = e.emulated;
  return 0;
}

int KSScroll_ButtonSource(int type, unsigned button) {
  KSScrollPointer* p = gLastButton.pointer;
  gLastButton.pointer = NULL;
  gLastButton.taken = NULL;
  if (!p || gLastButton.kind != type || (unsigned)gLastButton.detail != button || button < 4 ||
      button > 7)
    return KSSCROLL_PROXY_POINTER;
  if (gLastButton.emulated) return p->delivered ? KSSCROLL_EMULATED : KSSCROLL_PROXY_POINTER;
  gLastButton.taken = p;
  return KSSCROLL_MIRROR;
}

void KSScroll_QueueButton(int type, unsigned button) {
  ValuatorMask mask;
  if (!gLastButton.taken) return;
  valuator_mask_zero(&mask);
  lastEventTime = GetTimeInMillis();
  QueuePointerEvents(gLastButton.taken->device, type, button, POINTER_RELATIVE, &mask);
  gLastButton.taken = NULL;
}

void KSScroll_Initialize(KvError* err) {
  KSNativeScrollDevice* natives;
  int32_t* ids;
  int count = 0, i, selected = 0;
  static int done;
  if (done) return;
  done = 1;
  natives = KSProxy_NativeScrollDevices(xnestDisplay, &count);
  if (!natives) return;
  gPointers = calloc((size_t)count, sizeof *gPointers);
  ids = calloc((size_t)count, sizeof *ids);
  if (!gPointers || !ids) {
    free(gPointers), free(ids);
    gPointers = NULL;
    KSProxy_NativeScrollDevicesFree(natives, count);
    Kvmem_SetOutOfMemError(err);
    return;
  }
  for (i = 0; i < count; i++) {
    KSScrollPointer* p = &gPointers[gCount];
    p->native = natives[i];
    p->last_raw = calloc(p->native.num_axes ? p->native.num_axes : 1, sizeof *p->last_raw);
    p->last_raw_valid = calloc(p->native.num_axes ? p->native.num_axes : 1, 1);
    gCount++;
    if (!p->last_raw || !p->last_raw_valid ||
        !(p->device = AddInputDevice(serverClient, ScrollPointerProc, TRUE))) {
      p->device = NULL;
      continue;
    }
    free(p->device->name);
    p->device->name = strdup(p->native.name);
    if (p->native.type) p->device->type = Label(p->native.type);
    ids[selected++] = p->native.id;
  }
  /* The records own the natives' strings now. */
  free(natives);
  if (selected && !KSProxy_NativeScrollSelect(xnestDisplay, ids, selected))
    ErrorF("krel-proxy: the real server's raw scroll events could not be selected\n");
  free(ids);
  if (selected) xnestAddEventHandler(0, RawEventHandler, NULL, err);
}
