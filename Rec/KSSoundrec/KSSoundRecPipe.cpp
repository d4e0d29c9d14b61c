// The child side of the sound-recorder pipe protocol: the transport table filled with
// pipe senders, the input handler for requests, connecting and disconnecting, and the
// records the messages carry.
#include "Rec/KSSoundrec/KSSoundRec.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "base/KSNonBlockingPipe.h"

// Carries the messages between a recording process and its main process as frames on two one-way
// pipes. Outgoing messages pass through the function table in fCommConfig, whose senders all end
// in SendFrame; incoming ones are drained by an input handler that Connect registers and
// HandleFrame dispatches. The InitRec request runs the whole recording from inside that handler
// and then ends the process. The pipes have to be set before Connect, since without an incoming
// pipe it registers nothing. Each direction's fHaveConnection flag is the shared guard: Disconnect
// clears it, and senders and the receive loop test it before touching a pipe.
KSLogSection KSSoundRec_LogSect = nullptr;
int KSSoundRec_InitialSetupDone = 0;

namespace {

const char* kSource = "KSSoundRecPipe";

// Gives null once Disconnect has cleared the flag, so a sender called late returns 0 instead of
// writing to a closed pipe.
KSNonBlockingPipe SendPipe(KSSoundRec_Recording_struct* rec) {
  return rec->fNonBlockingPipe.fRecToMain.fHaveConnection ? rec->fNonBlockingPipe.fRecToMain.fPipe
                                                          : nullptr;
}

// One frame: the type and up to three values of the given sizes.
int SendFrame(KSSoundRec_Recording_struct* rec, uint32_t type, const void* a, size_t na,
              const void* b, size_t nb, KvError* err) {
  KSNonBlockingPipe pipe = SendPipe(rec);
  if (!pipe) return 0;
  KSNonBlockingPipe_StartFrame(pipe, err);
  // The type goes first because the receiver reads it alone to choose how to read the rest. A
  // NotSwitchedDir frame, for instance, enqueues 4 + 4 + 4 bytes, while SwitchedDir passes two
  // null values and enqueues only the 4 of its type.
  KSNonBlockingPipe_Enqueue(pipe, &type, sizeof type, err);
  if (a) KSNonBlockingPipe_Enqueue(pipe, a, na, err);
  if (b) KSNonBlockingPipe_Enqueue(pipe, b, nb, err);
  return KSNonBlockingPipe_EndFrame(pipe, err);
}

int SendValue(KSSoundRec_Recording_struct* rec, uint32_t type, uint32_t value, KvError* err) {
  return SendFrame(rec, type, &value, sizeof value, nullptr, 0, err);
}

int SendNotStarted(KSSoundRec_Recording_struct* rec, uint32_t reason, int, KvError* err) {
  return SendValue(rec, KSSoundRecMsg_NotStarted, reason, err);
}
int SendFinished(KSSoundRec_Recording_struct* rec, uint32_t reason, int, KvError* err) {
  return SendValue(rec, KSSoundRecMsg_Finished, reason, err);
}
int SendPaused(KSSoundRec_Recording_struct* rec, uint32_t value, int, KvError* err) {
  return SendValue(rec, KSSoundRecMsg_Paused, value, err);
}
int SendResumedAfterPause(KSSoundRec_Recording_struct* rec, uint32_t value, int, KvError* err) {
  return SendValue(rec, KSSoundRecMsg_ResumedAfterPause, value, err);
}
int SendNotResumedAfterPause(KSSoundRec_Recording_struct* rec, uint32_t reason, int, KvError* err) {
  return SendValue(rec, KSSoundRecMsg_NotResumedAfterPause, reason, err);
}
int SendStarted(KSSoundRec_Recording_struct* rec, struct timeval start, int, KvError* err) {
  // Both parts are widened to 64 bits so the stamp takes 16 bytes whatever the widths of time_t
  // and suseconds_t.
  int64_t stamp[2] = {(int64_t)start.tv_sec, (int64_t)start.tv_usec};
  return SendFrame(rec, KSSoundRecMsg_Started, stamp, sizeof stamp, nullptr, 0, err);
}
int SendSwitchedDir(KSSoundRec_Recording_struct* rec, int, KvError* err) {
  return SendFrame(rec, KSSoundRecMsg_SwitchedDir, nullptr, 0, nullptr, 0, err);
}
int SendNotSwitchedDir(KSSoundRec_Recording_struct* rec, uint32_t reason, uint32_t flag, int,
                       KvError* err) {
  return SendFrame(rec, KSSoundRecMsg_NotSwitchedDir, &reason, sizeof reason, &flag, sizeof flag, err);
}
int SendRecLevelEvent(KSSoundRec_Recording_struct* rec, uint64_t meanSquare, uint32_t rms,
                      uint32_t overdrive, uint32_t fullScale, int, KvError* err) {
  // The mean square travels as its own 8-byte value and these three as one 12-byte block; a single
  // struct of all four could bring padding into the frame.
  uint32_t rest[3] = {rms, overdrive, fullScale};
  return SendFrame(rec, KSSoundRecMsg_RecLevelEvent, &meanSquare, sizeof meanSquare, rest,
                   sizeof rest, err);
}

// A time stamp item: int64 seconds, int64 microseconds.
int ReadStamp(KSNonBlockingPipe pipe, struct timeval* out, KvError* err) {
  int64_t stamp[2] = {0, 0};
  // On a failed read the caller's timeval is left as it was and 0 is returned, which makes
  // HandleFrame skip the request.
  if (!KSNonBlockingPipe_Read(pipe, stamp, sizeof stamp, err)) return 0;
  out->tv_sec = (time_t)stamp[0];
  out->tv_usec = (suseconds_t)stamp[1];
  return 1;
}

// A string item; an empty string is a valid (non-null) result.
char* ReadString(KSNonBlockingPipe pipe, KvError* err) {
  char* s = nullptr;
  uint64_t length = 0;
  KSNonBlockingPipe_ReadString(pipe, &s, &length, err);
  // Only a null with length 0 is turned into an allocated empty string. A null with another length
  // is passed on as a failure, and any other result is heap memory that the caller frees.
  if (!s && length == 0) s = Kvmem_strdup("", err);
  return s;
}

// The recorder's clock origin that may follow the configuration. With it, the sound's
// times go on from the same start as the picture's, so a step of the wall clock during
// the recording leaves both in order and in step. A sender without one, or with one
// this machine's monotonic clock cannot have given, leaves the recorder on a clock of
// its own, started now, and the recording goes on.
void AdoptRecorderClock(KSNonBlockingPipe pipe, KvError* err) {
  int64_t origin[2] = {0, 0};
  // The pipe's fill and read_pos count 32-bit words, so the 16 bytes of the origin need 4 words
  // still unread in the frame.
  const size_t words = sizeof origin / 4;
  if (!pipe->current || (size_t)(pipe->current->fill - pipe->read_pos) < words) {
    KvTimeRecorderClockStart();
    return;
  }
  KSNonBlockingPipe_Read(pipe, origin, sizeof origin, err);
  if (KvTimeRecorderClockStartFrom(origin[0], origin[1])) return;
  fprintf(stderr, "KSSoundRec: clock origin %lld/%lld unusable; sound times follow this recorder's own clock\n",
          (long long)origin[0], (long long)origin[1]);
  KSLOG_ENTRY(KSSoundRec_LogSect, kSource, "clock origin %lld/%lld unusable\n", (long long)origin[0],
              (long long)origin[1]);
  KvTimeRecorderClockStart();
}

void ReceiveInitRec(KSSoundRec_Recording_struct* rec, KSNonBlockingPipe pipe, KvError* err) {
  if (rec->fConfig) {
    // A second configuration cannot restart a recording that already ran.
    KSLOG_ENTRY(KSSoundRec_LogSect, kSource, "second InitRec ignored\n");
    return;
  }
  // The sender's recording record means nothing here: its pointers are the sender's.
  uint8_t peerRecording[KSSoundRec_RecordingWireSize];
  // Read only to move past these 448 bytes, so that the next read starts at the configuration.
  KSNonBlockingPipe_Read(pipe, peerRecording, sizeof peerRecording, err);
  KSSoundRec_Config_struct* config =
      (KSSoundRec_Config_struct*)Kvmem_alloc(sizeof(KSSoundRec_Config_struct), err);
  if (!config) return;
  memset(config, 0, sizeof *config);
  KSNonBlockingPipe_Read(pipe, config, KSSoundRec_ConfigWireSize, err);
  // The received pointers are addresses of another process. They are cleared before anything can
  // use them, because SetDirectory and FreeConfig pass the string fields to free().
  config->fDirName = nullptr;
  config->fDeviceName = nullptr;
  config->fCompressionProgram = nullptr;
  config->fSoundApiWrapperFactory = nullptr;
  // Clears the nine notification slots at the end of the record: 248 - 104 = 144 bytes, 16 for
  // each slot.
  memset(&config->fNotifyStarted, 0, KSSoundRec_ConfigWireSize - offsetof(KSSoundRec_Config_struct, fNotifyStarted));
  // The strings carry no tags, so these three reads must keep the order in which the protocol
  // lists them.
  config->fDirName = ReadString(pipe, err);
  config->fDeviceName = ReadString(pipe, err);
  config->fCompressionProgram = ReadString(pipe, err);
  rec->fConfig = config;
  // Has to come after the strings, because the origin is whatever remains in the frame, and before
  // the recording starts, so that its times use the adopted clock.
  AdoptRecorderClock(pipe, err);
  // Finished here and not in HandleFrame, because both paths after the recording call Disconnect,
  // which closes this pipe.
  KSNonBlockingPipe_FinishFrame(pipe, err);

  KSSoundRec_DoRecording(rec, err);
  if (!KSSoundRec_InitialSetupDone) {
    // No back-end: NotStarted went out; the poll loop ends the process.
    rec->fCommConfig->fDisconnect(rec, KvChildManager_CachedPid, err);
    return;
  }
  // Disconnect flushes the outgoing pipe, so the final status leaves the process before exit()
  // ends it.
  rec->fCommConfig->fDisconnect(rec, KvChildManager_CachedPid, err);
  KSSoundRec_SyncQueue_Delete(rec->fSyncQueue);
  rec->fSyncQueue = nullptr;
  KvChildManager_IndicateBeforeExit(err);
  exit(0);
}

void HandleFrame(KSSoundRec_Recording_struct* rec, KSNonBlockingPipe pipe, uint32_t type, KvError* err) {
  struct timeval instant = {0, 0};
  switch (type) {
    case KSSoundRecMsg_InitRec:
      ReceiveInitRec(rec, pipe, err);
      return;  // the frame is finished (or the pipe closed) by then
    case KSSoundRecMsg_RequestToFinish:
      KSSoundRec_ReceiveFromMainProcess_RequestToFinish(rec, err);
      break;
    case KSSoundRecMsg_RequestToPause:
      if (ReadStamp(pipe, &instant, err)) KSSoundRec_ReceiveFromMainProcess_RequestToPause(rec, instant, err);
      break;
    case KSSoundRecMsg_RequestToResumeAfterPause:
      if (ReadStamp(pipe, &instant, err))
        KSSoundRec_ReceiveFromMainProcess_RequestToResumeAfterPause(rec, instant, err);
      break;
    case KSSoundRecMsg_RequestToSwitchDir: {
      if (!ReadStamp(pipe, &instant, err)) break;
      char* dir = ReadString(pipe, err);
      if (dir) KSSoundRec_ReceiveFromMainProcess_RequestToSwitchDir(rec, instant, dir, err);
      // The directory string lives only for the duration of the call above, so a receiver that
      // needs it longer must hold its own copy. For a failed read this frees null, which does
      // nothing.
      free(dir);
      break;
    }
    default:
      break;  // unknown frames are dropped unread
  }
  // The flag is tested again because handling a request may have closed the pipe. Finishing the
  // frame also skips items that were not read, such as those of an unknown type.
  if (rec->fNonBlockingPipe.fMainToRec.fHaveConnection) KSNonBlockingPipe_FinishFrame(pipe, err);
}

// Handles every complete frame that is waiting, then returns to the poll loop at NoFrameYet. The
// connection is checked and the pipe fetched anew on each round, since the previous frame may have
// led to a Disconnect.
void KSSoundRec_RecProcess_ReceiveFromMainProcess(int fd, void* userData, KSInputHandler* handler,
                                                  KvError* err) {
  KSSoundRec_Recording_struct* rec = (KSSoundRec_Recording_struct*)userData;
  for (;;) {
    if (!rec->fNonBlockingPipe.fMainToRec.fHaveConnection) return;
    KSNonBlockingPipe pipe = rec->fNonBlockingPipe.fMainToRec.fPipe;
    int status = KSNonBlockingPipe_TryGetFrame(pipe, err);
    if (status == KSNonBlockingPipe_NoFrameYet) return;
    if (status != KSNonBlockingPipe_HaveFrame) {
      // The recorder is gone or the pipe broke: finish, and stop watching a descriptor
      // that would report end of file on every poll.
      KSIOHandler_DeregisterInputHandler(rec->fNonBlockingPipe.fMainToRec.fInputHandler_Handle);
      // Cleared so that a later Disconnect does not pass on a handle that is already deregistered.
      rec->fNonBlockingPipe.fMainToRec.fInputHandler_Handle = nullptr;
      KSSoundRec_ReceiveFromMainProcess_RequestToFinish(rec, err);
      return;
    }
    // Preset to a number that is no message type, so a read that leaves it untouched ends in the
    // default case of HandleFrame.
    uint32_t type = 0xffffffffu;
    KSNonBlockingPipe_Read(pipe, &type, sizeof type, err);
    HandleFrame(rec, pipe, type, err);
  }
}

}  // namespace

