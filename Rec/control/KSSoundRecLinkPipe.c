/* The pipe transport of the sound-recorder link's main side: the two framed pipes, the
 * receiver of the recorder's reports and the senders of the requests. Everything is
 * non-blocking and driven by the host's descriptor watches. */
#include "Rec/control/KSSoundRecLink.h"

#include <stdlib.h>
#include <string.h>

#include "Rec/control/KSSoundRecLinkInt.h"

/* Carries requests to the recorder and its reports back, over one framed pipe for each direction,
   behind the hooks that the two KSSoundRec_MainProc_Set functions install. The pipes are opened
   before the fork; after it this side takes its ends, watches for input and sends the recording's
   description. A request is built between StartMessage and EndMessage, and what the pipe does not
   take at once follows from OutputWritable. Reports go from InputReadable through ReadReports to
   HandleReport, which calls the configured callbacks. Handling a report can free the record, so
   the result codes must be checked before the record is touched again. */
static const char* kSource = "KSSoundRecLinkPipe";

/* ---- sending ---- */

static void OutputWritable(int fd, void* data);

static void RemoveOutputWatch(KSSoundRec_Recording_struct* rec) {
  KSSoundRec_RecProcessCommConfig* comm = rec->fCommConfig;
  if (!rec->fMainToRec.fWatch) return;
  if (comm->fRemoveOutput) comm->fRemoveOutput(rec->fMainToRec.fWatch, comm->fHostData);
  /* Cleared even when the host has no remove hook, so a later Flush can add a watch again and a
     second removal does nothing. */
  rec->fMainToRec.fWatch = NULL;
}

/* Sends what the pipe takes now. The output watch exists only while bytes wait: a
 * pipe is writable nearly always, and a permanent watch would wake the host's loop on
 * every pass. A pipe whose reader is gone keeps its bytes; its end shows on the other
 * pipe. */
static void Flush(KSSoundRec_Recording_struct* rec, KvError* err) {
  KSSoundRec_RecProcessCommConfig* comm = rec->fCommConfig;
  KSNonBlockingPipe pipe = rec->fMainToRec.fPipe;
  if (!rec->fMainToRec.fConnected) return;
  /* Nothing is left to wait for, or the pipe has failed and waiting would not help: either way the
     watch goes. */
  if (KSNonBlockingPipe_TryFlush(pipe, err) || pipe->has_error) {
    RemoveOutputWatch(rec);
    return;
  }
  /* Flush runs for every message and every writable call, so an existing watch is kept: a second
     one would overwrite its handle, and the first could no longer be removed. Without an add hook
     the waiting bytes go out when the next message flushes. */
  if (!rec->fMainToRec.fWatch && comm->fAddOutput)
    rec->fMainToRec.fWatch = comm->fAddOutput(rec, KSNonBlockingPipe_GetWriteFiledescriptor(pipe),
                                              OutputWritable, rec, comm->fHostData);
}

static void OutputWritable(int fd, void* data) {
  KvError err = NULL;
  (void)fd;
  /* The data is the record given to fAddOutput. The host's loop takes no error from here, so it is
     reported at once. */
  Flush(data, &err);
  KSLog_ReportAndReleaseError(KSSoundRec_LogSect, "KSSoundRecLinkPipe: flush", &err);
}

/* Starts a frame with its type; null when the main-to-recorder pipe is not connected. */
static KSNonBlockingPipe StartMessage(KSSoundRec_Recording_struct* rec, uint32_t type, KvError* err) {
  KSNonBlockingPipe pipe = KSSoundRec_GetNonBlockingPipe_MainToRec(rec);
  if (!pipe) return NULL;
  KSNonBlockingPipe_StartFrame(pipe, err);
  /* The type is the first item of each frame. A caller that gets a pipe back has an open frame and
     must close it with EndMessage. */
  KSNonBlockingPipe_Enqueue(pipe, &type, sizeof type, err);
  return pipe;
}

static void EndMessage(KSSoundRec_Recording_struct* rec, KSNonBlockingPipe pipe, KvError* err) {
  KSNonBlockingPipe_EndFrame(pipe, err);
  Flush(rec, err);
}

