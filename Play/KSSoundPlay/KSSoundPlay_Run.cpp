// Running the player process: the start (fork, then exec of the sound-player program
// with the state handed over the state pipe, or in export mode the forked copy playing
// into the export callbacks), the audible recording time estimated from the player's
// reports, the abort, the speed change and the exit callback of the player.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Play/KSSoundPlay/KSSoundPlay.h"
#include "Play/KSSoundPlay/KSSoundPlay_PipeIO.h"
#include "Play/KSSoundPlay/KSSoundPlay_Player.h"
#include "base/KvFile.h"
#include "base/KvPaths.h"

// Plays a sound in a child process and follows it over two pipes: one takes the state to the
// child, the other brings back its reports. A start forks the child and enters Playing; asking for
// the recording time then reads the waiting reports and extrapolates from them. A playback ends
// through an end report, the child's exit or an abort, and each path enters NoPlayback before
// telling the receiver. The load counter in the shared state record ties a child's exit to its
// load. A speed change is an abort, a new load and a start.
extern char** environ;

namespace kestrel {

using namespace soundplay_pipe;

// Written just before the fork, so the forked copy inherits its parent's pid and can tell it from
// its own.
pid_t KSSoundPlay_StartingProcessPid = 0;

namespace {

// Everything the device child needs between fork and exec, made before the fork: a
// forked copy of a threaded program may only make async-signal-safe calls.
struct ExecPlan {
  std::string path;
  std::string readFd, writeFd;
  std::vector<std::string> envStrings;
  // Both hold raw pointers into the strings above, so a plan must not be copied or its strings
  // changed once Make has run.
  std::vector<char*> argv, envp;
  std::string failurePrefix;
  int maxFd = 1024;

  // Call it once per plan, since the environment lists are appended to and not cleared first.
  void Make(int readDescriptor, int writeDescriptor, KvError* err) {
    char* full = KSUtils_GetKrelFileFullname("KSSoundPlay", "auxbin",
                                             "X11/xc/programs/Kinevista/Play/KSSoundPlay", err);
    path = full ? full : "KSSoundPlay";
    free(full);
    readFd = std::to_string(readDescriptor);
    writeFd = std::to_string(writeDescriptor);
    argv = {path.data(), const_cast<char*>("--pipe"), readFd.data(), writeFd.data(), nullptr};
    // The player runs with the library path the user started us with.
    const char* orig = getenv("ORIG_LD_LIBRARY_PATH");
    // The 16 characters compared include the equals sign, so a variable whose name merely begins
    // with LD_LIBRARY_PATH is kept. Without ORIG_LD_LIBRARY_PATH the player gets no library path
    // at all.
    for (char** e = environ; e && *e; ++e) {
      if (strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) envStrings.emplace_back(*e);
    }
    if (orig) envStrings.push_back(std::string("LD_LIBRARY_PATH=") + orig);
    // The pointers are taken after the last string is added: a growing vector moves its strings,
    // and short ones keep their text inside the object.
    for (std::string& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    failurePrefix = "KSSoundPlay: cannot execute " + path + ": ";
    // Without a known limit maxFd stays 1024. The cap of 1048576 bounds the loop in CloseRange
    // when the descriptors must be closed one by one.
    long open = sysconf(_SC_OPEN_MAX);
    if (open > 0) maxFd = static_cast<int>(std::min<long>(open, 1 << 20));
  }
};

// Closes first to last, both included; an empty range does nothing. When the kernel refuses the
// system call, each number is closed in turn, and the error for one that is not open is ignored.
void CloseRange(int first, int last) {
  if (first > last) return;
  if (syscall(SYS_close_range, first, last, 0) == 0) return;
  for (int fd = first; fd <= last; ++fd) close(fd);
}

[[noreturn]] void RunDeviceChild(const ExecPlan& plan, int readFd, int writeFd) {
  // Sorting lets one pass close the gaps around the kept descriptors. With pipe ends 7 and 10 the
  // order is 2, 7, 10, and the ranges closed are 0 to 1, 3 to 6, 8 to 9, and 11 to maxFd.
  // Descriptor 2 stays for the failure message.
  int keep[3] = {2, readFd, writeFd};
  std::sort(keep, keep + 3);
  int next = 0;
  for (int k : keep) {
    CloseRange(next, k - 1);
    next = k + 1;
  }
  CloseRange(next, plan.maxFd);
  // A close-on-exec flag left on the pipe ends would close them at the exec, and the numbers in
  // the argument list would lead nowhere.
  for (int fd : {readFd, writeFd}) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) & ~FD_CLOEXEC);
  execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
  // Reached when execve has failed, as a successful one does not return. errno is saved before a
  // later call can change it.
  int error = errno;
  const char* why = strerrordesc_np(error);
  write(2, plan.failurePrefix.data(), plan.failurePrefix.size());
  if (why) write(2, why, strlen(why));
  write(2, "\n", 1);
  _exit(127);
}

void SignalParentAbort(int signal, siginfo_t* info, void* context) {
  KSSoundPlay_Signal_ParentAbort(signal, info, context);
}

[[noreturn]] void RunExportChild(KSSoundPlay_InternalState* s) {
  KvError err = nullptr;
  Time::IndicateForkAndBeingChild();
  struct sigaction action;
  memset(&action, 0, sizeof action);
  // The handler is in place before playing starts, because the default action of SIGUSR1 would end
  // the process at once, without the orderly end of the loop.
  action.sa_sigaction = SignalParentAbort;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, nullptr);
  // The pipe roles mirror those the parent takes after the fork: reports go out here, state comes
  // in.
  KSNonBlockingPipe_IAmTheWriter(s->fReportPipe, &err);
  KSNonBlockingPipe_IAmTheReader(s->fStatePipe, &err);
  int status = KSSoundPlay_Play(&err);
  KSSOUNDPLAY_LOG("After KSSoundPlay_Play: exitCode = %d\n", status);
  KvError_Release(&err);
  // No exit handlers or static destructors of the threaded parent's copy: they would
  // take locks that other threads held at the fork.
  fflush(stderr);
  _exit(status);
}

