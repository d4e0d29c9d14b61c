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

/* Atoms known to both sides, each way. A named atom keeps its number on a server
 * for as long as the server runs (atoms are never freed), so an answer once had
 * holds for as long as the real connection and the proxy's server generation do.
 * Without it every translated atom costs a round trip: a client re-reading the
 * keyboard's names after a keymap change (Qt does, at each change) waited
 * milliseconds where a plain server answers at once, while xdotool had already
 * mapped the spare key back. An atom without a name is not kept: it may be made
 * later. Open addressing; None (0) marks a free slot. */
typedef struct {
  uint32_t atom, partner;
} AtomPair;
typedef struct {
  AtomPair* slots;
  size_t size, used; /* size: 0 or a power of two */
} AtomPairs;
static AtomPairs gNativeToClient, gClientToNative;
static Display* gKnownOf;

static size_t SlotOf(const AtomPairs* t, uint32_t atom) {
  size_t i = (atom * 2654435761u) & (t->size - 1);
  while (t->slots[i].atom != None && t->slots[i].atom != atom) i = (i + 1) & (t->size - 1);
  return i;
}

static void Forget(AtomPairs* t) {
  free(t->slots);
  t->slots = NULL;
  t->size = t->used = 0;
}

/* Pairs learnt on another real connection say nothing of this one. */
static void KnowOnlyThisConnection(void) {
  if (gKnownOf == xnestDisplay) return;
  KSAtom_ForgetAll();
  gKnownOf = xnestDisplay;
}

static uint32_t KnownPartner(AtomPairs* t, uint32_t atom) {
  KnowOnlyThisConnection();
  if (atom == None || !t->size) return None;
  return t->slots[SlotOf(t, atom)].partner;
}

static void Keep(AtomPairs* t, uint32_t atom, uint32_t partner) {
  size_t i;
  if (2 * (t->used + 1) > t->size) {
    AtomPairs grown = {calloc(t->size ? 2 * t->size : 256, sizeof(AtomPair)), t->size ? 2 * t->size : 256, 0};
    if (!grown.slots) return; /* then asked again next time */
    for (i = 0; i < t->size; i++)
      if (t->slots[i].atom != None) grown.slots[SlotOf(&grown, t->slots[i].atom)] = t->slots[i], grown.used++;
    free(t->slots);
    *t = grown;
  }
  i = SlotOf(t, atom);
  if (t->slots[i].atom == None) t->used++;
  t->slots[i].atom = atom, t->slots[i].partner = partner;
}

static void KeepPair(uint32_t native, uint32_t client) {
  if (native == None || client == None) return;
  KnowOnlyThisConnection();
  Keep(&gNativeToClient, native, client);
  Keep(&gClientToNative, client, native);
}

void KSAtom_ForgetAll(void) {
  Forget(&gNativeToClient);
  Forget(&gClientToNative);
}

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
    int unknown = 0;
    for (i = 0; i < count; i++)
      if ((client_atoms[i] = KnownPartner(&gNativeToClient, (uint32_t)native_atoms[i])) == None)
        natives[unknown++] = (KSNativeID)native_atoms[i];
    NativeAtomNames(unknown, natives, names);
    for (i = 0, unknown = 0; i < count; i++) {
      if (client_atoms[i] != None) continue;
      client_atoms[i] = MakeAtom(names[unknown] ? names[unknown] : "", names[unknown] ? strlen(names[unknown]) : 0, TRUE);
      if (names[unknown]) KeepPair((uint32_t)natives[unknown], client_atoms[i]), XFree(names[unknown]);
      unknown++;
    }
  }
  if (natives != stack) free(natives);
  if (names != stackNames) free(names);
}

uint32_t KSAtom_GetClientAtomIDFromXlibAtomID(uint64_t native_atom) {
  Atom atom = KnownPartner(&gNativeToClient, (uint32_t)native_atom);
  char* name;
  if (atom != None) {
    LOG_TRANSLATION("NativeToClient: NativeAtom %u: name = \"%s\", ClientAtom %u\n", (unsigned)native_atom,
                    NameForAtom(atom), (unsigned)atom);
    return atom;
  }
  name = NativeAtomName((KSNativeID)native_atom);
  if (!name) {
    LOG_TRANSLATION("NativeToClient: NativeAtom %u: has no name\n", (unsigned)native_atom);
    return None;
  }
  atom = MakeAtom(name, strlen(name), TRUE);
  KeepPair((uint32_t)native_atom, atom);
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
  if ((native = KnownPartner(&gClientToNative, client_atom)) == None) {
    native = XInternAtom(xnestDisplay, name, False);
    KeepPair((uint32_t)native, client_atom);
  }
  LOG_TRANSLATION("ClientToNative: ClientAtom %u: name = \"%s\", NativeAtom %u\n",
                  (unsigned)client_atom, name, (unsigned)native);
  return native;
}