static void EnqueueStamp(KSNonBlockingPipe pipe, long sec, long usec, KvError* err) {
  /* Widened to 64 bits each, so a stamp takes 16 bytes whatever the size of long. */
  int64_t stamp[2] = {(int64_t)sec, (int64_t)usec};
  KSNonBlockingPipe_Enqueue(pipe, stamp, sizeof stamp, err);
}

static void EnqueueString(KSNonBlockingPipe pipe, const char* s, KvError* err) {
  /* A null string goes as an empty one: the item keeps its place in the frame, but the receiver
     cannot tell the two apart. */
  KSNonBlockingPipe_EnqueueString(pipe, s ? s : "", s ? strlen(s) : 0, err);
}

static void SendInitRec(KSSoundRec_Recording_struct* rec, KvError* err) {
  KSSoundRec_Config_struct* c = rec->fConfig;
  int64_t origin[2];
  KSNonBlockingPipe pipe = StartMessage(rec, KSSoundRecMsg_InitRec, err);
  if (!pipe) return;
  /* The record and the configuration go as raw bytes up to their wire sizes, so both programs must
     agree on the layout of those parts. The order of the items here is the format: a change needs
     the same change in the recorder. */
  KSNonBlockingPipe_Enqueue(pipe, rec, KSSoundRec_RecordingWireSize, err);
  KSNonBlockingPipe_Enqueue(pipe, c, KSSoundRec_ConfigWireSize, err);
  EnqueueString(pipe, c->fDirName, err);
  EnqueueString(pipe, c->fDeviceName, err);
  EnqueueString(pipe, c->fCompressionProgram, err);
  /* The recorder is exec'd and cannot inherit the clock: its times go on from ours. */
  KvTimeRecorderClockOrigin(&origin[0], &origin[1]);
  KSNonBlockingPipe_Enqueue(pipe, origin, sizeof origin, err);
  EndMessage(rec, pipe, err);
}

static void SendRequestToFinish(KSSoundRec_Recording_struct* rec, KvError* err) {
  KSNonBlockingPipe pipe = StartMessage(rec, KSSoundRecMsg_RequestToFinish, err);
  if (pipe) EndMessage(rec, pipe, err);
}

static void SendStamped(KSSoundRec_Recording_struct* rec, uint32_t type, long sec, long usec,
                        const char* dir, KvError* err) {
  KSNonBlockingPipe pipe = StartMessage(rec, type, err);
  if (!pipe) return;
  EnqueueStamp(pipe, sec, usec, err);
  /* Pause and resume pass null and their frames end after the stamp; a directory switch has a
     string after it. */
  if (dir) EnqueueString(pipe, dir, err);
  EndMessage(rec, pipe, err);
}

static void SendRequestToPause(KSSoundRec_Recording_struct* rec, long sec, long usec, KvError* err) {
  SendStamped(rec, KSSoundRecMsg_RequestToPause, sec, usec, NULL, err);
}
static void SendRequestToResumeAfterPause(KSSoundRec_Recording_struct* rec, long sec, long usec,
                                          KvError* err) {
  SendStamped(rec, KSSoundRecMsg_RequestToResumeAfterPause, sec, usec, NULL, err);
}
static void SendRequestToSwitchDir(KSSoundRec_Recording_struct* rec, long sec, long usec,
                                   const char* dir, KvError* err) {
  /* An empty string instead of null, since SendStamped would leave the item out for null and the
     frame would be short of one. */
  SendStamped(rec, KSSoundRecMsg_RequestToSwitchDir, sec, usec, dir ? dir : "", err);
}

/* ---- receiving ---- */

/* Reads an item of n bytes only when the frame still holds all of its words. */
static int ReadItem(KSNonBlockingPipe pipe, void* out, size_t n, KvError* err) {
  /* Items take whole 32-bit words, so the size is rounded up: 4 bytes need 1 word, 5 need 2 and a
     16-byte stamp needs 4. A frame too short gives 0 and leaves the output as it was. */
  size_t words = (n + 3) / 4;
  if (!pipe->current || (size_t)(pipe->current->fill - pipe->read_pos) < words) return 0;
  return KSNonBlockingPipe_Read(pipe, out, n, err);
}

