/* Option parsing of the device layer; the server asks it first for every
 * argument and falls back to its own options on 0. */
#include <dix-config.h>

#include "Rec/proxy/Args.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <X11/X.h>
#include "os.h"
#include "dix.h"
#include "dixstruct.h"

#include "Rec/control/KvRecUI.h"
#include "Rec/control/ScribGUIManager.h"
#include "Rec/passthrough/KSLeanProxy.h"
#include "base/KvChildManager.h"
#include "base/KvSyscall.h"
#include "Rec/proxy/Display.h"
#include "Rec/proxy/Extensions.h"
#include "Rec/proxy/Keyboard.h"
#include "Rec/proxy/Popen.h"
#include "Rec/proxy/KSProxySeam.h"
#include "Rec/xlib/KSXlib.h"
#include "Rec/proxy/ProxyXtConfig.h"
#include "Rec/proxy/Report.h"

const char* xnestDisplayName = NULL;
int xnestDoDirectColormaps = 0;
int xnestSynchronize = 0;
int xnestFullGeneration = 0;
int xnestDefaultClass, xnestUserDefaultClass;
int xnestDefaultDepth, xnestUserDefaultDepth;
int xnestSoftwareScreenSaver;
int xnestUserGeometry, xnestUserX, xnestUserY;
unsigned xnestUserWidth, xnestUserHeight;
int xnestBorderWidth, xnestUserBorderWidth;
const char* xnestWindowName;
int xnestNumScreens, xnestUserNumScreens;
int32_t xnestSelectedRecordingScreen[KSDDX_MAX_SCREENS];
int xnestUserSelectedRecordingScreens;
uint32_t xnestParentNativeWindow;
const char* xnestParentNativeWindowText;
int64_t minTimeBetweenMotionEvents = 0;
int64_t KSXInput_minTimeBetweenXINPUTMotionEvents = 20000;
int xnestRejectKeymapChanges;
int xnestDisableXineramaExtension;
int xnestAutoStartRecording;
char* xnestAutoStartDirname;
char* KSDDX_AuthFile;
int KSDDX_KeyRecMode, KSDDX_KeyRecMode_SetByCommandline;
int xnestEnableDebugRec;
int xnestErrorPopup;
int KSDDX_SyncKeyboardConfig;
int xnestNoXkbExtension;
int KvInitialized;

static const char* const kClassNames[] = {"StaticGray", "GrayScale",  "StaticColor",
                                          "PseudoColor", "TrueColor", "DirectColor"};

void SetMinTimeBetweenMotionEvents(int64_t usecs) { minTimeBetweenMotionEvents = usecs; }
void KSXInput_SetMinTimeBetweenXINPUTMotionEvents(int64_t usecs) {
  KSXInput_minTimeBetweenXINPUTMotionEvents = usecs;
}

void KSDDX_InitOnce(void) {
  KvError err = NULL;
  if (KvInitialized) return;
  KvRecUI_InitUIFunctions(&err);
  KSDDX_ReportAndReleaseError("KSDDX_InitOnce: KvRecUI_InitUIFunctions", &err);
  KvChildManager_Init(&err);
  KSDDX_ReportAndReleaseError("KSDDX_InitOnce: KvChildManager_Init", &err);
  ddxPopenProc = KSDDX_Popen;
  ddxPcloseProc = KSDDX_Pclose;
  KSUtils_Init(&err);
  KSDDX_ReportAndReleaseError("KSDDX_InitOnce: KSUtils_Init", &err);
  KvInitialized = 1;
}

/* Reads an integer with C conventions (decimal, 0x hex, 0 octal); a valid
 * prefix is enough. */
static int ReadInt(const char* s, int* out) { return sscanf(s, "%i", out) == 1; }

/* A number of milliseconds, 0 to a day, as microseconds; -1 (with a message) for
 * anything else: a negative wait would be taken silently as none. */
