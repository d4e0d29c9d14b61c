// Loading a recording (a recording directory or a single recording file), replaying it
// invisibly up to the wanted start, jumping by reloading, and unloading.
#include <stdlib.h>

#include "Play/data/KSL4MetaInfo.h"
#include "Play/engine/KSPlayL3Pipeline.h"
#include "Play/engine/KSPlayPlaybackSession.h"
#include "Play/engine/KSPlay_ButtonKeyState.h"
#include "Play/engine/KSPlay_ImgDecompressManager.h"
#include "Play/engine/KvPlayControl.h"
#include "Play/engine/KvPlayLogging.h"
#include "Play/engine/KvPlaySoundLibrary.h"
#include "Play/xobjects/KSPlayCursorManager.h"
#include "Play/xobjects/KSPlayFontStructPool.h"
#include "Play/xobjects/KSPlayGlyFileCache.h"
#include "Play/xobjects/KSPlaySyncManager.h"
#include "Play/xobjects/KvPlayCMapDepGC.h"
#include "Play/xobjects/KvPlayCMapDepPixmap.h"
#include "Play/xobjects/KvPlayExposeRead.h"
#include "Play/xobjects/KvPlayPixmapFont.h"
#include "Play/xobjects/KvPlayScreens.h"
#include "Play/xobjects/KvPlayTables.h"
#include "Play/xobjects/KvPlayXID.h"
#include "base/KrelXtConfig.h"
#include "recfile/KvL3.h"
#include "recfile/KvL3Header.h"
#include "recfile/KvL3Open.h"
#include "xshared/GCPool.h"
#include "xshared/PixmapPool.h"

using kestrel::Ptr;
using kestrel::TimeDiff;
namespace sound = kestrel::KvPlaySoundLibrary;

namespace {

kestrel::Time Now() { return kestrel::Time::Now_10msecFastThreadSafe(); }

void AbortSoundIfLoaded(KvError* err) {
  int state = KvPlayInternalState.fSound.fState;
  if (state == 1 || state == 2 || state == 3) {
    KSLOG_ENTRY(KvPlayCtrl_Log, "KvPlayControl", "Before calling KSSoundPlay_Abort\n");
    sound::Abort(err);
    KvPlayInternalState.fSound.fState = 0;
  }
}

// The end of a jump: playing again unless it was paused before, with its speed.
void EndJump(KvError* err) {
  if (!KvPlayState.wasPausedBeforeJumpToTime) KvPlayCtrl_Resume(err);
  KvPlayCtrl_SetSpeedFactor(KvPlayTimesync.fSpeedBeforeJump, err);
  KvPlayState.paused = KvPlayState.wasPausedBeforeJumpToTime;
  KvPlayState.wasPausedBeforeJumpToTime = 0;
}

// The end of an invisible replay: the windows it drew only into their expose pixmaps
// show what those hold.
void EndInvisibleReplay(KvError* err) {
  if (!KvPlayInternalState.fDrawExposePixmapsOnly) return;
  KvPlayCtrl_HideCursor(err);
  KvPlayInternalState.fDrawExposePixmapsOnly = false;
  kestrel::KvPlayXID_RepaintWaitingWindows(err);
  KvPlayCtrl_ScheduleRedrawCursor(err);
}

// One frame of a load or jump: a frame that cannot be processed unloads; the frame that
// starts the time sync ends the invisible replay, whose picture is then sent.
enum class Step { kFailed, kFoundStart, kGoOn };
Step LoadFrame(KvError* err) {
  int found = 0;
  if (!KvPlay_ProcessNextFrame(&found, err)) {
    KvPlayCtrl_Abort(err);
    return Step::kFailed;
  }
  if (KvPlayState.mode != KvPlayMode_Loading && KvPlayState.mode != KvPlayMode_Jumping)
    EndInvisibleReplay(err);
  if (!found) return Step::kGoOn;
  XFlush(KvPlayDisplay);
  return Step::kFoundStart;
}

// Releases everything a load sets up; also after a load that failed half-way.
void ReleaseLoad(KvError* err);
void ForgetFailedLoad();

// A jump whose replay left the jumping mode without reaching its target.
void AbandonJump(KvError* err) {
  KvPlayCtrl_Abort(err);
  KvPlayState.paused = 0;
  KvPlayState.wasPausedBeforeJumpToTime = 0;
}

}  // namespace

