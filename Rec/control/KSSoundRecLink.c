/* The main side of the sound-recorder link: recordings, starting the KSSoundRec child,
 * the requests and the end of a recording. The pipe transport is KSSoundRecLinkPipe.c. */
#define _GNU_SOURCE /* close_range */
#include "Rec/control/KSSoundRecLink.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "Rec/control/KSSoundRecLinkInt.h"
#include "base/KvFile.h"
#include "base/KvPaths.h"

KSLogSection KSSoundRec_LogSect = NULL;
static const char* kSource = "KSSoundRecLink";

void KSSoundRec_InitCommon(KvError* err) {
  if (!KSSoundRec_LogSect) KSSoundRec_LogSect = KSLogSect("KSSoundRec-Details", err);
}
void KSSoundRec_Init(KvError* err) { KSSoundRec_InitCommon(err); }

KSSoundRec_Recording_struct* KSSoundRec_CreateEmptyRecording(KvError* err) {
  KSSoundRec_Recording_struct* rec = Kvmem_alloc(sizeof *rec, err);
  if (rec) memset(rec, 0, sizeof *rec);
  return rec;
}

KSSoundRec_Recording_struct* KSSoundRec_CreateRecording(KSSoundRec_RecProcessCommConfig* comm,
                                                        void* comm_method_config,
                                                        KSSoundRec_Config_struct* config,
                                                        KvError* err) {
  KSSoundRec_Recording_struct* rec = KSSoundRec_CreateEmptyRecording(err);
  if (!rec) return NULL;
  rec->fCommConfig = comm;
  rec->fRecProcessCommMethodSpecificConfig = comm_method_config;
  rec->fConfig = config;
  return rec;
}

KSSoundRec_RecProcessCommConfig* KSSoundRec_Recording_GetCommConfig(KSSoundRec_Recording_struct* rec) {
  return rec->fCommConfig;
}
KSSoundRec_Config_struct* KSSoundRec_Recording_GetConfig(KSSoundRec_Recording_struct* rec) {
  return rec->fConfig;
}
void KSSoundRec_Recording_SetCommConfig(KSSoundRec_Recording_struct* rec,
                                        KSSoundRec_RecProcessCommConfig* comm,
                                        void* comm_method_config) {
  rec->fCommConfig = comm;
  rec->fRecProcessCommMethodSpecificConfig = comm_method_config;
}
void KSSoundRec_Recording_SetMainToRecPipe(KSSoundRec_Recording_struct* rec, KSNonBlockingPipe pipe) {
  rec->fMainToRec.fPipe = pipe;
  rec->fMainToRec.fConnected = pipe != NULL;
}
void KSSoundRec_Recording_SetRecToMainPipe(KSSoundRec_Recording_struct* rec, KSNonBlockingPipe pipe) {
  rec->fRecToMain.fPipe = pipe;
  rec->fRecToMain.fConnected = pipe != NULL;
}
KSNonBlockingPipe KSSoundRec_GetNonBlockingPipe_MainToRec(KSSoundRec_Recording_struct* rec) {
  return rec->fMainToRec.fConnected ? rec->fMainToRec.fPipe : NULL;
}
void* KSSoundRec_RecProcessCommMethodSpecificConfig(KSSoundRec_Recording_struct* rec) {
  return rec->fRecProcessCommMethodSpecificConfig;
}
void KSSoundRec_SetRecProcessCommMethodSpecificData(KSSoundRec_Recording_struct* rec, void* data) {
  rec->fRecProcessCommMethodSpecificData = data;
}
void* KSSoundRec_GetRecProcessCommMethodSpecificData(KSSoundRec_Recording_struct* rec) {
  return rec->fRecProcessCommMethodSpecificData;
}

KSSoundRec_RecProcessCommConfig* KSSoundRec_RecProcessCommConfig_Create(KvError* err) {
  KSSoundRec_RecProcessCommConfig* t = Kvmem_alloc(sizeof *t, err);
  if (t) memset(t, 0, sizeof *t);
  return t;
}

char* KSSoundRec_ProgramPath(KvError* err) {
  return KSUtils_GetKrelFileFullname("KSSoundRec", "auxbin", "X11/xc/programs/Kinevista/Rec/KSSoundrec",
                                     err);
}