static int64_t MsecsTextToUsecs(const char* option, const char* s) {
  char* end = NULL;
  double msecs = strtod(s, &end);
  if (end == s || *end != '\0' || !(msecs >= 0 && msecs <= 86400000.0)) {
    ErrorF("krel-proxy: %s %s: the value must be a number of milliseconds from 0 to 86400000\n",
           option, s);
    return -1;
  }
  return (int64_t)(msecs * 1000.0);
}

static int ParseRecScreens(char* value) {
  char* piece = value;
  for (;;) {
    char* comma = strchr(piece, ',');
    int n;
    if (comma) *comma = '\0';
    if (!ReadInt(piece, &n) || n < 0 || n >= KSDDX_MAX_SCREENS) return 0;
    xnestSelectedRecordingScreen[n] = 1;
    xnestUserSelectedRecordingScreens = 1;
    if (!comma) return 2;
    piece = comma + 1;
  }
}

int ddxProcessArgument(int argc, char* argv[], int i) {
  const char* a = argv[i];
  const char* v = i + 1 < argc ? argv[i + 1] : NULL;
  int n, taken;

  if (!KvInitialized) {
    KSDDX_InitOnce();
    /* A proxy keeps its mirrored state when the last client leaves; only the
     * server's own -reset asks for resets again. */
    dispatchExceptionAtReset = 0;
  }
  taken = KvRecUI.ProcessArgument(argc, argv, i);
  if (taken > 0) return taken;

  if (!strcmp(a, "-display")) {
    if (!v) return 0;
    xnestDisplayName = v;
    return 2;
  }
  if (!strcmp(a, "-sync")) return xnestSynchronize = 1;
  if (!strcmp(a, "-full")) return xnestFullGeneration = 1;
  if (!strcmp(a, "-class")) {
    if (!v) return 0;
    for (n = 0; n < 6; n++)
      if (!strcmp(v, kClassNames[n])) {
        xnestDefaultClass = n;
        xnestUserDefaultClass = 1;
        return 2;
      }
    return 0;
  }
  if (!strcmp(a, "-cc")) {
    /* Also the server's own option: it takes the value itself. */
    if (v && ReadInt(v, &n) && n >= 0 && n <= 5) {
      xnestDefaultClass = n;
      xnestUserDefaultClass = 1;
    }
    return 0;
  }
  if (!strcmp(a, "-depth")) {
    if (!v || !ReadInt(v, &n) || n <= 0) return 0;
    xnestDefaultDepth = n;
    xnestUserDefaultDepth = 1;
    return 2;
  }
  if (!strcmp(a, "-sss")) return xnestSoftwareScreenSaver = 1;
  if (!strcmp(a, "-geometry")) {
    int x = 0, y = 0;
    unsigned w = 0, h = 0, bits;
    if (!v) return 0;
    bits = KvXlib_XParseGeometry(v, &x, &y, &w, &h);
    if (!bits) return 0;
    /* The server keeps screen sizes in 16-bit signed fields: anything else would
     * be taken modulo 65536, and a size of 0 gives no screen at all. */
    if (((bits & WidthValue) && (w < 1 || w > 32767)) || ((bits & HeightValue) && (h < 1 || h > 32767))) {
      ErrorF("krel-proxy: -geometry %s: width and height must be 1 to 32767\n", v);
      return 0;
    }
    xnestUserGeometry = bits;
    if (bits & XValue) xnestUserX = x;
    if (bits & YValue) xnestUserY = y;
    if (bits & WidthValue) xnestUserWidth = w;
    if (bits & HeightValue) xnestUserHeight = h;
    return 2;
  }
  if (!strcmp(a, "-bw")) {
    if (!v || !ReadInt(v, &n) || n < 0) return 0;
    xnestBorderWidth = n;
    xnestUserBorderWidth = 1;
    return 2;
  }
  if (!strcmp(a, "-name")) {
    if (!v) return 0;
    xnestWindowName = v;
    return 2;
  }
  if (!strcmp(a, "-scrns")) {
    if (!v || !ReadInt(v, &n) || n <= 0) return 0;
    if (n > KSDDX_MAX_SCREENS) {
      ErrorF("Maximum number of screens is %d.\n", KSDDX_MAX_SCREENS);
      n = KSDDX_MAX_SCREENS;
    }
    xnestNumScreens = n;
    xnestUserNumScreens = 1;
    return 2;
  }
  if (!strcmp(a, "-rec-screens")) {
    if (!v) return 0;
    return ParseRecScreens(argv[i + 1]);
  }
  if (!strcmp(a, "-install")) return xnestDoDirectColormaps = 1;
  if (!strcmp(a, "-parent")) {
    if (!v) return 0;
    xnestParentNativeWindow = (uint32_t)strtoul(v, NULL, 0);
    xnestParentNativeWindowText = v;
    if (!xnestUserNumScreens) xnestNumScreens = 1;
    return 2;
  }
  if (!strcmp(a, "-guiExecutable")) {
    KvError err = NULL;
    if (!v) return 0;
    Scrib_GUIManager_SetGuiExecutable(v, &err);
    KSDDX_ReportAndReleaseError("-guiExecutable", &err);
    return 2;
  }
  if (!strcmp(a, "-minTimeBetweenMotionEventsMsec")) {
    int64_t usecs = v ? MsecsTextToUsecs(a, v) : -1;
    if (usecs < 0) return 0;
    SetMinTimeBetweenMotionEvents(usecs);
    return 2;
  }
  if (!strcmp(a, "-minTimeBetweenXINPUTMotionEventsMsec")) {
    int64_t usecs = v ? MsecsTextToUsecs(a, v) : -1;
    if (usecs < 0) return 0;
    KSXInput_SetMinTimeBetweenXINPUTMotionEvents(usecs);
    return 2;
  }
  if (!strcmp(a, "-reject-keymap-changes")) return xnestRejectKeymapChanges = 1;
  /* The server's own option, taken here because this server is built
   * without its own Xinerama; like there, it has no usage line. */
  if (!strcmp(a, "-disablexineramaextension")) return xnestDisableXineramaExtension = 1;
  if (!strcmp(a, "-autostart")) {
    if (!v) return 0;
    free(xnestAutoStartDirname);
    xnestAutoStartDirname = strdup(v);
    xnestAutoStartRecording = 1;
    return 2;
  }
  /* The server's own option: its writer children need the file to reach it.
   * The server reads it as well. */
  if (!strcmp(a, "-auth")) {
    if (v) {
      free(KSDDX_AuthFile);
      KSDDX_AuthFile = strdup(v);
    }
    return 0;
  }
  if (!strcmp(a, "-autostart-to-storage")) {
    free(xnestAutoStartDirname);
    xnestAutoStartDirname = strdup("");
    return xnestAutoStartRecording = 1;
  }
  if (!strcmp(a, "-enable-keyrec")) {
    KSDDX_KeyRecMode = 1;
    return KSDDX_KeyRecMode_SetByCommandline = 1;
  }
  if (!strcmp(a, "-debug-rec") || !strcmp(a, "-debug-rec-without-keycodes") ||
      !strcmp(a, "-debug-rec-with-keycodes"))
    return xnestEnableDebugRec = 1;
  if (!strcmp(a, "-error-popup")) return xnestErrorPopup = 1;
  /* Older servers took "-kb" themselves; this one cannot run without XKB,
   * so the option only tells the proxy not to rely on it. */
  if (!strcmp(a, "-kb")) return xnestNoXkbExtension = 1;
  return 0;
}

