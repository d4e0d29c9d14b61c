// KSSoundPlay, the sound-player child: started by KSSoundPlay_Start with "--pipe R W",
// it waits (60 s, or without limit under KSSOUNDPLAY_NOTIMEOUT) for the state message
// on R, plays it through the playback loop, reports on W and exits with the loop's
// status. Exit 1: start-up failure; 8: the state pipe ended before the state came.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "Play/KSSoundPlay/KSSoundPlay.h"
#include "Play/KSSoundPlay/KSSoundPlay_Player.h"
#include "base/KSSelectLoop.h"
#include "base/KvAssert.h"
#include "base/KvChildManager.h"
#include "base/KvFile.h"
#include "base/KvSyscall.h"
#include "recfile/KvL1.h"

using namespace kestrel;

bool KSSoundPlay_PlayProc_InitReceived = false;

namespace {

[[noreturn]] void Fail(const char* text) {
  fprintf(stderr, "KSSoundPlay: %s\n", text);
  fflush(stderr);
  exit(1);
}

}  // namespace

[[noreturn]] void KSSoundPlay_ReceiveFromMainProcess_InitPlay(KSSoundPlay_InternalState* s, KvError* err) {
  KSSoundPlay_PlayProc_InitReceived = true;
  KSSoundPlay_SetSoundApi(s->fSoundApi, err);
  if (s->CurrentSource()) s->CurrentSource()->ReOpen(err);
  int status = KSSoundPlay_Play(err);
  KSLOG_ENTRY(KSSoundPlay_LogSection, "KSSoundPlay_ReceiveFromMainProcess_InitPlay",
              "After KSSoundPlay_Play: exitCode = %d\n", status);
  KvChildManager_IndicateBeforeExit(err);
  exit(status);
}

[[noreturn]] void KSSoundPlay_ReceiveFromMainProcess_RequestToFinish(KSSoundPlay_InternalState* s, KvError* err) {
  KSLOG_ENTRY(KSSoundPlay_LogSection, "KSSoundPlay_ReceiveFromMainProcess_RequestToFinish",
              "KSSoundPlay_ReceiveFromMainProcess_RequestToFinish\n");
  KvChildManager_IndicateBeforeExit(err);
  exit(8);
}

void KSSoundPlay_PlayProc_PipeInputCallback(int fd, void* userData, KSInputHandler* handler, KvError* err) {
  auto* s = static_cast<KSSoundPlay_InternalState*>(userData);
  for (;;) {
    int status = KSNonBlockingPipe_TryGetFrame(s->fStatePipe, err);
    if (status == KSNonBlockingPipe_HaveFrame) {
      uint32_t type = 0xffffffffu;
      KSNonBlockingPipe_Read(s->fStatePipe, &type, sizeof type, err);
      if (type == 0) {
        // A refused state would play garbage: the pipe's peer is not our parent.
        if (!s->Deserialize(s->fStatePipe, err)) Fail("illegal state message received");
        KSSoundPlay_ReceiveFromMainProcess_InitPlay(s, err);
      }
      KSNonBlockingPipe_FinishFrame(s->fStatePipe, err);
      continue;
    }
    if (status == KSNonBlockingPipe_NoFrameYet) return;
    KSSoundPlay_ReceiveFromMainProcess_RequestToFinish(s, err);
  }
}

[[noreturn]] void MyMain(int argc, char** argv) {
  KvUtils_WaitWhileDebugWaitMarkerExists("wait_kssoundplay");
  KvError err = nullptr;
  KSLogInit(&err);
  KSAssert_Init();
  KSUtils_Init(&err);
  KvChildManager_Init(&err);
  KvError_Release(&err);
  const char* noTimeout = getenv("KSSOUNDPLAY_NOTIMEOUT");
  const bool unlimited = noTimeout && strcmp(noTimeout, "0") != 0;
  KvL1TurnOff_OutputBrokenPipeMessageOnSIGPIPE();
  KSIOHandler_Init();
  KSSoundPlay_Init(&err);
  KvError_Release(&err);
  KSSoundPlay_PlayProc_InitReceived = false;

  KSSoundPlay_InternalState* s = KSSoundPlay_GetInternalState();
  if (argc < 2) Fail("no communication config received");
  for (int i = 1; i < argc; i += 3) {
    if (strcmp(argv[i], "--pipe") != 0) Fail("illegal commandline arg");
    if (i + 2 >= argc) Fail("too few args for --pipe");
    long receiveFd = strtol(argv[i + 1], nullptr, 10);
    long sendFd = strtol(argv[i + 2], nullptr, 10);
    if (receiveFd < 0 || receiveFd > INT32_MAX) Fail("illegal value for receivePipeFd");
    if (sendFd < 0 || sendFd > INT32_MAX) Fail("illegal value for sendPipeFd");
    // A number that names no open descriptor would leave us polling nothing for 60 s.
    if (fcntl(static_cast<int>(receiveFd), F_GETFD) < 0) Fail("could not open receivePipe");
    KSNonBlockingPipe receive = KSNonBlockingPipe_OpenReadingPartOfFDPipe(static_cast<int>(receiveFd), &err);
    if (!receive) Fail("could not open receivePipe");
    KSNonBlockingPipe send = KSNonBlockingPipe_OpenWritingPartOfFDPipe(static_cast<int>(sendFd), &err);
    // A later group replaces the pipes of an earlier one, which stay open.
    s->fStatePipe = receive;
    s->fReportPipe = send;
  }
  KvError_Release(&err);
  if (!KSIOHandler_RegisterInputHandler(KSNonBlockingPipe_GetReadFiledescriptor(s->fStatePipe),
                                        KSSoundPlay_PlayProc_PipeInputCallback, s, &err)) {
    Fail("could not open receivePipe");
  }

  struct timeval deadline = KvTimeAdd(KvTimeNow(), KvTimeDiffSecs(60));
  for (;;) {
    KSIOHandler_Poll(KvTimeDiffMsecs(250), &err);
    KvError_Release(&err);
    KvChildManager_Poll();
    if (!KSSoundPlay_PlayProc_InitReceived && !unlimited && KvTimeCompare(KvTimeNow(), deadline) > 0) {
      Fail("Initial setup data not received. Timed out.");
    }
  }
}

int main(int argc, char** argv) { MyMain(argc, argv); }