/* ---- the child's exit ---- */

/* The recorder ended before its recording was cleaned up. Its exit may be seen before
 * the reports it wrote just before it ended (its Finished above all): those say how
 * the recording ended, so they are read first. The child's handle and this callback
 * are released by the child manager after the call, so nothing may name them now. */
static void RecorderExited(KvChildManager_ChildHandle child, KvChildManager_ChildExitedCallbackHandle cb,
                           int pid, void* data, KvError* err) {
  KSSoundRec_Recording_struct* rec = data;
  (void)child, (void)cb;
  rec->fRecProcessChildHandle = NULL;
  rec->fRecProcessChildExitedCallbackHandle = NULL;
  if (KSSoundRecLink_ReadLastReports(rec, err)) return;
  KSLOG_ENTRY(KSSoundRec_LogSect, kSource, "sound recorder %d ended before it reported its end\n", pid);
  KSSoundRecLink_End(rec, 1, KSSoundRecReason_ChildprocessDiedUnexpectedly, 1, err);
}

/* After the clean-up the child is only reaped. */
static void RecorderReaped(KvChildManager_ChildHandle child, KvChildManager_ChildExitedCallbackHandle cb,
                           int pid, void* data, KvError* err) {
  (void)child, (void)cb, (void)data, (void)err;
  KSLOG_ENTRY(KSSoundRec_LogSect, kSource, "sound recorder %d reaped\n", pid);
}

void KSSoundRecLink_End(KSSoundRec_Recording_struct* rec, int finished, int reason, int child_died,
                        KvError* err) {
  const KSSoundRec_NotifyProcSlot* slot;
  if (rec->fAlreadySentStatusToMainProcess) return;
  rec->fAlreadySentStatusToMainProcess = 1;
  slot = finished ? &rec->fConfig->fNotifyFinished : &rec->fConfig->fNotifyNotStarted;
  KSLOG_ENTRY(KSSoundRec_LogSect, kSource, "%s(%d)\n", finished ? "Finished" : "NotStarted", reason);
  if (slot->fProc) ((KSSoundRec_NotifyValueProc)slot->fProc)(rec, reason, slot->fClientData);

  if (rec->fCommConfig && rec->fCommConfig->fMainDisconnect) rec->fCommConfig->fMainDisconnect(rec, err);
  if (!child_died && rec->fRecProcessChildHandle) {
    /* The exit callback must no longer name a record that is freed below. */
    KvChildManager_RemoveCallback(rec->fRecProcessChildExitedCallbackHandle, err);
    KvChildManager_AddCallback(rec->fRecProcessChildHandle, RecorderReaped, NULL, NULL, err);
  }
  free(rec);
}

/* ---- start ---- */

/* Closes every descriptor but standard error and the two the recorder gets. Without
 * allocating: the host may have other threads, whose locks a fork copies held. */
static void CloseAllBut(int keep1, int keep2) {
  int keep[3] = {2, keep1, keep2};
  int i, j, from = 0;
  for (i = 0; i < 3; i++)
    for (j = i + 1; j < 3; j++)
      if (keep[j] < keep[i]) {
        int t = keep[i];
        keep[i] = keep[j];
        keep[j] = t;
      }
  for (i = 0; i < 3; i++) {
    if (keep[i] < from) continue;
    if (keep[i] > from) close_range((unsigned)from, (unsigned)keep[i] - 1, 0);
    from = keep[i] + 1;
  }
  close_range((unsigned)from, ~0u, 0);
}

static void ClearCloseOnExec(int fd) {
  int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
}