/* Only the watch goes; the pipe stays open and connected until Disconnect. A second call finds no
   watch and does nothing. */
static void StopReading(KSSoundRec_Recording_struct* rec) {
  KSSoundRec_RecProcessCommConfig* comm = rec->fCommConfig;
  if (rec->fRecToMain.fWatch && comm->fRemoveInput)
    comm->fRemoveInput(rec->fRecToMain.fWatch, comm->fHostData);
  rec->fRecToMain.fWatch = NULL;
}

/* The slots hold their callbacks under a general type; the type named here must be the callback's
   real one, as the call is made through it. Both macros expect a local named rec. */
#define PROC(slot, type) ((type)rec->fConfig->slot.fProc)
#define DATA(slot) (rec->fConfig->slot.fClientData)

/* What a report or a read left: go on reading, reading stopped (the recorder said its
 * last word, the record lives on) or the recording ended (the record is freed). */
enum { kGoOn, kStopped, kEnded };

/* Handles one report. */
static int HandleReport(KSSoundRec_Recording_struct* rec, KSNonBlockingPipe pipe, uint32_t type,
                        KvError* err) {
  uint32_t v[2] = {0, 0};
  uint64_t x = 0;
  int64_t stamp[2] = {0, 0};
  switch (type) {
    case KSSoundRecMsg_EndOfConnection:
      StopReading(rec);
      return kStopped;
    case KSSoundRecMsg_RecLevelEvent:
      /* The 8-byte value comes first in the frame but third in the callback's arguments. A frame
         that lacks any of the four items is passed over without a call. */
      if (ReadItem(pipe, &x, sizeof x, err) && ReadItem(pipe, &v[0], 4, err) &&
          ReadItem(pipe, &v[1], 4, err)) {
        uint32_t c = 0;
        if (ReadItem(pipe, &c, 4, err) && PROC(fRecLevelEvent, KSSoundRec_RecLevelEventProc))
          PROC(fRecLevelEvent, KSSoundRec_RecLevelEventProc)(rec, v[0], v[1], x, c, DATA(fRecLevelEvent));
      }
      return kGoOn;
    case KSSoundRecMsg_NotStarted:
    case KSSoundRecMsg_Finished:
      /* Without a reason the report is ignored and the recording goes on. */
      if (!ReadItem(pipe, &v[0], 4, err)) return kGoOn;
      /* The frame must be finished before the end: KSSoundRecLink_End disconnects the transport
         and frees the record, so neither may be used after it. */
      KSNonBlockingPipe_FinishFrame(pipe, err);
      KSSoundRecLink_End(rec, type == KSSoundRecMsg_Finished, (int)v[0], 0, err);
      return kEnded;
    case KSSoundRecMsg_Started:
      if (ReadItem(pipe, stamp, sizeof stamp, err) && PROC(fNotifyStarted, KSSoundRec_NotifyStartedProc))
        PROC(fNotifyStarted, KSSoundRec_NotifyStartedProc)(rec, (long)stamp[0], (long)stamp[1],
                                                          DATA(fNotifyStarted));
      return kGoOn;
    case KSSoundRecMsg_Paused:
    case KSSoundRecMsg_ResumedAfterPause:
    case KSSoundRecMsg_NotResumedAfterPause: {
      /* These three reports carry one word each and differ only in the callback they reach. */
      const KSSoundRec_NotifyProcSlot* slot =
          type == KSSoundRecMsg_Paused ? &rec->fConfig->fNotifyPaused
          : type == KSSoundRecMsg_ResumedAfterPause ? &rec->fConfig->fNotifyResumedAfterPause
                                                    : &rec->fConfig->fNotifyNotResumedAfterPause;
      if (ReadItem(pipe, &v[0], 4, err) && slot->fProc)
        ((KSSoundRec_NotifyValueProc)slot->fProc)(rec, (int)v[0], slot->fClientData);
      return kGoOn;
    }
    case KSSoundRecMsg_SwitchedDir:
      if (PROC(fNotifySwitchedDir, KSSoundRec_NotifySwitchedDirProc))
        PROC(fNotifySwitchedDir, KSSoundRec_NotifySwitchedDirProc)(rec, DATA(fNotifySwitchedDir));
      return kGoOn;
    case KSSoundRecMsg_NotSwitchedDir:
      if (ReadItem(pipe, &v[0], 4, err) && ReadItem(pipe, &v[1], 4, err) &&
          PROC(fNotifyNotSwitchedDir, KSSoundRec_NotifyNotSwitchedDirProc))
        PROC(fNotifyNotSwitchedDir, KSSoundRec_NotifyNotSwitchedDirProc)(rec, (int)v[0], (int)v[1],
                                                                         DATA(fNotifyNotSwitchedDir));
      return kGoOn;
    default:
      /* Going on lets ReadReports finish this frame and take the next, so a type unknown here does
         not stop the link. */
      KSLOG_ENTRY(KSSoundRec_LogSect, kSource, "unknown report %u skipped\n", type);
      return kGoOn;
  }
}

