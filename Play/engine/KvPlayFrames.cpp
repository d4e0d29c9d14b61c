// The frame interpreter: the call contract, the end of an input, the dispatch over the
// frame codes, the frames that carry time (InitTimeSync, TimeSync, Timewarp), the frames
// that steer files and directories (WillSwitchToFile, ContDir) and the display-level
// frames.
#include "Play/engine/KvPlayFrames.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "Play/data/KSL4Directory.h"
#include "Play/data/KSL4MetaInfo.h"
#include "Play/engine/KSPlayL3Mappers.h"
#include "Play/engine/KSPlayPlaybackSession.h"
#include "Play/engine/KvPlayLogging.h"
#include "Play/xobjects/KvPlayUI.h"
#include "base/KvFile.h"
#include "recfile/KvL3.h"
#include "recfile/KvL3FramesControl.h"
#include "recfile/KvL3FramesResources.h"
#include "recfile/KvL3Header.h"

using kestrel::TimeDiff;

namespace kestrel {

kestrel::Time KvPlay_EventTime() {
  return KvPlayTimesync.fHaveLastTimeSyncFrameTime ? KvPlayTimesync.fLastTimeSyncFrameTime
                                                   : KvPlayTimesync.recording_starttime;
}

void KvPlay_LogWithDumps(KSLogSection section, const char* function, const std::string& text) {
  KvError err = nullptr;
  if (KSLogEntry_Start(section, function, "KvPlayControl", __LINE__, &err)) {
    std::ostringstream out;
    out << text << "\n";
    KvPlayTimesync_Dump(out, 1);
    KvPlayInternalState_Dump(out, 1);
    KvPlayState_Dump(out, 1);
    KSLogStr(section, &err, out.str().c_str());
    KSLogEntry_End(section, &err);
  }
  KvError_Release(&err);
}

void KvPlay_ReportDamage(const std::string& text) {
  KSLOG_ENTRY(KvPlayCtrl_Log, "KvPlayFrames", "%s\n", text.c_str());
  KvError err = nullptr;
  KvPlayUI_Message(1, &err, "%s", text.c_str());
  KvError_Release(&err);
}

namespace {

// Written by the feeder thread as well as the main thread.
std::mutex gDamagedFilesLock;
std::vector<std::string> gDamagedFiles;

}  // namespace

void KvPlay_ReportInputDamage(KvL3InFile_struct* input) {
  KvError err = nullptr;
  char* finding = KvL3DescribeInputDamage(input, &err);
  KvError_Release(&err);
  if (!finding) return;
  const std::string text =
      "\"" + std::string(KvL3GetFileDebugCommentOfInput(input)) + "\" is damaged: " + finding;
  free(finding);
  {
    std::lock_guard<std::mutex> hold(gDamagedFilesLock);
    // A file read twice (a jump back) is told once.
    if (std::find(gDamagedFiles.begin(), gDamagedFiles.end(), text) != gDamagedFiles.end()) return;
    gDamagedFiles.push_back(text);
  }
  KvPlay_ReportDamage(text);
}

void KvPlay_ForgetDamagedFiles() {
  std::lock_guard<std::mutex> hold(gDamagedFilesLock);
  gDamagedFiles.clear();
}

namespace {

// A recording's times only go forward and stay within its end. A time that goes back, or
// one past the end (a motion file of another recording, a damaged time word), would have
// frame capture hand over every frame up to it, years of them, and the replay wait for
// it. Such a time is reported, the first of each run only, and skipped. Included pixmap
// files carry the times at which they were written, which is earlier by nature.
bool DamagedTime(kestrel::Time time) {
  static bool sInRun = false;
  KvPlayTimesync_struct& t = KvPlayTimesync;
  const Ptr<kestrel::layer4::MetaInfo>& meta = KvPlayInternalState.fMetaInfo;
  // Every time sync passes here: the text is made only for a damaged one.
  const char* why = nullptr;
  kestrel::Time bound;
  if (!t.initialized || KvPlayCtrl_FileStackSize() > 1) {
  } else if (t.fHaveLastTimeSyncFrameTime && time < t.fLastTimeSyncFrameTime) {
    why = "it lies before the time before it, ";
    bound = t.fLastTimeSyncFrameTime;
  } else if (meta && meta->IsPastEnd(time)) {
    why = "it lies past the recording's end, ";
    bound = meta->fEnd;
  }
  bool damaged = why != nullptr;
  if (damaged && !sInRun) {
    std::ostringstream text;
    text << "Skipping the time " << time << " of frame #" << KvL3GetFrameNum(KvPlayCtrl_File) << " of \""
         << KvL3GetFileDebugCommentOfInput(KvPlayCtrl_File) << "\": " << why << bound;
    KvPlay_ReportDamage(text.str());
  }
  sInRun = damaged;
  return damaged;
}

// A motion file starts at the file id of its key file, so a replay from a recording's
// begin finds its start there. A start far later means that the key file the begin came
// from carries a time before the recording's start (a damaged or foreign name): frame
// capture would hand over every frame of the time between. The replay starts at the
// motion file's start instead.
void InitTimeSync(KvPlayFrame& f, KvError* err) {
  timeval tv;
  if (!KvL3ReadInitTimeSync(f.input, &tv, err)) return;
  KvPlayTimesync_struct& t = KvPlayTimesync;
  if (t.initialized) return;
  kestrel::Time start(tv);
  const Ptr<kestrel::layer4::MetaInfo>& meta = KvPlayInternalState.fMetaInfo;
  if (meta && t.desired_recording_starttime == meta->fBegin &&
      start > meta->fBegin + kestrel::layer4::MetaInfo::RecorderLag()) {
    std::ostringstream text;
    text << "Skipping the begin " << meta->fBegin << " of key file \"" << meta->fKeyFile
         << "\": it lies before the recording's start, " << start;
    KvPlay_ReportDamage(text.str());
    t.desired_recording_starttime = start;
    KvPlayInternalState.fStartTime = start;
  }
  *f.found_start_time = KvPlay_TryInitTimeSync(start);
}

void TimeSync(KvPlayFrame& f, KvError* err) {
  // Key files repeat the state of their time; their time stamps are not the replay's.
  if (KvL3GetFileType(f.input) == 1) return;
  timeval tv;
  if (!KvL3ReadTimeSync(f.input, &tv, err)) return;
  KvPlayTimesync_struct& t = KvPlayTimesync;
  kestrel::Time time(tv);
  if (DamagedTime(time)) return;
  t.fLastTimeSyncFrameTime = time;
  t.fHaveLastTimeSyncFrameTime = 1;
  KVPLAY_TIMING_LOG("KvPlay_ProcessNextFrame: KVL3_TimeSync before applying: tv = " << time);
  if (!t.initialized) {
    *f.found_start_time = KvPlay_TryInitTimeSync(time);
  } else {
    if (t.need_resync) {
      t.rec_offset = time;
      t.sync_rectime = time;
      t.need_resync = 0;
      t.play_offset = kestrel::Time::Now_10msecFastThreadSafe();
      t.late_correction = 0;
    }
    if (!t.fSoundPausedForLateGraphics) {
      if (KvPlayState.mode == KvPlayMode_FastForward) {
        KVPLAY_TIMING_LOG("KvPlay_ProcessNextFrame: KVL3_TimeSync after applying: ");
        return;
      }
      if (KvPlayState.mode != KvPlayMode_FrameCapture) {
        KvPlayInternalState.may_process_next_frame = 0;
        KVPLAY_TIMING_LOG("KvPlay_ProcessNextFrame: before call to KvPlayAddRecTimer:t1: " << time);
        KvPlayAddRecTimer(time, KvPlay_MayProcessNextFrameCallback, nullptr, err);
      }
    }
  }
  if (KvPlayState.mode == KvPlayMode_FrameCapture) KvPlay_CaptureFramesUpTo(time, err);
  KVPLAY_TIMING_LOG("KvPlay_ProcessNextFrame: KVL3_TimeSync after applying: ");
}

void Timewarp(KvPlayFrame& f, KvError* err) {
  timeval from, to;
  if (!KvL3ReadTimewarp(f.input, &from, &to, err)) return;
  TimeDiff length = kestrel::Time(to) - kestrel::Time(from);
  KVPLAY_TIMING_LOG("KvPlay_ProcessNextFrame: KVL3_Timewarp before applying: fromTime = "
                    << kestrel::Time(from) << " toTime = " << kestrel::Time(to) << " length = " << length);
  KvPlayTimesync_struct& t = KvPlayTimesync;
  t.rec_offset = t.rec_offset + length;
  if (t.late_correction) t.late_correction_rec_offset = t.late_correction_rec_offset + length;
  KVPLAY_TIMING_LOG("KvPlay_ProcessNextFrame: KVL3_Timewarp after applying: ");
}

void WillSwitchToFile(KvPlayFrame& f, KvError* err) {
  if (KvPlayConfig.pipelined) return;
  if (KvPlayState.fContdirNotFound) {
    f.result = 0;
    return;
  }
  timeval id;
  if (!KvL3ReadWillSwitchToFile(f.input, &id, err)) return;
  std::string name;
  f.result = KSPlaySwitchToFile(KvPlayCtrl_File, KvPlayInternalState.dirname, id,
                                KvPlayInternalState.fileMode, name, err,
                                &KvPlayInternalState.fSwitchChain)
                 ? 1
                 : 0;
}

void ContDir(KvPlayFrame& f, KvError* err) {
  if (KvPlayConfig.pipelined) return;
  timeval id;
  if (!KvL3ReadContDir(f.input, &id, err)) return;
  KvPlayInternalState_t& s = KvPlayInternalState;
  if (s.fileMode != KvPlay_FileMode_Directory) return;
  char* name = layer4::ProcessContDir(s.dirname, kestrel::Time(id), err);
  if (name && KvUtils_IsDirectory(name)) {
    free(s.dirname);
    s.dirname = name;
    // Glyph files are looked up again in the new directory: the recorder writes there
    // the glyphs of fonts loaded before the switch that were first drawn after it.
    if (KSPlayMainVideoChannel)
      if (Ptr<KSPlayFontStruct_Pool> pool = KSPlayMainVideoChannel->GetFontStructPool())
        pool->SetCurrentDir(name);
  } else {
    free(name);
    KvPlayState.fContdirNotFound = true;
  }
}

void Sync(KvPlayFrame&, KvError*) { XSync(KvPlayDisplay, False); }

void Flush(KvPlayFrame&, KvError*) { KvPlayInternalState.xflush.scheduled = 1; }

void Synchronize(KvPlayFrame& f, KvError* err) {
  int32_t onoff = 0;
  if (KvL3ReadSynchronize(f.input, &onoff, err)) XSynchronize(KvPlayDisplay, onoff);
}

void ScreenDimensions(KvPlayFrame& f, KvError* err) {
  int32_t(*sizes)[2] = nullptr;
  int32_t n = 0;
  KvL3ReadScreenDimensions(f.input, &sizes, &n, err);
  free(sizes);
}

void SelectScreens(KvPlayFrame& f, KvError* err) {
  int32_t* screens = nullptr;
  int32_t n = 0;
  KvL3ReadSelectScreens(f.input, &screens, &n, err);
  free(screens);
}

void ChangeScreenDimension(KvPlayFrame& f, KvError* err) {
  int32_t screen, size[2];
  KvL3ReadChangeScreenDimension(f.input, &screen, size, err);
}

void Nothing(KvPlayFrame&, KvError*) {}

const KvPlayFrameEntry kStructureFrames[] = {
    {KvL3FrameType_StartGraphic, "StartGraphic", Nothing},
    {KvL3FrameType_InitTimeSync, "InitTimeSync", InitTimeSync},
    {KvL3FrameType_TimeSync, "TimeSync", TimeSync},
    {KvL3FrameType_Sync, "Sync", Sync},
    {KvL3FrameType_Flush, "Flush", Flush},
    {KvL3FrameType_Synchronize, "Synchronize", Synchronize},
    {KvL3FrameType_WillSwitchToFile, "WillSwitchToFile", WillSwitchToFile},
    {KvL3FrameType_ScreenDimensions, "ScreenDimensions", ScreenDimensions},
    {KvL3FrameType_Timewarp, "Timewarp", Timewarp},
    {KvL3FrameType_SelectScreens, "SelectScreens", SelectScreens},
    {KvL3FrameType_ChangeScreenDimension, "ChangeScreenDimension", ChangeScreenDimension},
    {KvL3FrameType_ContDir, "ContDir", ContDir},
};

// All families by code, made once.
// Frames the recorder writes that change nothing in a replay: the header and end of
// every file, the mark of the file a recording switched from, and the clean-up frames at
// a file's end. They pass in silence; only a code no recorder writes is reported, so
// that a message means a damaged or foreign file.
bool IsRecordedWithoutReplay(uint32_t type) {
  switch (type) {
    case KvL3FrameType_SwitchedFromFile:
    case KvL3FrameType_DeleteAllObjects:
    case KvL3FrameType_DeleteVisual:
      return true;
    default:
      return KvL3IsHeaderFrameType(type) != 0;
  }
}

const std::unordered_map<uint32_t, const KvPlayFrameEntry*>& Dispatch() {
  static const std::unordered_map<uint32_t, const KvPlayFrameEntry*> table = [] {
    std::unordered_map<uint32_t, const KvPlayFrameEntry*> t;
    for (auto family : {KvPlayFrames_StructureTable(), KvPlayFrames_ResourceTable(),
                        KvPlayFrames_DrawingTable(), KvPlayFrames_InMemoryTable()})
      for (const KvPlayFrameEntry& e : family) t[e.type] = &e;
    return t;
  }();
  return table;
}

}  // namespace

std::span<const KvPlayFrameEntry> KvPlayFrames_StructureTable() { return kStructureFrames; }

bool KvPlay_IsKnownFrameType(uint32_t type) { return Dispatch().count(type) || IsRecordedWithoutReplay(type); }

}  // namespace kestrel