void KvPlayCtrl_StartLoad(const char* path, kestrel::Time begin, kestrel::Time end, kestrel::Time* start, kestrel::Time* end_out,
                          bool clear_caches, KvError* err) {
  if (clear_caches) {
    kestrel::KSPlayGlyFileCache::GetInstance()->Clear(err);
    kestrel::layer4::MetaInfo::ClearCaches();
  }
  KvPlayInternalState.fButtonKeyState->SetEventlistConfig(KvPlayConfig.eventlistConfig);
  KvPlayState.wasPausedBeforeJumpToTime = 0;
  kestrel::KvPlay_ForgetDamagedFiles();
  kestrel::Time b = begin;
  const Ptr<kestrel::layer4::MetaInfo> before = KvPlayInternalState.fMetaInfo;
  KvPlayCtrl_LoadInternal(path, &b, end, start, end_out, err);
  // Said once per load; the jumps of the replay read the same meta information again.
  const Ptr<kestrel::layer4::MetaInfo>& meta = KvPlayInternalState.fMetaInfo;
  if (meta && meta.Get() != before.Get())
    for (const std::string& key : meta->fSkippedKeyFiles)
      kestrel::KvPlay_ReportDamage("Skipping the file set of key file \"" + key + "\": the key file is cut or empty");
}

void KvPlayCtrl_LoadInternal(const char* path, kestrel::Time* begin, kestrel::Time end, kestrel::Time* start, kestrel::Time* end_out,
                             KvError* err) {
  KvPlayInternalState_t& s = KvPlayInternalState;
  KvPlayTimesync_struct& t = KvPlayTimesync;
  if (start) *start = kestrel::Time();
  if (end_out) *end_out = kestrel::Time();
  if (KvPlayState.mode != KvPlayMode_NothingLoaded) KvPlayCtrl_Abort(err);
  KvPlayState.paused = 0;
  KvPlayState.fContdirNotFound = false;
  s.fSwitchChain = KvPlay_SwitchChain();
  t.recdelayAtStartOfPause = TimeDiff();
  s.fLoadedPath = path;
  KSPlayMainPlaybackSession = new kestrel::KSPlayPlaybackSession();
  KSPlayMainVideoChannel = KSPlayMainPlaybackSession->AddNewVideoChannel();
  // Text requests load missing pooled fonts from the channel's pool.
  kestrel::KvPlayXID_FontStruct_Pool = KSPlayMainVideoChannel->GetFontStructPool();

  std::string file;
  int sysErrno = 0;
  if (KvL3ExamineRecordingName(path, &sysErrno) == KvL3Open_Directory) {
    Ptr<kestrel::layer4::MetaInfo> meta = kestrel::layer4::MetaInfo::Create(
        path, *begin, end_out != nullptr || !end.IsNull(), 10, err);
    if (!meta) return;
    s.fMetaInfo = meta;
    if (start) *start = meta->fBegin;
    if (end_out) *end_out = meta->fEnd;
    s.fBeginTime = meta->fBegin;
    s.fEndTime = meta->fEnd;
    if (*begin < meta->fBegin) *begin = meta->fBegin;
    s.fStartTime = *begin;
    s.fStopTime = end;
    if (!end.IsNull() && !meta->fEnd.IsNull() && end > meta->fEnd) s.fStopTime = meta->fEnd;
    t.fHaveLastTimeSyncFrameTime = 1;
    t.fLastTimeSyncFrameTime = meta->fBegin;
    file = meta->fKeyFile;
    s.fileMode = KvPlay_FileMode_Directory;
    s.fHaveEndFile = meta->fEndFileSeen;
    free(s.dirname);
    s.dirname = strdup(meta->fKeyFileDir.c_str());
    if (KvError_IsSet(err)) return;
    s.fImgDecompressManager = new kestrel::KSPlay_ImgDecompressManager();
    s.fImgDecompressManager->SetMetaInfoOfVideo(meta);
    s.fImgDecompressManager->SetThreadCount(KvPlayConfig.imgDecompressionThreads);
    s.fImgDecompressManager->SetMaxPrecomputedImagesCount(3 * KvPlayConfig.imgDecompressionThreads);
    s.fStopTimeReached = false;
    if (!s.fStopTime.IsNull()) KvPlayAddRecTimer(s.fStopTime, KvPlayCtrl_StopTimeCallback, nullptr, err);
    if (s.fSound.fHaveVolume)
      sound::SetVolume(s.fSound.fVolume, err);
    else
      sound::ClearVolume(err);
    if (s.fSound.fHaveTimeshift)
      sound::SetTimeshift(s.fSound.fTimeshift, err);
    else
      sound::ClearTimeshift(err);
    KvPlayInternalState_Sound_LoadSound(*begin, s.fStopTime, err);
  } else {
    s.fileMode = KvPlay_FileMode_SingleFile;
    // Frame capture starts here; an earlier load's start, and the pauses and length of
    // an earlier directory, must not stay behind.
    s.fStartTime = *begin;
    s.fMetaInfo.SetToNull();
    s.fBeginTime = s.fEndTime = kestrel::Time();
    t.fHaveLastTimeSyncFrameTime = 0;
    s.fStopTimeReached = false;
    file = path;
  }

  if (KvPlayConfig.pipelined) {
    // A feeder thread reads the recording ahead; this thread reads its frame lists.
    Ptr<kestrel::KSPlayL3Pipeline_Args> args(new kestrel::KSPlayL3Pipeline_Args());
    args->fFile = file;
    if (s.fileMode == KvPlay_FileMode_Directory && s.dirname) {
      args->fDirectory = s.dirname;
    } else {
      // A single file's glyph files lie beside it.
      size_t slash = file.rfind('/');
      args->fDirectory = slash == std::string::npos ? "." : file.substr(0, slash ? slash : 1);
    }
    args->fFileMode = s.fileMode;
    Ptr<kestrel::KSPlayL3Pipeline> pipeline(new kestrel::KSPlayL3Pipeline(args));
    KvPlayCtrl_File = pipeline->OpenAsL3Input("L3pipeline", err);
  } else {
    // err names the file and why it could not be opened.
    KvL3OpenOutcome opened = KvL3Open_Opened;
    KvPlayCtrl_File = KvL3OpenRecordingFile(file.c_str(), &opened, &sysErrno, err);
  }
  if (!KvPlayCtrl_File) {
    ForgetFailedLoad();
    return;
  }

  t.initialized = 0;
  t.desired_recording_starttime = t.recording_starttime = *begin;
  t.latethreshold = -KvPlayConfig.lateThreshold;
  if (!(t.latethreshold < TimeDiff())) t.latethreshold = TimeDiff();
  t.fSoundPausedForLateGraphics = 0;
  t.late_correction_factor = KvPlayConfig.lateCorrectionFactor;
  if (!(t.late_correction_factor > 1.0)) t.late_correction_factor = 1.0;
  t.fPauseSoundForLateGraphicsThreshold = KvPlayConfig.pauseSoundForLateGraphicsThreshold;

  KvPlayState.mode = KvPlayMode_Loading;
  // Nothing of the replay up to the start is seen; the server draws it once.
  s.fDrawExposePixmapsOnly = true;
  s.cursor_window = nullptr;
  s.cursor_x = s.cursor_y = 0;
  s.soft_cursor_redraw.scheduled = 0;
  s.soft_cursor_redraw.not_before_this_time = Now();
  s.may_process_next_frame = 1;
  s.xflush.not_before_this_time = Now();
  s.fCursorManager = kestrel::KSPlayCursorManager::CreateCursorManager(KvPlayConfig.cursorType, err);
  s.fButtonKeyState->Reset();
  s.fButtonKeyState->Indicate_Fastforward();
}