/* Handles every report that has come. A pipe that ended ends the recording only when
 * endAtPipeEnd is set. */
static int ReadReports(KSSoundRec_Recording_struct* rec, int endAtPipeEnd, int* handled, KvError* err) {
  for (;;) {
    KSNonBlockingPipe pipe = rec->fRecToMain.fPipe;
    int status = KSNonBlockingPipe_TryGetFrame(pipe, err);
    uint32_t type = 0;
    int left;
    if (status == KSNonBlockingPipe_NoFrameYet) return kGoOn;
    /* Neither a frame nor a wait for one: the pipe has ended or failed. */
    if (status != KSNonBlockingPipe_HaveFrame) {
      KSLOG_ENTRY(KSSoundRec_LogSect, kSource, "pipe from the sound recorder ended (%d)\n", status);
      if (!endAtPipeEnd) return kStopped;
      /* Ends as finished, not as never started, even if no Started report came. */
      KSSoundRecLink_End(rec, 1, KSSoundRecReason_ErrorReadingPipeFromSoundRecordingProcess, 0, err);
      return kEnded;
    }
    /* Counted before handling and kept in the caller's variable, which outlives the record. */
    ++*handled;
    /* A frame without even a type word is dropped. */
    left = ReadItem(pipe, &type, sizeof type, err) ? HandleReport(rec, pipe, type, err) : kGoOn;
    /* After kEnded the pipe is closed and the record freed, so the frame must not be finished
       here. On kGoOn both are still used, so a callback must leave them in place. */
    if (left != kGoOn) return left;
    KSNonBlockingPipe_FinishFrame(pipe, err);
  }
}

static void InputReadable(int fd, void* data) {
  KSSoundRec_Recording_struct* rec = data;
  KvError err = NULL;
  int handled = 0;
  int left = ReadReports(rec, 1, &handled, &err);
  (void)fd;
  /* Done before the check below, so an error is also reported when the recording has ended. */
  KSLog_ReportAndReleaseError(KSSoundRec_LogSect, "KSSoundRecLinkPipe: read", &err);
  if (left == kEnded) return;
  /* Readable without a frame: the recorder may be gone without the pipe showing it
   * yet; polling it now lets its exit callback end the recording. Last step: the
   * record may be freed by it. */
  if (!handled && rec->fRecProcessChildHandle) KvChildManager_ForcePoll_OneChild(rec->fRecProcessChildHandle);
}

int KSSoundRecLink_ReadLastReports(KSSoundRec_Recording_struct* rec, KvError* err) {
  int handled = 0;
  if (!rec->fRecToMain.fConnected || !rec->fRecToMain.fPipe) return 0;
  /* A pipe found at its end gives 0 here: the record is still there and its end is left to the
     caller. */
  return ReadReports(rec, 0, &handled, err) == kEnded;
}

/* ---- connecting ---- */

static void ConnectBeforeFork(KSSoundRec_Recording_struct* rec, KvError* err) {
  KSSoundRec_RecProcessCommConfig* comm = rec->fCommConfig;
  /* Each direction gets a pipe only if the configuration asks for it. */
  if (comm->fRecToMainThroughPipe) KSSoundRec_Recording_SetRecToMainPipe(rec, KSNonBlockingPipe_OpenPipe(err));
  if (comm->fMainToRecThroughPipe) KSSoundRec_Recording_SetMainToRecPipe(rec, KSNonBlockingPipe_OpenPipe(err));
}

