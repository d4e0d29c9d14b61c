// An XInput 2 client as toolkits are: one window at 0,0 of 200x200 that selects XI2
// key, button, crossing and focus events of the master devices and takes the
// focus. Started as "krel-xi2-client OUT" on $DISPLAY; writes to OUT, a line each:
//   ready window=W
//   key_press detail=D event=W root=R device=I source=S mods=M
//   key_release ..., button_press ..., focus_in event=W device=I, enter event=W ...
// Windows in hex. It runs until it is killed.
#include <cstdio>
#include <cstring>
#include <initializer_list>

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
    default: return nullptr;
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
  for (int type : {XI_KeyPress, XI_KeyRelease, XI_ButtonPress, XI_ButtonRelease, XI_Enter, XI_Leave,
                   XI_FocusIn, XI_FocusOut})
    XISetMask(bits, type);
  XIEventMask mask = {XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(dpy, w, &mask, 1);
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
    if (ev.xcookie.evtype >= XI_Enter && ev.xcookie.evtype <= XI_FocusOut) {
      auto* e = static_cast<XIEnterEvent*>(ev.xcookie.data);
      fprintf(out, "%s detail=%d event=%lx root=%lx device=%d source=%d mods=%d focus=%d\n", name,
              e->detail, e->event, e->root, e->deviceid, e->sourceid, e->mods.effective, e->focus);
    } else if (name) {
      auto* e = static_cast<XIDeviceEvent*>(ev.xcookie.data);
      fprintf(out, "%s detail=%d event=%lx root=%lx device=%d source=%d mods=%d\n", name, e->detail,
              e->event, e->root, e->deviceid, e->sourceid, e->mods.effective);
    }
    fflush(out);
    XFreeEventData(dpy, &ev.xcookie);
  }
}
