/*
 * Carries the state of a Motif toggle button into an option of the event list. The constructor
 * registers the object with the widget; from then on a change arrives in ValueChangedCallback and
 * goes through SetValue to the list's setter. The list is looked up anew each time, so a replaced
 * or vanished one is noticed.
 */
#include "Play/inputvis/KSPlay_EventListToggle_Motif.h"

#include <Xm/ToggleB.h>

#include "Play/inputvis/KSPlay_ButtonKeyState.h"

namespace kestrel {
namespace ksplay_keybutton {

MotifToggleButtonForEventListConfig::MotifToggleButtonForEventListConfig(
    const Ptr<KSPlay_ButtonKeyState>& buttonKeyState, Widget toggle, Setter setter, Getter getter)
    : KSObject(kWeakPtrsNotAllowed), fWeakButtonKeyState(buttonKeyState), fToggleWidget(toggle),
      fSetter(setter), fGetter(getter) {
  // Xt keeps the bare pointer to this object, so the destructor must remove the callbacks with the
  // same function and data.
  XtAddCallback(fToggleWidget, XmNvalueChangedCallback, ValueChangedCallback, this);
  XtAddCallback(fToggleWidget, XmNdestroyCallback, DestroyCallback, this);
}

MotifToggleButtonForEventListConfig::~MotifToggleButtonForEventListConfig() {
  if (!fToggleWidget) return;
  XtRemoveCallback(fToggleWidget, XmNvalueChangedCallback, ValueChangedCallback, this);
  XtRemoveCallback(fToggleWidget, XmNdestroyCallback, DestroyCallback, this);
}

// The GUI destroys its dialogs (and with them the toggles) before the key and button
// state goes at exit: a destroyed toggle is forgotten, not touched again.
void MotifToggleButtonForEventListConfig::DestroyCallback(Widget, XtPointer clientData, XtPointer) {
  // The null stops the destructor and SetValueFromButton from using the dead widget.
  static_cast<MotifToggleButtonForEventListConfig*>(clientData)->fToggleWidget = nullptr;
}

void MotifToggleButtonForEventListConfig::SetValue(bool value) {
  // Holding a counted pointer keeps the state alive until the setter returns.
  Ptr<KSPlay_ButtonKeyState> state = fWeakButtonKeyState.Promote();
  if (!state) return;
  Ptr<KSPlayEventList> list = state->GetEventList();
  if (!list) return;
  (list.Get()->*fSetter)(value);
}

void MotifToggleButtonForEventListConfig::SetValueFromButton() {
  if (!fToggleWidget) return;
  Boolean set = False;
  XtVaGetValues(fToggleWidget, XmNset, &set, nullptr);
  SetValue(set != 0);
}

void MotifToggleButtonForEventListConfig::ValueChangedCallback(Widget widget, XtPointer clientData,
                                                              XtPointer callData) {
  auto* self = static_cast<MotifToggleButtonForEventListConfig*>(clientData);
  auto* record = static_cast<XmToggleButtonCallbackStruct*>(callData);
  self->SetValue(record->set != 0);
}

}  // namespace ksplay_keybutton
}  // namespace kestrel