void KSSoundRec_InitCommon(KvError* err) { KSSoundRec_LogSect = KSLogSect("KSSoundRec-Details", err); }

KSSoundRec_Recording_struct* KSSoundRec_CreateEmptyRecording(KvError* err) {
  auto* rec = (KSSoundRec_Recording_struct*)Kvmem_alloc(sizeof(KSSoundRec_Recording_struct), err);
  if (rec) {
    memset(rec, 0, sizeof *rec);
    // Zero is a valid descriptor number, so the cleared record needs -1 to say that no device is
    // open.
    rec->fMainLoop.fRawSoundFd = -1;
  }
  return rec;
}

KSSoundRec_RecProcessCommConfig_struct* KSSoundRec_RecProcessCommConfig_Create(KvError* err) {
  auto* t = (KSSoundRec_RecProcessCommConfig_struct*)Kvmem_alloc(
      sizeof(KSSoundRec_RecProcessCommConfig_struct), err);
  // Entries start as null, which SendStatusOnce takes as "no sender" and skips.
  if (t) memset(t, 0, sizeof *t);
  return t;
}

void KSSoundRec_RecProc_Set_AllThroughNonBlockingPipe(KSSoundRec_RecProcessCommConfig_struct* t) {
  t->fConnect = KSSoundRec_RecProcess_Connect;
  t->fDisconnect = KSSoundRec_RecProcess_Disconnect;
  t->fSendNotStarted = SendNotStarted;
  t->fSendStarted = SendStarted;
  t->fSendFinished = SendFinished;
  t->fSendPaused = SendPaused;
  t->fSendResumedAfterPause = SendResumedAfterPause;
  t->fSendNotResumedAfterPause = SendNotResumedAfterPause;
  t->fSendSwitchedDir = SendSwitchedDir;
  t->fSendNotSwitchedDir = SendNotSwitchedDir;
  t->fSendRecLevelEvent = SendRecLevelEvent;
}