/* Runs in the forked child; never returns. */
static void ExecRecorder(KSSoundRec_Recording_struct* rec, const char* program, pid_t parent) {
  int readFd = rec->fMainToRec.fConnected ? KSNonBlockingPipe_GetReadFiledescriptor(rec->fMainToRec.fPipe) : -1;
  int writeFd =
      rec->fRecToMain.fConnected ? KSNonBlockingPipe_GetWriteFiledescriptor(rec->fRecToMain.fPipe) : -1;
  char r[16], w[16];
  sigset_t none;
  int sig;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  /* The parent may have died before the request above took effect. */
  if (getppid() != parent) _exit(0);
  /* The recorder starts with the signal state of a fresh program, not the host's. */
  for (sig = 1; sig < NSIG; sig++)
    if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, NULL);
  /* A developer can attach a debugger to the recorder while this file exists. */
  KvUtils_WaitWhileDebugWaitMarkerExists("wait_startsoundrec");
  SwitchToOrigLdLibraryPath();
  CloseAllBut(readFd, writeFd);
  if (readFd >= 0) ClearCloseOnExec(readFd);
  if (writeFd >= 0) ClearCloseOnExec(writeFd);
  snprintf(r, sizeof r, "%d", readFd);
  snprintf(w, sizeof w, "%d", writeFd);
  if (program) execl(program, program, "--pipe", r, w, (char*)NULL);
  /* The exit is noticed by the parent's exit callback (Finished 15). */
  _exit(0);
}

void KSSoundRec_StartRecording(KSSoundRec_Recording_struct* rec, KvError* err) {
  KSSoundRec_RecProcessCommConfig* comm = rec->fCommConfig;
  char* program;
  pid_t pid, parent = getpid();
  if (rec->fConfig->fSoundApi == eKSSoundRec_SoundApi_Invalid || !comm) {
    KSSoundRecLink_End(rec, 0, KSSoundRecReason_NoSoundSupport, 0, err);
    return;
  }
  if (comm->fMainConnectBeforeFork) comm->fMainConnectBeforeFork(rec, err);
  /* Resolved before the fork: the child must not allocate after forking a threaded
   * host. */
  program = KSSoundRec_ProgramPath(err);
  /* Forked, not started with KvChildManager_Spawn: the child may wait at a debug
   * marker and switches its library path before the exec (ExecRecorder). */
  pid = fork();
  if (pid == 0) ExecRecorder(rec, program, parent);
  free(program);
  if (pid < 0) {
    KSLOG_ENTRY(KSSoundRec_LogSect, kSource, "fork of the sound recorder failed: %s\n", strerror(errno));
    KSSoundRecLink_End(rec, 0, KSSoundRecReason_InternalError, 0, err);
    return;
  }
  KSLOG_ENTRY(KSSoundRec_LogSect, kSource, "sound recorder started as %d\n", (int)pid);
  rec->fRecProcessChildHandle = KvChildManager_GetChildHandle(pid, err);
  if (rec->fRecProcessChildHandle) {
    KvChildManager_RemoveCallback(rec->fRecProcessChildExitedCallbackHandle, err);
    rec->fRecProcessChildExitedCallbackHandle =
        KvChildManager_AddCallback(rec->fRecProcessChildHandle, RecorderExited, NULL, rec, err);
  }
  if (comm->fMainAfterFork) comm->fMainAfterFork(rec, err);
}

/* ---- requests ---- */

static int Sendable(KSSoundRec_Recording_struct* rec) {
  return rec->fConfig && rec->fConfig->fSoundApi != eKSSoundRec_SoundApi_Invalid && rec->fCommConfig;
}

void KSSoundRec_FinishRecording(KSSoundRec_Recording_struct* rec, KvError* err) {
  if (Sendable(rec) && rec->fCommConfig->fSendRequestToFinish)
    rec->fCommConfig->fSendRequestToFinish(rec, err);
}
void KSSoundRec_PauseRecording(KSSoundRec_Recording_struct* rec, long sec, long usec, KvError* err) {
  if (Sendable(rec) && rec->fCommConfig->fSendRequestToPause)
    rec->fCommConfig->fSendRequestToPause(rec, sec, usec, err);
}
void KSSoundRec_ResumeRecordingAfterPause(KSSoundRec_Recording_struct* rec, long sec, long usec,
                                          KvError* err) {
  if (Sendable(rec) && rec->fCommConfig->fSendRequestToResumeAfterPause)
    rec->fCommConfig->fSendRequestToResumeAfterPause(rec, sec, usec, err);
}
void KSSoundRec_SwitchRecordingDir(KSSoundRec_Recording_struct* rec, long sec, long usec,
                                   const char* dir, KvError* err) {
  if (Sendable(rec) && rec->fCommConfig->fSendRequestToSwitchDir)
    rec->fCommConfig->fSendRequestToSwitchDir(rec, sec, usec, dir, err);
}