void ddxUseMsg(void) {
  ErrorF("-display string        display name of the real server\n");
  ErrorF("-sync                  sinchronize with the real server\n");
  ErrorF("-full                  utilize full regeneration\n");
  ErrorF("-class string          default visual class\n");
  ErrorF("-depth int             default depth\n");
  ErrorF("-sss                   use software screen saver\n");
  ErrorF("-geometry WxH+X+Y      window size and position\n");
  ErrorF("-bw int                window border width\n");
  ErrorF("-name string           window name\n");
  ErrorF("-scrns int             number of screens to generate\n");
  ErrorF("-rec-screens list-of-int\tlist of screens to record. Comma seperated list. "
         "Do not include blanks.\n");
  ErrorF("-install               install colormaps directly\n");
  ErrorF("-minTimeBetweenMotionEventsMsec delay\tWait at least \"delay\" milliseconds "
         "between generating  mouse motion events\n");
  ErrorF("-minTimeBetweenXINPUTMotionEventsMsec delay\tWait at least \"delay\" milliseconds "
         "between generating  XINPUT-device motion events\n");
  ErrorF("-reject-keymap-changes\treject requests for changing the keymap\n");
  ErrorF("-autostart filename\tstart recording automatically and record to "
         "file/directory filename\n");
  ErrorF("-autostart-to-storage \tstart recording automatically and record to the storage "
         "as configured in Krel.ad key \"krel*storage.org\"\n");
  ErrorF("-error-popup\t\tpopup a window, e.g., when recording is stopped\n");
}

