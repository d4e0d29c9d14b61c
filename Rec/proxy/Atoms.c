/* Atom translation by name between the proxy and the real server (Atoms.h).
 * Entries go into the identifier translation's log, beside the pass-through's
 * own translations they serve. */
#include <dix-config.h>

#include "Rec/proxy/Atoms.h"

#include <string.h>

#include <X11/X.h>
#include "dix.h"
#include "misc.h"

#include "Rec/passthrough/KSIdTransXkb.h"
#include "Rec/proxy/Display.h"

#define LOG_TRANSLATION(...) KSLOG_ENTRY(KSDDX_idtrans_xkb_Log, "Atoms", __VA_ARGS__)

static int gNoNameSerialKnown;
static unsigned long gNoNameSerial;
static int (*gHandlerOutsideGetAtomName)(Display*, XErrorEvent*);

/* An atom the real server does not know answers BadAtom: that is the "no
 * name" answer here, not a fault of the proxy. */
static int IgnoreBadAtom(Display* dpy, XErrorEvent* ev) {
  if (gNoNameSerialKnown && ev->serial == gNoNameSerial && ev->error_code == BadAtom) return 0;
  return gHandlerOutsideGetAtomName ? gHandlerOutsideGetAtomName(dpy, ev) : 0;
}

/* The real server's name of an atom (XFree it), null when it has none. None
 * has no name by definition and costs no round trip. */
static char* NativeAtomName(KSNativeID native) {
  char* name;
  if (native == None || !xnestDisplay) return NULL;
  gNoNameSerial = NextRequest(xnestDisplay);
  gNoNameSerialKnown = 1;
  gHandlerOutsideGetAtomName = XSetErrorHandler(IgnoreBadAtom);
  name = XGetAtomName(xnestDisplay, native);
  XSetErrorHandler(gHandlerOutsideGetAtomName);
  gNoNameSerialKnown = 0;
  return name;
}

uint32_t KSAtom_GetClientAtomIDFromXlibAtomID(uint64_t native_atom) {
  char* name = NativeAtomName((KSNativeID)native_atom);
  Atom atom;
  if (!name) {
    LOG_TRANSLATION("NativeToClient: NativeAtom %u: has no name\n", (unsigned)native_atom);
    return None;
  }
  atom = MakeAtom(name, strlen(name), TRUE);
  LOG_TRANSLATION("NativeToClient: NativeAtom %u: name = \"%s\", ClientAtom %u\n",
                  (unsigned)native_atom, name, (unsigned)atom);
  XFree(name);
  return atom;
}

uint64_t KSAtom_GetXlibAtomIDFromClientAtomID(uint32_t client_atom) {
  const char* name = client_atom != None ? NameForAtom(client_atom) : NULL;
  KSNativeID native;
  if (!name || !xnestDisplay) {
    LOG_TRANSLATION("ClientToNative: ClientAtom %u: has no name\n", (unsigned)client_atom);
    return None;
  }
  native = XInternAtom(xnestDisplay, name, False);
  LOG_TRANSLATION("ClientToNative: ClientAtom %u: name = \"%s\", NativeAtom %u\n",
                  (unsigned)client_atom, name, (unsigned)native);
  return native;
}