static void AfterFork(KSSoundRec_Recording_struct* rec, KvError* err) {
  KSSoundRec_RecProcessCommConfig* comm = rec->fCommConfig;
  if (rec->fRecToMain.fConnected) {
    KSNonBlockingPipe pipe = rec->fRecToMain.fPipe;
    KSNonBlockingPipe_IAmTheReader(pipe, err);
    /* Without an input hook no report is read as it comes; only KSSoundRecLink_ReadLastReports
       would take them. */
    if (comm->fAddInput)
      rec->fRecToMain.fWatch = comm->fAddInput(rec, KSNonBlockingPipe_GetReadFiledescriptor(pipe),
                                               InputReadable, rec, comm->fHostData);
  }
  if (rec->fMainToRec.fConnected) {
    KSNonBlockingPipe_IAmTheWriter(rec->fMainToRec.fPipe, err);
    /* Needs the writer's end chosen first, because sending flushes at once. */
    SendInitRec(rec, err);
  }
}

static void Disconnect(KSSoundRec_Recording_struct* rec, KvError* err) {
  /* The watch goes before its pipe is closed, here and for the output below: the host would
     otherwise watch a closed descriptor, whose number the system may give to another file. The
     cleared fields make a repeated call do nothing. */
  StopReading(rec);
  if (rec->fRecToMain.fPipe) KSNonBlockingPipe_Close(rec->fRecToMain.fPipe, err);
  rec->fRecToMain.fPipe = NULL;
  rec->fRecToMain.fConnected = 0;
  RemoveOutputWatch(rec);
  if (rec->fMainToRec.fPipe) KSNonBlockingPipe_Close(rec->fMainToRec.fPipe, err);
  rec->fMainToRec.fPipe = NULL;
  rec->fMainToRec.fConnected = 0;
}

static void SetHooks(KSSoundRec_RecProcessCommConfig* comm, KSSoundRec_AddWatchProc add_input,
                     KSSoundRec_RemoveWatchProc remove_input, KSSoundRec_AddWatchProc add_output,
                     KSSoundRec_RemoveWatchProc remove_output, void* host_data) {
  comm->fMainConnectBeforeFork = ConnectBeforeFork;
  comm->fMainAfterFork = AfterFork;
  comm->fMainDisconnect = Disconnect;
  comm->fAddInput = add_input;
  comm->fRemoveInput = remove_input;
  comm->fAddOutput = add_output;
  comm->fRemoveOutput = remove_output;
  comm->fHostData = host_data;
}

void KSSoundRec_MainProc_Set_AllThroughNonBlockingPipe(KSSoundRec_RecProcessCommConfig* comm,
                                                       KSSoundRec_AddWatchProc add_input,
                                                       KSSoundRec_RemoveWatchProc remove_input,
                                                       KSSoundRec_AddWatchProc add_output,
                                                       KSSoundRec_RemoveWatchProc remove_output,
                                                       void* host_data) {
  comm->fRecToMainThroughPipe = 1;
  comm->fMainToRecThroughPipe = 1;
  SetHooks(comm, add_input, remove_input, add_output, remove_output, host_data);
  comm->fSendRequestToFinish = SendRequestToFinish;
  comm->fSendRequestToPause = SendRequestToPause;
  comm->fSendRequestToResumeAfterPause = SendRequestToResumeAfterPause;
  comm->fSendRequestToSwitchDir = SendRequestToSwitchDir;
}

void KSSoundRec_MainProc_Set_ReclevelThroughNonBlockingPipe(KSSoundRec_RecProcessCommConfig* comm,
                                                            KSSoundRec_AddWatchProc add_input,
                                                            KSSoundRec_RemoveWatchProc remove_input,
                                                            void* host_data) {
  comm->fRecToMainThroughPipe = 1;
  /* The output hooks already set are handed back unchanged, but the host data is shared: they get
     the new host_data from now on. The senders and the main-to-recorder flag stay as they were. */
  SetHooks(comm, add_input, remove_input, comm->fAddOutput, comm->fRemoveOutput, host_data);
}