/* The product configuration (X resources of class "Krel") is applied once per
 * process, after the real display was opened: part 1 before the key
 * recording is set up, part 2 after the recording sessions. Later server
 * generations keep what the first one applied. */
static int gConfigPart1Done, gConfigPart2Done;

void xnestProcessXtConfig_Part1(void) {
  /* "-enable-keyrec" on the command line wins over the resource. */
  if (!KSDDX_KeyRecMode_SetByCommandline) KSDDX_KeyRecMode = KSProxyXtConfig_KeyboardRecordingMode();
}

void xnestProcessXtConfig_Part1_IfAppropriate(void) {
  if (gConfigPart1Done || !KSProxyXtConfig_IsOpen()) return;
  xnestProcessXtConfig_Part1();
  gConfigPart1Done = 1;
}

void xnestProcessXtConfig_Part2(void) {
  int sync = KSProxyXtConfig_SyncKeyboardConfig() != 0;
  /* Following the real keyboard also passes its XKB requests through;
   * without XKB the proxy keeps a keyboard of its own. */
  if (sync && xnestNoXkbExtension) {
    ErrorF("SyncKeyboardConfig needs the XKB-extension but it is disabled:\n"
           "disabling SyncKeyboardConfig, too\n");
    sync = 0;
    KSProxyXtConfig_SetSyncKeyboardConfig(0);
  }
  if (sync) SetGetKeymapProc(xnestGetKeymap);
  KSDDX_SyncKeyboardConfig = sync;
  /* Which extensions the pass-through serves: the keyboard's with the real
   * keyboard, generic events always, and RandR unless the proxy's screen is
   * a window inside another one, whose size is the proxy's own business. */
  SetXkbExtensionInitProc(sync ? KSLeanXKB_Init : NULL);
  SetXInputExtensionInitProc(sync ? KSLeanXInput_Init : NULL);
  SetGEExtensionInitProc(KSLeanGE_Init);
  SetRandRExtensionInitProc(xnestRunsInNestedWindow ? NULL : KSLeanRandR_Init);
  if (KSProxyXtConfig_RecAutostart()) xnestAutoStartRecording = 1;
  KSProxyXtConfig_ApplyRecordingDefaults();
  KSProxyXtConfig_ApplySoundDefaults();
  if (KSProxyXtConfig_ErrorPopupEnabled()) xnestErrorPopup = 1;
  KSProxyXtConfig_ApplyPopupSettings();
}

void xnestProcessXtConfig_Part2_IfAppropriate(void) {
  if (gConfigPart2Done || !KSProxyXtConfig_IsOpen()) return;
  xnestProcessXtConfig_Part2();
  KSProxyXtConfig_Close();
  gConfigPart2Done = 1;
}
