/* Only Xlib here (NativeScroll.h). The raw-event selection is the proxy's own
 * input plumbing on its connection, as its core input selection is: nothing
 * of it is recorded. */
#include "Rec/proxy/NativeScroll.h"

#include <stdlib.h>
#include <string.h>

#include <X11/Xlib.h>
#include <X11/extensions/XI2.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>

/* XInput's major opcode on the proxy's connection, which names its events. */
static int gOpcode = -1;

/* The name comes back as a malloc'd copy, so KSProxy_NativeScrollDevicesFree can release it with
   plain free() instead of XFree. Null stands for None, an unreadable atom or a failed copy. */
static char* AtomName(Display* dpy, Atom atom) {
  char *name, *copy;
  if (atom == None || !(name = XGetAtomName(dpy, atom))) return NULL;
  copy = strdup(name);
  XFree(name);
  return copy;
}

static int HasScrollClass(const XIDeviceInfo* info) {
  int c;
  for (c = 0; c < info->num_classes; c++)
    if (info->classes[c]->type == XIScrollClass) return 1;
  return 0;
}

/* The XInput 1 type of the device ("TOUCHPAD", "MOUSE"): XI2 has none. */
static char* TypeName(Display* dpy, int id) {
  int n = 0, i;
  char* type = NULL;
  XDeviceInfo* list = XListInputDevices(dpy, &n);
  for (i = 0; list && i < n; i++)
    if ((int)list[i].id == id) type = AtomName(dpy, list[i].type);
  if (list) XFreeDeviceList(list);
  return type;
}

/* Fills *d, which must come in zeroed: the button test, the realloc and the axis count all start
   from null or 0. On 0, out of memory, *d is part filled but its counts still match its arrays, so
   the caller can free it as usual. */
static int ReadDevice(Display* dpy, const XIDeviceInfo* info, KSNativeScrollDevice* d) {
  int c, i;
  d->id = info->deviceid;
  d->name = strdup(info->name ? info->name : "");
  d->type = TypeName(dpy, info->deviceid);
  for (c = 0; c < info->num_classes; c++) {
    const XIAnyClassInfo* any = info->classes[c];
    if (any->type == XIButtonClass && !d->button_labels) {
      const XIButtonClassInfo* b = (const XIButtonClassInfo*)any;
      /* At least one entry, so that null means only a failed allocation and not a device with no
         buttons. */
      d->button_labels = calloc(b->num_buttons ? b->num_buttons : 1, sizeof *d->button_labels);
      if (!d->button_labels) return 0;
      d->num_buttons = b->num_buttons;
      for (i = 0; i < b->num_buttons; i++) d->button_labels[i] = AtomName(dpy, b->labels[i]);
    } else if (any->type == XIValuatorClass) {
      const XIValuatorClassInfo* v = (const XIValuatorClassInfo*)any;
      /* Valuators are stored by number, in whatever order the classes come. With no axes yet,
         number 3 grows the array to 4 and zeroes all of it; number 1 coming later fills its slot
         without growing. */
      if (v->number >= d->num_axes) {
        KSNativeScrollAxis* axes = realloc(d->axes, (size_t)(v->number + 1) * sizeof *axes);
        if (!axes) return 0;
        memset(axes + d->num_axes, 0, (size_t)(v->number + 1 - d->num_axes) * sizeof *axes);
        d->axes = axes;
        d->num_axes = v->number + 1;
      }
      d->axes[v->number].label = AtomName(dpy, v->label);
      d->axes[v->number].min = v->min;
      d->axes[v->number].max = v->max;
      d->axes[v->number].value = v->value;
      d->axes[v->number].resolution = v->resolution;
      d->axes[v->number].absolute = v->mode == XIModeAbsolute;
    }
  }
  /* The scroll classes name valuators: those are all known now. */
  for (c = 0; c < info->num_classes; c++) {
    const XIScrollClassInfo* s = (const XIScrollClassInfo*)info->classes[c];
    /* The type is tested first, as the other fields exist only in a scroll class. One naming an
       axis beyond the array is dropped, since storing it would write past the end. */
    if (s->type != XIScrollClass || s->number < 0 || s->number >= d->num_axes) continue;
    d->axes[s->number].scroll_type =
        s->scroll_type == XIScrollTypeVertical ? KSNATIVE_SCROLL_VERTICAL : KSNATIVE_SCROLL_HORIZONTAL;
    d->axes[s->number].increment = s->increment;
    d->axes[s->number].scroll_flags = s->flags;
  }
  return 1;
}

