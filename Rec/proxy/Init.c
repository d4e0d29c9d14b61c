/* The device layer's entry points for the server's main program: output and
 * input set-up per generation, the OS hooks, and the ways the proxy ends. */
#include <dix-config.h>

#include "Rec/proxy/Init.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define KSDDX_HAVE_MEMCHECK 1
#endif
#endif

#include <X11/X.h>
#include <X11/Xproto.h>
#include "dix.h"
#include "dixstruct.h"
#include "input.h"
#include "mi.h"
#include "mipointer.h"
#include "misc.h"
#include "os.h"
#include "scrnintstr.h"
#include "servermd.h"
#include "swaprep.h"

#include "base/KvTime.h"
#include "Rec/control/KSErrorPopup.h"
#include "Rec/control/KSKeyRec.h"
#include "Rec/control/KSProxyGui.h"
#include "Rec/control/KSRecordingArea.h"
#include "Rec/control/KvRecUI.h"
#include "Rec/control/ScribAutoStart.h"
#include "Rec/control/ScribCtrl.h"
#include "Rec/control/ScribCtrlExtInt.h"
#include "Rec/control/ScribCtrlFL.h"
#include "Rec/control/ScribRecordingSession.h"
#include "Rec/passthrough/KSClient.h"
#include "Rec/passthrough/KSIdTransXkb.h"
#include "Rec/passthrough/KSLeanProxy.h"
#include "base/KSLog.h"
#include "base/KvFile.h"
#include "base/KvProcStat.h"
#include "base/KvAssert.h"

#include "Rec/proxy/Atoms.h"
#include "Rec/proxy/Args.h"
#include "Rec/proxy/Color.h"
#include "Rec/proxy/CoreRequests.h"
#include "Rec/proxy/Display.h"
#include "Rec/proxy/Events.h"
#include "Rec/proxy/Extensions.h"
#include "Rec/proxy/Font.h"
#include "Rec/proxy/Handlers.h"
#include "Rec/proxy/Keyboard.h"
#include "Rec/proxy/KeyboardRequests.h"
#include "Rec/proxy/KvFont.h"
#include "Rec/proxy/KSProxySeam.h"
#include "Rec/proxy/Pointer.h"
#include "Rec/proxy/RecordingHost.h"
#include "Rec/proxy/Report.h"
#include "Rec/proxy/Screen.h"
#include "Rec/proxy/ScrollPointers.h"
#include "Rec/proxy/SoundRecHost.h"
#include "Rec/proxy/Window.h"
#include "Rec/proxy/XInput.h"
#include "Rec/proxy/Xinerama.h"

int xnestDoFullGeneration = 1;
int xnestOutputInitialized, xnestInputInitialized;
volatile char startAsyncAbort;
char startedAsyncAbort;
int KSDDX_AbortDDXCalled;
/* A server reset that waits for the recording to be finished: SIGHUP, or the
 * last client gone under "-reset". */
static volatile char startAsyncReset;
static char startedAsyncReset;
/* The reset-at-last-client setting while a put-off reset waits; -1 when none. */
static int gHeldAtReset = -1;

static void ReleaseHeldAtReset(void) {
  if (gHeldAtReset >= 0) dispatchExceptionAtReset = (char)gHeldAtReset;
  gHeldAtReset = -1;
}

static int gSignalsInstalled;

/* A second SIGINT or SIGTERM while the shutdown waits for the recording's writers. */
static volatile char gShutdownForced;

/* SIGINT and SIGTERM only ask for the shutdown; the dispatch loop starts it. One that
 * comes after the shutdown has begun asks not to wait for the recording any more. */
static void KSDDX_GiveUp(int sig) {
  int saved = errno;
  (void)sig;
  if (startedAsyncAbort && !gShutdownForced) gShutdownForced = 1;
  startAsyncAbort = 1;
  isItTimeToYield = TRUE;
  errno = saved;
}

/* SIGHUP resets the server, but a reset closes every client and frees the
 * proxy's objects under a running recording, whose writers report as clients:
 * the reset waits until the recording is finished (KSDDX_CheckAsyncAbort). */
