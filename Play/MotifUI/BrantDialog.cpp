// The main dialog: widget tree, layout, reports to the controller, and the operations
// the controller shows its state with.
#include "Play/MotifUI/BrantDialog.h"

#include <Xm/BulletinB.h>
#include <Xm/DrawingA.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/MessageB.h>
#include <Xm/PanedW.h>
#include <Xm/Protocols.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/ScrolledW.h>
#include <Xm/SeparatoG.h>
#include <Xm/TextF.h>
#include <Xm/ToggleBG.h>
#include <X11/Shell.h>
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Play/MotifUI/Brant.h"
#include "Play/MotifUI/BrantControl.h"
#include "Play/MotifUI/BrantDialogInFront.h"
#include "Play/MotifUI/BrantDialogs.h"
#include "Play/MotifUI/BrantFileDialogs.h"
#include "Play/engine/KSPlay_ButtonKeyState.h"
#include "base/KrelXtConfig.h"

namespace kestrel {

namespace {

// Builds the Motif main dialog and keeps its display in step with the controller.
// BrantDialog_Create copies the configuration into a new BrantDialog and builds the widget tree;
// BrantDialog_Realize then makes the X windows and drawing resources that need a live window, and
// BrantDialog_Map shows the shell. User actions leave through callbacks that carry the dialog as
// client data, while labels, level bar and playback area are changed through the functions further
// down. Size changes come back as ConfigureNotify events, which queue work procedures that lay the
// dialog out again.
struct EntryFieldResources {
  String error, ok;
};
// Both entries carry a default, so a colour name results even when no resource file sets one. The
// offsets tie them to EntryFieldResources, whose fields must therefore stay String.
XtResource kEntryFieldResources[] = {
    {(String) "ErrorBackground", (String) "errorBackground", XtRString, sizeof(String),
     XtOffsetOf(EntryFieldResources, error), XtRString, (XtPointer) "#FF0000"},
    {(String) "OkBackground", (String) "okBackground", XtRString, sizeof(String),
     XtOffsetOf(EntryFieldResources, ok), XtRString, (XtPointer) "#8888FF"},
};

// An empty colour leaves the background alone. The colour is passed as text with XtVaTypedArg, so
// Xt converts it to a pixel for this widget; the size counts the terminating NUL, hence the + 1.
void SetBackground(Widget w, const std::string& colour) {
  if (!w || colour.empty()) return;
  XtVaSetValues(w, XtVaTypedArg, XmNbackground, XmRString, colour.c_str(), colour.size() + 1,
                NULL);
}


// The lambda captures nothing, so it converts to a plain XtCallbackProc. The client data is cast
// without a check: whoever registers a REPORT callback must pass the BrantDialog itself.
#define REPORT(fn)                                                     \
  [](Widget, XtPointer client, XtPointer) { fn(static_cast<BrantDialog*>(client)); }

Widget Label(const char* name, Widget parent) {
  return XtVaCreateManagedWidget(name, xmLabelWidgetClass, parent, NULL);
}

Widget Form(const char* name, Widget parent) {
  return XtVaCreateManagedWidget(name, xmFormWidgetClass, parent, NULL);
}

// Sets only the constraints the caller names: KEEP leaves an attachment and a null pointer leaves
// a neighbour widget as it is, so values from resource files or earlier calls survive. These are
// constraint resources of a Form, so the parent of w must be one.
void Attach(Widget w, unsigned char top, Widget topW, unsigned char bottom, Widget bottomW,
            unsigned char left, Widget leftW, unsigned char right, Widget rightW) {
  Arg args[8];
  int n = 0;
  if (top != 255) { XtSetArg(args[n], XmNtopAttachment, top); n++; }
  if (topW) { XtSetArg(args[n], XmNtopWidget, topW); n++; }
  if (bottom != 255) { XtSetArg(args[n], XmNbottomAttachment, bottom); n++; }
  if (bottomW) { XtSetArg(args[n], XmNbottomWidget, bottomW); n++; }
  if (left != 255) { XtSetArg(args[n], XmNleftAttachment, left); n++; }
  if (leftW) { XtSetArg(args[n], XmNleftWidget, leftW); n++; }
  if (right != 255) { XtSetArg(args[n], XmNrightAttachment, right); n++; }
  if (rightW) { XtSetArg(args[n], XmNrightWidget, rightW); n++; }
  XtSetValues(w, args, n);
}
// Lies outside the small XmATTACH_ values, so it cannot be mistaken for a real attachment; Attach
// compares with the same 255.
constexpr unsigned char KEEP = 255;

void DialogAreaConfigured(Widget, XtPointer client, XEvent* event, Boolean*) {
  if (event->type != ConfigureNotify) return;
  auto* d = static_cast<BrantDialog*>(client);
  // FitDialogArea sets sizes itself, so it is put off to a work procedure instead of changing
  // geometry during event dispatch. mapped is tested only when the procedure runs, since the
  // dialog may have been unmapped in between. True removes the procedure after one run.
  XtAppAddWorkProc(app_context, [](XtPointer c) -> Boolean {
    auto* dd = static_cast<BrantDialog*>(c);
    if (dd->mapped) dd->FitDialogArea();
    return True;
  }, d);
}

void ClipWindowConfigured(Widget, XtPointer client, XEvent* event, Boolean*) {
  if (event->type != ConfigureNotify) return;
  auto* d = static_cast<BrantDialog*>(client);
  // The size is recorded at once and the layout runs later, so after several quick events the
  // queued runs work with the newest size.
  d->clipW = event->xconfigure.width;
  d->clipH = event->xconfigure.height;
  XtAppAddWorkProc(app_context, [](XtPointer c) -> Boolean {
    static_cast<BrantDialog*>(c)->ConfigureSubwindowsOfRecordAndPlaybackAreaClipWindow();
    return True;
  }, d);
}

void WmDelete(Widget, XtPointer client, XtPointer) {
  BrantDialog_HandleWmDeleteWindow(static_cast<BrantDialog*>(client));
}

void ExternalSoundSelectorChanged(Widget, XtPointer client, XtPointer call) {
  auto* cb = static_cast<XmToggleButtonCallbackStruct*>(call);
  auto* d = static_cast<BrantDialog*>(client);
  if (cb->set) BrantControl_EnableExternalSoundGUIElem(d);
  else BrantControl_DisableExternalSoundGUIElem(d);
}

// Runs whenever the field's text changes, also while a time is half typed. A text that parses is
// shown as ok, stored and passed on; any other text is shown as an error, and a default Time is
// passed on instead.
void ExternalSoundStartChanged(Widget w, XtPointer client, XtPointer) {
  auto* d = static_cast<BrantDialog*>(client);
  char* text = XmTextFieldGetString(w);
  bool ok = false;
  Time t = BrantDialog::AbsTimeStringToTime(text ? text : "", &ok);
  XtFree(text);
  if (ok) {
    d->externalSoundFieldConfig->ShowOk(w);
    // Stored before it is passed on, so a call of SetExternalSoundBeginTime with the same time
    // returns at once and does not rewrite the text under the user's cursor.
    d->externalSoundBeginTime = t;
    BrantDialogs_SetExternalSoundBeginTime(t, d);
  } else {
    d->externalSoundFieldConfig->ShowError(w);
    BrantDialogs_SetExternalSoundBeginTime(Time(), d);
  }
}

// Each table row ties a configuration flag to a widget name, the member that receives the widget
// and the controller function to call. The row order is the order on screen from left to right.
// The slot of a hidden button is not written, so users of these members must test them, as is done
// for breakButton.
void BuildUpperArea(BrantDialog* d) {
  struct ButtonDef {
    bool show;
    const char* name;
    Widget* slot;
    XtCallbackProc report;
  } defs[] = {
      {d->showRec, "recordButton", &d->recordButton, REPORT(BrantControl_RecordButtonPressed)},
      {d->showPlay, "playButton", &d->playButton, REPORT(BrantControl_PlayButtonPressed)},
      {d->showPause, "pauseButton", &d->pauseButton, REPORT(BrantControl_PauseButtonPressed)},
      {d->showStop, "breakButton", &d->breakButton, REPORT(BrantControl_BreakButtonPressed)},
      {d->showLoad, "loadButton", &d->loadButton, REPORT(BrantControl_LoadButtonPressed)},
      {d->showSave, "saveButton", &d->saveButton, REPORT(BrantControl_SaveButtonPressed)},
      {d->showHide, "hideButton", &d->hideButton, REPORT(BrantControl_HideButtonPressed)},
      {d->showExport, "exportButton", &d->exportButton, REPORT(BrantControl_ExportButtonPressed)},
      {d->showQuit, "quitButton", &d->quitButton, REPORT(BrantControl_CloseButtonPressed)},
  };
  Widget previous = nullptr;
  for (auto& def : defs) {
    if (!def.show) continue;
    Widget b = XtVaCreateManagedWidget(def.name, xmPushButtonWidgetClass, d->upperArea, NULL);
    XtAddCallback(b, XmNactivateCallback, def.report, d);
    // The first visible button hangs on the form's left edge and each later one on its left
    // neighbour, so a hidden button leaves no gap.
    if (previous) Attach(b, KEEP, nullptr, KEEP, nullptr, XmATTACH_WIDGET, previous, KEEP, nullptr);
    else Attach(b, KEEP, nullptr, KEEP, nullptr, XmATTACH_FORM, nullptr, KEEP, nullptr);
    *def.slot = b;
    previous = b;
  }
  // With recomputeSize off the button keeps its width when its label changes, and its neighbours
  // stay where they are.
  if (d->breakButton) XtVaSetValues(d->breakButton, XmNrecomputeSize, False, NULL);
  d->fileElem = Form("fileElem", d->upperArea);
  if (previous)
    Attach(d->fileElem, KEEP, nullptr, KEEP, nullptr, XmATTACH_WIDGET, previous, KEEP, nullptr);
  d->fileLabel = Label("fileLabel", d->fileElem);
  d->showFileLabel = Label("showFileLabel", d->fileElem);
  Attach(d->showFileLabel, KEEP, nullptr, KEEP, nullptr, XmATTACH_WIDGET, d->fileLabel, KEEP, nullptr);
}

void BuildLowerArea(BrantDialog* d) {
  d->speedElem = Form("speedElem", d->lowerArea);
  Widget speedLabel = Label("speedLabel", d->speedElem);
  d->setSpeedButtons = XtVaCreateWidget("setSpeedButtons", xmRowColumnWidgetClass, d->speedElem,
                                        XmNorientation, XmHORIZONTAL, NULL);
  // This call has to fill d->speedScale, which the next lines attach and manage; it therefore
  // cannot move further down.
  BrantDialog_CreateSpeedControls(d);
  Attach(d->speedScale, XmATTACH_WIDGET, speedLabel, KEEP, nullptr, KEEP, nullptr, KEEP, nullptr);
  XtManageChild(d->speedScale);
  Widget slow = Label("slowLabel", d->speedElem);
  Widget quick = Label("quickLabel", d->speedElem);
  XtVaSetValues(slow, XmNtopWidget, d->speedScale, NULL);
  XtVaSetValues(quick, XmNtopWidget, d->speedScale, NULL);
  Attach(d->setSpeedButtons, XmATTACH_WIDGET, slow, XmATTACH_FORM, nullptr, XmATTACH_FORM,
         nullptr, XmATTACH_FORM, nullptr);
  XtManageChild(d->setSpeedButtons);

  d->timeElem = Form("timeElem", d->lowerArea);
  Widget heading = Label("timeHeadingLabel", d->timeElem);
  d->timeJumpButtons = XtVaCreateWidget("timeJumpButtons", xmFormWidgetClass, d->timeElem, NULL);
  d->rewindButtons = XtVaCreateWidget("rewindButtons", xmRowColumnWidgetClass, d->timeJumpButtons,
                                      XmNorientation, XmHORIZONTAL, NULL);
  d->forwardButtons = XtVaCreateWidget("forwardButtons", xmRowColumnWidgetClass,
                                       d->timeJumpButtons, XmNorientation, XmHORIZONTAL, NULL);
  // As with the speed controls, d->timeScale must be set by this call before it is attached below.
  BrantDialog_CreateTimeControls(d);
  Attach(d->timeScale, XmATTACH_WIDGET, heading, KEEP, nullptr, KEEP, nullptr, KEEP, nullptr);
  XtManageChild(d->timeScale);
  Widget beginElem = Form("beginTimeElem", d->timeElem);
  Widget endElem = Form("endTimeElem", d->timeElem);
  XtVaSetValues(beginElem, XmNtopWidget, d->timeScale, NULL);
  XtVaSetValues(endElem, XmNtopWidget, d->timeScale, NULL);
  Widget beginLabel = Label("beginTimeLabel", beginElem);
  d->showBeginTimeLabel = Label("showBeginTimeLabel", beginElem);
  XtVaSetValues(d->showBeginTimeLabel, XmNleftWidget, beginLabel, NULL);
  Widget endLabel = Label("endTimeLabel", endElem);
  d->showEndTimeLabel = Label("showEndTimeLabel", endElem);
  XtVaSetValues(d->showEndTimeLabel, XmNrightWidget, endLabel, NULL);
  Attach(d->timeJumpButtons, XmATTACH_WIDGET, beginElem, KEEP, nullptr, XmATTACH_FORM, nullptr,
         XmATTACH_FORM, nullptr);
  Attach(d->rewindButtons, XmATTACH_FORM, nullptr, KEEP, nullptr, XmATTACH_FORM, nullptr, KEEP,
         nullptr);
  Attach(d->forwardButtons, XmATTACH_FORM, nullptr, KEEP, nullptr, KEEP, nullptr, XmATTACH_FORM,
         nullptr);
  // Managed from the inside out: the enclosing form comes last, when both rows have their
  // attachments, so it does not lay them out repeatedly.
  XtManageChild(d->rewindButtons);
  XtManageChild(d->forwardButtons);
  XtManageChild(d->timeJumpButtons);

  d->recLevelElem = Form("recLevelElem", d->lowerArea);
  Widget recLabel = Label("recLevelLabel", d->recLevelElem);
  d->recLevelIndicator = XtVaCreateManagedWidget("recLevelIndicator", xmDrawingAreaWidgetClass,
                                                 d->recLevelElem, XmNheight, 12, NULL);
  Attach(d->recLevelIndicator, XmATTACH_WIDGET, recLabel, KEEP, nullptr, XmATTACH_FORM, nullptr,
         XmATTACH_FORM, nullptr);
  char text[64];
  Widget low = Label("recLevelLowLabel", d->recLevelElem);
  snprintf(text, sizeof text, "%2.0f dB", KrelXtConfig.minRecLevelShow);
  BrantDialog_SetLabelText(low, text);
  Widget high = Label("recLevelHighLabel", d->recLevelElem);
  snprintf(text, sizeof text, "%2.0f dB", KrelXtConfig.maxRecLevelShow);
  BrantDialog_SetLabelText(high, text);
  Attach(low, XmATTACH_WIDGET, d->recLevelIndicator, KEEP, nullptr, XmATTACH_FORM, nullptr, KEEP, nullptr);
  Attach(high, XmATTACH_WIDGET, d->recLevelIndicator, KEEP, nullptr, KEEP, nullptr, XmATTACH_FORM, nullptr);

  // With the option off none of these widgets is created, which is why later functions test
  // members such as externalSoundStartField before use.
  if (d->showLoadExternalSound) {
    Widget e = d->loadExternalSoundElem = Form("loadExternalSoundElem", d->lowerArea);
    d->includeExternalSoundSelector = XtVaCreateManagedWidget(
        "includeExternalSoundSelector", xmToggleButtonGadgetClass, e, XmNtopAttachment,
        XmATTACH_FORM, NULL);
    XtAddCallback(d->includeExternalSoundSelector, XmNvalueChangedCallback,
                  ExternalSoundSelectorChanged, d);
    d->loadExternalSoundButton = XtVaCreateManagedWidget("loadExternalSoundButton",
                                                         xmPushButtonWidgetClass, e, NULL);
    XtAddCallback(d->loadExternalSoundButton, XmNactivateCallback,
                  REPORT(BrantControl_LoadExternalSoundButtonPressed), d);
    Attach(d->loadExternalSoundButton, XmATTACH_WIDGET, d->includeExternalSoundSelector, KEEP,
           nullptr, XmATTACH_FORM, nullptr, KEEP, nullptr);
    d->externalSoundFileLabel = Label("externalSoundFileLabel", e);
    d->showExternalSoundFileLabel = Label("showExternalSoundFileLabel", e);
    Attach(d->externalSoundFileLabel, XmATTACH_WIDGET, d->includeExternalSoundSelector, KEEP,
           nullptr, XmATTACH_WIDGET, d->loadExternalSoundButton, KEEP, nullptr);
    Attach(d->showExternalSoundFileLabel, XmATTACH_WIDGET, d->includeExternalSoundSelector, KEEP,
           nullptr, XmATTACH_WIDGET, d->externalSoundFileLabel, KEEP, nullptr);
    d->externalSoundStartLabel = Label("externalSoundStartLabel", e);
    Attach(d->externalSoundStartLabel, XmATTACH_WIDGET, d->loadExternalSoundButton, KEEP, nullptr,
           XmATTACH_FORM, nullptr, KEEP, nullptr);
    d->externalSoundStartField = XtVaCreateManagedWidget("externalSoundStartField",
                                                         xmTextFieldWidgetClass, e, NULL);
    Attach(d->externalSoundStartField, XmATTACH_WIDGET, d->loadExternalSoundButton, KEEP,
           nullptr, XmATTACH_WIDGET, d->externalSoundStartLabel, KEEP, nullptr);
    // The colours are looked up as resources of this field, but the object also serves to colour
    // the file name label.
    d->externalSoundFieldConfig =
        std::make_unique<BrantDialog_EntryFieldConfig>(d->externalSoundStartField);
    // Read before anything recolours the label, so that an empty file name can bring the original
    // background back.
    XtVaGetValues(d->showExternalSoundFileLabel, XmNbackground, &d->externalSoundFileLabelBackground, NULL);
    XtAddCallback(d->externalSoundStartField, XmNvalueChangedCallback, ExternalSoundStartChanged, d);
    Attach(e, KEEP, nullptr, XmATTACH_FORM, nullptr, XmATTACH_FORM, nullptr, XmATTACH_FORM, nullptr);
    Attach(d->showExternalSoundFileLabel, KEEP, nullptr, KEEP, nullptr, KEEP, nullptr, XmATTACH_FORM, nullptr);
    XtVaSetValues(d->timeElem, XmNbottomAttachment, XmATTACH_WIDGET, XmNbottomWidget, e, NULL);
    for (Widget w : {d->showExternalSoundFileLabel})
      XtVaSetValues(w, XmNrecomputeSize, False, NULL);
    for (Widget w : {d->loadExternalSoundButton, d->externalSoundFileLabel,
                     d->showExternalSoundFileLabel, d->externalSoundStartLabel,
                     d->externalSoundStartField})
      XtSetSensitive(w, False);
  }
}

// The lower area in rows that each get the height their contents ask for: speed with
// the recording level beside it, the playback time below, the external sound at the
// bottom. Placed by fractions of the area, the elements overlapped one another and the
// level and sound elements were squeezed into a column a few pixels wide.
void ArrangeLowerArea(BrantDialog* d) {
  // loadExternalSoundElem is missing without the external sound option, hence the test. This loop
  // must precede the wider right offset of speedElem, which it would otherwise overwrite.
  for (Widget w : {d->speedElem, d->timeElem, d->recLevelElem, d->loadExternalSoundElem})
    if (w) XtVaSetValues(w, XmNleftOffset, 8, XmNrightOffset, 8, XmNtopOffset, 6, XmNbottomOffset, 6, NULL);
  // The level element keeps its own width at the right edge and the speed element takes the rest
  // up to it. XmATTACH_NONE at the bottom lets both keep the height they ask for.
  Attach(d->recLevelElem, XmATTACH_FORM, nullptr, XmATTACH_NONE, nullptr, XmATTACH_NONE, nullptr,
         XmATTACH_FORM, nullptr);
  Attach(d->speedElem, XmATTACH_FORM, nullptr, XmATTACH_NONE, nullptr, XmATTACH_FORM, nullptr,
         XmATTACH_WIDGET, d->recLevelElem);
  XtVaSetValues(d->speedElem, XmNrightOffset, 24, NULL);
  // The time element fills the space left below the speed row: down to the sound element if there
  // is one, otherwise to the form's edge. In the second case the null widget makes Attach skip
  // XmNbottomWidget.
  Attach(d->timeElem, XmATTACH_WIDGET, d->speedElem, d->loadExternalSoundElem ? XmATTACH_WIDGET : XmATTACH_FORM,
         d->loadExternalSoundElem, XmATTACH_FORM, nullptr, XmATTACH_FORM, nullptr);
}

// A label that keeps its size (the texts it shows change all the time) gets the size of
// the widest text it will show, not that of the blank it starts with.
void SizeForWidestText(Widget w, const char* widest, const char* initial) {
  if (!w) return;
  // The label follows the text only while recomputeSize is on. It is switched off before the
  // initial text goes in, or the label would shrink back to the blank.
  XtVaSetValues(w, XmNrecomputeSize, True, NULL);
  BrantDialog_SetLabelText(w, widest);
  XtVaSetValues(w, XmNrecomputeSize, False, NULL);
  BrantDialog_SetLabelText(w, initial);
}

void BuildStatusBar(BrantDialog* d, Widget statusBar) {
  d->statusLabel = Label("statusLabel", statusBar);
  Widget pa = XtVaCreateManagedWidget("progressAndActivity", xmFormWidgetClass, statusBar,
                                      XmNresizable, False, XmNwidth, 110, XmNheight, 20, NULL);
  Attach(pa, XmATTACH_FORM, nullptr, XmATTACH_FORM, nullptr, KEEP, nullptr, XmATTACH_FORM, nullptr);
  // The message gets the width that the fixed block at the right leaves, so a long text cannot
  // push the indicator away.
  Attach(d->statusLabel, XmATTACH_FORM, nullptr, XmATTACH_FORM, nullptr, XmATTACH_FORM, nullptr,
         XmATTACH_WIDGET, pa);
  d->progressBar = XtVaCreateManagedWidget("progressBar", xmFormWidgetClass, pa, XmNresizePolicy,
                                           XmRESIZE_NONE, XmNtopAttachment, XmATTACH_FORM,
                                           XmNbottomAttachment, XmATTACH_FORM, XmNleftAttachment,
                                           XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, NULL);
  // Managed but not mapped: the slider takes part in the layout yet stays invisible until it is
  // mapped explicitly.
  d->progressBarSlider = XtVaCreateManagedWidget(
      "progressBarSlider", xmFrameWidgetClass, d->progressBar, XmNshadowType, XmSHADOW_OUT,
      XmNmappedWhenManaged, False, XmNtopAttachment, XmATTACH_FORM, XmNbottomAttachment,
      XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, NULL);
  d->progressBarSliderChild = XtVaCreateManagedWidget(
      "progressBarSliderChild", xmBulletinBoardWidgetClass, d->progressBarSlider, XmNwidth, 10, NULL);
}

}  // namespace

// A null widget is ignored and a null text shows as empty, so optional labels need no test by the
// caller. The label keeps its own copy of the compound string, which is why it is freed here.
void BrantDialog_SetLabelText(Widget w, const char* text) {
  if (!w) return;
  XmString s = XmStringCreateLocalized(const_cast<char*>(text ? text : ""));
  XtVaSetValues(w, XmNlabelString, s, NULL);
  XmStringFree(s);
}

// A null field leaves both colours empty, and SetBackground then makes ShowOk and ShowError do
// nothing.
BrantDialog_EntryFieldConfig::BrantDialog_EntryFieldConfig(Widget field) {
  if (!field) return;
  EntryFieldResources r = {};
  XtGetApplicationResources(field, &r, kEntryFieldResources, XtNumber(kEntryFieldResources),
                            NULL, 0);
  fErrorBackground = r.error ? r.error : "";
  fOkBackground = r.ok ? r.ok : "";
}
void BrantDialog_EntryFieldConfig::ShowOk(Widget w) { SetBackground(w, fOkBackground); }
void BrantDialog_EntryFieldConfig::ShowError(Widget w) { SetBackground(w, fErrorBackground); }

BrantDialog::BrantDialog() {
  activityManager = new BrantDialog_ActivityManager(this);
  inFront = std::make_unique<BrantDialog_InFront>(this);
}

// The event list and the helpers are dealt with while the widgets still exist, because destroying
// a shell takes its children along. BrantDialogs_IndicateDialogDeletion comes after that and gets
// a dialog whose widgets must no longer be used.
BrantDialog::~BrantDialog() {
  if (mapped && eventList) KSPlayCtrl_DeleteEventListMotifWidget();
  activityManager->Detach();
  BrantDialog_DestroyInFront(this);
  if (shell2) XtDestroyWidget(shell2);
  if (shell) XtDestroyWidget(shell);
  BrantDialogs_IndicateDialogDeletion(this);
  activityManager = nullptr;
}

// Returns a dialog that is built but neither realized nor mapped; BrantDialog_Realize and
// BrantDialog_Map have to follow in that order. Containers such as the upper and lower area are
// managed only after they are filled, which saves repeated layout. The result is nullptr when err
// carries an error, so the caller must test it.
BrantDialog* BrantDialog_Create(Display* display, int screen, const char* name, KvError* err) {
  auto* d = new BrantDialog();
  const KrelXtConfigRec& c = KrelXtConfig;
  d->screenNumber = screen;
  d->showHide = c.showHideButton;
  d->showExport = c.showExportButton;
  d->showRec = c.showRecButton;
  d->showPlay = c.showPlayButton;
  d->showPause = c.showPauseButton;
  d->showSave = c.showSaveButton;
  d->showLoad = c.showLoadButton;
  d->showStop = c.showStopButton;
  d->showQuit = c.showQuitButton;
  d->showKeyboardImage = c.showKeyboardImage;
  d->showEventlist = c.showEventlist;
  d->showLoadExternalSound = c.showLoadExternalSound;
  const char* mode = c.play.timeMode ? c.play.timeMode : "relative";
  // "absolute" gives 0, "rest" gives 2, and anything else, also an unset mode, gives 1. Upper and
  // lower case are equal.
  d->timeMode = strcasecmp(mode, "absolute") == 0 ? 0 : strcasecmp(mode, "rest") == 0 ? 2 : 1;
  // A configured size of zero or less is replaced by 1024 by 768. Both windows start equal and can
  // differ later through their own size functions.
  d->recordW = d->playbackW = c.proxyWidth > 0 ? c.proxyWidth : 1024;
  d->recordH = d->playbackH = c.proxyHeight > 0 ? c.proxyHeight : 768;

  // shell holds the dialog's form, shell2 is the parent of the message popup. XmDO_NOTHING keeps
  // Motif from destroying a shell when the window manager closes it; for shell the
  // WM_DELETE_WINDOW callback reports the request to the controller instead.
  for (Widget* slot : {&d->shell, &d->shell2}) {
    *slot = XtVaAppCreateShell(name, "Krel", topLevelShellWidgetClass, display, XmNscreen,
                               ScreenOfDisplay(display, screen), XmNdeleteResponse, XmDO_NOTHING,
                               XmNallowShellResize, True, NULL);
  }
  Atom wmDelete = XmInternAtom(display, (String) "WM_DELETE_WINDOW", False);
  XmAddWMProtocolCallback(d->shell, wmDelete, WmDelete, d);

  char formName[64];
  snprintf(formName, sizeof formName, "dialog%s", BrantSkinName[1]);
  d->form = XtVaCreateWidget(formName, xmFormWidgetClass, d->shell, NULL);
  d->mainArea = XtVaCreateWidget("mainArea", xmPanedWindowWidgetClass, d->form, NULL);
  // Outside the nested modes there is no record and playback area, and the functions further down
  // recognise this by testing rpScrolled, rpArea or the two windows.
  if (Brant_NestedMode() || Brant_NestedPlayback()) {
    d->rpScrolled = XtVaCreateManagedWidget("recordAndPlaybackAreaScrolledWindow",
                                            xmScrolledWindowWidgetClass, d->mainArea,
                                            XmNscrollingPolicy, XmAUTOMATIC, XmNwidth, 820,
                                            XmNheight, 500, NULL);
    d->rpArea = XtVaCreateManagedWidget("recordAndPlaybackArea", xmDrawingAreaWidgetClass,
                                        d->rpScrolled, XmNresizePolicy, XmRESIZE_NONE,
                                        XmNwidth, d->playbackW, XmNheight, d->playbackH, NULL);
    Widget clip = nullptr;
    // The clip window is the part through which the area is seen. Its size, not that of the whole
    // scrolled window, decides how the area is centred or stretched.
    XtVaGetValues(d->rpScrolled, XmNclipWindow, &clip, NULL);
    if (clip) XtAddEventHandler(clip, StructureNotifyMask, False, ClipWindowConfigured, d);
  }
  d->dialogArea = XtVaCreateWidget("dialogArea", xmFormWidgetClass, d->mainArea, NULL);
  // skipAdjust makes the paned window take height changes from the record and playback pane first,
  // so the controls keep theirs.
  if (d->rpScrolled) XtVaSetValues(d->dialogArea, XmNskipAdjust, True, NULL);
  XtAddEventHandler(d->dialogArea, StructureNotifyMask, False, DialogAreaConfigured, d);
  d->upperArea = XtVaCreateWidget("upperArea", xmFormWidgetClass, d->dialogArea, NULL);
  d->lowerArea = XtVaCreateWidget("lowerArea", xmFormWidgetClass, d->dialogArea, NULL);
  XtVaSetValues(d->upperArea, XmNbottomWidget, d->lowerArea, NULL);
  BuildUpperArea(d);
  BuildLowerArea(d);
  ArrangeLowerArea(d);
  XtManageChild(d->upperArea);
  XtManageChild(d->lowerArea);
  XtManageChild(d->dialogArea);
  if (d->showKeyboardImage) BrantDialog_CreateKeyboardImage(d);
  if (d->showEventlist) BrantDialog_CreateEventList(d);
  Widget statusBar = XtVaCreateWidget("statusBar", xmFormWidgetClass, d->form, NULL);
  BuildStatusBar(d, statusBar);
  Attach(d->mainArea, XmATTACH_FORM, nullptr, XmATTACH_WIDGET, statusBar, XmATTACH_FORM, nullptr,
         XmATTACH_FORM, nullptr);
  Attach(statusBar, KEEP, nullptr, XmATTACH_FORM, nullptr, XmATTACH_FORM, nullptr, XmATTACH_FORM, nullptr);
  XtManageChild(statusBar);
  XtManageChild(d->mainArea);

  // Widest texts: a speed, and the time forms of the dialog's time mode (hours may have
  // two digits).
  const char* absolute = "0000.00.00    00:00:00.000";
  const char* current = d->timeMode == 0 ? absolute : d->timeMode == 2 ? "rest 00:00:00.000" : "00:00:00.000";
  SizeForWidestText(d->showSpeedLabel, "00.0000", " ");
  SizeForWidestText(d->showTimeLabel, current, " ");
  // Only the absolute mode reserves room for a begin time; in the other modes the label is sized
  // for an empty text.
  SizeForWidestText(d->showBeginTimeLabel, d->timeMode == 0 ? absolute : "", "");
  SizeForWidestText(d->showEndTimeLabel, d->timeMode == 0 ? absolute : "00:00:00.000", "");
  for (Widget w : {d->statusLabel, d->showFileLabel, d->showExternalSoundFileLabel}) {
    BrantDialog_SetLabelText(w, w == d->statusLabel ? " " : "");
    if (w) XtVaSetValues(w, XmNrecomputeSize, False, NULL);
  }
  BrantDialog_SetSpeedScaleValue(d, KrelXtConfig.play.initialSpeed);

  BrantDialog_CreateFileDialogs(d);
  d->popupAtEndOfPlayback = XmCreateMessageDialog(d->shell2, (String) "popupAtEndOfPlayback", NULL, 0);
  // Only OK is wired to the controller, so the other two standard buttons of a message box are
  // taken away.
  XtUnmanageChild(XmMessageBoxGetChild(d->popupAtEndOfPlayback, XmDIALOG_CANCEL_BUTTON));
  XtUnmanageChild(XmMessageBoxGetChild(d->popupAtEndOfPlayback, XmDIALOG_HELP_BUTTON));
  XtAddCallback(d->popupAtEndOfPlayback, XmNokCallback,
                REPORT(BrantControl_PopupAtEndOfPlayback_OkPressed), d);
  BrantDialog_CreateDecoration(d);
  XtManageChild(d->form);
  // The test stands before the registration, so a dialog that is deleted here is not announced as
  // a new one.
  if (err && KvError_IsSet(err)) {
    delete d;
    return nullptr;
  }
  BrantDialogs_IndicateNewDialog(d);
  return d;
}

Widget BrantDialog_GetShell(BrantDialog* d) { return d->shell; }
bool BrantDialog_IsMapped(BrantDialog* d) { return d->mapped; }
Window BrantDialog_GetRecordWindow(BrantDialog* d) { return d->recordWindow; }
Window BrantDialog_GetPlaybackWindow(BrantDialog* d) { return d->playbackWindow; }
void BrantDialog_SetSensitive(Widget w, int s) {
  if (w) XtSetSensitive(w, s != 0);
}

// Must run before anything that draws or maps, since XtWindow yields no window until the shell is
// realized. The GC and the stipple are created from the indicator's window for the same reason.
void BrantDialog_Realize(BrantDialog* d) {
  XtRealizeWidget(d->shell);
  Display* dpy = XtDisplay(d->shell);
  Window w = XtWindow(d->recLevelIndicator);
  XClearWindow(dpy, w);
  Pixel fg = 0, bg = 0;
  XtVaGetValues(d->recLevelIndicator, XmNforeground, &fg, XmNbackground, &bg, NULL);
  d->levelFg = fg;
  d->levelBg = bg;
  Screen* scr = XtScreen(d->recLevelIndicator);
  XColor exact, screenColour;
  // The foreground colour remains in use if the named colour cannot be allocated.
  d->overdrivePixel = fg;
  if (XAllocNamedColor(dpy, DefaultColormapOfScreen(scr),
                       KrelXtConfig.overdriveColor ? KrelXtConfig.overdriveColor : "red",
                       &screenColour, &exact))
    d->overdrivePixel = screenColour.pixel;
  XGCValues v;
  v.foreground = fg;
  d->levelGC = XCreateGC(dpy, w, GCForeground, &v);
  int depth = DefaultDepthOfScreen(scr);
  // The pixmap becomes a window background, which X accepts only in the depth of that window, so
  // the widget's own depth replaces the screen's default.
  XtVaGetValues(d->recLevelIndicator, XmNdepth, &depth, NULL);
  d->levelStipple = XCreatePixmap(dpy, w, 2, 2, depth);
  // A 2 by 2 tile with the diagonal pixels (0,0) and (1,1) in the foreground colour; repeated, it
  // gives the checkerboard that marks the insensitive state.
  XSetForeground(dpy, d->levelGC, bg);
  XFillRectangle(dpy, d->levelStipple, d->levelGC, 0, 0, 2, 2);
  XSetForeground(dpy, d->levelGC, fg);
  XDrawPoint(dpy, d->levelStipple, d->levelGC, 0, 0);
  XDrawPoint(dpy, d->levelStipple, d->levelGC, 1, 1);
  if (d->rpArea) {
    Window parent = XtWindow(d->rpArea);
    // Two plain X windows share the same place in the drawing area, and playbackAreaShown decides
    // which one is mapped.
    d->recordWindow = XCreateSimpleWindow(dpy, parent, 0, 0, d->recordW, d->recordH, 0, 0, 0);
    d->playbackWindow = XCreateSimpleWindow(dpy, parent, 0, 0, d->playbackW, d->playbackH, 0, 0, 0);
    XMapWindow(dpy, d->playbackAreaShown ? d->playbackWindow : d->recordWindow);
    XUnmapWindow(dpy, d->playbackAreaShown ? d->recordWindow : d->playbackWindow);
  }
}

void BrantDialog_Unrealize(BrantDialog* d) { XtUnrealizeWidget(d->shell); }

void BrantDialog_ReclevelDisplaySetSensitive(BrantDialog* d, int s) {
  if (!d->recLevelIndicator || !XtIsRealized(d->recLevelIndicator)) return;
  Display* dpy = XtDisplay(d->recLevelIndicator);
  Window w = XtWindow(d->recLevelIndicator);
  if (s) {
    XSetWindowBackgroundPixmap(dpy, w, None);
    XSetWindowBackground(dpy, w, d->levelBg);
  } else {
    XSetWindowBackgroundPixmap(dpy, w, d->levelStipple);
  }
  // A new background alone changes nothing on the screen; clearing the window paints it.
  XClearWindow(dpy, w);
}

// Turns a level into x positions on a bar that runs from 5% to 95% of the width. With width 200,
// min -40, max 0, level -20 and fraction 0.5, left is 10, x is 10 + 181 * 20 / 40, cut down to
// 100, and x1 is 100 - 90 * 0.5 = 55. BrantDialog_UpdateReclevel then fills 10 to 55 in the level
// colour and 55 to 100 in the overdrive colour. On false the outputs are not written.
bool BrantDialog_ReclevelSpans(int width, float level, float fraction, float min, float max,
                               int* left, int* x1, int* x) {
  // Equal limits give no scale to draw on.
  if (!(max > min) && !(max < min)) return false;
  int l = (int)(0.05 * width), r = (int)(0.95 * width);
  int xx = (int)(l + (r + 1 - l) * (level - min) / (max - min));
  // A level outside the limits is held at the nearer end, so the bar does not leave its scale.
  if (xx < l) xx = l;
  if (xx > r) xx = r;
  *left = l;
  *x = xx;
  *x1 = (int)(xx - (xx - l) * fraction);
  return true;
}

// Paints three adjoining spans over the old picture without clearing it first, which avoids
// flicker. The last one, in the background colour up to the right edge, wipes what a higher
// earlier level left behind.
void BrantDialog_UpdateReclevel(BrantDialog* d, float level, float fraction) {
  if (!d->recLevelIndicator || !XtIsRealized(d->recLevelIndicator)) return;
  Dimension W = 0, H = 0;
  XtVaGetValues(d->recLevelIndicator, XmNwidth, &W, XmNheight, &H, NULL);
  int left, x1, x;
  if (!BrantDialog_ReclevelSpans(W, level, fraction, KrelXtConfig.minRecLevelShow,
                                 KrelXtConfig.maxRecLevelShow, &left, &x1, &x))
    return;
  // For a height of 12 the bar starts at row 2 and is 9 + 1 - 2 = 8 rows high.
  int top = (int)(0.2 * H), height = (int)(0.8 * H) + 1 - top;
  Display* dpy = XtDisplay(d->recLevelIndicator);
  Window w = XtWindow(d->recLevelIndicator);
  XSetForeground(dpy, d->levelGC, d->overdrivePixel);
  if (x > x1) XFillRectangle(dpy, w, d->levelGC, x1, top, x - x1, height);
  XSetForeground(dpy, d->levelGC, d->levelFg);
  if (x1 > left) XFillRectangle(dpy, w, d->levelGC, left, top, x1 - left, height);
  XSetForeground(dpy, d->levelGC, d->levelBg);
  if (W > x) XFillRectangle(dpy, w, d->levelGC, x, top, W - x, height);
  // Without the flush the requests could wait in Xlib's buffer and the bar would lag behind the
  // sound.
  XFlush(dpy);
}

// Without a record window, as before BrantDialog_Realize or outside the nested modes, there is
// nothing to switch. playbackAreaShown must change before the layout call, which chooses the size
// by it.
void BrantDialog_HidePlaybackArea(BrantDialog* d) {
  if (!d->recordWindow) return;
  Display* dpy = XtDisplay(d->shell);
  XUnmapWindow(dpy, d->playbackWindow);
  XMapWindow(dpy, d->recordWindow);
  d->playbackAreaShown = false;
  d->ConfigureSubwindowsOfRecordAndPlaybackAreaClipWindow();
}

void BrantDialog_ShowPlaybackArea(BrantDialog* d) {
  if (!d->playbackWindow) return;
  Display* dpy = XtDisplay(d->shell);
  if (d->recordWindow) XUnmapWindow(dpy, d->recordWindow);
  XMapWindow(dpy, d->playbackWindow);
  d->playbackAreaShown = true;
  d->ConfigureSubwindowsOfRecordAndPlaybackAreaClipWindow();
}

// The size is stored even without a window, so that BrantDialog_Realize can create the window with
// it, and before the layout call, which reads it.
void BrantDialog_SetRecordWindowSize(BrantDialog* d, int w, int h) {
  if (d->recordWindow) XMoveResizeWindow(XtDisplay(d->shell), d->recordWindow, 0, 0, w, h);
  d->recordW = w;
  d->recordH = h;
  d->ConfigureSubwindowsOfRecordAndPlaybackAreaClipWindow();
}

void BrantDialog_SetPlaybackWindowSize(BrantDialog* d, int w, int h) {
  if (d->playbackWindow) XResizeWindow(XtDisplay(d->shell), d->playbackWindow, w, h);
  d->playbackW = w;
  d->playbackH = h;
  d->ConfigureSubwindowsOfRecordAndPlaybackAreaClipWindow();
}

// Fits the drawing area to the clip window. The playback area, and a record area without
// proxyVariableSize, keep their size and are centred when there is room: a clip of 1200 by 900
// around 1024 by 768 gives x = 88 and y = 66. A larger area starts at 0. Otherwise the record area
// follows the clip window but stays at least 800 by 100.
void BrantDialog::ConfigureSubwindowsOfRecordAndPlaybackAreaClipWindow() {
  if (!rpArea) return;
  int cw = clipW, ch = clipH, w, h, x = 0, y = 0;
  if (playbackAreaShown || !KrelXtConfig.proxyVariableSize) {
    w = playbackAreaShown ? playbackW : recordW;
    h = playbackAreaShown ? playbackH : recordH;
    if (cw > w) x = (cw - w) / 2;
    if (ch > h) y = (ch - h) / 2;
  } else {
    // Growth of up to 2 pixels in both directions since the last layout is ignored, so tiny
    // changes do not resize the record window; anything else goes on.
    if (areaConfiguredOnce && cw - lastAreaW <= 2 && cw >= lastAreaW && ch - lastAreaH <= 2 &&
        ch >= lastAreaH)
      return;
    w = cw > 800 ? cw : 800;
    h = ch > 100 ? ch : 100;
    if (recordWindow) XMoveResizeWindow(XtDisplay(shell), recordWindow, 0, 0, w, h);
  }
  XtVaSetValues(rpArea, XmNresizePolicy, XmRESIZE_NONE, NULL);
  // Setting the geometry only when it differs lets repeated calls settle, although a new size may
  // bring further ConfigureNotify events.
  if (!areaConfiguredOnce || w != lastAreaW || h != lastAreaH || x != lastAreaX || y != lastAreaY) {
    XtVaSetValues(rpArea, XmNwidth, w, XmNheight, h, XmNx, x, XmNy, y, NULL);
    areaConfiguredOnce = true;
    lastAreaW = w;
    lastAreaH = h;
    lastAreaX = x;
    lastAreaY = y;
  }
}

// Visibility is judged by position: in a scrolled window 820 wide, a bar at x = 800 counts as
// visible and one at x = 820, beyond the edge, does not. Without a scrolled window or a bar the
// answer is false.
bool BrantDialog::RP_VScrollVisible() {
  if (!rpScrolled) return false;
  Widget v = nullptr;
  Dimension width = 0;
  XtVaGetValues(rpScrolled, XmNverticalScrollBar, &v, XmNwidth, &width, NULL);
  Position x = 0;
  if (v) XtVaGetValues(v, XmNx, &x, NULL);
  return v && x < width;
}

bool BrantDialog::RP_HScrollVisible() {
  if (!rpScrolled) return false;
  Widget h = nullptr;
  Dimension height = 0;
  XtVaGetValues(rpScrolled, XmNhorizontalScrollBar, &h, XmNheight, &height, NULL);
  Position y = 0;
  if (h) XtVaGetValues(h, XmNy, &y, NULL);
  return h && y < height;
}

// Works out the height the controls need at the present width and pins the pane to it. The width
// matters because the two rows of jump buttons may ask for more height when each gets only half of
// the dialog.
void BrantDialog::FitDialogArea() {
  Dimension width = 1000, height = 200;
  XtVaGetValues(dialogArea, XmNwidth, &width, XmNheight, &height, NULL);
  if (width < 40) return;
  XtWidgetGeometry want = {}, rw = {}, fw = {}, free = {};
  want.request_mode = CWWidth;
  want.width = width / 2;
  // Two queries ask for the height of each row at half the width; the third makes no proposal and
  // returns the natural size of the forward row.
  XtQueryGeometry(rewindButtons, &want, &rw);
  XtQueryGeometry(forwardButtons, &want, &fw);
  XtQueryGeometry(forwardButtons, nullptr, &free);
  // If the natural width does not fit, the left edge is attached as well, so the form limits the
  // row's width. Otherwise the row hangs at the right with its own width, and an earlier left
  // attachment has to be removed.
  if (width / 2 < free.width)
    XtVaSetValues(forwardButtons, XmNleftAttachment, XmATTACH_POSITION, XmNleftPosition, 1, NULL);
  else
    XtVaSetValues(forwardButtons, XmNleftAttachment, XmATTACH_NONE, NULL);
  int rowH = rw.height > fw.height ? rw.height : fw.height;
  auto yAndOffset = [](Widget w) {
    Position y = 0;
    int off = 0;
    XtVaGetValues(w, XmNy, &y, XmNbottomOffset, &off, NULL);
    return (int)y + off;
  };
  // Adds up the way from the button rows to dialogArea: the height of the row, then for each
  // enclosing container its y within the parent and its bottom offset.
  int needed = rowH + yAndOffset(timeJumpButtons) + yAndOffset(timeElem) + yAndOffset(lowerArea);
  if (loadExternalSoundElem) {
    Dimension h = 0;
    int off = 0;
    XtVaGetValues(loadExternalSoundElem, XmNheight, &h, XmNbottomOffset, &off, NULL);
    needed += h + off;
  }
  if (needed < 1) return;
  // An equal minimum and maximum keep the paned window from stretching or squeezing the controls.
  XtVaSetValues(dialogArea, XmNpaneMinimum, needed, XmNpaneMaximum, needed, XmNheight, needed, NULL);
  XtVaSetValues(timeJumpButtons, XmNheight, rowH, NULL);
  // The shorter row gets the difference as its bottom offset: heights of 60 and 30 give a rowH of
  // 60 and offsets of 0 and 30.
  XtVaSetValues(rewindButtons, XmNbottomOffset, rowH - rw.height, NULL);
  XtVaSetValues(forwardButtons, XmNbottomOffset, rowH - fw.height, NULL);
  LimitShellToWholeControls();
}

// The window may not become smaller than its controls: narrower, the button row and the
// element rows are cut at the right edge; lower, the status line goes. Only the record
// and playback area (when there is one) gives up its height, down to a strip.
void BrantDialog::LimitShellToWholeControls() {
  XtWidgetGeometry upper = {}, lower = {}, status = {};
  XtQueryGeometry(upperArea, nullptr, &upper);
  XtQueryGeometry(lowerArea, nullptr, &lower);
  XtQueryGeometry(XtParent(statusLabel), nullptr, &status);
  int width = (upper.width > lower.width ? upper.width : lower.width) + 10;
  if (status.width > width) width = status.width;
  // The status line keeps its width whatever it shows: it must hold the longest of the
  // messages that have texts, beside the busy indicator.
  XmRenderTable fonts = nullptr;
  Dimension margins = 0, busy = 0;
  XtVaGetValues(statusLabel, XmNrenderTable, &fonts, XmNmarginWidth, &margins, NULL);
  XtVaGetValues(progressBar, XtNwidth, &busy, NULL);
  for (int number = 3300; number <= 3361 && fonts; ++number) {
    const char* text = Bc_GetMessageText(number);
    // A text beginning with "message #" is taken as the sign that the number has no message of its
    // own.
    if (strncmp(text, "message #", 9) == 0) continue;
    XmString m = XmStringCreateLocalized(const_cast<char*>(text));
    // Uses the same reserve as FitStatusText, two margins and 4 pixels, so both judge a message
    // alike; busy adds the room of the indicator beside it.
    int needed = XmStringWidth(fonts, m) + 2 * margins + 4 + busy;
    XmStringFree(m);
    if (needed > width) width = needed;
  }
  Dimension shellW = 0, shellH = 0, areaH = 0;
  XtVaGetValues(shell, XmNwidth, &shellW, XmNheight, &shellH, NULL);
  // Without a scrolled area the present height is the minimum. With one, at most 60 pixels of the
  // area are kept: a shell of 800 with an area of 500 gives 800 - 500 + 60 = 360.
  int height = shellH;
  if (rpScrolled) {
    XtVaGetValues(rpScrolled, XmNheight, &areaH, NULL);
    height = shellH - areaH + (areaH < 60 ? areaH : 60);
  }
  XtVaSetValues(shell, XmNminWidth, width, XmNminHeight, height, NULL);
}

// Needs a realized shell. FitDialogArea is called directly because mapped is still false, and the
// work procedure queued by DialogAreaConfigured does nothing until it is true.
void BrantDialog_Map(BrantDialog* d) {
  XMapWindow(XtDisplay(d->shell), XtWindow(d->shell));
  BrantDialog_InFrontIndicateMapped(d);
  d->FitDialogArea();
  BrantDialog_AttachInputViews(d);
  d->mapped = true;
}

void BrantDialog_Unmap(BrantDialog* d) {
  XUnmapWindow(XtDisplay(d->shell), XtWindow(d->shell));
  BrantDialog_InFrontIndicateUnmapped(d);
  BrantDialog_DetachInputViews(d);
  d->mapped = false;
}

void BrantDialog_Raise(BrantDialog* d) {
  XRaiseWindow(XtDisplay(d->shell), XtWindow(d->shell));
  d->mapped = true;
}

// The widget to move comes from BrantDialog_MoveTarget, so the size for clamping is taken from it
// and not from d->shell. With clamp, a window 1000 wide on a screen of 1920 asked to go to x =
// 1500 ends at 920.
void BrantDialog_MoveTo(BrantDialog* d, int x, int y, bool clamp) {
  Widget w = BrantDialog_MoveTarget(d);
  if (clamp) {
    Dimension ww = 0, wh = 0;
    XtVaGetValues(w, XmNwidth, &ww, XmNheight, &wh, NULL);
    Screen* s = XtScreen(w);
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    if (x + ww > WidthOfScreen(s)) x = WidthOfScreen(s) - ww;
    if (y + wh > HeightOfScreen(s)) y = HeightOfScreen(s) - wh;
  }
  XtVaSetValues(w, XmNx, (Position)x, XmNy, (Position)y, NULL);
  BrantDialog_InFrontIndicateMovedTo(d, x, y);
}

namespace {

// A text wider than the status line would be cut at both of its ends (the label centres
// it), and with a long path in it the message and the cause would be lost: the quoted
// parts (paths), the longest first, give way in their middle to "..." until the text
// fits; what still does not fit ends in "..." (standard error has the whole text).
std::string FitStatusText(Widget label, const std::string& text) {
  XmRenderTable fonts = nullptr;
  Dimension width = 0, margins = 0;
  XtVaGetValues(label, XmNrenderTable, &fonts, XmNwidth, &width, XmNmarginWidth, &margins, NULL);
  // Measures in pixels, because the number of characters says little in a proportional font.
  auto fits = [&](const std::string& t) {
    XmString s = XmStringCreateLocalized(const_cast<char*>(t.c_str()));
    const int w = XmStringWidth(fonts, s);
    XmStringFree(s);
    return w + 2 * margins + 4 <= width;
  };
  // The order of the tests matters: without fonts or a width nothing can be measured, so fits must
  // not be reached.
  if (!fonts || width == 0 || fits(text)) return text;
  // begin and length mark the text between two quotes, without the quotes; keep is how much of it
  // is still shown and starts at the full length.
  struct Quoted {
    size_t begin, length, keep;
  };
  std::vector<Quoted> quoted;
  // Quotes are paired from the left. A last one without a partner ends the search, and the text
  // after it counts as ordinary text.
  for (size_t open = text.find('"'); open != std::string::npos;) {
    const size_t close = text.find('"', open + 1);
    if (close == std::string::npos) break;
    quoted.push_back({open + 1, close - open - 1, close - open - 1});
    open = text.find('"', close + 1);
  }
  // Rebuilds the line from the original text and the keep values each time, so an inserted "..."
  // is not itself shortened in a later round.
  auto render = [&] {
    std::string out;
    size_t at = 0;
    for (const Quoted& q : quoted) {
      out += text.substr(at, q.begin - at);
      if (q.keep == q.length) {
        out += text.substr(q.begin, q.length);
      } else {
        // The head gets the odd character: a keep of 9 from a length of 20 shows the first 5,
        // "..." and the last 4.
        const size_t head = (q.keep + 1) / 2;
        out += text.substr(q.begin, head) + "..." + text.substr(q.begin + q.length - (q.keep - head), q.keep - head);
      }
      at = q.begin + q.length;
    }
    return out + text.substr(at);
  };
  std::string shortened = text;
  // Each round takes one character from the part that shows the most, so several paths shrink
  // evenly. No part is cut below 8, and keep only falls, so the loop ends with a text that fits or
  // with nothing left to shorten.
  for (;;) {
    Quoted* longest = nullptr;
    for (Quoted& q : quoted)
      if (q.keep > 8 && (!longest || q.keep > longest->keep)) longest = &q;
    if (!longest) break;
    --longest->keep;
    shortened = render();
    if (fits(shortened)) return shortened;
  }
  while (shortened.size() > 3 && !fits(shortened + "...")) shortened.pop_back();
  // Reached when shortening the quoted parts was not enough, or when there were none; the cut from
  // the end stops at 3 characters.
  return shortened + "...";
}

}  // namespace

void BrantDialog_SetMessage(BrantDialog* d, const char* text) {
  if (!d->statusLabel) return;
  BrantDialog_SetLabelText(d->statusLabel, FitStatusText(d->statusLabel, text ? text : "").c_str());
}
void BrantDialog_SetFilename(BrantDialog* d, const char* name) { BrantDialog_SetLabelText(d->showFileLabel, name); }
void BrantDialog_SetExternalSoundFilename(BrantDialog* d, const char* name, bool ok) {
  BrantDialog_SetLabelText(d->showExternalSoundFileLabel, name);
  if (!d->externalSoundFieldConfig || !d->showExternalSoundFileLabel) return;
  // No file chosen is no error: the empty label keeps the dialog's own background
  // instead of a bar in the error colour across the dialog.
  if (!name || !*name) XtVaSetValues(d->showExternalSoundFileLabel, XmNbackground, d->externalSoundFileLabelBackground, NULL);
  else if (ok) d->externalSoundFieldConfig->ShowOk(d->showExternalSoundFileLabel);
  else d->externalSoundFieldConfig->ShowError(d->showExternalSoundFileLabel);
}

// The equality test breaks a circle: XmTextFieldSetString runs ExternalSoundStartChanged, which
// passes the parsed time on again. The member is set before the text for the same reason, so a
// nested call with an equal time returns at once.
void BrantDialog::SetExternalSoundBeginTime(Time t) {
  if (t == externalSoundBeginTime) return;
  externalSoundBeginTime = t;
  if (!externalSoundStartField) return;
  char text[128];
  // The absolute form is used whatever the dialog's time mode is, because the field's callback
  // reads the text back as an absolute time.
  BrantDialog_ComputeTimeString(this, t, text, ETimeDisplay_Absolute);
  XmTextFieldSetString(externalSoundStartField, text);
}

// Leaves the selector itself alone; BrantDialog_SetSensitive skips those widgets that do not
// exist.
void BrantDialog::IncludeExternalSoundSetSensitive(bool s) {
  for (Widget w : {loadExternalSoundButton, externalSoundFileLabel, showExternalSoundFileLabel,
                   externalSoundStartLabel, externalSoundStartField})
    BrantDialog_SetSensitive(w, s);
}

void BrantDialog::IncludeExternalSoundSelectorSetSensitive(bool s) {
  if (!includeExternalSoundSelector) return;
  XtSetSensitive(includeExternalSoundSelector, s);
  // The widgets become usable only if the selector is both allowed and switched on; allowing it
  // alone must not open them.
  IncludeExternalSoundSetSensitive(s && XmToggleButtonGadgetGetState(includeExternalSoundSelector));
}

void BrantDialog::IncludeExternalSoundSelector_SetValue(bool v) {
  // False suppresses the value-changed callback, so a value set by the program is not reported to
  // the controller as a user action.
  if (includeExternalSoundSelector) XmToggleButtonGadgetSetState(includeExternalSoundSelector, v, False);
}

}  // namespace kestrel