KSNativeScrollDevice* KSProxy_NativeScrollDevices(Display* dpy, int* count) {
  int major = 2, minor = 2, opcode, event, error, n = 0, i, kept = 0;
  XIDeviceInfo* all;
  KSNativeScrollDevice* out;
  *count = 0;
  if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(dpy, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1))
    return NULL;
  /* KSProxy_NativeScrollDecode rejects every event until this is set, so this function has to run
     first. It stays set even when no scrolling device is found. */
  gOpcode = opcode;
  all = XIQueryDevice(dpy, XIAllDevices, &n);
  out = n > 0 ? calloc((size_t)n, sizeof *out) : NULL;
  for (i = 0; out && i < n; i++) {
    /* Kept devices are packed to the front: if only entries 2 and 5 of the list qualify, they land
       in out[0] and out[1]. */
    if (all[i].use != XISlavePointer || !HasScrollClass(&all[i])) continue;
    if (!ReadDevice(dpy, &all[i], &out[kept])) {
      /* kept + 1 takes in the device that failed halfway, whose strings and arrays are already
         allocated. */
      KSProxy_NativeScrollDevicesFree(out, kept + 1);
      out = NULL;
      kept = 0;
      break;
    }
    kept++;
  }
  if (all) XIFreeDeviceInfo(all);
  if (!kept) {
    free(out);
    return NULL;
  }
  *count = kept;
  return out;
}

void KSProxy_NativeScrollDevicesFree(KSNativeScrollDevice* devices, int count) {
  int i, j;
  for (i = 0; devices && i < count; i++) {
    for (j = 0; j < devices[i].num_buttons; j++) free(devices[i].button_labels[j]);
    for (j = 0; j < devices[i].num_axes; j++) free(devices[i].axes[j].label);
    free(devices[i].button_labels);
    free(devices[i].axes);
    free(devices[i].name);
    free(devices[i].type);
  }
  free(devices);
}

int KSProxy_NativeScrollSelect(Display* dpy, const int32_t* ids, int count) {
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {0};
  XIEventMask* masks = calloc(count > 0 ? (size_t)count : 1, sizeof *masks);
  int i, s, ok = 1;
  if (!masks) return 0;
  XISetMask(bits, XI_RawMotion);
  XISetMask(bits, XI_RawButtonPress);
  XISetMask(bits, XI_RawButtonRelease);
  for (i = 0; i < count; i++) {
    masks[i].deviceid = ids[i];
    /* Each entry points at the same bits, which must outlive the XISelectEvents calls below. */
    masks[i].mask_len = sizeof bits;
    masks[i].mask = bits;
  }
  /* Raw events go to root windows only. */
  for (s = 0; s < ScreenCount(dpy); s++)
    if (XISelectEvents(dpy, RootWindow(dpy, s), masks, count) != Success) ok = 0;
  free(masks);
  XFlush(dpy);
  return ok;
}

int KSProxy_NativeScrollDecode(Display* dpy, void* event, KSNativeScrollEvent* out) {
  XGenericEventCookie* cookie = &((XEvent*)event)->xcookie;
  const XIRawEvent* raw;
  int i, at;
  const double* value;
  if (cookie->type != GenericEvent || gOpcode < 0 || cookie->extension != gOpcode) return 0;
  if (cookie->evtype != XI_RawMotion && cookie->evtype != XI_RawButtonPress &&
      cookie->evtype != XI_RawButtonRelease)
    return 0;
  memset(out, 0, sizeof *out);
  /* Xlib keeps the data of the last cookie read: a handler before this one
   * may have fetched it already. */
  if (!cookie->data && !XGetEventData(dpy, cookie)) return 0;
  raw = cookie->data;
  out->device = raw->deviceid;
  out->kind = cookie->evtype == XI_RawMotion ? 0 : cookie->evtype == XI_RawButtonPress ? 1 : 2;
  out->detail = raw->detail;
  out->emulated = (raw->flags & XIPointerEmulated) != 0;
  value = raw->valuators.values;
  /* The values are packed, one for each set bit of the mask. With bits 0 and 3 set, axis 0 gets
     value[0] and axis 3 gets value[1]. */
  for (i = 0, at = 0; i < raw->valuators.mask_len * 8; i++) {
    if (!XIMaskIsSet(raw->valuators.mask, i)) continue;
    if (out->num_axes < (int)(sizeof out->axis / sizeof out->axis[0])) {
      out->axis[out->num_axes] = i;
      out->value[out->num_axes++] = value[at];
    }
    /* Steps for an axis that no longer fits in *out too, keeping the position in step with the
       mask. */
    at++;
  }
  /* raw points into this data, so everything needed is copied out before. A later handler finds
     the cookie's data gone. */
  XFreeEventData(dpy, cookie);
  return 1;
}
