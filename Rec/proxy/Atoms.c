/* Atom translation by name between the proxy and the real server (Atoms.h).
 * Entries go into the identifier translation's log, beside the pass-through's
 * own translations they serve. */
#include <dix-config.h>

#include "Rec/proxy/Atoms.h"

#include <stdlib.h>
#include <string.h>

#include <X11/X.h>
#include "dix.h"
#include "misc.h"

#include "Rec/passthrough/KSIdTransXkb.h"
#include "Rec/proxy/Display.h"

#define LOG_TRANSLATION(...) KSLOG_ENTRY(KSDDX_idtrans_xkb_Log, "Atoms", __VA_ARGS__)

static int gNoNameSerialsKnown;
static unsigned long gNoNameFirstSerial, gNoNameLastSerial;
static int (*gHandlerOutsideGetAtomName)(Display*, XErrorEvent*);

/* An atom the real server does not know answers BadAtom: that is the "no
 * name" answer here, not a fault of the proxy. Errors of other requests go
 * on to the normal handler. */
static int IgnoreBadAtom(Display* dpy, XErrorEvent* ev) {
  if (gNoNameSerialsKnown && ev->serial >= gNoNameFirstSerial && ev->serial <= gNoNameLastSerial &&
      ev->error_code == BadAtom)
    return 0;
  return gHandlerOutsideGetAtomName ? gHandlerOutsideGetAtomName(dpy, ev) : 0;
}

/* The real server's names of count atoms in one round trip (each to be
 * XFreed); null for an atom without a name. None has no name by definition. */
static void NativeAtomNames(int count, KSNativeID* natives, char** names) {
  int i;
  for (i = 0; i < count; i++) names[i] = NULL;
  if (count <= 0 || !xnestDisplay) return;
  gNoNameFirstSerial = NextRequest(xnestDisplay);
  gNoNameLastSerial = gNoNameFirstSerial + count;
  gNoNameSerialsKnown = 1;
  gHandlerOutsideGetAtomName = XSetErrorHandler(IgnoreBadAtom);
  XGetAtomNames(xnestDisplay, natives, count, names);
  XSetErrorHandler(gHandlerOutsideGetAtomName);
  gNoNameSerialsKnown = 0;
}

static char* NativeAtomName(KSNativeID native) {
  char* name = NULL;
  if (native != None) NativeAtomNames(1, &native, &name);
  return name;
}

void KSAtom_GetClientAtomIDsFromXlibAtomIDs(int count, const uint64_t* native_atoms,
                                            uint32_t* client_atoms) {
  KSNativeID stack[64], *natives = count <= 64 ? stack : malloc(count * sizeof *natives);
  char *stackNames[64], **names = count <= 64 ? stackNames : malloc(count * sizeof *names);
  int i;
  if (!natives || !names) {
    /* One round trip per atom instead. */
    for (i = 0; i < count; i++) {
      char* name = NativeAtomName((KSNativeID)native_atoms[i]);
      client_atoms[i] = MakeAtom(name ? name : "", name ? strlen(name) : 0, TRUE);
      if (name) XFree(name);
    }
  } else {
    for (i = 0; i < count; i++) natives[i] = (KSNativeID)native_atoms[i];
    NativeAtomNames(count, natives, names);
    for (i = 0; i < count; i++) {
      client_atoms[i] = MakeAtom(names[i] ? names[i] : "", names[i] ? strlen(names[i]) : 0, TRUE);
      if (names[i]) XFree(names[i]);
    }
  }
  if (natives != stack) free(natives);
  if (names != stackNames) free(names);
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
