/* Only Xlib here (NativeXInput.h). Opening devices and selecting their
 * events is the proxy's own input plumbing on its connection, as its core
 * input selection is: nothing of it is recorded. */
#include "Rec/proxy/NativeXInput.h"

#include <stdlib.h>
#include <string.h>

#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/extensions/XI2.h>
#include <X11/extensions/XIproto.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>

int KSProxy_NativeXInputQuery(Display* dpy, int* event_base) {
  int opcode, error_base;
  return XQueryExtension(dpy, "XInputExtension", &opcode, event_base, &error_base);
}

/* Floating per the real server's XI2 view: XI1 lists attached and floating
 * slaves alike as extension devices. */
static int IsFloating(Display* dpy, XID id) {
  int n = 0, floating;
  XIDeviceInfo* info = XIQueryDevice(dpy, (int)id, &n);
  floating = info && n == 1 && info->use == XIFloatingSlave;
  if (info) XIFreeDeviceInfo(info);
  return floating;
}

/* The keysyms of count keys from first, per a key in *per; null (and *per 0)
 * when the server has none to give. The request is made here because libXi
 * 1.8's XGetDeviceKeyMapping hands the reply's 32-bit keysyms back unconverted
 * behind its KeySym pointer, half as long as KeySyms are here: read as
 * KeySyms they run past the buffer's end, every second one missed. */
static uint32_t* GetDeviceKeysyms(Display* dpy, XDevice* dev, int first, int count, int* per) {
  int opcode, event_base, error_base;
  xGetDeviceKeyMappingReq* req;
  xGetDeviceKeyMappingReply rep;
  uint32_t* syms = NULL;
  *per = 0;
  if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event_base, &error_base)) return NULL;
  LockDisplay(dpy);
  GetReq(GetDeviceKeyMapping, req);
  req->reqType = (CARD8)opcode;
  req->ReqType = X_GetDeviceKeyMapping;
  req->deviceid = (CARD8)dev->device_id;
  req->firstKeyCode = (KeyCode)first;
  req->count = (CARD8)count;
  if (_XReply(dpy, (xReply*)&rep, 0, xFalse)) {
    /* Only a reply of exactly the keys asked for is taken. */
    if (rep.keySymsPerKeyCode > 0 && rep.length == (CARD32)rep.keySymsPerKeyCode * (CARD32)count)
      syms = malloc((size_t)rep.length * 4);
    if (syms) {
      _XRead(dpy, (char*)syms, (long)rep.length * 4);
      *per = rep.keySymsPerKeyCode;
    } else {
      _XEatDataWords(dpy, rep.length);
    }
  }
  UnlockDisplay(dpy);
  SyncHandle();
  return syms;
}

static void ReadKeys(Display* dpy, XDevice* dev, KSNativeXInputDevice* d) {
  int per = 0, keys = d->max_keycode - d->min_keycode + 1, i, j;
  uint32_t* syms = GetDeviceKeysyms(dpy, dev, d->min_keycode, keys, &per);
  XModifierKeymap* mods = XGetDeviceModifierMapping(dpy, dev);
  if (syms) {
    d->keysyms = syms;
    d->keysyms_per_keycode = per;
  }
  for (j = 0; mods && j < 8; j++)
    for (i = 0; i < mods->max_keypermod; i++) {
      unsigned kc = mods->modifiermap[j * mods->max_keypermod + i];
      if (kc) d->modifiers[kc] |= 1 << j;
    }
  if (mods) XFreeModifiermap(mods);
}

static void ReadResolutions(Display* dpy, XDevice* dev, KSNativeXInputDevice* d) {
  XDeviceControl* ctl = XGetDeviceControl(dpy, dev, DEVICE_RESOLUTION);
  XDeviceResolutionState* res = (XDeviceResolutionState*)ctl;
  int i;
  for (i = 0; i < d->num_axes; i++) {
    int listed = res && i < res->num_valuators;
    d->axes[i].min_resolution = listed ? res->resolutions[i] : d->axes[i].resolution;
    d->axes[i].max_resolution = listed ? res->resolutions[i] : d->axes[i].resolution;
  }
  if (ctl) XFreeDeviceControl(ctl);
}

KSNativeXInputDevice* KSProxy_NativeXInputFloatingDevices(Display* dpy, int* count) {
  int n = 0, i, c, kept = 0;
  XDeviceInfo* list = XListInputDevices(dpy, &n);
  KSNativeXInputDevice* out = n > 0 ? calloc(n, sizeof *out) : NULL;
  *count = 0;
  for (i = 0; out && i < n; i++) {
    XDeviceInfo* info = &list[i];
    KSNativeXInputDevice* d = &out[kept];
    XAnyClassPtr any = info->inputclassinfo;
    if ((info->use != IsXExtensionDevice && info->use != IsXExtensionKeyboard &&
         info->use != IsXExtensionPointer) ||
        !IsFloating(dpy, info->id))
      continue;
    d->id = info->id;
    d->name = strdup(info->name ? info->name : "");
    for (c = 0; c < info->num_classes; c++) {
      if (any->class == ButtonClass) {
        d->num_buttons = ((XButtonInfoPtr)any)->num_buttons;
      } else if (any->class == KeyClass) {
        d->min_keycode = ((XKeyInfoPtr)any)->min_keycode;
        d->max_keycode = ((XKeyInfoPtr)any)->max_keycode;
      } else if (any->class == ValuatorClass) {
        XValuatorInfoPtr v = (XValuatorInfoPtr)any;
        int a;
        d->axes = calloc(v->num_axes ? v->num_axes : 1, sizeof *d->axes);
        d->num_axes = d->axes ? v->num_axes : 0;
        d->absolute = v->mode == Absolute;
        d->motion_buffer = (int32_t)v->motion_buffer;
        for (a = 0; a < d->num_axes; a++) {
          d->axes[a].min = v->axes[a].min_value;
          d->axes[a].max = v->axes[a].max_value;
          d->axes[a].resolution = v->axes[a].resolution;
        }
      }
      any = (XAnyClassPtr)((char*)any + any->length);
    }
    /* The key map and the resolutions need the device open for a moment. */
    if (d->min_keycode || d->num_axes) {
      XDevice* dev = XOpenDevice(dpy, info->id);
      if (dev && d->min_keycode) ReadKeys(dpy, dev, d);
      if (dev && d->num_axes) ReadResolutions(dpy, dev, d);
      if (dev) XCloseDevice(dpy, dev);
    }
    kept++;
  }
  if (list) XFreeDeviceList(list);
  if (!kept) {
    free(out);
    return NULL;
  }
  *count = kept;
  return out;
}