std::vector<std::string> KvPlayCtrl_DamagedFiles() {
  std::lock_guard<std::mutex> hold(kestrel::gDamagedFilesLock);
  return kestrel::gDamagedFiles;
}

int KvPlay_TryInitTimeSync(kestrel::Time t) {
  KvPlayTimesync_struct& sync = KvPlayTimesync;
  if (t < sync.desired_recording_starttime) return 0;
  // A single file loaded from its begin has no meta information to tell that begin: its
  // first time sync is the start. A null start would put the replay and frame capture
  // decades before the recording.
  if (sync.desired_recording_starttime.IsNull()) {
    sync.desired_recording_starttime = t;
    KvPlayInternalState.fStartTime = t;
  }
  KvPlay_InitTimeSyncPaused(t, sync.desired_recording_starttime);
  return 1;
}

void KvPlay_DebugEOFAction(KvL3InFile_struct*) {}

int KvPlay_ProcessNextFrame(int* found_start_time, KvError* err) {
  KVPLAY_TIMING_LOG("KvPlay_ProcessNextFrame entry: ");
  if (!KvPlayCtrl_File) return 0;
  uint32_t type = 0;
  KSL3Frame* frame_ptr = nullptr;
  int result = 1;
  if (!KvL3NextFrameWithFramePtr(KvPlayCtrl_File, &type, &frame_ptr, err)) {
    kestrel::KvPlay_ReportInputDamage(KvPlayCtrl_File);
    KvL3InFile_struct* suspended = KvPlayCtrl_PopFile();
    if (suspended) {
      KvL3CloseInput(KvPlayCtrl_File, err);
      KvPlayCtrl_File = suspended;
      *found_start_time = 0;
    } else {
      result = 0;
    }
  } else {
    KVPLAY_TIMING_LOG("Got Frame #" << KvL3GetFrameNum(KvPlayCtrl_File) << " of file \""
                                    << KvL3GetFileDebugCommentOfInput(KvPlayCtrl_File)
                                    << "\" ( with frame type 0x" << std::hex << type << " )");
    *found_start_time = 0;
    auto& table = kestrel::Dispatch();
    auto it = table.find(type);
    if (it != table.end()) {
      kestrel::KvPlayFrame frame{KvPlayCtrl_File, type, found_start_time, 1, frame_ptr};
      it->second->function(frame, err);
      result = frame.result;
    } else if (!kestrel::IsRecordedWithoutReplay(type)) {
      kestrel::KvPlayUI_Message(0, err, "Unknown frame type %0#10x", type);
      // Told with the file's damage at its end, as every reader of the file tells it.
      KvL3NoteUnknownFrame(KvPlayCtrl_File, type);
    }
  }
  KVPLAY_TIMING_LOG("KvPlay_ProcessNextFrame: exit: *foundStartTime = " << *found_start_time
                                                                        << " GotFrame = " << result);
  return result;
}