static void KSDDX_AskForReset(int sig) {
  int saved = errno;
  (void)sig;
  startAsyncReset = 1;
  isItTimeToYield = TRUE;
  errno = saved;
}

/* A full leak check on demand under the memory checker; without one the
 * request does nothing. */
static void ValgrindLeakCheck(int sig) {
  int saved = errno;
  (void)sig;
#ifdef KSDDX_HAVE_MEMCHECK
  VALGRIND_DO_LEAK_CHECK;
#endif
  errno = saved;
}

static void TerminateCallback(void* data) {
  (void)data;
  dispatchException |= DE_TERMINATE;
  isItTimeToYield = TRUE;
}

static void ResetCallback(void* data) {
  (void)data;
  startAsyncReset = startedAsyncReset = 0;
  ReleaseHeldAtReset();
  dispatchException |= DE_RESET;
  isItTimeToYield = TRUE;
}

static int RecordingToFinish(void) { return ScribCtrlFL_Active() || ScribCtrlFL_Finishing(); }

/* The last client's leaving under "-reset" asks for the reset in the middle of
 * a pass; while a recording runs or finishes it is put off like SIGHUP's. */
static void DeferResetWhileRecording(CallbackListPtr* list, void* data, void* call) {
  NewClientInfoRec* info = call;
  (void)list, (void)data;
  if (info->client->clientState != ClientStateGone || !(dispatchException & DE_RESET) ||
      (dispatchException & DE_TERMINATE) || !RecordingToFinish())
    return;
  dispatchException &= ~DE_RESET;
  startAsyncReset = 1;
  /* The server asks again right after this callback (no client is left), and
   * at every writer's leaving while the recording finishes. */
  if (gHeldAtReset < 0) {
    gHeldAtReset = dispatchExceptionAtReset;
    dispatchExceptionAtReset = 0;
  }
}

typedef struct {
  void (*callback)(void*);
  void* data;
} AbortPair;

static void AfterAutoStartFinished(void* p) {
  AbortPair pair = *(AbortPair*)p;
  free(p);
  Scrib_RecordingSession_AsyncPreAbort(pair.callback, pair.data);
}

void AsyncPreAbortDDX(void (*callback)(void*), void* data) {
  AbortPair* pair = malloc(sizeof *pair);
  if (!pair) {
    callback(data);
    return;
  }
  pair->callback = callback;
  pair->data = data;
  Scrib_AutoStartRecording_AsyncPreAbort(AfterAutoStartFinished, pair);
}

/* ---- the clients while the shutdown finishes the recording ---- */

/* Set while the shutdown waits for the recording: only the recording's own writers may
 * connect then. */
static int gOnlyWritersMayConnect;

/* Whether pid is a descendant of this process: the recording's writers (forks of the
 * proxy, and the file writers of their compressed files) report as its clients. */
static int IsOwnDescendant(pid_t pid) {
  const pid_t self = getpid();
  int depth;
  for (depth = 0; pid > 1 && depth < 16; depth++) {
    int ppid;
    if (!KvUtils_ReadProcStat((int)pid, &ppid, NULL, NULL)) return 0;
    if (ppid == self) return 1;
    pid = ppid;
  }
  return 0;
}

/* Clients the shutdown keeps until the recording is finished: the writers, which
 * report their files over the control extension, and the control clients (the GUI, a
 * tool that started the recording), which hear how the recording ended. */
static int KeptDuringShutdown(ClientPtr client) {
  return ScribCtrl_FindClientRecord(client) || IsOwnDescendant(GetClientPid(client));
}

static int RefuseConnection(ClientPtr client) {
  static const char reason[] = "krel-proxy is shutting down: it finishes its recording and takes no new clients";
  xConnSetupPrefix csp;
  csp.success = xFalse;
  csp.lengthReason = sizeof reason - 1;
  csp.length = bytes_to_int32(sizeof reason - 1);
  csp.majorVersion = X_PROTOCOL;
  csp.minorVersion = X_PROTOCOL_REVISION;
  if (client->swapped)
    WriteSConnSetupPrefix(client, &csp);
  else
    WriteToClient(client, sz_xConnSetupPrefix, &csp);
  WriteToClient(client, sizeof reason - 1, reason);
  return client->noClientException = -1;
}

