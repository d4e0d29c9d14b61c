// The program's X error handler: X errors never end kscaprec. BadAccess errors are first
// offered to a chain of handlers (a hotkey grab that another client holds answers with
// one); errors nobody handled are printed.
#include <X11/Xproto.h>

#include <cstdio>
#include <cstring>

#include "Rec/caprec/KSCapRec.h"

namespace kestrel {

std::vector<Ptr<CommandR2<bool, Display*, XErrorEvent*>>> KSCapRecApplication::fXErrorHandlers_BadAccess;

int KSCapRecApplication::XErrorHandler(Display* display, XErrorEvent* event) {
  char text[1001] = "";
  XGetErrorText(display, event->error_code, text, sizeof text - 1);
  char message[2600];
  int n = snprintf(message, 1000, "X-Error: %s\nResource-id: (xlib_id=%0#10lx", text, event->resourceid);
  if (n < 0) n = 0;
  if (n > 999) n = 999;
  snprintf(message + n, 1501, "), request_code=%d, minor_code=%d", event->request_code, event->minor_code);

  bool handled = false;
  if (event->error_code == BadAccess) {
    Func2Or<bool, bool, bool> orOf;
    for (auto& handler : fXErrorHandlers_BadAccess) handled = orOf.Do(handled, handler->Do(display, event));
  }
  KSLOG_ENTRY(fXErrorsLog, "KSCapRec", "%s\n", message);
  if (!handled) {
    fprintf(stderr, "%s\n", message);
    fflush(stderr);
  }
  return 0;
}

}  // namespace kestrel