void KvPlayCtrl_LoadStep(int* finished, KvError* err) {
  *finished = KvPlayState.mode != KvPlayMode_Loading || LoadFrame(err) != Step::kGoOn;
}

void KvPlayCtrl_Load(const char* path, kestrel::Time begin, kestrel::Time end, kestrel::Time* start,
                     kestrel::Time* end_out, bool clear_caches, KvError* err) {
  KvPlayCtrl_StartLoad(path, begin, end, start, end_out, clear_caches, err);
  if (KvError_IsSet(err)) return;
  while (KvPlayState.mode == KvPlayMode_Loading && LoadFrame(err) == Step::kGoOn) {
  }
}

void KvPlayCtrl_StartJumpToTime(kestrel::Time target, KvError* err) {
  int mode = KvPlayState.mode;
  if (mode != KvPlayMode_Playing && mode != KvPlayMode_FastForward && mode != KvPlayMode_Jumping)
    return;
  if (mode != KvPlayMode_Jumping) {
    KvPlayState.wasPausedBeforeJumpToTime = KvPlayState.paused;
    KvPlayTimesync.fSpeedBeforeJump = KvPlayTimesync.speedfactor;
  }
  std::string path = KvPlayInternalState.fLoadedPath;
  kestrel::Time stop = KvPlayInternalState.fStopTime;
  KvPlayCtrl_Abort(err);
  kestrel::Time begin = target;
  KvPlayCtrl_LoadInternal(path.c_str(), &begin, stop, nullptr, nullptr, err);
  KvPlayState.mode = KvPlayMode_Jumping;
  KvPlayTimesync.fJumpTargetTime = target;
  KvPlayInternalState.fButtonKeyState->Indicate_JumpToTime();
}

