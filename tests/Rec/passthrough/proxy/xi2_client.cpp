// An XInput 2 client as toolkits are: one window at 0,0 of 200x200 that selects XI2
// key, button, crossing and focus events of the master devices and takes the
// focus. Started as "krel-xi2-client OUT" on $DISPLAY; writes to OUT, a line each:
//   ready window=W
//   key_press detail=D event=W root=R device=I source=S mods=M
//   key_release ..., button_press ..., focus_in event=W device=I, enter event=W ...
//   raw_button_press detail=D device=I source=S (raw key presses too, on the root)
//   inconsistent EVENT device=I source=S detail=D: WHY
//   wheel motion source=NAME axis=A type=T increment=I value=V emulated=E
//   wheel button_press detail=D source=NAME emulated=E (and button_release)
//   wheel raw_motion device=NAME axis=A value=V emulated=E (and raw_button_press,
//   raw_button_release with detail=D)
// The "inconsistent" kind is written for every event (raw and device-changed ones too) whose
// device or source XIQueryDevice does not list, or whose button the source's
// classes lack (a wheel button without its wheel label among them). Windows in
// hex. The "wheel" lines tell the wheel as toolkits read it: the scroll valuators of
// an event (by the scroll classes of its source), the buttons 4-7 and their raw
// events, each with its device by name. It runs until it is killed.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace {

const char* Name(int type) {
  switch (type) {
    case XI_KeyPress: return "key_press";
    case XI_KeyRelease: return "key_release";
    case XI_ButtonPress: return "button_press";
    case XI_ButtonRelease: return "button_release";
    case XI_Enter: return "enter";
    case XI_Leave: return "leave";
    case XI_FocusIn: return "focus_in";
    case XI_FocusOut: return "focus_out";
    case XI_RawButtonPress: return "raw_button_press";
    case XI_RawKeyPress: return "raw_key_press";
    case XI_DeviceChanged: return "device_changed";
    default: return nullptr;
  }
}

// Why the event's devices are not what XIQueryDevice lists; empty when they are.
// Wheel buttons (4-7) must carry a wheel label: toolkits scroll by it.
std::string Inconsistency(Display* dpy, int device, int source, int button) {
  int n = 0;
  XIDeviceInfo* all = XIQueryDevice(dpy, XIAllDevices, &n);
  const XIDeviceInfo* src = nullptr;
  bool listed = false;
  for (int i = 0; i < n; i++) {
    if (all[i].deviceid == device) listed = true;
    if (all[i].deviceid == source) src = &all[i];
  }
  std::string why;
  if (!listed) why = "the device is not listed";
  else if (!src) why = "the source is not listed";
  for (int c = 0; why.empty() && button > 0 && c < src->num_classes; c++) {
    if (src->classes[c]->type != XIButtonClass) continue;
    auto* b = reinterpret_cast<XIButtonClassInfo*>(src->classes[c]);
    if (b->num_buttons < button) {
      why = "the source has " + std::to_string(b->num_buttons) + " buttons";
    } else if (button >= 4 && button <= 7) {
      char* label = b->labels[button - 1] ? XGetAtomName(dpy, b->labels[button - 1]) : nullptr;
      if (!label || !strstr(label, "Wheel")) why = std::string("button label ") + (label ? label : "none");
      if (label) XFree(label);
    }
    button = 0;
  }
  if (why.empty() && button > 0) why = "the source has no buttons";
  XIFreeDeviceInfo(all);
  return why;
}

std::string DeviceName(Display* dpy, int id) {
  int n = 0;
  XIDeviceInfo* info = XIQueryDevice(dpy, id, &n);
  std::string name = info && n == 1 ? info->name : "?";
  if (info) XIFreeDeviceInfo(info);
  return name;
}

// The "wheel motion" lines of an event's valuators: those on a scroll axis of the
// source.
void PrintScrollMotion(Display* dpy, FILE* out, const XIDeviceEvent* e) {
  int n = 0;
  XIDeviceInfo* src = XIQueryDevice(dpy, e->sourceid, &n);
  for (int c = 0; src && n == 1 && c < src->num_classes; c++) {
    if (src->classes[c]->type != XIScrollClass) continue;
    auto* scroll = reinterpret_cast<XIScrollClassInfo*>(src->classes[c]);
    if (scroll->number >= e->valuators.mask_len * 8 || !XIMaskIsSet(e->valuators.mask, scroll->number)) continue;
    int at = 0;
    for (int i = 0; i < scroll->number; i++) at += XIMaskIsSet(e->valuators.mask, i) ? 1 : 0;
    fprintf(out, "wheel motion source=%s axis=%d type=%s increment=%g value=%g emulated=%d\n", src->name,
            scroll->number, scroll->scroll_type == XIScrollTypeVertical ? "vertical" : "horizontal",
            scroll->increment, e->valuators.values[at], (e->flags & XIPointerEmulated) ? 1 : 0);
  }
  if (src) XIFreeDeviceInfo(src);
}

