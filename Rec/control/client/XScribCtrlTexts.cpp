// Names of reason codes and key-recording modes.
#include "Rec/control/client/XScribCtrl.h"

namespace {

// Indexed by reason code; 10 has no name of its own.
const char* const kReasons[] = {
    "ByClientRequest",
    "AlreadyRecording",
    "CannotOpenFile",
    "MaxLengthReached",
    "MaxSizeReached",
    "MaxFsUsageReached",
    "BadValue",
    "WriteError",
    "FileDisappeared",
    "TotalMaxLengthReached",
    "invalid reason value",
    "SoundDeviceReadError",
    "SoundDeviceConfigError",
    "SoundDeviceOpenError",
    "SoundDeviceMissingCapabilities",
    "ChildprocessDiedUnexpectedly",
    "CannotStartSoundCompression",
    "NoSoundSupport",
    "NotRecording",
    "Killed",
    "AlreadyRunning",
    "ProcessTerminated",
    "NotPaused",
    "DueToSwitchDir",
    "MissingDirectory",
    "SwitchDirNotSupportedInEndlessMode",
    "BadDirectory",
    "DirectoryDoesNotExist",
    "SwitchToNextFileFailed",
    "WritingCntFileFailed",
    "SoundControlFileNotOpened",
    "InternalError",
    "ErrorReadingPipeFromSoundRecordingProcess",
    "FailedToCreateRecDir",
    "RecDirAlreadyExists",
    "TiedClientDisconnected",
    "DueToOptionFinishOtherRecordingsBeforeStart",
    "ServerShutdown",
    // The proxy's end of a recording whose key-file writer ended before it finished its
    // file (a full disk, a killed writer).
    "KeyFileWriterFailed",
};

const char* const kModes[] = {"Disabled", "Enabled", "EnabledWithoutKeycode", "Invalid"};

}  // namespace

extern "C" const char* XScribCtrl_ReasonToString(int reason) {
  unsigned r = static_cast<unsigned>(reason);
  return r < sizeof kReasons / sizeof kReasons[0] ? kReasons[r] : "invalid reason value";
}

extern "C" const char* XScribCtrl_KeyRecMode_To_String(int mode) {
  unsigned m = static_cast<unsigned>(mode);
  return m < sizeof kModes / sizeof kModes[0] ? kModes[m]
                                               : "{Illegal value for enum XScribCtrl_KeyRecMode}";
}
