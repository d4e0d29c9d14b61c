// krel-gui's process: the X connections and their roles, the start-up that decides
// them, the player's UI slots the GUI fills, and the event loop. The program's entry
// (BrantMain.cpp) only calls Brant_Start and Brant_RunLoop, so in-process tests start the
// same GUI inside a test program.
//
// Threads: everything runs on the thread of the one Xt application context.
#pragma once

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <string>

#include "base/KSLog.h"
#include "base/KvError.h"

namespace kestrel {

extern XtAppContext app_context;
extern Widget toplevel;
extern int toplevelScreenNum;
extern Display* dialogDisplay;
// The control connection to a recording proxy (ScribCtrl answers there); null without.
extern Display* tesselDisplay;
// The proxy's base display, opened only when playback goes there.
extern Display* tesselBaseDisplay;
// Where recordings are replayed; null disables playback.
extern Display* playbackDisplay;
extern Display* additionalPlaybackGuiDisplay;
extern Display* playbackDisplayForDialogs;
extern int recording_session;
extern int guiHandle;
extern int ScribCtrl_event_base;
extern int ScribCtrl_error_base;
extern uint64_t display_dialog_hotkey_handler_id;
extern uint64_t display_dialog_hotkey_release_handler_id;
extern std::string krel_dir;
// This process's temporary recording directory ("<rec.tmpDir>/screenchronicle.<pid>").
extern std::string brant_tmp_rec_dir;
extern KSLogSection KSMotifUI_Log_Placement;
extern KSLogSection KSMotifUI_Log_XErrors;

// Nested mode (the GUI records with a proxy of its own) and nested playback (the
// replay runs inside the dialog), decided once at start.
bool Brant_NestedMode();
bool Brant_NestedPlayback();

// Start-up up to the loop; argv's program name becomes "krel". Never returns on a
// failure that leaves no dialog display.
void Brant_Start(int argc, char** argv, char** envp);
// The endless event loop.
[[noreturn]] void Brant_RunLoop();
// One event as the loop dispatches it (tests pump events through it).
void Brant_DispatchEvent(XEvent* event);

bool Brant_DispatchScribCtrlEvent(XEvent* event);
// Another connection of the application context (its events reach the loop); null
// when the display cannot be opened.
Display* Brant_OpenXtDisplay(const char* name);
int KvXErrorHandler(Display* display, XErrorEvent* error);
// The display's name with its screen part replaced by `screen`; unchanged without ".".
char* Brant_ComputeDisplayString(Display* display, int screen, KvError* err);

}  // namespace kestrel
