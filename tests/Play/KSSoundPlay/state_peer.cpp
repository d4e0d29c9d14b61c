// The far end of the state-message test, started as "krel-soundplay-state-peer --pipe R W"
// the way the sound player is. It reads one state message into its own state record
// and answers with two frames:
//   type 0: its state record serialised again (only when the message was accepted)
//   type 100: u32 accepted, u32 has-stop-sample, u64 stop sample of its record
// then exits 0. End of input before a message: exit 8; bad arguments: exit 2.
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Play/KSSoundPlay/KSSoundPlay.h"

using namespace kestrel;

int main(int argc, char** argv) {
  if (argc != 4 || strcmp(argv[1], "--pipe") != 0) {
    fprintf(stderr, "usage: %s --pipe <read fd> <write fd>\n", argv[0]);
    return 2;
  }
  KvError err = nullptr;
  KSNonBlockingPipe in = KSNonBlockingPipe_OpenReadingPartOfFDPipe(atoi(argv[2]), &err);
  KSNonBlockingPipe out = KSNonBlockingPipe_OpenWritingPartOfFDPipe(atoi(argv[3]), &err);
  if (!in || !out) return 2;
  KSSoundPlay_Init(&err);
  KvError_Release(&err);
  KSSoundPlay_InternalState* s = KSSoundPlay_GetInternalState();
  for (;;) {
    int status = KSNonBlockingPipe_TryGetFrame(in, &err);
    if (status == KSNonBlockingPipe_HaveFrame) break;
    if (status != KSNonBlockingPipe_NoFrameYet) {
      KSNonBlockingPipe_Close(in, &err);
      KSNonBlockingPipe_Close(out, &err);
      return 8;
    }
    struct pollfd p = {KSNonBlockingPipe_GetReadFiledescriptor(in), POLLIN, 0};
    poll(&p, 1, 1000);
  }
  uint32_t type = 1;
  KSNonBlockingPipe_Read(in, &type, 4, &err);
  uint32_t accepted = type == 0 && s->Deserialize(in, &err) ? 1 : 0;
  KSNonBlockingPipe_FinishFrame(in, &err);

  if (accepted) {
    uint32_t zero = 0;
    KSNonBlockingPipe_StartFrame(out, &err);
    KSNonBlockingPipe_Enqueue(out, &zero, 4, &err);
    s->Serialize(out, &err);
    KSNonBlockingPipe_EndFrame(out, &err);
  }
  uint32_t report = 100, hasStop = s->fHasStopSample ? 1 : 0;
  uint64_t stop = s->fStopSampleNum;
  KSNonBlockingPipe_StartFrame(out, &err);
  KSNonBlockingPipe_Enqueue(out, &report, 4, &err);
  KSNonBlockingPipe_Enqueue(out, &accepted, 4, &err);
  KSNonBlockingPipe_Enqueue(out, &hasStop, 4, &err);
  KSNonBlockingPipe_Enqueue(out, &stop, 8, &err);
  KSNonBlockingPipe_EndFrame(out, &err);
  KSNonBlockingPipe_FlushAll(out, &err);
  KSNonBlockingPipe_Close(in, &err);
  KSNonBlockingPipe_Close(out, &err);
  KvError_Release(&err);
  return 0;
}
