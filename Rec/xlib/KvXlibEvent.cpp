// Real-server events in the layer's object form: every window member of the event
// becomes the registry record of that native window (None for unknown windows).
#include "Rec/xlib/KvXlib.h"

#include <string.h>

#include "Rec/xlib/KvXlibInternal.h"

namespace {
XID Obj(XID native) {
  KvError err = nullptr;
  KvXlibXID r = KvXlibXID_GetKvOfXlib_NoCreate(native, &err);
  KvError_Release(&err);
  return static_cast<XID>(reinterpret_cast<uintptr_t>(r));
}
}  // namespace

int KvXlibEvent_GetKvOfXlib(KvXlibEvent* out, const XEvent* in, KvError* err) {
  XEvent& o = out->native;
  const int type = in->type;
  if (type == 0) {
    o.xerror.type = 0;
    o.xerror.display = in->xerror.display;
    o.xerror.resourceid = in->xerror.resourceid;
    o.xerror.serial = in->xerror.serial;
    o.xerror.error_code = in->xerror.error_code;
    o.xerror.request_code = in->xerror.request_code;
    o.xerror.minor_code = in->xerror.minor_code;
    return 1;
  }
  o.xany.type = type;
  o.xany.serial = in->xany.serial;
  o.xany.send_event = in->xany.send_event;
  o.xany.display = in->xany.display;
  switch (type) {
    case KeyPress: case KeyRelease:
    case ButtonPress: case ButtonRelease:
    case MotionNotify:
    case EnterNotify: case LeaveNotify: {
      // The key, button, motion and crossing structures share their leading members.
      const XKeyEvent& k = in->xkey;
      XKeyEvent& ok = o.xkey;
      ok.window = Obj(k.window);
      ok.root = Obj(k.root);
      ok.subwindow = Obj(k.subwindow);
      ok.time = k.time;
      ok.x = k.x;
      ok.y = k.y;
      ok.x_root = k.x_root;
      ok.y_root = k.y_root;
      if (type == EnterNotify || type == LeaveNotify) {
        o.xcrossing.mode = in->xcrossing.mode;
        o.xcrossing.detail = in->xcrossing.detail;
        o.xcrossing.same_screen = in->xcrossing.same_screen;
        o.xcrossing.focus = in->xcrossing.focus;
        o.xcrossing.state = in->xcrossing.state;
      } else if (type == MotionNotify) {
        o.xmotion.state = in->xmotion.state;
        o.xmotion.is_hint = in->xmotion.is_hint;
        o.xmotion.same_screen = in->xmotion.same_screen;
      } else {
        ok.state = k.state;
        ok.keycode = k.keycode;  // button shares the place of keycode
        ok.same_screen = k.same_screen;
      }
      break;
    }
    case FocusIn: case FocusOut:
      o.xfocus.window = Obj(in->xfocus.window);
      o.xfocus.mode = in->xfocus.mode;
      o.xfocus.detail = in->xfocus.detail;
      break;
    case KeymapNotify:
      o.xkeymap.window = Obj(in->xkeymap.window);
      memcpy(o.xkeymap.key_vector, in->xkeymap.key_vector, 32);
      break;
    case Expose:
      o.xexpose.window = Obj(in->xexpose.window);
      o.xexpose.x = in->xexpose.x;
      o.xexpose.y = in->xexpose.y;
      o.xexpose.width = in->xexpose.width;
      o.xexpose.height = in->xexpose.height;
      o.xexpose.count = in->xexpose.count;
      break;
    case GraphicsExpose:
      o.xgraphicsexpose.drawable = Obj(in->xgraphicsexpose.drawable);
      o.xgraphicsexpose.x = in->xgraphicsexpose.x;
      o.xgraphicsexpose.y = in->xgraphicsexpose.y;
      o.xgraphicsexpose.width = in->xgraphicsexpose.width;
      o.xgraphicsexpose.height = in->xgraphicsexpose.height;
      o.xgraphicsexpose.count = in->xgraphicsexpose.count;
      o.xgraphicsexpose.major_code = in->xgraphicsexpose.major_code;
      o.xgraphicsexpose.minor_code = in->xgraphicsexpose.minor_code;
      break;
    case NoExpose:
      o.xnoexpose.drawable = Obj(in->xnoexpose.drawable);
      o.xnoexpose.major_code = in->xnoexpose.major_code;
      o.xnoexpose.minor_code = in->xnoexpose.minor_code;
      break;
    case VisibilityNotify:
      o.xvisibility.window = Obj(in->xvisibility.window);
      o.xvisibility.state = in->xvisibility.state;
      break;
    case CreateNotify:
      o.xcreatewindow.parent = Obj(in->xcreatewindow.parent);
      o.xcreatewindow.window = Obj(in->xcreatewindow.window);
      o.xcreatewindow.x = in->xcreatewindow.x;
      o.xcreatewindow.y = in->xcreatewindow.y;
      o.xcreatewindow.width = in->xcreatewindow.width;
      o.xcreatewindow.height = in->xcreatewindow.height;
      o.xcreatewindow.border_width = in->xcreatewindow.border_width;
      o.xcreatewindow.override_redirect = in->xcreatewindow.override_redirect;
      break;
    case DestroyNotify:
      o.xdestroywindow.event = Obj(in->xdestroywindow.event);
      o.xdestroywindow.window = Obj(in->xdestroywindow.window);
      break;
    case UnmapNotify:
      o.xunmap.event = Obj(in->xunmap.event);
      o.xunmap.window = Obj(in->xunmap.window);
      o.xunmap.from_configure = in->xunmap.from_configure;
      break;
    case MapNotify:
      o.xmap.event = Obj(in->xmap.event);
      o.xmap.window = Obj(in->xmap.window);
      o.xmap.override_redirect = in->xmap.override_redirect;
      break;
    case MapRequest:
      o.xmaprequest.parent = Obj(in->xmaprequest.parent);
      o.xmaprequest.window = Obj(in->xmaprequest.window);
      break;
    case ReparentNotify:
      o.xreparent.event = Obj(in->xreparent.event);
      o.xreparent.window = Obj(in->xreparent.window);
      o.xreparent.parent = Obj(in->xreparent.parent);
      o.xreparent.x = in->xreparent.x;
      o.xreparent.y = in->xreparent.y;
      o.xreparent.override_redirect = in->xreparent.override_redirect;
      break;
    case ConfigureNotify:
      o.xconfigure.event = Obj(in->xconfigure.event);
      o.xconfigure.window = Obj(in->xconfigure.window);
      o.xconfigure.above = Obj(in->xconfigure.above);
      o.xconfigure.x = in->xconfigure.x;
      o.xconfigure.y = in->xconfigure.y;
      o.xconfigure.width = in->xconfigure.width;
      o.xconfigure.height = in->xconfigure.height;
      o.xconfigure.border_width = in->xconfigure.border_width;
      o.xconfigure.override_redirect = in->xconfigure.override_redirect;
      break;
    case ConfigureRequest:
      o.xconfigurerequest.parent = Obj(in->xconfigurerequest.parent);
      o.xconfigurerequest.window = Obj(in->xconfigurerequest.window);
      o.xconfigurerequest.above = Obj(in->xconfigurerequest.above);
      o.xconfigurerequest.x = in->xconfigurerequest.x;
      o.xconfigurerequest.y = in->xconfigurerequest.y;
      o.xconfigurerequest.width = in->xconfigurerequest.width;
      o.xconfigurerequest.height = in->xconfigurerequest.height;
      o.xconfigurerequest.border_width = in->xconfigurerequest.border_width;
      o.xconfigurerequest.detail = in->xconfigurerequest.detail;
      o.xconfigurerequest.value_mask = in->xconfigurerequest.value_mask;
      break;
    case GravityNotify:
      o.xgravity.event = Obj(in->xgravity.event);
      o.xgravity.window = Obj(in->xgravity.window);
      o.xgravity.x = in->xgravity.x;
      o.xgravity.y = in->xgravity.y;
      break;
    case ResizeRequest:
      o.xresizerequest.window = Obj(in->xresizerequest.window);
      o.xresizerequest.width = in->xresizerequest.width;
      o.xresizerequest.height = in->xresizerequest.height;
      break;
    case CirculateNotify:
      o.xcirculate.event = Obj(in->xcirculate.event);
      o.xcirculate.window = Obj(in->xcirculate.window);
      o.xcirculate.place = in->xcirculate.place;
      break;
    case CirculateRequest:
      o.xcirculaterequest.parent = Obj(in->xcirculaterequest.parent);
      o.xcirculaterequest.window = Obj(in->xcirculaterequest.window);
      o.xcirculaterequest.place = in->xcirculaterequest.place;
      break;
    case PropertyNotify:
      o.xproperty.window = Obj(in->xproperty.window);
      o.xproperty.atom = in->xproperty.atom;
      o.xproperty.time = in->xproperty.time;
      o.xproperty.state = in->xproperty.state;
      break;
    case SelectionClear:
      o.xselectionclear.window = Obj(in->xselectionclear.window);
      o.xselectionclear.selection = in->xselectionclear.selection;
      o.xselectionclear.time = in->xselectionclear.time;
      break;
    case SelectionRequest:
      o.xselectionrequest.owner = Obj(in->xselectionrequest.owner);
      o.xselectionrequest.requestor = Obj(in->xselectionrequest.requestor);
      o.xselectionrequest.selection = in->xselectionrequest.selection;
      o.xselectionrequest.target = in->xselectionrequest.target;
      o.xselectionrequest.property = in->xselectionrequest.property;
      o.xselectionrequest.time = in->xselectionrequest.time;
      break;
    case SelectionNotify:
      o.xselection.requestor = Obj(in->xselection.requestor);
      o.xselection.selection = in->xselection.selection;
      o.xselection.target = in->xselection.target;
      o.xselection.property = in->xselection.property;
      o.xselection.time = in->xselection.time;
      break;
    case ColormapNotify:
      o.xcolormap.window = Obj(in->xcolormap.window);
      o.xcolormap.colormap = in->xcolormap.colormap;
      o.xcolormap.c_new = in->xcolormap.c_new;
      o.xcolormap.state = in->xcolormap.state;
      break;
    case ClientMessage:
      o.xclient.window = Obj(in->xclient.window);
      o.xclient.message_type = in->xclient.message_type;
      o.xclient.format = in->xclient.format;
      memcpy(o.xclient.data.l, in->xclient.data.l, sizeof o.xclient.data.l);
      break;
    case MappingNotify:
      o.xmapping.window = Obj(in->xmapping.window);
      o.xmapping.request = in->xmapping.request;
      o.xmapping.first_keycode = in->xmapping.first_keycode;
      o.xmapping.count = in->xmapping.count;
      break;
    default:
      break;  // type 1 and extension events: the header only
  }
  return 1;
}