void KSSoundRec_Recording_SetCommConfig(KSSoundRec_Recording_struct* rec,
                                        KSSoundRec_RecProcessCommConfig_struct* table) {
  // Only the pointer is kept, so the table must live as long as the recording uses it.
  rec->fCommConfig = table;
}

void KSSoundRec_Recording_SetMainToRecPipe(KSSoundRec_Recording_struct* rec, KSNonBlockingPipe pipe) {
  rec->fNonBlockingPipe.fMainToRec.fPipe = pipe;
  // The flag follows the pointer: passing null marks the direction as unconnected, and Connect and
  // the senders then do nothing.
  rec->fNonBlockingPipe.fMainToRec.fHaveConnection = pipe != nullptr;
}

void KSSoundRec_Recording_SetRecToMainPipe(KSSoundRec_Recording_struct* rec, KSNonBlockingPipe pipe) {
  rec->fNonBlockingPipe.fRecToMain.fPipe = pipe;
  rec->fNonBlockingPipe.fRecToMain.fHaveConnection = pipe != nullptr;
}

void KSSoundRec_RecProcess_Connect(KSSoundRec_Recording_struct* rec, int, int, KvError* err) {
  auto& in = rec->fNonBlockingPipe.fMainToRec;
  if (!in.fHaveConnection) return;
  // The record is handed over as the handler's user data, so it must stay allocated until
  // Disconnect deregisters the handler.
  in.fInputHandler_Handle = KSIOHandler_RegisterInputHandler(
      KSNonBlockingPipe_GetReadFiledescriptor(in.fPipe), KSSoundRec_RecProcess_ReceiveFromMainProcess,
      rec, err);
}