void KvPlayCtrl_JumpToTimeOneStep(int* finished, KvError* err) {
  *finished = 1;
  if (KvPlayState.mode != KvPlayMode_Jumping) return;
  if (LoadFrame(err) == Step::kGoOn) {
    if (KvPlayState.mode == KvPlayMode_Jumping) {
      *finished = 0;
    } else {
      AbandonJump(err);
    }
    return;
  }
  EndJump(err);
}

void KvPlayCtrl_JumpToTime(kestrel::Time target, KvError* err) {
  KvPlayCtrl_StartJumpToTime(target, err);
  if (KvError_IsSet(err) || KvPlayState.mode != KvPlayMode_Jumping) return;
  while (LoadFrame(err) == Step::kGoOn) {
    if (KvPlayState.mode != KvPlayMode_Jumping) {
      AbandonJump(err);
      return;
    }
  }
  EndJump(err);
}

void KvPlayCtrl_Abort(KvError* err) {
  if (KvPlayState.mode == KvPlayMode_NothingLoaded) return;
  ReleaseLoad(err);
}

namespace {

void ReleaseLoad(KvError* err) {
  KvPlayInternalState_t& s = KvPlayInternalState;
  AbortSoundIfLoaded(err);
  XFlush(KvPlayDisplay);
  KvPlayCtrl_CloseAllFilesInStack(err);
  s.cursor_window = nullptr;
  kestrel::KvPlayGC_DeleteAllGCs(err);
  kestrel::KvPlayXID_DeleteAllXIDs(err);
  // Screen 0 keeps its entry when its window goes; after a reload it would name a window
  // that no longer exists, and the next default colormap would be made on it.
  kestrel::KvPlayXID_ClearScreenTable();
  s.fDrawExposePixmapsOnly = false;
  kestrel::KvPlayXID_RepaintWaitingWindows(err);  // forgets the windows just deleted
  kestrel::KvPlayXID_DeleteAllXFontStructs(err);
  kestrel::KvPlayVisual_DeleteAllNonConstant(err);
  kestrel::KvPlayCMapDepGC_FreeAll(err);
  kestrel::KvPlayCMapDepPixmap_FreeAll(err);
  if (KvPlayGCPool) KvPlayGCPool->FreeAll();
  if (KvPlayPixmapPool) KvPlayPixmapPool->FreeAll();
  if (KvPlaySyncManager)
    KvPlaySyncManager->SyncDisplay();
  else
    XSync(KvPlayDisplay, False);
  XFlush(KvPlayDisplay);
  KvPlayRemoveAllRecTimers();
  AbortSoundIfLoaded(err);
  if (s.fImgDecompressManager) s.fImgDecompressManager->Stop();
  s.fImgDecompressManager = nullptr;
  kestrel::KvPlayXID_FontStruct_Pool = nullptr;
  KSPlayMainVideoChannel = nullptr;
  KSPlayMainPlaybackSession = nullptr;
  KvPlayState.mode = KvPlayMode_NothingLoaded;
  free(s.dirname);
  s.dirname = nullptr;
  s.fLoadedPath.clear();
  s.fButtonKeyState->Reset();
  s.fButtonKeyState->Indicate_Fastforward();
}

// A load that could not open its input leaves "nothing loaded", which no unload clears:
// its stop timer, sound and decompression workers go here, or the next load would meet
// them (the old stop time ending its playback at once). The load's own failure stays the
// one reported.
void ForgetFailedLoad() {
  KvError own = nullptr;
  ReleaseLoad(&own);
  KSLog_ReportAndReleaseError(KvPlayCtrl_Log, "releasing a failed load", &own);
}

}  // namespace

void KvPlayCtrl_Finish(KvError* err) { KvPlayCtrl_Abort(err); }

void KvPlayCtrl_StartOfCompressedDataCallback(KvL3InFile_struct* file, uint32_t, void*, KvError* err,
                                              KvL3CallbackNode_struct*) {
  char* method = nullptr;
  if (!KvL3ReadStartOfCompressedData(file, &method, err)) return;
  if (char* command = KSXtConfig_GetDecompressCommandOfMethod(method, err)) {
    KvL3TurnOnDecompression(file, command, err);
    free(command);
  }
  free(method);
}
