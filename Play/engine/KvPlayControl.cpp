// The records of the replay, the initialisation of the player, the new-display switch,
// the modes, the recording information, the cursor and display calls and the file
// stack.
#include "Play/engine/KvPlayControl.h"

#include <X11/Xlib.h>

#include <ostream>

#include "Play/data/KSL4MetaInfo.h"
#include "Play/engine/KSPlayPlaybackSession.h"
#include "Play/engine/KSPlay_ButtonKeyState.h"
#include "Play/engine/KSPlay_ImgDecompressManager.h"
#include "Play/engine/KvPlaySoundLibrary.h"
#include "Play/xobjects/KSPlayCursorManager.h"
#include "Play/xobjects/KSPlaySyncManager.h"
#include "Play/xobjects/KvPlayCMapDepGC.h"
#include "Play/xobjects/KvPlayCMapDepPixmap.h"
#include "Play/xobjects/KvPlayTables.h"
#include "Play/xobjects/KvPlayUserColors.h"
#include "Play/xobjects/KvPlayWindow.h"
#include "Play/xobjects/KvPlayXID.h"
#include "Rec/control/KvUIFunctions.h"
#include "recfile/KvL1.h"
#include "recfile/KvL3.h"
#include "xshared/GCPool.h"
#include "xshared/PixmapPool.h"

using kestrel::Ptr;
using kestrel::TimeDiff;

// ---- The records (declared in KvPlayEngine.h and KvPlayControl.h) ----

Display* KvPlayDisplay = nullptr;
KvPlayConfig_t KvPlayConfig;
// Empty until KvPlayCtrl_Init copies the host's table into it, so its slots must not be called
// before that.
KvPlayUIFunctions_t KvPlayUIFunctions = {};
KvPlayInternalState_t KvPlayInternalState;
Ptr<kestrel::GCPool> KvPlayGCPool;
Ptr<kestrel::PixmapPool> KvPlayPixmapPool;
Ptr<kestrel::KSPlaySyncManager> KvPlaySyncManager;
KSLogSection KvPlayCtrl_Log = nullptr;
KSLogSection KvPlayCtrl_Log_Timing = nullptr;
KvPlayState_t KvPlayState;
KvPlayTimesync_struct KvPlayTimesync;
KvL3InFile_struct* KvPlayCtrl_File = nullptr;

namespace {

// Inputs whose reading is suspended by an included file.
constexpr int kFileStackSize = 32;
KvL3InFile_struct* sFileStack[kFileStackSize];
// Index of the input suspended last, -1 when none is. The input being read is not on the stack but
// in KvPlayCtrl_File: when A includes B, sFileStack[0] is A, the top is 0 and KvPlayCtrl_File is
// B.
int sFileStackTop = -1;

// The one key and button state of the program.
struct ButtonKeyStateMaker {
  // Runs during static initialisation and stores into KvPlayInternalState, so this object must
  // stay defined below that record in the same source file. KvPlayCtrl_Init does not make the
  // state, and the mode switches use the pointer without a check.
  ButtonKeyStateMaker() { KvPlayInternalState.fButtonKeyState = new kestrel::KSPlay_ButtonKeyState(); }
} sButtonKeyStateMaker;

// Reads the global at the time of the call, as the colormap defaults below do, so a display switch
// reaches them without a new function table.
Display* DefaultGetDisplay(void) { return KvPlayDisplay; }
// The KvError parameter stays untouched: Xlib reports a failed request later, through the X error
// handler, not through the returned ID.
Colormap DefaultCreateBaseColormap(Window window, Visual* visual, int alloc, KvError*) {
  return XCreateColormap(KvPlayDisplay, window, visual, alloc);
}
void DefaultFreeBaseColormap(Colormap colormap, KvError*) { XFreeColormap(KvPlayDisplay, colormap); }
void DefaultBaseColormapStoreColors(Colormap colormap, XColor* colors, int count, KvError*) {
  XStoreColors(KvPlayDisplay, colormap, colors, count);
}

std::ostream& Indent(std::ostream& out, int level) {
  for (int i = 0; i < level; ++i) out << '\t';
  return out;
}

// Takes whatever type has a stream output operator, which lets the dumps print times, numbers and
// strings through one function.
template <class T>
void Field(std::ostream& out, int level, const char* name, const T& value) {
  Indent(out, level) << name << " = " << value << "\n";
}

}  // namespace

