// The key and button state's side of the event list in the GUI: the Motif view and the
// option toggles.
#include "Play/inputvis/KSPlay_ButtonKeyState.h"

#include "Play/inputvis/KSPlay_EventListViewModel_Motif.h"

namespace kestrel {

void KSPlay_ButtonKeyState::SetEventListMotifWidget(Widget parent) {
  fEventList->SetViewmodel(Ptr<play_eventlist::ViewModel>(
      new KSPlay_EventListViewModel_Motif_ScrolledText(parent)));
}

void KSPlay_ButtonKeyState::DeleteEventListMotifWidget() { fEventList->DeleteViewmodel(); }

void KSPlay_ButtonKeyState::ManageChildWidgetsOfEventList() {
  // Null while no view is attached. A view model that does not override ManageChildWidgets
  // inherits an empty one, so the call has no effect there.
  Ptr<play_eventlist::ViewModel> view = fEventList->GetViewmodel();
  if (view) view->ManageChildWidgets();
}

void KSPlay_ButtonKeyState::AddMotifToggleButtonForEventListConfig(
    Widget toggle, ksplay_keybutton::MotifToggleButtonForEventListConfig::Setter setter,
    ksplay_keybutton::MotifToggleButtonForEventListConfig::Getter getter) {
  Ptr<ksplay_keybutton::MotifToggleButtonForEventListConfig> t(
      new ksplay_keybutton::MotifToggleButtonForEventListConfig(Ptr<KSPlay_ButtonKeyState>(this),
                                                                 toggle, setter, getter));
  // This pointer keeps the binding alive after the function returns; without it the object would
  // be destroyed here and take its callbacks off the toggle again.
  fToggles.push_back(t);
  t->SetValueFromButton();
}

}  // namespace kestrel
