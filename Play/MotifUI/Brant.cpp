// krel-gui's start-up, the player's UI slots the GUI fills, the X error handler and the
// event loop.
#include "Play/MotifUI/Brant.h"

#include <X11/Shell.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XKBfile.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "Play/MotifUI/BrantControl.h"
#include "Play/MotifUI/BrantCustomAPI.h"
#include "Play/MotifUI/BrantDialogs.h"
#include "Play/MotifUI/BrantFallbackResources.h"
#include "Play/MotifUI/BrantPlacement.h"
#include "Play/MotifUI/BrantRecordingSeam.h"
#include "Play/data/KvXtChildManager.h"
#include "Play/engine/KvPlayControl.h"
#include "Play/xobjects/KvPlayXID.h"
#include "Rec/control/client/XScribCtrl.h"
#include "base/KrelXtConfig.h"
#include "base/KvAssert.h"
#include "base/KvDisplayOpen.h"
#include "base/KvFile.h"
#include "base/KvSyscall.h"
#include "base/KvXUtils.h"
#include "recfile/KvL3.h"

namespace kestrel {

// Brant_Start fills these shared variables in order, and the callbacks below read them.
// app_context comes first because opening any display through Xt needs it, then dialogDisplay,
// then toplevel, whose name OpenXt uses for the further displays.
XtAppContext app_context = nullptr;
Widget toplevel = nullptr;
int toplevelScreenNum = 0;
// The display pointers may be equal: without a separate proxy display tesselDisplay is this same
// connection, and playbackDisplay can be too. Code that compares them compares connections, not
// servers.
Display* dialogDisplay = nullptr;
// The control connection to the proxy. Brant_Start leaves it null when the extension query fails,
// so code that talks to the proxy tests it first or, like the colormap slots, is only installed
// when it is set.
Display* tesselDisplay = nullptr;
// Set only when the playback display was found by asking the proxy for its base display; it is
// then the same connection as playbackDisplay.
Display* tesselBaseDisplay = nullptr;
Display* playbackDisplay = nullptr;
// This and playbackDisplayForDialogs are further connections to the server of playbackDisplay.
// Losing this one only costs the time window, losing the other turns playback off.
Display* additionalPlaybackGuiDisplay = nullptr;
Display* playbackDisplayForDialogs = nullptr;
// The session id that notify and sound events must carry before they change this GUI's recording
// state.
int recording_session = 0;
int guiHandle = 0;
// Written by XScribCtrl_QueryExtension. Event codes from this base up to base + 3 are decoded by
// Brant_DispatchScribCtrlEvent.
int ScribCtrl_event_base = 0;
int ScribCtrl_error_base = 0;
// The ids of the two hot key interceptions, kept to recognise their events. They stay 0 in nested
// and remote mode, where Brant_Start defines no hot key.
uint64_t display_dialog_hotkey_handler_id = 0;
uint64_t display_dialog_hotkey_release_handler_id = 0;
std::string krel_dir;
std::string brant_tmp_rec_dir;
KSLogSection KSMotifUI_Log_Placement = nullptr;
KSLogSection KSMotifUI_Log_XErrors = nullptr;

namespace {

// Set when the control display has no usable extension or cannot be opened, and also when the
// configuration asks for recording inside the GUI. It then forces nested playback as well.
bool gNested = false;

// What the nested start works with (the record window, the display name for the
// proxy), for whoever debugs it: the log section "KSMotifUI-Nested", not the terminal.
KSLogSection NestedLog() {
  // The section is made once, on the first call, and reused afterwards. Its error is dropped, so a
  // failure here never reaches the caller.
  static KSLogSection section = [] {
    KvError err = nullptr;
    KSLogSection made = KSLogSect("KSMotifUI-Nested", &err);
    KvError_Release(&err);
    return made;
  }();
  return section;
}

// The hot key's presses and releases, for whoever debugs the interception: the log
// section "KSMotifUI-Hotkey", not the user's terminal.
KSLogSection HotkeyLog() {
  static KSLogSection section = [] {
    KvError err = nullptr;
    KSLogSection made = KSLogSect("KSMotifUI-Hotkey", &err);
    KvError_Release(&err);
    return made;
  }();
  return section;
}

// Three parses share this table: WantsHelp, PreparseXtNames and XtDisplayInitialize. A SepArg
// option takes the next word as its value, so "-auto-load /tmp/r" sets *play.autoload to /tmp/r; a
// NoArg option stores the fixed text in its last column. The show and no variants write the same
// resource, so the later one on the command line wins. The leading star lets the value match at
// any depth of the resource name.
XrmOptionDescRec kOptions[] = {
    {(char*)"-proxy-display", (char*)"*proxyDisplay", XrmoptionSepArg, nullptr},
    {(char*)"-playback-display", (char*)"*playbackDisplay", XrmoptionSepArg, nullptr},
    {(char*)"-version", (char*)"*showBrantVersion", XrmoptionNoArg, (XPointer) "True"},
    {(char*)"-force-tcp", (char*)"*forceTcp", XrmoptionNoArg, (XPointer) "True"},
    {(char*)"-show-hide-button", (char*)"*showHideButton", XrmoptionNoArg, (XPointer) "True"},
    {(char*)"-no-hide-button", (char*)"*showHideButton", XrmoptionNoArg, (XPointer) "False"},
    {(char*)"-show-export-button", (char*)"*showExportButton", XrmoptionNoArg, (XPointer) "True"},
    {(char*)"-no-export-button", (char*)"*showExportButton", XrmoptionNoArg, (XPointer) "False"},
    {(char*)"-export-method", (char*)"*exportMethod", XrmoptionSepArg, nullptr},
    {(char*)"-remote-rec", (char*)"*remoteRec", XrmoptionNoArg, (XPointer) "True"},
    {(char*)"-tmp-rec-dir", (char*)"*rec.tmpDir", XrmoptionSepArg, nullptr},
    {(char*)"-guiHandle", (char*)"*guiHandle", XrmoptionSepArg, nullptr},
    {(char*)"-skin", (char*)"*skin", XrmoptionSepArg, nullptr},
    {(char*)"-proxy", (char*)"*proxy", XrmoptionSepArg, nullptr},
    {(char*)"-proxy-width", (char*)"*proxyWidth", XrmoptionSepArg, nullptr},
    {(char*)"-proxy-height", (char*)"*proxyHeight", XrmoptionSepArg, nullptr},
    {(char*)"-proxy-args", (char*)"*proxyArgs", XrmoptionSepArg, nullptr},
    {(char*)"-file-dir", (char*)"*fileDir", XrmoptionSepArg, nullptr},
    {(char*)"-auto-play", (char*)"*play.autoplay", XrmoptionNoArg, (XPointer) "True"},
    {(char*)"-auto-load", (char*)"*play.autoload", XrmoptionSepArg, nullptr},
    {(char*)"-session-starter", (char*)"*sessionStarter", XrmoptionSepArg, nullptr},
    {(char*)"-nested-session", (char*)"*nestedSession", XrmoptionSepArg, nullptr},
    {(char*)"-display-manager", (char*)"*displayManager", XrmoptionSepArg, nullptr},
    {(char*)"-session", (char*)"*session", XrmoptionSepArg, nullptr},
    {(char*)"-do-sound-recording", (char*)"*rec.doSoundRecording", XrmoptionSepArg, nullptr},
    {(char*)"-xproxy", (char*)"*xproxy", XrmoptionSepArg, nullptr},
    {(char*)"-access-control-type", (char*)"*accessControlType", XrmoptionSepArg, nullptr},
};

// Xt's standard command-line options, as XtOpenDisplay reads them before it opens the
// display. Only used to find "-display" and "-name" in the command line as Xt would:
// the options with an argument must be known so that an argument is never taken for an
// option, and abbreviations stay ambiguous where they are for Xt.
XrmOptionDescRec kXtStandardOptions[] = {
    {(char*)"+rv", (char*)"*reverseVideo", XrmoptionNoArg, (XPointer) "off"},
    {(char*)"+synchronous", (char*)"*synchronous", XrmoptionNoArg, (XPointer) "off"},
    {(char*)"-background", (char*)"*background", XrmoptionSepArg, nullptr},
    {(char*)"-bd", (char*)"*borderColor", XrmoptionSepArg, nullptr},
    {(char*)"-bg", (char*)"*background", XrmoptionSepArg, nullptr},
    {(char*)"-bordercolor", (char*)"*borderColor", XrmoptionSepArg, nullptr},
    {(char*)"-borderwidth", (char*)".borderWidth", XrmoptionSepArg, nullptr},
    {(char*)"-bw", (char*)".borderWidth", XrmoptionSepArg, nullptr},
    {(char*)"-display", (char*)".display", XrmoptionSepArg, nullptr},
    {(char*)"-fg", (char*)"*foreground", XrmoptionSepArg, nullptr},
    {(char*)"-fn", (char*)"*font", XrmoptionSepArg, nullptr},
    {(char*)"-font", (char*)"*font", XrmoptionSepArg, nullptr},
    {(char*)"-foreground", (char*)"*foreground", XrmoptionSepArg, nullptr},
    {(char*)"-geometry", (char*)".geometry", XrmoptionSepArg, nullptr},
    {(char*)"-iconic", (char*)".iconic", XrmoptionNoArg, (XPointer) "on"},
    {(char*)"-name", (char*)".name", XrmoptionSepArg, nullptr},
    {(char*)"-reverse", (char*)"*reverseVideo", XrmoptionNoArg, (XPointer) "on"},
    {(char*)"-rv", (char*)"*reverseVideo", XrmoptionNoArg, (XPointer) "on"},
    {(char*)"-selectionTimeout", (char*)".selectionTimeout", XrmoptionSepArg, nullptr},
    {(char*)"-synchronous", (char*)"*synchronous", XrmoptionNoArg, (XPointer) "on"},
    {(char*)"-title", (char*)".title", XrmoptionSepArg, nullptr},
    {(char*)"-xnllanguage", (char*)".xnlLanguage", XrmoptionSepArg, nullptr},
    {(char*)"-xrm", nullptr, XrmoptionResArg, nullptr},
    {(char*)"-xtsessionID", (char*)".sessionID", XrmoptionSepArg, nullptr},
};

// What XtOpenDisplay would take from the command line: the display ("-display", else
// none: $DISPLAY) and the application name ("-name", else RESOURCE_NAME, else the
// program's name). argv itself is left as it is, for XtDisplayInitialize to consume.
struct XtNames {
  // Tells "no -display given" apart from a given name: without it OpenDialogDisplay passes null,
  // which makes Xlib use $DISPLAY.
  bool hasDisplay = false;
  std::string display;
  std::string application;
};

// Parses the command line into a scratch resource database with Xt's options and this program's
// together, then looks the two values up there. The prefix "preparse" is only the name under which
// the options are stored and queried.
XtNames PreparseXtNames(int argc, char** argv) {
  std::vector<XrmOptionDescRec> options(std::begin(kXtStandardOptions), std::end(kXtStandardOptions));
  options.insert(options.end(), std::begin(kOptions), std::end(kOptions));
  // XrmParseCommand removes the options it recognises from the array and lowers the count, so it
  // works on a copy of the pointers; the strings themselves are shared with argv.
  std::vector<char*> copy(argv, argv + argc);
  int count = argc;
  XrmDatabase db = nullptr;
  // Xlib requires this before other resource manager calls. Calling it again, as WantsHelp and Xt
  // do, does no harm.
  XrmInitialize();
  XrmParseCommand(&db, options.data(), (int)options.size(), "preparse", &count, copy.data());
  XtNames names;
  char* type = nullptr;
  XrmValue value;
  if (XrmGetResource(db, "preparse.display", "Preparse.Display", &type, &value) && value.addr) {
    names.hasDisplay = true;
    // value.addr points into the database, so the text is copied before the database is destroyed
    // below.
    names.display = value.addr;
  }
  if (XrmGetResource(db, "preparse.name", "Preparse.Name", &type, &value) && value.addr) {
    names.application = value.addr;
  } else if (const char* env = getenv("RESOURCE_NAME")) {
    names.application = env;
  } else if (argc > 0 && argv[0] && *argv[0]) {
    // Only the last path component counts: "/usr/bin/tool" gives "tool". Brant_Start puts "krel"
    // into argv[0] before this runs, which is the name that resources given as krel.RESOURCE
    // match.
    const char* slash = strrchr(argv[0], '/');
    names.application = slash ? slash + 1 : argv[0];
  } else {
    names.application = "main";
  }
  if (db) XrmDestroyDatabase(db);
  return names;
}

// "--help" (or "-help") anywhere an option may stand, as Xt would read the command line:
// the argument of an option that takes one is never taken for it.
bool WantsHelp(int argc, char** argv) {
  // The help switches are added to the full option tables, not searched for in argv, so that
  // "-auto-load --help" means a directory called "--help" and does not print the usage.
  std::vector<XrmOptionDescRec> options(std::begin(kXtStandardOptions), std::end(kXtStandardOptions));
  options.insert(options.end(), std::begin(kOptions), std::end(kOptions));
  options.push_back({(char*)"--help", (char*)".help", XrmoptionNoArg, (XPointer) "True"});
  options.push_back({(char*)"-help", (char*)".help", XrmoptionNoArg, (XPointer) "True"});
  std::vector<char*> copy(argv, argv + argc);
  int count = argc;
  XrmDatabase db = nullptr;
  XrmInitialize();
  XrmParseCommand(&db, options.data(), (int)options.size(), "preparse", &count, copy.data());
  char* type = nullptr;
  XrmValue value;
  const bool help = XrmGetResource(db, "preparse.help", "Preparse.Help", &type, &value) && value.addr;
  if (db) XrmDestroyDatabase(db);
  return help;
}

// Kept in step with kOptions by hand. The last switches with a double dash (--dont-open-dialog,
// --process-stdin-commands, --ask-permission) are in neither option table, so Xt does not
// recognise them; BrantCustomAPI_Init gets the argument list before Xt does.
const char kUsage[] =
    "usage: krel-gui [option ...]\n"
    "Records what X11 applications show through krel-proxy and plays recordings back.\n"
    "Without a krel-proxy on the display it starts its own inside its dialog (nested mode).\n"
    "\n"
    "Options:\n"
    "  --help                   print this text and exit\n"
    "  -version                 print the version and exit\n"
    "  -display NAME            the display of the dialogs (else $DISPLAY)\n"
    "  -auto-load DIR           load the recording in the directory DIR at start\n"
    "  -auto-play               play the recording loaded at start at once\n"
    "  -file-dir DIR            first directory of the load and save dialogs\n"
    "  -tmp-rec-dir DIR         where new recordings are kept until saved (default /var/tmp)\n"
    "  -proxy-display NAME      the display of the krel-proxy to steer (default: the dialogs' display)\n"
    "  -playback-display NAME   the display to play recordings on\n"
    "  -remote-rec              the proxy is steered remotely: play on the dialogs' display\n"
    "  -do-sound-recording BOOL record sound with the pictures (default True)\n"
    "  -show-hide-button, -no-hide-button      show the Hide button or not (default not)\n"
    "  -show-export-button, -no-export-button  show the Export button or not (default shown)\n"
    "  -proxy COMMAND           program of the nested proxy\n"
    "  -proxy-width N, -proxy-height N  size of the nested proxy's screen (default 1024 x 768)\n"
    "  -proxy-args TEXT         further arguments of the nested proxy\n"
    "  -access-control-type xauth|xhost-local|none  how the nested proxy admits clients\n"
    "  -nested-session xdmcp|explicit|auto|none     how the nested desktop session starts\n"
    "  -session-starter COMMAND, -display-manager NAME, -session NAME  the nested session's start\n"
    "  -xproxy COMMAND|none     an X proxy between the nested proxy and the session\n"
    "  -force-tcp               reach the nested proxy over TCP\n"
    "  -guiHandle N|none        the handle the proxy gave this GUI when it started it\n"
    "  -skin NAME               the look of the dialog\n"
    "  --dont-open-dialog       start without showing the dialog\n"
    "  --process-stdin-commands take show (\"screen,x,y\") and close (\"c\") commands from standard input\n"
    "  --ask-permission         ask for permission (y/n) on the terminal at start\n"
    "  -xrm 'krel.RESOURCE: VALUE'  set any resource (and the other Xt toolkit options)\n";

// The dialog display, opened as XtOpenDisplay would, but with a bound on the wait for a
// server that accepts the connection and never answers: a GUI that hangs there silently
// looks to its user like one that never started.
Display* OpenDialogDisplay(int* argc, char** argv) {
  // Never returns null: a display that cannot be opened ends the program with status 1. The name
  // has to be found beforehand because the connection is opened outside Xt and only then handed to
  // it.
  XtNames names = PreparseXtNames(*argc, argv);
  const char* name = names.hasDisplay ? names.display.c_str() : nullptr;
  Display* d = KvUtils_OpenDisplayWithin("krel-gui", name, KVUTILS_DISPLAY_ANSWER_SECONDS, nullptr);
  if (!d) {
    // After a display that gave up, its opening thread still holds Xlib's lock: no
    // further Xlib call that takes it, only the message and the end.
    if (!*XDisplayName(name))
      fprintf(stderr, "krel-gui: DISPLAY is not set: set it, or name the display with -display\n");
    else
      fprintf(stderr, "krel-gui: cannot open display \"%s\"\n", XDisplayName(name));
    exit(1);
  }
  // Reads the options into the display's resource database and removes the recognised ones from
  // argc and argv, which is why argc comes in by pointer. It must run before a widget is created
  // on this display.
  XtDisplayInitialize(app_context, d, names.application.c_str(), "Krel", kOptions, XtNumber(kOptions), argc, argv);
  return d;
}

// Opens a further display in the same application context, so the one event loop also receives its
// events. The empty argument list keeps the command line from being parsed again. Needs toplevel
// to exist; returns null when the display cannot be opened.
Display* OpenXt(const char* name) {
  int argc = 0;
  return XtOpenDisplay(app_context, name, XtName(toplevel), "Krel", nullptr, 0, &argc, nullptr);
}

// ---- The UI slots ----

Window CreateScreenWindow(int index, unsigned width, unsigned height, int depth, unsigned cls,
                          Visual* visual, unsigned long mask, XSetWindowAttributes* attributes,
                          int* outScreen, KvError* err) {
  // A return of 0 means that no window was made: playback is off, or the controller reported an
  // error or gave no parent.
  if (!KrelXtConfig.play.enabled || !playbackDisplay) return 0;
  XSetWindowAttributes a = attributes ? *attributes : XSetWindowAttributes{};
  // Playback windows are no Xt widgets, so Brant_DispatchEvent passes these events to the
  // controller itself. They are added to what the player asked for; without them the server would
  // not send them.
  long extra = KeyReleaseMask | ButtonReleaseMask | EnterWindowMask | LeaveWindowMask;
  // The caller's event_mask has a meaning only when its CWEventMask bit is set; otherwise the
  // field is ignored and just the extra events are selected.
  a.event_mask = (mask & CWEventMask) ? (a.event_mask | extra) : extra;
  mask |= CWEventMask;
  Window parent = 0;
  int screen = 0, x = 0, y = 0;
  // The controller decides where the window goes, and so on which X screen. That screen may differ
  // from the one the player's visual belongs to, which the next part has to resolve.
  BrantControl_GetScreenWindowCoordinatesAndParent(index, width, height, &parent, &screen, &x, &y, err);
  if (KvError_IsSet(err) || !parent) return 0;
  Visual* v = nullptr;
  // A visual belongs to one screen, and a window on another screen cannot be created with it
  // (BadMatch). For a visual of screen 0 and a parent on screen 1 this looks for a visual of
  // screen 1 with the same depth, class, colour masks, colormap size and bits per colour. If none
  // is found, v stays null and the window copies its parent's visual.
  if (visual) {
    XVisualInfo tmpl;
    tmpl.visualid = XVisualIDFromVisual(visual);
    int n = 0;
    XVisualInfo* found = XGetVisualInfo(playbackDisplay, VisualIDMask, &tmpl, &n);
    if (found && n == 1) {
      if (found[0].screen != screen) {
        XVisualInfo want = found[0];
        want.screen = screen;
        int m = 0;
        XVisualInfo* same = XGetVisualInfo(
            playbackDisplay, VisualScreenMask | VisualDepthMask | VisualClassMask | VisualRedMaskMask |
                                 VisualGreenMaskMask | VisualBlueMaskMask | VisualColormapSizeMask |
                                 VisualBitsPerRGBMask,
            &want, &m);
        // The first match is as good as any other, since they agree in all compared properties.
        // The Visual belongs to the display, so it outlives the freed info list.
        v = same && m > 0 ? same[0].visual : nullptr;
        if (same) XFree(same);
      } else {
        v = found[0].visual;
      }
    }
    if (found) XFree(found);
  }
  Window w = XCreateWindow(playbackDisplay, parent, x, y, width, height, 0, depth, cls,
                           v ? v : CopyFromParent, mask, &a);
  // The controller has to know the window with its place and size, since later resizing and
  // mapping go through it.
  BrantControl_RegisterScreenWindow(w, index, screen, x, y, width, height, err);
  *outScreen = screen;
  return w;
}

void ResizeScreenWindow(int index, Display* d, Window w, unsigned width, unsigned height, KvError* err) {
  BrantControl_ResizeScreenWindow(index, d, w, width, height, err);
}

// Before playback starts the controller maps the windows itself (Bc_MapPlaybackWindows);
// a window the player makes while the replay is on screen is shown at once.
void MapScreenWindow(int, Display* d, Window w, KvError*) {
  // The range test relies on the order of the Bc_State values: a state added between these two
  // also maps windows at once. In the states outside it the window stays unmapped here.
  Bc_State s = BrantControl_GetState();
  if (s >= Bc_StartingPlayback && s <= Bc_EndOfPlaybackPopup) XMapWindow(d, w);
}

void DestroyScreenWindow(int index, Display* d, Window w, KvError*) {
  BrantDialogs_ChangeBaseColormap(index, 0);
  XDestroyWindow(d, w);
}

void ChangeScreenColormap(int index, Window w, Colormap c, KvError*) {
  XSetWindowColormap(playbackDisplay, w, c);
  XWindowAttributes a;
  // XSetWindowColormap only sets the window's attribute; installing is what loads the colormap for
  // display. That is left out for colormap 0 and for a window that cannot be seen.
  if (c && XGetWindowAttributes(playbackDisplay, w, &a) && a.map_state == IsViewable) {
    XSync(playbackDisplay, False);
    XInstallColormap(playbackDisplay, c);
    XSync(playbackDisplay, False);
  }
  // A recording can have more screens than the dialog display, so the index wraps: screen 2 on a
  // display with two screens counts as 0.
  BrantDialogs_ChangeBaseColormap(index % ScreenCount(dialogDisplay), c);
}

// Of the player's messages, the damage it found in the recording's files reaches the
// user; the rest goes to the logs.
void DisplayMessage(int kind, const char* text, KvError*) {
  // KvXErrorHandler sends X errors with kind 1 too. The text must equal an entry in the list of
  // damaged files, so an X error message stops here.
  if (kind != 1) return;
  const std::vector<std::string> damaged = KvPlayCtrl_DamagedFiles();
  if (std::find(damaged.begin(), damaged.end(), text) != damaged.end()) BrantControl_RecordingDamaged(text);
}

Colormap CreateBaseColormap(Window w, Visual* v, int alloc, KvError*) {
  // The window was made over playbackDisplay, but the request below travels over tesselDisplay.
  // Requests on two connections have no fixed order, so the sync makes sure that the server knows
  // the window first.
  XSync(playbackDisplay, False);
  return XScribCtrl_CreateBaseColormap(tesselDisplay, w, v, alloc);
}
// These forwarding slots use tesselDisplay without a test, because Brant_Start only installs them
// when the control connection exists.
void FreeBaseColormap(Colormap c, KvError*) { XScribCtrl_FreeBaseColormap(tesselDisplay, c); }
void BaseColormapStoreColors(Colormap c, XColor* colors, int count, KvError*) {
  XScribCtrl_BaseColormap_StoreColors(tesselDisplay, c, colors, count);
}
int AllocateUserColorInBaseColormap(Colormap c, const XColor* requested, XColor* out, KvError*) {
  return XScribCtrl_AllocateUserColorInBaseColormap(tesselDisplay, c, requested, out);
}
void DeleteUserColor(int id, KvError*) { XScribCtrl_DeleteUserColor(tesselDisplay, id); }
void AuthorizeReuseOfUserColorID(int id, KvError*) { XScribCtrl_AuthorizeReuseOfUserColorID(tesselDisplay, id); }
void KeyboardImageGeometryChanged(KvError* err) { BrantDialogs_KeyboardImage_UpdateGeomConstraints(err); }

}  // namespace

Display* Brant_OpenXtDisplay(const char* name) { return OpenXt(name); }

bool Brant_NestedMode() { return gNested; }
// Can be true while Brant_NestedMode is false, since the configuration may ask for nested playback
// alone; the reverse is ruled out at start.
bool Brant_NestedPlayback() { return KrelXtConfig.play.isDisplayedInsideTheBrantGUI; }

char* Brant_ComputeDisplayString(Display* display, int screen, KvError* err) {
  std::string name = DisplayString(display);
  size_t dot = name.rfind('.');
  size_t colon = name.rfind(':');
  // A dot starts the screen number only after the last colon: ":0.0" with screen 1 becomes ":0.1",
  // while in "a.b:0" the dot belongs to the host and the name is kept whole.
  if (dot != std::string::npos && (colon == std::string::npos || dot > colon))
    name = name.substr(0, dot + 1) + std::to_string(screen);
  // The caller gets a separate copy that does not depend on the local string; it can be null,
  // which the log line allows for.
  char* result = Kvmem_strdup(name.c_str(), err);
  KSLOG_ENTRY(NestedLog(), "brant", "result=\"%s\"\n", result ? result : "");
  return result;
}

// Xlib calls this for an error reply from any connection and ignores the result; returning lets
// the program go on. The message is built in pieces, then goes to the player's message slot and
// the log, and only a failed allocation is also reported to the controller.
int KvXErrorHandler(Display* display, XErrorEvent* error) {
  char text[1001];
  XGetErrorText(display, error->error_code, text, sizeof text);
  char message[1400];
  // snprintf returns the length it needed, not the length it wrote. So n is compared with the
  // buffer size before more is added; otherwise sizeof message - n could wrap to a huge size.
  int n = snprintf(message, sizeof message, "X-Error: %s\nResource-id: (xlib_id=%0#10lx ( = %ld decimal )",
                   text, error->resourceid, error->resourceid);
  if (KrelXtConfig.play.enabled) {
    int found = 0;
    KvError lookupErr = nullptr;
    // Adds the recording's own id for the resource when the player knows it. A failed lookup only
    // leaves that part out of the message.
    uint32_t l3id = KvPlayXID_GetL3IDOfXID(error->resourceid, &found, &lookupErr);
    KvError_Release(&lookupErr);
    if (found && n < (int)sizeof message) n += snprintf(message + n, sizeof message - n, ", l3id=%04d", l3id);
  }
  if (n < (int)sizeof message)
    snprintf(message + n, sizeof message - n, "), request_code=%d, minor_code=%d", error->request_code,
             error->minor_code);
  KvError err = nullptr;
  // The handler is installed before the player is initialised, so the slot is tested before it is
  // called.
  if (KrelXtConfig.play.enabled && KvPlayUIFunctions.DisplayMessage)
    KvPlayUIFunctions.DisplayMessage(1, message, &err);
  if (KSLogEntry_Start(KSMotifUI_Log_XErrors, "KvXErrorHandler", "brant", __LINE__, &err)) {
    KSLogStr(KSMotifUI_Log_XErrors, &err, message);
    KSLogEntry_End(KSMotifUI_Log_XErrors, &err);
  }
  KvError_Release(&err);
  if (error->error_code == BadAlloc) BrantControl_BadAllocError(error);
  return 0;
}

// Returns true when the event is dealt with and must go no further. Extension event codes are
// assigned by each server, so the same number on another display can mean something else; hence
// the display is compared first. With a base of 90, code 93 is kind 3, an intercepted key.
bool Brant_DispatchScribCtrlEvent(XEvent* event) {
  if (!tesselDisplay || event->xany.display != tesselDisplay) return false;
  int code = event->type;
  if (code < ScribCtrl_event_base || code >= ScribCtrl_event_base + 4) return false;
  int kind = code - ScribCtrl_event_base;
  auto* any = reinterpret_cast<XScribCtrl_AnyEvent*>(event);
  KvError err = nullptr;
  switch (kind) {
    case 0: {
      auto* n = reinterpret_cast<XScribCtrl_NotifyEvent*>(event);
      // Reports about other sessions are still taken as dealt with, but change nothing here.
      bool mine = (int)n->id == recording_session;
      switch (any->subtype) {
        case 0: if (mine) BrantControl_RecordingHasStarted(); return true;
        case 1: if (mine) BrantControl_RecordingHasNotStarted(n->reason); return true;
        case 3: if (mine) BrantControl_RecordingHasFinished(n->reason); return true;
        case 4: if (mine) BrantControl_RecordingHasNotFinished(n->reason); return true;
        // These commands are obeyed whatever session the event names. An unknown command returns
        // false, and the event goes on to Xt.
        case 17:
          if (n->command == 1) { BrantControl_Hide(); return true; }
          if (n->command == 2) {
            BrantControl_ShowDialogByExternalRequest(n->placement[0], n->placement[1], n->placement[2]);
            return true;
          }
          if (n->command == 3) { BrantControl_QuitDialogByExternalRequest(); return true; }
          return false;
        default: return false;
      }
    }
    case 1: {
      auto* u = reinterpret_cast<XScribCtrl_UserColorEvent*>(event);
      if (any->subtype == 0) KvPlayCtrl_IndicateUserColorChangePixel(u->id, u->pixel, &u->color, &err);
      else if (any->subtype == 1) KvPlayCtrl_IndicateUserColorDelete(u->id, &err);
      else return false;
      KvError_Release(&err);
      return true;
    }
    case 2: {
      auto* s = reinterpret_cast<XScribCtrl_SoundChannelEvent*>(event);
      if (any->subtype != 1) return false;
      // Levels of other sessions are swallowed, so the meter shows only this GUI's recording.
      if ((int)s->session == recording_session)
        BrantControl_UpdateReclevel(s->level1, s->level2, (float)s->level3, s->level4);
      return true;
    }
    case 3: {
      auto* k = reinterpret_cast<XScribCtrl_InterceptedKeyEvent*>(event);
      // Press and release have separate interceptions, so the subtype selects the id to compare
      // with. An event of an interception this GUI did not define is left to others.
      uint64_t id = any->subtype == 0 ? display_dialog_hotkey_handler_id : display_dialog_hotkey_release_handler_id;
      if (k->interception != id) return false;
      KSLOG_ENTRY(HotkeyLog(), "brant", "%s:  handler=%lu, x=%d, y=%d, screenNum=%d, state=0x%x, keycode=0x%x\n",
              any->subtype == 0 ? "interceptedKeyPress" : "interceptedKeyRelease", k->interception, k->x,
              k->y, k->screen, k->state, k->keycode);
      // Only the press opens the dialog, at the pointer position the event carries; the release is
      // taken and logged.
      if (any->subtype == 0) BrantControl_ShowDialogByExternalRequest(k->x, k->y, 0);
      return true;
    }
  }
  return false;
}

// Runs once before Brant_RunLoop, and its order matters. Logging comes first, then Xt and the
// dialog display, then the resources, since they decide everything after them. The control
// connection must be known before the playback display is chosen, and the dialogs must exist
// before a nested proxy is started inside one. The player is initialised after that, and the
// recording session, the GUI handle and an automatic load come last.
void Brant_Start(int argc, char** argv, char** envp) {
  KvError err = nullptr;
  // The usage needs no display and opens no session.
  if (WantsHelp(argc, argv)) {
    fputs(kUsage, stdout);
    // Flushing here reveals a failed write, for example to a full disk, and turns it into exit
    // status 1.
    exit(fflush(stdout) == 0 ? 0 : 1);
  }
  KSUtils_Init(&err);
  // Errors of these early steps are dropped and the start goes on; the release also keeps one
  // step's error from being passed to the next.
  KvError_Release(&err);
  KvUtils_WaitWhileDebugWaitMarkerExists("brant-wait-at-startup-for-debug.txt");
  KSLogInit(&err);
  KvError_Release(&err);
  // Logs the command line as the user gave it, before argv[0] is replaced and Xt removes its
  // options.
  KSLogLogArgs("main", "brant", __LINE__, argc, argv, envp, &err);
  KvError_Release(&err);
  KSMotifUI_Log_Placement = KSLogSect("KSMotifUI-Placement", &err);
  KSMotifUI_Log_XErrors = KSLogSect("KSMotifUI-XErrors", &err);
  KvError_Release(&err);
  KSAssert_Init();
  const char* dir = getenv("KREL_DIR");
  // An empty KREL_DIR counts as unset.
  krel_dir = dir && *dir ? dir : "/opt/Kestrel";
  // Static because argv keeps pointing at it after this function has returned.
  static char programName[] = "krel";
  if (argc > 0) argv[0] = programName;
  XkbInitAtoms(nullptr);
  BrantCustomAPI_Init(&argc, &argv);

  // Selects Xt's default language procedure, which sets the locale when a display is initialised,
  // so it has to come before OpenDialogDisplay.
  XtSetLanguageProc(nullptr, nullptr, nullptr);
  XtToolkitInitialize();
  app_context = XtCreateApplicationContext();
  KSXtConfig_SetGuiFallbackResources(BrantFallbackResourcesForTheLocale());
  KSXtConfig_Prepare(app_context);
  dialogDisplay = OpenDialogDisplay(&argc, argv);
  // X errors never end the GUI; Motif's first widget on a display already makes
  // requests that the server refuses (a property of window 0).
  XSetErrorHandler(KvXErrorHandler);
  toplevel = XtAppCreateShell(nullptr, "Krel", applicationShellWidgetClass, dialogDisplay, nullptr, 0);
  toplevelScreenNum = 0;
  // Xt gives the shell's Screen pointer, not its number, so the number is found by comparing
  // pointers.
  for (int i = 0; i < ScreenCount(dialogDisplay); ++i)
    if (ScreenOfDisplay(dialogDisplay, i) == XtScreen(toplevel)) toplevelScreenNum = i;
  KvXt_Init(app_context, &err);
  KvError_Release(&err);
  BrantCustomAPI_IndicateAppContext(app_context);
  KSXtConfig_GetResources(toplevel);
  // A reference, not a copy: the changes made below are what the UI slots and the error handler
  // later read from KrelXtConfig.
  KrelXtConfigRec& c = KrelXtConfig;
  // Recording uncompressed in silence would fill the disk at a browser's 120 MB/s: a
  // compression that cannot work ends the program before any proxy or recording starts.
  if (c.rec.enabled && c.compressionOn) {
    // Null means that the compression can start. Otherwise the reason is an allocated text that is
    // freed here.
    if (char* why = KSXtConfig_WhyCompressionCannotStart(c.compressMethod)) {
      fprintf(stderr, "krel-gui: %s; not recording uncompressed\n", why);
      free(why);
      exit(1);
    }
  }

  // The process id keeps GUIs that run at the same time apart: process 4711 gets
  // /var/tmp/screenchronicle.4711 by default. Only the path is put together here.
  brant_tmp_rec_dir = std::string(c.rec.tmpDir ? c.rec.tmpDir : "/var/tmp") + "/screenchronicle." +
                      std::to_string(getpid());

  // The control connection.
  Display* control = c.proxyDisplay && *c.proxyDisplay ? OpenXt(c.proxyDisplay) : dialogDisplay;
  // A proxy display that cannot be opened is treated like one without the extension: both lead to
  // nested mode.
  if (control && XScribCtrl_QueryExtension(control, &ScribCtrl_event_base, &ScribCtrl_error_base)) {
    tesselDisplay = control;
    XScribCtrl_SelectInput(tesselDisplay, 5);
  } else {
    tesselDisplay = nullptr;
    gNested = true;
  }
  if (c.rec.isDisplayedInsideTheBrantGUI) gNested = true;
  if (gNested) c.play.isDisplayedInsideTheBrantGUI = 1;

  // The playback display.
  if (c.playbackDisplay && *c.playbackDisplay) {
    // A named playback display has no fallback: if it cannot be opened, playback is turned off
    // below.
    playbackDisplay = OpenXt(c.playbackDisplay);
  } else if (!c.remoteRec && tesselDisplay && !c.play.isDisplayedInsideTheBrantGUI) {
    // With a reachable proxy, recordings play on the display beneath it, not through it. If the
    // proxy names no base display, playbackDisplay stays null and playback is turned off.
    char* name = nullptr;
    char* base = XScribCtrl_GetBaseDisplay(tesselDisplay, &name);
    if (base) {
      tesselBaseDisplay = playbackDisplay = OpenXt(base);
      free(base);
    }
  } else {
    // Reached in remote mode, in nested playback or without a control connection: the recording
    // plays on the display of the dialogs.
    playbackDisplay = dialogDisplay;
  }
  if (!playbackDisplay) {
    c.play.enabled = 0;
    c.play.showTimeWindow = 0;
  } else {
    additionalPlaybackGuiDisplay = OpenXt(DisplayString(playbackDisplay));
    if (!additionalPlaybackGuiDisplay || c.play.isDisplayedInsideTheBrantGUI) c.play.showTimeWindow = 0;
    playbackDisplayForDialogs = OpenXt(DisplayString(playbackDisplay));
    if (!playbackDisplayForDialogs) c.play.enabled = 0;
  }

  // There is one dialog for each screen. They come before the nested start because the record
  // window is part of the dialog on toplevel's screen.
  for (int s = 0; s < ScreenCount(dialogDisplay); ++s) BrantControl_Devent_CreateDialog(s);

  if (gNested && c.rec.enabled) {
    BrantDialogs_HidePlaybackArea(toplevelScreenNum);
    BrantDialogs_SetRecordWindowSize(toplevelScreenNum, c.proxyWidth, c.proxyHeight);
    KSLOG_ENTRY(NestedLog(), "brant", "tesselParent=%ld\n", (long)BrantDialogs_GetRecordWindow(toplevelScreenNum));
    // The nested proxy is a separate X client. The sync makes the server handle the requests for
    // the record window before that client is started.
    XSync(dialogDisplay, False);
    // A nested proxy that does not start costs only recording; playing recordings stays possible.
    if (!BrantRec_StartNested(&err)) c.rec.enabled = 0;
    KvError_Release(&err);
  }

  // Starts from the player's defaults so that slots not replaced here keep a working function. The
  // table must be complete before KvPlayCtrl_Init receives it.
  KvPlayUIFunctions_t table = KvPlayDefaultUIFunctions(&err);
  KvError_Release(&err);
  table.CreateScreenWindow = CreateScreenWindow;
  table.ResizeScreenWindow = ResizeScreenWindow;
  table.MapScreenWindow = MapScreenWindow;
  table.DestroyScreenWindow = DestroyScreenWindow;
  table.ChangeScreenColormap = ChangeScreenColormap;
  table.DisplayMessage = DisplayMessage;
  table.KeyboardImageGeometryChanged = KeyboardImageGeometryChanged;
  // The colormap slots go through the proxy, so they fit only when dialogs and control share one
  // connection and playback runs on the proxy's own base display. A proxy display named explicitly
  // gets a connection of its own, so this test fails even if it is the same server.
  if (tesselDisplay && c.play.enabled && tesselDisplay == dialogDisplay && playbackDisplay &&
      tesselBaseDisplay && KvUtils_SameDisplay(playbackDisplay, tesselBaseDisplay)) {
    table.CreateBaseColormap = CreateBaseColormap;
    table.FreeBaseColormap = FreeBaseColormap;
    table.BaseColormapStoreColors = BaseColormapStoreColors;
    table.AllocateUserColorInBaseColormap = AllocateUserColorInBaseColormap;
    table.DeleteUserColor = DeleteUserColor;
    table.AuthorizeReuseOfUserColorID = AuthorizeReuseOfUserColorID;
    XScribCtrl_SelectInput(tesselDisplay, 7);
  }
  if (c.play.enabled) {
    KvPlayCtrl_Init(&table, playbackDisplay, &err);
    KvError_Release(&err);
  }
  KvPlayCtrl_SetSoundApiByName(c.play.soundApiName, &err);
  KvError_Release(&err);
  KvPlayCtrl_SetSoundDeviceName(c.play.soundDeviceName, &err);
  KvError_Release(&err);
  // Xlib keeps one error handler for the whole process, and the last one set wins. Setting it
  // again makes sure that this one is in force after the player's and the proxy's start.
  XSetErrorHandler(KvXErrorHandler);
  KvL3SetGlobalCallback(KvL3FrameType_StartOfCompressedData, KvPlayCtrl_StartOfCompressedDataCallback, nullptr,
                        &err);
  KvError_Release(&err);
  if (c.play.enabled && c.play.showTimeWindow) BrantControl_CreateTimeWindow();

  if (tesselDisplay) {
    if (!gNested && !c.remoteRec) {
      // Adds to the events already selected instead of replacing them: a mask of 5 becomes 13.
      XScribCtrl_SelectInput(tesselDisplay, XScribCtrl_InputSelected(tesselDisplay) | 8);
      // Keycodes depend on the server's keyboard, so the D key is looked up on the control display
      // itself.
      KeyCode d = XKeysymToKeycode(tesselDisplay, XK_d);
      display_dialog_hotkey_handler_id = XScribCtrl_DefineInterception_KeyPress(tesselDisplay, 13, 12, d, 0);
      display_dialog_hotkey_release_handler_id = XScribCtrl_DefineInterception_KeyRelease(tesselDisplay, 13, 12, d, 0);
    }
    // The session must exist before the proxy is told below which GUI controls it.
    recording_session = XScribCtrl_CreateRecordingSession(tesselDisplay, 1);
  }
  // A GUI started by the proxy was given its handle; otherwise the proxy is asked for a new one.
  // atoi turns text that is no number into 0.
  if (c.guiHandle && strcmp(c.guiHandle, "none") != 0) guiHandle = atoi(c.guiHandle);
  else if (tesselDisplay) guiHandle = XScribCtrl_CreateGUIHandle(tesselDisplay);
  if (tesselDisplay) {
    XScribCtrl_IAmThisGUI(tesselDisplay, guiHandle);
    XScribCtrl_IndicateThisGUIControlsRecordingSession(tesselDisplay, guiHandle, recording_session);
  }
  BrantControl_InitFinished();
  BrantControl_HandleOldTempRecordings();
  // Loading comes after InitFinished, when the dialogs, the player and the session are set up.
  // Automatic play depends on a recording named for loading and is cleared without one.
  if (c.play.enabled) {
    if (c.play.autoload && *c.play.autoload) BrantControl_LoadFile(c.play.autoload);
    else c.play.autoplay = 0;
  }
}

// The control events go first, then Xt gets its turn. XtDispatchEvent returns false for windows
// that are no widgets, such as the playback windows, and their input and exposures are then passed
// on by type.
void Brant_DispatchEvent(XEvent* event) {
  if (Brant_DispatchScribCtrlEvent(event)) return;
  if (XtDispatchEvent(event)) return;
  switch (event->type) {
    case KeyRelease: BrantControl_KeyReleaseEvent(event); return;
    case ButtonRelease: BrantControl_ButtonReleaseEvent(event); return;
    case EnterNotify: BrantControl_EnterNotifyEvent(event); return;
    case LeaveNotify: BrantControl_LeaveNotifyEvent(event); return;
    case Expose:
      if (KrelXtConfig.play.enabled) {
        KvError err = nullptr;
        KvPlayCtrl_ProcessExposeEvent(event, &err);
        KvError_Release(&err);
      }
      return;
    default:
      Brant_DispatchScribCtrlEvent(event);
  }
}

namespace {

// SIGTERM, SIGINT and SIGHUP end the GUI through its loop, which can still talk to the
// proxy and end the session's processes: the handler only passes the signal on through
// a pipe. Before the loop runs (the start may wait long for a nested proxy) a signal
// ends the process at once, as it would without a handler. So does a signal that the
// loop has not taken within kSignalTakenWithin seconds (it is stuck in a long piece of
// work), and a second one: a signal never goes unheard.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr unsigned kSignalTakenWithin = 5;
// Index 0 is the end the event loop reads, index 1 the end the handler writes to.
int gSignalPipe[2] = {-1, -1};
// The number of the first ending signal, 0 for none. It is not cleared once the loop has taken the
// signal, which is why a second one ends the process even during an orderly exit.
volatile sig_atomic_t gSignalPending = 0;

// Restores the default action and raises the signal again, so that the parent process sees a death
// by signal. A signal is blocked while its own handler runs, so it must be unblocked for raise to
// work at once. The _exit is reached only if that did not end the process; SIGTERM, 15, then gives
// status 143. The calls here are ones that POSIX permits in a signal handler.
[[noreturn]] void EndAsTheSignalWould(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);
}

void EndingSignalHandler(int signal) {
  // Ends with the first signal, not the new one: SIGINT followed by SIGTERM looks like a death by
  // SIGINT.
  if (gSignalPending) EndAsTheSignalWould(gSignalPending);
  // The handler can interrupt code that is about to read errno, so the value is put back at the
  // end.
  const int saved = errno;
  gSignalPending = signal;
  // Set before the write, so the process still ends in time if the write fails.
  alarm(kSignalTakenWithin);
  const unsigned char byte = (unsigned char)signal;
  (void)!write(gSignalPipe[1], &byte, 1);
  errno = saved;
}

void SignalNotTakenHandler(int) {
  if (gSignalPending) EndAsTheSignalWould(gSignalPending);
}

// Called by Xt from the event loop, not from the signal handler, so it may use Xlib and the
// controller freely. The byte read is the signal's number.
void EndingSignalArrived(XtPointer, int* fd, XtInputId*) {
  unsigned char byte = 0;
  if (read(*fd, &byte, 1) != 1) return;
  // Taken: the exit's own waits are bounded, and a further signal now ends it at once.
  alarm(0);
  BrantControl_ExitBySignal(byte);
}

void InstallEndingSignals() {
  // Non-blocking, so neither the handler nor the loop can hang on the pipe; close-on-exec, so
  // programs the GUI starts do not inherit it.
  if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    fprintf(stderr, "krel-gui: no pipe for signals (errno %d): a signal ends the GUI at once\n", errno);
    return;
  }
  // The loop listens on the pipe before the handlers are installed, so the first signal already
  // finds a reader.
  XtAppAddInput(app_context, gSignalPipe[0], (XtPointer)XtInputReadMask, EndingSignalArrived, nullptr);
  struct sigaction sa = {};
  sa.sa_handler = EndingSignalHandler;
  sigemptyset(&sa.sa_mask);
  // Lets interrupted system calls that can be restarted continue, so code elsewhere need not
  // expect EINTR from them. The loop is woken by the pipe, not by the interruption.
  sa.sa_flags = SA_RESTART;
  struct sigaction watchdog = {};
  watchdog.sa_handler = SignalNotTakenHandler;
  sigemptyset(&watchdog.sa_mask);
  sigaction(SIGALRM, &watchdog, nullptr);
  for (int s : kEndingSignals) {
    struct sigaction old;
    // A signal ignored by whoever started the GUI (nohup) stays ignored.
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &sa, nullptr);
  }
}

}  // namespace

// Does not return; the process ends through an exit elsewhere or a signal. Xt runs input
// callbacks, EndingSignalArrived among them, inside XtAppNextEvent, so a signal is noticed even
// when no X event arrives.
void Brant_RunLoop() {
  InstallEndingSignals();
  for (;;) {
    XEvent event;
    XtAppNextEvent(app_context, &event);
    Brant_DispatchEvent(&event);
  }
}

}  // namespace kestrel
