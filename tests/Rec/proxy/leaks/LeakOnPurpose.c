/* Preloaded into a sanitized krel-proxy: drops blocks at load time, as a fault of ours would. */
#include <stdlib.h>
#include <string.h>

void* volatile krelTestLeakSink;

__attribute__((noinline)) void KrelTestLeakOnPurpose(void) {
  for (int i = 0; i < 8; i++) {
    krelTestLeakSink = malloc(1000 + i);
    memset(krelTestLeakSink, 1, 1000);
  }
  krelTestLeakSink = NULL;
}

/* The last pointer may linger in a dead stack slot: overwrite the region. */
__attribute__((noinline)) static void ScrubStack(void) {
  volatile char scratch[16384];
  memset((char*)scratch, 0, sizeof scratch);
}

__attribute__((constructor)) static void AtLoad(void) {
  KrelTestLeakOnPurpose();
  ScrubStack();
}