// ---- Debug dumps ----

void KvPlayTimesync_Dump(std::ostream& out, int level) {
  const KvPlayTimesync_struct& t = KvPlayTimesync;
  Indent(out, level) << "KvPlayTimesync: {\n";
  int l = level + 1;
  Field(out, l, "initialized", t.initialized);
  Field(out, l, "desired_recording_starttime", t.desired_recording_starttime);
  Field(out, l, "playback_starttime", t.playback_starttime);
  Field(out, l, "recording_starttime", t.recording_starttime);
  Field(out, l, "rec_offset", t.rec_offset);
  Field(out, l, "play_offset", t.play_offset);
  Field(out, l, "late_correction_play_offset", t.late_correction_play_offset);
  Field(out, l, "late_correction_rec_offset", t.late_correction_rec_offset);
  Field(out, l, "late_correction", t.late_correction);
  Field(out, l, "fLastTimeSyncFrameTime", t.fLastTimeSyncFrameTime);
  Field(out, l, "fHaveLastTimeSyncFrameTime", t.fHaveLastTimeSyncFrameTime);
  Field(out, l, "needtosync", t.needtosync);
  Field(out, l, "synctime", t.synctime);
  Field(out, l, "sync_to_rectime", t.sync_to_rectime);
  Field(out, l, "sync_rectime", t.sync_rectime);
  Field(out, l, "need_resync", t.need_resync);
  Field(out, l, "recdelayAtStartOfPause", t.recdelayAtStartOfPause);
  Field(out, l, "timeAtStartOfPause", t.timeAtStartOfPause);
  Field(out, l, "speedfactor", t.speedfactor);
  Field(out, l, "inv_speedfactor", t.inv_speedfactor);
  Field(out, l, "use_inv_speedfactor", t.use_inv_speedfactor);
  Field(out, l, "fSoundPausedForLateGraphics", t.fSoundPausedForLateGraphics);
  Field(out, l, "fSoundPausedForLateGraphics_SoundRecTime", t.fSoundPausedForLateGraphics_SoundRecTime);
  Field(out, l, "delaythreshold", t.delaythreshold);
  Field(out, l, "latethreshold", t.latethreshold);
  Field(out, l, "late_correction_factor", t.late_correction_factor);
  Field(out, l, "fPauseSoundForLateGraphicsThreshold", t.fPauseSoundForLateGraphicsThreshold);
  Indent(out, level) << "}\n";
}

void KvPlayState_Dump(std::ostream& out, int level) {
  Indent(out, level) << "KvPlayState_t: {\n";
  Field(out, level + 1, "mode", KvPlayState.mode);
  Field(out, level + 1, "paused", KvPlayState.paused);
  Field(out, level + 1, "wasPausedBeforeJumpToTime", KvPlayState.wasPausedBeforeJumpToTime);
  Field(out, level + 1, "fContdirNotFound", KvPlayState.fContdirNotFound);
  Field(out, level + 1, "speed", KvPlayState.speed);
  Indent(out, level) << "}\n";
}

void KvPlayInternalState_Dump(std::ostream& out, int level) {
  const KvPlayInternalState_t& s = KvPlayInternalState;
  int l = level + 1;
  Indent(out, level) << "KvPlayInternalState_struct: {\n";
  // Prints the window's recorded ID rather than a pointer; 0 stands for no cursor window.
  Field(out, l, "cursor_window", s.cursor_window ? s.cursor_window->fL3ID : 0u);
  Field(out, l, "cursor_x", s.cursor_x);
  Field(out, l, "cursor_y", s.cursor_y);
  Field(out, l, "may_process_next_frame", s.may_process_next_frame);
  Field(out, l, "fBeginTime", s.fBeginTime);
  Field(out, l, "fEndTime", s.fEndTime);
  Field(out, l, "fStartTime", s.fStartTime);
  Indent(out, l) << "SoftCursorRedraw: {\n";
  Field(out, l + 1, "scheduled", s.soft_cursor_redraw.scheduled);
  Field(out, l + 1, "not_before_this_time", s.soft_cursor_redraw.not_before_this_time);
  Field(out, l + 1, "high_priority_after_this_time", s.soft_cursor_redraw.high_priority_after_this_time);
  Indent(out, l) << "}\n";
  Indent(out, l) << "XFlush: {\n";
  Field(out, l + 1, "scheduled", s.xflush.scheduled);
  Field(out, l + 1, "not_before_this_time", s.xflush.not_before_this_time);
  Indent(out, l) << "}\n";
  Indent(out, l) << "Sound: {\n";
  Field(out, l + 1, "fState", s.fSound.fState);
  Field(out, l + 1, "fPlaybackStart", s.fSound.fPlaybackStart);
  Field(out, l + 1, "fVolume", s.fSound.fVolume);
  Field(out, l + 1, "fHaveVolume", s.fSound.fHaveVolume);
  Field(out, l + 1, "fTimeshift", s.fSound.fTimeshift);
  Field(out, l + 1, "fHaveTimeshift", s.fSound.fHaveTimeshift);
  Indent(out, l) << "}\n";
  Indent(out, l) << "FrameCapture: {\n";
  Indent(out, l) << "}\n";
  Field(out, l, "fileMode", s.fileMode);
  Field(out, l, "fHaveEndFile", s.fHaveEndFile);
  // A null char pointer must not be streamed, hence the substitute text.
  Field(out, l, "dirname", s.dirname ? s.dirname : "<NULL>");
  Field(out, l, "fMetaInfo", s.fMetaInfo ? s.fMetaInfo->fPath : std::string("<NULL>"));
  Indent(out, level) << "}\n";
}

