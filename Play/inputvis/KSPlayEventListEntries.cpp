/*
 * Formats the entries of the event list as lines of text. An entry fills its own render buffer,
 * either beginning a line with timestamp and padded name or continuing the open compressed line,
 * and then hands the text to the list, which writes it to the view model. Whether a line can go on
 * is decided from fields on the list: line kind, start, last event time and count, with a
 * held-back pointer position beside them. Because one entry leaves this state for the next,
 * entries must be rendered in history order.
 */
#include "Play/inputvis/KSPlayEventListEntries.h"

#include "Play/inputvis/KSPlayEventList.h"

namespace kestrel {
namespace play_eventlist {

namespace {

// Line names are padded to this width so that the bodies line up.
constexpr size_t kLineNameWidth = 13;

// Pressed-or-released as a line name; an illegal value names the class it came from.
std::string PressReleaseName(EPressOrRelease v, const char* press, const char* release,
                             const char* heldName, const char* className) {
  switch (v) {
    case kPress:
      return press;
    case kRelease:
      return release;
    case kHeldAtKeyRecStart:
      if (heldName) return heldName;
      break;
  }
  return std::string("<Internal Error: ") + className + ": illegal value for fPressOrRelease>";
}

// "<label>#<n>" for an unnamed thing, "<name> ( <label>#<n> )" for a named one.
void WriteNamedNumber(std::ostream& out, const std::string& name, const char* label, uint32_t n) {
  if (name.empty())
    out << label << '#' << n;
  else
    out << name << " ( " << label << '#' << n << " )";
}

bool EndsWith(const std::string& s, const char* suffix) {
  size_t n = std::char_traits<char>::length(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

PlayEventListObject::~PlayEventListObject() = default;
EvList_Object::~EvList_Object() = default;
KeyEvent::~KeyEvent() = default;
KeyEventWithKeycode::~KeyEventWithKeycode() = default;
KeyEventWithoutKeycode::~KeyEventWithoutKeycode() = default;
MovePointerEvent::~MovePointerEvent() = default;
ButtonEvent::~ButtonEvent() = default;
IndicatorEvent::~IndicatorEvent() = default;
ChangeGroupEvent::~ChangeGroupEvent() = default;
KeyboardConfigEvent::~KeyboardConfigEvent() = default;
ErrorEvent::~ErrorEvent() = default;
KeyRecMode_Enabled_Event::~KeyRecMode_Enabled_Event() = default;
KeyRecMode_EnabledWithoutKeycode_Event::~KeyRecMode_EnabledWithoutKeycode_Event() = default;
KeyRecMode_Disabled_Event::~KeyRecMode_Disabled_Event() = default;

// ---- the entry base: passing text on and beginning lines ----

void EvList_Object::AppendToViewmodel() {
  std::string text = fRenderBuffer.str();
  fRenderBuffer.str(std::string());
  fList->AppendToViewmodel(Ptr<EvList_Object>(this), text);
}

// Gives an entry a handle at its place in the text without writing anything. It does not end the
// open line, so a hidden event does not split a compressed one.
void EvList_Object::AppendEmptyToViewmodel() {
  fList->AppendToViewmodel(Ptr<EvList_Object>(this), std::string());
}

void EvList_Object::RenderTimestamp() { fRenderBuffer << fTime.AsString_Localtime("%H:%M:%S.%ms"); }

void EvList_Object::EndPreviousUnfinishedLine() {
  if (fList->fCompressedLineKind == 0) return;
  // A position held back by MovePointerEvent is written now, before the next line begins;
  // otherwise the place where the pointer came to rest would be missing.
  if (fList->fPendingMovePointerEvent)
    fList->fPendingMovePointerEvent->RenderToCompressedLineInViewmodel(false);
  fList->fCompressedLineKind = 0;
}

// Bit 0 of flags puts a "+" after the timestamp, which the callers use for lines that may gather
// several events. "KB-LED on" with its 9 characters gets 4 spaces; a name longer than the width is
// written in full.
void EvList_Object::RenderStartOfLine(const std::string& name, unsigned flags) {
  EndPreviousUnfinishedLine();
  fRenderBuffer.str(std::string());
  // The line feed comes before a line, not after it, so the last line stays open for more text.
  if (fList->fAtFirstLine)
    fList->fAtFirstLine = false;
  else
    fRenderBuffer << '\n';
  RenderTimestamp();
  fRenderBuffer << ((flags & 1) ? "+" : " ") << ": " << name;
  if (name.size() < kLineNameWidth) fRenderBuffer << std::string(kLineNameWidth - name.size(), ' ');
  fRenderBuffer << ": ";
}

// ---- simple entries ----

void ErrorEvent::RenderToViewmodel() {
  RenderStartOfLine(fKind, 0);
  fRenderBuffer << fText;
  AppendToViewmodel();
}

void KeyboardConfigEvent::RenderToViewmodel() {
  if (fRepeatsTheOneBefore) {
    AppendEmptyToViewmodel();
    return;
  }
  RenderStartOfLine("Keyboard Cfg", 0);
  const std::pair<const char*, const std::string*> parts[] = {{"keycodes: ", &fKeycodes},
                                                              {"geometry: ", &fGeometry},
                                                              {"symbols: ", &fSymbols},
                                                              {"types: ", &fTypes},
                                                              {"compat: ", &fCompat}};
  bool first = true;
  for (const auto& [label, value] : parts) {
    if (value->empty()) continue;
    if (!first) fRenderBuffer << ", ";
    first = false;
    fRenderBuffer << label << '"' << *value << '"';
  }
  AppendToViewmodel();
}

void ChangeGroupEvent::RenderToViewmodel() {
  RenderStartOfLine("Keysym-Group", 0);
  WriteNamedNumber(fRenderBuffer, fName, "Keysym-Group ", fGroup);
  AppendToViewmodel();
}

void IndicatorEvent::RenderToViewmodel() {
  if (!fList->GetShowIndicatorEvents()) {
    AppendEmptyToViewmodel();
    return;
  }
  RenderStartOfLine(fOn ? "KB-LED on" : "KB-LED off", 0);
  WriteNamedNumber(fRenderBuffer, fName, "LED ", fIndex);
  AppendToViewmodel();
}

void KeyRecMode_Disabled_Event::RenderToViewmodel() {
  RenderStartOfLine("KeyRecMode", 0);
  fRenderBuffer << "Disabled";
  AppendToViewmodel();
}

void KeyRecMode_EnabledWithoutKeycode_Event::RenderToViewmodel() {
  RenderStartOfLine("KeyRecMode", 0);
  fRenderBuffer << "EnabledWithoutKeycodes: " << fKeysPressed << " keys pressed.";
  AppendToViewmodel();
}

void KeyRecMode_Enabled_Event::RenderToViewmodel() {
  RenderStartOfLine("KeyRecMode", 0);
  if (fPressedKeyEvents.empty())
    fRenderBuffer << "Enabled. No Keys are pressed.";
  else
    fRenderBuffer << "Enabled. Pressed Keys in the following lines. ";
  AppendToViewmodel();
  for (const Ptr<KeyEventWithKeycode>& key : fPressedKeyEvents) key->RenderToViewmodel();
}

// ---- buttons ----

void ButtonEvent::RenderToViewmodel() {
  // Each option is tested against its own value, so an illegal value is not hidden and shows up
  // with the error name.
  if ((fPressOrRelease == kPress && !fList->GetShowButtonPressEvents()) ||
      (fPressOrRelease == kRelease && !fList->GetShowButtonReleaseEvents())) {
    AppendEmptyToViewmodel();
    return;
  }
  // A button event is never "held at key-recording start": 2 is illegal here as well.
  std::string name = PressReleaseName(fPressOrRelease, "ButtonPress", "ButtonRelease", nullptr,
                                      "ButtonEvent");
  RenderStartOfLine(name, 0);
  if (!fModifiers.empty()) fRenderBuffer << fModifiers << '-';
  if (fButtonName.empty())
    fRenderBuffer << "Button #" << fButton;
  else
    fRenderBuffer << fButtonName;
  fRenderBuffer << " at (" << fX << ',' << fY << ",screen" << fScreen << ')';
  AppendToViewmodel();
}

// ---- key events and the key-line compression ----

bool KeyEvent::Question_StartNewLineForCompressableKeypress() {
  // With limits of 5 s, 2 s and 40, a line begun at 10 s whose last key came at 14 s still takes a
  // key at 15 s, but not one at 15.1 s. The count is tested before the text is added, so a line of
  // 39 bytes can grow past 40.
  const KSPlayEventList& l = *fList;
  return l.fCompressedLineKind != fLineKind ||
         fTime > l.fCompressedLineStart + l.GetMaxTimespanForCompressedKeyEventsLine() ||
         fTime > l.fLastCompressedEventTime +
                     l.GetMaxPauseBetweenKeypressesInCompressedKeyEventsLine() ||
         l.fCountInCompressedLine >= l.GetMaxCharsInCompressedKeyEventsLine();
}

void KeyEvent::StartNewLineForCompressableKeyPressIfNecessary(const std::string& name) {
  if (Question_StartNewLineForCompressableKeypress()) {
    RenderStartOfLine(name, 1);
    // Must follow RenderStartOfLine, which closes the previous line by setting the kind to 0; in
    // the reverse order the line just begun would count as closed.
    IndicateStartOfNewKeyEventsLine();
  } else {
    fRenderBuffer.str(std::string());
  }
}

void KeyEvent::AddToCompressedKeyEventsLine(const std::string& text) {
  fRenderBuffer << text;
  fList->fCountInCompressedLine += text.size();
  fList->fLastCompressedEventTime = fTime;
}

void KeyEvent::IndicateStartOfNewKeyEventsLine() {
  fList->fCompressedLineKind = fLineKind;
  fList->fCompressedLineStart = fTime;
  fList->fCountInCompressedLine = 0;
}

void KeyEventWithoutKeycode::RenderToViewmodel() {
  if (!fList->GetCompressKeyEvents()) {
    std::string name = PressReleaseName(fPressOrRelease, "KeyPress", "KeyRelease", nullptr,
                                        "KeyEventWithoutKeycode");
    RenderStartOfLine(name, 0);
    fRenderBuffer << "Unknown Key, " << fKeysPressed << " Keys are pressed after " << name << '.';
  } else if (fPressOrRelease == kPress) {
    // Three presses in close succession give "***" on one line. Releases add nothing and leave the
    // times alone, so the pause is measured between presses.
    StartNewLineForCompressableKeyPressIfNecessary("UnknownKeys");
    fRenderBuffer << '*';
    fList->fCountInCompressedLine += 1;
    fList->fLastCompressedEventTime = fTime;
  } else {
    fRenderBuffer.str(std::string());
  }
  AppendToViewmodel();
}

KeyEventWithKeycode::KeyEventWithKeycode(KSPlayEventList* list, Time t,
                                         EPressOrRelease pressOrRelease, uint32_t keycode,
                                         std::string keysymName, std::string text,
                                         std::string modifiers, bool isModifierKey)
    : KeyEvent(list, t, 1), fPressOrRelease(pressOrRelease), fKeycode(keycode),
      fKeysymName(std::move(keysymName)), fText(std::move(text)), fModifiers(std::move(modifiers)),
      fIsModifierKey(isModifierKey) {
  // With NumLock left in, fModifiers would not be empty while it is on, and plain typed text could
  // not join a compressed line.
  KSPlayEventList::RemoveModFromModString(fModifiers, "NumLock");
}

std::string KeyEventWithKeycode::ShownKeyName() const {
  if (fKeysymName.empty()) return "keycode" + std::to_string(fKeycode);
  // "Shift_L" becomes "LeftShift" and "Control_R" becomes "RightControl"; a key without a name and
  // with keycode 38 has already become "keycode38". The size checks leave a name of just "_L" as
  // it is and keep the subtraction from wrapping.
  std::string stem = fKeysymName.substr(0, fKeysymName.size() >= 2 ? fKeysymName.size() - 2 : 0);
  if (fKeysymName.size() > 2 && EndsWith(fKeysymName, "_L")) return "Left" + stem;
  if (fKeysymName.size() > 2 && EndsWith(fKeysymName, "_R")) return "Right" + stem;
  return fKeysymName;
}

void KeyEventWithKeycode::RenderToViewmodel() {
  const KSPlayEventList& l = *fList;
  bool shown;
  if (fIsModifierKey)
    shown = l.GetShowModifierKeys();
  else if (fPressOrRelease == kPress)
    shown = l.GetShowKeyPresses();
  else if (fPressOrRelease == kRelease)
    shown = l.GetShowKeyReleases();
  else
    shown = true;
  if (!shown) {
    AppendEmptyToViewmodel();
    return;
  }

  // Only plain text is gathered. A key with modifiers or without text falls through to a line of
  // its own, which ends the open one. While compression is on, the release of such a text key
  // writes nothing even if releases are shown.
  if (l.GetCompressKeyEvents() && fPressOrRelease != kHeldAtKeyRecStart && !fText.empty() &&
      fModifiers.empty()) {
    if (fPressOrRelease == kPress) {
      StartNewLineForCompressableKeyPressIfNecessary("Keys-Text");
      AddToCompressedKeyEventsLine(fText);
    } else {
      fRenderBuffer.str(std::string());
    }
    AppendToViewmodel();
    return;
  }

  std::string name = PressReleaseName(fPressOrRelease, "KeyPress", "KeyRelease", "    Key",
                                      "KeyEventWithKeycode");
  RenderStartOfLine(name, 0);
  // Keysym "Return" without text and modifiers "Alt" give "<Alt-Return>"; a modifier key leaves
  // out the modifiers, as in "<LeftShift>". Text "c" with "Control" gives "<Control-c>", while
  // text without modifiers stands bare.
  if (fText.empty()) {
    fRenderBuffer << '<';
    if (!fModifiers.empty() && !fIsModifierKey) fRenderBuffer << fModifiers << '-';
    fRenderBuffer << ShownKeyName() << '>';
  } else if (fModifiers.empty()) {
    fRenderBuffer << fText;
  } else {
    fRenderBuffer << '<' << fModifiers << '-' << fText << '>';
  }
  if (l.GetShowKeySymNames()) fRenderBuffer << ", keysym=\"" << fKeysymName << '"';
  if (l.GetShowKeyCodes()) fRenderBuffer << ", keycode=" << fKeycode;
  AppendToViewmodel();
}

// ---- pointer motion and its compression ----

bool MovePointerEvent::Question_StartNewLineForCompressableKeypress() {
  const KSPlayEventList& l = *fList;
  // The kind is tested first because the times and the count have a meaning only while a pointer
  // line is open. Only written positions count: with a limit of 4, the motion after the fourth
  // starts a new line.
  return l.fCompressedLineKind != 3 ||
         fTime > l.fCompressedLineStart + l.GetMaxTimespanForCompressedPointerMoveEventsLine() ||
         fTime > l.fLastCompressedEventTime +
                     l.GetMaxPauseBetweenMouseMovesInCompressedKeyEventsLine() ||
         l.fCountInCompressedLine >= l.GetMaxPositionsInCompressedPointerMoveEventsLine();
}

bool MovePointerEvent::StartNewLineForCompressableMovePointerIfNecessary() {
  if (!Question_StartNewLineForCompressableKeypress()) {
    fRenderBuffer.str(std::string());
    return false;
  }
  // Writes a held-back position to the old line first. That raises the count, so the reset below
  // has to come afterwards.
  RenderStartOfLine("MovePointer", 1);
  IndicateStartOfNewMovePointerEventsLine();
  return true;
}

void MovePointerEvent::IndicateStartOfNewMovePointerEventsLine() {
  fList->fCompressedLineKind = 3;
  fList->fCompressedLineStart = fTime;
  fList->fCountInCompressedLine = 0;
}

void MovePointerEvent::RenderToCompressedLineInViewmodel(bool first) {
  KSPlayEventList& l = *fList;
  if (first) {
    fRenderBuffer << "to (" << fX << ',' << fY << ",screen" << fScreen << ')';
  } else {
    fRenderBuffer << "-(" << fX << ',' << fY;
    // The screen is repeated only on a change: "to (1,2,screen0)", then "-(3,4)", then
    // "-(5,6,screen1)". The comparison needs the previous screen, so fLastShownScreen is updated
    // below.
    if (fScreen != l.fLastShownScreen) fRenderBuffer << ",screen" << fScreen;
    fRenderBuffer << ')';
  }
  l.fLastShownPositionTime = fTime;
  l.fCountInCompressedLine += 1;
  l.fLastShownScreen = fScreen;
  // Keeps this entry alive while it writes itself: it may be the held-back one.
  Ptr<EvList_Object> self(this);
  l.fPendingMovePointerEvent = nullptr;
  AppendToViewmodel();
}

void MovePointerEvent::RenderToViewmodel() {
  KSPlayEventList& l = *fList;
  if (!l.GetShowMovePointerEvents()) return;
  if (!l.GetCompressMovePointerEvents()) {
    RenderStartOfLine("MovePointer", 0);
    fRenderBuffer << "to (" << fX << ',' << fY << ") screen " << fScreen;
    AppendToViewmodel();
    return;
  }
  if (StartNewLineForCompressableMovePointerIfNecessary()) {
    RenderToCompressedLineInViewmodel(true);
  } else if (fTime < l.fLastShownPositionTime + l.GetMinPauseBetweenShowingPosition()) {
    // With a minimum pause of 1 s and a position shown at 0 s, those at 0.4 s and 0.8 s are held
    // back, the later replacing the earlier. One at 1.2 s is shown and that of 0.8 s is dropped;
    // if another line begins instead, that of 0.8 s is written before it.
    l.fPendingMovePointerEvent = Ptr<MovePointerEvent>(this);
    AppendEmptyToViewmodel();
  } else {
    RenderToCompressedLineInViewmodel(false);
  }
  // Set last, because the decision above needs the previous time. Held-back positions count too,
  // so the pause is measured between motions, not between shown positions.
  l.fLastCompressedEventTime = fTime;
}

}  // namespace play_eventlist
}  // namespace kestrel
