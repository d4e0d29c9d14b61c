/* The proxy and server pieces the atom translation needs (AtomStubs.h): the
 * main connection, the log section, and FatalError, the only function of the
 * server's os layer the atom table calls. */
#include <dix-config.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <X11/X.h>
#include "dix.h"
#include "misc.h"
#include "os.h"

#include "Rec/passthrough/KSIdTransXkb.h"
#include "Rec/proxy/Atoms.h"
#include "Rec/proxy/Display.h"
#include "tests/Rec/proxy/atoms/AtomStubs.h"

Display* xnestDisplay;
KSLogSection KSDDX_idtrans_xkb_Log;

void FatalError(const char* f, ...) {
  va_list args;
  va_start(args, f);
  vfprintf(stderr, f, args);
  va_end(args);
  abort();
}

int AtomStubs_Start(const char* display) {
  KvError err = NULL;
  if (xnestDisplay) XCloseDisplay(xnestDisplay);
  xnestDisplay = XOpenDisplay(display);
  if (!xnestDisplay) return 0;
  /* A second start in one process logs into the new directory. */
  KSLog_CloseAll();
  KSLogInit(&err);
  KSDDX_idtrans_xkb_Log = KSLogSect("KSDDX_idtrans_xkb", &err);
  if (KSDDX_idtrans_xkb_Log) KSLogSect_DisablePrintHeaders(KSDDX_idtrans_xkb_Log);
  KvError_Release(&err);
  AtomStubs_NewGeneration();
  return 1;
}

void AtomStubs_NewGeneration(void) {
  InitAtoms();
  KSAtom_ForgetAll();
}

unsigned long AtomStubs_RequestsSent(void) { return NextRequest(xnestDisplay) - 1; }

unsigned AtomStubs_ProxyAtom(const char* name) { return MakeAtom(name, strlen(name), TRUE); }

const char* AtomStubs_ProxyName(unsigned atom) { return NameForAtom(atom); }