static int (*gRefusingVector[3])(ClientPtr);

/* A client that connects while the shutdown waits is refused at its connection setup,
 * unless it is one of the recording's writers. */
static void RefuseNewClientsDuringShutdown(CallbackListPtr* list, void* data, void* call) {
  NewClientInfoRec* info = call;
  ClientPtr client = info->client;
  (void)list, (void)data;
  if (!gOnlyWritersMayConnect || client->clientState != ClientStateInitial ||
      client->requestVector != InitialVector || IsOwnDescendant(GetClientPid(client)))
    return;
  gRefusingVector[0] = InitialVector[0];
  gRefusingVector[1] = InitialVector[1];
  gRefusingVector[2] = RefuseConnection;
  client->requestVector = gRefusingVector;
}

/* A user who ends the proxy (a logout, Ctrl-C) wants the recorded programs gone now,
 * not once the recording's files are on a slow disk: they are closed at once, and
 * none is taken on while the writers finish. */
static void EndClientsForShutdown(void) {
  int i, ended = 0;
  gOnlyWritersMayConnect = 1;
  for (i = 1; i < currentMaxClients; i++) {
    ClientPtr client = clients[i];
    if (!client || client->clientGone || KeptDuringShutdown(client)) continue;
    CloseDownClient(client);
    ended++;
  }
  KSLOG_ENTRY(ScribCtrl_Log, "KSDDX", "shutdown: %d clients closed while the recording finishes\n", ended);
}

void KSDDX_CheckAsyncAbort(void) {
  if (startAsyncAbort && !startedAsyncAbort) {
    startedAsyncAbort = 1;
    AsyncPreAbortDDX(TerminateCallback, NULL);
    if (RecordingToFinish() && !(dispatchException & DE_TERMINATE)) {
      EndClientsForShutdown();
      ScribCtrlFL_TellProgressOfFinish();
    }
  } else if (gShutdownForced == 1 && startedAsyncAbort) {
    gShutdownForced = 2;
    ScribCtrlFL_GiveUpFinish();
  }
  /* The recording sessions go with the clients at a reset: the same finish
   * as the shutdown's, then the reset. */
  if (startAsyncReset && !startedAsyncReset && !startedAsyncAbort) {
    startedAsyncReset = 1;
    AsyncPreAbortDDX(ResetCallback, NULL);
  }
}

static void RequestSucceeded(ClientPtr client) {
  (void)client;
  xnestDoDelayedWindowActions();
}

void AbortDDX(void) {
  KvError err = NULL;
  if (KSDDX_AbortDDXCalled) return;
  KSDDX_AbortDDXCalled = 1;
  Scrib_AutoStartRecording_IndicateShutdown();
  Scrib_RecordingSession_Indicate_XServerIsShuttingDown();
  if (ScribCtrl_File) ScribCtrl_Finish(NULL, 0, &err);
  KSDDX_ReportAndReleaseError("AbortDDX: ScribCtrl_Finish", &err);
  xnestDoFullGeneration = 1;
  xnestCloseDisplay();
}

void ddxGiveUp(enum ExitCode error) {
  (void)error;
  AbortDDX();
}

void KSDDX_Exit(int code) {
  AbortDDX();
  CloseWellKnownConnections();
  OsCleanup(TRUE);
  exit(code);
}

void KSDDX_IndicateConnectionLost(void) {
  KSDDX_RealConnectionLost = 1;
  AbortDDX();
  CloseWellKnownConnections();
  OsCleanup(TRUE);
}

/* The server's X transport code reports each display number that -displayfd finds
 * taken, two lines a number ("_XSERVTrans...: server already running"), and its other
 * socket diagnostics alike, all straight to standard error: debug output. While the
 * first generation creates its listening sockets, standard error goes into a capture;
 * afterwards the transport's lines go to the log section "xtrans" and every other line
 * to the terminal. A start that fails there (FatalError) shows the whole capture. */
static KSLogSection gXtransLog;
static int gTerminalStderr = -1;
static int gCapture = -1;

