// Global hotkeys: key combinations grabbed on the frame-buffer window of the recorded
// screen, so that they reach kscaprec whatever window has the focus. A combination that
// another client already grabbed makes the server answer with BadAccess; a handler put
// into the BadAccess chain for the one grab notices it.
#include <X11/Xutil.h>

#include <cstdio>

#include "Rec/caprec/KSCapRec.h"
#include "base/KvAssert.h"

namespace kestrel {

namespace {

// Answers the BadAccess of one grab: the grab failed, the error is expected.
class HotkeyErrorHandler : public CommandR2<bool, Display*, XErrorEvent*> {
 public:
  bool Do(Display*, XErrorEvent*) override {
    fSuccess = false;
    return true;
  }
  bool fSuccess = true;
};

// A grab that failed concerns the user (that key will not work): standard error. The
// grabs that work are logged.
void PrintHotkeyLine(FILE* to, const char* what, const char* name, const KSCapRecApplication::Key& key) {
  const std::string keys = KSCapRecApplication::KeysToString({key});
  if (!to) {
    KSLOG_ENTRY(KSCapRecApplication::fDebugLog, "KSCapRec", "%s hotkey \"%s\" on key \"%s\"\n", what, name,
                keys.c_str());
    return;
  }
  fprintf(to, "%s hotkey \"%s\" on key \"%s\"\n", what, name, keys.c_str());
  fflush(to);
}

}  // namespace

bool KSCapRecApplication::GrabHotkey(const Key& key, HotkeyHandler handler) {
  KeySym keysym = XStringToKeysym(key.name.c_str());
  KeyCode keycode = XKeysymToKeycode(fDisplay, keysym);
  XSync(fDisplay, False);
  Ptr<HotkeyErrorHandler> errorHandler = new HotkeyErrorHandler;
  fXErrorHandlers_BadAccess.push_back(errorHandler.Get());
  // The sync makes the grab's BadAccess, if any, arrive while the handler is listed.
  XGrabKey(fDisplay, keycode, unsigned(key.modifiers), fFrameBufferWindow, True, GrabModeAsync, GrabModeAsync);
  XSync(fDisplay, False);
  fXErrorHandlers_BadAccess.pop_back();
  // Entered whether the grab succeeded or not (without the grab the key just never
  // arrives); a second entry for the same key does not replace the first.
  fHotkeyMap.emplace(InternalKey{keycode & 0xff, key.modifiers}, handler);
  return errorHandler->fSuccess;
}

bool KSCapRecApplication::GrabHotkeys_WithDiagnosticMessages(const char* name, std::vector<Key>& keys,
                                                             HotkeyHandler handler) {
  std::vector<Key> kept;
  for (const Key& key : keys) {
    PrintHotkeyLine(nullptr, "Registering", name, key);
    if (GrabHotkey(key, handler)) {
      PrintHotkeyLine(nullptr, "Successfully registered", name, key);
      kept.push_back(key);
    } else {
      PrintHotkeyLine(stderr, "Failed to register", name, key);
    }
  }
  keys.swap(kept);
  return !keys.empty();
}

void KSCapRecApplication::GrabEnabledHotkeys() {
  KSAssert(fDisplay && fFrameBufferWindow, "hotkeys are grabbed once the display is open");
  static const HotkeyHandler handlers[kHotkeyCount] = {
      &KSCapRecApplication::HotkeyHandler_Start,     &KSCapRecApplication::HotkeyHandler_Stop,
      &KSCapRecApplication::HotkeyHandler_StartPause, &KSCapRecApplication::HotkeyHandler_StartStop,
      &KSCapRecApplication::HotkeyHandler_Pause,     &KSCapRecApplication::HotkeyHandler_Quit};
  for (int h = 0; h < kHotkeyCount; ++h)
    if (fHotkeys[h].enabled)
      fHotkeys[h].enabled = GrabHotkeys_WithDiagnosticMessages(fHotkeys[h].name, fHotkeys[h].keys, handlers[h]);
}

bool KSCapRecApplication::ProcessHotkeyEvent(XEvent* event) {
  if (event->type == KeyRelease) {
    // Any request made now gives the next real press a later serial than this release;
    // the press that auto-repeat generated together with it keeps the same serial.
    XSync(fDisplay, False);
    fLastReleaseTime = event->xkey.time;
    fLastReleaseKeycode = event->xkey.keycode;
    fLastReleaseSerial = event->xkey.serial;
    return false;
  }
  if (event->type != KeyPress) return false;
  // The server makes an auto-repeat twin at the very time of its release. A second real
  // press may still carry the release's serial when it comes before this program read
  // the release (and so before the sync above), so the time must match too.
  if (event->xkey.keycode == fLastReleaseKeycode && event->xkey.serial == fLastReleaseSerial &&
      event->xkey.time == fLastReleaseTime)
    return false;
  auto found = fHotkeyMap.find(InternalKey{int(event->xkey.keycode & 0xff), int(event->xkey.state & 0xff)});
  if (found == fHotkeyMap.end()) return false;
  (this->*found->second)();
  return true;
}

namespace {

void Announce(const char* text) {
  fprintf(stderr, "\n%s\n", text);
  fflush(stderr);
}

}  // namespace

void KSCapRecApplication::HotkeyHandler_Start() {
  Announce("START-Hotkey pressed");
  if (!fRecorder)
    StartRecording();
  else if (fRecorder->IsPaused())
    ResumeRecording();
}

void KSCapRecApplication::HotkeyHandler_Stop() {
  Announce("STOP-Hotkey pressed");
  if (fRecorder) fRecorder->FinishRecording();
}

void KSCapRecApplication::HotkeyHandler_Pause() {
  Announce("PAUSE-Hotkey pressed");
  if (!fRecorder) return;
  if (fRecorder->IsPaused())
    ResumeRecording();
  else
    PauseRecording();
}

void KSCapRecApplication::HotkeyHandler_StartPause() {
  Announce("START-PAUSE-Hotkey pressed");
  if (!fRecorder)
    StartRecording();
  else if (fRecorder->IsPaused())
    ResumeRecording();
  else
    PauseRecording();
}

void KSCapRecApplication::HotkeyHandler_StartStop() {
  Announce("START-STOP-Hotkey pressed");
  if (!fRecorder)
    StartRecording();
  else if (fRecorder->IsPaused())
    ResumeRecording();
  else
    fRecorder->FinishRecording();
}

void KSCapRecApplication::HotkeyHandler_Quit() {
  Announce("QUIT-Hotkey pressed");
  if (fSettled) {
    ExitApp();
    return;
  }
  fprintf(stderr, "ignored QUIT Hotkey\n");
  fflush(stderr);
}

}  // namespace kestrel