// The reference moves to a local before the call. The receiver thus stays alive while it runs, and
// a later end, or one it causes itself, finds the member empty and cannot tell it twice. With
// notification switched off, the member keeps its receiver.
void TellReceiverAndRelease(KSSoundPlay_InternalState* s, KvError* err) {
  if (s->fNotificationReceiver && s->fNotifyReceiver) {
    Ptr<KSSoundPlay_NotificationReceiver> receiver = s->fNotificationReceiver;
    s->fNotificationReceiver = nullptr;
    receiver->Indicate_PlaybackFinished(eKSSoundPlay_FinishedReason_Ended, err);
  }
}

// Works with a source, a device, both or neither. The source is closed but stays in the list,
// while the device reference is given up.
void DropCurrentSourceAndDevice(KSSoundPlay_InternalState* s, KvError* err) {
  if (s->CurrentSource()) s->CurrentSource()->Close(err);
  s->fCurrentRawDataSourceOpen = 0;
  if (s->fSoundDevice) {
    s->fSoundDevice->Close(err);
    s->fSoundDevice = nullptr;
  }
}

}  // namespace

void KSSoundPlay_PlaybackFinished_InternalCallback(KvChildManager_ChildHandle child,
                                                   KvChildManager_ChildExitedCallbackHandle callback,
                                                   int pid, void* userData, KvError* err) {
  KSSoundPlay_InternalState* s = KSSoundPlay_GetInternalState();
  auto* data = static_cast<KSSoundPlay_PlaybackFinished_InternalCallbackData*>(userData);
  // A child of an earlier load must not end the present playback. If it was started at counter 5
  // and the record now stands at 6, its data is freed below and the state is left alone.
  if (data && data->fLoadCounter == s->fLoadCounter) {
    KSSoundPlay_State before = s->fState;
    if (before == eKSSoundPlay_State_LoadedPastEndOfSound) {
      fputs("KSSoundPlay exited in state eKSSoundPlay_State_LoadedPastEndOfSound\n", stderr);
    } else if (before == eKSSoundPlay_State_Playing) {
      KSSOUNDPLAY_LOG("KSSoundPlay child %d exited with code %d\n", pid, KvChildManager_GetExitCode(child));
    } else if (before == eKSSoundPlay_State_Loaded) {
      fputs("KSSoundPlay exited in state eKSSoundPlay_State_Loaded\n", stderr);
    }
    s->fState = eKSSoundPlay_State_NoPlayback;
    TellReceiverAndRelease(s, err);
    // If the end report or an abort came first, the state is already NoPlayback and the load data
    // is not reset a second time.
    if (before != eKSSoundPlay_State_NoPlayback) KSSoundPlay_ResetLoadData(err);
  }
  // The stored pointers may belong to a later child by now, so they are cleared only when they are
  // this child's own.
  if (data && data == s->fPlaybackChildManagerCallbackUserData) s->fPlaybackChildManagerCallbackUserData = nullptr;
  if (callback && callback == s->fPlaybackChildManagerCallback) s->fPlaybackChildManagerCallback = nullptr;
  delete data;
}

