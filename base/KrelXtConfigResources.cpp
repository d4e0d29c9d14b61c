// Every resource of the configuration with its class, kind and compiled default, and
// the fallback lines that apply when no application defaults file for "Krel" exists.
#include <stdlib.h>

#include <string>

#include "base/KrelXtConfigTables.h"
#include "base/KvPaths.h"

namespace krel_config {
namespace {

// Builds one Field: instance name, class name, kind, byte offset of the member in its record, and
// the default as text. The compiler does not check the kind against the member, while PrintValue
// casts the address by kind alone, so they have to agree: Int, Boolean, KeyRecMode and PopupType
// on int32_t, Cardinal on uint32_t, Float on float, String on char*, Color on XColor, TimediffSecs
// on timediff. For example, Float with KSXtConfig_ErrorPopup and relX yields Kind::Float and
// offsetof(KSXtConfig_ErrorPopup, relX).
#define F(name, cls, kind, rec, field, def) \
  Field { name, cls, Kind::kind, offsetof(rec, field), def }

// Resources directly below the application, with offsets counted from the start of the whole
// record. The defaults here rank below anything in the resource database, the fallback lines
// included: skin is empty here, but "*skin: DurevEZO" wins when the fallback lines are in force.
// The order of the entries is the order in which KSXtConfig_Print lists them, so moving one
// changes the listing.
const Field kTop[] = {
    F("proxyDisplay", "ProxyDisplay", String, KrelXtConfigRec, proxyDisplay, ""),
    F("playbackDisplay", "PlaybackDisplay", String, KrelXtConfigRec, playbackDisplay, ""),
    F("skin", "Skin", String, KrelXtConfigRec, skin, ""),
    F("proxy", "Proxy", String, KrelXtConfigRec, proxy, ""),
    F("proxyWidth", "ProxyWidth", Int, KrelXtConfigRec, proxyWidth, "1024"),
    F("proxyHeight", "ProxyHeight", Int, KrelXtConfigRec, proxyHeight, "768"),
    F("proxyVariableSize", "ProxyVariableSize", Boolean, KrelXtConfigRec, proxyVariableSize, "True"),
    F("proxyArgs", "ProxyArgs", String, KrelXtConfigRec, proxyArgs, ""),
    F("compressMethod", "CompressMethod", String, KrelXtConfigRec, compressMethod, "zstd"),
    // The default is filled in at run time (DefaultFileDir).
    F("fileDir", "FileDir", String, KrelXtConfigRec, fileDir, nullptr),
    F("showBrantVersion", "ShowBrantVersion", Boolean, KrelXtConfigRec, showBrantVersion, "False"),
    F("forceTcp", "ForceTcp", Boolean, KrelXtConfigRec, forceTcp, "False"),
    F("showHideButton", "ShowHideButton", Boolean, KrelXtConfigRec, showHideButton, "False"),
    F("showExportButton", "ShowExportButton", Boolean, KrelXtConfigRec, showExportButton, "True"),
    F("showRecButton", "ShowRecButton", Boolean, KrelXtConfigRec, showRecButton, "True"),
    F("showPlayButton", "ShowPlayButton", Boolean, KrelXtConfigRec, showPlayButton, "True"),
    F("showPauseButton", "ShowPauseButton", Boolean, KrelXtConfigRec, showPauseButton, "True"),
    F("showSaveButton", "ShowSaveButton", Boolean, KrelXtConfigRec, showSaveButton, "True"),
    F("showLoadButton", "ShowLoadButton", Boolean, KrelXtConfigRec, showLoadButton, "True"),
    F("showStopButton", "ShowStopButton", Boolean, KrelXtConfigRec, showStopButton, "True"),
    F("showQuitButton", "ShowQuitButton", Boolean, KrelXtConfigRec, showQuitButton, "True"),
    F("showKeyboardImage", "ShowKeyboardImage", Boolean, KrelXtConfigRec, showKeyboardImage, "False"),
    F("showEventlist", "ShowEventlist", Boolean, KrelXtConfigRec, showEventlist, "False"),
    F("showLoadExternalSound", "ShowLoadExternalSound", Boolean, KrelXtConfigRec, showLoadExternalSound, "True"),
    F("remoteRec", "RemoteRec", Boolean, KrelXtConfigRec, remoteRec, "False"),
    F("fileListLabelString", "FileListLabelString", String, KrelXtConfigRec, fileListLabelString, "files"),
    F("overdriveColor", "OverdriveColor", String, KrelXtConfigRec, overdriveColor, "red"),
    F("minRecLevelShow", "MinRecLevelShow", Float, KrelXtConfigRec, minRecLevelShow, "-40.0"),
    F("maxRecLevelShow", "MaxRecLevelShow", Float, KrelXtConfigRec, maxRecLevelShow, "0.0"),
    // The default is filled in at run time (DefaultSessionStarter).
    F("sessionStarter", "SessionStarter", String, KrelXtConfigRec, sessionStarter, nullptr),
    F("nestedSession", "NestedSession", String, KrelXtConfigRec, nestedSession, "auto"),
    // "xhost-local" is what an empty or unknown word falls back to; the default names it.
    F("accessControlType", "AccessControlType", String, KrelXtConfigRec, accessControlType, "xhost-local"),
    F("xproxy", "XProxy", String, KrelXtConfigRec, xproxy, "none"),
    F("displayManager", "DisplayManager", String, KrelXtConfigRec, displayManager, "gdm"),
    F("session", "Session", String, KrelXtConfigRec, session, "GNOME"),
    F("guiHandle", "GuiHandle", String, KrelXtConfigRec, guiHandle, "none"),
};

// The delays and thresholds are Float members in milliseconds; their timediff counterparts, like
// cursorTypeIndex and lateCorrectionSpeedFactor, are computed after reading and therefore have no
// entry. Some defaults differ from the fallback lines: doExpose and showCursor are False here and
// True there. Resource names are case-sensitive, and the classes of autoload and autoplay are
// spelled AutoLoad and AutoPlay, unlike Autostart in kRec, so a line by class has to use exactly
// that spelling.
const Field kPlay[] = {
    F("enabled", "Enabled", Boolean, KSXtConfig_Play, enabled, "True"),
    F("doExpose", "DoExpose", Boolean, KSXtConfig_Play, doExpose, "False"),
    F("drawOnlyToPixmaps", "DrawOnlyToPixmaps", Boolean, KSXtConfig_Play, drawOnlyToPixmaps, "False"),
    F("pipelined", "Pipelined", Boolean, KSXtConfig_Play, pipelined, "False"),
    F("showCursor", "ShowCursor", Boolean, KSXtConfig_Play, showCursor, "False"),
    F("cursorType", "CursorType", String, KSXtConfig_Play, cursorType, "shape"),
    F("minTimeBetweenCursorRedraws", "MinTimeBetweenCursorRedraws", Float, KSXtConfig_Play,
      minTimeBetweenCursorRedraws, "10.0"),
    F("highLoadCursorRedrawDelay", "HighLoadCursorRedrawDelay", Float, KSXtConfig_Play,
      highLoadCursorRedrawDelay, "30.0"),
    F("lateThreshold", "LateThreshold", Float, KSXtConfig_Play, lateThreshold, "500.0"),
    F("lateCorrectionSpeedIncrease", "LateCorrectionSpeedIncrease", Float, KSXtConfig_Play,
      lateCorrectionSpeedIncrease, "30.0"),
    F("pauseSoundForLateGraphicsThreshold", "PauseSoundForLateGraphicsThreshold", Float,
      KSXtConfig_Play, pauseSoundForLateGraphicsThreshold, "300.0"),
    F("minSpeed", "MinSpeed", Float, KSXtConfig_Play, minSpeed, "0.0"),
    F("maxSpeed", "MaxSpeed", Float, KSXtConfig_Play, maxSpeed, "8.0"),
    F("initialSpeed", "InitialSpeed", Float, KSXtConfig_Play, initialSpeed, "1.0"),
    F("speedScaleStartLogAtScalePercent", "SpeedScaleStartLogAtScalePercent", Float,
      KSXtConfig_Play, speedScaleStartLogAtScalePercent, "5.0"),
    F("speedScaleStartLogAtSpeed", "SpeedScaleStartLogAtSpeed", Float, KSXtConfig_Play,
      speedScaleStartLogAtSpeed, "0.001"),
    F("showTimeWindow", "ShowTimeWindow", Boolean, KSXtConfig_Play, showTimeWindow, "False"),
    F("timeWindowForeground", "TimeWindowForeground", Color, KSXtConfig_Play,
      timeWindowForeground, "Black"),
    F("timeWindowBackground", "TimeWindowBackground", Color, KSXtConfig_Play,
      timeWindowBackground, "White"),
    F("timeWindowFrameColor", "TimeWindowFrameColor", Color, KSXtConfig_Play,
      timeWindowFrameColor, "Cornflowerblue"),
    F("playbackDecorationForeground", "PlaybackDecorationForeground", Color, KSXtConfig_Play,
      playbackDecorationForeground, "Black"),
    F("playbackDecorationBackground", "PlaybackDecorationBackground", Color, KSXtConfig_Play,
      playbackDecorationBackground, "White"),
    F("playbackDecorationFrameColor", "PlaybackDecorationFrameColor", Color, KSXtConfig_Play,
      playbackDecorationFrameColor, "Cornflowerblue"),
    F("timeMode", "TimeMode", String, KSXtConfig_Play, timeMode, "relative"),
    F("isDisplayedInsideTheBrantGUI", "IsDisplayedInsideTheBrantGUI", Boolean, KSXtConfig_Play,
      isDisplayedInsideTheBrantGUI, "False"),
    F("autoload", "AutoLoad", String, KSXtConfig_Play, autoload, ""),
    F("autoplay", "AutoPlay", Boolean, KSXtConfig_Play, autoplay, "False"),
    F("popupAtEndOfPlayback", "PopupAtEndOfPlayback", Boolean, KSXtConfig_Play, popupAtEndOfPlayback,
      "False"),
    F("soundDeviceName", "SoundDeviceName", String, KSXtConfig_Play, soundDeviceName, "plug:default"),
    F("soundApiName", "SoundApiName", String, KSXtConfig_Play, soundApiName, "alsa"),
};

// These offsets are relative to KSXtConfig_Proxy, which sits in the main record as proxyPart. The
// timeout is read as a number of seconds, so 3600 is one hour; the timediff made from it is a
// derived member without an entry.
const Field kProxy[] = {
    F("syncKeyboardConfig", "SyncKeyboardConfig", Boolean, KSXtConfig_Proxy, syncKeyboardConfig, "True"),
    F("leanProxyReplyHandlerTimeout_Secs", "LeanProxyReplyHandlerTimeout_Secs", Float,
      KSXtConfig_Proxy, leanProxyReplyHandlerTimeout_Secs, "3600"),
};

// Several defaults differ from the fallback lines, and which one applies depends on whether those
// lines are in force: maxLength is 7200 here and 36000 there, maxFsUsageCheckInterval 1000000 and
// 100000, endless False and True, motionKeyRatio 2.0 and 1.0. A change of a default usually has to
// look at both places. The class of maxMotfileTimespanMsec is MaxMotfileTimespan, without the
// unit. The classes SoundDeviceName and SoundApiName also occur in kPlay, so a loose line by
// class, such as "*SoundApiName: pulse", reaches recording and playback alike.
const Field kRec[] = {
    F("enabled", "Enabled", Boolean, KSXtConfig_Rec, enabled, "True"),
    F("autostart", "Autostart", Boolean, KSXtConfig_Rec, autostart, "False"),
    F("checkMaxLength", "CheckMaxLength", Boolean, KSXtConfig_Rec, checkMaxLength, "False"),
    F("maxLength", "MaxLength", Int, KSXtConfig_Rec, maxLength, "7200"),
    F("maxUnfinishedKeyFilesCount", "MaxUnfinishedKeyFilesCount", Int, KSXtConfig_Rec,
      maxUnfinishedKeyFilesCount, "5"),
    F("maxUnfinishedMotFilesCount", "MaxUnfinishedMotFilesCount", Int, KSXtConfig_Rec,
      maxUnfinishedMotFilesCount, "5"),
    F("checkMaxFsUsage", "CheckMaxFsUsage", Boolean, KSXtConfig_Rec, checkMaxFsUsage, "False"),
    F("maxFsUsageAtStart", "MaxFsUsageAtStart", Float, KSXtConfig_Rec, maxFsUsageAtStart, "93.0"),
    F("maxFsUsageWhileRecording", "MaxFsUsageWhileRecording", Float, KSXtConfig_Rec,
      maxFsUsageWhileRecording, "95.0"),
    F("maxFsUsageCheckInterval", "MaxFsUsageCheckInterval", Int, KSXtConfig_Rec,
      maxFsUsageCheckInterval, "1000000"),
    F("endless", "Endless", Boolean, KSXtConfig_Rec, endless, "False"),
    F("tmpDir", "TmpDir", String, KSXtConfig_Rec, tmpDir, "/var/tmp"),
    F("motionKeyRatio", "MotionKeyRatio", Float, KSXtConfig_Rec, motionKeyRatio, "2.0"),
    F("enableMaxMotfileTimespan", "EnableMaxMotfileTimespan", Boolean, KSXtConfig_Rec,
      enableMaxMotfileTimespan, "False"),
    F("maxMotfileTimespanMsec", "MaxMotfileTimespan", Int, KSXtConfig_Rec, maxMotfileTimespanMsec,
      "5000"),
    F("enableTempRawMotfiles", "EnableTempRawMotfiles", Boolean, KSXtConfig_Rec, enableTempRawMotfiles,
      "False"),
    F("tempRawMotfileLifetime_Msecs", "TempRawMotfileLifetime_Msecs", Float, KSXtConfig_Rec,
      tempRawMotfileLifetime_Msecs, "30000"),
    F("tempRawMotfileFlushInterval_Msecs", "TempRawMotfileFlushInterval_Msecs", Float,
      KSXtConfig_Rec, tempRawMotfileFlushInterval_Msecs, "500"),
    F("keyboardRecordingMode", "KeyboardRecordingMode", KeyRecMode, KSXtConfig_Rec,
      keyboardRecordingMode, "Disabled"),
    F("recordRawDataSentToClient", "RecordRawDataSentToClient", Boolean, KSXtConfig_Rec,
      recordRawDataSentToClient, "False"),
    F("doSoundRecording", "DoSoundRecording", Boolean, KSXtConfig_Rec, doSoundRecording, "True"),
    F("soundSamplingRate", "SoundSamplingRate", Int, KSXtConfig_Rec, soundSamplingRate, "22050"),
    F("soundChannels", "SoundChannels", Int, KSXtConfig_Rec, soundChannels, "1"),
    F("soundBitsPerSample", "SoundBitsPerSample", Int, KSXtConfig_Rec, soundBitsPerSample, "16"),
    F("soundOutputBitrateKbits", "SoundOutputBitrateKbits", Float, KSXtConfig_Rec,
      soundOutputBitrateKbits, "64.0"),
    F("soundRecLevelUpdateRate", "SoundRecLevelUpdateRate", Float, KSXtConfig_Rec,
      soundRecLevelUpdateRate, "40.0"),
    F("soundDeviceName", "SoundDeviceName", String, KSXtConfig_Rec, soundDeviceName, "plug:default"),
    F("soundApiName", "SoundApiName", String, KSXtConfig_Rec, soundApiName, "alsa"),
    F("soundCompressionMethod", "SoundCompressionMethod", String, KSXtConfig_Rec,
      soundCompressionMethod, "oggvorbis"),
    F("soundCompressionProgram", "SoundCompressionProgram", String, KSXtConfig_Rec,
      soundCompressionProgram, "/usr/bin/oggenc"),
    F("fadeOutTimeBeforePause_Msecs", "FadeOutTimeBeforePause_Msecs", Float, KSXtConfig_Rec,
      fadeOutTimeBeforePause_Msecs, "50.0"),
    F("fadeInTimeAfterResume_Msecs", "FadeInTimeAfterResume_Msecs", Float, KSXtConfig_Rec,
      fadeInTimeAfterResume_Msecs, "50.0"),
    F("splitSoundFiles_TimeBetweenSplits_ControlFile_Secs",
      "SplitSoundFiles_TimeBetweenSplits_ControlFile_Secs", Float, KSXtConfig_Rec,
      splitSoundFiles_TimeBetweenSplits_ControlFile_Secs, "120.0"),
    F("splitSoundFiles_TimeBetweenSplits_DataFile_Secs",
      "SplitSoundFiles_TimeBetweenSplits_DataFile_Secs", Float, KSXtConfig_Rec,
      splitSoundFiles_TimeBetweenSplits_DataFile_Secs, "60.0"),
    F("splitSoundFiles", "SplitSoundFiles", Boolean, KSXtConfig_Rec, splitSoundFiles, "False"),
    F("isDisplayedInsideTheBrantGUI", "IsDisplayedInsideTheBrantGUI", Boolean, KSXtConfig_Rec,
      isDisplayedInsideTheBrantGUI, "False"),
    F("minTimebetweenDesktopResizes_Msecs", "MinTimebetweenDesktopResizes_Msecs", Float,
      KSXtConfig_Rec, minTimebetweenDesktopResizes_Msecs, "1000.0"),
    F("initialDelayBeforeDesktopResize_Msecs", "InitialDelayBeforeDesktopResize_Msecs", Float,
      KSXtConfig_Rec, initialDelayBeforeDesktopResize_Msecs, "200.0"),
};

// The button's label font has the class Font, which the popup behaviours use for their font as
// well, so a line "*Font: fixed" sets both unless a more specific line exists. The three colours
// likewise share their names and classes with those in kAppearances; what keeps them apart is the
// group name in front, error_popup here and error_popup_buttonAppearance_Standby, for instance,
// there.
const Field kErrorPopup[] = {
    F("enabled", "Enabled", Boolean, KSXtConfig_ErrorPopup, enabled, "False"),
    F("screenNumOfNative", "ScreenNumOfNative", Int, KSXtConfig_ErrorPopup, screenNumOfNative, "0"),
    F("relX", "RelX", Float, KSXtConfig_ErrorPopup, relX, "0.5"),
    F("relY", "RelY", Float, KSXtConfig_ErrorPopup, relY, "0.5"),
    F("width", "Width", Int, KSXtConfig_ErrorPopup, width, "280"),
    F("height", "Height", Int, KSXtConfig_ErrorPopup, height, "215"),
    F("border_width", "Border_width", Int, KSXtConfig_ErrorPopup, border_width, "5"),
    F("borderColor", "BorderColor", Color, KSXtConfig_ErrorPopup, borderColor, "red"),
    F("backgroundColor", "BackgroundColor", Color, KSXtConfig_ErrorPopup, backgroundColor, "white"),
    F("textColor", "TextColor", Color, KSXtConfig_ErrorPopup, textColor, "black"),
    F("button_width", "Button_width", Int, KSXtConfig_ErrorPopup, button_width, "50"),
    F("button_height", "Button_height", Int, KSXtConfig_ErrorPopup, button_height, "40"),
    F("button_border_width", "Button_border_width", Int, KSXtConfig_ErrorPopup, button_border_width,
      "3"),
    F("button_distanceToWindowBottom", "Button_distanceToWindowBottom", Int, KSXtConfig_ErrorPopup,
      button_distanceToWindowBottom, "10"),
    F("button_text", "Button_text", String, KSXtConfig_ErrorPopup, button_text, "OK"),
    F("button_text_font", "Font", String, KSXtConfig_ErrorPopup, button_text_font,
      "-adobe-helvetica-bold-r-*-*-24-*-*-*-*-*-*-*"),
};

// The store list has no entry, because its length is open and a Field describes one member at a
// fixed offset; ResourceDefinitionCount adds it as a single definition. The percent and ${:...}
// parts of org are plain text at this point: the table does not expand them, and PrintValue passes
// the string as an argument, not as a format, so the percent signs print unchanged.
const Field kStorage[] = {
    F("enabled", "Enabled", Boolean, KSXtConfig_Storage, enabled, "False"),
    F("rec_directly_to_store0", "Rec_directly_to_store0", Boolean, KSXtConfig_Storage,
      rec_directly_to_store0, "True"),
    F("record_tmp", "Record_tmp", String, KSXtConfig_Storage, record_tmp,
      "/var/tmp/Kestrel/record-tmp"),
    F("locale", "Locale", String, KSXtConfig_Storage, locale, "POSIX"),
    F("timezone", "Timezone", String, KSXtConfig_Storage, timezone, "default"),
    F("org", "Org", String, KSXtConfig_Storage, org, "%Y/%m/${:HOSTNAME}/%d/%H-%M-%S.${:MICROSEC}-%Z"),
};

// Popup behaviours: the same five resources for every situation, with the type, text
// and image defaults of that situation.
#define BEHAVIOR(TYPE, TEXT, IMAGE)                                                       \
  {                                                                                       \
    F("type", "PopupBehaviorType", PopupType, KSXtConfig_ErrorPopupBehavior, type, TYPE), \
        F("text", "Text", String, KSXtConfig_ErrorPopupBehavior, text, TEXT),             \
        F("font", "Font", String, KSXtConfig_ErrorPopupBehavior, font, "fixed"),          \
        F("image", "Image", String, KSXtConfig_ErrorPopupBehavior, image, IMAGE),         \
        F("image_DistanceToWindowTop", "ImageDistanceToWindowTop", Int,                   \
          KSXtConfig_ErrorPopupBehavior, image_DistanceToWindowTop, "10"),                \
  }

// Rows follow the order of the KSXtConfig_Popup_ constants, so row 5 belongs to
// KSXtConfig_Popup_RecordingStarted and carries visible_if_visible_before. The 5 is the number of
// fields that BEHAVIOR writes. A sixth field would not compile until it is raised, but a field
// removed from the macro would leave a zeroed entry with a null name at the end of each row, which
// the tables would still count.
const Field kBehaviors[KSXtConfig_PopupSituationCount][5] = {
    BEHAVIOR("invisible", "Starting up with Autostart", "none"),
    BEHAVIOR("forced_visible", "Not recording", "film-crossed-out.xpm"),
    BEHAVIOR("forced_visible", "Start of Recording failed", "film-broken.xpm"),
    BEHAVIOR("forced_visible", "Recording aborted due to error", "film-broken.xpm"),
    BEHAVIOR("forced_visible", "Recording stopped by user request", "film-end.xpm"),
    BEHAVIOR("visible_if_visible_before", "Recording Started", "film-intact.xpm"),
    BEHAVIOR("invisible", "Recording Started", "film-intact.xpm"),
    BEHAVIOR("visible", "Recording Restarted", "film-intact.xpm"),
};
#undef BEHAVIOR

// One button mode's three colours, with the defaults as arguments. Offsets are relative to
// KSXtConfig_ErrorPopupButtonAppearance, so the same three members serve every mode and only the
// record they are applied to differs.
#define APPEARANCE(BORDER, BACKGROUND, TEXT)                                                  \
  {                                                                                           \
    F("borderColor", "BorderColor", Color, KSXtConfig_ErrorPopupButtonAppearance, borderColor, \
      BORDER),                                                                                \
        F("backgroundColor", "BackgroundColor", Color, KSXtConfig_ErrorPopupButtonAppearance,  \
          backgroundColor, BACKGROUND),                                                       \
        F("textColor", "TextColor", Color, KSXtConfig_ErrorPopupButtonAppearance, textColor,   \
          TEXT),                                                                              \
  }

// Rows are in the order Standby, Hover, Pressed, matching KSXtConfig_Button_Standby and its
// neighbours. A colour of twelve hex digits has four per channel: #7fff7fff7fff is a grey at half
// intensity, and #00007fff0000 has green at half and no red or blue. The 3 has to stay equal to
// the number of fields in APPEARANCE.
const Field kAppearances[KSXtConfig_ButtonModeCount][3] = {
    APPEARANCE("blue", "#7fff7fff7fff", "black"),
    APPEARANCE("green", "#afffafffafff", "black"),
    APPEARANCE("#00007fff0000", "black", "white"),
};
#undef APPEARANCE

// One table serves 514 records: 256 numbered buttons, any button, 256 numbered keys and any key.
// The offsets reach into the nested foreground and background structs, directly to the XColor, so
// the set flag beside each colour is not filled through this table. The single prio resource lands
// in foreground.prio; background.prio has no entry and has to be given its value elsewhere.
const Field kKeyButton[] = {
    F("pointerForeground", "PointerForeground", Color, KSXtConfig_KeyButtonVisualization,
      foreground.color, "none"),
    F("pointerBackground", "PointerBackground", Color, KSXtConfig_KeyButtonVisualization,
      background.color, "none"),
    F("prio", "Prio", Int, KSXtConfig_KeyButtonVisualization, foreground.prio, "1000"),
};

// ${pixelsize} stays in the font names as literal text; nothing in this table replaces it. The
// adjacent literals of the fontset join into one string of seven names, and the commas inside the
// quotes separate them: a name added without its comma would fuse with the following one. The last
// name ends without a comma.
const Field kKeyboardImage[] = {
    F("pressedKeyColor", "PressedKeyColor", Color, KSXtConfig_KeyboardImageConfig, pressedKeyColor,
      "#00FF00"),
    F("primaryLabelFont", "PrimaryLabelFont", String, KSXtConfig_KeyboardImageConfig,
      primaryLabelFont, "-*-helvetica-bold-r-*-*-${pixelsize}-*-*-*-*-*-*-*"),
    F("secondaryLabelFontset", "SecondaryLabelFontset", String, KSXtConfig_KeyboardImageConfig,
      secondaryLabelFontset,
      "-misc-fixed-bold-r-*-*-${pixelsize}-*-*-*-*-*-*-*,"
      "-daewoo-gothic-medium-r-*-*-${pixelsize}-*-*-*-*-*-*-*,"
      "-jis-fixed-medium-r-*-*-${pixelsize}-*-*-*-*-*-*-*,"
      "-*-century schoolbook l-bold-r-*-*-${pixelsize}-*-*-*-*-*-*-uni,"
      "-*-*-bold-r-*-*-${pixelsize}-*-*-*-*-*-*-uni,"
      "-*-*-*-r-*-*-${pixelsize}-*-*-*-*-*-*-uni,"
      "-*-*-*-r-*-*-${pixelsize}-*-*-*-*-*-*-*"),
};

// Unlike the millisecond and second values of kPlay and kProxy, which pass through a float, times
// here go straight into a timediff: "60" is one minute and prints as 60.000000 s. The mask is a
// Cardinal so that all 32 bits can be used; 0x80000000 would not fit an Int. It prints in decimal,
// so 0x10 shows as 16.
const Field kEventlist[] = {
    F("maxHistoryLength", "MaxHistoryLength", TimediffSecs, KSXtConfig_EventlistConfig,
      maxHistoryLength, "60"),
    F("maxTimespanForCompressedKeyEventsLine", "MaxTimespanForCompressedKeyEventsLine", TimediffSecs,
      KSXtConfig_EventlistConfig, maxTimespanForCompressedKeyEventsLine, "5"),
    F("maxPauseBetweenKeypressesInCompressedKeyEventsLine",
      "MaxPauseBetweenKeypressesInCompressedKeyEventsLine", TimediffSecs, KSXtConfig_EventlistConfig,
      maxPauseBetweenKeypressesInCompressedKeyEventsLine, "2"),
    F("maxCharsInCompressedKeyEventsLine", "MaxCharsInCompressedKeyEventsLine", Int,
      KSXtConfig_EventlistConfig, maxCharsInCompressedKeyEventsLine, "40"),
    F("maxTimespanForCompressedPointerMoveEventsLine", "MaxTimespanForCompressedPointerMoveEventsLine",
      TimediffSecs, KSXtConfig_EventlistConfig, maxTimespanForCompressedPointerMoveEventsLine, "10"),
    F("maxPauseBetweenMouseMovesInCompressedKeyEventsLine",
      "MaxPauseBetweenMouseMovesInCompressedKeyEventsLine", TimediffSecs, KSXtConfig_EventlistConfig,
      maxPauseBetweenMouseMovesInCompressedKeyEventsLine, "4"),
    F("minPauseBetweenShowingPosition", "MinPauseBetweenShowingPosition", TimediffSecs,
      KSXtConfig_EventlistConfig, minPauseBetweenShowingPosition, "1"),
    F("maxPositionsInCompressedPointerMoveEventsLine", "MaxPositionsInCompressedPointerMoveEventsLine",
      Int, KSXtConfig_EventlistConfig, maxPositionsInCompressedPointerMoveEventsLine, "4"),
    F("keyButtonSuppressMask", "KeyButtonSuppressMask", Cardinal, KSXtConfig_EventlistConfig,
      keyButtonSuppressMask, "0"),
};

// Shared by all 256 entries of nativeScreens. Width and height have defaults even while
// setResolution is False, so a size in the record does not mean that one was requested;
// setResolution has to be looked at first.
const Field kNativeScreen[] = {
    F("setResolution", "SetResolution", Boolean, KSXtConfig_NativeScreenConfig, setResolution, "False"),
    F("width", "Width", Int, KSXtConfig_NativeScreenConfig, width, "2560"),
    F("height", "Height", Int, KSXtConfig_NativeScreenConfig, height, "1600"),
};

#undef F

// Takes the array by reference so that the compiler deduces its length; a plain pointer would not
// compile, and adding an entry to a table needs no count to be updated. For one row of kBehaviors
// N is 5.
template <size_t N>
constexpr Table T(const Field (&f)[N]) {
  // The Table keeps a pointer to the array and copies nothing, which holds because the field
  // arrays are static for the whole run.
  return Table{f, N};
}

}  // namespace

// The top level has neither name nor class of its own, since its resources hang directly below the
// application; for the same reason KSXtConfig_Print passes a null prefix for it.
const Group kTopGroup = {nullptr, nullptr, T(kTop)};
// Entry i belongs to offset i in kSubGroupOffsets, so both arrays have to be extended or reordered
// together. The name proxy also exists as a string resource in kTop; the two do not collide,
// because krel.proxy and krel.proxy.syncKeyboardConfig lie at different depths.
const Group kSubGroups[5] = {
    {"play", "Play", T(kPlay)},
    {"proxy", "Proxy", T(kProxy)},
    {"rec", "Rec", T(kRec)},
    {"error_popup", "Error_popup", T(kErrorPopup)},
    {"storage", "Storage", T(kStorage)},
};
// Where each sub-record starts in KrelXtConfigRec. Adding a field's own offset gives its final
// place: rec.maxLength is at the start of rec plus offsetof(KSXtConfig_Rec, maxLength). Two
// offsets swapped would still compile, but values would be taken from another group's record.
const size_t kSubGroupOffsets[5] = {
    offsetof(KrelXtConfigRec, play),        offsetof(KrelXtConfigRec, proxyPart),
    offsetof(KrelXtConfigRec, rec),         offsetof(KrelXtConfigRec, error_popup),
    offsetof(KrelXtConfigRec, storage),
};

// The class name is spelled as the resource files in the field know it.
const char* const kPopupBehaviorClass = "Error_popup_behavor";
// Entry i names the situation i, takes its defaults from row i of kBehaviors and goes with
// errorPopupBehaviors[i]. All eight share one class, so a single line by class can set, say, the
// font for every situation, while a line with the full instance name takes precedence for its own.
const Group kPopupBehaviorGroups[KSXtConfig_PopupSituationCount] = {
    {"error_popup_behavior_StartupWithOptionAutostart", kPopupBehaviorClass, T(kBehaviors[0])},
    {"error_popup_behavior_StartupWithoutOptionAutostart", kPopupBehaviorClass, T(kBehaviors[1])},
    {"error_popup_behavior_RecordingNotStartedDueToError", kPopupBehaviorClass, T(kBehaviors[2])},
    {"error_popup_behavior_RecordingStoppedDueToError", kPopupBehaviorClass, T(kBehaviors[3])},
    {"error_popup_behavior_RecordingStoppedDueToUserRequest", kPopupBehaviorClass, T(kBehaviors[4])},
    {"error_popup_behavior_RecordingStarted", kPopupBehaviorClass, T(kBehaviors[5])},
    {"error_popup_behavior_RecordingStartedWithAutostart", kPopupBehaviorClass, T(kBehaviors[6])},
    {"error_popup_behavior_RecordingRestarted", kPopupBehaviorClass, T(kBehaviors[7])},
};

const char* const kButtonAppearanceClass = "Error_popup_buttonAppearance";
// Same scheme as the popup behaviours: position, row of kAppearances and index in
// errorPopupButtonAppearances are the same number.
const Group kButtonAppearanceGroups[KSXtConfig_ButtonModeCount] = {
    {"error_popup_buttonAppearance_Standby", kButtonAppearanceClass, T(kAppearances[0])},
    {"error_popup_buttonAppearance_Hover", kButtonAppearanceClass, T(kAppearances[1])},
    {"error_popup_buttonAppearance_Pressed", kButtonAppearanceClass, T(kAppearances[2])},
};

// There is no Group array for buttons and keys, because their instance names contain a number and
// are built when needed, as KSXtConfig_Print does with play_Button%d and play_Key%d. Class and
// table are therefore exported separately.
const char* const kKeyButtonClass = "PlaybackKeyButtonVisualization";
const Table kKeyButtonTable = T(kKeyButton);
const Group kKeyboardImageGroup = {"playbackKeyboardImage", "PlaybackKeyboardImage", T(kKeyboardImage)};
const Group kEventlistGroup = {"playbackEventList", "PlaybackEventList", T(kEventlist)};
// As with the buttons, the instance name is made from a number, nativeScreen0 to nativeScreen255,
// and the class differs from it by more than the capital letter.
const char* const kNativeScreenClass = "NativeScreenConfig";
const Table kNativeScreenTable = T(kNativeScreen);

// Loose bindings ("*rec.maxLength") so that any line of the user's resources for the
// same resource, however it is bound, takes precedence over these.
const char* const kFallbackLines[] = {
    "*proxyDisplay:",
    "*playbackDisplay:",
    "*skin: DurevEZO",
    "*compressMethod: zstd",
    "*play.enabled: True",
    "*play.doExpose: True",
    "*play.drawOnlyToPixmaps: False",
    "*play.showCursor: True",
    "*play.lateThreshold: 500.0",
    "*play.lateCorrectionSpeedIncrease: 30.0",
    "*play.minSpeed: 0.0",
    "*play.maxSpeed: 8.0",
    "*play.initialSpeed: 1.0",
    "*play.showTimeWindow: False",
    "*play.timeWindowForeground: Black",
    "*play.timeWindowBackground: White",
    "*play.timeWindowFrameColor: Cornflowerblue",
    "*play.autoplay: False",
    "*play.popupAtEndOfPlayback: False",
    "*proxy.syncKeyboardConfig: True",
    "*rec.enabled: True",
    "*rec.checkMaxLength: False",
    "*rec.maxLength: 36000",
    "*rec.maxUnfinishedKeyFilesCount: 5",
    "*rec.maxUnfinishedMotFilesCount: 5",
    "*rec.checkMaxFsUsage: False",
    "*rec.maxFsUsageAtStart: 93",
    "*rec.maxFsUsageWhileRecording: 95",
    "*rec.maxFsUsageCheckInterval: 100000",
    "*rec.endless: True",
    "*rec.tmpDir: /var/tmp",
    "*rec.motionKeyRatio: 1.0",
    "*rec.enableMaxMotfileTimespan: False",
    "*rec.maxMotfileTimespanMsec: 5000",
    "*rec.enableTempRawMotfiles: False",
    "*rec.tempRawMotfileLifetime_Msecs: 30000",
    "*rec.tempRawMotfileFlushInterval_Msecs: 500",
};
// Derived from the array, so it follows when lines are added. The array has no null at its end,
// while the toolkit expects its fallback list to be null-terminated; code that hands the lines
// over has to use this count and add the null itself. A comma missing between two lines would join
// them into one and lower the count by one.
const size_t kFallbackLineCount = sizeof kFallbackLines / sizeof kFallbackLines[0];

// Counts definitions, not the records they fill: a table that serves many records is added once.
// With the present tables the sum is 36 for the top level, 92 for the sub-groups, 40 for the popup
// behaviours, 9 for the button modes, 15 for key buttons, keyboard image and event list, 1 for the
// stores and 3 for the native screens, 196 in all. The tables bring their own counts, but a new
// group has to be added here by hand.
size_t ResourceDefinitionCount() {
  size_t n = kTopGroup.table.count;
  for (const Group& g : kSubGroups) n += g.table.count;
  for (const Group& g : kPopupBehaviorGroups) n += g.table.count;
  for (const Group& g : kButtonAppearanceGroups) n += g.table.count;
  n += kKeyButtonTable.count + kKeyboardImageGroup.table.count + kEventlistGroup.table.count;
  n += 1;  // store%u
  n += kNativeScreenTable.count;
  return n;
}

// The path is built on the first call and kept in a static string, so the pointer stays valid for
// the run, must not be freed, and does not follow a later change of HOME. With HOME set to /home/u
// the result is /home/u/KestrelRecordings. The directory is neither created nor checked here.
const char* DefaultFileDir() {
  static const std::string dir = [] {
    const char* home = getenv("HOME");
    // An empty HOME is treated like a missing one; otherwise the recordings would end up directly
    // below the root directory.
    if (!home || !*home) return std::string("/tmp/KestrelRecordings");
    return std::string(home) + "/KestrelRecordings";
  }();
  return dir.c_str();
}

// Also built once, on the first call, which puts off the lookup of the program directory until the
// default is needed. With the directory /opt/krel the result is
// /opt/krel/auxbin/start-linux-xsession.sh. Whether that script exists is not tested. As with
// DefaultFileDir, the string belongs to this function.
const char* DefaultSessionStarter() {
  static const std::string starter = std::string(KSUtils_GetKrelDir()) + "/auxbin/start-linux-xsession.sh";
  return starter.c_str();
}

}  // namespace krel_config