// ---- Life cycle ----

KvPlayUIFunctions_t KvPlayDefaultUIFunctions(KvError* err) {
  // Builds the table in two steps: the slots shared with the common UI table are filled through a
  // temporary KvUIFunctions_t and copied over, then the colormap slots that belong to the player
  // are set. The host may replace slots in the returned copy before handing it to KvPlayCtrl_Init.
  KvPlayUIFunctions_t table = {};
  KvUIFunctions_t common = {};
  KvUIDefaultCommonFunctions(&common, DefaultGetDisplay, err);
  KvUIFunctions_CopyCommonSlots(&table, &common);
  table.CreateBaseColormap = DefaultCreateBaseColormap;
  table.FreeBaseColormap = DefaultFreeBaseColormap;
  table.BaseColormapStoreColors = DefaultBaseColormapStoreColors;
  return table;
}

// Pools and sync manager of a display, replacing those of the display before.
static void MakeDisplayObjects(Display* display) {
  // The three objects are bound to the display passed in, so they have to be replaced together;
  // mixing them would send requests for one display's resources to another.
  KvPlayGCPool = new kestrel::GCPool(display);
  KvPlayPixmapPool = new kestrel::PixmapPool(display);
  KvPlaySyncManager = new kestrel::KSPlaySyncManager(display);
}