static void CaptureStderrWhileListening(void) {
  KvError err = NULL;
  int capture;
  if (serverGeneration != 1 || gCapture >= 0) return;
  if (!gXtransLog) {
    gXtransLog = KSLogSect("xtrans", &err);
    KSDDX_ReportAndReleaseError("CaptureStderrWhileListening: KSLogSect", &err);
  }
  capture = memfd_create("krel-proxy-listen", MFD_CLOEXEC);
  if (capture < 0) return;
  fflush(stderr);
  gTerminalStderr = fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (gTerminalStderr < 0 || dup2(capture, 2) < 0) {
    if (gTerminalStderr >= 0) close(gTerminalStderr);
    gTerminalStderr = -1;
    close(capture);
    return;
  }
  gCapture = capture;
}

static void WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    length -= (size_t)n;
  }
}

/* Ends the capture; `all` sends every captured line to the terminal. */
static void EndStderrCapture(int all) {
  char buffer[4096];
  char line[1024];
  size_t used = 0;
  ssize_t n;
  KvError err = NULL;
  if (gCapture < 0) return;
  fflush(stderr);
  dup2(gTerminalStderr, 2);
  close(gTerminalStderr);
  gTerminalStderr = -1;
  lseek(gCapture, 0, SEEK_SET);
  while ((n = read(gCapture, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    ssize_t i;
    for (i = 0; i < n; i++) {
      int full = used == sizeof line - 1;
      line[used++] = buffer[i];
      if (buffer[i] != '\n' && !full) continue;
      if (!all && strncmp(line, "_XSERVTrans", 11) == 0) {
        line[used] = 0;
        if (KSLogEntry_Start(gXtransLog, __func__, __FILE__, __LINE__, &err)) {
          KSLogStr(gXtransLog, &err, line);
          KSLogEntry_End(gXtransLog, &err);
        }
        KvError_Release(&err);
      } else {
        WriteAll(2, line, used);
      }
      used = 0;
    }
  }
  if (used > 0) WriteAll(2, line, used);
  close(gCapture);
  gCapture = -1;
}

void OsVendorInit(void) {
  KvError err = NULL;
  xnestInitEvents(&err);
  KSDDX_ReportAndReleaseError("OsVendorInit: xnestInitEvents", &err);
  if (!KvInitialized) KSDDX_InitOnce();
  xnestHandlersInit(&err);
  KSDDX_ReportAndReleaseError("OsVendorInit: xnestHandlersInit", &err);
  /* OsInit ends here; the first generation's listening sockets come next. */
  CaptureStderrWhileListening();
}

void OsVendorFatalError(const char* f, va_list args) {
  (void)f, (void)args;
  EndStderrCapture(1);
}

#if defined(DDXBEFORERESET)
void ddxBeforeReset(void) {}
#endif

#if INPUTTHREAD
void ddxInputThreadInit(void) {}
#endif

static void AddPixmapFormat(ScreenInfo* info, const XPixmapFormatValues* f) {
  int i;
  for (i = 0; i < info->numPixmapFormats; i++)
    if (info->formats[i].depth == f->depth && info->formats[i].bitsPerPixel == f->bits_per_pixel &&
        info->formats[i].scanlinePad == f->scanline_pad)
      return;
  if (info->numPixmapFormats >= MAXFORMATS)
    FatalError("Too many PixmapFormats. (max=%d)\n", MAXFORMATS);
  info->formats[info->numPixmapFormats].depth = f->depth;
  info->formats[info->numPixmapFormats].bitsPerPixel = f->bits_per_pixel;
  info->formats[info->numPixmapFormats].scanlinePad = f->scanline_pad;
  info->numPixmapFormats++;
}

void InitOutput(ScreenInfo* info, int argc, char* argv[]) {
  KvError err = NULL;
  int s, i;

  EndStderrCapture(0);
  /* Before the first writer is forked, so that all of them share its start. */
  KvTimeRecorderClockStart();
  if (!gSignalsInstalled) {
    /* The stock handlers, set with the listeners, would end the server at
     * once; the proxy first finishes its recording. */
    gSignalsInstalled = 1;
    OsSignal(SIGINT, KSDDX_GiveUp);
    OsSignal(SIGTERM, KSDDX_GiveUp);
    OsSignal(SIGHUP, KSDDX_AskForReset);
    OsSignal(SIGUSR2, ValgrindLeakCheck);
    ddxRequestSucceededHook = RequestSucceeded;
    ddxDispatchPassHook = KSDDX_CheckAsyncAbort;
  }

  if (serverGeneration > 1) xnestIndicateNewGeneration();
  KSAtom_ForgetAll();
  /* A reset asked for while the last one ran is done. */
  startAsyncReset = startedAsyncReset = 0;
  ReleaseHeldAtReset();
  if (!AddCallback(&ClientStateCallback, DeferResetWhileRecording, NULL) ||
      !AddCallback(&ClientStateCallback, RefuseNewClientsDuringShutdown, NULL))
    FatalError("Failed to watch the clients' ends.\n");

  xnestColorInit();
  KSDDXWindow_Init(&err);
  KSDDX_ReportAndReleaseError("InitOutput: KSDDXWindow_Init", &err);
  KSDDX_InstallRecordingHost();
  KvRecUI.Init(&err);
  KSDDX_ReportAndReleaseError("InitOutput: the user interface's Init", &err);
  xnestOpenDisplay(argc, argv);
  KSErrorPopup_Init(&err);
  KSDDX_ReportAndReleaseError("InitOutput: KSErrorPopup_Init", &err);
  xnestProcessXtConfig_Part1_IfAppropriate();
  KSKeyRec_Init(KSDDX_KeyRecMode, &err);
  KSDDX_ReportAndReleaseError("InitOutput: KSKeyRec_Init", &err);
  KSSoundRecInDDX_Init(&err);
  KSDDX_ReportAndReleaseError("InitOutput: KSSoundRecInDDX_Init", &err);
  Scrib_RecordingSession_Init(0, &err);
  KSDDX_ReportAndReleaseError("InitOutput: Scrib_RecordingSession_Init", &err);
  xnestProcessXtConfig_Part2_IfAppropriate();

  xnestInstallKeyboardRequestHandlers();
  xnestInstallCoreRequestHandlers();

  ScreenSaverTime = 0;
  info->imageByteOrder = ImageByteOrder(xnestDisplay);
  info->bitmapScanlineUnit = BitmapUnit(xnestDisplay);
  info->bitmapScanlinePad = BitmapPad(xnestDisplay);
  info->bitmapBitOrder = BitmapBitOrder(xnestDisplay);
  info->numPixmapFormats = 0;
  for (s = 0; s < xnestNumScreens; s++)
    for (i = 0; i < xnestNumPixmapFormats; i++) AddPixmapFormat(info, &xnestPixmapFormats[i]);

  xnestFontInit();
  KvFontRegisterFpeFunctions();
  KSDDX_idtrans_xkb_Init(&err);
  KSDDX_ReportAndReleaseError("InitOutput: KSDDX_idtrans_xkb_Init", &err);
  KSClient_Init();
  KSLeanProxy_Init();

  if (xnestNumScreens == 0) xnestNumScreens = 1;
  for (s = 0; s < xnestNumScreens; s++) AddScreen(xnestOpenScreen, argc, argv);
  xnestNumScreens = info->numScreens;
  xnestDoFullGeneration = xnestFullGeneration;
  KSDDX_InitGlx();

  xnestInitEventsWithXnestDisplay(&err);
  KSDDX_ReportAndReleaseError("InitOutput: xnestInitEventsWithXnestDisplay", &err);
  xnestOutputInitialized = 1;
  /* Here rather than with the input devices: the server's RandR offers a
   * XINERAMA of its own from InitExtensions unless the name is taken. */
  KSPanoramiXExtensionInit();

  KSRecordingArea_Init(&err);
  KSDDX_ReportAndReleaseError("InitOutput: KSRecordingArea_Init", &err);
  KSEventInterceptor_Init(&err);
  KSDDX_ReportAndReleaseError("InitOutput: KSEventInterceptor_Init", &err);
  KSProxyGuiColors_Init(&err);
  KSDDX_ReportAndReleaseError("InitOutput: KSProxyGuiColors_Init", &err);
  KSProxyGuiTexts_Init(&err);
  KSDDX_ReportAndReleaseError("InitOutput: KSProxyGuiTexts_Init", &err);
  KSProxyGuiImages_Init(&err);
  KSDDX_ReportAndReleaseError("InitOutput: KSProxyGuiImages_Init", &err);
}

static void WriteToClientHook(ClientPtr client, int count, const void* bytes) {
  KSClientRec_WriteToClientHookProc(client, count, bytes);
}

/* The server's connection block is made from these tables right after
 * InitInput; the log shows what clients are offered. */
static void LogVisuals(void) {
  KvError err = NULL;
  int s, d, v;
  if (!KSLogEntry_Start(KSLog_Visuals, __func__, __FILE__, __LINE__, &err)) {
    KSDDX_ReportAndReleaseError("LogVisuals", &err);
    return;
  }
  for (s = 0; s < screenInfo.numScreens; s++) {
    ScreenPtr pScreen = screenInfo.screens[s];
    KSLog(KSLog_Visuals, &err, "screen %d: %d depths, %d visuals, root depth %d\n", s,
          pScreen->numDepths, pScreen->numVisuals, pScreen->rootDepth);
    for (d = 0; d < pScreen->numDepths; d++) {
      DepthPtr depth = &pScreen->allowedDepths[d];
      KSLog(KSLog_Visuals, &err, "\tdepth %d: %d visuals\n", depth->depth, depth->numVids);
    }
    for (v = 0; v < pScreen->numVisuals; v++) {
      VisualPtr vis = &pScreen->visuals[v];
      KSLog(KSLog_Visuals, &err,
            "\tvisual 0x%lx: class %d, bits per rgb %d, colormap entries %d, "
            "masks 0x%lx 0x%lx 0x%lx\n",
            (unsigned long)vis->vid, vis->class, vis->bitsPerRGBValue, vis->ColormapEntries,
            (unsigned long)vis->redMask, (unsigned long)vis->greenMask,
            (unsigned long)vis->blueMask);
    }
  }
  KSLogEntry_End(KSLog_Visuals, &err);
  KSDDX_ReportAndReleaseError("LogVisuals", &err);
}

void InitInput(int argc, char* argv[]) {
  KvError err = NULL;
  KvRecUI.InitExtensions(argc, argv);
  if (AllocDevicePair(serverClient, "krel-proxy", &xnestPointerDevice, &xnestKeyboardDevice,
                      xnestPointerProc, xnestKeyboardProc, FALSE) != Success)
    FatalError("Failed to init the proxy's core devices.\n");
  KSScroll_Initialize(&err);
  KSDDX_ReportAndReleaseError("InitInput: KSScroll_Initialize", &err);
  /* With the keyboard synchronised, XInput goes to the real server instead. */
  if (!KSDDX_SyncKeyboardConfig) {
    KSXInput_Initialize(&err);
    KSDDX_ReportAndReleaseError("InitInput: KSXInput_Initialize", &err);
  }
  mieqInit();
  /* The server has set its default font path by now. */
  KvFontSetProxyFontPath();
  RegisterBlockAndWakeupHandlers(xnestBlockHandler, xnestWakeupHandler, NULL);
  gWriteToClientHook = WriteToClientHook;
  xnestInputInitialized = 1;
  xnestHoldDisplayFdForAutoStart();
  LogVisuals();
}

void CloseInput(void) { mieqFini(); }

/* A developer who wants to attach a debugger before anything happens creates
 * this file and removes it once attached. */
#define KSDDX_WAIT_FILE "krel-proxy-wait-at-startup-for-debug.txt"

int main(int argc, char* argv[], char* envp[]) {
  KvError err = NULL;
  KvUtils_WaitWhileDebugWaitMarkerExists(KSDDX_WAIT_FILE);
  KSLogInit(&err);
  KSDDX_ReportAndReleaseError("main: KSLogInit", &err);
  KSLogLogArgs(__func__, __FILE__, __LINE__, argc, argv, envp, &err);
  KSDDX_ReportAndReleaseError("main: KSLogLogArgs", &err);
  KSAssert_Init();
  /* An orderly end after a recording that lost files is no success. */
  if (dix_main(argc, argv, envp) == 0 && !ScribCtrlFL_RecordingFailed) return 0;
  return 1;
}
