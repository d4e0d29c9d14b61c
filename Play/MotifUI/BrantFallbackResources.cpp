// The GUI's fallback resources: layout, labels and message texts of the dialog, in
// force when no application-defaults file of class "Krel" is found.
#include "Play/MotifUI/BrantFallbackResources.h"

#include <langinfo.h>
#include <locale.h>

#include <cstring>
#include <vector>

namespace kestrel {

const char* const BrantFallbackResources[] = {
    "playbackDecoration*playbackDecorationHideButton.label: Hide",
    "krelTimewindow*textLabel.labelString: Recorded at",
    "krelTimewindow.borderWidth: 2",
    "krelTimewindow*timewindowMainwin.borderWidth: 1",
    "krel*dialogArea.shadowThickness: 0",
    "krel*dialogArea.topAttachment: ATTACH_FORM",
    "krel*dialogArea.bottomAttachment: ATTACH_WIDGET",
    "krel*dialogArea.leftAttachment: ATTACH_FORM",
    "krel*dialogArea.rightAttachment: ATTACH_FORM",
    "krel*upperArea.shadowThickness: 2",
    "krel*upperArea.shadowType: SHADOW_ETCHED_IN",
    "krel*upperArea.topAttachment: ATTACH_FORM",
    "krel*upperArea.bottomAttachment: ATTACH_WIDGET",
    "krel*upperArea.leftAttachment: ATTACH_FORM",
    "krel*upperArea.rightAttachment: ATTACH_FORM",
    "krel*upperArea.topOffset: 5",
    "krel*upperArea.leftOffset: 5",
    "krel*upperArea.rightOffset: 5",
    "krel*upperArea.bottomOffset: 5",
    "krel*upperArea.fractionBase: 24",
    "krel*lowerArea.shadowThickness: 2",
    "krel*lowerArea.shadowType: SHADOW_ETCHED_IN",
    "krel*lowerArea.topAttachment: ATTACH_NONE",
    "krel*lowerArea.bottomAttachment: ATTACH_FORM",
    "krel*lowerArea.leftAttachment: ATTACH_FORM",
    "krel*lowerArea.rightAttachment: ATTACH_FORM",
    "krel*lowerArea.leftOffset: 5",
    "krel*lowerArea.rightOffset: 5",
    "krel*lowerArea.bottomOffset: 5",
    "krel*lowerArea.fractionBase: 24",
    // The lower area's elements are arranged by the program, in rows that get the height
    // their contents ask for.
    "krel*timeElem.fractionBase: 24",
    "krel*fileElem.topAttachment: ATTACH_NONE",
    "krel*fileElem.bottomAttachment: ATTACH_POSITION",
    "krel*fileElem.leftAttachment: ATTACH_POSITION",
    "krel*fileElem.rightAttachment: ATTACH_POSITION",
    "krel*fileElem.bottomPosition: 22",
    "krel*fileElem.leftPosition: 1",
    "krel*fileElem.rightPosition: 23",
    "krel*loadButton.labelString: Load",
    "krel*saveButton.labelString: Save",
    "krel*breakButton.labelString: Stop",
    "krel*breakButton.breakLabelString: Stop",
    "krel*breakButton.closeLabelString: Close",
    "krel*fileLabel.topAttachment: ATTACH_FORM",
    "krel*fileLabel.bottomAttachment: ATTACH_FORM",
    "krel*fileLabel.leftAttachment: ATTACH_FORM",
    "krel*fileLabel.rightAttachment: ATTACH_NONE",
    "krel*fileLabel.labelString: file",
    "krel*showFileLabel.topAttachment: ATTACH_FORM",
    "krel*showFileLabel.bottomAttachment: ATTACH_FORM",
    "krel*showFileLabel.leftAttachment: ATTACH_WIDGET",
    "krel*showFileLabel.rightAttachment: ATTACH_FORM",
    "krel*showFileLabel.alignment: ALIGNMENT_END",
    "krel*showFileLabel.recomputeSize: False",
    "krel*krel*showFileLabel.leftOffset: 5",
    "krel*timeHeadingLabel.topAttachment: ATTACH_FORM",
    "krel*timeHeadingLabel.leftAttachment: ATTACH_FORM",
    "krel*timeHeadingLabel.rightAttachment: ATTACH_FORM",
    "krel*timeHeadingLabel.alignment: ALIGNMENT_CENTER",
    "krel*timeHeadingLabel.labelString: playback time",
    "krel*timeScale.topAttachment: ATTACH_WIDGET",
    "krel*timeScale.leftAttachment: ATTACH_FORM",
    "krel*timeScale.rightAttachment: ATTACH_FORM",
    "krel*timeScale.orientation: HORIZONTAL",
    "krel*timeScale.showValue: False",
    "krel*timeScale.decimalPoints: 0",
    "krel*beginTimeElem.topAttachment: ATTACH_WIDGET",
    "krel*beginTimeElem.leftAttachment: ATTACH_FORM",
    "krel*endTimeElem.topAttachment: ATTACH_WIDGET",
    "krel*endTimeElem.rightAttachment: ATTACH_FORM",
    "krel*showTimeLabel.alignment: ALIGNMENT_CENTER",
    "krel*beginTimeLabel.topAttachment: ATTACH_FORM",
    "krel*beginTimeLabel.bottomAttachment: ATTACH_FORM",
    "krel*beginTimeLabel.leftAttachment: ATTACH_FORM",
    "krel*beginTimeLabel.labelString: begin",
    "krel*showBeginTimeLabel.topAttachment: ATTACH_FORM",
    "krel*showBeginTimeLabel.bottomAttachment: ATTACH_FORM",
    "krel*showBeginTimeLabel.leftAttachment: ATTACH_WIDGET",
    "krel*showBeginTimeLabel.rightAttachment: ATTACH_FORM",
    "krel*showBeginTimeLabel.alignment: ALIGNMENT_BEGINNING",
    "krel*krel*showBeginTimeLabel.rightOffset: 5",
    "krel*endTimeLabel.topAttachment: ATTACH_FORM",
    "krel*endTimeLabel.bottomAttachment: ATTACH_FORM",
    "krel*endTimeLabel.rightAttachment: ATTACH_FORM",
    "krel*endTimeLabel.labelString: end",
    "krel*showEndTimeLabel.topAttachment: ATTACH_FORM",
    "krel*showEndTimeLabel.bottomAttachment: ATTACH_FORM",
    "krel*showEndTimeLabel.leftAttachment: ATTACH_FORM",
    "krel*showEndTimeLabel.rightAttachment: ATTACH_WIDGET",
    "krel*showEndTimeLabel.alignment: ALIGNMENT_END",
    "krel*krel*showEndTimeLabel.leftOffset: 5",
    "krel*speedLabel.topAttachment: ATTACH_FORM",
    "krel*speedLabel.leftAttachment: ATTACH_FORM",
    "krel*speedLabel.rightAttachment: ATTACH_FORM",
    "krel*speedLabel.labelString: playback speed",
    "krel*speedScale.topAttachment: ATTACH_WIDGET",
    "krel*speedScale.leftAttachment: ATTACH_FORM",
    "krel*speedScale.rightAttachment: ATTACH_FORM",
    "krel*speedScale.orientation: HORIZONTAL",
    // The speed shows in showSpeedLabel; the scale's own value is a position on its
    // mixed linear and logarithmic range (78.01 at speed 1), which a user would read as
    // the speed.
    "krel*speedScale.showValue: False",
    "krel*speedScale.decimalPoints: 2",
    "krel*slowLabel.topAttachment: ATTACH_WIDGET",
    "krel*slowLabel.leftAttachment: ATTACH_FORM",
    "krel*slowLabel.labelString: slow",
    "krel*quickLabel.topAttachment: ATTACH_WIDGET",
    "krel*quickLabel.rightAttachment: ATTACH_FORM",
    "krel*quickLabel.labelString: quick",
    "krel*recordButton.labelString: o",
    "krel*playButton.labelString: >",
    "krel*pauseButton.labelString: Pause",
    "krel*hideButton.labelString: Hide",
    "krel*exportButton.labelString: Export",
    "krel*quitButton.labelString: Quit",
    // The keyboard image's pane starts tall enough to show a keyboard (a drawing area
    // asks for no height of its own); its limits follow the keyboard's aspect later.
    "krel*keyboardImage.height: 150",
    // The event list's toggles start as the list's own defaults, which they set.
    "krel*eventListConfig.ShowKeyPresses.set: True",
    "krel*eventListConfig.CompressKeyEvents.set: True",
    "krel*eventListConfig.ShowMovePointerEvents.set: True",
    "krel*eventListConfig.CompressMovePointerEvents.set: True",
    "krel*eventListConfig.ShowButtonPressEvents.set: True",
    "krel*eventListConfig.ShowButtonReleaseEvents.set: True",
    "krel*eventListConfig.ShowIndicatorEvents.set: True",
    "krel*recLevelLabel.labelString: recording level",
    "krel*includeExternalSoundSelector.labelString: include external sound",
    "krel*loadExternalSoundButton.labelString: Load sound",
    "krel*externalSoundFileLabel.labelString: sound file",
    "krel*externalSoundStartLabel.labelString: sound start",
    // The list items name recordings in bold and everything else in medium.
    "krel*renderTable: MEDIUM,BOLD",
    "krel*renderTable.MEDIUM.fontName: -misc-fixed-medium-r-normal--13-*-*-*-*-*-iso8859-1",
    "krel*renderTable.MEDIUM.fontType: FONT_IS_FONT",
    "krel*renderTable.BOLD.fontName: -misc-fixed-bold-r-normal--13-*-*-*-*-*-iso8859-1",
    "krel*renderTable.BOLD.fontType: FONT_IS_FONT",
    "krel*messages.3300.text: Press Load or Record",
    "krel*messages.3301.text: Select a file for playback",
    "krel*messages.3302.text: File selected, press Play or Save",
    "krel*messages.3303.text: Starting the playback, please wait",
    "krel*messages.3304.text: Playing back, press Stop to abort",
    "krel*messages.3305.text: Finishing the playback, please wait",
    "krel*messages.3306.text: Starting to Record, please wait",
    "krel*messages.3307.text: Recording, press Stop to stop",
    "krel*messages.3308.text: Finishing the recording, please wait",
    "krel*messages.3309.text: Recording is finished, press Save to save it",
    "krel*messages.3310.text: Choose a name to save the recording, press Stop to continue",
    "krel*messages.3311.text: Press Close to close the dialog",
    "krel*messages.3312.text: Loading, please wait or choose playback time",
    "krel*messages.3313.text: Playback paused, press Play to resume",
    "krel*messages.3314.text: Playback jumping to another point in time, please wait",
    "krel*messages.3320.text: Cannot open file for playback, press Stop to continue",
    "krel*messages.3321.text: Cannot start recording, press Stop to continue",
    "krel*messages.3322.text: no permission, press Stop to recheck permisson",
    "krel*messages.3323.text: playback disabled, press Stop to continue",
    "krel*messages.3324.text: recording disabled, press Stop to continue",
    // The failures: what went wrong, and the way on (Stop to start again; Save where
    // the finished recording is still to be saved).
    "krel*messages.3325.text: Filesystem too full to record, press Stop to continue",
    "krel*messages.3326.text: Filesystem full, recording stopped, press Save to save it",
    "krel*messages.3327.text: Maximum size reached, press Save to save the recording",
    "krel*messages.3328.text: Recording stopped unexpectedly, press Stop to continue",
    "krel*messages.3331.text: Nothing to load or save, press Stop to continue",
    "krel*messages.3332.text: Write error stopped the recording, press Save to save it",
    "krel*messages.3333.text: Saving failed, the recording is kept: press Save to try again",
    "krel*messages.3334.text: Cannot save there, press Save to choose another name",
    "krel*messages.3335.text: A recording file vanished, press Stop to continue",
    "krel*messages.3336.text: Access denied, press Stop to continue",
    "krel*messages.3337.text: Circular symbolic link, press Stop to continue",
    "krel*messages.3338.text: Too many open files, press Stop to continue",
    "krel*messages.3339.text: File name too long, press Stop to continue",
    "krel*messages.3340.text: No such file or directory, press Stop to continue",
    "krel*messages.3341.text: Out of memory, press Stop to continue",
    "krel*messages.3343.text: Out of memory during playback, press Stop to continue",
    "krel*messages.3344.text: Out of memory while loading, press Stop to continue",
    "krel*messages.3345.text: Out of memory while recording, press Stop to continue",
    "krel*messages.3346.text: Unexpected error, press Stop to continue",
    "krel*messages.3347.text: Cannot write a file, press Stop to continue",
    "krel*messages.3348.text: Cannot read a file, press Stop to continue",
    "krel*messages.3349.text: That name exists, press Save to choose another name",
    "krel*messages.3350.text: Error writing a file, press Stop to continue",
    "krel*messages.3351.text: Error reading a file, press Stop to continue",
    "krel*messages.3352.text: Read error during playback, press Stop to continue",
    "krel*messages.3353.text: Stopped before recording began, press Stop to continue",
    "krel*messages.3357.text: No playable recording there, press Stop to continue",
    "krel*messages.3358.text: External sound: enter its start time",
    "krel*messages.3359.text: External sound: the file cannot be read",
    "krel*messages.3360.text: External sound: no file chosen, press Load sound",
    "krel*messages.3361.text: External sound selected but not usable yet",
    nullptr};

const char* const* BrantFallbackResourcesForTheLocale() {
  static std::vector<const char*> lines;
  if (!lines.empty()) return lines.data();
  for (const char* const* line = BrantFallbackResources; *line; ++line) lines.push_back(*line);
  // The locale the toolkit will take from the environment; the C locale also where
  // that one is not installed.
  bool ascii = true;
  if (locale_t locale = newlocale(LC_CTYPE_MASK, "", nullptr)) {
    ascii = strcmp(nl_langinfo_l(CODESET, locale), "ANSI_X3.4-1968") == 0;
    freelocale(locale);
  }
  // The event list shows typed text of any script in the locale's encoding. A font set
  // of the locale draws it (one Latin-1 font would draw each byte of a UTF-8 character
  // as a character of its own). The C locale's font set draws ASCII only: there the
  // Latin-1 font of all the GUI's text draws the list, which is Latin-1 then.
  if (!ascii) {
    lines.push_back("krel*eventListText.renderTable: EVENTS");
    lines.push_back(
        "krel*eventListText.renderTable.EVENTS.fontName: "
        "-misc-fixed-medium-r-normal--13-*-*-*-*-*-*-*,-*-*-*-*-*-*-13-*-*-*-*-*-*-*");
    lines.push_back("krel*eventListText.renderTable.EVENTS.fontType: FONT_IS_FONTSET");
  }
  lines.push_back(nullptr);
  return lines.data();
}

}  // namespace kestrel