// Puts the records into their state before a load. Settings made earlier are overwritten, among
// them the sound volume, the time shift and the KvPlayConfig fields set at the end, which is why a
// host makes its settings after this call.
void KvPlayCtrl_Init(const KvPlayUIFunctions_t* functions, Display* display, KvError* err) {
  KvPlayDisplay = display;
  // Forgets the inputs without closing them. Before a repeated initialisation, inputs still open
  // have to go through KvPlayCtrl_CloseAllFilesInStack.
  KvPlayCtrl_File = nullptr;
  sFileStackTop = -1;
  KvPlayCtrl_Log_Timing = KSLogSect("KvPlayControl-Timing", err);
  KvPlayCtrl_Log = KSLogSect("KvPlayControl", err);
  kestrel::KvPlaySoundLibrary::Init(err);
  // The copy goes the other way than in KvPlayDefaultUIFunctions: the common layer receives the
  // slots as the host left them, replacements included.
  KvUIFunctions_t common = {};
  KvUIFunctions_CopyCommonSlots(&common, functions);
  KvUIFunctions_Init(&common, err);
  // Copied by value, so the host's table need not outlive this call; the functions it points to
  // must.
  KvPlayUIFunctions = *functions;
  // The player only reads recordings and needs no decompressor's exit status: gzip data
  // are inflated in this process, more than twice as fast as a gunzip child.
  KvL1_InflateGzipInProcess(1);
  KvPlayState.mode = KvPlayMode_NothingLoaded;
  KvPlayState.paused = 0;
  KvPlayState.wasPausedBeforeJumpToTime = 0;
  KvPlayState.fContdirNotFound = false;
  MakeDisplayObjects(display);
  kestrel::KvPlayCMapDepGC_Init(err);
  kestrel::KvPlayCMapDepPixmap_Init(err);
  kestrel::KvPlayXID_Init(err);
  kestrel::KvPlayVisual_Init(err);
  kestrel::KvPlayGC_Init(err);
  kestrel::KvPlayXFontStruct_Init(err);
  // The recorded IDs 0 and 1 map to themselves. X uses these values for constants such as None and
  // ParentRelative, so they must not be translated like the IDs of created resources.
  kestrel::KvPlayXID_SetXID(0, 0, kestrel::KvPlayXID_Type_Constant, err);
  kestrel::KvPlayXID_SetXID(1, 1, kestrel::KvPlayXID_Type_Constant, err);
  // Visual 0 becomes a null pointer, the value Xlib takes as CopyFromParent when a window is
  // created.
  kestrel::KvPlayVisual_SetConstantVisual(0, nullptr, err);
  KvPlayInternalState_t& s = KvPlayInternalState;
  s.cursor_window = nullptr;
  s.cursor_x = s.cursor_y = 0;
  s.soft_cursor_redraw.scheduled = 0;
  // Starting from the present moment means that the first redraw is not held back by an old time
  // limit; the same goes for the flush below.
  s.soft_cursor_redraw.not_before_this_time = kestrel::Time::Now_10msecFastThreadSafe();
  s.xflush.not_before_this_time = kestrel::Time::Now_10msecFastThreadSafe();
  s.fSound.fOwner = &s;
  s.fSound.fState = 0;
  s.fSound.fVolume = 1.0;
  s.fSound.fHaveVolume = 0;
  s.fSound.fTimeshift = TimeDiff();
  s.fSound.fHaveTimeshift = 0;
  s.fSound.fKSSoundPlay_NotificationReceiver = new kestrel::KvPlayCtrl_KSSoundPlay_NotificationReceiver();
  s.fSound.fUseExternalSound = false;
  s.fSound.fLoadedExternalSound = false;
  // The string is heap memory owned by this record. On the first initialisation the pointer is
  // null, which free accepts; clearing it afterwards prevents a second free.
  free(s.dirname);
  s.dirname = nullptr;
  KvPlayTimesync.delaythreshold = TimeDiff::Msecs(5);
  KvPlayTimesync.latethreshold = TimeDiff::Msecs(-500);
  // Multiplies the speed during a late correction. At speed 1.0, 10 s of wall clock then cover 13
  // s of recording time, a gain of 3 s, so a lag of 0.6 s is made up in about 2 s.
  KvPlayTimesync.late_correction_factor = 1.3;
  KvPlayTimesync.fPauseSoundForLateGraphicsThreshold = TimeDiff::Msecs(300);
  KvPlayCtrl_SetSpeedFactor(1.0, err);
  KvPlayConfig.doExpose = 1;
  KvPlayConfig.showCursor = 1;
  KvPlayConfig.cursorType = 1;
}

// With a null display the pools and the sync manager of the former display stay in place until a
// real one arrives. Unlike KvPlayCtrl_Init, this leaves the tables of IDs, GCs and pixmaps, the
// modes and the settings alone.
void KvPlayCtrl_SetNewDisplay(Display* display) {
  KvPlayDisplay = display;
  if (display) MakeDisplayObjects(display);
}

void KvPlayCtrl_PrepareForDisplayReinit(KvError*) {}

// Counterpart of the sound library's start in KvPlayCtrl_Init. Inputs are not closed here;
// KvPlayCtrl_Finish or KvPlayCtrl_Abort comes first.
void KvPlayCtrl_Shutdown(KvError* err) { kestrel::KvPlaySoundLibrary::Shutdown(err); }

// ---- Modes ----

void KvPlayCtrl_FastForward(KvError* err) {
  // The former mode is neither checked nor remembered, so this is meant for a loaded recording;
  // KvPlayCtrl_Play leads back to Playing whatever the mode was before.
  KvPlayState.mode = KvPlayMode_FastForward;
  KvPlayInternalState.fButtonKeyState->Indicate_Fastforward();
}

