// The dialog's views of the replayed input: the keyboard image (a drawing area the
// player draws the recorded keyboard into) and the event list (a form the player fills
// with its scrolled text) with the toggles of its display options. The player owns what
// is drawn and written; the dialog hands it its widgets while it is mapped.
#include <Xm/DrawingA.h>
#include <Xm/Form.h>
#include <Xm/PanedW.h>
#include <Xm/RowColumn.h>
#include <Xm/ScrolledW.h>
#include <Xm/SeparatoG.h>
#include <Xm/ToggleBG.h>

#include "Play/MotifUI/Brant.h"
#include "Play/MotifUI/BrantDialog.h"
#include "Play/MotifUI/BrantDialogs.h"
#include "Play/engine/KSPlay_ButtonKeyState.h"
#include "Play/inputvis/KSPlay_ButtonKeyState.h"
#include "Play/xobjects/KvPlayEngine.h"

namespace kestrel {

namespace {

// The event list's boolean options in the order the dialog offers them; a row without
// setter is a separator.
struct EventListToggle {
  const char* name;
  BrantDialog::EventListSetter set;
  BrantDialog::EventListGetter get;
};
#define KREL_EVENTLIST_TOGGLE(option) \
  { #option, &KSPlayEventList::Set##option, &KSPlayEventList::Get##option }
const EventListToggle kEventListToggles[] = {
    KREL_EVENTLIST_TOGGLE(ShowKeyPresses),
    KREL_EVENTLIST_TOGGLE(ShowKeyReleases),
    KREL_EVENTLIST_TOGGLE(ShowModifierKeys),
    KREL_EVENTLIST_TOGGLE(CompressKeyEvents),
    KREL_EVENTLIST_TOGGLE(ShowKeySymNames),
    KREL_EVENTLIST_TOGGLE(ShowKeyCodes),
    {"separatorBeforeMouseConfig", nullptr, nullptr},
    KREL_EVENTLIST_TOGGLE(ShowMovePointerEvents),
    KREL_EVENTLIST_TOGGLE(CompressMovePointerEvents),
    KREL_EVENTLIST_TOGGLE(ShowButtonPressEvents),
    KREL_EVENTLIST_TOGGLE(ShowButtonReleaseEvents),
    {"separatorBeforeIndicatorConfig", nullptr, nullptr},
    KREL_EVENTLIST_TOGGLE(ShowIndicatorEvents),
};
#undef KREL_EVENTLIST_TOGGLE

void KeyboardImageExposed(Widget, XtPointer, XtPointer call) {
  auto* cb = static_cast<XmDrawingAreaCallbackStruct*>(call);
  if (cb->event && cb->event->type == Expose) KSPlayCtrl_Indicate_KeyboardVisualization_Expose(&cb->event->xexpose);
}

// The height limits follow the new width, but only once the resize has settled (a
// work procedure) and only for a dialog on screen: an unmapped one's image is not the
// player's.
void KeyboardImageResized(Widget w, XtPointer client, XtPointer) {
  auto* d = static_cast<BrantDialog*>(client);
  Dimension width = 0, height = 0;
  XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, NULL);
  KSPlayCtrl_Indicate_KeyboardVisualization_Resize(width, height);
  if (d->keyboardImageLimitsPending) return;
  d->keyboardImageLimitsPending = true;
  XtAppAddWorkProc(app_context, [](XtPointer c) -> Boolean {
    auto* dd = static_cast<BrantDialog*>(c);
    dd->keyboardImageLimitsPending = false;
    if (dd->mapped) {
      KvError err = nullptr;
      BrantDialogs_KeyboardImage_UpdateGeomConstraints(&err);
      KvError_Release(&err);
    }
    return True;
  }, d);
}

}  // namespace

void BrantDialog::AddToggleButtonForEventListConfig(const char* name, EventListSetter setter,
                                                    EventListGetter getter) {
  Widget toggle = XtVaCreateManagedWidget(name, xmToggleButtonGadgetClass, eventListConfig, NULL);
  KvPlayInternalState.fButtonKeyState->AddMotifToggleButtonForEventListConfig(toggle, setter, getter);
}

void BrantDialog::AddSeparatorForEventListConfig(const char* name) {
  XtVaCreateManagedWidget(name, xmSeparatorGadgetClass, eventListConfig, NULL);
}

void BrantDialog_CreateKeyboardImage(BrantDialog* d) {
  d->keyboardImage = XtVaCreateManagedWidget("keyboardImage", xmDrawingAreaWidgetClass, d->mainArea, NULL);
  XtAddCallback(d->keyboardImage, XmNexposeCallback, KeyboardImageExposed, d);
  XtAddCallback(d->keyboardImage, XmNresizeCallback, KeyboardImageResized, d);
}

void BrantDialog_CreateEventList(BrantDialog* d) {
  Widget area = XtVaCreateManagedWidget("eventListArea", xmFormWidgetClass, d->mainArea, NULL);
  d->eventList = XtVaCreateManagedWidget("eventList", xmFormWidgetClass, area, NULL);
  Widget scrolled = XtVaCreateManagedWidget("eventListConfigScrolled", xmScrolledWindowWidgetClass,
                                            area, XmNscrollingPolicy, XmAUTOMATIC, NULL);
  XtVaSetValues(d->eventList, XmNtopAttachment, XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM,
                XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_WIDGET,
                XmNrightWidget, scrolled, NULL);
  XtVaSetValues(scrolled, XmNtopAttachment, XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM,
                XmNrightAttachment, XmATTACH_FORM, NULL);
  d->eventListConfig = XtVaCreateManagedWidget("eventListConfig", xmRowColumnWidgetClass, scrolled, NULL);
  for (const EventListToggle& t : kEventListToggles) {
    if (t.set) d->AddToggleButtonForEventListConfig(t.name, t.set, t.get);
    else d->AddSeparatorForEventListConfig(t.name);
  }
}

void BrantDialog_AttachInputViews(BrantDialog* d) {
  if (d->keyboardImage && XtIsRealized(d->keyboardImage)) {
    Dimension w = 0, h = 0;
    XtVaGetValues(d->keyboardImage, XmNwidth, &w, XmNheight, &h, NULL);
    KSPlayCtrl_SetKeyboardVisualizationWindow(XtDisplay(d->keyboardImage), d->screenNumber,
                                              XtWindow(d->keyboardImage), w, h);
    KSPlayCtrl_Indicate_KeyboardVisualization_Resize(w, h);
    // The dialog counts as mapped only after this: its limits are set directly.
    BrantDialog_KeyboardImage_UpdateGeomConstraints(d);
  }
  if (d->eventList) {
    KSPlayCtrl_SetEventListMotifWidget(d->eventList);
    KSPlayCtrl_ManageChildWidgetsOfEventList();
  }
}

void BrantDialog_DetachInputViews(BrantDialog* d) {
  if (d->keyboardImage) KSPlayCtrl_SetKeyboardVisualizationWindow(nullptr, 0, 0, 500, 150);
  if (d->mapped && d->eventList) KSPlayCtrl_DeleteEventListMotifWidget();
}

void BrantDialog_KeyboardImage_SetGeomConstraints(BrantDialog* d, int max) {
  if (d->keyboardImage) XtVaSetValues(d->keyboardImage, XmNpaneMinimum, 10, XmNpaneMaximum, max, NULL);
}

void BrantDialog_KeyboardImage_UpdateGeomConstraints(BrantDialog* d) {
  if (!d->keyboardImage) return;
  int max = KSPlayCtrl_KeyboardVisualization_GetMaxHeight();
  BrantDialogs_KeyboardImage_SetGeomConstraints(max < 10 ? 10 : max);
}

}  // namespace kestrel
