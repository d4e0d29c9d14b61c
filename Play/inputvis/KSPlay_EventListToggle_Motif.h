// The GUI's event-list options are Motif toggle buttons: one object binds one toggle to
// one boolean option of the event list, given as the list's setter and getter. Whenever
// the toggle changes, the option follows.
//
// The key and button state owns its toggles; each refers back only weakly, so the two
// never keep each other alive. GUI thread only.
#pragma once

#include <Xm/Xm.h>

#include "Play/inputvis/KSPlayEventList.h"
#include "objects/KSObject.h"
#include "objects/KSWeakPtr.h"

namespace kestrel {

class KSPlay_ButtonKeyState;

namespace ksplay_keybutton {

class MotifToggleButtonForEventListConfig : public KSObject {
 public:
  using Setter = void (KSPlayEventList::*)(bool);
  using Getter = bool (KSPlayEventList::*)() const;

  // Adds itself to the toggle's value-changed and destroy callbacks.
  MotifToggleButtonForEventListConfig(const Ptr<KSPlay_ButtonKeyState>& buttonKeyState,
                                      Widget toggle, Setter setter, Getter getter);
  // Removes those callbacks, unless the toggle was destroyed first.
  ~MotifToggleButtonForEventListConfig() override;

  // Sets the option; nothing once the key and button state or its event list is gone.
  void SetValue(bool value);
  // Sets the option from the toggle's present state.
  void SetValueFromButton();
  static void ValueChangedCallback(Widget widget, XtPointer clientData, XtPointer callData);
  static void DestroyCallback(Widget widget, XtPointer clientData, XtPointer callData);

 private:
  KSWeakPtr<KSPlay_ButtonKeyState> fWeakButtonKeyState;
  Widget fToggleWidget;
  Setter fSetter;
  // Kept beside the setter for whoever wants to read the option back; not called here.
  Getter fGetter;
};

}  // namespace ksplay_keybutton
}  // namespace kestrel