void KvPlayCtrl_Play(KvError* err) {
  // Leaves loading, jumping and frame capture undisturbed when a host calls this at the wrong
  // moment.
  if (KvPlayState.mode != KvPlayMode_FastForward) return;
  KvPlayState.mode = KvPlayMode_Playing;
  KvPlayInternalState.fButtonKeyState->Indicate_VisiblePlayback();
  // After fast-forward the recording position no longer fits the wall-clock offsets. Asking for a
  // resync lets the next time-sync frame re-base them, and clearing needtosync drops a wait
  // computed from the old offsets. Without an initialised time sync there is nothing to re-base.
  if (KvPlayTimesync.initialized) {
    KvPlayTimesync.need_resync = 1;
    KvPlayTimesync.needtosync = 0;
  }
}

// Also true while loading, jumping or paused, since pausing is kept in a separate field and does
// not change the mode.
bool KvPlayCtrl_Active(void) { return KvPlayState.mode != KvPlayMode_NothingLoaded; }

// ---- Recording information ----

TimeDiff KvPlayCtrl_GetLength(void) {
  return KvPlayInternalState.fMetaInfo ? KvPlayInternalState.fMetaInfo->fMovieLength : TimeDiff();
}

const char* KvPlayCtrl_GetFileOrDirname(void) {
  // The pointer belongs to the player: the caller must not free it, and must copy the text to keep
  // it beyond the next change of dirname.
  return KvPlayInternalState.dirname ? KvPlayInternalState.dirname : "";
}

kestrel::Time KvPlayCtrl_RelTimeToAbsTime(TimeDiff rel, KvError* err) {
  // Without meta information there is no base to convert from, so a default Time comes back and
  // err is left untouched.
  if (!KvPlayInternalState.fMetaInfo) return kestrel::Time();
  return KvPlayInternalState.fMetaInfo->RelTimeToAbsTime(rel, err);
}

TimeDiff KvPlayCtrl_AbsTimeToRelTime(kestrel::Time t, KvError* err) {
  if (!KvPlayInternalState.fMetaInfo) return TimeDiff();
  return KvPlayInternalState.fMetaInfo->AbsTimeToRelTime(t, err);
}

int KvPlayCtrl_FileStackSize(void) {
  // Above an empty stack the count depends on whether an input is current. Otherwise it is top + 1
  // suspended inputs plus the current one: with A suspended by B the top is 0 and the result 2.
  if (sFileStackTop < 0) return KvPlayCtrl_File ? 1 : 0;
  return sFileStackTop + 2;
}

int KvPlayCtrl_PushFile(KvL3InFile_struct* input) {
  // With the top at 31 all 32 slots are taken and the push is refused. KvPlayCtrl_File is then
  // unchanged and the new input remains the caller's to close.
  if (sFileStackTop + 1 >= kFileStackSize) return 0;
  sFileStack[++sFileStackTop] = KvPlayCtrl_File;
  KvPlayCtrl_File = input;
  return 1;
}

// Used by the frame interpreter at the end of an input: the suspended one, or null.
KvL3InFile_struct* KvPlayCtrl_PopFile(void) {
  // KvPlayCtrl_File is not touched here; the caller has to make the returned input current itself.
  if (sFileStackTop < 0) return nullptr;
  return sFileStack[sFileStackTop--];
}

void KvPlayCtrl_CloseAllFilesInStack(KvError* err) {
  while (sFileStackTop >= 0) {
    KvL3InFile_struct* input = sFileStack[sFileStackTop--];
    // An entry is null when an input was pushed while none was current.
    if (input) KvL3CloseInput(input, err);
  }
  // The current input is not on the stack, so it needs its own close; setting the pointer to null
  // afterwards makes a repeated call harmless.
  if (KvPlayCtrl_File) KvL3CloseInput(KvPlayCtrl_File, err);
  KvPlayCtrl_File = nullptr;
}

// ---- Cursor and display ----

void KvPlayCtrl_SetCursorType(KvPlayCursorType_t type, KvError*) { KvPlayConfig.cursorType = type; }

void KvPlayCtrl_GetCursorPos(int* x, int* y) {
  *x = KvPlayInternalState.cursor_x;
  *y = KvPlayInternalState.cursor_y;
}

Ptr<kestrel::KvPlayXID_Window> KvPlayCtrl_GetCursorWindow(void) { return KvPlayInternalState.cursor_window; }

Ptr<kestrel::KvPlayXID_Cursor> KvPlayCtrl_GetCursor(KvError*) {
  // Keeps a reference to the window while the lookup works on the raw pointer.
  Ptr<kestrel::KvPlayXID_Window> w = KvPlayInternalState.cursor_window;
  // The cursor the window shows: recorded clients often define it on a parent only.
  return kestrel::KvPlayXID_EffectiveCursor(w.Get());
}

