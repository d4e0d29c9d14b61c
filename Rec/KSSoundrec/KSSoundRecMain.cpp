// KSSoundRec's start-up: debug wait point, initialisation, command line, and the poll
// loop that waits for the configuration message.
#include "Rec/KSSoundrec/KSSoundRec.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "base/KvFile.h"
#include "base/KvPaths.h"
#include "base/KvSyscall.h"
#include "recfile/KvL1.h"

namespace {

[[noreturn]] void KSSoundRec_Fatal(const char* text) {
  fprintf(stderr, "KSSoundRec: %s\n", text);
  fflush(stderr);
  exit(1);
}

// strtol of a whole decimal argument; 0 when it is not a number.
int ParseDescriptor(const char* text, long* out) {
  char* end = nullptr;
  // strtol does not reset errno on success, so a value left by an earlier call would make a good
  // number look out of range.
  errno = 0;
  long v = strtol(text, &end, 10);
  // Refuses text with no digits, trailing characters ("7x" stops at the x) and overflow. A sign or
  // leading space still passes, so callers check for negative values themselves.
  if (end == text || *end != '\0' || errno != 0) return 0;
  *out = v;
  return 1;
}

}  // namespace

// Returns 0 once fRecordingFinished is set; a failed start-up check or a missed setup deadline
// ends the process with status 1 instead.
int KSSoundRec_main(int argc, char** argv) {
  // A debugger can attach while this marker exists.
  KvUtils_WaitWhileDebugWaitMarkerExists("wait_kssoundrec");
  KvError err = nullptr;
  KSLogInit(&err);
  KSUtils_Init(&err);
  KvChildManager_Init(&err);
  KSSoundRec_InitCommon(&err);
  KvL1TurnOff_OutputBrokenPipeMessageOnSIGPIPE();
  KSIOHandler_Init();
  KvError_Release(&err);

  KSSoundRec_Recording_struct* rec = KSSoundRec_CreateEmptyRecording(&err);
  if (!rec) KSSoundRec_Fatal("internal error ( rec creation failed ) or out of memory");

  if (argc < 2) KSSoundRec_Fatal("no communication config received");
  for (int i = 1; i < argc;) {
    if (strcmp(argv[i], "--pipe") != 0) KSSoundRec_Fatal("illegal commandline arg");
    // The two descriptors sit at i + 1 and i + 2: with i = 1, argc = 4 passes and argc = 3 is
    // refused.
    if (i + 2 >= argc) KSSoundRec_Fatal("too few args for --pipe");
    long receiveFd = -1, sendFd = -1;
    // The range is checked while the value is still a long, because the cast to int below could
    // otherwise turn a large number into a different descriptor.
    if (!ParseDescriptor(argv[i + 1], &receiveFd) || receiveFd < 0 || receiveFd > INT32_MAX)
      KSSoundRec_Fatal("illegal value for receivePipeFd");
    if (!ParseDescriptor(argv[i + 2], &sendFd) || sendFd < 0 || sendFd > INT32_MAX)
      KSSoundRec_Fatal("illegal value for sendPipeFd");
    KSNonBlockingPipe receive = KSNonBlockingPipe_OpenReadingPartOfFDPipe((int)receiveFd, &err);
    KSNonBlockingPipe send = KSNonBlockingPipe_OpenWritingPartOfFDPipe((int)sendFd, &err);
    if (!receive || !send) KSSoundRec_Fatal("could not open receivePipe");
    KSSoundRec_RecProcessCommConfig_struct* table = KSSoundRec_RecProcessCommConfig_Create(&err);
    if (!table) KSSoundRec_Fatal("internal error ( rec creation failed ) or out of memory");
    KSSoundRec_RecProc_Set_AllThroughNonBlockingPipe(table);
    // A later "--pipe" replaces the earlier pipes.
    KSNonBlockingPipe_Close(rec->fNonBlockingPipe.fMainToRec.fPipe, &err);
    KSNonBlockingPipe_Close(rec->fNonBlockingPipe.fRecToMain.fPipe, &err);
    free(rec->fCommConfig);
    KSSoundRec_Recording_SetCommConfig(rec, table);
    KSSoundRec_Recording_SetMainToRecPipe(rec, receive);
    KSSoundRec_Recording_SetRecToMainPipe(rec, send);
    i += 3;
  }
  if (!rec->fCommConfig) KSSoundRec_Fatal("internal error: missing communication config");
  KvError_Release(&err);

  // getppid() gives the parent at this moment; if the starting process has already ended, that is
  // whichever process adopted this one.
  rec->fCommConfig->fConnect(rec, getppid(), KvChildManager_CachedPid, &err);
  KvError_Release(&err);

  // Set once before the loop, so activity on the pipes does not extend the 60 seconds.
  struct timeval deadline = KvTimeAdd(KvTimeNow(), KvTimeDiffSecs(60));
  for (;;) {
    if (rec->fRecordingFinished) {
      KvChildManager_IndicateBeforeExit(&err);
      return 0;
    }
    KSIOHandler_Poll(KvTimeDiffMsecs(250), &err);
    KvError_Release(&err);
    KvChildManager_Poll();
    // The deadline counts only until the initial setup is done; after that a recording may run for
    // any length of time.
    if (!KSSoundRec_InitialSetupDone && KvTimeCompare(KvTimeNow(), deadline) > 0)
      KSSoundRec_Fatal("Initial setup data not received. Timed out.");
  }
}

int main(int argc, char** argv) { return KSSoundRec_main(argc, argv); }