// Returns 0 when the player is running, 1 when a device playback has nothing loaded, and 2 when a
// pipe, the fork or the handing over of the state fails. Export mode is not held to the Loaded
// state.
int KSSoundPlay_Start(KvError* err) {
  KSSoundPlayLogState("KSSoundPlay_Start: entry");
  KSSoundPlay_InternalState* s = KSSoundPlay_GetInternalState();
  const bool device = s->fOutputMode == 0;
  if (device && s->fState != eKSSoundPlay_State_Loaded) return 1;
  KSSoundPlay_StartingProcessPid = getpid();
  KSNonBlockingPipe_Close(s->fReportPipe, err);
  KSNonBlockingPipe_Close(s->fStatePipe, err);
  // Both pipes must exist before the fork, since the child gets its ends by inheriting them.
  s->fReportPipe = KSNonBlockingPipe_OpenPipe(err);
  s->fStatePipe = KSNonBlockingPipe_OpenPipe(err);
  if (!s->fReportPipe || !s->fStatePipe) return 2;
  s->fStartLocalTime = Time::Now_10msecFastThreadSafe();
  // Reports of an earlier playback would anchor the time estimate at the wrong place, so both are
  // dropped until the new player sends its own.
  s->fLastRecTimeReport.fValid = 0;
  s->fPrevRecTimeReport.fValid = 0;

  const int childRead = KSNonBlockingPipe_GetReadFiledescriptor(s->fStatePipe);
  const int childWrite = KSNonBlockingPipe_GetWriteFiledescriptor(s->fReportPipe);
  ExecPlan plan;
  if (device) plan.Make(childRead, childWrite, err);

  // Forked, not started with KvChildManager_Spawn: the child asks to die with this
  // process (PR_SET_PDEATHSIG) before its exec, and an export's child plays the sound
  // with this process's code and never execs.
  pid_t pid = fork();
  if (pid < 0) {
    KSSOUNDPLAY_LOG("KSSoundPlay_Start: fork failed: %s\n", strerror(errno));
    return 2;
  }
  if (pid == 0) {
    // Asked for in the child itself, because the setting does not pass through a fork; it does
    // survive an ordinary exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    KvUtils_WaitWhileDebugWaitMarkerExists("kssoundplay_wait_playbackprocess_start");
    // Neither this call nor RunExportChild returns, so everything after this block runs in the
    // parent alone.
    if (device) RunDeviceChild(plan, childRead, childWrite);
    KvError childErr = nullptr;
    KvChildManager_IndicateForkAndBeingChild("kssoundplay_playbackprocess", &childErr);
    KvError_Release(&childErr);
    RunExportChild(s);
  }

  KvUtils_WaitWhileDebugWaitMarkerExists("kssoundplay_wait_mainprocess_afterfork");
  s->fPlaybackChildPid = pid;
  s->fPlaybackChildHandle = KvChildManager_GetChildHandle(pid, err);
  // A user data still stored here belongs to the exit callback of an earlier child,
  // which frees it.
  s->fPlaybackChildManagerCallbackUserData = new KSSoundPlay_PlaybackFinished_InternalCallbackData;
  // The exit callback compares this copy with the counter of its own day to recognise a child that
  // has been superseded.
  s->fPlaybackChildManagerCallbackUserData->fLoadCounter = s->fLoadCounter;
  KSSOUNDPLAY_LOG("KSSoundPlay_Start: t10: after alloc s->fPlaybackChildManagerCallbackUserData = %p\n",
                  static_cast<void*>(s->fPlaybackChildManagerCallbackUserData));
  s->fPlaybackChildManagerCallback =
      s->fPlaybackChildHandle
          ? KvChildManager_AddCallback(s->fPlaybackChildHandle, KSSoundPlay_PlaybackFinished_InternalCallback,
                                       nullptr, s->fPlaybackChildManagerCallbackUserData, err)
          : nullptr;
  // With a callback registered, the callback or an abort frees the data. Without one nobody else
  // would, so it is freed here.
  if (!s->fPlaybackChildManagerCallback) {
    delete s->fPlaybackChildManagerCallbackUserData;
    s->fPlaybackChildManagerCallbackUserData = nullptr;
  }
  KSNonBlockingPipe_IAmTheReader(s->fReportPipe, err);
  KSNonBlockingPipe_IAmTheWriter(s->fStatePipe, err);

  // An exec discards the memory copied by the fork, so the device player needs the record through
  // the pipe. The export child already has it.
  if (device) {
    uint32_t type = 0;
    KSNonBlockingPipe_StartFrame(s->fStatePipe, err);
    PutU32(s->fStatePipe, type, err);
    s->Serialize(s->fStatePipe, err);
    KSNonBlockingPipe_EndFrame(s->fStatePipe, err);
    KSNonBlockingPipe_TryFlush(s->fStatePipe, err);
    // The wait is bounded at ten seconds, so a player that does not read cannot hang the caller.
    // It is then killed, and the state has not yet become Playing.
    if (!KSNonBlockingPipe_FlushTimedRel(s->fStatePipe, KvTimeDiffSecs(10), err)) {
      KSSOUNDPLAY_LOG("KSSoundPlay_Start: the state did not reach the player\n");
      KvChildManager_SendSignal(s->fPlaybackChildHandle, SIGKILL, err);
      return 2;
    }
  }
  s->fState = eKSSoundPlay_State_Playing;
  // The parent's own source is closed once the child has what it needs to read the sound itself.
  if (s->CurrentSource()) {
    s->CurrentSource()->Close(err);
    s->fCurrentRawDataSourceOpen = 0;
  }
  KSSoundPlayLogState("KSSoundPlay_Start: exit");
  return 0;
}

