// KSSwitchRec [--session id] [--to dir] [--display name] [--help]
//
// Asks the recording proxy to continue a running recording session in another
// directory, and waits for the proxy's answer for that session: exit code 0 when it
// switched (with the directory named on standard output), 1 on every failure with a
// message on standard error. Without --session the one session that is recording is
// meant; none or several is an error. If the proxy never answers, the tool waits for
// ever.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <X11/Xlib.h>

#include "Rec/control/client/XScribCtrl.h"

namespace {

void PrintUsage() {
  printf("KSSwitchRec\n\t--session sessionid\n\t--to targetdir\n\t--display displayname\n");
}

int Fail(const char* message) {
  fprintf(stderr, "error: %s\n", message);
  return 1;
}

// A refused request is answered by the tool's own message, not Xlib's dump and exit.
int gXError = 0;
int NoteXError(Display*, XErrorEvent* e) {
  gXError = e->error_code;
  return 0;
}

struct Options {
  bool haveSession = false;
  uint32_t session = 0;
  const char* dir = "";
  const char* display = nullptr;  // null: DISPLAY of the environment
};

// Options come in pairs, name then value; the later of two equal options wins.
// Returns -1 to go on, else the exit code.
int ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; i += 2) {
    const char* name = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (strcmp(name, "--help") == 0) {
      PrintUsage();
      return 0;
    }
    if (strcmp(name, "--session") == 0) {
      if (!value) return Fail("option --session expects a numeric argument.");
      o->haveSession = true;
      o->session = static_cast<uint32_t>(strtoul(value, nullptr, 10));
    } else if (strcmp(name, "--to") == 0) {
      if (!value) return Fail("option --to expects a string argument.");
      o->dir = value;
    } else if (strcmp(name, "--display") == 0) {
      if (!value) return Fail("option --display expects a string argument.");
      o->display = value;
    } else {
      fprintf(stderr, "error: illegal option %s.\n", name);
      PrintUsage();
      return 1;
    }
  }
  return -1;
}

// The one session that is recording, or an exit code.
int FindRecordingSession(Display* dpy, uint32_t* session) {
  int count = 0;
  uint32_t* ids = XScribCtrl_ListRecordingSessions(dpy, 1, &count);
  uint32_t first = ids && count > 0 ? ids[0] : 0;
  free(ids);
  if (count < 1) return Fail("no active recording sessions");
  if (count > 1) return Fail("multiple active recording sessions: auto session would be ambiguous");
  *session = first;
  return -1;
}

int WaitForAnswer(Display* dpy, int notifyType, uint32_t session) {
  for (;;) {
    XEvent event;
    XNextEvent(dpy, &event);
    if (event.type != notifyType) continue;
    const auto* notify = reinterpret_cast<const XScribCtrl_NotifyEvent*>(&event);
    if (notify->id != session) continue;
    if (notify->subtype == ScribCtrl_SwitchedDir) return 0;
    if (notify->subtype != ScribCtrl_NotSwitchedDir) continue;
    // The recording -autostart starts is endless by default: the reason users meet first.
    if (notify->reason == XScribCtrl_SwitchDirNotSupportedInEndlessMode)
      return Fail("dir switch failed: the recording is endless (it keeps only its newest files),\n"
                  "and an endless recording cannot switch directories. Record with\n"
                  "'krel*rec.endless: False' in the proxy's resources (see README.md,\n"
                  "Configuration) to switch.");
    fprintf(stderr, "error: dir switch failed: reason = %u.\n", static_cast<unsigned>(notify->reason));
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  int code = ParseOptions(argc, argv, &o);
  if (code >= 0) return code;

  Display* dpy = XOpenDisplay(o.display);
  if (!dpy) return Fail("Could not open the display");
  XSetErrorHandler(NoteXError);
  int eventBase = 0, errorBase = 0;
  if (!XScribCtrl_QueryExtension(dpy, &eventBase, &errorBase)) {
    XCloseDisplay(dpy);
    return Fail("display doesn't have ScribCtrl extension");
  }
  uint32_t session = o.session;
  if (!o.haveSession && (code = FindRecordingSession(dpy, &session)) >= 0) {
    XCloseDisplay(dpy);
    return code;
  }
  // Selected before the request goes out, so that the answer cannot be missed.
  XScribCtrl_SelectInput(dpy, ScribCtrl_NotifyMask);
  XScribCtrl_SwitchRecordingDir(dpy, session, o.dir, 1);
  XSync(dpy, False);
  if (gXError) {
    XCloseDisplay(dpy);
    char message[64];
    snprintf(message, sizeof message, "no recording session %u", static_cast<unsigned>(session));
    return Fail(message);
  }
  code = WaitForAnswer(dpy, eventBase + ScribCtrl_NotifyEvent, session);
  XCloseDisplay(dpy);
  // The directory as the proxy was given it: a relative name is the proxy's to resolve.
  if (code == 0) printf("the recording goes on in \"%s\"\n", o.dir);
  return code;
}