// Ends both directions. A second call sends and closes nothing more, because the first one cleared
// both flags.
void KSSoundRec_RecProcess_Disconnect(KSSoundRec_Recording_struct* rec, int, KvError* err) {
  auto& out = rec->fNonBlockingPipe.fRecToMain;
  if (out.fHaveConnection) {
    // EndOfConnection must be the last frame, and FlushAll must come before Close, or frames still
    // queued would be lost.
    uint32_t type = KSSoundRecMsg_EndOfConnection;
    KSNonBlockingPipe_StartFrame(out.fPipe, err);
    KSNonBlockingPipe_Enqueue(out.fPipe, &type, sizeof type, err);
    KSNonBlockingPipe_EndFrame(out.fPipe, err);
    KSNonBlockingPipe_FlushAll(out.fPipe, err);
    KSNonBlockingPipe_Close(out.fPipe, err);
    out.fPipe = nullptr;
    out.fHaveConnection = 0;
  }
  auto& in = rec->fNonBlockingPipe.fMainToRec;
  // The handler goes before the pipe is closed, so the poll loop is not left watching a closed
  // descriptor.
  KSIOHandler_DeregisterInputHandler(in.fInputHandler_Handle);
  in.fInputHandler_Handle = nullptr;
  if (in.fHaveConnection) {
    KSNonBlockingPipe_Close(in.fPipe, err);
    in.fPipe = nullptr;
    in.fHaveConnection = 0;
  }
}

