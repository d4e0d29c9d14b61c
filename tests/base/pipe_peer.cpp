// The far end of the framed-pipe exchange test, started as "krel-pipe-peer --pipe R W"
// the way the sound children are. It answers each frame through its own select loop:
//   type 1: the frame's remaining words back unchanged (type 1 first)
//   type 2: one string back (type 2, the string)
//   type 3: type 3 and the number of frames seen, then exit code 3 once flushed
// At the end of its input it exits with code 8; with bad arguments with code 2.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "base/KSNonBlockingPipe.h"
#include "base/KSSelectLoop.h"

namespace {

KSNonBlockingPipe gIn = nullptr;
KSNonBlockingPipe gOut = nullptr;
KSOutputHandler* gFlusher = nullptr;
uint32_t gFrames = 0;
int gExitWhenFlushed = -1;

void OnWritable(int, void*, KSOutputHandler*, KvError* err) {
  if (KSNonBlockingPipe_TryFlush(gOut, err) || gOut->has_error) {
    KSIOHandler_DeregisterOutputHandler(gFlusher);
    gFlusher = nullptr;
    if (gExitWhenFlushed >= 0) exit(gExitWhenFlushed);
  }
}

void Send(KvError* err) {
  if (!KSNonBlockingPipe_EndFrame(gOut, err) && !gFlusher) {
    gFlusher = KSIOHandler_RegisterOutputHandler(KSNonBlockingPipe_GetWriteFiledescriptor(gOut),
                                                 OnWritable, nullptr, err);
  }
}

void OnReadable(int, void*, KSInputHandler*, KvError* err) {
  int status;
  while ((status = KSNonBlockingPipe_TryGetFrame(gIn, err)) == KSNonBlockingPipe_HaveFrame) {
    ++gFrames;
    uint32_t type = 0;
    KSNonBlockingPipe_Read(gIn, &type, 4, err);
    KSNonBlockingPipe_StartFrame(gOut, err);
    KSNonBlockingPipe_Enqueue(gOut, &type, 4, err);
    if (type == 1) {
      uint32_t w;
      while (KSNonBlockingPipe_Read(gIn, &w, 4, err)) KSNonBlockingPipe_Enqueue(gOut, &w, 4, err);
    } else if (type == 2) {
      char* s = nullptr;
      uint64_t len = 0;
      KSNonBlockingPipe_ReadString(gIn, &s, &len, err);
      KSNonBlockingPipe_EnqueueString(gOut, s ? s : "", s ? len : 0, err);
      free(s);
    } else if (type == 3) {
      KSNonBlockingPipe_Enqueue(gOut, &gFrames, 4, err);
      gExitWhenFlushed = 3;
    }
    KSNonBlockingPipe_FinishFrame(gIn, err);
    Send(err);
    if (gExitWhenFlushed >= 0 && !gFlusher) exit(gExitWhenFlushed);
  }
  if (status == KSNonBlockingPipe_EndOfFile || status == KSNonBlockingPipe_ReadError) {
    KSNonBlockingPipe_FlushAll(gOut, err);
    exit(8);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || strcmp(argv[1], "--pipe") != 0) {
    fprintf(stderr, "usage: %s --pipe <read fd> <write fd>\n", argv[0]);
    return 2;
  }
  KvError err = nullptr;
  gIn = KSNonBlockingPipe_OpenReadingPartOfFDPipe(atoi(argv[2]), &err);
  gOut = KSNonBlockingPipe_OpenWritingPartOfFDPipe(atoi(argv[3]), &err);
  if (!gIn || !gOut) return 2;
  KSIOHandler_Init();
  KSIOHandler_RegisterInputHandler(KSNonBlockingPipe_GetReadFiledescriptor(gIn), OnReadable,
                                   nullptr, &err);
  for (;;) {
    KSIOHandler_Poll(timediff{1, 0}, &err);
    KvError_Release(&err);
  }
}
