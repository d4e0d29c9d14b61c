/* Length rules and field layouts of the ScribCtrl requests and events. */
#include "Rec/control/client/ScribCtrlWire.h"

#include <stddef.h>
#include <string.h>

#define UNDEF {NULL, ScribCtrlWire_Undefined, 0, ""}
#define EXACT(name, words, layout) {name, ScribCtrlWire_Exactly, words, layout}
#define ATLEAST(name, words, layout) {name, ScribCtrlWire_AtLeast, words, layout}

const ScribCtrlWire_Request ScribCtrlWire_Requests[SCRIBCTRL_LAST_OPCODE + 1] = {
    /*  0 */ EXACT("QueryVersion", 1, ""),
    /*  1 */ ATLEAST("StartRecording", 4, "LSSL"),
    /*  2 */ UNDEF,
    /*  3 */ UNDEF,
    /*  4 */ EXACT("FinishRecording", 2, "L"),
    /*  5 */ ATLEAST("EnableCompression", 3, "LSS"),
    /*  6 */ EXACT("DisableCompression", 2, "L"),
    /*  7 */ UNDEF,
    /*  8 */ UNDEF,
    /*  9 */ EXACT("SetMaxFilesysUsage", 5, "LLLL"),
    /* 10 */ EXACT("DisableMaxFilesysUsage", 2, "L"),
    /* 11 */ UNDEF,
    /* 12 */ UNDEF,
    /* 13 */ EXACT("Active", 2, "L"),
    /* 14 */ EXACT("GetCurrentFileInfo", 2, "L"),
    /* 15 */ EXACT("GetBaseDisplay", 1, ""),
    /* 16 */ EXACT("SelectInput", 2, "L"),
    /* 17 */ EXACT("InputSelected", 1, ""),
    /* 18 */ EXACT("ReparentToBaseWindow", 7, "LLLLSSL"),
    /* 19 */ EXACT("UnreparentWindow", 2, "L"),
    /* 20 */ EXACT("NotImplemented20", 3, "LL"),
    /* 21 */ EXACT("NotImplemented21", 2, "L"),
    /* 22 */ EXACT("CreateBaseColormap", 4, "LLL"),
    /* 23 */ EXACT("FreeBaseColormap", 2, "L"),
    /* 24 */ ATLEAST("BaseColormap_StoreColors", 2, "L"),
    /* 25 */ EXACT("AllocateUserColorInBaseColormap", 5, "LLSSSbb"),
    /* 26 */ EXACT("DeleteUserColor", 2, "L"),
    /* 27 */ EXACT("AuthorizeReuseOfUserColorID", 2, "L"),
    /* 28 */ EXACT("ChangeBaseColormapOfReparentedWindow", 3, "LL"),
    /* 29 */ EXACT("RedrawEverything", 1, ""),
    /* 30 */ EXACT("InhibitColormapInstall", 1, ""),
    /* 31 */ EXACT("EnableColormapInstall", 1, ""),
    /* 32 */ EXACT("SetMotionKeyRatio", 3, "LL"),
    /* 33 */ UNDEF,
    /* 34 */ UNDEF,
    /* 35 */ EXACT("DeepSync", 1, ""),
    /* 36 */ ATLEAST("StartedKeyFile", 6, "LLLLSS"),
    /* 37 */ ATLEAST("FinishedKeyFile", 7, "LLLLSSL"),
    /* 38 */ EXACT("IndicatePixmapHasBeenWrittenToKeyFile", 8, "LQLbbSLL"),
    /* 39 */ EXACT("IndicateGlyphHasBeenWrittenToGlyphFile", 7, "LLLLLbbS"),
    /* 40 */ EXACT("IndicateFinishedWritingGlyphs", 5, "LLLL"),
    /* 41 */ EXACT("SoundRecordingNotStarted", 4, "LLL"),
    /* 42 */ EXACT("SoundRecordingStarted", 5, "LLLL"),
    /* 43 */ EXACT("SoundRecordingFinished", 4, "LLL"),
    /* 44 */ ATLEAST("SetSoundRecordingConfig", SCRIBCTRL_SOUNDCONFIG_FIXED_WORDS,
                     "LLLbbSLLSSLLLLLLLL"),
    /* 45 */ EXACT("DefineInterception", 5, "LLLL"),
    /* 46 */ EXACT("DeleteInterception", 3, "LL"),
    /* 47 */ {"CreateRecordingSession", ScribCtrlWire_OneOrTwo, 2, "L"},
    /* 48 */ EXACT("DeleteRecordingSession", 2, "L"),
    /* 49 */ EXACT("CreateGUIHandle", 1, ""),
    /* 50 */ EXACT("DeleteGUIHandle", 2, "L"),
    /* 51 */ ATLEAST("StartGUI", 6, "LLLLL"),
    /* 52 */ EXACT("SetGUIKeepalive", 3, "LL"),
    /* 53 */ ATLEAST("StartGUIIfNotRunning", 5, "LLLL"),
    /* 54 */ EXACT("QuitGUI", 2, "L"),
    /* 55 */ EXACT("KillGUI", 2, "L"),
    /* 56 */ EXACT("ShowGUI", 5, "LLLL"),
    /* 57 */ EXACT("HideGUI", 2, "L"),
    /* 58 */ EXACT("GUIRunning", 2, "L"),
    /* 59 */ EXACT("GUIVisible", 2, "L"),
    /* 60 */ EXACT("GetRecordingSessionOfGUI", 2, "L"),
    /* 61 */ EXACT("IAmThisGUI", 2, "L"),
    /* 62 */ EXACT("IndicateThisGUIShuttingDown", 2, "L"),
    /* 63 */ EXACT("IndicateThisGUIHidden", 2, "L"),
    /* 64 */ EXACT("IndicateThisGUIVisible", 5, "LLLL"),
    /* 65 */ EXACT("IndicateThisGUIControlsRecordingSession", 3, "LL"),
    /* 66 */ EXACT("IndicateThisGUILeavesRecordingSession", 3, "LL"),
    /* 67 */ ATLEAST("SwitchRecordingDir", 3, "LSS"),
    /* 68 */ EXACT("SoundRecordingPaused", 4, "LLL"),
    /* 69 */ EXACT("SoundRecordingResumedAfterPause", 4, "LLL"),
    /* 70 */ EXACT("SoundRecordingNotResumedAfterPause", 4, "LLL"),
    /* 71 */ EXACT("SoundRecordingSwitchedDir", 4, "LLL"),
    /* 72 */ EXACT("SoundRecordingNotSwitchedDir", 5, "LLLL"),
    /* 73 */ EXACT("ListRecordingSessions", 2, "L"),
    /* 74 */ ATLEAST("IndicateFinalMotFileSize", 8, "LLLLSSQ"),
    /* 75 */ EXACT("IndicateMotFileClosed", 5, "LLLL"),
    /* 76 */ EXACT("SetKeyRecMode", 4, "LLbbbb"),
    /* 77 */ EXACT("ClearKeyRecMode", 3, "LL"),
    /* 78 */ EXACT("GetKeyRecMode", 3, "LL"),
};