int KSProxy_NativeXInputOpen(Display* dpy, KSNativeXInputDevice* d, const uint64_t* windows,
                             int nwindows) {
  XDevice* dev = d->opened;
  XEventClass classes[12];
  int i, n, w;
  if (!dev) dev = XOpenDevice(dpy, (XID)d->id);
  if (!dev) return 0;
  d->opened = dev;
  memset(classes, 0, sizeof classes);
  /* (device id << 8) | event type, by the class the device has; 0 when it
   * lacks the class. */
  for (i = 0; i < dev->num_classes; i++) {
    int base = dev->classes[i].event_type_base;
    unsigned id = (unsigned)dev->device_id << 8;
    switch (dev->classes[i].input_class) {
      case KeyClass: classes[0] = id | (base + 0), classes[1] = id | (base + 1); break;
      case ButtonClass: classes[2] = id | (base + 0), classes[3] = id | (base + 1); break;
      case ValuatorClass: classes[4] = id | (base + 0); break;
      case FocusClass: classes[5] = id | (base + 0), classes[6] = id | (base + 1); break;
      case ProximityClass: classes[7] = id | (base + 0), classes[8] = id | (base + 1); break;
      case OtherClass:
        classes[9] = id | (base + 0), classes[10] = id | (base + 1), classes[11] = id | (base + 2);
        break;
    }
  }
  /* A 21.1 server refuses the whole selection for a class 0, which stands
   * for a class the device lacks: only the device's own go. */
  for (i = 0, n = 0; i < 12; i++)
    if (classes[i]) classes[n++] = classes[i];
  for (w = 0; w < nwindows; w++) XSelectExtensionEvent(dpy, (Window)windows[w], classes, n);
  XFlush(dpy);
  return 1;
}

void KSProxy_NativeXInputClose(Display* dpy, KSNativeXInputDevice* d) {
  if (d->opened) XCloseDevice(dpy, d->opened);
  d->opened = NULL;
}

int KSProxy_NativeXInputDecode(const void* event, int event_base, KSNativeXInputEvent* out) {
  const XEvent* e = event;
  int offset = e->type - event_base, i;
  memset(out, 0, sizeof *out);
  if (offset < 1 || offset > 12) return 0;
  out->offset = offset;
  switch (offset) {
    case 1: case 2: { /* key press, release */
      const XDeviceKeyEvent* k = event;
      out->device = k->deviceid, out->time = k->time, out->detail = k->keycode;
      out->first_axis = k->first_axis, out->axes_count = k->axes_count;
      for (i = 0; i < 6; i++) out->axes[i] = k->axis_data[i];
      break;
    }
    case 3: case 4: { /* button press, release */
      const XDeviceButtonEvent* b = event;
      out->device = b->deviceid, out->time = b->time, out->detail = b->button;
      out->first_axis = b->first_axis, out->axes_count = b->axes_count;
      for (i = 0; i < 6; i++) out->axes[i] = b->axis_data[i];
      break;
    }
    case 5: { /* motion */
      const XDeviceMotionEvent* m = event;
      out->device = m->deviceid, out->time = m->time;
      out->first_axis = m->first_axis, out->axes_count = m->axes_count;
      for (i = 0; i < 6; i++) out->axes[i] = m->axis_data[i];
      break;
    }
    case 6: case 7: {
      const XDeviceFocusChangeEvent* f = event;
      out->device = f->deviceid, out->time = f->time;
      break;
    }
    case 8: case 9: {
      const XProximityNotifyEvent* p = event;
      out->device = p->deviceid, out->time = p->time;
      out->first_axis = p->first_axis, out->axes_count = p->axes_count;
      for (i = 0; i < 6; i++) out->axes[i] = p->axis_data[i];
      break;
    }
    case 10: {
      const XDeviceStateNotifyEvent* s = event;
      out->device = s->deviceid, out->time = s->time;
      break;
    }
    case 11: {
      const XDeviceMappingEvent* mp = event;
      out->device = mp->deviceid, out->time = mp->time;
      break;
    }
    case 12: {
      const XChangeDeviceNotifyEvent* c = event;
      out->device = c->deviceid, out->time = c->time;
      break;
    }
  }
  return 1;
}
