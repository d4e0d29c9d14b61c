// The time and speed controls of one dialog: the three time labels and their text
// forms, the playback-time scale, the jump-button rows, the speed scale with its mixed
// linear and logarithmic mapping, the set-speed rows and their entry fields.
#include "Play/MotifUI/BrantDialog.h"

#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Scale.h>
#include <Xm/TextF.h>
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Play/MotifUI/BrantControl.h"
#include "Play/MotifUI/BrantDialogs.h"
#include "Play/engine/KvPlayControl.h"
#include "base/KrelXtConfig.h"

namespace kestrel {

namespace {

// Converts between widget values and playback times or speeds for one dialog, in both directions.
// User actions arrive in Xt callbacks, which turn a slider position, a button or typed text into a
// time or speed and hand it to BrantControl. Values coming the other way enter through the
// BrantDialog_Set functions, which update labels and scales. Begin and end times have to be set
// before a playback time can be placed on the scale, because that step picks the scale's unit and
// maximum. The button and the entry field of a row share one heap record, so editing the field
// changes what the button sends.
struct SpeedMapping {
  double min, max, knee, base;
  int E;
  bool hasKnee;
};

// Read afresh from the settings at each conversion. Below the knee speed the scale is linear,
// above it logarithmic. With minimum 0, knee 1 at 50 percent and maximum 10, E is 5000 and base is
// 1.
SpeedMapping CurrentSpeedMapping() {
  SpeedMapping m;
  float minS = KrelXtConfig.play.minSpeed, maxS = KrelXtConfig.play.maxSpeed;
  float S = KrelXtConfig.play.speedScaleStartLogAtSpeed;
  // The knee can become the base of the logarithmic part, and log10 needs a positive number.
  if (S <= 0) S = 0.001f;
  float P = KrelXtConfig.play.speedScaleStartLogAtScalePercent;
  m.min = minS;
  m.max = maxS;
  m.knee = S;
  m.hasKnee = minS < S;
  // E is the scale value at which the linear part ends. If the minimum speed is already at or
  // above the knee, E is 0 and the whole scale is logarithmic, starting at the minimum.
  m.E = m.hasKnee ? (int)(P / 100 * 10000) : 0;
  m.base = m.hasKnee ? (double)S : (double)minS;
  return m;
}

// Affects the scale and the push buttons only; the entry fields beside the buttons stay editable.
void SetTimeControlsSensitive(BrantDialog* d, bool s) {
  if (d->timeScale) XtSetSensitive(d->timeScale, s);
  for (Widget b : d->rewindButtonList) XtSetSensitive(b, s);
  for (Widget b : d->forwardButtonList) XtSetSensitive(b, s);
}

// Unit 0 means the scale counts whole seconds, otherwise milliseconds, as chosen by
// BrantDialog_TimeScaleMaximum. Slider value 1500 is thus 1500 s or 1.5 s after the start of the
// recording.
Time ScaleValueToTime(BrantDialog* d, int v) {
  TimeDiff r = d->timeScaleUnit == 0 ? TimeDiff::Secs(v) : TimeDiff::Msecs(v);
  KvError err = nullptr;
  Time t = KvPlayCtrl_RelTimeToAbsTime(r, &err);
  KvError_Release(&err);
  return t;
}

// While the slider is dragged only the label follows; the playback time itself is not changed
// until TimeScaleChanged runs.
void TimeScaleDrag(Widget, XtPointer client, XtPointer call) {
  auto* d = static_cast<BrantDialog*>(client);
  auto* cb = static_cast<XmScaleCallbackStruct*>(call);
  BrantDialog_SetShowTimeLabel(d, ScaleValueToTime(d, cb->value));
}

// Sets the label itself, since the value can change without a drag before it, for instance from
// the keyboard.
void TimeScaleChanged(Widget, XtPointer client, XtPointer call) {
  auto* d = static_cast<BrantDialog*>(client);
  auto* cb = static_cast<XmScaleCallbackStruct*>(call);
  Time t = ScaleValueToTime(d, cb->value);
  BrantDialog_SetShowTimeLabel(d, t);
  BrantControl_NewPlaybackTime(t, d, 1, TimeDiff());
}

// The slider is the scale's second child; press and release there mean "held".
void SliderPress(Widget, XtPointer client, XEvent*, Boolean*) {
  // While this flag is set BrantDialog_SetPlaybackTime does nothing, so running playback can't
  // pull the slider away from the user.
  static_cast<BrantDialog*>(client)->timeScaleHeld = true;
}
void SliderRelease(Widget, XtPointer client, XEvent*, Boolean*) {
  static_cast<BrantDialog*>(client)->timeScaleHeld = false;
}

// Serves both the drag and the value-changed callback, so unlike the playback time the speed takes
// effect already during the drag.
void SpeedScaleMoved(Widget, XtPointer client, XtPointer call) {
  auto* d = static_cast<BrantDialog*>(client);
  auto* cb = static_cast<XmScaleCallbackStruct*>(call);
  double speed = BrantDialog_SpeedScaleValueToSpeedFactor(cb->value);
  char text[64];
  snprintf(text, sizeof text, "%.4f", speed);
  BrantDialog_SetLabelText(d->showSpeedLabel, text);
  BrantControl_NewSpeedFactor((float)speed, d);
}

// Target of both resource lists below. A jump row fills the first two members and a speed row the
// last two, so the remaining one keeps the zero it was initialised with.
struct RowResources {
  int jumptimeMsecs;
  String entryFieldPos;
  String speed;
};

// The defaults matter: a form without a jumptimeMsecs resource yields -1, which CreateJumpRow
// takes as the end of the row.
XtResource kJumpResources[] = {
    {(String) "JumptimeMsecs", (String) "jumptimeMsecs", XtRInt, sizeof(int),
     XtOffsetOf(RowResources, jumptimeMsecs), XtRString, (XtPointer) "-1"},
    {(String) "EntryFieldPos", (String) "entryFieldPos", XtRString, sizeof(String),
     XtOffsetOf(RowResources, entryFieldPos), XtRString, (XtPointer) "none"},
};
// Here the default "noButton" ends the row in the same way.
XtResource kSpeedResources[] = {
    {(String) "Speed", (String) "speed", XtRString, sizeof(String),
     XtOffsetOf(RowResources, speed), XtRString, (XtPointer) "noButton"},
    {(String) "EntryFieldPos", (String) "entryFieldPos", XtRString, sizeof(String),
     XtOffsetOf(RowResources, entryFieldPos), XtRString, (XtPointer) "none"},
};

// 1 left, 2 right, 0 none.
int FieldPosition(const char* text) {
  // Case is ignored; null or any other text gives no field.
  if (text && strcasecmp(text, "left") == 0) return 1;
  if (text && strcasecmp(text, "right") == 0) return 2;
  return 0;
}

// A push button "button" in its form and, on the given side, a text field.
Widget MakeButtonWithField(Widget form, int side, Widget* field) {
  Widget button = XtVaCreateManagedWidget("button", xmPushButtonWidgetClass, form,
                                          XmNtopAttachment, XmATTACH_FORM,
                                          XmNbottomAttachment, XmATTACH_FORM, NULL);
  *field = nullptr;
  // Without a field the button is attached to both sides and fills the form.
  if (side == 0) {
    XtVaSetValues(button, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                  NULL);
    return button;
  }
  *field = XtVaCreateManagedWidget("entryField", xmTextFieldWidgetClass, form,
                                   XmNtopAttachment, XmATTACH_FORM, XmNbottomAttachment,
                                   XmATTACH_FORM, XmNcolumns, 8, NULL);
  // In both arrangements the left widget is tied to the form's left edge only and the right one to
  // its neighbour and the form's right edge, so the right one takes up spare width.
  if (side == 1) {
    XtVaSetValues(*field, XmNleftAttachment, XmATTACH_FORM, NULL);
    XtVaSetValues(button, XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, *field,
                  XmNrightAttachment, XmATTACH_FORM, NULL);
  } else {
    XtVaSetValues(button, XmNleftAttachment, XmATTACH_FORM, NULL);
    XtVaSetValues(*field, XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, button,
                  XmNrightAttachment, XmATTACH_FORM, NULL);
  }
  return button;
}

// Reads the offset from the record at the time of the click, so the last edit of the entry field
// counts.
void JumpActivate(Widget, XtPointer client, XtPointer) {
  auto* rec = static_cast<BrantDialog_JumpButton*>(client);
  BrantControl_AddRectimeOffsetToPlaybackTime(rec->offset, nullptr, 1, TimeDiff());
}

// Runs on every change of the text, so half-typed input passes through here too and is marked as
// an error until it parses.
void JumpFieldChanged(Widget w, XtPointer client, XtPointer) {
  auto* rec = static_cast<BrantDialog_JumpButton*>(client);
  char* text = XmTextFieldGetString(w);
  bool ok = false;
  TimeDiff v = TimeDiff::FromString(text ? text : "", &ok);
  XtFree(text);
  if (ok) {
    // The user types a plain duration and the row supplies the sign: two seconds in a rewind row,
    // with direction -1, become an offset of minus two seconds.
    rec->offset = rec->direction < 0 ? -v : v;
    rec->config.ShowOk(w);
  } else {
    // Unreadable text leaves a zero offset, so the button can't jump by an amount that no longer
    // stands in its field.
    rec->offset = TimeDiff();
    rec->config.ShowError(w);
  }
}

void SpeedActivate(Widget, XtPointer client, XtPointer) {
  auto* rec = static_cast<BrantDialog_SetSpeedButton*>(client);
  BrantControl_NewSpeedFactor((float)rec->speed, nullptr);
}

void SpeedFieldChanged(Widget w, XtPointer client, XtPointer) {
  auto* rec = static_cast<BrantDialog_SetSpeedButton*>(client);
  char* text = XmTextFieldGetString(w);
  double v = 0;
  // The text must begin with a number that is not negative; 0 is accepted.
  bool ok = text && sscanf(text, "%lf", &v) == 1 && v >= 0;
  XtFree(text);
  if (ok) {
    rec->speed = v;
    rec->config.ShowOk(w);
  } else {
    // As with the jump fields, the earlier value is dropped, and the button sends 0 until the text
    // is readable again.
    rec->speed = 0;
    rec->config.ShowError(w);
  }
}

}  // namespace

// With minimum 0, knee 1 at 50 percent and maximum 10, value 2500 gives 0.5 on the linear part,
// 5000 gives the knee speed 1, and 7500 gives 10 to the power 0.5, about 3.16.
double BrantDialog_SpeedScaleValueToSpeedFactor(int v) {
  SpeedMapping m = CurrentSpeedMapping();
  if (!m.hasKnee && v < 0) return m.min;
  if (v < m.E) {
    if (m.E < 1) return m.min;
    double f = (double)v / m.E;
    return (1 - f) * m.min + f * m.knee;
  }
  // h runs from 0 at the knee to 1 at the right end; interpolating the logarithms makes equal
  // slider steps multiply the speed by equal factors.
  double h = (double)(v - m.E) / (10000 - m.E);
  return pow(10.0, (1 - h) * log10(m.base) + h * log10(m.max));
}

// Inverse of the function above. The result is not limited to the scale's range, so callers clamp
// it to 0..10000 before giving it to the widget.
int BrantDialog_SpeedFactorToSpeedScaleValue(double x) {
  SpeedMapping m = CurrentSpeedMapping();
  if (!m.hasKnee && x < m.min) return 0;
  if (m.hasKnee && x < m.knee) {
    // A knee placed at 0 percent leaves no linear part, so speeds below it all sit at the left
    // end.
    if (m.knee - m.min <= 0 || m.E <= 0) return 0;
    // Adding 0.5 rounds to the nearest step: with E 5000, minimum 0 and knee 1, speed 0.3 gives
    // 1500.
    return (int)(m.E * (x - m.min) / (m.knee - m.min) + 0.5);
  }
  // The logarithms of the settings stay single precision, as the settings are.
  float logBase = (float)log10(m.base), logMax = (float)log10(m.max);
  double d = (double)logMax - (double)logBase;
  // If the maximum speed is not above the base there is no logarithmic range to divide by.
  if (!(d > 0)) return 10000;
  double t = (log10(x) - logBase) / d;
  return (int)((1 - t) * m.E + t * 10000);
}

// The unit doubles as the scale's number of decimal points. A recording of 90 s gives maximum
// 90001 with unit 3, which the widget shows as 90.001.
int BrantDialog_TimeScaleMaximum(TimeDiff length, int* unit) {
  int overflow = 0;
  int32_t ms = KvTimeDiffToMsecs(length, &overflow);
  int max;
  // Milliseconds are used as long as the length plus one still fits in 32 bits, which is a little
  // under 25 days; longer recordings fall back to seconds.
  if (!overflow && ms < INT32_MAX) {
    max = ms + 1;
    *unit = 3;
  } else {
    max = KvTimeDiffToSecs(length, &overflow) + 1;
    *unit = 0;
  }
  // A recording of at most a millisecond still gets a usable scale.
  if (max <= 2) max = 1000;
  return max;
}

// Mode 0 shows the local date and clock time, mode 1 the time since the start, and mode 2 the same
// except that the current time becomes the time left. The absolute role ignores the dialog's mode.
// No size is passed, so the caller must supply enough room; the callers here use 128 characters.
void BrantDialog_ComputeTimeString(BrantDialog* d, Time t, char* buffer, ETimeDisplayRole role) {
  if (t.IsNull()) {
    strcpy(buffer, " ");
    return;
  }
  int mode = role == ETimeDisplay_Absolute ? 0 : d->timeMode;
  // In the relative modes the begin label stays empty.
  if (role == ETimeDisplay_Begin && mode != 0) {
    buffer[0] = 0;
    return;
  }
  if (mode == 1 || (mode == 2 && role == ETimeDisplay_End) ||
      (mode == 2 && role == ETimeDisplay_Current)) {
    KvError err = nullptr;
    TimeDiff r = KvPlayCtrl_AbsTimeToRelTime(t, &err);
    KvError_Release(&err);
    const char* prefix = "";
    if (mode == 2 && role == ETimeDisplay_Current) {
      // At 20 s into a recording of 60 s this prints "rest 0:00:40.000".
      r = KvPlayCtrl_GetLength() - r;
      prefix = "rest ";
    }
    KvTimeDiffExpanded e;
    KvTimeDiffToExpanded(r, &e);
    sprintf(buffer, "%s%d:%02d:%02d.%03d", prefix, e.hours, e.minutes, e.seconds, e.msecs);
    return;
  }
  time_t secs = (time_t)t.fSec;
  struct tm tm;
  localtime_r(&secs, &tm);
  sprintf(buffer, "%04d.%02d.%02d    %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, (int)((t.fUSec + 500) / 1000));
}

// Reads local time in the layout that BrantDialog_ComputeTimeString writes, since a blank in the
// sscanf format matches any run of blanks. Text that is empty or all blanks counts as valid and
// gives a null Time, so callers must look at ok to tell it from a failure.
Time BrantDialog::AbsTimeStringToTime(const std::string& text, bool* ok) {
  size_t a = text.find_first_not_of(' ');
  if (a == std::string::npos) {
    *ok = true;
    return Time();
  }
  std::string s = text.substr(a, text.find_last_not_of(' ') - a + 1);
  unsigned year, month, day, hour, minute;
  double seconds;
  if (sscanf(s.c_str(), "%u.%u.%u %u:%u:%lf", &year, &month, &day, &hour, &minute, &seconds) !=
      6) {
    *ok = false;
    return Time();
  }
  // Two-digit years belong to this century, so 24 becomes 2024; 100 to 1900 are refused.
  if (year <= 99) year += 2000;
  else if (year <= 1900) {
    *ok = false;
    return Time();
  }
  double whole = floor(seconds);
  // Second 60 is let through for leap seconds; mktime carries it into the next minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || whole < 0 ||
      whole > 60) {
    *ok = false;
    return Time();
  }
  struct tm tm = {};
  tm.tm_year = (int)year - 1900;
  tm.tm_mon = (int)month - 1;
  tm.tm_mday = (int)day;
  tm.tm_hour = (int)hour;
  tm.tm_min = (int)minute;
  tm.tm_sec = (int)whole;
  // A negative value makes mktime work out itself whether daylight saving time applies on that
  // date.
  tm.tm_isdst = -1;
  time_t secs = mktime(&tm);
  *ok = true;
  // The fraction goes into microseconds: 15.25 seconds leave 250000.
  return Time(secs, (int64_t)llround((seconds - whole) * 1000000.0));
}

void BrantDialog_SetShowTimeLabel(BrantDialog* d, Time t) {
  char text[128];
  BrantDialog_ComputeTimeString(d, t, text, ETimeDisplay_Current);
  BrantDialog_SetLabelText(d->showTimeLabel, text);
}

void BrantDialog_SetBeginAndEndTime(BrantDialog* d, Time begin, Time end) {
  // Compared before the members are overwritten, so the labels are rewritten only when their time
  // has changed.
  bool beginChanged = !(begin == d->beginTime), endChanged = !(end == d->endTime);
  d->beginTime = begin;
  d->endTime = end;
  d->beginEndKnown = !begin.IsNull() && !end.IsNull();
  char text[128];
  if (beginChanged) {
    BrantDialog_ComputeTimeString(d, begin, text, ETimeDisplay_Begin);
    BrantDialog_SetLabelText(d->showBeginTimeLabel, text);
  }
  if (endChanged) {
    BrantDialog_ComputeTimeString(d, end, text, ETimeDisplay_End);
    BrantDialog_SetLabelText(d->showEndTimeLabel, text);
  }
  // The controls need both a known recording and the permission last given through
  // BrantDialog_PlaybackTimeSetSensitive.
  SetTimeControlsSensitive(d, d->beginEndKnown && d->playbackTimeSensitive);
  int unit = 0;
  // The maximum comes from the player's length, not from the two arguments, so the player must
  // already know the recording when this is called.
  int max = BrantDialog_TimeScaleMaximum(KvPlayCtrl_GetLength(), &unit);
  d->timeScaleUnit = unit;
  if (d->timeScale)
    XtVaSetValues(d->timeScale, XmNvalue, 0, XmNminimum, 0, XmNmaximum, max, XmNdecimalPoints,
                  unit, NULL);
  // A position left over from another recording lies outside the new limits and is moved to the
  // beginning.
  if (d->playbackTime < d->beginTime || d->playbackTime > d->endTime)
    BrantDialog_SetPlaybackTime(d, begin);
}

// While the user holds the slider the new time is dropped altogether, for the label and the stored
// time as well.
void BrantDialog_SetPlaybackTime(BrantDialog* d, Time t) {
  if (d->timeScaleHeld) return;
  d->playbackTime = t;
  BrantDialog_SetShowTimeLabel(d, t);
  if (!d->timeScale) return;
  int value = 0;
  if (d->beginEndKnown) {
    KvError err = nullptr;
    TimeDiff r = KvPlayCtrl_AbsTimeToRelTime(t, &err);
    KvError_Release(&err);
    int overflow = 0;
    value = d->timeScaleUnit == 0 ? KvTimeDiffToSecs(r, &overflow) : KvTimeDiffToMsecs(r, &overflow);
    // A time before the beginning, or one too large for the unit, puts the slider at the left end.
    if (value < 0 || overflow) value = 0;
    int max = 0;
    XtVaGetValues(d->timeScale, XmNmaximum, &max, NULL);
    if (value > max) value = max;
  }
  XtVaSetValues(d->timeScale, XmNvalue, value, NULL);
}

// Remembers the wish even while no recording is known, so that BrantDialog_SetBeginAndEndTime can
// apply it later.
void BrantDialog_PlaybackTimeSetSensitive(BrantDialog* d, int s) {
  d->playbackTimeSensitive = s != 0;
  SetTimeControlsSensitive(d, d->beginEndKnown && s);
}

void BrantDialog_SetSpeedScaleValue(BrantDialog* d, float speed) {
  if (!d->speedScale) return;
  int v = BrantDialog_SpeedFactorToSpeedScaleValue(speed);
  // The widget refuses values outside its range; the label still tells the speed.
  if (v < 0) v = 0;
  // With a maximum speed of 10 and the knee 1 at 50 percent, speed 100 would come out as 15000.
  if (v > 10000) v = 10000;
  XtVaSetValues(d->speedScale, XmNvalue, v, NULL);
  char text[64];
  snprintf(text, sizeof text, "%.4f", (double)speed);
  BrantDialog_SetLabelText(d->showSpeedLabel, text);
}

void BrantDialog_SpeedScaleSetSensitive(BrantDialog* d, int s) {
  if (d->speedScale) XtSetSensitive(d->speedScale, s);
  for (Widget b : d->speedButtonList) XtSetSensitive(b, s);
}

// Makes button0, button1 and so on until a form has no jump time, so the numbering in the
// resources must have no gap. The form has to exist first, because its name and place in the
// widget tree select the resources.
static void CreateJumpRow(BrantDialog* d, Widget row, std::vector<Widget>& forms,
                          std::vector<Widget>& buttons, int direction) {
  for (int n = 0;; ++n) {
    char name[32];
    snprintf(name, sizeof name, "button%d", n);
    Widget form = XtVaCreateWidget(name, xmFormWidgetClass, row, NULL);
    RowResources r = {};
    XtGetApplicationResources(form, &r, kJumpResources, XtNumber(kJumpResources), NULL, 0);
    if (r.jumptimeMsecs == -1) {
      // The form was created unmanaged, so the probe that ends the row doesn't show up on screen.
      XtDestroyWidget(form);
      return;
    }
    Widget field;
    Widget button = MakeButtonWithField(form, FieldPosition(r.entryFieldPos), &field);
    // The callbacks keep this record by pointer, so it must live as long as the button and its
    // field.
    auto* rec = new BrantDialog_JumpButton{d, TimeDiff::Msecs(r.jumptimeMsecs * direction),
                                           direction, BrantDialog_EntryFieldConfig(field)};
    XtAddCallback(button, XmNactivateCallback, JumpActivate, rec);
    if (field) {
      std::string text = TimeDiff::Msecs(r.jumptimeMsecs).ToString();
      XmTextFieldSetString(field, const_cast<char*>(text.c_str()));
      // Added after the initial text is set, so filling the field doesn't count as a user's edit.
      XtAddCallback(field, XmNvalueChangedCallback, JumpFieldChanged, rec);
    }
    XtManageChild(form);
    forms.push_back(form);
    buttons.push_back(button);
  }
}

void BrantDialog_CreateTimeControls(BrantDialog* d) {
  d->timeScale = XtVaCreateWidget("timeScale", xmScaleWidgetClass, d->timeElem, XmNminimum, 0,
                                  XmNmaximum, 1000, XmNdecimalPoints, 0, XmNorientation,
                                  XmHORIZONTAL, NULL);
  d->showTimeLabel = XtVaCreateManagedWidget("showTimeLabel", xmLabelWidgetClass, d->timeScale, NULL);
  XtAddCallback(d->timeScale, XmNdragCallback, TimeScaleDrag, d);
  XtAddCallback(d->timeScale, XmNvalueChangedCallback, TimeScaleChanged, d);
  WidgetList children = nullptr;
  Cardinal count = 0;
  XtVaGetValues(d->timeScale, XmNchildren, &children, XmNnumChildren, &count, NULL);
  // The handlers go on the second child, so it must exist before it is used.
  if (count >= 2) {
    XtInsertEventHandler(children[1], ButtonPressMask, False, SliderPress, d, XtListHead);
    XtInsertEventHandler(children[1], ButtonReleaseMask, False, SliderRelease, d, XtListTail);
  }
  CreateJumpRow(d, d->rewindButtons, d->rewindForms, d->rewindButtonList, -1);
  CreateJumpRow(d, d->forwardButtons, d->forwardForms, d->forwardButtonList, 1);
}

void BrantDialog_CreateSpeedControls(BrantDialog* d) {
  short decimals = 2;
  d->speedScale = XtVaCreateWidget("speedScale", xmScaleWidgetClass, d->speedElem, XmNorientation,
                                   XmHORIZONTAL, NULL);
  // The number of decimals may come from the user's resources; it is read back and limited to 0..6
  // before it is set again.
  XtVaGetValues(d->speedScale, XmNdecimalPoints, &decimals, NULL);
  if (decimals < 0) decimals = 0;
  if (decimals > 6) decimals = 6;
  int initial = BrantDialog_SpeedFactorToSpeedScaleValue(KrelXtConfig.play.initialSpeed);
  if (initial < 0) initial = 0;
  if (initial > 10000) initial = 10000;
  // Range and value go in together, since the widget's default maximum of 100 would not admit an
  // initial value such as 5000.
  XtVaSetValues(d->speedScale, XmNminimum, 0, XmNmaximum, 10000, XmNdecimalPoints, decimals,
                XmNvalue, initial, NULL);
  d->showSpeedLabel = XtVaCreateManagedWidget("showSpeedLabel", xmLabelWidgetClass, d->speedScale, NULL);
  // Needs the label created just above, into which it writes the initial speed.
  BrantDialog_SetSpeedScaleValue(d, KrelXtConfig.play.initialSpeed);
  XtAddCallback(d->speedScale, XmNdragCallback, SpeedScaleMoved, d);
  XtAddCallback(d->speedScale, XmNvalueChangedCallback, SpeedScaleMoved, d);
  // Works like CreateJumpRow: numbered forms are tried until one has no speed, so a gap in the
  // numbering ends the row.
  for (int n = 0;; ++n) {
    char name[32];
    snprintf(name, sizeof name, "button%d", n);
    Widget form = XtVaCreateWidget(name, xmFormWidgetClass, d->setSpeedButtons, NULL);
    RowResources r = {};
    XtGetApplicationResources(form, &r, kSpeedResources, XtNumber(kSpeedResources), NULL, 0);
    if (!r.speed || strcasecmp(r.speed, "noButton") == 0) {
      XtDestroyWidget(form);
      return;
    }
    double speed = 0;
    // A speed that isn't a number still gets its button, with speed 0.
    if (sscanf(r.speed, "%lf", &speed) != 1) speed = 0;
    Widget field;
    Widget button = MakeButtonWithField(form, FieldPosition(r.entryFieldPos), &field);
    auto* rec = new BrantDialog_SetSpeedButton{d, speed, BrantDialog_EntryFieldConfig(field)};
    XtAddCallback(button, XmNactivateCallback, SpeedActivate, rec);
    if (field) {
      char text[64];
      snprintf(text, sizeof text, "%f", speed);
      XmTextFieldSetString(field, text);
      XtAddCallback(field, XmNvalueChangedCallback, SpeedFieldChanged, rec);
    }
    XtManageChild(form);
    d->speedForms.push_back(form);
    d->speedButtonList.push_back(button);
  }
}

}  // namespace kestrel
