// Recording through the proxy's control extension: the session settings, the start of
// a recording in this process's temporary directory, the temporary recording's
// deletion and its saving copy, and the recording level.
#include "Play/MotifUI/BrantRecordingSeam.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Play/MotifUI/Brant.h"
#include "Play/engine/KSPlay_ButtonKeyState.h"
#include "Rec/control/client/XScribCtrl.h"
#include "base/KrelXtConfig.h"
#include "base/KvFile.h"

namespace kestrel {

namespace {

const char* TemporaryDirectory() { return brant_tmp_rec_dir.c_str(); }

// The client-side sound configuration from the rec resources; null when memory runs out.
XScribCtrl_SoundRecConfig* SoundConfigOfResources() {
  const KSXtConfig_Rec& r = KrelXtConfig.rec;
  XScribCtrl_SoundRecConfig* c = XScribCtrl_CreateSoundRecConfig();
  if (!c) return nullptr;
  XScribCtrl_SoundRecConfig_SetSamplingRate(c, r.soundSamplingRate);
  XScribCtrl_SoundRecConfig_SetChannels(c, r.soundChannels);
  XScribCtrl_SoundRecConfig_SetBitsPerSample(c, r.soundBitsPerSample);
  XScribCtrl_SoundRecConfig_SetOutputBitrate(c, (int32_t)lround(r.soundOutputBitrateKbits * 1000.0));
  XScribCtrl_SoundRecConfig_SetRecLevelUpdateRate(c, (int32_t)lround(r.soundRecLevelUpdateRate * 1000.0));
  bool ok = XScribCtrl_SoundRecConfig_SetDeviceName(c, r.soundDeviceName ? r.soundDeviceName : "") &&
            XScribCtrl_SoundRecConfig_SetSoundApiName(c, r.soundApiName ? r.soundApiName : "") &&
            XScribCtrl_SoundRecConfig_SetCompressionMethod(
                c, r.soundCompressionMethod ? r.soundCompressionMethod : "") &&
            XScribCtrl_SoundRecConfig_SetCompressionProgram(
                c, r.soundCompressionProgram ? r.soundCompressionProgram : "");
  if (!ok) {
    XScribCtrl_FreeSoundRecConfig(c);
    return nullptr;
  }
  XScribCtrl_SoundRecConfig_SetFadeOutTimeBeforePause(c, KvTimeDiffSecsDouble(r.fadeOutTimeBeforePause_Msecs / 1000.0));
  XScribCtrl_SoundRecConfig_SetFadeInTimeAfterResume(c, KvTimeDiffSecsDouble(r.fadeInTimeAfterResume_Msecs / 1000.0));
  XScribCtrl_SoundRecConfig_SetSplitSoundFiles(c, r.splitSoundFiles);
  XScribCtrl_SoundRecConfig_SetTimeBetweenSplits_ControlFile(
      c, KvTimeDiffSecsDouble(r.splitSoundFiles_TimeBetweenSplits_ControlFile_Secs));
  XScribCtrl_SoundRecConfig_SetTimeBetweenSplits_DataFile(
      c, KvTimeDiffSecsDouble(r.splitSoundFiles_TimeBetweenSplits_DataFile_Secs));
  return c;
}

}  // namespace

void BrantRec_SendSessionSettings(KvError* err) {
  const KrelXtConfigRec& c = KrelXtConfig;
  if (!c.rec.enabled || !tesselDisplay || !recording_session) return;
  Display* d = tesselDisplay;
  uint32_t s = recording_session;
  if (c.rec.checkMaxFsUsage)
    XScribCtrl_SetMaxFilesysUsage(d, s, (uint32_t)(c.rec.maxFsUsageAtStart * 10000),
                                  (uint32_t)(c.rec.maxFsUsageWhileRecording * 10000),
                                  (uint32_t)c.rec.maxFsUsageCheckInterval);
  else
    XScribCtrl_DisableMaxFilesysUsage(d, s);
  if (c.compressionOn) {
    char* command = KSXtConfig_GetCompressCommandOfMethod(c.compressMethod, err);
    if (KvError_IsSet(err)) return;
    if (command) {
      XScribCtrl_EnableCompression(d, s, c.compressMethod, command);
      free(command);
    }
  } else {
    XScribCtrl_DisableCompression(d, s);
  }
  XScribCtrl_SetMotionKeyRatio(d, s, c.rec.motionKeyRatio);
  XScribCtrl_SoundRecConfig* sound = SoundConfigOfResources();
  if (!sound) {
    Kvmem_SetOutOfMemError(err);
    return;
  }
  XScribCtrl_SetSoundRecordingConfig(d, s, sound);
  XScribCtrl_FreeSoundRecConfig(sound);
  XFlush(d);
}

std::string BrantRec_PlaceProblem(const std::string& dir, int madeErrno) {
  auto cause = [](int e) {
    std::string text = strerror(e);
    if (!text.empty()) text[0] = (char)tolower((unsigned char)text[0]);
    return text;
  };
  const std::string named = "\"" + dir + "\": ";
  if (madeErrno == ENOENT) {
    std::string parent = dir.substr(0, dir.find_last_of('/') == std::string::npos ? 0 : dir.find_last_of('/'));
    if (parent.empty()) parent = "/";
    return named + "the directory \"" + parent + "\" does not exist";
  }
  if (madeErrno && madeErrno != EEXIST) return named + cause(madeErrno);
  const int e = KvUtils_WritePlaceErrno(dir.c_str());
  return e ? named + cause(e) : "";
}

std::string BrantRec_TemporaryDirectoryProblem() {
  return *TemporaryDirectory() ? BrantRec_PlaceProblem(TemporaryDirectory(), 0) : "";
}

bool BrantRec_StartRecording(std::string* problem, KvError* err) {
  ::KSPlayCtrl_ResetPlaybackGuis();
  BrantRec_DeleteTemporaryRecording(err);
  if (KvError_IsSet(err)) return false;
  // A place the proxy could not use would only make it answer NotStarted, which says
  // nothing of the place: a read-only mount, a missing parent, a full disk are told
  // here, with the directory's name.
  const int made = mkdir(TemporaryDirectory(), 0777) == 0 ? 0 : errno;
  *problem = BrantRec_PlaceProblem(TemporaryDirectory(), made);
  if (!problem->empty()) return false;
  if (!tesselDisplay || !recording_session) return true;
  const KSXtConfig_Rec& r = KrelXtConfig.rec;
  XScribCtrl_StartRecording(tesselDisplay, recording_session, TemporaryDirectory(), 2,
                            r.checkMaxLength ? (uint32_t)r.maxLength : 0, r.endless, r.doSoundRecording, 0, 0);
  XFlush(tesselDisplay);
  return true;
}

void BrantRec_DeleteTemporaryRecording(KvError* err) {
  if (*TemporaryDirectory()) BrantRec_DeleteRecordingDir(TemporaryDirectory(), err);
}

void BrantRec_DeleteRecordingDir(const char* dir, KvError* err) {
  struct stat before;
  if (lstat(dir, &before) != 0) {
    if (errno != ENOENT) KvError_SetFromErrno(KvErrorGroup_OpenDir, errno, dir, nullptr, -1, err);
    return;
  }
  // The directory may live in a world-writable place such as /var/tmp: a link or a
  // directory of somebody else planted under this process's name must not make the
  // GUI delete what it points to.
  int refusal = S_ISLNK(before.st_mode) ? ELOOP : !S_ISDIR(before.st_mode) ? ENOTDIR
                : before.st_uid != geteuid() ? EACCES : 0;
  if (refusal) {
    KvError_SetFromErrno(KvErrorGroup_OpenDir, refusal, dir, nullptr, -1, err);
    return;
  }
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat opened;
  if (fd < 0 || fstat(fd, &opened) != 0 || opened.st_dev != before.st_dev || opened.st_ino != before.st_ino) {
    KvError_SetFromErrno(KvErrorGroup_OpenDir, fd < 0 ? errno : ELOOP, dir, nullptr, -1, err);
    if (fd >= 0) close(fd);
    return;
  }
  DIR* entries = fdopendir(fd);
  if (!entries) {
    KvError_SetFromErrno(KvErrorGroup_OpenDir, errno, dir, nullptr, -1, err);
    close(fd);
    return;
  }
  // Relative to the opened directory, so a rename of the path meanwhile changes
  // nothing; unlinkat never follows a link, and fails on directories, which stay.
  while (dirent* e = readdir(entries)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    unlinkat(fd, e->d_name, 0);
  }
  closedir(entries);
  rmdir(dir);
}

bool BrantRec_HaveTemporaryRecording(KvError* err) {
  DIR* d = opendir(TemporaryDirectory());
  if (!d) {
    // Only a missing directory means there is nothing: a listing that fails for another
    // reason (descriptors used up, for one) says nothing about the recording in it.
    if (errno != ENOENT) KvError_SetFromErrno(KvErrorGroup_OpenDir, errno, TemporaryDirectory(), nullptr, -1, err);
    return false;
  }
  bool any = false;
  while (dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
      any = true;
      break;
    }
  closedir(d);
  return any;
}

namespace {

// A copy that failed half-way leaves a target that looks like a saved recording but
// lacks files: what this copy made is removed. A target that was there before the copy
// is not this copy's to remove.
void RemoveFailedCopy(const char* to, bool existedBefore, KvError* err) {
  if (!KvError_IsSet(err) || existedBefore) return;
  KvError ignored = nullptr;
  BrantRec_DeleteRecordingDir(to, &ignored);
  KvError_Release(&ignored);
}

bool Exists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 || errno != ENOENT;
}

}  // namespace

void BrantRec_SaveTemporaryRecording(const char* to, KvError* err) {
  const bool existed = Exists(to);
  KvUtils_CopyDir(TemporaryDirectory(), to, 1, 1, 0, 0, 1, err);
  RemoveFailedCopy(to, existed, err);
}

void BrantRec_SaveLoadedRecording(const char* from, const char* to, KvError* err) {
  if (KvUtils_IsDirectory(from)) {
    const bool existed = Exists(to);
    KvUtils_CopyDir(from, to, 1, 1, 0, 1, 1, err);
    RemoveFailedCopy(to, existed, err);
  } else {
    KvUtils_CopyFile(from, to, 1, err);
  }
}

float BrantRec_LevelDecibels(double third, double fourth) {
  // Both zero-checks: a fourth value of zero would divide by zero.
  if (third == 0 || fourth == 0) return -200.0f;
  return (float)(10.0 * log10(third / (0.5 * fourth * fourth)));
}

}  // namespace kestrel
