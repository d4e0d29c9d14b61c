/* The server's table of built-in extensions, without those that need a frame
 * buffer of the proxy's own (Composite) or power control of a real screen
 * (DPMS), with MIT-SHM's image puts made by the proxy (Shm.h), and with four
 * entries that go through the hooks of Extensions.h.
 * XInput and XKB keep working inside the server whoever registers their
 * protocol: a hook replaces only the registration. */
#include <dix-config.h>

#include "Rec/proxy/Extensions.h"

#include "Rec/proxy/Shm.h"
#include "Rec/proxy/XInputHierarchy.h"

/* The declarations the table's file makes, before the names are taken over
 * (and while the server's switch of Composite is still declared). */
#include "extension.h"
#include "extinit.h"
#include "glx_extinit.h"
#include "dixstruct.h"
#include "extnsionst.h"

#undef COMPOSITE
#undef DPMSExtension

static KSExtensionInitProc gXkbInit, gXInputInit, gGEInit, gRandRInit;

void SetXkbExtensionInitProc(KSExtensionInitProc proc) { gXkbInit = proc; }
void SetXInputExtensionInitProc(KSExtensionInitProc proc) { gXInputInit = proc; }
void SetGEExtensionInitProc(KSExtensionInitProc proc) { gGEInit = proc; }
void SetRandRExtensionInitProc(KSExtensionInitProc proc) { gRandRInit = proc; }

static void KSDDX_XInputExtensionInit(void) {
  (gXInputInit ? gXInputInit : XInputExtensionInit)();
  KSXInputHierarchy_Guard();
}
static void KSDDX_GEExtensionInit(void) { (gGEInit ? gGEInit : GEExtensionInit)(); }
static void KSDDX_XkbExtensionInit(void) { (gXkbInit ? gXkbInit : XkbExtensionInit)(); }
static void KSDDX_RRExtensionInit(void) { (gRandRInit ? gRandRInit : RRExtensionInit)(); }

void KSDDX_TakeOverRequests(const char* name, KSRequestProc proc, KSRequestProc swapped_proc,
                            KSRequestProc* own, KSRequestProc* own_swapped) {
  ExtensionEntry* ext = CheckExtension(name);
  if (!ext) return;
  *own = ProcVector[ext->base];
  *own_swapped = SwappedProcVector[ext->base];
  ProcVector[ext->base] = proc;
  SwappedProcVector[ext->base] = swapped_proc;
}

void KSDDX_InitGlx(void) {
  noCompositeExtension = TRUE;
  xorgGlxCreateVendor();
}

#define XInputExtensionInit KSDDX_XInputExtensionInit
#define GEExtensionInit KSDDX_GEExtensionInit
#define XkbExtensionInit KSDDX_XkbExtensionInit
#define RRExtensionInit KSDDX_RRExtensionInit
#define ShmExtensionInit KSDDX_ShmExtensionInit
#include "miinitext.c"
#undef XInputExtensionInit
#undef GEExtensionInit
#undef XkbExtensionInit
#undef RRExtensionInit
#undef ShmExtensionInit