void KSSoundRec_Config_SetDirectory(KSSoundRec_Config_struct* config, const char* dir, KvError* err) {
  // Copying before freeing keeps the old directory when memory runs out, and also allows dir to be
  // the configuration's own string.
  char* copy = Kvmem_strdup(dir, err);
  if (!copy) return;
  free(config->fDirName);
  config->fDirName = copy;
}

// Frees the three strings and the record itself. The back-end factory is left alone, as the record
// does not own it.
void KSSoundRec_FreeConfig(KSSoundRec_Config_struct* config) {
  if (!config) return;
  free(config->fDirName);
  free(config->fDeviceName);
  free(config->fCompressionProgram);
  free(config);
}

// The first call decides the outcome: once NotStarted has been sent, a later call for Finished
// sends nothing. Both flags are set even without a table or sender, so the recording counts as
// finished either way.
void KSSoundRec_SendStatusOnce(KSSoundRec_Recording_struct* rec, int finished, int reason, KvError* err) {
  if (!rec->fAlreadySentStatusToMainProcess && rec->fCommConfig) {
    KSSoundRec_SendValueProc send = finished ? rec->fCommConfig->fSendFinished : rec->fCommConfig->fSendNotStarted;
    if (send) send(rec, (uint32_t)reason, KvChildManager_CachedPid, err);
  }
  rec->fAlreadySentStatusToMainProcess = 1;
  rec->fRecordingFinished = 1;
}