// The "wheel raw_..." lines of a raw event: motion on axes past x and y, buttons 4-7.
void PrintRawWheel(Display* dpy, FILE* out, int type, const XIRawEvent* e) {
  const int emulated = (e->flags & XIPointerEmulated) ? 1 : 0;
  if (type != XI_RawMotion) {
    if (e->detail >= 4 && e->detail <= 7)
      fprintf(out, "wheel %s detail=%d device=%s emulated=%d\n",
              type == XI_RawButtonPress ? "raw_button_press" : "raw_button_release", e->detail,
              DeviceName(dpy, e->deviceid).c_str(), emulated);
    return;
  }
  for (int i = 0, at = 0; i < e->valuators.mask_len * 8; i++) {
    if (!XIMaskIsSet(e->valuators.mask, i)) continue;
    if (i >= 2)
      fprintf(out, "wheel raw_motion device=%s axis=%d value=%g emulated=%d\n", DeviceName(dpy, e->deviceid).c_str(),
              i, e->valuators.values[at], emulated);
    at++;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "use: krel-xi2-client OUT\n");
    return 2;
  }
  FILE* out = fopen(argv[1], "w");
  Display* dpy = XOpenDisplay(nullptr);
  int xi, event, error, major = 2, minor = 2;
  if (!out || !dpy || !XQueryExtension(dpy, "XInputExtension", &xi, &event, &error) ||
      XIQueryVersion(dpy, &major, &minor) != Success) {
    fprintf(stderr, "krel-xi2-client: no display with XInput 2\n");
    return 1;
  }
  Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 200, 200, 0, 0,
                                 WhitePixel(dpy, DefaultScreen(dpy)));
  XSelectInput(dpy, w, StructureNotifyMask);
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  for (int type : {XI_KeyPress, XI_KeyRelease, XI_ButtonPress, XI_ButtonRelease, XI_Motion, XI_Enter,
                   XI_Leave, XI_FocusIn, XI_FocusOut})
    XISetMask(bits, type);
  XIEventMask mask = {XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(dpy, w, &mask, 1);
  unsigned char rootBits[XIMaskLen(XI_LASTEVENT)] = {};
  for (int type : {XI_RawButtonPress, XI_RawButtonRelease, XI_RawMotion, XI_RawKeyPress, XI_DeviceChanged})
    XISetMask(rootBits, type);
  XIEventMask rootMask = {XIAllDevices, sizeof rootBits, rootBits};
  XISelectEvents(dpy, DefaultRootWindow(dpy), &rootMask, 1);
  XMapWindow(dpy, w);
  for (XEvent ev;;) {
    XNextEvent(dpy, &ev);
    if (ev.type == MapNotify) break;
  }
  XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
  XSync(dpy, False);
  fprintf(out, "ready window=%lx\n", w);
  fflush(out);
  for (XEvent ev;;) {
    XNextEvent(dpy, &ev);
    if (ev.type != GenericEvent || ev.xcookie.extension != xi || !XGetEventData(dpy, &ev.xcookie))
      continue;
    const char* name = Name(ev.xcookie.evtype);
    const int type = ev.xcookie.evtype;
    std::string why;
    int device = 0, source = 0, detail = 0;
    if (type == XI_RawButtonPress || type == XI_RawKeyPress) {
      auto* e = static_cast<XIRawEvent*>(ev.xcookie.data);
      device = e->deviceid, source = e->sourceid, detail = e->detail;
      why = Inconsistency(dpy, device, source, type == XI_RawButtonPress ? detail : 0);
    } else if (type == XI_DeviceChanged) {
      auto* e = static_cast<XIDeviceChangedEvent*>(ev.xcookie.data);
      device = e->deviceid, source = e->sourceid;
      why = Inconsistency(dpy, device, source, 0);
    } else if (type >= XI_KeyPress && type <= XI_ButtonRelease) {
      auto* e = static_cast<XIDeviceEvent*>(ev.xcookie.data);
      device = e->deviceid, source = e->sourceid, detail = e->detail;
      why = Inconsistency(dpy, device, source, type == XI_ButtonPress ? detail : 0);
    }
    if (!why.empty())
      fprintf(out, "inconsistent %s device=%d source=%d detail=%d: %s\n", name, device, source, detail,
              why.c_str());
    if (type >= XI_Enter && ev.xcookie.evtype <= XI_FocusOut) {
      auto* e = static_cast<XIEnterEvent*>(ev.xcookie.data);
      fprintf(out, "%s detail=%d event=%lx root=%lx device=%d source=%d mods=%d focus=%d\n", name,
              e->detail, e->event, e->root, e->deviceid, e->sourceid, e->mods.effective, e->focus);
    } else if (type >= XI_KeyPress && type <= XI_ButtonRelease) {
      auto* e = static_cast<XIDeviceEvent*>(ev.xcookie.data);
      fprintf(out, "%s detail=%d event=%lx root=%lx device=%d source=%d mods=%d\n", name, e->detail,
              e->event, e->root, e->deviceid, e->sourceid, e->mods.effective);
    }
    if (type == XI_RawButtonPress || type == XI_RawKeyPress)
      fprintf(out, "%s detail=%d device=%d source=%d\n", name, detail, device, source);
    if (type == XI_RawButtonPress || type == XI_RawButtonRelease || type == XI_RawMotion)
      PrintRawWheel(dpy, out, type, static_cast<XIRawEvent*>(ev.xcookie.data));
    if (type == XI_DeviceChanged) {
      auto* e = static_cast<XIDeviceChangedEvent*>(ev.xcookie.data);
      fprintf(out, "wheel device_changed device=%s source=%s reason=%d\n", DeviceName(dpy, e->deviceid).c_str(),
              DeviceName(dpy, e->sourceid).c_str(), e->reason);
    }
    if (type == XI_Motion) PrintScrollMotion(dpy, out, static_cast<XIDeviceEvent*>(ev.xcookie.data));
    if ((type == XI_ButtonPress || type == XI_ButtonRelease) && detail >= 4 && detail <= 7) {
      auto* e = static_cast<XIDeviceEvent*>(ev.xcookie.data);
      fprintf(out, "wheel %s detail=%d source=%s emulated=%d\n", name, detail, DeviceName(dpy, source).c_str(),
              (e->flags & XIPointerEmulated) ? 1 : 0);
    }
    fflush(out);
    XFreeEventData(dpy, &ev.xcookie);
  }
}