int KvPlayCtrl_GetCursorScreenNum(void) {
  Ptr<kestrel::KvPlayXID_Window> w = KvPlayInternalState.cursor_window;
  // -1 cannot be mistaken for a screen, as screen numbers start at 0.
  return w ? w->fLogicalScreen : -1;
}

void KvPlayCtrl_HideCursor(KvError* err) {
  if (Ptr<kestrel::KSPlayCursorManager> manager = KvPlayInternalState.fCursorManager)
    manager->HideIfSoftcursor(err);
}

// Before the first load there is no manager: the request is only noted.
void KvPlayCtrl_ScheduleRedrawCursor(KvError* err) {
  if (Ptr<kestrel::KSPlayCursorManager> manager = KvPlayInternalState.fCursorManager)
    manager->ScheduleRedrawCursor(err);
  else
    KvPlayInternalState.soft_cursor_redraw.scheduled = 1;
}

// Sends nothing itself; it only leaves a request in the record.
void KvPlayCtrl_ScheduleXFlush(void) { KvPlayInternalState.xflush.scheduled = 1; }

int KvPlayCtrl_ProcessExposeEvent(const XEvent* event, KvError* err) {
  // 0 tells the host that the event is not the player's and is still to be handled.
  if (event->type != Expose || event->xexpose.display != KvPlayDisplay) return 0;
  int found = 0;
  uint32_t l3id = kestrel::KvPlayXID_GetL3IDOfXID(event->xexpose.window, &found, err);
  if (!found) return 0;
  kestrel::KvPlayCMapDepPixmap_Rec_struct* expose = kestrel::KvPlayXID_GetExposePixmap(l3id, err);
  // The window is a replayed one but has no saved contents: the event counts as handled although
  // nothing is drawn.
  if (!expose) return 1;
  Pixmap original = kestrel::KvPlayCMapDepPixmap_GetOrigXlibPixmap(expose);
  XGCValues values;
  // With graphics exposures on, which is the X default, the copy below would make the server send
  // further GraphicsExpose or NoExpose events.
  values.graphics_exposures = False;
  // X demands that a GC and the drawables it is used with share screen and depth, so both are
  // taken from the expose pixmap.
  kestrel::KvPlayCMapDepGC_Rec_struct* gc = kestrel::KvPlayCMapDepGC_XCreateGC(
      original, kestrel::KvPlayCMapDepPixmap_GetScreen(expose),
      kestrel::KvPlayCMapDepPixmap_GetDepth(expose), GCGraphicsExposures, &values, nullptr, err);
  if (!gc) return 1;
  // Pixmap and GC exist in versions per colormap; both are fetched for the window's own colormap
  // so that the restored pixels show the right colours.
  uint32_t colormap = kestrel::KvPlayXID_GetColormapOfWindow(l3id, err);
  Pixmap source = kestrel::KvPlayCMapDepPixmap_GetXlibPixmap(expose, colormap, err);
  GC xgc = kestrel::KvPlayCMapDepGC_GetXlibGC(original, gc, colormap, err);
  const XExposeEvent& e = event->xexpose;
  // Source and destination coordinates are equal because the pixmap mirrors the window from its
  // origin: an exposed area of 40x30 at (100,50) is copied from (100,50) of the pixmap. If either
  // version could not be had, the copy is skipped but the GC is still freed.
  if (source && xgc)
    XCopyArea(KvPlayDisplay, source, e.window, xgc, e.x, e.y, e.width, e.height, e.x, e.y);
  kestrel::KvPlayCMapDepGC_XFreeGC(gc, err);
  // The copy may have painted over a cursor drawn by the player, so it has to be drawn again.
  KvPlayCtrl_ScheduleRedrawCursor(err);
  return 1;
}

// Passed straight on, like the pixel change below: the control layer keeps no user colours of its
// own that would need updating.
void KvPlayCtrl_IndicateUserColorDelete(int id, KvError* err) {
  kestrel::KvPlayXID_IndicateUserColorDelete(id, err);
}

void KvPlayCtrl_IndicateUserColorChangePixel(int id, unsigned long pixel, const XColor* color,
                                             KvError* err) {
  kestrel::KvPlayXID_IndicateUserColorChangePixel(id, pixel, color, err);
}