const ScribCtrlWire_Request* ScribCtrlWire_RequestOf(unsigned minor) {
  return minor <= SCRIBCTRL_LAST_OPCODE ? &ScribCtrlWire_Requests[minor] : NULL;
}

int ScribCtrlWire_LengthOk(unsigned minor, unsigned words) {
  const ScribCtrlWire_Request* r = ScribCtrlWire_RequestOf(minor);
  if (!r) return 0;
  switch (r->rule) {
    case ScribCtrlWire_Exactly: return words == r->words;
    case ScribCtrlWire_AtLeast: return words >= r->words;
    case ScribCtrlWire_OneOrTwo: return words == 1 || words == 2;
    default: return 0;
  }
}

static unsigned FieldBytes(char c) {
  switch (c) {
    case 'L': return 4;
    case 'S': return 2;
    case 'Q': return 8;
    default: return 1;
  }
}

unsigned ScribCtrlWire_LayoutBytes(const char* layout) {
  unsigned n = 0;
  for (; *layout; layout++) n += FieldBytes(*layout);
  return n;
}

/* Layouts of the notify subtypes 0 to 21 (null: not converted). */
static const char* const kNotifyLayouts[SCRIBCTRL_LAST_NOTIFY_SUBTYPE + 1] = {
    /*  0 RecordingStarted */ "L",
    /*  1 RecordingNotStarted */ "LLL",
    /*  2 not used */ NULL,
    /*  3 RecordingFinished */ "LL",
    /*  4 RecordingNotFinished */ "LL",
    /*  5 RecordingSessionDeleted */ "LL",
    /*  6 GUIStarted */ "L",
    /*  7 GUINotStarted */ "LL",
    /*  8 GUIExited */ "LL",
    /*  9 GUIRestarting */ "LL",
    /* 10 GUIRestarted */ "L",
    /* 11 GUINotRestarted */ "LL",
    /* 12 GUIVisible */ "LLLL",
    /* 13 GUIHidden */ "L",
    /* 14 GUIControlsRecordingSession */ "LL",
    /* 15 GUILeavesRecordingSession */ "LL",
    /* 16 GUIHandleDeleted */ "L",
    /* 17 GUICommand: handle, command, 2 unused bytes, three placements */ "LSbbLLL",
    /* 18 SwitchedDir */ "L",
    /* 19 NotSwitchedDir */ "LLL",
    /* 20 KeyRecModeChanged */ "Lbb",
    /* 21 DefaultKeyRecModeChanged */ "Lbb",
};

static const char* const kUserColorLayouts[] = {
    /* 0: id, pixel, colour item */ "LLLSSSbb",
    /* 1: id */ "L",
};

static const char* const kSoundChannelLayouts[] = {
    /* 0 RequestToFinish */ "",
    /* 1 RecLevel */ "LLLQL",
    /* 2 RequestToPause */ "LLL",
    /* 3 RequestToResumeAfterPause */ "LLL",
    /* 4 RequestToSwitchDir: then 10 directory bytes */ "LLLLS",
    /* 5 SwitchDirContinuation: then 16 directory bytes */ "LLSS",
};