// Returns 0 with the estimate, 1 while merely loaded and 2 without a playback. The call also takes
// in the waiting reports, so it can itself discover the end, tell the receiver and return 2.
int KSSoundPlay_GetRecordingTime(Time* recTime, unsigned long long* sampleNum, KvError* err) {
  KSSoundPlay_InternalState* s = KSSoundPlay_GetInternalState();
  KSSOUNDPLAY_LOG("KSSoundPlay_GetRecordingTime: entry\n");
  if (s->fState != eKSSoundPlay_State_Playing) return s->fState == eKSSoundPlay_State_Loaded ? 1 : 2;
  while (s->fState == eKSSoundPlay_State_Playing &&
         KSNonBlockingPipe_TryGetFrame(s->fReportPipe, err) == KSNonBlockingPipe_HaveFrame) {
    // The start value equals no report type, so a type that was not filled in matches no branch.
    uint32_t type = 0xffffffffu;
    Get(s->fReportPipe, &type, err);
    if (type == kKSSoundPlay_Report_RecTime) {
      KSSoundPlay_RecTimeData report;
      // Two times of 16 bytes and a sample number of 8 make 40. A shorter frame is passed over and
      // leaves the earlier reports as they were.
      if (FrameBytesLeft(s->fReportPipe) >= 16 + 16 + 8) {
        GetTime(s->fReportPipe, &report.fRecTime, err);
        GetTime(s->fReportPipe, &report.fLocalTime, err);
        Get(s->fReportPipe, &report.fSampleNum, err);
        report.fValid = 1;
        // The last report moves back before it is overwritten; the slope below needs the two in
        // this order.
        s->fPrevRecTimeReport = s->fLastRecTimeReport;
        s->fLastRecTimeReport = report;
      }
    } else if (type == kKSSoundPlay_Report_DeviceRate) {
      double rate = s->fPlaybackSamplesPerSecond;
      Get(s->fReportPipe, &rate, err);
      s->fPlaybackSamplesPerSecond = rate;
    } else if (type == kKSSoundPlay_Report_End) {
      KSSoundPlay_State before = s->fState;
      s->fState = eKSSoundPlay_State_NoPlayback;
      TellReceiverAndRelease(s, err);
      if (before != eKSSoundPlay_State_NoPlayback) KSSoundPlay_ResetLoadData(err);
    }
    if (s->fState == eKSSoundPlay_State_NoPlayback) return 2;
    KSNonBlockingPipe_FinishFrame(s->fReportPipe, err);
  }
  if (s->fState == eKSSoundPlay_State_NoPlayback) return 2;

  const Time now = Time::Now_10msecFastThreadSafe();
  const double rate = s->fDataFormat.fSamplingRate;
  const KSSoundPlay_RecTimeData& r1 = s->fLastRecTimeReport;
  const KSSoundPlay_RecTimeData& r0 = s->fPrevRecTimeReport;
  // Two reports lie about 4096 samples (0.1 s) apart and their local times come from
  // the 10 ms clock of a busy child: a measured slope is noise beyond a few percent,
  // while real clock drift stays far below one. Outside this band the nominal rate
  // gives the slope (each new report re-anchors the estimate anyway).
  constexpr double kMinRatio = 0.98, kMaxRatio = 1.02;
  Time result;
  double sample = 0;
  // Both differences are scaled by the time since the last report. At 44100 samples per second,
  // reports at samples 44100 and 48196 lie 4096 samples or 0.0929 s apart. A measured 0.10 s gives
  // ratio 1.077 and is replaced by 0.0929. At 0.05 s after the last report f is 0.538, so the
  // sample is 48196 + 2205 = 50401.
  if (r1.fValid && r0.fValid) {
    double sampleDiff = static_cast<double>(r1.fSampleNum) - static_cast<double>(r0.fSampleNum);
    double recDiff = KSSoundPlay_SecondsBetween(r0.fRecTime, r1.fRecTime);
    double localDiff = KSSoundPlay_SecondsBetween(r0.fLocalTime, r1.fLocalTime);
    // Two reports of the same sample give ratio 0, which is outside the band. The differences and
    // f then become 0, and the last report is returned unchanged.
    double recRatio = sampleDiff != 0 ? recDiff / (sampleDiff / rate) : 0;
    if (recRatio < kMinRatio || recRatio > kMaxRatio) {
      KSSOUNDPLAY_LOG("estimation for recdiff from sound-sync data is out of proportion  --> use estimation from sample-rate\n");
      recDiff = sampleDiff / rate;
    }
    // Local time is measured against the playback rate, not the recording's. At 88200 against
    // 44100, 4096 samples take 0.0464 s to play but cover 0.0929 s of recording, so the result
    // runs twice as fast as the clock.
    double thisRatio = sampleDiff != 0 ? localDiff / (sampleDiff / s->fPlaybackSamplesPerSecond) : 0;
    if (thisRatio < kMinRatio || thisRatio > kMaxRatio) {
      KSSOUNDPLAY_LOG("estimation for thisdiff from sound-sync data is out of proportion  --> use estimation from sample-rate\n");
      localDiff = sampleDiff / s->fPlaybackSamplesPerSecond;
    }
    double f = localDiff != 0 ? KSSoundPlay_SecondsBetween(r1.fLocalTime, now) / localDiff : 0;
    result = KSSoundPlay_AddSeconds(r1.fRecTime, recDiff * f);
    sample = std::trunc(sampleDiff * f + 0.5) + static_cast<double>(r1.fSampleNum);
    KSSOUNDPLAY_LOG("receive realSpeed = %g\n", localDiff != 0 ? recDiff / localDiff : 0.0);
  } else if (r1.fValid) {
    // One report gives no slope, so the speed factor does. At speed 2, half a second after the
    // report adds one second of recording and, at 44100, 44100 samples.
    double d = KSSoundPlay_SecondsBetween(r1.fLocalTime, now);
    result = KSSoundPlay_AddSeconds(r1.fRecTime, d * s->fSpeedFactor);
    sample = std::trunc(d * rate * s->fSpeedFactor + static_cast<double>(r1.fSampleNum) + 0.5);
  } else {
    // Nothing is audible before the player's first report, which comes once the device
    // plays: running on with the clock from the start would run ahead by the player's
    // start-up time (exec, device open, buffering; over a second on a busy machine) and
    // then jump back.
    result = s->fStartSampleRecTimeStamp;
    sample = static_cast<double>(s->fStartSampleNum);
    KSSOUNDPLAY_LOG("KSSoundPlay_GetRecordingTime: not yet received sync data --> the start data, s->fStartSampleRecTimeStamp=%lld.%06lld\n",
                    static_cast<long long>(s->fStartSampleRecTimeStamp.fSec),
                    static_cast<long long>(s->fStartSampleRecTimeStamp.fUSec));
  }
  // The estimate is in sound time, and callers expect picture time. Either output pointer may be
  // null.
  if (recTime) *recTime = s->SoundToPictureTime(result);
  // An estimate below 0 becomes 0, as converting a negative double to an unsigned type is
  // undefined. Values from 2^63 up do not fit the signed type and are converted directly.
  if (sampleNum) {
    *sampleNum = sample <= 0 ? 0
                 : sample >= 9223372036854775808.0
                     ? static_cast<unsigned long long>(sample)
                     : static_cast<unsigned long long>(static_cast<long long>(sample));
  }
  return 0;
}

