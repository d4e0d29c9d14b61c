/* The server and proxy functions the wait-loop handlers call, reduced to
 * what the handler tests need: descriptor notifications are kept in a table
 * that the tests fire by hand; everything else does nothing. */
#include <dix-config.h>

#include <errno.h>
#include <stdlib.h>

#include <X11/X.h>
#include "dix.h"
#include "os.h"

#include "Rec/proxy/Args.h"
#include "Rec/control/KSErrorPopup.h"
#include "Rec/control/KvRecUI.h"
#include "Rec/control/ScribAutoStart.h"
#include "Rec/proxy/Display.h"
#include "Rec/proxy/Events.h"
#include "Rec/proxy/Init.h"
#include "Rec/proxy/Window.h"
#include "Rec/proxy/XlibAccess.h"
#include "tests/Rec/proxy/handlers/HandlerStubs.h"

#define MAX_FDS 64

static struct {
  NotifyFdProcPtr proc;
  int mask;
  void* data;
} gNotify[MAX_FDS];

Bool SetNotifyFd(int fd, NotifyFdProcPtr proc, int mask, void* data) {
  if (fd < 0 || fd >= MAX_FDS) return FALSE;
  gNotify[fd].proc = mask ? proc : NULL;
  gNotify[fd].mask = mask;
  gNotify[fd].data = data;
  return TRUE;
}

int HandlerStubs_NotifyMask(int fd) { return fd >= 0 && fd < MAX_FDS ? gNotify[fd].mask : 0; }

int HandlerStubs_Ready(int fd, int ready) {
  if (fd < 0 || fd >= MAX_FDS || !gNotify[fd].proc) return 0;
  gNotify[fd].proc(fd, ready, gNotify[fd].data);
  return 1;
}

/* The server's rule: the shorter delay wins, a negative one means none. */
void AdjustWaitForDelay(void* waitTime, int newdelay) {
  int* timeout = waitTime;
  if (*timeout < 0 || newdelay < *timeout) *timeout = newdelay;
}

/* No user interface: reports go to standard error. */
KvRecUIFunctions KvRecUI;
Display* xnestDisplay;
int KSDDX_RealConnectionLost;
int xnestAutoStartRecording;
char* xnestAutoStartDirname;
int xnestEnableDebugRec;
int xnestErrorPopup;
/* The server's -displayfd state: none given. */
int displayfd = -1;
const char* display = "0";

int xnestProcessQueuedEvents(void) { return 0; }
int KSClient_TakeBufferedInput(void) { return 0; }
void KSDDX_CheckAsyncAbort(void) {}
const char* HandlerStubs_PopupStartFailsOn;
void HandlerStubs_AskForPopup(void) { xnestErrorPopup = 1; }
void KSErrorPopup_Start(KvError* err) {
  if (HandlerStubs_PopupStartFailsOn)
    KvError_SetFromErrno(KvErrorGroup_OpenForReading, ENOENT, HandlerStubs_PopupStartFailsOn,
                         NULL, -1, err);
}
int Scrib_DoAutoStartRecording(const char* dirname) { (void)dirname; return 0; }
const char* Scrib_AutoStartRecording_Refusal(void) { return NULL; }
const char* KSProxyXtConfig_CompressionRefusal(void) { return NULL; }
/* Never reached: the stand-in auto-start is never refused. */
void FatalError(const char* f, ...) {
  (void)f;
  abort();
}
void KvXlib_XFlush(Display* dpy) { (void)dpy; }
void KvXlib_ForceXFlush(Display* dpy) { (void)dpy; }
void KvXlib_Debug_RecordMessage(const char* message) { (void)message; }
void xnestDoDelayedWindowActions(void) {}
int KSProxy_OutputBufferHoldsBytes(Display* dpy) { (void)dpy; return 0; }
unsigned long KSProxy_LastRequestSerial(Display* dpy) { (void)dpy; return 0; }