static const char* const kInterceptedKeyLayouts[] = {
    /* 0 KeyPress */ "LSSSbbL",
    /* 1 KeyRelease */ "LSSSbbL",
};

#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

const char* ScribCtrlWire_EventLayout(unsigned kind, unsigned subtype) {
  switch (kind) {
    case ScribCtrl_NotifyEvent:
      return subtype < COUNT(kNotifyLayouts) ? kNotifyLayouts[subtype] : NULL;
    case ScribCtrl_UserColorEvent:
      return subtype < COUNT(kUserColorLayouts) ? kUserColorLayouts[subtype] : NULL;
    case ScribCtrl_SoundChannelEvent:
      return subtype < COUNT(kSoundChannelLayouts) ? kSoundChannelLayouts[subtype] : NULL;
    case ScribCtrl_InterceptedKeyEvent:
      return subtype < COUNT(kInterceptedKeyLayouts) ? kInterceptedKeyLayouts[subtype] : NULL;
    default: return NULL;
  }
}

void ScribCtrlWire_SwapFields(void* base, const char* layout, unsigned limit) {
  uint8_t* p = (uint8_t*)base;
  unsigned offset = 4;
  for (; *layout; layout++) {
    unsigned n = FieldBytes(*layout);
    if (offset + n > limit) return;
    if (*layout == 'L') ScribCtrl_Put32(p, offset, __builtin_bswap32(ScribCtrl_Get32(p, offset)));
    else if (*layout == 'S') ScribCtrl_Put16(p, offset, __builtin_bswap16(ScribCtrl_Get16(p, offset)));
    else if (*layout == 'Q') ScribCtrl_Put64(p, offset, __builtin_bswap64(ScribCtrl_Get64(p, offset)));
    offset += n;
  }
}

int ScribCtrlWire_SwapRequest(void* request, unsigned words) {
  uint8_t* p = (uint8_t*)request;
  const ScribCtrlWire_Request* r = ScribCtrlWire_RequestOf(p[1]);
  ScribCtrl_Put16(p, 2, __builtin_bswap16(ScribCtrl_Get16(p, 2)));
  if (!r || !ScribCtrlWire_LengthOk(p[1], words)) return 0;
  ScribCtrlWire_SwapFields(p, r->layout, 4u * words);
  return 1;
}

int ScribCtrlWire_SwapEvent(unsigned kind, const ScribCtrl_Event* from, ScribCtrl_Event* to) {
  const char* layout = ScribCtrlWire_EventLayout(kind, from->subtype);
  memcpy(to, from, sizeof *to);
  to->sequenceNumber = __builtin_bswap16(from->sequenceNumber);
  if (!layout) return 0;
  ScribCtrlWire_SwapFields(to, layout, sizeof *to);
  return 1;
}

void ScribCtrlWire_MakeSwitchDirEvents(uint32_t session, uint32_t sec, uint32_t usec,
                                       uint32_t serial, const char* dirname,
                                       void (*emit)(const ScribCtrl_Event* event, void* data),
                                       void* data) {
  ScribCtrl_Event ev;
  size_t n = dirname ? strlen(dirname) : 0;
  size_t offset;
  if (n > 0xffff) n = 0xffff; /* what the 16-bit length field can carry */
  memset(&ev, 0, sizeof ev);
  ev.subtype = ScribCtrl_RequestToSwitchDir;
  ScribCtrl_Put32(&ev, 4, session);
  ScribCtrl_Put32(&ev, 8, sec);
  ScribCtrl_Put32(&ev, 12, usec);
  ScribCtrl_Put32(&ev, 16, serial);
  ScribCtrl_Put16(&ev, 20, (uint16_t)n);
  if (n) memcpy((uint8_t*)&ev + 22, dirname,
                n < SCRIBCTRL_SWITCHDIR_FIRST_BYTES ? n : SCRIBCTRL_SWITCHDIR_FIRST_BYTES);
  emit(&ev, data);
  for (offset = SCRIBCTRL_SWITCHDIR_FIRST_BYTES; offset < n;
       offset += SCRIBCTRL_SWITCHDIR_PIECE_BYTES) {
    size_t piece = n - offset < SCRIBCTRL_SWITCHDIR_PIECE_BYTES ? n - offset
                                                                : SCRIBCTRL_SWITCHDIR_PIECE_BYTES;
    memset(&ev, 0, sizeof ev);
    ev.subtype = ScribCtrl_SwitchDirContinuation;
    ScribCtrl_Put32(&ev, 4, session);
    ScribCtrl_Put32(&ev, 8, serial);
    ScribCtrl_Put16(&ev, 12, (uint16_t)offset);
    ScribCtrl_Put16(&ev, 14, (uint16_t)piece);
    memcpy((uint8_t*)&ev + 16, dirname + offset, piece);
    emit(&ev, data);
  }
}
