// Loading: finds the sound control file that covers the wanted time, reads it and the
// control files it switches to into the state record (format, data sources, the
// sample/time table), and opens the data source that holds the start sample.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "Play/KSSoundPlay/KSSoundPlay.h"
#include "Play/KSSoundPlay/KSSoundPlay_ExternalSound.h"
#include "Play/data/KSL4Directory.h"
#include "base/KvFile.h"
#include "base/KvPaths.h"
#include "base/KvStream.h"
#include "base/KvSyscall.h"
#include "recfile/KvL3Read.h"

namespace kestrel {

namespace {

// Sync points closer than this to the last one taken add nothing but noise; the
// recorder also repeats the last point at the top of a new control file.
constexpr int64_t kMinSyncDistanceUsec = 40000;

int64_t UsecsBetween(const Time& a, const Time& b) {
  // Signed: the result is negative when b is earlier than a, which OnSync relies on to drop points
  // that step back in time.
  return (b.fSec - a.fSec) * 1000000 + (b.fUSec - a.fUSec);
}

// The time a control file's name gives, under its final or its in-progress name.
bool ControlFileTime(const char* name, Time* time) {
  unsigned long sec = 0, usec = 0;
  if (sscanf(name, "sdc.%010lu.%06lu.scrib", &sec, &usec) != 2 &&
      sscanf(name, "_sdc.%010lu.%06lu.scrib", &sec, &usec) != 2) {
    return false;
  }
  *time = Time(static_cast<int64_t>(sec), static_cast<int64_t>(usec));
  return true;
}

// Builds the final form of the name, without the leading underscore: Time(12, 345) gives
// "sdc.0000000012.000345.scrib". Files reached through a switch frame are therefore looked for
// under that name alone.
std::string ControlFileName(const Time& t) {
  char name[64];
  snprintf(name, sizeof name, "sdc.%010lu.%06lu.scrib", static_cast<unsigned long>(t.fSec),
           static_cast<unsigned long>(t.fUSec));
  return name;
}

// Opens a control file as a layer-3 input; *stage tells which step failed (1 the
// stream, 2 the input).
KvL3InFile* OpenControlFile(const std::string& path, int* stage, KvError* err) {
  KvUtils_ReadStream* stream = KvUtils_OpenReadStream(path.c_str(), err);
  if (!stream) {
    *stage = 1;
    return nullptr;
  }
  KvL3InFile* in = KvL3OpenInput(stream, path.c_str(), err);
  if (!in) *stage = 2;
  return in;
}

Time ToTime(const struct timeval& tv) { return Time(tv.tv_sec, tv.tv_usec); }

// Logs the exit text and passes the result through, so that a failing step can log and return in
// one statement.
int LoadExit(int result, const char* text) {
  KSSoundPlayLogState(text);
  return result;
}

}  // namespace

// Both loaders call this before they check the speed, so even a load refused for its speed has
// already dropped the previous data sources and raised the load counter. The result is the start
// in sound time, the scale in which control file times and sample times are compared.
Time KSSoundPlay_PrepareNewLoad(Time start) {
  KSSoundPlay_InternalState* s = KSSoundPlay_GetInternalState();
  s->fRawDataSources.clear();
  s->fCurrentRawDataSource = 0;
  ++s->fLoadCounter;
  return s->PictureToSoundTime(start);
}

// Needs fFirstSampleRecTime and the sampling rate to be set already. A start before the first
// sample moves forward to that sample, and the gap is kept as a number of samples: wanted 10.0 s,
// first sample at 10.5 s and 8000 Hz give 0.5 * 8000 = 4000 leading samples. Adding 0.5 rounds to
// the nearest sample.
Time KSSoundPlay_ComputeActualStart(Time wanted) {
  KSSoundPlay_InternalState* s = KSSoundPlay_GetInternalState();
  if (s->fFirstSampleRecTime > wanted) {
    double gap = KSSoundPlay_SecondsBetween(wanted, s->fFirstSampleRecTime);
    s->fExportLeadingSamples = static_cast<uint64_t>(s->fDataFormat.fSamplingRate * gap + 0.5);
    return s->fFirstSampleRecTime;
  }
  s->fExportLeadingSamples = 0;
  return wanted;
}

// The last step of both loaders. Returns 0 when the sound is loaded, 1 when the start lies past
// the end of the sound, and 4 when there is no data source or the chosen one does not open. The
// caller must have filled the table, the sources with their switch-out samples, the format and the
// first and after-last samples.
int KSSoundPlay_InternalState::PostProcessAtEndOfLoading(const Time& actualStart, const Time& stop,
                                                         Time* actualStartOut, KvError* err) {
  // Has to come first: the lookups of the start and stop samples below use the finished table.
  fSampleTimeConversion.PostProcess(fDataFormat.fSamplingRate, fFirstSampleNum, fFirstSampleRecTime,
                                    fAfterLastSampleNum);
  fStartSampleNum = fSampleTimeConversion.RecTimeToSampleNum(actualStart);
  fStartSampleRecTimeStamp = actualStart;
  // Chosen so that the start sample's number plus this offset equals the count of leading samples:
  // 4000 when 4000 samples of gap precede the sound, 0 when there is no gap.
  fExportSampleOffset = fExportLeadingSamples - fStartSampleNum;
  if (fRawDataSources.empty()) {
    KSSOUNDPLAY_LOG("KSSoundPlay: there are no raw-data-sources.\n");
    return 4;
  }
  // The size, one past the last index, stands for "no source found" until the loop finds one.
  fCurrentRawDataSource = fRawDataSources.size();
  for (size_t i = 0; i < fRawDataSources.size(); ++i) {
    // A source holds the samples below its switch-out number, and the sources are in playing
    // order, so the first match is the right one. With switch-outs 1000 and 3000, start sample
    // 1000 selects the second source.
    if (fRawDataSources[i] && fRawDataSources[i]->fSampleNumAtSwitchOut > fStartSampleNum) {
      fCurrentRawDataSource = i;
      break;
    }
  }
  if (fCurrentRawDataSource == fRawDataSources.size()) {
    KSSOUNDPLAY_LOG("KSSoundPlay: there are no raw-data-sources for this start-sample (%llu).\n",
                    static_cast<unsigned long long>(fStartSampleNum));
    // Past the end counts as a state of its own, not as a failure: the caller still gets the
    // actual start, but no source is opened and the speed and stop fields below are left as they
    // were.
    fState = eKSSoundPlay_State_LoadedPastEndOfSound;
    if (actualStartOut) *actualStartOut = SoundToPictureTime(actualStart);
    KSSoundPlayLogState("PostProcessAtEndOfLoading: past the end of the sound");
    return 1;
  }
  // Any status other than 0 fails the load; the value 1 merely selects a different log text.
  int status = CurrentSource()->Open(fStartSampleNum, err);
  if (status != 0) {
    KSSoundPlayLogState(status == 1 ? "PostProcessAtEndOfLoading: open failed"
                                    : "PostProcessAtEndOfLoading: unknown openStatus");
    return 4;
  }
  fState = eKSSoundPlay_State_Loaded;
  KSSoundPlayLogState("PostProcessAtEndOfLoading: loaded");
  // Recorded samples consumed per second of playback: 48000 Hz at factor 0.5 gives 24000.
  fPlaybackSamplesPerSecond = fDataFormat.fSamplingRate * fSpeedFactor;
  if (actualStartOut) *actualStartOut = SoundToPictureTime(actualStart);
  // Both branches write all four stop fields, so a stop from an earlier load cannot survive. The
  // stop time stays in picture time as passed in, while the stop sample is looked up with the
  // converted sound time.
  if (stop.IsNull()) {
    fHasStopTime = false;
    fHasStopSample = false;
    fStopTime = Time();
    fStopSampleNum = 0;
  } else {
    fHasStopTime = true;
    fStopTime = stop;
    fStopSampleNum = fSampleTimeConversion.RecTimeToSampleNum(PictureToSoundTime(stop));
    fHasStopSample = true;
  }
  return 0;
}

namespace {

// What reading the chain of control files keeps between frames.
struct ControlReading {
  KSSoundPlay_InternalState* s;
  // The header and the compression method may arrive in either order. The first data source needs
  // both, so whichever comes second adds it, and these two flags make sure that happens at most
  // once.
  bool headerSeen = false;
  bool compressionSeen = false;
  bool appended = false;
  // Meaningful only once appended is set.
  Time lastAppended;
  // Stays set until the next timewarp frame, so each sync point taken after a pause refers to the
  // latest pause before it.
  Ptr<TimeInterval> lastPause;
  // Once set it stays set: the rest of the current file is still read, but the next switch to
  // another control file ends the reading.
  bool continuationFailed = false;
  bool afterLastSeen = false;
  // Where the data files and the next control files are looked for; a ContDir frame can change it
  // midway through the chain.
  std::string currentDir;
};

void OnHeader(ControlReading& r, KvL3InFile* in, uint32_t type, KvError* err) {
  // Only the first header counts. A later control file in the chain may bring its own, and taking
  // it would move the sound's first sample and time away from where the chain began.
  if (r.headerSeen) return;
  KSSoundPlay_InternalState* s = r.s;
  char* name = nullptr;
  struct timeval id = {0, 0}, start = {0, 0}, control = {0, 0};
  uint64_t controlFirst = 0, dataFirst = 0;
  KvL3ReadSound_Header(in, type, &name, &id, &start, &control, &controlFirst, &dataFirst, err);
  KSSoundPlay_ReplaceString(&s->fSoundDataFileName, name ? name : "", err);
  free(name);
  s->fDataFileId = ToTime(id);
  s->fHeaderStartTime = ToTime(start);
  // The start of playback is measured from the control file's first sample; the data file's own
  // first sample number is kept separately below.
  s->fFirstSampleRecTime = ToTime(control);
  s->fFirstSampleNum = controlFirst;
  s->fSampleNumAtStartOfDataFile = dataFirst;
  r.headerSeen = true;
  if (r.compressionSeen) KSSoundPlay_AddFirstRawDataSource(s, r.currentDir.c_str(), err);
}

// Takes the numbers as stored, without checking them. KSSoundPlay_Load refuses an unusable format
// after the whole chain has been read.
void ReadFormat(KvL3InFile* in, KSSoundPlay_RawDataFormat* f, KvError* err) {
  // The stored scale byte comes as an integer (a damaged file may hold any value, which
  // the enumeration cannot); linear is the only scale there is to play.
  int32_t scale = KvL3SoundDataScale_Linear;
  KvL3ReadSound_RawDataConfig(in, &f->fSamplingRate, &f->fChannels, &f->fBitsPerSample,
                              &f->fBitsPerSampleWithPadding, &f->fSignedness, &f->fEndian,
                              &scale, err);
  f->fScale = KvL3SoundDataScale_Linear;
}

// A missing name becomes an empty string, which SetCompressionMethodName treats as uncompressed.
std::string ReadCompressionName(KvL3InFile* in, KvError* err) {
  char* name = nullptr;
  KvL3ReadSound_CompressionMethod(in, &name, err);
  std::string result = name ? name : "";
  free(name);
  return result;
}

void OnSync(ControlReading& r, KvL3InFile* in, KvError* err) {
  uint64_t sample = 0;
  struct timeval tv = {0, 0};
  if (!KvL3ReadSound_Sync(in, &sample, &tv, err)) return;
  Time t = ToTime(tv);
  // After a point at 10.000 s, one at 10.030 s is 30000 microseconds away and is dropped, while
  // one at 10.050 s is taken. An earlier time gives a negative distance and is dropped too, so the
  // recorded times in the table strictly increase.
  if (r.appended && UsecsBetween(r.lastAppended, t) <= kMinSyncDistanceUsec) return;
  KSSoundPlay_SampleTimeConversionItem item;
  item.fRecTime = t;
  item.fSampleNum = sample;
  item.fPrecedingTimewarp = r.lastPause;
  r.s->fSampleTimeConversion.Append(item, err);
  r.lastAppended = t;
  r.appended = true;
}

void OnTimewarp(ControlReading& r, KvL3InFile* in, KvError* err) {
  struct timeval from = {0, 0}, to = {0, 0};
  KvL3ReadTimewarp(in, &from, &to, err);
  r.lastPause = Ptr<TimeInterval>(new TimeInterval(ToTime(from), ToTime(to)));
  KSSoundPlay_SampleTimeConversionData& table = r.s->fSampleTimeConversion;
  // The pause is shared between the sync point before it and those after it. The appended flag
  // ensures that the last item really is a sync point and not the reserved start item.
  if (r.appended && table.fCount > 0) table.fConversionItems[table.fCount - 1].fFollowingTimewarp = r.lastPause;
}

void OnSwitchDataFile(ControlReading& r, KvL3InFile* in, KvError* err) {
  uint64_t switchSample = 0, firstSampleOfFile = 0;
  char* name = nullptr;
  struct timeval id = {0, 0}, start = {0, 0};
  KvL3ReadSound_SwitchDataFile_AtDecompressedSide(in, &switchSample, &name, &id, &start,
                                                  &firstSampleOfFile, err);
  KSSoundPlay_InternalState* s = r.s;
  if (!s->fRawDataSources.empty() && s->fRawDataSources.back()) {
    // The switch sample ends the old source and begins the new one, so the two ranges meet without
    // overlap: after a switch at 96000, sample 95999 belongs to the old file and 96000 to the new
    // one. This has to happen before the new source is pushed, while back() is still the old one.
    s->fRawDataSources.back()->fSampleNumAtSwitchOut = switchSample;
  }
  Ptr<KSSoundPlay_RawDataSource> source =
      KSSoundPlay_NewRecordedDataSource(s, name ? name : "", r.currentDir);
  free(name);
  if (!source) return;
  source->fSampleNumAtStartOfFile = firstSampleOfFile;
  source->fSampleNumAtSwitchIn = switchSample;
  // Provisional: the next switch frame, or KSSoundPlay_Load after the last frame, puts the real
  // end here.
  source->fSampleNumAtSwitchOut = 0;
  s->fRawDataSources.push_back(source);
}

void OnContDir(ControlReading& r, KvL3InFile* in, KvError* err) {
  struct timeval tv = {0, 0};
  KvL3ReadContDir(in, &tv, err);
  // A continuation directory that cannot be resolved is logged here and not reported to the
  // caller, so the sound read up to that point can still be loaded.
  KvError local = nullptr;
  char* next = layer4::ProcessContDir(r.currentDir.c_str(), ToTime(tv), &local);
  KSLog_ReportAndReleaseError(KSSoundPlay_LogSection, "KSSoundPlay_Load: ContDir", &local);
  if (next && KvUtils_IsDirectory(next)) {
    r.currentDir = next;
  } else {
    r.continuationFailed = true;
  }
  free(next);
}

}  // namespace

// Returns 0 when loaded, 1 when the start is past the end of the sound, 2 when the directory holds
// no control file, 3 for a speed outside 0.5 to 2, and 4 for any other failure. The state record
// is filled while reading, so a failed load leaves it partly overwritten.
int KSSoundPlay_Load(const char* dir, Time start, Time stop, double speed,
                     Ptr<KSSoundPlay_NotificationReceiver> receiver, Time* actualStart,
                     KvError* err) {
  KSSoundPlayLogState("KSSoundPlay_Load: entry");
  KSSoundPlay_InternalState* s = KSSoundPlay_GetInternalState();
  std::string directory = dir ? dir : "";
  s->fIsExternalSound = false;
  Time wanted = KSSoundPlay_PrepareNewLoad(start);
  if (speed < 0.5 || speed > 2) return LoadExit(3, "KSSoundPlay_Load: t1: exit");
  KSSoundPlay_ReplaceString(&s->fDirName, directory.c_str(), err);
  s->fSpeedFactor = speed;
  s->fNotificationReceiver = receiver;
  s->fNotifyReceiver = true;

  // The latest control file that begins at or before the wanted time, else the
  // earliest one; among equal times the first one listed.
  DIR* d = KvUtils_OpenDir(directory.c_str(), err);
  if (!d) return LoadExit(4, "KSSoundPlay_Load: t2: exit");
  bool haveCandidate = false;
  Time candidateTime;
  std::string candidateName;
  while (struct dirent* e = readdir(d)) {
    Time t;
    if (!ControlFileTime(e->d_name, &t)) continue;
    // With a wanted time of 100 and files listed as 120, 90, 95, 110: 120 is taken for want of
    // another, 90 replaces it because 120 lies too late, 95 replaces 90 as it is later but still
    // not past 100, and 110 is passed over.
    if (!haveCandidate || (candidateTime > wanted && t < candidateTime) ||
        (candidateTime <= wanted && t > candidateTime && t <= wanted)) {
      haveCandidate = true;
      candidateTime = t;
      candidateName = e->d_name;
    }
  }
  KvUtils_CloseDir(d, err);
  if (!haveCandidate) return LoadExit(2, "KSSoundPlay_Load: t3: exit");
  // Happens when every control file begins after the wanted time; loading then starts with the
  // earliest file.
  if (wanted < candidateTime) wanted = candidateTime;

  int stage = 0;
  // Uses the name as listed, so a file that still has its in-progress name can be opened.
  std::string path = directory + "/" + candidateName;
  KvL3InFile* in = OpenControlFile(path, &stage, err);
  if (!in) return LoadExit(4, "KSSoundPlay_Load: t4: exit");

  // Item 0 is kept for the start item that the post-processing fills in.
  s->fSampleTimeConversion.Reset(256, 1, err);
  ControlReading r{s};
  r.currentDir = directory;
  // A chain of WillSwitchToFile frames that leads back to a file already read would
  // load for ever: it ends the reading like the end of a file.
  std::set<std::string> controlFilesRead;
  // Entered under the rebuilt name, not the listed one, so that it compares equal to the names
  // built for switch frames even if the first file was found under its in-progress name.
  controlFilesRead.insert(directory + "/" + ControlFileName(candidateTime));
  uint32_t type = 0;
  // The null test ends the loop after a switch that was not followed, where the old input is
  // already closed.
  while (in && KvL3NextFrame(in, &type, err)) {
    switch (type) {
      case KvL3FrameType_Sound_Header:
      case KvL3FrameType_Sound_HeaderWithoutDataFirstSample:
        OnHeader(r, in, type, err);
        break;
      case KvL3FrameType_Sound_RawDataConfig:
        // Unlike the header and the compression method, a later format frame overwrites an earlier
        // one.
        ReadFormat(in, &s->fDataFormat, err);
        break;
      case KvL3FrameType_Sound_CompressionMethod:
        if (r.compressionSeen) break;
        s->fDataFormat.SetCompressionMethodName(ReadCompressionName(in, err));
        r.compressionSeen = true;
        if (r.headerSeen) KSSoundPlay_AddFirstRawDataSource(s, r.currentDir.c_str(), err);
        break;
      case KvL3FrameType_Sound_Sync:
        OnSync(r, in, err);
        break;
      case KvL3FrameType_Timewarp:
        OnTimewarp(r, in, err);
        break;
      case KvL3FrameType_Sound_SwitchDataFile_AtDecompressedSide:
        OnSwitchDataFile(r, in, err);
        break;
      case KvL3FrameType_Sound_AfterLastSampleNum:
        KvL3ReadSound_AfterLastSampleNum(in, &s->fAfterLastSampleNum, err);
        r.afterLastSeen = true;
        break;
      case KvL3FrameType_ContDir:
        OnContDir(r, in, err);
        break;
      case KvL3FrameType_WillSwitchToFile: {
        struct timeval tv = {0, 0};
        KvL3ReadWillSwitchToFile(in, &tv, err);
        // Built from the current directory, so a ContDir frame has to come before the switch frame
        // it applies to. Frames that follow the switch frame in the old file are not read.
        std::string next = r.currentDir + "/" + ControlFileName(ToTime(tv));
        KvL3CloseInput(in, err);
        in = nullptr;
        // insert reports false for a name already in the set. Breaking here leaves the input null,
        // which ends the reading normally with what has been gathered so far.
        if (r.continuationFailed || !controlFilesRead.insert(next).second) break;
        in = OpenControlFile(next, &stage, err);
        // Unlike a switch that is not followed, a next file that cannot be opened fails the whole
        // load.
        if (!in) {
          return LoadExit(4, stage == 1 ? "KSSoundPlay_Load: t4.1: exit" : "KSSoundPlay_Load: t4.2: exit");
        }
        break;
      }
      default:
        break;
    }
  }
  KvL3CloseInput(in, err);

  KSSoundPlay_SampleTimeConversionData& table = s->fSampleTimeConversion;
  // Without an end frame, the last sync point marks the end of the sound. That takes at least two
  // items, because item 0 is the reserved start item and carries no sync point.
  if (!r.afterLastSeen) {
    if (table.fCount < 2) return LoadExit(4, "KSSoundPlay_Load: t5: exit");
    s->fAfterLastSampleNum = table.fConversionItems[table.fCount - 1].fSampleNum;
  }
  if (!r.headerSeen || table.fCount < 2) return LoadExit(4, "KSSoundPlay_Load: t5: exit");
  // Everything after this divides by or steps with the format's numbers.
  if (!s->fDataFormat.IsUsable()) return LoadExit(4, "KSSoundPlay_Load: unusable sample format: exit");

  if (!s->fRawDataSources.empty() && s->fRawDataSources.back()) {
    // A source added by OnSwitchDataFile still has the switch-out 0 here, and the search for the
    // start source would pass it over.
    s->fRawDataSources.back()->fSampleNumAtSwitchOut = s->fAfterLastSampleNum;
  }
  Time actual = KSSoundPlay_ComputeActualStart(wanted);
  int result = s->PostProcessAtEndOfLoading(actual, stop, actualStart, err);
  KSSoundPlayLogState(("KSSoundPlay_Load: exit, result " + std::to_string(result)).c_str());
  return result;
}

// Does without control files: begin is the recording time of the WAV file's first sample, and the
// values a header frame would supply are set by hand. Uses the same result codes as
// KSSoundPlay_Load, except that 2 does not occur.
int KSSoundPlay_Load_ExternalSound(const std::string& wavPath, Time begin, Time start, Time stop,
                                   double speed, Ptr<KSSoundPlay_NotificationReceiver> receiver,
                                   Time* actualStart, KvError* err) {
  KSSoundPlayLogState("KSSoundPlay_Load_ExternalSound: entry");
  KSSoundPlay_InternalState* s = KSSoundPlay_GetInternalState();
  s->fIsExternalSound = true;
  Time wanted = KSSoundPlay_PrepareNewLoad(start);
  if (speed < 0.5 || speed > 2) return LoadExit(3, "KSSoundPlay_Load_ExternalSound: t1: exit");

  char* dirName = KvUtils_dirname(wavPath.c_str(), err);
  char* baseName = KvUtils_basename(wavPath.c_str(), err);
  KSSoundPlay_ReplaceString(&s->fDirName, dirName, err);
  KSSoundPlay_ReplaceString(&s->fSoundDataFileName, baseName, err);
  free(dirName);
  free(baseName);
  s->fSpeedFactor = speed;
  s->fNotificationReceiver = receiver;
  s->fNotifyReceiver = true;
  // Samples are counted from 0 at the start of the WAV data, so the after-last sample set further
  // down equals the file's sample count.
  s->fFirstSampleNum = 0;
  s->fSampleNumAtStartOfDataFile = 0;
  s->fDataFileId = begin;
  s->fHeaderStartTime = begin;
  s->fFirstSampleRecTime = begin;

  Ptr<KSSoundPlay_ExternalSoundObject> sound = KSSoundPlay_ExternalSoundObject::Create(wavPath, err);
  if (!sound || !sound->IsOK()) return LoadExit(4, "KSSoundPlay_Load_ExternalSound: no usable WAV file: exit");
  s->fDataFormat = sound->GetDataFormat();
  // Asked again after the format has been fetched, because the start computation below multiplies
  // by its sampling rate.
  if (!sound->IsOK()) return LoadExit(4, "KSSoundPlay_Load_ExternalSound: no usable WAV file: exit");
  Time actual = KSSoundPlay_ComputeActualStart(wanted);
  s->fAfterLastSampleNum = s->fSampleNumAtStartOfDataFile + sound->GetSampleCount();
  // Supplies the source and the table items that PostProcessAtEndOfLoading expects, so it has to
  // run before that call.
  sound->AddSoundDataControlInfoToInternalState(s, begin, err);
  if (!sound->IsOK()) return LoadExit(4, "KSSoundPlay_Load_ExternalSound: no usable WAV file: exit");
  int result = s->PostProcessAtEndOfLoading(actual, stop, actualStart, err);
  KSSoundPlayLogState(("KSSoundPlay_Load_ExternalSound: exit, result " + std::to_string(result)).c_str());
  return result;
}

// ---- descriptions without loading ----

namespace {

struct SoundInfoReading {
  KSSoundPlay_SoundInfo_struct info;
  std::string dataFileName;
  bool headerSeen = false;
  bool syncSeen = false;
};

// Reads one control file to its end without following switch frames, so the description covers
// that file alone. The internal state serves just to convert times and is not changed.
void ReadSoundInfo(KvL3InFile* in, SoundInfoReading* r, KvError* err) {
  KSSoundPlay_InternalState* s = KSSoundPlay_GetInternalState();
  uint32_t type = 0;
  while (KvL3NextFrame(in, &type, err)) {
    switch (type) {
      case KvL3FrameType_Sound_Header:
      case KvL3FrameType_Sound_HeaderWithoutDataFirstSample: {
        char* name = nullptr;
        struct timeval id = {0, 0}, start = {0, 0}, control = {0, 0};
        uint64_t controlFirst = 0, dataFirst = 0;
        KvL3ReadSound_Header(in, type, &name, &id, &start, &control, &controlFirst, &dataFirst, err);
        r->info.fStartTime = s->SoundToPictureTime(ToTime(control));
        r->info.fFirstSampleNum = controlFirst;
        r->info.fSampleNumAtStartOfDataFile = dataFirst;
        r->dataFileName = name ? name : "";
        free(name);
        r->headerSeen = true;
        break;
      }
      case KvL3FrameType_Sound_RawDataConfig:
        ReadFormat(in, &r->info.fDataFormat, err);
        break;
      case KvL3FrameType_Sound_CompressionMethod:
        r->info.fDataFormat.SetCompressionMethodName(ReadCompressionName(in, err));
        break;
      case KvL3FrameType_Sound_AfterLastSampleNum:
        KvL3ReadSound_AfterLastSampleNum(in, &r->info.fAfterLastSampleNum, err);
        break;
      case KvL3FrameType_Sound_Sync:
        // The presence of a sync point is all that matters here; its content is not read.
        r->syncSeen = true;
        break;
      default:
        break;
    }
  }
}

// Copies the path pointers, not the strings, so the returned array takes them over and
// KSSoundPlay_FreeSoundInfo releases them. An empty vector still gives an array that has to be
// freed.
KSSoundPlay_SoundInfo_struct* CopyInfos(const std::vector<KSSoundPlay_SoundInfo_struct>& infos) {
  auto* array = new KSSoundPlay_SoundInfo_struct[infos.size()];
  for (size_t i = 0; i < infos.size(); ++i) array[i] = infos[i];
  return array;
}

}  // namespace

void KSSoundPlay_GetSoundInfo(const char* dir, KSSoundPlay_SoundInfo_struct** infos, int* count,
                              KvError* err) {
  *infos = nullptr;
  *count = 0;
  std::string directory = dir ? dir : "";
  DIR* d = KvUtils_OpenDir(directory.c_str(), err);
  if (!d) return;
  std::vector<KSSoundPlay_SoundInfo_struct> kept;
  while (struct dirent* e = readdir(d)) {
    Time t;
    if (!ControlFileTime(e->d_name, &t)) continue;
    std::string path = directory + "/" + e->d_name;
    int stage = 0;
    // A control file that cannot be opened is logged and skipped, so it does not spoil the list of
    // the others.
    KvError local = nullptr;
    KvL3InFile* in = OpenControlFile(path, &stage, &local);
    KSLog_ReportAndReleaseError(KSSoundPlay_LogSection, "KSSoundPlay_GetSoundInfo: control file", &local);
    if (!in) continue;
    SoundInfoReading r;
    ReadSoundInfo(in, &r, err);
    KvL3CloseInput(in, err);
    // A file with no header or no sync point gets no entry, as it could not place its samples in
    // time.
    if (!r.headerSeen || !r.syncSeen) continue;
    r.info.fControlFilePath = Kvmem_strdup(path.c_str(), err);
    r.info.fDataFilePath = Kvmem_strdup((directory + "/" + r.dataFileName).c_str(), err);
    // Inserting at the front gives the reverse of the directory's listing order; the entries are
    // not sorted by time.
    kept.insert(kept.begin(), r.info);
  }
  KvUtils_CloseDir(d, err);
  *infos = CopyInfos(kept);
  *count = static_cast<int>(kept.size());
}

void KSSoundPlay_GetSoundInfoFromExternalSound(const std::string& wavPath, Time begin,
                                               Time reference, KSSoundPlay_SoundInfo_struct** infos,
                                               int* count, KvError* err) {
  *infos = nullptr;
  *count = 0;
  Ptr<KSSoundPlay_ExternalSoundObject> sound = KSSoundPlay_ExternalSoundObject::Create(wavPath, err);
  if (!sound) return;
  KSSoundPlay_SoundInfo_struct info;
  info.fDataFormat = sound->GetDataFormat();
  uint64_t gap = 0;
  // A sound that begins after the reference is described as starting at the reference, with the
  // silence counted as samples: reference 10 s, begin 12 s and 8000 Hz add 16000 to the sample
  // count. The gap is truncated here, whereas KSSoundPlay_ComputeActualStart rounds it.
  if (begin > reference) {
    info.fStartTime = reference;
    gap = static_cast<uint64_t>(info.fDataFormat.fSamplingRate *
                                KSSoundPlay_SecondsBetween(reference, begin));
  } else {
    info.fStartTime = begin;
  }
  info.fFirstSampleNum = 0;
  info.fAfterLastSampleNum = gap + sound->GetSampleCount();
  info.fSampleNumAtStartOfDataFile = 0;
  info.fControlFilePath = nullptr;
  info.fDataFilePath = Kvmem_strdup(wavPath.c_str(), err);
  *infos = CopyInfos({info});
  *count = 1;
}

// The count must be the one returned with the array. The strings are released with free and the
// array with delete[], matching how they were allocated; the null control file path of an external
// sound is fine for free.
void KSSoundPlay_FreeSoundInfo(KSSoundPlay_SoundInfo_struct* infos, int count, KvError* err) {
  if (!infos) return;
  for (int i = 0; i < count; ++i) {
    free(infos[i].fControlFilePath);
    free(infos[i].fDataFilePath);
  }
  delete[] infos;
}

}  // namespace kestrel