// Returns 0 when a playback was stopped, 1 when a loaded sound was dropped and 2 when there was
// neither.
int KSSoundPlay_Abort(KvError* err) {
  KSSoundPlay_InternalState* s = KSSoundPlay_GetInternalState();
  switch (s->fState) {
    case eKSSoundPlay_State_Playing:
      // Set first, so that code called during the teardown no longer finds the state Playing.
      s->fState = eKSSoundPlay_State_Aborting;
      KSSOUNDPLAY_LOG("before kill of playbackchild: PlaybackChildHandle=%p, PlaybackChildPid=%d\n",
                      static_cast<void*>(s->fPlaybackChildHandle), static_cast<int>(s->fPlaybackChildPid));
      if (s->fPlaybackChildHandle) KvChildManager_SendSignal(s->fPlaybackChildHandle, SIGKILL, err);
      if (s->fPlaybackChildManagerCallback) {
        // The callback is removed before its data is deleted; the other way round, the child's
        // exit could hand it a freed pointer.
        KvChildManager_RemoveCallback(s->fPlaybackChildManagerCallback, err);
        s->fPlaybackChildManagerCallback = nullptr;
        delete s->fPlaybackChildManagerCallbackUserData;
        s->fPlaybackChildManagerCallbackUserData = nullptr;
      }
      if (s->fSoundDevice) s->fSoundDevice->StopImmediately(err);
      DropCurrentSourceAndDevice(s, err);
      // A receiver that calls back into the library must already find the playback over.
      s->fState = eKSSoundPlay_State_NoPlayback;
      TellReceiverAndRelease(s, err);
      KSSoundPlay_ResetLoadData(err);
      return 0;
    case eKSSoundPlay_State_Loaded:
      DropCurrentSourceAndDevice(s, err);
      s->fState = eKSSoundPlay_State_NoPlayback;
      TellReceiverAndRelease(s, err);
      KSSoundPlay_ResetLoadData(err);
      return 1;
    case eKSSoundPlay_State_LoadedPastEndOfSound:
      s->fState = eKSSoundPlay_State_NoPlayback;
      return 2;
    default:
      return 2;
  }
}

