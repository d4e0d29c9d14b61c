/* Preloaded by the buffer tests: shmget or shmat fails (KREL_TEST_SHMFAIL names which)
 * as on a system whose shared-memory limits are used up. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/shm.h>

int shmget(key_t key, size_t size, int flags) {
  const char* which = getenv("KREL_TEST_SHMFAIL");
  if (which && strcmp(which, "shmget") == 0) {
    errno = ENOSPC;
    return -1;
  }
  int (*real)(key_t, size_t, int) = (int (*)(key_t, size_t, int))dlsym(RTLD_NEXT, "shmget");
  return real(key, size, flags);
}

void* shmat(int id, const void* address, int flags) {
  const char* which = getenv("KREL_TEST_SHMFAIL");
  if (which && strcmp(which, "shmat") == 0) {
    errno = EACCES;
    return (void*)-1;
  }
  void* (*real)(int, const void*, int) = (void* (*)(int, const void*, int))dlsym(RTLD_NEXT, "shmat");
  return real(id, address, flags);
}