// Reloads the same sound at the current position with the new speed, and starts it even if it was
// only loaded before.
KSSoundPlay_ChangeSpeedStatus KSSoundPlay_ChangeSpeed(double speed, KvError* err) {
  KSSOUNDPLAY_LOG("KSSoundPlay_ChangeSpeed: entry\n");
  KSSoundPlay_InternalState* s = KSSoundPlay_GetInternalState();
  Time position;
  if (s->fState == eKSSoundPlay_State_Loaded) {
    // The position is a picture time on both branches, as GetRecordingTime adds the timeshift too.
    position = s->SoundToPictureTime(s->fFirstSampleRecTime);
  } else if (s->fState == eKSSoundPlay_State_Playing) {
    unsigned long long sample = 0;
    if (KSSoundPlay_GetRecordingTime(&position, &sample, err) != 0) {
      return eKSSoundPlay_ChangeSpeedStatus_NoPlayback;
    }
  } else {
    return eKSSoundPlay_ChangeSpeedStatus_NoPlayback;
  }
  if (!s->fDirName) return eKSSoundPlay_ChangeSpeedStatus_NoPlayback;

  // All that the reload needs is copied out before the abort resets the load data. The local
  // reference also keeps the receiver alive.
  std::string dir = s->fDirName;
  Ptr<KSSoundPlay_NotificationReceiver> receiver = s->fNotificationReceiver;
  const bool external = s->fIsExternalSound;
  std::string wavPath = dir + "/" + (s->fSoundDataFileName ? s->fSoundDataFileName : "");
  Time begin = s->fFirstSampleRecTime;
  Time stop = s->fHasStopTime ? s->fStopTime : Time();

  // For the listener the playback goes on, so this abort must not report an end. Notification is
  // switched on again before the load, or the end of the new playback would go untold.
  s->fNotifyReceiver = false;
  KSSOUNDPLAY_LOG("before abort\n");
  KSSoundPlay_Abort(err);
  s->fNotifyReceiver = true;

  Time actual;
  int result = external
                   ? KSSoundPlay_Load_ExternalSound(wavPath, begin, position, stop, speed, receiver, &actual, err)
                   : KSSoundPlay_Load(dir.c_str(), position, stop, speed, receiver, &actual, err);
  KSSoundPlay_ChangeSpeedStatus status;
  switch (result) {
    case 0:
      KSSoundPlay_Start(err);
      status = eKSSoundPlay_ChangeSpeedStatus_ChangedSpeed;
      break;
    case 1:
      status = eKSSoundPlay_ChangeSpeedStatus_Error;
      break;
    default:
      // The load keeps the receiver only when it got that far; tell the one we kept.
      if (receiver && s->fNotifyReceiver) {
        // Cleared before the call, so that a later end does not tell the same receiver again.
        s->fNotificationReceiver = nullptr;
        receiver->Indicate_PlaybackFinished(eKSSoundPlay_FinishedReason_Ended, err);
      }
      status = result == 2   ? eKSSoundPlay_ChangeSpeedStatus_NoPlayback
               : result == 3 ? eKSSoundPlay_ChangeSpeedStatus_RejectedSpeedfactor
                             : eKSSoundPlay_ChangeSpeedStatus_Error;
      break;
  }
  KSSoundPlayLogState(("KSSoundPlay_ChangeSpeed: exit, retval=" + KSSoundPlay_ChangeSpeedStatus_ToString(status)).c_str());
  return status;
}

}  // namespace kestrel
